#include "Fuzz.Targets.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.FileFormats.XML.h"
#include "Kelp.FileFormats.XML.Reader.h"
#include "Kelp.Graphics.SkinImageSet.h"
#include "Kelp.Hashes.h"
#include "Kelp.MUI.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"
#include "Lzma.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.h"
#include "TestStreams.h"

#include <algorithm>
#include <cstring>

namespace {

// The build has no run-time type information: the exception being handled is thrown once more
// and each level lets through what is not its class, the innermost throwing it.
template <class... TClasses>
struct THandledClass;
template <>
struct THandledClass<> {
  [[noreturn]] static bool Is(const Exception&) { throw; }
};
template <class TClass, class... TRest>
struct THandledClass<TClass, TRest...> {
  static bool Is(const Exception& e) {
    try {
      return THandledClass<TRest...>::Is(e);
    } catch (const TClass& match) {
      return static_cast<const Exception*>(&match) == &e;
    }
  }
};

// Whether E, the exception being handled, is one of TClasses or derives from one.
template <class... TClasses>
bool IsOneOf(const Exception& e) {
  if (!std::current_exception())
    return false;
  try {
    return THandledClass<TClasses...>::Is(e);
  } catch (...) {
    return false;
  }
}

[[noreturn]] void CheckFailed(std::wstring_view what) { throw EFuzzCheck(std::wstring(what)); }

// Runs every way of reading an input even when an earlier one rejects it, and then raises the
// first rejection; anything undocumented passes at once.
class TEveryWay {
public:
  explicit TEveryWay(const TFuzzTarget& target) : FTarget(target) {}

