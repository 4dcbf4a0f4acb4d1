/*
 * Blurs and blends 32-bit pixels in software and supplies the parts of the 2D render that need no
 * back end. A blur filter fetches a core for its radius from a cache shared by the filters, and
 * the core averages the rows into a buffer, then the columns back into the picture. The render's
 * base methods reduce their work to the virtual calls a back end implements, and resources carry
 * the render's address and id so that stale ones can be told apart. A blend picks an operation by
 * mode, publishes alpha and table in one locked state, and runs over one chunk or several in
 * parallel. SetCoreFactory has to run before filters are made, and CreateClassState before the
 * first blend.
 */
#include "Kelp.Graphics.Ex.h"

#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Images.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using TCoreCache = TKelpValueCacheManager<int, TInterfacePtr<IKelpBlurFilterCore>>;

constexpr int kCachedCores = 8;
TKelpBlurFilterCoreFactory GCoreFactory = nullptr;
TCoreCache* GCoreCache = nullptr;

TInterfacePtr<IKelpBlurFilterCore> CreateStackBlur(int radius) {
  return TInterfacePtr<IKelpBlurFilterCore>(New<TKelpSoftwareImplStackBlur>(radius));
}

}  // namespace

// --- TKelpSoftwareImplStackBlur ------------------------------------------------------------------

// A radius beyond MaxRadius would write past the weights.
TKelpSoftwareImplStackBlur::TKelpSoftwareImplStackBlur(int radius)
    : FRadius(std::clamp(radius, 0, MaxRadius)), FWindow(2 * FRadius + 1) {
  // The divisor is the sum of the triangle weights: for radius 2 they are 1, 2, 3, 2, 1, which add
  // up to 9 = 3 x 3. A weighted sum of channel values is at most 255 x divisor, so a table of 256
  // x divisor entries covers every index BlurLine can form.
  const int divisor = (FRadius + 1) * (FRadius + 1);
  FDivision.resize(size_t(256) * divisor);
  for (size_t i = 0; i < FDivision.size(); ++i)
    FDivision[i] = static_cast<int>(i) / divisor;
  // BlurLine looks up at most 3 x radius + 1 here, which stays below twice the window, so wrapping
  // a stack position needs no division.
  FModulo.resize(size_t(2) * FWindow);
  for (size_t i = 0; i < FModulo.size(); ++i)
    FModulo[i] = static_cast<int>(i) % FWindow;
  FStack.resize(size_t(FWindow));
  for (int i = -FRadius; i <= FRadius; ++i)
    FWeights[i + FRadius] = FRadius + 1 - std::abs(i);
}

HRESULT STDMETHODCALLTYPE TKelpSoftwareImplStackBlur::QueryInterface(REFIID iid, void** obj) {
  // COM expects the pointer handed out to carry a reference for the caller, hence the AddRef.
  // Other interface ids are left to the base class.
  if (kpFindInterface<IKelpBlurFilterCore>(this, iid, obj)) {
    AddRef();
    return S_OK;
  }
  return TInterfacedObject::QueryInterface(iid, obj);
}

void TKelpSoftwareImplStackBlur::Register() { TKelpBlurFilter::SetCoreFactory(&CreateStackBlur); }

