/*
 * Drives what the taskbar shows for a form: progress, thumbnail buttons, thumbnails and live
 * previews. The constructor hooks the form's window procedure, and the messages seen there drive
 * the rest: the button-created message sets FActive and sends the stored progress and buttons,
 * while DWM's bitmap requests start a timer that refreshes the pictures as long as the cursor is
 * over the taskbar's windows. Setters store their value first and reach the taskbar only while
 * FActive is set, so earlier settings are sent once the button exists. BeforeDestruction unhooks
 * the form before it releases the parts the hook uses.
 */
#include "Kelp.UI.AeroPeek.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.UI.SystemApi.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Desktop.h"

#include <dwmapi.h>

#include <algorithm>
#include <cwchar>

namespace {

constexpr CLSID TaskbarListClass = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID TaskbarList3Interface = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

constexpr UINT PreviewInterval = 40;
// The minimized form's stand-in picture.
constexpr TAlphaColor MinimizedFill = TAlphaColor::FromARGB(150, 41, 41, 143);

// The message the taskbar sends whenever it made a window's button; registered on first use.
UINT TaskbarButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

// A state other than 1 or 2, 0 included, counts as normal.
TBPFLAG StateFlag(uint8_t state) {
  switch (state) {
    case 1:
      return TBPF_PAUSED;
    case 2:
      return TBPF_ERROR;
    default:
      return TBPF_NORMAL;
  }
}

// The window classes of the taskbar's buttons and thumbnails, over which the preview stays live.
bool IsTaskbarThumbnailWindow(HWND window) {
  wchar_t name[64] = {};
  if (window == nullptr || GetClassNameW(window, name, 64) == 0)
    return false;
  for (const wchar_t* candidate : {L"TaskListThumbnailWnd", L"MSTaskListWClass", L"ToolbarWindow32"})
    if (_wcsicmp(name, candidate) == 0)
      return true;
  return false;
}

// GetIconInfo hands out bitmaps that the caller must delete, so both are freed here. A monochrome
// icon has no colour bitmap, and its mask holds two masks stacked on each other: a 32x64 mask
// means a 32x32 icon. If the icon cannot be read, the system's standard icon size is used.
SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info))
    return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  const SIZE size{bitmap.bmWidth, info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2};
  if (info.hbmColor != nullptr)
    DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr)
    DeleteObject(info.hbmMask);
  return size;
}

}  // namespace

// On success the caller owns one reference and must release it; on failure the result stays null.
HRESULT kpSystemCreateTaskbarList(ITaskbarList3** list) {
  *list = nullptr;
  ITaskbarList3* created = nullptr;
  HRESULT result = CoCreateInstance(TaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, TaskbarList3Interface,
                                    reinterpret_cast<void**>(&created));
  if (FAILED(result))
    return result;
  // HrInit has to succeed before other methods of the list may be used, so an object that fails it
  // is released instead of being handed out.
  result = created->HrInit();
  if (FAILED(result)) {
    created->Release();
    return result;
  }
  *list = created;
  return S_OK;
}

// The constructor creates its list through this pointer, so a replacement affects only objects
// created after it is set.
TKelpCreateTaskbarList kpCreateTaskbarList = &kpSystemCreateTaskbarList;

// ---- Buttons

void TKelpAeroPeekButton::SetEnabled(bool value) {
  if (value == FEnabled)
    return;
  FEnabled = value;
  Changed(false);
}

void TKelpAeroPeekButton::SetHint(const std::wstring& value) {
  if (value == FHint)
    return;
  FHint = value;
  Changed(false);
}

void TKelpAeroPeekButton::SetImageIndex(int32_t value) {
  if (value == FImageIndex)
    return;
  FImageIndex = value;
  Changed(false);
}

TKelpAeroPeekButtons::TKelpAeroPeekButtons(TKelpAeroPeek* owner)
    : TCollection(kpCollectionItemFactory<TKelpAeroPeekButton>()), FOwner(owner) {}

// The changed item is not passed on: whichever button changed, UpdateButtons sends the whole set
// again.
void TKelpAeroPeekButtons::Update(TCollectionItem* item) {
  inherited::Update(item);
  FOwner->UpdateButtons();
}

// ---- TKelpAeroPeek

