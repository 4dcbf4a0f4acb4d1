#pragma once
// The building blocks of a compound control, a control that lays out, paints and hit-tests itself
// through a tree of light objects instead of child windows:
// - view infos lay out and paint regions of the control (a container view info owns its children);
// - the hit-test record says what lies under a point (the object, the cursor, flags, named data);
// - content cells stand for the rows of a scrolling list and share one view info per kind of row;
// - the drag-and-drop controller turns a press and a move into a drag inside the control, or
//   hands it over to an OLE drag.
// All of them belong to one engine, TKelpCompoundControlSubClass, which owns the root view info,
// the hit-test record and the controller. Main thread only.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Classes.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Graphics.h"
#include "Kelp.Timers.h"
#include "Kelp.UI.Controls.ScrollBar.h"
#include "Kelp.UI.Controls.SubClass.h"
#include "Kelp.UI.DragSource.h"
#include "Kelp.UI.DropTarget.h"
#include "Kelp.UI.HintWindow.h"
#include "Platform.Controls.h"
#include "Platform.ImageList.h"

#include <string>

class TKelpCompoundControlCustomViewInfo;
class TKelpCompoundControlDragAndDropController;
class TKelpCompoundControlDragObject;
class TKelpCompoundControlSubClass;

// A set of change bits given to a recalculation.
using TKelpCompoundControlChanges = uint32_t;
constexpr TKelpCompoundControlChanges cccnContent = 1;   // repaint only
constexpr TKelpCompoundControlChanges cccnViewport = 2;  // scroll position
constexpr TKelpCompoundControlChanges cccnLayout = 4;    // size and layout
constexpr TKelpCompoundControlChanges cccnStruct = 8;    // objects added, removed or regrouped

// Flags of a hit test.
constexpr int chtCheckBox = 1;
constexpr int chtExpandButton = 2;
constexpr int chtScrollBar = 4;

// ---- Hit test --------------------------------------------------------------------------------

// What lies under one point of the control. View infos fill it while the engine runs a hit test.
class TKelpHitTestInfo : public TObject {
  PLATFORM_CLASS(TKelpHitTestInfo, TObject)
public:
  ~TKelpHitTestInfo() override;
  // Makes Data and Flags.
  void AfterConstruction() override;

  bool CalcHint = false;       // the test runs for a hint: only then do view infos fill HintData
  TCursor Cursor = crDefault;  // the cursor to show over the point
  TObject* HitObject = nullptr;  // the innermost object under the point
  POINT HitPoint{};              // client coordinates
  TShiftState Shift = 0;
  TKelpHintData HintData;

  TKelpListOfInteger* Flags() const noexcept { return FFlags.get(); }

  // The hit object's drag object, else that of the view info stored as "ViewInfo"; null when
  // neither is draggable. The caller owns it.
  virtual TKelpCompoundControlDragObject* CreateDragObject();
  // Everything but HitPoint back to its start: the engine sets the point right after.
  virtual void Reset();

  bool HasFlag(int flag) const { return FFlags->Contains(flag); }
  void SetFlag(int flag, bool value);
  // Names ignore case. GetData answers null for a name never stored.
  void* GetData(const std::wstring& name) const;
  void SetData(const std::wstring& name, void* value);

private:
  TOwned<TKelpDictionary<std::wstring, void*>> FData;
  TOwned<TKelpListOfInteger> FFlags;
};

// An object that can be dragged inside the control.
struct IKelpDraggableObject : public IPlatformUnknown {
  // A new drag object for the drag that starts at HitTest; the caller owns it. Null: no drag.
  virtual TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) = 0;
protected:
  ~IKelpDraggableObject() = default;
};
PLATFORM_INTERFACE_GUID(IKelpDraggableObject, 0x28191AE3, 0x6829, 0x4275, 0x88, 0x5A, 0x59, 0x88, 0xD7, 0x37, 0x32,
                        0xC5)

// ---- View infos ------------------------------------------------------------------------------

// An object of the engine (a view info, the controller); the engine outlives it.
class TKelpCompoundControlPersistent : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpCompoundControlPersistent, TKelpUnknownObject)
public:
  explicit TKelpCompoundControlPersistent(TKelpCompoundControlSubClass* subClass) : FSubClass(subClass) {}
  TKelpCompoundControlSubClass* SubClass() const noexcept { return FSubClass; }

private:
  TKelpCompoundControlSubClass* FSubClass;
};

// One region of the control, in client coordinates.
class TKelpCompoundControlCustomViewInfo : public TKelpCompoundControlPersistent {
  PLATFORM_CLASS(TKelpCompoundControlCustomViewInfo, TKelpCompoundControlPersistent)
public:
  using TKelpCompoundControlPersistent::TKelpCompoundControlPersistent;

  const RECT& Bounds() const noexcept { return FBounds; }

