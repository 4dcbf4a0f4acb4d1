#pragma once
// Decoded pictures held as GDI+ images, and the image formats that find, load, save and measure
// them.
//
// A format is one descriptor object (TKelpImageFormatPNG::Class() and its kin); where the
// library keeps a "format class" (an image's Format, the repository's entries) it keeps a
// pointer to that descriptor. kpStartGraphicsServices registers PNG, BMP, GIF, JPEG, JPEG2 and
// JPG in that order; kpStopGraphicsServices empties the repository.
//
// Everything but PNG and pictures made in memory is converted to 32-bit premultiplied ARGB when
// it is loaded. Main thread only: GDI+ objects are not shared between threads here.
#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.Common.h"

#include <string>

class TKelpImage;

// The operations of one image format. Descriptors are never made by callers.
class TKelpImageFormat {
public:
  // The name for logs: "TKelpImageFormatPNG".
  virtual const wchar_t* ClassName() const = 0;

  virtual bool IsSupported() const { return true; }
  // Header holds at least GetSignatureSize bytes.
  virtual bool CheckSignature(const uint8_t* header) const = 0;
  virtual int GetSignatureSize() const = 0;
  // Decodes the rest of Stream from its position into Image (TKelpImage::SetImage): with colour
  // management, else as a plain bitmap. EGdipException when GDI+ decodes neither way.
  virtual void Load(TStream* stream, TKelpImage* image) const;
  // Encodes Image at Stream's position with the encoder of GetMimeType: EKelpImageFormatError
  // when there is none, EGdipException when encoding fails.
  virtual void Save(TStream* stream, TKelpImage* image) const;
  virtual int GetClipboardFormat() const { return 0; }  // 0: none
  virtual std::wstring GetDescription() const = 0;
  virtual std::wstring GetExt() const = 0;
  // The picture's size from its header, read at the stream's position (GIF: at offset 6 of the
  // stream) without decoding; False for a damaged or truncated header, after bounded reads within
  // the stream. The position is left where reading stopped.
  virtual bool GetSize(TStream* stream, SIZE& size) const = 0;
  virtual std::wstring GetMimeType() const = 0;

protected:
  TKelpImageFormat() = default;
  virtual ~TKelpImageFormat() = default;
};
using TKelpImageFormatClass = const TKelpImageFormat*;

class TKelpImageFormatPNG : public TKelpImageFormat {
public:
  static TKelpImageFormatClass Class();
  const wchar_t* ClassName() const override { return L"TKelpImageFormatPNG"; }
  bool CheckSignature(const uint8_t* header) const override;  // bytes 1-3 "PNG"
  int GetSignatureSize() const override { return 4; }
  int GetClipboardFormat() const override;  // the registered format "PNG"
  std::wstring GetDescription() const override { return L"PNG Image"; }
  std::wstring GetExt() const override { return L".png"; }
  bool GetSize(TStream* stream, SIZE& size) const override;
  std::wstring GetMimeType() const override { return L"image/png"; }
};

class TKelpImageFormatBMP : public TKelpImageFormat {
public:
  static TKelpImageFormatClass Class();
  const wchar_t* ClassName() const override { return L"TKelpImageFormatBMP"; }
  bool CheckSignature(const uint8_t* header) const override;  // "BM"
  int GetSignatureSize() const override { return 2; }
  int GetClipboardFormat() const override { return CF_BITMAP; }
  std::wstring GetDescription() const override { return L"Bitmap Image"; }
  std::wstring GetExt() const override { return L".bmp"; }
  // False also for a top-down bitmap (negative height).
  bool GetSize(TStream* stream, SIZE& size) const override;
  std::wstring GetMimeType() const override { return L"image/bmp"; }
};

class TKelpImageFormatGIF : public TKelpImageFormat {
public:
  static TKelpImageFormatClass Class();
  const wchar_t* ClassName() const override { return L"TKelpImageFormatGIF"; }
  bool CheckSignature(const uint8_t* header) const override;  // "GIF"
  int GetSignatureSize() const override { return 3; }
  std::wstring GetDescription() const override { return L"GIF Image"; }
  std::wstring GetExt() const override { return L".gif"; }
  bool GetSize(TStream* stream, SIZE& size) const override;
  std::wstring GetMimeType() const override { return L"image/gif"; }
};

