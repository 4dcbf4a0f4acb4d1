#include "Setup.Core.Extract.h"

#include "Kelp.Threading.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Format.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned long kHeldFileRetryDelay = 750;

const char kHeldFileLanguage[] = "[Common]\r\nE1=Stopped at %s.\r\nE3=No folder %s.\r\nQM2=%s is in use.\r\n";

// Random bytes a little over one write chunk, no multiple of any buffer size.
std::string LargeBytes() {
  std::mt19937 random(3107);
  std::string bytes(0x100003, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}

// The dialog seam: every question with its thread, answered by Answer.
struct TQuestion {
  std::wstring Text;
  std::wstring Caption;
  UINT Flags;
  bool OnMainThread;
};
std::vector<TQuestion> Questions;
std::function<int()> Answer;

int RecordQuestion(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
  Questions.push_back({text, caption, flags, kpIsMainThread()});
  return Answer ? Answer() : 0;
}

// A handle on FileName with Sharing, as a running program holds its files.
class THeld {
public:
  THeld(const std::wstring& fileName, DWORD sharing)
      : FHandle(CreateFileW(fileName.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(INVALID_HANDLE_VALUE, FHandle) << GetLastError();
  }
  ~THeld() { Release(); }
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  void Release() {
    if (FHandle != INVALID_HANDLE_VALUE)
      CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE FHandle;
};

class SetupCoreExtract : public testing::Test {
protected:
  void SetUp() override {
    // The check of a held target hashes it (MD5) through the CryptoAPI, whose provider DLL Wine
    // loads and initialises anew for every hash once the last one freed it: a quarter of a second
    // each. Held for the case, it stays loaded.
    FCryptoProvider = LoadLibraryExW(L"rsaenh.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    CreateDirectoryW(Dest().c_str(), nullptr);
    Questions.clear();
    Answer = nullptr;
    SetupMessageDialog = RecordQuestion;
    SetupHeldFileRetryDelay = 1;  // a run that gives up does so at once
  }
  void TearDown() override {
    FSetup.reset();
    SetupMessageDialog = SetupSystemMessageDialog;
    SetupHeldFileRetryDelay = kHeldFileRetryDelay;
    if (FCryptoProvider != nullptr)
      FreeLibrary(FCryptoProvider);
  }

  // A context that installs into Dest (or Destination) with Product as its product package;
  // unattended (AUTO) unless Interactive.
  void Open(const TTestFiles& product, const std::wstring& destination = L"", bool interactive = false) {
    TSetupPackageStreams streams;
    streams.Setup = BuildTestPackage(TestSetupFiles({{L"english.lng", TestLanguage("English", 1033, "", kHeldFileLanguage)}}));
    streams.Product = BuildTestPackage(product);
    OpenOver(std::move(streams), destination, interactive);
  }
  // The same over Streams, with the product package streamed however small it is when Streamed.
  void OpenOver(TSetupPackageStreams streams, const std::wstring& destination = L"", bool interactive = false,
                bool streamed = false) {
    FSetup.reset();
    const std::wstring dest = destination.empty() ? Dest() : destination;
    const uint64_t heldLimit = SetupProductHeldLimit;
    SetupProductHeldLimit = streamed ? 0 : heldLimit;
    try {
      FSetup = std::make_unique<TTestSetup>(interactive ? L"" : L"/AUTO=" + kpQuoteArgument(dest),
                                            TProductInfoZorb::StaticClassType(), std::move(streams));
    } catch (...) {
      SetupProductHeldLimit = heldLimit;
      throw;
    }
    SetupProductHeldLimit = heldLimit;
    (*FSetup)->SetDestPath(dest);
    (*FSetup)->Resources().InitializeLanguages();
  }
  void OpenStreamed(const TTestFiles& product) {
    TSetupPackageStreams streams;
    streams.Setup = BuildTestPackage(TestSetupFiles({{L"english.lng", TestLanguage("English", 1033, "", kHeldFileLanguage)}}));
    streams.Product = BuildTestPackage(product);
    OpenOver(std::move(streams), L"", false, true);
  }

  // Extracts Name from Source on a worker thread, as the extraction action does; the message of
  // what it raised, empty when nothing.
  std::wstring Extract(const std::wstring& name, const std::wstring& source) {
    return OnWorker(name, source, &TSetupExtractHelper::Extract);
  }
  // The check before deleting, the same way.
  std::wstring CheckReplaceable(const std::wstring& name, const std::wstring& source) {
    return OnWorker(name, source, &TSetupExtractHelper::CheckReplaceable);
  }
  std::wstring OnWorker(const std::wstring& name, const std::wstring& source,
                        void (TSetupExtractHelper::*operation)(const TSetupScriptFile&)) {
    TSetupScriptFile file;
    file.Name = name;
    file.Value = source;
    std::wstring error = L"nothing raised";
    RunOnWorker([&] {
      try {
        ((*FSetup)->ExtractHelper().*operation)(file);
        error.clear();
      } catch (const EInstallerInstallError& e) {
        error = e.Message();
      }
    });
    return error;
  }

  // Extracts the files (target below the destination, source) through ExtractFiles on a worker
  // thread, as the extraction action does; Written receives the targets in the order they came
  // to be. The message of what it raised, empty when nothing.
  std::wstring ExtractFiles(const std::vector<std::pair<std::wstring, std::wstring>>& list,
                            std::vector<std::wstring>& written) {
    std::vector<TSetupScriptFile> files(list.size());
    std::vector<const TSetupScriptFile*> pointers;
    for (size_t i = 0; i < list.size(); ++i) {
      files[i].Name = L"$DEST" + list[i].first;
      files[i].Value = list[i].second;
      pointers.push_back(&files[i]);
    }
    auto look = [&] {
      for (const auto& [target, source] : list)
        if (kpFileExists(Dest() + target) && std::find(written.begin(), written.end(), target) == written.end())
          written.push_back(target);
    };
    look();  // what was there before is no part of the order
    const size_t before = written.size();
    std::wstring error = L"nothing raised";
    size_t calls = 0;
    RunOnWorker([&] {
      try {
        (*FSetup)->ExtractHelper().ExtractFiles(pointers, [&](size_t done, size_t count) {
          EXPECT_EQ(calls++, done);
          EXPECT_EQ(list.size(), count);
          look();
        });
        error.clear();
      } catch (const Exception& e) {
        error = e.Message();
      }
    });
    look();
    written.erase(written.begin(), written.begin() + static_cast<ptrdiff_t>(before));
    return error;
  }

  std::wstring Dest() const { return FDir.Path() + L"Zorb\\"; }

  TTempDir FDir;
  std::unique_ptr<TTestSetup> FSetup;
  HMODULE FCryptoProvider = nullptr;
};

}  // namespace

TEST_F(SetupCoreExtract, WritesEachEntryBelowTheDestination) {
  const std::string large = LargeBytes();
  Open({{L"Readme.txt", "read me"}, {L"System\\Data\\Big.db", large}, {L"Empty.cfg", ""}});
  FDir.WriteFile(L"Zorb\\Readme.txt", "an older text, longer than the new one");
  struct TRow {
    const wchar_t* Name;
    const wchar_t* Source;
    const wchar_t* Target;  // relative to the destination
    std::string Bytes;
  } rows[] = {
      {L"$DESTReadme.txt", L"Readme.txt", L"Readme.txt", "read me"},  // replaces what was there
      {L"$DESTSystem\\Data\\Big.db", L"System\\Data\\Big.db", L"System\\Data\\Big.db", large},
      {L"$DESTPlugins\\normalizer\\Empty.cfg", L"Empty.cfg", L"Plugins\\normalizer\\Empty.cfg", ""},
      // Parent steps are cleaned out of the name: the file stays inside.
      {L"$DEST..\\..\\Escaped.txt", L"Readme.txt", L"Escaped.txt", "read me"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(L"", Extract(row.Name, row.Source));
    EXPECT_TRUE(row.Bytes == FDir.ReadFile(L"Zorb\\" + std::wstring(row.Target)));
  }
  EXPECT_FALSE(kpFileExists(FDir.File(L"Escaped.txt")));
  EXPECT_TRUE(Questions.empty());
}

TEST_F(SetupCoreExtract, TargetsThatNameNoFileBelowTheDestinationAreRefused) {
  Open({{L"x.txt", "x"}});
  const std::wstring outside = L"\r\nThe target lies outside the destination folder \"" + Dest() + L"\"";
  struct TRow {
    std::wstring Name;
    std::wstring Target;
  } rows[] = {
      {FDir.File(L"Elsewhere\\x.txt"), FDir.File(L"Elsewhere\\x.txt")},
      // Shares a prefix with the folder but has no separator after it.
      {FDir.File(L"ZorbEvil\\x.txt"), FDir.File(L"ZorbEvil\\x.txt")},
      {L"x.txt", L"x.txt"},  // relative: wherever the current folder is
      {L"$DEST", Dest()},    // the folder itself
      {L"$DESTSystem\\NUL", Dest() + L"System\\NUL"},  // a device, not a file
      {L"$DESTReadme.txt.", Dest() + L"Readme.txt."},   // the system would drop the dot: another name
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(row.Target + outside, Extract(row.Name, L"x.txt"));
  }
  EXPECT_FALSE(kpDirectoryExists(FDir.File(L"Elsewhere")));
  EXPECT_FALSE(kpDirectoryExists(FDir.File(L"ZorbEvil")));
}

TEST_F(SetupCoreExtract, NothingIsWrittenThroughALinkInTheDestination) {
  Open({{L"x.dll", "x"}});
  CreateDirectoryW(FDir.File(L"System32").c_str(), nullptr);
  const std::wstring link = Dest() + L"Plugins";
  const bool made = MakeDirectoryLink(link, FDir.File(L"System32"));
  THostDirectoryLink hostLink(link, FDir.File(L"System32"));  // Wine's stand-in for the link
  if (!made && !hostLink.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  for (const wchar_t* name : {L"$DESTPlugins\\x.dll", L"$DESTPlugins\\Deeper\\x.dll"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(Dest() + std::wstring(name + 5) + L"\r\n\"" + Dest() +
                  L"Plugins\" is a junction or symbolic link; Setup writes nothing through it",
              Extract(name, L"x.dll"));
  }
  EXPECT_FALSE(kpFileExists(FDir.File(L"System32\\x.dll")));
  EXPECT_FALSE(kpDirectoryExists(FDir.File(L"System32\\Deeper")));
}

TEST_F(SetupCoreExtract, EachFailureNamesTheTargetAndItsReason) {
  Open({{L"x.txt", "x"}});
  FDir.WriteFile(L"Zorb\\Block", "a file where a folder should be");
  FDir.WriteFile(L"Zorb\\Private.txt", "held");
  THeld held(Dest() + L"Private.txt", 0);
  struct TRow {
    std::wstring Name;
    std::wstring Source;
    std::wstring Reason;
  } rows[] = {
      {L"$DESTMissing.txt", L"Missing.txt", L"Cannot locate \"Missing.txt\" file in setup archive"},
      {L"$DESTBlock\\x.txt", L"x.txt", L"No folder " + Dest() + L"Block\\."},
      // Neither created nor read: the reason is the open's.
      {L"$DESTPrivate.txt", L"x.txt",
       L"Cannot open file \"" + Dest() + L"Private.txt\". " + SysErrorMessage(ERROR_SHARING_VIOLATION)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(Dest() + row.Name.substr(5) + L"\r\n" + row.Reason, Extract(row.Name, row.Source));
  }
  EXPECT_TRUE(Questions.empty());
}

// The last write is checked like every other: a full disk leaves no silently short file. The
// host's /dev is a drive of its own here: Wine shows the folder /dev, a mount point, as a junction,
// which no extraction passes.
TEST_F(SetupCoreExtract, AFailedWriteIsAnError) {
  THostDrive drive(L'Q', "/dev");
  // Devices have no attributes to ask for: only opening it tells.
  HANDLE device = CreateFileW(L"Q:\\full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!drive.Made() || device == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "no /dev/full on this host";
  CloseHandle(device);
  Open({{L"full", "bytes that do not fit"}}, L"Q:\\");
  const std::wstring error = Extract(L"$DESTfull", L"full");
  EXPECT_EQ(0u, error.find(L"Q:\\full\r\nWriteFile failed (112)")) << Narrow(error);
}

TEST_F(SetupCoreExtract, AHeldTargetWithTheSameBytesIsLeftAlone) {
  Open({{L"Zorb.exe", "the program"}});
  FDir.WriteFile(L"Zorb\\Zorb.exe", "the program");
  THeld held(Dest() + L"Zorb.exe", FILE_SHARE_READ);
  EXPECT_EQ(L"", Extract(L"$DESTZorb.exe", L"Zorb.exe"));
  EXPECT_FALSE(kpFileExists(Dest() + L"Zorb.exe.bak"));
  EXPECT_TRUE(Questions.empty());
}

TEST_F(SetupCoreExtract, AHeldTargetIsMovedAsideOrTheUserIsAsked) {
  const std::wstring target = Dest() + L"Zorb.exe";
  struct TRow {
    const char* Case;
    DWORD Sharing;               // what the holder allows; without delete it cannot be moved
    bool OldBak;                 // a .bak of that name is there already: the move fails
    std::vector<int> Answers;    // 0: the holder lets go, then retry
    std::wstring Error;
    const char* Target;          // the target's bytes afterwards
    const char* Bak;             // the .bak's bytes afterwards; null: none
  } rows[] = {
      {"moved", FILE_SHARE_READ | FILE_SHARE_DELETE, false, {}, L"", "the new program", "the old program"},
      {"bak exists", FILE_SHARE_READ | FILE_SHARE_DELETE, true, {IDIGNORE}, L"", "the old program", "an old copy"},
      {"retry until free", FILE_SHARE_READ, false, {IDRETRY, 0}, L"", "the new program", nullptr},
      {"ignore", FILE_SHARE_READ, false, {IDRETRY, IDIGNORE}, L"", "the old program", nullptr},
      {"closed", FILE_SHARE_READ, false, {IDCANCEL}, L"", "the old program", nullptr},
      {"abort", FILE_SHARE_READ, false, {IDABORT}, target + L"\r\nStopped at " + target + L".", "the old program",
       nullptr},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    Open({{L"Zorb.exe", "the new program"}}, L"", true);
    Questions.clear();
    FDir.WriteFile(L"Zorb\\Zorb.exe", "the old program");
    DeleteFileW((target + L".bak").c_str());
    if (row.OldBak)
      FDir.WriteFile(L"Zorb\\Zorb.exe.bak", "an old copy");
    THeld held(target, row.Sharing);
    size_t next = 0;
    Answer = [&] {
      const int answer = next < row.Answers.size() ? row.Answers[next++] : IDIGNORE;
      if (answer != 0)
        return answer;
      held.Release();
      return IDRETRY;
    };
    EXPECT_EQ(row.Error, Extract(L"$DESTZorb.exe", L"Zorb.exe"));
    held.Release();
    EXPECT_EQ(row.Answers.size(), Questions.size());
    for (const TQuestion& question : Questions) {
      EXPECT_EQ(target + L" is in use.", question.Text);
      EXPECT_EQ(L"", question.Caption);
      EXPECT_EQ(UINT(0x132), question.Flags);  // abort, retry, ignore; warning; retry the default
      EXPECT_TRUE(question.OnMainThread);
    }
    EXPECT_EQ(row.Target, FDir.ReadFile(L"Zorb\\Zorb.exe"));
    EXPECT_EQ(row.Bak != nullptr, kpFileExists(target + L".bak"));
    if (row.Bak != nullptr) {
      EXPECT_EQ(row.Bak, FDir.ReadFile(L"Zorb\\Zorb.exe.bak"));
    }
  }
}

// Nobody answers in an unattended run: a held target is tried again a few times, then the run
// stops with the abort's message, and no question is ever shown.
TEST_F(SetupCoreExtract, AnUnattendedRunWaitsForAHeldTargetThenGivesUp) {
  Open({{L"Zorb.exe", "the new program"}});
  const std::wstring target = Dest() + L"Zorb.exe";
  FDir.WriteFile(L"Zorb\\Zorb.exe", "the old program");
  {
    THeld held(target, FILE_SHARE_READ);
    EXPECT_EQ(target + L"\r\nStopped at " + target + L".", Extract(L"$DESTZorb.exe", L"Zorb.exe"));
  }
  EXPECT_TRUE(Questions.empty());
  EXPECT_EQ("the old program", FDir.ReadFile(L"Zorb\\Zorb.exe"));

  // Let go while the run waits (at its own pace): the new file is written.
  SetupHeldFileRetryDelay = kHeldFileRetryDelay;
  FDir.WriteFile(L"Zorb\\Zorb.exe", "the old program");
  auto held = std::make_unique<THeld>(target, FILE_SHARE_READ);
  std::thread release([&held] {
    Sleep(1000);
    held->Release();
  });
  EXPECT_EQ(L"", Extract(L"$DESTZorb.exe", L"Zorb.exe"));
  release.join();
  EXPECT_EQ("the new program", FDir.ReadFile(L"Zorb\\Zorb.exe"));
  EXPECT_TRUE(Questions.empty());
}

// The check before the old installation is deleted: only a target held so that it can be neither
// written over nor moved aside, and that differs from the package, holds the run up.
TEST_F(SetupCoreExtract, TheCheckBeforeDeletingWaitsOnlyForATargetThatCannotBeReplaced) {
  const std::wstring target = Dest() + L"Zorb.exe";
  struct TRow {
    const char* Case;
    bool Interactive;
    const char* Bytes;           // the target's bytes; null: no target
    DWORD Sharing;               // what the holder allows; ~0: nobody holds it
    std::vector<int> Answers;
    std::wstring Error;
    size_t Questions;
  } rows[] = {
      {"no target", false, nullptr, ~0u, {}, L"", 0},
      {"not held", false, "the old program", ~0u, {}, L"", 0},
      {"can be moved aside", false, "the old program", FILE_SHARE_READ | FILE_SHARE_DELETE, {}, L"", 0},
      {"the same bytes", false, "the new program", FILE_SHARE_READ, {}, L"", 0},
      {"unattended", false, "the old program", FILE_SHARE_READ, {}, target + L"\r\nStopped at " + target + L".", 0},
      {"not even readable", false, "the old program", 0, {}, target + L"\r\nStopped at " + target + L".", 0},
      {"abort", true, "the old program", FILE_SHARE_READ, {IDABORT}, target + L"\r\nStopped at " + target + L".", 1},
      {"ignore", true, "the old program", FILE_SHARE_READ, {IDRETRY, IDIGNORE}, L"", 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    Open({{L"Zorb.exe", "the new program"}}, L"", row.Interactive);
    DeleteFileW(target.c_str());
    if (row.Bytes != nullptr)
      FDir.WriteFile(L"Zorb\\Zorb.exe", row.Bytes);
    Questions.clear();
    size_t next = 0;
    Answer = [&] { return next < row.Answers.size() ? row.Answers[next++] : IDIGNORE; };
    std::unique_ptr<THeld> held;
    if (row.Sharing != ~0u)
      held = std::make_unique<THeld>(target, row.Sharing);
    EXPECT_EQ(row.Error, CheckReplaceable(L"$DESTZorb.exe", L"Zorb.exe"));
    EXPECT_EQ(row.Questions, Questions.size());
    if (row.Questions != 2)
      held.reset();
    if (row.Bytes != nullptr) {
      EXPECT_EQ(row.Bytes, FDir.ReadFile(L"Zorb\\Zorb.exe")) << "the check changes nothing";
    }
    // A target left as it is stays so: the extraction asks no second time.
    if (row.Questions == 2) {
      EXPECT_EQ(L"", Extract(L"$DESTZorb.exe", L"Zorb.exe"));
      EXPECT_EQ(2u, Questions.size());
      EXPECT_EQ("the old program", FDir.ReadFile(L"Zorb\\Zorb.exe"));
    }
  }
}

// A streamed package gives its files in its own order as it decodes them: the files of the other
// package keep their places in the list, and the package's fill the places its files had. A file
// whose bytes went by already is decoded again; a held target with the same bytes is passed by.
TEST_F(SetupCoreExtract, AStreamedPackageIsWrittenInTheOrderOfItsStream) {
  const std::string large = LargeBytes();
  const TTestFiles product{{L"a.bin", large}, {L"b.txt", "bee"}, {L"c.txt", "sea"}, {L"Empty.cfg", ""}};
  const std::vector<std::pair<std::wstring, std::wstring>> list{
      {L"c.txt", L"c.txt"},        {L"lang.lng", L"english.lng"}, {L"a.bin", L"a.bin"},
      {L"b.txt", L"b.txt"},        {L"Sub\\copy.bin", L"a.bin"},  {L"Empty.cfg", L"Empty.cfg"},
      {L"Sub\\d.txt", L"b.txt"}};
  struct TRow {
    const char* Case;
    bool Streamed;
    std::vector<std::wstring> Order;  // b.txt is there already
  } rows[] = {
      {"held", false, {L"c.txt", L"lang.lng", L"a.bin", L"Sub\\copy.bin", L"Empty.cfg", L"Sub\\d.txt"}},
      {"streamed", true, {L"a.bin", L"lang.lng", L"Sub\\copy.bin", L"Sub\\d.txt", L"c.txt", L"Empty.cfg"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    kpDeleteDirectory(Dest(), true);
    CreateDirectoryW(Dest().c_str(), nullptr);
    if (row.Streamed)
      OpenStreamed(product);
    else
      Open(product);
    FDir.WriteFile(L"Zorb\\b.txt", "bee");
    std::vector<std::wstring> written;
    {
      THeld held(Dest() + L"b.txt", FILE_SHARE_READ);
      EXPECT_EQ(L"", ExtractFiles(list, written));
    }
    EXPECT_EQ(row.Order, written);
    EXPECT_TRUE(large == FDir.ReadFile(L"Zorb\\a.bin"));
    EXPECT_TRUE(large == FDir.ReadFile(L"Zorb\\Sub\\copy.bin"));
    EXPECT_EQ("bee", FDir.ReadFile(L"Zorb\\Sub\\d.txt"));
    EXPECT_EQ("sea", FDir.ReadFile(L"Zorb\\c.txt"));
    EXPECT_EQ("", FDir.ReadFile(L"Zorb\\Empty.cfg"));
    EXPECT_EQ(TestLanguage("English", 1033, "", kHeldFileLanguage), FDir.ReadFile(L"Zorb\\lang.lng"));
    EXPECT_FALSE(kpFileExists(Dest() + L"b.txt.bak"));
    EXPECT_TRUE(Questions.empty());
  }
}

// The first file that fails ends the run with its error: what came before it stays, nothing after
// it is written. A package that changes under the run after it was checked fails it as well.
TEST_F(SetupCoreExtract, AStreamedExtractionStopsAtItsFirstFailure) {
  const std::string large = LargeBytes();
  const TTestFiles product{{L"a.bin", large}, {L"b.txt", "bee"}, {L"c.txt", "sea"}};
  {
    OpenStreamed(product);
    std::vector<std::wstring> written;
    EXPECT_EQ(Dest() + L"gone.txt\r\nCannot locate \"gone.txt\" file in setup archive",
              ExtractFiles({{L"a.bin", L"a.bin"}, {L"gone.txt", L"gone.txt"}, {L"b.txt", L"b.txt"}}, written));
    EXPECT_EQ(std::vector<std::wstring>{L"a.bin"}, written);
  }
  kpDeleteDirectory(Dest(), true);
  TSetupPackageStreams streams;
  streams.Setup = BuildTestPackage(TestSetupFiles({{L"english.lng", TestLanguage("English", 1033, "", kHeldFileLanguage)}}));
  TOwned<TMemoryStream> package = BuildTestPackage(product);
  TMemoryStream& changing = *package;
  streams.Product = std::move(package);
  OpenOver(std::move(streams), L"", false, true);
  static_cast<uint8_t*>(changing.Memory())[changing.Size() / 2] ^= 0x55;
  std::vector<std::wstring> written;
  const std::wstring error =
      ExtractFiles({{L"a.bin", L"a.bin"}, {L"b.txt", L"b.txt"}, {L"c.txt", L"c.txt"}}, written);
  EXPECT_NE(std::wstring::npos, error.find(L"Package was corrupted")) << Narrow(error);
}