  // Lays out the parts; nothing here.
  virtual void DoCalculate(TKelpCompoundControlChanges changes) {}
  // The view info becomes the hit object; deeper ones replace it.
  virtual void DoCalculateHitTest(TKelpHitTestInfo* hitTest);
  // Paints the region; nothing here.
  virtual void DoDraw(TCanvas* canvas) {}
  // Bounds := Rect, then DoCalculate.
  virtual void Calculate(const RECT& rect, TKelpCompoundControlChanges changes);
  // DoCalculateHitTest and True when the hit point lies in Bounds; False and nothing changed
  // otherwise.
  virtual bool CalculateHitTest(TKelpHitTestInfo* hitTest);

  // DoDraw, only when some of Bounds can be seen on the canvas.
  void Draw(TCanvas* canvas);
  // Draw with Bounds' top-left at (X, Y) of the canvas; the window origin is put back also when
  // drawing raises.
  void DrawTo(TCanvas* canvas, int x, int y);
  // The engine repaints Bounds.
  void Invalidate();

protected:
  RECT FBounds{};
};

using TKelpCompoundControlViewInfoList = TKelpObjectListOf<TKelpCompoundControlCustomViewInfo>;

// A view info made of child view infos, which it owns.
class TKelpCompoundControlContainerViewInfo : public TKelpCompoundControlCustomViewInfo {
  PLATFORM_CLASS(TKelpCompoundControlContainerViewInfo, TKelpCompoundControlCustomViewInfo)
public:
  explicit TKelpCompoundControlContainerViewInfo(TKelpCompoundControlSubClass* subClass);
  ~TKelpCompoundControlContainerViewInfo() override;

  // With cccnStruct the children are made anew (RecreateSubCells); then CalculateSubCells.
  void DoCalculate(TKelpCompoundControlChanges changes) override;
  // The container, then the first child from the last one back that takes the point: where
  // children overlap, the later one wins.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // DoDrawCells clipped to Bounds.
  void DoDraw(TCanvas* canvas) override;

  // Lays out the children; nothing here.
  virtual void CalculateSubCells(TKelpCompoundControlChanges changes) {}
  // Each child's Draw in list order.
  virtual void DoDrawCells(TCanvas* canvas);
  // Drops the children; descendants make the new ones after calling it.
  virtual void RecreateSubCells();

  int ChildCount() const noexcept { return FChildren->Count(); }
  // The list's "Argument out of range" outside 0..ChildCount-1.
  TKelpCompoundControlCustomViewInfo* Children(int index) const { return FChildren->GetItem(index); }
  TKelpCompoundControlViewInfoList* ChildList() const noexcept { return FChildren.get(); }

private:
  TOwned<TKelpCompoundControlViewInfoList> FChildren;
};

// ---- Content cells ---------------------------------------------------------------------------

// The view info of a scrolling content area, as its rows see it.
struct IKelpCompoundControlSubClassContent : public IPlatformUnknown {
  virtual int STDMETHODCALLTYPE GetContentWidth() = 0;
  // The visible client area of the rows.
  virtual RECT STDMETHODCALLTYPE GetViewItemsArea() = 0;
  // Where content coordinate (0, 0) is shown: the area's top-left minus the scroll position.
  virtual POINT STDMETHODCALLTYPE GetViewItemsOrigin() = 0;
protected:
  ~IKelpCompoundControlSubClassContent() = default;
};
PLATFORM_INTERFACE_GUID(IKelpCompoundControlSubClassContent, 0xEE51759E, 0x3F6D, 0x4449, 0xA3, 0x31, 0xB1, 0x6E, 0xB4,
                        0xFB, 0xB9, 0xA2)

// Draws and hit-tests one kind of row. One instance serves every row of its kind: each use first
// takes the row's data and height (Initialize), and everything runs in the row's own coordinates.
class TKelpCompoundControlBaseContentCellViewInfo : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpCompoundControlBaseContentCellViewInfo, TKelpUnknownObject)
public:
  explicit TKelpCompoundControlBaseContentCellViewInfo(IKelpCompoundControlSubClassContent* owner) : FOwner(owner) {}

  IKelpCompoundControlSubClassContent* Owner() const noexcept { return FOwner; }
  TObject* Data() const noexcept { return FData; }
  int Height() const noexcept { return FHeight; }
  int Width() const noexcept { return FWidth; }

  // P is relative to the row, Bounds the row's client rectangle; nothing here.
  virtual void CalculateHitTest(POINT p, const RECT& bounds, TKelpHitTestInfo* hitTest) {}
  // Paints the row with its top-left at (0, 0).
  virtual void DoDraw(TCanvas* canvas) = 0;
  // (0, 0, Width, Height).
  virtual void GetFocusRect(RECT& rect);
  virtual TColor GetFocusRectColor() { return clDefault; }
  virtual bool HasFocusRect() { return false; }
  virtual void SetBounds(int width, int height);
  virtual void DoInitialize(TObject* data) { FData = data; }
  // Stores Height, then DoInitialize.
  virtual void Initialize(TObject* data, int height, uint16_t flags);
  virtual int GetHeight() { return FHeight; }

  // SetBounds again with the stored size.
  void Calculate() { SetBounds(FWidth, FHeight); }
  // The row of Data at Rect: the window origin moves to Rect's top-left, DoDraw paints, the focus
  // frame follows when HasFocusRect; the origin is put back also when painting raises.
  void Draw(TCanvas* canvas, const RECT& rect, TObject* data, uint16_t flags);

