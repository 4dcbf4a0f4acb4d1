/*
 * Stores lines in a vector whose size is the capacity, so the slots from FCount upward are blank
 * items and loops must stop at FCount. Every added line goes through the virtual Insert, by way of
 * Add when it is appended. Changes to the set or order of lines run inside kpUpdating, and these
 * updates nest: Assign and SetText call Clear and Add within their own. Deleting and sorting call
 * LinesMoved before Changed, so a descendant can bring its own per-line data into step before
 * anyone hears of the change.
 */
#include "Kelp.Classes.StringList.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Threading.Sorting.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"

#include <algorithm>
#include <vector>

namespace {

constexpr wchar_t kLineSeparator = 0x2028;

bool IsLineBreak(wchar_t ch) { return ch == L'\n' || ch == L'\r' || ch == kLineSeparator; }

}  // namespace

TKelpStringList::~TKelpStringList() = default;

// A list that goes away tells nobody: its listeners would run where nothing can take their
// exceptions, and they are about to lose the list anyway.
void TKelpStringList::BeforeDestruction() {
  // Called directly because Clear would open an update and call Changed.
  ReleaseItems();
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpStringList::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpUpdateLock>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

// ---- Capacity -------------------------------------------------------------------------------

void TKelpStringList::SetCapacity(int32_t value) {
  // Raising the value to FCount keeps the resize from cutting off lines in use.
  value = std::max(value, FCount);
  if (value != Capacity())
    FItems.resize(static_cast<size_t>(value));
}

void TKelpStringList::EnsureCapacity(int32_t extraCount) {
  if (extraCount > 0 && FCount + static_cast<int64_t>(extraCount) > Capacity())
    SetCapacity(FCount + extraCount);
}

// From empty, the capacity runs 0, 4, 8, 12, 28, 44, 60, 76, 95: small fixed steps first, then a
// quarter more each time.
void TKelpStringList::Grow() {
  int32_t capacity = Capacity();
  int32_t delta = capacity <= 8 ? 4 : capacity <= 64 ? 16 : capacity / 4;
  SetCapacity(capacity + delta);
}

// ---- Reading and writing lines --------------------------------------------------------------

std::wstring TKelpStringList::GetString(int32_t index) const { return ValidIndex(index) ? FItems[index].String : L""; }

void TKelpStringList::SetString(int32_t index, const std::wstring& s) {
  if (!ValidIndex(index))
    return;
  FItems[index].String = s;
  Changed();
}

TObject* TKelpStringList::GetObject(int32_t index) const { return ValidIndex(index) ? FItems[index].Object : nullptr; }

void TKelpStringList::SetObject(int32_t index, TObject* object) {
  if (ValidIndex(index))
    FItems[index].Object = object;
}

IUnknown* TKelpStringList::GetInterfaceAt(int32_t index) const {
  return ValidIndex(index) ? FItems[index].Interface.Get() : nullptr;
}

// The pointer leads into FItems, so it is good only until lines are inserted, deleted or sorted or
// the capacity changes.
const TKelpStringListItem* TKelpStringList::Item(int32_t index) const {
  return ValidIndex(index) ? &FItems[index] : nullptr;
}

std::wstring TKelpStringList::GetName(int32_t index) const {
  if (!ValidIndex(index))
    return {};
  // Only the first separator counts: "a=b=c" has the name "a" and the value "b=c".
  const std::wstring& line = FItems[index].String;
  size_t at = line.find(FSeparator);
  return at == std::wstring::npos ? L"" : line.substr(0, at);
}

std::wstring TKelpStringList::GetValueFromIndex(int32_t index) const {
  if (!ValidIndex(index))
    return {};
  const std::wstring& line = FItems[index].String;
  size_t at = line.find(FSeparator);
  return at == std::wstring::npos ? line : line.substr(at + FSeparator.size());
}

std::wstring TKelpStringList::GetValue(const std::wstring& name) const {
  int32_t index = IndexOfName(name);
  return index >= 0 ? GetValueFromIndex(index) : L"";
}

// An existing line keeps its object and interface, since SetString replaces only the text.
void TKelpStringList::SetValue(const std::wstring& name, const std::wstring& value) {
  std::wstring line = name + FSeparator + value;
  int32_t index = IndexOfName(name);
  if (index >= 0)
    SetString(index, line);
  else
    Add(line);
}

// ---- Text -----------------------------------------------------------------------------------

std::wstring TKelpStringList::GetDelimitedText(const std::wstring& delimiter, bool trailingDelimiter) const {
  // Without this exit, an empty list with no trailing delimiter would subtract from a length of
  // zero and wrap around.
  if (FCount == 0)
    return {};
  // The exact length is added up first so the text is allocated once: "ab" and "c" joined by ", "
  // give 4 + 3 - 2 = 5.
  size_t length = 0;
  for (int32_t i = 0; i < FCount; ++i)
    length += FItems[i].String.size() + delimiter.size();
  if (!trailingDelimiter)
    length -= delimiter.size();
  std::wstring text;
  text.reserve(length);
  for (int32_t i = 0; i < FCount; ++i) {
    text += FItems[i].String;
    if (trailingDelimiter || i + 1 < FCount)
      text += delimiter;
  }
  return text;
}

std::wstring TKelpStringList::GetText() const { return GetDelimitedText(L"\r\n", true); }

void TKelpStringList::SetText(const std::wstring& s) {
  kpUpdating(*this, [&] {
    Clear();
    size_t start = 0;
    size_t i = 0;
    // Here start is where the current line begins and i is the scan position. "a", CR LF, CR LF,
    // "b" gives "a", an empty line, and "b" from the check after the loop.
    while (i < s.size()) {
      if (!IsLineBreak(s[i])) {
        ++i;
        continue;
      }
      Add(s.substr(start, i - start));
      // U+2028, then CR, then LF, each at most once: U+2028 CR LF is one break, LF CR two.
      if (i < s.size() && s[i] == kLineSeparator)
        ++i;
      if (i < s.size() && s[i] == L'\r')
        ++i;
      if (i < s.size() && s[i] == L'\n')
        ++i;
      start = i;
    }
    if (start < s.size())
      Add(s.substr(start));
  });
}

// ---- Insertion and deletion -----------------------------------------------------------------

int32_t TKelpStringList::Add(const std::wstring& s, TObject* object, IUnknown* intf) {
  int32_t index = FCount;
  Insert(index, s, object, intf);
  return index;
}

void TKelpStringList::Insert(int32_t index, const std::wstring& s, TObject* object, IUnknown* intf) {
  if (index < 0 || index > FCount)
    return;
  kpUpdating(*this, [&] {
    // Copied before the array may move: S may be a line of this very list.
    TKelpStringListItem item{TInterfacePtr<IUnknown>(intf), object, s};
    if (FCount == Capacity())
      Grow();
    // Shifting the tail up by one needs a free slot at FCount, which is why Grow comes first.
    std::move_backward(FItems.begin() + index, FItems.begin() + FCount, FItems.begin() + FCount + 1);
    FItems[index] = std::move(item);
    ++FCount;
    Changed();
  });
}

bool TKelpStringList::Delete(int32_t index) { return DeleteRange(index, 1); }

bool TKelpStringList::DeleteRange(int32_t index, int32_t count) {
  // The sum is taken in 64 bits so that a huge count is refused instead of overflowing to a
  // negative number.
  if (index < 0 || index >= FCount || count <= 0 || static_cast<int64_t>(index) + count > FCount)
    return false;
  kpUpdating(*this, [&] {
    auto first = FItems.begin() + index;
    auto end = FItems.begin() + FCount;
    std::move(first + count, end, first);
    for (auto it = end - count; it != end; ++it)
      *it = TKelpStringListItem{};
    FCount -= count;
    LinesMoved();
    Changed();
  });
  return true;
}

void TKelpStringList::Clear() {
  kpUpdating(*this, [&] {
    // Read before ReleaseItems sets FCount to 0. Clearing an empty list still gives up its
    // capacity but reports no change.
    bool hadLines = FCount > 0;
    ReleaseItems();
    if (hadLines)
      Changed();
  });
}

void TKelpStringList::ReleaseItems() noexcept {
  // Released from the first line to the last, then the array goes.
  for (int32_t i = 0; i < FCount; ++i)
    FItems[i] = TKelpStringListItem{};
  FCount = 0;
  FItems.clear();
  FItems.shrink_to_fit();
}

void TKelpStringList::AddStrings(const TKelpStringList& source) {
  kpUpdating(*this, [&] {
    // The count is fixed up front because adding a list to itself raises FCount with each pass,
    // and the loop would never end.
    int32_t count = source.FCount;  // Source may be this list
    EnsureCapacity(count);
    for (int32_t i = 0; i < count; ++i) {
      const TKelpStringListItem& item = source.FItems[i];
      Add(item.String, item.Object, item.Interface.Get());
    }
  });
}

void TKelpStringList::Assign(TPersistent* source) {
  auto* list = kpDynamicCast<TKelpStringList>(source);
  // Assigning a list to itself must stop here, as Clear would destroy the lines about to be
  // copied. Separator and IgnoreCase are not taken over from the source.
  if (list == nullptr || list == this)
    return;
  kpUpdating(*this, [&] {
    Clear();
    AddStrings(*list);
  });
}

// ---- Searching ------------------------------------------------------------------------------

int32_t TKelpStringList::IndexOf(const std::wstring& s) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (kpCompareStrings(s, FItems[i].String, FIgnoreCase) == 0)
      return i;
  return -1;
}

