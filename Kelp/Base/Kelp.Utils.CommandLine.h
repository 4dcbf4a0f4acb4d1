#pragma once
// The program's own command-line parser: the text is split into arguments as the system's
// CommandLineToArgvW splits it (spaces separate, double quotes group, backslashes escape a quote);
// switches start with "-" or "/", take values after "=" (separated by ";") or as the arguments that
// follow them, and quoted text is always plain: "/AUTO=C:\My Apps" with quotes around the whole
// argument or around its value is the same switch. Lookups parse the text again each time; nothing
// parsed is kept.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"

#include <string>

// The process command line (GetCommandLineW) without the program path, trimmed; empty when there
// is nothing after the path. Never raises.
std::wstring GetCommandLineArgs();
// The same for a given command line: a path in double quotes or apostrophes ends at the closing
// mark, any other at the first space.
std::wstring GetCommandLineArgs(const std::wstring& commandLine);

// Text as one argument that the splitting reads back unchanged: in double quotes, its own quotes
// escaped and the backslashes before them and before the closing quote doubled.
std::wstring kpQuoteArgument(const std::wstring& text);

// Class operations only; never instantiated.
class TKelpCommandLineProcessor {
public:
  // One switch with its values in order of appearance. The name has no leading "-" or "/"; it is
  // empty for the nameless command that collects values belonging to no switch.
  class TCommand : public TKelpStringList {
    PLATFORM_CLASS_NAMED(TCommand, TKelpStringList, L"TKelpCommandLineProcessor.TCommand")
  public:
    explicit TCommand(std::wstring name) : Name(std::move(name)) {}
    std::wstring Name;
  };

  // The commands in order of appearance; owns and frees them.
  class TCommands : public TKelpObjectListOf<TCommand> {
    PLATFORM_CLASS_NAMED(TCommands, TKelpObjectListOf<TCommand>, L"TKelpCommandLineProcessor.TCommands")
  public:
    TCommands() : TKelpObjectListOf<TCommand>(true) {}
    // The commands joined by one space, each as its name, "=" when it has values, and every value
    // in "<" and ">": AUTO=<C:\x><y> SILENT.
    std::wstring ToString() const;
  };

  TKelpCommandLineProcessor() = delete;

  // Appends the commands found in CommandLine to Commands. Raises only on exhausted memory.
  static void Parse(TCommands& commands, const std::wstring& commandLine);
  // True for the first command named Name (ignoring case by the locale), with its values joined
  // by ";" in Params (empty when it has none); false and empty Params when there is none.
  static bool TryGetParams(const std::wstring& commandLine, const std::wstring& name, std::wstring& params);
  static bool HasCommand(const std::wstring& commandLine, const std::wstring& name);
};
