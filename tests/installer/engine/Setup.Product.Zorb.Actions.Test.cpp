/*
 * Runs the installer's and uninstaller's actions against real temporary folders, registry entries,
 * windows and child processes, and compares the files, logs, texts and notifications they leave
 * with exact expectations. A test usually prepares a destination on disk, builds a setup context
 * from a command line and in-memory package files, and then runs an action, which takes no context
 * argument: the live context is reached through the global ::Setup. Helpers at the top of each
 * section write installations, fake users, links and packages, and scope objects undo them.
 * Fixtures hold a lock on the product's machine-wide uninstall entries, clear those entries around
 * each test, and restore replaced host hooks in TearDown. Where a whole run with its thread,
 * errors and rollback matters, a product class that adds a single action is started through the
 * context instead of calling Run directly.
 */
#include "Setup.Product.Zorb.Actions.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Utils.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "Standin.Support.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

// ==== Closing, backup and update tasks ==========================================================

namespace {

// Class reference handed to a setup context to choose the product. TPrepareOnlyZorb and
// TExtractOnlyZorb take its place in tests that go through Start and must contain a single action.
TClass Zorb() { return TProductInfoZorb::StaticClassType(); }

// Status and summary tests compare these texts literally, so a change here must be repeated in
// their expectations. A placeholder is filled in on the way: A8 with $NAME reaches the listener as
// "Closing Zorb...".
const char kLanguage[] =
    "[Common]\r\nA1=Backing up...\r\nA3=Removing old files...\r\nA5=Updating...\r\nA8=Closing $NAME...\r\n"
    "E3=The folder \"%s\" could not be created.\r\nE4=The installation was cancelled.\r\n"
    "[PageSetup]\r\nTitle=Installation options\r\nLB1=Destination folder\r\nCB1=Update\r\nCB2=Normal\r\n"
    "CB3=Portable\r\nCB4=Back up first\r\nW3=Another copy is installed\r\n";

// Install.xml with these components (each a target under $DEST, say).
TTestFiles SetupFiles(const std::vector<std::string>& components = {}) {
  // Names are pasted into an XML attribute without escaping, so they must not contain quotes,
  // ampersands or angle brackets. An empty list still gives a valid, empty Components group, which
  // is what tests without components of their own rely on.
  std::string group = "<Components>";
  for (const std::string& name : components)
    group += "<File name=\"" + name + "\"/>";
  group += "</Components>";
  return TestSetupFiles({{L"Install.xml", TestScript(group)}, {L"english.lng", TestLanguage("English", 1033, "", kLanguage)}});
}

// A context for Folder with the switches after it; languages loaded.
class TActionSetup : public TTestSetup {
public:
  // The blank before the switches is added here, so callers pass "/PORTABLE" without one, unlike
  // the callers of AutoSwitch further down, who bring their own. The languages have to be loaded
  // before an action runs, because status, summary and cancellation texts are looked up in them.
  TActionSetup(const std::wstring& folder, const std::wstring& switches = L"", const TTestFiles& setup = SetupFiles())
      : TTestSetup(L"/AUTO=" + kpQuoteArgument(folder) + L" " + switches, Zorb(), setup) {
    (*this)->Resources().InitializeLanguages();
  }
};

// Writes each file with its own relative name as its text, so that any copy shows its origin.
void WriteFiles(const std::wstring& folder, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    // An ASSERT in a helper ends only the helper, not the test that called it; the failure is
    // recorded and the test goes on. It also forces the helper to return void.
    ASSERT_TRUE(kpForceFileDirectory(folder + name)) << Narrow(folder + name);
    const std::string text = kpWideToUtf8(name) + "\n";
    // CREATE_ALWAYS replaces a file that is already there, so a later call with the same name
    // wins. The share mode is 0 until CloseHandle, which therefore has to come before any action
    // tries to read the file.
    HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
}

// An installation of Version in Folder: its configuration and its uninstaller's marks.
void WriteInstalledVersion(const std::wstring& folder, int version, const std::wstring& name = L"Zorb.ini") {
  ASSERT_TRUE(kpForceDirectories(folder));
  // Versions are written as the version number times 1000: 5.40 is 5400, 3.99 is 3990 and 6.02 is
  // 6020. An installation of version 3 may keep this text in Zorb3.ini, which is why the file name
  // is a parameter.
  const std::string text = "[System]\r\nVersion=" + std::to_string(version) + "\r\n";
  HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  // Leaves Uninstall.exe and Uninstall.dat in the folder. That is why both show up in the expected
  // file lists of tests that never write them by name.
  WriteUninstallerMarks(folder);
}

// Every file under Folder, relative to it, sorted.
std::vector<std::wstring> FilesUnder(const std::wstring& folder) {
  std::vector<std::wstring> files;
  // The relative name is cut off by length, so Folder must end with its delimiter; without it each
  // result would start with a backslash. Folders are not reported, so a test that cares about an
  // emptied folder has to ask kpDirectoryExists as well.
  kpEnumFileEntries(folder, kpFindFiles, [&](TKelpFindFileInfo& info) { files.push_back(info.FullFileName().substr(folder.size())); },
                    true);
  // The sort compares character codes, and expected lists must be written in that order: "!" comes
  // before letters and capitals before small letters, so "Zorb.ini" stands before "libwebp.dll".
  std::sort(files.begin(), files.end());
  return files;
}

// Names of the files in the destination's backup folder, sorted, whether they are archives or not:
// in the first update test the user's notes.txt is counted too. Callers that poll during a run
// depend on an empty result while no archive is there yet.
std::vector<std::wstring> Archives(const std::wstring& dest) {
  std::vector<std::wstring> names;
  kpEnumFiles(dest + L"!Backup\\", L"", [&](const std::wstring& name) { names.push_back(kpExtractFileName(name)); });
  std::sort(names.begin(), names.end());
  return names;
}

// "z Before install 6.02 [yyyy.MM.dd hh-mm-ss].zip"
bool IsArchiveName(const std::wstring& name) {
  // The version in the prefix is the one being installed, not the one found, so an older archive
  // such as "z Before install 5.00 [2020.01.01 10-00-00].zip" is refused. This lets a test pick
  // out the archive of its own run among older ones.
  const std::wstring prefix = L"z Before install 6.02 [";
  const std::wstring pattern = L"dddd.dd.dd dd-dd-dd].zip";
  // The length check comes first because the loop below indexes the name by the pattern's length.
  // The prefix has 23 characters and the pattern 24, so a matching name has exactly 47.
  if (name.size() != prefix.size() + pattern.size() || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t ch = name[prefix.size() + i];
    // A "d" in the pattern stands for one digit and any other character for itself. Only the shape
    // is checked: a month of 99 would pass.
    if (pattern[i] == L'd' ? !iswdigit(ch) : ch != pattern[i])
      return false;
  }
  return true;
}

// A user of the system's profile list whose profile folder is Folder + Name: the action finds
// its application data under "AppData\Roaming\" there.
class TFakeUser {
public:
  // The profile folder is created, but "AppData\Roaming\" below it is not; a test makes it with
  // WriteFiles or kpForceDirectories. Number must differ between the users of one test, because it
  // becomes part of the identifier under which the profile is listed.
  TFakeUser(const std::wstring& folder, const std::wstring& name, int number = 1)
      : FProfile(folder + name + L"\\"), FAppData(FProfile + L"AppData\\Roaming\\") {
    kpForceDirectories(FProfile);
    // The process id keeps the identifiers of parallel runs apart, and 1000 + number those within
    // a run: bob with 1 ends in 1001, and his second listing with 2 ends in 1002 while naming the
    // same folder.
    FProfiles.Add(Format(L"S-1-5-21-9-9-%u-%d", GetCurrentProcessId(), 1000 + number), FProfile);
  }
  // The profile list names the same folder once more, as it does for the current user.
  void ListAgain(int number) { FProfiles.Add(Format(L"S-1-5-21-9-9-%u-%d", GetCurrentProcessId(), 1000 + number), FProfile); }
  const std::wstring& AppData() const { return FAppData; }

private:
  TFakeProfiles FProfiles;
  // Declared before FAppData, whose initializer appends to it. Members are initialised in
  // declaration order, so swapping the two would build the application data path from a string
  // that does not exist yet.
  std::wstring FProfile;
  std::wstring FAppData;
};

// Needs a live setup context. The action is returned so that the caller can look at its Profiles()
// and Progress() after the run; when Run throws, the owner frees the action and the exception
// reaches the caller's EXPECT_THROW_MSG.
TOwned<TSetupActionPrepare> RunPrepare() {
  TOwned<TSetupActionPrepare> action = MakeOwned<TSetupActionPrepare>();
  action->Run();
  return action;
}

class SetupProductZorbActions : public testing::Test {
protected:
  // An entry left by an aborted run would point at some other folder and could be taken for
  // another installed copy, so the entries are cleared before the test and not just after it.
  void SetUp() override {
    TSetupAppRepo::Unregister(L"Zorb");
    TSetupAppRepo::Unregister(L"Zorb3");
  }
  void TearDown() override {
    TSetupAppRepo::Unregister(L"Zorb");
    TSetupAppRepo::Unregister(L"Zorb3");
  }

private:
  // As a member, the lock is taken when the fixture is constructed and given back when it is
  // destroyed, so both SetUp and TearDown change the shared uninstall entries while holding it.
  TProductStateLock FLock;
};

// ---- Closing running applications ---------------------------------------------------------------

// A top-level window of this process with a product's class; OnClose answers each WM_CLOSE and
// says whether the window closes. It answers on the main thread, while RunOnWorker waits there.
class TProductWindow {
public:
  // The callback decides what a close request does: returning true destroys the window, returning
  // false leaves it open to be asked again. The object must be created and destroyed on the thread
  // that answers its messages, since Windows lets only the creating thread destroy a window.
  TProductWindow(const wchar_t* className, std::function<bool(TProductWindow&)> onClose)
      : FOnClose(std::move(onClose)) {
    WNDCLASSW cls{};
    // The class gets the default procedure and each window is redirected afterwards. The class
    // outlives the object and is reused by later ones of the same name, so it must not depend on
    // any single instance.
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = className;
    RegisterClassW(&cls);  // another test may have registered the class already
    // Without a parent it is a top-level window, the kind a FindWindowExW search from the desktop
    // returns. WS_POPUP without WS_VISIBLE keeps it off the screen.
    FWnd = CreateWindowExW(0, className, L"Zorb", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, cls.hInstance, nullptr);
    // The object's address is stored before the procedure is replaced, so that Proc finds its
    // instance from the first message it handles.
    SetWindowLongPtrW(FWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(FWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
  }
  // The window may already be gone, because Proc destroys it when the callback agrees to a close;
  // the check keeps that ordinary outcome from being destroyed twice.
  ~TProductWindow() {
    if (IsWindow(FWnd))
      DestroyWindow(FWnd);
  }
  // The window holds the address of this object in its user data, so a copy would leave two owners
  // for one window and a pointer to just one of them.
  TProductWindow(const TProductWindow&) = delete;
  TProductWindow& operator=(const TProductWindow&) = delete;

  HWND Handle() const { return FWnd; }
  // Counts the requests received, refused ones included. It is raised before the callback runs, so
  // the callback sees 1 on the first request and can write a rule such as "close on the second" as
  // Closes == 2.
  int Closes = 0;

private:
  HWND FWnd = nullptr;
  std::function<bool(TProductWindow&)> FOnClose;

  // Handles WM_CLOSE itself and passes the rest on. The default procedure would destroy the window
  // on WM_CLOSE, so a refused request must return 0 here instead of falling through to it.
  static LRESULT CALLBACK Proc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TProductWindow*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (message != WM_CLOSE || self == nullptr)
      return DefWindowProcW(wnd, message, wParam, lParam);
    ++self->Closes;
    if (self->FOnClose(*self))
      DestroyWindow(wnd);
    return 0;
  }
};

// Walks the top-level windows by handing the last one found back as the starting point of the next
// search. Windows of other processes count as well, so callers compare with a count taken earlier
// instead of expecting an absolute number.
int WindowCount(const wchar_t* className) {
  int count = 0;
  for (HWND wnd = FindWindowExW(nullptr, nullptr, className, nullptr); wnd != nullptr;
       wnd = FindWindowExW(nullptr, wnd, className, nullptr))
    ++count;
  return count;
}

// Polls up to 3000 times with 10 ms between, so it gives up after roughly 30 seconds. The final
// count is taken anew, which lets a window that appeared during the last sleep still count. More
// windows than asked for are accepted.
bool WaitForWindows(const wchar_t* className, int count) {
  for (int i = 0; i < 3000 && WindowCount(className) < count; ++i)
    Sleep(10);
  return WindowCount(className) >= count;
}

// The close tests: a context, the stand-ins' log and the action, which runs on a worker while
// the main thread answers this process's windows.
class SetupProductZorbClosing : public SetupProductZorbActions {
protected:
  // The base class clears the uninstall entries first, so the context built next does not start
  // with a leftover of an earlier run.
  void SetUp() override {
    SetupProductZorbActions::SetUp();
    FSetup = std::make_unique<TActionSetup>(FDir.Path());
  }
  void TearDown() override {
    // The context is freed before the base class clears the entries, the reverse of the order in
    // SetUp.
    FSetup.reset();
    SetupProductZorbActions::TearDown();
  }

  // The product's stand-in with a window of ClassName, once the window is there.
  std::unique_ptr<TChildProcess> StartWindow(const wchar_t* className, const std::wstring& switches = L"") {
    const int before = WindowCount(className);
    // Switches are appended directly after the class name, so they must begin with a blank, as in
    // " /CLOSEDELAY=1500"; otherwise they would become part of the class name.
    auto child = std::make_unique<TChildProcess>(L"\"" + StandinPath(L"Zorb.exe") + L"\" /WINDOW=" + className + switches);
    EXPECT_TRUE(WaitForWindows(className, before + 1)) << Narrow(className);
    return child;
  }
  // Returns when Run has ended, so the assertions that follow read the callbacks' counters and
  // vectors after the last change to them.
  void RunAction() {
    RunOnWorker([this] { Action->Run(); });
  }
  // How often the stand-ins logged Line.
  long Logged(const std::wstring& line) const {
    // Compares whole lines, so the caller gives the full text, such as "WM_CLOSE TZorbMainForm".
    // The log is read anew on each call.
    const std::vector<std::wstring> lines = FLog.Lines();
    return std::count(lines.begin(), lines.end(), line);
  }

