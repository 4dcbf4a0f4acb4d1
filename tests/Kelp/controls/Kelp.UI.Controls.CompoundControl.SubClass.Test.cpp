/*
 * Drives the compound control engine, its hit test, view infos, cell list and drag controller, and
 * compares what they do with expected logs. Test engines run over a recording container; child
 * view infos with fixed rectangles are added to the root, and input goes in through direct calls
 * such as MouseDown and MouseMove. The test doubles override the virtual hooks and write short
 * strings to vectors, so one comparison checks both the calls and their order. The root must be
 * laid out before children can be hit or drawn, and a structure change empties its child list, so
 * child pointers held by a case are stale from then on. Records and containers are declared before
 * the engine that uses them, so they outlive it.
 */
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"

#include "Kelp.Graphics.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.Utils.Desktop.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Kelp/controls/CompoundControlTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// The hit test stores data as untyped pointers, so the sub-part number 1 is stored as a pointer
// value. It is compared but never dereferenced; CalculateState(A, 1) refers to the same sub-part
// by number.
void* const kSubPartOne = reinterpret_cast<void*>(intptr_t{1});

// What one drag did; it outlives the drag object, which the controller frees.
struct TDragRecord {
  // Becomes the result of DragStart; false makes the controller give up the drag after asking
  // once.
  bool Accept = true;
  bool WithImage = false;
  POINT Offset{};   // TransformPoint adds it
  bool HalveX = false;  // DragMove moves only half of the X delta
  // Counts the calls of CreateDragObject, which tells a drag that was refused (1) from one that
  // was never asked for (0).
  int Created = 0;
  std::vector<std::string> Calls;
  // Where the auto-scroll is asked on each move, with this client area and content size.
  bool AutoScroll = false;
  // With content of 400 x 400 in a client area of 200 x 200 there is something to scroll both
  // ways, so each edge can start the auto-scroll. A case that wants none sets ContentSize to the
  // client size.
  RECT ClientRect{0, 0, 200, 200};
  SIZE ContentSize{400, 400};
};

// Reports the drag into a record it holds by reference. The record has to live longer than this
// object, since DragFinished writes to it even while the engine is being freed.
class TTestDragObject : public TKelpCompoundControlDragObject {
public:
  TTestDragObject(TDragRecord& record, TKelpCompoundControlCustomViewInfo* viewInfo)
      : FRecord(record), FViewInfo(viewInfo) {}

  // Notes the call before deciding, so a refused drag still shows one "start". The image is made
  // only for an accepted drag.
  bool DragStart() override {
    FRecord.Calls.push_back("start");
    if (FRecord.Accept && FRecord.WithImage)
      CreateDragImage(FViewInfo);
    return FRecord.Accept;
  }
  // The deltas go in as the distance moved and come out as the part the drag used; the controller
  // advances its last point by what is left in them. Halving comes before the log entry, so the
  // log shows the used part: 25 is logged as 12, because integer division drops the rest.
  void DragMove(POINT p, int& deltaX, int& deltaY) override {
    if (FRecord.HalveX)
      deltaX /= 2;
    FRecord.Calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y) + " by " +
                            std::to_string(deltaX) + "," + std::to_string(deltaY));
    // The point was already through TransformPoint, so it matches ClientRect only while Offset is
    // zero, as in the auto-scroll case.
    if (FRecord.AutoScroll)
      UpdateAutoScroll(p, FRecord.ClientRect, FRecord.ContentSize);
  }
  void DragFinished(bool canceled) override { FRecord.Calls.push_back(canceled ? "finished canceled" : "finished"); }
  POINT TransformPoint(POINT p) override { return POINT{p.x + FRecord.Offset.x, p.y + FRecord.Offset.y}; }

private:
  TDragRecord& FRecord;
  TKelpCompoundControlCustomViewInfo* FViewInfo;
};

// A leaf view info that reports how it was painted and can be made to fail while painting.
class TTestViewInfo : public TKelpCompoundControlCustomViewInfo {
public:
  // The draw log is optional and stays the property of the caller; null turns the logging off.
  TTestViewInfo(TKelpCompoundControlSubClass* subClass, std::string name, std::vector<std::string>* drawLog = nullptr)
      : TKelpCompoundControlCustomViewInfo(subClass), Name(std::move(name)), FDrawLog(drawLog) {}

  std::string Name;
  bool Throws = false;
  TCursor HitCursor = crDefault;
  TColor Fill = clNone;  // a 10 x 10 square 4 pixels inside the top-left corner
  // The odd start value means DoDraw has not run; a case can set it again to prove that a later
  // Draw was skipped.
  POINT OriginSeen{-999, -999};

  // The base runs first, so the cursor set here is the one that remains.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override {
    TKelpCompoundControlCustomViewInfo::DoCalculateHitTest(hitTest);
    hitTest->Cursor = HitCursor;
  }

  void DoDraw(TCanvas* canvas) override {
    // The origin is read first, so OriginSeen holds the value in force during painting even when
    // the call ends in an exception.
    GetWindowOrgEx(canvas->Handle(), &OriginSeen);
    if (FDrawLog != nullptr)
      FDrawLog->push_back(Name);
    if (Fill != clNone) {
      canvas->Brush()->SetStyle(bsSolid);
      canvas->Brush()->SetColor(Fill);
      // The square is placed from Bounds, in the control's coordinates, and relies on the shifted
      // window origin. With the top-left at (40, 40) it covers 44 to 54, which is 4 to 14 in a
      // picture that begins at that corner.
      canvas->FillRect(RECT{Bounds().left + 4, Bounds().top + 4, Bounds().left + 14, Bounds().top + 14});
    }
    // Raised last, after the log entry and the fill, so a failing paint leaves the same traces as
    // a good one.
    if (Throws)
      throw EInvalidOperation(L"painting failed");
  }

private:
  std::vector<std::string>* FDrawLog;
};

// A view info that can be dragged when it has a record.
class TDraggableViewInfo : public TTestViewInfo, public IKelpDraggableObject {
public:
  TDraggableViewInfo(TKelpCompoundControlSubClass* subClass, std::string name, TDragRecord* record)
      : TTestViewInfo(subClass, std::move(name)), FRecord(record) {}

  // Without a record the drag interface is denied, so the same class also serves as an item that
  // cannot be dragged.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    if (FRecord != nullptr && kpFindInterface<IKelpDraggableObject>(this, iid, obj))
      return S_OK;
    return TTestViewInfo::QueryInterface(iid, obj);
  }
  // References are not counted: the child list or a TOwned decides the lifetime, and a released
  // interface must not free the object. The one override serves both base classes.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
  // Uses FRecord without a null check, because the interface is handed out only when a record
  // exists. The new object belongs to the caller: the controller during a drag, a TOwned in the
  // hit test case.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo*) override {
    ++FRecord->Created;
    return New<TTestDragObject>(*FRecord, this);
  }

private:
  TDragRecord* FRecord;
};

// An engine that records what the controller asks of it.
class TTestEngine : public TKelpCompoundControlSubClass {
public:
  explicit TTestEngine(IKelpCompoundControlSubClassContainer* host) : TKelpCompoundControlSubClass(host) {}

  std::vector<std::string> Log;
  // DoDropSourceStart returns this value, and true means that the OLE drag must not start.
  bool RefuseDropSource = false;
  // Handed back as the permitted actions; 0 stops the OLE drag just as a refusal does.
  TKelpDropActions DropActions = kpDropActionsAll;

  // The cast holds because CreateViewInfo below makes the root a container view info.
  TKelpCompoundControlContainerViewInfo* Root() const {
    return static_cast<TKelpCompoundControlContainerViewInfo*>(ViewInfo());
  }
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override {
    return New<TKelpCompoundControlContainerViewInfo>(this);
  }
  // Goes straight to the child list without reporting a change, so no update cycle runs and no
  // counters move. The newest child is last in the list and therefore wins the hit test where
  // children overlap. After a structure change the child has to be added again.
  template <class T, class... TArgs>
  T* AddChild(const RECT& bounds, TArgs&&... args) {
    T* child = New<T>(this, std::forward<TArgs>(args)...);
    Root()->ChildList()->Add(child);
    // The rectangle is in the control's coordinates, not relative to the root; 0 means that no
    // change bits are passed on.
    child->Calculate(bounds, 0);
    return child;
  }

  // The call is logged and then passed on, so the moves that the auto-scroll timer replays show up
  // here beside the direct ones.
  void MouseMove(TShiftState shift, POINT p) override {
    Log.push_back("mouse move " + std::to_string(p.x) + "," + std::to_string(p.y));
    TKelpCompoundControlSubClass::MouseMove(shift, p);
  }

