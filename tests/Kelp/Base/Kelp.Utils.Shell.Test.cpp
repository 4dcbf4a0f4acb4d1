/*
 * Checks the shell-launch, folder, link and library helpers. The launch tests swap the function
 * pointer kpShellExecuteProc for a recorder, so a request ends in a list that the test inspects
 * and no program starts. Helpers that queue their work for the main thread need CheckSynchronize
 * before the list shows anything. The folder, link and library tests use no recorder: they ask the
 * running system, and the known-library test skips itself where shell libraries are absent.
 */
#include "Kelp.Utils.Shell.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Exceptions.h"
#include "Platform.Threads.h"
#include "TestSupport.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <thread>
#include <vector>

namespace {

// Stands in for ShellExecuteEx: records every request and answers as told.
struct TShellSeam {
  // Static because kpShellExecuteProc holds a plain function without an object. The values
  // therefore outlive a test, and the fixture has to reset them.
  static inline std::vector<TKelpShellExecuteInfo> Calls;
  static inline bool Result = true;
  static inline DWORD Error = 0;
  static inline HANDLE Process = nullptr;

  // The request is copied before Process is filled in, so a recorded call shows what the helper
  // passed in, not what it got back.
  static bool Execute(TKelpShellExecuteInfo& info) {
    Calls.push_back(info);
    if (!Result) {
      // Set last before returning, so that the helper finds this code when it asks for the error.
      SetLastError(Error);
      return false;
    }
    // As with ShellExecuteEx, a process handle comes back only if the mask asked for one.
    if (info.Mask & SEE_MASK_NOCLOSEPROCESS)
      info.Process = Process;
    return true;
  }
};

// Installs the recorder before a test and puts the system function back afterwards. The pointer is
// global, so a recorder left in place would also catch launches from tests outside this fixture.
class KelpUtilsShell : public testing::Test {
protected:
  void SetUp() override {
    TShellSeam::Calls.clear();
    TShellSeam::Result = true;
    TShellSeam::Error = 0;
    TShellSeam::Process = nullptr;
    kpShellExecuteProc = TShellSeam::Execute;
  }
  void TearDown() override { kpShellExecuteProc = kpSystemShellExecute; }

  // The reference points into the Calls vector: another recorded call or a clear can leave it
  // dangling, so read it before either. With nothing recorded it refers to an empty request, so
  // the checks that follow fail with a message and don't read from an empty vector.
  static const TKelpShellExecuteInfo& OnlyCall() {
    EXPECT_EQ(1u, TShellSeam::Calls.size());
    static TKelpShellExecuteInfo none;
    return TShellSeam::Calls.empty() ? none : TShellSeam::Calls.back();
  }
};

// What ShellOpenUrl must hand the shell for Url: under Wine one quoted argument of winebrowser.
void ExpectUrlCall(const TKelpShellExecuteInfo& call, const std::wstring& expectedUrl, const std::wstring& quoted) {
  // Decided at run time, so the same cases serve both systems. On Windows the address itself is
  // the file name and the parameters stay empty.
  if (kpIsWine()) {
    EXPECT_EQ(L"winebrowser", call.FileName);
    EXPECT_EQ(quoted, call.Parameters);
  } else {
    EXPECT_EQ(expectedUrl, call.FileName);
    EXPECT_EQ(L"", call.Parameters);
  }
  EXPECT_EQ(L"", call.Verb);
}

}  // namespace

TEST_F(KelpUtilsShell, ShellOpenAsksForTheDefaultVerb) {
  EXPECT_TRUE(ShellOpen(L"C:\\a b\\doc.txt", L"/x \"y\""));
  const TKelpShellExecuteInfo& call = OnlyCall();
  EXPECT_EQ(L"", call.Verb);
  EXPECT_EQ(L"C:\\a b\\doc.txt", call.FileName);
  EXPECT_EQ(L"/x \"y\"", call.Parameters);
  EXPECT_EQ(L"", call.Directory);
  EXPECT_EQ(SW_SHOW, call.Show);

  // A refused launch is reported as false and not as an exception, unlike in ShellExecuteElevated.
  // The reference taken above must not be used after the next call, which adds to the vector.
  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  EXPECT_FALSE(ShellOpen(L"missing.txt", L""));
}

