/*
 * Turns stored drawing properties into GDI state at the moment something is drawn. Setters only
 * record a value and raise OnChange; the GDI object is built when Handle() is next called. TCanvas
 * listens to its font, brush and pen, and its Handle() selects whichever of them is out of the DC,
 * which is why the drawing methods go through it. FReplaced links the two sides: a slot is filled
 * on selection and emptied on a change, on Refresh or when the DC is swapped. An object has to
 * leave the DC before its handle is deleted, and the notification order ensures that.
 */
#include "Platform.Graphics.h"

#include "Platform.Screen.h"

#include <algorithm>
#include <cwchar>
#include <utility>

void OutOfResourcesError() { throw EOutOfResources(L"Out of system resources"); }

namespace {

// Throws before the owner's Reset runs, so after a failed creation the owner is still empty and
// the next Handle() call tries again.
template <class T>
T CheckedHandle(T handle) {
  if (handle == nullptr)
    OutOfResourcesError();
  return handle;
}

BYTE QualityOf(TFontQuality quality) {
  // Indexed by the enum's value, so the entries must stay in the order of TFontQuality.
  constexpr BYTE kQualities[] = {DEFAULT_QUALITY,     DRAFT_QUALITY,     PROOF_QUALITY,
                                 NONANTIALIASED_QUALITY, ANTIALIASED_QUALITY, CLEARTYPE_QUALITY,
                                 CLEARTYPE_NATURAL_QUALITY};
  return kQualities[quality];
}

BYTE PitchOf(TFontPitch pitch) {
  constexpr BYTE kPitches[] = {DEFAULT_PITCH, VARIABLE_PITCH, FIXED_PITCH};
  return kPitches[pitch];
}

}  // namespace

// --- TGraphicsObject ---------------------------------------------------------------------------

void TGraphicsObject::Changed() {
  if (OnChange)
    OnChange(this);
}

// --- TFont -------------------------------------------------------------------------------------

TFont::TFont()
    : FName(L"Segoe UI"), FHeight(-MulDiv(9, TScreen::PixelsPerInch(), 72)), FPixelsPerInch(TScreen::PixelsPerInch()) {}

void TFont::SetName(const std::wstring& value) { SetHandleField(FName, value, FHandle); }
void TFont::SetHeight(int value) { SetHandleField(FHeight, value, FHandle); }
// MulDiv rounds to nearest, so whole point sizes survive the trip: at 96 pixels per inch 10 points
// become height -13, and 13 * 72 / 96 = 9.75 reads back as 10. A positive (cell) height gives a
// negative size.
int TFont::Size() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }
void TFont::SetSize(int value) { SetHeight(-MulDiv(value, FPixelsPerInch, 72)); }
// Only the four style bits are kept, so stray bits can't make equal styles compare as different:
// 0x11 is stored as fsBold.
void TFont::SetStyle(TFontStyles value) { SetHandleField(FStyle, static_cast<TFontStyles>(value & 0x0F), FHandle); }
void TFont::SetCharset(TFontCharset value) { SetHandleField(FCharset, value, FHandle); }
void TFont::SetPitch(TFontPitch value) { SetHandleField(FPitch, value, FHandle); }
void TFont::SetOrientation(int value) { SetHandleField(FOrientation, value, FHandle); }
void TFont::SetQuality(TFontQuality value) { SetHandleField(FQuality, value, FHandle); }
// Colour is no part of LOGFONT, so the handle stays. OnChange is still needed: it makes the canvas
// deselect the font, and the next TCanvas::Handle() then sets the new text colour.
void TFont::SetColor(TColor value) { SetField(FColor, value); }