// The weighted sum moves along the line: what enters on the right is added to the incoming sum,
// what passes the centre moves from the incoming to the outgoing sum, and what leaves on the
// left drops out of the outgoing one.
template <class TRead, class TWrite>
void TKelpSoftwareImplStackBlur::BlurLine(int count, TRead read, TWrite write) {
  const int r = FRadius;
  TChannels sum{}, incoming{}, outgoing{};
  for (int i = -r; i <= r; ++i) {
    // Clamping repeats the edge pixels, and it also makes lines shorter than the window work: with
    // a count of 1 every read is of index 0.
    const TChannels value = read(std::clamp(i, 0, count - 1));
    FStack[i + r] = value;
    // The incoming side holds the pixels whose weight grows by one at the next step, the outgoing
    // side those whose weight shrinks by one. The centre pixel has reached its peak weight, so it
    // starts on the outgoing side.
    TChannels& side = i > 0 ? incoming : outgoing;
    for (int c = 0; c < 4; ++c) {
      sum[c] += value[c] * FWeights[i + r];
      side[c] += value[c];
    }
  }
  int centre = r;
  for (int x = 0; x < count; ++x) {
    write(x, TChannels{FDivision[sum[0]], FDivision[sum[1]], FDivision[sum[2]], FDivision[sum[3]]});
    // The stack is a ring, and its oldest entry lies one radius behind the centre. Adding the
    // window keeps the index from going negative: with radius 1 and centre 0 the lookup is at 2,
    // the last slot.
    TChannels& oldest = FStack[FModulo[centre - r + FWindow]];
    for (int c = 0; c < 4; ++c) {
      // The sum loses the outgoing total while the oldest pixel is still in it, which takes that
      // pixel's weight from 1 to 0. Only then may the pixel leave the outgoing total.
      sum[c] -= outgoing[c];
      outgoing[c] -= oldest[c];
    }
    // This overwrites the ring slot through the reference, so the old value must already have been
    // subtracted above.
    oldest = read(std::min(x + r + 1, count - 1));
    for (int c = 0; c < 4; ++c) {
      // The new pixel joins the incoming total before that total is added to the sum, so it enters
      // the window with weight 1.
      incoming[c] += oldest[c];
      sum[c] += incoming[c];
    }
    centre = FModulo[centre + 1];
    // The pixel now at the centre has just received its last increase, so it changes sides and
    // loses one at each later step.
    const TChannels& passing = FStack[centre];
    for (int c = 0; c < 4; ++c) {
      outgoing[c] += passing[c];
      incoming[c] -= passing[c];
    }
  }
}

void STDMETHODCALLTYPE TKelpSoftwareImplStackBlur::Apply(TKelpPixel32* bits, int width, int height) {
  if (FRadius <= 0 || bits == nullptr || width <= 0 || height <= 0)
    return;
  // Holds the result of the row pass, so the column pass reads finished row averages while it
  // overwrites the picture.
  std::vector<TChannels> planes(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const TKelpPixel32* row = bits + size_t(y) * width;
    TChannels* target = planes.data() + size_t(y) * width;
    BlurLine(
        width, [row](int x) { return TChannels{row[x].B, row[x].G, row[x].R, row[x].A}; },
        [target](int x, const TChannels& value) { target[x] = value; });
  }
  // The column results fit a byte without clamping, because an average of values in 0..255 stays
  // in that range.
  for (int x = 0; x < width; ++x) {
    BlurLine(
        height, [&planes, width, x](int y) { return planes[size_t(y) * width + x]; },
        [bits, width, x](int y, const TChannels& value) {
          bits[size_t(y) * width + x] = {uint8_t(value[0]), uint8_t(value[1]), uint8_t(value[2]), uint8_t(value[3])};
        });
  }
}

// --- TKelpBlurFilter -----------------------------------------------------------------------------

TKelpBlurFilter::TKelpBlurFilter() { SetRadius(DefaultRadius); }

void TKelpBlurFilter::SetRadius(int value) {
  value = std::clamp(value, 0, TKelpSoftwareImplStackBlur::MaxRadius);
  // FRadius starts at -1, which no clamped value equals, so the constructor's call always goes on
  // to look for a core. Later calls with the current radius return here and keep the core, or the
  // lack of one, as it is.
  if (value == FRadius)
    return;
  FRadius = value;
  // Dropped before the lookup, so that a filter left without a cache or factory has no core
  // instead of one for the old radius.
  FCore.Reset();
  // A cached core is used even after the factory was removed; the factory is asked only when the
  // cache has none for this radius.
  if (GCoreCache != nullptr && !GCoreCache->Get(value, FCore) && GCoreFactory != nullptr) {
    FCore = GCoreFactory(value);
    GCoreCache->Add(value, FCore);
  }
  FCoreRadius = FCore ? FCore->GetRadius() : 0;
}

