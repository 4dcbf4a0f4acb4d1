#include "Kelp.FileFormats.XML.h"

#include "Kelp.Utils.Logger.h"

#include "Kelp.FileFormats.XML.Reader.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Stream.h"
#include "Platform.Format.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace {

constexpr uint8_t kFlagAttributes = 1;
constexpr uint8_t kFlagChildren = 2;
constexpr uint8_t kFlagText = 4;

constexpr char kMagicSXML[4] = {'S', 'X', 'M', 'L'};
constexpr char kMagicBXML[4] = {'B', 'X', 'M', 'L'};

// Damaged binary data fails the same way as a stream that ends early.
[[noreturn]] void RaiseReadError() { throw EReadError(L"Stream read error"); }

int64_t Remaining(TStream& stream) { return stream.Size() - stream.Position(); }

bool SameName(std::wstring_view a, std::wstring_view b) {
  return kpSameTextASCII(a.data(), b.data(), a.size(), b.size());
}

std::string ToAnsi(std::wstring_view text) {
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(std::max(size, 0)), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring FromAnsi(std::string_view bytes) {
  if (bytes.empty())
    return {};
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  std::wstring result(static_cast<size_t>(std::max(size, 0)), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, result.data(), size);
  return result;
}

uint8_t ReadByte(TStream& stream) {
  uint8_t value = 0;
  stream.ReadBuffer(&value, 1);
  return value;
}

// A count of items that each take at least MinItemBytes: more than the stream still holds is
// damage, found before anything is allocated for it.
void CheckItemsFit(TStream& stream, int64_t count, int64_t minItemBytes) {
  if (count < 0 || count * minItemBytes > Remaining(stream))
    RaiseReadError();
}

// Walks the subtree below Root depth-first without recursion, so a deep tree cannot exhaust the
// stack: Enter before a node's children, Leave after them.
template <class TEnter, class TLeave>
void WalkBelow(const TKelpXMLNode& root, TEnter&& enter, TLeave&& leave) {
  struct TFrame {
    const TKelpXMLNode* Node;
    int Next;
  };
  std::vector<TFrame> stack{{&root, 0}};
  while (!stack.empty()) {
    TFrame& top = stack.back();
    if (top.Next >= top.Node->GetCount()) {
      const TKelpXMLNode* done = top.Node;
      stack.pop_back();
      if (!stack.empty())
        leave(*done);
      continue;
    }
    const TKelpXMLNode* child = top.Node->GetNode(top.Next++);
    enter(*child);
    stack.push_back({child, 0});
  }
}

// Children still to be read for one parent of a binary stream; the readers keep a stack of these
// instead of recursing, so the nesting of a damaged stream cannot exhaust the stack.
struct TPendingChildren {
  TKelpXMLNode* Parent;
  int32_t Left;
};
using TPendingStack = std::vector<TPendingChildren>;

// ---- SXML reading ---------------------------------------------------------------------------

using TNameTable = std::vector<TKelpXMLName>;

// Any varint count beyond the signed 32-bit range is damage: the writer never produces one.
int32_t ReadSXMLCount(TStream& stream, int64_t minItemBytes) {
  const uint32_t count = kpXMLReadVarint(stream);
  if (count > INT32_MAX)
    RaiseReadError();
  CheckItemsFit(stream, count, minItemBytes);
  return static_cast<int32_t>(count);
}

const TKelpXMLName& ReadSXMLName(TStream& stream, const TNameTable& names) {
  const uint32_t index = kpXMLReadVarint(stream);
  if (index >= names.size())
    RaiseReadError();
  return names[index];
}

TNameTable ReadSXMLNameTable(TStream& stream) {
  const int32_t count = ReadSXMLCount(stream, 1);
  TNameTable names;
  names.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = ReadSXMLCount(stream, 1);
    names.push_back(FromAnsi(TKelpStreamHelper::ReadStringA(stream, length)));
  }
  return names;
}

// Every child takes at least its name index and its flags.
void ReadSXMLChildCount(TStream& stream, TKelpXMLNode& parent, TPendingStack& pending) {
  const int32_t count = ReadSXMLCount(stream, 2);
  if (count <= 0)
    return;
  parent.ReserveChildren(count);
  pending.push_back({&parent, count});
}

