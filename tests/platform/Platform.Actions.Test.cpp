/*
 * Checks how an action drives the controls linked to it. SetAction gives a control a link, and the
 * control then copies caption, enabled, visible, hint and handler from the action in its
 * ActionChange. Later changes travel from the action through each link, but a property is passed
 * on just while the control still holds the action's old value. A click travels the other way,
 * from the control to the action. The remaining cases free or unlink one side while the other
 * lives on, and check how grouped actions uncheck one another.
 */
#include "Platform.Actions.h"

#include "Platform.Controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The event it hands out is bound to this object's address, so the counter must stay where it is
// while a control or an action still holds the event.
struct TExecuteCounter {
  int Runs = 0;
  TObject* LastSender = nullptr;
  void Run(TObject* sender) {
    ++Runs;
    LastSender = sender;
  }
  TNotifyEvent Event() { return TNotifyEvent::Bind<&TExecuteCounter::Run>(this); }
};

// A control that runs a step when its caption changes, to act from inside the action's telling.
class TReactingControl : public TControl {
  PLATFORM_CLASS(TReactingControl, TControl)
public:
  using TControl::TControl;
  std::function<void()> OnTextChanged;
  void Dispatch(TMessage& message) override {
    // The inherited handling runs first, so the control has finished its own part before the step,
    // which may unlink this very control.
    inherited::Dispatch(message);
    // Calling an empty std::function throws, so controls without a step have to be passed over
    // here.
    if (message.Msg == CM_TEXTCHANGED && OnTextChanged)
      OnTextChanged();
  }
  using TControl::Click;
};

// A control that takes what it shows from its action, as the library's controls do.
class TShowingControl : public TReactingControl {
  PLATFORM_CLASS(TShowingControl, TReactingControl)
public:
  using TReactingControl::TReactingControl;
  int Changes = 0;
  bool CheckedDefaults = true;

protected:
  // The cast is unchecked: whoever calls this must pass a TCustomAction as the sender.
  void ActionChange(TObject* sender, bool checkDefaults) override {
    ++Changes;
    CheckedDefaults = checkDefaults;
    auto* action = static_cast<TCustomAction*>(sender);
    // OnClick becomes equal to the action's OnExecute. That equality is what counts as linked, and
    // it lets a click run the action itself instead of a handler of the control's own.
    OnClick = action->OnExecute();
    SetCaption(action->Caption());
    SetEnabled(action->Enabled());
    SetVisible(action->Visible());
    SetHint(action->Hint());
  }
};

// Members are destroyed in reverse order, so by default both controls go before the action. Cases
// that want another order reset a member themselves.
struct TActionFixture {
  TOwned<TCustomAction> Action = MakeOwned<TCustomAction>();
  TOwned<TShowingControl> First = MakeOwned<TShowingControl>();
  TOwned<TShowingControl> Second = MakeOwned<TShowingControl>();
  TExecuteCounter Counter;

  TActionFixture() {
    // The action is filled before it is linked, so each control takes all values in one
    // ActionChange and Changes starts at 1.
    Action->SetCaption(L"&Go");
    Action->SetHint(L"Starts");
    Action->SetOnExecute(Counter.Event());
    First->SetAction(Action.get());
    Second->SetAction(Action.get());
  }
};

}  // namespace

TEST(PlatformActions, SettingTheActionLinksTheControlAndLetsItTakeWhatItShows) {
  TActionFixture f;
  EXPECT_EQ(f.Action.get(), f.First->Action());
  ASSERT_NE(nullptr, f.First->ActionLink());
  EXPECT_EQ(f.First.get(), f.First->ActionLink()->Client());
  EXPECT_EQ(1, f.First->Changes);
  EXPECT_FALSE(f.First->CheckedDefaults) << "not loading";
  EXPECT_EQ(L"&Go", f.First->Caption());
  f.First->SetAction(f.Action.get());
  EXPECT_EQ(1, f.First->Changes) << "the same action again changes nothing";

  TActionLink* link = f.First->ActionLink();
  EXPECT_TRUE(link->IsCaptionLinked());
  EXPECT_TRUE(link->IsEnabledLinked());
  EXPECT_TRUE(link->IsVisibleLinked());
  EXPECT_TRUE(link->IsHintLinked());
  EXPECT_TRUE(link->IsOnExecuteLinked());
  EXPECT_FALSE(link->IsImageIndexLinked()) << "a plain control shows no image";
  EXPECT_FALSE(link->IsCheckedLinked());

  f.First->SetAction(nullptr);
  EXPECT_EQ(nullptr, f.First->ActionLink());
  f.Action->SetCaption(L"Stop");
  EXPECT_EQ(L"&Go", f.First->Caption()) << "an unlinked control hears nothing";
  EXPECT_EQ(L"Stop", f.Second->Caption());
}

TEST(PlatformActions, AChangeReachesEveryControlThatStillShowsTheOldValue) {
  TActionFixture f;
  f.Second->SetCaption(L"Own caption");
  f.Second->SetHint(L"Own hint");
  EXPECT_FALSE(f.Second->ActionLink()->IsCaptionLinked());

  f.Action->SetCaption(L"&Run");
  f.Action->SetEnabled(false);
  f.Action->SetVisible(false);
  f.Action->SetHint(L"Runs");
  EXPECT_EQ(L"&Run", f.First->Caption());
  EXPECT_FALSE(f.First->Enabled());
  EXPECT_FALSE(f.First->Visible());
  EXPECT_EQ(L"Runs", f.First->Hint());
  EXPECT_EQ(L"Own caption", f.Second->Caption()) << "set by hand: unlinked";
  EXPECT_EQ(L"Own hint", f.Second->Hint());
  EXPECT_FALSE(f.Second->Enabled()) << "the rest is still linked";

  // No flag remembers that the caption was set by hand. The link compares values, so typing the
  // action's current text back is enough to follow it again.
  f.Second->SetCaption(L"&Run");
  f.Action->SetCaption(L"Again");
  EXPECT_EQ(L"Again", f.Second->Caption()) << "equal to the action's again: linked again";

  TExecuteCounter other;
  f.Action->SetOnExecute(other.Event());
  EXPECT_EQ(other.Event(), f.First->OnClick);
}

