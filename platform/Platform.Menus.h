#pragma once
// The platform's menus. A popup menu is the component a control names as its PopupMenu; its
// items and its popup come with the menus themselves.
#include "Platform.Classes.h"

class TPopupMenu : public TComponent {
  PLATFORM_CLASS(TPopupMenu, TComponent)
public:
  using TComponent::TComponent;
};
