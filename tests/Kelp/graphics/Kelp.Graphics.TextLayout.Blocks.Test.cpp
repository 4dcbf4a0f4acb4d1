/*
 * Checks how text layout blocks cover a source string and how the lists, spans, exporters and
 * value stacks around them behave. A cursor into the string goes by reference through each
 * AddBlock call, which gives the block its range and moves the cursor on, so blocks have to be
 * added in text order. Blocks point into the string instead of copying it, so the expectations
 * compare addresses, and the string must outlive the list. No real render is needed: positions and
 * widths are set by hand.
 */
#include "Kelp.Graphics.TextLayout.Blocks.h"

#include "TestSupport.h"
#include "TextLayoutTestSupport.h"

#include <stdexcept>

namespace {

// The typed pointer is returned so that a test can set geometry or compare identity; the tests
// never free it themselves.
template <class TBlock, class... TArgs>
TBlock* AddOver(TKelpTextLayoutBlockList* list, const wchar_t*& cursor, int count, TArgs&&... args) {
  TBlock* block = New<TBlock>(std::forward<TArgs>(args)...);
  list->AddBlock(block, cursor, count);
  return block;
}

TKelpTextLayoutBlockFontStyle* Bold(bool include) {
  return New<TKelpTextLayoutBlockFontStyle>(TKelpTextLayoutFontStyle::Bold, include);
}

// Counts the blocks it sees and answers False at the block numbered StopAt (from 1).
class TCountingExporter : public TKelpTextLayoutExporter {
  PLATFORM_CLASS(TCountingExporter, TKelpTextLayoutExporter)
public:
  // A stopAt of 0 never matches, because Seen is raised before it is compared, so the export runs
  // to the end. A negative value makes the first space throw. Pass null for freed when the
  // exporter lives on the stack.
  TCountingExporter(int stopAt, bool* freed) : TKelpTextLayoutExporter(nullptr), FStopAt(stopAt), FFreed(freed) {}
  // Writes through the caller's pointer, so the flag has to outlive the exporter.
  ~TCountingExporter() override {
    if (FFreed != nullptr)
      *FFreed = true;
  }
  int Seen = 0;
  bool OnText(TKelpTextLayoutBlockText*) override { return ++Seen != FStopAt; }
  bool OnSpace(TKelpTextLayoutBlockSpace*) override {
    if (FStopAt < 0)
      throw Exception(L"exporter failed");
    return ++Seen != FStopAt;
  }

private:
  int FStopAt;
  bool* FFreed;
};

TEST(KelpGraphicsTextLayoutBlocks, RunBecomesSpanOnlyWithTwoWords) {
  const std::wstring text = L"ab[b]cd";
  TOwned<TKelpTextLayoutBlockList> target(New<TKelpTextLayoutBlockList>(true));
  TOwned<TKelpTextLayoutBlockList> pending(New<TKelpTextLayoutBlockList>(false));
  const wchar_t* cursor = text.data();
  AddOver<TKelpTextLayoutBlockText>(pending.get(), cursor, 2);
  // The switch takes up the three characters of "[b]", so the ranges 2 + 3 + 2 use up the whole
  // text.
  pending->AddBlock(Bold(true), cursor, 3);
  AddOver<TKelpTextLayoutBlockText>(pending.get(), cursor, 2);
  EXPECT_EQ(text.data() + text.size(), cursor);
  target->AddRun(pending.get());
  EXPECT_EQ(0, pending->Count());
  ASSERT_EQ(1, target->Count());
  EXPECT_EQ("{T:ab +B T:cd}", DescribeBlocks(target.get()));
  EXPECT_EQ(text.data(), target->Item(0)->Text);
  // The span's range runs from its first block to its last, tag included.
  EXPECT_EQ(7, target->Item(0)->Length);

  // One word with a switch: moved in block by block.
  cursor = text.data() + 2;
  pending->AddBlock(Bold(false), cursor, 3);
  AddOver<TKelpTextLayoutBlockText>(pending.get(), cursor, 2);
  target->AddRun(pending.get());
  EXPECT_EQ("{T:ab +B T:cd} -B T:cd", DescribeBlocks(target.get()));
  // Exactly the text class: a subclass of another kind is not counted with it.
  EXPECT_EQ(1, target->CountOfClass(TKelpTextLayoutBlockText::StaticClassType()));
  // Counting stays at the top level: the span also holds a switch and two words, yet each count is
  // 1.
  EXPECT_EQ(1, target->CountOfClass(TKelpTextLayoutBlockFontStyle::StaticClassType()));
  EXPECT_EQ(0, target->CountOfClass(TKelpTextLayoutBlockStyle::StaticClassType()));
}

TEST(KelpGraphicsTextLayoutBlocks, FindBlockSkipsEmptySwitches) {
  const std::wstring text = L"ab cd";
  TOwned<TKelpTextLayoutBlockList> list(New<TKelpTextLayoutBlockList>(true));
  const wchar_t* cursor = text.data();
  // An empty block starts at the same address as the word after it, so a lookup by start address
  // alone would find the link instead of "ab".
  list->AddBlock(New<TKelpTextLayoutBlockHyperlink>(L"x", true), cursor, 0);
  TKelpTextLayoutBlock* ab = AddOver<TKelpTextLayoutBlockText>(list.get(), cursor, 2);
  list->AddBlock(New<TKelpTextLayoutBlockHyperlink>(L"", false), cursor, 0);
  TKelpTextLayoutBlock* space = AddOver<TKelpTextLayoutBlockSpace>(list.get(), cursor, 1);
  TKelpTextLayoutBlock* cd = AddOver<TKelpTextLayoutBlockText>(list.get(), cursor, 2);
  struct TCase {
    int Offset;
    TKelpTextLayoutBlock* Block;
    int Index;
  };
  // Ranges are half-open: offset 2 belongs to the space, and offset 5, the end of the text, to no
  // block. The empty links hold indexes 0 and 2.
  const TCase cases[] = {{0, ab, 1}, {1, ab, 1}, {2, space, 3}, {3, cd, 4}, {4, cd, 4}, {5, nullptr, -1}, {-1, nullptr, -1}};
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Offset);
    // Starts at a value no case expects, which proves that a miss writes -1.
    int index = 99;
    EXPECT_EQ(row.Block, list->FindBlock(text.data() + row.Offset, &index));
    EXPECT_EQ(row.Index, index);
  }
}

