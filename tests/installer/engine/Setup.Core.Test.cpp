#include "Setup.Core.h"

#include "Kelp.FileFormats.XML.Types.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Graphics.Services.h"
#include "Kelp.Host.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Messaging.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "Standin.Support.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <aclapi.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

namespace {

// ---- Seams and helpers ------------------------------------------------------------------------

// Stands in for ShellExecuteEx: records every request and answers as told. With StartChild a
// "runas" start runs the child helper beside this executable with the parameters it was given,
// as the elevated copy of the installer would run, and an open waits (at most 10 s) for that
// child's end: the child must not be held in its request while the parent's shell works.
struct TShellSeam {
  // Holds refused requests too, because Execute records before it looks at Result. A test can
  // therefore count attempts and not only successful starts.
  static inline std::vector<TKelpShellExecuteInfo> Calls;
  static inline bool Result = true;
  // Becomes the thread's last error when Result is false, so a test picks the system error that
  // the engine will report.
  static inline DWORD Error = 0;
  static inline bool StartChild = false;
  static inline HANDLE Child = nullptr;  // a second handle of the started child, for its exit code
  static inline bool ChildEndedDuringOpen = false;

  // The recorded copy is taken before Process is filled in, so an entry in Calls shows the request
  // as the engine made it and not the answer.
  static bool Execute(TKelpShellExecuteInfo& info) {
    Calls.push_back(info);
    // SetLastError is the last thing done before returning, so that no other system call can
    // overwrite the code before the engine reads it.
    if (!Result) {
      SetLastError(Error);
      return false;
    }
    // Only a "runas" request starts the helper. A later request with another verb is treated as an
    // open and waits on Child; if ten seconds pass first, ChildEndedDuringOpen stays false and the
    // open still succeeds.
    if (StartChild && info.Verb == L"runas")
      info.Process = StartHelper(info.Parameters);
    else if (StartChild && Child != nullptr)
      ChildEndedDuringOpen = WaitForSingleObject(Child, 10000) == WAIT_OBJECT_0;
    return true;
  }

  // Yields two handles to one process: the returned one goes to the requester in info.Process, the
  // duplicate stays in Child. A null result means that the helper could not be started, and Child
  // then keeps its former value.
  static HANDLE StartHelper(const std::wstring& parameters) {
    // The program path is quoted because it may hold spaces, and with no separate application name
    // CreateProcessW takes the program from this first token. The parameters are appended
    // untouched, since any quoting they need is already in them.
    std::wstring commandLine = L"\"" + kpGetExePath() + L"setup_spawn_child.exe\" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line buffer, so it gets the string's own
    // modifiable data and not a constant.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return nullptr;
    // Closing the thread handle does not affect the running child; it only gives back a handle
    // that nobody uses.
    CloseHandle(process.hThread);
    // With a handle of its own the test can read the exit code after the requester has closed the
    // other one. The system keeps the process object as long as one handle is open.
    DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &Child, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return process.hProcess;
  }
};

// Fixture for the tests that need no setup context. It routes shell requests to TShellSeam and
// makes sure that no spawn window or child handle outlives a test.
class SetupCore : public testing::Test {
protected:
  void SetUp() override {
    TShellSeam::Calls.clear();
    TShellSeam::Result = true;
    TShellSeam::Error = 0;
    TShellSeam::StartChild = false;
    // Dropped without closing, because TearDown of the test before has already closed it.
    TShellSeam::Child = nullptr;
    TShellSeam::ChildEndedDuringOpen = false;
    kpShellExecuteProc = TShellSeam::Execute;
  }
  void TearDown() override {
    kpShellExecuteProc = kpSystemShellExecute;
    // Runs after every test, including those that never initialized the service or have already
    // finalized it, so Finalize has to accept both.
    TSetupSpawnService::Finalize();
    if (TShellSeam::Child != nullptr)
      CloseHandle(TShellSeam::Child);
  }
};

// The stream is a temporary that ends with the load statement, so the script has to take all it
// needs during LoadFromStream. Exceptions from damaged text pass through to the caller.
TOwned<TSetupScript> LoadScript(const std::string& xml) {
  TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
  script->LoadFromStream(*StreamOf(xml));
  return script;
}

// Keeps the order of the group, which lets the tests compare entries and their sequence in one
// expectation.
std::vector<std::wstring> Names(const TSetupScriptGroup& group) {
  std::vector<std::wstring> names;
  for (int i = 0; i < group.GetCount(); ++i)
    names.push_back(group.GetItem(i)->Name);
  return names;
}

// A spawn request as the elevated child sends it, from Sender.
LRESULT SendSpawnRequest(HWND sender, ULONG_PTR tag, const std::wstring& commandLine) {
  COPYDATASTRUCT data{};
  data.dwData = tag;
  // The size is in bytes and leaves out the terminating null, so the receiver has to take the
  // length from here. The 16 characters of "C:\Late\late.exe" give 32.
  data.cbData = static_cast<DWORD>(commandLine.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(commandLine.data());
  // SendMessageW returns only after the window has handled the message, so the structure and the
  // text it points to may live on this stack. WM_COPYDATA cannot be posted for that reason.
  return SendMessageW(TSetupSpawnService::SpawnWindow(), WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                      reinterpret_cast<LPARAM>(&data));
}

// Removes a folder made by CreateSetupTempFolder with the files in it.
void RemoveTempFolder(const std::wstring& folder) {
  // Windows refuses to delete a read-only file, so the attributes are reset before the folder is
  // removed.
  kpEnumFiles(folder, L"", [](const std::wstring& file) { kpFileSetAttr(file, FILE_ATTRIBUTE_NORMAL); });
  kpDeleteDirectory(folder, false);
}

// Tells whether the entry at the index grants full file access to the given well-known account. An
// index past the end of the list gives false, because GetAce fails.
bool IsWellKnownAce(const ACL* acl, DWORD index, WELL_KNOWN_SID_TYPE sid) {
  void* ace = nullptr;
  if (!GetAce(const_cast<ACL*>(acl), index, &ace))
    return false;
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  // The type is compared first, since only then is the rest known to have the layout of an allowed
  // entry. The SID has no pointer: it is stored in place, beginning at SidStart.
  return allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask == FILE_ALL_ACCESS &&
         IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), sid);
}

// SXML as the builder writes it for a tree of two top-level elements.
std::string TwoRootsInSXML() {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  // Set before the elements are added, so that the document may hold "second" beside "first". The
  // "product" element lies inside "first".
  document->SetAllowMultipleRoots(true);
  document->Add(L"first")->Add(L"product");
  document->Add(L"second");
  TMemoryStream stream;
  document->SaveToStream(&stream, TKelpXMLSaveSettings{});
  return BytesOf(stream);
}

}  // namespace

// ---- Installation script ----------------------------------------------------------------------

TEST_F(SetupCore, ScriptGroupsAndSettings) {
  TOwned<TSetupScript> script = LoadScript(R"(<?xml version="1.0" encoding="UTF-8"?>
<Installer>
  <setup>
    <license><File name="license-de.rtf" lang-family="DE"/><File name="license.rtf"/></license>
    <license><File name="second-license-element.rtf"/></license>
  </setup>
  <product>
    <Components>
      <File name="$DEST\Zorb.exe">bin\Zorb.exe</File>
      <Folder name="$DEST\Skins\"/>
      <file name="$DEST\Readme.txt" lang-family="EN"/>
    </Components>
    <ACTIONS>$DEST\Zorb.exe</ACTIONS>
    <Settings>
      <Item name="ProductName" value="Zorb"/>
      <Other name="Publisher" value="First"/>
      <Item name="Publisher" value="Second"/>
      <Item Name="Caps" value="not read: the attribute is 'name'"/>
    </Settings>
    <Shortcuts><File name="$DESKTOP\Zorb.lnk" lang-family="RU">Zorb.exe</File></Shortcuts>
    <Components><File name="$DEST\Plugins\a.dll"/></Components>
    <Unknown><File name="not a group"/></Unknown>
  </product>
</Installer>)");

  // Only the first license element counts, so the file in the second one is missing here. The
  // Components group behaves differently and collects from both of its elements.
  EXPECT_EQ((std::vector<std::wstring>{L"license-de.rtf", L"license.rtf"}), Names(script->License()));
  EXPECT_EQ(L"DE", script->License().GetItem(0)->LangFamily);
  // The Folder child is no entry; a lower-case "file" is; a second Components element adds.
  EXPECT_EQ((std::vector<std::wstring>{L"$DEST\\Zorb.exe", L"$DEST\\Readme.txt", L"$DEST\\Plugins\\a.dll"}),
            Names(script->Components()));
  EXPECT_EQ(L"bin\\Zorb.exe", script->Components().GetItem(0)->Value);
  // An element with text only is one entry named after the text.
  ASSERT_EQ(1, script->Actions().GetCount());
  EXPECT_EQ(L"$DEST\\Zorb.exe", script->Actions().GetItem(0)->Name);
  // Without a source of its own, an entry is known by the last part of its name: "$DEST\Zorb.exe"
  // gives "Zorb.exe".
  EXPECT_EQ(L"Zorb.exe", script->Actions().GetItem(0)->GetSourceName());
  EXPECT_EQ((std::vector<std::wstring>{L"$DESKTOP\\Zorb.lnk"}), Names(script->Shortcuts()));

  EXPECT_EQ(L"Zorb", script->GetSetting(L"ProductName"));
  // Setting names are found whatever their case, while the attribute names in the script have to
  // match exactly, as the empty result for Caps shows.
  EXPECT_EQ(L"Zorb", script->GetSetting(L"productname"));
  // When a name occurs twice the later value wins. The element name does not matter, as the first
  // value comes from an element called Other.
  EXPECT_EQ(L"Second", script->GetSetting(L"Publisher"));
  EXPECT_EQ(L"", script->GetSetting(L"Caps"));
  // A setting that the script lacks reads as an empty string and does not raise.
  EXPECT_EQ(L"", script->GetSetting(L"HomePage"));
  // All four children of Settings are counted: ProductName, both Publisher entries and the one
  // whose name could not be read. Duplicates are therefore kept in the list and only the lookup
  // chooses between them.
  EXPECT_EQ(4, script->Settings().Count());
}

