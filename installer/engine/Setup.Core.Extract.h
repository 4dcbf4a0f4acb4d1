#pragma once
// Extraction of script entries into the destination: the per-file work of the extraction action
// and of any other action that writes a script entry. Runs on the worker thread; the one question
// it may ask (a target held by a running program) is asked on the main thread while the worker
// waits.
#include "Platform.Format.h"
#include "Platform.Objects.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TKelpFileStream;
class TKelpStringSet;
class TKelpTree;
class TKelpTreeFolder;
class TSetupPackagePass;
class TSetupScriptFile;
struct TSetupPackageEntry;
class TSetupEntrySource;

// One per context (TSetup::ExtractHelper); every operation reads the context Setup. Whatever it
// writes below the destination is reached from the destination level by level and opened once,
// checked on its handle (Kelp.Utils.FileSystem.Tree.h): a junction or link in the way ends the
// write before anything is written, with EInstallerInstallError
// '"<name>" is a junction or symbolic link; Setup writes nothing through it'.
//
// A target that a running program holds: an interactive run asks the user (Common/QM2: abort,
// retry, ignore) on the main thread; an unattended run (AUTO) asks nobody and tries again a few
// times over about three seconds before it gives up with Common/E1. A target the user chose to
// leave as it is stays so for the rest of the run, without a second question. A run cancelled
// while the question waits or is open asks nothing more and raises its EAbort (TSetup::Synchronize).
class TSetupExtractHelper : public TObject {
  PLATFORM_CLASS(TSetupExtractHelper, TObject)
public:
  TSetupExtractHelper();
  ~TSetupExtractHelper() override;

  // Writes the package entry File.GetSourceName() (product package, else setup package) to
  // Target = ExpandPath(File.Name), creating the folders it needs, straight from the package's
  // memory or, for a streamed package, from a decode of its stream up to the entry. Target must name a plain file below Setup's destination (kpIsSafeRelativeName of what
  // follows it), and neither the destination, nor a folder between the two, nor Target itself may
  // be a junction or a symbolic link. A target held by a running program is handled by
  // CreateTargetStream. Every failure raises EInstallerInstallError "<Target>\r\n<reason>", the
  // reason being the message of what failed: the folder (Common/E3), the missing entry ('Cannot
  // locate "<entry>" file in setup archive'), the user's abort (Common/E1), a file that can be
  // neither created nor read, a failed write, a link. Files written before stay. A cancelled run
  // (TSetupAction::CheckCancelled, looked at before every MiB written) raises its EAbort as it is,
  // the file cut short removed.
  void Extract(const TSetupScriptFile& file);
  // Extracts every one of Files as Extract does, calling BeforeEach(Done, Count) before each, and
  // takes the files of a streamed product package in the order its stream gives them, while its
  // pass decodes further (Setup.Core.Package.h): the files of the other packages, and those the
  // packages lack, keep their places in Files, and the streamed ones fill the places that
  // streamed files had, in their package's order. An entry whose bytes went by already (two
  // files of one entry) is decoded again by a pass of its own. Raises what Extract raises, for
  // the first file that fails; after the last file the rest of the stream is decoded and checked:
  // ESetupPackageReadError "Package was corrupted" when it is not sound (the files written stay).
  // A cancelled run raises its EAbort as Extract does.
  // Begun is a pass of BeginPass that nobody walked yet; null: ExtractFiles begins its own.
  void ExtractFiles(const std::vector<const TSetupScriptFile*>& files,
                    const std::function<void(size_t done, size_t count)>& beforeEach,
                    std::unique_ptr<TSetupPackagePass> begun = nullptr);
  // A pass over the streamed product package that decodes from now on, as far as its window
  // allows, for ExtractFiles to take later; null when the product package is held.
  std::unique_ptr<TSetupPackagePass> BeginPass() const;
  // Creates Dir with every missing parent. EInstallerInstallError with Common/E3 formatted with
  // Dir when it does not exist afterwards.
  void ForceDirectories(const std::wstring& dir);
  // True with Dest, Target created anew (replacing what was there); False when Target is to stay
  // as it is. When Target cannot be created (a program holds it): False when it already holds
  // Source's bytes (MD5) or was left alone before; otherwise it is moved aside to Target + ".bak"
  // (a failed move is not an error; the moved file goes when RemoveMovedAside runs) and created
  // again, and while that fails the run waits for it as above: retry tries again, ignore (or a
  // closed dialog) gives False, abort and an unattended run that gave up raise
  // EInstallerInstallError Common/E1 formatted with Target. A target that can be neither created
  // nor read raises the file-open error (EFOpenError).
  bool CreateTargetStream(const std::wstring& target, std::span<const uint8_t> source, TOwned<TKelpFileStream>& dest);
  // Before anything of the installation there is deleted: File's target, when a program holds it
  // so that it can be neither written over nor moved aside and it does not hold the package's
  // bytes already, is waited for as above until it is free or left alone. Raises what Extract
  // raises for a target outside the destination or reached through a link, and for a missing
  // entry or the user's abort, "<Target>\r\n<reason>" alike; a cancelled run's EAbort as it is.
  void CheckReplaceable(const TSetupScriptFile& file);
  // Opens FileName below Setup's destination for reading and writing, shared with nobody, through
  // one checked open, its folders made as needed: a new file, or an existing one emptied (or with
  // KeepContent as it is). Raises as Extract does (the outside, a link, Common/E3), and EFOpenError
  // when the file cannot be opened.
  TOwned<TKelpFileStream> OpenDestinationFile(const std::wstring& fileName, bool keepContent);
  // The same, but null (with the last error of the open) when the file cannot be opened.
  TOwned<TKelpFileStream> TryOpenDestinationFile(const std::wstring& fileName, bool keepContent);
  // Deletes the files that CreateTargetStream moved aside (a running program's file goes at the
  // next restart). Raises nothing.
  void RemoveMovedAside() noexcept;
  // The language text Common/Key formatted with Args (TSetupResources::FormatString of Setup);
  // EConvertError when the text's placeholders do not fit Args.
  std::wstring FormatCommon(const std::wstring& key, std::initializer_list<TFormatArg> args) const;

private:
  TOwned<TKelpStringSet> FLeftAlone;  // targets the user chose to leave as they are
  std::vector<std::wstring> FMovedAside;

  using TSourceOf = std::function<std::unique_ptr<TSetupEntrySource>(const TSetupPackageEntry& entry)>;
  void ExtractEntry(TKelpTree& tree, const std::wstring& target, const TSetupScriptFile& file,
                    const TSourceOf& sourceOf);
  bool CreateTargetStream(const TKelpTreeFolder& folder, const std::wstring& name, const std::wstring& target,
                          TSetupEntrySource& source, TOwned<TKelpFileStream>& dest);
  // After the attempt'th failure to free Target: True to try again, False to leave it as it is;
  // raises for an abort and when an unattended run gives up, and a cancelled run's EAbort after
  // each wait of an unattended run and after the question.
  bool WaitForHeldFile(const std::wstring& target, int attempt);
};

// How far apart, in milliseconds, an unattended run tries a held target again (750 ms, five tries).
// Tests shorten it, so that a run that gives up does not hold them for seconds.
extern std::atomic<unsigned long> SetupHeldFileRetryDelay;
