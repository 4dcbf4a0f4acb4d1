/*
 * Names, binds and lists shell folders by their item ID lists. TPIDLHelper measures, copies, joins
 * and shortens the lists; TKelpShellFolder keeps an item's ID, its list counted from the desktop
 * and the IShellFolder bound to it. Attributes and display name are asked of the folder that holds
 * the item, while Enum asks the item's own folder for its children. A failed attribute or name
 * query gives zero or empty text, whereas failing to bind an absolute list throws.
 */
#include "Kelp.Utils.Shell.Namespace.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <float.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const wchar_t ShellTag[] = L"Shell";
const SFGAOF AskedAttributes = SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_STORAGEANCESTOR |
                               SFGAO_STREAM | SFGAO_READONLY | SFGAO_LINK | SFGAO_STORAGE;

TKelpShellFolder* GDesktop = nullptr;

// The shell's failures raise EOSError with the HRESULT as the code and the system's text of it.
void OleCheck(const wchar_t* operation, HRESULT result) {
  if (FAILED(result))
    RaiseOSError(operation, static_cast<DWORD>(result));
}

TInterfacePtr<IShellFolder> DesktopShellFolder() {
  TInterfacePtr<IShellFolder> desktop;
  OleCheck(L"SHGetDesktopFolder", SHGetDesktopFolder(reinterpret_cast<IShellFolder**>(desktop.Out())));
  return desktop;
}

// The shell allocates texts of its display names with the task allocator.
using TCoTaskName = std::unique_ptr<wchar_t, TKelpCoTaskMemFree>;

// Display names such as "?1?2" carry markers that are no part of the name.
void RemoveNameMarkers(std::wstring& name) {
  // Only a leading "?" followed by a digit sets this off, and then every "?" goes: "?1?2" becomes
  // "12", while "?abc" stays as it is.
  if (name.size() >= 2 && name[0] == L'?' && name[1] >= L'0' && name[1] <= L'9')
    name.erase(std::remove(name.begin(), name.end(), L'?'), name.end());
}

// ANSI text of at most Capacity bytes, up to its first zero.
std::wstring AnsiText(const char* text, size_t capacity) {
  return kpAnsiToUnicode(std::string(text, strnlen(text, capacity)), CP_ACP);
}

// The desktop folder, or null when the shell refuses it: for queries that raise nothing.
TKelpShellFolder* DesktopOrNull() noexcept {
  try {
    return TKelpShellFolder::Desktop();
  } catch (const Exception&) {
    return nullptr;
  }
}

// Restores what the enumeration changes for the shell extensions it calls.
class TEnumGuard {
public:
  // _controlfp with a zero mask changes nothing and returns the current control word, so the old
  // state is saved before the body may mask exceptions.
  TEnumGuard() : FErrorMode(SEM_FAILCRITICALERRORS), FFpuControl(_controlfp(0, 0)) {
    // Some shell extensions raise floating-point exceptions on these systems.
    if (kpIsWindowsVersionOrLater(10, 0, 22000))
      kpMaskFPUExceptions();
  }
  ~TEnumGuard() { _controlfp(FFpuControl, _MCW_EM); }
  TEnumGuard(const TEnumGuard&) = delete;
  TEnumGuard& operator=(const TEnumGuard&) = delete;

private:
  TKelpErrorModeScope FErrorMode;  // no system boxes for drives without media
  unsigned FFpuControl;
};

