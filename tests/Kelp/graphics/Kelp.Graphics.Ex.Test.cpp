/*
 * Checks the software blur, the 2D render base with its images and paths, and the blend modes
 * against three kinds of reference: a slow written-out computation, a log of calls, and pixels
 * worked out by hand. Pictures come from a fixed seed, so the tested code and the reference start
 * from equal pixels. Render and path tests use subclasses whose overrides append text to a Log, so
 * comparing one list checks the order, number and arguments of the calls. The filter tests share a
 * class-wide core cache and factory, which their fixture resets around each test.
 */
#include "Kelp.Graphics.Ex.h"

#include "Platform.Format.h"
#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Fixed so that a failing picture can be made again. Tests add small offsets to it to get
// different pictures, and several print it in their failure text.
constexpr unsigned kSeed = 20261215;

// Makes pixels that keep the premultiplied rule: no colour is above its alpha. Equal count and
// seed give equal pixels, which lets a test rebuild its input.
std::vector<TKelpPixel32> RandomPremultiplied(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<TKelpPixel32> pixels(static_cast<size_t>(count));
  for (TKelpPixel32& p : pixels) {
    const int alpha = int(random() % 256);
    p.A = uint8_t(alpha);
    // The divisor alpha + 1 makes alpha itself reachable and is never 0. Alpha 0 gives random() %
    // 1 = 0, so a fully transparent pixel has no colour left.
    p.R = uint8_t(random() % (alpha + 1));
    p.G = uint8_t(random() % (alpha + 1));
    p.B = uint8_t(random() % (alpha + 1));
  }
  return pixels;
}

// Numbers the channels B, G, R, A, the same order in which ReferenceBlur fills a pixel from
// values[0] to values[3]. The two must change together.
int Channel(const TKelpPixel32& p, int c) { return c == 0 ? p.B : c == 1 ? p.G : c == 2 ? p.R : p.A; }

// The blur written out: triangle weights R + 1 - |i|, edges repeated, each pass divided by
// (R + 1)^2.
std::vector<TKelpPixel32> ReferenceBlur(const std::vector<TKelpPixel32>& pixels, int width, int height, int r) {
  // This is the sum of the weights: for r = 2 they are 1, 2, 3, 2, 1, together 9 = 3 x 3. An even
  // area therefore keeps its value, and r = 0 copies the picture.
  const int divisor = (r + 1) * (r + 1);
  // Holds the result of the horizontal pass, four ints per pixel. The vertical pass must read from
  // here and not from the source, or the rows would stay unblurred.
  std::vector<int> planes(pixels.size() * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        // Cannot overflow for the radii used here: at r = 32 the largest sum is 255 x 33 x 33 =
        // 277695.
        int sum = 0;
        for (int i = -r; i <= r; ++i)
          sum += (r + 1 - std::abs(i)) * Channel(pixels[size_t(y) * width + std::clamp(x + i, 0, width - 1)], c);
        // The fraction is cut here, before the vertical pass, so the tested blur has to round at
        // the same point to match exactly. With r = 1 and a row of 10, 13 the left pixel is (10 +
        // 2 x 10 + 13) / 4 = 10 and the right one (10 + 2 x 13 + 13) / 4 = 12.
        planes[(size_t(y) * width + x) * 4 + c] = sum / divisor;
      }
  std::vector<TKelpPixel32> result(pixels.size());
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      int values[4];
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int i = -r; i <= r; ++i)
          sum += (r + 1 - std::abs(i)) * planes[(size_t(std::clamp(y + i, 0, height - 1)) * width + x) * 4 + c];
        values[c] = sum / divisor;
      }
      // The casts lose nothing: a weighted mean of values up to 255 stays within 255.
      result[size_t(y) * width + x] = {uint8_t(values[0]), uint8_t(values[1]), uint8_t(values[2]), uint8_t(values[3])};
    }
  return result;
}

// Puts the new core straight into an interface pointer, so its lifetime follows the reference
// count and no test deletes it by hand.
TInterfacePtr<IKelpBlurFilterCore> StackBlur(int radius) {
  return TInterfacePtr<IKelpBlurFilterCore>(New<TKelpSoftwareImplStackBlur>(radius));
}

// Demands exact equality with ReferenceBlur, rounding included, not just a close picture.
TEST(KelpGraphicsEx, StackBlurEqualsTheWrittenOutBlur) {
  struct TCase {
    int Width;
    int Height;
    int Radius;
  };
  // Radius 32 is larger than the picture: every sum reaches over both edges.
  const TCase cases[] = {{37, 23, 1}, {37, 23, 2}, {37, 23, 7}, {37, 23, 32}, {1, 23, 3}, {23, 1, 3}, {1, 1, 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " radius " + std::to_string(c.Radius) +
                 ", seed " + std::to_string(kSeed));
    // The radius is added to the seed, so pictures of the same size differ between radii.
    const std::vector<TKelpPixel32> source = RandomPremultiplied(c.Width * c.Height, kSeed + c.Radius);
    // Apply works in place, so the untouched source is kept for the reference.
    std::vector<TKelpPixel32> blurred = source;
    TInterfacePtr<IKelpBlurFilterCore> core = StackBlur(c.Radius);
    EXPECT_EQ(c.Radius, core->GetRadius());
    core->Apply(blurred.data(), c.Width, c.Height);
    EXPECT_EQ(ReferenceBlur(source, c.Width, c.Height, c.Radius), blurred);
    // Blurring must keep the premultiplied rule. It does when all four channels get the same
    // weights and the same rounding, because a smaller sum cannot give a larger quotient.
    for (const TKelpPixel32& p : blurred)
      ASSERT_TRUE(p.R <= p.A && p.G <= p.A && p.B <= p.A);
  }
}