  void DoDragStarted() override {
    Log.push_back("drag started");
    TKelpCompoundControlSubClass::DoDragStarted();
  }
  // The scroll overrides do not call the base: nothing scrolls, and the log tells the direction,
  // the scroll code and whether an update was open.
  void ScrollVertically(int code) override { Scrolled("vertical", code); }
  void ScrollHorizontally(int code) override { Scrolled("horizontal", code); }
  // Only noted, not passed on, which lets cases count how often the engine asks for a new cursor.
  void UpdateCursor() override { Log.push_back("update cursor"); }
  // Fills the configuration before it answers. The entry written here is read back through
  // DropSourceConfig after the drag, which proves that both calls see the same configuration.
  bool DoDropSourceStart(TKelpDropActions& actions, TKelpIniFile* config) override {
    Log.push_back("drop source start");
    config->WriteString(L"Drag", L"Item", L"one");
    actions = DropActions;
    return RefuseDropSource;
  }
  void DoDropSourceData(TKelpDropSource* dropSource, TObject*) override {
    Log.push_back("drop source data, providers " + std::to_string(dropSource->Providers()->Count()));
  }
  void DoDropSourceFinish(bool canceled, TShiftState) override {
    Log.push_back(canceled ? "drop source finish canceled" : "drop source finish");
  }

private:
  // The suffix is added when an update is open at the time of the call, so "vertical 0 locked"
  // shows that the scroll was wrapped in BeginUpdate and EndUpdate.
  void Scrolled(const char* kind, int code) {
    Log.push_back(std::string(kind) + " " + std::to_string(code) + (IsUpdateLocked() ? " locked" : ""));
  }
};

// A bitmap canvas with a DC whose window origin a case can read.
struct TProbeCanvas {
  // The size matters to the clipping cases: bounds that begin at 300 lie wholly outside this
  // bitmap and must not be painted.
  TOwned<TKelpBitmap> Bitmap = TKelpBitmap::CreateEx(200, 200, pf32bit, true);
  TCanvas* Canvas() const { return Bitmap->Canvas(); }
  POINT Origin() const {
    POINT origin{};
    GetWindowOrgEx(Canvas()->Handle(), &origin);
    return origin;
  }
};

// POINT has no comparison operator and no readable output of its own, so cases compare points as
// strings such as "50,50".
std::string Text(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

}  // namespace

// ---- Hit test and view infos -----------------------------------------------------------------

TEST(KelpUIControlsCompoundControlSubClass, TheLaterOfTwoOverlappingChildrenWinsTheHitTest) {
  // The engine keeps a pointer to its container, so the container is declared first and destroyed
  // last.
  TRecordingContainer host;
  TOwned<TTestEngine> engine = MakeOwned<TTestEngine>(&host);
  engine->Root()->Calculate(RECT{0, 0, 100, 100}, 0);
  auto* first = engine->AddChild<TTestViewInfo>(RECT{0, 0, 60, 60}, "first");
  auto* second = engine->AddChild<TTestViewInfo>(RECT{40, 40, 100, 100}, "second");

  // (50, 50) lies in both children and goes to the later one; (10, 10) lies only in the first.
  // (90, 10) misses both but is inside the root, which is then the hit object, and (150, 150) is
  // outside the root and hits nothing.
  const struct {
    POINT Point;
    TObject* Expected;
  } cases[] = {{{50, 50}, second}, {{10, 10}, first}, {{90, 10}, engine->Root()}, {{150, 150}, nullptr}};
  for (const auto& c : cases) {
    engine->UpdateHitTest(c.Point, ssShift, false);
    EXPECT_EQ(c.Expected, engine->HitTest()->HitObject) << Text(c.Point);
    EXPECT_EQ(ssShift, engine->HitTest()->Shift);
    EXPECT_EQ(Text(c.Point), Text(engine->HitTest()->HitPoint));
  }
}

TEST(KelpUIControlsCompoundControlSubClass, HitTestDataIgnoresCaseAndResetKeepsOnlyThePoint) {
  TOwned<TKelpHitTestInfo> hitTest = MakeOwned<TKelpHitTestInfo>();
  // Only the address counts; the hit test stores the pointer and gives it back.
  int marker = 0;
  hitTest->SetData(L"ViewInfo", &marker);
  EXPECT_EQ(&marker, hitTest->GetData(L"viewinfo"));
  EXPECT_EQ(&marker, hitTest->GetData(L"VIEWINFO"));
  EXPECT_EQ(nullptr, hitTest->GetData(L"Column"));
  hitTest->SetData(L"viewInfo", nullptr);  // the same entry, replaced
  EXPECT_EQ(nullptr, hitTest->GetData(L"ViewInfo"));

  hitTest->SetFlag(chtCheckBox, true);
  // Setting a flag twice must leave a single entry, or the count below would be 3 and one SetFlag
  // with false would not clear it.
  hitTest->SetFlag(chtCheckBox, true);
  hitTest->SetFlag(chtScrollBar, true);
  EXPECT_EQ(2, hitTest->Flags()->Count());
  hitTest->SetFlag(chtCheckBox, false);
  EXPECT_FALSE(hitTest->HasFlag(chtCheckBox));
  EXPECT_TRUE(hitTest->HasFlag(chtScrollBar));

  // Each field gets a value other than its default before the reset, so the checks below cannot
  // pass just because a field was never touched.
  hitTest->HitPoint = POINT{7, 8};
  hitTest->Cursor = crHandPoint;
  hitTest->CalcHint = true;
  // Any object will do here, so the hit test points to itself.
  hitTest->HitObject = hitTest.get();
  hitTest->Shift = ssCtrl;
  hitTest->HintData.Text = L"hint";
  hitTest->SetData(L"SubPart", kSubPartOne);
  hitTest->Reset();
  EXPECT_EQ("7,8", Text(hitTest->HitPoint));
  EXPECT_EQ(crDefault, hitTest->Cursor);
  EXPECT_FALSE(hitTest->CalcHint);
  EXPECT_EQ(nullptr, hitTest->HitObject);
  EXPECT_EQ(0u, hitTest->Shift);
  EXPECT_TRUE(hitTest->HintData.Text.empty());
  EXPECT_EQ(nullptr, hitTest->GetData(L"SubPart"));
  EXPECT_EQ(0, hitTest->Flags()->Count());
}

// The hit object is asked for a drag object first, and the "ViewInfo" entry is asked only when the
// hit object does not offer the drag interface. The entry matters for cells, where the hit object
// is the row's data and the view info is stored beside it.
TEST(KelpUIControlsCompoundControlSubClass, TheDragObjectComesFromTheHitObjectElseFromTheViewInfoEntry) {
  TRecordingContainer host;
  TOwned<TTestEngine> engine = MakeOwned<TTestEngine>(&host);
  TDragRecord hitRecord, entryRecord;
  TOwned<TDraggableViewInfo> hitObject = MakeOwned<TDraggableViewInfo>(engine.get(), "hit", &hitRecord);
  TOwned<TDraggableViewInfo> entry = MakeOwned<TDraggableViewInfo>(engine.get(), "entry", &entryRecord);
  TOwned<TDraggableViewInfo> plain = MakeOwned<TDraggableViewInfo>(engine.get(), "plain", nullptr);
  TKelpHitTestInfo* hitTest = engine->HitTest();

  hitTest->HitObject = hitObject.get();
  // The entry is an untyped pointer, so the cast fixes which base it points to. In a class with
  // several bases, the address of another base could differ and would be read back wrongly.
  hitTest->SetData(L"ViewInfo", static_cast<TObject*>(entry.get()));
  // The temporary owner frees the drag object at the end of the statement; the count in the record
  // stays.
  TOwned<TKelpCompoundControlDragObject>(hitTest->CreateDragObject());
  EXPECT_EQ(1, hitRecord.Created);
  EXPECT_EQ(0, entryRecord.Created);

  // This view info has no record and denies the drag interface, so the search goes on to the
  // entry.
  hitTest->HitObject = plain.get();
  TOwned<TKelpCompoundControlDragObject> fromEntry(hitTest->CreateDragObject());
  EXPECT_NE(nullptr, fromEntry);
  EXPECT_EQ(1, entryRecord.Created);

  hitTest->SetData(L"ViewInfo", nullptr);
  EXPECT_EQ(nullptr, hitTest->CreateDragObject());
}

namespace {

// A content area of Width x 100 pixels scrolled down by ScrollY.
class TTestContent : public TKelpUnknownObject, public IKelpCompoundControlSubClassContent {
public:
  KELP_NONCOUNTED_UNKNOWN
public:
  int ScrollY = 0;
  // GetContentWidth, the view area and the content origin all derive from this rectangle, so they
  // cannot disagree.
  RECT Area{0, 0, 120, 100};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpCompoundControlSubClassContent>(this, iid, obj) ? S_OK
                                                                                : TKelpUnknownObject::QueryInterface(iid, obj);
  }
  int STDMETHODCALLTYPE GetContentWidth() override { return Area.right - Area.left; }
  RECT STDMETHODCALLTYPE GetViewItemsArea() override { return Area; }
  POINT STDMETHODCALLTYPE GetViewItemsOrigin() override { return POINT{Area.left, Area.top - ScrollY}; }
};

// One instance stands for all rows of a list. It is given the data and height of the row at hand
// before each use, so Data() and Height() are valid for the row handled last.
class TTestRowViewInfo : public TKelpCompoundControlBaseCheckableContentCellViewInfo {
public:
  using TKelpCompoundControlBaseCheckableContentCellViewInfo::TKelpCompoundControlBaseCheckableContentCellViewInfo;
  bool CheckBoxEnabled = true;
  bool Throws = false;
  bool Focused = false;
  std::vector<std::string> Drawn;  // the row's data index and the window origin it drew with

