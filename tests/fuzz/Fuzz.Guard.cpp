/*
 * Watches each fuzz input for crashes, hangs and heap use, and writes the report when one fails.
 * kpFuzzGuardStart installs the crash handlers and starts the watchdog thread; kpFuzzGuardBegin
 * then publishes the current input through gCurrent, and kpFuzzGuardEnd withdraws it. A crashing
 * thread leaves its details in atomics, signals an event and sleeps, while the watchdog reports
 * the published input and ends the process with code 3. A hang ends the same way once the input
 * has run past its time.
 */
#include "Fuzz.Guard.h"

#include "HeapCount.h"
#include "Platform.Config.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// ---- Reports ------------------------------------------------------------------------------------

namespace {

TFuzzGuardSettings gSettings;
std::atomic<const TFuzzCase*> gCurrent{nullptr};
std::atomic<ULONGLONG> gStartTick{0};
// Written by kpFuzzGuardBegin and read by kpFuzzGuardEnd, never by the watchdog, so it needs no
// atomic.
int64_t gLevelAtBegin = 0;
HANDLE gStopEvent = nullptr;
HANDLE gWatchdog = nullptr;

// A fixed buffer, so that a report needs no allocation in a crashed process.
class TReportWriter {
public:
  ~TReportWriter() { Flush(); }
  void Text(std::string_view text) {
    for (char ch : text)
      Char(ch);
  }
  void Char(char ch) {
    if (FLength == sizeof(FBuffer))
      Flush();
    FBuffer[FLength++] = ch;
  }
  void Hex(uint64_t value, int digits) {
    // Goes from the highest digit asked for down to the lowest: 0xAB with two digits gives 'a' at
    // shift 4, then 'b' at shift 0. Higher digits of a larger value are dropped.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      Char("0123456789abcdef"[(value >> shift) & 0xF]);
  }
  void Decimal(uint64_t value) {
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are written back in reverse. Testing at the end of the loop
    // makes 0 print as "0"; 24 places hold the 20 digits of the largest 64-bit value.
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0)
      Char(digits[--count]);
  }
  void Flush() {
    if (FLength > 0)
      kpFuzzWrite(std::string_view(FBuffer, FLength));
    FLength = 0;
  }

private:
  char FBuffer[4096];
  size_t FLength = 0;
};

// FNV-1a: the kept file's name follows from its content, so one input is kept once.
uint64_t ContentHash(const std::string& bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char byte : bytes)
    hash = (hash ^ byte) * 0x100000001B3ull;
  return hash;
}

// Appends to a string that must already be terminated, cutting the text so that the terminator
// still fits in the capacity. Each byte becomes one wide character, which is right for ASCII only.
void AppendWide(wchar_t* buffer, size_t capacity, const char* text) {
  size_t length = wcslen(buffer);
  while (*text != '\0' && length + 1 < capacity)
    buffer[length++] = static_cast<wchar_t>(static_cast<unsigned char>(*text++));
  buffer[length] = L'\0';
}

// KeepFolder\<target>-<content hash>.bin; the name is written into Name.
bool KeepInput(const TFuzzCase& fuzzCase, char (&name)[128]) {
  if (gSettings.KeepFolder.empty())
    return false;
  // The result is ignored because the call also fails when the folder already exists; a folder
  // that can't be used shows up when the file is created.
  CreateDirectoryW(gSettings.KeepFolder.c_str(), nullptr);
  std::snprintf(name, sizeof name, "%s-%016llx.bin", fuzzCase.Target.c_str(),
                static_cast<unsigned long long>(ContentHash(fuzzCase.Input)));
  wchar_t path[MAX_PATH * 2];
  wcsncpy(path, gSettings.KeepFolder.c_str(), MAX_PATH);
  // wcsncpy leaves no terminator when the folder has MAX_PATH characters or more, and AppendWide
  // needs one. The name follows directly, so KeepFolder has to end with a separator.
  path[MAX_PATH] = L'\0';
  AppendWide(path, MAX_PATH * 2, name);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, fuzzCase.Input.data(), static_cast<DWORD>(fuzzCase.Input.size()), &written, nullptr) &&
      written == fuzzCase.Input.size();
  CloseHandle(file);
  return ok;
}

