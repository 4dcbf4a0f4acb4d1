/*
 * Tests TKelpSkinImage: frames and their analysis, change notification, alpha keying, packed
 * dormant pixels, the stream forms and drawing. Pictures come from ImageOf, which asks a function
 * for each pixel; Saved and Loaded take them through bytes, while Chunk, ChunkList and RecordForm
 * assemble streams by hand so that single fields can be damaged. Drawn renders into a fresh DIB
 * whose pixels are compared with computed ones. The compression level is shared state, so tests
 * that change it do so through a scope object that puts it back.
 */
#include "Kelp.Graphics.SkinImage.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Images.h"
#include "SamplePicture.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using TPixels = std::vector<TKelpPixel32>;

// Loading treats this colour as the transparency mask when a picture carries no alpha of its own;
// with real alpha it is an ordinary colour.
constexpr TKelpPixel32 kSkinMagenta{255, 0, 255, 255};

// An image of Width x Height whose pixel (x, y) is Pixel(x, y).
template <class TPixelOf>
TOwned<TKelpSkinImage> ImageOf(int width, int height, TPixelOf pixel) {
  TOwned<TKelpSkinImage> image = MakeOwned<TKelpSkinImage>();
  // Sizing comes first because it makes the pixels that the loop writes through Bits().
  image->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image->Bits()[y * width + x] = pixel(x, y);
  return image;
}

// Varied opaque pixels, not compressible to nothing.
TKelpPixel32 Pattern(int x, int y) { return {uint8_t(x * 7 + y), uint8_t(y * 13), uint8_t(x ^ y), 255}; }

// Bits() unpacks a dormant image, so calling this helper also wakes it.
TPixels SkinPixelsOf(TKelpSkinImage& image) { return TPixels(image.Bits(), image.Bits() + image.Count()); }

std::string Saved(TKelpSkinImage& image) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  image.SaveToStream(*stream);
  return BytesOf(*stream);
}

// Loads Bytes into a new image.
TOwned<TKelpSkinImage> Loaded(const std::string& bytes) {
  TOwned<TKelpSkinImage> image = MakeOwned<TKelpSkinImage>();
  // An error in the stream leaves this function as an exception, and the partly loaded image is
  // freed on the way.
  image->LoadFromStream(*StreamOf(bytes));
  return image;
}

// The compression level for a scope.
class TCompressionLevel {
public:
  // The old level is read in the initialiser, before the body sets the new one. The destructor
  // puts it back even when a failed ASSERT or an exception leaves the scope.
  explicit TCompressionLevel(TKelpSkinImageCompressionLevel level) : FSaved(kpSkinImageCompressionLevel()) {
    kpSetSkinImageCompressionLevel(level);
  }
  ~TCompressionLevel() { kpSetSkinImageCompressionLevel(FSaved); }

private:
  TKelpSkinImageCompressionLevel FSaved;
};

// ---- Stream building ------------------------------------------------------------------------------

std::string Chunk(const char (&id)[5], const std::string& payload) {
  // The array type admits just four letters and their terminator, and the terminator is not
  // written. The size field counts the payload without these eight bytes of head.
  std::string out(id, 4);
  AppendLE32(out, uint32_t(payload.size()));
  return out + payload;
}

std::string ChunkList(int32_t count, const std::string& chunks) {
  // Magic, version 1, then the number of chunks. The count is a separate argument, so a test can
  // announce more chunks than it supplies.
  std::string out("KLPIMG32");
  AppendLE32(out, 1);
  AppendLE32(out, uint32_t(count));
  return out + chunks;
}

std::string Le32(int32_t value) {
  std::string out;
  // Negative values go out in two's complement: -1 becomes four bytes of 0xFF.
  AppendLE32(out, uint32_t(value));
  return out;
}

std::string BitsPayload(int32_t flags, int32_t width, int32_t height, const std::string& pixels) {
  // Twelve bytes of header before the raw pixels. Nothing ties the sides to the number of pixel
  // bytes, which lets tests make them disagree.
  return Le32(flags) + Le32(width) + Le32(height) + pixels;
}

std::string Zlib(const std::string& bytes) {
  // compressBound gives the largest size the packed data can need; compress then stores the real
  // size in the same variable, and the string is cut to it.
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
           uLong(bytes.size()));
  out.resize(size);
  return out;
}

std::string BitzPayload(int32_t width, int32_t height, const std::string& packed) {
  // Sixteen bytes of header: flags, width, height and the size of the packed data that follows.
  return Le32(0) + Le32(width) + Le32(height) + Le32(int32_t(packed.size())) + packed;
}

// "layt" of a layout with FrameCount and nothing else.
std::string LaytPayload(bool vertical, int32_t frameCount) {
  // One byte for the direction, four for the frame count and 49 zero bytes, 54 in all.
  std::string out(1, vertical ? '\1' : '\0');
  out += Le32(frameCount);
  return out + std::string(49, '\0');
}

// The 58-byte record of the older forms with its pixels and, when given, content offsets.
std::string RecordForm(const char* magic, uint8_t stretchMode, int32_t frameCount, const std::string& pixels,
                       int width, int height, const std::string& tail) {
  std::string out(magic, 8);
  // With the magic this makes 12 bytes, so the fields after it start at offset 12 and the pixels
  // at 12 + 58 = 70.
  AppendLE32(out, 1);
  // This byte count comes from the pixels and not from the sides, so the two can contradict each
  // other. It stands at offset 12, where one damaged-size case overwrites it.
  out += Le32(int32_t(pixels.size()));
  out += '\1';  // premultiplied
  out += '\1';  // has alpha
  out += Le32(frameCount);
  out += '\7';  // frame option
  out += Le32(42);
  out += '\0';  // horizontal
  // Left, top, right and bottom margins, all different, so that a mix-up of the sides shows; the
  // test of the older forms expects 3 on the right.
  out += Le32(1) + Le32(2) + Le32(3) + Le32(4);
  out += char(stretchMode);
  out += std::string(16, '\0');
  out += '\0';
  out += Le32(width) + Le32(height);
  return out + pixels + tail;
}

// ---- Frames ---------------------------------------------------------------------------------------

TEST(KelpGraphicsSkinImage, FramesOfAVerticalStrip) {
  TKelpSkinImage image;
  image.SetSize(20, 300);
  image.SetLayout(TKelpSkinImage::kLayoutVertical);
  // 300 rows in 15 frames make each frame 20 high, so frame 2 covers rows 40 to 60, the end
  // excluded.
  image.SetFrameCount(15);
  EXPECT_EQ(20, image.GetFrameWidth());
  EXPECT_EQ(20, image.GetFrameHeight());
  const RECT third = image.GetFrameRect(2);
  EXPECT_EQ((RECT{0, 40, 20, 60}.top), third.top);
  EXPECT_EQ(60, third.bottom);
  // Just past the last frame and just before the first: both give the rectangle of frame 0 instead
  // of an error. GetFrameInfo is stricter and raises for an invalid index.
  for (int outside : {15, -1}) {
    SCOPED_TRACE(outside);
    const RECT r = image.GetFrameRect(outside);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(20, r.bottom);
    EXPECT_EQ(20, r.right);
  }
  EXPECT_THROW_MSG(image.GetFrameInfo(99), EInvalidArgument, L"TKelpSkinImage: 99 is invalid FrameInfo index");

  TKelpSkinImage small;
  small.SetSize(5, 20);
  small.SetLayout(TKelpSkinImage::kLayoutVertical);
  // The count is held between 1 and the length of the strip: 100 frames do not fit in 20 rows and
  // become 20, one row each, and 0 becomes 1.
  small.SetFrameCount(100);
  EXPECT_EQ(20, small.FrameCount());
  small.SetFrameCount(0);
  EXPECT_EQ(1, small.FrameCount());
}

