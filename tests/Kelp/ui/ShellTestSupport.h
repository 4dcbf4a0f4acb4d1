#pragma once
// A fixture whose cases record what the shell is asked to open instead of opening it.
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Shell.h"
#include "Platform.Threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every shell call as "FileName|Parameters".
struct TShellRecorder {
  static inline std::vector<std::wstring> Opened;
  static bool Execute(TKelpShellExecuteInfo& info) {
    Opened.push_back(info.FileName + L"|" + info.Parameters);
    return true;
  }
};

class TRecordedShellTest : public testing::Test {
protected:
  void SetUp() override {
    TShellRecorder::Opened.clear();
    kpShellExecuteProc = TShellRecorder::Execute;
  }
  void TearDown() override { kpShellExecuteProc = kpSystemShellExecute; }

  // Links are opened from the main thread's queue.
  static void RunQueued() {
    CheckSynchronize(0);
    TKelpMainThread::ProcessQueue();
  }
  // The recorded call for a web address (under Wine the shell hands it to winebrowser).
  static std::wstring Web(const std::wstring& url) {
    return kpIsWine() ? L"winebrowser|\"" + url + L"\"" : url + L"|";
  }
};
