/*
 * Checks the logger through files it really writes in temporary directories and then reads back.
 * TLogScope points the process-wide log setting at a fresh file, SplitLines cuts the bytes at CR
 * LF, and ParseLine takes an entry apart into thread, level, tag and text. The setting, the stack
 * trace hook, the application's OnException and the started state of the logger are shared by the
 * whole process, so a test that changes one puts it back. Threads are joined before the file is
 * read, so their entries are complete by then.
 */
#include "Kelp.Utils.Logger.h"

#include "Kelp.Threading.h"
#include "Platform.Forms.h"
#include "TestSupport.h"

#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Exceptions of the program's own kinds that are no platform exceptions, named in the log by their
// types' names.
struct TLoggedLocalError : std::exception {
  const char* what() const noexcept override { return "local"; }
};
template <class T>
struct TLoggedTemplateError : std::exception {
  const char* what() const noexcept override { return "templated"; }
};

// thread, time "yyyy.MM.dd hh:mm:ss.zzz" (the time separator is the user's), mark and tag, text
const std::regex LinePattern(
    R"(^(Main|[0-9]+)\t[0-9]{4}\.[0-9]{2}\.[0-9]{2} [0-9]{2}[^0-9\t][0-9]{2}[^0-9\t][0-9]{2}\.[0-9]{3}\t([DE])/([^:\t]*):\t(.*)$)");

// The four groups of LinePattern in their order. All four are empty when the line did not match.
struct TLogLine {
  std::string Thread, Level, Tag, Text;
};

// For "a\r\nb\r\n" the breaks are found at 1 and 4, start moves to 3 and then to 6, which is the
// size, so the check passes. Text behind the last break is not returned but leaves start short of
// the size and fails the test. An empty text gives no lines and passes.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(text.size(), start) << "the log does not end in CR LF";
  return lines;
}

// A mismatch records a failure but does not stop the test: the caller goes on with empty fields.
// ADD_FAILURE is used because the ASSERT macros cannot return from a function with a result.
TLogLine ParseLine(const std::string& line) {
  std::smatch match;
  // The whole line has to match. The dot in the last group takes no CR or LF, so a lone line break
  // inside an entry is a mismatch too.
  if (!std::regex_match(line, match, LinePattern)) {
    ADD_FAILURE() << "not a log line: " << line;
    return {};
  }
  return {match[1], match[2], match[3], match[4]};
}

// A log file of its own for the test; the setting is empty again afterwards.
class TLogScope {
public:
  // Only the name is set here. The test of an existing file relies on that, as it creates the file
  // itself with CREATE_NEW.
  TLogScope() : FName(FDir.File(L"test.log")) { kpSetLogFileName(FName); }
  // The body runs before the members are destroyed, so the setting no longer names the file when
  // FDir goes.
  ~TLogScope() { kpSetLogFileName(L""); }
  const std::wstring& Name() const { return FName; }
  std::string Read() const { return FDir.ReadFile(L"test.log"); }

private:
  // Has to stay declared before FName, whose initializer asks it for the path.
  TTempDir FDir;
  std::wstring FName;
};

// At namespace scope, so that a hook lambda without captures can count in it. The test using it
// sets it to zero first.
int GStackHookCalls = 0;

}  // namespace

