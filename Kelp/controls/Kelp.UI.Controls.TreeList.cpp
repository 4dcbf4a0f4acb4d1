/*
 * Hosts the tree list engine in a window: CreateSubClass passes the control to the engine as its
 * container, and the other methods settle what belongs to the window, namely focus, opacity and
 * the keys it wants from a dialog. Styles, nodes and the in-place editor stay with the engine and
 * are reached through it.
 */
#include "Kelp.UI.Controls.TreeList.h"

TKelpCustomTreeList::TKelpCustomTreeList(TComponent* owner) : TKelpCompoundControl(owner) {
  SetPanGestures(true);
  SetFocusOnClick(true);
  SetTabStop(true);
}

HRESULT STDMETHODCALLTYPE TKelpCustomTreeList::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpFocusableControl2>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

TKelpCompoundControlSubClass* TKelpCustomTreeList::CreateSubClass() {
  return New<TKelpTreeListSubClass>(static_cast<IKelpCompoundControlSubClassContainer*>(this));
}

void TKelpCustomTreeList::SetStyle(TKelpStyleTreeList* value) {
  Style()->Assign(value);
  FullRefresh();
}

void STDMETHODCALLTYPE TKelpCustomTreeList::FocusFirstItem() {
  TKelpTreeListNodeList* nodes = AbsoluteVisibleNodes();
  if (nodes->Count() > 0)
    TreeList()->SetFocusedObject(nodes->First());
  SetFocus();
}

bool TKelpCustomTreeList::Focused() {
  if (inherited::Focused())
    return true;
  // EditingController() goes through the engine, so SubClass() is tested first; the edit's Handle
  // is read only once it has a window.
  TWinControl* edit = SubClass() != nullptr ? EditingController()->Edit() : nullptr;
  return edit != nullptr && edit->HandleAllocated() && ::GetFocus() == edit->Handle();
}

void TKelpCustomTreeList::UpdateTransparency() {
  // An alpha of 255 keeps csOpaque, 254 already clears it; without an engine the control counts as
  // opaque.
  const bool translucent = SubClass() != nullptr && Style()->BackgroundColor()->GetValue().GetAlpha() < 255;
  SetControlStyle(translucent ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
}

void TKelpCustomTreeList::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCustomTreeList> Handlers[] = {
      {WM_GETDLGCODE, &TKelpCustomTreeList::WMGetDlgCode},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// Arrows and characters reach the engine; Tab still moves between the form's controls.
void TKelpCustomTreeList::WMGetDlgCode(TMessage& message) { message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }
