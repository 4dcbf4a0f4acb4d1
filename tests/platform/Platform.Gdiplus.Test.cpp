/*
 * Exercises the on-demand start of GDI+: kpGdiplus() loads the library and hands out one function
 * table, kpShutdownGdiplus() unloads it, and a live count follows successful creations and
 * disposals. The load tests shut down first, so that they begin from an unloaded library whatever
 * ran before them. They then ask Windows itself whether the module is present, not just the
 * wrapper's own flag.
 */
#include "Platform.Gdiplus.h"

#include "TestSupport.h"

#include <thread>
#include <vector>

namespace {

using Gdiplus::GpBitmap;

// GetModuleHandleW adds no reference, so asking does not itself keep the library loaded.
bool GdiplusLoaded() { return GetModuleHandleW(L"gdiplus.dll") != nullptr; }

// Every test leaves GDI+ shut down, as it found it.
class PlatformGdiplus : public testing::Test {
protected:
  void TearDown() override { kpShutdownGdiplus(); }
};

TEST_F(PlatformGdiplus, FirstUseLoadsEveryFunctionAndShutdownUnloads) {
  kpShutdownGdiplus();
  EXPECT_FALSE(kpGdiplusStarted());
  EXPECT_FALSE(GdiplusLoaded());

  TGdiplusFunctions& gdip = kpGdiplus();
  EXPECT_TRUE(kpGdiplusStarted());
  EXPECT_TRUE(GdiplusLoaded());
// The lists expand to one check per function, and #Name prints which entry stayed null.
#define PLATFORM_GDIPLUS_TEST_ENTRY(Name) EXPECT_NE(nullptr, gdip.Name) << #Name;
  PLATFORM_GDIPLUS_CREATING(PLATFORM_GDIPLUS_TEST_ENTRY)
  PLATFORM_GDIPLUS_DISPOSING(PLATFORM_GDIPLUS_TEST_ENTRY)
  PLATFORM_GDIPLUS_OTHERS(PLATFORM_GDIPLUS_TEST_ENTRY)
#undef PLATFORM_GDIPLUS_TEST_ENTRY
  EXPECT_EQ(&gdip, &kpGdiplus());

  kpShutdownGdiplus();
  EXPECT_FALSE(kpGdiplusStarted());
  EXPECT_FALSE(GdiplusLoaded());
  kpShutdownGdiplus();  // twice does nothing

  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(Gdiplus::Ok, kpGdiplus().GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppPARGB, nullptr, &bitmap));
  EXPECT_EQ(Gdiplus::Ok, kpGdiplus().GdipDisposeImage(bitmap));  // a second start works as the first
}

TEST_F(PlatformGdiplus, ConcurrentFirstUsesStartOnce) {
  kpShutdownGdiplus();
  std::vector<std::thread> threads;
  // Sized before the threads start: each writes its own element and the vector never reallocates,
  // so no lock is needed.
  std::vector<TGdiplusFunctions*> tables(8, nullptr);
  for (size_t i = 0; i < tables.size(); ++i)
    threads.emplace_back([&tables, i] { tables[i] = &kpGdiplus(); });
  for (std::thread& thread : threads)
    thread.join();
  for (TGdiplusFunctions* table : tables)
    EXPECT_EQ(&kpGdiplus(), table);
  // A second load would hold a second reference to the library: one shutdown would not unload it.
  kpShutdownGdiplus();
  EXPECT_FALSE(GdiplusLoaded());
}

TEST_F(PlatformGdiplus, SuccessfulCreationsAndDisposalsMoveTheLiveCount) {
  TGdiplusFunctions& gdip = kpGdiplus();
  const int before = kpGdiplusLiveObjects();

  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(Gdiplus::Ok, gdip.GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppPARGB, nullptr, &bitmap));
  Gdiplus::GpGraphics* graphics = nullptr;
  ASSERT_EQ(Gdiplus::Ok, gdip.GdipGetImageGraphicsContext(bitmap, &graphics));
  Gdiplus::GpMatrix* matrix = nullptr;
  ASSERT_EQ(Gdiplus::Ok, gdip.GdipCreateMatrix(&matrix));
  EXPECT_EQ(before + 3, kpGdiplusLiveObjects());

  // Width 0 makes GDI+ refuse the bitmap.
  GpBitmap* refused = nullptr;
  EXPECT_NE(Gdiplus::Ok, gdip.GdipCreateBitmapFromScan0(0, 4, 0, PixelFormat32bppPARGB, nullptr, &refused));
  EXPECT_NE(Gdiplus::Ok, gdip.GdipDeleteMatrix(nullptr));
  EXPECT_EQ(before + 3, kpGdiplusLiveObjects());  // failed calls count nothing

  // The graphics draws on the bitmap, so it is deleted before it.
  EXPECT_EQ(Gdiplus::Ok, gdip.GdipDeleteMatrix(matrix));
  EXPECT_EQ(Gdiplus::Ok, gdip.GdipDeleteGraphics(graphics));
  EXPECT_EQ(Gdiplus::Ok, gdip.GdipDisposeImage(bitmap));
  EXPECT_EQ(before, kpGdiplusLiveObjects());
}

}  // namespace
