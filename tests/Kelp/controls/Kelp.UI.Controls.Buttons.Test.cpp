#include "Kelp.UI.Controls.Buttons.h"

#include "Kelp.UI.Menus.h"
#include "Kelp.Utils.DPIAware.h"
#include "platform/ControlsTestSupport.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.HintWindow.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using TEngine = TKelpSimpleButtonSubClass;

std::array<LONG, 4> Edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// Frame I of a test texture is one flat colour of its own (15 frames stay apart).
TColor FrameColour(int frame) { return RGB(20 + 12 * frame, 230 - 12 * frame, 90); }

void LoadFrames(TKelpResourceTexture* texture, SIZE frame, int frameCount) {
  LoadFlatFrames(texture, frame, frameCount, FrameColour);
}

constexpr uint8_t Bit(uint8_t bit) { return static_cast<uint8_t>(1u << bit); }

// A top-level window that hosts buttons, away from the other cases' windows.
class TButtonHost : public TTopmostWindowOf<TCustomControl> {
  PLATFORM_CLASS(TButtonHost, TTopmostWindowOf<TCustomControl>)
public:
  using inherited::inherited;
};

// Counts the buttons alive, so a refused free shows as a button still there.
class TCountedButton : public TKelpSimpleButton {
  PLATFORM_CLASS(TCountedButton, TKelpSimpleButton)
public:
  explicit TCountedButton(TComponent* owner = nullptr) : TKelpSimpleButton(owner) { ++Alive; }
  ~TCountedButton() override { --Alive; }
  static inline int Alive = 0;
};

// A button of 60 x 20 whose texture has FrameCount flat frames of 60 x 20.
TKelpSimpleButton* MakeFlatButton(TComponent* owner, int frameCount) {
  auto* button = New<TKelpSimpleButton>(owner);
  LoadFrames(button->Style()->Texture(), SIZE{60, 20}, frameCount);
  button->SetBounds(0, 0, 60, 20);
  return button;
}

// The engine drawn into a DIB of its size; the colour at (5, 5), away from the focus frame and text.
TColor DrawnColour(TKelpSimpleButtonSubClass* engine) {
  const RECT bounds = engine->Bounds();
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(bounds.right, bounds.bottom);
  engine->Draw(dib->GetCanvas());
  return PixelAt(dib.get(), bounds.left + 5, bounds.top + 5);
}

// Focuses Control on its shown form until the focus stays: Wine may take the first activation of
// a process back a moment after it gave it.
bool FocusToStay(TCustomForm* form, TWinControl* control) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    form->FocusControl(control);
    if (!PumpMessagesUntil([&] { return control->Focused(); }))
      continue;
    for (int pump = 0; pump < 20 && control->Focused(); ++pump) {
      Sleep(5);
      PumpPendingMessages();
    }
    if (control->Focused())
      return true;
  }
  return false;
}

struct TClickCounter {
  int Clicks = 0;
  std::function<void()> During;
  void Click(TObject*) {
    ++Clicks;
    if (During)
      During();
  }
};

}  // namespace

TEST(KelpButtonStyles, ColoursAndTextureAreBoundToTheButtonSkinIDs) {
  TOwned<TKelpStyleButton> style = MakeOwned<TKelpStyleButton>();
  EXPECT_EQ(L"Buttons.Colors.Text", style->ColorText()->ID());
  EXPECT_EQ(L"Buttons.Colors.TextHover", style->ColorTextHover()->ID());
  EXPECT_EQ(L"Buttons.Colors.TextPressed", style->ColorTextPressed()->ID());
  EXPECT_EQ(L"Buttons.Colors.TextDisabled", style->ColorTextDisabled()->ID());
  EXPECT_EQ(L"Buttons.Textures.Button", style->Texture()->ID());
}

