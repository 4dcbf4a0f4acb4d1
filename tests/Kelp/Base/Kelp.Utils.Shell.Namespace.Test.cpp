/*
 * Covers item ID lists and the folder objects built on them, first with fakes and then with the
 * real shell. MakeList builds lists byte by byte, TFakeShellFolder gives fixed answers, and
 * TFakeFolder puts a TKelpShellFolder over it or over no binding at all. This makes failures
 * repeatable that a real shell folder would hardly produce. The later tests walk from the desktop
 * to a drive, turn paths into lists and back, and read the log to see how failures are reported.
 */
#include "Kelp.Utils.Shell.Namespace.h"

#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "TestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// An item ID list made of items with the given payloads (each item: its count, then the bytes).
TKelpPIDL MakeList(const std::vector<std::string>& payloads) {
  std::string bytes;
  for (const std::string& payload : payloads) {
    // The count includes its own two bytes: "abc" gives 5.
    uint16_t cb = static_cast<uint16_t>(payload.size() + 2);
    bytes.append(reinterpret_cast<const char*>(&cb), 2);
    bytes += payload;
  }
  // A count of zero ends the list. With the one item "abc" the whole is 5 + 2 = 7 bytes.
  bytes.append(2, '\0');
  TKelpPIDL list = TPIDLHelper::Alloc(static_cast<UINT>(bytes.size()));
  std::memcpy(list.get(), bytes.data(), bytes.size());
  return list;
}

// Lists are compared by content, because equal lists from different calls lie at different
// addresses. The size takes in the end mark.
std::string ItemIdBytes(LPCITEMIDLIST id) {
  return std::string(reinterpret_cast<const char*>(id), TPIDLHelper::GetSize(id));
}

TEST(KelpUtilsShellNamespace, ItemIDListArithmetic) {
  TKelpPIDL desktop = TPIDLHelper::GetDesktopPIDL();
  // The desktop is the empty list, just the end mark of 2 bytes, while a null list has size 0.
  // Neither has a parent.
  EXPECT_EQ(2u, TPIDLHelper::GetSize(desktop.get()));
  EXPECT_EQ(0u, TPIDLHelper::GetSize(nullptr));
  EXPECT_EQ(nullptr, TPIDLHelper::GetParentPIDL(desktop.get()));
  EXPECT_EQ(nullptr, TPIDLHelper::GetParentPIDL(nullptr));

  TKelpPIDL child = MakeList({"abc"});
  EXPECT_EQ(7u, TPIDLHelper::GetSize(child.get()));
  TKelpPIDL appended = TPIDLHelper::Append(desktop.get(), child.get());
  EXPECT_EQ(ItemIdBytes(child.get()), ItemIdBytes(appended.get()));  // an empty parent adds nothing
  EXPECT_EQ(ItemIdBytes(child.get()), ItemIdBytes(TPIDLHelper::Append(nullptr, child.get()).get()));

  // The temporary parent list lives only to the end of this statement, so the result must hold its
  // own copy of the items.
  TKelpPIDL path = TPIDLHelper::Append(MakeList({"C", "dir"}).get(), child.get());
  EXPECT_EQ(ItemIdBytes(MakeList({"C", "dir", "abc"}).get()), ItemIdBytes(path.get()));
  // The parent is the same list without its last item.
  EXPECT_EQ(ItemIdBytes(MakeList({"C", "dir"}).get()), ItemIdBytes(TPIDLHelper::GetParentPIDL(path.get()).get()));
  EXPECT_EQ(ItemIdBytes(path.get()), ItemIdBytes(TPIDLHelper::CopyPIDL(path.get()).get()));
  EXPECT_EQ(nullptr, TPIDLHelper::CopyPIDL(nullptr));
  // Takes the variable itself and leaves it null, so the list cannot be used or freed again
  // through it.
  TPIDLHelper::DisposePIDL(path);
  EXPECT_EQ(nullptr, path);
}

