#include "Setup.Core.h"

#include "Kelp.FileFormats.XML.Reader.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.FileSystem.Tree.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Messaging.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Extract.h"

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

// ---- Installation script ----------------------------------------------------------------------

// The first attribute named exactly Name; the tree's own lookup would ignore case.
std::wstring AttributeValue(const TKelpXMLNode& node, std::wstring_view name) {
  const TKelpXMLAttributes& attributes = node.Attributes();
  for (int i = 0; i < attributes.Count(); ++i) {
    const TKelpXMLAttribute* attribute = attributes.GetItem(i);
    if (attribute->Name() == name)
      return attribute->Value();
  }
  return {};
}

// True when the bytes at the position are the magic of a binary form, which the tree checks as
// it reads; fewer than four bytes are no document at all.
bool IsXMLText(TStream& stream) {
  const int64_t start = stream.Position();
  if (stream.Size() - start < 4)
    return false;
  char magic[4];
  stream.ReadBuffer(magic, 4);
  stream.SetPosition(start);
  return std::memcmp(magic, "SXML", 4) != 0 && std::memcmp(magic, "BXML", 4) != 0;
}

// The tree keeps what it read before an error and says nothing, so a script cut short would lose
// components and settings unnoticed. This pass reads the text with the tree's settings up to the
// end of the first top-level element (what the script uses) and lets the reader's error out.
void CheckScriptText(TStream& stream) {
  if (!IsXMLText(stream))
    return;
  const int64_t start = stream.Position();
  TKelpXMLReaderSettings settings = TKelpXMLReaderSettings::Default();
  settings.CheckChars = false;
  settings.SkipComments = true;
  settings.SkipBlankText = true;
  settings.Namespaces = false;
  TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(settings, &stream);
  int depth = 0;
  bool closed = false;
  while (!closed && reader->Read()) {
    const TKelpXMLNodeData& node = reader->CurrentNode();
    switch (node.Kind) {
      case nkElement:
        if (!node.IsSelfClosedElement())
          ++depth;
        closed = depth == 0;
        break;
      case nkEndElement:
        closed = --depth == 0;
        break;
      case nkText:
      case nkCData:
      case nkSignificantBlank:
        reader->GetValue();  // some damage is found only when a value is finished
        break;
      default:
        break;
    }
  }
  if (!closed)
    throw EKelpXMLException(L"Setup is malformed");
  stream.SetPosition(start);
}

// ---- Shell ------------------------------------------------------------------------------------

[[noreturn]] void RaiseCannotOpen(const std::wstring& fileName, DWORD error) {
  throw EOSError(Format(L"Cannot open \"%s\". %s", fileName, SysErrorMessage(error)), error);
}

// Quiet: the shell shows no box of its own, the caller reports the failure.
void ShellOpenChecked(const std::wstring& fileName, const std::wstring& parameters, bool quiet) {
  if (!ShellExecuteNow(fileName, parameters, quiet))
    RaiseCannotOpen(fileName, GetLastError());
}

// The exit code of a process that ended; 0 for none and when it cannot be read.
DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  return process != nullptr && GetExitCodeProcess(process, &code) ? code : 0;
}

// ---- Spawn service ----------------------------------------------------------------------------

// The process-wide state of TSetupSpawnService; plain values, so nothing runs at process end.
class TSpawnServiceState {
public:
  HWND SpawnWindow = nullptr;
  HWND SenderWindow = nullptr;  // in the child: its own window, named in every request
  bool OwnWindow = false;
  UINT Token = 0;
  DWORD ChildProcessId = 0;     // only while RunElevated waits for its child

  void WndProc(TMessage& message);

private:
  bool TakeRequest(const TMessage& message, std::wstring& commandLine) const;
  bool IsFromChild(HWND sender) const;
};

TSpawnServiceState GSpawn;

void TSpawnServiceState::WndProc(TMessage& message) {
  kpDefWindowProc(SpawnWindow, message);
  std::wstring commandLine;
  if (message.Msg != WM_COPYDATA || !TakeRequest(message, commandLine))
    return;
  ReplyMessage(message.Result);
  TSetupSpawnService::Open(commandLine);
}

bool TSpawnServiceState::TakeRequest(const TMessage& message, std::wstring& commandLine) const {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(message.LParam);
  if (data == nullptr || data->dwData != Token)
    return false;
  const auto sender = reinterpret_cast<HWND>(message.WParam);
  if (!IsFromChild(sender)) {
    kpLogFmt(kpLogFileName(), L"App", L"Spawn request of window %p ignored: not from the elevated child", {sender});
    return false;
  }
  if (data->cbData >= sizeof(wchar_t) && data->lpData != nullptr) {
    commandLine.resize(data->cbData / sizeof(wchar_t));
    std::memcpy(commandLine.data(), data->lpData, commandLine.size() * sizeof(wchar_t));
  }
  return true;
}

// WParam is the sender's own word for itself: a process of the same user could name one of the
// child's windows, but such a process can start programs as that user anyway. Everyone else, and
// everything outside the wait, is kept out.
bool TSpawnServiceState::IsFromChild(HWND sender) const {
  DWORD processId = 0;
  return ChildProcessId != 0 && sender != nullptr && GetWindowThreadProcessId(sender, &processId) != 0 &&
         processId == ChildProcessId;
}

HWND CreateServiceWindow(TKelpWndMethod method, const std::wstring& className) {
  HWND wnd = kpCreateUtilWindow(method, className, true);
  if (wnd == nullptr)
    RaiseOSError(L"CreateWindowEx", GetLastError());
  return wnd;
}

// Requests count only during this wait and only from the process waited for.
void ServeChildUntilEnd(HANDLE process) {
  struct TServing {
    explicit TServing(DWORD processId) { GSpawn.ChildProcessId = processId; }
    ~TServing() { GSpawn.ChildProcessId = 0; }
  } serving(GetProcessId(process));
  kpWaitForObject(process, INFINITE);
}

// ---- Temporary folders ------------------------------------------------------------------------

constexpr wchar_t kTempFolderPrefix[] = L"Setup-";
// Full control for Administrators and SYSTEM alone, inherited inside, nothing inherited from the
// system's temporary folder (where users may create files); owned by Administrators, so no
// user's owner rights reach it.
constexpr wchar_t kTempFolderSecurity[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// A standard handle of this process, made inheritable; null when there is none.
HANDLE InheritedStdHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  if (handle != nullptr)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// Starts Exe (a copy of this program) with Parameters in its own folder, and hands back its
// process. It writes to this process's standard handles, so whoever reads this process's output
// reads the copy's status lines and errors too. EOSError 'Cannot open "<Exe>". <system text>'.
HANDLE StartCopy(const std::wstring& exe, const std::wstring& parameters) {
  std::wstring commandLine = kpQuoteArgument(exe) + L" " + parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritedStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritedStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritedStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      kpExtractFilePath(exe).c_str(), &startup, &started))
    RaiseCannotOpen(exe, GetLastError());
  const TKernelHandle thread(started.hThread);  // only the process is handed back
  return started.hProcess;
}