TKelpAeroPeek::TKelpAeroPeek(TWinControl* form)
    : FButtons(MakeOwned<TKelpAeroPeekButtons>(this)), FImages(MakeOwned<TKelpImageList>(nullptr)), FForm(form) {
  FImages->OnChange = TNotifyEvent::Bind<&TKelpAeroPeek::ImagesChanged>(this);
  // Under Wine the form is not hooked and no taskbar list is made, so the messages that would
  // activate the object are not handled here.
  if (kpIsWine())
    return;
  FOldWindowProc = form->WindowProc();
  form->SetWindowProc(TKelpWndMethod::Bind<&TKelpAeroPeek::WndProc>(this));
  FWindowProcReplaced = true;
  // Failure is not an error for the form: with a null list TaskbarButtonCreated leaves FActive
  // false, and that flag guards the uses of the list.
  if (FAILED(kpCreateTaskbarList(&FTaskbarList)))
    FTaskbarList = nullptr;
  // A window that already exists may have got its taskbar button before the hook was in place, so
  // its message would not be seen; the setup runs now instead.
  if (form->HandleAllocated())
    TaskbarButtonCreated();
}

void TKelpAeroPeek::BeforeDestruction() {
  if (FWindowProcReplaced) {
    // Must come while the form's handle and FActive still stand, since SetWindowAttribute does
    // nothing without them.
    SetWindowAttribute(DWMWA_HAS_ICONIC_BITMAP, false);
    FForm->SetWindowProc(FOldWindowProc);
    FWindowProcReplaced = false;
  }
  FPreviewTimer.reset();
  // ImagesChanged reads FButtons, which is released before FImages, so the event is detached
  // first.
  FImages->OnChange = TNotifyEvent();
  // Freeing the buttons reports their removal, which must no longer reach the taskbar.
  FDestroying = true;
  FButtons.reset();
  FImages.reset();
  if (FTaskbarList != nullptr)
    std::exchange(FTaskbarList, nullptr)->Release();
  inherited::BeforeDestruction();
}

TKelpAeroPeek::~TKelpAeroPeek() = default;

// Thumbnail button clicks and DWM's two bitmap requests are answered here and not passed on;
// everything else goes to the form's previous procedure.
void TKelpAeroPeek::WndProc(TMessage& message) {
  switch (message.Msg) {
    case WM_COMMAND:
      if (HIWORD(message.WParam) == THBN_CLICKED) {
        // Any process on the desktop may post this: only a button the taskbar shows is clicked.
        const int index = LOWORD(message.WParam);
        // Both limits matter, as the collection may have shrunk since the hand-over: with three
        // buttons handed over and two left, index 2 is ignored.
        if (index < FButtonsHandedOver && index < FButtons->Count())
          DoButtonClick(index);
        return;
      }
      break;
    case WM_DWMSENDICONICTHUMBNAIL:
      // DWM packs the largest allowed width into the high word and the height into the low word.
      // The size is kept because later timer ticks need it without a new message.
      FThumbnailSize = {HIWORD(message.LParam), LOWORD(message.LParam)};
      StartPreview();
      return;
    case WM_DWMSENDICONICLIVEPREVIEWBITMAP:
      StartPreview();
      return;
    default:
      break;
  }
  // The form handles the message first, so the steps below find its own work done. The
  // button-created message is registered at run time and therefore cannot be a case label above.
  FOldWindowProc(message);
  if (message.Msg == TaskbarButtonCreatedMessage())
    TaskbarButtonCreated();
  else if (message.Msg == WM_CREATE)
    SetWindowAttribute(DWMWA_HAS_ICONIC_BITMAP, true);
}

void TKelpAeroPeek::ImagesChanged(TObject*) {
  // During a batch update of the buttons nothing is sent; UpdateButtons passes the image list
  // along with the buttons whenever it next runs.
  if (FButtons->UpdateCount() == 0)
    UpdateButtons();
}

void TKelpAeroPeek::SetWindowAttribute(DWORD attribute, bool value) {
  if (!FActive || !FForm->HandleAllocated())
    return;
  // DWM expects a four-byte BOOL, so the address of the bool itself would not do.
  const BOOL flag = value ? TRUE : FALSE;
  kpDwmApi().DwmSetWindowAttribute(FForm->Handle(), attribute, &flag, sizeof flag);
}

void TKelpAeroPeek::SetProgress(int64_t position, int64_t total) {
  if (position == FProgressPosition && total == FProgressTotal)
    return;
  FProgressPosition = position;
  FProgressTotal = total;
  UpdateProgress();
}

