/*
 * Drives the tree list's columns, column data, nodes, node lists and groups against a test engine
 * and checks both their state and what they report to that engine. The engine keeps a log of text
 * entries, such as "changed 0x8" with a mask of change bits, and TakeLog hands the entries over
 * and empties the log. A typical test therefore builds its objects, takes the log to drop the
 * entries of the setup, makes one change and compares the next log exactly. That shows how many
 * notifications a change causes, in which order, and that a refused change causes none. The column
 * data tests add a byte format: Record and Records build it by hand, while Save and Load pass it
 * through the columns' own streaming.
 */
#include "Kelp.UI.Controls.TreeList.Types.h"

#include "Kelp.MUI.h"
#include "Kelp/controls/TreeListTestSupport.h"
#include "Platform.TypInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using TLog = std::vector<std::wstring>;
using TSavedBytes = std::vector<uint8_t>;

// Nodes and groups are objects and interfaces at once: asked as objects.
template <class I>
I* Supports(TObject* object) {
  return kpSupports<I>(object);
}

// Each test gets a fresh engine, column collection and group collection. Columns and Groups are
// built on the engine's pointer and share its SortBy, GroupBy, selection and log, so a step on one
// of them can show up in the state of another.
class KelpUIControlsTreeListTypes : public ::testing::Test {
protected:
  // Declared in this order so that the data goes before the engine it reports to.
  TOwned<TTestTreeList> Engine = MakeOwned<TTestTreeList>();
  TOwned<TKelpTreeListColumns> Columns = MakeOwned<TKelpTreeListColumns>(Engine.get());
  TOwned<TKelpTreeListGroups> Groups = MakeOwned<TKelpTreeListGroups>(Engine.get());

  TKelpTreeListNode* Root() { return Engine->GetRootNode(); }
  static TKelpTreeListNode* Add(TKelpTreeListNode* parent, const std::wstring& caption) {
    return parent->AddChild({caption});
  }
  // Captions count from C0 in each call, so a test that calls this again clears the columns first
  // to keep them unique. Taking the log at the end drops the entries of the additions, and the
  // caller's next TakeLog holds only its own changes.
  void AddColumns(int count) {
    for (int i = 0; i < count; ++i)
      Columns->Add()->SetCaption(L"C" + std::to_wstring(i));
    Engine->TakeLog();
  }
  // Goes by draw index, not by collection index: after C0 moves to the end this gives C1, C2, C0,
  // while Items(0) is still C0.
  std::vector<std::wstring> DrawOrderCaptions() const {
    std::vector<std::wstring> captions;
    for (int i = 0; i < Columns->DrawOrder()->Count(); ++i)
      captions.push_back(Columns->ItemsByDrawIndex(i)->Caption());
    return captions;
  }
  std::vector<std::wstring> SortByCaptions() const {
    std::vector<std::wstring> captions;
    for (int i = 0; i < Engine->SortBy()->Count(); ++i)
      captions.push_back(Engine->SortBy()->GetItem(i)->Caption());
    return captions;
  }
  // A null list gives no captions, because SubNodes() is null for a node whose children have been
  // deleted. Callers can pass its result without a check.
  static std::vector<std::wstring> Captions(const TKelpTreeListNodeList* list) {
    std::vector<std::wstring> captions;
    for (int i = 0; list != nullptr && i < list->Count(); ++i)
      captions.push_back(TTestTreeList::CaptionOf(list->Items(i)));
    return captions;
  }
  std::vector<std::wstring> GroupCaptions() const {
    std::vector<std::wstring> captions;
    for (int i = 0; i < Groups->Count(); ++i)
      captions.push_back(Groups->GetItem(i)->Caption());
    return captions;
  }
  // The bytes are copied into a vector because the stream owns its memory and goes at the end of
  // this method.
  TSavedBytes Save() {
    TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
    Columns->SaveToStream(*stream);
    const auto* data = static_cast<const uint8_t*>(stream->Memory());
    return TSavedBytes(data, data + stream->Size());
  }
  // Empty input leaves the stream empty without calling WriteBuffer. Writing leaves the position
  // at the end, so it is set back to 0; otherwise the load would start behind the data.
  void Load(const TSavedBytes& bytes) {
    TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
    if (!bytes.empty())
      stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->SetPosition(0);
    Columns->LoadFromStream(*stream);
  }
  // The example layout: draw order C1, C2, C0; C1 sorted descending; C2 hidden at width 250.
  void MakeExampleLayout() {
    AddColumns(3);
    // Moving C0 to draw index 2 turns C0, C1, C2 into C1, C2, C0. The collection order stays as it
    // was, so the calls below still reach C1 and C2 by their old indexes.
    Columns->Items(0)->SetDrawIndex(2);
    Columns->Items(2)->SetVisible(false);
    Columns->Items(2)->SetWidth(250);
    // The direction belongs to the column and the sort position to the engine's SortBy list. Both
    // are set here, because the saved record holds one field for each.
    Columns->Items(1)->SetSortDirection(tlsdDescending);
    Engine->SortBy()->Add(Columns->Items(1));
    Engine->TakeLog();
  }
};

// Seven bytes a column, in collection order, with two-byte numbers stored low byte first. For C2:
// draw index 1, sort byte 0xFF for unsorted, sort position 0xFFFF, which is -1, visible 0, and
// width 0xFA 0x00, which is 250. The other two have 0x64 0x00, a width of 100.
const TSavedBytes ExampleData{0x02, 0xFF, 0xFF, 0xFF, 0x01, 0x64, 0x00,   // C0: drawn third, unsorted
                         0x00, 0x01, 0x00, 0x00, 0x01, 0x64, 0x00,   // C1: drawn first, descending at 0
                         0x01, 0xFF, 0xFF, 0xFF, 0x00, 0xFA, 0x00};  // C2: hidden, 250 wide

// A record of ColumnsData: draw index, sort byte, sort position, visible, width.
TSavedBytes Record(uint8_t drawIndex, uint8_t sortByte, int16_t sortPosition, uint8_t visible, uint16_t width) {
  // Going through an unsigned type gives the negative position a defined bit pattern before it is
  // split: -1 becomes 0xFFFF and is stored as FF FF. A width of 250 is split the same way into FA
  // 00.
  const auto position = static_cast<uint16_t>(sortPosition);
  return {drawIndex,
          sortByte,
          static_cast<uint8_t>(position & 0xFF),
          static_cast<uint8_t>(position >> 8),
          visible,
          static_cast<uint8_t>(width & 0xFF),
          static_cast<uint8_t>(width >> 8)};
}

// The records follow each other with no count or separator, so record n starts at byte 7 * n and
// belongs to the column at collection index n.
TSavedBytes Records(std::initializer_list<TSavedBytes> records) {
  TSavedBytes bytes;
  for (const TSavedBytes& record : records)
    bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

// ---- Columns ----------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListTypes, ColumnSettersReportTheirChanges) {
  struct TRow {
    const char* Name;
    std::function<void(TKelpTreeListColumn*)> Change;
    TLog Expected;
  };
  // Expected is the whole log, so an empty list means that the change must stay silent: setting an
  // equal caption, a minimum of 50 under the default width of 100, or the tag. A minimum of 120
  // lifts the width from 100 to 120, which is why it reports the same bit as a change of width.
  const TRow rows[] = {
      {"caption", [](TKelpTreeListColumn* c) { c->SetCaption(L"Name"); }, {L"changed 0x1"}},
      {"same caption", [](TKelpTreeListColumn* c) { c->SetCaption(L"C1"); }, {}},
      {"image index", [](TKelpTreeListColumn* c) { c->SetImageIndex(3); }, {L"changed 0x1"}},
      {"text align", [](TKelpTreeListColumn* c) { c->SetTextAlign(taCenter); }, {L"changed 0x1"}},
      {"text visible", [](TKelpTreeListColumn* c) { c->SetTextVisible(false); }, {L"changed 0x1"}},
      {"compare mode", [](TKelpTreeListColumn* c) { c->SetCompareMode(tlcmInteger); }, {L"changed 0x40"}},
      {"can resize", [](TKelpTreeListColumn* c) { c->SetCanResize(false); }, {L"changed 0x4"}},
      {"auto best fit", [](TKelpTreeListColumn* c) { c->SetAutoBestFit(true); }, {L"changed 0x4"}},
      {"width", [](TKelpTreeListColumn* c) { c->SetWidth(150); }, {L"changed 0x4"}},
      {"min width pushes the width", [](TKelpTreeListColumn* c) { c->SetMinWidth(120); }, {L"changed 0x4"}},
      {"min width below the width", [](TKelpTreeListColumn* c) { c->SetMinWidth(50); }, {}},
      // The collection's update ends with a change of all items, inside the same engine update.
      {"visible", [](TKelpTreeListColumn* c) { c->SetVisible(false); }, {L"changed 0x8"}},
      {"draw index", [](TKelpTreeListColumn* c) { c->SetDrawIndex(0); }, {L"changed 0x8"}},
      {"tag", [](TKelpTreeListColumn* c) { c->SetTag(7); }, {}},
      {"collection index", [](TKelpTreeListColumn* c) { c->SetIndex(2); }, {L"changed 0x8"}},
  };
  // The columns are rebuilt for each row so that no row sees the changes of the one before. The
  // change goes to C1, the middle of three, so that moving it to draw index 0 or to collection
  // index 2 is a real move.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Columns->Clear();
    AddColumns(3);
    row.Change(Columns->Items(1));
    EXPECT_EQ(row.Expected, Engine->TakeLog());
  }
}

