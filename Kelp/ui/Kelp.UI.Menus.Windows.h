#pragma once
// The windows that show a library popup menu and the modal loop that runs while it is open.
//
// A menu window lists one level of items. The popup windows are top-most, never take the
// activation and come plain (the system's drop shadow) or layered (a drawn shadow, translucent
// and rounded corners). The looper runs a message loop of its own while any level is open: the
// top-most window holds the mouse capture, keys go to it whatever window they were posted to,
// sub-menus open after the system's menu show delay, and a chosen item is handed to the popup
// menu (DoItemClick) only once the loop has ended, so its click arrives after the windows are
// hidden and the menu's OnClose.
//
// Two window messages of their own: CM_MENUITEMCLICK is posted with the item; its handler and
// the looper take it only for an item their window lists, since any process may post it.
// CM_MENUSELECTIONCHANGED is only taken as the window's own notification.
//
// Main thread only.
#include "Kelp.Timers.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.Controls.ScrollBar.h"
#include "Kelp.UI.Menus.h"

#include <vector>

constexpr UINT CM_MENUITEMCLICK = 0x0914;         // WParam: selection mode; LParam: the TMenuItem
constexpr UINT CM_MENUSELECTIONCHANGED = 0x0915;  // WParam: selection mode; LParam: the new index

// How a selection changed: silently (no CM_MENUSELECTIONCHANGED), by the mouse, by the keyboard.
constexpr int kpMenuSelectSilent = 0;
constexpr int kpMenuSelectByMouse = 1;
constexpr int kpMenuSelectByKeyboard = 3;

class TKelpMenuPopupLooper;

// One level of a menu.
class TKelpMenuWindow : public TCustomScalableControl, public IKelpMouseTracking {
  PLATFORM_CLASS(TKelpMenuWindow, TCustomScalableControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  class TItemInfo : public TObject {
    PLATFORM_CLASS(TItemInfo, TObject)
  public:
    explicit TItemInfo(TMenuItem* item = nullptr) : Item(item) {}
    TMenuItem* Item;
    RECT Bounds{};  // client coordinates; empty until laid out and while scrolled away
    SIZE Size{};    // from MeasureItem
  };

  explicit TKelpMenuWindow(TComponent* owner = nullptr);
  ~TKelpMenuWindow() override;
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // Among the parent item's children, as the parent numbers them.
  int DefaultIndex() const noexcept { return FDefaultIndex; }
  // The row that lists the default item (-1 when none does): hidden items, dropped separators and
  // expanded containers make it differ from DefaultIndex.
  int DefaultRow() const noexcept { return FDefaultRow; }
  int ItemCount() const noexcept { return static_cast<int>(FItems.size()); }
  TItemInfo* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  int SelectedIndex() const noexcept { return FSelectedIndex; }
  int TopIndex() const noexcept { return FTopIndex; }
  int VisibleCount() const noexcept { return FVisibleCount; }
  const RECT& Borders() const noexcept { return FBorders; }

  // Lists one level: the visible children of ParentItem (none while it is disabled), containers
  // expanded, no separator at either end or twice in a row.
  void Init(TMenuItem* parentItem);
  // Appends Item unless it is hidden, a separator at the start or after a separator, or a
  // container without items; an in-place container lists what it stands for instead.
  void AddMenuItem(TMenuItem* item);
  bool HasSelection() const noexcept { return FSelectedIndex >= 0 && FSelectedIndex < ItemCount(); }
  TItemInfo* GetSelectedItemInfo() const { return HasSelection() ? Items(FSelectedIndex) : nullptr; }
  // Whether Info is one of this window's entries (so a posted item pointer can be trusted).
  bool ListsItem(const TMenuItem* item) const noexcept;
  int RowOf(const TMenuItem* item) const noexcept;
  // The visible item at P (client coordinates); -1 when none.
  int HitTest(POINT point) const;
  // Index clamped to -1 .. count - 1; a change is made visible, notified unless Mode is
  // kpMenuSelectSilent, and repainted.
  void SetSelectedIndex(int index, int mode);
  void MakeVisible(int index);
  void SetTopIndex(int value);
  // The next item that is no separator, going round once; nothing when there is none.
  void SelectNext(bool down);

  // --- Overridables, in slot order ---
  virtual SIZE CalculateSize() = 0;
  virtual void CalculateLayout() = 0;
  virtual void CalculateSizes();
  virtual void CalculatePopupRect(RECT& rect, const SIZE& size, TKelpMenuWindow* childWindow) = 0;
  virtual SIZE MeasureItem(TCanvas* canvas, TMenuItem* item) = 0;
  virtual WORD TranslateKey(WORD key, TShiftState shift);
  void STDMETHODCALLTYPE MouseEnter() override {}
  void STDMETHODCALLTYPE MouseLeave() override;
  // Posts CM_MENUITEMCLICK for the selected item unless it is a separator or disabled. An item
  // whose action has a group index above 0 checks that action first, unless it is checked.
  virtual void ClickSelected(int mode);
  virtual void HotTrack(int index);
  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }

