/*
 * Keeps an INI document in memory as a list of sections, each a list of text lines, and reads,
 * edits, merges, loads and saves it. Access by name finds the section first and then the line by
 * key, both through hash indexes that are built on demand and dropped when names or positions may
 * have shifted. Section edits travel through OnChange to the file, which marks itself modified and
 * tells its own listener once no update is open. Loading splits decoded text into lines; saving
 * joins the sections again.
 */
#include "Kelp.FileFormats.INI.h"

#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <cstring>

namespace {

constexpr uint16_t kOpenReadShareReadWrite = 0x40;  // read access, others may read and write
constexpr uint16_t kCreateExclusive = 0xFF40;       // create or truncate, read and write
constexpr wchar_t kIniLineSeparator = 0x2028;

uint32_t HashOf(const std::wstring& s) { return static_cast<uint32_t>(kpElfHash(s, true)); }

// Packs a key hash into the object slot of a line. It is a number in pointer form and must not be
// dereferenced or freed.
TObject* HashSlot(uint32_t hash) { return reinterpret_cast<TObject*>(static_cast<uintptr_t>(hash)); }

// Code pages (no byte-order mark of their own) may not hold every character of the text.
bool EncodingKeepsText(const TEncoding* encoding, const std::wstring& text) {
  // An encoding with a preamble is taken to hold any text. The others are tested by a round trip,
  // where one changed character or a raised Exception counts as a loss.
  if (!encoding->GetPreamble().empty())
    return true;
  try {
    TBytes bytes = encoding->GetBytes(text);
    return encoding->GetString(bytes) == text;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// ---- TKelpIniFileSection --------------------------------------------------------------------

void TKelpIniFileSection::SetName(const std::wstring& name) {
  if (name == FName)
    return;
  FName = name;
  // Zero means not computed yet. The file's index still lists the section under its old hash, so
  // it is invalidated too and rebuilt at the next lookup that needs it.
  FNameHash = 0;
  if (FFile != nullptr)
    FFile->InvalidateSectionIndex();
  Changed();
}

uint32_t TKelpIniFileSection::NameHash() {
  if (FNameHash == 0)
    FNameHash = HashOf(FName);
  return FNameHash;
}

// Returns the key hash stored beside the line and fills an empty slot on first use. A hash that
// really is 0 looks like an empty slot and is merely computed again.
uint32_t TKelpIniFileSection::LineHash(int32_t index) {
  auto hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetObject(index)));
  if (hash == 0) {
    hash = HashOf(GetName(index));
    SetObject(index, HashSlot(hash));
  }
  return hash;
}

bool TKelpIniFileSection::FindKey(const std::wstring& key, int32_t& index) {
  if (Count() == 0)
    return false;
  if (!FKeyIndexValid)
    RebuildKeyIndex();
  const int32_t found = FindIndexedKey(key, HashOf(key));
  if (found < 0)
    return false;
  index = found;
  return true;
}

int32_t TKelpIniFileSection::FindIndexedKey(const std::wstring& key, uint32_t hash) const {
  auto [first, last] = FKeyIndex.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (kpSameText(GetName(it->second), key))
      return it->second;
  return -1;
}

// A line joins the index only as the first of its key, so the index answers as a walk from the
// first line would.
void TKelpIniFileSection::IndexLine(int32_t index) {
  const uint32_t hash = LineHash(index);
  if (FindIndexedKey(GetName(index), hash) < 0)
    FKeyIndex.emplace(hash, index);
}

void TKelpIniFileSection::RebuildKeyIndex() {
  FKeyIndex.clear();
  FKeyIndex.reserve(static_cast<size_t>(Count()));
  for (int32_t i = 0; i < Count(); ++i)
    IndexLine(i);
  FKeyIndexValid = true;
}

// Indexed line numbers hold only until lines shift, so the whole index goes and the next FindKey
// on a non-empty section rebuilds it.
void TKelpIniFileSection::DropKeyIndex() noexcept {
  FKeyIndex.clear();
  FKeyIndexValid = false;
}

bool TKelpIniFileSection::TryReadString(const std::wstring& key, std::wstring& value) {
  int32_t index;
  if (FindKey(key, index)) {
    value = GetValueFromIndex(index);
    return true;
  }
  value.clear();
  return false;
}

std::wstring TKelpIniFileSection::ReadString(const std::wstring& key, const std::wstring& defaultValue) {
  std::wstring value;
  return TryReadString(key, value) ? value : defaultValue;
}

int32_t TKelpIniFileSection::ReadInteger(const std::wstring& key, int32_t defaultValue) {
  std::wstring text;
  int32_t value;
  if (TryReadString(key, text) && kpTryStrToInt(text, value))
    return value;
  return defaultValue;
}

bool TKelpIniFileSection::ReadBool(const std::wstring& key, bool defaultValue) {
  return ReadInteger(key, defaultValue ? 1 : 0) != 0;
}

RECT TKelpIniFileSection::ReadRectDef(const std::wstring& key, const RECT& defaultValue) {
  std::wstring text;
  return TryReadString(key, text) ? kpStringToRect(text) : defaultValue;
}

bool TKelpIniFileSection::ReadStream(const std::wstring& key, TMemoryStream& stream) {
  std::wstring text;
  if (!TryReadString(key, text) || !TKelpHexcode::Decode(text, &stream))
    return false;
  stream.SetPosition(0);
  return true;
}

void TKelpIniFileSection::WriteString(const std::wstring& key, const std::wstring& value) {
  std::wstring line = key + L"=" + value;
  int32_t index;
  if (FindKey(key, index)) {
    uint32_t hash = HashOf(key);
    // Without a report in between, so a listener never sees the line without its hash.
    BeginUpdate();
    // SetString clears the slot of the line, so the hash can only be stored after it.
    SetString(index, line);
    SetObject(index, HashSlot(hash));
    EndUpdate();
  } else {
    Add(line);
  }
}

// Keeps default values out of the file: with default "5", writing "5" deletes the key and writing
// "7" stores it. A later read must supply the same default.
void TKelpIniFileSection::WriteStringDef(const std::wstring& key, const std::wstring& value,
                                         const std::wstring& defaultValue) {
  if (value != defaultValue)
    WriteString(key, value);
  else
    DeleteKey(key);
}

void TKelpIniFileSection::WriteStream(const std::wstring& key, TStream& stream) {
  WriteStringDef(key, TKelpHexcode::EncodeStream(stream), std::wstring());
}

bool TKelpIniFileSection::DeleteKey(const std::wstring& key) {
  int32_t index;
  return FindKey(key, index) && Delete(index);
}

void TKelpIniFileSection::SetString(int32_t index, const std::wstring& s) {
  if (index < 0 || index >= Count())
    return;
  // Inside one update, so that a listener finds the index in step with the lines. A line that
  // keeps its key keeps its place in the index; any other rewrite changes which line is the first
  // of two keys.
  kpUpdating(*this, [&] {
    // The old hash and key are taken before the line changes, because both are read from it.
    const bool indexed = FKeyIndexValid;
    const uint32_t oldHash = indexed ? LineHash(index) : 0;
    const std::wstring oldKey = indexed ? GetName(index) : std::wstring();
    // The slot would otherwise still hold the old key's hash, and LineHash would trust it. After
    // A=1 becomes A=2 the fresh hash and name match and the index stays; after it becomes B=1 the
    // index is dropped.
    SetObject(index, nullptr);
    inherited::SetString(index, s);
    if (indexed && (LineHash(index) != oldHash || !kpSameText(GetName(index), oldKey)))
      DropKeyIndex();
  });
}

void TKelpIniFileSection::Insert(int32_t index, const std::wstring& s, TObject* /*object*/, IUnknown* intf) {
  if (index < 0 || index > Count())
    return;
  kpUpdating(*this, [&] {
    const bool append = index == Count();
    if (!append)
      DropKeyIndex();
    // The slot holds the key hash; an object from elsewhere would be read as a wrong hash.
    inherited::Insert(index, s, nullptr, intf);
    if (append && FKeyIndexValid)
      IndexLine(Count() - 1);
  });
}

void TKelpIniFileSection::Clear() {
  DropKeyIndex();
  inherited::Clear();
}

void TKelpIniFileSection::LinesMoved() { DropKeyIndex(); }

void TKelpIniFileSection::Changed() {
  if (FLockCount == 0 && OnChange)
    OnChange(this);
}

void STDMETHODCALLTYPE TKelpIniFileSection::BeginUpdate() { ++FLockCount; }

void STDMETHODCALLTYPE TKelpIniFileSection::EndUpdate() {
  // Reports on the outermost release whether or not a line changed, since nothing records that.
  // Nested updates end in one report.
  if (--FLockCount == 0)
    Changed();
}

void TKelpIniFileSection::AbandonUpdate() { --FLockCount; }

// ---- TKelpIniFile: construction -------------------------------------------------------------

TKelpIniFile::TKelpIniFile(const std::wstring& fileName, bool autoSave)
    : FAutoSave(autoSave),
      FEncoding(TEncoding::Unicode()),
      FFileName(fileName),
      FSections(New<TKelpObjectListOf<TKelpIniFileSection>>(true)) {}

TKelpIniFile::~TKelpIniFile() = default;

void TKelpIniFile::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FFileName.empty())
    LoadFromFile(FFileName);
}

