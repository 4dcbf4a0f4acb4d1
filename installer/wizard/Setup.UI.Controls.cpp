#include "Setup.UI.Controls.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Shell.h"
#include "Platform.Colors.h"
#include "Platform.Exceptions.h"
#include "Platform.Format.h"
#include "Platform.Graphics.h"

#include <richedit.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <string>

namespace {

constexpr LPARAM kZoomDenominator = 64;
constexpr int kMinZoomRatio = 2;
constexpr int kMaxZoomRatio = 4095;
constexpr LPARAM kTextLimit = 2147483646;
// The text keeps this far (96 DPI) from the frame on the left and the right.
constexpr int kViewerTextInset = 4;

// The rich edit's zoom numerator for a percentage: 0.63 x percent + 1 up to 100, 0.64 x percent
// above, rounded half to even. Counted in hundredths, so that no binary fraction moves a half.
int64_t ZoomRatio(int value) {
  const int64_t hundredths = value <= 100 ? int64_t{value} * 63 + 100 : int64_t{value} * 64;
  int64_t whole = hundredths / 100;
  int64_t rest = hundredths % 100;
  if (rest < 0) {
    --whole;
    rest += 100;
  }
  if (rest > 50 || (rest == 50 && whole % 2 != 0))
    ++whole;
  return whole;
}

// The window DC (non-client area included), released at scope end.
class TNonClientDC {
public:
  explicit TNonClientDC(HWND window) noexcept : FWindow(window), FDC(GetWindowDC(window)) {}
  ~TNonClientDC() {
    if (FDC != nullptr)
      ReleaseDC(FWindow, FDC);
  }
  TNonClientDC(const TNonClientDC&) = delete;
  TNonClientDC& operator=(const TNonClientDC&) = delete;

  HDC Get() const noexcept { return FDC; }

private:
  HWND FWindow;
  HDC FDC;
};

// How the text at a stream's position is encoded, by the byte-order mark it starts with.
enum class TTextMark { None, Utf8, Utf16LE };

// Reads the mark at Stream's position and leaves the position after it (or where it was).
TTextMark ReadTextMark(TStream* stream) {
  const int64_t start = stream->Position();
  uint8_t mark[3] = {};
  const int32_t count = stream->Read(mark, sizeof(mark));
  if (count == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
    return TTextMark::Utf8;
  if (count >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    stream->SetPosition(start + 2);
    return TTextMark::Utf16LE;
  }
  stream->SetPosition(start);
  return TTextMark::None;
}

// The length of the part of Bytes that ends with a whole UTF-8 sequence: a lead byte among the
// last three whose sequence is cut off stays out.
size_t WholeUtf8Length(const std::string& bytes) {
  const size_t size = bytes.size();
  for (size_t back = 1; back <= std::min<size_t>(3, size); ++back) {
    const auto byte = static_cast<uint8_t>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80)
      continue;
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// What the rich edit's stream-in callback reads: the rest of the stream's bytes as they are, or,
// for UTF-8, decoded into UTF-16 here (the rich edit's own code page handling is not the same on
// every system). Keeps the first fault for the caller.
class TStreamInSource {
public:
  TStreamInSource(TStream* stream, bool decodeUtf8) noexcept : FStream(stream), FDecodeUtf8(decodeUtf8) {}

  std::exception_ptr Fault;

  // Fills Buffer with up to Capacity bytes and returns their count; 0 at the end.
  LONG Fill(uint8_t* buffer, LONG capacity) { return FDecodeUtf8 ? FillDecoded(buffer, capacity) : FillRaw(buffer, capacity); }

private:
  TStream* FStream;
  bool FDecodeUtf8;
  std::string FCarried;  // the start of a UTF-8 sequence that the last block cut off

  int64_t Remaining() { return std::max<int64_t>(FStream->Size() - FStream->Position(), 0); }

  LONG FillRaw(uint8_t* buffer, LONG capacity) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(Remaining(), capacity));
    return count > 0 ? FStream->Read(buffer, count) : 0;
  }

  LONG FillDecoded(uint8_t* buffer, LONG capacity) {
    // A UTF-8 byte gives at most one UTF-16 unit, so as many bytes as units fit are read.
    const int32_t units = capacity / static_cast<LONG>(sizeof(wchar_t));
    if (units < 4)
      RaiseFmt<EReadError>(L"The text block of %d bytes cannot hold a character", static_cast<int>(capacity));
    const auto count = static_cast<int32_t>(std::min<int64_t>(Remaining(), units - static_cast<int32_t>(FCarried.size())));
    if (count > 0) {
      const size_t carried = FCarried.size();
      FCarried.resize(carried + static_cast<size_t>(count));
      FCarried.resize(carried + static_cast<size_t>(std::max(FStream->Read(FCarried.data() + carried, count), 0)));
    }
    // At the end a cut-off sequence is decoded as it is (to the replacement character).
    const size_t whole = Remaining() == 0 ? FCarried.size() : WholeUtf8Length(FCarried);
    const int decoded = whole == 0 ? 0
                                   : MultiByteToWideChar(CP_UTF8, 0, FCarried.data(), static_cast<int>(whole),
                                                         reinterpret_cast<wchar_t*>(buffer), units);
    FCarried.erase(0, whole);
    return decoded * static_cast<LONG>(sizeof(wchar_t));
  }
};

// Called by the rich edit for each block. Nothing may unwind through the rich edit, so a fault
// is kept for the caller and ends the stream.
DWORD CALLBACK StreamInBlock(DWORD_PTR cookie, LPBYTE buffer, LONG requested, LONG* done) {
  auto* source = reinterpret_cast<TStreamInSource*>(cookie);
  *done = 0;
  try {
    *done = source->Fill(buffer, requested);
    return 0;
  } catch (...) {
    source->Fault = std::current_exception();
    return 1;
  }
}

}  // namespace

