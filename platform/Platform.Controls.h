#pragma once
// The control tree of the platform class library.
//   TControl         an element with bounds, a parent, text, font, colour and a road for messages;
//                    without a window of its own it lives in its parent's window
//   TWinControl      a control with a window of its own and child controls, windowed or not
//   TGraphicControl  a windowless control that paints itself on a canvas inside Paint
//   TCustomControl   a windowed control that paints itself on a canvas inside Paint
//
// Messages. Every message of a control travels through its WindowProc delegate, which starts as
// the virtual WndProc; a replacer keeps the delegate it replaces and passes on what it does not
// take. WndProc runs Dispatch: each class handles its messages from a table (kpDispatchMessage,
// Platform.Messages.h) and passes the others to inherited::Dispatch; what no class handles reaches
// DefaultHandler, for a window its default window procedure. Perform sends a message along that
// road inside the process; it is the only road of the private messages (CM_*, CN_*). The window
// procedure that Windows calls drops those (CM_RELEASE excepted) and hands whatever a handler
// raises to ApplicationHandleException, so the window stays usable.
// A WM_NOTIFY from a child control's window goes on to that child as CN_NOTIFY (the child's answer
// is the parent's), found by the window handle of its header; only a notification sent on the
// window's own thread is read, as its pointer means nothing coming from another process.
// Messages from outside. Any process on the desktop can send and post to the windows. What comes
// through the queue is checked first by the thread's message filter (Platform.MessageFilter.h).
// Sent from another thread, a control's window procedure drops WM_SETTEXT and the messages of a
// window's making and destruction (the system sends those on the window's own thread), and, for
// the window of a system class that the control wraps, the class's own messages (WM_USER up to
// WM_APP), which carry pointers. WM_CLOSE closes a form only: a control ignores it. WM_SYSCOMMAND
// does nothing to a child window, and neither restores, maximizes nor minimizes a hidden one; a
// form takes SC_MAXIMIZE and SC_MINIMIZE only when its frame has the button for them
// (Platform.Forms.h).
//
// Lifetime. A control is a component: its owner frees it, or whoever made it without one. A
// parent frees the child controls it still has when it is freed, whoever owns them; a freed
// control leaves its parent's list and its owner's. kpFree runs BeforeDestruction first: there a
// control leaves its parent, and a windowed control frees its children and destroys its window,
// while the object is whole, so no message meets a half-destroyed control.
//
// Windows. A windowed control makes its window when it is first needed (HandleNeeded; the
// parent's first) from CreateParams, in a window class registered once under ClassName().
// Showing follows Visible up the parent chain to a window root (a parentless control for which
// IsWindowRoot holds: one in a foreign parent window, a form): a showing windowed control has
// its window and shows it; children show before their parent and hide after it.
//
// Painting. WM_PAINT paints the update region (BeginPaint), or into the DC it carries (as
// WM_PRINTCLIENT does) without touching the update region: opaque windowless children are
// clipped out, PaintWindow paints the control, then each visible windowless child meeting the
// area paints itself with the origin moved to it and clipped to it. Main thread only.
#include "Platform.Actions.h"
#include "Platform.Classes.h"
#include "Platform.Colors.h"
#include "Platform.Graphics.h"
#include "Platform.Handles.h"
#include "Platform.Input.h"
#include "Platform.Layout.h"
#include "Platform.Menus.h"
#include "Platform.Messages.h"
#include "Platform.Screen.h"

#include <cstdint>
#include <string>
#include <vector>

class TWinControl;
class TDragObject;
class TDragDockObject;

// How a control behaves: a set of these bits.
using TControlStyle = uint32_t;
constexpr TControlStyle csOpaque = 0x01;        // paints its whole rectangle: nothing under it needs painting
constexpr TControlStyle csClickEvents = 0x02;   // a press and release inside it is a click
constexpr TControlStyle csDoubleClicks = 0x04;  // takes double clicks (its window class has CS_DBLCLKS)
constexpr TControlStyle csCaptureMouse = 0x08;  // a press captures the mouse until the release
// paints its own non-client frame: an Invalidate repaints the frame with the client area
constexpr TControlStyle csNeedsBorderPaint = 0x10;
constexpr TControlStyle csPaintBlackOpaqueOnGlass = 0x20;

// What a control is going through: a set of these bits.
using TControlState = uint32_t;
constexpr TControlState csAligning = 0x01;          // its bounds are being set by an alignment
constexpr TControlState csPaintCopy = 0x02;         // it paints a copy of itself (a child's background)
constexpr TControlState csGlassPaint = 0x04;        // it paints onto glass
constexpr TControlState csAnchorMove = 0x08;        // anchors moved it: its anchor reference stays
constexpr TControlState csDestroyingHandle = 0x10;  // its window is being destroyed
constexpr TControlState csScaling = 0x20;           // it is being scaled to another DPI
constexpr TControlState csClicked = 0x100;          // a left press began a click that the release may end
constexpr TControlState csFocusing = 0x200;         // the focus is being moved to it

// The state of a check box: a third, grayed state for "some of both".
enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };

// A scroll bar's direction, and what a scroll asks for (the values of the system's SB_ codes).
enum TScrollBarKind : uint8_t { sbHorizontal, sbVertical };
enum TScrollCode : uint8_t { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };
// Which scroll bars a window of text shows.
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// ---- Input events -----------------------------------------------------------------------------
// Mouse positions are in the control's client coordinates; a wheel's in screen coordinates.
using TMouseEvent = TDelegate<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = TDelegate<void(TObject* sender, TShiftState shift, int x, int y)>;
using TMouseWheelEvent = TDelegate<void(TObject* sender, TShiftState shift, int wheelDelta, POINT mousePos, bool& handled)>;
using TMouseWheelUpDownEvent = TDelegate<void(TObject* sender, TShiftState shift, POINT mousePos, bool& handled)>;
// MousePos is (-1, -1) when the menu key asked for the menu.
using TContextPopupEvent = TDelegate<void(TObject* sender, POINT mousePos, bool& handled)>;
// Setting Key to 0 consumes it.
using TKeyEvent = TDelegate<void(TObject* sender, WORD& key, TShiftState shift)>;
using TKeyPressEvent = TDelegate<void(TObject* sender, wchar_t& key)>;

// Dragging (Platform.Drag.h). dmAutomatic: a left press drags the control. dkDock: its drag is a
// dock drag. Where the cursor is, against the control it is over.
enum TDragMode : uint8_t { dmManual, dmAutomatic };
enum TDragKind : uint8_t { dkDrag, dkDock };
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
// Source: the dragged control, or the drag object it handed over; X, Y in Sender's client
// coordinates. Accept starts True when there is a handler.
using TDragOverEvent =
    TDelegate<void(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)>;
using TDragDropEvent = TDelegate<void(TObject* sender, TObject* source, int x, int y)>;
// A handler may hand over a drag object of its own, which stays its own.
using TStartDragEvent = TDelegate<void(TObject* sender, TDragObject*& dragObject)>;
using TStartDockEvent = TDelegate<void(TObject* sender, TDragDockObject*& dragObject)>;
// Target: the control that took the drop, or null (then X, Y are the screen position).
using TEndDragEvent = TDelegate<void(TObject* sender, TObject* target, int x, int y)>;

// One step of a touch gesture (WM_GESTURE), Location in client coordinates.
struct TGestureEventInfo {
  DWORD GestureID = 0;  // GID_ZOOM, GID_PAN, ...
  DWORD Flags = 0;      // GF_BEGIN, GF_INERTIA, GF_END
  POINT Location{};
  ULONGLONG Arguments = 0;
};

class TControl : public TComponent {
  PLATFORM_CLASS(TControl, TComponent)
public:
  explicit TControl(TComponent* owner = nullptr);
  ~TControl() override;
  // Leaves the parent while the control is whole.
  void BeforeDestruction() override;
  // Enabled, Visible.
  static const TPublishedProperties* PublishedProperties();

