// The wizard's painting and keyboard as a person meets them: what the path edit shows after its
// text changes and after a page that covered it hides, which controls the keyboard reaches and
// what its keys do there, the license viewer's wheel, font and dark bar, and the window's icon.
// Each case is one scenario in a Wine prefix of its own (run-scenario.sh); its pictures and dumps
// stay in build/e2e/<case>/. Wine draws every face with its own fonts: the probes compare
// pictures with pictures and count colours, never text widths.
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "ScenarioSteps.h"
#include "SetupDriver.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {


// Every window of the wizard painted anew from its frame down, which shows what the windows hold
// now whatever was on the screen before.
void RepaintAll(HWND wizard) {
  RedrawWindow(wizard, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The pixels of Rect in Picture whose three channels are all below Limit.
int DarkPixels(const TTestDib& picture, const RECT& rect, int limit) {
  int count = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) {
      const uint32_t c = picture.Pixel(x, y);
      if (static_cast<int>((c >> 16) & 0xFF) < limit && static_cast<int>((c >> 8) & 0xFF) < limit &&
          static_cast<int>(c & 0xFF) < limit)
        ++count;
    }
  return count;
}

// The showing control of the page whose class is ClassName; std::runtime_error when none.
const TJsonValue& OnPageOfClass(const TJsonValue& dump, const std::wstring& className) {
  const std::vector<const TJsonValue*> found = ShowingOfClass(*ShownPage(dump), className);
  if (found.empty())
    throw std::runtime_error("no showing " + Narrow(className) + " on the page");
  return *found.front();
}

// Moves the keyboard's focus onto the Normal radio button with a click (it is checked already),
// so that no caret blinks in the path edit while it is photographed.
void FocusTheNormalRadio(TSetupDriver& driver) {
  driver.Click(*ControlOnPage(driver.Dump(), L"CB2"));
  driver.WaitUntil("the Normal radio button focused", [](const TJsonValue& d) {
    const TJsonValue* radio = ControlOnPage(d, L"CB2");
    return radio != nullptr && IsTrue((*radio)[L"focused"]) && IsTrue((*radio)[L"checked"]);
  });
}

// Closes the wizard before the run: the close box, then OK to the close question.
void CloseBeforeTheRun(TSetupDriver& driver, HWND wizard) {
  driver.Close(wizard);
  const TJsonValue asked = driver.WaitUntil("the close question", [](const TJsonValue& d) {
    const TJsonValue* box = FindForm(d, kMessageDialogClass);
    return box != nullptr && IsTrue((*box)[L"showing"]) && IsTrue((*box)[L"active"]);
  });
  const std::vector<const TJsonValue*> ok = FindControls(*FindForm(asked, kMessageDialogClass), [](const TJsonValue& c) {
    return IsText(c[L"class"], L"TKelpButton") && IsText(c[L"text"], SampleText(L"Common", L"lOk"));
  });
  ASSERT_EQ(1u, ok.size());
  driver.Click(*ok[0]);
  driver.WaitForNoWindow(kWizardClass);
  driver.WaitForExit();
}

}  // namespace