TEST(KelpGraphicsSkinImage, FrameStates) {
  struct TCase {
    const char* Name;
    TKelpPixel32 A, B;  // the frame's left and right halves
    // Either one of the kpFrame values or, for a frame of a single colour, that colour as alpha,
    // red, green, blue. {0x33, 0x22, 0x11, 255} is therefore 0xFF112233.
    TKelpSkinImageFrameState Expected;
  };
  const TCase cases[] = {
      {"transparent", {0, 0, 0, 0}, {0, 0, 0, 0}, kpFrameTransparent},
      {"mixed alpha", {10, 10, 10, 255}, {5, 5, 5, 128}, kpFrameTranslucent},
      {"opaque, mixed colours", {10, 20, 30, 255}, {30, 20, 10, 255}, kpFrameOpaque},
      {"half alpha, mixed colours", {10, 20, 30, 128}, {30, 20, 10, 128}, kpFrameTranslucent},
      {"one opaque colour", {0x33, 0x22, 0x11, 255}, {0x33, 0x22, 0x11, 255}, 0xFF112233},
      // Premultiplied for the analysis and back: the state is the colour as given.
      {"one half-transparent colour", {0x40, 0x20, 0x10, 0x80}, {0x40, 0x20, 0x10, 0x80}, 0x80102040},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Frame 0 is the case, frame 1 something else: frames are analysed apart.
    TOwned<TKelpSkinImage> image = ImageOf(8, 4, [&](int x, int) {
      return x < 2 ? c.A : x < 4 ? c.B : TKelpPixel32{1, 2, 3, 255};
    });
    image->SetPremultiplied(true);
    // Two frames of width 4: columns 0 to 3 hold the case in two halves, columns 4 to 7 the fixed
    // colour {1, 2, 3, 255}, which must be reported as 0xFF030201.
    image->SetFrameCount(2);
    EXPECT_EQ(c.Expected, image->GetFrameInfo(0));
    EXPECT_EQ(0xFF030201u, image->GetFrameInfo(1));
  }
}

TEST(KelpGraphicsSkinImage, ContentStatesInNinePartMode) {
  // An opaque frame whose inside (within margins of 2) is one colour.
  TOwned<TKelpSkinImage> image =
      ImageOf(8, 8, [](int x, int y) { return x >= 2 && x < 6 && y >= 2 && y < 6 ? kSkinMagenta : Pattern(x, y); });
  EXPECT_EQ(kpFrameOpaque, image->GetFrameContentInfo(0));  // no margins: the whole frame
  // Margins decide what counts as content, so changing them makes the earlier analysis invalid and
  // the next query has to work it out again.
  image->SetMargins({2, 2, 2, 2});
  EXPECT_FALSE(image->FramesInfoValid());
  EXPECT_EQ(kpFrameOpaque, image->GetFrameInfo(0));
  // Inside the margins a block of 4 x 4 pixels in one colour remains, so the content has a colour
  // state, while the whole frame is merely opaque because of its patterned border.
  EXPECT_EQ(0xFFFF00FFu, image->GetFrameContentInfo(0));
}

// ---- Changes --------------------------------------------------------------------------------------

class TListener {
public:
  void Changed(TObject*) { ++Calls; }
  int Calls = 0;
};

TEST(KelpGraphicsSkinImage, ListenersHearOneCallPerOutermostUpdate) {
  TKelpSkinImage image;
  TListener listener;
  // Kept in a variable, because the same binding must be given to ListenerRemove later.
  const TNotifyEvent event = TNotifyEvent::Bind<&TListener::Changed>(&listener);
  image.ListenerAdd(event);
  image.SetStretchMode(kpSkinTile);
  image.SetStretchMode(kpSkinTile);  // no change, no call
  EXPECT_EQ(1, listener.Calls);

  // Two levels are opened and two properties changed. The inner EndUpdate must stay silent, and
  // the outer one reports both changes in a single call.
  image.BeginUpdate();
  image.BeginUpdate();
  image.SetMargins({1, 1, 1, 1});
  image.SetFrameData(5);
  image.EndUpdate();
  EXPECT_EQ(1, listener.Calls);
  image.EndUpdate();
  EXPECT_EQ(2, listener.Calls);

  image.ListenerRemove(event);
  // A real change, from 5 to 6, so the unchanged count proves that the listener was removed.
  image.SetFrameData(6);
  EXPECT_EQ(2, listener.Calls);
}

TEST(KelpGraphicsSkinImage, AssignCopiesPictureAndLayoutButNotTheAnalysis) {
  TOwned<TKelpSkinImage> source = ImageOf(6, 2, Pattern);
  // The properties get values unlike those of a fresh image, so that one missed by Assign would be
  // noticed by Equals.
  source->SetFrameCount(3);
  source->SetMargins({1, 0, 1, 0});
  source->SetTileAreas({1, 2, 3, 1});
  source->SetContentOffsets({4, 3, 2, 1});
  source->SetSizingMode(kpSkinSizingTileAreasOnly);
  source->SetFrameOption(9);
  source->SetFrameData(-3);
  // Analyses the source, so the invalid state of the copy below shows that the results are not
  // taken over.
  source->GetFrameInfo(0);
  TKelpSkinImage copy;
  copy.Assign(source.get());
  EXPECT_TRUE(copy.Equals(source.get()));
  EXPECT_EQ(3, copy.FrameCount());
  EXPECT_FALSE(copy.FramesInfoValid());
  // One differing field must be enough to make the two unequal.
  copy.SetFrameData(0);
  EXPECT_FALSE(copy.Equals(source.get()));
  EXPECT_THROW_MSG(copy.GetHashCode(), ENotSupportedException, L"TKelpSkinImage.GetHashCode");
}

// ---- Pixels ---------------------------------------------------------------------------------------

TEST(KelpGraphicsSkinImage, TwentyFourBitBitmapIsKeyedByMagenta) {
  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(4, 2, pf24bit, false);
  TPixels pixels(8, TKelpPixel32{10, 20, 30, 0});
  // Indices 1 and 6 are (1, 0) and (2, 1) in a width of four. In a picture loaded upside down they
  // would turn up at 5 and 2, so row order is tested along with the keying.
  pixels[1] = pixels[6] = kSkinMagenta;
  kpSetBitmapBits(bitmap.get(), pixels.data());
  TKelpSkinImage image;
  image.LoadFromBitmap(bitmap.get());
  ASSERT_EQ(8, image.Count());
  EXPECT_TRUE(image.GetHasAlpha());
  const TPixels loaded = SkinPixelsOf(image);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const bool mask = i == 1 || i == 6;
    // Mask pixels become transparent and the rest opaque, although the 24-bit source had no alpha
    // at all. The colour of mask pixels is left unchecked.
    EXPECT_EQ(mask ? 0 : 255, loaded[i].A);
    if (!mask) {
      EXPECT_EQ(30, loaded[i].R);
    }
  }
}

TEST(KelpGraphicsSkinImage, HasAlphaKeysPixelsWithoutAnyAlpha) {
  struct TCase {
    const char* Name;
    TKelpPixel32 Other;
    bool WithMask;
    bool Expected;
  };
  // Keying applies when no pixel has any alpha. Magenta then turns transparent and the other
  // pixels opaque; without magenta the picture counts as opaque. Where alpha values exist, they
  // alone decide.
  const TCase cases[] = {
      {"no alpha, mask pixels", {1, 2, 3, 0}, true, true},
      {"no alpha, no mask", {1, 2, 3, 0}, false, false},
      {"opaque", {1, 2, 3, 255}, false, false},
      {"semi-transparent", {1, 2, 3, 100}, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TKelpSkinImage> image = ImageOf(4, 4, [&](int x, int y) {
      return c.WithMask && x == y ? TKelpPixel32{255, 0, 255, 0} : c.Other;
    });
    // Asked before the pixels are looked at, because answering this is what fills in their missing
    // alpha.
    EXPECT_EQ(c.Expected, image->GetHasAlpha());
    if (c.Other.A == 0) {
      // Index 5 is (1, 1), on the diagonal that carries the mask; index 1 is (1, 0), beside it.
      EXPECT_EQ(c.WithMask ? 0 : 255, image->Bits()[5].A);  // a mask pixel
      EXPECT_EQ(255, image->Bits()[1].A);
    }
  }
}

TEST(KelpGraphicsSkinImage, PremultiplyOnlyWithAlpha) {
  TOwned<TKelpSkinImage> image = ImageOf(2, 1, [](int x, int) {
    return x == 0 ? TKelpPixel32{200, 100, 50, 128} : TKelpPixel32{0, 0, 0, 0};
  });
  image->SetPremultiplied(true);
  EXPECT_TRUE(image->IsPremultiplied());
  // 200 * 128 / 255 is 100.4, stored as 100. Going back gives 100 * 255 / 128 = 199.2, so the
  // round trip loses a little and is compared with a tolerance.
  EXPECT_EQ(100, image->Bits()[0].B);
  image->SetPremultiplied(false);
  EXPECT_NEAR(200, image->Bits()[0].B, 2);
}

TEST(KelpGraphicsSkinImage, TintingNeedsAllowColoration) {
  const TKelpColorSchema schema = TKelpColorSchema::Create(170, 255, 100);
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    TOwned<TKelpSkinImage> image = ImageOf(4, 4, [](int, int) { return TKelpPixel32{0, 0, 200, 255}; });
    image->SetAllowColoration(allow);
    image->ApplyColorSchema(schema);
    const TKelpPixel32 p = image->Bits()[0];
    // The pixel must change exactly when coloration is allowed; without permission
    // ApplyColorSchema leaves it as it was.
    EXPECT_EQ(allow, !(p == TKelpPixel32{0, 0, 200, 255}));
  }
}