TEST(KelpButtonStyles, EachStateHasItsTextColourAndDefaultFallsBackToTheText) {
  TOwned<TKelpStyleButton> style = MakeOwned<TKelpStyleButton>();
  style->ColorText()->SetAsColor(clBlack);
  style->ColorTextHover()->SetAsColor(clBlue);
  style->ColorTextPressed()->SetAsColor(clRed);
  style->ColorTextDisabled()->SetAsColor(clGray);
  const struct {
    uint8_t State;
    TColor Expected;
  } cases[] = {{bvsNormal, clBlack}, {bvsHover, clBlue}, {bvsPressed, clRed}, {bvsDisabled, clGray}, {bvsActive, clBlack}};
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, style->GetTextColor(c.State)) << int(c.State);
  style->ColorTextHover()->SetAsColor(clDefault);
  EXPECT_EQ(clBlack, style->GetTextColor(bvsHover));
}

TEST(KelpButtons, TheVisualStateFollowsTheStateBitsInPriority) {
  // No hover fade over the frames probed.
  kpSetUIAnimationEnabled(false);
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  button->SetParent(host.get());
  TEngine* engine = button->SubClass();
  const struct {
    const char* Name;
    uint8_t State;
    bool HostEnabled;
    uint8_t Expected;
  } cases[] = {
      {"enabled only", Bit(TEngine::sbsEnabled), true, bvsNormal},
      {"hovered", Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsHovered), true, bvsHover},
      {"pressed beats hover",
       Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsHovered) | Bit(TEngine::sbsPressed) | Bit(TEngine::sbsFocused), true,
       bvsPressed},
      {"down looks pressed", Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsDown), true, bvsPressed},
      {"focused", Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsFocused), true, bvsActive},
      {"default-active", Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsDefaultActive), true, bvsActive},
      {"hover beats active", Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsHovered) | Bit(TEngine::sbsFocused), true,
       bvsHover},
      {"engine disabled beats everything",
       Bit(TEngine::sbsPressed) | Bit(TEngine::sbsHovered) | Bit(TEngine::sbsFocused) | Bit(TEngine::sbsDown), true,
       bvsDisabled},
      {"host disabled", Bit(TEngine::sbsEnabled) | Bit(TEngine::sbsPressed), false, bvsDisabled},
  };
  const uint8_t bits[] = {TEngine::sbsPressed, TEngine::sbsHovered, TEngine::sbsEnabled,
                          TEngine::sbsFocused, TEngine::sbsDown,    TEngine::sbsDefaultActive};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    button->SetEnabled(c.HostEnabled);
    // Focus first, since losing it releases a press.
    engine->SetState(TEngine::sbsFocused, (c.State & Bit(TEngine::sbsFocused)) != 0);
    for (uint8_t bit : bits)
      engine->SetState(bit, (c.State & Bit(bit)) != 0);
    EXPECT_EQ(c.State, engine->State());
    EXPECT_EQ(c.Expected, engine->VisualState());
    EXPECT_EQ(FrameColour(c.Expected), DrawnColour(engine));
  }
  kpSetUIAnimationEnabled(true);
}

TEST(KelpButtons, TheVariantRowIsDrawnOnlyFromATextureOfFifteenFrames) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  const struct {
    int FrameCount;
    uint8_t PartKind;
    int Expected;
  } cases[] = {{5, TKelpButtonSubClass::pkMain, bvsNormal},
               {5, TKelpButtonSubClass::pkDropDown, bvsNormal},
               {15, TKelpButtonSubClass::pkPlain, bvsNormal},
               {15, TKelpButtonSubClass::pkMain, 5 + bvsNormal},
               {15, TKelpButtonSubClass::pkDropDown, 10 + bvsNormal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FrameCount << " frames, part " << int(c.PartKind));
    TKelpSimpleButton* button = MakeFlatButton(host.get(), c.FrameCount);
    button->ButtonSubClass()->SetPartKind(c.PartKind);
    EXPECT_EQ(FrameColour(c.Expected), DrawnColour(button->SubClass()));
    kpFree(button);
  }
  // DrawCheck takes the row whatever the frame count.
  TOwned<TKelpStyleButton> style = MakeOwned<TKelpStyleButton>();
  LoadFrames(style->Texture(), SIZE{10, 10}, 10);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  style->DrawCheck(dib->GetCanvas(), RECT{0, 0, 10, 10}, bvsPressed, 1);
  EXPECT_EQ(FrameColour(7), PixelAt(dib.get(), 5, 5));
}

