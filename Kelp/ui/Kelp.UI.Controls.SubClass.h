#pragma once
// Windowless elements of a control: a button face, an edit's text area, a scroll bar, a list's
// engine. An element has a rectangle in its host's client coordinates (laid out by Calculate),
// paints itself in Draw and takes the keyboard and mouse input its host forwards. It reaches the
// host only through IKelpControl, so one element can sit in a windowed control, a windowless one
// or a popup.
//
// Lifecycle: the host makes its elements and registers them in its TKelpControlSubClasses list,
// which owns them and frees them with itself. Main thread only.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.UI.Controls.Base.h"
#include "Platform.Classes.h"
#include "Platform.Graphics.h"

class TKelpControlSubClass : public TComponent {
  PLATFORM_CLASS(TKelpControlSubClass, TComponent)
public:
  // The component owner is the control behind Host, if any.
  explicit TKelpControlSubClass(IKelpControl* host);

  IKelpControl* Host() const noexcept { return FHost; }
  const RECT& Bounds() const noexcept { return FBounds; }

  // Stores R as Bounds; descendants lay out their parts after calling it.
  virtual void Calculate(const RECT& rect);
  virtual void Draw(TCanvas* canvas);
  virtual void KeyChar(wchar_t& key);
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  virtual void MouseDown(TMouseButton button, TShiftState shift, POINT point);
  // MouseMove with no shift at (-1, -1), so hover states clear through the normal move.
  virtual void MouseLeave();
  virtual void MouseMove(TShiftState shift, POINT point);
  virtual void MouseUp(TMouseButton button, TShiftState shift, POINT point);

  // The host repaints Bounds.
  void Invalidate();
  // Calculate(Bounds), then Invalidate; nothing while the element is being destroyed.
  void Refresh();
  // Refresh; then a host control with AutoSize adjusts its size.
  void RefreshAutoSize();

private:
  IKelpControl* FHost;
  RECT FBounds{};
};

// A host's elements in registration order; owns them. Every operation takes a null list and does
// nothing then, so a host without elements needs no list.
class TKelpControlSubClasses : public TKelpObjectListOf<TKelpControlSubClass> {
  PLATFORM_CLASS(TKelpControlSubClasses, TKelpObjectListOf<TKelpControlSubClass>)
public:
  TKelpControlSubClasses() : TKelpObjectListOf<TKelpControlSubClass>(true) {}

  // Message through every element's Dispatch, in list order.
  static void Broadcast(TKelpControlSubClasses* list, TMessage& message);
  static void Draw(TKelpControlSubClasses* list, TCanvas* canvas);
  // The last element whose Bounds contain P; null when none does.
  static TKelpControlSubClass* HitTest(TKelpControlSubClasses* list, POINT point);
  static void KeyChar(TKelpControlSubClasses* list, wchar_t& key);
  static void KeyDown(TKelpControlSubClasses* list, WORD& key, TShiftState shift);
  static void KeyUp(TKelpControlSubClasses* list, WORD& key, TShiftState shift);
  static void MouseDown(TKelpControlSubClasses* list, TMouseButton button, TShiftState shift, POINT point);
  static void MouseLeave(TKelpControlSubClasses* list);
  static void MouseMove(TKelpControlSubClasses* list, TShiftState shift, POINT point);
  static void MouseUp(TKelpControlSubClasses* list, TMouseButton button, TShiftState shift, POINT point);

private:
  template <class F>
  static void ForEach(TKelpControlSubClasses* list, F&& call);
};