  bool IsCheckBoxEnabled() override { return CheckBoxEnabled; }
  bool HasFocusRect() override { return Focused; }
  void DoDraw(TCanvas* canvas) override {
    POINT origin{};
    GetWindowOrgEx(canvas->Handle(), &origin);
    // The data pointer is really a row number, so it is turned back into an integer and never
    // followed.
    Drawn.push_back(std::to_string(reinterpret_cast<intptr_t>(Data())) + " at " + Text(origin) + " height " +
                    std::to_string(Height()));
    if (Throws)
      throw EInvalidOperation(L"painting failed");
  }
};

// Packs a row number into a pointer so that rows can be told apart without real objects. Row 0
// becomes a null pointer, which is why the cases look for other rows.
TObject* RowData(intptr_t index) { return reinterpret_cast<TObject*>(index); }

// Count rows of 20 pixels, one after the other.
void AddRows(TKelpCompoundControlContentCellList& cells, TKelpCompoundControlBaseContentCellViewInfo* viewInfo,
             int count) {
  for (int i = 0; i < count; ++i) {
    TKelpCompoundControlBaseContentCell* cell = cells.Add(RowData(i), viewInfo);
    // Top and Height are filled in by hand, in content coordinates that do not change with
    // scrolling. The visible range is not updated here, so callers must run UpdateVisibleBounds
    // before they hit test or draw.
    cell->Top = i * 20;
    cell->Height = 20;
  }
}

}  // namespace

TEST(KelpUIControlsCompoundControlSubClass, ACellsCheckBoxAndExpandButtonSetCursorFlagsAndSubPart) {
  TTestContent content;
  content.ScrollY = 40;  // row 3 (top 60) shows at 20
  TOwned<TTestRowViewInfo> rows = MakeOwned<TTestRowViewInfo>(&content);
  rows->CheckBoxRect = RECT{2, 2, 12, 12};
  rows->ExpandButtonRect = RECT{14, 2, 24, 12};
  TKelpCompoundControlContentCellList cells(&content);
  AddRows(cells, rows.get(), 10);
  // Has to follow both the scroll position and the rows, because the hit test searches only the
  // range found here.
  cells.UpdateVisibleBounds();
  TOwned<TKelpHitTestInfo> hitTest = MakeOwned<TKelpHitTestInfo>();

  // In all cases the row itself is hit; only the cursor, flag and sub-part vary. A disabled check
  // box and a hidden expand button count as plain row area, and the expand button sets a flag but
  // no sub-part.
  const struct {
    const char* Name;
    POINT Point;
    bool CheckBoxEnabled, ExpandVisible;
    TCursor Cursor;
    int Flag;
    void* SubPart;
  } cases[] = {
      {"check box", {5, 25}, true, false, crHandPoint, chtCheckBox, kSubPartOne},
      {"disabled check box", {5, 25}, false, true, crDefault, 0, nullptr},
      {"visible expand button", {16, 25}, true, true, crHandPoint, chtExpandButton, nullptr},
      {"hidden expand button", {16, 25}, true, false, crDefault, 0, nullptr},
      {"rest of the row", {60, 25}, true, true, crDefault, 0, nullptr},
  };
  for (const auto& c : cases) {
    rows->CheckBoxEnabled = c.CheckBoxEnabled;
    rows->ExpandButtonVisible = c.ExpandVisible;
    // Reset clears the flags and data left by the case before but keeps the point, so the point is
    // set anew afterwards.
    hitTest->Reset();
    hitTest->HitPoint = c.Point;
    ASSERT_TRUE(cells.CalculateHitTest(hitTest.get())) << c.Name;
    EXPECT_EQ(RowData(3), hitTest->HitObject) << c.Name;
    EXPECT_EQ(static_cast<TObject*>(rows.get()), hitTest->GetData(L"viewinfo")) << c.Name;
    EXPECT_EQ(20, rows->Height()) << c.Name;
    EXPECT_EQ(c.Cursor, hitTest->Cursor) << c.Name;
    EXPECT_EQ(c.Flag != 0 ? 1 : 0, hitTest->Flags()->Count()) << c.Name;
    if (c.Flag != 0) {
      EXPECT_TRUE(hitTest->HasFlag(c.Flag)) << c.Name;
    }
    EXPECT_EQ(c.SubPart, hitTest->GetData(L"SubPart")) << c.Name;
  }

  hitTest->Reset();
  hitTest->HitPoint = POINT{5, 150};  // below the area: no visible row lies there
  EXPECT_FALSE(cells.CalculateHitTest(hitTest.get()));
  EXPECT_EQ(nullptr, hitTest->HitObject);
}

TEST(KelpUIControlsCompoundControlSubClass, TheCellListFindsItsVisibleRowsAndGuardsItsIndexes) {
  TTestContent content;
  TOwned<TTestRowViewInfo> rows = MakeOwned<TTestRowViewInfo>(&content);
  TKelpCompoundControlContentCellList cells(&content);
  // An empty list gets the range 0 to -1, so a loop from the first to the last visible row runs no
  // times and needs no special case.
  cells.UpdateVisibleBounds();
  EXPECT_EQ(0, cells.GetContentHeight());
  EXPECT_EQ(0, cells.FirstVisible);
  EXPECT_EQ(-1, cells.LastVisible);

  AddRows(cells, rows.get(), 100);
  content.ScrollY = 205;
  cells.UpdateVisibleBounds();
  EXPECT_EQ(10, cells.FirstVisible);
  EXPECT_EQ(15, cells.LastVisible);
  EXPECT_EQ(2000, cells.GetContentHeight());

  TKelpCompoundControlBaseContentCell* cell = nullptr;
  EXPECT_TRUE(cells.GetCell(99, cell));
  EXPECT_EQ(RowData(99), cell->Data());
  // GetCell answers false and also clears the output, so a caller cannot go on with the cell of an
  // earlier call. Items raises for the same indexes.
  for (int index : {-1, 100}) {
    EXPECT_FALSE(cells.GetCell(index, cell)) << index;
    EXPECT_EQ(nullptr, cell);
    EXPECT_THROW_MSG(cells.Items(index), EArgumentOutOfRangeException, L"Argument out of range");
  }
  EXPECT_TRUE(cells.Find(RowData(42), cell));
  EXPECT_EQ(840, cell->Top);
  EXPECT_FALSE(cells.Find(RowData(100), cell));

  // Only the visible rows are drawn, each with content coordinate (0, top) at the area's top.
  TProbeCanvas probe;
  cells.Draw(probe.Canvas());
  ASSERT_EQ(6u, rows->Drawn.size());
  EXPECT_EQ("10 at 0,5 height 20", rows->Drawn.front());  // top 200 - 205 = -5 on screen
  // The origin is the row's place on screen with its sign turned: row 15 begins at 300 - 205 = 95,
  // so drawing at (0, 0) in the row needs the origin -95.
  EXPECT_EQ("15 at 0,-95 height 20", rows->Drawn.back());
  EXPECT_EQ("0,0", Text(probe.Origin()));
}

TEST(KelpUIControlsCompoundControlSubClass, DrawingPutsTheWindowOriginBackAlsoWhenAViewInfoRaises) {
  TRecordingContainer host;
  TOwned<TTestEngine> engine = MakeOwned<TTestEngine>(&host);
  TTestContent content;
  TOwned<TTestRowViewInfo> rows = MakeOwned<TTestRowViewInfo>(&content);
  TOwned<TTestViewInfo> viewInfo = MakeOwned<TTestViewInfo>(engine.get(), "view");
  viewInfo->Calculate(RECT{30, 40, 80, 90}, 0);

  for (bool throws : {false, true}) {
    TProbeCanvas probe;
    // A start value other than (0, 0) tells an origin that was put back from one that was merely
    // reset.
    SetWindowOrgEx(probe.Canvas()->Handle(), 3, 4, nullptr);
    viewInfo->Throws = throws;
    rows->Throws = throws;
    rows->Drawn.clear();
    // The same body serves the passes with and without an exception; the check after the call and
    // the one in the handler make sure the right path was taken.
    try {
      // The shift is added to the origin already set: 3 + 30 - 5 = 28 and 4 + 40 - 6 = 38. The
      // target (5, 6) therefore counts in the caller's coordinates.
      viewInfo->DrawTo(probe.Canvas(), 5, 6);
      EXPECT_FALSE(throws);
    } catch (const EInvalidOperation&) {
      EXPECT_TRUE(throws);
    }
    EXPECT_EQ("28,38", Text(viewInfo->OriginSeen));  // (30, 40) lands on (5, 6) of the device
    EXPECT_EQ("3,4", Text(probe.Origin())) << "view info, throws " << throws;

    try {
      // The cell draws with its own corner as (0, 0), again on top of the origin in force: 3 - 10
      // = -7 and 4 - 20 = -16. Its height comes from the rectangle, 45 - 20 = 25.
      rows->Draw(probe.Canvas(), RECT{10, 20, 60, 45}, RowData(7), 0);
      EXPECT_FALSE(throws);
    } catch (const EInvalidOperation&) {
      EXPECT_TRUE(throws);
    }
    ASSERT_EQ(1u, rows->Drawn.size());
    EXPECT_EQ("7 at -7,-16 height 25", rows->Drawn[0]);
    EXPECT_EQ("3,4", Text(probe.Origin())) << "cell, throws " << throws;
  }

  // Nothing is drawn where the canvas shows nothing of the bounds.
  TProbeCanvas probe;
  // The marker is set again because the passes above have filled in a real origin.
  viewInfo->OriginSeen = POINT{-999, -999};
  viewInfo->Calculate(RECT{300, 300, 320, 320}, 0);
  viewInfo->Draw(probe.Canvas());
  EXPECT_EQ("-999,-999", Text(viewInfo->OriginSeen));
}

