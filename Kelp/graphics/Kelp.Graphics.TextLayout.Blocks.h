#pragma once
// The blocks into which a formatted text is cut, the list that holds them, the exporter through
// which a walk over blocks visits each one, and the small value stack of the exporters.
//
// A block never copies characters: Text points into the string of the layout that owns the
// list, and Length counts the characters the block covers (16 bits, so at most 65,535). Blocks
// lie in a list in the order of their characters. Whenever that string is replaced, the blocks
// are moved to the new buffer with RebaseText; a block pointer never outlives its list.
//
// Lifecycle: blocks are made with New and owned by one block list (or by the span that holds
// them) and freed with it. Main thread only, like all text layout.
#include "Kelp.Classes.GenericLists.h"
#include "Platform.Colors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKelpTextLayout;
class TKelpTextLayoutExporter;
class TKelpTextLayoutRender;

// The most characters one block covers, and the widest width a block stores.
constexpr int kpTextLayoutMaxBlockLength = 0xFFFF;

// The base block: a zero-width position in the text.
class TKelpTextLayoutBlock : public TObject {
  PLATFORM_CLASS(TKelpTextLayoutBlock, TObject)
public:
  POINT Position{};  // set by the calculation
  const wchar_t* Text = nullptr;
  uint16_t Height = 0;  // set by the calculation
  uint16_t Length = 0;

  // A rectangle at Position, width 0, height Height.
  virtual RECT GetBounds() const;
  // Hands the block to the one exporter operation of its class; that operation's answer.
  virtual bool Export(TKelpTextLayoutExporter* exporter);
  // Drops measured values.
  virtual void FlushCalculatedValues() {}
  // Cuts the block at MaxRight; the base moves Position.x to Min(x, MaxRight).
  virtual void Shrink(TKelpTextLayoutRender* render, int maxRight);
  // Moves the block (and what it holds).
  virtual void Offset(int dx, int dy);
  // Moves Text (and the texts of what it holds) from one buffer to another, keeping its offset.
  virtual void RebaseText(const wchar_t* oldBase, const wchar_t* newBase);
  // The covered characters.
  virtual std::wstring ToString() const;

  // The first character after the block's characters.
  virtual const wchar_t* TextEnd() const noexcept { return Text + Length; }
  bool Contains(const wchar_t* p) const noexcept { return p >= Text && p < TextEnd(); }
};

// A line break (LF, CR, CR LF or an escaped "\n").
class TKelpTextLayoutBlockLineBreak : public TKelpTextLayoutBlock {
  PLATFORM_CLASS(TKelpTextLayoutBlockLineBreak, TKelpTextLayoutBlock)
public:
  bool Export(TKelpTextLayoutExporter* exporter) override;
};

class TKelpTextLayoutBlockSpace : public TKelpTextLayoutBlock {
  PLATFORM_CLASS(TKelpTextLayoutBlockSpace, TKelpTextLayoutBlock)
public:
  uint16_t Width = 0;

  RECT GetBounds() const override;
  bool Export(TKelpTextLayoutExporter* exporter) override;
  // Width := Max(0, Min(Width, MaxRight - x)), then the base step.
  void Shrink(TKelpTextLayoutRender* render, int maxRight) override;
};

// A word. CharWidths holds the count of measured characters in element 0 and each character's
// width after it; it is allocated by the first measuring and reused after a flush.
class TKelpTextLayoutBlockText : public TKelpTextLayoutBlock {
  PLATFORM_CLASS(TKelpTextLayoutBlockText, TKelpTextLayoutBlock)
public:
  std::vector<int> CharWidths;
  uint16_t VisibleLength = 0;  // the characters drawn: Length after measuring, fewer after a cut
  uint16_t Width = 0;

  // Stores a width, a value above 65,535 as 65,535 and a negative one as 0.
  void SetWidth(int value) noexcept;

  RECT GetBounds() const override;
  bool Export(TKelpTextLayoutExporter* exporter) override;
  // VisibleLength, Height and Width := 0.
  void FlushCalculatedValues() override;
  // No room right of x: nothing visible; a block wider than the room has the render cut its
  // characters from the end; then the base step.
  void Shrink(TKelpTextLayoutRender* render, int maxRight) override;
  // Only the visible characters.
  std::wstring ToString() const override;
};