protected:
  int FHeight = 0;
  int FWidth = 0;

private:
  IKelpCompoundControlSubClassContent* FOwner;
  TObject* FData = nullptr;
};

// A row with a check box and an expand button; descendants place both (row coordinates).
class TKelpCompoundControlBaseCheckableContentCellViewInfo : public TKelpCompoundControlBaseContentCellViewInfo {
  PLATFORM_CLASS(TKelpCompoundControlBaseCheckableContentCellViewInfo, TKelpCompoundControlBaseContentCellViewInfo)
public:
  using TKelpCompoundControlBaseContentCellViewInfo::TKelpCompoundControlBaseContentCellViewInfo;

  RECT CheckBoxRect{};
  RECT ExpandButtonRect{};
  bool ExpandButtonVisible = false;

  // Over an enabled check box: the hand cursor, chtCheckBox and "SubPart" 1; else over a visible
  // expand button: the hand cursor and chtExpandButton.
  void CalculateHitTest(POINT p, const RECT& bounds, TKelpHitTestInfo* hitTest) override;
  virtual bool IsCheckBoxEnabled() { return true; }
};

// One row of a scrolling content area, in content coordinates (before scrolling).
class TKelpCompoundControlBaseContentCell : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpCompoundControlBaseContentCell, TKelpUnknownObject)
public:
  // Data is the row's object and ViewInfo the shared view info of its kind; neither is owned.
  TKelpCompoundControlBaseContentCell(TObject* data, TKelpCompoundControlBaseContentCellViewInfo* viewInfo)
      : FData(data), FViewInfo(viewInfo) {}

  TObject* Data() const noexcept { return FData; }
  TKelpCompoundControlBaseContentCellViewInfo* ViewInfo() const noexcept { return FViewInfo; }
  uint16_t Flags = 0;  // handed to the view info
  int16_t Height = 0;
  int Top = 0;

  // (0, Top, content width, Top + Height).
  virtual RECT GetBounds() const;
  // GetBounds where the content area shows it (moved by the view-items origin).
  RECT GetDisplayBounds() const;
  // Data becomes the hit object and ViewInfo the "ViewInfo" entry; the view info tests the point
  // in row coordinates. True.
  bool CalculateHitTest(TKelpHitTestInfo* hitTest);
  void Draw(TCanvas* canvas);
  // The height the view info wants for Data.
  int MeasureHeight();

private:
  TObject* FData;
  TKelpCompoundControlBaseContentCellViewInfo* FViewInfo;
};

// The rows of a content area, sorted by Top; owns them. FirstVisible..LastVisible are the rows
// the area shows after UpdateVisibleBounds (0 and -1 when empty).
template <class T>
class TKelpCompoundControlContentCellListOf : public TKelpObjectListOf<T> {
  PLATFORM_CLASS_NAMED(TKelpCompoundControlContentCellListOf, TKelpObjectListOf<T>,
                       L"TKelpCompoundControlContentCellListOf<T>")
public:
  // Makes the row of one Add (a cell of its own class).
  using TCellFactory = T* (*)(TObject* data, TKelpCompoundControlBaseContentCellViewInfo* viewInfo);
  static T* NewCell(TObject* data, TKelpCompoundControlBaseContentCellViewInfo* viewInfo) {
    return New<T>(data, viewInfo);
  }

  explicit TKelpCompoundControlContentCellListOf(IKelpCompoundControlSubClassContent* owner,
                                                 TCellFactory cellClass = &NewCell)
      : TKelpObjectListOf<T>(true), FOwner(owner), FCellClass(cellClass) {}

  int FirstVisible = 0;
  int LastVisible = -1;
  IKelpCompoundControlSubClassContent* Owner() const noexcept { return FOwner; }

  T* Add(TObject* data, TKelpCompoundControlBaseContentCellViewInfo* viewInfo) {
    T* cell = FCellClass(data, viewInfo);
    TKelpObjectListOf<T>::Add(cell);
    return cell;
  }
  bool Find(TObject* data, T*& cell) const {
    for (int i = 0; i < this->Count(); ++i)
      if (this->GetItem(i)->Data() == data)
        return (cell = this->GetItem(i), true);
    cell = nullptr;
    return false;
  }
  // False (and null) outside 0..Count-1.
  bool GetCell(int index, T*& cell) const {
    cell = index >= 0 && index < this->Count() ? this->GetItem(index) : nullptr;
    return cell != nullptr;
  }
  // The list's "Argument out of range" outside 0..Count-1.
  T* Items(int index) const { return this->GetItem(index); }

