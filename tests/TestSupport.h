#pragma once
// Helpers shared by the test suites.
#include "Platform.Config.h"
#include "Platform.Format.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <exception>
#include <string>
#include <vector>

// A rectangle's left, top, right and bottom, compared and printed as one value.
inline std::array<LONG, 4> Edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
// The rectangle of Width by Height at Left, Top.
inline RECT Bounds(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

// A fresh folder under the user's temporary folder, removed with everything in it at scope end.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::wstring& Path() const { return FPath; }  // with a trailing backslash
  std::wstring File(const std::wstring& name) const { return FPath + name; }
  // Writes Bytes into Name (relative to the folder) and returns the full path.
  std::wstring WriteFile(const std::wstring& name, const std::string& bytes) const;
  std::string ReadFile(const std::wstring& name) const;

private:
  std::wstring FPath;
};

// Where a test writes a picture for a person to look at: FileName beside the test executable, in
// the build tree (build/tests/), whatever the current folder of the run.
std::wstring SamplePicturePath(const wchar_t* fileName);

// The user's decimal separator answers Separator while the scope lives (the seam of
// Platform.Format.h); test runs fix a locale with a full stop.
class TDecimalSeparatorScope {
public:
  explicit TDecimalSeparatorScope(wchar_t separator)
      : FSaved(kpSetDecimalSeparatorFunc(&Answer)), FSavedSeparator(Separator()) {
    Separator() = separator;
  }
  ~TDecimalSeparatorScope() {
    Separator() = FSavedSeparator;
    kpSetDecimalSeparatorFunc(FSaved);
  }
  TDecimalSeparatorScope(const TDecimalSeparatorScope&) = delete;
  TDecimalSeparatorScope& operator=(const TDecimalSeparatorScope&) = delete;

private:
  TDecimalSeparatorFunc FSaved;
  wchar_t FSavedSeparator;
  static wchar_t& Separator() noexcept {
    static wchar_t separator = L'.';
    return separator;
  }
  static wchar_t Answer() noexcept { return Separator(); }
};

// Dispatches the main thread's messages until Done holds, or until a guard of 30 s passes (only
// there so that a fault fails instead of hanging); returns whether Done held.
bool PumpMessagesUntil(const std::function<bool()>& done);
// Dispatches what is waiting for the main thread right now.
void PumpPendingMessages();
// Puts the cursor at Point and waits until Wine reports it there and keeps it there; returns whether
// it settled. The X server answers each move with a motion event that Wine may read only on a later
// pump, and a late one from an earlier move puts the cursor back where that move left it.
bool MoveCursorTo(POINT point);
// Whether the system lists drive C: among its drives, waiting up to 30 s for it. On a loaded
// machine Wine's mount manager can publish the drives late, or drop them for a while; a case that
// reads the system's own drive list skips when they never come.
bool WaitForSystemDrives();
// For a test whose fault is a deadlock: when the scope is still open after Milliseconds, the
// process ends with a failure naming the test, instead of hanging until the CTest time-out. Long
// enough never to fire on a sound run.
class THangGuard {
public:
  explicit THangGuard(DWORD milliseconds = 30000);
  ~THangGuard();
  THangGuard(const THangGuard&) = delete;
  THangGuard& operator=(const THangGuard&) = delete;

private:
  HANDLE FDone;
  HANDLE FWatcher;
  DWORD FMilliseconds;
  std::string FTestName;

  static DWORD WINAPI Watch(void* self);
};

// Collects the messages of what reaches ApplicationHandleException while it lives ("?" for an
// exception outside the platform's classes), and restores the handler afterwards.
class TReportedErrors {
public:
  TReportedErrors();
  ~TReportedErrors();
  TReportedErrors(const TReportedErrors&) = delete;
  TReportedErrors& operator=(const TReportedErrors&) = delete;
  static std::vector<std::wstring> Messages();

private:
  void (*FSaved)(std::exception_ptr);
};

// The process's clock (kpTickCount) stands still at Start while the scope lives and moves only by
// Advance, so a test of a time window needs no sleep; the clock it replaced (a fake one with its
// time, when they nest) comes back at scope end.
class TFakeClock {
public:
  explicit TFakeClock(int64_t start = 1000000);
  ~TFakeClock();
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;
  void Advance(int64_t milliseconds);

private:
  int64_t (*FSaved)() noexcept;
  int64_t FSavedNow;
};