// Width has a floor of 2 and also of MinWidth, and MinWidth has a floor of 0. So a width of 1
// becomes 2, a minimum of -5 becomes 0, and a width of 30 under a minimum of 60 becomes 60.
TEST_F(KelpUIControlsTreeListTypes, WidthAutoBestFitAndCanResizeFollowEachOther) {
  AddColumns(1);
  TKelpTreeListColumn* column = Columns->Items(0);
  EXPECT_EQ(100, column->Width());
  column->SetWidth(1);
  EXPECT_EQ(2, column->Width());
  column->SetMinWidth(-5);
  EXPECT_EQ(0, column->MinWidth());
  column->SetMinWidth(60);
  column->SetWidth(30);
  EXPECT_EQ(60, column->Width());

  // Automatic best fit and resizing by hand exclude each other, and the later call wins. Turning
  // best fit on clears CanResize.
  column->SetAutoBestFit(true);
  EXPECT_FALSE(column->CanResize());
  column->SetWidth(80);  // a width given by hand ends the automatic one
  EXPECT_FALSE(column->AutoBestFit());
  // Best fit is turned on again because the width set above ended it. Now SetCanResize(true) has
  // to end it by the other route.
  column->SetAutoBestFit(true);
  column->SetCanResize(true);
  EXPECT_FALSE(column->AutoBestFit());
  EXPECT_TRUE(column->CanResize());
}

TEST_F(KelpUIControlsTreeListTypes, DrawIndexClampsAndMovesInTheDrawOrder) {
  AddColumns(3);
  // Out of range indexes are clamped, not refused: 10 becomes 2, the last place among three
  // columns. Below, -3 becomes 0 and moves C2 from the middle to the front, which gives C2, C1,
  // C0.
  Columns->Items(0)->SetDrawIndex(10);
  EXPECT_EQ((std::vector<std::wstring>{L"C1", L"C2", L"C0"}), DrawOrderCaptions());
  EXPECT_EQ(2, Columns->Items(0)->DrawIndex());
  Columns->Items(2)->SetDrawIndex(-3);
  EXPECT_EQ((std::vector<std::wstring>{L"C2", L"C1", L"C0"}), DrawOrderCaptions());
  // The neighbours are those in the draw order C2, C1, C0, not in the collection. C2 is drawn
  // first and has no previous column, and C0 is drawn last and has no next one.
  EXPECT_EQ(Columns->Items(1), Columns->Items(2)->NextInDrawOrder());
  EXPECT_EQ(nullptr, Columns->Items(2)->PrevInDrawOrder());
  EXPECT_EQ(nullptr, Columns->Items(0)->NextInDrawOrder());
  EXPECT_EQ(Columns->Items(1), Columns->Items(0)->PrevInDrawOrder());
}

// The expected log has a single entry, so neither setting the direction nor adding to SortBy
// reports anything here. Hiding reports 0x48, which is the 0x8 of a plain change of visibility
// together with 0x40, because the sorting changes in the same step.
TEST_F(KelpUIControlsTreeListTypes, HidingASortingColumnTakesItOutOfTheSortByList) {
  AddColumns(2);
  TKelpTreeListColumn* column = Columns->Items(1);
  column->SetSortDirection(tlsdAscending);
  Engine->SortBy()->Add(column);
  column->SetVisible(false);
  EXPECT_EQ(TLog{L"changed 0x48"}, Engine->TakeLog());
  EXPECT_EQ(-1, column->GetSortByIndex());
  EXPECT_EQ(tlsdNone, column->SortDirection());
}

// The draw order, SortBy and GroupBy refer to columns that the collection holds. A deleted column
// has to leave all three, or they would keep a pointer to a freed object. Leaving them adds
// nothing to the log beyond the 0x8 of the deletion.
TEST_F(KelpUIControlsTreeListTypes, AColumnThatLeavesLeavesEveryList) {
  AddColumns(3);
  TKelpTreeListColumn* column = Columns->Items(1);
  column->SetSortDirection(tlsdDescending);
  Engine->SortBy()->Add(column);
  Engine->GroupBy()->Add(column);
  EXPECT_EQ(0, column->GetGroupByIndex());
  EXPECT_EQ(0, column->GetSortByIndex());

  Columns->Delete(1);
  EXPECT_EQ(TLog{L"changed 0x8"}, Engine->TakeLog());
  EXPECT_EQ((std::vector<std::wstring>{L"C0", L"C2"}), DrawOrderCaptions());
  EXPECT_EQ(0, Engine->SortBy()->Count());
  EXPECT_EQ(0, Engine->GroupBy()->Count());

  // Freed directly, a column leaves the same way.
  Columns->Items(0)->SetSortDirection(tlsdAscending);
  Engine->SortBy()->Add(Columns->Items(0));
  kpFree(Columns->Items(0));
  EXPECT_EQ(0, Engine->SortBy()->Count());
  EXPECT_EQ((std::vector<std::wstring>{L"C2"}), DrawOrderCaptions());
}

// A column that reports a change of itself alone, as the collection's items may.
class TItemChangingColumn : public TKelpTreeListColumn {
  PLATFORM_CLASS(TItemChangingColumn, TKelpTreeListColumn)
public:
  using TKelpTreeListColumn::TKelpTreeListColumn;
  // Static because the flag is set while the object is being built, before the test has a pointer
  // to it. It keeps the value of the latest construction.
  static inline bool JoinedBeforeInitialized = false;
  // The inherited method runs first, so that the tag set here is not overwritten by its defaults.
  // At this moment the column must not belong to a collection yet, and the flag records whether
  // that holds.
  void InitializeFields() override {
    inherited::InitializeFields();
    JoinedBeforeInitialized = Collection() != nullptr;
    SetTag(5);
  }
  // Passing false says that only this item changed. The engine then gets 0x4, and not the 0x8 that
  // adding a column gives.
  void ChangeItem() { TCollectionItem::Changed(false); }
};

class TItemChangingColumns : public TKelpTreeListColumns {
  PLATFORM_CLASS(TItemChangingColumns, TKelpTreeListColumns)
public:
  using TKelpTreeListColumns::TKelpTreeListColumns;
  // Hands the collection a function that creates the item, so Add makes a TItemChangingColumn. The
  // static_cast in the test below relies on this.
  TKelpTreeListColumnClass GetItemClass() const override { return &kpNewTreeListColumn<TItemChangingColumn>; }
};

// Fields have to be set before the column joins, because joining reports to the engine and puts
// the column in the draw order. Code reached from there would otherwise see a half initialized
// column.
TEST_F(KelpUIControlsTreeListTypes, ColumnsOfTheItemClassInitializeBeforeTheyJoin) {
  TOwned<TItemChangingColumns> columns = MakeOwned<TItemChangingColumns>(Engine.get());
  auto* column = static_cast<TItemChangingColumn*>(columns->Add());
  EXPECT_FALSE(TItemChangingColumn::JoinedBeforeInitialized);
  EXPECT_EQ(5, column->Tag());
  EXPECT_EQ(column, columns->ItemsByDrawIndex(0));
  EXPECT_EQ(TLog{L"changed 0x8"}, Engine->TakeLog());
  column->ChangeItem();
  EXPECT_EQ(TLog{L"changed 0x4"}, Engine->TakeLog());
  EXPECT_EQ(Engine.get(), columns->GetOwner());
}

