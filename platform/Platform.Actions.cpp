#include "Platform.Actions.h"

#include "Platform.Controls.h"

#include <iterator>

// ---- TBasicAction ------------------------------------------------------------------------------

void TBasicAction::BeforeDestruction() {
  // The controls hear of it through their free notification and drop their links first.
  inherited::BeforeDestruction();
  for (TActionLink* link : FLinks)
    if (link != nullptr)
      link->FAction = nullptr;
  FLinks.clear();
}

void TBasicAction::SetOnExecute(TNotifyEvent value) {
  if (FOnExecute == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetOnExecute(value); });
  FOnExecute = value;
}

bool TBasicAction::Execute() {
  if (!FOnExecute)
    return false;
  FOnExecute(this);
  return true;
}

std::list<TActionLink*>::iterator TBasicAction::RegisterLink(TActionLink* link) {
  FLinks.push_back(link);
  return std::prev(FLinks.end());
}

void TBasicAction::UnregisterLink(std::list<TActionLink*>::iterator place) {
  if (FTelling == 0) {
    FLinks.erase(place);
    return;
  }
  *place = nullptr;
  FLinkLeft = true;
}

void TBasicAction::EndTelling() {
  if (--FTelling > 0 || !FLinkLeft)
    return;
  FLinkLeft = false;
  FLinks.remove(nullptr);
}

// ---- TCustomAction -----------------------------------------------------------------------------

void TCustomAction::SetCaption(const std::wstring& value) {
  if (FCaption == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetCaption(value); });
  FCaption = value;
}

void TCustomAction::SetEnabled(bool value) {
  if (FEnabled == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetEnabled(value); });
  FEnabled = value;
}

void TCustomAction::SetVisible(bool value) {
  if (FVisible == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetVisible(value); });
  FVisible = value;
}

void TCustomAction::SetHint(const std::wstring& value) {
  if (FHint == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetHint(value); });
  FHint = value;
}

void TCustomAction::SetImageIndex(int value) {
  if (FImageIndex == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetImageIndex(value); });
  FImageIndex = value;
}

void TCustomAction::SetChecked(bool value) {
  if (FChecked == value)
    return;
  TellLinks([&](TActionLink* link) { link->SetChecked(value); });
  FChecked = value;
}

bool TCustomAction::Execute() { return FEnabled && inherited::Execute(); }

// ---- TActionLink -------------------------------------------------------------------------------

void TActionLink::BeforeDestruction() {
  LeaveAction();
  inherited::BeforeDestruction();
}

void TActionLink::LeaveAction() {
  if (FAction == nullptr)
    return;
  FAction->UnregisterLink(FPlace);
  FAction = nullptr;
}

void TActionLink::SetAction(TBasicAction* value) {
  if (FAction == value)
    return;
  LeaveAction();
  if (value == nullptr)
    return;
  FPlace = value->RegisterLink(this);
  FAction = value;
}

TCustomAction* TActionLink::CustomAction() const {
  return FAction != nullptr && FAction->InheritsFrom(TCustomAction::StaticClassType()) ? static_cast<TCustomAction*>(FAction)
                                                                                        : nullptr;
}

bool TActionLink::Execute() { return FAction != nullptr && FAction->Execute(); }

bool TActionLink::IsCaptionLinked() {
  const TCustomAction* action = CustomAction();
  return action != nullptr && FClient->Caption() == action->Caption();
}

bool TActionLink::IsEnabledLinked() {
  const TCustomAction* action = CustomAction();
  return action != nullptr && FClient->Enabled() == action->Enabled();
}

bool TActionLink::IsVisibleLinked() {
  const TCustomAction* action = CustomAction();
  return action != nullptr && FClient->Visible() == action->Visible();
}

bool TActionLink::IsHintLinked() {
  const TCustomAction* action = CustomAction();
  return action != nullptr && FClient->Hint() == action->Hint();
}

bool TActionLink::IsOnExecuteLinked() { return FAction != nullptr && FClient->OnClick == FAction->OnExecute(); }

void TActionLink::SetCaption(const std::wstring& value) {
  if (IsCaptionLinked())
    FClient->SetCaption(value);
}

void TActionLink::SetEnabled(bool value) {
  if (IsEnabledLinked())
    FClient->SetEnabled(value);
}

void TActionLink::SetVisible(bool value) {
  if (IsVisibleLinked())
    FClient->SetVisible(value);
}

void TActionLink::SetHint(const std::wstring& value) {
  if (IsHintLinked())
    FClient->SetHint(value);
}

void TActionLink::SetOnExecute(const TNotifyEvent& value) {
  if (IsOnExecuteLinked())
    FClient->OnClick = value;
}
