#pragma once
// Items of the shell namespace (the desktop, drives, folders, libraries, virtual folders) for the
// shell tree view and the folder browser, and the item ID lists they are built on.
//
// An item ID list is the shell's binary path of an item: items that each start with a 16-bit
// byte count (its own two bytes included), ended by a count of 0. Lists come from the shell's
// task allocator and have one owner, TKelpPIDL.
//
// A TKelpShellFolder is used on the thread that made it, with COM initialised there (the main
// thread: kpStartClipboard initialises OLE). The desktop folder of Desktop() is freed by
// kpStopShellFolders (inside kpStopLibraryServices).
#include "Kelp.Classes.StringList.h"
#include "Platform.Objects.h"

#include <shlobj.h>

#include <functional>
#include <memory>
#include <string>

struct TKelpCoTaskMemFree {
  void operator()(void* block) const noexcept { CoTaskMemFree(block); }
};
// The one owner of an item ID list.
using TKelpPIDL = std::unique_ptr<ITEMIDLIST, TKelpCoTaskMemFree>;

struct TPIDLHelper {
  TPIDLHelper() = delete;

  // 0 for no list; otherwise the sum of the items' counts plus the 2 bytes of the terminator.
  static UINT GetSize(LPCITEMIDLIST id);
  // A zero-filled block from the shell's task allocator. EOSError (the OLE error) when the
  // allocator cannot be had, EOutOfMemory when it has no room.
  static TKelpPIDL Alloc(UINT size);
  // A new list with the same bytes, terminator included; null for no list. Raises as Alloc.
  static TKelpPIDL CopyPIDL(LPCITEMIDLIST id);
  // A new list: ParentID without its terminator, then ChildID with it (a copy of ChildID when
  // there is no parent). Raises as Alloc.
  static TKelpPIDL Append(LPCITEMIDLIST parentID, LPCITEMIDLIST childID);
  // Frees the list; ID is null afterwards.
  static void DisposePIDL(TKelpPIDL& id) noexcept { id.reset(); }
  // The desktop's list (empty). EOSError with the OLE error when the shell refuses.
  static TKelpPIDL GetDesktopPIDL();
  // A copy without the last item; null for no list or an empty one. Raises as Alloc.
  static TKelpPIDL GetParentPIDL(LPCITEMIDLIST id);
  // The absolute list of Path, parsed by the desktop (a trailing delimiter is added unless Path is
  // a namespace path, "::" inside). Null when the shell cannot parse it: logged under "Shell" as
  // "ParseDisplayName(%s) failed".
  static TKelpPIDL PathToPIDL(HWND ownerWindow, const std::wstring& path);
  // The display text of ID in Folder by Flags (SHGDN_*); empty when the shell gives none. A text
  // of a "?", a digit and more loses every "?" (the shell marks some names with them).
  static std::wstring GetDisplayName(IShellFolder* folder, LPCITEMIDLIST id, DWORD flags);
};

class TKelpShellFolder : public TObject {
  PLATFORM_CLASS(TKelpShellFolder, TObject)
public:
  // The desktop. EOSError with the OLE error when the shell refuses.
  TKelpShellFolder();
  // The child ID of Parent (not owned; it must outlive this folder). A child that cannot be bound
  // is kept without a folder of its own: it answers empty results and raises nothing.
  TKelpShellFolder(TKelpShellFolder* parent, LPCITEMIDLIST id);
  // The item of an absolute list, bound from the desktop (the empty list is the desktop itself).
  // Its attributes and name are asked of the folder that holds it. EOSError with the OLE error
  // when it cannot be bound.
  explicit TKelpShellFolder(LPCITEMIDLIST absoluteID);
  ~TKelpShellFolder() override;

  // The desktop folder, made on first use.
  static TKelpShellFolder* Desktop();
  // Whether the user lets Explorer show hidden files (Explorer\Advanced, Hidden = 1).
  static bool ShowHidden();

  // --- Properties ---
  LPCITEMIDLIST AbsoluteID() const noexcept { return FAbsoluteID.get(); }
  LPCITEMIDLIST ID() const noexcept { return FID.get(); }  // relative to the parent
  TKelpShellFolder* Parent() const noexcept { return FParent; }
  IShellFolder* ShellFolder() const noexcept { return FShellFolder.Get(); }  // null when unbound

  // --- Queries (none raises) ---
  // The parent folder's order of two IDs: negative, 0 for the same item, positive. Where the
  // shell cannot compare them they are ordered by their bytes, so only identical lists are equal.
  int CompareIDs(LPCITEMIDLIST id1, LPCITEMIDLIST id2);
  // Calls Proc for every child folder (hidden ones only with ShowHidden); the ID is freed after
  // Proc returns, so Proc copies what it keeps. Failures, Proc's included, are logged under
  // "Shell" as "TKelpShellFolder.Enum(%s) failed" with the parsing name, and end the walk.
  using TEnumProc = std::function<void(LPCITEMIDLIST childID)>;
  void Enum(HWND ownerWindow, bool showHidden, const TEnumProc& proc);
  // The item's own UI object of IID (the shell tree asks for the context menu); false when the
  // shell gives none.
  bool GetUIObjectOf(HWND ownerWindow, REFIID iid, void** obj);
  bool HasSubFolders();
  // A file-system folder or an ancestor of one, but not a file the shell shows as a folder (an
  // archive is FOLDER and STREAM).
  bool IsFileSystemFolder();
  // Whether the item is a library with file-system folders (built on first request).
  bool IsLibrary();
  // The library's file-system folders, each with a trailing delimiter; empty for other items.
  const TKelpStringList& LibraryFolders();
  std::wstring GetDisplayName();  // in its folder
  std::wstring GetParsingName();  // a path, or "::{CLSID}" forms for virtual items
  std::wstring GetPath();         // the parsing name of file-system items, otherwise empty

protected:
  // The child ID of Parent with Folder as its own folder (null: one that could not be bound),
  // for descendants that bind it themselves.
  TKelpShellFolder(TKelpShellFolder* parent, LPCITEMIDLIST id, TInterfacePtr<IShellFolder> folder);

private:
  TKelpPIDL FAbsoluteID;
  TOwned<TKelpStringList> FLibraries;
  TKelpShellFolder* FParent = nullptr;
  TKelpPIDL FID;
  TInterfacePtr<IShellFolder> FShellFolder;

  IShellFolder* ParentShellFolder() const noexcept;
  TInterfacePtr<IShellFolder> ItemParent(LPCITEMIDLIST& child) const noexcept;
  SFGAOF Attributes(SFGAOF asked);
  void BindChild();
};

// Frees the desktop folder of Desktop(). Main thread; before COM is uninitialised.
void kpStopShellFolders() noexcept;