void ReadSXMLNodeBody(TStream& stream, TKelpXMLNode& node, const TNameTable& names, TPendingStack& pending) {
  const uint8_t flags = ReadByte(stream);
  if (flags & kFlagText)
    node.SetNodeValue(TKelpStreamHelper::ReadString(stream, ReadSXMLCount(stream, 2)));
  if (flags & kFlagAttributes) {
    const int32_t count = ReadSXMLCount(stream, 2);
    node.Attributes().Reserve(count);
    for (int32_t i = 0; i < count; ++i) {
      TKelpXMLAttribute* attribute = node.Attributes().Add();
      attribute->SetName(ReadSXMLName(stream, names));
      attribute->SetValue(TKelpStreamHelper::ReadString(stream, ReadSXMLCount(stream, 2)));
    }
  }
  if (flags & kFlagChildren)
    ReadSXMLChildCount(stream, node, pending);
}

// ---- BXML reading ---------------------------------------------------------------------------

// BXML repeats every name in full; names of the same bytes share one stored name.
class TBXMLNames {
public:
  const TKelpXMLName& Read(TStream& stream) {
    auto [it, added] = FNames.try_emplace(TKelpStreamHelper::ReadStringWithLengthA(stream));
    if (added)
      it->second = TKelpXMLName(FromAnsi(it->first));
    return it->second;
  }

private:
  std::unordered_map<std::string, TKelpXMLName> FNames;
};

// Every element takes at least its 16-bit name length and its flags.
void ReadBXMLChildCount(TStream& stream, TKelpXMLNode& parent, TPendingStack& pending) {
  const int32_t count = TKelpStreamHelper::ReadInt32(stream);
  if (count <= 0)
    return;
  CheckItemsFit(stream, count, 3);
  parent.ReserveChildren(count);
  pending.push_back({&parent, count});
}

void ReadBXMLNodeBody(TStream& stream, TKelpXMLNode& node, TBXMLNames& names, TPendingStack& pending) {
  const uint8_t flags = ReadByte(stream);
  if (flags & kFlagText)
    node.SetNodeValue(TKelpStreamHelper::ReadString(stream, TKelpStreamHelper::ReadInt32(stream)));
  if (flags & kFlagAttributes) {
    const int32_t count = TKelpStreamHelper::ReadInt32(stream);
    // Each attribute holds two 16-bit lengths.
    CheckItemsFit(stream, count, 4);
    node.Attributes().Reserve(count);
    for (int32_t i = 0; i < count; ++i) {
      TKelpXMLAttribute* attribute = node.Attributes().Add();
      attribute->SetName(names.Read(stream));
      attribute->SetValue(TKelpStreamHelper::ReadStringWithLength(stream));
    }
  }
  if (flags & kFlagChildren)
    ReadBXMLChildCount(stream, node, pending);
}

// Reads children as long as any parent waits for some; ReadChild reads one child of Parent.
template <class TReadChild>
void ReadPending(TPendingStack& pending, TReadChild&& readChild) {
  while (!pending.empty()) {
    TPendingChildren& top = pending.back();
    if (top.Left <= 0) {
      pending.pop_back();
      continue;
    }
    --top.Left;
    readChild(*top.Parent);  // may push, so Top is not used afterwards
  }
}

}  // namespace

// ---- Varints ----------------------------------------------------------------------------------

void kpXMLWriteVarint(TStream& stream, uint32_t value) {
  uint8_t bytes[5];
  int count = 0;
  do {
    uint8_t group = value & 0x7F;
    value >>= 7;
    if (value != 0)
      group |= 0x80;
    bytes[count++] = group;
  } while (value != 0);
  stream.WriteBuffer(bytes, count);
}

uint32_t kpXMLReadVarint(TStream& stream) {
  uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8_t group = ReadByte(stream);
    // The fifth byte has room for the top 4 bits only and must end the number.
    if (i == 4 && (group & 0xF0) != 0)
      RaiseReadError();
    value |= static_cast<uint32_t>(group & 0x7F) << (7 * i);
    if ((group & 0x80) == 0)
      return value;
  }
  RaiseReadError();
}

