/*
 * Checks the GDI+ layer: its errors, encoder lookup, bitmaps and stream adapter, image drawing
 * with alpha and tiles, and the render and paint canvas on top. Results are read from memory that
 * GDI+ has drawn into, once the graphics has ended or GDI is flushed. Some tests swap an entry of
 * the function table behind kpGdiplus() for a function that records or refuses calls. The table is
 * shared by all callers, so the old entry has to be back before the test ends. Leak checks compare
 * counts of live GDI+ objects, which include cached ones, so the caches are emptied before
 * counting.
 */
#include "Kelp.Graphics.Ex.Gdip.h"

#include "Kelp.Graphics.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Geometry.h"
#include "Kelp.Threading.h"
#include "SamplePicture.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Gdiplus::GpBitmap;
using Gdiplus::GpGraphics;
using Gdiplus::GpImage;
using Gdiplus::GpStatus;

// A zeroed 32-bit top-down DIB section in a memory DC, with a GDI+ graphics on the DC.
class TTestSurface {
public:
  TTestSurface(int width, int height) : FWidth(width) {
    FDC = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so that row y starts at pixel y * width.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    FBitmap = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    FPixels = static_cast<TKelpPixel32*>(bits);
    FOldBitmap = SelectObject(FDC, FBitmap);
    kpGdipCheck(kpGdiplus().GdipCreateFromHDC(FDC, &FGraphics));
  }
  // The order matters: the graphics goes before the DC it draws on, and the bitmap is taken out of
  // the DC before it is deleted, since GDI does not delete a bitmap that is still selected.
  ~TTestSurface() {
    EndDrawing();
    SelectObject(FDC, FOldBitmap);
    DeleteObject(FBitmap);
    DeleteDC(FDC);
  }

  GpGraphics* Graphics() const { return FGraphics; }
  // Ends drawing (GDI+ has written everything) and gives the pixel at (X, Y).
  TKelpPixel32 Pixel(int x, int y) {
    // The first read ends the drawing for good: Graphics() answers null from then on. Later reads
    // find nothing to delete and just fetch their pixel.
    EndDrawing();
    return FPixels[y * FWidth + x];
  }

private:
  int FWidth;
  HDC FDC;
  HBITMAP FBitmap;
  HGDIOBJ FOldBitmap;
  TKelpPixel32* FPixels;
  GpGraphics* FGraphics = nullptr;

  // May run any number of times; the null check keeps the graphics from being deleted twice, by a
  // read and then by the destructor.
  void EndDrawing() {
    if (FGraphics != nullptr)
      kpGdiplus().GdipDeleteGraphics(FGraphics);
    FGraphics = nullptr;
    GdiFlush();
  }
};

// A premultiplied bitmap over pixels of its own.
class TTestImage {
public:
  TTestImage(int width, int height, TKelpPixel32 fill) : FPixels(size_t(width) * height, fill) {
    FWidth = width;
  }
  // The destructor's body runs before the members go, so the bitmap is disposed of while the
  // pixels it lies on still exist.
  ~TTestImage() {
    if (FBitmap != nullptr)
      kpGdiplus().GdipDisposeImage(FBitmap);
  }
  void Set(int x, int y, TKelpPixel32 pixel) { FPixels[size_t(y) * FWidth + x] = pixel; }
  GpImage* Image() {
    // Made on the first request and kept for later ones. The height follows from the pixel count:
    // 100 pixels at a width of 10 give 10 rows.
    if (FBitmap == nullptr)
      FBitmap = kpGdipCreateBitmap(FWidth, int(FPixels.size()) / FWidth, FPixels.data(), PixelFormat32bppPARGB);
    return FBitmap;
  }

private:
  std::vector<TKelpPixel32> FPixels;
  int FWidth;
  GpBitmap* FBitmap = nullptr;
};

// Holds sizes only; the positions of a draw are not recorded.
struct TDrawCall {
  int DestWidth, DestHeight, SourceWidth, SourceHeight;
  bool operator==(const TDrawCall&) const = default;
};
// Global because the replacement must be a plain function that can stand in the table. It keeps
// its entries after a recorder has gone, until the next recorder clears it.
std::vector<TDrawCall> GDrawCalls;

// Has the exact signature of GdipDrawImageRectRectI, as it is called through that table entry. It
// answers Ok so that the caller carries on as after a real draw, though no pixel changes.
GpStatus WINGDIPAPI RecordDraw(GpGraphics*, GpImage*, INT, INT, INT destWidth, INT destHeight, INT, INT,
                               INT sourceWidth, INT sourceHeight, Gdiplus::GpUnit,
                               const Gdiplus::GpImageAttributes*, Gdiplus::DrawImageAbort, VOID*) {
  GDrawCalls.push_back({destWidth, destHeight, sourceWidth, sourceHeight});
  return Gdiplus::Ok;
}

// Records the stretched draws instead of drawing, for the scope.
class TDrawRecorder {
public:
  // The original is saved before the entry is overwritten. The destructor puts it back, also when
  // a failed ASSERT leaves the test early.
  TDrawRecorder() : FOriginal(kpGdiplus().GdipDrawImageRectRectI) {
    GDrawCalls.clear();
    kpGdiplus().GdipDrawImageRectRectI = &RecordDraw;
  }
  ~TDrawRecorder() { kpGdiplus().GdipDrawImageRectRectI = FOriginal; }

private:
  decltype(TGdiplusFunctions::GdipDrawImageRectRectI) FOriginal;
};

std::string GdipPixelText(const TKelpPixel32& p) {
  // The longest text, with 255 in all four places, has 19 characters, so 32 bytes leave room.
  char text[32];
  std::snprintf(text, sizeof(text), "B%d G%d R%d A%d", p.B, p.G, p.R, p.A);
  return text;
}

// Every test leaves as many GDI+ objects alive as it found. The cached constant-alpha attributes
// that tests before it left are freed first: they are counted too.
class KelpGraphicsExGdip : public testing::Test {
protected:
  void SetUp() override {
    TKelpGdiplusAlphaBlendAttributes::Release();
    FLiveObjects = kpGdiplusLiveObjects();
  }
  // The attributes a test has cached itself are freed before the count; otherwise they would look
  // like a leak.
  void TearDown() override {
    TKelpGdiplusAlphaBlendAttributes::Release();
    EXPECT_EQ(FLiveObjects, kpGdiplusLiveObjects());
  }

private:
  int FLiveObjects = 0;
};

// Pixels go blue, green, red, alpha, so red is the third value here. The colours are opaque and
// therefore the same premultiplied or not.
constexpr TKelpPixel32 kGdipRed{0, 0, 255, 255};
constexpr TKelpPixel32 kBlue{255, 0, 0, 255};

TEST_F(KelpGraphicsExGdip, Errors) {
  // The code in the message is the number of the GDI+ status, which is 2 for InvalidParameter.
  EXPECT_THROW_MSG(kpGdipCheck(Gdiplus::InvalidParameter), EGdipException, L"Invalid operation in GDI+ (Code: 2)");
  try {
    kpGdipCheck(Gdiplus::OutOfMemory);
    FAIL();
  } catch (const EGdipException& e) {
    EXPECT_EQ(Gdiplus::OutOfMemory, e.Status());
  }
  // Ok must pass without an exception; one thrown here would fail the test.
  kpGdipCheck(Gdiplus::Ok);

  TTestImage image(2, 2, kGdipRed);
  TOwned<TMemoryStream> stream = StreamOf("");
  EXPECT_THROW_MSG(kpGdipSaveImageToStream(image.Image(), stream.get(), L"image/x-none", nullptr), EKelpImageFormatError,
                   L"GDI+ has no codec for the \"image/x-none\" mime-type");
  // The missing codec is noticed before anything is written, so the caller's stream stays empty.
  EXPECT_EQ(0, stream->Size());
}

