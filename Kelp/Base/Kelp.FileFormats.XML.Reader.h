#pragma once
// The XML 1.0 pull reader: a caller fills the settings, asks CreateReader for a reader over a
// stream of bytes and calls Read until it returns False; each Read makes the next node current.
// Beside it: the name table whose atoms the parser compares by identity, the namespace manager
// with its scopes, the per-element context chain and the strict byte decoders of the input layer.
#include "Kelp.FileFormats.XML.Types.h"
#include "Platform.Objects.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The namespace names that Namespaces in XML binds to the prefixes xml and xmlns.
inline constexpr std::wstring_view NsXml = L"http://www.w3.org/XML/1998/namespace";
inline constexpr std::wstring_view NsXmlNs = L"http://www.w3.org/2000/xmlns/";

// A string stored once in a name table; equal texts of one table give the same atom, so atoms
// compare by identity. The empty text is one atom shared by every table (also the default value).
class TKelpXMLAtom {
public:
  TKelpXMLAtom() noexcept;

  const std::wstring& Text() const noexcept { return *FText; }
  bool IsEmpty() const noexcept { return FText->empty(); }

  friend bool operator==(TKelpXMLAtom a, TKelpXMLAtom b) noexcept { return a.FText == b.FText; }

private:
  friend class TKelpXMLNameTable;
  explicit TKelpXMLAtom(const std::wstring* text) noexcept : FText(text) {}
  const std::wstring* FText;
};

// Names, prefixes and namespace URIs, each stored once. Names are never removed; atoms stay valid
// while the table lives. The index grows with the content and hashes whole code units, so a
// lookup costs the same for any number or choice of names. Not locked: one thread.
class TKelpXMLNameTable : public TObject {
  PLATFORM_CLASS(TKelpXMLNameTable, TObject)
public:
  TKelpXMLNameTable();
  ~TKelpXMLNameTable() override;

  // The atom for Key, inserted when new.
  TKelpXMLAtom Intern(std::wstring_view key);
  // The atom for Buf[Start .. Start+Length-1]; no string is made unless the text is new.
  TKelpXMLAtom Intern(const wchar_t* buf, int start, int length);
  // The atom for Key, or the empty atom when Key was never interned.
  TKelpXMLAtom Find(std::wstring_view key) const;

  // Names held (the empty name is not one of them), and the slots of the index: always at least
  // twice as many.
  int Count() const noexcept { return static_cast<int>(FTexts.size()); }
  int Capacity() const noexcept { return static_cast<int>(FSlots.size()); }

private:
  struct TSlot {
    uint32_t Hash = 0;
    const std::wstring* Text = nullptr;  // null: free
  };
  std::deque<std::wstring> FTexts;  // grows at the end only, so atoms keep their address
  std::vector<TSlot> FSlots;        // open addressing; the size is a power of two

  size_t SlotOf(std::wstring_view key, uint32_t hash) const noexcept;
  void Grow();
};

// The name table's hash of Length code units: every bit of every unit counts.
uint32_t kpXMLNameHash(const wchar_t* text, size_t length) noexcept;

// Prefix declarations grouped in scopes that follow the element nesting. Scope 1 is the document
// level; the reader calls OpenScope for every start tag and CloseScope at its end.
class TKelpXMLNamespaceManager : public TObject {
  PLATFORM_CLASS(TKelpXMLNamespaceManager, TObject)
public:
  struct TNamespaceDeclaration {
    TKelpXMLAtom Prefix;
    TKelpXMLAtom Uri;  // empty: a declaration that does not bind
    int Scope;
    int Hidden;  // index of the declaration of the same prefix that this one hides, -1 for none
  };

  // Starts with "" (unbound), "xmlns" and "xml" bound to their reserved names. Names is not owned.
  explicit TKelpXMLNamespaceManager(TKelpXMLNameTable& names);

  int Scope() const noexcept { return FScope; }
  int Top() const noexcept { return FTop; }
  // True once there are more than 16 declarations: lookups then go through a map, for good.
  bool Mapped() const noexcept { return FMapped; }
  const TNamespaceDeclaration& Entry(int index) const { return FEntries.at(index); }

