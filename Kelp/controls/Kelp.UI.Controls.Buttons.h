#pragma once
// The library's push buttons. A button control is a thin windowed shell; a windowless engine
// (TKelpSimpleButtonSubClass and its descendant TKelpButtonSubClass) keeps the pressed, hovered,
// focused and down state, picks the visual state, draws the texture frame, the caption, the focus
// frame, an optional glyph or image and an optional drop-down arrow, and cross-fades when the
// mouse leaves. The same engine serves buttons inside other controls.
//
// Check boxes and radio buttons use the same engine with a skinned check mark beside the caption,
// an optional decorative line and a docked control whose enabled state follows the check.
//
// Lifecycle: New<T>(owner) constructs; AfterConstruction makes the style (CreateStyle) and the
// engine (CreateSubClass), registered as the control's element. Main thread only.
#include "Kelp.UI.Animation.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.Styles.h"
#include "Platform.Forms.h"
#include "Platform.ImageList.h"
#include "Platform.Menus.h"

#include <cstdint>
#include <string>

// The frame column of every button texture.
enum TKelpButtonVisualState : uint8_t { bvsNormal, bvsHover, bvsPressed, bvsDisabled, bvsActive };

class TKelpStyleButton : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleButton, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceColor* ColorText() const { return GetColor(0); }
  TKelpResourceColor* ColorTextHover() const { return GetColor(1); }
  TKelpResourceColor* ColorTextPressed() const { return GetColor(2); }
  TKelpResourceColor* ColorTextDisabled() const { return GetColor(3); }
  TKelpResourceTexture* Texture() const { return GetTexture(0); }

  // Frame VisualState, plus Variant x 5 when the texture holds at least 15 frames.
  void DrawButton(TCanvas* canvas, const RECT& rect, uint8_t visualState, int variant);
  // Frame Variant x 5 + VisualState.
  void DrawCheck(TCanvas* canvas, const RECT& rect, uint8_t visualState, int variant);
  // The texture image's content margins at the texture's DPI.
  RECT GetContentOffsets() const;
  // The colour of the state; ColorText for normal and active, and whenever the state's is Default.
  TColor GetTextColor(uint8_t visualState) const;

protected:
  void InitializeResources() override;
  // The texture's skin ID; check-box styles bind their own.
  virtual void InitializeTextures();
};

// The engine of a simple button: state, visual state, caption, focus frame and clicks.
class TKelpSimpleButtonSubClass : public TKelpControlSubClass, public IKelpAnimateControl {
  PLATFORM_CLASS(TKelpSimpleButtonSubClass, TKelpControlSubClass)
  KELP_NONCOUNTED_UNKNOWN
public:
  // The state bits.
  static constexpr uint8_t sbsPressed = 0;
  static constexpr uint8_t sbsHovered = 1;
  static constexpr uint8_t sbsEnabled = 2;
  static constexpr uint8_t sbsFocused = 3;
  static constexpr uint8_t sbsDown = 4;
  static constexpr uint8_t sbsDefaultActive = 5;
  static constexpr uint8_t sbsInClick = 6;