TEST_F(KelpUIControlsTreeListTypes, ApplyBestFitTakesTheEnginesWidth) {
  AddColumns(3);
  // Prepares one column of each kind: C0 fits automatically, C1 can be resized by hand, and C2
  // allows neither.
  Columns->Items(0)->SetAutoBestFit(true);
  Columns->Items(2)->SetCanResize(false);
  Engine->TakeLog();

  // With true only the automatic column is measured, and C0 takes the 42 that the engine answers.
  // Being fitted this way does not end its automatic mode, unlike a call of SetWidth.
  Columns->ApplyBestFit(true);
  EXPECT_EQ((TLog{L"best fit C0", L"changed 0xc"}), Engine->TakeLog());
  EXPECT_EQ(42, Columns->Items(0)->Width());
  EXPECT_TRUE(Columns->Items(0)->AutoBestFit());
  EXPECT_EQ(100, Columns->Items(1)->Width());

  Engine->BestFit = 1;  // still at least 2
  // With false C1, which can be resized, is measured as well, while C2 is passed over and keeps
  // 100. The widths of both measured columns arrive in one 0xc, which is 0x8 and 0x4 together.
  Columns->ApplyBestFit(false);
  EXPECT_EQ((TLog{L"best fit C0", L"best fit C1", L"changed 0xc"}), Engine->TakeLog());
  EXPECT_EQ(2, Columns->Items(1)->Width());
  EXPECT_EQ(100, Columns->Items(2)->Width());
}

// The look, such as caption, image, alignment, compare mode, width and CanResize, is copied. Tag,
// minimum width, sort direction and draw index stay the target's own.
TEST_F(KelpUIControlsTreeListTypes, AssignCopiesTheLookNotThePlace) {
  AddColumns(2);
  TKelpTreeListColumn* source = Columns->Items(0);
  TKelpTreeListColumn* target = Columns->Items(1);
  source->SetCaption(L"Size");
  source->SetImageIndex(4);
  source->SetCompareMode(tlcmInteger);
  source->SetTextAlign(taRightJustify);
  source->SetTextVisible(false);
  source->SetWidth(70);
  source->SetCanResize(false);
  source->SetTag(9);
  source->SetMinWidth(10);
  source->SetSortDirection(tlsdAscending);
  // A minimum above the source's width of 70 shows the order of rules: the copied width still
  // passes through the target's minimum and ends at 80.
  target->SetMinWidth(80);
  Engine->TakeLog();

  // Many properties change, but the whole copy reaches the engine as one entry.
  target->Assign(source);
  EXPECT_EQ(TLog{L"changed 0x8"}, Engine->TakeLog());
  EXPECT_EQ(L"Size", target->Caption());
  EXPECT_EQ(4, target->ImageIndex());
  EXPECT_EQ(tlcmInteger, target->CompareMode());
  EXPECT_EQ(taRightJustify, target->TextAlign());
  EXPECT_FALSE(target->TextVisible());
  EXPECT_FALSE(target->CanResize());
  EXPECT_EQ(80, target->Width());  // its own minimum holds
  EXPECT_EQ(80, target->MinWidth());
  EXPECT_EQ(0, target->Tag());
  EXPECT_EQ(tlsdNone, target->SortDirection());
  EXPECT_EQ(1, target->DrawIndex());

  // A group is not a kind of object that a column can copy from, so the assignment raises a
  // conversion error.
  EXPECT_THROW(target->Assign(Groups->Add(L"group")), EConvertError);
}

TEST_F(KelpUIControlsTreeListTypes, LocalizeReadsEachColumnsCaptionByIndex) {
  AddColumns(3);
  // The key is built from the collection index, so c[1] names C1. There are no entries for indexes
  // 0 and 2, and those columns keep the captions they had.
  LangFile()->WriteString(L"Tree", L"c[1]", L"Größe");
  Columns->Localize(L"Tree");
  // The entry is removed as soon as it has been read, so that it does not stay in the language
  // file that LangFile() hands out.
  LangFile()->Clear();
  EXPECT_EQ(L"C0", Columns->Items(0)->Caption());
  EXPECT_EQ(L"Größe", Columns->Items(1)->Caption());
  EXPECT_EQ(L"C2", Columns->Items(2)->Caption());
  EXPECT_EQ(TLog{L"changed 0x9"}, Engine->TakeLog());
}

TEST_F(KelpUIControlsTreeListTypes, StoredPropertiesFollowTheirRules) {
  AddColumns(2);
  TKelpTreeListColumn* column = Columns->Items(0);
  const TClass cls = TKelpTreeListColumn::StaticClassType();
  // Asks through the published property information, the same way as a streaming system decides
  // whether to write a property.
  auto stored = [&](const wchar_t* name) { return kpIsStoredProp(column, kpGetPropInfo(cls, name)); };
  EXPECT_FALSE(stored(L"CanResize"));
  EXPECT_FALSE(stored(L"Width"));
  EXPECT_FALSE(stored(L"DrawIndex"));
  column->SetCanResize(false);
  column->SetWidth(120);
  column->SetDrawIndex(1);
  EXPECT_TRUE(stored(L"CanResize"));
  EXPECT_TRUE(stored(L"Width"));
  EXPECT_TRUE(stored(L"DrawIndex"));
  // With automatic best fit on, neither CanResize nor Width is stored, although CanResize is false
  // and the width is still 120 rather than the default.
  column->SetAutoBestFit(true);
  EXPECT_FALSE(stored(L"CanResize"));
  EXPECT_FALSE(stored(L"Width"));
  // Index is set through its property information instead of the setter. It must still move the
  // column in the collection, so C0 ends up at index 1.
  kpSetOrdProp(column, kpGetPropInfo(cls, L"Index"), 1);
  EXPECT_EQ(column, Columns->Items(1));
}

// ---- ColumnsData ------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListTypes, ColumnsDataSavesTheExampleLayoutByteForByte) {
  MakeExampleLayout();
  EXPECT_EQ(ExampleData, Save());

  // The same 21 bytes are written to the ini file as 42 lowercase hex digits. The expected text is
  // one string, split in the source between the second and the third record.
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  Columns->ConfigSave(ini.get(), L"Tree", L"Folders.ColumnsData");
  EXPECT_EQ(L"02ffffff01640000010000016400" L"01ffffff00fa00", ini->ReadString(L"Tree", L"Folders.ColumnsData", L""));

  // A second engine keeps the two sets of columns apart: each has its own log and its own SortBy
  // list, so loading into one cannot hide a mistake in the other.
  TOwned<TTestTreeList> engine = MakeOwned<TTestTreeList>();
  TOwned<TKelpTreeListColumns> fresh = MakeOwned<TKelpTreeListColumns>(engine.get());
  for (int i = 0; i < 3; ++i)
    fresh->Add()->SetCaption(L"C" + std::to_wstring(i));
  engine->TakeLog();
  fresh->ConfigLoad(ini.get(), L"Tree", L"Folders.ColumnsData");
  // The load changes widths, draw order, visibility and sorting, yet reports once. 0x4c is 0x40,
  // 0x8 and 0x4 together.
  EXPECT_EQ(TLog{L"changed 0x4c"}, engine->TakeLog());
  EXPECT_EQ(Columns->Items(1), Columns->ItemsByDrawIndex(0));
  EXPECT_EQ(fresh->Items(1), fresh->ItemsByDrawIndex(0));
  EXPECT_EQ(fresh->Items(2), fresh->ItemsByDrawIndex(1));
  EXPECT_EQ(fresh->Items(0), fresh->ItemsByDrawIndex(2));
  EXPECT_FALSE(fresh->Items(2)->Visible());
  EXPECT_EQ(250, fresh->Items(2)->Width());
  ASSERT_EQ(1, engine->SortBy()->Count());
  EXPECT_EQ(fresh->Items(1), engine->SortBy()->GetItem(0));
  EXPECT_EQ(tlsdDescending, fresh->Items(1)->SortDirection());
  EXPECT_EQ(tlsdNone, fresh->Items(0)->SortDirection());

  // Saving the loaded columns has to give the same bytes again, which also covers the fields that
  // are not checked one by one above.
  TOwned<TMemoryStream> again = MakeOwned<TMemoryStream>();
  fresh->SaveToStream(*again);
  const auto* data = static_cast<const uint8_t*>(again->Memory());
  EXPECT_EQ(ExampleData, TSavedBytes(data, data + again->Size()));
  fresh.reset();
}

// Two records are 14 bytes, and cutting them to 10 leaves one record and three bytes of the next.
// Only whole records count: C0 takes width 33, C1 keeps 100 instead of 44, and C2, which has no
// record, keeps its 90.
TEST_F(KelpUIControlsTreeListTypes, ColumnsDataWithFewerRecordsAppliesWhatItHas) {
  AddColumns(3);
  Columns->Items(2)->SetWidth(90);
  // One record and half of the next one.
  TSavedBytes data = Records({Record(1, 0, 0, 0, 33), Record(0, 0xFF, -1, 1, 44)});
  data.resize(10);
  Load(data);
  EXPECT_FALSE(Columns->Items(0)->Visible());
  EXPECT_EQ(33, Columns->Items(0)->Width());
  EXPECT_EQ(100, Columns->Items(1)->Width());
  EXPECT_TRUE(Columns->Items(1)->Visible());
  EXPECT_EQ(90, Columns->Items(2)->Width());
  // Slot 0 is empty, so the draw order stays; the sort slot of C0 is applied.
  EXPECT_EQ((std::vector<std::wstring>{L"C0", L"C1", L"C2"}), DrawOrderCaptions());
  // C0 ends up hidden and still sorting. That differs from hiding a sorting column with
  // SetVisible, which takes it out of SortBy.
  EXPECT_EQ(std::vector<std::wstring>{L"C0"}, SortByCaptions());
  EXPECT_EQ(tlsdAscending, Columns->Items(0)->SortDirection());
}