void TKelpBlurFilter::Apply(TKelpBaseDib* dib) {
  // A core radius above 0 implies that there is a core, so FCore needs no test of its own.
  if (FCoreRadius <= 0 || dib->IsEmpty())
    return;
  // GDI may still hold batched drawing for the bitmap; it has to land before the pixels are read
  // and changed directly.
  GdiFlush();
  FCore->Apply(dib->Pixels(), dib->Width(), dib->Height());
}

void TKelpBlurFilter::SetCoreFactory(TKelpBlurFilterCoreFactory factory) {
  GCoreFactory = factory;
  // An existing cache is kept when the factory changes, so cores made by the former factory go on
  // being served from it.
  if (GCoreCache == nullptr)
    GCoreCache = New<TCoreCache>(kCachedCores);
}

void TKelpBlurFilter::ReleaseClassState() noexcept {
  kpFreeAndNil(GCoreCache);
  GCoreFactory = nullptr;
}

// --- 2D render ------------------------------------------------------------------------------------

namespace {

// Render ids: a random start, then steps of a number coprime to the prime 2^31 - 1, so ids look
// random and no two renders of one run share one until 2^31 - 1 of them were made.
constexpr uint64_t kIdModulus = 2147483647;
constexpr uint64_t kIdStep = 1103515245;
std::atomic<uint64_t> GRendersMade{0};

uint64_t RenderIdSeed() {
  // A function-local static is initialised once even when several threads arrive together, so all
  // ids of a run step from the same seed.
  static const uint64_t seed = [] {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return (uint64_t(counter.QuadPart) ^ (uint64_t(GetCurrentProcessId()) << 32)) % kIdModulus;
  }();
  return seed;
}

int32_t NextRenderId() {
  const uint64_t n = GRendersMade.fetch_add(1, std::memory_order_relaxed);
  // The product stays below 2^62, so nothing overflows 64 bits. The remainder is 0..2^31 - 2, and
  // adding 1 keeps the id positive, within int32_t, and never 0, the id of a resource without an
  // owner.
  return int32_t((RenderIdSeed() + (n % kIdModulus) * kIdStep) % kIdModulus + 1);
}

// Runs Figure and closes the figure also when Figure raises.
template <class TFigure>
void ClosedFigure(TKelp2DRenderPath& path, TFigure figure) {
  try {
    figure();
  } catch (...) {
    path.FigureClose();
    throw;
  }
  path.FigureClose();
}

// Radii this small would give degenerate arcs, so AddRoundRect treats them as square corners.
bool IsZero(float value) { return std::abs(value) < 1e-6f; }

TKelpRenderAlphaFormat AlphaFormatOfLocked(Gdiplus::PixelFormat format) {
  switch (format) {
    case PixelFormat32bppRGB:
      return TKelpRenderAlphaFormat::None;
    case PixelFormat32bppARGB:
      return TKelpRenderAlphaFormat::Straight;
    case PixelFormat32bppPARGB:
      return TKelpRenderAlphaFormat::Premultiplied;
    default:
      throw EInvalidArgument(L"Unexpected pixel format");
  }
}

Gdiplus::PixelFormat LockFormatOf(Gdiplus::PixelFormat format) {
  // A 32-bit image is locked in its own format, which avoids a conversion; for others GDI+ is
  // asked to convert to straight ARGB.
  const bool is32Bit = format == PixelFormat32bppRGB || format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB;
  return is32Bit ? format : PixelFormat32bppARGB;
}

}  // namespace

TKelp2DRenderResource::TKelp2DRenderResource(TKelp2DRender* owner)
    : FOwner(owner), FOwnerId(owner != nullptr ? owner->RenderId() : 0) {}