TEST_F(KelpGraphicsExGdip, EncoderLookup) {
  CLSID jpeg, jpg, png, upper;
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"image/jpeg", jpeg));
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"image/jpg", jpg));  // no encoder has this type: the JPEG one serves
  EXPECT_TRUE(IsEqualCLSID(jpeg, jpg));
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"image/png", png));
  // Case does not matter in the lookup, so both spellings have to give the same class id.
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"IMAGE/PNG", upper));
  EXPECT_TRUE(IsEqualCLSID(png, upper));
  EXPECT_FALSE(IsEqualCLSID(png, jpeg));
  EXPECT_FALSE(kpGdipGetEncoderClsid(L"image/x-none", upper));
  EXPECT_FALSE(kpGdipGetEncoderClsid(L"image/pn", upper));  // a prefix of a type is not the type
}

TEST_F(KelpGraphicsExGdip, CreateBitmapAnswersNullOnRefusal) {
  std::vector<TKelpPixel32> pixels(6, kBlue);
  GpBitmap* bitmap = kpGdipCreateBitmap(3, 2, pixels.data(), PixelFormat32bppPARGB);
  ASSERT_NE(nullptr, bitmap);
  UINT width = 0;
  kpGdipCheck(kpGdiplus().GdipGetImageWidth(bitmap, &width));
  EXPECT_EQ(3u, width);
  // Freed by hand, or the fixture would find one object more than at the start.
  kpGdiplus().GdipDisposeImage(bitmap);
  // GDI+ refuses a width of 0. The helper reports that with null and without an exception, so its
  // callers have to test the result.
  EXPECT_EQ(nullptr, kpGdipCreateBitmap(0, 2, pixels.data(), PixelFormat32bppPARGB));
}

TEST_F(KelpGraphicsExGdip, AlphaBlendAttributes) {
  // Full opacity needs no colour matrix, so there are no attributes to hand out and null means
  // "draw plainly".
  EXPECT_EQ(nullptr, TKelpGdiplusAlphaBlendAttributes::Get(255));
  Gdiplus::GpImageAttributes* half = TKelpGdiplusAlphaBlendAttributes::Get(128);
  ASSERT_NE(nullptr, half);
  // Taken after the first Get, so the cached object is already in the number. The calls that
  // follow may change it but not make another.
  const int live = kpGdiplusLiveObjects();
  EXPECT_EQ(half, TKelpGdiplusAlphaBlendAttributes::Get(128));
  // The pointer stays the same while its content changes, so attributes fetched for 128 blend with
  // 64 after this call. They have to be used before the next Get.
  EXPECT_EQ(half, TKelpGdiplusAlphaBlendAttributes::Get(64));  // one object, its matrix changed
  EXPECT_EQ(live, kpGdiplusLiveObjects());

  TTestImage image(4, 4, {255, 255, 255, 255});
  TTestSurface surface(4, 4);
  // White at constant alpha 64 has alpha 255 * 64 / 255 = 64, and the premultiplied red equals it.
  kpGdipDrawImageAlpha(surface.Graphics(), image.Image(), {0, 0, 4, 4}, {0, 0, 4, 4}, false, 64);
  const TKelpPixel32 pixel = surface.Pixel(1, 1);
  // Wine's colour matrix rounds alpha down, so allow one.
  EXPECT_NEAR(64, pixel.A, 1) << GdipPixelText(pixel);
  EXPECT_NEAR(64, pixel.R, 1) << GdipPixelText(pixel);
}

// A 10 x 10 source whose pixel (0, 0) is marked, tiled into a 25 x 15 destination at (5, 5).
void ExpectTiledMarks(uint8_t alpha) {
  TTestImage image(10, 10, kBlue);
  image.Set(0, 0, kGdipRed);
  TTestSurface surface(40, 30);
  // The destination holds two and a half tiles across and one and a half down, so marks are due at
  // columns 5, 15 and 25 of rows 5 and 15.
  kpGdipDrawImageAlpha(surface.Graphics(), image.Image(), {5, 5, 30, 20}, {0, 0, 10, 10}, true, alpha);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const TKelpPixel32 pixel = surface.Pixel(x, y);
      const bool inside = x >= 5 && x < 30 && y >= 5 && y < 20;
      const bool mark = inside && (x - 5) % 10 == 0 && (y - 5) % 10 == 0;
      const std::string where = std::to_string(x) + "," + std::to_string(y) + ": " + GdipPixelText(pixel);
      if (!inside) {
        // Colour and alpha are joined with a bitwise or, so one comparison shows that all four
        // channels are 0 outside the destination.
        ASSERT_EQ(0u, pixel.Rgb() | pixel.A) << where;
        continue;
      }
      // In a premultiplied pixel the one channel that is set equals alpha: red at a mark, blue
      // elsewhere.
      ASSERT_NEAR(alpha, pixel.A, 1) << where;
      ASSERT_NEAR(mark ? alpha : 0, pixel.R, 1) << where;
      ASSERT_NEAR(mark ? 0 : alpha, pixel.B, 1) << where;
    }
}

// Opaque tiles need no image attributes and can be laid with one texture fill, while constant
// alpha needs attributes and goes tile by tile. Both ways are held to the same picture.
TEST_F(KelpGraphicsExGdip, TilingRepeatsThePartInsideTheDestination) {
  {
    SCOPED_TRACE("through a texture brush");
    ExpectTiledMarks(255);
  }
  {
    SCOPED_TRACE("tile by tile, with alpha attributes");
    ExpectTiledMarks(128);
  }
}

TEST_F(KelpGraphicsExGdip, TilesOfTheGridAreCutAtTheDestination) {
  TTestImage image(10, 10, kBlue);
  TTestSurface surface(40, 30);
  {
    TDrawRecorder recorder;
    kpGdipDrawImageAlpha(surface.Graphics(), image.Image(), {0, 0, 25, 15}, {0, 0, 10, 10}, true, 128);
  }
  // Across, 25 is cut into 10, 10 and 5, and down, 15 into 10 and 5; the tiles come row by row.
  // The source is cut by as much as the destination, so the last tiles are cropped and not
  // squeezed.
  const std::vector<TDrawCall> expected = {{10, 10, 10, 10}, {10, 10, 10, 10}, {5, 10, 5, 10},
                                           {10, 5, 10, 5},   {10, 5, 10, 5},   {5, 5, 5, 5}};
  EXPECT_EQ(expected, GDrawCalls);
  {
    TDrawRecorder recorder;  // without attributes one texture fill draws it all
    kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {0, 0, 25, 15}, {0, 0, 10, 10}, true);
  }
  EXPECT_TRUE(GDrawCalls.empty());
}

