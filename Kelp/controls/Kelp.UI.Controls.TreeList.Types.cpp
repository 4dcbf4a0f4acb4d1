/*
 * Implements the data model of a tree list: columns with their draw, sort and group positions,
 * nodes that own their children, and groups that link to nodes. The engine behind IKelpTreeList
 * holds the shared state, such as the sort and group lists and the root node, and receives change
 * flags through Changed. Larger edits run inside an update, so their reports fall between one
 * BeginUpdate and its EndUpdate. Children are loaded on demand: LoadChildren asks the engine the
 * first time a node that claims children is opened or queried. Column layout is saved as
 * fixed-size records in collection order and applied again by LoadFromStream.
 */
#include "Kelp.UI.Controls.TreeList.Types.h"

#include "Kelp.MUI.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Records.h"
#include "Platform.Threads.h"
#include "Platform.TypInfo.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

namespace {

// kpUpdating over the engine's lock. The interface has no way to end an update without
// processing it, so a change that raised still ends its update; what that end raises then gives
// way to the change's own exception.
struct TTreeListUpdate {
  IKelpTreeList& TreeList;
  void BeginUpdate() { TreeList.BeginUpdate(); }
  void EndUpdate() { TreeList.EndUpdate(); }
  void AbandonUpdate() noexcept {
    try {
      TreeList.EndUpdate();
    } catch (...) {
      // The change's exception is on its way; this one would hide it.
    }
  }
};

// Runs change between BeginUpdate and EndUpdate of the engine. Without a tree list, as for a
// column that belongs to no collection, the change still runs, only without a lock.
template <class TChange>
void Updating(IKelpTreeList* treeList, TChange&& change) {
  if (treeList == nullptr) {
    change();
    return;
  }
  TTreeListUpdate update{*treeList};
  kpUpdating(update, change);
}

// Each column of List with its position.
std::unordered_map<const TKelpTreeListColumn*, int> PositionsOf(const TKelpTreeListColumnList* list) {
  std::unordered_map<const TKelpTreeListColumn*, int> positions;
  if (list == nullptr)
    return positions;
  positions.reserve(static_cast<size_t>(list->Count()));
  // emplace keeps the first position of a column that is listed twice, the same one a search from
  // the beginning would find.
  for (int i = 0; i < list->Count(); ++i)
    positions.emplace(list->GetItem(i), i);
  return positions;
}

int PositionIn(const std::unordered_map<const TKelpTreeListColumn*, int>& positions, const TKelpTreeListColumn* column) {
  auto found = positions.find(column);
  return found == positions.end() ? -1 : found->second;
}

// One column's record of ColumnsData, read and written field by field (little-endian).
struct TColumnsDataRecord {
  static constexpr int32_t Size = 7;
  // Lies above 1, the highest direction LoadFromStream accepts, so a column saved with it is read
  // back as unsorted.
  static constexpr uint8_t NotSorted = 0xFF;

  uint8_t DrawIndex = 0;
  uint8_t SortDirection = NotSorted;  // the direction minus 1 while the column sorts
  // The value -1 is written as 0xFFFF and turns back into -1 through the signed cast in Read.
  int16_t SortPosition = -1;
  uint8_t Visible = 1;
  uint16_t Width = 0;

  // Needs at least Size readable bytes. The order of the calls is the stored layout, so it must
  // stay the same as in Write; swapping two fields in one place alone would misread saved
  // settings.
  static TColumnsDataRecord Read(const uint8_t* bytes) {
    TRecordReader reader(bytes, Size);
    TColumnsDataRecord record;
    record.DrawIndex = reader.U8();
    record.SortDirection = reader.U8();
    record.SortPosition = static_cast<int16_t>(reader.U16());
    record.Visible = reader.U8();
    record.Width = reader.U16();
    return record;
  }

  void Write(TStream& stream) const {
    TRecordWriter writer;
    writer.U8(DrawIndex).U8(SortDirection).U16(static_cast<uint16_t>(SortPosition)).U8(Visible).U16(Width);
    writer.WriteTo(stream);
  }
};
static_assert(1 + 1 + 2 + 1 + 2 == TColumnsDataRecord::Size, "the fields fill the record");

constexpr std::wstring_view CompareModeNames[] = {L"tlcmUndefined", L"tlcmString", L"tlcmInteger", L"tlcmSmart"};

constexpr std::wstring_view TreeListCheckBoxStateNames[] = {L"cbUnchecked", L"cbChecked", L"cbGrayed"};

// Node and, through expanded nodes, their loaded children take Value.
void SelectShownSubtree(TKelpTreeListNode* node, bool value) {
  node->SetSelected(value);
  TKelpTreeListNodeList* children = node->SubNodes();
  // Children of a collapsed node are not on display and keep their selection.
  // TKelpTreeListGroup::GetSelected descends by the same rule, so what is set here is what it
  // later tests.
  if (!node->Expanded() || children == nullptr)
    return;
  for (int i = 0; i < children->Count(); ++i)
    SelectShownSubtree(children->Items(i), value);
}

}  // namespace

// ---- TKelpTreeListColumn ----------------------------------------------------------------------

TKelpTreeListColumn::TKelpTreeListColumn(TCollection* collection)
    : TKelpCollectionItem(nullptr), FCollectionToJoin(collection) {}

// The column joins its collection only after its defaults are set. Joining leads to
// TKelpTreeListColumns::Notify and from there to the draw order and the engine, which would
// otherwise meet a half-initialised column.
void TKelpTreeListColumn::AfterConstruction() {
  inherited::AfterConstruction();
  InitializeFields();
  TCollection* collection = std::exchange(FCollectionToJoin, nullptr);
  SetCollection(collection);
}

// Leaves the collection while the column is still whole, so that Notify can take it out of the
// draw, group and sort lists. An exception is reported instead of passed on, so destruction goes
// through to its end.
void TKelpTreeListColumn::BeforeDestruction() {
  try {
    SetCollection(nullptr);
  } catch (...) {
    kpReportException(std::current_exception());
  }
  inherited::BeforeDestruction();
}

