#pragma once
// The published option groups of a tree list: behaviour, customizing, selection and view (with
// the column bar's and the rows' options). Each group tells the engine about every change through
// IKelpTreeListOptionsListener: most as change bits (Changed), a few as calls of their own
// (FullRefresh, SelectNone). Setters do nothing for the value a group already has; the header
// names what each reports, "stored" meaning it reports nothing.
//
// Changes made between BeginUpdate and EndUpdate of a group reach the listener as one Changed
// with all their bits when the outermost update ends (FullRefresh and SelectNone are never held
// back); CancelUpdate forgets them. Assign runs inside one update.
//
// Lifecycle: the engine creates one object of each group with itself as the listener
// (New<T>(listener); the listener outlives the group), owns them and frees them with kpFree.
// Main thread only.
#include "Kelp.ObjectLinks.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.TreeList.Types.h"
#include "Platform.ImageList.h"

#include <cstdint>

// What the option groups tell the engine. Methods in this order.
struct IKelpTreeListOptionsListener : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE BeginUpdate() = 0;
  virtual void STDMETHODCALLTYPE EndUpdate() = 0;
  virtual void STDMETHODCALLTYPE Changed(TKelpCompoundControlChanges changes) = 0;
  virtual void STDMETHODCALLTYPE FullRefresh() = 0;
  virtual void STDMETHODCALLTYPE ReloadData() = 0;
  // Drops the selection.
  virtual void STDMETHODCALLTYPE SelectNone() = 0;
protected:
  ~IKelpTreeListOptionsListener() = default;
};
PLATFORM_INTERFACE_GUID(IKelpTreeListOptionsListener, 0xFF1054E8, 0x6B4A, 0x4011, 0x92, 0x6C, 0x02, 0xB5, 0xE3, 0xA2,
                        0xAA, 0x4F)

enum TKelpTreeListStartEditingMode : uint8_t {
  esmOnDoubleClick,
  esmOnSingleClick,
  esmOnSingleDelayedClick,
  esmManually
};
enum TKelpTreeListSortingMode : uint8_t { tlsmDisabled, tlsmSingle, tlsmMulti };
enum TKelpTreeListGroupStyle : uint8_t { gsClassic, gsExplorer };

enum TKelpTreeListGridLine : uint8_t { tlglVertical, tlglHorzontal };
// A set of grid lines: bit (1 << line).
using TKelpTreeListGridLines = uint8_t;
constexpr TKelpTreeListGridLines kpTreeListGridLineBit(TKelpTreeListGridLine line) {
  return static_cast<TKelpTreeListGridLines>(1u << line);
}
constexpr TKelpTreeListGridLines kpTreeListGridLinesAll = 3;

// The change elements of an option group (bits of TKelpChanges) and what the engine hears of
// them: structure (8), layout (4) and repaint (1). Other elements are not passed on.
constexpr TKelpChanges kpOptionsStructure = 1;
constexpr TKelpChanges kpOptionsLayout = 2;
constexpr TKelpChanges kpOptionsContent = 4;

// The base of the option groups.
class TKelpTreeListCustomOptions : public TKelpCustomOptionsPersistent {
  PLATFORM_CLASS(TKelpTreeListCustomOptions, TKelpCustomOptionsPersistent)
public:
  // Listener is the engine; null: EArgumentNilException.
  explicit TKelpTreeListCustomOptions(IKelpTreeListOptionsListener* listener);

  IKelpTreeListOptionsListener* Listener() const noexcept { return FListener; }

  // Delivers the bits held back meanwhile also when no change element is pending.
  void STDMETHODCALLTYPE EndUpdate() override;
  // Forgets the held-back bits too.
  void CancelUpdate() override;

protected:
  // The listener's Changed with the engine bits of the elements (and those held back); nothing
  // when no bit is left.
  void DoChanged(TKelpChanges changes) override;
  // Engine bits of the group's own: at once, or with the other changes at the end of an update.
  void ListenerChanged(TKelpCompoundControlChanges changes);

private:
  IKelpTreeListOptionsListener* FListener;
  TKelpCompoundControlChanges FPendingListenerChanges = 0;
};