void TKelp2DRenderResource::Release() {
  FOwner = nullptr;
  FOwnerId = 0;
}

TKelp2DRenderImage::~TKelp2DRenderImage() { std::free(FBitsCopy); }

void TKelp2DRenderImage::SetBitsCopy(void* bits) noexcept {
  // Setting the pointer already held must not free it, since the image goes on using it.
  if (bits != FBitsCopy)
    std::free(FBitsCopy);
  FBitsCopy = bits;
}

void TKelp2DRenderPath::AddRect(const TKelpRectF& rect) {
  // Three lines are enough: closing the figure draws the left edge from the bottom left corner
  // back to the top left.
  ClosedFigure(*this, [&] {
    AddLine(rect.Left, rect.Top, rect.Right, rect.Top);
    AddLine(rect.Right, rect.Top, rect.Right, rect.Bottom);
    AddLine(rect.Right, rect.Bottom, rect.Left, rect.Bottom);
  });
}

void TKelp2DRenderPath::AddRoundRect(const TKelpRectF& rect, float rx, float ry) {
  // At a third of the side, the straight part keeps at least another third: for a width of 30, a
  // radius of 15 becomes 10 and the top line runs from left + 10 to right - 10. A rectangle of
  // negative width or height gives a negative radius and ends in AddRect.
  rx = std::min(rx, rect.Width() / 3);
  ry = std::min(ry, rect.Height() / 3);
  if (rx <= 0 || ry <= 0 || IsZero(rx) || IsZero(ry)) {
    AddRect(rect);
    return;
  }
  const float l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  // The figure runs clockwise from the top left, each piece starting where the one before it
  // ended. With y pointing down, 270 degrees is the top of an ellipse, so the first arc turns from
  // the top edge into the right one.
  ClosedFigure(*this, [&] {
    AddLine(l + rx, t, r - rx, t);
    AddArc(r - rx, t + ry, rx, ry, 270, 90);
    AddLine(r, t + ry, r, b - ry);
    AddArc(r - rx, b - ry, rx, ry, 0, 90);
    AddLine(r - rx, b, l + rx, b);
    AddArc(l + rx, b - ry, rx, ry, 90, 90);
    AddLine(l, b - ry, l, t + ry);
    AddArc(l + rx, t + ry, rx, ry, 180, 90);
  });
}

TKelp2DRender::TKelp2DRender() : FRenderId(NextRenderId()), FLock(this, L"2DRender") {}

void TKelp2DRender::BeginPaint(HDC dc) {
  RECT clip{};
  GetClipBox(dc, &clip);
  BeginPaintRect(dc, clip);
}

void TKelp2DRender::BeginPaintCanvas(TCanvas* canvas) { BeginPaint(canvas->Handle()); }

void TKelp2DRender::DrawCurve(TAlphaColor color, const POINT* points, int highIndex, float /*tension*/, float width) {
  // The highest index plus one is the count, and for INT_MAX that addition would overflow.
  if (highIndex == INT_MAX)
    return;
  Lines(points, highIndex + 1, color, width, TKelpRenderLineStyle::Solid);
}

void TKelp2DRender::FillCurve(TAlphaColor color, const POINT* points, int highIndex, float /*tension*/) {
  FillPolygon(points, highIndex, color);
}

TKelp2DRenderImage* TKelp2DRender::CreateImageFromDib(TKelpBaseDib* dib, TKelpRenderOwnership ownership) {
  if (dib == nullptr || dib->IsEmpty())
    return nullptr;
  GdiFlush();
  // Owned means the DIB is the source object: its pixels are only referenced, never freed as bits.
  const TKelpRenderOwnership bits =
      ownership == TKelpRenderOwnership::Owned ? TKelpRenderOwnership::Reference : ownership;
  TKelp2DRenderImage* image =
      CreateImage(dib->Pixels(), dib->Width(), dib->Height(), TKelpRenderAlphaFormat::Premultiplied, bits);
  // The DIB changes hands only once an image exists. When CreateImage returns null or raises, the
  // caller still owns the DIB.
  if (image != nullptr && ownership == TKelpRenderOwnership::Owned)
    image->SetSourceObject(TOwned<TObject>(dib));
  return image;
}

