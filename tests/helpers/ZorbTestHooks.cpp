/*
 * Answers a driver process's request for the program's visible state by walking live forms and
 * controls and sending back JSON. StartTestHooks makes one helper window; a WM_COPYDATA message
 * reaching its WndProc is checked by IsDumpRequest, and Answer then calls DumpTestState and sends
 * the text to the asking window. DumpForm builds on the recursive DumpControl, which collects
 * common values and lets AddKindSpecifics add those of the control's kind. The walk reads the
 * forms without any lock, so it belongs on the thread that runs them. Parts that need a window
 * handle are null, empty or left out until that window exists.
 */
#include "ZorbTestHooks.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.ComboBox.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Graphic.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Controls.Memo.h"
#include "Kelp.UI.Controls.ProgressBar.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Messaging.h"
#include "Platform.Forms.h"
#include "Setup.Core.h"
#include "Setup.UI.Controls.h"
#include "Setup.UI.Dialogs.Main.h"
#include "TestJson.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <richedit.h>

namespace {

TJsonValue RectValue(const RECT& rect) {
  TJsonValue value = TJsonValue::Array();
  for (const LONG side : {rect.left, rect.top, rect.right, rect.bottom})
    value.Push(side);
  return value;
}

// The dump reads what is there and makes nothing: Handle() would make a window that does not
// exist yet, so only windows already made are asked.
bool HasWindow(TControl* control) {
  // A true result also proves that the control is a TWinControl, which is what lets ScreenBounds
  // and DumpControl use a plain static_cast after asking.
  auto* windowed = kpDynamicCast<TWinControl>(control);
  return windowed != nullptr && windowed->HandleAllocated();
}

TJsonValue ScreenBounds(TControl* control) {
  if (HasWindow(control)) {
    RECT rect{};
    GetWindowRect(static_cast<TWinControl*>(control)->Handle(), &rect);
    return RectValue(rect);
  }
  // A control without its own window is placed by its offset in the parent's client area. With the
  // parent's client origin at screen (100, 200), Left 10, Top 5, Width 80 and Height 20 the result
  // is [110, 205, 190, 225]. Without a parent window there is no screen position, so the value
  // stays null.
  TWinControl* parent = control->Parent();
  if (parent == nullptr || !parent->HandleAllocated())
    return TJsonValue();
  POINT origin{0, 0};
  ClientToScreen(parent->Handle(), &origin);
  origin.x += control->Left();
  origin.y += control->Top();
  return RectValue(RECT{origin.x, origin.y, origin.x + control->Width(), origin.y + control->Height()});
}

// The rich edit keeps its text in its window; a viewer without one shows nothing.
std::wstring ViewerText(TKelpRichViewer& viewer) {
  if (!viewer.HandleAllocated())
    return L"";
  // GetWindowTextW also writes a terminating null, hence the extra character; its return value
  // leaves the null out, and the resize cuts the string to that. A text of 5 characters uses a
  // buffer of 6 and ends with size 5.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(viewer.Handle())) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(viewer.Handle(), text.data(), static_cast<int>(text.size()))));
  return text;
}

// The top-left corner of the character at Index of the rich edit's window, in its client area.
POINT CharPosition(HWND window, LPARAM index) {
  // A rich edit writes the position into the POINTL passed as wParam and takes the index as
  // lParam, unlike the plain edit control, which returns the position packed in the message
  // result.
  POINTL point{};
  SendMessageW(window, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), index);
  return POINT{point.x, point.y};
}

// Every web address in the viewer's text ("http://" or "https://" up to the next blank) with the
// screen rectangle from its first to its last character, one line high, where a click on it
// lands; empty without a window.
TJsonValue ViewerLinks(TKelpRichViewer& viewer, const std::wstring& text) {
  TJsonValue links = TJsonValue::Array();
  if (!viewer.HandleAllocated())
    return links;
  const HWND window = viewer.Handle();
  // The window counts a line end as one character, the text holds CR LF.
  const auto windowIndex = [&](size_t at) {
    size_t breaks = 0;
    for (size_t i = 0; i + 1 < at; ++i)
      if (text[i] == L'\r' && text[i + 1] == L'\n')
        ++breaks;
    return static_cast<LPARAM>(at - breaks);
  };
  for (size_t at = text.find(L"http"); at != std::wstring::npos; at = text.find(L"http", at + 1)) {
    if (text.compare(at, 7, L"http://") != 0 && text.compare(at, 8, L"https://") != 0)
      continue;
    // An address that runs to the end of the text has no blank after it; find_first_of then gives
    // npos and the minimum turns that into the text's size. The end is past the start in every
    // case, since the character at the start is an "h", so end - 1 is a valid offset.
    const size_t end = std::min(text.find_first_of(L" \t\r\n", at), text.size());
    const POINT first = CharPosition(window, windowIndex(at));
    const POINT last = CharPosition(window, windowIndex(end - 1));
    // A line's height: from the line before to this one (or to the next one on the first line).
    const LRESULT line = SendMessageW(window, EM_LINEFROMCHAR, static_cast<WPARAM>(windowIndex(at)), 0);
    const LRESULT other = SendMessageW(window, EM_LINEINDEX, static_cast<WPARAM>(line > 0 ? line - 1 : line + 1), 0);
    // The other line may lie above or below, hence the absolute difference: tops at 48 and 32 give
    // a height of 16. EM_LINEINDEX returns -1 for a line that does not exist, so a text of a
    // single line gets height 0.
    const int height = other >= 0 ? std::abs(first.y - CharPosition(window, other).y) : 0;
    // The position of the last character is its left edge; the one pixel added keeps a click there
    // inside the rectangle, whose right side is exclusive.
    POINT corners[2] = {first, POINT{last.x + 1, first.y + height}};
    MapWindowPoints(window, nullptr, corners, 2);
    TJsonValue link = TJsonValue::Object();
    link.Set(L"text", text.substr(at, end - at));
    link.Set(L"bounds", RectValue(RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y}));
    links.Push(std::move(link));
  }
  return links;
}

