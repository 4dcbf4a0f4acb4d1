/*
 * Checks how the tree list's option objects store values and report changes to the engine behind
 * them. A recording listener stands in for that engine: a test sets options through published
 * properties or plain setters, then compares the listener's log with the exact calls expected.
 * Reports travel as change bits, which an update block merges with OR into one call, while a full
 * refresh or a deselection goes through at once. The log is shared by the objects of a test, so it
 * has to be emptied before the step under test, or earlier reports would mix into the comparison.
 */
#include "Kelp.UI.Controls.TreeList.Options.h"

#include "Kelp/controls/TreeListTestSupport.h"
#include "Platform.Format.h"
#include "Platform.ImageList.h"
#include "Platform.TypInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using TLog = std::vector<std::wstring>;

// Logs every call: "begin", "end", "changed 0x<bits>", "full refresh", "reload", "select none".
class TRecordingOptionsListener : public TKelpUnknownObject, public IKelpTreeListOptionsListener {
  PLATFORM_CLASS(TRecordingOptionsListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  TLog Log;
  // The entry is logged before the exception leaves Changed, so a test can check both that the
  // call arrived and that its failure got through to the caller.
  bool RaiseOnChanged = false;

  // The listener interface is answered here first; other ids go on to the base class, whose result
  // is returned unchanged.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpTreeListOptionsListener>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  // Hands over the entries and leaves an empty log behind, so a check covers just the calls made
  // since the previous TakeLog.
  TLog TakeLog() { return std::exchange(Log, {}); }

  void STDMETHODCALLTYPE BeginUpdate() override { Log.push_back(L"begin"); }
  void STDMETHODCALLTYPE EndUpdate() override { Log.push_back(L"end"); }
  void STDMETHODCALLTYPE Changed(TKelpCompoundControlChanges changes) override {
    Log.push_back(L"changed 0x" + HexText(changes));
    if (RaiseOnChanged)
      throw EInvalidOperation(L"listener failed");
  }
  void STDMETHODCALLTYPE FullRefresh() override { Log.push_back(L"full refresh"); }
  void STDMETHODCALLTYPE ReloadData() override { Log.push_back(L"reload"); }
  void STDMETHODCALLTYPE SelectNone() override { Log.push_back(L"select none"); }
};

using TOptionsFactory = TKelpTreeListCustomOptions* (*)(IKelpTreeListOptionsListener* listener);
// Gives the different option classes one function signature, so that a table row can name its
// class by a plain function pointer. The result is a raw pointer that the caller has to own; the
// tables wrap it in TOwned at once.
template <class T>
TKelpTreeListCustomOptions* NewOptions(IKelpTreeListOptionsListener* listener) {
  return New<T>(listener);
}

class KelpUIControlsTreeListOptions : public ::testing::Test {
protected:
  // As a fixture member the listener is destroyed after the test body's locals, so it outlives the
  // option objects that report to it.
  TOwned<TRecordingOptionsListener> Listener = MakeOwned<TRecordingOptionsListener>();

  template <class T>
  TOwned<T> Make() {
    return MakeOwned<T>(Listener.get());
  }
  // Looks the property up in the object's runtime class, which is why a pointer to the common base
  // still finds properties published by the derived option class.
  static const TPropInfo& Prop(TObject* object, const wchar_t* name) {
    return kpGetPropInfo(object->ClassType(), name);
  }
};

// Reads the properties as ordinals, so booleans, enumerations, sets and integers fit one int64_t
// column. A new option needs a row here and one in the setter table below.
TEST_F(KelpUIControlsTreeListOptions, EveryPropertyStartsAtItsDefault) {
  struct TRow {
    TOptionsFactory Factory;
    const wchar_t* Name;
    int64_t Default;
  };
  const TRow rows[] = {
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AllowDefocus", 1},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoBestFit", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoCheckChildren", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoCheckParents", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"CellHints", 1},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"Deleting", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DragSorting", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DragSortingAllowChangeLevel", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DropSource", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DropTarget", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DropTargetAllowCreateLevel", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"Editing", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"EditingStartingMode", esmOnDoubleClick},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"Groups", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"GroupsAllowCollapse", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"GroupsFocus", 1},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"GroupsFocusOnClick", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"HotTrack", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchAutoSelect", 1},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchColumnIndex", -1},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchMode", ismSearch},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"MouseWheelScrollLines", 0},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"SortingMode", tlsmMulti},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"SortingUseMultithreading", 1},
      {&NewOptions<TKelpTreeListOptionsCustomizing>, L"ColumnOrder", 0},
      {&NewOptions<TKelpTreeListOptionsCustomizing>, L"ColumnVisibility", 0},
      {&NewOptions<TKelpTreeListOptionsCustomizing>, L"ColumnWidth", 1},
      {&NewOptions<TKelpTreeListOptionsSelection>, L"FocusCell", 0},
      {&NewOptions<TKelpTreeListOptionsSelection>, L"MultiSelect", 0},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"AutoWidth", 0},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Height", 0},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Visible", 1},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"GridLines", kpTreeListGridLinesAll},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"Height", 0},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"ImageAlignment", taLeftJustify},
      {&NewOptions<TKelpTreeListOptionsView>, L"Borders", static_cast<int64_t>(kpAllBorders)},
      {&NewOptions<TKelpTreeListOptionsView>, L"CheckBoxes", 0},
      {&NewOptions<TKelpTreeListOptionsView>, L"GroupHeight", 0},
      {&NewOptions<TKelpTreeListOptionsView>, L"GroupStyle", gsClassic},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    TOwned<TKelpTreeListCustomOptions> options(row.Factory(Listener.get()));
    EXPECT_EQ(row.Default, kpGetOrdProp(options.get(), Prop(options.get(), row.Name)));
  }
  // One check after the loop is enough: neither creating the objects nor reading the properties
  // may have reported anything.
  EXPECT_EQ(TLog{}, Listener->TakeLog());
}

