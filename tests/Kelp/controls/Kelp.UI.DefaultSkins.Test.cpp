// The default skins and drag cursors built into this executable, as every program with a user
// interface carries them, and the root collection and the screen that load them.
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Platform.Screen.h"
#include "Platform.Streams.h"
#include "TestSupport.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies a resource out of the running executable. An unknown name gives an empty vector, so
// callers must check the size before they read. The locked pointer refers to memory that belongs
// to the loaded module, so nothing is freed here.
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
  // The bytes are copied because the stream that holds them ends with this function.
  return std::vector<uint8_t>(data, data + file->Size());
}

// Reads in the machine's own byte order. The memcpy makes any offset valid whatever its alignment,
// but nothing checks the range: the caller must make sure that offset + 4 lies within the bytes.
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
    // Sixteen bytes cover all that is read below: 8 of tag, then two 4-byte integers at offsets 8
    // and 12. A shorter resource ends the test here instead of being read past its end.
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "KLPSKIN1", 8));
    EXPECT_EQ(1, Int32At(bytes, 8));
    EXPECT_EQ(skin.Items, Int32At(bytes, 12));
    // The name is appended directly, so KELP_DEFAULT_SKINS has to end with a path separator.
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte arrays.
    EXPECT_TRUE(bytes == FileBytes(std::wstring(KELP_DEFAULT_SKINS) + skin.Name + L".bin"));
  }
}

TEST(KelpDefaultSkins, TheDragCursorsAreBuiltInWithTheirHotSpots) {
  for (const wchar_t* name : {L"CR_DRAGREMOVE", L"CR_DRAGLINK", L"CR_DRAGDROP"}) {
    SCOPED_TRACE(name);
    // Loaded without LR_SHARED, the cursor belongs to this test and is destroyed below. Zero sizes
    // without LR_DEFAULTSIZE keep the size stored in the resource, which is what the width check
    // needs.
    HCURSOR cursor = static_cast<HCURSOR>(
        LoadImageW(GetModuleHandleW(nullptr), name, IMAGE_CURSOR, 0, 0, 0));
    ASSERT_NE(nullptr, cursor);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(1u, info.xHotspot);  // the tip of the arrow
    EXPECT_EQ(1u, info.yHotspot);
    BITMAP picture{};
    // The mask is measured because a monochrome cursor has no colour bitmap. GetIconInfo hands out
    // copies of the bitmaps, so they are deleted separately from the cursor.
    GetObjectW(info.hbmMask, sizeof(picture), &picture);
    EXPECT_EQ(32, picture.bmWidth);
    DeleteObject(info.hbmMask);
    if (info.hbmColor != nullptr)
      DeleteObject(info.hbmColor);
    DestroyCursor(cursor);
  }
}

// ---- Through the root collection ----------------------------------------------------------------

TKelpResource* Find(const wchar_t* id, TClass resourceClass) {
  // The cast is unchecked; each wrapper below passes the same class that it casts the result to.
  return static_cast<TKelpResource*>(TKelpRootResourceCollection::GetResource(id, resourceClass, nullptr));
}

TKelpResourceColor* Color(const wchar_t* id) {
  return static_cast<TKelpResourceColor*>(Find(id, TKelpResourceColor::StaticClassType()));
}

TKelpResourceFont* Font(const wchar_t* id) {
  return static_cast<TKelpResourceFont*>(Find(id, TKelpResourceFont::StaticClassType()));
}

TKelpResourceTexture* Texture(const wchar_t* id) {
  return static_cast<TKelpResourceTexture*>(Find(id, TKelpResourceTexture::StaticClassType()));
}

// The root follows the theme that the override forces.
TKelpRootResourceCollectionImpl* RootIn(bool dark) {
  // The override stays in force after the return, so a test that depends on the theme must call
  // this itself. The root is fetched only after the colour settings have been updated.
  TKelpApplication::SetThemeOverride(dark ? 2 : 1);
  TKelpApplication::UpdateColorSettings();
  EXPECT_EQ(dark, TKelpApplication::IsDarkMode());
  return TKelpRootResourceCollection::Instance();
}