  template <class TWay>
  void Run(TWay&& way) {
    try {
      way();
    } catch (const Exception& e) {
      if (!FTarget.Documented(e))
        throw;
      if (!FFirstRejection)
        FFirstRejection = std::current_exception();
    }
  }
  void Finish() {
    if (FFirstRejection)
      std::rethrow_exception(FFirstRejection);
  }

private:
  const TFuzzTarget& FTarget;
  std::exception_ptr FFirstRejection;
};

std::string Utf16Bytes(std::wstring_view text, bool bigEndian = false) {
  std::string bytes;
  for (wchar_t ch : text) {
    const char low = static_cast<char>(ch & 0xFF), high = static_cast<char>(ch >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

std::wstring Utf16Text(const std::string& bytes) {
  std::wstring text(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return text;
}

// ---- Package ------------------------------------------------------------------------------------
// Three layers are damaged: the file as it is (header fields), the LZMA stream under the scrambler
// (properties, dictionary size, coded data), and the payload, packed again with a valid CRC so
// that the file table itself is read.

constexpr size_t kPackageHeaderSize = 12;

std::string Scrambled(std::string bytes) {
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(bytes.data(), bytes.size());
  return bytes;
}

uint32_t Crc32Of(const std::string& bytes) {
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  TKelpHashCRC32::Update(state, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return TKelpHashCRC32::Finalize(state);
}

std::string PackageHeader(uint32_t crc, uint32_t size) {
  std::string header = "ZRD5";
  for (uint32_t value : {crc, size})
    for (int i = 0; i < 4; ++i)
      header += static_cast<char>(value >> (8 * i));
  return header;
}

// A package around any payload, valid down to its CRC.
std::string PackPayload(const std::string& payload) {
  TOwned<TMemoryStream> source = StreamOf(payload);
  TMemoryStream packed;
  LzmaCompress(source.get(), &packed, 0);
  return PackageHeader(Crc32Of(payload), static_cast<uint32_t>(payload.size())) + Scrambled(BytesOf(packed));
}

class TPackageTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "package"; }
  // The decoder holds the stream's whole dictionary: 64 MiB for a package made at level 9.
  int64_t MemoryBound() const override { return 128 << 20; }

  void LoadSeeds() override {
    AddBuilt({{L"Readme.txt", kpFuzzSourceFile(L"samples/product/Readme.txt")},
              {L"Plugins\\Echo\\Echo.ini", kpFuzzSourceFile(L"samples/product/Plugins/Echo/Echo.ini")},
              {L"Plugins\\Analyzer\\Analyzer.cfg", ""},
              {L"Langs\\russian.lng", kpFuzzSourceFile(L"samples/product/Langs/russian.lng")},
              {L"Presets\\\u041A\u043E\u043D\u0446\u0435\u0440\u0442.eq",
               kpFuzzSourceFile(L"samples/product/Presets/Flat.eq")}},
             9);
    AddBuilt({{L"Install.xml", kpFuzzSourceFile(L"samples/setup/Install.xml")},
              {L"addons.ini", kpFuzzSourceFile(L"samples/setup/addons.ini")}},
             4);
    AddBuilt({{L"Uninstall.ini", kpFuzzSourceFile(L"tests/fuzz/seeds/ini/uninstall.ini")}}, 4);
    AddBuilt({}, 0);
    for (const std::string& fixture : kpFuzzSourceFiles(L"tests/installer/engine/fixtures", L"*.zrd"))
      AddSeed(fixture);
  }

  std::string Generate(TFuzzRandom& random, std::string& note) override {
    switch (random.Below(3)) {
      case 0:
        note = "file:";
        return kpFuzzMutate(FSeeds, TFuzzFieldStyle::Binary, random, note);
      case 1: {
        const size_t base = random.Below(FStreams.size());
        note = "stream:seed" + std::to_string(base);
        return FHeaders[base] +
               Scrambled(kpFuzzMutateBase(FStreams[base], FStreams, TFuzzFieldStyle::Binary, random, note));
      }
      default:
        note = "payload:";
        return PackPayload(kpFuzzMutate(FPayloads, TFuzzFieldStyle::Binary, random, note));
    }
  }

  void Run(const std::string& input) override {
    TOwned<TMemoryStream> stream = StreamOf(input);
    TSetupPackageReader reader(*stream);
    const TSetupPackageFileTable& table = *reader.FileTable();
    for (int i = 0; i < table.Count(); ++i) {
      // The first entry of a name (ignoring case) is the one a lookup returns.
      TSetupPackageFileTableItem* first = nullptr;
      if (!table.Find(table.Items(i)->Name, first) || !reader.Contains(first->Name))
        CheckFailed(L"an entry of the table is not found by its own name");
      TOwned<TMemoryStream> file = reader.TryGetFile(first->Name);
      if (!file || file->Size() != first->Size || file->Position() != 0)
        CheckFailed(L"a file's copy differs from its entry");
    }
  }

  bool Documented(const Exception& e) const override {
    return IsOneOf<ESetupPackageReadError, EReadError>(e) ||
           (IsOneOf<EInvalidOperation>(e) && e.Message().starts_with(L"LZMA Error ("));
  }

private:
  std::vector<std::string> FHeaders;   // of the seeds that decode
  std::vector<std::string> FStreams;   // their LZMA streams without the scrambler
  std::vector<std::string> FPayloads;  // their unpacked payloads

  struct TSeedFile {
    std::wstring Name;
    std::string Bytes;
  };

  void AddBuilt(const std::vector<TSeedFile>& files, int level) {
    TSetupPackageBuilder builder(kSetupPackageKey);
    for (const TSeedFile& file : files)
      builder.AddFile(*StreamOf(file.Bytes), file.Name);
    TMemoryStream package;
    builder.Commit(package, level);
    AddSeed(BytesOf(package));
  }

  // Packages scrambled with another key (the fixtures under a build's own key) stay whole-file
  // seeds only.
  void AddSeed(const std::string& package) {
    FSeeds.push_back(package);
    if (package.size() < kPackageHeaderSize)
      return;
    const std::string header = package.substr(0, kPackageHeaderSize);
    const std::string stream = Scrambled(package.substr(kPackageHeaderSize));
    const uint32_t size = static_cast<uint32_t>(TKelpStreamHelper::ReadInt32(*StreamOf(header.substr(8))));
    TMemoryStream payload;
    try {
      LzmaDecompress(StreamOf(stream).get(), &payload, size);
    } catch (const Exception&) {
      return;
    }
    const std::string unpacked = BytesOf(payload);
    if (PackageHeader(Crc32Of(unpacked), static_cast<uint32_t>(unpacked.size())) != header)
      return;
    FHeaders.push_back(header);
    FStreams.push_back(stream);
    FPayloads.push_back(unpacked);
  }
};

// ---- XML text seeds -----------------------------------------------------------------------------

// The written seeds, and two of them in the other encodings the input layer detects.
std::vector<std::string> XMLTextSeeds() {
  std::vector<std::string> seeds = kpFuzzSourceFiles(L"tests/fuzz/seeds/xml", L"*.xml");
  const std::wstring undeclared = kpUtf8ToWide(kpFuzzSourceFile(L"tests/fuzz/seeds/xml/namespaces.xml"));
  seeds.push_back("\xFF\xFE" + Utf16Bytes(undeclared));
  seeds.push_back(Utf16Bytes(undeclared));
  seeds.push_back(Utf16Bytes(undeclared, true));
  seeds.push_back("\xEF\xBB\xBF" + kpFuzzSourceFile(L"tests/fuzz/seeds/xml/install.xml"));
  // Longer than the reader's first buffers, so that damage meets its refills, and blank text
  // longer than its look-ahead.
  std::string list = "<?xml version=\"1.0\"?>\n<list xmlns:z=\"urn:z\">";
  for (int i = 0; i < 150; ++i)
    list += "\n  <z:item id=\"" + std::to_string(i) + "\" note='a &lt; b'>text " + std::to_string(i) +
            " &#x41;<![CDATA[c]]><!-- c --></z:item>";
  seeds.push_back(list + "\n</list>\n");
  seeds.push_back("<a xml:space='preserve'><b/>" + std::string(10000, ' ') + "<c>" + std::string(10000, ' ') +
                  "x</c></a>");
  return seeds;
}

// ---- XML pull reader ----------------------------------------------------------------------------

// Element names open and close in order: an end tag names the innermost open element, elements
// sit at the depth of their nesting, and a document that reads to its end leaves none open.
class TNestingCheck {
public:
  void Node(TKelpXMLReader& reader) {
    TKelpXMLNodeData& node = reader.CurrentNode();
    const std::wstring& name = node.GetQualifiedName(reader.Names()).Text();
    if (node.Kind == nkElement) {
      if (name.empty() || node.Depth != static_cast<int>(FOpen.size()))
        CheckFailed(L"an element is named wrongly or reported at the wrong depth");
      if (!node.IsSelfClosedElement())
        FOpen.push_back(name);
    } else if (node.Kind == nkEndElement) {
      if (FOpen.empty() || FOpen.back() != name || node.Depth != static_cast<int>(FOpen.size()) - 1)
        CheckFailed(L"an end tag does not close the innermost open element");
      FOpen.pop_back();
    }
  }
  void End() const {
    if (!FOpen.empty())
      CheckFailed(L"the input ended with open elements and no error");
  }

private:
  std::vector<std::wstring> FOpen;
};

constexpr std::wstring_view kLimitError = L"The input document has exceeded a limit set by MaxCharactersInDocument.";

// Reads to the end; with AskValues every value is asked for and the nesting is checked.
void ReadAll(const std::string& input, const TKelpXMLReaderSettings& settings, bool askValues) {
  TOwned<TMemoryStream> stream = StreamOf(input);
  TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(settings, stream.get());
  TNestingCheck nesting;
  try {
    while (reader->Read()) {
      if (!askValues)
        continue;
      nesting.Node(*reader);
      reader->GetValue();
      reader->ResolvePrefix(reader->CurrentNode().Prefix.Text());
      while (reader->NextAttribute())
        reader->CurrentNode().GetValue();
      reader->BackToElement();
    }
  } catch (const EFuzzCheck&) {
    throw;
  } catch (const Exception& e) {
    bool readAgain = true;
    try {
      readAgain = reader->Read();
    } catch (...) {
    }
    if (readAgain || reader->Status() != rsError)
      CheckFailed(L"a reader that failed did not stay failed");
    // No encoding makes more characters than bytes, so a limit of the input's size is never met.
    if (settings.MaxCharactersInDocument >= static_cast<int64_t>(input.size()) && e.Message() == kLimitError)
      CheckFailed(L"the characters were counted wrongly against the limit");
    throw;
  }
  if (askValues && settings.Conformance == xcDocument)
    nesting.End();
}

class TXMLReaderTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "xml-reader"; }
  void LoadSeeds() override { FSeeds = XMLTextSeeds(); }

  // Once with namespaces and every value asked for; once without namespaces and with the
  // document tree's settings, values left unread so that partial text is skipped; once counting
  // the characters against a limit that the input cannot reach.
  void Run(const std::string& input) override {
    TKelpXMLReaderSettings plain = TKelpXMLReaderSettings::Default();
    plain.Namespaces = false;
    plain.CheckChars = false;
    plain.SkipComments = true;
    plain.SkipBlankText = true;
    TKelpXMLReaderSettings limited = TKelpXMLReaderSettings::Default();
    limited.Conformance = xcFragment;
    limited.MaxCharactersInDocument = std::max<int64_t>(1, static_cast<int64_t>(input.size()));
    TEveryWay ways(*this);
    ways.Run([&] { ReadAll(input, TKelpXMLReaderSettings::Default(), true); });
    ways.Run([&] { ReadAll(input, plain, false); });
    ways.Run([&] { ReadAll(input, limited, true); });
    ways.Finish();
  }

  bool Documented(const Exception& e) const override {
    return IsOneOf<EKelpXMLException, ENotImplemented, ENotSupportedException>(e);
  }
};

// ---- Document tree (XML text, SXML, BXML) -------------------------------------------------------

// Names of the binary forms are bytes of the ANSI code page after a 16-bit count.
void WriteBXMLName(TStream& stream, const std::wstring& name) {
  const TBytes bytes = TEncoding::ANSI()->GetBytes(name);
  TKelpStreamHelper::WriteWord(stream, static_cast<uint16_t>(bytes.size()));
  TKelpStreamHelper::WriteBytes(stream, bytes);
}

// The older binary form, which the library only reads.
void WriteBXMLNode(TStream& stream, const TKelpXMLNode& node) {
  WriteBXMLName(stream, node.NodeName());
  const TKelpXMLAttributes& attributes = node.Attributes();
  const uint8_t flags =
      (node.NodeValue().empty() ? 0 : 4) | (attributes.Count() > 0 ? 1 : 0) | (node.GetCount() > 0 ? 2 : 0);
  TKelpStreamHelper::WriteBytes(stream, std::span(&flags, 1));
  if (flags & 4) {
    TKelpStreamHelper::WriteInt32(stream, static_cast<int32_t>(node.NodeValue().size()));
    TKelpStreamHelper::WriteString(stream, node.NodeValue());
  }
  if (flags & 1) {
    TKelpStreamHelper::WriteInt32(stream, attributes.Count());
    for (int i = 0; i < attributes.Count(); ++i) {
      WriteBXMLName(stream, attributes.GetItem(i)->Name());
      TKelpStreamHelper::WriteStringWithLength(stream, attributes.GetItem(i)->Value());
    }
  }
  if (flags & 2) {
    TKelpStreamHelper::WriteInt32(stream, node.GetCount());
    for (int i = 0; i < node.GetCount(); ++i)
      WriteBXMLNode(stream, *node.GetNode(i));
  }
}

std::string BXMLOf(const TKelpXMLDocument& document) {
  TMemoryStream stream;
  TKelpStreamHelper::WriteStringA(stream, "BXML");
  TKelpStreamHelper::WriteInt32(stream, document.GetCount());
  for (int i = 0; i < document.GetCount(); ++i)
    WriteBXMLNode(stream, *document.GetNode(i));
  return BytesOf(stream);
}

std::string SXMLOf(TKelpXMLDocument& document) {
  TMemoryStream stream;
  document.SaveToStream(&stream, TKelpXMLSaveSettings{});
  return BytesOf(stream);
}

TOwned<TKelpXMLDocument> DocumentOf(const std::string& bytes, bool allowMultipleRoots) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  document->SetAllowMultipleRoots(allowMultipleRoots);
  document->LoadFromStream(StreamOf(bytes).get());
  return document;
}

class TXMLDocumentTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "xml-document"; }

  void LoadSeeds() override {
    FSeeds = XMLTextSeeds();
    const size_t textSeeds = FSeeds.size();
    for (size_t i = 0; i < textSeeds; ++i) {
      TOwned<TKelpXMLDocument> document = DocumentOf(FSeeds[i], true);
      FSeeds.push_back(SXMLOf(*document));
      FSeeds.push_back(BXMLOf(*document));
    }
  }

  // Whatever was loaded, also before an error, must save as SXML and read back the same.
  void Run(const std::string& input) override {
    TEveryWay ways(*this);
    for (bool allowMultipleRoots : {false, true}) {
      TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
      document->SetAllowMultipleRoots(allowMultipleRoots);
      ways.Run([&] { document->LoadFromStream(StreamOf(input).get()); });
      // The first round trip may change names that the ANSI code page cannot hold; from then on
      // the bytes stay the same.
      TOwned<TKelpXMLDocument> once = DocumentOf(SXMLOf(*document), allowMultipleRoots);
      const std::string saved = SXMLOf(*once);
      if (SXMLOf(*DocumentOf(saved, allowMultipleRoots)) != saved)
        CheckFailed(L"a tree saved as SXML does not read back the same");
    }
    ways.Finish();
  }

  bool Documented(const Exception& e) const override {
    return IsOneOf<EReadError, EKelpXMLDocument, EKelpXMLException, ENotImplemented, ENotSupportedException>(e);
  }
};