  // Both ends found by a binary search (the rows follow each other without overlapping), so a
  // scroll step costs the same however many rows there are.
  void UpdateVisibleBounds() {
    RECT area = FOwner->GetViewItemsArea();
    OffsetRect(&area, 0, -FOwner->GetViewItemsOrigin().y);
    const int count = this->Count();
    // The first row that ends below the area's top; Count when none does.
    FirstVisible = FirstWhere(0, count, [&](const T* cell) { return cell->Top + cell->Height > area.top; });
    // The last row from there that starts above the area's bottom; the last row when none does.
    const int below = FirstWhere(FirstVisible, count, [&](const T* cell) { return cell->Top >= area.bottom; });
    LastVisible = below > FirstVisible ? below - 1 : count - 1;
  }
  int GetContentHeight() const {
    if (this->Count() == 0)
      return 0;
    return this->GetItem(this->Count() - 1)->GetDisplayBounds().bottom - this->GetItem(0)->GetDisplayBounds().top;
  }
  // The first visible row under the hit point runs its hit test; False when none lies there.
  bool CalculateHitTest(TKelpHitTestInfo* hitTest) {
    for (int i = FirstVisible; i <= LastVisible && i < this->Count(); ++i) {
      const RECT bounds = this->GetItem(i)->GetDisplayBounds();
      if (PtInRect(&bounds, hitTest->HitPoint))
        return this->GetItem(i)->CalculateHitTest(hitTest);
    }
    return false;
  }
  // The visible rows, clipped to the content area.
  void Draw(TCanvas* canvas) {
    TKelpClippedDraw clip(canvas, FOwner->GetViewItemsArea());
    if (!clip.Active())
      return;
    for (int i = FirstVisible; i <= LastVisible && i < this->Count(); ++i)
      this->GetItem(i)->Draw(canvas);
  }

private:
  IKelpCompoundControlSubClassContent* FOwner;
  TCellFactory FCellClass;

  // The first index of From..To-1 whose row passes Test (every row after it passes too), To when
  // none does.
  template <class TTest>
  int FirstWhere(int from, int to, const TTest& test) const {
    while (from < to) {
      const int middle = from + (to - from) / 2;
      if (test(this->GetItem(middle)))
        to = middle;
      else
        from = middle + 1;
    }
    return from;
  }
};

class TKelpCompoundControlContentCellList
    : public TKelpCompoundControlContentCellListOf<TKelpCompoundControlBaseContentCell> {
  PLATFORM_CLASS(TKelpCompoundControlContentCellList, TKelpCompoundControlContentCellListOf<TKelpCompoundControlBaseContentCell>)
public:
  using TKelpCompoundControlContentCellListOf<TKelpCompoundControlBaseContentCell>::TKelpCompoundControlContentCellListOf;
};

// ---- Drag and drop ---------------------------------------------------------------------------

// Follows one drag inside the control; made by the dragged object, owned by the controller while
// the drag runs.
class TKelpCompoundControlDragObject : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpCompoundControlDragObject, TKelpUnknownObject)
public:
  ~TKelpCompoundControlDragObject() override;

  // The picture shown beside the cursor during the drag; null for none.
  TKelpBitmap* DragImage() const noexcept { return FDragImage.get(); }
  TKelpCompoundControlDragAndDropController* Controller() const noexcept { return FController; }
  void SetController(TKelpCompoundControlDragAndDropController* value) noexcept { FController = value; }

  // Direction 1 up, 2 down, 3 left, 4 right: one line through the engine's scroll operations.
  virtual void DoAutoScroll(uint8_t direction);
  // Hands the drag over to an OLE drag of the controller.
  virtual void StartDropSource(TKelpDropActions actions, IKelpDropSourceOperation* source, TObject* sourceObject);
  virtual void DragFinished(bool canceled) {}
  // P in the drag object's coordinates; the deltas come as the distance from the last point and
  // leave as the distance really moved.
  virtual void DragMove(POINT p, int& deltaX, int& deltaY) = 0;
  // False refuses the drag.
  virtual bool DragStart() = 0;
  // Paints over the view infos while the drag runs; nothing here.
  virtual void Draw(TCanvas* canvas) {}
  virtual POINT TransformPoint(POINT p) { return p; }

  // DragImage becomes a 32-bit picture of the view info over a hint background.
  void CreateDragImage(TKelpCompoundControlCustomViewInfo* viewInfo);
  // Starts, steers or stops the controller's auto-scroll for the cursor at P (client
  // coordinates): a direction counts only where the content is larger than the client area.
  void UpdateAutoScroll(POINT p, const RECT& clientRect, SIZE contentSize);
  void UpdateDropTarget(TKelpDropTarget* target);
  void SetCursor(TCursor cursor);
  int CurrentDpi() const;
  TKelpHitTestInfo* HitTest() const;
  TKelpCompoundControlSubClass* SubClass() const;

private:
  TOwned<TKelpBitmap> FDragImage;
  TKelpCompoundControlDragAndDropController* FController = nullptr;
};

