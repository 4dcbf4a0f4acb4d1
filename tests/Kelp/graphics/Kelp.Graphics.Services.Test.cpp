#include "Kelp.Graphics.Services.h"

#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Graphics.h"
#include "TestSupport.h"

#include <vector>

namespace {

bool GdiplusLoaded() { return GetModuleHandleW(L"gdiplus.dll") != nullptr; }

// The suite's environment has started the services; the test runs a fresh start and stop of its
// own and leaves them started again.
TEST(KelpGraphicsServices, GdiplusLoadsOnFirstDrawingAndStopsClean) {
  kpStopGraphicsServices();
  kpStartGraphicsServices();
  EXPECT_FALSE(GdiplusLoaded());  // a run that draws nothing never loads it

  std::vector<TKelpPixel32> pixels(4);
  Gdiplus::GpBitmap* bitmap = kpGdipCreateBitmap(2, 2, pixels.data(), PixelFormat32bppPARGB);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_TRUE(GdiplusLoaded());
  ASSERT_NE(nullptr, TKelpGdiplusAlphaBlendAttributes::Get(100));
  kpGdiplus().GdipDisposeImage(bitmap);

  kpStopGraphicsServices();  // frees the cached attributes before GDI+ goes
  EXPECT_EQ(0, kpGdiplusLiveObjects());
  EXPECT_FALSE(GdiplusLoaded());
  kpStartGraphicsServices();
}

TEST(KelpGraphicsServices, TheStopCountsTheGdiObjectsLeftAlive) {
  kpStopGraphicsServices();
  kpStartGraphicsServices();
  const HBRUSH leaked = CreateSolidBrush(RGB(1, 2, 3));
  const HPEN pen = CreatePen(PS_SOLID, 1, RGB(4, 5, 6));
  DeleteObject(pen);
  EXPECT_EQ(1, kpStopGraphicsServices());
  DeleteObject(leaked);
  kpStartGraphicsServices();
}

// Run only by the CTest entry graphics_leak_check_fails_the_suite, which expects the suite's leak
// check to fail it.
TEST(KelpGraphicsServices, DISABLED_ABrushLeftAliveFailsTheSuite) {
  CreateSolidBrush(RGB(1, 2, 3));
}

TEST(KelpGraphicsServices, StopFreesTheMeasureCanvasAndTheSpareRegions) {
  HDC dc = kpMeasureCanvas()->Handle();
  HRGN spare = CreateRectRgn(0, 0, 1, 1);
  HRGN released = spare;
  TKelpRegionManager::Release(released);
  kpStopGraphicsServices();
  EXPECT_EQ(0u, GetObjectType(dc));
  EXPECT_EQ(0u, GetObjectType(spare));
  kpStartGraphicsServices();
  EXPECT_EQ(DWORD(OBJ_MEMDC), GetObjectType(kpMeasureCanvas()->Handle()));  // made again when used
}

}  // namespace