TEST(KelpButtons, AReleaseAfterTheFocusLeftOrOutsideTheButtonDoesNotClick) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TEngine* engine = button->SubClass();
  TClickCounter counter;
  button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);

  engine->SetState(TEngine::sbsFocused, true);
  WORD space = VK_SPACE;
  engine->KeyDown(space, 0);
  EXPECT_EQ(0, space) << "the key is consumed";
  EXPECT_TRUE(engine->HasState(TEngine::sbsPressed));
  engine->SetState(TEngine::sbsFocused, false);
  EXPECT_FALSE(engine->HasState(TEngine::sbsPressed)) << "losing the focus releases the press";
  space = VK_SPACE;
  engine->KeyUp(space, 0);
  EXPECT_EQ(0, counter.Clicks);

  engine->MouseDown(mbLeft, 0, POINT{10, 10});
  EXPECT_EQ(bvsPressed, engine->VisualState());
  engine->MouseUp(mbLeft, 0, POINT{100, 10});
  EXPECT_EQ(0, counter.Clicks);
  EXPECT_EQ(bvsNormal, engine->VisualState());
  engine->MouseDown(mbRight, 0, POINT{10, 10});
  EXPECT_FALSE(engine->HasState(TEngine::sbsPressed)) << "only the left button presses";

  // The sound paths click once each.
  engine->SetState(TEngine::sbsFocused, true);
  space = VK_SPACE;
  engine->KeyDown(space, 0);
  space = VK_SPACE;
  engine->KeyUp(space, 0);
  engine->MouseDown(mbLeft, 0, POINT{10, 10});
  engine->MouseUp(mbLeft, 0, POINT{20, 10});
  EXPECT_EQ(2, counter.Clicks);
  // Escape lets go of a press without a click.
  engine->KeyDown(space = VK_SPACE, 0);
  WORD escape = VK_ESCAPE;
  engine->KeyUp(escape, 0);
  engine->KeyUp(space = VK_SPACE, 0);
  EXPECT_EQ(2, counter.Clicks);
}

TEST(KelpButtons, LeavingHoverForNormalCrossFadesOverTheButton) {
  TFakeClock clock;
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TEngine* engine = button->SubClass();
  TKelpAnimation* animation = nullptr;
  engine->SetState(TEngine::sbsHovered, true);
  EXPECT_FALSE(AnimationManager()->Find(engine, animation));
  engine->SetState(TEngine::sbsHovered, false);
  ASSERT_TRUE(AnimationManager()->Find(engine, animation));
  // From pressed there is no fade.
  kpFree(button);
  EXPECT_FALSE(AnimationManager()->Find(engine, animation)) << "a freed engine leaves no animation";
  button = MakeFlatButton(host.get(), 5);
  engine = button->SubClass();
  engine->SetState(TEngine::sbsPressed, true);
  engine->SetState(TEngine::sbsPressed, false);
  EXPECT_FALSE(AnimationManager()->Find(engine, animation));
}

TEST(KelpButtons, WithoutAShownCaptionAndAHintTheHintIsTheCaption) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  button->SetCaption(L"Install");
  const auto hintOf = [&] {
    THintInfo info;
    info.HintControl = button;
    info.HintStr = button->Hint();
    info.HintWindowClass = THintWindow::StaticClassType();
    const LRESULT refused = button->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
    return refused != 0 ? std::wstring(L"<none>") : info.HintStr;
  };
  EXPECT_EQ(L"Install", button->SubClass()->Caption());
  EXPECT_EQ(L"", hintOf());
  button->SetShowCaption(false);
  EXPECT_EQ(L"", button->SubClass()->Caption());
  EXPECT_EQ(L"Install", hintOf());
  button->SetHint(L"Starts the installation");
  EXPECT_EQ(L"Starts the installation", hintOf());
  button->SubClass()->SetState(TEngine::sbsPressed, true);
  EXPECT_EQ(L"<none>", hintOf()) << "no hint while pressed";
}

