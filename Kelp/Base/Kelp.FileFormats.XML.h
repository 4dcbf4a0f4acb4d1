#pragma once
// A small element tree for configuration-style XML and its three stored forms.
//
// Every node is an element with a name, an ordered attribute list, one text value and ordered
// child elements; comments, instructions and mixed content are not kept. TKelpXMLDocument is the
// root: it loads from XML text, SXML or BXML (chosen by the first four bytes) and saves as SXML or
// XML text. SXML keeps every name once in a table after the nodes; BXML is an older form that is
// only read.
//
// Lifecycle of a tree: New<TKelpXMLDocument>(), LoadFromStream or Add calls, SaveToStream, kpFree.
// Freeing any node frees its subtree and first takes it out of its parent.
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.FileFormats.XML.Writer.h"
#include "Platform.Objects.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "Only one Root available"
PLATFORM_DECLARE_EXCEPTION(EKelpXMLDocument, Exception)

// A name stored once and shared by every node and attribute that carries it: the loaders give
// all elements and attributes of one name the same stored text. Empty by default; copying shares.
class TKelpXMLName {
public:
  TKelpXMLName() noexcept = default;
  TKelpXMLName(std::wstring_view text);
  TKelpXMLName(const wchar_t* text) : TKelpXMLName(std::wstring_view(text)) {}
  TKelpXMLName(const std::wstring& text) : TKelpXMLName(std::wstring_view(text)) {}

  const std::wstring& Text() const noexcept;

private:
  std::shared_ptr<const std::wstring> FText;  // null: the empty name
};

class TKelpXMLAttribute : public TObject {
  PLATFORM_CLASS(TKelpXMLAttribute, TObject)
public:
  const std::wstring& Name() const noexcept { return FName.Text(); }
  void SetName(TKelpXMLName name) noexcept { FName = std::move(name); }
  const std::wstring& Value() const noexcept { return FValue; }
  void SetValue(std::wstring value) noexcept { FValue = std::move(value); }

private:
  TKelpXMLName FName;
  std::wstring FValue;
};

// The attributes of one node in insertion order; it owns and frees them. Duplicate names are
// allowed. The list itself is made with the first attribute, so a node without any pays nothing.
class TKelpXMLAttributes : public TObject {
  PLATFORM_CLASS(TKelpXMLAttributes, TObject)
public:
  TKelpXMLAttributes() = default;

  int Count() const noexcept { return FItems ? FItems->Count() : 0; }
  // The attribute at Index; null when Index is outside 0..Count-1.
  TKelpXMLAttribute* GetItem(int index) const noexcept;

  // A new empty attribute, appended.
  TKelpXMLAttribute* Add();
  // Add with both fields set.
  TKelpXMLAttribute* AddValue(TKelpXMLName name, std::wstring value);
  // The first attribute whose name equals Name, ignoring the case of a-z only.
  bool Find(std::wstring_view name, TKelpXMLAttribute*& attribute) const;
  // The found attribute's value, else Default.
  std::wstring GetValue(std::wstring_view name, std::wstring_view defaultValue) const;
  // Same count, and every attribute of this list found by name in Obj with an equal value
  // (case-sensitive); the order does not matter.
  bool Equals(const TObject* obj) const;
  // Room for Count attributes without growing.
  void Reserve(int count);

private:
  using TAttributeList = TKelpObjectListOf<TKelpXMLAttribute>;
  TOwned<TAttributeList> FItems;  // owning; absent until the first attribute

  TAttributeList& Items();
};

class TKelpXMLNode : public TObject {
  PLATFORM_CLASS(TKelpXMLNode, TObject)
public:
  // Remembers Parent without joining its children (Add does that).
  explicit TKelpXMLNode(TKelpXMLNode* parent = nullptr);
  // Leaves the parent's children, then frees the attributes and the whole subtree.
  ~TKelpXMLNode() override;

  TKelpXMLAttributes& Attributes() noexcept { return FAttributes; }
  const TKelpXMLAttributes& Attributes() const noexcept { return FAttributes; }
  const std::wstring& NodeName() const noexcept { return FNodeName.Text(); }
  void SetNodeName(TKelpXMLName name) noexcept { FNodeName = std::move(name); }
  const std::wstring& NodeValue() const noexcept { return FNodeValue; }
  void SetNodeValue(std::wstring value) noexcept { FNodeValue = std::move(value); }
  TKelpXMLNode* Parent() const noexcept { return FParent; }
  // Moves the node to the end of NewParent's children (none: detaches it, not freed). Does
  // nothing when NewParent is this node, its current parent or one of its descendants.
  void SetParent(TKelpXMLNode* newParent);

  // Number of children.
  int GetCount() const noexcept { return FChildren ? FChildren->Count() : 0; }
  // The child at Index; null when out of range.
  TKelpXMLNode* GetNode(int index) const noexcept;
  // The first child whose name equals Name, ignoring the case of a-z only.
  bool FindNode(std::wstring_view name, TKelpXMLNode*& node) const;
  TKelpXMLNode* NodeByName(std::wstring_view name) const;
  // Follows Names from this node child by child; with CanCreate a missing step is added. False
  // with Node null for an empty path or a missing step.
  bool FindNodeByPath(std::span<const std::wstring> names, TKelpXMLNode*& node, bool canCreate);

  // A new child named Name, appended and returned.
  virtual TKelpXMLNode* Add(TKelpXMLName name);
  // Frees every child; the attributes and the value stay.
  virtual void Clear();
  // Obj of exactly this class, with equal attributes, name and value, and equal children in the
  // same order.
  virtual bool Equals(const TObject* obj) const;

  // Room for Count children without growing.
  void ReserveChildren(int count);

private:
  using TNodeList = TKelpObjectListOf<TKelpXMLNode>;

  TOwned<TNodeList> FChildren;  // owning; absent until the first child
  TKelpXMLAttributes FAttributes;
  TKelpXMLName FNodeName;
  std::wstring FNodeValue;
  TKelpXMLNode* FParent;

  void Append(TKelpXMLNode* child);
  void Unlink(TKelpXMLNode* child) noexcept;
  bool HasDescendant(const TKelpXMLNode* node) const noexcept;
  bool SameContent(const TKelpXMLNode& other) const;
  void FreeChildren() noexcept;
  static void TakeNodes(TNodeList& list, std::vector<TKelpXMLNode*>& pending) noexcept;
};

inline constexpr uint8_t kpXMLSaveFormatSXML = 0;
inline constexpr uint8_t kpXMLSaveFormatText = 1;

// Four bytes passed by value; Reserved is read by neither writer.
struct TKelpXMLSaveSettings {
  uint8_t Reserved = 0;
  bool NewLineOnAttributes = false;
  bool Indent = false;
  uint8_t Format = kpXMLSaveFormatSXML;  // kpXMLSaveFormatSXML or kpXMLSaveFormatText
};
static_assert(sizeof(TKelpXMLSaveSettings) == 4);

class TKelpXMLDocument : public TKelpXMLNode {
  PLATFORM_CLASS(TKelpXMLDocument, TKelpXMLNode)
public:
  TKelpXMLDocument();
  ~TKelpXMLDocument() override;
  // New document, then LoadFromStream(Stream); raises what loading raises.
  static TOwned<TKelpXMLDocument> CreateFromStream(TStream* stream);

  bool AllowMultipleRoots() const noexcept { return FAllowMultipleRoots; }
  void SetAllowMultipleRoots(bool value) noexcept { FAllowMultipleRoots = value; }

  // EKelpXMLDocument "Only one Root available" when a root exists and several are not allowed.
  TKelpXMLNode* Add(TKelpXMLName name) override;

  void LoadFromStream(TStream* stream) { LoadFromStream(stream, 0); }
  // Clears, then loads by the first four bytes: "SXML", "BXML", else XML text decoded with the
  // code page Encoding (0: detected). Fewer than four bytes leave the document empty. Text raises
  // nothing: whatever the reader refuses (badly formed text, an encoding it cannot decode, a
  // failing stream) keeps what was read before and goes to the log. Damaged or short binary
  // data raises EReadError (a second root EKelpXMLDocument) and keeps the nodes built.
  virtual void LoadFromStream(TStream* stream, UINT encoding);
  // Writes the top-level elements in the form of Settings.Format. Raises
  // EArgumentOutOfRangeException for any other format before writing, the writer's errors (a
  // second root in text is an invalid state) and EWriteError when the stream refuses bytes.
  virtual void SaveToStream(TStream* stream, TKelpXMLSaveSettings settings);

private:
  bool FAllowMultipleRoots = false;

  void LoadText(TStream* stream, UINT encoding);
};

// Serializes a document into a stream. Lifecycle: create for a stream, Build once, free.
class TKelpXMLBuilder : public TObject {
  PLATFORM_CLASS(TKelpXMLBuilder, TObject)
public:
  TKelpXMLBuilder(TStream* stream, TKelpXMLSaveSettings settings);

  virtual void Build(const TKelpXMLDocument& document) = 0;
};

// XML text through a raw writer without character checks; a node's text comes before its
// children. Build raises the writer's errors, the name check's EKelpXMLException for an element
// or attribute name that is no XML name (binary forms hold any text as a name), before anything
// of it is written, and, at the end, EWriteError for a failed write.
class TKelpTextXMLBuilder : public TKelpXMLBuilder {
  PLATFORM_CLASS(TKelpTextXMLBuilder, TKelpXMLBuilder)
public:
  TKelpTextXMLBuilder(TStream* stream, TKelpXMLSaveSettings settings);

  void Build(const TKelpXMLDocument& document) override;

private:
  TOwned<TKelpXMLWriter> FWriter;
};

// SXML at the stream's position; the stream must be able to seek back over what was written.
// Build raises EWriteError when the stream refuses bytes.
class TKelpBinaryXMLBuilder : public TKelpXMLBuilder {
  PLATFORM_CLASS(TKelpBinaryXMLBuilder, TKelpXMLBuilder)
public:
  TKelpBinaryXMLBuilder(TStream* stream, TKelpXMLSaveSettings settings);

  void Build(const TKelpXMLDocument& document) override;

private:
  TStream* FStream;
  TOwned<TKelpStringIndexes> FNames;  // case-sensitive names to their index in the name table

  uint32_t NameIndex(const std::wstring& name);
  void WriteNode(const TKelpXMLNode& node);
  void WriteNameTable();
};

// SXML after its magic. Raises EReadError for a stream that ends early or holds a count, length
// or name index that does not fit what remains; the document keeps the nodes built until then.
class TKelpBinaryXMLParser {
public:
  TKelpBinaryXMLParser() = delete;
  static void Parse(TKelpXMLDocument& document, TStream& stream);
};

// BXML after its magic; fails as TKelpBinaryXMLParser.
class TKelpLegacyBinaryXMLParser {
public:
  TKelpLegacyBinaryXMLParser() = delete;
  static void Parse(TKelpXMLDocument& document, TStream& stream);
};

// The SXML integer: 7 bits per byte, least significant first, high bit set when more follow.
void kpXMLWriteVarint(TStream& stream, uint32_t value);
// EReadError when the stream ends early, after five bytes that still ask for more, or for a value
// beyond 32 bits.
uint32_t kpXMLReadVarint(TStream& stream);