TEST_F(SetupCore, ScriptEntriesByFamilyAndSourceName) {
  TOwned<TSetupScript> script = LoadScript(R"(<r><product><Components>
      <File name="C:\Apps\de.txt" lang-family="de"/>
      <File name="http://example.org/get/all.zip"/>
      <File name="x:name">given.bin</File>
    </Components></product></r>)");
  const TSetupScriptGroup& group = script->Components();
  ASSERT_EQ(3, group.GetCount());

  // Find returns the first entry that matches. "DE" and "de" stop at entry 0; "EN" and the empty
  // family pass over it and take entry 1, which names no family and so suits any. Entry 2 would
  // suit as well but comes later.
  struct TRow {
    const wchar_t* Family;
    int Expected;
  } rows[] = {{L"DE", 0}, {L"de", 0}, {L"EN", 1}, {L"", 1}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Family));
    TSetupScriptFile* found = nullptr;
    ASSERT_TRUE(group.Find(row.Family, found));
    EXPECT_EQ(group.GetItem(row.Expected), found);
  }
  EXPECT_FALSE(group.GetItem(0)->MatchesFamily(L"EN"));
  EXPECT_TRUE(group.GetItem(1)->MatchesFamily(L"EN"));

  // The source name is the part after the last separator, be it a backslash or a slash. Text
  // inside the element takes precedence, so the third entry gives "given.bin" and not a piece of
  // "x:name".
  EXPECT_EQ(L"de.txt", group.GetItem(0)->GetSourceName());
  EXPECT_EQ(L"all.zip", group.GetItem(1)->GetSourceName());
  EXPECT_EQ(L"given.bin", group.GetItem(2)->GetSourceName());

  TSetupScriptGroup empty;
  // Starts as a valid pointer so that the test would notice if a failed Find cleared it. Callers
  // may rely on their variable staying as it was when nothing matches.
  TSetupScriptFile* untouched = group.GetItem(2);
  EXPECT_FALSE(empty.Find(L"EN", untouched));
  EXPECT_EQ(group.GetItem(2), untouched);
}

TEST_F(SetupCore, ScriptRootOfAnyNameAndNothingAfterIt) {
  // What follows the first top-level element, damaged or not, is not read.
  TOwned<TSetupScript> script = LoadScript(
      R"(<anything><product><Settings><s name="ProductName" value="Zorb"/></Settings></product></anything>)"
      R"(<product><Settings><s name="ProductName" value="Second"/></Settings></product><unclosed)");
  EXPECT_EQ(L"Zorb", script->GetSetting(L"ProductName"));
  EXPECT_EQ(1, script->Settings().Count());
}

TEST_F(SetupCore, DamagedScriptTextIsAnErrorNotAShorterScript) {
  using namespace std::string_literals;
  // Two of the texts are literals with the s suffix, which keeps their null bytes. Without it the
  // four-byte text would end after "<" and lose the other fifteen of its sixteen bytes.
  struct TRow {
    const char* Why;
    std::string Text;
    const wchar_t* Error;
  } rows[] = {
      {"cut off inside the root", R"(<r><product><Settings><s name="ProductName" value="Zorb"/></Settings>)",
       L"EKelpXMLException"},
      {"end tag of another element", R"(<r><product><Components><File name="a"/></product></r>)",
       L"EKelpXMLException"},
      {"attribute value without quotes", R"(<r><product><Settings><s name=ProductName/></Settings></product></r>)",
       L"EKelpXMLException"},
      {"no root element at all", "  <!-- a comment only -->  ", L"EKelpXMLException"},
      {"an encoding the reader cannot decode", "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>",
       L"ENotSupportedException"},
      {"text in four-byte characters", "<\0\0\0r\0\0\0/\0\0\0>\0\0\0"s, L"ENotImplemented"},
      {"big-endian UTF-16 with its mark", "\xFE\xFF\0<\0r\0/\0>"s, L"ENotImplemented"},
      {"a binary form with a second top-level element", TwoRootsInSXML(), L"EKelpXMLDocument"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    // Created outside the try block so that its contents can still be examined after the load has
    // raised.
    TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
    try {
      script->LoadFromStream(*StreamOf(row.Text));
      ADD_FAILURE() << "a damaged script must raise";
    } catch (const Exception& e) {
      // The common base class is caught and the class name compared, which lets a single table
      // hold failures of different exception types.
      EXPECT_EQ(Narrow(row.Error), Narrow(e.ClassName())) << Narrow(e.Message());
    }
    // A failed load leaves nothing behind. In the first row the ProductName setting is complete
    // before the text breaks off, and yet it must not appear here.
    EXPECT_EQ(0, script->Settings().Count());
    EXPECT_EQ(0, script->Components().GetCount());
  }
}

TEST_F(SetupCore, ScriptFromEmptyStreamsAndFromBinaryXML) {
  // An empty stream is accepted as an empty script, unlike a text that holds only a comment, which
  // raises.
  EXPECT_EQ(0, LoadScript("")->Settings().Count());
  EXPECT_EQ(0, LoadScript("<r>")->Settings().Count());  // three bytes are no document

  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* setting = document->Add(L"root")->Add(L"product")->Add(L"Settings")->Add(L"s");
  setting->Attributes().AddValue(L"name", L"ProductName");
  setting->Attributes().AddValue(L"value", L"Zorb");
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  document->SaveToStream(stream.get(), TKelpXMLSaveSettings{});
  // Saving leaves the position behind the written bytes, so the stream is set back to its start
  // before it is read.
  stream->SetPosition(0);
  TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
  script->LoadFromStream(*stream);
  EXPECT_EQ(L"Zorb", script->GetSetting(L"ProductName"));
}

// ---- Spawn service ----------------------------------------------------------------------------

TEST_F(SetupCore, SpawnServiceInitializesOncePerProcess) {
  TSetupSpawnService::Initialize(nullptr);
  // Kept in a local variable because SpawnWindow returns null after Finalize, and the old handle
  // is still needed to show that the window is gone.
  HWND own = TSetupSpawnService::SpawnWindow();
  EXPECT_TRUE(TSetupSpawnService::OwnWindow());
  EXPECT_TRUE(IsWindow(own));
  EXPECT_EQ(L"TSetupSpawnService", kpGetWindowClassName(own));
  // RegisterWindowMessageW returns the same number for the same text in every process of the
  // session. That lets parent and child agree on the tag without passing it along.
  EXPECT_EQ(RegisterWindowMessageW(L"SpawnToken"), TSetupSpawnService::SpawnToken());
  EXPECT_THROW_MSG(TSetupSpawnService::Initialize(nullptr), Exception, L"SpawnService is already initialized");

  TSetupSpawnService::Finalize();
  EXPECT_EQ(nullptr, TSetupSpawnService::SpawnWindow());
  EXPECT_FALSE(IsWindow(own));

  // The child binds to its parent's window, which is left alone at the end.
  HWND parent = kpCreateUtilWindow({}, L"TSetupSpawnTestParent", true);
  // With a window given, the service creates none and does not own the one it uses. OwnWindow
  // records this difference, and Finalize must respect it.
  TSetupSpawnService::Initialize(parent);
  EXPECT_EQ(parent, TSetupSpawnService::SpawnWindow());
  EXPECT_FALSE(TSetupSpawnService::OwnWindow());
  TSetupSpawnService::Finalize();
  EXPECT_TRUE(IsWindow(parent));
  // The test made this window and so has to destroy it, as Finalize leaves a window that it does
  // not own in place.
  kpDestroyUtilWindow(parent);
}

TEST_F(SetupCore, WithoutAParentWindowSpawnOpensHere) {
  // Not initialized, then as an elevated child started with skipuac=0.
  for (bool initialized : {false, true}) {
    SCOPED_TRACE(initialized);
    // Cleared in each round so that the count of one below belongs to this round alone.
    TShellSeam::Calls.clear();
    if (initialized)
      TSetupSpawnService::Initialize(nullptr);
    // Two Spawn calls lead to one shell request, because an empty file name is dropped before it
    // reaches the shell.
    TSetupSpawnService::Spawn(L"C:\\Program Files\\Zorb\\Zorb.exe");
    TSetupSpawnService::Spawn(L"");  // nothing to open
    ASSERT_EQ(1u, TShellSeam::Calls.size());
    // An empty verb asks the shell for the default action of the file, so nothing here requests
    // elevation.
    EXPECT_EQ(L"", TShellSeam::Calls[0].Verb);
    EXPECT_EQ(L"C:\\Program Files\\Zorb\\Zorb.exe", TShellSeam::Calls[0].FileName);
    EXPECT_EQ(L"", TShellSeam::Calls[0].Parameters);
    // Whoever asked reports a failure in its own way: the shell shows no box of its own.
    EXPECT_NE(0u, TShellSeam::Calls[0].Mask & SEE_MASK_FLAG_NO_UI);
  }

  // The service is still initialized from the second round, so the failure below is that of an
  // open made in this process.
  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  try {
    TSetupSpawnService::Spawn(L"C:\\Missing\\Zorb.exe");
    ADD_FAILURE() << "a failed start must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
    // The message joins the quoted file name and the system's own text for the error code, so both
    // are compared as one string.
    EXPECT_EQ(Narrow(L"Cannot open \"C:\\Missing\\Zorb.exe\". " + SysErrorMessage(ERROR_FILE_NOT_FOUND)),
              Narrow(e.Message()));
  }
}

TEST_F(SetupCore, RunElevatedAsksForRunasWithItsSpawnWindow) {
  // The test never initializes the service itself. RunElevated does so, and the window it creates
  // is the one named in the parameters below.
  EXPECT_TRUE(RunElevated(L"/AUTO=C:\\Apps /SILENT"));
  ASSERT_EQ(1u, TShellSeam::Calls.size());
  const TKelpShellExecuteInfo& call = TShellSeam::Calls[0];
  EXPECT_EQ(L"runas", call.Verb);
  EXPECT_EQ(kpGetExeFileName(), call.FileName);
  // The window handle travels as a decimal number in the skipuac parameter, placed before the
  // caller's own parameters. It tells the elevated copy where to send its spawn requests.
  EXPECT_EQ(Format(L"/skipuac=%d /AUTO=C:\\Apps /SILENT", reinterpret_cast<intptr_t>(TSetupSpawnService::SpawnWindow())),
            call.Parameters);
  EXPECT_EQ(kpGetExePath(), call.Directory);
  EXPECT_TRUE(TSetupSpawnService::OwnWindow());

  // Ended before each further RunElevated, because the service may be initialized only once until
  // it is finalized.
  TSetupSpawnService::Finalize();
  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_CANCELLED;
  EXPECT_FALSE(RunElevated(L""));  // the user declined: quietly

  TSetupSpawnService::Finalize();
  // Result is still false from the case above and only the error changes. A cancelled prompt gives
  // a plain false, while any other code, such as this one, is raised.
  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  try {
    RunElevated(L"");
    ADD_FAILURE() << "a failed start must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
  }
}

TEST_F(SetupCore, TheWaitingParentOpensWhatItsElevatedChildAsksForAndNothingElse) {
  TShellSeam::StartChild = true;
  // The paths are quoted inside the parameters because the first holds a space. RunElevated does
  // not come back until the helper has ended, so the checks below need no wait of their own.
  ASSERT_TRUE(RunElevated(LR"(/OPEN="C:\Program Files\Zorb\Zorb.exe" /STRANGER="C:\Stranger\evil.exe")"));
  ASSERT_NE(nullptr, TShellSeam::Child) << "the child helper did not start";
  DWORD exitCode = 1;
  // For a process that is still running this would give STILL_ACTIVE, which is 259. A zero
  // therefore shows both that the child has ended and that it succeeded.
  GetExitCodeProcess(TShellSeam::Child, &exitCode);
  EXPECT_EQ(0u, exitCode) << "the child or the stranger it ran failed";

  // The stranger, a process the parent did not start, asked first and was not heard.
  ASSERT_EQ(2u, TShellSeam::Calls.size());
  // Two requests in all: the start of the child, then the one open that the child asked for. A
  // third entry would mean that the stranger had been served.
  EXPECT_EQ(L"runas", TShellSeam::Calls[0].Verb);
  EXPECT_EQ(L"", TShellSeam::Calls[1].Verb);
  EXPECT_EQ(L"C:\\Program Files\\Zorb\\Zorb.exe", TShellSeam::Calls[1].FileName);
  EXPECT_EQ(L"", TShellSeam::Calls[1].Parameters);
  EXPECT_TRUE(TShellSeam::ChildEndedDuringOpen) << "the child waited for the parent's shell";

  // Once the child has ended, nothing is served: neither a request of this process nor a record
  // with another tag.
  HWND sender = kpCreateUtilWindow({}, L"TSetupSpawnTestSender", true);
  // Carries the right tag but comes when no child is being waited for. The next request also has
  // the wrong tag, and neither may add to the two recorded calls.
  SendSpawnRequest(sender, TSetupSpawnService::SpawnToken(), L"C:\\Late\\late.exe");
  SendSpawnRequest(sender, TSetupSpawnService::SpawnToken() + 1, L"C:\\Other\\other.exe");
  kpDestroyUtilWindow(sender);
  EXPECT_EQ(2u, TShellSeam::Calls.size());
}

// ---- Temporary copies and the relaunch --------------------------------------------------------

TEST_F(SetupCore, TemporaryFoldersLieUnderTheSystemTemporaryFolder) {
  TKelpPathBuffer windows{};
  // The system-wide Windows folder is asked for, because GetWindowsDirectoryW may return a private
  // folder of the user in a terminal server session.
  GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  const std::wstring root = GetSetupTempRoot();
  EXPECT_EQ(kpIncludeTrailingPathDelimiter(windows.data()) + L"Temp\\", root);

  const std::wstring folder = CreateSetupTempFolder();
  const std::wstring second = CreateSetupTempFolder();
  EXPECT_TRUE(kpDirectoryExists(folder));
  EXPECT_NE(folder, second);
  // The trailing delimiter is taken off first. With it, kpExtractFilePath would return the folder
  // itself and not its parent.
  EXPECT_EQ(root, kpExtractFilePath(kpExcludeTrailingPathDelimiter(folder)));
  EXPECT_EQ(L"Setup-", kpExtractFileName(kpExcludeTrailingPathDelimiter(folder)).substr(0, 6));

  // A folder qualifies by its place directly under the root and by its "Setup-" prefix. Case and a
  // trailing delimiter make no difference, while the root itself and deeper folders are rejected.
  struct TRow {
    std::wstring Folder;
    bool Expected;
  } rows[] = {
      {folder, true},
      {kpExcludeTrailingPathDelimiter(folder), true},
      {kpUpperCase(folder), true},
      {root, false},
      {root + L"Other-1\\", false},
      {folder + L"Setup-1\\", false},  // a folder inside one of them
      {TTempDir().Path(), false},
      {L"", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Folder));
    EXPECT_EQ(row.Expected, IsSetupTempFolder(row.Folder));
  }

  RemoveTempFolder(folder);
  RemoveTempFolder(second);
}

