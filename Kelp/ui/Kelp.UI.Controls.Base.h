#pragma once
// What every control of the library shares: DPI-scalable padding and margins, the options of a
// control placed beside another one, the ordered alignment of child controls, the mouse tracker
// that turns cursor polling into enter and leave notices, the wheel helper, the class helper
// TKelpControls (visibility, hit test, cursor, buffered painting, bounds), free routines used by
// many controls, and the interfaces through which controls, their windowless elements and
// popups talk to each other. Main thread only.
#include "Kelp.Classes.h"
#include "Kelp.Geometry.h"
#include "Kelp.Timers.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Controls.h"
#include "Platform.Dialogs.h"
#include "Platform.TypInfo.h"

#include <string>

class TDragImageList;

// ---- Interfaces --------------------------------------------------------------------------------

// The host control as a windowless element sees it.
struct IKelpControl : public IKelpCurrentDpi {
  virtual TFont* STDMETHODCALLTYPE GetFont() = 0;
  virtual bool STDMETHODCALLTYPE GetEnabled() = 0;
  virtual void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) = 0;
  virtual void STDMETHODCALLTYPE Update() = 0;
  virtual POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) = 0;
  virtual POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) = 0;
  // The control behind the interface; null for a host that is no control.
  virtual TControl* STDMETHODCALLTYPE GetControl() = 0;
protected:
  ~IKelpControl() = default;
};
PLATFORM_INTERFACE_GUID(IKelpControl, 0xD41EBD0F, 0xD2EE, 0x4517, 0xAD, 0x7E, 0xEE, 0xE8, 0xFC, 0x0A, 0xCF, 0xD4)

struct IKelpFocusableControl : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE CanFocus() = 0;
  virtual void STDMETHODCALLTYPE SetFocus() = 0;
protected:
  ~IKelpFocusableControl() = default;
};
PLATFORM_INTERFACE_GUID(IKelpFocusableControl, 0x789F1399, 0xA5A1, 0x4096, 0x9D, 0xEE, 0x8A, 0x78, 0x84, 0x89, 0xF7,
                        0x5E)

struct IKelpFocusableControl2 : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE FocusFirstItem() = 0;
protected:
  ~IKelpFocusableControl2() = default;
};
PLATFORM_INTERFACE_GUID(IKelpFocusableControl2, 0xAB5AF65A, 0x6996, 0x48AF, 0xA8, 0x81, 0xF3, 0xA3, 0xCC, 0x1C, 0xB6,
                        0x62)

// The cursor at Point (client coordinates).
struct IKelpCursorProvider : public IPlatformUnknown {
  virtual TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) = 0;
protected:
  ~IKelpCursorProvider() = default;
};
PLATFORM_INTERFACE_GUID(IKelpCursorProvider, 0x2FCA84BF, 0x1DFE, 0x40AC, 0x88, 0xC8, 0x89, 0x37, 0x91, 0xB1, 0xAB, 0x8F)

// A popup shown under a control whose bounds (screen coordinates) are ControlBounds.
struct IKelpPopup : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE PopupUnderControl(const RECT& controlBounds) = 0;
protected:
  ~IKelpPopup() = default;
};
PLATFORM_INTERFACE_GUID(IKelpPopup, 0xEDDF3E8C, 0xC4DA, 0x4AE7, 0x9C, 0xED, 0x78, 0xF0, 0x68, 0xDD, 0xB8, 0xAE)

// An editor that a list control creates in place.
struct IKelpInplaceControl : public IPlatformUnknown {
  virtual std::wstring STDMETHODCALLTYPE InplaceGetValue() = 0;
  virtual bool STDMETHODCALLTYPE InplaceIsFocused() = 0;
  virtual void STDMETHODCALLTYPE InplaceSetFocus() = 0;  // focus and select all
  virtual void STDMETHODCALLTYPE InplaceSetValue(const std::wstring& value) = 0;
protected:
  ~IKelpInplaceControl() = default;
};
PLATFORM_INTERFACE_GUID(IKelpInplaceControl, 0x494D7949, 0x6E70, 0x6C61, 0x63, 0x65, 0x43, 0x6F, 0x6E, 0x74, 0x72, 0x6F)

