#include "Setup.Core.Extract.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.FileSystem.Tree.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Handles.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Utils.h"
#include "Setup.Core.h"

#include <algorithm>
#include <numeric>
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
  // A tree that holds the destination open already serves every target below it: its levels
  // stay open from one target to the next.
  if (!tree.Valid() || !kpSameText(tree.Path(), dest)) {
    kpForceDirectories(dest);
    if (!tree.Open(dest)) {
      if (GetLastError() == kpErrorLinkRefused)
        RaiseLink(kpExcludeTrailingPathDelimiter(dest));
      throw EInstallerInstallError(CommonText(L"E3", {dest}));
    }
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

}  // namespace

// The bytes one target receives: once, in order, a piece at a time, from a held payload or a
// decode of a streamed package.
class TSetupEntrySource {
public:
  virtual ~TSetupEntrySource() = default;
  // The MD5 of all the entry's bytes as hexadecimal text, without taking any of them.
  virtual std::wstring Md5() = 0;
  // Calls Proc with every byte, in order and in pieces. Once, unless SkipRest came first.
  virtual void WriteTo(const std::function<void(std::span<const uint8_t> piece)>& proc) = 0;
  // The bytes are not wanted: they go by unwritten.
  virtual void SkipRest() = 0;
};

namespace {

constexpr size_t kPassPiece = 0x400000;  // the most a write takes from a pass's window at once

template <class TUpdate>
std::wstring Md5Of(TUpdate&& update) {
  TKelpHashState state;
  TKelpHashMD5::Initialize(state);
  try {
    update(state);
  } catch (...) {
    TKelpHashMD5::FreeState(state);
    throw;
  }
  return TKelpHashMD5::Finalize(state);
}

// An entry's bytes as a decode from its package's start gives them: a pass of its own, which
// checks nothing the package was not checked for when it was opened.
std::wstring EntryMd5(const TSetupPackageReader& package, const TSetupPackageFileTableItem& item) {
  return Md5Of([&](TKelpHashState& state) {
    package.ReadFileBytes(item, [&state](std::span<const uint8_t> piece) { TKelpHashMD5::UpdateBytes(state, piece); });
  });
}

// A held payload: the bytes are in memory already.
class THeldSource : public TSetupEntrySource {
public:
  explicit THeldSource(std::span<const uint8_t> bytes) : FBytes(bytes) {}
  std::wstring Md5() override {
    return Md5Of([&](TKelpHashState& state) { TKelpHashMD5::UpdateBytes(state, FBytes); });
  }
  void WriteTo(const std::function<void(std::span<const uint8_t> piece)>& proc) override {
    for (size_t done = 0; done < FBytes.size();) {
      const size_t chunk = std::min(kWriteChunk, FBytes.size() - done);
      proc(FBytes.subspan(done, chunk));
      done += chunk;
    }
  }
  void SkipRest() override {}

private:
  std::span<const uint8_t> FBytes;
};

// The entry at the pass's position: its bytes are taken from the pass's window as it decodes.
class TPassSource : public TSetupEntrySource {
public:
  TPassSource(TSetupPackagePass& pass, const TSetupPackageEntry& entry)
      : FPass(pass), FEntry(entry), FRemaining(entry.Item->Size) {}
  std::wstring Md5() override { return EntryMd5(*FEntry.Package, *FEntry.Item); }
  void WriteTo(const std::function<void(std::span<const uint8_t> piece)>& proc) override {
    const int64_t count = FRemaining;
    FRemaining = 0;
    FPass.Take(count, kPassPiece, proc);
  }
  void SkipRest() override {
    FPass.Skip(FRemaining);
    FRemaining = 0;
  }

private:
  TSetupPackagePass& FPass;
  TSetupPackageEntry FEntry;
  int64_t FRemaining;
};

// An entry of a streamed package read by itself, by a decode up to it.
class TDecodedSource : public TSetupEntrySource {
public:
  explicit TDecodedSource(const TSetupPackageEntry& entry) : FEntry(entry) {}
  std::wstring Md5() override { return EntryMd5(*FEntry.Package, *FEntry.Item); }
  void WriteTo(const std::function<void(std::span<const uint8_t> piece)>& proc) override {
    FEntry.Package->ReadFileBytes(*FEntry.Item, proc);
  }
  void SkipRest() override {}

private:
  TSetupPackageEntry FEntry;
};

std::unique_ptr<TSetupEntrySource> SourceOf(const TSetupPackageEntry& entry) {
  if (entry.Package->Streamed())
    return std::make_unique<TDecodedSource>(entry);
  return std::make_unique<THeldSource>(entry.Package->FileBytes(*entry.Item));
}

// The file is read through a buffer: the hash takes a stream in small blocks.
bool HoldsBytes(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target,
                TSetupEntrySource& source) {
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
  const std::wstring existing = Md5Of([&](TKelpHashState& state) { TKelpHashMD5::UpdateStream(state, file); });
  return kpSameText(existing, source.Md5());
}

// Unbuffered: the bytes are in memory already (a held payload, a pass's window), and every write
// is checked where it happens, so a full disk ends the extraction instead of leaving a short file
// behind. A cancel is looked for before every piece: a large file must not hold the worker long
// after the user stopped it.
void WriteAll(TKelpFileStream& dest, TSetupEntrySource& source) {
  source.WriteTo([&dest](std::span<const uint8_t> piece) {
    for (size_t done = 0; done < piece.size();) {
      TSetupAction::CheckCancelled();
      const int32_t written = dest.Write(piece.data() + done, static_cast<int32_t>(piece.size() - done));
      if (written <= 0)
        RaiseOSError(L"WriteFile", GetLastError());
      done += static_cast<size_t>(written);
    }
  });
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
                      TSetupEntrySource& source) {
  try {
    return HoldsBytes(folder, name, target, source);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

void TSetupExtractHelper::Extract(const TSetupScriptFile& file) {
  TKelpTree tree;
  ExtractEntry(tree, SetupContext().Resources().ExpandPath(file.Name), file, &SourceOf);
}

void TSetupExtractHelper::ExtractEntry(TKelpTree& tree, const std::wstring& target, const TSetupScriptFile& file,
                                       const TSourceOf& sourceOf) {
  ForTarget(target, [&] {
    TSetupAction::CheckCancelled();
    std::wstring name;
    const TKelpTreeFolder& folder = FolderOfTarget(tree, target, name);
    const std::unique_ptr<TSetupEntrySource> source = sourceOf(SetupContext().Resources().FindFile(file.GetSourceName()));
    TOwned<TKelpFileStream> dest;
    if (!CreateTargetStream(folder, name, target, *source, dest)) {
      source->SkipRest();
      return;
    }
    try {
      WriteAll(*dest, *source);
    } catch (const EAbort&) {
      // A cancelled run leaves no file cut short.
      dest.reset();
      folder.DeleteEntry(name, kpEntryFile);
      throw;
    }
    dest.reset();  // closed before anything runs or lists it
  });
}

namespace {

struct TPlannedFile {
  const TSetupScriptFile* File = nullptr;
  std::wstring Target;
  TSetupPackageEntry Entry;  // no package when neither package has the file
};

// The files in script order, except that those of the streamed package come in their package's
// order, in the places that such files had.
std::vector<TPlannedFile> PlanFiles(const std::vector<const TSetupScriptFile*>& files,
                                    const TSetupPackageReader* streamed) {
  const TSetupResources& resources = SetupContext().Resources();
  std::vector<TPlannedFile> plan(files.size());
  std::vector<size_t> places;
  for (size_t i = 0; i < files.size(); ++i) {
    plan[i].File = files[i];
    plan[i].Target = resources.ExpandPath(files[i]->Name);
    resources.TryFindFile(files[i]->GetSourceName(), plan[i].Entry);
    if (streamed != nullptr && plan[i].Entry.Package == streamed)
      places.push_back(i);
  }
  std::vector<TPlannedFile> ordered;
  ordered.reserve(places.size());
  for (size_t place : places)
    ordered.push_back(plan[place]);
  std::stable_sort(ordered.begin(), ordered.end(), [](const TPlannedFile& a, const TPlannedFile& b) {
    return a.Entry.Item->Offset < b.Entry.Item->Offset;
  });
  for (size_t i = 0; i < places.size(); ++i)
    plan[places[i]] = std::move(ordered[i]);
  return plan;
}

}  // namespace

std::unique_ptr<TSetupPackagePass> TSetupExtractHelper::BeginPass() const {
  const TSetupPackageReader& product = SetupContext().Resources().ProductPackage();
  if (!product.Streamed())
    return nullptr;
  return std::make_unique<TSetupPackagePass>(product);
}

void TSetupExtractHelper::ExtractFiles(const std::vector<const TSetupScriptFile*>& files,
                                       const std::function<void(size_t done, size_t count)>& beforeEach,
                                       std::unique_ptr<TSetupPackagePass> begun) {
  const TSetupPackageReader& product = SetupContext().Resources().ProductPackage();
  const TSetupPackageReader* streamed = product.Streamed() ? &product : nullptr;
  const std::vector<TPlannedFile> plan = PlanFiles(files, streamed);
  std::unique_ptr<TSetupPackagePass> pass;
  if (streamed != nullptr && std::any_of(plan.begin(), plan.end(), [streamed](const TPlannedFile& planned) {
        return planned.Entry.Package == streamed;
      }))
    pass = begun && begun->Position() == 0 ? std::move(begun) : BeginPass();
  const TSourceOf sourceOf = [&pass, streamed](const TSetupPackageEntry& entry) -> std::unique_ptr<TSetupEntrySource> {
    if (entry.Package != streamed || entry.Item->Offset < pass->Position())
      return SourceOf(entry);
    pass->Skip(entry.Item->Offset - pass->Position());
    return std::make_unique<TPassSource>(*pass, entry);
  };
  TKelpTree tree;
  for (size_t i = 0; i < plan.size(); ++i) {
    beforeEach(i, plan.size());
    ExtractEntry(tree, plan[i].Target, *plan[i].File, sourceOf);
  }
  if (pass)
    pass->Finish();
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
  THeldSource held(source);
  return CreateTargetStream(folder, name, target, held, dest);
}

bool TSetupExtractHelper::CreateTargetStream(const TKelpTreeFolder& folder, const std::wstring& name,
                                             const std::wstring& target, TSetupEntrySource& source,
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
        SurelyHoldsBytes(*folder, name, target, *SourceOf(setup.Resources().FindFile(file.GetSourceName()))))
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