// A group with an image list. The group watches the list: a change of the list asks for layout
// and repaint, and freeing it clears Images (which asks for the same).
class TKelpTreeListCustomOptionsImage : public TKelpTreeListCustomOptions, public IKelpObjectRemoveNotify {
  PLATFORM_CLASS(TKelpTreeListCustomOptionsImage, TKelpTreeListCustomOptions)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpTreeListCustomOptions::TKelpTreeListCustomOptions;
  ~TKelpTreeListCustomOptionsImage() override;
  // Lets go of the list (change link and remove registration) without reporting it.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TCustomImageList* Images() const noexcept { return FImages; }
  // The old list loses the change link and the registration, the new one gets both; then layout
  // and repaint. What the object-links registry raises propagates.
  void SetImages(TCustomImageList* value);

  void STDMETHODCALLTYPE Removed(TObject* object) override;

protected:
  // Images from another image group, then what the descendant copies.
  void DoAssign(TPersistent* source) override;
  // Layout and repaint.
  virtual void ImagesChanged();

private:
  TOwned<TChangeLink> FChangeLink;
  TCustomImageList* FImages = nullptr;

  void ReleaseImages() noexcept;
  void ImageListChanged(TObject* sender);
};

// How the tree list behaves.
class TKelpTreeListOptionsBehavior : public TKelpTreeListCustomOptions {
  PLATFORM_CLASS(TKelpTreeListOptionsBehavior, TKelpTreeListCustomOptions)
public:
  using TKelpTreeListCustomOptions::TKelpTreeListCustomOptions;
  static const TPublishedProperties* PublishedProperties();

  bool AllowDefocus() const noexcept { return FAllowDefocus; }
  void SetAllowDefocus(bool value) noexcept { FAllowDefocus = value; }  // stored
  bool AutoBestFit() const noexcept { return FAutoBestFit; }
  void SetAutoBestFit(bool value);  // layout (4)
  bool AutoCheckChildren() const noexcept { return FAutoCheckChildren; }
  void SetAutoCheckChildren(bool value);  // repaint (1)
  bool AutoCheckParents() const noexcept { return FAutoCheckParents; }
  void SetAutoCheckParents(bool value);  // repaint (1)
  bool CellHints() const noexcept { return FCellHints; }
  void SetCellHints(bool value) noexcept { FCellHints = value; }  // stored
  bool Deleting() const noexcept { return FDeleting; }
  void SetDeleting(bool value) noexcept { FDeleting = value; }  // stored
  bool DragSorting() const noexcept { return FDragSorting; }
  void SetDragSorting(bool value) noexcept { FDragSorting = value; }  // stored
  bool DragSortingAllowChangeLevel() const noexcept { return FDragSortingAllowChangeLevel; }
  void SetDragSortingAllowChangeLevel(bool value) noexcept { FDragSortingAllowChangeLevel = value; }  // stored
  bool DropSource() const noexcept { return FDropSource; }
  void SetDropSource(bool value) noexcept { FDropSource = value; }  // stored
  bool DropTarget() const noexcept { return FDropTarget; }
  void SetDropTarget(bool value);  // 0x8000
  bool DropTargetAllowCreateLevel() const noexcept { return FDropTargetAllowCreateLevel; }
  void SetDropTargetAllowCreateLevel(bool value) noexcept { FDropTargetAllowCreateLevel = value; }  // stored
  bool Editing() const noexcept { return FEditing; }
  void SetEditing(bool value) noexcept { FEditing = value; }  // stored
  TKelpTreeListStartEditingMode EditingStartingMode() const noexcept { return FEditingStartingMode; }
  void SetEditingStartingMode(TKelpTreeListStartEditingMode value) noexcept { FEditingStartingMode = value; }  // stored
  bool Groups() const noexcept { return FGroups; }
  void SetGroups(bool value);  // regroup (0x80)
  bool GroupsAllowCollapse() const noexcept { return FGroupsAllowCollapse; }
  void SetGroupsAllowCollapse(bool value);  // the listener's FullRefresh
  bool GroupsFocus() const noexcept { return FGroupsFocus; }
  void SetGroupsFocus(bool value);  // 0x10000
  bool GroupsFocusOnClick() const noexcept { return FGroupsFocusOnClick; }
  void SetGroupsFocusOnClick(bool value);  // 0x10000
  bool HotTrack() const noexcept { return FHotTrack; }
  void SetHotTrack(bool value);  // repaint (1)
  bool IncSearchAutoSelect() const noexcept { return FIncSearchAutoSelect; }
  void SetIncSearchAutoSelect(bool value) noexcept { FIncSearchAutoSelect = value; }  // stored
  // A position among the visible columns; -1 (also for anything below) for none. 0x4000.
  int IncSearchColumnIndex() const noexcept { return FIncSearchColumnIndex; }
  void SetIncSearchColumnIndex(int value);
  TKelpIncrementalSearchMode IncSearchMode() const noexcept { return FIncSearchMode; }
  void SetIncSearchMode(TKelpIncrementalSearchMode value);  // 0x4000
  // Rows per wheel notch; 0: the system's.
  int MouseWheelScrollLines() const noexcept { return FMouseWheelScrollLines; }
  void SetMouseWheelScrollLines(int value) noexcept { FMouseWheelScrollLines = value; }  // stored
  TKelpTreeListSortingMode SortingMode() const noexcept { return FSortingMode; }
  void SetSortingMode(TKelpTreeListSortingMode value);  // 0x20000
  bool SortingUseMultithreading() const noexcept { return FSortingUseMultithreading; }
  void SetSortingUseMultithreading(bool value) noexcept { FSortingUseMultithreading = value; }  // stored

protected:
  // Every property from another behaviour group, through the setters.
  void DoAssign(TPersistent* source) override;

private:
  bool FAllowDefocus = true;
  bool FAutoBestFit = false;
  bool FAutoCheckChildren = false;
  bool FAutoCheckParents = false;
  bool FCellHints = true;
  bool FDeleting = false;
  bool FDragSorting = false;
  bool FDragSortingAllowChangeLevel = false;
  bool FDropSource = false;
  bool FDropTarget = false;
  bool FDropTargetAllowCreateLevel = false;
  bool FEditing = false;
  TKelpTreeListStartEditingMode FEditingStartingMode = esmOnDoubleClick;
  bool FGroups = false;
  bool FGroupsAllowCollapse = false;
  bool FGroupsFocus = true;
  bool FGroupsFocusOnClick = false;
  bool FHotTrack = false;
  bool FIncSearchAutoSelect = true;
  int FIncSearchColumnIndex = -1;
  TKelpIncrementalSearchMode FIncSearchMode = ismSearch;
  int FMouseWheelScrollLines = 0;
  TKelpTreeListSortingMode FSortingMode = tlsmMulti;
  bool FSortingUseMultithreading = true;
};