// ---- TKelpXMLAttributes -------------------------------------------------------------------------

TKelpXMLName::TKelpXMLName(std::wstring_view text)
    : FText(text.empty() ? nullptr : std::make_shared<const std::wstring>(text)) {}

const std::wstring& TKelpXMLName::Text() const noexcept {
  static const std::wstring empty;
  return FText ? *FText : empty;
}

TKelpXMLAttributes::TAttributeList& TKelpXMLAttributes::Items() {
  if (!FItems)
    FItems.reset(New<TAttributeList>(true));
  return *FItems;
}

TKelpXMLAttribute* TKelpXMLAttributes::GetItem(int index) const noexcept {
  if (index < 0 || index >= Count())
    return nullptr;
  return FItems->GetItem(index);
}

TKelpXMLAttribute* TKelpXMLAttributes::Add() {
  TAttributeList& items = Items();
  TOwned<TKelpXMLAttribute> attribute = MakeOwned<TKelpXMLAttribute>();
  items.Add(attribute.get());
  return attribute.release();
}

TKelpXMLAttribute* TKelpXMLAttributes::AddValue(TKelpXMLName name, std::wstring value) {
  TKelpXMLAttribute* attribute = Add();
  attribute->SetName(std::move(name));
  attribute->SetValue(std::move(value));
  return attribute;
}

bool TKelpXMLAttributes::Find(std::wstring_view name, TKelpXMLAttribute*& attribute) const {
  for (int i = 0; i < Count(); ++i) {
    TKelpXMLAttribute* item = FItems->GetItem(i);
    if (SameName(item->Name(), name)) {
      attribute = item;
      return true;
    }
  }
  attribute = nullptr;
  return false;
}

std::wstring TKelpXMLAttributes::GetValue(std::wstring_view name, std::wstring_view defaultValue) const {
  TKelpXMLAttribute* attribute;
  if (Find(name, attribute))
    return attribute->Value();
  return std::wstring(defaultValue);
}

bool TKelpXMLAttributes::Equals(const TObject* obj) const {
  if (obj == nullptr || !obj->InheritsFrom(StaticClassType()))
    return false;
  const auto& other = static_cast<const TKelpXMLAttributes&>(*obj);
  if (other.Count() != Count())
    return false;
  for (int i = 0; i < Count(); ++i) {
    const TKelpXMLAttribute* item = FItems->GetItem(i);
    // The attribute in the same place, when it has the very same name, is the match: Find ignores
    // case and would pair both of "a" and "A" with the first of them, so a list that holds such a
    // pair would not equal itself.
    TKelpXMLAttribute* match = other.FItems->GetItem(i);
    if (match->Name() != item->Name() && !other.Find(item->Name(), match))
      return false;
    if (match->Value() != item->Value())
      return false;
  }
  return true;
}

void TKelpXMLAttributes::Reserve(int count) {
  if (count <= 0)
    return;
  TAttributeList& items = Items();
  if (count > items.Capacity())
    items.SetCapacity(count);
}

// ---- TKelpXMLNode -------------------------------------------------------------------------------

TKelpXMLNode::TKelpXMLNode(TKelpXMLNode* parent) : FParent(parent) {}

TKelpXMLNode::~TKelpXMLNode() {
  if (FParent != nullptr) {
    FParent->Unlink(this);
    FParent = nullptr;
  }
  FreeChildren();
}

// The list is taken out of the node before any child is freed, and every child loses its parent
// before its destructor runs, so no destructor walks or changes a list that is being freed.
// Grandchildren join the work list instead of being freed by recursion, so each list gives its
// nodes up before it goes.
void TKelpXMLNode::FreeChildren() noexcept {
  if (!FChildren)
    return;
  std::vector<TKelpXMLNode*> pending;
  TOwned<TNodeList> children = std::move(FChildren);
  TakeNodes(*children, pending);
  children.reset();
  while (!pending.empty()) {
    TKelpXMLNode* node = pending.back();
    pending.pop_back();
    node->FParent = nullptr;
    if (node->FChildren) {
      TOwned<TNodeList> grandchildren = std::move(node->FChildren);
      TakeNodes(*grandchildren, pending);
    }
    kpFree(node);
  }
}