TEST_F(KelpGraphicsExGdip, EnlargingTakesOneSourcePixelLessUnlessTheOffsetIsHalf) {
  TTestImage image(16, 16, kBlue);
  TTestSurface surface(40, 40);
  struct TRow {
    const char* Name;
    Gdiplus::PixelOffsetMode Mode;
    RECT Dest;
    TDrawCall Expected;
  };
  // Each axis is judged by itself. Where the destination is larger than the source, the source
  // gives up one pixel: 16 becomes 15 both ways for 32 x 32, but only across for 20 x 16. In Half
  // mode it stays 16.
  const TRow rows[] = {
      {"default offset", Gdiplus::PixelOffsetModeDefault, {0, 0, 32, 32}, {32, 32, 15, 15}},
      {"half offset", Gdiplus::PixelOffsetModeHalf, {0, 0, 32, 32}, {32, 32, 16, 16}},
      {"not larger", Gdiplus::PixelOffsetModeDefault, {0, 0, 16, 8}, {16, 8, 16, 16}},
      {"wider only", Gdiplus::PixelOffsetModeNone, {0, 0, 20, 16}, {20, 16, 15, 16}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The mode stays with the surface's graphics from one row to the next, so each row has to set
    // its own.
    kpGdipCheck(kpGdiplus().GdipSetPixelOffsetMode(surface.Graphics(), row.Mode));
    TDrawRecorder recorder;
    kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, row.Dest, {0, 0, 16, 16}, false);
    // Ends the test if nothing was recorded, before the first entry is read.
    ASSERT_EQ(1u, GDrawCalls.size());
    EXPECT_EQ(row.Expected, GDrawCalls[0]);
  }
  TDrawRecorder recorder;
  // The surface is 40 x 40, so a destination that begins at (50, 50) cannot be seen and should not
  // cost a draw.
  kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {50, 50, 60, 60}, {0, 0, 16, 16}, false);
  kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {0, 0, 0, 10}, {0, 0, 16, 16}, true);
  kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {0, 0, 10, 10}, {3, 3, 3, 9}, true);
  EXPECT_TRUE(GDrawCalls.empty());  // invisible destination, empty destination, empty source
}

TEST_F(KelpGraphicsExGdip, GdiplusStreamClearsTheWholeStatRecord) {
  TOwned<TMemoryStream> stream = StreamOf("12345");
  // soReference leaves the stream with its owner here; the adapter only reads through it.
  TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(stream.get(), soReference));
  STATSTG stat;
  // Puts a value other than 0 into each byte, so a field the adapter forgets to set can be seen.
  std::memset(&stat, 0xCD, sizeof(stat));
  ASSERT_EQ(S_OK, adapter->Stat(&stat, STATFLAG_NONAME));
  EXPECT_EQ(5u, stat.cbSize.QuadPart);
  EXPECT_EQ(DWORD(STGTY_STREAM), stat.type);
  STATSTG expected = {};
  expected.type = STGTY_STREAM;
  expected.cbSize.QuadPart = 5;
  // Compares the whole record and not just the two fields set above. The times, the class id and
  // the name, which STATFLAG_NONAME leaves out, must all be zero, so no rubbish reaches the
  // caller.
  EXPECT_EQ(0, std::memcmp(&expected, &stat, sizeof(stat)));
}

TEST_F(KelpGraphicsExGdip, AnImageLoadedThroughAnOwningAdapterFreesItWithTheImage) {
  int destroyed = 0;
  // The stream counts its own destruction in destroyed. It is held by a raw pointer because the
  // adapter takes it over further down.
  auto* saved = New<TCountedStream>(destroyed);
  {
    TTestImage image(3, 2, kGdipRed);
    kpGdipSaveImageToStream(image.Image(), saved, L"image/png", nullptr);
  }
  ASSERT_GT(saved->Size(), 8);
  EXPECT_EQ(0, std::memcmp("\x89PNG", saved->Memory(), 4));
  // Saving leaves the position behind the last byte written, so the stream is rewound for the
  // load.
  saved->SetPosition(0);

  GpImage* loaded = nullptr;
  {
    TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(saved, soOwned));
    kpGdipCheck(kpGdiplus().GdipLoadImageFromStreamICM(adapter.Get(), &loaded));
  }  // GDI+ holds its own reference as long as it needs the stream
  UINT width = 0, height = 0;
  kpGdipCheck(kpGdiplus().GdipGetImageWidth(loaded, &width));
  kpGdipCheck(kpGdiplus().GdipGetImageHeight(loaded, &height));
  EXPECT_EQ(3u, width);
  EXPECT_EQ(2u, height);
  // Disposing of the image lets go of GDI+'s last reference to the adapter, and the adapter frees
  // the stream it owns. That is why destroyed is 1 only after this line.
  kpGdipCheck(kpGdiplus().GdipDisposeImage(loaded));
  EXPECT_EQ(1, destroyed);
}

// Holds a valid PNG signature and raises on every read after it.
class TFailingReadStream : public TMemoryStream {
  PLATFORM_CLASS(TFailingReadStream, TMemoryStream)
public:
  TFailingReadStream() {
    // A size of 4096 promises data beyond the signature, so it is the raising Read that makes the
    // load fail and not a stream that is too short.
    SetSize(4096);
    std::memcpy(Memory(), "\x89PNG\r\n\x1A\n", 8);
  }
  int32_t Read(void*, int32_t) override { throw EReadError(L"Stream read error"); }
};

// The stream raises EReadError inside a call that GDI+ makes, yet the caller gets EGdipException:
// the adapter turns the exception into a failure code, GDI+ passes that on as a status, and
// kpGdipCheck raises it.
TEST_F(KelpGraphicsExGdip, AStreamThatFailsInsideGdiplusFailsTheCall) {
  TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(New<TFailingReadStream>(), soOwned));
  GpImage* loaded = nullptr;
  EXPECT_THROW(kpGdipCheck(kpGdiplus().GdipLoadImageFromStreamICM(adapter.Get(), &loaded)), EGdipException);
  // A failed load hands out no image, so there is nothing to dispose of.
  EXPECT_EQ(nullptr, loaded);

  TTestImage image(2, 2, kGdipRed);
  // The same path in the writing direction: a stream that fails makes the encoder, and with it the
  // save, fail.
  TRefusingStream refusing;
  EXPECT_THROW(kpGdipSaveImageToStream(image.Image(), &refusing, L"image/bmp", nullptr), EGdipException);
}

// ---- The GDI+ render --------------------------------------------------------------------------

// A DIB painted by a render; Ink tells where anything was drawn.
class TRenderSurface {
public:
  TRenderSurface(int width, int height) : FDib(New<TKelpDib>(width, height)) {}
  HDC DC() const { return FDib->DC(); }
  TKelpDib* Dib() const { return FDib.get(); }
  TKelpPixel32 Pixel(int x, int y) const {
    GdiFlush();
    return FDib->Pixels()[y * FDib->Width() + x];
  }
  // The DIB starts with alpha 0 and GDI+ raises alpha wherever it draws. Alpha therefore shows ink
  // of any colour, black text included, but not what plain GDI paints.
  bool Ink(int x, int y) const { return Pixel(x, y).A != 0; }
  bool ColumnHasInk(int x) const {
    for (int y = 0; y < FDib->Height(); ++y)
      if (Ink(x, y))
        return true;
    return false;
  }
  bool RowHasInk(int y) const {
    for (int x = 0; x < FDib->Width(); ++x)
      if (Ink(x, y))
        return true;
    return false;
  }
  // The ink's leftmost and rightmost columns; -1, -1 without ink.
  std::pair<int, int> InkColumns() const {
    // The first inked column sets first once, while last moves on with each one, so gaps between
    // letters do no harm.
    int first = -1, last = -1;
    for (int x = 0; x < FDib->Width(); ++x)
      if (ColumnHasInk(x)) {
        if (first < 0)
          first = x;
        last = x;
      }
    return {first, last};
  }
  // Gives a copy, so the pixels can outlive the surface they come from.
  std::vector<TKelpPixel32> Pixels() const {
    GdiFlush();
    return std::vector<TKelpPixel32>(FDib->Pixels(), FDib->Pixels() + FDib->Count());
  }

private:
  TOwned<TKelpDib> FDib;
};

