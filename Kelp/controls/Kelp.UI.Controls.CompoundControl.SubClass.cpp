/*
 * Runs a control that is drawn as a tree of view infos inside a container, and turns mouse, key
 * and wheel input into hover, press, click and drag. Change flags gather in Changed; once no
 * update lock is held they go through ProcessChanges, which lays the tree out, hit-tests again and
 * repaints. One hit-test record is shared by the cursor, hint, click and drag code: UpdateHitTest
 * refills it for a point, and the steps that follow read it. The drag controller is armed by a
 * press, starts a drag object when the mouse has moved far enough, and can hand over to a drop
 * source, whose end comes back through DropSourceEnd.
 */
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.Utils.Desktop.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Forms.h"
#include "Platform.TickCount.h"

#include <utility>

namespace {

// Names of entries in the hit-test data. A content cell stores its view info under the first,
// where CreateDragObject looks for it; the second holds the number of the part under the mouse.
const std::wstring kViewInfoKey = L"ViewInfo";
const std::wstring kSubPartKey = L"SubPart";

// Runs Action when the scope ends, also by an exception.
template <class F>
class TAtScopeEnd {
public:
  explicit TAtScopeEnd(F action) : FAction(std::move(action)) {}
  ~TAtScopeEnd() { FAction(); }
  // A copy would run the action a second time, so copying is ruled out.
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
  F FAction;
};

// The modifiers and mouse buttons the keyboard state holds now.
TShiftState KeyboardShiftState() {
  TShiftState shift = 0;
  // The auto-scroll tick has no mouse message to take a shift state from, so it is put together
  // from the keys here.
  const std::pair<int, TShiftState> keys[] = {{VK_SHIFT, ssShift},  {VK_CONTROL, ssCtrl}, {VK_MENU, ssAlt},
                                              {VK_LBUTTON, ssLeft}, {VK_RBUTTON, ssRight}, {VK_MBUTTON, ssMiddle}};
  for (const auto& [key, bit] : keys)
    if (kpKeyPressed(key))
      shift |= bit;
  return shift;
}

// Masking with this leaves just the buttons: left with Ctrl still equals ssLeft and may start a
// drag, while left with right does not.
constexpr TShiftState kMouseButtons = ssLeft | ssRight | ssMiddle;

}  // namespace

// ---- TKelpHitTestInfo ------------------------------------------------------------------------

TKelpHitTestInfo::~TKelpHitTestInfo() = default;

void TKelpHitTestInfo::AfterConstruction() {
  inherited::AfterConstruction();
  FData = MakeOwned<TKelpDictionary<std::wstring, void*>>();
  FFlags = MakeOwned<TKelpListOfInteger>();
}

// Asks the hit object first, then the view info that a content cell left in the data, because
// there the hit object is the cell's data item. A null result makes StartDragging refuse the drag.
TKelpCompoundControlDragObject* TKelpHitTestInfo::CreateDragObject() {
  if (auto* draggable = kpSupports<IKelpDraggableObject>(HitObject))
    return draggable->CreateDragObject(this);
  if (auto* draggable = kpSupports<IKelpDraggableObject>(static_cast<TObject*>(GetData(kViewInfoKey))))
    return draggable->CreateDragObject(this);
  return nullptr;
}

// HitPoint is not cleared here; UpdateHitTest writes it right after this call.
void TKelpHitTestInfo::Reset() {
  Cursor = crDefault;
  CalcHint = false;
  FData->Clear();
  FFlags->Clear();
  HintData.Reset();
  HitObject = nullptr;
  Shift = 0;
}

void TKelpHitTestInfo::SetFlag(int flag, bool value) {
  // Removing each earlier entry first keeps a flag in the list at most once, so setting it twice
  // and clearing it once leaves it off.
  while (FFlags->Remove(flag) >= 0) {
  }
  if (value)
    FFlags->Add(flag);
}

// A missing name and a stored null both give null. ProcessMouseMove relies on this: a hit without
// a sub part reads as part 0.
void* TKelpHitTestInfo::GetData(const std::wstring& name) const {
  void* value = nullptr;
  return FData->TryGetValue(kpLowerCase(name), value) ? value : nullptr;
}

void TKelpHitTestInfo::SetData(const std::wstring& name, void* value) {
  FData->AddOrSetValue(kpLowerCase(name), value);
}

// ---- View infos ------------------------------------------------------------------------------

void TKelpCompoundControlCustomViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) { hitTest->HitObject = this; }

// The bounds are stored before DoCalculate, so the layout of a descendant can already read them.
void TKelpCompoundControlCustomViewInfo::Calculate(const RECT& rect, TKelpCompoundControlChanges changes) {
  FBounds = rect;
  DoCalculate(changes);
}

// Outside the bounds the record stays untouched and false tells a parent to try its next child.
// PtInRect leaves out the right and bottom edges: with bounds from 0 to 10, x = 9 hits and x = 10
// does not.
bool TKelpCompoundControlCustomViewInfo::CalculateHitTest(TKelpHitTestInfo* hitTest) {
  if (!PtInRect(&FBounds, hitTest->HitPoint))
    return false;
  DoCalculateHitTest(hitTest);
  return true;
}

void TKelpCompoundControlCustomViewInfo::Draw(TCanvas* canvas) {
  if (kpRectVisible(canvas, FBounds))
    DoDraw(canvas);
}

void TKelpCompoundControlCustomViewInfo::DrawTo(TCanvas* canvas, int x, int y) {
  // The shift moves the drawing from its place in the control to x, y: with bounds starting at 30
  // and x = 0 it is -30, so the left edge lands on 0.
  TKelpWindowOrgShift shift(canvas->Handle(), x - FBounds.left, y - FBounds.top);
  Draw(canvas);
}

void TKelpCompoundControlCustomViewInfo::Invalidate() { SubClass()->InvalidateRect(FBounds); }

TKelpCompoundControlContainerViewInfo::TKelpCompoundControlContainerViewInfo(TKelpCompoundControlSubClass* subClass)
    : TKelpCompoundControlCustomViewInfo(subClass), FChildren(MakeOwned<TKelpCompoundControlViewInfoList>(true)) {}

TKelpCompoundControlContainerViewInfo::~TKelpCompoundControlContainerViewInfo() = default;