int CompareBytes(LPCITEMIDLIST id1, LPCITEMIDLIST id2) {
  UINT size1 = TPIDLHelper::GetSize(id1);
  UINT size2 = TPIDLHelper::GetSize(id2);
  int result = size1 == 0 || size2 == 0 ? 0 : std::memcmp(id1, id2, std::min(size1, size2));
  if (result == 0)
    result = size1 < size2 ? -1 : (size1 > size2 ? 1 : 0);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

// ---- TPIDLHelper ----

UINT TPIDLHelper::GetSize(LPCITEMIDLIST id) {
  if (id == nullptr)
    return 0;
  // A list is a run of items, each opening with its own byte count in cb, closed by a cb of 0. The
  // size includes that two-byte end: items of 20 and 30 bytes give 2 + 20 + 30 = 52, an empty list
  // gives 2.
  UINT size = sizeof(USHORT);
  for (const auto* item = reinterpret_cast<const BYTE*>(id); reinterpret_cast<const SHITEMID*>(item)->cb != 0;) {
    USHORT cb = reinterpret_cast<const SHITEMID*>(item)->cb;
    size += cb;
    item += cb;
  }
  return size;
}

TKelpPIDL TPIDLHelper::Alloc(UINT size) {
  // Lists made here come from the allocator the shell uses for those it returns, so TKelpPIDL can
  // release both kinds alike.
  TInterfacePtr<IMalloc> allocator;
  OleCheck(L"SHGetMalloc", SHGetMalloc(reinterpret_cast<IMalloc**>(allocator.Out())));
  void* block = allocator->Alloc(size);
  if (block == nullptr)
    OutOfMemoryError();
  std::memset(block, 0, size);
  return TKelpPIDL(static_cast<ITEMIDLIST*>(block));
}

TKelpPIDL TPIDLHelper::CopyPIDL(LPCITEMIDLIST id) {
  if (id == nullptr)
    return nullptr;
  UINT size = GetSize(id);
  TKelpPIDL copy = Alloc(size);
  std::memcpy(copy.get(), id, size);
  return copy;
}

TKelpPIDL TPIDLHelper::Append(LPCITEMIDLIST parentID, LPCITEMIDLIST childID) {
  if (parentID == nullptr)
    return CopyPIDL(childID);
  // The parent's two-byte end is dropped so that the child's items follow directly: a parent of 52
  // bytes and a child of 12 make 50 + 12 = 62.
  UINT parentSize = GetSize(parentID) - sizeof(USHORT);
  UINT childSize = childID != nullptr ? GetSize(childID) : sizeof(USHORT);
  TKelpPIDL result = Alloc(parentSize + childSize);  // zero-filled: a missing child leaves the terminator
  auto* bytes = reinterpret_cast<BYTE*>(result.get());
  std::memcpy(bytes, parentID, parentSize);
  if (childID != nullptr)
    std::memcpy(bytes + parentSize, childID, childSize);
  return result;
}

TKelpPIDL TPIDLHelper::GetDesktopPIDL() {
  LPITEMIDLIST id = nullptr;
  OleCheck(L"SHGetSpecialFolderLocation", SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &id));
  return TKelpPIDL(id);
}

TKelpPIDL TPIDLHelper::GetParentPIDL(LPCITEMIDLIST id) {
  UINT size = GetSize(id);
  if (size <= sizeof(USHORT))
    return nullptr;
  // The offset of the last item: walk to it.
  const auto* bytes = reinterpret_cast<const BYTE*>(id);
  UINT last = 0;
  for (UINT offset = 0; reinterpret_cast<const SHITEMID*>(bytes + offset)->cb != 0;
       offset += reinterpret_cast<const SHITEMID*>(bytes + offset)->cb)
    last = offset;
  // Everything before the last item is copied, and the two bytes behind it stay zero as the new
  // end. Items of 20 and 30 bytes give last = 20 and a block of 22; a single item gives last = 0,
  // hence the empty list.
  TKelpPIDL parent = Alloc(last + sizeof(USHORT));
  std::memcpy(parent.get(), id, last);
  return parent;
}

TKelpPIDL TPIDLHelper::PathToPIDL(HWND ownerWindow, const std::wstring& path) {
  std::wstring name = kpIsShellNamespacePath(path) ? path : kpIncludeTrailingPathDelimiter(path);
  LPITEMIDLIST id = nullptr;
  HRESULT result = E_FAIL;
  try {
    result = DesktopShellFolder()->ParseDisplayName(ownerWindow, nullptr, name.data(), nullptr, &id, nullptr);
  } catch (const Exception&) {
  }
  if (FAILED(result)) {
    kpLogFmt(kpLogFileName(), ShellTag, L"ParseDisplayName(%s) failed", {path});
    return nullptr;
  }
  return TKelpPIDL(id);
}

