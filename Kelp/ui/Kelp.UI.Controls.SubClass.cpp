/*
 * Gives a host control's windowless elements their base behaviour and hands the host's events on
 * to them. The base element ignores input and painting, so a descendant overrides just the
 * handlers it needs. Its repaint path runs from Refresh through the virtual Calculate to
 * Invalidate, which asks the host to redraw the stored rectangle. The list half forwards paint,
 * key, mouse and message calls to the elements in index order, while HitTest searches from the
 * other end.
 */
#include "Kelp.UI.Controls.SubClass.h"

#include "Platform.Controls.h"

// ---- TKelpControlSubClass ------------------------------------------------------------------------

TKelpControlSubClass::TKelpControlSubClass(IKelpControl* host)
    : TComponent(host != nullptr ? host->GetControl() : nullptr), FHost(host) {}

void TKelpControlSubClass::Calculate(const RECT& rect) { FBounds = rect; }

void TKelpControlSubClass::Draw(TCanvas*) {}

void TKelpControlSubClass::KeyChar(wchar_t&) {}

void TKelpControlSubClass::KeyDown(WORD&, TShiftState) {}

void TKelpControlSubClass::KeyUp(WORD&, TShiftState) {}

void TKelpControlSubClass::MouseDown(TMouseButton, TShiftState, POINT) {}

void TKelpControlSubClass::MouseLeave() { MouseMove(0, POINT{-1, -1}); }

void TKelpControlSubClass::MouseMove(TShiftState, POINT) {}

void TKelpControlSubClass::MouseUp(TMouseButton, TShiftState, POINT) {}

void TKelpControlSubClass::Invalidate() {
  if (FHost != nullptr)
    FHost->InvalidateRect(FBounds);
}

void TKelpControlSubClass::Refresh() {
  // Calculate is virtual, so without this check a late Refresh would lay out parts that a
  // descendant may already have freed.
  if (IsDestroying())
    return;
  // The argument is FBounds itself, passed by reference: in an override, rect changes as soon as
  // Bounds does.
  Calculate(FBounds);
  Invalidate();
}

void TKelpControlSubClass::RefreshAutoSize() {
  Refresh();
  TControl* control = FHost != nullptr ? FHost->GetControl() : nullptr;
  if (control != nullptr && control->AutoSize())
    control->AdjustSize();
}

// ---- TKelpControlSubClasses ----------------------------------------------------------------------

template <class F>
void TKelpControlSubClasses::ForEach(TKelpControlSubClasses* list, F&& call) {
  if (list == nullptr)
    return;
  // Count is read again at each step, so an element added by a handler is still reached. Handlers
  // must not remove elements, as that shifts the later ones down.
  for (int i = 0; i < list->Count(); ++i)
    call(list->GetItem(i));
}

void TKelpControlSubClasses::Broadcast(TKelpControlSubClasses* list, TMessage& message) {
  // One message record is shared, so what an element writes into it is seen by the next element
  // and by the caller.
  ForEach(list, [&](TKelpControlSubClass* element) { element->Dispatch(message); });
}

void TKelpControlSubClasses::Draw(TKelpControlSubClasses* list, TCanvas* canvas) {
  ForEach(list, [&](TKelpControlSubClass* element) { element->Draw(canvas); });
}

TKelpControlSubClass* TKelpControlSubClasses::HitTest(TKelpControlSubClasses* list, POINT point) {
  if (list == nullptr)
    return nullptr;
  // Later elements paint over earlier ones, so the search runs backwards to find the topmost: if
  // elements 0 and 2 both contain the point, 2 is returned.
  for (int i = list->Count() - 1; i >= 0; --i) {
    TKelpControlSubClass* element = list->GetItem(i);
    // PtInRect leaves out the right and bottom edges: (0, 0, 10, 10) contains (9, 9) but not (10,
    // 9). An element not yet laid out has an empty rectangle and is not hit.
    if (PtInRect(&element->Bounds(), point))
      return element;
  }
  return nullptr;
}

void TKelpControlSubClasses::KeyChar(TKelpControlSubClasses* list, wchar_t& key) {
  ForEach(list, [&](TKelpControlSubClass* element) { element->KeyChar(key); });
}

void TKelpControlSubClasses::KeyDown(TKelpControlSubClasses* list, WORD& key, TShiftState shift) {
  // The key goes by reference and the walk does not stop when an element clears it; the remaining
  // elements then receive the cleared value.
  ForEach(list, [&](TKelpControlSubClass* element) { element->KeyDown(key, shift); });
}

void TKelpControlSubClasses::KeyUp(TKelpControlSubClasses* list, WORD& key, TShiftState shift) {
  ForEach(list, [&](TKelpControlSubClass* element) { element->KeyUp(key, shift); });
}

void TKelpControlSubClasses::MouseDown(TKelpControlSubClasses* list, TMouseButton button, TShiftState shift,
                                       POINT point) {
  // Bounds are not consulted here, so an element must test the point itself before acting on a
  // press.
  ForEach(list, [&](TKelpControlSubClass* element) { element->MouseDown(button, shift, point); });
}

void TKelpControlSubClasses::MouseLeave(TKelpControlSubClasses* list) {
  ForEach(list, [](TKelpControlSubClass* element) { element->MouseLeave(); });
}

void TKelpControlSubClasses::MouseMove(TKelpControlSubClasses* list, TShiftState shift, POINT point) {
  ForEach(list, [&](TKelpControlSubClass* element) { element->MouseMove(shift, point); });
}

void TKelpControlSubClasses::MouseUp(TKelpControlSubClasses* list, TMouseButton button, TShiftState shift,
                                     POINT point) {
  ForEach(list, [&](TKelpControlSubClass* element) { element->MouseUp(button, shift, point); });
}