// A control that the mouse tracker watches while the mouse is inside it.
struct IKelpMouseTracking : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE IsMouseAtControl() = 0;
  virtual void STDMETHODCALLTYPE MouseEnter() = 0;
  virtual void STDMETHODCALLTYPE MouseLeave() = 0;
protected:
  ~IKelpMouseTracking() = default;
};
PLATFORM_INTERFACE_GUID(IKelpMouseTracking, 0x38A56452, 0xB7C5, 0x4B72, 0xB8, 0x72, 0x84, 0xBA, 0xC2, 0x16, 0x3E, 0xC7)

// ---- Padding and margins -------------------------------------------------------------------------

// Four margins designed at 96 DPI, by index 0 Bottom, 1 Left, 2 Right, 3 Top, with the value
// given at construction as the default that decides what is stored. Every setter signals
// (OnChanged) only when the value differs.
class TKelpPadding : public TPersistent {
  PLATFORM_CLASS(TKelpPadding, TPersistent)
public:
  static constexpr int BottomIndex = 0;
  static constexpr int LeftIndex = 1;
  static constexpr int RightIndex = 2;
  static constexpr int TopIndex = 3;

  explicit TKelpPadding(int defaultValue = 0);
  // All, Bottom, Left, Right, Top, Scalable (default True), each stored by the rules below.
  static const TPublishedProperties* PublishedProperties();

  int Value(int index) const;  // EArgumentOutOfRangeException outside 0..3
  void SetValue(int index, int value);
  int Bottom() const noexcept { return FValues[BottomIndex]; }
  int Left() const noexcept { return FValues[LeftIndex]; }
  int Right() const noexcept { return FValues[RightIndex]; }
  int Top() const noexcept { return FValues[TopIndex]; }
  void SetBottom(int value) { SetValue(BottomIndex, value); }
  void SetLeft(int value) { SetValue(LeftIndex, value); }
  void SetRight(int value) { SetValue(RightIndex, value); }
  void SetTop(int value) { SetValue(TopIndex, value); }
  // The common value when all four are equal, else 0. Setting it changes all four with one
  // OnChanged (none when they are already equal to it).
  int All() const noexcept;
  void SetAll(int value);
  bool Scalable() const noexcept { return FScalable; }
  void SetScalable(bool value);
  int DefaultValue() const noexcept { return FDefaultValue; }

  // From a padding: the four values and one DoChanged, even when nothing differed (Scalable is
  // not copied). From the platform's TMargins: Left, Top, Right, Bottom one by one. Anything
  // else: nothing.
  void Assign(TPersistent* source) override;
  // Bottom, Left, Right, Top from R, in that order, one by one.
  void SetFromRect(const RECT& rect);
  // (Left, Top, Right, Bottom).
  RECT GetMargins() const noexcept;
  // Scaled to TargetDpi when Scalable (factor in single precision, truncated toward zero: 5 at
  // 144 DPI is 7); GetMargins at 96 DPI or when not scalable.
  RECT GetScaledMargins(int targetDpi) const noexcept;

  // Stored-ness: All when the four are equal and differ from the default; a side when it differs
  // from the default and the four are not all equal; the whole object when All or any side is
  // stored or Scalable is False.
  bool IsAllStored() const noexcept;
  bool IsSideStored(int index) const noexcept;
  virtual bool IsStored() const noexcept;

  std::wstring ToString() const;  // "(l,t,r,b)"

  TNotifyEvent OnChanged;

protected:
  virtual void DoChanged();

private:
  int FValues[4];
  int FDefaultValue;
  bool FScalable = true;

  bool AllEqual() const noexcept;
  bool IsScalableStored() const noexcept { return !FScalable; }
};

// The same object under the name controls publish as Margins.
class TKelpMargins : public TKelpPadding {
  PLATFORM_CLASS(TKelpMargins, TKelpPadding)
public:
  using TKelpPadding::TKelpPadding;
};

// ---- A control beside another ------------------------------------------------------------------