// ---- Sleep ----------------------------------------------------------------------------------------

TEST(KelpGraphicsSkinImage, SleepsFromTwoHundredFiftySixPixels) {
  // 100 pixels are below the limit of 256, so Dormant does nothing and the bitmap stays. The 16 x
  // 16 picture below has exactly 256 and is the smallest that sleeps.
  TOwned<TKelpSkinImage> small = ImageOf(10, 10, Pattern);
  small->Dormant();
  EXPECT_NE(nullptr, small->Bitmap());
  EXPECT_FALSE(small->IsDormant());

  TOwned<TKelpSkinImage> image = ImageOf(16, 16, Pattern);
  const TPixels before = SkinPixelsOf(*image);
  image->SetMargins({1, 2, 3, 4});
  TKelpSkinImage copy;
  copy.Assign(image.get());
  // Analysed before sleeping, so that the checks below can show the results surviving while there
  // is no bitmap.
  image->GetFrameInfo(0);
  image->Dormant();
  EXPECT_EQ(nullptr, image->Bitmap());
  EXPECT_TRUE(image->IsDormant());
  EXPECT_EQ(16, image->Width());
  EXPECT_TRUE(image->FramesInfoValid());
  // Comparing a sleeping image with an awake one needs its pixels, so the call wakes it, as the
  // next line confirms.
  EXPECT_TRUE(image->Equals(&copy));  // asleep and awake, with equal pixels
  EXPECT_FALSE(image->IsDormant());
  // Sent to sleep again, because the second half of the test copies and compares images that are
  // both asleep.
  image->Dormant();

  TKelpSkinImage asleep;
  asleep.Assign(image.get());
  EXPECT_TRUE(asleep.IsDormant());  // the copy of a sleeping image sleeps too
  EXPECT_TRUE(asleep.Equals(image.get()));
  EXPECT_TRUE(SkinPixelsOf(asleep) == before);
  EXPECT_TRUE(SkinPixelsOf(*image) == before);
  // Reading the pixels has brought the bitmap back.
  EXPECT_NE(nullptr, image->Bitmap());
}

