/*
 * Checks the owners of Windows handles against the system itself: a test makes a raw handle, gives
 * it to an owner, moves, resets or destroys that owner and then asks Windows whether the object is
 * still there. Event handles stand for kernel handles, since they are cheap to make and need no
 * name. The window tests also depend on the calling thread, and on the paint or capture state that
 * Windows keeps for it.
 */
#include "Platform.Handles.h"
#include "TestSupport.h"

#include <thread>
#include <type_traits>
#include <utility>

namespace {

// A copy would leave two owners closing the same handle, the second perhaps closing a newer one
// with the same value.
static_assert(!std::is_copy_constructible_v<TKernelHandle> && !std::is_copy_assignable_v<TKernelHandle>);
static_assert(std::is_nothrow_move_constructible_v<TFileHandle> && std::is_nothrow_move_assignable_v<TFileHandle>);

// GetHandleInformation fails for a closed value. Windows may reuse that value, so ask before
// anything else opens a handle.
bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(PlatformHandles, EachKindKnowsItsEmptyValue) {
  EXPECT_EQ(nullptr, TKernelHandle().Get());
  EXPECT_EQ(INVALID_HANDLE_VALUE, TFileHandle().Get());
  EXPECT_EQ(INVALID_HANDLE_VALUE, TFindHandle().Get());
  EXPECT_EQ(nullptr, TRegKey().Get());
  EXPECT_EQ(nullptr, TModuleHandle().Get());
  // A failed open is simply empty: nothing is closed for it.
  TFileHandle missing(CreateFileW(L"C:\\no\\such\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing);
}

TEST(PlatformHandles, MovingHandsTheHandleOverAndTheLastOwnerCloses) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, raw);
  {
    TKernelHandle first(raw);
    TKernelHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(raw, second.Get());
    TKernelHandle third;
    third = std::move(second);
    EXPECT_EQ(raw, third.Get());
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(PlatformHandles, ResetClosesAndKeepsTheLastError) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TKernelHandle owner(first);
  SetLastError(ERROR_FILE_NOT_FOUND);
  owner.Reset(second);
  // Read before IsOpen, whose failing call would set the last error itself.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(second, owner.Get());
  // Put closes what is held and lends the address of the emptied slot, so an API can write there
  // without leaking the old handle.
  HANDLE* slot = owner.Put();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_EQ(nullptr, *slot);
  *slot = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE released = owner.Release();
  EXPECT_FALSE(owner);
  EXPECT_TRUE(IsOpen(released));
  // Taking the handle it already holds must not close it under the owner.
  owner.Reset(released);
  owner.Reset(released);
  EXPECT_TRUE(IsOpen(released));
}

TEST(PlatformHandles, FindAndKeyOwnersCloseWithTheirOwnCall) {
  TTempDir dir;
  dir.WriteFile(L"a.txt", "a");
  WIN32_FIND_DATAW data;
  TFindHandle find(FindFirstFileW(dir.File(L"*.txt").c_str(), &data));
  ASSERT_TRUE(find);
  EXPECT_STREQ(L"a.txt", data.cFileName);
  find.Reset();
  EXPECT_FALSE(find);

  TRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Put()));
  EXPECT_TRUE(key);
  DWORD subKeys = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr));
}

HWND MakePlainWindow() {
  return CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
}

TEST(PlatformHandles, AWindowIsDestroyedByItsOwnThreadOnly) {
  HWND raw = MakePlainWindow();
  ASSERT_NE(nullptr, raw);
  {
    TWindowHandle owner(raw);
    // Another thread cannot destroy it: the owner there leaves it alone.
    std::thread([&owner] {
      // A second owner of the same window, on purpose: DestroyWindow fails outside the creating
      // thread.
      TWindowHandle stranger(owner.Get());
      stranger.Reset();
    }).join();
    EXPECT_TRUE(IsWindow(raw));
  }
  EXPECT_FALSE(IsWindow(raw));
}

TEST(PlatformHandles, APaintScopeValidatesWhatItPaints) {
  HWND window = MakePlainWindow();
  // Only a visible window collects an update region, which the paint scope then has to clear.
  ShowWindow(window, SW_SHOWNOACTIVATE);
  InvalidateRect(window, nullptr, FALSE);
  {
    TPaintScope paint(window);
    EXPECT_NE(nullptr, paint.DC());
    // A popup without a border is client area throughout, so the invalid region ends at the 20
    // pixels of its width.
    EXPECT_EQ(20, paint.PaintRect().right);
  }
  EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
  DestroyWindow(window);
}

TEST(PlatformHandlesOnDisplay, ACaptureScopeReleasesOnlyItsOwnCapture) {
  HWND first = MakePlainWindow();
  HWND second = MakePlainWindow();
  {
    TMouseCaptureScope capture(first);
    EXPECT_TRUE(capture.Held());
    EXPECT_EQ(first, GetCapture());
  }
  EXPECT_EQ(nullptr, GetCapture());
  {
    TMouseCaptureScope capture(first);
    // The capture now belongs to the other window; a ReleaseCapture at the scope's end would take
    // it away from there.
    SetCapture(second);
    EXPECT_FALSE(capture.Held());
  }
  EXPECT_EQ(second, GetCapture());
  ReleaseCapture();
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
