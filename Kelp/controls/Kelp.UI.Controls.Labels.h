#pragma once
// The library's windowless labels and their styles. Every label aligns its text inside its
// client rectangle (TextRect), docks an optional sub-control beside it, draws an optional
// two-row line beside the text, sizes itself to its text and, when the text is cut, shows the
// whole text as a hint exactly over it. The plain label may carry a link (URL).
//
// Lifecycle: New<T>(owner) constructs; AfterConstruction makes the style (CreateStyle) and the
// sub-control options before the base lays the control out. The shared hint record of truncated
// labels is cleared by kpStopControlsServices (Kelp.UI.Controls.Services.h). Main thread only.
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.UI.Controls.Graphic.h"
#include "Kelp.UI.HintWindow.h"
#include "Kelp.UI.Styles.h"

class TKelpStyleLabel : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleLabel, TKelpStyle)
public:
  // Change flag of the ShowLine and WordWrap switches.
  static constexpr TKelpChanges kOptionsChanged = 4;

  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceColor* ColorContent() const { return GetColor(0); }
  TKelpResourceColor* ColorLine1() const { return GetColor(1); }
  TKelpResourceColor* ColorLine2() const { return GetColor(2); }
  TKelpResourceColor* ColorText() const { return GetColor(3); }
  TKelpResourceColor* ColorTextDisabled() const { return GetColor(4); }
  TKelpResourceColor* ColorTextHyperlink() const { return GetColor(5); }
  bool ShowLine() const noexcept { return FShowLine; }
  bool WordWrap() const noexcept { return FWordWrap; }
  // Setting one of the two True sets the other False; a change is reported.
  void SetShowLine(bool value);
  void SetWordWrap(bool value);
  bool IsShowLineStored() const noexcept { return FShowLine; }
  bool IsWordWrapStored() const noexcept { return FWordWrap; }

  // ColorText when Enabled, else ColorTextDisabled.
  TColor GetTextColor(bool enabled) const;

protected:
  void InitializeResources() override;
  // Another label style's switches come along with its resources (Assign brackets both in one update).
  void DoAssign(TPersistent* source) override;

private:
  void SetSwitches(bool showLine, bool wordWrap);

  bool FShowLine = false;
  bool FWordWrap = false;
};

class TKelpStyleValidationLabel : public TKelpStyleLabel {
  PLATFORM_CLASS(TKelpStyleValidationLabel, TKelpStyleLabel)
public:
  using TKelpStyleLabel::TKelpStyleLabel;
  static const TPublishedProperties* PublishedProperties();

  // One frame per TKelpValidationLabelIcon.
  TKelpResourceTexture* Icons() const { return GetTexture(0); }

protected:
  void InitializeResources() override;
};

// The record that a truncated label hands to the hint window with its caption; one for all labels,
// since one hint shows at a time.
TKelpHintData& kpLabelHintData() noexcept;
// Empties it (inside kpStopControlsServices). Never raises.
void kpClearLabelHintData() noexcept;

// ---- Labels ------------------------------------------------------------------------------------

// Docks a control beside the label's text.
class TKelpLabelSubControlOptions : public TKelpSubControlOptions {
  PLATFORM_CLASS(TKelpLabelSubControlOptions, TKelpSubControlOptions)
public:
  using TKelpSubControlOptions::TKelpSubControlOptions;
};

class TKelpCustomLabel : public TKelpGraphicControl, public IKelpCursorProvider {
  PLATFORM_CLASS(TKelpCustomLabel, TKelpGraphicControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultLabelWidth = 75;
  static constexpr int DefaultLabelHeight = 15;

  explicit TKelpCustomLabel(TComponent* owner = nullptr);
  ~TKelpCustomLabel() override;
  void AfterConstruction() override;
  // What every label publishes: Alignment, AlignmentVert, AutoSize, Caption, Constraints,
  // Cursor, Font, Height, ParentFont, ResourceCollection, Style, SubControl, Transparent, Width.
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment value);
  TVerticalAlignment AlignmentVert() const noexcept { return FAlignmentVert; }
  void SetAlignmentVert(TVerticalAlignment value);
  bool EndEllipsis() const noexcept { return FEndEllipsis; }
  void SetEndEllipsis(bool value);
  TKelpStyleLabel* Style() const noexcept { return FStyle.get(); }
  void SetStyle(TKelpStyleLabel* value) { FStyle->Assign(value); }
  TKelpLabelSubControlOptions* SubControl() const noexcept { return FSubControl.get(); }
  void SetSubControl(TKelpLabelSubControlOptions* value) { FSubControl->Assign(value); }
  // True by default: the parent shows through.
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool value);
  // Where the text is drawn (client coordinates), and whether it did not fit there.
  const RECT& TextRect() const noexcept { return FTextRect; }
  bool Truncated() const noexcept { return FTruncated; }

  TKelpHyperlinkEvent OnHyperlink;

  // ---- Platform and base overrides.
  void BoundsChanged() override;
  bool CanAutoSize(int& width, int& height) override;
  void FullRefresh() override;
  // Opaque only when not Transparent and ColorContent is fully opaque.
  void DoRecalculate() override;
  void SetTargetDPI(int value) override;
  // OnClick or the action first; else the link under the mouse; else the docked control takes the focus.
  void Click() override;
  void Dispatch(TMessage& message) override;
  // The hand over a link, else Cursor.
  TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) override;

  // ---- Overridables, in slot order.
  // The sub-control takes its strip of Rect first; the rest holds the aligned text.
  virtual void CalculateTextBounds(const RECT& rect);
  virtual TOwned<TKelpStyleLabel> CreateStyle();
  virtual TOwned<TKelpLabelSubControlOptions> CreateSubControlOptions();
  // The font's colour unless it is clWindowText or clDefault; else the style's.
  virtual TColor GetTextColor();
  virtual bool GetHyperlinkAt(POINT point, std::wstring& url) = 0;
  // Draws the caption into TextRect on Canvas, which holds the font and colour.
  virtual void DrawText() = 0;
  // The text's size within MaxWidth (0: no limit).
  virtual SIZE MeasureText(int maxWidth) = 0;

  // A band two pixels high, centred vertically in Client (one row lower for an odd text height):
  // right of the text for left or centred text, left of it for right or centred text, 4 pixels
  // away from it. Not scaled.
  static void DrawLabelLine(TCanvas* canvas, const RECT& client, const RECT& textRect, TColor color1, TColor color2,
                            TAlignment alignment);