// The options of a control (the companion) placed beside its owner control: a label's edit, say.
// The companion lives on the owner's parent; the owner gives up the strip the companion and the
// indent take (AlignControl) and tells the options of removed components (Notification).
class TKelpSubControlOptions : public TPersistent {
  PLATFORM_CLASS(TKelpSubControlOptions, TPersistent)
public:
  explicit TKelpSubControlOptions(TControl* owner);
  ~TKelpSubControlOptions() override;
  // Align (Default, False, True), Control, Indent (default -1), Position (default mRight).
  static const TPublishedProperties* PublishedProperties();

  TControl* Owner() const noexcept { return FOwner; }
  TKelpBoolean Align() const noexcept { return FAlign; }
  void SetAlign(TKelpBoolean value);
  TKelpBorder Position() const noexcept { return FPosition; }
  void SetPosition(TKelpBorder value);
  // A negative value is stored as 0: -1 (the default indent) lasts until the first assignment.
  int Indent() const noexcept { return FIndent; }
  void SetIndent(int value);
  // Attaches Value (null detaches). EInvalidArgument "The control cannot be set as sub-control"
  // for the owner or one of its parents, and for a control that the consistency check drops;
  // the previous control is detached then.
  TControl* Control() const noexcept { return FControl; }
  void SetControl(TControl* value);
  // The size measured by the last auto-size pass.
  const RECT& LastAutoSize() const noexcept { return FLastAutoSize; }

  // Indent when 0 or more, else 5 beside and 2 above or below; scaled to the owner's DPI.
  int GetIndent() const;
  // Places the companion beside R (the owner's rectangle in its client coordinates) and takes
  // its strip and the indent off R. False without a companion.
  virtual bool AlignControl(RECT& rect);
  // The companion's strip and indent off (Before) and onto (After) the owner's auto size.
  void BeforeAutoSize(int& width, int& height) const;
  void AfterAutoSize(int& width, int& height) const;
  // Focuses a windowed companion that can take the focus; True then.
  bool TrySetFocus();
  // The owner's: forgets the companion when it is the component removed.
  void Notification(TComponent* component, TOperation operation);
  // The owner's size, layout and picture follow (not while it is destroyed).
  virtual void Changed();
  // The companion's Visible follows the owner's.
  virtual void UpdateVisibility();

protected:
  void AssignTo(TPersistent* dest) override;
  // Installed as the companion's WindowProc: a move or resize from outside queues Changed.
  virtual void WindowProc(TMessage& message);

private:
  TControl* FOwner;
  TControl* FControl = nullptr;
  TKelpBoolean FAlign = TKelpBoolean::Default;
  TKelpBorder FPosition = mRight;
  int FIndent = -1;
  RECT FLastAutoSize{};
  TKelpWndMethod FSavedWindowProc;

  // Field := Value; Changed when it differs and a control is attached.
  template <class T>
  void StoreOption(T& field, T value);
  void Detach();
  bool CheckControl();
  void QueueChanged();
  bool IsSide() const noexcept { return FPosition == mLeft || FPosition == mRight; }
};

// ---- Ordered alignment ---------------------------------------------------------------------------

// The child alignment of the library's windowed controls: by kind (alTop, alBottom, alLeft,
// alRight, alClient, alNone, alCustom), then by the children's published integer AlignOrder (0
// for a child without it), then by position (alTop by Top, alBottom by Top from the bottom,
// alLeft by Left, alRight by Left from the right).
class TKelpOrderedAlign {
public:
  TKelpOrderedAlign() = delete;
  static void AlignControls(TWinControl* control, RECT& rect);
};

// ---- Mouse tracking ------------------------------------------------------------------------------

// The controls that have the mouse inside them, polled every 50 ms: an item whose
// IsMouseAtControl turns False leaves the list, then gets MouseLeave.
class TKelpMouseTracker : public TKelpTimerListOf<IKelpMouseTracking*> {
  PLATFORM_CLASS(TKelpMouseTracker, TKelpTimerListOf<IKelpMouseTracking*>)
public:
  TKelpMouseTracker();
  // The process's tracker, made on first use; freed by kpStopMouseTracker.
  static TKelpMouseTracker* Instance();
  // Remove of the control's IKelpMouseTracking, when it has one and the tracker exists.
  static void RemoveControl(TControl* control);

protected:
  // Only when the item says the mouse is at it; the item gets MouseEnter then.
  bool CanAdd(IKelpMouseTracking* const& item) override;
  void TimerObject(IKelpMouseTracking* const& item) override;
};
// Frees the tracker (inside kpStopUIServices). Never raises.
void kpStopMouseTracker() noexcept;

