/*
 * Tests in-place cell editing of the tree list through its editing controller: when an editor
 * starts, where it sits, and how it closes with or without storing the value. The first fixture
 * drives a bare engine and covers delayed starts, which wait on a timer and hold a pending node
 * and column. The second hosts the engine in a focused list on a shown form, opens real editors,
 * sends them keys and logs the engine's events in order. Closed editors are freed from a queued
 * call, so many cases check state once before pumping messages and again afterwards.
 */
#include "Kelp.UI.Controls.TreeList.Editing.h"

#include "FocusTestSupport.h"
#include "Kelp.UI.Controls.ComboBox.h"
#include "Kelp.UI.Controls.CompoundControl.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "Platform.Forms.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two root nodes and one column in an engine without the form the later cases need, enough to
// check what is pending but not to open an editor.
class KelpUIControlsTreeListEditing : public TTreeListEngineTest {
public:
  TKelpTreeListColumn* Column = nullptr;
  TKelpTreeListNode* First = nullptr;
  TKelpTreeListNode* Second = nullptr;

  void SetUp() override {
    TTreeListEngineTest::SetUp();
    Column = AddColumn(L"Name");
    kpUpdating(*Engine, [&] {
      First = Engine->RootNode()->AddChild({L"first"});
      Second = Engine->RootNode()->AddChild({L"second"});
    });
    Layout(RECT{0, 0, 300, 200});
  }
  TKelpTreeListEditingController* Controller() const { return Engine->EditingController(); }
  TKelpTreeListSubClass* TheEngine() const { return Engine.get(); }
};

}  // namespace

// A delayed start opens nothing yet. It remembers the cell and arms a timer with the system's
// double-click time, so a setting of 500 ms must give an interval of 500.
TEST_F(KelpUIControlsTreeListEditing, ADelayedStartWaitsForTheDoubleClickTime) {
  Controller()->StartEditing(First, Column, true);
  ASSERT_NE(nullptr, Controller()->DelayTimer());
  EXPECT_EQ(GetDoubleClickTime(), Controller()->DelayTimer()->Interval());
  EXPECT_TRUE(Controller()->DelayTimer()->Enabled());
  EXPECT_EQ(First, Controller()->PendingNode());
  EXPECT_EQ(Column, Controller()->PendingColumn());
  EXPECT_FALSE(Controller()->IsEditing());
}

