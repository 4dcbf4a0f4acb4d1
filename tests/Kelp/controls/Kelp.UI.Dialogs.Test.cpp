/*
 * Checks the default texts and icons of the dialogs unit and its message, input, input query and
 * language dialogs. A display case queues a function on the main thread and then enters a modal
 * loop, through ShowModalWith, ExecuteWith or a dialog's own Execute; the function reads the
 * layout, presses keys or clicks, and the answer is checked after the loop ends. CheckFlags does
 * this for tables of message box flags. The cases change process-wide state, namely the caption
 * arrays, the foreground hook, the monitor DPI and the UI language hook, so the fixture or the
 * case itself has to put it back.
 */
#include "Kelp.UI.Dialogs.h"

#include "Kelp.Graphics.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Host.h"
#include "Kelp.UI.Controls.Services.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Strings.h"
#include "FocusTestSupport.h"
#include "Kelp/ui/DesktopTestSupport.h"
#include "platform/ControlsTestSupport.h"
#include "Platform.Format.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(KelpUIDialogsStrs, TheDefaultsComeBackAfterAChangeAndGoWithTheServices) {
  // One entry in each of three separate arrays is changed, so a reset that forgot one of the
  // arrays would fail below.
  TKelpDialogsStrs::ButtonCaptions[mbOK] = L"Ok!";
  kpSizeUnitTexts[1] = L"KiB";
  EditActionCaptions[4] = L"SelectAll";
  TKelpDialogsStrs::ResetDefaults();
  EXPECT_EQ(L"Apply", TKelpDialogsStrs::ApplyCaption);
  EXPECT_EQ(L"Browse Folder", TKelpDialogsStrs::FolderBrowserCaption);
  EXPECT_EQ(L"New folder", TKelpDialogsStrs::FolderBrowserNewFolder);
  EXPECT_EQ(L"Include sub-folders", TKelpDialogsStrs::FolderBrowserRecursive);
  // Whole arrays are compared, so the order counts as well: a button's enum value is its index, as
  // in ButtonCaptions[mbOK], and a shifted entry would put the wrong caption on a button.
  EXPECT_EQ((std::vector<std::wstring>{L"&Yes", L"&No", L"OK", L"Cancel", L"&Abort", L"&Retry", L"&Ignore", L"&All",
                                       L"N&o to All", L"Yes to &All", L"&Help", L"&Close"}),
            std::vector<std::wstring>(std::begin(TKelpDialogsStrs::ButtonCaptions),
                                      std::end(TKelpDialogsStrs::ButtonCaptions)));
  EXPECT_EQ((std::vector<std::wstring>{L"Warning", L"Error", L"Information", L"Confirm", L""}),
            std::vector<std::wstring>(std::begin(TKelpDialogsStrs::MessageCaptions),
                                      std::end(TKelpDialogsStrs::MessageCaptions)));
  EXPECT_EQ(L"Type here to search", TKelpDialogsStrs::SearchTextHint);
  EXPECT_EQ(L"No results matching your search query", TKelpDialogsStrs::SearchNoResults);
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"KB", L"MB", L"GB"}),
            std::vector<std::wstring>(std::begin(kpSizeUnitTexts), std::end(kpSizeUnitTexts)));
  EXPECT_EQ((std::vector<std::wstring>{L"Copy", L"Cut", L"Paste", L"Undo", L"Select All", L"Delete"}),
            std::vector<std::wstring>(std::begin(EditActionCaptions), std::end(EditActionCaptions)));

  // Stopping the services empties the texts. They have to be started again before the case ends,
  // or later cases would find empty captions; the start brings the defaults back without a call to
  // ResetDefaults.
  kpStopControlsServices();
  EXPECT_TRUE(TKelpDialogsStrs::ApplyCaption.empty());
  EXPECT_TRUE(TKelpDialogsStrs::ButtonCaptions[mbClose].empty());
  EXPECT_TRUE(TKelpDialogsStrs::MessageCaptions[mtWarning].empty());
  EXPECT_TRUE(EditActionCaptions[0].empty());
  kpStartControlsServices();
  EXPECT_EQ(L"OK", TKelpDialogsStrs::ButtonCaptions[mbOK]);
}

// Pixels of Dib that are not fully transparent, and a rough signature of their colours.
struct TInk {
  int Count = 0;
  // Depends on the order of the pixels: the running value is multiplied by 31 and the next colour
  // added, wrapping around on overflow. Different signatures prove different pictures, while equal
  // ones do not prove the same picture.
  uint64_t Signature = 0;
};

TInk InkOf(const TKelpDib& dib) {
  TInk ink;
  for (int i = 0; i < dib.Count(); ++i) {
    const TKelpPixel32& pixel = dib.Pixels()[i];
    // Transparent pixels are left out of the count and the signature, so the signature holds the
    // sequence of visible colours but not where they lie.
    if (pixel.A == 0)
      continue;
    ++ink.Count;
    ink.Signature = ink.Signature * 31 + pixel.Rgb();
  }
  return ink;
}

TEST(KelpUIDialogsIcons, EveryMessageKindButTheCustomOneHasAnIconOfItsOwn) {
  const int large = GetSystemMetrics(SM_CXICON);
  std::vector<uint64_t> signatures;
  // The order of this list has to match the enum, because the collected signatures are later
  // indexed with mtWarning and mtError.
  for (TMsgDlgType kind : {mtWarning, mtError, mtInformation, mtConfirmation}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TOwned<TKelpDib> icon = LoadMessageKindIcon(kind);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(large, icon->Width());
    EXPECT_EQ(large, icon->Height());
    const TInk ink = InkOf(*icon);
    // More than a tenth of the area has to be visible: for an icon of 32 by 32, more than 102 of
    // 1024 pixels. That rules out a blank or nearly blank picture.
    EXPECT_GT(ink.Count, icon->Count() / 10);
    EXPECT_LT(ink.Count, icon->Count()) << "an icon keeps its transparent corners";
    signatures.push_back(ink.Signature);
  }
  EXPECT_NE(signatures[mtWarning], signatures[mtError]);
  // The custom kind gives null, not an empty picture, so callers have to test the result.
  EXPECT_EQ(nullptr, LoadMessageKindIcon(mtCustom));
}

