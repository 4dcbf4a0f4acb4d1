/*
 * Writes XML as UTF-8 to a stream through two layers. The raw writer follows the position in the
 * document with a state machine, escapes characters by context and gathers UTF-16 units in a
 * buffer that is encoded when it fills or on Flush or Close. The well-formed writer stands in
 * front of it, keeps stacks of open elements and namespaces, checks names, prefixes and duplicate
 * attributes, and forwards the accepted calls. Callers start an element, write its attributes,
 * then its content, then end it; a token out of order raises and puts the raw writer into its
 * error state.
 */
#include "Kelp.FileFormats.XML.Writer.h"

#include "Kelp.Utils.Logger.h"

#include "Kelp.FileFormats.XML.Reader.h"

#include <algorithm>

namespace {

// Fills from the right and pads with zeros, so 0x41 with 4 digits gives "0041". Higher digits that
// do not fit are dropped: 0x12345 with 4 digits gives "2345".
std::wstring LowerHexDigits(uint32_t value, int digits) {
  static const wchar_t hexDigits[] = L"0123456789abcdef";
  std::wstring text(digits, L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[i] = hexDigits[value & 0xF];
  return text;
}

bool IsLowSurrogateChar(wchar_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }
bool IsSurrogate(wchar_t ch) { return ch >= 0xD800 && ch <= 0xDFFF; }

[[noreturn]] void RaiseInvalidChar(wchar_t ch) {
  throw EKelpXMLArgumentException(Format(L"The %s is an invalid character.", LowerHexDigits(ch, 4)));
}

[[noreturn]] void RaiseMissingLowSurrogate() {
  throw EKelpXMLArgumentException(std::wstring(L"The surrogate pair is invalid. Missing a low surrogate character."));
}

// UTF-16 to UTF-8 into Out, which holds at least three bytes per unit; returns the byte count.
// A unit of a broken pair can only get here with character checking off; it becomes U+FFFD.
size_t EncodeUtf8(const wchar_t* chars, int count, char* out) {
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  for (int i = 0; i < count; ++i) {
    uint32_t code = static_cast<uint16_t>(chars[i]);
    // A pair is joined only when its low half lies inside Count, so a flush must not separate the
    // halves; PutByCommonRule reserves room for both. The pair takes four bytes for two units,
    // which stays within three bytes per unit.
    if (kpXMLIsHighSurrogate(chars[i]) && i + 1 < count && IsLowSurrogateChar(chars[i + 1])) {
      code = kpXMLCombineSurrogates(chars[i + 1], chars[i]);
      ++i;
    } else if (IsSurrogate(chars[i])) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      *p++ = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (code >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *p++ = static_cast<unsigned char>(0xE0 | (code >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xF0 | (code >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
  }
  return p - reinterpret_cast<unsigned char*>(out);
}

// NCName rules: a name-start character, then name characters; a colon only where allowed.
void CheckName(std::wstring_view name, bool allowColons = false) {
  for (size_t i = 0; i < name.size(); ++i) {
    // The first character needs the stricter start class: "1a" fails at once, while "a1" passes.
    // The position in the message is the zero-based index, so "a b" reports character 1 with value
    // 0020. An empty name passes here, which is why callers test for it where it matters.
    uint8_t required = i == 0 ? xccNCNameStart : xccNCNameChar;
    if (!kpXMLHasClass(name[i], required) && !(allowColons && name[i] == L':'))
      throw EKelpXMLException(Format(
          L"Invalid name character in \"%s\". The %d character, hexadecimal value %s, cannot be included in a name.",
          name, static_cast<int>(i), LowerHexDigits(name[i], 4)));
  }
}

void CheckLocalName(std::wstring_view localName, bool allowColons = false) {
  if (localName.empty())
    throw EKelpXMLArgumentException(std::wstring(L"The empty string is not a valid local name."));
  CheckName(localName, allowColons);
}

std::wstring QualifiedName(std::wstring_view prefix, std::wstring_view localName) {
  if (prefix.empty())
    return std::wstring(localName);
  return Format(L"%s:%s", prefix, localName);
}

[[noreturn]] void RaiseDuplicateAttribute(std::wstring_view prefix, std::wstring_view localName) {
  throw EKelpXMLException(Format(L"\"%s\" is a duplicate attribute name.", QualifiedName(prefix, localName)));
}

}  // namespace

// Takes a whole qualified name, so colons are accepted at any position; an empty name is refused.
void kpXMLCheckName(std::wstring_view name) { CheckLocalName(name, true); }

EKelpXMLInvalidSurrogatePairException::EKelpXMLInvalidSurrogatePairException(wchar_t highChar, wchar_t lowChar)
    : EKelpXMLArgumentException(Format(
          L"The surrogate pair (%s, %s) is invalid. A high surrogate character (0xD800 - 0xDBFF) must always be "
          L"paired with a low surrogate character (0xDC00 - 0xDFFF).",
          LowerHexDigits(highChar, 4), LowerHexDigits(lowChar, 4))) {}

// --- TKelpXMLWriter ---------------------------------------------------------------------------

TOwned<TKelpXMLWriter> TKelpXMLWriter::Create(TStream* stream, const TKelpXMLWriterSettings& settings) {
  TOwned<TKelpXMLRawWriter> raw(New<TKelpXMLRawWriter>(stream, settings));
  // Without the well-formedness check the caller gets the raw writer itself, so names, duplicate
  // attributes and prefixes go unchecked and only the order of tokens is enforced. Either way the
  // returned object owns the raw writer.
  if (!settings.CheckWellFormed)
    return TOwned<TKelpXMLWriter>(raw.release());
  return TOwned<TKelpXMLWriter>(New<TKelpXMLWellFormedWriter>(std::move(raw)));
}

// The attribute gets no prefix. The well-formed writer allows no colon in a local name, so "p:x"
// is refused here; a prefixed attribute has to go through WriteStartAttribute.
void TKelpXMLWriter::WriteAttributeString(std::wstring_view localName, std::wstring_view value) {
  WriteStartAttribute({}, localName);
  WriteString(value);
  WriteEndAttribute();
}

// --- TKelpXMLRawWriter ------------------------------------------------------------------------

TKelpXMLRawWriter::TKelpXMLRawWriter(TStream* stream, const TKelpXMLWriterSettings& settings)
    : FStream(stream),
      FBuffer(BufferSize + 32, L'\0'),
      FBytes(static_cast<size_t>(BufferSize + 32) * 3),
      FCheckCharacters(settings.CheckCharacters),
      FEncodeInvalidChars(settings.EncodeInvalidChars),
      FIndentChars(settings.IndentChars),
      FNewLineChars(settings.NewLineChars),
      FNewLineHandling(settings.NewLineHandling),
      FNewLineOnAttributes(settings.NewLineOnAttributes),
      FIndent(settings.Indent),
      FOmitXmlDeclaration(settings.OmitXmlDeclaration) {
  // Only saves reallocations for shallow documents; the stack grows beyond eight open elements.
  FElementScopes.reserve(8);
}

TKelpXMLRawWriter::~TKelpXMLRawWriter() {
  // An exception must not leave a destructor, so a failed last flush is logged instead of raised.
  try {
    Close();
  } catch (...) {
    // The last resort after a missed Close: the state already says Error.
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"TKelpXMLRawWriter");
  }
}

TKelpXMLWriteState TKelpXMLRawWriter::GetWriteState() {
  // Indexed by FState, so the entries must stay in the order of the TState enumerators. Several
  // internal states share one public state, as the two attribute states do.
  static constexpr TKelpXMLWriteState map[] = {xwsStart,     xwsContent,   xwsProlog, xwsElement, xwsContent,
                                               xwsAttribute, xwsAttribute, xwsClosed, xwsError};
  return map[FState];
}

// Moves the state machine by one token, or raises. The write methods call it before they put out
// their own text, so a refused token adds nothing to the buffer.
void TKelpXMLRawWriter::Advance(TToken token) {
  // The start tag stays open until something follows it, since attributes may still come and
  // WriteEndElement may shorten it to "/>". Both tokens are accepted in this state, so the ">"
  // cannot precede a refusal.
  if (FState == rsStartTag && (token == tkStartElement || token == tkContent))
    Put(L'>');
  // A combination that no case accepts keeps this value. No case accepts rsClosed or rsError, so a
  // writer in either state refuses further tokens.
  TState next = rsError;
  switch (token) {
    case tkStartDocument:
      if (FState == rsStart)
        next = rsProlog;
      break;
    case tkStartElement:
      if (FState == rsStart || FState == rsProlog || FState == rsStartTag || FState == rsContent)
        next = rsStartTag;
      break;
    case tkEndElement:
      // The size is read before the caller pops its scope, so 1 means that the root is being
      // closed. No token is accepted in rsAfterRoot, which rules out a second root element.
      if (FState == rsStartTag || FState == rsContent)
        next = FElementScopes.size() == 1 ? rsAfterRoot : rsContent;
      break;
    case tkContent:
      // Content inside an attribute keeps the attribute open, and WriteString relies on the
      // resulting state to choose the escaping. Content before the root element is refused.
      if (FState == rsStartTag || FState == rsContent)
        next = rsContent;
      else if (FState == rsAttribute || FState == rsAttributeValue)
        next = rsAttributeValue;
      break;
    case tkStartAttribute:
      if (FState == rsStartTag)
        next = rsAttribute;
      break;
    case tkEndAttribute:
      if (FState == rsAttribute || FState == rsAttributeValue)
        next = rsStartTag;
      break;
  }
  if (next == rsError) {
    int state = FState;
    FState = rsError;
    throw Exception(Format(L"Invalid state (FState = %d, AToken = %d)", state, static_cast<int>(token)));
  }
  FState = next;
}

void TKelpXMLRawWriter::FlushBuffer() {
  // Slot 0 is not pending output; it holds the last unit already sent. The pending units start at
  // slot 1, so an FBufferCount of 1 means there is nothing to write.
  int count = FBufferCount - 1;
  if (count <= 0)
    return;
  size_t bytes = EncodeUtf8(&FBuffer[1], count, FBytes.data());
  // Keeps the last unit readable after the flush, because WriteFullEndElement looks back one unit
  // to decide on a line break. The count is reset before the stream is touched, so a failed block
  // is not sent a second time.
  FBuffer[0] = FBuffer[FBufferCount - 1];
  FBufferCount = 1;
  try {
    FStream->WriteBuffer(FBytes.data(), static_cast<int64_t>(bytes));
  } catch (...) {
    // Part of the block may have reached the stream, so the output cannot be continued. In this
    // state Flush and Close do nothing.
    FState = rsError;
    throw;
  }
}

// Count is at most 32, so after a flush the piece always fits (a pair never splits).
void TKelpXMLRawWriter::Reserve(int count) {
  if (FBufferCount - 1 + count > BufferSize)
    FlushBuffer();
}

void TKelpXMLRawWriter::Put(wchar_t ch) {
  Reserve(1);
  FBuffer[FBufferCount++] = ch;
}

void TKelpXMLRawWriter::Put(std::wstring_view text) { PutRun(text.data(), static_cast<int>(text.size())); }

// Copies without any check; callers pass no surrogates, so a flush between two units is harmless.
void TKelpXMLRawWriter::PutRun(const wchar_t* chars, int count) {
  while (count > 0) {
    // FBufferCount includes slot 0, hence the added 1. A run longer than the free room goes out in
    // several pieces with a flush between them.
    int room = BufferSize + 1 - FBufferCount;
    if (room <= 0) {
      FlushBuffer();
      continue;
    }
    int n = std::min(room, count);
    std::copy(chars, chars + n, &FBuffer[FBufferCount]);
    FBufferCount += n;
    chars += n;
    count -= n;
  }
}

// FIndentLevel counts the open elements, so callers change it before or after this call depending
// on the depth the new line needs.
void TKelpXMLRawWriter::PutNewLine() {
  PutChars(FNewLineChars.data(), static_cast<int>(FNewLineChars.size()), ccMarkup);
  for (int i = 0; i < FIndentLevel; ++i)
    PutChars(FIndentChars.data(), static_cast<int>(FIndentChars.size()), ccMarkup);
}

void TKelpXMLRawWriter::PutQualifiedName(std::wstring_view prefix, std::wstring_view localName) {
  if (!prefix.empty()) {
    PutChars(prefix.data(), static_cast<int>(prefix.size()), ccMarkup);
    Put(L':');
  }
  PutChars(localName.data(), static_cast<int>(localName.size()), ccMarkup);
}

// Alternates between runs that need no attention, copied in bulk, and single characters passed to
// PutSpecial. Each round consumes at least one unit, so the loop ends.
void TKelpXMLRawWriter::PutChars(const wchar_t* chars, int count, TCharContext context) {
  const uint8_t safeClass = (context == ccComment || context == ccRaw) ? xccText : xccAttrValue;
  // Counts the "]" characters directly before the current position of a CDATA section, so that
  // PutSpecial can spot "]]>". A copied run sets it back to 0.
  int cdataBrackets = 0;
  int i = 0;
  while (i < count) {
    int end = i;
    // Markup such as names and line breaks is copied without escaping. Units from 0xD800 up leave
    // the run, so that surrogate pairs are checked and kept whole.
    if (context == ccMarkup) {
      while (end < count && chars[end] < 0xD800)
        ++end;
    } else {
      // In a comment "-" and in CDATA "]" end the run whatever their class, because their effect
      // depends on their neighbours.
      while (end < count && kpXMLHasClass(chars[end], safeClass) && !(context == ccComment && chars[end] == L'-') &&
             !(context == ccCData && chars[end] == L']'))
        ++end;
    }
    if (end > i) {
      PutRun(chars + i, end - i);
      cdataBrackets = 0;
      i = end;
      continue;
    }
    i = PutSpecial(chars, count, i, context, cdataBrackets);
  }
}

// Writes the character at Index that is not safe in Context; returns the index after what it used.
int TKelpXMLRawWriter::PutSpecial(const wchar_t* chars, int count, int index, TCharContext context,
                                  int& cdataBrackets) {
  const bool escaped = context == ccText || context == ccAttribute;
  const wchar_t ch = chars[index];
  // Splits the section wherever the text holds its terminator. For "a]]>b" the count is 2 at the
  // ">", so "]]><![CDATA[" goes in before it and the output is "a]]]]><![CDATA[>b", which reads
  // back as the same text.
  if (context == ccCData) {
    if (ch == L']') {
      ++cdataBrackets;
      Put(ch);
      return index + 1;
    }
    if (ch == L'>' && cdataBrackets >= 2)
      Put(L"]]><![CDATA[");
    cdataBrackets = 0;
  }
  switch (ch) {
    case L'&':
      escaped ? Put(L"&amp;") : Put(ch);
      return index + 1;
    case L'<':
      escaped ? Put(L"&lt;") : Put(ch);
      return index + 1;
    case L'>':
      escaped ? Put(L"&gt;") : Put(ch);
      return index + 1;
    case L'"':
      context == ccAttribute ? Put(L"&quot;") : Put(ch);
      return index + 1;
    case L'\'':
    case L']':
      Put(ch);
      return index + 1;
    // XML forbids "--" inside a comment and "-" at its end, so a blank is added in both cases:
    // "a--b-" becomes "a- -b- ".
    case L'-':
      Put(ch);
      if (context == ccComment && (index + 1 == count || chars[index + 1] == L'-'))
        Put(L' ');
      return index + 1;
    // A parser turns a literal tab or line break in an attribute value into a blank, so these are
    // written as character references unless the handling is xnlNone.
    case L'\t':
      context == ccAttribute && FNewLineHandling != xnlNone ? Put(L"&#x9;") : Put(ch);
      return index + 1;
    case L'\n':
      if (context == ccAttribute)
        FNewLineHandling != xnlNone ? Put(L"&#xA;") : Put(ch);
      else if (FNewLineHandling == xnlReplace)
        PutChars(FNewLineChars.data(), static_cast<int>(FNewLineChars.size()), ccMarkup);
      else
        Put(ch);
      return index + 1;
    case L'\r':
      if (context == ccAttribute) {
        FNewLineHandling != xnlNone ? Put(L"&#xD;") : Put(ch);
      } else if (FNewLineHandling == xnlReplace) {
        PutChars(FNewLineChars.data(), static_cast<int>(FNewLineChars.size()), ccMarkup);
        // A carriage return and line feed pair is one line break, so both units are consumed for
        // one replacement.
        if (index + 1 < count && chars[index + 1] == L'\n')
          return index + 2;
      } else if (FNewLineHandling == xnlEntitize && context == ccText) {
        Put(L"&#xD;");
      } else {
        Put(ch);
      }
      return index + 1;
    default:
      return PutByCommonRule(chars, count, index, context);
  }
}

// Handles what PutSpecial has no case for: control characters, FFFE and FFFF, surrogates, and in
// markup also the valid units from E000 up. Returns the index after what it used.
int TKelpXMLRawWriter::PutByCommonRule(const wchar_t* chars, int count, int index, TCharContext context) {
  const wchar_t ch = chars[index];
  if (!IsSurrogate(ch)) {
    if (ch < 0x80 || ch > 0xFFFD)
      PutInvalidChar(ch, context);
    else
      Put(ch);
    return index + 1;
  }
  // The three kinds of broken pair are raised in one place. With character checking on, the error
  // goes to the caller; otherwise only the one unit is treated as invalid, and the unit after it
  // is examined on its own.
  try {
    if (!kpXMLIsHighSurrogate(ch))
      throw EKelpXMLArgumentException(Format(
          L"Invalid high surrogate character (%s). A high surrogate character must have a value from range "
          L"(0xD800 - 0xDBFF).",
          LowerHexDigits(ch, 4)));
    if (index + 1 >= count)
      RaiseMissingLowSurrogate();
    if (!IsLowSurrogateChar(chars[index + 1]))
      throw EKelpXMLInvalidSurrogatePairException(ch, chars[index + 1]);
  } catch (const EKelpXMLArgumentException&) {
    if (FCheckCharacters)
      throw;
    PutInvalidChar(ch, context);
    return index + 1;
  }
  // Room for both halves is made at once, so a flush cannot fall between them and turn each into
  // U+FFFD.
  Reserve(2);
  FBuffer[FBufferCount++] = ch;
  FBuffer[FBufferCount++] = chars[index + 1];
  return index + 2;
}

// With checking off, text and attributes get a visible form: U+0001 becomes "_x0001_" when
// FEncodeInvalidChars is set, else "&#x0001;". Other contexts have no escapes, so the unit is
// written unchanged.
void TKelpXMLRawWriter::PutInvalidChar(wchar_t ch, TCharContext context) {
  if (FCheckCharacters)
    RaiseInvalidChar(ch);
  if (context == ccText || context == ccAttribute)
    Put(Format(FEncodeInvalidChars ? L"_x%s_" : L"&#x%s;", LowerHexDigits(ch, 4)));
  else
    Put(ch);
}

void TKelpXMLRawWriter::WriteStartDocument(uint8_t standalone) {
  // The state moves to the prolog even when the declaration is omitted, so a second call raises in
  // both cases.
  Advance(tkStartDocument);
  if (FOmitXmlDeclaration || FDeclarationWritten)
    return;
  Put(L"<?xml version=\"1.0\" encoding=\"utf-8\"");
  // 0 leaves the attribute out, 1 writes "yes" and other values write "no".
  if (standalone != 0)
    Put(standalone == 1 ? L" standalone=\"yes\"" : L" standalone=\"no\"");
  Put(L"?>");
  FDeclarationWritten = true;
}

void TKelpXMLRawWriter::WriteStartElement(std::wstring_view prefix, std::wstring_view localName) {
  // A caller may start directly with the root element; the declaration is then written here
  // without a standalone attribute.
  if (FState == rsStart && !FOmitXmlDeclaration)
    WriteStartDocument(0);
  Advance(tkStartElement);
  bool elementOpen = !FElementScopes.empty();
  // A nested element gets a new line only with indentation on; the root gets one whenever a
  // declaration is in use, to separate the two. The level is raised afterwards, so the root has no
  // indentation and its children have one unit.
  if ((elementOpen && FIndent) || (!elementOpen && !FOmitXmlDeclaration))
    PutNewLine();
  ++FIndentLevel;
  Put(L'<');
  PutQualifiedName(prefix, localName);
  FElementScopes.push_back({std::wstring(prefix), std::wstring(localName)});
}

void TKelpXMLRawWriter::WriteEndElement() {
  // "/>" is possible only while the start tag is still open. Even an empty WriteString has closed
  // it, so that element ends as "<a></a>".
  if (FState != rsStartTag) {
    WriteFullEndElement();
    return;
  }
  Advance(tkEndElement);
  --FIndentLevel;
  FElementScopes.pop_back();
  Put(L"/>");
}

void TKelpXMLRawWriter::WriteFullEndElement() {
  // Advance adds the ">" only for child elements and content, so an open start tag has to be
  // completed here.
  if (FState == rsStartTag)
    Put(L'>');
  Advance(tkEndElement);
  --FIndentLevel;
  TElementScope scope = std::move(FElementScopes.back());
  FElementScopes.pop_back();
  // The end tag goes on its own line only after markup. Text has its ">" escaped, so "<a>text</a>"
  // stays on one line and gains no white space. The look back is valid right after a flush too,
  // because slot 0 keeps the last unit.
  if (FIndent && FBuffer[FBufferCount - 1] == L'>')
    PutNewLine();
  Put(L"</");
  PutQualifiedName(scope.Prefix, scope.LocalName);
  Put(L'>');
}

void TKelpXMLRawWriter::WriteStartAttribute(std::wstring_view prefix, std::wstring_view localName) {
  Advance(tkStartAttribute);
  // The open element already counts in FIndentLevel, so its attributes stand one level deeper than
  // its tag, followed by the separating blank.
  if (FNewLineOnAttributes)
    PutNewLine();
  Put(L' ');
  PutQualifiedName(prefix, localName);
  Put(L"=\"");
}

void TKelpXMLRawWriter::WriteEndAttribute() {
  Advance(tkEndAttribute);
  Put(L'"');
}

void TKelpXMLRawWriter::WriteString(const wchar_t* chars, int count) {
  // Runs even for empty text, so an open start tag is closed by it. Advance also sets the state
  // from which the escaping is chosen below.
  Advance(tkContent);
  if (count <= 0)
    return;
  PutChars(chars, count, FState == rsAttributeValue ? ccAttribute : ccText);
}

void TKelpXMLRawWriter::WriteCData(std::wstring_view text) {
  Advance(tkContent);
  Put(L"<![CDATA[");
  PutChars(text.data(), static_cast<int>(text.size()), ccCData);
  Put(L"]]>");
}

void TKelpXMLRawWriter::WriteComment(std::wstring_view text) {
  Advance(tkContent);
  Put(L"<!--");
  PutChars(text.data(), static_cast<int>(text.size()), ccComment);
  Put(L"-->");
}

void TKelpXMLRawWriter::WriteCharEntity(wchar_t ch) {
  Advance(tkContent);
  if (FCheckCharacters && !kpXMLHasClass(ch, xccCharData))
    RaiseInvalidChar(ch);
  Put(Format(L"&#x%s;", LowerHexDigits(ch, 4)));
}

void TKelpXMLRawWriter::WriteEntityRef(std::wstring_view name) {
  Advance(tkContent);
  Put(L'&');
  PutChars(name.data(), static_cast<int>(name.size()), ccMarkup);
  Put(L';');
}

// Does not test the halves; the well-formed writer does so before it calls. High D83D with low
// DE00 gives 0x1F600, written as "&#x01f600;".
void TKelpXMLRawWriter::WriteSurrogateCharEntity(wchar_t lowChar, wchar_t highChar) {
  Advance(tkContent);
  uint32_t code = kpXMLCombineSurrogates(lowChar, highChar);
  Put(Format(L"&#x%s;", LowerHexDigits(code & 0xFFFFFF, 6)));
}

// The range is checked before Advance, so a bad argument leaves the raw writer's state as it was.
// Raw text is not escaped, but line break handling and the check for invalid characters still
// apply.
void TKelpXMLRawWriter::WriteRaw(std::span<const wchar_t> buffer, int index, int count) {
  if (index < 0)
    throw EKelpXMLArgumentOutOfRangeException(std::wstring(L"index"));
  if (count < 0 || static_cast<size_t>(index) + static_cast<size_t>(count) > buffer.size())
    throw EKelpXMLArgumentOutOfRangeException(std::wstring(L"count"));
  Advance(tkContent);
  PutChars(buffer.data() + index, count, ccRaw);
}

void TKelpXMLRawWriter::WriteRaw(std::wstring_view text) {
  Advance(tkContent);
  PutChars(text.data(), static_cast<int>(text.size()), ccRaw);
}

// Hands the buffered text to the stream without closing an open start tag, so attributes can still
// follow.
void TKelpXMLRawWriter::Flush() {
  if (FState == rsClosed || FState == rsError)
    return;
  FlushBuffer();
}

// Does not end open elements; it writes what is buffered. A repeated call does nothing.
void TKelpXMLRawWriter::Close() {
  if (FState == rsClosed || FState == rsError)
    return;
  FlushBuffer();  // a failure leaves the state at Error and reaches the caller
  FState = rsClosed;
}

// --- TKelpXMLWellFormedWriter -----------------------------------------------------------------

TKelpXMLWellFormedWriter::TKelpXMLWellFormedWriter(TOwned<TKelpXMLRawWriter> inner)
    : FInner(std::move(inner)),
      FAttrNames(8),
      FElementStack(8),
      FNamespaces(8) {
  // The two prefixes that XML predefines sit at the bottom of the stack, so FindNamespace knows
  // them without a declaration. Entry 0 of the element stack stands for "no element open" and is
  // not popped.
  FNamespaces[0] = {std::wstring(NsXmlNs), L"xmlns"};
  FNamespaces[1] = {std::wstring(NsXml), L"xml"};
  FElementStack[0].PreviousNamespaceTop = 1;
}

TKelpXMLWellFormedWriter::~TKelpXMLWellFormedWriter() {
  try {
    if (GetWriteState() != xwsClosed)
      Close();
  } catch (...) {
    // The last resort after a missed Close; the raw writer's own destructor tries no further.
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"TKelpXMLWellFormedWriter");
  }
}

template <class TAction>
void TKelpXMLWellFormedWriter::Guarded(TAction&& action) {
  try {
    action();
  } catch (...) {
    FHasError = true;
    throw;
  }
}

TKelpXMLWriteState TKelpXMLWellFormedWriter::GetWriteState() {
  return FHasError ? xwsError : FInner->GetWriteState();
}

// Searches from the newest declaration down, so an inner element's binding hides an outer one for
// the same prefix. The reference points into FNamespaces and is good only until that vector grows.
const std::wstring& TKelpXMLWellFormedWriter::FindNamespace(const std::wstring& prefix) const {
  for (int i = FNamespaceTop; i >= 0; --i)
    if (FNamespaces[i].Prefix == prefix)
      return FNamespaces[i].NamespaceName;
  throw EKelpXMLException(Format(L"Unable to find namespace for the \"%s\" prefix", prefix));
}

// Checks prefixes once the attributes are complete, since a declaration may come after the
// attribute or element name that uses it. Outside an open start tag, and so also within an
// attribute value, it does nothing.
void TKelpXMLWellFormedWriter::CheckPendingStartTag() {
  if (GetWriteState() != xwsElement)
    return;
  std::vector<const std::wstring*> namespaceNames(FAttrCount, nullptr);
  bool anyPrefix = false;
  for (int i = 0; i < FAttrCount; ++i)
    if (!FAttrNames[i].Prefix.empty()) {
      anyPrefix = true;
      namespaceNames[i] = &FindNamespace(FAttrNames[i].Prefix);
    }
  // Catches attributes that differ in prefix but not in meaning: with p and q both bound to "u",
  // p:x and q:x are duplicates. Attributes without a prefix belong to no namespace and keep a null
  // entry, so they are skipped.
  if (anyPrefix)
    for (int i = 1; i < FAttrCount; ++i) {
      if (namespaceNames[i] == nullptr || namespaceNames[i]->empty())
        continue;
      for (int j = 0; j < i; ++j)
        if (namespaceNames[j] != nullptr && FAttrNames[j].LocalName == FAttrNames[i].LocalName &&
            *namespaceNames[j] == *namespaceNames[i])
          RaiseDuplicateAttribute(FAttrNames[i].Prefix, FAttrNames[i].LocalName);
    }
  const std::wstring& elementPrefix = FElementStack[FElementTop].Prefix;
  if (!elementPrefix.empty())
    FindNamespace(elementPrefix);
  // The list is used up, so a second call for the same tag has no attributes left to check.
  FAttrCount = 0;
}

// References and raw text are not collected in FNamespaceValue, so a declaration containing them
// would be recorded with a wrong name. They are refused there.
void TKelpXMLWellFormedWriter::CheckNotInNamespaceAttribute(const wchar_t* specified) const {
  if (FInNamespaceAttribute)
    throw EKelpXMLArgumentException(Format(L"The %s expected, but %s specified.", L"Namespace", specified));
}

void TKelpXMLWellFormedWriter::WriteStartDocument(uint8_t standalone) {
  Guarded([&] { FInner->WriteStartDocument(standalone); });
}

void TKelpXMLWellFormedWriter::WriteEndDocument() {
  Guarded([&] { FInner->WriteEndDocument(); });
}

void TKelpXMLWellFormedWriter::WriteStartElement(std::wstring_view prefix, std::wstring_view localName) {
  Guarded([&] {
    // The parent's start tag must be checked before the raw writer closes it and before this
    // element takes over the top of the stack.
    CheckPendingStartTag();
    CheckLocalName(localName);
    if (!prefix.empty())
      CheckName(prefix);
    FInner->WriteStartElement(prefix, localName);
    if (++FElementTop >= static_cast<int>(FElementStack.size()))
      FElementStack.resize(FElementStack.size() * 2);
    // Stores the namespace top from before this element's own declarations, which is the level
    // EndElement returns to.
    FElementStack[FElementTop] = {std::wstring(prefix), FNamespaceTop};
    FAttrCount = 0;
  });
}

void TKelpXMLWellFormedWriter::EndElement(bool full) {
  CheckPendingStartTag();
  if (FElementTop == 0) {
    static const wchar_t message[] = L"There was no XML start tag open.";
    if (full)
      throw EKelpXMLException(std::wstring(message));
    throw EKelpXMLArgumentException(std::wstring(message));
  }
  full ? FInner->WriteFullEndElement() : FInner->WriteEndElement();
  // Drops the namespaces declared on this element, so its prefixes are unknown to the siblings
  // that follow.
  FNamespaceTop = FElementStack[FElementTop].PreviousNamespaceTop;
  --FElementTop;
}

void TKelpXMLWellFormedWriter::WriteEndElement() {
  Guarded([&] { EndElement(false); });
}

void TKelpXMLWellFormedWriter::WriteFullEndElement() {
  Guarded([&] { EndElement(true); });
}

void TKelpXMLWellFormedWriter::WriteStartAttribute(std::wstring_view prefix, std::wstring_view localName) {
  Guarded([&] {
    CheckLocalName(localName);
    bool isDeclaration = false;
    if (!prefix.empty()) {
      CheckName(prefix);
      if (prefix == L"xmlns") {
        if (localName == L"xml" || localName == L"xmlns")
          throw EKelpXMLArgumentException(Format(L"The %s is invalid for local name", localName));
        isDeclaration = true;
      }
    } else if (localName == L"xmlns") {
      isDeclaration = true;
    }
    // Before anything of the attribute reaches the buffer, so a refused duplicate leaves no trace.
    for (int i = 0; i < FAttrCount; ++i)
      if (FAttrNames[i].LocalName == localName && FAttrNames[i].Prefix == prefix)
        RaiseDuplicateAttribute(prefix, localName);
    // For xmlns:p="u" the declared prefix is the local name "p"; for a plain xmlns it is empty,
    // the default namespace. The value is gathered by WriteString until WriteEndAttribute records
    // it.
    FInNamespaceAttribute = isDeclaration;
    FNamespacePrefix = isDeclaration && !prefix.empty() ? std::wstring(localName) : std::wstring();
    FNamespaceValue.clear();
    FInner->WriteStartAttribute(prefix, localName);
    if (FAttrCount >= static_cast<int>(FAttrNames.size()))
      FAttrNames.resize(FAttrNames.size() * 2);
    FAttrNames[FAttrCount++] = {std::wstring(localName), std::wstring(prefix)};
  });
}

void TKelpXMLWellFormedWriter::WriteEndAttribute() {
  Guarded([&] {
    if (FInNamespaceAttribute) {
      // The declaration becomes visible only now, when its value is complete. It lies above the
      // level stored for the current element, so it ends with that element.
      if (++FNamespaceTop >= static_cast<int>(FNamespaces.size()))
        FNamespaces.resize(FNamespaces.size() + 1);
      FNamespaces[FNamespaceTop] = {FNamespaceValue, FNamespacePrefix};
      FInNamespaceAttribute = false;
    }
    FInner->WriteEndAttribute();
  });
}

void TKelpXMLWellFormedWriter::WriteCData(std::wstring_view text) {
  Guarded([&] {
    CheckPendingStartTag();
    FInner->WriteCData(text);
  });
}

void TKelpXMLWellFormedWriter::WriteComment(std::wstring_view text) {
  Guarded([&] {
    CheckPendingStartTag();
    FInner->WriteComment(text);
  });
}

void TKelpXMLWellFormedWriter::WriteString(const wchar_t* chars, int count) {
  Guarded([&] {
    // Keeps the unescaped value, because namespace names are compared as the caller gave them.
    // Text may arrive in several calls and is joined.
    if (FInNamespaceAttribute && count > 0)
      FNamespaceValue.append(chars, count);
    FInner->WriteString(chars, count);
  });
}

void TKelpXMLWellFormedWriter::WriteCharEntity(wchar_t ch) {
  Guarded([&] {
    CheckPendingStartTag();
    // Half a pair cannot stand as a character reference; WriteSurrogateCharEntity takes both
    // halves.
    if (IsSurrogate(ch))
      RaiseMissingLowSurrogate();
    CheckNotInNamespaceAttribute(L"CharEntity");
    FInner->WriteCharEntity(ch);
  });
}

void TKelpXMLWellFormedWriter::WriteEntityRef(std::wstring_view name) {
  Guarded([&] {
    CheckPendingStartTag();
    if (name.empty())
      throw EKelpXMLArgumentException(std::wstring(L"The empty string is not a valid name."));
    CheckName(name);
    CheckNotInNamespaceAttribute(L"EntityRef");
    FInner->WriteEntityRef(name);
  });
}

void TKelpXMLWellFormedWriter::WriteSurrogateCharEntity(wchar_t lowChar, wchar_t highChar) {
  Guarded([&] {
    // The low half comes first in this method's parameters but second in those of the exception.
    if (!kpXMLIsHighSurrogate(highChar) || !IsLowSurrogateChar(lowChar))
      throw EKelpXMLInvalidSurrogatePairException(highChar, lowChar);
    CheckNotInNamespaceAttribute(L"CharEntity");
    FInner->WriteSurrogateCharEntity(lowChar, highChar);
  });
}

void TKelpXMLWellFormedWriter::WriteRaw(std::span<const wchar_t> buffer, int index, int count) {
  Guarded([&] {
    CheckPendingStartTag();
    if (buffer.data() == nullptr)
      throw EKelpXMLArgumentNullException(std::wstring(L"buffer"));
    if (index < 0)
      throw EKelpXMLArgumentOutOfRangeException(std::wstring(L"index"));
    // Subtracting in 64 bits avoids overflow of index plus count. With 4 units and index 6 the
    // remainder is -2, so even a count of 0 is refused.
    if (count < 0 || static_cast<int64_t>(count) > static_cast<int64_t>(buffer.size()) - index)
      throw EKelpXMLArgumentOutOfRangeException(std::wstring(L"count"));
    CheckNotInNamespaceAttribute(L"Raw");
    FInner->WriteRaw(buffer, index, count);
  });
}

void TKelpXMLWellFormedWriter::WriteRaw(std::wstring_view text) {
  Guarded([&] {
    CheckPendingStartTag();
    CheckNotInNamespaceAttribute(L"Raw");
    FInner->WriteRaw(text);
  });
}

void TKelpXMLWellFormedWriter::Close() {
  // After an error this returns without raising again, so it can be called during clean-up.
  TKelpXMLWriteState state = GetWriteState();
  if (state == xwsClosed || state == xwsError)
    return;
  Guarded([&] { FInner->Close(); });
}

void TKelpXMLWellFormedWriter::Flush() {
  Guarded([&] { FInner->Flush(); });
}
