#pragma once
// Diagnostic log: one UTF-8 line per entry (no byte-order mark, only ever appended to):
//   <thread>\t<yyyy.MM.dd hh:mm:ss.zzz>\t<D/ or E/><tag>:\t<text>\r\n
// where <thread> is "Main" or the decimal thread id, and the time is local, with the user's time
// separator. An exception entry may be followed by its stack trace between two lines of 74 "-".
// Any thread may log; one lock keeps every entry, open to close, apart from the others.
//
// Lifecycle: kpStartLogger() after kpStartPlatformThreads, kpStopLogger() before
// kpStopPlatformThreads. While the file name is empty (the default) nothing is written.
#include "Platform.Exceptions.h"
#include "Platform.Format.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

enum class TKelpLogLevel : uint8_t { Normal = 0, Error = 1 };

// The log file's full name; empty (the default) writes nothing. Safe from any thread.
std::wstring kpLogFileName();
void kpSetLogFileName(const std::wstring& fileName);

// Fills Stack with E's stack trace; leaving it empty means none is known.
using TKelpLogStackTraceHook = void (*)(const std::exception& e, std::wstring& stack);
extern TKelpLogStackTraceHook kpLogStackTraceHook;

// Makes the logger's lock and routes ApplicationHandleException (exceptions of queued calls and
// of window procedures) into the log with the tag "App". Calling it twice does nothing.
void kpStartLogger();
// Waits for the entries being written, then restores the previous ApplicationHandleException,
// frees the lock and clears the file name. Entries that arrive later are dropped.
void kpStopLogger() noexcept;

// Writes one entry whose text is Format applied to Args. Nothing when LogFileName is empty or
// the logger is not started; a format that does not fit its arguments, a file that cannot be
// opened and every other failure lose the entry silently.
void kpLogFmt(const std::wstring& logFileName, std::wstring_view tag, std::wstring_view format,
              std::initializer_list<TFormatArg> args = {}, TKelpLogLevel level = TKelpLogLevel::Normal) noexcept;

// Writes an error entry "[<class>] <message>" (E's ClassName and Message), preceded by
// "<Context>: " and followed by " at <Location>" when those are not empty, then the stack-trace
// block when one is known. Never raises (it runs inside catch handlers); failures lose the entry.
void kpLogException(const std::wstring& logFileName, std::wstring_view tag, const Exception& e,
                    std::wstring_view context = {}, std::wstring_view location = {}) noexcept;
// The same for a caught exception of any kind: the platform's as above, other std::exceptions
// give their type and what(), one that is no std::exception is logged as "[unknown exception] "
// with an empty message.
void kpLogException(const std::wstring& logFileName, std::wstring_view tag, std::exception_ptr e,
                    std::wstring_view context = {}, std::wstring_view location = {}) noexcept;