// The locked pixels live only until the unlock, so they are always copied; Owned still hands the
// image over as the source object.
TKelp2DRenderImage* TKelp2DRender::CreateImageFromImage(TKelpImage* image, TKelpRenderOwnership ownership) {
  Gdiplus::BitmapData data{};
  if (image == nullptr || image->IsEmpty() ||
      !image->LockBits(data, LockFormatOf(image->GetPixelFormat()), Gdiplus::ImageLockModeRead))
    return nullptr;
  TKelp2DRenderImage* result = nullptr;
  try {
    const TKelpRenderAlphaFormat alphaFormat = AlphaFormatOfLocked(data.PixelFormat);
    const size_t rowBytes = size_t(data.Width) * 4;
    // At least one byte is requested because malloc may return null for a size of 0, which would
    // be mistaken for lack of memory.
    std::unique_ptr<void, decltype(&std::free)> bits(std::malloc(std::max<size_t>(1, rowBytes * data.Height)),
                                                     &std::free);
    if (!bits)
      throw EOutOfMemory(L"Out of memory");
    // Rows are copied one at a time because the locked stride may be larger than the row, or
    // negative for a bottom-up bitmap; the signed offset handles both. The copy is tightly packed.
    for (UINT y = 0; y < data.Height; ++y)
      std::memcpy(static_cast<uint8_t*>(bits.get()) + y * rowBytes,
                  static_cast<const uint8_t*>(data.Scan0) + ptrdiff_t(y) * data.Stride, rowBytes);
    result = CreateImage(bits.get(), int(data.Width), int(data.Height), alphaFormat, TKelpRenderOwnership::Owned);
    // The buffer is given up only when an image came back. On null or an exception the unique_ptr
    // frees it.
    if (result != nullptr)
      (void)bits.release();
  } catch (...) {
    image->UnlockBits(data);
    throw;
  }
  // The unlock comes before the image is handed over as source object, so the result never owns an
  // image that is still locked.
  image->UnlockBits(data);
  if (result != nullptr && ownership == TKelpRenderOwnership::Owned)
    result->SetSourceObject(TOwned<TObject>(image));
  return result;
}

TKelp2DRenderImageAttributes* TKelp2DRender::CreateImageAttributes() { return New<TKelp2DRenderImageAttributes>(this); }

void TKelp2DRender::DrawDib(TKelpBaseDib* dib, const RECT& destRect, TOwned<TKelp2DRenderImage>* cachedImage) {
  TOwned<TKelp2DRenderImage> temporary;
  TOwned<TKelp2DRenderImage>& image = cachedImage != nullptr ? *cachedImage : temporary;
  // Also true for an empty cache. An image this render made is reused without looking at the DIB
  // passed in, and it only references pixels, so the caller must clear the cache before freeing
  // the DIB or switching to another.
  if (!Owns(image.get()))
    image.reset(CreateImageFromDib(dib, TKelpRenderOwnership::Reference));
  if (image)
    DrawImage(image.get(), destRect, RECT{0, 0, image->Width(), image->Height()}, 255);
}