void TKelpCompoundControlContainerViewInfo::DoCalculate(TKelpCompoundControlChanges changes) {
  inherited::DoCalculate(changes);
  // The children are rebuilt before they are laid out, so CalculateSubCells places the new ones.
  // Without cccnStruct the existing children stay and are just placed again.
  if (changes & cccnStruct)
    RecreateSubCells();
  CalculateSubCells(changes);
}

// The container enters itself first and a child that is hit then overwrites that, so the deepest
// hit wins. The walk goes from last to first, against the drawing order, so where children overlap
// the one painted on top gets the hit.
void TKelpCompoundControlContainerViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  inherited::DoCalculateHitTest(hitTest);
  for (int i = FChildren->Count() - 1; i >= 0; --i)
    if (FChildren->GetItem(i)->CalculateHitTest(hitTest))
      break;
}

void TKelpCompoundControlContainerViewInfo::DoDraw(TCanvas* canvas) {
  TKelpClippedDraw clip(canvas, FBounds);
  if (clip.Active())
    DoDrawCells(canvas);
}

void TKelpCompoundControlContainerViewInfo::DoDrawCells(TCanvas* canvas) {
  for (int i = 0; i < FChildren->Count(); ++i)
    FChildren->GetItem(i)->Draw(canvas);
}

void TKelpCompoundControlContainerViewInfo::RecreateSubCells() { FChildren->Clear(); }

// ---- Content cells ---------------------------------------------------------------------------

void TKelpCompoundControlBaseContentCellViewInfo::GetFocusRect(RECT& rect) { rect = RECT{0, 0, FWidth, FHeight}; }

void TKelpCompoundControlBaseContentCellViewInfo::SetBounds(int width, int height) {
  FWidth = width;
  FHeight = height;
}

// Binds the view info to one data item. Draw and the hit test of a cell do this each time before
// use, so one view info can serve many cells in turn and must not be expected to remember the last
// one. The height is set before DoInitialize, which can therefore read or replace it.
void TKelpCompoundControlBaseContentCellViewInfo::Initialize(TObject* data, int height, uint16_t flags) {
  FHeight = height;
  DoInitialize(data);
}

void TKelpCompoundControlBaseContentCellViewInfo::Draw(TCanvas* canvas, const RECT& rect, TObject* data,
                                                       uint16_t flags) {
  // From here on the cell draws in its own coordinates, with 0, 0 as its top left corner. The
  // focus rect below is given in the same coordinates and so has to be drawn while the shift is in
  // force.
  TKelpWindowOrgShift shift(canvas->Handle(), rect.left, rect.top);
  Initialize(data, rect.bottom - rect.top, flags);
  DoDraw(canvas);
  if (HasFocusRect()) {
    RECT focus{};
    GetFocusRect(focus);
    kpDrawFocusRect(canvas, focus, GetFocusRectColor());
  }
}

void TKelpCompoundControlBaseCheckableContentCellViewInfo::CalculateHitTest(POINT p, const RECT& bounds,
                                                                            TKelpHitTestInfo* hitTest) {
  // The point and both rects are relative to the cell. Where the rects overlap an enabled check
  // box wins; a disabled one lets the test go on to the expand button.
  if (PtInRect(&CheckBoxRect, p) && IsCheckBoxEnabled()) {
    hitTest->Cursor = crHandPoint;
    hitTest->SetFlag(chtCheckBox, true);
    // Part 1 sets the check box apart from the rest of the cell, so moving onto it counts as a
    // hover change although the hit object stays the same. The expand button sets no part.
    hitTest->SetData(kSubPartKey, reinterpret_cast<void*>(intptr_t{1}));
  } else if (ExpandButtonVisible && PtInRect(&ExpandButtonRect, p)) {
    hitTest->Cursor = crHandPoint;
    hitTest->SetFlag(chtExpandButton, true);
  }
}

RECT TKelpCompoundControlBaseContentCell::GetBounds() const {
  return RECT{0, Top, FViewInfo->Owner()->GetContentWidth(), Top + Height};
}

// Moves the cell from content to control coordinates: with Top = 100 and an origin of -40 the cell
// is shown from 60.
RECT TKelpCompoundControlBaseContentCell::GetDisplayBounds() const {
  RECT bounds = GetBounds();
  const POINT origin = FViewInfo->Owner()->GetViewItemsOrigin();
  OffsetRect(&bounds, origin.x, origin.y);
  return bounds;
}

// Does not test whether the point lies in the cell and returns true in each case, so the caller
// has to pick the cell first. The hit object becomes the data item, so hover, press and toggling
// work on the item and not on the cell.
bool TKelpCompoundControlBaseContentCell::CalculateHitTest(TKelpHitTestInfo* hitTest) {
  const RECT bounds = GetDisplayBounds();
  hitTest->HitObject = FData;
  // Stored as a TObject pointer because CreateDragObject casts the void pointer back to exactly
  // that type; a pointer to another base could hold a different address.
  hitTest->SetData(kViewInfoKey, static_cast<TObject*>(FViewInfo));
  FViewInfo->Initialize(FData, bounds.bottom - bounds.top, Flags);
  // The point is made relative to the cell: a hit at y = 75 in a cell shown from 60 becomes 15.
  FViewInfo->CalculateHitTest(POINT{hitTest->HitPoint.x - bounds.left, hitTest->HitPoint.y - bounds.top}, bounds,
                              hitTest);
  return true;
}

void TKelpCompoundControlBaseContentCell::Draw(TCanvas* canvas) { FViewInfo->Draw(canvas, GetDisplayBounds(), FData, Flags); }

// Calls DoInitialize directly, since Initialize would first store a height handed in by the
// caller, and here the height is the result.
int TKelpCompoundControlBaseContentCell::MeasureHeight() {
  FViewInfo->DoInitialize(FData);
  return FViewInfo->GetHeight();
}

// ---- TKelpCompoundControlDragObject ----------------------------------------------------------

TKelpCompoundControlDragObject::~TKelpCompoundControlDragObject() = default;

