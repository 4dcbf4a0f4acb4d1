// INI benchmarks, each figure beside the same work at a tenth of the size from the same run, so
// growth that is not linear shows as a ratio above 10:
// - the uninstall list's walk: an "Uninstall" section of N numbered entries read back key by key,
//   as the uninstaller reads its file list (200,000 entries against 20,000);
// - the language merge: a language file of N keys merged over the English one of the same keys,
//   as the installer merges the chosen language (60,000 keys against 6,000);
// - the heap's own share: the uninstall list's lines copied into a vector of strings, the least
//   any reader of them allocates. Under Wine a heap block costs more the more blocks are in use,
//   so this ratio, above 10 on its own, is the floor of the others.
// Exits non-zero only when it cannot run, never on a figure.
#include "Kelp.FileFormats.INI.h"
#include "Platform.Format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

double Seconds(const std::function<void()>& proc) {
  const auto start = std::chrono::steady_clock::now();
  proc();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of five timings of each of two measurements, taken in turns, so that a change in the
// load of the machine (shared with others) falls on both.
std::pair<double, double> BestInTurns(const std::function<void()>& first, const std::function<void()>& second) {
  std::pair<double, double> best{1e30, 1e30};
  for (int run = 0; run < 5; ++run) {
    best.first = std::min(best.first, Seconds(first));
    best.second = std::min(best.second, Seconds(second));
  }
  return best;
}

TOwned<TKelpIniFile> IniOf(const std::wstring& text) {
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  ini->LoadFromString(text);
  return ini;
}

// [Uninstall] with Count and the entries 0..Count-1, as the installer writes them.
std::wstring UninstallList(int count) {
  std::wstring text = L"[Uninstall]\r\nCount=" + std::to_wstring(count) + L"\r\n";
  for (int i = 0; i < count; ++i)
    text += std::to_wstring(i) + L"=Plugins\\Pack" + std::to_wstring(i % 97) + L"\\file" + std::to_wstring(i) + L".dat\r\n";
  return text;
}

// The walk of the uninstaller: the section's keys, its Count, then every entry by its number.
void WalkUninstallList(const std::wstring& text) {
  TOwned<TKelpIniFile> list = IniOf(text);
  TOwned<TKelpStringList> keys(New<TKelpStringList>());
  list->ReadKeys(L"Uninstall", *keys);
  const int32_t count = std::min(list->ReadInteger(L"Uninstall", L"Count", 0), keys->Count());
  size_t characters = 0;
  for (int32_t i = 0; i < count; ++i)
    characters += list->ReadString(L"Uninstall", IntToStr(i), L"").size();
  if (characters == 0)
    std::exit(1);
}

// Every line of Text, CR LF apart, as a string of its own.
void CopyLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.emplace_back(text, start, end - start);
  if (lines.empty())
    std::exit(1);
}

// A language file: its Common section of Count keys, and a page section of a few.
std::wstring LanguageFile(int count, const wchar_t* word) {
  std::wstring text = L"[Common]\r\n";
  for (int i = 0; i < count; ++i)
    text += L"S" + std::to_wstring(i) + L"=" + word + L" " + std::to_wstring(i) + L"\r\n";
  text += L"[PageWelcome]\r\nLB1=";
  return text + word + L"\r\n";
}

void MergeLanguage(const std::wstring& english, const std::wstring& chosen) {
  TOwned<TKelpIniFile> base = IniOf(english);
  TOwned<TKelpIniFile> language = IniOf(chosen);
  base->Merge(*language, true);
}

void PrintRatio(const char* label, int count, const std::pair<double, double>& seconds) {
  std::printf("  %-22s %7d: %7.3f s   %7d: %7.3f s   ratio %5.2f (linear: 10)\n", label, count, seconds.first,
              count / 10, seconds.second, seconds.first / seconds.second);
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::printf("INI work at N beside the same at N / 10\n");
  const std::wstring bigList = UninstallList(200000), smallList = UninstallList(20000);
  PrintRatio("uninstall list walk", 200000,
             BestInTurns([&] { WalkUninstallList(bigList); }, [&] { WalkUninstallList(smallList); }));
  const std::wstring bigEnglish = LanguageFile(60000, L"Setup"), bigChosen = LanguageFile(60000, L"Installation");
  const std::wstring smallEnglish = LanguageFile(6000, L"Setup"), smallChosen = LanguageFile(6000, L"Installation");
  PrintRatio("lines alone, copied", 200000,
             BestInTurns([&] { CopyLines(bigList); }, [&] { CopyLines(smallList); }));
  PrintRatio("language merge", 60000, BestInTurns([&] { MergeLanguage(bigEnglish, bigChosen); },
                                                  [&] { MergeLanguage(smallEnglish, smallChosen); }));
  return 0;
}
