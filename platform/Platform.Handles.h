#pragma once
// One move-only owner for every kind of system handle. A traits class names the handle's type,
// its "no handle" value and how it is closed:
//   struct TFooTraits { using Type = HFOO; static Type Invalid() noexcept; static void Close(Type) noexcept; };
// The owner closes what it holds exactly once; copying is impossible, moving hands it over.
// Resetting keeps GetLastError as it was, so a failed call can be reported after its handles
// are gone.
#include "Platform.Config.h"

#include <utility>

template <class TTraits>
class TUniqueHandle {
public:
  using Type = typename TTraits::Type;

  TUniqueHandle() noexcept = default;
  explicit TUniqueHandle(Type handle) noexcept : FHandle(handle) {}
  TUniqueHandle(TUniqueHandle&& other) noexcept : FHandle(other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  ~TUniqueHandle() { Reset(); }

  Type Get() const noexcept { return FHandle; }
  bool Valid() const noexcept { return FHandle != TTraits::Invalid(); }
  explicit operator bool() const noexcept { return Valid(); }

  // Hands the handle to the caller, who closes it from now on.
  [[nodiscard]] Type Release() noexcept { return std::exchange(FHandle, TTraits::Invalid()); }
  // Closes what is held (if anything) and takes Handle.
  void Reset(Type handle = TTraits::Invalid()) noexcept {
    Type old = std::exchange(FHandle, handle);
    if (old != TTraits::Invalid() && old != handle) {
      DWORD lastError = GetLastError();
      TTraits::Close(old);
      SetLastError(lastError);
    }
  }
  // For an API that returns a handle through a pointer: closes what is held, then hands out the
  // slot.
  Type* Put() noexcept {
    Reset();
    return &FHandle;
  }

private:
  Type FHandle = TTraits::Invalid();
};

namespace PlatformDetail {
template <class T, T InvalidValue, auto CloseFunction>
struct THandleTraits {
  using Type = T;
  static Type Invalid() noexcept { return InvalidValue; }
  static void Close(Type handle) noexcept { CloseFunction(handle); }
};
// INVALID_HANDLE_VALUE is no constant expression; file and find handles name it here.
template <auto CloseFunction>
struct TInvalidValueTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type handle) noexcept { CloseFunction(handle); }
};
}  // namespace PlatformDetail

// Events, mutexes, processes, threads, file mappings: null when there is none.
using TKernelHandle = TUniqueHandle<PlatformDetail::THandleTraits<HANDLE, nullptr, &CloseHandle>>;
// CreateFile's result: INVALID_HANDLE_VALUE when there is none.
using TFileHandle = TUniqueHandle<PlatformDetail::TInvalidValueTraits<&CloseHandle>>;
// FindFirstFile's result.
using TFindHandle = TUniqueHandle<PlatformDetail::TInvalidValueTraits<&FindClose>>;
using TRegistryKey = TUniqueHandle<PlatformDetail::THandleTraits<HKEY, nullptr, &RegCloseKey>>;
using TModuleHandle = TUniqueHandle<PlatformDetail::THandleTraits<HMODULE, nullptr, &FreeLibrary>>;

// GDI objects (fonts, brushes, pens, bitmaps, regions) are deleted with DeleteObject; an object
// must have left every DC before its owner lets it go.
template <class T>
using TGdiObject = TUniqueHandle<PlatformDetail::THandleTraits<T, nullptr, &DeleteObject>>;
using TMemoryDC = TUniqueHandle<PlatformDetail::THandleTraits<HDC, nullptr, &DeleteDC>>;
using TIconHandle = TUniqueHandle<PlatformDetail::THandleTraits<HICON, nullptr, &DestroyIcon>>;
