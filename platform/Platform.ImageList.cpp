/*
 * Wraps comctl32's image lists: it loads the functions on demand, makes the native list when first
 * needed and tells listeners of changes. The ImageList calls go through the table of
 * kpImageListApi, so the first use may throw when the library fails to load. Handle makes a list
 * from the current size, depth and mask; changing one of these drops the list with its pictures.
 * Methods that alter the list or its look end in Change, which an open update holds back until the
 * outermost EndUpdate. TDragImageList adds a drag whose begin and end calls must pair up, tracked
 * by FDragging.
 */
#include "Platform.ImageList.h"

#include "Platform.Format.h"
#include "Platform.Modules.h"
#include "Platform.StreamAdapter.h"

#include <algorithm>
#include <mutex>

namespace {

TImageListFunctions GFunctions;
bool GLoaded = false;
std::mutex GImageListLock;

// The pointers are resolved into a local table and copied only when all are found, so a failure
// leaves GFunctions as it was. After success the module is not freed, since the table points into
// it.
void Load() {
  const HMODULE module = kpLoadSystemLibrary(L"comctl32.dll");
  try {
    TImageListFunctions functions;
#define PLATFORM_IMAGELIST_RESOLVE(Name) kpResolveProc(module, #Name, functions.Name);
    PLATFORM_IMAGELIST_FUNCTIONS(PLATFORM_IMAGELIST_RESOLVE)
#undef PLATFORM_IMAGELIST_RESOLVE
    GFunctions = functions;
  } catch (...) {
    FreeLibrary(module);
    throw;
  }
}

// The table follows the order of TColorDepth: cd4Bit is 1 and gives ILC_COLOR4, with ILC_MASK
// added when masked. A 32-bit list carries transparency in its alpha channel, so it returns early
// and ignores the mask setting.
UINT CreateFlags(TColorDepth depth, bool masked) {
  static constexpr UINT DepthFlags[] = {ILC_COLORDDB, ILC_COLOR4, ILC_COLOR8, ILC_COLOR16, ILC_COLOR24, ILC_COLOR32};
  if (depth == cd32Bit)
    return ILC_COLOR32;
  return DepthFlags[depth] | (masked ? ILC_MASK : 0);
}

UINT DrawStyleFlags(TDrawingStyle style) {
  // Indexed by TDrawingStyle, so both must keep the same order: dsNormal is 2 and gives
  // ILD_NORMAL.
  static constexpr UINT Flags[] = {ILD_FOCUS, ILD_SELECTED, ILD_NORMAL, ILD_TRANSPARENT};
  return Flags[style];
}

// An IStream view of Stream for one comctl32 call; the adapter goes with the last reference.
class TStreamInterface {
public:
  explicit TStreamInterface(TStream* stream) {
    auto* adapter = new TStreamAdapter(stream, soReference);
    adapter->QueryInterface(IID_IStream, reinterpret_cast<void**>(&FStream));
  }
  ~TStreamInterface() { FStream->Release(); }
  TStreamInterface(const TStreamInterface&) = delete;
  TStreamInterface& operator=(const TStreamInterface&) = delete;

  IStream* Get() const noexcept { return FStream; }

private:
  IStream* FStream = nullptr;
};

}  // namespace

TImageListFunctions& kpImageListApi() {
  // The lock covers the load only; callers use the returned table after it is released. GLoaded is
  // set after Load returns, so a load that throws is tried again.
  std::lock_guard<std::mutex> lock(GImageListLock);
  if (!GLoaded) {
    Load();
    GLoaded = true;
  }
  return GFunctions;
}

COLORREF kpImageListColor(TColor color) {
  if (color == clNone)
    return CLR_NONE;
  if (color == clDefault)
    return CLR_DEFAULT;
  return static_cast<COLORREF>(ColorToRGB(color));
}

void kpDestroyImageList(HIMAGELIST list) noexcept {
  try {
    kpImageListApi().ImageList_Destroy(list);
  } catch (...) {
    // No table means comctl32 never made this list; there is nothing to destroy it with.
  }
}

// ---- TChangeLink ------------------------------------------------------------------------------

