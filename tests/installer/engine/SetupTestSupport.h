#pragma once
// Helpers of the engine's test suites: packages and contexts built in the test, a worker thread
// that the main thread serves, and the system's list of deletions at the next restart.
#include "Kelp.Host.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Strings.h"
#include "Setup.Core.h"
#include "TestSupport.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Package entries: name and bytes.
using TTestFiles = std::vector<std::pair<std::wstring, std::string>>;

// A package of Files built in memory, at position 0.
TOwned<TMemoryStream> BuildTestPackage(const TTestFiles& files);
// Install.xml of the test product "Zorb" (version 6.02, id 6020, built 2024.05.01, home page
// https://zorb.example/): Product and Setup are added inside the product and setup elements.
std::string TestScript(const std::string& product = "", const std::string& setup = "");
// A language file: section File with Name, LangId and (when not empty) Family, then Lines.
std::string TestLanguage(const std::string& name, int langId, const std::string& family = "",
                         const std::string& lines = "");
// Install.xml and english.lng (Common/E4, A4, QM2), each replaced by an entry of Extra of the
// same name, then the rest of Extra.
TTestFiles TestSetupFiles(const TTestFiles& extra = {});

// The product's state that belongs to the whole machine (the top-level windows of its classes,
// its uninstall entries, the profile list, its shortcuts) is shared by every test process, and
// the cases run in parallel processes: a named mutex lets one test at a time use it. A thread may
// take it again while it holds it.
class TProductStateLock {
public:
  TProductStateLock() : FMutex(CreateMutexW(nullptr, FALSE, L"ZorbTestProductState")) {
    WaitForSingleObject(FMutex, INFINITE);  // an abandoned lock is taken over
  }
  ~TProductStateLock() {
    ReleaseMutex(FMutex);
    CloseHandle(FMutex);
  }
  TProductStateLock(const TProductStateLock&) = delete;
  TProductStateLock& operator=(const TProductStateLock&) = delete;

private:
  HANDLE FMutex;
};

// The user's interface language answered by the host seam (kpHostUILanguage) while the scope
// lives: every run here has the one of LANG=C.UTF-8.
class TUILanguageScope {
public:
  explicit TUILanguageScope(LANGID language) : FSaved(kpHostUILanguage), FSavedLanguage(Language()) {
    Language() = language;
    kpHostUILanguage = [] { return Language(); };
  }
  ~TUILanguageScope() {
    kpHostUILanguage = FSaved;
    Language() = FSavedLanguage;
  }
  TUILanguageScope(const TUILanguageScope&) = delete;
  TUILanguageScope& operator=(const TUILanguageScope&) = delete;

private:
  TKelpHostUILanguage FSaved;
  LANGID FSavedLanguage;
  static LANGID& Language() noexcept {
    static LANGID language = 0;
    return language;
  }
};

// A context over packages built from Setup and Product, made with ProductClass as the product
// description; at scope end it is freed and the registered class restored. It holds the
// product's state lock while it lives. Inside a test body the engine's context variable is
// spelled ::Setup: the fixture's Setup is GoogleTest's own.
class TTestSetup {
public:
  TTestSetup(const std::wstring& commandLine, TClass productClass, const TTestFiles& setup = TestSetupFiles(),
             const TTestFiles& product = {});
  // The same over packages made elsewhere (the sample's, an installed uninstaller's).
  TTestSetup(const std::wstring& commandLine, TClass productClass, TSetupPackageStreams streams);
  ~TTestSetup();
  TTestSetup(const TTestSetup&) = delete;
  TTestSetup& operator=(const TTestSetup&) = delete;

  TSetup& operator*() const { return *FSetup; }
  TSetup* operator->() const { return FSetup.get(); }

private:
  TProductStateLock FLock;
  TClass FSavedClass;
  TOwned<TSetup> FSetup;
};

// An installation in Folder: a Zorb.ini (or Name) with System/Version (and System/UserMode unless
// it is negative) and the uninstaller's marks (WriteUninstallerMarks).
void WriteZorbIni(const TTempDir& folder, int version, int userMode = -1, const std::string& name = "Zorb.ini");
// Empty "Uninstall.exe" and "Uninstall.dat" in Folder (with its trailing "\"): what tells an
// installation from a configuration left behind.
void WriteUninstallerMarks(const std::wstring& folder);

