/*
 * Handles file and folder names as text, wraps the Win32 file calls, and builds streams, folder
 * walks, copying, deletion and searching on top. A name for a Win32 file call mostly passes
 * through kpLongPathForm first, so long names work without the callers knowing. Directory entries,
 * whether from the find cursor or from a walk over open TKelpTreeFolder handles, are filtered by
 * AcceptEntry, which also fills the record that callbacks receive. Most operations report failure
 * by their result, while the temp-name functions and the throwing stream constructors raise.
 * Recursive walks go down through the parent's open handle and do not enter reparse points.
 */
#include "Kelp.Utils.FileSystem.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.Tree.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Exceptions.h"
#include "Platform.Handles.h"

#include <vector>

namespace {

// The UNC prefix begins with this one, so code that tells them apart must test the UNC prefix
// first.
constexpr std::wstring_view LongPrefix = L"\\\\?\\";
constexpr std::wstring_view LongUNCPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view NameDelimiters = L":\\/";
// The space, slashes and colon are here to stop the search for a dot: in "a.b c" the space is met
// first, so that name has no extension.
constexpr std::wstring_view ExtensionStops = L" .\\/:";

bool IsOneOf(wchar_t c, std::wstring_view set) { return set.find(c) != std::wstring_view::npos; }
bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }
bool HasLongPrefix(const std::wstring& s) { return s.starts_with(LongPrefix); }

// 0-based index of the last character before End that is in Set; npos when none.
size_t LastOf(const std::wstring& s, std::wstring_view set, size_t end) {
  // The index runs one ahead of the character looked at, so the unsigned counter can stop at 0
  // without wrapping. End must not exceed the length of S.
  for (size_t i = end; i > 0; --i)
    if (IsOneOf(s[i - 1], set))
      return i - 1;
  return std::wstring::npos;
}

// The extension as the half-open range Start..End. End is set even when there is no dot; in a URL
// it lies before the query, so the text after it can be kept.
struct TExtensionSpan {
  size_t Start = std::wstring::npos;  // the dot; npos when there is no extension
  size_t End = 0;                     // one past the extension
};

// Searches back from the end for a stop character and accepts it only if it is a dot. For
// "a.tar.gz" the dot is at 5, giving ".gz"; with DoubleExt the next stop is the dot at 1, giving
// ".tar.gz".
TExtensionSpan FindExtension(const std::wstring& s, bool doubleExt) {
  TExtensionSpan span;
  span.End = s.size();
  if (kpIsURL(s)) {
    size_t query = s.rfind(L'?');
    if (query != std::wstring::npos)
      span.End = query;
  }
  // Meeting a delimiter before a dot means that the last component has no extension, so the dot in
  // "C:\a.b\c" is not taken.
  size_t dot = LastOf(s, ExtensionStops, span.End);
  if (dot == std::wstring::npos || s[dot] != L'.')
    return span;
  span.Start = dot;
  if (doubleExt) {
    // The outer dot counts only when no other stop lies between the two: "a b.gz" keeps ".gz",
    // because the space is found first.
    size_t outer = LastOf(s, ExtensionStops, dot);
    if (outer != std::wstring::npos && s[outer] == L'.')
      span.Start = outer;
  }
  return span;
}