// Turns a left press and a move past the drag threshold into a drag of the object pressed. The
// engine calls MouseDown for a single left press, MouseMove on every move, MouseUp on every
// release, Cancel on every press, on Escape and on cancel mode, Draw at the end of every paint.
class TKelpCompoundControlDragAndDropController : public TKelpCompoundControlPersistent,
                                                  public IKelpDropSourceOperation {
  PLATFORM_CLASS(TKelpCompoundControlDragAndDropController, TKelpCompoundControlPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpCompoundControlDragAndDropController(TKelpCompoundControlSubClass* subClass);
  ~TKelpCompoundControlDragAndDropController() override;
  // The default drop target.
  void AfterConstruction() override;
  // Cancels a running drag.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  // Cancel mode cancels, unless an OLE drag runs.
  void Dispatch(TMessage& message) override;

  uint8_t AutoScrollDirection() const noexcept { return FAutoScrollDirection; }
  // Made at the first auto-scroll, freed when the drag ends.
  TKelpTimer* AutoScrollTimer() const noexcept { return FAutoScrollTimer.get(); }
  TCursor Cursor() const noexcept { return FCursor; }
  TKelpCompoundControlDragObject* DragObject() const noexcept { return FDragObject.get(); }
  TDragImageList* DragImageList() const noexcept { return FDragImageList.get(); }
  TKelpDropSource* DropSource() const noexcept { return FDropSource; }
  // The configuration an OLE drag carries as "text/zorb-config".
  TKelpIniFile* DropSourceConfig() const noexcept { return FDropSourceConfig.get(); }
  TObject* DropSourceObject() const noexcept { return FDropSourceObject; }
  IKelpDropSourceOperation* DropSourceOperation() const noexcept { return FDropSourceOperation; }
  TKelpDropTarget* DropTarget() const noexcept { return FDropTarget.get(); }
  bool IsActive() const noexcept { return FIsActive; }
  bool IsPressed() const noexcept { return FIsPressed; }
  bool IsStarted() const noexcept { return FIsStarted; }
  POINT LastPoint() const noexcept { return FLastPoint; }
  POINT StartPoint() const noexcept { return FStartPoint; }
  int CurrentDpi() const;
  TKelpHitTestInfo* HitTest() const;

  virtual void DoBeforeDragStarted() {}
  // Whether the OLE drag may start, with the actions the engine leaves.
  virtual bool DoStartDropSource(TKelpDropActions& actions, TObject* sourceObject);
  // The engine's hit test at the last point, then the operation's begin.
  void STDMETHODCALLTYPE DropSourceBegin() override;
  // The operation's end, the drag's end (cancelled when nothing was dropped), the engine's finish.
  void STDMETHODCALLTYPE DropSourceEnd(TKelpDropActions actions, TShiftState shift) override;
  virtual TKelpDropTarget* CreateDefaultDropTarget() { return nullptr; }
  // The drag object's Draw while a drag runs.
  virtual void Draw(TCanvas* canvas);
  virtual void ProcessChanges(TKelpCompoundControlChanges changes) {}

  void MouseDown(TShiftState shift, POINT p);
  void MouseMove(TShiftState shift, POINT p);
  void MouseUp();
  // Ends a running drag as cancelled (an OLE one too) and forgets the press.
  void Cancel();
  // Ends a running drag: the timer, the drag object's DragFinished, the image and the drag object
  // go; the cursor goes back to the default one.
  void FinishDragging(bool canceled);
  void SetCursor(TCursor cursor);
  // Takes ownership of Target; the one held before is freed.
  void SetDropTarget(TKelpDropTarget* target);
  // Directions 1 to 4 run the timer at Interval; any other stops it.
  void UpdateAutoScrollTimer(uint8_t direction, uint32_t interval);
  // The OLE drag with Actions, reported to Source; nothing when the engine refuses it or leaves
  // no action.
  void StartDropSource(TKelpDropActions actions, IKelpDropSourceOperation* source, TObject* sourceObject);

protected:
  // The hit test's drag object takes the drag, or it is freed; the drag image starts with it.
  bool StartDragging();

private:
  uint8_t FAutoScrollDirection = kpAutoScrollNone;
  TOwned<TKelpTimer> FAutoScrollTimer;
  TCursor FCursor = crDefault;
  TOwned<TKelpCompoundControlDragObject> FDragObject;
  TOwned<TDragImageList> FDragImageList;
  TKelpDropSource* FDropSource = nullptr;
  TOwned<TKelpIniFile> FDropSourceConfig;
  TObject* FDropSourceObject = nullptr;
  IKelpDropSourceOperation* FDropSourceOperation = nullptr;
  TOwned<TKelpDropTarget> FDropTarget;
  bool FIsActive = false;
  bool FIsPressed = false;
  bool FIsStarted = false;
  POINT FLastPoint{};
  POINT FStartPoint{};

  void StartDragThroughThreshold(TShiftState shift, POINT p);
  void BeginDragImage();
  void AutoScrollTimerTick(TObject* sender);
  void CMCancelMode(TMessage& message);
};

// ---- Roles of the objects under the cursor ---------------------------------------------------

enum TKelpHotTrackAction : uint8_t { htaEnter, htaLeave, htaSwitchPart };

// Follows the cursor entering, leaving, or moving between the sub-parts of the object.
struct IKelpHotTrackObject : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE UpdateHotTrack(TKelpHotTrackAction action) = 0;
protected:
  ~IKelpHotTrackObject() = default;
};
PLATFORM_INTERFACE_GUID(IKelpHotTrackObject, 0xCED931C7, 0x5375, 0x4A8B, 0xA1, 0xD1, 0x3D, 0x12, 0x7F, 0x8D, 0xA4, 0x6F)

