/*
 * Tests the windows of popup menus in two ways: filled straight from an item tree without a
 * message loop, and opened through PopupAtRect, which comes back once the menu has ended. Because
 * that call blocks, a test in the loop gives TMenuScript its steps beforehand; they run while the
 * menu is open, and a step that returns a condition serves as a wait. Clicks and the close are
 * noted in one log in order of arrival. The click of a chosen item comes after PopupAtRect has
 * returned, so tests pump messages before they compare the log. Expected positions are worked out
 * on an injected monitor.
 */
#include "Kelp.UI.Menus.Windows.h"

#include "DesktopTestSupport.h"
#include "MenuTestSupport.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.FormBase.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Platform.Forms.h"
#include "Platform.MessageFilter.h"
#include "Platform.Threads.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Notes what happens, in order.
struct TMenuLog {
  // Tests compare the whole list, so a surplus, missing or early event fails them.
  std::vector<std::wstring> Events;
  // The sender is cast unchecked, so bind this to menu items alone. An item captioned B logs "B
  // click".
  void Click(TObject* sender) { Events.push_back(static_cast<TMenuItem*>(sender)->Caption() + L" click"); }
  // May stay empty. It runs before "close" is noted, so a test can look at the state at the very
  // moment of the close.
  std::function<void()> WhenClosing;
  void Close(TObject*) {
    if (WhenClosing)
      WhenClosing();
    Events.push_back(L"close");
  }
  // The handler points to this log, so the log has to outlive the menu it is bound to.
  TNotifyEvent ClickEvent() { return TNotifyEvent::Bind<&TMenuLog::Click>(this); }
  TNotifyEvent CloseEvent() { return TNotifyEvent::Bind<&TMenuLog::Close>(this); }
};

// The parent gets the item both as constructor argument and through Add, so callers do not free
// it. Without a log the item has no OnClick, and choosing it leaves no trace in the events.
TMenuItem* AddItem(TMenuItem* parent, const std::wstring& caption, TMenuLog* log = nullptr) {
  TMenuItem* item = New<TKelpMenuItem>(parent);
  item->SetCaption(caption);
  if (log != nullptr)
    item->OnClick = log->ClickEvent();
  parent->Add(item);
  return item;
}

// Gives this one menu square corners in place of the rounding of the default skin, and hands back
// its style for further changes.
TKelpStylePopupMenu* PlainStyle(TKelpPopupMenu* menu) {
  menu->Style()->CornerRadius()->SetValue(0);
  return menu->Style();
}

// What every test in the loop but the first needs: a guard against a loop that never ends and
// the one XGA monitor its placements are worked out on.
struct TOnDisplay {
  // Declared first, hence destroyed last: the guard still watches while the injected monitor is
  // taken away.
  THangGuard Guard{60000};
  // In force as long as this object lives, so a test makes it before it opens its menu.
  TInjectedMonitors Monitors{&OneXgaMonitor};
};

// The order of the members matters: the menu is destroyed before the log that its OnClose handler
// points to.
struct TMenuFixture {
  TMenuLog Log;
  TOwned<TKelpPopupMenu> Menu = MakeOwned<TKelpPopupMenu>();
  TMenuFixture() {
    // Away from where the menus open, so that only the test's own moves hover their items.
    MoveCursorTo(POINT{1000, 1000});
    Menu->OnClose = Log.CloseEvent();
    // The tests compare fixed pixel values, such as a shadow margin of 4, so the menu must not
    // scale itself.
    Menu->SetAutoScale(false);
  }
};

}  // namespace

// ---- Without the loop ------------------------------------------------------------------------------

TEST(KelpUIMenusWindows, ALevelListsVisibleItemsWithoutLeadingTrailingOrDoubledSeparators) {
  TMenuFixture f;
  TMenuItem* root = f.Menu->Items();
  kpMenuAddSeparator(root);
  AddItem(root, L"A");
  kpMenuAddSeparator(root);
  kpMenuAddSeparator(root);
  AddItem(root, L"hidden")->SetVisible(false);
  AddItem(root, L"B")->SetDefault(true);
  // A link stands in for another item: the level lists the item it points to, here with the
  // caption "linked".
  auto* link = New<TKelpMenuItemLink>(root);
  root->Add(link);
  // Made with the root as its argument but not added to it, so it can get into the list just
  // through a link.
  TMenuItem* linked = New<TKelpMenuItem>(root);
  linked->SetCaption(L"linked");
  link->SetLink(linked);
  auto* disabledLink = New<TKelpMenuItemLink>(root);
  root->Add(disabledLink);
  disabledLink->SetLink(linked);
  // Points to the same item as the first link, yet adds no row. The line after it is thereby the
  // last entry and goes too.
  disabledLink->SetEnabled(false);
  kpMenuAddSeparator(root);

  // The class is passed as a value, so the same call makes the plain or the layered window. Init
  // then fills the rows; no window handle is needed for that.
  TOwned<TKelpMenuPopupWindow> window = TKelpMenuPopupWindow::Create(TKelpMenuPopupWindow::StaticClassType(), f.Menu.get());
  window->Init(root);
  std::vector<std::wstring> captions;
  for (int i = 0; i < window->ItemCount(); ++i)
    captions.push_back(window->Items(i)->Item->Caption());
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"-", L"B", L"linked"}), captions);
  EXPECT_EQ(5, window->DefaultIndex());  // among the parent's children
  EXPECT_EQ(2, window->DefaultRow());    // among the listed rows
  kpFree(linked);

  // A disabled level lists nothing.
  root->SetEnabled(false);
  // A second Init replaces the rows of the first: the count falls from 4 to 0.
  window->Init(root);
  EXPECT_EQ(0, window->ItemCount());
}

