// XML benchmarks, each figure beside its reference from the same run:
// - names: reading N distinct names against ten times the same work at a tenth of the size, so
//   growth that is not linear shows as a ratio above 1;
// - memory: what a loaded SXML tree of wide nodes holds, as a multiple of the file's size;
// - document load: TKelpXMLDocument from XML text against the pull reader's pass over the same
//   bytes that looks at every value (target for the text-heavy document: at most 2), and against
//   a pass that keeps a copy of every value, the least any loader does; the same for texts of
//   Cyrillic and of CJK characters, none of them ASCII;
// - document save: the text of a loaded tree written out, beside the load of the same bytes.
#include "Kelp.FileFormats.XML.Reader.h"
#include "Kelp.FileFormats.XML.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The best of three runs of Proc, in seconds. What Proc returns is freed after its run's timing,
// so a load is timed without the release of what it built.
template <class TProc>
double BestOfThree(TProc&& proc) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    if constexpr (std::is_void_v<std::invoke_result_t<TProc&>>) {
      proc();
      best = std::min(best, elapsed());
    } else {
      auto result = proc();
      best = std::min(best, elapsed());
    }
  }
  return best;
}

TOwned<TMemoryStream> StreamOf(const std::string& bytes) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

std::string Utf8(const std::wstring& text) { return kpWideToUtf8(text); }

// ---- Names ----------------------------------------------------------------------------------

// Distinct ASCII names: "n" and the index in base 36.
std::string AsciiName(int index) {
  std::string name = "n";
  do {
    name += "0123456789abcdefghijklmnopqrstuvwxyz"[index % 36];
    index /= 36;
  } while (index > 0);
  return name;
}

// Distinct names of CJK ideographs that all share their low bytes, three units each.
std::string CjkName(int index) {
  std::wstring name;
  for (int i = 0; i < 3; ++i) {
    name += static_cast<wchar_t>(0x4E00 + 0x100 * (index % 81));
    index /= 81;
  }
  return Utf8(name);
}

std::string ElementNames(int count, std::string (*name)(int)) {
  std::string text = "<r>";
  for (int i = 0; i < count; ++i)
    text.append("<").append(name(i)).append("/>");
  return text + "</r>";
}

std::string AttributeNames(int count, std::string (*name)(int)) {
  std::string text = "<r";
  for (int i = 0; i < count; ++i)
    text.append(" ").append(name(i)).append("=''");
  return text + "/>";
}

// The settings the document loader reads text with.
TKelpXMLReaderSettings LoaderSettings() {
  TKelpXMLReaderSettings settings = TKelpXMLReaderSettings::Default();
  settings.CheckChars = false;
  settings.SkipComments = true;
  settings.SkipBlankText = true;
  settings.Namespaces = false;
  return settings;
}

enum TPullValues { pvNone, pvViewed, pvCopied };

// Every node and attribute; the values untouched, looked at as views (as a caller that uses the
// document does: a text longer than the buffer is then gathered), or copied into strings that are
// kept, the least a loader must do. Returns the copies.
std::vector<std::wstring> PullPass(TStream& stream, TPullValues values) {
  stream.SetPosition(0);
  TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(LoaderSettings(), &stream);
  std::vector<std::wstring> kept;
  auto see = [&](std::wstring_view value) {
    if (values == pvCopied)
      kept.emplace_back(value);
  };
  while (reader->Read()) {
    if (values != pvNone && reader->CurrentNode().Kind != nkElement && reader->CurrentNode().Kind != nkEndElement)
      see(reader->GetValueView());
    while (reader->NextAttribute())
      if (values != pvNone)
        see(reader->CurrentNode().ValueView());
  }
  return kept;
}