// Takes the presses made on it and their releases, wherever the release happens.
struct IKelpPressableObject : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE MouseDown(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) = 0;
  virtual void STDMETHODCALLTYPE MouseUp(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) = 0;
protected:
  ~IKelpPressableObject() = default;
};
PLATFORM_INTERFACE_GUID(IKelpPressableObject, 0xCA46A988, 0xA0D7, 0x4DB0, 0x98, 0x2A, 0xD0, 0xF4, 0x8F, 0x7C, 0xEF, 0xC4)

struct IKelpCheckableObject : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE CanCheck() = 0;
  virtual bool STDMETHODCALLTYPE GetChecked() = 0;
  virtual void STDMETHODCALLTYPE SetChecked(bool value) = 0;
protected:
  ~IKelpCheckableObject() = default;
};
PLATFORM_INTERFACE_GUID(IKelpCheckableObject, 0xE86E50AD, 0xE78A, 0x48B2, 0xBD, 0x46, 0x63, 0xAB, 0x8D, 0x6E, 0x44, 0xBF)

struct IKelpExpandableObject : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE CanToggle() = 0;
  virtual bool STDMETHODCALLTYPE GetExpanded() = 0;
  virtual void STDMETHODCALLTYPE SetExpanded(bool value) = 0;
protected:
  ~IKelpExpandableObject() = default;
};
PLATFORM_INTERFACE_GUID(IKelpExpandableObject, 0xEEDEF796, 0x90C3, 0x4162, 0xB7, 0x8F, 0xA8, 0x5C, 0xE7, 0x45, 0x2D, 0xF1)

struct IKelpSelectableObject : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE GetSelected() = 0;
  virtual void STDMETHODCALLTYPE SetSelected(bool value) = 0;
protected:
  ~IKelpSelectableObject() = default;
};
PLATFORM_INTERFACE_GUID(IKelpSelectableObject, 0xBE88934C, 0x23DB, 0x4747, 0xA8, 0x04, 0x54, 0xF8, 0x83, 0x39, 0x4E, 0x45)

// The window that hosts an engine, as the engine sees it.
struct IKelpCompoundControlSubClassContainer : public IKelpControl {
  virtual TWinControl* STDMETHODCALLTYPE GetControl() = 0;
  virtual bool STDMETHODCALLTYPE GetFocused() = 0;
  virtual void STDMETHODCALLTYPE SetFocus() = 0;
  virtual void STDMETHODCALLTYPE UpdateCursor() = 0;
protected:
  ~IKelpCompoundControlSubClassContainer() = default;
};
PLATFORM_INTERFACE_GUID(IKelpCompoundControlSubClassContainer, 0x3A39F1D5, 0xE2FA, 0x4DAC, 0x98, 0xC7, 0x06, 0x7C,
                        0x97, 0xDD, 0xF7, 0x9E)

// ---- The engine ------------------------------------------------------------------------------

using TKelpCompoundControlGetCursorEvent = TDelegate<void(TObject* sender, TKelpHitTestInfo* hitTestInfo)>;
using TKelpCompoundControlDropSourceDataEvent = TDelegate<void(TObject* sender, TKelpDropSource* dropSource)>;
using TKelpCompoundControlDropSourceFinishEvent = TDelegate<void(TObject* sender, bool canceled, TShiftState shift)>;
using TKelpCompoundControlDropSourceStartEvent =
    TDelegate<void(TObject* sender, bool& handled, TKelpDropActions& actions)>;

