#pragma once
// The library's hint window: a skinned, DPI-aware tooltip that shows formatted text (markup)
// with word wrap over a gradient with a one-pixel border from its hint style, placed on the
// monitor where it appears, never taking activation. It can also show at a point for a set time;
// the mouse wheel closes it, and mouse input passes through it.
//
// Lifecycle:
//   New<TKelpHintWindow>(owner)   the window object: its style, its layout, the screen's DPI and
//                                 the hint font (AfterConstruction)
//   ActivateHint / ShowHintAt     place and show it (the window is made then)
//   kpFree(window)                the timer, the style and the layout go with it
// Main thread only.
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Timers.h"
#include "Kelp.UI.Styles.h"
#include "Platform.HintWindow.h"

#include <string>

// What a control fills in when it supplies a hint; the host hands a pointer to it with the hint.
struct TKelpHintData {
  RECT Area{};           // the part of the control (client coordinates) the hint belongs to
  std::wstring FontText; // a font as kpStringToFont reads it; empty: the default hint font
  std::wstring Text;
  RECT TextRect{};       // where the text sits in the control; all zero when unused

  // Both rectangles zero, both texts empty.
  void Reset();
};

// The hint's colours; never tinted by a colour schema.
class TKelpStyleHint : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleHint, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();
  // Square corners from Windows 8 (6.2) on, rounded ones (3) before.
  void AfterConstruction() override;

  TKelpResourceColor* ColorBorder() const { return GetColor(0); }
  TKelpResourceColor* ColorContent1() const { return GetColor(1); }
  TKelpResourceColor* ColorContent2() const { return GetColor(2); }
  TKelpResourceColor* ColorText() const { return GetColor(3); }
  int CornerRadius() const noexcept { return FCornerRadius; }
  void SetCornerRadius(int value) noexcept { FCornerRadius = value; }

  // Rect filled with a vertical gradient from ColorContent1 to ColorContent2 and framed in
  // ColorBorder: a one-pixel frame on its edge with CornerRadius 0, else two rounded outlines.
  void Draw(TCanvas* canvas, const RECT& rect);
  // The window region for Rect: none with CornerRadius 0, else a rounded rectangle.
  TGdiObject<HRGN> CreateRegion(const RECT& rect) const;

protected:
  void InitializeResources() override;

private:
  int FCornerRadius = 0;
};

using TKelpHintHideEvent = TDelegate<void()>;

class TKelpHintWindow : public THintWindow {
  PLATFORM_CLASS(TKelpHintWindow, THintWindow)
public:
  // Space between the frame and the text at 96 DPI.
  static constexpr int kPaddingX = 8;
  static constexpr int kPaddingY = 5;

  explicit TKelpHintWindow(TComponent* owner = nullptr);
  ~TKelpHintWindow() override;
  // The screen's DPI and the default hint font.
  void AfterConstruction() override;

  TKelpStyleHint* Style() const noexcept { return FStyle.get(); }
  TKelpTextLayout* Layout() const noexcept { return FLayout.get(); }
  // Running only while a timed hint shows.
  TKelpTimer* HideTimer() const noexcept { return FHideTimer.get(); }
  // After the window was hidden by its timer or the mouse wheel.
  TKelpHintHideEvent OnHide;

  // --- Overridables ---
  // Nothing when it is the current PPI; otherwise the window rescales and the layout and the
  // style take it.
  virtual void SetTargetDPI(int dpi);
  // The font (Data's FontText, or the default), then the text imported with markup on.
  virtual void SetHintText(const std::wstring& hint, const TKelpHintData* data);
  // Shows the hint at Rect's top left for DPI, moved to stay on the monitor there: left of its
  // right edge, never past its left edge; above the cursor when it would pass its bottom, never
  // above its top. Topmost, without activation.
  virtual void ShowFloatHint(RECT rect, const std::wstring& hint, const TKelpHintData* data, int dpi);

  // --- Operations ---
  // Data is a TKelpHintData or null.
  void ActivateHint(const RECT& rect, const std::wstring& hint) override;
  void ActivateHintData(const RECT& rect, const std::wstring& hint, void* data) override;
  // The laid-out text's size plus the padding on each side (4 less in height); moved up and left
  // by the padding when the data has a TextRect.
  RECT CalcHintRect(int maxWidth, const std::wstring& hint, void* data) override;
  // Shows Hint with its top left at Point, hidden again after HideAfter milliseconds (0: stays).
  void ShowHintAt(const std::wstring& hint, POINT point, unsigned hideAfter);
  // Replaces the hide timer; none below 1.
  void SetHideTimer(unsigned milliseconds);
  // Hidden without activation, move, size or z-order change; the timer goes; then OnHide.
  void Hide();
  // FontText through kpStringToFont; empty: the screen's hint font at 8 points for the current
  // PPI. The canvas takes the font.
  void SetFont(const std::wstring& fontText);

protected:
  // A plain popup, owned by the owner's window when the owner is windowed.
  void CreateParams(TCreateParams& params) override;
  void NCPaint(HDC dc) override {}
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  TOwned<TKelpTimer> FHideTimer;
  TOwned<TKelpTextLayout> FLayout;
  TOwned<TKelpStyleHint> FStyle;

  int PaddingX() const;
  int PaddingY() const;
  void HideTimerTick(TObject* sender);
  void CMTextChanged(TMessage& message);
  void WMMouseWheel(TMessage& message);
  void WMSize(TMessage& message);
};
