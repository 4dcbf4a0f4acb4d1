/*
 * Tests a drop source from both sides: as the data object and drop source that OLE calls, and as
 * the object that runs a whole drag. The first tests call the COM methods directly and check which
 * provider answers, what the caller owns afterwards and where a provider's exception goes. The
 * display tests then place the cursor over a real window, hold the left button and let a thread
 * timer act in the middle of the drag loop. Execute ends the life of its source unless someone
 * else holds a reference, so those tests count freed providers to learn when the source has gone.
 */
#include "Kelp.UI.DragSource.h"

#include "DragDropTestSupport.h"
#include "Kelp.Host.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.Clipboard.h"
#include "Platform.MessageFilter.h"
#include "Platform.Screen.h"
#include "Platform.Streams.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

// Notes the reports of a drag and on which thread they came; counts the references it is given.
class TRecordingOperation final : public IKelpDropSourceOperation {
public:
  std::vector<std::string> Log;
  bool AllOnMainThread = true;
  // Starts at zero and Release never deletes, so the object can live on the stack and a final
  // count of zero shows that the source gave back what it took.
  LONG References = 0;
  std::function<void()> OnBegin;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    // The reference is added only when the interface was found, which keeps the count unchanged on
    // E_NOINTERFACE.
    return kpFindInterface<IKelpDropSourceOperation, IUnknown>(this, iid, obj) ? (AddRef(), S_OK) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++References); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--References); }
  void STDMETHODCALLTYPE DropSourceBegin() override {
    Note("begin");
    if (OnBegin)
      OnBegin();
  }
  void STDMETHODCALLTYPE DropSourceEnd(TKelpDropActions actions, TShiftState shift) override {
    Note("end " + std::to_string(actions) + " " + std::to_string(shift));
  }

private:
  void Note(const std::string& what) {
    // Once a report has come on another thread the flag stays false, whatever follows.
    AllOnMainThread = AllOnMainThread && kpIsMainThread();
    Log.push_back(what);
  }
};

// Counts the providers that were freed, and so the drop sources that went with them.
int GFreedProviders = 0;

class TTestProvider : public TKelpDragDropDataProvider {
public:
  TTestProvider(CLIPFORMAT format, DWORD tymed, bool available = true)
      : FFormat{format, nullptr, DVASPECT_CONTENT, -1, tymed}, FAvailable(available) {}
  ~TTestProvider() override { ++GFreedProviders; }
  int Requests = 0;
  // Makes IsAvailable throw, which is how the tests let a provider fail in the middle of a search.
  bool Raises = false;
  void GetFormat(FORMATETC& format) override { format = FFormat; }
  bool IsAvailable() override {
    if (Raises)
      throw Exception(L"provider failed");
    return FAvailable;
  }
  bool GetData(STGMEDIUM& medium, const FORMATETC&) override {
    // Counts deliveries only; being asked for the format or for availability leaves it unchanged.
    ++Requests;
    const char text[] = "x";
    return kpMakeMedium(text, sizeof(text), medium);
  }

private:
  FORMATETC FFormat;
  bool FAvailable;
};

// A drop source over the test's own object: freed at the scope's end unless a drag freed it.
struct TSource {
  // Has to stay above Source: members are destroyed in reverse order, and the source still holds a
  // reference to the operation that it gives back when it goes.
  TRecordingOperation Operation;
  TOwned<TKelpDropSource> Source{kpCreateDropSource(&Operation, nullptr)};
  // Data and Drop are two interfaces of the same implementation object. The pointers are valid
  // only as long as Source is.
  IDataObject* Data() { return kpDynamicCast<TKelpDropSourceImpl>(Source.get()); }
  IDropSource* Drop() { return kpDynamicCast<TKelpDropSourceImpl>(Source.get()); }
};

CLIPFORMAT ConfigFormat() { return static_cast<CLIPFORMAT>(kpGetConfigClipboardFormat()); }

// Copies the contents while the block is locked. The block remains the caller's to free.
std::vector<uint8_t> BlockBytes(HGLOBAL block) {
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  std::vector<uint8_t> result(bytes, bytes + GlobalSize(block));
  GlobalUnlock(block);
  return result;
}

