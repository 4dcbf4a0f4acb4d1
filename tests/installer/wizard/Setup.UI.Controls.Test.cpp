/*
 * Exercises the rich text viewer of the setup wizard: its zoom, its loading from streams, the
 * window it makes, its colours, links and keys. The cases mostly build a viewer on a form, feed it
 * bytes through LoadFromStream and then ask the window itself by message, so that what is checked
 * is the state the rich edit really holds. Link cases send the notification by hand or click with
 * the real mouse, and compare what TShellRecorder::Opened has collected. Cases on the display show
 * the form and pump messages before they look at pixels or focus. Two cases stop process-wide
 * services and must start them again for the cases after them.
 */
#include "Setup.UI.Controls.h"

#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Services.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Kelp.Utils.Logger.h"
#include "Platform.Exceptions.h"
#include "Platform.Forms.h"
#include "Platform.Input.h"
#include "Platform.Screen.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "Kelp/controls/FocusTestSupport.h"
#include "Kelp/ui/ShellTestSupport.h"
#include "Kelp/ui/ThemeTestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>
#include <richedit.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The buttons' events are bound to a counter's address, so a counter must stay where it is while
// its button can be clicked.
struct TClickCounter {
  int Clicks = 0;
  void Click(TObject*) { ++Clicks; }
};

// Above the windows of the cases that run beside.
class TTopmostForm : public TTopmostWindowOf<TForm> {
  PLATFORM_CLASS(TTopmostForm, TTopmostWindowOf<TForm>)
public:
  using inherited::inherited;
};

// A hidden borderless form with a viewer on it.
struct TViewerOnForm {
  // The viewer is made with this form as its owner, so the plain pointer below is good only while
  // the form lives.
  TOwned<TForm> Form = MakeOwned<TTopmostForm>();
  TKelpRichViewer* Viewer = nullptr;

  explicit TViewerOnForm(const RECT& bounds = RECT{900, 300, 1220, 540}) {
    Form->SetBorderStyle(bsNone);
    Form->SetBoundsRect(bounds);
    Viewer = New<TKelpRichViewer>(Form.get());
    Viewer->SetParent(Form.get());
    // With the default bounds of 320 by 240 the viewer gets 300 by 180 and ends at y = 190. The
    // strip below it is where TViewerForm puts its check box and buttons.
    Viewer->SetBounds(10, 10, bounds.right - bounds.left - 20, bounds.bottom - bounds.top - 60);
  }
};