const TPublishedProperties* TKelpTreeListColumn::PublishedProperties() {
  using C = TKelpTreeListColumn;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AutoBestFit, &C::SetAutoBestFit>(L"AutoBestFit"),
      kpStored<&C::IsCanResizeStored>(kpProperty<&C::CanResize, &C::SetCanResize>(L"CanResize")),
      kpProperty<&C::Caption, &C::SetCaption>(L"Caption"),
      kpEnumProperty<&C::CompareMode, &C::SetCompareMode>(L"CompareMode", CompareModeNames),
      kpProperty<&C::ImageIndex, &C::SetImageIndex>(L"ImageIndex"),
      kpProperty<&C::MinWidth, &C::SetMinWidth>(L"MinWidth"),
      kpProperty<&C::Tag, &C::SetTag>(L"Tag"),
      kpEnumProperty<&C::TextAlign, &C::SetTextAlign>(L"TextAlign", AlignmentNames),
      kpProperty<&C::TextVisible, &C::SetTextVisible>(L"TextVisible"),
      kpProperty<&C::Visible, &C::SetVisible>(L"Visible"),
      kpStored<&C::IsWidthStored>(kpProperty<&C::Width, &C::SetWidth>(L"Width")),
      kpStored<&C::IsDrawIndexStored>(kpProperty<&C::DrawIndex, &C::SetDrawIndex>(L"DrawIndex")),
      kpProperty<&C::Index, &C::SetIndex>(L"Index"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Writes the fields directly instead of calling the setters, so the defaults send no change to the
// engine and the setters' side effects on each other do not occur.
void TKelpTreeListColumn::InitializeFields() {
  FAutoBestFit = false;
  FCanResize = true;
  FImageIndex = -1;
  FCompareMode = tlcmSmart;
  FTextVisible = true;
  FVisible = true;
  FWidth = 100;
}

// Null when the column has no collection or sits in one of another kind. TreeList and DrawOrder
// pass that null on, which is why the setters can be used on a detached column: they store the
// value and report nothing.
TKelpTreeListColumns* TKelpTreeListColumn::Columns() const {
  TCollection* collection = Collection();
  if (collection == nullptr || !collection->InheritsFrom(TKelpTreeListColumns::StaticClassType()))
    return nullptr;
  return static_cast<TKelpTreeListColumns*>(collection);
}

IKelpTreeList* TKelpTreeListColumn::TreeList() const {
  TKelpTreeListColumns* columns = Columns();
  return columns != nullptr ? columns->TreeList() : nullptr;
}

TKelpTreeListColumnList* TKelpTreeListColumn::DrawOrder() const {
  TKelpTreeListColumns* columns = Columns();
  return columns != nullptr ? columns->DrawOrder() : nullptr;
}

void TKelpTreeListColumn::Changed(TKelpCompoundControlChanges changes) {
  if (IKelpTreeList* treeList = TreeList())
    treeList->Changed(changes);
}

// Turning it on takes the user's resizing away, so the two flags are not on together. Turning it
// off leaves FCanResize as it is and reports nothing, since the width does not move.
void TKelpTreeListColumn::SetAutoBestFit(bool value) {
  if (value == FAutoBestFit)
    return;
  FAutoBestFit = value;
  if (value) {
    FCanResize = false;
    Changed(cccnLayout);
  }
}

// Either value ends automatic best fit. The field is written directly, because the Changed call
// below already covers both flags.
void TKelpTreeListColumn::SetCanResize(bool value) {
  if (value == FCanResize)
    return;
  FCanResize = value;
  FAutoBestFit = false;
  Changed(cccnLayout);
}

void TKelpTreeListColumn::SetCaption(const std::wstring& value) {
  if (value == FCaption)
    return;
  FCaption = value;
  Changed(cccnContent);
}

void TKelpTreeListColumn::SetCompareMode(TKelpTreeListCompareMode value) {
  if (value == FCompareMode)
    return;
  FCompareMode = value;
  Changed(tlcnSorting);
}

void TKelpTreeListColumn::SetImageIndex(int value) {
  if (value == FImageIndex)
    return;
  FImageIndex = value;
  Changed(cccnContent);
}

// A negative minimum becomes 0. Going through SetWidth raises a width that is now too small: with
// width 100, a minimum of 120 gives 120, while a minimum of 50 leaves 100. It also ends automatic
// best fit, as an explicit width does.
void TKelpTreeListColumn::SetMinWidth(int value) {
  value = std::max(value, 0);
  if (value == FMinWidth)
    return;
  FMinWidth = value;
  SetWidth(std::max(FMinWidth, FWidth));
}

void TKelpTreeListColumn::SetTextAlign(TAlignment value) {
  if (value == FTextAlign)
    return;
  FTextAlign = value;
  Changed(cccnContent);
}

void TKelpTreeListColumn::SetTextVisible(bool value) {
  if (value == FTextVisible)
    return;
  FTextVisible = value;
  Changed(cccnContent);
}

// Within a collection the change runs inside an update, so the one or two reports of
// VisibilityChanged reach the engine under one lock. A detached column has no lists to leave and
// only stores the flag.
void TKelpTreeListColumn::SetVisible(bool value) {
  if (value == FVisible)
    return;
  TKelpTreeListColumns* columns = Columns();
  if (columns == nullptr) {
    FVisible = value;
    return;
  }
  kpUpdating(*columns, [&] {
    FVisible = value;
    VisibilityChanged();
  });
}

// Runs for showing as well as hiding. In both cases the column leaves the sort list, and its
// direction is cleared in the same step, so that a column outside the list does not claim to sort.
// The group list is not touched.
void TKelpTreeListColumn::VisibilityChanged() {
  IKelpTreeList* treeList = TreeList();
  if (treeList == nullptr)
    return;
  TKelpTreeListColumnList* sortBy = treeList->GetSortByList();
  if (sortBy != nullptr && sortBy->Contains(this)) {
    FSortDirection = tlsdNone;
    sortBy->Remove(this);
    Changed(tlcnSorting);
  }
  Changed(cccnStruct);
}

// A width given from outside ends automatic best fit. ApplyBestFit calls SetWidthCore instead,
// because going through here would switch off the very flag that asked for the fit.
void TKelpTreeListColumn::SetWidth(int value) {
  SetAutoBestFit(false);
  SetWidthCore(value);
}

// The result is at least FMinWidth and at least 2: a value of 30 with a minimum of 50 gives 50,
// and a value of 0 with a minimum of 0 gives 2.
void TKelpTreeListColumn::SetWidthCore(int value) {
  value = std::max({value, FMinWidth, 2});
  if (value == FWidth)
    return;
  FWidth = value;
  Changed(cccnLayout);
}

void TKelpTreeListColumn::SetDrawIndex(int value) {
  TKelpTreeListColumnList* drawOrder = DrawOrder();
  // The empty list must be ruled out before the clamp, whose upper bound would be -1 and thus
  // below its lower bound, which std::clamp does not allow.
  if (drawOrder == nullptr || drawOrder->Count() == 0)
    return;
  // Positions outside the list go to its ends: with five columns, 9 becomes 4 and -3 becomes 0.
  value = std::clamp(value, 0, drawOrder->Count() - 1);
  const int current = drawOrder->IndexOf(this, FromBeginning);
  if (current < 0 || current == value)
    return;
  drawOrder->Move(current, value);
  Changed(cccnStruct);
}

// A column whose width is fixed, with both flags off, keeps it. With either flag on, the width
// comes from the engine and still passes the minimum in SetWidthCore.
void TKelpTreeListColumn::ApplyBestFit() {
  IKelpTreeList* treeList = TreeList();
  if (treeList != nullptr && (FCanResize || FAutoBestFit))
    SetWidthCore(treeList->CalculateBestFit(this));
}

// Gives -1 when the column has no collection or is not in the draw order. NextInDrawOrder and
// PrevInDrawOrder rely on this to stop.
int TKelpTreeListColumn::GetDrawIndex() const {
  TKelpTreeListColumnList* drawOrder = DrawOrder();
  return drawOrder != nullptr ? drawOrder->IndexOf(const_cast<TKelpTreeListColumn*>(this), FromBeginning) : -1;
}

int TKelpTreeListColumn::GetGroupByIndex() const {
  IKelpTreeList* treeList = TreeList();
  TKelpTreeListColumnList* groupBy = treeList != nullptr ? treeList->GetGroupByList() : nullptr;
  return groupBy != nullptr ? groupBy->IndexOf(const_cast<TKelpTreeListColumn*>(this), FromBeginning) : -1;
}

int TKelpTreeListColumn::GetSortByIndex() const {
  IKelpTreeList* treeList = TreeList();
  TKelpTreeListColumnList* sortBy = treeList != nullptr ? treeList->GetSortByList() : nullptr;
  return sortBy != nullptr ? sortBy->IndexOf(const_cast<TKelpTreeListColumn*>(this), FromBeginning) : -1;
}

TKelpTreeListColumn* TKelpTreeListColumn::NextInDrawOrder() const {
  const int index = GetDrawIndex();
  TKelpTreeListColumnList* drawOrder = DrawOrder();
  // An index of 0 or more can only come from an existing list, so drawOrder is not null once the
  // first test has passed.
  return index >= 0 && index + 1 < drawOrder->Count() ? drawOrder->GetItem(index + 1) : nullptr;
}

TKelpTreeListColumn* TKelpTreeListColumn::PrevInDrawOrder() const {
  const int index = GetDrawIndex();
  return index > 0 ? DrawOrder()->GetItem(index - 1) : nullptr;
}

// Copies the fields without the setters, because those act on one another, and sends a single
// structure change at the end. The copied width is bounded by this column's own minimum: a source
// width of 40 with a minimum of 60 here gives 60. A source that is null or no column is left to
// the base class.
void TKelpTreeListColumn::Assign(TPersistent* source) {
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListColumn::StaticClassType())) {
    inherited::Assign(source);
    return;
  }
  auto* column = static_cast<TKelpTreeListColumn*>(source);
  if (column == this)
    return;
  Updating(TreeList(), [&] {
    FAutoBestFit = column->FAutoBestFit;
    FCanResize = column->FCanResize;
    FCaption = column->FCaption;
    FImageIndex = column->FImageIndex;
    FCompareMode = column->FCompareMode;
    FTextAlign = column->FTextAlign;
    FTextVisible = column->FTextVisible;
    FVisible = column->FVisible;
    FWidth = std::max({column->FWidth, FMinWidth, 2});
    Changed(cccnStruct);
  });
}

// The key uses the position in the collection, not the draw position, so the third column reads
// c[2] wherever the user has dragged it. The present caption is the default for LangGet.
void TKelpTreeListColumn::Localize(const std::wstring& section) {
  SetCaption(LangGet(section, L"c[" + IntToStr(Index()) + L"]", FCaption));
}

// ---- TKelpTreeListColumns ---------------------------------------------------------------------

