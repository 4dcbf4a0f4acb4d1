/*
 * Cuts a string into layout blocks by offering the cursor to a list of detectors until one takes a
 * token. Word pieces and tags collect in Pending, so a word with tags inside stays one run;
 * spaces, line breaks, links and lone delimiters flush that run first and then go straight to
 * Target, which keeps the blocks in text order. Adding a block moves the cursor over the
 * characters it covers. Whole words are also offered to the in-text detectors, unless an explicit
 * link is open. CreateContext fixes the order of the detectors, and that order decides which one
 * wins.
 */
#include "Kelp.Graphics.TextLayout.Importer.h"

#include "Kelp.Graphics.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

using TContext = TKelpTextImporter::TContext;

bool IsSpaceChar(wchar_t ch) { return ch == L' ' || ch == L'\r' || ch == L'\n' || ch == L'\t' || ch == 0; }

bool IsWordDelimiter(wchar_t ch) {
  switch (ch) {
    case L'[': case L']': case L'(': case L')': case L'\\':
    case 0x200B: case 0x201C: case 0x201D: case 0x2018: case 0x2019:
    case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
    case 0x060C: case 0x3000: case 0x3001: case 0x3002:
    case 0x300C: case 0x300D: case 0x300E: case 0x300F: case 0x300A: case 0x300B:
    case 0x3008: case 0x3009: case 0x3014: case 0x3015:
      return true;
    default:
      return IsSpaceChar(ch);
  }
}

// A plain space is no stop, so a tag's value may contain spaces. A second "[" is one: in "[x[b]"
// the first bracket stays text and "[b]" is still read as a tag.
bool IsTagStop(wchar_t ch) {
  return ch == L'[' || ch == L']' || ch == L'\r' || ch == L'\n' || ch == L'\t' || ch == 0;
}