// The viewer's zoom as the window reports it, "numerator/denominator".
std::string WindowZoom(TKelpRichViewer* viewer) {
  // Handle() makes the window when there is none yet, so a call to this function also ends the
  // state "no window". Check HandleAllocated before it, not after.
  int numerator = 0, denominator = 0;
  SendMessageW(viewer->Handle(), EM_GETZOOM, reinterpret_cast<WPARAM>(&numerator), reinterpret_cast<LPARAM>(&denominator));
  return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// Whether Actual is Expected; a difference is told by the first character that differs, so that
// a long text is not printed whole.
testing::AssertionResult SameText(const std::wstring& expected, const std::wstring& actual) {
  if (expected == actual)
    return testing::AssertionSuccess();
  // The form of mismatch with both ends stops at the shorter text, so a prefix is handled too:
  // "abc" against "abcd" gives 3, and substr(3) of the shorter one is a valid empty string.
  const auto differ = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto at = static_cast<size_t>(differ.first - expected.begin());
  return testing::AssertionFailure() << "lengths " << expected.size() << " and " << actual.size() << ", first difference at "
                                     << at << ": expected " << testing::PrintToString(expected.substr(at, 12))
                                     << ", got " << testing::PrintToString(actual.substr(at, 12));
}

// The viewer's text as the window gives it (line ends as CR LF).
std::wstring WindowText(TKelpRichViewer* viewer) {
  const int length = GetWindowTextLengthW(viewer->Handle());
  // One character more than the text, because GetWindowTextW also writes a terminator. The resize
  // to the returned count then drops it.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(viewer->Handle(), text.data(), length + 1)));
  return text;
}

std::string Bytes(const std::wstring& text, UINT codePage) {
  // The first call only measures. As the length is passed explicitly, no terminator is counted or
  // written, and an empty text yields 0 and so an empty string.
  const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::string Utf16LE(const std::wstring& text) {
  // Copies the memory as it is, which is UTF-16 LE because wchar_t has two bytes on Windows. No
  // mark is added; a caller that wants one puts it in front.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TOwned<TMemoryStream> StreamOf(const std::string& bytes) {
  auto stream = MakeOwned<TMemoryStream>();
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, and LoadFromStream reads from where the stream stands,
  // so without this it would find nothing.
  stream->SetPosition(0);
  return stream;
}

void LoadText(TKelpRichViewer* viewer, const std::wstring& text) {
  // The bytes carry no mark and are in the system's code page, so use this only for text that page
  // can hold. The stream is a temporary that dies at the end of the statement; the viewer has to
  // be done with it when LoadFromStream returns.
  viewer->LoadFromStream(StreamOf(Bytes(text, CP_ACP)).get());
}

// ---- Zoom ------------------------------------------------------------------------------------

TEST(SetupUIControls, TheZoomPercentMapsOntoSixtyFourthsAndOutOfRangeRatiosAreIgnored) {
  TViewerOnForm on;
  TKelpRichViewer* viewer = on.Viewer;
  EXPECT_EQ(100, viewer->Zoom());
  EXPECT_EQ("64/64", WindowZoom(viewer)) << "the new window takes the zoom";
  // The rows follow two slopes that meet at 100: up to there the numerator is 1 + 0.63 * value,
  // above it 0.64 * value. So 1 gives 1.63, rounded to 2, and 150 gives 96. Numerators of 1 or
  // less and of 4096 or more are not applied.
  const struct {
    int Value;
    const char* Window;
    int Zoom;
  } rows[] = {
      {50, "32/64", 50},    // 31.5 + 1 is a half: to the even neighbour
      {100, "64/64", 100},  //
      {150, "96/64", 150},  //
      {200, "128/64", 200},
      {1, "2/64", 1},       // the smallest ratio that is applied
      {6500, "2/64", 1},    // ratio 4160: ignored, the previous zoom stays
      {0, "2/64", 1},       // ratio 1
      {6398, "4095/64", 6398},  // 4094.72
      {6399, "4095/64", 6399},  // 4095.36: the largest ratio
      {6400, "4095/64", 6399},  // 4096
      {-5, "4095/64", 6399},
  };
  // The order of the rows matters, since one viewer goes through them all. An ignored value is
  // expected to show what the last applied row left: 6500 and 0 still show the 2/64 of row 1, and
  // 6400 and -5 the 4095/64 of row 6399.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Value);
    viewer->SetZoom(row.Value);
    EXPECT_EQ(row.Window, WindowZoom(viewer));
    EXPECT_EQ(row.Zoom, viewer->Zoom());
  }
}

TEST(SetupUIControls, AScaleChangeScalesTheZoom) {
  TViewerOnForm on;
  TKelpRichViewer* viewer = on.Viewer;
  // The window is made first, so that the change of scale has to reach an existing window and not
  // just a stored value.
  viewer->HandleNeeded();
  // 100 * 144 / 96 is 150, and the way back, 150 * 96 / 144, is 100 again.
  viewer->ScaleForPPI(144);
  EXPECT_EQ(150, viewer->Zoom());
  EXPECT_EQ("96/64", WindowZoom(viewer));
  viewer->ScaleForPPI(96);
  EXPECT_EQ(100, viewer->Zoom());
  EXPECT_EQ("64/64", WindowZoom(viewer));
}

TEST(SetupUIControls, AZoomSetBeforeTheWindowReachesIt) {
  TViewerOnForm on;
  on.Viewer->SetZoom(200);
  // Has to stand before WindowZoom, whose call to Handle() makes the window. That creation is the
  // moment at which the stored zoom must be passed on.
  EXPECT_FALSE(on.Viewer->HandleAllocated());
  EXPECT_EQ("128/64", WindowZoom(on.Viewer));
}

// ---- Loading ---------------------------------------------------------------------------------

TEST(SetupUIControls, NoStreamLeavesTheViewerAsItWas) {
  TViewerOnForm on;
  LoadText(on.Viewer, L"Kept");
  on.Viewer->LoadFromStream(nullptr);
  EXPECT_EQ(L"Kept", WindowText(on.Viewer));

  // A second viewer is needed because the first one already has its window. Any use of Handle() on
  // the way through LoadFromStream would show here as an allocated handle.
  TViewerOnForm fresh;
  fresh.Viewer->LoadFromStream(nullptr);
  EXPECT_FALSE(fresh.Viewer->HandleAllocated()) << "nothing happens at all";
}

TEST(SetupUIControls, ATextBeyondTheEditLimitOfAnEditControlLoadsCompletely) {
  std::wstring text;
  for (int line = 0; text.size() < 100000; ++line) {
    std::wstring row = L"Line " + std::to_wstring(line) + L" ";
    row.append(98 - row.size(), L'x');
    text += row + L"\r\n";
  }
  ASSERT_EQ(100000u, text.size());
  TViewerOnForm on;
  LoadText(on.Viewer, text);
  EXPECT_EQ(100000, GetWindowTextLengthW(on.Viewer->Handle()));
  EXPECT_TRUE(SameText(text, WindowText(on.Viewer)));
}

TEST(SetupUIControls, TheTextKeepsItsCharactersWhateverItsMark) {
  // Holds characters that code page 1252 lacks, such as the check mark, so a text read by the
  // wrong encoding can't pass by chance.
  const std::wstring license = L"Grüße, Zoë: «ĳ» – ✓\r\nZweite Zeile";
  std::wstring longUtf8;
  // The characters take from one to four bytes in UTF-8, and the clef is a surrogate pair in
  // UTF-16. The growing number changes the length of the rows, so block ends meet the characters
  // at different places.
  for (int line = 0; longUtf8.size() < 20000; ++line)
    longUtf8 += L"Größe ü ÿ € ✓ 𝄞 " + std::to_wstring(line) + L"\r\n";
  // The row without a mark is written in code page 1252, so it expects a system whose own page
  // reads these letters the same way. The single byte is shorter than either mark, so looking for
  // a mark must cope with less data than it asks for.
  const struct {
    const char* Name;
    std::string Bytes;
    std::wstring Text;
  } rows[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + Bytes(license, CP_UTF8), license},
      // Many blocks, so that characters of two or three bytes fall across their ends.
      {"a long UTF-8 text", "\xEF\xBB\xBF" + Bytes(longUtf8, CP_UTF8), longUtf8},
      {"UTF-16 LE with its mark", "\xFF\xFE" + Utf16LE(license), license},
      {"no mark: the system's code page", Bytes(L"Grüße", 1252), L"Grüße"},
      {"only a UTF-8 mark", "\xEF\xBB\xBF", L""},
      {"one byte", "A", L"A"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // A new viewer for each row, so that text left by the row before can't be taken for this row's
    // result.
    TViewerOnForm on;
    on.Viewer->LoadFromStream(StreamOf(row.Bytes).get());
    EXPECT_TRUE(SameText(row.Text, WindowText(on.Viewer)));
  }
}

TEST(SetupUIControls, TheTextIsTheRestOfTheStreamAndReplacesWhatWasShown) {
  TViewerOnForm on;
  LoadText(on.Viewer, L"Old text");
  auto stream = StreamOf("skipped\xEF\xBB\xBF" + Bytes(L"Grüße", CP_UTF8));
  // Seven is the length of "skipped", so the stream now stands on the first byte of the mark.
  stream->SetPosition(7);
  on.Viewer->LoadFromStream(stream.get());
  EXPECT_EQ(L"Grüße", WindowText(on.Viewer)) << "the mark counts where the stream stands";
  // Loading uses the stream up to its end and leaves the position there.
  EXPECT_EQ(stream->Size(), stream->Position());
}

// A stream whose reading fails once it has handed out its first bytes.
class TFailingStream : public TMemoryStream {
  PLATFORM_CLASS(TFailingStream, TMemoryStream)
public:
  // At position 0 it gives at most four bytes; the next call finds the position moved and throws.
  // Writing moves the position as well, so the stream must be set back to 0 before it is loaded,
  // or the very first read would fail.
  int32_t Read(void* buffer, int32_t count) override {
    if (Position() > 0)
      throw EReadError(L"The disk went away");
    return TMemoryStream::Read(buffer, std::min(count, 4));
  }
};

TEST(SetupUIControls, AFailingStreamRaisesItsErrorAndTheViewerStaysUsable) {
  TViewerOnForm on;
  TFailingStream failing;
  const std::string bytes = "Some text that is longer than one read";
  failing.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  failing.SetPosition(0);
  EXPECT_THROW_MSG(on.Viewer->LoadFromStream(&failing), EReadError, L"The disk went away");
  // The failed load was given "Some" before the error. An exact match with "Next" shows that
  // neither that part nor a half-finished load disturbs the following one.
  LoadText(on.Viewer, L"Next");
  EXPECT_EQ(L"Next", WindowText(on.Viewer));
}

// ---- The window ------------------------------------------------------------------------------

TEST(SetupUIControls, TheWindowIsAReadOnlyRichEditThatDetectsLinks) {
  ASSERT_NE(nullptr, kpRichEditModule()) << "the controls' services load the rich edit";
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(kpRichEditModule(), path, MAX_PATH);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // The library must come from the system's directory and not from a folder such as the program's
  // own. The delimiter is added because the extracted path keeps its last one.
  EXPECT_TRUE(kpSameText(kpExtractFilePath(path), kpIncludeTrailingPathDelimiter(system))) << testing::PrintToString(std::wstring(path));

  TViewerOnForm on;
  // Set before the first Handle(), so the window is created with the scroll bar style that is
  // checked below.
  on.Viewer->SetScrollBars(ssVertical);
  HWND window = on.Viewer->Handle();
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  EXPECT_EQ(std::wstring(L"TKelpRichViewer"), className);
  EXPECT_EQ(on.Viewer, FindControl(window));
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_NE(0, style & ES_READONLY);
  EXPECT_NE(0, style & ES_MULTILINE);
  EXPECT_NE(0, style & WS_VSCROLL);
  EXPECT_EQ(0, style & WS_HSCROLL);
  EXPECT_NE(0, style & ES_DISABLENOSCROLL) << "bars that are not needed show disabled";
  // With these class styles Windows would invalidate the whole client area whenever the size
  // changes.
  EXPECT_EQ(0u, GetClassLongPtrW(window, GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW));
  EXPECT_FALSE(on.Viewer->DoubleBuffered());
  EXPECT_NE(0u, on.Viewer->ControlStyle() & csNeedsBorderPaint);
  EXPECT_TRUE(on.Viewer->TabStop());
  const LRESULT mask = SendMessageW(window, EM_GETEVENTMASK, 0, 0);
  // Compared as a whole, so an additional bit fails as well as a missing one. Without ENM_LINK the
  // rich edit would not send the notifications that opening a link depends on.
  EXPECT_EQ(ENM_CHANGE | ENM_REQUESTRESIZE | ENM_SELCHANGE | ENM_PROTECTED | ENM_LINK, mask);
  EXPECT_EQ(1, SendMessageW(window, EM_GETAUTOURLDETECT, 0, 0));
  EXPECT_EQ(2147483646, SendMessageW(window, EM_GETLIMITTEXT, 0, 0));
  RECT bounds{}, client{};
  GetWindowRect(window, &bounds);
  GetClientRect(window, &client);
  // A client rectangle starts at 0, so its bottom is its height. Only the height can be used here:
  // the vertical bar takes width away, while above and below there is just the frame, one pixel
  // each.
  EXPECT_EQ(2, bounds.bottom - bounds.top - client.bottom) << "a border of one pixel";
}

TEST(SetupUIControls, TheControlsServicesFreeTheRichEditAndLoadItAgain) {
  ASSERT_NE(nullptr, kpRichEditModule());
  kpStopControlsServices();
  EXPECT_EQ(nullptr, kpRichEditModule());
  kpStartControlsServices();
  ASSERT_NE(nullptr, kpRichEditModule());
  // Loading into a new viewer shows that the library loaded the second time can make a working
  // window, not only that its handle is set.
  TViewerOnForm on;
  LoadText(on.Viewer, L"After a restart");
  EXPECT_EQ(L"After a restart", WindowText(on.Viewer));
}

// A copy from the viewer leaves the rich edit's data object on the clipboard; the stop turns it
// into plain data before the library goes, so no later reader calls into freed code.
TEST(SetupUIControlsClipboardOnDisplay, ACopyFromTheViewerStaysOnTheClipboardAfterTheRichEditGoes) {
  {
    // The inner block destroys the viewer and its window before the services are stopped, so no
    // rich edit window is left when its library is freed.
    TViewerOnForm on;
    LoadText(on.Viewer, L"Copied from the license");
    // Characters 0 to 6 are "Copied", the word that must be found on the clipboard later.
    SendMessageW(on.Viewer->Handle(), EM_SETSEL, 0, 6);
    SendMessageW(on.Viewer->Handle(), WM_COPY, 0, 0);
  }
  // The order of the program's end: the controls' services, then OLE, which lets go of what this
  // process left on the clipboard.
  kpStopControlsServices();
  kpStopClipboard();
  TClipboard clipboard;
  // Read while both services are stopped, so the text has to come from plain data that needs
  // neither of them.
  EXPECT_EQ(L"Copied", kpClipboardGetText(clipboard));
  // Started in the reverse order of the stop. Later cases rely on both services running, and the
  // second read shows that the start leaves the clipboard's content alone.
  kpStartClipboard();
  kpStartControlsServices();
  EXPECT_EQ(L"Copied", kpClipboardGetText(clipboard));
}

TEST(SetupUIControls, TheTextTakesTheStylesTextColourAndAFontChangeIsIgnored) {
  TViewerOnForm on;
  on.Viewer->Style()->ColorText()->SetAsColor(0x336699);
  LoadText(on.Viewer, L"Coloured text");
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  // From 0 to -1 selects the whole text. For a selection the rich edit sets CFM_COLOR in the mask
  // only when the colour is the same throughout, so the mask check covers every character.
  SendMessageW(on.Viewer->Handle(), EM_SETSEL, 0, -1);
  SendMessageW(on.Viewer->Handle(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  EXPECT_NE(0u, format.dwMask & CFM_COLOR);
  // TColor and COLORREF both keep red in the lowest byte, so the number can be compared without
  // conversion.
  EXPECT_EQ(0x336699u, format.crTextColor);

  CHARFORMAT2W before{};
  before.cbSize = sizeof(before);
  SendMessageW(on.Viewer->Handle(), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&before));
  TOwned<TFont> big = MakeOwned<TFont>();
  // A height far from the usual one, so that a font that did get through would show in yHeight.
  big->SetHeight(-40);
  on.Viewer->SetFont(big.get());
  CHARFORMAT2W after{};
  after.cbSize = sizeof(after);
  SendMessageW(on.Viewer->Handle(), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&after));
  EXPECT_EQ(before.yHeight, after.yHeight);
  EXPECT_EQ(std::wstring(before.szFaceName), std::wstring(after.szFaceName));
}

TEST(SetupUIControls, PaintedIntoADibTheViewerShowsItsContentColour) {
  TViewerOnForm on;
  on.Viewer->Style()->ColorContent()->SetAsColor(0x2040C0);
  LoadText(on.Viewer, L"Painted");
  const auto dib = PaintControl(on.Viewer);
  WriteSamplePicture(*dib, L"SetupUIControls.RichViewer.Painted.png");
  // Ten pixels in from the lower right corner of the client area, far from the short line of text
  // at the top left.
  EXPECT_EQ(DibColor(0x2040C0), dib->Pixel(on.Viewer->ClientWidth() - 10, on.Viewer->ClientHeight() - 10));
}

TEST(SetupUIControls, TheViewerWantsArrowsAndCharactersButNotTabEnterOrEscape) {
  TViewerOnForm on;
  on.Viewer->HandleNeeded();
  const LRESULT code = on.Viewer->Perform(WM_GETDLGCODE);
  // Either of these bits would make the form leave Tab, Enter and Escape to the viewer, and the
  // check box and the buttons would not be reached from it.
  EXPECT_EQ(0, code & (DLGC_WANTTAB | DLGC_WANTALLKEYS));
  EXPECT_NE(0, code & DLGC_WANTARROWS);
  EXPECT_NE(0, code & DLGC_WANTCHARS);
}

// A link notification as the rich edit sends it, for the characters First to Last.
LRESULT NotifyLink(TKelpRichViewer* viewer, UINT mouseMessage, LONG first, LONG last) {
  ENLINK link{};
  link.nmhdr.hwndFrom = viewer->Handle();
  link.nmhdr.idFrom = 0;
  link.nmhdr.code = EN_LINK;
  link.msg = mouseMessage;
  link.chrg = CHARRANGE{first, last};
  // Sent to the parent, because that is where a control's WM_NOTIFY goes; the viewer sees it only
  // if the parent hands it on. SendMessageW returns after the handling, so callers can look at the
  // result at once.
  return SendMessageW(viewer->Parent()->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&link));
}