TEST_F(SetupCore, TemporaryFoldersAreForAdministratorsOnly) {
  const std::wstring folder = CreateSetupTempFolder();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(DWORD(ERROR_SUCCESS),
            GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &descriptor));
  // Owner and dacl point into the descriptor, so all answers are worked out and stored as plain
  // flags before LocalFree releases it.
  const bool ownedByAdministrators = IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A protected list takes over no entries from the parent folder. There must be exactly two
  // entries, Administrators and then SYSTEM, as a further one would give access to somebody else.
  // The null test comes before the list is read.
  const bool protectedDacl = (control & SE_DACL_PROTECTED) != 0 && dacl != nullptr && dacl->AceCount == 2 &&
                             IsWellKnownAce(dacl, 0, WinBuiltinAdministratorsSid) &&
                             IsWellKnownAce(dacl, 1, WinLocalSystemSid);
  LocalFree(descriptor);
  // Removed before the checks, because GTEST_SKIP leaves the function and would otherwise leave
  // the folder behind.
  RemoveTempFolder(folder);
  // The test is skipped only when Wine also reports another owner. If the owner is right, the list
  // is checked there as well.
  if (kpIsWine() && !ownedByAdministrators)
    GTEST_SKIP() << "Wine keeps no access lists on files: the folder gets the default owner and list";
  EXPECT_TRUE(ownedByAdministrators);
  EXPECT_TRUE(protectedDacl);
}

TEST_F(SetupCore, CopyToTempFolderReplacesAReadOnlyCopyAndSchedulesIt) {
  TTempDir dir;
  TPendingDeletes pending;
  const std::wstring folder = CreateSetupTempFolder();
  pending.Watch(folder);
  const std::wstring source = dir.WriteFile(L"Uninstall.exe", "first");

  const std::wstring copy = CopyToTempFolder(source, folder);
  EXPECT_EQ(folder + L"Uninstall.exe", copy);
  // A plain copy over a read-only file is denied, so the second CopyToTempFolder has to clear the
  // attribute on the old copy first.
  kpFileSetAttr(copy, FILE_ATTRIBUTE_READONLY);
  // New contents make the two copies distinguishable, so the check below proves that the file was
  // replaced and not just left in place.
  dir.WriteFile(L"Uninstall.exe", "second");
  EXPECT_EQ(copy, CopyToTempFolder(source, folder));
  EXPECT_EQ("second", dir.ReadFile(copy));
  EXPECT_EQ(0u, kpFileGetAttr(copy) & FILE_ATTRIBUTE_READONLY);

  std::vector<std::wstring> deletions = TPendingDeletes::Deletions();
  // The copy has to be among the deletions scheduled with the system, since a running program
  // cannot delete its own file.
  EXPECT_NE(deletions.end(), std::find(deletions.begin(), deletions.end(), copy));
  RemoveTempFolder(folder);
}

TEST_F(SetupCore, CopyFileCheckedNamesBothFilesBesideTheSystemText) {
  TTempDir dir;
  const std::wstring source = dir.WriteFile(L"a.bin", "bytes");
  const std::wstring target = dir.WriteFile(L"locked.bin", "old");
  // A share mode of zero keeps everybody else out, so each attempt to write this file fails with a
  // sharing violation until the handle is closed.
  HANDLE lock = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);

  struct TRow {
    std::wstring Source;
    DWORD Error;
  } rows[] = {{source, ERROR_SHARING_VIOLATION}, {dir.File(L"missing.bin"), ERROR_FILE_NOT_FOUND}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Source));
    try {
      CopyFileChecked(row.Source, target);
      ADD_FAILURE() << "the copy must fail";
    } catch (const EOSError& e) {
      EXPECT_EQ(row.Error, e.ErrorCode());
      // The text has the form "system text (source -> target)". The system text alone would not
      // say which of the two files was meant.
      EXPECT_EQ(Narrow(SysErrorMessage(row.Error) + L" (" + row.Source + L" -> " + target + L")"), Narrow(e.Message()));
    }
  }
  // Closed before the target is read back, because the lock shuts out readers too.
  CloseHandle(lock);
  EXPECT_EQ("old", dir.ReadFile(L"locked.bin"));
}