TKelpTreeListColumns::TKelpTreeListColumns(IKelpTreeList* treeList)
    : TCollection([](TCollection* collection) -> TCollectionItem* {
        // The item class is asked for each time an item is made and not while the collection is
        // being constructed.
        return static_cast<TKelpTreeListColumns*>(collection)->GetItemClass()(collection);
      }),
      FTreeList(treeList),
      FDrawOrder(New<TKelpTreeListColumnList>()) {
  // The other methods use FTreeList without a check, so a null must not get past the constructor.
  if (treeList == nullptr)
    throw EArgumentNilException(L"TreeList");
}

// After BeforeDestruction the collection is already empty and this call finds nothing to free; it
// matters only if columns are still there.
TKelpTreeListColumns::~TKelpTreeListColumns() { FreeColumns(); }

void TKelpTreeListColumns::BeforeDestruction() {
  inherited::BeforeDestruction();
  FreeColumns();
}

// FQuiet goes on and stays on, so the engine gets no Changed or ObjectRemoved calls for these
// columns. The loop ends because a column takes itself out of the collection in its
// BeforeDestruction. LeaveLists still asks the engine for its group and sort lists, so the engine
// must be able to answer that while this runs.
void TKelpTreeListColumns::FreeColumns() noexcept {
  FQuiet = true;
  while (Count() > 0)
    kpFree(TCollection::Items(Count() - 1));
}

TObject* TKelpTreeListColumns::GetOwner() const { return FTreeList->GetObject(); }

// The engine is locked first and released last. What the collection reports when its own count
// reaches zero, by way of Update, thus still falls inside the engine's update.
void TKelpTreeListColumns::BeginUpdate() {
  FTreeList->BeginUpdate();
  TCollection::BeginUpdate();
}

// If ending the collection's update raises, the engine's lock is still released before the
// exception goes on; otherwise its update count would stay one too high.
void TKelpTreeListColumns::EndUpdate() {
  try {
    TCollection::EndUpdate();
  } catch (...) {
    TTreeListUpdate{*FTreeList}.AbandonUpdate();
    throw;
  }
  FTreeList->EndUpdate();
}

// Used when the change itself has raised. The former FQuiet value is put back instead of false,
// because the collection may already have been quiet before the call.
void TKelpTreeListColumns::AbandonUpdate() noexcept {
  const bool quiet = std::exchange(FQuiet, true);
  try {
    TCollection::EndUpdate();
  } catch (...) {
    // Nothing is reported while quiet; the count is down either way.
  }
  FQuiet = quiet;
  TTreeListUpdate{*FTreeList}.AbandonUpdate();
}

// Keeps the draw order in step with the collection: a new column goes to the end of the draw
// order, and one that leaves is taken out of the lists that refer to it before the engine hears of
// it.
void TKelpTreeListColumns::Notify(TCollectionItem* item, TCollectionNotification action) {
  TCollection::Notify(item, action);
  auto* column = static_cast<TKelpTreeListColumn*>(item);
  switch (action) {
    case cnAdded:
      FDrawOrder->Add(column);
      break;
    case cnExtracting:
    case cnDeleting:
      LeaveLists(column);
      // The engine lets go of it while it is whole: a drag of its header ends, its focus goes.
      // Not when the collection frees its columns with the engine.
      if (!FQuiet)
        FTreeList->ObjectRemoved(column);
      break;
    default:
      break;
  }
}

// Takes the column out of the draw, group and sort lists so that none refers to a column that is
// gone. The direction is reset only if the column really stood in the sort list, which Remove
// tells by an index of 0 or more.
void TKelpTreeListColumns::LeaveLists(TKelpTreeListColumn* column) {
  FDrawOrder->Remove(column);
  if (TKelpTreeListColumnList* groupBy = FTreeList->GetGroupByList())
    groupBy->Remove(column);
  TKelpTreeListColumnList* sortBy = FTreeList->GetSortByList();
  if (sortBy != nullptr && sortBy->Remove(column) >= 0)
    column->SetSortDirection(tlsdNone);
}

// With an item, only that column changed and a new layout is enough. Null stands for the
// collection as a whole and reports a structure change.
void TKelpTreeListColumns::Update(TCollectionItem* item) {
  if (!FQuiet)
    FTreeList->Changed(item != nullptr ? cccnLayout : cccnStruct);
}

// With autoBestFitOnly false the call reaches every column, but TKelpTreeListColumn::ApplyBestFit
// still skips those with both flags off. The shared update keeps the width changes under one lock.
void TKelpTreeListColumns::ApplyBestFit(bool autoBestFitOnly) {
  kpUpdating(*this, [&] {
    for (int i = 0; i < Count(); ++i)
      if (!autoBestFitOnly || Items(i)->AutoBestFit())
        Items(i)->ApplyBestFit();
  });
}

void TKelpTreeListColumns::Localize(const std::wstring& section) {
  kpUpdating(*this, [&] {
    for (int i = 0; i < Count(); ++i)
      Items(i)->Localize(section);
  });
}

void TKelpTreeListColumns::ConfigSave(TKelpIniFile* ini, const std::wstring& section, const std::wstring& key) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  SaveToStream(*stream);
  // SaveToStream leaves the position at the end, so it is set back for WriteStream to start from
  // the first record.
  stream->SetPosition(0);
  ini->WriteStream(section, key, *stream);
}

// If ReadStream finds nothing to read and returns false, the columns stay as they are, including
// their sorting, which LoadFromStream would clear first.
void TKelpTreeListColumns::ConfigLoad(TKelpIniFile* ini, const std::wstring& section, const std::wstring& key) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  if (ini->ReadStream(section, key, *stream))
    LoadFromStream(*stream);
}

// Writes one record of 7 bytes for each column in collection order, with no count or header; three
// columns give 21 bytes. A record is matched to its column by that order alone. The two position
// maps are built once, so the lists need not be searched again for each column.
void TKelpTreeListColumns::SaveToStream(TStream& stream) {
  const auto drawPositions = PositionsOf(FDrawOrder.get());
  const auto sortPositions = PositionsOf(FTreeList->GetSortByList());
  for (int i = 0; i < Count(); ++i) {
    const TKelpTreeListColumn* column = Items(i);
    const int sortPosition = PositionIn(sortPositions, column);
    TColumnsDataRecord record;
    // A column missing from the draw order has position -1, which is stored as 255. On loading,
    // 255 names no slot while there are at most 255 columns.
    record.DrawIndex = static_cast<uint8_t>(PositionIn(drawPositions, column) & 0xFF);
    record.SortDirection = sortPosition >= 0 ? static_cast<uint8_t>(column->SortDirection() - 1)
                                             : TColumnsDataRecord::NotSorted;
    record.SortPosition = static_cast<int16_t>(sortPosition);
    record.Visible = column->Visible() ? 1 : 0;
    record.Width = static_cast<uint16_t>(column->Width() & 0xFFFF);
    record.Write(stream);
  }
}

// Works in two stages. The loop sets visibility and width column by column and only notes the draw
// and sort positions in slots; the slots are applied afterwards, when the records have been read.
// A stream that ends early leaves the remaining columns with their visibility and width, and they
// follow in their old draw order.
void TKelpTreeListColumns::LoadFromStream(TStream& stream) {
  kpUpdating(*this, [&] {
    ClearSortByList();
    const int count = Count();
    // Slot j holds the collection index of the column that takes draw (sort) position j.
    std::vector<int> drawSlots(static_cast<size_t>(count), -1);
    std::vector<int> sortSlots(static_cast<size_t>(count), -1);
    std::vector<TKelpTreeListSortDirection> sortDirections(static_cast<size_t>(count), tlsdNone);
    const bool canHide = FTreeList->ColumnsCanCustomizeVisibility();
    for (int i = 0; i < count; ++i) {
      uint8_t bytes[TColumnsDataRecord::Size];
      if (stream.Read(bytes, TColumnsDataRecord::Size) < TColumnsDataRecord::Size)
        break;
      const TColumnsDataRecord record = TColumnsDataRecord::Read(bytes);
      TKelpTreeListColumn* column = Items(i);
      if (canHide)
        column->SetVisible(record.Visible != 0);
      // A column that cannot be resized keeps its width. For the others SetWidth applies the
      // minimum again, so a stored 0 cannot make the column vanish.
      if (column->CanResize())
        column->SetWidth(record.Width);
      // If two records name the same position, the later column takes the slot and the earlier one
      // has none; it is then placed with the remaining columns. Positions outside the collection
      // are ignored.
      if (record.DrawIndex < count)
        drawSlots[record.DrawIndex] = i;
      // A sort byte other than ascending (0) or descending (1) is not a direction.
      if (record.SortPosition >= 0 && record.SortPosition < count && record.SortDirection <= 1) {
        sortSlots[static_cast<size_t>(record.SortPosition)] = i;
        // Undoes the subtraction of 1 in SaveToStream: a stored 0 becomes direction 1, a stored 1
        // becomes direction 2.
        sortDirections[static_cast<size_t>(record.SortPosition)] =
            static_cast<TKelpTreeListSortDirection>(record.SortDirection + 1);
      }
    }
    if (FTreeList->ColumnsCanCustomizeOrder())
      ApplyDrawSlots(drawSlots);
    // A direction is given only with the slot that is applied, so no column sorts outside the list.
    TKelpTreeListColumnList* sortBy = FTreeList->GetSortByList();
    // The sort list is filled only now because SetVisible, called in the loop above, takes a
    // column out of it again. The first empty slot ends the list: with slots 0 and 2 filled and 1
    // empty, only slot 0 sorts.
    for (int j = 0; j < count && sortSlots[j] >= 0; ++j) {
      TKelpTreeListColumn* column = Items(sortSlots[j]);
      column->SetSortDirection(sortDirections[j]);
      if (sortBy != nullptr)
        sortBy->Add(column);
    }
    // Sent even when no slot was filled, since ClearSortByList may have removed a sorting without
    // reporting it.
    FTreeList->Changed(tlcnSorting);
  });
}

