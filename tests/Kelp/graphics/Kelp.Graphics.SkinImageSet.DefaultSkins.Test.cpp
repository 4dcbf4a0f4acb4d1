// The textures of the default skins as the build drew them (one skin image set stream per
// texture under the build folder), read with the skin image reader and held against the sizes,
// frame counts and DPIs each texture must have.
#include "Kelp.Graphics.SkinImageSet.h"
#include "Kelp.Utils.DPIAware.h"

#include "TestSupport.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the per-skin tables that the first two tests walk: the ID names the stream to load,
// and the other fields say what must come out of it. A row gives the size of the whole strip of
// frames, so the tests divide by the frame count to get one frame: 20 x 315 with 15 frames means
// frames of 20 x 21.
struct TExpectedTexture {
  const wchar_t* ID;
  int Width, Height, Frames;  // the 96-DPI picture
  // One entry for each image in the set, in stored order, because the test matches them by index.
  std::vector<int> Dpis;
  // Direction of the strip: false stacks the frames downwards and divides Height, true sets them
  // side by side and divides Width. Rows that leave it out are vertical.
  bool Horizontal = false;
};

// Each list must start with 96, since the size test takes the set's first image for the 96-DPI
// picture.
const std::vector<int> kAllDpis = {96, 120, 144, 192};
const std::vector<int> kFewDpis = {96, 144, 192};
const std::vector<int> k96 = {96};

// Every texture with a picture of its own in the light skin.
std::vector<TExpectedTexture> LightTextures() {
  return {
      {L"Buttons.Textures.Button", 20, 315, 15, k96},
      {L"Buttons.Textures.CheckBox", 13, 195, 15, kAllDpis},
      {L"Buttons.Textures.RadioBox", 13, 130, 10, kAllDpis},
      {L"Buttons.Textures.ToolButton", 16, 105, 5, k96},
      {L"Labels.Textures.Icons", 16, 80, 5, kAllDpis},
      {L"ProgressBar.Texture", 8, 24, 3, k96},
      {L"Slider.Textures.Background", 4, 8, 2, k96},
      {L"Slider.Textures.Thumb", 13, 52, 4, k96},
      {L"Tabs.Textures.Header", 8, 72, 4, k96},
      {L"Popup.Textures.Gutter", 24, 2, 1, k96},
      {L"Popup.Textures.Separator", 8, 9, 1, k96},
      {L"ScrollBox.Textures.Horz.Background", 8, 8, 1, k96},
      // A horizontal bar's thumb: its frames side by side, each as square as the vertical one's.
      {L"ScrollBox.Textures.Horz.Thumb", 16, 4, 4, k96, true},
      {L"ScrollBox.Textures.SizeGrip", 8, 8, 1, k96},
      {L"ScrollBox.Textures.Vert.Thumb", 4, 16, 4, k96},
      {L"EditBox.Textures.Button", 17, 170, 10, kAllDpis},
      {L"EditBox.Textures.Cancel", 16, 32, 2, kAllDpis},
      {L"EditBox.Textures.SpinButton", 20, 170, 10, kAllDpis},
      {L"TreeList.Textures.ColumnHeader", 4, 4, 1, k96},
      {L"TreeList.Textures.ColumnHeaderSortingArrow", 11, 60, 4, k96},
      {L"TreeList.Textures.GroupHeaderExpandButton", 10, 20, 2, kAllDpis},
      {L"TreeList.Textures.RowExpandButton", 10, 20, 2, kFewDpis},
      {L"Docking.Textures.HeaderButton", 16, 96, 6, k96},
      {L"Docking.Textures.HeaderButtonGlyphs", 9, 27, 3, kFewDpis},
      {L"Form.Textures.Glyphs", 10, 40, 4, kFewDpis},
  };
}