bool TryGetSetupTempRoot(std::wstring& root) {
  TKelpPathBuffer buffer{};
  const UINT length = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0 || length >= buffer.size())
    return false;
  root = kpIncludeTrailingPathDelimiter(std::wstring(buffer.data(), length)) + L"Temp\\";
  return true;
}

}  // namespace

// ---- TSetupScriptFile -------------------------------------------------------------------------

void TSetupScriptFile::Load(const TKelpXMLNode& node) {
  Value = node.NodeValue();
  Name = AttributeValue(node, L"name");
  LangFamily = AttributeValue(node, L"lang-family");
}

bool TSetupScriptFile::MatchesFamily(const std::wstring& family) const {
  return LangFamily.empty() || kpSameText(LangFamily, family);
}

std::wstring TSetupScriptFile::GetSourceName() const { return Value.empty() ? kpExtractFileName(Name) : Value; }

// ---- TSetupScriptGroup ------------------------------------------------------------------------

TSetupScriptFile* TSetupScriptGroup::Add() {
  TOwned<TSetupScriptFile> item = MakeOwned<TSetupScriptFile>();
  inherited::Add(item.get());
  return item.release();
}

bool TSetupScriptGroup::Find(const std::wstring& family, TSetupScriptFile*& item) const {
  for (int i = 0; i < Count(); ++i) {
    if (GetItem(i)->MatchesFamily(family)) {
      item = GetItem(i);
      return true;
    }
  }
  return false;
}

void TSetupScriptGroup::Load(const TKelpXMLNode& node) {
  if (node.GetCount() == 0) {
    if (!node.NodeValue().empty())
      Add()->Name = node.NodeValue();
    return;
  }
  for (int i = 0; i < node.GetCount(); ++i)
    LoadItem(*node.GetNode(i));
}

void TSetupScriptGroup::LoadItem(const TKelpXMLNode& node) {
  if (kpSameText(node.NodeName(), L"File"))
    Add()->Load(node);
}

// ---- TSetupScript -----------------------------------------------------------------------------

TSetupScript::TSetupScript()
    : FActions(MakeOwned<TSetupScriptGroup>()),
      FComponents(MakeOwned<TSetupScriptGroup>()),
      FLicense(MakeOwned<TSetupScriptGroup>()),
      FSettings(MakeOwned<TKelpStringList>()),
      FShortcuts(MakeOwned<TSetupScriptGroup>()) {}

void TSetupScript::LoadFromStream(TStream& stream) {
  CheckScriptText(stream);
  TOwned<TKelpXMLDocument> document = TKelpXMLDocument::CreateFromStream(&stream);
  if (TKelpXMLNode* root = document->GetNode(0))
    LoadRoot(*root);
}

std::wstring TSetupScript::GetSetting(const std::wstring& name) const { return FSettings->GetValue(name); }

void TSetupScript::LoadRoot(TKelpXMLNode& root) {
  static const std::wstring kLicensePath[] = {L"setup", L"license"};
  TKelpXMLNode* license = nullptr;
  if (root.FindNodeByPath(kLicensePath, license, false))
    FLicense->Load(*license);
  const TKelpXMLNode* product = root.NodeByName(L"product");
  if (product == nullptr)
    return;
  for (int i = 0; i < product->GetCount(); ++i) {
    const TKelpXMLNode& child = *product->GetNode(i);
    const std::wstring& name = child.NodeName();
    if (kpSameText(name, L"Components"))
      FComponents->Load(child);
    else if (kpSameText(name, L"Actions"))
      FActions->Load(child);
    else if (kpSameText(name, L"Settings"))
      LoadSettings(child);
    else if (kpSameText(name, L"Shortcuts"))
      FShortcuts->Load(child);
  }
}

void TSetupScript::LoadSettings(const TKelpXMLNode& node) {
  FSettings->EnsureCapacity(node.GetCount());
  for (int i = 0; i < node.GetCount(); ++i) {
    const TKelpXMLNode& setting = *node.GetNode(i);
    FSettings->Add(AttributeValue(setting, L"name") + L"=" + AttributeValue(setting, L"value"));
  }
}

// ---- TSetupSpawnService -----------------------------------------------------------------------

void TSetupSpawnService::Initialize(HWND wnd) {
  if (GSpawn.SpawnWindow != nullptr)
    throw Exception(L"SpawnService is already initialized");
  const UINT token = RegisterWindowMessageW(L"SpawnToken");
  if (token == 0)
    RaiseOSError(L"RegisterWindowMessage", GetLastError());
  if (wnd == nullptr) {
    GSpawn.SpawnWindow =
        CreateServiceWindow(TKelpWndMethod::Bind<&TSpawnServiceState::WndProc>(&GSpawn), L"TSetupSpawnService");
    GSpawn.OwnWindow = true;
  } else {
    GSpawn.SenderWindow = CreateServiceWindow({}, L"TSetupSpawnClient");
    GSpawn.SpawnWindow = wnd;
    GSpawn.OwnWindow = false;
  }
  GSpawn.Token = token;
}

void TSetupSpawnService::Finalize() noexcept {
  if (GSpawn.OwnWindow)
    kpDestroyUtilWindow(GSpawn.SpawnWindow);
  kpDestroyUtilWindow(GSpawn.SenderWindow);
  GSpawn = TSpawnServiceState();
}

HWND TSetupSpawnService::SpawnWindow() noexcept { return GSpawn.SpawnWindow; }
bool TSetupSpawnService::OwnWindow() noexcept { return GSpawn.OwnWindow; }
UINT TSetupSpawnService::SpawnToken() noexcept { return GSpawn.Token; }