// Sixteen bytes a row, each row led by its offset in hexadecimal: 18 bytes give row 000000 with
// sixteen and row 000010 with two.
void WriteHexDump(TReportWriter& out, const std::string& bytes) {
  for (size_t row = 0; row < bytes.size(); row += 16) {
    out.Text("  ");
    out.Hex(row, 6);
    out.Text(" ");
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      out.Char(' ');
      out.Hex(static_cast<unsigned char>(bytes[i]), 2);
    }
    out.Char('\n');
  }
}

const char* CrashName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case 0xC0000374: return "heap corruption";
    case 0xC0000409: return "stack buffer overrun";
    // Null means "not a crash" to OnException. A code added above ends the process even if the
    // reader has its own handler for it, as vectored handlers run before frame-based ones.
    default: return nullptr;
  }
}

// Reports the input being run (if any), then ends the process. Runs on the watchdog only.
[[noreturn]] void Die(const char* reason) {
  if (const TFuzzCase* current = gCurrent.load()) {
    kpFuzzReportFailure(*current, reason);
  } else {
    // The writer lives in this block so that its destructor flushes the text before
    // TerminateProcess, which runs no destructors.
    TReportWriter out;
    out.Text("FAIL outside any input: ");
    out.Text(reason);
    out.Char('\n');
  }
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;)
    Sleep(INFINITE);
}

// A crashed thread may have almost no stack left (an overflow above all): it only notes what
// happened and lets the watchdog, on a stack of its own, write the report and end the process.
std::atomic<const char*> gCrashName{nullptr};
std::atomic<DWORD> gCrashCode{0};
std::atomic<void*> gCrashAddress{nullptr};
HANDLE gCrashEvent = nullptr;

// The first crash wins the exchange; a later one changes nothing and just sleeps. Code and address
// are stored before the event is set, so the watchdog finds them complete. The thread must never
// return from here: its stack may hold the input that is about to be reported.
[[noreturn]] void HandOverCrash(const char* name, DWORD code, void* address) {
  const char* expected = nullptr;
  if (gCrashName.compare_exchange_strong(expected, name)) {
    gCrashCode.store(code);
    gCrashAddress.store(address);
    SetEvent(gCrashEvent);
  }
  for (;;)
    Sleep(INFINITE);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  const char* name = CrashName(code);
  if (name == nullptr)  // C++ throws and the system's own first-chance exceptions pass on
    return EXCEPTION_CONTINUE_SEARCH;
  HandOverCrash(name, code, info->ExceptionRecord->ExceptionAddress);
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info) {
  HandOverCrash("unhandled exception", info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
}

void OnAbort(int) { HandOverCrash("abort", 0, nullptr); }
void OnTerminate() {
  HandOverCrash("std::terminate (an exception left a noexcept function or a destructor)", 0, nullptr);
}

void DieOfCrash() {
  char reason[192];
  // Code 0 marks abort and terminate, which come without an exception record and so have no code
  // or address to print.
  if (gCrashCode.load() != 0)
    std::snprintf(reason, sizeof reason, "crash: %s (0x%08lx) at %p", gCrashName.load(),
                  static_cast<unsigned long>(gCrashCode.load()), gCrashAddress.load());
  else
    std::snprintf(reason, sizeof reason, "crash: %s", gCrashName.load());
  Die(reason);
}

DWORD WINAPI Watchdog(void*) {
  const HANDLE events[] = {gStopEvent, gCrashEvent};
  for (;;) {
    // The 50 ms timeout is also the polling step for hangs, so with a limit of 10000 ms one is
    // noticed at about 10050 ms at the latest. If both events are set, the lower index, the stop
    // event, is returned.
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, 50);
    if (woken == WAIT_OBJECT_0)
      return 0;
    if (woken == WAIT_OBJECT_0 + 1)
      DieOfCrash();
    // Between inputs no clock runs, so time spent making an input or writing a report is never
    // taken for a hang.
    if (gCurrent.load() == nullptr)
      continue;
    const ULONGLONG elapsed = GetTickCount64() - gStartTick.load();
    if (elapsed > gSettings.TimeoutMs) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "hang: still running after %lu ms",
                    static_cast<unsigned long>(gSettings.TimeoutMs));
      Die(reason);
    }
  }
}

}  // namespace

