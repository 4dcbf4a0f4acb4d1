/*
 * Exercises TKelpImage and its format classes against GDI+: finding a format by its first bytes,
 * loading, saving, reading sizes from headers, converting pixels, copying and drawing. Hand-made
 * pixel vectors become file bytes in Encoded, Load turns bytes into an image, and ImagePixelsOf
 * reads the pixels back for comparison. Drawing tests render into a DIB and look at its memory.
 * Two tests replace entries of the shared GDI+ function table; they put the real functions back
 * before an assertion can leave the test early, because the table outlives them.
 */
#include "Kelp.Graphics.Images.h"

#include "TestStreams.h"
#include "TestSupport.h"

#include <cstdlib>
#include <vector>

namespace {

using TPixels = std::vector<TKelpPixel32>;

// Width x Height pixels encoded by GDI+ in MimeType, from a premultiplied bitmap over Pixels.
std::string Encoded(TPixels pixels, int width, int height, const wchar_t* mimeType) {
  // The vector is a by-value parameter, so the buffer handed over here stays alive until the
  // encoding below is done.
  TKelpGdipBitmap bitmap(kpGdipCreateBitmap(width, height, pixels.data(), PixelFormat32bppPARGB));
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  kpGdipSaveImageToStream(bitmap.Get(), stream.get(), mimeType, nullptr);
  return BytesOf(*stream);
}

// Opaque pixels of a few colours, each row its own.
TPixels OpaquePixels(int width, int height) {
  // Row by row, so pixel (x, y) is at y * width + x; (1, 2) becomes {40, 120, 170, 255}. Alpha 255
  // makes straight and premultiplied values the same, which lets tests compare without rounding.
  // The widest picture asked for is 7, where x * 40 reaches 240 and 200 - x * 30 drops to 20; y *
  // 60 wraps from y = 5, 300 becoming 44.
  TPixels pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back({uint8_t(x * 40), uint8_t(y * 60), uint8_t(200 - x * 30), 255});
  return pixels;
}

// A GIF of two pixels, red and blue: the header, a logical screen with a two-colour table, one
// image of 2 x 1 and its LZW codes (clear, 0, 1, end: 0x44 0x0A at 3 bits each).
const std::string kTwoPixelGif("GIF89a\x02\x00\x01\x00\x80\x00\x00"
                               "\xFF\x00\x00\x00\x00\xFF"
                               "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"
                               "\x02\x02\x44\x0A\x00\x3B",
                               35);

// The image's pixels as premultiplied ARGB, read through GDI+.
TPixels ImagePixelsOf(const TKelpImage& image) {
  // Zeroed first, so that the loop copies nothing if a failed lock leaves it untouched. The check
  // below is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  Gdiplus::BitmapData data{};
  EXPECT_TRUE(image.LockBits(data, PixelFormat32bppPARGB, Gdiplus::ImageLockModeRead));
  TPixels pixels;
  for (UINT y = 0; y < data.Height; ++y) {
    // Rows are stepped by the stride in bytes, since a locked row can be longer than its pixels.
    const auto* row = reinterpret_cast<const TKelpPixel32*>(static_cast<const uint8_t*>(data.Scan0) + y * data.Stride);
    // Takes Width pixels and leaves out any padding, so the result has the same row-major order as
    // OpaquePixels.
    pixels.insert(pixels.end(), row, row + data.Width);
  }
  // The locked memory may not be read after this, which is why the pixels were copied out first.
  image.UnlockBits(data);
  return pixels;
}

// The temporary stream is destroyed at the end of this statement, so the caller uses the image
// when its stream is already gone.
TOwned<TKelpImage> Load(const std::string& bytes) { return TKelpImage::CreateFromStream(StreamOf(bytes).get()); }

// The channels are promoted to int before subtracting, so 3 - 5 is -2 and not a wrapped byte. The
// tolerance holds for each channel separately, not for their sum.
bool NearPixel(const TKelpPixel32& a, const TKelpPixel32& b, int tolerance) {
  return std::abs(a.B - b.B) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.R - b.R) <= tolerance &&
         std::abs(a.A - b.A) <= tolerance;
}

// ---- Formats --------------------------------------------------------------------------------------