TEST_F(KelpUIControlsTreeListTypes, ColumnsDataDrawSlotsApplyUpToTheFirstEmptyOne) {
  struct TRow {
    const char* Name;
    TSavedBytes Data;
    std::vector<std::wstring> Order;
  };
  // Each draw index names the slot its column goes to, and the slots are applied from 0 until one
  // is empty. In the second row C2 takes slot 0 and slot 1 has no column, so C2 just moves to the
  // front of C3, C0, C1, C2 and C3 in slot 3 is ignored. In the third row slots 0 and 1 put C1 and
  // C0 in front, and slot 2 is empty.
  const TRow rows[] = {
      {"every slot", Records({Record(3, 0xFF, -1, 1, 100), Record(2, 0xFF, -1, 1, 100), Record(1, 0xFF, -1, 1, 100),
                             Record(0, 0xFF, -1, 1, 100)}),
       {L"C3", L"C2", L"C1", L"C0"}},
      // 255 names no slot: slot 1 stays empty and only slot 0 is applied.
      {"draw index 255", Records({Record(255, 0xFF, -1, 1, 100), Record(2, 0xFF, -1, 1, 100),
                                  Record(0, 0xFF, -1, 1, 100), Record(3, 0xFF, -1, 1, 100)}),
       {L"C2", L"C3", L"C0", L"C1"}},
      // 4 is not below the column count.
      {"draw index at the count", Records({Record(1, 0xFF, -1, 1, 100), Record(0, 0xFF, -1, 1, 100),
                                           Record(4, 0xFF, -1, 1, 100), Record(3, 0xFF, -1, 1, 100)}),
       {L"C1", L"C0", L"C3", L"C2"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Columns->Clear();
    AddColumns(4);
    // Makes the starting order C3, C0, C1, C2. Where the walk stops early, the columns that were
    // not placed keep this relative order, which tells a partial load from one that falls back to
    // the collection order.
    Columns->Items(3)->SetDrawIndex(0);  // a draw order of its own that the slots replace
    Load(row.Data);
    EXPECT_EQ(row.Order, DrawOrderCaptions());
  }
}

TEST_F(KelpUIControlsTreeListTypes, ColumnsDataWithEverySlotFilledStaysInsideTheSlots) {
  AddColumns(3);
  // Every draw slot and every sort slot is taken: the walks end at the column count.
  Load(Records({Record(2, 1, 2, 1, 100), Record(0, 0, 0, 1, 100), Record(1, 0, 1, 1, 100)}));
  // Both walks give the same order from different fields: draw indexes 2, 0, 1 and sort positions
  // 2, 0, 1 each put C1 first, C2 second and C0 last. The sort bytes 1 and 0 give C0 descending
  // and the others ascending.
  EXPECT_EQ((std::vector<std::wstring>{L"C1", L"C2", L"C0"}), DrawOrderCaptions());
  EXPECT_EQ((std::vector<std::wstring>{L"C1", L"C2", L"C0"}), SortByCaptions());
  EXPECT_EQ(tlsdDescending, Columns->Items(0)->SortDirection());
  EXPECT_EQ(tlsdAscending, Columns->Items(1)->SortDirection());
}

// The records try to hide both columns and to swap them, and both parts are ignored. The widths
// are judged separately by each column's CanResize, so C0 still takes 60 while C1 refuses 70.
TEST_F(KelpUIControlsTreeListTypes, ColumnsDataKeepsWhatTheListForbidsToCustomize) {
  AddColumns(2);
  Columns->Items(1)->SetCanResize(false);
  Engine->CanCustomizeOrder = false;
  Engine->CanCustomizeVisibility = false;
  Load(Records({Record(1, 0xFF, -1, 0, 60), Record(0, 0xFF, -1, 0, 70)}));
  EXPECT_TRUE(Columns->Items(0)->Visible());
  EXPECT_TRUE(Columns->Items(1)->Visible());
  EXPECT_EQ((std::vector<std::wstring>{L"C0", L"C1"}), DrawOrderCaptions());
  EXPECT_EQ(60, Columns->Items(0)->Width());
  EXPECT_EQ(100, Columns->Items(1)->Width());  // not resizable
}

TEST_F(KelpUIControlsTreeListTypes, ColumnsDataLoadsUnsortedColumnsUnsorted) {
  struct TRow {
    const char* Name;
    uint8_t SortByte;
    int16_t SortPosition;
  };
  // In each row C0 has a sort byte or a position that cannot be used. With two columns the valid
  // positions are 0 and 1, so 2 is out of range, and only the sort bytes 0 and 1 name a direction.
  const TRow rows[] = {
      {"saved unsorted", 0xFF, -1},
      {"position beyond the columns", 0, 2},
      // The sort byte says neither ascending nor descending.
      {"sort byte 2", 2, 0},
      {"sort byte 255 with a position", 0xFF, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Columns->Clear();
    AddColumns(2);
    // C1 sorts before the load, so the load has to clear the present sorting too and not merely
    // add nothing. Otherwise C1 would stay in SortBy although its record says unsorted.
    Columns->Items(1)->SetSortDirection(tlsdAscending);
    Engine->SortBy()->Add(Columns->Items(1));
    Load(Records({Record(0, row.SortByte, row.SortPosition, 1, 100), Record(1, 0xFF, -1, 1, 100)}));
    EXPECT_EQ(0, Engine->SortBy()->Count());
    EXPECT_EQ(tlsdNone, Columns->Items(0)->SortDirection());
    EXPECT_EQ(tlsdNone, Columns->Items(1)->SortDirection());
  }
}

TEST_F(KelpUIControlsTreeListTypes, ColumnsDataConfigLoadIgnoresAnAbsentOrDamagedKey) {
  MakeExampleLayout();
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  // The key does not exist at this point. Next it holds "zz", which is not hex. In both cases the
  // layout stays as it is and the engine hears nothing, so a bad setting does not reset the
  // columns.
  Columns->ConfigLoad(ini.get(), L"Tree", L"X.ColumnsData");
  ini->WriteString(L"Tree", L"X.ColumnsData", L"zz");
  Columns->ConfigLoad(ini.get(), L"Tree", L"X.ColumnsData");
  EXPECT_EQ(TLog{}, Engine->TakeLog());
  EXPECT_EQ(ExampleData, Save());

  // No columns write nothing: the key goes.
  Columns->Clear();
  // The key still holds "zz" from above, so its absence afterwards shows that saving an empty
  // collection deletes it rather than leaving the old text.
  Columns->ConfigSave(ini.get(), L"Tree", L"X.ColumnsData");
  EXPECT_FALSE(ini->ExistsKey(L"Tree", L"X.ColumnsData"));
}

// ---- Nodes ------------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListTypes, AutomaticCheckingFollowsParentsAndChildren) {
  TKelpTreeListNode* parent = Add(Root(), L"P");
  Engine->AutoCheckChildren = true;
  // The parent is checked before it has children, so the check mark of A comes from being added
  // under a checked parent.
  parent->SetChecked(true);
  TKelpTreeListNode* child = Add(parent, L"A");
  EXPECT_TRUE(child->Checked());
  TKelpTreeListNode* other = Add(parent, L"B");
  Engine->TakeLog();

  parent->SetChecked(false);
  EXPECT_FALSE(child->Checked());
  EXPECT_FALSE(other->Checked());
  // The children are reported before the parent whose change reached them, and the whole cascade
  // ends in one 0x10.
  EXPECT_EQ((TLog{L"checked A", L"checked B", L"checked P", L"changed 0x10"}), Engine->TakeLog());

  // Switches to the opposite direction, where the parent follows its children. With A checked and
  // B not, P is grayed, and once B is checked as well P becomes checked.
  Engine->AutoCheckChildren = false;
  Engine->AutoCheckParents = true;
  child->SetChecked(true);
  EXPECT_EQ(cbGrayed, parent->CheckState());
  EXPECT_EQ(cbGrayed, parent->ChildrenCheckState());
  other->SetChecked(true);
  EXPECT_EQ(cbChecked, parent->CheckState());
  // A leaf keeps its own state.
  EXPECT_EQ(cbChecked, child->CheckState());
}

TEST_F(KelpUIControlsTreeListTypes, ChildrenLoadOnDemandOnce) {
  TKelpTreeListNode* node = Add(Root(), L"P");
  // The flag promises children that do not exist yet, so that the node can be shown as expandable
  // before they are loaded.
  node->SetHasChildrenFlag(true);
  // Runs inside a long operation and an engine update. The flag is already cleared by then, so
  // code in here that asks the node for its children does not start a second load.
  Engine->OnGetNodeChildren = [this](TKelpTreeListNode* parent) {
    EXPECT_EQ(1, Engine->LongOperationCount());
    EXPECT_EQ(1, Engine->UpdateCount());
    EXPECT_FALSE(parent->HasChildrenFlag());
    Add(parent, L"A");
    Add(parent, L"B");
  };
  Engine->TakeLog();

  node->SetExpanded(true);
  // Loading comes before expanding. Both additions fall within one update and give a single 0xc8
  // before the long operation ends, and the 0x8 of the expansion follows after it.
  EXPECT_EQ((TLog{L"long begin", L"children P", L"values 0", L"values 0", L"changed 0xc8", L"long end", L"changed 0x8"}),
            Engine->TakeLog());
  EXPECT_EQ(2, node->ChildrenCount());
  EXPECT_TRUE(node->GetHasChildren());
  // The node keeps its children when it collapses, so expanding again reports only the two changes
  // of state and no new request.
  node->SetExpanded(false);
  node->SetExpanded(true);
  EXPECT_EQ((TLog{L"changed 0x8", L"changed 0x8"}), Engine->TakeLog());

  // A node asked for its children without expanding loads them as well, and also only once,
  // even when the engine adds none.
  TKelpTreeListNode* empty = Add(Root(), L"E");
  empty->SetHasChildrenFlag(true);
  Engine->OnGetNodeChildren = nullptr;
  Engine->TakeLog();
  EXPECT_EQ(0, empty->ChildrenCount());
  EXPECT_EQ(nullptr, empty->GetChild());
  // The first of the two questions starts the load, and the second finds the flag cleared and asks
  // no more. As nothing was added, no change is reported.
  EXPECT_EQ((TLog{L"long begin", L"children E", L"long end"}), Engine->TakeLog());
  EXPECT_FALSE(empty->GetHasChildren());
}

// Moving a node under itself or one of its descendants would cut a ring out of the tree that the
// root no longer reaches. The parent is checked before anything is detached, so after the
// exception the tree is as before and the log is empty.
TEST_F(KelpUIControlsTreeListTypes, ANodeCannotMoveUnderItself) {
  TKelpTreeListNode* top = Add(Root(), L"T");
  TKelpTreeListNode* child = Add(top, L"C");
  TKelpTreeListNode* grandchild = Add(child, L"G");
  Engine->TakeLog();
  EXPECT_THROW_MSG(top->SetParent(grandchild), EKelpTreeListException, L"Invalid Parent");
  EXPECT_THROW_MSG(top->SetParent(top), EKelpTreeListException, L"Invalid Parent");
  EXPECT_EQ(Root(), top->Parent());
  EXPECT_EQ(child, top->Children(0));
  EXPECT_EQ(TLog{}, Engine->TakeLog());

  // A move up within the same branch is allowed. G leaves C and joins T as its last child.
  grandchild->SetParent(top);
  EXPECT_EQ(TLog{L"changed 0xc8"}, Engine->TakeLog());
  EXPECT_EQ((std::vector<std::wstring>{L"C", L"G"}), Captions(top->SubNodes()));
  EXPECT_EQ(0, child->ChildrenCount());
  EXPECT_TRUE(top->HasDescendant(grandchild));
  EXPECT_FALSE(child->HasDescendant(grandchild));
}

TEST_F(KelpUIControlsTreeListTypes, IndexMovesAmongSiblingsInsideTheirRange) {
  TKelpTreeListNode* a = Add(Root(), L"A");
  Add(Root(), L"B");
  Add(Root(), L"C");
  Engine->TakeLog();
  // Unlike a column's draw index, a node's index is not clamped: with three siblings only 0 to 2
  // are accepted, and the message names the value and the limit.
  EXPECT_THROW_MSG(a->SetIndex(5), EKelpTreeListException, L"Index out of range (5).  Must be >= 0 and < 3");
  EXPECT_THROW_MSG(a->SetIndex(-1), EKelpTreeListException, L"Index out of range (-1).  Must be >= 0 and < 3");
  EXPECT_EQ(TLog{}, Engine->TakeLog());
  // The index counts after the move, so 2 puts A last and the siblings become B, C, A.
  a->SetIndex(2);
  EXPECT_EQ(TLog{L"changed 0xc8"}, Engine->TakeLog());
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"C", L"A"}), Captions(Root()->SubNodes()));
  EXPECT_EQ(2, a->Index());
  // Without a parent there is nothing to move.
  TOwned<TKelpTreeListNode> detached(Engine->CreateNode());
  detached->SetIndex(4);
  EXPECT_EQ(0, detached->Index());
}

