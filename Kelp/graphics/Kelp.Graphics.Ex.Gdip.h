#pragma once
// GDI+ helpers shared by the DIBs, the image classes and the GDI+ render: the status check and
// its exception, the stream adapter GDI+ reads images from, bitmaps over pixel memory, drawing
// an image part stretched or tiled, cached constant-alpha image attributes, and saving through
// an encoder chosen by MIME type. Every GDI+ call goes through the table of Platform.Gdiplus,
// so the first one loads GDI+. Main thread only, like all painting.
#include "Platform.Gdiplus.h"
#include "Platform.StreamAdapter.h"

#include <string_view>
#include <utility>

// A GDI+ call that did not answer Ok: "Invalid operation in GDI+ (Code: %d)".
class EGdipException : public Exception {
public:
  explicit EGdipException(Gdiplus::GpStatus status);
  Gdiplus::GpStatus Status() const noexcept { return FStatus; }
  const wchar_t* ClassName() const noexcept override { return L"EGdipException"; }

private:
  Gdiplus::GpStatus FStatus;
};

// Saving in a MIME type that no GDI+ encoder takes: "GDI+ has no codec for the \"%s\" mime-type".
PLATFORM_DECLARE_EXCEPTION(EKelpImageFormatError, Exception)

// Raises EGdipException for any status but Ok.
void kpGdipCheck(Gdiplus::GpStatus status);

// Owner of one GDI+ object for a scope; Dispose names its entry of the GDI+ table.
template <class T, auto Dispose>
class TKelpGdipObject {
public:
  TKelpGdipObject() = default;
  explicit TKelpGdipObject(T* handle) noexcept : FHandle(handle) {}
  ~TKelpGdipObject() {
    if (FHandle != nullptr)
      (kpGdiplus().*Dispose)(FHandle);
  }
  TKelpGdipObject(const TKelpGdipObject&) = delete;
  TKelpGdipObject& operator=(const TKelpGdipObject&) = delete;

  T* Get() const noexcept { return FHandle; }
  explicit operator bool() const noexcept { return FHandle != nullptr; }
  T** Receive() noexcept { return &FHandle; }  // for the creating call; the owner is empty
  // Hands the object to the caller, who disposes it from now on.
  [[nodiscard]] T* Release() noexcept { return std::exchange(FHandle, nullptr); }

private:
  T* FHandle = nullptr;
};

using TKelpGdipBitmap = TKelpGdipObject<Gdiplus::GpBitmap, &TGdiplusFunctions::GdipDisposeImage>;
using TKelpGdipGraphics = TKelpGdipObject<Gdiplus::GpGraphics, &TGdiplusFunctions::GdipDeleteGraphics>;

// The stream adapter for GDI+: Stat clears the whole record before filling it, so no field
// GDI+ reads is left undefined.
class TKelpGdiplusStream : public TStreamAdapter {
  PLATFORM_CLASS(TKelpGdiplusStream, TStreamAdapter)
public:
  using TStreamAdapter::TStreamAdapter;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
};

// A GDI+ bitmap over Bits (stride 4 * Width); the caller keeps Bits alive as long as the bitmap
// and disposes the bitmap. Null when GDI+ refuses; never raises.
Gdiplus::GpBitmap* kpGdipCreateBitmap(int width, int height, void* bits, Gdiplus::PixelFormat pixelFormat);

// Draws SourceRect of Image into DestRect in pixel units with Attributes (may be null).
// Nothing when either rectangle is 0 wide or high. Without Tile, or when the sizes are equal,
// one stretched draw; with Tile the source part is repeated from the destination's top left and
// cut at its right and bottom. A stretched draw that enlarges uses one source pixel less in that
// direction unless the pixel offset mode is half, so interpolation pulls in nothing from beyond
// the part. Failing GDI+ calls raise EGdipException; a destination that is not visible draws
// nothing.
void kpGdipDrawImage(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, Gdiplus::GpImageAttributes* attributes,
                     const RECT& destRect, const RECT& sourceRect, bool tile);
// The same with the constant-alpha attributes of TKelpGdiplusAlphaBlendAttributes::Get(Alpha).
void kpGdipDrawImageAlpha(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, const RECT& destRect,
                          const RECT& sourceRect, bool tile, uint8_t alpha);

// One image-attributes object for a constant alpha, reused while the alpha stays the same.
class TKelpGdiplusAlphaBlendAttributes {
public:
  TKelpGdiplusAlphaBlendAttributes() = delete;

  // Null for 255 (draw without attributes); otherwise attributes whose colour matrix scales
  // alpha by Alpha / 255, made on first need. Raises EGdipException when GDI+ refuses.
  static Gdiplus::GpImageAttributes* Get(uint8_t alpha);
  // Disposes the attributes; the graphics services' stop calls it. Never raises.
  static void Release() noexcept;
};

// The CLSID of the encoder whose MIME type equals MimeType ignoring case; "image/jpg" also finds
// the "image/jpeg" encoder. False when there is none; a failing GDI+ query raises EGdipException.
bool kpGdipGetEncoderClsid(std::wstring_view mimeType, CLSID& clsid);
// Saves Image into Stream at its position with the encoder of MimeType and the parameters (may
// be null). Raises EKelpImageFormatError when no encoder takes the type, EGdipException when
// saving fails (a stream that fails inside GDI+ included).
void kpGdipSaveImageToStream(Gdiplus::GpImage* image, TStream* stream, std::wstring_view mimeType,
                             const Gdiplus::EncoderParameters* encoderParameters);