TEST(KelpGraphicsSkinImage, DamagedDormantDataNeverWritesPastThePixels) {
  constexpr int kCount = 4;
  // Sixteen equal bytes are exactly the four pixels that Unpack is told to fill.
  const std::string pixels(kCount * 4, '\x5A');
  const std::string exact = Zlib(pixels);
  struct TCase {
    const char* Name;
    std::string Packed;
    bool Corrupted;  // "Dormant data has been corrupted", else a zlib error
  };
  // Data that unpacks properly but to the wrong length, 12 or 21 bytes instead of 16, raises the
  // class's own error. Data that zlib itself cannot finish or read raises a zlib error.
  const TCase cases[] = {
      {"fewer bytes", Zlib(pixels.substr(0, 12)), true},
      {"more bytes", Zlib(pixels + "extra"), true},
      {"truncated", exact.substr(0, exact.size() - 3), false},
      {"not zlib", "garbage bytes", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two extra pixels behind the four act as guards: if unpacking wrote too far, their value 1
    // would be gone.
    std::vector<TKelpPixel32> out(kCount + 2, TKelpPixel32{1, 1, 1, 1});
    TKelpSkinFrameDormantData data(std::vector<uint8_t>(c.Packed.begin(), c.Packed.end()));
    if (c.Corrupted)
      EXPECT_THROW_MSG(data.Unpack(out.data(), kCount), EKelpSkinImageException, L"Dormant data has been corrupted");
    else
      EXPECT_THROW(data.Unpack(out.data(), kCount), EZLibDecompressError);
    EXPECT_EQ((TKelpPixel32{1, 1, 1, 1}), out[kCount]);
    EXPECT_EQ((TKelpPixel32{1, 1, 1, 1}), out[kCount + 1]);
  }
  std::vector<TKelpPixel32> out(kCount);
  // The undamaged data must unpack, which shows that the errors above come from the damage and not
  // from the setup.
  TKelpSkinFrameDormantData(std::vector<uint8_t>(exact.begin(), exact.end())).Unpack(out.data(), kCount);
  EXPECT_EQ(0x5A, out[3].A);

  // A truncated stream in an image raises when the pixels are first used.
  TOwned<TKelpSkinImage> image = Loaded(ChunkList(1, Chunk("bitz", BitzPayload(2, 2, exact.substr(0, 5)))));
  // Loading keeps the packed bytes without unpacking them, so the damage is not noticed yet. Four
  // pixels are far below the sleeping limit, which therefore binds Dormant but not a loaded
  // picture.
  EXPECT_TRUE(image->IsDormant());
  EXPECT_THROW(image->Bits(), EZLibDecompressError);
}

TEST(KelpGraphicsSkinImage, DormantDataStreamsAndHashes) {
  const TPixels pixels(300, TKelpPixel32{1, 2, 3, 4});
  TKelpSkinFrameDormantData data(pixels.data(), int(pixels.size()), 0);
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  data.SaveToStream(*stream);
  // The stream form is a four-byte length followed by the packed bytes.
  EXPECT_EQ(int64_t(4 + data.Size()), stream->Size());
  stream->SetPosition(0);
  TOwned<TKelpSkinFrameDormantData> back = TKelpSkinFrameDormantData::CreateFromStream(*stream);
  EXPECT_TRUE(back->Equals(&data));
  // Equal data must give equal hashes, or a hashed container would not find it again.
  EXPECT_EQ(data.GetHashCode(), back->GetHashCode());
  // The length announces 1000 bytes but three follow, so reading must raise instead of returning
  // short data.
  EXPECT_THROW(TKelpSkinFrameDormantData::CreateFromStream(*StreamOf(Le32(1000) + "abc")), EReadError);
}

// ---- Stream form ----------------------------------------------------------------------------------

TEST(KelpGraphicsSkinImage, SavedBytesAreExact) {
  TKelpSkinImage empty;
  std::string expected("KLPIMG32\x01\0\0\0\x03\0\0\0", 16);
  expected += Chunk("draw", std::string("\x01\0\0\0\0", 5));
  // Added up: 16 bytes of list header, 13 for "draw", 62 for "layt" and 13 for "fram" make 104. An
  // empty picture writes no pixel chunk, so the count is 3.
  expected += Chunk("layt", LaytPayload(false, 1));
  expected += Chunk("fram", std::string(5, '\0'));
  ASSERT_EQ(104u, expected.size());
  EXPECT_EQ(expected, Saved(empty));
  // A picture without area is empty, so it reads back equal from the same bytes.
  TKelpSkinImage flat;
  flat.SetSize(5, 0);
  EXPECT_EQ(0, flat.Width());
  EXPECT_EQ(expected, Saved(flat));

  // Without compression the pixels are written raw, in a "bits" chunk whose bytes can be listed
  // exactly.
  TCompressionLevel none(TKelpSkinImageCompressionLevel::None);
  TOwned<TKelpSkinImage> one = ImageOf(1, 1, [](int, int) { return TKelpPixel32{1, 2, 3, 255}; });
  const std::string bytes = Saved(*one);
  // The 104 bytes of an empty image plus 24 for the pixel chunk: 8 of head, 12 of flags and sides,
  // 4 of pixel.
  ASSERT_EQ(128u, bytes.size());
  EXPECT_EQ(std::string("\x04\0\0\0", 4), bytes.substr(12, 4));
  // The pixel chunk comes first, at offset 16. Its size field is 0x10, the 12 header bytes and the
  // one pixel, stored as blue, green, red, alpha.
  EXPECT_EQ(std::string("bits\x10\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0\x01\x02\x03\xFF", 24), bytes.substr(16, 24));
}

TEST(KelpGraphicsSkinImage, RoundTripsReadBackEqual) {
  struct TCase {
    const char* Name;
    TKelpSkinImageCompressionLevel Level;
    bool Asleep;
    bool Analysed;
  };
  // Raw and packed output are each tried from an awake and from a sleeping image, and within each
  // pair one image is analysed.
  const TCase cases[] = {
      {"plain pixels", TKelpSkinImageCompressionLevel::None, false, false},
      {"plain pixels of a sleeping image", TKelpSkinImageCompressionLevel::None, true, true},
      {"compressed", TKelpSkinImageCompressionLevel::Fastest, false, true},
      {"compressed from the dormant data", TKelpSkinImageCompressionLevel::Maximum, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCompressionLevel level(c.Level);
    // Three frames of 16 columns: transparent, one opaque colour and a pattern, to give three
    // kinds of state. At 768 pixels the picture is large enough to sleep.
    TOwned<TKelpSkinImage> image = ImageOf(48, 16, [](int x, int y) {
      return x < 16 ? TKelpPixel32{0, 0, 0, 0} : x < 32 ? TKelpPixel32{9, 9, 9, 255} : Pattern(x, y);
    });
    image->SetFrameCount(3);
    image->SetMargins({2, 2, 2, 2});
    image->SetContentOffsets({1, 2, 3, 4});
    image->SetTileAreas({1, 2, 5, 3});
    image->SetTileAreasVertical(true);
    image->SetStretchMode(kpSkinCenter);
    image->SetSizingMode(kpSkinSizingMarginsOnly);
    image->SetAllowColoration(false);
    image->SetFrameOption(3);
    image->SetFrameData(77);
    if (c.Analysed)
      image->CalculateFramesInfo();
    if (c.Asleep)
      image->Dormant();
    TOwned<TKelpSkinImage> back = Loaded(Saved(*image));
    // Analysis results travel with the stream if they were there when saving; loading does not
    // work them out by itself.
    EXPECT_EQ(c.Analysed, back->FramesInfoValid());
    EXPECT_TRUE(back->Equals(image.get()));
    if (c.Analysed) {
      EXPECT_TRUE(back->FramesInfo() == image->FramesInfo());
      EXPECT_TRUE(back->FramesInfoContent() == image->FramesInfoContent());
      EXPECT_EQ(kpFrameTransparent, back->FramesInfo()[0]);
      EXPECT_EQ(0xFF090909u, back->FramesInfo()[1]);
    }
  }
}

TEST(KelpGraphicsSkinImage, ChunkListRules) {
  // The first and the last byte differ from those an empty image saves, so it shows in two
  // properties whether this chunk was read.
  const std::string draw = Chunk("draw", std::string("\0\0\0\0\x01", 5));
  // An odd size, to show that the next chunk follows directly, with no padding up to an even
  // offset.
  const std::string unknown = Chunk("zzzz", "seven!!");
  {
    SCOPED_TRACE("an unknown chunk of 7 bytes is skipped");
    TOwned<TKelpSkinImage> image = Loaded(ChunkList(2, unknown + draw));
    EXPECT_EQ(kpSkinTile, image->StretchMode());
    EXPECT_FALSE(image->AllowColoration());
  }
  {
    SCOPED_TRACE("a negative size ends the list quietly");
    // A size of -1. Although the list announces two chunks, the "draw" behind it is not read, and
    // the stretch mode stays as it was without an error.
    std::string ended("zzzz\xFF\xFF\xFF\xFF", 8);
    TOwned<TKelpSkinImage> image = Loaded(ChunkList(2, ended + draw));
    EXPECT_EQ(kpSkinStretch, image->StretchMode());
  }
  {
    SCOPED_TRACE("more chunks announced than present");
    // A count larger than the content runs into the end of the stream and raises, unlike the
    // negative size above.
    EXPECT_THROW(Loaded(ChunkList(3, unknown + draw)), EReadError);
  }
  {
    SCOPED_TRACE("\"ifam\" without content states copies the frame states");
    const std::string pixels = BitsPayload(0, 2, 1, std::string("\0\0\0\0\x01\x01\x01\xFF", 8));
    // Five zero bytes and then the states of two frames, 0 and 7. Analysing the second pixel would
    // give 0xFF010101, so finding 7 proves that the stored value was used.
    const std::string ifam = Chunk("ifam", std::string(5, '\0') + Le32(0) + Le32(7));
    TOwned<TKelpSkinImage> image = Loaded(ChunkList(3, Chunk("bits", pixels) + Chunk("layt", LaytPayload(false, 2)) + ifam));
    EXPECT_TRUE(image->FramesInfoValid());
    EXPECT_EQ(2, image->FrameCount());
    EXPECT_TRUE(image->FramesInfoContent() == (TKelpSkinImageFrameStateArray{0, 7}));
    EXPECT_EQ(7u, image->GetFrameInfo(1));  // read, not analysed again
  }
  {
    SCOPED_TRACE("a second pixel chunk");
    const std::string bits = Chunk("bits", BitsPayload(0, 1, 1, "abcd"));
    // A picture may be given once per stream; the second chunk is refused instead of replacing the
    // first.
    EXPECT_THROW_MSG(Loaded(ChunkList(2, bits + bits)), EKelpSkinImageException, L"InvalidState");
  }
}

TEST(KelpGraphicsSkinImage, LoadingTellsListenersOnceAndKeepsThemOnErrors) {
  TCompressionLevel none(TKelpSkinImageCompressionLevel::None);
  TOwned<TKelpSkinImage> source = ImageOf(4, 4, Pattern);
  const std::string bytes = Saved(*source);
  TKelpSkinImage image;
  TListener listener;
  image.ListenerAdd(TNotifyEvent::Bind<&TListener::Changed>(&listener));
  image.LoadFromStream(*StreamOf(bytes));
  // Loading sets many properties but reports them together, in one call at the end.
  EXPECT_EQ(1, listener.Calls);
  // The pixel chunk starts at 16 and its content at 24, so a cut at 30 ends inside the width
  // field.
  EXPECT_THROW(image.LoadFromStream(*StreamOf(bytes.substr(0, 30))), EReadError);
  // A failed load must still close the update it opened. With the counter left above zero, the
  // change below would never reach the listener.
  EXPECT_EQ(0, image.UpdateCount());
  EXPECT_FALSE(image.Loading());
  image.SetFrameData(1);
  // One call from the first load and one from this change; the failed load added none.
  EXPECT_EQ(2, listener.Calls);
}

TEST(KelpGraphicsSkinImage, DamagedSizesAreRefused) {
  const std::string pixel = "abcd";
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // The limit is tested at its edge: 0x10000 * 0x2000 pixels of four bytes are exactly 2^31 bytes,
  // one more than a signed 32-bit size can hold. Other cases contradict themselves: 2 x 1 pixels
  // need 8 bytes and get 4, a header has 12 of its 16 bytes, and a packed size of 9 is followed by
  // 2 bytes.
  const TCase cases[] = {
      {"negative width", ChunkList(1, Chunk("bits", BitsPayload(0, -1, 4, pixel)))},
      {"more than 2^31 bytes", ChunkList(1, Chunk("bits", BitsPayload(0, 0x10000, 0x2000, pixel)))},
      // Four bytes for each of 2^62 pixels wrap a 64-bit count round to a small one.
      {"sides whose bytes wrap 64 bits", ChunkList(1, Chunk("bits", BitsPayload(0, 0x7FFFFFFF, 0x7FFFFFFF, pixel)))},
      {"\"bitz\" with sides whose bytes wrap 64 bits", ChunkList(1, Chunk("bitz", BitzPayload(0x7FFFFFFF, 0x7FFFFFFF, "xy")))},
      {"record with sides whose bytes wrap 64 bits", RecordForm("ViRadUri", 0, 1, "", 0x7FFFFFFF, 0x7FFFFFFF, "")},
      {"\"bits\" shorter than its pixels", ChunkList(1, Chunk("bits", BitsPayload(0, 2, 1, pixel)))},
      {"\"bitz\" without its header", ChunkList(1, Chunk("bitz", Le32(0) + Le32(1) + Le32(1)))},
      {"\"bitz\" packed size beyond the chunk", ChunkList(1, Chunk("bitz", Le32(0) + Le32(1) + Le32(1) + Le32(9) + "xy"))},
      {"\"bitz\" of a picture without packed bytes", ChunkList(1, Chunk("bitz", BitzPayload(1, 1, "")))},
      {"record with more pixel bytes than the picture", RecordForm("QVXIMG32", 0, 1, pixel + pixel, 1, 1, "")},
      {"record with a negative pixel count", WithLE32(RecordForm("ViRadUri", 0, 1, "", 1, 1, ""), 12, 0xFFFFFFFF)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKelpSkinImage image;
    EXPECT_THROW_MSG(image.LoadFromStream(*StreamOf(c.Bytes)), EKelpSkinImageException, L"Skin image stream is damaged");
    // After a refusal the image must hold no picture, not one of the claimed size.
    EXPECT_TRUE(image.IsEmpty());
  }
  // Fields that do not fit their chunk are never read from the next one.
  const std::string shortIfam = Chunk("ifam", std::string(5, '\0') + "ab") + Chunk("zzzz", "1234");
  // One frame state takes four bytes, but the chunk has two left after its first five. The next
  // chunk has bytes enough to fill the gap, so this would load if reading ran on past the end of
  // its chunk.
  EXPECT_THROW(Loaded(ChunkList(2, shortIfam)), EReadError);
  EXPECT_THROW(Loaded(ChunkList(1, Chunk("layt", LaytPayload(false, 1).substr(0, 50)))), EReadError);
  // The chunk announces four bytes and the stream ends after two; even an unknown chunk must be
  // there in full to be skipped.
  EXPECT_THROW(Loaded(ChunkList(1, Chunk("zzzz", "1234").substr(0, 10))), EReadError);
}

// The picture of a record form is made before its pixels are read, so the bytes it needs are
// checked first: 70 bytes must not get a picture of two gigabytes.
TEST(KelpGraphicsSkinImage, ARecordFormClaimingMorePictureThanItsStreamHoldsIsRefused) {
  for (const char* magic : {"QVXIMG32", "ViRadUri"}) {
    SCOPED_TRACE(magic);
    // 16384 * 32767 pixels take 2,147,418,112 bytes, just under 2^31. The limit on sizes lets this
    // pass, so the comparison with the bytes left in the stream has to stop it.
    const std::string record = RecordForm(magic, 0, 1, "", 16384, 32767, "");
    ASSERT_EQ(70u, record.size());
    TKelpSkinImage image;
    EXPECT_THROW_MSG(image.LoadFromStream(*StreamOf(record)), EReadError, L"Stream read error");
    EXPECT_TRUE(image.IsEmpty());
    // One pixel more than the stream holds is refused the same way.
    EXPECT_THROW(Loaded(RecordForm(magic, 0, 1, "abcd", 2, 1, "abc")), EReadError);
  }
}

TEST(KelpGraphicsSkinImage, EveryTruncationRaisesADocumentedError) {
  TOwned<TKelpSkinImage> image = ImageOf(16, 16, Pattern);
  // Frames and an analysis are added so that the stream also has frame states at which it can be
  // cut.
  image->SetFrameCount(4);
  image->CalculateFramesInfo();
  for (TKelpSkinImageCompressionLevel level : {TKelpSkinImageCompressionLevel::None, TKelpSkinImageCompressionLevel::Fastest}) {
    TCompressionLevel scope(level);
    const std::string bytes = Saved(*image);
    // Begins just behind the magic and the version, where the stream is still recognised as a
    // chunk list and the count is the first thing missing.
    for (size_t length = 12; length < bytes.size(); ++length) {
      SCOPED_TRACE(length);
      bool raised = false;
      try {
        TOwned<TKelpSkinImage> loaded = Loaded(bytes.substr(0, length));
        // Packed pixels are unpacked at first use, so a stream whose damage loading did not notice
        // must fail here at the latest.
        loaded->Bits();
      } catch (const EReadError&) {
        raised = true;
      } catch (const EKelpSkinImageException&) {
        raised = true;
      } catch (const EZLibError&) {
        raised = true;
      }
      EXPECT_TRUE(raised) << "a stream cut to " << length << " of " << bytes.size() << " bytes loaded";
    }
  }
}

TEST(KelpGraphicsSkinImage, OlderRecordForms) {
  struct TCase {
    const char* Magic;
    uint8_t Stored;
    uint8_t Expected;
  };
  // The same number means different things in the two forms: a stored 2 is tiling in "ViRadUri"
  // but centring in "QVXIMG32". The numbers must therefore be translated by form and not copied.
  const TCase cases[] = {
      {"ViRadUri", 3, kpSkinCenter}, {"ViRadUri", 1, kpSkinStretch}, {"ViRadUri", 0, kpSkinStretch},
      {"ViRadUri", 2, kpSkinTile},   {"QVXIMG32", 2, kpSkinCenter},
  };
  const std::string pixels("\x01\x02\x03\xFF\x04\x05\x06\xFF", 8);
  const std::string offsets = Le32(5) + Le32(6) + Le32(7) + Le32(8);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Magic) + " " + std::to_string(c.Stored));
    const bool qvx = c.Magic[0] == 'Q';
    // "QVXIMG32" has two more bytes between the pixels and the content offsets. If they were not
    // stepped over, the offsets would be read two bytes early.
    TOwned<TKelpSkinImage> image =
        Loaded(RecordForm(c.Magic, c.Stored, 2, pixels, 2, 1, (qvx ? std::string("FF") : "") + offsets));
    EXPECT_EQ(c.Expected, image->StretchMode());
    EXPECT_EQ(2, image->FrameCount());
    EXPECT_EQ(7, image->FrameOption());
    EXPECT_EQ(42, image->FrameData());
    EXPECT_EQ(3, image->Margins().right);
    EXPECT_EQ(8, image->ContentOffsets().bottom);
    EXPECT_TRUE(image->IsPremultiplied());
    // Both pixels are opaque, so this answer comes from the flag in the record and not from
    // looking at the pixels.
    EXPECT_EQ(TKelpBoolean::True, image->HasAlphaState());
    EXPECT_EQ(6, image->Bits()[1].R);
  }
  // Three bytes cannot hold the four offsets, which need 16. For this optional tail that is no
  // error, and the offsets stay zero.
  TOwned<TKelpSkinImage> noOffsets = Loaded(RecordForm("ViRadUri", 0, 1, pixels, 2, 1, "abc"));
  EXPECT_EQ(0, noOffsets->ContentOffsets().left);
  EXPECT_EQ(0, noOffsets->ContentOffsets().bottom);
}