TEST(KelpGraphicsImages, FormatsAreFoundByTheirFirstBytes) {
  EXPECT_EQ(4, TKelpImageFormatRepository::MaxSignatureSize());
  struct TCase {
    const char* Name;
    std::string Bytes;
    TKelpImageFormatClass Format;
  };
  // The stream form needs as many bytes as the longest signature, four: "BM\x10" starts like a
  // bitmap but has three bytes and gives no format, while "BM\x10\x20" is found.
  const TCase cases[] = {
      {"bitmap", "BM\x10\x20", TKelpImageFormatBMP::Class()},
      {"PNG", "\x89PNG\r\n", TKelpImageFormatPNG::Class()},
      {"JPEG: the first of three", "\xFF\xD8\xFF\xE0", TKelpImageFormatJPEG::Class()},
      {"GIF", "GIF89a", TKelpImageFormatGIF::Class()},
      {"shorter than the longest signature", "BM\x10", nullptr},
      {"unknown", "abcdef", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The two leading bytes and the position behind them show that detection starts where the
    // stream stands, not at its beginning. The position must be 2 again afterwards, because a
    // loader still has to read the same bytes.
    TOwned<TMemoryStream> stream = StreamOf("xy" + c.Bytes);
    stream->SetPosition(2);
    EXPECT_EQ(c.Format, TKelpImageFormatRepository::GetFormat(stream.get()));
    EXPECT_EQ(2, stream->Position());
  }
  // The header form takes the first format whose signature fits.
  const auto* bm = reinterpret_cast<const uint8_t*>("BM");
  const auto* gi = reinterpret_cast<const uint8_t*>("GI");
  // Given a pointer and a length, two bytes are enough for the bitmap signature, unlike the stream
  // form above. "GI" is only a part of the GIF signature and therefore matches nothing.
  EXPECT_EQ(TKelpImageFormatBMP::Class(), TKelpImageFormatRepository::GetFormat(bm, 2));
  EXPECT_EQ(nullptr, TKelpImageFormatRepository::GetFormat(gi, 2));

  // Whatever matches nothing is handed to the bitmap format, and GDI+ refuses it.
  EXPECT_THROW(Load("BM\x10"), EGdipException);
  EXPECT_THROW(Load("abcdefgh"), EGdipException);
}

TEST(KelpGraphicsImages, FormatDescriptors) {
  struct TCase {
    TKelpImageFormatClass Format;
    const wchar_t* Name;
    const wchar_t* Ext;
    const wchar_t* Mime;
  };
  // The three JPEG classes must stay distinguishable: one of them has the extension .jpeg, and
  // another the mime type image/jpg.
  const TCase cases[] = {{TKelpImageFormatPNG::Class(), L"TKelpImageFormatPNG", L".png", L"image/png"},
                         {TKelpImageFormatBMP::Class(), L"TKelpImageFormatBMP", L".bmp", L"image/bmp"},
                         {TKelpImageFormatGIF::Class(), L"TKelpImageFormatGIF", L".gif", L"image/gif"},
                         {TKelpImageFormatJPEG::Class(), L"TKelpImageFormatJPEG", L".jpg", L"image/jpeg"},
                         {TKelpImageFormatJPEG2::Class(), L"TKelpImageFormatJPEG2", L".jpeg", L"image/jpeg"},
                         {TKelpImageFormatJPG::Class(), L"TKelpImageFormatJPG", L".jpg", L"image/jpg"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Name));
    EXPECT_EQ(std::wstring(c.Name), c.Format->ClassName());
    EXPECT_EQ(c.Ext, c.Format->GetExt());
    EXPECT_EQ(c.Mime, c.Format->GetMimeType());
    EXPECT_TRUE(c.Format->IsSupported());
  }
  EXPECT_EQ(L"JPEG Image", TKelpImageFormatJPG::Class()->GetDescription());
  EXPECT_EQ(CF_BITMAP, TKelpImageFormatBMP::Class()->GetClipboardFormat());
  // Windows gives the same number for the same registered name throughout a session, so the test
  // can register the name again and compare instead of knowing a constant.
  EXPECT_EQ(int(RegisterClipboardFormatW(L"PNG")), TKelpImageFormatPNG::Class()->GetClipboardFormat());
  // Zero is not a valid clipboard format, so it can stand for having none.
  EXPECT_EQ(0, TKelpImageFormatGIF::Class()->GetClipboardFormat());
}