// The rows are 0 A, 1 line, 2 B, 3 C. The search passes over lines and goes round at either end,
// and it has to stop by itself when there is nothing but lines.
TEST(KelpUIMenusWindows, SelectingByKeysSkipsSeparatorsAndWrapsAroundOnce) {
  TMenuFixture f;
  TMenuItem* root = f.Menu->Items();
  AddItem(root, L"A");
  kpMenuAddSeparator(root);
  AddItem(root, L"B");
  AddItem(root, L"C");
  TOwned<TKelpMenuPopupWindow> window = TKelpMenuPopupWindow::Create(TKelpMenuPopupWindow::StaticClassType(), f.Menu.get());
  window->Init(root);
  struct TRow {
    int From;
    bool Down;
    int Expected;
  };
  // Down from 0 meets the line at 1 and takes 2; up from 0 wraps to 3, and down from 3 wraps to 0.
  // With no selection, -1, down takes the first row and up the last.
  const TRow rows[] = {{-1, true, 0}, {0, true, 2}, {2, false, 0}, {0, false, 3}, {3, true, 0}, {-1, false, 3}};
  for (const TRow& row : rows) {
    // Sets the starting row directly, so no case depends on where the one before it ended.
    window->SetSelectedIndex(row.From, kpMenuSelectSilent);
    window->SelectNext(row.Down);
    EXPECT_EQ(row.Expected, window->SelectedIndex()) << row.From << " " << row.Down;
  }
  // Only separators: nothing to select.
  TOwned<TMenuItem> lines = MakeOwned<TMenuItem>();
  kpMenuAddSeparator(lines.get());
  TOwned<TKelpMenuPopupWindow> empty = TKelpMenuPopupWindow::Create(TKelpMenuPopupWindow::StaticClassType(), f.Menu.get());
  // Adds one item without Init. A lone line is leading and trailing at once, so it is not listed.
  empty->AddMenuItem(lines->Items(0));
  EXPECT_EQ(0, empty->ItemCount());
  empty->SelectNext(true);
  // The value -1 stands for no selection; the search over zero rows must come back with it.
  EXPECT_EQ(-1, empty->SelectedIndex());
}

// The two classes differ in where the shadow comes from: the plain window asks the system for it
// by class style, the layered one paints it into its own picture and needs margins for it.
TEST(KelpUIMenusWindows, WindowStylesAreATopMostPopupWithShadow) {
  TMenuFixture f;
  AddItem(f.Menu->Items(), L"A");
  struct TRow {
    TClass Class;
    bool Layered;
  };
  const TRow rows[] = {{TKelpMenuPopupWindow::StaticClassType(), false},
                       {TKelpMenuPopupLayeredWindow::StaticClassType(), true}};
  for (const TRow& row : rows) {
    TOwned<TKelpMenuPopupWindow> window = TKelpMenuPopupWindow::Create(row.Class, f.Menu.get());
    // Handle makes the real window on first use; the style queries below need it.
    HWND handle = window->Handle();
    // The system adds WS_CLIPSIBLINGS to every top-level window.
    EXPECT_EQ(static_cast<LONG_PTR>(WS_POPUP),
              GetWindowLongPtrW(handle, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE | WS_CLIPSIBLINGS));
    const LONG_PTR exStyle = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    EXPECT_NE(0, exStyle & WS_EX_TOPMOST);
    EXPECT_EQ(row.Layered, (exStyle & WS_EX_LAYERED) != 0);
    EXPECT_EQ(!row.Layered, (GetClassLongPtrW(handle, GCL_STYLE) & CS_DROPSHADOW) != 0);
    // The layered window is 4 pixels larger at the right and the bottom to hold its shadow. The
    // plain one needs no room, as the system draws its shadow outside the window.
    EXPECT_EQ(row.Layered ? 4 : 0, window->ShadowMargins().right);
    EXPECT_EQ(row.Layered ? 4 : 0, window->ShadowMargins().bottom);
    // With this answer a press reaches the menu without activating its window, so the form behind
    // it stays the active one.
    EXPECT_EQ(MA_NOACTIVATE, SendMessageW(handle, WM_MOUSEACTIVATE, 0, 0));
  }
  // Create checks the class it is handed: one that is no popup window raises an error.
  EXPECT_THROW(TKelpMenuPopupWindow::Create(TKelpMenuItem::StaticClassType(), f.Menu.get()), EInvalidArgument);
  // The default skin rounds its menus, so they are layered.
  EXPECT_EQ(TKelpMenuPopupLayeredWindow::StaticClassType(), f.Menu->Style()->GetPopupWindowClass());
}