// Appends the nodes of List to Pending, last first, and leaves them to Pending alone.
void TKelpXMLNode::TakeNodes(TNodeList& list, std::vector<TKelpXMLNode*>& pending) noexcept {
  try {
    pending.reserve(pending.size() + static_cast<size_t>(list.Count()));
  } catch (...) {
    // Without room for the work list the nodes stay with the list, which frees them itself.
    return;
  }
  for (int i = list.Count() - 1; i >= 0; --i)
    pending.push_back(list.GetItem(i));
  list.SetOwnObjects(false);
}

TKelpXMLNode* TKelpXMLNode::GetNode(int index) const noexcept {
  if (index < 0 || index >= GetCount())
    return nullptr;
  return FChildren->GetItem(index);
}

bool TKelpXMLNode::FindNode(std::wstring_view name, TKelpXMLNode*& node) const {
  if (FChildren)
    for (int i = 0; i < FChildren->Count(); ++i) {
      TKelpXMLNode* child = FChildren->GetItem(i);
      if (SameName(child->NodeName(), name)) {
        node = child;
        return true;
      }
    }
  node = nullptr;
  return false;
}

TKelpXMLNode* TKelpXMLNode::NodeByName(std::wstring_view name) const {
  TKelpXMLNode* node;
  FindNode(name, node);
  return node;
}

bool TKelpXMLNode::FindNodeByPath(std::span<const std::wstring> names, TKelpXMLNode*& node, bool canCreate) {
  node = nullptr;
  if (names.empty())
    return false;
  node = this;
  for (const std::wstring& name : names) {
    if (node == nullptr)
      break;
    TKelpXMLNode* child = node->NodeByName(name);
    if (child == nullptr && canCreate)
      child = node->Add(name);
    node = child;
  }
  return node != nullptr;
}

TKelpXMLNode* TKelpXMLNode::Add(TKelpXMLName name) {
  TOwned<TKelpXMLNode> child(New<TKelpXMLNode>(this));
  child->FNodeName = std::move(name);
  Append(child.get());
  return child.release();
}

void TKelpXMLNode::Clear() { FreeChildren(); }

void TKelpXMLNode::ReserveChildren(int count) {
  if (count <= 0)
    return;
  if (!FChildren)
    FChildren.reset(New<TNodeList>(true));
  if (count > FChildren->Capacity())
    FChildren->SetCapacity(count);
}

void TKelpXMLNode::Append(TKelpXMLNode* child) {
  if (!FChildren)
    FChildren.reset(New<TNodeList>(true));
  FChildren->Add(child);
}

void TKelpXMLNode::Unlink(TKelpXMLNode* child) noexcept {
  if (!FChildren)
    return;
  FChildren->Extract(child);
}

bool TKelpXMLNode::HasDescendant(const TKelpXMLNode* node) const noexcept {
  for (const TKelpXMLNode* p = node ? node->FParent : nullptr; p != nullptr; p = p->FParent)
    if (p == this)
      return true;
  return false;
}

void TKelpXMLNode::SetParent(TKelpXMLNode* newParent) {
  if (newParent != nullptr && (newParent == this || newParent == FParent || HasDescendant(newParent)))
    return;
  if (FParent != nullptr) {
    FParent->Unlink(this);
    FParent = nullptr;
  }
  if (newParent != nullptr) {
    newParent->Append(this);
    FParent = newParent;
  }
}

bool TKelpXMLNode::SameContent(const TKelpXMLNode& other) const {
  return other.ClassType() == ClassType() && FAttributes.Equals(&other.FAttributes) &&
         NodeName() == other.NodeName() && FNodeValue == other.FNodeValue && GetCount() == other.GetCount();
}

bool TKelpXMLNode::Equals(const TObject* obj) const {
  if (obj == nullptr || obj->ClassType() != ClassType())
    return false;
  // Pairs still to compare, so a deep tree is compared without recursion.
  std::vector<std::pair<const TKelpXMLNode*, const TKelpXMLNode*>> pending{
      {this, static_cast<const TKelpXMLNode*>(obj)}};
  while (!pending.empty()) {
    auto [mine, theirs] = pending.back();
    pending.pop_back();
    if (!mine->SameContent(*theirs))
      return false;
    for (int i = mine->GetCount() - 1; i >= 0; --i)
      pending.emplace_back(mine->GetNode(i), theirs->GetNode(i));
  }
  return true;
}