  // ---- Bounds: in the parent's client coordinates (screen coordinates for a window root).
  int Left() const noexcept { return FLeft; }
  int Top() const noexcept { return FTop; }
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
  void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
  RECT BoundsRect() const noexcept { return RECT{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  void SetBoundsRect(const RECT& rect) { SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top); }
  // Every change of position or size goes through here; a negative width or height counts as 0.
  // A windowless control repaints the old and the new area, sends itself WM_WINDOWPOSCHANGED
  // without a record, and runs Resize when the size changed.
  virtual void SetBounds(int left, int top, int width, int height);
  RECT ClientRect() { return GetClientRect(); }
  int ClientWidth() { return ClientRect().right; }
  int ClientHeight() { return ClientRect().bottom; }
  // The screen position of the client area's top left. A windowless control without a parent
  // raises EInvalidOperation "Control '%s' has no parent window"; a windowed one makes its window.
  virtual POINT ClientOrigin();
  POINT ClientToScreen(POINT point);
  POINT ScreenToClient(POINT point);

  // ---- Tree.
  TWinControl* Parent() const noexcept { return FParent; }
  // Moves the control to the top of Parent's children, or out of the tree for null.
  // EInvalidOperation "A control cannot be a child of itself" for the control or one of its
  // children.
  virtual void SetParent(TWinControl* parent);

  // ---- State.
  bool Visible() const noexcept { return FVisible; }
  // CM_VISIBLECHANGED (WParam: the new value) when it changes.
  void SetVisible(bool value);
  // Visible, and every parent showing up to a window root.
  virtual bool Showing() const;
  bool Enabled() const noexcept { return FEnabled; }
  // CM_ENABLEDCHANGED (WParam: the new value) when it changes; a window is enabled or disabled.
  void SetEnabled(bool value);
  // Caption and Text are one text; CM_TEXTCHANGED when it changes. A window keeps it too.
  const std::wstring& Caption() const noexcept { return FText; }
  void SetCaption(const std::wstring& value) { SetText(value); }
  const std::wstring& Text() const noexcept { return FText; }
  void SetText(const std::wstring& value);

  // The control's own font. With ParentFont it follows the parent's font (CM_PARENTFONTCHANGED)
  // until the font is changed here, which clears ParentFont. Every change sends CM_FONTCHANGED;
  // a windowed control passes it on to its children.
  TFont* Font() const noexcept { return FFont.get(); }
  void SetFont(TFont* value);  // copies Value
  bool ParentFont() const noexcept { return FParentFont; }
  void SetParentFont(bool value);
  // The same for the colour (clWindow, CM_COLORCHANGED, CM_PARENTCOLORCHANGED) and ShowHint
  // (False, CM_SHOWHINTCHANGED, CM_PARENTSHOWHINTCHANGED).
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor value);
  bool ParentColor() const noexcept { return FParentColor; }
  void SetParentColor(bool value);
  bool ShowHint() const noexcept { return FShowHint; }
  void SetShowHint(bool value);
  bool ParentShowHint() const noexcept { return FParentShowHint; }
  void SetParentShowHint(bool value);
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }
  TCursor Cursor() const noexcept { return FCursor; }
  void SetCursor(TCursor value);  // CM_CURSORCHANGED when it changes
  // The action the control shows and runs: setting one makes the link (CreateActionLink) and
  // runs ActionChange once; null drops the link. A freed action leaves the property.
  TBasicAction* Action() const noexcept { return FActionLink ? FActionLink->Action() : nullptr; }
  void SetAction(TBasicAction* value);
  TActionLink* ActionLink() const noexcept { return FActionLink.get(); }
  // A freed menu leaves the property (free notification).
  TPopupMenu* PopupMenu() const noexcept { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* value);
  // The menu the control's context-menu handling shows: PopupMenu here.
  virtual TPopupMenu* GetPopupMenu() { return FPopupMenu; }
  intptr_t Tag() const noexcept { return FTag; }
  void SetTag(intptr_t value) noexcept { FTag = value; }
  // csCaptureMouse, csClickEvents and csDoubleClicks at creation.
  TControlStyle ControlStyle() const noexcept { return FControlStyle; }
  void SetControlStyle(TControlStyle value) noexcept { FControlStyle = value; }
  TControlState ControlState() const noexcept { return FControlState; }
  void SetControlState(TControlState value) noexcept { FControlState = value; }

  TNotifyEvent OnResize;

  // ---- Mouse input. A windowed control takes its window's mouse messages unless a windowless
  // child takes them: the capture control when it is one of its windowless children, else the
  // windowless child at the point (ControlAtPos), in the child's coordinates. With csCaptureMouse
  // a left press captures the mouse until the release; with csClickEvents a left press and a
  // release inside the client area make a Click, unless the capture was lost between; with
  // csDoubleClicks a second press is a double click (ssDouble, DblClick), else a plain press.
  // Wheel turns go up the parent chain until a control handles them; a window over a system
  // class (CreateSubClass) gives a turn its events leave to the class's own procedure instead,
  // which scrolls it or hands it to the parent window. WM_CONTEXTMENU goes to
  // DoContextPopup, then to GetPopupMenu when it pops up by itself, else to the parent. WM_SETCURSOR
  // over a window's client area shows the Cursor (TScreen's table) of the windowless child under
  // the cursor, else the control's own; crDefault leaves it to the window (the screen's Cursor
  // when it is not crDefault, then ControlCursorHook, have the first say).
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelDown;
  TMouseWheelUpDownEvent OnMouseWheelUp;
  TContextPopupEvent OnContextPopup;
  // Whether the control is the capture control (GetCaptureControl).
  bool MouseCapture() const;
  void SetMouseCapture(bool value);

  // ---- Dragging (Platform.Drag.h: the drag and the order of its events).
  // dmAutomatic: a left press (or double click) starts a drag at once, in place of the press's
  // own handling (dmManual at creation).
  TDragMode DragMode() const noexcept { return FDragMode; }
  void SetDragMode(TDragMode value) noexcept { FDragMode = value; }
  TDragKind DragKind() const noexcept { return FDragKind; }
  void SetDragKind(TDragKind value) noexcept { FDragKind = value; }
  // The cursor of a drag of this control over a control that accepts it (crDrag at creation).
  TCursor DragCursor() const noexcept { return FDragCursor; }
  void SetDragCursor(TCursor value) noexcept { FDragCursor = value; }
  // Whether a drag of this control runs.
  bool Dragging() const;
  // Starts a drag of this control unless a drag runs: Immediate follows the mouse at once, else
  // once it moved Threshold pixels (-1: the system's drag distance). Raises what OnStartDrag or
  // OnStartDock raises (no drag runs then), EOSError when the drag's window cannot be made.
  void BeginDrag(bool immediate, int threshold = -1);
  // Ends this control's drag: a drop with Drop, else a cancel; nothing without one.
  void EndDrag(bool drop);
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TStartDragEvent OnStartDrag;
  TEndDragEvent OnEndDrag;
  TStartDockEvent OnStartDock;
  TEndDragEvent OnEndDock;

  // ---- Operations.
  // Asks for a repaint: a windowless control its rectangle in the parent's window (the
  // background erased unless csOpaque), a windowed one its window. Nothing while hidden or
  // without a window to paint.
  virtual void Invalidate();
  // Paints what is invalid now (the parent's window for a windowless control).
  virtual void Update();
  virtual void Repaint();
  // To the top or the bottom of the parent's children (the z-order).
  void BringToFront() { SetZOrder(true); }
  void SendToBack() { SetZOrder(false); }
  // Sends the message through WindowProc and returns its result.
  LRESULT Perform(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  const TKelpWndMethod& WindowProc() const noexcept { return FWindowProc; }
  // A replacer keeps the delegate it replaces and calls it for the messages it passes on; null
  // brings the control's own WndProc back.
  void SetWindowProc(TKelpWndMethod value);

  // ---- Layout and scaling. A parent arranges its children by their Align (Platform.Layout.h)
  // whenever its size, a child's visibility, alignment, bounds or margins change, or a child
  // calls RequestAlign. A child without alignment keeps its Anchors' distances to the reference
  // taken when its bounds were last set from outside an alignment or a scale (or it was parented,
  // or its Anchors or Align changed).
  TAlign Align() const noexcept { return FAlign; }
  void SetAlign(TAlign value);
  TAnchors Anchors() const noexcept { return FAnchors; }
  void SetAnchors(TAnchors value);
  // Kept clear around the control when it is aligned and AlignWithMargins is set.
  TMargins* Margins() const noexcept { return FMargins.get(); }
  void SetMargins(TMargins* value) { FMargins->Assign(value); }
  bool AlignWithMargins() const noexcept { return FAlignWithMargins; }
  void SetAlignWithMargins(bool value);
  // Applied by SetBounds, after the auto size; a change applies them to the bounds at once.
  TSizeConstraints* Constraints() const noexcept { return FConstraints.get(); }
  void SetConstraints(TSizeConstraints* value) { FConstraints->Assign(value); }
  // With AutoSize every SetBounds asks CanAutoSize for the size; for an aligned control the
  // dimension its alignment gives wins. Setting it runs AdjustSize.
  bool AutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool value);
  // The DPI the control's sizes are meant for: the system DPI at creation, then what ScaleForPPI
  // or a parent of another DPI made it.
  int CurrentPPI() const noexcept { return FCurrentPPI; }
  // Asks the parent to arrange its children again.
  void RequestAlign();
  // Sets the bounds to Rect and takes them as the anchor reference, also while the control is
  // being scaled or anchors move it.
  void UpdateBoundsRect(const RECT& rect);
  // SetBounds at the current bounds, so the auto size and the constraints apply; nothing while
  // loading.
  virtual void AdjustSize();
  // After a change of size (not while loading); fires OnResize. Also for what changes a
  // control's content area without its size (a control placed beside it, say).
  virtual void Resize();
  // Scales the control (and a windowed control's children) from CurrentPPI to NewPPI through
  // ChangeScale, with its parent's alignment held off and csScaling set until it ends. Nothing
  // for a DPI of 0 or less, the current one, or while csScaling is set.
  virtual void ScaleForPPI(int newPPI);
  // The size the control wants for a requested Width and Height: True and the size, or False to
  // keep the requested one. The base keeps the size it is given.
  virtual bool CanAutoSize(int& width, int& height);

  void Dispatch(TMessage& message) override;