TEST(KelpUIMenusWindows, TheLayeredPictureHasClearCornersAndAShadowOnTheRightAndBottom) {
  TMenuFixture f;
  for (const wchar_t* caption : {L"Open", L"Save", L"Close"})
    AddItem(f.Menu->Items(), caption);
  // The layered class is named outright because the cast to it further down relies on it.
  TOwned<TKelpMenuPopupWindow> window =
      TKelpMenuPopupWindow::Create(TKelpMenuPopupLayeredWindow::StaticClassType(), f.Menu.get());
  window->Init(f.Menu->Items());
  window->HandleNeeded();
  // Just the position counts here. UpdateBounds works out the size from the rows, so Init has to
  // come before it.
  window->SetBounds(100, 100, 0, 0);
  window->UpdateBounds();
  TOwned<TKelpDib> dib = static_cast<TKelpMenuPopupLayeredWindow*>(window.get())->RenderImage();
  const int w = dib->Width();
  const int h = dib->Height();
  // The samples below lie 3 pixels from the edges and in the middle; on a tiny picture they would
  // fall together or outside it.
  ASSERT_GT(w, 20);
  ASSERT_GT(h, 20);
  // Pixels lie row by row: with a width of 100, the point (97, 30) is at index 30 * 100 + 97 =
  // 3097.
  auto alpha = [&](int x, int y) { return dib->Pixels()[y * w + x].A; };
  EXPECT_EQ(0, alpha(0, 0));                  // the rounded top-left corner
  EXPECT_EQ(255, alpha(w / 2, h / 2));        // the items
  // The shadow margin is 4 pixels, so column w - 3 lies inside it. A shadow pixel is partly
  // transparent, which is why its alpha must be above 0 and below 255.
  EXPECT_GT(alpha(w - 3, h / 2), 0);          // the shadow right of the border
  EXPECT_LT(alpha(w - 3, h / 2), 255);
  EXPECT_GT(alpha(w / 2, h - 3), 0);          // and below it
  EXPECT_LT(alpha(w / 2, h - 3), 255);
}

// Without per-pixel alpha the rounding has to be cut out of the window by a region; square corners
// need none.
TEST(KelpUIMenusWindows, APlainWindowWithRoundedCornersGetsARegion) {
  TMenuFixture f;
  AddItem(f.Menu->Items(), L"A");
  AddItem(f.Menu->Items(), L"B");
  // Each radius gets a new window of the same menu, so the region of the first cannot linger in
  // the second.
  for (int radius : {2, 0}) {
    f.Menu->Style()->CornerRadius()->SetValue(radius);
    TOwned<TKelpMenuPopupWindow> window =
        TKelpMenuPopupWindow::Create(TKelpMenuPopupWindow::StaticClassType(), f.Menu.get());
    window->Init(f.Menu->Items());
    window->HandleNeeded();
    window->SetBounds(100, 100, 0, 0);
    window->UpdateBounds();
    // GetWindowRgn copies into a region that exists already, hence the empty one. It can go at
    // once, since just the returned kind is looked at.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const int kind = GetWindowRgn(window->Handle(), region);
    DeleteObject(region);
    // For a window without a region the call returns ERROR, which is neither of the two kinds.
    EXPECT_EQ(radius > 0, kind == SIMPLEREGION || kind == COMPLEXREGION) << radius << " " << kind;
  }
}

// ---- In the loop -----------------------------------------------------------------------------------