TEST(KelpUtilsLogger, LinesFromTheMainThreadAndAWorker) {
  TLogScope log;
  kpLogFmt(kpLogFileName(), L"Shell", L"ShellOpen(%s,%s)=%d", {L"open", L"C:\\a b", 5});
  std::string workerId;
  // The worker starts after the main thread's entry is written and is joined before the file is
  // read. That fixes the order of the two lines and makes workerId readable without a lock.
  std::thread worker([&] {
    workerId = std::to_string(GetCurrentThreadId());
    kpLogFmt(kpLogFileName(), L"CmdLine", L"Gr\u00FC\u00DFe");
  });
  worker.join();
  std::string bytes = log.Read();
  ASSERT_GE(bytes.size(), 3u);
  // An entry must start at the first byte of the file, without a UTF-8 byte order mark before it.
  EXPECT_NE("\xEF\xBB\xBF", bytes.substr(0, 3));
  std::vector<std::string> lines = SplitLines(bytes);
  ASSERT_EQ(2u, lines.size());
  TLogLine main = ParseLine(lines[0]);
  EXPECT_EQ("Main", main.Thread);
  EXPECT_EQ("D", main.Level);
  EXPECT_EQ("Shell", main.Tag);
  EXPECT_EQ("ShellOpen(open,C:\\a b)=5", main.Text);
  EXPECT_EQ(0u, lines[0].find("Main\t"));
  TLogLine other = ParseLine(lines[1]);
  EXPECT_EQ(workerId, other.Thread);
  EXPECT_EQ("CmdLine", other.Tag);
  // The log is UTF-8: U+00FC becomes C3 BC and U+00DF becomes C3 9F. The literal is split before
  // the "e" because that letter is a hex digit and would be read as part of the escape.
  EXPECT_EQ("Gr\xC3\xBC\xC3\x9F" "e", other.Text);
}

