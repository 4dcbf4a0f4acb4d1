#pragma once
// INI documents in memory: named sections in the order met or created, each a list of raw lines.
// Section and key names compare ignoring case; a key is the text before the first "=", its value
// the text after it; nothing is trimmed and there are no comments, quotes or escapes.
//
// Text is read by its byte-order mark, else in the ANSI code page; it is written as UTF-16 LE with
// FF FE unless the object was loaded in another encoding. A line break is CR LF, CR, LF or U+2028.
// Reads never raise (absent or unparsable values give the default). An object is used by one
// thread at a time.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"
#include "Platform.Delegates.h"
#include "Platform.Encodings.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

class TKelpIniFile;

// One section: a string list whose object slots cache the ELF hash of each line's key.
class TKelpIniFileSection : public TKelpStringList {
  PLATFORM_CLASS(TKelpIniFileSection, TKelpStringList)
public:
  TNotifyEvent OnChange;  // the owning file's change handler

  const std::wstring& Name() const noexcept { return FName; }
  // A different name (case-sensitive) resets the cached hash and reports a change.
  void SetName(const std::wstring& name);
  uint32_t NameHash();  // computed on first use

  // The first line whose key equals Key ignoring case.
  bool FindKey(const std::wstring& key, int32_t& index);
  // Value is empty when False.
  virtual bool TryReadString(const std::wstring& key, std::wstring& value);
  std::wstring ReadString(const std::wstring& key, const std::wstring& defaultValue);
  virtual int32_t ReadInteger(const std::wstring& key, int32_t defaultValue);
  bool ReadBool(const std::wstring& key, bool defaultValue);
  RECT ReadRectDef(const std::wstring& key, const RECT& defaultValue);
  // Decodes the value's hex into Stream at its position, then rewinds it; False when absent or
  // not valid hex (Stream unchanged).
  bool ReadStream(const std::wstring& key, TMemoryStream& stream);

  // Rewrites the first line of Key as Key=Value, or appends it.
  virtual void WriteString(const std::wstring& key, const std::wstring& value);
  // Deletes the key instead when Value equals Default (case-sensitive).
  void WriteStringDef(const std::wstring& key, const std::wstring& value, const std::wstring& defaultValue);
  // The whole stream as lowercase hex; an empty stream deletes the key.
  void WriteStream(const std::wstring& key, TStream& stream);
  bool DeleteKey(const std::wstring& key);

  // Every changed or inserted line forgets its cached hash.
  void SetString(int32_t index, const std::wstring& s) override;
  void Insert(int32_t index, const std::wstring& s, TObject* object = nullptr, IUnknown* intf = nullptr) override;
  void Clear() override;

  void Changed() override;
  void STDMETHODCALLTYPE BeginUpdate() override;
  void STDMETHODCALLTYPE EndUpdate() override;
  void AbandonUpdate() override;

protected:
  void LinesMoved() override;

private:
  friend class TKelpIniFile;
  TKelpIniFile* FFile = nullptr;  // the file whose name index holds this section
  int32_t FLockCount = 0;
  std::wstring FName;
  uint32_t FNameHash = 0;
  // Lines by key hash, the first line of each key only, so that reading a whole section key by
  // key costs the same per key at any size. Built by the first search; appends and rewrites that
  // keep their key keep it up to date; anything that removes, inserts or reorders lines drops it.
  std::unordered_multimap<uint32_t, int32_t> FKeyIndex;
  bool FKeyIndexValid = false;

  uint32_t LineHash(int32_t index);
  int32_t FindIndexedKey(const std::wstring& key, uint32_t hash) const;
  void IndexLine(int32_t index);
  void RebuildKeyIndex();
  void DropKeyIndex() noexcept;
};