// Builds the expected bytes by hand, low byte first: "[" becomes 5B 00 after the mark FF FE. An
// empty text gives the two mark bytes alone.
std::vector<uint8_t> MarkAndUtf16(const std::wstring& text) {
  std::vector<uint8_t> result{0xFF, 0xFE};
  for (wchar_t c : text) {
    result.push_back(static_cast<uint8_t>(c & 0xFF));
    result.push_back(static_cast<uint8_t>(c >> 8));
  }
  return result;
}

TEST(KelpUIDragSource, TheConfigurationIsTheMarkAndTheUtf16IniTextInANewMovableBlockPerRequest) {
  struct TCase {
    const wchar_t* Path;
    std::wstring Text;
  };
  // The first case writes nothing to the configuration, so the block must hold just the mark. The
  // second also fixes the line ends and the empty line after the section.
  const TCase cases[] = {{nullptr, L""}, {L"C:\\x", L"[Main]\r\nPath=C:\\x\r\n\r\n"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
    if (c.Path != nullptr)
      config->WriteString(L"Main", L"Path", c.Path);
    TSource s;
    s.Source->Providers()->Add(New<TKelpDragDropDataProviderConfig>(config.get()));
    config->WriteString(L"Later", L"Key", L"1");  // after the provider was made: not carried

    FORMATETC format = kpMakeFormatEtc(ConfigFormat());
    STGMEDIUM first{};
    ASSERT_EQ(S_OK, s.Data()->GetData(&format, &first));
    EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), first.tymed);
    // With no releasing object set, ReleaseStgMedium frees the block itself, so it belongs to
    // whoever asked for it.
    EXPECT_EQ(nullptr, first.pUnkForRelease);
    EXPECT_EQ(MarkAndUtf16(c.Text), BlockBytes(first.hGlobal));
    STGMEDIUM second{};
    ASSERT_EQ(S_OK, s.Data()->GetData(&format, &second));
    // Each request needs its own block, because one receiver may free its block while another is
    // still reading.
    EXPECT_NE(first.hGlobal, second.hGlobal);

    std::vector<uint8_t> bytes = BlockBytes(second.hGlobal);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing left the position at the end, and loading from there would find nothing to read.
    stream.SetPosition(0);
    TOwned<TKelpIniFile> back(TKelpIniFile::CreateInMemory());
    back->LoadFromStream(stream);
    EXPECT_EQ(c.Path != nullptr ? c.Path : L"", back->ReadString(L"Main", L"Path", L""));
    EXPECT_FALSE(back->ExistsSection(L"Later"));
    ReleaseStgMedium(&first);
    ReleaseStgMedium(&second);
  }
}

TEST(KelpUIDragSource, QueryGetDataAsksForContentAndTheProvidersStorage) {
  struct TCase {
    DWORD Aspect;
    DWORD Tymed;
    HRESULT Result;
  };
  // The storage is a bit mask, and one shared bit is enough: HGLOBAL with ISTREAM is 1 | 4 = 5,
  // and 5 & 1 is not zero, so the provider's HGLOBAL matches. ISTREAM alone shares no bit and is
  // refused, and so is another aspect even when the storage fits.
  const TCase cases[] = {{DVASPECT_THUMBNAIL, TYMED_HGLOBAL, DV_E_FORMATETC},
                         {DVASPECT_CONTENT, TYMED_HGLOBAL, S_OK},
                         {DVASPECT_CONTENT, TYMED_HGLOBAL | TYMED_ISTREAM, S_OK},
                         {DVASPECT_CONTENT, TYMED_ISTREAM, DV_E_FORMATETC}};
  TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
  TSource s;
  s.Source->Providers()->Add(New<TKelpDragDropDataProviderConfig>(config.get()));
  for (const TCase& c : cases) {
    // Aspect and storage share one number in the trace: content with HGLOBAL and ISTREAM shows as
    // 1 * 100 + 5 = 105.
    SCOPED_TRACE(c.Aspect * 100 + c.Tymed);
    FORMATETC format = kpMakeFormatEtc(ConfigFormat());
    format.dwAspect = c.Aspect;
    format.tymed = c.Tymed;
    EXPECT_EQ(c.Result, s.Data()->QueryGetData(&format));
  }
  FORMATETC text = kpMakeFormatEtc(CF_TEXT);
  EXPECT_EQ(DV_E_FORMATETC, s.Data()->QueryGetData(&text));
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;  // cleared before the providers are asked
  EXPECT_EQ(DV_E_FORMATETC, s.Data()->GetData(&text, &medium));
  EXPECT_EQ(static_cast<DWORD>(TYMED_NULL), medium.tymed);
}

