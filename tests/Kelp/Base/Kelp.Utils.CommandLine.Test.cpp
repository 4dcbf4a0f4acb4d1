#include "Kelp.Utils.CommandLine.h"
#include "TestSupport.h"

#include <shellapi.h>

namespace {

using TCommands = TKelpCommandLineProcessor::TCommands;

std::wstring Parsed(const std::wstring& commandLine) {
  TOwned<TCommands> commands = MakeOwned<TCommands>();
  TKelpCommandLineProcessor::Parse(*commands, commandLine);
  return commands->ToString();
}

TEST(KelpUtilsCommandLine, ParseTable) {
  struct TCase {
    const wchar_t* commandLine;
    const wchar_t* expected;
  };
  const TCase cases[] = {
      {L"", L""},
      {L"   \t ", L""},
      {L"/AUTO=\"C:\\Program Files\\Zorb\" /SILENT x", L"AUTO=<C:\\Program Files\\Zorb> SILENT=<x>"},
      // Without quotes the space ends the "=" value list; the rest belongs to no switch.
      {L"/AUTO=C:\\Program Files\\Zorb", L"AUTO=<C:\\Program> =<Files\\Zorb>"},
      // A switch without "=" keeps taking the tokens after it.
      {L"/AUTO C:\\Program Files\\Zorb", L"AUTO=<C:\\Program><Files\\Zorb>"},
      {L"/X=a;b;;c", L"X=<a><b><c>"},
      {L"/X=a b", L"X=<a> =<b>"},
      {L"/X=\"a;b\"", L"X=<a;b>"},
      // Outside a value list a semicolon is part of the token.
      {L"/X a;b", L"X=<a;b>"},
      {L"one two /A", L"=<one><two> A"},
      {L"-silent -x=1", L"silent x=<1>"},
      {L"--x", L"-x"},
      {L"/AUTO=", L"AUTO"},
      {L"/", L""},
      {L"/ a", L"=<a>"},
      {L"C:/x a-b /path\\x", L"=<C:/x><a-b></path\\x>"},
      {L"/x.y", L"=</x.y>"},
      {L"/A /x.y", L"A=</x.y>"},
      // A TAB ends no plain run, so it stays inside a token and is trimmed at its ends only.
      {L"a\tb", L"=<a\tb>"},
      {L"a\t", L"=<a>"},
      {L"/AUTO\t", L"=</AUTO>"},
      {L"a\r\nb", L"=<a><b>"},
      // An unclosed quote runs to the end.
      {L"/A=\"x y", L"A=<x y>"},
      {L"/A=\"\"", L"A"},
      {L"\xD83D\xDE00;\xD83D\xDE00", L"=<\xD83D\xDE00;\xD83D\xDE00>"},
      // Quotes group the characters of one argument, as launchers pass a value with spaces; the
      // switch is the same whether the whole argument or only its value is quoted.
      {L"\"/AUTO=C:\\My Apps\\Zorb\" /SILENT", L"AUTO=<C:\\My Apps\\Zorb> SILENT"},
      {L"\"/X\" y", L"X=<y>"},
      {L"/X=a\"b c\"d", L"X=<ab cd>"},
      {L"x\"y\"", L"=<xy>"},
      // Quoted text is plain: its ";" separates nothing, its TAB starts no new token.
      {L"\"/X=a;b\"", L"X=<a;b>"},
      {L"\"a\tb\" c", L"=<a\tb><c>"},
      // Backslashes escape only a double quote: 2n before one give n, 2n+1 give n and the quote.
      {L"/AUTO=\"C:\\My Apps\\\\\" /SILENT", L"AUTO=<C:\\My Apps\\> SILENT"},
      {L"/AUTO=\"C:\\x\\\" /SILENT", L"AUTO=<C:\\x\" /SILENT>"},  // the quote was escaped
      {L"a\\\\\\\"b C:\\x\\\\y", L"=<a\\\"b><C:\\x\\\\y>"},
      // Inside quotes two double quotes give one.
      {L"\"a\"\"b\"", L"=<a\"b>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    EXPECT_EQ(Narrow(c.expected), Narrow(Parsed(c.commandLine)));
  }
}

// Plain arguments come out as the system's own splitting gives them (the program path first).
TEST(KelpUtilsCommandLine, ArgumentsSplitAsTheSystemSplitsThem) {
  const wchar_t* const lines[] = {
      L"a \"b c\" d",
      L"\"a\\\\\" b",
      L"a\\\\\\\"b c",
      L"\"x\\\"y\" z",
      L"a\\\\\\\\\"b c\" d",
      L"C:\\x\\y \"C:\\My Apps\\\\\"",
      L"\"unclosed x",
  };
  for (const wchar_t* line : lines) {
    SCOPED_TRACE(Narrow(line));
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW((std::wstring(L"setup.exe ") + line).c_str(), &count);
    ASSERT_NE(nullptr, argv);
    std::wstring expected = L"=";
    for (int i = 1; i < count; ++i)
      expected += L"<" + std::wstring(argv[i]) + L">";
    LocalFree(argv);
    EXPECT_EQ(Narrow(expected), Narrow(Parsed(line)));
  }
}

TEST(KelpUtilsCommandLine, AQuotedArgumentReadsBackUnchanged) {
  const std::wstring texts[] = {L"C:\\Program Files\\Zorb\\", L"plain", L"", L"a\"b", L"a\\\"b\\\\", L"x;y z"};
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(Narrow(text));
    std::wstring value = L"stale";
    EXPECT_TRUE(TKelpCommandLineProcessor::TryGetParams(L"/X " + kpQuoteArgument(text) + L" /Y", L"X", value));
    EXPECT_EQ(Narrow(text), Narrow(value));
  }
  EXPECT_EQ(L"\"C:\\Program Files\\Zorb\\\\\"", kpQuoteArgument(L"C:\\Program Files\\Zorb\\"));
}

TEST(KelpUtilsCommandLine, ParseAppendsToTheGivenCommands) {
  TOwned<TCommands> commands = MakeOwned<TCommands>();
  TKelpCommandLineProcessor::Parse(*commands, L"/A x");
  TKelpCommandLineProcessor::Parse(*commands, L"y /B");
  ASSERT_EQ(3, commands->Count());
  EXPECT_EQ(L"A=<x> =<y> B", commands->ToString());
  EXPECT_EQ(L"", commands->GetItem(1)->Name);
}

TEST(KelpUtilsCommandLine, LookupsIgnoreCaseAndTakeTheFirstMatch) {
  struct TCase {
    const wchar_t* commandLine;
    const wchar_t* name;
    bool found;
    const wchar_t* params;
  };
  const TCase cases[] = {
      {L"", L"AUTO", false, L""},
      {L"/AUTO", L"AUTO", true, L""},
      {L"/AUTO=", L"AUTO", true, L""},
      {L"/silent", L"SILENT", true, L""},
      {L"-Auto=x", L"aUTO", true, L"x"},
      {L"/AUTO=\"C:\\Program Files\\Zorb\"", L"AUTO", true, L"C:\\Program Files\\Zorb"},
      {L"/AUTO C:\\Program Files\\Zorb", L"AUTO", true, L"C:\\Program;Files\\Zorb"},
      {L"/X=a;b;;c", L"X", true, L"a;b;c"},
      {L"/X=\"a;b\"", L"X", true, L"a;b"},
      {L"/X=1 /X=2", L"X", true, L"1"},
      {L"/AUTOX", L"AUTO", false, L""},
      {L"x/AUTO", L"AUTO", false, L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(c.commandLine) + L" ? " + c.name));
    std::wstring params = L"stale";
    EXPECT_EQ(c.found, TKelpCommandLineProcessor::TryGetParams(c.commandLine, c.name, params));
    EXPECT_EQ(Narrow(c.params), Narrow(params));
    EXPECT_EQ(c.found, TKelpCommandLineProcessor::HasCommand(c.commandLine, c.name));
  }
}