void TSetupSpawnService::Spawn(const std::wstring& commandLine) {
  if (GSpawn.SpawnWindow == nullptr || GSpawn.OwnWindow) {
    Open(commandLine);
    return;
  }
  COPYDATASTRUCT data{};
  data.dwData = GSpawn.Token;
  data.cbData = static_cast<DWORD>(commandLine.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(commandLine.data());
  kpSendMessage(GSpawn.SpawnWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(GSpawn.SenderWindow),
                reinterpret_cast<LPARAM>(&data));
}

void TSetupSpawnService::Open(const std::wstring& commandLine) { Open(commandLine, true); }

void TSetupSpawnService::Open(const std::wstring& commandLine, bool quiet) {
  if (commandLine.empty())
    return;
  const size_t close = commandLine.front() == L'"' ? commandLine.find(L'"', 1) : std::wstring::npos;
  if (close == std::wstring::npos) {
    ShellOpenChecked(commandLine, L"", quiet);
    return;
  }
  // The separating space belongs to neither; whatever follows it is the program's, as it stands.
  std::wstring parameters = commandLine.substr(close + 1);
  if (!parameters.empty() && parameters.front() == L' ')
    parameters.erase(0, 1);
  ShellOpenChecked(commandLine.substr(1, close - 1), parameters, quiet);
}

bool RunElevated(const std::wstring& commandLine) {
  DWORD exitCode = 0;
  return RunElevated(commandLine, exitCode);
}

bool RunElevated(const std::wstring& commandLine, DWORD& exitCode) {
  exitCode = 0;
  TSetupSpawnService::Initialize(nullptr);
  const std::wstring parameters =
      Format(L"/%s=%d %s", L"skipuac", reinterpret_cast<intptr_t>(GSpawn.SpawnWindow), commandLine);
  HANDLE started = nullptr;
  if (!ShellStartElevated(kpGetExeFileName(), parameters, started))
    return false;
  const TKernelHandle process(started);
  if (process)
    ServeChildUntilEnd(process.Get());
  exitCode = ExitCodeOf(process.Get());
  return true;
}

// ---- Temporary copies and the relaunch --------------------------------------------------------

std::wstring GetSetupTempRoot() {
  std::wstring root;
  if (!TryGetSetupTempRoot(root))
    RaiseOSError(L"GetSystemWindowsDirectory", GetLastError());
  return root;
}

std::wstring CreateSetupTempFolder() {
  const std::wstring guid = kpCreateGUIDString();
  if (guid.size() < 3)
    throw EOSError(L"CoCreateGuid failed", ERROR_GEN_FAILURE);
  const std::wstring folder = GetSetupTempRoot() + kTempFolderPrefix + guid.substr(1, guid.size() - 2);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kTempFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    RaiseOSError(L"ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError());
  const TLocalMemory descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  if (!CreateDirectoryW(kpLongPathForm(folder).c_str(), &attributes))
    RaiseOSError(L"CreateDirectory", GetLastError());
  return folder + L"\\";
}

bool IsSetupTempFolder(const std::wstring& folder) {
  std::wstring root;
  if (folder.empty() || !TryGetSetupTempRoot(root))
    return false;
  const std::wstring path = kpExpandFileName(kpExcludeTrailingPathDelimiter(folder));
  return kpSameText(kpExtractFilePath(path), kpExpandFileName(root)) &&
         kpStartsWith(kpExtractFileName(path), kTempFolderPrefix, true);
}

std::wstring CopyToTempFolder(const std::wstring& source, const std::wstring& folder) {
  const std::wstring target = kpIncludeTrailingPathDelimiter(folder) + kpExtractFileName(source);
  // A read-only copy left there would refuse to be replaced; no such file is no failure.
  kpFileSetAttr(target, FILE_ATTRIBUTE_NORMAL);
  CopyFileChecked(source, target);
  ScheduleDeleteAtReboot(target);
  return target;
}

void CopyFileChecked(const std::wstring& source, const std::wstring& target) {
  if (kpCopyFile(source, target, false))
    return;
  const DWORD error = GetLastError();
  throw EOSError(Format(L"%s (%s -> %s)", SysErrorMessage(error), source, target), error);
}

void ScheduleDeleteAtReboot(const std::wstring& fileName) {
  MoveFileExW(kpLongPathForm(fileName).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

DWORD RelaunchFromTemp() { return RelaunchFromTemp(kpGetExeFileName(), GetCommandLineArgs()); }

DWORD RelaunchFromTemp(const std::wstring& exeFileName, const std::wstring& arguments) {
  const std::wstring folder = CreateSetupTempFolder();
  std::wstring tempExe;
  try {
    tempExe = CopyToTempFolder(exeFileName, folder);
    CopyToTempFolder(kpChangeFileExt(exeFileName, L".dat"), folder);
  } catch (...) {
    ScheduleDeleteAtReboot(kpExcludeTrailingPathDelimiter(folder));
    throw;
  }
  // Scheduled after its files, so the folder is empty when its turn comes.
  ScheduleDeleteAtReboot(kpExcludeTrailingPathDelimiter(folder));
  // The installation folder must not stay this process's current folder while the copy removes it.
  kpSetCurrentDir(folder);
  const TKernelHandle process(
      StartCopy(tempExe, Format(L"/%s=%s %s", L"PATH", kpQuoteArgument(kpExtractFilePath(exeFileName)), arguments)));
  kpWaitForObject(process.Get(), INFINITE);
  return ExitCodeOf(process.Get());
}

bool RunsUnattended() { return TKelpCommandLineProcessor::HasCommand(GetCommandLineArgs(), L"AUTO"); }

bool IsUninstaller() { return kpSameText(kpExtractFileName(kpGetExeFileName()), L"Uninstall.exe"); }

// ---- TSetupProductInfo ------------------------------------------------------------------------

TClass ProductInfoClass = nullptr;

namespace {

std::wstring ScriptSetting(const wchar_t* name) { return SetupContext().Resources().Script().GetSetting(name); }

}  // namespace

std::wstring TSetupProductInfo::GetDefaultPath() {
  return SetupContext().Resources().ProgramFilesDir() + GetProductName() + L"\\";
}

std::wstring TSetupProductInfo::GetPortablePath() { return ShellGetDesktopPath() + GetProductName() + L"\\"; }

std::wstring TSetupProductInfo::GetHomePage() { return ScriptSetting(L"HomePage"); }

std::wstring TSetupProductInfo::GetProductName() {
  std::wstring name = ScriptSetting(L"ProductName");
  if (name.empty())
    throw EInstallerGeneralError(L"Setup has wrong config");
  return name;
}

std::wstring TSetupProductInfo::GetPublisher() { return ScriptSetting(L"Publisher"); }

std::wstring TSetupProductInfo::GetProductVersion() { return ScriptSetting(L"ProductVersion"); }

int32_t TSetupProductInfo::GetProductVersionId() {
  int32_t version = 0;
  return kpTryStrToInt(ScriptSetting(L"ProductVersionId"), version) ? version : 0;
}

std::wstring TSetupProductInfo::GetFullVersion() { return GetProductVersion() + L", " + ScriptSetting(L"BuildDate"); }

std::wstring TSetupProductInfo::GetProductVersionNo() { return ScriptSetting(L"ProductVersionNo"); }

std::wstring TSetupProductInfo::FormatInstalledVersion() { return FormatVersion(GetInstalledVersion()); }

std::wstring TSetupProductInfo::FormatVersion(int32_t version) {
  const int32_t hundredths = (version % 1000) / 10;
  return IntToStr(version / 1000) + L"." + kpFormatTwoDigits(hundredths < 0 ? -hundredths : hundredths);
}

// ---- TSetupResources --------------------------------------------------------------------------

namespace {

// Where the resource's bytes lie in the executable's file, from the image's own section table;
// False when no section's file data holds them.
bool ResourceFileOffset(HMODULE module, const void* bytes, DWORD size, int64_t& offset) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const uint64_t rva = static_cast<uint64_t>(static_cast<const uint8_t*>(bytes) - base);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const uint64_t start = section->VirtualAddress;
    if (rva >= start && rva + size <= start + section->SizeOfRawData) {
      offset = static_cast<int64_t>(section->PointerToRawData + (rva - start));
      return true;
    }
  }
  return false;
}

// The resource read through the executable's file: its pages are the file cache's, never this
// process's memory, however large it is. The file's first bytes there must be the image's.
TOwned<TStream> ExecutableResourceStream(HMODULE module, const std::wstring& name) {
  TOwned<TResourceStream> mapped(New<TResourceStream>(module, name));
  constexpr int32_t kCompared = 64;
  int64_t offset = 0;
  if (!ResourceFileOffset(module, mapped->Memory(), static_cast<DWORD>(mapped->Size()), offset))
    return mapped;
  try {
    TOwned<TKelpFileStream> file(New<TKelpFileStream>(kpGetExeFileName(), fmOpenRead | fmShareDenyWrite));
    const int32_t compared = static_cast<int32_t>(std::min<int64_t>(kCompared, mapped->Size()));
    uint8_t first[kCompared];
    file->SetPosition(offset);
    if (file->Read(first, compared) != compared || std::memcmp(first, mapped->Memory(), compared) != 0)
      return mapped;
    return TOwned<TStream>(New<TKelpSubStream>(file.release(), offset, mapped->Size(), true));
  } catch (const Exception&) {
    return mapped;
  }
}

}  // namespace

std::atomic<uint64_t> SetupProductHeldLimit{kSetupHeldPayloadLimit};

TSetupPackageStreams SetupExecutablePackages() {
  const HMODULE module = GetModuleHandleW(nullptr);
  TSetupPackageStreams streams;
  streams.Setup.reset(New<TResourceStream>(module, std::wstring(L"SETUP")));
  if (IsUninstaller()) {
    streams.Product.reset(
        New<TKelpFileStream>(kpChangeFileExt(kpGetExeFileName(), L".dat"), fmOpenRead | fmShareDenyNone));
    return streams;
  }
  streams.Product = ExecutableResourceStream(module, L"PRODUCT");
  if (FindResourceW(module, L"PRODUCTINDEX", RT_RCDATA) != nullptr)
    streams.ProductIndex.reset(New<TResourceStream>(module, std::wstring(L"PRODUCTINDEX")));
  return streams;
}

TSetupResources::TSetupResources(TSetup& setup, TSetupPackageStreams streams)
    : FSetup(setup),
      FLanguage(TKelpIniFile::CreateInMemory()),
      FLanguages(MakeOwned<TKelpStringList>()),
      FScript(MakeOwned<TSetupScript>()) {
  TSetupPackageOpenOptions held;
  held.MaxHeldPayload = UINT64_MAX;
  FSetupPackage = MakeOwned<TSetupPackageReader>(std::move(streams.Setup), held);
  TSetupPackageOpenOptions product;
  product.MaxHeldPayload = SetupProductHeldLimit;
  product.Index = streams.ProductIndex.get();
  FProductPackage = MakeOwned<TSetupPackageReader>(std::move(streams.Product), product);
  FScript->LoadFromStream(*GetFile(L"Install.xml"));
  ListLanguages();
  ReadSpecialFolders();
}

void TSetupResources::ListLanguages() {
  const TSetupPackageFileTable& table = *FSetupPackage->FileTable();
  for (int i = 0; i < table.Count(); ++i) {
    const std::wstring& name = table.Items(i)->Name;
    if (kpSameText(kpExtractFileExt(name), L".lng"))
      FLanguages->Add(name);
  }
  FLanguages->SortLogical();
}

void TSetupResources::ReadSpecialFolders() {
  FDesktopDir = ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  FProgramFilesDir = ShellGetSpecialFolderPath(CSIDL_PROGRAM_FILES);
  if (!FProgramFilesDir.empty())
    FProgramFilesX86Dir = kpExcludeTrailingPathDelimiter(FProgramFilesDir) + L" (x86)\\";
  FStartMenuDir = ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
}

namespace {

[[noreturn]] void RaiseMissingFile(const std::wstring& name) {
  RaiseFmt<EInstallerInstallError>(L"Cannot locate \"%s\" file in setup archive", name);
}

}  // namespace

TOwned<TMemoryStream> TSetupResources::GetFile(const std::wstring& name) const {
  TOwned<TMemoryStream> file = FProductPackage->TryGetFile(name);
  if (!file)
    file = FSetupPackage->TryGetFile(name);
  if (!file)
    RaiseMissingFile(name);
  return file;
}

bool TSetupResources::TryFindFile(const std::wstring& name, TSetupPackageEntry& entry) const {
  for (const TSetupPackageReader* package : {FProductPackage.get(), FSetupPackage.get()}) {
    TSetupPackageFileTableItem* item = nullptr;
    if (package->FileTable()->Find(name, item)) {
      entry = {package, item};
      return true;
    }
  }
  return false;
}

TSetupPackageEntry TSetupResources::FindFile(const std::wstring& name) const {
  TSetupPackageEntry entry;
  if (!TryFindFile(name, entry))
    RaiseMissingFile(name);
  return entry;
}

TOwned<TKelpImage> TSetupResources::LoadImage(const std::wstring& name) const {
  TOwned<TKelpImage> image = TKelpImage::CreateFromStream(GetFile(name).get());
  image->SetPixelOffsetMode(kpImagePixelOffsetHalf);
  return image;
}

TOwned<TKelpStringList> TSetupResources::LoadStrings(const std::wstring& name) const {
  TOwned<TKelpStringList> strings = MakeOwned<TKelpStringList>();
  strings->LoadFromStream(*GetFile(name));
  return strings;
}

TOwned<TMemoryStream> TSetupResources::GetLicense() const {
  TSetupScriptFile* entry = nullptr;
  const TSetupScriptGroup& license = FScript->License();
  if (!license.Find(GetLanguageFamily(), entry) && !license.Find(L"EN", entry))
    return nullptr;
  return GetFile(entry->Name);
}

std::wstring TSetupResources::GetLanguageFamily() const { return FLanguage->ReadString(L"File", L"Family", L"EN"); }

std::wstring TSetupResources::GetString(const std::wstring& section, const std::wstring& key) const {
  return ExpandVariables(FLanguage->ReadString(section, key, L""));
}

std::wstring TSetupResources::FormatString(const std::wstring& section, const std::wstring& key,
                                           std::initializer_list<TFormatArg> args) const {
  return FormatList(ReplaceVariables(kpDecodeLineBreaks(FLanguage->ReadString(section, key, L"")), true), args);
}

std::wstring TSetupResources::ExpandVariables(const std::wstring& text) const {
  return ReplaceVariables(kpDecodeLineBreaks(text), false);
}

std::wstring TSetupResources::ExpandPath(const std::wstring& text) const {
  return kpValidateFilePath(ReplaceVariables(text, false));
}

// With LiteralPercent every "%" of a value is doubled, so a folder named "100%s" stays a name in
// a text that is formatted afterwards.
std::wstring TSetupResources::ReplaceVariables(const std::wstring& text, bool literalPercent) const {
  struct TVariable {
    const wchar_t* Name;
    std::function<std::wstring()> Value;
  };
  TSetupProductInfo& product = FSetup.ProductInfo();
  const TVariable variables[] = {
      {L"$DEST", [&] { return FSetup.DestPath(); }},
      {L"$TEMP", [] { return kpGetTempPath(); }},
      {L"$LINK", [&] { return product.GetHomePage(); }},
      {L"$NAME", [&] { return product.GetProductName(); }},
      {L"$VERSION", [&] { return product.GetFullVersion(); }},
      {L"$DESKTOP", [&] { return FDesktopDir; }},
      {L"$STARTMENU", [&] { return FStartMenuDir; }},
      {L"$PROGRAMS", [&] { return FProgramFilesDir; }},
  };
  std::wstring result = text;
  for (const TVariable& variable : variables) {
    if (result.find(variable.Name) == std::wstring::npos)
      continue;
    std::wstring value = variable.Value();
    if (literalPercent)
      value = kpStringReplace(value, L"%", L"%%", false, false);
    result = kpStringReplace(result, variable.Name, value, false, false);
  }
  return result;
}

void TSetupResources::InitializeLanguages() {
  FLanguage->LoadFromStream(*GetFile(L"english.lng"));
  const std::wstring chosen = SetupLanguageDialog(*this, !FSetup.HasOption(soAuto));
  FLanguageName = chosen;
  TOwned<TKelpIniFile> language(TKelpIniFile::CreateInMemory());
  language->LoadFromStream(*GetFile(chosen));
  FLanguageName = kpExtractFileNameWithoutExt(chosen);
  FLanguage->Merge(*language, true);
}

// ---- TSetup -----------------------------------------------------------------------------------

TSetup* Setup = nullptr;

namespace {

// The window's messages: a numeric event and an error text, each carrying the address of the
// sender's record; status texts come as WM_COPYDATA.
constexpr UINT kEventMessage = WM_USER;
constexpr UINT kErrorMessage = WM_USER + 1;

struct TEventRecord {
  int32_t Event;
  intptr_t Param;
};

// Counts one of the worker's calls that the main thread is inside of, for the call's length.
class TWorkerCallScope {
public:
  explicit TWorkerCallScope(int& depth) : FDepth(++depth) {}
  ~TWorkerCallScope() { --FDepth; }
  TWorkerCallScope(const TWorkerCallScope&) = delete;
  TWorkerCallScope& operator=(const TWorkerCallScope&) = delete;

private:
  int& FDepth;
};

// Path made absolute (relative to the current folder) with short names expanded; unchanged when
// the system cannot say.
std::wstring AbsolutePath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0)
    return kpExpandFileName(path);
  std::wstring result(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, result.data(), nullptr);
  if (length == 0 || length >= needed)
    return kpExpandFileName(path);
  result.resize(length);
  return kpExpandFileName(result);
}

void LogException(std::wstring_view context) noexcept {
  kpLogException(kpLogFileName(), L"App", std::current_exception(), context);
}

}  // namespace