// ARGB with alpha in the top byte, so 0xFFFF0000 is opaque red.
constexpr TAlphaColor kInkRed = 0xFFFF0000;
constexpr TAlphaColor kInkBlue = 0xFF0000FF;
constexpr TAlphaColor kInkGreen = 0xFF00FF00;

TEST(KelpGraphicsExGdipRender, RectangleOutlineStaysInsideAtEveryScale) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    TRenderSurface surface(24, 24);
    TKelpGdiplusRender render;
    render.BeginPaint(surface.DC());
    render.ScaleWorldTransform(scale, scale);
    // The pixel size is one device pixel in world units, so a scale of 2 makes it one half.
    EXPECT_FLOAT_EQ(1 / scale, render.PixelSize());
    render.DrawRectangle(0, 0, 10, 10, kInkRed, 1, TKelpRenderLineStyle::Solid);
    render.EndPaint();
    // At scale 2 the 10 units end with device column 19. A pen centred on the edge would put ink
    // into column 20 as well, so that column and that row must stay empty.
    const int last = int(10 * scale) - 1;
    EXPECT_TRUE(surface.ColumnHasInk(last));
    EXPECT_TRUE(surface.RowHasInk(last));
    EXPECT_FALSE(surface.ColumnHasInk(last + 1));
    EXPECT_FALSE(surface.RowHasInk(last + 1));
    EXPECT_TRUE(surface.Ink(0, 0));
  }
}

TEST(KelpGraphicsExGdipRender, TranslationKeepsThePixelSize) {
  TRenderSurface surface(4, 4);
  TKelpGdiplusRender render;
  render.BeginPaint(surface.DC());
  render.ScaleWorldTransform(4, 4);
  render.TranslateWorldTransform(3, 3);
  EXPECT_FLOAT_EQ(0.25f, render.PixelSize());
  TKelpRenderTransform saved = nullptr;
  render.SaveWorldTransform(saved);
  // Replaces the transform and does not add to it: the pixel size becomes 1 / 0.5 = 2. On top of
  // the scale of 4 it would have been 0.5.
  render.SetWorldTransform(kpXFormScale(0.5f, 0.5f));
  EXPECT_FLOAT_EQ(2, render.PixelSize());
  render.RestoreWorldTransform(saved);
  EXPECT_FLOAT_EQ(0.25f, render.PixelSize());
  TKelpPointF point{1, 1};
  render.TransformPoints(&point, 1);
  // The translation is applied before the scale that was set first. The other order would give 1 x
  // 4 + 3 = 7.
  EXPECT_FLOAT_EQ(16, point.X);  // (1 + 3) x 4
  render.EndPaint();
  render.BeginPaint(surface.DC());
  EXPECT_FLOAT_EQ(1, render.PixelSize());  // a new graphics starts without the old transform
  render.EndPaint();
}

TEST(KelpGraphicsExGdipRender, ImagesFromImagesUseTheirBitmap) {
  std::vector<TKelpPixel32> blue(16, TKelpPixel32{255, 0, 0, 255});
  TKelpGdiplusRender render;
  for (TKelpRenderOwnership ownership :
       {TKelpRenderOwnership::Copy, TKelpRenderOwnership::Reference, TKelpRenderOwnership::Owned}) {
    SCOPED_TRACE(int(ownership));
    // Made anew for each ownership, because Owned takes the picture away.
    TOwned<TKelpImage> picture = TKelpImage::CreateFromBits(blue.data(), 4, 4, afPremultiplied);
    // Declared after the picture, so it is destroyed first. With Reference it uses the picture's
    // bitmap, which must live at least as long.
    TOwned<TKelp2DRenderImage> image(render.CreateImageFromImage(picture.get(), ownership));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(4, image->Width());
    auto* own = kpDynamicCast<TKelpGdiplusRenderImage>(image.get());
    ASSERT_NE(nullptr, own);
    EXPECT_FALSE(own->OwnsHandle());  // the picture releases its bitmap itself
    // With Owned the picture passes to the render image, which frees it; held only looks at it and
    // stays valid as long as that image does.
    TKelpImage* held = ownership == TKelpRenderOwnership::Owned ? picture.release() : picture.get();
    // Reference keeps no source object and Owned keeps the very picture it was given. Copy keeps
    // one of its own, neither null nor held, and so has another bitmap handle too.
    EXPECT_EQ(ownership == TKelpRenderOwnership::Reference, image->SourceObject() == nullptr);
    EXPECT_EQ(ownership == TKelpRenderOwnership::Owned, image->SourceObject() == held);
    EXPECT_EQ(ownership != TKelpRenderOwnership::Copy, own->Handle() == held->Handle());
    TRenderSurface surface(4, 4);
    render.BeginPaint(surface.DC());
    render.DrawImage(image.get(), RECT{0, 0, 4, 4}, RECT{0, 0, 4, 4}, 255);
    render.EndPaint();
    EXPECT_EQ(255, surface.Pixel(2, 2).B);
  }
}

TEST(KelpGraphicsExGdipRender, OriginMovesPointListsAndPaths) {
  auto paint = [](POINT origin) {
    TRenderSurface surface(20, 20);
    TKelpGdiplusRender render;
    // The origin is subtracted from what is drawn: with (0, 5) a line at row 10 lands on row 5.
    render.SetOrigin(origin);
    render.BeginPaint(surface.DC());
    render.Line(1, 10, 6, 10, kInkRed, 1, TKelpRenderLineStyle::Solid);
    const POINT triangle[] = {{8, 8}, {12, 8}, {10, 12}};
    // The 2 is the index of the last point and not the number of points, so three points are used.
    render.FillPolygon(triangle, 2, kInkBlue);
    TOwned<TKelp2DRenderPath> path(render.CreatePath());
    path->AddRect(TKelpRectF{14, 9, 18, 13});
    render.FillPath(path.get(), kInkGreen);
    render.FillRectangle(5, 0, 5, 20, kInkRed);  // X2 <= X1: nothing
    render.EndPaint();
    return surface.Pixels();
  };
  const std::vector<TKelpPixel32> plain = paint({0, 0});
  const std::vector<TKelpPixel32> raised = paint({0, 5});
  int inked = 0;
  // Row y of the raised picture must equal row y + 5 of the plain one. Only 15 of the 20 rows have
  // such a partner.
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(plain[size_t(y + 5) * 20 + x], raised[size_t(y) * 20 + x]) << x << "," << y;
      inked += plain[size_t(y + 5) * 20 + x].A != 0;
    }
  // Two blank pictures would agree as well, so enough ink has to be there.
  EXPECT_GT(inked, 20);
  // The rectangle without width would have crossed this pixel, and nothing else is drawn near the
  // top of column 5.
  EXPECT_EQ(0, plain[size_t(0) * 20 + 5].A);
}

