// kelp-xml: reads an XML file through the library's reader and prints one line per node
// (kind, name, value), or "error: <message>" and exit code 1.
//   kelp-xml [-nonamespaces] [-nocheckchars] [-fragment] <file>
// With -save it loads <file> as a document instead (XML text, SXML or BXML, told apart by the
// first bytes) and saves it to <out> as XML text or SXML, so a round trip can be checked:
//   kelp-xml -save text|sxml [-indent] [-newlineonattributes] [-multiroot] <file> <out>
#include "Kelp.FileFormats.XML.h"
#include "Kelp.FileFormats.XML.Reader.h"
#include "Kelp.Utils.FileSystem.h"
#include "Tool.Console.h"

#include <cstdio>
#include <string>

namespace {

void PrintFailure(const std::wstring& message) { kpToolPrintLine(L"error: " + message); }

const wchar_t* KindName(TKelpXMLNodeKind kind) {
  switch (kind) {
    case nkElement: return L"element";
    case nkAttribute: return L"attribute";
    case nkText: return L"text";
    case nkCData: return L"cdata";
    case nkInstruction: return L"instruction";
    case nkComment: return L"comment";
    case nkBlank: return L"blank";
    case nkSignificantBlank: return L"significant-blank";
    case nkEndElement: return L"end-element";
    case nkDeclaration: return L"declaration";
    default: return L"none";
  }
}

// Line breaks and tabs are escaped so that every node stays on one line.
std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\n')
      out += L"\\n";
    else if (c == L'\r')
      out += L"\\r";
    else if (c == L'\t')
      out += L"\\t";
    else if (c == L'\\')
      out += L"\\\\";
    else
      out += c;
  }
  return out;
}

void PrintNode(TKelpXMLReader& reader, const std::wstring& indent) {
  TKelpXMLNodeData& node = reader.CurrentNode();
  std::wstring line = indent + KindName(node.Kind);
  if (!node.LocalName.IsEmpty())
    line += L" " + node.GetQualifiedName(reader.Names()).Text();
  if (node.Kind != nkElement && node.Kind != nkEndElement) {
    if (node.Kind != nkAttribute)
      reader.GetValue();  // completes text longer than the buffer
    line += L" \"" + Escaped(node.GetValue()) + L"\"";
  }
  kpToolPrintLine(line);
}

// The input file, read through a window of it rather than copied whole into memory first.
// Raises EFOpenError when it cannot be opened.
TOwned<TKelpBufferedFileStream> OpenInput(const std::wstring& fileName) {
  TOwned<TKelpFileStream> file = MakeOwned<TKelpFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  TOwned<TKelpBufferedFileStream> stream =
      MakeOwned<TKelpBufferedFileStream>(file.get(), TKelpBufferedFileStream::kBufferSize);
  static_cast<void>(file.release());
  return stream;
}

const wchar_t kUsage[] =
    L"usage: kelp-xml [-nonamespaces] [-nocheckchars] [-fragment] <file>\n"
    L"       kelp-xml -save text|sxml [-indent] [-newlineonattributes] [-multiroot] <file> <out>";

bool ParseFormat(const std::wstring& name, uint8_t& format) {
  if (name == L"text")
    format = kpXMLSaveFormatText;
  else if (name == L"sxml")
    format = kpXMLSaveFormatSXML;
  else
    return false;
  return true;
}

int SaveDocument(int argc, wchar_t** argv) {
  TKelpXMLSaveSettings settings;
  bool multipleRoots = false;
  std::wstring files[2];
  int fileCount = 0;
  bool formatGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"-save" && i + 1 < argc && !formatGiven) {
      formatGiven = ParseFormat(argv[++i], settings.Format);
      if (!formatGiven)
        break;
    } else if (arg == L"-indent")
      settings.Indent = true;
    else if (arg == L"-newlineonattributes")
      settings.NewLineOnAttributes = true;
    else if (arg == L"-multiroot")
      multipleRoots = true;
    else if (fileCount < 2 && !arg.empty() && arg[0] != L'-')
      files[fileCount++] = arg;
    else {
      fileCount = -1;
      break;
    }
  }
  if (!formatGiven || fileCount != 2) {
    kpToolPrintLine(kUsage);
    return 2;
  }
  try {
    TOwned<TKelpBufferedFileStream> input = OpenInput(files[0]);
    TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
    document->SetAllowMultipleRoots(multipleRoots);
    document->LoadFromStream(input.get());
    TMemoryStream output;
    document->SaveToStream(&output, settings);
    output.SaveToFile(files[1]);
  } catch (const Exception& e) {
    PrintFailure(e.Message());
    return 1;
  }
  return 0;
}

int Run(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::wstring(argv[i]) == L"-save")
      return SaveDocument(argc, argv);
  TKelpXMLReaderSettings settings = TKelpXMLReaderSettings::Default();
  std::wstring fileName;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"-nonamespaces")
      settings.Namespaces = false;
    else if (arg == L"-nocheckchars")
      settings.CheckChars = false;
    else if (arg == L"-fragment")
      settings.Conformance = xcFragment;
    else if (fileName.empty() && !arg.empty() && arg[0] != L'-')
      fileName = arg;
    else {
      kpToolPrintLine(kUsage);
      return 2;
    }
  }
  if (fileName.empty()) {
    kpToolPrintLine(kUsage);
    return 2;
  }
  try {
    TOwned<TKelpBufferedFileStream> input = OpenInput(fileName);
    TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(settings, input.get());
    while (reader->Read()) {
      PrintNode(*reader, L"");
      while (reader->NextAttribute())
        PrintNode(*reader, L"  ");
      reader->BackToElement();
    }
  } catch (const Exception& e) {
    PrintFailure(e.Message());
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return kpRunTool(argc, argv, Run, PrintFailure); }
