#include "Kelp.UI.Controls.Labels.h"

namespace {

TKelpHintData GLabelHintData;

}  // namespace

TKelpHintData& kpLabelHintData() noexcept { return GLabelHintData; }

void kpClearLabelHintData() noexcept {
  // Swapped out, so that no string is freed while the record still holds it.
  TKelpHintData empty;
  std::swap(GLabelHintData, empty);
}

// ---- TKelpStyleLabel -------------------------------------------------------------------------

const TPublishedProperties* TKelpStyleLabel::PublishedProperties() {
  using C = TKelpStyleLabel;
  static const TPublishedProperties table(
      StaticClassType(), {
                             kpStyleColor<0>(L"ColorContent"),
                             kpStyleColor<1>(L"ColorLine1"),
                             kpStyleColor<2>(L"ColorLine2"),
                             kpStyleColor<3>(L"ColorText"),
                             kpStyleColor<4>(L"ColorTextDisabled"),
                             kpStyleColor<5>(L"ColorTextHyperlink"),
                             kpStored<&C::IsShowLineStored>(kpProperty<&C::ShowLine, &C::SetShowLine>(L"ShowLine")),
                             kpStored<&C::IsWordWrapStored>(kpProperty<&C::WordWrap, &C::SetWordWrap>(L"WordWrap")),
                         });
  return &table;
}

void TKelpStyleLabel::InitializeResources() {
  // The background and the line follow a colour schema; the texts keep their colours.
  GetColor(0)->InitializeDefaults(L"Labels.Colors.Background", true);
  GetColor(1)->InitializeDefaults(L"Labels.Colors.Line1", true);
  GetColor(2)->InitializeDefaults(L"Labels.Colors.Line2", true);
  GetColor(3)->InitializeDefaults(L"Labels.Colors.Text", false);
  GetColor(4)->InitializeDefaults(L"Labels.Colors.TextDisabled", false);
  GetColor(5)->InitializeDefaults(L"Labels.Colors.TextHyperlink", false);
}

void TKelpStyleLabel::SetShowLine(bool value) { SetSwitches(value, value ? false : FWordWrap); }

void TKelpStyleLabel::SetWordWrap(bool value) { SetSwitches(value ? false : FShowLine, value); }

void TKelpStyleLabel::SetSwitches(bool showLine, bool wordWrap) {
  if (showLine == FShowLine && wordWrap == FWordWrap)
    return;
  FShowLine = showLine;
  FWordWrap = wordWrap;
  Changed(kOptionsChanged);
}

TColor TKelpStyleLabel::GetTextColor(bool enabled) const {
  return (enabled ? ColorText() : ColorTextDisabled())->GetAsColor();
}

void TKelpStyleLabel::DoAssign(TPersistent* source) {
  inherited::DoAssign(source);
  if (source != nullptr && source->InheritsFrom(StaticClassType())) {
    auto* label = static_cast<TKelpStyleLabel*>(source);
    SetSwitches(label->FShowLine, label->FWordWrap);
  }
}

// ---- TKelpStyleValidationLabel ---------------------------------------------------------------

const TPublishedProperties* TKelpStyleValidationLabel::PublishedProperties() {
  static const TPublishedProperties table(StaticClassType(), {kpStyleTexture<0>(L"Icons")});
  return &table;
}

void TKelpStyleValidationLabel::InitializeResources() {
  inherited::InitializeResources();
  GetTexture(0)->InitializeDefaults(L"Labels.Textures.Icons");
}