// What the user may change of the columns; all stored only.
class TKelpTreeListOptionsCustomizing : public TKelpTreeListCustomOptions {
  PLATFORM_CLASS(TKelpTreeListOptionsCustomizing, TKelpTreeListCustomOptions)
public:
  using TKelpTreeListCustomOptions::TKelpTreeListCustomOptions;
  // ColumnWidth on.
  void AfterConstruction() override;
  static const TPublishedProperties* PublishedProperties();

  bool ColumnOrder() const noexcept { return FColumnOrder; }
  void SetColumnOrder(bool value) noexcept { FColumnOrder = value; }
  bool ColumnVisibility() const noexcept { return FColumnVisibility; }
  void SetColumnVisibility(bool value) noexcept { FColumnVisibility = value; }
  bool ColumnWidth() const noexcept { return FColumnWidth; }
  void SetColumnWidth(bool value) noexcept { FColumnWidth = value; }

protected:
  void DoAssign(TPersistent* source) override;

private:
  bool FColumnOrder = false;
  bool FColumnVisibility = false;
  bool FColumnWidth = false;
};

class TKelpTreeListOptionsSelection : public TKelpTreeListCustomOptions {
  PLATFORM_CLASS(TKelpTreeListOptionsSelection, TKelpTreeListCustomOptions)
public:
  using TKelpTreeListCustomOptions::TKelpTreeListCustomOptions;
  static const TPublishedProperties* PublishedProperties();

  bool FocusCell() const noexcept { return FFocusCell; }
  void SetFocusCell(bool value);  // structure (8)
  bool MultiSelect() const noexcept { return FMultiSelect; }
  void SetMultiSelect(bool value);  // the listener's SelectNone

protected:
  void DoAssign(TPersistent* source) override;

private:
  bool FFocusCell = false;
  bool FMultiSelect = false;
};