  bool STDMETHODCALLTYPE IsMouseAtControl() override;

protected:
  void KeyDown(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool DoMouseWheelDown(TShiftState shift, POINT mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, POINT mousePos) override;
  void DoContextPopup(POINT mousePos, bool& handled) override { handled = true; }
  // Drops a CM_MENUSELECTIONCHANGED that is not the window's own notification.
  void WndProc(TMessage& message) override;
  // One that another thread sent or someone posted carries an index nobody chose.
  bool IsForeignSelectionChange(const TMessage& message) const noexcept {
    return message.Msg == CM_MENUSELECTIONCHANGED && !FNotifyingSelection;
  }

  std::vector<TOwned<TItemInfo>> FItems;
  POINT FLastMousePos{-1, -1};
  RECT FBorders{};
  int FVisibleCount = 0;
  int FTopIndex = 0;

private:
  int FDefaultIndex = -1;
  int FDefaultRow = -1;
  int FSelectedIndex = -1;
  bool FNotifyingSelection = false;

  void WheelBy(int delta);
};

// A popup window of a menu level: the root or a sub-menu.
class TKelpMenuPopupWindow : public TKelpMenuWindow, public IKelpScrollBar {
  PLATFORM_CLASS(TKelpMenuPopupWindow, TKelpMenuWindow)
  PLATFORM_CREATABLE_BY_CLASS
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr UINT kScrollInterval = 125;

  explicit TKelpMenuPopupWindow(TComponent* owner = nullptr);
  ~TKelpMenuPopupWindow() override;
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // The root window of PopupMenu, of window class Cls (a TKelpMenuPopupWindow class): hidden,
  // owned by the foreground window, else the active, the focused or the main form.
  // EInvalidArgument for another class.
  static TOwned<TKelpMenuPopupWindow> Create(TClass cls, TKelpPopupMenu* popupMenu);
  // A sub-menu window for the item of ParentItemInfo, filled (Init); it shares the parent's looper.
  static TOwned<TKelpMenuPopupWindow> CreateSubMenu(TClass cls, TKelpMenuPopupWindow* parentWindow,
                                                     TItemInfo* parentItemInfo);

  TKelpPopupMenu* PopupMenu() const noexcept { return FPopupMenu; }
  TKelpStylePopupMenu* GetStyle() const { return FPopupMenu->Style(); }
  TKelpMenuPopupLooper* Looper() const noexcept { return FLooper; }
  TKelpMenuPopupWindow* ParentWindow() const noexcept { return FParentWindow; }
  TItemInfo* ParentItemInfo() const noexcept { return FParentItemInfo; }
  const RECT& OwnerRect() const noexcept { return FOwnerRect; }
  const RECT& ShadowMargins() const noexcept { return FShadowMargins; }
  uint8_t MouseButtonsDown() const noexcept { return FMouseButtonsDown; }
  bool HasScrollBar() const noexcept { return FScrollBar != nullptr; }
  TKelpScrollBarSubClass* ScrollBar() const noexcept { return FScrollBar.get(); }
  const RECT& ScrollUpRect() const noexcept { return FScrollUpRect; }
  const RECT& ScrollDownRect() const noexcept { return FScrollDownRect; }
  const RECT& TailRect() const noexcept { return FTailRect; }
  TKelpTimer* ScrollTimer() const noexcept { return FScrollTimer.get(); }