void kpFuzzWrite(std::string_view text) noexcept {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    // WriteFile may take only part of the text, so the loop goes on with the rest. Zero bytes
    // written would repeat forever, hence the return; an output error is dropped.
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
      return;
    text.remove_prefix(written);
  }
}

void kpFuzzReportFailure(const TFuzzCase& fuzzCase, const char* reason) noexcept {
  char kept[128] = "";
  // Kept first, so that the report can name the file. KeepInput fills in the name before it opens
  // the file, so only its result tells whether the input was saved.
  const bool isKept = KeepInput(fuzzCase, kept);
  TReportWriter out;
  out.Text("FAIL ");
  out.Text(fuzzCase.Target);
  out.Text(": ");
  out.Text(reason);
  // Inputs not made from a seed of their own, such as replayed files, have Seed 0 and get no line
  // on how to make them again.
  if (fuzzCase.Seed != 0) {
    out.Text("\n  input seed 0x");
    out.Hex(fuzzCase.Seed, 16);
    out.Text(" (again: zorb_fuzz ");
    out.Text(fuzzCase.Target);
    out.Text(" --input-seed 0x");
    out.Hex(fuzzCase.Seed, 16);
    out.Char(')');
  }
  out.Text("\n  made by: ");
  out.Text(fuzzCase.Mutations);
  if (isKept) {
    out.Text("\n  kept as: ");
    out.Text(kept);
  }
  out.Text("\n  input (");
  out.Decimal(fuzzCase.Input.size());
  out.Text(" bytes):\n");
  WriteHexDump(out, fuzzCase.Input);
}

void kpFuzzGuardStart(const TFuzzGuardSettings& settings) {
  gSettings = settings;
  // Room for the handler to run after the stack has overflowed.
  ULONG guarantee = 64 * 1024;
  // Applies to the calling thread only, so the inputs must run on the thread that calls
  // kpFuzzGuardStart.
  SetThreadStackGuarantee(&guarantee);
  // Keeps the system from showing an error box, which would hold up an unattended run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  AddVectoredExceptionHandler(1, &OnException);
  SetUnhandledExceptionFilter(&OnUnhandled);
  std::signal(SIGABRT, &OnAbort);
  std::set_terminate(&OnTerminate);
  gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gCrashEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gWatchdog = CreateThread(nullptr, 64 * 1024, &Watchdog, nullptr, 0, nullptr);
  if (gStopEvent == nullptr || gCrashEvent == nullptr || gWatchdog == nullptr) {
    kpFuzzWrite("cannot start the watchdog\n");
    std::exit(2);
  }
}

void kpFuzzGuardStop() noexcept {
  // The watchdog must have ended before the handles it waits on are closed.
  SetEvent(gStopEvent);
  WaitForSingleObject(gWatchdog, INFINITE);
  CloseHandle(gWatchdog);
  CloseHandle(gStopEvent);
  CloseHandle(gCrashEvent);
}

void kpFuzzGuardBegin(const TFuzzCase& fuzzCase, int64_t memoryBound) noexcept {
  gLevelAtBegin = kpHeapInUse();
  kpHeapStart(gLevelAtBegin + memoryBound);
  // The start time is stored before the input is published; the other way round the watchdog could
  // measure the new input against the old start and report a false hang.
  gStartTick.store(GetTickCount64());
  gCurrent.store(&fuzzCase);
}

TFuzzMemoryUse kpFuzzGuardEnd() noexcept {
  // Withdrawn first, so that the rest of the bookkeeping no longer counts as running time.
  gCurrent.store(nullptr);
  kpHeapStop();
  TFuzzMemoryUse use;
  use.Peak = kpHeapPeak() - gLevelAtBegin;
  // Relative to the level at the start: 5300 bytes now against 5000 then gives 300. Negative when
  // the input freed more than it left behind.
  use.Kept = kpHeapInUse() - gLevelAtBegin;
  use.Refused = kpHeapRefused();
  return use;
}