// Scrolls by one line for each timer tick; a value other than the four directions does nothing.
void TKelpCompoundControlDragObject::DoAutoScroll(uint8_t direction) {
  switch (direction) {
    case kpAutoScrollUp:
      SubClass()->ScrollVertically(SB_LINEUP);
      break;
    case kpAutoScrollDown:
      SubClass()->ScrollVertically(SB_LINEDOWN);
      break;
    case kpAutoScrollLeft:
      SubClass()->ScrollHorizontally(SB_LINELEFT);
      break;
    case kpAutoScrollRight:
      SubClass()->ScrollHorizontally(SB_LINERIGHT);
      break;
    default:
      break;
  }
}

void TKelpCompoundControlDragObject::StartDropSource(TKelpDropActions actions, IKelpDropSourceOperation* source,
                                                     TObject* sourceObject) {
  FController->StartDropSource(actions, source, sourceObject);
}

// StartDragging looks for the picture as soon as DragStart returns, so a drag object that wants
// one must have called this by then. The controller must be set as well, because the style is
// taken from its subclass.
void TKelpCompoundControlDragObject::CreateDragImage(TKelpCompoundControlCustomViewInfo* viewInfo) {
  FDragImage.reset();
  TOwned<TKelpBitmap> image = TKelpBitmap::CreateForRect(viewInfo->Bounds(), pf32bit, true);
  {
    // The hint's colours give the picture a background of the current skin.
    TOwned<TKelpStyleHint> style = MakeOwned<TKelpStyleHint>(SubClass());
    style->Draw(image->Canvas(), image->GetClientRect());
  }
  viewInfo->DrawTo(image->Canvas(), 0, 0);
  // The picture is stored when it is complete, so an exception while drawing leaves the drag
  // object without one and not with half of one.
  FDragImage = std::move(image);
}

// An axis may scroll just when the content is larger than the client area on it: content 500 wide
// in a client 400 wide allows left and right. The helper also fills in the interval for the timer.
void TKelpCompoundControlDragObject::UpdateAutoScroll(POINT p, const RECT& clientRect, SIZE contentSize) {
  int interval = 0;
  const int direction =
      kpCalculateAutoScroll(p, clientRect, CurrentDpi(), interval, contentSize.cx > clientRect.right - clientRect.left,
                            contentSize.cy > clientRect.bottom - clientRect.top);
  FController->UpdateAutoScrollTimer(static_cast<uint8_t>(direction), static_cast<uint32_t>(interval));
}

void TKelpCompoundControlDragObject::UpdateDropTarget(TKelpDropTarget* target) { FController->SetDropTarget(target); }

void TKelpCompoundControlDragObject::SetCursor(TCursor cursor) { FController->SetCursor(cursor); }

int TKelpCompoundControlDragObject::CurrentDpi() const { return FController->CurrentDpi(); }

TKelpHitTestInfo* TKelpCompoundControlDragObject::HitTest() const { return FController->HitTest(); }

TKelpCompoundControlSubClass* TKelpCompoundControlDragObject::SubClass() const { return FController->SubClass(); }

// ---- TKelpCompoundControlDragAndDropController -----------------------------------------------

TKelpCompoundControlDragAndDropController::TKelpCompoundControlDragAndDropController(
    TKelpCompoundControlSubClass* subClass)
    : TKelpCompoundControlPersistent(subClass), FDropSourceConfig(TKelpIniFile::CreateInMemory()) {}

TKelpCompoundControlDragAndDropController::~TKelpCompoundControlDragAndDropController() = default;

void TKelpCompoundControlDragAndDropController::AfterConstruction() {
  inherited::AfterConstruction();
  FDropTarget.reset(CreateDefaultDropTarget());
}

// Cancel comes first because ending a drag still calls the drag object and the subclass, and may
// end a drop source as well; the drop target and the configuration go after that.
void TKelpCompoundControlDragAndDropController::BeforeDestruction() {
  Cancel();
  inherited::BeforeDestruction();
  FDropTarget.reset();
  FDropSourceConfig.reset();
}

HRESULT STDMETHODCALLTYPE TKelpCompoundControlDragAndDropController::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpDropSourceOperation>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpCompoundControlDragAndDropController::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCompoundControlDragAndDropController> Handlers[] = {
      {CM_CANCELMODE, &TKelpCompoundControlDragAndDropController::CMCancelMode}};
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// While a drop source runs the message is ignored, since that kind of drag ends through
// DropSourceEnd.
void TKelpCompoundControlDragAndDropController::CMCancelMode(TMessage&) {
  if (FDropSourceOperation == nullptr)
    Cancel();
}

int TKelpCompoundControlDragAndDropController::CurrentDpi() const { return SubClass()->GetCurrentDpi(); }

TKelpHitTestInfo* TKelpCompoundControlDragAndDropController::HitTest() const { return SubClass()->HitTest(); }

// The result is turned round: a handler that reports the start as handled stops the drop source
// here. It may also change the actions, and StartDropSource gives up if 0 is left.
bool TKelpCompoundControlDragAndDropController::DoStartDropSource(TKelpDropActions& actions, TObject* sourceObject) {
  return !SubClass()->DoDropSourceStart(actions, FDropSourceConfig.get());
}

void STDMETHODCALLTYPE TKelpCompoundControlDragAndDropController::DropSourceBegin() {
  SubClass()->UpdateHitTest(FLastPoint, 0, false);
  if (FDropSourceOperation != nullptr)
    FDropSourceOperation->DropSourceBegin();
}

void STDMETHODCALLTYPE TKelpCompoundControlDragAndDropController::DropSourceEnd(TKelpDropActions actions,
                                                                                TShiftState shift) {
  IKelpDropSourceOperation* operation = FDropSourceOperation;
  {
    // The references are dropped before FinishDragging and the finish event run, also when the
    // operation throws, so code called from those sees no drop source running.
    TAtScopeEnd forget([this] {
      FDropSourceOperation = nullptr;
      FDropSourceObject = nullptr;
      FDropSource = nullptr;
    });
    if (operation != nullptr)
      operation->DropSourceEnd(actions, shift);
  }
  // An end without an action counts as a cancelled drag, which is also how Cancel reports it with
  // 0.
  const bool canceled = actions == 0;
  FinishDragging(canceled);
  SubClass()->DoDropSourceFinish(canceled, shift);
}

void TKelpCompoundControlDragAndDropController::Draw(TCanvas* canvas) {
  if (FIsActive && FDragObject)
    FDragObject->Draw(canvas);
}

