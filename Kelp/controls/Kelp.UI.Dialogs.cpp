/*
 * Builds the library's ready-made modal dialogs: message box, text query and language chooser,
 * together with their shared captions, icons and remembered folder paths. The message box and the
 * query share one base that lays out a row of up to three buttons, sizes the form on show and
 * enables the buttons from CanApply and a modified flag. Subclasses place their own content first,
 * move the top of the layout rectangle below it and pass that on for the button row. The language
 * chooser stands apart, with its own button and a combo filled from the enumerated languages.
 */
#include "Kelp.UI.Dialogs.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.Graphics.h"
#include "Kelp.Host.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Graphics.Icon.h"
#include "Platform.Handles.h"
#include "Platform.Screen.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

// Dialogs copy these texts into their controls while being set up, so a changed text shows only in
// dialogs made afterwards.
std::wstring TKelpDialogsStrs::ApplyCaption;
std::wstring TKelpDialogsStrs::FolderBrowserCaption;
std::wstring TKelpDialogsStrs::FolderBrowserNewFolder;
std::wstring TKelpDialogsStrs::FolderBrowserRecursive;
// Indexed directly by button kind and message kind, so the initializer lists in ResetDefaults must
// follow the order of the two enums.
std::wstring TKelpDialogsStrs::ButtonCaptions[mbClose + 1];
std::wstring TKelpDialogsStrs::MessageCaptions[mtCustom + 1];
std::wstring TKelpDialogsStrs::SearchTextHint;
std::wstring TKelpDialogsStrs::SearchNoResults;
std::wstring EditActionCaptions[6];

// Also fills kpSizeUnitTexts, which is declared elsewhere. The copies run over the length of the
// source list without checking the target, so a longer list needs a larger array first.
void TKelpDialogsStrs::ResetDefaults() {
  ApplyCaption = L"Apply";
  FolderBrowserCaption = L"Browse Folder";
  FolderBrowserNewFolder = L"New folder";
  FolderBrowserRecursive = L"Include sub-folders";
  const wchar_t* const buttons[] = {L"&Yes",   L"&No",        L"OK",          L"Cancel",
                                    L"&Abort", L"&Retry",     L"&Ignore",     L"&All",
                                    L"N&o to All", L"Yes to &All", L"&Help", L"&Close"};
  std::copy(std::begin(buttons), std::end(buttons), std::begin(ButtonCaptions));
  // The last entry, for the custom kind, is empty on purpose: a custom message without a caption
  // of its own keeps an empty title.
  const wchar_t* const messages[] = {L"Warning", L"Error", L"Information", L"Confirm", L""};
  std::copy(std::begin(messages), std::end(messages), std::begin(MessageCaptions));
  SearchTextHint = L"Type here to search";
  SearchNoResults = L"No results matching your search query";
  const wchar_t* const units[] = {L"B", L"KB", L"MB", L"GB"};
  std::copy(std::begin(units), std::end(units), std::begin(kpSizeUnitTexts));
  const wchar_t* const actions[] = {L"Copy", L"Cut", L"Paste", L"Undo", L"Select All", L"Delete"};
  std::copy(std::begin(actions), std::end(actions), std::begin(EditActionCaptions));
}

void TKelpDialogsStrs::Clear() noexcept {
  for (std::wstring* text : {&ApplyCaption, &FolderBrowserCaption, &FolderBrowserNewFolder, &FolderBrowserRecursive,
                             &SearchTextHint, &SearchNoResults})
    text->clear();
  for (std::wstring& text : ButtonCaptions)
    text.clear();
  for (std::wstring& text : MessageCaptions)
    text.clear();
  for (std::wstring& text : EditActionCaptions)
    text.clear();
}

namespace {
// Null except between kpStartDialogsPathHistory and kpStopDialogsPathHistory; callers of
// kpDialogsPathHistory get a borrowed pointer and must allow for null.
TKelpStringList* GPathHistory = nullptr;
}

TKelpStringList* kpDialogsPathHistory() noexcept { return GPathHistory; }

// A second call keeps the list and the entries it already has.
void kpStartDialogsPathHistory() {
  if (GPathHistory == nullptr)
    GPathHistory = New<TKelpStringList>();
}

// Sets the pointer back to null as well, so a later start makes a fresh list.
void kpStopDialogsPathHistory() noexcept { kpFreeAndNil(GPathHistory); }

