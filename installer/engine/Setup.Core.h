#pragma once
// The engine's core: the installation script read from "Install.xml", and the road to the right
// process: the elevated start with its spawn service (the unelevated parent opens, as the user,
// what its elevated child asks for) and the uninstaller's relaunch from a temporary folder.
#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.FileFormats.XML.h"
#include "Platform.Streams.h"

#include <string>

// ---- Installation script ----------------------------------------------------------------------
// Install.xml: Root/setup/license is the License group; the children of Root/product named
// Components, Actions and Shortcuts (any case) are groups of <File name="..." lang-family="...">
// entries, and those named Settings hold one child per setting with the attributes name and value.
// Attribute names are compared exactly; element names ignore case.

class TSetupScriptFile : public TObject {
  PLATFORM_CLASS(TSetupScriptFile, TObject)
public:
  std::wstring Name;        // attribute "name"
  std::wstring Value;       // the element's text
  std::wstring LangFamily;  // attribute "lang-family"; empty: every family

  // Takes the three fields from Node; a missing attribute gives an empty field.
  void Load(const TKelpXMLNode& node);
  // LangFamily is empty or equals Family ignoring case.
  bool MatchesFamily(const std::wstring& family) const;
  // Value when it is not empty, else the file-name part of Name (after the last ":", "\" or "/").
  std::wstring GetSourceName() const;
};

// The entries of one group in document order; owns them.
class TSetupScriptGroup : public TKelpObjectListOf<TSetupScriptFile> {
  PLATFORM_CLASS(TSetupScriptGroup, TKelpObjectListOf<TSetupScriptFile>)
public:
  TSetupScriptGroup() : TKelpObjectListOf<TSetupScriptFile>(true) {}

  // GetItem(Index) raises "Argument out of range" outside 0..GetCount-1.
  int GetCount() const noexcept { return Count(); }
  // A new empty entry, appended.
  TSetupScriptFile* Add();
  // The first entry that matches Family; False (Item untouched) when none does.
  bool Find(const std::wstring& family, TSetupScriptFile*& item) const;

  // LoadItem for every child of Node; a node without children whose text is not empty gives one
  // entry named after that text.
  virtual void Load(const TKelpXMLNode& node);
  // A child named File (ignoring case) becomes a new entry; any other child is passed over.
  virtual void LoadItem(const TKelpXMLNode& node);
};

class TSetupScript : public TObject {
  PLATFORM_CLASS(TSetupScript, TObject)
public:
  TSetupScript();

  TSetupScriptGroup& Actions() const noexcept { return *FActions; }
  TSetupScriptGroup& Components() const noexcept { return *FComponents; }
  TSetupScriptGroup& License() const noexcept { return *FLicense; }
  // name=value lines in document order; names ignore case.
  TKelpStringList& Settings() const noexcept { return *FSettings; }
  TSetupScriptGroup& Shortcuts() const noexcept { return *FShortcuts; }

  // Reads the document at Stream's position (XML text of any encoding it declares, or its binary
  // forms) and adds what its first top-level element holds; a stream of fewer than four bytes
  // adds nothing. Text that the reader finds damaged before that element has closed, or that has
  // no element, raises the reader's error and adds nothing: EKelpXMLException with line and
  // position, ENotSupportedException for an encoding it cannot decode. Damaged binary forms raise
  // EReadError. What follows the first element is not read.
  void LoadFromStream(TStream& stream);
  // The value of the last setting named Name; empty when there is none.
  std::wstring GetSetting(const std::wstring& name) const;

private:
  TOwned<TSetupScriptGroup> FActions;
  TOwned<TSetupScriptGroup> FComponents;
  TOwned<TSetupScriptGroup> FLicense;
  TOwned<TKelpStringList> FSettings;
  TOwned<TSetupScriptGroup> FShortcuts;

  void LoadRoot(TKelpXMLNode& root);
  void LoadSettings(const TKelpXMLNode& node);
};