// Only arms a drag; it starts in a later MouseMove. Clearing FIsStarted gives each press one
// attempt of its own.
void TKelpCompoundControlDragAndDropController::MouseDown(TShiftState shift, POINT p) {
  FIsPressed = true;
  FIsStarted = false;
  FStartPoint = p;
  FLastPoint = p;
}

void TKelpCompoundControlDragAndDropController::MouseMove(TShiftState shift, POINT p) {
  // Needs the left button alone, and an attempt not yet made for this press; a refused start is
  // therefore not repeated with each further move.
  if (FIsPressed && !FIsActive && !FIsStarted && (shift & kMouseButtons) == ssLeft)
    StartDragThroughThreshold(shift, p);
  // While a drop source runs, moves no longer reach the drag object.
  if (!FIsActive || FDropSourceOperation != nullptr)
    return;
  // FLastPoint was put through the same transformation when the drag started, so the two can be
  // subtracted.
  const POINT target = FDragObject->TransformPoint(p);
  int deltaX = target.x - FLastPoint.x;
  int deltaY = target.y - FLastPoint.y;
  FDragObject->DragMove(target, deltaX, deltaY);
  // The last point advances by the deltas as they stand after DragMove, and the next move is
  // measured from there.
  FLastPoint.x += deltaX;
  FLastPoint.y += deltaY;
  if (FDragImageList) {
    // The drag picture is placed in screen coordinates, so the cursor position is used and not the
    // client point p.
    const POINT cursor = kpMouseCursorPos();
    FDragImageList->DragMove(cursor.x, cursor.y);
  }
}

void TKelpCompoundControlDragAndDropController::StartDragThroughThreshold(TShiftState shift, POINT p) {
  if (!kpIsDragThresholdReached(p.x - FStartPoint.x, p.y - FStartPoint.y, CurrentDpi()))
    return;
  // Set before anything can fail, so an attempt that is refused or throws counts as made.
  FIsStarted = true;
  DoBeforeDragStarted();
  // FLastPoint is still the press point here. By the time the threshold is reached the mouse may
  // be over another object, and the drag must take the one that was pressed.
  SubClass()->UpdateHitTest(FLastPoint, shift, false);
  // The pressed object is compared again because a structure change since the press clears it; the
  // drag is then dropped.
  if (SubClass()->PressedObject() != HitTest()->HitObject || !StartDragging()) {
    Cancel();
    return;
  }
  FIsActive = true;
  SubClass()->DoDragStarted();
  // Brings the press point into the drag object's coordinates, so the first DragMove also covers
  // the way to the threshold.
  FLastPoint = FDragObject->TransformPoint(FLastPoint);
  // Moves the shared record from the press point back to where the mouse is, so the cursor set
  // next fits that place.
  SubClass()->UpdateHitTest(p, shift, false);
  SetCursor(HitTest()->Cursor);
}

bool TKelpCompoundControlDragAndDropController::StartDragging() {
  FDragObject.reset(HitTest()->CreateDragObject());
  if (!FDragObject)
    return false;
  // The drag object reaches the subclass, hit test, cursor and timer through its controller, so it
  // must be set before DragStart runs.
  FDragObject->SetController(this);
  bool started = false;
  try {
    started = FDragObject->DragStart();
  } catch (...) {
    // A drag object that refused or threw is freed at once; the controller then holds none, which
    // the timer tick also checks.
    FDragObject.reset();
    throw;
  }
  if (!started) {
    FDragObject.reset();
    return false;
  }
  if (FDragObject->DragImage() != nullptr)
    BeginDragImage();
  return true;
}

void TKelpCompoundControlDragAndDropController::BeginDragImage() {
  TKelpBitmap* image = FDragObject->DragImage();
  FDragImageList = MakeOwned<TDragImageList>();
  FDragImageList->SetColorDepth(cd32Bit);
  FDragImageList->SetMasked(false);
  // Entries of an image list share one size, so it is set to that of the picture before the
  // picture is added.
  FDragImageList->SetSize(image->Width(), image->Height());
  FDragImageList->SetDragCursor(HitTest()->Cursor);
  FDragImageList->Add(image, nullptr);
  const POINT cursor = kpMouseCursorPos();
  if (FDragImageList->BeginDrag(nullptr, cursor.x, cursor.y))
    kpShowDragImage(FDragImageList.get());
}

// With a drop source running the release does not finish the drag; DropSourceEnd does. The press
// ends in both cases.
void TKelpCompoundControlDragAndDropController::MouseUp() {
  if (FDropSourceOperation == nullptr)
    FinishDragging(false);
  FIsPressed = false;
}

void TKelpCompoundControlDragAndDropController::FinishDragging(bool canceled) {
  if (!FIsActive)
    return;
  // Cleared before the drag object is told, so a further call from inside DragFinished returns at
  // once and the drag is not finished twice.
  FIsActive = false;
  FAutoScrollTimer.reset();
  FAutoScrollDirection = kpAutoScrollNone;
  {
    TAtScopeEnd freeDragObject([this] { FDragObject.reset(); });
    // Scope ends run in reverse order: the picture is taken down first, then the drag object is
    // freed. Both happen even if DragFinished throws.
    TAtScopeEnd freeImageList([this] {
      if (FDragImageList)
        FDragImageList->EndDrag();
      FDragImageList.reset();
    });
    FDragObject->DragFinished(canceled);
  }
  SetCursor(crDefault);
}

void TKelpCompoundControlDragAndDropController::Cancel() {
  if (FIsActive) {
    // The source is released first and the operation looked at afterwards. If the release has
    // already led to DropSourceEnd, the drag is no longer active and FinishDragging returns
    // without effect.
    if (FDropSource != nullptr)
      FDropSource->ReleaseSource();
    if (FDropSourceOperation != nullptr)
      DropSourceEnd(0, 0);
    else
      FinishDragging(true);
  }
  FIsPressed = false;
}

void TKelpCompoundControlDragAndDropController::SetCursor(TCursor cursor) {
  if (cursor == FCursor)
    return;
  FCursor = cursor;
  // During a drag with a picture the image list shows the cursor; otherwise the container is asked
  // to refresh it, and GetCursor answers with FCursor while the drag is active.
  if (FDragImageList)
    FDragImageList->SetDragCursor(cursor);
  else
    SubClass()->UpdateCursor();
}