  TKelpSimpleButtonSubClass(IKelpControl* owner, TKelpStyleButton* style);
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Refused inside the engine's own click: EInvalidOperation "Attempt to destroy the Form from
  // OnClick handler".
  void CheckFree() const override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment value);
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value);
  uint8_t State() const noexcept { return FState; }
  bool HasState(uint8_t bit) const noexcept { return (FState & (1u << bit)) != 0; }
  // Losing the focus releases a press; a change updates the visual state. A change of the focus
  // repaints even where the visual state stays (the default button looks active either way), as
  // the focus frame comes and goes with it.
  void SetState(uint8_t bit, bool value);
  uint8_t VisualState() const noexcept { return FVisualState; }
  TKelpStyleButton* Style() const noexcept { return FStyle; }
  const RECT& ButtonRect() const noexcept { return FButtonRect; }
  const RECT& FocusRect() const noexcept { return FFocusRect; }
  const RECT& TextRect() const noexcept { return FTextRect; }
  TNotifyEvent OnClick;

  // ---- Operations.
  // Bit 6 around OnClick, also when it raises.
  void Click();
  // The size of one frame of the button texture at its DPI.
  SIZE GetFrameSize() const;
  // Re-reads the visual state; from hover to normal or active it cross-fades.
  void UpdateState();

  // ---- Element overrides.
  void Calculate(const RECT& rect) override;
  void Draw(TCanvas* canvas) override;
  void Dispatch(TMessage& message) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyUp(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, POINT point) override;
  void MouseMove(TShiftState shift, POINT point) override;
  void MouseUp(TMouseButton button, TShiftState shift, POINT point) override;
  void STDMETHODCALLTYPE Animate() override { Invalidate(); }

  // ---- Overridables, in slot order.
  virtual uint8_t GetVisualState();
  virtual TColor GetTextColor();
  // The button texture has transparent pixels.
  virtual bool HasTransparency();
  // Entering hover cancels the application's hint.
  virtual void StateChanged();
  virtual bool IsAnimationAllowed() { return true; }
  // The host's font, the text colour and a clear brush.
  virtual void PrepareCanvas(TCanvas* canvas);
  virtual void DrawBackground(TCanvas* canvas, const RECT& rect);
  // The caption on one line into TextRect, centred vertically, with an end ellipsis.
  virtual void DrawText(TCanvas* canvas);
  virtual void DrawFocusRect(TCanvas* canvas);
  // The caption's size in the host's font as DrawText draws it (an accelerator's '&' takes no room);
  // 0 x 0 without a caption.
  virtual void CalculateTextSize(int& width, int& height);

protected:
  void SetButtonRect(const RECT& value) noexcept { FButtonRect = value; }
  void SetFocusRect(const RECT& value) noexcept { FFocusRect = value; }
  void SetTextRect(const RECT& value) noexcept { FTextRect = value; }

private:
  std::wstring FCaption;
  uint8_t FState = 1u << sbsEnabled;
  uint8_t FVisualState = bvsNormal;
  TKelpStyleButton* FStyle;
  TAlignment FAlignment = taCenter;
  RECT FButtonRect{};
  RECT FFocusRect{};
  RECT FTextRect{};

  void StartFade(uint8_t oldState, uint8_t newState);
  bool IsInside(POINT point) const;
};

// The engine with an arrow, a glyph or an image, and the part kinds of a split button.
class TKelpButtonSubClass : public TKelpSimpleButtonSubClass {
  PLATFORM_CLASS(TKelpButtonSubClass, TKelpSimpleButtonSubClass)
public:
  // Part kinds: a plain button, the main part and the drop-down part of a split button.
  static constexpr uint8_t pkPlain = 0;
  static constexpr uint8_t pkMain = 1;
  static constexpr uint8_t pkDropDown = 2;

  using TKelpSimpleButtonSubClass::TKelpSimpleButtonSubClass;

  bool HasArrow() const noexcept { return FHasArrow; }
  void SetHasArrow(bool value);
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);
  TCustomImageList* Images() const noexcept { return FImages; }
  void SetImages(TCustomImageList* value);
  uint8_t PartKind() const noexcept { return FPartKind; }
  void SetPartKind(uint8_t value);
  const RECT& ArrowRect() const noexcept { return FArrowRect; }
  const RECT& GlyphRect() const noexcept { return FGlyphRect; }

  // The glyph's frame size at its DPI, else the image list's image size at the host's DPI.
  SIZE GetGlyphSize();

  void Calculate(const RECT& rect) override;
  void CalculateTextSize(int& width, int& height) override;
  void DrawBackground(TCanvas* canvas, const RECT& rect) override;
  void DrawText(TCanvas* canvas) override;
  // The drop-down part takes F4 or Alt+Down as a click.
  void KeyDown(WORD& key, TShiftState shift) override;

  // ---- Overridables, in slot order.
  virtual void CalculateArrowRect(RECT& rect);
  virtual void CalculateGlyphRect(RECT& rect);
  virtual void CalculateTextRect(RECT& rect);
  // The host's IKelpGlyph glyph; null when the host has none.
  virtual TKelpGlyph* GetGlyph();
  virtual bool HasGlyph();

