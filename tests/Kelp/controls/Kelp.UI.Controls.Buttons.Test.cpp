/*
 * Tests the library's buttons, check boxes and radio buttons at two levels. Most cases drive a
 * control's engine directly with SetState, MouseDown and KeyDown, then compare its visual state,
 * its rectangles or one drawn pixel. Textures with a different flat colour per frame let that
 * pixel tell which frame was drawn. The OnDisplay cases show a form and use real focus, keys and
 * mouse, so they pump messages until the awaited state appears. Click handlers are TClickCounter
 * objects bound by address, which can also run code from inside a click.
 */
#include "Kelp.UI.Controls.Buttons.h"

#include "FocusTestSupport.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Timers.h"
#include "Kelp.UI.Menus.h"
#include "Kelp.Utils.DPIAware.h"
#include "platform/ControlsTestSupport.h"
#include "Kelp/ui/DragDropTestSupport.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.HintWindow.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using TEngine = TKelpSimpleButtonSubClass;

// Frame I of a test texture is one flat colour of its own (15 frames stay apart).
TColor ButtonFrameColour(int frame) { return RGB(20 + 12 * frame, 230 - 12 * frame, 90); }

void LoadFrames(TKelpResourceTexture* texture, SIZE frame, int frameCount) {
  LoadFlatFrames(texture, frame, frameCount, ButtonFrameColour);
}

// SetState takes the number of a bit, while State returns them all in one mask. This turns the
// first form into the second: bit 3 becomes 8. The shift gives an unsigned int, hence the cast
// back.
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
  // The count is shared by the whole process, so a case that uses this class has to end with it
  // back at 0.
  explicit TCountedButton(TComponent* owner = nullptr) : TKelpSimpleButton(owner) { ++Alive; }
  ~TCountedButton() override { --Alive; }
  static inline int Alive = 0;
};

// A button of 60 x 20 whose texture has FrameCount flat frames of 60 x 20.
TKelpSimpleButton* MakeFlatButton(TComponent* owner, int frameCount) {
  // The owner frees the button. It gets no parent here, so a case that needs one calls SetParent
  // itself.
  auto* button = New<TKelpSimpleButton>(owner);
  LoadFrames(button->Style()->Texture(), SIZE{60, 20}, frameCount);
  button->SetBounds(0, 0, 60, 20);
  return button;
}

// The engine drawn into a DIB of its size; the colour at (5, 5), away from the focus frame and text.
TColor DrawnColour(TKelpSimpleButtonSubClass* engine) {
  const RECT bounds = engine->Bounds();
  // Sized by the right and bottom edges rather than by width and height, so the engine can draw at
  // its own coordinates without a shift.
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(bounds.right, bounds.bottom);
  engine->Draw(dib->GetCanvas());
  return PixelAt(dib.get(), bounds.left + 5, bounds.top + 5);
}

// Stands in for an OnClick or OnExecute handler. Events hold its address, so it must stay in place
// for as long as the control may fire.
struct TClickCounter {
  int Clicks = 0;
  std::function<void()> During;
  void Click(TObject*) {
    // Counted before During runs, so a click whose During throws is counted too.
    ++Clicks;
    if (During)
      During();
  }
};

}  // namespace

TEST(KelpButtonStyles, ColoursAndTextureAreBoundToTheButtonSkinIDs) {
  // A fresh style, with nothing assigned: the IDs compared are those it gives its parts when it is
  // created.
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
  // Active has no colour of its own and takes the normal one; the other states have theirs.
  const struct {
    uint8_t State;
    TColor Expected;
  } cases[] = {{bvsNormal, clBlack}, {bvsHover, clBlue}, {bvsPressed, clRed}, {bvsDisabled, clGray}, {bvsActive, clBlack}};
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, style->GetTextColor(c.State)) << int(c.State);
  // clDefault means "not set": hover then falls back to the black of the normal text instead of
  // returning clDefault.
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
  // State is the whole mask the engine must end up with. The rows give the order of precedence:
  // disabled, then pressed or down, then hover, then focused or default-active, then normal.
  // Hovered and focused together therefore give bvsHover.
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
    // The control's own Enabled is separate from the engine's sbsEnabled bit; either one being off
    // makes the button look disabled.
    button->SetEnabled(c.HostEnabled);
    // Focus first, since losing it releases a press.
    engine->SetState(TEngine::sbsFocused, (c.State & Bit(TEngine::sbsFocused)) != 0);
    // The same button serves all rows, so bits are cleared as well as set; otherwise a press from
    // one row would leak into the next. Focused is set a second time with the same value, which
    // changes nothing.
    for (uint8_t bit : bits)
      engine->SetState(bit, (c.State & Bit(bit)) != 0);
    // Guards the row itself: had setting one bit dropped another, the visual state below would be
    // checked for the wrong mask.
    EXPECT_EQ(c.State, engine->State());
    EXPECT_EQ(c.Expected, engine->VisualState());
    // With 5 frames the index of the frame is the visual state itself, so the pixel's colour shows
    // that the drawing follows the state just checked.
    EXPECT_EQ(ButtonFrameColour(c.Expected), DrawnColour(engine));
  }
  // The switch is global, so it is put back for the tests that follow.
  kpSetUIAnimationEnabled(true);
}

TEST(KelpButtons, TheVariantRowIsDrawnOnlyFromATextureOfFifteenFrames) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  // The frame is the part's row times 5 plus the visual state: main uses row 1, drop-down row 2,
  // plain row 0. With 5 frames there is just row 0, so main and drop-down fall back to it.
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
    EXPECT_EQ(ButtonFrameColour(c.Expected), DrawnColour(button->SubClass()));
    // Freed before the next round, although the host would free it at the end.
    kpFree(button);
  }
  // DrawCheck takes the row whatever the frame count.
  TOwned<TKelpStyleButton> style = MakeOwned<TKelpStyleButton>();
  LoadFrames(style->Texture(), SIZE{10, 10}, 10);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  // Row 1 with the pressed state 2 gives frame 1 * 5 + 2 = 7.
  style->DrawCheck(dib->GetCanvas(), RECT{0, 0, 10, 10}, bvsPressed, 1);
  EXPECT_EQ(ButtonFrameColour(7), PixelAt(dib.get(), 5, 5));
}

TEST(KelpButtons, AReleaseAfterTheFocusLeftOrOutsideTheButtonDoesNotClick) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TEngine* engine = button->SubClass();
  TClickCounter counter;
  button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);

  engine->SetState(TEngine::sbsFocused, true);
  // KeyDown and KeyUp take the key by reference and set it to 0 once they have used it, so the
  // variable is filled again before each call.
  WORD space = VK_SPACE;
  engine->KeyDown(space, 0);
  EXPECT_EQ(0, space) << "the key is consumed";
  EXPECT_TRUE(engine->HasState(TEngine::sbsPressed));
  engine->SetState(TEngine::sbsFocused, false);
  EXPECT_FALSE(engine->HasState(TEngine::sbsPressed)) << "losing the focus releases the press";
  space = VK_SPACE;
  // The press was already dropped with the focus, so letting go of the key finds nothing to
  // complete.
  engine->KeyUp(space, 0);
  EXPECT_EQ(0, counter.Clicks);

  engine->MouseDown(mbLeft, 0, POINT{10, 10});
  EXPECT_EQ(bvsPressed, engine->VisualState());
  // x = 100 lies outside the 60 wide button: the release ends the press and the pressed look, but
  // does not click.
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
  // One click from the space bar and one from the mouse. The mouse was released 10 pixels from
  // where it went down, which still counts because it stayed inside.
  EXPECT_EQ(2, counter.Clicks);
  // Escape lets go of a press without a click.
  engine->KeyDown(space = VK_SPACE, 0);
  WORD escape = VK_ESCAPE;
  engine->KeyUp(escape, 0);
  // Escape ended the press, so the release of the space bar that follows must not click.
  engine->KeyUp(space = VK_SPACE, 0);
  EXPECT_EQ(2, counter.Clicks);
}