TEST(KelpUIDialogsIcons, AnIconDrawnIntoADibStaysItsOwners) {
  // An icon loaded with a null instance is shared and belongs to the system, so IconToDib must not
  // destroy the handle it is given.
  HICON shared = LoadIconW(nullptr, IDI_HAND);
  ASSERT_NE(nullptr, shared);
  TOwned<TKelpDib> dib = IconToDib(shared);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), dib->Width());
  EXPECT_GT(InkOf(*dib).Count, 0);
  // GetIconInfo fails for a destroyed handle, which makes it a test that the icon still exists. It
  // creates two bitmaps that the caller has to delete.
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(shared, &info)) << "the handle was destroyed";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// ---- Dialogs ---------------------------------------------------------------------------------

TOwned<TKelpMessageDialog> NewMessageDialog(const std::wstring& text, const std::wstring& caption, uint32_t flags) {
  // The flags go last. After them an empty caption reads as the kind's text, such as Warning for
  // 0x132, while a given caption stays as it is.
  TOwned<TKelpMessageDialog> dialog(TKelpCustomForm::CreateDialog<TKelpMessageDialog>(nullptr));
  dialog->SetCaption(caption);
  dialog->MessageLabel()->SetCaption(text);
  dialog->ApplyFlags(flags);
  return dialog;
}

// Runs Inside from the dialog's modal loop once it shows; a dialog that Inside left open is
// ended with -1, so a fault shows as a wrong answer rather than a hang.
template <class TDialog>
int ShowModalWith(TDialog& dialog, std::function<void(TDialog&)> inside) {
  // Queued before ShowModal, so it runs inside the loop that ShowModal starts. The dialog is held
  // by reference, as it outlives the call, and Inside by copy.
  TThread::ForceQueue([&dialog, inside] {
    inside(dialog);
    // Inside has often ended the dialog already, so the result is set just for one that is still
    // modal and undecided, and a real answer is not overwritten.
    if (dialog.Modal() && dialog.ModalResult() == mrNone)
      dialog.SetModalResult(-1);
  });
  return dialog.ShowModal();
}

// The dialog's buttons that show, from left to right.
std::vector<TKelpButton*> ShownButtons(TKelpCustomInputDialog& dialog) {
  std::vector<TKelpButton*> shown;
  // The message dialog shows all its button sets on these same three controls: Abort, Retry and
  // Ignore appear on them too. The caption therefore tells what a button does, not the name of its
  // accessor.
  for (TKelpButton* button : {dialog.OkButton(), dialog.CancelButton(), dialog.ApplyButton()})
    if (button->Visible())
      shown.push_back(button);
  // Sorted by position, since the order of the accessors need not be the order on the screen and
  // the callers compare from left to right.
  std::sort(shown.begin(), shown.end(), [](TKelpButton* a, TKelpButton* b) { return a->Left() < b->Left(); });
  return shown;
}

std::vector<std::wstring> CaptionsOf(const std::vector<TKelpButton*>& buttons) {
  std::vector<std::wstring> captions;
  for (TKelpButton* button : buttons)
    captions.push_back(button->Caption());
  return captions;
}

// The window last passed to the foreground hook; null means that the hook was not called since the
// last reset.
HWND GForcedWindow = nullptr;
void RecordForcedWindow(HWND window) { GForcedWindow = window; }

// The seams a dialog's DPI and foreground go through, put back after each case.
class KelpUIDialogsOnDisplay : public testing::Test {
protected:
  void SetUp() override { GForcedWindow = nullptr; }
  // CheckFlags replaces the foreground hook and several cases replace the DPI. Both are
  // process-wide and would otherwise reach the cases that follow.
  void TearDown() override {
    UseSystemMonitorDpi();
    kpForceForegroundWindowProc = &kpSystemForceForegroundWindow;
  }
};

// Decides how KeyOrRow is read: a virtual key code for Key, an index into the shown buttons from
// left to right for Click, and unused for CloseBox.
enum class TDialogAction { Key, Click, CloseBox };

const std::vector<std::wstring> kOkCancel{L"OK", L"Cancel"};
const std::vector<std::wstring> kAbortRetryIgnore{L"&Abort", L"&Retry", L"&Ignore"};
const std::vector<std::wstring> kYesNo{L"&Yes", L"&No"};

struct TFlagsCase {
  // Win32 message box flags. In 0x132 the 2 asks for Abort, Retry and Ignore, the 0x30 for the
  // warning icon and the 0x100 for the second button as default, so Retry has the focus.
  uint32_t Flags;
  const wchar_t* Caption;
  const wchar_t* ShownCaption;
  TMsgDlgType Kind;
  const std::vector<std::wstring>* Buttons;  // null: OK alone
  const wchar_t* Focused;
  TDialogAction Action;
  int KeyOrRow;
  // The Win32 dialog result: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes.
  int Answer;
};