TEST(KelpUIControlsCompoundControlSubClass, AContainerDrawsItsChildrenInListOrderAndRecreatesThemOnStructure) {
  TRecordingContainer host;
  TOwned<TTestEngine> engine = MakeOwned<TTestEngine>(&host);
  std::vector<std::string> drawn;
  engine->Root()->Calculate(RECT{0, 0, 100, 100}, 0);
  engine->AddChild<TTestViewInfo>(RECT{0, 0, 60, 60}, "first", &drawn);
  engine->AddChild<TTestViewInfo>(RECT{40, 40, 100, 100}, "second", &drawn);
  // This child lies inside the 200 pixel canvas but outside the root's 100 pixels, so it is the
  // root's bounds that keep it from being drawn.
  engine->AddChild<TTestViewInfo>(RECT{150, 150, 160, 160}, "outside", &drawn);
  TProbeCanvas probe;
  engine->Root()->Draw(probe.Canvas());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), drawn);

  // A layout change keeps the child list. A structure change rebuilds it, and as this root creates
  // no children of its own, the three added by hand are gone.
  engine->Root()->Calculate(RECT{0, 0, 100, 100}, cccnLayout);
  EXPECT_EQ(3, engine->Root()->ChildCount());
  engine->Root()->Calculate(RECT{0, 0, 100, 100}, cccnStruct);
  EXPECT_EQ(0, engine->Root()->ChildCount());

  engine->Root()->Invalidate();
  ASSERT_EQ(1u, host.Invalidated.size());
  EXPECT_EQ(100, host.Invalidated[0].right);
}

// ---- The engine's update cycle and input -----------------------------------------------------

namespace {

// A view info that takes every role; what it is told goes to a shared log as "<name> <what>". Its
// right half is sub-part 1, and the hit test sets Flags there.
class TRoleViewInfo : public TTestViewInfo,
                      public IKelpHotTrackObject,
                      public IKelpPressableObject,
                      public IKelpCheckableObject,
                      public IKelpExpandableObject {
public:
  TRoleViewInfo(TKelpCompoundControlSubClass* subClass, std::string name, std::vector<std::string>* log)
      : TTestViewInfo(subClass, std::move(name)), FLog(log) {}

  // Read at each hit test, so a case can turn the right half into a check box, expand button or
  // scroll bar after the view info was added.
  std::vector<int> Flags;
  bool Checked = false;
  bool Expanded = false;
  std::vector<TShiftState> PressShifts;
  // Runs in the middle of a press, which lets a case raise an exception or try to free the engine
  // from inside an input handler.
  std::function<void()> DuringPress;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    if (kpFindInterface<IKelpHotTrackObject, IKelpPressableObject, IKelpCheckableObject, IKelpExpandableObject>(
            this, iid, obj))
      return S_OK;
    return TTestViewInfo::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }

  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override {
    TTestViewInfo::DoCalculateHitTest(hitTest);
    // With bounds from 0 to 100 the sub-part begins at x = 50; for the neighbour from 100 to 200
    // it begins at 150.
    if (hitTest->HitPoint.x >= (Bounds().left + Bounds().right) / 2) {
      hitTest->SetData(L"SubPart", kSubPartOne);
      for (int flag : Flags)
        hitTest->SetFlag(flag, true);
    }
  }
  void STDMETHODCALLTYPE UpdateHotTrack(TKelpHotTrackAction action) override {
    // Indexed by the action's number, so the order here must match the order of the enumeration.
    static const char* const names[] = {"enter", "leave", "switch part"};
    Note(names[action]);
  }
  void STDMETHODCALLTYPE MouseDown(TMouseButton, TShiftState shift, TKelpHitTestInfo*) override {
    // Noted before the callback runs, so the press appears in the log even when the callback
    // raises.
    Note("down");
    PressShifts.push_back(shift);
    if (DuringPress)
      DuringPress();
  }
  void STDMETHODCALLTYPE MouseUp(TMouseButton, TShiftState, TKelpHitTestInfo*) override { Note("up"); }
  bool STDMETHODCALLTYPE CanCheck() override { return true; }
  bool STDMETHODCALLTYPE GetChecked() override { return Checked; }
  // Tells whether the engine had an update open while it changed the check state.
  void STDMETHODCALLTYPE SetChecked(bool value) override {
    Checked = value;
    Note(SubClass()->IsUpdateLocked() ? "checked, locked" : "checked");
  }
  bool STDMETHODCALLTYPE CanToggle() override { return false; }  // not asked
  bool STDMETHODCALLTYPE GetExpanded() override { return Expanded; }
  void STDMETHODCALLTYPE SetExpanded(bool value) override {
    Expanded = value;
    Note("expanded");
  }

private:
  std::vector<std::string>* FLog;
  void Note(const std::string& what) { FLog->push_back(Name + " " + what); }
};

// An engine that notes its changes, the handlers it runs and the input action each one runs in.
class TRecordingEngine : public TTestEngine {
public:
  using TTestEngine::TTestEngine;

  std::vector<TKelpCompoundControlChanges> Processed;
  // Bits to report from inside the next processing pass, used to check that the engine handles
  // changes that come up while it is already handling some.
  TKelpCompoundControlChanges AddWhileProcessing = 0;
  std::vector<std::string> Handlers;
  int Calculated = 0;
  int UpdateStates = 0;

  void ProcessChanges(TKelpCompoundControlChanges changes) override {
    Processed.push_back(changes);
    TTestEngine::ProcessChanges(changes);
    // The bits are taken out as they are used. Otherwise the pass they cause would report them
    // again and the engine would never finish.
    Changed(std::exchange(AddWhileProcessing, 0));
  }
  void Calculated_(TObject*) { ++Calculated; }
  void UpdateState(TObject*) { ++UpdateStates; }
  // These handlers replace the base behaviour and only note their name with the input action in
  // force, so cases can see whether an event reached its handler and under which action.
  void ProcessMouseWheel(TKelpMouseWheelDirection, TShiftState) override { Handled("wheel"); }
  void ProcessKeyDown(WORD&, TShiftState) override { Handled("key down"); }
  void ProcessKeyPress(wchar_t&) override { Handled("key press"); }
  void ProcessGesture(const TGestureEventInfo&, bool&) override { Handled("gesture"); }
  void ProcessContextPopup(bool&) override { Handled("context popup"); }

private:
  void Handled(const std::string& name) {
    Handlers.push_back(name + " " + std::to_string(MouseAction()) + (IsUpdateLocked() ? " locked" : ""));
  }
};

class KelpUIControlsCompoundControlEngine : public testing::Test {
protected:
  TFakeClock Clock;
  // Declared before the engine, which uses it until its own destruction.
  TRecordingContainer Host;
  std::vector<std::string> Log;
  TOwned<TRecordingEngine> Engine = MakeOwned<TRecordingEngine>(&Host);
  // Both live in the root's child list and are not owned here; they must not be used after a
  // structure change.
  TRoleViewInfo* A = nullptr;
  TRoleViewInfo* B = nullptr;

  void SetUp() override {
    Engine->OnCalculated = TNotifyEvent::Bind<&TRecordingEngine::Calculated_>(Engine.get());
    Engine->OnUpdateState = TNotifyEvent::Bind<&TRecordingEngine::UpdateState>(Engine.get());
    // Gives the root its bounds, without which no point would reach the children. A then covers x
    // from 0 to 100 and B from 100 to 200.
    Engine->Calculate(RECT{0, 0, 200, 100});
    A = Engine->AddChild<TRoleViewInfo>(RECT{0, 0, 100, 100}, "A", &Log);
    B = Engine->AddChild<TRoleViewInfo>(RECT{100, 0, 200, 100}, "B", &Log);
    // The layout above has already run a cycle, so the counters and logs are emptied and each case
    // counts only what it causes itself.
    Engine->Processed.clear();
    Engine->Calculated = 0;
    Engine->UpdateStates = 0;
    Host.Invalidated.clear();
  }
  void Click(POINT p, TMouseButton button = mbLeft) {
    Engine->MouseDown(button, 0, p);
    Engine->MouseUp(button, 0, p);
  }
};

}  // namespace