namespace {

struct TMessageKindIcons {
  SHSTOCKICONID StockIcon;
  WORD ClassicIcon;  // a system icon's resource number
};

// By TMsgDlgType; the custom kind has neither.
constexpr TMessageKindIcons kMessageKindIcons[] = {
    {SIID_WARNING, 32515},  // exclamation
    {SIID_ERROR, 32513},    // hand
    {SIID_INFO, 32516},     // asterisk
    {SIID_INFO, 32514},     // question
};
// LoadMessageKindIcon indexes the table with the kind itself and rejects only mtCustom and above,
// so a kind added before mtCustom without a row here would read past the end.
static_assert(std::size(kMessageKindIcons) == mtCustom, "one entry for every kind but the custom one");

// The shell's large stock icon, which the caller destroys; null when the shell gives none. A
// shell may answer success without an icon: that counts as none.
TIconHandle StockIcon(SHSTOCKICONID id) {
  // Zeroed first, so that hIcon stays null if the shell reports success without filling it in. The
  // shell requires cbSize to be set before the call.
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof(info);
  if (FAILED(SHGetStockIconInfo(id, SHGSI_ICON, &info)))
    return TIconHandle();
  return TIconHandle(info.hIcon);
}

// A platform icon around a handle that stays its owner's.
struct TBorrowedIcon {
  // TIcon would otherwise treat the handle as its own. The destructor takes the handle back out
  // before the member is destroyed, and copying is barred because two wrappers would share one
  // handle.
  TIcon Icon;
  explicit TBorrowedIcon(HICON handle) { Icon.SetHandle(handle); }
  ~TBorrowedIcon() { static_cast<void>(Icon.ReleaseHandle()); }
  TBorrowedIcon(const TBorrowedIcon&) = delete;
  TBorrowedIcon& operator=(const TBorrowedIcon&) = delete;
};

}  // namespace

// Tries the shell's stock icon from Windows 6.2 on and falls back to the classic one, both on
// older systems and when the shell gave nothing. Null means the kind has no icon or none could be
// loaded.
TOwned<TKelpDib> LoadMessageKindIcon(TMsgDlgType kind) {
  if (kind >= mtCustom)
    return nullptr;
  const TMessageKindIcons& icons = kMessageKindIcons[kind];
  if (kpIsWindowsVersionOrLater(6, 2)) {
    // Owned by this block: the icon is destroyed after IconToDib has returned its bitmap.
    const TIconHandle stock = StockIcon(icons.StockIcon);
    if (stock)
      return IconToDib(stock.Get());
  }
  // The classic icons are the system's shared ones: never destroyed.
  HICON classic = LoadIconW(nullptr, MAKEINTRESOURCEW(icons.ClassicIcon));
  return classic != nullptr ? IconToDib(classic) : nullptr;
}

// The bitmap takes the icon's own size. The handle stays the caller's, which lets both owned stock
// icons and shared system icons pass through here.
TOwned<TKelpDib> IconToDib(HICON icon) {
  TBorrowedIcon borrowed(icon);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(borrowed.Icon.Width(), borrowed.Icon.Height());
  dib->AssignIcon(&borrowed.Icon);
  return dib;
}

// ---- TKelpCustomDialog ------------------------------------------------------------------------

void TKelpCustomDialog::AfterConstruction() {
  inherited::AfterConstruction();
  SetPosition(poOwnerFormCenter);
  // An owner that is not a windowed control gives null here.
  InitPopupMode(kpDynamicCast<TWinControl>(Owner()));
}

void TKelpCustomDialog::DoApply(TObject*) {}

// The focused control is asked first, so it can keep Enter or Escape for itself by answering
// non-zero. Only then does Enter apply and close with mrOk, and Escape close with mrCancel; other
// keys go to the inherited handling.
bool TKelpCustomDialog::ProcessDialogKey(TMessage& message) {
  if (TWinControl* active = ActiveControl())
    if (active->Perform(CM_DIALOGKEY, message.WParam, message.LParam) != 0)
      return true;
  switch (message.WParam) {
    case VK_RETURN:
      // While CanApply refuses, Enter does not close the dialog here but falls through to the
      // inherited handling.
      if (!CanApply())
        break;
      // Applied before the modal result is set, so an exception from DoApply leaves the result
      // unset and the dialog open.
      DoApply(nullptr);
      SetModalResult(mrOk);
      return true;
    case VK_ESCAPE:
      SetModalResult(mrCancel);
      return true;
    default:
      break;
  }
  return inherited::ProcessDialogKey(message);
}

// ---- TKelpCustomInputDialog -------------------------------------------------------------------

