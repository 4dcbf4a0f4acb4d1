/*
 * Builds combo boxes whose drop-down is a popup window hosting a tree list that can be filtered.
 * Each opening creates the popup, which has the combo box fill the list, so that a row's tag is
 * the index of its item. While the popup is open, keys and the wheel go from the combo box to the
 * list; a chosen row travels back through SelectNode and a queued PostValue, after the popup has
 * closed. Item index and text follow each other in both directions, and the lock counters and
 * flags keep one user action from being reported twice. Teardown relies on order: queued calls go
 * first, then the list, and the styles and items last.
 */
#include "Kelp.UI.Controls.ComboBox.h"

#include "Kelp.MUI.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Input.h"

#include <algorithm>
#include <utility>

namespace {

// Arrow keys step through the items only when none of these is held.
constexpr TShiftState ModifierKeys = ssShift | ssAlt | ssCtrl;

// The canvas draws on a window's paint DC for one paint.
class TCanvasOnPaintDC {
public:
  // The handle is attached for this object's lifetime and detached in the destructor, so the
  // canvas keeps no paint DC after the paint ends, even when drawing throws.
  TCanvasOnPaintDC(TCanvas& canvas, HDC dc) noexcept : FCanvas(canvas) { FCanvas.SetHandle(dc); }
  ~TCanvasOnPaintDC() { FCanvas.SetHandle(nullptr); }
  TCanvasOnPaintDC(const TCanvasOnPaintDC&) = delete;
  TCanvasOnPaintDC& operator=(const TCanvasOnPaintDC&) = delete;

private:
  TCanvas& FCanvas;
};

// Relies on AddItem having stored the item index as the tag. Filtering or grouping may move a row,
// but its tag still names the same item. No node gives -1, which means no item.
int ItemIndexOfNode(TKelpTreeListNode* node) { return node != nullptr ? static_cast<int>(node->Tag()) : -1; }

std::wstring NodeCaption(TKelpTreeListNode* node) { return node != nullptr ? node->Values(0) : std::wstring(); }

// Text is the item's text: the current item may keep it even when an earlier item reads the same.
bool IsCurrentItemText(TKelpComboBoxStrings* items, int itemIndex, const std::wstring& text) {
  // An index out of range gives false, which sends the callers to a search. With items A, B, A,
  // index 2 and text A this is true, so index 2 stays, where a search from the top would give 0.
  return itemIndex >= 0 && itemIndex < items->Count() && items->GetString(itemIndex) == text;
}

}  // namespace

// ---- TKelpStyleDropDownList --------------------------------------------------------------------

void TKelpStyleDropDownList::InitializeResources() {
  inherited::InitializeResources();
  BorderColor()->InitializeDefaults(L"EditBox.Colors.BorderFocused", true);
}

// ---- TKelpComboBoxDropDownButton ---------------------------------------------------------------

TKelpComboBoxDropDownButton::TKelpComboBoxDropDownButton(IKelpControl* owner, TKelpStyleButton* style)
    : TKelpButtonSubClass(owner, style) {
  // The texture is the background only: the arrow is drawn over the whole part.
  SetPartKind(pkDropDown);
  SetHasArrow(true);
}

void TKelpComboBoxDropDownButton::DrawBackground(TCanvas* canvas, const RECT& rect) {
  Style()->Texture()->Draw(canvas, rect, kpTextureFrame(1, VisualState()));
}

// ---- TKelpAbstractComboBox ---------------------------------------------------------------------

TKelpButtonSubClass* TKelpAbstractComboBox::CreateDropDownButton() {
  return New<TKelpComboBoxDropDownButton>(static_cast<IKelpControl*>(this), StyleButton());
}

TOwned<TKelpStyleButton> TKelpAbstractComboBox::CreateStyleButton() { return MakeOwned<TKelpStyleEditButton>(this); }

// The inherited call runs first, and the drop-down button takes the right end of the rectangle it
// leaves. With rect 0,0,100,20, indent 1 and a button 17 wide, the strip is 82,1,99,19 and
// rect.right becomes 82.
void TKelpAbstractComboBox::CalculateButtons(RECT& rect, int indent) {
  inherited::CalculateButtons(rect, indent);
  TKelpButtonSubClass* button = DropDownButton();
  if (button == nullptr)
    return;
  RECT box = rect;
  InflateRect(&box, -indent, -indent);
  const int width = button->GetFrameSize().cx;
  const RECT strip{box.right - width, box.top, box.right, box.bottom};
  button->Calculate(strip);
  // Only the right edge moves, so what is laid out next in this rectangle stays clear of the
  // button.
  rect.right = strip.left;
}

void TKelpAbstractComboBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  const POINT point{x, y};
  // Where the text cannot be typed into, the whole text area acts as a button that opens the list.
  // The press ends here and does not reach the inherited handling, which would treat it as a click
  // in the edit box.
  if (button == mbLeft && !EditBox()->HasFlag(esfEditable) && PtInRect(&EditBox()->Bounds(), point)) {
    SetFocusOnClick();
    SetDroppedDown(true);
    return;
  }
  inherited::MouseDown(button, shift, x, y);
}

// ---- TKelpBasicDropDownList --------------------------------------------------------------------

TKelpTreeListNode* TKelpBasicDropDownList::AddItem(const std::wstring& caption) {
  TKelpTreeListNode* root = RootNode();
  // The count before the row is added becomes its tag, so the first row gets 0. Tags equal item
  // indexes only as long as the rows are added in item order, with no extra row in front or
  // between.
  const int index = root->ChildrenCount();
  TKelpTreeListNode* node = root->AddChild({caption});
  node->SetTag(index);
  return node;
}

void TKelpBasicDropDownList::ProcessChanges(TKelpCompoundControlChanges changes) {
  // The inherited call comes first, so that a listener that counts or measures rows sees them
  // after the change.
  inherited::ProcessChanges(changes);
  if (OnProcessed)
    OnProcessed(this);
}

// ---- TKelpBasicComboBoxDropDown ----------------------------------------------------------------