TEST(KelpUIDragSource, GetDataTakesTheFirstProviderThatSupportsIsAvailableAndDelivers) {
  TSource s;
  // Three providers offer the same format and storage, so only availability and order can decide
  // between them. The first is unavailable and must be passed over without a request for its data.
  auto* away = New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL, false);
  auto* first = New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL);
  auto* second = New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL);
  s.Source->Providers()->Add(away);
  s.Source->Providers()->Add(first);
  s.Source->Providers()->Add(second);
  FORMATETC format = kpMakeFormatEtc(CF_TEXT);
  STGMEDIUM medium{};
  ASSERT_EQ(S_OK, s.Data()->GetData(&format, &medium));
  ReleaseStgMedium(&medium);
  EXPECT_EQ(0, away->Requests);
  EXPECT_EQ(1, first->Requests);
  EXPECT_EQ(0, second->Requests);

  // Collects the exceptions that are handed to the application; the COM caller gets nothing but a
  // result code.
  TCapturedExceptions captured;
  first->Raises = true;  // the search stops there, as if nothing matched
  EXPECT_EQ(DV_E_FORMATETC, s.Data()->GetData(&format, &medium));
  EXPECT_EQ(DV_E_FORMATETC, s.Data()->QueryGetData(&format));
  // A pointer that is neither null nor usable shows that the call itself clears the output when it
  // fails.
  IEnumFORMATETC* formats = reinterpret_cast<IEnumFORMATETC*>(1);
  EXPECT_EQ(E_NOTIMPL, s.Data()->EnumFormatEtc(DATADIR_GET, &formats));
  EXPECT_EQ(nullptr, formats);
  EXPECT_EQ(0, second->Requests);
  // One message for each of the three calls above. The second provider could have delivered, but
  // its count of zero shows that the search did not go on to it after the failure.
  EXPECT_EQ((std::vector<std::string>{"provider failed", "provider failed", "provider failed"}),
            TCapturedExceptions::Messages());
}

TEST(KelpUIDragSource, AProvidersFailureOnTheLoopsThreadReachesTheApplicationOnTheMainThread) {
  TCapturedExceptions captured;
  TSource s;
  auto* failing = New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL);
  failing->Raises = true;
  s.Source->Providers()->Add(failing);
  // Written on the worker and read on this thread, hence atomic. The answer is stored before done
  // is set, so it is final once done is seen.
  std::atomic<HRESULT> answer{S_OK};
  std::atomic<bool> done{false};
  TThread* worker = TThread::CreateAnonymousThread([&] {
    FORMATETC format = kpMakeFormatEtc(CF_TEXT);
    answer = s.Data()->QueryGetData(&format);
    done = true;
  });
  worker->Start();
  // The failure travels to the main thread and needs its messages pumped to arrive. It may come
  // before or after the worker is done, so the wait is for both.
  ASSERT_TRUE(PumpMessagesUntil([&] { return done && !TCapturedExceptions::Messages().empty(); }));
  EXPECT_EQ(DV_E_FORMATETC, answer);
  EXPECT_EQ(std::vector<std::string>{"provider failed"}, TCapturedExceptions::Messages());
  EXPECT_TRUE(TCapturedExceptions::AllOnMainThread());
}