// The base of the switches that open (Include) or close a style.
class TKelpTextLayoutBlockStyle : public TKelpTextLayoutBlock {
  PLATFORM_CLASS(TKelpTextLayoutBlockStyle, TKelpTextLayoutBlock)
public:
  explicit TKelpTextLayoutBlockStyle(bool include) : Include(include) {}
  bool Include;
};

// A background colour.
class TKelpTextLayoutBlockFillColor : public TKelpTextLayoutBlockStyle {
  PLATFORM_CLASS(TKelpTextLayoutBlockFillColor, TKelpTextLayoutBlockStyle)
public:
  TKelpTextLayoutBlockFillColor(TColor color, bool include) : TKelpTextLayoutBlockStyle(include), Color(color) {}
  TColor Color;
  bool Export(TKelpTextLayoutExporter* exporter) override;
};

// A text colour.
class TKelpTextLayoutBlockFontColor : public TKelpTextLayoutBlockFillColor {
  PLATFORM_CLASS(TKelpTextLayoutBlockFontColor, TKelpTextLayoutBlockFillColor)
public:
  using TKelpTextLayoutBlockFillColor::TKelpTextLayoutBlockFillColor;
  bool Export(TKelpTextLayoutExporter* exporter) override;
};

// The value of a size switch: a point size (Integer) or a factor of the current size (a double,
// or a currency: a 64-bit count of 1/10,000).
struct TKelpTextLayoutFontSizeValue {
  enum class TKind : uint8_t { Integer, Double, Currency };

  TKind Kind = TKind::Currency;
  int32_t Integer = 0;
  double Double = 0;
  int64_t Currency = 10000;

  static TKelpTextLayoutFontSizeValue FromInteger(int32_t points);
  static TKelpTextLayoutFontSizeValue FromDouble(double factor);
  // Factor as a currency, rounded to 1/10,000.
  static TKelpTextLayoutFontSizeValue FromCurrency(double factor);
  // An integer (the platform's integer rules) gives points; else a floating-point number with
  // the user locale's decimal separator gives a double factor; anything else (a number that is
  // not finite included) the currency factor 1.0. Never fails.
  static TKelpTextLayoutFontSizeValue FromText(std::wstring_view text);

  bool IsFactor() const noexcept { return Kind != TKind::Integer; }
  // The factor of a double or currency value; 1.0 for points.
  double Factor() const noexcept;
  bool operator==(const TKelpTextLayoutFontSizeValue&) const = default;
};

class TKelpTextLayoutBlockFontSize : public TKelpTextLayoutBlockStyle {
  PLATFORM_CLASS(TKelpTextLayoutBlockFontSize, TKelpTextLayoutBlockStyle)
public:
  TKelpTextLayoutBlockFontSize(TKelpTextLayoutFontSizeValue value, bool include)
      : TKelpTextLayoutBlockStyle(include), Value(value) {}
  TKelpTextLayoutFontSizeValue Value;
  bool Export(TKelpTextLayoutExporter* exporter) override;
};

// The font styles a switch names, in the order of the style counters.
enum class TKelpTextLayoutFontStyle : uint8_t { Bold, Italic, Underline, StrikeOut };
constexpr int kpTextLayoutFontStyleCount = 4;

class TKelpTextLayoutBlockFontStyle : public TKelpTextLayoutBlockStyle {
  PLATFORM_CLASS(TKelpTextLayoutBlockFontStyle, TKelpTextLayoutBlockStyle)
public:
  TKelpTextLayoutBlockFontStyle(TKelpTextLayoutFontStyle style, bool include)
      : TKelpTextLayoutBlockStyle(include), Style(style) {}
  TKelpTextLayoutFontStyle Style;
  bool Export(TKelpTextLayoutExporter* exporter) override;
};

// A link: always underlined; Hyperlink is the target (empty on a closing block).
class TKelpTextLayoutBlockHyperlink : public TKelpTextLayoutBlockFontStyle {
  PLATFORM_CLASS(TKelpTextLayoutBlockHyperlink, TKelpTextLayoutBlockFontStyle)
public:
  TKelpTextLayoutBlockHyperlink(std::wstring hyperlink, bool include)
      : TKelpTextLayoutBlockFontStyle(TKelpTextLayoutFontStyle::Underline, include), Hyperlink(std::move(hyperlink)) {}
  std::wstring Hyperlink;
  bool Export(TKelpTextLayoutExporter* exporter) override;
};