std::wstring TPIDLHelper::GetDisplayName(IShellFolder* folder, LPCITEMIDLIST id, DWORD flags) {
  if (folder == nullptr)
    return {};
  STRRET name{};
  // The result needs no check: a call that fails without touching the zeroed name leaves type 0,
  // which is STRRET_WSTR, with a null pointer, and the text stays empty.
  folder->GetDisplayNameOf(id, flags, &name);
  std::wstring text;
  switch (name.uType) {
    case STRRET_WSTR: {
      TCoTaskName owned(name.pOleStr);
      if (owned)
        text = owned.get();
      break;
    }
    case STRRET_OFFSET: {
      // The text lies inside the item: it cannot run past the list.
      UINT size = TPIDLHelper::GetSize(id);
      if (name.uOffset < size)
        text = AnsiText(reinterpret_cast<const char*>(id) + name.uOffset, size - name.uOffset);
      break;
    }
    case STRRET_CSTR:
      text = AnsiText(name.cStr, sizeof name.cStr);
      break;
    default:
      break;
  }
  RemoveNameMarkers(text);
  return text;
}

// ---- TKelpShellFolder ----

TKelpShellFolder::TKelpShellFolder() : FAbsoluteID(nullptr), FID(TPIDLHelper::GetDesktopPIDL()) {
  FAbsoluteID = TPIDLHelper::CopyPIDL(FID.get());
  FShellFolder = DesktopShellFolder();
}

TKelpShellFolder::TKelpShellFolder(TKelpShellFolder* parent, LPCITEMIDLIST id)
    : TKelpShellFolder(parent, id, nullptr) {
  // The delegated constructor has already set the parent and the ID that BindChild reads. A child
  // that cannot be bound does not throw here; the object exists without a folder and Enum does
  // nothing for it.
  BindChild();
}

TKelpShellFolder::TKelpShellFolder(TKelpShellFolder* parent, LPCITEMIDLIST id, TInterfacePtr<IShellFolder> folder)
    : FParent(parent), FID(TPIDLHelper::CopyPIDL(id)), FShellFolder(std::move(folder)) {
  FAbsoluteID = TPIDLHelper::Append(parent != nullptr ? parent->AbsoluteID() : nullptr, FID.get());
}

TKelpShellFolder::TKelpShellFolder(LPCITEMIDLIST absoluteID)
    : FAbsoluteID(TPIDLHelper::CopyPIDL(absoluteID)), FID(TPIDLHelper::CopyPIDL(absoluteID)) {
  TInterfacePtr<IShellFolder> desktop = DesktopShellFolder();
  if (TPIDLHelper::GetSize(absoluteID) <= sizeof(USHORT)) {
    FShellFolder = desktop;  // binding the empty list would fail: it is the desktop itself
    return;
  }
  OleCheck(L"BindToObject",
           desktop->BindToObject(absoluteID, nullptr, IID_IShellFolder, FShellFolder.Out()));
}

TKelpShellFolder::~TKelpShellFolder() = default;

// Each way only when the ones before it gave no folder; a child none of them binds stays without.
void TKelpShellFolder::BindChild() {
  IShellFolder* parent = FParent != nullptr ? FParent->ShellFolder() : nullptr;
  LPCITEMIDLIST id = FID.get();
  if (parent != nullptr) {
    if (FAILED(parent->BindToObject(id, nullptr, IID_IShellFolder, FShellFolder.Out())))
      FShellFolder.Reset();
    if (!FShellFolder && FAILED(parent->GetUIObjectOf(nullptr, 1, &id, IID_IShellFolder, nullptr, FShellFolder.Out())))
      FShellFolder.Reset();
    if (!FShellFolder && FAILED(parent->CreateViewObject(nullptr, IID_IShellFolder, FShellFolder.Out())))
      FShellFolder.Reset();
  }
  if (!FShellFolder) {
    try {
      // The one way open to an item without a parent, whose ID then counts from the desktop. An
      // exception from DesktopShellFolder is swallowed and leaves the object without a folder.
      if (FAILED(DesktopShellFolder()->BindToObject(id, nullptr, IID_IShellFolder, FShellFolder.Out())))
        FShellFolder.Reset();
    } catch (const Exception&) {
    }
  }
}