// ---- Loading and saving ---------------------------------------------------------------------------

TEST(KelpGraphicsImages, LoadedImagesTakeTheirFormatAndPixelFormat) {
  const TPixels pixels = OpaquePixels(5, 3);
  TOwned<TKelpImage> jpeg = Load(Encoded(pixels, 5, 3, L"image/jpeg"));
  // A loaded JPEG ends up with the JPG class, although detection by first bytes gives the JPEG
  // class for the same kind of data. Its mime type is image/jpg, which the save below depends on.
  EXPECT_EQ(TKelpImageFormatJPG::Class(), jpeg->Format());
  EXPECT_EQ(PixelFormat32bppPARGB, jpeg->GetPixelFormat());
  TOwned<TMemoryStream> saved = MakeOwned<TMemoryStream>();
  jpeg->SaveToStream(saved.get());  // "image/jpg" finds the "image/jpeg" encoder
  EXPECT_EQ(0, BytesOf(*saved).compare(0, 3, "\xFF\xD8\xFF"));

  const std::string png = Encoded(pixels, 5, 3, L"image/png");
  TOwned<TKelpImage> pngImage = Load(png);
  EXPECT_EQ(TKelpImageFormatPNG::Class(), pngImage->Format());
  // What GDI+ decodes a PNG to is not written down as a constant here; the same bytes are loaded
  // directly and the two pixel formats are compared.
  Gdiplus::GpImage* direct = nullptr;
  // release() gives up the test's ownership, and soOwned makes the adapter the new owner of the
  // stream.
  TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(StreamOf(png).release(), soOwned));
  ASSERT_EQ(Gdiplus::Ok, kpGdiplus().GdipLoadImageFromStreamICM(adapter.Get(), &direct));
  Gdiplus::PixelFormat directFormat = 0;
  kpGdiplus().GdipGetImagePixelFormat(direct, &directFormat);
  // Disposed before the adapter goes out of scope, because GDI+ requires a stream to live as long
  // as the image loaded from it.
  kpGdiplus().GdipDisposeImage(direct);
  EXPECT_EQ(directFormat, pngImage->GetPixelFormat());  // kept as GDI+ decodes it

  TOwned<TKelpImage> bmp = Load(Encoded(pixels, 5, 3, L"image/bmp"));
  EXPECT_EQ(TKelpImageFormatBMP::Class(), bmp->Format());
  EXPECT_EQ(PixelFormat32bppPARGB, bmp->GetPixelFormat());
  EXPECT_EQ(5, bmp->GetWidth());
  EXPECT_EQ(3, bmp->GetHeight());

  // The two code bytes are read from their lowest bit: 0x44 0x0A gives 4 (clear), 0, 1 and 5
  // (end). The picture is therefore colour 0, red, followed by colour 1, blue.
  TOwned<TKelpImage> gif = Load(kTwoPixelGif);
  EXPECT_EQ(TKelpImageFormatGIF::Class(), gif->Format());
  // The file holds palette indices, yet the image is 32-bit premultiplied like the JPEG and the
  // bitmap; of the four, the PNG is the one compared with GDI+'s own choice.
  EXPECT_EQ(PixelFormat32bppPARGB, gif->GetPixelFormat());
  const TPixels gifPixels = ImagePixelsOf(*gif);
  ASSERT_EQ(2u, gifPixels.size());
  EXPECT_EQ((TKelpPixel32{0, 0, 255, 255}), gifPixels[0]);
  EXPECT_EQ((TKelpPixel32{255, 0, 0, 255}), gifPixels[1]);
}

// Replaces a table entry, so its signature and calling convention must match that entry exactly.
// It leaves the image pointer unwritten and reports failure.
Gdiplus::GpStatus WINGDIPAPI RefuseLoad(IStream*, Gdiplus::GpImage**) { return Gdiplus::GenericError; }

