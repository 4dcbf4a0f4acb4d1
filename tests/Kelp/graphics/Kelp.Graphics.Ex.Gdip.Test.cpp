#include "Kelp.Graphics.Ex.Gdip.h"

#include "Kelp.Graphics.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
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
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    FBitmap = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    FPixels = static_cast<TKelpPixel32*>(bits);
    FOldBitmap = SelectObject(FDC, FBitmap);
    kpGdipCheck(kpGdiplus().GdipCreateFromHDC(FDC, &FGraphics));
  }
  ~TTestSurface() {
    EndDrawing();
    SelectObject(FDC, FOldBitmap);
    DeleteObject(FBitmap);
    DeleteDC(FDC);
  }

  GpGraphics* Graphics() const { return FGraphics; }
  // Ends drawing (GDI+ has written everything) and gives the pixel at (X, Y).
  TKelpPixel32 Pixel(int x, int y) {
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
  ~TTestImage() {
    if (FBitmap != nullptr)
      kpGdiplus().GdipDisposeImage(FBitmap);
  }
  void Set(int x, int y, TKelpPixel32 pixel) { FPixels[size_t(y) * FWidth + x] = pixel; }
  GpImage* Image() {
    if (FBitmap == nullptr)
      FBitmap = kpGdipCreateBitmap(FWidth, int(FPixels.size()) / FWidth, FPixels.data(), PixelFormat32bppPARGB);
    return FBitmap;
  }

private:
  std::vector<TKelpPixel32> FPixels;
  int FWidth;
  GpBitmap* FBitmap = nullptr;
};

struct TDrawCall {
  int DestWidth, DestHeight, SourceWidth, SourceHeight;
  bool operator==(const TDrawCall&) const = default;
};
std::vector<TDrawCall> GDrawCalls;

GpStatus WINGDIPAPI RecordDraw(GpGraphics*, GpImage*, INT, INT, INT destWidth, INT destHeight, INT, INT,
                               INT sourceWidth, INT sourceHeight, Gdiplus::GpUnit,
                               const Gdiplus::GpImageAttributes*, Gdiplus::DrawImageAbort, VOID*) {
  GDrawCalls.push_back({destWidth, destHeight, sourceWidth, sourceHeight});
  return Gdiplus::Ok;
}

// Records the stretched draws instead of drawing, for the scope.
class TDrawRecorder {
public:
  TDrawRecorder() : FOriginal(kpGdiplus().GdipDrawImageRectRectI) {
    GDrawCalls.clear();
    kpGdiplus().GdipDrawImageRectRectI = &RecordDraw;
  }
  ~TDrawRecorder() { kpGdiplus().GdipDrawImageRectRectI = FOriginal; }

private:
  decltype(TGdiplusFunctions::GdipDrawImageRectRectI) FOriginal;
};

std::string PixelText(const TKelpPixel32& p) {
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
  void TearDown() override {
    TKelpGdiplusAlphaBlendAttributes::Release();
    EXPECT_EQ(FLiveObjects, kpGdiplusLiveObjects());
  }

private:
  int FLiveObjects = 0;
};

constexpr TKelpPixel32 kRed{0, 0, 255, 255};
constexpr TKelpPixel32 kBlue{255, 0, 0, 255};

TEST_F(KelpGraphicsExGdip, Errors) {
  EXPECT_THROW_MSG(kpGdipCheck(Gdiplus::InvalidParameter), EGdipException, L"Invalid operation in GDI+ (Code: 2)");
  try {
    kpGdipCheck(Gdiplus::OutOfMemory);
    FAIL();
  } catch (const EGdipException& e) {
    EXPECT_EQ(Gdiplus::OutOfMemory, e.Status());
  }
  kpGdipCheck(Gdiplus::Ok);

  TTestImage image(2, 2, kRed);
  TOwned<TMemoryStream> stream = StreamOf("");
  EXPECT_THROW_MSG(kpGdipSaveImageToStream(image.Image(), stream.get(), L"image/x-none", nullptr), EKelpImageFormatError,
                   L"GDI+ has no codec for the \"image/x-none\" mime-type");
  EXPECT_EQ(0, stream->Size());
}

TEST_F(KelpGraphicsExGdip, EncoderLookup) {
  CLSID jpeg, jpg, png, upper;
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"image/jpeg", jpeg));
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"image/jpg", jpg));  // no encoder has this type: the JPEG one serves
  EXPECT_TRUE(IsEqualCLSID(jpeg, jpg));
  ASSERT_TRUE(kpGdipGetEncoderClsid(L"image/png", png));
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
  kpGdiplus().GdipDisposeImage(bitmap);
  EXPECT_EQ(nullptr, kpGdipCreateBitmap(0, 2, pixels.data(), PixelFormat32bppPARGB));
}

TEST_F(KelpGraphicsExGdip, AlphaBlendAttributes) {
  EXPECT_EQ(nullptr, TKelpGdiplusAlphaBlendAttributes::Get(255));
  Gdiplus::GpImageAttributes* half = TKelpGdiplusAlphaBlendAttributes::Get(128);
  ASSERT_NE(nullptr, half);
  const int live = kpGdiplusLiveObjects();
  EXPECT_EQ(half, TKelpGdiplusAlphaBlendAttributes::Get(128));
  EXPECT_EQ(half, TKelpGdiplusAlphaBlendAttributes::Get(64));  // one object, its matrix changed
  EXPECT_EQ(live, kpGdiplusLiveObjects());

  TTestImage image(4, 4, {255, 255, 255, 255});
  TTestSurface surface(4, 4);
  kpGdipDrawImageAlpha(surface.Graphics(), image.Image(), {0, 0, 4, 4}, {0, 0, 4, 4}, false, 64);
  const TKelpPixel32 pixel = surface.Pixel(1, 1);
  // Wine's colour matrix rounds alpha down, so allow one.
  EXPECT_NEAR(64, pixel.A, 1) << PixelText(pixel);
  EXPECT_NEAR(64, pixel.R, 1) << PixelText(pixel);
}

// A 10 x 10 source whose pixel (0, 0) is marked, tiled into a 25 x 15 destination at (5, 5).
void ExpectTiledMarks(uint8_t alpha) {
  TTestImage image(10, 10, kBlue);
  image.Set(0, 0, kRed);
  TTestSurface surface(40, 30);
  kpGdipDrawImageAlpha(surface.Graphics(), image.Image(), {5, 5, 30, 20}, {0, 0, 10, 10}, true, alpha);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const TKelpPixel32 pixel = surface.Pixel(x, y);
      const bool inside = x >= 5 && x < 30 && y >= 5 && y < 20;
      const bool mark = inside && (x - 5) % 10 == 0 && (y - 5) % 10 == 0;
      const std::string where = std::to_string(x) + "," + std::to_string(y) + ": " + PixelText(pixel);
      if (!inside) {
        ASSERT_EQ(0u, pixel.Rgb() | pixel.A) << where;
        continue;
      }
      ASSERT_NEAR(alpha, pixel.A, 1) << where;
      ASSERT_NEAR(mark ? alpha : 0, pixel.R, 1) << where;
      ASSERT_NEAR(mark ? 0 : alpha, pixel.B, 1) << where;
    }
}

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
  const TRow rows[] = {
      {"default offset", Gdiplus::PixelOffsetModeDefault, {0, 0, 32, 32}, {32, 32, 15, 15}},
      {"half offset", Gdiplus::PixelOffsetModeHalf, {0, 0, 32, 32}, {32, 32, 16, 16}},
      {"not larger", Gdiplus::PixelOffsetModeDefault, {0, 0, 16, 8}, {16, 8, 16, 16}},
      {"wider only", Gdiplus::PixelOffsetModeNone, {0, 0, 20, 16}, {20, 16, 15, 16}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    kpGdipCheck(kpGdiplus().GdipSetPixelOffsetMode(surface.Graphics(), row.Mode));
    TDrawRecorder recorder;
    kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, row.Dest, {0, 0, 16, 16}, false);
    ASSERT_EQ(1u, GDrawCalls.size());
    EXPECT_EQ(row.Expected, GDrawCalls[0]);
  }
  TDrawRecorder recorder;
  kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {50, 50, 60, 60}, {0, 0, 16, 16}, false);
  kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {0, 0, 0, 10}, {0, 0, 16, 16}, true);
  kpGdipDrawImage(surface.Graphics(), image.Image(), nullptr, {0, 0, 10, 10}, {3, 3, 3, 9}, true);
  EXPECT_TRUE(GDrawCalls.empty());  // invisible destination, empty destination, empty source
}

TEST_F(KelpGraphicsExGdip, GdiplusStreamClearsTheWholeStatRecord) {
  TOwned<TMemoryStream> stream = StreamOf("12345");
  TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(stream.get(), soReference));
  STATSTG stat;
  std::memset(&stat, 0xCD, sizeof(stat));
  ASSERT_EQ(S_OK, adapter->Stat(&stat, STATFLAG_NONAME));
  EXPECT_EQ(5u, stat.cbSize.QuadPart);
  EXPECT_EQ(DWORD(STGTY_STREAM), stat.type);
  STATSTG expected = {};
  expected.type = STGTY_STREAM;
  expected.cbSize.QuadPart = 5;
  EXPECT_EQ(0, std::memcmp(&expected, &stat, sizeof(stat)));
}

TEST_F(KelpGraphicsExGdip, AnImageLoadedThroughAnOwningAdapterFreesItWithTheImage) {
  int destroyed = 0;
  auto* saved = New<TCountedStream>(destroyed);
  {
    TTestImage image(3, 2, kRed);
    kpGdipSaveImageToStream(image.Image(), saved, L"image/png", nullptr);
  }
  ASSERT_GT(saved->Size(), 8);
  EXPECT_EQ(0, std::memcmp("\x89PNG", saved->Memory(), 4));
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
  kpGdipCheck(kpGdiplus().GdipDisposeImage(loaded));
  EXPECT_EQ(1, destroyed);
}

// Holds a valid PNG signature and raises on every read after it.
class TFailingReadStream : public TMemoryStream {
  PLATFORM_CLASS(TFailingReadStream, TMemoryStream)
public:
  TFailingReadStream() {
    SetSize(4096);
    std::memcpy(Memory(), "\x89PNG\r\n\x1A\n", 8);
  }
  int32_t Read(void*, int32_t) override { throw EReadError(L"Stream read error"); }
};

TEST_F(KelpGraphicsExGdip, AStreamThatFailsInsideGdiplusFailsTheCall) {
  TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(New<TFailingReadStream>(), soOwned));
  GpImage* loaded = nullptr;
  EXPECT_THROW(kpGdipCheck(kpGdiplus().GdipLoadImageFromStreamICM(adapter.Get(), &loaded)), EGdipException);
  EXPECT_EQ(nullptr, loaded);

  TTestImage image(2, 2, kRed);
  TRefusingStream refusing;
  EXPECT_THROW(kpGdipSaveImageToStream(image.Image(), &refusing, L"image/bmp", nullptr), EGdipException);
}

}  // namespace