TEST(KelpUIMenusWindowsOnDisplay, AChoiceArrivesAfterTheLoopEndedAndTheWindowsWentAndForgedMessagesDoNothing) {
  // The script goes through four steps: messages the menu must ignore, a wait for the one sent by
  // a thread, a release without a press, and then a real click on row 1, which is B.
  THangGuard guard(60000);
  TMenuFixture f;
  PlainStyle(f.Menu.get());
  AddItem(f.Menu->Items(), L"A", &f.Log);
  AddItem(f.Menu->Items(), L"B", &f.Log);
  // A genuine item, but of no menu, so the message carries a valid pointer that the open menu must
  // still turn down.
  TOwned<TMenuItem> stranger = MakeOwned<TMenuItem>();
  HWND rootHandle = nullptr;
  // Starts at a value the count cannot have, so a step that did not run shows up in the check.
  int loopsDuringMenu = -1;
  bool windowGoneAtClose = false;
  // Pins the order at the end of a menu: when OnClose comes, the window is destroyed, the menu has
  // let go of it and the loop is no longer counted.
  f.Log.WhenClosing = [&] {
    windowGoneAtClose = !IsWindow(rootHandle) && f.Menu->Window() == nullptr &&
                        TKelpStayOnTopHelper::PopupMenuLoopCount == 0;
  };
  // Atomic because the sending thread writes it while the script reads it on the main thread.
  std::atomic<bool> sent{false};
  std::thread sender;
  TMenuScript script({
      [&] {
        // Noted now, since after the close the menu has no window left to ask.
        rootHandle = RootOf(f.Menu.get())->Handle();
        loopsDuringMenu = TKelpStayOnTopHelper::PopupMenuLoopCount;
        PostMessageW(rootHandle, CM_MENUITEMCLICK, 1, reinterpret_cast<LPARAM>(stranger.get()));
        // No item lives at this address, so the value has to be turned down without being
        // followed.
        PostMessageW(rootHandle, CM_MENUITEMCLICK, 1, 0x12345678);
        PostMessageW(rootHandle, CM_MENUSELECTIONCHANGED, 1, 0);
        // A message sent from another thread is handled when the main thread fetches messages, and
        // it holds up the sender until then. Sent from here it would go straight to the window
        // procedure and bypass the loop.
        sender = std::thread([&] {
          SendMessageW(rootHandle, CM_MENUSELECTIONCHANGED, 1, 0);
          sent = true;
        });
        return true;
      },
      [&] { return sent.load(); },
      [&] {
        // Taken, either would have scheduled a sub-menu for the selection.
        EXPECT_FALSE(LooperOf(f.Menu.get())->ShowTimer()->Enabled());
        // The ignored messages must not have ended the loop either.
        EXPECT_TRUE(LooperOf(f.Menu.get())->Active());
        // The release of the press that opened the menu chooses nothing.
        PostButton(f.Menu.get(), RootOf(f.Menu.get()), 1, WM_LBUTTONUP);
        return true;
      },
      [&] {
        EXPECT_TRUE(LooperOf(f.Menu.get())->Active());
        EXPECT_EQ(nullptr, LooperOf(f.Menu.get())->ClickedItem());
        // A press and a release on the same row make a choice, unlike the bare release before.
        PostButton(f.Menu.get(), RootOf(f.Menu.get()), 1, WM_LBUTTONDOWN);
        PostButton(f.Menu.get(), RootOf(f.Menu.get()), 1, WM_LBUTTONUP);
        return true;
      },
  });
  // Returns when the fourth step has ended the menu; the steps above run inside this call.
  f.Menu->PopupAtRect(RECT{200, 100, 260, 120});
  // Destroying a std::thread that was not joined ends the process.
  sender.join();
  EXPECT_EQ(4u, script.StepsDone());
  EXPECT_EQ(1, loopsDuringMenu);
  EXPECT_TRUE(windowGoneAtClose);
  // The menu has closed, but the click is still queued. It arrives with the pumping below, so a
  // click handler runs when the menu's windows are gone.
  EXPECT_EQ((std::vector<std::wstring>{L"close"}), f.Log.Events);
  ASSERT_TRUE(PumpMessagesUntil([&] { return f.Log.Events.size() == 2; }));
  EXPECT_EQ((std::vector<std::wstring>{L"close", L"B click"}), f.Log.Events);
}