TKelpBasicComboBoxDropDown::TKelpBasicComboBoxDropDown(TKelpBasicComboBox* comboBox)
    : TKelpPopupWindow(comboBox), FComboBox(comboBox), FCanvas(MakeOwned<TCanvas>()) {
  // The popup does not take the activation, so key presses keep arriving at the combo box, which
  // hands them to the list.
  SetNonActivating(true);
  FList = New<TKelpBasicDropDownList>(static_cast<IKelpCompoundControlSubClassContainer*>(this));
  // Bound only if the combo box has a handler at this moment; one assigned while the popup is open
  // takes effect at the next opening.
  if (comboBox->OnCustomDrawItem)
    FList->OnCustomDrawNode = TKelpTreeListCustomDrawNodeEvent::Bind<&TKelpBasicComboBoxDropDown::ListCustomDrawNode>(this);
  kpUpdating(*FList, [&] {
    TKelpTreeListOptionsBehavior* behavior = FList->OptionsBehavior();
    // Grouping is switched on only when somebody can name the groups.
    if (comboBox->OnGetDisplayItemGroupName) {
      FList->OnGetNodeGroup = TKelpTreeListGetNodeGroupEvent::Bind<&TKelpBasicComboBoxDropDown::ListGetNodeGroup>(this);
      behavior->SetGroups(true);
    }
    behavior->SetGroupsFocus(false);
    behavior->SetHotTrack(true);
    behavior->SetIncSearchColumnIndex(0);
    behavior->SetIncSearchMode(ismFilter);
    FList->IncSearch()->SetMode(ismFilter);
    behavior->SetSortingMode(tlsmDisabled);
    TKelpTreeListOptionsView* view = FList->OptionsView();
    view->Columns()->SetVisible(false);
    view->Columns()->SetAutoWidth(true);
    view->Nodes()->SetGridLines(0);
    // One column carries the captions, so that the incremental search has a column to filter.
    FList->Columns()->Add();
    FList->TreeListStyle()->Assign(comboBox->StyleDropDownList());
    FList->StyleInplaceEdit()->Assign(comboBox->Style());
    FList->Style()->Assign(comboBox->StyleDropDownListScrollBox());
    FList->SetTargetDPI(CurrentPPI());
    // Comes last in the batch: the column the captions go into exists by now, and an
    // OnPrepareDropDownList handler can override the options set above.
    comboBox->DoPrepareDropDownList(FList);
  });
  // Hooked up after the batch, so that filling the list does not call ListProcessed on a popup
  // that is still being built.
  FList->OnProcessed = TNotifyEvent::Bind<&TKelpBasicComboBoxDropDown::ListProcessed>(this);
}

TKelpBasicComboBoxDropDown::~TKelpBasicComboBoxDropDown() = default;

void TKelpBasicComboBoxDropDown::AfterConstruction() {
  inherited::AfterConstruction();
  // The focused row is found by position, which works because the rows were added in item order.
  // An index of -1, or one beyond the rows, leaves nothing focused. AdjustSize later scrolls to
  // this row.
  TKelpTreeListNode* root = FList->RootNode();
  const int index = FComboBox->ItemIndex();
  FList->SetFocusedObject(index >= 0 && index < root->ChildrenCount() ? root->Children(index) : nullptr);
}

void TKelpBasicComboBoxDropDown::BeforeDestruction() {
  if (FList != nullptr) {
    // The handler is cleared first, so that freeing the list cannot call back into the popup. The
    // exchange makes FList null before the list is freed, and the null checks in the window's
    // methods depend on that, since messages may still arrive.
    FList->OnProcessed = TNotifyEvent();
    kpFree(std::exchange(FList, nullptr));
  }
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpBasicComboBoxDropDown::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpCursorProvider, IKelpCompoundControlSubClassContainer, IKelpControl>(this, iid, obj))
    return S_OK;
  // The list's styles resolve through the combo box's resource collection.
  if (IsEqualGUID(iid, __uuidof(IKelpResourceCollection)))
    return FComboBox->QueryInterface(iid, obj);
  return inherited::QueryInterface(iid, obj);
}

// Measures how tall the window must be to show up to DropDownListSize rows. With no view info or
// no cells it returns a token height of 2.
int TKelpBasicComboBoxDropDown::CalculateListHeight() {
  TKelpTreeListContentViewInfo* content = FList->ContentViewInfo();
  if (content == nullptr)
    return 2;
  // Laid out tall enough for every row, so that no scroll bar changes the measure.
  const int width = std::max(ClientWidth(), FComboBox->Width());
  const int tall = std::max(content->ContentHeight(), 1) + 1000;
  // This leaves the list laid out for the tall rectangle, so the caller has to run LayoutList
  // afterwards, as UpdateHeight does.
  FList->Calculate(RECT{0, 0, width, tall});
  TKelpCompoundControlContentCellList* cells = content->Cells();
  if (cells == nullptr || cells->Count() == 0)
    return 2;
  // At least 1, because the cell count is not 0 here and SetDropDownListSize keeps its value at 1
  // or more; so rows - 1 is a valid cell.
  const int rows = std::min(cells->Count(), FComboBox->DropDownListSize());
  // The frame is what the list needs around its rows. If tall is 1240 and the client bounds are
  // 1236 high, the frame is 4; with 12 cells, a limit of 8 and the eighth cell ending at 160, the
  // result is 164.
  const int frame = tall - kpRectHeight(content->ClientBounds());
  return frame + cells->GetItem(rows - 1)->GetBounds().bottom;
}

// Accepting with no focused row just closes. SelectNode only queues the choice, so the popup
// closes first and the new value is applied later from the main thread's queue.
void TKelpBasicComboBoxDropDown::ClosePopup(bool accept) {
  if (accept)
    if (TKelpTreeListNode* node = FList->FocusedNode())
      FComboBox->SelectNode(node);
  ClosePopup();
}

void STDMETHODCALLTYPE TKelpBasicComboBoxDropDown::InvalidateRect(const RECT& rect) {
  // The list may ask for a repaint before the window exists, and then there is nothing to
  // invalidate. FALSE leaves the background unerased, as the list paints over it.
  if (HandleAllocated())
    ::InvalidateRect(Handle(), &rect, FALSE);
}

POINT STDMETHODCALLTYPE TKelpBasicComboBoxDropDown::ClientToScreen(const POINT& point) {
  // Until there is a window, no screen position can be worked out, so the point comes back
  // unchanged.
  return HandleAllocated() ? TControl::ClientToScreen(point) : point;
}

POINT STDMETHODCALLTYPE TKelpBasicComboBoxDropDown::ScreenToClient(const POINT& point) {
  return HandleAllocated() ? TControl::ScreenToClient(point) : point;
}

// The window outlives the list while it is destroyed: it may still be asked then.
TCursor STDMETHODCALLTYPE TKelpBasicComboBoxDropDown::GetCursor(const POINT& point) {
  return FList != nullptr ? FList->GetCursor(point) : crDefault;
}

void TKelpBasicComboBoxDropDown::AdjustSize() {
  // Sized before it shows; while open only a change of its rows or font sizes it again (the
  // form's alignment asks here after every layout).
  if (FList == nullptr || Visible())
    return;
  UpdateHeight(false);
  // Scrolling comes after sizing, because whether a row is in view depends on the final height.
  FList->MakeVisible(FList->FocusedObject(), 0, nullptr);
}

// Fits the window to its rows. FAdjusting stops the calls that this work itself sets off:
// measuring can reach ListProcessed and SetBounds can reach Resize, and both hold back while it is
// set.
void TKelpBasicComboBoxDropDown::UpdateHeight(bool keepBottom) {
  if (FAdjusting)
    return;
  FAdjusting = true;
  try {
    const int height = CalculateListHeight();
    // The width never shrinks here and is at least that of the combo box.
    const int width = std::max(Width(), FComboBox->Width());
    // keepBottom holds the lower edge still. With Top 300, Height 200 and a new height of 120, the
    // top becomes 380 and the bottom stays at 500.
    if (height != Height() || width != Width())
      SetBounds(Left(), keepBottom ? Top() + Height() - height : Top(), width, height);
    // Needed even when the bounds did not change, since measuring left the list laid out for a
    // much taller rectangle.
    LayoutList();
    // Remembered so that ListProcessed can tell a change in the number of rows from any other
    // change of the list.
    FRowCount = RowCount();
  } catch (...) {
    // Without this reset a single failure would keep the popup from following its rows or its size
    // again.
    FAdjusting = false;
    throw;
  }
  FAdjusting = false;
}

