/*
 * Records what text painters draw, either as log lines or as pixels. TRecordingRender adds one
 * line to a shared log for each drawing call, using the colour and fill that were set before it,
 * so the order of the calls matters. TPaintSheet owns a DIB that is drawn on through its canvas
 * and then read back pixel by pixel.
 */
#include "TextPaintTestSupport.h"

#include "Kelp.Geometry.h"

#include <algorithm>
#include <cstdio>

std::string DescribeRect(const RECT& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%ld,%ld,%ld,%ld", long(r.left), long(r.top), long(r.right), long(r.bottom));
  return text;
}

namespace {

// Each wide character is cut to one char, so this suits ASCII text.
std::string NarrowChars(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string DescribeColor(TColor color) {
  char text[16];
  // The mask drops the top byte, which keeps the result at six digits.
  std::snprintf(text, sizeof text, "%06X", unsigned(color) & 0xFFFFFF);
  return text;
}

}  // namespace

TKelpTextLayoutRender* TRecordingRender::CreateCompatibleRender(TKelpDib*) {
  // The new render shares the log, so its entries fall in sequence among those of the render that
  // made it.
  return New<TRecordingRender>(FLog, "dib ");
}

void TRecordingRender::DrawImage(TKelpDib*, const RECT& rect) { Add("image " + DescribeRect(rect)); }

void TRecordingRender::DrawText(TKelpTextLayoutBlockText* block, int x, int y) {
  Add("text " + NarrowChars(block->ToString()) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
      DescribeColor(FTextColor));
}

void TRecordingRender::SetFont(TFont* font) {
  inherited::SetFont(font);
  // The colour is taken here, so a later change to the font shows in the log only after another
  // SetFont.
  FTextColor = font->Color();
}

void TRecordingRender::DrawUnderline(const RECT& rect) { Add("under " + DescribeRect(rect)); }

void TRecordingRender::FillBackground(const RECT& rect) {
  // With no real fill colour set, nothing would be painted, so nothing is logged.
  if (FFill == clNone || FFill == clDefault)
    return;
  Add("fill " + DescribeRect(rect) + " " + DescribeColor(FFill));
}

bool TRecordingRender::GetClipBox(RECT& rect) {
  rect = FClip;
  return FHasClip;
}

TPaintLog EntriesStartingWith(const TPaintLog& log, const std::string& prefix) {
  TPaintLog entries;
  // Searching backwards from position 0 can match only at the start; an empty prefix keeps every
  // entry.
  std::copy_if(log.begin(), log.end(), std::back_inserter(entries),
               [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
  return entries;
}

TPaintSheet::TPaintSheet(int width, int height) : FDib(MakeOwned<TKelpDib>(width, height)) {}

TKelpPixel32 TPaintSheet::At(int x, int y) const {
  // GDI may still hold batched drawing; without the flush the pixels read could be old.
  GdiFlush();
  return FDib->Pixels()[y * FDib->Width() + x];
}

std::vector<POINT> TPaintSheet::Inked() const {
  GdiFlush();
  std::vector<POINT> inked;
  for (int y = 0; y < FDib->Height(); ++y)
    for (int x = 0; x < FDib->Width(); ++x)
      if (FDib->Pixels()[y * FDib->Width() + x] != TKelpPixel32{})
        inked.push_back(POINT{x, y});
  return inked;
}

RECT TPaintSheet::InkBounds() const {
  const std::vector<POINT> inked = Inked();
  if (inked.empty())
    return RECT{};
  // Right and bottom are exclusive: a single pixel at 3,4 gives 3,4,4,5.
  RECT bounds{inked[0].x, inked[0].y, inked[0].x + 1, inked[0].y + 1};
  for (const POINT& p : inked)
    kpRectUnion(bounds, RECT{p.x, p.y, p.x + 1, p.y + 1});
  return bounds;
}
