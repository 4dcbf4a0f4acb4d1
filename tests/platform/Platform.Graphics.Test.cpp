/*
 * Checks that the settings of fonts, pens and brushes reach a real device context and that their
 * GDI handles are replaced and deleted at the right moment. A canvas applies its tools when
 * Handle() is called, so the tests change a property, call Handle() and then read the DC with
 * plain GDI calls. The fixture attaches a canvas to a DC it does not own; the last test draws on a
 * bitmap's canvas instead.
 */
#include "Platform.Graphics.h"

#include "Platform.Graphics.Bitmap.h"
#include "TestSupport.h"

namespace {

// A canvas on a memory DC of the test's, which the test deletes after the canvas let it go.
class PlatformGraphicsCanvas : public testing::Test {
protected:
  // Declared before the canvas, so it is also destroyed after it.
  TMemoryDC FDC{CreateCompatibleDC(nullptr)};
  TOwned<TCanvas> FCanvas = MakeOwned<TCanvas>();

  void SetUp() override {
    ASSERT_TRUE(FDC.Valid());
    FCanvas->SetHandle(FDC.Get());
  }
  void TearDown() override { FCanvas.reset(); }

  // Asks the DC itself, so the canvas cannot vouch for its own state.
  HGDIOBJ Current(UINT type) const { return GetCurrentObject(FDC.Get(), type); }
};

TEST_F(PlatformGraphicsCanvas, BrushColourAndStyleReachTheDC) {
  FCanvas->Brush()->SetColor(clRed);
  HDC dc = FCanvas->Handle();
  EXPECT_EQ(RGB(255, 0, 0), GetBkColor(dc));
  EXPECT_EQ(OPAQUE, GetBkMode(dc));
  EXPECT_EQ(FCanvas->Brush()->Handle(), Current(OBJ_BRUSH));

  FCanvas->Brush()->SetStyle(bsClear);
  // Called for its effect: it brings the DC up to date, and dc stays the same handle.
  FCanvas->Handle();
  EXPECT_EQ(TRANSPARENT, GetBkMode(dc));
  EXPECT_EQ(GetStockObject(NULL_BRUSH), Current(OBJ_BRUSH));
}

TEST_F(PlatformGraphicsCanvas, FontColourKeepsTheHandleAndAHeightChangeReplacesIt) {
  FCanvas->Font()->SetColor(clBlue);
  HDC dc = FCanvas->Handle();
  EXPECT_EQ(RGB(0, 0, 255), GetTextColor(dc));
  HGDIOBJ font = Current(OBJ_FONT);
  EXPECT_EQ(FCanvas->Font()->Handle(), font);

  // Text colour belongs to the DC and not to the font object, so the same HFONT can stay selected.
  FCanvas->Font()->SetColor(clLime);
  FCanvas->Handle();
  EXPECT_EQ(RGB(0, 255, 0), GetTextColor(dc));
  EXPECT_EQ(font, Current(OBJ_FONT));

  FCanvas->Font()->SetHeight(-30);
  // Deleting a font that is still selected fails and leaves it alive: a deleted one proves the
  // canvas took it out of the DC first.
  EXPECT_EQ(0u, GetObjectType(font));
  FCanvas->Handle();
  EXPECT_NE(font, Current(OBJ_FONT));
  EXPECT_EQ(FCanvas->Font()->Handle(), Current(OBJ_FONT));
}

TEST_F(PlatformGraphicsCanvas, PenModeAndDetachingPutTheDCBack) {
  // Noted before the first Handle() call, to compare with after the canvas is detached.
  const HGDIOBJ originalFont = Current(OBJ_FONT);
  const HGDIOBJ originalBrush = Current(OBJ_BRUSH);
  const HGDIOBJ originalPen = Current(OBJ_PEN);
  FCanvas->Pen()->SetMode(pmXor);
  HDC dc = FCanvas->Handle();
  EXPECT_EQ(R2_XORPEN, GetROP2(dc));
  EXPECT_EQ(FCanvas->Pen()->Handle(), Current(OBJ_PEN));

  // Detaching must select the original objects again: GDI cannot delete a tool that is still
  // selected, and the DC lives on without the canvas.
  FCanvas->SetHandle(nullptr);
  EXPECT_FALSE(FCanvas->HandleAllocated());
  EXPECT_EQ(originalFont, Current(OBJ_FONT));
  EXPECT_EQ(originalBrush, Current(OBJ_BRUSH));
  EXPECT_EQ(originalPen, Current(OBJ_PEN));
}

TEST(PlatformGraphics, CanvasWithoutDCRefusesToDraw) {
  TOwned<TCanvas> canvas = MakeOwned<TCanvas>();
  EXPECT_THROW_MSG(canvas->Handle(), EInvalidOperation, L"Canvas does not allow drawing");
}

TEST(PlatformGraphics, FontSizeAndHeightFollowPixelsPerInch) {
  TOwned<TFont> font = MakeOwned<TFont>();
  EXPECT_EQ(L"Segoe UI", font->Name());
  EXPECT_EQ(clWindowText, font->Color());
  font->SetPixelsPerInch(96);
  font->SetSize(9);
  // 9 points at 96 pixels per inch are 9 * 96 / 72 = 12 pixels. The minus sign marks a character
  // height, without the internal leading.
  EXPECT_EQ(-12, font->Height());
  EXPECT_EQ(9, font->Size());

  TOwned<TFont> large = MakeOwned<TFont>();
  large->SetPixelsPerInch(144);
  large->SetSize(9);
  // The same 9 points at 144 pixels per inch: 9 * 144 / 72 = 18.
  EXPECT_EQ(-18, large->Height());

  // Assigning across pixels per inch keeps the point size, not the pixel height.
  large->SetSize(20);
  // Copying the height of -12 as it stands would leave only 12 * 72 / 144 = 6 points.
  large->Assign(font.get());
  EXPECT_EQ(144, large->PixelsPerInch());
  EXPECT_EQ(9, large->Size());
  EXPECT_EQ(-18, large->Height());
}

TEST(PlatformGraphics, FontLogFontAndChangeEvents) {
  TOwned<TFont> font = MakeOwned<TFont>();
  font->SetName(L"Tahoma");
  font->SetHeight(-16);
  font->SetStyle(fsBold | fsItalic);
  const LOGFONTW logFont = font->LogFont();
  EXPECT_EQ(-16, logFont.lfHeight);
  EXPECT_EQ(FW_BOLD, logFont.lfWeight);
  EXPECT_TRUE(logFont.lfItalic);
  EXPECT_FALSE(logFont.lfUnderline);
  EXPECT_FALSE(logFont.lfStrikeOut);
  // The wstring makes this a comparison of text; two character arrays would compare by address.
  EXPECT_EQ(std::wstring(L"Tahoma"), logFont.lfFaceName);

  // Reads the attributes back from the font GDI made, to show that LogFont() and Handle() agree.
  LOGFONTW made{};
  ASSERT_EQ(int(sizeof(made)), GetObjectW(font->Handle(), sizeof(made), &made));
  EXPECT_EQ(-16, made.lfHeight);
  EXPECT_EQ(FW_BOLD, made.lfWeight);
  EXPECT_TRUE(made.lfItalic);

  struct TCounter {
    int Changes = 0;
    void Changed(TObject*) { ++Changes; }
  } counter;
  font->OnChange = TNotifyEvent::Bind<&TCounter::Changed>(&counter);
  // An unchanged value must raise no event, or listeners would update for nothing.
  font->SetStyle(fsBold | fsItalic);  // already so
  EXPECT_EQ(0, counter.Changes);
  font->SetColor(clRed);
  EXPECT_EQ(1, counter.Changes);

  TOwned<TFont> copy = MakeOwned<TFont>();
  copy->Assign(font.get());
  EXPECT_EQ(L"Tahoma", copy->Name());
  EXPECT_EQ(clRed, copy->Color());
  EXPECT_EQ(fsBold | fsItalic, copy->Style());
  // A brush is no source for a font, so the mismatch is refused at run time.
  EXPECT_THROW(copy->Assign(MakeOwned<TBrush>().get()), EConvertError);
}

TEST(PlatformGraphics, PenAndBrushHandles) {
  TOwned<TPen> pen = MakeOwned<TPen>();
  pen->SetColor(clRed);
  pen->SetWidth(3);
  LOGPEN logPen{};
  ASSERT_NE(0, GetObjectW(pen->Handle(), sizeof(logPen), &logPen));
  EXPECT_EQ(UINT(PS_SOLID), logPen.lopnStyle);
  // The width is a POINT of which GDI uses only x.
  EXPECT_EQ(3, logPen.lopnWidth.x);
  EXPECT_EQ(RGB(255, 0, 0), logPen.lopnColor);
  pen->SetStyle(psClear);
  ASSERT_NE(0, GetObjectW(pen->Handle(), sizeof(logPen), &logPen));
  EXPECT_EQ(UINT(PS_NULL), logPen.lopnStyle);

  TOwned<TBrush> brush = MakeOwned<TBrush>();
  // Kept to show below that a new colour deletes the old handle at once, before a new one is asked
  // for.
  HBRUSH solid = brush->Handle();
  LOGBRUSH logBrush{};
  ASSERT_NE(0, GetObjectW(solid, sizeof(logBrush), &logBrush));
  // A new brush is white, which other tests rely on when they fill without setting a colour.
  EXPECT_EQ(RGB(255, 255, 255), logBrush.lbColor);
  brush->SetColor(clBtnFace);  // a system colour becomes its RGB
  EXPECT_EQ(0u, GetObjectType(solid));
  ASSERT_NE(0, GetObjectW(brush->Handle(), sizeof(logBrush), &logBrush));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), logBrush.lbColor);
}

TEST(PlatformGraphics, CanvasMeasuresAndDrawsOnABitmap) {
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(40, 20);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Brush()->SetColor(clRed);
  canvas->FillRect({0, 0, 40, 20});
  canvas->Brush()->SetColor(clBlue);
  // The frame is one pixel wide and drawn with the brush, so (0, 0) turns blue while (1, 1) keeps
  // the red fill.
  canvas->FrameRect({0, 0, 40, 20});
  EXPECT_EQ(RGB(0, 0, 255), GetPixel(canvas->Handle(), 0, 0));
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(canvas->Handle(), 1, 1));

  const SIZE size = canvas->TextExtent(L"Wide text");
  EXPECT_GT(size.cx, canvas->TextWidth(L"W"));  // Wine's widths differ from Windows': relative only
  EXPECT_GT(size.cy, 0);
  EXPECT_EQ(size.cy, canvas->TextHeight(L"Wide text"));
  // With no clipping set, the clip rectangle is the whole 40 x 20 bitmap.
  const RECT clip = canvas->ClipRect();
  EXPECT_EQ(40, clip.right);
  EXPECT_EQ(20, clip.bottom);
}

}  // namespace