protected:
  // ---- Overridables.
  // Scales by M / D: the constraints, the margins, the font height (unless ParentFont), the
  // bounds (Left, Top, Width and Height each by MulDiv) and the anchor reference; with
  // IsDpiChange CurrentPPI becomes M and the font's PixelsPerInch follows. Then the auto size.
  virtual void ChangeScale(int m, int d, bool isDpiChange);

  // The start of every message's handling (WindowProc's first value); the base runs Dispatch.
  virtual void WndProc(TMessage& message);
  // (0, 0, Width, Height).
  virtual RECT GetClientRect();
  virtual void SetZOrder(bool topMost);
  void Notification(TComponent* component, TOperation operation) override;
  // Invalidates the control's rectangle in the parent's window, visible or not.
  void InvalidateControl(bool erase);

  // ---- Input overridables: the base fires the matching event.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // OnClick; when OnClick is the action's OnExecute (or there is none), the action runs instead.
  virtual void Click();
  virtual void DblClick();
  // The control takes what it shows from Sender, its new action; with CheckDefaults (while
  // loading) only what still has its default. Nothing here.
  virtual void ActionChange(TObject* sender, bool checkDefaults) {}
  // The link a new action gets; descendants that show more of an action link more.
  virtual TOwned<TActionLink> CreateActionLink();
  // OnMouseWheel, then, unless it handled the turn, DoMouseWheelDown or DoMouseWheelUp for each
  // whole notch collected (a wheel of finer steps collects them); true when handled.
  virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, POINT mousePos);
  virtual bool DoMouseWheelDown(TShiftState shift, POINT mousePos);
  virtual bool DoMouseWheelUp(TShiftState shift, POINT mousePos);
  virtual void DoContextPopup(POINT mousePos, bool& handled);
  // A gesture step the window received; Handled True keeps it from the system's handling. Nothing
  // here.
  virtual void DoGesture(const TGestureEventInfo& eventInfo, bool& handled) {}

  // ---- Dragging overridables: the base fires the matching event.
  virtual void DoStartDrag(TDragObject*& dragObject);
  virtual void DoStartDock(TDragDockObject*& dragObject);
  // Accept starts as whether OnDragOver is assigned, which then decides.
  virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TObject* source, int x, int y);
  virtual void DoEndDrag(TObject* target, int x, int y);
  virtual void DoEndDock(TObject* target, int x, int y);