// ---- TKelpXMLDocument ---------------------------------------------------------------------------

TKelpXMLDocument::TKelpXMLDocument() : TKelpXMLNode(nullptr) {}

TKelpXMLDocument::~TKelpXMLDocument() { Clear(); }

TOwned<TKelpXMLDocument> TKelpXMLDocument::CreateFromStream(TStream* stream) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  document->LoadFromStream(stream);
  return document;
}

TKelpXMLNode* TKelpXMLDocument::Add(TKelpXMLName name) {
  if (GetCount() > 0 && !FAllowMultipleRoots)
    throw EKelpXMLDocument(L"Only one Root available");
  return TKelpXMLNode::Add(std::move(name));
}

void TKelpXMLDocument::LoadFromStream(TStream* stream, UINT encoding) {
  Clear();
  if (Remaining(*stream) < 4)
    return;
  char magic[4];
  stream->ReadBuffer(magic, sizeof(magic));
  if (std::memcmp(magic, kMagicSXML, 4) == 0)
    TKelpBinaryXMLParser::Parse(*this, *stream);
  else if (std::memcmp(magic, kMagicBXML, 4) == 0)
    TKelpLegacyBinaryXMLParser::Parse(*this, *stream);
  else {
    stream->Seek(-4, soFromCurrent);
    LoadText(stream, encoding);
  }
}

namespace {

TKelpXMLReaderSettings TextReaderSettings(bool allowMultipleRoots, UINT encoding) {
  TKelpXMLReaderSettings settings = TKelpXMLReaderSettings::Default();
  settings.CheckChars = false;
  settings.Conformance = allowMultipleRoots ? xcFragment : xcDocument;
  settings.Encoding = encoding;
  settings.SkipComments = true;
  settings.SkipBlankText = true;
  settings.Namespaces = false;
  return settings;
}

// The reader gives one atom per name, so each atom maps to one stored name that all elements and
// attributes of that name share.
class TAtomNames {
public:
  const TKelpXMLName& Of(TKelpXMLAtom atom) {
    auto [it, added] = FNames.try_emplace(&atom.Text());
    if (added)
      it->second = TKelpXMLName(atom.Text());
    return it->second;
  }

private:
  std::unordered_map<const std::wstring*, TKelpXMLName> FNames;
};

// The attributes of the element the reader stands on, gathered before they join the node so
// that its list is made at its final size.
using TPendingAttributes = std::vector<std::pair<const TKelpXMLName*, std::wstring_view>>;

void AddAttributes(TKelpXMLReader& reader, TAtomNames& names, TPendingAttributes& pending, TKelpXMLNode& element) {
  pending.clear();
  while (reader.NextAttribute()) {
    TKelpXMLNodeData& attribute = reader.CurrentNode();
    pending.emplace_back(&names.Of(attribute.GetQualifiedName(reader.Names())), attribute.ValueView());
  }
  reader.BackToElement();
  TKelpXMLAttributes& attributes = element.Attributes();
  attributes.Reserve(static_cast<int>(pending.size()));
  for (const auto& [name, value] : pending)
    attributes.AddValue(*name, std::wstring(value));
}

// Builds the tree below Document from every node the reader reports; values are copied once,
// straight from the reader's buffer into the tree.
void ReadTree(TKelpXMLReader& reader, TKelpXMLDocument& document) {
  TAtomNames names;
  TPendingAttributes pending;
  TKelpXMLNode* current = &document;
  while (reader.Read()) {
    TKelpXMLNodeData& node = reader.CurrentNode();
    if (current == nullptr)
      continue;
    switch (node.Kind) {
      case nkElement: {
        const bool selfClosed = node.IsSelfClosedElement();
        current = current->Add(names.Of(node.GetQualifiedName(reader.Names())));
        AddAttributes(reader, names, pending, *current);
        if (selfClosed)
          current = current->Parent();
        break;
      }
      case nkText:
      case nkCData:
      case nkSignificantBlank:
        current->SetNodeValue(std::wstring(reader.GetValueView()));
        break;
      case nkEndElement:
        current = current->Parent();
        break;
      default:
        break;
    }
  }
}

}  // namespace