  // Created together with the fixture, before SetUp builds the context. The callbacks of the
  // windows reach it through the fixture to cancel a run that is under way.
  TOwned<TSetupActionCloseApplications> Action = MakeOwned<TSetupActionCloseApplications>();

private:
  TTempDir FDir;
  TStandinLog FLog;
  std::unique_ptr<TActionSetup> FSetup;
};

}  // namespace

// In the first pass the editor sees 2 main windows and refuses, then one main window closes. In
// the second it sees 1 and agrees, then the other main window closes. A pass that asked all
// windows of a class would give {2, 0} or a higher request count than the 2 logged. The status
// text is announced once for the whole action, not once per pass.
TEST_F(SetupProductZorbClosing, EachPassAsksTheFirstWindowOfEachClassUntilNoneIsLeft) {
  TTestListener listener;
  ::Setup->AddListener(&listener);
  std::unique_ptr<TChildProcess> first = StartWindow(L"TZorbMainForm");
  std::unique_ptr<TChildProcess> second = StartWindow(L"TZorbMainForm");
  // The tag editor, earlier in the order, asks its user and stays open after the first request:
  // how many main windows it sees shows one of them closed per pass.
  std::vector<int> mainWindowsSeen;
  TProductWindow editor(L"TZorbATEForm", [&](TProductWindow& self) {
    mainWindowsSeen.push_back(WindowCount(L"TZorbMainForm"));
    return self.Closes == 2;
  });

  RunAction();

  EXPECT_EQ((std::vector<int>{2, 1}), mainWindowsSeen);
  EXPECT_EQ(0u, first->Wait());
  EXPECT_EQ(0u, second->Wait());
  EXPECT_EQ(2, Logged(L"WM_CLOSE TZorbMainForm"));
  ASSERT_EQ(1u, listener.Of(SETUP_NOTIFY_STATUS).size());
  EXPECT_EQ(L"Closing Zorb...", listener.Of(SETUP_NOTIFY_STATUS)[0].Text);
  EXPECT_EQ(100, Action->Progress());
  ::Setup->RemoveListener(&listener);
}

TEST_F(SetupProductZorbClosing, WithNothingToCloseTheActionSaysNothing) {
  TTestListener listener;
  ::Setup->AddListener(&listener);
  RunAction();
  ::Setup->RemoveListener(&listener);
  // The text after << is evaluated only when the expectation fails, and then the list has at least
  // one record. Index 0 is therefore not read from an empty list; other tests below use the same
  // form.
  EXPECT_TRUE(listener.Of(SETUP_NOTIFY_STATUS).empty()) << Narrow(listener.Of(SETUP_NOTIFY_STATUS)[0].Text);
  EXPECT_EQ(100, Action->Progress());
}

// The delay of 1.5 seconds is well under the 5 seconds after which Windows treats a window as not
// responding, so the action has to wait for it. The main window's class comes later in the order,
// and its callback notes whether the editor had really gone by the time it was asked.
TEST_F(SetupProductZorbClosing, AWindowThatAnswersLateIsWaitedFor) {
  // Like a window that asks its user whether to save first.
  std::unique_ptr<TChildProcess> editor = StartWindow(L"TZorb2EditorForm", L" /CLOSEDELAY=1500");
  bool editorClosedFirst = false;
  TProductWindow main(L"TZorbMainForm", [&](TProductWindow&) {
    editorClosedFirst = FindWindowW(L"TZorb2EditorForm", nullptr) == nullptr;
    return true;
  });

  RunAction();

  EXPECT_TRUE(editorClosedFirst);
  EXPECT_EQ(1, main.Closes);
  EXPECT_EQ(0u, editor->Wait());
}

TEST_F(SetupProductZorbClosing, AWindowThatStopsAnsweringIsPassedOverAndNotAskedAgain) {
  // Busy in its close handler for ten minutes: after 5 s the system counts it as hung.
  std::unique_ptr<TChildProcess> hung = StartWindow(L"TZorb2EditorForm", L" /CLOSEDELAY=600000");
  // The main window is asked after the hung one; cancelling there ends the action, which would
  // otherwise wait for the hung window to go.
  TProductWindow main(L"TZorbMainForm", [&](TProductWindow&) {
    Action->Cancel();
    return true;
  });

  RunAction();

  EXPECT_EQ(1, main.Closes);
  EXPECT_EQ(1, Logged(L"WM_CLOSE TZorb2EditorForm"));
}

TEST_F(SetupProductZorbClosing, CancellingEndsTheWait) {
  // Without the cancellation the action would ask three times, one pass each.
  TProductWindow main(L"TZorbMainForm", [&](TProductWindow& self) {
    if (self.Closes == 1)
      Action->Cancel();
    // Agreeing on the third request bounds the test: if the cancellation had no effect the run
    // would still end, with Closes at 3, and the expectation of 1 would fail instead of the test
    // hanging.
    return self.Closes == 3;
  });

  RunAction();

  EXPECT_EQ(1, main.Closes);
  EXPECT_TRUE(IsWindow(main.Handle()));
}

// ---- Prepare: backup, kept folders, obsolete files ---------------------------------------------

namespace {

// The installation of 5.40 that the update starts from, with files of every kind the action
// treats differently.
const std::vector<std::wstring> kInstalledFiles = {
    L"Zorb.exe",
    L"Readme.txt",
    L"libVorbis.dll",                          // obsolete
    L"libwebp.dll",                            // kept
    L"AlbumArts.cache",                        // a cache: deleted, never archived
    L"Icons\\Track.ico",                       // kept
    L"Skins\\Classic.skin",                    // kept
    L"Plugins\\Echo\\Echo.ini",                // kept
    L"Plugins\\Winamp\\in_zorb.dll",           // obsolete in every version
    L"Plugins\\Waveform\\Waveform.dll",        // obsolete before 6.00
    L"Presets\\\u041A\u043E\u043D\u0446\u0435\u0440\u0442.eq",  // outside the ANSI code page
    L"System\\libsoxr.dll",                    // dropped after 5.40
    L"System\\Data\\Genres.txt",               // kept, then replaced after 5.40
    L"!Backup\\notes.txt",                     // the backup folder is never archived
};
// Written below a user's own "Zorb\" folder, these cover the configuration, a file in a subfolder
// and a cache. The cache is the one that is left out of the archive.
const std::vector<std::wstring> kProfileFiles = {L"Zorb.ini", L"Playlists\\Favourites.zpl", L"AlbumArts.db"};

}  // namespace

// The archive goes to ZORB_BACKUP_ARCHIVES too when it is set: the ctest entry
// engine_backup_archive_read_on_the_host reads it there with Python's zipfile and unzip.
TEST_F(SetupProductZorbActions, AnUpdateArchivesTheInstallationAndProfilesThenKeepsTheUsersFolders) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5400);
  // The list must not contain Zorb.ini: WriteFiles would replace the version text just written
  // with the file's own name, and the folder would no longer read as an installation of 5.40.
  WriteFiles(dest, kInstalledFiles);
  TFakeUser bob(dir.Path(), L"bob");
  WriteFiles(bob.AppData() + L"Zorb\\", kProfileFiles);
  // A component outside the destination is not the installation's to delete.
  const std::wstring outside = dir.File(L"Zorb.exe");
  WriteFiles(dir.Path(), {L"Zorb.exe"});
  // Three components are listed and two of them lie in the destination. The third gives an
  // absolute path beside it, with a file really there, so that deleting by component name alone
  // would be noticed.
  TActionSetup setup(dest, L"", SetupFiles({"$DESTZorb.exe", "$DESTReadme.txt", kpWideToUtf8(outside)}));
  ASSERT_TRUE(::Setup->HasOption(soUpdate));
  TTestListener listener;
  ::Setup->AddListener(&listener);

  TOwned<TSetupActionPrepare> action = RunPrepare();

  ASSERT_EQ(1, action->Profiles().Count());
  EXPECT_EQ(L"bob", action->Profiles().GetItem(0)->Name);
  const std::vector<std::wstring> archives = Archives(dest);
  ASSERT_EQ(2u, archives.size());  // with notes.txt
  // Index 1 is this run's archive because "notes.txt" sorts before "z Before install ...". Both
  // the copy to the export folder and the expected file list rely on that position.
  EXPECT_TRUE(IsArchiveName(archives[1])) << Narrow(archives[1]);
  // The configuration, the uninstaller and its package stay until the new ones replace them.
  EXPECT_EQ((std::vector<std::wstring>{L"!Backup\\notes.txt", L"!Backup\\" + archives[1], L"Icons\\Track.ico",
                                       L"Plugins\\Echo\\Echo.ini", L"Skins\\Classic.skin", L"Uninstall.dat",
                                       L"Uninstall.exe", L"Zorb.ini", L"libwebp.dll"}),
            FilesUnder(dest));
  EXPECT_TRUE(kpFileExists(outside));
  // Checked on their own because FilesUnder reports files only: a folder that was emptied but left
  // behind would not show in the comparison above.
  EXPECT_FALSE(kpDirectoryExists(dest + L"Plugins\\Winamp\\"));
  EXPECT_FALSE(kpDirectoryExists(dest + L"System\\Data\\"));
  // The profile is carried over in place; its cache is not archived, but stays with it.
  EXPECT_EQ((std::vector<std::wstring>{L"AlbumArts.db", L"Playlists\\Favourites.zpl", L"Zorb.ini"}),
            FilesUnder(bob.AppData() + L"Zorb\\"));
  // The order of the texts pins the order of the phases: the archive is written first, the
  // version-dependent update tasks follow, and the deletion of old files comes last. A failure
  // while archiving thus happens with the installation still whole.
  std::vector<std::wstring> statuses;
  for (const TTestListener::TRecord& record : listener.Of(SETUP_NOTIFY_STATUS))
    statuses.push_back(record.Text);
  EXPECT_EQ((std::vector<std::wstring>{L"Backing up...", L"Updating...", L"Removing old files..."}), statuses);
  EXPECT_EQ(100, action->Progress());
  ::Setup->RemoveListener(&listener);

  wchar_t out[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ZORB_BACKUP_ARCHIVES", out, MAX_PATH);
  // A length of 0 means the variable is not set, and a length of MAX_PATH or more means the value
  // did not fit and the buffer holds no usable path. The value is expected without a trailing
  // delimiter, since one is added below.
  if (length > 0 && length < MAX_PATH) {
    EXPECT_TRUE(kpCopyFile(dest + L"!Backup\\" + archives[1], std::wstring(out) + L"\\" + archives[1], false));
  }
}

// Here libVorbis.dll and in_zorb.dll go as obsolete and Zorb.exe as a listed component, while
// Readme.txt is neither and stays. With a backup the action goes further: in the test above, the
// file under Presets goes too, although it is neither a component nor marked obsolete.
TEST_F(SetupProductZorbActions, WithoutBackupOnlyObsoleteAndComponentFilesAreDeleted) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5400);
  WriteFiles(dest, {L"Zorb.exe", L"Readme.txt", L"libVorbis.dll", L"Plugins\\Winamp\\in_zorb.dll"});
  TActionSetup setup(dest, L"/NOBACKUP", SetupFiles({"$DESTZorb.exe"}));

  RunPrepare();

  EXPECT_FALSE(kpDirectoryExists(dest + L"!Backup\\"));
  EXPECT_EQ((std::vector<std::wstring>{L"Readme.txt", L"Uninstall.dat", L"Uninstall.exe", L"Zorb.ini"}), FilesUnder(dest));
}

TEST_F(SetupProductZorbActions, AFolderWithoutAnInstallationIsNeitherArchivedNorCleared) {
  struct TRow {
    const char* Description;
    std::wstring Switches;
  };
  const TRow rows[] = {{"normal", L""}, {"portable", L"/PORTABLE"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dir;
    // No configuration with a version and no uninstaller marks are written, so the folder is
    // merely one that already holds the user's files. It must come through both kinds of
    // installation with its file list unchanged.
    WriteFiles(dir.Path(), {L"Music\\song.mp3", L"notes.txt"});
    TActionSetup setup(dir.Path(), row.Switches);
    TTestListener listener;
    ::Setup->AddListener(&listener);

    RunPrepare();

    ::Setup->RemoveListener(&listener);
    EXPECT_FALSE(kpDirectoryExists(dir.File(L"!Backup\\")));
    EXPECT_EQ((std::vector<std::wstring>{L"Music\\song.mp3", L"notes.txt"}), FilesUnder(dir.Path()));
    // Nothing is backed up, updated or removed, and nothing says so.
    EXPECT_TRUE(listener.Of(SETUP_NOTIFY_STATUS).empty()) << Narrow(listener.Of(SETUP_NOTIFY_STATUS)[0].Text);
  }
}

// A portable installation has a single profile, named "SingleUser", in "Profile\" below the
// destination, so one archive of the folder covers both. The script lists no component, yet
// Zorb.exe is gone afterwards; Skins, the profile, the configuration and the uninstaller's two
// files remain.
TEST_F(SetupProductZorbActions, APortableUpdateArchivesTheWholeFolderAndKeepsItsProfile) {
  TTempDir dir;
  WriteInstalledVersion(dir.Path(), 5400);
  WriteFiles(dir.Path(), {L"Zorb.exe", L"Profile\\Zorb.ini", L"Skins\\Classic.skin"});
  TActionSetup setup(dir.Path(), L"/PORTABLE");
  ASSERT_TRUE(::Setup->HasOption(soPortable));

  TOwned<TSetupActionPrepare> action = RunPrepare();

  ASSERT_EQ(1, action->Profiles().Count());
  EXPECT_EQ(L"SingleUser", action->Profiles().GetItem(0)->Name);
  EXPECT_EQ(dir.File(L"Profile\\"), action->Profiles().GetItem(0)->SourcePath);
  const std::vector<std::wstring> archives = Archives(dir.Path());
  ASSERT_EQ(1u, archives.size());
  EXPECT_EQ((std::vector<std::wstring>{L"!Backup\\" + archives[0], L"Profile\\Zorb.ini", L"Skins\\Classic.skin",
                                       L"Uninstall.dat", L"Uninstall.exe", L"Zorb.ini"}),
            FilesUnder(dir.Path()));
}

TEST_F(SetupProductZorbActions, AProfileFileHeldOpenStopsTheBackupBeforeAnythingIsDeleted) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5400);
  WriteFiles(dest, {L"Zorb.exe", L"libVorbis.dll"});
  TFakeUser bob(dir.Path(), L"bob");
  const std::wstring locked = bob.AppData() + L"Zorb\\Zorb.ini";
  WriteFiles(bob.AppData() + L"Zorb\\", {L"Zorb.ini"});
  // Taken from the folder above the destination, so the comparison at the end covers bob's profile
  // as well as the installation.
  const std::vector<std::wstring> before = FilesUnder(dir.Path());
  // A second process holds the file open with sharing set to none. Reading its line "locked" makes
  // the test wait until the file is really held; starting the action earlier would be a race
  // between the two.
  TChildProcess locker(L"\"" + StandinPath(L"locker.exe") + L"\" \"" + locked + L"\" none", true);
  ASSERT_EQ("locked", locker.ReadLine());
  TActionSetup setup(dest);

  const std::wstring reason = SysErrorMessage(ERROR_SHARING_VIOLATION);
  // The system's reason stands in the message twice, once inside the stream's own error and once
  // as the last line of the backup error. The file's name and its size in bytes precede it.
  EXPECT_THROW_MSG(RunPrepare(), EInstallerBackupError,
                   Format(L"An error occurs while backuping the \"%s\" file (%d)\r\nCannot open file \"%s\". %s\r\n%s",
                          locked, kpFileSize(locked), locked, reason, reason));

  locker.CloseInput();
  EXPECT_EQ(0u, locker.Wait());
  const std::vector<std::wstring> archives = Archives(dest);
  ASSERT_EQ(1u, archives.size());  // the partial archive stays
  std::vector<std::wstring> after = FilesUnder(dir.Path());
  // The partial archive is the one difference that is allowed. Names here are relative to the
  // folder above, hence the "Zorb\" in front, and once the archive is taken out of the list the
  // rest must be equal.
  std::erase(after, L"Zorb\\!Backup\\" + archives[0]);
  EXPECT_EQ(before, after);
}

// A user who makes their profile folder a link into someone else's gets nothing of it into the
// backup, which lies where every user may read it, and nothing of it is moved or deleted.
TEST_F(SetupProductZorbActions, AProfileFolderThatIsALinkIsNeitherArchivedNorCleared) {
  TTempDir outside;
  outside.WriteFile(L"secret.txt", "someone else's");
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5400);
  WriteFiles(dest, {L"Zorb.exe"});
  TFakeUser eve(dir.Path(), L"eve");
  // Creates the application data folder but not "Zorb" in it, because the link made next takes
  // that name.
  ASSERT_TRUE(kpForceDirectories(eve.AppData()));
  TFolderLink link(eve.AppData() + L"Zorb", kpExcludeTrailingPathDelimiter(outside.Path()));
  // Making a link can need rights or a file system that the machine lacks. The test is then
  // reported as skipped rather than passed, so a missing link is not mistaken for a correct
  // result.
  if (!link.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  TActionSetup setup(dest);

  TOwned<TSetupActionPrepare> action = RunPrepare();

  EXPECT_EQ(0, action->Profiles().Count());
  const std::vector<std::wstring> archives = Archives(dest);
  ASSERT_EQ(1u, archives.size());
  // A zip file stores its entry names uncompressed, so searching the raw bytes for the name finds
  // an entry of that name. Searching for the file's text would prove little, since the content may
  // be deflated.
  EXPECT_EQ(std::string::npos, dir.ReadFile(L"Zorb\\!Backup\\" + archives[0]).find("secret.txt"));
  EXPECT_EQ(std::vector<std::wstring>{L"secret.txt"}, FilesUnder(outside.Path()));
  EXPECT_EQ("someone else's", outside.ReadFile(L"secret.txt"));
}

// The backup folder belongs to the destination: one that is a link is neither pruned nor written
// through.
TEST_F(SetupProductZorbActions, ABackupFolderThatIsALinkIsNeitherPrunedNorWrittenThrough) {
  TTempDir outside;
  // Five archives are two more than the three the action keeps, so pruning through the link would
  // remove some and change the list taken next.
  for (int i = 1; i <= 5; ++i)
    outside.WriteFile(Format(L"z Before install 5.00 [2020.01.0%d 10-00-00].zip", i), "zip");
  const std::vector<std::wstring> before = FilesUnder(outside.Path());
  TTempDir dest;
  WriteInstalledVersion(dest.Path(), 5400);
  WriteFiles(dest.Path(), {L"Zorb.exe"});
  TFolderLink link(dest.File(L"!Backup"), kpExcludeTrailingPathDelimiter(outside.Path()));
  if (!link.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  {
    // The first run makes no backup and has to leave the linked folder alone without an error; the
    // second has to write an archive and therefore fails. Each context lives in a block of its
    // own, so that the first is gone before the second is built.
    TActionSetup setup(dest.Path(), L"/NOBACKUP");
    RunPrepare();
  }
  EXPECT_EQ(before, FilesUnder(outside.Path()));
  {
    TActionSetup setup(dest.Path());
    EXPECT_THROW_MSG(RunPrepare(), EInstallerInstallError,
                     L"\"" + dest.File(L"!Backup") + L"\" is a junction or symbolic link; Setup writes nothing through it");
  }
  EXPECT_EQ(before, FilesUnder(outside.Path()));
  EXPECT_TRUE(kpFileExists(dest.File(L"Zorb.exe"))) << "nothing is deleted before the archive is written";
}

// Zorb with the prepare action as its only action.
class TPrepareOnlyZorb : public TProductInfoZorb {
  PLATFORM_CLASS(TPrepareOnlyZorb, TProductInfoZorb)
public:
  // Start builds its run from the classes passed to add, so with one class the progress and finish
  // notifications a listener receives belong to that action. The rest of the product behaves as
  // TProductInfoZorb does.
  void PopulateActions(const TClassProc& add) override { add(TSetupActionPrepare::StaticClassType()); }
};

TEST_F(SetupProductZorbActions, ACancelDuringTheBackupStopsBeforeTheNextFileAndDeletesNothing) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5400);
  std::vector<std::wstring> names = {L"libVorbis.dll"};
  // Hundreds of small entries give many points between two files at which a cancellation can be
  // noticed, and keep the archive in progress long enough for one to arrive.
  for (int i = 0; i < 300; ++i)
    names.push_back(Format(L"Data\\Part%d.txt", i));
  WriteFiles(dest, names);
  const std::vector<std::wstring> before = FilesUnder(dest);
  TTestSetup setup(L"/AUTO=" + kpQuoteArgument(dest), TPrepareOnlyZorb::StaticClassType(), SetupFiles({"$DESTZorb.exe"}));
  setup->Resources().InitializeLanguages();
  TTestListener listener;
  int cancelledAt = -1;
  // The low 16 bits of the parameter carry the action's progress. The handler waits for a value
  // above 0, so the archive has been started, and remembers the value; cancelledAt being set
  // afterwards keeps it from asking for the cancellation a second time.
  listener.OnNotify = [&](int32_t event, intptr_t param) {
    // The wizard's close handling, once the archive is being written.
    if (event == SETUP_NOTIFY_PROGRESS && (param & 0xFFFF) > 0 && cancelledAt < 0) {
      cancelledAt = static_cast<int>(param & 0xFFFF);
      setup->FreeThread();
    }
  };
  setup->AddListener(&listener);
  // With true the call returns when the run is over, so the errors, records and files can be read
  // straight away. The large-entry test below passes false because its main thread has to act
  // while the worker is still busy.
  setup->Start(true);
  setup->RemoveListener(&listener);

  EXPECT_GT(cancelledAt, 0);
  EXPECT_LT(cancelledAt, 100);
  EXPECT_EQ(L"The installation was cancelled.\r\n", setup->Errors().GetText());
  ASSERT_EQ(1u, listener.Of(SETUP_NOTIFY_FINISHED).size());
  EXPECT_EQ(1, listener.Of(SETUP_NOTIFY_FINISHED)[0].Param);
  // A cancellation removes the archive it cut short, whereas the sharing violation in the earlier
  // test leaves its partial archive behind. The same comparison covers both promises here: no file
  // missing and no file added.
  EXPECT_EQ(before, FilesUnder(dest));  // no file deleted, and no archive cut short
}

