/*
 * Keeps one language object for the process, made on first use, and reads interface texts from it.
 * A load by name passes from LoadFromFile to LoadFromStream once the file opens; the stream is
 * parsed, its code page applied, English keys merged in, and then listeners and forms are told.
 * The folder used for both files is a shared global that can be replaced before a load.
 */
#include "Kelp.MUI.h"

#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Forms.h"

#include <vector>

namespace {

TKelpLocalization* CreateLocalizationInMemory() { return TKelpIniFile::CreateInMemory<TKelpLocalization>(); }

TOwned<TKelpLocalization> GLangFile;
std::wstring GLangsFolder;
bool GLangsFolderSet = false;

// 0 keeps the platform default; anything else must be a code page the system knows.
int32_t ValidCodePageOrDefault(int32_t codePage) {
  // The sign is tested before the cast, because -1 would become 4294967295 as a UINT. An absent
  // key arrives as 0 and takes the same exit.
  if (codePage <= 0 || IsValidCodePage(static_cast<UINT>(codePage)) == FALSE)
    return 0;
  return codePage;
}

void SendToForms() {
  // One form's failure is reported and the others still hear of the change.
  kpForEachForm([](TCustomForm* form) {
    try {
      form->Perform(WM_KELP_LANG_CHANGED, 0, 0);
    } catch (...) {
      kpReportException(std::current_exception());
    }
  });
}

}  // namespace

TKelpLocalizationClass LangFileClass = &CreateLocalizationInMemory;

// ---- TKelpLocalization ----------------------------------------------------------------------

TKelpLocalization::TKelpLocalization(const std::wstring& fileName, bool /*autoSave*/)
    : TKelpIniFile(fileName, false), FListeners(New<TKelpListenerList>(0)) {}

TKelpLocalization::~TKelpLocalization() = default;

void TKelpLocalization::LoadFromFile(const std::wstring& name) {
  SetFileName(LangsFolder() + name);
  // Cleared on each load: a true left by an earlier one would make a failed open look handled, and
  // nobody would be notified.
  FStreamLoaded = false;
  inherited::LoadFromFile(FileName());
  // A file that does not open leaves the object empty; everybody still hears of the load.
  if (!FStreamLoaded)
    NotifyListeners();
}

void TKelpLocalization::LoadFromStream(TStream& stream) {
  FStreamLoaded = true;
  inherited::LoadFromStream(stream);
  // Read before NotifyChanged merges english.lng, so the code page is this file's own and not one
  // filled in from English.
  TKelpEncodings::SetFallbackCodePage(ValidCodePageOrDefault(ReadInteger(L"File", L"ANSICP", 0)));
  NotifyChanged();
}

bool TKelpLocalization::TryReadString(const std::wstring& section, const std::wstring& key, std::wstring& value) {
  if (!inherited::TryReadString(section, key, value))
    return false;
  value = kpDecodeLineBreaks(value);
  return true;
}

std::wstring TKelpLocalization::GetShortFileName() const { return kpExtractFileName(FileName()); }

void TKelpLocalization::NotifyChanged() {
  // An object loaded from a stream without a file name has an empty short name, so it is merged
  // too.
  if (!kpStringInArray(GetShortFileName(), {L"english.lng", L"russian.lng"}, true))
    MergeFile(LangsFolder() + L"english.lng", false);
  NotifyListeners();
}

void TKelpLocalization::NotifyListeners() {
  // Each phase ends before the next begins, so LangChanged runs after every form has been sent the
  // message. An exception from a listener skips the phases after it, while one from a form is
  // caught in SendToForms.
  FListeners->ForEach<IKelpLocalizationListener2>([](IKelpLocalizationListener2* l) { l->LangLoaded(); });
  FListeners->ForEach<IKelpLocalizationListener3>([](IKelpLocalizationListener3* l) { l->LangApplying(); });
  SendToForms();
  FListeners->ForEach<IKelpLocalizationListener>([](IKelpLocalizationListener* l) { l->LangChanged(); });
}

// ---- Unit routines --------------------------------------------------------------------------

TKelpLocalization* LangFile() {
  // LangFileClass is consulted only here, so replacing it has no effect on an object that already
  // exists.
  if (!GLangFile)
    GLangFile.reset(LangFileClass());
  return GLangFile.get();
}

void kpFreeLangFile() noexcept { GLangFile.reset(); }

std::wstring LangGet(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue) {
  return LangFile()->ReadString(section, key, defaultValue);
}

std::wstring LangSubSection(const std::wstring& section, const std::wstring& name) {
  return name.empty() ? section : section + L"." + name;
}

void LangApplyToItems(const std::wstring& section, TKelpStringList& strings) {
  kpUpdating(strings, [&] {
    TKelpLocalization* lang = LangFile();
    // The current text is the default: item 2 looks up "i[2]" and, without that key, keeps what it
    // has, even a previous language's text.
    for (int32_t i = 0; i < strings.Count(); ++i)
      strings.SetString(i, lang->ReadString(section, Format(L"i[%d]", i), strings.GetString(i)));
  });
}

bool LangGetInfo(TKelpIniFile& ini, TKelpLocalizationInfo& info) {
  info.Author = ini.ReadString(L"File", L"Author", std::wstring());
  info.LangId = ini.ReadInteger(L"File", L"LangId", 0);
  info.Name = ini.ReadString(L"File", L"Name", std::wstring());
  info.VersionId = ini.ReadInteger(L"File", L"VersionId", 0);
  return true;
}

bool LangGetInfo(TKelpIniFile& ini, TKelpLocalizationInfo& info, TIcon& icon) {
  LangGetInfo(ini, info);
  // A failed load leaves an icon as it was, so one object serving many files is emptied first.
  icon.SetHandle(nullptr);
  ini.ReadStreamProc(L"File", L"Icon", [&icon](TStream& stream) { icon.LoadFromStream(&stream); });
  return true;
}

const std::wstring& LangsFolder() {
  // A separate flag, not a test for emptiness, lets an empty folder given to SetLangsFolder stand.
  if (!GLangsFolderSet) {
    GLangsFolder = kpGetExePath() + L"Langs\\";
    GLangsFolderSet = true;
  }
  return GLangsFolder;
}

// Loads nothing by itself. Names are appended as they are, so "D:\L" and "german.lng" would give
// "D:\Lgerman.lng".
void SetLangsFolder(const std::wstring& folder) {
  GLangsFolder = folder;
  GLangsFolderSet = true;
}