// The JPEG formats save with one encoder parameter, the quality Quality.
class TKelpImageFormatJPEG : public TKelpImageFormat {
public:
  static constexpr ULONG Quality = 90;

  static TKelpImageFormatClass Class();
  const wchar_t* ClassName() const override { return L"TKelpImageFormatJPEG"; }
  bool CheckSignature(const uint8_t* header) const override;  // FF D8 FF
  int GetSignatureSize() const override { return 3; }
  void Save(TStream* stream, TKelpImage* image) const override;
  std::wstring GetDescription() const override { return L"JPEG Image"; }
  std::wstring GetExt() const override { return L".jpg"; }
  bool GetSize(TStream* stream, SIZE& size) const override;
  std::wstring GetMimeType() const override { return L"image/jpeg"; }
};

class TKelpImageFormatJPEG2 : public TKelpImageFormatJPEG {
public:
  static TKelpImageFormatClass Class();
  const wchar_t* ClassName() const override { return L"TKelpImageFormatJPEG2"; }
  std::wstring GetExt() const override { return L".jpeg"; }
};

class TKelpImageFormatJPG : public TKelpImageFormatJPEG {
public:
  static TKelpImageFormatClass Class();
  const wchar_t* ClassName() const override { return L"TKelpImageFormatJPG"; }
  std::wstring GetMimeType() const override { return L"image/jpg"; }
};

// The registered formats, in registration order.
class TKelpImageFormatRepository {
public:
  TKelpImageFormatRepository() = delete;

  // Appends Format unless it is not supported.
  static void Register(TKelpImageFormatClass format);
  // The first registered format whose signature fits in Size bytes and accepts Header; null when
  // none does.
  static TKelpImageFormatClass GetFormat(const uint8_t* header, int size);
  // The format of MaxSignatureSize bytes read at the stream's position; null when fewer can be
  // read. The position is put back in every case.
  static TKelpImageFormatClass GetFormat(TStream* stream);
  static int MaxSignatureSize() noexcept;
  // Forgets every format; the graphics stop calls it. Never raises.
  static void Clear() noexcept;
};

// The pixel-offset modes of TKelpImage::PixelOffsetMode.
constexpr uint8_t kpImagePixelOffsetDefault = 0;  // the graphics' own
constexpr uint8_t kpImagePixelOffsetHalf = 1;
constexpr uint8_t kpImagePixelOffsetNone = 2;
constexpr uint8_t kpImagePixelOffsetHighSpeed = 3;

// A decoded picture: one GDI+ image, owned, and, for an image made from pixels, the pixels it
// draws from. Lifecycle: a Create... routine or an empty TKelpImage; every new picture replaces
// (and disposes) the one held before.
class TKelpImage : public TPersistent {
  PLATFORM_CLASS(TKelpImage, TPersistent)
public:
  TKelpImage() = default;
  ~TKelpImage() override;

  // Stream rewound to 0 and loaded (LoadFromStream).
  static TOwned<TKelpImage> CreateFromStream(TStream* stream);
  // A 32-bit bitmap through CreateFromBits of its pixels; any other through GDI+ from its handle.
  static TOwned<TKelpImage> CreateFromBitmap(TBitmap* bitmap, TAlphaFormat alphaFormat);
  // A copy of Width x Height pixels (afIgnored makes every alpha 255) under a GDI+ bitmap of
  // 32-bit ARGB, or premultiplied ARGB for afPremultiplied. A side of 0 or less gives an empty
  // image; a picture whose bytes do not fit 31 bits raises EOutOfMemory before anything is
  // copied; EGdipException when GDI+ refuses the bitmap.
  static TOwned<TKelpImage> CreateFromBits(const TKelpPixel32* pixels, int width, int height, TAlphaFormat alphaFormat);
  static TOwned<TKelpImage> CreateFromDib(TKelpBaseDib* dib, TAlphaFormat alphaFormat);
  // The graphic put into a DIB (TKelpDib::Assign) and taken premultiplied.
  static TOwned<TKelpImage> CreateFromGraphic(TGraphic* graphic);
  // GDI+'s bitmap of the handle; an empty image when GDI+ refuses it.
  static TOwned<TKelpImage> CreateFromHBitmap(HBITMAP bitmap, HPALETTE palette);