// The pointer goes from "Recent files" into its sub-menu and back to the owning item, and then two
// Escapes take down one level each.
TEST(KelpUIMenusWindowsOnDisplay, HoverOpensASubMenuAfterTheDelayAndEscapeClosesOnlyIt) {
  TOnDisplay display;
  TMenuFixture f;
  TMenuItem* root = f.Menu->Items();
  AddItem(root, L"Open", &f.Log);
  TMenuItem* recent = AddItem(root, L"Recent files");
  for (const wchar_t* caption : {L"first.zorb", L"second.zorb", L"third.zorb"})
    AddItem(recent, caption, &f.Log);
  AddItem(root, L"Exit", &f.Log);
  // Filled in by a step and used by later ones; it is not touched after the first Escape, which
  // closes that window.
  TKelpMenuPopupWindow* sub = nullptr;
  TMenuScript script({
      [&] {
        HoverItem(f.Menu.get(), RootOf(f.Menu.get()), 1);
        return true;
      },
      [&] { return LooperOf(f.Menu.get())->WindowCount() == 2; },
      [&] {
        // The level opened last, whose parent must be the root window.
        sub = TopOf(f.Menu.get());
        EXPECT_EQ(RootOf(f.Menu.get()), sub->ParentWindow());
        // Beside its item, top-aligned with it.
        RECT subBounds{};
        GetWindowRect(sub->Handle(), &subBounds);
        RECT rootBounds{};
        GetWindowRect(RootOf(f.Menu.get())->Handle(), &rootBounds);
        // The 8 pixels allow an overlap: the right edge of the root includes its shadow margin of
        // 4, and the sub-menu may start further left than that edge.
        EXPECT_GE(subBounds.left, rootBounds.right - 8);
        HoverItem(f.Menu.get(), sub, 1);
        return true;
      },
      [&] {
        EXPECT_EQ(1, sub->SelectedIndex());
        // While the pointer is in the sub-menu, the root keeps the owning item selected.
        EXPECT_EQ(1, RootOf(f.Menu.get())->SelectedIndex());
        // Leaves 10 pixels around both windows; the 40 allows for the sub-menu starting lower than
        // the root. Widths of 100 and 120 give 240.
        const int width = RootOf(f.Menu.get())->Width() + sub->Width() + 20;
        const int height = std::max(RootOf(f.Menu.get())->Height(), sub->Height() + 40) + 20;
        TOwned<TKelpDib> picture = MakeOwned<TKelpDib>(width, height);
        picture->GetCanvas()->Brush()->SetColor(TColor(0x00E0E0E0));
        const RECT all{0, 0, width, height};
        picture->GetCanvas()->FillRect(all);
        // A GDI fill does not set alpha, so it is made opaque before the windows are blended over
        // it.
        kpMakeGdiDrawnOpaque(picture->GetCanvas(), all);
        // Both windows are drawn relative to the root, which puts the root itself at (10, 10).
        const POINT origin = RootOf(f.Menu.get())->ClientToScreen(POINT{0, 0});
        for (TKelpMenuPopupWindow* window : {RootOf(f.Menu.get()), sub}) {
          TOwned<TKelpDib> image = static_cast<TKelpMenuPopupLayeredWindow*>(window)->RenderImage();
          const POINT at = window->ClientToScreen(POINT{0, 0});
          image->DrawBlendAt(picture->GetCanvas(), POINT{at.x - origin.x + 10, at.y - origin.y + 10}, 255);
        }
        WriteSamplePicture(picture.get(), L"KelpUIMenusWindows.SubMenu.png");
        // Back into the parent, over the item that owns the sub-menu.
        HoverItem(f.Menu.get(), RootOf(f.Menu.get()), 1);
        return true;
      },
      [&] {
        EXPECT_EQ(1, RootOf(f.Menu.get())->SelectedIndex());
        // Returning to the owning item must leave its sub-menu open.
        EXPECT_EQ(2, LooperOf(f.Menu.get())->WindowCount());
        // The key is posted, so its effect can be checked in the next step at the earliest.
        PostKey(VK_ESCAPE);
        return true;
      },
      [&] {
        EXPECT_EQ(1, LooperOf(f.Menu.get())->WindowCount());
        EXPECT_TRUE(LooperOf(f.Menu.get())->Active());
        PostKey(VK_ESCAPE);
        return true;
      },
  });
  f.Menu->PopupAtRect(RECT{100, 100, 100, 100});
  EXPECT_TRUE(script.Finished());
  // Gives a click that was queued by mistake the chance to show up: Escape chooses nothing.
  PumpPendingMessages();
  EXPECT_EQ((std::vector<std::wstring>{L"close"}), f.Log.Events);
}

TEST(KelpUIMenusWindowsOnDisplay, KeysChooseToggleAndCloseTheMenu) {
  TOnDisplay display;
  struct TRow {
    const wchar_t* Name;
    // One key for each step, so that it is handled before the next is posted. An empty function is
    // a step that just waits, as after Right, when the sub-menu has to open.
    std::vector<std::function<void()>> Keys;
    std::vector<std::wstring> Expected;
  };
  // The rows are First, More, a line and Last. Up with nothing selected reaches Last, End and Down
  // wrap to First, and Home, Down, Right open the sub-menu of More.
  const std::vector<TRow> rows = {
      {L"Up wraps to the last item, Enter chooses it", {[] { PostKey(VK_UP); }, [] { PostKey(VK_RETURN); }},
       {L"close", L"Last click"}},
      {L"Down past the end comes back to the first",
       {[] { PostKey(VK_END); }, [] { PostKey(VK_DOWN); }, [] { PostKey(VK_RETURN); }}, {L"close", L"First click"}},
      {L"Alt in a sub-menu closes everything",
       {[] { PostKey(VK_HOME); }, [] { PostKey(VK_DOWN); }, [] { PostKey(VK_RIGHT); }, [] {},
        [] { PostKey(VK_MENU, WM_SYSKEYDOWN); }},
       {L"close"}},
      {L"Left in a sub-menu closes it, Escape then the root",
       {[] { PostKey(VK_HOME); }, [] { PostKey(VK_DOWN); }, [] { PostKey(VK_RIGHT); }, [] {}, [] { PostKey(VK_LEFT); },
        [] {}, [] { PostKey(VK_ESCAPE); }},
       {L"close"}},
  };
  for (const TRow& row : rows) {
    TMenuFixture f;
    AddItem(f.Menu->Items(), L"First", &f.Log);
    TMenuItem* more = AddItem(f.Menu->Items(), L"More");
    AddItem(more, L"Inner", &f.Log);
    kpMenuAddSeparator(f.Menu->Items());
    AddItem(f.Menu->Items(), L"Last", &f.Log);
    std::vector<TMenuScript::TStep> steps;
    for (const std::function<void()>& key : row.Keys)
      steps.push_back([key] {
        key();
        return true;
      });
    TMenuScript script(steps);
    f.Menu->PopupAtRect(RECT{100, 100, 100, 100});
    EXPECT_TRUE(script.Finished()) << row.Name;
    EXPECT_EQ(0, TKelpStayOnTopHelper::PopupMenuLoopCount);
    // Waits for the expected number of events; the pumping after it brings out surplus ones, which
    // the comparison then catches.
    PumpMessagesUntil([&] { return f.Log.Events.size() >= row.Expected.size(); });
    PumpPendingMessages();
    EXPECT_EQ(row.Expected, f.Log.Events) << row.Name;
  }
}