TEST_F(KelpUtilsShell, ShellOpenUrlPassesOneArgument) {
  struct TCase {
    const wchar_t* Url;
    const wchar_t* Sent;    // the address the shell gets
    const wchar_t* Quoted;  // the argument winebrowser gets
  } cases[] = {
      {L"https://example.com/a", L"https://example.com/a", L"\"https://example.com/a\""},
      // Spaces stay inside the one argument.
      {L"https://example.com/a b c", L"https://example.com/a b c", L"\"https://example.com/a b c\""},
      // A quote would end the argument and start another one.
      {L"https://x/\" /evil \"", L"https://x/%22 /evil %22", L"\"https://x/%22 /evil %22\""},
      // A final backslash would escape the closing quote.
      {L"https://x/a\\", L"https://x/a\\", L"\"https://x/a\\\\\""},
  };
  // In the quote case both quotes become %22 while the spaces stay, so winebrowser still sees one
  // argument. In the backslash case the shell gets one backslash, but the quoted form doubles it:
  // before a closing quote, two backslashes are read as one literal backslash.
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Url));
    TShellSeam::Calls.clear();
    EXPECT_TRUE(ShellOpenUrl(c.Url));
    ExpectUrlCall(OnlyCall(), c.Sent, c.Quoted);
  }
}

TEST_F(KelpUtilsShell, ShellExecuteNowRoutesUrlsAndFiles) {
  // An empty name fails before any request is made.
  EXPECT_FALSE(ShellExecuteNow(L"", L"x"));
  EXPECT_TRUE(TShellSeam::Calls.empty());

  // The scheme is recognised in capitals and passed on as written. The parameters are dropped for
  // an address, whereas the tool.exe call below keeps its own.
  EXPECT_TRUE(ShellExecuteNow(L"MAILTO:someone@example.com", L"/ignored"));
  ExpectUrlCall(OnlyCall(), L"MAILTO:someone@example.com", L"\"MAILTO:someone@example.com\"");

  TShellSeam::Calls.clear();
  EXPECT_TRUE(ShellExecuteNow(L"https://example.com", L"/ignored"));
  ExpectUrlCall(OnlyCall(), L"https://example.com", L"\"https://example.com\"");

  TShellSeam::Calls.clear();
  EXPECT_TRUE(ShellExecuteNow(L"C:\\tool.exe", L"/p"));
  EXPECT_EQ(L"C:\\tool.exe", OnlyCall().FileName);
  EXPECT_EQ(L"/p", OnlyCall().Parameters);
}

TEST_F(KelpUtilsShell, ShellOpenLinkTakesBareTextAsWebAddress) {
  TTempDir dir;
  ShellOpenLink(L"");
  EXPECT_TRUE(TShellSeam::Calls.empty());

  ShellOpenLink(L"example.com/page");
  ExpectUrlCall(OnlyCall(), L"https://example.com/page", L"\"https://example.com/page\"");

  TShellSeam::Calls.clear();
  // Surrounding spaces are trimmed before the scheme is looked at; otherwise this link would count
  // as bare text and get a second scheme.
  ShellOpenLink(L" http://example.com ");
  ExpectUrlCall(OnlyCall(), L"http://example.com", L"\"http://example.com\"");

  TShellSeam::Calls.clear();
  ShellOpenLink(L"mailto:a@b");
  ExpectUrlCall(OnlyCall(), L"mailto:a@b", L"\"mailto:a@b\"");

  TShellSeam::Calls.clear();
  // An existing folder goes to the shell as the file name on both systems, never through
  // winebrowser.
  ShellOpenLink(dir.Path());
  EXPECT_EQ(dir.Path(), OnlyCall().FileName);
  EXPECT_EQ(L"", OnlyCall().Parameters);
}

// Links come from the setup package's texts and the installer runs elevated: only web and mail
// links and existing local folders reach the shell, whichever road a link takes.
const wchar_t* const ForbiddenLinks[] = {
    L"file:///C:/windows/notepad.exe", L"C:\\windows\\notepad.exe", L"\\\\server\\share", L"//server/share",
    L"javascript:x", L"ms-settings:", L"ftp://example.com", L"FILE:C:/x",
};