// Each row's dialog: its kind, caption, buttons and focused default button, then the answer
// that the row's key, click or close box gives; the system-modal bit forces the foreground.
void CheckFlags(std::initializer_list<TFlagsCase> cases) {
  // Stays installed when this function returns; the fixture's TearDown puts the system's function
  // back, so CheckFlags belongs in cases of that fixture.
  kpForceForegroundWindowProc = &RecordForcedWindow;
  for (const TFlagsCase& c : cases) {
    SCOPED_TRACE(Format(L"flags 0x%x, action %d %d", c.Flags, static_cast<int>(c.Action), c.KeyOrRow));
    THangGuard guard;
    // Cleared for each row, or a window recorded by an earlier system-modal row would be taken for
    // this row's.
    GForcedWindow = nullptr;
    TOwned<TKelpMessageDialog> dialog = NewMessageDialog(L"The file is in use.", c.Caption, c.Flags);
    // The kind and the caption are settled by the flags alone, so they are checked before the
    // dialog shows.
    EXPECT_EQ(c.Kind, dialog->DialogType());
    EXPECT_EQ(c.ShownCaption, dialog->Caption());
    HWND shownWindow = nullptr;
    const int answer = ShowModalWith<TKelpMessageDialog>(*dialog, [&](TKelpMessageDialog& d) {
      // The handle is kept as a plain value to compare with the recorded one after the dialog has
      // closed.
      shownWindow = d.Handle();
      const std::vector<TKelpButton*> shown = ShownButtons(d);
      EXPECT_EQ(c.Buttons != nullptr ? *c.Buttons : std::vector<std::wstring>{L"OK"}, CaptionsOf(shown));
      // Finds the button that has the keyboard focus by its window; a button without a window
      // cannot have it and is passed over.
      const auto focused = std::find_if(shown.begin(), shown.end(),
                                        [](TKelpButton* b) { return b->HandleAllocated() && b->Handle() == GetFocus(); });
      // Has to stop here on failure, because the next lines dereference the iterator.
      ASSERT_NE(shown.end(), focused);
      EXPECT_EQ(c.Focused, (*focused)->Caption());
      EXPECT_TRUE((*focused)->Default());
      // Exactly one shown button may be the default, and together with the line above it has to be
      // the focused one.
      EXPECT_EQ(1, std::count_if(shown.begin(), shown.end(), [](TKelpButton* b) { return b->Default(); }));
      switch (c.Action) {
        case TDialogAction::Key:
          PressKey(static_cast<WORD>(c.KeyOrRow));
          break;
        case TDialogAction::Click:
          // The index is not range-checked, so a row must keep KeyOrRow below the number of shown
          // buttons. Row 0 of 0x132 is Abort, which answers 3.
          shown[static_cast<size_t>(c.KeyOrRow)]->Click();
          break;
        case TDialogAction::CloseBox:
          // Sends the command that the title bar's close box gives. As it is sent and not posted,
          // it has been handled when the call returns.
          SendMessageW(d.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
          break;
      }
    });
    EXPECT_EQ(c.Answer, answer);
    // With the 0x1000 bit the hook must have received this dialog's own window; without it the
    // hook must not have been called at all.
    EXPECT_EQ((c.Flags & 0x1000) != 0 ? shownWindow : nullptr, GForcedWindow);
  }
}

TEST_F(KelpUIDialogsOnDisplay, TheEngineQuestionsFlagsGiveTheirButtonsAndAnswers) {
  CheckFlags({
      {0x121, L"Close Zorb?", L"Close Zorb?", mtConfirmation, &kOkCancel, L"Cancel", TDialogAction::Key, VK_ESCAPE, 2},
      // Enter goes to the focused button, here Cancel.
      {0x121, L"Close Zorb?", L"Close Zorb?", mtConfirmation, &kOkCancel, L"Cancel", TDialogAction::Key, VK_RETURN, 2},
      {0x121, L"Close Zorb?", L"Close Zorb?", mtConfirmation, &kOkCancel, L"Cancel", TDialogAction::Click, 0, 1},
      {0x132, L"", L"Warning", mtWarning, &kAbortRetryIgnore, L"&Retry", TDialogAction::Click, 0, 3},
      {0x132, L"", L"Warning", mtWarning, &kAbortRetryIgnore, L"&Retry", TDialogAction::Key, VK_RETURN, 4},
      {0x132, L"", L"Warning", mtWarning, &kAbortRetryIgnore, L"&Retry", TDialogAction::Key, 'I', 5},
  });
}

TEST_F(KelpUIDialogsOnDisplay, TheOtherFlagsGiveTheirButtonsAndAnswers) {
  // 0x10 has no button bits and so shows OK alone; the close box answers 2 even there. 0x24 is Yes
  // and No with the question icon and the first button as default, so Return answers 6.
  CheckFlags({
      // No Cancel button: Escape still answers 2.
      {0x132, L"", L"Warning", mtWarning, &kAbortRetryIgnore, L"&Retry", TDialogAction::Key, VK_ESCAPE, 2},
      {0x10, L"", L"Error", mtError, nullptr, L"OK", TDialogAction::Key, VK_RETURN, 1},
      {0x10, L"", L"Error", mtError, nullptr, L"OK", TDialogAction::CloseBox, 0, 2},
      {0x24, L"", L"Confirm", mtConfirmation, &kYesNo, L"&Yes", TDialogAction::Key, VK_RETURN, 6},
      {0x24, L"", L"Confirm", mtConfirmation, &kYesNo, L"&Yes", TDialogAction::Key, VK_ESCAPE, 2},
      // The system-modal bit brings the dialog to the foreground.
      {0x1040, L"", L"Information", mtInformation, nullptr, L"OK", TDialogAction::Key, VK_ESCAPE, 2},
  });
}

TEST_F(KelpUIDialogsOnDisplay, TheDialogSizesItselfToItsMessageAndItsDpi) {
  // The 144 DPI row is the first one times 1.5: 400 becomes 600, 32 becomes 48, 6 becomes 9, and
  // the button height 25 becomes 37.5, rounded up to 38.
  struct TCase {
    int Dpi;
    int ClientWidth;
    int Icon;
    int ButtonWidth;
    int ButtonHeight;
    int Spacing;
  } cases[] = {{96, 400, 32, 96, 25, 6}, {144, 600, 48, 144, 38, 9}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Dpi);
    THangGuard guard;
    // Set before the dialog is built, so that its layout is computed for this DPI from the start.
    UseMonitorDpi(c.Dpi);
    TOwned<TKelpMessageDialog> dialog = NewMessageDialog(L"Zorb is installed.", L"Zorb", MB_OKCANCEL | MB_ICONWARNING);
    ShowModalWith<TKelpMessageDialog>(*dialog, [&](TKelpMessageDialog& d) {
      EXPECT_EQ(c.Dpi, d.CurrentPPI());
      EXPECT_EQ(c.ClientWidth, d.ClientWidth());
      const int pad = d.Padding()->GetScaledMargins(c.Dpi).left;
      EXPECT_EQ((std::array<LONG, 4>{pad, pad, pad + c.Icon, pad + c.Icon}), Edges(d.IconRect()));
      const RECT label = d.MessageLabel()->BoundsRect();
      const std::vector<TKelpButton*> shown = ShownButtons(d);
      ASSERT_EQ(2u, shown.size());
      const RECT ok = shown[0]->BoundsRect();
      const RECT cancel = shown[1]->BoundsRect();
      const int gap = kpDpiScale(7, c.Dpi);
      // The button row hangs from the lower of icon and text, so neither can overlap it. At 96 DPI
      // the distance is 2 * 7 = 14 pixels.
      EXPECT_EQ(std::max(d.IconRect().bottom, label.bottom) + 2 * gap, ok.top);
      EXPECT_EQ(c.ButtonWidth, ok.right - ok.left);
      EXPECT_EQ(c.ButtonHeight, ok.bottom - ok.top);
      // The row is aligned from the right: the last button ends at the padding and OK follows to
      // its left at the given spacing.
      EXPECT_EQ(c.ClientWidth - pad, cancel.right);
      EXPECT_EQ(c.Spacing, cancel.left - ok.right);
      EXPECT_EQ(ok.top, cancel.top);
      EXPECT_EQ(ok.bottom + pad, d.ClientHeight());
      EXPECT_EQ(d.IconRect().right + gap, label.left);
      PressKey(VK_ESCAPE);
    });
  }
}