// Compares by the user's locale, ignoring case. The lengths are passed explicitly because a view
// into a longer string has no terminator of its own.
bool SameTextLocale(std::wstring_view a, std::wstring_view b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

// Cleans each part between backslashes as a file name and joins what remains. Parts that come out
// empty vanish, which removes leading and doubled backslashes as well as "." and "..": "\a\..\b?"
// becomes "a\b". A "/" is no separator here; it is dropped as an invalid character, so "a/b"
// becomes "ab".
std::wstring CleanPathText(const std::wstring& text) {
  if (text.empty())
    return {};
  std::wstring result;
  size_t start = 0;
  // Start may equal the length, which handles the empty part after a final backslash; the step
  // past End then finishes the loop.
  while (start <= text.size()) {
    size_t end = text.find(L'\\', start);
    if (end == std::wstring::npos)
      end = text.size();
    std::wstring piece = kpValidateFileName(text.substr(start, end - start), 0);
    if (!piece.empty())
      result += piece + L'\\';
    start = end + 1;
  }
  // Each kept part was given a backslash; the last one stays only if the input ended with one.
  if (text.back() != L'\\' && !result.empty())
    result.pop_back();
  return result;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
int64_t JoinSize(DWORD high, DWORD low) { return static_cast<int64_t>((uint64_t(high) << 32) | low); }

// Makes the folders Names[From..] below Base, which exists, in one pass: each level is made
// inside the one above it through that level's open handle, so a deep chain costs its depth once
// and no level is reached through a link.
bool CreateChain(const std::wstring& base, const std::vector<std::wstring_view>& names, size_t from) {
  TKelpTreeFolder folder;
  if (!folder.OpenResolved(base))
    return false;
  for (size_t i = from; i < names.size(); ++i) {
    TKelpTreeFolder level;
    // A failure ends the pass and leaves the levels made so far in place.
    if (!level.OpenChild(folder, std::wstring(names[i]), true))
      return false;
    // The new level becomes the parent of the next name, so only the current end of the chain has
    // to stay open.
    folder = std::move(level);
  }
  return true;
}

// Every missing folder of Path, from the deepest one that exists, in one pass. The deepest
// existing one is found by halving the chain, since asking the system about a name costs as much
// as the name is deep.
bool ForceDirectoriesChecked(const std::wstring& path) {
  // The full name has no relative or dot parts, so cutting it after any name gives a valid
  // ancestor. That is what the halving below depends on.
  const std::wstring target = kpExcludeTrailingPathDelimiter(kpFullPathName(path));
  if (kpDirectoryExists(target))
    return true;
  // Without a recognised root, or with nothing after it, there is no folder that could be made.
  const size_t rootLength = kpPathRootLength(target);
  if (rootLength == 0 || rootLength >= target.size())
    return false;
  std::vector<std::wstring_view> names;
  std::vector<size_t> ends;  // where the name of each level ends in Target
  kpSplitString(
      target.data() + rootLength, static_cast<int>(target.size() - rootLength), L"\\",
      [&](const wchar_t* first, const wchar_t* last) {
        // The names are views into Target, which therefore must stay unchanged until CreateChain
        // is done.
        names.emplace_back(first, static_cast<size_t>(last - first));
        ends.push_back(static_cast<size_t>(last - target.data()));
      },
      SkipEmptyParts);
  // The path of the first Levels names, with 0 for the root alone. For "C:\a\b" the root length is
  // 3 and the ends are 4 and 6, so level 1 is "C:\a" and level 2 the whole target.
  auto levelName = [&](size_t levels) {
    return levels == 0 ? target.substr(0, rootLength) : target.substr(0, ends[levels - 1]);
  };
  // Levels 0..existing exist, level missing does not.
  size_t existing = 0, missing = names.size();
  // The root has to exist for the lower bound to hold; the upper bound holds because the target
  // itself was not found above.
  if (!kpDirectoryExists(levelName(0)))
    return false;
  // Works because a folder can exist only if its parents do. With 8 names of which 3 exist, levels
  // 4, 2 and 3 are asked: missing becomes 4, existing 2, then 3, and the loop ends after three
  // questions.
  while (missing - existing > 1) {
    size_t middle = existing + (missing - existing) / 2;
    (kpDirectoryExists(levelName(middle)) ? existing : missing) = middle;
  }
  // Level n ends with names[n - 1], so the number of existing levels is also the index of the
  // first name to make.
  return CreateChain(levelName(existing), names, existing);
}

}  // namespace

void kpClearPathBuffer(TKelpPathBuffer& buffer) { buffer.fill(0); }
void kpClearLongPathBuffer(TKelpLongPathBuffer& buffer) { buffer.fill(0); }

// Turns a file mode into the arguments of CreateFileW. Create is tested first and needs all of its
// bits; it then ignores the share bits and OpenAlways, opens for reading and writing without
// sharing, and empties an existing file.
TKelpFileOpenFlags kpFileOpenFlags(uint16_t mode, bool openAlways) {
  TKelpFileOpenFlags flags;
  if ((mode & fmCreate) == fmCreate) {
    flags.Access = GENERIC_READ | GENERIC_WRITE;
    flags.Share = 0;
    flags.Disposition = CREATE_ALWAYS;
    flags.Valid = true;
    return flags;
  }
  // Both tables are indexed by parts of the mode: the low two bits choose the access, bits 4 to 7
  // the sharing. Mode 0x42 gives entry 2, read and write, and entry 4, shared for both. Sharing
  // values 0 and 1 both mean exclusive.
  static constexpr DWORD Access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static constexpr DWORD Share[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  const unsigned access = mode & 0x3;
  const unsigned share = (mode & 0xF0) >> 4;
  flags.Disposition = openAlways ? OPEN_ALWAYS : OPEN_EXISTING;
  // Access 3 and sharing values above 4 have no table entry. They leave Valid false, and
  // kpFileCreate then refuses the mode before calling the system.
  flags.Valid = access < std::size(Access) && share < std::size(Share);
  if (flags.Valid) {
    flags.Access = Access[access];
    flags.Share = Share[share];
  }
  return flags;
}

// Resolves a name against the current folder without asking whether it exists. If the system call
// fails, or the buffer is still too small at the second attempt, the name comes back unchanged, so
// the result is not proof of a full name.
std::wstring kpFullPathName(const std::wstring& name) {
  std::wstring result(name.size() + MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(result.size()), result.data(), nullptr);
    if (length == 0)
      return name;
    // On success the length leaves out the terminator and is therefore below the buffer size; a
    // larger value is the size that is needed.
    if (length < result.size()) {
      result.resize(length);
      return result;
    }
    result.resize(length);  // the size it needs, its terminator included
  }
  return name;
}

// The length of the part that cannot be created as a folder, its final backslash included: 3 for
// "C:\a", 7 for "\\?\C:\a", 11 for "\\srv\data\x". The result is 0 for relative names, for "C:a",
// and for a UNC name without a backslash after its share.
size_t kpPathRootLength(std::wstring_view name) {
  size_t start = 0;
  if (name.starts_with(LongUNCPrefix))
    start = LongUNCPrefix.size();
  else if (name.starts_with(LongPrefix))
    start = LongPrefix.size();
  else if (name.starts_with(L"\\\\"))
    start = 2;
  // Start is 0, 2, 4 or 8 by now, a different value for each prefix, so it also tells which form
  // the name has.
  bool unc = start == 2 || start == LongUNCPrefix.size();
  if (!unc)
    return name.size() >= start + 3 && name[start + 1] == L':' && name[start + 2] == L'\\' ? start + 3 : 0;
  size_t server = name.find(L'\\', start);
  size_t share = server == std::wstring_view::npos ? server : name.find(L'\\', server + 1);
  // The second comparison refuses an empty share name, as in "\\srv\\x".
  return share == std::wstring_view::npos || share == server + 1 ? 0 : share + 1;
}

// Gives the form of a name to hand to the system. Names below the threshold and those that already
// have the prefix pass unchanged; the others become absolute and get it.
std::wstring kpLongPathForm(const std::wstring& name) {
  if (name.size() < kpLongPathThreshold || HasLongPrefix(name))
    return name;
  // "\\?\" turns off the system's own resolution of "/", "." and ".." and of relative names, so the
  // name is resolved here first.
  const std::wstring full = kpFullPathName(name);
  // The two leading backslashes are replaced, not kept: "\\srv\data\f" becomes
  // "\\?\UNC\srv\data\f".
  if (kpIsUNCPath(full))
    return std::wstring(LongUNCPrefix) + full.substr(2);
  return std::wstring(LongPrefix) + full;
}

bool kpIsUNCPath(const std::wstring& s) { return s.size() >= 2 && s[0] == L'\\' && s[1] == L'\\'; }

bool kpIsURL(const std::wstring& s) {
  if (s.size() <= 3)
    return false;
  size_t i = 0;
  // The limit of 128 comes before iswalnum because that function's answer for other characters
  // depends on the locale.
  while (i < s.size() && s[i] < 128 && iswalnum(s[i]))
    ++i;
  return i + 2 < s.size() && s[i] == L':' && IsSlash(s[i + 1]) && s[i + 1] == s[i + 2];
}

// Gives "C:" for a drive path and "\\srv", without the share, for a UNC path; other names give an
// empty text. The long prefix also starts with two backslashes, so it has to be removed before the
// UNC test.
std::wstring kpExtractFileDrive(const std::wstring& s) {
  if (HasLongPrefix(s))
    return kpExtractFileDrive(s.substr(LongPrefix.size()));
  if (s.size() >= 2 && s[1] == L':')
    return s.substr(0, 2);
  if (kpIsUNCPath(s)) {
    size_t end = s.find(L'\\', 2);
    return end == std::wstring::npos ? s : s.substr(0, end);
  }
  return {};
}

// A colon ends the search as a slash does, so "C:a.txt" gives "a.txt".
std::wstring kpExtractFileName(const std::wstring& s) {
  size_t last = LastOf(s, NameDelimiters, s.size());
  return last == std::wstring::npos ? s : s.substr(last + 1);
}

// Keeps the final delimiter, so this and kpExtractFileName together give the input again;
// kpFindFile relies on that.
std::wstring kpExtractFilePath(const std::wstring& s) {
  size_t last = LastOf(s, NameDelimiters, s.size());
  return last == std::wstring::npos ? std::wstring() : s.substr(0, last + 1);
}

std::wstring kpExtractFileDir(const std::wstring& s) {
  std::wstring path = kpExtractFilePath(s);
  // The slash stays when another delimiter stands before it: "C:\a" gives "C:\", since "C:" alone
  // would mean the current folder of that drive. "C:\a\b" gives "C:\a".
  if (!path.empty() && IsSlash(path.back()) && !(path.size() >= 2 && IsOneOf(path[path.size() - 2], NameDelimiters)))
    path.pop_back();
  return path;
}

std::wstring kpExtractFileExt(const std::wstring& s, bool doubleExt) {
  TExtensionSpan span = FindExtension(s, doubleExt);
  return span.Start == std::wstring::npos ? std::wstring() : s.substr(span.Start, span.End - span.Start);
}

std::wstring kpChangeFileExt(const std::wstring& s, const std::wstring& newExt, bool doubleExt) {
  TExtensionSpan span = FindExtension(s, doubleExt);
  if (span.Start == std::wstring::npos)
    return s + newExt;
  return s.substr(0, span.Start) + newExt + s.substr(span.End);
}

std::wstring kpExtractFileNameWithoutExt(const std::wstring& s) {
  return kpChangeFileExt(kpExtractFileName(s), std::wstring(), false);
}

// Walks back over Count components and returns the rest without outer slashes. For "C:\a\b\c" and
// 2, p goes from 8 to 7 and then to 5, which leaves "b\c". The walk does not get past a colon, so
// a larger count gives "a\b\c" without the drive.
std::wstring kpExtractLastPathComponents(const std::wstring& s, int count) {
  if (s.empty())
    return {};
  // 1-based positions, as the walk is easiest to state that way.
  auto at = [&](size_t p) { return s[p - 1]; };
  size_t p = s.size();
  for (int i = 0; i < count && p > 0; ++i) {
    // Steps over the slash that ended the previous round; otherwise LastOf would find it again and
    // p would not move.
    if (IsSlash(at(p)))
      --p;
    size_t last = LastOf(s, NameDelimiters, p);
    p = last == std::wstring::npos ? 0 : last + 1;
  }
  size_t start = p + 1;
  size_t end = s.size();
  while (end > start && IsSlash(at(end)))
    --end;
  while (start <= end && IsSlash(at(start)))
    ++start;
  return start <= end ? s.substr(start - 1, end - start + 1) : std::wstring();
}

// The file name goes first, then the last folder is taken: "C:\a\b\c.txt" gives "b". A file
// directly in a drive's root gives an empty text.
std::wstring kpExtractParentFolderName(const std::wstring& s) {
  return kpExtractLastPathComponents(kpExtractFileDir(s), 1);
}

std::wstring kpIncludeTrailingPathDelimiter(const std::wstring& s) {
  // An empty path stays empty, because adding a backslash would turn it into the root of the
  // current drive.
  if (s.empty() || s.back() == L'\\')
    return s;
  return s + L'\\';
}

// Removes a single backslash, and that of a root too: "C:\" becomes "C:".
std::wstring kpExcludeTrailingPathDelimiter(const std::wstring& s) {
  if (!s.empty() && s.back() == L'\\')
    return s.substr(0, s.size() - 1);
  return s;
}

// The position counts from 1, which leaves 0 free for not found.
int kpLastDelimiter(const std::wstring& delimiters, const std::wstring& s) {
  size_t last = LastOf(s, delimiters, s.size());
  return last == std::wstring::npos ? 0 : static_cast<int>(last + 1);
}

// Mask is a list such as "*.mp3;*.ogg;" in which the last entry needs its semicolon too; Ext
// includes the dot. For ".ogg" the star at 6 is followed by the four characters and the semicolon
// at 11, a match. Requiring the semicolon at exactly that distance keeps ".mp" from matching
// "*.mp3;".
bool kpIsFileExtInMask(const std::wstring& mask, const std::wstring& ext) {
  if (mask.size() < 3 || ext.empty())
    return false;
  const size_t n = ext.size();
  for (size_t star = mask.find(L'*'); star != std::wstring::npos; star = mask.find(L'*', star + 1)) {
    if (star + n + 1 < mask.size() && mask[star + n + 1] == L';' &&
        SameTextLocale(std::wstring_view(mask).substr(star + 1, n), ext))
      return true;
  }
  return false;
}

// Makes a text usable as one name component: double quotes become apostrophes, other invalid
// characters become ReplaceChar or vanish when it is 0, and control characters are dropped. With
// "_", the text "..a?b.txt " gives "a_b.txt". The result can be empty, so callers must allow for
// that.
std::wstring kpValidateFileName(const std::wstring& s, wchar_t replaceChar) {
  std::wstring result;
  result.reserve(s.size());
  for (wchar_t c : s) {
    if (c == L'"')
      result += L'\'';
    else if (IsOneOf(c, L"\\<>*:?|/")) {
      if (replaceChar != 0)
        result += replaceChar;
    } else if (c >= 32)
      result += c;
  }
  // Dots are trimmed only at the front. A name of nothing but dots and spaces becomes empty, so
  // "." and ".." do not come through.
  size_t first = result.find_first_not_of(L" .");
  if (first == std::wstring::npos)
    return {};
  size_t last = result.find_last_not_of(L' ');
  result = result.substr(first, last - first + 1);
  if (result.size() > 260)
    result.resize(260);
  return result;
}

// The drive is set aside first, since cleaning would remove its colon or leading backslashes. One
// backslash then always joins it to the rest, so "C:a" becomes "C:\a" and "C:" becomes "C:\".
std::wstring kpValidateFilePath(const std::wstring& s) {
  std::wstring drive = kpExtractFileDrive(s);
  if (drive.empty())
    return CleanPathText(s);
  std::wstring rest = s.size() > drive.size() ? s.substr(drive.size()) : std::wstring();
  return drive + L'\\' + CleanPathText(rest);
}

namespace {

// The names the system maps to devices in every folder, also with an extension ("nul.txt") and
// with spaces before it; compared ignoring ASCII case.
bool IsDeviceName(std::wstring_view component) {
  // Only the text before the first dot matters, so "nul.tar.gz" is tested as "nul".
  std::wstring_view base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ')
    base.remove_suffix(1);
  std::wstring upper(base);
  for (wchar_t& c : upper)
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
  // The superscript digits one, two and three name ports as well. A plain "COM" or a longer
  // "COM10" does not have four characters and is no device name here.
  if (upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")))
    return IsOneOf(upper[3], L"0123456789\u00B9\u00B2\u00B3");
  return upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
         upper == L"CONOUT$";
}

// The system drops a trailing dot or space, so such a name would open another file.
bool IsSafeNameComponent(std::wstring_view component) {
  // The dot test also refuses "." and "..", so a name cannot climb out of its folder; the empty
  // test refuses doubled and trailing slashes.
  if (component.empty() || component.back() == L'.' || component.back() == L' ')
    return false;
  for (wchar_t c : component)
    if (c < 32 || IsOneOf(c, L"<>:\"|?*"))
      return false;
  return !IsDeviceName(component);
}

}  // namespace

// Holds when each component between slashes of either kind passes. In "a/../b" the first part
// passes and ".." fails, which refuses the whole name. A leading slash is refused because the name
// would then start at a root.
bool kpIsSafeRelativeName(const std::wstring& name) {
  if (name.empty() || IsSlash(name[0]))
    return false;
  const std::wstring_view rest(name);
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find_first_of(L"\\/", start);
    if (!IsSafeNameComponent(rest.substr(start, end - start)))  // to the end when there is no delimiter
      return false;
    if (end == std::wstring_view::npos)
      return true;
    start = end + 1;
  }
}

HANDLE kpFileCreate(const std::wstring& fileName, uint16_t mode, DWORD attributes, bool openAlways) {
  TKelpFileOpenFlags flags = kpFileOpenFlags(mode, openAlways);
  if (!flags.Valid) {
    // Sets an error code as a failed CreateFileW would, because CheckedHandle reports whatever
    // GetLastError returns.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Critical-error boxes would stop an unattended run on a drive without media.
  TKelpErrorModeScope noBoxes(SEM_FAILCRITICALERRORS);
  // OpenAlways keeps the content of an existing file and creates a missing one, while the create
  // mode empties it.
  return CreateFileW(kpLongPathForm(fileName).c_str(), flags.Access, flags.Share, nullptr, flags.Disposition,
                     attributes | FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD kpFileGetAttr(const std::wstring& fileName) {
  if (fileName.empty())
    return INVALID_FILE_ATTRIBUTES;
  // Critical-error boxes would stop an unattended run on a drive without media.
  TKelpErrorModeScope noBoxes(SEM_FAILCRITICALERRORS);
  return GetFileAttributesW(kpLongPathForm(fileName).c_str());
}

bool kpFileGetAttr(const std::wstring& fileName, DWORD& attributes) {
  attributes = kpFileGetAttr(fileName);
  return attributes != INVALID_FILE_ATTRIBUTES;
}

// False also for a folder and for a name that cannot be queried, so false does not mean that the
// name is free.
bool kpFileExists(const std::wstring& fileName) {
  DWORD attributes;
  return kpFileGetAttr(fileName, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool kpDirectoryExists(const std::wstring& path) {
  DWORD attributes;
  return kpFileGetAttr(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool kpFileSetAttr(const std::wstring& fileName, DWORD attributes) {
  return SetFileAttributesW(kpLongPathForm(fileName).c_str(), attributes) != 0;
}

// A result of 0 stands for a failure as well as for an empty file.
int64_t kpFileSize(const std::wstring& fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(kpLongPathForm(fileName).c_str(), GetFileExInfoStandard, &data))
    return JoinSize(data.nFileSizeHigh, data.nFileSizeLow);
  // The second way reads the size from the folder's listing, which can succeed where the file
  // itself cannot be queried.
  int64_t size = 0;
  return kpFindFile(fileName, nullptr, &size) ? size : 0;
}

bool kpCopyFile(const std::wstring& source, const std::wstring& target, bool failIfExists) {
  return CopyFileW(kpLongPathForm(source).c_str(), kpLongPathForm(target).c_str(), failIfExists) != 0;
}

// The system refuses the move when the target exists, and does not move a folder to another
// volume.
bool kpMoveFile(const std::wstring& source, const std::wstring& target) {
  return MoveFileW(kpLongPathForm(source).c_str(), kpLongPathForm(target).c_str()) != 0;
}

bool kpDeleteFile(const std::wstring& fileName) { return DeleteFileW(kpLongPathForm(fileName).c_str()) != 0; }

// The folder must be empty; kpDeleteDirectory is the one that clears the content first.
bool kpRemoveDir(const std::wstring& path) { return RemoveDirectoryW(kpLongPathForm(path).c_str()) != 0; }

bool kpForceDirectories(const std::wstring& path) {
  if (path.empty())
    return false;
  // Callers get a plain yes or no, so exceptions from the folder work or from memory allocation
  // end here as false.
  try {
    return ForceDirectoriesChecked(path);
  } catch (...) {
    return false;
  }
}

// A bare file name has no folder part, which kpForceDirectories answers with false.
bool kpForceFileDirectory(const std::wstring& fileName) { return kpForceDirectories(kpExtractFilePath(fileName)); }

std::wstring kpExpandFileName(const std::wstring& s) {
  std::wstring result = s;
  // This text is also part of "..\", so both kinds of relative step lead to the full name. Names
  // without it are not made absolute.
  if (result.find(L".\\") != std::wstring::npos) {
    std::vector<wchar_t> buffer(65535);
    DWORD length = GetFullPathNameW(result.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length > 0 && length < buffer.size())
      result.assign(buffer.data(), length);
  }
  // A tilde may mark a short name such as "PROGRA~1". Without one, the disk is not consulted.
  if (result.find(L'~') != std::wstring::npos) {
    std::vector<wchar_t> buffer(65535);
    DWORD length = GetLongPathNameW(result.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) {
      result.assign(buffer.data(), length);
    } else if (kpFileExists(result)) {
      std::wstring fullName;
      // The fallback takes the long name from the folder listing, so it expands just the last
      // component and leaves short folder names before it.
      if (kpFindFile(result, &fullName))
        result = fullName;
    }
  }
  return result;
}

// Finds the first entry matching the last component, which may hold wildcards, that is neither a
// folder nor a system file. FullName and Size are optional and stay untouched when nothing is
// found. The name comes from the listing, so a short name is returned as its long one.
bool kpFindFile(const std::wstring& fileName, std::wstring* fullName, int64_t* size) {
  const std::wstring folder = kpExtractFilePath(fileName);
  const std::wstring mask = kpExtractFileName(fileName);
  WIN32_FIND_DATAW data;
  TFindHandle find(FindFirstFileW(kpLongPathForm(folder + mask).c_str(), &data));
  if (!find.Valid())
    return false;
  do {
    const std::wstring name = data.cFileName;
    // In this do loop, continue goes to the condition and so still moves on to the next entry.
    if (name == L"." || name == L".." || (data.dwFileAttributes & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY)))
      continue;
    if (fullName)
      *fullName = folder + name;
    if (size)
      *size = JoinSize(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
  } while (FindNextFileW(find.Get(), &data));
  return false;
}

bool kpSetCurrentDir(const std::wstring& path) { return SetCurrentDirectoryW(path.c_str()) != 0; }

std::wstring kpGetTempPath() {
  TKelpPathBuffer buffer;
  kpClearPathBuffer(buffer);
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0)
    RaiseLastOSError();
  if (length >= buffer.size()) {
    // GetTempPathW reports the size it needs and copies nothing when the buffer is too small.
    RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
  }
  return kpIncludeTrailingPathDelimiter(std::wstring(buffer.data(), length));
}

// With 0 as the number, the system picks an unused name and creates an empty file under it; the
// caller has to delete that file. At most three characters of Prefix are used.
std::wstring kpGetTempFileName(const std::wstring& prefix) {
  const std::wstring folder = kpGetTempPath();
  TKelpPathBuffer buffer;
  kpClearPathBuffer(buffer);
  if (GetTempFileNameW(folder.c_str(), prefix.c_str(), 0, buffer.data()) == 0)
    RaiseLastOSError();
  return std::wstring(buffer.data());
}

std::wstring kpGetExeFileName() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return {};
    // A cut-off name is reported by a length equal to the buffer size, so only a smaller length
    // proves the name complete. The buffer grows once; at its largest size the name is returned as
    // far as it fits.
    if (length < buffer.size())
      return std::wstring(buffer.data(), length);
    if (buffer.size() >= 65535)
      return std::wstring(buffer.data(), length);
    buffer.resize(65535);
  }
}

std::wstring kpGetExePath() { return kpExtractFilePath(kpGetExeFileName()); }

// ---- File streams -----------------------------------------------------------------------------

namespace {

// Runs while the base class's arguments are evaluated, so a failed open raises before a stream
// exists around the invalid handle.
HANDLE CheckedHandle(HANDLE handle, const std::wstring& fileName) {
  if (handle == INVALID_HANDLE_VALUE)
    RaiseFileOpenError(fileName, GetLastError());
  return handle;
}

}  // namespace

TKelpFileStream::TKelpFileStream(HANDLE handle, const std::wstring& fileName)
    : THandleStream(CheckedHandle(handle, fileName), true), FFileName(fileName) {}

TKelpFileStream::TKelpFileStream(const std::wstring& fileName, uint16_t mode, DWORD attributes)
    : TKelpFileStream(kpFileCreate(fileName, mode, attributes, false), fileName) {}

// Tests the handle before the constructor can raise, so a failed open gives false and leaves
// Stream as it was.
bool TKelpFileStream::TryCreate(const std::wstring& fileName, uint16_t mode, TOwned<TKelpFileStream>& stream) {
  HANDLE handle = kpFileCreate(fileName, mode, 0, false);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  stream = MakeOwned<TKelpFileStream>(handle, fileName);
  return true;
}

int64_t TKelpFileStream::GetSize() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(), &size))
    return 0;
  return size.QuadPart;
}

TKelpBufferedFileStream::TKelpBufferedFileStream(TKelpFileStream* fileStream, int32_t bufferSize)
    : TKelpBufferedStream(fileStream, true, bufferSize) {}

bool TKelpBufferedFileStream::TryCreate(const std::wstring& fileName, uint16_t mode,
                                        TOwned<TKelpBufferedFileStream>& stream) {
  TOwned<TKelpFileStream> file;
  if (!TKelpFileStream::TryCreate(fileName, mode, file))
    return false;
  stream = MakeOwned<TKelpBufferedFileStream>(file.get(), kBufferSize);
  // Given up only after the buffered stream was made; if that raises, the file stream still has
  // its owner here.
  file.release();
  return true;
}

// ---- Find cursor ------------------------------------------------------------------------------

TKelpFindFileInfo::TKelpFindFileInfo(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds)
    : Path(path), Exts(exts), Kinds(kinds) {}

TKelpFindFileInfo::~TKelpFindFileInfo() = default;

int64_t TKelpFindFileInfo::FileSize() const noexcept {
  return static_cast<int64_t>((static_cast<uint64_t>(FindData.nFileSizeHigh) << 32) | FindData.nFileSizeLow);
}

namespace {

// Fills FileName and Kind from FindData, then tells whether the caller asked for such an entry.
// The dot entries and system entries are refused. The extension list applies to files only, so
// folders pass whatever Exts says.
bool AcceptEntry(TKelpFindFileInfo& info) {
  info.FileName = info.FindData.cFileName;
  bool isFolder = (info.FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.Kind = isFolder ? fkFolder : fkFile;
  if (info.FileName == L"." || info.FileName == L".." || (info.FindData.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0)
    return false;
  if ((info.Kinds & (isFolder ? kpFindFolders : kpFindFiles)) == 0)
    return false;
  return isFolder || info.Exts.empty() || kpIsFileExtInMask(info.Exts, kpExtractFileExt(info.FileName, false));
}

// Calls Step with the Info of every accepted entry of the open Folder (Mask as a find takes it)
// until it returns false.
template <class TStep>
void ForEachEntry(const TKelpTreeFolder& folder, const std::wstring& exts, const std::wstring& mask,
                  TKelpFindFileKinds kinds, TStep&& step) {
  // One record serves all entries and is overwritten for each, so a step must copy what it wants
  // to keep.
  TKelpFindFileInfo info(folder.Path(), exts, kinds);
  folder.List(
      [&](const TKelpTreeEntry& entry) {
        info.FindData = entry.Data;
        // A refused entry answers true, which means go on; only the step itself can end the
        // listing.
        return !AcceptEntry(info) || step(info);
      },
      mask);
}

// Target is Source or lies inside it, by whole components of the full names.
bool IsSameOrInside(const std::wstring& target, const std::wstring& source) {
  // The backslash on both sides keeps "C:\Music2" from counting as inside "C:\Music" and lets a
  // folder match itself.
  return kpStartsWith(kpIncludeTrailingPathDelimiter(kpFullPathName(target)),
                      kpIncludeTrailingPathDelimiter(kpFullPathName(source)), true);
}

void EnumTree(const TKelpTreeFolder& folder, const std::wstring& exts, const std::wstring& mask,
              TKelpFindFileKinds kinds, const TKelpFindFileProc& proc, bool recursive) {
  // The first pass goes into the subfolders and the second reports this folder's entries, so
  // deeper entries come first. The first pass uses neither Mask nor Exts, since "*.mp3" would
  // otherwise stop the descent at folders not named that way. Folders that cannot be opened are
  // passed over.
  if (recursive)
    ForEachEntry(folder, L"", L"*", kpFindFolders, [&](TKelpFindFileInfo& info) {
      TKelpTreeFolder child;
      if (!info.IsReparsePoint() && child.OpenChild(folder, info.FileName))
        EnumTree(child, exts, mask, kinds, proc, true);
      return true;
    });
  ForEachEntry(folder, exts, mask, kinds, [&](TKelpFindFileInfo& info) {
    proc(info);
    return true;
  });
}

bool CopyEntry(const TKelpTreeFolder& from, const TKelpTreeFolder& to, const std::wstring& name) {
  // Sharing for writing lets a file be copied while another program has it open to write. The
  // source is opened first, so an unreadable one makes no target.
  const TFileHandle source =
      from.OpenEntry(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, TKelpEntryOpen::Existing, kpEntryFile);
  if (!source)
    return false;
  const TFileHandle target = to.CreateFileEntry(name, 0);
  return target && kpCopyFileContent(source.Get(), target.Get());
}

// Target is opened by Open when the first entry is copied: an empty source makes no target.
bool CopyTree(const TKelpTreeFolder& from, const std::function<bool(TKelpTreeFolder&)>& openTarget,
              const std::wstring& exts, bool recursive) {
  bool result = true;
  TKelpTreeFolder to;
  // The first failure stops the listing and becomes the result for all levels above; entries
  // copied before it remain. Links to folders are skipped without counting as failures.
  ForEachEntry(from, exts, L"*", kpFindAll, [&](TKelpFindFileInfo& info) {
    // The first accepted entry opens the target, later ones reuse it.
    result = to.Valid() || openTarget(to);
    if (!result)
      return false;
    if (info.Kind == fkFile) {
      result = CopyEntry(from, to, info.FileName);
    } else if (recursive && !info.IsReparsePoint()) {
      TKelpTreeFolder child;
      // The subfolder's target is made inside the open one, and again only on its first accepted
      // entry, so empty subfolders are not recreated.
      result = child.OpenChild(from, info.FileName) &&
               CopyTree(
                   child, [&](TKelpTreeFolder& target) { return target.OpenChild(to, info.FileName, true); }, exts,
                   true);
    }
    return result;
  });
  return result;
}

}  // namespace

// Info is a live cursor exactly when the result is true. The caller passes it to kpFindNext until
// that returns false, or to kpFindClose to stop early. Path is joined to Mask directly and so
// needs its final delimiter.
bool kpFindFirstEx(const std::wstring& path, const std::wstring& exts, const std::wstring& mask,
                   TKelpFindFileKinds kinds, TKelpFindFileInfo*& info) {
  info = nullptr;
  if (kinds == 0)
    return false;
  info = new TKelpFindFileInfo(path, exts, kinds);
  info->FindHandle.Reset(FindFirstFileW(kpLongPathForm(path + mask).c_str(), &info->FindData));
  if (!info->FindHandle) {
    kpFindClose(info);
    return false;
  }
  // Opening the find already delivers an entry, which must be tested before moving on, or it would
  // be lost.
  if (!AcceptEntry(*info))
    return kpFindNext(info);
  return true;
}

bool kpFindFirstByExt(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds,
                      TKelpFindFileInfo*& info) {
  return kpFindFirstEx(path, exts, L"*", kinds, info);
}

bool kpFindFirst(const std::wstring& path, TKelpFindFileKinds kinds, TKelpFindFileInfo*& info) {
  return kpFindFirstByExt(path, L"", kinds, info);
}

bool kpFindNext(TKelpFindFileInfo*& info) {
  if (info == nullptr)
    return false;
  while (FindNextFileW(info->FindHandle.Get(), &info->FindData))
    if (AcceptEntry(*info))
      return true;
  // The end of the listing frees the cursor and sets it to null, so a loop that runs to the end
  // needs no close, and a further call just returns false.
  kpFindClose(info);
  return false;
}

void kpFindClose(TKelpFindFileInfo*& info) noexcept {
  delete info;
  info = nullptr;
}

// ---- Enumeration, copy and delete ------------------------------------------------------------

void kpEnumFileEntriesEx(const std::wstring& path, const std::wstring& exts, const std::wstring& mask,
                         TKelpFindFileKinds kinds, const TKelpFindFileProc& proc, bool recursive) {
  // A folder that cannot be opened makes no calls and reports nothing, just like an empty one.
  TKelpTreeFolder top;
  if (top.OpenTop(path))
    EnumTree(top, exts, mask, kinds, proc, recursive);
}

void kpEnumFileEntriesByExt(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds,
                            const TKelpFindFileProc& proc, bool recursive) {
  kpEnumFileEntriesEx(path, exts, L"*", kinds, proc, recursive);
}

void kpEnumFileEntries(const std::wstring& path, TKelpFindFileKinds kinds, const TKelpFindFileProc& proc,
                       bool recursive) {
  kpEnumFileEntriesByExt(path, L"", kinds, proc, recursive);
}

void kpEnumFiles(const std::wstring& path, const std::wstring& exts, const TKelpFileNameProc& onFile) {
  kpEnumFileEntriesByExt(
      path, exts, kpFindFiles, [&](TKelpFindFileInfo& info) { onFile(info.FullFileName()); }, false);
}

bool kpCopyDirectory(const std::wstring& source, const std::wstring& target, const std::wstring& exts,
                     bool recursive) {
  const std::wstring from = kpIncludeTrailingPathDelimiter(source);
  const std::wstring to = kpIncludeTrailingPathDelimiter(target);
  // A copy into its own source would meet its own output and never end.
  TKelpTreeFolder top;
  // These checks come before anything is created, so a refused copy leaves no target folder.
  if (!kpDirectoryExists(source) || IsSameOrInside(to, from) || !top.OpenTop(from))
    return false;
  // The target's missing folders are made when the first entry is accepted. A source without one
  // therefore succeeds and leaves no target.
  return CopyTree(
      top, [&](TKelpTreeFolder& folder) { return kpForceDirectories(to) && folder.OpenTop(to); }, exts, recursive);
}

// A top that is a link goes as a link: the folder above it removes only that.
bool kpDeleteDirectory(const std::wstring& path, bool recursive) {
  if (path.empty())
    return false;
  TKelpTreeFolder parent;
  TKelpTreeFolder top;
  std::wstring name;
  if (kpOpenTreeTop(path, parent, top, name)) {
    // The outcome here is not read: if content remains, removing the folder below fails, and that
    // is what the caller is told.
    kpDeleteTreeContent(top, recursive, true);
    // Closed before the removal, which an open handle to the folder can hold up.
    top.Close();
  } else if (GetLastError() != kpErrorLinkRefused) {
    return false;
  }
  return parent.Valid() && parent.DeleteEntry(name, kpEntryFolder);
}

// ---- Search paths -----------------------------------------------------------------------------

namespace {

constexpr TKelpChanges kSearchPathsChanged = 1;

// The object field of a recursive entry points here; the object is never used as such.
TObject* RecursiveMark() {
  static TObject mark;
  return &mark;
}

}  // namespace

TKelpSearchPaths::TKelpSearchPaths() : FPaths(MakeOwned<TKelpStringList>()) {}

TKelpSearchPaths::~TKelpSearchPaths() = default;

std::wstring TKelpSearchPaths::GetPath(int32_t index) const { return FPaths->GetString(index); }

// Only whether the pointer is set carries the flag; the object behind it is not used.
bool TKelpSearchPaths::GetRecursive(int32_t index) const { return FPaths->GetObject(index) != nullptr; }

void TKelpSearchPaths::Add(const std::wstring& path, bool recursive) {
  // The final backslash added here is what Contains relies on when it compares by prefix.
  FPaths->Add(kpIncludeTrailingPathDelimiter(path), recursive ? RecursiveMark() : nullptr);
  Changed(kSearchPathsChanged);
}

// Reads the form ToString writes: parts separated by semicolons, each a flag character and then
// the path. "1C:\Music\;0D:\Mix\" gives a recursive and a plain entry; a first character other
// than "0" counts as recursive. The old list is replaced.
void TKelpSearchPaths::Assign(const std::wstring& text) {
  BeginUpdate();
  try {
    Clear();
    kpSplitString(
        text, L";",
        [&](const wchar_t* first, const wchar_t* last) {
          // Reading the first character is valid because empty parts are skipped.
          bool recursive = *first != L'0';
          Add(std::wstring(first + 1, last), recursive);
        },
        SkipEmptyParts);
  } catch (...) {
    // The update has to be closed on this way out too, or the object would stay in its updating
    // state.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TKelpSearchPaths::Clear() {
  FPaths->Clear();
  Changed(kSearchPathsChanged);
}

// True when Path lies inside an entry and also when an entry lies inside Path. With
// "C:\Music\Rock\" stored, both "C:\Music" and "C:\Music\Rock\Live" match. The recursive flag
// plays no part.
bool TKelpSearchPaths::Contains(const std::wstring& path) const {
  if (path.empty())
    return false;
  // Both sides end with "\", so "C:\Music" never matches "C:\Musical\".
  std::wstring folder = kpIncludeTrailingPathDelimiter(path);
  for (int32_t i = 0; i < FPaths->Count(); ++i) {
    const std::wstring entry = FPaths->GetString(i);
    // An empty entry is a prefix of every folder and would match them all.
    if (!entry.empty() && (kpStartsWith(folder, entry, true) || kpStartsWith(entry, folder, true)))
      return true;
  }
  return false;
}

// The caller owns the returned list, which holds the paths without their recursive flags.
TKelpStringList* TKelpSearchPaths::CreatePathList() const {
  TOwned<TKelpStringList> list = MakeOwned<TKelpStringList>();
  list->EnsureCapacity(FPaths->Count());
  for (int32_t i = 0; i < FPaths->Count(); ++i)
    list->Add(FPaths->GetString(i));
  return list.release();
}

std::wstring TKelpSearchPaths::ToString() const {
  std::wstring text;
  for (int32_t i = 0; i < FPaths->Count(); ++i) {
    if (i > 0)
      text += L';';
    text += GetRecursive(i) ? L'1' : L'0';
    text += FPaths->GetString(i);
  }
  return text;
}

void TKelpSearchPaths::DoAssign(TPersistent* source) {
  auto* other = kpDynamicCast<TKelpSearchPaths>(source);
  // A source of another type is ignored without an error, and assigning the object to itself does
  // nothing, so neither reports a change.
  if (other == nullptr || other == this)
    return;
  FPaths->Assign(other->FPaths.get());
  Changed(kSearchPathsChanged);
}

void TKelpSearchPaths::DoChanged(TKelpChanges changes) {
  if (OnChanged)
    OnChanged(this, changes);
}

// ---- Search -----------------------------------------------------------------------------------

void TKelpSearch::SetPath(const std::wstring& value) { FPath = kpIncludeTrailingPathDelimiter(value); }

void TKelpSearch::Execute(bool recursive) {
  FActive = true;
  FRecursive = recursive;
  TKelpTreeFolder top;
  if (top.OpenTop(FPath))
    WalkFolder(top);
}

// Handles one folder in a fixed order: the folder is announced, its files are reported, then its
// subfolders are walked the same way. FActive is shared by all levels, so once it is false the
// whole walk unwinds.
void TKelpSearch::WalkFolder(const TKelpTreeFolder& folder) {
  if (!FActive)
    return;
  bool allow = true;
  try {
    if (OnFolder)
      OnFolder(this, folder.Path(), allow);
    // A handler that clears Allow skips this folder with everything below it, while the search
    // goes on beside it.
    if (!allow)
      return;
    // Names are collected first and entered after the listing, so a folder's own files come before
    // deeper ones and the subfolders can be sorted.
    TKelpStringList subFolders;
    ForEachEntry(folder, Exts, L"*", kpFindAll, [&](TKelpFindFileInfo& info) {
      if (info.Kind == fkFile) {
        if (OnFile)
          OnFile(info.FullFileName());
      } else if (FRecursive && !info.IsReparsePoint()) {
        subFolders.Add(info.FileName);
      }
      return FActive;
    });
    if (!FActive || !FRecursive)
      return;
    subFolders.SortLogical();
    for (int32_t i = 0; i < subFolders.Count() && FActive; ++i) {
      TKelpTreeFolder child;
      // A subfolder that cannot be opened is passed over and does not end the search.
      if (child.OpenChild(folder, subFolders.GetString(i)))
        WalkFolder(child);
    }
  } catch (const EAbort&) {
    // A handler ends the search quietly by raising EAbort. It is caught at the level where it
    // arises, and the cleared flag stops the levels above; other exceptions pass on to the caller
    // of Execute.
    FActive = false;
  }
}