// The destination edit shows only its current text: after Portable and back to Normal, after
// typing past its width, and after Back from the integration page, whose first box lay over it.
// Each picture of the edit is the same as a fresh paint of the whole window shows, and the
// default path looks as it did at first when it comes back.
TEST(ZorbSetupOnDisplay, PathEditShowsOnlyItsText) {
  TProductStateLock productState;
  TSetupDriver driver(L"PathEditShowsOnlyItsText");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageSetup");
  const RECT edit = RectOf(*ControlOnPage(dump, L"PathEdit"));
  FocusTheNormalRadio(driver);
  const std::unique_ptr<TTestDib> first = driver.CaptureOf(wizard, edit, L"edit-first");

  SetBox(driver, L"CB3", true);
  const std::unique_ptr<TTestDib> portable = driver.CaptureOf(wizard, edit, L"edit-portable");
  RepaintAll(wizard);
  EXPECT_EQ(0, Differences(*portable, *driver.CaptureOf(wizard, edit, L"edit-portable-repainted")))
      << "the portable path alone";
  SetBox(driver, L"CB2", true);
  EXPECT_EQ(0, Differences(*first, *driver.CaptureOf(wizard, edit, L"edit-normal-again")))
      << "the default path as it was at first";

  // Typed past the edit's width: the text scrolls; Tab takes the keyboard to Browse... (no caret).
  driver.Click(*ControlOnPage(driver.Dump(), L"PathEdit"));
  driver.PressKey(VK_END);
  driver.Type(L"\\A folder whose name is longer than the edit is wide\\and one more below it");
  driver.PressKey(VK_TAB);
  driver.WaitUntil("Browse... focused", [](const TJsonValue& d) {
    const TJsonValue* e = ControlOnPage(d, L"PathEdit");
    return e != nullptr && (*e)[L"focusedButton"].AsInt() == 0;
  });
  const std::unique_ptr<TTestDib> typed = driver.CaptureOf(wizard, edit, L"edit-typed");
  RepaintAll(wizard);
  EXPECT_EQ(0, Differences(*typed, *driver.CaptureOf(wizard, edit, L"edit-typed-repainted"))) << "the typed text alone";

  // The integration page hides again: nothing of it stays over the edit.
  FocusTheNormalRadio(driver);
  const std::unique_ptr<TTestDib> beforeNext = driver.CaptureOf(wizard, edit, L"edit-before-next");
  ClickNext(driver);
  driver.CaptureWindow(wizard, L"integration");
  driver.ClickNamed(kWizardClass, L"bBack");
  driver.WaitForPage(L"PageSetup");
  FocusTheNormalRadio(driver);
  driver.CaptureWindow(wizard, L"back");
  EXPECT_EQ(0, Differences(*beforeNext, *driver.CaptureOf(wizard, edit, L"edit-back"))) << "the edit after Back";
  CloseBeforeTheRun(driver, wizard);
}

