#include "Kelp.Classes.ListenerList.h"
#include "Platform.Format.h"
#include "TestSupport.h"
#include "TrackedObjects.h"

#include <thread>

struct ITestListenerA : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE HearA() = 0;
protected:
  ~ITestListenerA() = default;
};
struct ITestListenerB : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE HearB() = 0;
protected:
  ~ITestListenerB() = default;
};
PLATFORM_INTERFACE_GUID(ITestListenerA, 0x3B0E6F3A, 0x51C2, 0x4F0E, 0x8A, 0x11, 0x0C, 0x5E, 0x72, 0x9D, 0x40, 0x01)
PLATFORM_INTERFACE_GUID(ITestListenerB, 0x3B0E6F3A, 0x51C2, 0x4F0E, 0x8A, 0x11, 0x0C, 0x5E, 0x72, 0x9D, 0x40, 0x02)

namespace {

// Answers A, B or both; writes its name into the shared log when called and then runs OnHear.
class TTestListener : public TKelpUnknownObject, public ITestListenerA, public ITestListenerB {
  PLATFORM_CLASS(TTestListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  TTestListener(TLog& log, std::wstring name, bool answersA = true, bool answersB = false)
      : Name(std::move(name)), FLog(log), FAnswersA(answersA), FAnswersB(answersB) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    if (FAnswersA && kpFindInterface<ITestListenerA>(this, iid, obj))
      return S_OK;
    if (FAnswersB && kpFindInterface<ITestListenerB>(this, iid, obj))
      return S_OK;
    return inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE HearA() override { Hear(); }
  void STDMETHODCALLTYPE HearB() override { Hear(); }

  std::wstring Name;
  std::function<void()> OnHear;

private:
  TLog& FLog;
  bool FAnswersA;
  bool FAnswersB;

  void Hear() {
    FLog.push_back(Name);
    if (OnHear)
      OnHear();
  }
};

ITestListenerA* AsA(TTestListener* listener) { return listener; }

// A list of listeners named by the letters of Names, all answering A, added in order.
struct TListenerFixture {
  TLog log;
  TOwned<TKelpListenerList> list = MakeOwned<TKelpListenerList>();
  std::vector<TOwned<TTestListener>> listeners;

  explicit TListenerFixture(const std::wstring& names) {
    for (wchar_t name : names)
      list->Add(AsA(Make(std::wstring(1, name))));
  }
  TTestListener* Make(const std::wstring& name, bool answersA = true, bool answersB = false) {
    listeners.push_back(MakeOwned<TTestListener>(log, name, answersA, answersB));
    return listeners.back().get();
  }
  TTestListener* operator[](size_t index) { return listeners[index].get(); }

