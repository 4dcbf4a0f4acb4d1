#pragma once
// Actions: one command that several controls and menu items show and run. A client's Action
// property makes an action link (a control's CreateActionLink, a menu item's TMenuActionLink),
// which the action tells of every change of its properties; the link passes a change on to its
// client only while the client still shows the action's old value, so a client whose property was
// set by hand keeps it. Setting Action also lets the client take what it shows from the action
// once (ActionChange). A click of a client whose OnClick is the action's OnExecute runs the
// action. Main thread only.
//
// Groups: checking an action whose GroupIndex is above 0 unchecks the other actions of that
// group among the components of its owner (an action without owner has no group).
//
// Lifetimes: the client owns its link; a freed action drops out of its clients (free
// notification), and a freed link leaves its action.
#include "Platform.Classes.h"
#include "Platform.Input.h"

#include <list>
#include <string>

class TBasicActionLink;
class TControl;

// An action that can run: OnExecute.
class TBasicAction : public TComponent {
  PLATFORM_CLASS(TBasicAction, TComponent)
public:
  using TComponent::TComponent;
  // The links still registered forget the action.
  void BeforeDestruction() override;

  const TNotifyEvent& OnExecute() const noexcept { return FOnExecute; }
  void SetOnExecute(TNotifyEvent value);

  // OnExecute(this); False when there is none.
  virtual bool Execute();

protected:
  // Calls Tell for every registered link; a link that leaves meanwhile is skipped.
  template <class F>
  void TellLinks(F tell) {
    ++FTelling;
    try {
      for (TBasicActionLink* link : FLinks)
        if (link != nullptr)
          tell(link);
    } catch (...) {
      EndTelling();
      throw;
    }
    EndTelling();
  }

private:
  friend class TBasicActionLink;

  TNotifyEvent FOnExecute;
  // A list so that a leaving link finds its place at once; null while links are being told.
  std::list<TBasicActionLink*> FLinks;
  int FTelling = 0;
  bool FLinkLeft = false;

  std::list<TBasicActionLink*>::iterator RegisterLink(TBasicActionLink* link);
  void UnregisterLink(std::list<TBasicActionLink*>::iterator place);
  void EndTelling();
};

// An action with what its clients show: Caption, Enabled, Visible, Hint, ImageIndex, Checked,
// ShortCut.
class TCustomAction : public TBasicAction {
  PLATFORM_CLASS(TCustomAction, TBasicAction)
public:
  using TBasicAction::TBasicAction;

  // Each setter tells the links before it stores, so that they compare with the old value.
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value);
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool value);
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value);
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);
  bool Checked() const noexcept { return FChecked; }
  // Checking an action of a group unchecks the others of its group (see above).
  void SetChecked(bool value);
  // 0: no group. A checked action that moves into a group unchecks the others of that group.
  int GroupIndex() const noexcept { return FGroupIndex; }
  void SetGroupIndex(int value);
  // Menus show it beside the caption, hints after the text.
  TShortCut ShortCut() const noexcept { return FShortCut; }
  void SetShortCut(TShortCut value);

  // A disabled action does not run.
  bool Execute() override;

private:
  std::wstring FCaption;
  bool FEnabled = true;
  bool FVisible = true;
  std::wstring FHint;
  int FImageIndex = -1;
  bool FChecked = false;
  int FGroupIndex = 0;
  TShortCut FShortCut = scNone;

  void UncheckGroup();
};

// What joins a client to its action: the registration with the action and the is-linked tests,
// which answer False here, so a change of the action reaches no client.
class TBasicActionLink : public TObject {
  PLATFORM_CLASS(TBasicActionLink, TObject)
public:
  // Leaves the action.
  void BeforeDestruction() override;

  TBasicAction* Action() const noexcept { return FAction; }
  void SetAction(TBasicAction* value);
  // The action when it is a TCustomAction, else null.
  TCustomAction* CustomAction() const;

  // Runs the action.
  virtual bool Execute();