int TKelpBasicComboBoxDropDown::RowCount() const {
  TKelpTreeListContentViewInfo* content = FList->ContentViewInfo();
  return content != nullptr && content->Cells() != nullptr ? content->Cells()->Count() : 0;
}

bool TKelpBasicComboBoxDropDown::OpenedAbove() const {
  // Both values are screen coordinates. A popup that starts higher than the combo box has its
  // bottom edge next to it, and that is the edge to keep when the height changes.
  return Top() < FComboBox->ClientToScreen(POINT{0, 0}).y;
}

void TKelpBasicComboBoxDropDown::DoShow() {
  inherited::DoShow();
  if (FList == nullptr)
    return;
  // Laid out again to the client area the window has when it shows, and scrolled afterwards, so
  // that the focused row is in view in that layout.
  LayoutList();
  FList->MakeVisible(FList->FocusedObject(), 0, nullptr);
}

void TKelpBasicComboBoxDropDown::Resize() {
  inherited::Resize();
  // While UpdateHeight sets the bounds, the layout is left to it, as it runs LayoutList itself
  // once the size is final.
  if (!FAdjusting)
    LayoutList();
}

void TKelpBasicComboBoxDropDown::LayoutList() {
  if (FList != nullptr && !IsDestroying())
    FList->Calculate(ClientRect());
}

void TKelpBasicComboBoxDropDown::PaintWindow(HDC dc) {
  if (FList == nullptr)
    return;
  TCanvasOnPaintDC canvas(*FCanvas, dc);
  FList->Draw(FCanvas.get());
}

void TKelpBasicComboBoxDropDown::WndProc(TMessage& message) {
  // Once the list is gone, messages get just the inherited handling, because the cases below use
  // FList.
  if (FList == nullptr) {
    inherited::WndProc(message);
    return;
  }
  switch (message.Msg) {
    case WM_MOUSEWHEEL:
      // The combo box steps or scrolls; the popup itself swallows the wheel.
      message.Result = FComboBox->Perform(CM_MOUSEWHEEL, message.WParam, message.LParam);
      return;
    case CM_FONTCHANGED:
          inherited::WndProc(message);
      FList->FullRefresh();
      AdjustSize();
      return;
    default:
      inherited::WndProc(message);
  }
}

void TKelpBasicComboBoxDropDown::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  inherited::MouseDown(button, shift, x, y);
  if (FList == nullptr)
    return;
  FList->MouseDown(button, shift, POINT{x, y});
  // Read after the list has handled the press, so that the hit test describes this point. MouseUp
  // compares against it.
  FPressedObject = FList->HitTest()->HitObject;
}

void TKelpBasicComboBoxDropDown::MouseMove(TShiftState shift, int x, int y) {
  inherited::MouseMove(shift, x, y);
  if (FList == nullptr)
    return;
  FList->MouseMove(shift, POINT{x, y});
}

void TKelpBasicComboBoxDropDown::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  inherited::MouseUp(button, shift, x, y);
  if (FList == nullptr)
    return;
  FList->MouseUp(button, shift, POINT{x, y});
  TKelpHitTestInfo* hit = FList->HitTest();
  // Cleared on the release of whichever button, so that no pressed object is carried over to a
  // later click.
  TObject* pressed = std::exchange(FPressedObject, nullptr);
  auto* node = kpDynamicCast<TKelpTreeListNode>(hit->HitObject);
  // A row is chosen only if the left button is released on the row where it was pressed. Pressing
  // on one row, dragging to another and releasing there chooses nothing.
  if (button != mbLeft || node == nullptr || hit->HitObject != pressed)
    return;
  // Without check boxes a click focuses the row, which ClosePopup then reads as the choice. With
  // check boxes the popup stays open and a click beside the box toggles the row; a click on the
  // box itself is not toggled here.
  if (!FList->OptionsView()->CheckBoxes()) {
    FList->SetFocusedObject(node);
    ClosePopup(true);
  } else if (!hit->HasFlag(chtCheckBox)) {
    node->SetChecked(!node->Checked());
  }
}

void TKelpBasicComboBoxDropDown::DpiChanged() {
  inherited::DpiChanged();
  if (FList != nullptr)
    FList->SetTargetDPI(CurrentPPI());
}

// Each processed change of the list arrives here, so the checks are ordered to leave early when
// the number of rows is still the one UpdateHeight stored.
void TKelpBasicComboBoxDropDown::ListProcessed(TObject*) {
  // Filtering changes the rows: the popup follows, keeping the edge next to the combo box.
  if (FAdjusting || !Visible() || FList->IncSearch()->Mode() != ismFilter || RowCount() == FRowCount)
    return;
  // A popup above the combo box keeps its bottom edge, one below keeps its top.
  UpdateHeight(OpenedAbove());
}

void TKelpBasicComboBoxDropDown::ListCustomDrawNode(TObject*, TCanvas* canvas, const RECT& rect,
                                                    TKelpTreeListNode* node, bool& handled) {
  // Checked again, since the handler may have been removed after the popup was built. The handler
  // gets the combo box as sender and an item index in place of the node.
  if (FComboBox->OnCustomDrawItem)
    FComboBox->OnCustomDrawItem(FComboBox, canvas, rect, ItemIndexOfNode(node), handled);
}

void TKelpBasicComboBoxDropDown::ListGetNodeGroup(TObject*, TKelpTreeListNode* node, std::wstring& groupName) {
  FComboBox->DoGetDisplayItemGroupName(ItemIndexOfNode(node), groupName);
}

// ---- TKelpComboBoxDropDown ---------------------------------------------------------------------

TKelpComboBoxDropDown::TKelpComboBoxDropDown(TKelpBasicComboBox* comboBox) : TKelpBasicComboBoxDropDown(comboBox) {
  // The cast holds because TKelpComboBox is what creates this popup. The base constructor has
  // finished by now, so these settings replace the search options it set, including any that a
  // prepare handler changed. False leaves the search without a column; Lookup still filters, but
  // does not select a match by itself.
  auto* combo = static_cast<TKelpComboBox*>(comboBox);
  if (combo->AutoComplete() == TKelpComboBoxAutoCompleteMode::False)
    List()->OptionsBehavior()->SetIncSearchColumnIndex(-1);
  else if (combo->AutoComplete() == TKelpComboBoxAutoCompleteMode::Lookup)
    List()->OptionsBehavior()->SetIncSearchAutoSelect(false);
}

// ---- TKelpBasicComboBox ------------------------------------------------------------------------

TKelpBasicComboBox::TKelpBasicComboBox(TComponent* owner) : TKelpAbstractComboBox(owner) { CreateListStyles(); }

// Used as an in-place editor, the box reports a selection through the exit handler it was given,
// so picking an item runs the same handler as leaving the editor.
TKelpBasicComboBox::TKelpBasicComboBox(const TKelpInplaceInfo& info) : TKelpAbstractComboBox(info) {
  CreateListStyles();
  OnSelect = info.OnExit;
}

void TKelpBasicComboBox::CreateListStyles() {
  FStyleDropDownList = MakeOwned<TKelpStyleDropDownList>(this);
  FStyleDropDownListScrollBox = MakeOwned<TKelpStyleScrollBox>(this);
}