enum TKelpMouseWheelDirection : uint8_t { mwdDown, mwdUp };

class TKelpMouseWheel {
public:
  TKelpMouseWheel() = delete;
  // Lines per notch; 0 or less: the system's setting.
  static inline int ScrollLinesDefault = 1;
  static inline int ScrollLinesAlt = 2;
  static inline int ScrollLinesCtrl = 4;

  // Ctrl before Alt before neither.
  static int GetScrollLines(TShiftState shift);
  // A WM_MOUSEHWHEEL becomes, in place, a WM_MOUSEWHEEL with MK_SHIFT and the delta negated.
  static void HWheelToWheel(TMessage& message);
};

// ---- Class helpers --------------------------------------------------------------------------------

class TKelpControls {
public:
  TKelpControls() = delete;

  // BoundsRect := R with csAligning set (cleared also when it raises).
  static void SetControlBounds(TControl* control, const RECT& rect);
  // The buffered WM_PAINT of a windowed control: BeginPaint, then the paint rectangle painted
  // (WM_ERASEBKGND and WM_PAINT with a DC) into a buffer and copied, EndPaint. With csGlassPaint
  // and composition on, the theme library's buffer (WM_PRINTCLIENT, opaque alpha unless
  // csPaintBlackOpaqueOnGlass); else a memory bitmap of the rectangle.
  static void BufferedPaint(TWinControl* control);
  // Whether the cursor is inside Control: the capture control always; else Control visible, the
  // point in its client rectangle and CM_HITTEST non-zero. False without Window's handle.
  static bool IsMouseAtControl(TControl* control, TWinControl* window);
  // A windowed control: its window exists and is visible; a windowless one: Visible and its
  // parent visible by the same test. False for null.
  static bool IsControlVisible(TControl* control);
  // Around a DPI change of Control: alignment held, AutoSize off (saved) and the children kept
  // where their anchors are; afterwards the children's anchor references taken anew.
  static void ScaleChanging(TWinControl* control, bool& savedAutoSize);
  static void ScaleChanged(TWinControl* control, bool savedAutoSize);
  // WM_SETCURSOR through WMSetCursor; True when the cursor was set (Result 1).
  static bool WndProc(TControl* control, TMessage& message);
  // Over Control's client area: the screen's cursor, else the cursor of the capture control or
  // the windowless child under the mouse, else Control's own (GetCursor); Result := 1.
  static void WMSetCursor(TWinControl* control, TMessage& message);
  // IKelpCursorProvider at the cursor (client coordinates) when Control has it, else Cursor.
  static TCursor GetCursor(TControl* control);
  // The TKelpMargins a library control publishes as Margins; False (null) for other controls.
  static bool GetMargins(TControl* control, TKelpMargins*& margins);
  // The platform margins := R; AlignWithMargins := R is not the null rectangle.
  static void ApplyMargins(TControl* control, const RECT& rect);
};

// ---- Free routines --------------------------------------------------------------------------------

// MessageBeep: 0x30 warning, 0x10 error, 0x40 information, 0x20 confirmation, 0 custom.
void kpMessageBeep(TMsgDlgType dialogType);
// Paints into DC what lies behind Control in R (Control's client coordinates): its parent, and
// with DrawSiblings the visible windowed siblings below it.
void kpDrawParentBackground(TControl* control, HDC dc, const RECT& rect, bool drawSiblings = false);
// InvalidateRect on the window when it exists and the control is not being destroyed.
void kpInvalidateRect(TWinControl* control, const RECT& rect, bool erase);
// The names of TKelpBorder's values, in its order, for published borders and border sets.
inline constexpr std::wstring_view kpBorderNames[] = {L"mLeft", L"mTop", L"mRight", L"mBottom"};