TEST(KelpButtons, LeavingHoverForNormalCrossFadesOverTheButton) {
  TFakeClock clock;
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TEngine* engine = button->SubClass();
  TKelpAnimation* animation = nullptr;
  // Entering hover changes the picture at once; just the way back to normal starts a fade, which
  // the manager keeps under the engine's address.
  engine->SetState(TEngine::sbsHovered, true);
  EXPECT_FALSE(AnimationManager()->Find(engine, animation));
  engine->SetState(TEngine::sbsHovered, false);
  ASSERT_TRUE(AnimationManager()->Find(engine, animation));
  // From pressed there is no fade.
  kpFree(button);
  // engine is no more than an address to look up by now; the object behind it is gone. An
  // animation left behind would go on drawing into a freed engine.
  EXPECT_FALSE(AnimationManager()->Find(engine, animation)) << "a freed engine leaves no animation";
  button = MakeFlatButton(host.get(), 5);
  engine = button->SubClass();
  // Leaving the pressed state also ends in normal, so this separates "came from hover" from
  // "arrived at normal".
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
  // A visible caption needs no repeating in a hint, so the text stays empty.
  EXPECT_EQ(L"", hintOf());
  button->SetShowCaption(false);
  // The engine's caption is what is drawn, so it turns empty while the control keeps "Install" and
  // can offer it as the hint.
  EXPECT_EQ(L"", button->SubClass()->Caption());
  EXPECT_EQ(L"Install", hintOf());
  // A hint of the button's own wins over the caption.
  button->SetHint(L"Starts the installation");
  EXPECT_EQ(L"Starts the installation", hintOf());
  button->SubClass()->SetState(TEngine::sbsPressed, true);
  EXPECT_EQ(L"<none>", hintOf()) << "no hint while pressed";
}

TEST(KelpButtons, FreeingTheButtonOrItsFormFromItsOwnClickIsRefused) {
  const std::wstring refusal = L"Attempt to destroy the Form from OnClick handler";
  // The form owns the button, so freeing either one in the middle of the click would destroy the
  // object whose code is still running.
  for (const bool freeForm : {false, true}) {
    SCOPED_TRACE(freeForm ? "the form" : "the button");
    TReportedErrors errors;
    TButtonHost* host = New<TButtonHost>();
    auto* button = New<TCountedButton>(host);
    button->SetParent(host);
    // Checked first, because a count left over from another case would make the expectations below
    // meaningless.
    ASSERT_EQ(1, TCountedButton::Alive);
    TClickCounter counter;
    // Runs inside OnClick, while sbsInClick is set; that is the moment in which a free must be
    // refused.
    counter.During = [&] {
      if (freeForm)
        kpFree(host);
      else
        kpFree(button);
    };
    button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);
    button->SubClass()->Click();
    EXPECT_EQ(1, TCountedButton::Alive);
    // The refusal is reported as an error and does not come out of Click as an exception.
    EXPECT_EQ(std::vector<std::wstring>{refusal}, TReportedErrors::Messages());
    EXPECT_EQ(host, button->Parent());
    // The flag must be off again after the refused free; otherwise the button could not be freed
    // later.
    EXPECT_FALSE(button->SubClass()->HasState(TEngine::sbsInClick));
    // The second click runs without the free, to see that the refused attempt left the button in
    // working order.
    counter.During = nullptr;
    button->SubClass()->Click();
    EXPECT_EQ(2, counter.Clicks) << "the button still works";
    // Outside a click the same call goes through and takes the owned button along.
    kpFree(host);
    EXPECT_EQ(0, TCountedButton::Alive);
    // Still just the one message: the last free was not refused.
    EXPECT_EQ(1u, TReportedErrors::Messages().size());
  }
}

TEST(KelpButtons, AnExceptionOfOnClickLeavesTheClickAndGoesToTheCaller) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  TClickCounter counter;
  counter.During = [] { throw EInvalidOperation(L"handler failed"); };
  button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&counter);
  // An exception of the handler itself reaches the caller of Click, unlike the refused free above,
  // which is reported.
  EXPECT_THROW(button->SubClass()->Click(), EInvalidOperation);
  // The flag has to be cleared on the way out of an exception too; were it left set, the kpFree
  // below would be refused.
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
  // Measured while the glyph is still empty, as the base for the growth checked further down.
  engine->CalculateTextSize(plainWidth, plainHeight);
  TOwned<TBitmap> glyph = OpaquePicture(16, 24, [](int, int) { return clRed; });
  button->Glyph()->LoadFromBitmap(glyph.get(), 96);
  engine->Calculate(RECT{0, 0, 120, 30});
  // The glyph is centred vertically, (30 - 24) / 2 = 3 from the top, and starts 1 pixel from the
  // left edge; 1 + 16 = 17 is its right edge.
  EXPECT_EQ((std::array<LONG, 4>{1, 3, 17, 27}), Edges(engine->GlyphRect()));
  // Behind the glyph come the gap of 5 and the text's own inset of 1, so the text starts at 23.
  EXPECT_EQ(17 + 5 + 1, engine->TextRect().left);
  int width = 0, height = 0;
  engine->CalculateTextSize(width, height);
  // Wider by the glyph and the gap. The height is not a sum: glyph and text stand side by side, so
  // the taller one decides.
  EXPECT_EQ(plainWidth + 16 + 5, width);
  EXPECT_EQ(24 + 4, height) << "at least the glyph's height, and the padding";
  button->SetCaption(L"");
  // Without text the glyph moves to the middle: (120 - 16) / 2 = 52, and the gap plays no part.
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
  // The action was filled in before this call, so the values checked next are those taken over
  // when it is set, not later notifications.
  button->SetAction(action.get());
  EXPECT_EQ(L"&Go", button->Caption());
  EXPECT_EQ(L"&Go", engine->Caption());
  EXPECT_FALSE(button->Enabled());
  EXPECT_EQ(bvsDisabled, engine->VisualState());
  EXPECT_EQ(L"Starts it", button->Hint());
  EXPECT_EQ(2, button->ImageIndex());
  // The index is held by the control and by its engine, and both have to follow.
  EXPECT_EQ(2, button->ButtonSubClass()->ImageIndex());

  // While disabled neither the mouse nor a key clicks.
  engine->MouseDown(mbLeft, 0, POINT{10, 10});
  engine->MouseUp(mbLeft, 0, POINT{10, 10});
  // Focus alone must not let the space bar through while the button is disabled. The bit stays
  // set, which is why the button looks active rather than normal once it is enabled.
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

  // A property follows the action while the two agree. Both were 2, so the button goes along to 4.
  action->SetImageIndex(4);
  EXPECT_EQ(4, button->ImageIndex()) << "linked while equal";
  button->SetImageIndex(1);
  // 1 against the action's 4: the two differ, so the link for this property is gone and the
  // action's later 6 does not arrive.
  EXPECT_FALSE(button->ActionLink()->IsImageIndexLinked());
  action->SetImageIndex(6);
  EXPECT_EQ(1, button->ImageIndex()) << "set away from the action's: unlinked";
  action->SetCaption(L"&Stop");
  EXPECT_EQ(L"&Stop", engine->Caption()) << "the caption is still linked";

  // An image index set while loading is kept; -1 takes the action's.
  TKelpSimpleButton* loaded = MakeFlatButton(host.get(), 5);
  // Set before loading begins, as a value of its own: 3 differs from the action's 6 and has to
  // survive the connection made while loading.
  loaded->SetImageIndex(3);
  loaded->BeginLoading();
  loaded->SetAction(action.get());
  loaded->EndLoading();
  EXPECT_EQ(3, loaded->ImageIndex());
  // The counterpart: nothing was set, so the index is still -1 and the action's 6 fills it.
  TKelpSimpleButton* unset = MakeFlatButton(host.get(), 5);
  unset->BeginLoading();
  unset->SetAction(action.get());
  unset->EndLoading();
  EXPECT_EQ(6, unset->ImageIndex());

  // The button holds a plain reference to the action and has to be told when it is destroyed;
  // otherwise Action() would return a dangling pointer.
  action.reset();
  EXPECT_EQ(nullptr, button->Action()) << "a freed action leaves the button";
}

