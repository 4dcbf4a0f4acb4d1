#pragma once
// The engine's core: the installation script read from "Install.xml"; the road to the right
// process: the elevated start with its spawn service (the unelevated parent opens, as the user,
// what its elevated child asks for) and the uninstaller's relaunch from a temporary folder; and
// the installation context TSetup with its product description and its resources (packages,
// language texts, special folders, path variables).
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.FileFormats.XML.h"
#include "Kelp.Utils.Messaging.h"
#include "Platform.Format.h"
#include "Platform.Streams.h"
#include "Setup.Core.Package.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <vector>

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
  // position, ENotSupportedException for an encoding it cannot decode, ENotImplemented for text in
  // four-byte characters or big-endian UTF-16 with its mark. Damaged binary forms raise EReadError,
  // and EKelpXMLDocument when they hold a second top-level element. What follows the first
  // element of text is not read.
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
  // Opens CommandLine through the shell (a web or "mailto:" address in the browser or mail
  // program, anything else as a program or document); one that starts with a program in double
  // quotes runs that program with the rest, after one space, as its parameters. Nothing for an
  // empty text. Raises EOSError 'Cannot open "<CommandLine>". <system text>' with the shell's
  // error when the shell cannot open it; the shell shows no box of its own, so that the caller
  // reports the failure in its own way (the finish page, the error box, the log). In the parent's
  // window procedure that error goes to ApplicationHandleException.
  static void Open(const std::wstring& commandLine);
  // The same; Quiet: the shell shows no box of its own.
  static void Open(const std::wstring& commandLine, bool quiet);
};

// Starts this executable again with the verb "runas" and the parameters
// "/skipuac=<spawn window> <CommandLine>", then waits for it, serving its spawn requests. False
// when the user declines the prompt (quietly); any other failure of the start raises EOSError;
// True when the child started. Initializes the spawn service first, so its errors come first.
bool RunElevated(const std::wstring& commandLine);
// The same; after a True result ExitCode is the child's exit code (0 when the shell named no
// process to wait for).
bool RunElevated(const std::wstring& commandLine, DWORD& exitCode);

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
// current one, starts the copy with "/PATH="<this executable's folder>\\" <own arguments>" (the
// folder quoted for the command-line parser, its trailing "\" doubled) on this process's standard
// handles and waits for its end, so whoever started this process reads the removal's output and
// learns its result. Returns the copy's exit code. Raises what the copies raise, and EOSError
// 'Cannot open "<copy>". <system text>' when the copy cannot be started.
DWORD RelaunchFromTemp();
// The same for ExeFileName with Arguments in place of this process's own.
DWORD RelaunchFromTemp(const std::wstring& exeFileName, const std::wstring& arguments);

// This process was started with the switch AUTO: nobody may be there to answer a box.
bool RunsUnattended();

// This executable's file name is "Uninstall.exe", ignoring case.
bool IsUninstaller();

// ---- Options, events and the listener interface -----------------------------------------------

// The mode switches, one bit each of TSetupOptions (bit = 1 << option; bits 6 and 7 stay clear).
enum TSetupOption : uint8_t {
  soAuto = 0,      // switch AUTO: unattended, no language dialog
  soPortable = 1,  // switch PORTABLE, or a portable installation being updated
  soUpdate = 2,    // the destination holds an installation the product can update
  soSilent = 3,    // switch SILENT (only with AUTO): no wizard window
  soRun = 4,       // switch RUN (only with AUTO): post-install programs on in an unattended update
  soNoBackup = 5,  // switch NOBACKUP (only with AUTO): no backup archive
};
using TSetupOptions = uint8_t;
constexpr TSetupOptions SetupOptionBit(TSetupOption option) { return static_cast<TSetupOptions>(1u << option); }

enum TSetupState : uint8_t { ssIdle = 0, ssRunning = 1, ssFinished = 2 };