// The wizard's close from the main thread, outside any call of the worker, while the worker is
// deep inside the deflating of a large entry: the close waits for the worker, which finishes the
// entry, stops before the next one and removes the archive it cut short.
TEST_F(SetupProductZorbActions, AClosingWhileAnEntryIsDeflatedWaitsForTheWorkerAndLeavesNoArchive) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5400);
  WriteFiles(dest, {L"Readme.txt"});
  // Bytes that do not pack: 256 KiB blocks of the output buffer fill and reach the file one after
  // another while the entry is deflated.
  std::mt19937 random(61);
  // Each file gets 24 MiB of bytes from a fixed seed, the same on every run. There are two of them
  // so that, while the first is being deflated, a next large entry exists for the worker to stop
  // before.
  std::string noise(size_t{24} << 20, '\0');
  for (char& byte : noise)
    byte = static_cast<char>(random());
  for (const wchar_t* name : {L"Large1.bin", L"Large2.bin"}) {
    TFileHandle file(CreateFileW((dest + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), noise.data(), static_cast<DWORD>(noise.size()), &written, nullptr));
  }
  const std::vector<std::wstring> before = FilesUnder(dest);
  TTestSetup setup(L"/AUTO=" + kpQuoteArgument(dest), TPrepareOnlyZorb::StaticClassType(), SetupFiles({"$DESTZorb.exe"}));
  setup->Resources().InitializeLanguages();
  TTestListener listener;
  setup->AddListener(&listener);
  setup->Start(false);
  // Gives 0 until an archive has appeared, so the polling below can begin before the worker has
  // created anything. No older archive is in this destination, so index 0 is the one being
  // written.
  auto archiveBytes = [&] {
    const std::vector<std::wstring> archives = Archives(dest);
    return archives.empty() ? int64_t{0} : kpFileSize(dest + L"!Backup\\" + archives[0]);
  };
  // A megabyte on disk: the first large entry is being deflated.
  ASSERT_TRUE(PumpMessagesUntil([&] { return archiveBytes() >= (int64_t{1} << 20); }));
  // Called on the main thread with the worker inside an entry. A result of true together with a
  // null Thread() shows that the worker has ended and was not left running, so the file comparison
  // below does not race with it.
  const bool gone = setup->FreeThread();
  // The listener is declared after the context and is destroyed first, so it must be taken off the
  // context's list while it still exists.
  setup->RemoveListener(&listener);

  EXPECT_TRUE(gone);
  EXPECT_EQ(nullptr, setup->Thread());
  ASSERT_EQ(1u, listener.Of(SETUP_NOTIFY_FINISHED).size());
  EXPECT_EQ(1, listener.Of(SETUP_NOTIFY_FINISHED)[0].Param);
  EXPECT_EQ(L"The installation was cancelled.\r\n", setup->Errors().GetText());
  EXPECT_EQ(before, FilesUnder(dest));  // nothing deleted, and the archive cut short removed
}

TEST_F(SetupProductZorbActions, OnlyTheNewestThreeArchivesStayAndThisRunsIsOneOfThem) {
  struct TRow {
    const char* Description;
    std::wstring OldVersion;
    int OldCount;
    std::vector<int> OldKept;  // indexes of the old archives that stay
  };
  // In the first row five archives of 9.00 and this run's make six; "6.02" sorts before "9.00", so
  // keeping the last three names would drop the new archive. It stays all the same, together with
  // old archives 3 and 4. In the second row four archives of 5.00 and this run's make five, and
  // old archives 2 and 3 stay.
  const TRow rows[] = {
      // A downgrade: this run's name sorts before every older archive's.
      {"this run sorts first", L"9.00", 5, {3, 4}},
      {"this run sorts last", L"5.00", 4, {2, 3}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    WriteInstalledVersion(dest.Path(), 5400);
    std::vector<std::wstring> old;
    for (int i = 0; i < row.OldCount; ++i) {
      old.push_back(Format(L"z Before install %s [2020.01.0%d 10-00-00].zip", row.OldVersion, i + 1));
      WriteFiles(dest.File(L"!Backup\\"), {old.back()});
    }
    TActionSetup setup(dest.Path());

    RunPrepare();

    std::vector<std::wstring> expected;
    for (int i : row.OldKept)
      expected.push_back(old[i]);
    std::vector<std::wstring> archives = Archives(dest.Path());
    ASSERT_EQ(3u, archives.size());
    auto thisRun = std::find_if(archives.begin(), archives.end(), IsArchiveName);
    ASSERT_NE(archives.end(), thisRun);
    // With this run's archive taken out, the remaining two are compared by name and order, which
    // shows which old archives survived and not merely how many.
    archives.erase(thisRun);
    EXPECT_EQ(expected, archives);
  }
}

// ---- Profiles and update tasks -----------------------------------------------------------------

TEST_F(SetupProductZorbActions, ProfilesComeOncePerFolderWithTheirVersionsFolders) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  // The installed version decides which folder name is looked for. At 3990 a profile lies in
  // "Zorb3\" and moves to "Zorb\", so bob and eve are found, while ann, who has just the new
  // folder, has nothing to carry over.
  WriteInstalledVersion(dest, 3990);
  TFakeUser bob(dir.Path(), L"bob", 1);
  bob.ListAgain(2);  // as the current user is listed by the shell and by the profile list
  TFakeUser eve(dir.Path(), L"eve", 3);
  TFakeUser ann(dir.Path(), L"ann", 4);
  ASSERT_TRUE(kpForceDirectories(bob.AppData() + L"Zorb3\\"));
  ASSERT_TRUE(kpForceDirectories(eve.AppData() + L"Zorb3\\"));
  ASSERT_TRUE(kpForceDirectories(ann.AppData() + L"Zorb\\"));  // only the new version's folder
  TActionSetup setup(dest);

  TSetupProfileInfoList profiles;
  profiles.Populate();

  std::map<std::wstring, const TSetupProfileInfo*> byName;
  // Profiles are looked up by name instead of comparing the whole list, which leaves room for real
  // users of the machine. A failed emplace means a name came twice; for bob, who is listed twice
  // with the same folder, that would show that duplicates are not merged.
  for (int i = 0; i < profiles.Count(); ++i) {
    const TSetupProfileInfo* profile = profiles.GetItem(i);
    EXPECT_TRUE(byName.emplace(profile->Name, profile).second) << Narrow(profile->Name);
  }
  ASSERT_EQ(1u, byName.count(L"bob"));
  EXPECT_EQ(bob.AppData() + L"Zorb3\\", byName[L"bob"]->SourcePath);
  EXPECT_EQ(bob.AppData() + L"Zorb\\", byName[L"bob"]->TargetPath);
  EXPECT_EQ(1u, byName.count(L"eve"));
  EXPECT_EQ(0u, byName.count(L"ann"));
  // A folder given without its delimiter still gets one.
  EXPECT_EQ(bob.AppData() + L"Zorb\\", TSetupProfileHelper::GetProfilePath(kpExcludeTrailingPathDelimiter(bob.AppData()), 6020));
  // An empty application data path stands for the single profile inside the destination. Its
  // folder is "Profile\" even for version 3000, so the change of folder name between versions does
  // not apply to it.
  EXPECT_EQ(dest + L"Profile\\", TSetupProfileHelper::GetProfilePath(L"", 3000));
}

TEST_F(SetupProductZorbActions, AnUpdateFromVersionThreeMovesProfilesAndRemovesTheShellMenu) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 3990, L"Zorb3.ini");
  ASSERT_TRUE(kpForceDirectories(dest + L"System\\"));
  ASSERT_TRUE(kpCopyFile(StandinPath(L"zorb_menu64.dll"), dest + L"System\\zorb_menu64.dll", false));
  TFakeUser bob(dir.Path(), L"bob");
  const std::wstring old = bob.AppData() + L"Zorb3\\";
  // Eight files go in and six come out in the new folder: Zorb3.ini, Zorb3-cat.db and
  // zorb3_menu.ini get their new names, Zorb3.bak and AlbumArts.db are dropped, and the other
  // three are kept as they are. The cleaning touches the copy, since the old folder still has
  // eight files afterwards.
  WriteFiles(old, {L"Zorb3.ini", L"Zorb3-cat.db", L"zorb3_menu.ini", L"Zorb3.bak", L"AlbumArts.db",
                   L"AlbumArtsForURLs.db", L"AlbumArts.Custom.db", L"Playlists\\Favourites.zpl"});
  TActionSetup setup(dest, L"/NOBACKUP");
  ASSERT_TRUE(::Setup->HasOption(soUpdate));
  TStandinLog log;

  RunPrepare();

  EXPECT_EQ(std::vector<std::wstring>{L"DllUnregisterServer " + dest + L"System\\zorb_menu64.dll"}, log.Lines());
  EXPECT_FALSE(kpFileExists(dest + L"System\\zorb_menu64.dll"));
  EXPECT_TRUE(kpFileExists(dest + L"Zorb.ini"));
  EXPECT_FALSE(kpFileExists(dest + L"Zorb3.ini"));
  // Renamed and cleaned in the new folder; the failed rename of the 5.02 row is passed over.
  EXPECT_EQ((std::vector<std::wstring>{L"AlbumArts.Custom.db", L"AlbumArtsForURLs.db", L"Playlists\\Favourites.zpl",
                                       L"Zorb-ContextMenu.ini", L"Zorb-cat.db", L"Zorb.ini"}),
            FilesUnder(bob.AppData() + L"Zorb\\"));
  // Without a backup the old folder is not queued: it stays as it was.
  EXPECT_EQ(8u, FilesUnder(old).size());
}

// An update from 5.10 clears the old encoders: a folder of that name that is a link into another
// folder leaves that folder as it is.
TEST_F(SetupProductZorbActions, AnUpdateEmptiesNoFolderThroughALink) {
  TTempDir outside;
  outside.WriteFile(L"encoder.exe", "someone else's");
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 5100);
  // The parent of the link has to be a real folder inside the destination; only "Encoders" below
  // it leads elsewhere.
  ASSERT_TRUE(kpForceDirectories(dest + L"System"));
  TFakeUser bob(dir.Path(), L"bob");
  WriteFiles(bob.AppData() + L"Zorb\\", {L"Zorb.ini"});
  TFolderLink link(dest + L"System\\Encoders", kpExcludeTrailingPathDelimiter(outside.Path()));
  if (!link.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  TActionSetup setup(dest, L"/NOBACKUP");
  ASSERT_TRUE(::Setup->HasOption(soUpdate));

  RunPrepare();

  EXPECT_EQ("someone else's", outside.ReadFile(L"encoder.exe"));
}

TEST_F(SetupProductZorbActions, ARenameOntoAnExistingConfigurationStopsTheUpdate) {
  TTempDir dir;
  const std::wstring dest = dir.File(L"Zorb\\");
  WriteInstalledVersion(dest, 3990);
  TFakeUser bob(dir.Path(), L"bob");
  WriteFiles(bob.AppData() + L"Zorb3\\", {L"Zorb3.ini"});
  WriteFiles(bob.AppData() + L"Zorb\\", {L"Zorb.ini"});
  TActionSetup setup(dest, L"/NOBACKUP");
  // Both paths lie in the new folder: the old file is first brought over under its old name and
  // then renamed. Since bob already has a Zorb.ini there, the rename fails, the exception ends the
  // update, and the file that was brought over remains under its old name.
  const std::wstring from = bob.AppData() + L"Zorb\\Zorb3.ini", to = bob.AppData() + L"Zorb\\Zorb.ini";

  EXPECT_THROW_MSG(RunPrepare(), EOSError,
                   Format(L"Cannot rename \"%s\" to \"%s\". %s", from, to, SysErrorMessage(ERROR_ALREADY_EXISTS)));
  EXPECT_TRUE(kpFileExists(from));
}

TEST_F(SetupProductZorbActions, RemovingFromTheRegistryRunsTheProductWithExactlyItsSwitches) {
  TTempDir dir;
  ASSERT_TRUE(kpCopyFile(StandinPath(L"Zorb.exe"), dir.File(L"Zorb.exe"), false));
  TActionSetup setup(dir.Path());
  TSetupAppRepo::Register(L"Zorb", dir.File(L"Uninstall.exe"), L"6.02", L"Zorb Audio", L"https://zorb.example/");
  TStandinLog log;
  TOwned<TKelpStringList> deleteList = MakeOwned<TKelpStringList>();

  // The task is run on its own, without the prepare action around it. The list it receives
  // collects files to delete later; this task adds nothing to it, as the count at the end of the
  // test shows.
  MakeOwned<TSetupUpdateTaskRemoveFromRegistry>()->Execute(*deleteList);

  EXPECT_EQ(std::vector<std::wstring>{L"\"" + dir.File(L"Zorb.exe") + L"\" /SKIPUAC /REG=U"}, log.Lines());
  std::wstring path;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"Zorb", path));

  // Without the program the entry goes all the same.
  TTempDir empty;
  ::Setup->SetDestPath(empty.Path());
  // The entry names the first folder while the destination is now an empty one, and it is removed
  // even so. The task for uninstall information in the next test behaves differently and spares
  // entries of other folders.
  TSetupAppRepo::Register(L"Zorb", dir.File(L"Uninstall.exe"), L"6.02", L"Zorb Audio", L"https://zorb.example/");
  MakeOwned<TSetupUpdateTaskRemoveFromRegistry>()->Execute(*deleteList);
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"Zorb", path));
  EXPECT_EQ(0, deleteList->Count());
}

TEST_F(SetupProductZorbActions, OnlyTheUninstallEntriesOfTheDestinationAreRemoved) {
  TTempDir dest, other;
  TActionSetup setup(dest.Path());
  TSetupAppRepo::Register(L"Zorb", dest.File(L"Uninstall.exe"), L"5.40", L"Zorb Audio", L"");
  TSetupAppRepo::Register(L"Zorb3", other.File(L"Uninstall.exe"), L"3.99", L"Zorb Audio", L"");
  TOwned<TKelpStringList> deleteList = MakeOwned<TKelpStringList>();

  MakeOwned<TSetupUpdateTaskRemoveUninstallInfo>()->Execute(*deleteList);

  std::wstring path;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"Zorb", path));
  // The path found is the folder of the registered uninstaller, with its delimiter: registering
  // "...\Uninstall.exe" in the other folder gives back that folder's path. The entry survives
  // because it does not lie in the destination.
  ASSERT_TRUE(TSetupAppRepo::FindInstallPath(L"Zorb3", path));
  EXPECT_EQ(other.Path(), path);
}