void TKelpIniFile::BeforeDestruction() {
  if (FAutoSave) {
    try {
      // Saving comes before the sections are emptied below, since it needs their lines. A false
      // result is ignored just as an exception is.
      UpdateFile();
    } catch (const Exception&) {
      // Freeing must not raise; the unsaved state is lost with the object.
    }
  }
  FLastSection = nullptr;
  FSections->Clear();
  FSectionIndex.clear();
  inherited::BeforeDestruction();
}

void TKelpIniFile::SetFileName(const std::wstring& value) {
  if (kpSameText(value, FFileName))
    return;
  // Only the name changes; nothing is loaded or written. The document now counts as modified, so
  // the next UpdateFile writes it under the new name, unless that is empty.
  FFileName = value;
  Changed();
}

// ---- Sections -------------------------------------------------------------------------------

TKelpIniFileSection* TKelpIniFile::FindSection(const std::wstring& name, bool canCreate) {
  if (FSections->Count() > 0 && FLastSection != nullptr && kpSameText(FLastSection->Name(), name))
    return FLastSection;
  if (!FSectionIndexValid)
    RebuildSectionIndex();
  uint32_t hash = HashOf(name);
  if (TKelpIniFileSection* found = FindIndexedSection(name, hash)) {
    FLastSection = found;
    return found;
  }
  if (!canCreate)
    return nullptr;
  // The section is named before OnChange and FFile are set, so naming it neither reports a change
  // nor invalidates the index made valid above. TOwned holds it until release leaves it to
  // FSections.
  TOwned<TKelpIniFileSection> section(New<TKelpIniFileSection>());
  section->SetName(name);
  section->OnChange = TNotifyEvent::Bind<&TKelpIniFile::SectionChanged>(this);
  FSections->Add(section.get());
  FSectionIndex.emplace(hash, section.get());
  section->FFile = this;
  return section.release();
}