// Events of IInstallerNotify::Notify. Code 3 is never sent.
constexpr int32_t SETUP_NOTIFY_FINISHED = 1;          // Param 1 when the run was cancelled, else 0
constexpr int32_t SETUP_NOTIFY_PROGRESS = 2;          // low word: current action 0..100, high word: average
constexpr int32_t SETUP_NOTIFY_STATUS = 4;            // Param: the status text (const wchar_t*), valid during the call
constexpr int32_t SETUP_NOTIFY_STATE_CHANGED = 5;     // 0; a page's navigation state changed
constexpr int32_t SETUP_NOTIFY_PROGRESS_CHANGED = 6;  // 0; right after every event 2

// A listener of the engine's events, always called on the main thread. Not reference counted.
struct IInstallerNotify : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE Notify(int32_t event, intptr_t param) = 0;
protected:
  ~IInstallerNotify() = default;
};
PLATFORM_INTERFACE_GUID(IInstallerNotify, 0x713CEF87, 0x75EE, 0x4626, 0xA0, 0x68, 0x80, 0xB9, 0x7E, 0xCA, 0x2D, 0xC8)

// ---- Product description ----------------------------------------------------------------------
// What is particular to one product: default paths, names and versions (from the script's
// settings), how an installation at the destination is judged, and which actions and wizard pages
// a run has. TSetup creates one from ProductInfoClass; the product's unit registers its class at
// start-up. Every operation reads the context Setup as it is at the time of the call.
class TSetupProductInfo : public TObject {
  PLATFORM_CLASS(TSetupProductInfo, TObject)
  PLATFORM_CREATABLE_BY_CLASS
public:
  // Receives one class record (an action class, a page class) per call, in order.
  using TClassProc = std::function<void(TClass cls)>;

  // Program Files + the product name + "\".
  virtual std::wstring GetDefaultPath();
  // The user's desktop + the product name + "\".
  virtual std::wstring GetPortablePath();
  virtual std::wstring GetHomePage();         // setting HomePage
  virtual bool CanUpdate() = 0;               // the installation at the destination can be updated
  virtual bool IsPortable() = 0;              // that installation is a portable one
  virtual int32_t GetInstalledVersion() = 0;  // its version (6012 is 6.01); 0 when none
  // Setting ProductName; empty raises EInstallerGeneralError "Setup has wrong config".
  virtual std::wstring GetProductName();
  virtual std::wstring GetPublisher();        // setting Publisher
  virtual std::wstring GetProductVersion();   // setting ProductVersion
  virtual int32_t GetProductVersionId();      // setting ProductVersionId; 0 when it is no integer
  virtual std::wstring GetFullVersion();      // the product version + ", " + setting BuildDate
  // Reads the installation found at Setup's destination.
  virtual void Load() = 0;
  // Add receives the action classes of a run (TSetupAction descendants), in run order.
  virtual void PopulateActions(const TClassProc& add) = 0;
  // Add receives the wizard's page classes, in order.
  virtual void PopulatePages(const TClassProc& add) = 0;

  std::wstring GetProductVersionNo();         // setting ProductVersionNo
  // The installed version as major "." two digits of hundredths: 6012 gives "6.01", 5 "0.00".
  std::wstring FormatInstalledVersion();
  // The text of an installed version by the same rule.
  static std::wstring FormatVersion(int32_t version);
};

// The product description's class (a TSetupProductInfo descendant); null until the product's
// registration routine runs.
extern TClass ProductInfoClass;

// ---- Resources --------------------------------------------------------------------------------

// The sources of the packages. TSetup hands them to the readers, which keep what they need: a
// held package its unpacked payload, a streamed one its source.
struct TSetupPackageStreams {
  TOwned<TStream> Setup;
  TOwned<TStream> Product;
  // The product package's index (TSetupPackageIndex), or null; read when the package is opened.
  TOwned<TStream> ProductIndex;
};
// The executable's RCDATA "SETUP", and "PRODUCT" with its index "PRODUCTINDEX" when the build
// made one, or, when it runs as "Uninstall.exe", the file beside it with the extension ".dat"
// (read, sharing allowed). The product package is read from the executable's file where the
// image shows where its bytes lie there, so that a large package is never mapped into the
// process as a whole; otherwise from the mapped image. Raises EResNotFound for a missing resource
// and EFOpenError for a missing package file.
TSetupPackageStreams SetupExecutablePackages();