// The controller owns the target and replaces the one before; passing the current one again
// changes nothing.
void TKelpCompoundControlDragAndDropController::SetDropTarget(TKelpDropTarget* target) {
  if (target != FDropTarget.get())
    FDropTarget.reset(target);
}

void TKelpCompoundControlDragAndDropController::UpdateAutoScrollTimer(uint8_t direction, uint32_t interval) {
  // The timer is made on first use and dropped in FinishDragging. Its starting interval of 1000 is
  // replaced below before it is enabled.
  if (!FAutoScrollTimer)
    FAutoScrollTimer.reset(TKelpTimer::CreateEx(
        TNotifyEvent::Bind<&TKelpCompoundControlDragAndDropController::AutoScrollTimerTick>(this), 1000));
  FAutoScrollDirection = direction;
  FAutoScrollTimer->SetInterval(interval);
  // The range test relies on the four directions having consecutive values from up to right; a
  // direction outside it stops the timer.
  FAutoScrollTimer->SetEnabled(direction >= kpAutoScrollUp && direction <= kpAutoScrollRight);
}

void TKelpCompoundControlDragAndDropController::AutoScrollTimerTick(TObject*) {
  if (!FDragObject)
    return;
  // Changes made by the scrolling are gathered and processed when this block ends, before the
  // mouse position is tested again.
  kpUpdating(*SubClass(), [this] { FDragObject->DoAutoScroll(FAutoScrollDirection); });
  // The content moved under the cursor: the drag follows it.
  SubClass()->UpdateHotTrack(KeyboardShiftState());
}

void TKelpCompoundControlDragAndDropController::StartDropSource(TKelpDropActions actions,
                                                                IKelpDropSourceOperation* source,
                                                                TObject* sourceObject) {
  // Emptied before the start handler gets it, so nothing from an earlier drag is offered again.
  FDropSourceConfig->Clear();
  if (!DoStartDropSource(actions, sourceObject) || actions == 0)
    return;
  // The press is used up, so MouseMove cannot start another drag from it.
  FIsPressed = false;
  FDropSourceObject = sourceObject;
  FDropSourceOperation = source;
  FDropSource = kpCreateDropSource(this, SubClass()->Owner());
  FDropSource->SetAllowedActions(actions);
  // The configuration goes along if it has content, and also if there is no other provider, so the
  // list is not empty when the data event is raised.
  if (FDropSource->Providers()->Count() == 0 || !FDropSourceConfig->IsEmpty())
    FDropSource->Providers()->Add(New<TKelpDragDropDataProviderConfig>(FDropSourceConfig.get()));
  SubClass()->DoDropSourceData(FDropSource, sourceObject);
  // Comes last because DropSourceBegin and DropSourceEnd read the members set above.
  FDropSource->Execute();
}

// ---- TKelpCompoundControlSubClass ------------------------------------------------------------

TKelpCompoundControlSubClass::TKelpCompoundControlSubClass(IKelpCompoundControlSubClassContainer* container)
    : TKelpControlSubClass(container), FContainer(container) {
  // Matched by the EndUpdate in AfterConstruction. Changes raised in between are just collected,
  // since ProcessChanges uses the view info and the controller without checking that they exist.
  BeginUpdate();
}

TKelpCompoundControlSubClass::~TKelpCompoundControlSubClass() = default;

// The parts are made here and not in the constructor, where a virtual factory call would not reach
// a descendant's override.
void TKelpCompoundControlSubClass::AfterConstruction() {
  inherited::AfterConstruction();
  FViewInfo.reset(CreateViewInfo());
  FHitTest.reset(CreateHitTest());
  FDragAndDropController.reset(CreateDragAndDropController());
  FStyle.reset(CreateStyle());
  EndUpdate();
}

void TKelpCompoundControlSubClass::BeforeDestruction() {
  // Marked first: what the cancelled drag below changes (a thumb drag scrolls back) must not be
  // processed while the parts go one by one.
  Destroying();
  OnUpdateState = nullptr;
  // The controller goes first because its destruction cancels a running drag, and that still uses
  // the hit test and the view infos.
  FDragAndDropController.reset();
  FHitTest.reset();
  FStyle.reset();
  FViewInfo.reset();
  inherited::BeforeDestruction();
}

// Refuses a free while a mouse or wheel handler is on the stack, as it would go on to use the
// freed object. Key and gesture handlers set other actions and do not block it.
void TKelpCompoundControlSubClass::CheckFree() const {
  if (FMouseAction == kMouseAction)
    throw EInvalidOperation(std::wstring(ClassName()) + L" cannot be destroyed inside mouse action");
  inherited::CheckFree();
}

HRESULT STDMETHODCALLTYPE TKelpCompoundControlSubClass::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpResourceChangeListener, IKelpResourceCollection, IKelpCurrentDpi>(this, iid, obj))
    return S_OK;
  // COM expects the same IUnknown pointer for each such query on an object. Several bases lead to
  // IUnknown here, so one path is fixed.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpCurrentDpi*>(this));
    return S_OK;
  }
  if (FContainer != nullptr)
    return FContainer->QueryInterface(iid, obj);
  *obj = nullptr;
  return E_NOINTERFACE;
}