// Only the frame of R that Borders leaves (the whole R when the borders meet); nothing for null
// Borders.
void kpInvalidateBorders(TWinControl* control, const RECT& rect, const RECT& borders, bool erase);
// R inflated by 5 pixels at TargetDpi; an empty R unchanged.
RECT kpInflateByIndent(const RECT& rect, int targetDpi);
// Parent is Control or one of its parents.
bool kpIsChild(const TControl* parent, const TControl* control);
// Focuses a visible control that can take the focus; never raises (False then).
bool kpSafeSetFocus(TWinControl* control);

using TKelpHyperlinkEvent = TDelegate<void(TObject* sender, const std::wstring& url, bool& handled)>;
// Event first; unless it handled the link, and unless URL is "_", the trimmed URL goes to the
// shell on the main thread (ShellExecute, which opens only web and mail links and folders).
void kpOpenHyperlink(TObject* sender, const TKelpHyperlinkEvent& event, const std::wstring& url);

// A T owned and parented by Parent at R, with Align, and Anchors when Align is alNone.
template <class T>
T* kpCreateControl(TWinControl* parent, const RECT& rect, TAlign align = alNone, TAnchors anchors = DefaultAnchors) {
  T* control = New<T>(parent);
  control->SetParent(parent);
  control->SetBoundsRect(rect);
  control->SetAlign(align);
  if (align == alNone)
    control->SetAnchors(anchors);
  return control;
}

// F4 without Shift, Alt and Ctrl, or Down with Alt alone.
bool kpIsDropDownKey(WORD key, TShiftState shift);
// Every modifier of Test is in Shift, and no other of Shift, Alt, Ctrl.
bool kpIsShiftPressed(TShiftState test, TShiftState shift);

// Directions of kpCalculateAutoScroll.
constexpr int kpAutoScrollNone = 0;
constexpr int kpAutoScrollUp = 1;
constexpr int kpAutoScrollDown = 2;
constexpr int kpAutoScrollLeft = 3;
constexpr int kpAutoScrollRight = 4;
// Whether P lies in the 32-pixel (at 96 DPI) auto-scroll zone inside R during a drag, which way,
// and the step's interval: 10 ms at the outer edge to 300 ms at the inner border (300 for none).
int kpCalculateAutoScroll(POINT p, const RECT& rect, int targetDpi, int& interval, bool allowHorz = true,
                          bool allowVert = true);
// The item a page key goes to (see the routine for the rules).
int kpCalculatePageJump(int current, int first, int last, bool goDown);
// The scroll offset that shows an item in an area: mode 0 just enough, 1 at the start, 2 in the
// middle (when it fits).
int kpCalculateScrollOffset(int itemStart, int itemFinish, int areaStart, int areaFinish, int mode);
POINT kpCalculateScrollToDelta(const RECT& itemRect, const RECT& areaRect, int mode);
// The larger of |DX| and |DY| reaches the system's drag threshold scaled to TargetDpi.
bool kpIsDragThresholdReached(int dx, int dy, int targetDpi);
bool kpCanStartDragging(POINT start, POINT current, int targetDpi);
// Shows the image of a drag that DragImages has begun; nothing without a list or a drag.
void kpShowDragImage(TDragImageList* dragImages);
bool kpCheckBoxStateToBoolean(TCheckBoxState state);
TCheckBoxState kpMakeCheckBoxState(bool hasChecked, bool hasUnchecked);
POINT kpMouseCursorClientPos(TControl* control);

// ---- Option objects and in-place editors -----------------------------------------------------------

// The base of control option objects (tree list and shell tree view options).
class TKelpCustomOptionsPersistent : public TKelpLockablePersistent {
  PLATFORM_CLASS(TKelpCustomOptionsPersistent, TKelpLockablePersistent)
};

// What a list control tells the in-place editor it creates. The editor calls OnApply and OnCancel
// with itself as sender to keep or drop its value, OnExit when it is left (or has made its choice,
// as a combo box does) and OnKeyDown for its keys.
struct TKelpInplaceInfo {
  RECT Bounds{};
  RECT TextBounds{};
  int ColumnIndex = 0;
  int RowIndex = 0;
  TWinControl* Parent = nullptr;
  TNotifyEvent OnApply;
  TNotifyEvent OnCancel;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;

  void Reset() { *this = TKelpInplaceInfo(); }
};