TEST_F(KelpUIDialogsOnDisplay, ALongMessageWrapsAndTheDialogStaysWithinHalfTheScreen) {
  std::wstring words;
  // The piece has 12 characters, so the loop stops at 167 pieces or 2004 characters, and the
  // resize cuts the text to exactly 2000.
  while (words.size() < 2000)
    words += L"locked file ";
  words.resize(2000);
  // A text of the same length without a place to break. It has to respect the width limits too,
  // but several lines are demanded just of the other one.
  const std::wstring unbreakable(2000, L'W');
  const int halfScreen = TScreen::Width() / 2;
  // Pointers avoid copying the texts and let the loop tell them apart by address; as_const gives
  // both elements the same pointer type.
  for (const std::wstring* text : {&std::as_const(words), &unbreakable}) {
    SCOPED_TRACE(text == &words ? "words" : "one word");
    THangGuard guard;
    TOwned<TKelpMessageDialog> dialog = NewMessageDialog(*text, L"", MB_ICONERROR);
    ShowModalWith<TKelpMessageDialog>(*dialog, [&](TKelpMessageDialog& d) {
      const RECT label = d.MessageLabel()->BoundsRect();
      const int lineHeight = kpFontTextHeight(d.MessageLabel()->Font());
      const int pad = d.Padding()->GetScaledMargins(d.CurrentPPI()).left;
      EXPECT_LE(label.right - label.left, halfScreen);
      EXPECT_LE(d.ClientWidth(), label.left + halfScreen + pad);
      // The client area follows the text but does not shrink below 400. For example, a label
      // ending at 350 with a padding of 10 still gives 400, and one ending at 500 gives 510.
      EXPECT_EQ(std::max(400, static_cast<int>(label.right) + pad), d.ClientWidth());
      if (text == &words) {
        EXPECT_GE(label.bottom - label.top, 5 * lineHeight) << "the text wraps into several lines";
      }
      PressKey(VK_ESCAPE);
    });
  }
}

// The picture of the dialog's client area: the ink of its icon rectangle (pixels unlike the
// background at the padding's corner) and a signature of it.
TInk IconInkOf(TKelpMessageDialog& dialog) {
  std::unique_ptr<TTestDib> dib = PaintControl(&dialog);
  // The pixel at 1,1 lies in the padding, outside icon and text, so it has the plain background
  // colour. The painted picture is compared with that colour instead of being tested for
  // transparency.
  const uint32_t background = dib->Pixel(1, 1);
  TInk ink;
  const RECT r = dialog.IconRect();
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t pixel = dib->Pixel(x, y);
      if (pixel == background)
        continue;
      ++ink.Count;
      ink.Signature = ink.Signature * 31 + pixel;
    }
  return ink;
}

