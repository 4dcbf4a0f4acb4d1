/*
 * Measures, places, paints and hides a tooltip of formatted text. CalcHintRect loads the font and
 * text into FLayout and returns the size; the activating calls meet in ShowFloatHint, which
 * corrects size and position and shows the window; Paint then draws the same FLayout over the
 * style's background. Since measuring and painting share the layout, the text loaded last is the
 * text drawn. The hide timer and the mouse wheel both end in Hide.
 */
#include "Kelp.UI.HintWindow.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.TextLayout.Importer.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Desktop.h"

#include <algorithm>

namespace {

constexpr int kDefaultHintPoints = 8;
// CalcHintRect leaves this much less height, which ShowFloatHint adds back.
constexpr int kHeightAdjustment = 4;

bool IsNullHintRect(const RECT& rect) { return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0; }

// A memory DC for measuring while the canvas has none of its own.
class TCanvasMeasuring {
public:
  explicit TCanvasMeasuring(TCanvas* canvas) : FCanvas(canvas), FBorrowed(!canvas->HandleAllocated()) {
    if (FBorrowed) {
      FDC = TMemoryDC(CreateCompatibleDC(nullptr));
      FCanvas->SetHandle(FDC.Get());
    }
  }
  // The canvas lets go of the DC here, before FDC is destroyed as a member.
  ~TCanvasMeasuring() {
    if (FBorrowed)
      FCanvas->SetHandle(nullptr);
  }
  TCanvasMeasuring(const TCanvasMeasuring&) = delete;
  TCanvasMeasuring& operator=(const TCanvasMeasuring&) = delete;

private:
  TCanvas* FCanvas;
  bool FBorrowed;
  TMemoryDC FDC;
};

}  // namespace

// ---- TKelpHintData ---------------------------------------------------------------------------

void TKelpHintData::Reset() {
  Area = RECT{};
  FontText.clear();
  Text.clear();
  TextRect = RECT{};
}

// ---- TKelpStyleHint --------------------------------------------------------------------------