void TKelpCompoundControlSubClass::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCompoundControlSubClass> Handlers[] = {
      {CM_CANCELMODE, &TKelpCompoundControlSubClass::CMCancelMode},
      {CM_HINTSHOW, &TKelpCompoundControlSubClass::CMHintShow},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpCompoundControlSubClass::CMCancelMode(TMessage& message) {
  // There is no controller before AfterConstruction has made it, nor once destruction has freed
  // it.
  if (FDragAndDropController)
    FDragAndDropController->Dispatch(message);
  inherited::Dispatch(message);
}

void TKelpCompoundControlSubClass::CMHintShow(TMessage& message) {
  auto* info = reinterpret_cast<THintInfo*>(message.LParam);
  if (info == nullptr || !FHitTest)
    return;
  // Passing true asks the view infos to fill in the hint data; ordinary mouse moves pass false.
  UpdateHitTest(info->CursorPos, 0, true);
  const TKelpHintData& hint = FHitTest->HintData;
  if (hint.Text.empty())
    return;
  constexpr RECT nullRect{};
  // An all-zero text rect means that no place was given, and the proposed hint position is kept.
  if (!EqualRect(&hint.TextRect, &nullRect))
    info->HintPos = ClientToScreen(POINT{hint.TextRect.left, hint.TextRect.top});
  info->CursorRect = hint.Area;
  info->HintWindowClass = TKelpHintWindow::StaticClassType();
  // This points into the shared hit-test record and is no copy: the next UpdateHitTest resets what
  // it shows.
  info->HintData = &FHitTest->HintData;
  info->HintStr = hint.Text;
}

// ---- Factories

TKelpCompoundControlDragAndDropController* TKelpCompoundControlSubClass::CreateDragAndDropController() {
  return New<TKelpCompoundControlDragAndDropController>(this);
}

TKelpHitTestInfo* TKelpCompoundControlSubClass::CreateHitTest() { return New<TKelpHitTestInfo>(); }

TKelpStyleScrollBox* TKelpCompoundControlSubClass::CreateStyle() { return New<TKelpStyleScrollBox>(this); }

// ---- The update cycle

void TKelpCompoundControlSubClass::BeginUpdate() {
  if (++FLockCount == 1 && OnUpdateState)
    OnUpdateState(this);
}

// Calls nest, and the outermost one does the work: after two BeginUpdate calls the first EndUpdate
// leaves the count at 1 and returns. Pending changes are processed before the event is raised.
void TKelpCompoundControlSubClass::EndUpdate() {
  if (--FLockCount > 0)
    return;
  Changed(FChanges);
  if (OnUpdateState)
    OnUpdateState(this);
}

// Flags add up while the control is locked: a content change and then a layout change inside one
// update are handled in a single pass. Passing 0 adds nothing and pushes pending flags through.
// During destruction the call is ignored.
void TKelpCompoundControlSubClass::Changed(TKelpCompoundControlChanges changes) {
  if (IsDestroying())
    return;
  FChanges |= changes;
  if (IsUpdateLocked() || FChanges == 0)
    return;
  // The flags are taken out before they are processed, so those raised meanwhile can be told from
  // the ones in hand.
  const TKelpCompoundControlChanges processed = std::exchange(FChanges, 0);
  // What ProcessChanges adds runs at the end of this update.
  kpUpdating(*this, [&] { ProcessChanges(processed); });
  // Flags that are left mean another pass is still due, so the calculated event would come too
  // early.
  if (FChanges != 0)
    return;
  TComponent* host = Owner();
  if ((processed & (cccnLayout | cccnStruct)) && OnCalculated && (host == nullptr || !host->IsLoading()))
    OnCalculated(this);
}

void TKelpCompoundControlSubClass::ProcessChanges(TKelpCompoundControlChanges changes) {
  if (changes & cccnStruct) {
    // These may point to objects that the rebuild removes, so they are forgotten without a leave
    // call to them.
    FPressedObject = nullptr;
    FHoveredObject = nullptr;
    FHoveredObjectSubPart = 0;
  }
  // A pure content change leaves no bits here and goes straight to the repaint, without layout or
  // a new hit test.
  if (changes & ~cccnContent) {
    FDragAndDropController->ProcessChanges(changes);
    FViewInfo->Calculate(Bounds(), changes);
    // Follows the layout because the old record may name cells that were just replaced.
    UpdateHitTestAtCursor(0);
  }
  if (changes != 0)
    Invalidate();
}

void TKelpCompoundControlSubClass::Calculate(const RECT& rect) {
  if (EqualRect(&rect, &Bounds()))
    return;
  inherited::Calculate(rect);
  BoundsChanged();
}

void TKelpCompoundControlSubClass::Draw(TCanvas* canvas) {
  // This painting is what a content change asks for, so the flag is done with.
  FChanges &= ~cccnContent;
  if (FChanges != 0)
    Changed(0);
  // Flags left after the attempt mean the control is locked; nothing is painted then, as the
  // layout is out of date.
  if (FChanges != 0)
    return;
  FViewInfo->Draw(canvas);
  FDragAndDropController->Draw(canvas);
}

void TKelpCompoundControlSubClass::SetTargetDPI(int value) { FStyle->SetTargetDPI(value); }

int STDMETHODCALLTYPE TKelpCompoundControlSubClass::GetCurrentDpi() {
  // The style is made last and freed before the view infos, so a DPI can be asked for without one;
  // the standard 96 is returned then.
  return FStyle ? FStyle->TargetDPI() : USER_DEFAULT_SCREEN_DPI;
}

void TKelpCompoundControlSubClass::InvalidateRect(const RECT& rect) {
  if (!IsRectEmpty(&rect) && FContainer != nullptr)
    FContainer->InvalidateRect(rect);
}

void TKelpCompoundControlSubClass::Update() {
  if (!IsUpdateLocked() && FContainer != nullptr)
    FContainer->Update();
}

void TKelpCompoundControlSubClass::SetEnabled(bool value) {
  if (FEnabled == value)
    return;
  FEnabled = value;
  // Content is enough: being enabled alters the states from CalculateState and so the look, but
  // calls for no new layout.
  Changed(cccnContent);
}

// ---- Hit test, hover, state

void TKelpCompoundControlSubClass::UpdateHitTest(POINT p, TShiftState shift, bool calcHint) {
  // The reset comes before the inputs are written, because it also clears CalcHint and Shift, and
  // the view infos read the inputs as they fill the rest. A point outside the tree leaves
  // HitObject null.
  FHitTest->Reset();
  FHitTest->HitPoint = p;
  FHitTest->CalcHint = calcHint;
  FHitTest->Shift = shift;
  if (FViewInfo)
    FViewInfo->CalculateHitTest(FHitTest.get());
}

void TKelpCompoundControlSubClass::UpdateHitTestAtCursor(TShiftState shift) {
  UpdateHitTest(ScreenToClient(kpMouseCursorPos()), shift, false);
}

// Replays a mouse move at the present cursor position, so hover and a running drag follow when the
// content moves under a resting mouse.
void TKelpCompoundControlSubClass::UpdateHotTrack(TShiftState shift) { MouseMove(shift, ScreenToClient(kpMouseCursorPos())); }

void TKelpCompoundControlSubClass::SetHoveredObject(TObject* object, intptr_t subPart) {
  if (object != FHoveredObject) {
    // The new values are stored before the objects are told, so CalculateState already answers for
    // the new state in their callbacks. Going from part 1 of A to part 0 of B gives A a part
    // switch and a leave, and B just an enter.
    TObject* oldObject = std::exchange(FHoveredObject, object);
    const intptr_t oldSubPart = std::exchange(FHoveredObjectSubPart, subPart);
    if (auto* old = kpSupports<IKelpHotTrackObject>(oldObject)) {
      if (oldSubPart != 0)
        old->UpdateHotTrack(htaSwitchPart);
      old->UpdateHotTrack(htaLeave);
    }
    if (auto* hovered = kpSupports<IKelpHotTrackObject>(object)) {
      hovered->UpdateHotTrack(htaEnter);
      if (subPart != 0)
        hovered->UpdateHotTrack(htaSwitchPart);
    }
    HoveredObjectChanged();
  } else if (subPart != FHoveredObjectSubPart) {
    FHoveredObjectSubPart = subPart;
    if (auto* hovered = kpSupports<IKelpHotTrackObject>(object))
      hovered->UpdateHotTrack(htaSwitchPart);
    HoveredObjectChanged();
  }
}

int TKelpCompoundControlSubClass::CalculateState(TObject* object, intptr_t subPart) const {
  if (!FEnabled)
    return kStateDisabled;
  // A part that is not under the mouse is normal even when its object is pressed: with part 1
  // hovered on a pressed object, part 2 gives normal while parts 0 and 1 give pressed.
  if (subPart != 0 && subPart != FHoveredObjectSubPart)
    return kStateNormal;
  if (object == FPressedObject)
    return kStatePressed;
  if (object == FHoveredObject)
    return kStateHovered;
  return kStateNormal;
}

void TKelpCompoundControlSubClass::ToggleChecked(TObject* object) {
  // Whatever the toggle sets off is gathered into one update. An object without the interface is
  // left alone.
  kpUpdating(*this, [object] {
    if (auto* checkable = kpSupports<IKelpCheckableObject>(object); checkable != nullptr && checkable->CanCheck())
      checkable->SetChecked(!checkable->GetChecked());
  });
}

void TKelpCompoundControlSubClass::ToggleExpanded(TObject* object) {
  kpUpdating(*this, [object] {
    if (auto* expandable = kpSupports<IKelpExpandableObject>(object))
      expandable->SetExpanded(!expandable->GetExpanded());
  });
}

// ---- Cursor

void TKelpCompoundControlSubClass::BeginLongOperation() {
  if (++FLongOperationCount == 1)
    UpdateCursor();
}

void TKelpCompoundControlSubClass::EndLongOperation() {
  if (--FLongOperationCount == 0)
    UpdateCursor();
}

// A long operation outranks a drag, and a drag outranks the object under the mouse.
TCursor TKelpCompoundControlSubClass::GetCursor(POINT p) {
  if (FLongOperationCount > 0)
    return crHourGlass;
  if (FDragAndDropController->IsActive())
    return FDragAndDropController->Cursor();
  if (!CanProcessInput())
    return crDefault;
  // The record is used again when it was made for this very point, which saves a walk through the
  // tree.
  if (p.x != FHitTest->HitPoint.x || p.y != FHitTest->HitPoint.y)
    UpdateHitTest(p, FHitTest->Shift, false);
  DoGetCursor(FHitTest.get());
  return FHitTest->Cursor;
}

void TKelpCompoundControlSubClass::DoGetCursor(TKelpHitTestInfo* hitTest) {
  if (OnGetCursor)
    OnGetCursor(this, hitTest);
}

void TKelpCompoundControlSubClass::UpdateCursor() {
  if (FContainer != nullptr)
    FContainer->UpdateCursor();
}

// ---- Input

template <class F>
void TKelpCompoundControlSubClass::InputAction(uint8_t action, F&& handler) {
  // The action before comes back, not kNoAction: a handler run inside another (the hot-track move
  // after a wheel notch, or one an object starts from its press) must leave the outer handler's
  // refusal of a free in place for the rest of it.
  const uint8_t previous = std::exchange(FMouseAction, action);
  TAtScopeEnd restore([this, previous] { FMouseAction = previous; });
  handler();
}

void TKelpCompoundControlSubClass::CountClick(TMouseButton button, POINT p) {
  const int64_t now = kpTickCount();
  // With a double-click time of 500, left clicks at 0, 300 and 450 count 1, 2 and 3, while one at
  // 600 starts again at 1. The drag distance serves as the limit for how far a click may lie from
  // the first.
  if (button != mbLeft || now - FLastClickTick >= static_cast<int64_t>(GetDoubleClickTime()) ||
      kpCanStartDragging(FLastClickPos, p, USER_DEFAULT_SCREEN_DPI))
    FClickCount = 1;
  else
    ++FClickCount;
  // A drag leaves the count at 0, so the next press gets 1 in either branch above and starts a new
  // series here.
  if (FClickCount == 1) {
    // A series of clicks is timed from its first click.
    FLastClickPos = p;
    FLastClickTick = now;
  }
}

void TKelpCompoundControlSubClass::MouseDown(TMouseButton button, TShiftState shift, POINT point) {
  if (!CanProcessInput())
    return;
  InputAction(kMouseAction, [&] {
    // A drag left over from an earlier press ends before the hit test, as ending it may change
    // what lies under the mouse.
    FDragAndDropController->Cancel();
    Application()->CancelHint();
    UpdateHitTest(point, shift, false);
    CountClick(button, point);
    if (FClickCount > 1)
      shift |= ssDouble;
    FPressedObject = FHitTest->HitObject;
    ProcessMouseDown(button, shift);
  });
}

void TKelpCompoundControlSubClass::ProcessMouseDown(TMouseButton button, TShiftState shift) {
  if (auto* pressable = kpSupports<IKelpPressableObject>(FPressedObject))
    pressable->MouseDown(button, shift, FHitTest.get());
  // The second click of a series does not arm a drag, so a small movement during a double click
  // moves nothing.
  if (button == mbLeft && FClickCount == 1)
    FDragAndDropController->MouseDown(shift, FHitTest->HitPoint);
}

void TKelpCompoundControlSubClass::MouseMove(TShiftState shift, POINT point) {
  if (!CanProcessInput())
    return;
  InputAction(kMouseAction, [&] {
    UpdateHitTest(point, shift, false);
    FDragAndDropController->MouseMove(shift, point);
    // Once a drag runs, its release must not count as a click, and the hovered object stays as it
    // was.
    if (FDragAndDropController->IsActive())
      FClickCount = 0;
    else
      ProcessMouseMove(shift, point.x, point.y);
  });
}

void TKelpCompoundControlSubClass::ProcessMouseMove(TShiftState, int, int) {
  if (!FDragAndDropController->IsActive())
    SetHoveredObject(FHitTest->HitObject, reinterpret_cast<intptr_t>(FHitTest->GetData(kSubPartKey)));
}

void TKelpCompoundControlSubClass::MouseUp(TMouseButton button, TShiftState shift, POINT point) {
  if (!CanProcessInput())
    return;
  InputAction(kMouseAction, [&] {
    // Must be asked before the controller's MouseUp, which ends the drag and makes IsActive false.
    if (FDragAndDropController->IsActive())
      FClickCount = 0;
    FDragAndDropController->MouseUp();
    // Tested again after the drag has ended, since a drop can change the layout.
    UpdateHitTest(point, shift, false);
    // A click needs the release on the object that was pressed. It is handled before
    // ProcessMouseUp, which forgets that object.
    if (button == mbLeft && FClickCount > 0 && FPressedObject == FHitTest->HitObject)
      ProcessMouseClick(shift);
    ProcessMouseUp(button, shift);
    FPressedObject = nullptr;
  });
}

void TKelpCompoundControlSubClass::ProcessMouseClick(TShiftState) {
  if (FHitTest->HasFlag(chtCheckBox))
    ToggleChecked(FHitTest->HitObject);
  else if (FHitTest->HasFlag(chtExpandButton))
    ToggleExpanded(FHitTest->HitObject);
}

void TKelpCompoundControlSubClass::ProcessMouseUp(TMouseButton button, TShiftState shift) {
  if (auto* pressable = kpSupports<IKelpPressableObject>(FPressedObject)) {
    // Cleared before the call, so the object no longer counts as pressed while it handles the
    // release.
    FPressedObject = nullptr;
    pressable->MouseUp(button, shift, FHitTest.get());
  }
}

void TKelpCompoundControlSubClass::MouseLeave() {
  if (!CanProcessInput())
    return;
  InputAction(kMouseAction, [&] {
    FHitTest->Reset();
    Application()->CancelHint();
    SetHoveredObject(nullptr, 0);
    ProcessMouseLeave();
  });
}

void TKelpCompoundControlSubClass::MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) {
  if (IsUpdateLocked())
    return;
  InputAction(kMouseAction, [&] {
    // Scrolling is processed as one update, and the hover is then brought in line with what has
    // come to lie under the mouse.
    kpUpdating(*this, [&] { ProcessMouseWheel(direction, shift); });
    UpdateHotTrack(shift);
  });
}