// Removes and dispatches the messages waiting for Window; their number.
int DispatchWaitingMessages(HWND window);
// Expects Order to be 0, 1, ..., Count - 1: calls that ran once each, in the order they were made.
void ExpectRanInOrder(const std::vector<int>& order, int count);

// The threads of this process right now.
int ProcessThreadCount();

// A directory symbolic link, else a junction, at Link pointing to Target; false when the system
// cannot make one (Wine 8 makes neither).
bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target);
// Under Wine: a symbolic link of the host at Link pointing to Target for the scope. Nothing of
// Windows removes it (RemoveDirectory or a deletion through it removes the target instead), so the
// scope's end removes it with the host's rm. Made is false elsewhere and when it cannot be made.
// Wine follows such a link whatever an open asks, so a case over one proves that nothing outside
// the tree was touched rather than how the link was treated.
class THostLink {
public:
  ~THostLink();
  THostLink(const THostLink&) = delete;
  THostLink& operator=(const THostLink&) = delete;
  bool Made() const { return FMade; }

protected:
  // Made tells, from inside Wine, that the link is there.
  THostLink(const std::wstring& link, const std::wstring& target, bool (*made)(const std::wstring& link));

private:
  std::wstring FLink;
  bool FMade = false;
};

// To a folder: Wine shows it as a reparse point, as a junction would be.
class THostDirectoryLink : public THostLink {
public:
  THostDirectoryLink(const std::wstring& link, const std::wstring& target);
};

// To a file, which must exist: Wine shows it as a plain file, so only what it leads to tells.
class THostFileLink : public THostLink {
public:
  THostFileLink(const std::wstring& link, const std::wstring& target);
};

// A symbolic link to a file at Link pointing to Target; false when the system cannot make one
// (Wine 8 makes none).
bool MakeFileLink(const std::wstring& link, const std::wstring& target);

// A link at Link to Target for the scope, as a folder's user could make one: a real one where the
// system makes it (a deletion of its folder removes it as a link), else a host link under Wine.
// Made is false when neither can be made.
template <class THost, bool (*MakeReal)(const std::wstring& link, const std::wstring& target)>
class TTestLink {
public:
  TTestLink(const std::wstring& link, const std::wstring& target)
      : FReal(MakeReal(link, target)), FHost(FReal ? std::wstring() : link, target) {}
  bool Made() const { return FReal || FHost.Made(); }

private:
  bool FReal;
  THost FHost;
};
using TFolderLink = TTestLink<THostDirectoryLink, &MakeDirectoryLink>;
using TFileLink = TTestLink<THostFileLink, &MakeFileLink>;

// Moves the folder Folder aside (to Folder + "-moved") and puts a link to Target in its place, as
// a user racing a walk would; the link goes at scope end, the moved folder stays.
class TFolderSwap {
public:
  TFolderSwap(const std::wstring& folder, const std::wstring& target);
  bool Made() const { return FMoved && FLink.Made(); }

private:
  bool FMoved;
  TFolderLink FLink;
};

// Under Wine: the drive Letter of the prefix mapped to the host's folder UnixFolder for the scope.
// Made is false elsewhere and when it cannot be made.
class THostDrive {
public:
  THostDrive(wchar_t letter, const std::string& unixFolder);
  ~THostDrive();
  THostDrive(const THostDrive&) = delete;
  THostDrive& operator=(const THostDrive&) = delete;
  bool Made() const { return FMade; }

private:
  std::string FDevice;
  std::wstring FRoot;
  bool FMade = false;
};

// Prints wide strings readably in assertion messages.
std::string Narrow(const std::wstring& text);

// Expects Statement to throw exception class E with exactly the message Message.
#define EXPECT_THROW_MSG(statement, E, message)                                          \
  do {                                                                                  \
    try {                                                                               \
      statement;                                                                        \
      ADD_FAILURE() << "expected " #E " \"" << Narrow(message) << "\", nothing thrown"; \
    } catch (const E& e_) {                                                             \
      EXPECT_EQ(Narrow(message), Narrow(e_.Message()));                                 \
    }                                                                                   \
  } while (0)

// The message-only window of ClassName that this process made, or null. Every test process has
// the library's own windows, and tests run in parallel processes: a plain class lookup may find
// another process's one.
HWND FindOwnMessageWindow(const wchar_t* className);
