/*
 * Holds the option groups of a tree list and tells a listener which kind of refresh a changed
 * option needs. A setter stores its value and, only when it differs, reports in one of three ways:
 * general option flags through Changed, which DoChanged turns into control change bits; ready-made
 * bits through ListenerChanged; or a direct call such as SelectNone. Bits reported during an
 * update gather in FPendingListenerChanges until the outermost EndUpdate. Most copying goes
 * through the same setters, so an assignment notifies like separate changes would. The view group
 * owns two nested groups that must be created in AfterConstruction before use.
 */
#include "Kelp.UI.Controls.TreeList.Options.h"

#include "Platform.TypInfo.h"

#include <algorithm>
#include <utility>

namespace {

// Only its position ties a name to a value, so the order of each of these tables has to follow its
// enumeration. They supply the texts for the enumerated and set properties published below.
constexpr std::wstring_view StartEditingModeNames[] = {L"esmOnDoubleClick", L"esmOnSingleClick",
                                                       L"esmOnSingleDelayedClick", L"esmManually"};

constexpr std::wstring_view IncSearchModeNames[] = {L"ismSearch", L"ismFilter"};

constexpr std::wstring_view SortingModeNames[] = {L"tlsmDisabled", L"tlsmSingle", L"tlsmMulti"};

constexpr std::wstring_view GroupStyleNames[] = {L"gsClassic", L"gsExplorer"};

constexpr std::wstring_view GridLineNames[] = {L"tlglVertical", L"tlglHorzontal"};

// Field := Value; True when that changed it.
template <class T>
bool Store(T& field, T value) {
  // An equal value gives False, and the setters then stay silent. Both arguments share one type T,
  // so a masked value has to be cast back to the field's type before the call.
  if (field == value)
    return false;
  field = value;
  return true;
}

}  // namespace

// ---- TKelpTreeListCustomOptions ---------------------------------------------------------------

TKelpTreeListCustomOptions::TKelpTreeListCustomOptions(IKelpTreeListOptionsListener* listener) : FListener(listener) {
  // Refused here so that the notifying code can use the listener without a null test.
  if (listener == nullptr)
    throw EArgumentNilException(L"Listener");
}

void STDMETHODCALLTYPE TKelpTreeListCustomOptions::EndUpdate() {
  // The base may call DoChanged from here, which sends the gathered bits together with its own and
  // leaves none. The test below then covers an update in which only ListenerChanged was used.
  // SetGroups and SetSortingMode inside one update thus give a single call with tlcnGrouping and
  // tlcnSettingSorting combined. In nested updates the inner end sends nothing, as the count is
  // still above 0.
  inherited::EndUpdate();
  if (UpdateCount() == 0 && FPendingListenerChanges != 0)
    FListener->Changed(std::exchange(FPendingListenerChanges, 0));
}

void TKelpTreeListCustomOptions::CancelUpdate() {
  // Cleared before the base ends the update, so the gathered bits cannot go out with it. The
  // stored option values stay as they were set; only the notice is dropped.
  FPendingListenerChanges = 0;
  inherited::CancelUpdate();
}

void TKelpTreeListCustomOptions::DoChanged(TKelpChanges changes) {
  // Taking the gathered bits and clearing them in one step keeps EndUpdate from sending them
  // again, and keeps bits added by the listener during the call below. The option flags are
  // independent: a new image list passes layout and content, and the listener gets cccnLayout and
  // cccnContent in one call.
  TKelpCompoundControlChanges bits = std::exchange(FPendingListenerChanges, 0);
  if ((changes & kpOptionsStructure) != 0)
    bits |= cccnStruct;
  if ((changes & kpOptionsLayout) != 0)
    bits |= cccnLayout;
  if ((changes & kpOptionsContent) != 0)
    bits |= cccnContent;
  // Flags with no counterpart above add nothing, and with nothing gathered either the listener is
  // not called.
  if (bits != 0)
    FListener->Changed(bits);
}

void TKelpTreeListCustomOptions::ListenerChanged(TKelpCompoundControlChanges changes) {
  // For changes that have their own tree list bit and no general option flag. Repeated reports of
  // the same bit during an update merge into one.
  if (IsUpdating())
    FPendingListenerChanges |= changes;
  else
    FListener->Changed(changes);
}

