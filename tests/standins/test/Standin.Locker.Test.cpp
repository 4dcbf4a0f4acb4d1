/*
 * Starts locker.exe as a child process and judges its lock from outside, by opening the same file
 * from this process. The child's output pipe tells when the lock is in place and closing its input
 * pipe ends it, so no test has to sleep.
 */
#include "Standin.Support.h"

#include <string>

namespace {

struct TAccess {
  bool Read, Write, Delete;
  bool operator==(const TAccess&) const = default;
};

// Which opens another process gets while the locker holds the file: one that is refused must be
// refused for sharing, not for any other reason.
TAccess OpensAllowed(const std::wstring& file) {
  auto tryOpen = [&](DWORD access) {
    // The probe itself shares everything, so a sharing violation comes from what the locker's
    // handle denies. DELETE is tried as an access right, which leaves the file in place.
    HANDLE handle = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
      return false;
    }
    CloseHandle(handle);
    return true;
  };
  return {tryOpen(GENERIC_READ), tryOpen(GENERIC_WRITE), tryOpen(DELETE)};
}

std::wstring LockerLine(const std::wstring& arguments) { return L"\"" + StandinPath(L"locker.exe") + L"\" " + arguments; }

TEST(StandinLocker, HoldsTheFileWithTheGivenSharingUntilItsInputEnds) {
  struct TRow {
    const wchar_t* Sharing;
    TAccess WhileHeld;
  };
  const TRow rows[] = {
      {L"none", {false, false, false}},
      {L"read", {true, false, false}},
      {L"read+delete", {true, false, true}},
      {L"read+write+delete", {true, true, true}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Sharing));
    TTempDir dir;
    const std::wstring file = dir.WriteFile(L"held file.txt", "data");
    TChildProcess locker(LockerLine(L"\"" + file + L"\" " + row.Sharing), true);
    // Blocks until the child reports; probing earlier could find the file not yet locked.
    ASSERT_EQ("locked", locker.ReadLine());
    EXPECT_EQ(row.WhileHeld, OpensAllowed(file));
    locker.CloseInput();
    EXPECT_EQ(0u, locker.Wait());
    EXPECT_EQ((TAccess{true, true, true}), OpensAllowed(file));
  }
}

TEST(StandinLocker, RefusesBadArgumentsAndFilesItCannotOpen) {
  TTempDir dir;
  const std::wstring file = dir.WriteFile(L"held.txt", "data");
  const std::wstring rows[] = {
      L"",
      L"\"" + file + L"\" exclusive",
      L"\"" + file + L"\" read+",
      L"\"" + dir.File(L"missing.txt") + L"\" none",
  };
  for (const std::wstring& arguments : rows) {
    SCOPED_TRACE(Narrow(arguments));
    TChildProcess locker(LockerLine(arguments), true);
    // An empty result means that no "locked" line came. The input pipe is still open here, so the
    // exit below is the refusal itself and not the end of input.
    EXPECT_EQ("", locker.ReadLine());
    EXPECT_EQ(2u, locker.Wait());
  }
}

}  // namespace