TChangeLink::~TChangeLink() {
  if (FSender != nullptr)
    FSender->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange)
    OnChange(FSender);
}

// ---- TCustomImageList -------------------------------------------------------------------------

TCustomImageList::~TCustomImageList() {
  // Links may outlive the list; without this their destructors would call UnRegisterChanges on a
  // destroyed object.
  for (TChangeLink* link : FLinks)
    link->SetSender(nullptr);
  FLinks.clear();
  DropHandle();
}

void TCustomImageList::AfterConstruction() {
  inherited::AfterConstruction();
  // Called here and not in the constructor, where a virtual call would not reach a descendant's
  // override.
  Initialize();
}

void TCustomImageList::Initialize() {
  FWidth = 16;
  FHeight = 16;
  FMasked = true;
  FColorDepth = cdDeviceDependent;
  FDrawingStyle = dsNormal;
  FBkColor = clNone;
  FBlendColor = clNone;
}

// Release lets go of a shared list without destroying it, while Reset destroys an owned one.
// ShareImages is read at the moment of the drop, so its value then decides, not its value when the
// list was taken.
void TCustomImageList::DropHandle() noexcept {
  if (FShareImages)
    (void)FHandle.Release();
  else
    FHandle.Reset();
}

HIMAGELIST TCustomImageList::Handle() {
  if (!FHandle.Valid()) {
    HIMAGELIST list = kpImageListApi().ImageList_Create(FWidth, FHeight, CreateFlags(FColorDepth, FMasked), 4, 4);
    if (list == nullptr)
      throw EOutOfResources(L"Out of system resources");
    if (FBkColor != clNone)
      kpImageListApi().ImageList_SetBkColor(list, kpImageListColor(FBkColor));
    FHandle.Reset(list);
  }
  return FHandle.Get();
}

void TCustomImageList::SetHandle(HIMAGELIST value) {
  // Without this check, DropHandle would destroy an owned list just as it is being set again.
  if (value == FHandle.Get())
    return;
  DropHandle();
  FHandle.Reset(value);
  if (value != nullptr) {
    int width = 0;
    int height = 0;
    if (kpImageListApi().ImageList_GetIconSize(value, &width, &height)) {
      FWidth = width;
      FHeight = height;
    }
  }
  Change();
}

void TCustomImageList::SetSize(int width, int height) {
  // The smaller side is the one reported: 0 x 16 gives 0.
  if (width < 1 || height < 1)
    RaiseFmt<EInvalidOperation>(L"Invalid image size %d", std::min(width, height));
  if (width == FWidth && height == FHeight)
    return;
  FWidth = width;
  FHeight = height;
  DropHandle();
  Change();
}

void TCustomImageList::SetColorDepth(TColorDepth value) {
  if (value == FColorDepth)
    return;
  FColorDepth = value;
  DropHandle();
  Change();
}

void TCustomImageList::SetMasked(bool value) {
  if (value == FMasked)
    return;
  FMasked = value;
  DropHandle();
  Change();
}

int TCustomImageList::Count() const {
  return FHandle.Valid() ? kpImageListApi().ImageList_GetImageCount(FHandle.Get()) : 0;
}

void TCustomImageList::SetDrawingStyle(TDrawingStyle value) {
  if (value == FDrawingStyle)
    return;
  FDrawingStyle = value;
  Change();
}

// The pictures survive this change: a live list gets the colour at once, and without one Handle
// applies it when it makes the list.
void TCustomImageList::SetBkColor(TColor value) {
  if (value == FBkColor)
    return;
  FBkColor = value;
  if (FHandle.Valid())
    kpImageListApi().ImageList_SetBkColor(FHandle.Get(), kpImageListColor(value));
  Change();
}

void TCustomImageList::SetBlendColor(TColor value) {
  if (value == FBlendColor)
    return;
  FBlendColor = value;
  Change();
}

// A bitmap 48 pixels wide, added to a list of two 16-pixel pictures, returns 2 and leaves five
// pictures. A failure throws before Change, so listeners hear nothing of it.
int TCustomImageList::Add(TBitmap* image, TBitmap* mask) {
  HIMAGELIST list = Handle();
  const int index = kpImageListApi().ImageList_Add(list, image != nullptr ? image->Handle() : nullptr,
                                                   mask != nullptr ? mask->Handle() : nullptr);
  if (index < 0)
    throw EInvalidOperation(L"Failed to add the image to the image list");
  Change();
  return index;
}