TEST(KelpButtons, FreeingTheButtonOrItsFormFromItsOwnClickIsRefused) {
  const std::wstring refusal = L"Attempt to destroy the Form from OnClick handler";
  for (const bool freeForm : {false, true}) {
    SCOPED_TRACE(freeForm ? "the form" : "the button");
    TReportedErrors errors;
    TButtonHost* host = New<TButtonHost>();
    auto* button = New<TCountedButton>(host);
    button->SetParent(host);
    ASSERT_EQ(1, TCountedButton::Alive);
    TClickCounter counter;
    counter.During = [&] {
      if (freeForm)
        kpFree(host);
      else
        kpFree(button);
    };
    button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);
    button->SubClass()->Click();
    EXPECT_EQ(1, TCountedButton::Alive);
    EXPECT_EQ(std::vector<std::wstring>{refusal}, TReportedErrors::Messages());
    EXPECT_EQ(host, button->Parent());
    EXPECT_FALSE(button->SubClass()->HasState(TEngine::sbsInClick));
    counter.During = nullptr;
    button->SubClass()->Click();
    EXPECT_EQ(2, counter.Clicks) << "the button still works";
    kpFree(host);
    EXPECT_EQ(0, TCountedButton::Alive);
    EXPECT_EQ(1u, TReportedErrors::Messages().size());
  }
}

TEST(KelpButtons, AnExceptionOfOnClickLeavesTheClickAndGoesToTheCaller) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TClickCounter counter;
  counter.During = [] { throw EInvalidOperation(L"handler failed"); };
  button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);
  EXPECT_THROW(button->SubClass()->Click(), EInvalidOperation);
  EXPECT_FALSE(button->SubClass()->HasState(TEngine::sbsInClick));
  kpFree(button);  // not refused
  EXPECT_EQ(0, host->ControlCount());
}

TEST(KelpButtons, AGlyphOrImageTakesItsPlaceBeforeTheCaptionAndGrowsTheSize) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  button->SetBounds(0, 0, 120, 30);
  TKelpButtonSubClass* engine = button->ButtonSubClass();
  int plainWidth = 0, plainHeight = 0;
  button->SetCaption(L"Go");
  EXPECT_FALSE(engine->HasGlyph()) << "an empty glyph is none";
  engine->CalculateTextSize(plainWidth, plainHeight);
  TOwned<TBitmap> glyph = OpaquePicture(16, 24, [](int, int) { return clRed; });
  button->Glyph()->LoadFromBitmap(glyph.get(), 96);
  engine->Calculate(RECT{0, 0, 120, 30});
  EXPECT_EQ((std::array<LONG, 4>{1, 3, 17, 27}), Edges(engine->GlyphRect()));
  EXPECT_EQ(17 + 5 + 1, engine->TextRect().left);
  int width = 0, height = 0;
  engine->CalculateTextSize(width, height);
  EXPECT_EQ(plainWidth + 16 + 5, width);
  EXPECT_EQ(24 + 4, height) << "at least the glyph's height, and the padding";
  button->SetCaption(L"");
  EXPECT_EQ((std::array<LONG, 4>{52, 3, 68, 27}), Edges(engine->GlyphRect())) << "centred without a caption";
  engine->SetPartKind(TKelpButtonSubClass::pkDropDown);
  EXPECT_FALSE(engine->HasGlyph()) << "the drop-down part shows only its arrow";
}

// ---- A form with buttons, driven with the keyboard ---------------------------------------------

namespace {

// A form with an edit-like plain control and three buttons: OK (default), Cancel, &Retry.
struct TButtonForm {
  TOwned<TForm> Form = MakeOwned<TForm>();
  TCustomControl* Other = nullptr;
  TKelpSimpleButton* Ok = nullptr;
  TKelpSimpleButton* CancelButton = nullptr;
  TKelpSimpleButton* Retry = nullptr;
  TClickCounter OkClicks, CancelClicks, RetryClicks;

  TButtonForm() {
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(900, 500, 340, 80);
    Other = New<TCustomControl>(Form.get());
    Other->SetParent(Form.get());
    Other->SetTabStop(true);
    Other->SetBounds(10, 10, 60, 25);
    Ok = Add(L"OK", 80, OkClicks);
    Ok->SetDefault(true);
    CancelButton = Add(L"Cancel", 165, CancelClicks);
    CancelButton->SetCancel(true);
    Retry = Add(L"&Retry", 250, RetryClicks);
  }