// The dark skin: its own sizes for three textures; its horizontal track follows the size grip.
std::vector<TExpectedTexture> DarkTextures() {
  std::vector<TExpectedTexture> dark;
  // Taken by value, so a row can be replaced here before it is added to the dark table.
  for (TExpectedTexture texture : LightTextures()) {
    // As a wstring the ID is compared by its text; comparing the raw pointers would not do that.
    const std::wstring id = texture.ID;
    if (id == L"ScrollBox.Textures.Horz.Background")
      continue;
    if (id == L"Slider.Textures.Thumb")
      texture = {texture.ID, 12, 48, 4, k96};
    else if (id == L"TreeList.Textures.ColumnHeader")
      texture = {texture.ID, 2, 2, 1, k96};
    else if (id == L"TreeList.Textures.GroupHeaderExpandButton")
      texture = {texture.ID, 9, 20, 2, kFewDpis};
    dark.push_back(texture);
  }
  return dark;
}

// Textures that follow another ID or hold an empty picture: no picture of their own.
const wchar_t* const kWithoutPicture[] = {
    L"Popup.Textures.ScrollBar",       L"Popup.Textures.ScrollBarButtons", L"Popup.Textures.ScrollBarThumb",
    L"ScrollBox.Textures.Horz.Buttons", L"ScrollBox.Textures.Vert.Background", L"ScrollBox.Textures.Vert.Buttons",
    L"Docking.Textures.SideBar"};

// The folder macro has to be a wide string that ends with a separator, because "textures/" is
// appended straight to it.
std::wstring TexturePath(const wchar_t* skin, const std::wstring& id) {
  return std::wstring(KELP_DEFAULT_SKINS) + L"textures/" + skin + L"/" + id + L".klpset";
}

TOwned<TKelpSkinImageSet> LoadTexture(const wchar_t* skin, const std::wstring& id) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  stream->LoadFromFile(TexturePath(skin, id));
  TOwned<TKelpSkinImageSet> set = MakeOwned<TKelpSkinImageSet>();
  set->LoadFromStream(*stream);
  // Bytes left over after the last image would show up here, even when each image had loaded well.
  // A mismatch is recorded but the set is still returned, so the caller's checks run too.
  EXPECT_EQ(stream->Size(), stream->Position()) << "the set ends where the stream ends";
  return set;
}

struct TSkin {
  const wchar_t* Name;
  std::vector<TExpectedTexture> Textures;
};

std::vector<TSkin> Skins() { return {{L"light", LightTextures()}, {L"dark", DarkTextures()}}; }

TEST(KelpDefaultSkinTextures, EveryTextureHasItsSizeFramesAndDpis) {
  for (const TSkin& skin : Skins()) {
    for (const TExpectedTexture& expected : skin.Textures) {
      SCOPED_TRACE(std::wstring(skin.Name) + L" " + expected.ID);
      TOwned<TKelpSkinImageSet> set = LoadTexture(skin.Name, expected.ID);
      // Has to stop the test on a mismatch: the loop below runs to the set's count and uses the
      // same index into expected.Dpis, which a longer set would overrun.
      ASSERT_EQ(int(expected.Dpis.size()), set->Count());
      const int frameWidth = expected.Horizontal ? expected.Width / expected.Frames : expected.Width;
      const int frameHeight = expected.Horizontal ? expected.Height : expected.Height / expected.Frames;
      for (int i = 0; i < set->Count(); ++i) {
        TKelpSkinImageSetItem* item = set->Items(i);
        const int dpi = expected.Dpis[i];
        SCOPED_TRACE(dpi);
        EXPECT_EQ(dpi, item->Dpi());
        EXPECT_EQ(expected.Frames, item->FrameCount());
        EXPECT_EQ(expected.Horizontal ? TKelpSkinImage::kLayoutHorizontal : TKelpSkinImage::kLayoutVertical,
                  item->Layout());
        // Drawn again at each DPI with whole frames of the scaled 96-DPI frame size.
        EXPECT_EQ(kpDpiScale(frameWidth, dpi), item->GetFrameWidth());
        // Scaling is done on the frame, not on the strip. The check box at 144 DPI has 13 x 1.5 =
        // 19.5, rounded to 20 per frame, so its 15 frames make 300 rows, while scaling the strip's
        // 195 would give 292.5 and split frames.
        EXPECT_EQ(kpDpiScale(frameHeight, dpi), item->GetFrameHeight());
        EXPECT_EQ(item->GetFrameWidth() * (expected.Horizontal ? expected.Frames : 1), item->Width());
        EXPECT_EQ(item->GetFrameHeight() * (expected.Horizontal ? 1 : expected.Frames), item->Height());
        EXPECT_TRUE(item->IsPremultiplied());
      }
      // Compares with the table's own numbers, undivided. The integer division above drops any
      // remainder, so a row with a height of 316 and 15 frames would still give 21 per frame and
      // only fail here.
      EXPECT_EQ(expected.Width, set->Items(0)->Width());
      EXPECT_EQ(expected.Height, set->Items(0)->Height());
    }
  }
  // Literal sizes for one texture, looked up by DPI instead of index. They do not go through
  // kpDpiScale, so a change in its rounding, such as 19.5 becoming 19, is noticed even though the
  // loop above would use the changed value on its expected side.
  TOwned<TKelpSkinImageSet> check = LoadTexture(L"light", L"Buttons.Textures.CheckBox");
  EXPECT_EQ(13, check->Find(96)->Width());
  EXPECT_EQ(195, check->Find(96)->Height());
  EXPECT_EQ(20, check->Find(144)->GetFrameWidth());
  EXPECT_EQ(20, check->Find(144)->GetFrameHeight());
}

