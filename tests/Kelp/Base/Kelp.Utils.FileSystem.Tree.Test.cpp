// Walks and file operations held to a folder tree: a link at the top, inside, or put in place of
// an entry while the walk runs is never followed. Under Wine, host symbolic links stand in for
// junctions (folders) and file links.
#include "Kelp.Utils.FileSystem.Tree.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "TestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// A folder of someone else's with a file the walks must never reach.
class TOutside {
public:
  // The content doubles as a marker, so Untouched can tell a file that was emptied or rewritten
  // through a link from one left alone.
  TOutside() { FDir.WriteFile(L"secret.txt", "secret"); }
  std::wstring Folder() const { return kpExcludeTrailingPathDelimiter(FDir.Path()); }
  std::wstring Secret() const { return FDir.File(L"secret.txt"); }
  // Both checks are needed: the first catches a deletion, the second a write that left the file in
  // place.
  bool Untouched() const { return kpFileExists(Secret()) && FDir.ReadFile(L"secret.txt") == "secret"; }

private:
  TTempDir FDir;
};

// The helper returns void because ASSERT_TRUE needs that. A failed assertion leaves only this
// helper, so the calling test is marked as failed but runs on.
void MakeTreeFolder(const std::wstring& path) { ASSERT_TRUE(kpForceDirectories(path)) << Narrow(path); }

std::vector<std::wstring> Enumerated(const std::wstring& path) {
  std::vector<std::wstring> names;
  // The last argument makes the walk go below the given folder: NoWalkEntersALinkInside finds
  // own.txt one level down with it.
  kpEnumFileEntries(path, kpFindAll, [&](TKelpFindFileInfo& info) { names.push_back(info.FullFileName()); }, true);
  return names;
}

std::vector<std::wstring> Searched(const std::wstring& path) {
  std::vector<std::wstring> names;
  TKelpSearch search([&](const std::wstring& name) { names.push_back(name); });
  search.SetPath(path);
  search.Execute(true);
  return names;
}

// Matches any piece of the full path, in exact case, so a folder on the way counts as much as the
// file name: "secret" is found in "...\link\secret.txt".
bool Mentions(const std::vector<std::wstring>& names, const std::wstring& part) {
  for (const std::wstring& name : names)
    if (name.find(part) != std::wstring::npos)
      return true;
  return false;
}

}  // namespace