using SetupUIControlsLinks = TRecordedShellTest;

TEST_F(SetupUIControlsLinks, OnlyTheLeftReleaseOnARangeOfMoreThanOneCharacterOpensIt) {
  TViewerOnForm on;
  LoadText(on.Viewer, L"See example.com/x or a.");
  const std::wstring page = L"example.com/x";
  // "example.com/x" starts at 4 and has 13 characters, so the range is 4 to 17. The press and the
  // move carry this valid range, which leaves the mouse message as the only reason not to open it.
  NotifyLink(on.Viewer, WM_LBUTTONDOWN, 4, 4 + static_cast<LONG>(page.size()));
  NotifyLink(on.Viewer, WM_MOUSEMOVE, 4, 4 + static_cast<LONG>(page.size()));
  NotifyLink(on.Viewer, WM_LBUTTONUP, 21, 22);  // "a": one character
  NotifyLink(on.Viewer, WM_LBUTTONUP, 21, 21);
  EXPECT_TRUE(TShellRecorder::Opened.empty());
  NotifyLink(on.Viewer, WM_LBUTTONUP, 4, 4 + static_cast<LONG>(page.size()));
  EXPECT_EQ(std::vector<std::wstring>{Web(L"https://example.com/x")}, TShellRecorder::Opened)
      << "opened at once, on the calling thread; a bare address takes the secure web scheme";
}