TEST(KelpGraphicsSkinImage, OtherStreamsAreReadAsPictures) {
  {
    SCOPED_TRACE("24-bit BMP");
    TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(2, 2, pf24bit, false);
    TPixels pixels{kSkinMagenta, {1, 2, 3, 0}, {4, 5, 6, 0}, kSkinMagenta};
    kpSetBitmapBits(bitmap.get(), pixels.data());
    TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
    // A plain bitmap file has none of the skin image magics and is read as an ordinary picture,
    // with magenta keyed as in LoadFromBitmap.
    bitmap->SaveToStream(stream.get());
    TOwned<TKelpSkinImage> image = Loaded(BytesOf(*stream));
    ASSERT_EQ(4, image->Count());
    EXPECT_EQ(0, image->Bits()[0].A);
    EXPECT_EQ(255, image->Bits()[1].A);
    EXPECT_TRUE(image->GetHasAlpha());
  }
  {
    SCOPED_TRACE("PNG with alpha");
    TPixels pixels{{0, 0, 0, 0}, {0, 0, 128, 128}, {10, 20, 30, 255}, {0, 0, 0, 0}};
    TKelpGdipBitmap bitmap(kpGdipCreateBitmap(2, 2, pixels.data(), PixelFormat32bppPARGB));
    TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
    kpGdipSaveImageToStream(bitmap.Get(), stream.get(), L"image/png", nullptr);
    TOwned<TKelpSkinImage> image = Loaded(BytesOf(*stream));
    ASSERT_EQ(4, image->Count());
    // Puts the pixels into a known form before they are checked, whichever alpha form the decoder
    // delivered.
    image->SetPremultiplied(true);
    EXPECT_EQ(0, image->Bits()[0].A);
    EXPECT_NEAR(128, image->Bits()[1].A, 1);
    EXPECT_EQ(255, image->Bits()[2].A);
    EXPECT_TRUE(image->GetHasAlpha());
  }
  {
    SCOPED_TRACE("the current magic with another version");
    // Offset 8 is the version, right behind the magic. With 2 in it the stream is not taken for
    // the known form and must not load.
    std::string bytes = WithLE32(Saved(*ImageOf(1, 1, Pattern)), 8, 2);
    EXPECT_THROW(Loaded(bytes), Exception);
  }
  // Five bytes are shorter than a magic; this gives an empty image and no exception.
  EXPECT_TRUE(Loaded("short")->IsEmpty());
}

