// The default skins and drag cursors built into this executable, as every program with a user
// interface carries them.
#include "Platform.Streams.h"
#include "TestSupport.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ResourceBytes(const wchar_t* name) {
  HRSRC info = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (info == nullptr)
    return {};
  const uint8_t* data = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, info)));
  return std::vector<uint8_t>(data, data + SizeofResource(nullptr, info));
}

std::vector<uint8_t> FileBytes(const std::wstring& path) {
  TOwned<TMemoryStream> file = MakeOwned<TMemoryStream>();
  file->LoadFromFile(path);
  const uint8_t* data = static_cast<const uint8_t*>(file->Memory());
  return std::vector<uint8_t>(data, data + file->Size());
}

int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(KelpDefaultSkins, BothSkinsAreBuiltInAsTheGeneratorWroteThem) {
  const struct {
    const wchar_t* Name;
    int32_t Items;
  } skins[] = {{L"KELPDEFAULTSKIN", 164}, {L"KELPDEFAULTSKIN_DARK", 176}};
  for (const auto& skin : skins) {
    SCOPED_TRACE(skin.Name);
    const std::vector<uint8_t> bytes = ResourceBytes(skin.Name);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "KLPSKIN1", 8));
    EXPECT_EQ(1, Int32At(bytes, 8));
    EXPECT_EQ(skin.Items, Int32At(bytes, 12));
    EXPECT_TRUE(bytes == FileBytes(std::wstring(KELP_DEFAULT_SKINS) + skin.Name + L".bin"));
  }
}

TEST(KelpDefaultSkins, TheDragCursorsAreBuiltInWithTheirHotSpots) {
  for (const wchar_t* name : {L"CR_DRAGREMOVE", L"CR_DRAGLINK", L"CR_DRAGDROP"}) {
    SCOPED_TRACE(name);
    HCURSOR cursor = static_cast<HCURSOR>(
        LoadImageW(GetModuleHandleW(nullptr), name, IMAGE_CURSOR, 0, 0, 0));
    ASSERT_NE(nullptr, cursor);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(1u, info.xHotspot);  // the tip of the arrow
    EXPECT_EQ(1u, info.yHotspot);
    BITMAP picture{};
    GetObjectW(info.hbmMask, sizeof(picture), &picture);
    EXPECT_EQ(32, picture.bmWidth);
    DeleteObject(info.hbmMask);
    if (info.hbmColor != nullptr)
      DeleteObject(info.hbmColor);
    DestroyCursor(cursor);
  }
}

}  // namespace