// ---- On the display: the real mouse, the keyboard and the screen -------------------------------

// Clicks the real left button over the middle of the first character after Text's start in the
// viewer: the cursor moved with SendInput, then the button pressed and released.
void ClickOnText(TKelpRichViewer* viewer, const std::wstring& shown, const std::wstring& text) {
  const size_t at = shown.find(text);
  // A fatal assertion leaves only this function; the calling case goes on to its own checks.
  ASSERT_NE(std::wstring::npos, at) << testing::PrintToString(text);
  POINTL first{}, next{};
  // The rich edit counts a line end as one character.
  LONG index = static_cast<LONG>(at);
  for (size_t i = 0; i < at; ++i)
    index -= shown[i] == L'\n';
  // Asks for the left edges of the link's third and fourth characters. The point halfway between
  // them lies within the third, well inside the link and not at its edge.
  SendMessageW(viewer->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&first), index + 2);
  SendMessageW(viewer->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&next), index + 3);
  const POINT point = viewer->ClientToScreen(POINT{(first.x + next.x) / 2, first.y + 5});
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[3] = {};
  inputs[0].type = INPUT_MOUSE;
  // Absolute coordinates divide the screen into 65536 steps, and the added 1 keeps the result from
  // falling into the pixel before. At a width of 1920, x = 1000 gives 34133, which scales back to
  // 999.99; 34134 gives 1000.02.
  inputs[0].mi.dx = MulDiv(point.x, 65536, width) + 1;
  inputs[0].mi.dy = MulDiv(point.y, 65536, height) + 1;
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[2].type = INPUT_MOUSE;
  inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // One call for the three events, so no other input can come between the move, the press and the
  // release.
  ASSERT_EQ(3u, SendInput(3, inputs, sizeof(INPUT)));
  ASSERT_TRUE(PumpMessagesUntil([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; }));
}