TEST(KelpGraphicsEx, StackBlurClampsItsRadiusAndIgnoresEmptyPictures) {
  // A radius above 32 would write past the weights: it is clamped.
  TInterfacePtr<IKelpBlurFilterCore> core = StackBlur(40);
  // The radius that GetRadius reports must also be the one used: the picture is compared with a
  // reference of radius 32, not 40.
  EXPECT_EQ(32, core->GetRadius());
  const std::vector<TKelpPixel32> source = RandomPremultiplied(15 * 4, kSeed);
  std::vector<TKelpPixel32> blurred = source;
  core->Apply(blurred.data(), 15, 4);
  EXPECT_EQ(ReferenceBlur(source, 15, 4, 32), blurred);
  EXPECT_EQ(0, StackBlur(-3)->GetRadius());

  // A side of 0 has no pixels to blur, whatever the pointer.
  std::vector<TKelpPixel32> untouched = source;
  core->Apply(untouched.data(), 0, 4);
  core->Apply(untouched.data(), 15, 0);
  core->Apply(nullptr, 15, 4);
  EXPECT_EQ(source, untouched);
}

// A factory that counts the cores it makes, for the cache tests; the real one comes back after.
int GCoresMade = 0;
// Matches the signature SetCoreFactory takes. A rise in GCoresMade means the cache had no core for
// the asked radius, and an unchanged count means it was served from there.
TInterfacePtr<IKelpBlurFilterCore> CountingFactory(int radius) {
  ++GCoresMade;
  return StackBlur(radius);
}

// Gives each filter test an empty cache, a counting factory and a count of 0. Without it the
// counts would depend on which tests ran earlier in the process.
class KelpGraphicsExFilter : public testing::Test {
protected:
  void SetUp() override {
    // Must come before SetCoreFactory: releasing the class state also drops the factory, as the
    // end of the cache test shows, where a new radius gets no core.
    TKelpBlurFilter::ReleaseClassState();
    TKelpBlurFilter::SetCoreFactory(&CountingFactory);
    GCoresMade = 0;
  }
  void TearDown() override {
    // Drops the cores made through CountingFactory first. Register has to follow, since the
    // release would take away the factory it sets.
    TKelpBlurFilter::ReleaseClassState();
    TKelpSoftwareImplStackBlur::Register();
  }
};

// Follows Radius and CoreRadius together through the clamping, so the number a filter reports and
// the core it holds cannot drift apart unnoticed.
TEST_F(KelpGraphicsExFilter, RadiusIsClampedAndZeroBlursNothing) {
  TOwned<TKelpBlurFilter> filter = MakeOwned<TKelpBlurFilter>();
  // A new filter starts at radius 20 and already has its core. The counts in the cache test rely
  // on this.
  EXPECT_EQ(20, filter->Radius());
  EXPECT_EQ(20, filter->CoreRadius());
  filter->SetRadius(40);
  EXPECT_EQ(32, filter->Radius());
  EXPECT_EQ(32, filter->CoreRadius());
  filter->SetRadius(-1);
  EXPECT_EQ(0, filter->Radius());
  EXPECT_EQ(0, filter->CoreRadius());

  const std::vector<TKelpPixel32> source = RandomPremultiplied(6 * 5, kSeed);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(6, 5);
  std::copy(source.begin(), source.end(), dib->Pixels());
  // The radius is 0 here, after SetRadius(-1), so the pixels must come back unchanged. The same
  // DIB can then serve as fresh input for radius 2.
  filter->Apply(dib.get());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), dib->Pixels()));
  filter->SetRadius(2);
  filter->Apply(dib.get());
  const std::vector<TKelpPixel32> expected = ReferenceBlur(source, 6, 5, 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dib->Pixels()));
  filter->Apply(MakeOwned<TKelpDib>().get());  // empty: nothing
}