TEST(KelpGraphicsExGdipRender, PaintingTwiceAndWithoutADcRaise) {
  TRenderSurface surface(4, 4);
  TKelpGdiplusRender render;
  render.BeginPaint(surface.DC());
  // The refused call must leave the running paint as it is, so that EndPaint can still finish it.
  EXPECT_THROW_MSG(render.BeginPaint(surface.DC()), EInvalidGraphicOperation, L"Render is already in paint stage");
  render.EndPaint();
  EXPECT_EQ(nullptr, render.Graphics());
  EXPECT_EQ(L"GDI+", render.GetName());
  EXPECT_EQ(L"GDI+", render.GetDescription());

  TKelpGdiplusPaintCanvas canvas;
  EXPECT_THROW_MSG(canvas.BeginPaint(nullptr), EInvalidArgument, L"TKelpGdiplusPaintCanvas.BeginPaint(0)");
  // The canvas is locked while it paints. A BeginPaint that fails has to give the lock back, or
  // other threads would wait for it without end.
  EXPECT_EQ(0, canvas.Lock().RecursionCount());
  ASSERT_NE(nullptr, kpGdiplusPaintCanvas());
}

TEST(KelpGraphicsExGdipRender, PaintCanvasNestsOnOneThreadAndMakesOthersWait) {
  THangGuard guard;
  TRenderSurface outer(8, 8);
  TRenderSurface inner(8, 8);
  TKelpGdiplusPaintCanvas canvas;
  canvas.BeginPaint(outer.DC());
  GpGraphics* outerGraphics = canvas.Graphics();
  // Unlike a plain render, the canvas can be begun again while it paints. It sets the outer
  // graphics aside and takes it up again at the matching EndPaint, so the calls have to come in
  // pairs.
  canvas.BeginPaint(inner.DC());
  EXPECT_NE(outerGraphics, canvas.Graphics());
  canvas.FillRectangle(0, 0, 8, 8, kInkRed);
  canvas.EndPaint();
  EXPECT_EQ(outerGraphics, canvas.Graphics());
  canvas.FillRectangle(0, 0, 8, 8, kInkBlue);
  EXPECT_EQ(255, inner.Pixel(3, 3).R);

  TKelpEvent started, painted;
  TRenderSurface other(8, 8);
  std::thread worker([&] {
    // Signalled right before the call that blocks, so the 200 ms below are spent on the waiting
    // and not on starting the thread.
    SetEvent(started.Handle());
    canvas.BeginPaint(other.DC());
    canvas.FillRectangle(0, 0, 8, 8, kInkGreen);
    canvas.EndPaint();
    SetEvent(painted.Handle());
  });
  ASSERT_TRUE(started.WaitFor(10000));
  EXPECT_FALSE(painted.WaitFor(200));  // held by the outer level
  // Only the outermost EndPaint lets the other thread in; the inner one above did not free the
  // canvas.
  canvas.EndPaint();
  EXPECT_TRUE(painted.WaitFor(10000));
  // Joined before the worker's surface is read and before the canvas and surfaces it uses are
  // destroyed.
  worker.join();
  EXPECT_EQ(255, outer.Pixel(3, 3).B);
  EXPECT_EQ(255, other.Pixel(3, 3).G);
  EXPECT_EQ(nullptr, canvas.Graphics());
}

// An origin moved while painting belongs to its level: the level before gets its own back, and
// a later paint starts where the canvas was.
TEST(KelpGraphicsExGdipRender, PaintCanvasPutsTheOriginBackPerLevel) {
  TRenderSurface outer(24, 24);
  TRenderSurface inner(24, 24);
  TKelpGdiplusPaintCanvas canvas;
  canvas.BeginPaint(outer.DC());
  // Moving by 10 makes the origin -10, and since the origin is subtracted, coordinate 0 lands on
  // pixel 10.
  canvas.ModifyOrigin(10, 10);
  canvas.BeginPaint(inner.DC());
  // Adds to the -10 taken over from the outer level, giving -13, so the red square covers pixels
  // 13 and 14 and leaves 12 empty.
  canvas.ModifyOrigin(3, 3);
  canvas.FillRectangle(0, 0, 2, 2, kInkRed);  // the inner level starts where the outer one was
  canvas.EndPaint();
  EXPECT_EQ(-10, canvas.Origin().x);
  canvas.FillRectangle(0, 0, 2, 2, kInkBlue);
  canvas.EndPaint();
  EXPECT_EQ(0, canvas.Origin().x);
  EXPECT_EQ(0, canvas.Origin().y);
  canvas.BeginPaint(outer.DC());
  canvas.FillRectangle(0, 0, 2, 2, kInkGreen);
  canvas.EndPaint();
  EXPECT_EQ(255, inner.Pixel(13, 13).R);
  EXPECT_EQ(0, inner.Pixel(12, 12).A);
  EXPECT_EQ(255, outer.Pixel(10, 10).B);
  EXPECT_EQ(255, outer.Pixel(0, 0).G);
  EXPECT_EQ(0, outer.Pixel(2, 2).A);
}

// A render painting on a GDI+ bitmap of its own: no DC between the render and the pixels, so the
// drawing is quick and two threads meet in the caches all the time.
class TBitmapRender : public TKelpGdiplusRender {
public:
  TBitmapRender(int width, int height) : FWidth(width), FPixels(size_t(width) * height) {
    // The bitmap lies on FPixels. FPixels is declared first and so destroyed last, after the
    // bitmap that uses it.
    FBitmap.reset(kpGdipCreateBitmap(width, height, FPixels.data(), PixelFormat32bppPARGB));
    // Sets the base class's graphics directly, so the render can draw at once without BeginPaint
    // and a DC.
    kpGdipCheck(kpGdiplus().GdipGetImageGraphicsContext(FBitmap.get(), &FGraphics));
  }
  // Ends painting here because the base destructor runs only after the members are gone, and the
  // graphics must not outlive the bitmap it draws on.
  ~TBitmapRender() override { EndPaint(); }
  TAlphaColor At(int x, int y) {
    // Ending the graphics makes sure that GDI+ has written its pixels. After the first read
    // nothing more can be drawn, and the repeated call finds nothing to end.
    EndPaint();
    return TAlphaColor::FromPixel(FPixels[size_t(y) * FWidth + x]);
  }

private:
  struct TDispose {
    void operator()(GpBitmap* bitmap) const { kpGdiplus().GdipDisposeImage(bitmap); }
  };
  int FWidth;
  std::vector<TKelpPixel32> FPixels;
  std::unique_ptr<GpBitmap, TDispose> FBitmap;
};