void TKelpCustomInputDialog::InitializeForm() {
  inherited::InitializeForm();
  Padding()->SetAll(7);
  SetBorderStyle(bsDialog);
  SetDoubleBuffered(true);
  SetClientWidth(Scale(335));
}

// Owned by the form, which frees it. Custom alignment leaves the position to PlaceControls.
TKelpButton* TKelpCustomInputDialog::NewButton(const std::wstring& caption) {
  TKelpButton* button = New<TKelpButton>(this);
  button->SetParent(this);
  button->SetAlign(alCustom);
  button->SetAnchors(akLeft | akTop);
  button->SetCaption(caption);
  return button;
}

// Apply runs the same DoApply as OK but is given no modal result, so it does not close the dialog.
// It starts hidden, and PlaceControls reserves no room for it until it is shown.
void TKelpCustomInputDialog::CreateControls() {
  FOkButton = NewButton(TKelpDialogsStrs::ButtonCaptions[mbOK]);
  FOkButton->OnClick = TNotifyEvent::Bind<&TKelpCustomInputDialog::DoApply>(this);
  FOkButton->SetDefault(true);
  FOkButton->SetModalResult(mrOk);
  FCancelButton = NewButton(TKelpDialogsStrs::ButtonCaptions[mbCancel]);
  FCancelButton->OnClick = TNotifyEvent::Bind<&TKelpCustomInputDialog::DoCancel>(this);
  FCancelButton->SetModalResult(mrCancel);
  FApplyButton = NewButton(TKelpDialogsStrs::ApplyCaption);
  FApplyButton->OnClick = TNotifyEvent::Bind<&TKelpCustomInputDialog::DoApply>(this);
  FApplyButton->SetVisible(false);
}

// Clearing the flag after the inherited step disables Apply until the next modification.
void TKelpCustomInputDialog::DoApply(TObject* sender) {
  inherited::DoApply(sender);
  SetModified(false);
}

void TKelpCustomInputDialog::DoCancel(TObject*) {}

void TKelpCustomInputDialog::DoModified(TObject*) { SetModified(true); }

// Updates the buttons only when the flag flips. A subclass whose CanApply can change while the
// flag stays set must call UpdateButtonStates itself, as the query dialog does.
void TKelpCustomInputDialog::SetModified(bool value) {
  if (value == FModified)
    return;
  FModified = value;
  UpdateButtonStates();
}

// OK follows CanApply alone, while Apply also needs a pending modification. Cancel is left alone,
// so the user can get out of a dialog with invalid input.
void TKelpCustomInputDialog::UpdateButtonStates() {
  if (FOkButton == nullptr)
    return;
  const bool canApply = CanApply();
  FApplyButton->SetEnabled(canApply && FModified);
  FOkButton->SetEnabled(canApply);
}

// R is both input and result: its top says where the button row starts, and its bottom leaves as
// the row's lower edge, from which DoShow takes the form's height. Overrides place their content,
// lower R.top and then call this.
void TKelpCustomInputDialog::PlaceControls(RECT& r) {
  r.bottom = r.top + Scale(ButtonHeight);
  if (FOkButton == nullptr)
    return;  // not made yet
  const int width = Scale(ButtonWidth);
  const int step = width + Scale(ButtonSpacing);
  int right = r.right;
  // Fills the row from the right: Apply, Cancel, then OK, skipping hidden ones. With a right edge
  // of 400, a width of 80 and a step of 86, Apply starts at 320, Cancel at 234 and OK at 148;
  // without Apply, Cancel takes 320 and OK 234.
  for (TKelpButton* button : {FApplyButton, FCancelButton})
    if (button->Visible()) {
      button->SetBounds(right - width, r.top, width, r.bottom - r.top);
      right -= step;
    }
  FOkButton->SetBounds(right - width, r.top, width, r.bottom - r.top);
}

RECT TKelpCustomInputDialog::PaddedClientRect() {
  RECT r = ClientRect();
  AdjustClientRect(r);
  return r;
}

// Lays out once to learn how much room the content takes, then sizes the client area to that plus
// the bottom and right padding. PlaceControls may have widened R, so the width is set as well as
// the height.
void TKelpCustomInputDialog::DoShow() {
  inherited::DoShow();
  RECT r = PaddedClientRect();
  PlaceControls(r);
  const RECT padding = Padding()->GetScaledMargins(CurrentPPI());
  SetClientHeight(r.bottom + padding.bottom);
  SetClientWidth(r.right + padding.right);
  UpdateButtonStates();
}

