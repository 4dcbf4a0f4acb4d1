#pragma once
// What the text layout tests share: a one-line description of a block list, so an import is
// compared with one string, and rectangles and points in expectations.
#include "Kelp.Graphics.TextLayout.Blocks.h"

#include <ostream>
#include <string>

// Rectangles and points compared and printed in the tests' expectations.
bool operator==(const RECT& a, const RECT& b);
bool operator==(const POINT& a, const POINT& b);
void PrintTo(const RECT& r, std::ostream* os);
void PrintTo(const POINT& p, std::ostream* os);

// The blocks in order, joined by spaces: "T:word" (the covered characters), "_" a space,
// "LB:n" a line break of n characters, "+B"/"-B" (also I, U, S) a font style, "+L:target"/"-L"
// a link, "+C:RRGGBB"/"-C" a text colour and "+F:..."/"-F" a background colour (the colour's
// hex digits as ColorToRGB gives them, BBGGRR), "+Z:12pt", "+Z:x1.5" (a factor, "c" after the x
// for a currency) and "-Z" a size, "{...}" a span with its blocks.
std::string DescribeBlock(TKelpTextLayoutBlock* block);
std::string DescribeBlocks(const TKelpTextLayoutBlockList* list);
