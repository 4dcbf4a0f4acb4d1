// kelp-xml: reads an XML file through the library's reader and prints one line per node
// (kind, name, value), or "error: <message>" and exit code 1.
//   kelp-xml [-nonamespaces] [-nocheckchars] [-fragment] <file>
#include "Kelp.FileFormats.XML.Reader.h"

#include <cstdio>
#include <string>

namespace {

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

void PrintLine(const std::wstring& line) {
  std::string bytes = kpWideToUtf8(line);
  bytes += '\n';
  fwrite(bytes.data(), 1, bytes.size(), stdout);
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
  PrintLine(line);
}

int Run(int argc, wchar_t** argv) {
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
      PrintLine(L"usage: kelp-xml [-nonamespaces] [-nocheckchars] [-fragment] <file>");
      return 2;
    }
  }
  if (fileName.empty()) {
    PrintLine(L"usage: kelp-xml [-nonamespaces] [-nocheckchars] [-fragment] <file>");
    return 2;
  }
  try {
    TMemoryStream stream;
    stream.LoadFromFile(fileName);
    TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(settings, &stream);
    while (reader->Read()) {
      PrintNode(*reader, L"");
      while (reader->NextAttribute())
        PrintNode(*reader, L"  ");
      reader->BackToElement();
    }
  } catch (const Exception& e) {
    PrintLine(L"error: " + e.Message());
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    return Run(argc, argv);
  } catch (...) {
    PrintLine(L"error: unexpected failure");
    return 1;
  }
}