// Only the first branch that matches runs, so a new kind derived from one tested here has to be
// placed before it. A control of no listed kind adds nothing.
void AddKindSpecifics(TControl* control, TJsonValue& value) {
  if (auto* box = kpDynamicCast<TKelpCustomCheckBox>(control)) {
    value.Set(L"checked", box->Checked());
  } else if (auto* button = kpDynamicCast<TKelpSimpleButton>(control)) {
    value.Set(L"default", button->Default());
    value.Set(L"defaultActive", button->SubClass()->HasState(TKelpSimpleButtonSubClass::sbsDefaultActive));
  } else if (auto* bar = kpDynamicCast<TKelpProgressBar>(control)) {
    TJsonValue progress = TJsonValue::Object();
    progress.Set(L"min", bar->Min());
    progress.Set(L"max", bar->Max());
    progress.Set(L"position", bar->Progress());
    progress.Set(L"waiting", bar->WaitingMode());
    value.Set(L"progress", std::move(progress));
  } else if (auto* label = kpDynamicCast<TKelpCustomLabel>(control)) {
    value.Set(L"textColor", static_cast<int64_t>(label->GetTextColor()));
  } else if (auto* combo = kpDynamicCast<TKelpBasicImageComboBox>(control)) {
    TJsonValue items = TJsonValue::Array();
    for (int i = 0; i < combo->Items()->Count(); ++i) {
      TJsonValue item = TJsonValue::Object();
      item.Set(L"text", combo->Items()->Items(i)->Text());
      item.Set(L"imageIndex", combo->Items()->Items(i)->ImageIndex());
      items.Push(std::move(item));
    }
    value.Set(L"items", std::move(items));
    value.Set(L"itemIndex", combo->ItemIndex());
    value.Set(L"text", combo->EditBox()->Text());
  } else if (auto* edit = kpDynamicCast<TKelpCustomEdit>(control)) {
    value.Set(L"text", edit->EditBox()->Text());
    // The button that has the keyboard inside the edit; -1 for the text.
    if (auto* textEdit = kpDynamicCast<TKelpCustomTextEdit>(control))
      value.Set(L"focusedButton", textEdit->FocusedButton());
  } else if (auto* memo = kpDynamicCast<TKelpCustomMemo>(control)) {
    value.Set(L"text", memo->Text());
  } else if (auto* viewer = kpDynamicCast<TKelpRichViewer>(control)) {
    // The text is read once and handed to ViewerLinks, so the links' offsets refer to the same
    // string that the dump shows.
    const std::wstring text = ViewerText(*viewer);
    value.Set(L"text", text);
    value.Set(L"links", ViewerLinks(*viewer, text));
    value.Set(L"zoom", viewer->Zoom());
    value.Set(L"fontName", viewer->Font()->Name());
    value.Set(L"firstLine", viewer->HandleAllocated()
                                ? static_cast<int64_t>(SendMessageW(viewer->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0))
                                : int64_t{0});
    // The face and the weight the rich edit gives its text.
    if (viewer->HandleAllocated()) {
      // The size tells the rich edit which version of the structure it is given and must be set
      // before the message is sent. SCF_DEFAULT asks for the default format, not that of the
      // current selection.
      CHARFORMAT2W format{};
      format.cbSize = sizeof(format);
      SendMessageW(viewer->Handle(), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
      value.Set(L"textFace", std::wstring(format.szFaceName));
      value.Set(L"textBold", (format.dwEffects & CFE_BOLD) != 0);
    }
  }
}

// Whether the library's mouse tracking has the cursor inside the control (it takes a press only
// then); null for a control that the tracker does not follow.
TJsonValue MouseInside(TControl* control) {
  if (auto* windowed = kpDynamicCast<TKelpCustomControl>(control))
    return windowed->MouseInControl();
  if (auto* windowless = kpDynamicCast<TKelpGraphicControl>(control))
    return windowless->MouseInControl();
  return TJsonValue();
}

// Calls itself for each child, so a form's whole tree ends up nested in one value. A control that
// is not a TWinControl is a leaf and gets no "controls" key, while a windowed one without children
// gets an empty array.
TJsonValue DumpControl(TControl* control) {
  TJsonValue value = TJsonValue::Object();
  value.Set(L"id", reinterpret_cast<intptr_t>(control));
  value.Set(L"name", control->Name());
  value.Set(L"class", std::wstring(control->ClassName()));
  value.Set(L"bounds", ScreenBounds(control));
  value.Set(L"visible", control->Visible());
  value.Set(L"showing", control->Showing());
  value.Set(L"enabled", control->Enabled());
  value.Set(L"focused", HasWindow(control) && static_cast<TWinControl*>(control)->Focused());
  value.Set(L"text", control->Text());
  value.Set(L"mouseInside", MouseInside(control));
  AddKindSpecifics(control, value);
  if (auto* windowed = kpDynamicCast<TWinControl>(control)) {
    TJsonValue children = TJsonValue::Array();
    for (int i = 0; i < windowed->ControlCount(); ++i)
      children.Push(DumpControl(windowed->Controls(i)));
    value.Set(L"controls", std::move(children));
  }
  return value;
}

// The context's options INI as {section: {key: value}}.
TJsonValue Options(TKelpIniFile& settings) {
  TJsonValue sections = TJsonValue::Object();
  for (int32_t i = 0; i < settings.GetSectionCount(); ++i) {
    TKelpIniFileSection* section = settings.GetSection(i);
    TJsonValue keys = TJsonValue::Object();
    // Lines for which the INI section gives an empty name are passed over, as they have no key to
    // stand under.
    for (int32_t line = 0; line < section->Count(); ++line)
      if (!section->GetName(line).empty())
        keys.Set(section->GetName(line), section->GetValueFromIndex(line));
    sections.Set(section->Name(), std::move(keys));
  }
  return sections;
}

// Null marks what does not exist yet, which keeps a missing setup context apart from one whose
// state is 0.
void AddWizard(TWizardForm& wizard, TJsonValue& value) {
  TSetupCustomPage* page = wizard.ActivePage();
  value.Set(L"activePage", page != nullptr ? TJsonValue(page->Name()) : TJsonValue());
  value.Set(L"nextCaption", wizard.bNext() != nullptr ? TJsonValue(wizard.bNext()->Caption()) : TJsonValue());
  value.Set(L"state", Setup != nullptr ? TJsonValue(static_cast<int>(Setup->State())) : TJsonValue());
  TJsonValue pages = TJsonValue::Array();
  for (int i = 0; i < wizard.Pages().Count(); ++i)
    pages.Push(wizard.Pages().GetItem(i)->Name());
  value.Set(L"pages", std::move(pages));
  value.Set(L"options", Setup != nullptr ? Options(Setup->Settings()) : TJsonValue());
  value.Set(L"shutdownBlockReason", wizard.ShutdownBlockReason());
}

void AddMessageDialog(TKelpMessageDialog& dialog, TJsonValue& value) {
  if (!dialog.HandleAllocated())
    return;
  // The icon's rectangle is relative to the dialog's client area. MapWindowPoints takes a RECT as
  // two points, hence the cast and the count of 2.
  RECT icon = dialog.IconRect();
  MapWindowPoints(dialog.Handle(), nullptr, reinterpret_cast<POINT*>(&icon), 2);
  value.Set(L"iconRect", RectValue(icon));
}

TJsonValue DumpForm(TCustomForm* form) {
  TJsonValue value = DumpControl(form);
  value.Set(L"caption", form->Caption());
  value.Set(L"handle", form->HandleAllocated() ? TJsonValue(reinterpret_cast<intptr_t>(form->Handle())) : TJsonValue());
  value.Set(L"active", form == TScreen::ActiveCustomForm());
  if (form->HandleAllocated()) {
    // A client rectangle starts at (0, 0), so only the mapping gives it a place on the screen. A
    // client area of 640 by 480 whose corner is at (103, 131) becomes [103, 131, 743, 611].
    RECT client{};
    GetClientRect(form->Handle(), &client);
    MapWindowPoints(form->Handle(), nullptr, reinterpret_cast<POINT*>(&client), 2);
    value.Set(L"client", RectValue(client));
    // Whether the window answers WM_GETICON with a big and a small icon.
    value.Set(L"bigIcon", SendMessageW(form->Handle(), WM_GETICON, ICON_BIG, 0) != 0);
    value.Set(L"smallIcon", SendMessageW(form->Handle(), WM_GETICON, ICON_SMALL, 0) != 0);
  } else {
    value.Set(L"client", TJsonValue());
  }
  if (auto* wizard = kpDynamicCast<TWizardForm>(form))
    AddWizard(*wizard, value);
  else if (auto* dialog = kpDynamicCast<TKelpMessageDialog>(form))
    AddMessageDialog(*dialog, value);
  return value;
}

// The size is compared before the bytes, so memcmp reads no more than the sender supplied. The
// command array has no terminating null and its size is 4; a sender that passes "dump" with its
// null sends 5 bytes and is refused. The reply window must exist as well.
bool IsDumpRequest(const TMessage& message) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(message.LParam);
  constexpr size_t size = sizeof kTestHooksDumpCommand;
  const HWND reply = reinterpret_cast<HWND>(message.WParam);
  return data != nullptr && data->dwData == kTestHooksDumpRequest && data->cbData == size && data->lpData != nullptr &&
         std::memcmp(data->lpData, kTestHooksDumpCommand, size) == 0 && IsWindow(reply);
}