private:
  bool FHasArrow = false;
  int FImageIndex = -1;
  TCustomImageList* FImages = nullptr;
  uint8_t FPartKind = pkPlain;
  RECT FArrowRect{};
  RECT FGlyphRect{};
};

// The windowed shell of a button: focus, hint, accelerator and input go to its engine.
class TKelpCustomButton : public TKelpCustomControl {
  PLATFORM_CLASS(TKelpCustomButton, TKelpCustomControl)
public:
  static constexpr int DefaultButtonWidth = 100;
  static constexpr int DefaultButtonHeight = 25;

  explicit TKelpCustomButton(TComponent* owner = nullptr);
  void AfterConstruction() override;
  static const TPublishedProperties* PublishedProperties();

  TAlignment Alignment() const noexcept { return FSubClass->Alignment(); }
  void SetAlignment(TAlignment value) { FSubClass->SetAlignment(value); }
  bool ShowCaption() const noexcept { return FShowCaption; }
  void SetShowCaption(bool value);
  TKelpStyleButton* Style() const noexcept { return FStyle.get(); }
  void SetStyle(TKelpStyleButton* value) { FStyle->Assign(value); }
  TKelpSimpleButtonSubClass* SubClass() const noexcept { return FSubClass; }

  void BoundsChanged() override;
  bool DialogChar(TMessage& message) override;
  void DoGetHint(POINT point, std::wstring& hint) override;
  void FocusChanged() override;
  void FullRefresh() override;
  void SetTargetDPI(int value) override;
  void UpdateTransparency() override;
  void Dispatch(TMessage& message) override;

  // ---- Overridables, in slot order.
  // The engine's layout in R (client coordinates).
  virtual void Calculate(const RECT& rect);
  virtual TOwned<TKelpStyleButton> CreateStyle();
  virtual TKelpSimpleButtonSubClass* CreateSubClass() = 0;

protected:
  void Paint() override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // OnClick becomes the action's OnExecute; a TCustomAction also gives caption, Enabled, Visible and Hint.
  void ActionChange(TObject* sender, bool checkDefaults) override;

private:
  bool FShowCaption = true;
  TOwned<TKelpStyleButton> FStyle;
  TKelpSimpleButtonSubClass* FSubClass = nullptr;

  void EngineClick(TObject* sender);
};

// A push button: Default and Cancel, ModalResult, Down, a glyph or an image of an image list.
class TKelpSimpleButton : public TKelpCustomButton, public IKelpGlyph {
  PLATFORM_CLASS(TKelpSimpleButton, TKelpCustomButton)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpSimpleButton(TComponent* owner = nullptr);
  ~TKelpSimpleButton() override;
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  bool Cancel() const noexcept { return FCancel; }
  void SetCancel(bool value) noexcept { FCancel = value; }
  bool Default() const noexcept { return FDefault; }
  // The buttons of the parent form look again which of them is active.
  void SetDefault(bool value);
  bool Down() const noexcept { return SubClass()->HasState(TKelpSimpleButtonSubClass::sbsDown); }
  void SetDown(bool value) { SubClass()->SetState(TKelpSimpleButtonSubClass::sbsDown, value); }
  TKelpGlyph* Glyph() const noexcept { return FGlyph.get(); }
  void SetGlyph(TKelpGlyph* value) { FGlyph->Assign(value); }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);
  TCustomImageList* Images() const noexcept { return FImages; }
  void SetImages(TCustomImageList* value);
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult value) noexcept { FModalResult = value; }
  TNotifyEvent OnPaint;

  TKelpButtonSubClass* ButtonSubClass() const noexcept { return static_cast<TKelpButtonSubClass*>(SubClass()); }

  // When enabled: DoClick, then a ModalResult other than 0 goes to the parent form.
  void Click() override;
  void Dispatch(TMessage& message) override;
  void SetTargetDPI(int value) override;
  // The Glyph when it holds a picture.
  TKelpGlyph* STDMETHODCALLTYPE GetGlyph() override;

  TOwned<TKelpStyleButton> CreateStyle() override;
  TKelpSimpleButtonSubClass* CreateSubClass() override;
  // OnClick.
  virtual void DoClick();

