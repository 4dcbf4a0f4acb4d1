/*
 * Supplies layout, painting, mouse and scrolling helpers shared by controls. A padding object
 * reports edits through OnChanged. A sub-control option set ties a companion control to an owner:
 * it hooks the companion's window procedure, places it beside the owner, and turns its moves and
 * size changes into queued relayouts. TKelpOrderedAlign sorts children before the platform
 * arranges them, while the mouse tracker polls listed items from one shared timer. The remaining
 * routines paint through buffers or copies of a parent and calculate scroll steps; the spare align
 * list and the tracker are plain globals without locks.
 */
#include "Kelp.UI.Controls.Base.h"

#include "Kelp.Graphics.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.SystemApi.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Exceptions.h"
#include "Platform.Format.h"
#include "Platform.Graphics.h"
#include "Platform.Handles.h"
#include "Platform.ImageList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Null means that all four sides are 0, which also suits a RECT used as four border widths. It
// differs from empty: (5,5,5,5) is empty but not null.
bool IsNullRect(const RECT& rect) { return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0; }
bool IsEmptyRect(const RECT& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

TWinControl* AsWindowed(TControl* control) { return kpDynamicCast<TWinControl>(control); }


}  // namespace

// ---- TKelpPadding ------------------------------------------------------------------------------

TKelpPadding::TKelpPadding(int defaultValue)
    : FValues{defaultValue, defaultValue, defaultValue, defaultValue}, FDefaultValue(defaultValue) {}