// A product package whose payload is larger than this is streamed (Setup.Core.Package.h); tests
// lower it, so that a small package is streamed too.
extern std::atomic<uint64_t> SetupProductHeldLimit;

// Where a file of the packages lies: the reader that holds it and its table entry.
struct TSetupPackageEntry {
  const TSetupPackageReader* Package = nullptr;
  const TSetupPackageFileTableItem* Item = nullptr;
};

class TSetup;
class TKelpImage;

// Everything that comes from the executable and the system rather than from the user: both
// packages, the script, the language files and the merged language texts, the special folders
// (each with a trailing "\") and the path variables. Owned by TSetup.
class TSetupResources : public TObject {
  PLATFORM_CLASS(TSetupResources, TObject)
public:
  // Opens both packages (ESetupPackageReadError "Package was corrupted", EReadError for a source
  // shorter than a header), reads "Install.xml" through GetFile (missing: EInstallerInstallError,
  // damaged: the script's errors), lists the ".lng" entries of the setup package in logical order
  // and reads the special folders. The setup package is always held whole (its files are read
  // at random, again and again); the product package is streamed when it is large (with its
  // index when Streams carry one), Setup.Core.Package.h.
  TSetupResources(TSetup& setup, TSetupPackageStreams streams);

  // ---- Properties
  // English merged with the chosen language once InitializeLanguages ran; empty before.
  TKelpIniFile& Language() const noexcept { return *FLanguage; }
  // The chosen language file without its extension ("Russian"); empty before InitializeLanguages.
  const std::wstring& LanguageName() const noexcept { return FLanguageName; }
  TKelpStringList& Languages() const noexcept { return *FLanguages; }
  TSetupPackageReader& ProductPackage() const noexcept { return *FProductPackage; }
  TSetupPackageReader& SetupPackage() const noexcept { return *FSetupPackage; }
  TSetupScript& Script() const noexcept { return *FScript; }
  const std::wstring& DesktopDir() const noexcept { return FDesktopDir; }              // common desktop
  const std::wstring& ProgramFilesDir() const noexcept { return FProgramFilesDir; }
  const std::wstring& ProgramFilesX86Dir() const noexcept { return FProgramFilesX86Dir; }
  const std::wstring& StartMenuDir() const noexcept { return FStartMenuDir; }          // common programs

  // ---- Files
  // A fresh copy of the entry Name (ignoring case) at position 0, from the product package, else
  // from the setup package. EInstallerInstallError 'Cannot locate "<Name>" file in setup archive'.
  TOwned<TMemoryStream> GetFile(const std::wstring& name) const;
  // The entry Name as GetFile finds it, without reading it; False when neither package has it.
  bool TryFindFile(const std::wstring& name, TSetupPackageEntry& entry) const;
  // The same, raising as GetFile.
  TSetupPackageEntry FindFile(const std::wstring& name) const;
  // The lines of GetFile(Name), decoded by its byte-order mark; raises as GetFile.
  TOwned<TKelpStringList> LoadStrings(const std::wstring& name) const;
  // The picture GetFile(Name) holds (Kelp.Graphics.Images.h), drawn with the half-pixel offset.
  // Raises as GetFile, and what decoding raises for a picture that cannot be decoded.
  TOwned<TKelpImage> LoadImage(const std::wstring& name) const;
  // The first License entry of the language's family (or of none), else the first of EN (or of
  // none), opened with GetFile; null without such an entry.
  TOwned<TMemoryStream> GetLicense() const;