// A run of blocks with no break opportunity between them (a word with tags inside it). It owns
// its blocks; Text is the first one's, Length runs to the end of the last one (at most 65,535:
// a longer span, a word cut into several blocks, still ends where its last block ends).
class TKelpTextLayoutBlockSpan : public TKelpTextLayoutBlock {
  PLATFORM_CLASS(TKelpTextLayoutBlockSpan, TKelpTextLayoutBlock)
public:
  // Takes the blocks (at least one) and frees them when freed.
  explicit TKelpTextLayoutBlockSpan(std::vector<TKelpTextLayoutBlock*> blocks);
  ~TKelpTextLayoutBlockSpan() override;

  const std::vector<TKelpTextLayoutBlock*>& Blocks() const noexcept { return FBlocks; }

  // The union of the inner blocks' bounds.
  RECT GetBounds() const override;
  bool Export(TKelpTextLayoutExporter* exporter) override;
  void FlushCalculatedValues() override;
  void Offset(int dx, int dy) override;
  void RebaseText(const wchar_t* oldBase, const wchar_t* newBase) override;
  std::wstring ToString() const override;
  const wchar_t* TextEnd() const noexcept override;

private:
  std::vector<TKelpTextLayoutBlock*> FBlocks;
};

// A list of blocks, owning them or not (chosen at creation).
class TKelpTextLayoutBlockList : public TKelpObjectListOf<TKelpTextLayoutBlock> {
  PLATFORM_CLASS(TKelpTextLayoutBlockList, TKelpObjectListOf<TKelpTextLayoutBlock>)
public:
  explicit TKelpTextLayoutBlockList(bool ownBlocks) : TKelpObjectListOf<TKelpTextLayoutBlock>(ownBlocks) {}

  TKelpTextLayoutBlock* Item(int index) const { return GetItem(index); }

  // The union of the blocks' bounds; an empty rectangle for an empty list.
  virtual RECT GetBounds() const;
  // Exports each block in order and stops at the first False (the answer). With FreeExporter the
  // exporter is freed afterwards, also when an exception passes.
  virtual bool Export(TKelpTextLayoutExporter* exporter, bool freeExporter);
  virtual void Offset(int dx, int dy);
  // Every block's text (inside spans too) from OldBase's buffer to NewBase's, same offsets.
  virtual void RebaseText(const wchar_t* oldBase, const wchar_t* newBase);

  // Appends Block over Count characters at Cursor and moves Cursor past them.
  void AddBlock(TKelpTextLayoutBlock* block, const wchar_t*& cursor, int count);
  // Moves the blocks of Pending here and empties it: as one span when Pending holds two or more
  // blocks of exactly the text class, else one by one.
  void AddRun(TKelpTextLayoutBlockList* pending);
  // The number of blocks of exactly Class.
  int CountOfClass(TClass cls) const;
  // The first block whose characters contain P (a span as the span), or null; Index (when
  // given) receives its index, or -1. Relies on the blocks lying in character order.
  TKelpTextLayoutBlock* FindBlock(const wchar_t* p, int* index = nullptr) const;
  // The blocks' ToString, joined.
  std::wstring ToString() const;
};

// The visitor of a walk over blocks: each block calls the one operation of its class, and an
// answer of False ends the walk. The base answers True everywhere; its OnSpan walks the span's
// blocks in order into itself and stops at the first False.
class TKelpTextLayoutExporter : public TObject {
  PLATFORM_CLASS(TKelpTextLayoutExporter, TObject)
public:
  explicit TKelpTextLayoutExporter(TKelpTextLayout* owner) : FOwner(owner) {}

  TKelpTextLayout* Owner() const noexcept { return FOwner; }