  TKelpSimpleButton* Add(const wchar_t* caption, int left, TClickCounter& counter) {
    auto* button = New<TKelpSimpleButton>(Form.get());
    button->SetParent(Form.get());
    button->SetBounds(left, 10, 80, 25);
    button->SetCaption(caption);
    button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);
    return button;
  }

  void Focus(TWinControl* control) { ASSERT_TRUE(FocusToStay(Form.get(), control)); }
};

}  // namespace

TEST(KelpButtonsOnDisplay, EnterEscapeAndAcceleratorsReachTheirButtons) {
  TButtonForm f;
  f.Form->Show();
  f.Focus(f.Other);
  EXPECT_TRUE(f.Ok->SubClass()->HasState(TEngine::sbsDefaultActive)) << "the default looks active";
  EXPECT_EQ(bvsActive, f.Ok->SubClass()->VisualState());
  PressKey(VK_RETURN);
  EXPECT_EQ(1, f.OkClicks.Clicks) << "Enter off the buttons reaches the default button";

  f.Focus(f.Retry);
  EXPECT_FALSE(f.Ok->SubClass()->HasState(TEngine::sbsDefaultActive)) << "another button has the focus";
  EXPECT_TRUE(f.Retry->SubClass()->HasState(TEngine::sbsFocused));
  PressKey(VK_RETURN);
  EXPECT_EQ(1, f.OkClicks.Clicks);
  EXPECT_EQ(1, f.RetryClicks.Clicks) << "Enter clicks the focused button";
  PressKey(VK_SPACE);
  EXPECT_EQ(2, f.RetryClicks.Clicks);
  PressKey(VK_RETURN, ssCtrl);
  EXPECT_EQ(2, f.RetryClicks.Clicks) << "not with a modifier";

  PressKey(VK_ESCAPE);
  EXPECT_EQ(1, f.CancelClicks.Clicks) << "Escape reaches the Cancel button";

  f.Focus(f.Other);
  PressKey('R');
  EXPECT_EQ(3, f.RetryClicks.Clicks);
  EXPECT_TRUE(f.Retry->Focused()) << "the accelerator focuses its button";
  f.Focus(f.Other);
  PressKey('R', ssAlt);
  EXPECT_EQ(4, f.RetryClicks.Clicks);

  f.Ok->SetDefault(false);
  f.Focus(f.Other);
  EXPECT_FALSE(f.Ok->SubClass()->HasState(TEngine::sbsDefaultActive));
  PressKey(VK_RETURN);
  EXPECT_EQ(1, f.OkClicks.Clicks) << "no default button any more";

  // A picture of the form for a person to look at: Retry focused, OK pressed-looking (Down).
  f.Ok->SetDefault(true);
  f.Focus(f.Retry);
  f.CancelButton->SetDown(true);
  PumpPendingMessages();
  TTestDib dib(f.Form->Width(), f.Form->Height());
  f.Form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"KelpButtons.Form.png");
}

TEST(KelpButtonsOnDisplay, AModalResultButtonClosesItsModalFormAfterItsClick) {
  THangGuard guard;
  TButtonForm f;
  f.Retry->SetModalResult(mrRetry);
  TModalResult seenInClick = -1;
  f.RetryClicks.During = [&] { seenInClick = f.Form->ModalResult(); };
  TThread::ForceQueue([&] {
    f.Focus(f.Retry);
    PressKey(VK_RETURN);
  });
  EXPECT_EQ(mrRetry, f.Form->ShowModal());
  EXPECT_EQ(mrNone, seenInClick) << "OnClick ran first";
  EXPECT_EQ(1, f.RetryClicks.Clicks);
}

// ---- Drop-down and split buttons ---------------------------------------------------------------