// Follows one core through its life by two signs: GCoresMade tells when a core is built, RefCount
// tells who still holds it.
TEST_F(KelpGraphicsExFilter, CoresAreSharedThroughACacheOfEight) {
  TOwned<TKelpBlurFilter> first = MakeOwned<TKelpBlurFilter>();
  TOwned<TKelpBlurFilter> second = MakeOwned<TKelpBlurFilter>();
  EXPECT_EQ(1, GCoresMade);
  EXPECT_EQ(first->Core(), second->Core());
  // Held by both filters and the cache.
  EXPECT_EQ(3, static_cast<TKelpSoftwareImplStackBlur*>(first->Core())->RefCount());

  // Starts at radius 20 like the others and takes the cached core, so it adds nothing to the
  // count: 1 core so far, plus 8 from the loop, makes 9.
  TOwned<TKelpBlurFilter> other = MakeOwned<TKelpBlurFilter>();
  for (int radius = 1; radius <= 8; ++radius)  // eight more radii: 20 is the oldest and goes
    other->SetRadius(radius);
  EXPECT_EQ(9, GCoresMade);
  // The cache has let go of the core for 20 and so has this third filter, which moved on to other
  // radii. The first two filters remain as holders.
  EXPECT_EQ(2, static_cast<TKelpSoftwareImplStackBlur*>(first->Core())->RefCount());
  TOwned<TKelpBlurFilter> third = MakeOwned<TKelpBlurFilter>();
  EXPECT_EQ(10, GCoresMade);
  // Radius 20 is no longer in the cache, so a tenth core is built although the first filter still
  // holds one of the same radius. The cache does not look for cores outside itself.
  EXPECT_NE(first->Core(), third->Core());
  other->SetRadius(8);  // still cached
  other->SetRadius(5);
  EXPECT_EQ(10, GCoresMade);

  // Without the cache the filters keep their cores; without a factory a new radius has none.
  TKelpBlurFilter::ReleaseClassState();
  // Still 2, as before the release: the cache had already given this core up, and the filters'
  // references are their own.
  EXPECT_EQ(2, static_cast<TKelpSoftwareImplStackBlur*>(first->Core())->RefCount());
  // Radius 3 was cached until the release. Now neither cache nor factory can supply it, and the
  // filter must end up with no core and a core radius of 0 instead of keeping the one for 5.
  other->SetRadius(3);
  EXPECT_EQ(nullptr, other->Core());
  EXPECT_EQ(0, other->CoreRadius());
}

// Runs without the fixture, so it uses whatever factory is registered at the time. That is why
// TearDown has to put one back.
TEST(KelpGraphicsEx, DibBlurUsesATemporaryFilter) {
  const std::vector<TKelpPixel32> source = RandomPremultiplied(9 * 7, kSeed);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(9, 7);
  std::copy(source.begin(), source.end(), dib->Pixels());
  dib->Blur(0);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), dib->Pixels()));
  dib->Blur(3);
  const std::vector<TKelpPixel32> expected = ReferenceBlur(source, 9, 7, 3);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dib->Pixels()));
  MakeOwned<TKelpDib>()->Blur(3);  // empty: nothing
}

// ---- 2D render base ---------------------------------------------------------------------------

std::wstring PointsText(const POINT* points, int count) {
  std::wstring text;
  for (int i = 0; i < count; ++i)
    text += FormatList(L"(%d,%d)", {int(points[i].x), int(points[i].y)});
  return text;
}

std::wstring RectText(const RECT& r) {
  return FormatList(L"%d,%d,%d,%d", {int(r.left), int(r.top), int(r.right), int(r.bottom)});
}

// A render whose abstract operations only log what reaches them.
class TRecording2DRender : public TKelp2DRender {
public:
  std::vector<std::wstring> Log;
  // Set to false to act as if the clip rectangle were fully hidden.
  bool ClipVisible = true;

