#include "Setup.Core.h"

#include "Kelp.FileFormats.XML.Reader.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Messaging.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <sddl.h>

#include <cstring>
#include <memory>

namespace {

// ---- Installation script ----------------------------------------------------------------------

// The first attribute named exactly Name; the tree's own lookup would ignore case.
std::wstring AttributeValue(const TKelpXMLNode& node, std::wstring_view name) {
  const TKelpXMLAttributes& attributes = node.Attributes();
  for (int i = 0; i < attributes.Count(); ++i) {
    const TKelpXMLAttribute* attribute = attributes.GetItem(i);
    if (attribute->Name == name)
      return attribute->Value;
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

void ShellOpenChecked(const std::wstring& fileName, const std::wstring& parameters) {
  if (ShellExecuteNow(fileName, parameters))
    return;
  const DWORD error = GetLastError();
  throw EOSError(Format(L"Cannot open \"%s\". %s", fileName, SysErrorMessage(error)), error);
}

struct THandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using TProcessHandle = std::unique_ptr<void, THandleCloser>;

struct TLocalMemoryFree {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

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

void TSetupSpawnService::Open(const std::wstring& commandLine) {
  if (!commandLine.empty())
    ShellOpenChecked(commandLine, L"");
}

bool RunElevated(const std::wstring& commandLine) {
  TSetupSpawnService::Initialize(nullptr);
  const std::wstring parameters =
      Format(L"/%s=%d %s", L"skipuac", reinterpret_cast<intptr_t>(GSpawn.SpawnWindow), commandLine);
  HANDLE started = nullptr;
  if (!ShellStartElevated(kpGetExeFileName(), parameters, started))
    return false;
  TProcessHandle process(started);
  if (process)
    ServeChildUntilEnd(process.get());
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
  std::unique_ptr<void, TLocalMemoryFree> descriptorOwner(descriptor);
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

void RelaunchFromTemp() { RelaunchFromTemp(kpGetExeFileName(), GetCommandLineArgs()); }

void RelaunchFromTemp(const std::wstring& exeFileName, const std::wstring& arguments) {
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
  ShellOpenChecked(tempExe, Format(L"/%s=\"%s\" %s", L"PATH", kpExtractFilePath(exeFileName), arguments));
}

bool IsUninstaller() { return kpSameText(kpExtractFileName(kpGetExeFileName()), L"Uninstall.exe"); }