void TKelpXMLDocument::LoadText(TStream* stream, UINT encoding) {
  // Whatever the reader refuses, and wherever it finds it (at its creation, while reading, while
  // completing a text longer than its buffer), ends the load the same way: the nodes read so far
  // stay and the error, with its line and position, goes to the log.
  try {
    TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(TextReaderSettings(FAllowMultipleRoots, encoding), stream);
    ReadTree(*reader, *this);
  } catch (const Exception& e) {
    kpLogException(kpLogFileName(), L"XML", e, L"TKelpXMLDocument.LoadFromStream");
  }
}

void TKelpXMLDocument::SaveToStream(TStream* stream, TKelpXMLSaveSettings settings) {
  TOwned<TKelpXMLBuilder> builder;
  switch (settings.Format) {
    case kpXMLSaveFormatSXML:
      builder = MakeOwned<TKelpBinaryXMLBuilder>(stream, settings);
      break;
    case kpXMLSaveFormatText:
      builder = MakeOwned<TKelpTextXMLBuilder>(stream, settings);
      break;
    default:
      throw EArgumentOutOfRangeException(Format(L"Invalid XML save format %d", int{settings.Format}));
  }
  builder->Build(*this);
}

// ---- Builders -----------------------------------------------------------------------------------

TKelpXMLBuilder::TKelpXMLBuilder(TStream*, TKelpXMLSaveSettings) {}

namespace {

TKelpXMLWriterSettings TextWriterSettings(TKelpXMLSaveSettings settings) {
  TKelpXMLWriterSettings result = TKelpXMLWriterSettings::Default();
  result.CheckCharacters = false;
  result.CheckWellFormed = false;
  result.NewLineOnAttributes = settings.NewLineOnAttributes;
  result.Indent = settings.Indent;
  return result;
}

}  // namespace

TKelpTextXMLBuilder::TKelpTextXMLBuilder(TStream* stream, TKelpXMLSaveSettings settings)
    : TKelpXMLBuilder(stream, settings), FWriter(TKelpXMLWriter::Create(stream, TextWriterSettings(settings))) {}

void TKelpTextXMLBuilder::Build(const TKelpXMLDocument& document) {
  TKelpXMLWriter& writer = *FWriter;
  writer.WriteStartDocument(0);
  WalkBelow(
      document,
      [&writer](const TKelpXMLNode& node) {
        // The raw writer copies names as they are, and a tree loaded from SXML or BXML may hold
        // any text as a name: one that is no XML name would become markup.
        kpXMLCheckName(node.NodeName());
        writer.WriteStartElement({}, node.NodeName());
        const TKelpXMLAttributes& attributes = node.Attributes();
        for (int i = 0; i < attributes.Count(); ++i) {
          const TKelpXMLAttribute* attribute = attributes.GetItem(i);
          kpXMLCheckName(attribute->Name());
          writer.WriteStartAttribute({}, attribute->Name());
          writer.WriteString(attribute->Value());
          writer.WriteEndAttribute();
        }
        if (!node.NodeValue().empty())
          writer.WriteString(node.NodeValue());
      },
      [&writer](const TKelpXMLNode&) { writer.WriteEndElement(); });
  writer.WriteEndDocument();
  // The last buffer is written here, so a stream that refuses it fails the save.
  writer.Close();
}

TKelpBinaryXMLBuilder::TKelpBinaryXMLBuilder(TStream* stream, TKelpXMLSaveSettings settings)
    : TKelpXMLBuilder(stream, settings),
      FStream(stream),
      FNames(New<TKelpStringIndexes>(0, TInterfacePtr<IEqualityComparer<std::wstring>>(New<TKelpStringComparer>(false)))) {}

uint32_t TKelpBinaryXMLBuilder::NameIndex(const std::wstring& name) {
  int32_t index = 0;
  if (!FNames->TryGetValue(name, index)) {
    index = FNames->Count();
    FNames->Add(name, index);
  }
  return static_cast<uint32_t>(index);
}