LOGFONTW TFont::LogFont() const {
  LOGFONTW font{};
  font.lfHeight = FHeight;
  // Both angles get the same value, as GDI's compatible graphics mode expects.
  font.lfEscapement = FOrientation;
  font.lfOrientation = FOrientation;
  font.lfWeight = (FStyle & fsBold) != 0 ? FW_BOLD : FW_NORMAL;
  font.lfItalic = (FStyle & fsItalic) != 0;
  font.lfUnderline = (FStyle & fsUnderline) != 0;
  font.lfStrikeOut = (FStyle & fsStrikeOut) != 0;
  font.lfCharSet = FCharset;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = QualityOf(FQuality);
  font.lfPitchAndFamily = PitchOf(FPitch);
  // A longer name is cut to what LOGFONT holds, with room for the terminator.
  const size_t length = std::min(FName.size(), std::size(font.lfFaceName) - 1);
  // No terminator is copied; the zeroed structure supplies it. The array holds 32 characters, so a
  // name of 40 is cut to 31 and the last element stays zero.
  std::wmemcpy(font.lfFaceName, FName.data(), length);
  return font;
}

HFONT TFont::Handle() {
  if (!FHandle) {
    const LOGFONTW font = LogFont();
    FHandle.Reset(CheckedHandle(CreateFontIndirectW(&font)));
  }
  return FHandle.Get();
}

void TFont::Assign(TPersistent* source) {
  auto* font = kpDynamicCast<TFont>(source);
  if (font == nullptr) {
    inherited::Assign(source);
    return;
  }
  if (font == this)
    return;
  // Scaling keeps the sign, and with it the meaning of the height: -12 at 96 pixels per inch
  // becomes -18 in a font at 144.
  const int height = font->FPixelsPerInch == FPixelsPerInch
                         ? font->FHeight
                         : MulDiv(font->FHeight, FPixelsPerInch, font->FPixelsPerInch);
  // Compared with the scaled height, and before the fields are overwritten. All fields are then
  // stored before any notification, so a listener sees the finished font.
  const bool sameHandle = FName == font->FName && FHeight == height && FStyle == font->FStyle &&
                          FCharset == font->FCharset && FPitch == font->FPitch &&
                          FOrientation == font->FOrientation && FQuality == font->FQuality;
  const bool sameColor = FColor == font->FColor;
  FName = font->FName;
  FHeight = height;
  FStyle = font->FStyle;
  FCharset = font->FCharset;
  FPitch = font->FPitch;
  FOrientation = font->FOrientation;
  FQuality = font->FQuality;
  FColor = font->FColor;
  // DropHandle raises OnChange itself, so the colour branch runs only when the handle stays; that
  // keeps it to one notification.
  if (!sameHandle)
    DropHandle(FHandle);
  else if (!sameColor)
    Changed();
}

// --- TBrush ------------------------------------------------------------------------------------

void TBrush::SetColor(TColor value) { SetHandleField(FColor, value, FHandle); }
void TBrush::SetStyle(TBrushStyle value) { SetHandleField(FStyle, value, FHandle); }

HBRUSH TBrush::Handle() {
  // The stock brush bypasses FHandle, because the owner would delete it and stock objects belong
  // to the system.
  if (FStyle == bsClear)
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  if (!FHandle)
    FHandle.Reset(CheckedHandle(CreateSolidBrush(ColorToRGB(FColor))));
  return FHandle.Get();
}

void TBrush::Assign(TPersistent* source) {
  auto* brush = kpDynamicCast<TBrush>(source);
  if (brush == nullptr) {
    inherited::Assign(source);
    return;
  }
  if (FColor == brush->FColor && FStyle == brush->FStyle)
    return;
  FColor = brush->FColor;
  FStyle = brush->FStyle;
  DropHandle(FHandle);
}

// --- TPen --------------------------------------------------------------------------------------

void TPen::SetColor(TColor value) { SetHandleField(FColor, value, FHandle); }

// A negative width is ignored. Zero is accepted, and GDI draws it one pixel wide.
void TPen::SetWidth(int value) {
  if (value >= 0)
    SetHandleField(FWidth, value, FHandle);
}