TEST_F(KelpUtilsShell, OnlyWebAndMailLinksAndLocalFoldersAreOpenable) {
  TTempDir dir;
  // Bare example.com is not openable as it stands, although ShellOpenLink accepts it after adding
  // the scheme. The long-form spelling of an existing folder is refused, while its plain path is
  // accepted.
  struct TCase {
    std::wstring Link;
    bool Openable;
  } cases[] = {
      {L"https://example.com", true}, {L" HTTP://x ", true}, {L"mailto:a@b", true}, {L"MailTo:a@b", true},
      {dir.Path(), true}, {L"", false}, {L"_", false}, {L"example.com", false}, {L"http", false},
      {dir.Path() + L"missing", false}, {L"\\\\?\\" + dir.Path(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Link));
    EXPECT_EQ(c.Openable, kpIsOpenableLink(c.Link));
  }
  for (const wchar_t* link : ForbiddenLinks) {
    SCOPED_TRACE(Narrow(link));
    EXPECT_FALSE(kpIsOpenableLink(link));
  }
}

TEST_F(KelpUtilsShell, LinksThatAreNotOpenableAreLoggedAndNeverReachTheShell) {
  TTempDir dir;
  kpSetLogFileName(dir.WriteFile(L"shell.log", ""));
  for (const wchar_t* link : ForbiddenLinks) {
    SCOPED_TRACE(Narrow(link));
    ShellOpenLink(link);
    ShellExecute(link);
    // ShellExecute leaves its work for the main thread. Without running that queue here, the check
    // for no calls would pass even if a forbidden link were about to be launched.
    CheckSynchronize(0);
    EXPECT_TRUE(TShellSeam::Calls.empty());
  }
  // Moves the log away from the temporary file before the file is read and its folder goes out of
  // scope.
  kpSetLogFileName(L"");
  const std::string log = dir.ReadFile(L"shell.log");
  EXPECT_NE(std::string::npos, log.find("Link not opened: file:///C:/windows/notepad.exe"));
  EXPECT_NE(std::string::npos, log.find("Link not opened: C:\\windows\\notepad.exe"));
  EXPECT_NE(std::string::npos, log.find("Link not opened: javascript:x"));
}

TEST_F(KelpUtilsShell, ShellExecuteOpensTrimmedLinksAndExistingFolders) {
  TTempDir dir;
  ShellExecute(L" HTTP://x ");
  CheckSynchronize(0);
  ExpectUrlCall(OnlyCall(), L"HTTP://x", L"\"HTTP://x\"");

  TShellSeam::Calls.clear();
  ShellExecute(dir.Path());
  CheckSynchronize(0);
  EXPECT_EQ(dir.Path(), OnlyCall().FileName);
}

TEST_F(KelpUtilsShell, ShellExecuteRunsOnTheMainThread) {
  // The worker is joined before the queue runs, so ShellExecute must not wait for the main thread:
  // both threads would then wait for each other. The empty list after the join shows that the
  // worker made no launch itself.
  std::thread worker([] { ShellExecute(L"https://example.com/q"); });
  worker.join();
  EXPECT_TRUE(TShellSeam::Calls.empty());
  CheckSynchronize(0);
  ExpectUrlCall(OnlyCall(), L"https://example.com/q", L"\"https://example.com/q\"");
}

TEST_F(KelpUtilsShell, ShellExecuteElevatedAsksForRunas) {
  // An event created already signalled takes the place of a process that has ended, so the wait
  // inside the helper returns at once.
  HANDLE process = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(nullptr, process);
  TShellSeam::Process = process;
  EXPECT_TRUE(ShellExecuteElevated(L"C:\\Apps\\setup.exe", L"/ELEVATED \"C:\\x y\"", true));
  const TKelpShellExecuteInfo& call = OnlyCall();
  EXPECT_EQ(L"runas", call.Verb);
  EXPECT_EQ(L"C:\\Apps\\setup.exe", call.FileName);
  EXPECT_EQ(L"/ELEVATED \"C:\\x y\"", call.Parameters);
  // The working directory comes from the file name, up to and including its last backslash.
  EXPECT_EQ(L"C:\\Apps\\", call.Directory);
  EXPECT_EQ(SW_SHOWNORMAL, call.Show);
  EXPECT_EQ(0x800540u, call.Mask);
  // Asking for information on a closed handle fails, which makes it a probe for ownership. The
  // helper closes the handle here, so the test must not close it again.
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(process, &flags)) << "the process handle is closed after the wait";
}

