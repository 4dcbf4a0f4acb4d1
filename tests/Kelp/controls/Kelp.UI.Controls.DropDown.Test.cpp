#include "Kelp.UI.Controls.DropDown.h"

#include "FocusTestSupport.h"
#include "Kelp.Classes.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.Services.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.ImageList.h"
#include "Platform.TypInfo.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Left, top, right, bottom, so that a failure prints them.
std::vector<LONG> Sides(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

RECT WindowRect(TWinControl* control) {
  RECT rect{};
  GetWindowRect(control->Handle(), &rect);
  return rect;
}

// A drop-down that counts the calls of its close, in a counter that outlives it.
class TCountingDropDown : public TKelpDropDown {
  PLATFORM_CLASS(TCountingDropDown, TKelpDropDown)
public:
  using TKelpDropDown::TKelpDropDown;
  int* CloseUps = nullptr;
  void CloseUp() override {
    if (CloseUps != nullptr)
      ++*CloseUps;
    inherited::CloseUp();
  }
};

// A drop-down whose popup cannot be shown.
class TUnshowableDropDown : public TKelpDropDown {
  PLATFORM_CLASS(TUnshowableDropDown, TKelpDropDown)
public:
  using TKelpDropDown::TKelpDropDown;
  void ShowDropDown() override { throw EInvalidOperation(L"no room for the popup"); }
};

// A drop-down whose popup is made but never shown, so that no change of the activation closes it.
class TUnshownDropDown : public TKelpDropDown {
  PLATFORM_CLASS(TUnshownDropDown, TKelpDropDown)
public:
  using TKelpDropDown::TKelpDropDown;
  void ShowDropDown() override {}
};

// Disables the control it is handed from OnDropDown, and counts the calls.
struct TDisablingHandler {
  int Calls = 0;
  TObject* Sender = nullptr;
  void DropDown(TObject* sender) {
    ++Calls;
    Sender = sender;
    static_cast<TControl*>(sender)->SetEnabled(false);
  }
};

// The characters that reach a control's OnKeyPress.
struct TKeyPressRecorder {
  std::vector<wchar_t> Keys;
  void KeyPress(TObject*, wchar_t& key) { Keys.push_back(key); }
};

// An OnDropDown that fails.
struct TFailingHandler {
  void DropDown(TObject*) { throw EInvalidOperation(L"nothing to show"); }
};

// The components a free notifier reports.
struct TFreedRecorder {
  std::vector<TComponent*> Freed;
  void Freeing(TComponent* component) { Freed.push_back(component); }
};

// A drop-down "Output" whose Control is a panel holding the button "Browse", made on Parent.
struct TDropDownParts {
  TKelpDropDown* DropDown = nullptr;
  TWinControl* Panel = nullptr;
  TKelpSimpleButton* Browse = nullptr;

  template <class T = TKelpDropDown>
  void Make(TWinControl* parent) {
    DropDown = New<T>(parent);
    DropDown->SetName(L"Output");
    DropDown->SetParent(parent);
    DropDown->SetBounds(10, 10, 120, 25);
    DropDown->SetCaption(L"&Output");
    Panel = New<TWinControl>(parent);
    Panel->SetName(L"Panel");
    Panel->SetParent(parent);
    Panel->SetBounds(0, 0, 180, 70);
    Panel->SetVisible(false);
    Browse = New<TKelpSimpleButton>(parent);
    Browse->SetName(L"Browse");
    Browse->SetParent(Panel);
    Browse->SetBounds(10, 10, 100, 25);
    Browse->SetCaption(L"Browse");
    DropDown->SetControl(Panel);
  }
};

}  // namespace

// ---- Without a display --------------------------------------------------------------------------