void TPen::SetStyle(TPenStyle value) { SetHandleField(FStyle, value, FHandle); }
void TPen::SetMode(TPenMode value) { SetField(FMode, value); }

int TPen::RasterOperation() const noexcept {
  // Indexed by TPenMode, so the order must match that enum: pmCopy is 4 and finds R2_COPYPEN,
  // pmXor is 14 and finds R2_XORPEN.
  constexpr int kOperations[] = {R2_BLACK,       R2_WHITE,       R2_NOP,         R2_NOT,
                                 R2_COPYPEN,     R2_NOTCOPYPEN,  R2_MERGEPENNOT, R2_MASKPENNOT,
                                 R2_MERGENOTPEN, R2_MASKNOTPEN,  R2_MERGEPEN,    R2_NOTMERGEPEN,
                                 R2_MASKPEN,     R2_NOTMASKPEN,  R2_XORPEN,      R2_NOTXORPEN};
  return kOperations[FMode];
}

HPEN TPen::Handle() {
  // The pen styles are GDI's PS_* values in the same order (psClear is PS_NULL).
  if (!FHandle)
    FHandle.Reset(CheckedHandle(CreatePen(FStyle, FWidth, ColorToRGB(FColor))));
  return FHandle.Get();
}

void TPen::Assign(TPersistent* source) {
  auto* pen = kpDynamicCast<TPen>(source);
  if (pen == nullptr) {
    inherited::Assign(source);
    return;
  }
  // The mode is compared apart from the rest because it isn't baked into the HPEN: a change of
  // mode alone notifies but keeps the handle.
  const bool sameHandle = FColor == pen->FColor && FWidth == pen->FWidth && FStyle == pen->FStyle;
  const bool sameMode = FMode == pen->FMode;
  FColor = pen->FColor;
  FWidth = pen->FWidth;
  FStyle = pen->FStyle;
  FMode = pen->FMode;
  if (!sameHandle)
    DropHandle(FHandle);
  else if (!sameMode)
    Changed();
}

// --- TCanvas -----------------------------------------------------------------------------------

TCanvas::TCanvas() : FFont(MakeOwned<TFont>()), FBrush(MakeOwned<TBrush>()), FPen(MakeOwned<TPen>()) {
  // These bindings are what takes an object out of the DC before its handle is deleted. Code that
  // puts another handler on OnChange of a canvas's font, brush or pen cuts that link.
  FFont->OnChange = TNotifyEvent::Bind<&TCanvas::FontChanged>(this);
  FBrush->OnChange = TNotifyEvent::Bind<&TCanvas::BrushChanged>(this);
  FPen->OnChange = TNotifyEvent::Bind<&TCanvas::PenChanged>(this);
}

// Runs before the members are destroyed, so the DC gives up the three objects while their handles
// still exist. FHandle must be null or a live DC at this point.
TCanvas::~TCanvas() { DeselectAll(); }

void TCanvas::CreateHandle() { throw EInvalidOperation(L"Canvas does not allow drawing"); }

HDC TCanvas::Handle() {
  if (FHandle == nullptr)
    CreateHandle();
  // Catches an override of CreateHandle that returns without having set a DC.
  if (FHandle == nullptr)
    throw EInvalidOperation(L"Canvas does not allow drawing");
  // An empty slot means "not selected". Text colour, background and raster operation are set only
  // along with the selection, so a changed property reaches the DC only after its slot has been
  // cleared.
  if (FReplaced[selFont] == nullptr) {
    Select(selFont, FFont->Handle());
    SetTextColor(FHandle, ColorToRGB(FFont->Color()));
  }
  if (FReplaced[selBrush] == nullptr) {
    Select(selBrush, FBrush->Handle());
    SetBkColor(FHandle, ColorToRGB(FBrush->Color()));
    SetBkMode(FHandle, FBrush->Style() == bsClear ? TRANSPARENT : OPAQUE);
  }
  if (FReplaced[selPen] == nullptr) {
    Select(selPen, FPen->Handle());
    SetROP2(FHandle, FPen->RasterOperation());
  }
  return FHandle;
}