// The caches belong to the main thread; another thread drawing at the same time gets objects of
// its own. Thousands of colours keep the brush cache evicting while both draw (and the pens',
// the fonts' and the constant alpha's), and every object made is freed again.
TEST(KelpGraphicsExGdipRender, TwoThreadsDrawWithThousandsOfColoursAndFonts) {
  THangGuard guard;
  // Whatever earlier tests left in the caches is freed first. Otherwise the clearing at the end
  // would free it too and the counts would not match.
  TKelpGdiplusResourcesCache::Clear();
  TKelpGdiplusAlphaBlendAttributes::Release();
  const int liveBefore = kpGdiplusLiveObjects();
  const auto drawMany = [&](uint32_t salt, bool& right) {
    std::vector<TOwned<TFont>> fonts;  // a font object belongs to its thread
    for (int i = 0; i < 20; ++i) {
      fonts.push_back(TOwned<TFont>(New<TFont>()));
      fonts.back()->SetHeight(-8 - i);
    }
    const auto colorOf = [salt](int i) {
      // Multiplying by an odd number and then mixing in the salt maps different indexes to
      // different values in the low 24 bits, so the 3000 colours of a thread are all distinct. A
      // brush mixed up with another one is therefore noticed. The alpha is 255, so a pixel reads
      // back as exactly the colour drawn.
      return TAlphaColor(0xFF000000 | ((uint32_t(i) * 2654435761u ^ salt) & 0xFFFFFF));
    };
    TTestImage image(2, 2, kGdipRed);
    right = true;
    for (int round = 0; round < 3 && right; ++round) {
      // One pixel per colour in rows 0 to 46; lines and images well below them.
      TBitmapRender render(64, 60);
      for (int i = 0; i < 3000; ++i) {
        const float x = float(i % 64), y = float(i / 64);
        render.FillRectangle(x, y, x + 1, y + 1, colorOf(i));
        if (i % 10 == 0) {
          // Takes the colours from the other end, so the pens do not ask for them in the order of
          // the brushes. At y = 52.5 and at most 3 wide, the line stays clear of the checked rows.
          render.Line(0, 52.5f, 64, 52.5f, colorOf(2999 - i), float(1 + i % 3), TKelpRenderLineStyle::Solid);
          // The alpha runs from 1 to 254. It leaves out 255, which needs no attributes and would
          // bypass what is tested here.
          kpGdipDrawImageAlpha(render.Graphics(), image.Image(), RECT{0, 57, 1, 58}, RECT{0, 0, 2, 2}, false,
                               uint8_t(1 + i % 254));
        }
        // Gives 60 measurements a round, so each of the 20 fonts is used three times.
        if (i % 50 == 0) {
          RECT bounds{0, 0, 100, 100};
          render.MeasureText(L"Zorb", fonts[size_t(i / 50) % fonts.size()].get(), bounds, false);
        }
      }
      // Stops at the first wrong pixel. The result goes back through the flag and is judged on the
      // main thread once the worker has been joined.
      for (int i = 0; i < 3000 && right; ++i)
        right = render.At(i % 64, i / 64) == colorOf(i);
    }
  };
  bool mainRight = false, workerRight = false;
  std::thread worker(drawMany, 0x5A5A5Au, std::ref(workerRight));
  drawMany(0x0F0F0Fu, mainRight);
  worker.join();
  EXPECT_TRUE(mainRight);
  EXPECT_TRUE(workerRight);
  // Empties the main thread's caches. The objects the worker made for itself must already be gone
  // for the two counts to agree.
  TKelpGdiplusResourcesCache::Clear();
  TKelpGdiplusAlphaBlendAttributes::Release();
  EXPECT_EQ(liveBefore, kpGdiplusLiveObjects());
}

TEST(KelpGraphicsExGdipRender, CheckerCellsAboveTheTextureLimitAreFilledOneByOne) {
  // The first cell boundary of a 5000-pixel checker, anchored at the graphics' origin.
  TRenderSurface surface(5008, 2);
  TKelpGdiplusRender render;
  render.BeginPaint(surface.DC());
  // Cells are counted from 0 and not from the rectangle's left edge: 4999 / 5000 is 0 and 5000 /
  // 5000 is 1, so the colour changes 10 pixels into the rectangle.
  render.FillRectangleByTexture(RECT{4990, 0, 5008, 2}, kInkRed, kInkBlue, 5000);
  render.EndPaint();
  EXPECT_EQ(0, surface.Pixel(4989, 0).A);
  EXPECT_EQ(255, surface.Pixel(4990, 0).B);  // cell (0, 0): Color2
  EXPECT_EQ(255, surface.Pixel(4999, 1).B);
  EXPECT_EQ(255, surface.Pixel(5000, 0).R);  // cell (1, 0): Color1
  EXPECT_EQ(255, surface.Pixel(5007, 1).R);
}

// Counts the solid brushes GDI+ makes while it lives.
class TBrushCreationCounter {
public:
  TBrushCreationCounter() : FSaved(kpGdiplus().GdipCreateSolidFill) {
    // Counting is static, as a table entry must be, and cannot reach FSaved; the static copy gives
    // it the function to pass the call on to.
    GSaved = FSaved;
    GCount = 0;
    kpGdiplus().GdipCreateSolidFill = &Counting;
  }
  ~TBrushCreationCounter() { kpGdiplus().GdipCreateSolidFill = FSaved; }
  int Count() const { return GCount; }

private:
  decltype(TGdiplusFunctions::GdipCreateSolidFill) FSaved;
  static inline decltype(TGdiplusFunctions::GdipCreateSolidFill) GSaved = nullptr;
  static inline int GCount = 0;
  // Counts and then makes a real brush, so the code under test works as usual.
  static GpStatus WINGDIPAPI Counting(Gdiplus::ARGB color, Gdiplus::GpSolidFill** brush) {
    ++GCount;
    return GSaved(color, brush);
  }
};

// Traces the count of brushes made: 1 after two requests for the same colour, 256 with 255 more
// colours, 257 with one beyond the limit, and 258 when the first colour has to be made again. The
// first colour was asked for just before the limit was passed and still went, so age in the cache
// decides and not the last use.
TEST(KelpGraphicsExGdipRender, BrushCacheEvictsTheOldestColour) {
  TKelpGdiplusResourcesCache::Clear();
  TBrushCreationCounter counter;
  TKelpGdiplusResourcesCache::GetBrush(0xFF000000);
  TKelpGdiplusResourcesCache::GetBrush(0xFF000000);
  EXPECT_EQ(1, counter.Count());
  for (uint32_t i = 1; i < 256; ++i)
    TKelpGdiplusResourcesCache::GetBrush(0xFF000000 + i);
  TKelpGdiplusResourcesCache::GetBrush(0xFF000000);
  EXPECT_EQ(256, counter.Count());  // still held: 256 colours fit
  TKelpGdiplusResourcesCache::GetBrush(0xFF000100);  // the 257th evicts the first
  TKelpGdiplusResourcesCache::GetBrush(0xFF000000);
  EXPECT_EQ(258, counter.Count());
  TKelpGdiplusResourcesCache::Clear();
}

TEST(KelpGraphicsExGdipRender, PensDifferByWidthAndStyleAndFontsShareTheirKey) {
  // The cache keeps ownership of the pens and fonts it hands out, so nothing is deleted here.
  // Colour, width and style together make up a pen's key.
  Gdiplus::GpPen* solid = TKelpGdiplusResourcesCache::GetPen(kInkRed, 1, TKelpRenderLineStyle::Solid);
  EXPECT_EQ(solid, TKelpGdiplusResourcesCache::GetPen(kInkRed, 1, TKelpRenderLineStyle::Solid));
  EXPECT_NE(solid, TKelpGdiplusResourcesCache::GetPen(kInkRed, 2, TKelpRenderLineStyle::Solid));
  EXPECT_NE(solid, TKelpGdiplusResourcesCache::GetPen(kInkRed, 1, TKelpRenderLineStyle::Dash));

  TOwned<TFont> a(New<TFont>());
  TOwned<TFont> b(New<TFont>());
  a->SetName(L"Arial");
  b->SetName(L"Arial");
  // Two font objects with equal settings share one GDI+ font, so the key comes from the settings
  // and not from the object. Making one of them bold changes its key.
  EXPECT_EQ(TKelpGdiplusResourcesCache::GetFont(a.get()), TKelpGdiplusResourcesCache::GetFont(b.get()));
  b->SetStyle(fsBold);
  EXPECT_NE(TKelpGdiplusResourcesCache::GetFont(a.get()), TKelpGdiplusResourcesCache::GetFont(b.get()));
}