// ---- TKelpRichViewerBar ------------------------------------------------------------------------

TKelpRichViewerBar::TKelpRichViewerBar(TKelpRichViewer* viewer) : TKelpCustomControl(viewer), FViewer(viewer) {
  SetControlStyle(ControlStyle() | csCaptureMouse);
  SetTabStop(false);
  SetVisible(false);
  FStyle = MakeOwned<TKelpStyleScrollBox>(this);
  FScrollBar = MakeOwned<TKelpScrollBarSubClass>(static_cast<IKelpScrollBar*>(this),
                                                 static_cast<IKelpScrollBarAppearance*>(FStyle.get()), sbVertical);
}

TKelpRichViewerBar::~TKelpRichViewerBar() = default;

// IKelpControl is the base control's.
HRESULT STDMETHODCALLTYPE TKelpRichViewerBar::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpScrollBar>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

void TKelpRichViewerBar::UpdateScrollState() {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  if (!FViewer->HandleAllocated() || !GetScrollInfo(FViewer->Handle(), SB_VERT, &info))
    info.nMin = info.nMax = info.nPos = 0, info.nPage = 0;
  const int64_t range = int64_t{info.nMax} - info.nMin + 1;
  const bool scrollable = info.nMax > info.nMin && range > static_cast<int64_t>(info.nPage);
  if (scrollable != FScrollable) {
    FScrollable = scrollable;
    FScrollBar->Calculate(BarRect());
    Invalidate();
  }
  FScrollBar->SetScrollParams(info.nMin, info.nMax, info.nPos, static_cast<int>(info.nPage), true);
}

bool STDMETHODCALLTYPE TKelpRichViewerBar::CanAnimate() { return kpUIAnimationEnabled(); }

// The rich edit takes an absolute position from the high word or, for a position beyond 16 bits,
// from the system's bar (its current position while nobody tracks it): both carry it.
void STDMETHODCALLTYPE TKelpRichViewerBar::Scroll(TScrollCode code, int& position) {
  if (!FViewer->HandleAllocated())
    return;
  HWND window = FViewer->Handle();
  const bool absolute = code == scTrack || code == scPosition;
  if (absolute)
    SetScrollPos(window, SB_VERT, position, FALSE);
  const WORD high = absolute ? static_cast<WORD>(std::clamp(position, 0, 0xFFFF)) : 0;
  SendMessageW(window, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(code), high), 0);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_POS;
  if (code != scTrack && GetScrollInfo(window, SB_VERT, &info))
    position = info.nPos;
}

bool STDMETHODCALLTYPE TKelpRichViewerBar::GetEnabled() { return Enabled() && FScrollable; }

// The skin's bar is as thick as its thumb's picture, in the middle of the system's bar; the rest
// shows the viewer's content colour.
RECT TKelpRichViewerBar::BarRect() {
  const RECT client = ClientRect();
  const TKelpResourceTexture* thumb = FStyle->GetTexture(sbVertical, sbpThumb);
  const int width = thumb != nullptr ? thumb->GetFrameSize().cx : 0;
  if (width <= 0 || width >= client.right - client.left)
    return client;
  const int left = client.left + (client.right - client.left - width) / 2;
  return RECT{left, client.top, left + width, client.bottom};
}

