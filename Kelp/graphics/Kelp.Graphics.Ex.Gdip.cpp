#include "Kelp.Graphics.Ex.Gdip.h"

#include "Kelp.Geometry.h"
#include "Kelp.Utils.Common.h"
#include "Platform.Format.h"

#include <algorithm>
#include <cstring>
#include <memory>

using Gdiplus::GpBitmap;
using Gdiplus::GpGraphics;
using Gdiplus::GpImage;
using Gdiplus::GpImageAttributes;
using Gdiplus::GpStatus;
using Gdiplus::GpTexture;

namespace {

using TGdipTexture = TKelpGdipObject<GpTexture, &TGdiplusFunctions::GdipDeleteBrush>;

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

void DrawStretched(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, int x, int y, int width,
                   int height, const RECT& source, int sourceWidth, int sourceHeight) {
  TGdiplusFunctions& gdip = kpGdiplus();
  BOOL visible = FALSE;
  if (gdip.GdipIsVisibleRectI(graphics, x, y, width, height, &visible) != Gdiplus::Ok || !visible)
    return;
  Gdiplus::PixelOffsetMode offsetMode;
  kpGdipCheck(gdip.GdipGetPixelOffsetMode(graphics, &offsetMode));
  // Without the half-pixel offset an enlarging filter samples half a pixel beyond the part's
  // last row and column; one pixel less keeps it inside.
  if (offsetMode != Gdiplus::PixelOffsetModeHalf) {
    if (width > sourceWidth && sourceWidth > 1)
      --sourceWidth;
    if (height > sourceHeight && sourceHeight > 1)
      --sourceHeight;
  }
  kpGdipCheck(gdip.GdipDrawImageRectRectI(graphics, image, x, y, width, height, source.left, source.top, sourceWidth,
                                          sourceHeight, Gdiplus::UnitPixel, attributes, nullptr, nullptr));
}

void DrawStretched(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, const RECT& dest,
                   const RECT& source) {
  DrawStretched(graphics, image, attributes, dest.left, dest.top, Width(dest), Height(dest), source, Width(source),
                Height(source));
}

// One fill of a destination-sized bitmap by a texture brush; false when no brush can be made.
// The bitmap anchors the pattern at the destination's top left, which a fill of the graphics
// itself would anchor at the graphics' origin.
bool TryDrawTiledByTexture(GpGraphics* graphics, GpImage* image, const RECT& dest, const RECT& source) {
  TGdiplusFunctions& gdip = kpGdiplus();
  TGdipTexture texture;
  if (gdip.GdipCreateTexture2I(image, Gdiplus::WrapModeTile, source.left, source.top, Width(source), Height(source),
                               texture.Receive()) != Gdiplus::Ok)
    return false;
  TKelpGdipBitmap bitmap;
  kpGdipCheck(gdip.GdipCreateBitmapFromScan0(Width(dest), Height(dest), 0, PixelFormat32bppPARGB, nullptr,
                                             bitmap.Receive()));
  {
    TKelpGdipGraphics canvas;
    kpGdipCheck(gdip.GdipGetImageGraphicsContext(bitmap.Get(), canvas.Receive()));
    kpGdipCheck(gdip.GdipFillRectangleI(canvas.Get(), texture.Get(), 0, 0, Width(dest), Height(dest)));
  }
  kpGdipCheck(gdip.GdipDrawImageRectI(graphics, bitmap.Get(), dest.left, dest.top, Width(dest), Height(dest)));
  return true;
}

void DrawTiledByGrid(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, const RECT& dest,
                     const RECT& source) {
  const int tileWidth = Width(source);
  const int tileHeight = Height(source);
  const int columns = kpDivCeil(Width(dest), tileWidth);
  const int rows = kpDivCeil(Height(dest), tileHeight);
  for (int row = 0; row < rows; ++row) {
    const int y = dest.top + row * tileHeight;
    const int height = std::min(tileHeight, int(dest.bottom - y));
    for (int column = 0; column < columns; ++column) {
      const int x = dest.left + column * tileWidth;
      const int width = std::min(tileWidth, int(dest.right - x));
      DrawStretched(graphics, image, attributes, x, y, width, height, source, width, height);
    }
  }
}

struct TAlphaBlendAttributes {
  GpImageAttributes* Handle = nullptr;
  uint8_t Alpha = 255;
  Gdiplus::ColorMatrix Matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};
};
TAlphaBlendAttributes GAlphaBlend;