const TPublishedProperties* TKelpStyleHint::PublishedProperties() {
  // These indexes, those in InitializeResources and those of the header's accessors must name the
  // same colours.
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorBorder"),
      kpStyleColor<1>(L"ColorContent1"),
      kpStyleColor<2>(L"ColorContent2"),
      kpStyleColor<3>(L"ColorText"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStyleHint::AfterConstruction() {
  inherited::AfterConstruction();
  FCornerRadius = kpIsWindowsVersionOrLater(6, 2) ? 0 : 3;
}

void TKelpStyleHint::InitializeResources() {
  GetColor(0)->InitializeDefaults(L"Hint.Colors.Border", false);
  GetColor(1)->InitializeDefaults(L"Hint.Colors.Background1", false);
  GetColor(2)->InitializeDefaults(L"Hint.Colors.Background2", false);
  GetColor(3)->InitializeDefaults(L"Hint.Colors.Text", false);
}

void TKelpStyleHint::Draw(TCanvas* canvas, const RECT& rect) {
  kpFillRectGradient(canvas, rect, ColorContent1()->GetAsColor(), ColorContent2()->GetAsColor(), true);
  const TColor border = ColorBorder()->GetAsColor();
  if (FCornerRadius == 0) {
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(border);
    canvas->FrameRect(rect);
    return;
  }
  // A clear brush, because RoundRect fills its inside and would cover the gradient.
  canvas->Brush()->SetStyle(bsClear);
  canvas->Pen()->SetColor(border);
  HDC dc = canvas->Handle();
  // At radius 3 the corner ellipses are 6 and then 3 pixels wide: the straight sides coincide, and
  // only the corners get a second line.
  RoundRect(dc, rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1, 2 * FCornerRadius, 2 * FCornerRadius);
  RoundRect(dc, rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1, FCornerRadius, FCornerRadius);
}

TGdiObject<HRGN> TKelpStyleHint::CreateRegion(const RECT& rect) const {
  if (FCornerRadius == 0)
    return {};
  // For a 100 by 40 hint this cuts off the first column and row, which the outlines in Draw leave
  // out too.
  return TGdiObject<HRGN>(
      CreateRoundRectRgn(rect.left + 1, rect.top + 1, rect.right, rect.bottom, FCornerRadius, FCornerRadius));
}

// ---- TKelpHintWindow -------------------------------------------------------------------------

TKelpHintWindow::TKelpHintWindow(TComponent* owner) : THintWindow(owner) {
  SetDoubleBuffered(true);
  FStyle = MakeOwned<TKelpStyleHint>(this);
  FLayout = MakeOwned<TKelpTextLayout>(Canvas()->Font());
  FLayout->SetOptions(TKelpTextLayoutOption::WordWrap | TKelpTextLayoutOption::UnlimitedHeight);
}

TKelpHintWindow::~TKelpHintWindow() {
  // The timer's tick is bound to this window, so it goes first; by declaration order it would be
  // destroyed last.
  FHideTimer.reset();
  FStyle.reset();
  FLayout.reset();
}

void TKelpHintWindow::AfterConstruction() {
  inherited::AfterConstruction();
  SetTargetDPI(TScreen::PixelsPerInch());
  // Comes after the DPI, from which the default font's size in pixels is worked out.
  SetFont(L"");
}

void TKelpHintWindow::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  params.Style = WS_POPUP;
  if (auto* owner = kpDynamicCast<TWinControl>(Owner()))
    params.WndParent = owner->Handle();
}

int TKelpHintWindow::PaddingX() const { return kpDpiScale(kPaddingX, CurrentPPI()); }
int TKelpHintWindow::PaddingY() const { return kpDpiScale(kPaddingY, CurrentPPI()); }

void TKelpHintWindow::SetFont(const std::wstring& fontText) {
  if (!fontText.empty()) {
    kpStringToFont(fontText, Font());
  } else {
    Font()->Assign(TScreen::HintFont());
    kpFontSetSize(Font(), kDefaultHintPoints, CurrentPPI());
  }
  // Measuring and drawing go through the canvas, so its font must follow the window's.
  Canvas()->Font()->Assign(Font());
}

void TKelpHintWindow::SetTargetDPI(int dpi) {
  if (dpi == CurrentPPI())
    return;
  ScaleForPPI(dpi);
  FLayout->SetTargetDpi(dpi);
  FStyle->SetTargetDPI(dpi);
}

void TKelpHintWindow::SetHintText(const std::wstring& hint, const TKelpHintData* data) {
  SetFont(data != nullptr ? data->FontText : std::wstring());
  FLayout->SetText(hint, TKelpTextImporterSettings::Formatted());
}

RECT TKelpHintWindow::CalcHintRect(int maxWidth, const std::wstring& hint, void* data) {
  const auto* hintData = static_cast<const TKelpHintData*>(data);
  // The height of 2 is no limit, as the layout's options leave it free; only the width makes lines
  // wrap.
  FLayout->SetBounds(RECT{0, 0, maxWidth, 2});
  SetHintText(hint, hintData);
  {
    TCanvasMeasuring measuring(Canvas());
    FLayout->Calculate(Canvas());
  }
  const SIZE size = FLayout->MeasureSize();
  // Text of 100 by 16 at 96 DPI gives 116 by 22, and ShowFloatHint makes it 116 by 26.
  RECT rect{0, 0, size.cx + 2 * PaddingX(), size.cy + 2 * PaddingY() - kHeightAdjustment};
  // Shifted so that the text, not the frame, starts at the origin the caller then moves into
  // place.
  if (hintData != nullptr && !IsNullHintRect(hintData->TextRect))
    OffsetRect(&rect, -PaddingX(), -PaddingY());
  return rect;
}

void TKelpHintWindow::ActivateHint(const RECT& rect, const std::wstring& hint) { ActivateHintData(rect, hint, nullptr); }

void TKelpHintWindow::ActivateHintData(const RECT& rect, const std::wstring& hint, void* data) {
  ShowFloatHint(rect, hint, static_cast<const TKelpHintData*>(data), kpDpiForPoint(POINT{rect.left, rect.top}));
}

void TKelpHintWindow::ShowFloatHint(RECT rect, const std::wstring& hint, const TKelpHintData* data, int dpi) {
  // Rect was measured for the old DPI, so it is measured again; only its top left is kept.
  if (dpi != CurrentPPI()) {
    SetTargetDPI(dpi);
    const RECT size = CalcHintRect(TScreen::Width() / 3, hint, const_cast<TKelpHintData*>(data));
    rect = RECT{rect.left, rect.top, rect.left + (size.right - size.left), rect.top + (size.bottom - size.top)};
  }
  SetCaption(hint);
  // Comes after SetCaption, since CMTextChanged loads the text without looking at the data's font.
  SetHintText(hint, data);
  rect.bottom += kHeightAdjustment;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const RECT monitor = kpGetMonitorInfoFromPoint(POINT{rect.left, rect.top}).BoundsRect;
  // The left edge wins over the right. On a monitor from 0 to 1920 a hint 300 wide at 1800 moves
  // to 1620; one 2500 wide would get -580 and is set to 0.
  const int x = std::max<int>(std::min<int>(rect.left, monitor.right - width), monitor.left);
  int y = rect.top;
  // With the cursor at 1070, a cursor 32 high and a hint 26 high, y becomes 1070 - 16 - 26 = 1028.
  if (rect.top + height > monitor.bottom)
    y = kpMouseCursorPos().y - kpGetCursorSize().cy / 2 - height;  // above the cursor
  y = std::max<int>(y, monitor.top);
  SetBounds(x, y, width, height);
  SetVisible(true);
  SetWindowPos(Handle(), HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // A hint shown again at the same place and size needs this to paint its new text.
  Invalidate();
}

void TKelpHintWindow::ShowHintAt(const std::wstring& hint, POINT point, unsigned hideAfter) {
  RECT rect = CalcHintRect(TScreen::Width() / 3, hint, nullptr);
  OffsetRect(&rect, point.x, point.y);
  ActivateHint(rect, hint);
  SetHideTimer(hideAfter);
}

void TKelpHintWindow::SetHideTimer(unsigned milliseconds) {
  FHideTimer.reset();
  if (milliseconds < 1)
    return;
  FHideTimer.reset(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpHintWindow::HideTimerTick>(this), milliseconds));
  FHideTimer->Start();
}

void TKelpHintWindow::HideTimerTick(TObject*) { Hide(); }

void TKelpHintWindow::Hide() {
  FHideTimer.reset();
  SetVisible(false);
  if (OnHide)
    OnHide();
}

void TKelpHintWindow::Paint() {
  RECT rect{0, 0, Width(), Height()};
  FStyle->Draw(Canvas(), rect);
  // Leaves 100 by 16 of a 116 by 26 hint at 96 DPI, which is the text size CalcHintRect measured.
  InflateRect(&rect, -PaddingX(), -PaddingY());
  Canvas()->Font()->Assign(Font());
  Canvas()->Font()->SetColor(FStyle->ColorText()->GetAsColor());
  FLayout->SetBounds(rect);
  FLayout->Draw(Canvas());
}

void TKelpHintWindow::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpHintWindow> Handlers[] = {
      {CM_TEXTCHANGED, &TKelpHintWindow::CMTextChanged},
      {WM_MOUSEWHEEL, &TKelpHintWindow::WMMouseWheel},
      {WM_SIZE, &TKelpHintWindow::WMSize},
  };
  // A listed handler gets the message instead of the base class, so CMTextChanged and WMSize call
  // the inherited Dispatch themselves; WMMouseWheel does not, and the wheel stops there.
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpHintWindow::CMTextChanged(TMessage& message) {
  inherited::Dispatch(message);
  FLayout->SetText(Caption(), TKelpTextImporterSettings::Formatted());
}

void TKelpHintWindow::WMMouseWheel(TMessage&) { Hide(); }

void TKelpHintWindow::WMSize(TMessage& message) {
  inherited::Dispatch(message);
  if (!HandleAllocated())
    return;
  // With square corners the region is empty, and SetWindowRgn with null gives the window its plain
  // rectangle. If the call fails, the region still belongs to this object and is freed at the end
  // of the scope.
  TGdiObject<HRGN> region = FStyle->CreateRegion(RECT{0, 0, Width(), Height()});
  // The window owns the region from here on.
  if (SetWindowRgn(Handle(), region.Get(), TRUE) != 0)
    static_cast<void>(region.Release());
}