TEST_F(KelpUtilsShell, ShellStartElevatedHandsTheProcessOver) {
  HANDLE process = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(nullptr, process);
  TShellSeam::Process = process;
  HANDLE started = nullptr;
  EXPECT_TRUE(ShellStartElevated(L"C:\\Apps\\setup.exe", L"/x", started));
  EXPECT_EQ(process, started);
  EXPECT_EQ(L"runas", OnlyCall().Verb);
  DWORD flags = 0;
  // Here the handle must still be open, because ShellStartElevated passes ownership to the caller
  // through its last argument.
  EXPECT_TRUE(GetHandleInformation(process, &flags)) << "the caller closes the process handle";
  CloseHandle(process);
}

// The log's own file calls would otherwise leave their error in place of the shell's.
TEST_F(KelpUtilsShell, ShellOpenKeepsTheShellsErrorWhileLogging) {
  TTempDir dir;
  kpSetLogFileName(dir.WriteFile(L"shell.log", ""));
  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  EXPECT_FALSE(ShellExecuteNow(L"C:\\missing.exe", L""));
  // Read straight after the call, before resetting the log name can change the thread's last
  // error.
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  kpSetLogFileName(L"");
  // The log entry holds the file name, then the parameters after the comma, empty here, then the
  // result, 0 for failure.
  EXPECT_NE(std::string::npos, dir.ReadFile(L"shell.log").find("ShellOpen(C:\\missing.exe,)=0"));
}

TEST_F(KelpUtilsShell, ShellExecuteElevatedFailures) {
  // Windows reports ERROR_CANCELLED when the user declines the elevation prompt. That counts as an
  // answer and gives false, while another error such as a missing file raises EOSError with its
  // code.
  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_CANCELLED;
  EXPECT_FALSE(ShellExecuteElevated(L"C:\\setup.exe", L"", false));

  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  try {
    ShellExecuteElevated(L"C:\\setup.exe", L"", false);
    ADD_FAILURE() << "expected EOSError";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
  }
}

TEST(KelpUtilsShellFolders, SpecialFoldersEndWithDelimiter) {
  for (const std::wstring& path : {ShellGetAppDataPath(), ShellGetDesktopPath(), ShellGetSpecialFolderPath(CSIDL_PROGRAM_FILES)}) {
    SCOPED_TRACE(Narrow(path));
    // Stops the test on an empty path, since back() on an empty string is undefined.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(L'\\', path.back());
    EXPECT_TRUE(kpDirectoryExists(path));
  }
  // No such CSIDL: the temporary folder.
  EXPECT_EQ(kpGetTempPath(), ShellGetSpecialFolderPath(0x7E));
}

TEST(KelpUtilsShellLinks, CreatedLinkParsesBackToItsTarget) {
  TTempDir dir;
  std::wstring target = dir.WriteFile(L"target file.txt", "x");
  std::wstring link = dir.File(L"Target.lnk");
  ASSERT_TRUE(ShellCreateLink(link, target));
  EXPECT_TRUE(kpFileExists(link));
  std::wstring parsed;
  ASSERT_TRUE(ShellParseLink(link, parsed));
  EXPECT_TRUE(kpSameText(target, parsed)) << Narrow(parsed);

  // A link whose name needs the long form.
  std::wstring deep = dir.Path() + std::wstring(120, L'd') + L"\\" + std::wstring(150, L'e') + L".LNK";
  // The two name parts and the extension alone come to 275 characters, above the classic limit of
  // 260, while each part stays under the 255 that a file system allows. The capital .LNK also
  // shows that the extension's case doesn't matter. The folder has to exist before the link is
  // saved.
  ASSERT_TRUE(kpForceFileDirectory(deep));
  ASSERT_TRUE(ShellCreateLink(deep, target));
  // Emptied so that the comparison below can't pass on the result of the first link.
  parsed.clear();
  ASSERT_TRUE(ShellParseLink(deep, parsed));
  EXPECT_TRUE(kpSameText(target, parsed)) << Narrow(parsed);
}