namespace {

// A platform menu that records where it would pop up instead of tracking a system menu.
class TRecordedPopupMenu : public TPopupMenu {
  PLATFORM_CLASS(TRecordedPopupMenu, TPopupMenu)
public:
  using TPopupMenu::TPopupMenu;
  void Popup(int x, int y) override { Points.push_back(POINT{x, y}); }
  std::vector<POINT> Points;
};

// A library menu: records the control bounds it is asked to pop up under.
class TRecordedLibraryMenu : public TRecordedPopupMenu, public IKelpPopup {
  PLATFORM_CLASS(TRecordedLibraryMenu, TRecordedPopupMenu)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TRecordedPopupMenu::TRecordedPopupMenu;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpPopup>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
  void STDMETHODCALLTYPE PopupUnderControl(const RECT& controlBounds) override { Bounds.push_back(controlBounds); }
  std::vector<RECT> Bounds;
};

// A button of Kind, 120 x 30 at (10, 20) of Host, whose texture has FrameCount flat frames of 20 x 20.
TKelpButton* MakeKindButton(TWinControl* host, TKelpButtonKind kind, int frameCount = 5) {
  auto* button = New<TKelpButton>(host);
  button->SetParent(host);
  LoadFrames(button->Style()->Texture(), SIZE{20, 20}, frameCount);
  button->SetKind(kind);
  button->SetBounds(10, 20, 120, 30);
  return button;
}

// A press and release of the left button in the middle of the engine.
void ClickEngine(TKelpSimpleButtonSubClass* engine) {
  const RECT& r = engine->Bounds();
  const POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  engine->MouseDown(mbLeft, 0, middle);
  engine->MouseUp(mbLeft, 0, middle);
}

}  // namespace

TEST(KelpButtons, TheKindsLayOutTheMainPartTheDropDownPartTheArrowAndTheTextAt96And144Dpi) {
  using E = std::array<LONG, 4>;
  const struct {
    int Dpi;
    TKelpButtonKind Kind;
    E Main, DropDown, Arrow, Text;
  } cases[] = {
      // 120 x 30 at 96 DPI: the frame 20 wide, the arrow 7, gaps of 5.
      {96, sbkNormal, {0, 0, 120, 30}, {120, 0, 120, 30}, {0, 0, 0, 0}, {2, 1, 118, 29}},
      {96, sbkDropDown, {0, 0, 120, 30}, {120, 0, 120, 30}, {107, 1, 114, 29}, {2, 1, 101, 29}},
      {96, sbkDropDownButton, {0, 0, 100, 30}, {100, 0, 120, 30}, {101, 1, 119, 29}, {2, 1, 98, 29}},
      // 180 x 45 at 144 DPI: the frame 30 wide, the arrow 11, gaps of 8, the text inset 2.
      {144, sbkNormal, {0, 0, 180, 45}, {180, 0, 180, 45}, {0, 0, 0, 0}, {3, 1, 177, 44}},
      {144, sbkDropDown, {0, 0, 180, 45}, {180, 0, 180, 45}, {160, 1, 171, 44}, {3, 1, 150, 44}},
      {144, sbkDropDownButton, {0, 0, 150, 45}, {150, 0, 180, 45}, {151, 1, 179, 44}, {3, 1, 147, 44}},
  };
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Dpi << " DPI, kind " << int(c.Kind));
    TKelpButton* button = MakeKindButton(host.get(), c.Kind);
    button->SetCaption(L"Install");
    button->ScaleForPPI(c.Dpi);
    TKelpButtonSubClass* main = button->ButtonSubClass();
    TKelpButtonSubClass* part = button->DropDownPart();
    EXPECT_EQ(c.Main, Edges(main->Bounds()));
    EXPECT_EQ(c.DropDown, Edges(part->Bounds()));
    // The arrow is the main engine's for the drop-down kind and the drop-down part's for the split kind.
    EXPECT_EQ(c.Kind == sbkDropDown, main->HasArrow());
    if (c.Kind != sbkNormal) {
      EXPECT_EQ(c.Arrow, Edges(c.Kind == sbkDropDown ? main->ArrowRect() : part->ArrowRect()));
    }
    EXPECT_EQ(c.Text, Edges(main->TextRect()));
    EXPECT_EQ(c.Kind == sbkDropDownButton ? TKelpButtonSubClass::pkMain : TKelpButtonSubClass::pkPlain,
              main->PartKind());
    kpFree(button);
  }
}