TEST(KelpUtilsCommandLine, ArgumentsWithoutTheProgramPath) {
  struct TCase {
    const wchar_t* commandLine;
    const wchar_t* expected;
  };
  const TCase cases[] = {
      {L"", L""},
      {L"  \t", L""},
      {L"\"C:\\Program Files\\Zorb\\setup.exe\"   /AUTO ", L"/AUTO"},
      {L"\"C:\\Program Files\\Zorb\\setup.exe\"", L""},
      {L"setup.exe", L""},
      {L"  setup.exe /AUTO=\"C:\\x y\"", L"/AUTO=\"C:\\x y\""},
      {L"'C:\\Program Files\\setup.exe' /SILENT", L"/SILENT"},
      // The quote decides the end even when the path holds no space.
      {L"\"setup.exe\"/AUTO", L"/AUTO"},
      // An unclosed quote swallows the whole line as the program path.
      {L"\"C:\\x\\setup.exe /AUTO", L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    EXPECT_EQ(Narrow(c.expected), Narrow(GetCommandLineArgs(c.commandLine)));
  }
}

TEST(KelpUtilsCommandLine, ProcessArgumentsComeFromTheSystemCommandLine) {
  EXPECT_EQ(GetCommandLineArgs(GetCommandLineW()), GetCommandLineArgs());
}

}  // namespace