void TKelpAeroPeek::SetProgressState(uint8_t state) {
  if (state == FProgressState)
    return;
  FProgressState = state;
  UpdateProgress();
}

void TKelpAeroPeek::SetShowPlayingProgress(bool value) {
  if (value == FShowPlayingProgress)
    return;
  FShowPlayingProgress = value;
  UpdateProgress();
}

void TKelpAeroPeek::SetShowStatusAsColor(bool value) {
  if (value == FShowStatusAsColor)
    return;
  FShowStatusAsColor = value;
  UpdateProgress();
}

// Translates the stored progress and the two display options into a taskbar state. With neither
// option on, or with position and total both 0, the bar is removed.
void TKelpAeroPeek::UpdateProgress() {
  if (!FActive || !FForm->HandleAllocated())
    return;
  HWND window = FForm->Handle();
  const bool hasProgress = FProgressPosition > 0 || FProgressTotal > 0;
  if (FShowPlayingProgress && hasProgress) {
    // The order decides: an unknown total comes first, then the state's colour, then plain
    // progress. For example, 30 of 120 without colour gives TBPF_NORMAL and a quarter of the bar,
    // while total 0 without colour or ShowIndeterminate gives no bar.
    const TBPFLAG flag = FProgressTotal == 0 && ShowIndeterminate ? TBPF_INDETERMINATE
                         : FShowStatusAsColor                      ? StateFlag(FProgressState)
                         : FProgressTotal != 0                     ? TBPF_NORMAL
                                                                   : TBPF_NOPROGRESS;
    FTaskbarList->SetProgressState(window, flag);
    // SetProgressValue would switch an indeterminate or absent bar to a normal one, so both states
    // skip it.
    if (flag != TBPF_NOPROGRESS && flag != TBPF_INDETERMINATE)
      FTaskbarList->SetProgressValue(window, static_cast<ULONGLONG>(FProgressPosition),
                                     static_cast<ULONGLONG>(FProgressTotal));
  } else if (FShowStatusAsColor && hasProgress) {
    // A full bar in the state's colour.
    FTaskbarList->SetProgressState(window, StateFlag(FProgressState));
    FTaskbarList->SetProgressValue(window, 100, 100);
  } else {
    FTaskbarList->SetProgressState(window, TBPF_NOPROGRESS);
  }
}

void TKelpAeroPeek::UpdateButtons() {
  // An empty collection is skipped only until buttons have been added; after that it must go
  // through like any other change.
  if (FDestroying || (!FButtonsAdded && FButtons->Count() == 0))
    return;
  const int count = std::min(FButtons->Count(), kpAeroPeekMaxButtons);
  for (int i = 0; i < count; ++i) {
    const TKelpAeroPeekButton* button = FButtons->Items(i);
    THUMBBUTTON& record = FThumbButtons[i];
    // Clearing the record drops what an earlier round left and supplies the terminating null for
    // the hint copied below.
    record = THUMBBUTTON{};
    record.dwMask = static_cast<THUMBBUTTONMASK>(THB_BITMAP | THB_TOOLTIP | THB_FLAGS);
    // The index serves as the id, which WM_COMMAND brings back in its low word when the button is
    // clicked.
    record.iId = static_cast<UINT>(i);
    record.iBitmap = static_cast<UINT>(button->ImageIndex());
    // A hint longer than the field is cut so that one character remains for the terminator.
    const size_t length = std::min<size_t>(button->Hint().size(), std::size(record.szTip) - 1);
    std::wmemcpy(record.szTip, button->Hint().c_str(), length);
    record.dwFlags = button->Enabled() ? THBF_ENABLED : THBF_DISABLED;
  }
  if (!FActive || !FForm->HandleAllocated())
    return;
  HWND window = FForm->Handle();
  // The iBitmap values index into this list, so it is set before the buttons that refer to it.
  FTaskbarList->ThumbBarSetImageList(window, FImages->Handle());
  // The taskbar accepts ThumbBarAddButtons only once for a window's button; later changes have to
  // go through ThumbBarUpdateButtons.
  if (FButtonsAdded) {
    FTaskbarList->ThumbBarUpdateButtons(window, static_cast<UINT>(count), FThumbButtons.data());
  } else {
    FTaskbarList->ThumbBarAddButtons(window, static_cast<UINT>(count), FThumbButtons.data());
    FButtonsAdded = true;
    // Not raised by later updates, as the taskbar takes no further buttons after the first
    // hand-over; WndProc checks clicks against this number.
    FButtonsHandedOver = count;
  }
}

