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

// The first DCs of a process make the system's own drawing objects (the display's DC and bitmaps,
// the screen DC's cache entry), which live as long as the process: taken and given back before
// the count, they are never taken for a leak.
void MakeTheSystemsDrawingObjects() noexcept {
  if (HDC memory = CreateCompatibleDC(nullptr))
    DeleteDC(memory);
  if (HDC screen = GetDC(nullptr))
    ReleaseDC(nullptr, screen);
}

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
  MakeTheSystemsDrawingObjects();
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
int kpStopGraphicsServices() noexcept {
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
  const int left = kpGdiObjectCount() - GGdiObjectsAtStart;
  if (left <= 0)
    return 0;
  kpLogFmt(kpLogFileName(), L"Graphics", L"%d GDI objects above the count at the start are still alive at shutdown",
           {left}, TKelpLogLevel::Error);
  return left;
}
