/*
 * Exercises elements that live inside a host control, and the list that passes calls on to them. A
 * recording element takes the place of a real one and appends each call it overrides to a log
 * owned by the test, so order and arguments can be compared as plain strings. The list functions
 * take the list as a pointer that may be null, and the tests cover both cases. The later tests
 * call a single element directly, to see what it asks of its host: a repaint of its bounds, or a
 * size adjustment when the host is a component that sizes itself.
 */
#include "Kelp.UI.Controls.SubClass.h"

#include "Kelp.UI.Controls.Graphic.h"
#include "Kelp/ui/ControlHostTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// An element that writes every call it gets into a shared log, prefixed with its name.
class TRecordingElement : public TKelpControlSubClass {
public:
  TRecordingElement(IKelpControl* host, std::vector<std::string>& log, std::string name)
      : TKelpControlSubClass(host), FLog(log), FName(std::move(name)) {}

  void Calculate(const RECT& rect) override {
    // The base has to run here: it stores the bounds that HitTest compares with and that Refresh
    // later repaints.
    TKelpControlSubClass::Calculate(rect);
    Note("calculate");
  }
  void Draw(TCanvas*) override { Note("draw"); }
  void KeyDown(WORD&, TShiftState) override { Note("key down"); }
  void MouseMove(TShiftState shift, POINT point) override {
    Note("move " + std::to_string(point.x) + "," + std::to_string(point.y) + " shift " + std::to_string(shift));
  }
  // The message stops here without reaching the base, and its number is logged in decimal.
  void Dispatch(TMessage& message) override { Note("message " + std::to_string(message.Msg)); }

private:
  std::vector<std::string>& FLog;
  std::string FName;
  void Note(const std::string& what) { FLog.push_back(FName + " " + what); }
};

}  // namespace

TEST(KelpUIControlsSubClass, TheLastRegisteredElementThatContainsThePointIsHit) {
  TRecordingHost host;
  std::vector<std::string> log;
  // Declared after the host and the log, so the list is destroyed first, while the things its
  // elements refer to still exist.
  TOwned<TKelpControlSubClasses> list = MakeOwned<TKelpControlSubClasses>();
  auto add = [&](const char* name, const RECT& bounds) {
    auto* element = New<TRecordingElement>(&host, log, name);
    element->Calculate(bounds);
    list->Add(element);
    return element;
  };
  // The point 30,30 lies in both a (0 to 50) and b (20 to 80), and b wins because it was added
  // later. The point 10,10 lies in a alone, so a hit there shows that the search goes on past b.
  TRecordingElement* a = add("a", RECT{0, 0, 50, 50});
  TRecordingElement* b = add("b", RECT{20, 20, 80, 80});
  add("c", RECT{200, 200, 210, 210});
  EXPECT_EQ(b, TKelpControlSubClasses::HitTest(list.get(), POINT{30, 30})) << "both contain it";
  EXPECT_EQ(a, TKelpControlSubClasses::HitTest(list.get(), POINT{10, 10}));
  EXPECT_EQ(nullptr, TKelpControlSubClasses::HitTest(list.get(), POINT{80, 80}))
      << "the right and bottom edges are outside";
  EXPECT_EQ(nullptr, TKelpControlSubClasses::HitTest(nullptr, POINT{10, 10}));
}