TKelpIniFileSection* TKelpIniFile::FindIndexedSection(const std::wstring& name, uint32_t hash) {
  auto [first, last] = FSectionIndex.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (kpSameText(it->second->Name(), name))
      return it->second;
  return nullptr;
}

void TKelpIniFile::RebuildSectionIndex() {
  FSectionIndex.clear();
  FSectionIndex.reserve(static_cast<size_t>(FSections->Count()));
  for (int32_t i = 0; i < FSections->Count(); ++i) {
    TKelpIniFileSection* section = FSections->GetItem(i);
    uint32_t hash = section->NameHash();
    // After a rename two sections can share a name; only the first in list order is indexed, so an
    // index lookup answers with that one.
    if (FindIndexedSection(section->Name(), hash) == nullptr)
      FSectionIndex.emplace(hash, section);
  }
  FSectionIndexValid = true;
}

void TKelpIniFile::SectionChanged(TObject* /*sender*/) { Changed(); }

std::wstring TKelpIniFile::GetSectionName(int32_t index) const { return GetSection(index)->Name(); }

TKelpIniFileSection* TKelpIniFile::GetSection(int32_t index) const { return FSections->GetItem(index); }

// ---- Reading --------------------------------------------------------------------------------

bool TKelpIniFile::ExistsSection(const std::wstring& section) { return FindSection(section, false) != nullptr; }

bool TKelpIniFile::ExistsKey(const std::wstring& section, const std::wstring& key) {
  TKelpIniFileSection* found = FindSection(section, false);
  int32_t index;
  return found != nullptr && found->FindKey(key, index);
}

bool TKelpIniFile::IsEmpty() { return FSections->Count() == 0; }

bool TKelpIniFile::TryReadString(const std::wstring& section, const std::wstring& key, std::wstring& value) {
  TKelpIniFileSection* found = FindSection(section, false);
  if (found != nullptr)
    return found->TryReadString(key, value);
  value.clear();
  return false;
}

std::wstring TKelpIniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue) {
  std::wstring value;
  return TryReadString(section, key, value) ? value : defaultValue;
}