TEST(KelpButtons, BothPartsOfASplitButtonDrawTheirFramesAndTheDropDownPartLooksActiveWithTheMainPart) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  const struct {
    int FrameCount;
    uint8_t MainBit;
    int MainFrame, DropDownFrame;
  } cases[] = {
      {5, TEngine::sbsEnabled, bvsNormal, bvsNormal},
      {15, TEngine::sbsEnabled, 5 + bvsNormal, 10 + bvsNormal},
      // The button paints the drop-down part active while the main engine is focused or default-active.
      {5, TEngine::sbsFocused, bvsActive, bvsActive},
      {15, TEngine::sbsDefaultActive, 5 + bvsActive, 10 + bvsActive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FrameCount << " frames, bit " << int(c.MainBit));
    TKelpButton* button = MakeKindButton(host.get(), sbkDropDownButton, c.FrameCount);
    button->SubClass()->SetState(c.MainBit, true);
    const std::unique_ptr<TTestDib> dib = PaintControl(button);
    EXPECT_EQ(DibColor(FrameColour(c.MainFrame)), dib->Pixel(50, 5));
    EXPECT_EQ(DibColor(FrameColour(c.DropDownFrame)), dib->Pixel(112, 5));
    kpFree(button);
  }
}

TEST(KelpButtons, AClickRunsOnClickTheDefaultItemOrTheMenuAndTheDropDownPartOpensTheMenu) {
  enum TPart { Main, DropDown };
  const struct {
    const char* Name;
    TKelpButtonKind Kind;
    TPart Part;
    bool DefaultItem, Handler, DropDownHandler;
    TModalResult Modal;
    int HandlerRuns, ItemRuns, DropDownHandlerRuns, MenuShown;
  } cases[] = {
      {"split, default item", sbkDropDownButton, Main, true, false, false, mrNone, 0, 1, 0, 0},
      {"split, OnClick before the default item", sbkDropDownButton, Main, true, true, false, mrNone, 1, 0, 0, 0},
      {"split, ModalResult before the default item", sbkDropDownButton, Main, true, false, false, mrOk, 0, 0, 0, 0},
      {"split, no default item", sbkDropDownButton, Main, false, false, false, mrNone, 0, 0, 0, 1},
      {"split, drop-down part", sbkDropDownButton, DropDown, true, true, false, mrNone, 0, 0, 0, 1},
      {"split, drop-down part with its handler", sbkDropDownButton, DropDown, true, false, true, mrNone, 0, 0, 1, 0},
      {"drop-down, its default item is not run", sbkDropDown, Main, true, false, false, mrNone, 0, 0, 0, 1},
      {"drop-down, OnClick", sbkDropDown, Main, false, true, false, mrNone, 1, 0, 0, 0},
      {"normal with a menu", sbkNormal, Main, true, false, false, mrNone, 0, 0, 0, 1},
  };
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TRecordedPopupMenu> menu = MakeOwned<TRecordedPopupMenu>();
    TClickCounter handler, item, dropDownHandler;
    kpMenuAddItem(menu->Items(), L"Open", 0, TNotifyEvent());
    kpMenuAddItem(menu->Items(), L"Run", 0, TNotifyEvent::Bind<&TClickCounter::Click>(&item))->SetDefault(c.DefaultItem);
    TKelpButton* button = MakeKindButton(host.get(), c.Kind);
    button->SetDropDownMenu(menu.get());
    button->SetModalResult(c.Modal);
    if (c.Handler)
      button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&handler);
    if (c.DropDownHandler)
      button->OnDropDownClick = TNotifyEvent::Bind<&TClickCounter::Click>(&dropDownHandler);
    ClickEngine(c.Part == Main ? static_cast<TKelpSimpleButtonSubClass*>(button->SubClass()) : button->DropDownPart());
    EXPECT_EQ(c.HandlerRuns, handler.Clicks);
    EXPECT_EQ(c.ItemRuns, item.Clicks);
    EXPECT_EQ(c.DropDownHandlerRuns, dropDownHandler.Clicks);
    EXPECT_EQ(c.MenuShown, static_cast<int>(menu->Points.size()));
    kpFree(button);
  }
}