bool TryFindEncoder(std::wstring_view mimeType, CLSID& clsid) {
  TGdiplusFunctions& gdip = kpGdiplus();
  UINT count = 0;
  UINT size = 0;
  kpGdipCheck(gdip.GdipGetImageEncodersSize(&count, &size));
  if (count == 0 || size < count * sizeof(Gdiplus::ImageCodecInfo))
    return false;
  // The records come first, the strings they point at follow in the same block.
  std::unique_ptr<Gdiplus::ImageCodecInfo[]> codecs(
      new Gdiplus::ImageCodecInfo[(size + sizeof(Gdiplus::ImageCodecInfo) - 1) / sizeof(Gdiplus::ImageCodecInfo)]);
  kpGdipCheck(gdip.GdipGetImageEncoders(count, size, codecs.get()));
  for (UINT i = 0; i < count; ++i) {
    const wchar_t* type = codecs[i].MimeType;
    if (type != nullptr && kpSameTextASCII(type, mimeType.data(), std::wcslen(type), mimeType.size())) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------------

EGdipException::EGdipException(GpStatus status)
    : Exception(Format(L"Invalid operation in GDI+ (Code: %d)", int(status))), FStatus(status) {}

void kpGdipCheck(GpStatus status) {
  if (status != Gdiplus::Ok)
    throw EGdipException(status);
}

// ---- Stream adapter ----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpGdiplusStream::Stat(STATSTG* stat, DWORD flags) {
  if (stat != nullptr)
    std::memset(stat, 0, sizeof(*stat));
  return inherited::Stat(stat, flags);
}

// ---- Bitmaps and drawing -----------------------------------------------------------------------

GpBitmap* kpGdipCreateBitmap(int width, int height, void* bits, Gdiplus::PixelFormat pixelFormat) {
  GpBitmap* bitmap = nullptr;
  try {
    if (kpGdiplus().GdipCreateBitmapFromScan0(width, height, 4 * width, pixelFormat, static_cast<BYTE*>(bits),
                                              &bitmap) != Gdiplus::Ok)
      return nullptr;
  } catch (const Exception&) {
    return nullptr;  // GDI+ itself could not start
  }
  return bitmap;
}

void kpGdipDrawImage(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, const RECT& destRect,
                     const RECT& sourceRect, bool tile) {
  if (Width(sourceRect) == 0 || Height(sourceRect) == 0 || Width(destRect) == 0 || Height(destRect) == 0)
    return;
  if (!tile || (Width(destRect) == Width(sourceRect) && Height(destRect) == Height(sourceRect))) {
    DrawStretched(graphics, image, attributes, destRect, sourceRect);
    return;
  }
  if (attributes == nullptr && TryDrawTiledByTexture(graphics, image, destRect, sourceRect))
    return;
  DrawTiledByGrid(graphics, image, attributes, destRect, sourceRect);
}

void kpGdipDrawImageAlpha(GpGraphics* graphics, GpImage* image, const RECT& destRect, const RECT& sourceRect,
                          bool tile, uint8_t alpha) {
  kpGdipDrawImage(graphics, image, TKelpGdiplusAlphaBlendAttributes::Get(alpha), destRect, sourceRect, tile);
}

// ---- Constant-alpha attributes -----------------------------------------------------------------

GpImageAttributes* TKelpGdiplusAlphaBlendAttributes::Get(uint8_t alpha) {
  if (alpha == 255)
    return nullptr;
  if (alpha == GAlphaBlend.Alpha && GAlphaBlend.Handle != nullptr)
    return GAlphaBlend.Handle;
  TGdiplusFunctions& gdip = kpGdiplus();
  GAlphaBlend.Matrix.m[3][3] = alpha / 255.0f;
  if (GAlphaBlend.Handle == nullptr)
    kpGdipCheck(gdip.GdipCreateImageAttributes(&GAlphaBlend.Handle));
  kpGdipCheck(gdip.GdipSetImageAttributesColorMatrix(GAlphaBlend.Handle, Gdiplus::ColorAdjustTypeBitmap, TRUE,
                                                     &GAlphaBlend.Matrix, nullptr, Gdiplus::ColorMatrixFlagsDefault));
  GAlphaBlend.Alpha = alpha;
  return GAlphaBlend.Handle;
}

void TKelpGdiplusAlphaBlendAttributes::Release() noexcept {
  if (GAlphaBlend.Handle != nullptr && kpGdiplusStarted())
    kpGdiplus().GdipDisposeImageAttributes(GAlphaBlend.Handle);
  GAlphaBlend = TAlphaBlendAttributes();
}

// ---- Encoders ----------------------------------------------------------------------------------

bool kpGdipGetEncoderClsid(std::wstring_view mimeType, CLSID& clsid) {
  if (TryFindEncoder(mimeType, clsid))
    return true;
  constexpr std::wstring_view jpg = L"image/jpg";
  return kpSameTextASCII(mimeType.data(), jpg.data(), mimeType.size(), jpg.size()) &&
         TryFindEncoder(L"image/jpeg", clsid);
}

void kpGdipSaveImageToStream(GpImage* image, TStream* stream, std::wstring_view mimeType,
                             const Gdiplus::EncoderParameters* encoderParameters) {
  CLSID clsid;
  if (!kpGdipGetEncoderClsid(mimeType, clsid))
    RaiseFmt<EKelpImageFormatError>(L"GDI+ has no codec for the \"%s\" mime-type", mimeType);
  TInterfacePtr<IStream> adapter(New<TStreamAdapter>(stream, soReference));
  kpGdipCheck(kpGdiplus().GdipSaveImageToStream(image, adapter.Get(), &clsid, encoderParameters));
}
