#pragma once
// The blur filter and the stack blur behind it.
//
// TKelpBlurFilter takes its core for a radius from a cache of eight cores shared by all filters
// (the oldest radius evicted first); a core is made by the factory that
// TKelpSoftwareImplStackBlur::Register installs. kpStartGraphicsServices registers it and
// kpStopGraphicsServices drops the cache and the factory (TKelpBlurFilter::ReleaseClassState).
//
// A core keeps its working stack in itself: one core must not blur on two threads at once, and
// the filters and their cache are for the main thread.
#include "Kelp.Graphics.h"

#include <array>
#include <vector>

struct IKelpBlurFilterCore : public IUnknown {
  // Blurs Width x Height premultiplied pixels in place, row-major; nothing for an empty picture.
  virtual void STDMETHODCALLTYPE Apply(TKelpPixel32* bits, int width, int height) = 0;
  virtual int STDMETHODCALLTYPE GetRadius() = 0;
};
PLATFORM_INTERFACE_GUID(IKelpBlurFilterCore, 0x89DD6E84, 0xC6CB, 0x4367, 0x90, 0xEC, 0x39, 0x43, 0xD5, 0x59, 0x33, 0x72)

// The stack blur: each channel of a pixel becomes the average of its neighbours up to Radius
// away with triangle weights (Radius + 1 - distance), first along the rows, then along the
// columns, edge pixels repeated beyond the edges. It costs the same for every radius, divides
// through a table, and keeps the pixels premultiplied (all four channels get the same weights).
// Counted: it frees itself when its last holder releases it.
class TKelpSoftwareImplStackBlur : public TInterfacedObject, public IKelpBlurFilterCore {
  PLATFORM_CLASS(TKelpSoftwareImplStackBlur, TInterfacedObject)
public:
  static constexpr int MaxRadius = 32;

  // Builds the tables for Radius, clamped to 0..MaxRadius. Radius 0 blurs nothing.
  explicit TKelpSoftwareImplStackBlur(int radius);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  void STDMETHODCALLTYPE Apply(TKelpPixel32* bits, int width, int height) override;
  int STDMETHODCALLTYPE GetRadius() override { return FRadius; }

  // Makes this class the blur filter's core factory.
  static void Register();

private:
  using TChannels = std::array<int, 4>;  // B, G, R, A

  int FRadius;
  int FWindow;                   // 2 x Radius + 1 pixels
  std::vector<int> FDivision;    // entry i: i div (Radius + 1)^2, for every weighted sum
  std::vector<int> FModulo;      // entry i: i mod Window, for i < 2 x Window
  std::vector<TChannels> FStack;  // the Window pixels around the current one
  int FWeights[2 * MaxRadius + 1] = {};

  // One pass along Count values: Read(i) gives value i, Write(i, v) takes result i.
  template <class TRead, class TWrite>
  void BlurLine(int count, TRead read, TWrite write);
};

using TKelpBlurFilterCoreFactory = TInterfacePtr<IKelpBlurFilterCore> (*)(int radius);

class TKelpBlurFilter : public TObject {
  PLATFORM_CLASS(TKelpBlurFilter, TObject)
public:
  static constexpr int DefaultRadius = 20;

  // Radius 20.
  TKelpBlurFilter();

  int Radius() const noexcept { return FRadius; }
  // Value clamped to 0..32; a new radius takes its core from the cache, or from the factory
  // (and into the cache). Without a factory there is no core and Apply does nothing.
  void SetRadius(int value);
  // The core's own radius; 0 without a core.
  int CoreRadius() const noexcept { return FCoreRadius; }
  IKelpBlurFilterCore* Core() const noexcept { return FCore.Get(); }

  // Blurs the DIB's pixels in place; nothing while CoreRadius is 0 or the DIB is empty.
  void Apply(TKelpBaseDib* dib);

  // Installs Factory (null removes it) and makes the core cache when there is none.
  static void SetCoreFactory(TKelpBlurFilterCoreFactory factory);
  // Frees the cache (cores still held by filters live on) and drops the factory. Never raises.
  static void ReleaseClassState() noexcept;

private:
  TInterfacePtr<IKelpBlurFilterCore> FCore;
  int FRadius = -1;
  int FCoreRadius = 0;
};