TEST(KelpGraphicsTextLayoutBlocks, OffsetRebaseAndBoundsReachIntoSpans) {
  const std::wstring text = L"ab cd";
  TOwned<TKelpTextLayoutBlockList> list(New<TKelpTextLayoutBlockList>(true));
  EXPECT_EQ(RECT{}, list->GetBounds());
  const wchar_t* cursor = text.data();
  auto* a = New<TKelpTextLayoutBlockText>();
  auto* b = New<TKelpTextLayoutBlockText>();
  a->Text = cursor;
  a->Length = 1;
  b->Text = cursor + 1;
  b->Length = 1;
  a->Position = {0, 0};
  a->Height = 10;
  a->Width = 5;
  b->Position = {5, 2};
  b->Height = 10;
  b->Width = 6;
  auto* span = New<TKelpTextLayoutBlockSpan>(std::vector<TKelpTextLayoutBlock*>{a, b});
  // Add takes no range, since the span's words already have theirs; the cursor is therefore moved
  // by hand.
  list->Add(span);
  cursor += 2;
  auto* space = AddOver<TKelpTextLayoutBlockSpace>(list.get(), cursor, 1);
  space->Position = {11, 0};
  space->Width = 4;
  space->Height = 10;

  // The union of 0..5 by 0..10 and 5..11 by 2..12.
  EXPECT_EQ((RECT{0, 0, 11, 12}), span->GetBounds());
  EXPECT_EQ((RECT{0, 0, 15, 12}), list->GetBounds());
  list->Offset(10, 20);
  EXPECT_EQ((POINT{15, 22}), b->Position);
  EXPECT_EQ((RECT{10, 20, 25, 32}), list->GetBounds());

  // The two extra characters put the new base inside the string, so b, at offset 1, lands at 3.
  const std::wstring moved = L"xx" + text;
  list->RebaseText(text.data(), moved.data() + 2);
  EXPECT_EQ(moved.data() + 3, b->Text);
  EXPECT_EQ(moved.data() + 2, span->Text);
  EXPECT_EQ(moved.data() + 4, space->Text);

  a->VisibleLength = 1;
  b->VisibleLength = 1;
  EXPECT_EQ(L"ab ", list->ToString());
  // Flushing the span clears both its words, which then drop out of ToString; the space is a
  // separate item and stays.
  list->Item(0)->FlushCalculatedValues();
  EXPECT_EQ(0, a->Width);
  EXPECT_EQ(0, b->VisibleLength);
  EXPECT_EQ(L" ", list->ToString());
}

