#include "Setup.Core.Extract.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.FileSystem.Tree.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Handles.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Utils.h"
#include "Setup.Core.h"

#include <algorithm>
#include <vector>

std::atomic<unsigned long> SetupHeldFileRetryDelay{750};

namespace {

constexpr size_t kWriteChunk = 0x100000;
// Abort, retry and ignore, the warning icon, retry as the default button.
constexpr UINT kLockedFileQuestion = MB_ABORTRETRYIGNORE | MB_ICONWARNING | MB_DEFBUTTON2;
// An unattended run tries a held file this often, SetupHeldFileRetryDelay apart, before it gives up.
constexpr int kUnattendedAttempts = 5;

[[noreturn]] void RaiseLink(const std::wstring& name) {
  RaiseFmt<EInstallerInstallError>(L"\"%s\" is a junction or symbolic link; Setup writes nothing through it", name);
}

std::wstring CommonText(const std::wstring& key, std::initializer_list<TFormatArg> args) {
  return SetupContext().Resources().FormatString(L"Common", key, args);
}

// An elevated installer must not be steered out of the destination: the target has to name a file
// below it.
const std::wstring& CheckBelowDestination(const std::wstring& target) {
  const std::wstring& dest = SetupContext().DestPath();
  if (dest.empty() || target.size() <= dest.size() || !kpStartsWith(target, dest, true) ||
      !kpIsSafeRelativeName(target.substr(dest.size())))
    RaiseFmt<EInstallerInstallError>(L"The target lies outside the destination folder \"%s\"", dest);
  return dest;
}

// Every folder between the destination and the target is reached from the destination level by
// level, so a link planted in one carries no write elsewhere. The destination itself is made (as
// the system resolves the folders above it) when it is missing, and must be no link.
const TKelpTreeFolder& FolderOfTarget(TKelpTree& tree, const std::wstring& target, std::wstring& name) {
  const std::wstring& dest = CheckBelowDestination(target);
  kpForceDirectories(dest);
  if (!tree.Open(dest)) {
    if (GetLastError() == kpErrorLinkRefused)
      RaiseLink(kpExcludeTrailingPathDelimiter(dest));
    throw EInstallerInstallError(CommonText(L"E3", {dest}));
  }
  const TKelpTreeFolder* folder = tree.FolderOf(target, name, true);
  if (folder != nullptr)
    return *folder;
  if (GetLastError() == kpErrorLinkRefused)
    RaiseLink(tree.FailedPath());
  throw EInstallerInstallError(CommonText(L"E3", {kpExtractFilePath(target)}));
}

// For this process alone while it is written: nobody reads it half written or writes between.
bool TryCreate(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target,
               TOwned<TKelpFileStream>& dest) {
  TFileHandle file = folder.CreateFileEntry(name, 0);
  if (!file) {
    if (GetLastError() == kpErrorLinkRefused)
      RaiseLink(target);
    return false;
  }
  dest = MakeOwned<TKelpFileStream>(file.Release(), target);
  return true;
}

// The file is read through a buffer: the hash takes a stream in small blocks.
bool HoldsBytes(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target,
                std::span<const uint8_t> bytes) {
  TFileHandle handle = folder.OpenEntry(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        TKelpEntryOpen::Existing, kpEntryFile);
  if (!handle) {
    if (GetLastError() == kpErrorLinkRefused)
      RaiseLink(target);
    RaiseFileOpenError(target, GetLastError());
  }
  TOwned<TKelpFileStream> stream = MakeOwned<TKelpFileStream>(handle.Release(), target);
  TKelpBufferedFileStream file(stream.get(), TKelpBufferedFileStream::kBufferSize);
  (void)stream.release();
  TKelpHashState state;
  TKelpHashMD5::Initialize(state);
  try {
    TKelpHashMD5::UpdateStream(state, file);
  } catch (...) {
    TKelpHashMD5::FreeState(state);
    throw;
  }
  const std::wstring existing = TKelpHashMD5::Finalize(state);
  TKelpHashMD5::Initialize(state);
  TKelpHashMD5::UpdateBytes(state, bytes);
  return kpSameText(existing, TKelpHashMD5::Finalize(state));
}

// Unbuffered: the bytes are in memory already, and every write is checked where it happens, so a
// full disk ends the extraction instead of leaving a short file behind. A cancel is looked for
// before every chunk: a large file must not hold the worker long after the user stopped it.
void WriteAll(TKelpFileStream& dest, std::span<const uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    TSetupAction::CheckCancelled();
    const size_t chunk = std::min(kWriteChunk, bytes.size() - done);
    const int32_t written = dest.Write(bytes.data() + done, static_cast<int32_t>(chunk));
    if (written <= 0)
      RaiseOSError(L"WriteFile", GetLastError());
    done += static_cast<size_t>(written);
  }
}