TEST(KelpUIMenusWindowsOnDisplay, ChoosingAnItemWhoseActionHasAGroupChecksItAndUnchecksTheGroup) {
  TOnDisplay display;
  TMenuFixture f;
  // Notes which actions ran. The sender has to be the action itself, not the menu item, or the
  // cast would be wrong.
  struct TRuns {
    std::vector<std::wstring> Names;
    void Run(TObject* sender) { Names.push_back(static_cast<TCustomAction*>(sender)->Caption()); }
  } runs;
  TOwned<TComponent> owner = MakeOwned<TComponent>();
  std::vector<TCustomAction*> actions;
  std::vector<TMenuItem*> items;
  for (const wchar_t* caption : {L"Small", L"Large", L"Plain"}) {
    auto* action = New<TCustomAction>(owner.get());
    action->SetCaption(caption);
    action->SetOnExecute(TNotifyEvent::Bind<&TRuns::Run>(&runs));
    actions.push_back(action);
    // Made without a log, so what the choice does is seen through the action and the event list
    // holds just the close.
    TMenuItem* item = AddItem(f.Menu->Items(), L"");
    item->SetAction(action);
    items.push_back(item);
  }
  // Small and Large share a group, so checking one unchecks the other; Plain stays outside it.
  actions[0]->SetGroupIndex(1);
  actions[1]->SetGroupIndex(1);
  actions[0]->SetChecked(true);
  struct TRow {
    const char* Name;
    WORD Key;  // Home chooses the first item, End the last, Down from Home the second
    bool Down;
    const wchar_t* Runs;
    std::vector<bool> Checked;
  };
  // The rows build on one another, as the menu and its actions are shared. Small starts checked,
  // the first row moves the check to Large, the second chooses Large again without toggling it
  // off, and Plain leaves it there.
  const TRow rows[] = {
      {"another of the group", VK_HOME, true, L"Large", {false, true, false}},
      {"the checked one stays checked", VK_HOME, true, L"Large", {false, true, false}},
      {"without a group nothing is checked", VK_END, false, L"Plain", {false, true, false}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The fixture is shared by the rows, so what the one before logged has to go.
    f.Log.Events.clear();
    runs.Names.clear();
    std::vector<TMenuScript::TStep> steps{[&] {
      PostKey(row.Key);
      return true;
    }};
    if (row.Down)
      steps.push_back([] {
        PostKey(VK_DOWN);
        return true;
      });
    steps.push_back([] {
      PostKey(VK_RETURN);
      return true;
    });
    TMenuScript script(steps);
    f.Menu->PopupAtRect(RECT{100, 100, 100, 100});
    EXPECT_TRUE(script.Finished());
    // The action runs after the loop has ended, so messages are pumped until its name turns up.
    PumpMessagesUntil([&] { return !runs.Names.empty(); });
    for (size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(row.Checked[i], actions[i]->Checked()) << i;
      EXPECT_EQ(row.Checked[i], items[i]->Checked()) << i << ": the item follows its action";
    }
    EXPECT_EQ((std::vector<std::wstring>{row.Runs}), runs.Names) << "the chosen item ran its action";
    EXPECT_EQ((std::vector<std::wstring>{L"close"}), f.Log.Events);
  }
}

TEST(KelpUIMenusWindowsOnDisplay, AnAutoCheckItemTogglesWhileTheMenuStaysOpen) {
  TOnDisplay display;
  TMenuFixture f;
  // With this option off, a click on an AutoCheck item changes its check mark and the loop goes
  // on.
  f.Menu->Options()->SetCloseMenuOnItemCheck(false);
  TMenuItem* option = AddItem(f.Menu->Items(), L"Show hidden files");
  option->SetAutoCheck(true);
  // It has a click handler, so a click that lands on the wrong row would appear in the log.
  AddItem(f.Menu->Items(), L"Other", &f.Log);
  TMenuScript script({
      [&] {
        PostButton(f.Menu.get(), RootOf(f.Menu.get()), 0, WM_LBUTTONDOWN);
        PostButton(f.Menu.get(), RootOf(f.Menu.get()), 0, WM_LBUTTONUP);
        return true;
      },
      [&] { return option->Checked(); },
      [&] {
        EXPECT_TRUE(LooperOf(f.Menu.get())->Active());
        PostKey(VK_ESCAPE);
        return true;
      },
  });
  f.Menu->PopupAtRect(RECT{100, 100, 100, 100});
  EXPECT_TRUE(script.Finished());
  // Leaving by Escape does not take the change back.
  EXPECT_TRUE(option->Checked());
  PumpPendingMessages();
  EXPECT_EQ((std::vector<std::wstring>{L"close"}), f.Log.Events);
}

TEST(KelpUIMenusWindowsOnDisplay, ALongMenuEndsAtTheWorkAreaAndScrollsByButtonsOrABar) {
  TOnDisplay display;
  struct TRow {
    const wchar_t* Name;
    bool NoBarTexture;
    TKelpPopupMenuScrollMode Mode;
    bool Bar;
  };
  // In automatic mode the skin decides: with a texture for the bar there is a bar, without one
  // there are buttons. The two other modes are followed as asked.
  const TRow rows[] = {{L"no bar texture", true, smAuto, false},
                       {L"bars asked for", false, smScrollBars, true},
                       {L"default skin", false, smAuto, true},
                       {L"buttons asked for", false, smScrollButtons, false}};
  for (const TRow& row : rows) {
    TMenuFixture f;
    // A hundred rows do not fit into the 768 pixels of the monitor.
    for (int i = 0; i < 100; ++i)
      AddItem(f.Menu->Items(), L"Item " + std::to_wstring(i));
    if (row.NoBarTexture)
      f.Menu->Style()->TextureScrollBar()->SetID(L"Popup.Textures.NoSuchScrollBar");
    f.Menu->Options()->SetScrollMode(row.Mode);
    TMenuScript script({
        [&] {
          TKelpMenuPopupWindow* window = RootOf(f.Menu.get());
          RECT bounds{};
          GetWindowRect(window->Handle(), &bounds);
          // Below the opening point at y 50 there are 718 pixels, too few for the rows, so the
          // window takes the height from 0 to 768.
          EXPECT_EQ(768, bounds.bottom) << row.Name;
          EXPECT_EQ(0, bounds.top) << row.Name;  // taller than the room: the whole height
          EXPECT_EQ(row.Bar, window->HasScrollBar()) << row.Name;
          // A window with a bar has no area for the scroll button, and the other way round.
          EXPECT_EQ(!row.Bar, !IsRectEmpty(&window->ScrollUpRect())) << row.Name;
          EXPECT_EQ(0, window->TopIndex());
          EXPECT_LT(window->VisibleCount(), 100);
          // The upper word holds the wheel movement: -120 is sent as 65416 and means one notch
          // down. The position is in screen coordinates.
          PostMessageW(window->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                       MAKELPARAM(120, 200));
          return true;
        },
        [&] {
          EXPECT_EQ(1, RootOf(f.Menu.get())->TopIndex()) << row.Name;
          PostKey(VK_ESCAPE);
          return true;
        },
    });
    f.Menu->PopupAtRect(RECT{100, 50, 100, 50});
    EXPECT_TRUE(script.Finished()) << row.Name;
  }
}

TEST(KelpUIMenusWindowsOnDisplay, TheDefaultItemsRowScrollsIntoViewPastHiddenItems) {
  TOnDisplay display;
  TMenuFixture f;
  for (int i = 0; i < 150; ++i)
    AddItem(f.Menu->Items(), L"Item " + std::to_wstring(i))->SetVisible(i >= 50);
  f.Menu->Items()->Items(120)->SetDefault(true);  // the 71st row
  int top = -1;
  int visible = 0;
  TMenuScript script({
      [&] {
        TKelpMenuPopupWindow* window = RootOf(f.Menu.get());
        top = window->TopIndex();
        visible = window->VisibleCount();
        PostKey(VK_ESCAPE);
        return true;
      },
  });
  f.Menu->PopupAtRect(RECT{100, 50, 100, 50});
  ASSERT_TRUE(script.Finished());
  ASSERT_LT(visible, 70);  // otherwise nothing had to scroll
  // Row 70 must lie from top up to, but not including, top + visible: with 30 rows in view, a top
  // of 45 shows rows 45 to 74.
  EXPECT_LE(top, 70);
  EXPECT_GT(top + visible, 70);
}

TEST(KelpUIMenusWindowsOnDisplay, ARootForAControlAtTheBottomOpensAboveIt) {
  TOnDisplay display;
  TMenuFixture f;
  for (const wchar_t* caption : {L"Copy", L"Paste", L"Delete"})
    AddItem(f.Menu->Items(), caption);
  // Copied while the menu is open, because its window is gone when PopupAtRect returns.
  RECT bounds{};
  TMenuScript script({
      [&] {
        GetWindowRect(RootOf(f.Menu.get())->Handle(), &bounds);
        PostKey(VK_ESCAPE);
        return true;
      },
  });
  f.Menu->PopupAtRect(RECT{300, 730, 400, 760});
  ASSERT_TRUE(script.Finished());
  // Below the control 8 of the 768 pixels are left, too few for three items. The menu therefore
  // opens upwards, ends at 726, and starts at the control's left edge.
  EXPECT_EQ(730 - 4, bounds.bottom);
  EXPECT_EQ(300, bounds.left);
}

TEST(KelpUIMenusWindowsOnDisplay, QueuedCallsOfTheMainThreadAndOfAWorkerRunWhileTheMenuIsOpen) {
  TOnDisplay display;
  TMenuFixture f;
  AddItem(f.Menu->Items(), L"A");
  // Plain flags are enough: both queued calls run on the main thread, where the script reads them
  // too.
  bool libraryCall = false;
  bool workerCall = false;
  std::thread worker;
  TMenuScript script({
      [&] {
        TKelpMainThread::QueueProc([&] { libraryCall = true; }, nullptr);
        // If the menu's loop did not serve this queue, the next step would wait until the hang
        // guard steps in.
        worker = std::thread([&] { TThread::Queue([&] { workerCall = true; }); });
        return true;
      },
      [&] { return libraryCall && workerCall; },
      [&] {
        PostKey(VK_ESCAPE);
        return true;
      },
  });
  f.Menu->PopupAtRect(RECT{100, 100, 100, 100});
  worker.join();
  EXPECT_TRUE(script.Finished());
}

TEST(KelpUIMenusWindowsOnDisplay, LosingTheCaptureOrAQuitEndsTheMenu) {
  TOnDisplay display;
  // SetCapture works for windows of the calling thread, so the window that takes the capture has
  // to be one of this program's own.
  TOwned<TForm> other = MakeOwned<TForm>();
  HWND otherHandle = other->Handle();
  struct TRow {
    const wchar_t* Name;
    std::function<void()> Act;
    bool Quit;
  };
  const TRow rows[] = {{L"capture", [otherHandle] { SetCapture(otherHandle); }, false},
                       {L"quit", [] { kpPostQuitMessage(7); }, true}};
  for (const TRow& row : rows) {
    TMenuFixture f;
    AddItem(f.Menu->Items(), L"A", &f.Log);
    TMenuScript script({[&] {
      row.Act();
      return true;
    }});
    f.Menu->PopupAtRect(RECT{100, 100, 100, 100});
    // In the capture case the other form still holds the capture, which would disturb the next
    // menu.
    ReleaseCapture();
    EXPECT_TRUE(script.Finished()) << row.Name;
    // The application's loop still gets the quit, with its code.
    MSG message{};
    // Takes the quit out of the queue, or it would end the loop of the next test.
    const bool quit = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    EXPECT_EQ(row.Quit, quit) << row.Name;
    if (quit) {
      EXPECT_EQ(7u, message.wParam);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"close"}), f.Log.Events) << row.Name;
  }
}