// ---- Installation script ------------------------------------------------------------------------

// Every entry of a group answers its questions.
void WalkGroup(const TSetupScriptGroup& group) {
  for (int i = 0; i < group.GetCount(); ++i) {
    group.GetItem(i)->GetSourceName();
    group.GetItem(i)->MatchesFamily(L"EN");
  }
  TSetupScriptFile* found = nullptr;
  group.Find(L"RU", found);
}

class TScriptTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "script"; }

  // The sample scripts as text, in UTF-16 and in both binary forms.
  void LoadSeeds() override {
    FSeeds = {kpFuzzSourceFile(L"samples/setup/Install.xml"), kpFuzzSourceFile(L"samples/previous/Install.xml"),
              kpFuzzSourceFile(L"tests/fuzz/seeds/xml/install.xml")};
    std::wstring utf16 = kpUtf8ToWide(FSeeds.front());
    utf16.replace(utf16.find(L"UTF-8"), 5, L"UTF-16");
    FSeeds.push_back("\xFF\xFE" + Utf16Bytes(utf16));
    for (size_t i = 0; i < 3; ++i) {
      TOwned<TKelpXMLDocument> document = DocumentOf(FSeeds[i], false);
      FSeeds.push_back(SXMLOf(*document));
      FSeeds.push_back(BXMLOf(*document));
    }
  }

  // A setting reads as its last line.
  void Run(const std::string& input) override {
    TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
    script->LoadFromStream(*StreamOf(input));
    for (TSetupScriptGroup* group :
         {&script->Actions(), &script->Components(), &script->License(), &script->Shortcuts()})
      WalkGroup(*group);
    const TKelpStringList& settings = script->Settings();
    for (int i = 0; i < settings.Count(); ++i) {
      const std::wstring name = settings.GetName(i);
      std::wstring last;
      for (int j = 0; j < settings.Count(); ++j)
        if (kpSameText(settings.GetName(j), name))
          last = settings.GetValueFromIndex(j);
      if (script->GetSetting(name) != last)
        CheckFailed(L"a setting does not read as its last line");
    }
  }

  bool Documented(const Exception& e) const override {
    return IsOneOf<EKelpXMLException, ENotSupportedException, ENotImplemented, EReadError, EKelpXMLDocument>(e);
  }
};