// Offers one link to each kind of walk as its top. The file is first reached through the link by a
// plain path, so an empty result later means the walk refused the link, not that the link was
// broken.
TEST(KelpUtilsFileSystemTree, NoWalkStartsAtALink) {
  TOutside outside;
  TTempDir dir;
  const std::wstring link = dir.File(L"profile");
  TFolderLink made(link, outside.Folder());
  if (!made.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  ASSERT_TRUE(kpFileExists(link + L"\\secret.txt")) << "the link leads to the file";
  // The lambdas capture the test's locals by reference and run in order on the same link, so the
  // last row meets the link as the delete row left it.
  struct TRow {
    const char* Walk;
    std::function<void()> Run;
  } rows[] = {
      {"enumerate", [&] { EXPECT_TRUE(Enumerated(link).empty()); }},
      {"search", [&] { EXPECT_TRUE(Searched(link + L"\\").empty()); }},
      {"files", [&] {
         std::vector<std::wstring> names;
         kpEnumFiles(link + L"\\", L"", [&](const std::wstring& name) { names.push_back(name); });
         EXPECT_TRUE(names.empty());
       }},
      {"copy", [&] {
         // A refused source must leave no trace, so the target folder may not have been created
         // before the link was noticed.
         EXPECT_FALSE(kpCopyDirectory(link, dir.File(L"copy"), L"", true));
         EXPECT_FALSE(kpDirectoryExists(dir.File(L"copy")));
       }},
      {"delete", [&] { kpDeleteDirectory(link, true); }},
      {"delete the content", [&] {
         TKelpTreeFolder top;
         EXPECT_FALSE(top.OpenTop(link));
         // The error is read straight after the call it belongs to, since another system call in
         // between could overwrite it.
         EXPECT_EQ(kpErrorLinkRefused, GetLastError());
       }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Walk);
    row.Run();
    // Checked after each row rather than once at the end, so a failure names the walk that did the
    // damage.
    EXPECT_TRUE(outside.Untouched());
  }
}

// The link lies beside an ordinary folder here. The walks have to pass over it and still finish
// the rest of the tree.
TEST(KelpUtilsFileSystemTree, NoWalkEntersALinkInside) {
  TOutside outside;
  TTempDir dir;
  MakeTreeFolder(dir.File(L"tree\\sub"));
  dir.WriteFile(L"tree\\sub\\own.txt", "own");
  TFolderLink made(dir.File(L"tree\\link"), outside.Folder());
  if (!made.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  EXPECT_FALSE(Mentions(Enumerated(dir.File(L"tree")), L"secret"));
  // Without this counterpart, a walk that lists nothing at all would pass the check above.
  EXPECT_TRUE(Mentions(Enumerated(dir.File(L"tree")), L"own.txt"));
  // An exact list: the search reports the one file and neither the folder "sub" nor the link.
  EXPECT_EQ(std::vector<std::wstring>{dir.File(L"tree\\sub\\own.txt")}, Searched(dir.File(L"tree")));
  // A link on the way does not make the copy fail: the result is true although nothing behind the
  // link was copied.
  EXPECT_TRUE(kpCopyDirectory(dir.File(L"tree"), dir.File(L"copy"), L"", true));
  EXPECT_EQ("own", dir.ReadFile(L"copy\\sub\\own.txt"));
  EXPECT_FALSE(kpFileExists(dir.File(L"copy\\link\\secret.txt")));
  // A real link goes as a link; a host link, which nothing of Windows removes alone, stays.
  kpDeleteDirectory(dir.File(L"tree"), true);
  EXPECT_TRUE(outside.Untouched());
}

// The top is opened and listed while "sub" is a real folder, then "sub" is replaced by a link.
// What was learned from the listing is stale by then, so the check must happen when the child is
// opened.
TEST(KelpUtilsFileSystemTree, AFolderSwappedForALinkAfterItsListingLeadsNowhere) {
  TOutside outside;
  TTempDir dir;
  MakeTreeFolder(dir.File(L"tree\\sub"));
  // Named like the file outside on purpose: if the link were followed, "sub\secret.txt" would be
  // found there, and the lookup would not fail merely for want of a file.
  dir.WriteFile(L"tree\\sub\\secret.txt", "own");
  TKelpTreeFolder top;
  ASSERT_TRUE(top.OpenTop(dir.File(L"tree")));
  std::vector<std::wstring> listed;
  top.List([&](const TKelpTreeEntry& entry) {
    listed.push_back(entry.Name);
    return true;
  });
  ASSERT_EQ(std::vector<std::wstring>{L"sub"}, listed);

  // Opened before the swap, like "top", so both ways of going down start from a folder that was
  // sound and meet the link only at "sub".
  TKelpTree tree;
  ASSERT_TRUE(tree.Open(dir.File(L"tree")));
  TFolderSwap swap(dir.File(L"tree\\sub"), outside.Folder());
  if (!swap.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  TKelpTreeFolder sub;
  EXPECT_FALSE(sub.OpenChild(top, L"sub"));
  EXPECT_EQ(kpErrorLinkRefused, GetLastError());
  std::wstring name;
  EXPECT_EQ(nullptr, tree.FolderOf(dir.File(L"tree\\sub\\secret.txt"), name));
  // The failed path is the folder where the descent stopped, "tree\sub", not the file that was
  // asked for.
  EXPECT_EQ(dir.File(L"tree\\sub"), tree.FailedPath());
  // The result is not checked; what counts is that nothing behind the link is deleted.
  kpDeleteDirectory(dir.File(L"tree\\sub"), true);
  EXPECT_TRUE(outside.Untouched());
}

TEST(KelpUtilsFileSystemTree, AFileLinkIsNeitherReadNorWrittenNorDeletedThrough) {
  TOutside outside;
  TTempDir dir;
  TFileLink made(dir.File(L"Zorb.ini"), outside.Secret());
  if (!made.Made())
    GTEST_SKIP() << "no link to a file can be made here";
  ASSERT_EQ("secret", dir.ReadFile(L"Zorb.ini")) << "the link leads to the file";
  TKelpTreeFolder folder;
  ASSERT_TRUE(folder.OpenTop(dir.Path()));
  // With all sharing allowed, the refusal below cannot come from a sharing conflict.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  EXPECT_FALSE(folder.OpenEntry(L"Zorb.ini", GENERIC_READ, kShareAll, TKelpEntryOpen::Existing, kpEntryFile));
  EXPECT_EQ(kpErrorLinkRefused, GetLastError());
  // Called like this, CreateFileEntry empties a file that exists, so following the link would wipe
  // the secret.
  EXPECT_FALSE(folder.CreateFileEntry(L"Zorb.ini", 0));
  EXPECT_EQ(kpErrorLinkRefused, GetLastError());
  // Where the system removes a link alone it may go; its target never does.
  folder.RenameEntry(L"Zorb.ini", L"Other.ini", false);
  // The rename may or may not have taken effect, so deletion is tried under both names and no
  // result is checked.
  folder.DeleteEntry(L"Zorb.ini");
  folder.DeleteEntry(L"Other.ini");
  EXPECT_TRUE(outside.Untouched());
}

// Both calls below may create a file, so following the link would bring "gone.txt" back at the
// target.
TEST(KelpUtilsFileSystemTree, ADanglingLinkGetsNoFileWhereItPoints) {
  TTempDir outside;
  const std::wstring target = outside.WriteFile(L"gone.txt", "");
  TTempDir dir;
  TFileLink made(dir.File(L"new.txt"), target);
  if (!made.Made())
    GTEST_SKIP() << "no link to a file can be made here";
  // The target goes only after the link is made, so the link is created against an existing file
  // and dangles from here on.
  ASSERT_TRUE(DeleteFileW(target.c_str()));
  TKelpTreeFolder folder;
  ASSERT_TRUE(folder.OpenTop(dir.Path()));
  EXPECT_FALSE(folder.CreateFileEntry(L"new.txt", 0));
  EXPECT_FALSE(folder.OpenEntry(L"new.txt", GENERIC_WRITE, 0, TKelpEntryOpen::OpenOrCreate, kpEntryFile));
  EXPECT_FALSE(kpFileExists(target));
}

TEST(KelpUtilsFileSystemTree, EntriesAreMadeDeletedAndRenamedThroughTheirFolder) {
  TTempDir dir;
  TKelpTreeFolder top;
  ASSERT_TRUE(top.OpenTop(dir.Path()));
  TKelpTreeFolder sub;
  // "sub" does not exist yet; the last argument lets OpenChild create it.
  ASSERT_TRUE(sub.OpenChild(top, L"sub", true));
  EXPECT_EQ(dir.File(L"sub\\"), sub.Path());
  {
    // The block ends the handle's life before the file is read back by path.
    TFileHandle file = sub.CreateFileEntry(L"a.txt", 0);
    ASSERT_TRUE(file);
    DWORD written = 0;
    WriteFile(file.Get(), "abc", 3, &written, nullptr);
  }
  EXPECT_EQ("abc", dir.ReadFile(L"sub\\a.txt"));
  EXPECT_TRUE(SetFileAttributesW(dir.File(L"sub\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // The last argument keeps the content. The returned handle is a temporary that ends with the
  // check, so it is gone before the next line reads the file.
  EXPECT_TRUE(sub.CreateFileEntry(L"a.txt", 0, true)) << "a read-only file is opened once its attribute is cleared";
  EXPECT_EQ("abc", dir.ReadFile(L"sub\\a.txt")) << "its content kept";
  EXPECT_TRUE(sub.CreateFileEntry(L"a.txt", 0));
  EXPECT_EQ("", dir.ReadFile(L"sub\\a.txt")) << "or emptied";
  EXPECT_TRUE(sub.RenameEntry(L"a.txt", L"b.txt", false));
  EXPECT_TRUE(kpFileExists(dir.File(L"sub\\b.txt")));
  // Set again because Windows refuses to delete a read-only file as it stands, so DeleteEntry has
  // to deal with the attribute itself.
  EXPECT_TRUE(SetFileAttributesW(dir.File(L"sub\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(sub.DeleteEntry(L"b.txt"));
  // "b.txt" is already gone, so false alone would prove little; the error code tells a rejected
  // name from a file that was not found.
  EXPECT_FALSE(top.DeleteEntry(L"sub\\b.txt")) << "one name inside the folder, never a path";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
  // The handle on "sub" is given up first, as a folder still held open may not disappear when it
  // is deleted.
  sub.Close();
  EXPECT_TRUE(top.DeleteEntry(L"sub", kpEntryFolder));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"sub")));
}

// Contains judges the name and not the disk: "top\a\x.txt" counts as contained although no such
// file exists. FolderOf then does the real descent and splits off the last name.
TEST(KelpUtilsFileSystemTree, ATreeReachesNamesFromItsTopOnly) {
  TTempDir dir;
  MakeTreeFolder(dir.File(L"top\\a"));
  TKelpTree tree;
  ASSERT_TRUE(tree.Open(dir.File(L"top")));
  EXPECT_EQ(dir.File(L"top\\"), tree.Path());
  struct TRow {
    std::wstring Name;
    bool Contained;
  } rows[] = {
      {dir.File(L"top\\a\\x.txt"), true},
      {dir.File(L"TOP\\a/x.txt"), true},        // any case, either delimiter
      {dir.File(L"top\\..\\other.txt"), false},  // ".." leaves it
      {dir.File(L"topper\\x.txt"), false},      // shares a prefix with the top but is another folder
      {dir.File(L"top\\a\\x.txt:stream"), false},
      {dir.File(L"top\\"), false},  // the top itself
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(row.Contained, tree.Contains(row.Name));
  }
  std::wstring name;
  // Only "top\a" exists; the last argument has "b" and "c" created on the way, while "x.txt" is
  // returned as a name and not created.
  const TKelpTreeFolder* folder = tree.FolderOf(dir.File(L"top\\a\\b\\c\\x.txt"), name, true);
  ASSERT_NE(nullptr, folder);
  EXPECT_EQ(L"x.txt", name);
  EXPECT_EQ(dir.File(L"top\\a\\b\\c\\"), folder->Path());
  EXPECT_TRUE(kpDirectoryExists(dir.File(L"top\\a\\b\\c")));
  folder = tree.FolderOf(dir.File(L"top\\"), name);
  ASSERT_NE(nullptr, folder) << "the top itself is reached through the folder above it";
  EXPECT_EQ(L"top", name);
  // Without that argument a missing folder ends the descent, and the failed path names that folder
  // rather than the file below it.
  EXPECT_EQ(nullptr, tree.FolderOf(dir.File(L"top\\missing\\x.txt"), name));
  EXPECT_EQ(dir.File(L"top\\missing"), tree.FailedPath());
}

TEST(KelpUtilsFileSystemTree, ResolvedPathsNameWhatTheSystemMeans) {
  TTempDir dir;
  MakeTreeFolder(dir.File(L"real"));
  const std::wstring real = dir.File(L"real");
  TOutside outside;
  // No skip if the link cannot be made, since the other rows do not need it; the last row then
  // expects its path back as written.
  TFolderLink link(dir.File(L"link"), outside.Folder());
  struct TRow {
    std::wstring Path;
    std::wstring Resolved;
  } rows[] = {
      {real, real},
      {real + L"\\", real + L"\\"},
      {L"\\\\?\\" + real + L"\\Zorb", real + L"\\Zorb"},
      {real + L"\\..\\real\\x\\..\\Zorb", real + L"\\Zorb"},
      {real + L"\\missing\\deeper", real + L"\\missing\\deeper"},  // what is not there yet stays as written
      {dir.File(L"link\\Zorb"), link.Made() ? kpResolvedPath(outside.Folder()) + L"\\Zorb" : dir.File(L"link\\Zorb")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Path));
    EXPECT_TRUE(kpSameText(row.Resolved, kpResolvedPath(row.Path))) << Narrow(kpResolvedPath(row.Path));
  }
}
