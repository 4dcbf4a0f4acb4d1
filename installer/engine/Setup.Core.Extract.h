#pragma once
// Extraction of script entries into the destination: the per-file work of the extraction action
// and of any other action that writes a script entry. Runs on the worker thread; the one question
// it may ask (a target held by a running program) is asked on the main thread while the worker
// waits.
#include "Platform.Format.h"
#include "Platform.Objects.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

class TKelpFileStream;
class TSetupScriptFile;

// One per context (TSetup::ExtractHelper); every operation reads the context Setup.
class TSetupExtractHelper : public TObject {
  PLATFORM_CLASS(TSetupExtractHelper, TObject)
public:
  // Writes the package entry File.GetSourceName() (product package, else setup package) to
  // Target = ExpandPath(File.Name), creating the folders it needs, straight from the package's
  // memory. Target must name a plain file below Setup's destination (kpIsSafeRelativeName of what
  // follows it), and no existing folder between the two (nor Target itself) may be a junction or
  // a symbolic link. A target held by a running program is handled by CreateTargetStream. Every
  // failure raises EInstallerInstallError "<Target>\r\n<reason>", the reason being the message of
  // what failed: the folder (Common/E3), the missing entry ('Cannot locate "<entry>" file in setup
  // archive'), the user's abort (Common/E1), a file that can be neither created nor read, a
  // failed write. Files written before stay. A cancelled run (TSetupAction::CheckCancelled,
  // looked at before every MiB written) raises its EAbort as it is, the file cut short removed.
  void Extract(const TSetupScriptFile& file);
  // Creates Dir with every missing parent. EInstallerInstallError with Common/E3 formatted with
  // Dir when it does not exist afterwards.
  void ForceDirectories(const std::wstring& dir);
  // True with Dest, Target created anew (replacing what was there); False when Target is to stay
  // as it is. When Target cannot be created (a program holds it): False when it already holds
  // Source's bytes (MD5); otherwise it is moved aside to Target + ".bak" (a failed move is not an
  // error) and created again, and while that fails the user is asked Common/QM2 (abort, retry,
  // ignore): retry tries again, ignore (or a closed dialog) gives False, abort raises
  // EInstallerInstallError Common/E1 formatted with Target. A target that can be neither created
  // nor read raises the file-open error (EFOpenError).
  bool CreateTargetStream(const std::wstring& target, std::span<const uint8_t> source, TOwned<TKelpFileStream>& dest);
  // The language text Common/Key formatted with Args (TSetupResources::FormatString of Setup);
  // EConvertError when the text's placeholders do not fit Args.
  std::wstring FormatCommon(const std::wstring& key, std::initializer_list<TFormatArg> args) const;
};