// ---- INI files and language files -----------------------------------------------------------------

// Reads every key of every section in every typed form.
void ReadEverything(TKelpIniFile& ini) {
  for (int32_t i = 0; i < ini.GetSectionCount(); ++i) {
    const std::wstring section = ini.GetSectionName(i);
    if (!ini.ExistsSection(section))
      CheckFailed(L"a section is not found by its own name");
    TOwned<TKelpStringList> keys = MakeOwned<TKelpStringList>();
    ini.ReadKeys(section, *keys);
    for (int32_t k = 0; k < keys->Count(); ++k) {
      const std::wstring key = keys->GetString(k);
      if (!ini.ExistsKey(section, key))
        CheckFailed(L"a key is not found by its own name");
      ini.ReadString(section, key, std::wstring());
      ini.ReadInteger(section, key, 0);
      ini.ReadRect(section, key);
      TMemoryStream blob;
      ini.ReadStream(section, key, blob);
    }
  }
}

std::string SavedIni(TKelpIniFile& ini) {
  TMemoryStream stream;
  ini.SaveToStream(stream);
  return BytesOf(stream);
}

class TIniTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "ini"; }

  void LoadSeeds() override {
    FFieldStyle = TFuzzFieldStyle::Text8;
    FSeeds = kpFuzzSourceFiles(L"tests/fuzz/seeds/ini", L"*.ini");
    for (const wchar_t* sample :
         {L"samples/product/Plugins/Echo/Echo.ini", L"samples/product/System/Encoders/Encoders.ini",
          L"samples/setup/addons.ini", L"samples/product/Langs/english.lng"})
      FSeeds.push_back(kpFuzzSourceFile(sample));
    FSeeds.push_back("\xFF\xFE" + Utf16Bytes(kpUtf8ToWide(FSeeds.front())));
  }

  // Loading what a load saved changes nothing, in UTF-16 and in the encoding the file came in:
  // the format is byte-exact and a save loses no character.
  void Run(const std::string& input) override {
    TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
    ini->LoadFromStream(*StreamOf(input));
    ReadEverything(*ini);
    const std::string saved = SavedIni(*ini);
    TMemoryStream asLoaded;
    ini->SaveToStreamWithEncoding(asLoaded, ini->Encoding());
    for (const std::string& copy : {saved, BytesOf(asLoaded)}) {
      TOwned<TKelpIniFile> again(TKelpIniFile::CreateInMemory());
      again->LoadFromStream(*StreamOf(copy));
      if (SavedIni(*again) != saved)
        CheckFailed(L"a saved file does not load back the same");
    }
  }

  bool Documented(const Exception& e) const override { return IsOneOf<EEncodingError>(e); }
};

class TLanguageTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "language"; }

  // The English file that every other language is filled up from is the sample's.
  void LoadSeeds() override {
    FFieldStyle = TFuzzFieldStyle::Text8;
    SetLangsFolder(kpFuzzSourcePath(L"samples/setup/"));
    FSeeds = kpFuzzSourceFiles(L"tests/fuzz/seeds/lng", L"*.lng");
    FSeeds.push_back(kpFuzzSourceFile(L"samples/setup/english.lng"));
    FSeeds.push_back(kpFuzzSourceFile(L"samples/product/Langs/russian.lng"));
  }

  void Run(const std::string& input) override {
    // A language file sets the fallback code page for the whole process; the next input must not
    // depend on this one.
    struct TRestoreFallback {
      int32_t CodePage = TKelpEncodings::FallbackCodePage();
      ~TRestoreFallback() { TKelpEncodings::SetFallbackCodePage(CodePage); }
    } restore;
    TOwned<TKelpLocalization> lang(New<TKelpLocalization>());
    lang->LoadFromStream(*StreamOf(input));
    TKelpLocalizationInfo info;
    LangGetInfo(*lang, info);
    ReadEverything(*lang);
  }

  bool Documented(const Exception& e) const override { return IsOneOf<EEncodingError>(e); }
};

