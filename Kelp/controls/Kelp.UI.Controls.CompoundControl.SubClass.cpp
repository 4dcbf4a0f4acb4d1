#include "Kelp.UI.Controls.CompoundControl.SubClass.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.Utils.Desktop.h"
#include "Kelp.Utils.Strings.h"

namespace {

const std::wstring kViewInfoKey = L"ViewInfo";
const std::wstring kSubPartKey = L"SubPart";

// Runs Action when the scope ends, also by an exception.
template <class F>
class TAtScopeEnd {
public:
  explicit TAtScopeEnd(F action) : FAction(std::move(action)) {}
  ~TAtScopeEnd() { FAction(); }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
  F FAction;
};

// The modifiers and mouse buttons the keyboard state holds now.
TShiftState KeyboardShiftState() {
  TShiftState shift = 0;
  const std::pair<int, TShiftState> keys[] = {{VK_SHIFT, ssShift},  {VK_CONTROL, ssCtrl}, {VK_MENU, ssAlt},
                                              {VK_LBUTTON, ssLeft}, {VK_RBUTTON, ssRight}, {VK_MBUTTON, ssMiddle}};
  for (const auto& [key, bit] : keys)
    if (kpKeyPressed(key))
      shift |= bit;
  return shift;
}

constexpr TShiftState kMouseButtons = ssLeft | ssRight | ssMiddle;

}  // namespace

// ---- TKelpHitTestInfo ------------------------------------------------------------------------

TKelpHitTestInfo::~TKelpHitTestInfo() = default;

void TKelpHitTestInfo::AfterConstruction() {
  inherited::AfterConstruction();
  FData = MakeOwned<TKelpDictionary<std::wstring, void*>>();
  FFlags = MakeOwned<TKelpListOfInteger>();
}

TKelpCompoundControlDragObject* TKelpHitTestInfo::CreateDragObject() {
  if (auto* draggable = kpSupports<IKelpDraggableObject>(HitObject))
    return draggable->CreateDragObject(this);
  if (auto* draggable = kpSupports<IKelpDraggableObject>(static_cast<TObject*>(GetData(kViewInfoKey))))
    return draggable->CreateDragObject(this);
  return nullptr;
}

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
  while (FFlags->Remove(flag) >= 0) {
  }
  if (value)
    FFlags->Add(flag);
}

void* TKelpHitTestInfo::GetData(const std::wstring& name) const {
  void* value = nullptr;
  return FData->TryGetValue(kpLowerCase(name), value) ? value : nullptr;
}

void TKelpHitTestInfo::SetData(const std::wstring& name, void* value) {
  FData->AddOrSetValue(kpLowerCase(name), value);
}

// ---- View infos ------------------------------------------------------------------------------

void TKelpCompoundControlCustomViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) { hitTest->HitObject = this; }

void TKelpCompoundControlCustomViewInfo::Calculate(const RECT& rect, TKelpCompoundControlChanges changes) {
  FBounds = rect;
  DoCalculate(changes);
}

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
  TKelpWindowOrgShift shift(canvas->Handle(), x - FBounds.left, y - FBounds.top);
  Draw(canvas);
}

void TKelpCompoundControlCustomViewInfo::Invalidate() { SubClass()->InvalidateRect(FBounds); }

TKelpCompoundControlContainerViewInfo::TKelpCompoundControlContainerViewInfo(TKelpCompoundControlSubClass* subClass)
    : TKelpCompoundControlCustomViewInfo(subClass), FChildren(MakeOwned<TKelpCompoundControlViewInfoList>(true)) {}

TKelpCompoundControlContainerViewInfo::~TKelpCompoundControlContainerViewInfo() = default;

void TKelpCompoundControlContainerViewInfo::DoCalculate(TKelpCompoundControlChanges changes) {
  inherited::DoCalculate(changes);
  if (changes & cccnStruct)
    RecreateSubCells();
  CalculateSubCells(changes);
}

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

void TKelpCompoundControlBaseContentCellViewInfo::Initialize(TObject* data, int height, uint16_t flags) {
  FHeight = height;
  DoInitialize(data);
}

void TKelpCompoundControlBaseContentCellViewInfo::Draw(TCanvas* canvas, const RECT& rect, TObject* data,
                                                       uint16_t flags) {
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
  if (PtInRect(&CheckBoxRect, p) && IsCheckBoxEnabled()) {
    hitTest->Cursor = crHandPoint;
    hitTest->SetFlag(chtCheckBox, true);
    hitTest->SetData(kSubPartKey, reinterpret_cast<void*>(intptr_t{1}));
  } else if (ExpandButtonVisible && PtInRect(&ExpandButtonRect, p)) {
    hitTest->Cursor = crHandPoint;
    hitTest->SetFlag(chtExpandButton, true);
  }
}

RECT TKelpCompoundControlBaseContentCell::GetBounds() const {
  return RECT{0, Top, FViewInfo->Owner()->GetContentWidth(), Top + Height};
}