TEST_F(KelpUIControlsTreeListEditing, ADelayedStartIsCancelledByAnotherStartCloseOrAChange) {
  // Each case cancels a start pending on First. Pending points to the fixture member that should
  // be pending afterwards, and null means that the timer, node and column must all be gone.
  const struct {
    const char* Name;
    void (*Cancel)(KelpUIControlsTreeListEditing& test);
    TKelpTreeListNode* KelpUIControlsTreeListEditing::*Pending;
  } cases[] = {
      {"another delayed start",
       [](KelpUIControlsTreeListEditing& t) { t.Controller()->StartEditing(t.Second, nullptr, true); },
       &KelpUIControlsTreeListEditing::Second},
      {"a start without a node", [](KelpUIControlsTreeListEditing& t) { t.Controller()->StartEditing(nullptr); },
       nullptr},
      {"Close", [](KelpUIControlsTreeListEditing& t) { t.Controller()->Close(); }, nullptr},
      {"a change of the engine", [](KelpUIControlsTreeListEditing& t) { t.TheEngine()->Changed(cccnLayout); }, nullptr},
      // Last: the node is gone afterwards.
      {"the node going", [](KelpUIControlsTreeListEditing& t) { kpFree(t.First); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Arms the same pending cell on each pass, so what the checks see comes from this case's
    // Cancel and not from the case before.
    Controller()->StartEditing(First, Column, true);
    ASSERT_NE(nullptr, Controller()->DelayTimer());
    c.Cancel(*this);
    if (c.Pending == nullptr) {
      EXPECT_EQ(nullptr, Controller()->DelayTimer());
      EXPECT_EQ(nullptr, Controller()->PendingNode());
      EXPECT_EQ(nullptr, Controller()->PendingColumn());
    } else {
      EXPECT_EQ(this->*c.Pending, Controller()->PendingNode());
      // The replacing start passes no column, so a null here shows that the old pending column was
      // overwritten together with the node.
      EXPECT_EQ(nullptr, Controller()->PendingColumn());
    }
    EXPECT_FALSE(Controller()->IsEditing());
  }
}

TEST_F(KelpUIControlsTreeListEditing, ARepaintKeepsADelayedStart) {
  Controller()->StartEditing(First, Column, true);
  // cccnContent keeps the pending start, while cccnLayout in the cases above drops it.
  Engine->Changed(cccnContent);
  EXPECT_EQ(First, Controller()->PendingNode());
}

TEST_F(KelpUIControlsTreeListEditing, TheEngineStartsOnlyWithEditingOn) {
  // Goes through the engine, which checks the editing option first. The cases above call the
  // controller directly and so work with the option off.
  Engine->StartEditing(First, Column);
  EXPECT_FALSE(Controller()->IsEditing());
  // A start that goes ahead focuses the cell's column, as the display cases show, so a null column
  // means the call returned before that step.
  EXPECT_EQ(nullptr, Engine->FocusedColumn()) << "nothing was tried";
}

// ---- The editor in a shown list ------------------------------------------------------------------
// An in-place editor needs a shown window: these cases host the engine in a TKelpCompoundControl on
// a form, so they are display cases.

namespace {

// The engine with the keyboard's row moves only: Up and Down focus the previous and the next
// visible node.
class TRowMovingTreeList : public TKelpTreeListSubClass {
  PLATFORM_CLASS(TRowMovingTreeList, TKelpTreeListSubClass)
public:
  using TKelpTreeListSubClass::TKelpTreeListSubClass;

  // Does not call the inherited handler, so keys other than Up and Down have no effect here.
  void ProcessKeyDown(WORD& key, TShiftState shift) override {
    TKelpTreeListNodeList* nodes = GetAbsoluteVisibleNodes();
    auto* focused = kpDynamicCast<TKelpTreeListNode>(FocusedObject());
    // Leaves the key as it is when this list has no use for it, or when no node has the focus to
    // move from.
    if ((key != VK_UP && key != VK_DOWN) || focused == nullptr)
      return;
    // The index counts visible rows only. With first at 0 and second at 1, Down on first gives 1,
    // and Up on first gives -1, which the range check below rejects.
    const int index = focused->AbsoluteVisibleIndex() + (key == VK_DOWN ? 1 : -1);
    if (index >= 0 && index < nodes->Count())
      SetFocusedObject(nodes->Items(index));
    // The key counts as handled even at either end of the list, where the focus did not move.
    key = 0;
  }
};

// The host window of the engine.
class TEditingTreeListHost : public TKelpCompoundControl {
  PLATFORM_CLASS_NAMED(TEditingTreeListHost, TKelpCompoundControl, L"TTestTreeList")
public:
  using TKelpCompoundControl::TKelpCompoundControl;
  // The cast relies on CreateSubClass below, which makes a TRowMovingTreeList.
  TKelpTreeListSubClass* Engine() const { return static_cast<TKelpTreeListSubClass*>(SubClass()); }

protected:
  TKelpCompoundControlSubClass* CreateSubClass() override { return New<TRowMovingTreeList>(this); }
};

// An in-place editor that leaves the arrow keys to the list.
class TNoArrowsEdit : public TKelpEdit {
  PLATFORM_CLASS(TNoArrowsEdit, TKelpEdit)
public:
  using TKelpEdit::TKelpEdit;
  // Answers WM_GETDLGCODE without DLGC_WANTARROWS and without asking the base class. This reply is
  // how the controller's side can tell that Up and Down are free for the list.
  void Dispatch(TMessage& message) override {
    if (message.Msg == WM_GETDLGCODE)
      message.Result = DLGC_WANTCHARS;
    else
      inherited::Dispatch(message);
  }
};

// Counts the frees of the components it watches.
class TFreeWatch : public TComponent {
  PLATFORM_CLASS(TFreeWatch, TComponent)
public:
  int Frees = 0;
  void Watch(TComponent* component) { component->FreeNotification(this); }

protected:
  // Called for a component registered through Watch when it is destroyed. The count adds up over a
  // whole test, so a test that opens several editors compares against the running total.
  void Notification(TComponent* component, TOperation operation) override {
    inherited::Notification(component, operation);
    if (operation == opRemove)
      ++Frees;
  }
};

// Hosts the engine in a shown, focused list with editing on. The bound handlers write to Events,
// so a test can compare both which events came and in what order.
class KelpUIControlsTreeListEditingOnDisplay : public testing::Test {
public:
  TOwned<TForm> Form;
  TEditingTreeListHost* List = nullptr;
  TKelpTreeListSubClass* Engine = nullptr;
  TKelpTreeListColumn* Name = nullptr;
  TKelpTreeListColumn* Size = nullptr;
  TKelpTreeListNode* First = nullptr;
  TKelpTreeListNode* Second = nullptr;
  TKelpTreeListNode* Hidden = nullptr;
  std::vector<std::wstring> Events;
  // Declared after Form and therefore destroyed before it. TearDown resets the form first, so the
  // editors' frees still reach a living watcher.
  TOwned<TFreeWatch> Watch = MakeOwned<TFreeWatch>();
  // Picks what the Create handler answers. A test sets it before it starts editing, because the
  // handler reads it at the moment an editor is requested.
  enum TEditorKind { ekDefault, ekNoArrows, ekWithoutInterface, ekNone, ekComboBox } EditorKind = ekDefault;

  void SetUp() override {
    // Parks the cursor outside the form, which covers x 600 to 960 and y 300 to 520, so a resting
    // mouse does not touch the list.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(600, 300, 360, 220);
    List = New<TEditingTreeListHost>(Form.get());
    List->SetParent(Form.get());
    List->SetBounds(0, 0, 360, 220);
    Engine = List->Engine();
    // Without this option Engine->StartEditing returns without opening anything.
    Engine->OptionsBehavior()->SetEditing(true);
    Name = AddColumn(L"Name", 150);
    Size = AddColumn(L"Size", 100);
    // Hidden is a child of First, which stays collapsed, so the visible rows are first at 0 and
    // second at 1. The row numbers in the expected events rest on this.
    kpUpdating(*Engine, [&] {
      First = Engine->RootNode()->AddChild({L"first", L"1 KB"});
      Second = Engine->RootNode()->AddChild({L"second", L"2 KB"});
      Hidden = First->AddChild({L"inner", L"3 KB"});
    });
    Engine->OnEditing = TKelpTreeListEditingEvent::Bind<&KelpUIControlsTreeListEditingOnDisplay::Editing>(this);
    Engine->OnEdited = TKelpTreeListEditedEvent::Bind<&KelpUIControlsTreeListEditingOnDisplay::Edited>(this);
    Engine->OnEditCreate = TKelpTreeListEditCreateEvent::Bind<&KelpUIControlsTreeListEditingOnDisplay::Create>(this);
    Engine->OnEditInitialize =
        TKelpTreeListEditInitializeEvent::Bind<&KelpUIControlsTreeListEditingOnDisplay::Initialize>(this);
    // The window must be shown and its pending messages handled before the list can take the
    // focus, and the editors opened later need that shown window.
    Form->Show();
    PumpPendingMessages();
    ASSERT_TRUE(FocusToStay(Form.get(), List));
  }
  // Destroys the form while the fixture's handlers and members still exist, then pumps so that
  // queued calls run inside this test and not in the next one.
  void TearDown() override {
    Form.reset();
    PumpPendingMessages();
  }

  TKelpTreeListColumn* AddColumn(const std::wstring& caption, int width) {
    TKelpTreeListColumn* column = Engine->Columns()->Add();
    column->SetCaption(caption);
    column->SetWidth(width);
    return column;
  }
  TKelpTreeListEditingController* Controller() const { return Engine->EditingController(); }
  // Null when the current editor is not a TKelpEdit. The combo box case therefore casts
  // Controller()->Edit() itself.
  TKelpEdit* Editor() const { return kpDynamicCast<TKelpEdit>(Controller()->Edit()); }
  // Opens the editor of the cell and waits until it has the focus.
  TKelpEdit* Open(TKelpTreeListNode* node, TKelpTreeListColumn* column) {
    // Uses the engine's entry point, so the editing option applies. The result may be null, and
    // callers assert on it before using it.
    Engine->StartEditing(node, column);
    TKelpEdit* edit = Editor();
    if (edit != nullptr) {
      // Registered as soon as it exists, so that a free during the message pumping below is
      // counted too.
      Watch->Watch(edit);
      EXPECT_TRUE(PumpMessagesUntil([edit] { return edit->Focused(); }));
    }
    return edit;
  }
  // A key as Windows sends it to the editor's window, outside the application's loop.
  static void SendKey(TWinControl* control, WORD key) {
    // SendMessageW returns after the control has handled the key, so a test can look at the state
    // before any queued call has run.
    SendMessageW(control->Handle(), WM_KEYDOWN, key, 0);
    SendMessageW(control->Handle(), WM_KEYUP, key, 0);
  }

  // Logs the value as it arrives and then appends a mark. Typing "renamed" logs "renamed" but
  // stores "renamed!", so a stored "!" proves that the value passed through OnEditing.
  void Editing(TObject*, int columnIndex, int rowIndex, std::wstring& value) {
    Events.push_back(L"editing " + std::to_wstring(columnIndex) + L":" + std::to_wstring(rowIndex) + L" " + value);
    value += L"!";
  }
  void NoteSorting(TObject*) { Events.push_back(L"sorting"); }
  // Setting the key to 0 marks it as used up, and other keys pass unchanged.
  void SwallowEnter(TObject*, WORD& key, TShiftState) {
    if (key == VK_RETURN)
      key = 0;
  }
  void Edited(TObject*, int columnIndex, int rowIndex) {
    Events.push_back(L"edited " + std::to_wstring(columnIndex) + L":" + std::to_wstring(rowIndex));
  }
  // Has three outcomes: a control is used as the editor, null with handled set means no editor at
  // all, and null with handled left alone lets the engine make its default, a TKelpEdit.
  TWinControl* Create(TObject*, const TKelpInplaceInfo& info, bool& handled) {
    switch (EditorKind) {
      case ekNoArrows:
        return New<TNoArrowsEdit>(info);
      case ekWithoutInterface:
        return New<TKelpCustomEdit>(info);
      case ekNone:
        handled = true;
        return nullptr;
      case ekComboBox: {
        auto* combo = New<TKelpComboBox>(info);
        for (const wchar_t* size : {L"1 KB", L"2 KB", L"4 KB"})
          combo->Items()->Add(size);
        return combo;
      }
      case ekDefault:
        break;
    }
    return nullptr;
  }
  void Initialize(TObject*, const TKelpInplaceInfo&, TWinControl* edit) {
    Events.push_back(std::wstring(L"initialize ") + edit->ClassName());
  }
};

}  // namespace

// Second and Size both have index 1, and "2 KB" has four characters, which gives the expected
// indexes and selection length.
TEST_F(KelpUIControlsTreeListEditingOnDisplay, TheEditorOpensOverTheCellWithItsValueSelected) {
  TKelpEdit* edit = Open(Second, Size);
  ASSERT_NE(nullptr, edit);
  EXPECT_EQ((std::vector<std::wstring>{L"initialize TKelpEdit"}), Events);
  EXPECT_EQ(L"2 KB", edit->Text());
  EXPECT_EQ(0, edit->SelStart());
  EXPECT_EQ(4, edit->SelLength()) << "the whole value is selected";
  EXPECT_EQ(List, edit->Parent());
  EXPECT_EQ(Size, Engine->FocusedColumn());
  EXPECT_EQ(1, Controller()->Info().ColumnIndex);
  EXPECT_EQ(1, Controller()->Info().RowIndex);
  // The controller's lock must be released once the editor is open, and the hidden-cell case
  // checks the same after an exception.
  EXPECT_EQ(0, Controller()->LockCount());
  EXPECT_TRUE(Controller()->IsEditingCell(Second, Size));
  // A null column asks about the row as a whole, so it matches whichever column is being edited.
  EXPECT_TRUE(Controller()->IsEditingCell(Second, nullptr));
  EXPECT_FALSE(Controller()->IsEditingCell(Second, Name));
  EXPECT_FALSE(Controller()->IsEditingCell(First, Size));

  // The cell: the header's columns of the row, one pixel narrower for the vertical grid line.
  TKelpTreeListContentViewInfo* content = Engine->ContentViewInfo();
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  ASSERT_TRUE(content->FindCell(Second, cell));
  const RECT row = cell->GetDisplayBounds();
  const RECT header = Engine->ColumnBarViewInfo()->FindHeader(Size)->Bounds();
  // The node view info has to be filled for this row before its grid line flag is read.
  content->NodeViewInfo()->Initialize(Second, cell->Height, cell->Flags);
  const bool grid = content->NodeViewInfo()->DrawVertGridLines;
  const RECT bounds = Controller()->Info().Bounds;
  EXPECT_EQ(header.left, bounds.left);
  // With grid lines, a header ending at 250 means an editor ending at 249, which leaves the line
  // visible. Without them both end at 250.
  EXPECT_EQ(header.right - (grid ? 1 : 0), bounds.right);
  EXPECT_EQ(row.top, bounds.top);
  EXPECT_LE(bounds.bottom, row.bottom);
  // Together with the check above this allows two values: for a row ending at 40, the editor may
  // end at 40 or 39.
  EXPECT_GT(bounds.bottom, row.bottom - 2);
  const RECT editBounds = edit->BoundsRect();
  EXPECT_TRUE(EqualRect(&bounds, &editBounds));
  const RECT text = Controller()->Info().TextBounds;
  EXPECT_GT(text.left, bounds.left) << "the text starts at the cell's text inset";
  EXPECT_LE(text.right, bounds.right);

  // Lets outstanding paint and focus messages finish before the form is drawn into the sample
  // picture.
  PumpPendingMessages();
  TTestDib dib(Form->Width(), Form->Height());
  Form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"treelist-inplace-editor.png");
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, EnterAppliesAndTheEditorIsFreedByTheQueuedCall) {
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"renamed");
  EXPECT_EQ(L"first", First->Values(0)) << "nothing is stored while editing";
  SendKey(edit, VK_RETURN);
  // The order matters: OnEditing comes before the value is stored and can change it, and OnEdited
  // reports the cell afterwards.
  EXPECT_EQ((std::vector<std::wstring>{L"initialize TKelpEdit", L"editing 0:0 renamed", L"edited 0:0"}), Events);
  EXPECT_EQ(L"renamed!", First->Values(0)) << "OnEditing changed what is stored";
  EXPECT_FALSE(Controller()->IsEditing());
  // Checked before pumping. Freeing the editor here would destroy it while its own key handling is
  // still on the call stack, so it waits in the pending list.
  EXPECT_EQ(0, Watch->Frees) << "the editor is still inside its key handler";
  EXPECT_EQ(1, Controller()->PendingFreeCount());
  PumpPendingMessages();
  EXPECT_EQ(1, Watch->Frees);
  EXPECT_EQ(0, Controller()->PendingFreeCount());
  EXPECT_TRUE(List->Focused()) << "the list takes the focus back";
}