TEST_F(SetupProductZorbActions, RemovingShortcutsTakesTheOldNamesOnlyBelowVersionFour) {
  const int rows[] = {3990, 5400};
  for (int version : rows) {
    SCOPED_TRACE(version);
    TTempDir dest;
    WriteInstalledVersion(dest.Path(), version);
    TActionSetup setup(dest.Path());
    struct TShortcut {
      std::wstring Path;  // a file, or a Start-menu folder with a trailing "\"
      bool Old;           // named after version 3
    };
    std::vector<TShortcut> shortcuts;
    // Two names in two desktop folders and three menu folders give ten shortcuts per version.
    // These are the machine's real shell folders, which is why the loop at the end deletes what
    // the task leaves.
    for (const std::wstring name : {L"Zorb", L"Zorb3"}) {
      for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY}) {
        shortcuts.push_back({ShellGetSpecialFolderPath(csidl) + name + L".lnk", name == L"Zorb3"});
        WriteFiles(ShellGetSpecialFolderPath(csidl), {name + L".lnk"});
      }
      for (int csidl : {CSIDL_STARTMENU, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_STARTMENU}) {
        shortcuts.push_back({ShellGetSpecialFolderPath(csidl) + name + L"\\", name == L"Zorb3"});
        // The nested "Tools\Uninstall.lnk" makes sure that a menu folder is removed with its
        // content, not just when it is empty. The files are plain text and not shell links, so the
        // removal has to go by name.
        WriteFiles(shortcuts.back().Path, {name + L".lnk", L"Tools\\Uninstall.lnk"});
      }
    }
    TOwned<TKelpStringList> deleteList = MakeOwned<TKelpStringList>();

    MakeOwned<TSetupUpdateTaskRemoveShortcuts>()->Execute(*deleteList);

    for (const TShortcut& shortcut : shortcuts) {
      const bool folder = shortcut.Path.back() == L'\\';
      // The left side says whether the shortcut should still exist. At 3990 it is false for both
      // names, so all ten go; at 5400 it is true for "Zorb3", so those stay and only the "Zorb"
      // ones go.
      EXPECT_EQ(shortcut.Old && version >= 4000, folder ? kpDirectoryExists(shortcut.Path) : kpFileExists(shortcut.Path))
          << Narrow(shortcut.Path);
      if (folder)
        kpDeleteDirectory(shortcut.Path, true);
      else
        kpDeleteFile(shortcut.Path);
    }
  }
}

// ---- Helpers and summary -------------------------------------------------------------------------

TEST_F(SetupProductZorbActions, FolderHelpersCopyUnlistAndRemove) {
  TTempDir dir;
  WriteFiles(dir.File(L"a\\"), {L"one.txt", L"sub\\two.txt"});
  // The two names differ only in case and mean one folder. With true the source is deleted after
  // copying, so the helper has to recognise this and do nothing, or both files would be lost.
  TSetupHelper::CopyFolder(dir.File(L"a\\"), dir.File(L"A\\"), true);  // the same folder
  EXPECT_EQ(2u, FilesUnder(dir.File(L"a\\")).size());
  TSetupHelper::CopyFolder(dir.File(L"a\\"), dir.File(L"b\\"), true);
  EXPECT_EQ((std::vector<std::wstring>{L"one.txt", L"sub\\two.txt"}), FilesUnder(dir.File(L"b\\")));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"a\\")));
  EXPECT_THROW_MSG(TSetupHelper::CopyFolder(dir.File(L"missing\\"), dir.File(L"c\\"), false), EInstallerInstallError,
                   L"Cannot copy \"" + dir.File(L"missing\\") + L"\" to \"" + dir.File(L"c\\") + L"\"");

  TKelpStringList list;
  for (const wchar_t* line : {L"C:\\Z\\Skins\\a", L"C:\\Z\\skins\\b", L"C:\\Z\\SkinsOld\\c", L"C:\\Z\\x"})
    list.Add(line);
  // Matching ignores case and includes the trailing delimiter: "C:\z\SKINS\" takes out the lines
  // under Skins and skins, while "C:\Z\SkinsOld\c" stays because a letter follows where the
  // delimiter would be.
  TSetupHelper::Unlist(list, L"C:\\z\\SKINS\\");
  EXPECT_EQ(L"C:\\Z\\SkinsOld\\c\r\nC:\\Z\\x\r\n", list.GetText());

  // With true the folder goes only if it is empty, and with false its content goes with it. The
  // two calls on the same folder show the difference.
  TSetupHelper::RemoveFolder(dir.File(L"b\\"), true);  // not empty
  EXPECT_TRUE(kpDirectoryExists(dir.File(L"b\\")));
  TSetupHelper::RemoveFolder(dir.File(L"b\\"), false);
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"b\\")));

  // A file held open without sharing stays (it cannot even be renamed, and its name is never
  // scheduled); the folders that hold it stay, the others go.
  TPendingDeletes pending;
  pending.Watch(dir.Path());
  WriteFiles(dir.File(L"c\\"), {L"free\\one.txt", L"busy\\held.txt"});
  const std::wstring held = dir.File(L"c\\busy\\held.txt");
  // Opened with share mode 0, the file can be neither deleted nor renamed by anyone while the
  // handle lives. The handle stays open until the end of the test, so it covers the removal and
  // all checks after it.
  TFileHandle handle(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(handle.Valid());
  TSetupHelper::RemoveFolder(dir.File(L"c\\"), false);
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"c\\free\\")));
  EXPECT_TRUE(kpFileExists(held));
  const std::vector<std::wstring> deletions = TPendingDeletes::Deletions();
  // A name under "busy\" among the deletions pending for the next restart would mean the held file
  // was scheduled after all. The comparison ignores case, since paths may be recorded in another
  // spelling.
  EXPECT_EQ(0, std::count_if(deletions.begin(), deletions.end(), [&](const std::wstring& name) {
              return kpStartsWith(name, dir.File(L"c\\busy\\"), true);
            }));
}

TEST_F(SetupProductZorbActions, TheSummaryNamesTheDestinationTheKindAndTheBackup) {
  TTempDir update, plain;
  WriteInstalledVersion(update.Path(), 5400);
  struct TRow {
    std::wstring Folder, Switches, Kind;
    bool Backup;
  };
  const TRow rows[] = {
      {update.Path(), L"", L"Update", true},
      {plain.Path(), L"/NOBACKUP", L"Normal", false},
      {plain.Path(), L"/PORTABLE", L"Portable", false},  // nothing installed to back up
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Folder + L" " + row.Switches));
    // A context per row, freed at the end of the iteration. The summary is built without running
    // the action, so it has to come from the options and the destination alone.
    TActionSetup setup(row.Folder, row.Switches);
    TSetupSummaryBuilder summary;
    MakeOwned<TSetupActionPrepare>()->PopulateSummary(summary);
    EXPECT_EQ(L"Destination folder:\r\n * " + row.Folder + L"\r\n\r\nInstallation options:\r\n * " + row.Kind + L"\r\n" +
                  (row.Backup ? L" * Back up first\r\n" : L""),
              summary.ToString());
  }
  // Another copy found elsewhere is named in a section of its own.
  TTempDir elsewhere;
  // Registered before the context is built and in a folder other than the destination. The note
  // about the other copy then forms a separate section that repeats the heading of the options
  // section.
  TSetupAppRepo::Register(L"Zorb", elsewhere.File(L"Uninstall.exe"), L"6.01", L"Zorb Audio", L"");
  TActionSetup setup(plain.Path(), L"/NOBACKUP");
  TSetupSummaryBuilder summary;
  MakeOwned<TSetupActionPrepare>()->PopulateSummary(summary);
  EXPECT_EQ(L"Destination folder:\r\n * " + plain.Path() +
                L"\r\n\r\nInstallation options:\r\n * Normal\r\n\r\nInstallation options:\r\n * Another copy is installed\r\n",
            summary.ToString());
}

// ==== Extraction and the uninstaller ============================================================

namespace {

// Zorb with the extraction as its only action.
class TExtractOnlyZorb : public TProductInfoZorb {
  PLATFORM_CLASS(TExtractOnlyZorb, TProductInfoZorb)
public:
  // Extraction is started through the context because its tests read the context's error list and,
  // after a failure, the result of the rollback, neither of which a direct call of Run would show.
  void PopulateActions(const TClassProc& add) override { add(TSetupActionExtract::StaticClassType()); }
};

const char kExtractLanguage[] =
    "[Common]\r\nA4=Copying files...\r\nA7=Creating the uninstaller...\r\nE4=The installation was cancelled.\r\n";

// Name is the target below the destination and Source the entry in the product package. No
// separator follows $DEST, because the destination's path already ends with one. Without a family
// the attribute is left out altogether, not written empty.
std::string Component(const std::string& name, const std::string& source, const std::string& family = "") {
  const std::string familyAttribute = family.empty() ? "" : " lang-family=\"" + family + "\"";
  return "<File name=\"$DEST" + name + "\"" + familyAttribute + ">" + source + "</File>\n";
}

TTestFiles ExtractSetupFiles(const std::string& components) {
  // The language is declared with the family "EN", and a component's lang-family is compared with
  // it. A component marked "en" is still installed, so case does not matter, while one marked "RU"
  // is skipped.
  return TestSetupFiles({{L"Install.xml", TestScript("<Components>\n" + components + "</Components>\n")},
                         {L"english.lng", TestLanguage("English", 1033, "EN", kExtractLanguage)}});
}

// Opens Uninstall.dat as a package, which has to contain exactly one file. Failures are recorded
// with EXPECT because a function with a result cannot use ASSERT; when the list is missing an
// empty configuration comes back, so the caller's comparisons fail in the ordinary way.
TOwned<TKelpIniFile> UninstallIniOf(const std::wstring& dat) {
  TKelpFileStream file(dat, fmOpenRead | fmShareDenyNone);
  TSetupPackageReader package(file);
  TOwned<TMemoryStream> text = package.TryGetFile(L"Uninstall.ini");
  EXPECT_EQ(1, package.FileTable()->Count());
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  if (text) {
    const auto* bytes = static_cast<const uint8_t*>(text->Memory());
    EXPECT_TRUE(text->Size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) << "UTF-16 LE with its mark";
    ini->LoadFromStream(*text);
  }
  return ini;
}

class SetupProductZorbExtract : public testing::Test {
protected:
  void SetUp() override { TSetupAppRepo::Unregister(L"Zorb"); }
  void TearDown() override { TSetupAppRepo::Unregister(L"Zorb"); }

  // A subfolder that does not exist at the start, so a run has to create it. Tests of the rollback
  // depend on this to see the whole folder disappear again.
  std::wstring Dest() const { return FDir.Path() + L"Zorb\\"; }

  // A context over Components and Product that installs into Dest with Switches after AUTO.
  TTestSetup& Open(const std::string& components, const TTestFiles& product, const std::wstring& switches = L"") {
    // The new context is constructed before the assignment frees the old one. Tests that open a
    // second context therefore reset FSetup first, so that two contexts do not exist at once.
    // Switches must begin with a blank, since they follow "/SILENT" directly.
    FSetup = std::make_unique<TTestSetup>(L"/AUTO=" + kpQuoteArgument(Dest()) + L" /SILENT" + switches,
                                          TExtractOnlyZorb::StaticClassType(), ExtractSetupFiles(components), product);
    (*FSetup)->Resources().InitializeLanguages();
    return *FSetup;
  }

  TTempDir FDir;
  std::unique_ptr<TTestSetup> FSetup;
  TProductStateLock FLock;  // the uninstall entry "Zorb"; held from before SetUp until after TearDown
};

}  // namespace

TEST_F(SetupProductZorbExtract, ExtractionReportsProgressBeforeEachFileAndItsTwoSteps) {
  TTestSetup& setup = Open(Component("a.txt", "a.txt") + Component("b.txt", "b.txt") + Component("c.txt", "c.txt"),
                           {{L"a.txt", "a"}, {L"b.txt", "b"}, {L"c.txt", "c"}});
  TTestListener listener;
  std::vector<int32_t> progress;  // the action's progress when each file is there
  listener.OnNotify = [&](int32_t event, intptr_t param) {
    // The listener collects the low 16 bits of each progress notification. With three files the
    // values are 100, 200 and 300 divided by 3 without the remainder: 33, 66 and 100, so 100 is
    // reported before the last file and not after it.
    if (event == SETUP_NOTIFY_PROGRESS)
      progress.push_back(static_cast<int32_t>(param & 0xFFFF));
  };
  setup->AddListener(&listener);
  setup->Start(true);
  setup->RemoveListener(&listener);
  EXPECT_TRUE(setup->Errors().Count() == 0) << Narrow(setup->Errors().GetString(0));
  // 0 when the action becomes current, then before each of the three files.
  EXPECT_EQ((std::vector<int32_t>{0, 33, 66, 100}), progress);
  std::vector<std::wstring> statuses;
  for (const TTestListener::TRecord& record : listener.Of(SETUP_NOTIFY_STATUS))
    statuses.push_back(record.Text);
  EXPECT_EQ((std::vector<std::wstring>{L"Copying files...", L"Creating the uninstaller..."}), statuses);
  EXPECT_EQ("c", FDir.ReadFile(L"Zorb\\c.txt"));
}

TEST_F(SetupProductZorbExtract, TheUninstallPackageListsWhatWasExtractedBesideTheUsersChoices) {
  // Two components share the target License.txt and differ in family, so exactly one of them may
  // be written and listed. The Echo.ini component gives its family in small letters and has to be
  // installed nonetheless.
  TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe") + Component("License.txt", "License.txt", "EN") +
                               Component("License.txt", "License.ru.txt", "RU") +
                               Component("Plugins\\Echo\\Echo.ini", "Echo.ini", "en"),
                           {{L"Zorb.exe", "exe"}, {L"License.txt", "en"}, {L"License.ru.txt", "ru"}, {L"Echo.ini", "e"}});
  setup->Settings().WriteString(L"Integration", L"ContextMenu", L"1");
  setup->Settings().WriteString(L"Uninstall", L"0", L"C:\\Windows\\notepad.exe");  // never carried over
  setup->Start(true);
  ASSERT_EQ(0, setup->Errors().Count()) << Narrow(setup->Errors().GetString(0));

  EXPECT_EQ("en", FDir.ReadFile(L"Zorb\\License.txt"));  // the Russian one is not the family's
  EXPECT_TRUE(kpFileExists(Dest() + L"Uninstall.exe"));
  TOwned<TKelpIniFile> ini = UninstallIniOf(Dest() + L"Uninstall.dat");
  EXPECT_EQ(L"1", ini->ReadString(L"Integration", L"ContextMenu", L""));
  const std::vector<std::wstring> expected = {L"Zorb.exe", L"License.txt", L"Plugins\\Echo\\Echo.ini",
                                              L"Uninstall.dat", L"Uninstall.exe"};
  EXPECT_EQ(static_cast<int32_t>(expected.size()), ini->ReadInteger(L"Uninstall", L"Count", 0));
  TKelpStringList keys;
  ini->ReadKeys(L"Uninstall", keys);
  // Five numbered entries and the Count key make six. A stray key carried over from the options,
  // such as the notepad entry written above under the number 0, would raise this number or replace
  // "Zorb.exe" as the first entry.
  EXPECT_EQ(static_cast<int32_t>(expected.size()) + 1, keys.Count());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(expected[i], ini->ReadString(L"Uninstall", IntToStr(static_cast<int64_t>(i)), L""));
}

TEST_F(SetupProductZorbExtract, UninstallEntriesAreRelativeToTheDestinationWhenInsideIt) {
  Open("", {});
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  struct TRow {
    std::wstring Name;
    std::wstring Entry;
  } rows[] = {
      {L"$DESTSkins\\Default.skin", L"Skins\\Default.skin"},
      {kpUpperCase(Dest()) + L"Zorb.exe", L"Zorb.exe"},  // the destination in another case
      {L"C:\\Other\\Zorb.exe", L"C:\\Other\\Zorb.exe"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(Narrow(rows[i].Name));
    // The static helper appends at the number held in Count and raises it, so the rows build up in
    // one list: row 0 is stored under key 0 and leaves Count at 1, and row 2 is stored under key 2
    // and leaves it at 3.
    TSetupActionExtract::AddUninstallEntry(*ini, rows[i].Name);
    EXPECT_EQ(rows[i].Entry, ini->ReadString(L"Uninstall", IntToStr(static_cast<int64_t>(i)), L""));
    EXPECT_EQ(static_cast<int32_t>(i + 1), ini->ReadInteger(L"Uninstall", L"Count", 0));
  }
}

TEST_F(SetupProductZorbExtract, OnlyANormalInstallationGetsAnAddRemoveProgramsEntry) {
  const std::wstring key = TSetupAppRepo::GetKeyPath(false) + L"Zorb";
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable);
    TSetupAppRepo::Unregister(L"Zorb");
    TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe"), {{L"Zorb.exe", "exe"}}, portable ? L" /PORTABLE" : L"");
    ASSERT_EQ(portable, setup->HasOption(soPortable));
    setup->Start(true);
    ASSERT_EQ(0, setup->Errors().Count());
    EXPECT_TRUE(kpFileExists(Dest() + L"Uninstall.dat"));
    // The path is stored in quotes, which keeps a destination with blanks in one piece when the
    // system runs the command. For a portable installation the value is expected to read as empty,
    // meaning no entry was written.
    EXPECT_EQ(portable ? L"" : L"\"" + Dest() + L"Uninstall.exe\"",
              kpRegReadStrByPath(HKEY_LOCAL_MACHINE, key, L"UninstallString"));
    FSetup.reset();
  }
}