class SetupUIControlsLinksOnDisplay : public SetupUIControlsLinks {
protected:
  void SetUp() override {
    SetupUIControlsLinks::SetUp();
    // Parks the cursor away from the forms before and after each case, so that no window of the
    // next one appears under it.
    TMouse::SetCursorPos(POINT{5, 5});
  }
  void TearDown() override {
    TMouse::SetCursorPos(POINT{5, 5});
    SetupUIControlsLinks::TearDown();
  }
};

TEST_F(SetupUIControlsLinksOnDisplay, ARealClickOnADetectedLinkOpensOnlyWebAndMailLinks) {
  TTempDir dir;
  kpSetLogFileName(dir.WriteFile(L"links.log", ""));
  TViewerOnForm on;
  const std::wstring text =
      L"Web: https://example.com/a\r\nBare: www.example.org\r\nMail: mailto:a@b.c\r\nFile: file:///C:/windows/notepad.exe\r\n";
  LoadText(on.Viewer, text);
  on.Form->Show();
  // The form must be on the screen with its messages handled before a click, as the real mouse
  // hits whatever is visible at the point.
  PumpPendingMessages();
  const struct {
    const wchar_t* Link;
    const wchar_t* Opened;  // null: nothing
  } rows[] = {
      {L"https://example.com/a", L"https://example.com/a"},
      {L"www.example.org", L"https://www.example.org"},
      {L"mailto:a@b.c", L"mailto:a@b.c"},
      {L"file:///C:/windows/notepad.exe", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.Link)));
    TShellRecorder::Opened.clear();
    ClickOnText(on.Viewer, text, row.Link);
    if (row.Opened != nullptr) {
      EXPECT_TRUE(PumpMessagesUntil([] { return !TShellRecorder::Opened.empty(); }));
      EXPECT_EQ(std::vector<std::wstring>{Web(row.Opened)}, TShellRecorder::Opened);
    } else {
      // A refused link gives no event to wait for, so the messages already queued are handled and
      // the list must still be empty.
      PumpPendingMessages();
      EXPECT_TRUE(TShellRecorder::Opened.empty());
    }
  }
  kpSetLogFileName(L"");
  EXPECT_NE(std::string::npos, dir.ReadFile(L"links.log").find("Link not opened: file:///C:/windows/notepad.exe"));
}