// Three ways to leave typed text: Escape and a layout change drop it, while a content change
// leaves the editor open.
TEST_F(KelpUIControlsTreeListEditingOnDisplay, EscapeCancelsAndAnyChangeButARepaintClosesUnapplied) {
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"typed");
  PressKey(VK_ESCAPE);
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(L"first", First->Values(0));
  PumpPendingMessages();
  EXPECT_EQ(1, Watch->Frees);

  edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"typed");
  Engine->Changed(cccnContent);
  EXPECT_TRUE(Controller()->IsEditing()) << "a repaint keeps the editor";
  Engine->Changed(cccnLayout);
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(L"first", First->Values(0));
  // One initialize for each of the two editors and no editing entry, so neither closing tried to
  // store the text.
  EXPECT_EQ((std::vector<std::wstring>{L"initialize TKelpEdit", L"initialize TKelpEdit"}), Events) << "never applied";
}

// The editor's answer to WM_GETDLGCODE decides who gets Down. A plain edit keeps it for its caret,
// while TNoArrowsEdit lets it through to the list.
TEST_F(KelpUIControlsTreeListEditingOnDisplay, DownAppliesAndMovesTheFocusUnlessTheEditorWantsTheArrows) {
  Engine->SetFocusedObject(First);
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  PressKey(VK_DOWN);
  EXPECT_TRUE(Controller()->IsEditing()) << "the text edit keeps the arrow keys";
  EXPECT_EQ(First, Engine->FocusedObject());
  // Closes the first editor so that the next Open asks Create again with the new EditorKind.
  Controller()->Close();

  EditorKind = ekNoArrows;
  edit = Open(First, Name);
  ASSERT_NE(nullptr, kpDynamicCast<TNoArrowsEdit>(edit));
  edit->SetText(L"moved");
  PressKey(VK_DOWN);
  EXPECT_FALSE(Controller()->IsEditing());
  // The value must be stored before the row changes, or the text would be lost or land on the
  // wrong node.
  EXPECT_EQ(L"moved!", First->Values(0)) << "applied first";
  EXPECT_EQ(Second, Engine->FocusedObject()) << "then the focus moved to the next row";
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, SortingWaitsUntilTheEditorAppliesAndTheAppliedValueSortsTheRows) {
  Name->SetCompareMode(tlcmString);
  Name->SetSortDirection(tlsdAscending);
  Engine->SortBy()->Add(Name);
  Engine->Changed(tlcnSorting);
  // Ascending by text puts "first" before "second". The later "zzz!" sorts after "second", so the
  // two rows must swap.
  ASSERT_EQ(First, Engine->RootNode()->Children(0));
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"zzz");
  // Bound after the initial sort, so that sort leaves no entry in Events.
  Engine->OnSorting = TNotifyEvent::Bind<&KelpUIControlsTreeListEditingOnDisplay::NoteSorting>(this);
  // A sort requested during editing must neither raise OnSorting nor close the editor. It runs
  // once Enter has applied the value.
  Engine->Sorter()->Sort(false);
  EXPECT_TRUE(Controller()->IsEditing());
  EXPECT_TRUE(Events == std::vector<std::wstring>{L"initialize TKelpEdit"}) << "no sort while a cell is being edited";
  SendKey(edit, VK_RETURN);
  EXPECT_EQ(L"zzz!", First->Values(0));
  EXPECT_EQ(L"sorting", Events.back()) << "after the values were stored";
  EXPECT_EQ(Second, Engine->RootNode()->Children(0)) << "the applied value sorted the rows";
  EXPECT_EQ(First, Engine->RootNode()->Children(1));
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, LosingTheFocusApplies) {
  TKelpEdit* edit = Open(Second, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"left");
  // Calls the controller's handler directly, without moving the real focus. The next case covers
  // the same rule with a real change of focus.
  Controller()->HandleFocusLoss();
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(L"left!", Second->Values(0));
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, LeavingTheEditorForAnotherControlApplies) {
  auto* other = New<TKelpEdit>(Form.get());
  other->SetParent(Form.get());
  other->SetBounds(0, 190, 100, 21);
  TKelpEdit* edit = Open(Second, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"left");
  ASSERT_TRUE(FocusToStay(Form.get(), other));
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(L"left!", Second->Values(0));
  // Closing an editor by Enter gives the focus back to the list, but here that would take it away
  // from the control the user went to.
  EXPECT_TRUE(other->Focused()) << "the focus stays where it went";
}