TEST(KelpDefaultSkinTextures, EveryImageReadsBackEqualAfterSaving) {
  for (const TSkin& skin : Skins()) {
    for (const TExpectedTexture& expected : skin.Textures) {
      SCOPED_TRACE(std::wstring(skin.Name) + L" " + expected.ID);
      TOwned<TKelpSkinImageSet> set = LoadTexture(skin.Name, expected.ID);
      for (int i = 0; i < set->Count(); ++i) {
        TOwned<TMemoryStream> saved = MakeOwned<TMemoryStream>();
        set->Items(i)->SaveToStream(*saved);
        // Back to the start, so that loading reads the bytes just written.
        saved->SetPosition(0);
        TOwned<TKelpSkinImageSetItem> again = MakeOwned<TKelpSkinImageSetItem>();
        again->LoadFromStream(*saved);
        EXPECT_TRUE(again->Equals(set->Items(i))) << set->Items(i)->ToString();
        // The pixels themselves, woken from their packed form, are the same too.
        EXPECT_EQ(0, std::memcmp(again->Bits(), set->Items(i)->Bits(), size_t(again->Count()) * 4));
      }
      // The set as a whole makes the same round trip, which covers what it writes around its
      // images as well. It is saved after Bits() has been called on each image, so reading the
      // pixels must not change what is stored.
      TOwned<TMemoryStream> whole = MakeOwned<TMemoryStream>();
      set->SaveToStream(*whole);
      whole->SetPosition(0);
      TOwned<TKelpSkinImageSet> again = MakeOwned<TKelpSkinImageSet>();
      again->LoadFromStream(*whole);
      EXPECT_TRUE(again->Equals(set.get()));
    }
  }
}

// The absence of a file is the expected result here. GetFileAttributesW gives the same value for a
// wrong path, so the names are built by TexturePath, the function the loading tests use.
TEST(KelpDefaultSkinTextures, TexturesThatFollowAnotherOrAreEmptyHaveNoPictureOfTheirOwn) {
  for (const wchar_t* skin : {L"light", L"dark"}) {
    for (const wchar_t* id : kWithoutPicture)
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(TexturePath(skin, id).c_str())) << skin << L" " << id;
  }
  // Checked apart from the shared list because only the dark skin lacks this picture; the light
  // table expects it at 8 x 8, and DarkTextures leaves it out.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
            GetFileAttributesW(TexturePath(L"dark", L"ScrollBox.Textures.Horz.Background").c_str()));
}

}  // namespace