// The product's stand-in plays the uninstaller: it logs the command line it was started with.
TEST_F(SetupCore, RelaunchFromTempStartsTheCopyWithTheInstallationFolderAndWaitsForIt) {
  TTempDir dir;
  TPendingDeletes pending;
  TStandinLog log;
  const std::wstring exe = dir.File(L"Uninstall.exe");
  CopyFileChecked(StandinPath(L"Zorb.exe"), exe);
  // The package has to lie beside the program: the relaunch copies both, and it raises when this
  // one is missing.
  dir.WriteFile(L"Uninstall.dat", "its package");
  TKelpPathBuffer current{};
  // Saved because RelaunchFromTemp changes the current folder of this process to the temporary
  // one.
  GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());

  EXPECT_EQ(0u, RelaunchFromTemp(exe, L"/skipuac=123 /AUTO"));
  TKelpPathBuffer relaunchedIn{};
  GetCurrentDirectoryW(static_cast<DWORD>(relaunchedIn.size()), relaunchedIn.data());
  // Restored at once, since Windows does not remove a folder that is the current folder of a
  // process, and this one is to be removed at the end.
  SetCurrentDirectoryW(current.data());

  // Waited for: the copy has logged and ended.
  const std::vector<std::wstring> lines = log.Lines();
  ASSERT_EQ(1u, lines.size());
  // Cuts the arguments off the end of the logged line, which leaves the program name. Trimming
  // takes away the blank between them and kpUnquote the quotes around the path.
  std::wstring copy = kpTrim(lines[0].substr(0, lines[0].size() - GetCommandLineArgs(lines[0]).size()));
  kpUnquote(copy);
  const std::wstring folder = kpExtractFilePath(copy);
  pending.Watch(folder);
  EXPECT_TRUE(IsSetupTempFolder(folder));
  EXPECT_EQ(folder + L"Uninstall.exe", copy);
  // The folder's trailing delimiter is doubled before the closing quote, which it would escape.
  const std::wstring parameters = GetCommandLineArgs(lines[0]);
  // The folder already ends in a backslash, so the expected text shows two before the quote, as in
  // /PATH="C:\Zorb\\" for a folder C:\Zorb\. The caller's own parameters follow unchanged.
  EXPECT_EQ(L"/PATH=\"" + dir.Path() + L"\\\" /skipuac=123 /AUTO", parameters);
  std::wstring path;
  // Reading the parameter back with the engine's own parser gives the folder with a single
  // trailing backslash, so writer and reader agree.
  EXPECT_TRUE(TKelpCommandLineProcessor::TryGetParams(parameters, L"PATH", path));
  EXPECT_EQ(dir.Path(), path);
  EXPECT_EQ(folder, kpIncludeTrailingPathDelimiter(relaunchedIn.data()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of two executables.
  EXPECT_TRUE(dir.ReadFile(exe) == dir.ReadFile(copy));
  EXPECT_EQ("its package", dir.ReadFile(folder + L"Uninstall.dat"));

  // Both copies, then their folder, once it is empty.
  std::vector<std::wstring> ours;
  // The list may hold deletions scheduled by other programs, so only names under this folder are
  // kept. The prefix has no trailing delimiter, because the folder's own entry is written without
  // one.
  for (const std::wstring& name : TPendingDeletes::Deletions())
    if (kpStartsWith(name, kpExcludeTrailingPathDelimiter(folder), true))
      ours.push_back(name);
  EXPECT_EQ((std::vector<std::wstring>{folder + L"Uninstall.exe", folder + L"Uninstall.dat",
                                       kpExcludeTrailingPathDelimiter(folder)}),
            ours);
  RemoveTempFolder(folder);
}

TEST_F(SetupCore, RelaunchStartsNothingWhenACopyFails) {
  TTempDir dir;
  TPendingDeletes pending;
  const std::wstring prefix = GetSetupTempRoot() + L"Setup-";
  pending.Watch(prefix);
  // Entries already scheduled under this prefix are remembered, so that leftovers of other runs
  // are not taken for those of this test.
  const std::vector<std::wstring> before = TPendingDeletes::Deletions();
  const std::wstring exe = dir.WriteFile(L"Uninstall.exe", "the uninstaller");  // no package beside it
  try {
    RelaunchFromTemp(exe, L"");
    ADD_FAILURE() << "a missing package must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
    // The missing package stands on the source side of the message, which shows that it was the
    // second copy that failed, after the program had been copied.
    EXPECT_NE(std::wstring::npos, e.Message().find(L"(" + dir.File(L"Uninstall.dat") + L" -> "));
  }
  EXPECT_TRUE(TShellSeam::Calls.empty());

  // The copy made before the failure and its folder are still scheduled, in that order.
  std::vector<std::wstring> added;
  for (const std::wstring& name : TPendingDeletes::Deletions())
    if (kpStartsWith(name, prefix, true) && std::find(before.begin(), before.end(), name) == before.end())
      added.push_back(name);
  ASSERT_EQ(2u, added.size());
  // The folder's entry has no trailing delimiter, so one is put between it and the file name.
  EXPECT_EQ(added[1] + L"\\Uninstall.exe", added[0]);
  // The call raised and returned no folder, so the scheduled entry is the only place from which
  // its name can be learned.
  RemoveTempFolder(kpIncludeTrailingPathDelimiter(added[1]));
}

// ---- Setup context ----------------------------------------------------------------------------

namespace {

// Zorb's product description without actions, so that a run ends at once.
class TQuietZorb : public TProductInfoZorb {
  PLATFORM_CLASS(TQuietZorb, TProductInfoZorb)
public:
  void PopulateActions(const TClassProc&) override {}
};

// The context is given a class and not an object, and it creates its own product description from
// it.
TClass ZorbClass() { return TProductInfoZorb::StaticClassType(); }
TClass QuietZorb() { return TQuietZorb::StaticClassType(); }

// The path ends in a delimiter, and DefaultDest relies on that when it appends "Zorb\" directly.
std::wstring ProgramFiles() { return ShellGetSpecialFolderPath(CSIDL_PROGRAM_FILES); }
std::wstring DefaultDest() { return ProgramFiles() + L"Zorb\\"; }

// The product package of an installed copy: it holds the uninstall list.
const TTestFiles kUninstallPackage{{L"Uninstall.ini", "[Uninstall]\r\nCount=0\r\n"}};

// Chooses Russian.lng and notes whether a window would have been shown.
struct TLanguageSeam {
  // Starts as true, so a false read later can only come from a call to Choose with show switched
  // off.
  static inline bool Shown = true;
  static std::wstring Choose(TSetupResources&, bool show) {
    Shown = show;
    return L"Russian.lng";
  }
};

// Records what the shell is asked to open instead of opening it.
struct TOpenedSeam {
  static inline std::vector<std::wstring> Opened;
  // Reports success for each request, so a test that reads Opened never meets a failed start.
  static bool Execute(TKelpShellExecuteInfo& info) {
    Opened.push_back(info.FileName);
    return true;
  }
};

// Fixture for the tests with a setup context. Unlike SetupCore it leaves the spawn service alone,
// since these tests do not initialize it, and needs only the list of opened files.
class SetupCoreContext : public testing::Test {
protected:
  void SetUp() override {
    TOpenedSeam::Opened.clear();
    kpShellExecuteProc = TOpenedSeam::Execute;
  }
  void TearDown() override { kpShellExecuteProc = kpSystemShellExecute; }
};

}  // namespace

TEST_F(SetupCoreContext, CommandLineAndSituationGiveOptionsAndDestination) {
  TTempDir update;  // an ordinary installation of 5.50
  WriteZorbIni(update, 5500);
  TTempDir portable;  // a portable one
  WriteZorbIni(portable, 5500, 0);
  // Each option is one bit, so a row gives its expected set as a sum: AUTO with SILENT is 1 + 8 =
  // 9.
  constexpr TSetupOptions kAuto = 1, kPortable = 2, kUpdate = 4, kSilent = 8, kRun = 16, kNoBackup = 32;
  // Options is the set that remains after the rules have been applied, not the set of switches
  // given. In uninstall mode Dest stays empty, even with AUTO on the command line.
  struct TRow {
    std::wstring CommandLine;
    TSetupOptions Options;
    std::wstring Dest;
    bool Uninstall = false;
  };
  const TRow rows[] = {
      // Without AUTO the update bit is recomputed from the default folder, where nothing is.
      {L"", 0, DefaultDest()},
      {L"/AUTO", kAuto, DefaultDest()},
      {L"/AUTO=D:\\Apps\\Zorb", kAuto, L"D:\\Apps\\Zorb\\"},
      {L"/AUTO=\"D:\\Apps\\Zorb\"", kAuto, L"D:\\Apps\\Zorb\\"},
      {L"/AUTO=D:\\P /SILENT /PORTABLE /NOBACKUP /RUN", kAuto | kSilent | kPortable | kNoBackup | kRun, L"D:\\P\\"},
      {L"/SILENT", 0, DefaultDest()},              // SILENT needs AUTO
      {L"/PORTABLE /NOBACKUP", 0, DefaultDest()},  // so do the others
      {L"/AUTO /PORTABLE", kAuto, DefaultDest()},  // never portable inside Program Files
      {L"-auto=" + kpQuoteArgument(update.Path()), kAuto | kUpdate, update.Path()},
      {L"/AUTO=" + kpQuoteArgument(update.Path()) + L" /UPDATE", kAuto | kUpdate, update.Path()},
      // With UPDATE neither SILENT nor PORTABLE is read.
      {L"/AUTO=" + kpQuoteArgument(update.Path()) + L" /UPDATE /SILENT /PORTABLE", kAuto | kUpdate, update.Path()},
      {L"/AUTO=" + kpQuoteArgument(portable.Path()), kAuto | kUpdate | kPortable, portable.Path()},
      {L"/AUTO /SILENT /PORTABLE", kAuto | kSilent, L"", true},
      {L"/SILENT", 0, L"", true},
      {L"", 0, L"", true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.CommandLine) + (row.Uninstall ? " (uninstall)" : ""));
    // Created anew in each round and ended with it. The uninstall package alone decides the mode;
    // no switch asks for it.
    TTestSetup setup(row.CommandLine, ZorbClass(), TestSetupFiles(), row.Uninstall ? kUninstallPackage : TTestFiles{});
    EXPECT_EQ(row.Options, setup->Options());
    EXPECT_EQ(Narrow(row.Dest), Narrow(setup->DestPath()));
    EXPECT_EQ(row.Uninstall, setup->UninstallMode());
    // Creating the context only reads the command line and the packages. Nothing runs before
    // Start.
    EXPECT_EQ(ssIdle, setup->State());
  }
}

TEST_F(SetupCoreContext, UpdateOfAVersionTheProductCannotUpdateStopsTheCreation) {
  for (int version : {2999, 6100}) {
    TTempDir folder;
    WriteZorbIni(folder, version);
    // The version is shown without its last digit, so 2999 appears as v2.99 and 6100 as v6.10.
    const std::wstring expected = version == 2999 ? L"Cannot install update on v2.99" : L"Cannot install update on v6.10";
    EXPECT_THROW_MSG(TTestSetup(L"/AUTO=" + kpQuoteArgument(folder.Path()) + L" /UPDATE", ZorbClass()), EInstallerUpdateError, expected);
    // A constructor that raises has to leave the global pointer null. Otherwise the next round
    // could not create its context.
    EXPECT_EQ(nullptr, ::Setup);
  }
}

TEST_F(SetupCoreContext, CreationNeedsAProductDescriptionAndItsPackages) {
  EXPECT_THROW_MSG(TTestSetup(L"", nullptr), EInstallerGeneralError, L"Setup is malformed");
  // The setup files are replaced by a lone language file, so the installation script is the first
  // thing that cannot be found.
  EXPECT_THROW_MSG(TTestSetup(L"", ZorbClass(), {{L"english.lng", ""}}), EInstallerInstallError,
                   L"Cannot locate \"Install.xml\" file in setup archive");
  EXPECT_EQ(nullptr, ::Setup);
  TTestSetup setup(L"", ZorbClass());
  EXPECT_EQ(&*setup, ::Setup);
  EXPECT_EQ(&*setup, &SetupContext());
  // A second context is refused while the first is alive, and the refusal must not disturb the
  // global pointer, which still leads to the first.
  EXPECT_THROW(TTestSetup(L"", ZorbClass()), EInvalidOperation);
  EXPECT_EQ(&*setup, ::Setup);
}

