#pragma once
// The platform's menus. A popup menu is the component a control names as its PopupMenu: a
// control's context-menu handling pops it up, and the key stage asks it for its shortcuts. Its
// items and the popup itself come with the menus.
#include "Platform.Classes.h"
#include "Platform.Messages.h"

class TPopupMenu : public TComponent {
  PLATFORM_CLASS(TPopupMenu, TComponent)
public:
  using TComponent::TComponent;

  // Whether a control's context-menu handling pops the menu up on its own (True at creation).
  bool AutoPopup() const noexcept { return FAutoPopup; }
  void SetAutoPopup(bool value) noexcept { FAutoPopup = value; }
  // The control the menu was popped up for last; a freed component leaves the property.
  TComponent* PopupComponent() const noexcept { return FPopupComponent; }
  void SetPopupComponent(TComponent* value);

  // Shows the menu at (X, Y), screen coordinates. Nothing here; the menus show their items.
  virtual void Popup(int x, int y);
  // Whether the key message (WM_KEYDOWN or WM_SYSKEYDOWN) is the shortcut of one of the items,
  // which then ran; False here.
  virtual bool IsShortCut(TMessage& message);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  bool FAutoPopup = true;
  TComponent* FPopupComponent = nullptr;
};
