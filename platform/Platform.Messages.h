#pragma once
// Window messages as objects see them: one record per message, typed views that read its
// parameters by name, the delegate a message travels through, the table that routes a message to
// its handler, and the numbers of the platform's private messages.
//
// The private range 0xB000-0xBFFF (the control messages CM_*, the notifications CN_* that a
// parent reflects to a child control, the library's 0xBF00 and 0xBF01) travels inside the
// process through Perform only. The window procedure that Windows calls answers 0 to any of them
// without handling it, CM_RELEASE excepted (posted, it carries no pointer; a form acts on it only
// after its own Release): any process on the desktop can send to our windows, and several of these
// carry pointers.
#include "Platform.Delegates.h"

#include <cstddef>

// One window message; the handler sets Result.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// The road of an object's messages (a control's WindowProc, a utility window's handler).
// Comparable, so that a replacer can tell whether the road is still its own.
using TKelpWndMethod = TDelegate<void(TMessage& message)>;

// ---- Message tables ---------------------------------------------------------------------------

// One row of a class's message table: a message and the member that handles it.
template <class C>
struct TMessageHandler {
  UINT Msg;
  void (C::*Handler)(TMessage& message);
};

// Runs the handler of Message's row in Table on Self; false when Table has no row for it. A class
// that takes messages overrides Dispatch as
//   static constexpr TMessageHandler<TFoo> Handlers[] = {{WM_SIZE, &TFoo::WMSize}, ...};
//   if (!kpDispatchMessage(this, Handlers, message)) inherited::Dispatch(message);
// and a handler that needs the ancestors' handling of its message calls inherited::Dispatch.
template <class C, size_t N>
bool kpDispatchMessage(C* self, const TMessageHandler<C> (&table)[N], TMessage& message) {
  for (const TMessageHandler<C>& row : table)
    if (row.Msg == message.Msg) {
      (self->*row.Handler)(message);
      return true;
    }
  return false;
}

// ---- Typed views ------------------------------------------------------------------------------
// A view reads the parameters of one kind of message by name. It refers to the message, so a
// result set through it is the message's.

class TMessageView {
public:
  explicit TMessageView(TMessage& message) noexcept : FMessage(message) {}
  TMessage& Message() const noexcept { return FMessage; }
  void SetResult(LRESULT value) const noexcept { FMessage.Result = value; }

protected:
  TMessage& FMessage;
};

// WM_PAINT (a DC to paint into, or none: paint the update region), WM_ERASEBKGND, WM_PRINTCLIENT.
class TWMPaint : public TMessageView {
public:
  using TMessageView::TMessageView;
  HDC DC() const noexcept { return reinterpret_cast<HDC>(FMessage.WParam); }
  // WM_PRINTCLIENT's PRF_* flags.
  LPARAM Flags() const noexcept { return FMessage.LParam; }
};

// WM_SIZE.
class TWMSize : public TMessageView {
public:
  using TMessageView::TMessageView;
  UINT SizeType() const noexcept { return static_cast<UINT>(FMessage.WParam); }
  int Width() const noexcept { return LOWORD(FMessage.LParam); }
  int Height() const noexcept { return HIWORD(FMessage.LParam); }
};

// WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED. A windowless control sends itself the message
// without a record after its bounds changed: WindowPos is null then.
class TWMWindowPosMsg : public TMessageView {
public:
  using TMessageView::TMessageView;
  WINDOWPOS* WindowPos() const noexcept { return reinterpret_cast<WINDOWPOS*>(FMessage.LParam); }
};

// WM_SETTEXT: the new text (marshalled into this process by the system when sent from outside).
class TWMSetText : public TMessageView {
public:
  using TMessageView::TMessageView;
  const wchar_t* Text() const noexcept { return reinterpret_cast<const wchar_t*>(FMessage.LParam); }
};

// CM_HITTEST: a point in the control's client coordinates, X in the low and Y in the high word
// of LParam (signed). A non-zero result means the control is hit there.
class TCMHitTest : public TMessageView {
public:
  using TMessageView::TMessageView;
  static LPARAM Pack(POINT point) noexcept {
    return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(point.x)), static_cast<WORD>(static_cast<SHORT>(point.y)));
  }
  int XPos() const noexcept { return static_cast<SHORT>(LOWORD(FMessage.LParam)); }
  int YPos() const noexcept { return static_cast<SHORT>(HIWORD(FMessage.LParam)); }
  POINT Pos() const noexcept { return POINT{XPos(), YPos()}; }
};

// ---- Private message numbers --------------------------------------------------------------------

constexpr UINT PrivateMessageFirst = 0xB000;
constexpr UINT PrivateMessageLast = 0xBFFF;
constexpr bool kpIsPrivateMessage(UINT msg) noexcept { return msg >= PrivateMessageFirst && msg <= PrivateMessageLast; }

// Control messages. WParam and LParam as noted; a control sends most of them to itself or to its
// children when a property changes.
constexpr UINT CM_BASE = 0xB000;
constexpr UINT CM_CANCELMODE = 0xB004;           // LParam: the control that asks the others to leave their modes
constexpr UINT CM_DIALOGKEY = 0xB005;            // a key message's WParam and LParam
constexpr UINT CM_DIALOGCHAR = 0xB006;           // a character message's WParam and LParam
constexpr UINT CM_FOCUSCHANGED = 0xB007;         // LParam: the control that has the focus now
constexpr UINT CM_PARENTFONTCHANGED = 0xB008;    // the parent's font changed
constexpr UINT CM_PARENTCOLORCHANGED = 0xB009;   // the parent's colour changed
constexpr UINT CM_HITTEST = 0xB00A;              // see TCMHitTest
constexpr UINT CM_VISIBLECHANGED = 0xB00B;       // WParam: the new Visible
constexpr UINT CM_ENABLEDCHANGED = 0xB00C;       // WParam: the new Enabled
constexpr UINT CM_COLORCHANGED = 0xB00D;
constexpr UINT CM_FONTCHANGED = 0xB00E;
constexpr UINT CM_CURSORCHANGED = 0xB00F;
constexpr UINT CM_TEXTCHANGED = 0xB012;
constexpr UINT CM_SHOWINGCHANGED = 0xB019;
constexpr UINT CM_ENTER = 0xB01A;
constexpr UINT CM_EXIT = 0xB01B;
constexpr UINT CM_WANTSPECIALKEY = 0xB01E;       // a key message's WParam and LParam
constexpr UINT CM_RELEASE = 0xB021;              // posted to a form that frees itself later
constexpr UINT CM_SHOWHINTCHANGED = 0xB022;
constexpr UINT CM_PARENTSHOWHINTCHANGED = 0xB023;
constexpr UINT CM_HINTSHOW = 0xB030;             // LParam: the hint record to fill
constexpr UINT CM_RECREATEWND = 0xB033;
constexpr UINT CM_CHANGED = 0xB037;              // LParam: the control that changed
constexpr UINT CM_MOUSEWHEEL = 0xB043;           // WParam: delta (high word) and key state (low word); LParam: the point
constexpr UINT CM_ACTIONUPDATE = 0xB045;

// Notifications reflected from a parent to the child control they are about: CN_BASE + WM_*.
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;
constexpr UINT CN_NOTIFY = CN_BASE + WM_NOTIFY;
constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr UINT CN_CHAR = CN_BASE + WM_CHAR;
constexpr UINT CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
constexpr UINT CN_SYSCHAR = CN_BASE + WM_SYSCHAR;