TKelpShellFolder* TKelpShellFolder::Desktop() {
  if (GDesktop == nullptr)
    GDesktop = New<TKelpShellFolder>();
  return GDesktop;
}

bool TKelpShellFolder::ShowHidden() {
  HKEY key = kpRegOpenKeyRead(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");
  // A key that could not be opened is null and reads as the default 0, so the answer is true only
  // for a stored 1.
  int32_t hidden = kpRegReadInt(key, L"Hidden", 0);
  kpRegCloseKey(key);
  return hidden == 1;
}

IShellFolder* TKelpShellFolder::ParentShellFolder() const noexcept {
  if (FParent != nullptr)
    return FParent->ShellFolder();
  TKelpShellFolder* desktop = DesktopOrNull();
  return desktop != nullptr ? desktop->ShellFolder() : nullptr;
}

// The folder that holds the item, and the item's ID within it. A folder answers only for its
// own children, so an item made from an absolute list of several items asks its real parent.
TInterfacePtr<IShellFolder> TKelpShellFolder::ItemParent(LPCITEMIDLIST& child) const noexcept {
  child = FID.get();
  TInterfacePtr<IShellFolder> parent;
  // With a parent, or with at most one item in the list, FID already is relative to the folder
  // ParentShellFolder gives. For an absolute list of three items SHBindToParent binds the second
  // and points child at the third. That pointer lies inside FID, so it must not be freed and lasts
  // no longer than FID. The size test comes first so that ILGetNext has an item to step over.
  if (FParent != nullptr || TPIDLHelper::GetSize(child) <= sizeof(USHORT) || ILGetNext(child)->mkid.cb == 0)
    return TInterfacePtr<IShellFolder>(ParentShellFolder());
  if (FAILED(SHBindToParent(child, IID_IShellFolder, parent.Out(), &child)))
    parent.Reset();
  return parent;
}

SFGAOF TKelpShellFolder::Attributes(SFGAOF asked) {
  LPCITEMIDLIST id = nullptr;
  TInterfacePtr<IShellFolder> parent = ItemParent(id);
  // Carries the asked bits in and the shell's answer out. Without a parent or on failure the
  // result is 0, which callers read as having none of them.
  SFGAOF attributes = asked;
  return parent && SUCCEEDED(parent->GetAttributesOf(1, &id, &attributes)) ? attributes : 0;
}

int TKelpShellFolder::CompareIDs(LPCITEMIDLIST id1, LPCITEMIDLIST id2) {
  IShellFolder* parent = ParentShellFolder();
  HRESULT result = parent != nullptr ? parent->CompareIDs(0, id1, id2) : E_FAIL;
  if (FAILED(result))
    return CompareBytes(id1, id2);
  // The shell puts the order into the low 16 bits as a signed number: 0xFFFF has to become -1, and
  // without the cast it would read as 65535.
  return static_cast<int16_t>(HRESULT_CODE(result));
}

void TKelpShellFolder::Enum(HWND ownerWindow, bool showHidden, const TEnumProc& proc) {
  if (!FShellFolder)
    return;
  try {
    TEnumGuard guard;
    TInterfacePtr<IEnumIDList> items;
    SHCONTF flags = SHCONTF_FOLDERS | (showHidden ? SHCONTF_INCLUDEHIDDEN : 0);
    if (FShellFolder->EnumObjects(ownerWindow, flags, reinterpret_cast<IEnumIDList**>(items.Out())) != S_OK || !items)
      return;
    LPITEMIDLIST child = nullptr;
    ULONG fetched = 0;
    while (items->Next(1, &child, &fetched) == S_OK) {
      // The item is freed at the end of each round, so proc has to copy an ID it wants to keep, as
      // the constructors do with CopyPIDL.
      TKelpPIDL owned(child);
      if (owned)
        proc(owned.get());
      child = nullptr;
    }
  } catch (...) {
    // An exception from proc lands here too: it ends the listing, is logged and does not reach the
    // caller.
    kpLogException(kpLogFileName(), ShellTag, std::current_exception(),
                   Format(L"TKelpShellFolder.Enum(%s) failed", GetParsingName()));
  }
}

bool TKelpShellFolder::GetUIObjectOf(HWND ownerWindow, REFIID iid, void** obj) {
  *obj = nullptr;
  if (!FShellFolder)
    return false;
  LPCITEMIDLIST id = FID.get();
  return SUCCEEDED(FShellFolder->GetUIObjectOf(ownerWindow, 1, &id, iid, nullptr, obj)) && *obj != nullptr;
}

bool TKelpShellFolder::HasSubFolders() {
  return (Attributes(SFGAO_HASSUBFOLDER) & SFGAO_HASSUBFOLDER) != 0;
}

bool TKelpShellFolder::IsFileSystemFolder() {
  SFGAOF attributes = Attributes(AskedAttributes);
  bool fileSystem = (attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)) != 0;
  // Both bits must be set at once: that marks a file the shell opens like a folder, such as a zip
  // archive, and it does not count as a file-system folder even though it has a path.
  bool fileAsFolder = (attributes & (SFGAO_FOLDER | SFGAO_STREAM)) == (SFGAO_FOLDER | SFGAO_STREAM);
  return fileSystem && !fileAsFolder;
}

