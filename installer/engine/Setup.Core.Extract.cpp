#include "Setup.Core.Extract.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Handles.h"
#include "Platform.Threads.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.h"

#include <algorithm>

namespace {

// Created or replaced, for reading and writing, shared with nobody while it is written.
constexpr uint16_t kTargetMode = fmCreate | fmShareDenyNone;
constexpr size_t kWriteChunk = 0x100000;
// Abort, retry and ignore, the warning icon, retry as the default button.
constexpr UINT kLockedFileQuestion = MB_ABORTRETRYIGNORE | MB_ICONWARNING | MB_DEFBUTTON2;
// An unattended run tries a held file this often, this far apart, before it gives up.
constexpr int kUnattendedAttempts = 5;
constexpr DWORD kUnattendedRetryDelay = 750;

bool IsLink(const std::wstring& name, bool& exists) {
  const DWORD attributes = kpFileGetAttr(name);
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  return exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

[[noreturn]] void RaiseLink(const std::wstring& name) {
  RaiseFmt<EInstallerInstallError>(L"\"%s\" is a junction or symbolic link; Setup writes nothing through it", name);
}

// An elevated installer must not be steered out of the destination: the script's target has to
// name a file below it, and a link planted in an existing folder of the destination would carry
// the write elsewhere. Folders that do not exist yet are made by Setup itself.
void CheckTarget(const std::wstring& target, const std::wstring& dest) {
  const bool below = !dest.empty() && target.size() > dest.size() && kpStartsWith(target, dest, true) &&
                     kpIsSafeRelativeName(target.substr(dest.size()));
  if (!below)
    RaiseFmt<EInstallerInstallError>(L"The target lies outside the destination folder \"%s\"", dest);
  bool exists = true;
  for (size_t at = target.find(L'\\', dest.size()); exists && at != std::wstring::npos;
       at = target.find(L'\\', at + 1)) {
    const std::wstring folder = target.substr(0, at);
    if (IsLink(folder, exists))
      RaiseLink(folder);
  }
  if (exists && IsLink(target, exists))
    RaiseLink(target);
}

// The file is read through a buffer: the hash takes a stream in small blocks.
bool HoldsBytes(const std::wstring& fileName, std::span<const uint8_t> bytes) {
  TOwned<TKelpBufferedFileStream> file;
  if (!TKelpBufferedFileStream::TryCreate(fileName, fmOpenRead | fmShareDenyNone, file))
    RaiseFileOpenError(fileName, GetLastError());
  TKelpHashState state;
  TKelpHashMD5::Initialize(state);
  try {
    TKelpHashMD5::UpdateStream(state, *file);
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

int AskAboutLockedFile(const std::wstring& text) {
  int answer = 0;
  TThread::Synchronize([&] { answer = SetupMessageDialog(nullptr, text, L"", kLockedFileQuestion); });
  return answer;
}

// A program holds the file against an open with Access (it did not share it): the only failure
// that says the file is in use rather than gone or forbidden.
bool HeldAgainst(const std::wstring& fileName, DWORD access) {
  const TFileHandle handle(CreateFileW(kpLongPathForm(fileName).c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !handle && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The file can be neither written over nor moved aside now: whoever holds it shares neither.
bool IsHeldAgainstReplacing(const std::wstring& fileName) {
  return HeldAgainst(fileName, GENERIC_WRITE) && HeldAgainst(fileName, DELETE);
}

// Bytes that cannot be read are no proof of the same content.
bool SurelyHoldsBytes(const std::wstring& fileName, std::span<const uint8_t> bytes) {
  try {
    return HoldsBytes(fileName, bytes);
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
    CheckTarget(target, setup.DestPath());
    ForceDirectories(kpExtractFilePath(target));
    const std::span<const uint8_t> bytes = setup.Resources().GetFileBytes(file.GetSourceName());
    TOwned<TKelpFileStream> dest;
    if (CreateTargetStream(target, bytes, dest)) {
      try {
        WriteAll(*dest, bytes);
      } catch (const EAbort&) {
        // A cancelled run leaves no file cut short.
        dest.reset();
        kpDeleteFile(target);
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
  if (TKelpFileStream::TryCreate(target, kTargetMode, dest))
    return true;
  if (FLeftAlone->Contains(target) || HoldsBytes(target, source))
    return false;
  // A running program's file can usually be moved although it cannot be overwritten.
  kpMoveFile(target, target + L".bak");
  for (int attempt = 1;; ++attempt) {
    if (TKelpFileStream::TryCreate(target, kTargetMode, dest))
      return true;
    if (!WaitForHeldFile(target, attempt))
      return false;
  }
}

void TSetupExtractHelper::CheckReplaceable(const TSetupScriptFile& file) {
  TSetup& setup = SetupContext();
  const std::wstring target = setup.Resources().ExpandPath(file.Name);
  ForTarget(target, [&] {
    CheckTarget(target, setup.DestPath());
    if (!kpFileExists(target) || !IsHeldAgainstReplacing(target) ||
        SurelyHoldsBytes(target, setup.Resources().GetFileBytes(file.GetSourceName())))
      return;
    for (int attempt = 1; WaitForHeldFile(target, attempt); ++attempt)
      if (!IsHeldAgainstReplacing(target))
        return;
  });
}

// Nobody answers a question in an unattended run, and a box there would hold a script for ever.
bool TSetupExtractHelper::WaitForHeldFile(const std::wstring& target, int attempt) {
  if (SetupContext().HasOption(soAuto)) {
    if (attempt >= kUnattendedAttempts)
      throw EInstallerInstallError(FormatCommon(L"E1", {target}));
    Sleep(kUnattendedRetryDelay);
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

std::wstring TSetupExtractHelper::FormatCommon(const std::wstring& key, std::initializer_list<TFormatArg> args) const {
  return SetupContext().Resources().FormatString(L"Common", key, args);
}
