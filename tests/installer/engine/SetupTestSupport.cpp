/*
 * Builds setup packages in memory, runs an engine context over them and records what that context
 * reports. TestSetupFiles composes the default entries from TestScript and TestLanguage, and
 * BuildTestPackage turns such entries into a stream. TTestSetup gives two of these streams to a
 * TSetup while the global ProductInfoClass is swapped, and puts the global back afterwards. The
 * other helpers lay down the files of an existing installation and run a procedure on a second
 * thread.
 */
#include "SetupTestSupport.h"

#include "Kelp.Threading.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "TestStreams.h"

#include <algorithm>

TOwned<TMemoryStream> BuildTestPackage(const TTestFiles& files) {
  TOwned<TSetupPackageBuilder> builder = MakeOwned<TSetupPackageBuilder>(kSetupPackageKey);
  for (const auto& [name, bytes] : files)
    builder->AddFile(*StreamOf(bytes), name);
  TOwned<TMemoryStream> package = MakeOwned<TMemoryStream>();
  // The package is rewound after the commit, so that a reader starts at its first byte.
  builder->Commit(*package, 0);
  package->SetPosition(0);
  return package;
}

std::string TestScript(const std::string& product, const std::string& setup) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Install>\n<setup>" + setup +
         "</setup>\n<product>\n<Settings>\n"
         "<Item name=\"ProductName\" value=\"Zorb\"/>\n"
         "<Item name=\"Publisher\" value=\"Zorb Audio\"/>\n"
         "<Item name=\"ProductVersion\" value=\"6.02\"/>\n"
         "<Item name=\"ProductVersionId\" value=\"6020\"/>\n"
         "<Item name=\"ProductVersionNo\" value=\"6.0.2.0\"/>\n"
         "<Item name=\"BuildDate\" value=\"2024.05.01\"/>\n"
         "<Item name=\"HomePage\" value=\"https://zorb.example/\"/>\n"
         "</Settings>\n" +
         product + "</product>\n</Install>\n";
}

std::string TestLanguage(const std::string& name, int langId, const std::string& family, const std::string& lines) {
  std::string text = "[File]\r\nName=" + name + "\r\nLangId=" + std::to_string(langId) + "\r\n";
  // An empty family leaves the key out instead of writing "Family=" without a value.
  if (!family.empty())
    text += "Family=" + family + "\r\n";
  // The lines follow LangId or Family directly, so they must start with a section header of their
  // own, or their keys land in [File].
  return text + lines;
}

TTestFiles TestSetupFiles(const TTestFiles& extra) {
  TTestFiles files{{L"Install.xml", TestScript()},
                   {L"english.lng", TestLanguage("English", 1033, "",
                                                 "[Common]\r\nE4=The installation was cancelled.\r\n"
                                                 "A4=Extracting files...\r\nQM2=%s is in use.\r\n")}};
  for (const auto& file : extra) {
    // The comparison is exact, letter case included. It also looks at entries appended by earlier
    // passes, so of two extras with one name the later wins.
    auto same = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == file.first; });
    if (same != files.end())
      same->second = file.second;
    else
      files.push_back(file);
  }
  return files;
}

namespace {

TSetupPackageStreams TestPackages(const TTestFiles& setup, const TTestFiles& product) {
  TSetupPackageStreams streams;
  streams.Setup = BuildTestPackage(setup);
  streams.Product = BuildTestPackage(product);
  return streams;
}

}  // namespace

TTestSetup::TTestSetup(const std::wstring& commandLine, TClass productClass, const TTestFiles& setup,
                       const TTestFiles& product)
    : TTestSetup(commandLine, productClass, TestPackages(setup, product)) {}

TTestSetup::TTestSetup(const std::wstring& commandLine, TClass productClass, TSetupPackageStreams streams)
    : FSavedClass(ProductInfoClass) {
  // The class has to be registered before the context is constructed over it.
  ProductInfoClass = productClass;
  try {
    FSetup = MakeOwned<TSetup>(commandLine, std::move(streams));
  } catch (...) {
    // No destructor runs for an object whose constructor threw, so the global is put back here.
    // The lock, a finished member, still releases itself.
    ProductInfoClass = FSavedClass;
    throw;
  }
}

TTestSetup::~TTestSetup() {
  // The context goes while its own product class is still registered; left to member destruction
  // it would go after the next line.
  FSetup.reset();
  ProductInfoClass = FSavedClass;
}

void WriteZorbIni(const TTempDir& folder, int version, int userMode, const std::string& name) {
  std::string text = "[System]\r\nVersion=" + std::to_string(version) + "\r\n";
  // Zero is a mode and gets written; a negative value leaves the key out.
  if (userMode >= 0)
    text += "UserMode=" + std::to_string(userMode) + "\r\n";
  text += "[Integration]\r\nContextMenu=1\r\n";
  folder.WriteFile(std::wstring(name.begin(), name.end()), text);
  WriteUninstallerMarks(folder.Path());
}

void WriteUninstallerMarks(const std::wstring& folder) {
  for (const wchar_t* name : {L"Uninstall.exe", L"Uninstall.dat"}) {
    // CREATE_ALWAYS empties a file that exists, so marking a folder twice works.
    const TFileHandle file(CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file) << Narrow(folder + name);
  }
}

namespace {

DWORD WINAPI WorkerProc(void* parameter) {
  // The function object is borrowed from RunOnWorker, which keeps it alive by waiting for the
  // thread's end.
  const auto& proc = *static_cast<const std::function<void()>*>(parameter);
  try {
    proc();
  } catch (...) {
    // An exception leaving a thread procedure would end the whole process; here it fails one test.
    ADD_FAILURE() << "the worker's procedure raised";
  }
  return 0;
}

}  // namespace

void RunOnWorker(const std::function<void()>& proc) {
  HANDLE thread = CreateThread(nullptr, 0, WorkerProc, const_cast<std::function<void()>*>(&proc), 0, nullptr);
  ASSERT_NE(nullptr, thread);
  EXPECT_EQ(wrSignaled, kpWaitForObject(thread, INFINITE));
  CloseHandle(thread);
}

HRESULT STDMETHODCALLTYPE TTestListener::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IInstallerNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void STDMETHODCALLTYPE TTestListener::Notify(int32_t event, intptr_t param) {
  // The parameter is a text pointer for the status event only, and the text is copied because the
  // record outlives the call.
  std::wstring text = event == SETUP_NOTIFY_STATUS ? reinterpret_cast<const wchar_t*>(param) : L"";
  // The record is stored before OnNotify runs, so a callback finds its own event in Records.
  Records.push_back({event, param, std::move(text), GetCurrentThreadId()});
  if (OnNotify)
    OnNotify(event, param);
}

std::vector<TTestListener::TRecord> TTestListener::Of(int32_t event) const {
  std::vector<TRecord> result;
  for (const TRecord& record : Records)
    if (record.Event == event)
      result.push_back(record);
  return result;
}