// Answers Status to the first font request and records every face asked for.
struct TFontRefusal {
  static inline decltype(TGdiplusFunctions::GdipCreateFontFromLogfontW) Saved = nullptr;
  static inline GpStatus FirstAnswer = Gdiplus::Ok;
  static inline std::vector<std::wstring> Faces;
  static GpStatus WINGDIPAPI Create(HDC dc, GDIPCONST LOGFONTW* logFont, Gdiplus::GpFont** font) {
    // Recorded before the answer, so a refused face is in the list too. Only the first request is
    // refused, which lets the retry reach GDI+.
    Faces.push_back(logFont->lfFaceName);
    if (Faces.size() == 1 && FirstAnswer != Gdiplus::Ok)
      return FirstAnswer;
    return Saved(dc, logFont, font);
  }
};

TEST(KelpGraphicsExGdipRender, AnUnusableFaceIsRetriedAsTahoma) {
  for (GpStatus status : {Gdiplus::NotTrueTypeFont, Gdiplus::FontFamilyNotFound}) {
    SCOPED_TRACE(int(status));
    TFontRefusal::Saved = kpGdiplus().GdipCreateFontFromLogfontW;
    TFontRefusal::FirstAnswer = status;
    TFontRefusal::Faces.clear();
    kpGdiplus().GdipCreateFontFromLogfontW = &TFontRefusal::Create;
    TOwned<TFont> font(New<TFont>());
    font->SetName(L"No Such Face");
    Gdiplus::GpFont* created = nullptr;
    // An exception is held back so that the table entry is restored in any case. It leaves created
    // null, which the ASSERT then reports.
    try {
      created = kpGdipCreateFont(font.get());
    } catch (...) {
    }
    kpGdiplus().GdipCreateFontFromLogfontW = TFontRefusal::Saved;
    ASSERT_NE(nullptr, created);
    // This font was made directly and not by the cache, so the caller has to delete it.
    kpGdiplus().GdipDeleteFont(created);
    EXPECT_EQ((std::vector<std::wstring>{L"No Such Face", L"Tahoma"}), TFontRefusal::Faces);
  }
}

TEST(KelpGraphicsExGdipRender, ResourcesOfAnotherRenderDrawNothing) {
  TRenderSurface surface(8, 8);
  TKelpGdiplusRender render;
  TKelpGdiplusRender other;
  // Opaque and as large as the surface, so a single draw that got through would leave alpha
  // behind.
  std::vector<TKelpPixel32> opaque(64, TKelpPixel32{0, 0, 255, 255});
  TOwned<TKelp2DRenderImage> image(other.CreateImage(opaque.data(), 8, 8, TKelpRenderAlphaFormat::Premultiplied,
                                                     TKelpRenderOwnership::Copy));
  TOwned<TKelp2DRenderImageAttributes> attributes(other.CreateImageAttributes());
  TOwned<TKelp2DRenderPath> path(other.CreatePath());
  path->AddRect(TKelpRectF{0, 0, 8, 8});
  render.BeginPaint(surface.DC());
  render.DrawImage(image.get(), RECT{0, 0, 8, 8}, RECT{0, 0, 8, 8}, 255);
  render.DrawImageWithAttributes(image.get(), RECT{0, 0, 8, 8}, RECT{0, 0, 8, 8}, attributes.get());
  render.FillPath(path.get(), kInkRed);
  render.EndPaint();
  for (const TKelpPixel32& p : surface.Pixels())
    ASSERT_EQ(0, p.A);

  // Its own image with another render's attributes draws as without attributes.
  TOwned<TKelp2DRenderImage> own(render.CreateImage(opaque.data(), 8, 8, TKelpRenderAlphaFormat::Premultiplied,
                                                    TKelpRenderOwnership::Copy));
  // Alpha 0 would make the image vanish if the foreign attributes were used. The full red read
  // below shows that they are passed over.
  attributes->SetAlpha(0);
  render.BeginPaint(surface.DC());
  render.DrawImageWithAttributes(own.get(), RECT{0, 0, 8, 8}, RECT{0, 0, 8, 8}, attributes.get());
  render.EndPaint();
  EXPECT_EQ(255, surface.Pixel(4, 4).R);
}

TEST(KelpGraphicsExGdipRender, TexturesGradientsTintsAndImageAlpha) {
  TRenderSurface surface(16, 16);
  TKelpGdiplusRender render;
  render.BeginPaint(surface.DC());
  render.FillRectangleByTexture(RECT{0, 0, 8, 8}, kInkRed, kInkBlue, 4);
  render.FillRectangleByGradient(RECT{8, 0, 16, 8}, kInkRed, kInkBlue, true);
  render.EndPaint();
  EXPECT_EQ(255, surface.Pixel(0, 0).B);  // Color2
  EXPECT_EQ(255, surface.Pixel(4, 4).B);
  EXPECT_EQ(255, surface.Pixel(4, 0).R);  // Color1
  EXPECT_EQ(255, surface.Pixel(0, 4).R);
  // The gradient runs from top to bottom. The limits leave room for interpolation, as the first
  // and last rows need not hold the pure colours.
  EXPECT_GT(surface.Pixel(12, 0).R, 200);
  EXPECT_GT(surface.Pixel(12, 7).B, 200);

  std::vector<TKelpPixel32> picture(16, TKelpPixel32{0, 255, 0, 255});
  picture[0] = TKelpPixel32{0, 0, 0, 0};  // uncovered
  TOwned<TKelp2DRenderImage> image(render.CreateImage(picture.data(), 4, 4, TKelpRenderAlphaFormat::Premultiplied,
                                                      TKelpRenderOwnership::Copy));
  TOwned<TKelp2DRenderImageAttributes> tint(render.CreateImageAttributes());
  // A tint replaces the colour and keeps the coverage: the opaque green pixels turn pure red, and
  // the uncovered one stays transparent.
  tint->SetTintColor(0xFFFF0000);
  render.BeginPaint(surface.DC());
  render.DrawImageWithAttributes(image.get(), RECT{0, 8, 4, 12}, RECT{0, 0, 4, 4}, tint.get());
  render.DrawImage(image.get(), RECT{4, 8, 8, 12}, RECT{0, 0, 4, 4}, 255);
  // Green 255 at constant alpha 128 gives 255 * 128 / 255 = 128 in alpha as well as in the
  // premultiplied green.
  render.DrawImage(image.get(), RECT{8, 8, 12, 12}, RECT{0, 0, 4, 4}, 128);
  render.EndPaint();
  EXPECT_EQ(0, surface.Pixel(0, 8).A);
  const TKelpPixel32 tinted = surface.Pixel(2, 10);
  EXPECT_EQ(255, tinted.R);
  EXPECT_EQ(0, tinted.G);
  EXPECT_EQ(255, tinted.A);
  EXPECT_EQ(0, surface.Pixel(4, 8).A);
  EXPECT_EQ(255, surface.Pixel(6, 10).G);
  const TKelpPixel32 half = surface.Pixel(10, 10);
  EXPECT_NEAR(128, half.A, 2);  // the colour matrix's alpha rounds down under Wine
  EXPECT_NEAR(128, half.G, 2);
}