void PrintNames(const char* label, int count, std::string (*name)(int), std::string (*document)(int, std::string (*)(int))) {
  TOwned<TMemoryStream> large = StreamOf(document(count, name)), small = StreamOf(document(count / 10, name));
  double largeSeconds = BestOfThree([&] { PullPass(*large, pvNone); });
  double smallSeconds = BestOfThree([&] { PullPass(*small, pvNone); });
  std::printf("  %-34s %8.3f s   %8.3f s  (10 x %d)   ratio %.2f (linear: 1)\n", label, largeSeconds,
              10 * smallSeconds, count / 10, largeSeconds / (10 * smallSeconds));
}

// ---- Memory of a wide SXML tree --------------------------------------------------------------

// The process's private bytes (Wine reports them as the page-file usage only).
int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  return static_cast<int64_t>(counters.PagefileUsage);
}

// Wide nodes: sections of many empty children, or of many attributes with short values.
std::string WideSXML(int64_t targetSize, int attributes, int children) {
  std::mt19937 random(2026);
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* root = document->Add(L"configuration");
  // Estimated without saving: an attribute takes about 8 bytes, an empty child 2.
  const int64_t sectionSize = attributes * 8 + children * 2 + 4;
  for (int64_t size = 0; size < targetSize; size += sectionSize) {
    TKelpXMLNode* section = root->Add(L"section");
    for (int a = 0; a < attributes; ++a)
      section->Attributes().AddValue(L"attribute" + std::to_wstring(a), std::to_wstring(random() % 1000));
    for (int c = 0; c < children; ++c)
      section->Add(L"entry" + std::to_wstring(c % 8));
  }
  TMemoryStream stream;
  document->SaveToStream(&stream, TKelpXMLSaveSettings{});
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

void PrintWideMemory(const char* label, int attributes, int children) {
  const std::string file = WideSXML(8 << 20, attributes, children);
  TOwned<TMemoryStream> stream = StreamOf(file);
  const int64_t before = PrivateBytes();
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  document->LoadFromStream(stream.get());
  const int64_t held = PrivateBytes() - before;
  std::printf("  %-34s %8.1f MiB file  %8.1f MiB held   %.1f x the file\n", label, file.size() / 1048576.0,
              held / 1048576.0, static_cast<double>(held) / static_cast<double>(file.size()));
}

// ---- Document load ---------------------------------------------------------------------------

std::string ElementHeavy(size_t targetSize) {
  std::mt19937 random(7);
  std::string text = "<?xml version='1.0' encoding='utf-8'?>\n<components>\n";
  while (text.size() < targetSize) {
    text += "  <component id='c" + std::to_string(random() % 100000) + "' kind='file' flags='" +
            std::to_string(random() % 16) + "'>\n";
    for (int i = 0; i < 4; ++i)
      text += "    <item name='i" + std::to_string(i) + "' size='" + std::to_string(random() % 65536) + "'/>\n";
    text += "  </component>\n";
  }
  return text + "</components>\n";
}

// Running text of Words in elements of 200 to 600 words.
template <size_t N>
std::string TextHeavy(size_t targetSize, const char* const (&words)[N]) {
  std::mt19937 random(11);
  std::string text = "<?xml version='1.0' encoding='utf-8'?>\n<texts>\n";
  while (text.size() < targetSize) {
    text += "  <text lang='en'>";
    for (int i = 200 + static_cast<int>(random() % 400); i > 0; --i)
      text += words[random() % N];
    text += "</text>\n";
  }
  return text + "</texts>\n";
}

const char* const EnglishWords[] = {"audio ", "mixer ", "sample ", "plug-in ", "zorb ", "channel ", "gain ", "latency "};
// Cyrillic letters and CJK ideographs: every character of the words is beyond ASCII.
const char* const RussianWords[] = {"\u0437\u0432\u0443\u043A ", "\u043C\u0438\u043A\u0448\u0435\u0440 ",
                                    "\u0441\u044D\u043C\u043F\u043B ", "\u043A\u0430\u043D\u0430\u043B ",
                                    "\u0443\u0441\u0438\u043B\u0435\u043D\u0438\u0435 ",
                                    "\u0437\u0430\u0434\u0435\u0440\u0436\u043A\u0430 "};
const char* const CjkWords[] = {"\u97F3\u58F0", "\u6DF7\u97F3\u5668", "\u91C7\u6837", "\u63D2\u4EF6",
                                "\u58F0\u9053", "\u589E\u76CA", "\u5EF6\u8FDF\u3002"};

void PrintLoad(const char* label, const std::string& bytes) {
  TOwned<TMemoryStream> input = StreamOf(bytes);
  double pull = BestOfThree([&] { PullPass(*input, pvViewed); });
  double copies = BestOfThree([&] { return PullPass(*input, pvCopied); });
  double load = BestOfThree([&] {
    TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
    input->SetPosition(0);
    document->LoadFromStream(input.get());
    return document;
  });
  const double megabytes = bytes.size() / 1048576.0;
  std::printf("  %-24s load %6.1f MiB/s   pull pass %6.1f MiB/s   load / pull %.2f\n", label, megabytes / load,
              megabytes / pull, load / pull);
  std::printf("  %-24s      pull pass keeping a copy of every value %6.1f MiB/s   load / that %.2f\n", "",
              megabytes / copies, load / copies);
}

// The text builder's save of the tree loaded from Bytes (the writer: escaping, name checks, UTF-8)
// beside that load.
void PrintSave(const char* label, const std::string& bytes) {
  TOwned<TMemoryStream> input = StreamOf(bytes);
  TOwned<TKelpXMLDocument> document;
  double load = BestOfThree([&] {
    document = MakeOwned<TKelpXMLDocument>();
    input->SetPosition(0);
    document->LoadFromStream(input.get());
  });
  TKelpXMLSaveSettings settings;
  settings.Format = kpXMLSaveFormatText;
  int64_t written = 0;
  double save = BestOfThree([&] {
    TMemoryStream output;
    document->SaveToStream(&output, settings);
    written = output.Size();
  });
  std::printf("  %-24s save %6.1f MiB/s of %5.1f MiB   load %6.1f MiB/s   save / load %.2f\n", label,
              written / 1048576.0 / save, written / 1048576.0, bytes.size() / 1048576.0 / load, save / load);
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    // First, while the heap holds nothing else of size.
    std::printf("memory of a loaded SXML tree of wide nodes\n");
    PrintWideMemory("sections of 64 empty children", 0, 64);
    PrintWideMemory("sections of 64 attributes", 64, 0);
    std::printf("XML names, read by the pull reader           N          reference\n");
    PrintNames("distinct element names", 200000, &AsciiName, &ElementNames);
    PrintNames("distinct attribute names", 200000, &AsciiName, &AttributeNames);
    PrintNames("CJK names sharing low bytes", 200000, &CjkName, &ElementNames);
    std::printf("XML document load beside the pull reader's pass over the same bytes, which looks at every\n"
                "value (target for text-heavy: load / pull at most 2)\n");
    PrintLoad("element-heavy (32 MiB)", ElementHeavy(32 << 20));
    PrintLoad("text-heavy (32 MiB)", TextHeavy(32 << 20, EnglishWords));
    PrintLoad("Russian text (32 MiB)", TextHeavy(32 << 20, RussianWords));
    PrintLoad("CJK text (32 MiB)", TextHeavy(32 << 20, CjkWords));
    std::printf("XML text written from a loaded tree beside the load of the same bytes\n");
    PrintSave("element-heavy (32 MiB)", ElementHeavy(32 << 20));
    PrintSave("text-heavy (32 MiB)", TextHeavy(32 << 20, EnglishWords));
    PrintSave("Russian text (32 MiB)", TextHeavy(32 << 20, RussianWords));
  } catch (const Exception& e) {
    std::fputs(("error: " + kpWideToUtf8(e.Message()) + "\n").c_str(), stdout);
    return 1;
  }
  return 0;
}