  Gdiplus::GpImage* Handle() const noexcept { return FHandle; }
  // The format used for saving; BMP when no other was found.
  TKelpImageFormatClass Format() const noexcept { return FFormat; }
  // One of the kpImagePixelOffset values; used by Draw.
  uint8_t PixelOffsetMode() const noexcept { return FPixelOffsetMode; }
  void SetPixelOffsetMode(uint8_t value) noexcept { FPixelOffsetMode = value; }
  // Default: the graphics' own; False: nearest neighbour; True: high quality. Used by Draw.
  TKelpBoolean Interpolation() const noexcept { return FInterpolation; }
  void SetInterpolation(TKelpBoolean value) noexcept { FInterpolation = value; }

  // The format found by the repository (BMP when none) loads the stream. Raises what it raises.
  void LoadFromStream(TStream* stream);
  // EInvalidOperation "Image is empty" for an empty image; otherwise Format saves it.
  virtual void SaveToStream(TStream* stream);
  // Takes Handle (disposing the old one) with Format (BMP for null), corrected by the raw format
  // GDI+ reports (GIF, JPEG as JPG, PNG); a picture made in memory stays as it is, every other
  // that is not PNG becomes 32-bit premultiplied ARGB: Exception "Internal Error" when that
  // bitmap cannot be made, EGdipException when drawing into it fails.
  void SetImage(Gdiplus::GpImage* handle, TKelpImageFormatClass format);
  void Clear();

  bool IsEmpty() const noexcept { return FHandle == nullptr; }
  // From GDI+; 0, or the empty rectangle, when it cannot say.
  int GetWidth() const;
  int GetHeight() const;
  RECT GetBounds() const;
  // Locks the pixels in PixelFormat (0: the image's own) for Mode (ImageLockModeRead and kin);
  // False when GDI+ refuses. UnlockBits gives them back.
  bool LockBits(Gdiplus::BitmapData& data, Gdiplus::PixelFormat pixelFormat, UINT mode) const;
  bool UnlockBits(Gdiplus::BitmapData& data) const;
  Gdiplus::PixelFormat GetPixelFormat() const;  // 0 when unknown
  // A 32-bit TKelpBitmap of the picture with AlphaFormat where the pixels are 32-bit, else the
  // bitmap GDI+ makes of it. The caller owns it. EGdipException when GDI+ makes none.
  TOwned<TKelpBitmap> ToBitmap(TAlphaFormat alphaFormat) const;
  // The whole picture into Rect of the canvas with Alpha, tiled or stretched; the graphics'
  // pixel offset and interpolation are set from this image's settings for the draw and put back
  // also when drawing raises. EGdipException when GDI+ fails.
  void Draw(TCanvas* canvas, const RECT& rect, uint8_t alpha, bool tile) const;

  // Null clears; a bitmap is taken as CreateFromBitmap (premultiplied), another graphic as
  // CreateFromGraphic, another image copied (not its Format); anything else raises the
  // inherited conversion error.
  void Assign(TPersistent* source) override;
  // The same object, or an image of the same size whose pixels, locked in their own formats,
  // have equal sizes, strides and bytes. Two empty images are equal.
  bool Equals(const TKelpImage* other) const;
  TOwned<TKelpImage> Clone() const;

protected:
  // Called after every change of the picture; the base does nothing.
  virtual void Changed() {}

private:
  Gdiplus::GpImage* FHandle = nullptr;
  TKelpPixel32DynArray FBits;
  TKelpImageFormatClass FFormat = TKelpImageFormatBMP::Class();
  uint8_t FPixelOffsetMode = kpImagePixelOffsetDefault;
  TKelpBoolean FInterpolation = TKelpBoolean::Default;

  void ReplaceHandle(Gdiplus::GpImage* handle, TKelpPixel32DynArray bits);
  void SetBits(TKelpPixel32DynArray bits, int width, int height, Gdiplus::PixelFormat pixelFormat);
  void AssignImage(const TKelpImage* source);
};
