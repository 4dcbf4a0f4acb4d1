/*
 * Lays out, sizes and paints labels drawn on their parent, with plain text, a link, markup or a
 * status icon. A new caption or option ends in FullRefresh, a new alignment in the lighter
 * Relayout; both reach CalculateTextBounds, which asks the descendant's MeasureText for the size
 * and stores the text rectangle and the truncation flag that painting, hit testing and the hint
 * read later. The base class handles alignment, auto-sizing, clicks and hints, while descendants
 * supply MeasureText, DrawText and GetHyperlinkAt. Style and sub-control options are made in
 * AfterConstruction, so code that can run earlier tests for them first.
 */
#include "Kelp.UI.Controls.Labels.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.TextLayout.HitTest.h"
#include "Kelp.Graphics.TextLayout.Importer.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.HintWindow.h"
#include "Platform.Screen.h"

#include <algorithm>
#include <utility>

namespace {

// Has static storage because CMHintShow hands out its address, which must stay valid after that
// handler has returned.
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
  // The template indexes are the resource slots that InitializeResources fills and the Color
  // accessors read, so a renumbering has to be made in all three places. The two stored predicates
  // return the switches themselves and so answer false at the default.
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorContent"),
      kpStyleColor<1>(L"ColorLine1"),
      kpStyleColor<2>(L"ColorLine2"),
      kpStyleColor<3>(L"ColorText"),
      kpStyleColor<4>(L"ColorTextDisabled"),
      kpStyleColor<5>(L"ColorTextHyperlink"),
      kpStored<&C::IsShowLineStored>(kpProperty<&C::ShowLine, &C::SetShowLine>(L"ShowLine")),
      kpStored<&C::IsWordWrapStored>(kpProperty<&C::WordWrap, &C::SetWordWrap>(L"WordWrap")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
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

// True clears WordWrap, False leaves it as it is. With WordWrap on, SetShowLine(true) becomes
// SetSwitches(true, false): one call, and so one change report for both switches.
void TKelpStyleLabel::SetShowLine(bool value) { SetSwitches(value, value ? false : FWordWrap); }

void TKelpStyleLabel::SetWordWrap(bool value) { SetSwitches(value ? false : FShowLine, value); }

// Takes the pair as given; that the two switches exclude each other is the work of the two
// setters. Both fields are written before Changed, so whoever reacts to it reads the final pair.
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

// A null source or a style of another class brings over no more than the inherited assignment
// does. The switches go through SetSwitches, so equal ones cause no further change report.
void TKelpStyleLabel::DoAssign(TPersistent* source) {
  inherited::DoAssign(source);
  if (source != nullptr && source->InheritsFrom(StaticClassType())) {
    auto* label = static_cast<TKelpStyleLabel*>(source);
    SetSwitches(label->FShowLine, label->FWordWrap);
  }
}

// ---- TKelpStyleValidationLabel ---------------------------------------------------------------

const TPublishedProperties* TKelpStyleValidationLabel::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpStyleTexture<0>(L"Icons"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStyleValidationLabel::InitializeResources() {
  // Fills the six colour slots; the texture slot below comes on top of them.
  inherited::InitializeResources();
  GetTexture(0)->InitializeDefaults(L"Labels.Textures.Icons");
}

// ---- TKelpCustomLabel ------------------------------------------------------------------------

namespace {


// The band's two rows from Left to Right (exclusive); nothing when that is empty.
void DrawLineRows(TCanvas* canvas, int left, int right, int y, TColor color1, TColor color2) {
  // Also met when the text leaves no room beside it: with the text ending at 98 in a client 100
  // wide, left is 102 and right 100.
  if (left >= right)
    return;
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Brush()->SetColor(color1);
  // FillRect leaves out the right and bottom edges, so y to y + 1 is a single row. With y = 10 the
  // band covers rows 10 and 11.
  canvas->FillRect(RECT{left, y, right, y + 1});
  canvas->Brush()->SetColor(color2);
  canvas->FillRect(RECT{left, y + 1, right, y + 2});
}

}  // namespace

TKelpCustomLabel::TKelpCustomLabel(TComponent* owner) : TKelpGraphicControl(owner) {
  // Runs before the style and the sub-control options exist, which is why BoundsChanged,
  // CanAutoSize and DoRecalculate test FStyle.
  SetBounds(Left(), Top(), DefaultLabelWidth, DefaultLabelHeight);
}

TKelpCustomLabel::~TKelpCustomLabel() = default;

void TKelpCustomLabel::AfterConstruction() {
  // Made here, not in the constructor, so that descendants' CreateStyle is the one called.
  FStyle = CreateStyle();
  // Must exist before anything lays the label out: BoundsChanged tests FStyle alone, and
  // CalculateTextBounds then uses FSubControl without a test.
  FSubControl = CreateSubControlOptions();
  inherited::AfterConstruction();
}

const TPublishedProperties* TKelpCustomLabel::PublishedProperties() {
  using C = TKelpCustomLabel;
  static constexpr std::wstring_view verticalNames[] = {L"taAlignTop", L"taAlignBottom", L"taVerticalCenter"};
  // EndEllipsis is a property of this class but is left out here; TKelpLabel adds it to its own
  // table.
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&C::Alignment, &C::SetAlignment>(L"Alignment", AlignmentNames),
      kpEnumProperty<&C::AlignmentVert, &C::SetAlignmentVert>(L"AlignmentVert", verticalNames),
      kpProperty<&C::AutoSize, &C::SetAutoSize>(L"AutoSize"),
      kpProperty<&C::Caption, &C::SetCaption>(L"Caption"),
      kpProperty<&C::Constraints, &C::SetConstraints>(L"Constraints"),
      kpProperty<&C::Cursor, &C::SetCursor>(L"Cursor"),
      kpProperty<&C::Font, &C::SetFont>(L"Font"),
      kpProperty<&C::Height, &C::SetHeight>(L"Height"),
      kpProperty<&C::ParentFont, &C::SetParentFont>(L"ParentFont"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::SubControl, &C::SetSubControl>(L"SubControl"),
      kpProperty<&C::Transparent, &C::SetTransparent>(L"Transparent"),
      kpProperty<&C::Width, &C::SetWidth>(L"Width"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpCustomLabel::QueryInterface(REFIID iid, void** obj) {
  // The cursor interface is answered here, any other request goes on to the base class.
  return kpFindInterface<IKelpCursorProvider>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

// A descendant with more resources returns its own style class here, as TKelpValidationLabel does;
// the result becomes FStyle and is owned by the label.
TOwned<TKelpStyleLabel> TKelpCustomLabel::CreateStyle() { return MakeOwned<TKelpStyleLabel>(this); }

TOwned<TKelpLabelSubControlOptions> TKelpCustomLabel::CreateSubControlOptions() {
  return MakeOwned<TKelpLabelSubControlOptions>(this);
}

void TKelpCustomLabel::SetAlignment(TAlignment value) {
  if (FAlignment == value)
    return;
  FAlignment = value;
  // The alignment moves the text but does not change its measured size, so the control need not be
  // resized.
  Relayout();
}

void TKelpCustomLabel::SetAlignmentVert(TVerticalAlignment value) {
  if (FAlignmentVert == value)
    return;
  FAlignmentVert = value;
  Relayout();
}

void TKelpCustomLabel::SetEndEllipsis(bool value) {
  if (FEndEllipsis == value)
    return;
  FEndEllipsis = value;
  // A full refresh rather than Relayout, because the formatted label passes this option to its
  // layout when it measures.
  FullRefresh();
}

void TKelpCustomLabel::SetTransparent(bool value) {
  if (FTransparent == value)
    return;
  FTransparent = value;
  // Brings the opaque flag up to date before the repaint is requested. The text stays where it is,
  // so no layout is needed.
  DoRecalculate();
  Invalidate();
}

// Places the text again inside the present bounds. Use FullRefresh when the text's size may have
// changed, since this does not auto-size.
void TKelpCustomLabel::Relayout() {
  BoundsChanged();
  Invalidate();
}

void TKelpCustomLabel::BoundsChanged() {
  inherited::BoundsChanged();
  // The constructor sets the default size before the style exists.
  if (FStyle)
    CalculateTextBounds(ClientRect());
}

// Starts from the whole area left by the sub-control, then pulls in the edges the alignment does
// not hold. It needs both FStyle and FSubControl, because the MeasureText overrides read the
// style.
void TKelpCustomLabel::CalculateTextBounds(const RECT& rect) {
  RECT r = rect;
  FSubControl->AlignControl(r);
  FTextRect = r;
  SIZE size = MeasureText(kpRectWidth(r));
  // Width or height can fail to fit; wrapped text usually fails in height. The flag is set before
  // the size is cut down, since afterwards the overflow could no longer be seen.
  FTruncated = size.cx > kpRectWidth(r) || size.cy > kpRectHeight(r);
  if (FTruncated) {
    size.cx = std::min<LONG>(size.cx, kpRectWidth(r));
    size.cy = std::min<LONG>(size.cy, kpRectHeight(r));
  }
  switch (FAlignmentVert) {
    case taAlignTop: FTextRect.bottom = FTextRect.top + size.cy; break;
    case taAlignBottom: FTextRect.top = FTextRect.bottom - size.cy; break;
    case taVerticalCenter: kpRectCenterVert(FTextRect, size.cy); break;
  }
  switch (FAlignment) {
    case taLeftJustify: FTextRect.right = FTextRect.left + size.cx; break;
    case taRightJustify: FTextRect.left = FTextRect.right - size.cx; break;
    case taCenter:
      // In an area 100 wide, text of 60 moves left by 20 and covers 20 to 80. Text of 130 was cut
      // to 100 above, so it starts at the left edge instead of at a negative offset.
      FTextRect.left += (kpRectWidth(r) - size.cx) / 2;
      FTextRect.right = FTextRect.left + size.cx;
      break;
  }
}

// While loading, or before the style exists, the proposed size is accepted unchanged; Loaded makes
// up for it later. Otherwise the sub-control options take part both before and after the text is
// measured.
bool TKelpCustomLabel::CanAutoSize(int& width, int& height) {
  if (IsLoading() || !FStyle)
    return true;
  FSubControl->BeforeAutoSize(width, height);
  if (FStyle->ShowLine()) {
    // The width is left alone so that the line keeps its room beside the text; the height alone
    // follows the text.
    height = MeasureText(0).cy;
  } else {
    // Wrapped text needs the current width as its limit. Without wrapping, 0 asks for the full
    // single-line width.
    const SIZE size = MeasureText(FStyle->WordWrap() ? width : 0);
    width = size.cx;
    height = size.cy;
  }
  FSubControl->AfterAutoSize(width, height);
  return true;
}

// AdjustSize comes first so that the text is placed in the final bounds. BoundsChanged is still
// called explicitly, because a new caption needs a new text rectangle even when the control's size
// stays the same.
void TKelpCustomLabel::FullRefresh() {
  if (IsDestroying())
    return;
  if (AutoSize())
    AdjustSize();
  BoundsChanged();
  DoRecalculate();
  Invalidate();
}

void TKelpCustomLabel::DoRecalculate() {
  inherited::DoRecalculate();
  // An alpha of 254 already counts as not opaque, because what lies behind still shows through and
  // has to be painted first.
  const bool opaque = !FTransparent && FStyle && FStyle->ColorContent()->GetValue().GetAlpha() == 255;
  SetControlStyle(opaque ? ControlStyle() | csOpaque : ControlStyle() & ~csOpaque);
}

void TKelpCustomLabel::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  if (FStyle)
    FStyle->SetTargetDPI(value);
}

// The two system colours count as no choice of the font's own and give way to the style. Another
// font colour wins even when the label is disabled.
TColor TKelpCustomLabel::GetTextColor() {
  const TColor color = Font()->Color();
  if (color == clWindowText || color == clDefault)
    return FStyle->GetTextColor(Enabled());
  return color;
}

TCursor STDMETHODCALLTYPE TKelpCustomLabel::GetCursor(const POINT& point) {
  // Needed for the call alone; the address found is dropped.
  std::wstring url;
  return GetHyperlinkAt(point, url) ? crHandPoint : Cursor();
}

void TKelpCustomLabel::Click() {
  // What the program bound to the click comes before the link.
  if (OnClick || Action() != nullptr) {
    inherited::Click();
    return;
  }
  std::wstring url;
  // Click carries no coordinates, so the mouse position is read here. The inherited click is left
  // for a label that has neither a link nor a sub-control able to take the focus.
  if (GetHyperlinkAt(kpMouseCursorClientPos(this), url))
    kpOpenHyperlink(this, OnHyperlink, url);
  else if (!FSubControl->TrySetFocus())
    inherited::Click();
}

void TKelpCustomLabel::Loaded() {
  inherited::Loaded();
  // CanAutoSize does nothing while loading, so the text change is replayed once the properties are
  // in. It goes through Dispatch, which also lets the formatted label hand its caption to its
  // layout.
  Perform(CM_TEXTCHANGED);
}

void TKelpCustomLabel::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // Notifications can arrive before AfterConstruction has made the options.
  if (FSubControl)
    FSubControl->Notification(component, operation);
}

void TKelpCustomLabel::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCustomLabel> Handlers[] = {
      {CM_TEXTCHANGED, &TKelpCustomLabel::CMTextChanged},
      {CM_VISIBLECHANGED, &TKelpCustomLabel::CMVisibleChanged},
      {CM_HINTSHOW, &TKelpCustomLabel::CMHintShow},
  };
  // Each handler in the table calls the inherited Dispatch itself, so a message found here is not
  // passed on a second time.
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// The base deals with the message first, then the label sizes and places the new text.
void TKelpCustomLabel::CMTextChanged(TMessage& message) {
  inherited::Dispatch(message);
  FullRefresh();
}

void TKelpCustomLabel::CMVisibleChanged(TMessage& message) {
  // The docked control follows the label's visibility before the base reacts to the change.
  if (FSubControl)
    FSubControl->UpdateVisibility();
  inherited::Dispatch(message);
}

void TKelpCustomLabel::CMHintShow(TMessage& message) {
  inherited::Dispatch(message);
  auto* info = reinterpret_cast<THintInfo*>(message.LParam);
  // A hint text set by the program is kept, and a label whose text fits adds nothing. In both
  // cases the base's answer stands.
  if (info == nullptr || !FTruncated || !Hint().empty())
    return;
  TKelpHintData& data = kpLabelHintData();
  data.Area = ClientRect();
  data.FontText = kpFontToString(Font());
  data.Text = Caption();
  data.TextRect = FTextRect;
  // The hint opens at the text's own corner in screen coordinates, so that the full text lies over
  // the cut one.
  info->HintPos = ClientToScreen(POINT{FTextRect.left, FTextRect.top});
  info->HintStr = Caption();
  // Points to the shared record, whose contents hold until the next truncated label fills it.
  info->HintData = &data;
  info->HintWindowClass = TKelpHintWindow::StaticClassType();
}

// Goes from back to front: background, line, text. The line comes before the test for an empty
// text rectangle, so a label without a caption still shows it.
void TKelpCustomLabel::Paint() {
  inherited::Paint();
  TCanvas* canvas = Canvas();
  const RECT client = ClientRect();
  if (!FTransparent)
    kpFillRectAlpha(canvas, client, FStyle->ColorContent()->GetValue(), 0);
  if (FStyle->ShowLine())
    DrawLabelLine(canvas, client, FTextRect, FStyle->ColorLine1()->GetAsColor(), FStyle->ColorLine2()->GetAsColor(),
                  FAlignment);
  if (IsRectEmpty(&FTextRect))
    return;
  // The canvas gets a copy of the font, so the colour set here, and the underline TKelpLabel adds,
  // do not alter the label's Font.
  canvas->Font()->Assign(Font());
  const TColor color = GetTextColor();
  canvas->Font()->SetColor(color);
  canvas->Brush()->SetStyle(bsClear);
  // A text colour of clNone means that no text is drawn.
  if (color != clNone)
    DrawText();
}

void TKelpCustomLabel::DrawLabelLine(TCanvas* canvas, const RECT& client, const RECT& textRect, TColor color1,
                                     TColor color2, TAlignment alignment) {
  RECT band = client;
  kpRectCenterVert(band, 2);
  // With a client 20 high the centred band starts at row 9. Text 13 high is odd and moves it to
  // row 10; text 14 high leaves it at 9.
  const int y = band.top + (kpRectHeight(textRect) % 2 != 0 ? 1 : 0);
  // Centred text meets both conditions and gets a line on each side. Text ending at 60 has its
  // line start at 64.
  if (alignment == taLeftJustify || alignment == taCenter)
    DrawLineRows(canvas, textRect.right + 4, client.right, y, color1, color2);
  if (alignment == taRightJustify || alignment == taCenter)
    DrawLineRows(canvas, client.left, textRect.left - 4, y, color1, color2);
}

// ---- TKelpLabel ------------------------------------------------------------------------------

const TPublishedProperties* TKelpLabel::PublishedProperties() {
  using C = TKelpLabel;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::EndEllipsis, &C::SetEndEllipsis>(L"EndEllipsis"),
      kpProperty<&C::URL, &C::SetURL>(L"URL"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpLabel::SetURL(const std::wstring& value) {
  if (FURL == value)
    return;
  FURL = value;
  // MeasureText does not look at the URL, so the control's size stays and there is no call to
  // AdjustSize.
  BoundsChanged();
  Invalidate();
}

void TKelpLabel::Dispatch(TMessage& message) {
  // With a URL, points outside the text count as a miss, so the mouse does not meet the label
  // there. GetHyperlinkAt relies on this when it ignores its point.
  if (message.Msg == CM_HITTEST && !FURL.empty()) {
    POINT point = TCMHitTest(message).Pos();
    message.Result = PtInRect(&TextRect(), point) ? 1 : 0;
    return;
  }
  inherited::Dispatch(message);
}

void STDMETHODCALLTYPE TKelpLabel::MouseEnter() {
  inherited::MouseEnter();
  // GetTextColor depends on the mouse only when there is a URL, so a plain label is spared the
  // repaint.
  if (!FURL.empty())
    Invalidate();
}

void STDMETHODCALLTYPE TKelpLabel::MouseLeave() {
  inherited::MouseLeave();
  if (!FURL.empty())
    Invalidate();
}

TColor TKelpLabel::GetTextColor() {
  // Under the mouse the link colour comes before the font's own colour and the disabled colour.
  if (MouseInControl() && !FURL.empty())
    return Style()->ColorTextHyperlink()->GetAsColor();
  return inherited::GetTextColor();
}

bool TKelpLabel::GetHyperlinkAt(POINT /*point*/, std::wstring& url) {
  // Written in either case: without a URL the caller's string is emptied and the result is false.
  url = FURL;
  return !url.empty();
}

void TKelpLabel::DrawText() {
  TCanvas* canvas = Canvas();
  if (!FURL.empty())
    canvas->Font()->SetStyle(canvas->Font()->Style() | fsUnderline);
  // Left and top alignment are fixed because TextRect is already the aligned rectangle; aligning
  // again here would be a second source of placement. The ellipsis appears only for text that was
  // found not to fit.
  kpTextDraw(canvas, Caption(), TextRect(), taLeftJustify, taAlignTop, EndEllipsis() && Truncated(), false,
             Style()->WordWrap());
}

SIZE TKelpLabel::MeasureText(int maxWidth) {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(Font());
  // An empty caption still has the height of a text line, so an auto-sized label does not collapse
  // vertically.
  if (Caption().empty())
    return SIZE{0, kpTextHeight(canvas)};
  if (Style()->WordWrap())
    return kpTextSizeMultiline(canvas, Caption(), maxWidth);
  // Ignores maxWidth and reports the full width, which is how CalculateTextBounds finds out that a
  // single line does not fit.
  return kpTextSize(canvas, Caption());
}

// ---- TKelpLabelFormattedText ----------------------------------------------------------------

TColor TKelpLabelFormattedText::GetDefaultHyperlinkColor() const {
  return FLabel->Style()->ColorTextHyperlink()->GetAsColor();
}

// Goes through the label's virtual GetTextColor, so an explicit font colour and the disabled state
// also hold for formatted text.
TColor TKelpLabelFormattedText::GetDefaultTextColor() const { return FLabel->GetTextColor(); }

// ---- TKelpFormattedLabel ---------------------------------------------------------------------

namespace {

// Measuring bounds on a side without a limit.
constexpr int kUnlimitedExtent = 65535;

}  // namespace

TKelpFormattedLabel::TKelpFormattedLabel(TComponent* owner) : TKelpCustomLabel(owner) {
  // Made in the constructor, so it exists when AfterConstruction first lays the label out. The
  // base constructor runs earlier still, hence the null tests in the methods below.
  FFormattedText = MakeOwned<TKelpLabelFormattedText>(this, Font());
}

TKelpFormattedLabel::~TKelpFormattedLabel() = default;

// The layout is updated before the message goes on, because the inherited handling of a text
// change measures at once and would otherwise size the label to the old text.
void TKelpFormattedLabel::Dispatch(TMessage& message) {
  if (message.Msg == CM_TEXTCHANGED && FFormattedText)
    FFormattedText->SetText(Caption(), TKelpTextImporterSettings::Formatted());
  if (message.Msg == CM_FONTCHANGED && FFormattedText)
    FFormattedText->FlushCalculatedValues();
  inherited::Dispatch(message);
}

void TKelpFormattedLabel::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  // An unchanged DPI needs no new layout.
  if (!FFormattedText || FFormattedText->TargetDpi() == value)
    return;
  // Size tags turn points into pixels at the layout's DPI.
  FFormattedText->SetTargetDpi(value);
  FullRefresh();
}

SIZE TKelpFormattedLabel::MeasureText(int maxWidth) {
  if (!FFormattedText || FFormattedText->Text().empty())
    return SIZE{0, kpFontTextHeight(Font())};
  // An auto-sized label has to learn the full size of its text, so shortening is switched off for
  // it.
  FFormattedText->SetOption(TKelpTextLayoutOption::EndEllipsis, EndEllipsis() && !AutoSize());
  FFormattedText->SetOption(TKelpTextLayoutOption::WordWrap, Style()->WordWrap());
  // A maxWidth of 120 gives bounds of 120 by 65535, and 0 gives 65535 both ways. These bounds stay
  // in the layout afterwards, so drawing and hit testing set their own.
  FFormattedText->SetBounds(RECT{0, 0, maxWidth > 0 ? maxWidth : kUnlimitedExtent, kUnlimitedExtent});
  FFormattedText->Calculate(kpMeasureCanvas());
  return FFormattedText->MeasureSize();
}

void TKelpFormattedLabel::DrawText() {
  // Replaces the bounds left by the last measurement with the place of the text. Empty text has a
  // width of 0, so Paint returns before it gets here.
  FFormattedText->SetBounds(TextRect());
  FFormattedText->Draw(Canvas());
}

bool TKelpFormattedLabel::GetHyperlinkAt(POINT point, std::wstring& url) {
  if (!FFormattedText || FFormattedText->Text().empty())
    return false;
  // The layout is hit where it is drawn.
  FFormattedText->SetBounds(TextRect());
  // The new bounds have to be laid out before the hit test can compare the point with them.
  FFormattedText->Calculate(kpMeasureCanvas());
  TOwned<TKelpTextLayoutHitTest> hitTest = MakeOwned<TKelpTextLayoutHitTest>(FFormattedText.get());
  hitTest->Calculate(point, false);
  TKelpTextLayoutBlockHyperlink* link = hitTest->GetHyperlink();
  if (link == nullptr)
    return false;
  // The address is copied out while the hit test object still exists. When no link is hit, the
  // caller's string is left as it was.
  url = link->Hyperlink;
  return true;
}

// ---- TKelpValidationLabel --------------------------------------------------------------------

void TKelpValidationLabel::AfterConstruction() {
  inherited::AfterConstruction();
  // Comes after the base call, since the size depends on the icon, which is read from the style
  // made there.
  SetAutoSize(true);
}

const TPublishedProperties* TKelpValidationLabel::PublishedProperties() {
  using C = TKelpValidationLabel;
  // Follows the order of TKelpValidationLabelIcon; a new status must take the same place in both.
  static constexpr std::wstring_view iconNames[] = {L"vliSuccess", L"vliWarning", L"vliError", L"vliCriticalWarning",
                                                    L"vliInformation"};
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&C::Icon, &C::SetIcon>(L"Icon", iconNames),
      kpProperty<&C::ValidationStyle, &C::SetValidationStyle>(L"Style"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpValidationLabel::SetIcon(TKelpValidationLabelIcon value) {
  if (FIcon == value)
    return;
  FIcon = value;
  // The frame size does not depend on the status, so a repaint is enough.
  Invalidate();
}

// ValidationStyle casts Style without a check and depends on this class being returned.
TOwned<TKelpStyleLabel> TKelpValidationLabel::CreateStyle() { return MakeOwned<TKelpStyleValidationLabel>(this); }

int TKelpValidationLabel::GetIconWidth() const {
  // A frame 16 wide at 96 DPI gives 21.
  return ValidationStyle()->Icons()->GetFrameSize().cx + kpDpiScale(5, Style()->TargetDPI());
}

// The base places icon and text as one block, because MeasureText counts both; the left edge then
// moves past the icon. With 21 for the icon and 60 for left-aligned text, the block 0 to 81
// becomes 21 to 81. In a label 10 wide, left passes right, the rectangle is empty and Paint leaves
// the text out.
void TKelpValidationLabel::CalculateTextBounds(const RECT& rect) {
  inherited::CalculateTextBounds(rect);
  RECT text = TextRect();
  text.left += GetIconWidth();
  SetTextRect(text);
}

SIZE TKelpValidationLabel::MeasureText(int maxWidth) {
  const int iconWidth = GetIconWidth();
  // A limit of 100 with an icon width of 21 leaves 79 for the text; a limit of 15 would give -6
  // and becomes 1. An incoming 0 stays 0.
  if (maxWidth > 0)
    maxWidth = std::max(1, maxWidth - iconWidth);  // 0 would mean no limit
  SIZE size = inherited::MeasureText(maxWidth);
  size.cx += iconWidth;
  size.cy = std::max<LONG>(size.cy, ValidationStyle()->Icons()->GetFrameSize().cy);
  return size;
}

void TKelpValidationLabel::Paint() {
  // Runs first, because the base fills the background and would cover an icon drawn earlier.
  inherited::Paint();
  const SIZE frame = ValidationStyle()->Icons()->GetFrameSize();
  RECT icon = ClientRect();
  icon.right = icon.left + frame.cx;
  kpRectCenterVert(icon, frame.cy);
  // The status value serves directly as the frame index, so the texture's frames must follow the
  // order of the enumeration.
  ValidationStyle()->Icons()->Draw(Canvas(), icon, FIcon, Enabled());
}