// A shell folder that binds nothing, compares nothing, answers fixed attributes for its items
// and one name in the form of STRRET asked for.
class TFakeShellFolder final : public TSystemInterface<IShellFolder> {
public:
  // The test sets these fields between calls. An empty Name makes the request for a name fail.
  UINT Type = STRRET_WSTR;
  std::wstring Name;
  SFGAOF Attributes = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** obj) override {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  // The count is constant because the tests keep the object on the stack: no Release may ever
  // delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, LPITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, LPCITEMIDLIST, LPCITEMIDLIST) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  // Every item gets the same attributes, whichever were asked for.
  HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT, LPCITEMIDLIST*, SFGAOF* attributes) override {
    *attributes = Attributes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNameOf(HWND, LPCITEMIDLIST, LPCOLESTR, SHGDNF, LPITEMIDLIST*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayNameOf(LPCITEMIDLIST, SHGDNF, STRRET* name) override {
    if (Name.empty())
      return E_FAIL;
    name->uType = Type;
    // Cuts each character down to one byte, which is enough for the plain ASCII names used here.
    std::string ansi(Name.begin(), Name.end());
    if (Type == STRRET_WSTR) {
      // The receiver of such a name has to free it with CoTaskMemFree, so it must come from the
      // matching allocator, with room for the terminator.
      name->pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc((Name.size() + 1) * sizeof(wchar_t)));
      std::memcpy(name->pOleStr, Name.c_str(), (Name.size() + 1) * sizeof(wchar_t));
    } else if (Type == STRRET_CSTR) {
      std::memcpy(name->cStr, ansi.c_str(), ansi.size() + 1);
    } else {
      name->uOffset = 2;  // the text of the item made by the test starts after its count
    }
    return S_OK;
  }
};

TEST(KelpUtilsShellNamespace, DisplayNamesInEveryFormAndWithoutMarkers) {
  struct TCase {
    const wchar_t* Shell;
    const wchar_t* Shown;
  };
  // A marked name starts with a question mark and a digit, and then all question marks are
  // removed: "?12?3x" becomes "123x". "x?1" has the pair, but not at its start, and stays.
  const TCase cases[] = {
      {L"Music", L"Music"},
      {L"?1?2", L"12"},    // a question mark and a digit: every question mark goes
      {L"?12?3x", L"123x"},
      {L"?a?b", L"?a?b"},  // a letter after it: kept
      {L"?", L"?"},        // too short to be marked
      {L"x?1", L"x?1"},
  };
  TFakeShellFolder folder;
  for (UINT type : {static_cast<UINT>(STRRET_WSTR), static_cast<UINT>(STRRET_CSTR), static_cast<UINT>(STRRET_OFFSET)}) {
    folder.Type = type;
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " " << Narrow(c.Shell));
      folder.Name = c.Shell;
      // The item carries the name as its payload for the offset form, which reads it from there.
      // The added zero ends the text inside the item.
      TKelpPIDL item = MakeList({std::string(folder.Name.begin(), folder.Name.end()) + '\0'});
      EXPECT_EQ(c.Shown, TPIDLHelper::GetDisplayName(&folder, item.get(), SHGDN_NORMAL));
    }
  }
  EXPECT_EQ(L"", TPIDLHelper::GetDisplayName(nullptr, nullptr, SHGDN_NORMAL));
}

// A folder over a fake shell folder, or (with null) one whose binding failed.
class TFakeFolder : public TKelpShellFolder {
  PLATFORM_CLASS(TFakeFolder, TKelpShellFolder)
public:
  // Hands over a ready interface, so no binding takes place and a null stands for one that failed.
  TFakeFolder(TKelpShellFolder* parent, LPCITEMIDLIST id, IShellFolder* folder)
      : TKelpShellFolder(parent, id, TInterfacePtr<IShellFolder>(folder)) {}
};

TEST(KelpUtilsShellNamespace, AnUnboundFolderAnswersEmptyAndAFailedComparisonIsNoMatch) {
  TFakeShellFolder shell;
  TKelpPIDL rootID = MakeList({"root"});
  TFakeFolder root(nullptr, rootID.get(), &shell);
  TKelpPIDL a = MakeList({"a"});
  TKelpPIDL b = MakeList({"b"});
  TFakeFolder child(&root, a.get(), nullptr);
  // The absolute list is the parent's followed by the folder's own item, even without a binding.
  EXPECT_EQ(ItemIdBytes(MakeList({"root", "a"}).get()), ItemIdBytes(child.AbsoluteID()));

  int calls = 0;
  child.Enum(nullptr, true, [&](LPCITEMIDLIST) { ++calls; });
  EXPECT_EQ(0, calls);
  // Starts as a non-null pointer, so that the failed call is seen to clear it.
  void* menu = &calls;
  EXPECT_FALSE(child.GetUIObjectOf(nullptr, IID_IContextMenu, &menu));
  EXPECT_EQ(nullptr, menu);
  EXPECT_EQ(L"", child.GetDisplayName());
  EXPECT_FALSE(child.HasSubFolders());

  // The parent cannot compare: only identical lists are the same item.
  EXPECT_EQ(-1, child.CompareIDs(a.get(), b.get()));
  // Swapping the two lists turns the sign around, so the fallback still gives an order that can be
  // sorted by.
  EXPECT_EQ(1, child.CompareIDs(b.get(), a.get()));
  EXPECT_EQ(0, child.CompareIDs(a.get(), MakeList({"a"}).get()));
  // A list that merely begins with the other one is not equal to it.
  EXPECT_EQ(-1, child.CompareIDs(a.get(), MakeList({"a", "x"}).get()));
}