TSetup& SetupContext() {
  if (Setup == nullptr)
    throw EInvalidOperation(L"There is no setup context");
  return *Setup;
}

void SetupAddError(const std::wstring& text) {
  if (Setup != nullptr)
    Setup->AddError(text);
}

TSetup::TSetup(const std::wstring& commandLine) : TSetup(commandLine, SetupExecutablePackages()) {}

TSetup::TSetup(const std::wstring& commandLine, TSetupPackageStreams streams) {
  if (Setup != nullptr)
    throw EInvalidOperation(L"The setup context exists already");
  Setup = this;
  try {
    Construct(commandLine, std::move(streams));
  } catch (...) {
    kpDestroyUtilWindow(FHandle);
    Setup = nullptr;
    throw;
  }
}

void TSetup::Construct(const std::wstring& commandLine, TSetupPackageStreams streams) {
  FSettings.reset(TKelpIniFile::CreateInMemory());
  FErrors = MakeOwned<TKelpStringList>();
  if (ProductInfoClass == nullptr)
    throw EInstallerGeneralError(L"Setup is malformed");
  FProductInfo.reset(kpCreateAs<TSetupProductInfo>(ProductInfoClass));
  FResources = MakeOwned<TSetupResources>(*this, std::move(streams));
  FExtractHelper = MakeOwned<TSetupExtractHelper>();
  FHandle = CreateServiceWindow(TKelpWndMethod::Bind<&TSetup::WndProc>(this), L"TSetup");
  ParseCommandLine(commandLine);
}