void TKelp2DRender::DrawImageTiled(TKelp2DRenderImage* image, const RECT& destRect, const RECT& tileRect,
                                   TKelp2DRenderImageAttributes* attributes) {
  const int tileWidth = tileRect.right - tileRect.left;
  const int tileHeight = tileRect.bottom - tileRect.top;
  TKelpRenderClip saved = nullptr;
  // Nothing was saved in this case, so there is nothing to restore.
  if (!IntersectClipRect(destRect, saved))
    return;
  try {
    // Rounding up covers a partial last tile: a destination 100 wide with tiles of 30 takes 4
    // columns, and the clip cuts the last one, 90 to 120, at 100.
    const int columns = kpDivCeil(destRect.right - destRect.left, tileWidth);
    const int rows = kpDivCeil(destRect.bottom - destRect.top, tileHeight);
    for (int row = 0; row < rows; ++row) {
      const int y = destRect.top + row * tileHeight;
      for (int column = 0; column < columns; ++column) {
        const int x = destRect.left + column * tileWidth;
        DrawImageWithAttributes(image, RECT{x, y, x + tileWidth, y + tileHeight}, tileRect, attributes);
      }
    }
  } catch (...) {
    RestoreClipRegion(saved);
    throw;
  }
  RestoreClipRegion(saved);
}

void TKelp2DRender::Polygon(const POINT* points, int highIndex, TAlphaColor fillColor, TAlphaColor lineColor,
                            float width, TKelpRenderLineStyle style) {
  // Filled first, so that the outline lies on top of the fill.
  FillPolygon(points, highIndex, fillColor);
  DrawPolygon(points, highIndex, lineColor, width, style);
}

void TKelp2DRender::ScaleWorldTransform(float sx, float sy) { ModifyWorldTransform(kpXFormScale(sx, sy)); }

void TKelp2DRender::TranslateWorldTransform(float dx, float dy) { ModifyWorldTransform(kpXFormTranslate(dx, dy)); }

POINT TKelp2DRender::ModifyOrigin(int dx, int dy) {
  const POINT old = FOrigin;
  // The origin is subtracted from coordinates, so moving it down moves drawing up the axis: from
  // origin 0, a DX of 10 gives -10, and a left edge of 0 becomes 10 in Shifted. Passing the
  // returned origin to SetOrigin undoes the move.
  FOrigin.x -= dx;
  FOrigin.y -= dy;
  return old;
}

void TKelp2DRender::SetOrigin(POINT origin) { FOrigin = origin; }

void TKelp2DRender::SetGeometrySmoothing(TKelpRenderSmoothing /*mode*/) {}
void TKelp2DRender::SetImageSmoothing(TKelpRenderSmoothing /*mode*/) {}
void TKelp2DRender::SetPixelOffset(TKelpRenderPixelOffset /*mode*/) {}
void TKelp2DRender::SetTextRenderingHint(TKelpRenderTextHint /*mode*/) {}

RECT TKelp2DRender::Shifted(const RECT& rect) const noexcept {
  return RECT{rect.left - FOrigin.x, rect.top - FOrigin.y, rect.right - FOrigin.x, rect.bottom - FOrigin.y};
}

// --- Blend modes ----------------------------------------------------------------------------------