TEST_F(KelpUIControlsTreeListTypes, ANodeListMovesToItsPlaceInItsOrder) {
  TKelpTreeListNode* a = Add(Root(), L"A");
  TKelpTreeListNode* b = Add(Root(), L"B");
  TKelpTreeListNode* c = Add(Root(), L"C");
  TKelpTreeListNode* d = Add(Root(), L"D");
  TKelpTreeListNode* x = Add(Root(), L"X");
  TKelpTreeListNode* x1 = Add(x, L"x1");
  TKelpTreeListNode* x2 = Add(x, L"x2");
  TKelpTreeListGroup* group = Groups->Add(L"G");
  x2->SetGroup(group);
  // Builds the list in the order given, duplicates included. As the result is a temporary in the
  // calls below, each list lasts until its MoveTo has returned.
  auto list = [](std::initializer_list<TKelpTreeListNode*> nodes) {
    TOwned<TKelpTreeListNodeList> made = MakeOwned<TKelpTreeListNodeList>();
    for (TKelpTreeListNode* node : nodes)
      made->Add(node);
    return made;
  };
  Engine->TakeLog();

  // The siblings are A, B, C, D, X, and the child at 1 is B, which is itself in the list. The
  // moved nodes take that place as a block in the list's order D, x1, B, whichever parent they
  // come from, and the others close up behind them.
  list({d, x1, b})->MoveTo(Root(), 1);
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"D", L"x1", L"B", L"C", L"X"}), Captions(Root()->SubNodes()))
      << "before the child that stood at 1, in the list's order";
  EXPECT_EQ((std::vector<std::wstring>{L"x2"}), Captions(x->SubNodes()));
  EXPECT_EQ(Root(), x1->Parent());
  EXPECT_EQ(TLog{L"changed 0xc8"}, Engine->TakeLog()) << "one change of structure";

  // An index equal to the number of children means behind the last one, which is also how a node
  // without children receives its first.
  list({x2})->MoveTo(a, a->ChildrenCount());
  EXPECT_EQ(a, x2->Parent());
  EXPECT_EQ(nullptr, x2->Group()) << "a node that changes parent leaves its group";
  EXPECT_EQ(0, group->Links()->Count());
  EXPECT_EQ(0, x->ChildrenCount());

  list({c, c})->MoveTo(Root(), Root()->ChildrenCount());
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"D", L"x1", L"B", L"X", L"C"}), Captions(Root()->SubNodes()))
      << "after the last, once";
  Engine->TakeLog();

  // x2 is a child of A by now, so B could move there but A could not. The list is checked as a
  // whole before the first move, which is why B, although it comes first, stays in place too.
  EXPECT_THROW_MSG(list({b, a})->MoveTo(x2, 0), EKelpTreeListException, L"Invalid Parent");
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"D", L"x1", L"B", L"X", L"C"}), Captions(Root()->SubNodes()))
      << "nothing moved";
  EXPECT_EQ(TLog{}, Engine->TakeLog());
}