TEST(KelpButtons, GlyphIsStoredWithAPictureAndImageIndexWhenSetAndNotTheActions) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpSimpleButton* button = MakeFlatButton(host.get(), 5);
  // Whether a property is written out is asked through its property info, so these checks cover
  // the published declaration together with its stored condition.
  const TPropInfo& glyph = kpGetPropInfo(button->ClassType(), L"Glyph");
  const TPropInfo& imageIndex = kpGetPropInfo(button->ClassType(), L"ImageIndex");
  EXPECT_FALSE(kpIsStoredProp(button, glyph)) << "an empty glyph";
  EXPECT_FALSE(kpIsStoredProp(button, imageIndex)) << "-1";
  TOwned<TBitmap> picture = OpaquePicture(16, 16, [](int, int) { return clRed; });
  button->Glyph()->LoadFromBitmap(picture.get(), 96);
  button->SetImageIndex(3);
  EXPECT_TRUE(kpIsStoredProp(button, glyph));
  EXPECT_TRUE(kpIsStoredProp(button, imageIndex));

  // With an action the image index is stored only while it is the button's own.
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  action->SetImageIndex(2);
  // The button is not loading here, so the action's 2 replaces the 3, in contrast to a button that
  // gets its action while loading.
  button->SetAction(action.get());
  ASSERT_EQ(2, button->ImageIndex());
  EXPECT_FALSE(kpIsStoredProp(button, imageIndex)) << "the action gives it";
  // Once the index differs from the action's, it would be lost if it were not stored.
  button->SetImageIndex(5);
  EXPECT_TRUE(kpIsStoredProp(button, imageIndex)) << "set away from the action's";
  button->SetAction(nullptr);
}

// ---- A form with buttons, driven with the keyboard ---------------------------------------------

namespace {

// A form with an edit-like plain control and three buttons: OK (default), Cancel, &Retry.
struct TButtonForm {
  // Declared first, since the constructor creates the other controls as owned by the form. The
  // pointers below are plain references and end with it.
  TOwned<TForm> Form = MakeOwned<TForm>();
  TCustomControl* Other = nullptr;
  TKelpSimpleButton* Ok = nullptr;
  TKelpSimpleButton* CancelButton = nullptr;
  TKelpSimpleButton* Retry = nullptr;
  TClickCounter OkClicks, CancelClicks, RetryClicks;

