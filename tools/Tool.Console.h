#pragma once
// The frame the command-line tools share: their output and the outermost failure handling.
#include <string>

// Writes Line and a line end to standard output as UTF-8. Standard output is fully buffered
// (under Wine an unbuffered line costs about a millisecond wherever the output goes), so
// whatever is printed this way keeps its order with the tool's other output.
void kpToolPrintLine(const std::wstring& line);

// Receives the message of a failure that reached the tool's frame.
using TToolErrorPrinter = void (*)(const std::wstring& message);

// What wmain does for every tool: system DLLs from System32 only, buffered standard output,
// Run's exit code; a failure that escapes Run is handed to PrintError (its message, or
// "unexpected failure" for anything that is no Exception) and gives exit code 1. Standard
// output is flushed before the return.
int kpRunTool(int argc, wchar_t** argv, int (*run)(int argc, wchar_t** argv), TToolErrorPrinter printError);