TSetup::~TSetup() {
  FThread.reset();
  FThreadToFree.reset();
  kpDestroyUtilWindow(FHandle);
  FHandle = nullptr;
  FSettings.reset();
  FErrors.reset();
  FreeListeners();
  FProductInfo.reset();
  FExtractHelper.reset();
  FResources.reset();
  if (Setup == this)
    Setup = nullptr;
}

void TSetup::FreeListeners() noexcept {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FListeners.clear();
}

// ---- Command line

namespace {

// The uninstaller's package lies beside it, where a portable installation's user may put any
// package: it is read for its list alone. Without that list, or with anything else in it, an
// elevated run would install what it holds.
bool IsUninstallList(const TSetupPackageReader& package) {
  const TSetupPackageFileTable& table = *package.FileTable();
  return table.Count() == 1 && kpSameText(table.Items(0)->Name, L"Uninstall.ini");
}

}  // namespace

void TSetup::ParseCommandLine(const std::wstring& commandLine) {
  const bool unattended = TKelpCommandLineProcessor::HasCommand(commandLine, L"AUTO");
  const TSetupPackageReader& product = FResources->ProductPackage();
  if (IsUninstaller() || product.Contains(L"Uninstall.ini")) {
    if (!IsUninstallList(product))
      throw EInstallerMysteryError(L"Cannot start the Uninstaller");
    FUninstallMode = true;
    FOptions = 0;
    if (unattended) {
      SetOptionBit(soAuto, true);
      SetOptionBit(soSilent, TKelpCommandLineProcessor::HasCommand(commandLine, L"SILENT"));
    }
    return;
  }
  if (!unattended) {
    FOptions = SetupOptionBit(soUpdate);
    SetDestPath(FProductInfo->GetDefaultPath());
    return;
  }
  ParseInstallSwitches(commandLine);
}