TEST(KelpDropDown, ACustomDropDownIsOneButtonThatDoesNotEditItsText) {
  TOwned<TKelpCustomDropDown> dropDown = MakeOwned<TKelpCustomDropDown>();
  EXPECT_EQ(100, dropDown->Width());
  EXPECT_EQ(25, dropDown->Height());
  EXPECT_FALSE(dropDown->AutoSize());
  EXPECT_EQ(crHandPoint, dropDown->Cursor());
  EXPECT_EQ(taLeftJustify, dropDown->DropDownAlignment());
  EXPECT_FALSE(dropDown->DroppedDown());
  EXPECT_EQ(0u, dropDown->LastCloseTick());
  EXPECT_FALSE(dropDown->EditBox()->HasFlag(esfEditable));
  EXPECT_TRUE(dropDown->DropDownButton()->HasArrow());
  EXPECT_EQ(TKelpStyleButton::StaticClassType(), dropDown->Style()->ClassType()) << "the plain button skin";
  EXPECT_EQ(Sides(dropDown->ClientRect()), Sides(dropDown->DropDownButton()->Bounds())) << "no text area";

  dropDown->SetCaption(L"&Options");
  EXPECT_EQ(L"&Options", dropDown->DropDownButton()->Caption());
  dropDown->SetImageIndex(2);
  EXPECT_EQ(2, dropDown->DropDownButton()->ImageIndex());
  TImageList* images = New<TImageList>(nullptr);
  dropDown->SetImages(images);
  EXPECT_EQ(images, dropDown->ButtonsImages());
  EXPECT_EQ(images, dropDown->DropDownButton()->Images());
  kpFree(images);
  EXPECT_EQ(nullptr, dropDown->DropDownButton()->Images()) << "a freed list leaves the button too";

  EXPECT_EQ(nullptr, dropDown->GetGlyph()) << "an empty glyph is none";
  const TPropInfo* glyph = kpFindPropInfo(dropDown->ClassType(), L"Glyph");
  ASSERT_NE(nullptr, glyph);
  EXPECT_FALSE(kpIsStoredProp(dropDown.get(), *glyph));
  for (const wchar_t* name : {L"Caption", L"Cursor", L"ImageIndex", L"Images", L"ResourceCollection", L"Style"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_NE(nullptr, kpFindPropInfo(dropDown->ClassType(), name));
  }
  EXPECT_EQ(0, dropDown->Perform(WM_GETDLGCODE)) << "Enter and the letters come as dialog characters";
}

TEST(KelpDropDown, AGlyphWithAPictureIsTheButtonsOwnCopyAndIsStored) {
  TOwned<TKelpCustomDropDown> dropDown = MakeOwned<TKelpCustomDropDown>();
  EXPECT_FALSE(dropDown->DropDownButton()->HasGlyph());
  TOwned<TKelpGlyph> source = MakeOwned<TKelpGlyph>(nullptr);
  TOwned<TBitmap> picture = OpaquePicture(16, 16, [](int, int) { return clRed; });
  source->LoadFromBitmap(picture.get(), 96);
  dropDown->SetGlyph(source.get());
  EXPECT_NE(source.get(), dropDown->Glyph()) << "assigning copies the picture";
  EXPECT_EQ(dropDown->Glyph(), dropDown->GetGlyph());
  EXPECT_TRUE(dropDown->DropDownButton()->HasGlyph()) << "the button asks its host for the glyph";
  const TPropInfo* glyph = kpFindPropInfo(dropDown->ClassType(), L"Glyph");
  ASSERT_NE(nullptr, glyph);
  EXPECT_TRUE(kpIsStoredProp(dropDown.get(), *glyph));
  source.reset();
  EXPECT_EQ(dropDown->Glyph(), dropDown->GetGlyph()) << "the copy outlives its source";
}

TEST(KelpDropDown, TheControlIsOpaqueUnlessTheButtonsTextureHasTransparentPixels) {
  TOwned<TKelpCustomDropDown> dropDown = MakeOwned<TKelpCustomDropDown>();
  TKelpResourceTexture* texture = dropDown->Style()->Texture();
  const struct {
    uint8_t Alpha;
    bool Opaque;
  } rows[] = {{255, true}, {128, false}, {255, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Alpha);
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(20 * 5, 20);
    for (int i = 0; i < dib->Width() * dib->Height(); ++i)
      dib->Pixels()[i] = TKelpPixel32::Create(clSilver, row.Alpha);
    TOwned<TBitmap> picture = MakeOwned<TBitmap>();
    dib->AssignTo(picture.get());
    texture->LoadFromBitmap(picture.get(), 96);
    texture->Image()->SetFrameCount(5);
    dropDown->UpdateTransparency();
    EXPECT_EQ(row.Opaque, (dropDown->ControlStyle() & csOpaque) != 0);
  }
}

TEST(KelpDropDown, TheDropDownItselfAndWhatLiesInsideOrAroundItCannotBeItsControl) {
  TOwned<TForm> form = MakeOwned<TForm>();
  auto* holder = Child<TWinControl>(form.get(), {0, 0, 300, 200});
  holder->SetName(L"Holder");
  TDropDownParts parts;
  parts.Make(holder);
  auto* inside = Child<TWinControl>(parts.DropDown, {0, 0, 20, 20});
  inside->SetName(L"Inside");
  auto* deeper = Child<TWinControl>(inside, {0, 0, 10, 10});
  deeper->SetName(L"Deeper");

  const struct {
    TControl* Control;
    const wchar_t* Message;
  } rows[] = {
      {parts.DropDown, L"The Output cannot be used as child"},
      {inside, L"The Inside cannot be used as child"},
      {deeper, L"The Deeper cannot be used as child"},
      {holder, L"The Holder cannot be used as child"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Narrow(row.Message));
    EXPECT_THROW_MSG(parts.DropDown->SetControl(row.Control), EInvalidArgument, row.Message);
    EXPECT_EQ(parts.Panel, parts.DropDown->Control()) << "the property keeps its value";
  }

  parts.DropDown->SetControl(parts.Panel);  // the same control again changes nothing
  EXPECT_EQ(parts.Panel, parts.DropDown->Control());
  kpFree(parts.Panel);
  EXPECT_EQ(nullptr, parts.DropDown->Control()) << "a freed control leaves the property";
}

TEST(KelpDropDown, TheUISearchFindsWhatThePopupShowsUnderTheDropDownsCaption) {
  TOwned<TForm> form = MakeOwned<TForm>();
  TDropDownParts parts;
  parts.Make(form.get());
  parts.DropDown->SetCaption(L"Output");

  // A stop and a new start of the controls' services register the adapter once again.
  kpStopControlsServices();
  kpStartControlsServices();
  TKelpUIInsightBuilder builder;
  builder.Add(form.get());
  std::vector<std::wstring> found;
  for (int i = 0; i < builder.Candidates.Count(); ++i) {
    const TKelpUIInsightCandidate* candidate = builder.Candidates.GetItem(i);
    found.push_back(candidate->DisplayPath + L" | " + candidate->Keywords);
  }
  EXPECT_EQ((std::vector<std::wstring>{L" | Output", L"Output | Browse"}), found);
  const TKelpUIInsightCandidate* browse = builder.Candidates.GetItem(1);
  EXPECT_EQ((std::vector<TObject*>{form.get(), parts.DropDown, parts.Browse}), browse->ObjectPath)
      << "the panel leads to its children without being a candidate";
}

TEST(KelpDropDown, AnOnDropDownThatDisablesTheControlPreventsThePopup) {
  TOwned<TForm> form = MakeOwned<TForm>();
  TDropDownParts parts;
  parts.Make(form.get());
  TDisablingHandler handler;
  TKelpDropDown* dropDown = parts.DropDown;
  dropDown->OnDropDown = TNotifyEvent::Bind<&TDisablingHandler::DropDown>(&handler);
  dropDown->DropDownButton()->Click();
  EXPECT_EQ(1, handler.Calls);
  EXPECT_EQ(static_cast<TObject*>(dropDown), handler.Sender);
  EXPECT_FALSE(dropDown->DroppedDown());
  EXPECT_FALSE(parts.Panel->Visible()) << "no popup showed the control";
  EXPECT_EQ(static_cast<TWinControl*>(dropDown), parts.Panel->Parent()) << "disabling put it back in any case";

  dropDown->SetDroppedDown(true);
  EXPECT_EQ(1, handler.Calls) << "a disabled control asks nobody";
  EXPECT_FALSE(dropDown->DroppedDown());
}

TEST(KelpDropDown, WhatFailsWhileOpeningLeavesTheDropDownClosedWithItsControlBack) {
  TOwned<TForm> form = MakeOwned<TForm>();
  TDropDownParts parts;
  parts.Make<TUnshowableDropDown>(form.get());
  TKelpDropDown* dropDown = parts.DropDown;
  EXPECT_THROW_MSG(dropDown->SetDroppedDown(true), EInvalidOperation, L"no room for the popup");
  EXPECT_FALSE(dropDown->DroppedDown());
  EXPECT_FALSE(dropDown->DropDownButton()->HasState(TKelpSimpleButtonSubClass::sbsDown));
  EXPECT_EQ(static_cast<TWinControl*>(dropDown), parts.Panel->Parent()) << "not freed with the popup";
  EXPECT_FALSE(parts.Panel->Visible());

  TFailingHandler handler;
  dropDown->OnDropDown = TNotifyEvent::Bind<&TFailingHandler::DropDown>(&handler);
  EXPECT_THROW_MSG(dropDown->SetDroppedDown(true), EInvalidOperation, L"nothing to show");
  EXPECT_FALSE(dropDown->DroppedDown());
  EXPECT_EQ(static_cast<TWinControl*>(dropDown), parts.Panel->Parent());
}

TEST(KelpDropDown, AQueuedCloseMeetsOnlyThePopupThatAskedForIt) {
  TFakeClock clock;
  TOwned<TForm> form = MakeOwned<TForm>();
  TDropDownParts parts;
  parts.Make<TUnshownDropDown>(form.get());
  TKelpDropDown* dropDown = parts.DropDown;
  dropDown->SetDroppedDown(true);
  ASSERT_TRUE(dropDown->DroppedDown());
  TKelpPopupWindow* first = dropDown->DropDownWindow();
  first->OnClosePopup(first);  // as the popup reports its own close: the control's close is queued
  EXPECT_EQ(TKelpThread::GetTickCount(), dropDown->LastCloseTick());
  EXPECT_TRUE(dropDown->DroppedDown()) << "freed later, not inside the popup's report";

  // The control closes and opens again before the queue runs; the new popup may even have the
  // old one's address.
  dropDown->SetDroppedDown(false);
  clock.Advance(TKelpAbstractDropDownEdit::ReopenGuard);
  dropDown->SetDroppedDown(true);
  ASSERT_TRUE(dropDown->DroppedDown());
  TKelpMainThread::ProcessQueue();
  EXPECT_TRUE(dropDown->DroppedDown()) << "the old popup's close left the new one open";
  EXPECT_EQ(parts.Panel->Parent(), dropDown->DropDownWindow());

  // The new popup's own close is answered.
  dropDown->DropDownWindow()->OnClosePopup(dropDown->DropDownWindow());
  TKelpMainThread::ProcessQueue();
  EXPECT_FALSE(dropDown->DroppedDown());
  EXPECT_EQ(static_cast<TWinControl*>(dropDown), parts.Panel->Parent());
}

// ---- On the display -----------------------------------------------------------------------------

namespace {

void SendLeftButtonFlags(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(input));
}

bool LeftButtonDown() { return (GetKeyState(VK_LBUTTON) & 0x8000) != 0; }

// Dispatches the main thread's messages for Milliseconds.
void PumpFor(ULONGLONG milliseconds) {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  PumpMessagesUntil([until] { return GetTickCount64() >= until; });
}

}  // namespace