TEST_F(KelpUIDialogsOnDisplay, TheKindsIconIsDrawnAtTheDialogsDpiAndTheCustomKindHasNone) {
  struct TCase {
    uint32_t Flags;
    int Dpi;
    int Icon;  // 0: none
  } cases[] = {{MB_ICONWARNING, 96, 32}, {MB_ICONERROR, 96, 32}, {MB_ICONINFORMATION, 96, 32},
               {MB_ICONQUESTION, 96, 32}, {MB_ICONWARNING, 144, 48}, {0, 96, 0}};
  // Filled by the rows that have an icon, five of the six, in table order: index 0 is the warning
  // at 96 DPI and index 1 the error.
  std::vector<uint64_t> signatures;
  for (const TCase& c : cases) {
    SCOPED_TRACE(Format(L"flags 0x%x at %d", c.Flags, c.Dpi));
    THangGuard guard;
    UseMonitorDpi(c.Dpi);
    TOwned<TKelpMessageDialog> dialog = NewMessageDialog(L"Setup", L"", c.Flags);
    ShowModalWith<TKelpMessageDialog>(*dialog, [&](TKelpMessageDialog& d) {
      const RECT r = d.IconRect();
      EXPECT_EQ(c.Icon, r.right - r.left);
      EXPECT_EQ(c.Icon, r.bottom - r.top);
      const int pad = d.Padding()->GetScaledMargins(c.Dpi).left;
      if (c.Icon == 0) {
        // Without icon flags there is no picture and the icon rectangle is empty, so the text
        // moves left to the padding instead of standing after an icon and a gap.
        EXPECT_EQ(nullptr, d.Icon());
        EXPECT_EQ(pad, d.MessageLabel()->Left()) << "the text starts at the padding";
      } else {
        const TInk ink = IconInkOf(d);
        // At least a quarter of the square has to differ from the background: more than 256 pixels
        // at 96 DPI and more than 576 at 144.
        EXPECT_GT(ink.Count, c.Icon * c.Icon / 4);
        signatures.push_back(ink.Signature);
      }
      PressKey(VK_ESCAPE);
    });
  }
  ASSERT_EQ(5u, signatures.size());
  EXPECT_NE(signatures[0], signatures[1]) << "the warning and the error icon differ";
}

TEST_F(KelpUIDialogsOnDisplay, AWorkerAsksThroughSynchronizeAndGetsTheAnswer) {
  THangGuard guard;
  int answer = 0;
  bool onMainThread = false;
  std::wstring caption;
  TOwned<TThread> worker(TThread::CreateAnonymousThread([&] {
    TThread::Synchronize([&] {
      // Synchronize runs this function on the main thread while the worker waits for it, which is
      // where a dialog has to be shown.
      onMainThread = GetCurrentThreadId() == MainThreadID();
      TThread::ForceQueue([&] {
        // Execute builds the dialog itself, so the queued function has no reference to it and goes
        // by the active form. It is queued before Execute, which blocks until the dialog is
        // answered.
        if (TCustomForm* form = kpGetActiveForm()) {
          caption = form->Caption();
          PressKey('I');
        }
      });
      answer = TKelpMessageDialog::Execute(nullptr, L"Zorb.exe is in use.", L"", 0x132);
    });
  }));
  // Has to be set before the start: a thread object that freed itself on ending would be freed a
  // second time by its owner here.
  worker->SetFreeOnTerminate(false);
  worker->Start();
  // The main thread waits here and has to serve the worker's Synchronize call during the wait;
  // otherwise the two threads would wait for each other.
  worker->WaitFor();
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(L"Warning", caption);
  EXPECT_EQ(mrIgnore, answer);
}

TEST_F(KelpUIDialogsOnDisplay, APictureOfTheLockedFileQuestion) {
  THangGuard guard;
  TOwned<TKelpMessageDialog> dialog = NewMessageDialog(
      L"The file C:\\Program Files\\Zorb\\Zorb.exe is in use by another program. Close that program and choose "
      L"Retry, or choose Ignore to leave the file as it is, or Abort to stop the installation.",
      L"", 0x132);
  ShowModalWith<TKelpMessageDialog>(*dialog, [](TKelpMessageDialog& d) {
    // Pending messages, painting among them, are handled first, so the captured screen shows the
    // finished dialog.
    PumpPendingMessages();
    RECT window{};
    GetWindowRect(d.Handle(), &window);
    std::unique_ptr<TTestDib> shot = CaptureScreen(window);
    WriteSamplePicture(*shot, L"KelpUIDialogs.LockedFile.png");
    EXPECT_GT(d.MessageLabel()->Height(), kpFontTextHeight(d.MessageLabel()->Font())) << "the text wraps";
    PressKey(VK_ESCAPE);
  });
}

// A dialog that may be kept from applying.
class TApplyDialog : public TKelpCustomInputDialog {
  PLATFORM_CLASS(TApplyDialog, TKelpCustomInputDialog)
public:
  using TKelpCustomInputDialog::TKelpCustomInputDialog;
  // Decides what CanApply answers. It is a plain field, so changing it does not tell the dialog to
  // look at its buttons again.
  bool Applicable = true;
  int Applies = 0;
  bool CanApply() override { return Applicable; }
  // Counts the call and then passes it on, so the base class's own applying stays part of what the
  // case checks.
  void DoApply(TObject* sender) override {
    ++Applies;
    inherited::DoApply(sender);
  }

protected:
  // The controls are created while the form is initialized, after the base part, so a case can use
  // the buttons as soon as CreateDialog returns.
  void InitializeForm() override {
    inherited::InitializeForm();
    CreateControls();
  }
};