namespace {

using TChunk = TKelpSoftwareImplBlendMode::TChunk;
using TBlendProc = void (*)(const TChunk& chunk);
// Has to equal the number of TKelpBlendMode values, since it sizes the tables and operations and
// bounds the mode check in Blend.
constexpr int kModeCount = 11;

// Shared by all blends. Blend fills Alpha and Table under Lock before the work starts, and the
// operations only read them, also on the pool's threads.
struct TBlendState {
  TKelpCriticalSection Lock{nullptr, L"BlendMode"};
  TChunk Single;
  std::vector<TOwned<TChunk>> Chunks;  // one per processor, made on first need
  std::unique_ptr<TKelpColorTable> Tables[kModeCount];
  const TKelpColorTable* Table = nullptr;
  uint8_t Alpha = 255;
  TBlendProc Operations[kModeCount] = {};
};
TBlendState* GBlend = nullptr;

int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// Results may leave 0..255 and are clamped by TableOf: Addition of 200 and 100 gives 300 and is
// stored as 255, Subtract of 80 from 50 gives -30 and is stored as 0.
int TableValue(TKelpBlendMode mode, int s, int d) {
  switch (mode) {
    case TKelpBlendMode::Multiply:
      return s * d >> 8;
    case TKelpBlendMode::Screen:
      return 255 - ((255 - s) * (255 - d) >> 8);
    case TKelpBlendMode::Overlay:
      // The target decides the branch: with s = 100, d = 200 screens to 255 - (155 x 55 x 2 >> 8)
      // = 189, while d = 100 multiplies to 20000 >> 8 = 78.
      return d >= 128 ? 255 - ((255 - s) * (255 - d) * 2 >> 8) : s * 2 * d >> 8;
    case TKelpBlendMode::Addition:
      return s + d;
    case TKelpBlendMode::Subtract:
      return d - s;
    case TKelpBlendMode::Difference:
      return std::abs(s - d);
    case TKelpBlendMode::Divide:
      // The added 1 avoids a division by zero and leaves the target unchanged for s = 255. With s
      // = 127 and d = 100 the result is 25600 / 128 = 200.
      return MulDiv(256, d, s + 1);
    case TKelpBlendMode::Lighten:
      return std::max(s, d);
    case TKelpBlendMode::Darken:
      return std::min(s, d);
    default:
      return d;
  }
}

// Under the class lock (taken again here: it is re-entrant).
const TKelpColorTable& TableOf(TKelpBlendMode mode) {
  TKelpSectionGuard guard(GBlend->Lock);
  std::unique_ptr<TKelpColorTable>& table = GBlend->Tables[int(mode)];
  if (!table) {
    table = std::make_unique<TKelpColorTable>();
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d)
        table->Items[(s << 8) | d] = uint8_t(Clamp255(TableValue(mode, s, d)));
  }
  return *table;
}

void BlendNormal(const TChunk& chunk) {
  const uint8_t alpha = GBlend->Alpha;
  for (int i = 0; i < chunk.Count; ++i)
    TKelpColors::AlphaBlend(chunk.Target[i], chunk.Source[i], alpha);
}

// Turns the target itself grey. Of the source only the alpha is read, and it scales the constant
// alpha, so the source acts as a mask.
void BlendGrayscale(const TChunk& chunk) {
  const TKelpColorTable& pm = TKelpColors::PremultiplyTable();
  const uint8_t alpha = GBlend->Alpha;
  for (int i = 0; i < chunk.Count; ++i) {
    TKelpPixel32 grey = chunk.Target[i];
    TKelpColors::Grayscale(grey);
    TKelpColors::AlphaBlend(chunk.Target[i], grey, pm(alpha, chunk.Source[i].A));
  }
}

// The source straight, each channel looked up against the target's, put over the target's
// uncovered part, premultiplied again and blended with the constant alpha.
void BlendByTable(const TChunk& chunk) {
  const TKelpColorTable& t = *GBlend->Table;
  const TKelpColorTable& pm = TKelpColors::PremultiplyTable();
  const TKelpColorTable& unpm = TKelpColors::UnpremultiplyTable();
  const uint8_t alpha = GBlend->Alpha;
  for (int i = 0; i < chunk.Count; ++i) {
    TKelpPixel32 s = chunk.Source[i];
    // A fully transparent source pixel leaves the target alone, and its colour could not be
    // recovered from alpha 0 anyway.
    if (s.A == 0)
      continue;
    if (s.A < 255)
      s = {unpm(s.B, s.A), unpm(s.G, s.A), unpm(s.R, s.A), s.A};
    TKelpPixel32& d = chunk.Target[i];
    TKelpPixel32 r = s;
    if (d.A == 255) {
      r = {t(s.B, d.B), t(s.G, d.G), t(s.R, d.R), s.A};
    } else if (d.A != 0) {
      // The mode's result counts as far as the target covers the pixel and the plain source fills
      // the rest. With target alpha 128, a table result of 200 and a source of 100 give about 100
      // + 50 = 150. The minimum catches two rounded parts that add up to more than 255. Over a
      // fully transparent target the source stays as it is.
      const int k = 255 - d.A;
      r.B = uint8_t(std::min(255, pm(t(s.B, d.B), d.A) + pm(s.B, k)));
      r.G = uint8_t(std::min(255, pm(t(s.G, d.G), d.A) + pm(s.G, k)));
      r.R = uint8_t(std::min(255, pm(t(s.R, d.R), d.A) + pm(s.R, k)));
    }
    if (r.A < 255)
      r = {pm(r.B, r.A), pm(r.G, r.A), pm(r.R, r.A), r.A};
    TKelpColors::AlphaBlend(d, r, alpha);
  }
}

int ProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // At least one, because RunChunks divides by the number of chunks made from this.
  return std::max(1, int(info.dwNumberOfProcessors));
}

void RunChunks(TKelpPixel32* target, const TKelpPixel32* source, int count, TBlendProc operation) {
  TBlendState& state = *GBlend;
  if (count < TKelpSoftwareImplBlendMode::SingleChunkLimit) {
    state.Single.Count = count;
    state.Single.Source = source;
    state.Single.Target = target;
    operation(state.Single);
    return;
  }
  if (state.Chunks.empty())
    for (int i = ProcessorCount(); i > 0; --i)
      state.Chunks.push_back(MakeOwned<TChunk>());
  const int n = int(state.Chunks.size());
  const int share = count / n;
  std::vector<void*> items(size_t(n), nullptr);
  for (int i = 0; i < n; ++i) {
    TChunk& chunk = *state.Chunks[size_t(i)];
    // The last chunk takes the remainder: 1,000,003 pixels over 4 chunks are three times 250,000
    // and once 250,003.
    chunk.Count = i == n - 1 ? count - share * (n - 1) : share;
    chunk.Source = source + size_t(i) * share;
    chunk.Target = target + size_t(i) * share;
    items[size_t(i)] = &chunk;
  }
  // The item list is local and the chunks are reused by the next blend, so this call must not
  // return before every chunk is done.
  TKelpMultithreadedOperation::Run(items.data(), n,
                                   [operation](void* item) { operation(*static_cast<const TChunk*>(item)); });
}

}  // namespace

void TKelpSoftwareImplBlendMode::CreateClassState() {
  if (GBlend != nullptr)
    return;
  GBlend = new TBlendState;
  // Each mode starts with the table operation, and the two that do not work channel by channel
  // from a table are then replaced.
  for (TBlendProc& operation : GBlend->Operations)
    operation = &BlendByTable;
  GBlend->Operations[int(TKelpBlendMode::Normal)] = &BlendNormal;
  GBlend->Operations[int(TKelpBlendMode::Grayscale)] = &BlendGrayscale;
}

void TKelpSoftwareImplBlendMode::ReleaseClassState() noexcept {
  // The lock goes with the state, so no blend may be running at this point.
  delete GBlend;
  GBlend = nullptr;
}

void TKelpSoftwareImplBlendMode::Blend(TKelpBaseDib* target, TKelpBaseDib* source, TKelpBlendMode mode,
                                       uint8_t alpha) {
  if (target->Width() != source->Width() || target->Height() != source->Height())
    throw EInvalidOperation(L"Cannot blend DIBs with different sizes");
  if (GBlend == nullptr)
    throw EInvalidOperation(L"Blend modes are not started");
  if (int(mode) >= kModeCount || target->IsEmpty())
    return;
  TKelpSectionGuard guard(GBlend->Lock);
  const TBlendProc operation = GBlend->Operations[int(mode)];
  // The table is looked up here, before the work is split, so the pool's threads never build one.
  if (operation == &BlendByTable)
    GBlend->Table = &TableOf(mode);
  GBlend->Alpha = alpha;
  GdiFlush();
  RunChunks(target->Pixels(), source->Pixels(), target->Count(), operation);
}
