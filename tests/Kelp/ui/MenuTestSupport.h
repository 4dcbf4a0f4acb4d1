#pragma once
// Driving an open library menu from inside its modal loop: a script of steps run from a timer,
// the menu's windows, and posted mouse messages and keys aimed at its items.
#include "Kelp.Timers.h"
#include "Kelp.UI.Menus.Windows.h"
#include "Platform.Forms.h"

#include <functional>
#include <utility>
#include <vector>

// Steps run one after another from a timer inside the menu's loop; a step that answers False
// runs again on the next tick (a wait for a condition). Each tick comes after the messages the
// step before posted have been handled, since the system makes timer messages only for an
// otherwise empty queue.
class TMenuScript {
public:
  using TStep = std::function<bool()>;
  explicit TMenuScript(std::vector<TStep> steps) : FSteps(std::move(steps)) {
    FTimer = MakeOwned<TKelpTimer>();
    FTimer->SetInterval(20);
    FTimer->SetOnTimer(TNotifyEvent::Bind<&TMenuScript::Tick>(this));
    FTimer->Start();
  }
  bool Finished() const { return FIndex == FSteps.size(); }
  size_t StepsDone() const { return FIndex; }

private:
  std::vector<TStep> FSteps;
  size_t FIndex = 0;
  TOwned<TKelpTimer> FTimer;

  void Tick(TObject*) {
    if (FIndex < FSteps.size() && FSteps[FIndex]())
      ++FIndex;
  }
};

inline TKelpMenuPopupWindow* RootOf(TKelpPopupMenu* menu) {
  return static_cast<TKelpMenuPopupWindow*>(menu->Window());
}
inline TKelpMenuPopupLooper* LooperOf(TKelpPopupMenu* menu) { return RootOf(menu)->Looper(); }
inline TKelpMenuPopupWindow* TopOf(TKelpPopupMenu* menu) { return LooperOf(menu)->TopWindow(); }

inline POINT ItemCentre(TKelpMenuPopupWindow* window, int index) {
  const RECT r = window->Items(index)->Bounds;
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The cursor over Index of Window and a posted mouse message (Msg) to the window that holds the
// capture (as the system would send it), in that window's coordinates.
inline void PostButton(TKelpPopupMenu* menu, TKelpMenuPopupWindow* window, int index, UINT msg) {
  const POINT screen = window->ClientToScreen(ItemCentre(window, index));
  SetCursorPos(screen.x, screen.y);
  TKelpMenuPopupWindow* top = TopOf(menu);
  const POINT local = top->ScreenToClient(screen);
  PostMessageW(top->Handle(), msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(local.x, local.y));
}

inline void HoverItem(TKelpPopupMenu* menu, TKelpMenuPopupWindow* window, int index) {
  PostButton(menu, window, index, WM_MOUSEMOVE);
}

// Keys go to whatever window: the loop hands them to the top-most menu window.
inline void PostKey(WORD key, UINT msg = WM_KEYDOWN) { PostMessageW(Application()->Handle(), msg, key, 0); }