private:
  friend class TWinControl;
  friend class TControlDrag;

  TWinControl* FParent = nullptr;
  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FParentFont = true;
  bool FParentColor = true;
  bool FShowHint = false;
  bool FParentShowHint = true;
  std::wstring FText;
  std::wstring FHint;
  TOwned<TFont> FFont;
  TColor FColor = clWindow;
  TCursor FCursor = crDefault;
  TPopupMenu* FPopupMenu = nullptr;
  TOwned<TActionLink> FActionLink;
  intptr_t FTag = 0;
  TControlStyle FControlStyle = csCaptureMouse | csClickEvents | csDoubleClicks;
  TControlState FControlState = 0;
  TKelpWndMethod FWindowProc;
  TDragMode FDragMode = dmManual;
  TDragKind FDragKind = dkDrag;
  TCursor FDragCursor = crDrag;

  // ---- Layout and scaling state.
  TAlign FAlign = alNone;
  TAnchors FAnchors = DefaultAnchors;
  bool FAlignWithMargins = false;
  bool FAutoSize = false;
  bool FAutoSizing = false;  // inside CanAutoSize, or setting scaled bounds: no auto size
  int FCurrentPPI;
  TOwned<TMargins> FMargins;
  TOwned<TSizeConstraints> FConstraints;
  RECT FAnchorReference{};       // the bounds the anchors count from
  SIZE FAnchorParentSize{0, 0};  // the parent's client size then; 0: no reference

  // Stores the bounds; true when the size changed.
  bool StoreBounds(int left, int top, int width, int height) noexcept;
  // What follows a change of bounds: WM_WINDOWPOSCHANGED without a record, Resize.
  void BoundsChanged(bool resized);
  void StoreText(const wchar_t* text);
  void FontChanged(TObject* sender);

  void WMSetText(TMessage& message);
  void CMVisibleChanged(TMessage& message);
  void CMEnabledChanged(TMessage& message);
  void CMFontChanged(TMessage& message);
  void CMColorChanged(TMessage& message);
  void CMParentFontChanged(TMessage& message);
  void CMParentColorChanged(TMessage& message);
  void CMParentShowHintChanged(TMessage& message);
  void CMHitTest(TMessage& message);

  // ---- Input (Platform.Controls.cpp, "input" blocks)
  int FWheelAccumulator = 0;

  bool DispatchInput(TMessage& message);
  void DoMouseDown(const TMessage& message, TMouseButton button, TShiftState extra);
  void DoMouseUp(const TMessage& message, TMouseButton button);
  void WMLButtonDown(TMessage& message);
  void WMLButtonDblClk(TMessage& message);
  void WMLButtonUp(TMessage& message);
  void WMRButtonDown(TMessage& message);
  void WMRButtonDblClk(TMessage& message);
  void WMRButtonUp(TMessage& message);
  void WMMButtonDown(TMessage& message);
  void WMMButtonDblClk(TMessage& message);
  void WMMButtonUp(TMessage& message);
  void WMMouseMove(TMessage& message);
  void WMMouseWheel(TMessage& message);
  void WMCaptureChanged(TMessage& message);
  void WMContextMenu(TMessage& message);
  void CMMouseWheel(TMessage& message);
  // ---- Layout and scaling.
  // What SetBounds makes of a requested size: none negative, the auto size, the constraints.
  void AdjustRequestedSize(int& width, int& height);
  // After the bounds changed: the anchor reference unless alignment, anchors or a scale set them;
  // an aligned control's parent realigns unless it is aligning it.
  void BoundsSet();
  void TakeAnchorReference();
  // Scales what a control of either kind holds (see ChangeScale), without the auto size.
  void ScaleMetrics(int m, int d, bool isDpiChange);
  void MarginsChanged(TObject* sender);
  void ConstraintsChanged(TObject* sender);
};

// Sets Bits in a control's state for the scope, then gives those bits back what they held.
class TControlStateScope {
public:
  TControlStateScope(TControl& control, TControlState bits) noexcept
      : FControl(control), FBits(bits), FSaved(control.ControlState() & bits) {
    control.SetControlState(control.ControlState() | bits);
  }
  ~TControlStateScope() { FControl.SetControlState((FControl.ControlState() & ~FBits) | FSaved); }
  TControlStateScope(const TControlStateScope&) = delete;
  TControlStateScope& operator=(const TControlStateScope&) = delete;

private:
  TControl& FControl;
  TControlState FBits;
  TControlState FSaved;
};

// ---- Mouse capture and hit tests ----------------------------------------------------------------

// The control that has the mouse: a windowless control that captured it through its parent's
// window, else the control of the window that holds the capture; null when no control has it.
TControl* GetCaptureControl();
// Gives the mouse to Control (a windowless one captures through its parent's window, and
// nothing happens without a parent), or releases it for null.
void SetCaptureControl(TControl* control);
// The deepest control at Pos (screen coordinates), windowless children included: the control of
// the window there, else of its nearest parent window that has one, then its windowless child at
// the point; disabled windowed and windowless children count with AllowDisabled. Null when no
// control of this process is there.
TControl* FindDragTarget(POINT pos, bool allowDisabled);

// What CreateParams fills for CreateWnd: the window's text, styles, bounds, parent (or owner)
// window, creation parameter, and the window class registered under WinClassName. The class's
// lpfnWndProc is the window's default procedure (DefWindowProcW unless a descendant wraps a
// system class); the window procedure of every control window is the platform's own.
struct TCreateParams {
  std::wstring Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  HWND WndParent = nullptr;
  void* Param = nullptr;
  WNDCLASSW WindowClass{};
  std::wstring WinClassName;
};