// ---- TKelpTreeListCustomOptionsImage ----------------------------------------------------------

TKelpTreeListCustomOptionsImage::~TKelpTreeListCustomOptionsImage() { ReleaseImages(); }

void TKelpTreeListCustomOptionsImage::BeforeDestruction() {
  // Uses ReleaseImages rather than SetImages(nullptr), so the listener hears nothing from a group
  // that is going away. The destructor's second call finds FImages null and stops early.
  ReleaseImages();
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpTreeListCustomOptionsImage::QueryInterface(REFIID iid, void** obj) {
  // Adds the interface through which the group is told that its image list is being removed; other
  // requests go to the base.
  return kpFindInterface<IKelpObjectRemoveNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpTreeListCustomOptionsImage::SetImages(TCustomImageList* value) {
  if (value == FImages)
    return;
  // First, so that a refusal changes nothing.
  if (value != nullptr)
    TKelpObjectLinks::RegisterRemoveListener(value, this);
  // Lets go of the old list only once the new one has accepted the registration. If
  // RegisterRemoveListener raises, FImages and its change link still belong to the old list.
  ReleaseImages();
  if (value != nullptr) {
    // Two separate ties to the list: the change link reports edits to its images, the remove
    // listener its destruction. ReleaseImages has to undo both.
    FChangeLink = MakeOwned<TChangeLink>();
    FChangeLink->OnChange = TNotifyEvent::Bind<&TKelpTreeListCustomOptionsImage::ImageListChanged>(this);
    value->RegisterChanges(FChangeLink.get());
    FImages = value;
  }
  ImagesChanged();
}

void TKelpTreeListCustomOptionsImage::ReleaseImages() noexcept {
  // The field is cleared first, so a removal notice arriving during the release no longer matches
  // in Removed.
  TCustomImageList* images = std::exchange(FImages, nullptr);
  FChangeLink.reset();  // the link leaves its list itself
  if (images == nullptr)
    return;
  try {
    // The listener comes first here, while RegisterRemoveListener takes the object first. The
    // function is noexcept and runs during destruction, so nothing may escape from this call.
    TKelpObjectLinks::UnregisterRemoveListener(this, images);
  } catch (...) {
    // Nothing more is registered for a list the registry cannot reach.
  }
}

void TKelpTreeListCustomOptionsImage::ImageListChanged(TObject* /*sender*/) { ImagesChanged(); }

// Images can alter both the space a cell needs and what is drawn in it, hence both flags.
void TKelpTreeListCustomOptionsImage::ImagesChanged() { Changed(kpOptionsLayout | kpOptionsContent); }

void STDMETHODCALLTYPE TKelpTreeListCustomOptionsImage::Removed(TObject* object) {
  // A notice for a list that was replaced in the meantime is ignored. For the current one,
  // SetImages drops the pointer and reports the change, so the view is refreshed without the
  // images.
  if (object != nullptr && object == FImages)
    SetImages(nullptr);
}

void TKelpTreeListCustomOptionsImage::DoAssign(TPersistent* source) {
  // The test is for this base class, so groups of different kinds can pass images to each other.
  // The list is shared, not copied: both groups then refer to the same one.
  if (source != nullptr && source->InheritsFrom(TKelpTreeListCustomOptionsImage::StaticClassType()))
    SetImages(static_cast<TKelpTreeListCustomOptionsImage*>(source)->Images());
  else
    inherited::DoAssign(source);
}

// ---- TKelpTreeListOptionsBehavior -------------------------------------------------------------

const TPublishedProperties* TKelpTreeListOptionsBehavior::PublishedProperties() {
  using C = TKelpTreeListOptionsBehavior;
  // One entry per published option, pairing its getter and setter with its name. An option added
  // to the class needs an entry here and a line in DoAssign, or it will be missing from one of
  // them.
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AllowDefocus, &C::SetAllowDefocus>(L"AllowDefocus"),
      kpProperty<&C::AutoBestFit, &C::SetAutoBestFit>(L"AutoBestFit"),
      kpProperty<&C::AutoCheckChildren, &C::SetAutoCheckChildren>(L"AutoCheckChildren"),
      kpProperty<&C::AutoCheckParents, &C::SetAutoCheckParents>(L"AutoCheckParents"),
      kpProperty<&C::CellHints, &C::SetCellHints>(L"CellHints"),
      kpProperty<&C::Deleting, &C::SetDeleting>(L"Deleting"),
      kpProperty<&C::DragSorting, &C::SetDragSorting>(L"DragSorting"),
      kpProperty<&C::DragSortingAllowChangeLevel, &C::SetDragSortingAllowChangeLevel>(L"DragSortingAllowChangeLevel"),
      kpProperty<&C::DropSource, &C::SetDropSource>(L"DropSource"),
      kpProperty<&C::DropTarget, &C::SetDropTarget>(L"DropTarget"),
      kpProperty<&C::DropTargetAllowCreateLevel, &C::SetDropTargetAllowCreateLevel>(L"DropTargetAllowCreateLevel"),
      kpProperty<&C::Editing, &C::SetEditing>(L"Editing"),
      kpEnumProperty<&C::EditingStartingMode, &C::SetEditingStartingMode>(L"EditingStartingMode",
                                                                          StartEditingModeNames),
      kpProperty<&C::Groups, &C::SetGroups>(L"Groups"),
      kpProperty<&C::GroupsAllowCollapse, &C::SetGroupsAllowCollapse>(L"GroupsAllowCollapse"),
      kpProperty<&C::GroupsFocus, &C::SetGroupsFocus>(L"GroupsFocus"),
      kpProperty<&C::GroupsFocusOnClick, &C::SetGroupsFocusOnClick>(L"GroupsFocusOnClick"),
      kpProperty<&C::HotTrack, &C::SetHotTrack>(L"HotTrack"),
      kpProperty<&C::IncSearchAutoSelect, &C::SetIncSearchAutoSelect>(L"IncSearchAutoSelect"),
      kpProperty<&C::IncSearchColumnIndex, &C::SetIncSearchColumnIndex>(L"IncSearchColumnIndex"),
      kpEnumProperty<&C::IncSearchMode, &C::SetIncSearchMode>(L"IncSearchMode", IncSearchModeNames),
      kpProperty<&C::MouseWheelScrollLines, &C::SetMouseWheelScrollLines>(L"MouseWheelScrollLines"),
      kpEnumProperty<&C::SortingMode, &C::SetSortingMode>(L"SortingMode", SortingModeNames),
      kpProperty<&C::SortingUseMultithreading, &C::SetSortingUseMultithreading>(L"SortingUseMultithreading"),
  };
  // Static, so the returned address stays valid, and constinit, so the table is ready before any
  // code runs and does not depend on initialisation order.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpTreeListOptionsBehavior::SetAutoBestFit(bool value) {
  if (Store(FAutoBestFit, value))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsBehavior::SetAutoCheckChildren(bool value) {
  if (Store(FAutoCheckChildren, value))
    Changed(kpOptionsContent);
}

void TKelpTreeListOptionsBehavior::SetAutoCheckParents(bool value) {
  if (Store(FAutoCheckParents, value))
    Changed(kpOptionsContent);
}

void TKelpTreeListOptionsBehavior::SetDropTarget(bool value) {
  if (Store(FDropTarget, value))
    ListenerChanged(tlcnSettingDragDrop);
}

void TKelpTreeListOptionsBehavior::SetGroups(bool value) {
  if (Store(FGroups, value))
    ListenerChanged(tlcnGrouping);
}

void TKelpTreeListOptionsBehavior::SetGroupsAllowCollapse(bool value) {
  // Calls the listener directly instead of reporting a bit, so the refresh is not held back by an
  // update in progress.
  if (Store(FGroupsAllowCollapse, value))
    Listener()->FullRefresh();
}

void TKelpTreeListOptionsBehavior::SetGroupsFocus(bool value) {
  if (Store(FGroupsFocus, value))
    ListenerChanged(tlcnSettingGroupsFocus);
}

void TKelpTreeListOptionsBehavior::SetGroupsFocusOnClick(bool value) {
  // Shares its bit with SetGroupsFocus; changing both options within one update leads to one
  // notice.
  if (Store(FGroupsFocusOnClick, value))
    ListenerChanged(tlcnSettingGroupsFocus);
}

void TKelpTreeListOptionsBehavior::SetHotTrack(bool value) {
  if (Store(FHotTrack, value))
    Changed(kpOptionsContent);
}

void TKelpTreeListOptionsBehavior::SetIncSearchColumnIndex(int value) {
  // Anything below -1 is stored as -1. The limit is applied before the comparison, so setting -5
  // while the field holds -1 changes nothing and sends nothing.
  if (Store(FIncSearchColumnIndex, std::max(value, -1)))
    ListenerChanged(tlcnSettingIncSearch);
}

void TKelpTreeListOptionsBehavior::SetIncSearchMode(TKelpIncrementalSearchMode value) {
  if (Store(FIncSearchMode, value))
    ListenerChanged(tlcnSettingIncSearch);
}

void TKelpTreeListOptionsBehavior::SetSortingMode(TKelpTreeListSortingMode value) {
  if (Store(FSortingMode, value))
    ListenerChanged(tlcnSettingSorting);
}

void TKelpTreeListOptionsBehavior::DoAssign(TPersistent* source) {
  // A source of another class, or none, is left to the base and no option here is touched.
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListOptionsBehavior::StaticClassType())) {
    inherited::DoAssign(source);
    return;
  }
  const auto* other = static_cast<const TKelpTreeListOptionsBehavior*>(source);
  // Values go through the setters rather than straight into the fields, so each difference is
  // reported and equal values pass silently. Assigning a group to itself therefore sends nothing
  // from the setters shown here.
  SetAllowDefocus(other->FAllowDefocus);
  SetAutoBestFit(other->FAutoBestFit);
  SetAutoCheckChildren(other->FAutoCheckChildren);
  SetAutoCheckParents(other->FAutoCheckParents);
  SetCellHints(other->FCellHints);
  SetDeleting(other->FDeleting);
  SetDragSorting(other->FDragSorting);
  SetDragSortingAllowChangeLevel(other->FDragSortingAllowChangeLevel);
  SetDropSource(other->FDropSource);
  SetDropTarget(other->FDropTarget);
  SetDropTargetAllowCreateLevel(other->FDropTargetAllowCreateLevel);
  SetEditing(other->FEditing);
  SetEditingStartingMode(other->FEditingStartingMode);
  SetGroups(other->FGroups);
  SetGroupsAllowCollapse(other->FGroupsAllowCollapse);
  SetGroupsFocus(other->FGroupsFocus);
  SetGroupsFocusOnClick(other->FGroupsFocusOnClick);
  SetHotTrack(other->FHotTrack);
  SetIncSearchAutoSelect(other->FIncSearchAutoSelect);
  SetIncSearchColumnIndex(other->FIncSearchColumnIndex);
  SetIncSearchMode(other->FIncSearchMode);
  SetMouseWheelScrollLines(other->FMouseWheelScrollLines);
  SetSortingMode(other->FSortingMode);
  SetSortingUseMultithreading(other->FSortingUseMultithreading);
}