TEST_F(KelpUIControlsCompoundControlEngine, ChangesInsideOneUpdateAreProcessedOnceAsTheirUnion) {
  Engine->BeginUpdate();
  // The second lock shows that only the outermost EndUpdate processes anything; after the inner
  // one the list is still empty.
  Engine->BeginUpdate();
  Engine->Changed(cccnContent);
  Engine->Changed(cccnViewport);
  Engine->EndUpdate();
  EXPECT_TRUE(Engine->Processed.empty());
  Engine->EndUpdate();
  EXPECT_EQ(std::vector<TKelpCompoundControlChanges>{cccnContent | cccnViewport}, Engine->Processed);
  EXPECT_EQ(0, Engine->Calculated) << "no layout nor structure";
  // The outermost lock fires OnUpdateState on its way in and out; processing locks once more.
  EXPECT_EQ(4, Engine->UpdateStates);

  // Bits added while processing run next, and OnCalculated waits for the last of them.
  Engine->Processed.clear();
  Engine->AddWhileProcessing = cccnLayout;
  Engine->Changed(cccnViewport);
  EXPECT_EQ((std::vector<TKelpCompoundControlChanges>{cccnViewport, cccnLayout}), Engine->Processed);
  EXPECT_EQ(1, Engine->Calculated);
  EXPECT_EQ(0u, Engine->Changes());
}

TEST_F(KelpUIControlsCompoundControlEngine, AContentChangeOnlyRepaintsALayoutChangeRecalculates) {
  // Set by hand as a marker: a new hit test would replace it, so finding it unchanged proves that
  // none ran.
  Engine->HitTest()->HitObject = B;
  Engine->Changed(cccnContent);
  ASSERT_EQ(1u, Host.Invalidated.size());
  EXPECT_EQ(200, Host.Invalidated[0].right);
  EXPECT_EQ(B, Engine->HitTest()->HitObject) << "no hit test";
  EXPECT_EQ(0, Engine->Calculated);

  // A layout change lays out the root anew and renews the hit test at the cursor.
  Engine->Calculate(RECT{0, 0, 300, 100});
  EXPECT_EQ(300, Engine->ViewInfo()->Bounds().right);
  EXPECT_EQ(Text(kpMouseCursorPos()), Text(Engine->HitTest()->HitPoint));
  EXPECT_EQ(1, Engine->Calculated);
  Engine->Calculate(RECT{0, 0, 300, 100});
  EXPECT_EQ(1, Engine->Calculated) << "the same rectangle changes nothing";
}

TEST_F(KelpUIControlsCompoundControlEngine, AStructureChangeDropsThePressedAndHoveredObjects) {
  Engine->MouseMove(0, POINT{10, 10});
  Engine->MouseDown(mbLeft, ssLeft, POINT{10, 10});
  ASSERT_EQ(A, Engine->HoveredObject());
  ASSERT_EQ(A, Engine->PressedObject());
  // Both pointers must be cleared along with the children, or the engine would go on sending hover
  // and release calls to view infos that the root has dropped.
  Engine->Changed(cccnStruct);
  EXPECT_EQ(nullptr, Engine->HoveredObject());
  EXPECT_EQ(nullptr, Engine->PressedObject());
  EXPECT_EQ(0, Engine->Root()->ChildCount()) << "the root made its children anew";
}

TEST_F(KelpUIControlsCompoundControlEngine, PaintingWaitsForPendingChanges) {
  std::vector<std::string> drawn;
  Engine->AddChild<TTestViewInfo>(RECT{0, 0, 50, 50}, "painted", &drawn);
  TProbeCanvas probe;
  Engine->BeginUpdate();
  // Pending but held back by the lock. Painting shows the current content anyway, so Draw may go
  // ahead and take this bit off the list.
  Engine->Changed(cccnContent);
  Engine->Draw(probe.Canvas());
  EXPECT_EQ(std::vector<std::string>{"painted"}, drawn) << "the paint covers a content change";
  EXPECT_EQ(0u, Engine->Changes());
  // With a layout outstanding the bounds are out of date, so Draw skips the paint and leaves the
  // change for EndUpdate. The count therefore stays at 1 and reaches 2 only with the last Draw.
  Engine->Changed(cccnLayout);
  Engine->Draw(probe.Canvas());
  EXPECT_EQ(1u, drawn.size()) << "a layout held back by the lock is not painted";
  Engine->EndUpdate();
  Engine->Draw(probe.Canvas());
  EXPECT_EQ(2u, drawn.size());
}

TEST_F(KelpUIControlsCompoundControlEngine, ClicksAreCountedByTimeAndPlace) {
  // The cases build on each other, so their order matters. One pixel of movement keeps a series
  // going, while 10 pixels or another button begins a new one. A pause of exactly the double-click
  // time is already too long.
  const struct {
    const char* Name;
    int64_t After;  // milliseconds since the click before
    POINT Point;
    TMouseButton Button;
    int Count;
  } cases[] = {
      {"first", 1000, {20, 20}, mbLeft, 1},
      {"quick, in place", 100, {21, 20}, mbLeft, 2},
      {"third, in place", 100, {20, 21}, mbLeft, 3},
      {"quick but 10 pixels away", 250, {30, 20}, mbLeft, 1},
      // Timed from the click that began the new series, not from the first one.
      {"quick, where the new series began", 250, {30, 20}, mbLeft, 2},
      {"right button", 100, {30, 20}, mbRight, 1},
      {"after the double-click time", GetDoubleClickTime(), {30, 20}, mbLeft, 1},
  };
  for (const auto& c : cases) {
    Clock.Advance(c.After);
    A->PressShifts.clear();
    Click(c.Point, c.Button);
    EXPECT_EQ(c.Count, Engine->ClickCount()) << c.Name;
    ASSERT_EQ(1u, A->PressShifts.size()) << c.Name;
    // The double-click mark is set from the second click on, so the third click carries it too.
    EXPECT_EQ(c.Count > 1, (A->PressShifts[0] & ssDouble) != 0) << c.Name;
  }
}

TEST_F(KelpUIControlsCompoundControlEngine, AClickCountsOnlyOnTheObjectPressedWhichAlwaysGetsItsRelease) {
  // The flags apply in the right half only, so a click at x = 80 reaches A's check box and one at
  // x = 180 reaches B's expand button.
  A->Flags = {chtCheckBox};
  B->Flags = {chtExpandButton};
  Click(POINT{80, 50});
  EXPECT_TRUE(A->Checked);
  // The click takes effect after the press and before the release is reported, inside an update,
  // so the changes it causes are processed together.
  EXPECT_EQ((std::vector<std::string>{"A down", "A checked, locked", "A up"}), Log);

  Log.clear();
  Clock.Advance(1000);
  Engine->MouseDown(mbLeft, 0, POINT{80, 50});
  // The release happens over B, yet A is told, because it received the press. No click follows for
  // either of them.
  Engine->MouseUp(mbLeft, 0, POINT{180, 50});
  EXPECT_TRUE(A->Checked) << "no click";
  EXPECT_FALSE(B->Expanded);
  EXPECT_EQ((std::vector<std::string>{"A down", "A up"}), Log);
  EXPECT_EQ(nullptr, Engine->PressedObject());

  Clock.Advance(1000);
  Click(POINT{180, 50});
  EXPECT_TRUE(B->Expanded) << "expanded without asking CanToggle";
  Clock.Advance(1000);
  // A click would collapse B again, so a value that is still true shows that the right button did
  // nothing.
  Click(POINT{180, 50}, mbRight);
  EXPECT_TRUE(B->Expanded) << "only the left button clicks";
}

TEST_F(KelpUIControlsCompoundControlEngine, HoverMovesLeaveTheOldObjectBeforeEnteringTheNew) {
  // Leaving a sub-part is reported first, then leaving the object, then entering the new one and
  // last its sub-part. From (60, 50) to (160, 50) all four happen in one move; from (180, 50) to
  // (10, 50) the last is missing, since the left half has no sub-part.
  const struct {
    POINT Point;
    std::vector<std::string> Calls;
  } moves[] = {
      {{10, 50}, {"A enter"}},
      {{20, 50}, {}},
      {{80, 50}, {"A switch part"}},
      {{10, 50}, {"A switch part"}},
      {{120, 50}, {"A leave", "B enter"}},
      {{180, 50}, {"B switch part"}},
      {{10, 50}, {"B switch part", "B leave", "A enter"}},
      {{60, 50}, {"A switch part"}},
      {{160, 50}, {"A switch part", "A leave", "B enter", "B switch part"}},
  };
  for (const auto& move : moves) {
    Log.clear();
    Engine->MouseMove(0, move.Point);
    EXPECT_EQ(move.Calls, Log) << Text(move.Point);
  }
  Log.clear();
  Engine->MouseLeave();
  EXPECT_EQ((std::vector<std::string>{"B switch part", "B leave"}), Log);
  EXPECT_EQ(nullptr, Engine->HoveredObject());
}