class TWinControl : public TControl {
  PLATFORM_CLASS(TWinControl, TControl)
public:
  explicit TWinControl(TComponent* owner = nullptr);
  // Without kpFree the window is cut off from the object first, then destroyed.
  ~TWinControl() override;
  // Leaves the parent, frees the child controls, then destroys the window.
  void BeforeDestruction() override;
  // The owned components' and every child control's.
  void CheckFree() const override;

  // ---- Children, in z-order: the bottom one first (windowed children paint above windowless
  // ones whatever their places).
  int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const;  // EListError "List index out of bounds (%d)"
  // The topmost visible windowless child at Pos (client coordinates) that is enabled, or any with
  // AllowDisabled, and answers CM_HITTEST (Perform, the point in its coordinates) with non-zero;
  // null when there is none.
  TControl* ControlAtPos(POINT pos, bool allowDisabled);

  // ---- Window.
  // The window, made when there is none (HandleNeeded). EOSError when the system cannot make
  // it; EInvalidOperation "Control '%s' has no parent window" for a child control whose parent
  // window cannot be had; null while the control is being destroyed.
  HWND Handle();
  bool HandleAllocated() const noexcept { return FHandle.Valid(); }
  // Makes the parent's window, then this one, when there is none.
  void HandleNeeded();
  // A foreign window to live in (as a child, or owned for popup styles) when there is no parent
  // control; such a control is a window root. Setting it makes the window anew.
  HWND ParentWindow() const noexcept { return FParentWindow; }
  void SetParentWindow(HWND value);
  // Destroys the window (and those of the children) and makes it again if the control shows,
  // through CM_RECREATEWND; nothing without a window.
  void RecreateWnd();
  // Reads the bounds back from the window.
  void UpdateBounds();
  bool Showing() const override { return FShowing; }
  // Stored for painting code that buffers; the platform paints unbuffered.
  bool DoubleBuffered() const noexcept { return FDoubleBuffered; }
  void SetDoubleBuffered(bool value) noexcept { FDoubleBuffered = value; }
  // Paints the control into DC with its top left at (X, Y): WM_ERASEBKGND and WM_PAINT with the
  // DC (through Perform, so no window is needed), then each visible windowed child the same way
  // at its place. The client area is taken to start at the window's top left.
  void PaintTo(HDC dc, int x, int y);

  // ---- Focus and keyboard. The focus lives in a form (Platform.Forms.h), which tells the
  // controls it leaves CM_EXIT and those it enters CM_ENTER. A key posted to the focused window
  // passes the loop's key stage (kpIsKeyMessage) first: the popup menus' and the form's
  // shortcuts, then the dialog keys (Tab, arrows, Enter, Esc, Cancel) the control does not want
  // (CM_WANTSPECIALKEY, WM_GETDLGCODE) go to the form as CM_DIALOGKEY, and characters it does
  // not want as CM_DIALOGCHAR; a key that is left reaches KeyDown, a character KeyPress.
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  // The control, its parents and its form visible and enabled.
  bool CanFocus();
  // Whether its window has the focus; a control that counts a window of its own popup as part of
  // itself answers for that too.
  virtual bool Focused();
  // Gives the focus to the control through its form (the window directly in a foreign parent
  // window). EInvalidOperation "Cannot focus a disabled or invisible window" unless it can take
  // it; "Control '%s' has no parent window" with neither form nor parent window.
  virtual void SetFocus();
  // Whether Tab stops at the control (False at creation).
  bool TabStop() const noexcept { return FTabStop; }
  void SetTabStop(bool value) noexcept { FTabStop = value; }
  // The place among the parent's windowed children in the Tab order, which is apart from the
  // z-order (new children come last); -1 without a parent. A place beyond the ends is taken as
  // the nearest end; one set without a parent is taken when the control gets one.
  int TabOrder() const;
  void SetTabOrder(int value);
  // The windowed controls inside this one in Tab order, each followed by those inside it.
  void GetTabOrderList(std::vector<TWinControl*>& list);
  // The control after (before) From in the Tab order list that can take the focus (and is a Tab
  // stop with CheckTabStop, a child of this control with CheckParent), going round once; From
  // null or outside starts at the end (the start); null when there is none.
  TWinControl* FindNextControl(TWinControl* from, bool forward, bool checkTabStop, bool checkParent);
  // Focuses FindNextControl(From, Forward, CheckTabStop, !CheckTabStop) when there is one.
  void SelectNext(TWinControl* from, bool forward, bool checkTabStop);
  // Whether Control is this control or inside it.
  bool ContainsControl(const TControl* control) const;
  // ---- Layout of the children.
  // Kept clear inside the client area for the aligned children (AdjustClientRect).
  TPadding* Padding() const noexcept { return FPadding.get(); }
  void SetPadding(TPadding* value) { FPadding->Assign(value); }
  // While the level is above 0 (or the control is loading) a realign is only noted; the
  // EnableAlign that brings the level back to 0 runs one when any was noted. An EnableAlign
  // without a DisableAlign does nothing.
  void DisableAlign() noexcept { ++FAlignLevel; }
  void EnableAlign();
  bool AlignDisabled() const noexcept { return FAlignLevel > 0; }
  // Arranges the children: AlignControls over the client rectangle. A request made while that
  // runs (a child of an auto-sized parent, say) runs it once more after.
  void Realign();
  // Places one child in what Remaining has left by its Align (kpAlignRect, with its margins when
  // it aligns with them) and takes the strip it uses from Remaining, going by the size the child
  // ends with; a child without alignment goes where its anchors put it for the current client
  // size; alCustom stays. The bounds are set with csAligning, so they set no anchor reference.
  // A child aligned to the bottom or the right whose auto size or constraints change its size is
  // put back against that edge of its strip.
  void ArrangeControl(TControl* control, RECT& remaining);
  // The part of the client area the aligned children share; the base takes Padding off Rect.
  virtual void AdjustClientRect(RECT& rect);
  // After every arrangement of the children; empty here.
  virtual void ControlsAligned() {}
  // The extent of the visible children, with their margins and what lies around the client area
  // that the children share; False without visible children.
  bool CanAutoSize(int& width, int& height) override;

