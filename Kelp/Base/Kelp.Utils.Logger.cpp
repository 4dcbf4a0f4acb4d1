#include "Kelp.Utils.Logger.h"

#include "Kelp.Threading.h"
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Handles.h"

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

TKelpLogStackTraceHook kpLogStackTraceHook = nullptr;

namespace {

const wchar_t StackSeparator[] = L"--------------------------------------------------------------------------";
static_assert(sizeof(StackSeparator) / sizeof(wchar_t) - 1 == 74);

// Opens for reading and writing, others may only read, so an entry is never written into.
const uint16_t LogOpenMode = fmOpenReadWrite | fmShareDenyWrite;

std::mutex GFileNameLock;
std::wstring GFileName;
// Any thread may log while the main thread stops the logger: the gate lets the lock be freed only
// once no entry is being written.
TKelpServiceGate GLoggerGate;
std::atomic<TKelpCriticalSection*> GLoggerLock{nullptr};
TApplicationExceptionHandler GPreviousHandler = nullptr;

void LogApplicationException(std::exception_ptr error) {
  kpLogException(kpLogFileName(), L"App", error);
}

std::wstring Digits(unsigned value, size_t width) {
  std::wstring text = UIntToStr(value);
  if (text.size() < width)
    text.insert(0, width - text.size(), L'0');
  return text;
}

std::wstring TimeSeparator() {
  wchar_t buffer[8] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, buffer, 8) > 1)
    return buffer;
  return L":";
}

// yyyy.MM.dd hh:mm:ss.zzz in local time.
std::wstring TimeStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring separator = TimeSeparator();
  return Digits(now.wYear, 4) + L'.' + Digits(now.wMonth, 2) + L'.' + Digits(now.wDay, 2) + L' ' +
         Digits(now.wHour, 2) + separator + Digits(now.wMinute, 2) + separator + Digits(now.wSecond, 2) + L'.' +
         Digits(now.wMilliseconds, 3);
}

std::wstring EntryLine(std::wstring_view tag, std::wstring_view text, TKelpLogLevel level) {
  std::wstring line = TKelpThread::GetThreadName(GetCurrentThreadId());
  line += L'\t';
  line += TimeStamp();
  line += L'\t';
  line += level == TKelpLogLevel::Error ? L"E/" : L"D/";
  line += tag;
  line += L":\t";
  line += text;
  line += L"\r\n";
  return line;
}

// The whole entry goes out under the one lock; a file that cannot be opened loses it.
void AppendEntry(const std::wstring& logFileName, const std::wstring& entry) {
  TKelpServiceGate::TCall call(GLoggerGate);
  if (!call.Passed())
    return;
  std::string bytes = kpWideToUtf8(entry);
  TKelpSectionGuard guard(*GLoggerLock.load(std::memory_order_acquire));
  TFileHandle file(kpFileCreate(logFileName, LogOpenMode, 0, true));
  if (!file)
    return;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_END))
    return;
  DWORD written = 0;
  WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The readable form of a type's mangled name, for the names exceptions have: a class at namespace
// scope, "9TypeError", "St13runtime_error", "NSt10filesystem7__cxx1116filesystem_errorE". Anything
// else (a template's instance, say) stays as it is: the run time's full demangler is some 45 KB
// that nothing else of the program needs.
std::string ReadableTypeName(std::string_view mangled) {
  std::string_view rest = mangled;
  const bool nested = rest.starts_with('N');
  if (nested)
    rest.remove_prefix(1);
  std::string name;
  auto append = [&name](std::string_view part) {
    if (!name.empty())
      name += "::";
    name += part == "_GLOBAL__N_1" ? std::string_view("(anonymous namespace)") : part;
  };
  if (rest.starts_with("St")) {
    append("std");
    rest.remove_prefix(2);
  }
  do {
    size_t length = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9')
      length = length * 10 + static_cast<size_t>(rest[digits++] - '0');
    if (digits == 0 || length == 0 || length > rest.size() - digits)
      return std::string(mangled);
    append(rest.substr(digits, length));
    rest.remove_prefix(digits + length);
  } while (nested && !rest.empty() && rest != "E");
  if (nested ? rest != "E" : !rest.empty())
    return std::string(mangled);
  return name;
}