  // ---- Language and variables
  std::wstring GetLanguageFamily() const;  // File/Family; "EN" when absent
  // The language text (empty when absent) through ExpandVariables.
  std::wstring GetString(const std::wstring& section, const std::wstring& key) const;
  // The language text, variables expanded so that their values stay literal, formatted with Args.
  // A text whose placeholders do not fit Args raises EConvertError.
  std::wstring FormatString(const std::wstring& section, const std::wstring& key,
                            std::initializer_list<TFormatArg> args) const;
  // Every "\n" becomes CR LF, then the variables are replaced, case-sensitively and in this order:
  // $DEST, $TEMP, $LINK, $NAME, $VERSION, $DESKTOP, $STARTMENU, $PROGRAMS. A variable that occurs
  // asks for its value only then ($NAME may raise "Setup has wrong config").
  std::wstring ExpandVariables(const std::wstring& text) const;
  // The variables replaced as above without decoding "\n", then every path component cleaned of
  // the characters a file name may not hold (kpValidateFilePath).
  std::wstring ExpandPath(const std::wstring& text) const;

  // Loads "english.lng", lets the language dialog choose (no window with soAuto), loads the chosen
  // file and merges it over English. Main thread only. A missing file raises as GetFile.
  void InitializeLanguages();

private:
  TSetup& FSetup;
  TOwned<TKelpIniFile> FLanguage;
  std::wstring FLanguageName;
  TOwned<TKelpStringList> FLanguages;
  TOwned<TSetupPackageReader> FProductPackage;
  TOwned<TSetupPackageReader> FSetupPackage;
  TOwned<TSetupScript> FScript;
  std::wstring FDesktopDir;
  std::wstring FProgramFilesDir;
  std::wstring FProgramFilesX86Dir;
  std::wstring FStartMenuDir;

  std::wstring ReplaceVariables(const std::wstring& text, bool literalPercent) const;
  void ListLanguages();
  void ReadSpecialFolders();
};

// The longest folder that a new installation accepts, in characters, without its trailing "\":
// the longest folder that the system's calls and the shell's take without the
// long-path form (MAX_PATH, less room for a file name of 8.3 characters). Shortcuts, the
// post-install programs and the Add/Remove Programs entry name files in it.
constexpr int SetupMaxDestPathLength = MAX_PATH - 12;

// ---- The destination's rule -------------------------------------------------------------------
// One rule for the installation folder, asked of what the user types on the setup page and of the
// context's destination when the run starts (TSetup::Start), so that the wizard never leaves its
// page with a folder that the run would refuse.

// Why a folder cannot be the installation folder, in the order the rule looks.
enum class TSetupDestProblem : uint8_t {
  None,
  Empty,        // nothing given
  Relative,     // no full path: neither a drive letter with its "\" nor a share in front
  NoSuchDrive,  // its drive letter names no drive of this computer
  BadName,      // a name in it is no plain folder name (a device, "..", a stream, a wildcard, a
                // trailing dot or space) or holds the ";" that joins folders in one switch
  Reserved,     // a drive or share root, the Windows folder or anything in it, Program Files and
                // the other folders of the system and of the users themselves (their profiles,
                // application data, desktops and documents), each as the system resolves it
};
// Path as given (relative or not); the later rules look at its absolute form. Raises nothing.
TSetupDestProblem SetupCheckDestPath(const std::wstring& path);
// The engine's text for Problem with Path: "DestPath is empty", '"<Path>" is no full path of a
// folder', 'The drive of "<Path>" does not exist', '"<Path>" cannot be used as the installation
// folder'; empty for None.
std::wstring SetupDestProblemText(TSetupDestProblem problem, const std::wstring& path);

// ---- Setup context ----------------------------------------------------------------------------
// The one installation context of the process, reached through Setup. It lives on the main
// thread: its hidden window turns the worker's blocking reports into listener calls there.
//
// Lifecycle: New<TSetup>(CommandLine) (Setup is set first; creation opens the packages, reads the
// script, creates the product description and parses the switches), InitializeLanguages of the
// resources, Start, then RunPostInstallActions after the run; kpFree at shutdown empties Setup.
class TSetupExtractHelper;
class TSetupThread;

