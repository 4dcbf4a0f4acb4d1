#include "Setup.Product.Zorb.Actions.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Utils.h"

#include <cmath>

void TSetupActionPending::Execute() { RaiseFmt<ENotImplemented>(L"%s is not available in this build", ClassName()); }

// ---- TSetupActionExtract ----------------------------------------------------------------------

namespace {

constexpr wchar_t kUninstallSection[] = L"Uninstall";
constexpr int kUninstallPackageLevel = 4;

TKelpIniFileSection* FindSection(TKelpIniFile& ini, const std::wstring& name) {
  for (int32_t i = 0; i < ini.GetSectionCount(); ++i)
    if (kpSameText(ini.GetSectionName(i), name))
      return ini.GetSection(i);
  return nullptr;
}

// Count leads the section, so reading and raising it never walks the entries.
TKelpIniFileSection& UninstallSection(TKelpIniFile& ini) {
  if (TKelpIniFileSection* section = FindSection(ini, kUninstallSection))
    return *section;
  ini.WriteString(kUninstallSection, L"Count", L"0");
  return *FindSection(ini, kUninstallSection);
}

void WriteUninstallPackage(TKelpIniFile& ini, const std::wstring& fileName) {
  TMemoryStream text;
  ini.SaveToStream(text);
  text.SetPosition(0);
  TSetupPackageBuilder builder(kSetupPackageKey);
  builder.AddFile(text, L"Uninstall.ini");
  builder.SaveToFile(fileName, kUninstallPackageLevel);
}

}  // namespace

void TSetupActionExtract::Execute() {
  SetStatus(GetCommonString(L"A4"));
  const TSetupScriptGroup& components = Script().Components();
  const std::wstring family = Resources().GetLanguageFamily();
  TScriptFiles files;
  files.reserve(static_cast<size_t>(components.GetCount()));
  for (int i = 0; i < components.GetCount(); ++i)
    if (components.GetItem(i)->MatchesFamily(family))
      files.push_back(components.GetItem(i));
  for (size_t i = 0; i < files.size(); ++i) {
    SetProgress(static_cast<int32_t>(std::trunc(static_cast<double>(i + 1) * 100.0 / static_cast<double>(files.size()))));
    ExtractFile(*files[i]);
  }
  SetStatus(GetCommonString(L"A7"));
  CreateUninstaller(SetupContext().DestPath(), files);
}

void TSetupActionExtract::CreateUninstaller(const std::wstring& folder, const TScriptFiles& files) {
  const std::wstring exe = folder + L"Uninstall.exe";
  const std::wstring dat = kpChangeFileExt(exe, L".dat");
  CopyFileChecked(kpGetExeFileName(), exe);
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  ini->Assign(&Settings());
  ini->DeleteSection(kUninstallSection);
  for (const TSetupScriptFile* file : files)
    AddUninstallEntry(*ini, file->Name);
  AddUninstallEntry(*ini, dat);
  AddUninstallEntry(*ini, exe);
  WriteUninstallPackage(*ini, dat);
  if (!SetupContext().HasOption(soPortable)) {
    TSetupProductInfo& product = ProductInfo();
    TSetupAppRepo::Register(product.GetProductName(), exe, product.GetProductVersionNo(), product.GetPublisher(),
                            product.GetHomePage());
  }
}

void TSetupActionExtract::AddUninstallEntry(TKelpIniFile& ini, const std::wstring& fileName) {
  std::wstring path = Resources().ExpandPath(fileName);
  const std::wstring& dest = SetupContext().DestPath();
  if (!dest.empty() && kpStartsWith(path, dest, true))
    path.erase(0, dest.size());
  TKelpIniFileSection& section = UninstallSection(ini);
  const int32_t count = section.ReadInteger(L"Count", 0);
  section.Add(Format(L"%d=%s", count, path));
  section.WriteString(L"Count", IntToStr(count + 1));
}