int TCustomImageList::AddIcon(TIcon* icon) {
  HIMAGELIST list = Handle();
  const int index = kpImageListApi().ImageList_ReplaceIcon(list, -1, icon != nullptr ? icon->Handle() : nullptr);
  if (index < 0)
    throw EInvalidOperation(L"Failed to add the image to the image list");
  Change();
  return index;
}

// Count is 0 without a handle, so any index throws then; this lets Delete and GetIcon use FHandle
// directly afterwards without making a list.
void TCustomImageList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    RaiseFmt<EInvalidOperation>(L"Invalid image list index %d", index);
}

void TCustomImageList::Delete(int index) {
  CheckIndex(index);
  kpImageListApi().ImageList_Remove(FHandle.Get(), index);
  Change();
}

void TCustomImageList::Clear() {
  if (FHandle.Valid())
    kpImageListApi().ImageList_Remove(FHandle.Get(), -1);
  Change();
}

void TCustomImageList::Draw(TCanvas* canvas, int x, int y, int index, bool enabled) {
  if (index < 0 || index >= Count())
    return;
  DoDraw(index, canvas, x, y, DrawStyleFlags(FDrawingStyle), enabled);
}

void TCustomImageList::DoDraw(int index, TCanvas* canvas, int x, int y, UINT style, bool enabled) {
  COLORREF foreground = kpImageListColor(FBlendColor);
  // The button face colour takes the place of BlendColor here, whatever the drawing style.
  if (!enabled) {
    style |= ILD_BLEND50;
    foreground = GetSysColor(COLOR_BTNFACE);
  }
  kpImageListApi().ImageList_DrawEx(Handle(), index, canvas->Handle(), x, y, 0, 0, kpImageListColor(FBkColor), foreground,
                                    style);
}

void TCustomImageList::GetIcon(int index, TIcon* icon) {
  CheckIndex(index);
  icon->SetHandle(kpImageListApi().ImageList_GetIcon(FHandle.Get(), index, ILD_NORMAL));
}

void TCustomImageList::EndUpdate() {
  if (FUpdateCount == 0)
    return;
  // Two nested updates with two additions inside call Change once, at the second EndUpdate. The
  // count is 0 and the mark is cleared before the call, so Change reaches the listeners instead of
  // marking again.
  if (--FUpdateCount == 0 && FChanged) {
    FChanged = false;
    Change();
  }
}

void TCustomImageList::RegisterChanges(TChangeLink* link) {
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end())
    FLinks.push_back(link);
  link->SetSender(this);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link) {
  auto it = std::find(FLinks.begin(), FLinks.end(), link);
  if (it == FLinks.end())
    return;
  FLinks.erase(it);
  link->SetSender(nullptr);
}

void TCustomImageList::Change() {
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  // A copy: a link may unregister itself or another while it hears of the change.
  const std::vector<TChangeLink*> links = FLinks;
  // Each pointer is looked up in FLinks before it is used, as a link removed by an earlier
  // listener may already be destroyed. Links registered meanwhile are not in the copy and miss
  // this change.
  for (TChangeLink* link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end())
      link->Change();
  if (OnChange)
    OnChange(this);
}

void TCustomImageList::ReadData(TStream* stream) {
  HIMAGELIST list;
  {
    // The block releases the stream interface before an error is raised. The current list is
    // dropped only after a successful read, so a failed one keeps the pictures.
    TStreamInterface source(stream);
    list = kpImageListApi().ImageList_Read(source.Get());
  }
  if (list == nullptr)
    throw EReadError(L"Failed to read ImageList data from stream");
  DropHandle();
  FHandle.Reset(list);
  int width = 0;
  int height = 0;
  if (kpImageListApi().ImageList_GetIconSize(list, &width, &height)) {
    FWidth = width;
    FHeight = height;
  }
  Change();
}