void TKelpCompoundControlSubClass::ContextPopup(POINT p, bool& handled) {
  UpdateHitTest(p, 0, false);
  if (FHitTest->HasFlag(chtScrollBar)) {
    // Over a scroll bar the popup is reported as handled, and ProcessContextPopup is not reached.
    handled = true;
    return;
  }
  FPressedObject = nullptr;
  ProcessContextPopup(handled);
}

void TKelpCompoundControlSubClass::Gesture(const TGestureEventInfo& eventInfo, bool& handled) {
  InputAction(kGestureAction, [&] { ProcessGesture(eventInfo, handled); });
}

void TKelpCompoundControlSubClass::KeyChar(wchar_t& key) {
  InputAction(kKeyAction, [&] { ProcessKeyPress(key); });
}

void TKelpCompoundControlSubClass::KeyDown(WORD& key, TShiftState shift) {
  InputAction(kKeyAction, [&] {
    // Escape ends a drag but is still passed on to ProcessKeyDown, with the key unchanged.
    if (key == VK_ESCAPE && FDragAndDropController->IsActive())
      FDragAndDropController->Cancel();
    ProcessKeyDown(key, shift);
  });
}

void TKelpCompoundControlSubClass::KeyUp(WORD& key, TShiftState shift) {
  InputAction(kKeyAction, [&] { ProcessKeyUp(key, shift); });
}