// Writes through the published property, the same way in for all rows, then checks the stored
// value and the reports separately. A row thus fails for a wrong clamp even when the report is
// right, and the other way round.
TEST_F(KelpUIControlsTreeListOptions, EverySetterStoresAndReportsItsChange) {
  struct TRow {
    TOptionsFactory Factory;
    const wchar_t* Name;
    std::optional<int64_t> Before;  // set first, before the log starts
    int64_t Value;
    // Differs from Value where the setter limits its input: a column header height of 3 or -2 is
    // stored as 5, a node height of -3 as 0, and a search column of -5 as -1.
    int64_t Stored;
    // The exact sequence of calls. An empty list is a demand too: the setter must stay silent,
    // either because the value did not change or because the option needs no redraw or layout.
    TLog Calls;
  };
  const TRow rows[] = {
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AllowDefocus", {}, 0, 0, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoBestFit", {}, 1, 1, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoBestFit", {}, 0, 0, {}},  // unchanged
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoCheckChildren", {}, 1, 1, {L"changed 0x1"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"AutoCheckParents", {}, 1, 1, {L"changed 0x1"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"CellHints", {}, 0, 0, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"Deleting", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DragSorting", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DragSortingAllowChangeLevel", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DropSource", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DropTarget", {}, 1, 1, {L"changed 0x8000"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"DropTargetAllowCreateLevel", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"Editing", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"EditingStartingMode", {}, esmManually, esmManually, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"Groups", {}, 1, 1, {L"changed 0x80"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"GroupsAllowCollapse", {}, 1, 1, {L"full refresh"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"GroupsFocus", {}, 0, 0, {L"changed 0x10000"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"GroupsFocusOnClick", {}, 1, 1, {L"changed 0x10000"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"HotTrack", {}, 1, 1, {L"changed 0x1"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchAutoSelect", {}, 0, 0, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchColumnIndex", {}, 2, 2, {L"changed 0x4000"}},
      // Anything below -1 means no column.
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchColumnIndex", 3, -5, -1, {L"changed 0x4000"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchColumnIndex", {}, -5, -1, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"IncSearchMode", {}, ismFilter, ismFilter, {L"changed 0x4000"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"MouseWheelScrollLines", {}, 3, 3, {}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"SortingMode", {}, tlsmDisabled, tlsmDisabled, {L"changed 0x20000"}},
      {&NewOptions<TKelpTreeListOptionsBehavior>, L"SortingUseMultithreading", {}, 0, 0, {}},
      {&NewOptions<TKelpTreeListOptionsCustomizing>, L"ColumnOrder", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsCustomizing>, L"ColumnVisibility", {}, 1, 1, {}},
      {&NewOptions<TKelpTreeListOptionsCustomizing>, L"ColumnWidth", {}, 0, 0, {}},
      {&NewOptions<TKelpTreeListOptionsSelection>, L"FocusCell", {}, 1, 1, {L"changed 0x8"}},
      {&NewOptions<TKelpTreeListOptionsSelection>, L"MultiSelect", {}, 1, 1, {L"select none"}},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"AutoWidth", {}, 1, 1, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Height", {}, 3, 5, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Height", {}, -2, 5, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Height", {}, 24, 24, {L"changed 0x4"}},
      // 0 is the automatic height again.
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Height", 24, 0, 0, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewColumns>, L"Visible", {}, 0, 0, {L"changed 0x8"}},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"GridLines", {}, kpTreeListGridLineBit(tlglHorzontal),
       kpTreeListGridLineBit(tlglHorzontal), {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"Height", {}, 18, 18, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"Height", 18, -3, 0, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsViewNodes>, L"ImageAlignment", {}, taCenter, taCenter, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsView>, L"Borders", {}, 5, 5, {L"changed 0x4"}},
      {&NewOptions<TKelpTreeListOptionsView>, L"CheckBoxes", {}, 1, 1, {L"changed 0x4"}},
      // The group header's height alone asks for nothing.
      {&NewOptions<TKelpTreeListOptionsView>, L"GroupHeight", {}, 30, 30, {}},
      {&NewOptions<TKelpTreeListOptionsView>, L"GroupStyle", {}, gsExplorer, gsExplorer, {L"changed 0x8"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name) + " := " + std::to_string(row.Value));
    TOwned<TKelpTreeListCustomOptions> options(row.Factory(Listener.get()));
    const TPropInfo& prop = Prop(options.get(), row.Name);
    // Moves the option off its default first. Search column -5 shows why: coming from 3 it is
    // stored as -1 and reported, but coming from the default -1 the limited value equals the old
    // one and nothing is reported.
    if (row.Before)
      kpSetOrdProp(options.get(), prop, *row.Before);
    // Drops what the preparing write reported, so that Calls describes the second write alone.
    Listener->TakeLog();
    kpSetOrdProp(options.get(), prop, row.Value);
    EXPECT_EQ(row.Stored, kpGetOrdProp(options.get(), prop));
    EXPECT_EQ(row.Calls, Listener->TakeLog());
  }
}