  void BeginPaintRect(HDC dc, const RECT& updateRect) override {
    // Only the low 32 bits of the handle are logged. A test that expects a handle has to cut it in
    // the same way.
    Log.push_back(FormatList(L"BeginPaintRect %x %s", {unsigned(uintptr_t(dc)), RectText(updateRect)}));
  }
  void EndPaint() override { Log.push_back(L"EndPaint"); }
  std::wstring GetDescription() override { return L"Recording"; }
  std::wstring GetName() override { return L"Recording"; }
  bool IntersectClipRect(const RECT& rect, TKelpRenderClip& savedClip) override {
    // Logged after Shifted, that is with the origin taken off: at origin (1,2) the rectangle
    // 0,0,25,15 becomes -1,-2,24,13.
    Log.push_back(L"IntersectClipRect " + RectText(Shifted(rect)));
    if (ClipVisible)
      savedClip = this;
    return ClipVisible;
  }
  void RestoreClipRegion(TKelpRenderClip savedClip) override {
    // The clip token is this object's own address, handed out by IntersectClipRect. Any other
    // value is logged with a question mark, which makes the list comparison fail.
    Log.push_back(savedClip == this ? L"RestoreClipRegion" : L"RestoreClipRegion ?");
  }
  bool IsVisible(const RECT&) override { return true; }
  void DrawEllipse(float, float, float, float, TAlphaColor, float, TKelpRenderLineStyle) override {}
  void FillEllipse(float, float, float, float, TAlphaColor) override {}
  void Line(float, float, float, float, TAlphaColor, float, TKelpRenderLineStyle) override {}
  void Lines(const POINT* points, int count, TAlphaColor color, float width, TKelpRenderLineStyle style) override {
    Log.push_back(FormatList(L"Lines %d %s %x %d %d", {count, PointsText(points, count), unsigned(color.Value),
                                                   int(width), int(style)}));
  }
  TKelp2DRenderImage* CreateImage(void* bits, int width, int height, TKelpRenderAlphaFormat alphaFormat,
                                  TKelpRenderOwnership ownership) override {
    Log.push_back(FormatList(L"CreateImage %dx%d %d %d", {width, height, int(alphaFormat), int(ownership)}));
    LastBits = bits;
    // The image gets neither bits nor a size; only the render is recorded as its owner. The bits
    // pointer is kept in LastBits for tests that ask where the pixels came from.
    return New<TKelp2DRenderImage>(this);
  }
  void DrawImage(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect, uint8_t alpha) override {
    // An image that does not belong to this render leaves no entry, so an empty Log proves that it
    // was turned away.
    if (Owns(image))
      Log.push_back(FormatList(L"DrawImage %s %s %d", {RectText(Shifted(destRect)), RectText(sourceRect), int(alpha)}));
  }
  void DrawImageWithAttributes(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect,
                               TKelp2DRenderImageAttributes*) override {
    if (Owns(image))
      Log.push_back(FormatList(L"DrawImageWithAttributes %s %s", {RectText(Shifted(destRect)), RectText(sourceRect)}));
  }
  void DrawRectangle(float, float, float, float, TAlphaColor, float, TKelpRenderLineStyle) override {}
  void FillRectangleByTexture(const RECT&, TAlphaColor, TAlphaColor, int) override {}
  void FillRectangle(float, float, float, float, TAlphaColor) override {}
  void FillRectangleByGradient(const RECT&, TAlphaColor, TAlphaColor, bool) override {}
  void MeasureText(const std::wstring&, TFont*, RECT&, bool) override {}
  void DrawText(const std::wstring&, const RECT&, TAlphaColor, TFont*, TAlignment, TVerticalAlignment, bool) override {}
  TKelp2DRenderPath* CreatePath() override { return nullptr; }
  void DrawPath(TKelp2DRenderPath*, TAlphaColor, float, TKelpRenderLineStyle) override {}
  void FillPath(TKelp2DRenderPath*, TAlphaColor) override {}
  void DrawPolygon(const POINT* points, int highIndex, TAlphaColor color, float width,
                   TKelpRenderLineStyle style) override {
    // highIndex is the index of the last point, not a count, hence the + 1. Lines gets a real
    // count instead.
    Log.push_back(FormatList(L"DrawPolygon %s %x %d %d", {PointsText(points, highIndex + 1), unsigned(color.Value),
                                                      int(width), int(style)}));
  }
  void FillPolygon(const POINT* points, int highIndex, TAlphaColor color) override {
    Log.push_back(FormatList(L"FillPolygon %s %x", {PointsText(points, highIndex + 1), unsigned(color.Value)}));
  }
  void SaveWorldTransform(TKelpRenderTransform&) override {}
  void RestoreWorldTransform(TKelpRenderTransform) override {}
  void ModifyWorldTransform(const XFORM& x) override {
    // Factors are logged in tenths because the format takes whole numbers: 0.5 shows as 5 and 1 as
    // 10. Anything finer than a tenth is cut off.
    Log.push_back(FormatList(L"ModifyWorldTransform %d %d %d %d %d %d",
                         {int(x.eM11 * 10), int(x.eM12 * 10), int(x.eM21 * 10), int(x.eM22 * 10), int(x.eDx * 10),
                          int(x.eDy * 10)}));
  }
  void SetWorldTransform(const XFORM&) override {}
  void TransformPoints(TKelpPointF*, int) override {}

  void* LastBits = nullptr;
};

using TLog = std::vector<std::wstring>;

TEST(KelpGraphicsExRender, BeginPaintPassesTheClipBoxAndTheCanvasHandle) {
  TOwned<TKelpDib> dib(New<TKelpDib>(20, 10));
  TRecording2DRender render;
  // Narrows the clip so that it differs from the full 20 x 10 picture. Otherwise the test could
  // not tell the clip box from the DIB's size.
  IntersectClipRect(dib->DC(), 2, 3, 12, 8);
  render.BeginPaint(dib->DC());
  TKelpDibCanvas* canvas = dib->GetCanvas();
  render.BeginPaintCanvas(canvas);
  // Built with the same cast and format as in BeginPaintRect. Both entries expect it, since the
  // canvas draws on the DIB's own DC.
  const std::wstring handle = FormatList(L"%x", {unsigned(uintptr_t(dib->DC()))});
  EXPECT_EQ((TLog{L"BeginPaintRect " + handle + L" 2,3,12,8", L"BeginPaintRect " + handle + L" 2,3,12,8"}),
            render.Log);
}

TEST(KelpGraphicsExRender, TiledImageDrawsAGridInsideOneClip) {
  TRecording2DRender render;
  render.SetOrigin({1, 2});
  TOwned<TKelp2DRenderImage> image(New<TKelp2DRenderImage>(&render));
  // The source is 10 x 10, so a 25 x 15 target needs three columns, at 0, 10 and 20, and two rows,
  // at 0 and 10. Tiles keep their full size: the last column ends at 30, logged as 29 after the
  // origin shift, and the clip cuts off what lies beyond 25.
  render.DrawImageTiled(image.get(), RECT{0, 0, 25, 15}, RECT{5, 5, 15, 15}, nullptr);
  const TLog expected{L"IntersectClipRect -1,-2,24,13",
                      L"DrawImageWithAttributes -1,-2,9,8 5,5,15,15",
                      L"DrawImageWithAttributes 9,-2,19,8 5,5,15,15",
                      L"DrawImageWithAttributes 19,-2,29,8 5,5,15,15",
                      L"DrawImageWithAttributes -1,8,9,18 5,5,15,15",
                      L"DrawImageWithAttributes 9,8,19,18 5,5,15,15",
                      L"DrawImageWithAttributes 19,8,29,18 5,5,15,15",
                      L"RestoreClipRegion"};
  EXPECT_EQ(expected, render.Log);

  render.Log.clear();
  render.ClipVisible = false;
  render.DrawImageTiled(image.get(), RECT{0, 0, 25, 15}, RECT{5, 5, 15, 15}, nullptr);
  // With nothing visible no tile is drawn, and no restore follows, because no clip was saved.
  EXPECT_EQ((TLog{L"IntersectClipRect -1,-2,24,13"}), render.Log);
}