TEST_F(KelpUIControlsCompoundControlEngine, TheStateOfAnObjectFollowsHoverPressAndEnabled) {
  // The point is in A's right half, so sub-part 1 is hovered. Asking without a sub-part matches
  // the object as a whole, while another number does not match.
  Engine->MouseMove(0, POINT{80, 50});
  EXPECT_EQ(TKelpCompoundControlSubClass::kStateHovered, Engine->CalculateState(A));
  EXPECT_EQ(TKelpCompoundControlSubClass::kStateHovered, Engine->CalculateState(A, 1));
  EXPECT_EQ(TKelpCompoundControlSubClass::kStateNormal, Engine->CalculateState(A, 2)) << "another sub-part";
  EXPECT_EQ(TKelpCompoundControlSubClass::kStateNormal, Engine->CalculateState(B));
  Engine->MouseDown(mbLeft, ssLeft, POINT{80, 50});
  EXPECT_EQ(TKelpCompoundControlSubClass::kStatePressed, Engine->CalculateState(A));
  Engine->SetEnabled(false);
  // Disabled wins for B as well, although B was neither hovered nor pressed.
  EXPECT_EQ(TKelpCompoundControlSubClass::kStateDisabled, Engine->CalculateState(B));
  // SetUp emptied this list, so the single entry also shows that neither the hover nor the press
  // repainted through the container.
  EXPECT_EQ(1u, Host.Invalidated.size()) << "a change of Enabled repaints";
}

TEST_F(KelpUIControlsCompoundControlEngine, InputIsIgnoredWhileDisabledOrLockedTheWheelOnlyWhileLocked) {
  Engine->SetEnabled(false);
  Engine->MouseDown(mbLeft, ssLeft, POINT{10, 10});
  Engine->MouseMove(0, POINT{10, 10});
  EXPECT_TRUE(Log.empty());
  // The wheel still gets through to its handler while the engine is disabled, unlike the press and
  // the move above.
  Engine->MouseWheel(mwdDown, 0);
  EXPECT_EQ(std::vector<std::string>{"wheel 1 locked"}, Engine->Handlers);

  Engine->SetEnabled(true);
  Engine->Handlers.clear();
  Engine->BeginUpdate();
  Engine->MouseWheel(mwdUp, 0);
  Engine->MouseDown(mbLeft, ssLeft, POINT{10, 10});
  EXPECT_TRUE(Engine->Handlers.empty()) << "a notch while locked is dropped";
  EXPECT_TRUE(Log.empty());
  Engine->EndUpdate();
  EXPECT_EQ(0, Engine->MouseAction());
}

TEST_F(KelpUIControlsCompoundControlEngine, EachHandlerRunsInItsInputActionWhichEndsAlsoWhenItRaises) {
  WORD key = 'A';
  wchar_t ch = L'a';
  bool handled = false;
  Engine->KeyDown(key, 0);
  Engine->KeyChar(ch);
  Engine->Gesture(TGestureEventInfo{}, handled);
  // The number is the input action in force: both key handlers run in action 3, the gesture in
  // action 2.
  EXPECT_EQ((std::vector<std::string>{"key down 3", "key press 3", "gesture 2"}), Engine->Handlers);

  // The action has to end on the way out of an exception too, since the engine refuses to be freed
  // while a mouse action is running.
  A->DuringPress = [] { throw EInvalidOperation(L"press failed"); };
  EXPECT_THROW(Engine->MouseDown(mbLeft, ssLeft, POINT{10, 10}), EInvalidOperation);
  EXPECT_EQ(TKelpCompoundControlSubClass::kNoAction, Engine->MouseAction());
}

TEST_F(KelpUIControlsCompoundControlEngine, EscapeCancelsARunningDragBeforeTheKeyGoesOn) {
  TDragRecord record;
  // Added last and covering both A and B, so it wins the hit test and receives the press.
  auto* item = Engine->AddChild<TDraggableViewInfo>(RECT{0, 0, 200, 100}, "item", &record);
  Engine->MouseDown(mbLeft, ssLeft, POINT{50, 50});
  Engine->MouseMove(ssLeft, POINT{70, 50});
  ASSERT_TRUE(Engine->DragAndDropController()->IsActive());
  EXPECT_EQ(0, Engine->ClickCount()) << "a drag is no click";
  EXPECT_EQ(nullptr, Engine->HoveredObject()) << "nothing hovered while dragging";
  WORD key = VK_ESCAPE;
  Engine->KeyDown(key, 0);
  EXPECT_FALSE(Engine->DragAndDropController()->IsActive());
  EXPECT_EQ("finished canceled", record.Calls.back());
  // Escape first ends the drag and is then still passed to the key handler.
  EXPECT_EQ(std::vector<std::string>{"key down 3"}, Engine->Handlers);
  EXPECT_EQ(item, Engine->PressedObject()) << "the press goes on until the release";
}

TEST_F(KelpUIControlsCompoundControlEngine, TheCursorIsTheHourglassTheDragsOrTheHitTests) {
  A->HitCursor = crHandPoint;
  EXPECT_EQ(crHandPoint, Engine->GetCursor(POINT{10, 10}));
  EXPECT_EQ(crDefault, Engine->GetCursor(POINT{150, 10}));

  // The event runs after the hit test and works on its result, so the cursor it sets replaces the
  // one from the view info.
  struct TCursorSetter {
    void GetCursor(TObject*, TKelpHitTestInfo* hitTest) { hitTest->Cursor = crSizeAll; }
  } setter;
  Engine->OnGetCursor = TKelpCompoundControlGetCursorEvent::Bind<&TCursorSetter::GetCursor>(&setter);
  EXPECT_EQ(crSizeAll, Engine->GetCursor(POINT{150, 10}));

  // Long operations nest: the hourglass stays until the last end, and the cursor is refreshed at
  // the outermost calls only, hence two log entries for four calls.
  Engine->BeginLongOperation();
  Engine->BeginLongOperation();
  EXPECT_EQ(crHourGlass, Engine->GetCursor(POINT{10, 10}));
  Engine->EndLongOperation();
  EXPECT_EQ(crHourGlass, Engine->GetCursor(POINT{10, 10}));
  Engine->EndLongOperation();
  EXPECT_EQ(crSizeAll, Engine->GetCursor(POINT{10, 10}));
  EXPECT_EQ(2, std::count(Engine->Log.begin(), Engine->Log.end(), "update cursor")) << "at the first begin and the last end";

  Engine->SetEnabled(false);
  // A disabled engine answers with the default cursor although the event above is still connected.
  EXPECT_EQ(crDefault, Engine->GetCursor(POINT{10, 10}));
}