// A point of the bar's strip at the height of Point: the whole width of the system's bar takes the
// mouse.
POINT TKelpRichViewerBar::IntoBar(int x, int y) {
  const RECT bar = BarRect();
  return POINT{std::clamp<int>(x, bar.left, std::max<int>(bar.left, bar.right - 1)), y};
}

void TKelpRichViewerBar::BoundsChanged() {
  FScrollBar->Calculate(BarRect());
  inherited::BoundsChanged();
}

void TKelpRichViewerBar::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  FStyle->SetTargetDPI(value);
}

void TKelpRichViewerBar::Paint() {
  kpFillRect(Canvas(), ClientRect(), FViewer->Style()->ColorContent()->GetAsColor());
  FScrollBar->Draw(Canvas());
}

void TKelpRichViewerBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  inherited::MouseDown(button, shift, x, y);
  FScrollBar->MouseDown(button, shift, IntoBar(x, y));
}

void TKelpRichViewerBar::MouseMove(TShiftState shift, int x, int y) {
  inherited::MouseMove(shift, x, y);
  // A dragged thumb follows the cursor wherever it goes; otherwise the strip's width counts.
  FScrollBar->MouseMove(shift, FScrollBar->PressedPart() == sbpThumb ? POINT{x, y} : IntoBar(x, y));
}

void TKelpRichViewerBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  FScrollBar->MouseUp(button, shift, FScrollBar->PressedPart() == sbpThumb ? POINT{x, y} : IntoBar(x, y));
  inherited::MouseUp(button, shift, x, y);
}

void STDMETHODCALLTYPE TKelpRichViewerBar::MouseLeave() {
  FScrollBar->MouseLeave();
  inherited::MouseLeave();
}

void TKelpRichViewerBar::Dispatch(TMessage& message) {
  switch (message.Msg) {
  // A wheel turn over the bar scrolls the viewer.
  case WM_MOUSEWHEEL:
    if (FViewer->HandleAllocated())
      message.Result = SendMessageW(FViewer->Handle(), message.Msg, message.WParam, message.LParam);
    return;
  case CM_CANCELMODE: FScrollBar->Dispatch(message); break;
  default: break;
  }
  inherited::Dispatch(message);
}

// ---- TKelpRichViewer ---------------------------------------------------------------------------

TKelpRichViewer::TKelpRichViewer(TComponent* owner) : TWinControl(owner) {
  SetControlStyle(ControlStyle() | csNeedsBorderPaint);
  SetTabStop(true);
  FStyle = MakeOwned<TKelpStyleEdit>(this);
  // Zoom 100 is the text's size at 96 DPI: a viewer made at the system's other DPI starts at its
  // share, as one scaled there from 96 would.
  FZoom = MulDiv(FZoom, CurrentPPI(), 96);
}

HRESULT STDMETHODCALLTYPE TKelpRichViewer::QueryInterface(REFIID iid, void** obj) {
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpResourceChangeListener*>(this));
    return S_OK;
  }
  return kpFindInterface<IKelpResourceChangeListener>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpRichViewer::SetZoom(int value) {
  const int64_t ratio = ZoomRatio(value);
  if (ratio < kMinZoomRatio || ratio > kMaxZoomRatio)
    return;
  FZoom = value;
  if (HandleAllocated())
    Perform(EM_SETZOOM, static_cast<WPARAM>(ratio), kZoomDenominator);
  if (FBar != nullptr)
    FBar->UpdateScrollState();
}

void TKelpRichViewer::SetScrollBars(TScrollStyle value) {
  if (value == FScrollBars)
    return;
  FScrollBars = value;
  RecreateWnd();
}

void TKelpRichViewer::LoadFromStream(TStream* stream) {
  if (stream == nullptr)
    return;
  HandleNeeded();
  const TTextMark mark = ReadTextMark(stream);
  TStreamInSource source(stream, mark == TTextMark::Utf8);
  EDITSTREAM editStream{reinterpret_cast<DWORD_PTR>(&source), 0, &StreamInBlock};
  Perform(EM_STREAMIN, mark == TTextMark::None ? SF_TEXT : SF_TEXT | SF_UNICODE, reinterpret_cast<LPARAM>(&editStream));
  if (source.Fault)
    std::rethrow_exception(source.Fault);
  ApplyStyle();
  if (FBar != nullptr)
    FBar->UpdateScrollState();
}