const TKelpStringList& TKelpShellFolder::LibraryFolders() {
  if (!FLibraries) {
    // The list is stored before the lookup, so an item that is no library keeps an empty list and
    // later calls do not ask the shell again.
    FLibraries.reset(New<TKelpStringList>());
    SFGAOF attributes = FParent != nullptr ? Attributes(AskedAttributes) : 0;
    // Candidates hold file-system folders without being one themselves; an ordinary directory has
    // SFGAO_FILESYSTEM and is spared the expansion.
    if ((attributes & SFGAO_FILESYSANCESTOR) != 0 && (attributes & SFGAO_FILESYSTEM) == 0) {
      TKelpStringList* folders = FLibraries.get();
      kpShellExpandLibrary(GetParsingName(), [folders](const std::wstring& folder) { folders->Add(folder); });
    }
  }
  return *FLibraries;
}

bool TKelpShellFolder::IsLibrary() {
  return LibraryFolders().Count() > 0;
}

std::wstring TKelpShellFolder::GetDisplayName() {
  LPCITEMIDLIST id = nullptr;
  TInterfacePtr<IShellFolder> parent = ItemParent(id);
  return TPIDLHelper::GetDisplayName(parent.Get(), id, SHGDN_INFOLDER);
}

std::wstring TKelpShellFolder::GetParsingName() {
  TKelpShellFolder* desktop = DesktopOrNull();
  // The absolute list counts from the desktop, so the desktop folder can name an item at any depth
  // without going through its parents.
  return desktop != nullptr ? TPIDLHelper::GetDisplayName(desktop->ShellFolder(), FAbsoluteID.get(), SHGDN_FORPARSING)
                            : std::wstring();
}

std::wstring TKelpShellFolder::GetPath() {
  // Virtual items have a parsing name as well, for instance one starting with "::{", so the
  // attribute decides whether that name is a path.
  return (Attributes(AskedAttributes) & SFGAO_FILESYSTEM) != 0 ? GetParsingName() : std::wstring();
}

void kpStopShellFolders() noexcept {
  // This ends the shared desktop object, so no pointer that Desktop() returned earlier may be used
  // afterwards.
  kpFreeAndNil(GDesktop);
}