TEST(KelpUIDragSource, TheFormatListEnumeratesSkipsAndClonesFromItsIndex) {
  TSource s;
  IEnumFORMATETC* formats = reinterpret_cast<IEnumFORMATETC*>(1);
  EXPECT_EQ(E_NOTIMPL, s.Data()->EnumFormatEtc(DATADIR_GET, &formats));  // no provider
  EXPECT_EQ(nullptr, formats);
  s.Source->Providers()->Add(New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL, false));
  EXPECT_EQ(E_NOTIMPL, s.Data()->EnumFormatEtc(DATADIR_GET, &formats));  // none available
  // The unavailable provider added before these stays in the list of providers but must not appear
  // among the enumerated formats, which leaves three.
  for (CLIPFORMAT f : {CLIPFORMAT(CF_UNICODETEXT), CLIPFORMAT(CF_HDROP), ConfigFormat()})
    s.Source->Providers()->Add(New<TTestProvider>(f, TYMED_HGLOBAL));
  formats = reinterpret_cast<IEnumFORMATETC*>(1);
  EXPECT_EQ(E_NOTIMPL, s.Data()->EnumFormatEtc(DATADIR_SET, &formats));
  EXPECT_EQ(nullptr, formats);

  TInterfacePtr<IEnumFORMATETC> list;
  ASSERT_EQ(S_OK, s.Data()->EnumFormatEtc(DATADIR_GET, reinterpret_cast<IEnumFORMATETC**>(list.Out())));
  FORMATETC got[3]{};
  ULONG fetched = 0;
  // Skipping 5 of 3 formats fails but still moves the index to the end, so the next fetch gets
  // nothing until Reset.
  EXPECT_EQ(S_FALSE, list->Skip(5));
  EXPECT_EQ(S_FALSE, list->Next(1, got, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_EQ(S_OK, list->Reset());
  // Leaves the index at 2, which is where the clone below starts.
  EXPECT_EQ(S_OK, list->Next(2, got, &fetched));
  EXPECT_EQ(2u, fetched);
  EXPECT_EQ(CF_UNICODETEXT, got[0].cfFormat);
  EXPECT_EQ(CF_HDROP, got[1].cfFormat);

  TInterfacePtr<IEnumFORMATETC> clone;
  ASSERT_EQ(S_OK, list->Clone(reinterpret_cast<IEnumFORMATETC**>(clone.Out())));
  EXPECT_EQ(S_FALSE, clone->Next(3, got, &fetched));  // from the same index: one left
  EXPECT_EQ(1u, fetched);
  EXPECT_EQ(ConfigFormat(), got[0].cfFormat);
  // The clone has moved on, but this list is still at 2 with an index of its own, so skipping one
  // more succeeds and reaches the end.
  EXPECT_EQ(S_OK, list->Skip(1));
  // Asking for no formats succeeds even at the end, and the count may then be null.
  EXPECT_EQ(S_OK, list->Next(0, got, nullptr));
  EXPECT_EQ(S_OK, clone->Reset());
  // Skipping exactly as many as there are is still a success, unlike the 5 above.
  EXPECT_EQ(S_OK, clone->Skip(3));
}

// Releases itself as the medium's owner.
struct TCountingUnknown final : public IPlatformUnknown {
  // Only the calls to Release are counted. Nothing is deleted, so the object can be a local
  // variable.
  int Releases = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** obj) override {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++Releases); }
};

TEST(KelpUIDragSource, TheDataObjectRefusesWhatItDoesNotServe) {
  TSource s;
  FORMATETC in = kpMakeFormatEtc(CF_TEXT);
  FORMATETC out = in;
  // Any non-null pointer will do here; the test wants to see it cleared although the call is
  // refused.
  out.ptd = reinterpret_cast<DVTARGETDEVICE*>(&in);
  EXPECT_EQ(E_NOTIMPL, s.Data()->GetCanonicalFormatEtc(&in, &out));
  EXPECT_EQ(nullptr, out.ptd);
  STGMEDIUM medium{};
  EXPECT_EQ(E_NOTIMPL, s.Data()->GetDataHere(&in, &medium));

  TCountingUnknown owner;
  // With no storage to free, releasing the medium comes down to one Release on its owner, which
  // the counter then shows.
  medium.tymed = TYMED_NULL;
  medium.pUnkForRelease = &owner;
  EXPECT_EQ(E_NOTIMPL, s.Data()->SetData(&in, &medium, FALSE));
  // Without the release flag the medium remains the caller's, so a refused call must not touch it.
  EXPECT_EQ(0, owner.Releases);
  EXPECT_EQ(E_NOTIMPL, s.Data()->SetData(&in, &medium, TRUE));  // released as asked
  EXPECT_EQ(1, owner.Releases);

  DWORD connection = 0;
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, s.Data()->DAdvise(&in, 0, nullptr, &connection));
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, s.Data()->DUnadvise(0));
  IEnumSTATDATA* advises = reinterpret_cast<IEnumSTATDATA*>(1);
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, s.Data()->EnumDAdvise(&advises));
  EXPECT_EQ(nullptr, advises);
}