// The option side has its own small set of change elements, and the base class translates them
// before calling the listener: structure becomes 0x8, layout 0x4 and content 0x1.
TEST_F(KelpUIControlsTreeListOptions, ChangeElementsBecomeEngineBits) {
  TOwned<TKelpTreeListOptionsCustomizing> options = Make<TKelpTreeListOptionsCustomizing>();
  options->Changed(kpOptionsStructure);
  options->Changed(kpOptionsLayout);
  options->Changed(kpOptionsContent);
  options->Changed(0xF8);  // elements the engine has no bit for
  EXPECT_EQ((TLog{L"changed 0x8", L"changed 0x4", L"changed 0x1"}), Listener->TakeLog());
  // An option object cannot exist without a listener; the constructor refuses null instead of
  // leaving the failure to the first report.
  EXPECT_THROW(MakeOwned<TKelpTreeListOptionsBehavior>(nullptr), EArgumentNilException);
}

TEST_F(KelpUIControlsTreeListOptions, ChangesInsideAnUpdateArriveOnce) {
  TOwned<TKelpTreeListOptionsBehavior> behavior = Make<TKelpTreeListOptionsBehavior>();
  // Best fit asks for 0x4 and hot tracking for 0x1. Both wait for the end of the block and come
  // out as one call with 0x4 | 0x1 = 0x5.
  kpUpdating(*behavior, [&] {
    behavior->SetAutoBestFit(true);
    behavior->SetHotTrack(true);
  });
  EXPECT_EQ(TLog{L"changed 0x5"}, Listener->TakeLog());

  // Updates nest by counting: two begins need two ends before the collected bits are sent.
  behavior->BeginUpdate();
  behavior->BeginUpdate();
  behavior->SetGroups(true);
  behavior->SetIncSearchMode(ismFilter);
  behavior->SetGroupsAllowCollapse(true);  // not held back
  // This end only closes the inner level. The bits of Groups and IncSearchMode are still held, so
  // the log shows nothing but the full refresh that bypassed the lock.
  behavior->EndUpdate();
  EXPECT_EQ(TLog{L"full refresh"}, Listener->TakeLog());
  behavior->SetAutoCheckParents(true);
  behavior->EndUpdate();
  // The bits gathered on both sides of the inner end arrive together: 0x80 for Groups, 0x4000 for
  // IncSearchMode and 0x1 for AutoCheckParents make 0x4081.
  EXPECT_EQ(TLog{L"changed 0x4081"}, Listener->TakeLog());

  behavior->BeginUpdate();
  behavior->SetDropTarget(true);
  behavior->SetHotTrack(false);
  // Cancelling throws away the collected reports, not the values: DropTarget keeps its new setting
  // although the listener never hears of it.
  behavior->CancelUpdate();
  EXPECT_EQ(TLog{}, Listener->TakeLog());
  EXPECT_TRUE(behavior->DropTarget());

  // The end is explicit: what the listener raises reaches the caller, and the lock is gone.
  Listener->RaiseOnChanged = true;
  // The setter itself only collects its bit here; the listener is called, and throws, when the
  // update closes.
  EXPECT_THROW_MSG(kpUpdating(*behavior, [&] { behavior->SetSortingMode(tlsmSingle); }), EInvalidOperation,
                   L"listener failed");
  EXPECT_FALSE(behavior->IsUpdating());
  EXPECT_EQ(TLog{L"changed 0x20000"}, Listener->TakeLog());
}