void TCanvas::SetHandle(HDC dc) {
  if (dc == FHandle)
    return;
  // Must come before FHandle changes: the replaced objects belong to the old DC and have to go
  // back there.
  DeselectAll();
  FHandle = dc;
}

void TCanvas::Refresh() { DeselectAll(); }

void TCanvas::Select(TSelected which, HGDIOBJ object) {
  // The slot is written only after success, so a failed selection still counts as not selected and
  // is retried by the next Handle().
  HGDIOBJ replaced = SelectObject(FHandle, object);
  if (replaced == nullptr || replaced == HGDI_ERROR)
    OutOfResourcesError();
  FReplaced[which] = replaced;
}

void TCanvas::Deselect(TSelected which) {
  // The slot is cleared as it is read, so a second call does nothing. Only the object goes back;
  // colours, background mode and raster operation stay as last set.
  if (HGDIOBJ replaced = std::exchange(FReplaced[which], nullptr); replaced != nullptr)
    SelectObject(FHandle, replaced);
}

void TCanvas::DeselectAll() {
  if (FHandle == nullptr)
    return;
  Deselect(selFont);
  Deselect(selBrush);
  Deselect(selPen);
}

// Called from within DropHandle, while the old handle is still alive in a local variable. With no
// DC the slot is already null and nothing happens.
void TCanvas::FontChanged(TObject*) { Deselect(selFont); }
void TCanvas::BrushChanged(TObject*) { Deselect(selBrush); }
void TCanvas::PenChanged(TObject*) { Deselect(selPen); }

void TCanvas::FillRect(const RECT& rect) {
  // Handle() comes first so that a missing DC is created, or raises, before GDI is called. The
  // brush is also passed explicitly, since the GDI call takes it as an argument.
  HDC dc = Handle();
  ::FillRect(dc, &rect, FBrush->Handle());
}

void TCanvas::FrameRect(const RECT& rect) {
  HDC dc = Handle();
  ::FrameRect(dc, &rect, FBrush->Handle());
}

void TCanvas::TextOut(int x, int y, const std::wstring& text) {
  // The length is passed explicitly, so the text may contain null characters. Whether the
  // background behind it is painted depends on the mode Handle() set from the brush style.
  ExtTextOutW(Handle(), x, y, 0, nullptr, text.data(), static_cast<UINT>(text.size()), nullptr);
}

SIZE TCanvas::TextExtent(const std::wstring& text) {
  // Stays 0 x 0 if the measurement fails. Handle() has selected the canvas's font, so the text is
  // measured in that font.
  SIZE size{};
  GetTextExtentPoint32W(Handle(), text.data(), static_cast<int>(text.size()), &size);
  return size;
}

// A 32 x 16 graphic at (10, 20) gets the rectangle (10, 20, 42, 36); right and bottom lie just
// past the picture.
void TCanvas::Draw(int x, int y, TGraphic* graphic) {
  if (graphic != nullptr && !graphic->Empty())
    graphic->Draw(this, RECT{x, y, x + graphic->Width(), y + graphic->Height()});
}

void TCanvas::StretchDraw(const RECT& rect, TGraphic* graphic) {
  if (graphic != nullptr && !graphic->Empty())
    graphic->Draw(this, rect);
}

RECT TCanvas::ClipRect() {
  RECT rect{};
  GetClipBox(Handle(), &rect);
  return rect;
}

// --- TGraphic ----------------------------------------------------------------------------------

void TGraphic::SetTransparent(bool value) {
  if (FTransparent == value)
    return;
  FTransparent = value;
  Changed();
}

void TGraphic::Changed() {
  if (OnChange)
    OnChange(this);
}