TEST(KelpGraphicsExRender, ShapesReachTheirBaseOperations) {
  TRecording2DRender render;
  const POINT points[] = {{1, 2}, {3, 4}, {5, 6}};
  // The fill must come before the outline, or it would cover the inner half of the line. The first
  // colour fills, the second draws the border.
  render.Polygon(points, 2, 0xFF112233, 0xFF445566, 2, TKelpRenderLineStyle::Dot);
  // In the base class curves end up as straight segments through the given points, and the tension
  // does not show in the Log. Highest index 1 means two points here, and index 2 in the next call
  // means three.
  render.FillCurve(0xFF000001, points, 1, 0.5f);
  render.DrawCurve(0xFF000002, points, 2, 0.5f, 3);
  // Must leave no entry at all, so the expected list ends with the Lines call before it.
  render.DrawCurve(0xFF000003, points, INT_MAX, 0.5f, 3);  // HighIndex + 1 would overflow
  const TLog expected{L"FillPolygon (1,2)(3,4)(5,6) FF112233", L"DrawPolygon (1,2)(3,4)(5,6) FF445566 2 2",
                      L"FillPolygon (1,2)(3,4) FF000001", L"Lines 3 (1,2)(3,4)(5,6) FF000002 3 0"};
  EXPECT_EQ(expected, render.Log);
}

TEST(KelpGraphicsExRender, WorldTransformsAndOrigin) {
  TRecording2DRender render;
  // Scaling fills only the diagonal, 2 and 0.5, logged as 20 and 5. The translation keeps an
  // identity diagonal, logged as 10 and 10, and sets the offsets.
  render.ScaleWorldTransform(2, 0.5f);
  render.TranslateWorldTransform(3, -4);
  EXPECT_EQ((TLog{L"ModifyWorldTransform 20 0 0 5 0 0", L"ModifyWorldTransform 10 0 0 10 30 -40"}), render.Log);

  render.SetOrigin({10, 20});
  // Returns the origin from before the call and subtracts its arguments: 10 - 3 = 7 and 20 - 4 =
  // 16.
  const POINT old = render.ModifyOrigin(3, 4);
  EXPECT_EQ(10, old.x);
  EXPECT_EQ(20, old.y);
  EXPECT_EQ(7, render.Origin().x);
  EXPECT_EQ(16, render.Origin().y);
}

TEST(KelpGraphicsExRender, ImagesFromDibs) {
  TRecording2DRender render;
  TOwned<TKelpDib> empty(New<TKelpDib>());
  // An empty DIB gives no image, and CreateImage is not even called, as the empty Log shows.
  EXPECT_EQ(nullptr, render.CreateImageFromDib(empty.get(), TKelpRenderOwnership::Copy));
  EXPECT_TRUE(render.Log.empty());

  // Held by a plain pointer on purpose: the call below passes it over as Owned, and a second owner
  // here would free it twice.
  TKelpDib* dib = New<TKelpDib>(4, 3);
  TOwned<TKelp2DRenderImage> image(render.CreateImageFromDib(dib, TKelpRenderOwnership::Owned));
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(static_cast<TObject*>(dib), image->SourceObject());  // freed with the image
  // Equal addresses show that the image was made on the DIB's pixels and not on a copy.
  EXPECT_EQ(static_cast<void*>(dib->Pixels()), render.LastBits);
  // The DIB's own pixels are referenced, never handed over as bits to free.
  EXPECT_EQ((TLog{L"CreateImage 4x3 2 1"}), render.Log);
}

TEST(KelpGraphicsExRender, DrawDibKeepsItsOwnCacheAndReplacesAForeignOne) {
  TOwned<TKelpDib> dib(New<TKelpDib>(4, 3));
  TRecording2DRender render;
  TRecording2DRender other;
  EXPECT_NE(render.RenderId(), other.RenderId());
  EXPECT_GT(render.RenderId(), 0);

  // Begins as an image of the other render, so the first DrawDib has to notice the wrong owner and
  // put a new image into the cache variable.
  TOwned<TKelp2DRenderImage> cache(New<TKelp2DRenderImage>(&other));
  render.DrawDib(dib.get(), RECT{1, 1, 9, 7}, &cache);
  ASSERT_TRUE(cache);
  EXPECT_EQ(&render, cache->Owner());
  TKelp2DRenderImage* kept = cache.get();
  render.DrawDib(dib.get(), RECT{1, 1, 9, 7}, &cache);
  // The same pointer after the second call means that the image was reused, which is why the Log
  // has no CreateImage between the first two DrawImage entries. The call without a cache has to
  // create one again.
  EXPECT_EQ(kept, cache.get());
  render.DrawDib(dib.get(), RECT{0, 0, 4, 3});
  // The recording image reports its size as 0 x 0.
  const TLog expected{L"CreateImage 4x3 2 1", L"DrawImage 1,1,9,7 0,0,0,0 255", L"DrawImage 1,1,9,7 0,0,0,0 255",
                      L"CreateImage 4x3 2 1", L"DrawImage 0,0,4,3 0,0,0,0 255"};
  EXPECT_EQ(expected, render.Log);
}

