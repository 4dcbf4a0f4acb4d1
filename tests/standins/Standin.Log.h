#pragma once
// The log that every stand-in writes: one UTF-8 line per event, appended to the file named by the
// environment variable ZORB_STANDIN_LOG. Without the variable nothing is logged.
#include "Platform.Config.h"

#include <string_view>

// Appends Line and CR LF in one write, so processes that log at once never mix their lines.
// Failures are ignored: a stand-in must behave the same whether or not it can log.
void StandinLog(std::wstring_view line);