// ---- Drawing --------------------------------------------------------------------------------------

TPixels DibPixels(TKelpDib& dib) {
  // Waits for GDI to finish batched calls, since the pixels are read straight from the DIB's
  // memory.
  GdiFlush();
  return TPixels(dib.Pixels(), dib.Pixels() + dib.Count());
}

TKelpPixel32 DibPixel(TKelpDib& dib, int x, int y) {
  GdiFlush();
  return dib.Pixels()[y * dib.Width() + x];
}

// GDI+ fills may round a channel by one.
bool Near(const TKelpPixel32& a, const TKelpPixel32& b) {
  return std::abs(a.B - b.B) <= 1 && std::abs(a.G - b.G) <= 1 && std::abs(a.R - b.R) <= 1 && std::abs(a.A - b.A) <= 1;
}

// The image drawn with FrameIndex into a fresh DIB of Width x Height.
TOwned<TKelpDib> Drawn(TKelpSkinImage& image, int width, int height, int frameIndex = 0, uint8_t alpha = 255,
                       bool enabled = true) {
  // A fresh DIB is fully transparent, so an untouched pixel reads as zero and drawn ones hold the
  // blended result alone.
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
  image.Draw(dib->GetCanvas(), dib->GetClientRect(), frameIndex, enabled, alpha);
  return dib;
}

constexpr TKelpPixel32 kSkinGreen{0, 200, 0, 255};

TEST(KelpGraphicsSkinImage, TransparentFramesDrawNothingAndUniformFramesFillOpaquely) {
  // Frame 0 transparent, frame 1 one opaque colour, frame 2 translucent.
  TOwned<TKelpSkinImage> image =
      ImageOf(30, 10, [](int x, int) { return x < 10 ? TKelpPixel32{} : x < 20 ? kSkinGreen : TKelpPixel32{0, 0, 0x40, 0x80}; });
  image->SetFrameCount(3);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(16, 8);
  // A recognisable background: even a draw that wrote transparent black would alter it, so the
  // comparison proves that nothing was written.
  for (TKelpPixel32& pixel : std::span(dib->Pixels(), dib->Count()))
    pixel = {1, 2, 3, 4};
  const TPixels before = DibPixels(*dib);
  image->Draw(dib->GetCanvas(), dib->GetClientRect(), 0, true, 255);
  EXPECT_EQ(DibPixels(*dib), before);

  // Alpha 128 is passed, yet the pixels must come out in full green: a frame of one opaque colour
  // is filled without regard to the alpha.
  image->Draw(dib->GetCanvas(), RECT{2, 2, 14, 6}, 1, true, 128);
  EXPECT_PRED2(Near, DibPixel(*dib, 2, 2), kSkinGreen);
  EXPECT_PRED2(Near, DibPixel(*dib, 13, 5), kSkinGreen);
  EXPECT_EQ(DibPixel(*dib, 1, 1), (TKelpPixel32{1, 2, 3, 4}));

  // An index outside the frames draws frame 0.
  TOwned<TKelpDib> outside = Drawn(*image, 8, 8, 7);
  // Frame 0 is the transparent one, so falling back to it leaves 64 empty pixels.
  EXPECT_EQ(DibPixels(*outside), TPixels(64));
}

TEST(KelpGraphicsSkinImage, NinePartKeepsTheCornersPixelForPixel) {
  const TKelpPixel32 corners[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  // The corner index is two for the right side plus one for the bottom: 0 top left, 1 bottom left,
  // 2 top right, 3 bottom right. The rest is patterned, so the frame cannot be filled as one
  // colour.
  TOwned<TKelpSkinImage> image = ImageOf(20, 20, [&](int x, int y) {
    if ((x < 4 || x >= 16) && (y < 4 || y >= 16))
      return corners[(x >= 16) * 2 + (y >= 16)];
    return Pattern(x, y);
  });
  image->SetMargins(RECT{4, 4, 4, 4});
  for (uint8_t alpha : {uint8_t(255), uint8_t(200)}) {
    SCOPED_TRACE(alpha);
    TOwned<TKelpDib> dib = Drawn(*image, 100, 40, 0, alpha);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // On an empty surface a blended premultiplied pixel is the source times the alpha: at 200
        // a channel of 255 becomes 200, and so does the pixel's own alpha.
        const auto scaled = [&](TKelpPixel32 p) {
          return TKelpPixel32{uint8_t(p.B * alpha / 255), uint8_t(p.G * alpha / 255), uint8_t(p.R * alpha / 255),
                              uint8_t(p.A * alpha / 255)};
        };
        EXPECT_PRED2(Near, DibPixel(*dib, x, y), scaled(corners[0]));
        // The surface is 100 x 40, so corners of 4 x 4 start at 96 across and 36 down. They must
        // arrive unscaled, although the parts between them are stretched.
        EXPECT_PRED2(Near, DibPixel(*dib, x, 36 + y), scaled(corners[1]));
        EXPECT_PRED2(Near, DibPixel(*dib, 96 + x, y), scaled(corners[2]));
        EXPECT_PRED2(Near, DibPixel(*dib, 96 + x, 36 + y), scaled(corners[3]));
      }
  }
}

TEST(KelpGraphicsSkinImage, CentreModeDrawsTheFrameOnceUnscaled) {
  TOwned<TKelpSkinImage> image = ImageOf(20, 20, Pattern);
  image->SetStretchMode(kpSkinCenter);
  TOwned<TKelpDib> dib = Drawn(*image, 100, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      // Half of the space left over is on each side: (100 - 20) / 2 = 40 across and (40 - 20) / 2
      // = 10 down.
      const bool inside = x >= 40 && x < 60 && y >= 10 && y < 30;
      ASSERT_EQ(DibPixel(*dib, x, y), inside ? Pattern(x - 40, y - 10) : TKelpPixel32{}) << x << "," << y;
    }
}

TEST(KelpGraphicsSkinImage, TileAreasMapTheFivePartsAlongTheAxis) {
  // Every column of the 30-pixel frame has its own colour, held in G.
  const auto column = [](int x, int) { return TKelpPixel32{0, uint8_t(x * 8), 0, 255}; };
  // Recovers the source column from the colour. The last column gives 29 * 8 = 232, which still
  // fits a byte, so the mapping is unique.
  const auto sourceColumn = [](TKelpPixel32 p) { return p.G / 8; };
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical);
    TOwned<TKelpSkinImage> image =
        vertical ? ImageOf(3, 30, [&](int x, int y) { return column(y, x); }) : ImageOf(30, 3, column);
    // Here the rectangle is not four edges but two areas, each a start and a length: left 5 with
    // top 5 means 5 to 10, right 20 with bottom 5 means 20 to 25.
    image->SetTileAreas(RECT{5, 5, 20, 5});
    image->SetTileAreasVertical(vertical);
    TOwned<TKelpDib> dib = vertical ? Drawn(*image, 3, 60) : Drawn(*image, 60, 3);
    const auto at = [&](int i) { return sourceColumn(vertical ? DibPixel(*dib, 1, i) : DibPixel(*dib, i, 1)); };
    struct TPart {
      int DestStart, DestEnd, SourceStart, SourceEnd;
    };
    // The fixed parts keep their 5, 10 and 5 pixels, 20 together. The 40 left of the 60 are shared
    // by the two areas, 20 each, which puts them at 5 to 25 and 35 to 55.
    for (const TPart& part : {TPart{0, 5, 0, 5}, TPart{5, 25, 5, 10}, TPart{25, 35, 10, 20}, TPart{35, 55, 20, 25},
                              TPart{55, 60, 25, 30}}) {
      SCOPED_TRACE(part.DestStart);
      EXPECT_EQ(at(part.DestStart), part.SourceStart);
      EXPECT_EQ(at(part.DestEnd - 1), part.SourceEnd - 1);
      // Inside a part no pixel may come from a neighbouring one, which would show as a seam when
      // the area is stretched.
      for (int i = part.DestStart; i < part.DestEnd; ++i) {
        EXPECT_GE(at(i), part.SourceStart);
        EXPECT_LT(at(i), part.SourceEnd);
      }
    }
    // Unscaled parts are copied one to one.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(at(i), i);
      EXPECT_EQ(at(25 + i * 2), 10 + i * 2);
      EXPECT_EQ(at(55 + i), 25 + i);
    }
  }
}

