#pragma once
// Actions: one command that several controls show and run. A control's Action property makes an
// action link (the control's CreateActionLink), which the action tells of every change of its
// properties; the link passes a change on to its control only while the control still shows the
// action's old value, so a control whose property was set by hand keeps it. Setting Action also
// lets the control take what it shows from the action once (ActionChange). A click of a control
// whose OnClick is the action's OnExecute runs the action. Main thread only.
//
// Lifetimes: the control owns its link; a freed action drops out of its controls (free
// notification), and a freed link leaves its action.
#include "Platform.Classes.h"

#include <list>
#include <string>

class TActionLink;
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
      for (TActionLink* link : FLinks)
        if (link != nullptr)
          tell(link);
    } catch (...) {
      EndTelling();
      throw;
    }
    EndTelling();
  }

private:
  friend class TActionLink;

  TNotifyEvent FOnExecute;
  // A list so that a leaving link finds its place at once; null while links are being told.
  std::list<TActionLink*> FLinks;
  int FTelling = 0;
  bool FLinkLeft = false;

  std::list<TActionLink*>::iterator RegisterLink(TActionLink* link);
  void UnregisterLink(std::list<TActionLink*>::iterator place);
  void EndTelling();
};

// An action with what its controls show: Caption, Enabled, Visible, Hint, ImageIndex, Checked.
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
  void SetChecked(bool value);

  // A disabled action does not run.
  bool Execute() override;

private:
  std::wstring FCaption;
  bool FEnabled = true;
  bool FVisible = true;
  std::wstring FHint;
  int FImageIndex = -1;
  bool FChecked = false;
};

// What joins a control (the client) to its action. A property is linked while the client's value
// equals the action's; the setters pass a change on to the client only then.
class TActionLink : public TObject {
  PLATFORM_CLASS(TActionLink, TObject)
public:
  explicit TActionLink(TControl* client) noexcept : FClient(client) {}
  // Leaves the action.
  void BeforeDestruction() override;

  TControl* Client() const noexcept { return FClient; }
  TBasicAction* Action() const noexcept { return FAction; }
  void SetAction(TBasicAction* value);
  // The action when it is a TCustomAction, else null.
  TCustomAction* CustomAction() const;

  // Runs the action.
  virtual bool Execute();

  // ---- The "is linked" tests. A plain control shows no image and no check: the base links neither.
  virtual bool IsCaptionLinked();
  virtual bool IsEnabledLinked();
  virtual bool IsVisibleLinked();
  virtual bool IsHintLinked();
  virtual bool IsImageIndexLinked() { return false; }
  virtual bool IsCheckedLinked() { return false; }
  virtual bool IsOnExecuteLinked();

  // ---- What the action tells: the client takes the new value while the property is linked.
  virtual void SetCaption(const std::wstring& value);
  virtual void SetEnabled(bool value);
  virtual void SetVisible(bool value);
  virtual void SetHint(const std::wstring& value);
  virtual void SetImageIndex(int) {}
  virtual void SetChecked(bool) {}
  virtual void SetOnExecute(const TNotifyEvent& value);

private:
  friend class TBasicAction;

  TControl* FClient;
  TBasicAction* FAction = nullptr;
  std::list<TActionLink*>::iterator FPlace;

  void LeaveAction();
};