// The type of the exception being handled, for a std::exception that is not the platform's (those
// name themselves). The build has no run-time type information, but what is thrown keeps its type.
std::wstring HandledTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr)
    return L"std::exception";
  return kpUtf8ToWide(ReadableTypeName(type->name()));
}

void WriteException(const std::wstring& logFileName, std::wstring_view tag, std::wstring_view className,
                    std::wstring_view message, std::wstring_view stack, std::wstring_view context,
                    std::wstring_view location) {
  std::wstring text = Format(L"[%s] %s", className, message);
  if (!context.empty())
    text = std::wstring(context) + L": " + text;
  if (!location.empty())
    text += std::wstring(L" at ") + std::wstring(location);
  std::wstring entry = EntryLine(tag, text, TKelpLogLevel::Error);
  if (!stack.empty()) {
    entry += StackSeparator;
    entry += L"\r\n";
    entry += stack;
    entry += L"\r\n";
    entry += StackSeparator;
    entry += L"\r\n";
  }
  AppendEntry(logFileName, entry);
}

// Exceptions record no stack trace of their own, so without a hook no block follows the line.
void WriteError(const std::wstring& logFileName, std::wstring_view tag, const std::exception& e,
                std::wstring_view className, std::wstring_view message, std::wstring_view context,
                std::wstring_view location) {
  std::wstring stack;
  if (TKelpLogStackTraceHook hook = kpLogStackTraceHook)
    hook(e, stack);
  WriteException(logFileName, tag, className, message, stack, context, location);
}

}  // namespace

std::wstring kpLogFileName() {
  std::lock_guard<std::mutex> guard(GFileNameLock);
  return GFileName;
}

void kpSetLogFileName(const std::wstring& fileName) {
  std::lock_guard<std::mutex> guard(GFileNameLock);
  GFileName = fileName;
}

void kpStartLogger() {
  if (GLoggerGate.IsOpen())
    return;
  GLoggerLock.store(new TKelpCriticalSection(nullptr, L"Logger"), std::memory_order_release);
  GPreviousHandler = ApplicationHandleException;
  ApplicationHandleException = &LogApplicationException;
  GLoggerGate.Open();
}

void kpStopLogger() noexcept {
  if (!GLoggerGate.IsOpen())
    return;
  GLoggerGate.Close();
  if (ApplicationHandleException == &LogApplicationException)
    ApplicationHandleException = GPreviousHandler;
  GPreviousHandler = nullptr;
  delete GLoggerLock.exchange(nullptr);
  kpSetLogFileName(L"");
}

void kpLogFmt(const std::wstring& logFileName, std::wstring_view tag, std::wstring_view format,
              std::initializer_list<TFormatArg> args, TKelpLogLevel level) noexcept {
  if (logFileName.empty())
    return;
  try {
    AppendEntry(logFileName, EntryLine(tag, FormatList(format, args), level));
  } catch (...) {
  }
}

void kpLogException(const std::wstring& logFileName, std::wstring_view tag, const Exception& e,
                    std::wstring_view context, std::wstring_view location) noexcept {
  if (logFileName.empty())
    return;
  try {
    WriteError(logFileName, tag, e, e.ClassName(), e.Message(), context, location);
  } catch (...) {
  }
}

void kpLogException(const std::wstring& logFileName, std::wstring_view tag, std::exception_ptr e,
                    std::wstring_view context, std::wstring_view location) noexcept {
  if (logFileName.empty() || !e)
    return;
  try {
    std::rethrow_exception(e);
  } catch (const Exception& error) {
    kpLogException(logFileName, tag, error, context, location);
  } catch (const std::exception& error) {
    try {
      WriteError(logFileName, tag, error, HandledTypeName(), kpUtf8ToWide(error.what()), context, location);
    } catch (...) {
    }
  } catch (...) {
    try {
      WriteException(logFileName, tag, L"unknown exception", L"", L"", context, location);
    } catch (...) {
    }
  }
}