  template <class T>
  TLog Walk(void (STDMETHODCALLTYPE T::*method)()) {
    log.clear();
    TInterfacePtr<IKelpEnumerator<T*>> walk = list->Enumerate<T>()->GetEnumerator();
    while (walk->MoveNext())
      (walk->GetCurrent()->*method)();
    return log;
  }
  TLog WalkA() { return Walk(&ITestListenerA::HearA); }
};

TEST(KelpClassesListenerList, ListenersRemovedDuringAWalkNeverCostTheOthersTheirCall) {
  struct TCase {
    const wchar_t* description;
    size_t caller;   // the listener that removes
    size_t removed;  // the listener it removes
    TLog expected;
  };
  const TCase cases[] = {
      {L"A removes itself", 0, 0, {L"A", L"B", L"C", L"D"}},
      {L"B removes C", 1, 2, {L"A", L"B", L"D"}},
      {L"D removes itself at the end", 3, 3, {L"A", L"B", L"C", L"D"}},
      // The entries after the removed one move back; the walk moves back with them.
      {L"C removes A before it", 2, 0, {L"A", L"B", L"C", L"D"}},
      {L"B removes A right before it", 1, 0, {L"A", L"B", L"C", L"D"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.description));
    TListenerFixture f(L"ABCD");
    TTestListener* removed = f[c.removed];
    TKelpListenerList* list = f.list.get();
    f[c.caller]->OnHear = [list, removed] { list->Remove(AsA(removed)); };
    EXPECT_EQ(c.expected, f.WalkA());
    EXPECT_EQ(3, f.list->GetCount());
  }
}

TEST(KelpClassesListenerList, ListenerAddedDuringAWalkIsCalledLaterInIt) {
  TListenerFixture f(L"AB");
  TTestListener* added = f.Make(L"N");
  TKelpListenerList* list = f.list.get();
  f[0]->OnHear = [list, added] { list->Add(AsA(added)); };
  EXPECT_EQ((TLog{L"A", L"B", L"N"}), f.WalkA());
  EXPECT_EQ((TLog{L"A", L"B", L"N", L"N"}), f.WalkA());
}

TEST(KelpClassesListenerList, ListenerListClearDuringAWalkEndsItButLaterAdditionsAreStillCalled) {
  TListenerFixture f(L"ABC");
  TTestListener* added = f.Make(L"N");
  TKelpListenerList* list = f.list.get();
  f[1]->OnHear = [list, added] {
    list->Clear();
    list->Add(AsA(added));
  };
  EXPECT_EQ((TLog{L"A", L"B", L"N"}), f.WalkA());
}

TEST(KelpClassesListenerList, ListenerListEnumerateYieldsOnlyTheListenersOfTheInterface) {
  TListenerFixture f(L"");
  f.list->Add(AsA(f.Make(L"a1")));
  f.list->Add(static_cast<ITestListenerB*>(f.Make(L"b1", false, true)));
  f.list->Add(AsA(f.Make(L"ab", true, true)));
  f.list->Add(static_cast<ITestListenerB*>(f.Make(L"b2", false, true)));
  EXPECT_EQ((TLog{L"a1", L"ab"}), f.WalkA());
  EXPECT_EQ((TLog{L"b1", L"ab", L"b2"}), f.Walk(&ITestListenerB::HearB));

  std::vector<IUnknown*> all;
  TInterfacePtr<IKelpEnumerator<IUnknown*>> walk = f.list->Enumerate<IUnknown>()->GetEnumerator();
  while (walk->MoveNext())
    all.push_back(walk->GetCurrent());
  std::vector<IUnknown*> expected;
  for (auto& listener : f.listeners)
    expected.push_back(kpCanonicalUnknown(AsA(listener.get())));
  EXPECT_EQ(expected, all);
}

TEST(KelpClassesListenerList, ListenerListDuplicatesAreCalledTwiceAndRemovedOneAtATime) {
  TListenerFixture f(L"AB");
  f.list->Add(AsA(f[0]));
  EXPECT_EQ((TLog{L"A", L"B", L"A"}), f.WalkA());
  // Any interface of the same object names the same listener.
  f.list->Remove(static_cast<ITestListenerB*>(f[0]));
  EXPECT_EQ((TLog{L"B", L"A"}), f.WalkA());
}

TEST(KelpClassesListenerList, ListenerListRemovingTheFirstEntryOfTheListenerTheWalkStandsOnKeepsItsPlace) {
  TListenerFixture f(L"AB");
  f.list->Add(AsA(f[0]));  // A B A
  f.list->Add(AsA(f.Make(L"C")));
  TKelpListenerList* list = f.list.get();
  TTestListener* a = f[0];
  int calls = 0;
  // The second A removes the first A: the walk must go on with C, not call A again.
  a->OnHear = [list, a, &calls] {
    if (++calls == 2)
      list->Remove(AsA(a));
  };
  EXPECT_EQ((TLog{L"A", L"B", L"A", L"C"}), f.WalkA());
}

TEST(KelpClassesListenerList, ListenerListOnChangedFiresForEachRealChange) {
  TListenerFixture f(L"");
  struct TCounter {
    int count = 0;
    void Changed(TObject*) { ++count; }
  } counter;
  f.list->OnChanged = TNotifyEvent::Bind<&TCounter::Changed>(&counter);
  f.list->Clear();
  EXPECT_EQ(0, counter.count);
  for (const wchar_t* name : {L"A", L"B", L"C"})
    f.list->Add(AsA(f.Make(name)));
  EXPECT_EQ(3, counter.count);
  f.list->Remove(AsA(f[1]));
  EXPECT_EQ(4, counter.count);
  f.list->Remove(AsA(f[1]));  // no longer in the list
  f.list->Remove(nullptr);
  EXPECT_EQ(4, counter.count);
  f.list->Clear();
  EXPECT_EQ(5, counter.count);
  EXPECT_EQ(0, f.list->GetCount());
}

TEST(KelpClassesListenerList, ListenerListRemoveOnANullListDoesNothing) {
  TListenerFixture f(L"A");
  EXPECT_NO_THROW(TKelpListenerList::Remove(nullptr, AsA(f[0])));
  EXPECT_EQ(1, f.list->GetCount());
  TKelpListenerList::Remove(f.list.get(), AsA(f[0]));  // the same form on a list removes
  EXPECT_EQ(0, f.list->GetCount());
}

TEST(KelpClassesListenerList, ListenerListTheEnumerableIsItsOwnEnumeratorAndWalksOnce) {
  TListenerFixture f(L"AB");
  TInterfacePtr<IKelpEnumerable<ITestListenerA*>> listeners = f.list->Enumerate<ITestListenerA>();
  TInterfacePtr<IKelpEnumerator<ITestListenerA*>> walk = listeners->GetEnumerator();
  EXPECT_EQ(static_cast<IUnknown*>(kpCanonicalUnknown(listeners.Get())), kpCanonicalUnknown(walk.Get()));
  int steps = 0;
  while (walk->MoveNext())
    ++steps;
  EXPECT_EQ(2, steps);
  EXPECT_FALSE(listeners->GetEnumerator()->MoveNext());
}

TEST(KelpClassesListenerList, ListenerListNestedWalksRunCompletelyAndTheOuterOneContinues) {
  TListenerFixture f(L"ABC");
  TListenerFixture* fixture = &f;
  TTestListener* a = f[0];
  bool nested = false;
  // Inside B's call: a whole walk of its own, in which B removes A before both walks' position.
  f[1]->OnHear = [fixture, a, &nested] {
    if (nested)
      return fixture->list->Remove(AsA(a));
    nested = true;
    TInterfacePtr<IKelpEnumerator<ITestListenerA*>> walk = fixture->list->Enumerate<ITestListenerA>()->GetEnumerator();
    while (walk->MoveNext())
      walk->GetCurrent()->HearA();
  };
  EXPECT_EQ((TLog{L"A", L"B", L"A", L"B", L"C", L"C"}), f.WalkA());
}

TEST(KelpClassesListenerList, AListenersExceptionLeavesTheWalkAndReleasesTheLock) {
  TListenerFixture f(L"AB");
  f[0]->OnHear = [] { throw EInvalidOperation(L"listener failed"); };
  EXPECT_THROW_MSG(f.WalkA(), EInvalidOperation, L"listener failed");
  // Another thread could not change the list if the walk still held the lock.
  TTestListener* added = f.Make(L"N");
  std::thread other([&f, added] { f.list->Add(AsA(added)); });
  other.join();
  f[0]->OnHear = nullptr;
  EXPECT_EQ((TLog{L"A", L"B", L"N"}), f.WalkA());
}

// No listener runs under the list's lock: a worker's walk whose listener waits for the main thread
// lets the main thread remove a listener meanwhile, and the removed one is no longer called.
TEST(KelpClassesListenerList, AWorkerWalkThatSynchronizesLetsTheMainThreadRemoveAListener) {
  THangGuard hang;
  TListenerFixture f(L"ABC");
  TKelpEvent inA, walkDone;
  f[0]->OnHear = [&inA] {
    SetEvent(inA.Handle());
    TThread::Synchronize([] {});
  };
  TLog walked;
  std::thread worker([&] {
    walked = f.WalkA();
    SetEvent(walkDone.Handle());
  });
  ASSERT_TRUE(inA.WaitFor(30000));
  f.list->Remove(AsA(f[1]));
  // The worker's call onto the main thread runs in this wait, and its walk goes on.
  EXPECT_TRUE(walkDone.WaitForSafe(30000));
  worker.join();
  EXPECT_EQ((TLog{L"A", L"C"}), walked);
}

TEST(KelpClassesListenerList, AListenerWalkMayEndOnAnotherThread) {
  TListenerFixture f(L"AB");
  TInterfacePtr<IKelpEnumerator<ITestListenerA*>> walk = f.list->Enumerate<ITestListenerA>()->GetEnumerator();
  ASSERT_TRUE(walk->MoveNext());
  std::thread other([&walk] { walk.Reset(); });
  other.join();
  // Nothing of the walk is left behind: removals and walks go on as usual.
  f.list->Remove(AsA(f[0]));
  EXPECT_EQ(TLog{L"B"}, f.WalkA());
}

}  // namespace
