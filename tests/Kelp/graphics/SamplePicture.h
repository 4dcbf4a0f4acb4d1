#pragma once
// A picture that a test writes for a person to look at, as a PNG beside the test executable
// (build/tests/, SamplePicturePath), whatever folder the run started in.
#include "Kelp.Graphics.Images.h"
#include "Kelp.Graphics.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline void WriteSamplePicture(TKelpBaseDib* dib, const wchar_t* fileName) {
  TOwned<TKelpImage> image = TKelpImage::CreateFromDib(dib, afPremultiplied);
  TOwned<TMemoryStream> png = MakeOwned<TMemoryStream>();
  TKelpImageFormatPNG::Class()->Save(png.get(), image.get());
  const std::string bytes = BytesOf(*png);
  FILE* file = _wfopen(SamplePicturePath(fileName).c_str(), L"wb");
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
}