TEST(KelpUtilsShellLinks, RefusedNames) {
  TTempDir dir;
  std::wstring link = dir.File(L"Missing.lnk");
  // A missing target is refused and leaves no link file behind.
  EXPECT_FALSE(ShellCreateLink(link, dir.File(L"missing.txt")));
  EXPECT_FALSE(kpFileExists(link));

  std::wstring notLink = dir.WriteFile(L"plain.txt", "not a link");
  std::wstring target = L"untouched";
  EXPECT_FALSE(ShellParseLink(notLink, target));
  // On failure the output keeps its former value.
  EXPECT_EQ(L"untouched", target);
  // Named as a link, but no link inside.
  std::wstring fake = dir.WriteFile(L"fake.lnk", "not a link");
  EXPECT_FALSE(ShellParseLink(fake, target));
  EXPECT_FALSE(ShellParseLink(dir.File(L"none.lnk"), target));
}

TEST(KelpUtilsShellLibraries, NamespacePaths) {
  EXPECT_TRUE(kpIsShellNamespacePath(L"::{031E4825-7B94-4dc3-B131-E946B44C8DD5}\\Music.library-ms"));
  EXPECT_FALSE(kpIsShellNamespacePath(L"C:\\Music"));

  std::vector<std::wstring> seen;
  auto collect = [&](const std::wstring& path) { seen.push_back(path); };
  kpShellExpandPath(L"", collect);
  EXPECT_TRUE(seen.empty());
  // An ordinary path reaches the callback unchanged, without the trailing backslash that
  // CreatePathList adds.
  kpShellExpandPath(L"C:\\Music", collect);
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\Music"}, seen);

  seen.clear();
  // A library that can't be opened gives false and no callback. kpShellExpandPath then drops the
  // path as well and doesn't hand the raw namespace text to the caller.
  EXPECT_FALSE(kpShellExpandLibrary(L"::{00000000-0000-0000-0000-000000000000}\\none.library-ms", collect));
  kpShellExpandPath(L"::{00000000-0000-0000-0000-000000000000}\\none.library-ms", collect);
  EXPECT_TRUE(seen.empty());
}

TEST(KelpUtilsShellLibraries, KnownLibraryExpandsToFolders) {
  {
    // Probes whether the library class can be created at all. The object is released inside the
    // block, before the COM scope ends.
    TKelpCOMScope com;
    IUnknown* library = nullptr;
    if (kpFailed(CoCreateInstance(CLSID_ShellLibrary, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLibrary,
                                  reinterpret_cast<void**>(&library))))
      GTEST_SKIP() << "the shell-library object is not registered here (Wine)";
    library->Release();
  }
  std::vector<std::wstring> seen;
  if (!kpShellExpandLibrary(L"::{031E4825-7B94-4dc3-B131-E946B44C8DD5}\\Documents.library-ms",
                            [&](const std::wstring& path) { seen.push_back(path); }))
    GTEST_SKIP() << "no Documents library on this system";
  // An opened library without folders also passes, since this checks the form of the paths and not
  // their number.
  for (const std::wstring& path : seen)
    EXPECT_EQ(L'\\', path.back());
}

TEST(KelpUtilsShellSearchPaths, PlainFoldersPassThroughAndNamespacePathsExpand) {
  TOwned<TKelpShellSearchPaths> paths = MakeOwned<TKelpShellSearchPaths>();
  paths->Add(L"C:\\Music", true);
  paths->Add(L"::{031E4825-7B94-4DC3-B131-E946B44C8DD5}\\NoSuch.library-ms", false);
  paths->Add(L"D:\\Other", false);
  // The caller owns the returned list. Order is kept and the failed library leaves no gap, so the
  // third path added is found at index 1.
  TOwned<TKelpStringList> list(paths->CreatePathList());
  // A library that cannot be opened contributes nothing (Wine has no shell libraries at all).
  ASSERT_EQ(2, list->Count());
  EXPECT_EQ(L"C:\\Music\\", list->GetString(0));
  EXPECT_EQ(L"D:\\Other\\", list->GetString(1));
}