  TButtonForm() {
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(900, 500, 340, 80);
    // Can take the focus but is no button, so Enter and Escape pressed on it have to reach the
    // default and the Cancel button through the form.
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

  // A failed ASSERT leaves this helper and not the test that called it, so the test goes on and
  // reports its own failures as well.
  void Focus(TWinControl* control) { ASSERT_TRUE(FocusToStay(Form.get(), control)); }
};

}  // namespace

TEST(KelpButtonsOnDisplay, EnterEscapeAndAcceleratorsReachTheirButtons) {
  TButtonForm f;
  f.Form->Show();
  f.Focus(f.Other);
  // The default button looks active while no other button has the focus; the focus itself is on
  // the plain control here.
  EXPECT_TRUE(f.Ok->SubClass()->HasState(TEngine::sbsDefaultActive)) << "the default looks active";
  EXPECT_EQ(bvsActive, f.Ok->SubClass()->VisualState());
  PressKey(VK_RETURN);
  EXPECT_EQ(1, f.OkClicks.Clicks) << "Enter off the buttons reaches the default button";

  f.Focus(f.Retry);
  EXPECT_FALSE(f.Ok->SubClass()->HasState(TEngine::sbsDefaultActive)) << "another button has the focus";
  EXPECT_TRUE(f.Retry->SubClass()->HasState(TEngine::sbsFocused));
  // The focused button takes Enter for itself, so the count of the default button must stay at 1.
  PressKey(VK_RETURN);
  EXPECT_EQ(1, f.OkClicks.Clicks);
  EXPECT_EQ(1, f.RetryClicks.Clicks) << "Enter clicks the focused button";
  PressKey(VK_SPACE);
  EXPECT_EQ(2, f.RetryClicks.Clicks);
  // Ctrl+Enter is no click: the count stays at the 2 reached by Enter and the space bar.
  PressKey(VK_RETURN, ssCtrl);
  EXPECT_EQ(2, f.RetryClicks.Clicks) << "not with a modifier";

  PressKey(VK_ESCAPE);
  EXPECT_EQ(1, f.CancelClicks.Clicks) << "Escape reaches the Cancel button";

  f.Focus(f.Other);
  // The letter works without Alt because the focus is on a control that takes no text; the same
  // letter with Alt is tried further down.
  PressKey('R');
  EXPECT_EQ(3, f.RetryClicks.Clicks);
  EXPECT_TRUE(f.Retry->Focused()) << "the accelerator focuses its button";
  // The accelerator moved the focus to Retry, so it goes back first; otherwise the next key would
  // start from the button itself.
  f.Focus(f.Other);
  PressKey('R', ssAlt);
  EXPECT_EQ(4, f.RetryClicks.Clicks);

  // Taking the property away must end both the active look and the reach of Enter.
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

namespace {

// The screen's pixels of Control's client area.
std::unique_ptr<TTestDib> ScreenOf(TWinControl* control) {
  // Reads what is on the screen, whereas PaintControl paints the control afresh. Comparing the two
  // shows whether the window was really redrawn.
  const POINT origin = control->ClientToScreen(POINT{0, 0});
  return CaptureScreen(RECT{origin.x, origin.y, origin.x + control->ClientWidth(), origin.y + control->ClientHeight()});
}

// How many pixels on the edges of Frame differ between two pictures of one control.
int FrameDifferences(const TTestDib& a, const TTestDib& b, const RECT& frame) {
  int differences = 0;
  const auto compare = [&](int x, int y) { differences += a.Pixel(x, y) != b.Pixel(x, y) ? 1 : 0; };
  // The top and bottom rows run the full width, corners included; the side columns below leave
  // those rows out, so a corner counts once. A frame of 10 x 5 compares 2 * 10 + 2 * 3 = 26
  // pixels.
  for (int x = frame.left; x < frame.right; ++x) {
    compare(x, frame.top);
    compare(x, frame.bottom - 1);
  }
  for (int y = frame.top + 1; y < frame.bottom - 1; ++y) {
    compare(frame.left, y);
    compare(frame.right - 1, y);
  }
  return differences;
}

}  // namespace

// The default button looks active with the focus and without it, so only its focus frame tells
// the two apart: the frame goes from the screen when the focus leaves, not at the next full
// repaint. The screen is compared with the button painted afresh, on the frame's pixels.
TEST(KelpButtonsOnDisplay, TheFocusFrameGoesWithTheFocusFromTheDefaultButton) {
  // A cursor resting over the form could put a button into hover and change the picture.
  MoveCursorTo(POINT{5, 5});
  TButtonForm f;
  f.Form->Show();
  f.Focus(f.Ok);
  // Read once while the button has the focus, so that the later pictures are compared on the same
  // pixels.
  const RECT frame = f.Ok->SubClass()->FocusRect();
  // The reference with the frame. It is painted on request, so it does not depend on when the
  // window gets its paint message.
  const std::unique_ptr<TTestDib> framed = PaintControl(f.Ok);
  std::unique_ptr<TTestDib> shown;
  // The window repaints when its message comes round, so a single capture could be too early; it
  // is taken anew until it matches.
  EXPECT_TRUE(PumpMessagesUntil([&] {
    shown = ScreenOf(f.Ok);
    return FrameDifferences(*shown, *framed, frame) == 0;
  })) << "the focused button shows its frame";
  WriteSamplePicture(*shown, L"KelpButtons.DefaultFocused.png");

  f.Focus(f.Other);
  EXPECT_EQ(bvsActive, f.Ok->SubClass()->VisualState()) << "the default still looks active";
  const std::unique_ptr<TTestDib> plain = PaintControl(f.Ok);
  // Without this the last comparison would prove nothing: if both references were alike, a frame
  // left on the screen would pass as well.
  EXPECT_GT(FrameDifferences(*framed, *plain, frame), 0) << "the frame is what tells them apart";
  // No repaint is requested here, so the match has to come from the focus change itself.
  EXPECT_TRUE(PumpMessagesUntil([&] {
    shown = ScreenOf(f.Ok);
    return FrameDifferences(*shown, *plain, frame) == 0;
  })) << "the frame went from the screen with the focus";
  WriteSamplePicture(*shown, L"KelpButtons.DefaultFocusLeft.png");
}

TEST(KelpButtonsOnDisplay, AModalResultButtonClosesItsModalFormAfterItsClick) {
  // ShowModal does not return until the form closes, so a click that fails to close it would hang
  // the test run.
  THangGuard guard;
  TButtonForm f;
  f.Retry->SetModalResult(mrRetry);
  // -1 is none of the values expected, so finding mrNone also proves that the handler ran.
  TModalResult seenInClick = -1;
  f.RetryClicks.During = [&] { seenInClick = f.Form->ModalResult(); };
  // Queued before ShowModal is called, and so run from within its message loop, when the form is
  // shown and can take the focus.
  TThread::ForceQueue([&] {
    f.Focus(f.Retry);
    PressKey(VK_RETURN);
  });
  EXPECT_EQ(mrRetry, f.Form->ShowModal());
  // The form's result was still unset during OnClick, which means the button hands its own over
  // afterwards.
  EXPECT_EQ(mrNone, seenInClick) << "OnClick ran first";
  EXPECT_EQ(1, f.RetryClicks.Clicks);
}

// ---- Check boxes and radio buttons ---------------------------------------------------------------

namespace {

using TCheckEngine = TKelpCheckBoxSubClass;

// A box of Caption on Parent, with fixed Bounds (no auto size).
template <class T = TKelpCheckBox>
T* MakeBox(TWinControl* parent, const wchar_t* caption, const RECT& bounds) {
  T* box = New<T>(parent);
  box->SetParent(parent);
  // Switched off before the bounds and the caption are set, since an auto-sized box would take its
  // size from its text and lose the width the case needs.
  box->SetAutoSize(false);
  box->SetBoundsRect(bounds);
  box->SetCaption(caption);
  return box;
}

POINT CentreOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Works on a copy, so the caller's rectangle stays as it is. Negative values shrink, as the layout
// test needs for a mark without a caption.
RECT Inflated(RECT r, int dx, int dy) {
  InflateRect(&r, dx, dy);
  return r;
}

}  // namespace

TEST(KelpCheckBoxes, TheStylesBindTheCheckTexturesAndTheLabelLine) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  auto* box = New<TKelpCheckBox>(host.get());
  auto* radio = New<TKelpRadioButton>(host.get());
  EXPECT_EQ(L"Buttons.Textures.CheckBox", box->Style()->Texture()->ID());
  EXPECT_EQ(L"Buttons.Textures.RadioBox", radio->Style()->Texture()->ID());
  EXPECT_TRUE(radio->Style()->InheritsFrom(TKelpStyleRadioButton::StaticClassType()));
  EXPECT_EQ(L"Labels.Colors.Line1", box->Style()->ColorLine1()->ID());
  EXPECT_EQ(L"Labels.Colors.Line2", radio->Style()->ColorLine2()->ID());
  EXPECT_EQ(L"Buttons.Colors.Text", box->Style()->ColorText()->ID());
  // The two differ in type, so both are cast to their common base to share one list.
  for (TKelpCustomCheckBox* control : {static_cast<TKelpCustomCheckBox*>(box), static_cast<TKelpCustomCheckBox*>(radio)}) {
    EXPECT_NE(nullptr, control->Style()->Texture()->Image()) << "the default skin has it";
    EXPECT_EQ(taLeftJustify, control->Alignment());
    EXPECT_TRUE(control->AutoSize());
    EXPECT_EQ(crHandPoint, control->Cursor());
    EXPECT_TRUE(control->SubClass()->HasTransparency());
    EXPECT_EQ(0u, control->ControlStyle() & csOpaque) << "the parent shows around mark and text";
  }
}

TEST(KelpCheckBoxes, EachCheckStateDrawsItsOwnRowOfFrames) {
  kpSetUIAnimationEnabled(false);
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpCheckBox* box = MakeBox(host.get(), L"Mixed", RECT{0, 0, 120, 30});
  LoadFrames(box->Style()->Texture(), SIZE{16, 16}, 15);
  // The texture was replaced after the bounds were set, so the layout is calculated again with the
  // new frame size.
  box->Calculate(box->ClientRect());
  TCheckEngine* engine = box->CheckSubClass();
  // The 16 high mark is centred in the 30 high box: (30 - 16) / 2 = 7, down to 23. Asserted
  // because the pixel read below is the middle of this rectangle.
  ASSERT_EQ((std::array<LONG, 4>{0, 7, 16, 23}), Edges(engine->ButtonRect()));
  const auto drawnMark = [&] {
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(120, 30);
    engine->Draw(dib->GetCanvas());
    const POINT centre = CentreOf(engine->ButtonRect());
    return PixelAt(dib.get(), centre.x, centre.y);
  };
  // Brings the box into one visual state by setting exactly what that state needs and clearing the
  // rest, since the box is shared by all rounds. It returns whether the state was reached, so a
  // failed setup is not mistaken for a wrong frame.
  const auto showState = [&](uint8_t visual) {
    box->SetEnabled(visual != bvsDisabled);
    engine->SetState(TEngine::sbsFocused, visual == bvsActive);
    engine->SetState(TEngine::sbsHovered, visual == bvsHover);
    engine->SetState(TEngine::sbsPressed, visual == bvsPressed);
    return engine->VisualState() == visual;
  };
  for (const TCheckBoxState state : {cbUnchecked, cbChecked, cbGrayed}) {
    box->SetState(state);
    for (uint8_t visual = bvsNormal; visual <= bvsActive; ++visual) {
      SCOPED_TRACE(testing::Message() << "state " << int(state) << ", visual state " << int(visual));
      ASSERT_TRUE(showState(visual));
      // Each check state has a row of 5 frames: state 2 with visual state 2 uses frame 2 * 5 + 2 =
      // 12, and the 15 frames are covered once each.
      EXPECT_EQ(ButtonFrameColour(state * 5 + visual), drawnMark());
    }
  }
  kpSetUIAnimationEnabled(true);
}

TEST(KelpCheckBoxes, MarkTextAndFocusFrameAreLaidOutByAlignmentAtEachDpi) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  // The expected rectangles are worked out here from the frame size and the measured text rather
  // than written as numbers, because both depend on the skin and on the fonts of the machine.
  for (const int dpi : {96, 144}) {
    for (const TAlignment alignment : {taLeftJustify, taRightJustify, taCenter}) {
      for (const wchar_t* caption : {L"Accept the terms", L""}) {
        SCOPED_TRACE(testing::Message() << dpi << " DPI, alignment " << int(alignment) << ", caption \""
                                        << Narrow(caption) << "\"");
        TKelpCheckBox* box = MakeBox(host.get(), caption, RECT{0, 0, 200, 40});
        box->ScaleForPPI(dpi);
        box->SetAlignment(alignment);
        TCheckEngine* engine = box->CheckSubClass();
        // Read after the scaling, so the sums below run in scaled pixels and not in the 200 x 40
        // given above.
        const RECT bounds = box->ClientRect();
        ASSERT_EQ(Edges(bounds), Edges(engine->Bounds()));
        const SIZE frame = box->Style()->Texture()->GetFrameSize();
        const bool hasCaption = *caption != 0;
        // The gap of 5 less the 2 pixels by which the focus frame reaches out to the left of the
        // text: 3 at 96 DPI, 8 - 2 = 6 at 144. Without a caption there is no gap.
        const int gap = hasCaption ? kpDpiScale(5, dpi) - 2 : 0;
        // The text as the box's font measures it at run time.
        const SIZE text{hasCaption ? kpFontTextSize(box->Font(), caption).cx : 0, kpFontTextHeight(box->Font())};

        RECT mark{bounds.left, (bounds.top + bounds.bottom - frame.cy) / 2, 0, 0};
        // A centred alignment moves the mark just when there is no caption; with one, the mark
        // stays at the left and the text is centred in the rest.
        if (alignment == taRightJustify)
          mark.left = bounds.right - frame.cx;
        else if (alignment == taCenter && !hasCaption)
          mark.left = (bounds.left + bounds.right - frame.cx) / 2;
        mark.right = mark.left + frame.cx;
        mark.bottom = mark.top + frame.cy;
        // The horizontal room left for the text beside the mark. The top and bottom are not used,
        // so they stay 0.
        const RECT area = alignment == taRightJustify ? RECT{bounds.left, 0, mark.left - gap, 0}
                                                      : RECT{mark.right + gap, 0, bounds.right, 0};
        // Centred vertically and then one pixel up.
        RECT textRect{0, (bounds.top + bounds.bottom - text.cy) / 2 - 1, 0, 0};
        switch (alignment) {
          case taRightJustify: textRect.left = area.right - text.cx; break;
          case taCenter: textRect.left = (area.left + area.right - text.cx) / 2; break;
          default: textRect.left = area.left; break;
        }
        textRect.right = textRect.left + text.cx;
        textRect.bottom = textRect.top + text.cy;
        // The frame goes around the text, 2 pixels out at the sides and 1 above and below. Without
        // a caption it goes inside the mark instead, 2 pixels in from its edges.
        RECT focus = hasCaption ? Inflated(textRect, 2, 1) : Inflated(mark, -2, -2);
        // The frame may reach over the edge of the box when the text touches it, so it is cut to
        // the bounds.
        IntersectRect(&focus, &focus, &bounds);

        EXPECT_EQ(Edges(mark), Edges(engine->ButtonRect()));
        EXPECT_EQ(Edges(textRect), Edges(engine->TextRect()));
        EXPECT_EQ(Edges(focus), Edges(engine->FocusRect()));
        kpFree(box);
      }
    }
  }
}