TEST(KelpGraphicsSkinImage, AlphaTilingMatchesAReferenceTilingOnAndOffScreen) {
  // A translucent frame, so each tile is blended.
  TOwned<TKelpSkinImage> image =
      ImageOf(4, 3, [](int x, int y) { return TKelpPixel32{uint8_t(x * 40), uint8_t(y * 60), 90, uint8_t(100 + x * 30)}; });
  // Tiles are 4 x 3, so 10 x 6 needs 3 by 2 of them and 22 x 13 needs 6 by 5, the last ones cut
  // off.
  image->SetStretchMode(kpSkinTile);
  struct TRow {
    int Width, Height;  // 6 tiles are blended one by one, 30 composed off screen
  };
  for (const TRow& row : {TRow{10, 6}, TRow{22, 13}}) {
    SCOPED_TRACE(row.Width);
    TOwned<TKelpDib> dib = Drawn(*image, row.Width, row.Height, 0, 200);

    TOwned<TKelpDib> source = MakeOwned<TKelpDib>(4, 3);
    // Copied after the image has been drawn, so the reference starts from the pixels in the state
    // the draw left them.
    std::memcpy(source->Pixels(), image->Bits(), size_t(image->Count()) * sizeof(TKelpPixel32));
    TOwned<TKelpDib> tiles = MakeOwned<TKelpDib>(row.Width, row.Height);
    kpTileBlt(tiles->DC(), source->DC(), tiles->GetClientRect(), source->GetClientRect());
    TOwned<TKelpDib> reference = MakeOwned<TKelpDib>(row.Width, row.Height);
    // The reference tiles first by plain copying and then blends the whole area once. Blending
    // tile by tile must give exactly the same bytes, because tiles do not overlap.
    GdiAlphaBlend(reference->DC(), 0, 0, row.Width, row.Height, tiles->DC(), 0, 0, row.Width, row.Height,
                  BLENDFUNCTION{AC_SRC_OVER, 0, 200, AC_SRC_ALPHA});
    EXPECT_EQ(DibPixels(*dib), DibPixels(*reference));
  }
}

// Borders wider together than the rectangle shrink in proportion instead of overlapping: an
// overlap would blend the frame's alpha 140 two to four times over itself.
TEST(KelpGraphicsSkinImage, MarginsWiderThanTheRectangleShrinkWithoutOverlapping) {
  constexpr TKelpPixel32 translucent{40, 90, 130, 140};
  TOwned<TKelpSkinImage> image = ImageOf(20, 20, [&](int, int) { return translucent; });
  image->SetMargins(RECT{8, 8, 8, 8});
  // Mixed colours keep the frame from being filled as one colour.
  image->Bits()[0] = TKelpPixel32{10, 20, 30, 140};
  struct TRow {
    int Width, Height;
  };
  // The borders need 16 pixels in each direction. The rows are too small both ways, across only,
  // down only, and with a single pixel to share.
  for (const TRow& row : {TRow{14, 14}, TRow{14, 40}, TRow{40, 5}, TRow{1, 1}}) {
    SCOPED_TRACE(std::to_string(row.Width) + "x" + std::to_string(row.Height));
    TOwned<TKelpDib> dib = Drawn(*image, row.Width, row.Height);
    // One blend onto an empty surface leaves alpha 140. A second one over it would give about 140
    // + 140 * 115 / 255 = 203, so any overlap shows.
    for (const TKelpPixel32& pixel : DibPixels(*dib))
      ASSERT_EQ(140, pixel.A);
  }
}

// At a scale the layout is drawn larger: borders, the centred frame and tiles grow by
// ScaleDpi / 96, and the pixels inside them stay the picture's.
TEST(KelpGraphicsSkinImage, TheLayoutIsDrawnAtTheScale) {
  constexpr TKelpPixel32 border{0, 0, 200, 255};
  constexpr TKelpPixel32 inside{0, 200, 0, 255};
  TOwned<TKelpSkinImage> framed = ImageOf(10, 10, [&](int x, int y) {
    return x == 0 || y == 0 || x == 9 || y == 9 ? border : inside;
  });
  framed->SetMargins(RECT{1, 1, 1, 1});
  struct TRow {
    int ScaleDpi;
    int BorderWidth;  // kpDpiScale of one pixel
  };
  // One pixel at 144 DPI would be 1.5 and is rounded to 2, the same as at 192; 288 gives 3.
  for (const TRow& row : {TRow{96, 1}, TRow{144, 2}, TRow{192, 2}, TRow{288, 3}}) {
    SCOPED_TRACE(row.ScaleDpi);
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(40, 30);
    framed->Draw(dib->GetCanvas(), dib->GetClientRect(), 0, true, 255, row.ScaleDpi);
    for (int i = 0; i < row.BorderWidth; ++i) {
      // Looks at the middle of all four sides, counting inwards from both ends of the 40 x 30
      // surface.
      EXPECT_EQ(border, DibPixel(*dib, i, 15));
      EXPECT_EQ(border, DibPixel(*dib, 39 - i, 15));
      EXPECT_EQ(border, DibPixel(*dib, 20, i));
      EXPECT_EQ(border, DibPixel(*dib, 20, 29 - i));
    }
    // The pixel just behind the border must already belong to the inside, so the border is not
    // wider than expected either.
    EXPECT_EQ(inside, DibPixel(*dib, row.BorderWidth, 15));
    EXPECT_EQ(inside, DibPixel(*dib, 20, row.BorderWidth));
  }

  TOwned<TKelpSkinImage> centred = ImageOf(10, 6, Pattern);
  centred->SetStretchMode(kpSkinCenter);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(40, 30);
  centred->Draw(dib->GetCanvas(), dib->GetClientRect(), 0, true, 255, 192);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool drawn = x >= 10 && x < 30 && y >= 9 && y < 21;  // 20 x 12, centred
      ASSERT_EQ(DibPixel(*dib, x, y).A, drawn ? 255 : 0) << x << "," << y;
    }
  // At twice the size the 10 x 6 frame starts at (10, 9). Its last pixel, (29, 20), comes from (19
  // / 2, 11 / 2) = (9, 5), the last one of the picture.
  EXPECT_EQ(Pattern(0, 0), DibPixel(*dib, 10, 9));
  EXPECT_EQ(Pattern(9, 5), DibPixel(*dib, 29, 20));

  TOwned<TKelpSkinImage> tiled = ImageOf(4, 3, Pattern);
  tiled->SetStretchMode(kpSkinTile);
  // The second number serves here as the size of one picture pixel: at 192 DPI column 9 shows 9 /
  // 2 % 4 = 0, the start of the second tile.
  for (const TRow& row : {TRow{192, 2}, TRow{96, 1}}) {
    SCOPED_TRACE(row.ScaleDpi);
    // 37 x 25 is a multiple of the tile at neither scale, so cut tiles at the right and bottom are
    // covered too.
    dib = MakeOwned<TKelpDib>(37, 25);
    tiled->Draw(dib->GetCanvas(), dib->GetClientRect(), 0, true, 255, row.ScaleDpi);
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(Pattern(x / row.BorderWidth % 4, y / row.BorderWidth % 3), DibPixel(*dib, x, y)) << x << "," << y;
  }
}