void TKelpAeroPeek::TaskbarButtonCreated() {
  // A new taskbar button knows nothing of earlier calls, so the state starts over. FActive stays
  // false during the event, so what its handler sets is only stored and then sent together below.
  FActive = false;
  FButtonsAdded = false;
  FButtonsHandedOver = 0;
  if (OnTaskbarButtonCreated)
    OnTaskbarButtonCreated(this);
  FActive = FTaskbarList != nullptr && kpIsWindowsVersionOrLater(6, 1);
  if (!FActive)
    return;
  UpdateProgress();
  UpdateButtons();
  SetWindowAttribute(DWMWA_HAS_ICONIC_BITMAP, true);
  Invalidate();
  SetWindowAttribute(DWMWA_FORCE_ICONIC_REPRESENTATION, OnGetThumbnail || ForceIconic);
}

// While the timer runs, new pictures are pushed at once. Otherwise DWM is told that its pictures
// are stale, and its next request arrives in WndProc and starts the preview.
void TKelpAeroPeek::Invalidate() {
  if (!FActive)
    return;
  if (FPreviewTimer != nullptr)
    UpdateThumbnails();
  else if (FForm->HandleAllocated())
    kpDwmApi().DwmInvalidateIconicBitmaps(FForm->Handle());
}

// The timer exists before Invalidate is called, so an active object delivers the pictures directly
// rather than asking DWM to request them again.
void TKelpAeroPeek::StartPreview() {
  if (FPreviewTimer == nullptr) {
    FPreviewTimer.reset(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpAeroPeek::PreviewTimerTick>(this), PreviewInterval));
    FPreviewTimer->Start();
  }
  Invalidate();
}

void TKelpAeroPeek::PreviewTimerTick(TObject*) {
  if (IsTaskbarThumbnailWindow(kpWindowFromCursor()))
    UpdateThumbnails();
  else
    FPreviewTimer.reset();  // the mouse left the thumbnails: DWM asks again when it comes back
}

// The live preview is made from a capture of the window. The thumbnail comes from the
// OnGetThumbnail handler if there is one, else from the same capture, and is left out until DWM
// has named a size.
void TKelpAeroPeek::UpdateThumbnails() {
  if (!FForm->HandleAllocated())
    return;
  HWND window = FForm->Handle();
  const bool wantsThumbnail = FThumbnailSize.cx > 0 && FThumbnailSize.cy > 0;
  if (OnGetThumbnail && wantsThumbnail) {
    // An exception from the handler ends here, so the live preview below is still updated.
    try {
      TOwned<TKelpBitmap> thumbnail = TKelpBitmap::CreateForSize(FThumbnailSize, pf32bit, true);
      OnGetThumbnail(this, thumbnail.get());
      kpDwmApi().DwmSetIconicThumbnail(window, thumbnail->Handle(), 0);
    } catch (...) {
      // The taskbar keeps the picture it has.
    }
  }
  bool hasFrame = false;
  TOwned<TKelpBitmap> capture = CaptureWindow(hasFrame);
  if (capture == nullptr)
    return;
  // The capture holds only the client area, so for a framed window DWM is asked to draw the frame
  // around it.
  kpDwmApi().DwmSetIconicLivePreviewBitmap(window, capture->Handle(), nullptr, hasFrame ? DWM_SIT_DISPLAYFRAME : 0);
  // Comes last because it shrinks and overwrites the capture that the live preview was made from.
  if (!OnGetThumbnail && wantsThumbnail)
    UpdateThumbnailFromCapture(capture.get());
}

void TKelpAeroPeek::UpdateThumbnailFromCapture(TKelpBitmap* capture) {
  try {
    // The image has to keep the captured pixels on its own, since the capture is resized and
    // cleared right after to serve as the thumbnail.
    TOwned<TKelpImage> image = TKelpImage::CreateFromBitmap(capture, afPremultiplied);
    // DWM refuses a thumbnail larger than the size it asked for, so the bitmap takes exactly that
    // size.
    capture->SetSize(FThumbnailSize.cx, FThumbnailSize.cy);
    capture->Reset();
    const RECT target = kpRectProportionalResize({0, 0, FThumbnailSize.cx, FThumbnailSize.cy}, image->GetWidth(),
                                                 image->GetHeight(), kpResizeFit, true);
    image->Draw(capture->Canvas(), target, 255, false);
    kpDwmApi().DwmSetIconicThumbnail(FForm->Handle(), capture->Handle(), 0);
  } catch (...) {
    // The taskbar keeps the picture it has.
  }
}