class TSetup : public TObject {
  PLATFORM_CLASS(TSetup, TObject)
public:
  // The packages of the executable. Raises what the packages, the script, the product description
  // (EInstallerGeneralError "Setup is malformed" without a registered class) and the switches
  // raise (EInstallerUpdateError "Cannot install update on v<version>"); EOSError when the window
  // cannot be made. A second context while one exists: EInvalidOperation.
  explicit TSetup(const std::wstring& commandLine);
  // The same with the packages read from Streams.
  TSetup(const std::wstring& commandLine, TSetupPackageStreams streams);
  // Frees the thread (cancelling and waiting for a run), then the rest; empties Setup.
  ~TSetup() override;

  // ---- Properties
  TKelpIniFile& Settings() const noexcept { return *FSettings; }  // the user's choices, in memory
  const std::wstring& DestPath() const noexcept { return FDestPath; }  // with a trailing "\"; empty until set
  // The messages of the run's failures. Changed on the main thread only; read it there.
  TKelpStringList& Errors() const noexcept { return *FErrors; }
  // Writes script entries into the destination for the actions (Setup.Core.Extract.h).
  TSetupExtractHelper& ExtractHelper() const noexcept { return *FExtractHelper; }
  HWND Handle() const noexcept { return FHandle; }
  bool UninstallMode() const noexcept { return FUninstallMode; }
  TSetupOptions Options() const noexcept { return FOptions; }
  TSetupProductInfo& ProductInfo() const noexcept { return *FProductInfo; }
  TSetupResources& Resources() const noexcept { return *FResources; }
  TSetupState State() const noexcept { return FState; }
  TSetupThread* Thread() const noexcept { return FThread.get(); }

  // ---- Listeners (any thread)
  // Null is ignored. A listener added during a notification is not called in it.
  void AddListener(IInstallerNotify* listener);
  // The first entry of Listener; nothing when absent. Safe during a notification.
  void RemoveListener(IInstallerNotify* listener);

  // ---- Events (any thread; each returns when every listener has run on the main thread, or
  // when a listener answered it early with AnswerWorker)
  void SendEvent(int32_t event, int32_t param);
  // Event with the address of Text as its parameter (event 4 is a status text).
  void SendText(int32_t event, const std::wstring& text);
  // Adds Text to Errors on the main thread.
  void AddError(const std::wstring& text);
  // The worker's other calls onto the main thread (a question to the user): runs Proc there and
  // returns when it ran, raising what Proc raises. A run cancelled before or while Proc runs
  // raises EAbort afterwards (TSetupAction::CheckCancelled), and Proc does not run once the
  // cancel came first. On the main thread Proc runs at once. EInvalidOperation when the thread
  // layer stops meanwhile.
  void Synchronize(const std::function<void()>& proc);

  // ---- Options and destination
  bool HasOption(TSetupOption option) const noexcept;
  // Applied through SetOptions; an option above 7 changes nothing.
  void SetOption(TSetupOption option, bool enabled);
  // Nothing when unchanged. A change of soAuto or soSilent raises EInstallerMysteryError
  // "Invalid Arguments"; otherwise the options are stored and normalized.
  void SetOptions(TSetupOptions options);
  // Drops soUpdate unless the product can update the installation at the destination, and
  // soPortable when the destination lies in Program Files.
  void NormalizeOptions();
  // Makes Path absolute with a trailing "\", reads the installation there (none for an empty
  // Path) and recomputes soUpdate (and soPortable for a portable one being updated). The same
  // Path again does nothing.
  void SetDestPath(const std::wstring& path);
  // DestPath lies in Program Files or Program Files (x86), compared ignoring case.
  bool IsDestInProgramFiles() const;
  bool HasErrors() const noexcept { return FErrors->Count() > 0; }