void TKelpBinaryXMLBuilder::WriteNode(const TKelpXMLNode& node) {
  TStream& stream = *FStream;
  const TKelpXMLAttributes& attributes = node.Attributes();
  kpXMLWriteVarint(stream, NameIndex(node.NodeName()));
  uint8_t flags = 0;
  if (node.GetCount() > 0)
    flags |= kFlagChildren;
  if (attributes.Count() > 0)
    flags |= kFlagAttributes;
  if (!node.NodeValue().empty())
    flags |= kFlagText;
  stream.WriteBuffer(&flags, 1);
  if (flags & kFlagText) {
    kpXMLWriteVarint(stream, static_cast<uint32_t>(node.NodeValue().size()));
    TKelpStreamHelper::WriteString(stream, node.NodeValue());
  }
  if (flags & kFlagAttributes) {
    kpXMLWriteVarint(stream, static_cast<uint32_t>(attributes.Count()));
    for (int i = 0; i < attributes.Count(); ++i) {
      const TKelpXMLAttribute* attribute = attributes.GetItem(i);
      kpXMLWriteVarint(stream, NameIndex(attribute->Name()));
      kpXMLWriteVarint(stream, static_cast<uint32_t>(attribute->Value().size()));
      TKelpStreamHelper::WriteString(stream, attribute->Value());
    }
  }
  if (flags & kFlagChildren)
    kpXMLWriteVarint(stream, static_cast<uint32_t>(node.GetCount()));
}

void TKelpBinaryXMLBuilder::WriteNameTable() {
  std::vector<std::string> byIndex(static_cast<size_t>(FNames->Count()));
  FNames->Enumerate(
      [&byIndex](const std::wstring& name, const int32_t& index) { byIndex[static_cast<size_t>(index)] = ToAnsi(name); });
  kpXMLWriteVarint(*FStream, static_cast<uint32_t>(byIndex.size()));
  for (const std::string& bytes : byIndex) {
    kpXMLWriteVarint(*FStream, static_cast<uint32_t>(bytes.size()));
    TKelpStreamHelper::WriteStringA(*FStream, bytes);
  }
}

void TKelpBinaryXMLBuilder::Build(const TKelpXMLDocument& document) {
  TStream& stream = *FStream;
  stream.WriteBuffer(kMagicSXML, sizeof(kMagicSXML));
  const int64_t lengthPosition = stream.Position();
  TKelpStreamHelper::WriteInt64(stream, 0);
  kpXMLWriteVarint(stream, static_cast<uint32_t>(document.GetCount()));
  WalkBelow(
      document, [this](const TKelpXMLNode& node) { WriteNode(node); }, [](const TKelpXMLNode&) {});
  const int64_t end = stream.Position();
  stream.Seek(lengthPosition, soFromBeginning);
  TKelpStreamHelper::WriteInt64(stream, end - lengthPosition - 8);
  stream.Seek(end, soFromBeginning);
  WriteNameTable();
}

// ---- Parsers ------------------------------------------------------------------------------------

void TKelpBinaryXMLParser::Parse(TKelpXMLDocument& document, TStream& stream) {
  const int64_t length = TKelpStreamHelper::ReadInt64(stream);
  const int64_t nodeSection = stream.Position();
  if (length < 0 || length > Remaining(stream))
    RaiseReadError();
  stream.Seek(nodeSection + length, soFromBeginning);
  const TNameTable names = ReadSXMLNameTable(stream);
  stream.Seek(nodeSection, soFromBeginning);
  TPendingStack pending;
  ReadSXMLChildCount(stream, document, pending);
  ReadPending(pending, [&](TKelpXMLNode& parent) {
    TKelpXMLNode* child = parent.Add(ReadSXMLName(stream, names));
    ReadSXMLNodeBody(stream, *child, names, pending);
  });
}

void TKelpLegacyBinaryXMLParser::Parse(TKelpXMLDocument& document, TStream& stream) {
  TPendingStack pending;
  TBXMLNames names;
  ReadBXMLChildCount(stream, document, pending);
  ReadPending(pending, [&](TKelpXMLNode& parent) {
    TKelpXMLNode* child = parent.Add(names.Read(stream));
    ReadBXMLNodeBody(stream, *child, names, pending);
  });
}