void TSetup::ParseInstallSwitches(const std::wstring& commandLine) {
  auto has = [&](const wchar_t* name) { return TKelpCommandLineProcessor::HasCommand(commandLine, name); };
  FOptions = SetupOptionBit(soAuto);
  std::wstring destination;
  TKelpCommandLineProcessor::TryGetParams(commandLine, L"AUTO", destination);
  SetDestPath(destination.empty() ? FProductInfo->GetDefaultPath() : destination);
  auto addWith = [&](const wchar_t* name, TSetupOption option) {
    if (has(name))
      SetOptionBit(option, true);
  };
  addWith(L"NOBACKUP", soNoBackup);
  addWith(L"RUN", soRun);
  if (has(L"UPDATE")) {
    if (!FProductInfo->CanUpdate())
      RaiseFmt<EInstallerUpdateError>(L"Cannot install update on v%s", FProductInfo->FormatInstalledVersion());
  } else {
    addWith(L"PORTABLE", soPortable);
    addWith(L"SILENT", soSilent);
  }
  NormalizeOptions();
}

// ---- Options and destination

bool TSetup::HasOption(TSetupOption option) const noexcept {
  return option <= 7 && (FOptions & SetupOptionBit(option)) != 0;
}

void TSetup::SetOptionBit(TSetupOption option, bool enabled) noexcept {
  if (enabled)
    FOptions |= SetupOptionBit(option);
  else
    FOptions &= static_cast<TSetupOptions>(~SetupOptionBit(option));
}

void TSetup::SetOption(TSetupOption option, bool enabled) {
  if (option > 7)
    return;
  const TSetupOptions bit = SetupOptionBit(option);
  SetOptions(enabled ? FOptions | bit : FOptions & static_cast<TSetupOptions>(~bit));
}

void TSetup::SetOptions(TSetupOptions options) {
  constexpr TSetupOptions kUsedBits = 0x3F;
  constexpr TSetupOptions kFixedBits = SetupOptionBit(soAuto) | SetupOptionBit(soSilent);
  options &= kUsedBits;
  if (options == FOptions)
    return;
  if (((options ^ FOptions) & kFixedBits) != 0)
    throw EInstallerMysteryError(L"Invalid Arguments");
  FOptions = options;
  NormalizeOptions();
}

void TSetup::NormalizeOptions() {
  if (!FProductInfo->CanUpdate())
    SetOptionBit(soUpdate, false);
  if (IsDestInProgramFiles())
    SetOptionBit(soPortable, false);
}

void TSetup::SetDestPath(const std::wstring& path) {
  if (path == FDestPath)
    return;
  FDestPath = path.empty() ? std::wstring() : kpIncludeTrailingPathDelimiter(AbsolutePath(path));
  FProductInfo->Load();
  const bool updatable = FProductInfo->CanUpdate();
  SetOptionBit(soUpdate, updatable);
  if (updatable && FProductInfo->IsPortable())
    SetOptionBit(soPortable, true);
  NormalizeOptions();
}

bool TSetup::IsDestInProgramFiles() const {
  auto under = [&](const std::wstring& folder) {
    return !folder.empty() && kpStartsWith(FDestPath, folder, true);
  };
  return under(FResources->ProgramFilesDir()) || under(FResources->ProgramFilesX86Dir());
}

// ---- Listeners