TEST(PlatformActions, AClickRunsTheActionUnlessOnClickIsAHandlerOfItsOwn) {
  TActionFixture f;
  f.First->Click();
  EXPECT_EQ(1, f.Counter.Runs);
  EXPECT_EQ(f.Action.get(), f.Counter.LastSender) << "the action runs, not the control's OnClick";

  f.Action->SetEnabled(false);
  f.First->Click();
  EXPECT_EQ(1, f.Counter.Runs) << "a disabled action does not run";
  EXPECT_FALSE(f.Action->Execute());
  f.Action->SetEnabled(true);

  TExecuteCounter own;
  f.First->OnClick = own.Event();
  f.First->Click();
  EXPECT_EQ(1, own.Runs);
  // The sender tells the two roads apart: a handler of the control's own gets the control, while
  // the linked handler got the action.
  EXPECT_EQ(f.First.get(), own.LastSender);
  EXPECT_EQ(1, f.Counter.Runs);

  f.First->OnClick = nullptr;
  f.First->Click();
  EXPECT_EQ(2, f.Counter.Runs) << "without OnClick the action runs";

  TOwned<TBasicAction> bare = MakeOwned<TBasicAction>();
  EXPECT_FALSE(bare->Execute()) << "no OnExecute";
}

TEST(PlatformActions, AFreedActionLeavesItsControlsAndAFreedControlLeavesItsAction) {
  TActionFixture f;
  // The link of the freed control must be gone from the action by now, or the next caption change
  // would reach a dead object.
  f.Second.reset();
  f.Action->SetCaption(L"After");  // reaches only the first control's link
  EXPECT_EQ(L"After", f.First->Caption());

  f.Action.reset();
  EXPECT_EQ(nullptr, f.First->Action());
  EXPECT_EQ(nullptr, f.First->ActionLink());
  TExecuteCounter own;
  f.First->OnClick = own.Event();
  f.First->Click();
  EXPECT_EQ(1, own.Runs);

  // A link without a control's notification (made by hand) forgets a freed action too.
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  // This link names the first control as its client, but the control does not hold it, so the
  // action's end has to reach the link directly.
  TOwned<TActionLink> link = MakeOwned<TActionLink>(f.First.get());
  link->SetAction(action.get());
  action.reset();
  EXPECT_EQ(nullptr, link->Action());
  EXPECT_FALSE(link->Execute());
}

TEST(PlatformActions, AControlThatDropsActionsWhileTheActionTellsIsSkippedSafely) {
  TActionFixture f;
  TOwned<TShowingControl> third = MakeOwned<TShowingControl>();
  third->SetAction(f.Action.get());
  // The first control drops its own link and the second's while it is being told.
  f.First->OnTextChanged = [&] {
    f.First->SetAction(nullptr);
    // The second control was linked after the first, so it is removed while the action is still
    // going through its links. The third must be told all the same.
    f.Second->SetAction(nullptr);
  };
  f.Action->SetCaption(L"Next");
  EXPECT_EQ(L"Next", f.First->Caption());
  EXPECT_EQ(L"&Go", f.Second->Caption()) << "left before its turn";
  EXPECT_EQ(L"Next", third->Caption());

  // The first control is unlinked now, so its caption stays and its step does not run again.
  f.Action->SetCaption(L"Last");
  EXPECT_EQ(L"Last", third->Caption());
  EXPECT_EQ(L"Next", f.First->Caption());
}

TEST(PlatformActions, CheckingAnActionOfAGroupUnchecksOnlyTheOthersOfItsGroupAndOwner) {
  TOwned<TComponent> owner = MakeOwned<TComponent>();
  TOwned<TComponent> otherOwner = MakeOwned<TComponent>();
  auto add = [](TComponent* by, int group) {
    auto* action = New<TCustomAction>(by);
    // The group is set before the check mark, so checking already acts within the group: adding b
    // unchecks a.
    action->SetGroupIndex(group);
    action->SetChecked(true);
    return action;
  };
  TCustomAction* a = add(owner.get(), 1);
  TCustomAction* b = add(owner.get(), 1);
  TCustomAction* other = add(owner.get(), 2);
  TCustomAction* none = add(owner.get(), 0);
  TCustomAction* elsewhere = add(otherOwner.get(), 1);
  EXPECT_FALSE(a->Checked()) << "checking b unchecked it";
  EXPECT_TRUE(b->Checked());
  EXPECT_TRUE(other->Checked()) << "another group";
  EXPECT_TRUE(none->Checked()) << "no group";
  EXPECT_TRUE(elsewhere->Checked()) << "another owner's";

  a->SetChecked(true);
  EXPECT_FALSE(b->Checked());
  // It has the same group number as a, which stays checked. With no owner to free it, the case has
  // to do so itself.
  TCustomAction* loose = add(nullptr, 1);
  EXPECT_TRUE(loose->Checked()) << "an action without owner has no group";
  EXPECT_TRUE(a->Checked());
  kpFree(loose);

  // A checked action that moves into a group unchecks the others there.
  other->SetGroupIndex(1);
  EXPECT_FALSE(a->Checked());
  EXPECT_TRUE(other->Checked());
}