RECT TKelpCompoundControlBaseContentCell::GetDisplayBounds() const {
  RECT bounds = GetBounds();
  const POINT origin = FViewInfo->Owner()->GetViewItemsOrigin();
  OffsetRect(&bounds, origin.x, origin.y);
  return bounds;
}

bool TKelpCompoundControlBaseContentCell::CalculateHitTest(TKelpHitTestInfo* hitTest) {
  const RECT bounds = GetDisplayBounds();
  hitTest->HitObject = FData;
  hitTest->SetData(kViewInfoKey, static_cast<TObject*>(FViewInfo));
  FViewInfo->Initialize(FData, bounds.bottom - bounds.top, Flags);
  FViewInfo->CalculateHitTest(POINT{hitTest->HitPoint.x - bounds.left, hitTest->HitPoint.y - bounds.top}, bounds,
                              hitTest);
  return true;
}

void TKelpCompoundControlBaseContentCell::Draw(TCanvas* canvas) { FViewInfo->Draw(canvas, GetDisplayBounds(), FData, Flags); }

int TKelpCompoundControlBaseContentCell::MeasureHeight() {
  FViewInfo->DoInitialize(FData);
  return FViewInfo->GetHeight();
}

// ---- TKelpCompoundControlDragObject ----------------------------------------------------------

TKelpCompoundControlDragObject::~TKelpCompoundControlDragObject() = default;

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

void TKelpCompoundControlDragObject::CreateDragImage(TKelpCompoundControlCustomViewInfo* viewInfo) {
  FDragImage.reset();
  TOwned<TKelpBitmap> image = TKelpBitmap::CreateForRect(viewInfo->Bounds(), pf32bit, true);
  {
    // The hint's colours give the picture a background of the current skin.
    TOwned<TKelpStyleHint> style = MakeOwned<TKelpStyleHint>(SubClass());
    style->Draw(image->Canvas(), image->GetClientRect());
  }
  viewInfo->DrawTo(image->Canvas(), 0, 0);
  FDragImage = std::move(image);
}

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

void TKelpCompoundControlDragAndDropController::CMCancelMode(TMessage&) {
  if (FDropSourceOperation == nullptr)
    Cancel();
}

int TKelpCompoundControlDragAndDropController::CurrentDpi() const { return SubClass()->GetCurrentDpi(); }

TKelpHitTestInfo* TKelpCompoundControlDragAndDropController::HitTest() const { return SubClass()->HitTest(); }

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
    TAtScopeEnd forget([this] {
      FDropSourceOperation = nullptr;
      FDropSourceObject = nullptr;
      FDropSource = nullptr;
    });
    if (operation != nullptr)
      operation->DropSourceEnd(actions, shift);
  }
  const bool canceled = actions == 0;
  FinishDragging(canceled);
  SubClass()->DoDropSourceFinish(canceled, shift);
}

void TKelpCompoundControlDragAndDropController::Draw(TCanvas* canvas) {
  if (FIsActive && FDragObject)
    FDragObject->Draw(canvas);
}

void TKelpCompoundControlDragAndDropController::MouseDown(TShiftState shift, POINT p) {
  FIsPressed = true;
  FIsStarted = false;
  FStartPoint = p;
  FLastPoint = p;
}

void TKelpCompoundControlDragAndDropController::MouseMove(TShiftState shift, POINT p) {
  if (FIsPressed && !FIsActive && !FIsStarted && (shift & kMouseButtons) == ssLeft)
    StartDragThroughThreshold(shift, p);
  if (!FIsActive || FDropSourceOperation != nullptr)
    return;
  const POINT target = FDragObject->TransformPoint(p);
  int deltaX = target.x - FLastPoint.x;
  int deltaY = target.y - FLastPoint.y;
  FDragObject->DragMove(target, deltaX, deltaY);
  FLastPoint.x += deltaX;
  FLastPoint.y += deltaY;
  if (FDragImageList) {
    const POINT cursor = kpMouseCursorPos();
    FDragImageList->DragMove(cursor.x, cursor.y);
  }
}

void TKelpCompoundControlDragAndDropController::StartDragThroughThreshold(TShiftState shift, POINT p) {
  if (!kpIsDragThresholdReached(p.x - FStartPoint.x, p.y - FStartPoint.y, CurrentDpi()))
    return;
  FIsStarted = true;
  DoBeforeDragStarted();
  SubClass()->UpdateHitTest(FLastPoint, shift, false);
  if (SubClass()->PressedObject() != HitTest()->HitObject || !StartDragging()) {
    Cancel();
    return;
  }
  FIsActive = true;
  SubClass()->DoDragStarted();
  FLastPoint = FDragObject->TransformPoint(FLastPoint);
  SubClass()->UpdateHitTest(p, shift, false);
  SetCursor(HitTest()->Cursor);
}

