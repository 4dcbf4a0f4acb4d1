#include "Standin.Support.h"

#include "Platform.Format.h"

#include <algorithm>

std::wstring StandinPath(const std::wstring& fileName) {
  std::wstring path = std::wstring(ZORB_STANDINS) + fileName;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

TStandinLog::TStandinLog() { SetEnvironmentVariableW(L"ZORB_STANDIN_LOG", FDir.File(L"standin.log").c_str()); }

TStandinLog::~TStandinLog() { SetEnvironmentVariableW(L"ZORB_STANDIN_LOG", nullptr); }

std::vector<std::wstring> TStandinLog::Lines() const {
  const std::wstring text = kpUtf8ToWide(FDir.ReadFile(L"standin.log"));
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(L"\r\n", start);
    // Without a final line break, end is npos and the rest of the text is taken; "a\r\nb\r\n"
    // gives two lines and no empty third.
    lines.push_back(text.substr(start, end - start));
    start = end == std::wstring::npos ? text.size() : end + 2;
  }
  return lines;
}

TChildProcess::TChildProcess(const std::wstring& commandLine, bool withPipes) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE childInput = nullptr, childOutput = nullptr;
  if (withPipes) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    CreatePipe(&childInput, &FInput, &inheritable, 0);
    CreatePipe(&FOutput, &childOutput, &inheritable, 0);
    // The child must not inherit our ends: holding a write end of its own input, it would never
    // see that input end.
    SetHandleInformation(FInput, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(FOutput, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  // CreateProcessW may write to the command line buffer, so it gets a copy.
  std::wstring line = commandLine;
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, withPipes, 0, nullptr, nullptr, &startup, &FInfo))
      << Narrow(commandLine) << " error " << GetLastError();
  if (withPipes) {
    // While we hold the child's output end, ReadLine would block after the child exits instead of
    // seeing the end.
    CloseHandle(childInput);
    CloseHandle(childOutput);
  }
}

TChildProcess::~TChildProcess() {
  CloseInput();
  if (FOutput != nullptr)
    CloseHandle(FOutput);
  if (FInfo.hProcess != nullptr) {
    if (WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(FInfo.hProcess, 1);
    CloseHandle(FInfo.hProcess);
    CloseHandle(FInfo.hThread);
  }
}

DWORD TChildProcess::Wait() {
  DWORD code = ~DWORD(0);
  if (FInfo.hProcess != nullptr && WaitForSingleObject(FInfo.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(FInfo.hProcess, &code);
  return code;
}

std::string TChildProcess::ReadLine() {
  std::string line;
  char c = 0;
  DWORD read = 0;
  // Reading single bytes leaves whatever follows the line break in the pipe for the next call.
  while (ReadFile(FOutput, &c, 1, &read, nullptr) && read == 1 && c != '\n')
    line += c;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

void TChildProcess::CloseInput() {
  if (FInput != nullptr)
    CloseHandle(FInput);
  FInput = nullptr;
}