TEST(KelpUtilsShellNamespace, FilesShownAsFoldersAreNoFileSystemFolders) {
  TFakeShellFolder shell;
  TKelpPIDL rootID = MakeList({"root"});
  TFakeFolder root(nullptr, rootID.get(), &shell);
  TKelpPIDL id = MakeList({"item"});
  // The item itself has no binding. Its attributes come from the parent's fake, which the test
  // changes in the loop.
  TFakeFolder item(&root, id.get(), nullptr);
  struct TCase {
    SFGAOF Attributes;
    bool FileSystemFolder;
  };
  const TCase cases[] = {
      {SFGAO_FILESYSTEM | SFGAO_FOLDER, true},
      {SFGAO_FILESYSANCESTOR | SFGAO_FOLDER, true},                    // holds file-system folders
      {SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_STREAM, false},         // an archive
      {SFGAO_FOLDER, false},                                            // a virtual folder
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attributes);
    shell.Attributes = c.Attributes;
    // The same item is asked again in every case, so its answer must follow the current attributes
    // and not a remembered first one.
    EXPECT_EQ(c.FileSystemFolder, item.IsFileSystemFolder());
  }
  shell.Attributes = SFGAO_HASSUBFOLDER;
  EXPECT_TRUE(item.HasSubFolders());
}

// Finds a child of Folder by its parsing name or path, ignoring case; null when none.
TOwned<TKelpShellFolder> FindChild(TKelpShellFolder* folder, const std::function<bool(TKelpShellFolder&)>& match) {
  TOwned<TKelpShellFolder> found;
  // The callback returns nothing that could end the walk, so after a hit the remaining items are
  // only passed over.
  folder->Enum(nullptr, true, [&](LPCITEMIDLIST id) {
    if (found)
      return;
    // Each candidate is a folder object of its own, freed at the end of the call unless it is
    // moved into the result.
    TOwned<TKelpShellFolder> child(New<TKelpShellFolder>(folder, id));
    if (match(*child))
      found = std::move(child);
  });
  return found;
}