TEST_F(KelpUIControlsCompoundControlEngine, NoContextMenuOpensOverABuiltInScrollBar) {
  A->Flags = {chtScrollBar};
  Engine->MouseDown(mbRight, ssRight, POINT{80, 50});
  bool handled = false;
  // Over the scroll bar the event is marked as handled without reaching the handler, and the press
  // is kept. Elsewhere, as in the second call, the handler runs and the press is dropped.
  Engine->ContextPopup(POINT{80, 50}, handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(Engine->Handlers.empty());
  EXPECT_EQ(A, Engine->PressedObject());

  handled = false;
  Engine->ContextPopup(POINT{20, 50}, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(std::vector<std::string>{"context popup 0"}, Engine->Handlers);
  EXPECT_EQ(nullptr, Engine->PressedObject());
}

TEST_F(KelpUIControlsCompoundControlEngine, FreeingTheEngineInsideAMouseHandlerIsRefused) {
  // Collects the messages reported while it exists: the refusal is reported and does not reach the
  // caller as an exception.
  TReportedErrors errors;
  TRecordingEngine* engine = Engine.get();
  A->DuringPress = [engine] { kpFree(engine); };
  Engine->MouseDown(mbLeft, ssLeft, POINT{10, 10});
  EXPECT_EQ(std::vector<std::wstring>{std::wstring(Engine->ClassName()) + L" cannot be destroyed inside mouse action"},
            TReportedErrors::Messages());
  A->DuringPress = nullptr;
  Engine->MouseUp(mbLeft, 0, POINT{10, 10});
  EXPECT_EQ((std::vector<std::string>{"A down", "A up"}), Log) << "the engine still works";

}

TEST_F(KelpUIControlsCompoundControlEngine, QueryInterfaceAnswersTheEnginesOwnThenTheContainers) {
  void* obj = nullptr;
  ASSERT_EQ(S_OK, Engine->QueryInterface(__uuidof(IKelpCurrentDpi), &obj));
  // The cast picks the interface part of the object, whose address is what the query returns; the
  // plain object pointer could differ.
  EXPECT_EQ(static_cast<IKelpCurrentDpi*>(Engine.get()), obj);
  ASSERT_EQ(S_OK, Engine->QueryInterface(__uuidof(IKelpCompoundControlSubClassContainer), &obj));
  EXPECT_EQ(static_cast<IKelpCompoundControlSubClassContainer*>(&Host), obj);
  // When neither the engine nor the container knows the interface, the output is cleared, so the
  // pointer from the query before does not remain.
  EXPECT_EQ(E_NOINTERFACE, Engine->QueryInterface(__uuidof(IKelpSelectableObject), &obj));
  EXPECT_EQ(nullptr, obj);
  EXPECT_EQ(Engine->Style()->TargetDPI(), Engine->GetCurrentDpi());
}

// ---- Drag controller -------------------------------------------------------------------------

namespace {

class KelpUIControlsCompoundControlDrag : public testing::Test {
protected:
  TFakeClock Clock;
  TRecordingContainer Host;
  TDragRecord Record;
  TOwned<TTestEngine> Engine = MakeOwned<TTestEngine>(&Host);
  TDraggableViewInfo* Item = nullptr;

  void SetUp() override {
    // The distances in these cases rest on a system drag threshold of 4 pixels; with another
    // setting they would mean nothing, so the set-up stops here.
    ASSERT_EQ(4, GetSystemMetrics(SM_CXDRAG));
    Engine->Calculate(RECT{0, 0, 200, 200});
    Item = Engine->AddChild<TDraggableViewInfo>(RECT{0, 0, 200, 200}, "item", &Record);
  }
  // A new DPI refreshes the engine, which recreates the root's children.
  void SetDpi(int dpi) {
    Engine->SetTargetDPI(dpi);
    Item = Engine->AddChild<TDraggableViewInfo>(RECT{0, 0, 200, 200}, "item", &Record);
  }
  TKelpCompoundControlDragAndDropController* Controller() const { return Engine->DragAndDropController(); }

  // A left press at (50, 50) and a move to (50 + DX, 50) with Shift held.
  void PressAndMove(int dx, TShiftState shift = ssLeft) {
    // A press soon after the last one at the same place would continue its click series.
    Clock.Advance(1000);  // a new single press, not the next click of a double click
    Engine->MouseDown(mbLeft, shift, POINT{50, 50});
    Engine->MouseMove(shift, POINT{50 + dx, 50});
  }
  void StartDrag() {
    PressAndMove(10);
    ASSERT_TRUE(Controller()->IsActive());
  }
};

}  // namespace

TEST_F(KelpUIControlsCompoundControlDrag, OnlyTheLeftButtonAloneStartsADrag) {
  Engine->MouseDown(mbRight, ssRight, POINT{50, 50});
  EXPECT_FALSE(Controller()->IsPressed());
  Engine->MouseDown(mbMiddle, ssMiddle, POINT{50, 50});
  EXPECT_FALSE(Controller()->IsPressed());

  // Moves after a left press with another button down, or with the left one no longer down.
  for (TShiftState shift : {ssRight, ssMiddle, ssLeft | ssRight, ssLeft | ssMiddle, TShiftState{0}}) {
    // Only the mouse buttons matter in this state: the left one must be down and no other. The
    // last check of the case shows that the Shift key does not stand in the way.
    PressAndMove(20, shift);
    EXPECT_FALSE(Controller()->IsActive()) << shift;
    EXPECT_FALSE(Controller()->IsStarted()) << shift;
    // Ends the press, so that the next pass begins with nothing held.
    Engine->MouseUp(mbLeft, 0, POINT{70, 50});
  }
  EXPECT_EQ(0, Record.Created);

  PressAndMove(20, ssLeft | ssShift);
  EXPECT_TRUE(Controller()->IsActive());
}

TEST_F(KelpUIControlsCompoundControlDrag, AMoveBelowTheThresholdAtTheEnginesDpiStaysAClick) {
  // The threshold of 4 pixels grows with the engine's DPI: at 144 it is 4 * 144 / 96 = 6. A move
  // of exactly the threshold already starts the drag.
  const struct {
    int Dpi, Distance;
    bool Starts;
  } cases[] = {{96, 3, false}, {96, 4, true}, {144, 5, false}, {144, 6, true}};
  for (const auto& c : cases) {
    SetDpi(c.Dpi);
    Record.Created = 0;
    PressAndMove(c.Distance);
    EXPECT_EQ(c.Starts, Controller()->IsActive()) << c.Dpi << " dpi, " << c.Distance << " px";
    // Below the threshold no drag object is even asked for.
    EXPECT_EQ(c.Starts ? 1 : 0, Record.Created) << c.Dpi << " dpi, " << c.Distance << " px";
    Engine->MouseUp(mbLeft, ssLeft, POINT{50, 50});
    EXPECT_FALSE(Controller()->IsPressed());
    EXPECT_FALSE(Controller()->IsActive());
  }
}

TEST_F(KelpUIControlsCompoundControlDrag, APressWhoseDragIsRefusedStaysAClick) {
  auto* other = Engine->AddChild<TTestViewInfo>(RECT{100, 0, 200, 200}, "other");
  const struct {
    const char* Name;
    bool Accept;
    bool Draggable;
    bool PressedObjectMoves;
    int Created;
  } cases[] = {
      {"drag object refuses", false, true, false, 1},
      {"nothing draggable", true, false, false, 0},
      {"the press was on another object", true, true, true, 0},
  };
  for (const auto& c : cases) {
    // The record is overwritten in place because the item holds its address.
    Record = TDragRecord{};
    Record.Accept = c.Accept;
    Clock.Advance(1000);
    // x = 50 presses the draggable item, x = 150 the other view info, which offers no drag
    // interface.
    Engine->MouseDown(mbLeft, ssLeft, POINT{c.Draggable ? 50 : 150, 50});
    // With the other view info now on top, the object under the cursor is no longer the one that
    // was pressed, so nothing may be dragged.
    if (c.PressedObjectMoves)  // the item moved away under the cursor since the press
      other->Calculate(RECT{0, 0, 200, 200}, 0);
    Engine->MouseMove(ssLeft, POINT{Controller()->StartPoint().x + 10, 50});
    // A second move well past the threshold checks that a failed attempt is not repeated within
    // the same press.
    Engine->MouseMove(ssLeft, POINT{Controller()->StartPoint().x + 30, 60});
    EXPECT_FALSE(Controller()->IsActive()) << c.Name;
    // Started without being active means that the attempt was made and came to nothing; the
    // controller also lets go of the press, which keeps later moves from trying again.
    EXPECT_TRUE(Controller()->IsStarted()) << c.Name;
    EXPECT_FALSE(Controller()->IsPressed()) << c.Name;
    EXPECT_EQ(nullptr, Controller()->DragObject()) << c.Name;
    EXPECT_EQ(c.Created, Record.Created) << c.Name;  // asked once, not again on the next move
    EXPECT_EQ(std::vector<std::string>(c.Created, "start"), Record.Calls) << c.Name;
    // Puts the view info back in place for the next case, since all cases share it.
    other->Calculate(RECT{100, 0, 200, 200}, 0);
    Engine->MouseUp(mbLeft, 0, POINT{});
  }
  EXPECT_EQ(0, std::count(Engine->Log.begin(), Engine->Log.end(), "drag started"));
}

TEST_F(KelpUIControlsCompoundControlDrag, ADragMovesByWhatTheDragObjectLeavesAndEndsOnRelease) {
  Record.Offset = POINT{1000, 0};
  Record.HalveX = true;
  Item->HitCursor = crHandPoint;
  PressAndMove(10);
  ASSERT_TRUE(Controller()->IsActive());
  EXPECT_EQ(1, std::count(Engine->Log.begin(), Engine->Log.end(), "drag started"));
  EXPECT_EQ(crHandPoint, Controller()->Cursor());
  // The start point in the drag object's coordinates, then the first move from there.
  EXPECT_EQ("move 1060,50 by 5,0", Record.Calls.at(1));
  EXPECT_EQ("1055,50", Text(Controller()->LastPoint()));
  // The distance is taken from the last point, not from the last mouse position: 1080 - 1055 = 25,
  // halved to 12, gives the new last point 1067. Movement the drag object does not use thus
  // carries over to the next move.
  Engine->MouseMove(ssLeft, POINT{80, 58});
  EXPECT_EQ("move 1080,58 by 12,8", Record.Calls.at(2));
  EXPECT_EQ("1067,58", Text(Controller()->LastPoint()));

  Engine->Log.clear();
  Engine->MouseUp(mbLeft, 0, POINT{80, 58});
  EXPECT_EQ("finished", Record.Calls.back());
  EXPECT_FALSE(Controller()->IsActive());
  EXPECT_FALSE(Controller()->IsPressed());
  EXPECT_EQ(nullptr, Controller()->DragObject());
  EXPECT_EQ(crDefault, Controller()->Cursor());
  EXPECT_EQ(std::vector<std::string>{"update cursor"}, Engine->Log);
}

TEST_F(KelpUIControlsCompoundControlDrag, EscapeCancelModeAndAnyPressEndADragAsCancelled) {
  const struct {
    const char* Name;
    std::function<void()> End;
  } cases[] = {
      {"escape", [&] { Controller()->Cancel(); }},
      {"cancel mode",
       [&] {
         // The message is handed directly to the controller, as the control would pass it on when
         // a mode is cancelled.
         TMessage message{CM_CANCELMODE, 0, 0, 0};
         Controller()->Dispatch(message);
       }},
      {"a press", [&] { Engine->MouseDown(mbRight, ssRight, POINT{10, 10}); }},
  };
  for (const auto& c : cases) {
    Record.Calls.clear();
    StartDrag();
    c.End();
    EXPECT_EQ("finished canceled", Record.Calls.back()) << c.Name;
    EXPECT_FALSE(Controller()->IsActive()) << c.Name;
    EXPECT_FALSE(Controller()->IsPressed()) << c.Name;
    EXPECT_EQ(nullptr, Controller()->DragObject()) << c.Name;
    // The button comes up after the drag was cancelled; the count below checks that this does not
    // finish it a second time.
    Engine->MouseUp(mbLeft, 0, POINT{});
    EXPECT_EQ(1, std::count(Record.Calls.begin(), Record.Calls.end(), "finished canceled")) << c.Name;
  }
}

TEST_F(KelpUIControlsCompoundControlDrag, TheAutoScrollTimerRunsOnlyInTheEdgeZoneAndGoesWithTheDrag) {
  Record.AutoScroll = true;
  StartDrag();
  ASSERT_NE(nullptr, Controller()->AutoScrollTimer());  // made at the first move
  EXPECT_FALSE(Controller()->AutoScrollTimer()->Enabled());

  const struct {
    POINT Point;
    uint8_t Direction;
    uint32_t Interval;
  } cases[] = {
      {{100, 0}, kpAutoScrollUp, 10},      // the outer edge
      {{100, 16}, kpAutoScrollUp, 155},    // the middle of the zone
      {{100, 32}, kpAutoScrollNone, 300},  // its inner border
      {{100, 200}, kpAutoScrollDown, 10},
      {{100, 199}, kpAutoScrollDown, 19},
      {{0, 100}, kpAutoScrollLeft, 10},
      {{100, 100}, kpAutoScrollNone, 300},
  };
  for (const auto& c : cases) {
    Engine->MouseMove(ssLeft, c.Point);
    EXPECT_EQ(c.Direction, Controller()->AutoScrollDirection()) << Text(c.Point);
    EXPECT_EQ(c.Interval, Controller()->AutoScrollTimer()->Interval()) << Text(c.Point);
    EXPECT_EQ(c.Direction != kpAutoScrollNone, Controller()->AutoScrollTimer()->Enabled()) << Text(c.Point);
  }

  // A tick scrolls one line inside an update, then replays a move at the cursor.
  Engine->MouseMove(ssLeft, POINT{100, 2});
  // Cleared after the move, so only what the tick causes is left to check.
  Engine->Log.clear();
  TKelpTimer* timer = Controller()->AutoScrollTimer();
  // The handler is called directly, so the case does not have to wait for a real timer.
  timer->OnTimer()(timer);
  ASSERT_EQ(2u, Engine->Log.size());
  EXPECT_EQ("vertical " + std::to_string(SB_LINEUP) + " locked", Engine->Log[0]);
  EXPECT_FALSE(Engine->IsUpdateLocked());
  // The content has moved under a still cursor, so the drag needs a move to catch up with it.
  EXPECT_EQ("mouse move " + Text(kpMouseCursorPos()), Engine->Log[1]);

  // Content that fits the client area scrolls no way.
  Record.ContentSize = SIZE{200, 200};
  Engine->MouseMove(ssLeft, POINT{100, 0});
  EXPECT_EQ(kpAutoScrollNone, Controller()->AutoScrollDirection());
  EXPECT_FALSE(Controller()->AutoScrollTimer()->Enabled());

  Engine->MouseUp(mbLeft, 0, POINT{100, 0});
  EXPECT_EQ(nullptr, Controller()->AutoScrollTimer());
}

TEST_F(KelpUIControlsCompoundControlDrag, TheEngineMayRefuseAnOleDragOrLeaveItNoAction) {
  StartDrag();
  // Two ways to say no: the engine refuses outright, or it agrees but leaves no permitted action.
  // Either way the data step is not reached and the ordinary drag simply goes on.
  for (bool refuse : {true, false}) {
    Engine->RefuseDropSource = refuse;
    Engine->DropActions = refuse ? kpDropActionsAll : 0;
    Engine->Log.clear();
    Controller()->DragObject()->StartDropSource(kpDropActionsAll, nullptr, Item);
    EXPECT_EQ(std::vector<std::string>{"drop source start"}, Engine->Log) << refuse;
    EXPECT_EQ(nullptr, Controller()->DropSource());
    EXPECT_EQ(nullptr, Controller()->DropSourceOperation());
    EXPECT_TRUE(Controller()->IsActive());
    EXPECT_TRUE(Controller()->IsPressed());
  }
}

TEST_F(KelpUIControlsCompoundControlDrag, FreeingTheEngineDuringADragCancelsIt) {
  StartDrag();
  // The record belongs to the fixture, so it can still be read after the engine, its controller
  // and the drag object are gone.
  Engine.reset();
  EXPECT_EQ("finished canceled", Record.Calls.back());
}

// ---- On the display --------------------------------------------------------------------------

namespace {

class TRecordingOperation : public TKelpUnknownObject, public IKelpDropSourceOperation {
public:
  KELP_NONCOUNTED_UNKNOWN
public:
  std::vector<std::string> Calls;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpDropSourceOperation>(this, iid, obj) ? S_OK : TKelpUnknownObject::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE DropSourceBegin() override { Calls.push_back("begin"); }
  // The actions are those that were carried out; "end 0" stands for a drag that dropped nothing.
  void STDMETHODCALLTYPE DropSourceEnd(TKelpDropActions actions, TShiftState) override {
    Calls.push_back("end " + std::to_string(actions));
  }
};

// Adds no set-up of its own; it gives the cases below a suite name by which they can be chosen or
// left out.
class KelpUIControlsCompoundControlDragOnDisplay : public KelpUIControlsCompoundControlDrag {};

}  // namespace

TEST_F(KelpUIControlsCompoundControlDragOnDisplay, ADragImageIsShownAndItsListFreedAtTheEnd) {
  Record.WithImage = true;
  // The item is 60 x 24 pixels, and the drag image takes that size.
  Item->Calculate(RECT{40, 40, 100, 64}, 0);
  Item->Fill = clRed;
  // The first drag checks the picture (what it leaves in the caches is there for the second).
  PressAndMove(10);
  ASSERT_TRUE(Controller()->IsActive());
  TKelpBitmap* image = Controller()->DragObject()->DragImage();
  ASSERT_NE(nullptr, image);
  // The view info over the hint background, its top-left at the picture's.
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(image->Canvas()->Handle(), 8, 8) & 0xFFFFFF);
  // The red square ends at 14 in the picture, so x = 20 must show the background.
  EXPECT_NE(RGB(255, 0, 0), GetPixel(image->Canvas()->Handle(), 20, 8) & 0xFFFFFF);
  {
    // The picture is a copy in its own block, so it is freed before the GDI objects are counted.
    TOwned<TKelpDib> picture = MakeOwned<TKelpDib>();
    picture->Assign(image);
    kpMakeGdiDrawnOpaque(picture->GetCanvas(), RECT{0, 0, 60, 24});
    WriteSamplePicture(picture.get(), L"KelpUIControlsCompoundControlDrag.DragImage.png");
  }
  Engine->MouseUp(mbLeft, 0, POINT{60, 50});

  // Counted after a whole drag has already run, so objects kept in caches are part of the baseline
  // and only those left behind by the second drag would show.
  const int gdiBefore = kpGdiObjectCount();
  PressAndMove(10);
  ASSERT_TRUE(Controller()->IsActive());
  TDragImageList* list = Controller()->DragImageList();
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(list->Dragging());
  EXPECT_EQ(1, list->Count());
  EXPECT_EQ(60, list->Width());
  EXPECT_EQ(24, list->Height());
  Engine->MouseMove(ssLeft, POINT{70, 60});
  Engine->MouseUp(mbLeft, 0, POINT{70, 60});
  EXPECT_EQ(nullptr, Controller()->DragImageList());
  EXPECT_EQ(gdiBefore, kpGdiObjectCount());
}

TEST_F(KelpUIControlsCompoundControlDragOnDisplay, AnOleDragCarriesTheConfigurationAndEndsTheDragItTookOver) {
  // The OLE drag runs its own loop and returns only when that ends, so a drag that never ended
  // would block the whole run.
  THangGuard guard;
  TRecordingOperation operation;
  StartDrag();
  Engine->Log.clear();
  // Under Wine the drag loop runs on this thread; with no button held it ends at its first poll,
  // having dropped nothing.
  Controller()->DragObject()->StartDropSource(kpDropActionBit(daCopy), &operation, Item);
  EXPECT_EQ((std::vector<std::string>{"begin", "end 0"}), operation.Calls);
  // Asking the engine, collecting the data and reporting the end must come in this order. Nothing
  // was dropped, so the end counts as cancelled.
  EXPECT_EQ((std::vector<std::string>{"drop source start", "drop source data, providers 1",
                                      "drop source finish canceled"}),
            Engine->Log);
  // The OLE drag takes over from the ordinary one, whose drag object is told that it was
  // cancelled; by the time the call returns the controller holds neither of them.
  EXPECT_EQ("finished canceled", Record.Calls.back());
  EXPECT_FALSE(Controller()->IsActive());
  EXPECT_FALSE(Controller()->IsPressed());
  EXPECT_EQ(nullptr, Controller()->DropSource());
  EXPECT_EQ(nullptr, Controller()->DropSourceOperation());
  EXPECT_EQ(nullptr, Controller()->DropSourceObject());
  // The configuration outlasts the drag, and the value is the one DoDropSourceStart wrote; the
  // empty default would show if it were lost.
  EXPECT_EQ(L"one", Controller()->DropSourceConfig()->ReadString(L"Drag", L"Item", L""));
}