// A listener that records every event it hears (a status text with its text) and on which thread,
// then calls OnNotify when set.
class TTestListener : public TKelpUnknownObject, public IInstallerNotify {
  PLATFORM_CLASS(TTestListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  struct TRecord {
    int32_t Event;
    intptr_t Param;
    std::wstring Text;  // of event 4
    DWORD ThreadID;
  };
  std::vector<TRecord> Records;
  std::function<void(int32_t event, intptr_t param)> OnNotify;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  void STDMETHODCALLTYPE Notify(int32_t event, intptr_t param) override;
  // The records of one event, in order.
  std::vector<TRecord> Of(int32_t event) const;
};

// Runs Proc on a new thread; the calling main thread serves the thread's calls until it ended.
void RunOnWorker(const std::function<void()>& proc);

// Entries of the system's profile list (a user's SID with its profile folder, environment
// variables allowed), removed again at scope end. A user whose registry hive is not loaded gets
// the default user's shell folders, with %USERPROFILE% as that profile folder.
class TFakeProfiles {
public:
  TFakeProfiles() = default;
  ~TFakeProfiles() {
    for (const std::wstring& sid : FSids)
      kpRegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, kKey + sid);
  }
  TFakeProfiles(const TFakeProfiles&) = delete;
  TFakeProfiles& operator=(const TFakeProfiles&) = delete;

  void Add(const std::wstring& sid, const std::wstring& profileImagePath) {
    FSids.push_back(sid);
    HKEY key = kpRegCreateKey(HKEY_LOCAL_MACHINE, kKey + sid);
    ASSERT_NE(nullptr, key);
    RegSetValueExW(key, L"ProfileImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(profileImagePath.c_str()),
                   static_cast<DWORD>((profileImagePath.size() + 1) * sizeof(wchar_t)));
    kpRegCloseKey(key);
  }

private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  TProductStateLock FLock;
  std::vector<std::wstring> FSids;
};

// The system's list of files to delete at the next restart, with the entries a test adds under
// its folders removed again at scope end. A named mutex keeps tests in parallel processes from
// writing back each other's lists.
class TPendingDeletes {
public:
  TPendingDeletes() : FMutex(CreateMutexW(nullptr, FALSE, L"ZorbTestPendingFileRenames")) {
    WaitForSingleObject(FMutex, INFINITE);
  }
  ~TPendingDeletes() {
    std::vector<std::wstring> kept;
    std::vector<std::wstring> entries = Read();
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      if (!IsWatched(entries[i])) {
        kept.push_back(entries[i]);
        kept.push_back(entries[i + 1]);
      }
    }
    Write(kept);
    ReleaseMutex(FMutex);
    CloseHandle(FMutex);
  }
  TPendingDeletes(const TPendingDeletes&) = delete;
  TPendingDeletes& operator=(const TPendingDeletes&) = delete;

  void Watch(const std::wstring& folder) { FFolders.push_back(kpExcludeTrailingPathDelimiter(folder)); }

  // The files scheduled for deletion (no new name), in order, without the "\??\" prefix.
  static std::vector<std::wstring> Deletions() {
    std::vector<std::wstring> names;
    std::vector<std::wstring> entries = Read();
    for (size_t i = 0; i + 1 < entries.size(); i += 2)
      if (entries[i + 1].empty())
        names.push_back(kpStartsWith(entries[i], L"\\??\\", false) ? entries[i].substr(4) : entries[i]);
    return names;
  }

private:
  static constexpr const wchar_t* kKey = L"System\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const wchar_t* kValue = L"PendingFileRenameOperations";

  HANDLE FMutex;
  std::vector<std::wstring> FFolders;

  bool IsWatched(const std::wstring& entry) const {
    for (const std::wstring& folder : FFolders)
      if (kpStartsWith(entry, L"\\??\\" + folder, true))
        return true;
    return false;
  }

  static std::vector<std::wstring> Read() {
    std::vector<std::wstring> entries;
    HKEY key = kpRegOpenKeyRead(HKEY_LOCAL_MACHINE, kKey);
    DWORD size = 0;
    if (key != nullptr && RegQueryValueExW(key, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      RegQueryValueExW(key, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
      data.resize(size / sizeof(wchar_t));
      // A pair with an empty second string makes the multi-string look as if it ended there, so
      // every string up to the data's end counts.
      for (size_t start = 0; start < data.size();) {
        size_t end = data.find(L'\0', start);
        if (end == std::wstring::npos)
          end = data.size();
        entries.push_back(data.substr(start, end - start));
        start = end + 1;
      }
    }
    kpRegCloseKey(key);
    if (!entries.empty() && entries.size() % 2 == 1 && entries.back().empty())
      entries.pop_back();  // the multi-string's final terminator
    return entries;
  }

  static void Write(const std::vector<std::wstring>& entries) {
    HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, kKey, kpRegReadWriteAccess);
    if (entries.empty()) {
      RegDeleteValueW(key, kValue);
    } else {
      std::wstring data;
      for (const std::wstring& entry : entries)
        data += entry + L'\0';
      data += L'\0';
      RegSetValueExW(key, kValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    kpRegCloseKey(key);
  }
};