// A tiled draw composes only what the canvas shows of the rectangle, and what it shows is the
// tiling of the whole rectangle, for a few tiles and for many, blended and copied.
TEST(KelpGraphicsSkinImage, TilingInsideAClipMatchesTheWholeTiling) {
  const auto translucentPixel = [](int x, int y) {
    return TKelpPixel32{uint8_t(x * 40), uint8_t(y * 60), 90, uint8_t(100 + x * 30)};
  };
  struct TRow {
    const char* Name;
    bool Opaque;
    RECT Clip;
  };
  const TRow rows[] = {
      {"blended, many tiles", false, {5, 4, 31, 19}},
      {"blended, four tiles", false, {9, 7, 14, 10}},
      {"copied, many tiles", true, {5, 4, 31, 19}},
      {"copied, four tiles", true, {9, 7, 14, 10}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpSkinImage> image = row.Opaque ? ImageOf(4, 3, Pattern) : ImageOf(4, 3, translucentPixel);
    image->SetStretchMode(kpSkinTile);
    const RECT dest{-3, -2, 900, 700};  // far beyond the 40 x 30 surface
    // Opaque pixels at full alpha can be copied, while translucent ones at 200 must be blended;
    // the row names refer to these two ways.
    const uint8_t alpha = row.Opaque ? 255 : 200;
    TOwned<TKelpDib> whole = MakeOwned<TKelpDib>(40, 30);
    image->Draw(whole->GetCanvas(), dest, 0, true, alpha);
    TOwned<TKelpDib> clipped = MakeOwned<TKelpDib>(40, 30);
    // Set on the device context before drawing, so the image can find out how little of the large
    // rectangle is visible.
    IntersectClipRect(clipped->DC(), row.Clip.left, row.Clip.top, row.Clip.right, row.Clip.bottom);
    image->Draw(clipped->GetCanvas(), dest, 0, true, alpha);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const POINT point{x, y};
        // PtInRect leaves out the right and bottom edges, just as the clip does, so both agree on
        // which pixels are inside.
        const bool inside = PtInRect(&row.Clip, point) != FALSE;
        ASSERT_EQ(DibPixel(*clipped, x, y), inside ? DibPixel(*whole, x, y) : TKelpPixel32{}) << x << "," << y;
      }
    if (row.Opaque) {
      EXPECT_EQ(Pattern(3, 2), DibPixel(*whole, 0, 0));  // the grid starts at -3, -2
    }
  }
}

// For a person to look at: build/tests/skin-image-sample.png. Top: one framed picture drawn at
// 96, 144 and 192 DPI into rectangles of the same size (the border grows, the corners stay
// round). Middle: a translucent frame with 8-pixel borders in rectangles from 40 down to 6
// pixels (an even tint, no darker bands where borders would overlap). Bottom: a tiled area, the
// right half clipped away.
TEST(KelpGraphicsSkinImage, SamplePictureOfTheLayoutsForAPerson) {
  // This test compares nothing; it draws over a checkerboard, on which translucent parts can be
  // seen, and writes the result to a file.
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 150);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 300; ++x)
      dib->Pixels()[y * 300 + x] = (x / 8 + y / 8) % 2 == 0 ? TKelpPixel32{255, 255, 255, 255} : TKelpPixel32{220, 220, 220, 255};
  TOwned<TKelpSkinImage> button = ImageOf(20, 20, [](int x, int y) {
    // Distance to the nearest side: 0 and 1 are border, more is the filled inside. At a corner,
    // (0, 0), (1, 0) and (0, 1) are left transparent, while (1, 1) stays border.
    const int edge = std::min(std::min(x, y), std::min(19 - x, 19 - y));
    if ((x < 2 || x > 17) && (y < 2 || y > 17) && edge == 0)
      return TKelpPixel32{};  // rounded corners
    return edge < 2 ? TKelpPixel32{120, 40, 20, 255} : TKelpPixel32{uint8_t(230 - y * 4), uint8_t(190 - y * 3), 90, 255};
  });
  button->SetMargins(RECT{6, 6, 6, 6});
  int left = 10;
  for (int dpi : {96, 144, 192}) {
    button->Draw(dib->GetCanvas(), RECT{left, 10, left + 80, 50}, 0, true, 255, dpi);
    // 80 pixels of button and a gap of 15.
    left += 95;
  }
  // Border and middle have the same alpha but different colours, so borders that overlapped would
  // stand out as darker bands.
  TOwned<TKelpSkinImage> glass = ImageOf(20, 20, [](int x, int y) {
    return x < 8 || y < 8 || x >= 12 || y >= 12 ? TKelpPixel32{10, 20, 140, 140} : TKelpPixel32{0, 0, 70, 140};
  });
  glass->SetMargins(RECT{8, 8, 8, 8});
  left = 10;
  // Two borders of 8 need 16 pixels, so 16 just fits and 14, 10 and 6 force them to shrink.
  for (int size : {40, 24, 16, 14, 10, 6}) {
    glass->Draw(dib->GetCanvas(), RECT{left, 60, left + size, 60 + size}, 0, true, 255);
    left += size + 12;
  }
  TOwned<TKelpSkinImage> tile = ImageOf(4, 4, [](int x, int y) {
    return (x + y) % 4 == 0 ? TKelpPixel32{0, 100, 0, 200} : TKelpPixel32{0, 30, 0, 60};
  });
  tile->SetStretchMode(kpSkinTile);
  {
    TKelpSavedClipRegion saved(dib->DC());
    // The tiled rectangle runs from 10 to 290 and is clipped at 160, a little past its middle.
    IntersectClipRect(dib->DC(), 0, 0, 160, 150);
    tile->Draw(dib->GetCanvas(), RECT{10, 110, 290, 140}, 0, true, 255);
  }
  WriteSamplePicture(dib.get(), L"skin-image-sample.png");
}

TEST(KelpGraphicsSkinImage, DisabledDrawingIsGreyAtAboutHalfAlpha) {
  TOwned<TKelpSkinImage> image = ImageOf(8, 8, [](int x, int) { return TKelpPixel32{uint8_t(x * 30), 20, 230, 255}; });
  TOwned<TKelpDib> dib = Drawn(*image, 16, 16, 0, 255, false);
  for (const TKelpPixel32& pixel : DibPixels(*dib)) {
    // Equal channels mean grey. The alpha is about half of the 255 asked for, and no channel may
    // exceed it because the result is premultiplied.
    ASSERT_EQ(pixel.R, pixel.G);
    ASSERT_EQ(pixel.G, pixel.B);
    ASSERT_NEAR(pixel.A, 128, 2);
    ASSERT_LE(pixel.R, pixel.A);
  }
}

TEST(KelpGraphicsSkinImage, DrawingWakesASleepingImageWithIdenticalPixels) {
  // 256 pixels, the smallest picture that goes to sleep.
  TOwned<TKelpSkinImage> image = ImageOf(16, 16, Pattern);
  image->SetMargins(RECT{3, 3, 3, 3});
  const TPixels awake = DibPixels(*Drawn(*image, 40, 30, 0, 180));
  image->Dormant();
  ASSERT_TRUE(image->IsDormant());
  // Drawn with the same arguments as before; packing is lossless, so the pixels must match exactly
  // and not just nearly.
  EXPECT_EQ(DibPixels(*Drawn(*image, 40, 30, 0, 180)), awake);
  EXPECT_FALSE(image->IsDormant());
}

TEST(KelpGraphicsSkinImage, TwoThreadsDrawingGetTheSingleThreadResult) {
  TOwned<TKelpSkinImage> image = ImageOf(20, 20, [](int x, int y) { return TKelpPixel32{uint8_t(x * 9), uint8_t(y * 9), 50, uint8_t(60 + x * 5)}; });
  image->SetMargins(RECT{4, 5, 6, 3});
  // Drawn on one thread before the second one starts, so it is a reliable reference.
  const TPixels expected = DibPixels(*Drawn(*image, 50, 30, 0, 220));
  const auto drawMany = [&](bool& same) {
    // Each thread has a surface of its own; the image is the one object they share.
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(50, 30);
    same = true;
    for (int i = 0; i < 500 && same; ++i) {
      // The frame is translucent, so without clearing, repeated draws would build up and differ
      // from the single one.
      dib->Reset();
      image->Draw(dib->GetCanvas(), dib->GetClientRect(), 0, true, 220);
      same = DibPixels(*dib) == expected;
    }
  };
  bool first = false, second = false;
  // std::thread copies its arguments, so the flag goes in through std::ref. The second set of
  // draws runs on the test's own thread at the same time.
  std::thread worker(drawMany, std::ref(first));
  drawMany(second);
  // Joined before the flags are read and before the image goes away, since the worker writes one
  // and draws from the other.
  worker.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace
