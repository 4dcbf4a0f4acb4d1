#pragma once
// Test objects shared by the tests of the library's containers.
#include "Kelp.Classes.GenericLists.h"

#include <string>
#include <vector>

using TLog = std::vector<std::wstring>;

// An object that writes its own death into a shared log.
class TTracked : public TObject {
  PLATFORM_CLASS(TTracked, TObject)
public:
  TTracked(std::vector<std::wstring>& log, std::wstring name) : Name(std::move(name)), FLog(log) {}
  ~TTracked() override { FLog.push_back(L"free " + Name); }
  std::wstring Name;

private:
  std::vector<std::wstring>& FLog;
};

struct TTrackedLog {
  std::vector<std::wstring> entries;
  TTracked* Make(const wchar_t* name) { return New<TTracked>(entries, name); }
  void OnNotify(TObject*, TTracked* const& item, TCollectionNotification action) {
    const wchar_t* names[] = {L"adding", L"added", L"extracting", L"extracted", L"deleting", L"removed"};
    entries.push_back(std::wstring(names[action]) + L" " + item->Name);
  }
  TKelpListNotifyEvent<TTracked*> Event() { return TKelpListNotifyEvent<TTracked*>::Bind<&TTrackedLog::OnNotify>(this); }
};