TEST(KelpUtilsLogger, AnExistingFileIsAppendedToAndABadFormatWritesNothing) {
  TLogScope log;
  {
    // Opened without sharing, so the handle must be closed before the logger can open the same
    // file.
    HANDLE file = CreateFileW(log.Name().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written;
    WriteFile(file, "old\r\n", 5, &written, nullptr);
    CloseHandle(file);
  }
  // The first call gives a string to %d and the second has one argument for two placeholders.
  // Neither may leave a partial line, so after the third call the file holds just "old" and "new".
  kpLogFmt(log.Name(), L"T", L"%d items", {L"not a number"});
  kpLogFmt(log.Name(), L"T", L"%s and %s", {L"one"});
  kpLogFmt(log.Name(), L"T", L"new");
  std::vector<std::string> lines = SplitLines(log.Read());
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("old", lines[0]);
  EXPECT_EQ("new", ParseLine(lines[1]).Text);
}

TEST(KelpUtilsLogger, AnEmptyFileNameDoesNothing) {
  GStackHookCalls = 0;
  // The counter shows that with an empty file name the exception overloads return without even
  // asking for a stack trace.
  kpLogStackTraceHook = [](const std::exception&, std::wstring&) { ++GStackHookCalls; };
  kpLogFmt(L"", L"T", L"text");
  kpLogException(L"", L"T", EInvalidOperation(L"bar"), L"X");
  kpLogException(L"", L"T", std::make_exception_ptr(EInvalidOperation(L"bar")));
  kpLogStackTraceHook = nullptr;
  EXPECT_EQ(0, GStackHookCalls);
  EXPECT_EQ(L"", kpLogFileName());
}

// The expected text is the context and ": " if there is a context, then the type in brackets and
// the message, then " at " and the location if there is one. With an empty message, "Ctx: [EAbort]
// at Here" keeps the spaces of both sides. The integer carries neither a type name nor a message,
// so its entry ends in a space.
TEST(KelpUtilsLogger, ExceptionEntries) {
  struct TCase {
    const char* Name;
    std::exception_ptr Error;
    const wchar_t* Context;
    const wchar_t* Location;
    const char* Text;
  };
  const TCase cases[] = {
      {"context only", std::make_exception_ptr(EInvalidOperation(L"bar")), L"X", L"", "X: [EInvalidOperation] bar"},
      {"location only", std::make_exception_ptr(EConvertError(L"bad")), L"", L"Load", "[EConvertError] bad at Load"},
      {"both", std::make_exception_ptr(EAbort(L"")), L"Ctx", L"Here", "Ctx: [EAbort]  at Here"},
      // A text with placeholders is data, not a format.
      {"placeholders in the message", std::make_exception_ptr(EAbort(L"100%s %d")), L"", L"", "[EAbort] 100%s %d"},
      {"standard exception", std::make_exception_ptr(std::runtime_error("boom")), L"", L"",
       "[std::runtime_error] boom"},
      {"standard exception without a message", std::make_exception_ptr(std::bad_alloc()), L"", L"",
       "[std::bad_alloc] std::bad_alloc"},
      {"a class of an unnamed namespace", std::make_exception_ptr(TLoggedLocalError()), L"", L"",
       "[(anonymous namespace)::TLoggedLocalError] local"},
      // A name the log does not spell out keeps the form the compiler gave it.
      {"a template's instance", std::make_exception_ptr(TLoggedTemplateError<int>()), L"", L"",
       "[N12_GLOBAL__N_120TLoggedTemplateErrorIiEE] templated"},
      {"not an exception class", std::make_exception_ptr(42), L"", L"", "[unknown exception] "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new file for each case, so that exactly one line is expected every time.
    TLogScope log;
    kpLogException(log.Name(), L"App", c.Error, c.Context, c.Location);
    std::vector<std::string> lines = SplitLines(log.Read());
    ASSERT_EQ(1u, lines.size());  // no stack trace is recorded, so no block follows
    TLogLine line = ParseLine(lines[0]);
    EXPECT_EQ("E", line.Level);
    EXPECT_EQ("App", line.Tag);
    EXPECT_EQ(c.Text, line.Text);
  }
}

// Five lines are one entry, a separator, two frames and a separator. The hook's text has no line
// break at its end, yet the closing separator stands on a line of its own. The block's lines carry
// no thread, time or tag, so they are compared as they are and not parsed.
TEST(KelpUtilsLogger, AStackTraceFollowsBetweenSeparatorLines) {
  TLogScope log;
  kpLogStackTraceHook = [](const std::exception&, std::wstring& stack) { stack = L"frame 1\r\nframe 2"; };
  kpLogException(log.Name(), L"App", EInvalidOperation(L"bar"));
  // Taken back before the assertions, since a failing ASSERT leaves the test at once and would
  // keep the hook set for later tests.
  kpLogStackTraceHook = nullptr;
  std::vector<std::string> lines = SplitLines(log.Read());
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("[EInvalidOperation] bar", ParseLine(lines[0]).Text);
  EXPECT_EQ(std::string(74, '-'), lines[1]);
  EXPECT_EQ("frame 1", lines[2]);
  EXPECT_EQ("frame 2", lines[3]);
  EXPECT_EQ(std::string(74, '-'), lines[4]);
}

// Eight threads with 200 entries each must give 1600 whole lines. Entries of different threads may
// come in any order, but those of one thread must keep theirs.
TEST(KelpUtilsLogger, LinesOfManyThreadsNeverInterleave) {
  const int threadCount = 8;
  const int linesPerThread = 200;
  TLogScope log;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([t, &log] {
      for (int i = 0; i < linesPerThread; ++i)
        kpLogFmt(log.Name(), L"Load", L"thread %d line %d of a text long enough to be written in pieces",
                 {t, i});
    });
  for (std::thread& thread : threads)
    thread.join();
  std::vector<std::string> lines = SplitLines(log.Read());
  ASSERT_EQ(static_cast<size_t>(threadCount * linesPerThread), lines.size());
  // The line number expected next from each thread, indexed by the number in the text and not by
  // the thread id.
  std::vector<int> next(threadCount, 0);
  std::vector<std::string> ids(threadCount);
  const std::regex textPattern("thread ([0-9]+) line ([0-9]+) of a text long enough to be written in pieces");
  for (const std::string& text : lines) {
    TLogLine line = ParseLine(text);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line.Text, match, textPattern)) << text;
    int t = std::stoi(match[1]);
    // Checked before t is used as an index into next and ids.
    ASSERT_LT(t, threadCount);
    // Compares with the expected number and then advances it, so a lost, doubled or swapped entry
    // of a thread shows up here.
    EXPECT_EQ(next[t]++, std::stoi(match[2]));
    // The first entry of a thread fixes its id, and later ones must carry the same.
    if (ids[t].empty())
      ids[t] = line.Thread;
    EXPECT_EQ(ids[t], line.Thread);
  }
}

