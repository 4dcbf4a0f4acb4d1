#pragma once
// Test windows that stay clear of the windows of the cases that run beside.
#include "Platform.Controls.h"

// Base made a top-level window on top of everything else (a tool window: no taskbar button),
// hidden until it is shown, so that no window of another case covers it.
template <class TBase>
class TTopmostWindowOf : public TBase {
public:
  explicit TTopmostWindowOf(TComponent* owner = nullptr) : TBase(owner) { this->SetVisible(false); }

protected:
  bool IsWindowRoot() const override { return true; }
  void CreateParams(TCreateParams& params) override {
    TBase::CreateParams(params);
    params.ExStyle |= WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  }
};

// A control of class T made on Parent, with its bounds and colour.
template <class T>
T* Child(TWinControl* parent, const RECT& bounds, TColor color = clWhite) {
  T* control = New<T>(parent);
  control->SetParent(parent);
  control->SetBoundsRect(bounds);
  control->SetColor(color);
  return control;
}