// ---- Command line -------------------------------------------------------------------------------

bool IsSwitchNameChar(wchar_t ch) {
  return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L'-' ||
         ch == L'_';
}

class TCommandLineTarget : public TFuzzTarget {
public:
  const char* Name() const override { return "cmdline"; }

  // One command line per line of the seed file, as UTF-16 LE.
  void LoadSeeds() override {
    FFieldStyle = TFuzzFieldStyle::Text16;
    std::vector<std::wstring> lines;
    kpSplitString(kpUtf8ToWide(kpFuzzSourceFile(L"tests/fuzz/seeds/cmdline.txt")), L"\r\n", lines, SkipEmptyParts);
    for (const std::wstring& line : lines)
      FSeeds.push_back(Utf16Bytes(line));
  }

  void Run(const std::string& input) override {
    const std::wstring line = Utf16Text(input);
    TOwned<TKelpCommandLineProcessor::TCommands> commands = MakeOwned<TKelpCommandLineProcessor::TCommands>();
    TKelpCommandLineProcessor::Parse(*commands, line);
    commands->ToString();
    for (int i = 0; i < commands->Count(); ++i) {
      const TKelpCommandLineProcessor::TCommand& command = *commands->GetItem(i);
      if (!std::all_of(command.Name.begin(), command.Name.end(), IsSwitchNameChar))
        CheckFailed(L"a switch name holds a character that ends names");
      for (int v = 0; v < command.Count(); ++v) {
        const std::wstring value = command.GetString(v);
        if (value.empty() || value.front() < 33 || value.back() < 33)
          CheckFailed(L"a value is empty or not trimmed");
      }
    }
    if (commands->Count() > 0) {
      const TKelpCommandLineProcessor::TCommand& first = *commands->GetItem(0);
      std::wstring params, joined;
      for (int v = 0; v < first.Count(); ++v)
        joined += (v > 0 ? L";" : L"") + first.GetString(v);
      if (!TKelpCommandLineProcessor::TryGetParams(line, first.Name, params) || params != joined)
        CheckFailed(L"the first switch's lookup does not give its values");
    }
    TKelpCommandLineProcessor::HasCommand(line, L"AUTO");
    GetCommandLineArgs(line);
  }

