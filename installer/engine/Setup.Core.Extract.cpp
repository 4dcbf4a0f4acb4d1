#include "Setup.Core.Extract.h"

#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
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

int AskAboutLockedFile(const std::wstring& text) {
  int answer = 0;
  TThread::Synchronize([&] { answer = SetupMessageDialog(nullptr, text, L"", kLockedFileQuestion); });
  return answer;
}

}  // namespace

void TSetupExtractHelper::Extract(const TSetupScriptFile& file) {
  TSetup& setup = SetupContext();
  const std::wstring target = setup.Resources().ExpandPath(file.Name);
  try {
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
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw EInstallerInstallError(target + L"\r\n" + e.Message());
  }
}

void TSetupExtractHelper::ForceDirectories(const std::wstring& dir) {
  if (!kpForceDirectories(dir))
    throw EInstallerInstallError(FormatCommon(L"E3", {dir}));
}

bool TSetupExtractHelper::CreateTargetStream(const std::wstring& target, std::span<const uint8_t> source,
                                             TOwned<TKelpFileStream>& dest) {
  if (TKelpFileStream::TryCreate(target, kTargetMode, dest))
    return true;
  if (HoldsBytes(target, source))
    return false;
  // A running program's file can usually be moved although it cannot be overwritten.
  kpMoveFile(target, target + L".bak");
  for (;;) {
    if (TKelpFileStream::TryCreate(target, kTargetMode, dest))
      return true;
    switch (AskAboutLockedFile(FormatCommon(L"QM2", {target}))) {
      case IDRETRY:
        continue;
      case IDABORT:
        throw EInstallerInstallError(FormatCommon(L"E1", {target}));
      default:
        return false;
    }
  }
}

std::wstring TSetupExtractHelper::FormatCommon(const std::wstring& key, std::initializer_list<TFormatArg> args) const {
  return SetupContext().Resources().FormatString(L"Common", key, args);
}
