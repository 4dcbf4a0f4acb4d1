/*
 * Exercises the forms layer against real windows: keys and focus, modal loops and closing, window
 * styles and placement, and hints. Small subclasses answer dialog messages as a test tells them
 * and note what they hear in counters or in the shared GHeard list, which a test clears before the
 * step it examines. Inside a blocking loop the test forms act from a window timer. The application
 * and the screen's form list are shared by the process, so a test that changes them has to put
 * them back, and one that terminates the application needs a fresh start of the layer.
 */
#include "Platform.Forms.h"

#include "ControlsTestSupport.h"
#include "Platform.Format.h"
#include "Platform.MessageFilter.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// What the controls of a test heard, in order: "<name> <what>".
std::vector<std::wstring> GHeard;

// A form that notes the dialog keys and characters that reach it, and answers IsShortCut as told.
class TTestForm : public TCustomForm {
  PLATFORM_CLASS(TTestForm, TCustomForm)
public:
  using TCustomForm::TCustomForm;

  WORD ShortCut = 0;  // the key IsShortCut takes
  int DialogKeys = 0;
  int DialogChars = 0;

  // Zero stands for no shortcut, so a form that was told nothing leaves every key alone.
  bool IsShortCut(TMessage& message) override { return ShortCut != 0 && message.WParam == ShortCut; }

protected:
  // Counts before passing the message on, so a dialog key or character is counted whether or not a
  // control then answers it.
  void WndProc(TMessage& message) override {
    DialogKeys += message.Msg == CM_DIALOGKEY;
    DialogChars += message.Msg == CM_DIALOGCHAR;
    if (message.Msg == CM_FOCUSCHANGED)
      GHeard.push_back(Name() + L" CM_FOCUSCHANGED");
    // Noting first and handling afterwards puts the form ahead of its children in the expected
    // lists.
    inherited::WndProc(message);
  }
};

// A windowed control that answers WM_GETDLGCODE and CM_WANTSPECIALKEY as told and notes its
// keys, characters, focus messages and the dialog keys broadcast to it.
class TKeyControl : public TCustomControl {
  PLATFORM_CLASS(TKeyControl, TCustomControl)
public:
  using TCustomControl::TCustomControl;

  // Zero claims no keys, which leaves Tab, the arrows and Enter to be tried as dialog keys first.
  UINT DialogCode = 0;
  WORD SpecialKey = 0;  // the key it claims through CM_WANTSPECIALKEY
  // The key is still recorded in Keys before it is consumed.
  WORD ConsumeKey = 0;  // the key its KeyDown consumes
  WORD DialogKey = 0;   // the dialog key it answers, as a default button answers Enter
  std::vector<WORD> Keys;
  std::wstring Chars;

protected:
  void WndProc(TMessage& message) override {
    switch (message.Msg) {
      case WM_GETDLGCODE:
        // Returns without the inherited handling, so the answer is exactly what the test set.
        message.Result = DialogCode;
        return;
      case CM_WANTSPECIALKEY:
        message.Result = SpecialKey != 0 && message.WParam == SpecialKey;
        return;
      case CM_DIALOGKEY:
        // A nonzero result tells the sender that the key is used up. A key that does not match
        // goes on to the inherited handling.
        if (DialogKey != 0 && message.WParam == DialogKey) {
          GHeard.push_back(Name() + L" took the dialog key");
          message.Result = 1;
          return;
        }
        break;
      case CM_ENTER:
        // The focus messages are noted and then handled as usual, since the cases leave the switch
        // by break and not by return.
        GHeard.push_back(Name() + L" CM_ENTER");
        break;
      case CM_EXIT:
        GHeard.push_back(Name() + L" CM_EXIT");
        break;
      case CM_FOCUSCHANGED:
        GHeard.push_back(Name() + L" CM_FOCUSCHANGED");
        break;
      default:
        break;
    }
    inherited::WndProc(message);
  }
  void KeyDown(WORD& key, TShiftState shift) override {
    Keys.push_back(key);
    // Setting the key to zero marks it as handled for the inherited code. Its character was
    // already made from the key press and still arrives at KeyPress.
    if (key == ConsumeKey)
      key = 0;
    inherited::KeyDown(key, shift);
  }
  void KeyPress(wchar_t& key) override {
    Chars += key;
    inherited::KeyPress(key);
  }
};

// A button-like control that answers its caption's accelerator through CM_DIALOGCHAR.
class TAccelButton : public TKeyControl {
  PLATFORM_CLASS(TAccelButton, TKeyControl)
public:
  using TKeyControl::TKeyControl;
  int Clicks = 0;

protected:
  void WndProc(TMessage& message) override {
    // IsAccel looks for the letter marked by & in the caption, so &Retry answers R. The CanFocus
    // test keeps a hidden or disabled button from being clicked by its letter.
    if (message.Msg == CM_DIALOGCHAR && IsAccel(static_cast<wchar_t>(message.WParam), Caption()) && CanFocus()) {
      ++Clicks;
      message.Result = 1;
      return;
    }
    // What is no accelerator goes to TKeyControl, so the button still records keys and answers its
    // DialogKey.
    inherited::WndProc(message);
  }
};

// A windowless child, to show that broadcasts reach those too.
class TPlainBox : public TGraphicControl {
  PLATFORM_CLASS(TPlainBox, TGraphicControl)
public:
  using TGraphicControl::TGraphicControl;

protected:
  void WndProc(TMessage& message) override {
    if (message.Msg == CM_FOCUSCHANGED)
      GHeard.push_back(Name() + L" CM_FOCUSCHANGED");
    inherited::WndProc(message);
  }
};

// Makes the control with the parent as its owner too, so a test need not free it. It is 40 wide
// and 20 high until a test widens it, and it joins the end of the parent's Tab order.
template <class T>
T* Add(TWinControl* parent, const wchar_t* name, int left, bool tabStop = true) {
  T* control = New<T>(parent);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, 10, 40, 20);
  // Decided at compile time: for a windowless class the call is dropped, as the Tab stop belongs
  // to windowed controls.
  if constexpr (std::is_base_of_v<TWinControl, T>)
    control->SetTabStop(tabStop);
  return control;
}

// The form comes back hidden, so the children and the active control can be set up before it is
// shown.
TOwned<TTestForm> MakeForm(int left) {
  TOwned<TTestForm> form = MakeOwned<TTestForm>();
  form->SetName(L"form");
  form->SetBounds(left, 600, 400, 100);
  return form;
}

// Shows the form and waits until its window holds the focus.
void ShowForm(TTestForm* form) {
  // The focus may arrive some messages after the call, so the helper pumps until it does. A
  // focused child counts too, because an active control takes the focus in place of the form.
  form->SetVisible(true);
  ASSERT_TRUE(PumpMessagesUntil([&] { return GetFocus() != nullptr && (GetFocus() == form->Handle() || IsChild(form->Handle(), GetFocus())); }));
}

// Asks the system and not the form, so a test can hold the real focus against the form's own
// ActiveControl.
TWinControl* FocusedControl() { return FindControl(GetFocus()); }

// ---- Keys

// Controls in a row with a Tab order apart from the order they were made in.
struct TKeyScene {
  TOwned<TTestForm> Form = MakeForm(40);
  TKeyControl* First;
  TKeyControl* NoTabStop;
  TKeyControl* Disabled;
  TKeyControl* Last;
  TKeyControl* Panel;
  TKeyControl* InnerA;
  TKeyControl* InnerB;
  TAccelButton* Retry;

  // Builds the controls in an order unlike their Tab order, so a test that confused the two would
  // fail, and shows the form at the end.
  TKeyScene() {
    Last = Add<TKeyControl>(Form.get(), L"last", 160);
    Disabled = Add<TKeyControl>(Form.get(), L"disabled", 120);
    Disabled->SetEnabled(false);
    NoTabStop = Add<TKeyControl>(Form.get(), L"noTabStop", 80, false);
    First = Add<TKeyControl>(Form.get(), L"first", 40);
    // The controls were made as last, disabled, noTabStop, first. Moving first to 0, noTabStop to
    // 1 and disabled to 2 gives first, noTabStop, disabled, last, so last ends at place 3.
    First->SetTabOrder(0);
    NoTabStop->SetTabOrder(1);
    Disabled->SetTabOrder(2);
    // The panel and the two controls in it are no Tab stops, which keeps them out of the Tab rows.
    // The arrow rows move between the inner two all the same.
    Panel = Add<TKeyControl>(Form.get(), L"panel", 200, false);
    Panel->SetWidth(150);
    InnerA = Add<TKeyControl>(Panel, L"innerA", 5, false);
    InnerB = Add<TKeyControl>(Panel, L"innerB", 50, false);
    Retry = Add<TAccelButton>(Form.get(), L"retry", 300);
    Retry->SetCaption(L"&Retry");
    // Takes the button out of the Tab round, so Tab from last leads back to first.
    Retry->SetTabStop(false);
    // Set while the form is still hidden. Showing it then has to move the real focus to this
    // control.
    Form->SetActiveControl(First);
    ShowForm(Form.get());
  }
};