TKelpBasicComboBox::~TKelpBasicComboBox() = default;

void TKelpBasicComboBox::AfterConstruction() {
  inherited::AfterConstruction();
  EditBox()->OnGetDisplayText = [this](std::wstring& text) { GetDisplayText(text); };
}

void TKelpBasicComboBox::BeforeDestruction() {
  // Drops the queued choice and close as well, before anything they touch goes.
  TKelpMainThread::RemoveQueuedEvents(this);
  inherited::BeforeDestruction();
  // The styles are released after the inherited teardown. SetTargetDPI tests both for null, so a
  // late call does no harm.
  FStyleDropDownListScrollBox.reset();
  FStyleDropDownList.reset();
}

void TKelpBasicComboBox::SetDropDownListSize(int value) {
  // The lower bound of 1 matters to CalculateListHeight, which reads the cell at rows - 1.
  FDropDownListSize = std::clamp(value, 1, MaxDropDownListSize);
}

// Doubles as the test for an open list: with no popup, or one whose list is already freed, it
// gives null and false. The list belongs to the popup, so do not keep the pointer beyond the
// current call.
bool TKelpBasicComboBox::GetDropDownList(TKelpBasicDropDownList*& list) const {
  auto* popup = kpDynamicCast<TKelpBasicComboBoxDropDown>(DropDownWindow());
  list = popup != nullptr ? popup->List() : nullptr;
  return list != nullptr;
}

std::wstring TKelpBasicComboBox::GetDisplayItemName(int index, const std::wstring& text) {
  // The item's own text is the default; a handler may replace it or leave it alone.
  std::wstring result = text;
  if (OnGetDisplayItemName)
    OnGetDisplayItemName(this, index, result);
  return result;
}

// OnGetDisplayText takes precedence over OnGetDisplayItemName, which is asked only when an item is
// selected. If neither applies, the text passes through unchanged.
void TKelpBasicComboBox::GetDisplayText(std::wstring& text) {
  if (OnGetDisplayText)
    OnGetDisplayText(this, text);
  else if (OnGetDisplayItemName && FItemIndex >= 0)
    OnGetDisplayItemName(this, FItemIndex, text);
}

// The common end of a change of item. An open list is updated even under a select lock or while
// loading; the lock and loading only hold back OnSelect and the change report.
void TKelpBasicComboBox::ItemIndexChanged() {
  TKelpBasicDropDownList* list = nullptr;
  if (GetDropDownList(list)) {
    TKelpTreeListNode* node = nullptr;
    // Looked up by tag and not by position, since filtering or grouping may have rearranged the
    // rows. With no match the node stays null and the list's focus is cleared.
    list->RootNode()->Find(node, static_cast<int64_t>(FItemIndex), false);
    list->SetFocusedObject(node);
  }
  if (FSelectLock > 0 || IsLoading())
    return;
  // OnSelect comes before the change report, so a change handler runs after the selection has been
  // announced.
  DoSelect();
  Changed();
}

// Index and caption are copied now, because the node goes with the popup, which may be gone when
// the queued call runs. Passing this as the owner lets BeforeDestruction remove the call.
void TKelpBasicComboBox::SelectNode(TKelpTreeListNode* node) {
  const int index = ItemIndexOfNode(node);
  std::wstring caption = NodeCaption(node);
  TKelpMainThread::QueueProc([this, index, caption] { PostValue(index, caption); }, this);
}

void TKelpBasicComboBox::PostValue(int index, const std::wstring& caption) {
  // The count is read when the call runs, not when the row was picked. A row with no item behind
  // it goes in as plain text: with 3 items, an extra row added by a prepare handler has tag 3, so
  // its caption is set instead of an index.
  if (index < 0 || index >= GetCount())
    SetText(caption);
  else
    SetItemIndex(index);
  Execute(eaSelectAll);
}

void TKelpBasicComboBox::SetItemIndex(int value) {
  // With no items both bounds are -1, so the result is -1. A value that clamps to the current
  // index does nothing and raises no event.
  const int clamped = std::clamp(value, -1, GetCount() - 1);
  if (clamped != FItemIndex)
    SetItemIndexCore(clamped);
}

// By default an open list gets all keys and characters; a derived class narrows this to leave some
// of them to the edit box.
bool TKelpBasicComboBox::IsListKey(WORD, TShiftState) { return true; }

bool TKelpBasicComboBox::IsListChar(wchar_t) { return true; }

void TKelpBasicComboBox::DoDeleteItemObject(TObject* object) {
  if (OnDeleteItemObject)
    OnDeleteItemObject(this, object);
}

void TKelpBasicComboBox::DoGetDisplayItemGroupName(int index, std::wstring& name) {
  if (OnGetDisplayItemGroupName)
    OnGetDisplayItemGroupName(this, index, name);
}

void TKelpBasicComboBox::DoPrepareDropDownList(TKelpTreeListSubClass* list) {
  if (OnPrepareDropDownList)
    OnPrepareDropDownList(this, list);
}

void TKelpBasicComboBox::DoSelect() {
  if (OnSelect)
    OnSelect(this);
}

// Unlike SetItemIndex, this runs ItemIndexChanged even when the index is the same, which is needed
// when the item behind that index has changed.
void TKelpBasicComboBox::SetItemIndexCore(int value) {
  // While loading, the items may not have been read yet and clamping would lose the value, so it
  // is kept for Loaded to apply.
  if (IsLoading()) {
    FPendingItemIndex = value;
    return;
  }
  FItemIndex = std::clamp(value, -1, GetCount() - 1);
  ItemIndexChanged();
  Invalidate();
}

void TKelpBasicComboBox::CalculateEditBox(const RECT& rect) {
  // Kept for DrawContent, which passes it to OnCustomDraw as the area of the text.
  FEditBoxRect = rect;
  inherited::CalculateEditBox(rect);
}

TOwned<TKelpPopupWindow> TKelpBasicComboBox::CreateDropDownWindow() {
  return TOwned<TKelpPopupWindow>(New<TKelpBasicComboBoxDropDown>(this));
}

void TKelpBasicComboBox::DrawContent(TCanvas* canvas) {
  inherited::DrawContent(canvas);
  if (OnCustomDraw)
    OnCustomDraw(this, canvas, FEditBoxRect);
}

void TKelpBasicComboBox::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  // The styles exist only between CreateListStyles and BeforeDestruction, hence the checks.
  if (FStyleDropDownList)
    FStyleDropDownList->SetTargetDPI(value);
  if (FStyleDropDownListScrollBox)
    FStyleDropDownListScrollBox->SetTargetDPI(value);
}

void TKelpBasicComboBox::Loaded() {
  // The inherited call has to come first: while the box still counts as loading, SetItemIndexCore
  // would just store the value again.
  inherited::Loaded();
  SetItemIndex(FPendingItemIndex);
}

void TKelpBasicComboBox::KeyChar(wchar_t& key) {
  TKelpBasicDropDownList* list = nullptr;
  // A character handed to the list does not also reach the edit box.
  if (GetDropDownList(list) && IsListChar(key)) {
    list->KeyChar(key);
    return;
  }
  inherited::KeyChar(key);
}