protected:
  void Paint() override;
  void Notification(TComponent* component, TOperation operation) override;
  // And ImageIndex, unless the defaults are checked and an image index is already set.
  void ActionChange(TObject* sender, bool checkDefaults) override;
  TOwned<TActionLink> CreateActionLink() override;

private:
  bool FCancel = false;
  bool FDefault = false;
  TOwned<TKelpGlyph> FGlyph;
  TOwned<TChangeLink> FImagesChangeLink;
  int FImageIndex = -1;
  TCustomImageList* FImages = nullptr;
  TModalResult FModalResult = mrNone;

  // Glyph is stored when it holds a picture; ImageIndex when it is not -1 and no action gives it.
  bool IsGlyphStored() const noexcept;
  bool IsImageIndexStored() const;
  void ImagesChanged(TObject* sender);
  void CMDialogKey(TMessage& message);
  void CMFocusChanged(TMessage& message);
};

// A simple button's link also carries ImageIndex.
class TKelpSimpleButtonActionLink : public TActionLink {
  PLATFORM_CLASS(TKelpSimpleButtonActionLink, TActionLink)
public:
  explicit TKelpSimpleButtonActionLink(TKelpSimpleButton* client) noexcept : TActionLink(client) {}

  bool IsImageIndexLinked() override;
  void SetImageIndex(int value) override;

private:
  TKelpSimpleButton* Button() const noexcept { return static_cast<TKelpSimpleButton*>(Client()); }
};

// ---- Check boxes and radio buttons -------------------------------------------------------------

// The check textures hold one row of five visual-state frames per TCheckBoxState.
class TKelpStyleCheckBox : public TKelpStyleButton {
  PLATFORM_CLASS(TKelpStyleCheckBox, TKelpStyleButton)
public:
  using TKelpStyleButton::TKelpStyleButton;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceColor* ColorLine1() const { return GetColor(10); }
  TKelpResourceColor* ColorLine2() const { return GetColor(11); }

protected:
  void InitializeResources() override;
  void InitializeTextures() override;
};

class TKelpStyleRadioButton : public TKelpStyleCheckBox {
  PLATFORM_CLASS(TKelpStyleRadioButton, TKelpStyleCheckBox)
public:
  using TKelpStyleCheckBox::TKelpStyleCheckBox;

protected:
  void InitializeTextures() override;
};

// The engine of a check box: ButtonRect holds the mark, TextRect the caption, FocusRect the frame.
class TKelpCheckBoxSubClass : public TKelpSimpleButtonSubClass {
  PLATFORM_CLASS(TKelpCheckBoxSubClass, TKelpSimpleButtonSubClass)
public:
  TKelpCheckBoxSubClass(IKelpControl* owner, TKelpStyleButton* style);

  TCheckBoxState CheckState() const noexcept { return FCheckState; }
  void SetCheckState(TCheckBoxState value);
  bool ShowCheckMark() const noexcept { return FShowCheckMark; }
  void SetShowCheckMark(bool value);
  // ShowLine and WordWrap exclude each other: setting one clears the other.
  bool ShowLine() const noexcept { return FShowLine; }
  void SetShowLine(bool value);
  bool WordWrap() const noexcept { return FWordWrap; }
  void SetWordWrap(bool value);

  // The room between the mark and a caption (none without one).
  int GetGap();

  void Calculate(const RECT& rect) override;
  // A negative Width means no limit; the mark and the gap are counted in.
  void CalculateTextSize(int& width, int& height) override;
  // Always: the parent shows around the mark and the text.
  bool HasTransparency() override { return true; }
  // The check frame CheckState x 5 + VisualState.
  void DrawBackground(TCanvas* canvas, const RECT& rect) override;
  // The caption in TextRect; with ShowLine the label line beside mark and text.
  void DrawText(TCanvas* canvas) override;

  // ---- Overridables.
  // The caption measured into R (its left and top kept) in the prepared font.
  virtual void MeasureText(RECT& rect);

private:
  TCheckBoxState FCheckState = cbUnchecked;
  bool FShowCheckMark = true;
  bool FShowLine = false;
  bool FWordWrap = false;

  int Dpi() const;
  // Field := Value; setting it clears Excluded.
  void SetSwitch(bool& field, bool& excluded, bool value);
};