  // ---- The "is linked" tests: the client's value equals the action's.
  virtual bool IsCaptionLinked() { return false; }
  virtual bool IsEnabledLinked() { return false; }
  virtual bool IsVisibleLinked() { return false; }
  virtual bool IsHintLinked() { return false; }
  virtual bool IsImageIndexLinked() { return false; }
  virtual bool IsCheckedLinked() { return false; }
  virtual bool IsShortCutLinked() { return false; }
  virtual bool IsOnExecuteLinked() { return false; }

  // ---- What the action tells: the client takes the new value while the property is linked.
  virtual void SetCaption(const std::wstring&) {}
  virtual void SetEnabled(bool) {}
  virtual void SetVisible(bool) {}
  virtual void SetHint(const std::wstring&) {}
  virtual void SetImageIndex(int) {}
  virtual void SetChecked(bool) {}
  virtual void SetShortCut(TShortCut) {}
  virtual void SetOnExecute(const TNotifyEvent&) {}

private:
  friend class TBasicAction;

  TBasicAction* FAction = nullptr;
  std::list<TBasicActionLink*>::iterator FPlace;

  void LeaveAction();
};

// The links of clients that show Caption, Enabled, Visible and Hint and take OnExecute as their
// OnClick (controls and menu items).
template <class TClient>
class TActionLinkOf : public TBasicActionLink {
public:
  explicit TActionLinkOf(TClient* client) noexcept : FClient(client) {}

  TClient* Client() const noexcept { return FClient; }

  bool IsCaptionLinked() override { return Agrees<&TClient::Caption, &TCustomAction::Caption>(); }
  bool IsEnabledLinked() override { return Agrees<&TClient::Enabled, &TCustomAction::Enabled>(); }
  bool IsVisibleLinked() override { return Agrees<&TClient::Visible, &TCustomAction::Visible>(); }
  bool IsHintLinked() override { return Agrees<&TClient::Hint, &TCustomAction::Hint>(); }
  bool IsOnExecuteLinked() override { return Action() != nullptr && FClient->OnClick == Action()->OnExecute(); }

  void SetCaption(const std::wstring& value) override {
    if (IsCaptionLinked())
      FClient->SetCaption(value);
  }
  void SetEnabled(bool value) override {
    if (IsEnabledLinked())
      FClient->SetEnabled(value);
  }
  void SetVisible(bool value) override {
    if (IsVisibleLinked())
      FClient->SetVisible(value);
  }
  void SetHint(const std::wstring& value) override {
    if (IsHintLinked())
      FClient->SetHint(value);
  }
  void SetOnExecute(const TNotifyEvent& value) override {
    if (IsOnExecuteLinked())
      FClient->OnClick = value;
  }

protected:
  // Whether the client shows the value of its custom action (False without one).
  template <auto ClientValue, auto ActionValue>
  bool Agrees() const {
    const TCustomAction* action = CustomAction();
    return action != nullptr && (FClient->*ClientValue)() == (action->*ActionValue)();
  }

private:
  TClient* FClient;
};

// Points a client's Link at Value (null drops the link): the client stops hearing of the freeing of
// its old action and hears of the new one's, for its Notification to drop it. MakeLink makes the
// link when there is none. True when the client has a new action to take what it shows from.
template <class TLink, class TMakeLink>
bool kpRelinkAction(TComponent* client, TOwned<TLink>& link, TBasicAction* value, TMakeLink makeLink) {
  TBasicAction* old = link ? link->Action() : nullptr;
  if (value == old)
    return false;
  if (old != nullptr)
    old->RemoveFreeNotification(client);
  if (value == nullptr) {
    link.reset();
    return false;
  }
  if (!link)
    link = makeLink();
  link->SetAction(value);
  value->FreeNotification(client);
  return true;
}

// What joins a control to its action. A plain control shows no image, check or shortcut: it
// links none of them.
class TActionLink : public TActionLinkOf<TControl> {
  PLATFORM_CLASS(TActionLink, TActionLinkOf<TControl>)
public:
  using TActionLinkOf<TControl>::TActionLinkOf;
};