// The column bar.
class TKelpTreeListOptionsViewColumns : public TKelpTreeListCustomOptionsImage {
  PLATFORM_CLASS(TKelpTreeListOptionsViewColumns, TKelpTreeListCustomOptionsImage)
public:
  using TKelpTreeListCustomOptionsImage::TKelpTreeListCustomOptionsImage;
  static const TPublishedProperties* PublishedProperties();

  bool AutoWidth() const noexcept { return FAutoWidth; }
  void SetAutoWidth(bool value);  // layout (4)
  // 0: as high as the header font needs; any other value of 5 or less stores 5. Layout (4).
  int Height() const noexcept { return FHeight; }
  void SetHeight(int value);
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool value);  // structure (8)

protected:
  // Images, then AutoWidth, Height and Visible.
  void DoAssign(TPersistent* source) override;

private:
  bool FAutoWidth = false;
  int FHeight = 0;
  bool FVisible = true;
};

// The rows.
class TKelpTreeListOptionsViewNodes : public TKelpTreeListCustomOptionsImage {
  PLATFORM_CLASS(TKelpTreeListOptionsViewNodes, TKelpTreeListCustomOptionsImage)
public:
  using TKelpTreeListCustomOptionsImage::TKelpTreeListCustomOptionsImage;
  static const TPublishedProperties* PublishedProperties();

  TKelpTreeListGridLines GridLines() const noexcept { return FGridLines; }
  void SetGridLines(TKelpTreeListGridLines value);  // layout (4)
  // 0: as high as the row's content needs; negative values store 0. Layout (4).
  int Height() const noexcept { return FHeight; }
  void SetHeight(int value);
  TAlignment ImageAlignment() const noexcept { return FImageAlignment; }
  void SetImageAlignment(TAlignment value);  // layout (4)

protected:
  // Images, then ImageAlignment, GridLines and Height.
  void DoAssign(TPersistent* source) override;

private:
  TKelpTreeListGridLines FGridLines = kpTreeListGridLinesAll;
  int FHeight = 0;
  TAlignment FImageAlignment = taLeftJustify;
};

// How the tree list looks, with the column bar's and the rows' groups, which it owns.
class TKelpTreeListOptionsView : public TKelpTreeListCustomOptions {
  PLATFORM_CLASS(TKelpTreeListOptionsView, TKelpTreeListCustomOptions)
public:
  using TKelpTreeListCustomOptions::TKelpTreeListCustomOptions;
  ~TKelpTreeListOptionsView() override;
  // Columns and Nodes from the factories.
  void AfterConstruction() override;
  static const TPublishedProperties* PublishedProperties();

  TKelpBorders Borders() const noexcept { return FBorders; }
  void SetBorders(TKelpBorders value);  // layout (4)
  bool CheckBoxes() const noexcept { return FCheckBoxes; }
  void SetCheckBoxes(bool value);  // layout (4)
  TKelpTreeListOptionsViewColumns* Columns() const noexcept { return FColumns.get(); }
  // Assigns Value into the owned group.
  void SetColumns(TKelpTreeListOptionsViewColumns* value);
  int GroupHeight() const noexcept { return FGroupHeight; }
  void SetGroupHeight(int value) noexcept { FGroupHeight = value; }  // stored
  TKelpTreeListGroupStyle GroupStyle() const noexcept { return FGroupStyle; }
  void SetGroupStyle(TKelpTreeListGroupStyle value);  // structure (8)
  TKelpTreeListOptionsViewNodes* Nodes() const noexcept { return FNodes.get(); }
  // Assigns Value into the owned group.
  void SetNodes(TKelpTreeListOptionsViewNodes* value);

  // --- Overridables ---
  virtual TKelpTreeListOptionsViewColumns* CreateColumns();
  virtual TKelpTreeListOptionsViewNodes* CreateNodes();

protected:
  // Only from another view group: Borders, Columns, Nodes, GroupHeight, GroupStyle, CheckBoxes.
  void DoAssign(TPersistent* source) override;

private:
  TKelpBorders FBorders = kpAllBorders;
  bool FCheckBoxes = false;
  TOwned<TKelpTreeListOptionsViewColumns> FColumns;
  int FGroupHeight = 0;
  TKelpTreeListGroupStyle FGroupStyle = gsClassic;
  TOwned<TKelpTreeListOptionsViewNodes> FNodes;
};