// Assign runs the target's setters inside one update, so it reports like a series of single
// changes merged into one call.
TEST_F(KelpUIControlsTreeListOptions, AssignCopiesThroughTheSetters) {
  TOwned<TKelpTreeListOptionsBehavior> source = Make<TKelpTreeListOptionsBehavior>();
  source->SetAutoBestFit(true);
  source->SetGroups(true);
  source->SetGroupsAllowCollapse(true);
  source->SetDropTarget(true);
  source->SetEditing(true);
  source->SetEditingStartingMode(esmOnSingleClick);
  source->SetIncSearchColumnIndex(1);
  source->SetMouseWheelScrollLines(4);
  source->SetSortingUseMultithreading(false);
  TOwned<TKelpTreeListOptionsBehavior> target = Make<TKelpTreeListOptionsBehavior>();
  // Setting up the source has reported to the same listener, so those entries go before Assign is
  // measured.
  Listener->TakeLog();
  target->Assign(source.get());
  // The refresh from GroupsAllowCollapse is not held back and comes first. The rest is merged at
  // the end: 0x4 for AutoBestFit, 0x80 for Groups, 0x8000 for DropTarget and 0x4000 for
  // IncSearchColumnIndex give 0xc084. The editing, mouse wheel and multithreading options add no
  // bit.
  EXPECT_EQ((TLog{L"full refresh", L"changed 0xc084"}), Listener->TakeLog());
  // Walks the published properties instead of a fixed list, so a newly published one is compared
  // without touching this loop. Give it a value other than its default in the source above,
  // otherwise a copied value and an untouched default look alike.
  for (const TPropInfo* prop : kpGetPublishedProperties(TKelpTreeListOptionsBehavior::StaticClassType())->Properties()) {
    SCOPED_TRACE(Narrow(std::wstring(prop->Name())));
    EXPECT_EQ(kpGetOrdProp(source.get(), *prop), kpGetOrdProp(target.get(), *prop));
  }

  TOwned<TKelpTreeListOptionsSelection> selection = Make<TKelpTreeListOptionsSelection>();
  TOwned<TKelpTreeListOptionsSelection> multi = Make<TKelpTreeListOptionsSelection>();
  multi->SetMultiSelect(true);
  multi->SetFocusCell(true);
  Listener->TakeLog();
  selection->Assign(multi.get());
  // Deselecting goes out at once, even during Assign, while the 0x8 of FocusCell waits for the
  // end.
  EXPECT_EQ((TLog{L"select none", L"changed 0x8"}), Listener->TakeLog());
  EXPECT_TRUE(selection->MultiSelect());

  TOwned<TKelpTreeListOptionsCustomizing> customizing = Make<TKelpTreeListOptionsCustomizing>();
  TOwned<TKelpTreeListOptionsCustomizing> other = Make<TKelpTreeListOptionsCustomizing>();
  other->SetColumnOrder(true);
  other->SetColumnWidth(false);
  customizing->Assign(other.get());
  EXPECT_TRUE(customizing->ColumnOrder());
  EXPECT_FALSE(customizing->ColumnVisibility());
  EXPECT_FALSE(customizing->ColumnWidth());
  // Covers the setters on the other object as well as the Assign, since the log was last emptied
  // before both: the customizing options never report these three changes.
  EXPECT_EQ(TLog{}, Listener->TakeLog());

  // Only a source of a matching option class can be assigned; another one is refused with the
  // conversion error.
  EXPECT_THROW(customizing->Assign(source.get()), EConvertError);
}

