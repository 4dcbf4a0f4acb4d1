#pragma once
// Running the stand-ins from tests: their paths in the build and the log they write.
#include "TestSupport.h"

#include <string>
#include <vector>

// The full path of a stand-in built into the build's standins folder.
std::wstring StandinPath(const std::wstring& fileName);

// Points ZORB_STANDIN_LOG at a fresh file for the scope, so the stand-ins that this process
// starts or loads log there; the variable is removed at scope end.
class TStandinLog {
public:
  TStandinLog();
  ~TStandinLog();
  TStandinLog(const TStandinLog&) = delete;
  TStandinLog& operator=(const TStandinLog&) = delete;

  const TTempDir& Dir() const { return FDir; }
  std::vector<std::wstring> Lines() const;  // the log's lines without their CR LF

private:
  TTempDir FDir;
};

// A child process started with CommandLine exactly as given; its handles close at scope end.
class TChildProcess {
public:
  // Standard input and output become pipes when WithPipes is set.
  explicit TChildProcess(const std::wstring& commandLine, bool withPipes = false);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Waits up to 30 s for the end; returns the exit code, or ~0 when the child is still running.
  DWORD Wait();
  // One line of the child's standard output, without its line break (empty at its end).
  std::string ReadLine();
  // Closes the child's standard input.
  void CloseInput();

private:
  PROCESS_INFORMATION FInfo{};
  HANDLE FInput = nullptr;   // our end of the child's standard input
  HANDLE FOutput = nullptr;  // our end of the child's standard output
};
