#pragma once
// A tree list engine on a fake host without a window (TRecordingContainer), laid out at the size
// and DPI a case sets, with helpers to add columns and reach the headers. Measuring runs on the
// shared measuring canvas.
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp/controls/CompoundControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

// The cursor stays off the control, wherever the real one is.
class TOffCursorContainer : public TRecordingContainer {
public:
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT&) override { return POINT{-100, -100}; }
};

class TTreeListEngineTest : public testing::Test {
protected:
  TOffCursorContainer Host;
  TOwned<TKelpTreeListSubClass> Engine;

  void SetUp() override { Engine = MakeOwned<TKelpTreeListSubClass>(&Host); }
  void TearDown() override { Engine.reset(); }

  // The engine at Bounds and Dpi, laid out anew.
  void Layout(const RECT& bounds, int dpi = 96) {
    Engine->SetTargetDPI(dpi);
    Engine->Calculate(bounds);
    Engine->FullRefresh();
  }
  TKelpTreeListColumn* AddColumn(const std::wstring& caption, int width = 100) {
    TKelpTreeListColumn* column = Engine->Columns()->Add();
    column->SetCaption(caption);
    column->SetWidth(width);
    return column;
  }
  TKelpTreeListColumnBarViewInfo* Bar() const { return Engine->ColumnBarViewInfo(); }
  TKelpTreeListColumnViewInfo* Header(int visibleIndex) const { return Bar()->Headers(visibleIndex); }
  TKelpTreeListHitTest* HitAt(POINT p, bool calcHint = false) {
    Engine->UpdateHitTest(p, 0, calcHint);
    return Engine->TreeListHitTest();
  }
  static POINT MiddleOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
};