TEST_F(KelpUIDialogsOnDisplay, TheInputDialogsRowAndButtonsFollowApplyAndModified) {
  THangGuard guard;
  TOwned<TApplyDialog> dialog(TKelpCustomForm::CreateDialog<TApplyDialog>(nullptr));
  EXPECT_EQ(TFormBorderStyle::bsDialog, dialog->BorderStyle());
  EXPECT_EQ(poOwnerFormCenter, dialog->Position());
  EXPECT_EQ(335, dialog->ClientWidth());
  EXPECT_EQ(L"Apply", dialog->ApplyButton()->Caption());
  // Made visible before showing, so the row is laid out for three buttons; the input query below
  // leaves this button hidden.
  dialog->ApplyButton()->SetVisible(true);
  dialog->Applicable = false;
  const int answer = ShowModalWith<TApplyDialog>(*dialog, [](TApplyDialog& d) {
    // Left to right OK, Cancel, Apply, the last at the right padding.
    const std::vector<TKelpButton*> shown = ShownButtons(d);
    EXPECT_EQ((std::vector<TKelpButton*>{d.OkButton(), d.CancelButton(), d.ApplyButton()}), shown);
    // The row is placed from the right: Apply ends at 335 - 7 = 328, and Cancel ends 6 before the
    // left edge of Apply.
    EXPECT_EQ(335 - 7, d.ApplyButton()->BoundsRect().right);
    EXPECT_EQ(6, d.ApplyButton()->Left() - d.CancelButton()->BoundsRect().right);
    EXPECT_EQ(7 + 25 + 7, d.ClientHeight()) << "the row alone with the padding above and below";
    EXPECT_FALSE(d.OkButton()->Enabled());
    EXPECT_FALSE(d.ApplyButton()->Enabled());
    // OK is disabled because CanApply answers false, so Return may neither call DoApply nor set a
    // result.
    PressKey(VK_RETURN);
    EXPECT_EQ(mrNone, d.ModalResult()) << "Enter does not apply what cannot be applied";
    EXPECT_EQ(0, d.Applies);
    d.Applicable = true;
    // Gives the dialog a reason to ask CanApply again after the field changed; the buttons are
    // checked right after it.
    d.SetModified(true);
    EXPECT_TRUE(d.OkButton()->Enabled());
    EXPECT_TRUE(d.ApplyButton()->Enabled());
    // One click applies once, clears Modified and disables Apply again, while the dialog stays
    // open.
    d.ApplyButton()->Click();
    EXPECT_EQ(1, d.Applies);
    EXPECT_FALSE(d.Modified());
    EXPECT_FALSE(d.ApplyButton()->Enabled());
    EXPECT_EQ(mrNone, d.ModalResult()) << "Apply keeps the dialog open";
    // Moves the focus to Cancel while OK is usable, so Return has a choice. The count of applies
    // is still 1 afterwards, so OK was not taken.
    d.CancelButton()->SetFocus();
    PressKey(VK_RETURN);
  });
  EXPECT_EQ(mrCancel, answer) << "Enter goes to the focused Cancel first";
  EXPECT_EQ(1, dialog->Applies);
}

// ---- Input query -----------------------------------------------------------------------------

// Posts each character to the focused window and handles it as the modal loop would.
void TypeText(const std::wstring& text) {
  for (wchar_t c : text) {
    // The focus is read anew for each character, and each one is handled before the next is
    // posted. A check that runs on a change has therefore finished before more text arrives; the
    // caller has to focus the edit first.
    PostMessageW(GetFocus(), WM_CHAR, c, 0);
    ProcessInput();
  }
}

void Erase(int count) {
  // Backspace removes the character before the caret, so the caret has to stand after the text to
  // be erased.
  for (int i = 0; i < count; ++i)
    PressKey(VK_BACK);
}

// The input query's one dialog, found from inside its modal loop.
TKelpInputQueryDialog& ShownInputQuery() {
  // Returns a reference and so cannot report a missing dialog by null; it throws if the active
  // form is none or of another class.
  auto* dialog = kpDynamicCast<TKelpInputQueryDialog>(kpGetActiveForm());
  if (dialog == nullptr)
    throw EInvalidOperation(L"no input query shows");
  return *dialog;
}

// Runs Inside from the modal loop of the dialog that Execute shows; the answer and the value.
std::pair<bool, std::wstring> ExecuteWith(const std::wstring& value, std::function<void(TKelpInputQueryDialog&)> inside,
                                          TKelpInputQueryValidateEvent validate = nullptr) {
  TThread::ForceQueue([inside] {
    // Execute creates the dialog internally, so it is looked up from inside its modal loop and not
    // passed in.
    TKelpInputQueryDialog& d = ShownInputQuery();
    inside(d);
    if (d.Modal() && d.ModalResult() == mrNone)
      d.SetModalResult(-1);
  });
  // A copy that Execute may change. Returning it with the answer lets a case check that a
  // cancelled query left the value alone.
  std::wstring edited = value;
  const bool answer = TKelpInputQueryDialog::Execute(L"New folder", L"Name of the folder:", edited, nullptr, validate);
  return {answer, edited};
}

TEST_F(KelpUIDialogsOnDisplay, TheInputQueryShowsATextAndReturnsItEditedOnOk) {
  THangGuard guard;
  const auto [answer, value] = ExecuteWith(L"Music", [](TKelpInputQueryDialog& d) {
    EXPECT_EQ(L"New folder", d.Caption());
    ASSERT_EQ(1, d.EditorCount());
    TKelpCustomTextEdit* edit = d.Editor(0);
    EXPECT_EQ(TKelpEdit::StaticClassType(), edit->ClassType());
    EXPECT_EQ(TKelpEditNumberOptions{}, edit->NumbersOnly()) << "a text takes no number mode";
    EXPECT_EQ(L"Music", edit->Text());
    EXPECT_EQ(L"Name of the folder:", d.PromptLabel(0)->Caption());
    EXPECT_FALSE(d.ApplyButton()->Visible());
    EXPECT_TRUE(d.OkButton()->Enabled());
    // Prompt, edit, then the button row: 2 below the label, 10 below the edit.
    const RECT label = d.PromptLabel(0)->BoundsRect();
    const RECT box = edit->BoundsRect();
    EXPECT_EQ(label.bottom + 2, box.top);
    EXPECT_EQ(box.bottom + 10, d.OkButton()->Top());
    EXPECT_EQ(d.OkButton()->BoundsRect().bottom + 7, d.ClientHeight());
    ASSERT_TRUE(FocusToStay(&d, edit));
    // Puts the caret behind Music, so the typed text is appended and not inserted elsewhere.
    edit->SetSelStart(static_cast<int>(edit->Text().size()));
    TypeText(L" 2026");
    d.OkButton()->Click();
  });
  EXPECT_TRUE(answer);
  EXPECT_EQ(L"Music 2026", value);
}