// The directions are cleared before the list is emptied, because the list is what leads to the
// columns that sort. Nothing is reported here; the caller does that.
void TKelpTreeListColumns::ClearSortByList() {
  TKelpTreeListColumnList* sortBy = FTreeList->GetSortByList();
  if (sortBy == nullptr)
    return;
  for (int i = 0; i < sortBy->Count(); ++i)
    sortBy->GetItem(i)->SetSortDirection(tlsdNone);
  sortBy->Clear();
}

// The columns of the slots up to the first empty one take the first draw positions; the others
// follow in the order they had. The same as moving each slot's column to its position in turn.
void TKelpTreeListColumns::ApplyDrawSlots(const std::vector<int>& drawSlots) {
  std::vector<TKelpTreeListColumn*> order;
  std::unordered_set<TKelpTreeListColumn*> placed;
  // With draw order A B C D, collection indexes 0 to 3 and slots 2, 0, -1, 1, this loop takes C
  // and A and stops at the -1. The next loop adds B and D in their present order, giving C A B D.
  for (size_t j = 0; j < drawSlots.size() && drawSlots[j] >= 0; ++j) {
    TKelpTreeListColumn* column = Items(drawSlots[j]);
    order.push_back(column);
    placed.insert(column);
  }
  if (order.empty())
    return;
  for (int i = 0; i < FDrawOrder->Count(); ++i)
    if (placed.count(FDrawOrder->GetItem(i)) == 0)
      order.push_back(FDrawOrder->GetItem(i));
  // The list is rebuilt only if the order really differs, so loading an unchanged layout sends no
  // structure change from here. Comparing the sizes first also keeps order[i] within bounds in the
  // loop below.
  bool changed = static_cast<int>(order.size()) != FDrawOrder->Count();
  for (int i = 0; !changed && i < FDrawOrder->Count(); ++i)
    changed = order[i] != FDrawOrder->GetItem(i);
  if (!changed)
    return;
  FDrawOrder->Clear();
  for (TKelpTreeListColumn* column : order)
    FDrawOrder->Add(column);
  FTreeList->Changed(cccnStruct);
}

// ---- TKelpTreeListNodeList --------------------------------------------------------------------

TKelpTreeListNode* TKelpTreeListNodeList::Items(int index) const {
  if (!IsValid(index))
    kpListArgumentOutOfRange();
  return static_cast<TKelpTreeListNode*>(Get(index));
}

int TKelpTreeListNodeList::LastIndexOf(TKelpTreeListNode* node) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (Get(i) == node)
      return i;
  return -1;
}

// The loop stops once it has seen a checked and an unchecked node, as no further node can change a
// mixed result.
TCheckBoxState TKelpTreeListNodeList::GetCheckState() const {
  bool hasChecked = false;
  bool hasUnchecked = false;
  for (int i = 0; i < Count() && !(hasChecked && hasUnchecked); ++i) {
    if (Items(i)->Checked())
      hasChecked = true;
    else
      hasUnchecked = true;
  }
  return kpMakeCheckBoxState(hasChecked, hasUnchecked);
}

// Grayed describes a mixture and is not a state that a node can be given, so it is ignored. An
// empty list has no first node to ask for the engine.
void TKelpTreeListNodeList::SetCheckState(TCheckBoxState value) {
  if (value == cbGrayed || Count() == 0)
    return;
  Updating(First()->TreeList(), [&] {
    // SetChecked calls into the engine, and the list may be shorter afterwards. Counting down and
    // testing the index against Count again keeps Items within bounds. Nodes whose check box is
    // disabled keep their state.
    for (int i = Count() - 1; i >= 0; --i)
      if (i < Count() && Items(i)->CheckBoxEnabled())
        Items(i)->SetChecked(value == cbChecked);
  });
}

// Stops at the first node that the predicate refuses. A node is tested before its children, and
// only expanded nodes are descended into. An empty list gives true.
bool TKelpTreeListNodeList::ForAll(const TKelpTreeListNodePredicate& predicate, bool recursive) const {
  for (int i = 0; i < Count(); ++i) {
    TKelpTreeListNode* node = Items(i);
    if (!predicate(node))
      return false;
    // An expanded node without children accepts: nothing below it can fail.
    if (recursive && node->Expanded() && !node->ForAllLoadedChildren(predicate))
      return false;
  }
  return true;
}

// The positions are stamped for TKelpTreeListGroups::SortByNodeIndex. They are copies, so they no
// longer match once the list is reordered and must be set again before each use.
void TKelpTreeListNodeList::UpdateSortIndexes() {
  for (int i = 0; i < Count(); ++i)
    Items(i)->SetSortIndex(i);
}

// Only true ancestors count: a node that is itself in the list, but has no ancestor there, gives
// false.
bool TKelpTreeListNodeList::HasDescendant(TKelpTreeListNode* node) const {
  if (node == nullptr || Count() == 0)
    return false;
  // The ancestors are few; each is looked for in the list once.
  for (const TKelpTreeListNode* ancestor = node->Parent(); ancestor != nullptr; ancestor = ancestor->Parent())
    if (IndexOf(const_cast<TKelpTreeListNode*>(ancestor)) >= 0)
      return true;
  return false;
}

namespace {

// A set of nodes in one sorted block, looked up by a binary search: however many nodes it holds,
// it takes one allocation (under Wine a heap block costs more the more blocks are in use).
template <class T>
class TPointerSet {
public:
  void Add(T* item) { FItems.push_back(item); }
  // After the last Add.
  void Seal() {
    // std::less gives a total order even for pointers into different objects, which the plain
    // comparison does not promise. Add, Seal and Contains all depend on the same order.
    std::sort(FItems.begin(), FItems.end(), std::less<T*>());
    FItems.erase(std::unique(FItems.begin(), FItems.end()), FItems.end());
  }
  bool Contains(const void* item) const {
    return std::binary_search(FItems.begin(), FItems.end(), static_cast<T*>(const_cast<void*>(item)), std::less<T*>());
  }
  const std::vector<T*>& Items() const noexcept { return FItems; }

private:
  std::vector<T*> FItems;
};

using TNodeSet = TPointerSet<TKelpTreeListNode>;

// Drops the members of Gone from List, keeping the order of the rest, in one pass.
void kpRemoveMembers(TList& list, const TNodeSet& gone) {
  // The leaving entries are set to null in place and Pack then closes the gaps, so many removals
  // cost one pass instead of one shift of the list for each.
  void** items = list.List();
  for (int i = 0; i < list.Count(); ++i)
    if (gone.Contains(items[i]))
      items[i] = nullptr;
  list.Pack();
}

}  // namespace