void TKelpCustomInputDialog::Resize() {
  inherited::Resize();
  RECT r = PaddedClientRect();
  if (EqualRect(&r, &FLayoutRect))
    return;
  // Stored before the layout because PlaceControls changes R; storing it afterwards would make the
  // comparison above fail the next time for the same client area.
  FLayoutRect = r;
  PlaceControls(r);
}

void TKelpCustomInputDialog::DpiChanged() {
  // Forgets the last layout, since button sizes and gaps change with the DPI even where the client
  // rectangle happens to stay the same.
  FLayoutRect = RECT{};
  inherited::DpiChanged();
  Resize();
}

// ---- TKelpMessageDialog -----------------------------------------------------------------------

namespace {

// Rows with fewer than three buttons leave their remaining entries zero, so only the first Count
// are meaningful.
struct TMessageButtons {
  TMsgDlgBtn Kinds[3];
  TModalResult Results[3];
  int Count;
};

// By the low four bits of the flags; 6 and above show OK alone.
constexpr TMessageButtons kMessageButtons[] = {
    {{mbOK}, {mrOk}, 1},
    {{mbOK, mbCancel}, {mrOk, mrCancel}, 2},
    {{mbAbort, mbRetry, mbIgnore}, {mrAbort, mrRetry, mrIgnore}, 3},
    {{mbYes, mbNo, mbCancel}, {mrYes, mrNo, mrCancel}, 3},
    {{mbYes, mbNo}, {mrYes, mrNo}, 2},
    {{mbRetry, mbCancel}, {mrRetry, mrCancel}, 2},
};

// The order of the tests matters because the icon values share bits: MB_ICONWARNING (0x30)
// contains both MB_ICONQUESTION (0x20) and MB_ICONERROR (0x10), so it must be matched whole before
// either of them. Flags without an icon give the custom kind.
TMsgDlgType MessageKindOf(uint32_t flags) {
  if ((flags & MB_ICONINFORMATION) == MB_ICONINFORMATION)
    return mtInformation;
  if ((flags & MB_ICONWARNING) == MB_ICONWARNING)
    return mtWarning;
  if ((flags & MB_ICONQUESTION) != 0)
    return mtConfirmation;
  if ((flags & MB_ICONERROR) != 0)
    return mtError;
  return mtCustom;
}

// A zero-based row in the button table; SetButtons falls back to row 0 when the chosen button set
// has no such row.
int DefaultRowOf(uint32_t flags) {
  if ((flags & MB_DEFBUTTON2) != 0)
    return 1;
  if ((flags & MB_DEFBUTTON3) != 0)
    return 2;
  return 0;
}

}  // namespace

// Without an owner window the active form's is used. The caption goes in before ApplyFlags, which
// substitutes the kind's standard title only when it finds the caption empty. The answer is the
// modal result of the button pressed.
int TKelpMessageDialog::Execute(HWND ownerWindow, const std::wstring& text, const std::wstring& caption,
                                uint32_t flags) {
  if (ownerWindow == nullptr)
    ownerWindow = kpGetActiveFormHandle();
  TOwned<TKelpMessageDialog> dialog(TKelpCustomForm::CreateDialog<TKelpMessageDialog>(ownerWindow));
  dialog->SetCaption(caption);
  dialog->MessageLabel()->SetCaption(text);
  dialog->ApplyFlags(flags);
  return dialog->ShowModal();
}

void TKelpMessageDialog::InitializeForm() {
  inherited::InitializeForm();
  SetClientWidth(Scale(400));
  CreateControls();
}

void TKelpMessageDialog::CreateControls() {
  inherited::CreateControls();
  // The three inherited buttons serve here as plain rows that may read Yes, No or Retry, so a
  // click must only deliver the modal result and not run DoApply or DoCancel.
  for (TKelpButton* button : {OkButton(), CancelButton(), ApplyButton()})
    button->OnClick = nullptr;
  FMessageLabel = New<TKelpLabel>(this);
  FMessageLabel->SetParent(this);
  FMessageLabel->SetAlign(alCustom);
  FMessageLabel->SetAutoSize(true);
  FMessageLabel->Style()->SetWordWrap(true);
}

void TKelpMessageDialog::ApplyFlags(uint32_t flags) {
  // The inherited Apply button serves as the third row and is enabled only while the dialog counts
  // as modified; without this, Cancel in a Yes/No/Cancel box would be greyed out.
  SetModified(true);
  FDialogType = MessageKindOf(flags);
  const uint32_t buttonSet = flags & 0xF;
  const TMessageButtons& buttons = kMessageButtons[buttonSet < std::size(kMessageButtons) ? buttonSet : 0];
  SetButtons(std::span(buttons.Kinds, buttons.Count), std::span(buttons.Results, buttons.Count), DefaultRowOf(flags));
  if (Caption().empty())
    SetCaption(TKelpDialogsStrs::MessageCaptions[FDialogType]);
  FForceForeground = (flags & MB_SYSTEMMODAL) != 0;
}