void TCustomImageList::WriteData(TStream* stream) {
  HIMAGELIST list = Handle();
  bool written;
  {
    TStreamInterface target(stream);
    written = kpImageListApi().ImageList_Write(list, target.Get()) != FALSE;
  }
  if (!written)
    throw EWriteError(L"Failed to write ImageList data to stream");
}

void TCustomImageList::WriteComponentData(TStream* stream) {
  FWritingComponent = true;
  try {
    WriteData(stream);
  } catch (...) {
    FWritingComponent = false;
    throw;
  }
  FWritingComponent = false;
}

namespace {

// In the order of TDrawingStyle, whose values pick the names.
constexpr std::wstring_view DrawingStyleNames[] = {L"dsFocus", L"dsSelected", L"dsNormal", L"dsTransparent"};

}  // namespace

const TPublishedProperties* TCustomImageList::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TCustomImageList::BkColor, &TCustomImageList::SetBkColor>(L"BkColor"),
      kpProperty<&TCustomImageList::BlendColor, &TCustomImageList::SetBlendColor>(L"BlendColor"),
      kpEnumProperty<&TCustomImageList::ColorDepth, &TCustomImageList::SetColorDepth>(L"ColorDepth", ColorDepthNames),
      kpEnumProperty<&TCustomImageList::DrawingStyle, &TCustomImageList::SetDrawingStyle>(L"DrawingStyle",
                                                                                          DrawingStyleNames),
      kpProperty<&TCustomImageList::Height, &TCustomImageList::SetHeight>(L"Height"),
      kpProperty<&TCustomImageList::Masked, &TCustomImageList::SetMasked>(L"Masked"),
      kpProperty<&TCustomImageList::ShareImages, &TCustomImageList::SetShareImages>(L"ShareImages"),
      kpProperty<&TCustomImageList::Width, &TCustomImageList::SetWidth>(L"Width"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// ---- TDragImageList ---------------------------------------------------------------------------

TDragImageList::~TDragImageList() { EndDrag(); }

bool TDragImageList::SetDragImage(int index, int hotSpotX, int hotSpotY) {
  // Index and hot spot are kept for the next BeginDrag even when comctl32 refuses them now.
  // Outside a drag the index is not checked and the result is true.
  FDragIndex = index;
  FDragHotSpot = {hotSpotX, hotSpotY};
  if (!FDragging)
    return true;
  return kpImageListApi().ImageList_SetDragCursorImage(Handle(), index, hotSpotX, hotSpotY) != FALSE;
}

void TDragImageList::SetDragCursor(TCursor value) {
  FDragCursor = value;
  if (FDragging && value != crDefault)
    ::SetCursor(TScreen::Cursors(value));
}

bool TDragImageList::BeginDrag(HWND window, int x, int y) {
  if (FDragging)
    return false;
  TImageListFunctions& api = kpImageListApi();
  if (!api.ImageList_BeginDrag(Handle(), FDragIndex, FDragHotSpot.x, FDragHotSpot.y))
    return false;
  if (!api.ImageList_DragEnter(window, x, y)) {
    // ImageList_BeginDrag has already succeeded, so its drag image must be ended before giving up.
    api.ImageList_EndDrag();
    return false;
  }
  FDragging = true;
  FDragWindow = window;
  if (FDragCursor != crDefault)
    ::SetCursor(TScreen::Cursors(FDragCursor));
  return true;
}

bool TDragImageList::DragMove(int x, int y) {
  return FDragging && kpImageListApi().ImageList_DragMove(x, y) != FALSE;
}

void TDragImageList::EndDrag() {
  if (!FDragging)
    return;
  // Cleared first, so a later call, such as the destructor's, does nothing. ImageList_DragLeave
  // needs the window given to ImageList_DragEnter, so FDragWindow is reset last.
  FDragging = false;
  TImageListFunctions& api = kpImageListApi();
  api.ImageList_DragLeave(FDragWindow);
  api.ImageList_EndDrag();
  FDragWindow = nullptr;
}

void TDragImageList::ShowDragImage() {
  if (FDragging)
    kpImageListApi().ImageList_DragShowNolock(TRUE);
}

void TDragImageList::HideDragImage() {
  if (FDragging)
    kpImageListApi().ImageList_DragShowNolock(FALSE);
}
