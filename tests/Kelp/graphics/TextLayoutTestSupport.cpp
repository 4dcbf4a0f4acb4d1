/*
 * Turns layout blocks into short strings, so that a test can compare a whole list at once.
 * DescribeBlocks joins the texts of the list's blocks; DescribeBlock finds a block's form by
 * trying one class after another and calls itself for the blocks inside a span. The helpers in the
 * unnamed namespace write style letters, colours and sizes. The operators and PrintTo functions at
 * the end let assertions compare and print RECT and POINT.
 */
#include "TextLayoutTestSupport.h"

#include "TestSupport.h"

#include <cstdio>

namespace {

const char* StyleLetter(TKelpTextLayoutFontStyle style) {
  switch (style) {
    case TKelpTextLayoutFontStyle::Bold:
      return "B";
    case TKelpTextLayoutFontStyle::Italic:
      return "I";
    case TKelpTextLayoutFontStyle::Underline:
      return "U";
    case TKelpTextLayoutFontStyle::StrikeOut:
      return "S";
  }
  return "?";
}

// Six digits are the least, not the most: 0xFF gives "0000FF", but a value with bits in its top
// byte comes out longer, up to eight digits.
std::string Hex6(TColor color) {
  char text[16];
  std::snprintf(text, sizeof(text), "%06X", static_cast<unsigned>(color));
  return text;
}

std::string SizeText(const TKelpTextLayoutFontSizeValue& value) {
  char text[32];
  switch (value.Kind) {
    case TKelpTextLayoutFontSizeValue::TKind::Integer:
      std::snprintf(text, sizeof(text), "%dpt", static_cast<int>(value.Integer));
      break;
    case TKelpTextLayoutFontSizeValue::TKind::Double:
      // %g drops trailing zeros, so a factor of 1.5 reads "x1.5" and 2.0 reads "x2".
      std::snprintf(text, sizeof(text), "x%g", value.Double);
      break;
    case TKelpTextLayoutFontSizeValue::TKind::Currency:
      std::snprintf(text, sizeof(text), "xc%g", value.Factor());
      break;
  }
  return text;
}

// Prefix followed by Text; appended rather than added, which a compiler's overlap check misreads.
std::string Tagged(const char* prefix, const std::string& text) {
  std::string result(prefix);
  result.append(text);
  return result;
}

}  // namespace

std::string DescribeBlock(TKelpTextLayoutBlock* block) {
  const char* sign = "+";
  // Only a style block with Include false counts as closing; anything else keeps the plus sign.
  if (auto* style = kpDynamicCast<TKelpTextLayoutBlockStyle>(block); style != nullptr && !style->Include)
    sign = "-";
  const bool open = *sign == '+';
  if (auto* span = kpDynamicCast<TKelpTextLayoutBlockSpan>(block)) {
    std::string text = "{";
    // Nested spans work through the recursion; a span without blocks gives "{}".
    for (size_t i = 0; i < span->Blocks().size(); ++i)
      text.append(i == 0 ? "" : " ").append(DescribeBlock(span->Blocks()[i]));
    return text + "}";
  }
  // Length bounds the copy, so Text needs no terminator at the end of the block.
  if (kpDynamicCast<TKelpTextLayoutBlockText>(block))
    return Tagged("T:", Narrow(std::wstring(block->Text, block->Length)));
  if (kpDynamicCast<TKelpTextLayoutBlockSpace>(block))
    return "_";
  if (kpDynamicCast<TKelpTextLayoutBlockLineBreak>(block))
    return Tagged("LB:", std::to_string(block->Length));
  if (auto* link = kpDynamicCast<TKelpTextLayoutBlockHyperlink>(block))
    return open ? Tagged("+L:", Narrow(link->Hyperlink)) : "-L";
  if (auto* style = kpDynamicCast<TKelpTextLayoutBlockFontStyle>(block))
    return Tagged(sign, StyleLetter(style->Style));
  if (auto* color = kpDynamicCast<TKelpTextLayoutBlockFontColor>(block))
    return open ? Tagged("+C:", Hex6(color->Color)) : "-C";
  if (auto* fill = kpDynamicCast<TKelpTextLayoutBlockFillColor>(block))
    return open ? Tagged("+F:", Hex6(fill->Color)) : "-F";
  if (auto* size = kpDynamicCast<TKelpTextLayoutBlockFontSize>(block))
    return open ? Tagged("+Z:", SizeText(size->Value)) : "-Z";
  // A class that no branch knows still leaves a mark in the string instead of vanishing from it.
  return "?";
}

std::string DescribeBlocks(const TKelpTextLayoutBlockList* list) {
  std::string text;
  for (int i = 0; i < list->Count(); ++i)
    text.append(i == 0 ? "" : " ").append(DescribeBlock(list->Item(i)));
  return text;
}

// This stands in the global namespace, as RECT does, so lookup by argument finds it from inside
// the GoogleTest templates.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

void PrintTo(const RECT& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

void PrintTo(const POINT& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
