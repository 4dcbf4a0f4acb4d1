#include "Kelp.Utils.CommandLine.h"
#include "TestSupport.h"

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
      // An unclosed quote runs to the end; there is no escape character.
      {L"/A=\"x y", L"A=<x y>"},
      {L"/A=\"\"", L"A"},
      {L"\"a\"\"b\"", L"=<a><b>"},
      {L"x\"y\"", L"=<x><y>"},
      {L"\xD83D\xDE00;\xD83D\xDE00", L"=<\xD83D\xDE00;\xD83D\xDE00>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    EXPECT_EQ(Narrow(c.expected), Narrow(Parsed(c.commandLine)));
  }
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