// The items are "1 KB", "2 KB" and "4 KB", and the cell starts on index 1. Down picks index 2 and
// stores "4 KB!", while Up in the open list picks index 0 and stores "1 KB!".
TEST_F(KelpUIControlsTreeListEditingOnDisplay, AComboBoxEditsACellWithOneOfItsItemsAndItsChoiceApplies) {
  EditorKind = ekComboBox;
  struct TRow {
    const char* Name;
    std::vector<WORD> Keys;  // sent to the editor, the popup's list takes them while it is open
    const wchar_t* Stored;
  };
  const TRow rows[] = {
      {"Down on the closed box", {VK_DOWN}, L"4 KB!"},
      {"Up in the open list, then Enter", {VK_F4, VK_UP, VK_RETURN}, L"1 KB!"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Events.clear();
    // The row before left a value with a "!" that matches no item, so the cell is reset to one
    // that the box can select.
    Second->SetValues(1, L"2 KB");
    Engine->StartEditing(Second, Size);
    auto* combo = kpDynamicCast<TKelpComboBox>(Controller()->Edit());
    ASSERT_NE(nullptr, combo);
    Watch->Watch(combo);
    // Frees add up over both rows, so each row checks for one more than this.
    const int frees = Watch->Frees;
    ASSERT_TRUE(PumpMessagesUntil([combo] { return combo->Focused(); }));
    EXPECT_EQ(cbmList, combo->Mode()) << "the cell takes one of the items";
    EXPECT_FALSE(combo->EditBox()->HasFlag(esfEditable));
    EXPECT_EQ(L"2 KB", combo->Text());
    EXPECT_EQ(1, combo->ItemIndex()) << "the cell's value is its item";
    for (WORD key : row.Keys) {
      SendKey(combo, key);
      // Pumps after each key so that the popup has opened or closed before the next key arrives.
      PumpPendingMessages();
    }
    // Waits for the close instead of checking at once, so a choice that is applied from a queued
    // message passes too.
    ASSERT_TRUE(PumpMessagesUntil([this] { return !Controller()->IsEditing(); }));
    EXPECT_EQ(row.Stored, Second->Values(1));
    EXPECT_EQ(L"edited 1:1", Events.back());
    PumpPendingMessages();
    EXPECT_EQ(frees + 1, Watch->Frees) << "the editor went by its queued free";
    EXPECT_TRUE(List->Focused());
  }
}

// A cell can be hidden in two ways, by a collapsed parent or by an invisible column. Both must
// raise before an editor is created and leave the controller unlocked and idle.
TEST_F(KelpUIControlsTreeListEditingOnDisplay, AHiddenCellRaisesAndLeavesNoEditor) {
  ASSERT_FALSE(First->Expanded());
  EXPECT_THROW_MSG(Controller()->StartEditing(Hidden, Name), EKelpTreeListException, L"Cannot edit a hidden cell");
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(0, Controller()->LockCount());
  Size->SetVisible(false);
  EXPECT_THROW_MSG(Controller()->StartEditing(First, Size), EKelpTreeListException, L"Cannot edit a hidden cell");
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_TRUE(Events.empty()) << "no editor was made";
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, EditorsWithoutTheInplaceInterfaceCloseAtOnce) {
  EditorKind = ekWithoutInterface;
  Engine->StartEditing(First, Name);
  // The control is created and initialized before it is turned down, so the event appears although
  // no editing follows.
  EXPECT_EQ((std::vector<std::wstring>{L"initialize TKelpCustomEdit"}), Events);
  EXPECT_FALSE(Controller()->IsEditing());
  // The rejected control still belongs to the controller, which frees it through the same queue as
  // an editor that was closed normally.
  EXPECT_EQ(1, Controller()->PendingFreeCount());
  PumpPendingMessages();
  EXPECT_EQ(0, Controller()->PendingFreeCount());

  Events.clear();
  EditorKind = ekNone;
  Engine->StartEditing(First, Name);
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_TRUE(Events.empty()) << "a handled request without an editor makes none";
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, TheDelayTimerStartsTheEditorAndCloseStopsIt) {
  Controller()->StartEditing(First, Name, true);
  ASSERT_NE(nullptr, Controller()->DelayTimer());
  TKelpTimer* timer = Controller()->DelayTimer();
  // Fires the handler directly, so the start is tested without waiting for real time to pass.
  timer->OnTimer()(timer);
  EXPECT_TRUE(Controller()->IsEditingCell(First, Name)) << "the timer by hand";
  EXPECT_EQ(nullptr, Controller()->DelayTimer());
  Controller()->Close();

  Controller()->StartEditing(First, Name, true);
  Controller()->Close();
  const DWORD start = GetTickCount();
  // Runs past the time at which the timer would have fired. With a double-click time of 500 ms it
  // pumps for a little over 700 ms, and the unsigned subtraction still works when the tick count
  // wraps.
  PumpMessagesUntil([&] { return GetTickCount() - start > GetDoubleClickTime() + 200; });
  EXPECT_FALSE(Controller()->IsEditing()) << "closed before the double-click time";

  Controller()->StartEditing(Second, Size, true);
  EXPECT_TRUE(PumpMessagesUntil([&] { return Controller()->IsEditing(); })) << "the real timer";
  EXPECT_TRUE(Controller()->IsEditingCell(Second, Size));
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, AnEditorGoesOnceWhateverFreesItFirst) {
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  // Frees the editor behind the controller's back. The controller must drop its reference, or a
  // later close would free the same control again.
  kpFree(edit);
  EXPECT_FALSE(Controller()->IsEditing()) << "an editor freed by someone else is forgotten";
  EXPECT_EQ(1, Watch->Frees);

  edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  SendKey(edit, VK_RETURN);
  EXPECT_EQ(1, Controller()->PendingFreeCount());
  edit = Open(Second, Name);
  ASSERT_NE(nullptr, edit);
  // The list goes with an editor open and one waiting for its queued free.
  Form.reset();
  PumpPendingMessages();
  // The total is one from kpFree, one from the editor closed by Enter and one from the editor
  // still open when the form went. A higher count would mean a double free, a lower one a leak.
  EXPECT_EQ(3, Watch->Frees);
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, ADragClosesTheEditorUnapplied) {
  // Headers can be dragged only with this option on, and the drag is what has to close the editor.
  Engine->OptionsCustomizing()->SetColumnOrder(true);
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  edit->SetText(L"dragged");
  const RECT header = Engine->ColumnBarViewInfo()->FindHeader(Size)->Bounds();
  const POINT start{(header.left + header.right) / 2, (header.top + header.bottom) / 2};
  Engine->MouseDown(mbLeft, ssLeft, start);
  // Moves 40 pixels from the middle of the header, far enough for the press to become a drag.
  Engine->MouseMove(ssLeft, POINT{start.x + 40, start.y});
  EXPECT_TRUE(Engine->DragAndDropController()->IsActive());
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(L"first", First->Values(0));
  // Ends the drag, so the form is not torn down with one in progress.
  Engine->MouseUp(mbLeft, 0, POINT{start.x + 40, start.y});
}

// The handler runs before the controller looks at the key. SwallowEnter clears only Enter, so
// Escape still reaches the controller and closes the editor.
TEST_F(KelpUIControlsTreeListEditingOnDisplay, OnEditKeyDownSeesTheKeysFirst) {
  Engine->OnEditKeyDown = TKeyEvent::Bind<&KelpUIControlsTreeListEditingOnDisplay::SwallowEnter>(this);
  TKelpEdit* edit = Open(First, Name);
  ASSERT_NE(nullptr, edit);
  SendKey(edit, VK_RETURN);
  EXPECT_TRUE(Controller()->IsEditing()) << "the handler took Enter";
  SendKey(edit, VK_ESCAPE);
  EXPECT_FALSE(Controller()->IsEditing());
}

TEST_F(KelpUIControlsTreeListEditingOnDisplay, TheFocusedRowComesBackIntoSightUnlessTheViewportMoved) {
  // Adds enough rows to exceed the list's height of 220 pixels, so there is something to scroll.
  kpUpdating(*Engine, [&] {
    for (int i = 0; i < 40; ++i)
      Engine->RootNode()->AddChild({L"row " + std::to_wstring(i)});
  });
  Engine->SetFocusedObject(First);
  TKelpTreeListContentViewInfo* content = Engine->ContentViewInfo();
  TKelpTreeListNode* last = Engine->RootNode()->Children(Engine->RootNode()->ChildrenCount() - 1);
  content->SetViewportY(content->ContentSize().cy);
  // Reads the position back because the requested offset, the full content height, lies beyond the
  // last useful scroll position.
  const int scrolled = content->ViewportY();
  ASSERT_GT(scrolled, 0);
  TKelpEdit* edit = Open(last, Name);
  ASSERT_NE(nullptr, edit);
  // First keeps the row focus while the last row is edited, so applying scrolls back up to row 0.
  Controller()->Apply(edit, 0);
  EXPECT_EQ(0, content->ViewportY()) << "the focused first row shows again";

  content->SetViewportY(scrolled);
  ASSERT_NE(nullptr, Open(last, Name));
  // The viewport now moves while the editor is open. That closes the editor, and the jump back to
  // the focused row must not undo the scrolling.
  content->SetViewportY(scrolled - 5);
  EXPECT_FALSE(Controller()->IsEditing()) << "scrolling closes the editor";
  EXPECT_EQ(scrolled - 5, content->ViewportY()) << "and leaves the view where it went";
}
