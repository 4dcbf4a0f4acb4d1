/*
 * Checks the image list component, the routines that size, draw and assign image lists, and the
 * replacer that swaps the lists of a form for siblings made for another scale or theme. Many cases
 * build a small list from AlphaStrip through MakeList, then read its pictures back as 32-bit
 * pixels, or draw them on a TKelpDib and look at chosen pixels. The streaming cases take the bytes
 * of ComponentData, patch them where damage is wanted and hand them to ReadFrom. The replacer
 * cases use two small components whose published properties hold lists.
 */
#include "Kelp.UI.ImageList.h"

#include "Kelp/graphics/SamplePicture.h"
#include "Platform.Records.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A 32-bit bitmap of Count pictures of Size x Size in straight alpha: picture I has colour
// (I + 1) * 40 in red, 200 in blue, and alpha 128 in its left half, 255 in its right half.
TOwned<TBitmap> AlphaStrip(int size, int count) {
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(size * count, size);
  // One buffer for the whole strip, row after row: a row is size * count pixels long, so pixel (x,
  // y) is at y * size * count + x.
  std::vector<TKelpPixel32> pixels(static_cast<size_t>(size * count * size));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size * count; ++x) {
      // With size 16, x = 20 falls in picture 1, at its column 4, which is below 8 and so in the
      // left half.
      const int picture = x / size;
      const bool left = x % size < size / 2;
      // The fields are given in the order blue, green, red, alpha. Picture 1 gets red 80. The cast
      // to a byte keeps red distinct up to picture 5 (240); picture 6 would wrap from 280 to 24.
      pixels[y * size * count + x] = {200, 0, static_cast<uint8_t>((picture + 1) * 40), uint8_t(left ? 128 : 255)};
    }
  // Only a pointer is passed, so the buffer has to match the size and pixel format set on the
  // bitmap above.
  kpSetBitmapBits(bitmap.get(), pixels.data());
  return bitmap;
}

// Makes a named list with the given number of 16 x 16 pictures, or an empty one for 0. The name
// matters to the cases that look for it in an error message. The strip is a temporary that is gone
// after Add, so the list cannot depend on it later.
TOwned<TKelpImageList> MakeList(const wchar_t* name, int pictures, TComponent* owner = nullptr) {
  TOwned<TKelpImageList> list = MakeOwned<TKelpImageList>(owner);
  list->SetName(name);
  if (pictures > 0)
    list->Add(AlphaStrip(16, pictures).get(), nullptr);
  return list;
}