TEST(KelpDefaultSkins, TheRootCollectionHoldsEitherSkinWithItsKindsAndLinks) {
  const struct {
    bool Dark;
    // The kinds counted below account for every item: 112 + 32 + 15 + 3 + 2 = 164 in the light
    // skin and 124 + 32 + 15 + 3 + 2 = 176 in the dark one. A new item has to change both its
    // kind's count and the total.
    int Items, Colours;
  } skins[] = {{false, 164, 112}, {true, 176, 124}};
  for (const auto& skin : skins) {
    SCOPED_TRACE(skin.Dark ? "dark" : "light");
    TKelpRootResourceCollectionImpl* root = RootIn(skin.Dark);
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(skin.Items, root->Items()->Count());
    std::map<std::wstring, int> kinds;
    for (int i = 0; i < root->Items()->Count(); ++i) {
      TKelpResourceCollectionItem* item = root->Items()->Items(i);
      ++kinds[item->ResourceClassName()];
      TKelpResource* resource = item->Resource();
      ASSERT_NE(nullptr, resource) << item->ID();
      // Every "=ID" of the skin finds its master, and so does a font's colour ID.
      if (!resource->ID().empty()) {
        EXPECT_NE(nullptr, resource->Master()) << item->ID() << L" follows " << resource->ID();
      }
      // A font can have two links: its own ID to another resource, checked above, and a colour ID,
      // whose master hangs on its separate colour resource.
      if (auto* font = kpDynamicCast<TKelpResourceFont>(resource); font != nullptr && !font->ColorID().empty()) {
        EXPECT_NE(nullptr, font->ColorResource()->Master()) << item->ID();
      }
    }
    EXPECT_EQ(skin.Colours, kinds[L"TKelpResourceColor"]);
    EXPECT_EQ(32, kinds[L"TKelpResourceTexture"]);
    EXPECT_EQ(15, kinds[L"TKelpResourceFont"]);
    EXPECT_EQ(3, kinds[L"TKelpResourceMargins"]);
    EXPECT_EQ(2, kinds[L"TKelpResourceInteger"]);

    EXPECT_EQ(skin.Dark ? 0xFFFFFFFFu : 0xFF000000u, Color(L"Common.Colors.Text")->GetValue().Value);
    EXPECT_EQ(TAlphaColor::Default, Color(L"TreeList.Colors.RowFocusedText")->GetValue().Value);
    TKelpResourceFont* bold = Font(L"Common.Fonts.Bold");
    EXPECT_TRUE(bold->Style() & fsBold);
    // Compares pointers: the master must be the very object that a lookup by ID returns, not an
    // equal copy.
    EXPECT_EQ(Font(L"Common.Fonts.Default"), bold->Master());
    for (int i = 0; i < root->Items()->Count(); ++i) {
      TKelpResourceCollectionItem* item = root->Items()->Items(i);
      // Just one item in either skin carries a description; for all others it must be empty.
      EXPECT_EQ(item->ID() == L"Popup.Colors.ItemSelected" ? L"Popup.Colors.ItemSelected ($FFDE8C33)" : L"",
                item->Description());
    }
    TKelpResourceTexture* thumb = Texture(L"Popup.Textures.ScrollBarThumb");
    ASSERT_NE(nullptr, thumb->Image());
    EXPECT_EQ(4, thumb->Image()->Width());
    EXPECT_EQ(16, thumb->Image()->Height());
    EXPECT_EQ(4, thumb->Image()->FrameCount());
    // A texture without a picture may have either no image or an empty one; null is tested first
    // so that IsEmpty has an object to work on.
    for (const wchar_t* empty : {L"ScrollBox.Textures.Horz.Buttons", L"ScrollBox.Textures.Vert.Buttons"})
      EXPECT_TRUE(Texture(empty)->Image() == nullptr || Texture(empty)->Image()->IsEmpty()) << empty;
  }
  // The loop ends with the dark skin, so this and the following values are the dark ones.
  // Reordering the skins would break them.
  EXPECT_EQ(0xF05A5A5Au, Color(L"Slider.Colors.DefaultValue")->GetValue().Value);
  TKelpResourceFont* group = Font(L"TreeList.Fonts.GroupHeader");
  EXPECT_EQ(L"Groups.Colors.HeaderText", group->ColorID());
  // The font names its colour by ID, and Color() must give the resolved value.
  EXPECT_EQ(0xFFDC8628u, group->Color().Value);
}

TEST(KelpDefaultSkins, TexturesPickTheirPictureForTheDpiAndTheSeparatorDoesNotScale) {
  // Sets the light theme explicitly, since the test above leaves the dark one in force.
  RootIn(false);
  TKelpResourceTexture* check = Texture(L"Buttons.Textures.CheckBox");
  TKelpResourceTexture* separator = Texture(L"Popup.Textures.Separator");
  check->SetTargetDPI(144);
  separator->SetTargetDPI(144);
  EXPECT_EQ(144, check->Image()->Dpi());
  EXPECT_EQ(20, check->Image()->GetFrameWidth());
  EXPECT_EQ(96, check->ScaleDPI());  // drawn for 144 DPI: its values need no scaling
  EXPECT_EQ(TKelpBoolean::False, separator->Scalable());
  EXPECT_EQ(96, separator->ScaleDPI());
  // A scalable texture drawn for 96 DPI only scales its values instead.
  TKelpResourceTexture* thumb = Texture(L"Popup.Textures.ScrollBarThumb");
  thumb->SetTargetDPI(144);
  // Here 144 against a base of 96 means that values grow by 1.5.
  EXPECT_EQ(144, thumb->ScaleDPI());
  // The textures come from the shared root collection, so their target DPI is put back for later
  // users.
  for (TKelpResourceTexture* texture : {check, separator, thumb})
    texture->SetTargetDPI(96);
}

TEST(KelpDefaultSkins, TheScreenHoldsTheDragCursorsWithTheirHotSpots) {
  ASSERT_NE(nullptr, TKelpRootResourceCollection::Instance());
  for (const auto& [number, name] : {std::pair{crDragRemove, L"CR_DRAGREMOVE"}, std::pair{crDragLink, L"CR_DRAGLINK"}}) {
    SCOPED_TRACE(name);
    HCURSOR cursor = TScreen::Cursors(number);
    // LoadCursorW returns the same shared handle for repeated loads of one resource, so equal
    // handles show that the screen holds this cursor. Being shared, it is not destroyed here; only
    // the bitmap copies are.
    EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), name), cursor);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_EQ(1u, info.xHotspot);
    EXPECT_EQ(1u, info.yHotspot);
    DeleteObject(info.hbmMask);
    if (info.hbmColor != nullptr)
      DeleteObject(info.hbmColor);
  }
}

}  // namespace