TEST(KelpCheckBoxes, AutoSizeFitsMarkGapAndTextAndALineKeepsTheGivenWidth) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  auto* box = New<TKelpCheckBox>(host.get());
  box->SetParent(host.get());
  box->SetCaption(L"Start with the system");
  const SIZE frame = box->Style()->Texture()->GetFrameSize();
  const SIZE text = kpFontTextSize(box->Font(), L"Start with the system");
  // Here the gap counts in full with 5: the 2 pixels that the layout takes off it are room for the
  // focus frame.
  EXPECT_EQ(text.cx + 5 + frame.cx, box->Width());
  // The text needs one pixel above and below for the focus frame; a taller mark decides instead.
  EXPECT_EQ(std::max<int>(text.cy + 2, frame.cy), box->Height());

  box->SetShowLine(true);
  // Without a line the auto size would pull the width back to the text; with one, 400 stays.
  box->SetWidth(400);
  EXPECT_EQ(400, box->Width()) << "the line runs across the width the box was given";
  // Switching word wrap on clears ShowLine by itself, without a call to SetShowLine.
  box->SetWordWrap(true);
  EXPECT_FALSE(box->ShowLine()) << "word wrap and the line exclude each other";
  EXPECT_EQ(1, box->CheckSubClass()->ButtonRect().top) << "a wrapping box keeps its mark by the first line";
  box->SetWordWrap(false);

  box->SetShowCheckMark(false);
  // Mark and gap both go, so the width is that of the text alone.
  EXPECT_EQ(text.cx, box->Width()) << "without the mark only the text";
  box->SetCaption(L"");
  box->SetShowCheckMark(true);
  EXPECT_EQ(frame.cx, box->Width()) << "no gap without a caption";
}

TEST(KelpCheckBoxes, TheBoxIsHitOnItsMarkAndFocusFrameOnlyUnlessItShowsALine) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpCheckBox* box = MakeBox(host.get(), L"Short", RECT{0, 0, 300, 30});
  TCheckEngine* engine = box->CheckSubClass();
  // Asks the control directly with CM_HITTEST, as the form would for a mouse position; 0 means the
  // point is not the box's.
  const auto hit = [&](POINT p) { return box->Perform(CM_HITTEST, 0, TCMHitTest::Pack(p)) != 0; };
  // Inside the 300 wide box, but 40 pixels to the right of the text.
  const POINT beside{engine->TextRect().right + 40, 15};
  EXPECT_TRUE(hit(CentreOf(engine->ButtonRect())));
  // The right edge of a rectangle is exclusive, so the last column that belongs to the frame is
  // one less.
  EXPECT_TRUE(hit(POINT{engine->FocusRect().right - 1, 15}));
  EXPECT_FALSE(hit(beside));
  box->SetShowLine(true);
  EXPECT_TRUE(hit(beside)) << "with a line the whole box";
}

TEST(KelpCheckBoxes, CheckingARadioButtonUnchecksOnlyItsGroupUnderItsParent) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  // A second parent, to show that the same group index under another parent is a separate group.
  auto* panel = Child<TCustomControl>(host.get(), RECT{0, 200, 300, 300});
  const auto radio = [&](TWinControl* parent, int group, int top) {
    auto* button = MakeBox<TKelpRadioButton>(parent, L"Choice", RECT{0, top, 150, top + 20});
    button->SetGroupIndex(group);
    return button;
  };
  TKelpRadioButton* first = radio(host.get(), 0, 0);
  TKelpRadioButton* second = radio(host.get(), 0, 30);
  TKelpRadioButton* otherGroup = radio(host.get(), 1, 60);
  TKelpRadioButton* otherParent = radio(panel, 0, 0);
  TKelpCheckBox* plainBox = MakeBox(host.get(), L"Box", RECT{0, 90, 150, 110});
  auto* docked = Child<TCustomControl>(host.get(), RECT{0, 0, 100, 20});
  // Docked to the second radio button, so its Enabled shows whether a button that loses its check
  // also updates what hangs on it.
  second->SubControl()->SetControl(docked);
  TClickCounter clicks;
  // Checked in this order, the second takes the check away from the first, while the other three
  // have no rival. The handlers are bound after each SetChecked, so the later count of 0 speaks
  // for the calls that follow this loop.
  for (TKelpCustomCheckBox* control : std::initializer_list<TKelpCustomCheckBox*>{first, second, otherGroup, otherParent, plainBox}) {
    control->SetChecked(true);
    control->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&clicks);
  }
  EXPECT_FALSE(first->Checked()) << "checking the second unchecked the first";
  EXPECT_TRUE(docked->Enabled());

  first->SetChecked(true);
  EXPECT_FALSE(second->Checked());
  EXPECT_FALSE(docked->Enabled()) << "the unchecked one's docked control follows";
  EXPECT_TRUE(otherGroup->Checked());
  EXPECT_TRUE(otherParent->Checked());
  EXPECT_TRUE(plainBox->Checked()) << "check boxes are no group";
  EXPECT_EQ(0, clicks.Clicks) << "no OnClick from code, nor for the unchecked ones";

  // first is already checked, so this click changes nothing, yet OnClick still fires.
  first->Click();
  EXPECT_TRUE(first->Checked()) << "a click never unchecks a radio button";
  EXPECT_EQ(1, clicks.Clicks);
  // Fires for second and not for first, which loses its check in the same call: the count rises by
  // one.
  second->ChangeChecked(true);
  EXPECT_FALSE(first->Checked());
  EXPECT_EQ(2, clicks.Clicks) << "ChangeChecked clicks the changed one only";
}

TEST(KelpCheckBoxes, ADockedControlIsEnabledWhileItsBoxIsCheckedAndLinesUpWithTheCaption) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  auto* box = New<TKelpCheckBox>(host.get());
  box->SetParent(host.get());
  box->SetLeft(20);
  box->SetCaption(L"Create a shortcut");
  auto* edit = Child<TCustomControl>(host.get(), RECT{0, 0, 120, 22});
  box->SubControl()->SetPosition(mBottom);
  box->SubControl()->SetAlign(TKelpBoolean::False);
  // Set last, so the docked control is placed and enabled by the settings made above.
  box->SubControl()->SetControl(edit);
  // The edit was created enabled; docking it to an unchecked box switches it off at once.
  EXPECT_FALSE(edit->Enabled()) << "unchecked";
  box->SetChecked(true);
  EXPECT_TRUE(edit->Enabled());
  box->SetEnabled(false);
  EXPECT_FALSE(edit->Enabled()) << "a disabled box disables it too";
  box->SetEnabled(true);
  EXPECT_TRUE(edit->Enabled());

  const int markWidth = box->Style()->Texture()->GetFrameSize().cx;
  // The same sum as in the layout test at 96 DPI: the mark, the gap of 5, less the 2 of the focus
  // frame.
  EXPECT_EQ(box->Left() + markWidth + 5 - 2, edit->Left()) << "below the box it starts where the caption does";
  EXPECT_GT(edit->Top(), box->CheckSubClass()->Bounds().bottom);

  ASSERT_NE(nullptr, box->Handle());  // the window reports its moves
  box->SetLeft(40);
  EXPECT_EQ(40 + markWidth + 5 - 2, edit->Left()) << "the docked control follows a move";

  box->SetChecked(false);
  // Enabling the docked control directly does not last, since its state is derived from the box.
  edit->SetEnabled(true);
  EXPECT_FALSE(edit->Enabled()) << "the box decides";

  // The box is still unchecked here. Without a mark there is nothing to check, so Checked no
  // longer counts and the edit is enabled.
  box->SetShowCheckMark(false);
  EXPECT_TRUE(edit->Enabled()) << "without the mark only the box's own Enabled counts";
  // With the mark gone the caption starts at the box's own left edge, and the edit moves there
  // with it.
  EXPECT_EQ(40, edit->Left());
  box->SetEnabled(false);
  EXPECT_FALSE(edit->Enabled());
}