TEST(KelpButtons, TheMenuOpensUnderTheButtonAndAFreedMenuIsForgotten) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  host->SetBounds(300, 200, 200, 100);
  TKelpButton* button = MakeKindButton(host.get(), sbkDropDownButton);
  const POINT origin = button->ClientToScreen(POINT{0, 0});
  ASSERT_EQ(310, origin.x);

  TRecordedLibraryMenu* library = New<TRecordedLibraryMenu>();
  button->SetDropDownMenu(library);
  button->ShowDropDownMenu();
  ASSERT_EQ(1u, library->Bounds.size());
  // One pixel over the button above and below, so the menu meets the button whichever side it opens on.
  EXPECT_EQ((std::array<LONG, 4>{origin.x, origin.y - 1, origin.x + 120, origin.y + 31}), Edges(library->Bounds[0]));
  EXPECT_TRUE(library->Points.empty()) << "a library menu is not shown as a system menu";
  EXPECT_EQ(button, library->PopupComponent());
  kpFree(library);
  EXPECT_EQ(nullptr, button->DropDownMenu());
  button->ShowDropDownMenu();  // nothing without a menu

  TRecordedPopupMenu* plain = New<TRecordedPopupMenu>();
  button->SetDropDownMenu(plain);
  button->ShowDropDownMenu();
  ASSERT_EQ(1u, plain->Points.size());
  EXPECT_EQ(origin.x, plain->Points[0].x);
  EXPECT_EQ(origin.y + 30 + 1, plain->Points[0].y);
  kpFree(button);
  EXPECT_EQ(nullptr, plain->PopupComponent()) << "a freed button leaves the menu";
  kpFree(plain);
}

TEST(KelpButtons, AnAutoSizedButtonFitsItsCaptionAndTheDropDownPart) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpButton* normal = MakeKindButton(host.get(), sbkNormal);
  TKelpButton* split = MakeKindButton(host.get(), sbkDropDownButton);
  for (TKelpButton* button : {normal, split}) {
    button->SetCaption(L"Install the update");
    button->SetAutoSize(true);
  }
  int width = 0, height = 0;
  normal->SubClass()->CalculateTextSize(width, height);
  EXPECT_EQ(width, normal->Width());
  EXPECT_EQ(width + 20, split->Width()) << "and one frame for the drop-down part";
  EXPECT_EQ(25, split->Height()) << "at least the default height";
  split->ScaleForPPI(144);
  EXPECT_EQ(38, split->Height());
  split->SetKind(sbkNormal);
  split->SubClass()->CalculateTextSize(width, height);
  EXPECT_EQ(width, split->Width()) << "a new kind sizes again";
}

TEST(KelpButtonsOnDisplay, ADropDownButtonWithoutOnClickOpensItsMenuOnItsKeys) {
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(900, 600, 380, 50);
  const auto add = [&](const wchar_t* caption, int left, TKelpButtonKind kind) {
    auto* button = New<TKelpButton>(form.get());
    button->SetParent(form.get());
    button->SetBounds(left, 10, 110, 25);
    button->SetCaption(caption);
    button->SetKind(kind);
    return button;
  };
  add(L"Close", 10, sbkNormal);
  TKelpButton* options = add(L"&Options", 130, sbkDropDown);
  TKelpButton* install = add(L"Install", 250, sbkDropDownButton);
  TOwned<TRecordedPopupMenu> menu = MakeOwned<TRecordedPopupMenu>();
  options->SetDropDownMenu(menu.get());
  form->Show();
  ASSERT_TRUE(FocusToStay(form.get(), options));
  const struct {
    const char* Name;
    WORD Key;
    TShiftState Shift;
  } keys[] = {{"F4", VK_F4, 0}, {"Alt+Down", VK_DOWN, ssAlt}, {"Space", VK_SPACE, 0}, {"Enter", VK_RETURN, 0}};
  for (const auto& k : keys) {
    const size_t before = menu->Points.size();
    PressKey(k.Key, k.Shift);
    EXPECT_EQ(before + 1, menu->Points.size()) << k.Name;
  }
  const size_t before = menu->Points.size();
  PressKey(VK_F4, ssCtrl);
  EXPECT_EQ(before, menu->Points.size()) << "not F4 with a modifier";

  // A picture of the three kinds in the default skin for a person to look at, Options focused.
  install->SetDefault(true);
  PumpPendingMessages();
  TTestDib dib(form->Width(), form->Height());
  form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"KelpButtons.Kinds.png");
}
