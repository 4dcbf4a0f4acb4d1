/*
 * Sizes, shows and paints a small text popup. CalcHintRect turns a text into a window size at (0,
 * 0), which must be moved to its place on screen before it goes to ActivateHint; Paint then draws
 * the text inside. Measuring and painting share one format and one margin, so that lines break
 * alike in both. The frame is drawn apart from the text, through WM_NCPAINT and NCPaint.
 */
#include "Platform.HintWindow.h"

namespace {

// Space between the frame and the text.
constexpr int kTextMargin = 2;

constexpr UINT kTextFormat = DT_LEFT | DT_NOPREFIX | DT_WORDBREAK;

}  // namespace

THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner) {
  SetVisible(false);
  SetColor(clInfoBk);
  SetFont(TScreen::HintFont());
  Font()->SetColor(clInfoText);
}

void THintWindow::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  // Both styles are replaced rather than added to, so nothing of the inherited ones remains.
  params.Style = WS_POPUP | WS_BORDER;
  params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
}

void THintWindow::ActivateHint(const RECT& rect, const std::wstring& hint) {
  SetCaption(hint);
  SetBoundsRect(rect);
  SetVisible(true);
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  Invalidate();
}

void THintWindow::ActivateHintData(const RECT& rect, const std::wstring& hint, void* /*data*/) {
  ActivateHint(rect, hint);
}

RECT THintWindow::CalcHintRect(int maxWidth, const std::wstring& hint, void* /*data*/) {
  RECT rect{0, 0, maxWidth, 0};
  TCanvas* canvas = Canvas();
  TMemoryDC measuring(CreateCompatibleDC(nullptr));
  // Measuring may come before the canvas has a DC; it then borrows a memory DC and lets go of it
  // before that DC is destroyed at the end of the method.
  const bool borrowed = !canvas->HandleAllocated();
  if (borrowed)
    canvas->SetHandle(measuring.Get());
  canvas->Font()->Assign(Font());
  DrawTextW(canvas->Handle(), hint.c_str(), static_cast<int>(hint.size()), &rect, kTextFormat | DT_CALCRECT);
  if (borrowed)
    canvas->SetHandle(nullptr);
  // The frame (one pixel on each side) and the margins.
  rect.right += 2 * (kTextMargin + 1) + 2;
  // A text of 100 x 13 gives 108 x 19: the frame leaves a client area of 106 x 17 and Paint's
  // margins leave 102 x 13, two spare pixels in width and the exact height.
  rect.bottom += 2 * (kTextMargin + 1);
  return rect;
}

void THintWindow::ReleaseHandle() { DestroyHandle(); }

void THintWindow::NCPaint(HDC dc) {
  RECT rect{0, 0, Width(), Height()};
  TGdiObject<HBRUSH> frame(CreateSolidBrush(GetSysColor(COLOR_WINDOWFRAME)));
  FrameRect(dc, &rect, frame.Get());
}

void THintWindow::Paint() {
  RECT rect = GetClientRect();
  TCanvas* canvas = Canvas();
  canvas->Brush()->SetColor(Color());
  canvas->FillRect(rect);
  InflateRect(&rect, -kTextMargin, -kTextMargin);
  canvas->Font()->Assign(Font());
  canvas->Brush()->SetStyle(bsClear);
  DrawTextW(canvas->Handle(), Caption().c_str(), static_cast<int>(Caption().size()), &rect, kTextFormat);
}

void THintWindow::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<THintWindow> Handlers[] = {
      {WM_NCHITTEST, &THintWindow::WMNCHitTest},
      {WM_NCPAINT, &THintWindow::WMNCPaint},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// Mouse input reaches the window below.
void THintWindow::WMNCHitTest(TMessage& message) { message.Result = HTTRANSPARENT; }

void THintWindow::WMNCPaint(TMessage& message) {
  HDC dc = GetWindowDC(Handle());
  if (dc == nullptr)
    return;
  try {
    NCPaint(dc);
  } catch (...) {
    // An overriding NCPaint may throw, and the window DC must go back even then.
    ReleaseDC(Handle(), dc);
    throw;
  }
  ReleaseDC(Handle(), dc);
  message.Result = 0;
}