// Maps the kinds onto the OK, Cancel and Apply buttons in that order, which is also their order on
// screen from left to right. For Yes/No, the OK button reads Yes and answers mrYes, the Cancel
// button reads No and answers mrNo, and Apply is hidden.
void TKelpMessageDialog::SetButtons(std::span<const TMsgDlgBtn> kinds, std::span<const TModalResult> results,
                                    int defaultRow) {
  TKelpButton* const rows[] = {OkButton(), CancelButton(), ApplyButton()};
  const int count = static_cast<int>(kinds.size());
  if (count == 0 || count > static_cast<int>(std::size(rows)) || results.size() != kinds.size())
    throw EArgumentException(L"MsgDlg: button limit has been exceed");
  // A default beyond the buttons shown would leave Enter answering OK, which is none of them.
  if (defaultRow < 0 || defaultRow >= count)
    defaultRow = 0;
  for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
    TKelpButton* button = rows[row];
    button->SetVisible(row < count);
    if (row >= count)
      continue;
    button->SetCaption(TKelpDialogsStrs::ButtonCaptions[kinds[row]]);
    button->SetCancel(kinds[row] == mbCancel);
    button->SetModalResult(results[row]);
    button->SetDefault(row == defaultRow);
  }
  // Focus goes to the default row so that ProcessDialogKey offers Enter to that button before its
  // own mrOk answer.
  SetActiveControl(rows[defaultRow]);
}

// A failure to load costs only the picture: with FIcon null, the layout starts the text at the
// left edge and PaintWindow draws nothing.
void TKelpMessageDialog::LoadIcon() {
  try {
    FIcon = LoadMessageKindIcon(FDialogType);
  } catch (const Exception&) {
    FIcon.reset();
  }
}

int TKelpMessageDialog::GetIconSize() { return Scale(32); }

void TKelpMessageDialog::DoShow() {
  // Must come before the inherited call, which lays the form out and needs to know whether there
  // is an icon.
  LoadIcon();
  inherited::DoShow();
  kpMessageBeep(FDialogType);
  if (FForceForeground)
    kpForceForegroundWindow(Handle());
}

void TKelpMessageDialog::PlaceControls(RECT& r) {
  // Sizing the form while it is set up lays it out before the controls exist.
  if (FMessageLabel == nullptr) {
    inherited::PlaceControls(r);
    return;
  }
  const int iconSize = FIcon ? GetIconSize() : 0;
  FIconRect = RECT{r.left, r.top, r.left + iconSize, r.top + iconSize};
  // The gap equals the form's padding. At 96 DPI with R starting at 7, 7 the icon covers 7 to 39
  // and the text begins at 46; if the text ends above 39, the buttons start at 39 + 14 = 53.
  const int gap = Scale(Padding()->Left());
  const int left = FIcon ? FIconRect.right + gap : r.left;
  const int widest = TScreen::Width() / 2;
  // Measured for the width left beside the icon, at least 1 so that a very narrow form never asks
  // for a zero or negative width.
  const SIZE text = FMessageLabel->MeasureText(std::max(1, static_cast<int>(r.right) - left));
  const int width = std::min(static_cast<int>(text.cx), widest);
  FMessageLabel->SetBounds(left, r.top, width, text.cy);
  if (FMessageLabel->Width() > widest) {
    // Text that cannot wrap measures wider than the limit; the label would take that width and
    // the dialog would run off the screen.
    FMessageLabel->SetAutoSize(false);
    FMessageLabel->SetBounds(left, r.top, widest, text.cy);
  }
  // Read back from the label, since an auto-sizing label may have settled on other bounds than
  // those requested. A label wider than the form pushes R.right out, and DoShow widens the form to
  // match.
  const RECT label = FMessageLabel->BoundsRect();
  r.right = std::max(r.right, label.right);
  r.top = std::max(FIconRect.bottom, label.bottom) + 2 * gap;
  inherited::PlaceControls(r);
}

void TKelpMessageDialog::PaintWindow(HDC dc) {
  inherited::PaintWindow(dc);
  if (!FIcon)
    return;
  TCanvas canvas;
  canvas.SetHandle(dc);
  // FIconRect comes from the latest PlaceControls, so the icon is drawn where the text made room
  // for it.
  FIcon->DrawBlend(&canvas, FIconRect, 255, true);
}