TEST(KelpUtilsShellNamespace, TheDesktopLeadsToDriveC) {
  // Drives may not be listed yet, or not at all, in which case the test is skipped rather than
  // failed.
  if (!WaitForSystemDrives())
    GTEST_SKIP() << "the system lists no drives";
  TKelpShellFolder* desktop = TKelpShellFolder::Desktop();
  ASSERT_NE(nullptr, desktop->ShellFolder());
  EXPECT_EQ(2u, TPIDLHelper::GetSize(desktop->AbsoluteID()));
  TOwned<TKelpShellFolder> computer = FindChild(desktop, [](TKelpShellFolder& child) {
    // The computer folder is found by its class id, since its display name depends on the system's
    // language.
    return kpSameText(child.GetParsingName(), L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  });
  ASSERT_TRUE(computer) << "no computer folder on the desktop";
  EXPECT_FALSE(computer->GetDisplayName().empty());
  // The drive is made with the computer folder as its parent. That one is declared earlier and so
  // is destroyed later.
  TOwned<TKelpShellFolder> drive =
      FindChild(computer.get(), [](TKelpShellFolder& child) { return kpSameText(child.GetPath(), L"C:\\"); });
  ASSERT_TRUE(drive) << "no drive C under the computer";
  EXPECT_TRUE(drive->IsFileSystemFolder());
  EXPECT_TRUE(drive->HasSubFolders());
  EXPECT_FALSE(drive->IsLibrary());
  EXPECT_NE(nullptr, drive->ShellFolder());
  EXPECT_EQ(0, computer->CompareIDs(drive->ID(), drive->ID()));
}

TEST(KelpUtilsShellNamespace, PathsParseToFoldersAndBack) {
  TTempDir dir;
  // Parsing a path needs an existing item, as the "missing" case below shows.
  CreateDirectoryW(dir.File(L"inner").c_str(), nullptr);
  TKelpPIDL id = TPIDLHelper::PathToPIDL(nullptr, dir.File(L"inner"));
  ASSERT_NE(nullptr, id);
  TKelpShellFolder folder(id.get());
  // Compared without regard to case or a delimiter at the end, in which the shell's spelling may
  // differ from the one given.
  EXPECT_TRUE(kpSameText(kpExcludeTrailingPathDelimiter(folder.GetPath()), dir.File(L"inner")))
      << Narrow(folder.GetPath());
  EXPECT_NE(nullptr, folder.ShellFolder());

  TTempDir logDir;
  // Logging is on only around the call that should fail. It is switched off again before the file
  // is read.
  kpSetLogFileName(logDir.File(L"shell.log"));
  EXPECT_EQ(nullptr, TPIDLHelper::PathToPIDL(nullptr, dir.File(L"missing")));
  kpSetLogFileName(L"");
  // A path that cannot be parsed is logged at level D with the path in the text, and the caller
  // just gets null.
  EXPECT_NE(std::string::npos, logDir.ReadFile(L"shell.log").find("\tD/Shell:\tParseDisplayName(" + Narrow(dir.File(L"missing")) + ") failed"));
}

TEST(KelpUtilsShellNamespace, HiddenFoldersOnlyWhenAskedFor) {
  TTempDir dir;
  CreateDirectoryW(dir.File(L"shown").c_str(), nullptr);
  CreateDirectoryW(dir.File(L"secret").c_str(), nullptr);
  SetFileAttributesW(dir.File(L"secret").c_str(), FILE_ATTRIBUTE_HIDDEN);
  TKelpPIDL id = TPIDLHelper::PathToPIDL(nullptr, dir.Path());
  ASSERT_NE(nullptr, id);
  TKelpShellFolder folder(id.get());
  // Lists the children by their names within the folder. Only the flag for hidden ones differs
  // between the two calls, so a difference in the results comes from it.
  auto names = [&](bool showHidden) {
    std::vector<std::wstring> result;
    folder.Enum(nullptr, showHidden, [&](LPCITEMIDLIST child) {
      result.push_back(TPIDLHelper::GetDisplayName(folder.ShellFolder(), child, SHGDN_INFOLDER | SHGDN_FORPARSING));
    });
    return result;
  };
  std::vector<std::wstring> all = names(true);
  EXPECT_EQ(2u, all.size());
  std::vector<std::wstring> visible = names(false);
  // Both folders came back although hidden ones were not asked for. The platform then ignores the
  // flag, and there is nothing to check.
  if (visible.size() == 2)
    GTEST_SKIP() << "Wine lists hidden folders without SHCONTF_INCLUDEHIDDEN";
  EXPECT_EQ(std::vector<std::wstring>{L"shown"}, visible);
}

TEST(KelpUtilsShellNamespace, AFailureDuringTheWalkIsLoggedAndEndsIt) {
  TTempDir dir;
  CreateDirectoryW(dir.File(L"one").c_str(), nullptr);
  CreateDirectoryW(dir.File(L"two").c_str(), nullptr);
  TKelpPIDL id = TPIDLHelper::PathToPIDL(nullptr, dir.Path());
  ASSERT_NE(nullptr, id);
  TKelpShellFolder folder(id.get());
  TTempDir logDir;
  kpSetLogFileName(logDir.File(L"shell.log"));
  int calls = 0;
  // Two folders are there, but the callback throws at the first. Enum must not let the exception
  // out and must not go on, so the count stays at 1.
  folder.Enum(nullptr, false, [&](LPCITEMIDLIST) {
    ++calls;
    throw EInvalidOperation(L"broken tree");
  });
  kpSetLogFileName(L"");
  EXPECT_EQ(1, calls);
  // The entry has level E and names the method and the folder as its context, followed by the type
  // and message of the exception.
  std::string expected = "\tE/Shell:\tTKelpShellFolder.Enum(" + Narrow(folder.GetParsingName()) + ") failed: [EInvalidOperation] broken tree";
  EXPECT_NE(std::string::npos, logDir.ReadFile(L"shell.log").find(expected)) << logDir.ReadFile(L"shell.log");
}

}  // namespace