TEST(KelpUIControlsSubClass, TheListCallsEveryElementInOrderAndANullListNothing) {
  TRecordingHost host;
  std::vector<std::string> log;
  TOwned<TKelpControlSubClasses> list = MakeOwned<TKelpControlSubClasses>();
  list->Add(New<TRecordingElement>(&host, log, "first"));
  list->Add(New<TRecordingElement>(&host, log, "second"));
  TMessage message{CM_CANCELMODE, 0, 0, 0};
  TKelpControlSubClasses::Broadcast(list.get(), message);
  TKelpControlSubClasses::Draw(list.get(), nullptr);
  WORD key = 'A';
  TKelpControlSubClasses::KeyDown(list.get(), key, 0);
  // CM_CANCELMODE is 45060 in decimal. For each call the first element comes before the second,
  // and one call is finished for both before the next begins.
  EXPECT_EQ((std::vector<std::string>{"first message 45060", "second message 45060", "first draw", "second draw",
                                      "first key down", "second key down"}),
            log);

  log.clear();
  TKelpControlSubClasses::Broadcast(nullptr, message);
  TKelpControlSubClasses::Draw(nullptr, nullptr);
  TKelpControlSubClasses::KeyDown(nullptr, key, 0);
  TKelpControlSubClasses::KeyUp(nullptr, key, 0);
  // The character is passed as a variable, like the key above, because the handlers take it by
  // reference and may change it.
  wchar_t c = L'a';
  TKelpControlSubClasses::KeyChar(nullptr, c);
  TKelpControlSubClasses::MouseDown(nullptr, mbLeft, 0, POINT{});
  TKelpControlSubClasses::MouseMove(nullptr, 0, POINT{});
  TKelpControlSubClasses::MouseUp(nullptr, mbLeft, 0, POINT{});
  TKelpControlSubClasses::MouseLeave(nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(KelpUIControlsSubClass, ALeaveIsAMoveToMinusOneWithoutShift) {
  TRecordingHost host;
  std::vector<std::string> log;
  TOwned<TKelpControlSubClasses> list = MakeOwned<TKelpControlSubClasses>();
  list->Add(New<TRecordingElement>(&host, log, "e"));
  // Leaving has no handler of its own in the element; it arrives as a move to a point outside any
  // client area.
  TKelpControlSubClasses::MouseLeave(list.get());
  EXPECT_EQ(std::vector<std::string>{"e move -1,-1 shift 0"}, log);
}

TEST(KelpUIControlsSubClass, RefreshLaysOutAndRepaintsTheBounds) {
  TRecordingHost host;
  std::vector<std::string> log;
  TOwned<TRecordingElement> element = MakeOwned<TRecordingElement>(&host, log, "e");
  EXPECT_EQ(nullptr, element->Owner()) << "the host is no component";
  element->Calculate(RECT{1, 2, 30, 40});
  // Calculate has just logged a line of its own, which would otherwise be counted as the one that
  // Refresh causes.
  log.clear();
  element->Refresh();
  EXPECT_EQ(std::vector<std::string>{"e calculate"}, log);
  ASSERT_EQ(1u, host.Invalidated.size());
  EXPECT_EQ((std::array<LONG, 4>{1, 2, 30, 40}), Edges(host.Invalidated[0]));
}

// A windowless library control that counts the size adjustments its elements ask for.
class TAdjustCountingControl : public TKelpGraphicControl {
  PLATFORM_CLASS(TAdjustCountingControl, TKelpGraphicControl)
public:
  using TKelpGraphicControl::TKelpGraphicControl;
  int Adjusts = 0;
  void AdjustSize() override {
    ++Adjusts;
    inherited::AdjustSize();
  }
};

TEST(KelpUIControlsSubClass, AComponentHostOwnsItsElementsAndAdjustsItsAutoSize) {
  TOwned<TAdjustCountingControl> control = MakeOwned<TAdjustCountingControl>();
  std::vector<std::string> log;
  auto* element = New<TRecordingElement>(control.get(), log, "e");
  EXPECT_EQ(control.get(), element->Owner());
  for (bool autoSize : {false, true}) {
    SCOPED_TRACE(autoSize ? "auto size" : "fixed size");
    control->SetAutoSize(autoSize);
    // Reset after SetAutoSize, so that an adjustment made by the switch itself is not counted as
    // one that RefreshAutoSize asked for.
    control->Adjusts = 0;
    element->RefreshAutoSize();
    EXPECT_EQ(autoSize ? 1 : 0, control->Adjusts);
  }
}