// The engine of a compound control: owns the root view info, the hit-test record, the drag-and-
// drop controller and the scroll-bar style. Changes are collected into one set and processed once
// when no update holds them back; painting never shows a state whose changes are pending. Input
// goes to the objects under the cursor through the role interfaces above, and the engine follows
// the hovered and the pressed object.
//
// Lifecycle: made locked (the factories run inside the lock), unlocked in AfterConstruction. It may
// not be freed (nor its host) while one of its mouse handlers runs: the free is refused.
class TKelpCompoundControlSubClass : public TKelpControlSubClass,
                                     public IKelpResourceChangeListener,
                                     public IKelpResourceCollection,
                                     public IKelpCurrentDpi {
  PLATFORM_CLASS(TKelpCompoundControlSubClass, TKelpControlSubClass)
  KELP_NONCOUNTED_UNKNOWN
public:
  // What input handler runs (MouseAction).
  static constexpr uint8_t kNoAction = 0;
  static constexpr uint8_t kMouseAction = 1;
  static constexpr uint8_t kGestureAction = 2;
  static constexpr uint8_t kKeyAction = 3;
  // CalculateState's answers: frames of a state texture.
  static constexpr int kStateNormal = 0;
  static constexpr int kStateHovered = 1;
  static constexpr int kStatePressed = 2;
  static constexpr int kStateDisabled = 3;

  explicit TKelpCompoundControlSubClass(IKelpCompoundControlSubClassContainer* container);
  ~TKelpCompoundControlSubClass() override;
  // View info, hit test, controller and style from the factories, then the construction lock ends.
  void AfterConstruction() override;
  // Frees the controller, the hit test, the style and the view info, in that order, while
  // overrides still answer them.
  void BeforeDestruction() override;
  // Refused while a mouse handler runs.
  void CheckFree() const override;
  // The engine's own interfaces, else whatever the container answers.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  // Cancel mode reaches the controller first; a hint asks the hit test.
  void Dispatch(TMessage& message) override;

  IKelpCompoundControlSubClassContainer* Container() const noexcept { return FContainer; }
  TKelpCompoundControlDragAndDropController* DragAndDropController() const noexcept { return FDragAndDropController.get(); }
  TKelpHitTestInfo* HitTest() const noexcept { return FHitTest.get(); }
  TKelpCompoundControlCustomViewInfo* ViewInfo() const noexcept { return FViewInfo.get(); }
  // Published by hosts as StyleScrollBox.
  TKelpStyleScrollBox* Style() const noexcept { return FStyle.get(); }
  TKelpCompoundControlChanges Changes() const noexcept { return FChanges; }
  int ClickCount() const noexcept { return FClickCount; }
  bool Enabled() const noexcept { return FEnabled; }
  TObject* HoveredObject() const noexcept { return FHoveredObject; }
  intptr_t HoveredObjectSubPart() const noexcept { return FHoveredObjectSubPart; }
  int LongOperationCount() const noexcept { return FLongOperationCount; }
  uint8_t MouseAction() const noexcept { return FMouseAction; }
  // The hit object of the last press; null after the release.
  TObject* PressedObject() const noexcept { return FPressedObject; }

  TNotifyEvent OnCalculated;
  TKelpCompoundControlDropSourceDataEvent OnDropSourceData;
  TKelpCompoundControlDropSourceFinishEvent OnDropSourceFinish;
  TKelpCompoundControlDropSourceStartEvent OnDropSourceStart;
  TKelpCompoundControlGetCursorEvent OnGetCursor;
  TNotifyEvent OnUpdateState;

  // ---- The element's operations.
  // Only a new rectangle counts: Bounds, then BoundsChanged.
  void Calculate(const RECT& rect) override;
  // Processes what is pending first; paints nothing while changes stay held back.
  void Draw(TCanvas* canvas) override;
  void KeyChar(wchar_t& key) override;
  // Escape cancels a running drag first.
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyUp(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, POINT point) override;
  void MouseLeave() override;
  void MouseMove(TShiftState shift, POINT point) override;
  void MouseUp(TMouseButton button, TShiftState shift, POINT point) override;

  // ---- Overridables.
  virtual TKelpCompoundControlDragAndDropController* CreateDragAndDropController();
  virtual TKelpHitTestInfo* CreateHitTest();
  virtual TKelpStyleScrollBox* CreateStyle();
  virtual TKelpCompoundControlCustomViewInfo* CreateViewInfo() = 0;
  virtual void BoundsChanged() { Changed(cccnLayout); }
  virtual void FocusChanged() { Changed(cccnContent); }
  virtual TKelpCompoundControlChanges GetFullRefreshChanges() { return cccnContent | cccnViewport | cccnLayout | cccnStruct; }
  // Structure drops the pressed and hovered objects; anything but content lays out again and
  // renews the hit test at the cursor; anything repaints.
  virtual void ProcessChanges(TKelpCompoundControlChanges changes);
  virtual void ProcessGesture(const TGestureEventInfo& eventInfo, bool& handled) {}
  virtual void ProcessKeyDown(WORD& key, TShiftState shift) {}
  virtual void ProcessKeyPress(wchar_t& key) {}
  virtual void ProcessKeyUp(WORD& key, TShiftState shift) {}
  virtual void ProcessContextPopup(bool& handled) {}
  // A check box toggles its object, else an expand button its own.
  virtual void ProcessMouseClick(TShiftState shift);
  // The pressable object takes the press; a first left press may start a drag.
  virtual void ProcessMouseDown(TMouseButton button, TShiftState shift);
  virtual void ProcessMouseLeave() {}
  // The object under the cursor becomes the hovered one, unless a drag runs.
  virtual void ProcessMouseMove(TShiftState shift, int x, int y);
  // The pressed object, when pressable, takes the release.
  virtual void ProcessMouseUp(TMouseButton button, TShiftState shift);
  virtual void ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) {}
  // Nothing stays hovered while dragging.
  virtual void DoDragStarted() { SetHoveredObject(nullptr, 0); }
  // True cancels the OLE drag; the engine may change the actions and fill the configuration.
  virtual bool DoDropSourceStart(TKelpDropActions& actions, TKelpIniFile* config);
  virtual void DoDropSourceFinish(bool canceled, TShiftState shift);
  // The owner may add data providers to the drop source.
  virtual void DoDropSourceData(TKelpDropSource* dropSource, TObject* sourceObject);
  virtual void DoGetCursor(TKelpHitTestInfo* hitTest);
  virtual void HoveredObjectChanged() {}
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override { FullRefresh(); }
  virtual void CalculateAutoSize(int& width, int& height) {}
  // Collects Changes; processes the whole set at once unless an update holds it back.
  virtual void Changed(TKelpCompoundControlChanges changes);
  virtual void SetTargetDPI(int value);
  virtual void Localize(const std::wstring& section) {}
  // Nothing for an empty rectangle, else the host repaints it.
  virtual void InvalidateRect(const RECT& rect);
  virtual bool WantSpecialKey(WORD key, TShiftState shift) { return false; }
  // The hit test at P: reset, then the root view info fills it.
  virtual void UpdateHitTest(POINT p, TShiftState shift, bool calcHint);
  virtual void ScrollHorizontally(int scrollCode) {}
  virtual void ScrollVertically(int scrollCode) {}
  // The host shows the cursor the engine answers now.
  virtual void UpdateCursor();

  // ---- Operations.
  // The outermost BeginUpdate and EndUpdate fire OnUpdateState; the outermost EndUpdate processes
  // what was held back.
  void BeginUpdate();
  void EndUpdate();
  // Ends one level without processing (kpUpdating, when a change raises).
  void AbandonUpdate() noexcept { --FLockCount; }
  bool IsUpdateLocked() const noexcept { return FLockCount > 0; }
  // The wait cursor shows while at least one long operation runs.
  void BeginLongOperation();
  void EndLongOperation();
  void FullRefresh() { Changed(GetFullRefreshChanges()); }
  // Handled stays True over a built-in scroll bar, where no menu opens.
  void ContextPopup(POINT p, bool& handled);
  // Wine sends no gestures: tests call this directly.
  void Gesture(const TGestureEventInfo& eventInfo, bool& handled);
  // The hourglass during a long operation, the drag's cursor during a drag, else the hit test's.
  TCursor GetCursor(POINT p);
  // Dropped while locked (Enabled plays no part).
  void MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift);
  // A mouse move at the cursor's position with Shift.
  void UpdateHotTrack(TShiftState shift);
  void UpdateHitTestAtCursor(TShiftState shift);
  // SubPart 0 is the object as a whole.
  void SetHoveredObject(TObject* object, intptr_t subPart);
  void ToggleChecked(TObject* object);
  void ToggleExpanded(TObject* object);
  bool CanProcessInput() const noexcept { return FEnabled && !IsUpdateLocked(); }
  // kStateDisabled, kStatePressed, kStateHovered or kStateNormal for the object (or its sub-part).
  int CalculateState(TObject* object, intptr_t subPart = 0) const;
  void SetEnabled(bool value);
  // The container's Update, unless locked.
  void Update();
  POINT ClientToScreen(POINT p);
  POINT ScreenToClient(POINT p);
  bool GetFocused();
  TFont* GetFont();
  // The container's collection; null when it has none.
  TKelpCustomResourceCollection* GetResourceCollection();
  TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override { return GetResourceCollection(); }
  // The style's target DPI.
  int STDMETHODCALLTYPE GetCurrentDpi() override;