// Owns the helper window for its own lifetime. The window's procedure is bound to this object's
// address, so a copy would leave two owners of one handle; copying is therefore deleted.
class TTestHooksWindow {
public:
  TTestHooksWindow() : FWindow(kpCreateUtilWindow(TKelpWndMethod::Bind<&TTestHooksWindow::WndProc>(this),
                                                  kTestHooksWindowClass, true)) {}
  ~TTestHooksWindow() { kpDestroyUtilWindow(FWindow); }
  TTestHooksWindow(const TTestHooksWindow&) = delete;
  TTestHooksWindow& operator=(const TTestHooksWindow&) = delete;

  HWND Window() const noexcept { return FWindow; }

private:
  HWND FWindow;

  void WndProc(TMessage& message) {
    if (message.Msg != WM_COPYDATA) {
      kpDefWindowProc(FWindow, message);
      return;
    }
    // The reply is sent from inside the request, so it reaches the driver while the driver's own
    // send is still waiting, and the 1 follows afterwards. A refused request, a failed dump and an
    // undelivered reply all give 0.
    message.Result = IsDumpRequest(message) && Answer(reinterpret_cast<HWND>(message.WParam)) ? 1 : 0;
  }

  // Blocking: the dump stays what it was when it was read, without another sent message (a
  // worker's progress event) running in between.
  bool Answer(HWND reply) noexcept {
    // The function is noexcept, so an exception that left it would end the program; here it is
    // logged and the request is answered 0.
    try {
      const std::string dump = DumpTestState();
      // The structure only points at the string's bytes, so the dump has to live until the send
      // returns. Its size is in bytes, without a terminating null.
      COPYDATASTRUCT data{kTestHooksDumpReply, static_cast<DWORD>(dump.size()), const_cast<char*>(dump.data())};
      DWORD_PTR result = 0;
      // A driver that hangs or takes longer than 5 seconds cannot hold this thread for good. What
      // counts is whether the message was delivered; the value that the reply window returned is
      // not looked at.
      return SendMessageTimeoutW(reply, WM_COPYDATA, reinterpret_cast<WPARAM>(FWindow), reinterpret_cast<LPARAM>(&data),
                                 SMTO_BLOCK | SMTO_ABORTIFHUNG, 5000, &result) != 0;
    } catch (...) {
      kpLogException(kpLogFileName(), L"App", std::current_exception(), L"Test hooks dump");
      return false;
    }
  }
};

TTestHooksWindow* GHooks = nullptr;

}  // namespace

void StartTestHooks() {
  // A second call changes nothing. The object stays even when its window could not be made, so
  // another try takes a StopTestHooks first.
  if (GHooks != nullptr)
    return;
  GHooks = new TTestHooksWindow();
  if (GHooks->Window() == nullptr)
    kpLogFmt(kpLogFileName(), L"App", L"The test hooks' window could not be made (%u)", {GetLastError()});
}

void StopTestHooks() noexcept {
  delete GHooks;
  // Clearing the pointer makes a repeated stop harmless and lets StartTestHooks make a new window
  // later.
  GHooks = nullptr;
}

std::string DumpTestState() {
  TJsonValue forms = TJsonValue::Array();
  for (int i = 0; i < TScreen::CustomFormCount(); ++i)
    forms.Push(DumpForm(TScreen::CustomForms(i)));
  TJsonValue state = TJsonValue::Object();
  state.Set(L"process", static_cast<int64_t>(GetCurrentProcessId()));
  state.Set(L"forms", std::move(forms));
  return state.Write();
}