  virtual bool OnFillColor(TKelpTextLayoutBlockFillColor* block);
  virtual bool OnFontColor(TKelpTextLayoutBlockFontColor* block);
  virtual bool OnFontSize(TKelpTextLayoutBlockFontSize* block);
  virtual bool OnFontStyle(TKelpTextLayoutBlockFontStyle* block);
  virtual bool OnHyperlink(TKelpTextLayoutBlockHyperlink* block);
  virtual bool OnLineBreak(TKelpTextLayoutBlockLineBreak* block);
  virtual bool OnSpace(TKelpTextLayoutBlockSpace* block);
  virtual bool OnSpan(TKelpTextLayoutBlockSpan* block);
  virtual bool OnText(TKelpTextLayoutBlockText* block);

private:
  TKelpTextLayout* FOwner;
};

// A stack of values, each tagged with a class, from which Pop takes the nearest entry of one tag
// wherever it lies. Every operation costs constant time whatever the depth and the mix of tags,
// so markup that never closes what it opens cannot make a walk quadratic; the memory is that of
// the entries pushed since the stack was last empty.
template <class T>
class TKelpTextLayoutValueStack : public TObject {
  PLATFORM_CLASS_NAMED(TKelpTextLayoutValueStack, TObject, L"TKelpTextLayoutValueStack<T>")
public:
  TKelpTextLayoutValueStack() { FEntries.reserve(16); }

  int Count() const noexcept { return FCount; }
  void Push(const T& value, TClass tag);
  // Removes the entry nearest the top whose tag is Tag; nothing when there is none.
  void Pop(TClass tag);
  // The top value; Exception "Stack is empty" on an empty stack.
  const T& Peek() const;
  void Assign(const TKelpTextLayoutValueStack& source);

private:
  struct TEntry {
    T Value;
    TClass Tag;
    int Below;         // the live entry under this one, -1 at the bottom
    int BelowSameTag;  // the nearest live entry of the same tag under this one, -1 when none
    bool Removed;
  };
  struct TTagTop {
    TClass Tag;
    int Top;
  };

  std::vector<TEntry> FEntries;
  std::vector<TTagTop> FTagTops;  // one per tag ever pushed since the stack was last empty
  int FTop = -1;
  int FCount = 0;

  TTagTop& TagTop(TClass tag);
  void DropRemovedTop();
};

[[noreturn]] void kpTextLayoutStackEmptyError();

template <class T>
typename TKelpTextLayoutValueStack<T>::TTagTop& TKelpTextLayoutValueStack<T>::TagTop(TClass tag) {
  for (TTagTop& top : FTagTops)
    if (top.Tag == tag)
      return top;
  FTagTops.push_back({tag, -1});
  return FTagTops.back();
}

template <class T>
void TKelpTextLayoutValueStack<T>::Push(const T& value, TClass tag) {
  TTagTop& top = TagTop(tag);
  FEntries.push_back({value, tag, FTop, top.Top, false});
  FTop = static_cast<int>(FEntries.size()) - 1;
  top.Top = FTop;
  ++FCount;
}

template <class T>
void TKelpTextLayoutValueStack<T>::Pop(TClass tag) {
  TTagTop& top = TagTop(tag);
  if (top.Top < 0)
    return;
  TEntry& entry = FEntries[top.Top];
  entry.Removed = true;
  top.Top = entry.BelowSameTag;
  --FCount;
  DropRemovedTop();
}

// Removed entries below the top stay in place (a removal in the middle costs nothing) and are
// skipped once they reach the top; removed entries at the end of the storage are given back, and
// an empty stack starts its storage afresh.
template <class T>
void TKelpTextLayoutValueStack<T>::DropRemovedTop() {
  while (FTop >= 0 && FEntries[FTop].Removed)
    FTop = FEntries[FTop].Below;
  if (FCount == 0) {
    FEntries.clear();
    FTagTops.clear();
    FTop = -1;
    return;
  }
  while (FEntries.back().Removed)
    FEntries.pop_back();
}

template <class T>
const T& TKelpTextLayoutValueStack<T>::Peek() const {
  if (FCount == 0)
    kpTextLayoutStackEmptyError();
  return FEntries[FTop].Value;
}

template <class T>
void TKelpTextLayoutValueStack<T>::Assign(const TKelpTextLayoutValueStack& source) {
  FEntries = source.FEntries;
  FTagTops = source.FTagTops;
  FTop = source.FTop;
  FCount = source.FCount;
}