class TKelpIniFile : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpIniFile, TKelpUnknownObject)
public:
  // A non-empty FileName is loaded right after construction (through the virtual LoadFromFile).
  explicit TKelpIniFile(const std::wstring& fileName = L"", bool autoSave = false);
  ~TKelpIniFile() override;
  void AfterConstruction() override;
  // UpdateFile when AutoSave is set (a failure is dropped: there is nobody to tell).
  void BeforeDestruction() override;

  // A new object of class T with no file, not auto-saving.
  template <class T = TKelpIniFile>
  static T* CreateInMemory() {
    return New<T>(std::wstring(), false);
  }

  // ---- Properties
  bool AutoSave() const noexcept { return FAutoSave; }
  void SetAutoSave(bool value) noexcept { FAutoSave = value; }
  TEncoding* Encoding() const noexcept { return FEncoding; }
  void SetEncoding(TEncoding* value) noexcept { FEncoding = value; }
  const std::wstring& FileName() const noexcept { return FFileName; }
  // Stores a name that differs ignoring case and reports a change.
  void SetFileName(const std::wstring& value);
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool value) noexcept { FModified = value; }
  // For a file that is written back: its text must decode as it stands (kpLoadStringStrict), so
  // a load raises EEncodingError rather than decode it a second time with the fallback code page
  // and later save what it guessed. Off in a new object.
  bool StrictDecoding() const noexcept { return FStrictDecoding; }
  void SetStrictDecoding(bool value) noexcept { FStrictDecoding = value; }
  TNotifyEvent OnChanged;

  // ---- Reading (absent section or key: the default)
  virtual bool ExistsSection(const std::wstring& section);
  virtual bool ExistsKey(const std::wstring& section, const std::wstring& key);
  virtual bool IsEmpty();
  virtual bool TryReadString(const std::wstring& section, const std::wstring& key, std::wstring& value);
  std::wstring ReadString(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue);
  // The platform's integer rules (kpTryStrToInt); Default for anything else.
  virtual int32_t ReadInteger(const std::wstring& section, const std::wstring& key, int32_t defaultValue);
  bool ReadBool(const std::wstring& section, const std::wstring& key, bool defaultValue);
  RECT ReadRect(const std::wstring& section, const std::wstring& key);
  // "l,t,r,b" with missing parts 0; Default only when absent.
  RECT ReadRectDef(const std::wstring& section, const std::wstring& key, const RECT& defaultValue);
  bool ReadStream(const std::wstring& section, const std::wstring& key, TMemoryStream& stream);
  // Calls Proc with the rewound, non-empty decoded stream; any exception (also Proc's) gives False.
  bool ReadStreamProc(const std::wstring& section, const std::wstring& key, const std::function<void(TStream&)>& proc);
  // Appends the non-empty keys of the section in line order; Strings is not cleared.
  void ReadKeys(const std::wstring& section, TKelpStringList& strings);
  // Every line followed by CR LF; empty for an absent section.
  std::wstring ReadSectionText(const std::wstring& section);
  int32_t GetSectionCount() const noexcept { return FSections->Count(); }
  // Both raise the list's "Argument out of range" for a bad index.
  std::wstring GetSectionName(int32_t index) const;
  TKelpIniFileSection* GetSection(int32_t index) const;

  // ---- Writing (sections are created at the end when missing)
  virtual void WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value);
  void WriteInteger(const std::wstring& section, const std::wstring& key, int32_t value);
  void WriteIntegerDef(const std::wstring& section, const std::wstring& key, int32_t value, int32_t defaultValue);
  void WriteBool(const std::wstring& section, const std::wstring& key, bool value);
  void WriteBoolDef(const std::wstring& section, const std::wstring& key, bool value, bool defaultValue);
  void WriteRect(const std::wstring& section, const std::wstring& key, const RECT& rect);
  // An empty stream deletes the key (the section is still created).
  void WriteStream(const std::wstring& section, const std::wstring& key, TStream& stream);
  // Replaces all lines of the section by the lines of Text.
  void WriteSectionText(const std::wstring& section, const std::wstring& text);
  bool DeleteKey(const std::wstring& section, const std::wstring& key);
  bool DeleteSection(const std::wstring& section);
  void Clear();
  void BeginUpdate();
  // Changed when the outermost update ends; what OnChanged raises reaches the caller.
  void EndUpdate();
  // Ends an update whose change failed: the count goes down and OnChanged is not fired.
  void AbandonUpdate() noexcept;
  // Sets Modified; fires OnChanged outside updates.
  virtual void Changed();

  // ---- Whole documents
  // Copies the sections Source has and this lacks; adds Source's keys to shared sections, taking
  // Source's value over this one's only with Overwrite.
  void Merge(TKelpIniFile& source, bool overwrite);
  void MergeFile(const std::wstring& fileName, bool overwrite);
  // Becomes a copy of Source (null: empty); Source being this object changes nothing.
  void Assign(TKelpIniFile* source);
  // Obj is an INI file whose UTF-16 form is byte-for-byte the same.
  bool Equals(TObject* obj);

  // ---- Files and streams
  // Clears, then loads the file when it opens (an unreadable file leaves the object empty);
  // Modified is False afterwards. FileName is not changed. Decoding errors propagate.
  virtual void LoadFromFile(const std::wstring& fileName);
  // The rest of Stream by its byte-order mark, else ANSI; Encoding becomes the encoding used.
  // EEncodingError (with StrictDecoding also for text that does not decode as it stands) leaves
  // the object as it was.
  virtual void LoadFromStream(TStream& stream);
  void LoadFromString(const std::wstring& s);
  virtual void LoadFromBuffer(const wchar_t* text, int32_t length);
  void SaveToStream(TStream& stream);  // UTF-16 LE with FF FE
  // Writes the mark and the non-empty sections. A code page that cannot hold the whole text is
  // replaced by UTF-8 with its mark, so nothing is lost. Stream errors propagate.
  virtual void SaveToStreamWithEncoding(TStream& stream, TEncoding* encoding);
  // Replaces the file (its attributes cleared first). False when it cannot be created or written
  // to the end; the file may then be incomplete.
  bool SaveToFile(const std::wstring& fileName, TEncoding* encoding);
  // False without a file name; True without writing when not modified; otherwise SaveToFile, and
  // Modified is cleared only when that succeeds.
  virtual bool UpdateFile();

protected:
  TKelpIniFileSection* FindSection(const std::wstring& name, bool canCreate);

private:
  friend class TKelpIniFileSection;  // a renamed section invalidates the name index
  bool FAutoSave;
  int32_t FUpdateCount = 0;
  TEncoding* FEncoding;
  std::wstring FFileName;
  TKelpIniFileSection* FLastSection = nullptr;
  bool FModified = false;
  bool FStrictDecoding = false;
  TOwned<TKelpObjectListOf<TKelpIniFileSection>> FSections;
  // Sections by name hash, the first of each name only; rebuilt after a rename or a removal.
  std::unordered_multimap<uint32_t, TKelpIniFileSection*> FSectionIndex;
  bool FSectionIndexValid = true;

  TKelpIniFileSection* FindIndexedSection(const std::wstring& name, uint32_t hash);
  void RebuildSectionIndex();
  void InvalidateSectionIndex() noexcept { FSectionIndexValid = false; }
  void SectionChanged(TObject* sender);
  void AddLine(TKelpIniFileSection*& current, const wchar_t* first, const wchar_t* last);
};