  bool Documented(const Exception&) const override { return false; }
};

// ---- Skin images ----------------------------------------------------------------------------------
// Streams of skin files. Only the skin forms are fed: a stream of another kind goes to the picture
// readers, which GDI+ decodes and whose fuzzing is not this reader's. Pictures whose pixels would
// not fit the bound stay asleep.

constexpr int64_t kSkinPixelBound = 1 << 20;

bool KnownSkinMagic(const std::string& input, size_t at) {
  if (input.size() < at + 12 || input.compare(at + 8, 4, std::string("\x01\0\0\0", 4)) != 0)
    return false;
  for (const char* magic : {"KLPIMG32", "QVXIMG32", "ViRadUri"})
    if (input.compare(at, 8, magic) == 0)
      return true;
  return false;
}

// Every image of the stream is a skin form. A record form's picture is made only when the stream
// holds its bytes, so no picture of these inputs can pass the bound.
bool FeedsSkinReader(const std::string& input) {
  if (!KnownSkinMagic(input, 0))
    return false;
  for (size_t at = input.find("NEXT"); at != std::string::npos; at = input.find("NEXT", at + 1))
    if (!KnownSkinMagic(input, at + 4))
      return false;
  return true;
}

std::string SavedSkin(TKelpSkinImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return BytesOf(stream);
}

// What a load gave saves and loads back equal, as an image of its own class.
template <class TImage>
void CheckSkinRoundTrip(TImage& image) {
  if (!image.IsDormant() || image.Count() <= kSkinPixelBound)
    image.Bits();
  TImage again;
  again.LoadFromStream(*StreamOf(SavedSkin(image)));
  if (!again.Equals(&image))
    CheckFailed(L"a saved skin image does not load back equal");
}

class TSkinTargetBase : public TFuzzTarget {
public:
  void LoadSeeds() override {
    TKelpSkinImageSetItem image(144);
    image.SetSize(16, 16);
    for (int i = 0; i < image.Count(); ++i)
      image.Bits()[i] = {uint8_t(i), uint8_t(i / 16 * 9), uint8_t(i % 5 * 40), uint8_t(i < 64 ? 0 : 255)};
    image.SetLayout(TKelpSkinImage::kLayoutVertical);
    image.SetFrameCount(4);
    image.SetMargins({2, 2, 2, 2});
    image.SetTileAreas({1, 2, 6, 3});
    const TKelpSkinImageCompressionLevel level = kpSkinImageCompressionLevel();
    kpSetSkinImageCompressionLevel(TKelpSkinImageCompressionLevel::None);
    FSeeds.push_back(SavedSkin(image));
    kpSetSkinImageCompressionLevel(level);
    FSeeds.push_back(SavedSkin(image));
    TKelpSkinImage empty;
    FSeeds.push_back(SavedSkin(empty));
    // An older record form of 2 x 1 pixels with its frame byte and content offsets.
    std::string record("QVXIMG32\x01\0\0\0", 12);
    record += std::string("\x08\0\0\0\x01\x01\x01\0\0\0\0\0\0\0\0", 15) + std::string(35, '\0');
    record += std::string("\x02\0\0\0\x01\0\0\0", 8) + std::string("\x01\x02\x03\xFF\x04\x05\x06\xFF", 8) + "F";
    record += std::string(16, '\x01');
    FSeeds.push_back(record);
    FSeeds.push_back(FSeeds[0] + "NEXT" + FSeeds[1]);
  }