// ---- TKelpTreeListOptionsCustomizing ----------------------------------------------------------

void TKelpTreeListOptionsCustomizing::AfterConstruction() {
  inherited::AfterConstruction();
  // Written to the field directly, so the default reaches no listener while the object is still
  // being made.
  FColumnWidth = true;
}

const TPublishedProperties* TKelpTreeListOptionsCustomizing::PublishedProperties() {
  using C = TKelpTreeListOptionsCustomizing;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::ColumnOrder, &C::SetColumnOrder>(L"ColumnOrder"),
      kpProperty<&C::ColumnVisibility, &C::SetColumnVisibility>(L"ColumnVisibility"),
      kpProperty<&C::ColumnWidth, &C::SetColumnWidth>(L"ColumnWidth"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpTreeListOptionsCustomizing::DoAssign(TPersistent* source) {
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListOptionsCustomizing::StaticClassType())) {
    inherited::DoAssign(source);
    return;
  }
  const auto* other = static_cast<const TKelpTreeListOptionsCustomizing*>(source);
  // Unlike the other groups this one copies the fields themselves, so assigning it does not notify
  // the listener of the new values.
  FColumnOrder = other->FColumnOrder;
  FColumnVisibility = other->FColumnVisibility;
  FColumnWidth = other->FColumnWidth;
}