// A topmost borderless form away from the other cases' windows with the drop-down "&Output", its
// panel and a second button that can take the focus.
class KelpDropDownOnDisplay : public testing::Test {
protected:
  TOwned<TForm> Form = MakeOwned<TForm>();
  TDropDownParts Parts;
  TKelpSimpleButton* Other = nullptr;

  void SetUp() override {
    MoveCursorTo(POINT{5, 5});
    Form->SetBorderStyle(bsNone);
    Form->SetFormStyle(fsStayOnTop);
    Form->SetBounds(900, 300, 260, 50);
    Parts.Make<TCountingDropDown>(Form.get());
    Other = New<TKelpSimpleButton>(Form.get());
    Other->SetParent(Form.get());
    Other->SetBounds(140, 10, 100, 25);
    Other->SetCaption(L"Close");
    Form->Show();
    PumpPendingMessages();
  }
  void TearDown() override {
    ReleaseCapture();
    MoveCursorTo(POINT{5, 5});
  }

  TKelpDropDown* DropDown() const { return Parts.DropDown; }
  TKelpPopupWindow* Popup() const { return Parts.DropDown->DropDownWindow(); }
  bool PopupVisible() const { return Popup() != nullptr && Popup()->HandleAllocated() && IsWindowVisible(Popup()->Handle()); }