  bool Documented(const Exception& e) const override {
    return IsOneOf<EReadError, EKelpSkinImageException, EZLibError, ENotEnoughGraphicResources>(e);
  }
};

class TSkinImageTarget : public TSkinTargetBase {
public:
  const char* Name() const override { return "skin-image"; }

  void Run(const std::string& input) override {
    if (!FeedsSkinReader(input))
      return;
    TKelpSkinImage image;
    image.LoadFromStream(*StreamOf(input));
    CheckSkinRoundTrip(image);
  }
};

class TSkinImageSetTarget : public TSkinTargetBase {
public:
  const char* Name() const override { return "skin-image-set"; }

  // The set leaves the stream right after its last image, and each item reads back equal.
  void Run(const std::string& input) override {
    if (!FeedsSkinReader(input))
      return;
    TOwned<TMemoryStream> stream = StreamOf(input);
    TKelpSkinImageSet set;
    set.LoadFromStream(*stream);
    if (set.Count() < 1 || stream->Position() > stream->Size())
      CheckFailed(L"a loaded set has no item or stands beyond its stream");
    for (int i = 0; i < set.Count(); ++i)
      CheckSkinRoundTrip(*set.Items(i));
  }

  // An item's DPI outside 48..480 is refused with the set's own error, a plain Exception.
  bool Documented(const Exception& e) const override {
    return TSkinTargetBase::Documented(e) ||
           (std::wstring_view(e.ClassName()) == L"Exception" && e.Message().starts_with(L"The ") && e.Message().ends_with(L" dpi is not valid."));
  }
};

}  // namespace

std::string TFuzzTarget::Generate(TFuzzRandom& random, std::string& note) {
  return kpFuzzMutate(FSeeds, FFieldStyle, random, note);
}

std::vector<std::unique_ptr<TFuzzTarget>> kpFuzzTargets() {
  std::vector<std::unique_ptr<TFuzzTarget>> targets;
  targets.push_back(std::make_unique<TPackageTarget>());
  targets.push_back(std::make_unique<TXMLReaderTarget>());
  targets.push_back(std::make_unique<TXMLDocumentTarget>());
  targets.push_back(std::make_unique<TIniTarget>());
  targets.push_back(std::make_unique<TLanguageTarget>());
  targets.push_back(std::make_unique<TCommandLineTarget>());
  targets.push_back(std::make_unique<TScriptTarget>());
  targets.push_back(std::make_unique<TSkinImageTarget>());
  targets.push_back(std::make_unique<TSkinImageSetTarget>());
  return targets;
}

std::wstring kpFuzzSourcePath(const std::wstring& relative) {
  std::wstring path = std::wstring(ZORB_FUZZ_SOURCE) + relative;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::string kpFuzzSourceFile(const std::wstring& relative) {
  TKelpFileStream file(kpFuzzSourcePath(relative), fmOpenRead | fmShareDenyWrite);
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::vector<std::string> kpFuzzSourceFiles(const std::wstring& folder, const std::wstring& mask) {
  const std::wstring path = kpFuzzSourcePath(folder + L"/");
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + mask).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  if (names.empty())
    throw EInvalidOperation(L"No seeds in " + path + mask);
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const std::wstring& name : names)
    files.push_back(kpFuzzSourceFile(folder + L"/" + name));
  return files;
}