TEST(KelpCheckBoxes, WithoutTheMarkTheBoxIsNoTabStopAndAClickDoesNotToggle) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpCheckBox* box = MakeBox(host.get(), L"Options", RECT{0, 0, 150, 20});
  TClickCounter clicks;
  box->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&clicks);
  EXPECT_TRUE(box->TabStop());
  EXPECT_TRUE(box->FocusOnClick());
  // Without a mark the box is a mere label, so it gives up its tab stop, its focus on click and
  // its hand cursor.
  box->SetShowCheckMark(false);
  EXPECT_FALSE(box->TabStop());
  EXPECT_FALSE(box->FocusOnClick());
  EXPECT_EQ(crDefault, box->Cursor()) << "the default cursor of a box without a mark";
  // The state stays, but OnClick still fires, so a box without a mark can be used for its clicks.
  box->Click();
  EXPECT_EQ(cbUnchecked, box->State());
  EXPECT_EQ(1, clicks.Clicks);

  // Set while the mark is hidden, to show that bringing the mark back restores the hand cursor
  // just over the default and not over a chosen one.
  box->SetCursor(crIBeam);
  box->SetShowCheckMark(true);
  EXPECT_EQ(crIBeam, box->Cursor()) << "a cursor of its own stays";
  EXPECT_TRUE(box->TabStop());
}

TEST(KelpCheckBoxes, AnActionsCheckedReachesTheBoxWhileTheyAgree) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  // The caption is empty and the box unchecked, so both values checked below have to come from the
  // action.
  TKelpCheckBox* box = MakeBox(host.get(), L"", RECT{0, 0, 150, 20});
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  TClickCounter executed;
  action->SetCaption(L"&Sounds");
  action->SetChecked(true);
  action->SetOnExecute(TNotifyEvent::Bind<&TClickCounter::Click>(&executed));
  box->SetAction(action.get());
  EXPECT_EQ(L"&Sounds", box->Caption());
  EXPECT_TRUE(box->Checked());
  ASSERT_TRUE(box->ActionLink()->InheritsFrom(TKelpCheckBoxActionLink::StaticClassType()));
  action->SetChecked(false);
  EXPECT_FALSE(box->Checked()) << "linked";

  // The handler leaves the action unchecked while the box is checked now, so the two differ and
  // Checked is no longer linked. The links are kept per property, so the caption still follows.
  box->Click();
  EXPECT_TRUE(box->Checked()) << "the click toggles";
  EXPECT_EQ(1, executed.Clicks) << "and runs the action";
  EXPECT_FALSE(box->ActionLink()->IsCheckedLinked());
  action->SetCaption(L"Quiet");
  EXPECT_EQ(L"Quiet", box->Caption()) << "the rest is still linked";
}

// ---- Check boxes on a form, clicked with the real mouse ------------------------------------------

class KelpCheckBoxesOnDisplay : public testing::Test {
protected:
  TOwned<TForm> Form;

  void SetUp() override {
    // The real mouse is used here, so it starts and ends away from the form; a cursor left over a
    // control would start the next case in hover.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(700, 300, 420, 240);
    Form->SetColor(clWhite);
  }
  void TearDown() override {
    // Freed before the cursor moves, so the move reaches no control of this form.
    Form.reset();
    MoveCursorTo(POINT{5, 5});
  }
  void ShowForm() {
    Form->Show();
    PumpPendingMessages();
  }
  // A real left click at Point of Control; with IntoControl, once the control has seen the mouse.
  static void ClickAt(TKelpCustomControl* control, POINT point, bool intoControl = true) {
    ASSERT_TRUE(MoveCursorTo(control->ClientToScreen(point)));
    if (intoControl) {
      // The box notes that the mouse is over it when the move message arrives; pressing sooner
      // could reach it before that. For a point that the box passes on to its parent this would
      // not come true, so such a caller turns the wait off.
      ASSERT_TRUE(PumpMessagesUntil([&] { return control->MouseInControl(); }));
    }
    // Press and release are both put into the input queue before messages are pumped, so the box
    // handles them one after the other in the call below.
    ASSERT_TRUE(SendLeftButton(true));
    ASSERT_TRUE(SendLeftButton(false));
    PumpPendingMessages();
  }
};

struct TMouseDownRecorder {
  // Keeps the positions as the event gives them, which tells in whose coordinates they were
  // reported.
  std::vector<POINT> Points;
  void MouseDown(TObject*, TMouseButton, TShiftState, int x, int y) { Points.push_back(POINT{x, y}); }
};

TEST_F(KelpCheckBoxesOnDisplay, ClicksCycleTheStatesAndOnlyClicksAndChangeCheckedFireOnClick) {
  TKelpCheckBox* box = MakeBox(Form.get(), L"Also the extras", RECT{20, 20, 220, 44});
  box->SetAllowGrayed(true);
  TClickCounter clicks;
  box->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&clicks);
  ShowForm();
  std::vector<TCheckBoxState> seen;
  for (int i = 0; i < 4; ++i) {
    ClickAt(box, CentreOf(box->CheckSubClass()->ButtonRect()));
    seen.push_back(box->State());
  }
  // Four clicks go once round the three states and one further, so the way back from unchecked is
  // covered too.
  EXPECT_EQ((std::vector<TCheckBoxState>{cbChecked, cbGrayed, cbUnchecked, cbChecked}), seen);
  EXPECT_EQ(4, clicks.Clicks);
  EXPECT_TRUE(box->Focused()) << "a box with a mark takes the focus";

  // The box is checked here. With two states left, a click leads straight to unchecked and skips
  // the grayed one.
  box->SetAllowGrayed(false);
  ClickAt(box, CentreOf(box->CheckSubClass()->TextRect()));
  EXPECT_EQ(cbUnchecked, box->State()) << "the caption toggles too";
  ClickAt(box, CentreOf(box->CheckSubClass()->TextRect()));
  EXPECT_EQ(cbChecked, box->State());
  EXPECT_EQ(6, clicks.Clicks);

  // Two changes from code, grayed and then unchecked, leave the count at 6. ChangeChecked is the
  // call that sets the value and fires OnClick as well.
  box->SetState(cbGrayed);
  box->SetChecked(false);
  EXPECT_EQ(6, clicks.Clicks) << "no OnClick from code";
  box->ChangeChecked(true);
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(7, clicks.Clicks);
}

TEST_F(KelpCheckBoxesOnDisplay, ClickingACheckedRadioButtonKeepsItCheckedAndFiresOnClick) {
  auto* first = MakeBox<TKelpRadioButton>(Form.get(), L"Typical", RECT{20, 20, 200, 44});
  auto* second = MakeBox<TKelpRadioButton>(Form.get(), L"Custom", RECT{20, 50, 200, 74});
  TClickCounter firstClicks, secondClicks;
  first->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&firstClicks);
  second->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&secondClicks);
  first->SetChecked(true);
  ShowForm();
  ClickAt(second, CentreOf(second->CheckSubClass()->ButtonRect()));
  EXPECT_TRUE(second->Checked());
  EXPECT_FALSE(first->Checked());
  EXPECT_EQ(0, firstClicks.Clicks) << "the unchecked one fires nothing";
  ClickAt(second, CentreOf(second->CheckSubClass()->ButtonRect()));
  EXPECT_TRUE(second->Checked());
  // The first click checked it and the second found it checked already; both fire.
  EXPECT_EQ(2, secondClicks.Clicks);
}

TEST_F(KelpCheckBoxesOnDisplay, AClickBesideTheTextReachesTheParentAndLeavesTheBox) {
  TKelpCheckBox* box = MakeBox(Form.get(), L"Short", RECT{20, 20, 320, 44});
  TClickCounter boxClicks, formClicks;
  TMouseDownRecorder formPresses;
  box->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&boxClicks);
  Form->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&formClicks);
  Form->OnMouseDown = TMouseEvent::Bind<&TMouseDownRecorder::MouseDown>(&formPresses);
  ShowForm();
  // 60 pixels right of the text, yet well inside the 300 wide box, so it is the box's own hit test
  // that lets the click through.
  const POINT beside{box->CheckSubClass()->TextRect().right + 60, 12};
  // The wait is off: the box does not see the mouse at this point, so MouseInControl would stay
  // false and the helper would fail.
  ClickAt(box, beside, false);
  EXPECT_EQ(cbUnchecked, box->State());
  EXPECT_EQ(0, boxClicks.Clicks);
  EXPECT_EQ(1, formClicks.Clicks);
  ASSERT_EQ(1u, formPresses.Points.size());
  // The box stands at (20, 20) on the form, so a point in its coordinates is 20 more in the
  // form's. This shows that the form got the press itself and not a position forwarded unchanged.
  EXPECT_EQ(20 + beside.x, formPresses.Points[0].x) << "in the form's coordinates";
  EXPECT_EQ(20 + beside.y, formPresses.Points[0].y);

  ClickAt(box, CentreOf(box->CheckSubClass()->ButtonRect()));
  EXPECT_EQ(cbChecked, box->State()) << "the mark is the box's";
  EXPECT_EQ(1, formClicks.Clicks);
}

