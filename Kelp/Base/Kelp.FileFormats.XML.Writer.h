#pragma once
// Forward-only XML text output, always UTF-8 without a byte-order mark.
//
// TKelpXMLRawWriter produces the characters (escaping by context, new-line handling, indentation,
// the XML declaration) into its own buffer and refuses calls in the wrong order; the
// well-formed writer wraps one and checks names, namespace prefixes and duplicate attributes.
//
// Lifecycle: TKelpXMLWriter::Create(stream, settings), write calls, Close (raises when the last
// buffer cannot be written), free. Freeing without Close writes out the buffer too, but swallows
// a write error, so callers that report success call Close first.
#include "Kelp.FileFormats.XML.Types.h"
#include "Platform.Objects.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A high surrogate that is not followed by a low one, or a pair given out of range: the message
// "The surrogate pair (%s, %s) is invalid. ..." with both code units as four lowercase hex digits.
class EKelpXMLInvalidSurrogatePairException : public EKelpXMLArgumentException {
public:
  EKelpXMLInvalidSurrogatePairException(wchar_t highChar, wchar_t lowChar);
  const wchar_t* ClassName() const noexcept override { return L"EKelpXMLInvalidSurrogatePairException"; }
};

enum TKelpXMLNewLineHandling : uint8_t {
  xnlReplace = 0,   // line breaks in text become NewLineChars; attribute values entitize them
  xnlEntitize = 1,  // CR in text becomes &#xD;
  xnlNone = 2,      // line breaks are written as they are, in attribute values too
};

struct TKelpXMLWriterSettings {
  bool CheckCharacters = true;     // characters XML does not allow raise instead of being escaped
  bool CheckWellFormed = true;     // the factory wraps the raw writer in the well-formed writer
  bool EncodeInvalidChars = true;  // unchecked invalid characters in text/values as "_xhhhh_"
  std::wstring IndentChars = L"\t";
  std::wstring NewLineChars = L"\r\n";
  TKelpXMLNewLineHandling NewLineHandling = xnlReplace;
  bool NewLineOnAttributes = false;
  bool Indent = false;
  bool OmitXmlDeclaration = false;

  static TKelpXMLWriterSettings Default() { return {}; }
};

enum TKelpXMLWriteState : uint8_t {
  xwsStart = 0,
  xwsProlog = 1,
  xwsElement = 2,  // a start tag is open
  xwsAttribute = 3,
  xwsContent = 4,
  xwsClosed = 5,
  xwsError = 6,
};

// Refuses what is no XML name, with the well-formed writer's errors: EKelpXMLArgumentException
// "The empty string is not a valid local name." for an empty name, EKelpXMLException "Invalid
// name character in ..." unless it is a name-start character or ":" followed by name characters
// or ":" (a prefixed name counts as one name here). The raw writer copies names as they are, so
// whoever hands it names from outside checks them with this first.
void kpXMLCheckName(std::wstring_view name);

class TKelpXMLWriter : public TObject {
  PLATFORM_CLASS(TKelpXMLWriter, TObject)
public:
  // A raw writer for Stream (not owned), wrapped in a well-formed writer when
  // Settings.CheckWellFormed is set.
  static TOwned<TKelpXMLWriter> Create(TStream* stream, const TKelpXMLWriterSettings& settings);

