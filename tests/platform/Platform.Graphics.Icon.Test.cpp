/*
 * Builds icon files in memory and checks how TIcon picks an entry, refuses damaged files and takes
 * over handles. Each entry has its own size and colour, so the width and the drawn centre pixel
 * together tell which one was loaded. BuildIco writes the directory, SolidBitmapEntry and SolidPng
 * supply the two kinds of image data, and the tests save, truncate or patch the result.
 */
#include "Platform.Graphics.Icon.h"

#include "Platform.Graphics.Bitmap.h"
#include "TestPictures.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <vector>

namespace {

// An opaque RGBA PNG of one colour (0xRRGGBB).
std::string SolidPng(int size, uint32_t color) {
  return EncodePng(size, size, std::vector<uint32_t>(static_cast<size_t>(size) * size, 0xFF000000u | color));
}

// A 32-bit bitmap entry of one colour (0xAARRGGBB) with an all-zero mask.
std::string SolidBitmapEntry(int size, uint32_t color) {
  // A bitmap entry has no file header: it begins with the 40-byte info header, whose height counts
  // the colour rows and the mask rows together.
  std::string entry;
  AppendLE32(entry, 40);
  AppendLE32(entry, size);
  AppendLE32(entry, size * 2);  // colour bitmap and mask
  AppendLE16(entry, 1);
  AppendLE16(entry, 32);
  // 16 of the 40 header bytes are written so far; these are the other 24.
  entry.append(24, '\0');
  for (int i = 0; i < size * size; ++i)
    AppendLE32(entry, color);
  // Mask rows hold one bit per pixel, rounded up to 4 bytes: at size 16 that is 16 rows of 4, or
  // 64 bytes. Zero bits leave the pixels visible.
  entry.append(size_t(size) * ((size + 31) / 32 * 4), '\0');
  return entry;
}

// Size and BitCount go into the directory only; nothing compares them with what Data holds.
struct TIconImage {
  int Size;
  int BitCount;
  std::string Data;
};

std::string BuildIco(const std::vector<TIconImage>& images) {
  std::string file;
  AppendLE16(file, 0);
  AppendLE16(file, 1);
  AppendLE16(file, uint32_t(images.size()));
  // Image data follows the 6-byte header and a 16-byte entry per image, so with two images the
  // first starts at 38.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (const TIconImage& image : images) {
    // One byte per side: the mask turns 256 into 0, which is how the format writes it.
    file += char(image.Size & 0xFF);
    file += char(image.Size & 0xFF);
    file += '\0';
    file += '\0';
    AppendLE16(file, 1);
    AppendLE16(file, image.BitCount);
    AppendLE32(file, uint32_t(image.Data.size()));
    AppendLE32(file, offset);
    offset += uint32_t(image.Data.size());
  }
  for (const TIconImage& image : images)
    file += image.Data;
  return file;
}

std::string TwoSizeIco() {
  // Blue means the 16-pixel bitmap was taken, red the 32-pixel PNG.
  return BuildIco({{16, 32, SolidBitmapEntry(16, 0xFF0000FF)}, {32, 32, SolidPng(32, 0xFF0000)}});
}

// The colour DrawIconEx leaves in the middle of a white 32-bit bitmap of the icon's size.
uint32_t DrawnCenter(TIcon& icon) {
  TOwned<TBitmap> target = MakeOwned<TBitmap>();
  target->SetPixelFormat(pf32bit);
  target->SetSize(icon.Width(), icon.Height());
  target->Canvas()->FillRect({0, 0, icon.Width(), icon.Height()});
  target->Canvas()->Draw(0, 0, &icon);
  // GetPixel returns a COLORREF without alpha, so the result compares directly with RGB().
  return GetPixel(target->Canvas()->Handle(), icon.Width() / 2, icon.Height() / 2);
}