int32_t TKelpIniFile::ReadInteger(const std::wstring& section, const std::wstring& key, int32_t defaultValue) {
  TKelpIniFileSection* found = FindSection(section, false);
  return found != nullptr ? found->ReadInteger(key, defaultValue) : defaultValue;
}

bool TKelpIniFile::ReadBool(const std::wstring& section, const std::wstring& key, bool defaultValue) {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

RECT TKelpIniFile::ReadRect(const std::wstring& section, const std::wstring& key) {
  return ReadRectDef(section, key, RECT{0, 0, 0, 0});
}

RECT TKelpIniFile::ReadRectDef(const std::wstring& section, const std::wstring& key, const RECT& defaultValue) {
  std::wstring text;
  return TryReadString(section, key, text) ? kpStringToRect(text) : defaultValue;
}

bool TKelpIniFile::ReadStream(const std::wstring& section, const std::wstring& key, TMemoryStream& stream) {
  std::wstring text;
  if (!TryReadString(section, key, text) || !TKelpHexcode::Decode(text, &stream))
    return false;
  stream.SetPosition(0);
  return true;
}

bool TKelpIniFile::ReadStreamProc(const std::wstring& section, const std::wstring& key,
                                  const std::function<void(TStream&)>& proc) {
  // False covers every failure: a missing key, text that cannot be decoded, an empty stream, for
  // which proc is not called, and any exception, including one raised by proc itself.
  try {
    TOwned<TMemoryStream> stream(New<TMemoryStream>());
    if (!ReadStream(section, key, *stream) || stream->Size() == 0)
      return false;
    stream->SetPosition(0);
    proc(*stream);
    return true;
  } catch (...) {
    return false;
  }
}

// Appends to strings without clearing it. Lines with an empty name are skipped, and a key that
// occurs twice is passed on twice.
void TKelpIniFile::ReadKeys(const std::wstring& section, TKelpStringList& strings) {
  TKelpIniFileSection* found = FindSection(section, false);
  if (found == nullptr)
    return;
  strings.EnsureCapacity(found->Count());
  for (int32_t i = 0; i < found->Count(); ++i) {
    std::wstring key = found->GetName(i);
    if (!key.empty())
      strings.Add(key);
  }
}

std::wstring TKelpIniFile::ReadSectionText(const std::wstring& section) {
  TKelpIniFileSection* found = FindSection(section, false);
  return found != nullptr ? found->GetText() : std::wstring();
}

// ---- Writing --------------------------------------------------------------------------------

void TKelpIniFile::WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  // The section may be created and its line written inside one update, so the listener hears once,
  // after both.
  kpUpdating(*this, [&] { FindSection(section, true)->WriteString(key, value); });
}

void TKelpIniFile::WriteInteger(const std::wstring& section, const std::wstring& key, int32_t value) {
  WriteString(section, key, Format(L"%d", value));
}

void TKelpIniFile::WriteIntegerDef(const std::wstring& section, const std::wstring& key, int32_t value,
                                   int32_t defaultValue) {
  if (value == defaultValue)
    DeleteKey(section, key);
  else
    WriteInteger(section, key, value);
}

void TKelpIniFile::WriteBool(const std::wstring& section, const std::wstring& key, bool value) {
  WriteInteger(section, key, value ? 1 : 0);
}

void TKelpIniFile::WriteBoolDef(const std::wstring& section, const std::wstring& key, bool value, bool defaultValue) {
  WriteIntegerDef(section, key, value ? 1 : 0, defaultValue ? 1 : 0);
}

void TKelpIniFile::WriteRect(const std::wstring& section, const std::wstring& key, const RECT& rect) {
  WriteString(section, key, kpRectToString(rect));
}

void TKelpIniFile::WriteStream(const std::wstring& section, const std::wstring& key, TStream& stream) {
  kpUpdating(*this, [&] { FindSection(section, true)->WriteStream(key, stream); });
}

void TKelpIniFile::WriteSectionText(const std::wstring& section, const std::wstring& text) {
  kpUpdating(*this, [&] { FindSection(section, true)->SetText(text); });
}

bool TKelpIniFile::DeleteKey(const std::wstring& section, const std::wstring& key) {
  TKelpIniFileSection* found = FindSection(section, false);
  return found != nullptr && found->DeleteKey(key);
}