// Moves the listed nodes below parent as one step. The checks come first, so an invalid node
// raises before any list has changed. Then the nodes leave their old parents and groups, the new
// child order is built aside, and it is written back with a single report to the engine.
void TKelpTreeListNodeList::MoveTo(TKelpTreeListNode* parent, int index) const {
  if (parent == nullptr || Count() == 0)
    return;
  TNodeSet moving;
  TNodeSet leaving;
  for (int i = 0; i < Count(); ++i) {
    TKelpTreeListNode* node = Items(i);
    // Placing a node below itself or below one of its own descendants would close the parent chain
    // into a ring, and the walks up to the root would not end.
    if (node == parent || node->IsAncestorOf(parent))
      throw EKelpTreeListException(L"Invalid Parent");
    moving.Add(node);
    // Nodes that are already children of parent only change their place: they keep their group and
    // check state and are not removed from any list.
    if (node->FParent != parent)
      leaving.Add(node);
  }
  moving.Seal();
  leaving.Seal();
  TPointerSet<TKelpTreeListNode> oldParents;
  TPointerSet<TKelpTreeListGroup> oldGroups;
  // The sets hold each old parent and group once, so a list is packed a single time however many
  // of its nodes leave.
  for (TKelpTreeListNode* node : leaving.Items()) {
    if (node->FParent != nullptr && node->FParent->FSubNodes != nullptr)
      oldParents.Add(node->FParent);
    if (node->FGroup != nullptr)
      oldGroups.Add(node->FGroup);
  }
  oldParents.Seal();
  oldGroups.Seal();
  for (TKelpTreeListNode* oldParent : oldParents.Items())
    kpRemoveMembers(*oldParent->FSubNodes, leaving);
  for (TKelpTreeListGroup* group : oldGroups.Items())
    kpRemoveMembers(*group->Links(), leaving);
  const bool autoCheck = parent->FTreeList->GetAutoCheckChildren();
  for (TKelpTreeListNode* node : leaving.Items()) {
    node->FGroup = nullptr;
    node->FParent = parent;
    // New children take over the parent's check state, as in SetParent. The field is written
    // directly, so NodeChecked is not called for them.
    if (autoCheck)
      node->FCheckState = parent->Checked();
  }
  if (parent->FSubNodes == nullptr)
    parent->FSubNodes = MakeOwned<TKelpTreeListNodeList>();
  TKelpTreeListNodeList* siblings = parent->FSubNodes.get();
  std::vector<TKelpTreeListNode*> order;
  order.reserve(static_cast<size_t>(siblings->Count()) + leaving.Items().size());
  // A node the list holds twice goes once, at its first place.
  auto placeMoving = [&] {
    std::vector<bool> placed(moving.Items().size(), false);
    for (int i = 0; i < Count(); ++i) {
      // The lookup always succeeds, since moving was filled from this same list. The position
      // found serves as the node's number in placed.
      const auto at = std::lower_bound(moving.Items().begin(), moving.Items().end(), Items(i),
                                       std::less<TKelpTreeListNode*>());
      const auto slot = static_cast<size_t>(at - moving.Items().begin());
      if (!placed[slot]) {
        placed[slot] = true;
        order.push_back(Items(i));
      }
    }
  };
  // The index counts positions before the move. With children A B C D, moving B to index 3 gives A
  // C B D: B is skipped at its old place and put in just before D.
  for (int i = 0; i < siblings->Count(); ++i) {
    if (i == index)
      placeMoving();
    if (!moving.Contains(siblings->Items(i)))
      order.push_back(siblings->Items(i));
  }
  // An index outside the list, or a parent without children, puts the nodes at the end.
  if (index < 0 || index >= siblings->Count())
    placeMoving();
  siblings->SetCount(static_cast<int>(order.size()));
  void** items = siblings->List();
  for (size_t i = 0; i < order.size(); ++i)
    items[i] = order[i];
  parent->StructureChanged(true);
}

// ---- TKelpTreeListNode ------------------------------------------------------------------------

TKelpTreeListNode::TKelpTreeListNode(IKelpTreeList* treeList) : FTreeList(treeList) {
  if (treeList == nullptr)
    throw EArgumentNilException(L"TreeList");
}

TKelpTreeListNode::~TKelpTreeListNode() = default;

// The children go first, then the engine is told while the node still knows its parent and group.
// Each step that may raise has its own try block, so a failure in one does not keep the node from
// leaving its group and its parent's list.
void TKelpTreeListNode::BeforeDestruction() {
  inherited::BeforeDestruction();
  try {
    DeleteChildren();
  } catch (...) {
    kpReportException(std::current_exception());
  }
  try {
    FTreeList->NodeRemoving(this);
  } catch (...) {
    kpReportException(std::current_exception());
  }
  // The engine clears both; a node that keeps them would stay behind as a dangling reference.
  SetGroup(nullptr);
  LeaveParentList();
  kpObjectLinksRelease(this);
}

// Looks first among the node's own interfaces, then in the base class. Only if that reports
// E_NOINTERFACE does the engine get the chance to supply one; other results are returned as they
// are.
HRESULT STDMETHODCALLTYPE TKelpTreeListNode::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpTreeNodeLink, IKelpSelectableObject, IKelpObjectLinksSupport, IKelpExpandableObject,
                      IKelpCheckableObject>(this, iid, obj))
    return S_OK;
  HRESULT result = inherited::QueryInterface(iid, obj);
  return result == E_NOINTERFACE ? FTreeList->QueryChildInterface(this, iid, obj) : result;
}

void TKelpTreeListNode::Changed(TKelpCompoundControlChanges changes) { FTreeList->Changed(changes); }

void TKelpTreeListNode::StructureChanged(bool resort) {
  Changed(resort ? cccnStruct | tlcnSorting | tlcnGrouping : cccnStruct);
}

// Asks the engine for children once. The flag is cleared before the request, so that a call to
// LoadChildren while the engine adds nodes returns at once instead of starting over. Afterwards it
// is derived from what has arrived, also after an exception: a node that received nothing counts
// as childless and does not ask again.
void TKelpTreeListNode::LoadChildren() {
  if (!FHasChildrenFlag || FSubNodes != nullptr)
    return;
  kpInLongOperation(*FTreeList, [&] {
    Updating(FTreeList, [&] {
      FHasChildrenFlag = false;
      try {
        FTreeList->GetNodeChildren(this);
      } catch (...) {
        FHasChildrenFlag = GetHasChildren();
        throw;
      }
      FHasChildrenFlag = GetHasChildren();
    });
  });
}

bool TKelpTreeListNode::HasLoadedChildren() const noexcept { return FSubNodes != nullptr && FSubNodes->Count() > 0; }

bool TKelpTreeListNode::GetHasChildren() const { return FHasChildrenFlag || HasLoadedChildren(); }

// A node is not its own ancestor, and null gives false, so SetParent can pass its value without a
// check of its own.
bool TKelpTreeListNode::IsAncestorOf(const TKelpTreeListNode* node) const noexcept {
  for (const TKelpTreeListNode* ancestor = node != nullptr ? node->FParent : nullptr; ancestor != nullptr;
       ancestor = ancestor->FParent)
    if (ancestor == this)
      return true;
  return false;
}

bool TKelpTreeListNode::HasDescendant(const TKelpTreeListNode* node) const { return IsAncestorOf(node); }

void TKelpTreeListNode::LeaveParentList() {
  TKelpTreeListNode* parent = std::exchange(FParent, nullptr);
  if (parent == nullptr || parent->FSubNodes == nullptr)
    return;
  // From the end: children deleted last to first are found at once.
  const int index = parent->FSubNodes->LastIndexOf(this);
  if (index >= 0)
    parent->FSubNodes->Delete(index);
}

// Appends the node as the last child of value; null only detaches it. A node cannot go below
// itself or its descendants. It leaves its group as well, and the report includes the sorting and
// grouping flags so that the engine can place it anew.
void TKelpTreeListNode::SetParent(TKelpTreeListNode* value) {
  if (value == this || IsAncestorOf(value))
    throw EKelpTreeListException(L"Invalid Parent");
  if (value == FParent)
    return;
  SetGroup(nullptr);
  LeaveParentList();
  if (value != nullptr) {
    FParent = value;
    if (FTreeList->GetAutoCheckChildren())
      FCheckState = value->Checked();
    if (value->FSubNodes == nullptr)
      value->FSubNodes = MakeOwned<TKelpTreeListNodeList>();
    value->FSubNodes->Add(this);
  }
  StructureChanged(true);
}

// The new link is added before the old one is removed. If adding raises, the node is still in its
// former group and FGroup still matches that group's links.
void TKelpTreeListNode::SetGroup(TKelpTreeListGroup* value) {
  if (value == FGroup)
    return;
  if (value != nullptr)
    value->Links()->Add(this);
  if (FGroup != nullptr) {
    const int index = FGroup->Links()->LastIndexOf(this);
    if (index >= 0)
      FGroup->Links()->Delete(index);
  }
  FGroup = value;
}