TEST_F(KelpUIDialogsOnDisplay, TheInputQueryKeepsOkFromATextThatValidateRefuses) {
  THangGuard guard;
  std::vector<int> askedIndexes;
  // The handler reports its verdict through the last parameter and records which editor was asked
  // about. The list it captures by reference lives until Execute has returned.
  const TKelpInputQueryValidateEvent notEmpty = [&](TObject* sender, int index, const std::wstring& text, bool& valid) {
    EXPECT_NE(nullptr, kpDynamicCast<TKelpInputQueryDialog>(sender));
    askedIndexes.push_back(index);
    valid = !text.empty();
  };
  const auto [answer, value] = ExecuteWith(L"ab", [](TKelpInputQueryDialog& d) {
    ASSERT_TRUE(FocusToStay(&d, d.Editor(0)));
    d.Editor(0)->SetSelStart(2);
    EXPECT_TRUE(d.OkButton()->Enabled());
    // The text goes from ab to a to nothing. OK stays enabled after the first step and turns off
    // after the second, which shows that the check follows the current text.
    Erase(1);
    EXPECT_TRUE(d.OkButton()->Enabled());
    Erase(1);
    EXPECT_EQ(L"", d.Editor(0)->Text());
    EXPECT_FALSE(d.OkButton()->Enabled()) << "re-checked on every change";
    PressKey(VK_RETURN);
    EXPECT_EQ(mrNone, d.ModalResult()) << "Enter does nothing while the text is refused";
    TypeText(L"c");
    EXPECT_TRUE(d.OkButton()->Enabled());
    PressKey(VK_RETURN);
  }, notEmpty);
  EXPECT_TRUE(answer);
  EXPECT_EQ(L"c", value);
  ASSERT_FALSE(askedIndexes.empty());
  // How often the handler is asked is left open; the comparison demands that every recorded index
  // is 0, as the query has one editor.
  EXPECT_EQ(std::vector<int>(askedIndexes.size(), 0), askedIndexes);
}