namespace {

// The first visible top-level window of a process, once it has one (within ten seconds).
HWND WaitForWindowOf(DWORD processId) {
  // A callback without captures cannot reach the local variables, so what it looks for and what it
  // finds travel through the LPARAM.
  struct TSearch {
    DWORD ProcessId;
    HWND Found = nullptr;
  } search{processId};
  // With 50 ms between them, 200 attempts make about ten seconds. A process shows its window some
  // time after CreateProcessW has returned.
  for (int attempt = 0; attempt < 200 && search.Found == nullptr; ++attempt) {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<TSearch*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          // Hidden windows of the process are passed over. TRUE goes on with the enumeration,
          // FALSE ends it.
          if (owner != s->ProcessId || !IsWindowVisible(window))
            return TRUE;
          s->Found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.Found == nullptr)
      Sleep(50);
  }
  // Null when the time ran out, so the caller has to check it.
  return search.Found;
}

}  // namespace

// A menu opened while another program is in the foreground belongs to this program's form: the
// other program's window may close before the menu's window is made.
TEST(KelpUIMenusWindowsOnDisplay, AnotherProgramsForegroundWindowIsNoMenusOwner) {
  TOnDisplay display;
  TMenuFixture f;

  // CreateProcessW may write to its command line, so this has to be an array and not a literal.
  wchar_t notepad[MAX_PATH] = L"notepad.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, notepad, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  HWND other = WaitForWindowOf(process.dwProcessId);
  if (other != nullptr)
    kpForceForegroundWindow(other);
  // The system may refuse to change the foreground window, in which case the test has nothing to
  // show.
  const bool otherIsForeground = other != nullptr && GetForegroundWindow() == other;
  TOwned<TKelpMenuPopupWindow> window;
  // The parent is settled here, while the other program is in front; the window handle is not made
  // yet.
  if (otherIsForeground)
    window = TKelpMenuPopupWindow::Create(TKelpMenuPopupWindow::StaticClassType(), f.Menu.get());
  // The other program ends before the handle is made, and the wait makes sure that its window is
  // gone too. This clean-up comes before the skip, which leaves the function.
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!otherIsForeground)
    GTEST_SKIP() << "the other program's window did not come to the foreground";
  // The qualified name reaches the window handle of the base class; the menu window's own
  // ParentWindow answers with the parent level.
  EXPECT_NE(other, window->TWinControl::ParentWindow());
  // Its window opens although the other program is gone.
  window->Init(f.Menu->Items());
  // Now the real window is made. With the closed window as its owner, making it would fail.
  EXPECT_NO_THROW(window->Handle());
}
