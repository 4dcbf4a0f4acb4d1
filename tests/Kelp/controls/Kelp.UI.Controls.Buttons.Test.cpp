#include "Kelp.UI.Controls.Buttons.h"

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

TEST(KelpButtons, AButtonTakesItsActionsCaptionStateAndImageAndRunsIt) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TEngine* engine = button->SubClass();
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  TClickCounter executed;
  action->SetCaption(L"&Go");
  action->SetEnabled(false);
  action->SetHint(L"Starts it");
  action->SetImageIndex(2);
  action->SetOnExecute(TNotifyEvent::Bind<&TClickCounter::Click>(&executed));
  button->SetAction(action.get());
  EXPECT_EQ(L"&Go", button->Caption());
  EXPECT_EQ(L"&Go", engine->Caption());
  EXPECT_FALSE(button->Enabled());
  EXPECT_EQ(bvsDisabled, engine->VisualState());
  EXPECT_EQ(L"Starts it", button->Hint());
  EXPECT_EQ(2, button->ImageIndex());
  EXPECT_EQ(2, button->ButtonSubClass()->ImageIndex());

  // While disabled neither the mouse nor a key clicks.
  engine->MouseDown(mbLeft, 0, POINT{10, 10});
  engine->MouseUp(mbLeft, 0, POINT{10, 10});
  engine->SetState(TEngine::sbsFocused, true);
  WORD space = VK_SPACE;
  engine->KeyDown(space, 0);
  engine->KeyUp(space = VK_SPACE, 0);
  EXPECT_EQ(0, executed.Clicks);

  action->SetEnabled(true);
  EXPECT_TRUE(button->Enabled()) << "enabling the action enables the button";
  EXPECT_EQ(bvsActive, engine->VisualState());
  engine->MouseDown(mbLeft, 0, POINT{10, 10});
  engine->MouseUp(mbLeft, 0, POINT{10, 10});
  EXPECT_EQ(1, executed.Clicks) << "a click runs OnExecute";

  action->SetImageIndex(4);
  EXPECT_EQ(4, button->ImageIndex()) << "linked while equal";
  button->SetImageIndex(1);
  EXPECT_FALSE(button->ActionLink()->IsImageIndexLinked());
  action->SetImageIndex(6);
  EXPECT_EQ(1, button->ImageIndex()) << "set away from the action's: unlinked";
  action->SetCaption(L"&Stop");
  EXPECT_EQ(L"&Stop", engine->Caption()) << "the caption is still linked";

  // An image index set while loading is kept; -1 takes the action's.
  TKelpSimpleButton* loaded = MakeFlatButton(host.get(), 5);
  loaded->SetImageIndex(3);
  loaded->BeginLoading();
  loaded->SetAction(action.get());
  loaded->EndLoading();
  EXPECT_EQ(3, loaded->ImageIndex());
  TKelpSimpleButton* unset = MakeFlatButton(host.get(), 5);
  unset->BeginLoading();
  unset->SetAction(action.get());
  unset->EndLoading();
  EXPECT_EQ(6, unset->ImageIndex());

  action.reset();
  EXPECT_EQ(nullptr, button->Action()) << "a freed action leaves the button";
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

  void Focus(TWinControl* control) {
    Form->FocusControl(control);
    ASSERT_TRUE(PumpMessagesUntil([&] { return control->Focused(); }));
  }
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