void TKelpRichViewer::ApplyStyle() {
  if (!HandleAllocated())
    return;
  CHARFORMAT2W format{};
  static_assert(sizeof(format) == 116, "the extended character format record");
  format.cbSize = sizeof(format);
  format.dwMask = CFM_COLOR;
  format.crTextColor = static_cast<COLORREF>(ColorToRGB(FStyle->ColorText()->GetAsColor()));
  Perform(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  SetZoom(FZoom);
}

void STDMETHODCALLTYPE TKelpRichViewer::ResourceChanged(TObject* /*sender*/, TKelpResource* /*resource*/) {
  if (!HandleAllocated() || IsDestroying())
    return;
  UpdateBackground();
  ApplyStyle();
  Invalidate();
}

// The text's default format takes the viewer's font (the page's). The rich edit turns points into
// pixels by the screen's pixels per inch and then zooms by the viewer's DPI, so the size is the
// font's height at 96 DPI in points of the screen.
void TKelpRichViewer::UpdateTextFont() {
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
  const TFontStyles style = Font()->Style();
  format.dwEffects = ((style & fsBold) != 0 ? CFE_BOLD : 0) | ((style & fsItalic) != 0 ? CFE_ITALIC : 0) |
                     ((style & fsUnderline) != 0 ? CFE_UNDERLINE : 0) | ((style & fsStrikeOut) != 0 ? CFE_STRIKEOUT : 0);
  int screenPPI = 96;
  if (HDC screen = GetDC(nullptr)) {
    screenPPI = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  const int height = std::abs(MulDiv(Font()->Height(), 96, CurrentPPI()));
  format.yHeight = MulDiv(height, 1440, std::max(screenPPI, 1));
  Font()->Name().copy(format.szFaceName, LF_FACESIZE - 1);
  Perform(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
}

void TKelpRichViewer::UpdateBackground() {
  Perform(EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FStyle->ColorContent()->GetAsColor())));
}

void TKelpRichViewer::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  CreateSubClass(params, MSFTEDIT_CLASS);
  constexpr DWORD kScrollBars[] = {0, WS_HSCROLL, WS_VSCROLL, WS_HSCROLL | WS_VSCROLL};
  // A one-pixel border: the style's frame covers all of it.
  params.Style |= ES_MULTILINE | WS_BORDER | ES_DISABLENOSCROLL | kScrollBars[FScrollBars];
  params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
  SetDoubleBuffered(false);
}

void TKelpRichViewer::CreateWnd() {
  inherited::CreateWnd();
  Perform(EM_SETREADONLY, TRUE);
  Perform(EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_REQUESTRESIZE | ENM_SELCHANGE | ENM_PROTECTED | ENM_LINK);
  Perform(EM_AUTOURLDETECT, 1);
  UpdateTextFont();
  UpdateTextInset();
  UpdateBackground();
  Perform(EM_EXLIMITTEXT, 0, kTextLimit);
  ApplyStyle();
}

void TKelpRichViewer::ChangeScale(int m, int d, bool isDpiChange) {
  inherited::ChangeScale(m, d, isDpiChange);
  SetZoom(MulDiv(FZoom, m, d));
  if (HandleAllocated())
    UpdateTextInset();
}

// The formatting rectangle, not the margins: the system's rich edit under Wine ignores
// EM_SETMARGINS. A rectangle set once stays when the window resizes, so every size change sets it
// anew from the client area (which leaves out the vertical bar).
void TKelpRichViewer::UpdateTextInset() {
  const int inset = kpDpiScale(kViewerTextInset, CurrentPPI());
  RECT rect{};
  ::GetClientRect(Handle(), &rect);
  if (rect.right - rect.left <= 2 * inset)
    return;
  rect.left += inset;
  rect.right -= inset;
  Perform(EM_SETRECT, 0, reinterpret_cast<LPARAM>(&rect));
}