  void SetBounds(int left, int top, int width, int height) override;
  POINT ClientOrigin() override;
  void Invalidate() override;
  void Update() override;
  void Dispatch(TMessage& message) override;
  // The window's default procedure for the message; nothing without a window, and nothing for a
  // private message.
  void DefaultHandler(TMessage& message) override;
  // Whether the window is one of a system class that the control wraps (CreateSubClass).
  bool WrapsSystemClass() const noexcept { return FDefWndProc != &DefWindowProcW; }

protected:
  // ---- Overridables.
  // WS_CHILD (WS_POPUP for a control without parent and parent window), WS_CLIPCHILDREN,
  // WS_CLIPSIBLINGS, WS_DISABLED when disabled; the bounds; the parent's window; the class
  // ClassName() with CS_HREDRAW, CS_VREDRAW, CS_DBLCLKS for csDoubleClicks and the arrow cursor.
  virtual void CreateParams(TCreateParams& params);
  // Makes the window class of Params a superclass of the registered class ClassName (a system
  // class, or one a loaded library registered globally): its styles (without CS_OWNDC,
  // CS_CLASSDC, CS_PARENTDC and CS_GLOBALCLASS, with CS_HREDRAW and CS_VREDRAW), cursor,
  // background and extra bytes; its window procedure becomes the window's default procedure.
  // The class is still registered under WinClassName, with the platform's window procedure.
  // EInvalidOperation "Window class %s is not registered" when there is no such class.
  void CreateSubClass(TCreateParams& params, const wchar_t* className);
  // CreateWnd, then the window takes its place in the z-order among its windowed siblings.
  virtual void CreateHandle();
  // Makes the window from CreateParams (see Handle for the errors).
  virtual void CreateWnd();
  // Destroys the window alone; its messages still find the handle (csDestroyingHandle is set).
  virtual void DestroyWnd();
  // Paints the control itself into DC; the base lets a wrapped system class paint its client area
  // (WM_PRINTCLIENT). A wrapped class without windowless children takes WM_PAINT itself.
  virtual void PaintWindow(HDC dc);
  // Whether the control shows without a parent control: when it has a parent window. Forms and
  // other top-level windows answer True.
  virtual bool IsWindowRoot() const { return FParentWindow != nullptr; }
  // After a loading bracket the control shows if it should.
  void Loaded() override;
  RECT GetClientRect() override;
  void SetZOrder(bool topMost) override;

  // ---- Layout overridables.
  // Arranges the visible children and every unaligned one in Rect (the client rectangle; Control:
  // the child that asked, or null), after AdjustClientRect, through ArrangeControl, kind by kind: alTop, alBottom, alLeft, alRight, alClient,
  // alCustom, then the unaligned ones; within a kind by position (alTop by Top, alBottom by Top
  // from the bottom, alLeft by Left, alRight by Left from the right) and at equal positions in the
  // order they were inserted. Then ControlsAligned and, with AutoSize, AdjustSize. An override
  // that arranges on its own (TKelpOrderedAlign) also gets the whole client rectangle and takes
  // AdjustClientRect off it itself, so the padding counts once.
  virtual void AlignControls(TControl* control, RECT& rect);
  // The padding, the control, then each child, with the alignment held off until the end.
  void ChangeScale(int m, int d, bool isDpiChange) override;

  // The children's and then its own window destroyed.
  void DestroyHandle();
  // Each visible windowless child from First on (all for null) that meets DC's clip paints itself
  // through WM_PAINT with DC, its origin moved to it and clipped to it.
  void PaintControls(HDC dc, TControl* first);
  // Perform(Msg) on every child.
  void NotifyControls(UINT msg);
  // Brings Showing up to date from the parent's (or the root's) state, children included.
  void UpdateControlState();
  WNDPROC DefWndProc() const noexcept { return FDefWndProc; }

  // ---- Input overridables: the base fires the matching event.
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  virtual void KeyPress(wchar_t& key);
  virtual void DoEnter();
  virtual void DoExit();
  // Mouse messages go to a windowless child first (see TControl); then Dispatch.
  void WndProc(TMessage& message) override;
  // Hands the message to each child in turn (WindowProc) until one sets a result.
  void Broadcast(TMessage& message);

private:
  friend class TControl;
  friend TWinControl* FindControl(HWND window);

  std::vector<TControl*> FControls;
  TWindowHandle FHandle;
  HWND FParentWindow = nullptr;
  WNDPROC FDefWndProc = &DefWindowProcW;
  bool FShowing = false;
  bool FDoubleBuffered = false;
  TOwned<TBrush> FBrush;