TEST(PlatformFormsOnDisplay, TheActiveControlSetBeforeShowingHasTheFocus) {
  TKeyScene scene;
  EXPECT_EQ(scene.First, FocusedControl());
  EXPECT_TRUE(scene.First->Focused());
  EXPECT_EQ(scene.First, scene.Form->ActiveControl());
  EXPECT_EQ(3, scene.Last->TabOrder());
}

TEST(PlatformFormsOnDisplay, KeysFindTheirReceivers) {
  struct TRow {
    const char* Why;
    // A pointer to a member, because the table exists before any scene does. Each row applies it
    // to a scene of its own.
    TKeyControl* TKeyScene::*Start;
    WORD Key;
    TShiftState Shift;
    UINT DialogCode;  // what the focused control answers to WM_GETDLGCODE
    bool WantsSpecialKey;
    TKeyControl* TKeyScene::*Focused;  // where the focus is afterwards
    bool ReachesKeyDown;               // the key reaches the focused control's KeyDown
    // Zero means that the focused control kept the key, so the form was not asked. One means that
    // the form was asked, even when the key went on to the control afterwards.
    int DialogKeys;                    // CM_DIALOGKEY at the form
  };
  const TRow rows[] = {
      {"Tab skips a control that is no Tab stop and a disabled one", &TKeyScene::First, VK_TAB, 0, 0, false,
       &TKeyScene::Last, false, 1},
      {"Tab from the last goes round to the first", &TKeyScene::Last, VK_TAB, 0, 0, false, &TKeyScene::First, false, 1},
      {"Shift+Tab goes back", &TKeyScene::Last, VK_TAB, ssShift, 0, false, &TKeyScene::First, false, 1},
      {"a control that wants Tab keeps it", &TKeyScene::First, VK_TAB, 0, DLGC_WANTTAB, false, &TKeyScene::First,
       true, 0},
      {"Down moves inside the parent, Tab stop or not", &TKeyScene::InnerA, VK_DOWN, 0, 0, false, &TKeyScene::InnerB,
       false, 1},
      {"Right from the parent's last goes round inside it", &TKeyScene::InnerB, VK_RIGHT, 0, 0, false,
       &TKeyScene::InnerA, false, 1},
      {"a control that wants the arrows keeps them", &TKeyScene::InnerA, VK_DOWN, 0, DLGC_WANTARROWS, false,
       &TKeyScene::InnerA, true, 0},
      {"Enter to a control that wants all keys", &TKeyScene::First, VK_RETURN, 0, DLGC_WANTALLKEYS, false,
       &TKeyScene::First, true, 0},
      {"Enter nobody answers reaches the control after the form", &TKeyScene::First, VK_RETURN, 0, 0, false,
       &TKeyScene::First, true, 1},
      {"Esc claimed through CM_WANTSPECIALKEY", &TKeyScene::First, VK_ESCAPE, 0, 0, true, &TKeyScene::First, true, 0},
      {"a plain letter is no dialog key", &TKeyScene::First, 'A', 0, 0, false, &TKeyScene::First, true, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    // A new scene for each row, so key lists, counters and focus start from the same state.
    TKeyScene scene;
    TKeyControl* start = scene.*row.Start;
    start->SetFocus();
    ASSERT_EQ(start, FocusedControl());
    start->DialogCode = row.DialogCode;
    // Claims exactly the key the row presses, and zero claims none.
    start->SpecialKey = row.WantsSpecialKey ? row.Key : 0;
    PressKey(row.Key, row.Shift);
    TKeyControl* expected = scene.*row.Focused;
    EXPECT_EQ(expected, FocusedControl());
    EXPECT_EQ(expected, scene.Form->ActiveControl());
    // Looks at the control that had the focus when the key was pressed. If the focus moved, that
    // control must not have heard the key.
    EXPECT_EQ(row.ReachesKeyDown ? std::vector<WORD>{row.Key} : std::vector<WORD>{}, start->Keys);
    EXPECT_EQ(row.DialogKeys, scene.Form->DialogKeys);
  }
}

TEST(PlatformFormsOnDisplay, ShortcutsAndAnsweredDialogKeysStopTheKeyAndItsCharacter) {
  TKeyScene scene;
  // A control that answers the broadcast dialog key (a default button and Enter) takes it.
  scene.Retry->DialogKey = VK_RETURN;
  GHeard.clear();
  PressKey(VK_RETURN);
  // The button answers Enter without having the focus, and that is enough to keep the key from the
  // focused control.
  EXPECT_TRUE(scene.First->Keys.empty());
  EXPECT_EQ(std::vector<std::wstring>{L"retry took the dialog key"}, GHeard);

  // The form's shortcut, and a parent's popup menu shortcut, come before everything.
  class TShortCutMenu : public TPopupMenu {
  public:
    using TPopupMenu::TPopupMenu;
    // Answers for the letter itself, so the menu needs no items.
    bool IsShortCut(TMessage& message) override { return message.WParam == 'M'; }
  };
  scene.Form->ShortCut = 'S';
  scene.Form->SetPopupMenu(New<TShortCutMenu>(scene.Form.get()));
  // With characters wanted, a plain letter would go to this control and not be tried as an
  // accelerator. Its empty Chars below therefore show that the shortcuts stopped the letters.
  scene.First->DialogCode = DLGC_WANTCHARS;
  PressKey('S');
  PressKey('M');
  EXPECT_TRUE(scene.First->Keys.empty());
  EXPECT_EQ(L"", scene.First->Chars);
  // A key that KeyDown consumes still has its character: translation came first.
  scene.First->ConsumeKey = 'A';
  PressKey('A');
  EXPECT_EQ(std::vector<WORD>{'A'}, scene.First->Keys);
  // The key list holds the virtual key, an upper-case letter, while the character is lower case
  // because no Shift was held.
  EXPECT_EQ(L"a", scene.First->Chars);
}

TEST(PlatformFormsOnDisplay, AcceleratorsAnswerThroughDialogChar) {
  TKeyScene scene;
  // The focused control does not ask for characters here, so the bare letter is enough to press
  // the button.
  PressKey('R');
  EXPECT_EQ(1, scene.Retry->Clicks);
  EXPECT_EQ(L"", scene.First->Chars);
  PressKey('R', ssAlt);
  EXPECT_EQ(2, scene.Retry->Clicks);
  // No caption has this letter. The form is asked first, and the character then goes on to the
  // focused control.
  PressKey('X');
  EXPECT_EQ(2, scene.Retry->Clicks);
  EXPECT_EQ(L"x", scene.First->Chars);
  // A control that wants characters keeps the plain letter; Alt and the letter is still the
  // accelerator, as in the system's dialogs.
  scene.First->DialogCode = DLGC_WANTCHARS;
  PressKey('R');
  EXPECT_EQ(2, scene.Retry->Clicks);
  EXPECT_EQ(L"xr", scene.First->Chars);
  PressKey('R', ssAlt);
  EXPECT_EQ(3, scene.Retry->Clicks);
  // Asked for R, Alt+R and X, and for the last Alt+R. The plain R typed while the control wanted
  // characters did not come by the form.
  EXPECT_EQ(4, scene.Form->DialogChars);
}

// ---- Focus

TEST(PlatformFormsOnDisplay, AFocusMoveTellsTheControlsItLeavesAndEnters) {
  TOwned<TTestForm> form = MakeForm(500);
  TKeyControl* left = Add<TKeyControl>(form.get(), L"left", 0);
  left->SetWidth(150);
  TKeyControl* leftInner = Add<TKeyControl>(left, L"leftInner", 0);
  leftInner->SetWidth(100);
  TKeyControl* leftEdit = Add<TKeyControl>(leftInner, L"leftEdit", 0);
  TKeyControl* right = Add<TKeyControl>(form.get(), L"right", 200);
  right->SetWidth(150);
  TKeyControl* rightEdit = Add<TKeyControl>(right, L"rightEdit", 0);
  // A windowless control beside the focused one, to be found at its place in the broadcast.
  Add<TPlainBox>(right, L"box", 60);
  form->SetActiveControl(leftEdit);
  ShowForm(form.get());
  ASSERT_EQ(leftEdit, FocusedControl());

  GHeard.clear();
  rightEdit->SetFocus();
  EXPECT_EQ(rightEdit, FocusedControl());
  // Exits run from the innermost control outwards and enters from the outside in. The form
  // contains both controls, so it is neither left nor entered. The broadcast then goes down the
  // tree in child order, each parent before its children, whether or not they had a part in the
  // move.
  const std::vector<std::wstring> expected = {
      L"leftEdit CM_EXIT",         L"leftInner CM_EXIT",        L"left CM_EXIT",
      L"right CM_ENTER",           L"rightEdit CM_ENTER",       L"form CM_FOCUSCHANGED",
      L"left CM_FOCUSCHANGED",     L"leftInner CM_FOCUSCHANGED", L"leftEdit CM_FOCUSCHANGED",
      L"right CM_FOCUSCHANGED",    L"rightEdit CM_FOCUSCHANGED", L"box CM_FOCUSCHANGED",
  };
  EXPECT_EQ(expected, GHeard);

  // Within one parent only the two controls hear of it; the focus on the same control is no move.
  TKeyControl* rightSecond = Add<TKeyControl>(right, L"rightSecond", 100);
  GHeard.clear();
  rightSecond->SetFocus();
  // Repeats the call on the focused control, which must add nothing to the list.
  rightSecond->SetFocus();
  EXPECT_EQ(L"rightEdit CM_EXIT", GHeard.at(0));
  EXPECT_EQ(L"rightSecond CM_ENTER", GHeard.at(1));
  EXPECT_EQ(L"form CM_FOCUSCHANGED", GHeard.at(2));
  // One exit, one enter and eight broadcasts: the form, the three controls on the left, right,
  // rightEdit, box and rightSecond. A second move would have made the list longer.
  EXPECT_EQ(10u, GHeard.size());
}

TEST(PlatformFormsOnDisplay, OnlyAVisibleEnabledControlOfAVisibleFormTakesTheFocus) {
  TOwned<TTestForm> form = MakeForm(40);
  TKeyControl* panel = Add<TKeyControl>(form.get(), L"panel", 0);
  TKeyControl* inner = Add<TKeyControl>(panel, L"inner", 0);
  TKeyControl* other = Add<TKeyControl>(form.get(), L"other", 100);
  // Not yet: the form is hidden.
  EXPECT_FALSE(inner->CanFocus());
  // Setting the focus demands a form that is visible now, whereas an active control may be set in
  // advance on a hidden form.
  EXPECT_THROW_MSG(inner->SetFocus(), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  ShowForm(form.get());
  EXPECT_TRUE(inner->CanFocus());
  inner->SetFocus();
  ASSERT_EQ(inner, FocusedControl());

  // The inner control is itself still visible. It loses its fitness through a parent, so the whole
  // chain of parents counts.
  panel->SetVisible(false);
  EXPECT_FALSE(inner->CanFocus());
  EXPECT_THROW_MSG(inner->SetFocus(), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  EXPECT_THROW_MSG(form->SetActiveControl(inner), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  // Visible again before it is disabled, so the next refusals can come from the disabled state
  // alone.
  panel->SetVisible(true);
  panel->SetEnabled(false);
  EXPECT_FALSE(inner->CanFocus());
  EXPECT_THROW_MSG(inner->SetFocus(), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  // A control of another form, and the form itself, are no active control of it.
  TOwned<TTestForm> second = MakeForm(300);
  TKeyControl* foreign = Add<TKeyControl>(second.get(), L"foreign", 0);
  EXPECT_THROW_MSG(form->SetActiveControl(foreign), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  EXPECT_THROW_MSG(form->SetActiveControl(form.get()), EInvalidOperation,
                   L"Cannot focus a disabled or invisible window");
  // Without a form or a parent window there is nowhere to focus.
  TOwned<TKeyControl> loose = MakeOwned<TKeyControl>();
  EXPECT_FALSE(loose->CanFocus());
  // A different message from the one above, since the cause is the missing parent. The control has
  // no name, hence the empty quotes.
  EXPECT_THROW_MSG(loose->SetFocus(), EInvalidOperation, L"Control '' has no parent window");
  // After all the refusals a fitting control still takes the focus, so a failed attempt leaves
  // nothing stuck.
  other->SetFocus();
  EXPECT_EQ(other, FocusedControl());
}

TEST(PlatformFormsOnDisplay, AFocusedControlThatLeavesTheFormHearsNoExit) {
  TOwned<TTestForm> form = MakeForm(40);
  TKeyControl* panel = Add<TKeyControl>(form.get(), L"panel", 0);
  panel->SetWidth(100);
  TKeyControl* inner = Add<TKeyControl>(panel, L"inner", 0);
  TKeyControl* other = Add<TKeyControl>(form.get(), L"other", 200);
  // Puts the focus two levels deep, so that a parent between the control and the form is left
  // behind when the control goes.
  form->SetActiveControl(inner);
  ShowForm(form.get());
  ASSERT_EQ(inner, FocusedControl());
  GHeard.clear();
  kpFree(inner);
  EXPECT_EQ(nullptr, form->ActiveControl());
  // With no active control left, the focus falls back to the form's own window and does not leave
  // the form.
  EXPECT_TRUE(form->Focused());
  // The parent it left is left in turn; the control that goes hears no CM_EXIT.
  ASSERT_FALSE(GHeard.empty());
  EXPECT_EQ(L"panel CM_EXIT", GHeard[0]);
  // Counted over the whole list, as the freed control must not be told at a later point either.
  EXPECT_EQ(0, std::count(GHeard.begin(), GHeard.end(), L"inner CM_EXIT"));
  other->SetFocus();
  EXPECT_EQ(other, FocusedControl());
  // The same for a control the library's destruction takes out of the focus first.
  form->DefocusControl(other, true);
  EXPECT_EQ(nullptr, form->ActiveControl());
  kpFree(other);
  EXPECT_TRUE(form->Focused());
}

TEST(PlatformForms, TabOrderIsAPlaceAmongTheWindowedChildren) {
  TOwned<TTestForm> form = MakeForm(40);
  TKeyControl* a = Add<TKeyControl>(form.get(), L"a", 0);
  // Windowless, so it takes no place in the Tab order: the third windowed control gets 2 and not
  // 3.
  Add<TPlainBox>(form.get(), L"box", 0);
  TKeyControl* b = Add<TKeyControl>(form.get(), L"b", 0);
  TKeyControl* c = Add<TKeyControl>(form.get(), L"c", 0);
  EXPECT_EQ(0, a->TabOrder());
  EXPECT_EQ(2, c->TabOrder());
  // A negative place is taken as the first. The order becomes c, a, b.
  c->SetTabOrder(-4);
  EXPECT_EQ(0, c->TabOrder());
  EXPECT_EQ(1, a->TabOrder());
  // A place past the end is taken as the last. The order becomes c, b, a.
  a->SetTabOrder(99);
  EXPECT_EQ(2, a->TabOrder());
  std::vector<TWinControl*> list;
  form->GetTabOrderList(list);
  EXPECT_EQ((std::vector<TWinControl*>{c, b, a}), list);
  // The z-order did not move.
  EXPECT_EQ(a, form->Controls(0));
  // A place set without a parent is taken when the control gets one; one that leaves has none.
  TKeyControl* d = New<TKeyControl>(form.get());
  // Without a parent the property stays at -1, but the wish is remembered and used by SetParent
  // below.
  d->SetTabOrder(1);
  EXPECT_EQ(-1, d->TabOrder());
  d->SetParent(form.get());
  EXPECT_EQ(1, d->TabOrder());
  // Leaving closes the gap: c, d, b, a becomes c, d, a.
  b->SetParent(nullptr);
  EXPECT_EQ(-1, b->TabOrder());
  list.clear();
  form->GetTabOrderList(list);
  EXPECT_EQ((std::vector<TWinControl*>{c, d, a}), list);
  kpFree(b);
}

// ---- Showing, closing and the modal loop

// A form that runs Tick on each beat of its window timer (10 ms) and notes its events. Without a
// caption: Wine waits for a window manager to take a captioned window away when it hides.
class TTickForm : public TForm {
  PLATFORM_CLASS(TTickForm, TForm)
public:
  // Binds the form's events to its own recorders. A test may bind one of them anew, as the raising
  // close query does, and then that event is no longer counted.
  explicit TTickForm(TComponent* owner = nullptr) : TForm(owner) {
    SetBorderStyle(bsNone);
    SetBounds(500, 300, 200, 120);
    OnShow = TNotifyEvent::Bind<&TTickForm::Shown>(this);
    OnHide = TNotifyEvent::Bind<&TTickForm::Hidden>(this);
    OnCloseQuery = TCloseQueryEvent::Bind<&TTickForm::AskClose>(this);
    OnClose = TCloseEvent::Bind<&TTickForm::Closing>(this);
  }

  // Runs from inside whatever loop is dispatching, which lets a test act while ShowModal or Run
  // has not returned. Left empty, the timer message gets the usual handling.
  std::function<void(TTickForm& form)> Tick;
  std::vector<bool> CloseAnswers;  // what CloseQuery answers, one per call; True when used up
  TCloseAction Action = caHide;    // what OnClose makes of the action
  int Ticks = 0;
  int Queries = 0;
  std::wstring Events;

  // Asking for the handle makes the window if there is none yet. The timer keeps beating after the
  // form hides, so a test stops it with KillTimer.
  void StartTicking() { SetTimer(Handle(), 1, 10, nullptr); }

protected:
  void WndProc(TMessage& message) override {
    if (message.Msg == WM_TIMER && message.WParam == 1 && Tick) {
      // Counted before the call, so the first run of Tick sees 1.
      ++Ticks;
      Tick(*this);
      return;
    }
    inherited::WndProc(message);
  }

private:
  void Shown(TObject*) { Events += L"show "; }
  void Hidden(TObject*) { Events += L"hide "; }
  void AskClose(TObject*, bool& canClose) {
    // Queries is the index of this call because it is raised afterwards. With the single answer
    // False, call 0 is refused, and call 1 lies past the end and is allowed.
    canClose = static_cast<size_t>(Queries) >= CloseAnswers.size() || CloseAnswers[static_cast<size_t>(Queries)];
    ++Queries;
    Events += L"query ";
  }
  void Closing(TObject*, TCloseAction& action) {
    // Overrides the action the form proposed, so a test chooses what closing does through one
    // field.
    action = Action;
    Events += L"close ";
  }
};

// Notes the application's modal begins and ends and the exceptions it is handed.
class TApplicationWatch : public TObject {
  PLATFORM_CLASS(TApplicationWatch, TObject)
public:
  TApplicationWatch() {
    FEvents->OnModalBegin = TNotifyEvent::Bind<&TApplicationWatch::Began>(this);
    FEvents->OnModalEnd = TNotifyEvent::Bind<&TApplicationWatch::Ended>(this);
    // The exception handler is a single property of the application, so the one in place is kept
    // to be given back.
    FSavedOnException = Application()->OnException;
    Application()->OnException = TExceptionEvent::Bind<&TApplicationWatch::Caught>(this);
  }
  // Without this the application would keep a handler bound to an object that is gone. The modal
  // events need no such step, since their listener is a member that goes with the watch.
  ~TApplicationWatch() override { Application()->OnException = FSavedOnException; }

  int Begins = 0;
  int Ends = 0;
  std::vector<std::wstring> Exceptions;

private:
  TOwned<TApplicationEvents> FEvents = MakeOwned<TApplicationEvents>();
  TExceptionEvent FSavedOnException;

  void Began(TObject*) { ++Begins; }
  void Ended(TObject*) { ++Ends; }
  void Caught(TObject*, std::exception_ptr error) {
    try {
      // Thrown again because the pointer alone gives no access to the message.
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      Exceptions.push_back(e.Message());
    }
  }
};

// Starts the forms layer anew, with the exceptions dropped as the test environment has them.
struct TDropper : TObject {
  void Drop(TObject*, std::exception_ptr) {}
};
// A global, because the application keeps the handler bound to it between tests.
TDropper GDropper;

void RestartPlatformForms() {
  // Stopping first takes down the old application. The new one comes without the test
  // environment's handler, so that is bound again at the end.
  kpStopPlatformForms();
  kpStartPlatformForms();
  Application()->OnException = TExceptionEvent::Bind<&TDropper::Drop>(&GDropper);
}

// An application that was terminated cannot run again: the case ends with a new one.
class PlatformApplication : public testing::Test {
protected:
  void TearDown() override { RestartPlatformForms(); }
};

TEST(PlatformForms, AModalLoopEndsWithTheResultItsHandlersSet) {
  THangGuard guard;
  struct TCase {
    const wchar_t* Name;
    std::function<void(TTickForm& form)> Tick;
    std::vector<bool> CloseAnswers;
    TModalResult Expected;
    // How often closing is asked for, which is also the number of timer beats the loop lives
    // through.
    int Queries;
  };
  // In the second case beat 1 sets mrYes, the query says no and the loop goes on. Beat 2 sets it
  // again, the answers are used up, and the loop ends after two queries. The close box sets no
  // result itself and comes out as mrCancel.
  const TCase cases[] = {
      {L"result set", [](TTickForm& form) { form.SetModalResult(mrOk); }, {}, mrOk, 1},
      {L"close query refused once", [](TTickForm& form) { form.SetModalResult(mrYes); }, {false}, mrYes, 2},
      {L"close box", [](TTickForm& form) { SendMessageW(form.Handle(), WM_CLOSE, 0, 0); }, {}, mrCancel, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TApplicationWatch watch;
    TOwned<TTickForm> form = MakeOwned<TTickForm>();
    form->CloseAnswers = c.CloseAnswers;
    // No real level, so a Tick that never ran would show up in the check for 1.
    int levelInside = -1;
    form->Tick = [&](TTickForm& f) {
      levelInside = Application()->ModalLevel();
      c.Tick(f);
    };
    // Must come before ShowModal, which does not return until a beat has ended it.
    form->StartTicking();
    EXPECT_EQ(c.Expected, form->ShowModal());
    EXPECT_EQ(c.Queries, form->Queries);
    EXPECT_EQ(c.Queries, form->Ticks);  // a refused close keeps the loop going to the next beat
    EXPECT_EQ(1, levelInside);
    EXPECT_EQ(0, Application()->ModalLevel());
    EXPECT_EQ(1, watch.Begins);
    EXPECT_EQ(1, watch.Ends);
    // The modal end hides the form but does not free it, so its counters and handle can still be
    // read.
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->Modal());
    KillTimer(form->Handle(), 1);
  }
}

TEST(PlatformForms, TheOtherWindowsAreDisabledWhileModalAlsoWhenAHandlerRaises) {
  THangGuard guard;
  TApplicationWatch watch;
  TOwned<TTickForm> other = MakeOwned<TTickForm>();
  other->SetLeft(100);
  // Shown before the modal form, so it is among the windows the modal state has to disable and
  // enable again.
  other->Show();
  TOwned<TTickForm> form = MakeOwned<TTickForm>();
  bool otherEnabledInside = true;
  form->Tick = [&](TTickForm& f) {
    otherEnabledInside = IsWindowEnabled(other->Handle()) != FALSE;
    // The first beat fails and the second ends the loop. The error goes to OnException from within
    // the loop, so it neither ends ShowModal nor reaches the caller.
    if (f.Ticks == 1)
      throw EInvalidOperation(L"a handler failed");
    f.SetModalResult(mrOk);
  };
  form->StartTicking();
  EXPECT_EQ(mrOk, form->ShowModal());
  EXPECT_FALSE(otherEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(other->Handle()));
  EXPECT_EQ((std::vector<std::wstring>{L"a handler failed"}), watch.Exceptions);

  // An exception that leaves the loop itself (here from OnCloseQuery) still ends the modal state.
  form->Tick = [](TTickForm& f) { f.SetModalResult(mrOk); };
  struct TRaiser : TObject {
    void Refuse(TObject*, bool&) { throw EInvalidOperation(L"cannot ask"); }
  } raiser;
  // Takes the place of the form's own query handler. It is asked outside the handling of a window
  // message, so its exception leaves through ShowModal.
  form->OnCloseQuery = TCloseQueryEvent::Bind<&TRaiser::Refuse>(&raiser);
  EXPECT_THROW_MSG(form->ShowModal(), EInvalidOperation, L"cannot ask");
  EXPECT_TRUE(IsWindowEnabled(other->Handle()));
  EXPECT_EQ(0, Application()->ModalLevel());
  // One end from the first run and one from the run that raised: the end is announced on the way
  // out of an exception as well.
  EXPECT_EQ(2, watch.Ends);
  EXPECT_FALSE(form->Modal());
  EXPECT_FALSE(form->Visible());
  KillTimer(form->Handle(), 1);
}

TEST(PlatformForms, ShowModalRefusesVisibleAndDisabledForms) {
  TOwned<TTickForm> form = MakeOwned<TTickForm>();
  form->Show();
  EXPECT_THROW_MSG(form->ShowModal(), EInvalidOperation, L"Cannot make a visible window modal");
  // Hidden first, so the second refusal can be due to the disabled state alone.
  form->Hide();
  form->SetEnabled(false);
  EXPECT_THROW_MSG(form->ShowModal(), EInvalidOperation, L"Cannot make a disabled window modal");
  // The refusals come before the modal state is entered, so there is no level left to undo.
  EXPECT_EQ(0, Application()->ModalLevel());
}

// A form that counts the action updates it is asked for.
class TActionForm : public TTickForm {
  PLATFORM_CLASS(TActionForm, TTickForm)
public:
  using TTickForm::TTickForm;
  int Updates = 0;

protected:
  void WndProc(TMessage& message) override {
    Updates += message.Msg == CM_ACTIONUPDATE;
    inherited::WndProc(message);
  }
};

TEST(PlatformForms, TheIdleLoopAsksOnIdleThenUpdatesTheActionsOfVisibleEnabledForms) {
  THangGuard guard;
  struct TIdler : TObject {
    int Calls = 0;
    void Idle(TObject*, bool& done) {
      ++Calls;
      done = Calls > 1;  // the first pass asks to be called again: the loop does not wait
    }
  } idler;
  Application()->OnIdle = TIdleEvent::Bind<&TIdler::Idle>(&idler);
  TOwned<TActionForm> shown = MakeOwned<TActionForm>();
  TOwned<TActionForm> hidden = MakeOwned<TActionForm>();
  TOwned<TActionForm> disabled = MakeOwned<TActionForm>();
  // Makes its window without showing it, so the form is passed over for being hidden and not for
  // having no window.
  hidden->Handle();
  shown->Show();
  disabled->Show();
  disabled->SetEnabled(false);
  // Empties the queue, as HandleMessage turns to idle work when no message is waiting.
  PumpPendingMessages();
  Application()->HandleMessage();  // nothing waits: idle, no wait
  // Gives the second call something to wake up for after its idle pass. Identifier 2 keeps it
  // apart from the timer that runs Tick.
  SetTimer(shown->Handle(), 2, 200, nullptr);
  Application()->HandleMessage();  // idle again, then the wait ends with the timer
  // The handler is a local object, so the application must let go of it before the test ends.
  Application()->OnIdle = TIdleEvent();
  KillTimer(shown->Handle(), 2);
  EXPECT_EQ(2, idler.Calls);
  // One update for each of the two idle passes, and none for the forms that are hidden or
  // disabled.
  EXPECT_EQ(2, shown->Updates);
  EXPECT_EQ(0, hidden->Updates);
  EXPECT_EQ(0, disabled->Updates);

  // With a delay the update waits for the application's timer.
  Application()->SetActionUpdateDelay(20);
  shown->Updates = 0;
  // Each turn handles what is there or waits. The loop ends once the application's own timer has
  // brought the delayed update.
  while (shown->Updates == 0)
    Application()->HandleMessage();
  // Back to updates without delay for the tests that follow.
  Application()->SetActionUpdateDelay(0);
  EXPECT_EQ(1, shown->Updates);
}

TEST_F(PlatformApplication, AQuitInANestedModalLoopEndsEveryLoopAndRun) {
  THangGuard guard;
  TOwned<TTickForm> mainForm = MakeOwned<TTickForm>();
  TOwned<TTickForm> outer = MakeOwned<TTickForm>();
  TOwned<TTickForm> inner = MakeOwned<TTickForm>();
  // Neither result may stay at this value: both modal calls have to return with one of their own.
  TModalResult outerResult = mrNone;
  TModalResult innerResult = mrNone;
  mainForm->Tick = [&](TTickForm& f) {
    // The nested loop dispatches this form's timer too. If it kept running, the next beat would
    // enter Tick again and show the outer form a second time.
    KillTimer(f.Handle(), 1);
    outer->StartTicking();
    outerResult = outer->ShowModal();
  };
  outer->Tick = [&](TTickForm& f) {
    KillTimer(f.Handle(), 1);
    inner->StartTicking();
    innerResult = inner->ShowModal();
  };
  inner->Tick = [](TTickForm& f) {
    KillTimer(f.Handle(), 1);
    // Posted three loops deep: inside the inner form's loop, within the outer form's, within Run.
    // The code 7 has to survive until Run returns.
    kpPostQuitMessage(7);
  };
  Application()->SetMainForm(mainForm.get());
  mainForm->StartTicking();
  Application()->Run();
  EXPECT_TRUE(Application()->Terminated());
  EXPECT_EQ(7, Application()->ExitCode());
  // A loop ended by the quit counts as cancelled, although nobody set a result.
  EXPECT_EQ(mrCancel, innerResult);
  EXPECT_EQ(mrCancel, outerResult);
  EXPECT_EQ(0, Application()->ModalLevel());
}

TEST_F(PlatformApplication, OnlyAQuitTheProcessAskedForEndsRun) {
  // Another process can post WM_QUIT to the thread or to a window; the loops end on Terminate.
  THangGuard guard;
  TOwned<TTickForm> mainForm = MakeOwned<TTickForm>();
  const DWORD thread = GetCurrentThreadId();
  bool terminatedEarly = false;
  mainForm->Tick = [&](TTickForm& f) {
    if (f.Ticks == 1) {
      HWND window = f.Handle();
      // A second thread stands in for the other process. It is joined at once, so both messages
      // are in the queue before this beat ends.
      std::thread([thread, window] {
        PostThreadMessageW(thread, WM_QUIT, 3, 0);
        PostMessageW(window, WM_QUIT, 4, 0);
      }).join();
    }
    // The beats between leave the loop time to meet both messages. An end caused by either would
    // stop the count before 6.
    if (f.Ticks == 6) {
      terminatedEarly = Application()->Terminated();
      KillTimer(f.Handle(), 1);
      Application()->Terminate();
    }
  };
  Application()->SetMainForm(mainForm.get());
  mainForm->StartTicking();
  Application()->Run();
  EXPECT_EQ(6, mainForm->Ticks);
  EXPECT_FALSE(terminatedEarly);
  EXPECT_TRUE(Application()->Terminated());
  // Zero and not 3 or 4: the codes carried by the two stray messages are dropped along with them.
  EXPECT_EQ(0, Application()->ExitCode());
}

TEST_F(PlatformApplication, ClosingTheMainFormEndsRunAndOtherFormsCloseByTheirAction) {
  THangGuard guard;
  TOwned<TTickForm> form = MakeOwned<TTickForm>();
  form->Show();
  const struct {
    TCloseAction Action;
    bool Visible;
    TWindowState State;
  } cases[] = {{caNone, true, wsNormal}, {caHide, false, wsNormal}, {caMinimize, true, wsMinimized}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    form->Action = c.Action;
    // Undoes a state left by an earlier case, and Show brings the form back where the close has
    // hidden it.
    form->SetWindowState(wsNormal);
    form->Show();
    form->Close();
    EXPECT_EQ(c.Visible, form->Visible());
    EXPECT_EQ(c.State, form->WindowState());
  }
  // caFree releases: the form is freed once the loop gets to the message.
  TTickForm* released = New<TTickForm>();
  // Not held by an owning pointer, because the form frees itself.
  released->Action = caFree;
  released->Show();
  released->Close();
  // Close has only asked for the release, so the form is still listed. The numbers here count on
  // no other forms being alive.
  EXPECT_EQ(2, TScreen::CustomFormCount());
  PumpPendingMessages();
  EXPECT_EQ(1, TScreen::CustomFormCount());

  TOwned<TTickForm> mainForm = MakeOwned<TTickForm>();
  // The timer stops before Close, so no further beat asks a second time.
  mainForm->Tick = [](TTickForm& f) {
    KillTimer(f.Handle(), 1);
    f.Close();
  };
  Application()->SetMainForm(mainForm.get());
  mainForm->StartTicking();
  Application()->Run();
  EXPECT_TRUE(Application()->Terminated());
  // The list ends at close although the action is caHide: for the main form closing terminates the
  // application and no hide is noted.
  EXPECT_EQ(L"show query close ", mainForm->Events);
}

TEST(PlatformForms, AReleaseMessageFreesOnlyAFormThatAskedForIt) {
  THangGuard guard;
  TTickForm* form = New<TTickForm>();
  form->Show();
  const int forms = TScreen::CustomFormCount();
  // Kept as a plain handle for the other thread, which then need not touch the form object.
  HWND window = form->Handle();
  // Posted by another process, and sent by one.
  std::atomic<bool> done{false};
  // The posted message returns at once, while the sent one blocks its thread until this thread
  // handles it.
  std::thread sender([&] {
    PostMessageW(window, CM_RELEASE, 0, 0);
    SendMessageW(window, CM_RELEASE, 0, 0);
    done = true;
  });
  // Pumping has to come before the join. Waiting for the thread first would leave its sent message
  // unanswered and both threads stuck.
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  PumpPendingMessages();
  // The form's own Release uses the same mechanism below and works, so it is the form's request
  // that decides and not the message.
  ASSERT_EQ(forms, TScreen::CustomFormCount());
  EXPECT_TRUE(IsWindowVisible(window));
  form->Release();
  PumpPendingMessages();
  EXPECT_EQ(forms - 1, TScreen::CustomFormCount());
}

TEST(PlatformForms, AWindowCommandMaximizesOrMinimizesOnlyAFormWithTheButtonForIt) {
  THangGuard guard;
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBounds(100, 100, 200, 100);
  const struct {
    TBorderIcons Icons;
    bool Maximizes;
    bool Minimizes;
  } cases[] = {{biSystemMenu, false, false},
               {biSystemMenu | biMinimize, false, true},
               {biSystemMenu | biMaximize, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Icons));
    // A frame is needed for the buttons to exist at all, so the cases differ in their icons alone.
    form->SetBorderStyle(bsSizeable);
    form->SetBorderIcons(c.Icons);
    form->Show();
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_EQ(c.Maximizes, IsZoomed(form->Handle()) != FALSE);
    // Back to normal, so the minimize check does not start from a maximized window.
    form->SetWindowState(wsNormal);
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(c.Minimizes, IsIconic(form->Handle()) != FALSE);
    form->SetWindowState(wsNormal);
    // Hidden before the next case changes the icons, and after the last case it leaves the hidden
    // form that the restore check needs.
    form->Hide();
  }
  // A hidden form does not show on a command; a form without a frame has no buttons.
  SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
  form->SetBorderStyle(bsNone);
  // All icons are asked for, yet the maximize command is refused: without a frame they count for
  // nothing.
  form->SetBorderIcons(biSystemMenu | biMinimize | biMaximize);
  form->Show();
  SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(IsZoomed(form->Handle()));
}

TEST(PlatformForms, TheApplicationsWindowRefusesWhatOnlyTheProcessMayAskOfIt) {
  THangGuard guard;
  HWND window = Application()->Handle();
  std::atomic<bool> done{false};
  // Sent from another thread, so each call waits until the pump below has handled it and done is
  // set after the last answer.
  std::thread sender([&] {
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    SendMessageW(window, WM_CLOSE, 0, 0);
    SendMessageW(window, WM_NCDESTROY, 0, 0);
    done = true;
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  // The same request from the window's own thread is refused too.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  wchar_t text[16] = {};
  GetWindowTextW(window, text, 16);
  // The title must not be the one sent. What it is instead does not matter here.
  EXPECT_STRNE(L"renamed", text);
  // The same handle as before, so the window survived and was not quietly made again.
  EXPECT_EQ(window, Application()->Handle());
}

TEST(PlatformForms, QueuedAndSynchronizedCallsRunInsideTheModalLoopAndProcessMessages) {
  THangGuard guard;
  std::atomic<int> ran{0};
  // Queue hands over its call and goes on, while Synchronize waits for its call to run. Only the
  // sum 11 shows that both ran.
  auto worker = [&ran] {
    TThread::Queue([&ran] { ran += 1; });
    TThread::Synchronize([&ran] { ran += 10; });
  };
  TOwned<TTickForm> form = MakeOwned<TTickForm>();
  TThread* thread = nullptr;
  form->Tick = [&](TTickForm& f) {
    // The thread starts on the first beat, when the modal loop is already running. Its calls can
    // then be served by that loop alone.
    if (thread == nullptr) {
      thread = TThread::CreateAnonymousThread(worker);
      thread->Start();
    }
    if (ran == 11)
      f.SetModalResult(mrOk);
  };
  form->StartTicking();
  EXPECT_EQ(mrOk, form->ShowModal());
  KillTimer(form->Handle(), 1);

  ran = 0;
  TThread::CreateAnonymousThread(worker)->Start();
  // The worker is blocked in Synchronize until this thread serves the call, so the loop must keep
  // processing. The same total is reached here without a modal loop.
  while (ran != 11) {
    Application()->ProcessMessages();
    // Waits for input for at most 10 ms, so the loop does not spin and still looks at the sum
    // regularly.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

TEST(PlatformForms, AnExceptionOfAFormsHandlerReachesOnExceptionAfterThePreviousHandler) {
  // The application routes ApplicationHandleException: the handler it found (the logger's in a
  // program) first, then OnException, once.
  static std::vector<std::wstring> order;
  // The list is static so that a handler without captures can reach it. It therefore outlives the
  // test and is emptied for a repeated run.
  order.clear();
  TApplicationExceptionHandler saved = ApplicationHandleException;
  // The layer takes over the handler it finds when it starts, so it is stopped, the test's handler
  // is put in, and it is started again.
  kpStopPlatformForms();
  const TApplicationExceptionHandler previous = [](std::exception_ptr) { order.push_back(L"previous"); };
  ApplicationHandleException = previous;
  kpStartPlatformForms();
  struct TCatcher : TObject {
    void Caught(TObject*, std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const Exception& e) {
        order.push_back(L"OnException " + e.Message());
      }
    }
  } catcher;
  Application()->OnException = TExceptionEvent::Bind<&TCatcher::Caught>(&catcher);
  {
    // In a block of its own, so the form is gone before the forms layer is stopped.
    TOwned<TTickForm> form = MakeOwned<TTickForm>();
    form->Tick = [](TTickForm&) { throw EInvalidOperation(L"tick failed"); };
    // Sent directly with the timer's identifier, so Tick runs at once and no loop or real timer is
    // needed.
    SendMessageW(form->Handle(), WM_TIMER, 1, 0);
  }
  // EAbort is silent: only the previous handler hears of it.
  kpReportException(std::make_exception_ptr(EAbort(L"cancelled")));
  // The first two entries belong to the failed tick. The third is the abort, for which no
  // OnException entry follows.
  EXPECT_EQ((std::vector<std::wstring>{L"previous", L"OnException tick failed", L"previous"}), order);
  kpStopPlatformForms();
  EXPECT_EQ(previous, ApplicationHandleException);  // given back when the application goes
  // Put back while the layer is stopped, so the restart below picks up the handler that was there
  // before the test.
  ApplicationHandleException = saved;
  RestartPlatformForms();
}

// ---- Window styles, owners, placement and the screen's list

TEST(PlatformForms, BorderStyleAndIconsMakeTheWindowStyles) {
  // The frame bits and the box bits are compared exactly, so a style that is present without being
  // asked for fails as well.
  constexpr DWORD Frame = WS_CAPTION | WS_THICKFRAME | WS_POPUP | WS_BORDER | WS_DLGFRAME;
  constexpr DWORD Boxes = WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  constexpr TBorderIcons All = biSystemMenu | biMinimize | biMaximize;
  const struct {
    TFormBorderStyle Border;
    TBorderIcons Icons;
    DWORD Style;  // of Frame | Boxes
    DWORD ExStyle;  // of WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME
  } cases[] = {
      {bsNone, All, WS_POPUP, 0},
      {bsSingle, All, WS_CAPTION | WS_BORDER | Boxes, 0},
      {bsSingle, biSystemMenu | biMinimize, WS_CAPTION | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX, 0},
      {bsSizeable, All, WS_CAPTION | WS_THICKFRAME | Boxes, 0},
      {bsSizeable, 0, WS_CAPTION | WS_THICKFRAME, 0},
      {bsDialog, All, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME},
      {bsToolWindow, All, WS_CAPTION | WS_BORDER | WS_SYSMENU, WS_EX_TOOLWINDOW},
      {bsSizeToolWin, biMaximize, WS_CAPTION | WS_THICKFRAME, WS_EX_TOOLWINDOW},
  };
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBounds(100, 100, 200, 100);
  // Makes the window before the first change, so each case has to alter a window that exists.
  form->Handle();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.Border) << " icons " << static_cast<int>(c.Icons));
    form->SetBorderStyle(c.Border);
    form->SetBorderIcons(c.Icons);
    // The handle is asked for again at each reading, so the check also holds if a change of border
    // or icons made a new window.
    const DWORD style = static_cast<DWORD>(GetWindowLongW(form->Handle(), GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(form->Handle(), GWL_EXSTYLE));
    // Leaves out the other bits, such as visibility. All icons on a bsDialog border, for example,
    // must come down to the system menu.
    EXPECT_EQ(c.Style, style & (Frame | Boxes));
    EXPECT_EQ(c.ExStyle, exStyle & (WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME));
  }
  form->SetFormStyle(fsStayOnTop);
  EXPECT_NE(0, GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  // The client size sizes the window around it, before and after the window exists.
  form->SetBorderStyle(bsSizeable);
  form->SetClientWidth(300);
  form->SetClientHeight(150);
  // The window must be larger than 300 x 150 by its frame, so the client size read back shows that
  // the frame was added.
  EXPECT_EQ(300, form->ClientWidth());
  EXPECT_EQ(150, form->ClientHeight());
  // Has no window yet, so the frame has to be worked out from the border style. Making the window
  // later must leave the client size as it was.
  TOwned<TForm> unmade = MakeOwned<TForm>();
  unmade->SetBorderStyle(bsDialog);
  unmade->SetClientWidth(300);
  unmade->SetClientHeight(150);
  EXPECT_EQ(300, unmade->ClientWidth());
  EXPECT_EQ(150, unmade->ClientHeight());
  unmade->Handle();
  EXPECT_EQ(300, unmade->ClientWidth());
  EXPECT_EQ(150, unmade->ClientHeight());
  // A window smaller than its frame has no client area to measure the frame by.
  unmade->SetHeight(0);
  unmade->SetClientHeight(150);
  EXPECT_EQ(150, unmade->ClientHeight());
}

TEST(PlatformForms, ThePopupModeChoosesTheOwnerWindow) {
  TOwned<TForm> mainForm = MakeOwned<TForm>();
  TOwned<TForm> active = MakeOwned<TForm>();
  TOwned<TForm> parent = MakeOwned<TForm>();
  Application()->SetMainForm(mainForm.get());
  // The message is sent by hand, so the form counts as active without depending on which window
  // the desktop has in front.
  SendMessageW(active->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  auto ownerOf = [](TCustomForm* form) { return GetWindow(form->Handle(), GW_OWNER); };
  const struct {
    // Without a popup parent pmExplicit falls back to the main form, the same owner as for pmNone.
    TPopupMode Mode;
    TCustomForm* PopupParent;
    HWND Owner;
  } cases[] = {
      {pmNone, nullptr, mainForm->Handle()},
      {pmAuto, nullptr, active->Handle()},
      {pmExplicit, parent.get(), parent->Handle()},
      {pmExplicit, nullptr, mainForm->Handle()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    // A new form for each case, so its window is made with the mode already set.
    TOwned<TForm> form = MakeOwned<TForm>();
    form->SetPopupMode(c.Mode);
    if (c.PopupParent != nullptr)
      form->SetPopupParent(c.PopupParent);
    EXPECT_EQ(c.Mode, form->PopupMode());
    EXPECT_EQ(c.Owner, ownerOf(form.get()));
  }
  // The main form has none and the taskbar button; without a main form the application owns.
  EXPECT_EQ(nullptr, ownerOf(mainForm.get()));
  // Having no owner of its own, the main form asks for a taskbar button by this style.
  EXPECT_NE(0, GetWindowLongW(mainForm->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  Application()->SetMainForm(nullptr);
  // The owner of a form that already exists changes too once the main form is taken away.
  EXPECT_EQ(Application()->Handle(), ownerOf(parent.get()));
  // A freed popup parent leaves the property.
  TOwned<TForm> child = MakeOwned<TForm>();
  child->SetPopupParent(parent.get());
  // Freed while the child still refers to it. The child must drop the reference and not keep a
  // pointer to a form that is gone.
  parent.reset();
  EXPECT_EQ(nullptr, child->PopupParent());
}

TEST(PlatformForms, AScreenCentredFormSitsInTheMiddleOfTheWorkArea) {
  TOwned<TTickForm> form = MakeOwned<TTickForm>();
  // Odd sizes, so the exact middle can fall on half a pixel. This is why the comparisons below
  // allow a difference of 1.
  form->SetBounds(0, 0, 301, 211);
  form->SetPosition(poScreenCenter);
  form->SetDefaultMonitor(dmDesktop);
  form->Show();
  RECT window{};
  GetWindowRect(form->Handle(), &window);
  const RECT area = TScreen::WorkAreaRect();
  EXPECT_NEAR((area.left + area.right) / 2.0, (window.left + window.right) / 2.0, 1.0);
  EXPECT_NEAR((area.top + area.bottom) / 2.0, (window.top + window.bottom) / 2.0, 1.0);
  // A form centred on the main form sits on its centre.
  TOwned<TTickForm> mainForm = MakeOwned<TTickForm>();
  mainForm->SetBounds(100, 100, 600, 400);
  mainForm->Show();
  Application()->SetMainForm(mainForm.get());
  TOwned<TTickForm> dialog = MakeOwned<TTickForm>();
  dialog->SetBounds(0, 0, 200, 100);
  dialog->SetPosition(poMainFormCenter);
  dialog->Show();
  // Centred on a main form at (100, 100) of 600 x 400: left is 100 + (600 - 200) / 2 = 300 and top
  // is 100 + (400 - 100) / 2 = 250.
  EXPECT_EQ(300, dialog->Left());
  EXPECT_EQ(250, dialog->Top());
  // Taken back before the form it refers to goes out of scope.
  Application()->SetMainForm(nullptr);
}

TEST(PlatformForms, TheScreenListsFormsInCreationOrderWithTheActiveOneFirst) {
  // Forms may already exist, so the expected places and counts are given relative to these two
  // numbers.
  const int before = TScreen::CustomFormCount();
  const int formsBefore = TScreen::FormCount();
  TOwned<TForm> first = MakeOwned<TForm>();
  TOwned<TCustomForm> custom = MakeOwned<TCustomForm>();
  TOwned<TForm> second = MakeOwned<TForm>();
  ASSERT_EQ(before + 3, TScreen::CustomFormCount());
  EXPECT_EQ(first.get(), TScreen::CustomForms(before));
  EXPECT_EQ(second.get(), TScreen::CustomForms(before + 2));
  // Three forms were made, but the plain TCustomForm is missing from the list of TForm objects.
  EXPECT_EQ(formsBefore + 2, TScreen::FormCount());

  SendMessageW(second->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  // Activation moves the form to the front of the list, while the others keep their order behind
  // it.
  EXPECT_EQ(second.get(), TScreen::CustomForms(0));
  EXPECT_EQ(second.get(), TScreen::Forms(0));
  EXPECT_EQ(second.get(), TScreen::ActiveForm());
  EXPECT_EQ(second.get(), TScreen::ActiveCustomForm());
  EXPECT_TRUE(second->Active());
  SendMessageW(custom->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(custom.get(), TScreen::CustomForms(0));
  EXPECT_EQ(second.get(), TScreen::Forms(0));  // not a TForm: that list keeps its order
  // A custom form is active, so there is no active TForm, although the second form still leads its
  // own list.
  EXPECT_EQ(nullptr, TScreen::ActiveForm());
  EXPECT_EQ(custom.get(), TScreen::ActiveCustomForm());
  custom.reset();
  // The active form was freed. The property becomes null and does not pass to the next form in the
  // list.
  EXPECT_EQ(nullptr, TScreen::ActiveCustomForm());
  EXPECT_EQ(before + 2, TScreen::CustomFormCount());
  // Two forms are left beyond the earlier ones, so the last valid index is before + 1 and this is
  // the first one outside.
  EXPECT_THROW_MSG(TScreen::CustomForms(before + 2), EListError, Format(L"List index out of bounds (%d)", before + 2));
}

TEST(PlatformFormsOnDisplay, ADialogFormShowsItsCaptionAndColour) {
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBorderStyle(bsDialog);
  // The picture is taken from the screen, so the form has to lie above other windows.
  form->SetFormStyle(fsStayOnTop);
  form->SetCaption(L"Platform form");
  form->SetBounds(700, 60, 260, 120);
  form->Show();
  // Waits until no part of the window is left to paint, since an earlier picture could show what
  // was there before.
  ASSERT_TRUE(PumpMessagesUntil([&] { return !GetUpdateRect(form->Handle(), nullptr, FALSE); }));
  RECT window{};
  GetWindowRect(form->Handle(), &window);
  std::unique_ptr<TTestDib> shot = CaptureScreen(window);
  WriteSamplePicture(*shot, L"PlatformFormsOnDisplay.Dialog.png");
  const POINT client = form->ClientToScreen(POINT{form->ClientWidth() / 2, form->ClientHeight() / 2});
  // The middle of the client area is a screen point, and taking off the window's corner turns it
  // into a place in the picture.
  EXPECT_EQ(DibColor(ColorToRGB(clBtnFace)), shot->Pixel(client.x - window.left, client.y - window.top));
  EXPECT_LT(form->ClientHeight(), form->Height());  // the caption takes its part
}

}  // namespace

// ---- Hints

namespace {

// A hint window class of the tests' own.
class TTestHintWindow : public THintWindow {
  PLATFORM_CLASS(TTestHintWindow, THintWindow)
public:
  using THintWindow::THintWindow;
};

// A control that answers CM_HINTSHOW as told (and names a hint window class when given one), and
// counts the asks.
class THintedControl : public TCustomControl {
  PLATFORM_CLASS(THintedControl, TCustomControl)
public:
  using TCustomControl::TCustomControl;
  // Zero lets the hint show, and any other answer holds it back.
  LRESULT HintShowAnswer = 0;
  // Null leaves the class that the application proposes.
  THintWindowClass WindowClass = nullptr;
  std::wstring ExpectedText = L"Tip";
  // Runs at each ask after the checks; it may change the answer.
  std::function<void(THintInfo& info, LRESULT& answer)> OnAsk;
  int Asked = 0;

protected:
  void WndProc(TMessage& message) override {
    if (message.Msg == CM_HINTSHOW) {
      ++Asked;
      // The record belongs to the application, so what is written into it here decides how the
      // hint is shown.
      auto* info = reinterpret_cast<THintInfo*>(message.LParam);
      EXPECT_EQ(this, info->HintControl);
      // Checks the text as the application proposed it, before OnAsk may put another in its place.
      EXPECT_EQ(ExpectedText, info->HintStr);
      if (WindowClass != nullptr)
        info->HintWindowClass = WindowClass;
      // Set before OnAsk runs, so the callback has the last word on the answer.
      message.Result = HintShowAnswer;
      if (OnAsk)
        OnAsk(*info, message.Result);
      return;
    }
    inherited::WndProc(message);
  }
};

// A borderless form with one hinted control, the hint pauses short, the cursor kept away.
class PlatformFormsHintsOnDisplay : public testing::Test {
protected:
  TOwned<TTestForm> Form = MakeForm(300);
  THintedControl* Control = nullptr;

  void SetUp() override {
    Form->SetBorderStyle(bsNone);
    Form->SetFormStyle(fsStayOnTop);
    // The control sets nothing of its own, so by default it shows its hint through the form.
    Form->SetShowHint(true);
    Control = New<THintedControl>(Form.get());
    Control->SetParent(Form.get());
    Control->SetBounds(20, 20, 120, 40);
    Control->SetHint(L"Tip");
    // Short, so that a test waits a fraction of a second for a hint. TearDown sets the pause to
    // 500.
    Application()->SetHintPause(100);
    Form->SetVisible(true);
    MoveCursorTo(POINT{5, 5});
  }
  void TearDown() override {
    // Runs while the form and its control still exist. Pause and window class are properties of
    // the shared application, so they are set back for the tests that follow.
    Application()->CancelHint();
    Application()->SetHintPause(500);
    Application()->SetHintWindowClass(THintWindow::StaticClassType());
  }

  // The cursor on the control and a mouse move for the loop.
  void Hover() {
    // The middle of a control 120 wide and 40 high. The message below carries the same point in
    // client coordinates.
    const POINT centre = Control->ClientToScreen(POINT{60, 20});
    ASSERT_TRUE(MoveCursorTo(centre));
    // Posted as well as moving the cursor, so the application's loop has a move to see even if the
    // system sends none.
    PostMessageW(Control->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 20));
  }
  static bool HintVisible() {
    THintWindow* window = Application()->HintWindow();
    // HandleAllocated is asked before Handle, since asking for the handle would itself make a
    // window.
    return window != nullptr && window->HandleAllocated() && IsWindowVisible(window->Handle());
  }
  // Runs the application's loop until Done holds or Milliseconds passed; whether Done held.
  static bool RunLoopUntil(const std::function<bool()>& done, ULONGLONG milliseconds) {
    const ULONGLONG until = GetTickCount64() + milliseconds;
    // The condition is tested before the time, so one that already holds succeeds without running
    // the loop.
    while (!done()) {
      if (GetTickCount64() >= until)
        return false;
      Application()->ProcessMessages();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }
  // Runs the application's loop until the hint shows, or for four pauses at most.
  static bool WaitForHint() {
    // With the pause of 100 this is 900 ms. A test that expects no hint waits the full time.
    const ULONGLONG until = GetTickCount64() + 4 * Application()->HintPause() + 500;
    while (GetTickCount64() < until) {
      Application()->ProcessMessages();
      if (HintVisible())
        return true;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return false;
  }
};

TEST_F(PlatformFormsHintsOnDisplay, AHintShowsBelowTheCursorAfterThePauseUntilCancelled) {
  Hover();
  ASSERT_TRUE(WaitForHint());
  // The whole wait leads to one ask, although the loop went round many times.
  EXPECT_EQ(1, Control->Asked);
  THintWindow* window = Application()->HintWindow();
  EXPECT_EQ(L"Tip", window->Caption());
  POINT cursor{};
  GetCursorPos(&cursor);
  RECT shown{};
  GetWindowRect(window->Handle(), &shown);
  EXPECT_EQ(cursor.x, shown.left);
  // The hint begins a full cursor height below the cursor's point, so the pointer does not cover
  // the text.
  EXPECT_EQ(cursor.y + GetSystemMetrics(SM_CYCURSOR), shown.top);
  EXPECT_NE(0, GetWindowLongW(window->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);

  // Leaving the control's client rectangle hides it.
  const POINT outside = Form->ClientToScreen(POINT{300, 60});
  // The control covers 20 to 140 across and 20 to 60 down, so (300, 60) is outside it but still on
  // the form.
  ASSERT_TRUE(MoveCursorTo(outside));
  PostMessageW(Form->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(300, 60));
  // One pass is enough, as hiding does not wait for a pause.
  Application()->ProcessMessages();
  EXPECT_FALSE(HintVisible());

  // A second visit must show the hint again, so hiding it did not switch hints off.
  Hover();
  ASSERT_TRUE(WaitForHint());
  Application()->CancelHint();
  EXPECT_FALSE(HintVisible());
  // Off frees the window.
  Application()->SetShowHint(false);
  EXPECT_EQ(nullptr, Application()->HintWindow());
  // Hints are switched for the whole application, so they are turned on again for the tests that
  // follow.
  Application()->SetShowHint(true);
}

TEST_F(PlatformFormsHintsOnDisplay, AControlThatAnswersTheAskKeepsItsHintBack) {
  Control->HintShowAnswer = 1;
  Hover();
  EXPECT_FALSE(WaitForHint());
  // Once held back, the control is not asked again while the cursor stays where it is.
  EXPECT_EQ(1, Control->Asked);
}

TEST_F(PlatformFormsHintsOnDisplay, OnlyAnEffectiveShowHintShowsAHint) {
  struct TRow {
    const char* Name;
    bool FormShowHint;
    bool ControlShowHint;
    bool ParentShowHint;  // set after the control's own
    bool Shows;
  };
  // The control's own value is the opposite of the form's in the first three rows, so the result
  // shows which of the two was used.
  const TRow rows[] = {
      {"the parent's, on", true, false, true, true},
      {"the parent's, off", false, true, true, false},
      {"its own, on", false, true, false, true},
      {"its own, off", true, false, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row starts without a hint and with the cursor away, so the hover is a new arrival at
    // the control.
    Application()->CancelHint();
    MoveCursorTo(POINT{5, 5});
    Form->SetShowHint(row.FormShowHint);
    Control->SetShowHint(row.ControlShowHint);
    Control->SetParentShowHint(row.ParentShowHint);
    Hover();
    EXPECT_EQ(row.Shows, WaitForHint());
  }
}

TEST_F(PlatformFormsHintsOnDisplay, AHintNamesTheShortCutOfTheControlsActionWithHintShortCuts) {
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  action->SetShortCut(kpShortCut('O', scCtrl));
  Control->SetAction(action.get());
  struct TRow {
    const char* Name;
    bool HintShortCuts;
    TShortCut ShortCut;
    const wchar_t* Shown;
  };
  const TRow rows[] = {
      {"on, with a shortcut", true, kpShortCut('O', scCtrl), L"Tip (Ctrl+O)"},
      {"on, without one", true, scNone, L"Tip"},
      {"off", false, kpShortCut('O', scCtrl), L"Tip"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Application()->CancelHint();
    MoveCursorTo(POINT{5, 5});
    Application()->SetHintShortCuts(row.HintShortCuts);
    action->SetShortCut(row.ShortCut);
    // The control checks the proposed text itself, so the shortcut must already be part of it when
    // the control is asked.
    Control->ExpectedText = row.Shown;
    Hover();
    ASSERT_TRUE(WaitForHint());
    EXPECT_EQ(row.Shown, Application()->HintWindow()->Caption());
  }
  // A setting of the shared application, left on after the last row turned it off.
  Application()->SetHintShortCuts(true);
  // The action is local to the test while the control belongs to the fixture, so the two are
  // parted before the action goes.
  Control->SetAction(nullptr);
}

TEST_F(PlatformFormsHintsOnDisplay, AfterItsReshowTimeoutTheControlIsAskedAgainAndItsNewAnswerShows) {
  // The count has already been raised when this runs, so the first ask gives Tip 1 and the third
  // refuses.
  Control->OnAsk = [this](THintInfo& info, LRESULT& answer) {
    info.ReshowTimeout = 100;
    info.HintStr = L"Tip " + std::to_wstring(Control->Asked);
    if (Control->Asked == 3)
      answer = 1;
  };
  Hover();
  // The proposed text is Tip at each ask, so the number in the caption must come from the answer.
  ASSERT_TRUE(WaitForHint());
  EXPECT_EQ(L"Tip 1", Application()->HintWindow()->Caption());
  // No mouse move: only the timeout asks again.
  ASSERT_TRUE(RunLoopUntil([this] { return Control->Asked == 2; }, 2000));
  EXPECT_TRUE(HintVisible());
  EXPECT_EQ(L"Tip 2", Application()->HintWindow()->Caption());
  // The third answer keeps the hint back: the shown one goes, and nobody asks any more.
  ASSERT_TRUE(RunLoopUntil([this] { return Control->Asked == 3; }, 2000));
  EXPECT_FALSE(HintVisible());
  // The condition cannot hold, so this just lets the loop run for 300 ms, three times the timeout,
  // in which a further ask would show.
  RunLoopUntil([] { return false; }, 300);
  EXPECT_EQ(3, Control->Asked);
}

TEST_F(PlatformFormsHintsOnDisplay, TheHintWindowIsMadeAgainWhenItsClassChanges) {
  // A control class that is no hint window is refused at once, and the class in use stays as it
  // was, as the next hover shows.
  EXPECT_THROW(Application()->SetHintWindowClass(TCustomControl::StaticClassType()), EInvalidCast);
  Hover();
  ASSERT_TRUE(WaitForHint());
  EXPECT_EQ(THintWindow::StaticClassType(), Application()->HintWindow()->ClassType());

  // The control names a class of its own.
  Application()->CancelHint();
  // Moves away first, so the control is asked anew and can name its class.
  MoveCursorTo(POINT{5, 5});
  Control->WindowClass = TTestHintWindow::StaticClassType();
  Hover();
  ASSERT_TRUE(WaitForHint());
  wchar_t className[64] = {};
  GetClassNameW(Application()->HintWindow()->Handle(), className, 64);
  // The name of the real window class, which shows that a new window was made and the old one not
  // used again.
  EXPECT_STREQ(L"TTestHintWindow", className);
}

}  // namespace

namespace {

TEST_F(PlatformFormsHintsOnDisplay, AControlFreedBeforeItsHintShowsIsForgotten) {
  Hover();
  Application()->ProcessMessages();  // the loop has seen the move: the pause runs
  // Freed while the pause is still running, so the application must drop the control before the
  // time comes to ask it.
  kpFree(Control);
  EXPECT_FALSE(WaitForHint());
}

}  // namespace