  virtual TKelpXMLWriteState GetWriteState() = 0;
  // Standalone: 0 none, 1 yes, anything else no.
  virtual void WriteStartDocument(uint8_t standalone) = 0;
  virtual void WriteEndDocument() = 0;
  virtual void WriteStartElement(std::wstring_view prefix, std::wstring_view localName) = 0;
  // "/>" while the start tag is open, else as WriteFullEndElement.
  virtual void WriteEndElement() = 0;
  virtual void WriteFullEndElement() = 0;
  virtual void WriteStartAttribute(std::wstring_view prefix, std::wstring_view localName) = 0;
  virtual void WriteEndAttribute() = 0;
  virtual void WriteCData(std::wstring_view text) = 0;
  virtual void WriteComment(std::wstring_view text) = 0;
  // Element text, or the value inside an open attribute; nothing more for Count <= 0.
  virtual void WriteString(const wchar_t* chars, int count) = 0;
  virtual void WriteCharEntity(wchar_t ch) = 0;
  virtual void WriteEntityRef(std::wstring_view name) = 0;
  // Buffer[Index .. Index+Count-1] without escaping; out-of-range arguments raise
  // EKelpXMLArgumentOutOfRangeException ("index" / "count"), no buffer EKelpXMLArgumentNullException.
  virtual void WriteRaw(std::span<const wchar_t> buffer, int index, int count) = 0;
  virtual void WriteRaw(std::wstring_view text) = 0;
  virtual void WriteSurrogateCharEntity(wchar_t lowChar, wchar_t highChar) = 0;
  // Writes out what is buffered and ends the writer; raises when the stream refuses the bytes.
  virtual void Close() {}
  // Writes out what is buffered; raises when the stream refuses the bytes.
  virtual void Flush() {}

  void WriteStartElement(std::wstring_view localName) { WriteStartElement({}, localName); }
  void WriteString(std::wstring_view text) { WriteString(text.data(), static_cast<int>(text.size())); }
  void WriteAttributeString(std::wstring_view localName, std::wstring_view value);
};

// Every write call may raise: Exception "Invalid state (FState = %d, AToken = %d)" for a call out
// of order (the writer then stays in the error state), EKelpXMLArgumentException for characters
// XML does not allow (with CheckCharacters) and the stream's EWriteError when a full buffer
// cannot be written (error state too).
class TKelpXMLRawWriter : public TKelpXMLWriter {
  PLATFORM_CLASS(TKelpXMLRawWriter, TKelpXMLWriter)
public:
  static constexpr int BufferSize = 65536;

  TKelpXMLRawWriter(TStream* stream, const TKelpXMLWriterSettings& settings);
  // Close, with a write error swallowed.
  ~TKelpXMLRawWriter() override;

  using TKelpXMLWriter::WriteStartElement;
  using TKelpXMLWriter::WriteString;

  TKelpXMLWriteState GetWriteState() override;
  void WriteStartDocument(uint8_t standalone) override;
  void WriteEndDocument() override {}
  void WriteStartElement(std::wstring_view prefix, std::wstring_view localName) override;
  void WriteEndElement() override;
  void WriteFullEndElement() override;
  void WriteStartAttribute(std::wstring_view prefix, std::wstring_view localName) override;
  void WriteEndAttribute() override;
  void WriteCData(std::wstring_view text) override;
  void WriteComment(std::wstring_view text) override;
  void WriteString(const wchar_t* chars, int count) override;
  void WriteCharEntity(wchar_t ch) override;
  void WriteEntityRef(std::wstring_view name) override;
  void WriteRaw(std::span<const wchar_t> buffer, int index, int count) override;
  void WriteRaw(std::wstring_view text) override;
  void WriteSurrogateCharEntity(wchar_t lowChar, wchar_t highChar) override;
  // Nothing once closed or failed. A failed write leaves the writer in the error state and raises.
  void Close() override;
  void Flush() override;

private:
  enum TState : uint8_t {
    rsStart, rsAfterRoot, rsProlog, rsStartTag, rsContent, rsAttribute, rsAttributeValue, rsClosed, rsError
  };
  enum TToken : uint8_t {
    tkStartDocument = 0, tkStartElement = 2, tkEndElement = 3, tkStartAttribute = 4, tkEndAttribute = 5,
    tkContent = 6
  };
  enum TCharContext : uint8_t { ccText, ccAttribute, ccCData, ccComment, ccRaw, ccMarkup };
  struct TElementScope {
    std::wstring Prefix;
    std::wstring LocalName;
  };