  // ---- Layout of the children.
  TOwned<TPadding> FPadding;
  int FAlignLevel = 0;
  bool FAlignPending = false;  // a realign was asked for while it could not run
  bool FAligning = false;      // inside Realign
  bool FRealignAgain = false;  // asked for again while Realign ran

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  // Whether Msg, sent from another thread, reaches the control.
  bool TakesFromAnotherThread(UINT msg) const noexcept;
  void BindWindow(HWND window) noexcept;
  // The window is gone: the handle is forgotten, not destroyed.
  void WindowDestroyed() noexcept;
  void RegisterWindowClass(TCreateParams& params);
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void FreeControls();
  // The window a child's window goes below: the next windowed sibling above it that has one.
  HWND PrecedingWindow(const TControl* control) const;
  void UpdateShowing(bool parentShowing);
  void PaintHandler(HDC dc);
  bool HasWindowlessChild() const noexcept;

  void WMPaint(TMessage& message);
  void WMPrintClient(TMessage& message);
  void WMEraseBkgnd(TMessage& message);
  void WMSize(TMessage& message);
  void WMMove(TMessage& message);
  void WMSetText(TMessage& message);
  void WMNotify(TMessage& message);
  void WMMouseWheel(TMessage& message);
  void WMClose(TMessage& message);
  void WMSysCommand(TMessage& message);
  void CMVisibleChanged(TMessage& message);
  void CMEnabledChanged(TMessage& message);
  void CMShowingChanged(TMessage& message);
  void CMFontChanged(TMessage& message);
  void CMColorChanged(TMessage& message);
  void CMShowHintChanged(TMessage& message);
  void CMRecreateWnd(TMessage& message);

  // ---- Input (Platform.Controls.cpp, "input" blocks)
  std::vector<TWinControl*> FTabList;
  bool FTabStop = false;
  int FWantedTabOrder = -1;

  bool DispatchInput(TMessage& message);
  bool RouteMouseToControl(TMessage& message);
  // A child joins or leaves: its place in the Tab order, the capture and the focus.
  void InputControlInserted(TControl* control);
  void InputControlRemoving(TControl* control);
  bool IsMenuKey(TMessage& message);
  LRESULT PerformOnForm(UINT msg, const TMessage& message);
  void WMSetFocus(TMessage& message);
  void WMKeyDown(TMessage& message);
  void WMKeyUp(TMessage& message);
  void WMChar(TMessage& message);
  void WMSetCursor(TMessage& message);
  void WMCaptureChanged(TMessage& message);
  void WMContextMenu(TMessage& message);
  void WMGesture(TMessage& message);
  void CNKeyDown(TMessage& message);
  void CNChar(TMessage& message);
  void CNSysChar(TMessage& message);
  void CMBroadcast(TMessage& message);
  void CMEnter(TMessage& message);
  void CMExit(TMessage& message);
  // ---- Layout of the children.
  // Realign, or note the request when it cannot run now.
  void AlignControl(TControl* control);
  // The client size the children's anchors count with.
  SIZE AnchorParentSize();
  void PaddingChanged(TObject* sender);
};

// ---- The loop's key stage -----------------------------------------------------------------------

// What a message loop asks of every message before it translates and dispatches it: a key
// message (WM_KEYFIRST to WM_KEYLAST) goes to the control of the window that has the mouse
// capture, else of the message's window or its nearest parent that has one, as CN_BASE + the
// message through Perform. True when that consumed it: the loop neither translates nor
// dispatches it then.
bool kpIsKeyMessage(const MSG& message);

// A hook that the library's cursor handling sets: it gets a control's WM_SETCURSOR first and
// returns true when it set the cursor. Null until then.
using TControlCursorHook = bool (*)(TWinControl* control, TMessage& message);
inline TControlCursorHook ControlCursorHook = nullptr;

// The control whose window Window is; null for null, for a window of another process and for a
// window that no control made.
TWinControl* FindControl(HWND window);

// A windowless control that paints itself: its parent's WM_PAINT gives it the parent's DC with the
// origin at the control's top left and the clip on its rectangle, and Paint draws on Canvas. The
// canvas has that DC inside Paint only; elsewhere drawing on it raises EInvalidOperation.
class TGraphicControl : public TControl {
  PLATFORM_CLASS(TGraphicControl, TControl)
public:
  explicit TGraphicControl(TComponent* owner = nullptr);
  // Align, Anchors, Hint.
  static const TPublishedProperties* PublishedProperties();

  TCanvas* Canvas() const noexcept { return FCanvas.get(); }
  void Dispatch(TMessage& message) override;

protected:
  virtual void Paint() {}

private:
  TOwned<TCanvas> FCanvas;

  void WMPaint(TMessage& message);
};

// A windowed control that paints itself: PaintWindow hands the DC to Canvas and runs Paint. The
// canvas has a DC inside Paint only.
class TCustomControl : public TWinControl {
  PLATFORM_CLASS(TCustomControl, TWinControl)
public:
  explicit TCustomControl(TComponent* owner = nullptr);
  // Align, Anchors, Constraints, DoubleBuffered, Font, ParentColor, ParentFont, ParentShowHint,
  // PopupMenu, ShowHint.
  static const TPublishedProperties* PublishedProperties();

  TCanvas* Canvas() const noexcept { return FCanvas.get(); }

protected:
  virtual void Paint() {}
  void PaintWindow(HDC dc) override;

private:
  TOwned<TCanvas> FCanvas;
};