  // Shows the window aligned to Rect (a point as an empty rectangle; a sub-menu gets the null
  // rectangle and is placed beside its item). The root then runs the menu loop until the menu
  // closes and hides itself, also when the loop raised.
  void Popup(const RECT& rect);
  // Sizes and places the window until the scroll-bar decision holds.
  void UpdateBounds();
  // The whole picture of the window: shadow, border, items, scroll bar or buttons.
  void DrawContent(TCanvas* canvas);
  // The first window of the looper's stack under the cursor; for another window than this one
  // X, Y become its client coordinates and True is returned.
  bool FindWindowAtCursor(TKelpMenuPopupWindow*& window, int& x, int& y);

  // Repaints R (client coordinates).
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override;
  void Invalidate() override;

  SIZE CalculateSize() override;
  void CalculateLayout() override;
  void CalculateSizes() override;
  void CalculatePopupRect(RECT& rect, const SIZE& size, TKelpMenuWindow* childWindow) override;
  SIZE MeasureItem(TCanvas* canvas, TMenuItem* item) override;
  void STDMETHODCALLTYPE MouseLeave() override;
  void HotTrack(int index) override;
  int STDMETHODCALLTYPE GetCurrentDpi() override;

  // IKelpScrollBar.
  bool STDMETHODCALLTYPE CanAnimate() override { return kpUIAnimationEnabled(); }
  void STDMETHODCALLTYPE Scroll(TScrollCode code, int& position) override;
  TFont* STDMETHODCALLTYPE GetFont() override { return Font(); }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled(); }
  void STDMETHODCALLTYPE Update() override { TKelpMenuWindow::Update(); }
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override { return TControl::ClientToScreen(point); }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override { return TControl::ScreenToClient(point); }
  TControl* STDMETHODCALLTYPE GetControl() override { return this; }

protected:
  friend class TKelpMenuPopupLooper;

  RECT FShadowMargins{};
  TOwned<TKelpDib> FShadowCache;

  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  // A top-level window with or without an owner.
  bool IsWindowRoot() const override { return true; }
  void WndProc(TMessage& message) override;
  void Dispatch(TMessage& message) override;
  void Paint() override;
  void Resize() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // Showing: shown without activation; hiding: as usual.
  virtual void CMShowingChanged(TMessage& message);

private:
  TKelpPopupMenu* FPopupMenu = nullptr;
  TKelpMenuPopupLooper* FLooper = nullptr;
  TKelpMenuPopupWindow* FParentWindow = nullptr;
  TItemInfo* FParentItemInfo = nullptr;
  RECT FOwnerRect{};
  uint8_t FMouseButtonsDown = 0;
  TOwned<TKelpScrollBarSubClass> FScrollBar;
  TOwned<TKelpStyleScrollBox> FScrollBarStyle;
  RECT FScrollUpRect{};
  RECT FScrollDownRect{};
  RECT FTailRect{};
  TOwned<TKelpTimer> FScrollTimer;
  int FScrollStep = 0;  // -1, 0 or 1 item per tick of the scroll timer

  void InitPopup(TKelpPopupMenu* popupMenu);
  void UpdateScrollBar(RECT& rect);
  void UpdateScrollButtons(POINT point);
  void ScrollTimerTick(TObject* sender);
  void MenuItemClick(TMessage& message);
  // The mouse message to another menu window under the cursor, in its coordinates; False when the
  // cursor is over this one or none.
  bool ForwardMouse(UINT msg, TShiftState shift, int x, int y);
  RECT WorkArea();
};

// The layered variant: per-pixel alpha, a drawn shadow on the right and the bottom.
class TKelpMenuPopupLayeredWindow : public TKelpMenuPopupWindow {
  PLATFORM_CLASS(TKelpMenuPopupLayeredWindow, TKelpMenuPopupWindow)
public:
  using TKelpMenuPopupWindow::TKelpMenuPopupWindow;
  // Posts WM_PAINT: the whole window is pushed again.
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override;
  // DrawContent into a DIB of the window's size, as it is pushed to the window.
  TOwned<TKelpDib> RenderImage();

protected:
  void CreateParams(TCreateParams& params) override;
  void Resize() override;
  void Dispatch(TMessage& message) override;
  void CMShowingChanged(TMessage& message) override;

private:
  void WMPaint(TMessage& message);
};