// Every failure about one entry names its target first; a cancelled run's EAbort passes as it is.
template <class TProc>
void ForTarget(const std::wstring& target, TProc&& proc) {
  try {
    proc();
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw EInstallerInstallError(target + L"\r\n" + e.Message());
  }
}

// Through the context, so that a close of the wizard while the question is open cancels the run
// instead of waiting for a worker that waits for the answer; a cancelled run raises EAbort.
int AskAboutLockedFile(const std::wstring& text) {
  int answer = 0;
  SetupContext().Synchronize([&] { answer = SetupMessageDialog(nullptr, text, L"", kLockedFileQuestion); });
  return answer;
}

// The folder of an existing Target, reached as FolderOfTarget reaches it but making nothing: null
// when the destination or a level below it is missing. Raises for a target outside and for a link
// on the way.
const TKelpTreeFolder* ExistingFolderOfTarget(TKelpTree& tree, const std::wstring& target, std::wstring& name) {
  const std::wstring& dest = CheckBelowDestination(target);
  if (!tree.Open(dest)) {
    if (GetLastError() == kpErrorLinkRefused)
      RaiseLink(kpExcludeTrailingPathDelimiter(dest));
    return nullptr;
  }
  const TKelpTreeFolder* folder = tree.FolderOf(target, name);
  if (folder == nullptr && GetLastError() == kpErrorLinkRefused)
    RaiseLink(tree.FailedPath());
  return folder;
}

// A program holds the entry against an open with Access (it did not share it): the only failure
// that says the file is in use rather than gone or forbidden.
bool HeldAgainst(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target, DWORD access) {
  const TFileHandle handle = folder.OpenEntry(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              TKelpEntryOpen::Existing, kpEntryFile);
  const DWORD error = GetLastError();
  if (!handle && error == kpErrorLinkRefused)
    RaiseLink(target);
  return !handle && error == ERROR_SHARING_VIOLATION;
}

// The file can be neither written over nor moved aside now: whoever holds it shares neither.
bool IsHeldAgainstReplacing(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target) {
  return HeldAgainst(folder, name, target, GENERIC_WRITE) && HeldAgainst(folder, name, target, DELETE);
}