void TSetup::AddListener(IInstallerNotify* listener) {
  if (listener == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FListeners.push_back(listener);
}

void TSetup::RemoveListener(IInstallerNotify* listener) {
  if (listener == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  IUnknown* identity = kpCanonicalUnknown(listener);
  for (size_t i = 0; i < FListeners.size(); ++i) {
    if (kpCanonicalUnknown(FListeners[i]) != identity)
      continue;
    FListeners.erase(FListeners.begin() + static_cast<ptrdiff_t>(i));
    for (TListenerWalk* walk = FWalks; walk != nullptr; walk = walk->Outer) {
      if (static_cast<int>(i) <= walk->Next)
        --walk->Next;
    }
    return;
  }
}

// ---- Events

void TSetup::Send(UINT message, WPARAM wParam, const void* record) {
  {
    std::lock_guard<std::mutex> lock(FSendingLock);
    FSending.push_back(TSending{record, !kpIsMainThread()});
  }
  kpSendMessage(FHandle, message, wParam, reinterpret_cast<LPARAM>(record));
  std::lock_guard<std::mutex> lock(FSendingLock);
  FSending.erase(std::find_if(FSending.begin(), FSending.end(), [record](const TSending& s) { return s.Record == record; }));
}

bool TSetup::IsSending(const void* record, bool* offMainThread) {
  std::lock_guard<std::mutex> lock(FSendingLock);
  const auto found =
      std::find_if(FSending.begin(), FSending.end(), [record](const TSending& s) { return s.Record == record; });
  if (record == nullptr || found == FSending.end())
    return false;
  if (offMainThread != nullptr)
    *offMainThread = found->OffMainThread;
  return true;
}

void TSetup::SendEvent(int32_t event, int32_t param) {
  const TEventRecord record{event, param};
  Send(kEventMessage, 0, &record);
}

void TSetup::SendText(int32_t event, const std::wstring& text) {
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(static_cast<intptr_t>(event));
  data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(text.data());
  Send(WM_COPYDATA, reinterpret_cast<WPARAM>(FHandle), &data);
}

void TSetup::AddError(const std::wstring& text) {
  if (kpIsMainThread())
    FErrors->Add(text);
  else
    Send(kErrorMessage, 0, &text);
}

void TSetup::WndProc(TMessage& message) {
  const void* record = reinterpret_cast<const void*>(message.LParam);
  bool answerable = false;
  switch (message.Msg) {
    case kEventMessage:
      if (IsSending(record, &answerable)) {
        const auto* event = static_cast<const TEventRecord*>(record);
        NotifyListeners(event->Event, event->Param, answerable);
      }
      break;
    case kErrorMessage:
      if (IsSending(record))
        FErrors->Add(*static_cast<const std::wstring*>(record));
      break;
    case WM_COPYDATA:
      if (message.WParam == reinterpret_cast<WPARAM>(FHandle) && IsSending(record, &answerable)) {
        const auto* data = static_cast<const COPYDATASTRUCT*>(record);
        const std::wstring text(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        NotifyListeners(static_cast<int32_t>(static_cast<intptr_t>(data->dwData)),
                        reinterpret_cast<intptr_t>(text.c_str()), answerable);
      }
      break;
    default:
      kpDefWindowProc(FHandle, message);
      return;
  }
  FreeDeferredThread(message.Result);
}

void TSetup::Synchronize(const std::function<void()>& proc) {
  if (kpIsMainThread()) {
    proc();
    return;
  }
  const TSetupThread* worker = TSetupThread::Current();
  TSetupAction::CheckCancelled();
  TThread::Synchronize([&] {
    // A cancel that came while this call waited for its turn leaves nothing to ask.
    if (worker != nullptr && worker->Terminated())
      return;
    // Only the context's own worker waits on a call here that FreeThread would wait for.
    std::optional<TWorkerCallScope> serving;
    if (worker != nullptr && worker == FThread.get())
      serving.emplace(FWorkerCallDepth);
    proc();
  });
  TSetupAction::CheckCancelled();
}

void TSetup::NotifyListeners(int32_t event, intptr_t param, bool answerable) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TWorkerCall call;
  ++FWorkerCallDepth;
  struct TLeave {
    TSetup& Owner;
    TWorkerCall& Call;
    TWorkerCall* Outer;
    ~TLeave() {
      Owner.FAnswerable = Outer;
      if (!Call.Answered)
        --Owner.FWorkerCallDepth;
    }
  } leave{*this, call, std::exchange(FAnswerable, answerable ? &call : nullptr)};
  if (event == SETUP_NOTIFY_FINISHED) {
    FState = ssFinished;
    if (param != 0) {
      try {
        FErrors->Add(FResources->GetString(L"Common", L"E4"));
      } catch (...) {
        LogException(L"TSetup");
      }
    }
  }
  CallListeners(event, param);
}

// Last registered first. A listener's failure is logged and does not keep the event from the rest.
void TSetup::CallListeners(int32_t event, intptr_t param) {
  TListenerWalk walk{static_cast<int>(FListeners.size()) - 1, FWalks};
  FWalks = &walk;
  struct TPop {
    TListenerWalk*& Walks;
    TListenerWalk* Outer;
    ~TPop() { Walks = Outer; }
  } pop{FWalks, walk.Outer};
  while (walk.Next >= 0) {
    IInstallerNotify* listener = FListeners[static_cast<size_t>(walk.Next--)];
    try {
      listener->Notify(event, param);
    } catch (...) {
      LogException(L"IInstallerNotify");
    }
  }
}

// ---- The run

namespace {

// Path without its "\\?\" or "\\?\UNC\" prefix: "C:\x" and "\\server\share\x".
std::wstring WithoutLongPathPrefix(const std::wstring& path) {
  if (kpStartsWith(path, L"\\\\?\\UNC\\", true))
    return L"\\\\" + path.substr(8);
  if (kpStartsWith(path, L"\\\\?\\", false))
    return path.substr(4);
  return path;
}

// "C:\", "\\server\share\" and their "\\?\" forms; Folder has its trailing "\".
bool IsRootFolder(const std::wstring& folder) {
  const std::wstring rest = WithoutLongPathPrefix(folder);
  const bool unc = kpIsUNCPath(rest);
  int components = 0;
  kpSplitString(unc ? rest.substr(2) : rest, L"\\", [&](const wchar_t* first, const wchar_t* last) {
    if (first != last)
      ++components;
  });
  return components <= (unc ? 2 : 1);
}

// An update archives and deletes the files of its destination, and a removal what its list
// names there: a root, the system's folders and a user's own folders are never a product's. Each
// is compared by what the system calls it, so neither another spelling ("\\?\", "..", a short
// name) nor a link into one of them passes.
bool IsProtectedFolder(const std::wstring& folder) {
  const std::wstring resolved = kpIncludeTrailingPathDelimiter(kpResolvedPath(folder));
  auto resolve = [](const std::wstring& path) { return kpIncludeTrailingPathDelimiter(kpResolvedPath(path)); };
  if (IsRootFolder(resolved) || kpStartsWith(resolved, resolve(ShellGetSpecialFolderPath(CSIDL_WINDOWS)), true))
    return true;
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                    CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA, CSIDL_COMMON_DESKTOPDIRECTORY,
                    CSIDL_COMMON_DOCUMENTS, CSIDL_PROFILE, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_DESKTOPDIRECTORY,
                    CSIDL_PERSONAL}) {
    const std::wstring special = ShellGetSpecialFolderPath(csidl);
    // The folders that hold every user's profile and the public one, and the user's "AppData"
    // that holds the roaming and the local application data.
    const bool parentToo = csidl == CSIDL_PROFILE || csidl == CSIDL_COMMON_DESKTOPDIRECTORY ||
                           csidl == CSIDL_APPDATA || csidl == CSIDL_LOCAL_APPDATA;
    if (kpSameText(resolved, resolve(special)) ||
        (parentToo && kpSameText(resolved, resolve(kpExtractFilePath(kpExcludeTrailingPathDelimiter(special))))))
      return true;
  }
  return false;
}

// Folder (with its trailing "\") is one absolute folder: a drive or a share, then names that are
// plain file names (no device, no "..", no stream, no wildcard, no trailing dot or space), none
// holding the ";" that joins a list of folders in one switch.
bool IsOneFolderPath(const std::wstring& folder) {
  std::wstring rest = WithoutLongPathPrefix(folder);
  const bool drive = rest.size() >= 3 && (rest[0] | 0x20) >= L'a' && (rest[0] | 0x20) <= L'z' && rest[1] == L':' &&
                     rest[2] == L'\\';
  if (drive)
    rest.erase(0, 3);
  else if (kpIsUNCPath(rest))
    rest.erase(0, 2);
  else
    return false;
  rest = kpExcludeTrailingPathDelimiter(rest);
  return rest.empty() || (rest.find(L';') == std::wstring::npos && kpIsSafeRelativeName(rest));
}

// "C:\..." (either delimiter) or a share, with or without "\\?\": a path that names its folder
// whatever the current folder and drive are.
bool IsFullPath(const std::wstring& path) {
  const std::wstring rest = WithoutLongPathPrefix(path);
  const auto delimiter = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (rest.size() >= 2 && delimiter(rest[0]) && delimiter(rest[1]))
    return true;
  return rest.size() >= 3 && ((rest[0] | 0x20) >= L'a' && (rest[0] | 0x20) <= L'z') && rest[1] == L':' &&
         delimiter(rest[2]);
}

// The drive letter of a full path with its colon ("Q:"); empty for a share.
std::wstring DriveOf(const std::wstring& path) {
  const std::wstring rest = WithoutLongPathPrefix(path);
  return rest.size() >= 2 && rest[1] == L':' ? rest.substr(0, 2) : std::wstring();
}

}  // namespace