TEST_F(KelpCheckBoxesOnDisplay, ABoxWithoutTheMarkDoesNotTakeTheFocusOnAClick) {
  TKelpCheckBox* heading = MakeBox(Form.get(), L"Components", RECT{20, 20, 300, 44});
  heading->SetShowCheckMark(false);
  // With the line the whole width is hit, so the click lands on the heading and does not pass
  // through to the form.
  heading->SetShowLine(true);
  TKelpCheckBox* other = MakeBox(Form.get(), L"Documentation", RECT{20, 60, 300, 84});
  ShowForm();
  // The focus starts on another box, so that it could be seen to move.
  Form->FocusControl(other);
  ASSERT_TRUE(PumpMessagesUntil([&] { return other->Focused(); }));
  ClickAt(heading, CentreOf(heading->CheckSubClass()->TextRect()));
  EXPECT_TRUE(other->Focused());
  EXPECT_FALSE(heading->Focused());
  // The click hit the heading and still did not toggle it, since it shows no mark.
  EXPECT_EQ(cbUnchecked, heading->State());
}

TEST_F(KelpCheckBoxesOnDisplay, APictureOfTheBoxesForAPersonToLookAt) {
  TKelpCheckBox* unchecked = MakeBox(Form.get(), L"Unchecked", RECT{20, 10, 200, 34});
  TKelpCheckBox* checked = MakeBox(Form.get(), L"Checked", RECT{20, 40, 200, 64});
  checked->SetChecked(true);
  TKelpCheckBox* grayed = MakeBox(Form.get(), L"&Grayed", RECT{20, 70, 200, 94});
  grayed->SetState(cbGrayed);
  TKelpCheckBox* line = MakeBox(Form.get(), L"Components", RECT{20, 100, 400, 124});
  line->SetShowLine(true);
  auto* typical = MakeBox<TKelpRadioButton>(Form.get(), L"Typical", RECT{220, 10, 400, 34});
  typical->SetChecked(true);
  MakeBox<TKelpRadioButton>(Form.get(), L"Custom", RECT{220, 40, 400, 64});
  TKelpCheckBox* right = MakeBox(Form.get(), L"Right aligned", RECT{220, 70, 400, 94});
  right->SetAlignment(taRightJustify);
  TKelpCheckBox* docking = MakeBox(Form.get(), L"Install into", RECT{20, 140, 400, 164});
  // MakeBox switched it off; here the box shrinks to its caption, with the docked field placed
  // below it.
  docking->SetAutoSize(true);
  auto* edit = Child<TCustomControl>(Form.get(), RECT{0, 0, 200, 22}, clSkyBlue);
  docking->SubControl()->SetPosition(mBottom);
  docking->SubControl()->SetAlign(TKelpBoolean::False);
  docking->SubControl()->SetControl(edit);
  docking->SetChecked(true);
  ShowForm();
  Form->FocusControl(checked);
  ASSERT_TRUE(PumpMessagesUntil([&] { return checked->Focused(); }));
  EXPECT_FALSE(unchecked->Checked());
  // Lets the paint messages that follow the focus change run before the picture is taken.
  PumpPendingMessages();
  TTestDib dib(Form->Width(), Form->Height());
  Form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"KelpCheckBoxes.Form.png");
  EXPECT_TRUE(edit->Enabled());
}

// ---- Drop-down and split buttons ---------------------------------------------------------------

namespace {

// A platform menu that records where it would pop up instead of tracking a system menu.
class TRecordedPopupMenu : public TPopupMenu {
  PLATFORM_CLASS(TRecordedPopupMenu, TPopupMenu)
public:
  using TPopupMenu::TPopupMenu;
  // Only notes the position. A real menu would run its own loop here and block the test until
  // somebody closed it.
  void Popup(int x, int y) override { Points.push_back(POINT{x, y}); }
  std::vector<POINT> Points;
};

// A library menu: records the control bounds it is asked to pop up under.
class TRecordedLibraryMenu : public TRecordedPopupMenu, public IKelpPopup {
  PLATFORM_CLASS(TRecordedLibraryMenu, TRecordedPopupMenu)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TRecordedPopupMenu::TRecordedPopupMenu;
  // Answers to IKelpPopup, which is how the button can tell a library menu from a plain platform
  // menu.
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
  // The frame width of 20 is also the width of the drop-down part of a split button, so the
  // layouts expected below build on it.
  LoadFrames(button->Style()->Texture(), SIZE{20, 20}, frameCount);
  button->SetKind(kind);
  button->SetBounds(10, 20, 120, 30);
  return button;
}

// A press and release of the left button in the middle of the engine.
void ClickEngine(TKelpSimpleButtonSubClass* engine) {
  const RECT& r = engine->Bounds();
  // The middle in the control's coordinates, which both parts share: for a drop-down part from 100
  // to 120 this is x = 110.
  const POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  engine->MouseDown(mbLeft, 0, middle);
  engine->MouseUp(mbLeft, 0, middle);
}

}  // namespace

TEST(KelpButtons, TheKindsLayOutTheMainPartTheDropDownPartTheArrowAndTheTextAt96And144Dpi) {
  using E = std::array<LONG, 4>;
  // The drop-down kind at 96 DPI: one pixel of border and the gap of 5 put the arrow's right edge
  // at 114, its left at 107, and the text ends a gap and an inset before it, at 101. At 144 DPI
  // the same sums give 180 - 1 - 8 = 171, 171 - 11 = 160 and 160 - 8 - 2 = 150. For the other two
  // kinds the part is an empty rectangle at the right edge, except in the split kind, where it
  // takes one frame's width.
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
    // Scaled after the layout at 96 DPI was made, so the numbers for 144 also show that the parts
    // are laid out again.
    button->ScaleForPPI(c.Dpi);
    TKelpButtonSubClass* main = button->ButtonSubClass();
    TKelpButtonSubClass* part = button->DropDownPart();
    EXPECT_EQ(c.Main, Edges(main->Bounds()));
    EXPECT_EQ(c.DropDown, Edges(part->Bounds()));
    // The arrow is the main engine's for the drop-down kind and the drop-down part's for the split kind.
    EXPECT_EQ(c.Kind == sbkDropDown, main->HasArrow());
    // The normal kind has no arrow, so its row has nothing to compare.
    if (c.Kind != sbkNormal) {
      EXPECT_EQ(c.Arrow, Edges(c.Kind == sbkDropDown ? main->ArrowRect() : part->ArrowRect()));
    }
    EXPECT_EQ(c.Text, Edges(main->TextRect()));
    // The variant row of a large texture is used just for a split button; the other two kinds draw
    // as a plain one.
    EXPECT_EQ(c.Kind == sbkDropDownButton ? TKelpButtonSubClass::pkMain : TKelpButtonSubClass::pkPlain,
              main->PartKind());
    kpFree(button);
  }
}

TEST(KelpButtons, BothPartsOfASplitButtonDrawTheirFramesAndTheDropDownPartLooksActiveWithTheMainPart) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  // The frame index is again row times 5 plus visual state. The bit is set on the main engine
  // alone, yet in the last two rows the drop-down part is expected to look active as well.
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
    // x = 50 lies in the main part, which ends at 100, and x = 112 in the drop-down part.
    EXPECT_EQ(DibColor(ButtonFrameColour(c.MainFrame)), dib->Pixel(50, 5));
    EXPECT_EQ(DibColor(ButtonFrameColour(c.DropDownFrame)), dib->Pixel(112, 5));
    kpFree(button);
  }
}

