/*
 * Keeps actions and their links in step. A setter returns at once when the value is unchanged;
 * otherwise it tells the registered links, and each link decides whether its client follows.
 * Registration is two-sided: the action lists the link, and the link holds the action and its
 * place in that list, so whichever is freed first detaches the other.
 */
#include "Platform.Actions.h"

#include <iterator>

// ---- TBasicAction ------------------------------------------------------------------------------

void TBasicAction::BeforeDestruction() {
  // The controls hear of it through their free notification and drop their links first.
  inherited::BeforeDestruction();
  // Once its action is null, a link freed later returns early from LeaveAction and never uses its
  // place in the cleared list.
  for (TBasicActionLink* link : FLinks)
    if (link != nullptr)
      link->FAction = nullptr;
  FLinks.clear();
}

void TBasicAction::SetOnExecute(TNotifyEvent value) {
  if (FOnExecute == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetOnExecute(value); });
  FOnExecute = value;
}

bool TBasicAction::Execute() {
  if (!FOnExecute)
    return false;
  FOnExecute(this);
  return true;
}

std::list<TBasicActionLink*>::iterator TBasicAction::RegisterLink(TBasicActionLink* link) {
  FLinks.push_back(link);
  // List iterators survive insertions and removals of other entries, so the link can keep this
  // place until it leaves.
  return std::prev(FLinks.end());
}

void TBasicAction::UnregisterLink(std::list<TBasicActionLink*>::iterator place) {
  if (FTelling == 0) {
    FLinks.erase(place);
    return;
  }
  *place = nullptr;
  FLinkLeft = true;
}

void TBasicAction::EndTelling() {
  // Tellings can nest: with two running, the inner end drops the count to 1 and leaves the nulls
  // for the outer one.
  if (--FTelling > 0 || !FLinkLeft)
    return;
  FLinkLeft = false;
  FLinks.remove(nullptr);
}

// ---- TCustomAction -----------------------------------------------------------------------------

void TCustomAction::SetCaption(const std::wstring& value) {
  if (FCaption == value)
    return;
  // With "Open" changing to "Save", a client showing "Open" still matches FCaption and follows,
  // while one showing "Go" doesn't. Storing first would make the "Open" client fail the test too.
  TellLinks([&](TBasicActionLink* link) { link->SetCaption(value); });
  FCaption = value;
}

void TCustomAction::SetEnabled(bool value) {
  if (FEnabled == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetEnabled(value); });
  FEnabled = value;
}

void TCustomAction::SetVisible(bool value) {
  if (FVisible == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetVisible(value); });
  FVisible = value;
}

void TCustomAction::SetHint(const std::wstring& value) {
  if (FHint == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetHint(value); });
  FHint = value;
}

void TCustomAction::SetImageIndex(int value) {
  if (FImageIndex == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetImageIndex(value); });
  FImageIndex = value;
}

void TCustomAction::SetChecked(bool value) {
  if (FChecked == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetChecked(value); });
  FChecked = value;
  // Only checking reaches the group, so the SetChecked(false) calls made there can't recurse
  // further.
  if (value)
    UncheckGroup();
}

void TCustomAction::SetGroupIndex(int value) {
  if (FGroupIndex == value)
    return;
  FGroupIndex = value;
  if (FChecked)
    UncheckGroup();
}

void TCustomAction::UncheckGroup() {
  TComponent* owner = Owner();
  if (FGroupIndex <= 0 || owner == nullptr)
    return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* component = owner->Components(i);
    if (component == this || !component->InheritsFrom(TCustomAction::StaticClassType()))
      continue;
    auto* other = static_cast<TCustomAction*>(component);
    if (other->FGroupIndex == FGroupIndex)
      other->SetChecked(false);
  }
}

void TCustomAction::SetShortCut(TShortCut value) {
  if (FShortCut == value)
    return;
  TellLinks([&](TBasicActionLink* link) { link->SetShortCut(value); });
  FShortCut = value;
}

bool TCustomAction::Execute() { return FEnabled && inherited::Execute(); }

// ---- TBasicActionLink --------------------------------------------------------------------------

void TBasicActionLink::BeforeDestruction() {
  LeaveAction();
  inherited::BeforeDestruction();
}

void TBasicActionLink::LeaveAction() {
  if (FAction == nullptr)
    return;
  // FPlace is valid only while FAction is set, hence the null test above.
  FAction->UnregisterLink(FPlace);
  FAction = nullptr;
}

void TBasicActionLink::SetAction(TBasicAction* value) {
  if (FAction == value)
    return;
  // Must precede registration, which overwrites the FPlace needed to leave the old action.
  LeaveAction();
  if (value == nullptr)
    return;
  FPlace = value->RegisterLink(this);
  FAction = value;
}

TCustomAction* TBasicActionLink::CustomAction() const {
  return FAction != nullptr && FAction->InheritsFrom(TCustomAction::StaticClassType()) ? static_cast<TCustomAction*>(FAction)
                                                                                        : nullptr;
}

bool TBasicActionLink::Execute() { return FAction != nullptr && FAction->Execute(); }