  // The real cursor on the drop-down's middle and a press of the real left button.
  void PressOnTheDropDown() {
    const RECT client = DropDown()->ClientRect();
    ASSERT_TRUE(MoveCursorTo(DropDown()->ClientToScreen(POINT{client.right / 2, client.bottom / 2})));
    SendLeftButtonFlags(MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(PumpMessagesUntil(LeftButtonDown));
  }
  void Release() {
    SendLeftButtonFlags(MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(PumpMessagesUntil([] { return !LeftButtonDown(); }));
    PumpPendingMessages();
  }
  // Activation is unreliable without a window manager: when the press left the popup open, it
  // hears of losing the activation from the test, as the press on the form would tell it.
  void DeactivatePopupIfStillOpen() {
    PumpPendingMessages();
    if (PopupVisible())
      SendMessageW(Popup()->Handle(), WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(Form->Handle()));
  }
  // A close of the popup's own keeps the next opening away for a while.
  void WaitOutTheReopenGuard() { Sleep(TKelpAbstractDropDownEdit::ReopenGuard + 50); }
  // Opens the popup by the drop-down's own button and waits until it shows.
  void Open() {
    DropDown()->DropDownButton()->Click();
    ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); }));
  }
  // The popup closes itself as on deactivation, and the control frees it from the queue.
  void CloseByDeactivation() {
    SendMessageW(Popup()->Handle(), WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(Form->Handle()));
    TKelpMainThread::ProcessQueue();
    ASSERT_FALSE(DropDown()->DroppedDown());
  }
};