TEST(KelpGraphicsTextLayoutBlocks, ShrinkWithoutRoom) {
  TOwned<TKelpTextLayoutBlockSpace> space(New<TKelpTextLayoutBlockSpace>());
  space->Position = {10, 0};
  space->Width = 8;
  // The second argument is a right limit, not a width: 14 - 10 leaves 4.
  space->Shrink(nullptr, 14);
  EXPECT_EQ(4, space->Width);
  EXPECT_EQ(10, space->Position.x);
  // A limit left of the block also pulls its position back to 6.
  space->Shrink(nullptr, 6);
  EXPECT_EQ(0, space->Width);
  EXPECT_EQ(6, space->Position.x);

  // A word with no room left needs no render: it shows nothing and stands at the limit.
  TOwned<TKelpTextLayoutBlockText> word(New<TKelpTextLayoutBlockText>());
  word->Position = {10, 0};
  word->Width = 20;
  word->VisibleLength = 3;
  word->Shrink(nullptr, 10);
  EXPECT_EQ(0, word->Width);
  EXPECT_EQ(0, word->VisibleLength);
  word->Width = 5;
  word->VisibleLength = 3;
  // The word ends exactly at the limit, 10 + 5, and stays whole.
  word->Shrink(nullptr, 15);
  EXPECT_EQ(5, word->Width);
  EXPECT_EQ(3, word->VisibleLength);

  // Widths are clamped to 16 bits; wrapping round would give 4464.
  word->SetWidth(70000);
  EXPECT_EQ(0xFFFF, word->Width);
  word->SetWidth(-3);
  EXPECT_EQ(0, word->Width);
}

TEST(KelpGraphicsTextLayoutBlocks, ExportStopsAtFalseAndFreesTheExporter) {
  const std::wstring text = L"a b c";
  TOwned<TKelpTextLayoutBlockList> list(New<TKelpTextLayoutBlockList>(true));
  const wchar_t* cursor = text.data();
  for (int i = 0; i < 5; ++i)
    if (i % 2 == 0)
      AddOver<TKelpTextLayoutBlockText>(list.get(), cursor, 1);
    else
      AddOver<TKelpTextLayoutBlockSpace>(list.get(), cursor, 1);

  TCountingExporter kept(3, nullptr);
  EXPECT_FALSE(list->Export(&kept, false));
  EXPECT_EQ(3, kept.Seen);
  TCountingExporter all(0, nullptr);
  EXPECT_TRUE(list->Export(&all, false));
  EXPECT_EQ(5, all.Seen);

  bool freed = false;
  EXPECT_TRUE(list->Export(New<TCountingExporter>(0, &freed), true));
  EXPECT_TRUE(freed);
  freed = false;
  // Ownership passes with the call, so the exporter is freed even when the export throws.
  EXPECT_THROW_MSG(list->Export(New<TCountingExporter>(-1, &freed), true), Exception, L"exporter failed");
  EXPECT_TRUE(freed);
}

TEST(KelpGraphicsTextLayoutBlocks, ValueStackPopsTheNearestOfItsTag) {
  const TClass fill = TKelpTextLayoutBlockFillColor::StaticClassType();
  const TClass link = TKelpTextLayoutBlockHyperlink::StaticClassType();
  TOwned<TKelpTextLayoutValueStack<int>> stack(New<TKelpTextLayoutValueStack<int>>());
  EXPECT_THROW_MSG(stack->Peek(), Exception, L"Stack is empty");
  stack->Pop(fill);
  EXPECT_EQ(0, stack->Count());

  stack->Push(1, nullptr);
  stack->Push(2, fill);
  stack->Push(3, link);
  stack->Push(4, fill);
  // Removes 3 from beneath the top, leaving 1, 2, 4.
  stack->Pop(link);
  EXPECT_EQ(3, stack->Count());
  EXPECT_EQ(4, stack->Peek());
  stack->Pop(fill);
  EXPECT_EQ(2, stack->Peek());
  stack->Pop(link);  // none left: nothing happens
  EXPECT_EQ(2, stack->Count());

  TOwned<TKelpTextLayoutValueStack<int>> copy(New<TKelpTextLayoutValueStack<int>>());
  copy->Assign(*stack);
  copy->Pop(fill);
  EXPECT_EQ(1, copy->Peek());
  EXPECT_EQ(2, stack->Peek());
  // A null tag matches the value pushed with null.
  copy->Pop(nullptr);
  EXPECT_EQ(0, copy->Count());
  EXPECT_THROW_MSG(copy->Peek(), Exception, L"Stack is empty");

  // Far past the first storage, with pops deep below the top: the order is kept.
  for (int i = 0; i < 1000; ++i)
    stack->Push(100 + i, i % 2 == 0 ? fill : link);
  // Takes out every odd i, each but the first lying under an even one; 2 + 500 values remain, with
  // i = 998 on top.
  for (int i = 0; i < 500; ++i)
    stack->Pop(link);
  EXPECT_EQ(502, stack->Count());
  EXPECT_EQ(100 + 998, stack->Peek());
  // The 500 newer fill values go first, so the older 2, also tagged fill, survives.
  for (int i = 0; i < 500; ++i)
    stack->Pop(fill);
  EXPECT_EQ(2, stack->Count());
  EXPECT_EQ(2, stack->Peek());
}

}  // namespace