class SetupUIControlsOnDisplay : public TForcedThemeTest {};

// Once the form and the viewer have painted what was invalid.
bool Painted(TViewerOnForm& on) {
  // GetUpdateRect returns zero once nothing is left to paint. When the time runs out the result is
  // false, so callers assert it before reading the screen.
  return PumpMessagesUntil([&] {
    return !GetUpdateRect(on.Form->Handle(), nullptr, FALSE) && !GetUpdateRect(on.Viewer->Handle(), nullptr, FALSE);
  });
}

// The pixels of Shot's outermost ring that are not Color.
int RingPixelsNotOf(const TTestDib& shot, uint32_t color) {
  // A corner belongs to a row and a column and is counted twice: a 3 by 3 shot that is wrong
  // everywhere gives 12 for its 8 ring pixels. Rely only on the comparison with 0.
  int wrong = 0;
  for (int x = 0; x < shot.Width(); ++x)
    wrong += (shot.Pixel(x, 0) != color) + (shot.Pixel(x, shot.Height() - 1) != color);
  for (int y = 0; y < shot.Height(); ++y)
    wrong += (shot.Pixel(0, y) != color) + (shot.Pixel(shot.Width() - 1, y) != color);
  return wrong;
}

// The colours of the viewer's window on the screen: a pixel of its empty area and every pixel of
// its outermost ring. The screen is read again until it shows them (the system may paint a frame
// a moment after the client area), or the time is up.
void ExpectScreenColours(TKelpRichViewer* viewer, const wchar_t* picture) {
  RECT bounds{};
  GetWindowRect(viewer->Handle(), &bounds);
  const uint32_t content = DibColor(ColorToRGB(viewer->Style()->ColorContent()->GetAsColor()));
  const uint32_t border = DibColor(ColorToRGB(viewer->Style()->ColorBorder()->GetAsColor()));
  // If the two colours were equal, a missing frame could not be told from a painted one.
  ASSERT_NE(content, border);
  const RECT client = viewer->ClientRect();
  // Client coordinates are used on a picture of the whole window, which shifts the point by the
  // width of the frame. At this distance from the edges the shift doesn't matter.
  const POINT empty{client.right - 20, client.bottom - 10};
  std::unique_ptr<TTestDib> shot;
  // The result is not checked: after a timeout the last shot is still saved, and the expectations
  // below tell which part is wrong. They need the condition to have run at least once, since it is
  // what fills shot.
  PumpMessagesUntil([&] {
    shot = CaptureScreen(bounds);
    return shot->Pixel(empty.x, empty.y) == content && RingPixelsNotOf(*shot, border) == 0;
  });
  WriteSamplePicture(*shot, picture);
  EXPECT_EQ(content, shot->Pixel(empty.x, empty.y)) << "an empty area";
  EXPECT_EQ(0, RingPixelsNotOf(*shot, border)) << "pixels of the frame not in the border colour";
}