TEST_F(SetupCoreContext, OptionsChangeOnlyWhereTheyMay) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  // Setting an option to the value it already has is accepted, even for one that may not be
  // changed.
  setup->SetOption(soAuto, true);  // unchanged
  EXPECT_THROW_MSG(setup->SetOption(soAuto, false), EInstallerMysteryError, L"Invalid Arguments");
  EXPECT_THROW_MSG(setup->SetOption(soSilent, true), EInstallerMysteryError, L"Invalid Arguments");
  setup->SetOption(soNoBackup, true);
  setup->SetOption(soPortable, true);
  // The request is ignored without an exception, because the update option depends on what is
  // installed at the destination.
  setup->SetOption(soUpdate, true);  // nothing to update at the destination
  // Values that stand for no option are ignored. The known ones use the bits 1 to 32, so 6 and 9
  // lie outside and leave no trace in Options.
  setup->SetOption(static_cast<TSetupOption>(6), true);
  setup->SetOption(static_cast<TSetupOption>(9), true);
  EXPECT_EQ(SetupOptionBit(soAuto) | SetupOptionBit(soNoBackup) | SetupOptionBit(soPortable), setup->Options());
  EXPECT_TRUE(setup->HasOption(soPortable));
  EXPECT_FALSE(setup->HasOption(static_cast<TSetupOption>(9)));
  // Moving the destination into Program Files drops the portable option, so callers have to read
  // the options again after SetDestPath.
  setup->SetDestPath(DefaultDest());
  EXPECT_FALSE(setup->HasOption(soPortable));
}

TEST_F(SetupCoreContext, DestinationIsAbsoluteWithADelimiterAndReadsTheInstallationThere) {
  TTempDir folder;
  WriteZorbIni(folder, 5500);
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  TKelpPathBuffer saved{};
  GetCurrentDirectoryW(static_cast<DWORD>(saved.size()), saved.data());
  // Relative destinations are resolved against the current folder, so it is set to a known one for
  // the checks below.
  ASSERT_TRUE(kpSetCurrentDir(folder.Path()));
  setup->SetDestPath(L"Sub\\Zorb");
  EXPECT_EQ(Narrow(folder.Path() + L"Sub\\Zorb\\"), Narrow(setup->DestPath()));
  // Goes up one level and back down by name. From a current folder C:\T\x the text "..\x" resolves
  // to C:\T\x\, where the installation written above is found.
  setup->SetDestPath(L"..\\" + kpExtractFileName(kpExcludeTrailingPathDelimiter(folder.Path())));
  EXPECT_EQ(Narrow(folder.Path()), Narrow(setup->DestPath()));
  // Setting the destination reads the installation there, so the update option and the Integration
  // section appear without any further call.
  EXPECT_TRUE(setup->HasOption(soUpdate));
  EXPECT_EQ(L"ContextMenu=1\r\n", setup->Settings().ReadSectionText(L"Integration"));
  // An empty destination reads no configuration, not even the one of the current folder.
  setup->SetDestPath(L"");
  EXPECT_EQ(L"", setup->DestPath());
  EXPECT_EQ(0, setup->ProductInfo().GetInstalledVersion());
  EXPECT_FALSE(setup->HasOption(soUpdate));
  EXPECT_EQ(L"", setup->Settings().ReadSectionText(L"Integration"));
  // Restored before the temporary folder goes out of scope, as a current folder cannot be deleted.
  kpSetCurrentDir(saved.data());
}

TEST_F(SetupCoreContext, ProgramFilesAreWholeFolders) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  const std::wstring programFiles = kpExcludeTrailingPathDelimiter(ProgramFiles());
  // Names are compared as whole folders and without regard to case. The "(x86)" sibling counts as
  // Program Files too, while a bare "X" after the name makes it an unrelated folder.
  const std::pair<std::wstring, bool> rows[] = {
      {programFiles + L"\\Zorb", true},
      {kpUpperCase(programFiles) + L"\\Zorb", true},
      {programFiles + L" (x86)\\Zorb", true},
      {programFiles + L"X\\Zorb", false},  // shares the folder's name but is another folder
      {L"D:\\Apps", false},
  };
  for (const auto& [dest, inside] : rows) {
    SCOPED_TRACE(Narrow(dest));
    setup->SetDestPath(dest);
    EXPECT_EQ(inside, setup->IsDestInProgramFiles());
  }
}

TEST_F(SetupCoreContext, EventsFromAWorkerReachTheListenersOnTheMainThreadLastRegisteredFirst) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  std::vector<std::wstring> order;
  TTestListener first, second;
  first.OnNotify = [&](int32_t, intptr_t) { order.push_back(L"first"); };
  second.OnNotify = [&](int32_t, intptr_t) { order.push_back(L"second"); };
  setup->AddListener(&first);
  setup->AddListener(&second);
  // A null listener is ignored, so the four events make exactly eight notifications for the two
  // real ones.
  setup->AddListener(nullptr);
  // The events are sent from another thread, while the records below must carry the id of this
  // one: the context hands each event over to the main thread.
  RunOnWorker([&] {
    setup->SendEvent(SETUP_NOTIFY_PROGRESS, 0x00320064);
    // Negative numbers must arrive with their full value, whatever the width of the message
    // parameters that carry them.
    setup->SendEvent(-7, -1);  // both parameters are sign-extended
    setup->SendText(SETUP_NOTIFY_STATUS, L"Extracting");
    setup->SendText(SETUP_NOTIFY_STATUS, L"");
  });
  ASSERT_EQ(4u, second.Records.size());
  EXPECT_EQ((std::vector<std::wstring>{L"second", L"first", L"second", L"first", L"second", L"first", L"second",
                                       L"first"}),
            order);
  for (const TTestListener::TRecord& record : second.Records)
    EXPECT_EQ(GetCurrentThreadId(), record.ThreadID);
  EXPECT_EQ(SETUP_NOTIFY_PROGRESS, second.Records[0].Event);
  EXPECT_EQ(0x00320064, second.Records[0].Param);
  EXPECT_EQ(-7, second.Records[1].Event);
  EXPECT_EQ(-1, second.Records[1].Param);
  EXPECT_EQ(L"Extracting", second.Records[2].Text);
  // An empty text is delivered as an event of its own and not dropped.
  EXPECT_EQ(L"", second.Records[3].Text);
  EXPECT_EQ(ssIdle, setup->State());
  // Listeners are registered by address, and these locals are destroyed before the context. They
  // are taken off first so that it keeps no pointer to them.
  setup->RemoveListener(&first);
  setup->RemoveListener(&second);
}

TEST_F(SetupCoreContext, TheFinishedEventEndsTheStateAndACancellationAddsItsText) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  // The cancellation text is a language string, so the languages have to be loaded before the
  // event is sent.
  setup->Resources().InitializeLanguages();
  RunOnWorker([&] {
    SetupAddError(L"boom");
    // A parameter of 1 marks a cancelled run; a run that completes sends 0. The text is added
    // after the errors already listed, so "boom" stays first.
    setup->SendEvent(SETUP_NOTIFY_FINISHED, 1);
  });
  EXPECT_EQ(ssFinished, setup->State());
  EXPECT_EQ(L"boom\r\nThe installation was cancelled.\r\n", setup->Errors().GetText());
  EXPECT_TRUE(setup->HasErrors());
}

TEST_F(SetupCoreContext, ListenersMayComeAndGoDuringANotification) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  // Calls run from d down to a. In the first event d removes b and adds late, c removes d, b is
  // skipped and a removes itself. The second event reaches late and then c, which removes d again
  // although it is no longer registered, and this must do no harm.
  TTestListener a, b, c, d, late;
  a.OnNotify = [&](int32_t, intptr_t) { setup->RemoveListener(&a); };  // itself, the last one called
  c.OnNotify = [&](int32_t, intptr_t) { setup->RemoveListener(&d); };  // one already called
  d.OnNotify = [&](int32_t, intptr_t) {
    setup->RemoveListener(&b);  // one not called yet
    setup->AddListener(&late);  // lands above the walk
  };
  for (TTestListener* listener : {&a, &b, &c, &d})
    setup->AddListener(listener);
  // The list changes while it is being walked, so the walk has to bear entries vanishing on either
  // side of its position and new ones appearing behind it.
  setup->SendEvent(SETUP_NOTIFY_STATE_CHANGED, 0);
  EXPECT_EQ(1u, a.Records.size());
  EXPECT_EQ(0u, b.Records.size());
  EXPECT_EQ(1u, c.Records.size());
  EXPECT_EQ(1u, d.Records.size());
  EXPECT_EQ(0u, late.Records.size());
  setup->SendEvent(SETUP_NOTIFY_STATE_CHANGED, 0);  // c and late are left
  EXPECT_EQ(1u, a.Records.size());
  EXPECT_EQ(2u, c.Records.size());
  EXPECT_EQ(1u, late.Records.size());
  setup->RemoveListener(&c);
  setup->RemoveListener(&late);
}

TEST_F(SetupCoreContext, AListenerThatRaisesKeepsTheEventFromNoOther) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  TTestListener quiet, failing;
  failing.OnNotify = [](int32_t, intptr_t) { throw EInstallerGeneralError(L"listener failed"); };
  // Registered first and therefore called last. It would miss the event if the exception of the
  // other listener ended the walk.
  setup->AddListener(&quiet);
  setup->AddListener(&failing);
  RunOnWorker([&] {
    // The exception must not reach the sender either: the worker goes on to SendText, which
    // accounts for the second record of each listener.
    setup->SendEvent(SETUP_NOTIFY_PROGRESS, 5);
    setup->SendText(SETUP_NOTIFY_STATUS, L"text");
  });
  EXPECT_EQ(2u, failing.Records.size());
  EXPECT_EQ(2u, quiet.Records.size());
  setup->RemoveListener(&quiet);
  setup->RemoveListener(&failing);
}