TEST(KelpGraphicsImages, WithoutColourManagementTheStreamIsReadAsABitmap) {
  TGdiplusFunctions& gdip = kpGdiplus();
  // The table is shared, so the real function is kept for putting back after the load.
  const auto original = gdip.GdipLoadImageFromStreamICM;
  gdip.GdipLoadImageFromStreamICM = &RefuseLoad;
  TOwned<TKelpImage> image;
  // The macro catches an exception from the load, so the line that restores the table still runs.
  // An escaping exception would leave RefuseLoad in place for the tests that follow.
  EXPECT_NO_THROW(image = Load(Encoded(OpaquePixels(4, 2), 4, 2, L"image/png")));
  gdip.GdipLoadImageFromStreamICM = original;
  ASSERT_TRUE(image);
  EXPECT_EQ(4, image->GetWidth());
  // PNG is lossless and the pixels are opaque, so the second way of loading must give exactly the
  // same values.
  EXPECT_EQ(OpaquePixels(4, 2), ImagePixelsOf(*image));
}

// GDI+ has no codec for this type.
class TKelpImageFormatNone : public TKelpImageFormatBMP {
public:
  // Saving looks for the encoder by this string, so overriding it alone is enough to reach the
  // missing-codec error; the rest behaves as the bitmap format.
  std::wstring GetMimeType() const override { return L"image/x-none"; }
};