bool TKelpIniFile::DeleteSection(const std::wstring& section) {
  TKelpIniFileSection* found = FindSection(section, false);
  if (found == nullptr)
    return false;
  // The remembered pointer must go before the section does, or FindSection would use it again. The
  // whole index is invalidated below instead of one entry being erased, because a later section of
  // the same name may now be the first.
  if (FLastSection == found)
    FLastSection = nullptr;
  FSections->Remove(found);
  InvalidateSectionIndex();
  Changed();
  return true;
}

void TKelpIniFile::Clear() {
  kpUpdating(*this, [&] {
    FLastSection = nullptr;
    FSections->Clear();
    FSectionIndex.clear();
    FSectionIndexValid = true;
    Changed();
  });
}

void TKelpIniFile::BeginUpdate() { ++FUpdateCount; }

void TKelpIniFile::EndUpdate() {
  // Changed runs even if the update altered nothing, so closing the outermost update marks the
  // document modified. LoadFromFile resets the flag afterwards for this reason.
  if (--FUpdateCount == 0)
    Changed();
}

void TKelpIniFile::AbandonUpdate() noexcept { --FUpdateCount; }

void TKelpIniFile::Changed() {
  FModified = true;
  if (FUpdateCount == 0 && OnChanged)
    OnChanged(this);
}

// ---- Whole documents ------------------------------------------------------------------------

void TKelpIniFile::Merge(TKelpIniFile& source, bool overwrite) {
  // A section new to this document is copied as whole text. In a shared section only keyed lines
  // are taken: with A=1 here and A=2, B=3 in source, the result is A=1, B=3 without overwrite and
  // A=2, B=3 with it. Each write reports on its own unless the caller holds an update.
  for (int32_t i = 0; i < source.GetSectionCount(); ++i) {
    std::wstring name = source.GetSectionName(i);
    if (!ExistsSection(name)) {
      WriteSectionText(name, source.ReadSectionText(name));
      continue;
    }
    TOwned<TKelpStringList> keys(New<TKelpStringList>());
    source.ReadKeys(name, *keys);
    for (int32_t k = 0; k < keys->Count(); ++k) {
      std::wstring key = keys->GetString(k);
      if (!overwrite && ExistsKey(name, key))
        continue;
      WriteString(name, key, source.ReadString(name, key, std::wstring()));
    }
  }
}

void TKelpIniFile::MergeFile(const std::wstring& fileName, bool overwrite) {
  // Auto-save is off, so the temporary document is not written back when freed. A file that cannot
  // be opened merges nothing.
  TOwned<TKelpIniFile> source(New<TKelpIniFile>(fileName, false));
  Merge(*source, overwrite);
}

// Copies through the saved form, so sections without lines are not carried over, and this document
// keeps its own file name. A null source leaves it empty.
void TKelpIniFile::Assign(TKelpIniFile* source) {
  if (source == this)
    return;
  Clear();
  if (source == nullptr)
    return;
  TOwned<TMemoryStream> stream(New<TMemoryStream>());
  source->SaveToStream(*stream);
  stream->SetPosition(0);
  LoadFromStream(*stream);
}

// Compares the saved bytes, so the order of sections and lines counts, while file names and
// sections without lines do not. Checking the sizes first keeps memcmp within both buffers.
bool TKelpIniFile::Equals(TObject* obj) {
  auto* other = kpDynamicCast<TKelpIniFile>(obj);
  if (other == nullptr)
    return false;
  TOwned<TMemoryStream> mine(New<TMemoryStream>());
  TOwned<TMemoryStream> theirs(New<TMemoryStream>());
  SaveToStream(*mine);
  other->SaveToStream(*theirs);
  return mine->Size() == theirs->Size() &&
         std::memcmp(mine->Memory(), theirs->Memory(), static_cast<size_t>(mine->Size())) == 0;
}

// ---- Files and streams ----------------------------------------------------------------------

void TKelpIniFile::LoadFromFile(const std::wstring& fileName) {
  try {
    kpUpdating(*this, [&] {
      Clear();
      TOwned<TKelpBufferedFileStream> stream;
      // A file that cannot be opened is no error here: the document stays empty.
      if (TKelpBufferedFileStream::TryCreate(fileName, kOpenReadShareReadWrite, stream))
        LoadFromStream(*stream);
    });
  } catch (...) {
    // A half-loaded document must not count as modified, or UpdateFile could overwrite the file
    // with it.
    FModified = false;
    throw;
  }
  // Reset only after the update has closed, because its EndUpdate calls Changed, which sets the
  // flag.
  FModified = false;
}