TEST_F(KelpDropDownOnDisplay, AClickOpensThePopupUnderTheControlAndAClickOnTheButtonClosesIt) {
  PressOnTheDropDown();
  EXPECT_FALSE(DropDown()->DroppedDown()) << "the click opens, not the press";
  Release();
  ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); }));
  const POINT bottomLeft = DropDown()->ClientToScreen(POINT{0, DropDown()->ClientRect().bottom});
  const RECT shown = WindowRect(Popup());
  EXPECT_EQ(bottomLeft.y + 2, shown.top) << "2 pixels below the control";
  EXPECT_EQ(bottomLeft.x, shown.left);
  EXPECT_EQ(180, shown.right - shown.left) << "as wide as its control, wider than the drop-down";
  EXPECT_EQ(70, shown.bottom - shown.top);
  EXPECT_EQ(Popup(), Parts.Panel->Parent());
  EXPECT_TRUE(Parts.Panel->Visible());
  EXPECT_TRUE(DropDown()->DropDownButton()->HasState(TKelpSimpleButtonSubClass::sbsDown));

  // The press on the drop-down's button takes the activation from the popup, which closes; the
  // click that follows must not open it again.
  PressOnTheDropDown();
  DeactivatePopupIfStillOpen();
  Release();
  ASSERT_TRUE(PumpMessagesUntil([&] { return !DropDown()->DroppedDown(); }));
  PumpFor(50);
  EXPECT_FALSE(DropDown()->DroppedDown()) << "not opened again by the closing click";
  EXPECT_FALSE(DropDown()->DropDownButton()->HasState(TKelpSimpleButtonSubClass::sbsDown));
  EXPECT_NE(0u, DropDown()->LastCloseTick());

  // Once the guard is over the next click opens it.
  WaitOutTheReopenGuard();
  PressOnTheDropDown();
  Release();
  EXPECT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); }));
  DropDown()->SetDroppedDown(false);
  EXPECT_EQ(nullptr, Popup());
}

