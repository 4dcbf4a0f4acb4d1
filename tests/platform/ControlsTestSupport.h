#pragma once
// What the control tests share: a recorder of the messages that reach a control, and the input
// that the application's loop would see.
#include "Platform.Controls.h"

#include <vector>

// Notes what reaches a control through its WindowProc, the way a library control replaces it.
class TMessageLog {
public:
  explicit TMessageLog(TControl* control) : FControl(control), FPrevious(control->WindowProc()) {
    control->SetWindowProc(Method());
  }
  ~TMessageLog() { FControl->SetWindowProc(FPrevious); }
  TMessageLog(const TMessageLog&) = delete;
  TMessageLog& operator=(const TMessageLog&) = delete;

  TKelpWndMethod Method() { return TKelpWndMethod::Bind<&TMessageLog::WndProc>(this); }
  int Count(UINT msg) const {
    int count = 0;
    for (const TMessage& message : FSeen)
      count += message.Msg == msg;
    return count;
  }
  std::vector<WPARAM> WParams(UINT msg) const {
    std::vector<WPARAM> values;
    for (const TMessage& message : FSeen)
      if (message.Msg == msg)
        values.push_back(message.WParam);
    return values;
  }
  // Where every log of the test notes its name when it sees a message.
  static inline std::vector<const TMessageLog*> Order;

private:
  TControl* FControl;
  TKelpWndMethod FPrevious;
  std::vector<TMessage> FSeen;

  void WndProc(TMessage& message) {
    FSeen.push_back(message);
    Order.push_back(this);
    FPrevious(message);
  }
};

// Sets the thread's keyboard state to Shift's modifiers (the mouse buttons untouched).
void SetModifiers(TShiftState shift);

// Removes and handles the waiting messages as the application's loop does: the key stage
// (kpIsKeyMessage) first, then translation and dispatch; characters that the translation posts
// are handled too.
void ProcessInput();

// Posts the key's down and up messages (the system forms with Alt) to the focused window with
// Shift's modifiers in the keyboard state, handles them with ProcessInput, and clears the
// modifiers again.
void PressKey(WORD virtualKey, TShiftState shift = 0);