// What the installer writes into its destination besides the product's files is opened with the
// extraction's refusal: a name that its user made a link to a file elsewhere is not written
// through. The uninstaller itself takes its name by a rename, which replaces a link as it is.
TEST_F(SetupProductZorbExtract, NothingIsWrittenThroughAFileLinkInTheDestination) {
  TTempDir outside;
  struct TRow {
    const wchar_t* Name;
    bool Fails;
  } rows[] = {{L"Readme.txt", true}, {L"Uninstall.dat", true}, {L"Uninstall.exe.new", true}, {L"Uninstall.exe", false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    const std::wstring secret = outside.WriteFile(L"secret.bin", "someone else's");
    // Clears the link and the files of the previous row. Without this a later row would meet two
    // links, and its number of errors could no longer be put down to the name under test.
    kpDeleteDirectory(Dest(), true);
    ASSERT_TRUE(kpForceDirectories(Dest()));
    TFileLink link(Dest() + row.Name, secret);
    if (!link.Made())
      GTEST_SKIP() << "no link to a file can be made here";
    TTestSetup& setup = Open(Component("Readme.txt", "Readme.txt"), {{L"Readme.txt", "read me"}}, L" /PORTABLE");
    setup->Start(true);
    EXPECT_EQ(row.Fails ? 1 : 0, setup->Errors().Count());
    EXPECT_EQ("someone else's", outside.ReadFile(L"secret.bin"));
    FSetup.reset();
  }
}

TEST_F(SetupProductZorbExtract, TheUninstallerIsACopyOfTheExecutableThatAppearsOnlyWithAllFiles) {
  TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe"), {{L"Zorb.exe", "exe"}}, L" /PORTABLE");
  setup->Start(true);
  ASSERT_EQ(0, setup->Errors().Count()) << Narrow(setup->Errors().GetString(0));
  // The test program itself is the running executable here, so the expected content of
  // Uninstall.exe is the test program's own file.
  TMemoryStream running, copy;
  running.LoadFromFile(kpGetExeFileName());
  copy.LoadFromFile(Dest() + L"Uninstall.exe");
  EXPECT_TRUE(BytesOf(running) == BytesOf(copy)) << "the uninstaller is the running executable byte for byte";
  EXPECT_FALSE(kpFileExists(Dest() + L"Uninstall.exe.new"));
  FSetup.reset();

  // A failed extraction leaves the uninstaller that was there, and no copy beside it.
  ASSERT_TRUE(kpDeleteFile(Dest() + L"Uninstall.dat"));
  FDir.WriteFile(L"Zorb\\Uninstall.exe", "the earlier uninstaller");
  TTestSetup& failing = Open(Component("Zorb.exe", "Zorb.exe") + Component("Missing.dll", "Missing.dll"),
                             {{L"Zorb.exe", "exe"}}, L" /PORTABLE");
  failing->Start(true);
  ASSERT_EQ(1, failing->Errors().Count());
  EXPECT_NE(std::wstring::npos, failing->Errors().GetString(0).find(L"Missing.dll"));
  // Zorb.exe was there before the failing run started, so its rollback does not count the file
  // among those it has to take back.
  EXPECT_EQ("exe", FDir.ReadFile(L"Zorb\\Zorb.exe"));
  EXPECT_EQ("the earlier uninstaller", FDir.ReadFile(L"Zorb\\Uninstall.exe"));
  EXPECT_FALSE(kpFileExists(Dest() + L"Uninstall.exe.new"));
  EXPECT_FALSE(kpFileExists(Dest() + L"Uninstall.dat"));
}

// A fresh installation that fails takes back what it wrote: the files and folders that were not
// there, and its uninstall entry; what was there stays.
TEST_F(SetupProductZorbExtract, AFailedFreshExtractionTakesBackWhatItWrote) {
  // Missing.dll is listed but absent from the product package, and it comes last. The three
  // components before it are written first, which gives the rollback something to undo.
  const std::string components = Component("Zorb.exe", "Zorb.exe") + Component("Plugins\\Echo\\Echo.ini", "Echo.ini") +
                                 Component("Readme.txt", "Readme.txt") + Component("Missing.dll", "Missing.dll");
  const TTestFiles product{{L"Zorb.exe", "exe"}, {L"Echo.ini", "echo"}, {L"Readme.txt", "read me"}};
  // Into a folder that is not there, then into one that holds the user's files.
  for (bool userFiles : {false, true}) {
    SCOPED_TRACE(userFiles);
    kpDeleteDirectory(Dest(), true);
    if (userFiles) {
      ASSERT_TRUE(kpForceDirectories(Dest()));
      FDir.WriteFile(L"Zorb\\Notes.txt", "the user's");
      FDir.WriteFile(L"Zorb\\Readme.txt", "the user's readme");
      ASSERT_TRUE(kpForceDirectories(Dest() + L"Plugins\\Mine"));
    }
    TTestSetup& setup = Open(components, product);
    TTestListener listener;
    // Sampled during progress notifications, while the run is going on. Without it a run that
    // failed before writing anything would satisfy the checks below just as well.
    bool wrote = false;  // a file of the run was there while it went on
    listener.OnNotify = [&](int32_t event, intptr_t) {
      wrote = wrote || (event == SETUP_NOTIFY_PROGRESS && kpFileExists(Dest() + L"Zorb.exe"));
    };
    setup->AddListener(&listener);
    setup->Start(true);
    setup->RemoveListener(&listener);
    ASSERT_EQ(1, setup->Errors().Count());
    EXPECT_NE(std::wstring::npos, setup->Errors().GetString(0).find(L"Missing.dll"));
    EXPECT_TRUE(wrote) << "the extraction wrote before it failed";
    EXPECT_EQ(L"", kpRegReadStrByPath(HKEY_LOCAL_MACHINE, TSetupAppRepo::GetKeyPath(false) + L"Zorb", L"UninstallString"));
    if (!userFiles) {
      EXPECT_FALSE(kpDirectoryExists(Dest())) << FilesUnder(Dest()).size() << " files left";
      EXPECT_TRUE(kpDirectoryExists(FDir.Path())) << "the folder above was there";
    } else {
      EXPECT_EQ((std::vector<std::wstring>{L"Notes.txt", L"Readme.txt"}), FilesUnder(Dest()));
      // "Mine" is an empty folder of the user and "Echo" one that the run made beside it. The
      // rollback has to tell them apart by what was there before and not by whether they are
      // empty.
      EXPECT_TRUE(kpDirectoryExists(Dest() + L"Plugins\\Mine"));
      EXPECT_FALSE(kpDirectoryExists(Dest() + L"Plugins\\Echo"));
    }
    FSetup.reset();
  }
}

// An update that fails leaves an installation that its uninstaller removes whole: the list has
// the old installation's files and the new ones, and the entry is there again.
TEST_F(SetupProductZorbExtract, AFailedUpdateExtractionLeavesAnUninstallerOfTheOldAndTheNewFiles) {
  {
    TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe") + Component("Old.txt", "Old.txt"),
                             {{L"Zorb.exe", "old exe"}, {L"Old.txt", "old"}});
    setup->Start(true);
    ASSERT_EQ(0, setup->Errors().Count()) << Narrow(setup->Errors().GetString(0));
    FSetup.reset();
  }
  // Writing a configuration with a version turns the second run into an update, as the assertion
  // on GetInstalledVersion confirms. Without it the failure would be handled as that of a fresh
  // installation and the new files would be taken back.
  FDir.WriteFile(L"Zorb\\Zorb.ini", "[System]\r\nVersion=5400\r\n");
  TSetupAppRepo::Unregister(L"Zorb");  // as the update's preparation does
  TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe") + Component("Skins\\New.skin", "New.skin") +
                               Component("Missing.dll", "Missing.dll"),
                           {{L"Zorb.exe", "new exe"}, {L"New.skin", "new"}});
  ASSERT_EQ(5400, setup->ProductInfo().GetInstalledVersion());
  setup->Start(true);
  ASSERT_EQ(1, setup->Errors().Count());
  EXPECT_EQ("new exe", FDir.ReadFile(L"Zorb\\Zorb.exe"));
  EXPECT_EQ("new", FDir.ReadFile(L"Zorb\\Skins\\New.skin")) << "an update's files stay for its uninstaller";
  TOwned<TKelpIniFile> ini = UninstallIniOf(Dest() + L"Uninstall.dat");
  // The old list comes first, without its Uninstall.dat and Uninstall.exe; then come the new
  // names, and finally those two again. Zorb.exe belongs to both versions and is listed once, and
  // Missing.dll is absent because it was never written.
  std::vector<std::wstring> listed;
  for (int32_t i = 0; i < ini->ReadInteger(L"Uninstall", L"Count", 0); ++i)
    listed.push_back(ini->ReadString(L"Uninstall", IntToStr(i), L""));
  EXPECT_EQ((std::vector<std::wstring>{L"Zorb.exe", L"Old.txt", L"Skins\\New.skin", L"Uninstall.dat", L"Uninstall.exe"}),
            listed);
  TMemoryStream running, copy;
  running.LoadFromFile(kpGetExeFileName());
  copy.LoadFromFile(Dest() + L"Uninstall.exe");
  EXPECT_TRUE(BytesOf(running) == BytesOf(copy));
  EXPECT_EQ(L"\"" + Dest() + L"Uninstall.exe\"",
            kpRegReadStrByPath(HKEY_LOCAL_MACHINE, TSetupAppRepo::GetKeyPath(false) + L"Zorb", L"UninstallString"));
}

// The payload of a large product package: 200 MiB in four files, each a repeated block of 8 KiB of
// random bytes (fixed seed), so that it packs fast and small.
TTestFiles LargePayload(std::string& components, size_t& fileSize) {
  std::mt19937 random(47);
  std::string block(8192, '\0');
  for (char& byte : block)
    byte = static_cast<char>(random());
  // 50 MiB is 52,428,800 bytes or exactly 6400 blocks of 8192, so the loop below ends on the exact
  // size. The test later compares the size of any file left on disk with this value.
  fileSize = size_t{50} << 20;
  std::string bytes;
  bytes.reserve(fileSize);
  while (bytes.size() < fileSize)
    bytes += block;
  TTestFiles files;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "Payload" + std::to_string(i) + ".bin";
    // The components are appended to the caller's string, which is expected to start empty. The
    // numbering also gives the extraction order, so Payload3.bin is the last file to be reached.
    components += Component(name, name);
    files.emplace_back(kpUtf8ToWide(name), bytes);
  }
  return files;
}

// Packing and unpacking 200 MiB takes a while on a loaded machine.
class SetupProductZorbExtractLarge : public SetupProductZorbExtract {};

TEST_F(SetupProductZorbExtractLarge, ACancelDuringALargeExtractionEndsTheWorkerWithinASecond) {
  std::string components;
  size_t fileSize = 0;
  TTestSetup* opened = nullptr;
  {
    // The payload holds 200 MiB in memory and is freed at the end of this block, before the timed
    // part begins. The context outlives the block, so its address is kept in a pointer, since a
    // reference could not be assigned later.
    const TTestFiles payload = LargePayload(components, fileSize);
    opened = &Open(components, payload);
  }
  TTestSetup& setup = *opened;
  TTestListener listener;
  setup->AddListener(&listener);
  setup->Start(false);
  // Once the first file is being written, the wizard is closed.
  ASSERT_TRUE(PumpMessagesUntil([&] { return kpFileSize(Dest() + L"Payload0.bin") > 0; }));
  // Only the call to FreeThread is timed. It waits for the worker, so the measured time spans
  // noticing the cancellation, ending the current file and undoing what was written.
  const ULONGLONG started = GetTickCount64();
  setup->FreeThread();
  const ULONGLONG took = GetTickCount64() - started;
  setup->RemoveListener(&listener);

  EXPECT_LT(took, 1000u) << "the worker ended " << took << " ms after the cancel";
  ASSERT_EQ(1u, listener.Of(SETUP_NOTIFY_FINISHED).size());
  EXPECT_EQ(1, listener.Of(SETUP_NOTIFY_FINISHED)[0].Param);
  EXPECT_EQ(L"The installation was cancelled.\r\n", setup->Errors().GetText());
  // The last of the four files must not have been reached. The loop below allows an earlier one to
  // remain if it is complete, and the check of the destination at the end is stricter still,
  // allowing none.
  EXPECT_FALSE(kpFileExists(Dest() + L"Payload3.bin"));
  for (int i = 0; i < 4; ++i) {
    const std::wstring file = Dest() + L"Payload" + IntToStr(i) + L".bin";
    if (kpFileExists(file)) {
      EXPECT_EQ(static_cast<int64_t>(fileSize), kpFileSize(file)) << "no file is left cut short";
    }
  }
  for (const wchar_t* name : {L"Uninstall.exe", L"Uninstall.exe.new", L"Uninstall.dat"})
    EXPECT_FALSE(kpFileExists(Dest() + name)) << Narrow(name);
  EXPECT_FALSE(kpDirectoryExists(Dest())) << "a cancelled fresh installation takes back what it wrote";
}

// ==== Configuration, shell integration, shortcuts and the add-on offer ========================

namespace {

// Major version, minor version and build number. These functions have the form of the host hook,
// so a test can assign one to kpHostWindowsVersion and have the actions see that Windows version.
TKelpWindowsVersion Windows7() { return {6, 1, 7601}; }
TKelpWindowsVersion Windows10() { return {10, 0, 19045}; }

// Ends without a blank, so further switches have to bring one, as in AutoSwitch(dest) + L"
// /PORTABLE".
std::wstring AutoSwitch(const TTempDir& dest) { return L"/AUTO=" + kpQuoteArgument(dest.Path()); }

template <class T>
void RunActionOf() {
  // Runs an action on the live context and requires a progress of 100 at the end, also when there
  // was nothing to do. An exception from Run passes through to the caller and skips the progress
  // check.
  TOwned<T> action = MakeOwned<T>();
  action->Run();
  EXPECT_EQ(100, action->Progress());
}

// Tests that vary the host's Windows version or watch what the shell is asked to start.
class SetupProductZorbInstall : public SetupProductZorbActions {
protected:
  void SetUp() override {
    SetupProductZorbActions::SetUp();
    // The hooks are process-wide variables. They are saved here and put back in TearDown, so a
    // test may replace them freely, and the version defaults to Windows 10 whatever the machine
    // really runs.
    FSavedVersion = kpHostWindowsVersion;
    FSavedShell = kpShellExecuteProc;
    kpHostWindowsVersion = Windows10;
  }
  void TearDown() override {
    kpHostWindowsVersion = FSavedVersion;
    kpShellExecuteProc = FSavedShell;
    SetupProductZorbActions::TearDown();
  }

private:
  TKelpHostWindowsVersion FSavedVersion = nullptr;
  TKelpShellExecuteProc FSavedShell = nullptr;
};

}  // namespace

// ---- Configuration --------------------------------------------------------------------------

namespace {

std::wstring GuidPattern() { return L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; }

// Checks the braced form of 38 characters: two braces, four hyphens and 32 hexadecimal digits in
// either case. The length is compared first because the loop indexes the pattern by the text's
// length.
bool LooksLikeGuid(const std::wstring& text) {
  const std::wstring pattern = GuidPattern();
  if (text.size() != pattern.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (pattern[i] == L'X' ? !iswxdigit(text[i]) : text[i] != pattern[i])
      return false;
  return true;
}

// The keys of section System in line order.
std::vector<std::wstring> SystemKeys(TKelpIniFile& config) {
  // The order of the keys is kept, so a comparison with the result checks both which keys exist
  // and how they are arranged in the file.
  TOwned<TKelpStringList> keys = MakeOwned<TKelpStringList>();
  config.ReadKeys(L"System", *keys);
  std::vector<std::wstring> result;
  for (int i = 0; i < keys->Count(); ++i)
    result.push_back(keys->GetString(i));
  return result;
}

}  // namespace

TEST_F(SetupProductZorbInstall, ConfigurationWritesTheFourSystemKeysAndTheChosenIntegration) {
  struct TRow {
    const char* Description;
    const wchar_t* Switches;
    const wchar_t* UserMode;
  };
  const TRow rows[] = {
      {"normal", L"", L"1"},
      {"portable", L" /PORTABLE", L"0"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    TTestSetup setup(AutoSwitch(dest) + row.Switches, Zorb());
    setup->Resources().InitializeLanguages();
    // These are the options of the run and not the file. The action has to carry the section over
    // as it stands, and the last check of the loop compares its complete text.
    setup->Settings().WriteSectionText(L"Integration", L"IntegrateToWindows=0\r\nShortcutDesktop=1\r\n");
    RunActionOf<TSetupActionConfig>();

    const std::string bytes = dest.ReadFile(L"Zorb.ini");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2)) << "a new file is UTF-16 LE with its mark";
    TOwned<TKelpIniFile> config(New<TKelpIniFile>(dest.File(L"Zorb.ini"), false));
    EXPECT_EQ((std::vector<std::wstring>{L"ID", L"DefaultLang", L"UserMode", L"Version"}), SystemKeys(*config));
    EXPECT_TRUE(LooksLikeGuid(config->ReadString(L"System", L"ID", L""))) << Narrow(config->ReadString(L"System", L"ID", L""));
    EXPECT_EQ(L"english.lng", config->ReadString(L"System", L"DefaultLang", L""));
    EXPECT_EQ(row.UserMode, config->ReadString(L"System", L"UserMode", L""));
    EXPECT_EQ(L"6020", config->ReadString(L"System", L"Version", L""));
    EXPECT_EQ(L"IntegrateToWindows=0\r\nShortcutDesktop=1\r\n", config->ReadSectionText(L"Integration"));
  }
}