TEST_F(KelpDropDownOnDisplay, ASecondOpeningWithinTwoHundredMillisecondsOfACloseOpensNothing) {
  TFakeClock clock;
  ASSERT_NO_FATAL_FAILURE(Open());
  CloseByDeactivation();
  EXPECT_EQ(TKelpThread::GetTickCount(), DropDown()->LastCloseTick());
  DropDown()->SetDroppedDown(true);
  EXPECT_FALSE(DropDown()->DroppedDown()) << "at once";
  clock.Advance(199);
  DropDown()->SetDroppedDown(true);
  EXPECT_FALSE(DropDown()->DroppedDown()) << "after 199 ms";
  clock.Advance(1);
  DropDown()->SetDroppedDown(true);
  EXPECT_TRUE(DropDown()->DroppedDown()) << "after 200 ms";
  DropDown()->SetDroppedDown(false);
}

TEST_F(KelpDropDownOnDisplay, TheAlignmentLinesThePopupUpWithTheControl) {
  // The popup (180) is wider than the drop-down (120): its left edge moves out by the difference.
  const RECT control = WindowRect(DropDown());
  const struct {
    TAlignment Alignment;
    LONG Left;
  } rows[] = {
      {taLeftJustify, control.left},
      {taRightJustify, control.right - 180},
      {taCenter, control.left - 30},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.Alignment));
    DropDown()->SetDropDownAlignment(row.Alignment);
    ASSERT_NO_FATAL_FAILURE(Open());
    const RECT shown = WindowRect(Popup());
    EXPECT_EQ(row.Left, shown.left);
    EXPECT_EQ(control.bottom + 2, shown.top);
    DropDown()->SetDroppedDown(false);
  }
}

TEST_F(KelpDropDownOnDisplay, AfterTheCloseTheControlIsHiddenUnalignedAndBackOnTheDropDown) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Parts.Panel->SetAlign(alClient);
  CloseByDeactivation();
  EXPECT_EQ(DropDown(), Parts.Panel->Parent());
  EXPECT_FALSE(Parts.Panel->Visible());
  EXPECT_EQ(alNone, Parts.Panel->Align());

  // Disabling the control closes the popup at once, and the control comes back the same way.
  WaitOutTheReopenGuard();
  ASSERT_NO_FATAL_FAILURE(Open());
  Parts.Panel->SetAlign(alClient);
  DropDown()->SetEnabled(false);
  EXPECT_FALSE(DropDown()->DroppedDown());
  EXPECT_EQ(DropDown(), Parts.Panel->Parent());
  EXPECT_FALSE(Parts.Panel->Visible());
  EXPECT_EQ(alNone, Parts.Panel->Align());

  // Another control while the popup is open: the popup closes and gives the old one back.
  DropDown()->SetEnabled(true);
  ASSERT_NO_FATAL_FAILURE(Open());
  auto* other = Child<TWinControl>(Form.get(), {0, 0, 50, 50});
  DropDown()->SetControl(other);
  EXPECT_FALSE(DropDown()->DroppedDown());
  EXPECT_EQ(DropDown(), Parts.Panel->Parent());
  EXPECT_FALSE(Parts.Panel->Visible());
  EXPECT_EQ(other, DropDown()->Control());
}

TEST_F(KelpDropDownOnDisplay, EscapeClosesThePopupAndReachesNeitherTheFormNorTheText) {
  TKeyPressRecorder recorder;
  std::vector<wchar_t>& pressed = recorder.Keys;
  DropDown()->OnKeyPress = TKeyPressEvent::Bind<&TKeyPressRecorder::KeyPress>(&recorder);
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(FocusToStay(static_cast<TCustomForm*>(Popup()), Parts.Browse));
  TMessageLog formLog(Form.get());
  PressKey(VK_ESCAPE);
  EXPECT_FALSE(PopupVisible());
  TKelpMainThread::ProcessQueue();
  EXPECT_FALSE(DropDown()->DroppedDown());
  EXPECT_EQ(0, formLog.Count(CM_DIALOGKEY));
  EXPECT_EQ(0, formLog.Count(CM_DIALOGCHAR));
  EXPECT_TRUE(pressed.empty());

  // An Esc character that reaches the drop-down itself while the popup is open goes no further.
  WaitOutTheReopenGuard();
  ASSERT_NO_FATAL_FAILURE(Open());
  SendMessageW(DropDown()->Handle(), WM_CHAR, VK_ESCAPE, 0);
  EXPECT_TRUE(pressed.empty());
  DropDown()->SetDroppedDown(false);
  SendMessageW(DropDown()->Handle(), WM_CHAR, VK_ESCAPE, 0);
  EXPECT_EQ((std::vector<wchar_t>{VK_ESCAPE}), pressed) << "closed, the character is the control's";
}