// ---- TKelpTreeListOptionsSelection ------------------------------------------------------------

const TPublishedProperties* TKelpTreeListOptionsSelection::PublishedProperties() {
  using C = TKelpTreeListOptionsSelection;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::FocusCell, &C::SetFocusCell>(L"FocusCell"),
      kpProperty<&C::MultiSelect, &C::SetMultiSelect>(L"MultiSelect"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpTreeListOptionsSelection::SetFocusCell(bool value) {
  // Reported as a structure change, which DoChanged passes on as cccnStruct.
  if (Store(FFocusCell, value))
    Changed(kpOptionsStructure);
}

void TKelpTreeListOptionsSelection::SetMultiSelect(bool value) {
  // The selection is cleared whichever way the option is switched, so no selection made under the
  // old mode is carried into the new one. The call is direct and does not wait for EndUpdate.
  if (Store(FMultiSelect, value))
    Listener()->SelectNone();
}

void TKelpTreeListOptionsSelection::DoAssign(TPersistent* source) {
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListOptionsSelection::StaticClassType())) {
    inherited::DoAssign(source);
    return;
  }
  const auto* other = static_cast<const TKelpTreeListOptionsSelection*>(source);
  SetFocusCell(other->FFocusCell);
  SetMultiSelect(other->FMultiSelect);
}