void TKelpBasicComboBox::KeyDown(WORD& key, TShiftState shift) {
  TKelpBasicDropDownList* list = nullptr;
  if (GetDropDownList(list) && IsListKey(key, shift)) {
    list->KeyDown(key, shift);
    return;
  }
  // The inherited handling goes first and may change the key, which is why the arrows are tested
  // after it.
  inherited::KeyDown(key, shift);
  if ((shift & ModifierKeys) != 0 || (key != VK_UP && key != VK_DOWN))
    return;
  // From no selection both arrows lead to item 0: Up gives max(-2, 0) and Down gives min(count -
  // 1, 0). At either end the index stays put. In an empty box Up also yields 0, which SetItemIndex
  // clamps back to -1.
  const int index = key == VK_UP ? std::max(FItemIndex - 1, 0) : std::min(GetCount() - 1, FItemIndex + 1);
  if (index != FItemIndex) {
    SetItemIndex(index);
    Execute(eaSelectAll);
  }
  // The arrow counts as handled even at the ends of the list, where nothing moved.
  key = 0;
}

void TKelpBasicComboBox::KeyUp(WORD& key, TShiftState shift) {
  TKelpBasicDropDownList* list = nullptr;
  if (!GetDropDownList(list) || !IsListKey(key, shift)) {
    inherited::KeyUp(key, shift);
    return;
  }
  list->KeyUp(key, shift);
  // GetDropDownList succeeded, which proves the window is of this type. Return and Escape close
  // the popup on release, not on press, so the whole keystroke is spent while the list is open.
  auto* popup = static_cast<TKelpBasicComboBoxDropDown*>(DropDownWindow());
  if (key == VK_RETURN)
    popup->ClosePopup(true);
  else if (key == VK_ESCAPE)
    popup->ClosePopup(false);
}

bool TKelpBasicComboBox::MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift, POINT mousePos) {
  // The inherited handling has the first say, then an open list scrolls, and only a closed box
  // steps its item.
  if (inherited::MouseWheel(direction, shift, mousePos))
    return true;
  TKelpBasicDropDownList* list = nullptr;
  if (GetDropDownList(list)) {
    list->MouseWheel(direction, shift);
    return true;
  }
  const int step = direction == mwdDown ? 1 : -1;
  // Wheel down raises the index. With 5 items and index 4 it gives min(5, 4) = 4, so nothing
  // changes; with no items the result is -1. The wheel counts as handled in either case.
  SetItemIndex(std::min(std::max(FItemIndex + step, 0), GetCount() - 1));
  return true;
}

void TKelpBasicComboBox::Dispatch(TMessage& message) {
  // CMExit passes the message on to the inherited dispatch itself, so it must not fall through to
  // the call below.
  if (message.Msg == CM_EXIT) {
    CMExit(message);
    return;
  }
  inherited::Dispatch(message);
}

void TKelpBasicComboBox::CMExit(TMessage& message) {
  // Closed later: the focus may be moving into the popup's own handling.
  TKelpMainThread::QueueProc([this] { CloseUp(); }, this);
  inherited::Dispatch(message);
}

// ---- TKelpComboBoxStrings ----------------------------------------------------------------------

int32_t TKelpComboBoxStrings::FindPrefix(const std::wstring& s) const {
  // Every string starts with an empty one, so without this test empty input would match the first
  // item.
  if (s.empty())
    return -1;
  for (int32_t i = 0; i < Count(); ++i) {
    const TKelpStringListItem* item = Item(i);
    if (item->String.size() >= s.size() && item->String.compare(0, s.size(), s) == 0)
      return i;
  }
  return -1;
}

// Remembers one answer, -1 included, because SyncItemIndex asks for the same text after each
// change of the lines. Filling a list line by line then needs no full search per line, as Insert
// keeps the answer up to date.
int32_t TKelpComboBoxStrings::IndexOfText(const std::wstring& s) {
  if (!FFound.Valid || FFound.IgnoreCase != IgnoreCase() || FFound.Text != s) {
    // Marked invalid until all fields are written, so that an exception in the search or the copy
    // leaves no half-filled answer behind.
    FFound.Valid = false;
    FFound.Index = IndexOf(s);
    FFound.Text = s;
    FFound.IgnoreCase = IgnoreCase();
    FFound.Valid = true;
  }
  return FFound.Index;
}

void TKelpComboBoxStrings::Insert(int32_t index, const std::wstring& s, TObject* object, IUnknown* intf) {
  // An index out of range is ignored without an error; Count() itself is allowed and appends.
  if (index < 0 || index > Count())
    return;
  // The new line moves the line found last down by one, or is itself the first match; the list
  // takes it before it reports the change, so the answer has to be right by then.
  if (FFound.Valid) {
    // If the text was found at 4, an insert at 2 moves it to 5. If the new line reads the same, 2
    // is less than 5 and the answer becomes 2. A stored -1 does not move, but a matching line
    // replaces it.
    if (FFound.Index >= index)
      ++FFound.Index;
    if ((FFound.Index < 0 || index < FFound.Index) && kpCompareStrings(FFound.Text, s, FFound.IgnoreCase) == 0)
      FFound.Index = index;
  }
  try {
    inherited::Insert(index, s, object, intf);
  } catch (...) {
    // The insert failed, so the answer adjusted in advance may no longer fit the lines.
    FFound.Valid = false;
    throw;
  }
}

void TKelpComboBoxStrings::SetString(int32_t index, const std::wstring& s) {
  // Rewriting a line can remove the match or create an earlier one, so the answer is dropped. This
  // happens before the inherited call, whose change report may already lead back to IndexOfText.
  FFound.Valid = false;
  inherited::SetString(index, s);
}

bool TKelpComboBoxStrings::Delete(int32_t index) {
  // The object is handed over while its line still exists, so a handler can still find it among
  // the items.
  if (TObject* object = GetObject(index))
    FOwner->DoDeleteItemObject(object);
  FFound.Valid = false;
  return inherited::Delete(index);
}

void TKelpComboBoxStrings::Clear() {
  // Objects are reported from the last line to the first, before any line is removed; lines
  // without an object are skipped.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (TObject* object = GetObject(i))
      FOwner->DoDeleteItemObject(object);
  FFound.Valid = false;
  inherited::Clear();
}

void TKelpComboBoxStrings::Changed() {
  // Inside an update the lines may be half changed, and during destruction the text must not be
  // touched any more, so the index is left alone in both cases. The inherited report still goes
  // out.
  if (FUpdateCount == 0 && !FOwner->IsDestroying())
    FOwner->SyncItemIndex();
  inherited::Changed();
}

void STDMETHODCALLTYPE TKelpComboBoxStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored. In nested updates only the outermost
  // one reports, so many edits lead to one sync of the index.
  if (FUpdateCount == 0)
    return;
  if (--FUpdateCount == 0)
    Changed();
}

void TKelpComboBoxStrings::AbandonUpdate() {
  // Lowers the count like EndUpdate but reports nothing, even when it reaches 0, so the item index
  // is not synced here.
  if (FUpdateCount > 0)
    --FUpdateCount;
}

// ---- TKelpComboBox -----------------------------------------------------------------------------