TEST(KelpUtilsLogger, ALongNameGoesThroughTheLongPathRule) {
  TTempDir dir;
  std::wstring folder = dir.Path() + std::wstring(120, L'a');
  std::wstring name = folder + L"\\" + std::wstring(150, L'b') + L".log";
  ASSERT_GE(name.size(), 260u);
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
  kpLogFmt(name, L"T", L"long");
  HANDLE file = CreateFileW((L"\\\\?\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // Zero-filled, and one byte less than its size is read, so strstr finds a terminator.
  char buffer[200] = {};
  DWORD read = 0;
  ReadFile(file, buffer, sizeof(buffer) - 1, &read, nullptr);
  CloseHandle(file);
  EXPECT_NE(nullptr, strstr(buffer, "D/T:\tlong\r\n"));
}

// Stopping the logger while another thread writes waits for that entry: the lock is never freed
// under a writer, and an entry that arrives after the stop is dropped.
TEST(KelpUtilsLogger, StoppingWhileAnotherThreadWritesWaitsForTheEntry) {
  TTempDir dir;
  const std::wstring name = dir.File(L"race.log");
  // Every round below starts the logger first, so it has to be stopped before the loop.
  kpStopLogger();
  size_t reports = 0;
  {
    TReportedErrors reported;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      while (!done)
        kpLogFmt(name, L"T", L"an entry that keeps the logger busy");
    });
    for (int round = 0; round < 100; ++round) {
      kpStartLogger();
      // Gives the writer time to be in the middle of an entry when the stop comes.
      Sleep(1);
      kpStopLogger();
    }
    // The writer is ended and joined before the reports are counted, so that an error from its
    // last entry is counted too.
    done = true;
    writer.join();
    reports = TReportedErrors::Messages().size();
  }
  // The loop leaves the logger stopped. It runs again here so that the stop below is what drops
  // the next entry.
  kpStartLogger();
  EXPECT_EQ(0u, reports);
  std::string before = dir.ReadFile(L"race.log");
  kpStopLogger();
  kpLogFmt(name, L"T", L"after the stop");
  EXPECT_EQ(before, dir.ReadFile(L"race.log"));
  // Leaves the logger running for the tests that follow.
  kpStartLogger();
}

namespace {

// A form whose WM_TIMER handler fails, and what the application's OnException heard.
class TFailingForm : public TForm {
  PLATFORM_CLASS(TFailingForm, TForm)
public:
  using TForm::TForm;
  std::vector<std::wstring> Caught;
  // The error is rethrown to get at its type. Only platform exceptions are recorded; another kind
  // would leave this method.
  void Catch(TObject*, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      Caught.push_back(e.Message());
    }
  }

protected:
  void WndProc(TMessage& message) override {
    // Only the timer message fails. The others go on to the base class, so the form can be created
    // and destroyed normally.
    if (message.Msg == WM_TIMER)
      throw EInvalidOperation(L"timer failed");
    inherited::WndProc(message);
  }
};

}  // namespace

TEST(KelpUtilsLogger, AnExceptionOfAFormsHandlerIsLoggedAndReachesTheApplicationOnce) {
  TLogScope log;
  kpStartPlatformForms();
  {
    TOwned<TFailingForm> form = MakeOwned<TFailingForm>();
    Application()->OnException = TExceptionEvent::Bind<&TFailingForm::Catch>(form.get());
    // No timer is running: the message is sent directly, so the handler has failed and OnException
    // has been called when this returns.
    SendMessageW(form->Handle(), WM_TIMER, 1, 0);
    EXPECT_EQ((std::vector<std::wstring>{L"timer failed"}), form->Caught);
    // The handler holds a plain pointer to the form and is therefore removed before the form is
    // destroyed at the end of the block. The forms are stopped only after that.
    Application()->OnException = TExceptionEvent();
  }
  kpStopPlatformForms();
  std::vector<std::string> lines = SplitLines(log.Read());
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("[EInvalidOperation] timer failed", ParseLine(lines[0]).Text);
}