// The modal loop of an open menu and the stack of its windows (the root at the bottom).
class TKelpMenuPopupLooper : public TComponent {
  PLATFORM_CLASS(TKelpMenuPopupLooper, TComponent)
public:
  // Raises the open-menu count, tells NotifyForm WM_ENTERMENULOOP and captures the mouse.
  explicit TKelpMenuPopupLooper(TKelpMenuPopupWindow* rootWindow);
  ~TKelpMenuPopupLooper() override;
  // Ends the loop, frees the sub-menus, lowers the count, tells NotifyForm WM_EXITMENULOOP and
  // hands a chosen item to the popup menu.
  void BeforeDestruction() override;

  bool Active() const noexcept { return FActive; }
  TKelpMenuPopupWindow* RootWindow() const noexcept { return FRootWindow; }
  int WindowCount() const noexcept { return static_cast<int>(FWindows.size()); }
  TKelpMenuPopupWindow* Windows(int index) const { return FWindows.at(static_cast<size_t>(index)); }
  TKelpMenuPopupWindow* TopWindow() const noexcept { return FWindows.back(); }
  TMenuItem* ClickedItem() const noexcept { return FClickedItem; }
  TKelpTimer* ShowTimer() const noexcept { return FShowTimer.get(); }

  // Null ends the loop after the current message; a window closes (with what is above it) from
  // the main-thread queue, so no window is freed inside its own handler.
  void CloseMenu(TKelpMenuPopupWindow* window);
  void CloseWindowsAbove(TKelpMenuPopupWindow* window);
  void SetClickedItem(TMenuItem* item);
  void UpdateCapture();
  bool IsItemOpen(TKelpMenuWindow::TItemInfo* itemInfo) const;
  // Opens the sub-menu of Window's selected item (closing a sibling's); False when there is none
  // to open, so the item is to be chosen.
  bool OpenSubMenu(TKelpMenuPopupWindow* window);
  void ScheduleShow(TKelpMenuPopupWindow* window);
  void SyncParentSelection(TKelpMenuPopupWindow* window);
  // Whether the loop goes on: Active, the root visible, the application not terminated.
  bool ContinueLoop();

  // --- Overridables, in slot order ---
  virtual void Idle();
  // True keeps the message from Window's own handling.
  virtual bool ProcessMessage(TKelpMenuPopupWindow* window, TMessage& message);
  virtual void Run() = 0;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TOwned<TKelpTimer> FShowTimer;
  TKelpMenuPopupWindow* FPendingWindow = nullptr;
  int FPendingIndex = -1;
  TCustomForm* FNotifyForm = nullptr;
  bool FActive = false;
  bool FCaptureUpdating = false;
  std::vector<TKelpMenuPopupWindow*> FWindows;
  TKelpMenuPopupWindow* FPendingClose = nullptr;
  TMenuItem* FClickedItem = nullptr;
  TKelpMenuPopupWindow* FRootWindow;

  void ShowTimerTick(TObject* sender);
  void PopAndFree();
};

class TKelpMenuPopupLooperImpl : public TKelpMenuPopupLooper {
  PLATFORM_CLASS(TKelpMenuPopupLooperImpl, TKelpMenuPopupLooper)
public:
  explicit TKelpMenuPopupLooperImpl(TKelpMenuPopupWindow* rootWindow);
  ~TKelpMenuPopupLooperImpl() override;

  // Also the application's OnIdle, the action updates, the platform's queued calls, then the
  // wait for the next message when nothing is left to do.
  void Idle() override;
  void Run() override;

private:
  TOwned<TKelpTimer> FActionTimer;

  void UpdateActions();
  void ActionTimerTick(TObject* sender);
};

// The system's menu show delay (400 when it cannot be read), at least 1.
UINT kpMenuShowDelay();
// Registers the two window classes with the popup menu style (from kpStartUIServices).
void kpRegisterMenuWindowClasses() noexcept;