// Every control that takes a click takes the keyboard: Next shows its focus frame on the welcome
// page; Escape asks the close question; the arrows select the installation type; Tab reaches
// Browse..., whose Space opens the folder browser, as F4 and Alt+Down in the edit do; Enter in
// the ready page's summary starts the installation; Finish shows its frame while it has the
// focus and loses it with the focus. The window carries the product's icon.
TEST(ZorbSetupOnDisplay, KeyboardReachesEveryControl) {
  TProductStateLock productState;
  TSetupDriver driver(L"KeyboardReachesEveryControl");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = driver.WaitForPage(L"PageWelcome");
  // WM_GETICON asked inside the installer (the hooks' dump): Wine answers it only there.
  EXPECT_TRUE(IsTrue((*FindForm(dump, kWizardClass))[L"bigIcon"])) << "the big icon";
  EXPECT_TRUE(IsTrue((*FindForm(dump, kWizardClass))[L"smallIcon"])) << "the small icon";
  RECT window{};
  GetWindowRect(wizard, &window);
  driver.Capture(RECT{window.left, window.top, window.right, window.top + 24}, L"title");

  // The focused Next: its frame is what tells its picture from the unfocused one, which the
  // setup page shows with the focus on a radio button (the welcome page has no other control).
  dump = driver.WaitUntil("Next focused", [](const TJsonValue& d) {
    const TJsonValue* next = ControlOnWizard(d, L"bNext");
    return next != nullptr && IsTrue((*next)[L"focused"]);
  });
  const RECT next = RectOf(*ControlOnWizard(dump, L"bNext"));
  driver.MoveTo(POINT{window.left + 5, window.bottom - 5});
  const std::unique_ptr<TTestDib> focused = driver.CaptureOf(wizard, next, L"next-focused");

  // Escape: the close question, which Escape answers with No.
  driver.Activate(wizard);
  driver.PressKey(VK_ESCAPE);
  HWND question = driver.WaitForWindow(kMessageDialogClass);
  driver.CaptureWindow(question, L"escape-question");
  driver.PressKey(VK_ESCAPE);
  driver.WaitForNoWindow(kMessageDialogClass);
  EXPECT_TRUE(IsWindow(wizard));

  // The arrows move the check between the installation types.
  dump = WalkTo(driver, L"PageSetup");
  FocusTheNormalRadio(driver);
  driver.MoveTo(POINT{window.left + 5, window.bottom - 5});
  const std::unique_ptr<TTestDib> unfocused = driver.CaptureOf(wizard, next, L"next-unfocused");
  EXPECT_GT(Differences(*focused, *unfocused), 0) << "the focus frame on Next";
  const auto checked = [](const wchar_t* name) {
    return [name](const TJsonValue& d) {
      const TJsonValue* radio = ControlOnPage(d, name);
      return radio != nullptr && IsTrue((*radio)[L"checked"]) && IsTrue((*radio)[L"focused"]);
    };
  };
  driver.PressKey(VK_UP);
  driver.WaitUntil("Portable checked by the Up arrow", checked(L"CB3"));
  driver.CaptureWindow(wizard, L"arrow-portable");
  driver.PressKey(VK_DOWN);
  driver.WaitUntil("Normal checked by the Down arrow", checked(L"CB2"));

  // Tab from the text reaches Browse..., Space opens the browser; Escape closes it.
  const RECT edit = RectOf(*ControlOnPage(dump, L"PathEdit"));
  driver.Click(*ControlOnPage(dump, L"PathEdit"));
  driver.PressKey(VK_TAB);
  driver.WaitUntil("Browse... focused", [](const TJsonValue& d) {
    const TJsonValue* e = ControlOnPage(d, L"PathEdit");
    return e != nullptr && IsTrue((*e)[L"focused"]) && (*e)[L"focusedButton"].AsInt() == 0;
  });
  driver.CaptureOf(wizard, edit, L"browse-focused");
  // Each way opens the folder browser; Escape closes it and the edit has the focus again, in its
  // text.
  const auto browseWith = [&](const std::function<void()>& keys, const wchar_t* name) {
    keys();
    HWND browser = driver.WaitForWindow(kFolderBrowserClass);
    driver.CaptureWindow(browser, name);
    driver.Activate(browser);
    driver.PressKey(VK_ESCAPE);
    driver.WaitForNoWindow(kFolderBrowserClass);
    driver.Activate(wizard);
    driver.WaitUntil("the edit's text focused again", [](const TJsonValue& d) {
      const TJsonValue* e = ControlOnPage(d, L"PathEdit");
      return e != nullptr && IsTrue((*e)[L"focused"]) && (*e)[L"focusedButton"].AsInt() == -1;
    });
  };
  browseWith([&] { driver.PressKey(VK_SPACE); }, L"browser-space");
  // F4 and Alt+Down in the text open it too.
  browseWith([&] { driver.PressKey(VK_F4); }, L"browser-f4");
  browseWith([&] { driver.PressChord(VK_MENU, VK_DOWN); }, L"browser-alt-down");

  // Enter in the summary presses Install.
  dump = WalkTo(driver, L"PageReadyToInstall");
  driver.Click(OnPageOfClass(dump, L"TKelpMemo"));
  driver.WaitUntil("the summary focused",
                   [](const TJsonValue& d) { return IsTrue(OnPageOfClass(d, L"TKelpMemo")[L"focused"]); });
  driver.PressKey(VK_RETURN);
  dump = driver.WaitUntil("the installation started by Enter", [](const TJsonValue& d) {
    const std::wstring page = ShownPageName(d);
    return page == L"PageInstall" || page == L"PageFinish";
  });

  // The finish page: Finish focused, with its frame.
  dump = driver.WaitForPage(L"PageFinish", 40000);
  // The keys go to the foreground window, which the run's end need not leave to the wizard.
  driver.Activate(wizard);
  dump = driver.WaitUntil("Finish focused", [](const TJsonValue& d) {
    const TJsonValue* finish = ControlOnWizard(d, L"bNext");
    return finish != nullptr && IsTrue((*finish)[L"focused"]);
  });
  const RECT finish = RectOf(*ControlOnWizard(dump, L"bNext"));
  driver.MoveTo(POINT{window.left + 5, window.bottom - 5});
  const std::unique_ptr<TTestDib> finishFocused = driver.CaptureOf(wizard, finish, L"finish-focused");
  driver.CaptureWindow(wizard, L"finish");
  // Tab takes the focus to the check box beside it: Finish, still the default button, keeps its
  // look but not its frame, as a repaint of the whole wizard shows it.
  driver.PressKey(VK_TAB);
  driver.WaitUntil("the focus off Finish", [](const TJsonValue& d) {
    const TJsonValue* n = ControlOnWizard(d, L"bNext");
    return n != nullptr && !IsTrue((*n)[L"focused"]);
  });
  const std::unique_ptr<TTestDib> finishLeft = driver.CaptureOf(wizard, finish, L"finish-unfocused");
  driver.CaptureWindow(wizard, L"finish-tab");
  RepaintAll(wizard);
  const std::unique_ptr<TTestDib> finishRepainted = driver.CaptureOf(wizard, finish, L"finish-repainted");
  EXPECT_GT(Differences(*finishFocused, *finishRepainted), 0) << "the focused Finish showed its frame";
  EXPECT_EQ(0, Differences(*finishLeft, *finishRepainted)) << "Finish lost its frame with the focus";
  EXPECT_EQ(0u, Finish(driver));
}

