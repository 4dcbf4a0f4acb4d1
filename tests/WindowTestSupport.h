#pragma once
// Test windows that stay clear of the windows of the cases that run beside.
#include "Platform.Controls.h"

#include <algorithm>
#include <vector>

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

// Base that keeps the number of every message that reaches its own handling (Dispatch).
template <class TBase>
class TMessageNotingOf : public TBase {
public:
  using TBase::TBase;
  std::vector<UINT> Seen;
  void Dispatch(TMessage& message) override {
    Seen.push_back(message.Msg);
    TBase::Dispatch(message);
  }
  bool Saw(UINT msg) const { return std::find(Seen.begin(), Seen.end(), msg) != Seen.end(); }
};