protected:
  void SetPressedObject(TObject* value) noexcept { FPressedObject = value; }

private:
  uint8_t FMouseAction = kNoAction;
  IKelpCompoundControlSubClassContainer* FContainer;
  TOwned<TKelpCompoundControlDragAndDropController> FDragAndDropController;
  bool FEnabled = true;
  TOwned<TKelpHitTestInfo> FHitTest;
  TObject* FHoveredObject = nullptr;
  intptr_t FHoveredObjectSubPart = 0;
  int FClickCount = 0;
  POINT FLastClickPos{};
  int64_t FLastClickTick = 0;
  int FLockCount = 0;
  int FLongOperationCount = 0;
  TObject* FPressedObject = nullptr;
  TOwned<TKelpCompoundControlCustomViewInfo> FViewInfo;
  TOwned<TKelpStyleScrollBox> FStyle;
  TKelpCompoundControlChanges FChanges = 0;

  template <class F>
  void InputAction(uint8_t action, F&& handler);
  void CountClick(TMouseButton button, POINT p);
  void CMCancelMode(TMessage& message);
  void CMHintShow(TMessage& message);
};

// Work under Target's wait cursor (its long-operation marker), ended also when Work raises.
template <class TTarget, class TWork>
void kpInLongOperation(TTarget& target, TWork&& work) {
  target.BeginLongOperation();
  try {
    work();
  } catch (...) {
    target.EndLongOperation();
    throw;
  }
  target.EndLongOperation();
}