TKelpComboBox::TKelpComboBox(TComponent* owner) : TKelpBasicComboBox(owner) {
  FItems = MakeOwned<TKelpComboBoxStrings>(this);
}

// The mode is set before AfterConstruction, which makes the text read-only for it.
TKelpComboBox::TKelpComboBox(const TKelpInplaceInfo& info) : TKelpBasicComboBox(info), FMode(cbmList) {
  FItems = MakeOwned<TKelpComboBoxStrings>(this);
}

TKelpComboBox::~TKelpComboBox() = default;

void TKelpComboBox::AfterConstruction() {
  inherited::AfterConstruction();
  // The drop-down edit starts read-only for typing; free text is this box's default.
  EditBox()->SetFlag(esfEditable, FMode == cbmEdit);
}

void TKelpComboBox::BeforeDestruction() {
  inherited::BeforeDestruction();
  // The items' objects still reach OnDeleteItemObject while the box exists.
  FItems->Clear();
}

const TPublishedProperties* TKelpComboBox::PublishedProperties() {
  using C = TKelpComboBox;
  static constexpr std::wstring_view autoCompleteNames[] = {L"False", L"Standard", L"Lookup"};
  static constexpr std::wstring_view modeNames[] = {L"cbmEdit", L"cbmList"};
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&C::AutoComplete, &C::SetAutoComplete>(L"AutoComplete", autoCompleteNames),
      kpProperty<&C::Borders, &C::SetBorders>(L"Borders"),
      kpProperty<&C::Buttons, &C::SetButtons>(L"Buttons"),
      kpProperty<&C::ButtonsImages, &C::SetButtonsImages>(L"ButtonsImages"),
      kpProperty<&C::DropDownListSize, &C::SetDropDownListSize>(L"DropDownListSize"),
      kpProperty<&C::ItemIndex, &C::SetItemIndexProperty>(L"ItemIndex"),
      kpProperty<&C::MaxLength, &C::SetMaxLength>(L"MaxLength"),
      kpEnumProperty<&C::Mode, &C::SetMode>(L"Mode", modeNames),
      kpProperty<&C::ReadOnly, &C::SetReadOnly>(L"ReadOnly"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::StyleButton, &C::SetStyleButton>(L"StyleButton"),
      kpProperty<&C::StyleDropDownList, &C::SetStyleDropDownList>(L"StyleDropDownList"),
      kpProperty<&C::StyleDropDownListScrollBox, &C::SetStyleDropDownListScrollBox>(L"StyleDropDownListScrollBox"),
      kpProperty<&C::Text, &C::SetText>(L"Text"),
      kpProperty<&C::TextHint, &C::SetTextHint>(L"TextHint"),
  };
  // Constant-initialised and shared by all instances, so it is ready before any start-up code asks
  // for it.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpComboBox::SetMode(TKelpComboBoxMode value) {
  if (value == FMode)
    return;
  FMode = value;
  // The edit box flag has to follow the mode, as MouseDown uses it to decide whether a click opens
  // the list.
  EditBox()->SetFlag(esfEditable, value == cbmEdit);
  EditBox()->SetSelection(0, 0, false);
}

bool TKelpComboBox::HasItem() const noexcept { return ItemIndex() >= 0 && ItemIndex() < FItems->Count(); }

// The base constructor runs before the items are created, so a count asked for that early is 0.
int TKelpComboBox::GetCount() { return FItems ? FItems->Count() : 0; }

void TKelpComboBox::ItemIndexChanged() {
  // The text comes from the item: no completion, and one OnChange (the base's) for the change.
  FLastKey = 0;
  ++FChangeLock;
  try {
    // SetText comes back to SetTextCore, which finds that the current item already reads this way
    // and keeps the index, even if an earlier item has the same text. No item gives an empty text.
    SetText(HasItem() ? FItems->GetString(ItemIndex()) : std::wstring());
  } catch (...) {
    --FChangeLock;
    throw;
  }
  --FChangeLock;
  inherited::ItemIndexChanged();
}

void TKelpComboBox::SetItemIndex(int value) {
  const int clamped = std::clamp(value, -1, GetCount() - 1);
  if (clamped != ItemIndex()) {
    SetItemIndexCore(clamped);
    return;
  }
  // The index is the same, but during an update the line behind it may have been rewritten, so the
  // text is read again. Outside an update an unchanged index needs no work.
  if (FItems->IsUpdating()) {
    BeginSelectLock();
    try {
      SetText(HasItem() ? FItems->GetString(ItemIndex()) : std::wstring());
    } catch (...) {
      EndSelectLock();
      throw;
    }
    EndSelectLock();
  }
}

// The index follows the text when lines move. With A, B and text B, inserting X at 0 makes the
// index 2. Deleting B finds nothing, so the index becomes -1 and the text is emptied. Free text
// that had index -1 before stays as it is.
void TKelpComboBox::SyncItemIndex() { SetItemIndex(FItems->IndexOfText(Text())); }

bool TKelpComboBox::IsListKey(WORD key, TShiftState shift) {
  // In lookup mode the user goes on typing while the list is open, so the list gets just the keys
  // that move in it or close it.
  if (FAutoComplete == TKelpComboBoxAutoCompleteMode::Lookup)
    return key == VK_RETURN || key == VK_ESCAPE || key == VK_UP || key == VK_DOWN;
  return inherited::IsListKey(key, shift);
}

bool TKelpComboBox::IsListChar(wchar_t key) {
  // Key codes serve as characters here: VK_RETURN is 13 and VK_ESCAPE is 27, the same values as
  // the control characters these keys produce.
  if (FAutoComplete == TKelpComboBoxAutoCompleteMode::Lookup)
    return key == VK_RETURN || key == VK_ESCAPE;
  return inherited::IsListChar(key);
}

void TKelpComboBox::DoPrepareDropDownList(TKelpTreeListSubClass* list) {
  auto* dropDownList = static_cast<TKelpBasicDropDownList*>(list);
  // Added in index order, which is what makes each row's tag its item index. The inherited call
  // then raises the event with the rows in place.
  for (int i = 0; i < FItems->Count(); ++i)
    dropDownList->AddItem(GetDisplayItemName(i, FItems->GetString(i)));
  inherited::DoPrepareDropDownList(list);
}

TOwned<TKelpPopupWindow> TKelpComboBox::CreateDropDownWindow() {
  return TOwned<TKelpPopupWindow>(New<TKelpComboBoxDropDown>(this));
}

void TKelpComboBox::SetTextCore(const std::wstring& text) {
  // A text set by the program is never completed.
  FLastKey = 0;
  // The index is settled before the text, since the list mode below depends on it. With cbmList
  // and the single item Red, setting Blue gives index -1 and an empty text.
  if (!IsCurrentItemText(FItems.get(), ItemIndex(), text))
    StoreItemIndex(FItems->IndexOfText(text));
  if (FMode == cbmList && ItemIndex() < 0)
    inherited::SetTextCore(std::wstring());
  else
    inherited::SetTextCore(text);
}

