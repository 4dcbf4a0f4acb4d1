#pragma once
// Focusing a control on a shown test form so that the focus stays.
#include "Platform.Forms.h"
#include "TestSupport.h"

// Focuses Control on its shown form until the focus stays: Wine may take the first activation of
// a process back a moment after it gave it.
inline bool FocusToStay(TCustomForm* form, TWinControl* control) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    form->FocusControl(control);
    if (!PumpMessagesUntil([&] { return control->Focused(); }))
      continue;
    for (int pump = 0; pump < 20 && control->Focused(); ++pump) {
      Sleep(5);
      PumpPendingMessages();
    }
    if (control->Focused())
      return true;
  }
  return false;
}