  // ---- The run (main thread)
  // Starts the worker once (later calls do nothing). With Wait it returns when the worker ended,
  // serving its reports meanwhile. A destination that SetupCheckDestPath refuses raises
  // EInstallerInstallError with SetupDestProblemText, and so does a new installation (no update)
  // into a folder longer than SetupMaxDestPathLength ('"<DestPath>" cannot be used as the
  // installation folder'); the context stays idle.
  void Start(bool wait);
  // Cancels the run without waiting for the worker: its terminated flag, then the current
  // action's Cancel (once per run); nothing without a worker.
  void CancelRun();
  // Cancels the run and frees the worker, waiting for it (its rollback included); True when the
  // worker is gone (also when there was none). A call served inside another one's wait waits for
  // the same worker. While the main thread serves a call the worker waits in (a notification not
  // answered yet, or its Synchronize), a wait could never end: then the run is cancelled at once,
  // Thread() is null and the result is False; the worker is freed once that call has returned
  // and the worker has reported again, its finished event at the latest, or by the next
  // FreeThread that can wait. Raises EOSError when the wait itself fails.
  bool FreeThread();
  // Inside one of the worker's notifications on the main thread: answers it now, so that the
  // worker goes on while the listeners still work (a turn of the message loop), and the call no
  // longer counts as one the worker waits in (FreeThread can wait inside it). Nothing elsewhere,
  // or when it was answered already. The event's parameter stays valid for the listeners.
  void AnswerWorker();
  // After a finished run without errors, outside uninstall mode, once per context: opens every
  // entry of the script's Actions whose Settings "Actions" key is on (unset: on for an unattended
  // update with RUN). Each entry is tried; the first failure is raised after the others ran.
  void RunPostInstallActions();

private:
  TOwned<TKelpIniFile> FSettings;
  std::wstring FDestPath;
  TOwned<TKelpStringList> FErrors;
  TOwned<TSetupExtractHelper> FExtractHelper;
  HWND FHandle = nullptr;
  std::vector<IInstallerNotify*> FListeners;
  std::recursive_mutex FLock;  // guards the listeners and the notification
  bool FUninstallMode = false;
  TSetupOptions FOptions = 0;
  TOwned<TSetupProductInfo> FProductInfo;
  TOwned<TSetupResources> FResources;
  TSetupState FState = ssIdle;
  TOwned<TSetupThread> FThread;
  bool FPostInstallDone = false;

  // A running walk over the listeners, from the last to the first; removals keep it in step.
  struct TListenerWalk {
    int Next = -1;
    TListenerWalk* Outer = nullptr;
  };
  TListenerWalk* FWalks = nullptr;
  // The worker's calls that the main thread is inside of (notifications, synchronized calls):
  // while one runs, the worker waits for the main thread, so FreeThread must not wait for it.
  int FWorkerCallDepth = 0;
  TOwned<TSetupThread> FThreadToFree;  // cancelled inside such a call, freed after it
  TSetupThread* FThreadFreeing = nullptr;  // the worker FreeThread is waiting for
  // The reports this process is sending right now (with whether another thread than the main
  // thread sends it); the window acts on no other.
  struct TSending {
    const void* Record;
    bool OffMainThread;
  };
  std::mutex FSendingLock;
  std::vector<TSending> FSending;
  // The innermost notification that another thread waits in, while AnswerWorker may answer it.
  struct TWorkerCall {
    bool Answered = false;
  };
  TWorkerCall* FAnswerable = nullptr;

  void Construct(const std::wstring& commandLine, TSetupPackageStreams streams);
  void ParseCommandLine(const std::wstring& commandLine);
  void ParseInstallSwitches(const std::wstring& commandLine);
  void SetOptionBit(TSetupOption option, bool enabled) noexcept;
  void Send(UINT message, WPARAM wParam, const void* record);
  // Whether Record is being sent, and by another thread than the main thread.
  bool IsSending(const void* record, bool* offMainThread = nullptr);
  void WndProc(TMessage& message);
  // Answerable: the sender is another thread, waiting in its SendMessage for this very call.
  void NotifyListeners(int32_t event, intptr_t param, bool answerable = false);
  void CallListeners(int32_t event, intptr_t param);
  void FreeDeferredThread(LRESULT result);
  void FreeWorker(TOwned<TSetupThread>& worker);
  void WaitForFreeing();
  void FreeListeners() noexcept;
};

// The context of the process; null outside a TSetup's life.
extern TSetup* Setup;
// *Setup; EInvalidOperation "There is no setup context" while there is none.
TSetup& SetupContext();
// Adds Text to the errors of Setup (nothing without one); from any thread.
void SetupAddError(const std::wstring& text);