void TKelpIniFile::LoadFromStream(TStream& stream) {
  TEncoding* encoding = nullptr;
  std::wstring text = FStrictDecoding ? kpLoadStringStrict(stream, nullptr, encoding) : kpLoadString(stream, nullptr, encoding);
  // Remembered so that UpdateFile asks for the encoding the text was loaded in.
  FEncoding = encoding;
  LoadFromString(text);
}

void TKelpIniFile::LoadFromString(const std::wstring& s) { LoadFromBuffer(s.data(), static_cast<int32_t>(s.size())); }

// A header switches current to its section, creating it or resuming one of the same name. Other
// lines join current, and those before the first header are dropped. In [Main], six characters
// long, characters 1 to 4 form the name; a lone [ gives an empty name.
void TKelpIniFile::AddLine(TKelpIniFileSection*& current, const wchar_t* first, const wchar_t* last) {
  if (first == last)
    return;
  if (*first == L'[') {
    // The name is what lies between the first and the last character, whatever they are.
    std::wstring name = last - first >= 2 ? std::wstring(first + 1, last - 1) : std::wstring();
    current = FindSection(name, true);
  } else if (current != nullptr) {
    current->Add(std::wstring(first, last));
  }
}

void TKelpIniFile::LoadFromBuffer(const wchar_t* text, int32_t length) {
  kpUpdating(*this, [&] {
    Clear();
    TKelpIniFileSection* current = nullptr;
    const wchar_t* p = text;
    const wchar_t* end = text + (length > 0 ? length : 0);
    const wchar_t* lineStart = p;
    while (p < end) {
      wchar_t ch = *p;
      if (ch != L'\r' && ch != L'\n' && ch != kIniLineSeparator) {
        ++p;
        continue;
      }
      AddLine(current, lineStart, p);
      // A break is at most one line separator, one CR and one LF in this order, so CR LF counts
      // once. One of the three always matches here, which keeps the loop moving. LF CR makes two
      // breaks, but AddLine ignores the empty line between them.
      if (p < end && *p == kIniLineSeparator)
        ++p;
      if (p < end && *p == L'\r')
        ++p;
      if (p < end && *p == L'\n')
        ++p;
      lineStart = p;
    }
    // The last line may lack a break; after a trailing break this range is empty and adds nothing.
    AddLine(current, lineStart, end);
  });
}

void TKelpIniFile::SaveToStream(TStream& stream) { SaveToStreamWithEncoding(stream, TEncoding::Unicode()); }

void TKelpIniFile::SaveToStreamWithEncoding(TStream& stream, TEncoding* encoding) {
  std::wstring text;
  for (int32_t i = 0; i < FSections->Count(); ++i) {
    TKelpIniFileSection* section = FSections->GetItem(i);
    if (section->Count() == 0)
      continue;
    text += L"[" + section->Name() + L"]\r\n";
    text += section->GetText();
    text += L"\r\n";
  }
  // The encoding is settled once the text is complete, since the check needs all of it. Null
  // stands for Unicode from here on and skips the check. The switch to UTF-8 must come before the
  // BOM is written, so that mark and text agree.
  if (kpIsUnicodeEncoding(encoding))
    encoding = nullptr;
  if (encoding != nullptr && !EncodingKeepsText(encoding, text))
    encoding = TEncoding::UTF8();
  TKelpStreamHelper::WriteBOM(stream, encoding);
  TKelpStreamHelper::WriteString(stream, text, encoding);
}

bool TKelpIniFile::SaveToFile(const std::wstring& fileName, TEncoding* encoding) {
  kpFileSetAttr(fileName, 0);
  TOwned<TKelpBufferedFileStream> stream;
  if (!TKelpBufferedFileStream::TryCreate(fileName, kCreateExclusive, stream))
    return false;
  try {
    SaveToStreamWithEncoding(*stream, encoding);
    // The stream's own last flush swallows errors, so the bytes must reach the file here.
    stream->Flush();
  } catch (const EStreamError&) {
    return false;
  } catch (const EOSError&) {
    return false;
  }
  return true;
}

bool TKelpIniFile::UpdateFile() {
  if (FFileName.empty())
    return false;
  // Nothing to save counts as success. A failed save leaves FModified set, so a later call tries
  // again.
  if (!FModified)
    return true;
  bool saved = SaveToFile(FFileName, FEncoding);
  if (saved)
    FModified = false;
  return saved;
}