const TPublishedProperties* TKelpPadding::PublishedProperties() {
  using C = TKelpPadding;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsAllStored>(kpProperty<&C::All, &C::SetAll>(L"All")),
      kpIndexedStored<&C::IsSideStored>(kpIndexedProperty<BottomIndex, &C::Value, &C::SetValue>(L"Bottom")),
      kpIndexedStored<&C::IsSideStored>(kpIndexedProperty<LeftIndex, &C::Value, &C::SetValue>(L"Left")),
      kpIndexedStored<&C::IsSideStored>(kpIndexedProperty<RightIndex, &C::Value, &C::SetValue>(L"Right")),
      kpIndexedStored<&C::IsSideStored>(kpIndexedProperty<TopIndex, &C::Value, &C::SetValue>(L"Top")),
      kpStored<&C::IsScalableStored>(kpProperty<&C::Scalable, &C::SetScalable>(L"Scalable")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// An index outside 0 to 3 raises EArgumentOutOfRangeException. SetValue relies on this check.
int TKelpPadding::Value(int index) const {
  if (index < 0 || index > 3)
    throw EArgumentOutOfRangeException(Format(L"Padding index %d is out of range", index));
  return FValues[index];
}

void TKelpPadding::SetValue(int index, int value) {
  // The comparison goes through Value so that a bad index raises before FValues is written.
  if (Value(index) == value)
    return;
  FValues[index] = value;
  DoChanged();
}

bool TKelpPadding::AllEqual() const noexcept {
  return FValues[0] == FValues[1] && FValues[1] == FValues[2] && FValues[2] == FValues[3];
}

// Mixed sides give 0, the same answer as four zero sides; only AllEqual tells the two apart.
int TKelpPadding::All() const noexcept { return AllEqual() ? Left() : 0; }

void TKelpPadding::SetAll(int value) {
  // Testing All() == value would not do here: with mixed sides All() is 0, so SetAll(0) would be
  // taken for no change and the sides would stay mixed.
  if (AllEqual() && Left() == value)
    return;
  // Filling the array directly raises one notification instead of one for each side.
  std::fill(std::begin(FValues), std::end(FValues), value);
  DoChanged();
}

void TKelpPadding::SetScalable(bool value) {
  if (FScalable == value)
    return;
  FScalable = value;
  DoChanged();
}

void TKelpPadding::Assign(TPersistent* source) {
  if (auto* padding = kpDynamicCast<TKelpPadding>(source)) {
    // The four values are copied at once and one change is reported, even when nothing differs.
    // FScalable and FDefaultValue of this object stay as they are. The margins branch below uses
    // the setters instead, so it reports each side that differs.
    std::copy(std::begin(padding->FValues), std::end(padding->FValues), std::begin(FValues));
    DoChanged();
  } else if (auto* margins = kpDynamicCast<TMargins>(source)) {
    SetLeft(margins->Left());
    SetTop(margins->Top());
    SetRight(margins->Right());
    SetBottom(margins->Bottom());
  }
}

void TKelpPadding::SetFromRect(const RECT& rect) {
  SetBottom(rect.bottom);
  SetLeft(rect.left);
  SetRight(rect.right);
  SetTop(rect.top);
}

RECT TKelpPadding::GetMargins() const noexcept { return RECT{Left(), Top(), Right(), Bottom()}; }

RECT TKelpPadding::GetScaledMargins(int targetDpi) const noexcept {
  if (!FScalable || targetDpi == 96)
    return GetMargins();
  const float factor = static_cast<float>(targetDpi) / 96.0f;
  // Fractions are cut toward zero: 5 at 144 DPI is 7.5 and becomes 7, and -5 becomes -7.
  auto scale = [factor](int value) { return static_cast<int>(std::trunc(static_cast<float>(value) * factor)); };
  return RECT{scale(Left()), scale(Top()), scale(Right()), scale(Bottom())};
}

// All and the single sides are never stored together. With a default of 2, four sides of 4 store
// only All; one side of 4 among sides of 2 stores only that side, since the others already have
// the default.
bool TKelpPadding::IsAllStored() const noexcept { return AllEqual() && Left() != FDefaultValue; }

bool TKelpPadding::IsSideStored(int index) const noexcept {
  return index >= 0 && index <= 3 && FValues[index] != FDefaultValue && !AllEqual();
}

// True as soon as one property differs from its default; an FScalable that is off is enough.
bool TKelpPadding::IsStored() const noexcept {
  if (IsAllStored() || !FScalable)
    return true;
  for (int index = 0; index < 4; ++index)
    if (IsSideStored(index))
      return true;
  return false;
}

std::wstring TKelpPadding::ToString() const { return Format(L"(%d,%d,%d,%d)", Left(), Top(), Right(), Bottom()); }

void TKelpPadding::DoChanged() {
  if (OnChanged)
    OnChanged(this);
}

// ---- TKelpSubControlOptions --------------------------------------------------------------------

TKelpSubControlOptions::TKelpSubControlOptions(TControl* owner) : FOwner(owner) {}

TKelpSubControlOptions::~TKelpSubControlOptions() {
  // The companion must get its own window procedure back first, because the installed one is bound
  // to this object. Queued calls hold this pointer as well, so they are removed next.
  Detach();
  TKelpMainThread::RemoveQueuedEvents(this);
}

const TPublishedProperties* TKelpSubControlOptions::PublishedProperties() {
  using C = TKelpSubControlOptions;
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&C::Align, &C::SetAlign>(L"Align", TKelpBooleanHelper::Names),
      kpProperty<&C::Control, &C::SetControl>(L"Control"),
      kpProperty<&C::Indent, &C::SetIndent>(L"Indent"),
      kpEnumProperty<&C::Position, &C::SetPosition>(L"Position", kpBorderNames),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

template <class T>
void TKelpSubControlOptions::StoreOption(T& field, T value) {
  // Without a companion the options have no effect on the layout, so the value is kept and nobody
  // is told.
  if (field == value)
    return;
  field = value;
  if (FControl != nullptr)
    Changed();
}

void TKelpSubControlOptions::SetAlign(TKelpBoolean value) { StoreOption(FAlign, value); }
void TKelpSubControlOptions::SetPosition(TKelpBorder value) { StoreOption(FPosition, value); }
// A negative value is raised to 0. GetIndent reads a negative field as "use the default gap", so
// that state cannot be reached again through this setter.
void TKelpSubControlOptions::SetIndent(int value) { StoreOption(FIndent, std::max(value, 0)); }

void TKelpSubControlOptions::SetControl(TControl* value) {
  if (value == FControl)
    return;
  // Refuses the owner itself and each of its ancestors: the companion becomes a sibling of the
  // owner, and a parent cannot be placed inside itself.
  if (value != nullptr && kpIsChild(value, FOwner))
    throw EInvalidArgument(L"The control cannot be set as sub-control");
  Detach();
  if (value != nullptr) {
    // The field and the saved procedure are set before CheckControl, which reads FControl and,
    // when the parent does not match, calls SetControl(nullptr). That nested call detaches and
    // puts the saved procedure back, so it has to be the real one by then.
    FControl = value;
    FSavedWindowProc = value->WindowProc();
    value->SetParent(FOwner->Parent());
    if (!CheckControl())
      throw EInvalidArgument(L"The control cannot be set as sub-control");
    value->SetWindowProc(TKelpWndMethod::Bind<&TKelpSubControlOptions::WindowProc>(this));
    // Registered under the owner, so the owner has to pass its notifications on to Notification
    // for a destroyed companion to be forgotten.
    value->FreeNotification(FOwner);
    value->BringToFront();
    UpdateVisibility();
  }
  Changed();
}

void TKelpSubControlOptions::Detach() {
  // The field is cleared before the hook is undone, so code reached from the calls below finds no
  // companion. A second Detach does nothing.
  TControl* control = std::exchange(FControl, nullptr);
  if (control == nullptr)
    return;
  control->RemoveFreeNotification(FOwner);
  control->SetWindowProc(std::exchange(FSavedWindowProc, TKelpWndMethod()));
}

// A companion that left the owner's parent is let go; one that stays is made fit to be placed.
bool TKelpSubControlOptions::CheckControl() {
  if (FControl == nullptr)
    return false;
  // SetControl(nullptr) also reports the change, so the owner takes back the room of a companion
  // that has moved to another parent.
  if (FControl->Parent() != FOwner->Parent()) {
    SetControl(nullptr);
    return false;
  }
  // With another alignment the parent would place the companion itself and override AlignControl.
  if (FControl->Align() != alNone)
    FControl->SetAlign(alNone);
  // The gap comes from GetIndent alone, so the companion's own margins are zeroed, through the
  // published TKelpMargins where there is one and through the platform margins otherwise.
  TKelpMargins* margins = nullptr;
  if (TKelpControls::GetMargins(FControl, margins)) {
    margins->SetAll(0);
  } else {
    FControl->Margins()->SetBounds(0, 0, 0, 0);
    FControl->SetAlignWithMargins(false);
  }
  return FControl != nullptr;
}

void TKelpSubControlOptions::AssignTo(TPersistent* dest) {
  auto* options = kpDynamicCast<TKelpSubControlOptions>(dest);
  if (options == nullptr) {
    inherited::AssignTo(dest);
    return;
  }
  // The companion goes first, so each later setter that changes a value reports it. SetControl
  // raises when the companion is the destination's owner or one of its ancestors, and then nothing
  // else is copied.
  options->SetControl(FControl);
  options->SetPosition(FPosition);
  options->SetIndent(FIndent);
  options->SetAlign(FAlign);
}

void TKelpSubControlOptions::Changed() {
  if (FOwner->IsDestroying())
    return;
  // AdjustSize lets an auto-sized owner take the new room into account. The explicit BoundsChanged
  // or Resize follows because the companion must be placed again even when the owner's size stays
  // the same.
  FOwner->AdjustSize();
  if (auto* libraryControl = kpDynamicCast<TKelpCustomControl>(FOwner))
    libraryControl->BoundsChanged();
  else
    FOwner->Resize();
  FOwner->Invalidate();
}

void TKelpSubControlOptions::QueueChanged() {
  // The call runs later on the main thread, and this is passed as its tag so that the destructor
  // can withdraw it.
  TKelpMainThread::QueueProc([this] { Changed(); }, this);
}

void TKelpSubControlOptions::Notification(TComponent* component, TOperation operation) {
  // The companion is being destroyed, so unlike Detach this touches neither its window procedure
  // nor its notifications and only forgets both pointers.
  if (operation == opRemove && component != nullptr && component == FControl) {
    FControl = nullptr;
    FSavedWindowProc = TKelpWndMethod();
  }
}

void TKelpSubControlOptions::UpdateVisibility() {
  if (FControl != nullptr)
    FControl->SetVisible(FOwner->Visible());
}

int TKelpSubControlOptions::GetIndent() const {
  // The default gap is 5 beside the owner and 2 above or below it. The object's DPI is used when
  // known, the screen's when it is 0.
  const int indent = FIndent >= 0 ? FIndent : (IsSide() ? 5 : 2);
  int dpi = kpDpiForObject(FOwner);
  if (dpi == 0)
    dpi = kpDpiForScreen();
  return kpDpiScale(indent, dpi);
}

bool TKelpSubControlOptions::AlignControl(RECT& rect) {
  if (!CheckControl())
    return false;
  RECT r = rect;
  // The caller's rectangle is in the owner's coordinates, but the companion is a sibling and needs
  // the parent's. With the owner at (100,50), rect (0,0,200,30), a 40x20 companion on the left and
  // a gap of 5, r becomes (100,55,140,75) and rect.left becomes 45.
  OffsetRect(&r, FOwner->Left(), FOwner->Top());
  const int width = FControl->Width();
  const int height = FControl->Height();
  const int indent = GetIndent();
  auto centreVertically = [&] {
    // Dividing by 2.0 and flooring rounds down for negative sums too: -3 gives -2, where integer
    // division would give -1.
    r.top = static_cast<int>(std::floor((r.top + r.bottom - height) / 2.0));
    r.bottom = r.top + height;
  };
  // FAlign works differently by side. Left and right centre the companion unless it is True, which
  // stretches it to the full height. Top and bottom stretch it to the full width unless it is
  // False, which keeps its own width at the left edge. Each case also takes companion and gap off
  // the caller's rectangle.
  switch (FPosition) {
    case mLeft:
      r.right = r.left + width;
      if (FAlign != TKelpBoolean::True)
        centreVertically();
      rect.left += indent + width;
      break;
    case mTop:
      r.bottom = r.top + height;
      if (FAlign == TKelpBoolean::False)
        r.right = r.left + width;
      rect.top += indent + height;
      break;
    case mRight:
      r.left = r.right - width;
      if (FAlign != TKelpBoolean::True)
        centreVertically();
      rect.right -= indent + width;
      break;
    case mBottom:
      r.top = r.bottom - height;
      if (FAlign == TKelpBoolean::False)
        r.right = r.left + width;
      rect.bottom -= indent + height;
      break;
  }
  if (FControl->AutoSize()) {
    int autoWidth = kpRectWidth(r);
    int autoHeight = kpRectHeight(r);
    if (FControl->CanAutoSize(autoWidth, autoHeight)) {
      // The room taken from rect was measured with the old size, so a new automatic size queues
      // another pass. Remembering the last size ends this: an unchanged answer queues nothing.
      if (autoWidth != kpRectWidth(FLastAutoSize) || autoHeight != kpRectHeight(FLastAutoSize)) {
        FLastAutoSize = RECT{0, 0, autoWidth, autoHeight};
        QueueChanged();
      }
      r.right = r.left + autoWidth;
      r.bottom = r.top + autoHeight;
    }
  }
  // SetControlBounds raises csAligning during the move, which keeps WindowProc from queueing a
  // relayout for a move made here.
  TKelpControls::SetControlBounds(FControl, r);
  return true;
}

// Used as a pair with AfterAutoSize around the owner's own measuring. With a 40x24 companion at
// the side and a gap of 5, a width of 200 is offered as 155; an answer of 150x20 then grows to
// 195x24.
void TKelpSubControlOptions::BeforeAutoSize(int& width, int& height) const {
  if (FControl == nullptr)
    return;
  if (IsSide())
    width -= GetIndent() + FControl->Width();
  else
    height -= GetIndent() + FControl->Height();
}

void TKelpSubControlOptions::AfterAutoSize(int& width, int& height) const {
  if (FControl == nullptr)
    return;
  if (IsSide()) {
    height = std::max(height, FControl->Height());
    width += GetIndent() + FControl->Width();
  } else {
    width = std::max(width, FControl->Width());
    height += GetIndent() + FControl->Height();
  }
}

bool TKelpSubControlOptions::TrySetFocus() {
  TWinControl* windowed = AsWindowed(FControl);
  if (windowed == nullptr || !windowed->CanFocus())
    return false;
  windowed->SetFocus();
  return true;
}

void TKelpSubControlOptions::WindowProc(TMessage& message) {
  // Only a real move or resize counts: with both SWP_NOSIZE and SWP_NOMOVE set, neither happened.
  // The relayout is queued, not run, because the companion has not handled this message yet; the
  // saved procedure gets every message afterwards.
  if (message.Msg == WM_WINDOWPOSCHANGED && FControl != nullptr && (FControl->ControlState() & csAligning) == 0) {
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(message.LParam);
    if (pos == nullptr || (pos->flags & SWP_NOSIZE) == 0 || (pos->flags & SWP_NOMOVE) == 0)
      QueueChanged();
  }
  FSavedWindowProc(message);
}

// ---- TKelpOrderedAlign ---------------------------------------------------------------------------

namespace {

// The sort keys are read once per child, so the comparison never looks up a property.
struct TAlignEntry {
  TControl* Control;
  int Rank;
  int64_t Order;
  int Position;  // the tie-break: ascending
};

// Lower ranks are placed first. Client children come after the four edges, so they get what the
// edges leave.
int AlignRank(TAlign align) {
  switch (align) {
    case alTop: return 0;
    case alBottom: return 1;
    case alLeft: return 2;
    case alRight: return 3;
    case alClient: return 4;
    case alNone: return 5;
    default: return 6;
  }
}

int64_t AlignOrderOf(TControl* control) {
  // The order is looked up by property name, so controls without an integer AlignOrder take part
  // with 0.
  const TPropInfo* prop = kpFindPropInfo(control->ClassType(), L"AlignOrder");
  return prop != nullptr && prop->Kind() == TTypeKind::Integer ? kpGetOrdProp(control, *prop) : 0;
}

int AlignPositionOf(const TControl* control) {
  switch (control->Align()) {
    case alTop: return control->Top();
    // Bottom and right are negated so that the outermost control sorts first. Bottom controls at
    // 300 and 340 give -300 and -340, so the one at 340 is placed first and keeps the edge.
    case alBottom: return -control->Top();
    case alLeft: return control->Left();
    case alRight: return -control->Left();
    default: return 0;
  }
}

// Reused across calls; a nested call (a child's alignment inside the parent's) takes its own.
std::vector<TAlignEntry> GSpareAlignList;
bool GSpareAlignListInUse = false;

}  // namespace

void TKelpOrderedAlign::AlignControls(TWinControl* control, RECT& rect) {
  std::vector<TAlignEntry> ownList;
  const bool useSpare = !GSpareAlignListInUse;
  std::vector<TAlignEntry>& list = useSpare ? GSpareAlignList : ownList;
  // Runs on exceptions too. Clearing keeps the spare list's capacity for the next call, and if the
  // flag stayed set, later calls would all allocate their own list.
  struct TGiveBack {
    bool Spare;
    std::vector<TAlignEntry>& List;
    ~TGiveBack() {
      List.clear();
      if (Spare)
        GSpareAlignListInUse = false;
    }
  } giveBack{useSpare, list};
  if (useSpare)
    GSpareAlignListInUse = true;

  for (int i = 0; i < control->ControlCount(); ++i) {
    TControl* child = control->Controls(i);
    // Hidden children take no room and are left out, except those with alNone.
    if (child->Visible() || child->Align() == alNone)
      list.push_back(TAlignEntry{child, AlignRank(child->Align()), AlignOrderOf(child), AlignPositionOf(child)});
  }
  // Being stable, the sort leaves children with equal keys in their order within the parent.
  std::stable_sort(list.begin(), list.end(), [](const TAlignEntry& a, const TAlignEntry& b) {
    if (a.Rank != b.Rank)
      return a.Rank < b.Rank;
    if (a.Order != b.Order)
      return a.Order < b.Order;
    return a.Position < b.Position;
  });

  control->AdjustClientRect(rect);
  for (const TAlignEntry& entry : list) {
    TControl* child = entry.Control;
    if (child->Align() == alClient) {
      const RECT margins = child->AlignWithMargins() ? child->Margins()->AsRect() : RECT{};
      TKelpControls::SetControlBounds(child, kpAlignRect(alClient, child->BoundsRect(), margins, rect));
    } else {
      control->ArrangeControl(child, rect);
    }
  }
  // AdjustSize may start another alignment of the same control. The spare list still counts as in
  // use here, so such a nested call works on its own vector.
  control->ControlsAligned();
  if (control->Showing())
    control->AdjustSize();
}

// ---- TKelpMouseTracker ---------------------------------------------------------------------------

namespace {
TKelpMouseTracker* GMouseTracker = nullptr;
}

// Registered only while an item is listed: Add starts the timer, the last Remove stops it.
TKelpMouseTracker::TKelpMouseTracker() {
  SetEnabled(false);
  // Leaving is found by polling, so MouseLeave follows the cursor with a delay of about one
  // interval, 50 ms.
  SetInterval(50);
}

TKelpMouseTracker* TKelpMouseTracker::Instance() {
  if (GMouseTracker == nullptr)
    GMouseTracker = New<TKelpMouseTracker>();
  return GMouseTracker;
}

void TKelpMouseTracker::RemoveControl(TControl* control) {
  // Reads the global instead of calling Instance, so removing a control never creates the tracker.
  if (GMouseTracker == nullptr)
    return;
  if (IKelpMouseTracking* item = kpSupports<IKelpMouseTracking>(control))
    GMouseTracker->Remove(item);
}

bool TKelpMouseTracker::CanAdd(IKelpMouseTracking* const& item) {
  if (item == nullptr || !item->IsMouseAtControl())
    return false;
  // The item hears MouseEnter before it is accepted. One the mouse has already left is refused and
  // hears nothing, so it gets no MouseLeave either.
  item->MouseEnter();
  return true;
}

void TKelpMouseTracker::TimerObject(IKelpMouseTracking* const& item) {
  if (item->IsMouseAtControl())
    return;
  // The pointer is copied because item is a reference that may lie in the list Remove changes.
  // Removal comes before MouseLeave, so the item is no longer listed when its handler runs.
  IKelpMouseTracking* leaving = item;
  Remove(leaving);
  leaving->MouseLeave();
}

void kpStopMouseTracker() noexcept { kpFreeAndNil(GMouseTracker); }

// ---- TKelpMouseWheel -------------------------------------------------------------------------------

int TKelpMouseWheel::GetScrollLines(TShiftState shift) {
  // Ctrl wins over Alt when both are held. A configured count of 0 or less means the system's
  // wheel setting.
  int lines = ScrollLinesDefault;
  if (shift & ssCtrl)
    lines = ScrollLinesCtrl;
  else if (shift & ssAlt)
    lines = ScrollLinesAlt;
  return lines > 0 ? lines : TMouse::WheelScrollLines();
}

void TKelpMouseWheel::HWheelToWheel(TMessage& message) {
  if (message.Msg != WM_MOUSEHWHEEL)
    return;
  // Rewrites the message in place as a vertical wheel with Shift held. The sign flips because a
  // positive horizontal delta means right, while a positive vertical one means up: 120 becomes
  // -120.
  const WORD keys = LOWORD(message.WParam) | MK_SHIFT;
  const auto delta = static_cast<short>(HIWORD(message.WParam));
  message.Msg = WM_MOUSEWHEEL;
  message.WParam = MAKEWPARAM(keys, static_cast<WORD>(static_cast<short>(-delta)));
}

// ---- TKelpControls ---------------------------------------------------------------------------------

void TKelpControls::SetControlBounds(TControl* control, const RECT& rect) {
  // The state lasts only while the bounds are set. TKelpSubControlOptions::WindowProc tests it to
  // tell placement by a parent or owner from a move made elsewhere.
  TControlStateScope aligning(*control, csAligning);
  control->SetBoundsRect(rect);
}

namespace {

// The theme library's paint buffer over a rectangle of a DC; ended (with the update) at scope end.
class TBufferedPaintScope {
public:
  TBufferedPaintScope(HDC target, const RECT& rect) noexcept {
    BP_PAINTPARAMS params{};
    params.cbSize = sizeof(params);
    // A failure raises nothing and leaves Buffer() null, which the caller must test before using
    // DC().
    FBuffer = kpUxThemeApi().BeginBufferedPaint(target, &rect, BPBF_TOPDOWNDIB, &params, &FDC);
  }
  ~TBufferedPaintScope() {
    if (FBuffer != nullptr)
      kpUxThemeApi().EndBufferedPaint(FBuffer, TRUE);
  }
  TBufferedPaintScope(const TBufferedPaintScope&) = delete;
  TBufferedPaintScope& operator=(const TBufferedPaintScope&) = delete;

  HPAINTBUFFER Buffer() const noexcept { return FBuffer; }
  HDC DC() const noexcept { return FDC; }

private:
  HPAINTBUFFER FBuffer = nullptr;
  HDC FDC = nullptr;
};

void GlassPaint(TWinControl* control, HDC dc, const RECT& rect) {
  TBufferedPaintScope buffer(dc, rect);
  if (buffer.Buffer() == nullptr)
    return;
  const auto bufferDC = reinterpret_cast<WPARAM>(buffer.DC());
  control->Perform(WM_ERASEBKGND, bufferDC, static_cast<LPARAM>(bufferDC));
  control->Perform(WM_PRINTCLIENT, bufferDC, PRF_CLIENT);
  // GDI drawing leaves the alpha bytes at 0, which would show as transparent on glass, so alpha is
  // set to 255 after all painting. Controls with csPaintBlackOpaqueOnGlass are left as painted.
  if ((control->ControlStyle() & csPaintBlackOpaqueOnGlass) == 0)
    kpUxThemeApi().BufferedPaintSetAlpha(buffer.Buffer(), &rect, 255);
}

void MemoryPaint(TWinControl* control, HDC dc, const RECT& rect) {
  const int width = kpRectWidth(rect);
  const int height = kpRectHeight(rect);
  TMemoryDC memory(CreateCompatibleDC(dc));
  // Made from the target DC, not the memory DC: a new memory DC holds a monochrome bitmap, and a
  // bitmap compatible with it would be monochrome too.
  TGdiObject<HBITMAP> bitmap(CreateCompatibleBitmap(dc, width, height));
  if (!memory || !bitmap)
    throw ENotEnoughGraphicResources(L"paint buffer", width, height);
  {
    // The inner block puts the old bitmap back before the new one is deleted, as a bitmap still
    // selected into a DC cannot be deleted.
    TSelectedObject selected(memory.Get(), bitmap.Get());
    // The bitmap covers only the update rectangle, and the shifted origin lets the control paint
    // in its own coordinates. For (40,10,140,60) the bitmap is 100x50 and client point (40,10)
    // lands on its pixel (0,0). BitBlt reads from the same logical coordinates.
    SetWindowOrgEx(memory.Get(), rect.left, rect.top, nullptr);
    const auto memoryDC = reinterpret_cast<WPARAM>(memory.Get());
    control->Perform(WM_ERASEBKGND, memoryDC, static_cast<LPARAM>(memoryDC));
    control->Perform(WM_PAINT, memoryDC, 0);
    BitBlt(dc, rect.left, rect.top, width, height, memory.Get(), rect.left, rect.top, SRCCOPY);
  }
}

}  // namespace

void TKelpControls::BufferedPaint(TWinControl* control) {
  TPaintScope paint(control->Handle());
  const RECT rect = paint.PaintRect();
  if (paint.DC() == nullptr || IsEmptyRect(rect))
    return;
  // Both routes send paint messages back to the control with a DC in WParam. Its handler must draw
  // into that DC and not call BufferedPaint again, or the two would recurse.
  if ((control->ControlState() & csGlassPaint) != 0 && kpIsCompositionEnabled())
    GlassPaint(control, paint.DC(), rect);
  else
    MemoryPaint(control, paint.DC(), rect);
}

bool TKelpControls::IsMouseAtControl(TControl* control, TWinControl* window) {
  if (control == nullptr || window == nullptr || !window->HandleAllocated())
    return false;
  // A control that holds the capture counts as under the mouse wherever the cursor is, so dragging
  // outside it does not end the hover.
  if (GetCaptureControl() == control)
    return true;
  if (!IsControlVisible(control))
    return false;
  const POINT point = kpMouseCursorClientPos(control);
  RECT client = control->ClientRect();
  if (!PtInRect(&client, point))
    return false;
  // The bounds alone do not decide; the control's own hit test can still refuse the point.
  return control->Perform(CM_HITTEST, 0, TCMHitTest::Pack(point)) != 0;
}

bool TKelpControls::IsControlVisible(TControl* control) {
  if (control == nullptr)
    return false;
  if (TWinControl* windowed = AsWindowed(control))
    return windowed->HandleAllocated() && IsWindowVisible(windowed->Handle());
  return control->Visible() && (control->Parent() == nullptr || IsControlVisible(control->Parent()));
}

void TKelpControls::ScaleChanging(TWinControl* control, bool& savedAutoSize) {
  // Must be matched by ScaleChanged with the same savedAutoSize, or alignment stays disabled and
  // the children keep csAnchorMove.
  control->DisableAlign();
  savedAutoSize = control->AutoSize();
  for (int i = 0; i < control->ControlCount(); ++i) {
    TControl* child = control->Controls(i);
    child->SetControlState(child->ControlState() | csAnchorMove);
  }
  control->SetAutoSize(false);
}

void TKelpControls::ScaleChanged(TWinControl* control, bool savedAutoSize) {
  for (int i = 0; i < control->ControlCount(); ++i) {
    TControl* child = control->Controls(i);
    child->SetControlState(child->ControlState() & ~csAnchorMove);
    child->UpdateBoundsRect(child->BoundsRect());
  }
  // Automatic sizing returns while alignment is still held off, so the layout is settled once, by
  // EnableAlign.
  control->SetAutoSize(savedAutoSize);
  control->EnableAlign();
}

bool TKelpControls::WndProc(TControl* control, TMessage& message) {
  if (message.Msg != WM_SETCURSOR)
    return false;
  TWinControl* windowed = AsWindowed(control);
  if (windowed == nullptr)
    return false;
  WMSetCursor(windowed, message);
  return message.Result == 1;
}

void TKelpControls::WMSetCursor(TWinControl* control, TMessage& message) {
  // Only the client area of this very window is handled; borders, and messages passed up from
  // child windows, are left alone.
  if (LOWORD(message.LParam) != HTCLIENT || !control->HandleAllocated() ||
      reinterpret_cast<HWND>(message.WParam) != control->Handle())
    return;
  // A screen cursor other than crDefault overrides everything. Otherwise the capturing control is
  // asked, or the child under the mouse, and this control is the fallback when that gives
  // crDefault.
  TCursor cursor = TScreen::Cursor();
  if (cursor == crDefault) {
    TControl* source = GetCaptureControl();
    if (source == nullptr)
      source = control->ControlAtPos(kpMouseCursorClientPos(control), false);
    if (source != nullptr)
      cursor = GetCursor(source);
    if (cursor == crDefault)
      cursor = GetCursor(control);
  }
  ::SetCursor(TScreen::Cursors(cursor));
  // A result of 1 ends the processing of the message, so no parent window sets the cursor again.
  // WndProc reports it as handled.
  message.Result = 1;
}

TCursor TKelpControls::GetCursor(TControl* control) {
  if (IKelpCursorProvider* provider = kpSupports<IKelpCursorProvider>(control))
    return provider->GetCursor(kpMouseCursorClientPos(control));
  return control->Cursor();
}

// Library controls publish their margins as a TKelpMargins named Margins; the platform's own
// controls have none.
bool TKelpControls::GetMargins(TControl* control, TKelpMargins*& margins) {
  margins = nullptr;
  if (control == nullptr)
    return false;
  const TPropInfo* prop = kpFindPropInfo(control->ClassType(), L"Margins");
  // The class is checked because a property called Margins may hold another type, and the
  // static_cast below depends on the answer.
  if (prop != nullptr && prop->Kind() == TTypeKind::Class &&
      prop->PropClass()->InheritsFrom(TKelpMargins::StaticClassType()))
    margins = static_cast<TKelpMargins*>(kpGetObjectProp(control, *prop));
  return margins != nullptr;
}

void TKelpControls::ApplyMargins(TControl* control, const RECT& rect) {
  control->Margins()->SetBounds(rect.left, rect.top, rect.right, rect.bottom);
  // Four zero sides switch the margins off altogether.
  control->SetAlignWithMargins(!IsNullRect(rect));
}

// ---- Free routines ---------------------------------------------------------------------------------

void kpMessageBeep(TMsgDlgType dialogType) {
  // Indexed by TMsgDlgType, so the entries must stay in the order of that enumeration. The 0 plays
  // the default sound.
  static constexpr UINT beeps[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION, 0};
  MessageBeep(dialogType <= mtCustom ? beeps[dialogType] : 0);
}

namespace {

// Target paints itself into DC as a copy (csPaintCopy), DC's origin moved by Offset so that it
// paints in its own coordinates. Nothing when Visible (in Target's coordinates) is not visible in
// DC or Target's window is hidden.
void PaintCopy(TWinControl* target, HDC dc, POINT offset, const RECT& visible) {
  // The previous origin is kept and restored at the end. If painting raises, the TSavedDC of the
  // calling routine restores it instead.
  POINT origin{};
  OffsetWindowOrgEx(dc, offset.x, offset.y, &origin);
  if (RectVisible(dc, &visible) && target->HandleAllocated() && IsWindowVisible(target->Handle())) {
    TControlStateScope copying(*target, csPaintCopy);
    const auto targetDC = reinterpret_cast<WPARAM>(dc);
    target->Perform(WM_ERASEBKGND, targetDC, static_cast<LPARAM>(targetDC));
    target->Perform(WM_PAINT, targetDC, 0);
  }
  SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
}

// A windowed sibling below the control, and its windowed children, clipped to its bounds.
void PaintSibling(TWinControl* sibling, HDC dc, POINT offset) {
  TSavedDC saved(dc);
  // The DC is in the control's coordinates here and offset is control minus sibling. For a control
  // at (50,20) and a 100x40 sibling at (30,10), offset is (20,10) and the clip is (-20,-10,80,30).
  // Nested children narrow the clip further.
  IntersectClipRect(dc, -offset.x, -offset.y, -offset.x + sibling->Width(), -offset.y + sibling->Height());
  PaintCopy(sibling, dc, offset, RECT{0, 0, sibling->Width(), sibling->Height()});
  for (int i = 0; i < sibling->ControlCount(); ++i) {
    TWinControl* child = AsWindowed(sibling->Controls(i));
    if (child != nullptr && child->Visible())
      PaintSibling(child, dc, POINT{offset.x - child->Left(), offset.y - child->Top()});
  }
}

}  // namespace

void kpDrawParentBackground(TControl* control, HDC dc, const RECT& rect, bool drawSiblings) {
  TWinControl* parent = control->Parent();
  if (parent == nullptr) {
    // A windowed control without a parent control may still sit in a foreign parent window; the
    // control behind that window is used if there is one. Siblings are skipped then, as
    // parent->Controls need not list this control.
    TWinControl* windowed = AsWindowed(control);
    if (windowed != nullptr && windowed->HandleAllocated())
      parent = FindControl(GetParent(windowed->Handle()));
    drawSiblings = false;
  }
  if (parent == nullptr)
    return;
  TSavedDC saved(dc);
  IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
  RECT inParent = rect;
  OffsetRect(&inParent, control->Left(), control->Top());
  PaintCopy(parent, dc, POINT{control->Left(), control->Top()}, inParent);
  if (!drawSiblings || !control->Visible())
    return;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* sibling = parent->Controls(i);
    // Controls run from the bottom of the z-order up, so stopping at the control itself paints
    // only the siblings below it.
    if (sibling == control)
      break;
    TWinControl* windowed = AsWindowed(sibling);
    if (windowed != nullptr && windowed->Visible())
      PaintSibling(windowed, dc, POINT{control->Left() - windowed->Left(), control->Top() - windowed->Top()});
  }
}

void kpInvalidateRect(TWinControl* control, const RECT& rect, bool erase) {
  if (control->HandleAllocated() && !control->IsDestroying())
    InvalidateRect(control->Handle(), &rect, erase);
}

void kpInvalidateBorders(TWinControl* control, const RECT& rect, const RECT& borders, bool erase) {
  if (IsNullRect(borders) || !control->HandleAllocated() || control->IsDestroying())
    return;
  // Opposite borders that meet leave no hole, so the whole rectangle is invalidated. Otherwise
  // 2-pixel borders on a 100x40 rectangle leave a 96x36 interior untouched.
  if (borders.left + borders.right >= kpRectWidth(rect) || borders.top + borders.bottom >= kpRectHeight(rect)) {
    InvalidateRect(control->Handle(), &rect, erase);
    return;
  }
  TGdiObject<HRGN> frame(CreateRectRgnIndirect(&rect));
  const RECT inner{rect.left + borders.left, rect.top + borders.top, rect.right - borders.right,
                   rect.bottom - borders.bottom};
  TGdiObject<HRGN> hole(CreateRectRgnIndirect(&inner));
  // When a region cannot be made or combined, repainting too much is preferred to missing the
  // borders.
  if (!frame || !hole || CombineRgn(frame.Get(), frame.Get(), hole.Get(), RGN_DIFF) == ERROR) {
    InvalidateRect(control->Handle(), &rect, erase);
    return;
  }
  InvalidateRgn(control->Handle(), frame.Get(), erase);
}

RECT kpInflateByIndent(const RECT& rect, int targetDpi) {
  // An empty rectangle is returned unchanged, as inflating it would give an area to something that
  // has none.
  if (IsEmptyRect(rect))
    return rect;
  RECT result = rect;
  const int indent = kpDpiScale(5, targetDpi);
  InflateRect(&result, indent, indent);
  return result;
}

bool kpIsChild(const TControl* parent, const TControl* control) {
  // The walk starts at the control itself, so a control counts as its own child. A null control
  // gives false.
  for (const TControl* c = control; c != nullptr; c = c->Parent())
    if (c == parent)
      return true;
  return false;
}

bool kpSafeSetFocus(TWinControl* control) {
  // Every failure becomes false, including an exception from a focus handler. Null is accepted
  // too, since IsControlVisible answers false for it.
  try {
    if (!TKelpControls::IsControlVisible(control) || !control->CanFocus())
      return false;
    control->SetFocus();
    return true;
  } catch (...) {
    return false;
  }
}

void kpOpenHyperlink(TObject* sender, const TKelpHyperlinkEvent& event, const std::wstring& url) {
  bool handled = false;
  if (event)
    event(sender, url, handled);
  // The address "_" is never opened, so such a link works only through its event. The handler
  // receives the text untrimmed.
  if (!handled && url != L"_")
    ShellExecute(kpTrim(url));
}

bool kpIsDropDownKey(WORD key, TShiftState shift) {
  // Masking drops the mouse button bits, so a held button does not stop the key from matching.
  const TShiftState modifiers = shift & (ssShift | ssAlt | ssCtrl);
  return (key == VK_F4 && modifiers == 0) || (key == VK_DOWN && modifiers == ssAlt);
}

bool kpIsShiftPressed(TShiftState test, TShiftState shift) {
  if ((shift & test) != test)
    return false;
  // The other modifiers must be up, but mouse buttons do not count: testing ssCtrl accepts Ctrl
  // with the left button and refuses Ctrl with Shift.
  const TShiftState others = (ssShift | ssAlt | ssCtrl) & ~test;
  return (shift & others) == 0;
}

int kpCalculateAutoScroll(POINT p, const RECT& rect, int targetDpi, int& interval, bool allowHorz, bool allowVert) {
  bool preferVert = false;
  if (allowVert) {
    // Distances outside the area are positive and those inside negative, so the larger one is the
    // nearer or further crossed edge. In a 200x200 area the point (190,196) gives -4 vertically
    // and -10 horizontally, and vertical scrolling wins. Ties go to horizontal.
    const LONG outsideVert = std::max(p.y - rect.bottom, rect.top - p.y);
    const LONG outsideHorz = std::max(p.x - rect.right, rect.left - p.x);
    preferVert = outsideHorz < outsideVert;
  }
  const int zone = kpDpiScale(32, targetDpi);
  const RECT inner{rect.left + zone, rect.top + zone, rect.right - zone, rect.bottom - zone};
  int direction = kpAutoScrollNone;
  auto vertical = [&] {
    if (allowVert && p.y < inner.top)
      return kpAutoScrollUp;
    if (allowVert && p.y > inner.bottom)
      return kpAutoScrollDown;
    return kpAutoScrollNone;
  };
  if (preferVert)
    direction = vertical();
  if (direction == kpAutoScrollNone && allowHorz && p.x < inner.left)
    direction = kpAutoScrollLeft;
  else if (direction == kpAutoScrollNone && allowHorz && p.x > inner.right)
    direction = kpAutoScrollRight;
  // Vertical scrolling gets its turn when it was not preferred but no horizontal zone was hit.
  if (direction == kpAutoScrollNone)
    direction = vertical();

  int distance = 0;
  switch (direction) {
    case kpAutoScrollUp: distance = p.y - rect.top; break;
    case kpAutoScrollDown: distance = rect.bottom - p.y; break;
    case kpAutoScrollLeft: distance = p.x - rect.left; break;
    case kpAutoScrollRight: distance = rect.right - p.x; break;
    default: interval = 300; return direction;
  }
  // The interval grows from 10 at the edge, or anywhere beyond it, to 300 at the inner end of the
  // zone. With a zone of 32, a distance of 16 gives 10 + 145 = 155.
  distance = std::clamp(distance, 0, zone);
  interval = 10 + MulDiv(290, distance, zone);
  return direction;
}

int kpCalculatePageJump(int current, int first, int last, bool goDown) {
  // The first jump goes to the edge of the visible page, the next a page further. With 10 to 19
  // visible, going down from 14 gives 19 and from 19 gives 28. The result is not limited to
  // existing items, so the caller must clamp it; a negative bound leaves current as it is.
  if (first < 0 || last < 0)
    return current;
  if (goDown)
    return current != last ? last : current + (last - first);
  return current != first ? first : current - (last - first);
}

int kpCalculateScrollOffset(int itemStart, int itemFinish, int areaStart, int areaFinish, int mode) {
  // Mode 1 brings the start of the item to the start of the area. Mode 2 centres an item smaller
  // than the area and otherwise acts like mode 1. Other modes scroll as little as possible.
  switch (mode) {
    case 1:
      return itemStart - areaStart;
    case 2:
      if (itemFinish - itemStart < areaFinish - areaStart)
        return (itemStart + itemFinish) / 2 - (areaStart + areaFinish) / 2;
      return itemStart - areaStart;
    default:
      if (itemStart < areaStart)
        return itemStart - areaStart;
      if (itemFinish <= areaFinish)
        return 0;
      // The smaller offset keeps the start of an oversized item in view. For the area 100 to 200,
      // an item at 190 to 230 gives 30, while one at 150 to 300 gives 50 instead of 100.
      return std::min(itemFinish - areaFinish, itemStart - areaStart);
  }
}

POINT kpCalculateScrollToDelta(const RECT& itemRect, const RECT& areaRect, int mode) {
  return POINT{kpCalculateScrollOffset(itemRect.left, itemRect.right, areaRect.left, areaRect.right, mode),
               kpCalculateScrollOffset(itemRect.top, itemRect.bottom, areaRect.top, areaRect.bottom, mode)};
}

bool kpIsDragThresholdReached(int dx, int dy, int targetDpi) {
  // The larger of the two axis distances counts, not the diagonal, and reaching the threshold
  // exactly is enough.
  return std::max(std::abs(dx), std::abs(dy)) >= kpDpiScale(TMouse::DragThreshold(), targetDpi);
}

bool kpCanStartDragging(POINT start, POINT current, int targetDpi) {
  return kpIsDragThresholdReached(current.x - start.x, current.y - start.y, targetDpi);
}

void kpShowDragImage(TDragImageList* dragImages) {
  if (dragImages != nullptr)
    dragImages->ShowDragImage();
}

// The grayed state counts as true.
bool kpCheckBoxStateToBoolean(TCheckBoxState state) { return state != cbUnchecked; }

TCheckBoxState kpMakeCheckBoxState(bool hasChecked, bool hasUnchecked) {
  // A mix of both gives the grayed state; with neither, as for an empty selection, the result is
  // unchecked.
  if (hasChecked && hasUnchecked)
    return cbGrayed;
  return hasChecked ? cbChecked : cbUnchecked;
}

// Reads the cursor's position at the time of the call, which may differ from the one stored in the
// message being handled.
POINT kpMouseCursorClientPos(TControl* control) { return control->ScreenToClient(TMouse::CursorPos()); }