// ---- TKelpTreeListOptionsViewColumns ----------------------------------------------------------

const TPublishedProperties* TKelpTreeListOptionsViewColumns::PublishedProperties() {
  using C = TKelpTreeListOptionsViewColumns;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AutoWidth, &C::SetAutoWidth>(L"AutoWidth"),
      kpProperty<&C::Height, &C::SetHeight>(L"Height"),
      kpProperty<&C::Visible, &C::SetVisible>(L"Visible"),
      kpProperty<&C::Images, &C::SetImages>(L"Images"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpTreeListOptionsViewColumns::SetAutoWidth(bool value) {
  if (Store(FAutoWidth, value))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsViewColumns::SetHeight(int value) {
  // 0 keeps the automatic height, so that a copy of a group that has it keeps it too.
  if (value != 0)
    value = std::max(value, 5);
  if (Store(FHeight, value))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsViewColumns::SetVisible(bool value) {
  // Showing or hiding the column headers is a structure change, while their height and width
  // options report layout only.
  if (Store(FVisible, value))
    Changed(kpOptionsStructure);
}

void TKelpTreeListOptionsViewColumns::DoAssign(TPersistent* source) {
  // The base runs first for every source and takes over the images. A source that is not a columns
  // group stops after that, so it can still supply its image list.
  inherited::DoAssign(source);
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListOptionsViewColumns::StaticClassType()))
    return;
  const auto* other = static_cast<const TKelpTreeListOptionsViewColumns*>(source);
  SetAutoWidth(other->FAutoWidth);
  SetHeight(other->FHeight);
  SetVisible(other->FVisible);
}

// ---- TKelpTreeListOptionsViewNodes ------------------------------------------------------------

const TPublishedProperties* TKelpTreeListOptionsViewNodes::PublishedProperties() {
  using C = TKelpTreeListOptionsViewNodes;
  static constexpr TPropInfo own[] = {
      kpSetProperty<&C::GridLines, &C::SetGridLines>(L"GridLines", GridLineNames),
      kpProperty<&C::Height, &C::SetHeight>(L"Height"),
      kpEnumProperty<&C::ImageAlignment, &C::SetImageAlignment>(L"ImageAlignment", AlignmentNames),
      kpProperty<&C::Images, &C::SetImages>(L"Images"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpTreeListOptionsViewNodes::SetGridLines(TKelpTreeListGridLines value) {
  // Bits outside the known grid lines are dropped before the comparison, so a value that differs
  // only in those counts as unchanged. The cast brings the masked result back to the set type that
  // Store expects.
  if (Store(FGridLines, static_cast<TKelpTreeListGridLines>(value & kpTreeListGridLinesAll)))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsViewNodes::SetHeight(int value) {
  // Negative heights become 0. No minimum applies above that, unlike the column headers: 3 stays 3
  // here.
  if (Store(FHeight, std::max(value, 0)))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsViewNodes::SetImageAlignment(TAlignment value) {
  if (Store(FImageAlignment, value))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsViewNodes::DoAssign(TPersistent* source) {
  // Same order as in the columns group: the images through the base, then the options of this
  // class if the source has them.
  inherited::DoAssign(source);
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListOptionsViewNodes::StaticClassType()))
    return;
  const auto* other = static_cast<const TKelpTreeListOptionsViewNodes*>(source);
  SetImageAlignment(other->FImageAlignment);
  SetGridLines(other->FGridLines);
  SetHeight(other->FHeight);
}

// ---- TKelpTreeListOptionsView -----------------------------------------------------------------

TKelpTreeListOptionsView::~TKelpTreeListOptionsView() = default;

void TKelpTreeListOptionsView::AfterConstruction() {
  inherited::AfterConstruction();
  // The nested groups exist only from here on, and SetColumns, SetNodes and DoAssign use them
  // without a null test. This group owns them.
  FColumns.reset(CreateColumns());
  FNodes.reset(CreateNodes());
}

const TPublishedProperties* TKelpTreeListOptionsView::PublishedProperties() {
  using C = TKelpTreeListOptionsView;
  static constexpr TPropInfo own[] = {
      kpSetProperty<&C::Borders, &C::SetBorders>(L"Borders", kpBorderNames),
      kpProperty<&C::CheckBoxes, &C::SetCheckBoxes>(L"CheckBoxes"),
      kpProperty<&C::Columns, &C::SetColumns>(L"Columns"),
      kpProperty<&C::GroupHeight, &C::SetGroupHeight>(L"GroupHeight"),
      kpEnumProperty<&C::GroupStyle, &C::SetGroupStyle>(L"GroupStyle", GroupStyleNames),
      kpProperty<&C::Nodes, &C::SetNodes>(L"Nodes"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TKelpTreeListOptionsViewColumns* TKelpTreeListOptionsView::CreateColumns() {
  // The nested group gets the same listener, so its changes go there directly and not through this
  // group. CreateNodes does likewise.
  return New<TKelpTreeListOptionsViewColumns>(Listener());
}

TKelpTreeListOptionsViewNodes* TKelpTreeListOptionsView::CreateNodes() {
  return New<TKelpTreeListOptionsViewNodes>(Listener());
}

void TKelpTreeListOptionsView::SetBorders(TKelpBorders value) {
  // The set is masked as plain bytes and cast back, which drops unknown borders before the
  // comparison.
  if (Store(FBorders, static_cast<TKelpBorders>(static_cast<uint8_t>(value) & static_cast<uint8_t>(kpAllBorders))))
    Changed(kpOptionsLayout);
}

void TKelpTreeListOptionsView::SetCheckBoxes(bool value) {
  if (Store(FCheckBoxes, value))
    Changed(kpOptionsLayout);
}

// Copies the values into the group already owned here; value itself is not kept, and pointers to
// the existing group stay valid.
void TKelpTreeListOptionsView::SetColumns(TKelpTreeListOptionsViewColumns* value) { FColumns->Assign(value); }

void TKelpTreeListOptionsView::SetGroupStyle(TKelpTreeListGroupStyle value) {
  // Reports structure rather than the layout flag used by the borders and check boxes.
  if (Store(FGroupStyle, value))
    Changed(kpOptionsStructure);
}

void TKelpTreeListOptionsView::SetNodes(TKelpTreeListOptionsViewNodes* value) { FNodes->Assign(value); }

void TKelpTreeListOptionsView::DoAssign(TPersistent* source) {
  if (source == nullptr || !source->InheritsFrom(TKelpTreeListOptionsView::StaticClassType())) {
    inherited::DoAssign(source);
    return;
  }
  const auto* other = static_cast<const TKelpTreeListOptionsView*>(source);
  SetBorders(other->FBorders);
  // The nested groups are copied by content through their own DoAssign, so each view keeps its own
  // pair and the two stay independent afterwards, apart from the image lists they share.
  FColumns->Assign(other->FColumns.get());
  FNodes->Assign(other->FNodes.get());
  SetGroupHeight(other->FGroupHeight);
  SetGroupStyle(other->FGroupStyle);
  SetCheckBoxes(other->FCheckBoxes);
}