// The license in the page's font (not the rich edit's bold system font); a wheel notch over it
// scrolls it; its vertical bar is the skin's, beside the text.
TEST(ZorbSetupOnDisplay, LicenseViewerScrollsWithTheWheel) {
  TProductStateLock productState;
  TSetupDriver driver(L"LicenseViewerScrollsWithTheWheel");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageLicense");
  const TJsonValue& viewer = OnPageOfClass(dump, L"TKelpRichViewer");
  EXPECT_EQ(viewer[L"fontName"].AsString(), viewer[L"textFace"].AsString()) << "the page's font";
  EXPECT_FALSE(IsTrue(viewer[L"textBold"])) << "not bold";
  EXPECT_EQ(0, viewer[L"firstLine"].AsInt());
  const RECT bounds = RectOf(viewer);
  const std::unique_ptr<TTestDib> before = driver.CaptureOf(wizard, bounds, L"license");
  const TJsonValue& bar = OnPageOfClass(dump, L"TKelpRichViewerBar");
  const RECT barBounds = RectOf(bar);
  EXPECT_EQ(bounds.right - 1, barBounds.right) << "the bar inside the viewer's frame";
  EXPECT_GT(barBounds.bottom - barBounds.top, (bounds.bottom - bounds.top) / 2);

  driver.Wheel(CenterOf(bounds), -1);
  dump = driver.WaitUntil("the license scrolled by a wheel notch", [](const TJsonValue& d) {
    return OnPageOfClass(d, L"TKelpRichViewer")[L"firstLine"].AsInt() > 0;
  });
  EXPECT_GT(Differences(*before, *driver.CaptureOf(wizard, bounds, L"license-wheeled")), 0);
  driver.CaptureWindow(wizard, L"PageLicense-wheeled");
  // Over the bar the wheel scrolls the text too; the sample's license is a few lines longer than
  // the page, so the notch back goes up.
  const int64_t line = OnPageOfClass(dump, L"TKelpRichViewer")[L"firstLine"].AsInt();
  driver.Wheel(CenterOf(barBounds), 1);
  driver.WaitUntil("the license scrolled back by a notch over its bar", [line](const TJsonValue& d) {
    return OnPageOfClass(d, L"TKelpRichViewer")[L"firstLine"].AsInt() < line;
  });
  driver.CaptureWindow(wizard, L"PageLicense");
  CloseBeforeTheRun(driver, wizard);
}

// In dark mode (scenario-registry.txt) the license viewer is dark, its scroll bar too.
TEST(ZorbSetupOnDisplay, LicenseViewerInTheDark) {
  TProductStateLock productState;
  TSetupDriver driver(L"LicenseViewerInTheDark");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageLicense");
  const RECT bounds = RectOf(OnPageOfClass(dump, L"TKelpRichViewer"));
  const RECT bar = RectOf(OnPageOfClass(dump, L"TKelpRichViewerBar"));
  driver.CaptureWindow(wizard, L"PageLicense");
  const std::unique_ptr<TTestDib> viewer = driver.CaptureOf(wizard, bounds, L"viewer");
  const RECT inside = RectIn(bar, POINT{bounds.left, bounds.top});
  EXPECT_GT(DarkPixels(*viewer, inside, 0x80), Area(inside) * 3 / 4) << "a dark bar";
  const RECT text{2, 2, inside.left - 2, viewer->Height() - 2};
  EXPECT_GT(DarkPixels(*viewer, text, 0x80), Area(text) * 3 / 4) << "a dark viewer";
  CloseBeforeTheRun(driver, wizard);
}
