/*
 * Loads gdiplus.dll on first use, fills a table of function pointers from it and starts GDI+.
 * Callers work through GPublished, whose creating and disposing entries pass through CountingCall
 * to the same entry of GResolved. GLock serialises starting and stopping, while GStarted lets
 * later calls skip the lock.
 */
#include "Platform.Gdiplus.h"

#include "Platform.Format.h"
#include "Platform.Modules.h"

#include <atomic>
#include <mutex>

namespace {

using Gdiplus::GpStatus;

// What the library exports, and what callers get: the same with counting thunks in front of the
// creating and disposing functions.
TGdiplusFunctions GResolved;
TGdiplusFunctions GPublished;
decltype(&Gdiplus::GdiplusShutdown) GShutdown = nullptr;
HMODULE GModule = nullptr;
ULONG_PTR GToken = 0;

std::mutex GLock;
std::atomic<bool> GStarted{false};
std::atomic<int> GLiveObjects{0};

// Entry is a template argument, so each function gets its own thunk with a plain function's
// address; the real target is read from GResolved at call time.
template <auto Entry, int Delta, class... TArgs>
GpStatus WINGDIPAPI CountingCall(TArgs... args) {
  const GpStatus status = (GResolved.*Entry)(args...);
  // A failed call leaves the count alone.
  if (status == Gdiplus::Ok)
    GLiveObjects.fetch_add(Delta, std::memory_order_relaxed);
  return status;
}

// TArgs is deduced from the slot's type, so the thunk matches its signature.
template <auto Entry, int Delta, class... TArgs>
void PublishCounting(GpStatus(WINGDIPAPI*& slot)(TArgs...)) {
  slot = &CountingCall<Entry, Delta, TArgs...>;
}

void ResolveAll(HMODULE module, TGdiplusFunctions& functions) {
#define PLATFORM_GDIPLUS_RESOLVE(Name) kpResolveProc(module, #Name, functions.Name);
  PLATFORM_GDIPLUS_CREATING(PLATFORM_GDIPLUS_RESOLVE)
  PLATFORM_GDIPLUS_DISPOSING(PLATFORM_GDIPLUS_RESOLVE)
  PLATFORM_GDIPLUS_OTHERS(PLATFORM_GDIPLUS_RESOLVE)
#undef PLATFORM_GDIPLUS_RESOLVE
}

void Publish() {
  // Copy first, then overwrite: the remaining entries keep pointing straight into the library.
  // GResolved must stay unwrapped, or a thunk would call itself.
  GPublished = GResolved;
#define PLATFORM_GDIPLUS_CREATES(Name) PublishCounting<&TGdiplusFunctions::Name, 1>(GPublished.Name);
#define PLATFORM_GDIPLUS_DISPOSES(Name) PublishCounting<&TGdiplusFunctions::Name, -1>(GPublished.Name);
  PLATFORM_GDIPLUS_CREATING(PLATFORM_GDIPLUS_CREATES)
  PLATFORM_GDIPLUS_DISPOSING(PLATFORM_GDIPLUS_DISPOSES)
#undef PLATFORM_GDIPLUS_CREATES
#undef PLATFORM_GDIPLUS_DISPOSES
}

void Start() {
  const HMODULE module = kpLoadSystemLibrary(L"gdiplus.dll");
  try {
    TGdiplusFunctions functions;
    ResolveAll(module, functions);
    decltype(&Gdiplus::GdiplusStartup) startup;
    decltype(&Gdiplus::GdiplusShutdown) shutdown;
    kpResolveProc(module, "GdiplusStartup", startup);
    kpResolveProc(module, "GdiplusShutdown", shutdown);
    const Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    const GpStatus status = startup(&token, &input, nullptr);
    if (status != Gdiplus::Ok)
      RaiseFmt<EGdiplusStartupError>(L"GdiplusStartup failed (status %d)", int(status));
    // Globals change only once startup has succeeded, so a failed attempt leaves nothing to undo
    // but the module.
    GResolved = functions;
    GShutdown = shutdown;
    GModule = module;
    GToken = token;
    Publish();
  } catch (...) {
    FreeLibrary(module);
    throw;
  }
}

}  // namespace

TGdiplusFunctions& kpGdiplus() {
  if (!GStarted.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(GLock);
    // Two threads can both pass the first test; the one that waited finds true here and skips
    // Start.
    if (!GStarted.load(std::memory_order_relaxed)) {
      Start();
      // Pairs with the acquire load above: whoever sees true also sees the filled table. If Start
      // throws, the flag stays false.
      GStarted.store(true, std::memory_order_release);
    }
  }
  return GPublished;
}

bool kpGdiplusStarted() noexcept { return GStarted.load(std::memory_order_acquire); }

int kpGdiplusLiveObjects() noexcept { return GLiveObjects.load(std::memory_order_relaxed); }

void kpShutdownGdiplus() noexcept {
  std::lock_guard<std::mutex> lock(GLock);
  if (!GStarted.load(std::memory_order_relaxed))
    return;
  GStarted.store(false, std::memory_order_release);
  // The shutdown function lives in the library, so it must run before FreeLibrary.
  GShutdown(GToken);
  FreeLibrary(GModule);
  GResolved = GPublished = TGdiplusFunctions();
  GShutdown = nullptr;
  GModule = nullptr;
  GToken = 0;
}