TEST_F(KelpUIControlsTreeListTypes, AssignCopiesAWholeSubtreeButNotItsSelectionOrGroup) {
  // Multiple selection is needed so that source and grandchild can be selected at the same time.
  // Otherwise the second selection would end the first, and the check that selection is not copied
  // would cover one node only.
  Engine->MultiSelect = true;
  TKelpTreeListNode* source = Root()->AddChild({L"S", L"s1"});
  source->SetTag(11);
  source->SetImageIndex(3);
  source->SetChecked(true);
  int data = 0;
  source->SetData(&data);
  TKelpTreeListNode* child = source->AddChild({L"C"});
  child->SetExpanded(true);
  child->SetTag(12);
  TKelpTreeListNode* grandchild = child->AddChild({L"G", L"g1", L"g2"});
  grandchild->SetSelected(true);
  source->SetExpanded(true);
  source->SetGroup(Groups->Add(L"group"));
  source->SetSelected(true);

  TKelpTreeListNode* copy = Add(Root(), L"old");
  // The target starts with a child of its own. It has to be gone afterwards, because the copy
  // replaces the children instead of adding to them.
  Add(copy, L"old child");
  copy->AssignFrom(source);

  EXPECT_EQ(L"S", copy->Values(0));
  EXPECT_EQ(L"s1", copy->Values(1));
  EXPECT_EQ(2, copy->ValuesCount());
  EXPECT_EQ(11, copy->Tag());
  EXPECT_EQ(3, copy->ImageIndex());
  EXPECT_TRUE(copy->Checked());
  EXPECT_TRUE(copy->Expanded());
  // Only the address is copied, so after the copy both nodes refer to the same data.
  EXPECT_EQ(&data, copy->Data());
  EXPECT_FALSE(copy->Selected());
  EXPECT_EQ(nullptr, copy->Group());
  ASSERT_EQ(1, copy->ChildrenCount());
  TKelpTreeListNode* copiedChild = copy->Children(0);
  EXPECT_EQ(L"C", copiedChild->Values(0));
  EXPECT_EQ(12, copiedChild->Tag());
  EXPECT_TRUE(copiedChild->Expanded());
  ASSERT_EQ(1, copiedChild->ChildrenCount());
  TKelpTreeListNode* copiedGrandchild = copiedChild->Children(0);
  EXPECT_EQ(L"g2", copiedGrandchild->Values(2));
  EXPECT_FALSE(copiedGrandchild->Selected());
  EXPECT_EQ(0, copiedGrandchild->ChildrenCount());

  // Copying from its own subtree would never end or would free its source.
  EXPECT_THROW_MSG(copy->AssignFrom(copiedGrandchild), EKelpTreeListException, L"Invalid Parent");
  EXPECT_THROW_MSG(copiedGrandchild->AssignFrom(copy), EKelpTreeListException, L"Invalid Parent");
  // Copying a node to itself is accepted and changes nothing. Deleting the old children first
  // would destroy what is to be copied.
  copy->AssignFrom(copy);
  EXPECT_EQ(1, copy->ChildrenCount());
}

TEST_F(KelpUIControlsTreeListTypes, EveryFreedNodeIsReportedOnceChildrenFirst) {
  TKelpTreeListNode* top = Add(Root(), L"T");
  TKelpTreeListNode* a = Add(top, L"A");
  Add(a, L"A1");
  Add(a, L"A2");
  Add(top, L"B");
  TKelpTreeListNode* other = Add(Root(), L"O");
  Engine->TakeLog();

  // Children go from last to first, each after its own subtree: B, then A2 and A1 before A, and T
  // at the end. A handler can therefore still reach the parent of the node that is reported.
  kpFree(top);
  TLog removing;
  for (const std::wstring& entry : Engine->TakeLog())
    if (entry.rfind(L"removing ", 0) == 0)
      removing.push_back(entry);
  EXPECT_EQ((TLog{L"removing B", L"removing A2", L"removing A1", L"removing A", L"removing T"}), removing);
  EXPECT_EQ(std::vector<std::wstring>{L"O"}, Captions(Root()->SubNodes()));

  Add(other, L"X");
  Add(other, L"Y");
  Engine->TakeLog();
  // Here the whole log is compared: the children go last first, and one 0xc8 covers both. The list
  // of children goes with them, so SubNodes() is null and not an empty list.
  other->DeleteChildren();
  EXPECT_EQ((TLog{L"removing Y", L"removing X", L"changed 0xc8"}), Engine->TakeLog());
  EXPECT_EQ(nullptr, other->SubNodes());
}

// Without multiple selection the engine keeps one node, so selecting B deselects A. Each of the
// two steps reports once, and the deselection of A has no entry of its own.
TEST_F(KelpUIControlsTreeListTypes, SelectionGoesThroughTheEngine) {
  TKelpTreeListNode* a = Add(Root(), L"A");
  TKelpTreeListNode* b = Add(Root(), L"B");
  Engine->TakeLog();
  a->SetSelected(true);
  b->SetSelected(true);
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(std::vector<std::wstring>{L"B"}, Captions(Engine->Selection()));
  EXPECT_EQ((TLog{L"changed 0x101", L"changed 0x101"}), Engine->TakeLog());
  // The selection refers to nodes that the tree owns, so a freed node has to leave it.
  kpFree(b);
  EXPECT_EQ(0, Engine->Selection()->Count());
}

TEST_F(KelpUIControlsTreeListTypes, FindSearchesLoadedChildrenLevelByLevel) {
  TKelpTreeListNode* a = Add(Root(), L"A");
  TKelpTreeListNode* deep = Add(Add(a, L"A1"), L"target");
  deep->SetTag(7);
  TKelpTreeListNode* b = Add(Root(), L"B");
  TKelpTreeListNode* shallow = Add(b, L"Target");
  shallow->SetTag(7);
  TKelpTreeListNode* lazy = Add(Root(), L"L");
  lazy->SetHasChildrenFlag(true);
  Engine->OnGetNodeChildren = [](TKelpTreeListNode* node) { node->AddChild({L"hidden"}); };
  Engine->TakeLog();

  TKelpTreeListNode* found = nullptr;
  // The text is compared without regard to case, as "b" finds B. The last argument decides whether
  // the search goes below the direct children.
  EXPECT_TRUE(Root()->Find(found, L"b", 0, false));
  EXPECT_EQ(b, found);
  EXPECT_FALSE(Root()->Find(found, L"TARGET", 0, false));
  // A failed search sets the result to null, so the node found before does not linger in it.
  EXPECT_EQ(nullptr, found);
  // A's subtree is searched whole before B's children.
  EXPECT_TRUE(Root()->Find(found, L"TARGET", 0, true));
  EXPECT_EQ(deep, found);
  EXPECT_TRUE(b->Find(found, 7, false));
  EXPECT_EQ(shallow, found);
  EXPECT_TRUE(Root()->Find(found, 7, true));
  EXPECT_EQ(deep, found);
  EXPECT_FALSE(Root()->Find(found, L"hidden", 0, true));
  // L still has its flag, and loading it would have logged a request for its children. The empty
  // log shows that neither search for text nor search for a tag loads anything.
  EXPECT_EQ(TLog{}, Engine->TakeLog());
}

TEST_F(KelpUIControlsTreeListTypes, StringNodesPadTheirValues) {
  TKelpTreeListNode* node = Engine->CreateNode();
  // CreateNode does not put the node into the tree, so it has to be owned here to be freed.
  TOwned<TKelpTreeListNode> owner(node);
  EXPECT_EQ(L"", node->Values(3));
  EXPECT_EQ(0, node->GetValuesCapacity());
  // Writing at 2 fills 0 and 1 with empty strings and gives a count of 3. The same text again
  // reports nothing, and the index -1 is ignored without an exception.
  node->SetValues(2, L"c");
  node->SetValues(2, L"c");
  node->SetValues(-1, L"x");
  EXPECT_EQ(3, node->ValuesCount());
  EXPECT_EQ(L"", node->Values(0));
  EXPECT_EQ(L"c", node->Values(2));
  // Adding returns the index of the last value stored: 3 for the first, 5 after two more, and -1
  // when the list is empty.
  EXPECT_EQ(3, node->AddValue(L"d"));
  EXPECT_EQ(5, node->AddValues({L"e", L"f"}));
  EXPECT_EQ(-1, node->AddValues({}));
  node->SetValuesCapacity(20);
  EXPECT_EQ(20, node->GetValuesCapacity());
  // Clearing reports -1 in place of an index. The second call finds nothing to clear and leaves no
  // entry.
  node->ClearValues();
  node->ClearValues();
  EXPECT_EQ(0, node->ValuesCount());
  EXPECT_EQ((TLog{L"values 2", L"values 3", L"values 4", L"values 5", L"values -1"}), Engine->TakeLog());
}

// A node class with a fixed caption and no way to store values.
class TFixedNode : public TKelpTreeListNode {
  PLATFORM_CLASS(TFixedNode, TKelpTreeListNode)
public:
  using TKelpTreeListNode::TKelpTreeListNode;
  // Only reading is overridden. Storing stays with the base class, which refuses it.
  std::wstring GetValue(int index) override { return index == 0 ? L"fixed" : L""; }
  int GetValuesCount() override { return 1; }
};

// The message names the actual class of the node. AddValue fails with the text of SetValue,
// because adding goes through that method.
TEST_F(KelpUIControlsTreeListTypes, ANodeClassWithoutValuesRefusesToStoreThem) {
  TOwned<TKelpTreeListNode> node(kpNewTreeListNode<TFixedNode>(Engine.get()));
  EXPECT_THROW_MSG(node->SetValues(0, L"x"), ENotSupportedException, L"TFixedNode.SetValue");
  EXPECT_THROW_MSG(node->AddValue(L"x"), ENotSupportedException, L"TFixedNode.SetValue");
}