protected:
  void Paint() override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  // For descendants that move the text inside the calculated bounds.
  void SetTextRect(const RECT& value) noexcept { FTextRect = value; }

private:
  TAlignment FAlignment = taLeftJustify;
  TVerticalAlignment FAlignmentVert = taVerticalCenter;
  bool FEndEllipsis = false;
  TOwned<TKelpStyleLabel> FStyle;
  TOwned<TKelpLabelSubControlOptions> FSubControl;
  bool FTransparent = true;
  RECT FTextRect{};
  bool FTruncated = false;

  void Relayout();
  void CMTextChanged(TMessage& message);
  void CMVisibleChanged(TMessage& message);
  void CMHintShow(TMessage& message);
};

// A label with an optional link: underlined, in the hyperlink colour while the mouse is over it,
// hit only on its text.
class TKelpLabel : public TKelpCustomLabel {
  PLATFORM_CLASS(TKelpLabel, TKelpCustomLabel)
public:
  using TKelpCustomLabel::TKelpCustomLabel;
  // EndEllipsis and URL besides the base's.
  static const TPublishedProperties* PublishedProperties();

  const std::wstring& URL() const noexcept { return FURL; }
  void SetURL(const std::wstring& value);

  void Dispatch(TMessage& message) override;
  void STDMETHODCALLTYPE MouseEnter() override;
  void STDMETHODCALLTYPE MouseLeave() override;
  TColor GetTextColor() override;
  // The URL wherever Point is; False without one.
  bool GetHyperlinkAt(POINT point, std::wstring& url) override;
  void DrawText() override;
  SIZE MeasureText(int maxWidth) override;

private:
  std::wstring FURL;
};

class TKelpFormattedLabel;

// The formatted label's text: links in the label's hyperlink colour, the rest in its text colour.
class TKelpLabelFormattedText : public TKelpTextLayout {
  PLATFORM_CLASS(TKelpLabelFormattedText, TKelpTextLayout)
public:
  TKelpLabelFormattedText(TKelpFormattedLabel* label, TFont* font) : TKelpTextLayout(font), FLabel(label) {}

  TKelpFormattedLabel* Label() const noexcept { return FLabel; }
  TColor GetDefaultHyperlinkColor() const override;
  TColor GetDefaultTextColor() const override;

private:
  TKelpFormattedLabel* FLabel;
};

// A label whose caption carries markup; its links open on a click.
class TKelpFormattedLabel : public TKelpCustomLabel {
  PLATFORM_CLASS(TKelpFormattedLabel, TKelpCustomLabel)
public:
  explicit TKelpFormattedLabel(TComponent* owner = nullptr);
  ~TKelpFormattedLabel() override;

  TKelpLabelFormattedText* FormattedText() const noexcept { return FFormattedText.get(); }

  // A new font or DPI measures the text again: the layout keeps its measured widths otherwise.
  void Dispatch(TMessage& message) override;
  void SetTargetDPI(int value) override;
  // The link of the laid-out text under Point (client coordinates).
  bool GetHyperlinkAt(POINT point, std::wstring& url) override;
  void DrawText() override;
  SIZE MeasureText(int maxWidth) override;

private:
  TOwned<TKelpLabelFormattedText> FFormattedText;
};

// The status a validation label shows; the frame index of its icon.
enum TKelpValidationLabelIcon : uint8_t { vliSuccess, vliWarning, vliError, vliCriticalWarning, vliInformation };

// A label with a status icon at its left, sized to its text by default.
class TKelpValidationLabel : public TKelpLabel {
  PLATFORM_CLASS(TKelpValidationLabel, TKelpLabel)
public:
  using TKelpLabel::TKelpLabel;
  // AutoSize True; then the base's.
  void AfterConstruction() override;
  // Icon, and Style as the validation style.
  static const TPublishedProperties* PublishedProperties();

  TKelpValidationLabelIcon Icon() const noexcept { return FIcon; }
  void SetIcon(TKelpValidationLabelIcon value);
  TKelpStyleValidationLabel* ValidationStyle() const noexcept {
    return static_cast<TKelpStyleValidationLabel*>(Style());
  }
  void SetValidationStyle(TKelpStyleValidationLabel* value) { Style()->Assign(value); }

  // One icon frame's width and 5 pixels, both at the label's DPI.
  int GetIconWidth() const;
  TOwned<TKelpStyleLabel> CreateStyle() override;
  void CalculateTextBounds(const RECT& rect) override;
  // The text beside the icon, at least one icon frame high.
  SIZE MeasureText(int maxWidth) override;

protected:
  void Paint() override;

private:
  TKelpValidationLabelIcon FIcon = vliWarning;
};
