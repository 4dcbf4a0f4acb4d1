#pragma once
// What the text painting tests share: a render that logs what the painters ask it to draw (with
// the exact numbers of the fake render), rows laid out by hand, and a 32-bit sheet whose changed
// pixels are read back.
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Graphics.h"
#include "TextLayoutFakeRender.h"

#include <memory>
#include <string>
#include <vector>

// One call a painter made: "text <word> x,y <BBGGRR>" (the font's colour), "under l,t,r,b",
// "fill l,t,r,b <BBGGRR>",
// "image l,t,r,b"; calls on a render made for a DIB start with "dib ".
using TPaintLog = std::vector<std::string>;

class TRecordingRender : public TFakeTextRender {
  PLATFORM_CLASS(TRecordingRender, TFakeTextRender)
public:
  explicit TRecordingRender(std::shared_ptr<TPaintLog> log = std::make_shared<TPaintLog>(), std::string prefix = "")
      : FLog(std::move(log)), FPrefix(std::move(prefix)) {}

  const TPaintLog& Log() const { return *FLog; }
  void ClearLog() { FLog->clear(); }
  // The clip box this render answers; none until set.
  void SetClipBox(const RECT& rect) {
    FClip = rect;
    FHasClip = true;
  }

  TKelpTextLayoutRender* CreateCompatibleRender(TKelpDib* dib) override;
  void DrawImage(TKelpDib* dib, const RECT& rect) override;
  void DrawText(TKelpTextLayoutBlockText* block, int x, int y) override;
  void DrawUnderline(const RECT& rect) override;
  void FillBackground(const RECT& rect) override;
  bool GetClipBox(RECT& rect) override;
  void SetFill(TColor color) override { FFill = color; }
  void SetFont(TFont* font) override;

private:
  std::shared_ptr<TPaintLog> FLog;
  std::string FPrefix;
  RECT FClip{};
  bool FHasClip = false;
  TColor FFill = clNone;
  TColor FTextColor = clNone;

  void Add(const std::string& entry) { FLog->push_back(FPrefix + entry); }
};

std::string DescribeRect(const RECT& r);  // "l,t,r,b"

// The log entries that start with Prefix.
TPaintLog EntriesStartingWith(const TPaintLog& log, const std::string& prefix);

// A 32-bit premultiplied DIB, all pixels 0 at first, drawn on through its canvas.
class TPaintSheet {
public:
  TPaintSheet(int width, int height);

  TKelpDib* Dib() const { return FDib.get(); }
  TCanvas* Canvas() const { return FDib->GetCanvas(); }
  TKelpPixel32 At(int x, int y) const;
  // Every pixel that is no longer 0.
  std::vector<POINT> Inked() const;
  // The union of the inked pixels; empty when none.
  RECT InkBounds() const;

private:
  TOwned<TKelpDib> FDib;
};