TEST_F(KelpUIControlsTreeListTypes, NodesAnswerTheirInterfacesAndAskTheEngineForOthers) {
  TKelpTreeListNode* node = Add(Root(), L"N");
  Engine->TakeLog();
  EXPECT_NE(nullptr, Supports<IKelpTreeNodeLink>(node));
  EXPECT_NE(nullptr, Supports<IKelpCheckableObject>(node));
  EXPECT_NE(nullptr, Supports<IKelpObjectLinksSupport>(node));
  EXPECT_EQ(nullptr, Supports<IKelpHotTrackObject>(node));
  // The three interfaces above are answered by the node itself. Only the one it does not have is
  // passed to the engine, so the log holds a single query.
  EXPECT_EQ(TLog{L"query child N"}, Engine->TakeLog());
  EXPECT_EQ(static_cast<TObject*>(Root()), Supports<IKelpTreeNodeLink>(node)->GetParent());
  // Through the link interface the parent of a grouped node is its group. Without a group it is
  // the parent node.
  node->SetGroup(Groups->Add(L"G"));
  EXPECT_EQ(static_cast<TObject*>(Groups->GetItem(0)), Supports<IKelpTreeNodeLink>(node)->GetParent());
}

TEST_F(KelpUIControlsTreeListTypes, NodesAndGroupsAreSelectableByThePublishedGuid) {
  // What a component written for the compound controls asks for: {BE88934C-23DB-4747-A804-54F883394E45}.
  constexpr GUID published{0xBE88934C, 0x23DB, 0x4747, {0xA8, 0x04, 0x54, 0xF8, 0x83, 0x39, 0x4E, 0x45}};
  EXPECT_TRUE(IsEqualGUID(published, __uuidof(IKelpSelectableObject)));
  TKelpTreeListNode* node = Add(Root(), L"N");
  TKelpTreeListGroup* group = Groups->Add(L"G");
  // The conversion passes through one interface first to settle which IUnknown is meant, as an
  // object with several COM interfaces contains one for each.
  for (IUnknown* object : {static_cast<IUnknown*>(static_cast<IKelpTreeNodeLink*>(node)),
                           static_cast<IUnknown*>(static_cast<IKelpTreeNodeLink*>(group))}) {
    void* found = nullptr;
    EXPECT_EQ(S_OK, object->QueryInterface(published, &found));
    EXPECT_NE(nullptr, found);
  }
}

TEST_F(KelpUIControlsTreeListTypes, NodesKnowTheirPlaceInTheTree) {
  TKelpTreeListNode* a = Add(Root(), L"A");
  TKelpTreeListNode* b = Add(Root(), L"B");
  TKelpTreeListNode* a1 = Add(a, L"A1");
  TKelpTreeListNode* a2 = Add(a, L"A2");
  TKelpTreeListNode* a21 = Add(a2, L"A21");
  // Levels count from the children of the root, so A is at 0 and A21, two steps below it, is at 2.
  EXPECT_EQ(0, a->Level());
  EXPECT_EQ(2, a21->Level());
  EXPECT_TRUE(a->IsTopLevel());
  EXPECT_FALSE(a1->IsTopLevel());
  EXPECT_EQ(b, a->NextSibling());
  EXPECT_EQ(nullptr, b->NextSibling());
  EXPECT_EQ(a1, a2->PrevSibling());
  EXPECT_EQ(nullptr, a1->PrevSibling());
  // A collapsed node is its own last visible descendant. As A and then A2 are expanded, the answer
  // moves down to A2 and then to A21.
  EXPECT_EQ(a, a->LastVisibleDescendant());
  a->SetExpanded(true);
  EXPECT_EQ(a2, a->LastVisibleDescendant());
  a2->SetExpanded(true);
  EXPECT_EQ(a21, a->LastVisibleDescendant());
  EXPECT_TRUE(a2->IsShown());
  a->SetExpanded(false);
  // A2 is hidden once its parent collapses, although A2 itself is still expanded. The root and a
  // node outside the tree do not count as shown either.
  EXPECT_FALSE(a2->IsShown());
  EXPECT_FALSE(Root()->IsShown());
  TOwned<TKelpTreeListNode> detached(Engine->CreateNode());
  EXPECT_FALSE(detached->IsShown());
  // The index is the node's position in the engine's list of visible nodes. The test fills that
  // list by hand with B alone, so A gives -1 although it stands in the tree.
  Engine->VisibleNodes()->Add(b);
  EXPECT_EQ(0, b->AbsoluteVisibleIndex());
  EXPECT_EQ(-1, a->AbsoluteVisibleIndex());
}

TEST_F(KelpUIControlsTreeListTypes, WalksReachTheLoadedChildrenLevelByLevel) {
  TKelpTreeListNode* top = Add(Root(), L"T");
  TKelpTreeListNode* a = Add(top, L"A");
  TKelpTreeListNode* b = Add(top, L"B");
  Add(a, L"A1");
  b->SetHasChildrenFlag(true);
  // Names the new child after its parent, so that B gets B1.
  Engine->OnGetNodeChildren = [](TKelpTreeListNode* node) { node->AddChild({node->GetValue(0) + L"1"}); };
  std::vector<std::wstring> visited;
  auto visit = [&](TKelpTreeListNode* node) { visited.push_back(TTestTreeList::CaptionOf(node)); };
  Engine->TakeLog();

  top->ForEach(visit, false);
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), visited);
  visited.clear();
  // Each level whole before the next; children not loaded are not asked for.
  top->ForEach(visit, true);
  // A1 comes after B, because the walk finishes a level before it goes down. Find works in another
  // order and searches A's whole subtree before B's children.
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"A1"}), visited);
  EXPECT_EQ(TLog{}, Engine->TakeLog());

  // Expanding B loads its child, which the recursive walk then reaches and expands too.
  top->SetExpanded(true);
  top->ExpandCollapseChildren(true, true);
  ASSERT_EQ(1, b->ChildrenCount());
  TKelpTreeListNode* b1 = b->Children(0);
  EXPECT_TRUE(b1->Expanded());
  EXPECT_TRUE(a->Children(0)->Expanded());
  auto expanded = [](TKelpTreeListNode* node) { return node->Expanded(); };
  EXPECT_TRUE(top->ForAllChildren(expanded, true));
  b1->SetExpanded(false);
  EXPECT_FALSE(top->ForAllChildren(expanded, true));
  // Only A and B are asked without the recursion, and both are expanded, so the collapsed B1 makes
  // no difference.
  EXPECT_TRUE(top->ForAllChildren(expanded, false));
  // A node without children answers false, not the true that an empty set would usually give.
  // Callers cannot read false as proof that some child failed.
  EXPECT_FALSE(b1->ForAllChildren(expanded, true));  // no children
  // The log covers the expansion and the tests after it, and B was asked for its children just
  // once.
  TLog log = Engine->TakeLog();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), L"children B"));

  // Clear takes the subtree and the values in one update of the engine.
  top->Clear();
  log = Engine->TakeLog();
  EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](const std::wstring& e) { return e.rfind(L"changed", 0) == 0; }));
  EXPECT_EQ(1, std::count(log.begin(), log.end(), L"values -1"));
  EXPECT_EQ(L"changed 0xc8", log.back());
  EXPECT_EQ(nullptr, top->SubNodes());
  EXPECT_EQ(0, top->ValuesCount());
  EXPECT_EQ(std::vector<std::wstring>{L""}, Captions(Root()->SubNodes()));
}

TEST_F(KelpUIControlsTreeListTypes, NodeListsCheckTheirEnabledNodesFromTheLast) {
  TKelpTreeListNode* a = Add(Root(), L"A");
  TKelpTreeListNode* b = Add(Root(), L"B");
  TKelpTreeListNode* c = Add(Root(), L"C");
  b->SetCheckBoxEnabled(false);
  Engine->TakeLog();
  TKelpTreeListNodeList* list = Root()->SubNodes();
  EXPECT_EQ(cbUnchecked, list->GetCheckState());
  // Grayed only describes a mixture and cannot be given to nodes, so setting it does nothing.
  list->SetCheckState(cbGrayed);
  EXPECT_EQ(TLog{}, Engine->TakeLog());
  // Runs from the last node to the first and passes over B, whose check box is disabled. A and C
  // are then checked and B is not, so the list reads as grayed.
  list->SetCheckState(cbChecked);
  EXPECT_EQ((TLog{L"checked C", L"checked A", L"changed 0x10"}), Engine->TakeLog());
  EXPECT_TRUE(a->Checked());
  EXPECT_FALSE(b->Checked());
  EXPECT_TRUE(c->Checked());
  EXPECT_EQ(cbGrayed, list->GetCheckState());
  EXPECT_EQ(cbGrayed, Root()->ChildrenCheckState());
  Root()->SetChildrenCheckState(cbUnchecked);
  EXPECT_EQ(cbUnchecked, Root()->ChildrenCheckState());
  EXPECT_FALSE(a->Checked());
  Engine->TakeLog();
  // The index equals the number of nodes, so it is the first one out of range and raises an
  // exception.
  EXPECT_THROW(list->Items(3), EArgumentOutOfRangeException);
  TOwned<TKelpTreeListNodeList> empty = MakeOwned<TKelpTreeListNodeList>();
  EXPECT_THROW(empty->First(), EArgumentOutOfRangeException);
  EXPECT_EQ(cbUnchecked, empty->GetCheckState());
  // The list looks below its nodes, so A1 under A is found, but A, a member of the list, is not
  // its own descendant.
  EXPECT_TRUE(list->HasDescendant(Add(a, L"A1")));
  EXPECT_FALSE(list->HasDescendant(a));
}

