#include "Kelp.Graphics.Ex.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr unsigned kSeed = 20261215;

std::vector<TKelpPixel32> RandomPremultiplied(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<TKelpPixel32> pixels(static_cast<size_t>(count));
  for (TKelpPixel32& p : pixels) {
    const int alpha = int(random() % 256);
    p.A = uint8_t(alpha);
    p.R = uint8_t(random() % (alpha + 1));
    p.G = uint8_t(random() % (alpha + 1));
    p.B = uint8_t(random() % (alpha + 1));
  }
  return pixels;
}

int Channel(const TKelpPixel32& p, int c) { return c == 0 ? p.B : c == 1 ? p.G : c == 2 ? p.R : p.A; }

// The blur written out: triangle weights R + 1 - |i|, edges repeated, each pass divided by
// (R + 1)^2.
std::vector<TKelpPixel32> ReferenceBlur(const std::vector<TKelpPixel32>& pixels, int width, int height, int r) {
  const int divisor = (r + 1) * (r + 1);
  std::vector<int> planes(pixels.size() * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int i = -r; i <= r; ++i)
          sum += (r + 1 - std::abs(i)) * Channel(pixels[size_t(y) * width + std::clamp(x + i, 0, width - 1)], c);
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
      result[size_t(y) * width + x] = {uint8_t(values[0]), uint8_t(values[1]), uint8_t(values[2]), uint8_t(values[3])};
    }
  return result;
}

TInterfacePtr<IKelpBlurFilterCore> StackBlur(int radius) {
  return TInterfacePtr<IKelpBlurFilterCore>(New<TKelpSoftwareImplStackBlur>(radius));
}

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
    const std::vector<TKelpPixel32> source = RandomPremultiplied(c.Width * c.Height, kSeed + c.Radius);
    std::vector<TKelpPixel32> blurred = source;
    TInterfacePtr<IKelpBlurFilterCore> core = StackBlur(c.Radius);
    EXPECT_EQ(c.Radius, core->GetRadius());
    core->Apply(blurred.data(), c.Width, c.Height);
    EXPECT_EQ(ReferenceBlur(source, c.Width, c.Height, c.Radius), blurred);
    for (const TKelpPixel32& p : blurred)
      ASSERT_TRUE(p.R <= p.A && p.G <= p.A && p.B <= p.A);
  }
}

TEST(KelpGraphicsEx, StackBlurClampsItsRadiusAndIgnoresEmptyPictures) {
  // A radius above 32 would write past the weights: it is clamped.
  TInterfacePtr<IKelpBlurFilterCore> core = StackBlur(40);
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
TInterfacePtr<IKelpBlurFilterCore> CountingFactory(int radius) {
  ++GCoresMade;
  return StackBlur(radius);
}

class KelpGraphicsExFilter : public testing::Test {
protected:
  void SetUp() override {
    TKelpBlurFilter::ReleaseClassState();
    TKelpBlurFilter::SetCoreFactory(&CountingFactory);
    GCoresMade = 0;
  }
  void TearDown() override {
    TKelpBlurFilter::ReleaseClassState();
    TKelpSoftwareImplStackBlur::Register();
  }
};

TEST_F(KelpGraphicsExFilter, RadiusIsClampedAndZeroBlursNothing) {
  TOwned<TKelpBlurFilter> filter = MakeOwned<TKelpBlurFilter>();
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
  filter->Apply(dib.get());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), dib->Pixels()));
  filter->SetRadius(2);
  filter->Apply(dib.get());
  const std::vector<TKelpPixel32> expected = ReferenceBlur(source, 6, 5, 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dib->Pixels()));
  filter->Apply(MakeOwned<TKelpDib>().get());  // empty: nothing
}

TEST_F(KelpGraphicsExFilter, CoresAreSharedThroughACacheOfEight) {
  TOwned<TKelpBlurFilter> first = MakeOwned<TKelpBlurFilter>();
  TOwned<TKelpBlurFilter> second = MakeOwned<TKelpBlurFilter>();
  EXPECT_EQ(1, GCoresMade);
  EXPECT_EQ(first->Core(), second->Core());
  // Held by both filters and the cache.
  EXPECT_EQ(3, static_cast<TKelpSoftwareImplStackBlur*>(first->Core())->RefCount());

  TOwned<TKelpBlurFilter> other = MakeOwned<TKelpBlurFilter>();
  for (int radius = 1; radius <= 8; ++radius)  // eight more radii: 20 is the oldest and goes
    other->SetRadius(radius);
  EXPECT_EQ(9, GCoresMade);
  EXPECT_EQ(2, static_cast<TKelpSoftwareImplStackBlur*>(first->Core())->RefCount());
  TOwned<TKelpBlurFilter> third = MakeOwned<TKelpBlurFilter>();
  EXPECT_EQ(10, GCoresMade);
  EXPECT_NE(first->Core(), third->Core());
  other->SetRadius(8);  // still cached
  other->SetRadius(5);
  EXPECT_EQ(10, GCoresMade);

  // Without the cache the filters keep their cores; without a factory a new radius has none.
  TKelpBlurFilter::ReleaseClassState();
  EXPECT_EQ(2, static_cast<TKelpSoftwareImplStackBlur*>(first->Core())->RefCount());
  other->SetRadius(3);
  EXPECT_EQ(nullptr, other->Core());
  EXPECT_EQ(0, other->CoreRadius());
}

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

}  // namespace