TEST(KelpUIDragSource, TheLoopGoesOnWhileAButtonIsHeldAndEndsWithoutAnOperationOrOnEsc) {
  struct TCase {
    BOOL Escape;
    DWORD Keys;
    HRESULT Result;
  };
  // Esc wins even with a button held. Otherwise only the mouse buttons matter: the right one with
  // Shift goes on, while Shift alone counts as no button and means a drop.
  const TCase cases[] = {{TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL}, {FALSE, MK_LBUTTON, S_OK},
                         {FALSE, MK_RBUTTON | MK_SHIFT, S_OK}, {FALSE, MK_SHIFT, DRAGDROP_S_DROP},
                         {FALSE, 0, DRAGDROP_S_DROP}};
  TSource s;
  for (const TCase& c : cases)
    EXPECT_EQ(c.Result, s.Drop()->QueryContinueDrag(c.Escape, c.Keys)) << c.Keys;
  EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, s.Drop()->GiveFeedback(DROPEFFECT_COPY));
  // Lets go of the operation while the source itself lives on. From then on a held button no
  // longer keeps the loop going, and the answer is cancel instead of continue.
  s.Source->ReleaseSource();
  EXPECT_EQ(DRAGDROP_S_CANCEL, s.Drop()->QueryContinueDrag(FALSE, MK_LBUTTON));
  EXPECT_EQ(0, s.Operation.References);
}

TEST(KelpUIDragSource, TheSourceWatchesItsControlAndAnswersTheOperationsInterfaces) {
  TRecordingOperation operation;
  TOwned<TComponent> control = MakeOwned<TComponent>();
  TOwned<TKelpDropSource> source(kpCreateDropSource(&operation, control.get()));
  EXPECT_EQ(kpDropActionsAll, source->AllowedActions());
  EXPECT_EQ(control.get(), source->SourceObject());
  EXPECT_EQ(1, operation.References);
  void* found = nullptr;
  // The source passes this query on to its operation, whose QueryInterface adds a reference. The
  // Release below brings the count from 2 back to 1, without which the later check for zero would
  // fail.
  ASSERT_EQ(S_OK, source->QueryInterface(__uuidof(IKelpDropSourceOperation), &found));
  EXPECT_EQ(static_cast<IKelpDropSourceOperation*>(&operation), found);
  static_cast<IUnknown*>(found)->Release();
  ASSERT_EQ(S_OK, source->QueryInterface(IID_IDropSource, &found));
  static_cast<IUnknown*>(found)->Release();

  control.reset();  // the free notification lets go of the control and the operation
  EXPECT_EQ(nullptr, source->SourceObject());
  EXPECT_EQ(nullptr, source->Operation());
  EXPECT_EQ(0, operation.References);
  // With the operation gone there is nothing left to answer for this interface, so the same query
  // that succeeded above now fails.
  EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(__uuidof(IKelpDropSourceOperation), &found));
}

// ---- Real drags: the cursor, the button and OLE's loop on this thread (Wine) ------------------

// Counts the drop target's reports.
struct TTargetLog {
  std::vector<std::string> Log;
  void Enter(TObject*) { Log.push_back("enter"); }
  void Leave(TObject*) { Log.push_back("leave"); }
  // Leaves the action as it was proposed and only logs its number, so the log shows what the drop
  // target chose by itself.
  void Over(TKelpDropTarget*, TShiftState, POINT, std::wstring&, bool&, TKelpDropAction& action) {
    Log.push_back("over " + std::to_string(action));
  }
  void Drop(TKelpDropTarget*, TShiftState, POINT, TKelpDropAction action) {
    Log.push_back("drop " + std::to_string(action));
  }
  // The events keep a pointer to this log, so it has to outlive the target or at least the
  // target's last report.
  void Attach(TKelpDropTarget* target) {
    target->OnEnter = TNotifyEvent::Bind<&TTargetLog::Enter>(this);
    target->OnLeave = TNotifyEvent::Bind<&TTargetLog::Leave>(this);
    target->OnOver = TKelpDropTargetOverEvent::Bind<&TTargetLog::Over>(this);
    target->OnDrop = TKelpDropTargetDropEvent::Bind<&TTargetLog::Drop>(this);
  }
};