bool TKelpCompoundControlDragAndDropController::StartDragging() {
  FDragObject.reset(HitTest()->CreateDragObject());
  if (!FDragObject)
    return false;
  FDragObject->SetController(this);
  bool started = false;
  try {
    started = FDragObject->DragStart();
  } catch (...) {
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
  FDragImageList->SetSize(image->Width(), image->Height());
  FDragImageList->SetDragCursor(HitTest()->Cursor);
  FDragImageList->Add(image, nullptr);
  const POINT cursor = kpMouseCursorPos();
  if (FDragImageList->BeginDrag(nullptr, cursor.x, cursor.y))
    kpShowDragImage(FDragImageList.get());
}

void TKelpCompoundControlDragAndDropController::MouseUp() {
  if (FDropSourceOperation == nullptr)
    FinishDragging(false);
  FIsPressed = false;
}

void TKelpCompoundControlDragAndDropController::FinishDragging(bool canceled) {
  if (!FIsActive)
    return;
  FIsActive = false;
  FAutoScrollTimer.reset();
  FAutoScrollDirection = kpAutoScrollNone;
  {
    TAtScopeEnd freeDragObject([this] { FDragObject.reset(); });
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
  if (FDragImageList)
    FDragImageList->SetDragCursor(cursor);
  else
    SubClass()->UpdateCursor();
}

void TKelpCompoundControlDragAndDropController::SetDropTarget(TKelpDropTarget* target) {
  if (target != FDropTarget.get())
    FDropTarget.reset(target);
}

void TKelpCompoundControlDragAndDropController::UpdateAutoScrollTimer(uint8_t direction, uint32_t interval) {
  if (!FAutoScrollTimer)
    FAutoScrollTimer.reset(TKelpTimer::CreateEx(
        TNotifyEvent::Bind<&TKelpCompoundControlDragAndDropController::AutoScrollTimerTick>(this), 1000));
  FAutoScrollDirection = direction;
  FAutoScrollTimer->SetInterval(interval);
  FAutoScrollTimer->SetEnabled(direction >= kpAutoScrollUp && direction <= kpAutoScrollRight);
}

void TKelpCompoundControlDragAndDropController::AutoScrollTimerTick(TObject*) {
  if (!FDragObject)
    return;
  kpUpdating(*SubClass(), [this] { FDragObject->DoAutoScroll(FAutoScrollDirection); });
  // The content moved under the cursor: the drag follows it.
  SubClass()->UpdateHotTrack(KeyboardShiftState());
}

void TKelpCompoundControlDragAndDropController::StartDropSource(TKelpDropActions actions,
                                                                IKelpDropSourceOperation* source,
                                                                TObject* sourceObject) {
  FDropSourceConfig->Clear();
  if (!DoStartDropSource(actions, sourceObject) || actions == 0)
    return;
  FIsPressed = false;
  FDropSourceObject = sourceObject;
  FDropSourceOperation = source;
  FDropSource = kpCreateDropSource(this, SubClass()->Owner());
  FDropSource->SetAllowedActions(actions);
  if (FDropSource->Providers()->Count() == 0 || !FDropSourceConfig->IsEmpty())
    FDropSource->Providers()->Add(New<TKelpDragDropDataProviderConfig>(FDropSourceConfig.get()));
  SubClass()->DoDropSourceData(FDropSource, sourceObject);
  FDropSource->Execute();
}

// ---- TKelpCompoundControlSubClass ------------------------------------------------------------

void TKelpCompoundControlSubClass::AfterConstruction() {
  inherited::AfterConstruction();
  kpUpdating(*this, [this] {
    FViewInfo.reset(CreateViewInfo());
    FHitTest.reset(CreateHitTest());
    FDragAndDropController.reset(CreateDragAndDropController());
  });
}

void TKelpCompoundControlSubClass::BeforeDestruction() {
  FDragAndDropController.reset();
  FHitTest.reset();
  FViewInfo.reset();
  inherited::BeforeDestruction();
}

TKelpCompoundControlDragAndDropController* TKelpCompoundControlSubClass::CreateDragAndDropController() {
  return New<TKelpCompoundControlDragAndDropController>(this);
}

TKelpHitTestInfo* TKelpCompoundControlSubClass::CreateHitTest() { return New<TKelpHitTestInfo>(); }

void TKelpCompoundControlSubClass::InvalidateRect(const RECT& rect) {
  if (!IsRectEmpty(&rect) && Host() != nullptr)
    Host()->InvalidateRect(rect);
}

void TKelpCompoundControlSubClass::UpdateHitTest(POINT p, TShiftState shift, bool calcHint) {
  FHitTest->Reset();
  FHitTest->HitPoint = p;
  FHitTest->CalcHint = calcHint;
  FHitTest->Shift = shift;
  if (FViewInfo)
    FViewInfo->CalculateHitTest(FHitTest.get());
}

int TKelpCompoundControlSubClass::GetCurrentDpi() { return Host() != nullptr ? Host()->GetCurrentDpi() : 96; }

POINT TKelpCompoundControlSubClass::ScreenToClient(POINT p) { return Host() != nullptr ? Host()->ScreenToClient(p) : p; }

void TKelpCompoundControlSubClass::UpdateHotTrack(TShiftState shift) { MouseMove(shift, ScreenToClient(kpMouseCursorPos())); }