void TKelpTreeListNode::SetImageIndex(int value) {
  if (value == FImageIndex)
    return;
  FImageIndex = value;
  Changed(cccnContent);
}

// When the engine derives parents from children, a node with loaded children shows their combined
// state and its own FCheckState is not consulted. In other cases the answer comes from FCheckState
// and is not grayed.
TCheckBoxState TKelpTreeListNode::CheckState() const {
  if (HasLoadedChildren() && FTreeList->GetAutoCheckParents())
    return FSubNodes->GetCheckState();
  return FCheckState ? cbChecked : cbUnchecked;
}

TKelpTreeListNode* TKelpTreeListNode::Children(int index) {
  LoadChildren();
  if (FSubNodes == nullptr)
    kpListArgumentOutOfRange();
  return FSubNodes->Items(index);
}

int TKelpTreeListNode::ChildrenCount() {
  LoadChildren();
  return FSubNodes != nullptr ? FSubNodes->Count() : 0;
}

TCheckBoxState TKelpTreeListNode::ChildrenCheckState() {
  LoadChildren();
  return FSubNodes != nullptr ? FSubNodes->GetCheckState() : cbUnchecked;
}

void TKelpTreeListNode::SetChildrenCheckState(TCheckBoxState value) {
  LoadChildren();
  if (FSubNodes != nullptr)
    FSubNodes->SetCheckState(value);
}

// A node without a parent, or one not found in the parent's list, also gives 0, so 0 does not
// prove that the node is a first child.
int TKelpTreeListNode::Index() const {
  if (FParent == nullptr || FParent->FSubNodes == nullptr)
    return 0;
  return std::max(FParent->FSubNodes->IndexOf(const_cast<TKelpTreeListNode*>(this)), 0);
}

// Move is relied on to refuse a position it cannot serve; its false result becomes the exception.
// A node without a parent has no order to change and ignores the call.
void TKelpTreeListNode::SetIndex(int value) {
  if (FParent == nullptr)
    return;
  TKelpTreeListNodeList* siblings = FParent->FSubNodes.get();
  const int count = siblings != nullptr ? siblings->Count() : 0;
  if (siblings == nullptr || !siblings->Move(siblings->IndexOf(this), value))
    RaiseFmt<EKelpTreeListException>(L"Index out of range (%d).  Must be >= 0 and < %d", value, count);
  StructureChanged(true);
}

// True only if the ancestors up to and including the root are expanded. A node that does not hang
// below the root, and the root itself, give false.
bool TKelpTreeListNode::IsShown() const {
  const TKelpTreeListNode* root = FTreeList->GetRootNode();
  for (const TKelpTreeListNode* ancestor = FParent; ancestor != nullptr; ancestor = ancestor->FParent) {
    if (!ancestor->FExpanded)
      return false;
    if (ancestor == root)
      return true;
  }
  return false;
}

// Top-level nodes have level 0 and their children 1. The walk ends only at a top-level node, so
// the node must be one or lie below one.
int TKelpTreeListNode::Level() const {
  int level = 0;
  for (const TKelpTreeListNode* node = this; !node->IsTopLevel(); node = node->FParent)
    ++level;
  return level;
}

int TKelpTreeListNode::AbsoluteVisibleIndex() const {
  TKelpTreeListNodeList* visible = FTreeList->GetAbsoluteVisibleNodes();
  return visible != nullptr ? visible->IndexOf(const_cast<TKelpTreeListNode*>(this)) : -1;
}

// Follows the last child down as long as the nodes are expanded and have loaded children. A
// collapsed or childless node returns itself.
TKelpTreeListNode* TKelpTreeListNode::LastVisibleDescendant() {
  TKelpTreeListNode* node = this;
  while (node->FExpanded && node->HasLoadedChildren())
    node = node->FSubNodes->Last();
  return node;
}

TKelpTreeListNode* TKelpTreeListNode::NextSibling() const {
  TKelpTreeListNodeList* siblings = FParent != nullptr ? FParent->FSubNodes.get() : nullptr;
  if (siblings == nullptr)
    return nullptr;
  const int index = siblings->IndexOf(const_cast<TKelpTreeListNode*>(this));
  return index >= 0 && index + 1 < siblings->Count() ? siblings->Items(index + 1) : nullptr;
}

TKelpTreeListNode* TKelpTreeListNode::PrevSibling() const {
  TKelpTreeListNodeList* siblings = FParent != nullptr ? FParent->FSubNodes.get() : nullptr;
  if (siblings == nullptr)
    return nullptr;
  const int index = siblings->IndexOf(const_cast<TKelpTreeListNode*>(this));
  return index > 0 ? siblings->Items(index - 1) : nullptr;
}

// The engine creates the node, so it decides which class of node is used. SetParent then appends
// it below this one, within one update.
TKelpTreeListNode* TKelpTreeListNode::AddChild() {
  TKelpTreeListNode* child = nullptr;
  Updating(FTreeList, [&] {
    child = FTreeList->CreateNode();
    child->SetParent(this);
    StructureChanged(true);
  });
  return child;
}

TKelpTreeListNode* TKelpTreeListNode::AddChild(std::initializer_list<std::wstring> values) {
  TKelpTreeListNode* child = AddChild();
  child->AddValues(values);
  return child;
}

// Returns the index of the last value added, or -1 for an empty list.
int TKelpTreeListNode::AddValues(std::initializer_list<std::wstring> values) {
  int last = -1;
  for (const std::wstring& value : values)
    last = AddValue(value);
  return last;
}

// Replaces the node's content, whereas Assign adds to it; a null source just clears. The
// relationship is checked before Clear, which would otherwise free a source that lies below this
// node.
void TKelpTreeListNode::AssignFrom(TKelpTreeListNode* source) {
  if (source == this)
    return;
  if (IsAncestorOf(source) || (source != nullptr && source->IsAncestorOf(this)))
    throw EKelpTreeListException(L"Invalid Parent");
  Updating(FTreeList, [&] {
    Clear();
    if (source != nullptr)
      Assign(source);
  });
}

// Copies the source with its whole subtree, each child through a new node and AssignFrom.
// ChildrenCount loads children on demand, so copying also loads the source's tree. Ancestors and
// descendants are refused, since adding the copies would change the tree that is being read.
void TKelpTreeListNode::Assign(TKelpTreeListNode* source) {
  if (source == nullptr || source == this)
    return;
  if (IsAncestorOf(source) || source->IsAncestorOf(this))
    throw EKelpTreeListException(L"Invalid Parent");
  FTag = source->FTag;
  SetChecked(source->Checked());
  SetExpanded(source->FExpanded);
  FData = source->FData;
  SetImageIndex(source->FImageIndex);
  const int valuesCount = source->GetValuesCount();
  SetValuesCapacity(valuesCount);
  for (int i = 0; i < valuesCount; ++i)
    AddValue(source->GetValue(i));
  const int childrenCount = source->ChildrenCount();
  for (int i = 0; i < childrenCount; ++i)
    AddChild()->AssignFrom(source->Children(i));
}

// Recursive expanding also reaches nodes that were not loaded before: SetExpanded loads a child's
// children, and the second pass of ForEach then descends into them. The children of this node
// itself are not loaded here.
void TKelpTreeListNode::ExpandCollapseChildren(bool expand, bool recursive) {
  ForEach([expand](TKelpTreeListNode* node) { node->SetExpanded(expand); }, recursive);
}

// Calls proc for the direct children first and only then for the levels below. It loads nothing
// itself. FSubNodes and the count are read again at each step because proc may delete children or
// the whole list.
void TKelpTreeListNode::ForEach(const TKelpTreeListNodeProc& proc, bool recursive) {
  if (!GetHasChildren() || FSubNodes == nullptr)
    return;
  for (int i = 0; FSubNodes != nullptr && i < FSubNodes->Count(); ++i)
    proc(FSubNodes->Items(i));
  if (recursive)
    for (int i = 0; FSubNodes != nullptr && i < FSubNodes->Count(); ++i)
      FSubNodes->Items(i)->ForEach(proc, true);
}

// A node without children gives false here, even though no child refuses the predicate.
// ForAllLoadedChildren gives true in that case, which ForAll needs when it descends.
bool TKelpTreeListNode::ForAllChildren(const TKelpTreeListNodePredicate& predicate, bool recursive) {
  LoadChildren();
  return FSubNodes != nullptr && FSubNodes->ForAll(predicate, recursive);
}