void TKelpComboBox::Changed() {
  if (FChangeLock > 0)
    return;
  // In list mode or without completion the index is looked up from the text, unless the current
  // item already reads the same, which protects a selected duplicate.
  if (FMode == cbmList || FAutoComplete == TKelpComboBoxAutoCompleteMode::False) {
    if (!IsCurrentItemText(FItems.get(), ItemIndex(), Text()))
      StoreItemIndex(FItems->IndexOfText(Text()));
  } else {
    // Completion writes to the edit box, which may report a change again; the lock swallows that,
    // and the one report follows below.
    ++FChangeLock;
    try {
      AutoCompleteText();
    } catch (...) {
      --FChangeLock;
      throw;
    }
    --FChangeLock;
  }
  inherited::Changed();
}

void TKelpComboBox::AutoCompleteText() {
  // Only what the user typed completes: deleting never re-completes, and neither does a paste or
  // a text set by the program.
  if (FLastKey == 0 || FLastKey == VK_BACK || FLastKey == VK_DELETE)
    return;
  if (FAutoComplete == TKelpComboBoxAutoCompleteMode::Lookup) {
    // Lookup leaves text and index as typed and filters the open list instead. The popup must
    // exist before the list is asked for, so it is opened first.
    SetDroppedDown(true);
    TKelpBasicDropDownList* list = nullptr;
    if (GetDropDownList(list)) {
      list->IncSearch()->SetText(Text());
      list->Changed(cccnStruct);
    }
    return;
  }
  const std::wstring typed = Text();
  const int index = FItems->FindPrefix(typed);
  // Stored even when it is -1, so text that matches no item also lets go of the item selected
  // before.
  StoreItemIndex(index);
  if (index < 0)
    return;
  const std::wstring item = FItems->GetString(index);
  EditBox()->SetText(item);
  // The completed part is selected, so the next key typed replaces it. With items Green and Red,
  // typing Re finds index 1, shows Red and selects from 2 with length 1, the d.
  EditBox()->SetSelection(static_cast<int32_t>(typed.size()), static_cast<int32_t>(item.size() - typed.size()), true);
}

void TKelpComboBox::KeyDown(WORD& key, TShiftState shift) {
  // Read before the inherited call, which may set the key to 0. With Alt or Ctrl held it counts as
  // no typing, so Ctrl+V does not complete; Shift does not matter, so capitals still do.
  FLastKey = (shift & (ssAlt | ssCtrl)) != 0 ? 0 : key;
  inherited::KeyDown(key, shift);
}

void TKelpComboBox::Localize(const std::wstring& section, const std::wstring& name) {
  BeginSelectLock();
  // Saved by number, because the translated lines no longer contain the old text. If item 1
  // changes from Red to Rot, the sync looks for Red and ends at -1; setting 1 again brings up Rot.
  const int index = ItemIndex();
  try {
    inherited::Localize(section, name);
    LangApplyToItems(LangSubSection(section, name), *FItems);
    SetItemIndex(index);
    // If the index never moved, SetItemIndex has done nothing and the old text is still shown, so
    // the text is reloaded here. The select lock keeps OnSelect and the base's change report
    // quiet.
    if (index >= 0 && index == ItemIndex())
      ItemIndexChanged();
  } catch (...) {
    EndSelectLock();
    throw;
  }
  EndSelectLock();
}

// ---- TKelpImageComboBoxItem --------------------------------------------------------------------