int32_t TKelpStringList::IndexOfName(const std::wstring& name) const {
  // The separator is part of the key, so "a" finds "a=1" but neither "ab=1" nor a bare "a".
  std::wstring key = name + FSeparator;
  int length = static_cast<int>(key.size());
  for (int32_t i = FCount - 1; i >= 0; --i) {
    const std::wstring& line = FItems[i].String;
    // The length check comes first because the comparison reads key-length characters from the
    // line.
    if (line.size() >= key.size() &&
        kpCompareStringsRaw(key.data(), line.data(), length, length, FIgnoreCase) == 0)
      return i;
  }
  return -1;
}

void TKelpStringList::RemoveDuplicates() {
  kpUpdating(*this, [&] {
    // Marks the survivors from the end, then closes the gaps in one pass.
    TOwned<TKelpStringSet> seen(New<TKelpStringSet>(FIgnoreCase, FCount));
    std::vector<bool> keep(static_cast<size_t>(FCount));
    // Going backwards, the first sight of a string is its last line. With case ignored, "a", "b",
    // "A" marks the last two, leaving "b", "A".
    for (int32_t i = FCount - 1; i >= 0; --i)
      keep[static_cast<size_t>(i)] = seen->Include(FItems[i].String);
    int32_t kept = 0;
    for (int32_t i = 0; i < FCount; ++i)
      if (keep[static_cast<size_t>(i)]) {
        // An item already in place is skipped, since moving a string onto itself may lose its
        // text.
        if (kept != i)
          FItems[kept] = std::move(FItems[i]);
        ++kept;
      }
    // Leaves only the lambda: the update still ends, with no change reported.
    if (kept == FCount)
      return;
    for (int32_t i = kept; i < FCount; ++i)
      FItems[i] = TKelpStringListItem{};
    FCount = kept;
    LinesMoved();
    Changed();
  });
}

