#include "Kelp.Graphics.Ex.h"

#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.HashContainers.h"

#include <algorithm>
#include <cstdlib>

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
  const int divisor = (FRadius + 1) * (FRadius + 1);
  FDivision.resize(size_t(256) * divisor);
  for (size_t i = 0; i < FDivision.size(); ++i)
    FDivision[i] = static_cast<int>(i) / divisor;
  FModulo.resize(size_t(2) * FWindow);
  for (size_t i = 0; i < FModulo.size(); ++i)
    FModulo[i] = static_cast<int>(i) % FWindow;
  FStack.resize(size_t(FWindow));
  for (int i = -FRadius; i <= FRadius; ++i)
    FWeights[i + FRadius] = FRadius + 1 - std::abs(i);
}

HRESULT STDMETHODCALLTYPE TKelpSoftwareImplStackBlur::QueryInterface(REFIID iid, void** obj) {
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
    const TChannels value = read(std::clamp(i, 0, count - 1));
    FStack[i + r] = value;
    TChannels& side = i > 0 ? incoming : outgoing;
    for (int c = 0; c < 4; ++c) {
      sum[c] += value[c] * FWeights[i + r];
      side[c] += value[c];
    }
  }
  int centre = r;
  for (int x = 0; x < count; ++x) {
    write(x, TChannels{FDivision[sum[0]], FDivision[sum[1]], FDivision[sum[2]], FDivision[sum[3]]});
    TChannels& oldest = FStack[FModulo[centre - r + FWindow]];
    for (int c = 0; c < 4; ++c) {
      sum[c] -= outgoing[c];
      outgoing[c] -= oldest[c];
    }
    oldest = read(std::min(x + r + 1, count - 1));
    for (int c = 0; c < 4; ++c) {
      incoming[c] += oldest[c];
      sum[c] += incoming[c];
    }
    centre = FModulo[centre + 1];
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
  std::vector<TChannels> planes(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const TKelpPixel32* row = bits + size_t(y) * width;
    TChannels* target = planes.data() + size_t(y) * width;
    BlurLine(
        width, [row](int x) { return TChannels{row[x].B, row[x].G, row[x].R, row[x].A}; },
        [target](int x, const TChannels& value) { target[x] = value; });
  }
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
  if (value == FRadius)
    return;
  FRadius = value;
  FCore.Reset();
  if (GCoreCache != nullptr && !GCoreCache->Get(value, FCore) && GCoreFactory != nullptr) {
    FCore = GCoreFactory(value);
    GCoreCache->Add(value, FCore);
  }
  FCoreRadius = FCore ? FCore->GetRadius() : 0;
}

void TKelpBlurFilter::Apply(TKelpBaseDib* dib) {
  if (FCoreRadius <= 0 || dib->IsEmpty())
    return;
  GdiFlush();
  FCore->Apply(dib->Pixels(), dib->Width(), dib->Height());
}

void TKelpBlurFilter::SetCoreFactory(TKelpBlurFilterCoreFactory factory) {
  GCoreFactory = factory;
  if (GCoreCache == nullptr)
    GCoreCache = New<TCoreCache>(kCachedCores);
}

void TKelpBlurFilter::ReleaseClassState() noexcept {
  kpFreeAndNil(GCoreCache);
  GCoreFactory = nullptr;
}