TEST(PlatformGraphicsIcon, LoadsTheEntryNearestTheWantedSizeBitmapAndPng) {
  const std::string bytes = TwoSizeIco();
  struct TCase {
    int Wanted;
    int Size;
    COLORREF Color;
  };
  // No wanted size takes the largest entry; 20 lies nearer 16 than 32.
  for (const TCase& c : {TCase{16, 16, RGB(0, 0, 255)}, TCase{32, 32, RGB(255, 0, 0)}, TCase{0, 32, RGB(255, 0, 0)},
                         TCase{20, 16, RGB(0, 0, 255)}}) {
    SCOPED_TRACE(c.Wanted);
    TOwned<TIcon> icon = MakeOwned<TIcon>();
    // Set on an empty icon, the size is a wish that the next load uses to choose its entry.
    icon->SetSize(c.Wanted, c.Wanted);
    TOwned<TMemoryStream> stream = StreamOf(bytes + "tail");
    icon->LoadFromStream(stream.get());
    EXPECT_EQ(int64_t(bytes.size()), stream->Position());
    ASSERT_FALSE(icon->Empty());
    EXPECT_EQ(c.Size, icon->Width());
    EXPECT_EQ(c.Size, icon->Height());
    EXPECT_EQ(c.Color, DrawnCenter(*icon));

    TOwned<TMemoryStream> saved = MakeOwned<TMemoryStream>();
    icon->SaveToStream(saved.get());
    // Saving gives back the whole file, with the entry that was not chosen, but without the tail.
    EXPECT_EQ(bytes, BytesOf(*saved));
  }
}

TEST(PlatformGraphicsIcon, DamagedFilesAreRefusedAndKeepTheIcon) {
  const std::string good = TwoSizeIco();
  auto patched = [&](size_t offset, uint32_t value) { return WithLE32(good, offset, value); };
  std::string badBitmap = SolidBitmapEntry(16, 0);
  badBitmap.resize(badBitmap.size() - 1);  // the mask's last byte missing
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // In the first directory entry, byte 6 + 8 starts the data size and 6 + 12 the data offset. The
  // directory ends at 38, so an offset of 10 lies inside it. Strings with zero bytes need their
  // length given, or they would end at the first one.
  const TCase cases[] = {
      {"too short", good.substr(0, 4)},
      {"cursor type", std::string("\0\0\2\0", 4) + good.substr(4)},
      {"no entries", std::string("\0\0\1\0\0\0", 6)},
      {"directory cut short", good.substr(0, 20)},
      {"entry past the end", patched(6 + 12, uint32_t(good.size()))},
      {"entry size past the end", patched(6 + 8, uint32_t(good.size()))},
      {"entry inside the directory", patched(6 + 12, 10)},
      {"bitmap entry cut short", BuildIco({{16, 32, badBitmap}})},
      {"not an image", BuildIco({{16, 32, std::string(100, 'x')}})},
  };
  // Loaded once and kept through all cases: after each refusal it must still be the 16-pixel icon.
  TOwned<TIcon> icon = MakeOwned<TIcon>();
  icon->SetSize(16, 16);
  icon->LoadFromStream(StreamOf(good).get());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW_MSG(icon->LoadFromStream(StreamOf(c.Bytes).get()), EInvalidGraphic, L"Icon image is not valid");
    EXPECT_EQ(16, icon->Width());
  }
}

TEST(PlatformGraphicsIcon, HandlesAreTakenAndReleased) {
  TOwned<TIcon> icon = MakeOwned<TIcon>();
  // LoadIconW returns a shared system icon that must not be destroyed; the copy can be owned and
  // destroyed.
  HICON question = CopyIcon(LoadIconW(nullptr, IDI_QUESTION));
  icon->SetHandle(question);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), icon->Width());
  EXPECT_TRUE(icon->Transparent());
  // An icon taken from a handle has no file bytes to write back.
  EXPECT_THROW_MSG(icon->SaveToStream(MakeOwned<TMemoryStream>().get()), ENotSupportedException,
                   L"Icon has no file image");
  HICON released = icon->ReleaseHandle();
  EXPECT_EQ(question, released);
  EXPECT_TRUE(icon->Empty());
  EXPECT_EQ(0, icon->Width());
  // Succeeds only if the icon let go of the handle without destroying it.
  EXPECT_TRUE(DestroyIcon(released));

  HBRUSH brush = CreateSolidBrush(0);
  EXPECT_THROW_MSG(icon->SetHandle(reinterpret_cast<HICON>(brush)), EInvalidGraphic, L"Icon image is not valid");
  DeleteObject(brush);
}

}  // namespace