TEST_F(SetupCoreContext, TheWindowActsOnlyOnReportsThisProcessIsSending) {
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
  TTestListener listener;
  setup->AddListener(&listener);
  const std::wstring text = L"forged";
  // Uses the finished event because its effect would be plain to see: the state would change and a
  // listener would be told.
  COPYDATASTRUCT data{SETUP_NOTIFY_FINISHED, static_cast<DWORD>(text.size() * 2), const_cast<wchar_t*>(text.data())};
  // Another window named as sender, then the context's own window in a record nobody sends.
  SendMessageW(setup->Handle(), WM_COPYDATA, reinterpret_cast<WPARAM>(GetDesktopWindow()), reinterpret_cast<LPARAM>(&data));
  SendMessageW(setup->Handle(), WM_COPYDATA, reinterpret_cast<WPARAM>(setup->Handle()), reinterpret_cast<LPARAM>(&data));
  // Has an event and a parameter like a real report, but no SendEvent call is in progress that
  // refers to it, so a pointer to it must be ignored.
  const struct {
    int32_t Event;
    intptr_t Param;
  } record{SETUP_NOTIFY_FINISHED, 1};
  SendMessageW(setup->Handle(), WM_USER, 0, reinterpret_cast<LPARAM>(&record));
  SendMessageW(setup->Handle(), WM_USER, SETUP_NOTIFY_FINISHED, 1);
  SendMessageW(setup->Handle(), WM_USER + 1, 0, reinterpret_cast<LPARAM>(&text));
  // None of the five messages may have any effect: no notification, no change of state and no
  // error text.
  EXPECT_TRUE(listener.Records.empty());
  EXPECT_EQ(ssIdle, setup->State());
  EXPECT_FALSE(setup->HasErrors());
  setup->RemoveListener(&listener);
}

TEST_F(SetupCoreContext, StartNeedsADestinationAndRunsOnce) {
  // An uninstall package leaves the destination empty, even with AUTO, so Start has nothing to
  // work on until SetDestPath is called.
  TTestSetup removal(L"/AUTO", QuietZorb(), TestSetupFiles(), kUninstallPackage);
  EXPECT_THROW_MSG(removal->Start(true), EInstallerInstallError, L"DestPath is empty");
  EXPECT_EQ(ssIdle, removal->State());
}

// An update archives and deletes what its destination holds, and a removal what its list names
// there: neither may start in a root or in a folder of the system or of a user.
TEST_F(SetupCoreContext, StartRefusesARootOrASystemFolder) {
  const std::wstring profile = ShellGetSpecialFolderPath(CSIDL_PROFILE);
  TTempDir dir;
  // The list covers drive and share roots, the Windows tree, shared and personal folders with
  // their parents, and names that do not describe a single plain folder.
  const std::wstring refused[] = {
      L"C:\\",
      L"Z:\\",
      L"\\\\server\\share\\",
      ShellGetSpecialFolderPath(CSIDL_WINDOWS),
      ShellGetSpecialFolderPath(CSIDL_SYSTEM) + L"Zorb\\",  // anything inside Windows
      ProgramFiles(),
      ShellGetSpecialFolderPath(CSIDL_COMMON_APPDATA),
      profile,
      kpExtractFilePath(kpExcludeTrailingPathDelimiter(profile)),  // every user's profile
      ShellGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY),
      ShellGetSpecialFolderPath(CSIDL_PERSONAL),
      ShellGetAppDataPath(),
      kpExtractFilePath(kpExcludeTrailingPathDelimiter(ShellGetAppDataPath())),  // AppData itself
      // Not one plain folder: a list, a stream or a name with a colon, wildcards, a device.
      dir.File(L"A;") + dir.File(L"B\\"),
      dir.File(L"Zorb\\x:y\\"),
      dir.File(L"Zorb::$DATA\\"),
      dir.File(L"Zo*rb\\"),
      dir.File(L"Zorb\\NUL\\"),
  };
  for (const std::wstring& folder : refused) {
    SCOPED_TRACE(Narrow(folder));
    // In uninstall mode the context is created without a destination, so each folder is set
    // afterwards and it is Start that has to refuse it.
    TTestSetup setup(L"/AUTO", QuietZorb(), TestSetupFiles(), kUninstallPackage);
    setup->SetDestPath(folder);
    // The message quotes the destination as the context holds it, which may differ from the text
    // in the table because SetDestPath completes the path.
    EXPECT_THROW_MSG(setup->Start(true), EInstallerInstallError,
                     L"\"" + setup->DestPath() + L"\" cannot be used as the installation folder");
    EXPECT_EQ(ssIdle, setup->State());
  }
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"A;"))) << "a refused destination creates nothing";
  // A product's own folder in those places is fine.
  for (const std::wstring& folder : {DefaultDest(), ShellGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY) + L"Zorb\\"}) {
    SCOPED_TRACE(Narrow(folder));
    TTestSetup setup(L"/AUTO=" + kpQuoteArgument(folder), QuietZorb());
    setup->Start(true);
    EXPECT_EQ(ssFinished, setup->State());
  }
}

// The destination is judged by what the system calls it: another spelling of a refused folder,
// or a link into one, is refused like the folder itself, and nothing is made there.
TEST_F(SetupCoreContext, StartRefusesASystemFolderHoweverItIsReached) {
  const std::wstring windows = ShellGetSpecialFolderPath(CSIDL_WINDOWS);
  TTempDir dir;
  TFolderLink link(dir.File(L"system"), kpExcludeTrailingPathDelimiter(windows));
  // The rows reach reserved folders through the "\\?\" prefix. The last one begins at the default
  // destination and climbs two levels, to the folder that contains Program Files.
  std::vector<std::wstring> refused{L"\\\\?\\" + windows + L"Zorb\\", L"\\\\?\\" + windows,
                                    L"\\\\?\\" + ProgramFiles(), L"\\\\?\\" + DefaultDest() + L"..\\..\\"};
  // Creating a link can fail, for instance for lack of rights, and the row that needs it is then
  // left out.
  if (link.Made())
    refused.push_back(dir.File(L"system\\Zorb\\"));
  for (const std::wstring& folder : refused) {
    SCOPED_TRACE(Narrow(folder));
    TTestSetup setup(L"/AUTO=\"" + folder + L"\"", QuietZorb());
    EXPECT_THROW_MSG(setup->Start(true), EInstallerInstallError,
                     L"\"" + setup->DestPath() + L"\" cannot be used as the installation folder");
    EXPECT_EQ(ssIdle, setup->State());
    EXPECT_FALSE(kpDirectoryExists(windows + L"Zorb"));
  }
}

// A drive letter that names no drive here; empty when every letter has one.
std::wstring MissingDrive() {
  // Searches from Z down to D, since high letters are the least likely to be in use. A, B and C
  // are not tried.
  for (wchar_t letter = L'Z'; letter >= L'D'; --letter) {
    const std::wstring drive{letter, L':'};
    // GetDriveTypeW wants the root with its trailing backslash, while the caller gets the bare
    // letter and colon.
    if (GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_NO_ROOT_DIR)
      return drive;
  }
  return L"";
}

// The rule that the setup page asks of what the user types is the one the run asks: a folder the
// page lets through is one the run takes.
TEST_F(SetupCoreContext, TheDestinationRuleSaysWhatIsWrongWithAFolder) {
  const std::wstring missing = MissingDrive();
  struct TRow {
    std::wstring Path;
    TSetupDestProblem Problem;
  };
  // Each row names the single problem reported for a path. Forward slashes and the "\\?\" prefix
  // are accepted, but a path without both a drive and a backslash after it counts as relative.
  std::vector<TRow> rows{
      {L"", TSetupDestProblem::Empty},
      {L"Zorb", TSetupDestProblem::Relative},
      {L"Programs\\Zorb\\", TSetupDestProblem::Relative},
      {L"\\Zorb", TSetupDestProblem::Relative},     // the current drive's
      {L"C:Zorb", TSetupDestProblem::Relative},      // the drive's current folder
      {L"..\\Zorb", TSetupDestProblem::Relative},
      {L"C:\\Zo;rb", TSetupDestProblem::BadName},
      {L"C:\\Zorb\\a|b", TSetupDestProblem::BadName},
      {L"C:\\Zorb\\NUL", TSetupDestProblem::BadName},
      {L"C:\\", TSetupDestProblem::Reserved},
      {ProgramFiles(), TSetupDestProblem::Reserved},
      {L"C:\\Zorb", TSetupDestProblem::None},
      {L"c:/Apps/Zorb/", TSetupDestProblem::None},
      {L"\\\\?\\C:\\Apps\\Zorb", TSetupDestProblem::None},
      {DefaultDest(), TSetupDestProblem::None},
  };
  if (!missing.empty()) {
    rows.push_back({missing + L"\\Zorb", TSetupDestProblem::NoSuchDrive});
    // The root of a missing drive is reported as a missing drive and not as reserved, although
    // "C:\" is reserved. The drive is thus judged before the place.
    rows.push_back({missing + L"\\", TSetupDestProblem::NoSuchDrive});
  }
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Path));
    // Both sides are converted to int because a scoped enumeration does not convert by itself, and
    // a failure then prints plain numbers.
    EXPECT_EQ(int(row.Problem), int(SetupCheckDestPath(row.Path)));
  }
  EXPECT_EQ(L"", SetupDestProblemText(TSetupDestProblem::None, L"C:\\Zorb\\"));
  EXPECT_EQ(L"\"Zorb\" is no full path of a folder", SetupDestProblemText(TSetupDestProblem::Relative, L"Zorb"));

  // The run asks the same of its destination: a drive that is not there makes nothing.
  if (missing.empty())
    GTEST_SKIP() << "every drive letter names a drive";
  TTestSetup setup(L"/AUTO=" + missing + L"\\Zorb", QuietZorb());
  EXPECT_THROW_MSG(setup->Start(true), EInstallerInstallError,
                   L"The drive of \"" + setup->DestPath() + L"\" does not exist");
  EXPECT_EQ(ssIdle, setup->State());
}