// Docks a control beside a check box; the control is enabled as ControlEnabled says, and one
// docked below lines up with the caption while the mark shows.
class TKelpCheckBoxSubControlOptions : public TKelpSubControlOptions {
  PLATFORM_CLASS(TKelpCheckBoxSubControlOptions, TKelpSubControlOptions)
public:
  using TKelpSubControlOptions::TKelpSubControlOptions;

  bool ControlEnabled() const noexcept { return FControlEnabled; }
  void SetControlEnabled(bool value);

  bool AlignControl(RECT& rect) override;
  // A newly docked control takes ControlEnabled too.
  void Changed() override;

protected:
  // The docked control's own Enabled changes are undone.
  void WindowProc(TMessage& message) override;

private:
  bool FControlEnabled = false;

  void ApplyControlEnabled();
};

class TKelpCustomCheckBox : public TKelpCustomButton {
  PLATFORM_CLASS(TKelpCustomCheckBox, TKelpCustomButton)
public:
  explicit TKelpCustomCheckBox(TComponent* owner = nullptr);
  ~TKelpCustomCheckBox() override;
  void AfterConstruction() override;
  // Alignment, AutoSize, ShowCheckMark, ShowLine, Transparent, WordWrap.
  static const TPublishedProperties* PublishedProperties();

  bool AllowGrayed() const noexcept { return FAllowGrayed; }
  void SetAllowGrayed(bool value) noexcept { FAllowGrayed = value; }
  TCheckBoxState State() const noexcept { return CheckSubClass()->CheckState(); }
  bool Checked() const noexcept { return State() == cbChecked; }
  void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }
  // The cursor follows when it still has the old mode's default (the hand with a mark).
  bool ShowCheckMark() const noexcept { return CheckSubClass()->ShowCheckMark(); }
  void SetShowCheckMark(bool value);
  bool ShowLine() const noexcept { return CheckSubClass()->ShowLine(); }
  void SetShowLine(bool value) { CheckSubClass()->SetShowLine(value); }
  bool WordWrap() const noexcept { return CheckSubClass()->WordWrap(); }
  void SetWordWrap(bool value) { CheckSubClass()->SetWordWrap(value); }
  TKelpStyleCheckBox* Style() const noexcept { return static_cast<TKelpStyleCheckBox*>(TKelpCustomButton::Style()); }
  TKelpCheckBoxSubControlOptions* SubControl() const noexcept { return FSubControl.get(); }
  void SetSubControl(TKelpCheckBoxSubControlOptions* value) { FSubControl->Assign(value); }
  TKelpCheckBoxSubClass* CheckSubClass() const noexcept { return static_cast<TKelpCheckBoxSubClass*>(SubClass()); }

  // Set the state, then the click (OnClick, the action), as a user's change would.
  void ChangeState(TCheckBoxState value);
  void ChangeChecked(bool value) { ChangeState(value ? cbChecked : cbUnchecked); }
  // The docked control is enabled while the box is, and checked when it shows its mark.
  void UpdateSubControlEnabled();

  // With the mark: Toggle first; then OnClick or the action.
  void Click() override;
  void Calculate(const RECT& rect) override;
  bool CanAutoSize(int& width, int& height) override;
  void Dispatch(TMessage& message) override;
  TOwned<TKelpStyleButton> CreateStyle() override;
  TKelpSimpleButtonSubClass* CreateSubClass() override;

  // ---- Overridables, in slot order.
  virtual TOwned<TKelpCheckBoxSubControlOptions> CreateSubControlOptions();
  virtual void SetState(TCheckBoxState value);
  // Unchecked, checked, and with AllowGrayed grayed, in turn.
  virtual void Toggle();

protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  // And the action's Checked.
  void ActionChange(TObject* sender, bool checkDefaults) override;
  TOwned<TActionLink> CreateActionLink() override;

private:
  bool FAllowGrayed = false;
  TOwned<TKelpCheckBoxSubControlOptions> FSubControl;

  bool IsHit(POINT point) const;
};

class TKelpCheckBox : public TKelpCustomCheckBox {
  PLATFORM_CLASS(TKelpCheckBox, TKelpCustomCheckBox)
public:
  using TKelpCustomCheckBox::TKelpCustomCheckBox;
  // AllowGrayed, Checked, State, SubControl.
  static const TPublishedProperties* PublishedProperties();
};