TEST(KelpGraphicsImages, RoundTripsThroughTheFormats) {
  const TPixels pixels = OpaquePixels(6, 4);
  TOwned<TKelpImage> image = TKelpImage::CreateFromBits(pixels.data(), 6, 4, afPremultiplied);
  for (TKelpImageFormatClass format : {TKelpImageFormatPNG::Class(), TKelpImageFormatBMP::Class()}) {
    SCOPED_TRACE(Narrow(format->ClassName()));
    TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
    format->Save(stream.get(), image.get());
    // The stream is passed on just as Save left it, with no rewind in between.
    TOwned<TKelpImage> loaded = TKelpImage::CreateFromStream(stream.get());
    EXPECT_TRUE(loaded->Equals(image.get()));
  }
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  TKelpImageFormatJPEG::Class()->Save(stream.get(), image.get());
  const TPixels decoded = ImagePixelsOf(*TKelpImage::CreateFromStream(stream.get()));
  // Stops the test if the sizes differ, because the loop below indexes both vectors with the same
  // i.
  ASSERT_EQ(pixels.size(), decoded.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    EXPECT_TRUE(NearPixel(pixels[i], decoded[i], 40)) << i;  // quality 90 of sharp colour steps

  const TKelpImageFormatNone none;
  EXPECT_THROW_MSG(none.Save(stream.get(), image.get()), EKelpImageFormatError,
                   L"GDI+ has no codec for the \"image/x-none\" mime-type");
  EXPECT_THROW_MSG(MakeOwned<TKelpImage>()->SaveToStream(stream.get()), EInvalidOperation, L"Image is empty");
}

// ---- Size readers ---------------------------------------------------------------------------------

std::string BmpHeader(uint32_t infoSize, int32_t width, int32_t height) {
  // Builds the 14-byte file header, with the pixel offset as its last field, and then the info
  // header. For an info size of 40 the offset is 54 and the whole result 58 bytes long.
  std::string bytes = "BM";
  AppendLE32(bytes, 0);
  AppendLE32(bytes, 0);
  AppendLE32(bytes, 14 + infoSize);
  AppendLE32(bytes, infoSize);
  // The 12-byte info header stores its sides as 16-bit values; the longer one uses 32 bits,
  // signed, so that a negative height can mark a top-down bitmap.
  if (infoSize == 12) {
    AppendLE16(bytes, uint32_t(width));
    AppendLE16(bytes, uint32_t(height));
  } else {
    AppendLE32(bytes, uint32_t(width));
    AppendLE32(bytes, uint32_t(height));
  }
  // Fills the remaining header fields with zeros and adds four bytes in place of pixels, so a
  // reader that wants the full header finds it.
  bytes.resize(14 + infoSize + 4, '\0');
  return bytes;
}

// JPEG stores numbers with the high byte first: 300 becomes 0x01 0x2C.
std::string BigEndian16(uint32_t value) { return {char(value >> 8), char(value & 0xFF)}; }

std::string JpegSegment(uint8_t marker, const std::string& body) {
  // The length counts its own two bytes but not the marker, so the 14-byte APP0 body is announced
  // as 16 and the 6-byte frame as 8.
  return std::string("\xFF") + char(marker) + BigEndian16(uint32_t(body.size() + 2)) + body;
}

TEST(KelpGraphicsImages, SizeReadersReadTheHeadersOnly) {
  // The frame body holds precision, height, width and component count, in this order. Height comes
  // first, so these bytes mean a picture 40 wide and 30 high.
  const std::string frame = std::string("\x08", 1) + BigEndian16(30) + BigEndian16(40) + std::string("\x03", 1);
  const std::string app0 = JpegSegment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  const std::string soi("\xFF\xD8", 2);
  const std::string jpeg = soi + app0 + JpegSegment(0xC0, frame);
  // Both bad segments are put in front of a complete JPEG. A reader that merely stepped over them
  // would find 40 x 30 and fail the case.
  const std::string lengthZero("\xFF\xE0\x00\x00", 4);
  const std::string lengthOne("\xFF\xE0\x00\x01", 4);
  const std::string png = Encoded(OpaquePixels(7, 9), 7, 9, L"image/png");
  struct TCase {
    const char* Name;
    TKelpImageFormatClass Format;
    std::string Bytes;
    bool Found;
    SIZE Size;
  };
  // The cuts are chosen by offset. A bitmap cut to 30 bytes still has both sides but not its whole
  // header. In the PNG, bytes 12 to 15 are the type of the first chunk. The JPEG is 30 bytes long:
  // 10 bytes end inside APP0, and losing the last 3 takes away the width and the component count.
  const TCase cases[] = {
      {"BMP, 40-byte header", TKelpImageFormatBMP::Class(), BmpHeader(40, 17, 5), true, {17, 5}},
      {"BMP, 12-byte header", TKelpImageFormatBMP::Class(), BmpHeader(12, 300, 2), true, {300, 2}},
      {"BMP, top-down", TKelpImageFormatBMP::Class(), BmpHeader(40, 17, -5), false, {}},
      {"BMP, cut short", TKelpImageFormatBMP::Class(), BmpHeader(40, 17, 5).substr(0, 30), false, {}},
      {"PNG", TKelpImageFormatPNG::Class(), png, true, {7, 9}},
      {"PNG without IHDR", TKelpImageFormatPNG::Class(), png.substr(0, 12) + "IDAT" + png.substr(16), false, {}},
      {"JPEG with APP0 before SOF0", TKelpImageFormatJPEG::Class(), jpeg, true, {40, 30}},
      // A length below 2 would move the walk backwards.
      {"JPEG, marker length 0", TKelpImageFormatJPEG::Class(), soi + lengthZero + jpeg, false, {}},
      {"JPEG, marker length 1", TKelpImageFormatJPEG::Class(), soi + lengthOne + jpeg, false, {}},
      {"JPEG, segment cut short", TKelpImageFormatJPEG::Class(), jpeg.substr(0, 10), false, {}},
      {"JPEG, frame cut short", TKelpImageFormatJPEG::Class(), jpeg.substr(0, jpeg.size() - 3), false, {}},
      {"JPEG, scan before any frame", TKelpImageFormatJPEG::Class(), soi + JpegSegment(0xDA, "x"), false, {}},
      {"JPEG, no marker", TKelpImageFormatJPEG::Class(), std::string("\xFF\xD8\x00\x00", 4), false, {}},
      {"GIF", TKelpImageFormatGIF::Class(), kTwoPixelGif, true, {2, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TMemoryStream> stream = StreamOf(c.Bytes);
    SIZE size{-1, -1};
    EXPECT_EQ(c.Found, c.Format->GetSize(stream.get(), size));
    // The size starts at -1, so a success that wrote nothing would be noticed. After a failure its
    // content is left unchecked, and callers should not rely on it.
    if (c.Found) {
      EXPECT_EQ(c.Size.cx, size.cx);
      EXPECT_EQ(c.Size.cy, size.cy);
    }
  }
  // The GIF size stands at offset 6 of the stream, wherever the stream stood.
  TOwned<TMemoryStream> gif = StreamOf(kTwoPixelGif);
  gif->SetPosition(20);
  SIZE size{};
  EXPECT_TRUE(TKelpImageFormatGIF::Class()->GetSize(gif.get(), size));
  EXPECT_EQ(2, size.cx);
}

// ---- Pixels, bitmaps and copies -------------------------------------------------------------------

TEST(KelpGraphicsImages, ImagesFromPixelsBitmapsAndGraphics) {
  // Premultiplied values: half-transparent red, a faint mixed colour, full transparency and opaque
  // white.
  const TPixels pixels = {{0, 0, 128, 128}, {10, 20, 30, 40}, {0, 0, 0, 0}, {255, 255, 255, 255}};
  TOwned<TKelpImage> opaque = TKelpImage::CreateFromBits(pixels.data(), 2, 2, afIgnored);
  for (const TKelpPixel32& p : ImagePixelsOf(*opaque))
    EXPECT_EQ(255, p.A);
  EXPECT_EQ(TKelpImageFormatBMP::Class(), opaque->Format());

  TOwned<TKelpImage> premultiplied = TKelpImage::CreateFromBits(pixels.data(), 2, 2, afPremultiplied);
  EXPECT_EQ(PixelFormat32bppPARGB, premultiplied->GetPixelFormat());
  EXPECT_EQ(pixels, ImagePixelsOf(*premultiplied));
  // A side of zero gives an empty image and no exception.
  EXPECT_TRUE(TKelpImage::CreateFromBits(pixels.data(), 0, 2, afIgnored)->IsEmpty());
  // 40000 x 40000 pixels do not fit 31 bits of bytes: refused before a byte is read.
  EXPECT_THROW(TKelpImage::CreateFromBits(pixels.data(), 40000, 40000, afIgnored), EOutOfMemory);

  for (const TAlphaFormat format : {afPremultiplied, afDefined}) {
    SCOPED_TRACE(int(format));
    TOwned<TKelpBitmap> bitmap = premultiplied->ToBitmap(format);
    EXPECT_EQ(pf32bit, bitmap->PixelFormat());
    EXPECT_EQ(format, bitmap->AlphaFormat());
    const TKelpPixel32DynArray bits = kpGetBitmapBits(bitmap.get());
    // Straight alpha divides the colour by the alpha again: for {10, 20, 30, 40}, 10 * 255 / 40 =
    // 63.75 becomes 64, 127.5 becomes 128 and 191.25 becomes 191. With afPremultiplied the stored
    // values come out as they are.
    const bool straight = format == afDefined;
    EXPECT_EQ(straight ? TKelpPixel32({0, 0, 255, 128}) : pixels[0], bits[0]);
    EXPECT_EQ(straight ? TKelpPixel32({64, 128, 191, 40}) : pixels[1], bits[1]);
  }

  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(2, 1, pf24bit, true);
  // The alpha given here is 0, but a 24-bit bitmap has nowhere to keep it; imported with
  // afIgnored, both pixels must come out opaque.
  kpSetBitmapBits(bitmap.get(), TPixels{{255, 0, 0, 0}, {0, 255, 0, 0}}.data());
  TOwned<TKelpImage> fromBitmap = TKelpImage::CreateFromBitmap(bitmap.get(), afIgnored);
  const TPixels imported = ImagePixelsOf(*fromBitmap);
  ASSERT_EQ(2u, imported.size());
  EXPECT_EQ((TKelpPixel32{255, 0, 0, 255}), imported[0]);
  EXPECT_EQ((TKelpPixel32{0, 255, 0, 255}), imported[1]);
  // A valid GDI handle of the wrong kind must give an empty image, not an error. Stock objects
  // need no deleting.
  HBITMAP notABitmap = reinterpret_cast<HBITMAP>(GetStockObject(BLACK_BRUSH));
  EXPECT_TRUE(TKelpImage::CreateFromHBitmap(notABitmap, nullptr)->IsEmpty());

  TOwned<TKelpImage> assigned = MakeOwned<TKelpImage>();
  // Assigning a bitmap must equal creating from it with afIgnored, and assigning null empties the
  // image. A source that cannot be converted, such as a font, raises.
  assigned->Assign(bitmap.get());
  EXPECT_TRUE(assigned->Equals(fromBitmap.get()));
  assigned->Assign(nullptr);
  EXPECT_TRUE(assigned->IsEmpty());
  EXPECT_THROW(assigned->Assign(MakeOwned<TFont>().get()), EConvertError);
}

TEST(KelpGraphicsImages, CopiesAreEqualAndIndependent) {
  const TPixels pixels = OpaquePixels(3, 2);
  TOwned<TKelpImage> fromBits = TKelpImage::CreateFromBits(pixels.data(), 3, 2, afPremultiplied);
  // These two settings are made on one source and left alone on the other, so the clones are
  // checked with set values as well as with those of a fresh image.
  fromBits->SetPixelOffsetMode(kpImagePixelOffsetHalf);
  fromBits->SetInterpolation(TKelpBoolean::False);
  TOwned<TKelpImage> loaded = Load(Encoded(pixels, 3, 2, L"image/png"));
  for (TKelpImage* source : {fromBits.get(), loaded.get()}) {
    TOwned<TKelpImage> clone = source->Clone();
    EXPECT_TRUE(clone->Equals(source));
    EXPECT_NE(source->Handle(), clone->Handle());
    EXPECT_EQ(source->PixelOffsetMode(), clone->PixelOffsetMode());
    EXPECT_EQ(source->Interpolation(), clone->Interpolation());
    EXPECT_EQ(TKelpImageFormatBMP::Class(), clone->Format());  // the format is not copied
  }
  TOwned<TKelpImage> clone = fromBits->Clone();
  fromBits.reset();  // the clone draws from pixels of its own
  EXPECT_EQ(pixels, ImagePixelsOf(*clone));
  // Six pixels in both cases, but 2 x 3 instead of 3 x 2: equal pixel data is not enough, the
  // sides count too.
  EXPECT_FALSE(clone->Equals(TKelpImage::CreateFromBits(pixels.data(), 2, 3, afPremultiplied).get()));
  EXPECT_TRUE(MakeOwned<TKelpImage>()->Equals(MakeOwned<TKelpImage>().get()));
}

// ---- Drawing --------------------------------------------------------------------------------------

TPixels ImageDibPixels(const TKelpDib& dib) {
  // GDI may hold drawing calls back in a batch, so they are flushed before the DIB's memory is
  // read directly.
  GdiFlush();
  return TPixels(dib.Pixels(), dib.Pixels() + dib.Count());
}

TEST(KelpGraphicsImages, DrawStretchesTilesAndBlends) {
  const TPixels red(4, TKelpPixel32{0, 0, 255, 255});
  TOwned<TKelpImage> image = TKelpImage::CreateFromBits(red.data(), 2, 2, afPremultiplied);
  for (const bool tile : {false, true}) {
    SCOPED_TRACE(tile ? "tiled" : "stretched");
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(8, 8);
    // A rectangle of 6 x 6 is covered by scaling by three or by nine tiles of 2 x 2. The picture
    // is one colour, so both ways must give the same inside. Alpha 128 turns opaque red into {0,
    // 0, 128, 128}.
    image->Draw(dib->GetCanvas(), {1, 1, 7, 7}, 128, tile);
    const TPixels pixels = ImageDibPixels(*dib);
    EXPECT_EQ(0, pixels[0].A);  // outside the rectangle
    EXPECT_TRUE(NearPixel(TKelpPixel32{0, 0, 128, 128}, pixels[3 * 8 + 3], 1));
    EXPECT_TRUE(NearPixel(TKelpPixel32{0, 0, 128, 128}, pixels[5 * 8 + 5], 1));
    // Right and bottom edges are exclusive, so pixel (7, 7) lies outside a rectangle that ends at
    // 7.
    EXPECT_EQ(0, pixels[7 * 8 + 7].A);
  }
}

TEST(KelpGraphicsImages, InterpolationChoosesHardOrMixedEdges) {
  const TKelpPixel32 black{0, 0, 0, 255};
  const TKelpPixel32 white{255, 255, 255, 255};
  const TPixels checker = {black, white, white, black};
  TOwned<TKelpImage> image = TKelpImage::CreateFromBits(checker.data(), 2, 2, afPremultiplied);
  // With the half offset the samples fall on pixel centres, so scaling 2 x 2 to 8 x 8 gives blocks
  // of exactly four pixels.
  image->SetPixelOffsetMode(kpImagePixelOffsetHalf);
  image->SetInterpolation(TKelpBoolean::False);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(8, 8);
  image->Draw(dib->GetCanvas(), {0, 0, 8, 8}, 255, false);
  TPixels pixels = ImageDibPixels(*dib);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      // Black where both coordinates fall in the same half: (1, 1) and (5, 5) are black, (5, 1) is
      // white.
      EXPECT_EQ(((x < 4) == (y < 4)) ? black : white, pixels[y * 8 + x]);
    }

  image->SetInterpolation(TKelpBoolean::True);
  // Starts the smooth draw on a cleared surface, so nothing from the hard-edged one can be
  // mistaken for its result.
  dib->Reset();
  image->Draw(dib->GetCanvas(), {0, 0, 8, 8}, 255, false);
  pixels = ImageDibPixels(*dib);
  for (const int x : {3, 4}) {  // where the blocks meet
    SCOPED_TRACE(x);
    const TKelpPixel32 edge = pixels[1 * 8 + x];
    EXPECT_GT(edge.R, 0);
    EXPECT_LT(edge.R, 255);
  }
}

// The pixel-offset modes the graphics is given, with a failing draw when asked.
std::vector<Gdiplus::PixelOffsetMode> GOffsetModes;
// The replacements are plain function pointers without captures, so the real functions and the
// recorded modes have to be kept outside them.
decltype(TGdiplusFunctions::GdipSetPixelOffsetMode) GSetPixelOffsetMode = nullptr;
decltype(TGdiplusFunctions::GdipDrawImageRectRectI) GDrawImageRectRect = nullptr;

Gdiplus::GpStatus WINGDIPAPI RecordOffsetMode(Gdiplus::GpGraphics* graphics, Gdiplus::PixelOffsetMode mode) {
  GOffsetModes.push_back(mode);
  // Passes the call on, so the graphics really changes its mode and a later attempt to put the old
  // one back works on true values.
  return GSetPixelOffsetMode(graphics, mode);
}

Gdiplus::GpStatus WINGDIPAPI FailDraw(Gdiplus::GpGraphics*, Gdiplus::GpImage*, INT, INT, INT, INT, INT, INT, INT, INT,
                                      Gdiplus::GpUnit, const Gdiplus::GpImageAttributes*, Gdiplus::DrawImageAbort,
                                      VOID*) {
  return Gdiplus::GenericError;
}

TEST(KelpGraphicsImages, DrawPutsTheModesBackAlsoWhenItFails) {
  TGdiplusFunctions& gdip = kpGdiplus();
  GSetPixelOffsetMode = gdip.GdipSetPixelOffsetMode;
  GDrawImageRectRect = gdip.GdipDrawImageRectRectI;
  gdip.GdipSetPixelOffsetMode = &RecordOffsetMode;
  gdip.GdipDrawImageRectRectI = &FailDraw;
  GOffsetModes.clear();
  const TPixels red(4, TKelpPixel32{0, 0, 255, 255});
  TOwned<TKelpImage> image = TKelpImage::CreateFromBits(red.data(), 2, 2, afPremultiplied);
  // This mode is chosen to differ from the graphics' own; otherwise the last check could not tell
  // a restored mode from a forgotten one.
  image->SetPixelOffsetMode(kpImagePixelOffsetNone);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(4, 4);
  // The exception is caught by the macro, so the two real functions are put back below before an
  // ASSERT can end the test.
  EXPECT_THROW(image->Draw(dib->GetCanvas(), {0, 0, 4, 4}, 255, false), EGdipException);
  gdip.GdipSetPixelOffsetMode = GSetPixelOffsetMode;
  gdip.GdipDrawImageRectRectI = GDrawImageRectRect;
  // Exactly two calls are expected although the draw failed: one that sets the image's mode and
  // one that puts the old mode back.
  ASSERT_EQ(2u, GOffsetModes.size());
  EXPECT_EQ(Gdiplus::PixelOffsetModeNone, GOffsetModes[0]);
  EXPECT_NE(Gdiplus::PixelOffsetModeNone, GOffsetModes[1]);  // the graphics' own again
}

}  // namespace
