#include "Platform.Forms.h"

#include "ControlsTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <string>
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

  bool IsShortCut(TMessage& message) override { return ShortCut != 0 && message.WParam == ShortCut; }

protected:
  void WndProc(TMessage& message) override {
    DialogKeys += message.Msg == CM_DIALOGKEY;
    DialogChars += message.Msg == CM_DIALOGCHAR;
    if (message.Msg == CM_FOCUSCHANGED)
      GHeard.push_back(Name() + L" CM_FOCUSCHANGED");
    inherited::WndProc(message);
  }
};

// A windowed control that answers WM_GETDLGCODE and CM_WANTSPECIALKEY as told and notes its
// keys, characters, focus messages and the dialog keys broadcast to it.
class TKeyControl : public TCustomControl {
  PLATFORM_CLASS(TKeyControl, TCustomControl)
public:
  using TCustomControl::TCustomControl;

  UINT DialogCode = 0;
  WORD SpecialKey = 0;  // the key it claims through CM_WANTSPECIALKEY
  WORD ConsumeKey = 0;  // the key its KeyDown consumes
  WORD DialogKey = 0;   // the dialog key it answers, as a default button answers Enter
  std::vector<WORD> Keys;
  std::wstring Chars;

protected:
  void WndProc(TMessage& message) override {
    switch (message.Msg) {
      case WM_GETDLGCODE:
        message.Result = DialogCode;
        return;
      case CM_WANTSPECIALKEY:
        message.Result = SpecialKey != 0 && message.WParam == SpecialKey;
        return;
      case CM_DIALOGKEY:
        if (DialogKey != 0 && message.WParam == DialogKey) {
          GHeard.push_back(Name() + L" took the dialog key");
          message.Result = 1;
          return;
        }
        break;
      case CM_ENTER:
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
    if (message.Msg == CM_DIALOGCHAR && IsAccel(static_cast<wchar_t>(message.WParam), Caption()) && CanFocus()) {
      ++Clicks;
      message.Result = 1;
      return;
    }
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

template <class T>
T* Add(TWinControl* parent, const wchar_t* name, int left, bool tabStop = true) {
  T* control = New<T>(parent);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, 10, 40, 20);
  if constexpr (std::is_base_of_v<TWinControl, T>)
    control->SetTabStop(tabStop);
  return control;
}

TOwned<TTestForm> MakeForm(int left) {
  TOwned<TTestForm> form = MakeOwned<TTestForm>();
  form->SetName(L"form");
  form->SetBounds(left, 600, 400, 100);
  return form;
}

// Shows the form and waits until its window holds the focus.
void ShowForm(TTestForm* form) {
  form->SetVisible(true);
  ASSERT_TRUE(PumpMessagesUntil([&] { return GetFocus() != nullptr && (GetFocus() == form->Handle() || IsChild(form->Handle(), GetFocus())); }));
}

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

  TKeyScene() {
    Last = Add<TKeyControl>(Form.get(), L"last", 160);
    Disabled = Add<TKeyControl>(Form.get(), L"disabled", 120);
    Disabled->SetEnabled(false);
    NoTabStop = Add<TKeyControl>(Form.get(), L"noTabStop", 80, false);
    First = Add<TKeyControl>(Form.get(), L"first", 40);
    First->SetTabOrder(0);
    NoTabStop->SetTabOrder(1);
    Disabled->SetTabOrder(2);
    Panel = Add<TKeyControl>(Form.get(), L"panel", 200, false);
    Panel->SetWidth(150);
    InnerA = Add<TKeyControl>(Panel, L"innerA", 5, false);
    InnerB = Add<TKeyControl>(Panel, L"innerB", 50, false);
    Retry = Add<TAccelButton>(Form.get(), L"retry", 300);
    Retry->SetCaption(L"&Retry");
    Retry->SetTabStop(false);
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
    TKeyControl* TKeyScene::*Start;
    WORD Key;
    TShiftState Shift;
    UINT DialogCode;  // what the focused control answers to WM_GETDLGCODE
    bool WantsSpecialKey;
    TKeyControl* TKeyScene::*Focused;  // where the focus is afterwards
    bool ReachesKeyDown;               // the key reaches the focused control's KeyDown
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
    TKeyScene scene;
    TKeyControl* start = scene.*row.Start;
    start->SetFocus();
    ASSERT_EQ(start, FocusedControl());
    start->DialogCode = row.DialogCode;
    start->SpecialKey = row.WantsSpecialKey ? row.Key : 0;
    PressKey(row.Key, row.Shift);
    TKeyControl* expected = scene.*row.Focused;
    EXPECT_EQ(expected, FocusedControl());
    EXPECT_EQ(expected, scene.Form->ActiveControl());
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
  EXPECT_TRUE(scene.First->Keys.empty());
  EXPECT_EQ(std::vector<std::wstring>{L"retry took the dialog key"}, GHeard);

  // The form's shortcut, and a parent's popup menu shortcut, come before everything.
  class TShortCutMenu : public TPopupMenu {
  public:
    using TPopupMenu::TPopupMenu;
    bool IsShortCut(TMessage& message) override { return message.WParam == 'M'; }
  };
  scene.Form->ShortCut = 'S';
  scene.Form->SetPopupMenu(New<TShortCutMenu>(scene.Form.get()));
  scene.First->DialogCode = DLGC_WANTCHARS;
  PressKey('S');
  PressKey('M');
  EXPECT_TRUE(scene.First->Keys.empty());
  EXPECT_EQ(L"", scene.First->Chars);
  // A key that KeyDown consumes still has its character: translation came first.
  scene.First->ConsumeKey = 'A';
  PressKey('A');
  EXPECT_EQ(std::vector<WORD>{'A'}, scene.First->Keys);
  EXPECT_EQ(L"a", scene.First->Chars);
}

TEST(PlatformFormsOnDisplay, AcceleratorsAnswerThroughDialogChar) {
  TKeyScene scene;
  PressKey('R');
  EXPECT_EQ(1, scene.Retry->Clicks);
  EXPECT_EQ(L"", scene.First->Chars);
  PressKey('R', ssAlt);
  EXPECT_EQ(2, scene.Retry->Clicks);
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
  Add<TPlainBox>(right, L"box", 60);
  form->SetActiveControl(leftEdit);
  ShowForm(form.get());
  ASSERT_EQ(leftEdit, FocusedControl());

  GHeard.clear();
  rightEdit->SetFocus();
  EXPECT_EQ(rightEdit, FocusedControl());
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
  rightSecond->SetFocus();
  EXPECT_EQ(L"rightEdit CM_EXIT", GHeard.at(0));
  EXPECT_EQ(L"rightSecond CM_ENTER", GHeard.at(1));
  EXPECT_EQ(L"form CM_FOCUSCHANGED", GHeard.at(2));
  EXPECT_EQ(10u, GHeard.size());
}

TEST(PlatformFormsOnDisplay, OnlyAVisibleEnabledControlOfAVisibleFormTakesTheFocus) {
  TOwned<TTestForm> form = MakeForm(40);
  TKeyControl* panel = Add<TKeyControl>(form.get(), L"panel", 0);
  TKeyControl* inner = Add<TKeyControl>(panel, L"inner", 0);
  TKeyControl* other = Add<TKeyControl>(form.get(), L"other", 100);
  // Not yet: the form is hidden.
  EXPECT_FALSE(inner->CanFocus());
  EXPECT_THROW_MSG(inner->SetFocus(), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  ShowForm(form.get());
  EXPECT_TRUE(inner->CanFocus());
  inner->SetFocus();
  ASSERT_EQ(inner, FocusedControl());

  panel->SetVisible(false);
  EXPECT_FALSE(inner->CanFocus());
  EXPECT_THROW_MSG(inner->SetFocus(), EInvalidOperation, L"Cannot focus a disabled or invisible window");
  EXPECT_THROW_MSG(form->SetActiveControl(inner), EInvalidOperation, L"Cannot focus a disabled or invisible window");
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
  EXPECT_THROW_MSG(loose->SetFocus(), EInvalidOperation, L"Control '' has no parent window");
  other->SetFocus();
  EXPECT_EQ(other, FocusedControl());
}

TEST(PlatformFormsOnDisplay, AFocusedControlThatLeavesTheFormHearsNoExit) {
  TOwned<TTestForm> form = MakeForm(40);
  TKeyControl* panel = Add<TKeyControl>(form.get(), L"panel", 0);
  panel->SetWidth(100);
  TKeyControl* inner = Add<TKeyControl>(panel, L"inner", 0);
  TKeyControl* other = Add<TKeyControl>(form.get(), L"other", 200);
  form->SetActiveControl(inner);
  ShowForm(form.get());
  ASSERT_EQ(inner, FocusedControl());
  GHeard.clear();
  kpFree(inner);
  EXPECT_EQ(nullptr, form->ActiveControl());
  EXPECT_TRUE(form->Focused());
  // The parent it left is left in turn; the control that goes hears no CM_EXIT.
  ASSERT_FALSE(GHeard.empty());
  EXPECT_EQ(L"panel CM_EXIT", GHeard[0]);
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
  Add<TPlainBox>(form.get(), L"box", 0);
  TKeyControl* b = Add<TKeyControl>(form.get(), L"b", 0);
  TKeyControl* c = Add<TKeyControl>(form.get(), L"c", 0);
  EXPECT_EQ(0, a->TabOrder());
  EXPECT_EQ(2, c->TabOrder());
  c->SetTabOrder(-4);
  EXPECT_EQ(0, c->TabOrder());
  EXPECT_EQ(1, a->TabOrder());
  a->SetTabOrder(99);
  EXPECT_EQ(2, a->TabOrder());
  std::vector<TWinControl*> list;
  form->GetTabOrderList(list);
  EXPECT_EQ((std::vector<TWinControl*>{c, b, a}), list);
  // The z-order did not move.
  EXPECT_EQ(a, form->Controls(0));
  // A place set without a parent is taken when the control gets one; one that leaves has none.
  TKeyControl* d = New<TKeyControl>(form.get());
  d->SetTabOrder(1);
  EXPECT_EQ(-1, d->TabOrder());
  d->SetParent(form.get());
  EXPECT_EQ(1, d->TabOrder());
  b->SetParent(nullptr);
  EXPECT_EQ(-1, b->TabOrder());
  list.clear();
  form->GetTabOrderList(list);
  EXPECT_EQ((std::vector<TWinControl*>{c, d, a}), list);
  kpFree(b);
}

}  // namespace
