#pragma once
// One move-only owner for every kind of system handle. A traits class names the kind: its value
// type, the value that means "no handle" and the call that closes one. Copy is deleted; moving
// hands the handle over; the owner closes what it holds when it goes or is reset, and keeps
// GetLastError as it was, so a failure can still be read after the cleanup.
//   TFileHandle file(CreateFileW(...));
//   if (!file) return false;           // GetLastError is the open's
//   ReadFile(file.Get(), ...);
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

// Events, processes, threads, pipes, mutexes: no handle is null.
struct TKernelHandleTraits {
  using TValue = HANDLE;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { CloseHandle(value); }
};

// What CreateFileW opens (files, folders, devices): no handle is INVALID_HANDLE_VALUE.
struct TFileHandleTraits {
  using TValue = HANDLE;
  static TValue Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(TValue value) noexcept { CloseHandle(value); }
};

// A FindFirstFileW search.
struct TFindHandleTraits {
  using TValue = HANDLE;
  static TValue Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(TValue value) noexcept { FindClose(value); }
};

// A key that RegOpenKeyExW or RegCreateKeyExW opened (never a predefined root key).
struct TRegKeyTraits {
  using TValue = HKEY;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { RegCloseKey(value); }
};

// A module that LoadLibrary loaded.
struct TModuleTraits {
  using TValue = HMODULE;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { FreeLibrary(value); }
};

// GDI objects (fonts, brushes, pens, bitmaps, regions): an object must have left every DC
// before its owner lets it go.
template <class T>
struct TGdiObjectTraits {
  using TValue = T;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { DeleteObject(value); }
};

// A memory device context that CreateCompatibleDC made.
struct TMemoryDCTraits {
  using TValue = HDC;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { DeleteDC(value); }
};

// An icon or cursor that this process created.
struct TIconTraits {
  using TValue = HICON;
  static TValue Invalid() noexcept { return nullptr; }
  static void Close(TValue value) noexcept { DestroyIcon(value); }
};

}  // namespace PlatformDetail

using TKernelHandle = TUniqueHandle<PlatformDetail::TKernelHandleTraits>;
using TFileHandle = TUniqueHandle<PlatformDetail::TFileHandleTraits>;
using TFindHandle = TUniqueHandle<PlatformDetail::TFindHandleTraits>;
using TRegKey = TUniqueHandle<PlatformDetail::TRegKeyTraits>;
using TModuleHandle = TUniqueHandle<PlatformDetail::TModuleTraits>;
template <class T>
using TGdiObject = TUniqueHandle<PlatformDetail::TGdiObjectTraits<T>>;
using TMemoryDC = TUniqueHandle<PlatformDetail::TMemoryDCTraits>;
using TIconHandle = TUniqueHandle<PlatformDetail::TIconTraits>;