  void OpenScope() noexcept { ++FScope; }
  // Drops the current scope's declarations; False (and no change) at the outermost scope.
  bool CloseScope();
  // Binds Prefix to Uri in the current scope (a second declaration in the same scope replaces the
  // first). Raises EKelpXMLArgumentException for "xml" bound to any other name than NsXml and for
  // any declaration of "xmlns".
  void Declare(std::wstring_view prefix, std::wstring_view uri);
  // The namespace of the innermost binding declaration of Prefix, or the empty atom.
  TKelpXMLAtom Resolve(std::wstring_view prefix) const;
  TKelpXMLAtom Resolve(TKelpXMLAtom prefix) const;
  // Index of the innermost binding declaration of Prefix; -1 when none.
  int FindDeclaration(TKelpXMLAtom prefix) const;
  int FindDeclaration(std::wstring_view prefix) const;

private:
  std::unordered_map<std::wstring_view, int> FPrefixMap;  // views of the prefix atoms
  int FTop = 2;
  TKelpXMLNameTable& FNames;
  std::vector<TNamespaceDeclaration> FEntries;
  int FScope = 1;
  bool FMapped = false;
  TKelpXMLAtom FXml, FXmlNs, FNsXml;

  void Push(TKelpXMLAtom prefix, TKelpXMLAtom uri, int hidden);
  void StartMap();
};

enum TKelpXMLSpace : uint8_t { xsNone = 0, xsDefault = 1, xsPreserve = 2 };

// One element's scope of xml:space, xml:lang and the default namespace. The reader keeps the
// innermost one and owns the chain behind it: EnterContext makes a new one over the current,
// LeaveContext frees it and goes back to Outer.
class TXmlContext : public TObject {
  PLATFORM_CLASS(TXmlContext, TObject)
public:
  // Copies Space, Lang and DefaultNs from Outer (none: xsNone and empty texts) and links it.
  explicit TXmlContext(TXmlContext* outer = nullptr);

  // Frees Innermost and every context behind it.
  static void FreeChain(TXmlContext* innermost) noexcept;

  TKelpXMLSpace Space = xsNone;
  std::wstring Lang;
  TKelpXMLAtom DefaultNs;
  TXmlContext* Outer = nullptr;
};

enum TKelpXMLConformance : uint8_t { xcAuto = 0, xcFragment = 1, xcDocument = 2 };

// Reader settings, copied into the reader when it is created.
struct TKelpXMLReaderSettings {
  // The defaults; adjust field by field afterwards.
  static TKelpXMLReaderSettings Default() { return TKelpXMLReaderSettings(); }

  // Comments, CDATA sections and characters from numeric references must be XML characters.
  bool CheckChars = true;
  TKelpXMLConformance Conformance = xcDocument;
  // Code page the document is decoded with (0: detect). Its byte-order mark is still skipped, and
  // an encoding named in the XML declaration still replaces it when the code pages differ.
  UINT Encoding = 0;
  bool SkipComments = false;
  bool SkipInstructions = false;
  bool SkipBlankText = false;  // blank text outside xml:space="preserve" is passed over
  int LineOffset = 0;          // added to every reported line
  int PositionOffset = 0;      // added to the positions of the first line only
  int64_t MaxCharactersInDocument = 0;  // limit on decoded characters; 0 or less: none
  TKelpXMLNameTable* Names = nullptr;   // not owned; none: the reader makes its own
  bool Namespaces = true;
};

// Code pages the input layer knows by number.
inline constexpr UINT kpXMLCodePageUTF16LE = 1200;
inline constexpr UINT kpXMLCodePageUTF16BE = 1201;
inline constexpr UINT kpXMLCodePageUTF8 = 65001;

enum TKelpXMLDecodeStatus : uint8_t {
  dsDone,        // every byte decoded, or MaxChars reached
  dsIncomplete,  // stopped before a sequence that the bytes given do not finish
  dsInvalid,     // stopped before bytes that are no character of the encoding
};

struct TKelpXMLDecodeResult {
  int BytesUsed = 0;  // bytes of the characters made; decoding resumes there
  int CharsMade = 0;  // UTF-16 units written
  TKelpXMLDecodeStatus Status = dsDone;
};

// Strict decoding of a byte span into UTF-16. Decoders keep no state between calls, so one
// object serves any number of calls and a caller can decode the same bytes again to learn how
// many bytes N characters took. A surrogate pair is never split at MaxChars.
class TKelpXMLDecoder : public TObject {
  PLATFORM_CLASS(TKelpXMLDecoder, TObject)
public:
  // Decodes at most MaxChars units from Bytes[0 .. Count-1] into Dest. With Final, a sequence
  // cut off by the end of the bytes is dsInvalid instead of dsIncomplete.
  virtual TKelpXMLDecodeResult Decode(const uint8_t* bytes, int count, wchar_t* dest, int maxChars,
                                      bool final) const = 0;
  virtual UINT CodePage() const noexcept = 0;
  // The byte-order mark of the encoding; empty when it has none.
  virtual std::string_view Preamble() const noexcept { return {}; }
};

// A decoder for CodePage: UTF-8 (65001), UTF-16 LE (1200) and BE (1201) of our own, any other
// code page through the system when its characters take one or two bytes. Raises
// ENotSupportedException "Code page %u is not supported" for an unknown code page or one whose
// characters can take more than two bytes.
TOwned<TKelpXMLDecoder> kpXMLCreateDecoder(UINT codePage);
// The decoder used until the XML declaration has been read: one byte gives one unit (ASCII as
// itself, any byte above 7F as U+FFFD), so positions in bytes and units agree. Reports code page
// 20127 and never fails.
TOwned<TKelpXMLDecoder> kpXMLCreateProvisionalDecoder();

enum TKelpXMLNodeKind : uint8_t {
  nkNone = 0,              // before the first Read and after the end
  nkElement = 1,           // a start tag or an empty-element tag
  nkAttribute = 2,         // reached with NextAttribute
  nkText = 3,
  nkCData = 4,
  nkInstruction = 7,
  nkComment = 8,
  nkDocument = 9,          // never reported
  nkBlank = 13,            // blanks outside xml:space="preserve"
  nkSignificantBlank = 14, // blanks inside xml:space="preserve"
  nkEndElement = 15,       // an end tag (an empty-element tag has none)
  nkDeclaration = 17,      // the XML declaration; its pseudo-attributes are attribute nodes
};

enum TKelpXMLReaderStatus : uint8_t { rsInitial = 0, rsReading = 1, rsError = 2, rsEnd = 3 };

// The reader's decoded characters; a node value that is still a range keeps its buffer alive.
using TKelpXMLCharBuffer = std::shared_ptr<std::vector<wchar_t>>;

// One node the reader stands on. Its content is valid until the next call that moves the reader.
// The value is either a string or a range of a character buffer, made a string on first read.
class TKelpXMLNodeData : public TObject {
  PLATFORM_CLASS(TKelpXMLNodeData, TObject)
public:
  TKelpXMLNodeData() = default;

  bool IsSelfClosedElement() const noexcept { return Kind == nkElement && SelfClosed; }
  // The value as written in the node (not trimmed).
  const std::wstring& GetValue();
  // The same text without making it a string: a view valid until the next call that moves the
  // reader (or changes this node).
  std::wstring_view ValueView() const noexcept;
  // Prefix:LocalName (or LocalName without prefix), interned on first request.
  TKelpXMLAtom GetQualifiedName(TKelpXMLNameTable& names);