// ---- Sorting --------------------------------------------------------------------------------

void TKelpStringList::Sort() {
  Sort([](const TKelpStringListItem& a, const TKelpStringListItem& b) { return kpCompareStrings(a.String, b.String, false); },
       true);
}

void TKelpStringList::SortLogical() {
  // Lists of up to 1000 lines are sorted without asking for threads.
  Sort([](const TKelpStringListItem& a, const TKelpStringListItem& b) { return kpLogicalCompare(a.String, b.String, true); },
       FCount > 1000);
}

// With multithreaded set, compare may be called from pool threads, so it must not depend on the
// calling thread.
void TKelpStringList::Sort(const TKelpStringListCompareProc& compare, bool multithreaded) {
  if (FCount <= 0)
    return;
  kpUpdating(*this, [&] {
    try {
      TKelpMultithreadedStringListSorter::Sort(*this, compare, multithreaded);
    } catch (...) {
      LinesMoved();  // a failed sort leaves the lines in some order all the same
      // Passing the exception on skips Changed and makes the update end as abandoned.
      throw;
    }
    LinesMoved();
    Changed();
  });
}

// ---- Streams --------------------------------------------------------------------------------

void TKelpStringList::LoadFromStream(TStream& stream, TEncoding* encoding) { SetText(kpLoadString(stream, encoding)); }

// The byte-order mark must precede the text. As every line ends in CR LF, loading restores even an
// empty last line, but a line containing a break comes back as several.
void TKelpStringList::SaveToStream(TStream& stream, TEncoding* encoding) {
  TKelpStreamHelper::WriteBOM(stream, encoding);
  TKelpStreamHelper::WriteString(stream, GetText(), encoding);
}
