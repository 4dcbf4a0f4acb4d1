#include "Kelp.Utils.CommandLine.h"

#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"

#include <vector>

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

// The scanner over one command line. The text is read up to its first NUL, like the system's.
//
// It first splits the text into arguments as the system's CommandLineToArgvW does, the way every
// launcher quotes what it passes: arguments are separated by spaces; a double quote opens or closes
// a quoted part and is dropped; 2n backslashes before a double quote give n backslashes and the
// quote keeps its meaning, 2n+1 give n backslashes and a literal quote; other backslashes stay as
// they are; inside a quoted part two double quotes give one literal quote. Each character keeps a
// mark of whether it came quoted (or escaped).
//
// Every argument is then read with the switch syntax, where quoted characters are plain text: they
// never separate values (";"), end a token (CR, LF) or start one afresh (TAB). Only a switch's "-"
// or "/" and its "=" count wherever they came from, so "/AUTO=C:\My Apps" is the same switch
// whether the whole argument or only its value is quoted. The end of an argument is what a space
// is to the syntax: a switch written with "=" stops taking values there.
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
  // Cleared for each argument and kept: they grow to the longest argument, not to the line.
  std::wstring FArgument;      // the argument being read, quotes resolved
  std::vector<bool> FQuoted;   // per character of FArgument: it came quoted or escaped

  bool NextArgument();
  void AppendArgument(wchar_t ch, size_t count, bool quoted);
  void ScanArgument();
  void EndArgument();
  bool IsPlain(size_t i, wchar_t ch) const { return FArgument[i] == ch && !FQuoted[i]; }
  bool EndsPlainRun(size_t i) const { return IsPlain(i, L'\n') || IsPlain(i, L'\r') || IsPlain(i, L';'); }

  void Flush();
  void PutParam(const std::wstring& value);
  TCommand* AddCommand(std::wstring name);
  size_t ScanSwitch(size_t i);
  size_t ScanPlain(size_t i);
};

void TCommandLineScanner::Run() {
  while (NextArgument()) {
    ScanArgument();
    EndArgument();
  }
}

bool TCommandLineScanner::NextArgument() {
  while (*FText == L' ')
    ++FText;
  if (*FText == L'\0')
    return false;
  FArgument.clear();
  FQuoted.clear();
  bool quoted = false;
  while (*FText != L'\0' && (quoted || *FText != L' ')) {
    if (*FText == L'\\') {
      const wchar_t* last = FText;
      while (*last == L'\\')
        ++last;
      const size_t count = static_cast<size_t>(last - FText);
      if (*last != L'"') {
        AppendArgument(L'\\', count, quoted);
        FText = last;
        continue;
      }
      AppendArgument(L'\\', count / 2, true);
      FText = last;
      if (count % 2 == 0)
        continue;  // the quote opens or closes
      AppendArgument(L'"', 1, true);
      ++FText;
    } else if (*FText == L'"') {
      if (quoted && FText[1] == L'"') {
        AppendArgument(L'"', 1, true);
        FText += 2;
      } else {
        quoted = !quoted;
        ++FText;
      }
    } else {
      AppendArgument(*FText, 1, quoted);
      ++FText;
    }
  }
  return true;
}

void TCommandLineScanner::AppendArgument(wchar_t ch, size_t count, bool quoted) {
  FArgument.append(count, ch);
  FQuoted.insert(FQuoted.end(), count, quoted);
}

void TCommandLineScanner::ScanArgument() {
  size_t i = 0;
  while (i < FArgument.size()) {
    const wchar_t ch = FArgument[i];
    if (IsPlain(i, L'\t') || IsPlain(i, L'\n') || IsPlain(i, L'\r')) {
      Flush();
      ++i;
    } else if (ch == L'-' || ch == L'/') {
      i = ScanSwitch(i);
    } else if (IsPlain(i, L';')) {
      if (FInValueList)
        Flush();
      else
        FToken->Append(ch);
      ++i;
    } else {
      i = ScanPlain(i);
    }
  }
}

// A switch written with "=" ends with its argument; one without keeps taking the arguments after it.
void TCommandLineScanner::EndArgument() {
  Flush();
  if (FInValueList) {
    FInValueList = false;
    FCurrent = nullptr;
  }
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

// "-" and "/" open a switch only when the name run ends with the argument or at "=": C:/x, a-b
// and /path\x stay plain tokens.
size_t TCommandLineScanner::ScanSwitch(size_t i) {
  const size_t nameFirst = i + 1;
  size_t nameLast = nameFirst;
  while (nameLast < FArgument.size() && IsNameChar(FArgument[nameLast]))
    ++nameLast;
  const bool atEnd = nameLast == FArgument.size();
  if (!atEnd && FArgument[nameLast] != L'=') {
    FToken->Append(FArgument[i]);
    return i + 1;
  }
  Flush();
  FCurrent = AddCommand(FArgument.substr(nameFirst, nameLast - nameFirst));
  FInValueList = !atEnd;
  return FInValueList ? nameLast + 1 : nameLast;
}

// A TAB does not end a plain run: it stays inside the token and is trimmed only at its ends.
size_t TCommandLineScanner::ScanPlain(size_t i) {
  const size_t first = i++;
  while (i < FArgument.size() && !EndsPlainRun(i))
    ++i;
  FToken->Append(FArgument.data() + first, static_cast<int>(i - first));
  return i;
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

std::wstring kpQuoteArgument(const std::wstring& text) {
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (wchar_t ch : text) {
    if (ch == L'"')
      result.append(backslashes + 1, L'\\');
    backslashes = ch == L'\\' ? backslashes + 1 : 0;
    result += ch;
  }
  result.append(backslashes, L'\\');
  result += L'"';
  return result;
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