TEST(KelpGraphicsExRender, AResourceOfAnotherRenderIsIgnored) {
  TRecording2DRender render;
  // Declared outside the block so that the image outlives the render it belongs to. Its
  // destruction at the end of the test must cope with an owner that is already gone.
  TOwned<TKelp2DRenderImage> foreign;
  {
    TRecording2DRender other;
    foreign.reset(New<TKelp2DRenderImage>(&other));
    render.DrawImage(foreign.get(), RECT{0, 0, 1, 1}, RECT{0, 0, 1, 1}, 255);
  }
  TOwned<TKelp2DRenderImage> released(New<TKelp2DRenderImage>(&render));
  // After Release the render no longer counts the image as its own, although it was created for
  // it, so the draw below is dropped like that of a foreign one.
  released->Release();
  render.DrawImage(released.get(), RECT{0, 0, 1, 1}, RECT{0, 0, 1, 1}, 255);
  EXPECT_TRUE(render.Log.empty());
}

// A path that logs its figures; AddLine can be made to raise at one call.
class TRecordingPath : public TKelp2DRenderPath {
public:
  using TKelp2DRenderPath::TKelp2DRenderPath;
  std::vector<std::wstring> Log;
  // Number of AddLine calls to let through before one raises; -1 raises at none in these tests.
  int RaiseAtLine = -1;

  void AddArc(float cx, float cy, float rx, float ry, float start, float sweep) override {
    Log.push_back(FormatList(L"Arc %d %d %d %d %d %d", {int(cx), int(cy), int(rx), int(ry), int(start), int(sweep)}));
  }
  void AddLine(float x1, float y1, float x2, float y2) override {
    // Counts down on each call: a start value of 1 lets the first line pass at 1, raises on the
    // second at 0, and lets later ones pass again. The refused line is not logged.
    if (RaiseAtLine-- == 0)
      throw EInvalidOperation(L"line refused");
    Log.push_back(FormatList(L"Line %d %d %d %d", {int(x1), int(y1), int(x2), int(y2)}));
  }
  void FigureClose() override { Log.push_back(L"Close"); }
  void FigureStart() override { Log.push_back(L"Start"); }
};

// Since FigureStart would log an entry too, the expected lists also state that AddRoundRect does
// not call it.
TEST(KelpGraphicsExRender, RoundRectFigures) {
  struct TCase {
    const char* Name;
    float RX, RY;
    TLog Expected;
  };
  // With either radius 0 the figure is a plain rectangle. Only three sides are drawn as lines;
  // Close supplies the fourth, from 0,60 back to 0,0.
  const TLog plain{L"Line 0 0 90 0", L"Line 90 0 90 60", L"Line 90 60 0 60", L"Close"};
  // Corners run from the top edge round to the left one. Each arc is given by centre, radii, start
  // angle and a sweep of 90: with radii 6 and 3 the top right centre is 90 - 6 = 84 and 0 + 3 = 3,
  // starting at 270.
  const TCase cases[] = {
      {"radii inside the limits", 6, 3,
       {L"Line 6 0 84 0", L"Arc 84 3 6 3 270 90", L"Line 90 3 90 57", L"Arc 84 57 6 3 0 90", L"Line 84 60 6 60",
        L"Arc 6 57 6 3 90 90", L"Line 0 57 0 3", L"Arc 6 3 6 3 180 90", L"Close"}},
      // above a third of the width (30) and of the height (20)
      {"radii limited to a third", 50, 40,
       {L"Line 30 0 60 0", L"Arc 60 20 30 20 270 90", L"Line 90 20 90 40", L"Arc 60 40 30 20 0 90",
        L"Line 60 60 30 60", L"Arc 30 40 30 20 90 90", L"Line 0 40 0 20", L"Arc 30 20 30 20 180 90", L"Close"}},
      {"RX 0", 0, 5, plain},
      {"RY 0", 5, 0, plain},
  };
  TRecording2DRender render;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPath path(&render);
    path.AddRoundRect(TKelpRectF{0, 0, 90, 60}, c.RX, c.RY);
    EXPECT_EQ(c.Expected, path.Log);
  }
}

TEST(KelpGraphicsExRender, FiguresCloseWhenALineRaises) {
  TRecording2DRender render;
  // Radius 0 takes the plain path and 6 the rounded one. Both must close the figure even when the
  // exception passes through them.
  for (float radius : {0.0f, 6.0f}) {
    SCOPED_TRACE(radius);
    TRecordingPath path(&render);
    path.RaiseAtLine = 1;
    EXPECT_THROW_MSG(path.AddRoundRect(TKelpRectF{0, 0, 90, 60}, radius, radius), EInvalidOperation, L"line refused");
    ASSERT_FALSE(path.Log.empty());
    EXPECT_EQ(L"Close", path.Log.back());
  }
}