TEST_F(KelpUIDialogsOnDisplay, TheInputQueryLeavesTheValueOnCancelEscapeAndTheCloseBox) {
  const std::pair<const char*, std::function<void(TKelpInputQueryDialog&)>> rows[] = {
      {"Cancel", [](TKelpInputQueryDialog& d) { d.CancelButton()->Click(); }},
      {"Escape", [](TKelpInputQueryDialog&) { PressKey(VK_ESCAPE); }},
      {"close box", [](TKelpInputQueryDialog& d) { SendMessageW(d.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const auto& [why, close] : rows) {
    SCOPED_TRACE(why);
    THangGuard guard;
    const auto [answer, value] = ExecuteWith(L"Music", [close](TKelpInputQueryDialog& d) {
      ASSERT_TRUE(FocusToStay(&d, d.Editor(0)));
      // The text is changed before closing, so a refused query that still wrote its text back
      // would return something other than Music.
      TypeText(L"xyz");
      close(d);
    });
    EXPECT_FALSE(answer);
    EXPECT_EQ(L"Music", value);
  }
}

// The editor's number mode follows the value's kind, and its value comes back by the edit's rule.
TEST_F(KelpUIDialogsOnDisplay, TheInputQuerysEditTakesTheNumberModeOfTheValue) {
  using enum TKelpEditNumberOption;
  THangGuard guard;
  TOwned<TKelpInputQueryDialog> dialog(New<TKelpInputQueryDialog>(nullptr));
  // Creates the three editors and has to come before InitEditor. Valid indexes are then 0 to 2,
  // and SetPrompt with 3 throws.
  dialog->Initialize(3);
  EXPECT_EQ(dialog->Editor(0), dialog->ActiveControl());
  dialog->InitEditor(0, L"Gain:", TVariant(0.5), 0, -1);
  dialog->InitEditor(1, L"Bands:", TVariant(10), 0, 1);
  dialog->InitEditor(2, L"Name:", TVariant(L"Flat"), 1, 2);
  // The type of the value picks the mode: a floating-point value allows a decimal separator, an
  // integer does not, and a text has no number mode.
  EXPECT_EQ(kpEditNumberOptions({Digits, Decimals, Signs, Zeros}), dialog->Editor(0)->NumbersOnly());
  EXPECT_EQ(kpEditNumberOptions({Digits, Signs, Zeros}), dialog->Editor(1)->NumbersOnly());
  EXPECT_EQ(TKelpEditNumberOptions{}, dialog->Editor(2)->NumbersOnly());
  EXPECT_EQ(2, dialog->Editor(2)->Tag());
  // The last two arguments of InitEditor gave this selection: from position 1, two characters of
  // Flat are la, and from position 0, one character of 10 is 1.
  EXPECT_EQ(L"la", dialog->Editor(2)->SelText());
  EXPECT_EQ(L"1", dialog->Editor(1)->SelText());
  EXPECT_THROW(dialog->SetPrompt(3, L"none"), EListError);

  const int answer = ShowModalWith<TKelpInputQueryDialog>(*dialog, [](TKelpInputQueryDialog& d) {
    // Each edit 5 below the one before (its label between them, 2 above it).
    EXPECT_EQ(d.Editor(0)->BoundsRect().bottom + 5, d.PromptLabel(1)->Top());
    EXPECT_EQ(d.PromptLabel(1)->BoundsRect().bottom + 2, d.Editor(1)->Top());
    ASSERT_TRUE(FocusToStay(&d, d.Editor(0)));
    // Selects all of 0.5. The refused letter must leave the selection in place too, because the
    // following 1.5 is expected to replace the text and not to be inserted into it.
    d.Editor(0)->SetSelection(0, 3, true);
    TypeText(L"x");
    EXPECT_EQ(L"0.5", d.Editor(0)->Text()) << "a float's edit refuses a letter";
    TypeText(L"1.5");
    EXPECT_EQ(L"1.5", d.Editor(0)->Text());
    PressKey(VK_RETURN);
  });
  EXPECT_EQ(mrOk, answer);
  // The edited value comes back as a number, and the two untouched ones come back equal to what
  // was put in, the integer as an integer and the text as text.
  EXPECT_EQ(TVariant(1.5), dialog->GetValue(0));
  EXPECT_EQ(TVariant(10), dialog->GetValue(1));
  EXPECT_EQ(TVariant(L"Flat"), dialog->GetValue(2));
}

// ---- Language dialog ---------------------------------------------------------------------------

// A language dialog over the language files' texts of Files, tagged 10, 11, ...
class TListedLanguageDialog : public TKelpCustomLanguageDialog {
  PLATFORM_CLASS(TListedLanguageDialog, TKelpCustomLanguageDialog)
public:
  using TKelpCustomLanguageDialog::TKelpCustomLanguageDialog;
  // Static, so a case can fill it before a dialog exists; the selection is read straight after
  // building, with no later call to supply the files.
  static inline std::vector<std::wstring> Files;
  void EnumerateLanguages(const TKelpLanguageEnumProc& proc) override {
    TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
    for (size_t i = 0; i < Files.size(); ++i) {
      // One ini object serves all files and is loaded again for the next, so proc has to read what
      // it needs during the call. Tags start at 10 and thus differ from list positions.
      ini->LoadFromString(Files[i]);
      proc(*ini, static_cast<int64_t>(i) + 10);
    }
  }
};

std::wstring LanguageText(const std::wstring& name, int langId) {
  return Format(L"[File]\r\nName=%s\r\nLangId=%d\r\n", name.c_str(), langId);
}

// At namespace scope because the lambda that replaces kpHostUILanguage captures nothing and still
// has to read the current row's language.
LANGID GUILanguage = 1033;

TEST(KelpUIDialogsLanguage, TheUsersLanguageElseUSEnglishElseTheFirstIsSelected) {
  // The hook is process-wide and is put back at the end. The rows use expectations and not
  // assertions, so a mismatch does not skip that.
  const TKelpHostUILanguage saved = kpHostUILanguage;
  kpHostUILanguage = [] { return GUILanguage; };
  const std::vector<std::wstring> three{LanguageText(L"Русский", 1049), LanguageText(L"deutsch", 1031),
                                        LanguageText(L"English", 1033)};
  // Tags follow the order of the files: Russian 10, German 11, English 12. With Russian and German
  // alone and a French user the answer is 11, because deutsch sorts before the Cyrillic name
  // although its file comes second. No files give -1.
  struct TRow {
    std::vector<std::wstring> Files;
    LANGID UILanguage;
    int64_t Tag;
  } rows[] = {
      {three, 1031, 11},
      {three, 1049, 10},
      {three, 1036, 12},  // no French: English
      {{three[0], three[1]}, 1036, 11},  // neither: the first by name
      {{}, 1033, -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.UILanguage);
    GUILanguage = row.UILanguage;
    TListedLanguageDialog::Files = row.Files;
    TOwned<TListedLanguageDialog> dialog(New<TListedLanguageDialog>(nullptr));
    EXPECT_EQ(row.Tag, dialog->GetSelectedTag());
  }
  kpHostUILanguage = saved;
}

TEST(KelpUIDialogs, AButtonSetOfNoneOrMoreThanThreeIsRefused) {
  TOwned<TKelpMessageDialog> dialog = NewMessageDialog(L"", L"", 0);
  // One more than the three button controls can show. Too few and too many buttons are refused
  // with the same exception and text.
  const TMsgDlgBtn four[] = {mbYes, mbNo, mbOK, mbCancel};
  const TModalResult results[] = {mrYes, mrNo, mrOk, mrCancel};
  EXPECT_THROW_MSG(dialog->SetButtons({}, {}), EArgumentException, L"MsgDlg: button limit has been exceed");
  EXPECT_THROW_MSG(dialog->SetButtons(four, results), EArgumentException, L"MsgDlg: button limit has been exceed");
  // Flags 6 and above show OK alone; a default beyond the buttons falls back to the first.
  dialog->ApplyFlags(0x209);
  // In 0x209 the 9 names no button set, which leaves OK alone, and the 0x200 asks for the third
  // button as default. There is no third one, so OK becomes the default and gets the focus.
  EXPECT_EQ(std::vector<std::wstring>{L"OK"}, CaptionsOf(ShownButtons(*dialog)));
  EXPECT_TRUE(dialog->OkButton()->Default());
  EXPECT_EQ(dialog->OkButton(), dialog->ActiveControl());
}

}  // namespace