// A new installation goes only into a folder that every later step can name (shortcuts, the
// programs run after it, the removal's entry): at most SetupMaxDestPathLength characters.
TEST_F(SetupCoreContext, StartRefusesANewInstallationIntoAFolderLongerThanTheLimit) {
  TTempDir dir;
  const std::wstring base = dir.File(L"");
  // Builds a path of exactly the wanted length. After the base every 50th character is a
  // backslash, so each name stays far below the limit for a single name. The first condition keeps
  // the last character from being a backslash.
  const auto folderOf = [&](size_t length) {
    std::wstring folder = base;
    while (folder.size() < length)
      folder += folder.size() + 1 < length && (folder.size() - base.size()) % 50 == 49 ? L'\\' : L'x';
    return folder;
  };
  const std::wstring longest = folderOf(SetupMaxDestPathLength);
  const std::wstring tooLong = folderOf(SetupMaxDestPathLength + 1);
  ASSERT_EQ(size_t(SetupMaxDestPathLength), longest.size());
  {
    TTestSetup setup(L"/AUTO=" + kpQuoteArgument(tooLong), QuietZorb());
    EXPECT_THROW_MSG(setup->Start(true), EInstallerInstallError,
                     L"\"" + setup->DestPath() + L"\" cannot be used as the installation folder");
    EXPECT_EQ(ssIdle, setup->State());
    EXPECT_FALSE(kpDirectoryExists(base + L"x")) << "a refused destination creates nothing";
  }
  // A folder of exactly the permitted length must run through to the end, so the limit itself is
  // included and one character more is refused.
  TTestSetup setup(L"/AUTO=" + kpQuoteArgument(longest), QuietZorb());
  setup->Start(true);
  EXPECT_EQ(ssFinished, setup->State());
  EXPECT_FALSE(setup->HasErrors()) << Narrow(setup->Errors().GetText());
}

// An uninstall package is read for its list alone: any other entry in it would be installed by
// an elevated run.
TEST_F(SetupCoreContext, AnUninstallPackageWithMoreThanItsListIsRefused) {
  const TTestFiles package{{L"Uninstall.ini", "[Uninstall]\r\nCount=0\r\n"}, {L"Zorb.exe", "a program"}};
  // The refusal comes from the constructor, so no context exists on which Start could be called.
  EXPECT_THROW_MSG(TTestSetup(L"/AUTO /SILENT", QuietZorb(), TestSetupFiles(), package), EInstallerMysteryError,
                   L"Cannot start the Uninstaller");
}

TEST_F(SetupCoreContext, AnUnattendedRunWaitsForItsWorkerAndFinishes) {
  TTestSetup setup(L"/AUTO=C:\\Apps", QuietZorb());
  TTestListener listener;
  setup->AddListener(&listener);
  // The argument asks Start to wait for the worker, so the state can be checked as soon as it
  // returns.
  setup->Start(true);
  EXPECT_EQ(ssFinished, setup->State());
  ASSERT_EQ(1u, listener.Records.size());
  EXPECT_EQ(SETUP_NOTIFY_FINISHED, listener.Records[0].Event);
  // Zero stands for a run that was not cancelled. With no actions in the product description this
  // is the only event sent.
  EXPECT_EQ(0, listener.Records[0].Param);
  setup->Start(true);  // a context runs once
  EXPECT_EQ(1u, listener.Records.size());
  // Start keeps the thread object after the run, and FreeThread gives it up. The second call shows
  // that releasing it again is harmless.
  setup->FreeThread();
  EXPECT_EQ(nullptr, setup->Thread());
  setup->FreeThread();
  setup->RemoveListener(&listener);
}

TEST_F(SetupCoreContext, PostInstallProgramsFollowOnlyAFinishedRunWithoutErrors) {
  TTempDir update;
  WriteZorbIni(update, 5500);
  // The names have no backslash after $DEST because the variable expands with its trailing
  // delimiter.
  const TTestFiles setupFiles = TestSetupFiles(
      {{L"Install.xml", TestScript("<Actions><File name=\"$DESTZorb.exe\">CB1</File>"
                                   "<File name=\"$DESTReadme.txt\">CB2</File></Actions>")}});
  struct TRow {
    std::wstring CommandLine;
    bool Run;             // Start before
    bool Failed;          // an error in the list
    std::wstring Chosen;  // Actions keys written by the finish page
    std::vector<std::wstring> Opened;
  };
  const std::wstring dest = L"/AUTO=" + kpQuoteArgument(update.Path()) + L" /UPDATE";
  // A key written by the finish page decides for its own program, and a missing key follows the
  // RUN switch. With RUN and "$DESTZorb.exe=0" only the Readme is opened; without RUN only a key
  // set to 1 opens anything.
  const TRow rows[] = {
      {dest + L" /RUN", true, false, L"", {update.Path() + L"Zorb.exe", update.Path() + L"Readme.txt"}},
      {dest, true, false, L"", {}},                                  // unset keys are off without RUN
      {dest, true, false, L"$DESTReadme.txt=1", {update.Path() + L"Readme.txt"}},
      {dest + L" /RUN", true, false, L"$DESTZorb.exe=0", {update.Path() + L"Readme.txt"}},
      {dest + L" /RUN", false, false, L"", {}},                      // never run
      {dest + L" /RUN", true, true, L"", {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.CommandLine + L" " + row.Chosen));
    TOpenedSeam::Opened.clear();
    TTestSetup setup(row.CommandLine, QuietZorb(), setupFiles);
    // The keys are the script's names before expansion. They are written before Start, so the run
    // must leave them in place for RunPostInstallActions.
    setup->Settings().WriteSectionText(L"Actions", row.Chosen);
    if (row.Run)
      setup->Start(true);
    // Added after a run that finished normally, which shows that the list of errors alone is
    // enough to hold the programs back.
    if (row.Failed)
      setup->Errors().Add(L"failed");
    setup->RunPostInstallActions();
    EXPECT_EQ(row.Opened, TOpenedSeam::Opened);
    setup->RunPostInstallActions();  // once: a second Finish starts nothing again
    EXPECT_EQ(row.Opened, TOpenedSeam::Opened);
  }
  // A removal opens nothing, even though its script lists the same programs.
  TTestSetup removal(L"/AUTO", QuietZorb(), setupFiles, kUninstallPackage);
  removal->SetDestPath(update.Path());
  removal->Start(true);
  removal->RunPostInstallActions();
  EXPECT_TRUE(TOpenedSeam::Opened.empty());
}

// ---- Resources --------------------------------------------------------------------------------

TEST_F(SetupCoreContext, FilesComeFromTheProductPackageFirstIgnoringCase) {
  const TTestFiles product{{L"Readme.txt", "product"}, {L"Install.xml", TestScript("", "")}};
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass(), TestSetupFiles({{L"README.TXT", "setup"}, {L"Only.txt", "only"}}),
                   product);
  TSetupResources& resources = setup->Resources();
  EXPECT_EQ("product", BytesOf(*resources.GetFile(L"readme.txt")));
  EXPECT_EQ("only", BytesOf(*resources.GetFile(L"ONLY.txt")));
  // The stream starts at position 0 although the same file was read a moment ago, so callers need
  // not rewind it.
  EXPECT_EQ(0, resources.GetFile(L"Only.txt")->Position());
  // The percent sign in the file name must come out unchanged: the name is an argument of the
  // message and is not itself used as a format.
  EXPECT_THROW_MSG(resources.GetFile(L"Missing 100%s.txt"), EInstallerInstallError,
                   L"Cannot locate \"Missing 100%s.txt\" file in setup archive");
  EXPECT_EQ(L"Zorb", resources.Script().GetSetting(L"ProductName"));
}

// The graphics services for one test: the engine's suite draws nothing elsewhere.
struct TGraphicsServicesScope {
  TGraphicsServicesScope() { kpStartGraphicsServices(); }
  ~TGraphicsServicesScope() { kpStopGraphicsServices(); }
};

TEST_F(SetupCoreContext, ImagesLoadFromThePackagesWithTheHalfPixelOffset) {
  // Declared first and so destroyed last, because GDI+ objects such as the loaded image have to be
  // gone before the services stop.
  TGraphicsServicesScope graphics;
  std::vector<TKelpPixel32> pixels(6, TKelpPixel32{0, 0, 255, 255});
  TOwned<TMemoryStream> png = MakeOwned<TMemoryStream>();
  {
    // The bitmap lives in a block of its own, so it is released before the stream is used. The six
    // pixels are declared outside and outlast it, three wide and two high.
    TKelpGdipBitmap bitmap(kpGdipCreateBitmap(3, 2, pixels.data(), PixelFormat32bppPARGB));
    kpGdipSaveImageToStream(bitmap.Get(), png.get(), L"image/png", nullptr);
  }
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass(), TestSetupFiles({{L"Banner.png", BytesOf(*png)}}));
  TOwned<TKelpImage> image = setup->Resources().LoadImage(L"banner.PNG");
  EXPECT_EQ(kpImagePixelOffsetHalf, image->PixelOffsetMode());
  EXPECT_EQ(TKelpImageFormatPNG::Class(), image->Format());
  EXPECT_EQ(3, image->GetWidth());
  EXPECT_EQ(2, image->GetHeight());
  EXPECT_THROW_MSG(setup->Resources().LoadImage(L"Missing.png"), EInstallerInstallError,
                   L"Cannot locate \"Missing.png\" file in setup archive");
}

TEST_F(SetupCoreContext, ADamagedPackageStopsTheCreation) {
  TSetupPackageStreams streams;
  streams.Setup = BuildTestPackage(TestSetupFiles());
  TOwned<TMemoryStream> product = BuildTestPackage({{L"a.txt", "a"}});
  // An exclusive or with a value other than zero is certain to change the byte, whatever it was,
  // so the package no longer matches what was built.
  static_cast<uint8_t*>(product->Memory())[20] ^= 0x55;
  streams.Product = std::move(product);
  // The context is created here without TTestSetup, so the test has to set the global product
  // class and put the old one back itself.
  const TClass saved = ProductInfoClass;
  ProductInfoClass = ZorbClass();
  EXPECT_THROW_MSG(TSetup(L"", std::move(streams)), ESetupPackageReadError, L"Package was corrupted");
  ProductInfoClass = saved;
  EXPECT_EQ(nullptr, ::Setup);
}

TEST_F(SetupCoreContext, LanguageFilesAreListedInLogicalOrderAndStringsLoadByTheirMark) {
  {
    TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass(),
                     TestSetupFiles({{L"lang10.lng", ""}, {L"Lang2.LNG", ""}, {L"notes.txt", ""}, {L"lng", ""}}));
    // Numbers inside the names are compared by value, so Lang2 comes before lang10, where a plain
    // text order would have it behind. "lng" is left out because it has no extension, and
    // notes.txt because it has another one.
    EXPECT_EQ(L"english.lng\r\nLang2.LNG\r\nlang10.lng\r\n", setup->Resources().Languages().GetText());
  }
  // Ten bytes: the two of the mark and four characters of two bytes each. The length is passed
  // because the text holds nulls, and the literal is split because the "a" would otherwise be read
  // as a further digit of \xFE.
  TTestSetup strings(L"/AUTO=D:\\Apps", ZorbClass(), TestSetupFiles({{L"List.txt", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10)}}));
  // The last line ends without a break in the file, yet the text of the list closes every line
  // with one.
  EXPECT_EQ(L"a\r\nb\r\n", strings->Resources().LoadStrings(L"List.txt")->GetText());
}