// ---- Blend modes ------------------------------------------------------------------------------

TKelpPixel32 Px(int b, int g, int r, int a) { return {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)}; }
// The value is stored as it stands, so for alpha below 255 it must already be premultiplied and
// not above the alpha: Grey(50, 128) stands for a straight grey of about 100.
TKelpPixel32 Grey(int v, int a = 255) { return Px(v, v, v, a); }

// The height follows from the count, so the number of pixels must be a multiple of the width. All
// of them are copied, whatever height the division gives.
TOwned<TKelpDib> DibOfPixels(const std::vector<TKelpPixel32>& pixels, int width) {
  TOwned<TKelpDib> dib(New<TKelpDib>(width, int(pixels.size()) / width));
  std::copy(pixels.begin(), pixels.end(), dib->Pixels());
  return dib;
}

// Blends a 1 x 1 picture. Blend takes the target first and changes it in place, while this helper
// takes the source first.
TKelpPixel32 BlendOne(TKelpBlendMode mode, TKelpPixel32 source, TKelpPixel32 target, uint8_t alpha) {
  TOwned<TKelpDib> s = DibOfPixels({source}, 1);
  TOwned<TKelpDib> t = DibOfPixels({target}, 1);
  TKelpSoftwareImplBlendMode::Blend(t.get(), s.get(), mode, alpha);
  return t->Pixels()[0];
}

// Turns bytes into decimal text, so a failed comparison shows readable channel values in the order
// B, G, R, A.
std::string PixelText(const TKelpPixel32& p) {
  return std::to_string(p.B) + "," + std::to_string(p.G) + "," + std::to_string(p.R) + "," + std::to_string(p.A);
}

TEST(KelpGraphicsExBlend, ModesByHand) {
  using M = TKelpBlendMode;
  struct TCase {
    M Mode;
    TKelpPixel32 Source, Target;
    // An int, so that the trace prints it as a number; a uint8_t would be streamed as a character.
    int Alpha;
    TKelpPixel32 Expected;
  };
  // The order of the operands matters in some modes. Subtract takes the source from the target,
  // 100 - 200, held at 0, and Divide is target over source, about half of 255. Addition reaches
  // 300 and is held at 255, and Screen gives 255 - 55 x 155 / 256 = 222.
  const TCase cases[] = {
      // opaque grey 200 over opaque grey 100
      {M::Multiply, Grey(200), Grey(100), 255, Grey(78)},
      {M::Screen, Grey(200), Grey(100), 255, Grey(222)},
      {M::Overlay, Grey(200), Grey(100), 255, Grey(156)},
      {M::Addition, Grey(200), Grey(100), 255, Grey(255)},
      {M::Subtract, Grey(200), Grey(100), 255, Grey(0)},
      {M::Difference, Grey(200), Grey(100), 255, Grey(100)},
      {M::Divide, Grey(200), Grey(100), 255, Grey(127)},
      {M::Lighten, Grey(200), Grey(100), 255, Grey(200)},
      {M::Darken, Grey(200), Grey(100), 255, Grey(100)},
      // constant alpha 128: 100 x 127 / 255 + 78 x 128 / 255
      {M::Multiply, Grey(200), Grey(100), 128, Grey(89)},
      // overlay's upper branch: target 200 >= 128 gives 255 - 55 x 55 x 2 / 256
      {M::Overlay, Grey(200), Grey(200), 255, Grey(232)},
      // the channels keep their order
      {M::Lighten, Px(10, 200, 250, 255), Px(200, 100, 50, 255), 255, Px(200, 200, 250, 255)},
      {M::Difference, Px(10, 200, 250, 255), Px(200, 100, 50, 255), 255, Px(190, 100, 200, 255)},
      // target alpha 128 (stored 50, straight about 100): T[200][50] x 128 / 255 + 200 x 127 / 255
      {M::Multiply, Grey(200), Grey(50, 128), 255, Grey(120)},
      {M::Screen, Grey(200), Grey(50, 128), 255, Grey(206)},
      // target alpha 0: the straight source (199), premultiplied again at 128
      {M::Multiply, Grey(100, 128), Grey(0, 0), 255, Grey(100, 128)},
      // half-covering source over an opaque target: straight 199, T = 77, premultiplied 39, over 100
      {M::Multiply, Grey(100, 128), Grey(100), 255, Grey(89)},
      {M::Darken, Grey(100, 128), Grey(100), 255, Grey(100)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << " source " << PixelText(c.Source) << " target "
                                    << PixelText(c.Target) << " alpha " << c.Alpha);
    EXPECT_EQ(PixelText(c.Expected), PixelText(BlendOne(c.Mode, c.Source, c.Target, uint8_t(c.Alpha))));
  }
}

TEST(KelpGraphicsExBlend, TransparentSourceLeavesTheTargetInEveryMode) {
  const TKelpPixel32 target = Px(40, 90, 160, 200);
  // Walks the modes by number, so it covers those from 0 up to Grayscale; a mode placed after that
  // one would need a new bound.
  for (int mode = 0; mode <= int(TKelpBlendMode::Grayscale); ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(PixelText(target), PixelText(BlendOne(TKelpBlendMode(mode), Px(0, 0, 0, 0), target, 255)));
  }
}

