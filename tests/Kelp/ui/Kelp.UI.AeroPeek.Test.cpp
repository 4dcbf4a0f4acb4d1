/*
 * Checks TKelpAeroPeek against a fake taskbar list and a fake window manager. The fakes write each
 * call of interest as one line through Record into the running test's list, and the cases compare
 * these lines. The fixture swaps the global hooks for the fakes, makes a form with a window and
 * puts everything back in TearDown; MakePeek adds the peek and forgets its opening calls. One case
 * runs without the fixture, to show that under Wine the peek leaves the form and the taskbar
 * alone.
 */
#include "Kelp.UI.AeroPeek.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Host.h"
#include "Kelp.UI.SystemApi.h"
#include "Platform.Forms.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <dwmapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What reached the taskbar, one line per call.
std::vector<std::string>* GCalls = nullptr;
// Calls that arrive while no fixture is set up are dropped, since GCalls is null then.
void Record(const std::string& call) {
  if (GCalls != nullptr)
    GCalls->push_back(call);
}

// Copies of the buttons last handed over, kept because the caller's array need not outlive the
// call.
std::vector<THUMBBUTTON> GButtons;

// The taskbar list of a real Windows desktop, as far as the peek speaks to it.
class TFakeTaskbarList final : public TSystemInterface<ITaskbarList3> {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** obj) override {
    *obj = nullptr;
    // COM asks for a null result along with the failure, hence the line before.
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
  // The count is only kept for checking; the object is a member of the fixture, so reaching zero
  // must not delete it.
  ULONG STDMETHODCALLTYPE Release() override { return --References; }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG completed, ULONGLONG total) override {
    Record("value " + std::to_string(completed) + " " + std::to_string(total));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG flags) override {
    Record("state " + std::to_string(flags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT count, LPTHUMBBUTTON buttons) override {
    Record("add " + std::to_string(count));
    GButtons.assign(buttons, buttons + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT count, LPTHUMBBUTTON buttons) override {
    Record("update " + std::to_string(count));
    GButtons.assign(buttons, buttons + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
  // The first reference stands for the fixture itself, so the count is 1 again once the peek has
  // let go of its own.
  ULONG References = 1;
};

TFakeTaskbarList* GTaskbar = nullptr;
int GFactoryCalls = 0;

HRESULT WINAPI RecordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD) {
  // The value is read as a BOOL whatever the attribute is, so this fake fits only attributes of
  // that size.
  Record("attribute " + std::to_string(attribute) + " " + std::to_string(*static_cast<const BOOL*>(value)));
  return S_OK;
}
std::string BitmapSize(HBITMAP bitmap) {
  // Zeroed first, so a handle that GetObjectW rejects is reported as "0x0".
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  return std::to_string(info.bmWidth) + "x" + std::to_string(info.bmHeight);
}
HRESULT WINAPI RecordInvalidate(HWND) {
  Record("invalidate");
  return S_OK;
}
HRESULT WINAPI RecordThumbnail(HWND, HBITMAP bitmap, DWORD) {
  Record("thumbnail " + BitmapSize(bitmap));
  return S_OK;
}
HRESULT WINAPI RecordLivePreview(HWND, HBITMAP bitmap, POINT*, DWORD flags) {
  Record("preview " + BitmapSize(bitmap) + " " + std::to_string(flags));
  return S_OK;
}

using TAeroNotingForm = TMessageNotingOf<TForm>;

// Under Wine the peek must stay out of the way, whatever the taskbar list answers.
TEST(KelpUIAeroPeek, UnderWineNothingIsTouchedAndTheProgressIsOnlyKept) {
  // The case has a meaning only under Wine, so it fails at once anywhere else.
  ASSERT_TRUE(kpSystemIsWine());
  const TKelpCreateTaskbarList savedFactory = kpCreateTaskbarList;
  // The lambda captures nothing and therefore counts its calls in a global.
  kpCreateTaskbarList = [](ITaskbarList3** list) {
    ++GFactoryCalls;
    *list = nullptr;
    return E_FAIL;
  };
  TOwned<TAeroNotingForm> form = MakeOwned<TAeroNotingForm>();
  // The window exists before the peek does, so an unchanged window procedure cannot be put down to
  // a window still to come.
  form->HandleNeeded();
  const TKelpWndMethod before = form->WindowProc();
  {
    TOwned<TKelpAeroPeek> peek = MakeOwned<TKelpAeroPeek>(form.get());
    EXPECT_TRUE(before == form->WindowProc());
    peek->SetProgress(5, 10);
    EXPECT_EQ(5, peek->ProgressPosition());
    EXPECT_EQ(10, peek->ProgressTotal());
    EXPECT_FALSE(peek->Active());
    EXPECT_EQ(nullptr, peek->TaskbarList());
  }
  // Checked after the inner scope, so that the peek's destruction is covered too.
  EXPECT_EQ(0, GFactoryCalls);
  kpCreateTaskbarList = savedFactory;
}

// A desktop with a taskbar: not Wine, Windows 10, the fake taskbar list and a recording window
// manager.
class KelpUIAeroPeekDesktop : public testing::Test {
protected:
  // The old hooks are saved before any is replaced, and the form comes last, so whatever it
  // triggers already meets the fakes. GCalls and GTaskbar are set first because the fakes reach
  // the fixture through them.
  void SetUp() override {
    GCalls = &FCalls;
    GTaskbar = &FTaskbar;
    FSavedWine = kpHostIsWine;
    FSavedVersion = kpHostWindowsVersion;
    FSavedFactory = kpCreateTaskbarList;
    // The whole table is copied, so TearDown can undo the four replaced entries with one
    // assignment.
    FSavedDwm = kpDwmApi();
    kpHostIsWine = [] { return false; };
    kpHostWindowsVersion = [] { return TKelpWindowsVersion{10, 0, 19045}; };
    kpCreateTaskbarList = [](ITaskbarList3** list) {
      // The caller receives a reference of its own, as from a real COM factory, and has to release
      // it.
      GTaskbar->AddRef();
      *list = GTaskbar;
      return S_OK;
    };
    kpDwmApi().DwmSetWindowAttribute = &RecordAttribute;
    kpDwmApi().DwmInvalidateIconicBitmaps = &RecordInvalidate;
    kpDwmApi().DwmSetIconicThumbnail = &RecordThumbnail;
    kpDwmApi().DwmSetIconicLivePreviewBitmap = &RecordLivePreview;
    FForm = MakeOwned<TAeroNotingForm>();
    // Without a border the client area is the full 300 x 200, the size that the preview and
    // capture cases expect.
    FForm->SetBorderStyle(bsNone);
    FForm->SetBounds(100, 100, 300, 200);
    FForm->HandleNeeded();
  }
  void TearDown() override {
    // The peek goes before the form, whose window procedure it gives back, and both go before the
    // hooks are restored, because the peek still calls the window manager while it is destroyed.
    FPeek.reset();
    FForm.reset();
    kpHostIsWine = FSavedWine;
    kpHostWindowsVersion = FSavedVersion;
    kpCreateTaskbarList = FSavedFactory;
    kpDwmApi() = FSavedDwm;
    GTaskbar = nullptr;
    GCalls = nullptr;
    GButtons.clear();
  }
  // The peek on the form, with what its start sent forgotten.
  TKelpAeroPeek* MakePeek() {
    // When a case calls this repeatedly, the new peek is built before the assignment frees the old
    // one; clearing afterwards drops the calls of both.
    FPeek = MakeOwned<TKelpAeroPeek>(FForm.get());
    FCalls.clear();
    return FPeek.get();
  }
  std::vector<std::string> FCalls;
  TFakeTaskbarList FTaskbar;
  TOwned<TAeroNotingForm> FForm;
  TOwned<TKelpAeroPeek> FPeek;

private:
  TKelpHostIsWine FSavedWine = nullptr;
  TKelpHostWindowsVersion FSavedVersion = nullptr;
  TKelpCreateTaskbarList FSavedFactory = nullptr;
  TKelpDwmApi FSavedDwm{};
};

TEST_F(KelpUIAeroPeekDesktop, AFormWithAWindowIsServedAtOnce) {
  FPeek = MakeOwned<TKelpAeroPeek>(FForm.get());
  EXPECT_TRUE(FPeek->Active());
  // The order counts as well: the vector is compared as a whole. An attribute line holds the
  // attribute's number and then its value.
  const std::vector<std::string> expected = {"state 0", "attribute 10 1", "invalidate", "attribute 7 0"};
  EXPECT_EQ(expected, FCalls);
}

TEST_F(KelpUIAeroPeekDesktop, TheProgressShowsOnTheTaskbarButton) {
  struct TRow {
    const char* What;
    bool ShowPlaying;
    uint8_t State;
    int64_t Position;
    int64_t Total;
    std::vector<std::string> Expected;
  };
  // The state number is the TBPFLAG sent: 1 for the marquee, 4 for the error colour, 8 for paused.
  // The marquee sends no value line. In the last row playing progress is off, so 1 of 10 is
  // ignored and the bar is filled with 100 of 100.
  const std::vector<TRow> rows = {
      {"nothing yet", true, 0, 0, 0, {"state 0"}},
      {"no total: the marquee", true, 0, 5, 0, {"state 1"}},
      {"error colour at half", true, 2, 50, 100, {"state 4", "value 50 100"}},
      {"paused", true, 1, 3, 4, {"state 8", "value 3 4"}},
      {"status only: a full bar", false, 2, 1, 10, {"state 4", "value 100 100"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TKelpAeroPeek* peek = MakePeek();
    peek->SetShowPlayingProgress(row.ShowPlaying);
    peek->SetProgressState(row.State);
    // The two setters above may send calls of their own, which are not part of the expectation.
    FCalls.clear();
    peek->SetProgress(row.Position, row.Total);
    if (row.Position == 0 && row.Total == 0)
      peek->UpdateProgress();  // unchanged values send nothing by themselves
    EXPECT_EQ(row.Expected, FCalls);
  }
}

TEST_F(KelpUIAeroPeekDesktop, AtMostSevenButtonsGoToTheTaskbarOnceAndAreUpdatedAfter) {
  TKelpAeroPeek* peek = MakePeek();
  // The update bracket gathers the eight additions and all property changes into the single call
  // expected after EndUpdate.
  peek->Buttons()->BeginUpdate();
  for (int i = 0; i < 8; ++i) {
    TKelpAeroPeekButton* button = peek->Buttons()->Add();
    button->SetImageIndex(i);
    // Each button gets its own letter, 'a' for the first and 'd' for index 3. The 300 characters
    // exceed the 260 of szTip, so 259 and the terminator remain.
    button->SetHint(std::wstring(300, L'a' + i));
  }
  peek->Buttons()->Items(1)->SetEnabled(false);
  peek->Buttons()->EndUpdate();
  EXPECT_EQ(std::vector<std::string>{"add 7"}, FCalls);
  ASSERT_EQ(7u, GButtons.size());
  // 13 is 1 + 4 + 8, the mask bits for the image index, the tooltip and the flags, which are the
  // fields checked below.
  EXPECT_EQ(13u, static_cast<unsigned>(GButtons[0].dwMask));
  // A button's id is its index, which is also what a click sends back.
  EXPECT_EQ(3u, GButtons[3].iId);
  EXPECT_EQ(3u, GButtons[3].iBitmap);
  EXPECT_EQ(std::wstring(259, L'd'), GButtons[3].szTip);
  EXPECT_EQ(THBF_DISABLED, GButtons[1].dwFlags);
  EXPECT_EQ(THBF_ENABLED, GButtons[2].dwFlags);

  FCalls.clear();
  peek->Buttons()->Items(2)->SetHint(L"Pause");
  // Outside an update bracket a single change goes out at once, and it carries all seven buttons
  // again.
  EXPECT_EQ(std::vector<std::string>{"update 7"}, FCalls);
  EXPECT_EQ(std::wstring(L"Pause"), GButtons[2].szTip);

  // Explorer started again: everything is handed over anew.
  FCalls.clear();
  // Registering the same name yields the same message number everywhere, so the test can send what
  // Explorer would broadcast.
  SendMessageW(FForm->Handle(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  // Only this line is counted, because other calls may be sent along with it.
  EXPECT_EQ(1, std::count(FCalls.begin(), FCalls.end(), "add 7"));
}

TEST_F(KelpUIAeroPeekDesktop, AButtonClickReachesTheEventAndOnlyForAButtonShown) {
  TKelpAeroPeek* peek = MakePeek();
  peek->Buttons()->BeginUpdate();
  for (int i = 0; i < 3; ++i)
    peek->Buttons()->Add();
  peek->Buttons()->EndUpdate();
  std::vector<int> clicked;
  struct TListener {
    std::vector<int>* Clicked;
    void Click(TObject*, int index) { Clicked->push_back(index); }
  } listener{&clicked};
  peek->OnButtonClick = TKelpAeroPeekButtonClickEvent::Bind<&TListener::Click>(&listener);
  FForm->Seen.clear();
  // Three buttons have the indexes 0 to 2, so 3 is the first one past the end and 9 lies well
  // beyond it.
  for (WORD index : {WORD{2}, WORD{3}, WORD{9}})
    SendMessageW(FForm->Handle(), WM_COMMAND, MAKEWPARAM(index, THBN_CLICKED), 0);
  EXPECT_EQ(std::vector<int>{2}, clicked);
  // The peek keeps the clicks with unknown indexes to itself as well; the form sees none of the
  // three messages.
  EXPECT_FALSE(FForm->Saw(WM_COMMAND));
}

TEST_F(KelpUIAeroPeekDesktop, FreeingThePeekGivesTheFormItsWindowProcedureBack) {
  const TKelpWndMethod before = FForm->WindowProc();
  MakePeek();
  EXPECT_FALSE(before == FForm->WindowProc());
  FPeek.reset();
  EXPECT_TRUE(before == FForm->WindowProc());
  // MakePeek has emptied the list, so this one line is all that the destruction sent.
  EXPECT_EQ(std::vector<std::string>{"attribute 10 0"}, FCalls);
  EXPECT_EQ(1u, FTaskbar.References) << "the peek's reference is released";
}

TEST_F(KelpUIAeroPeekDesktop, ThePreviewIsMadeWhenTheWindowManagerAsksAndStopsOffTheTaskbar) {
  TKelpAeroPeek* peek = MakePeek();
  FForm->Seen.clear();
  // This message carries the greatest width in the high word and the greatest height in the low
  // word, so the pair 120, 160 means 160 wide and 120 high.
  SendMessageW(FForm->Handle(), WM_DWMSENDICONICTHUMBNAIL, 0, MAKELPARAM(120, 160));
  EXPECT_EQ(160, peek->ThumbnailSize().cx);
  EXPECT_EQ(120, peek->ThumbnailSize().cy);
  // The live preview has the full client size, while the thumbnail is made to the size asked for.
  const std::vector<std::string> expected = {"preview 300x200 0", "thumbnail 160x120"};
  EXPECT_EQ(expected, FCalls);
  EXPECT_FALSE(FForm->Saw(WM_DWMSENDICONICTHUMBNAIL));
  EXPECT_TRUE(peek->PreviewRunning());
  // The cursor lies on none of the taskbar's windows here.
  EXPECT_TRUE(PumpMessagesUntil([&] { return !peek->PreviewRunning(); }));
}

TEST_F(KelpUIAeroPeekDesktop, TheSettingsAreKeptInTheirSection) {
  TKelpAeroPeek* peek = MakePeek();
  TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
  // The file is still empty, so this load shows the defaults.
  peek->ConfigLoad(*config, L"Peek");
  EXPECT_TRUE(peek->ShowPlayingProgress());
  EXPECT_TRUE(peek->ShowStatusAsColor());
  config->WriteString(L"Peek", L"ShowPlayingProgress", L"0");
  peek->ConfigLoad(*config, L"Peek");
  EXPECT_FALSE(peek->ShowPlayingProgress());
  // Emptied so that the text compared below holds only what ConfigSave writes, in the order it
  // writes it.
  config->Clear();
  peek->ConfigSave(*config, L"Peek");
  EXPECT_EQ(L"ShowStatusAsColor=1\r\nShowPlayingProgress=0\r\n", config->ReadSectionText(L"Peek"));
}

// The same desktop under another suite name, for cases that show the window and read its pixels.
class KelpUIAeroPeekOnDisplay : public KelpUIAeroPeekDesktop {};

// GetPixel returns no alpha, so comparisons made with this cover the colour channels only.
TColor PixelOf(TKelpBitmap* bitmap, int x, int y) { return GetPixel(bitmap->Canvas()->Handle(), x, y); }

TEST_F(KelpUIAeroPeekOnDisplay, TheCaptureIsTheClientAreaOrTheMinimizedStandIn) {
  FForm->SetColor(clBlue);
  TKelpAeroPeek* peek = MakePeek();
  ShowWindow(FForm->Handle(), SW_SHOWNOACTIVATE);
  // Starts as the opposite of the expected answer, so that the check proves CaptureWindow has set
  // it.
  bool hasFrame = true;
  TOwned<TKelpBitmap> shown = peek->CaptureWindow(hasFrame);
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(300, shown->Width());
  EXPECT_EQ(200, shown->Height());
  EXPECT_EQ(clBlue, PixelOf(shown.get(), 0, 0));
  EXPECT_EQ(clBlue, PixelOf(shown.get(), 299, 199));
  EXPECT_FALSE(hasFrame) << "no border";

  SendMessageW(FForm->Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_APPLICATION)));
  ShowWindow(FForm->Handle(), SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(FForm->Handle()));
  TOwned<TKelpBitmap> minimized = peek->CaptureWindow(hasFrame);
  ASSERT_NE(nullptr, minimized);
  EXPECT_EQ(300, minimized->Width());
  EXPECT_EQ(200, minimized->Height());
  // The expected background comes from the same fill on a single pixel, which spares the test from
  // working out the blend itself.
  TOwned<TKelpBitmap> fill = TKelpBitmap::CreateEx(1, 1, pf32bit, true);
  kpFillRectAlpha(fill->Canvas(), {0, 0, 1, 1}, TAlphaColor::FromARGB(150, 41, 41, 143), 0);
  EXPECT_EQ(PixelOf(fill.get(), 0, 0), PixelOf(minimized.get(), 0, 0));
  EXPECT_NE(PixelOf(fill.get(), 0, 0), PixelOf(minimized.get(), 150, 100)) << "the icon in the middle";
  TTestDib picture(300, 200);
  // Copied into a test DIB, the form in which the sample picture is written.
  BitBlt(picture.DC(), 0, 0, 300, 200, minimized->Canvas()->Handle(), 0, 0, SRCCOPY);
  WriteSamplePicture(picture, L"KelpUIAeroPeek.Minimized.png");
  EXPECT_FALSE(hasFrame);
}

// Wine prints a framed window's client area without moving it past the frame, so only the frame
// is told here.
TEST_F(KelpUIAeroPeekDesktop, AFramedFormsCaptureSaysSo) {
  FForm->SetBorderStyle(bsSizeable);
  // Makes sure there is a window after the change of border, before the peek is attached.
  FForm->HandleNeeded();
  TKelpAeroPeek* peek = MakePeek();
  bool hasFrame = false;
  TOwned<TKelpBitmap> capture = peek->CaptureWindow(hasFrame);
  ASSERT_NE(nullptr, capture);
  EXPECT_EQ(FForm->ClientWidth(), capture->Width());
  EXPECT_TRUE(hasFrame);
}

}  // namespace
