#pragma once
// The library's list of text lines. Each line carries an optional object (never owned) and an
// optional interface (one reference held while the line exists); lines of the form name=value are
// read and written by name, the last line of a name winning.
//
// Index errors never raise: reads out of range give empty or null values, writes and inserts out
// of range are ignored, DeleteRange returns false. Changed, BeginUpdate, EndUpdate and
// AbandonUpdate are empty hooks here; descendants override them to pass changes on. A change that
// raises ends its update through AbandonUpdate, so listeners hear only of changes that completed.
// A list is used by one thread at a time.
#include "Kelp.Classes.h"
#include "Platform.Encodings.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TKelpStringListItem {
  TInterfacePtr<IUnknown> Interface;
  TObject* Object = nullptr;
  std::wstring String;
};

// < 0, 0 or > 0, as the first item sorts before, with or after the second.
using TKelpStringListCompareProc = std::function<int32_t(const TKelpStringListItem&, const TKelpStringListItem&)>;

class TKelpMultithreadedStringListSorter;

class TKelpStringList : public TKelpUnknownPersistent, public IKelpUpdateLock {
  PLATFORM_CLASS(TKelpStringList, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  // ---- Construction: empty, Separator "=", IgnoreCase true
  TKelpStringList() = default;
  ~TKelpStringList() override;
  // Clears the list, releasing interfaces first to last, without reporting the change.
  void BeforeDestruction() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties
  int32_t Count() const noexcept { return FCount; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // Never below Count; the item array is reallocated when the value changes.
  void SetCapacity(int32_t value);
  // Capacity := max(Capacity, Count + ExtraCount).
  void EnsureCapacity(int32_t extraCount);
  const std::wstring& Separator() const noexcept { return FSeparator; }
  bool IgnoreCase() const noexcept { return FIgnoreCase; }
  void SetIgnoreCase(bool value) noexcept { FIgnoreCase = value; }

  std::wstring GetString(int32_t index) const;  // empty out of range
  virtual void SetString(int32_t index, const std::wstring& s);  // ignored out of range
  TObject* GetObject(int32_t index) const;  // null out of range
  // Replaces the line's object without reporting a change; ignored out of range.
  void SetObject(int32_t index, TObject* object);
  IUnknown* GetInterfaceAt(int32_t index) const;  // null out of range
  const TKelpStringListItem* Item(int32_t index) const;  // null out of range
  // The text before the first Separator; empty when the line has none.
  std::wstring GetName(int32_t index) const;
  // The text after the first Separator; the whole line when it has none.
  std::wstring GetValueFromIndex(int32_t index) const;
  // The value of the last line of that name; empty when there is none.
  std::wstring GetValue(const std::wstring& name) const;
  // Rewrites the last line of that name as Name + Separator + Value, or adds that line.
  void SetValue(const std::wstring& name, const std::wstring& value);

  // Every line followed by CR LF.
  std::wstring GetText() const;
  // Clears, then adds the lines of S: CR LF, CR, LF, U+2028 (also before CR LF) are one break
  // each; a text ending with a break adds no empty last line.
  virtual void SetText(const std::wstring& s);
  // The strings joined by Delimiter, with one after the last when TrailingDelimiter.
  std::wstring GetDelimitedText(const std::wstring& delimiter, bool trailingDelimiter) const;

  // ---- Operations
  // Inserts at Count; returns the index asked for (Count before the call).
  int32_t Add(const std::wstring& s, TObject* object = nullptr, IUnknown* intf = nullptr);
  // Ignored when Index is outside 0..Count.
  virtual void Insert(int32_t index, const std::wstring& s, TObject* object = nullptr, IUnknown* intf = nullptr);
  // False and nothing done out of range.
  virtual bool Delete(int32_t index);
  // False and nothing done unless 0 <= Index, ACount > 0 and Index + ACount <= Count.
  bool DeleteRange(int32_t index, int32_t count);
  // Deletes every line and sets the capacity to 0.
  virtual void Clear();
  // The first line equal to S (locale order, IgnoreCase); -1 when none.
  virtual int32_t IndexOf(const std::wstring& s) const;
  // The LAST line that starts with Name + Separator (IgnoreCase); -1 when none.
  int32_t IndexOfName(const std::wstring& name) const;
  // Appends every line of Source with its object and interface.
  void AddStrings(const TKelpStringList& source);
  // Keeps the last line of each string (IgnoreCase); the survivors keep their order.
  void RemoveDuplicates();

  // Case-sensitive locale order.
  void Sort();
  // Natural order ignoring case.
  void SortLogical();
  // Sorts the lines by Compare; Multithreaded lets a large list use the thread pool. Whatever
  // Compare raises reaches the caller with the lines in some order, none lost.
  void Sort(const TKelpStringListCompareProc& compare, bool multithreaded);

  // The rest of Stream as text (kpLoadString: byte-order mark, else Encoding, else ANSI, then the
  // fallback code page) replaces the lines. EEncodingError and stream errors propagate.
  virtual void LoadFromStream(TStream& stream, TEncoding* encoding = nullptr);
  // The preamble of Encoding (FF FE for null), then Text converted by it (null: UTF-16 LE).
  // Stream errors propagate.
  virtual void SaveToStream(TStream& stream, TEncoding* encoding = nullptr);

  // ---- Overridables
  void Assign(TPersistent* source) override;  // from another string list; other sources: nothing
  virtual void Changed() {}
  void STDMETHODCALLTYPE BeginUpdate() override {}
  void STDMETHODCALLTYPE EndUpdate() override {}
  // Ends an update whose change failed, without reporting it.
  virtual void AbandonUpdate() {}

protected:
  // Lines were deleted or put in another order (DeleteRange, RemoveDuplicates, Sort): called
  // right after the change, before Changed. Insert, SetString and Clear are virtual themselves.
  virtual void LinesMoved() {}

private:
  friend class TKelpMultithreadedStringListSorter;  // sorts the item array in place

  std::vector<TKelpStringListItem> FItems;  // Capacity slots, the first Count in use
  int32_t FCount = 0;
  std::wstring FSeparator = L"=";
  bool FIgnoreCase = true;

  void Grow();
  void ReleaseItems() noexcept;
  bool ValidIndex(int32_t index) const noexcept { return index >= 0 && index < FCount; }
};