  void InitValueNode(TKelpXMLNodeKind kind, std::wstring value);
  void InitValueNode(TKelpXMLNodeKind kind, const TKelpXMLCharBuffer& buf, int start, int length);
  // As InitValueNode with Text's characters, taken rather than copied (see SwapValue).
  void InitValueNodeFrom(TKelpXMLNodeKind kind, std::wstring& text) noexcept;
  // LocalName must not be empty (EInvalidOperation: internal error).
  void InitNamedNode(TKelpXMLNodeKind kind, TKelpXMLAtom localName, TKelpXMLAtom prefix,
                     TKelpXMLAtom qualifiedName);
  void SetValue(std::wstring value);
  void SetValue(const TKelpXMLCharBuffer& buf, int start, int length);
  // The value becomes Text's characters, and Text gets the string the value held, so neither
  // string is copied and the room of both is used again.
  void SwapValue(std::wstring& text) noexcept;
  // Turns a buffer range into a string.
  void FixValue();
  // Empties the value; the string keeps its room.
  void ClearValue() noexcept;
  // Appends the value from the 0-based Offset (all of it for Offset <= 0); a range of the buffer
  // stays one.
  void AppendValueTo(int offset, std::wstring& builder) const;

  TKelpXMLCharBuffer Buf;
  int Depth = 0;
  bool SelfClosed = false;
  int Line = 0, Position = 0;
  int ValueLine = 0, ValuePosition = 0;  // attributes: the first character after the quote
  TKelpXMLAtom LocalName, NamespaceURI, QualifiedName, Prefix;
  wchar_t Quote = 0;
  TKelpXMLNodeKind Kind = nkNone;
  std::wstring Value;
  int ValueLen = 0;
  bool ValueReady = true;
  int ValueStart = -1;  // -1: Value holds the text
  bool OwnsContext = false;
};

// The reading interface. Lifecycle: CreateReader, Read until False, free. The stream must
// outlive the reader. Every well-formedness error raises EKelpXMLException with line and
// position; any exception that leaves Read or GetValue leaves the reader failed (Status rsError),
// and every further Read returns False.
class TKelpXMLReader : public TObject {
  PLATFORM_CLASS(TKelpXMLReader, TObject)
public:
  // A text reader over Stream from its current position. Raises EKelpXMLArgumentNullException
  // "input" for no stream, ENotImplemented "Not implemented" for UCS-4 and FE FF input, and the
  // reader's errors of detection, decoding and the size limit met in the first bytes.
  static TOwned<TKelpXMLReader> CreateReader(const TKelpXMLReaderSettings& settings, TStream* stream);

  TKelpXMLNodeData& CurrentNode() const noexcept { return *FCurrentNode; }
  TKelpXMLNameTable& Names() const noexcept { return *FNames; }
  TKelpXMLReaderStatus Status() const noexcept { return FStatus; }

  // The current node's value, trimmed of characters below 33 unless xml:space="preserve".
  virtual std::wstring GetValue() = 0;
  // The same text as a view, without a copy; valid until the next Read or Skip. Fails as Read
  // does while it completes a text longer than the buffer.
  virtual std::wstring_view GetValueView() = 0;
  // The untrimmed value of the current element's attribute; empty when there is none.
  virtual std::wstring GetAttr(std::wstring_view localName, std::wstring_view namespaceURI) = 0;
  // The namespace bound to Prefix here; empty when none or without namespaces.
  virtual std::wstring ResolvePrefix(std::wstring_view prefix) = 0;
  // From an attribute back to its element: True; otherwise False.
  virtual bool BackToElement() = 0;
  // To the next attribute of the current element: True; False and no change after the last.
  virtual bool NextAttribute() = 0;
  // Advances to the next node: True, or False at the end of the input and after an error.
  virtual bool Read() = 0;
  // Moves past the current element with its content, or reads one node.
  virtual void Skip();
  // By qualified name (with a colon) or by local name without prefix.
  virtual bool FindAttr(std::wstring_view name, std::wstring& value) = 0;
  // By namespace URI when it is given, else by local name and prefix.
  virtual bool FindAttr(std::wstring_view prefix, std::wstring_view localName,
                        std::wstring_view namespaceURI, std::wstring& value) = 0;

protected:
  TKelpXMLNodeData* FCurrentNode = nullptr;
  TKelpXMLNameTable* FNames = nullptr;
  TKelpXMLReaderStatus FStatus = rsInitial;
};