// ---- Groups -----------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListTypes, GroupsAreFoundByTheirExactCaption) {
  TKelpTreeListGroup* music = Groups->Add(L"Music");
  // Adding a caption that exists returns the group already there instead of a second one. Case
  // counts, so "music" becomes a group of its own.
  EXPECT_EQ(music, Groups->Add(L"Music"));
  TKelpTreeListGroup* lower = Groups->Add(L"music");
  EXPECT_NE(music, lower);
  EXPECT_EQ(2, Groups->Count());
  EXPECT_EQ(1, lower->Index());
  EXPECT_EQ(lower, music->NextSibling());
  EXPECT_EQ(nullptr, music->PrevSibling());

  // Neither group has nodes, so both go, the last one first.
  Groups->RemoveEmpty();
  EXPECT_EQ((TLog{L"removed group music", L"removed group Music"}), Engine->TakeLog());
  TKelpTreeListGroup* found = nullptr;
  EXPECT_FALSE(Groups->TryGetGroup(L"Music", found));
  EXPECT_EQ(0, Groups->Count());
}

TEST_F(KelpUIControlsTreeListTypes, GroupsMoveAsABlock) {
  for (const wchar_t* caption : {L"A", L"B", L"C", L"D"})
    Groups->Add(caption);
  Engine->TakeLog();
  // The target index refers to the order before the move, and 4, the number of groups, means the
  // end. C and A are taken out of A, B, C, D and appended in the order given, which leaves B, D,
  // C, A.
  Groups->Move(4, {Groups->GetItem(2), Groups->GetItem(0)});
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"D", L"C", L"A"}), GroupCaptions());
  EXPECT_EQ(TLog{L"changed 0x1000"}, Engine->TakeLog());
  // A is named twice but moved once, to the front.
  Groups->Move(0, {Groups->GetItem(3), Groups->GetItem(3)});
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"D", L"C"}), GroupCaptions());
  TKelpTreeListGroup* found = nullptr;
  EXPECT_TRUE(Groups->TryGetGroup(L"D", found));
  EXPECT_EQ(Groups->GetItem(2), found);
  Engine->TakeLog();

  TOwned<TKelpTreeListGroups> others = MakeOwned<TKelpTreeListGroups>(Engine.get());
  // CreateGroup makes a group without adding it to the collection, so it is owned here. It is
  // declared after its collection and therefore goes before it.
  TOwned<TKelpTreeListGroup> stranger(others->CreateGroup(L"X"));
  EXPECT_THROW_MSG(Groups->Move(0, {Groups->GetItem(1), stranger.get()}), EInvalidArgument,
                   L"The group has different owner");
  // With four groups 4 is the last valid target and 5 is refused. Both failing calls leave the
  // order and the log untouched, although B, the first group named, could have been moved.
  EXPECT_THROW(Groups->Move(5, {Groups->GetItem(1)}), EArgumentOutOfRangeException);
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"D", L"C"}), GroupCaptions());
  EXPECT_EQ(TLog{}, Engine->TakeLog());
}

TEST_F(KelpUIControlsTreeListTypes, GroupsSortByTheirFirstNodes) {
  TKelpTreeListNode* a = Add(Root(), L"a");
  TKelpTreeListNode* b = Add(Root(), L"b");
  TKelpTreeListNode* c = Add(Root(), L"c");
  // The groups are added in the reverse of the order expected, with the empty one in front, so
  // that the sort has to move them all.
  Groups->Add(L"empty");
  c->SetGroup(Groups->Add(L"third"));
  b->SetGroup(Groups->Add(L"second"));
  a->SetGroup(Groups->Add(L"first"));
  // The nodes a, b and c have the indexes 0, 1 and 2, which puts their groups in the order first,
  // second, third. A group without nodes has the key INT_MAX and goes to the end.
  Groups->SortByNodeIndex();
  EXPECT_EQ((std::vector<std::wstring>{L"first", L"second", L"third", L"empty"}), GroupCaptions());
  EXPECT_EQ(2, c->SortIndex());
  EXPECT_EQ(INT_MAX, Groups->GetItem(3)->SortKey());
}

TEST_F(KelpUIControlsTreeListTypes, GroupSelectionFollowsTheSelectionMode) {
  TKelpTreeListGroup* group = Groups->Add(L"G");
  TKelpTreeListNode* first = Add(Root(), L"first");
  TKelpTreeListNode* second = Add(Root(), L"second");
  TKelpTreeListNode* child = Add(second, L"child");
  first->SetGroup(group);
  second->SetGroup(group);
  Engine->TakeLog();

  // With single selection only the group's first node can be selected. The group has two, so it
  // does not count as selected itself.
  group->SetSelected(true);
  EXPECT_TRUE(first->Selected());
  EXPECT_FALSE(second->Selected());
  EXPECT_FALSE(group->GetSelected());

  Engine->MultiSelect = true;
  // An expanded node brings its children into the group's selection, so the child is selected with
  // it although it was not put into the group. Deselecting that child is then enough for the group
  // to count as not selected.
  second->SetExpanded(true);
  first->SetExpanded(true);  // an expanded node without children
  Engine->TakeLog();
  group->SetSelected(true);
  EXPECT_EQ(TLog{L"changed 0x101"}, Engine->TakeLog());
  EXPECT_TRUE(second->Selected());
  EXPECT_TRUE(child->Selected());
  EXPECT_TRUE(group->GetSelected());
  child->SetSelected(false);
  EXPECT_FALSE(group->GetSelected());

  // Covers a group without any node, where there is no first node to select.
  TOwned<TKelpTreeListGroup> empty(Groups->CreateGroup(L"empty"));
  empty->SetSelected(true);
  EXPECT_TRUE(empty->GetSelected());
}

TEST_F(KelpUIControlsTreeListTypes, GroupsCheckExpandAndLetGoOfTheirNodes) {
  TKelpTreeListGroup* group = Groups->Add(L"G");
  TKelpTreeListNode* a = Add(Root(), L"a");
  TKelpTreeListNode* b = Add(Root(), L"b");
  a->SetGroup(group);
  b->SetGroup(group);
  EXPECT_EQ(a, Supports<IKelpTreeNodeLink>(group)->GetChild());
  EXPECT_EQ(nullptr, Supports<IKelpTreeNodeLink>(group)->GetParent());
  a->SetChecked(true);
  EXPECT_EQ(cbGrayed, group->CheckBoxState());
  // Checking the group checks its nodes, so B is checked as well and the state goes from grayed to
  // checked.
  Supports<IKelpCheckableObject>(group)->SetChecked(true);
  EXPECT_EQ(cbChecked, group->CheckBoxState());
  EXPECT_TRUE(b->Checked());
  Engine->TakeLog();

  Groups->Add(L"H");
  // Collapses both groups of the collection and reports one change for them together.
  Groups->SetExpanded(false);
  EXPECT_EQ(TLog{L"changed 0x8"}, Engine->TakeLog());
  EXPECT_FALSE(group->Expanded());
  // Sets the published property by its ordinal value, where 1 is true, and it has to reach the
  // same state as the setter.
  kpSetOrdProp(group, kpGetPropInfo(TKelpTreeListGroup::StaticClassType(), L"Expanded"), 1);
  EXPECT_TRUE(group->Expanded());

  b->SetGroup(nullptr);
  EXPECT_EQ(std::vector<std::wstring>{L"a"}, Captions(group->Links()));
  // Deleting the group does not delete its nodes. A stays in the tree, and its reference to the
  // group is cleared so that it does not point to a freed object.
  Groups->Delete(0);
  EXPECT_EQ(nullptr, a->Group());
  Groups->ClearLinks();
}

}  // namespace