// ---- Drop source events

bool TKelpCompoundControlSubClass::DoDropSourceStart(TKelpDropActions& actions, TKelpIniFile*) {
  // Without an event handler the start is not handled, which lets the controller go on with its
  // own drop source.
  bool handled = false;
  if (OnDropSourceStart)
    OnDropSourceStart(this, handled, actions);
  return handled;
}

void TKelpCompoundControlSubClass::DoDropSourceFinish(bool canceled, TShiftState shift) {
  if (OnDropSourceFinish)
    OnDropSourceFinish(this, canceled, shift);
}

void TKelpCompoundControlSubClass::DoDropSourceData(TKelpDropSource* dropSource, TObject*) {
  if (OnDropSourceData)
    OnDropSourceData(this, dropSource);
}

// ---- The container's services

POINT TKelpCompoundControlSubClass::ClientToScreen(POINT p) { return FContainer != nullptr ? FContainer->ClientToScreen(p) : p; }

POINT TKelpCompoundControlSubClass::ScreenToClient(POINT p) { return FContainer != nullptr ? FContainer->ScreenToClient(p) : p; }

bool TKelpCompoundControlSubClass::GetFocused() { return FContainer != nullptr && FContainer->GetFocused(); }

TFont* TKelpCompoundControlSubClass::GetFont() { return FContainer != nullptr ? FContainer->GetFont() : nullptr; }

// The container need not offer a resource collection, so callers must expect null.
TKelpCustomResourceCollection* TKelpCompoundControlSubClass::GetResourceCollection() {
  auto* collection = kpSupports<IKelpResourceCollection>(static_cast<IUnknown*>(FContainer));
  return collection != nullptr ? collection->GetCollection() : nullptr;
}
