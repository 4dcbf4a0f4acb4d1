/*
 * Checks the registry that tells listeners when an object they watch goes away. Each TListener
 * appends its name and the object to a log, and the tests compare the whole log, so missing, extra
 * and misordered reports all show. Objects end through kpFree, through their owner or when their
 * TOwned pointer is reset, while some tests call Release directly. The registry is shared by the
 * process, so the tests that stop it must start it again before they end.
 */
#include "Kelp.ObjectLinks.h"
#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TRemoveLog = std::vector<std::pair<std::wstring, TObject*>>;

class TListener : public TKelpUnknownObject, public IKelpObjectRemoveNotify {
  PLATFORM_CLASS(TListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  // Keeps only a reference to the log, so the log must be declared before the listener and outlive
  // it.
  TListener(std::wstring name, TRemoveLog& log) : FName(std::move(name)), FLog(log) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpObjectRemoveNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE Removed(TObject* object) override {
    // The entry is written before the callback runs, so a callback that throws or registers again
    // still leaves its trace in the right order.
    FLog.emplace_back(FName, object);
    if (OnRemoved)
      OnRemoved(object);
  }

  // Optional reaction to a report, run inside Removed; when it is empty the listener only logs.
  std::function<void(TObject*)> OnRemoved;

private:
  std::wstring FName;
  TRemoveLog& FLog;
};

// A watched object of one kind, and how it dies.
struct TWatchedKind {
  const char* Name;
  // Makes a new object on each call; the caller has to free it.
  std::function<TObject*()> Create;
};

class TItemCollection : public TKelpCollection {
  PLATFORM_CLASS(TItemCollection, TKelpCollection)
public:
  TItemCollection() : TKelpCollection(kpCollectionItemFactory<TKelpCollectionItem>()) {}
};

// Created items live in this collection; freeing an item takes it out.
TItemCollection& ItemHome() {
  // Built at first use and kept until the program ends, so an item created by any test has a
  // living collection to leave.
  static TOwned<TItemCollection> home = MakeOwned<TItemCollection>();
  return *home;
}

const std::vector<TWatchedKind>& WatchedKinds() {
  static const std::vector<TWatchedKind> kinds{
      {"self-reporting component", [] { return static_cast<TObject*>(New<TKelpComponent>(nullptr)); }},
      {"self-reporting collection item", [] { return static_cast<TObject*>(ItemHome().Add()); }},
      {"plain platform component", [] { return static_cast<TObject*>(New<TComponent>(nullptr)); }},
  };
  return kinds;
}

TEST(KelpObjectLinks, ListenersAreToldOnceEachTheLastRegisteredFirst) {
  for (const TWatchedKind& kind : WatchedKinds()) {
    SCOPED_TRACE(kind.Name);
    TRemoveLog log;
    TListener first(L"first", log), second(L"second", log);
    TObject* watched = kind.Create();
    TKelpObjectLinks::RegisterRemoveListener(watched, &first);
    TKelpObjectLinks::RegisterRemoveListener(watched, &second);
    kpFree(watched);
    // The object is gone by now; its pointer serves only as a value to compare.
    EXPECT_EQ((TRemoveLog{{L"second", watched}, {L"first", watched}}), log);
  }
}

TEST(KelpObjectLinks, AnOwnedPlainComponentIsReportedWhenItsOwnerFreesIt) {
  TRemoveLog log;
  TListener listener(L"l", log);
  TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
  TComponent* child = New<TComponent>(owner.get());
  TKelpObjectLinks::RegisterRemoveListener(child, &listener);
  // Nothing frees the child directly: its owner destroys it, and that path must report too.
  owner.reset();
  EXPECT_EQ((TRemoveLog{{L"l", child}}), log);
}

// Registering the same pair twice is not merged into one link: two registrations give two reports,
// and one removal leaves one.
TEST(KelpObjectLinks, EachRegistrationCountsAndUnregisterTakesOneAway) {
  TRemoveLog log;
  TListener listener(L"l", log);
  TObject* twice = New<TKelpComponent>(nullptr);
  TKelpObjectLinks::RegisterRemoveListener(twice, &listener);
  TKelpObjectLinks::RegisterRemoveListener(twice, &listener);
  kpFree(twice);
  EXPECT_EQ((TRemoveLog{{L"l", twice}, {L"l", twice}}), log);

  log.clear();
  TObject* once = New<TKelpComponent>(nullptr);
  TKelpObjectLinks::RegisterRemoveListener(once, &listener);
  TKelpObjectLinks::RegisterRemoveListener(once, &listener);
  // The listener comes first here, the reverse of the order in RegisterRemoveListener.
  TKelpObjectLinks::UnregisterRemoveListener(&listener, once);
  kpFree(once);
  EXPECT_EQ((TRemoveLog{{L"l", once}}), log);
}

TEST(KelpObjectLinks, UnregisterWithoutObjectLeavesEveryLink) {
  TRemoveLog log;
  TListener leaving(L"leaving", log), staying(L"staying", log);
  TObject* a = New<TKelpComponent>(nullptr);
  TObject* b = New<TComponent>(nullptr);
  TKelpObjectLinks::RegisterRemoveListener(a, &leaving);
  TKelpObjectLinks::RegisterRemoveListener(b, &leaving);
  TKelpObjectLinks::RegisterRemoveListener(b, &staying);
  // A null object stands for all objects of this listener. It loses its links to both a and b,
  // while the other listener keeps its link to b, so a single entry remains.
  TKelpObjectLinks::UnregisterRemoveListener(&leaving, nullptr);
  kpFree(a);
  kpFree(b);
  EXPECT_EQ((TRemoveLog{{L"staying", b}}), log);
}

// Release accepts both an object nobody registered for and null, unlike registration, which
// refuses null.
TEST(KelpObjectLinks, ReleaseOfAnUnwatchedObjectDoesNothing) {
  TOwned<TObject> plain = MakeOwned<TObject>();
  EXPECT_NO_THROW(TKelpObjectLinks::Release(plain.get()));
  EXPECT_NO_THROW(TKelpObjectLinks::Release(nullptr));
}

TEST(KelpObjectLinks, AnObjectThatCannotReportItsDeathIsRefused) {
  TRemoveLog log;
  TListener listener(L"l", log);
  TOwned<TKelpUnknownObject> plain = MakeOwned<TKelpUnknownObject>();
  EXPECT_THROW_MSG(TKelpObjectLinks::RegisterRemoveListener(plain.get(), &listener), Exception,
                   L"Object must implement the IKelpObjectLinksSupport interface");
  EXPECT_THROW_MSG(TKelpObjectLinks::RegisterRemoveListener(nullptr, &listener), Exception,
                   L"Object must implement the IKelpObjectLinksSupport interface");
  TKelpObjectLinks::Release(plain.get());
  EXPECT_TRUE(log.empty());  // nothing was registered
}

TEST(KelpObjectLinks, AListenerMayRegisterFromAnotherThreadWhileBeingTold) {
  TRemoveLog log;
  TListener first(L"first", log), later(L"later", log);
  TObject* dying = New<TKelpComponent>(nullptr);
  TObject* other = New<TComponent>(nullptr);
  // A worker that needs the registry's lock would hang here if listeners ran inside it.
  first.OnRemoved = [&](TObject*) {
    std::thread worker([&] { TKelpObjectLinks::RegisterRemoveListener(other, &later); });
    // The join makes the worker's registration come before the one below. As the last registered
    // is told first, "first" precedes "later" when the other object dies.
    worker.join();
    TKelpObjectLinks::RegisterRemoveListener(other, &first);
  };
  TKelpObjectLinks::RegisterRemoveListener(dying, &first);
  kpFree(dying);
  // Without this the callback would run again while the other object is being freed and register
  // for it anew.
  first.OnRemoved = nullptr;
  kpFree(other);
  EXPECT_EQ((TRemoveLog{{L"first", dying}, {L"first", other}, {L"later", other}}), log);
}

TEST(KelpObjectLinks, RegisteringForTheObjectBeingReleasedLeavesNoLinkBehind) {
  for (const TWatchedKind& kind : WatchedKinds()) {
    SCOPED_TRACE(kind.Name);
    TRemoveLog log;
    TListener listener(L"l", log);
    TObject* watched = kind.Create();
    // Registers again for the very object whose end is being reported; the new link must neither
    // bring a second report nor stay behind.
    listener.OnRemoved = [&](TObject* object) { TKelpObjectLinks::RegisterRemoveListener(object, &listener); };
    TKelpObjectLinks::RegisterRemoveListener(watched, &listener);
    kpFree(watched);
    EXPECT_EQ((TRemoveLog{{L"l", watched}}), log);
    // A link left for the dead address would be found by the next object allocated there.
    listener.OnRemoved = nullptr;
    TKelpObjectLinks::Release(watched);
    EXPECT_EQ(1u, log.size());
  }
}

TEST(KelpObjectLinks, AListenersExceptionLeavesReleaseAfterEveryoneWasTold) {
  TRemoveLog log;
  TListener failing(L"failing", log), other(L"other", log);
  failing.OnRemoved = [](TObject*) { throw EInvalidOperation(L"listener failed"); };
  TOwned<TKelpComponent> watched = MakeOwned<TKelpComponent>(nullptr);
  TKelpObjectLinks::RegisterRemoveListener(watched.get(), &other);
  // Registered last and so told first, which means the other listener can only appear in the log
  // if the exception is held back until all were told.
  TKelpObjectLinks::RegisterRemoveListener(watched.get(), &failing);
  // Release reports and drops the links but does not destroy the object, so it can be called again
  // below.
  EXPECT_THROW_MSG(TKelpObjectLinks::Release(watched.get()), EInvalidOperation, L"listener failed");
  EXPECT_EQ((TRemoveLog{{L"failing", watched.get()}, {L"other", watched.get()}}), log);
  TKelpObjectLinks::Release(watched.get());  // the link is gone already
  EXPECT_EQ(2u, log.size());
}

TEST(KelpObjectLinks, StoppingTellsTheRemainingListenersAndDisconnects) {
  TRemoveLog log;
  TListener listener(L"l", log);
  TOwned<TKelpComponent> selfReporting = MakeOwned<TKelpComponent>(nullptr);
  TOwned<TComponent> plain = MakeOwned<TComponent>(nullptr);
  TKelpObjectLinks::RegisterRemoveListener(selfReporting.get(), &listener);
  TKelpObjectLinks::RegisterRemoveListener(plain.get(), &listener);
  // Stopping reports both links although their objects are still alive, which accounts for the two
  // entries.
  kpStopObjectLinks();
  EXPECT_EQ(nullptr, kpObjectLinksReleaseHook);
  EXPECT_EQ(2u, log.size());
  TKelpObjectLinks::Release(plain.get());  // after stop: nothing
  kpStartObjectLinks();
  // Both objects are freed with the registry running again, so an unchanged count shows that the
  // links did not survive the stop.
  selfReporting.reset();
  plain.reset();
  EXPECT_EQ(2u, log.size());
  EXPECT_NE(nullptr, kpObjectLinksReleaseHook);
}

// Another thread registering while the registry stops: the stop waits for the calls inside, the
// registry is never freed under one, and later calls are refused.
TEST(KelpObjectLinks, StoppingWhileAnotherThreadRegistersWaitsForTheCall) {
  TRemoveLog log;
  // The log is not compared in this test: a stop that falls between registering and unregistering
  // reports the link, so the number of entries depends on timing.
  TListener listener(L"l", log);
  TOwned<TKelpComponent> watched = MakeOwned<TKelpComponent>(nullptr);
  size_t reports = 0;
  {
    // Collects reported errors during the race; the count is copied out before this object's scope
    // ends.
    TReportedErrors reported;
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!done) {
        try {
          TKelpObjectLinks::RegisterRemoveListener(watched.get(), &listener);
          TKelpObjectLinks::UnregisterRemoveListener(&listener, watched.get());
        } catch (const EInvalidOperation&) {
          // refused while stopped
        }
      }
    });
    // The pauses give the other thread time to call in both states, running and stopped, over a
    // hundred rounds.
    for (int round = 0; round < 100; ++round) {
      kpStopObjectLinks();
      Sleep(1);
      kpStartObjectLinks();
      Sleep(1);
    }
    done = true;
    // The thread uses the listener and the watched object by reference, so it must finish before
    // they go.
    other.join();
    reports = TReportedErrors::Messages().size();
  }
  EXPECT_EQ(0u, reports);
  kpStopObjectLinks();
  EXPECT_THROW_MSG(TKelpObjectLinks::RegisterRemoveListener(watched.get(), &listener), EInvalidOperation,
                   L"Object links are not started");
  // Leaves the registry running for the tests that follow.
  kpStartObjectLinks();
}

}  // namespace