// The product's own sections are its users' settings: a reinstallation must not touch a byte of
// them, nor the encoding the file was written in.
TEST_F(SetupProductZorbInstall, ConfigurationKeepsTheOtherSectionsByteForByte) {
  TTempDir dest;
  // Trailing blanks, Cyrillic letters and, in the next section, a line without a key are details
  // that a parser which reads and rewrites values would lose or tidy up. The sections are
  // therefore compared as raw bytes.
  const std::string player = "[Player]\r\nVolume=80\r\nDevice=Динамики  \r\n";
  const std::string skins = "[Skins]\r\nName=Midnight\r\n=no key\r\n";
  dest.WriteFile(L"Zorb.ini", "\xEF\xBB\xBF" + player +
                                  "[System]\r\nID={00000000-0000-0000-0000-000000000000}\r\nStale=1\r\nVersion=5400\r\n"
                                  "[Integration]\r\nOld=1\r\n" +
                                  skins);
  TTestSetup setup(AutoSwitch(dest), Zorb());
  setup->Resources().InitializeLanguages();
  // Without an Integration section in the options, the file's own section is emptied rather than
  // kept. The old System section is rebuilt too: its Stale key goes and its ID is replaced by a
  // new one.
  setup->Settings().DeleteSection(L"Integration");
  RunActionOf<TSetupActionConfig>();

  const std::string bytes = dest.ReadFile(L"Zorb.ini");
  EXPECT_EQ(0u, bytes.find("\xEF\xBB\xBF" + player)) << "read as UTF-8, written as UTF-8";
  EXPECT_NE(std::string::npos, bytes.find(skins));
  EXPECT_EQ(std::string::npos, bytes.find("Old=1")) << "no Integration in the options empties the file's";
  TOwned<TKelpIniFile> config(New<TKelpIniFile>(dest.File(L"Zorb.ini"), false));
  EXPECT_EQ((std::vector<std::wstring>{L"ID", L"DefaultLang", L"UserMode", L"Version"}), SystemKeys(*config));
  EXPECT_NE(L"{00000000-0000-0000-0000-000000000000}", config->ReadString(L"System", L"ID", L""));
  EXPECT_EQ(L"6020", config->ReadString(L"System", L"Version", L""));
}

// The text of a configuration in the byte order of a UTF-32 or UTF-16 file, with its mark.
std::string WideBytes(const std::wstring& text, int unitSize, bool bigEndian) {
  std::string bytes;
  auto put = [&](uint32_t unit) {
    for (int i = 0; i < unitSize; ++i) {
      // The shift picks one byte of the unit. For the mark 0xFEFF, two bytes little-endian take
      // shifts 0 and 8 and give FF FE, while four bytes big-endian take 24, 16, 8 and 0 and give
      // 00 00 FE FF.
      const int shift = 8 * (bigEndian ? unitSize - 1 - i : i);
      bytes += static_cast<char>((unit >> shift) & 0xFF);
    }
  };
  put(0xFEFF);
  // Each wchar_t is written as one unit. This holds for UTF-32 as long as the text has no
  // surrogate pairs, which is true of the Latin and Cyrillic text used here.
  for (wchar_t ch : text)
    put(ch);
  return bytes;
}