// ---- Spawn service ----------------------------------------------------------------------------
// The handshake: the elevated child is started with "/skipuac=<window>", the decimal handle of
// its unelevated parent's spawn window. A request is WM_COPYDATA sent to that window, wParam a
// window of the sending process, the record's dwData the registered message "SpawnToken" and
// its data the command line in UTF-16 without a terminating zero. The parent takes a request
// only while RunElevated waits for that child and only from the child's process; it copies the
// text, answers at once and then opens it, so the child never waits on the parent's shell.
//
// Lifecycle, on the main thread and at most once per process until Finalize: Initialize (the
// parent through RunElevated, the elevated child with its switch's value), Spawn any number of
// times, Finalize at shutdown.
class TSetupSpawnService {
public:
  TSetupSpawnService() = delete;

  // Wnd 0: this process makes its own message-only spawn window (class "TSetupSpawnService").
  // Otherwise Wnd is the parent's window, and this process makes a message-only window that
  // names it in its requests. Both register "SpawnToken". A second call raises Exception
  // "SpawnService is already initialized"; a window that cannot be made raises EOSError.
  static void Initialize(HWND wnd);
  // Destroys the windows this process made (a parent's window is left alone) and forgets the
  // state, so Initialize may be called again.
  static void Finalize() noexcept;

  static HWND SpawnWindow() noexcept;  // 0 while not initialized
  static bool OwnWindow() noexcept;    // SpawnWindow is this process's own
  static UINT SpawnToken() noexcept;

  // Without a parent's window: Open here. Otherwise the request goes to the parent and the call
  // returns when the parent has taken it; a parent that has ended loses it without an error, and
  // the parent reports a failed start itself.
  static void Spawn(const std::wstring& commandLine);
  // Opens CommandLine through the shell as a whole (a web or "mailto:" address in the browser or
  // mail program, anything else as a program or document); nothing for an empty text. Raises
  // EOSError 'Cannot open "<CommandLine>". <system text>' when the shell cannot open it. In the
  // parent's window procedure that error goes to ApplicationHandleException.
  static void Open(const std::wstring& commandLine);
};

// Starts this executable again with the verb "runas" and the parameters
// "/skipuac=<spawn window> <CommandLine>", then waits for it, serving its spawn requests. False
// when the user declines the prompt (quietly); any other failure of the start raises EOSError;
// True when the child started. Initializes the spawn service first, so its errors come first.
bool RunElevated(const std::wstring& commandLine);

// ---- Temporary copies and the uninstaller's relaunch -----------------------------------------
// An elevated process runs its copies from a folder that only administrators can change: a new
// folder "Setup-<GUID>" under the system's temporary folder (%SystemRoot%\Temp\), created with a
// protected access list that grants Administrators and SYSTEM alone (owner Administrators).

// The system's temporary folder with a trailing "\". Raises EOSError.
std::wstring GetSetupTempRoot();
// A new folder under it with that access list, with a trailing "\". Raises EOSError.
std::wstring CreateSetupTempFolder();
// Folder (with or without a trailing "\") is one that CreateSetupTempFolder makes: its parent is
// the root and its name starts with "Setup-", compared ignoring case in long form.
bool IsSetupTempFolder(const std::wstring& folder);

// Copies Source into Folder under its own name, clearing the read-only attribute of a copy left
// there before, schedules the copy for deletion at reboot and returns its full name. Raises what
// CopyFileChecked raises.
std::wstring CopyToTempFolder(const std::wstring& source, const std::wstring& folder);
// Copies Source over Target. Raises EOSError "<system text> (<Source> -> <Target>)" with the
// system's code when the copy fails.
void CopyFileChecked(const std::wstring& source, const std::wstring& target);
// Asks the system to delete FileName (a file, or a folder empty by then) at the next restart;
// without administrator rights the system refuses and the file stays. Raises nothing.
void ScheduleDeleteAtReboot(const std::wstring& fileName);

// Copies this executable and its package beside it (same name, ".dat") into a new temporary
// folder (both copies, then the folder, scheduled for deletion at reboot), makes that folder the
// current one and starts the copy with "/PATH="<this executable's folder>\" <own arguments>".
// The caller then ends its process. Raises what the copies raise, and EOSError
// 'Cannot open "<copy>". <system text>' when the copy cannot be started.
void RelaunchFromTemp();
// The same for ExeFileName with Arguments in place of this process's own.
void RelaunchFromTemp(const std::wstring& exeFileName, const std::wstring& arguments);

// This executable's file name is "Uninstall.exe", ignoring case.
bool IsUninstaller();