TEST(KelpGraphicsExGdipRender, TextMeasuresTrailingSpacesAndAligns) {
  TRenderSurface surface(200, 40);
  TKelpGdiplusRender render;
  TOwned<TFont> font(New<TFont>());
  font->SetHeight(-16);
  render.BeginPaint(surface.DC());
  // MeasureText writes its result into the rectangle it is given, so each text needs one of its
  // own.
  RECT a{0, 0, 200, 40};
  RECT aSpace{0, 0, 200, 40};
  render.MeasureText(L"a", font.get(), a, false);
  render.MeasureText(L"a ", font.get(), aSpace, false);
  EXPECT_GT(aSpace.right, a.right);
  EXPECT_GT(a.bottom, 0);
  render.EndPaint();

  for (TAlignment alignment : {taRightJustify, taCenter}) {
    SCOPED_TRACE(int(alignment));
    TRenderSurface canvas(200, 40);
    render.BeginPaint(canvas.DC());
    render.SetTextRenderingHint(TKelpRenderTextHint::AntialiasGridFit);
    render.DrawText(L"Wide text", RECT{20, 0, 180, 40}, 0xFF000000, font.get(), alignment, taVerticalCenter, false);
    render.EndPaint();
    const auto [first, last] = canvas.InkColumns();
    // InkColumns answers -1 when nothing was drawn, which would make the position checks
    // meaningless.
    ASSERT_GE(first, 0);
    // The ink ends at last + 1. Right-justified it should reach the rectangle's edge at 180, and
    // centred its middle should be at (20 + 180) / 2 = 100. The tolerance covers the blank margin
    // around the glyphs.
    if (alignment == taRightJustify)
      EXPECT_NEAR(180, last + 1, 4);
    else
      EXPECT_NEAR(100, (first + last + 1) / 2, 2);
  }
}

TEST(KelpGraphicsExGdipRender, GdiDrawLendsTheDcAndTakesItBack) {
  TRenderSurface surface(8, 8);
  TKelpGdiplusRender render;
  IKelp2DRenderGdiCompatible* gdi = kpSupports<IKelp2DRenderGdiCompatible>(static_cast<TObject*>(&render));
  ASSERT_NE(nullptr, gdi);
  render.BeginPaint(surface.DC());
  gdi->GdiDraw([](HDC dc) {
    RECT r{0, 0, 4, 4};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  });
  // The exception has to reach the caller unchanged, and the DC has to go back all the same: GDI+
  // refuses to draw on a graphics whose DC is still lent out.
  EXPECT_THROW_MSG(gdi->GdiDraw([](HDC) { throw EInvalidOperation(L"drawing refused"); }), EInvalidOperation,
                   L"drawing refused");
  render.FillRectangle(4, 4, 8, 8, kInkRed);  // the DC went back: the render draws again
  render.EndPaint();
  // Only the colour is checked for the white square, because GDI leaves alpha 0. The red one comes
  // from GDI+ and has its alpha.
  EXPECT_EQ(255, surface.Pixel(1, 1).R);
  EXPECT_EQ(255, surface.Pixel(5, 5).R);
  EXPECT_EQ(255, surface.Pixel(5, 5).A);
}

// How many pixels of Rect on Dib pass Test.
int CountPixels(TKelpDib* dib, const RECT& rect, const std::function<bool(const TKelpPixel32&)>& test) {
  GdiFlush();
  int count = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      count += test(dib->Pixels()[y * dib->Width() + x]) ? 1 : 0;
  return count;
}

// Everything once into a picture for a person to look at: build/tests/render-sample.png. Each
// shape is checked where it must show.
TEST(KelpGraphicsExGdipRender, SamplePictureForAPerson) {
  TOwned<TKelpDib> dib(New<TKelpDib>(240, 120));
  TKelpGdiplusRender render;
  render.BeginPaint(dib->DC());
  render.FillRectangle(0, 0, 240, 120, 0xFFFFFFFF);
  render.SetGeometrySmoothing(TKelpRenderSmoothing::HighQuality);
  render.FillRectangleByTexture(RECT{10, 10, 50, 50}, 0xFFCCCCCC, 0xFF888888, 5);
  render.FillRectangleByGradient(RECT{60, 10, 110, 50}, kInkRed, kInkBlue, false);
  render.FillEllipse(120, 10, 160, 50, kInkGreen);
  render.DrawEllipse(120, 10, 160, 50, 0xFF000000, 2, TKelpRenderLineStyle::Dash);
  TOwned<TKelp2DRenderPath> path(render.CreatePath());
  path->AddRoundRect(TKelpRectF{170, 10, 230, 50}, 10, 10);
  render.FillPath(path.get(), 0x800000FF);
  render.DrawPath(path.get(), 0xFF000080, 1.5f, TKelpRenderLineStyle::Solid);
  const POINT star[] = {{30, 60}, {40, 110}, {10, 80}, {50, 80}, {20, 110}};
  // Here too the number after the points is the last index, 4 for five points, and likewise 3 for
  // the wave below.
  render.Polygon(star, 4, 0xFFFFCC00, 0xFF000000, 1, TKelpRenderLineStyle::Solid);
  const POINT wave[] = {{60, 100}, {80, 65}, {100, 100}, {120, 65}};
  render.DrawCurve(0xFF008000, wave, 3, 0.5f, 2);
  TOwned<TFont> font(New<TFont>());
  font->SetHeight(-14);
  render.DrawText(L"Zorb 2D render", RECT{130, 60, 235, 110}, 0xFF202020, font.get(), taCenter, taVerticalCenter,
                  true);
  render.EndPaint();
  // Written after EndPaint, when the drawing is complete, and before the checks, so the picture is
  // there to look at even if one of them fails.
  WriteSamplePicture(dib.get(), L"render-sample.png");

  auto pixel = [&](int x, int y) { return dib->Pixels()[y * dib->Width() + x]; };
  GdiFlush();
  EXPECT_EQ((TKelpPixel32{255, 255, 255, 255}), pixel(2, 2));  // the white ground
  auto grey = [](const TKelpPixel32& p) { return p.R == p.G && p.G == p.B && (p.R == 0xCC || p.R == 0x88); };
  // All 1600 pixels must be one of the two greys, so the smoothing switched on above may not blur
  // the borders between the cells.
  EXPECT_EQ(40 * 40, CountPixels(dib.get(), RECT{10, 10, 50, 50}, grey));  // the texture's two greys
  const TKelpPixel32 gradientLeft = pixel(61, 30), gradientRight = pixel(108, 30);
  EXPECT_GT(gradientLeft.R, gradientLeft.B);
  EXPECT_GT(gradientRight.B, gradientRight.R);
  EXPECT_EQ((TKelpPixel32{0, 255, 0, 255}), pixel(140, 30));  // inside the green ellipse
  // Half-transparent blue over white inside the rounded rectangle.
  EXPECT_EQ(255, pixel(200, 30).B);
  // Blue with alpha 128 over white leaves 255 * (255 - 128) / 255 = 127 of the red, while blue
  // stays 255.
  EXPECT_NEAR(127, pixel(200, 30).R, 2);
  auto yellow = [](const TKelpPixel32& p) { return p.R == 255 && p.G == 0xCC && p.B == 0; };
  // The outline and its smoothed edges take an unknown share of the star, so a lower limit is used
  // and not an exact count.
  EXPECT_GT(CountPixels(dib.get(), RECT{10, 60, 50, 111}, yellow), 100);  // the star
  // Green has to lead the other two channels by more than 40, which accepts smoothed edge pixels
  // of the curve but not white or grey.
  auto darkGreen = [](const TKelpPixel32& p) { return p.G > p.R + 40 && p.G > p.B + 40; };
  EXPECT_GT(CountPixels(dib.get(), RECT{60, 60, 121, 105}, darkGreen), 30);
  auto dark = [](const TKelpPixel32& p) { return p.R < 0x80 && p.G < 0x80 && p.B < 0x80; };
  EXPECT_GT(CountPixels(dib.get(), RECT{130, 60, 235, 110}, dark), 30);  // the text
}

}  // namespace
