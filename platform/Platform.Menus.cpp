#include "Platform.Menus.h"

void TPopupMenu::SetPopupComponent(TComponent* value) { SetReference(FPopupComponent, value); }

void TPopupMenu::Popup(int, int) {}

bool TPopupMenu::IsShortCut(TMessage&) { return false; }

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FPopupComponent)
    FPopupComponent = nullptr;
}