TEST(KelpButtons, AClickRunsOnClickTheDefaultItemOrTheMenuAndTheDropDownPartOpensTheMenu) {
  enum TPart { Main, DropDown };
  // Read as an order of choice for the main part: OnClick or a modal result first, then the menu's
  // default item in the split kind, then the menu. The drop-down part looks at its own handler and
  // otherwise opens the menu, whatever OnClick or the default item are.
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
    // The first item has no handler and is not the default, so a button that simply ran the first
    // item would leave the item count at 0.
    kpMenuAddItem(menu->Items(), L"Open", 0, TNotifyEvent());
    kpMenuAddItem(menu->Items(), L"Run", 0, TNotifyEvent::Bind<&TClickCounter::Click>(&item))->SetDefault(c.DefaultItem);
    TKelpButton* button = MakeKindButton(host.get(), c.Kind);
    button->SetDropDownMenu(menu.get());
    button->SetModalResult(c.Modal);
    if (c.Handler)
      button->OnClick = TNotifyEvent::Bind<&TClickCounter::Click>(&handler);
    if (c.DropDownHandler)
      button->OnDropDownClick = TNotifyEvent::Bind<&TClickCounter::Click>(&dropDownHandler);
    // The two engines have different static types, so one side is cast to their common base to
    // make the expression valid.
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
  // 300 from the host and 10 from the button: the host adds no border of its own, so the
  // comparisons below can use the button's coordinates directly.
  ASSERT_EQ(310, origin.x);

  // Held by a plain pointer, since the case frees it while it is still assigned to the button.
  TRecordedLibraryMenu* library = New<TRecordedLibraryMenu>();
  button->SetDropDownMenu(library);
  button->ShowDropDownMenu();
  ASSERT_EQ(1u, library->Bounds.size());
  // One pixel over the button above and below, so the menu meets the button whichever side it opens on.
  EXPECT_EQ((std::array<LONG, 4>{origin.x, origin.y - 1, origin.x + 120, origin.y + 31}), Edges(library->Bounds[0]));
  EXPECT_TRUE(library->Points.empty()) << "a library menu is not shown as a system menu";
  // The menu is told which component opened it. That is a second reference, which has to be
  // cleared when the button is freed.
  EXPECT_EQ(button, library->PopupComponent());
  kpFree(library);
  // The freed menu has to leave the button as well; otherwise the next call would use a dangling
  // pointer.
  EXPECT_EQ(nullptr, button->DropDownMenu());
  button->ShowDropDownMenu();  // nothing without a menu

  TRecordedPopupMenu* plain = New<TRecordedPopupMenu>();
  button->SetDropDownMenu(plain);
  button->ShowDropDownMenu();
  ASSERT_EQ(1u, plain->Points.size());
  EXPECT_EQ(origin.x, plain->Points[0].x);
  // A platform menu takes a point instead of bounds: the lower left corner and one pixel further
  // down, which agrees with the lower edge given to the library menu.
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
  // The frame of the test texture is 20 wide, and the drop-down part takes one frame.
  EXPECT_EQ(width + 20, split->Width()) << "and one frame for the drop-down part";
  EXPECT_EQ(25, split->Height()) << "at least the default height";
  split->ScaleForPPI(144);
  // 25 * 144 / 96 = 37.5, which is rounded up.
  EXPECT_EQ(38, split->Height());
  split->SetKind(sbkNormal);
  // Measured again, because the button was scaled and the width from before no longer applies.
  split->SubClass()->CalculateTextSize(width, height);
  EXPECT_EQ(width, split->Width()) << "a new kind sizes again";
}

TEST(KelpButtons, AnAcceleratorsAmpersandTakesNoRoomInTheAutoSize) {
  TOwned<TButtonHost> host = MakeOwned<TButtonHost>();
  TKelpButton* plain = MakeKindButton(host.get(), sbkNormal);
  TKelpButton* accelerated = MakeKindButton(host.get(), sbkNormal);
  plain->SetCaption(L"Install");
  accelerated->SetCaption(L"&Install");
  for (TKelpButton* button : {plain, accelerated})
    button->SetAutoSize(true);
  // The single '&' marks the next letter and is not drawn, so both captions need the same room.
  EXPECT_EQ(plain->Width(), accelerated->Width()) << "DrawText shows the '&' as an underline";
  accelerated->SetCaption(L"R&&D");
  plain->SetCaption(L"R&D");
  // "R&D" shows just R and an underlined D, while "R&&D" shows all three characters, so it must be
  // wider.
  EXPECT_GT(accelerated->Width(), plain->Width()) << "a doubled '&' is one shown ampersand";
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
  // These are the ways to open the menu from the keyboard. Space and Enter do it because the
  // button has no OnClick that would come first.
  const struct {
    const char* Name;
    WORD Key;
    TShiftState Shift;
  } keys[] = {{"F4", VK_F4, 0}, {"Alt+Down", VK_DOWN, ssAlt}, {"Space", VK_SPACE, 0}, {"Enter", VK_RETURN, 0}};
  for (const auto& k : keys) {
    // Counted afresh for each key, so one that fails does not spoil the check of the next.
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

// Reads the screen rectangle of Menu's window once it shows, from a timer that runs inside the
// menu's loop, and closes the menu with Escape.
class TOpenMenuReader {
public:
  // Made before the menu opens: the click leads into the menu's own loop, and just something
  // already running, such as this timer, gets a turn there.
  explicit TOpenMenuReader(TKelpPopupMenu* menu) : FMenu(menu) {
    FTimer->SetInterval(20);
    FTimer->SetOnTimer(TNotifyEvent::Bind<&TOpenMenuReader::Tick>(this));
    FTimer->Start();
  }
  RECT Shown{};
  // Set once the rectangle is known. It makes later ticks do nothing and tells the test that Shown
  // is valid.
  bool Read = false;

private:
  TKelpPopupMenu* FMenu;
  TOwned<TKelpTimer> FTimer = MakeOwned<TKelpTimer>();

  void Tick(TObject*) {
    TWinControl* window = FMenu->Window();
    // The first ticks can come before the menu has a window, or before that window is visible, so
    // they are skipped until there is something to measure.
    if (Read || window == nullptr || !window->HandleAllocated() || !IsWindowVisible(window->Handle()))
      return;
    GetWindowRect(window->Handle(), &Shown);
    Read = true;
    // Posted and not sent, so this tick returns first and the menu's loop picks the key up by
    // itself.
    PostMessageW(Application()->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
  }
};

TEST(KelpButtonsOnDisplay, AClickOnTheDropDownPartOpensTheLibraryMenuWindowUnderTheButton) {
  // The menu's loop runs inside the click, so a menu that does not close would hang the run.
  THangGuard guard(60000);
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(300, 200, 200, 60);
  auto* button = New<TKelpButton>(form.get());
  button->SetParent(form.get());
  button->SetBounds(10, 10, 120, 25);
  button->SetCaption(L"Install");
  button->SetKind(sbkDropDownButton);
  TOwned<TKelpPopupMenu> menu = MakeOwned<TKelpPopupMenu>();
  // Without it the menu could be scaled on a display of another DPI, and the case is about its
  // place alone.
  menu->SetAutoScale(false);
  kpMenuAddItem(menu->Items(), L"Later", 0, TNotifyEvent());
  button->SetDropDownMenu(menu.get());
  form->Show();
  PumpPendingMessages();

  // Read from inside the menu's loop, then closed with Escape, which the loop hands to the menu.
  TOpenMenuReader reader(menu.get());
  // Taken from the engine and not from fixed numbers, since the default skin decides how wide the
  // drop-down part is.
  const RECT part = button->DropDownPart()->Bounds();
  const POINT local{(part.left + part.right) / 2, (part.top + part.bottom) / 2};
  ASSERT_TRUE(MoveCursorTo(button->ClientToScreen(local)));
  // Posted, so both are handled by the pumping below; sent directly, the click would not return
  // before the menu had closed.
  PostMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(local.x, local.y));
  PostMessageW(button->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(local.x, local.y));
  // Two things are awaited: the rectangle was read, and the menu's window is gone again. Ending
  // sooner would free the menu while it is still open.
  ASSERT_TRUE(PumpMessagesUntil([&] { return reader.Read && menu->Window() == nullptr; }));
  const POINT bottomLeft = button->ClientToScreen(POINT{0, button->Height()});
  // One pixel of tolerance downwards and upwards, as the bounds given to the menu reach one pixel
  // beyond the button; to the side there is no such margin, so the left edge must match exactly.
  EXPECT_LE(std::abs(reader.Shown.top - bottomLeft.y), 1) << reader.Shown.top << " under " << bottomLeft.y;
  EXPECT_EQ(bottomLeft.x, reader.Shown.left);
}