// ---- TKelpCustomInputQueryDialog --------------------------------------------------------------

namespace {

constexpr int kGapAfterLabel = 2;
constexpr int kGapAfterEdit = 5;
constexpr int kGapAfterLastEdit = 10;

// Every option for a double, all but Decimals for an integer, none for anything else.
TKelpEditNumberOptions NumberModeOf(const TVariant& value) {
  using enum TKelpEditNumberOption;
  if (value.IsFloat())
    return kpEditNumberOptions({Digits, Decimals, Signs, Zeros});
  if (value.IsOrdinal())
    return kpEditNumberOptions({Digits, Signs, Zeros});
  return TKelpEditNumberOptions{};
}

// Raises EListError for a negative index or one at or past the end; with two editors, only 0 and 1
// pass.
template <class T>
T* ItemAt(const std::vector<T*>& items, int index) {
  if (index < 0 || index >= static_cast<int>(items.size()))
    throw EListError(Format(L"List index out of bounds (%d)", index));
  return items[static_cast<size_t>(index)];
}

// Control at R's top across R's width with the height it takes (its auto-size height when it
// sizes itself); R.Top then moves Gap below it.
void PlaceAtTop(TControl* control, RECT& r, int gap) {
  control->SetBounds(r.left, r.top, r.right - r.left, control->Height());
  r.top += control->Height() + gap;
}

}  // namespace

// To be called once after construction and before InitEditor or GetValue, which raise while the
// editors do not exist.
void TKelpCustomInputQueryDialog::Initialize(int count) {
  CreateEditors(count);
  CreateControls();
  if (!FEditors.empty())
    SetActiveControl(FEditors.front());
}

void TKelpCustomInputQueryDialog::CreateEditors(int count) {
  // A negative count is treated as zero, because converted to size_t it would ask for an enormous
  // reservation. Reserving up front also keeps the later push_back calls from reallocating.
  FEditors.reserve(FEditors.size() + static_cast<size_t>(std::max(count, 0)));
  FLabels.reserve(FLabels.size() + static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    TKelpLabel* label = New<TKelpLabel>(this);
    label->SetParent(this);
    label->SetAlign(alCustom);
    label->SetAutoSize(true);
    FLabels.push_back(label);

    TClass editClass = GetEditClass();
    // The class is checked before anything is created, and the instance is checked again below
    // because Create hands back a plain TObject.
    if (!editClass->InheritsFrom(TKelpCustomTextEdit::StaticClassType()))
      throw EInvalidOperation(L"The input query's edits must be text edits");
    TObject* made = editClass->Create();
    auto* edit = kpDynamicCast<TKelpCustomTextEdit>(made);
    if (edit == nullptr) {
      // Nothing owns the object yet, so it has to be freed here before raising.
      kpFree(made);
      throw EInvalidOperation(L"The input query's edits must be text edits");
    }
    // Create took no owner, so this is what makes the form own the edit and free it.
    InsertComponent(edit);
    edit->SetParent(this);
    FEditors.push_back(edit);
    InitializeEdit(edit);
    // The edit's position, which CanApply later hands to the validator as the index. It is set
    // after InitializeEdit, so that hook cannot rely on it.
    edit->SetTag(i);
  }
}

TKelpCustomTextEdit* TKelpCustomInputQueryDialog::Editor(int index) const { return ItemAt(FEditors, index); }

TKelpLabel* TKelpCustomInputQueryDialog::PromptLabel(int index) const { return ItemAt(FLabels, index); }

void TKelpCustomInputQueryDialog::SetPrompt(int index, const std::wstring& text) {
  PromptLabel(index)->SetCaption(text);
}

// The value's type decides what may be typed: numbers restrict the edit, anything else leaves it
// free text. A negative selLength leaves the selection alone and ignores selStart.
void TKelpCustomInputQueryDialog::InitEditor(int index, const std::wstring& prompt, const TVariant& value,
                                             int selStart, int selLength) {
  TKelpCustomTextEdit* edit = Editor(index);
  edit->SetNumbersOnly(NumberModeOf(value));
  edit->SetText(value.ToString());
  if (selLength >= 0)
    edit->SetSelection(selStart, selLength, true);
  SetPrompt(index, prompt);
}

TVariant TKelpCustomInputQueryDialog::GetValue(int index) {
  TKelpCustomTextEdit* edit = Editor(index);
  return edit->TextToValue(edit->Text());
}

void TKelpCustomInputQueryDialog::PlaceEditors(RECT& r) {
  for (size_t i = 0; i < FEditors.size(); ++i) {
    PlaceAtTop(FLabels[i], r, Scale(kGapAfterLabel));
    PlaceAtTop(FEditors[i], r, Scale(kGapAfterEdit));
  }
}

void TKelpCustomInputQueryDialog::PlaceControls(RECT& r) {
  PlaceEditors(r);
  // Widens the gap below the last edit from 5 to 10 by adding only the difference. At 96 DPI, from
  // a top of 7 with a 15 high label and a 21 high edit, the edit sits at 24, PlaceEditors ends at
  // 50 and the buttons start at 55.
  r.top += Scale(kGapAfterLastEdit) - Scale(kGapAfterEdit);
  inherited::PlaceControls(r);
}

// ---- TKelpInputQueryDialog --------------------------------------------------------------------

bool TKelpInputQueryDialog::Execute(const std::wstring& caption, const std::wstring& prompt, std::wstring& value,
                                    TComponent* owner, TKelpInputQueryValidateEvent validate) {
  // Value is written only after mrOk, so a cancelled query leaves the caller's text as it was. A
  // string value puts no number restriction on the edit.
  TOwned<TKelpInputQueryDialog> dialog(New<TKelpInputQueryDialog>(owner));
  dialog->SetCaption(caption);
  dialog->Validate = std::move(validate);
  dialog->Initialize(1);
  dialog->InitEditor(0, prompt, value, 0, -1);
  if (dialog->ShowModal() != mrOk)
    return false;
  value = dialog->GetValue(0).ToString();
  return true;
}

// Asks the validator about one edit after another and stops at the first refusal. Each edit starts
// as valid, so a validator that does not touch the flag accepts the text.
bool TKelpInputQueryDialog::CanApply() {
  if (!Validate)
    return true;
  bool valid = true;
  for (int i = 0; i < EditorCount() && valid; ++i) {
    TKelpCustomTextEdit* edit = Editor(i);
    valid = true;
    Validate(this, static_cast<int>(edit->Tag()), edit->Text(), valid);
  }
  return valid;
}

// The inherited call refreshes the buttons only on the first change, but each further change can
// turn the text valid or invalid, so they are refreshed again here. The first change may therefore
// validate twice; a validator should have no side effects.
void TKelpInputQueryDialog::DoModified(TObject* sender) {
  inherited::DoModified(sender);
  UpdateButtonStates();
}

TClass TKelpInputQueryDialog::GetEditClass() { return TKelpEdit::StaticClassType(); }

void TKelpInputQueryDialog::InitializeEdit(TKelpCustomTextEdit* edit) {
  edit->OnChange = TNotifyEvent::Bind<&TKelpInputQueryDialog::DoModified>(this);
}

// ---- TKelpCustomLanguageDialog ----------------------------------------------------------------

namespace {

constexpr int32_t kEnglishUS = 1033;

// Undoes the cast in AddLanguage: the item's data pointer holds the language id itself and must
// not be dereferenced.
int32_t LanguageIdOfItem(const TKelpImageComboBoxItem* item) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(item->Data()));
}

}  // namespace

void TKelpCustomLanguageDialog::InitializeForm() {
  inherited::InitializeForm();
  SetCaption(L"Select Language");
  SetPosition(poScreenCenter);
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetFormStyle(fsStayOnTop);
  SetDoubleBuffered(true);
  SetClientWidth(Scale(220));
  SetClientHeight(Scale(75));
  // Taken after the client size is set, because these are outer sizes including the frame. The
  // width is fixed, while the height may grow but not shrink.
  Constraints()->SetMinWidth(Width());
  Constraints()->SetMaxWidth(Width());
  Constraints()->SetMinHeight(Height());

  FOkButton = New<TKelpButton>(this);
  FOkButton->SetName(L"OkButton");
  FOkButton->SetParent(this);
  FOkButton->SetAlign(alBottom);
  FOkButton->Margins()->SetFromRect(RECT{60, 0, 60, 8});
  FOkButton->SetModalResult(mrOk);
  FOkButton->SetCaption(L"OK");
  // Enter confirms the choice, as in every dialog with one button.
  FOkButton->SetDefault(true);

  // The flags at 96 DPI, and siblings with the flags' own pictures for 144 and 192 DPI: the form's
  // image-list replacer gives the combo the list of its DPI (or of the nearest below it).
  FImages = New<TKelpImageList>(this);
  FImages->SetName(L"Flags");
  FImages->SetSize(FlagSize);
  for (const int dpi : {144, 192}) {
    auto* list = New<TKelpImageList>(this);
    // The suffix is the scale in percent: 144 DPI gives Flags150 and 192 DPI gives Flags200.
    list->SetName(L"Flags" + std::to_wstring(MulDiv(100, dpi, 96)));
    list->SetSize(MulDiv(FlagSize, dpi, 96));
    list->SetSourceDPI(dpi);
    FFlagSiblings.push_back(list);
  }

  FCombo = New<TKelpImageComboBox>(this);
  FCombo->SetName(L"Combo");
  FCombo->SetParent(this);
  FCombo->SetAlign(alTop);
  FCombo->Margins()->SetAll(8);
  FCombo->SetImages(FImages);
  SetActiveControl(FCombo);
}