// What the thread timer does at each tick of OLE's loop.
std::function<void()> GTick;
// Raised before GTick runs, so the first tick sees 1 and a test can act on a chosen tick by
// comparing.
int GTicks = 0;

// The timer has no window and its callback gets no pointer of the test's own, which is why the
// action and the count are globals. It runs when a loop on this thread dispatches the timer
// message, including OLE's modal loop inside Execute.
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
  ++GTicks;
  if (GTick)
    GTick();
}

// The window under the cursor with a drop target, the left button held, and a thread timer.
class KelpUIDragSourceOnDisplay : public ::testing::Test {
protected:
  void SetUp() override {
    Window = MakeOwned<TDropWindow>();
    Window->SetBounds(760, 460, 160, 120);
    Window->SetVisible(true);
    Target = MakeOwned<TKelpDropTarget>();
    Target->SetTarget(Window.get());
    Targets.Attach(Target.get());
    // Handles what showing the window has queued before the cursor and the timer come into play.
    PumpPendingMessages();
    TMouse::SetCursorPos(POINT{1200, 1000});  // away from every window
    GTicks = 0;
    FTimer = kpSetTimer(nullptr, 0, 20, &OnTick);
  }
  void TearDown() override {
    // The timer goes first, so that no tick can call an action whose captured variables went out
    // of scope with the test body.
    kpKillTimer(nullptr, FTimer);
    GTick = nullptr;
    // A test may end with the button still down, and that state would carry over into the next
    // one.
    SendLeftButton(false);
    // The target goes before the window it is attached to, and before the log its events point to,
    // which is the later member and would otherwise be destroyed first.
    Target.reset();
    Window.reset();
    TMouse::SetCursorPos(POINT{5, 5});
  }

  bool PressOnTheWindow() {
    // The middle of the window: 760 + 160 / 2 = 840 and 460 + 120 / 2 = 520. The cursor has to be
    // there before the press, because the button goes to whatever lies under it.
    TMouse::SetCursorPos(POINT{840, 520});
    return SendLeftButton(true);
  }

  TOwned<TDropWindow> Window;
  TOwned<TKelpDropTarget> Target;
  TTargetLog Targets;

private:
  UINT_PTR FTimer = 0;
};

TEST_F(KelpUIDragSourceOnDisplay, ADragDropsOnTheTargetReportsOnTheMainThreadAndFreesTheSource) {
  THangGuard guard;
  TRecordingOperation operation;
  TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
  config->WriteString(L"Main", L"Path", L"C:\\x");
  // A plain pointer on purpose: Execute frees the source, and an owner here would free it a second
  // time.
  TKelpDropSource* source = kpCreateDropSource(&operation, Window.get());
  source->Providers()->Add(New<TKelpDragDropDataProviderConfig>(config.get()));
  source->Providers()->Add(New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL));
  // Earlier tests have freed providers too. Only the test provider counts itself, so the expected
  // number is 1 although the source has two providers.
  GFreedProviders = 0;
  ASSERT_TRUE(PressOnTheWindow());
  // The first three ticks leave the button down, giving the target time to see the drag enter and
  // move. The release at the fourth makes the next poll of the buttons answer with a drop.
  GTick = [] {
    if (GTicks == 4)
      SendLeftButton(false);
  };
  source->Execute();
  EXPECT_EQ(1, GFreedProviders);  // the drop source has gone with its providers
  // The numbers after "end" are the set of actions and the shift state, which is empty here.
  EXPECT_EQ((std::vector<std::string>{"begin", "end 1 0"}), operation.Log);
  EXPECT_TRUE(operation.AllOnMainThread);
  EXPECT_EQ(0, operation.References);
  // The shortest complete course is enter, over, drop and leave. How many moves are reported
  // depends on timing, so only the two entries at each end are compared.
  ASSERT_GE(Targets.Log.size(), 4u);
  EXPECT_EQ("enter", Targets.Log.front());
  EXPECT_EQ("over 0", Targets.Log[1]);
  EXPECT_EQ("drop 0", Targets.Log[Targets.Log.size() - 2]);
  EXPECT_EQ("leave", Targets.Log.back());
}