// The counts are asserted first so that index i is valid in both lists. A failed ASSERT leaves
// this helper only; the calling test runs on.
void ExpectSamePictures(TKelpImageList* expected, TKelpImageList* actual) {
  ASSERT_EQ(expected->Count(), actual->Count());
  for (int i = 0; i < expected->Count(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    TOwned<TKelpDib> a = expected->GetDib(i, true);
    TOwned<TKelpDib> b = actual->GetDib(i, true);
    EXPECT_TRUE(a->Equals(b.get()));
  }
}

// Returns a copy of the bytes, because the stream and its memory end with this function.
std::vector<uint8_t> ComponentData(TKelpImageList* list) {
  TMemoryStream stream;
  list->WriteComponentData(&stream);
  const uint8_t* bytes = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(bytes, bytes + stream.Size());
}

void ReadFrom(TKelpImageList* list, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  // An empty vector may have a null data pointer, so nothing is written and the list is given a
  // stream of length 0.
  if (!bytes.empty())
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; without going back to the start the list would find
  // nothing to read.
  stream.SetPosition(0);
  list->ReadData(&stream);
}

// Overwrites four bytes in little-endian order, lowest byte first: 258 becomes 02 01 00 00. The
// value is made unsigned before the shift, so -1 gives four bytes of FF. The vector does not grow:
// offset + 4 must lie within it.
void PutI32(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// Reads back what PutI32 writes. The reader is limited to four bytes, which must all lie within
// the vector.
int32_t GetI32(const std::vector<uint8_t>& bytes, size_t offset) {
  TRecordReader reader(bytes.data() + offset, 4);
  return reader.I32();
}

TEST(KelpUIImageList, SourceDpiIsClampedAndZeroMeansNotScalable) {
  TOwned<TKelpImageList> list = MakeList(L"Images", 0);
  EXPECT_EQ(96, list->SourceDPI());
  EXPECT_TRUE(list->Scalable());
  EXPECT_EQ(cd32Bit, list->ColorDepth());
  // The handler is bound after the defaults have been checked, so the count covers the setters
  // called from here on.
  int changes = 0;
  struct TCounter {
    int* Count;
    void Changed(TObject*) { ++*Count; }
  } counter{&changes};
  list->OnChange = TNotifyEvent::Bind<&TCounter::Changed>(&counter);

  struct TRow {
    int Value;
    int Stored;
    bool Scalable;
  };
  // Values are held between 48 and 480, and exactly 0 is kept as the mark of a list that does not
  // scale; -5 is clamped like any small value. The order of the rows matters: the stored value
  // goes 96, 48, 480, 144, 0, 48, so every row is a change and the count after the loop is 5.
  const TRow rows[] = {{20, 48, true}, {500, 480, true}, {144, 144, true}, {0, 0, false}, {-5, 48, true}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Value);
    list->SetSourceDPI(row.Value);
    EXPECT_EQ(row.Stored, list->SourceDPI());
    EXPECT_EQ(row.Scalable, list->Scalable());
  }
  EXPECT_EQ(5, changes);
  list->SetSourceDPI(48);  // the same value signals nothing
  EXPECT_EQ(5, changes);
  // Switching scaling off stores 0, and switching it on again starts from the default 96, not from
  // the 48 held before. These two changes bring the count from 5 to 7.
  list->SetScalable(false);
  EXPECT_EQ(0, list->SourceDPI());
  list->SetScalable(true);
  EXPECT_EQ(96, list->SourceDPI());
  EXPECT_EQ(7, changes);
}

// The depth is settled while the list is constructed, so the form has to be in its loading state
// when New runs. Ending the load afterwards does not alter the depth.
TEST(KelpUIImageList, ADefaultListIsOf32BitsUnlessItsOwnerIsBeingLoaded) {
  TOwned<TComponent> form = MakeOwned<TComponent>();
  form->BeginLoading();
  TKelpImageList* read = New<TKelpImageList>(form.get());
  form->EndLoading();
  EXPECT_EQ(cdDeviceDependent, read->ColorDepth());
  EXPECT_EQ(cd32Bit, MakeList(L"Images", 0)->ColorDepth());
}

TEST(KelpUIImageList, SizesFollowTheTargetDpiOnlyForAScalableList) {
  TOwned<TKelpImageList> scalable = MakeList(L"Images", 0);
  TOwned<TKelpImageList> fixed = MakeList(L"Fixed", 0);
  fixed->SetScalable(false);
  TOwned<TKelpImageList> large = MakeList(L"Large", 0);
  large->SetSize(32);
  large->SetSourceDPI(192);
  TOwned<TImageList> platformList = MakeOwned<TImageList>();
  struct TRow {
    const char* Name;
    TCustomImageList* List;
    int Dpi;
    SIZE Expected;
  };
  // The size is scaled by target DPI over source DPI: 16 * 144 / 96 = 24, and 32 * 96 / 192 = 16.
  // A list that does not scale and a platform list give their plain size, and a null list gives 0
  // x 0.
  const TRow rows[] = {
      {"scalable at 144", scalable.get(), 144, {24, 24}},
      {"not scalable", fixed.get(), 144, {16, 16}},
      {"made for 192, shown at 96", large.get(), 96, {16, 16}},
      {"platform list", platformList.get(), 144, {16, 16}},
      {"no list", nullptr, 144, {0, 0}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const SIZE size = kpGetImageListSize(row.List, row.Dpi);
    EXPECT_EQ(row.Expected.cx, size.cx);
    EXPECT_EQ(row.Expected.cy, size.cy);
  }
}

TEST(KelpUIImageList, AHalfTransparentPictureKeepsItsAlpha) {
  TOwned<TKelpImageList> list = MakeList(L"Images", 2);
  TOwned<TKelpDib> dib = list->GetDib(1, true);
  // Row 5 of a picture 16 pixels wide: column 2 lies in the half-transparent left half, column 12
  // in the opaque right half.
  const TKelpPixel32 half = dib->Pixels()[5 * 16 + 2];
  const TKelpPixel32 opaque = dib->Pixels()[5 * 16 + 12];
  // The tolerances leave room for rounding when the colours are multiplied by alpha.
  EXPECT_NEAR(128, half.A, 1);
  EXPECT_NEAR(100, half.B, 2);  // premultiplied: 200 x 128 / 255
  EXPECT_NEAR(40, half.R, 2);   // 80 x 128 / 255
  EXPECT_EQ(255, opaque.A);
  EXPECT_EQ(80, opaque.R);

  // Over white, twice the size: the half-transparent half lets the white through.
  TOwned<TKelpDib> target = MakeOwned<TKelpDib>(32, 32);
  std::fill(target->Pixels(), target->Pixels() + target->Count(), TKelpPixel32{255, 255, 255, 255});
  kpDrawImage(target->GetCanvas(), RECT{0, 0, 32, 32}, list.get(), 1, true, false);
  // GDI may batch its calls, so the batch is flushed before the pixels are read straight from
  // memory.
  GdiFlush();
  // At twice the size, row 10 and column 4 show row 5 and column 2 of the picture. White adds 255
  // * (255 - 128) / 255 = 127 to each premultiplied channel. Column 28 below comes from column 14,
  // which is opaque and keeps its red of 80.
  const TKelpPixel32 overWhite = target->Pixels()[10 * 32 + 4];
  EXPECT_NEAR(100 + 127, overWhite.B, 2);
  EXPECT_NEAR(127, overWhite.G, 2);
  EXPECT_NEAR(40 + 127, overWhite.R, 2);
  EXPECT_EQ(255, overWhite.A);
  EXPECT_EQ(80, target->Pixels()[10 * 32 + 28].R);
  WriteSamplePicture(target.get(), L"KelpUIImageList.OverWhite.png");
}

TEST(KelpUIImageList, PicturesAreDrawnDisabledOrTintedAsAsked) {
  TOwned<TKelpImageList> list = MakeList(L"Images", 1);
  // Index 12 is row 0, column 12, in the opaque half. The pixel is copied out before the temporary
  // picture is freed at the end of the statement.
  const TKelpPixel32 plain = list->GetDib(0, true)->Pixels()[12];
  const TKelpPixel32 disabled = list->GetDib(0, false)->Pixels()[12];
  // A disabled picture is grey, so its three channels are equal, and it is fainter than the
  // enabled one.
  EXPECT_EQ(disabled.R, disabled.G);
  EXPECT_EQ(disabled.G, disabled.B);
  EXPECT_LT(disabled.A, plain.A);

  const TKelpColorSchema schema = TKelpColorSchema::Create(170, 255, 100);
  // The list remembers the schema at once, but its pictures keep their colours until
  // AllowColoration is set. The tint then changes the colour and leaves alpha alone.
  list->ApplyColorSchema(schema);
  EXPECT_EQ(schema, list->ColorSchema());
  EXPECT_EQ(plain.Rgb(), list->GetDib(0, true)->Pixels()[12].Rgb());  // no tint without AllowColoration
  list->SetAllowColoration(true);
  const TKelpPixel32 tinted = list->GetDib(0, true)->Pixels()[12];
  EXPECT_NE(plain.Rgb(), tinted.Rgb());
  EXPECT_EQ(plain.A, tinted.A);

  // The list's own Draw goes through the same picture.
  TOwned<TKelpDib> target = MakeOwned<TKelpDib>(20, 20);
  list->Draw(target->GetCanvas(), 2, 3, 0);
  GdiFlush();
  // The picture was drawn at (2, 3), so its pixel at row 0, column 12 is found at row 3, column
  // 14. Pixel 0 lies outside it and stays as it was.
  EXPECT_EQ(tinted.Rgb(), target->Pixels()[(3 + 0) * 20 + 2 + 12].Rgb());
  EXPECT_EQ(0u, target->Pixels()[0].Rgb());
}

TEST(KelpUIImageList, AMaskedPictureOfFewerBitsIsTransparentWhereItsMaskIs) {
  TOwned<TImageList> list = MakeOwned<TImageList>();
  // At 24 bits a picture has no alpha channel of its own, so the transparency found below has to
  // come from the mask.
  list->SetColorDepth(cd24Bit);
  TBitmap image;
  image.SetPixelFormat(pf24bit);
  image.SetSize(16, 16);
  // A TColor holds red in its lowest byte, so this is a red of 0xC0, as the last checks expect.
  image.Canvas()->Brush()->SetColor(static_cast<TColor>(0x0000C0));
  image.Canvas()->FillRect(RECT{0, 0, 16, 16});
  TBitmap mask;
  mask.SetPixelFormat(pf1bit);
  mask.SetSize(16, 16);
  mask.Canvas()->Brush()->SetColor(clBlack);
  mask.Canvas()->FillRect(RECT{0, 0, 16, 16});
  mask.Canvas()->Brush()->SetColor(clWhite);
  mask.Canvas()->FillRect(RECT{0, 0, 8, 16});  // white: the left half is left out
  list->Add(&image, &mask);

  TOwned<TKelpDib> dib = kpImageListGetDib(list.get(), 0);
  // Column 2 lies under the white part of the mask and column 12 under the black part, which is
  // kept.
  const TKelpPixel32 outside = dib->Pixels()[4 * 16 + 2];
  const TKelpPixel32 inside = dib->Pixels()[4 * 16 + 12];
  EXPECT_EQ(0, outside.A);
  EXPECT_EQ(255, inside.A);
  EXPECT_EQ(0xC0, inside.R);
  EXPECT_EQ(0, inside.B);
}

TEST(KelpUIImageList, DrawingAnIndexOutsideTheListLeavesTheCanvasUntouched) {
  TOwned<TKelpImageList> list = MakeList(L"Images", 2);
  TOwned<TImageList> platformList = MakeOwned<TImageList>();
  platformList->Add(AlphaStrip(16, 1).get(), nullptr);
  TOwned<TKelpDib> target = MakeOwned<TKelpDib>(16, 16);
  // Three different channel values make a stray drawing of almost any colour show up in the
  // comparison.
  std::fill(target->Pixels(), target->Pixels() + target->Count(), TKelpPixel32{1, 2, 3, 255});
  TOwned<TKelpDib> before = MakeOwned<TKelpDib>(16, 16);
  std::copy(target->Pixels(), target->Pixels() + target->Count(), before->Pixels());
  struct TRow {
    TCustomImageList* List;
    int Index;
  };
  // The index before the first picture, the index equal to the count for both kinds of list (2 and
  // 1), and no list at all.
  const TRow rows[] = {{list.get(), -1}, {list.get(), 2}, {platformList.get(), 1}, {nullptr, 0}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Index);
    kpDrawImage(target->GetCanvas(), RECT{0, 0, 16, 16}, row.List, row.Index, true, false);
    GdiFlush();
    EXPECT_TRUE(target->Equals(before.get()));
  }
  // Without this last call the loop would pass even if kpDrawImage drew nothing for a platform
  // list.
  kpDrawImage(target->GetCanvas(), RECT{0, 0, 16, 16}, platformList.get(), 0, false, false);
  GdiFlush();
  EXPECT_FALSE(target->Equals(before.get()));  // a valid index does draw
}

TEST(KelpUIImageList, ComponentDataIsCompressedAndReadsBackToTheSamePictures) {
  TOwned<TKelpImageList> list = MakeList(L"Icons", 3);
  const std::vector<uint8_t> bytes = ComponentData(list.get());
  // The header takes 12 bytes: a four-byte signature, the uncompressed size at offset 4 and the
  // compressed size at offset 8. The assertion stops the test before it reads these from a shorter
  // vector.
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ((std::vector<uint8_t>{0x4C, 0x49, 0x43, 0x5A}), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
  // The compressed size counts everything after the header, so there must be no bytes left over.
  EXPECT_EQ(static_cast<int32_t>(bytes.size() - 12), GetI32(bytes, 8));
  EXPECT_GT(GetI32(bytes, 4), GetI32(bytes, 8));  // flat pictures compress

  TOwned<TKelpImageList> copy = MakeList(L"Copy", 0);
  ReadFrom(copy.get(), bytes);
  ExpectSamePictures(list.get(), copy.get());

  // Outside a component stream the platform's own format, read back the same way.
  TMemoryStream plain;
  // WriteData leaves out the signature and compression that WriteComponentData adds. ReadData is
  // given both forms here and has to tell them apart by their content.
  list->WriteData(&plain);
  const uint8_t* plainBytes = static_cast<const uint8_t*>(plain.Memory());
  EXPECT_NE(0, std::memcmp(plainBytes, "LICZ", 4));
  TOwned<TKelpImageList> plainCopy = MakeList(L"PlainCopy", 0);
  ReadFrom(plainCopy.get(), std::vector<uint8_t>(plainBytes, plainBytes + plain.Size()));
  ExpectSamePictures(list.get(), plainCopy.get());
}

TEST(KelpUIImageList, RefusedAndDamagedDataRaiseTheListsError) {
  TOwned<TKelpImageList> source = MakeList(L"Source", 2);
  const std::vector<uint8_t> good = ComponentData(source.get());
  const int32_t uncompressed = GetI32(good, 4);
  const int32_t compressed = GetI32(good, 8);

  // The name and the 16 x 16 size appear in the expected message, and the single picture shows
  // whether a failed read destroys what the list held.
  TOwned<TKelpImageList> list = MakeList(L"Icons", 1);
  // This foreign signature is refused with an exception class and message of its own, unlike the
  // damaged data in the table below.
  EXPECT_THROW_MSG(ReadFrom(list.get(), {'L', 'I', 'a', 'L', 0, 0, 0, 0}), EInvalidGraphic,
                   L"LCL-ImageLists are not supported.");

  struct TRow {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  // Works on a fresh copy of the good bytes each time, so a row changes the two sizes and nothing
  // else.
  auto withSizes = [&](int32_t u, int32_t c) {
    std::vector<uint8_t> bytes = good;
    PutI32(bytes, 4, u);
    PutI32(bytes, 8, c);
    return bytes;
  };
  // Five bytes are dropped and the compressed size is lowered by five to match. The check of the
  // sizes then passes, and the error has to come from inflating.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
  PutI32(truncated, 8, compressed - 5);  // consistent sizes, but the zlib stream is cut short
  std::vector<uint8_t> garbled = good;
  // The header ends at 12 and a zlib stream starts with two bytes of its own, so the damage from
  // 14 to 39 falls on the data behind an intact start.
  std::fill(garbled.begin() + 14, garbled.begin() + 40, uint8_t{0x5A});
  // The uncompressed size must be met exactly, so one byte more or less is an error. Deflate
  // shrinks data by about 1032 to 1 at best, so a few bytes cannot stand for INT32_MAX. The row of
  // 9 bytes ends inside the compressed size, which starts at offset 8.
  const TRow rows[] = {
      {"negative uncompressed size", withSizes(-1, compressed)},
      {"negative compressed size", withSizes(uncompressed, -1)},
      {"compressed size past the end", withSizes(uncompressed, compressed + 1)},
      {"inflates to fewer bytes", withSizes(uncompressed + 1, compressed)},
      {"inflates to more bytes", withSizes(uncompressed - 1, compressed)},
      {"a size no deflate stream reaches", withSizes(INT32_MAX, compressed)},
      {"zlib stream cut short", truncated},
      {"garbled zlib stream", garbled},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
      {"no platform data", {'X', 'Y'}},
      {"empty", {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The exception is caught by hand so that its message can be examined; one of another class
    // would escape the handler and fail the test.
    try {
      ReadFrom(list.get(), row.Bytes);
      ADD_FAILURE() << "nothing raised";
    } catch (const ENotEnoughGraphicResources& e) {
      // A position of 0 means that the message begins with this text; what follows it is left
      // open.
      EXPECT_EQ(0u, e.Message().find(L"Failed to create ImageList.Icons (16x16)")) << Narrow(e.Message());
    }
    // The same list takes every row, so this also shows that it survives one failure after
    // another.
    EXPECT_EQ(1, list->Count());  // the pictures it had stay
  }
}

// A component with an image-list property and an options object that has one too.
class TImageOptions : public TPersistent {
  PLATFORM_CLASS(TImageOptions, TPersistent)
public:
  TCustomImageList* Images() const noexcept { return FImages; }
  void SetImages(TCustomImageList* value) noexcept { FImages = value; }
  // The table is how code that does not know this class can find and set its Images. It is static
  // because the caller receives a pointer to it.
  static const TPublishedProperties* PublishedProperties() {
    static constexpr TPropInfo own[] = {
        kpProperty<&TImageOptions::Images, &TImageOptions::SetImages>(L"Images"),
    };
    static constinit TPublishedProperties table(&StaticClassType, own);
    return &table;
  }

private:
  TCustomImageList* FImages = nullptr;
};

class TImageUser : public TComponent {
  PLATFORM_CLASS(TImageUser, TComponent)
public:
  using TComponent::TComponent;
  TCustomImageList* Images() const noexcept { return FImages; }
  void SetImages(TCustomImageList* value) noexcept { FImages = value; }
  TImageOptions* Options() const noexcept { return FOptions.get(); }
  static const TPublishedProperties* PublishedProperties() {
    // Options is published with a getter only, so its list can be replaced by going into the
    // object, not by assigning another one.
    static constexpr TPropInfo own[] = {
        kpProperty<&TImageUser::Images, &TImageUser::SetImages>(L"Images"),
        kpProperty<&TImageUser::Options>(L"Options"),
    };
    static constinit TPublishedProperties table(&StaticClassType, own);
    return &table;
  }

private:
  TCustomImageList* FImages = nullptr;
  TOwned<TImageOptions> FOptions = MakeOwned<TImageOptions>();
};

TEST(KelpUIImageList, TheReplacerPicksTheSiblingForTheScaleAndTheTheme) {
  struct TRow {
    const char* Name;
    std::vector<const wchar_t*> Lists;  // the form's lists; the first is the one in use
    int Dpi;
    bool Dark;
    const wchar_t* Expected;
  };
  // 144 DPI is 150 percent, so a name ending in 150 is wanted, with Dark before the number in dark
  // mode. If it is missing, a lower step such as 125 serves; a higher one such as 200 does not. A
  // name without a number can stand for 100, letter case is ignored, and a name made of digits
  // alone is left as it is.
  const TRow rows[] = {
      {"dark", {L"Images100", L"Images150", L"ImagesDark150"}, 144, true, L"ImagesDark150"},
      {"light", {L"Images100", L"Images150", L"ImagesDark150"}, 144, false, L"Images150"},
      {"a dark list in light mode", {L"ImagesDark100", L"Images150"}, 144, false, L"Images150"},
      {"the 120 DPI step", {L"Images", L"Images125"}, 144, false, L"Images125"},
      {"the 96 DPI step", {L"Images"}, 144, false, L"Images"},
      {"back to 100 at 96", {L"Images150", L"images100"}, 96, false, L"images100"},
      {"nothing below the target", {L"Images100", L"Images200"}, 144, false, L"Images100"},
      {"only digits", {L"123", L"150", L"Dark150"}, 144, true, L"123"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TComponent> form = MakeOwned<TComponent>();
    // The form owns the lists and the components, and the names have to be set before
    // FindComponent can find the first list.
    for (const wchar_t* name : row.Lists)
      New<TKelpImageList>(form.get())->SetName(name);
    TImageUser* user = New<TImageUser>(form.get());
    auto* inUse = static_cast<TCustomImageList*>(form->FindComponent(row.Lists.front()));
    user->SetImages(inUse);
    user->Options()->SetImages(inUse);
    TImageUser* empty = New<TImageUser>(form.get());  // no list: nothing to replace

    TKelpImageListReplacer replacer(row.Dpi, row.Dark);
    replacer.Process(form.get());
    // Asserted because the next line reads the name through this pointer.
    ASSERT_NE(nullptr, user->Images());
    EXPECT_EQ(Narrow(row.Expected), Narrow(user->Images()->Name()));
    // The list in the nested options object has to be replaced too, and by the same sibling.
    EXPECT_EQ(user->Images(), user->Options()->Images());
    EXPECT_EQ(nullptr, empty->Images());
  }
}

// A property of the library's class, which a platform list cannot fill.
class TKelpImageUser : public TComponent {
  PLATFORM_CLASS(TKelpImageUser, TComponent)
public:
  using TComponent::TComponent;
  TKelpImageList* Images() const noexcept { return FImages; }
  void SetImages(TKelpImageList* value) noexcept { FImages = value; }
  static const TPublishedProperties* PublishedProperties() {
    static constexpr TPropInfo own[] = {
        kpProperty<&TKelpImageUser::Images, &TKelpImageUser::SetImages>(L"Images"),
    };
    static constinit TPublishedProperties table(&StaticClassType, own);
    return &table;
  }

private:
  TKelpImageList* FImages = nullptr;
};

TEST(KelpUIImageList, TheReplacerLeavesAListWhoseSiblingDoesNotFitTheProperty) {
  TOwned<TComponent> form = MakeOwned<TComponent>();
  TKelpImageList* images = New<TKelpImageList>(form.get());
  images->SetName(L"Images");
  // The name is the one wanted at 144 DPI, but the class is the platform's, and the property takes
  // a TKelpImageList. Storing it would put an object of the wrong type behind that pointer.
  New<TImageList>(form.get())->SetName(L"Images150");
  TKelpImageUser* user = New<TKelpImageUser>(form.get());
  user->SetImages(images);
  TKelpImageListReplacer(144, false).Process(form.get());
  EXPECT_EQ(images, user->Images());
}

TEST(KelpUIImageList, SetImageListMovesTheLinkAndTheFreeNotification) {
  TOwned<TKelpImageList> first = MakeList(L"First", 0);
  TOwned<TKelpImageList> second = MakeList(L"Second", 0);
  TOwned<TComponent> control = MakeOwned<TComponent>();
  // Declared after the lists and the control, so it is destroyed before them, while the list it
  // may be linked to still exists.
  TChangeLink link;
  int changes = 0;
  struct TCounter {
    int* Count;
    void Changed(TObject*) { ++*Count; }
  } counter{&changes};
  link.OnChange = TNotifyEvent::Bind<&TCounter::Changed>(&counter);
  TCustomImageList* field = nullptr;

  // The field is passed by reference and set by the call, which also moves the link to the list
  // and signals one change.
  kpSetImageList(first.get(), field, &link, control.get());
  EXPECT_EQ(first.get(), field);
  EXPECT_EQ(first.get(), link.Sender());
  EXPECT_EQ(1, changes);
  kpSetImageList(first.get(), field, &link, control.get());  // the same list: nothing
  EXPECT_EQ(1, changes);

  kpSetImageList(second.get(), field, &link, control.get());
  EXPECT_EQ(second.get(), link.Sender());
  EXPECT_EQ(2, changes);
  // 120 differs from the default of 96, so both lists do signal a change; only that of the list
  // now linked may arrive.
  first->SetSourceDPI(120);  // the old list no longer reaches the link
  EXPECT_EQ(2, changes);
  second->SetSourceDPI(120);
  EXPECT_EQ(3, changes);
  kpSetImageList(nullptr, field, &link, control.get());
  EXPECT_EQ(nullptr, link.Sender());
}

}  // namespace