void TKelpCustomLanguageDialog::AfterConstruction() {
  inherited::AfterConstruction();
  Populate();
}

// Reads each language's details, loads its flag and adds it to the combo. The default is chosen
// last, because sorted insertion shifts the indexes while languages are still arriving.
void TKelpCustomLanguageDialog::Populate() {
  std::vector<TKelpImageList*> lists{FImages};
  lists.insert(lists.end(), FFlagSiblings.begin(), FFlagSiblings.end());
  EnumerateLanguages([&lists, this](TKelpIniFile& languageIni, int64_t tag) {
    TKelpLocalizationInfo info;
    LangGetInfo(languageIni, info);
    // Each list takes the icon's entry nearest its own size; a flag goes into every list or none,
    // so that one index fits them all.
    int imageIndex = -1;
    size_t added = 0;
    try {
      for (; added < lists.size(); ++added) {
        TIcon icon;
        icon.SetSize(lists[added]->Width(), lists[added]->Height());
        LangGetInfo(languageIni, info, icon);
        if (icon.Empty())
          break;
        const int index = lists[added]->AddIcon(&icon);
        if (added == 0)
          imageIndex = index;
      }
    } catch (const Exception&) {
    }
    // An empty icon or an exception ended the loop early, so the lists that already took the flag
    // drop it again and all stay the same length. If the third of three lists fails, added is 2
    // and the first two each lose their last image; the language is still listed, without a flag.
    if (added < lists.size()) {
      for (size_t i = 0; i < added; ++i)
        lists[i]->Delete(lists[i]->Count() - 1);
      imageIndex = -1;
    }
    AddLanguage(info, tag, imageIndex);
  });
  SelectDefaultLanguage();
}

// Keeps the items sorted by name, searching from the end. Adding French to Dutch and German moves
// past German and stops at Dutch, so it goes in at index 1. Equal names keep their order of
// arrival.
void TKelpCustomLanguageDialog::AddLanguage(const TKelpLocalizationInfo& info, int64_t tag, int imageIndex) {
  TKelpImageComboBoxItems* items = FCombo->Items();
  int index = items->Count();
  while (index > 0 && kpCompareStrings(info.Name, items->Items(index - 1)->Text(), true) < 0)
    --index;
  TKelpImageComboBoxItem* item = items->Insert(index);
  item->SetData(reinterpret_cast<void*>(static_cast<intptr_t>(info.LangId)));
  item->SetTag(tag);
  item->SetImageIndex(imageIndex);
  item->SetText(info.Name);
}

int32_t TKelpCustomLanguageDialog::LanguageIdOf(int index) const {
  return LanguageIdOfItem(FCombo->Items()->Items(index));
}

// Answers -1 when nothing is selected.
int64_t TKelpCustomLanguageDialog::GetSelectedTag() const {
  const int index = FCombo->ItemIndex();
  return index < 0 ? -1 : FCombo->Items()->Items(index)->Tag();
}

// Prefers the host's interface language, then US English, then the first item. With an empty list
// the index stays -1 and nothing is selected.
void TKelpCustomLanguageDialog::SelectDefaultLanguage() {
  TKelpImageComboBoxItems* items = FCombo->Items();
  const auto firstOf = [items](int32_t langId) {
    for (int i = 0; i < items->Count(); ++i)
      if (LanguageIdOfItem(items->Items(i)) == langId)
        return i;
    return -1;
  };
  int index = firstOf(static_cast<int32_t>(kpHostUILanguage()));
  if (index < 0)
    index = firstOf(kEnglishUS);
  FCombo->SetItemIndexProperty(index < 0 && items->Count() > 0 ? 0 : index);
}