TEST_F(SetupUIControlsOnDisplay, TheScreenShowsTheStylesContentAndFrameAndBothFollowTheSkin) {
  SetDark(false);
  TViewerOnForm on(RECT{700, 150, 1020, 390});
  on.Viewer->SetScrollBars(ssVertical);
  LoadText(on.Viewer, L"License\r\nSecond line");
  on.Form->Show();
  ASSERT_TRUE(Painted(on));
  // Kept so that the dark skin can be shown to change the colour; otherwise the second look at the
  // screen could pass with nothing changed.
  const TColor lightContent = on.Viewer->Style()->ColorContent()->GetAsColor();
  ExpectScreenColours(on.Viewer, L"SetupUIControls.RichViewer.Light.png");

  SetDark(true);
  ASSERT_TRUE(Painted(on));
  EXPECT_NE(lightContent, on.Viewer->Style()->ColorContent()->GetAsColor());
  ExpectScreenColours(on.Viewer, L"SetupUIControls.RichViewer.Dark.png");

  // Placed below the first form, from y = 420 where that one ends at 390, so neither covers the
  // other in the capture. It checks creation under the dark skin, while the first viewer checks
  // the switch.
  TViewerOnForm made(RECT{700, 420, 1020, 660});
  LoadText(made.Viewer, L"Made under the dark skin");
  made.Form->Show();
  ASSERT_TRUE(Painted(made));
  ExpectScreenColours(made.Viewer, L"SetupUIControls.RichViewer.MadeDark.png");
}

