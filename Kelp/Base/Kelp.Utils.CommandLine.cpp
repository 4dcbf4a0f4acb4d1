#include "Kelp.Utils.CommandLine.h"

#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"

namespace {

template <class... TArgs>
void CmdLineLog(std::wstring_view format, const TArgs&... args) {
  kpLogFmt(kpLogFileName(), L"CmdLine", format, {TFormatArg(args)...});
}

using TCommand = TKelpCommandLineProcessor::TCommand;
using TCommands = TKelpCommandLineProcessor::TCommands;

bool IsNameChar(wchar_t ch) {
  return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L'-' ||
         ch == L'_';
}

// Ends a run of plain characters. A TAB does not: it stays inside the token and is trimmed only
// at its ends.
bool EndsPlainRun(wchar_t ch) {
  return ch == L'\0' || ch == L'\n' || ch == L'\r' || ch == L' ' || ch == L'"' || ch == L';';
}

// The scanner over one command line. The text is read up to its first NUL, like the system's.
class TCommandLineScanner {
public:
  TCommandLineScanner(TCommands& commands, const std::wstring& commandLine)
      : FCommands(commands), FText(commandLine.c_str()), FToken(kpGetStringBuilder(static_cast<int>(commandLine.size()))) {}

  void Run();

private:
  TCommands& FCommands;
  const wchar_t* FText;
  TKelpPooledStringBuilder FToken;
  TCommand* FCurrent = nullptr;
  bool FInValueList = false;

  void Flush();
  void PutParam(const std::wstring& value);
  TCommand* AddCommand(std::wstring name);
  const wchar_t* ScanQuoted(const wchar_t* p);
  const wchar_t* ScanSwitch(const wchar_t* p);
  const wchar_t* ScanPlain(const wchar_t* p);
};

void TCommandLineScanner::Run() {
  const wchar_t* p = FText;
  while (*p != L'\0') {
    switch (*p) {
      case L'\t':
      case L'\n':
      case L'\r':
        Flush();
        ++p;
        break;
      case L' ':
        Flush();
        // A switch written with "=" ends at the next space; one without keeps taking tokens.
        if (FInValueList) {
          FInValueList = false;
          FCurrent = nullptr;
        }
        ++p;
        break;
      case L'"':
        Flush();
        p = ScanQuoted(p);
        break;
      case L'-':
      case L'/':
        p = ScanSwitch(p);
        break;
      case L';':
        if (FInValueList)
          Flush();
        else
          FToken->Append(*p);
        ++p;
        break;
      default:
        p = ScanPlain(p);
        break;
    }
  }
  Flush();
}

void TCommandLineScanner::Flush() {
  if (FToken->Length() == 0)
    return;
  std::wstring token = FToken->ToString();
  FToken->SetLength(0);
  PutParam(token);
}

void TCommandLineScanner::PutParam(const std::wstring& value) {
  std::wstring trimmed = kpTrim(value);
  if (trimmed.empty())
    return;
  if (FCurrent == nullptr)
    FCurrent = AddCommand(std::wstring());
  // Most switches carry one value: its slot alone, not the list's first growth of four, which
  // would be the most of what a switch costs on a long command line.
  if (FCurrent->Capacity() == 0)
    FCurrent->SetCapacity(1);
  FCurrent->Add(trimmed);
  CmdLineLog(L"PutParam(%s, %s)", FCurrent->Name, trimmed);
}

TCommand* TCommandLineScanner::AddCommand(std::wstring name) {
  TOwned<TCommand> command = MakeOwned<TCommand>(std::move(name));
  FCommands.Add(command.get());
  return command.release();
}

// There is no escape: the value is everything up to the next double quote or the end.
const wchar_t* TCommandLineScanner::ScanQuoted(const wchar_t* p) {
  const wchar_t* first = p + 1;
  const wchar_t* last = first;
  while (*last != L'\0' && *last != L'"')
    ++last;
  PutParam(std::wstring(first, last));
  return *last == L'"' ? last + 1 : last;
}

// "-" and "/" open a switch only when the name run ends at the end, a space or "=": C:/x, a-b and
// /path\x stay plain tokens.
const wchar_t* TCommandLineScanner::ScanSwitch(const wchar_t* p) {
  const wchar_t* nameFirst = p + 1;
  const wchar_t* nameLast = nameFirst;
  while (IsNameChar(*nameLast))
    ++nameLast;
  wchar_t after = *nameLast;
  if (after != L'\0' && after != L' ' && after != L'=') {
    FToken->Append(*p);
    return p + 1;
  }
  Flush();
  FCurrent = AddCommand(std::wstring(nameFirst, nameLast));
  FInValueList = after == L'=';
  return FInValueList ? nameLast + 1 : nameLast;
}

const wchar_t* TCommandLineScanner::ScanPlain(const wchar_t* p) {
  const wchar_t* first = p;
  ++p;
  while (!EndsPlainRun(*p))
    ++p;
  FToken->Append(first, static_cast<int>(p - first));
  return p;
}

std::wstring JoinValues(const TCommand& command, const wchar_t* separator) {
  std::wstring result;
  for (int i = 0; i < command.Count(); ++i) {
    if (i > 0)
      result += separator;
    result += command.GetString(i);
  }
  return result;
}

}  // namespace

std::wstring GetCommandLineArgs() {
  const wchar_t* commandLine = GetCommandLineW();
  return GetCommandLineArgs(commandLine != nullptr ? std::wstring(commandLine) : std::wstring());
}

std::wstring GetCommandLineArgs(const std::wstring& commandLine) {
  size_t start = 0;
  while (start < commandLine.size() && commandLine[start] <= L' ')
    ++start;
  if (start == commandLine.size())
    return std::wstring();
  wchar_t first = commandLine[start];
  wchar_t endMark = (first == L'"' || first == L'\'') ? first : L' ';
  size_t end = commandLine.find(endMark, start + 1);
  if (end == std::wstring::npos)
    return std::wstring();
  return kpTrim(commandLine.substr(end + 1));
}

std::wstring TKelpCommandLineProcessor::TCommands::ToString() const {
  std::wstring result;
  for (int i = 0; i < Count(); ++i) {
    const TCommand& command = *GetItem(i);
    if (i > 0)
      result += L' ';
    result += command.Name;
    if (command.Count() > 0)
      result += L"=<" + JoinValues(command, L"><") + L">";
  }
  return result;
}

void TKelpCommandLineProcessor::Parse(TCommands& commands, const std::wstring& commandLine) {
  CmdLineLog(L"Execute: \"%s\"", commandLine);
  TCommandLineScanner(commands, commandLine).Run();
}

bool TKelpCommandLineProcessor::TryGetParams(const std::wstring& commandLine, const std::wstring& name,
                                             std::wstring& params) {
  params.clear();
  TOwned<TCommands> commands = MakeOwned<TCommands>();
  Parse(*commands, commandLine);
  for (int i = 0; i < commands->Count(); ++i) {
    const TCommand& command = *commands->GetItem(i);
    if (kpSameText(command.Name, name)) {
      params = JoinValues(command, L";");
      return true;
    }
  }
  return false;
}

bool TKelpCommandLineProcessor::HasCommand(const std::wstring& commandLine, const std::wstring& name) {
  std::wstring params;
  return TryGetParams(commandLine, name, params);
}