TEST_F(SetupCoreContext, VariablesExpandInOrderCaseSensitively) {
  TTestSetup setup(L"/AUTO=D:\\Apps\\Zorb", ZorbClass());
  const TSetupResources& resources = setup->Resources();
  const std::pair<std::wstring, std::wstring> rows[] = {
      {L"$DESTINATION", L"D:\\Apps\\Zorb\\INATION"},  // matches inside longer words
      {L"$dest", L"$dest"},
      {L"a\\nb", L"a\r\nb"},
      {L"$NAME $VERSION $LINK", L"Zorb 6.02, 2024.05.01 https://zorb.example/"},
      {L"$TEMP", kpGetTempPath()},
      {L"$DESKTOP|$STARTMENU|$PROGRAMS", ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"|" +
                                             ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"|" + ProgramFiles()},
      {L"", L""},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(Narrow(text));
    EXPECT_EQ(Narrow(expected), Narrow(resources.ExpandVariables(text)));
  }
  // A value is not searched for earlier variables, but later ones see it.
  setup->SetDestPath(L"D:\\$NAME\\$DEST");
  EXPECT_EQ(L"D:\\Zorb\\$DEST\\x", resources.ExpandVariables(L"$DESTx"));
}

TEST_F(SetupCoreContext, PathsKeepTheirBackslashesAndLoseWhatNoFileNameHolds) {
  // The destination contains "\n" at the start of "\nick", which would turn into a line break if
  // texts were decoded after the variables had been filled in.
  TTestSetup setup(L"/AUTO=D:\\Users\\nick\\Zorb", ZorbClass());
  const TSetupResources& resources = setup->Resources();
  EXPECT_EQ(L"D:\\Users\\nick\\Zorb\\Skins\\night.skin", resources.ExpandPath(L"$DESTSkins\\night.skin"));
  // Characters that a file name cannot hold are dropped and not replaced, so "bad<name>" becomes
  // "badname".
  EXPECT_EQ(L"D:\\Users\\nick\\Zorb\\badname.txt", resources.ExpandPath(L"$DESTbad<name>.txt"));
  EXPECT_EQ(L"D:\\Users\\nick\\Zorb\\Plugins\\", resources.ExpandPath(L"$DESTPlugins\\"));
  // A text still decodes its own line breaks, but not those the destination seems to hold.
  EXPECT_EQ(L"In D:\\Users\\nick\\Zorb\\:\r\nnext", resources.ExpandVariables(L"In $DEST:\\nnext"));
}

TEST_F(SetupCoreContext, FormattedTextsTakeVariableValuesLiterally) {
  TTestSetup setup(L"/AUTO=\"D:\\100%s %d\"", ZorbClass(),
                   TestSetupFiles({{L"english.lng", "[Common]\r\nE1=Cannot write %s\\nto $DEST\r\nE9=%d%%\r\n"}}));
  setup->Resources().InitializeLanguages();
  // The destination itself contains "%s" and "%d". Only the placeholder in the language string
  // takes the argument; those in the variable's value are printed as they are.
  EXPECT_EQ(L"Cannot write a.txt\r\nto D:\\100%s %d\\",
            setup->Resources().FormatString(L"Common", L"E1", {L"a.txt"}));
  EXPECT_EQ(L"7%", setup->Resources().FormatString(L"Common", L"E9", {7}));
  // A placeholder without an argument raises and does not leave a gap in the text.
  EXPECT_THROW(setup->Resources().FormatString(L"Common", L"E1", {}), EConvertError);
}

TEST_F(SetupCoreContext, TheChosenLanguageIsMergedOverEnglish) {
  const TTestFiles files = TestSetupFiles(
      {{L"Russian.lng", TestLanguage("Russian", 1049, "RU", "[Common]\r\nA4=Russian A4\r\n[PageSetup]\r\nLB1=Folder\r\n")}});
  {
    TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass(), files);
    // The hook is a global, so it is put back directly after the one call that needs it, before
    // any expectation is checked.
    SetupLanguageDialog = TLanguageSeam::Choose;
    setup->Resources().InitializeLanguages();
    SetupLanguageDialog = SetupPreselectedLanguage;
    const TSetupResources& resources = setup->Resources();
    // With AUTO the language is still chosen through the hook, but the hook is told to show no
    // window.
    EXPECT_FALSE(TLanguageSeam::Shown);
    EXPECT_EQ(L"Russian", resources.LanguageName());
    EXPECT_EQ(L"RU", resources.GetLanguageFamily());
    EXPECT_EQ(L"Russian A4", resources.GetString(L"Common", L"A4"));
    EXPECT_EQ(L"The installation was cancelled.", resources.GetString(L"Common", L"E4"));  // English fills the gap
    EXPECT_EQ(L"Folder", resources.GetString(L"PageSetup", L"LB1"));
    // A string found neither in the chosen language nor in English reads as empty and does not
    // raise.
    EXPECT_EQ(L"", resources.GetString(L"Common", L"Missing"));
  }

  // The first context ended with its block, which allows this one. Without AUTO the same call asks
  // for the window.
  TTestSetup interactive(L"", ZorbClass(), files);
  SetupLanguageDialog = TLanguageSeam::Choose;
  interactive->Resources().InitializeLanguages();
  SetupLanguageDialog = SetupPreselectedLanguage;
  EXPECT_TRUE(TLanguageSeam::Shown);
}

TEST_F(SetupCoreContext, TheLicenseFollowsTheLanguageFamily) {
  struct TRow {
    std::string Entries;  // the script's license group
    std::string Family;   // of the chosen language
    std::string Expected; // the license text, empty for none
  };
  // Entries are tried in the script's order for the chosen family. If none fits, a second search
  // is made for English, so "DE" with only FR and en entries gives the English text. With FR alone
  // there is no license.
  const TRow rows[] = {
      {"<File name=\"de.txt\" lang-family=\"DE\"/><File name=\"any.txt\"/>", "DE", "de"},
      {"<File name=\"de.txt\" lang-family=\"DE\"/><File name=\"any.txt\"/>", "", "any"},
      // The entry without a family matches every language, so it wins when it comes first.
      {"<File name=\"any.txt\"/><File name=\"de.txt\" lang-family=\"DE\"/>", "DE", "any"},
      {"<File name=\"fr.txt\" lang-family=\"FR\"/><File name=\"en.txt\" lang-family=\"en\"/>", "DE", "en"},
      {"<File name=\"fr.txt\" lang-family=\"FR\"/>", "DE", ""},
      {"", "EN", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Entries + " / " + row.Family);
    // english.lng is the only language file here, so the family written into it is the one in
    // effect.
    TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass(),
                     {{L"Install.xml", TestScript("", "<license>" + row.Entries + "</license>")},
                      {L"english.lng", TestLanguage("English", 1033, row.Family)},
                      {L"de.txt", "de"},
                      {L"any.txt", "any"},
                      {L"fr.txt", "fr"},
                      {L"en.txt", "en"}});
    setup->Resources().InitializeLanguages();
    TOwned<TMemoryStream> license = setup->Resources().GetLicense();
    // No matching entry gives a null stream and not an exception, so callers have to test the
    // result before they read it.
    EXPECT_EQ(row.Expected, license ? BytesOf(*license) : "");
  }
}

// ---- Product description base -----------------------------------------------------------------

TEST_F(SetupCoreContext, InstalledVersionsShowAsMajorAndHundredths) {
  // Thousands are the major number, and the rest is divided by ten without rounding: 5401 gives 5
  // and 401 / 10 = 40, hence "5.40". Values below ten vanish, so 5 shows as "0.00".
  const std::pair<int32_t, std::wstring> rows[] = {
      {6012, L"6.01"}, {5, L"0.00"}, {5401, L"5.40"}, {3000, L"3.00"}, {2999, L"2.99"}, {6100, L"6.10"}, {0, L"0.00"},
  };
  for (const auto& [version, text] : rows) {
    SCOPED_TRACE(version);
    EXPECT_EQ(text, TSetupProductInfo::FormatVersion(version));
  }
}

TEST_F(SetupCoreContext, NamesAndVersionsComeFromTheScript) {
  {
    TTestSetup setup(L"/AUTO=D:\\Apps", ZorbClass());
    TSetupProductInfo& product = setup->ProductInfo();
    EXPECT_EQ(L"Zorb", product.GetProductName());
    EXPECT_EQ(L"Zorb Audio", product.GetPublisher());
    // The version exists in separate forms: a text for display, a number for comparing, a dotted
    // one with four parts, and a full one that the $VERSION variable also shows.
    EXPECT_EQ(L"6.02", product.GetProductVersion());
    EXPECT_EQ(6020, product.GetProductVersionId());
    EXPECT_EQ(L"6.0.2.0", product.GetProductVersionNo());
    EXPECT_EQ(L"6.02, 2024.05.01", product.GetFullVersion());
    EXPECT_EQ(L"https://zorb.example/", product.GetHomePage());
    EXPECT_EQ(ShellGetDesktopPath() + L"Zorb\\", product.GetPortablePath());
  }

  TTestSetup unnamed(L"/AUTO=D:\\Apps", ZorbClass(),
                     TestSetupFiles({{L"Install.xml", "<Install><product><Settings>"
                                                      "<Item name=\"ProductVersionId\" value=\"six\"/>"
                                                      "</Settings></product></Install>"}}));
  // A product name is required, so asking for one that the script does not give raises and does
  // not return an empty text.
  EXPECT_THROW_MSG(unnamed->ProductInfo().GetProductName(), EInstallerGeneralError, L"Setup has wrong config");
  // Variables are evaluated only when the text contains them. The same context therefore raises
  // for $NAME and still expands $DEST.
  EXPECT_THROW_MSG(unnamed->Resources().ExpandVariables(L"$NAME"), EInstallerGeneralError, L"Setup has wrong config");
  EXPECT_EQ(L"D:\\Apps\\", unnamed->Resources().ExpandVariables(L"$DEST"));  // the name is not asked for
  // A version number that is not numeric, like the "six" in this script, reads as zero.
  EXPECT_EQ(0, unnamed->ProductInfo().GetProductVersionId());
}