// A form with the viewer, a check box after it and a default and a cancel button.
struct TViewerForm : TViewerOnForm {
  TKelpCheckBox* Box = nullptr;
  TClickCounter DefaultClicks, CancelClicks;

  TViewerForm() {
    // Made after the viewer and before the buttons, which puts it next in the tab order. The
    // keyboard case expects Tab to land here.
    Box = New<TKelpCheckBox>(Form.get());
    Box->SetParent(Form.get());
    Box->SetBounds(10, 190, 150, 20);
    Box->SetCaption(L"I accept");
    // The default button is the one Enter clicks and the cancel button the one Escape clicks, with
    // a separate counter for each.
    AddButton(L"Next", 170, DefaultClicks)->SetDefault(true);
    AddButton(L"Cancel", 250, CancelClicks)->SetCancel(true);
  }
  TKelpSimpleButton* AddButton(const wchar_t* caption, int left, TClickCounter& counter) {
    auto* button = New<TKelpSimpleButton>(Form.get());
    button->SetParent(Form.get());
    button->SetBounds(left, 210, 70, 25);
    button->SetCaption(caption);
    button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);
    return button;
  }
};

TEST(SetupUIControlsKeysOnDisplay, TabEnterAndEscapeReachTheFormFromTheFocusedViewer) {
  TViewerForm f;
  LoadText(f.Viewer, L"A license of\r\nthree\r\nlines");
  f.Form->Show();
  ASSERT_TRUE(FocusToStay(f.Form.get(), f.Viewer));
  // The text has three lines, so the caret has somewhere to go. If the viewer did not ask for
  // arrows, the form would use the key to move the focus.
  PressKey(VK_DOWN);
  EXPECT_TRUE(f.Viewer->Focused()) << "arrows stay with the viewer";
  PressKey(VK_TAB);
  EXPECT_TRUE(PumpMessagesUntil([&] { return f.Box->Focused(); })) << "Tab moves on to the check box";

  // Tab has moved the focus to the check box, so the viewer needs it back for Enter and Escape to
  // start from there.
  ASSERT_TRUE(FocusToStay(f.Form.get(), f.Viewer));
  PressKey(VK_RETURN);
  EXPECT_EQ(1, f.DefaultClicks.Clicks) << "Enter reaches the default button";
  PressKey(VK_ESCAPE);
  EXPECT_EQ(1, f.CancelClicks.Clicks) << "Escape reaches the cancel button";
  // The keys pressed in the viewer must not have changed its text, for example by a line end from
  // Enter.
  EXPECT_EQ(L"A license of\r\nthree\r\nlines", WindowText(f.Viewer));
}

}  // namespace
