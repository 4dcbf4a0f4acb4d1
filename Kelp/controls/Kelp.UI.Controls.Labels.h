#pragma once
// The library's windowless labels and their styles. This first part holds the styles: the label
// style binds the six label colours to their skin IDs and carries the ShowLine and WordWrap
// switches, which exclude each other; the validation label's style adds the icon texture (one
// frame per icon kind).
//
// Lifecycle: styles are made with MakeOwned/New and an owner that hears their changes; the shared
// hint record of truncated labels is cleared by kpStopControlsServices
// (Kelp.UI.Controls.Services.h). Main thread only.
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
