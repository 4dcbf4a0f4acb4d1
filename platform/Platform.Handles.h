#pragma once
// One move-only owner for every kind of system handle. A traits class names the kind: its value
// type, the value that means "no handle" and the call that closes one. Copy is deleted; moving
// hands the handle over; the owner closes what it holds when it goes or is reset, and keeps
// GetLastError as it was, so a failure can still be read after the cleanup.
//   TFileHandle file(CreateFileW(...));
//   if (!file) return false;           // GetLastError is the open's
//   ReadFile(file.Get(), ...);
// Paired calls that own nothing to close (paint, mouse capture) are scope objects at the end.
#include "Platform.Config.h"

#include <utility>

template <class TTraits>
class TUniqueHandle {
public:
  using TValue = typename TTraits::TValue;

  TUniqueHandle() noexcept = default;
  explicit TUniqueHandle(TValue value) noexcept : FValue(value) {}
  ~TUniqueHandle() { Reset(); }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  TUniqueHandle(TUniqueHandle&& other) noexcept : FValue(other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }

  TValue Get() const noexcept { return FValue; }
  bool Valid() const noexcept { return FValue != TTraits::Invalid(); }
  explicit operator bool() const noexcept { return Valid(); }

  // Closes the handle held (if any) and takes Value.
  void Reset(TValue value = TTraits::Invalid()) noexcept {
    TValue old = std::exchange(FValue, value);
    if (old != TTraits::Invalid() && old != value) {
      DWORD error = GetLastError();
      TTraits::Close(old);
      SetLastError(error);
    }
  }
  // Hands the handle to the caller, who closes it from now on.
  [[nodiscard]] TValue Release() noexcept { return std::exchange(FValue, TTraits::Invalid()); }
  // For calls that write a new handle into caller memory: closes the one held and returns the slot.
  TValue* Put() noexcept {
    Reset();
    return &FValue;
  }

private:
  TValue FValue = TTraits::Invalid();
};

namespace PlatformDetail {

// Most kinds mean "no handle" by null.
template <class T, auto CloseFunction>
struct TNullHandleTraits {
  using TValue = T;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { CloseFunction(value); }
};

// CreateFileW and FindFirstFileW mean it by INVALID_HANDLE_VALUE, which is no constant
// expression and so cannot be a template argument.
template <auto CloseFunction>
struct TInvalidValueHandleTraits {
  using TValue = HANDLE;
  static TValue Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(TValue value) noexcept { CloseFunction(value); }
};

// Only the thread that made a window can destroy it: elsewhere the window is left to its thread
// (the system destroys it when that thread ends).
struct TWindowTraits {
  using TValue = HWND;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept {
    if (GetWindowThreadProcessId(value, nullptr) == GetCurrentThreadId())
      DestroyWindow(value);
  }
};

}  // namespace PlatformDetail

// Events, processes, threads, pipes, mutexes.
using TKernelHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<HANDLE, &CloseHandle>>;
// What CreateFileW opens: files, folders, devices.
using TFileHandle = TUniqueHandle<PlatformDetail::TInvalidValueHandleTraits<&CloseHandle>>;
// A FindFirstFileW search.
using TFindHandle = TUniqueHandle<PlatformDetail::TInvalidValueHandleTraits<&FindClose>>;
// A key that RegOpenKeyExW or RegCreateKeyExW opened (never a predefined root key).
using TRegKey = TUniqueHandle<PlatformDetail::TNullHandleTraits<HKEY, &RegCloseKey>>;
// A module that LoadLibrary loaded.
using TModuleHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<HMODULE, &FreeLibrary>>;
// GDI objects (fonts, brushes, pens, bitmaps, regions): an object must have left every DC
// before its owner lets it go.
template <class T>
using TGdiObject = TUniqueHandle<PlatformDetail::TNullHandleTraits<T, &DeleteObject>>;
// A memory device context that CreateCompatibleDC made.
using TMemoryDC = TUniqueHandle<PlatformDetail::TNullHandleTraits<HDC, &DeleteDC>>;
// An icon or cursor that this process created.
using TIconHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<HICON, &DestroyIcon>>;
// Memory that the system allocated for the caller with LocalAlloc (security descriptors, SIDs,
// message texts).
using TLocalMemory = TUniqueHandle<PlatformDetail::TNullHandleTraits<HLOCAL, &LocalFree>>;
// The gesture record of one WM_GESTURE that the window handled.
using TGestureInfoHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<HGESTUREINFO, &CloseGestureInfoHandle>>;
// A window that CreateWindowExW made (see TWindowTraits for the thread rule).
using TWindowHandle = TUniqueHandle<PlatformDetail::TWindowTraits>;
// An image list of comctl32 (HIMAGELIST), destroyed through the run-time table of
// Platform.ImageList.h: comctl32 is never imported. A list shared with others (the system image
// list) is never put into an owner.
struct _IMAGELIST;
void kpDestroyImageList(struct _IMAGELIST* list) noexcept;
using TImageListHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<struct _IMAGELIST*, &kpDestroyImageList>>;

// ---- Scope objects --------------------------------------------------------------------------

// BeginPaint on Window for the scope, EndPaint at its end. DC() is null when the system gave no
// DC (then nothing is ended either).
class TPaintScope {
public:
  explicit TPaintScope(HWND window) noexcept : FWindow(window), FDC(BeginPaint(window, &FPaint)) {}
  ~TPaintScope() {
    if (FDC != nullptr)
      EndPaint(FWindow, &FPaint);
  }
  TPaintScope(const TPaintScope&) = delete;
  TPaintScope& operator=(const TPaintScope&) = delete;

  HDC DC() const noexcept { return FDC; }
  const RECT& PaintRect() const noexcept { return FPaint.rcPaint; }

private:
  HWND FWindow;
  PAINTSTRUCT FPaint{};
  HDC FDC;
};

// The mouse captured for Window for the scope. At its end the capture is released, unless another
// window has taken it meanwhile (that capture is not ours to end).
class TMouseCaptureScope {
public:
  explicit TMouseCaptureScope(HWND window) noexcept : FWindow(window) { SetCapture(window); }
  ~TMouseCaptureScope() {
    if (GetCapture() == FWindow)
      ReleaseCapture();
  }
  TMouseCaptureScope(const TMouseCaptureScope&) = delete;
  TMouseCaptureScope& operator=(const TMouseCaptureScope&) = delete;

  // Whether Window still holds the capture.
  bool Held() const noexcept { return GetCapture() == FWindow; }

private:
  HWND FWindow;
};
