// zorbpack: builds, lists, extracts and verifies the installer's ZRD5 packages.
//   zorbpack build OUT.zrd DIR [--level N]   every file under DIR, named relative to it with "\"
//   zorbpack list PKG                        one line per entry: size, then name
//   zorbpack extract PKG DIR                 writes every entry under DIR
//   zorbpack verify PKG                      opens the package and reads every entry
//   zorbpack index PKG OUT                   verifies the package and writes its index to OUT: what
//                                            an installer carries beside a large product package
//                                            (its resource PRODUCTINDEX) to stream it
// Exit code 0 on success, 1 on any failure (with "error: <message>"), 2 on bad usage. A name
// that would not stay a plain file below its folder (kpIsSafeRelativeName) is never packed or
// extracted: build refuses the package, extract reports each such entry and exits 1.
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Setup.Core.Package.h"
#include "Tool.Console.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Standard output is buffered: what was printed before comes first.
void PrintError(const std::wstring& text) {
  std::fflush(stdout);
  std::string utf8 = "error: " + kpWideToUtf8(text) + "\n";
  std::fputs(utf8.c_str(), stderr);
}

int Usage() {
  std::fputs("usage: zorbpack build OUT.zrd DIR [--level N]\n"
             "       zorbpack list PKG\n"
             "       zorbpack extract PKG DIR\n"
             "       zorbpack verify PKG\n"
             "       zorbpack index PKG OUT\n",
             stderr);
  return 2;
}

// Relative names of every file under Folder; folders that are reparse points are not entered.
void CollectFiles(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& names) {
  WIN32_FIND_DATAW data;
  const TFindHandle find(FindFirstFileW(kpLongPathForm(folder + L"*").c_str(), &data));
  if (!find)
    return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..")
      continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        CollectFiles(folder + name + L"\\", prefix + name + L"\\", names);
    } else {
      names.push_back(prefix + name);
    }
  } while (FindNextFileW(find.Get(), &data));
}

int Build(const std::wstring& output, const std::wstring& folder, int level) {
  std::wstring root = kpIncludeTrailingPathDelimiter(folder);
  if (!kpDirectoryExists(root))
    throw EInvalidOperation(L"Folder not found: " + folder);
  std::vector<std::wstring> names;
  CollectFiles(root, L"", names);
  std::sort(names.begin(), names.end());  // the same tree always gives the same package
  int refused = 0;
  for (const std::wstring& name : names) {
    if (!kpIsSafeRelativeName(name)) {
      PrintError(L"cannot pack \"" + root + name + L"\": not a safe relative file name");
      ++refused;
    }
  }
  if (refused > 0)
    throw EInvalidOperation(Format(L"%d files cannot be packed; nothing was written", refused));
  TSetupPackageBuilder builder(kSetupPackageKey);
  for (const std::wstring& name : names) {
    TKelpFileStream file(root + name, fmOpenRead | fmShareDenyWrite);
    builder.AddFile(file, name);
  }
  builder.SaveToFile(output, level);
  kpToolPrintLine(Format(L"%d files packed into %s", static_cast<int>(names.size()), output));
  return 0;
}

TOwned<TSetupPackageReader> Open(const std::wstring& package) {
  TKelpFileStream file(package, fmOpenRead | fmShareDenyWrite);
  return MakeOwned<TSetupPackageReader>(file);
}

int List(const std::wstring& package) {
  TOwned<TSetupPackageReader> reader = Open(package);
  TSetupPackageFileTable* table = reader->FileTable();
  for (int i = 0; i < table->Count(); ++i)
    kpToolPrintLine(Format(L"%12d  %s", table->Items(i)->Size, table->Items(i)->Name));
  return 0;
}

// Every entry is written straight from the package's memory, in table order.
int Extract(const std::wstring& package, const std::wstring& folder) {
  TOwned<TSetupPackageReader> reader = Open(package);
  std::wstring root = kpIncludeTrailingPathDelimiter(kpExpandFileName(folder));
  TSetupPackageFileTable* table = reader->FileTable();
  int refused = 0;
  for (int i = 0; i < table->Count(); ++i) {
    const TSetupPackageFileTableItem& item = *table->Items(i);
    if (!kpIsSafeRelativeName(item.Name)) {
      PrintError(L"refused \"" + item.Name + L"\": not a safe relative file name");
      ++refused;
      continue;
    }
    std::wstring target = root + item.Name;
    std::replace(target.begin(), target.end(), L'/', L'\\');
    if (!kpForceFileDirectory(target))
      throw EInvalidOperation(L"Cannot create the folder of " + target);
    const std::span<const uint8_t> bytes = reader->FileBytes(item);
    TKelpFileStream file(target, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  kpToolPrintLine(Format(L"%d files extracted to %s", table->Count() - refused, root));
  if (refused == 0)
    return 0;
  PrintError(Format(L"%d entries refused", refused));
  return 1;
}

int Verify(const std::wstring& package) {
  TOwned<TSetupPackageReader> reader = Open(package);
  TSetupPackageFileTable* table = reader->FileTable();
  for (int i = 0; i < table->Count(); ++i)
    reader->FileBytes(*table->Items(i));
  kpToolPrintLine(Format(L"%s: %d files, intact", package, table->Count()));
  return 0;
}

// The index is written under a temporary name and takes its own only once it is complete.
int Index(const std::wstring& package, const std::wstring& output) {
  const std::wstring partial = output + L".partial";
  try {
    TKelpFileStream source(package, fmOpenRead | fmShareDenyWrite);
    TKelpFileStream index(partial, fmCreate);
    TSetupPackageIndex::Write(source, index);
  } catch (...) {
    DeleteFileW(kpLongPathForm(partial).c_str());
    throw;
  }
  if (!MoveFileExW(kpLongPathForm(partial).c_str(), kpLongPathForm(output).c_str(), MOVEFILE_REPLACE_EXISTING))
    RaiseOSError(L"MoveFileEx", GetLastError());
  kpToolPrintLine(Format(L"%s: indexed into %s", package, output));
  return 0;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 3)
    return Usage();
  std::wstring command = argv[1];
  if (command == L"build" && (argc == 4 || argc == 6)) {
    int level = 9;
    if (argc == 6) {
      if (std::wstring(argv[4]) != L"--level")
        return Usage();
      std::wstring text = argv[5];
      if (text.size() != 1 || text[0] < L'0' || text[0] > L'9')
        return Usage();
      level = text[0] - L'0';
    }
    return Build(argv[2], argv[3], level);
  }
  if (command == L"list" && argc == 3)
    return List(argv[2]);
  if (command == L"extract" && argc == 4)
    return Extract(argv[2], argv[3]);
  if (command == L"verify" && argc == 3)
    return Verify(argv[2]);
  if (command == L"index" && argc == 4)
    return Index(argv[2], argv[3]);
  return Usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return kpRunTool(argc, argv, Run, PrintError); }
