#pragma once
// A container for a compound-control engine without a window (see TRecordingHost); it answers
// the focus the case sets.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp/ui/ControlHostTestSupport.h"

class TRecordingContainer : public TRecordingHostOf<IKelpCompoundControlSubClassContainer> {
public:
  bool Focused = false;

  bool STDMETHODCALLTYPE GetFocused() override { return Focused; }
  void STDMETHODCALLTYPE SetFocus() override { Focused = true; }
  void STDMETHODCALLTYPE UpdateCursor() override {}
};