TEST_F(KelpUIDragSourceOnDisplay, ReleasingTheSourceDuringTheDragCancelsItWithoutAnEndReport) {
  THangGuard guard;
  TRecordingOperation operation;
  TKelpDropSource* source = kpCreateDropSource(&operation, Window.get());
  source->Providers()->Add(New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL));
  GFreedProviders = 0;
  ASSERT_TRUE(PressOnTheWindow());
  // Acts at exactly the third tick and never again, so the captured pointer is not used once
  // Execute has freed the source.
  GTick = [source] {
    if (GTicks == 3)
      source->ReleaseSource();
  };
  source->Execute();
  EXPECT_EQ(1, GFreedProviders);
  // The end report would go to the operation, and the source let go of it in the middle of the
  // drag.
  EXPECT_EQ(std::vector<std::string>{"begin"}, operation.Log);
  EXPECT_EQ(0, operation.References);
  EXPECT_TRUE(std::find(Targets.Log.begin(), Targets.Log.end(), "drop 0") == Targets.Log.end());
}

TEST_F(KelpUIDragSourceOnDisplay, ASourceThatAReaderStillHoldsOutlivesTheDragAndGoesWithTheLastReference) {
  THangGuard guard;
  TRecordingOperation operation;
  TKelpDropSource* source = kpCreateDropSource(&operation, nullptr);
  source->Providers()->Add(New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL));
  GFreedProviders = 0;
  // Takes a reference as a program would that still reads the dropped data after the drag is over.
  TInterfacePtr<IDataObject> kept(kpDynamicCast<TKelpDropSourceImpl>(source));
  source->Execute();  // no button is held: the loop ends at its first poll
  // Both reports come even though the drag ended at once and the source lives on; only the
  // destruction is put off.
  EXPECT_EQ(2u, operation.Log.size());
  EXPECT_EQ(0, GFreedProviders);
  FORMATETC format = kpMakeFormatEtc(CF_TEXT);
  EXPECT_EQ(S_OK, kept->QueryGetData(&format));  // still there for the reader
  // The last reference goes here, and the source with its provider follows at once.
  kept.Reset();
  EXPECT_EQ(1, GFreedProviders);
}

// Elsewhere than under Wine the loop runs on a worker; the reports and the destruction still come
// on the main thread.
TEST_F(KelpUIDragSourceOnDisplay, OnAWorkerTheReportsAndTheDestructionComeOnTheMainThread) {
  THangGuard guard;
  // The host check is a replaceable function, so the worker path can be tested on any host. The
  // old one is kept to be put back below.
  const TKelpHostIsWine saved = kpHostIsWine;
  kpHostIsWine = [] { return false; };
  TRecordingOperation operation;
  TOwned<TComponent> control = MakeOwned<TComponent>();
  TKelpDropSource* source = kpCreateDropSource(&operation, control.get());
  source->Providers()->Add(New<TTestProvider>(CF_TEXT, TYMED_HGLOBAL));
  GFreedProviders = 0;
  source->Execute();  // returns at once
  // The reports and the destruction reach this thread through its messages, so nothing would
  // happen without pumping. The provider goes last, after the end report, which makes its
  // destruction the sign that the drag is over.
  EXPECT_TRUE(PumpMessagesUntil([] { return GFreedProviders == 1; }));
  // Put back only once the wait is over, so the drag sees the same answer throughout. The wait is
  // an EXPECT and not an ASSERT, so this line is reached even when it fails.
  kpHostIsWine = saved;
  EXPECT_EQ(2u, operation.Log.size());
  EXPECT_TRUE(operation.AllOnMainThread);
}

}  // namespace
