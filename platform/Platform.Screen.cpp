/*
 * Answers questions about cursors, monitors, screen metrics and the mouse from Windows, and keeps
 * what is costly to ask for in file-level caches. The monitor list, the hint font and the pixels
 * per inch are filled on first use and stay until a refresh, reset or FreeResources drops them,
 * after which the next call builds them anew. Monitor searches all run through one minimum search
 * that differs only in its measure. The pixels-per-inch cache is atomic; the other state is plain
 * globals, so calls that touch it must not run at the same time.
 */
#include "Platform.Screen.h"

#include "Platform.Exceptions.h"
#include "Platform.Format.h"
#include "Platform.Graphics.h"

#include <atomic>
#include <climits>

namespace {

// crDefault .. crSizeAll, then the two drag cursors that the library loads, -31 and -32.
const int CursorTableSize = 33;

// Trivially destructible on purpose: nothing to do at exit. Null means "not set".
HCURSOR GCursors[CursorTableSize] = {};

// The screen's LOGPIXELSY once read; 0 until then and after a reset.
std::atomic<int> GPixelsPerInch{0};

// The system cursor behind a standard number; null for crNone.
const wchar_t* DefaultCursorName(TCursor cursor) {
  switch (cursor) {
    case crNone:
      return nullptr;
    case crCross:
      return IDC_CROSS;
    case crIBeam:
      return IDC_IBEAM;
    case crSizeNESW:
      return IDC_SIZENESW;
    case crSizeNS:
      return IDC_SIZENS;
    case crSizeNWSE:
      return IDC_SIZENWSE;
    case crSizeWE:
      return IDC_SIZEWE;
    case crUpArrow:
      return IDC_UPARROW;
    case crHourGlass:
      return IDC_WAIT;
    case crNo:
      return IDC_NO;
    case crAppStart:
      return IDC_APPSTARTING;
    case crHelp:
      return IDC_HELP;
    case crHandPoint:
      return IDC_HAND;
    case crSizeAll:
      return IDC_SIZEALL;
    default:
      return IDC_ARROW;
  }
}

// Cursor numbers run downwards from crDefault, hence the reversed-looking bounds. Negated, a
// number that passes is an index into GCursors; -32 gives 32, the last of the 33 slots.
bool IsStandard(TCursor cursor) {
  return cursor <= crDefault && cursor >= crSizeAll;
}

// The numbers the table takes: the standard ones and the library's two drag cursors.
bool IsInTable(TCursor cursor) {
  return IsStandard(cursor) || cursor == -31 || cursor == -32;
}

TCursor GCursor = crDefault;

// ---- Monitors

TMonitorSource GMonitorSource = &kpSystemMonitors;
// Made on first use, dropped by RefreshMonitors; the pointers handed out live until then.
std::vector<TMonitor>* GMonitors = nullptr;

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // GetMonitorInfoW needs cbSize set beforehand. A monitor it cannot describe is left out, and
  // returning TRUE keeps the enumeration going for the rest.
  if (GetMonitorInfoW(monitor, &info))
    reinterpret_cast<std::vector<TMonitorRecord>*>(data)->push_back(
        TMonitorRecord{monitor, info.rcMonitor, info.rcWork, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

// The list is filled under a unique_ptr and published only when complete: if the source or an
// allocation throws, GMonitors stays null and the next call starts afresh. Each monitor's index is
// the list size before it is added, so numbering starts at 0 in source order.
std::vector<TMonitor>& MonitorList() {
  if (GMonitors == nullptr) {
    auto list = std::make_unique<std::vector<TMonitor>>();
    for (const TMonitorRecord& record : GMonitorSource())
      list->emplace_back(record.Handle, static_cast<int>(list->size()), record.BoundsRect, record.WorkareaRect,
                         record.Primary);
    GMonitors = list.release();
  }
  return *GMonitors;
}

// How far the point lies outside the rectangle, squared; 0 inside.
long long DistanceSquared(POINT point, const RECT& rect) {
  // Right and bottom edges are exclusive, hence the + 1. With a monitor spanning x 0 to 1920, a
  // point at x = 1920 is 1 away, while a neighbour starting at 1920 gives 0 and wins. Point (1925,
  // -3) against 1920 x 1080 at the origin gives 6 * 6 + 3 * 3 = 45.
  const long long dx = point.x < rect.left ? rect.left - point.x : point.x >= rect.right ? point.x - rect.right + 1 : 0;
  const long long dy = point.y < rect.top ? rect.top - point.y : point.y >= rect.bottom ? point.y - rect.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// The gap between two rectangles, squared; 0 when they touch or overlap.
long long GapSquared(const RECT& a, const RECT& b) {
  const long long dx = a.right <= b.left ? b.left - a.right : b.right <= a.left ? a.left - b.right : 0;
  const long long dy = a.bottom <= b.top ? b.top - a.bottom : b.bottom <= a.top ? a.top - b.bottom : 0;
  return dx * dx + dy * dy;
}

long long OverlapArea(const RECT& a, const RECT& b) {
  RECT overlap{};
  if (!IntersectRect(&overlap, &a, &b))
    return 0;
  // Widened before multiplying: 50000 x 50000 would overflow a 32-bit product.
  return static_cast<long long>(overlap.right - overlap.left) * (overlap.bottom - overlap.top);
}

// The monitor for which Better answers the smallest value; ties go to the earlier one.
template <class TMeasure>
const TMonitor* BestMonitor(TMeasure measure) {
  // Stays null only when there are no monitors, or when no measure is below LLONG_MAX. The strict
  // comparison keeps the earlier monitor on a tie.
  const TMonitor* best = nullptr;
  long long bestValue = LLONG_MAX;
  for (const TMonitor& monitor : MonitorList())
    if (const long long value = measure(monitor); value < bestValue) {
      best = &monitor;
      bestValue = value;
    }
  return best;
}

TFont* GHintFont = nullptr;

}  // namespace

std::vector<TMonitorRecord> kpSystemMonitors() {
  std::vector<TMonitorRecord> monitors;
  // The enumeration finishes before the call returns, so handing the callback the address of a
  // local vector is sound.
  EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

// ---- Cursors

HCURSOR TScreen::Cursors(TCursor cursor) {
  // The range test must come first, since the negated number is used as an index. An empty slot
  // falls through to the system cursor; a drag cursor not yet set, or a number outside the table,
  // becomes the arrow.
  if (IsInTable(cursor) && GCursors[-cursor] != nullptr)
    return GCursors[-cursor];
  const wchar_t* name = DefaultCursorName(IsStandard(cursor) ? cursor : crDefault);
  return name != nullptr ? LoadCursorW(nullptr, name) : nullptr;
}

void TScreen::SetCursors(TCursor cursor, HCURSOR handle) {
  if (!IsInTable(cursor))
    RaiseFmt<EArgumentOutOfRangeException>(L"Cursor %d is not a standard cursor", cursor);
  // Storing null empties the slot and brings the system cursor back. The handle replaced is not
  // destroyed here.
  GCursors[-cursor] = handle;
}

TCursor TScreen::Cursor() noexcept { return GCursor; }

void TScreen::SetCursor(TCursor cursor) {
  GCursor = cursor;
  // A specific cursor is shown at once; crNone yields a null handle, which hides the pointer. For
  // crDefault the window under the pointer has to choose, so the steps below replay the messages
  // Windows sends on a mouse move.
  if (cursor != crDefault) {
    ::SetCursor(Cursors(cursor));
    return;
  }
  POINT point{};
  if (!GetCursorPos(&point))
    return;
  HWND window = WindowFromPoint(point);
  if (window == nullptr)
    return;
  DWORD process = 0;
  // Windows of other threads and programs are left alone; sending to them would also block until
  // they answer.
  if (GetWindowThreadProcessId(window, &process) != GetCurrentThreadId())
    return;
  const LRESULT hitTest = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
  // WM_SETCURSOR expects the hit-test code in the low word and the mouse message in the high word,
  // so WM_NCHITTEST has to be asked first.
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(hitTest, WM_MOUSEMOVE));
}

// ---- Sizes and fonts

int TScreen::PixelsPerInch() {
  // Concurrent first calls store the same value.
  int value = GPixelsPerInch.load(std::memory_order_relaxed);
  if (value == 0) {
    value = 96;
    if (HDC dc = GetDC(nullptr)) {
      value = GetDeviceCaps(dc, LOGPIXELSY);
      ReleaseDC(nullptr, dc);
    }
    // A failed or absurd reading becomes 96, which also keeps 0 free to mean "not read yet".
    if (value <= 0)
      value = 96;
    GPixelsPerInch.store(value, std::memory_order_relaxed);
  }
  return value;
}

void TScreen::ResetPixelsPerInch() noexcept { GPixelsPerInch.store(0, std::memory_order_relaxed); }

int TScreen::Width() { return GetSystemMetrics(SM_CXSCREEN); }

int TScreen::Height() { return GetSystemMetrics(SM_CYSCREEN); }

RECT TScreen::DesktopRect() {
  // The virtual screen's origin can be negative: a 1920-wide monitor left of an equal primary
  // gives left -1920, width 3840 and so right 1920.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return RECT{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

RECT TScreen::WorkAreaRect() {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
    area = RECT{0, 0, Width(), Height()};
  return area;
}

TFont* TScreen::HintFont() {
  if (GHintFont == nullptr) {
    // Owned locally until the setters are done, so an exception frees the font and leaves the
    // cache empty. If Windows gives no metrics, the font keeps its defaults. Callers borrow the
    // result and must not free it.
    auto font = MakeOwned<TFont>();
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      const LOGFONTW& status = metrics.lfStatusFont;
      font->SetName(status.lfFaceName);
      font->SetHeight(status.lfHeight);
      font->SetCharset(status.lfCharSet);
      font->SetStyle(static_cast<TFontStyles>((status.lfWeight >= FW_BOLD ? fsBold : 0) | (status.lfItalic ? fsItalic : 0) |
                                              (status.lfUnderline ? fsUnderline : 0) |
                                              (status.lfStrikeOut ? fsStrikeOut : 0)));
    }
    GHintFont = font.release();
  }
  return GHintFont;
}

// Ends the life of every font and monitor pointer handed out before.
void TScreen::FreeResources() noexcept {
  kpFree(std::exchange(GHintFont, nullptr));
  RefreshMonitors();
}

// ---- Monitors

int TScreen::MonitorCount() { return static_cast<int>(MonitorList().size()); }

const TMonitor* TScreen::Monitors(int index) {
  std::vector<TMonitor>& list = MonitorList();
  if (index < 0 || index >= static_cast<int>(list.size()))
    RaiseFmt<EListError>(L"List index out of bounds (%d)", index);
  return &list[static_cast<size_t>(index)];
}

const TMonitor* TScreen::PrimaryMonitor() {
  std::vector<TMonitor>& list = MonitorList();
  for (const TMonitor& monitor : list)
    if (monitor.Primary())
      return &monitor;
  // When no monitor is marked primary the first one stands in; null means an empty list.
  return list.empty() ? nullptr : &list.front();
}

const TMonitor* TScreen::MonitorFromPoint(POINT point) {
  return BestMonitor([point](const TMonitor& monitor) { return DistanceSquared(point, monitor.BoundsRect()); });
}

const TMonitor* TScreen::MonitorFromRect(const RECT& rect) {
  // Any overlap beats every gap: overlaps count below zero, the largest lowest.
  return BestMonitor([&rect](const TMonitor& monitor) {
    // An overlap of 100 x 50 counts as -5000 and beats a monitor that merely touches, at 0. An
    // empty rectangle never overlaps, so it is placed by its gap alone.
    const long long overlap = OverlapArea(rect, monitor.BoundsRect());
    return overlap > 0 ? -overlap : GapSquared(rect, monitor.BoundsRect());
  });
}

const TMonitor* TScreen::MonitorFromWindow(HWND window) {
  RECT rect{};
  // On failure the rectangle stays all zero, and the monitor nearest the origin is chosen.
  GetWindowRect(window, &rect);
  return MonitorFromRect(rect);
}

void TScreen::RefreshMonitors() noexcept { delete std::exchange(GMonitors, nullptr); }

TMonitorSource TScreen::SetMonitorSource(TMonitorSource source) noexcept {
  const TMonitorSource previous = GMonitorSource;
  GMonitorSource = source != nullptr ? source : &kpSystemMonitors;
  // Drops monitors built from the former source. The returned source lets the caller put it back
  // later.
  RefreshMonitors();
  return previous;
}

// ---- Mouse

POINT TMouse::CursorPos() {
  POINT point{};
  if (!GetCursorPos(&point))
    return POINT{0, 0};
  return point;
}

void TMouse::SetCursorPos(POINT point) { ::SetCursorPos(point.x, point.y); }

int TMouse::WheelScrollLines() {
  UINT lines = 0;
  if (!SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0))
    return 3;
  // The "one page at a time" setting, WHEEL_PAGESCROLL, is UINT_MAX and arrives here as -1.
  return static_cast<int>(lines);
}

int TMouse::DragThreshold() {
  const int threshold = GetSystemMetrics(SM_CXDRAG);
  return threshold > 0 ? threshold : 4;
}