// A file that does not read as it stands is never written back: it would keep what a second
// decoding guessed, or lose every section that a wrong decoding could not see.
TEST_F(SetupProductZorbInstall, AConfigurationThatCannotBeReadAsItStandsIsLeftAsItWas) {
  const std::wstring text = L"[Player]\r\nName=\u0416\u0443\u043A\r\n[System]\r\nVersion=5400\r\n";
  const std::wstring noMapping = L"No mapping for the Unicode character exists in the target multi-byte code page";
  struct TRow {
    const char* Description;
    std::string Bytes;
    std::wstring Error;
  };
  // The byte FF cannot occur in UTF-8. A UTF-32 little-endian mark begins with the same two bytes
  // FF FE as that of UTF-16, so a reader has to look for the longer one first to report the right
  // error. In the last row one extra byte leaves the UTF-16 text with an odd length.
  const TRow rows[] = {
      {"UTF-8 with one invalid byte", "\xEF\xBB\xBF[Player]\r\nName=\xD0\x96\xD1\x83\xD0\xBA\xFF\r\n", noMapping},
      {"UTF-32 little-endian", WideBytes(text, 4, false), L"UTF-32 text is not supported"},
      {"UTF-32 big-endian", WideBytes(text, 4, true), L"UTF-32 text is not supported"},
      {"UTF-16 ending inside a character", WideBytes(text, 2, false) + "[", L"The UTF-16 text ends inside a character"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    const std::wstring fileName = dest.WriteFile(L"Zorb.ini", row.Bytes);
    TTestSetup setup(AutoSwitch(dest), Zorb());
    setup->Resources().InitializeLanguages();
    EXPECT_THROW_MSG(RunActionOf<TSetupActionConfig>(), EEncodingError,
                     L"Cannot read file \"" + fileName + L"\". " + row.Error);
    EXPECT_TRUE(row.Bytes == dest.ReadFile(L"Zorb.ini")) << "the file stays byte for byte";
  }
}

TEST_F(SetupProductZorbInstall, AConfigurationThatCannotBeSavedFailsTheInstallation) {
  TTempDir dest;
  const std::wstring fileName = dest.WriteFile(L"Zorb.ini", "[Player]\r\nVolume=80\r\n");
  TTestSetup setup(AutoSwitch(dest), Zorb());
  setup->Resources().InitializeLanguages();
  // Share mode 0 keeps the action from opening the file for writing. The handle is closed before
  // the final check, because that check has to read the same file.
  HANDLE held = CreateFileW(fileName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_THROW_MSG(RunActionOf<TSetupActionConfig>(), EInstallerInstallError,
                   Format(L"Cannot create file \"%s\". %s", fileName, SysErrorMessage(ERROR_SHARING_VIOLATION)));
  CloseHandle(held);
  EXPECT_EQ("[Player]\r\nVolume=80\r\n", dest.ReadFile(L"Zorb.ini"));
}

TEST_F(SetupProductZorbInstall, AConfigurationThatIsALinkIsNotWrittenThrough) {
  TTempDir outside;
  const std::wstring secret = outside.WriteFile(L"secret.ini", "[Player]\r\nVolume=80\r\n");
  TTempDir dest;
  TFileLink link(dest.File(L"Zorb.ini"), secret);
  if (!link.Made())
    GTEST_SKIP() << "no link to a file can be made here";
  TTestSetup setup(AutoSwitch(dest), Zorb());
  setup->Resources().InitializeLanguages();
  EXPECT_THROW_MSG(RunActionOf<TSetupActionConfig>(), EInstallerInstallError,
                   L"\"" + dest.File(L"Zorb.ini") + L"\" is a junction or symbolic link; Setup writes nothing through it");
  EXPECT_EQ("[Player]\r\nVolume=80\r\n", outside.ReadFile(L"secret.ini"));
}

// ---- Shell integration ----------------------------------------------------------------------

namespace {

// Every folder counts as one that users other than the administrators may change.
class TUserWritableFolders {
public:
  // Replaces the host's check for as long as the object lives and restores it afterwards. Real
  // folders need no special permissions for this, so the test behaves alike whatever rights the
  // temporary folder has.
  TUserWritableFolders() : FSaved(kpHostIsUserWritable) {
    kpHostIsUserWritable = [](const std::wstring&) { return true; };
  }
  ~TUserWritableFolders() { kpHostIsUserWritable = FSaved; }
  TUserWritableFolders(const TUserWritableFolders&) = delete;
  TUserWritableFolders& operator=(const TUserWritableFolders&) = delete;

private:
  TKelpHostIsUserWritable FSaved;
};

}  // namespace

// A destination that users can change may hold anybody's program and servers: this elevated
// process loads none of its servers, and without an unelevated parent to start its program as the
// user it starts none.
TEST_F(SetupProductZorbInstall, FromAUserWritableDestinationNothingIsLoadedOrStartedElevated) {
  TTempDir dest;
  CopyFileChecked(StandinPath(L"Zorb.exe"), dest.File(L"Zorb.exe"));
  ASSERT_TRUE(kpForceDirectories(dest.File(L"System")));
  CopyFileChecked(StandinPath(L"zorb_menu64.dll"), dest.File(L"System\\zorb_menu64.dll"));
  TStandinLog log;
  TTestSetup setup(AutoSwitch(dest), Zorb());
  setup->Resources().InitializeLanguages();
  TUserWritableFolders writable;
  RunActionOf<TSetupActionIntegrate>();
  TOwned<TKelpStringList> unused = MakeOwned<TKelpStringList>();
  MakeOwned<TSetupUpdateTaskRemoveShellMenu>()->Execute(*unused);
  MakeOwned<TSetupUpdateTaskRemoveFromRegistry>()->Execute(*unused);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(kpFileExists(dest.File(L"System\\zorb_menu64.dll"))) << "deleted all the same";
}

TEST_F(SetupProductZorbInstall, IntegrationRunsTheProductOnceWithTheChosenSwitches) {
  struct TRow {
    const char* Description;
    bool Auto;
    TKelpHostWindowsVersion Version;
    const wchar_t* Integration;  // section text of the options
    const wchar_t* Switches;     // empty: the product is not started
  };
  // A missing option counts as chosen. IntegrateToWindows gives L1, D1 and R1, RegisterContextMenu
  // gives M1 and AssociateWithFiles gives R2. /REG_UI is added when associations are chosen, the
  // run is interactive and Windows is 8 or later, so the rows for context menu only, automatic and
  // Windows 7 go without it.
  const TRow rows[] = {
      {"all, interactive", false, Windows10, L"", L"/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2 /REG_UI"},
      {"all, automatic", true, Windows10, L"", L"/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
      {"all, before Windows 8", false, Windows7, L"", L"/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
      {"context menu only", false, Windows10, L"IntegrateToWindows=0\r\nAssociateWithFiles=0\r\n", L"/REG=M1"},
      {"associations only", false, Windows10, L"IntegrateToWindows=0\r\nRegisterContextMenu=0\r\n", L"/REG=R2 /REG_UI"},
      {"none", true, Windows10, L"IntegrateToWindows=0\r\nRegisterContextMenu=0\r\nAssociateWithFiles=0\r\n", L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    CopyFileChecked(StandinPath(L"Zorb.exe"), dest.File(L"Zorb.exe"));
    TStandinLog log;
    TTestSetup setup(row.Auto ? AutoSwitch(dest) : L"", Zorb());
    // The interactive rows pass no /AUTO and so no folder on the command line; the destination is
    // set here instead.
    setup->SetDestPath(dest.Path());
    setup->Settings().WriteSectionText(L"Integration", row.Integration);
    kpHostWindowsVersion = row.Version;
    RunActionOf<TSetupActionIntegrate>();
    // Two blanks follow /SKIPUAC: one belongs to the command and one leads the list of switches.
    // The comparison is exact, so both have to stay.
    const std::wstring expected = L"\"" + dest.File(L"Zorb.exe") + L"\" /SKIPUAC  " + row.Switches;
    EXPECT_EQ(*row.Switches == 0 ? std::vector<std::wstring>{} : std::vector<std::wstring>{expected}, log.Lines());
  }
}

TEST_F(SetupProductZorbInstall, IntegrationWithoutTheProductsExecutableDoesNothing) {
  TTempDir dest;
  TStandinLog log;
  TTestSetup setup(AutoSwitch(dest), Zorb());
  RunActionOf<TSetupActionIntegrate>();
  EXPECT_TRUE(log.Lines().empty());
}

// ---- Shortcuts ------------------------------------------------------------------------------

namespace {

// A folder of this process in the common desktop and one in the common programs menu, removed
// with their links at scope end, so the links of parallel runs never meet.
class TLinkFolders {
public:
  TLinkFolders()
      : FName(Format(L"Zorb Test %u", GetCurrentProcessId())),
        FDesktop(ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + FName + L"\\"),
        FStartMenu(ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + FName + L"\\") {
    // Clears what a crashed earlier process with the same id may have left. The folders are
    // removed but not created here, so that a test can see the action create them.
    Remove();
  }
  ~TLinkFolders() { Remove(); }
  TLinkFolders(const TLinkFolders&) = delete;
  TLinkFolders& operator=(const TLinkFolders&) = delete;

  const std::wstring& Desktop() const { return FDesktop; }
  const std::wstring& StartMenu() const { return FStartMenu; }

  // The script's Shortcuts group: a program link in each folder, a link to a text file, and a
  // name that names a location but does not expand to an absolute path.
  std::string Shortcuts() const {
    // The last entry expands to a text that begins with "Links " followed by a drive path, which
    // makes it relative to the current folder. ShortcutsGoToTheChosenLocationsAndPointAtTheProduct
    // runs in a current folder of its own to see that nothing is created there.
    const std::string name = kpWideToUtf8(FName);
    return "<Shortcuts>\n"
           "<File name=\"$DESKTOP" + name + "\\Zorb.lnk\">$DESTZorb.exe</File>\n"
           "<File name=\"$STARTMENU" + name + "\\Zorb.lnk\">$DESTZorb.exe</File>\n"
           "<File name=\"$STARTMENU" + name + "\\Readme.lnk\">$DESTReadme.txt</File>\n"
           "<File name=\"Links $DESKTOP.lnk\">$DESTZorb.exe</File>\n"
           "</Shortcuts>\n";
  }

private:
  std::wstring FName;
  std::wstring FDesktop;
  std::wstring FStartMenu;

  void Remove() const {
    kpDeleteDirectory(FDesktop, true);
    kpDeleteDirectory(FStartMenu, true);
  }
};

// A missing link and an unreadable one both give "(no link)", a text that no real target equals,
// so one comparison covers the target as well as the absence of a link.
std::wstring LinkTarget(const std::wstring& linkName) {
  std::wstring target;
  return ShellParseLink(linkName, target) ? target : L"(no link)";
}

FILETIME LastWriteTime(const std::wstring& fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(fileName.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// FILETIME is a plain structure of two 32-bit halves without a comparison of its own; both halves
// have to match.
bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// A context whose script lists the shortcuts of Links, over a destination with the targets.
class TShortcutSetup {
public:
  TShortcutSetup(const TLinkFolders& links, const std::wstring& switches = L"")
      : FSetup(AutoSwitch(FDest) + switches, Zorb(), TestSetupFiles({{L"Install.xml", TestScript(links.Shortcuts())}})) {
    FDest.WriteFile(L"Zorb.exe", "program");
    FDest.WriteFile(L"Readme.txt", "text");
    FSetup->Resources().InitializeLanguages();
  }

  const TTempDir& Dest() const { return FDest; }
  TSetup& operator*() const { return *FSetup; }

private:
  // Declared before FSetup, whose initializer puts this folder's path on the command line. The two
  // target files are written in the constructor's body, which is in time because the links are
  // made later, when the action runs.
  TTempDir FDest;
  TTestSetup FSetup;
};

}  // namespace

TEST_F(SetupProductZorbInstall, ShortcutsGoToTheChosenLocationsAndPointAtTheProduct) {
  struct TRow {
    const char* Description;
    const wchar_t* Switches;
    TKelpHostWindowsVersion Version;
    const wchar_t* Integration;
    bool Desktop, StartMenu, Readme;
  };
  // Without options both locations are chosen in a normal installation and neither in a portable
  // one, and an explicit value overrides that default either way. The link to the text file
  // appears only in the Windows 7 row.
  const TRow rows[] = {
      {"both locations", L"", Windows10, L"", true, true, false},
      {"desktop only", L"", Windows10, L"ShortcutStartMenu=0\r\n", true, false, false},
      {"Start menu only", L"", Windows10, L"ShortcutDesktop=0\r\n", false, true, false},
      {"portable: none by default", L" /PORTABLE", Windows10, L"", false, false, false},
      {"portable, chosen", L" /PORTABLE", Windows10, L"ShortcutDesktop=1\r\n", true, false, false},
      // Before Windows 8 links to documents are made as well.
      {"Windows 7", L"", Windows7, L"", true, true, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TLinkFolders links;
    TShortcutSetup setup(links, row.Switches);
    (*setup).Settings().WriteSectionText(L"Integration", row.Integration);
    kpHostWindowsVersion = row.Version;
    TTempDir current;
    const std::wstring savedCurrent = kpExcludeTrailingPathDelimiter(kpExpandFileName(L".\\"));
    kpSetCurrentDir(current.Path());
    RunActionOf<TSetupActionShortcuts>();
    // Restored before the temporary folder goes out of scope, because Windows does not remove a
    // folder that is a process's current one.
    kpSetCurrentDir(savedCurrent);

    const std::wstring program = setup.Dest().File(L"Zorb.exe");
    EXPECT_EQ(row.Desktop ? program : L"(no link)", LinkTarget(links.Desktop() + L"Zorb.lnk"));
    EXPECT_EQ(row.StartMenu ? program : L"(no link)", LinkTarget(links.StartMenu() + L"Zorb.lnk"));
    EXPECT_EQ(row.Readme ? setup.Dest().File(L"Readme.txt") : L"(no link)", LinkTarget(links.StartMenu() + L"Readme.lnk"));
    EXPECT_FALSE(kpDirectoryExists(current.Path() + L"Links C")) << "a relative link name lands nowhere";
  }
}

TEST_F(SetupProductZorbInstall, ShortcutsRewriteOnlyLinksThatAreMissingUnreadableOrPointElsewhere) {
  TLinkFolders links;
  TShortcutSetup setup(links);
  RunActionOf<TSetupActionShortcuts>();
  const std::wstring desktopLink = links.Desktop() + L"Zorb.lnk";
  const std::wstring startLink = links.StartMenu() + L"Zorb.lnk";
  // The file times taken after the first run, which created the links, serve as the reference:
  // equal times after a second run mean that the links were not written again.
  const FILETIME desktopTime = LastWriteTime(desktopLink);
  const FILETIME startTime = LastWriteTime(startLink);
  Sleep(20);  // lets a rewrite show in the file times
  RunActionOf<TSetupActionShortcuts>();
  EXPECT_TRUE(desktopTime == LastWriteTime(desktopLink)) << "a right link is left untouched";
  EXPECT_TRUE(startTime == LastWriteTime(startLink));

  // The two remaining reasons for a rewrite are set up side by side: the desktop link now points
  // at another existing file, and the Start menu link is replaced by a text that is no link. One
  // run has to put both right.
  ASSERT_TRUE(ShellCreateLink(desktopLink, setup.Dest().File(L"Readme.txt")));
  TTempDir scratch;
  scratch.WriteFile(L"broken.lnk", "not a link");
  CopyFileChecked(scratch.File(L"broken.lnk"), startLink);
  RunActionOf<TSetupActionShortcuts>();
  EXPECT_EQ(setup.Dest().File(L"Zorb.exe"), LinkTarget(desktopLink));
  EXPECT_EQ(setup.Dest().File(L"Zorb.exe"), LinkTarget(startLink));
}

// ---- Taking back a fresh installation -------------------------------------------------------

// A run that stops after these steps takes back what each made: the links that were not there
// and the folders made for them, the configuration it wrote, the registrations the product made.
TEST_F(SetupProductZorbInstall, TheLaterStepsOfAFreshInstallationTakeBackWhatTheyMade) {
  {
    SCOPED_TRACE("shortcuts");
    TLinkFolders links;
    ASSERT_TRUE(kpForceDirectories(links.StartMenu()));
    TTempDir scratch;
    CopyFileChecked(scratch.WriteFile(L"Mine.txt", "the user's"), links.StartMenu() + L"Mine.txt");
    // A link of another installation, which the action points at this one.
    const std::wstring other = scratch.WriteFile(L"Other.exe", "another copy");
    ASSERT_TRUE(ShellCreateLink(links.StartMenu() + L"Zorb.lnk", other));
    // The shell may still be reading the new link: the action finds it readable once it is.
    ASSERT_TRUE(PumpMessagesUntil([&] { return LinkTarget(links.StartMenu() + L"Zorb.lnk") == other; }));
    TShortcutSetup setup(links);
    TOwned<TSetupActionShortcuts> action = MakeOwned<TSetupActionShortcuts>();
    action->Run();
    ASSERT_EQ(setup.Dest().File(L"Zorb.exe"), LinkTarget(links.Desktop() + L"Zorb.lnk"));
    ASSERT_EQ(setup.Dest().File(L"Zorb.exe"), LinkTarget(links.StartMenu() + L"Zorb.lnk"));
    // The rollback treats the two folders differently. The desktop folder did not exist and goes
    // with its link; the menu folder did, so it stays with the user's file, and its link gets back
    // the target it had before the action changed it.
    action->Rollback();
    EXPECT_FALSE(kpDirectoryExists(links.Desktop())) << "the action made it";
    EXPECT_EQ(other, LinkTarget(links.StartMenu() + L"Zorb.lnk")) << "the other installation's again";
    EXPECT_TRUE(kpFileExists(links.StartMenu() + L"Mine.txt")) << "the folder was there with the user's file";
  }
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "configuration that was there" : "configuration");
    TTempDir dest;
    if (existed)
      dest.WriteFile(L"Zorb.ini", "[Player]\r\nVolume=7\r\n");
    TTestSetup setup(AutoSwitch(dest), Zorb());
    setup->Resources().InitializeLanguages();
    TOwned<TSetupActionConfig> action = MakeOwned<TSetupActionConfig>();
    action->Run();
    ASSERT_TRUE(kpFileExists(dest.File(L"Zorb.ini")));
    action->Rollback();
    // A configuration created by the run is deleted again, and one that was there before still
    // exists. Only its existence is compared, not its content.
    EXPECT_EQ(existed, kpFileExists(dest.File(L"Zorb.ini")));
  }
  {
    SCOPED_TRACE("integration");
    TTempDir dest;
    CopyFileChecked(StandinPath(L"Zorb.exe"), dest.File(L"Zorb.exe"));
    TStandinLog log;
    TTestSetup setup(AutoSwitch(dest), Zorb());
    TOwned<TSetupActionIntegrate> action = MakeOwned<TSetupActionIntegrate>();
    action->Run();
    action->Rollback();
    const std::wstring exe = L"\"" + dest.File(L"Zorb.exe") + L"\" /SKIPUAC ";
    // The rollback starts the product once more with /REG=U, whatever switches it was registered
    // with. The fixture's Windows 10 applies here, but the run is automatic, so /REG_UI is missing
    // from the first line.
    EXPECT_EQ((std::vector<std::wstring>{exe + L" /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2", exe + L"/REG=U"}), log.Lines());
  }
}

// ---- Add-on offer ---------------------------------------------------------------------------

namespace {

const char kOfferBytes[] = "MZ offer installer";

// What the fake shell was asked to start, and what it found at that moment.
struct TShellCall {
  std::wstring FileName;
  std::wstring Parameters;
  std::string Bytes;
  // Starts as true, like Deletable, so that a call record which was never filled in fails the
  // expectations of false instead of meeting them by accident.
  bool Writable = true;
  bool Deletable = true;
};
// Global because RecordShellCall is a free function without a context argument. Tests that install
// it clear the list first, and once per row where they loop.
std::vector<TShellCall> ShellCalls;

// The probe shares reading, writing and deletion itself, so when the file exists a refusal comes
// from the way another handle holds it and not from the probe's own demands.
bool CanOpen(const std::wstring& fileName, DWORD access) {
  HANDLE handle = CreateFileW(fileName.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(handle);
  return true;
}

// Runs inside the action's call, at the moment the offer would be started, and therefore sees
// whether the file is held just then. A later look would come after the handle is closed. Reading
// the content has to work even while writing is refused. Returning true tells the action that the
// start succeeded.
bool RecordShellCall(TKelpShellExecuteInfo& info) {
  TShellCall call;
  call.FileName = info.FileName;
  call.Parameters = info.Parameters;
  TMemoryStream bytes;
  bytes.LoadFromFile(info.FileName);
  call.Bytes.assign(static_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()));
  call.Writable = CanOpen(info.FileName, GENERIC_WRITE);
  call.Deletable = CanOpen(info.FileName, DELETE);
  ShellCalls.push_back(call);
  return true;
}

// The setup package with addons.ini (CL as given) and the offer installer under an entry name
// that tries to leave its folder.
TTestFiles AddonFiles(const std::string& commandLine = "/SILENT %s/FROM=Zorb") {
  // The %s in CL is followed directly by "/FROM", so the chosen switches arrive with a blank after
  // each: "/NOASSOC " and "/VIEWER " give "/SILENT /NOASSOC /VIEWER /FROM=Zorb", and an empty
  // choice gives "/SILENT /FROM=Zorb".
  return TestSetupFiles({{L"addons.ini", "\xEF\xBB\xBFP1=/NOASSOC\r\nP2=/VIEWER\r\nP3=/SHORTCUTS\r\nP4=..\\..\\Offer.exe\r\nCL=" +
                                             commandLine + "\r\n"},
                         {L"..\\..\\Offer.exe", kOfferBytes}});
}

void WriteAddonChoices(TSetup& setup, bool viewer, bool extensions, bool shortcuts) {
  setup.Settings().WriteBool(L"Common", L"AddonsViewer", viewer);
  setup.Settings().WriteBool(L"Common", L"AddonsExtensions", extensions);
  setup.Settings().WriteBool(L"Common", L"AddonsShortcuts", shortcuts);
}

void RemoveOffer(const std::wstring& fileName) {
  // The offer or the shell may still hold the file, so deletion is retried while messages are
  // handled. The folder can be removed only after the file, and its own result is not looked at.
  PumpMessagesUntil([&] { return !kpFileExists(fileName) || kpDeleteFile(fileName); });
  kpRemoveDir(kpExtractFilePath(fileName));
}

}  // namespace

TEST_F(SetupProductZorbInstall, TheOfferStartsFromAFolderOfItsOwnWithTheChoicesSwitches) {
  struct TRow {
    const char* Description;
    bool Viewer, Extensions, Shortcuts;
    const wchar_t* Parameters;
  };
  // /NOASSOC works in reverse: it is passed when the extensions are not chosen. The other two
  // switches are passed when their option is chosen, so "all" contains both and lacks /NOASSOC.
  const TRow rows[] = {
      {"viewer", true, false, false, L"/SILENT /NOASSOC /VIEWER /FROM=Zorb"},
      // Choosing the extensions drops the one switch that declines them: CL gets an empty text.
      {"extensions", false, true, false, L"/SILENT /FROM=Zorb"},
      {"shortcuts", false, false, true, L"/SILENT /NOASSOC /SHORTCUTS /FROM=Zorb"},
      {"all", true, true, true, L"/SILENT /VIEWER /SHORTCUTS /FROM=Zorb"},
  };
  kpShellExecuteProc = RecordShellCall;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    ShellCalls.clear();
    TTempDir dest;
    TTestSetup setup(AutoSwitch(dest), Zorb(), AddonFiles());
    WriteAddonChoices(*setup, row.Viewer, row.Extensions, row.Shortcuts);
    RunActionOf<TSetupActionAddonsInstall>();
    ASSERT_EQ(1u, ShellCalls.size());
    const TShellCall& call = ShellCalls.front();
    EXPECT_EQ(row.Parameters, call.Parameters);
    EXPECT_EQ(L"Offer.exe", kpExtractFileName(call.FileName));
    EXPECT_TRUE(IsSetupTempFolder(kpExtractFilePath(call.FileName))) << Narrow(call.FileName);
    EXPECT_EQ(kOfferBytes, call.Bytes);
    EXPECT_FALSE(call.Writable) << "held against writing while it starts";
    EXPECT_FALSE(call.Deletable) << "held against deletion while it starts";
    EXPECT_TRUE(kpFileExists(call.FileName)) << "left for the offer, which runs on its own";
    RemoveOffer(call.FileName);
  }
}

TEST_F(SetupProductZorbInstall, TheOfferReadsAndStartsNothingWhenNothingIsChosen) {
  kpShellExecuteProc = RecordShellCall;
  ShellCalls.clear();
  TTempDir dest;
  // No addons.ini at all: reading it would fail the action.
  TTestSetup setup(AutoSwitch(dest), Zorb());
  WriteAddonChoices(*setup, false, false, false);
  RunActionOf<TSetupActionAddonsInstall>();
  EXPECT_TRUE(ShellCalls.empty());
}

TEST_F(SetupProductZorbInstall, AnOfferThatCannotBePreparedFailsBeforeAnythingIsWritten) {
  kpShellExecuteProc = RecordShellCall;
  ShellCalls.clear();
  struct TRow {
    const char* Description;
    TTestFiles Files;
    const wchar_t* Message;  // empty: the formatter's EConvertError
  };
  // CL is given a single text. "%s %d" and "%s%s" ask for a second argument, so the formatter
  // fails; the empty message selects the check for that exception type. The call list is examined
  // once after the loop and so speaks for all four rows.
  const TRow rows[] = {
      {"no addons.ini", TestSetupFiles(), L"Cannot locate \"addons.ini\" file in setup archive"},
      {"no offer installer", TestSetupFiles({{L"addons.ini", "P4=Offer.exe\r\nCL=%s\r\n"}}),
       L"Cannot locate \"Offer.exe\" file in setup archive"},
      {"a number placeholder", AddonFiles("/SILENT %s %d"), L""},
      {"two texts", AddonFiles("%s%s"), L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    TTestSetup setup(AutoSwitch(dest), Zorb(), row.Files);
    WriteAddonChoices(*setup, true, false, false);
    if (*row.Message != 0)
      EXPECT_THROW_MSG(RunActionOf<TSetupActionAddonsInstall>(), EInstallerInstallError, row.Message);
    else
      EXPECT_THROW(RunActionOf<TSetupActionAddonsInstall>(), EConvertError);
  }
  EXPECT_TRUE(ShellCalls.empty());
}

TEST_F(SetupProductZorbInstall, TheOfferRunsThroughTheShell) {
  TMemoryStream standin;
  standin.LoadFromFile(StandinPath(L"Zorb.exe"));
  const std::string program(static_cast<const char*>(standin.Memory()), static_cast<size_t>(standin.Size()));
  TStandinLog log;
  TTempDir dest;
  TTestSetup setup(AutoSwitch(dest), Zorb(),
                   TestSetupFiles({{L"addons.ini", "P2=/VIEWER\r\nP4=Offer.exe\r\nCL=/SILENT %s/FROM=Zorb\r\n"},
                                   {L"Offer.exe", program}}));
  WriteAddonChoices(*setup, true, true, false);
  RunActionOf<TSetupActionAddonsInstall>();
  // The program starts in a process of its own and logs at some later moment, so the test waits
  // for the line while handling messages.
  ASSERT_TRUE(PumpMessagesUntil([&] { return !log.Lines().empty(); }));
  const std::wstring line = log.Lines().front();
  EXPECT_TRUE(kpEndsWith(line, L" /SILENT /VIEWER /FROM=Zorb", false)) << Narrow(line);
  const size_t exe = line.find(L"Offer.exe");
  ASSERT_NE(std::wstring::npos, exe);
  // Rebuilds the file's path from the logged command line: the part before "Offer.exe", stripped
  // of its quotes, is the folder, and the name is put back behind it. The folder is not known
  // otherwise, as the action picks it.
  RemoveOffer(kpStringReplace(line.substr(0, exe), L"\"", L"", false, false) + L"Offer.exe");
}

// ---- Summaries ------------------------------------------------------------------------------

TEST_F(SetupProductZorbInstall, SummariesListTheChosenShortcutsIntegrationAndOffer) {
  const std::string texts =
      "[PageIntegration]\r\nLB1=Shortcuts\r\nLB2=Integration\r\nCB1=On the desktop\r\nCB2=In the Start menu\r\n"
      "CB3=Open audio files\r\nCB4=Integrate\r\nCB5=Context menu\r\n"
      "[PageAddons]\r\nTitle=Tidepool Viewer\r\nCB1=Viewer\r\nCB2=Extensions\r\nCB3=Offer shortcuts\r\n";
  TTestFiles files = TestSetupFiles();
  // Relies on the language file being the second entry of the default package files. The new
  // sections are appended to its text before the context reads the files.
  files[1].second += texts;  // english.lng
  TTempDir dest;
  TTestSetup setup(AutoSwitch(dest), Zorb(), files);
  setup->Resources().InitializeLanguages();
  auto summary = [](TSetupAction& action) {
    TSetupSummaryBuilder builder;
    action.PopulateSummary(builder);
    return builder.ToString();
  };
  TOwned<TSetupActionShortcuts> shortcuts = MakeOwned<TSetupActionShortcuts>();
  TOwned<TSetupActionIntegrate> integrate = MakeOwned<TSetupActionIntegrate>();
  TOwned<TSetupActionAddonsInstall> addons = MakeOwned<TSetupActionAddonsInstall>();

  EXPECT_EQ(L"Shortcuts:\r\n * On the desktop\r\n * In the Start menu\r\n", summary(*shortcuts));
  EXPECT_EQ(L"Integration:\r\n * Integrate\r\n * Context menu\r\n * Open audio files\r\n", summary(*integrate));
  EXPECT_EQ(L"", summary(*addons)) << "an offer nobody took has no section";

  // In the first round no option was set, and the shortcuts and the integration counted as chosen
  // while the offer did not. Now individual entries are switched off or on, and the sections
  // shrink or appear accordingly without new action objects being created.
  setup->Settings().WriteSectionText(L"Integration", L"ShortcutDesktop=0\r\nIntegrateToWindows=0\r\nAssociateWithFiles=0\r\n");
  WriteAddonChoices(*setup, true, false, true);
  EXPECT_EQ(L"Shortcuts:\r\n * In the Start menu\r\n", summary(*shortcuts));
  EXPECT_EQ(L"Integration:\r\n * Context menu\r\n", summary(*integrate));
  EXPECT_EQ(L"Tidepool Viewer:\r\n * Viewer\r\n * Offer shortcuts\r\n", summary(*addons));
}

// ==== Uninstallation ===========================================================================

namespace {

// A product name of this process, so that parallel runs never share an uninstall entry or a
// profile folder; the later setting wins over the test script's own.
std::wstring ProductName() { return Format(L"Zorb Test %u", GetCurrentProcessId()); }
std::string NamedProduct() {
  return "<Settings><Item name=\"ProductName\" value=\"" + kpWideToUtf8(ProductName()) + "\"/></Settings>\n";
}

// An uninstall package whose Uninstall.ini lists Entries under Count (the entry count by default).
TTestFiles UninstallPackage(const std::vector<std::wstring>& entries, int count = -1) {
  // Two entries give the section lines "0=a.txt", "1=b.txt" and "Count=2". A Count of 0 or more
  // overrides the real number, which lets a test claim more entries than the list has.
  std::wstring text = L"[Uninstall]\r\n";
  for (size_t i = 0; i < entries.size(); ++i)
    text += Format(L"%u=%s\r\n", static_cast<uint32_t>(i), entries[i]);
  text += Format(L"Count=%d\r\n", count < 0 ? static_cast<int>(entries.size()) : count);
  return {{L"Uninstall.ini", "\xEF\xBB\xBF" + kpWideToUtf8(text)}};
}

// An uninstaller's context over Dest: Switches as given (uninstall mode reads only AUTO and
// SILENT), Dest set as the relaunch sets it.
class TUninstallSetup {
public:
  TUninstallSetup(const TTempDir& dest, const TTestFiles& package, const std::wstring& switches = L"")
      : FSetup(switches, Zorb(), TestSetupFiles({{L"Install.xml", TestScript(NamedProduct())}}), package) {
    // Guards the tests against a package that does not switch the context to uninstallation. It is
    // an EXPECT because a constructor cannot use ASSERT, which returns from the function.
    EXPECT_TRUE(FSetup->UninstallMode());
    FSetup->SetDestPath(dest.Path());
    FSetup->Resources().InitializeLanguages();
  }
  TSetup& operator*() const { return *FSetup; }
  TSetup* operator->() const { return &*FSetup; }

private:
  TTestSetup FSetup;
};

struct TProgressRecorder {
  std::vector<int32_t> Values;
  // Reads the progress at the moment of the notification, since the action's value has moved on by
  // the time the run is over. The recorder has to outlive the run of the action it is bound to.
  void Record(TSetupAction* action) { Values.push_back(action->Progress()); }
};

// This user's profile folder of the test product, removed at scope end.
class TUserProfile {
public:
  // This lies in the real application data of the current user, under a product name that contains
  // the process id. Eight is the length of "[Player]", written without a terminator. The stream is
  // closed when the constructor ends, so the file is free when the action deletes it.
  TUserProfile() : FPath(ShellGetAppDataPath() + ProductName() + L"\\") {
    kpForceDirectories(FPath);
    TKelpFileStream file(FPath + L"Zorb.ini", fmCreate);
    file.WriteBuffer("[Player]", 8);
  }
  ~TUserProfile() { kpDeleteDirectory(FPath, true); }
  TUserProfile(const TUserProfile&) = delete;
  TUserProfile& operator=(const TUserProfile&) = delete;

  bool Exists() const { return kpDirectoryExists(FPath); }

private:
  std::wstring FPath;
};

// An installation as the installer leaves it, with what its user added: a skin of their own, a
// backup, a portable profile, and another program's empty folder tree.
const std::vector<std::wstring> kInstalled{L"Zorb.exe",       L"Readme.txt",          L"Plugins\\Echo\\Echo.ini",
                                           L"Skins\\Default.skin", L"Uninstall.dat", L"Uninstall.exe"};

void WriteInstallation(const TTempDir& dest, int userMode) {
  // A void lambda, so that ASSERT can be used inside it. The parent folder has to exist before the
  // file is written.
  auto write = [&dest](const std::wstring& name, const std::string& bytes) {
    ASSERT_TRUE(kpForceFileDirectory(dest.File(name)));
    dest.WriteFile(name, bytes);
  };
  for (const std::wstring& name : kInstalled)
    write(name, "installed");
  write(L"Skins\\Mine.skin", "the user's");
  write(L"!Backup\\z Before install 6.01 [2025.01.01 10-00-00].zip", "zip");
  write(L"Profile\\Zorb.ini", "[Player]\r\n");
  // Zorb.ini is not in the list of installed files, so deleting the listed files leaves it. Its
  // UserMode tells the uninstaller whether the content belongs to the users' profiles (1) or to
  // the portable one (0).
  write(L"Zorb.ini", "[System]\r\nUserMode=" + std::to_string(userMode) + "\r\n");
  kpForceDirectories(dest.File(L"Empty\\Deeper"));
}

class SetupProductZorbUninstall : public SetupProductZorbInstall {};

}  // namespace

// Whatever the options, what the installation neither listed nor made stays: the user's own
// files and folders in the destination keep it.
TEST_F(SetupProductZorbUninstall, UninstallDeletesTheListedFilesAndTheFoldersTheyLeaveEmpty) {
  struct TRow {
    const char* Description;
    const wchar_t* Switches;
    const wchar_t* Common;  // section text of the options
    int UserMode;
    bool Backups, Profile, UserProfile, Config;  // still there afterwards
  };
  // Backups stay unless chosen, but an automatic run removes them by default. Removing the content
  // takes the "Profile\" folder in both modes and the user's profile just at UserMode 1. The
  // configuration goes only in the last row, where both options are set.
  const TRow rows[] = {
      {"neither", L"", L"", 1, true, true, true, true},
      {"backups", L"", L"RemoveBackups=1\r\n", 1, false, true, true, true},
      {"automatic: backups by default", L"/AUTO", L"", 1, false, true, true, true},
      {"content of a user-mode installation", L"", L"RemoveContent=1\r\n", 1, true, false, false, true},
      {"content of a portable installation", L"", L"RemoveContent=1\r\n", 0, true, false, true, true},
      {"content and backups", L"", L"RemoveContent=1\r\nRemoveBackups=1\r\n", 1, false, false, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    WriteInstallation(dest, row.UserMode);
    TUserProfile profile;
    TUninstallSetup setup(dest, UninstallPackage(kInstalled), row.Switches);
    setup->Settings().WriteSectionText(L"Common", row.Common);
    RunActionOf<TSetupActionUninstallFiles>();

    EXPECT_TRUE(kpDirectoryExists(dest.Path())) << "it holds what the user put there";
    for (const std::wstring& name : kInstalled)
      EXPECT_FALSE(kpFileExists(dest.File(name))) << Narrow(name);
    EXPECT_FALSE(kpDirectoryExists(dest.File(L"Plugins"))) << "emptied, so removed";
    EXPECT_TRUE(kpDirectoryExists(dest.File(L"Empty\\Deeper"))) << "no folder of the installation";
    EXPECT_TRUE(kpFileExists(dest.File(L"Skins\\Mine.skin"))) << "the user's own file stays";
    EXPECT_FALSE(kpFileExists(dest.File(L"Skins\\Default.skin")));
    EXPECT_EQ(row.Config, kpFileExists(dest.File(L"Zorb.ini")));
    EXPECT_EQ(row.Backups, kpDirectoryExists(dest.File(L"!Backup")));
    EXPECT_EQ(row.Profile, kpDirectoryExists(dest.File(L"Profile")));
    EXPECT_EQ(row.UserProfile, profile.Exists());
  }
}

// With both options and nothing of the user's in it, the destination goes with the rest.
TEST_F(SetupProductZorbUninstall, RemovingEverythingOfAnInstallationAloneRemovesItsFolder) {
  TTempDir dest;
  WriteInstallation(dest, 1);
  // Removes the user's skin and the foreign empty folders, the two things that keep the
  // destination alive in the test above. With both options set nothing is left to hold the folder,
  // so it goes as well.
  ASSERT_TRUE(kpDeleteFile(dest.File(L"Skins\\Mine.skin")));
  ASSERT_TRUE(kpDeleteDirectory(dest.File(L"Empty\\"), true));
  TUserProfile profile;
  TUninstallSetup setup(dest, UninstallPackage(kInstalled));
  setup->Settings().WriteSectionText(L"Common", L"RemoveContent=1\r\nRemoveBackups=1\r\n");
  RunActionOf<TSetupActionUninstallFiles>();
  EXPECT_FALSE(kpDirectoryExists(dest.Path())) << FilesUnder(dest.Path()).size() << " files left";
  EXPECT_FALSE(profile.Exists());
}

TEST_F(SetupProductZorbUninstall, UninstallCountsAFileListedTwiceOnce) {
  struct TRow {
    const char* Description;
    std::vector<std::wstring> Entries;
    int Count;
    std::vector<int32_t> Progress;
  };
  // Names are compared without regard to case, so "A.TXT" adds nothing to "a.txt" and two files
  // remain: the progress is 1 of 2 and 2 of 2, or 50 and 100. The second row must give the same
  // values, so the total comes from usable entries and not from Count.
  const TRow rows[] = {
      {"twice", {L"a.txt", L"b.txt", L"A.TXT"}, -1, {50, 100}},
      // The entries beyond the list would name the destination itself.
      {"a count beyond the entries", {L"a.txt", L"b.txt"}, 1000000000, {50, 100}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    dest.WriteFile(L"a.txt", "a");
    dest.WriteFile(L"b.txt", "b");
    TUninstallSetup setup(dest, UninstallPackage(row.Entries, row.Count));
    TProgressRecorder recorder;
    TOwned<TSetupActionUninstallFiles> action = MakeOwned<TSetupActionUninstallFiles>();
    action->OnProgress = TSetupAction::TProgressEvent::Bind<&TProgressRecorder::Record>(&recorder);
    action->Run();
    EXPECT_EQ(row.Progress, recorder.Values);
    EXPECT_FALSE(kpFileExists(dest.File(L"a.txt")));
    EXPECT_FALSE(kpFileExists(dest.File(L"b.txt")));
  }
}

// A portable installation's uninstall package lies where its user can change it, and the
// uninstaller runs elevated: whatever it lists, nothing outside the destination goes.
TEST_F(SetupProductZorbUninstall, AForgedUninstallListDeletesNothingOutsideTheDestination) {
  TTempDir outside;
  const std::wstring victim = outside.WriteFile(L"victim.txt", "keep");
  TTempDir dest;
  dest.WriteFile(L"inside.txt", "installed");
  kpForceDirectories(dest.File(L"sub"));
  // Both temporary folders lie in the same parent, so one step up and then down by the other
  // folder's name reaches the victim. The test needs a path that really resolves, or the file
  // would survive for the wrong reason.
  const std::wstring up = L"..\\" + kpExtractFileName(kpExcludeTrailingPathDelimiter(outside.Path())) + L"\\victim.txt";
  // The entries try relative paths with either slash, far more steps up than needed (the surplus
  // ends at the root), an absolute path, and one without its drive: substr(3) drops "C:\" and
  // substr(2) just "C:". The last entry stays inside the destination but contains "..", and it is
  // refused like the others.
  std::vector<std::wstring> entries{
      up,
      L"sub\\..\\" + up,
      L"sub/../../" + kpStringReplace(up.substr(3), L"\\", L"/", false, false),
      L"..\\..\\..\\..\\..\\..\\..\\..\\" + victim.substr(3),
      L"." + up,  // three dots: the system drops what ends a name in a dot
      victim,
      victim.substr(2),  // the root of the current drive
      L"sub\\..\\inside.txt",
  };
  TFileLink link(dest.File(L"link.txt"), victim);
  if (link.Made())
    entries.push_back(L"link.txt");
  TUninstallSetup setup(dest, UninstallPackage(entries));
  RunActionOf<TSetupActionUninstallFiles>();
  EXPECT_EQ("keep", outside.ReadFile(L"victim.txt"));
  EXPECT_TRUE(kpFileExists(dest.File(L"inside.txt"))) << "a name with \"..\" is refused wherever it leads";
}

// The deletions take their time: a folder swapped for a link while they run leads nowhere.
TEST_F(SetupProductZorbUninstall, AFolderSwappedForALinkWhileTheDeletionsRunLeadsNowhere) {
  TTempDir outside;
  // The files outside bear the same names as those in "sub", so a deletion that followed the
  // swapped folder would find them and the check at the end would notice.
  outside.WriteFile(L"a.txt", "keep");
  outside.WriteFile(L"b.txt", "keep");
  TTempDir dest;
  ASSERT_TRUE(kpForceDirectories(dest.File(L"sub")));
  for (const wchar_t* name : {L"first.txt", L"sub\\a.txt", L"sub\\b.txt"})
    dest.WriteFile(name, "installed");
  TUninstallSetup setup(dest, UninstallPackage({L"first.txt", L"sub\\a.txt", L"sub\\b.txt"}));
  struct TSwapAfterFirst {
    std::wstring Folder;
    std::wstring Target;
    std::unique_ptr<TFolderSwap> Swap;
    void Progressed(TSetupAction*) {
      // The first progress call comes once first.txt has been dealt with, which places the swap
      // between two deletions. Later calls find Swap set and leave it alone. The object keeps the
      // swap until the end of the test.
      if (!Swap)
        Swap = std::make_unique<TFolderSwap>(Folder, Target);
    }
  } swapper{dest.File(L"sub"), kpExcludeTrailingPathDelimiter(outside.Path()), nullptr};
  TOwned<TSetupActionUninstallFiles> action = MakeOwned<TSetupActionUninstallFiles>();
  action->OnProgress = TSetupAction::TProgressEvent::Bind<&TSwapAfterFirst::Progressed>(&swapper);
  action->Run();
  ASSERT_TRUE(swapper.Swap != nullptr);
  if (!swapper.Swap->Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  EXPECT_FALSE(kpFileExists(dest.File(L"first.txt")));
  EXPECT_EQ("keep", outside.ReadFile(L"a.txt"));
  EXPECT_EQ("keep", outside.ReadFile(L"b.txt"));
}

// A user of a user-mode installation who makes their profile folder a link into someone else's
// loses nothing of that other folder when the removal takes every profile's content.
TEST_F(SetupProductZorbUninstall, AProfileFolderThatIsALinkSurvivesTheRemoval) {
  TTempDir outside;
  outside.WriteFile(L"secret.txt", "someone else's");
  TTempDir dir;
  TFakeUser eve(dir.Path(), L"eve");
  ASSERT_TRUE(kpForceDirectories(eve.AppData()));
  // The link takes the name under which this run's product keeps its profiles, so the removal does
  // come across it.
  TFolderLink link(eve.AppData() + ProductName(), kpExcludeTrailingPathDelimiter(outside.Path()));
  if (!link.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  TTempDir dest;
  WriteInstallation(dest, 1);
  TUninstallSetup setup(dest, UninstallPackage(kInstalled), L"/AUTO");
  setup->Settings().WriteSectionText(L"Common", L"RemoveContent=1\r\n");
  RunActionOf<TSetupActionUninstallFiles>();
  EXPECT_EQ("someone else's", outside.ReadFile(L"secret.txt"));
  EXPECT_FALSE(kpFileExists(dest.File(L"Zorb.exe")));
}

// A folder link inside the destination leads out of it while its name stays inside.
TEST_F(SetupProductZorbUninstall, AnUninstallListEntryBehindAFolderLinkIsPassedOver) {
  TTempDir outside;
  outside.WriteFile(L"victim.txt", "keep");
  TTempDir dest;
  const std::wstring link = dest.File(L"link");
  const std::wstring target = kpExcludeTrailingPathDelimiter(outside.Path());
  const bool made = MakeDirectoryLink(link, target);
  THostDirectoryLink hostLink(link, target);  // Wine's stand-in for the link
  if (!made && !hostLink.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  // Makes sure the entry really resolves through the link to the file outside. If it did not, the
  // file would survive because nothing was found, and the test would prove nothing.
  ASSERT_TRUE(kpFileExists(link + L"\\victim.txt")) << "the link leads out of the destination";
  TUninstallSetup setup(dest, UninstallPackage({L"link\\victim.txt"}));
  RunActionOf<TSetupActionUninstallFiles>();
  EXPECT_EQ("keep", outside.ReadFile(L"victim.txt"));
}

TEST_F(SetupProductZorbUninstall, UninstallWithoutItsListDeletesNothing) {
  TTempDir dest;
  dest.WriteFile(L"Zorb.exe", "installed");
  TTestSetup setup(AutoSwitch(dest), Zorb());
  // The removal of content is asked for on purpose: even so the action has to fail on the missing
  // list before it deletes anything, which the surviving Zorb.exe shows.
  setup->Settings().WriteString(L"Common", L"RemoveContent", L"1");
  EXPECT_THROW_MSG(RunActionOf<TSetupActionUninstallFiles>(), EInstallerInstallError,
                   L"Cannot locate \"Uninstall.ini\" file in setup archive");
  EXPECT_TRUE(kpFileExists(dest.File(L"Zorb.exe")));
}

TEST_F(SetupProductZorbUninstall, UninstallIntegrationUnregistersTheProductAndRemovesItsEntry) {
  TTempDir dest;
  CopyFileChecked(StandinPath(L"Zorb.exe"), dest.File(L"Zorb.exe"));
  kpForceDirectories(dest.File(L"System"));
  CopyFileChecked(StandinPath(L"zorb_menu64.dll"), dest.File(L"System\\zorb_menu64.dll"));
  TStandinLog log;
  TUninstallSetup setup(dest, UninstallPackage(kInstalled));
  TSetupAppRepo::Register(ProductName(), dest.File(L"Uninstall.exe"), L"6.0.2.0", L"Zorb Audio", L"https://zorb.example/");
  std::wstring found;
  ASSERT_TRUE(TSetupAppRepo::FindInstallPath(ProductName(), found));

  TOwned<TSetupActionUninstallIntegration> action = MakeOwned<TSetupActionUninstallIntegration>();
  TProgressRecorder recorder;
  action->OnProgress = TSetupAction::TProgressEvent::Bind<&TProgressRecorder::Record>(&recorder);
  action->Run();
  // Three steps, rounded to the nearest whole number: 33.3 becomes 33 and 66.7 becomes 67. The
  // extraction above cuts the fraction off instead and reports 66 for two of three files.
  EXPECT_EQ((std::vector<int32_t>{33, 67, 100}), recorder.Values);
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(ProductName(), found));
  EXPECT_FALSE(kpFileExists(dest.File(L"System\\zorb_menu64.dll")));
  const std::vector<std::wstring> lines = log.Lines();
  // The order matters: the menu library is unregistered while its file still exists, and the
  // product's program is then started to take back its own registrations.
  EXPECT_EQ((std::vector<std::wstring>{L"DllUnregisterServer " + dest.File(L"System\\zorb_menu64.dll"),
                                       L"\"" + dest.File(L"Zorb.exe") + L"\" /SKIPUAC /REG=U"}),
            lines);
  // The fixture clears the entries "Zorb" and "Zorb3", not the name made from the process id. If
  // one of the expectations above fails, this call still removes the entry from the machine.
  TSetupAppRepo::Unregister(ProductName());
}