// Checking one unchecks the others of its parent with the same GroupIndex.
class TKelpRadioButton : public TKelpCustomCheckBox {
  PLATFORM_CLASS(TKelpRadioButton, TKelpCustomCheckBox)
public:
  using TKelpCustomCheckBox::TKelpCustomCheckBox;
  // Checked, GroupIndex, SubControl.
  static const TPublishedProperties* PublishedProperties();

  int GroupIndex() const noexcept { return FGroupIndex; }
  void SetGroupIndex(int value) noexcept { FGroupIndex = value; }

  TOwned<TKelpStyleButton> CreateStyle() override;
  // The others of the group are unchecked directly: no click, no event.
  void SetState(TCheckBoxState value) override;
  // A click never unchecks a radio button.
  void Toggle() override { SetChecked(true); }
  // The arrows without modifiers move the check through the group, as the system's radio buttons
  // do: Down and Right to the next button (by tab order, round the end), Up and Left to the one
  // before; that button takes the focus and is clicked (ChangeChecked). The group is the shown
  // and enabled radio buttons of the same parent and GroupIndex.
  void KeyDown(WORD& key, TShiftState shift) override;
  void Dispatch(TMessage& message) override;

private:
  int FGroupIndex = 0;

  TKelpRadioButton* NeighbourInGroup(bool forward);
};

// A check box's link also carries Checked.
class TKelpCheckBoxActionLink : public TActionLink {
  PLATFORM_CLASS(TKelpCheckBoxActionLink, TActionLink)
public:
  explicit TKelpCheckBoxActionLink(TKelpCustomCheckBox* client) noexcept : TActionLink(client) {}

  bool IsCheckedLinked() override;
  void SetChecked(bool value) override;

private:
  TKelpCustomCheckBox* Box() const noexcept { return static_cast<TKelpCustomCheckBox*>(Client()); }
};

enum TKelpButtonKind : uint8_t { sbkNormal, sbkDropDown, sbkDropDownButton };

// A push button that opens a menu: with an arrow beside its caption (sbkDropDown), or split into
// a main part and a drop-down part one texture frame wide (sbkDropDownButton). The drop-down part
// is a second engine; the main engine keeps the caption, glyph and focus.
class TKelpButton : public TKelpSimpleButton {
  PLATFORM_CLASS(TKelpButton, TKelpSimpleButton)
public:
  using TKelpSimpleButton::TKelpSimpleButton;
  void AfterConstruction() override;
  static const TPublishedProperties* PublishedProperties();

  // A freed menu leaves the property.
  TPopupMenu* DropDownMenu() const noexcept { return FDropDownMenu; }
  void SetDropDownMenu(TPopupMenu* value) { SetReference(FDropDownMenu, value); }
  TKelpButtonSubClass* DropDownPart() const noexcept { return FDropDownPart; }
  TKelpButtonKind Kind() const noexcept { return FKind; }
  void SetKind(TKelpButtonKind value);
  TNotifyEvent OnDropDownClick;

  // The drop-down part takes the right of R for the split kind; the main engine the rest.
  void Calculate(const RECT& rect) override;
  // The main engine's content size, plus the drop-down part; at least 25 (scaled) high.
  bool CanAutoSize(int& width, int& height) override;
  // Opaque unless a texture drawn has transparent pixels.
  void UpdateTransparency() override;
  // OnClick, an action or ModalResult go first; else the split kind runs the menu's default
  // item, and any kind without one shows the menu.
  void DoClick() override;
  // The drop-down part's click: OnDropDownClick, else the menu.
  void DropDownClick(TObject* sender);
  // The menu under the button: a library menu aligned to the button's screen bounds, any other
  // menu at the button's bottom left.
  void ShowDropDownMenu();

protected:
  // The drop-down part looks active while the main part does.
  void Paint() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  TPopupMenu* FDropDownMenu = nullptr;
  TKelpButtonSubClass* FDropDownPart = nullptr;
  TKelpButtonKind FKind = sbkNormal;

  int PartWidth() const;
};