// The caller owns the bitmap. Null means there is no window or the capture failed; exceptions are
// turned into null too, so a failed refresh does not leave the timer's tick as an exception.
TOwned<TKelpBitmap> TKelpAeroPeek::CaptureWindow(bool& hasFrame) {
  hasFrame = false;
  if (!FForm->HandleAllocated())
    return nullptr;
  try {
    if (IsIconic(FForm->Handle()))
      return CaptureMinimized();
    return CaptureClient(hasFrame);
  } catch (...) {
    hasFrame = false;
    return nullptr;
  }
}

// A minimized window has no client area worth printing, so a filled bitmap of its restored size
// with the icon in the middle stands in.
TOwned<TKelpBitmap> TKelpAeroPeek::CaptureMinimized() {
  HWND window = FForm->Handle();
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement))
    return nullptr;
  const RECT& normal = placement.rcNormalPosition;
  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(normal.right - normal.left, normal.bottom - normal.top, pf32bit, true);
  const RECT bounds = bitmap->GetClientRect();
  kpFillRectAlpha(bitmap->Canvas(), bounds, MinimizedFill, 0);
  // The window's own icon, borrowed: it is not ours to destroy.
  if (auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0))) {
    const SIZE size = IconSize(icon);
    // Half of the space left over centres the icon: 800 wide with a 32 wide icon starts at 384.
    DrawIconEx(bitmap->Canvas()->Handle(), (bounds.right - size.cx) / 2, (bounds.bottom - size.cy) / 2, icon, size.cx,
               size.cy, 0, nullptr, DI_NORMAL);
  }
  return bitmap;
}

TOwned<TKelpBitmap> TKelpAeroPeek::CaptureClient(bool& hasFrame) {
  HWND window = FForm->Handle();
  RECT windowRect{};
  RECT clientRect{};
  if (!GetWindowRect(window, &windowRect) || !GetClientRect(window, &clientRect))
    return nullptr;
  POINT clientOrigin{0, 0};
  ClientToScreen(window, &clientOrigin);
  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateForRect(clientRect, pf32bit, true);
  HDC dc = bitmap->Canvas()->Handle();
  // The whole window is printed with the client area's corner at the bitmap's origin.
  POINT savedOrigin{};
  // With the window at (100, 100) and its client corner at (108, 131) the origin becomes (8, 31):
  // that point of the window lands on (0, 0), and the caption and left border fall outside the
  // bitmap.
  SetWindowOrgEx(dc, clientOrigin.x - windowRect.left, clientOrigin.y - windowRect.top, &savedOrigin);
  SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
  SetWindowOrgEx(dc, savedOrigin.x, savedOrigin.y, nullptr);
  // A client rectangle starts at (0, 0), so its right and bottom are its width and height; a
  // difference from the window's size means there is a non-client area.
  const bool framed = windowRect.right - windowRect.left != clientRect.right ||
                      windowRect.bottom - windowRect.top != clientRect.bottom;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
  hasFrame = framed && (style & WS_BORDER) != 0 && (exStyle & WS_EX_LAYERED) == 0;
  return bitmap;
}

void TKelpAeroPeek::DoButtonClick(int buttonIndex) {
  if (OnButtonClick)
    OnButtonClick(this, buttonIndex);
}

// A missing key counts as true. Going through the setters sends a changed option to the taskbar at
// once if the object is active.
void TKelpAeroPeek::ConfigLoad(TKelpIniFile& config, const std::wstring& section) {
  SetShowPlayingProgress(config.ReadBool(section, L"ShowPlayingProgress", true));
  SetShowStatusAsColor(config.ReadBool(section, L"ShowStatusAsColor", true));
}

void TKelpAeroPeek::ConfigSave(TKelpIniFile& config, const std::wstring& section) {
  config.WriteBool(section, L"ShowStatusAsColor", FShowStatusAsColor);
  config.WriteBool(section, L"ShowPlayingProgress", FShowPlayingProgress);
}