// Bytes that cannot be read are no proof of the same content.
bool SurelyHoldsBytes(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target,
                      std::span<const uint8_t> bytes) {
  try {
    return HoldsBytes(folder, name, target, bytes);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

void TSetupExtractHelper::Extract(const TSetupScriptFile& file) {
  TSetup& setup = SetupContext();
  const std::wstring target = setup.Resources().ExpandPath(file.Name);
  ForTarget(target, [&] {
    TSetupAction::CheckCancelled();
    TKelpTree tree;
    std::wstring name;
    const TKelpTreeFolder& folder = FolderOfTarget(tree, target, name);
    const std::span<const uint8_t> bytes = setup.Resources().GetFileBytes(file.GetSourceName());
    TOwned<TKelpFileStream> dest;
    if (CreateTargetStream(folder, name, target, bytes, dest)) {
      try {
        WriteAll(*dest, bytes);
      } catch (const EAbort&) {
        // A cancelled run leaves no file cut short.
        dest.reset();
        folder.DeleteEntry(name, kpEntryFile);
        throw;
      }
      dest.reset();  // closed before anything runs or lists it
    }
  });
}

void TSetupExtractHelper::ForceDirectories(const std::wstring& dir) {
  if (!kpForceDirectories(dir))
    throw EInstallerInstallError(FormatCommon(L"E3", {dir}));
}

TSetupExtractHelper::TSetupExtractHelper() : FLeftAlone(MakeOwned<TKelpStringSet>(true)) {}

TSetupExtractHelper::~TSetupExtractHelper() = default;

bool TSetupExtractHelper::CreateTargetStream(const std::wstring& target, std::span<const uint8_t> source,
                                             TOwned<TKelpFileStream>& dest) {
  TKelpTree tree;
  std::wstring name;
  const TKelpTreeFolder& folder = FolderOfTarget(tree, target, name);
  return CreateTargetStream(folder, name, target, source, dest);
}

bool TSetupExtractHelper::CreateTargetStream(const TKelpTreeFolder& folder, const std::wstring& name,
                                             const std::wstring& target, std::span<const uint8_t> source,
                                             TOwned<TKelpFileStream>& dest) {
  if (TryCreate(folder, name, target, dest))
    return true;
  if (FLeftAlone->Contains(target) || HoldsBytes(folder, name, target, source))
    return false;
  // A running program's file can usually be moved although it cannot be overwritten.
  if (folder.RenameEntry(name, name + L".bak", false))
    FMovedAside.push_back(target + L".bak");
  for (int attempt = 1;; ++attempt) {
    if (TryCreate(folder, name, target, dest))
      return true;
    if (!WaitForHeldFile(target, attempt))
      return false;
  }
}

void TSetupExtractHelper::CheckReplaceable(const TSetupScriptFile& file) {
  TSetup& setup = SetupContext();
  const std::wstring target = setup.Resources().ExpandPath(file.Name);
  ForTarget(target, [&] {
    TKelpTree tree;
    std::wstring name;
    const TKelpTreeFolder* folder = ExistingFolderOfTarget(tree, target, name);
    if (folder == nullptr || !IsHeldAgainstReplacing(*folder, name, target) ||
        SurelyHoldsBytes(*folder, name, target, setup.Resources().GetFileBytes(file.GetSourceName())))
      return;
    for (int attempt = 1; WaitForHeldFile(target, attempt); ++attempt)
      if (!IsHeldAgainstReplacing(*folder, name, target))
        return;
  });
}

// Nobody answers a question in an unattended run, and a box there would hold a script for ever.
bool TSetupExtractHelper::WaitForHeldFile(const std::wstring& target, int attempt) {
  if (SetupContext().HasOption(soAuto)) {
    if (attempt >= kUnattendedAttempts)
      throw EInstallerInstallError(FormatCommon(L"E1", {target}));
    Sleep(SetupHeldFileRetryDelay);
    TSetupAction::CheckCancelled();
    return true;
  }
  switch (AskAboutLockedFile(FormatCommon(L"QM2", {target}))) {
    case IDRETRY:
      return true;
    case IDABORT:
      throw EInstallerInstallError(FormatCommon(L"E1", {target}));
    default:
      FLeftAlone->Include(target);
      return false;
  }
}

TOwned<TKelpFileStream> TSetupExtractHelper::TryOpenDestinationFile(const std::wstring& fileName, bool keepContent) {
  TKelpTree tree;
  std::wstring name;
  const TKelpTreeFolder& folder = FolderOfTarget(tree, fileName, name);
  TFileHandle file = folder.CreateFileEntry(name, 0, keepContent);
  if (!file) {
    if (GetLastError() == kpErrorLinkRefused)
      RaiseLink(fileName);
    return nullptr;
  }
  return MakeOwned<TKelpFileStream>(file.Release(), fileName);
}

TOwned<TKelpFileStream> TSetupExtractHelper::OpenDestinationFile(const std::wstring& fileName, bool keepContent) {
  TOwned<TKelpFileStream> file = TryOpenDestinationFile(fileName, keepContent);
  if (!file)
    RaiseFileOpenError(fileName, GetLastError());
  return file;
}

void TSetupExtractHelper::RemoveMovedAside() noexcept {
  const std::vector<std::wstring> movedAside = std::move(FMovedAside);
  FMovedAside.clear();
  try {
    TKelpTree tree;
    if (!movedAside.empty() && tree.Open(SetupContext().DestPath()))
      for (const std::wstring& fileName : movedAside)
        DeleteFileOrSchedule(tree, fileName);
  } catch (...) {
    // Out of memory at most; the files stay where they were moved.
  }
}

std::wstring TSetupExtractHelper::FormatCommon(const std::wstring& key, std::initializer_list<TFormatArg> args) const {
  return CommonText(key, args);
}
