// Control benchmarks, each figure beside the same work at a tenth of the size from the same run,
// so growth that is not linear shows as a ratio above 10:
// - a tree list's selected rows moved one place down by Ctrl+Shift+Down (N selected rows, every
//   other row of 2 N);
// - the same rows dropped before the first row by the tree list's drag sorting;
// - a tree list of N rows without headers, whose width follows its widest row, scrolled by N / 100
//   wheel notches (10,000 rows by 100 notches against 1,000 rows by 10);
// - N items added one by one to a combo box outside an update, its text naming none of them.
// Only the work itself is timed, not the making of the rows. Exits non-zero only when it cannot
// run, never on a figure.
#include "Kelp.Graphics.Services.h"
#include "Kelp.Services.h"
#include "Kelp.UI.Controls.ComboBox.h"
#include "Kelp.UI.Controls.Services.h"
#include "Kelp.UI.Controls.TreeList.Controllers.h"
#include "Kelp.UI.Controls.TreeList.h"
#include "Kelp.UI.Services.h"
#include "Platform.Format.h"
#include "Platform.Forms.h"
#include "Platform.Threads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace {

// The seconds of the work that Prepare makes ready and Work does, at Count.
using TMeasure = std::function<double(int count)>;

double Seconds(const std::function<void()>& proc) {
  const auto start = std::chrono::steady_clock::now();
  proc();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three timings at Count and at Count / 10, taken in turns, so that a change in the
// load of the machine (shared with others) falls on both.
void Print(const char* label, int count, const TMeasure& measure) {
  std::pair<double, double> best{1e30, 1e30};
  for (int run = 0; run < 3; ++run) {
    best.first = std::min(best.first, measure(count));
    best.second = std::min(best.second, measure(count / 10));
  }
  std::printf("  %-36s %7d: %9.4f s   %7d: %9.4f s   ratio %6.2f (linear: 10)\n", label, count, best.first,
              count / 10, best.second, best.first / std::max(best.second, 1e-9));
}

// A tree list of Rows rows on a form that is never shown.
class TBenchList {
public:
  TOwned<TForm> Form = MakeOwned<TForm>();
  TKelpCustomTreeList* List = New<TKelpCustomTreeList>(Form.get());
  TKelpTreeListSubClass* Engine = List->TreeList();

  explicit TBenchList(int rows) {
    Form->SetBounds(0, 0, 320, 300);
    List->SetParent(Form.get());
    List->SetBounds(0, 0, 320, 300);
    kpUpdating(*Engine, [&] {
      for (int i = 0; i < rows; ++i)
        Engine->RootNode()->AddChild({L"row " + std::to_wstring(i)});
    });
    // Laid out as a shown list is.
    Engine->Calculate(RECT{0, 0, 320, 300});
  }
  // Every other row from First, the first of them focused.
  void SelectEveryOtherRow(int first) {
    Engine->OptionsSelection()->SetMultiSelect(true);
    Engine->OptionsBehavior()->SetDragSorting(true);
    TKelpTreeListNode* root = Engine->RootNode();
    Engine->SetFocusedObject(root->Children(first));
    kpUpdating(*Engine, [&] {
      for (int i = first + 2; i < root->ChildrenCount(); i += 2)
        root->Children(i)->SetSelected(true);
    });
  }
};

// Rows 0, 2, 4 ... go one place down.
double MoveByKey(int count) {
  TBenchList bench(2 * count);
  bench.SelectEveryOtherRow(0);
  TKelpTreeListNode* first = bench.Engine->RootNode()->Children(0);
  const double seconds = Seconds([&] {
    WORD key = VK_DOWN;
    bench.Engine->KeyDown(key, ssCtrl | ssShift);
  });
  if (first->Index() != 1)
    throw EInvalidOperation(L"the selected rows did not move");
  return seconds;
}

// Rows 1, 3, 5 ... dropped before row 0.
double DropOfDragSorting(int count) {
  TBenchList bench(2 * count);
  bench.SelectEveryOtherRow(1);
  TOwned<TKelpTreeListNodeDragSortingDropTarget> target =
      MakeOwned<TKelpTreeListNodeDragSortingDropTarget>(bench.Engine);
  // The upper quarter of the first row.
  const RECT first = bench.Engine->ContentViewInfo()->Cells()->Items(0)->GetDisplayBounds();
  const POINT point = bench.Engine->ClientToScreen(POINT{first.left + 20, first.top + (first.bottom - first.top) / 4});
  const double seconds = Seconds([&] {
    std::wstring hint;
    bool allow = true;
    TKelpDropAction action = daMove;
    target->DoEnter();
    target->DoOver(0, point, hint, allow, action);
    if (!allow)
      throw EInvalidOperation(L"the drop before the first row is refused");
    target->DoDrop(0, point, daMove);
    target->DoLeave();
  });
  if (bench.Engine->RootNode()->Children(0)->Values(0) != L"row 1")
    throw EInvalidOperation(L"the dragged rows did not move");
  return seconds;
}

double WheelScroll(int count) {
  TBenchList bench(count);
  bench.Engine->OptionsBehavior()->SetAutoBestFit(true);
  return Seconds([&] {
    for (int notch = 0; notch < count / 100; ++notch)
      bench.Engine->MouseWheel(mwdDown, 0);
  });
}

double ComboBoxAdds(int count) {
  TOwned<TForm> form = MakeOwned<TForm>();
  TKelpComboBox* combo = New<TKelpComboBox>(form.get());
  combo->SetParent(form.get());
  combo->SetText(L"none of them");
  return Seconds([&] {
    for (int i = 0; i < count; ++i)
      combo->Items()->Add(L"item " + std::to_wstring(i));
  });
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  int result = 0;
  kpStartLibraryServices();
  kpStartPlatformThreads();
  try {
    kpStartGraphicsServices();
    kpStartPlatformForms();
    kpStartUIServices();
    kpStartControlsServices();
    try {
      std::printf("control work at N beside the same at N / 10\n");
      Print("tree list, Ctrl+Shift+Down", 10000, MoveByKey);
      Print("tree list, drag-sorting drop", 10000, DropOfDragSorting);
      Print("tree list, wheel scroll (N / 100)", 10000, WheelScroll);
      Print("combo box, items added", 10000, ComboBoxAdds);
    } catch (const Exception& e) {
      std::fputs(("error: " + kpWideToUtf8(e.Message()) + "\n").c_str(), stdout);
      result = 1;
    }
    kpStopControlsServices();
    kpStopUIServices();
    kpStopPlatformForms();
    kpStopGraphicsServices();
  } catch (const Exception& e) {
    std::fputs(("error: " + kpWideToUtf8(e.Message()) + "\n").c_str(), stdout);
    result = 1;
  }
  kpStopPlatformThreads();
  kpStopLibraryServices();
  return result;
}