bool IsAsciiLetterOrDigit(wchar_t ch) {
  return (ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z');
}

// A word as text blocks of at most the block length each, appended to List.
void AddTextBlocks(TKelpTextLayoutBlockList* list, const wchar_t*& cursor, int count) {
  // AddBlock moves the cursor, so each round starts where the last block ended. If the limit were
  // 100, 250 characters would give blocks of 100, 100 and 50.
  while (count > 0) {
    const int length = std::min(count, kpTextLayoutMaxBlockLength);
    list->AddBlock(New<TKelpTextLayoutBlockText>(), cursor, length);
    count -= length;
  }
}

// A word to the target: one text block, or a span of its pieces when it is longer than a block.
void AddWordToTarget(TContext& context, const wchar_t*& cursor, int count) {
  TOwned<TKelpTextLayoutBlockList> pieces(New<TKelpTextLayoutBlockList>(false));
  // The list does not own its blocks, so those it still holds when something throws must be freed
  // here before the exception goes on.
  try {
    AddTextBlocks(pieces.get(), cursor, count);
    context.Target->AddRun(pieces.get());
  } catch (...) {
    for (int i = 0; i < pieces->Count(); ++i)
      kpFree(pieces->Item(i));
    throw;
  }
}

// An opening link, the Count characters at Cursor as its text, and the closing link.
void AddLink(TContext& context, std::wstring link, const wchar_t*& cursor, int count) {
  // Both link blocks cover no characters, so the cursor stays put for them and the text between
  // them is covered once.
  context.Target->AddBlock(New<TKelpTextLayoutBlockHyperlink>(std::move(link), true), cursor, 0);
  AddWordToTarget(context, cursor, count);
  context.Target->AddBlock(New<TKelpTextLayoutBlockHyperlink>(std::wstring(), false), cursor, 0);
}

// --- Detectors ---------------------------------------------------------------------------------

bool DetectTimeCode(TContext& context, const wchar_t*& cursor, const wchar_t* end) {
  // Parsing moves a copy, because the cursor must still mark the start of the time code when its
  // text is added. The link holds whole seconds, rounded down: 83.5 becomes "time:83".
  const wchar_t* p = cursor;
  float seconds = 0;
  if (!TKelpTimeFormat::TryParse(p, end, seconds))
    return false;
  context.Flush();
  const auto wholeSeconds = static_cast<int64_t>(std::floor(seconds));
  AddLink(context, L"time:" + std::to_wstring(wholeSeconds), cursor, static_cast<int>(p - cursor));
  return true;
}

enum class TTagKind : uint8_t { Bold, Italic, Underline, StrikeOut, Color, BackColor, Big, Small, Size, Url };

struct TTagName {
  std::wstring_view Name;
  TTagKind Kind;
};

constexpr TTagName TagNames[] = {
    {L"B", TTagKind::Bold},         {L"I", TTagKind::Italic},          {L"U", TTagKind::Underline},
    {L"S", TTagKind::StrikeOut},    {L"COLOR", TTagKind::Color},       {L"BACKCOLOR", TTagKind::BackColor},
    {L"BIG", TTagKind::Big},        {L"SMALL", TTagKind::Small},       {L"SIZE", TTagKind::Size},
    {L"URL", TTagKind::Url},
};

// The names are views into the text without a terminating zero, hence the lengths beside the
// pointers.
const TTagName* FindTagName(std::wstring_view name) {
  for (const TTagName& tag : TagNames)
    if (kpSameTextASCII(tag.Name.data(), name.data(), tag.Name.size(), name.size()))
      return &tag;
  return nullptr;
}

// A closing tag carries no value, so the colour and size blocks get fixed fillers (clNone and 1.0)
// instead of parsing an empty string. Url leaves the switch and is made by the last return.
TKelpTextLayoutBlock* CreateTagBlock(TTagKind kind, std::wstring_view value, bool include) {
  using TStyle = TKelpTextLayoutFontStyle;
  using TSize = TKelpTextLayoutFontSizeValue;
  switch (kind) {
    case TTagKind::Bold:
      return New<TKelpTextLayoutBlockFontStyle>(TStyle::Bold, include);
    case TTagKind::Italic:
      return New<TKelpTextLayoutBlockFontStyle>(TStyle::Italic, include);
    case TTagKind::Underline:
      return New<TKelpTextLayoutBlockFontStyle>(TStyle::Underline, include);
    case TTagKind::StrikeOut:
      return New<TKelpTextLayoutBlockFontStyle>(TStyle::StrikeOut, include);
    case TTagKind::Color:
      return New<TKelpTextLayoutBlockFontColor>(include ? kpStringToColor(value) : clNone, include);
    case TTagKind::BackColor:
      return New<TKelpTextLayoutBlockFillColor>(include ? kpStringToColor(value) : clNone, include);
    case TTagKind::Big:
      return New<TKelpTextLayoutBlockFontSize>(TSize::FromCurrency(1.1), include);
    case TTagKind::Small:
      return New<TKelpTextLayoutBlockFontSize>(TSize::FromCurrency(0.9), include);
    case TTagKind::Size:
      return New<TKelpTextLayoutBlockFontSize>(include ? TSize::FromText(value) : TSize::FromCurrency(1.0), include);
    case TTagKind::Url:
      break;
  }
  return New<TKelpTextLayoutBlockHyperlink>(std::wstring(value), include);
}

// "[name]", "[name=value]" or "[/name]" with a known name; the block joins the run, so a tag
// inside a word does not split it. A tag longer than a block can cover stays text.
bool DetectTag(TContext& context, const wchar_t*& cursor, const wchar_t* end) {
  if (*cursor != L'[')
    return false;
  const wchar_t* body = cursor + 1;
  const wchar_t* close = body;
  while (close < end && !IsTagStop(*close))
    ++close;
  // The length checked includes both brackets, 3 for "[b]", because one block has to cover the
  // whole tag.
  if (close == end || *close != L']' || close + 1 - cursor > kpTextLayoutMaxBlockLength)
    return false;
  const bool include = !(body < close && *body == L'/');
  // For "[/b]" the body is 2 characters long; skipping the slash leaves the name "b". "[]" and
  // "[/]" give an empty name, which matches no tag and stays text.
  std::wstring_view name(include ? body : body + 1, static_cast<size_t>(close - body) - (include ? 0 : 1));
  std::wstring_view value;
  if (include) {
    // The first "=" divides name and value, so "[url=a?b=c]" keeps "a?b=c" whole. Closing tags are
    // not divided: "[/url=x]" has the unknown name "url=x".
    const size_t equals = name.find(L'=');
    if (equals != std::wstring_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
  }
  const TTagName* tag = FindTagName(name);
  if (tag == nullptr)
    return false;
  // The depth stops at 0. If a stray "[/url]" took it to -1, the next "[url]" would only bring it
  // back to 0 and words inside that link would be turned into links of their own.
  if (tag->Kind == TTagKind::Url)
    context.HyperlinkDepth = include ? context.HyperlinkDepth + 1 : std::max(0, context.HyperlinkDepth - 1);
  context.Pending->AddBlock(CreateTagBlock(tag->Kind, value, include), cursor, static_cast<int>(close + 1 - cursor));
  return true;
}

bool DetectEscapedLineBreak(TContext& context, const wchar_t*& cursor, const wchar_t* end) {
  // The length test comes before the look at cursor[1], which a backslash at the very end would
  // otherwise read past the range.
  if (*cursor != L'\\' || end - cursor < 2 || cursor[1] != L'n')
    return false;
  context.Flush();
  context.Target->AddBlock(New<TKelpTextLayoutBlockLineBreak>(), cursor, 2);
  return true;
}

bool DetectLineBreak(TContext& context, const wchar_t*& cursor, const wchar_t* end) {
  if (*cursor != L'\n' && *cursor != L'\r')
    return false;
  // "\r\n" is one break of two characters, whereas "\n\r" gives two breaks of one character each.
  const int length = *cursor == L'\r' && end - cursor >= 2 && cursor[1] == L'\n' ? 2 : 1;
  context.Flush();
  context.Target->AddBlock(New<TKelpTextLayoutBlockLineBreak>(), cursor, length);
  return true;
}

bool DetectSpace(TContext& context, const wchar_t*& cursor, const wchar_t*) {
  if (!IsSpaceChar(*cursor))
    return false;
  context.Flush();
  context.Target->AddBlock(New<TKelpTextLayoutBlockSpace>(), cursor, 1);
  return true;
}

bool DetectWord(TContext& context, const wchar_t*& cursor, const wchar_t* end) {
  const wchar_t* wordEnd = cursor;
  while (wordEnd < end && !IsWordDelimiter(*wordEnd))
    ++wordEnd;
  const int length = static_cast<int>(wordEnd - cursor);
  // The cursor is on a delimiter that no earlier detector took, such as "(" or the "[" of an
  // unknown tag. Taking it alone as text keeps Run moving.
  if (length == 0) {
    context.Flush();
    AddWordToTarget(context, cursor, 1);
    return true;
  }
  if (context.HyperlinkDepth < 1)
    for (TKelpTextImporter::TTokenDetectorInText detector : context.InTextDetectors)
      if (detector(context, cursor, length)) {
        // In-text detectors receive the word's pointer by value, so the cursor has to be moved
        // here.
        cursor = wordEnd;
        return true;
      }
  // The word stays in Pending because a tag and more letters may follow: "ab[b]cd[/b]" collects
  // text, tag, text and tag as one run.
  AddTextBlocks(context.Pending.get(), cursor, length);
  return true;
}

bool DetectEmail(TContext& context, const wchar_t* word, int length) {
  std::wstring_view text(word, static_cast<size_t>(length));
  if (text.find(L'@') == std::wstring_view::npos || !kpIsValidEmail(word, length))
    return false;
  // The link goes directly to Target, so anything pending has to go there first to keep the order.
  context.Flush();
  AddLink(context, L"mailto:" + std::wstring(text), word, length);
  return true;
}

bool DetectURL(TContext& context, const wchar_t* word, int length) {
  // A word that continues a run is refused, even if the run holds just a tag. Past this test
  // Pending is empty, so no flush is needed.
  if (context.Pending->Count() != 0)
    return false;
  std::wstring text(word, static_cast<size_t>(length));
  if (!kpIsURL(text)) {
    if (length <= 4 || text.compare(0, 4, L"www.") != 0 || text.find(L'.', 4) == std::wstring::npos)
      return false;
    text.insert(0, L"https://");
  }
  AddLink(context, std::move(text), word, length);
  return true;
}

}  // namespace

// --- Context -----------------------------------------------------------------------------------

TKelpTextImporter::TContext::TContext(TKelpTextLayoutBlockList* target)
    : Target(target), Pending(New<TKelpTextLayoutBlockList>(false)) {}

TKelpTextImporter::TContext::~TContext() {
  for (int i = 0; i < Pending->Count(); ++i)
    kpFree(Pending->Item(i));
}

// A negative count imports nothing. HyperlinkDepth is not reset here, so a link left open in one
// call is still open in the next on the same context.
void TKelpTextImporter::TContext::Run(const wchar_t* p, int count) {
  const wchar_t* cursor = p;
  const wchar_t* end = p + std::max(count, 0);
  while (cursor < end) {
    // The word detector comes last and takes at least one character, so every round advances.
    for (TTokenDetector detector : Detectors)
      if (detector(*this, cursor, end))
        break;
  }
  Flush();
}

// This is also reached with an empty run, for instance between two spaces in a row.
void TKelpTextImporter::TContext::Flush() { Target->AddRun(Pending.get()); }

TKelpTextImporter::TContext* TKelpTextImporter::CreateContext(const TKelpTextImporterSettings& settings,
                                                              TKelpTextLayoutBlockList* target) {
  TOwned<TContext> context(New<TContext>(target));
  if (settings.DetectTimeCodes)
    context->Detectors.push_back(&DetectTimeCode);
  if (settings.ParseTags)
    context->Detectors.push_back(&DetectTag);
  if (settings.EscapedLineBreaks)
    context->Detectors.push_back(&DetectEscapedLineBreak);
  // Line breaks must come before spaces, since IsSpaceChar accepts "\r" and "\n" too and would
  // turn them into spaces. Tags and escaped breaks must come before words, which would take their
  // first character as text.
  context->Detectors.push_back(&DetectLineBreak);
  context->Detectors.push_back(&DetectSpace);
  context->Detectors.push_back(&DetectWord);
  if (settings.DetectEmails)
    context->InTextDetectors.push_back(&DetectEmail);
  if (settings.DetectURLs)
    context->InTextDetectors.push_back(&DetectURL);
  return context.release();
}

// --- E-mail addresses --------------------------------------------------------------------------

namespace {

bool IsLocalPartChar(wchar_t ch) {
  return ch == L'!' || (ch >= L'#' && ch <= L'&') || ch == L'*' || ch == L'+' || (ch >= L'-' && ch <= L'9') ||
         ch == L'=' || ch == L'?' || (ch >= L'A' && ch <= L'Z') || (ch >= L'^' && ch <= L'~');
}

bool IsDomainChar(wchar_t ch) { return ch == L'-' || ch == L'.' || IsAsciiLetterOrDigit(ch); }

}  // namespace

bool kpIsValidEmail(const wchar_t* p, int count) {
  int localCount = 0;
  int domainCount = 0;
  bool inDomain = false;
  wchar_t previous = 0;
  for (int i = 0; i < count; ++i) {
    const wchar_t ch = p[i];
    if (ch > 0xFF)
      return false;
    if (ch == L'@') {
      if (inDomain || previous == L'.' || i + 1 == count || !IsAsciiLetterOrDigit(p[i + 1]))
        return false;
      // Switching before the count below makes the "@" part of the domain: "a@b" counts 1 local
      // and 2 domain characters.
      inDomain = true;
    } else if (ch == L'.' && (i == 0 || previous == L'.' || previous == L'@')) {
      return false;
    } else if (!(inDomain ? IsDomainChar(ch) : IsLocalPartChar(ch))) {
      return false;
    }
    ++(inDomain ? domainCount : localCount);
    previous = ch;
  }
  // Empty input and text without "@" fail here with a domain count of 0, and a leading "@" fails
  // with a local count of 0.
  return previous != L'-' && domainCount >= 1 && domainCount <= 63 && localCount >= 1 && localCount <= 63;
}