TEST_F(KelpDropDownOnDisplay, DestroyingTheControlWithACloseStillQueuedFreesThePopupAndDropsTheCall) {
  int closeUps = 0;
  static_cast<TCountingDropDown*>(DropDown())->CloseUps = &closeUps;
  ASSERT_NO_FATAL_FAILURE(Open());
  TOwned<TKelpComponentFreeNotifier> watcher = MakeOwned<TKelpComponentFreeNotifier>();
  TFreedRecorder recorder;
  const std::vector<TComponent*>& freed = recorder.Freed;
  watcher->OnFreeNotification = TKelpComponentEvent::Bind<&TFreedRecorder::Freeing>(&recorder);
  TKelpPopupWindow* popup = Popup();
  popup->FreeNotification(watcher.get());

  popup->ClosePopup();  // as Esc in the popup does: the control's close is queued
  EXPECT_TRUE(DropDown()->DroppedDown()) << "not freed inside the popup's handling";
  EXPECT_EQ(0, closeUps);
  kpFree(Parts.DropDown);
  Parts.DropDown = nullptr;
  EXPECT_EQ((std::vector<TComponent*>{popup}), freed) << "the destructor freed the popup";
  TKelpMainThread::ProcessQueue();
  PumpPendingMessages();
  EXPECT_EQ(0, closeUps) << "the queued close never ran";

  // Destroyed while the popup is open and active: the popup goes with it, and nothing it queued on
  // losing the activation outlives it.
  WaitOutTheReopenGuard();
  Parts.Make<TCountingDropDown>(Form.get());
  static_cast<TCountingDropDown*>(DropDown())->CloseUps = &closeUps;
  ASSERT_NO_FATAL_FAILURE(Open());
  Popup()->FreeNotification(watcher.get());
  popup = Popup();
  kpFree(Parts.DropDown);
  Parts.DropDown = nullptr;
  EXPECT_EQ(popup, freed.back());
  TKelpMainThread::ProcessQueue();
  PumpPendingMessages();
  EXPECT_EQ(0, closeUps);
}

TEST_F(KelpDropDownOnDisplay, EnterAndTheAcceleratorOpenThePopupAndTheFocusInsideKeepsTheFrame) {
  ASSERT_TRUE(FocusToStay(Form.get(), DropDown()));
  EXPECT_TRUE(DropDown()->DropDownButton()->HasState(TKelpSimpleButtonSubClass::sbsFocused));
  PressKey(VK_RETURN);
  ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); })) << "Enter on the focused drop-down";
  DropDown()->SetDroppedDown(false);

  ASSERT_TRUE(FocusToStay(Form.get(), Other));
  PressKey(VK_RETURN);
  EXPECT_FALSE(DropDown()->DroppedDown()) << "not Enter while another control has the focus";
  PressKey('O', ssAlt);
  ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); })) << "the caption's accelerator";

  // The focus inside the popup still counts as the drop-down's.
  ASSERT_TRUE(FocusToStay(static_cast<TCustomForm*>(Popup()), Parts.Browse));
  EXPECT_NE(DropDown()->Handle(), GetFocus());
  EXPECT_TRUE(DropDown()->Focused());
  EXPECT_TRUE(DropDown()->DropDownButton()->HasState(TKelpSimpleButtonSubClass::sbsFocused));

  // A picture for a person to look at: the open drop-down with its focus frame and the popup.
  PumpPendingMessages();
  const RECT form = WindowRect(Form.get());
  const RECT popup = WindowRect(Popup());
  std::unique_ptr<TTestDib> shot =
      CaptureScreen(RECT{form.left, form.top, std::max(form.right, popup.right), std::max(form.bottom, popup.bottom)});
  WriteSamplePicture(*shot, L"KelpDropDown.Open.png");

  DropDown()->SetDroppedDown(false);
  EXPECT_EQ(GetFocus() == DropDown()->Handle(),
            DropDown()->DropDownButton()->HasState(TKelpSimpleButtonSubClass::sbsFocused))
      << "without the popup the frame follows the control's own focus";
}