TEST_F(KelpUIControlsTreeListOptions, AViewAssignsItsOwnedGroupsInto) {
  TOwned<TKelpTreeListOptionsView> view = Make<TKelpTreeListOptionsView>();
  TOwned<TKelpTreeListOptionsView> source = Make<TKelpTreeListOptionsView>();
  source->SetBorders(kpBorders({mTop}));
  source->SetCheckBoxes(true);
  source->SetGroupHeight(22);
  source->SetGroupStyle(gsExplorer);
  source->Columns()->SetHeight(20);
  source->Columns()->SetVisible(false);
  source->Nodes()->SetGridLines(0);
  source->Nodes()->SetImageAlignment(taRightJustify);
  // Remembered to show later that assigning copies into the existing group object and does not
  // replace it. Pointers to a view's groups stay valid across Assign.
  TKelpTreeListOptionsViewColumns* columns = view->Columns();
  Listener->TakeLog();

  // Three reports are expected. Columns gives 0x4 for the height and 0x8 for the visibility, so
  // 0xc; Nodes gives 0x4 twice, so 0x4; the view's own borders and check boxes (0x4) and group
  // style (0x8) give 0xc. The group height adds nothing.
  view->Assign(source.get());
  // The owned groups report as they are assigned; the view's own changes come at its end.
  EXPECT_EQ((TLog{L"changed 0xc", L"changed 0x4", L"changed 0xc"}), Listener->TakeLog());
  EXPECT_EQ(columns, view->Columns());
  EXPECT_EQ(kpBorders({mTop}), view->Borders());
  EXPECT_TRUE(view->CheckBoxes());
  EXPECT_EQ(22, view->GroupHeight());
  EXPECT_EQ(gsExplorer, view->GroupStyle());
  EXPECT_EQ(20, view->Columns()->Height());
  EXPECT_FALSE(view->Columns()->Visible());
  EXPECT_EQ(0, view->Nodes()->GridLines());
  EXPECT_EQ(taRightJustify, view->Nodes()->ImageAlignment());

  TOwned<TKelpTreeListOptionsViewColumns> automatic = Make<TKelpTreeListOptionsViewColumns>();
  // Writing the published object property copies the values too. The view keeps its own Columns
  // object, now back at the default height 0 and visible, and the test goes on owning the one
  // passed in.
  kpSetObjectProp(view.get(), Prop(view.get(), L"Columns"), automatic.get());
  EXPECT_EQ(columns, view->Columns());
  EXPECT_EQ(0, view->Columns()->Height());
  EXPECT_TRUE(view->Columns()->Visible());

  TOwned<TKelpTreeListOptionsBehavior> behavior = Make<TKelpTreeListOptionsBehavior>();
  EXPECT_THROW(view->Assign(behavior.get()), EConvertError);
}

TEST_F(KelpUIControlsTreeListOptions, AFreedImageListLeavesTheOptions) {
  TOwned<TKelpTreeListOptionsViewNodes> nodes = Make<TKelpTreeListOptionsViewNodes>();
  // Held as a raw pointer because the test frees this list itself while the options still refer to
  // it.
  TCustomImageList* images = New<TImageList>(nullptr);
  TOwned<TCustomImageList> second(New<TImageList>(nullptr));

  kpSetObjectProp(nodes.get(), Prop(nodes.get(), L"Images"), images);
  EXPECT_EQ(images, nodes->Images());
  EXPECT_EQ(TLog{L"changed 0x5"}, Listener->TakeLog());
  // The options pass on changes of the list they refer to, with the same layout and content bits
  // (0x4 | 0x1) as setting the list.
  images->SetBkColor(clRed);
  EXPECT_EQ(TLog{L"changed 0x5"}, Listener->TakeLog());

  // The options do not own the list. When it is freed they clear their reference and report once
  // more, so nothing is left pointing to a dead list.
  kpFree(images);
  EXPECT_EQ(nullptr, nodes->Images());
  EXPECT_EQ(TLog{L"changed 0x5"}, Listener->TakeLog());

  nodes->SetImages(second.get());
  // From here two option objects refer to the same list, and both pass its changes to the same
  // listener.
  TOwned<TKelpTreeListOptionsViewNodes> copy = Make<TKelpTreeListOptionsViewNodes>();
  copy->Assign(nodes.get());
  EXPECT_EQ(second.get(), copy->Images());
  Listener->TakeLog();
  // Freeing the options lets go of the list without a word; the list's changes reach the copy only.
  nodes.reset();
  // Exactly one entry is expected. If the freed object were still registered with the list, its
  // notification would go to dead memory.
  second->SetBkColor(clBlue);
  EXPECT_EQ(TLog{L"changed 0x5"}, Listener->TakeLog());
  // The copy goes before the list, so no options are left to report when the list is freed.
  copy.reset();
  second.reset();
  EXPECT_EQ(TLog{}, Listener->TakeLog());
}

}  // namespace
