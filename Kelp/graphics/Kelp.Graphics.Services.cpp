#include "Kelp.Graphics.Services.h"

#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Graphics.Ex.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Graphics.SkinImage.h"
#include "Kelp.Graphics.TextLayout.Paint.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.Logger.h"
#include "Platform.Gdiplus.h"

namespace {

int GGdiObjectsAtStart = 0;

void StopGdiplus() noexcept {
  if (!kpGdiplusStarted())
    return;
  if (const int alive = kpGdiplusLiveObjects(); alive != 0)
    kpLogFmt(kpLogFileName(), L"Graphics", L"%d GDI+ objects are still alive at shutdown", {alive},
             TKelpLogLevel::Error);
  kpShutdownGdiplus();
}

}  // namespace

void kpStartGraphicsServices() {
  GGdiObjectsAtStart = kpGdiObjectCount();
  TKelpColors::BuildTables();
  TKelpSoftwareImplStackBlur::Register();
  TKelpSoftwareImplBlendMode::CreateClassState();
  kpCreateGdiplusPaintCanvas();
  kpCreateSkinImageRenderer();
  for (TKelpImageFormatClass format :
       {TKelpImageFormatPNG::Class(), TKelpImageFormatBMP::Class(), TKelpImageFormatGIF::Class(),
        TKelpImageFormatJPEG::Class(), TKelpImageFormatJPEG2::Class(), TKelpImageFormatJPG::Class()})
    TKelpImageFormatRepository::Register(format);
}

// The colour tables stay: they are plain data that every later drawing may still read.
void kpStopGraphicsServices() noexcept {
  TKelpImageFormatRepository::Clear();
  kpFreeSkinImageRenderer();
  kpTextLayoutFreePaintState();
  TKelpBlurFilter::ReleaseClassState();
  TKelpSoftwareImplBlendMode::ReleaseClassState();
  TKelpRegionManager::Clear();
  kpFreeMeasureCanvas();
  TKelpGdiplusAlphaBlendAttributes::Release();
  kpFreeGdiplusPaintCanvas();
  TKelpGdiplusResourcesCache::Clear();
  StopGdiplus();
  if (const int left = kpGdiObjectCount() - GGdiObjectsAtStart; left > 0)
    kpLogFmt(kpLogFileName(), L"Graphics", L"%d GDI objects above the count at the start are still alive at shutdown",
             {left}, TKelpLogLevel::Error);
}