  TStream* FStream;
  TState FState = rsStart;
  bool FDeclarationWritten = false;
  std::vector<TElementScope> FElementScopes;
  // Position 0 keeps the last character written before the latest flush, so a look at the
  // previous character works right after a flush too.
  std::vector<wchar_t> FBuffer;
  int FBufferCount = 1;
  std::vector<char> FBytes;
  int FIndentLevel = 0;
  bool FCheckCharacters;
  bool FEncodeInvalidChars;
  std::wstring FIndentChars;
  std::wstring FNewLineChars;
  TKelpXMLNewLineHandling FNewLineHandling;
  bool FNewLineOnAttributes;
  bool FIndent;
  bool FOmitXmlDeclaration;

  void Advance(TToken token);
  void FlushBuffer();
  void Reserve(int count);
  void Put(wchar_t ch);
  void Put(std::wstring_view text);
  void PutRun(const wchar_t* chars, int count);
  void PutNewLine();
  void PutQualifiedName(std::wstring_view prefix, std::wstring_view localName);
  void PutChars(const wchar_t* chars, int count, TCharContext context);
  int PutSpecial(const wchar_t* chars, int count, int index, TCharContext context, int& cdataBrackets);
  int PutByCommonRule(const wchar_t* chars, int count, int index, TCharContext context);
  void PutInvalidChar(wchar_t ch, TCharContext context);
};

// Checks what the raw writer cannot: names (EKelpXMLException "Invalid name character in ..."),
// prefixes bound by a namespace declaration ("Unable to find namespace for the ... prefix"),
// duplicate attributes (refused before any of the attribute is written) and the arguments of
// entity and raw calls. After any failed call GetWriteState answers xwsError and Close does
// nothing; freeing it still frees the raw writer, which writes out its buffer.
class TKelpXMLWellFormedWriter : public TKelpXMLWriter {
  PLATFORM_CLASS(TKelpXMLWellFormedWriter, TKelpXMLWriter)
public:
  explicit TKelpXMLWellFormedWriter(TOwned<TKelpXMLRawWriter> inner);
  ~TKelpXMLWellFormedWriter() override;

  using TKelpXMLWriter::WriteStartElement;
  using TKelpXMLWriter::WriteString;

  TKelpXMLWriteState GetWriteState() override;
  void WriteStartDocument(uint8_t standalone) override;
  void WriteEndDocument() override;
  void WriteStartElement(std::wstring_view prefix, std::wstring_view localName) override;
  // "There was no XML start tag open." at the document level.
  void WriteEndElement() override;
  void WriteFullEndElement() override;
  void WriteStartAttribute(std::wstring_view prefix, std::wstring_view localName) override;
  void WriteEndAttribute() override;
  void WriteCData(std::wstring_view text) override;
  void WriteComment(std::wstring_view text) override;
  void WriteString(const wchar_t* chars, int count) override;
  void WriteCharEntity(wchar_t ch) override;
  void WriteEntityRef(std::wstring_view name) override;
  void WriteRaw(std::span<const wchar_t> buffer, int index, int count) override;
  void WriteRaw(std::wstring_view text) override;
  void WriteSurrogateCharEntity(wchar_t lowChar, wchar_t highChar) override;
  void Close() override;
  void Flush() override;

private:
  struct TAttrName {
    std::wstring LocalName;
    std::wstring Prefix;
  };
  struct TElementScope {
    std::wstring Prefix;
    int PreviousNamespaceTop;
  };
  struct TNamespace {
    std::wstring NamespaceName;
    std::wstring Prefix;
  };

  TOwned<TKelpXMLRawWriter> FInner;
  bool FHasError = false;
  int FAttrCount = 0;
  std::vector<TAttrName> FAttrNames;
  bool FInNamespaceAttribute = false;
  std::wstring FNamespacePrefix;
  std::wstring FNamespaceValue;
  std::vector<TElementScope> FElementStack;
  int FElementTop = 0;
  std::vector<TNamespace> FNamespaces;
  int FNamespaceTop = 1;

  template <class TAction>
  void Guarded(TAction&& action);
  void CheckPendingStartTag();
  const std::wstring& FindNamespace(const std::wstring& prefix) const;
  void CheckNotInNamespaceAttribute(const wchar_t* specified) const;
  void EndElement(bool full);
};
