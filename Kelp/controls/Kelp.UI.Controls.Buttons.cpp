/*
 * Implements skinned push buttons, check boxes and radio buttons as windowed controls whose look
 * comes from a style object and whose behaviour sits in an engine object, the SubClass. A control
 * makes its style first and its engine second in AfterConstruction, because the engine is handed
 * the style. Window events are turned into state bits on the engine, which derives one visual
 * state from them, picks a texture frame and text colour by it, and repaints. A completed press
 * runs the engine's Click, whose OnClick leads back to the control's own Click, where toggling,
 * modal results and menus are handled. Layout flows the other way: the control's Calculate passes
 * a rectangle to the engine, which splits it into mark, glyph, arrow, text and focus areas. Many
 * methods therefore have to cope with an engine that does not exist yet, since sizes, captions and
 * notifications can arrive during construction.
 */
#include "Kelp.UI.Controls.Buttons.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.UI.Menus.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.HintWindow.h"
#include "Platform.Input.h"

#include <algorithm>
#include <vector>

namespace {

// Inverted rectangles count as empty too, which matters because the layout code can shrink an area
// past zero width.
bool IsRectEmptyOrNull(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The second rectangle holds four margins, not a position: {0,0,100,30} with margins {4,3,4,3}
// gives {4,3,96,27}. Margins larger than the rectangle give an inverted result.
RECT Deflated(const RECT& r, const RECT& by) {
  return RECT{r.left + by.left, r.top + by.top, r.right - by.right, r.bottom - by.bottom};
}


// SetState keeps bits 0 to 6 of the state byte and clears bit 7.
constexpr int kStateMask = 0x7F;

// DrawText's flag for each TAlignment.
constexpr UINT kAlignments[] = {DT_LEFT, DT_RIGHT, DT_CENTER};

}  // namespace

// ---- TKelpStyleButton --------------------------------------------------------------------------

const TPublishedProperties* TKelpStyleButton::PublishedProperties() {
  // The number in each template argument is the resource slot and must agree with
  // InitializeResources. The entries do not stand in slot order: ColorTextDisabled comes second
  // but is slot 3.
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorText"),        kpStyleColor<3>(L"ColorTextDisabled"), kpStyleColor<1>(L"ColorTextHover"),
      kpStyleColor<2>(L"ColorTextPressed"), kpStyleTexture<0>(L"Texture"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Texture setup is a separate step so that the check box and radio styles can name another texture
// and still share these four colours.
void TKelpStyleButton::InitializeResources() {
  GetColor(0)->InitializeDefaults(L"Buttons.Colors.Text", false);
  GetColor(1)->InitializeDefaults(L"Buttons.Colors.TextHover", false);
  GetColor(2)->InitializeDefaults(L"Buttons.Colors.TextPressed", false);
  GetColor(3)->InitializeDefaults(L"Buttons.Colors.TextDisabled", false);
  InitializeTextures();
}

void TKelpStyleButton::InitializeTextures() { GetTexture(0)->InitializeDefaults(L"Buttons.Textures.Button"); }

// The visual state is the frame's place in a row of five, and the variant selects the row: variant
// 2 with state 3 draws frame 13. Three rows need 15 frames, so a texture with fewer ignores the
// variant and every part kind looks the same.
void TKelpStyleButton::DrawButton(TCanvas* canvas, const RECT& rect, uint8_t visualState, int variant) {
  TKelpResourceTexture* texture = Texture();
  TKelpSkinImageSetItem* image = texture->Image();
  const bool hasVariants = image != nullptr && image->FrameCount() >= 15;
  texture->Draw(canvas, rect, visualState + (hasVariants ? variant * 5 : 0));
}

// The variant is applied without looking at the frame count, unlike DrawButton. Variant 1 with
// state 2 asks for frame 7, so a check texture needs a row of five frames for each check state.
void TKelpStyleButton::DrawCheck(TCanvas* canvas, const RECT& rect, uint8_t visualState, int variant) {
  Texture()->Draw(canvas, rect, variant * 5 + visualState);
}

RECT TKelpStyleButton::GetContentOffsets() const { return Texture()->GetContentOffsets(); }

// States without a colour of their own, such as normal and active, use ColorText.
TColor TKelpStyleButton::GetTextColor(uint8_t visualState) const {
  TKelpResourceColor* color = ColorText();
  switch (visualState) {
    case bvsHover:
      color = ColorTextHover();
      break;
    case bvsPressed:
      color = ColorTextPressed();
      break;
    case bvsDisabled:
      color = ColorTextDisabled();
      break;
    default:
      break;
  }
  const TColor result = color->GetAsColor();
  // A state colour left at clDefault falls back to the normal text colour, so a skin need not
  // define all four.
  return result == clDefault ? ColorText()->GetAsColor() : result;
}

// ---- TKelpSimpleButtonSubClass -----------------------------------------------------------------

TKelpSimpleButtonSubClass::TKelpSimpleButtonSubClass(IKelpControl* owner, TKelpStyleButton* style)
    : TKelpControlSubClass(owner), FStyle(style) {}

void TKelpSimpleButtonSubClass::AfterConstruction() {
  inherited::AfterConstruction();
  // The starting state is stored directly and not through UpdateState, so creation causes no fade,
  // no hint cancelling and no repaint.
  FVisualState = GetVisualState();
}

void TKelpSimpleButtonSubClass::BeforeDestruction() {
  // Animations are looked up by the engine's address, so they must be dropped while that address
  // is still valid.
  AnimationManager()->RemoveOwner(this);
  inherited::BeforeDestruction();
}

// Click sets sbsInClick for as long as the handler runs. Freeing the engine in that time would
// return into a destroyed object, so the attempt is turned into an exception.
void TKelpSimpleButtonSubClass::CheckFree() const {
  if (HasState(sbsInClick))
    throw EInvalidOperation(L"Attempt to destroy the Form from OnClick handler");
  inherited::CheckFree();
}

HRESULT STDMETHODCALLTYPE TKelpSimpleButtonSubClass::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpAnimateControl>(this, iid, obj))
    return S_OK;
  // The cast goes by way of IKelpAnimateControl so that one particular IUnknown base is returned
  // each time; COM compares object identity by that pointer.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpAnimateControl*>(this));
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

void TKelpSimpleButtonSubClass::SetAlignment(TAlignment value) {
  if (FAlignment == value)
    return;
  FAlignment = value;
  Refresh();
}

void TKelpSimpleButtonSubClass::SetCaption(const std::wstring& value) {
  if (FCaption == value)
    return;
  FCaption = value;
  // A new caption can change the size the control wants, so this asks for automatic sizing as
  // well, where a change of alignment needs only Refresh.
  RefreshAutoSize();
}

// All state bits except sbsInClick change here. Setting a bit to the value it already has does
// nothing, so callers may repeat themselves freely, as MouseMove does.
void TKelpSimpleButtonSubClass::SetState(uint8_t bit, bool value) {
  if (HasState(bit) == value)
    return;
  uint8_t state = value ? (FState | (1u << bit)) : (FState & ~(1u << bit));
  // Losing focus also drops the press in the same step. Otherwise a Space held down while the
  // focus moves away would leave the button looking pressed.
  if (bit == sbsFocused && !value)
    state &= ~(1u << sbsPressed);
  FState = state & kStateMask;
  UpdateState();
  // The focus frame follows the sbsFocused bit and not the visual state. A hovered button that
  // gains focus stays bvsHover, so UpdateState returns early and the repaint has to be asked for
  // here.
  if (bit == sbsFocused)
    Invalidate();
}

// The order of the tests is the priority: disabled beats pressed, pressed beats hover, hover beats
// active. A button that is both down and hovered therefore shows as pressed. The engine's own
// sbsEnabled bit and the host's Enabled must both be true, or it shows as disabled.
uint8_t TKelpSimpleButtonSubClass::GetVisualState() {
  if (!HasState(sbsEnabled) || (Host() != nullptr && !Host()->GetEnabled()))
    return bvsDisabled;
  if (HasState(sbsPressed) || HasState(sbsDown))
    return bvsPressed;
  if (HasState(sbsHovered))
    return bvsHover;
  if (HasState(sbsFocused) || HasState(sbsDefaultActive))
    return bvsActive;
  return bvsNormal;
}

// Several bit changes can lead to the same visual state, and then nothing is redrawn. SetState and
// the enabled message both end up here, so FVisualState stays in step with the bits.
void TKelpSimpleButtonSubClass::UpdateState() {
  const uint8_t newState = GetVisualState();
  if (newState == FVisualState)
    return;
  // Only leaving hover for a resting state fades; a press or a disabling shows at once. The
  // rectangle test keeps out engines that have not been laid out or that have no mark to draw.
  if (IsAnimationAllowed() && !IsRectEmptyOrNull(FButtonRect) && FVisualState == bvsHover &&
      (newState == bvsNormal || newState == bvsActive))
    StartFade(FVisualState, newState);
  FVisualState = newState;
  StateChanged();
  Invalidate();
}

void TKelpSimpleButtonSubClass::StartFade(uint8_t oldState, uint8_t newState) {
  if (!kpUIAnimationEnabled())
    return;
  auto* animation = New<TKelpBitmapAnimation>(this, FButtonRect, New<TKelpAnimatorFadeOut>());
  // DrawBackground takes its state from the engine and has no parameter for it, so each frame is
  // drawn by lending FVisualState the wanted value and putting the old one back afterwards. The
  // frames hold the background only; Draw adds the focus frame and the text on top.
  const auto drawState = [this](uint8_t state) {
    return [this, state](TCanvas* canvas, const RECT& r) {
      const uint8_t saved = FVisualState;
      FVisualState = state;
      DrawBackground(canvas, r);
      FVisualState = saved;
    };
  };
  animation->BuildFrame1(drawState(oldState));
  animation->BuildFrame2(drawState(newState));
  animation->Run();
}

void TKelpSimpleButtonSubClass::StateChanged() {
  // Entering hover takes down a hint that may still be showing.
  if (FVisualState == bvsHover && Application() != nullptr)
    Application()->CancelHint();
}

TColor TKelpSimpleButtonSubClass::GetTextColor() { return FStyle->GetTextColor(FVisualState); }

// The control uses this to decide on csOpaque. A texture without an image counts as not
// transparent.
bool TKelpSimpleButtonSubClass::HasTransparency() {
  TKelpSkinImageSetItem* image = FStyle->Texture()->Image();
  return image != nullptr && image->GetHasAlpha();
}

SIZE TKelpSimpleButtonSubClass::GetFrameSize() const { return FStyle->Texture()->GetFrameSize(); }

void TKelpSimpleButtonSubClass::Calculate(const RECT& rect) {
  inherited::Calculate(rect);
  // A plain button is covered by its texture entirely. The check box engine later replaces this
  // rectangle with that of the mark alone.
  FButtonRect = Bounds();
}

void TKelpSimpleButtonSubClass::Draw(TCanvas* canvas) {
  TKelpClippedDraw clip(canvas, Bounds());
  if (!clip.Active())
    return;
  PrepareCanvas(canvas);
  // A running fade stands in for the background only. When the manager has nothing to draw for
  // this engine, the current state is drawn directly.
  if (!AnimationManager()->Draw(this, canvas, FButtonRect))
    DrawBackground(canvas, FButtonRect);
  if (HasState(sbsFocused))
    DrawFocusRect(canvas);
  DrawText(canvas);
}

// Drawing and measuring both go through here, so the measured text has the font it will be drawn
// with.
void TKelpSimpleButtonSubClass::PrepareCanvas(TCanvas* canvas) {
  // The font's pixel height, whatever DPI the canvas's own font was made for.
  if (Host() != nullptr)
    kpCanvasSetFont(canvas, Host()->GetFont());
  // Set after the font, so that the colour of the current visual state is the one that holds.
  canvas->Font()->SetColor(GetTextColor());
  canvas->Brush()->SetStyle(bsClear);
}

void TKelpSimpleButtonSubClass::DrawBackground(TCanvas* canvas, const RECT& rect) {
  FStyle->DrawButton(canvas, rect, FVisualState, 0);
}

void TKelpSimpleButtonSubClass::DrawText(TCanvas* canvas) {
  if (FCaption.empty())
    return;
  // DrawText, so that the accelerator's '&' shows as its underline.
  RECT rect = FTextRect;
  kpDrawText(canvas, rect, FCaption, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | kAlignments[FAlignment]);
}

void TKelpSimpleButtonSubClass::DrawFocusRect(TCanvas* canvas) { kpDrawFocusRect(canvas, FFocusRect, GetTextColor()); }

// Gives the bare size of the caption; descendants add room for their other parts. An empty caption
// or a missing host gives 0 by 0.
void TKelpSimpleButtonSubClass::CalculateTextSize(int& width, int& height) {
  width = 0;
  height = 0;
  if (FCaption.empty() || Host() == nullptr)
    return;
  // Measured as DrawText draws it: an accelerator's '&' takes no room of its own.
  TCanvas* canvas = kpMeasureCanvas();
  PrepareCanvas(canvas);
  RECT rect{};
  kpDrawText(canvas, rect, FCaption, DT_CALCRECT | DT_SINGLELINE);
  width = kpRectWidth(rect);
  height = kpRectHeight(rect);
}

void TKelpSimpleButtonSubClass::Dispatch(TMessage& message) {
  // The host's Enabled is one of the inputs of GetVisualState but has no bit here, so a change of
  // it has to trigger the recalculation.
  if (message.Msg == CM_ENABLEDCHANGED)
    UpdateState();
  inherited::Dispatch(message);
}

void TKelpSimpleButtonSubClass::KeyDown(WORD& key, TShiftState shift) {
  // Space only presses the button; the click waits for KeyUp. Setting the key to 0 marks it as
  // used.
  if (key == VK_SPACE && HasState(sbsFocused)) {
    SetState(sbsPressed, true);
    key = 0;
    return;
  }
  inherited::KeyDown(key, shift);
}

void TKelpSimpleButtonSubClass::KeyUp(WORD& key, TShiftState shift) {
  // Escape while Space is still held cancels the press: the bit is gone when Space comes up, so no
  // click follows.
  if (key == VK_ESCAPE) {
    SetState(sbsPressed, false);
  } else if (key == VK_SPACE && HasState(sbsPressed)) {
    // The press is cleared after the handler returns, so the button stays pressed while the
    // handler works.
    Click();
    SetState(sbsPressed, false);
  }
  inherited::KeyUp(key, shift);
}

bool TKelpSimpleButtonSubClass::IsInside(POINT point) const { return PtInRect(&Bounds(), point) != FALSE; }

void TKelpSimpleButtonSubClass::MouseDown(TMouseButton button, TShiftState shift, POINT point) {
  // The whole condition is assigned, so a press of another mouse button also ends a left press,
  // and the later left release then clicks nothing.
  SetState(sbsPressed, HasState(sbsEnabled) && IsInside(point) && button == mbLeft);
  inherited::MouseDown(button, shift, point);
}

void TKelpSimpleButtonSubClass::MouseMove(TShiftState shift, POINT point) {
  SetState(sbsHovered, HasState(sbsEnabled) && IsInside(point));
  inherited::MouseMove(shift, point);
}

void TKelpSimpleButtonSubClass::MouseUp(TMouseButton button, TShiftState shift, POINT point) {
  // A release counts as a click only if the press began here and ends inside the bounds. Dragging
  // out and letting go just lifts the button.
  if (HasState(sbsPressed)) {
    if (button == mbLeft && IsInside(point))
      Click();
    SetState(sbsPressed, false);
  }
  inherited::MouseUp(button, shift, point);
}

// The in-click bit is written straight into FState because it has no effect on the look. It must
// be cleared on an exception as well, or CheckFree would refuse to let the engine go for good.
void TKelpSimpleButtonSubClass::Click() {
  FState |= 1u << sbsInClick;
  try {
    if (OnClick)
      OnClick(this);
  } catch (...) {
    FState &= ~(1u << sbsInClick);
    throw;
  }
  FState &= ~(1u << sbsInClick);
}

// ---- TKelpButtonSubClass -----------------------------------------------------------------------

void TKelpButtonSubClass::SetHasArrow(bool value) {
  if (FHasArrow == value)
    return;
  FHasArrow = value;
  Refresh();
}

void TKelpButtonSubClass::SetImageIndex(int value) {
  if (FImageIndex == value)
    return;
  FImageIndex = value;
  Refresh();
}

void TKelpButtonSubClass::SetImages(TCustomImageList* value) {
  if (FImages == value)
    return;
  FImages = value;
  Refresh();
}

void TKelpButtonSubClass::SetPartKind(uint8_t value) {
  if (FPartKind == value)
    return;
  FPartKind = value;
  Refresh();
}

// Each step takes its share off the content rectangle and leaves the rest to the next: arrow on
// the right, glyph on the left, text in what remains, so the order matters. With bounds
// {0,0,100,30}, margins {4,3,4,3}, no arrow or glyph and a text gap of 1, the focus frame is
// {4,3,96,27}, the inset content {5,4,95,26} and the text {6,4,94,26}.
void TKelpButtonSubClass::Calculate(const RECT& rect) {
  inherited::Calculate(rect);
  RECT content = Deflated(rect, Style()->GetContentOffsets());
  SetFocusRect(content);
  InflateRect(&content, -1, -1);
  if (FHasArrow)
    CalculateArrowRect(content);
  // Reset first, because DrawText takes an empty rectangle to mean that there is no picture to
  // draw.
  FGlyphRect = RECT{};
  if (HasGlyph())
    CalculateGlyphRect(content);
  CalculateTextRect(content);
}

// In the drop-down part the arrow has the whole content to itself. Elsewhere it sits a gap from
// the right edge: content from 5 to 95, an arrow 8 wide and a gap of 5 put it at 82 to 90 and end
// the text area at 77.
void TKelpButtonSubClass::CalculateArrowRect(RECT& rect) {
  FArrowRect = rect;
  if (FPartKind == pkDropDown)
    return;
  const int dpi = Host() != nullptr ? Host()->GetCurrentDpi() : 96;
  const int gap = kpDpiScale(5, dpi);
  const int width = kpGetArrowSize(kpArrowDown, dpi).cx;
  FArrowRect.right = rect.right - gap;
  FArrowRect.left = FArrowRect.right - width;
  // Too narrow for a gap on the left, so the arrow is centred instead. In content from 0 to 12,
  // with width 8 and gap 5, it would start at -1 and is moved to 2 to 10; the right edge left for
  // the others is then -3, which is no room at all.
  if (FArrowRect.left < rect.left + gap) {
    FArrowRect.left = rect.left + (rect.right - rect.left - width) / 2;
    FArrowRect.right = FArrowRect.left + width;
  }
  rect.right = FArrowRect.left - gap;
}

// Without a caption the picture is centred, otherwise it stands at the left edge. The remaining
// area starts a scaled gap to its right in both cases: a 16 pixel glyph at 5 ends at 21, and with
// a gap of 5 the text area begins at 26.
void TKelpButtonSubClass::CalculateGlyphRect(RECT& rect) {
  const SIZE size = GetGlyphSize();
  const int top = rect.top + (rect.bottom - rect.top - size.cy) / 2;
  if (Caption().empty()) {
    const int left = rect.left + (rect.right - rect.left - size.cx) / 2;
    FGlyphRect = RECT{left, top, left + size.cx, top + size.cy};
  } else {
    FGlyphRect = RECT{rect.left, top, rect.left + size.cx, top + size.cy};
  }
  const int dpi = Host() != nullptr ? Host()->GetCurrentDpi() : 96;
  rect.left = FGlyphRect.right + kpDpiScale(5, dpi);
}

void TKelpButtonSubClass::CalculateTextRect(RECT& rect) {
  const int dpi = Host() != nullptr ? Host()->GetCurrentDpi() : 96;
  const int gap = kpDpiScale(1, dpi);
  SetTextRect(RECT{rect.left + gap, rect.top, rect.right - gap, rect.bottom});
}

// Adds what Calculate will later take away, so the two have to be changed together. A 40 by 13
// caption with a 16 by 16 glyph, gaps of 5 and 1 and margins {4,3,4,3} gives a width of 40 + 16 +
// 5 + 4 + 8 = 73 and a height of 16 + 4 + 6 = 26.
void TKelpButtonSubClass::CalculateTextSize(int& width, int& height) {
  inherited::CalculateTextSize(width, height);
  const int dpi = Host() != nullptr ? Host()->GetCurrentDpi() : 96;
  if (FHasArrow)
    width += kpGetArrowSize(kpArrowDown, dpi).cx + kpDpiScale(5, dpi);
  if (HasGlyph()) {
    const SIZE glyph = GetGlyphSize();
    width += glyph.cx + kpDpiScale(5, dpi);
    height = std::max<int>(height, glyph.cy);
  }
  // The 2 makes up for the one pixel inset on either side in Calculate, the rest for the gaps
  // beside the text.
  const int grow = 2 + 2 * kpDpiScale(1, dpi);
  const RECT margins = Style()->GetContentOffsets();
  width += grow + margins.left + margins.right;
  height += grow + margins.top + margins.bottom;
}

void TKelpButtonSubClass::DrawBackground(TCanvas* canvas, const RECT& rect) {
  // The part kind serves as the texture variant, so plain, main and drop-down parts can each have
  // a row of frames.
  Style()->DrawButton(canvas, rect, VisualState(), FPartKind);
}

void TKelpButtonSubClass::DrawText(TCanvas* canvas) {
  inherited::DrawText(canvas);
  const int dpi = Host() != nullptr ? Host()->GetCurrentDpi() : 96;
  if (FHasArrow)
    kpDrawArrow(canvas, FArrowRect, GetTextColor(), kpArrowDown, dpi);
  if (IsRectEmptyOrNull(FGlyphRect))
    return;
  const bool enabled = VisualState() != bvsDisabled;
  // The host's own glyph goes before the image list, the same order in which GetGlyphSize measures
  // them.
  if (TKelpGlyph* glyph = GetGlyph())
    glyph->Draw(canvas, FGlyphRect, enabled, 255);
  else
    kpDrawImage(canvas, FGlyphRect, FImages, FImageIndex, enabled, true);
}

void TKelpButtonSubClass::KeyDown(WORD& key, TShiftState shift) {
  // A drop-down key acts as a complete click on this part: it is pressed for the length of the
  // handler and released straight after, without waiting for KeyUp.
  if (FPartKind == pkDropDown && kpIsDropDownKey(key, shift)) {
    SetState(sbsPressed, true);
    Click();
    SetState(sbsPressed, false);
    key = 0;
    return;
  }
  inherited::KeyDown(key, shift);
}

// The glyph belongs to the host and is asked for anew on each call, so the engine never keeps a
// pointer to it. Hosts without IKelpGlyph simply have none.
TKelpGlyph* TKelpButtonSubClass::GetGlyph() {
  IKelpGlyph* owner = kpSupports<IKelpGlyph>(static_cast<IUnknown*>(Host()));
  return owner != nullptr ? owner->GetGlyph() : nullptr;
}

bool TKelpButtonSubClass::HasGlyph() {
  // The drop-down part has the same host as the main part and would find the same glyph, so it is
  // ruled out here to keep the picture from appearing twice.
  return FPartKind != pkDropDown && ((FImages != nullptr && FImageIndex >= 0) || GetGlyph() != nullptr);
}

SIZE TKelpButtonSubClass::GetGlyphSize() {
  if (TKelpGlyph* glyph = GetGlyph())
    return glyph->GetFrameSize();
  return kpGetImageListSize(FImages, Host() != nullptr ? Host()->GetCurrentDpi() : 96);
}

// ---- TKelpCustomButton -------------------------------------------------------------------------

TKelpCustomButton::TKelpCustomButton(TComponent* owner) : TKelpCustomControl(owner) {
  SetCursor(crHandPoint);
  SetFocusOnClick(true);
  SetDoubleBuffered(true);
  SetTabStop(true);
  // The engine recognises clicks itself in MouseUp. With csClickEvents left on, the base control
  // would raise a second click for the same release; without csDoubleClicks a fast second press
  // arrives as an ordinary one.
  SetControlStyle(ControlStyle() & ~(csClickEvents | csDoubleClicks));
  SetBounds(Left(), Top(), DefaultButtonWidth, DefaultButtonHeight);
}

void TKelpCustomButton::AfterConstruction() {
  // Made here so that a descendant's CreateStyle and CreateSubClass are the ones called.
  FStyle = CreateStyle();
  TKelpSimpleButtonSubClass* subClass = CreateSubClass();
  // The engine's click returns through EngineClick to the control's Click, so mouse, Space and
  // accelerator all run the same code.
  subClass->OnClick = TNotifyEvent::Bind<&TKelpCustomButton::EngineClick>(this);
  RegisterSubClass(FSubClass, subClass);
  inherited::AfterConstruction();
  // Layouts asked for earlier, such as by SetBounds in the constructor, found no engine and did
  // nothing, so the first real one is done here.
  Calculate(ClientRect());
}

const TPublishedProperties* TKelpCustomButton::PublishedProperties() {
  using C = TKelpCustomButton;
  // SetFocusOnClick is overloaded, as the call without arguments in DialogChar shows, so the cast
  // picks the setter.
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&C::Alignment, &C::SetAlignment>(L"Alignment", AlignmentNames),
      kpProperty<&C::Caption, &C::SetCaption>(L"Caption"),
      kpProperty<&C::Cursor, &C::SetCursor>(L"Cursor"),
      kpProperty<&C::Enabled, &C::SetEnabled>(L"Enabled"),
      kpProperty<&C::FocusOnClick, static_cast<void (TKelpCustomControl::*)(bool) noexcept>(
                                       &TKelpCustomControl::SetFocusOnClick)>(L"FocusOnClick"),
      kpProperty<&C::Font, &C::SetFont>(L"Font"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::ShowCaption, &C::SetShowCaption>(L"ShowCaption"),
      kpProperty<&C::ParentFont, &C::SetParentFont>(L"ParentFont"),
      kpProperty<&C::ShowHint, &C::SetShowHint>(L"ShowHint"),
      kpProperty<&C::TabStop, &C::SetTabStop>(L"TabStop"),
      kpProperty<&C::Visible, &C::SetVisible>(L"Visible"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpCustomButton::EngineClick(TObject*) { Click(); }

void TKelpCustomButton::SetShowCaption(bool value) {
  if (FShowCaption == value)
    return;
  FShowCaption = value;
  // Sends the caption message so that Dispatch alone decides whether the engine gets the caption
  // or an empty string.
  Perform(CM_TEXTCHANGED);
}

void TKelpCustomButton::Calculate(const RECT& rect) {
  if (FSubClass != nullptr)
    FSubClass->Calculate(rect);
}

TOwned<TKelpStyleButton> TKelpCustomButton::CreateStyle() { return MakeOwned<TKelpStyleButton>(this); }

void TKelpCustomButton::BoundsChanged() {
  inherited::BoundsChanged();
  // No new layout once destruction has begun, as the style and engine may already be on their way
  // out.
  if (!IsDestroying())
    Calculate(ClientRect());
}

void TKelpCustomButton::Paint() { TKelpControlSubClasses::Draw(SubClasses(), Canvas()); }

void TKelpCustomButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // A release outside the button still ends its press (the mouse has left it by then).
  if (!MouseInControl() && FSubClass != nullptr && FSubClass->HasState(TKelpSimpleButtonSubClass::sbsPressed))
    FSubClass->MouseUp(button, shift, POINT{x, y});
  inherited::MouseUp(button, shift, x, y);
}

void TKelpCustomButton::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_TEXTCHANGED:
      if (FSubClass != nullptr)
        FSubClass->SetCaption(FShowCaption ? Caption() : std::wstring());
      break;
    case CM_HINTSHOW:
      if (FSubClass != nullptr && FSubClass->HasState(TKelpSimpleButtonSubClass::sbsPressed)) {
        // A nonzero result refuses the hint, so none pops up over a button that is being held
        // down.
        message.Result = 1;
        return;
      }
      break;
    default:
      break;
  }
  inherited::Dispatch(message);
}

void TKelpCustomButton::DoGetHint(POINT point, std::wstring& hint) {
  inherited::DoGetHint(point, hint);
  // With the caption hidden, its text is offered as the hint, unless a hint is already set.
  if (!FShowCaption && hint.empty())
    hint = Caption();
}

// The accelerator is taken from the control's caption, so it works even while ShowCaption hides
// the text. The click runs through the engine, which gives the handler the same protection against
// destruction as a mouse click.
bool TKelpCustomButton::DialogChar(TMessage& message) {
  if (FSubClass != nullptr && IsAccel(static_cast<wchar_t>(message.WParam), Caption()) && CanFocus()) {
    SetFocusOnClick();
    FSubClass->Click();
    return true;
  }
  return inherited::DialogChar(message);
}

void TKelpCustomButton::FocusChanged() {
  inherited::FocusChanged();
  if (FSubClass != nullptr)
    FSubClass->SetState(TKelpSimpleButtonSubClass::sbsFocused, Focused());
}

// csOpaque promises that the control fills its whole area. With a see-through texture the promise
// must be withdrawn, or the parent would not paint what shows through.
void TKelpCustomButton::UpdateTransparency() {
  const bool transparent = FSubClass != nullptr && FSubClass->HasTransparency();
  SetControlStyle(transparent ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
}

void TKelpCustomButton::FullRefresh() {
  inherited::FullRefresh();
  if (!IsDestroying())
    Calculate(ClientRect());
}

void TKelpCustomButton::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  // The DPI can be set before AfterConstruction has made the style.
  if (FStyle)
    FStyle->SetTargetDPI(value);
}

// Works in two steps: any basic action supplies the click handler, but only a TCustomAction has a
// caption, enabled and visible flags and a hint to copy.
void TKelpCustomButton::ActionChange(TObject* sender, bool checkDefaults) {
  inherited::ActionChange(sender, checkDefaults);
  if (sender == nullptr || !sender->InheritsFrom(TBasicAction::StaticClassType()))
    return;
  auto* action = static_cast<TBasicAction*>(sender);
  OnClick = action->OnExecute();
  if (!action->InheritsFrom(TCustomAction::StaticClassType()))
    return;
  auto* custom = static_cast<TCustomAction*>(action);
  SetCaption(custom->Caption());
  SetEnabled(custom->Enabled());
  SetVisible(custom->Visible());
  SetHint(custom->Hint());
}

// ---- TKelpSimpleButton -------------------------------------------------------------------------

TKelpSimpleButton::TKelpSimpleButton(TComponent* owner) : TKelpCustomButton(owner) {
  FGlyph = MakeOwned<TKelpGlyph>(this);
  FImagesChangeLink = MakeOwned<TChangeLink>();
  FImagesChangeLink->OnChange = TNotifyEvent::Bind<&TKelpSimpleButton::ImagesChanged>(this);
}

TKelpSimpleButton::~TKelpSimpleButton() = default;

void TKelpSimpleButton::BeforeDestruction() {
  // Done while the control is still whole, because SetImages also takes the list away from the
  // engine.
  SetImages(nullptr);
  inherited::BeforeDestruction();
}

const TPublishedProperties* TKelpSimpleButton::PublishedProperties() {
  using C = TKelpSimpleButton;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Cancel, &C::SetCancel>(L"Cancel"),
      kpProperty<&C::Default, &C::SetDefault>(L"Default"),
      kpProperty<&C::Down, &C::SetDown>(L"Down"),
      kpStored<&C::IsGlyphStored>(kpProperty<&C::Glyph, &C::SetGlyph>(L"Glyph")),
      kpStored<&C::IsImageIndexStored>(kpProperty<&C::ImageIndex, &C::SetImageIndex>(L"ImageIndex")),
      kpProperty<&C::Images, &C::SetImages>(L"Images"),
      kpProperty<&C::ModalResult, &C::SetModalResult>(L"ModalResult"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// The engine finds the button's glyph by asking its host for IKelpGlyph, so this answer is what
// makes GetGlyph work there.
HRESULT STDMETHODCALLTYPE TKelpSimpleButton::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpGlyph>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

TOwned<TKelpStyleButton> TKelpSimpleButton::CreateStyle() { return MakeOwned<TKelpStyleButton>(this); }

TKelpSimpleButtonSubClass* TKelpSimpleButton::CreateSubClass() {
  return New<TKelpButtonSubClass>(static_cast<IKelpControl*>(this), Style());
}

// Kept apart from Click so that a descendant can change what a click does and still get the
// enabled test and the modal result around it.
void TKelpSimpleButton::DoClick() { TControl::Click(); }

void TKelpSimpleButton::Click() {
  if (!Enabled())
    return;
  DoClick();
  // FModalResult is read after the handler has run, so a handler may set ModalResult to mrNone to
  // keep a dialog open.
  if (FModalResult == mrNone)
    return;
  if (TCustomForm* form = GetParentForm(this))
    form->SetModalResult(FModalResult);
}

void TKelpSimpleButton::SetDefault(bool value) {
  if (FDefault == value)
    return;
  FDefault = value;
  if (!HandleAllocated())
    return;
  // Repeats the focus message with the unchanged active control, so the buttons on the form work
  // out again which of them Enter will press.
  if (TCustomForm* form = GetParentForm(this))
    form->Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(form->ActiveControl()));
}

void TKelpSimpleButton::SetImageIndex(int value) {
  if (FImageIndex == value)
    return;
  FImageIndex = value;
  ButtonSubClass()->SetImageIndex(value);
}

void TKelpSimpleButton::SetImages(TCustomImageList* value) {
  kpSetImageList(value, FImages, FImagesChangeLink.get(), this);
  // During construction there may be no engine to tell yet.
  if (SubClass() != nullptr)
    ButtonSubClass()->SetImages(FImages);
}

void TKelpSimpleButton::ImagesChanged(TObject*) {
  ButtonSubClass()->SetImages(FImages);
  // The list is still the same object, so the engine's SetImages returns early although the
  // pictures have changed. The layout has to be refreshed explicitly.
  ButtonSubClass()->Refresh();
}

void TKelpSimpleButton::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // The list is owned elsewhere and may be freed first; the pointer is dropped as soon as that is
  // announced.
  if (operation == opRemove && component == FImages)
    SetImages(nullptr);
}

bool TKelpSimpleButton::IsGlyphStored() const noexcept {
  return FGlyph && FGlyph->Image() != nullptr && !FGlyph->Image()->IsEmpty();
}

// An index that a linked action supplies is not written out, as the action will supply it again;
// -1 is the default and is left out too.
bool TKelpSimpleButton::IsImageIndexStored() const {
  if (FImageIndex == -1)
    return false;
  TActionLink* link = ActionLink();
  return link == nullptr || !link->IsImageIndexLinked();
}

// An empty glyph is reported as null, which lets the engine fall back to the image list.
TKelpGlyph* STDMETHODCALLTYPE TKelpSimpleButton::GetGlyph() { return IsGlyphStored() ? FGlyph.get() : nullptr; }

void TKelpSimpleButton::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  if (FGlyph)
    FGlyph->SetTargetDPI(value);
}

void TKelpSimpleButton::ActionChange(TObject* sender, bool checkDefaults) {
  inherited::ActionChange(sender, checkDefaults);
  if (sender == nullptr || !sender->InheritsFrom(TCustomAction::StaticClassType()))
    return;
  // With checkDefaults set, only an index still at its default of -1 is replaced, so one chosen by
  // hand survives.
  if (!checkDefaults || FImageIndex == -1)
    SetImageIndex(static_cast<TCustomAction*>(sender)->ImageIndex());
}

TOwned<TActionLink> TKelpSimpleButton::CreateActionLink() { return MakeOwned<TKelpSimpleButtonActionLink>(this); }

void TKelpSimpleButton::Paint() {
  inherited::Paint();
  if (OnPaint)
    OnPaint(this);
}

void TKelpSimpleButton::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpSimpleButton> Handlers[] = {
      {CM_DIALOGKEY, &TKelpSimpleButton::CMDialogKey},
      {CM_FOCUSCHANGED, &TKelpSimpleButton::CMFocusChanged},
  };
  // A message found in the table does not reach the inherited Dispatch from here, so each handler
  // has to pass it on itself.
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// Enter clicks the button that has the focus or is the active default, Escape the one marked
// Cancel, and both only without modifier keys. The nonzero result stops the form from offering the
// key to other controls.
void TKelpSimpleButton::CMDialogKey(TMessage& message) {
  const WORD key = static_cast<WORD>(message.WParam);
  const bool noModifiers = KeyDataToShiftState(message.LParam) == 0;
  const bool active = SubClass()->HasState(TKelpSimpleButtonSubClass::sbsFocused) ||
                      SubClass()->HasState(TKelpSimpleButtonSubClass::sbsDefaultActive);
  if (noModifiers && ((key == VK_RETURN && active) || (key == VK_ESCAPE && FCancel)) && CanFocus()) {
    SubClass()->Click();
    message.Result = 1;
    return;
  }
  inherited::Dispatch(message);
}

// A focused button takes over the Enter key from the default button. With the focus in an edit or
// on a check box the default button is active; with the focus on another TKelpSimpleButton it is
// not, and that one answers Enter through its focused bit.
void TKelpSimpleButton::CMFocusChanged(TMessage& message) {
  auto* focused = reinterpret_cast<TObject*>(message.LParam);
  const bool active = focused != nullptr && focused->InheritsFrom(TKelpSimpleButton::StaticClassType())
                          ? FDefault && focused == this
                          : FDefault;
  SubClass()->SetState(TKelpSimpleButtonSubClass::sbsDefaultActive, active);
  inherited::Dispatch(message);
}

// ---- TKelpSimpleButtonActionLink ---------------------------------------------------------------

bool TKelpSimpleButtonActionLink::IsImageIndexLinked() {
  const TCustomAction* action = CustomAction();
  return action != nullptr && Button()->ImageIndex() == action->ImageIndex();
}

void TKelpSimpleButtonActionLink::SetImageIndex(int value) {
  if (IsImageIndexLinked())
    Button()->SetImageIndex(value);
}

// ---- TKelpStyleCheckBox, TKelpStyleRadioButton -------------------------------------------------

const TPublishedProperties* TKelpStyleCheckBox::PublishedProperties() {
  // Slots 10 and 11 are the ones InitializeResources fills, clear of slots 0 to 3 used by the base
  // style.
  static constexpr TPropInfo own[] = {
      kpStyleColor<10>(L"ColorLine1"),
      kpStyleColor<11>(L"ColorLine2"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStyleCheckBox::InitializeResources() {
  inherited::InitializeResources();
  // The line follows a colour schema, as a label's does.
  GetColor(10)->InitializeDefaults(L"Labels.Colors.Line1", true);
  GetColor(11)->InitializeDefaults(L"Labels.Colors.Line2", true);
}

void TKelpStyleCheckBox::InitializeTextures() { GetTexture(0)->InitializeDefaults(L"Buttons.Textures.CheckBox"); }

void TKelpStyleRadioButton::InitializeTextures() { GetTexture(0)->InitializeDefaults(L"Buttons.Textures.RadioBox"); }

// ---- TKelpCheckBoxSubClass ---------------------------------------------------------------------

TKelpCheckBoxSubClass::TKelpCheckBoxSubClass(IKelpControl* owner, TKelpStyleButton* style)
    : TKelpSimpleButtonSubClass(owner, style) {
  SetAlignment(taLeftJustify);
}

int TKelpCheckBoxSubClass::Dpi() const { return Host() != nullptr ? Host()->GetCurrentDpi() : 96; }

// The text stands 2 pixels closer to the mark than the full gap that CalculateTextSize counts.
// Those 2 pixels end up to the right of the text, where the focus frame needs them.
int TKelpCheckBoxSubClass::GetGap() { return Caption().empty() ? 0 : kpDpiScale(5, Dpi()) - 2; }

void TKelpCheckBoxSubClass::SetCheckState(TCheckBoxState value) {
  if (FCheckState == value)
    return;
  FCheckState = value;
  // The mark keeps its size in every check state, so a repaint is enough.
  Invalidate();
}

void TKelpCheckBoxSubClass::SetShowCheckMark(bool value) {
  if (FShowCheckMark == value)
    return;
  FShowCheckMark = value;
  RefreshAutoSize();
}

// Wrapping and the line exclude each other: switching one on switches the other off, but switching
// one off leaves the other as it was.
void TKelpCheckBoxSubClass::SetSwitch(bool& field, bool& excluded, bool value) {
  if (field == value)
    return;
  field = value;
  if (value)
    excluded = false;
  RefreshAutoSize();
}

void TKelpCheckBoxSubClass::SetShowLine(bool value) { SetSwitch(FShowLine, FWordWrap, value); }
void TKelpCheckBoxSubClass::SetWordWrap(bool value) { SetSwitch(FWordWrap, FShowLine, value); }

// Places the mark first, then the text in what is left, and last the focus frame, which depends on
// both.
void TKelpCheckBoxSubClass::Calculate(const RECT& rect) {
  inherited::Calculate(rect);
  const RECT bounds = Bounds();
  // Without a check mark this stays empty, which keeps DrawBackground from drawing and UpdateState
  // from fading.
  RECT mark{bounds.left, bounds.top, bounds.left, bounds.top};
  RECT area = bounds;
  if (FShowCheckMark) {
    const SIZE size = GetFrameSize();
    const int gap = GetGap();
    mark = RECT{bounds.left, bounds.top, bounds.left + size.cx, bounds.bottom};
    // With several lines of text the mark stays at the top beside the first line; otherwise it is
    // centred over the full height.
    if (FWordWrap) {
      mark.top += 1;
      mark.bottom = mark.top + size.cy;
    } else {
      kpRectCenterVert(mark, size.cy);
    }
    // Centring affects the mark only when there is no caption; beside a caption it stays at the
    // left.
    if (Alignment() == taCenter && Caption().empty()) {
      mark.right = bounds.right;
      kpRectCenterHorz(mark, size.cx);
    }
    if (Alignment() == taRightJustify) {
      mark.right = bounds.right;
      mark.left = mark.right - size.cx;
      area.right = mark.left - gap;
    } else {
      area.left = mark.right + gap;
    }
  }
  SetButtonRect(mark);

  // Measured in a copy, since MeasureText overwrites the rectangle, while its width going in sets
  // where the lines break. The result is then capped to the room there is and never below 0.
  RECT measured = area;
  MeasureText(measured);
  const int width = std::max(0, std::min(kpRectWidth(area), kpRectWidth(measured)));
  RECT text = area;
  switch (Alignment()) {
    case taRightJustify: text.left = text.right - width; break;
    case taCenter: kpRectCenterHorz(text, width); break;
    default: text.right = text.left + width; break;
  }
  kpRectCenterVert(text, kpRectHeight(measured));
  OffsetRect(&text, 0, -1);
  SetTextRect(text);

  // With a caption but no check mark the frame stays empty, and IsHit then finds nothing there to
  // hit. Without a caption it lies 2 pixels inside the mark, or around the whole bounds if there
  // is no mark either.
  RECT focus{};
  if (Caption().empty() || IsRectEmptyOrNull(text)) {
    focus = mark;
    InflateRect(&focus, -2, -2);
    if (IsRectEmptyOrNull(mark))
      focus = bounds;
  } else if (FShowCheckMark) {
    focus = text;
    InflateRect(&focus, 2, 1);
    IntersectRect(&focus, &focus, &bounds);
  }
  SetFocusRect(focus);
}

// Takes the position and the available width in the rectangle and returns the text's extent in it.
// The width going in matters only when wrapping.
void TKelpCheckBoxSubClass::MeasureText(RECT& rect) {
  TCanvas* canvas = kpMeasureCanvas();
  PrepareCanvas(canvas);
  // Keeps room for the focus frame, which reaches 2 pixels beyond the text at the sides and 1
  // above and below.
  if (FShowCheckMark)
    InflateRect(&rect, -2, -1);
  // A very narrow control could now have its right edge before its left, so the width is held at
  // 0.
  rect.right = std::max(rect.right, rect.left);
  if (Caption().empty()) {
    // An empty caption measures as nothing wide, one line high.
    rect.right = rect.left;
    rect.bottom = rect.top + kpTextHeight(canvas);
    return;
  }
  kpDrawText(canvas, rect, Caption(), DT_CALCRECT | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE));
  if (FWordWrap || rect.bottom == rect.top)
    rect.bottom = std::max<LONG>(rect.bottom, rect.top + kpTextHeight(canvas));
}

// A negative width means that there is no limit. With a 13 by 13 mark, a gap of 5 and a 40 by 15
// caption the result is 40 + 5 + 13 = 58 wide and 15 + 2 = 17 high; in that width Calculate puts
// the text at 16 to 56 and the focus frame at 14 to 58.
void TKelpCheckBoxSubClass::CalculateTextSize(int& width, int& height) {
  const SIZE mark = FShowCheckMark ? GetFrameSize() : SIZE{0, 0};
  RECT r{0, 0, width < 0 ? 65535 : width, 0};
  if (FShowCheckMark)
    r.left = mark.cx + GetGap();
  MeasureText(r);
  const int measuredWidth = kpRectWidth(r);
  height = std::max<int>(kpRectHeight(r) + 2, mark.cy);
  width = measuredWidth;
  if (FShowCheckMark)
    width += (measuredWidth != 0 ? kpDpiScale(5, Dpi()) : 0) + mark.cx;
}

void TKelpCheckBoxSubClass::DrawBackground(TCanvas* canvas, const RECT& rect) {
  // The check state selects the row of five frames, so a grayed box, state 2, uses frames 10 to
  // 14.
  if (!IsRectEmptyOrNull(rect))
    Style()->DrawCheck(canvas, rect, VisualState(), FCheckState);
}

void TKelpCheckBoxSubClass::DrawText(TCanvas* canvas) {
  if (!Caption().empty()) {
    RECT rect = TextRect();
    // DT_VCENTER has an effect only together with DT_SINGLELINE; wrapped text relies on the
    // rectangle that Calculate has already centred.
    const UINT lines = FWordWrap ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
    kpDrawText(canvas, rect, Caption(), lines | DT_END_ELLIPSIS | kAlignments[Alignment()]);
  }
  // The line colours exist only in the check box style, so the line is left out with any other.
  auto* style = kpDynamicCast<TKelpStyleCheckBox>(Style());
  if (!FShowLine || style == nullptr)
    return;
  // The line runs beside the mark and the text together.
  RECT occupied = Caption().empty() ? ButtonRect() : TextRect();
  if (!IsRectEmptyOrNull(ButtonRect()))
    kpRectUnion(occupied, ButtonRect());
  TKelpCustomLabel::DrawLabelLine(canvas, Bounds(), occupied, style->ColorLine1()->GetAsColor(),
                                  style->ColorLine2()->GetAsColor(), Alignment());
}

// ---- TKelpCheckBoxSubControlOptions ------------------------------------------------------------

void TKelpCheckBoxSubControlOptions::SetControlEnabled(bool value) {
  if (FControlEnabled == value)
    return;
  FControlEnabled = value;
  ApplyControlEnabled();
}

void TKelpCheckBoxSubControlOptions::ApplyControlEnabled() {
  // Writing only on a difference also ends the round trip: SetEnabled sends CM_ENABLEDCHANGED,
  // WindowProc calls this again, and the second call finds nothing to do.
  if (Control() != nullptr && Control()->Enabled() != FControlEnabled)
    Control()->SetEnabled(FControlEnabled);
}

void TKelpCheckBoxSubControlOptions::Changed() {
  // A newly attached control takes on the box's state at once, before the inherited code reacts to
  // the change.
  ApplyControlEnabled();
  inherited::Changed();
}

void TKelpCheckBoxSubControlOptions::WindowProc(TMessage& message) {
  inherited::WindowProc(message);
  // If other code enables or disables the docked control directly, it is set back to what the box
  // calls for.
  if (message.Msg == CM_ENABLEDCHANGED)
    ApplyControlEnabled();
}

bool TKelpCheckBoxSubControlOptions::AlignControl(RECT& rect) {
  if (!inherited::AlignControl(rect))
    return false;
  auto* box = kpDynamicCast<TKelpCustomCheckBox>(Owner());
  if (Position() != mBottom || box == nullptr || !box->ShowCheckMark())
    return true;
  // Below the box the control lines up with the caption, not with the mark.
  const int indent = box->CheckSubClass()->GetFrameSize().cx + kpDpiScale(5, box->CurrentPPI()) - 2;
  RECT bounds = Control()->BoundsRect();
  bounds.left += indent;
  // Moving both edges keeps the control's width; otherwise only the left one moves. With an indent
  // of 16, a control at 0 to 100 goes to 16 to 116 in the first case and to 16 to 100 in the
  // second.
  if (Align() == TKelpBoolean::False)
    bounds.right += indent;
  TKelpControls::SetControlBounds(Control(), bounds);
  return true;
}

// ---- TKelpCustomCheckBox -----------------------------------------------------------------------

TKelpCustomCheckBox::TKelpCustomCheckBox(TComponent* owner) : TKelpCustomButton(owner) {}

TKelpCustomCheckBox::~TKelpCustomCheckBox() = default;

void TKelpCustomCheckBox::AfterConstruction() {
  // Before the engine's first layout, which places the docked control.
  FSubControl = CreateSubControlOptions();
  inherited::AfterConstruction();
  // Only now do the engine and the docking options both exist, and CanAutoSize can measure nothing
  // without them.
  SetAutoSize(true);
  UpdateSubControlEnabled();
}

const TPublishedProperties* TKelpCustomCheckBox::PublishedProperties() {
  using C = TKelpCustomCheckBox;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AutoSize, &C::SetAutoSize>(L"AutoSize"),
      kpProperty<&C::ShowCheckMark, &C::SetShowCheckMark>(L"ShowCheckMark"),
      kpProperty<&C::ShowLine, &C::SetShowLine>(L"ShowLine"),
      kpProperty<&C::Transparent, &C::SetTransparent>(L"Transparent"),
      kpProperty<&C::WordWrap, &C::SetWordWrap>(L"WordWrap"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TOwned<TKelpStyleButton> TKelpCustomCheckBox::CreateStyle() { return MakeOwned<TKelpStyleCheckBox>(this); }

TKelpSimpleButtonSubClass* TKelpCustomCheckBox::CreateSubClass() {
  return New<TKelpCheckBoxSubClass>(static_cast<IKelpControl*>(this), TKelpCustomButton::Style());
}

TOwned<TKelpCheckBoxSubControlOptions> TKelpCustomCheckBox::CreateSubControlOptions() {
  return MakeOwned<TKelpCheckBoxSubControlOptions>(this);
}

TOwned<TActionLink> TKelpCustomCheckBox::CreateActionLink() { return MakeOwned<TKelpCheckBoxActionLink>(this); }

void TKelpCustomCheckBox::ActionChange(TObject* sender, bool checkDefaults) {
  inherited::ActionChange(sender, checkDefaults);
  if (sender == nullptr || !sender->InheritsFrom(TCustomAction::StaticClassType()))
    return;
  // With checkDefaults set, a box that is already checked or grayed keeps its state.
  if (!checkDefaults || State() == cbUnchecked)
    SetChecked(static_cast<TCustomAction*>(sender)->Checked());
}

void TKelpCustomCheckBox::SetShowCheckMark(bool value) {
  if (value == ShowCheckMark())
    return;
  // The cursor follows only while it still has the usual value for the old mode, a hand with a
  // mark and the default without, so a cursor chosen by hand is kept.
  if (Cursor() == (ShowCheckMark() ? crHandPoint : crDefault))
    SetCursor(value ? crHandPoint : crDefault);
  CheckSubClass()->SetShowCheckMark(value);
  Calculate(ClientRect());
  UpdateSubControlEnabled();
}

// Changes the state without raising OnClick; ChangeState and Click are the ones that report it.
void TKelpCustomCheckBox::SetState(TCheckBoxState value) {
  CheckSubClass()->SetCheckState(value);
  UpdateSubControlEnabled();
}

void TKelpCustomCheckBox::ChangeState(TCheckBoxState value) {
  SetState(value);
  // Calls the base control's Click directly, since this class's own Click would toggle the state
  // that has just been set.
  TControl::Click();
}

void TKelpCustomCheckBox::Toggle() {
  // Indexed by the current state: unchecked goes to checked, checked to grayed and grayed back to
  // unchecked.
  static constexpr TCheckBoxState kNext[] = {cbChecked, cbGrayed, cbUnchecked};
  if (FAllowGrayed)
    SetState(kNext[State()]);
  else
    SetChecked(!Checked());
}

// The state changes before the handler runs, so the handler sees the new value. Without a mark
// there is nothing to toggle and only the handler is called.
void TKelpCustomCheckBox::Click() {
  if (ShowCheckMark())
    Toggle();
  TControl::Click();
}

void TKelpCustomCheckBox::UpdateSubControlEnabled() {
  // The docked control is usable when the box is enabled and either checked or shown without a
  // mark. An unchecked or grayed box with a mark disables it.
  if (FSubControl && SubClass() != nullptr)
    FSubControl->SetControlEnabled(Enabled() && !(ShowCheckMark() && !Checked()));
}

void TKelpCustomCheckBox::Calculate(const RECT& rect) {
  if (SubClass() == nullptr || !FSubControl)
    return;
  // Without its mark the box behaves like a label and takes no focus.
  SetTabStop(ShowCheckMark());
  SetFocusOnClick(ShowCheckMark());
  RECT r = rect;
  // The docked control is placed first and may change the rectangle, so the engine lays out only
  // what this call leaves.
  FSubControl->AlignControl(r);
  inherited::Calculate(r);
}

bool TKelpCustomCheckBox::CanAutoSize(int& width, int& height) {
  if (SubClass() == nullptr || !FSubControl)
    return true;
  const bool alignedAcross = Align() == alTop || Align() == alBottom || Align() == alClient;
  // A line runs across the whole width: the box keeps it.
  const int givenWidth = width;
  // The width is left free only when nothing else fixes it: an aligned box, wrapped text or a line
  // all work with the given width.
  if (!alignedAcross && !WordWrap() && !ShowLine())
    width = -1;
  // These two calls frame the measuring, so that the docked control's share is kept apart from the
  // text's and both must stay in this order.
  FSubControl->BeforeAutoSize(width, height);
  CheckSubClass()->CalculateTextSize(width, height);
  FSubControl->AfterAutoSize(width, height);
  if (ShowLine())
    width = givenWidth;
  return true;
}

// The box reacts only on its mark and within its focus frame. With a line the whole width counts.
bool TKelpCustomCheckBox::IsHit(POINT point) const {
  const TKelpCheckBoxSubClass* engine = CheckSubClass();
  return PtInRect(&engine->ButtonRect(), point) || PtInRect(&engine->FocusRect(), point) ||
         (engine->ShowLine() && PtInRect(&engine->Bounds(), point));
}

void TKelpCustomCheckBox::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_HITTEST:
      message.Result = SubClass() != nullptr && IsHit(TCMHitTest(message).Pos()) ? 1 : 0;
      return;
    // The coordinates are cut to signed 16 bit values because they can be negative on a monitor
    // left of or above the main one: 0xFFF6 has to become -10, not 65526.
    case WM_NCHITTEST: {
      // Beside the mark and the text the window is not there: the click goes to the parent.
      const POINT screen{static_cast<SHORT>(LOWORD(message.LParam)), static_cast<SHORT>(HIWORD(message.LParam))};
      message.Result = SubClass() != nullptr && IsHit(TControl::ScreenToClient(screen)) ? HTCLIENT : HTTRANSPARENT;
      return;
    }
    case CM_VISIBLECHANGED:
      if (FSubControl)
        FSubControl->UpdateVisibility();
      break;
    default:
      break;
  }
  inherited::Dispatch(message);
  // These cases need the inherited handling done first; a changed caption, for one, reaches the
  // engine only there, and AdjustSize must measure the new text.
  switch (message.Msg) {
    // The docked control is positioned by Calculate, so it has to be laid out again even when the
    // box moves without changing size.
    case WM_MOVE:
      if (FSubControl && FSubControl->Control() != nullptr)
        Calculate(ClientRect());
      break;
    case CM_TEXTCHANGED:
      if (AutoSize())
        AdjustSize();
      break;
    case CM_ENABLEDCHANGED:
      UpdateSubControlEnabled();
      break;
    default:
      break;
  }
}

void TKelpCustomCheckBox::Loaded() {
  inherited::Loaded();
  // While a form is being read, Enabled and Checked may arrive after the docked control, so its
  // state is settled once more at the end.
  UpdateSubControlEnabled();
}

void TKelpCustomCheckBox::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (FSubControl)
    FSubControl->Notification(component, operation);
}

// ---- TKelpCheckBox, TKelpRadioButton -----------------------------------------------------------

namespace {

// The order must match the values of TCheckBoxState, as the names are looked up by position.
constexpr std::wstring_view CheckBoxStateNames[] = {L"cbUnchecked", L"cbChecked", L"cbGrayed"};

}  // namespace

const TPublishedProperties* TKelpCheckBox::PublishedProperties() {
  using C = TKelpCheckBox;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AllowGrayed, &C::SetAllowGrayed>(L"AllowGrayed"),
      kpProperty<&C::Checked, &C::SetChecked>(L"Checked"),
      kpEnumProperty<&C::State, &C::SetState>(L"State", CheckBoxStateNames),
      kpProperty<&C::SubControl, &C::SetSubControl>(L"SubControl"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

const TPublishedProperties* TKelpRadioButton::PublishedProperties() {
  using C = TKelpRadioButton;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Checked, &C::SetChecked>(L"Checked"),
      kpProperty<&C::GroupIndex, &C::SetGroupIndex>(L"GroupIndex"),
      kpProperty<&C::SubControl, &C::SetSubControl>(L"SubControl"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TOwned<TKelpStyleButton> TKelpRadioButton::CreateStyle() { return MakeOwned<TKelpStyleRadioButton>(this); }

void TKelpRadioButton::SetState(TCheckBoxState value) {
  if (value == State())
    return;
  // Checking one button first unchecks those with the same parent and the same GroupIndex. It goes
  // to their engines directly and raises no click for them, so the docked controls have to be
  // updated by hand.
  if (value == cbChecked && Parent() != nullptr) {
    TWinControl* parent = Parent();
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* control = parent->Controls(i);
      if (control == this || !control->InheritsFrom(TKelpRadioButton::StaticClassType()))
        continue;
      auto* other = static_cast<TKelpRadioButton*>(control);
      if (other->FGroupIndex != FGroupIndex)
        continue;
      other->CheckSubClass()->SetCheckState(cbUnchecked);
      other->UpdateSubControlEnabled();
    }
  }
  inherited::SetState(value);
}

void TKelpRadioButton::KeyDown(WORD& key, TShiftState shift) {
  const bool forward = key == VK_DOWN || key == VK_RIGHT;
  // Arrow keys with a modifier, and all other keys, keep their normal handling.
  if (shift != 0 || !(forward || key == VK_UP || key == VK_LEFT)) {
    inherited::KeyDown(key, shift);
    return;
  }
  // The key counts as used even if the group has no other button to move to.
  key = 0;
  TKelpRadioButton* next = NeighbourInGroup(forward);
  if (next == nullptr)
    return;
  next->SetFocus();
  next->ChangeChecked(true);
}

TKelpRadioButton* TKelpRadioButton::NeighbourInGroup(bool forward) {
  TWinControl* parent = Parent();
  if (parent == nullptr)
    return nullptr;
  std::vector<TKelpRadioButton*> group;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* control = parent->Controls(i);
    if (!control->InheritsFrom(TKelpRadioButton::StaticClassType()))
      continue;
    auto* button = static_cast<TKelpRadioButton*>(control);
    // This button is included whether or not it can take the focus, so the search for its position
    // below always finds it.
    if (button == this || (button->FGroupIndex == FGroupIndex && button->CanFocus()))
      group.push_back(button);
  }
  // Sorted by tab order; buttons with equal values keep the order in which the parent lists them.
  std::stable_sort(group.begin(), group.end(),
                   [](TKelpRadioButton* a, TKelpRadioButton* b) { return a->TabOrder() < b->TabOrder(); });
  if (group.size() < 2)
    return nullptr;
  const auto at = static_cast<size_t>(std::find(group.begin(), group.end(), this) - group.begin());
  // Walks in a ring. Stepping back adds size - 1 and so avoids going below zero in an unsigned
  // number: in a group of 3, back from 0 gives (0 + 2) % 3 = 2, and forward from 2 gives 0.
  return group[(at + (forward ? 1 : group.size() - 1)) % group.size()];
}

// The arrows are the group's, not the form's focus moves.
void TKelpRadioButton::Dispatch(TMessage& message) {
  inherited::Dispatch(message);
  // Added to the inherited answer, so the codes it asks for stay in force.
  if (message.Msg == WM_GETDLGCODE)
    message.Result |= DLGC_WANTARROWS;
}

// ---- TKelpCheckBoxActionLink -------------------------------------------------------------------

bool TKelpCheckBoxActionLink::IsCheckedLinked() {
  const TCustomAction* action = CustomAction();
  return action != nullptr && Box()->Checked() == action->Checked();
}

void TKelpCheckBoxActionLink::SetChecked(bool value) {
  if (IsCheckedLinked())
    Box()->SetChecked(value);
}

// ---- TKelpButton -------------------------------------------------------------------------------

void TKelpButton::AfterConstruction() {
  inherited::AfterConstruction();
  // Made after the style, which it shares with the main engine.
  auto* part = New<TKelpButtonSubClass>(static_cast<IKelpControl*>(this), Style());
  part->OnClick = TNotifyEvent::Bind<&TKelpButton::DropDownClick>(this);
  part->SetHasArrow(true);
  part->SetPartKind(TKelpButtonSubClass::pkDropDown);
  RegisterSubClass(FDropDownPart, part);
  // The layout inside the inherited call ran before the drop-down part existed, so it is repeated
  // with both parts in place.
  Calculate(ClientRect());
}

const TPublishedProperties* TKelpButton::PublishedProperties() {
  using C = TKelpButton;
  static constexpr std::wstring_view kindNames[] = {L"sbkNormal", L"sbkDropDown", L"sbkDropDownButton"};
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AutoSize, &C::SetAutoSize>(L"AutoSize"),
      kpProperty<&C::DropDownMenu, &C::SetDropDownMenu>(L"DropDownMenu"),
      kpEnumProperty<&C::Kind, &C::SetKind>(L"Kind", kindNames),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// The strip is as wide as one texture frame, and 0 for the kinds without a separate part.
int TKelpButton::PartWidth() const {
  return FKind == sbkDropDownButton && SubClass() != nullptr ? SubClass()->GetFrameSize().cx : 0;
}

void TKelpButton::SetKind(TKelpButtonKind value) {
  if (FKind == value)
    return;
  FKind = value;
  UpdateTransparency();
  Recalculate();
}

// Splits the width between the two engines: 100 pixels with a part of 20 give 0 to 80 and 80 to
// 100. For the other kinds the part gets an empty strip at the right edge, where no click can
// land.
void TKelpButton::Calculate(const RECT& rect) {
  RECT mainRect = rect;
  if (FDropDownPart != nullptr) {
    mainRect.right = rect.right - PartWidth();
    FDropDownPart->Calculate(RECT{mainRect.right, rect.top, rect.right, rect.bottom});
  }
  // Arrow and part kind have to be set before the inherited call, which lays the engine out by
  // them.
  if (TKelpButtonSubClass* engine = ButtonSubClass()) {
    engine->SetImageIndex(ImageIndex());
    engine->SetHasArrow(FKind == sbkDropDown);
    engine->SetPartKind(FKind == sbkDropDownButton ? TKelpButtonSubClass::pkMain : TKelpButtonSubClass::pkPlain);
  }
  inherited::Calculate(mainRect);
}

bool TKelpButton::CanAutoSize(int& width, int& height) {
  if (SubClass() == nullptr)
    return false;
  int textWidth = 0;
  int textHeight = 0;
  SubClass()->CalculateTextSize(textWidth, textHeight);
  width = textWidth + PartWidth();
  // The height never falls below the default button height at the current DPI, however small the
  // font.
  height = std::max(textHeight, kpDpiScale(DefaultButtonHeight, GetCurrentDpi()));
  return true;
}

void TKelpButton::UpdateTransparency() {
  inherited::UpdateTransparency();
  // The control may stay opaque only if neither visible part is see-through; the inherited method
  // has looked at the main one alone.
  if (FKind == sbkDropDownButton && FDropDownPart != nullptr && FDropDownPart->HasTransparency())
    SetControlStyle(ControlStyle() & ~csOpaque);
}

void TKelpButton::Paint() {
  if (FDropDownPart != nullptr) {
    const bool active = SubClass()->HasState(TKelpSimpleButtonSubClass::sbsDefaultActive) ||
                        SubClass()->HasState(TKelpSimpleButtonSubClass::sbsFocused);
    // Copies the main part's active look to the drop-down part just before painting, so that both
    // halves match. The part never gets the focused bit here and draws no frame of its own for it.
    FDropDownPart->SetState(TKelpSimpleButtonSubClass::sbsDefaultActive, active);
  }
  inherited::Paint();
}

void TKelpButton::DoClick() {
  // A handler, an action or a modal result takes precedence over the menu. The menu stands in only
  // when the click would otherwise do nothing.
  if (OnClick || Action() != nullptr || ModalResult() != mrNone || FDropDownMenu == nullptr) {
    inherited::DoClick();
    return;
  }
  if (FKind == sbkDropDownButton) {
    // On a split button the main part runs the menu's default item; if there is none, it opens the
    // menu like the arrow does.
    if (TMenuItem* item = kpMenuGetDefaultItem(FDropDownMenu->Items())) {
      item->Click();
      return;
    }
  }
  ShowDropDownMenu();
}

void TKelpButton::DropDownClick(TObject*) {
  // A handler replaces the menu entirely; it has to open one itself if it wants one.
  if (OnDropDownClick)
    OnDropDownClick(this);
  else
    ShowDropDownMenu();
}

// For a button of 80 by 25 at screen position (100,200), the popup gets the rectangle
// {100,199,180,226}, and a plain menu opens at (100,226).
void TKelpButton::ShowDropDownMenu() {
  if (FDropDownMenu == nullptr)
    return;
  FDropDownMenu->SetPopupComponent(this);
  const POINT origin = ClientToScreen(POINT{0, 0});
  // One pixel over the button above and below: the menu meets it whether it opens below or, short
  // of room, above.
  if (IKelpPopup* popup = kpSupports<IKelpPopup>(FDropDownMenu))
    popup->PopupUnderControl(RECT{origin.x, origin.y - 1, origin.x + Width(), origin.y + Height() + 1});
  else
    FDropDownMenu->Popup(origin.x, origin.y + Height() + 1);
}

void TKelpButton::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // The menu is not owned by the button, so the pointer is cleared when the menu is freed.
  if (operation == opRemove && component == FDropDownMenu)
    FDropDownMenu = nullptr;
}
