#pragma once
// Worker threads for the tests of the library's threading.
#include "Kelp.Threading.h"

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

// Long enough never to fire on a sound run; only there so a fault fails instead of hanging.
inline const DWORD HangGuard = 30000;

// A Kelp thread whose work is a closure.
class TWorker : public TKelpThread {
  PLATFORM_CLASS(TWorker, TKelpThread)
public:
  explicit TWorker(std::function<void()> work) : TKelpThread(true), FWork(std::move(work)) {}
  std::atomic<int> Executions{0};

protected:
  void Execute() override {
    ++Executions;
    FWork();
  }

private:
  std::function<void()> FWork;
};

// Runs Work on a fresh worker and waits for it.
inline void OnWorker(std::function<void()> work) {
  TOwned<TWorker> worker(New<TWorker>(std::move(work)));
  worker->Start();
  worker->WaitFor();
  if (worker->FatalException())
    std::rethrow_exception(worker->FatalException());
}