TEST(KelpGraphicsExBlend, NormalIsTheAlphaBlendOfEveryPixel) {
  const std::vector<TKelpPixel32> source = RandomPremultiplied(64 * 16, kSeed);
  // A different seed from the source, since blending a picture with itself would hide a mix-up of
  // the two.
  const std::vector<TKelpPixel32> target = RandomPremultiplied(64 * 16, kSeed + 1);
  TOwned<TKelpDib> s = DibOfPixels(source, 64);
  TOwned<TKelpDib> t = DibOfPixels(target, 64);
  TKelpSoftwareImplBlendMode::Blend(t.get(), s.get(), TKelpBlendMode::Normal, 180);
  for (size_t i = 0; i < target.size(); ++i) {
    TKelpPixel32 expected = target[i];
    // Changes its first argument, hence the copy of the target pixel. The constant alpha of 180
    // makes sure that it is passed on as well.
    TKelpColors::AlphaBlend(expected, source[i], 180);
    ASSERT_EQ(PixelText(expected), PixelText(t->Pixels()[i])) << "pixel " << i << " seed " << kSeed;
  }
}

TEST(KelpGraphicsExBlend, GrayscaleGreysWhereTheSourceCovers) {
  // Two rows with a transparent pixel on the left and an opaque one on the right, so a target
  // pixel changes only where the source covers it.
  TOwned<TKelpDib> s = DibOfPixels({Grey(0, 0), Grey(255), Grey(0, 0), Grey(255)}, 2);
  TOwned<TKelpDib> t = DibOfPixels({Px(10, 100, 200, 255), Px(10, 100, 200, 255), Px(30, 60, 90, 255), Px(30, 60, 90, 255)}, 2);
  TKelpSoftwareImplBlendMode::Blend(t.get(), s.get(), TKelpBlendMode::Grayscale, 255);
  TKelpPixel32 grey1 = Px(10, 100, 200, 255);
  TKelpColors::Grayscale(grey1);
  TKelpPixel32 grey2 = Px(30, 60, 90, 255);
  TKelpColors::Grayscale(grey2);
  EXPECT_EQ(PixelText(Px(10, 100, 200, 255)), PixelText(t->Pixels()[0]));
  EXPECT_EQ(PixelText(grey1), PixelText(t->Pixels()[1]));
  EXPECT_EQ(PixelText(Px(30, 60, 90, 255)), PixelText(t->Pixels()[2]));
  EXPECT_EQ(PixelText(grey2), PixelText(t->Pixels()[3]));
}

TEST(KelpGraphicsExBlend, DifferentSizesRaise) {
  TOwned<TKelpDib> a(New<TKelpDib>(4, 4));
  // Only the height differs, so a check of the width alone would not raise.
  TOwned<TKelpDib> b(New<TKelpDib>(4, 5));
  EXPECT_THROW_MSG(TKelpSoftwareImplBlendMode::Blend(a.get(), b.get(), TKelpBlendMode::Normal, 255), EInvalidOperation,
                   L"Cannot blend DIBs with different sizes");
}

// 800 x 800 is the first size that is split over the processors; a quarter of it is one chunk.
TEST(KelpGraphicsExBlend, ASplitBlendEqualsItsRowsBlendedAlone) {
  constexpr int kSide = 800;
  const std::vector<TKelpPixel32> source = RandomPremultiplied(kSide * kSide, kSeed + 2);
  const std::vector<TKelpPixel32> target = RandomPremultiplied(kSide * kSide, kSeed + 3);
  for (TKelpBlendMode mode : {TKelpBlendMode::Overlay, TKelpBlendMode::Normal}) {
    SCOPED_TRACE(int(mode));
    TOwned<TKelpDib> s = DibOfPixels(source, kSide);
    TOwned<TKelpDib> whole = DibOfPixels(target, kSide);
    TKelpSoftwareImplBlendMode::Blend(whole.get(), s.get(), mode, 200);
    for (int part = 0; part < 4; ++part) {
      // Index of the first pixel of this part. A part is 200 full rows, 160000 pixels, so part 1
      // starts at 160000 and part 3 at 480000.
      const size_t first = size_t(part) * kSide * (kSide / 4);
      const std::vector<TKelpPixel32> rowsSource(source.begin() + first, source.begin() + first + kSide * kSide / 4);
      const std::vector<TKelpPixel32> rowsTarget(target.begin() + first, target.begin() + first + kSide * kSide / 4);
      TOwned<TKelpDib> ps = DibOfPixels(rowsSource, kSide);
      TOwned<TKelpDib> pt = DibOfPixels(rowsTarget, kSide);
      // The part alone is small enough to be blended in one piece. If the split blend skipped rows
      // or did some twice, its pixels would differ from these.
      TKelpSoftwareImplBlendMode::Blend(pt.get(), ps.get(), mode, 200);
      ASSERT_TRUE(std::equal(pt->Pixels(), pt->Pixels() + pt->Count(), whole->Pixels() + first,
                             [](const TKelpPixel32& a, const TKelpPixel32& b) { return a == b; }))
          << "rows of part " << part << " seed " << kSeed;
    }
  }
}

}  // namespace