TSetupDestProblem SetupCheckDestPath(const std::wstring& path) {
  if (path.empty())
    return TSetupDestProblem::Empty;
  if (!IsFullPath(path))
    return TSetupDestProblem::Relative;
  const std::wstring drive = DriveOf(path);
  if (!drive.empty() && GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_NO_ROOT_DIR)
    return TSetupDestProblem::NoSuchDrive;
  const std::wstring folder = kpIncludeTrailingPathDelimiter(AbsolutePath(path));
  if (!IsOneFolderPath(folder))
    return TSetupDestProblem::BadName;
  if (IsProtectedFolder(folder))
    return TSetupDestProblem::Reserved;
  return TSetupDestProblem::None;
}

std::wstring SetupDestProblemText(TSetupDestProblem problem, const std::wstring& path) {
  switch (problem) {
    case TSetupDestProblem::None: return L"";
    case TSetupDestProblem::Empty: return L"DestPath is empty";
    case TSetupDestProblem::Relative: return Format(L"\"%s\" is no full path of a folder", path);
    case TSetupDestProblem::NoSuchDrive: return Format(L"The drive of \"%s\" does not exist", path);
    case TSetupDestProblem::BadName:
    case TSetupDestProblem::Reserved: break;
  }
  return Format(L"\"%s\" cannot be used as the installation folder", path);
}

void TSetup::Start(bool wait) {
  if (FState != ssIdle)
    return;
  const TSetupDestProblem problem = SetupCheckDestPath(FDestPath);
  if (problem != TSetupDestProblem::None)
    throw EInstallerInstallError(SetupDestProblemText(problem, FDestPath));
  // A removal or an update goes wherever an installation went; the length holds for new ones.
  if (!FUninstallMode && !HasOption(soUpdate) &&
      kpExcludeTrailingPathDelimiter(FDestPath).size() > size_t(SetupMaxDestPathLength))
    RaiseFmt<EInstallerInstallError>(L"\"%s\" cannot be used as the installation folder", FDestPath);
  NormalizeOptions();
  FState = ssRunning;
  FThread.reset(New<TSetupThread>(*this));
  // A copy of the handle: a listener may free the thread while this wait still runs.
  TKernelHandle thread;
  if (wait && !DuplicateHandle(GetCurrentProcess(), FThread->Handle(), GetCurrentProcess(), thread.Put(), SYNCHRONIZE,
                               FALSE, 0))
    RaiseOSError(L"DuplicateHandle", GetLastError());
  FThread->Start();
  if (thread)
    kpWaitForObject(thread.Get(), INFINITE);
}

// ReplyMessage answers the innermost sent message, which is the notification itself: a
// notification that the main thread sends itself is no sent message, and is never answerable.
void TSetup::AnswerWorker() {
  if (FAnswerable == nullptr || FAnswerable->Answered)
    return;
  ReplyMessage(0);
  FAnswerable->Answered = true;
  --FWorkerCallDepth;
}

void TSetup::CancelRun() {
  if (FThread)
    FThread->Terminate();
}

bool TSetup::FreeThread() {
  // The worker may be waiting for a call the main thread is inside of: cancel now, wait once it
  // returned.
  if (FWorkerCallDepth > 0) {
    CancelRun();
    if (FThread)
      FThreadToFree = std::move(FThread);
    return FThreadFreeing == nullptr && !FThreadToFree;
  }
  if (FThreadFreeing != nullptr) {
    WaitForFreeing();
    return true;
  }
  if (!FThread && !FThreadToFree)
    return true;
  FreeWorker(FThread ? FThread : FThreadToFree);
  return true;
}

// Served inside another FreeThread's wait: the same worker is waited for through a handle of its
// own, since the outer wait frees the object once it is over.
void TSetup::WaitForFreeing() {
  TKernelHandle handle;
  if (!DuplicateHandle(GetCurrentProcess(), FThreadFreeing->Handle(), GetCurrentProcess(), handle.Put(), SYNCHRONIZE,
                       FALSE, 0))
    RaiseOSError(L"DuplicateHandle", GetLastError());
  FThreadFreeing->Terminate();
  if (WaitForObjectServing(handle.Get(), INFINITE) == wrError)
    RaiseOSError(L"WaitForSingleObject", GetLastError());
}

// The worker stays known while it is waited for, so that a FreeThread served inside that wait
// waits for it too instead of finding none.
void TSetup::FreeWorker(TOwned<TSetupThread>& worker) {
  TOwned<TSetupThread> thread = std::move(worker);
  FThreadFreeing = thread.get();
  struct TForget {
    TSetupThread*& Freeing;
    ~TForget() { Freeing = nullptr; }
  } forget{FThreadFreeing};
  thread.reset();
}

// Called after each of the worker's reports: the first one that returns with no call of the
// worker left on the stack frees a deferred thread. A close inside a synchronized call is freed
// here too, after the worker's next report; its last one, the finished event, always comes.
void TSetup::FreeDeferredThread(LRESULT result) {
  if (FWorkerCallDepth > 0 || !FThreadToFree)
    return;
  // Answers the worker's report first: it must get on to its end while the thread is waited for.
  ReplyMessage(result);
  FreeWorker(FThreadToFree);
}

void TSetup::RunPostInstallActions() {
  if (FState != ssFinished || HasErrors() || FUninstallMode || FPostInstallDone)
    return;
  FPostInstallDone = true;
  const bool byDefault = HasOption(soAuto) && HasOption(soUpdate) && HasOption(soRun);
  const TSetupScriptGroup& actions = FResources->Script().Actions();
  std::exception_ptr firstFailure;
  for (int i = 0; i < actions.GetCount(); ++i) {
    const std::wstring& name = actions.GetItem(i)->Name;
    if (!FSettings->ReadBool(L"Actions", name, byDefault))
      continue;
    try {
      TSetupSpawnService::Spawn(FResources->ExpandPath(name));
    } catch (...) {
      if (!firstFailure)
        firstFailure = std::current_exception();
    }
  }
  if (firstFailure)
    std::rethrow_exception(firstFailure);
}