// Loads the children before testing them, despite the name, and always goes on through the
// expanded nodes below.
bool TKelpTreeListNode::ForAllLoadedChildren(const TKelpTreeListNodePredicate& predicate) {
  LoadChildren();
  return FSubNodes == nullptr || FSubNodes->ForAll(predicate, true);
}

// Searches one level completely before going deeper, and only through children that are already
// loaded. node is null whenever the result is false, as each call resets it before searching.
template <class TMatch>
bool TKelpTreeListNode::FindChild(TKelpTreeListNode*& node, const TMatch& match, bool recursive) {
  node = nullptr;
  if (FSubNodes == nullptr)
    return false;
  for (int i = 0; i < FSubNodes->Count(); ++i)
    if (match(FSubNodes->Items(i))) {
      node = FSubNodes->Items(i);
      return true;
    }
  if (recursive)
    for (int i = 0; i < FSubNodes->Count(); ++i)
      if (FSubNodes->Items(i)->FindChild(node, match, true))
        return true;
  return false;
}

bool TKelpTreeListNode::Find(TKelpTreeListNode*& node, const std::wstring& value, int columnIndex, bool recursive) {
  return FindChild(
      node, [&](TKelpTreeListNode* child) { return kpSameText(child->GetValue(columnIndex), value); }, recursive);
}

bool TKelpTreeListNode::Find(TKelpTreeListNode*& node, int64_t tag, bool recursive) {
  return FindChild(node, [tag](TKelpTreeListNode* child) { return child->FTag == tag; }, recursive);
}

void TKelpTreeListNode::ValuesChanged(int columnIndex) { FTreeList->ColumnValuesChanged(columnIndex); }

TObject* STDMETHODCALLTYPE TKelpTreeListNode::GetChild() {
  LoadChildren();
  return HasLoadedChildren() ? FSubNodes->First() : nullptr;
}

// A grouped node names its group as parent, matching TKelpTreeListGroup::GetChild, which leads
// from the group to its first node. FParent still holds the parent in the tree.
TObject* STDMETHODCALLTYPE TKelpTreeListNode::GetParent() {
  if (FGroup != nullptr)
    return FGroup;
  return FParent;
}

void STDMETHODCALLTYPE TKelpTreeListNode::SetSelected(bool value) {
  if (value == FSelected)
    return;
  Updating(FTreeList, [&] {
    // The engine is called while FSelected still has the old value, and the field then takes
    // whatever selected holds after the call.
    bool selected = value;
    FTreeList->NodeSetSelected(this, selected);
    FSelected = selected;
  });
}

// The flag is set before the children are loaded. The structure change is sent only if the node is
// shown, because expanding a node inside a collapsed branch alters nothing on display.
void STDMETHODCALLTYPE TKelpTreeListNode::SetExpanded(bool value) {
  if (value == FExpanded)
    return;
  FExpanded = value;
  if (value)
    LoadChildren();
  if (IsShown())
    StructureChanged(false);
}

// With automatic checking of children the value goes down through the loaded ones, which are
// reported before this node. Children not yet loaded are left out; they take the parent's state
// when SetParent attaches them.
void STDMETHODCALLTYPE TKelpTreeListNode::SetChecked(bool value) {
  if (value == Checked())
    return;
  Updating(FTreeList, [&] {
    FCheckState = value;
    if (FTreeList->GetAutoCheckChildren())
      for (int i = 0; FSubNodes != nullptr && i < FSubNodes->Count(); ++i)
        FSubNodes->Items(i)->SetChecked(value);
    FTreeList->NodeChecked(this);
    Changed(tlcnCheckState);
  });
}

// The base node stores no values, so this raises, and AddValue raises through it. A class that
// keeps values must override it and accept an index equal to the count, which is how AddValue
// appends.
void TKelpTreeListNode::SetValue(int /*index*/, const std::wstring& /*value*/) {
  throw ENotSupportedException(std::wstring(ClassName()) + L".SetValue");
}

int TKelpTreeListNode::AddValue(const std::wstring& value) {
  const int index = GetValuesCount();
  SetValue(index, value);
  return index;
}

void TKelpTreeListNode::Clear() {
  Updating(FTreeList, [&] {
    DeleteChildren();
    ClearValues();
  });
}

// Frees the children from last to first and reports once after the list is gone. FHasChildrenFlag
// is not touched, so a node that had it set asks the engine for children again at the next
// LoadChildren.
void TKelpTreeListNode::DeleteChildren() {
  if (FSubNodes == nullptr)
    return;
  Updating(FTreeList, [&] {
    // Taken away first: a child that leaves its parent while it is freed finds no list to search.
    TOwned<TKelpTreeListNodeList> children = std::move(FSubNodes);
    for (int i = children->Count() - 1; i >= 0; --i)
      kpFree(children->Items(i));
    children.reset();
    StructureChanged(false);
  });
}

// ---- TKelpTreeListStringNode ------------------------------------------------------------------

std::wstring TKelpTreeListStringNode::GetValue(int index) {
  return FValues != nullptr ? FValues->GetString(index) : std::wstring();
}

int TKelpTreeListStringNode::GetValuesCapacity() { return FValues != nullptr ? FValues->Capacity() : 0; }

int TKelpTreeListStringNode::GetValuesCount() { return FValues != nullptr ? FValues->Count() : 0; }

// Setting 0 on a node without a list returns here, so copying from a node without values does not
// create an empty list.
void TKelpTreeListStringNode::SetValuesCapacity(int value) {
  if (value == GetValuesCapacity())
    return;
  if (FValues == nullptr)
    FValues = MakeOwned<TKelpStringList>();
  FValues->SetCapacity(value);
}

// A position beyond the end is reached by filling up with empty strings. With one value stored and
// index 3, room for three more is requested, three empty strings are added and the last one is
// replaced. A negative index is ignored, and an equal text is not reported.
void TKelpTreeListStringNode::SetValue(int index, const std::wstring& value) {
  if (index < 0)
    return;
  if (FValues != nullptr && index < FValues->Count() && FValues->GetString(index) == value)
    return;
  if (FValues == nullptr)
    FValues = MakeOwned<TKelpStringList>();
  if (index >= FValues->Count()) {
    FValues->EnsureCapacity(index + 1 - FValues->Count());
    while (FValues->Count() <= index)
      FValues->Add(std::wstring());
  }
  FValues->SetString(index, value);
  ValuesChanged(index);
}

void TKelpTreeListStringNode::ClearValues() {
  if (FValues == nullptr)
    return;
  FValues.reset();
  // Reports -1 in place of a column position, since the values of all columns are gone.
  ValuesChanged(-1);
}

// ---- TKelpTreeListGroup -----------------------------------------------------------------------

TKelpTreeListGroup::TKelpTreeListGroup(TKelpTreeListGroups* owner, const std::wstring& caption)
    : FCaption(caption), FLinks(New<TKelpTreeListNodeList>()), FOwner(owner) {}

TKelpTreeListGroup::~TKelpTreeListGroup() = default;

// FGroup is cleared only where it still points here, as a linked node may belong to another group
// by now. An exception from the engine is reported, so the object links are still released.
void TKelpTreeListGroup::BeforeDestruction() {
  inherited::BeforeDestruction();
  // The nodes refer to their group; none may keep a group that is gone.
  for (int i = 0; i < FLinks->Count(); ++i)
    if (FLinks->Items(i)->FGroup == this)
      FLinks->Items(i)->FGroup = nullptr;
  if (IKelpTreeList* treeList = GetTreeList()) {
    try {
      treeList->ObjectRemoved(this);
    } catch (...) {
      kpReportException(std::current_exception());
    }
  }
  kpObjectLinksRelease(this);
}

HRESULT STDMETHODCALLTYPE TKelpTreeListGroup::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpTreeNodeLink, IKelpSelectableObject, IKelpExpandableObject, IKelpCheckableObject,
                      IKelpObjectLinksSupport>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// Caption and Index are listed without a setter. The caption is also the key under which