void TKelpRichViewer::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpRichViewer> Handlers[] = {
      {CM_FONTCHANGED, &TKelpRichViewer::CMFontChanged},
      {CM_VISIBLECHANGED, &TKelpRichViewer::CMVisibleChanged},
      {CN_NOTIFY, &TKelpRichViewer::CNNotify},
      {WM_ERASEBKGND, &TKelpRichViewer::WMEraseBkgnd},
      {WM_GETDLGCODE, &TKelpRichViewer::WMGetDlgCode},
      {WM_NCPAINT, &TKelpRichViewer::WMNCPaint},
      {WM_PAINT, &TKelpRichViewer::WMScrolled},
      {WM_VSCROLL, &TKelpRichViewer::WMScrolled},
      {WM_MOUSEWHEEL, &TKelpRichViewer::WMScrolled},
      {WM_WINDOWPOSCHANGED, &TKelpRichViewer::WMWindowPosChanged},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// The rich edit keeps the font it was made with.
void TKelpRichViewer::CMFontChanged(TMessage&) {}

void TKelpRichViewer::CMVisibleChanged(TMessage& message) {
  inherited::Dispatch(message);
  PlaceBar();
}

void TKelpRichViewer::WMScrolled(TMessage& message) {
  inherited::Dispatch(message);
  if (FBar != nullptr)
    FBar->UpdateScrollState();
}

void TKelpRichViewer::WMWindowPosChanged(TMessage& message) {
  inherited::Dispatch(message);
  if (HandleAllocated())
    UpdateTextInset();
  PlaceBar();
}

void TKelpRichViewer::SetParent(TWinControl* parent) {
  inherited::SetParent(parent);
  if (parent != nullptr && FBar == nullptr && !IsDestroying())
    FBar = New<TKelpRichViewerBar>(this);
  if (FBar != nullptr && !FBar->IsDestroying())
    FBar->SetParent(parent);
  PlaceBar();
}

void TKelpRichViewer::BeforeDestruction() {
  if (FBar != nullptr)
    kpFree(FBar);
  inherited::BeforeDestruction();
}

void TKelpRichViewer::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FBar)
    FBar = nullptr;
}

void TKelpRichViewer::PlaceBar() {
  if (FBar == nullptr || FBar->IsDestroying())
    return;
  SCROLLBARINFO info{};
  info.cbSize = sizeof(info);
  const bool shown = Parent() != nullptr && Parent()->HandleAllocated() && HandleAllocated() && Visible() &&
                     (GetWindowLongPtrW(Handle(), GWL_STYLE) & WS_VSCROLL) != 0 &&
                     GetScrollBarInfo(Handle(), OBJID_VSCROLL, &info) && !IsRectEmpty(&info.rcScrollBar);
  if (shown) {
    RECT bounds = info.rcScrollBar;
    MapWindowPoints(nullptr, Parent()->Handle(), reinterpret_cast<POINT*>(&bounds), 2);
    FBar->SetBounds(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
    FBar->UpdateScrollState();
  }
  FBar->SetVisible(shown);
}

void TKelpRichViewer::CNNotify(TMessage& message) {
  inherited::Dispatch(message);
  const auto* header = reinterpret_cast<const NMHDR*>(message.LParam);
  if (header->code != EN_LINK)
    return;
  const auto* link = reinterpret_cast<const ENLINK*>(header);
  if (link->msg == WM_LBUTTONUP)
    OpenLink(link->chrg.cpMin, link->chrg.cpMax);
}

void TKelpRichViewer::OpenLink(LONG first, LONG last) {
  if (last - first <= 1)
    return;
  std::wstring text(static_cast<size_t>(last - first) + 1, L'\0');
  TEXTRANGEW range{CHARRANGE{first, last}, text.data()};
  const auto length = static_cast<size_t>(Perform(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)));
  text.resize(std::min(length, text.size() - 1));
  // Only web and mail links open (ShellOpenLink's rule): a detected "file:" link is logged.
  if (!text.empty())
    ShellOpenLink(text);
}

// The rich edit paints its whole client area in its background colour.
void TKelpRichViewer::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

// The rich edit wants every key, also when it is read-only; Tab, Enter and Escape belong to the
// form, so that the keyboard reaches the controls after the viewer and the default button.
void TKelpRichViewer::WMGetDlgCode(TMessage& message) {
  inherited::Dispatch(message);
  message.Result &= ~static_cast<LRESULT>(DLGC_WANTTAB | DLGC_WANTALLKEYS);
}

// The system paints the non-client area (the scroll bars), then the style's frame covers the
// border, neither hovered nor focused.
void TKelpRichViewer::WMNCPaint(TMessage& message) {
  inherited::Dispatch(message);
  TNonClientDC dc(Handle());
  if (dc.Get() == nullptr)
    return;
  TCanvas canvas;
  canvas.SetHandle(dc.Get());
  FStyle->DrawBorders(&canvas, RECT{0, 0, Width(), Height()}, false, false);
  message.Result = 0;
}