const TPublishedProperties* TKelpImageComboBoxItem::PublishedProperties() {
  using C = TKelpImageComboBoxItem;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::ImageIndex, &C::SetImageIndex>(L"ImageIndex"),
      kpProperty<&C::Tag, &C::SetTag>(L"Tag"),
      kpProperty<&C::Text, &C::SetText>(L"Text"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpImageComboBoxItem::SetImageIndex(int value) {
  // Writing the value an item already has ends here, so the owner does not reload its text or
  // raise OnChange for it.
  if (value == FImageIndex)
    return;
  FImageIndex = value;
  Changed(false);
}

void TKelpImageComboBoxItem::SetTag(int64_t value) {
  if (value == FTag)
    return;
  FTag = value;
  Changed(false);
}

void TKelpImageComboBoxItem::SetText(const std::wstring& value) {
  if (value == FText)
    return;
  FText = value;
  Changed(false);
}

void TKelpImageComboBoxItem::Assign(TPersistent* source) {
  auto* item = kpDynamicCast<TKelpImageComboBoxItem>(source);
  if (item == nullptr) {
    inherited::Assign(source);
    return;
  }
  // The fields are copied directly and reported once, where the three setters could report three
  // times.
  FImageIndex = item->FImageIndex;
  FTag = item->FTag;
  FText = item->FText;
  Changed(false);
}

// ---- TKelpImageComboBoxItems -------------------------------------------------------------------

TKelpImageComboBoxItems::TKelpImageComboBoxItems(TKelpBasicImageComboBox* owner)
    : TKelpCollection(kpCollectionItemFactory<TKelpImageComboBoxItem>()), FOwner(owner) {}

TKelpImageComboBoxItem* TKelpImageComboBoxItems::Add(const std::wstring& text, int imageIndex, int64_t tag) {
  // The update joins the reports of the new item and its three values into one. If a setter
  // throws, the update is still closed and the item stays in the collection.
  BeginUpdate();
  TKelpImageComboBoxItem* item = nullptr;
  try {
    item = Add();
    item->SetText(text);
    item->SetImageIndex(imageIndex);
    item->SetTag(tag);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

void TKelpImageComboBoxItems::UpdateCore(TCollectionItem* item) {
  inherited::UpdateCore(item);
  if (FOwner == nullptr || FOwner->IsDestroying())
    return;
  // The same index may now name another item, or none: the text follows, without OnSelect.
  const int index = std::clamp(FOwner->ItemIndex(), -1, Count() - 1);
  FOwner->BeginSelectLock();
  try {
    // The core method is used because it reloads the text even when the index is unchanged.
    FOwner->SetItemIndexCore(index);
  } catch (...) {
    FOwner->EndSelectLock();
    throw;
  }
  FOwner->EndSelectLock();
  // The lock also held back the change report, so OnChange is raised here, once per update.
  if (FOwner->OnChange)
    FOwner->OnChange(FOwner);
}

// ---- TKelpBasicImageComboBox -------------------------------------------------------------------

TKelpBasicImageComboBox::TKelpBasicImageComboBox(TComponent* owner) : TKelpBasicComboBox(owner) { CreateItems(); }

TKelpBasicImageComboBox::TKelpBasicImageComboBox(const TKelpInplaceInfo& info) : TKelpBasicComboBox(info) {
  CreateItems();
}

// Runs after the base constructor, from both constructors. The link is made first, as SetImages
// needs it.
void TKelpBasicImageComboBox::CreateItems() {
  FImagesChangeLink = MakeOwned<TChangeLink>();
  FImagesChangeLink->OnChange = TNotifyEvent::Bind<&TKelpBasicImageComboBox::ImagesLinkChanged>(this);
  FItems = MakeOwned<TKelpImageComboBoxItems>(this);
}

TKelpBasicImageComboBox::~TKelpBasicImageComboBox() = default;

void TKelpBasicImageComboBox::BeforeDestruction() {
  // Detached from the image list while the link still exists. The items go after the inherited
  // teardown, and GetCount returns 0 from then on.
  SetImages(nullptr);
  inherited::BeforeDestruction();
  FItems.reset();
  FImagesChangeLink.reset();
}

const TPublishedProperties* TKelpBasicImageComboBox::PublishedProperties() {
  using C = TKelpBasicImageComboBox;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Borders, &C::SetBorders>(L"Borders"),
      kpProperty<&C::Buttons, &C::SetButtons>(L"Buttons"),
      kpProperty<&C::ButtonsImages, &C::SetButtonsImages>(L"ButtonsImages"),
      kpProperty<&C::DropDownListSize, &C::SetDropDownListSize>(L"DropDownListSize"),
      kpProperty<&C::Images, &C::SetImages>(L"Images"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::StyleButton, &C::SetStyleButton>(L"StyleButton"),
      kpProperty<&C::StyleDropDownList, &C::SetStyleDropDownList>(L"StyleDropDownList"),
      kpProperty<&C::StyleDropDownListScrollBox, &C::SetStyleDropDownListScrollBox>(L"StyleDropDownListScrollBox"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpBasicImageComboBox::SetImages(TCustomImageList* value) {
  kpSetImageList(value, FImages, FImagesChangeLink.get(), this);
}

int TKelpBasicImageComboBox::GetCount() { return FItems ? FItems->Count() : 0; }

void TKelpBasicImageComboBox::DoPrepareDropDownList(TKelpTreeListSubClass* list) {
  // The rows use the combo box's own image list, so each item's image index means the same in the
  // list as in the box.
  list->OptionsView()->Nodes()->SetImages(FImages);
  auto* dropDownList = static_cast<TKelpBasicDropDownList*>(list);
  for (int i = 0; i < FItems->Count(); ++i) {
    TKelpImageComboBoxItem* item = FItems->Items(i);
    dropDownList->AddItem(GetDisplayItemName(i, item->Text()))->SetImageIndex(item->ImageIndex());
  }
  inherited::DoPrepareDropDownList(list);
}

// The size of the images decides where the text starts, so a changed image list needs a new layout
// and not just a repaint.
void TKelpBasicImageComboBox::ImagesChanged() { Recalculate(); }

void TKelpBasicImageComboBox::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // The image list is being destroyed elsewhere, so the pointer is dropped. The null test keeps a
  // null component from matching an unset FImages.
  if (operation == opRemove && component != nullptr && component == FImages)
    SetImages(nullptr);
}

// ---- TKelpImageComboBox ------------------------------------------------------------------------

const TPublishedProperties* TKelpImageComboBox::PublishedProperties() {
  using C = TKelpImageComboBox;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Items, &C::SetItems>(L"Items"),
      kpProperty<&C::ItemIndex, &C::SetItemIndexProperty>(L"ItemIndex"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpImageComboBox::CalculateEditBox(const RECT& rect) {
  FImageRect = RECT{};
  RECT box = rect;
  const SIZE size = kpGetImageListSize(Images(), CurrentPPI());
  if (size.cx > 0 && size.cy > 0) {
    // The image uses the left offset of the list's rows, scaled to the current DPI, so it is
    // indented like them.
    const int offset = kpDpiScale(StyleDropDownList()->RowContentOffsets()->Value().left, CurrentPPI());
    const int top = rect.top + (kpRectHeight(rect) - size.cy) / 2;
    // With rect 0,0,200,24, a 16 by 16 image and an offset of 4, the top is (24 - 16) / 2 = 4 and
    // the image takes 4,4,20,20.
    FImageRect = RECT{rect.left + offset, top, rect.left + offset + size.cx, top + size.cy};
    // The edit box adds its own left padding, so that is taken off here. With a spacing of 6 and a
    // padding of 2, the box starts at 24 and the text at 26, which is 6 after the image.
    box.left = FImageRect.right + kpDpiScale(ImageTextSpacing, CurrentPPI()) - TextPadding().left;
  }
  // The base stores this narrowed rectangle, so OnCustomDraw gets the area beside the image.
  // Without images it is the full one and FImageRect stays empty.
  inherited::CalculateEditBox(box);
}

void TKelpImageComboBox::ItemIndexChanged() {
  const int index = ItemIndex();
  // The text follows the item; the change is reported once, as the item index's.
  FTextFollowing = true;
  try {
    SetText(index >= 0 && index < Items()->Count() ? Items()->Items(index)->Text() : std::wstring());
  } catch (...) {
    FTextFollowing = false;
    throw;
  }
  // Cleared before the inherited call, whose change report would otherwise be swallowed by Changed
  // as well.
  FTextFollowing = false;
  inherited::ItemIndexChanged();
}

void TKelpImageComboBox::Changed() {
  if (!FTextFollowing)
    inherited::Changed();
}

void TKelpImageComboBox::DrawContent(TCanvas* canvas) {
  inherited::DrawContent(canvas);
  const int index = ItemIndex();
  // Drawn after the inherited content, so the image lies on top of whatever an OnCustomDraw
  // handler painted there. With no item selected nothing is drawn.
  if (Images() != nullptr && index >= 0 && index < Items()->Count())
    kpDrawImage(canvas, FImageRect, Images(), Items()->Items(index)->ImageIndex(), Enabled(), true);
}

// ---- Insight adapters --------------------------------------------------------------------------

bool TKelpBasicComboBoxUIInsightAdapter::GetCaption(TObject* object, std::wstring& caption) const {
  auto* combo = kpDynamicCast<TKelpBasicComboBox>(object);
  // A caption is given only for text that belongs to no item. With an item selected, or with empty
  // text, the result is false.
  if (combo == nullptr || combo->ItemIndex() != -1)
    return false;
  caption = combo->Text();
  return !caption.empty();
}

void TKelpComboBoxUIInsightAdapter::AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const {
  // Offers the text of each item as a candidate that leads to the combo box, whether or not its
  // list is open.
  if (auto* combo = kpDynamicCast<TKelpComboBox>(object))
    for (int i = 0; i < combo->Items()->Count(); ++i)
      builder.AddCandidate(combo, combo->Items()->GetString(i));
}

void TKelpBasicImageComboBoxUIInsightAdapter::AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const {
  if (auto* combo = kpDynamicCast<TKelpBasicImageComboBox>(object))
    for (int i = 0; i < combo->Items()->Count(); ++i)
      builder.AddCandidate(combo, combo->Items()->Items(i)->Text());
}

void kpRegisterComboBoxInsightAdapters() {
  TKelpUIInsight::Register(TKelpBasicComboBox::StaticClassType(), TKelpBasicComboBoxUIInsightAdapter::StaticClassType());
  TKelpUIInsight::Register(TKelpComboBox::StaticClassType(), TKelpComboBoxUIInsightAdapter::StaticClassType());
  TKelpUIInsight::Register(TKelpBasicImageComboBox::StaticClassType(),
                           TKelpBasicImageComboBoxUIInsightAdapter::StaticClassType());
}

void kpUnregisterComboBoxInsightAdapters() noexcept {
  // Removed in the reverse order of registration, derived classes before their base.
  TKelpUIInsight::Unregister(TKelpBasicImageComboBox::StaticClassType());
  TKelpUIInsight::Unregister(TKelpComboBox::StaticClassType());
  TKelpUIInsight::Unregister(TKelpBasicComboBox::StaticClassType());
}