// TKelpTreeListGroups finds the group, so it must not change while the group is in the list.
const TPublishedProperties* TKelpTreeListGroup::PublishedProperties() {
  using C = TKelpTreeListGroup;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Caption>(L"Caption"),
      kpEnumProperty<&C::CheckBoxState, &C::SetCheckBoxState>(L"CheckBoxState", TreeListCheckBoxStateNames),
      kpProperty<&C::Expanded, &C::SetExpanded>(L"Expanded"),
      kpProperty<&C::Index>(L"Index"),
      kpProperty<&C::GetSelected, &C::SetSelected>(L"Selected"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// The group keeps no check state of its own; it is worked out from the linked nodes on each call.
TCheckBoxState TKelpTreeListGroup::CheckBoxState() const { return FLinks->GetCheckState(); }

void TKelpTreeListGroup::SetCheckBoxState(TCheckBoxState value) { FLinks->SetCheckState(value); }

int TKelpTreeListGroup::Index() const {
  return FOwner != nullptr ? FOwner->IndexOf(const_cast<TKelpTreeListGroup*>(this), FromBeginning) : -1;
}

TKelpTreeListGroup* TKelpTreeListGroup::NextSibling() const {
  const int index = Index();
  // An index of 0 or more implies an owner, so FOwner needs no test of its own.
  return index >= 0 && index + 1 < FOwner->Count() ? FOwner->GetItem(index + 1) : nullptr;
}

TKelpTreeListGroup* TKelpTreeListGroup::PrevSibling() const {
  const int index = Index();
  return index > 0 ? FOwner->GetItem(index - 1) : nullptr;
}

IKelpTreeList* TKelpTreeListGroup::GetTreeList() const { return FOwner != nullptr ? FOwner->TreeList() : nullptr; }

TObject* STDMETHODCALLTYPE TKelpTreeListGroup::GetChild() {
  return FLinks->Count() > 0 ? FLinks->First() : nullptr;
}

// Asks the linked nodes and, through expanded ones, their children. An empty group gives true,
// because no node refuses.
bool STDMETHODCALLTYPE TKelpTreeListGroup::GetSelected() {
  return FLinks->ForAll([](TKelpTreeListNode* node) { return node->Selected(); }, true);
}

// Without multiple selection, or without an engine to ask, only the first node takes the value.
// Otherwise the linked nodes and their shown subtrees take it within one update.
void STDMETHODCALLTYPE TKelpTreeListGroup::SetSelected(bool value) {
  if (FLinks->Count() == 0)
    return;
  IKelpTreeList* treeList = GetTreeList();
  if (treeList == nullptr || !treeList->IsMultiSelectMode()) {
    FLinks->First()->SetSelected(value);
    return;
  }
  Updating(treeList, [&] {
    for (int i = 0; i < FLinks->Count(); ++i)
      SelectShownSubtree(FLinks->Items(i), value);
  });
}

void STDMETHODCALLTYPE TKelpTreeListGroup::SetExpanded(bool value) {
  if (value == FExpanded)
    return;
  FExpanded = value;
  if (IKelpTreeList* treeList = GetTreeList())
    treeList->Changed(cccnStruct);
}

// ---- TKelpTreeListGroups ----------------------------------------------------------------------

TKelpTreeListGroups::TKelpTreeListGroups(IKelpTreeList* treeList)
    : TKelpObjectListOf<TKelpTreeListGroup>(true),
      FIndex(New<TKelpDictionary<std::wstring, TKelpTreeListGroup*>>()),
      FTreeList(treeList) {
  if (treeList == nullptr)
    throw EArgumentNilException(L"TreeList");
}

// Keeps the caption index in step with the list. An entry is removed only if it points to the
// leaving group, because another group with the same caption may have replaced it in
// AddOrSetValue.
void TKelpTreeListGroups::Notify(TKelpTreeListGroup* const& item, TCollectionNotification action) {
  if (item != nullptr && FMoveLock == 0) {
    if (action == cnAdded) {
      FIndex->AddOrSetValue(item->Caption(), item);
    } else if (action == cnRemoved || action == cnExtracted) {
      TKelpTreeListGroup* indexed = nullptr;
      if (FIndex->TryGetValue(item->Caption(), indexed) && indexed == item)
        FIndex->Remove(item->Caption());
    }
  }
  // Must come last: the list owns its groups, and the base class may free a removed one, whose
  // caption is still needed above.
  inherited::Notify(item, action);
}

// Returns the group that already has this caption, so a caption is not added twice by this way. A
// new group stays owned by created until the list has taken it, and is freed if adding raises.
TKelpTreeListGroup* TKelpTreeListGroups::Add(const std::wstring& caption) {
  TKelpTreeListGroup* group = nullptr;
  if (TryGetGroup(caption, group))
    return group;
  TOwned<TKelpTreeListGroup> created(CreateGroup(caption));
  TKelpObjectListOf<TKelpTreeListGroup>::Add(created.get());
  return created.release();
}

bool TKelpTreeListGroups::TryGetGroup(const std::wstring& caption, TKelpTreeListGroup*& group) const {
  return FIndex->TryGetValue(caption, group);
}

TKelpTreeListGroup* TKelpTreeListGroups::CreateGroup(const std::wstring& caption) {
  return New<TKelpTreeListGroup>(this, caption);
}

// Empties the link lists but leaves FGroup in the nodes. Freeing a group resets FGroup only for
// nodes in its links, so the nodes need a new group or null before RemoveEmpty frees the empty
// ones.
void TKelpTreeListGroups::ClearLinks() {
  for (int i = 0; i < Count(); ++i)
    GetItem(i)->Links()->Clear();
}

// Moves the groups, in the order given and without repeats, to index, which counts positions
// before the move. With A B C D, moving A to 3 blanks its old place, inserts A before D and packs
// the list to B C A D. The checks are finished before the list is changed.
void TKelpTreeListGroups::Move(int index, const std::vector<TKelpTreeListGroup*>& groups) {
  std::vector<TKelpTreeListGroup*> moved;
  std::unordered_set<TKelpTreeListGroup*> movedSet;
  for (TKelpTreeListGroup* group : groups) {
    if (group == nullptr || group->Owner() != this)
      throw EInvalidArgument(L"The group has different owner");
    if (movedSet.insert(group).second)
      moved.push_back(group);
  }
  // The owner alone does not prove membership: CreateGroup gives a group this owner before it is
  // in the list. Counting the members finds such a group.
  int members = 0;
  for (int i = 0; i < Count(); ++i)
    members += static_cast<int>(movedSet.count(GetItem(i)));
  if (members != static_cast<int>(moved.size()))
    throw EInvalidArgument(L"The group has different owner");
  if (index < 0 || index > Count())
    kpListArgumentOutOfRange();
  // Neither the index nor the ownership may react while the groups stand in two places.
  ++FMoveLock;
  // While the list owns its objects, overwriting an entry with null would free the group that is
  // being moved.
  SetOwnObjects(false);
  try {
    for (int i = 0; i < Count(); ++i)
      if (movedSet.count(GetItem(i)) != 0)
        SetItem(i, nullptr);
    InsertRange(index, moved, static_cast<int>(moved.size()));
    Pack();
  } catch (...) {
    SetOwnObjects(true);
    --FMoveLock;
    throw;
  }
  SetOwnObjects(true);
  --FMoveLock;
  FTreeList->Changed(tlcnGroupIndex);
}

// Deleting a group calls the engine, which may remove others. Counting down with a fresh test
// against Count keeps the index valid.
void TKelpTreeListGroups::RemoveEmpty() {
  for (int i = Count() - 1; i >= 0; --i)
    if (i < Count() && GetItem(i)->Links()->Count() == 0)
      Delete(i);
}

void TKelpTreeListGroups::SetExpanded(bool value) {
  Updating(FTreeList, [&] {
    for (int i = 0; i < Count(); ++i)
      GetItem(i)->SetExpanded(value);
  });
}

// Orders the groups by the position of their first linked node among the root's children. The
// positions must be stamped first, then copied into the sort keys, and only then compared. Fewer
// than two groups need no sorting.
void TKelpTreeListGroups::SortByNodeIndex() {
  TKelpTreeListNode* root = FTreeList->GetRootNode();
  if (root == nullptr || root->SubNodes() == nullptr || Count() < 2)
    return;
  root->SubNodes()->UpdateSortIndexes();
  UpdateSortKeys();
  Sort([](TKelpTreeListGroup* const& left, TKelpTreeListGroup* const& right) {
    return left->SortKey() < right->SortKey() ? -1 : (left->SortKey() > right->SortKey() ? 1 : 0);
  });
}

void TKelpTreeListGroups::UpdateSortKeys() {
  for (int i = 0; i < Count(); ++i) {
    TKelpTreeListGroup* group = GetItem(i);
    // An empty group gets the largest key and goes to the end: groups whose first nodes stand at 4
    // and 1, plus an empty one, are ordered 1, 4, empty.
    group->SetSortKey(group->Links()->Count() > 0 ? group->Links()->First()->SortIndex() : INT_MAX);
  }
}
