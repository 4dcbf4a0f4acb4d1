/*
 * Loads .ico data, picks one of its images and turns it into an icon handle, keeping the file
 * bytes so they can be saved again unchanged. Loading reads the directory, checks every entry
 * against the stream, reads on to the end of the furthest entry, and only then chooses and creates
 * the icon. TakeIcon swaps handle, bytes and size together, so a failed load leaves the old icon.
 * An icon adopted through SetHandle has no file bytes and can be drawn but not saved. SetSize has
 * to come before loading to affect the choice.
 */
#include "Platform.Graphics.Icon.h"

#include "Platform.Records.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void InvalidIcon() { throw EInvalidGraphic(L"Icon image is not valid"); }

void CheckIcon(bool condition) {
  if (!condition)
    InvalidIcon();
}

constexpr uint32_t kDirectorySize = 6;
constexpr uint32_t kEntrySize = 16;
constexpr uint16_t kIconType = 1;
// The version CreateIconFromResourceEx expects of icon resources.
constexpr DWORD kIconFormatVersion = 0x00030000;

// After ReadDirectory the sides are 1 to 256, and Offset counts from the start of the icon file.
struct TIconEntry {
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  uint32_t Size = 0;
  uint32_t Offset = 0;
};

// The directory of an .ico file of FileSize bytes, every entry inside the file behind it.
std::vector<TIconEntry> ReadDirectory(const std::vector<uint8_t>& bytes, uint64_t fileSize) {
  TRecordReader reader(bytes);
  const uint16_t reserved = reader.U16();
  const uint16_t type = reader.U16();
  const uint16_t count = reader.U16();
  CheckIcon(reserved == 0 && type == kIconType && count >= 1);
  // Three entries end at 6 + 3 * 16 = 54; image data may not begin before that.
  const uint64_t directoryEnd = kDirectorySize + uint64_t(count) * kEntrySize;
  CheckIcon(directoryEnd <= bytes.size());
  std::vector<TIconEntry> entries(count);
  for (TIconEntry& entry : entries) {
    entry.Width = reader.U8();
    entry.Height = reader.U8();
    reader.Skip(4);  // colour count, reserved, planes: the image's own header says them
    entry.BitCount = reader.U16();
    entry.Size = reader.U32();
    entry.Offset = reader.U32();
    // A side of 0 in the directory means 256.
    if (entry.Width == 0)
      entry.Width = 256;
    if (entry.Height == 0)
      entry.Height = 256;
    // The sum is made in 64 bits, so a huge offset cannot wrap round to a small one and pass.
    CheckIcon(entry.Size > 0 && entry.Offset >= directoryEnd && uint64_t(entry.Offset) + entry.Size <= fileSize);
  }
  return entries;
}

// The entry nearest the wanted size, or the largest when no size is wanted; more colours win a tie.
const TIconEntry& ChooseEntry(const std::vector<TIconEntry>& entries, int wantedWidth, int wantedHeight) {
  const bool largest = wantedWidth <= 0 || wantedHeight <= 0;
  auto distance = [&](const TIconEntry& entry) -> int64_t {
    // The negated area makes the largest image the nearest: 256 x 256 gives -65536, below the
    // -1024 of 32 x 32.
    if (largest)
      return -int64_t(entry.Width) * entry.Height;
    return std::abs(entry.Width - wantedWidth) + std::abs(entry.Height - wantedHeight);
  };
  const TIconEntry* best = &entries.front();
  for (const TIconEntry& entry : entries) {
    const int64_t d = distance(entry);
    const int64_t bestDistance = distance(*best);
    // For a wanted 32 x 32, both 16 x 16 and 48 x 48 are at distance 32, so the higher bit count
    // decides. If that is equal too, the earlier entry stays.
    if (d < bestDistance || (d == bestDistance && entry.BitCount > best->BitCount))
      best = &entry;
  }
  return *best;
}

bool IsPng(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return size >= sizeof(kSignature) && std::memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

// Rows are padded to four bytes: 33 pixels at 1 bit take (33 + 31) / 32 * 4 = 8 bytes.
uint64_t IconStrideOf(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// A bitmap entry: its header, colour table, colour bitmap and mask all inside the entry.
void CheckBitmapEntry(const uint8_t* data, size_t size) {
  TRecordReader reader(data, size);
  const uint32_t headerSize = reader.U32();
  CheckIcon(headerSize >= sizeof(BITMAPINFOHEADER) && headerSize <= size);
  const int32_t width = reader.I32();
  const int32_t height = reader.I32();  // the colour bitmap and the mask, one above the other
  const uint16_t planes = reader.U16();
  const uint16_t bits = reader.U16();
  const uint32_t compression = reader.U32();
  reader.Skip(12);  // image size, resolution
  const uint32_t colorsUsed = reader.U32();
  CheckIcon(width >= 1 && height >= 2 && planes == 1 && compression == BI_RGB);
  CheckIcon(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
  // Bounds the table to what the depth can index, or to 256 entries above 8 bits.
  CheckIcon(colorsUsed <= (bits <= 8 ? 1u << bits : 256u));
  // A count of 0 means a full table up to 8 bits and no table above that.
  const uint64_t colors = colorsUsed != 0 || bits > 8 ? colorsUsed : 1u << bits;
  const uint64_t rows = uint64_t(height) / 2;
  // The stored height covers picture and mask, so half of it is the row count. A 32 x 32 icon at
  // 32 bits has height 64 and needs 40 + (128 + 4) * 32 = 4264 bytes.
  const uint64_t needed = headerSize + colors * 4 + (IconStrideOf(width, bits) + IconStrideOf(width, 1)) * rows;
  CheckIcon(needed <= size);
}

TIconHandle CreateIconFromEntry(const uint8_t* data, const TIconEntry& entry) {
  // A PNG entry has no bitmap header to check and goes to Windows as it is; if it cannot be
  // decoded, the missing handle raises the error.
  if (!IsPng(data, entry.Size))
    CheckBitmapEntry(data, entry.Size);
  TIconHandle icon(CreateIconFromResourceEx(const_cast<PBYTE>(data), entry.Size, TRUE, kIconFormatVersion,
                                            entry.Width, entry.Height, LR_DEFAULTCOLOR));
  CheckIcon(icon.Valid());
  return icon;
}

bool TryGetIconSize(HICON icon, int& width, int& height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info))
    return false;
  // GetIconInfo makes new bitmaps that the caller must delete, so both get owners before any
  // return.
  TGdiObject<HBITMAP> color(info.hbmColor);
  TGdiObject<HBITMAP> mask(info.hbmMask);
  BITMAP bitmap{};
  if (color) {
    if (GetObjectW(color.Get(), sizeof(bitmap), &bitmap) == 0)
      return false;
    height = bitmap.bmHeight;
  } else {
    // A monochrome icon keeps its picture and its mask in one bitmap of twice the height.
    if (GetObjectW(mask.Get(), sizeof(bitmap), &bitmap) == 0)
      return false;
    height = bitmap.bmHeight / 2;
  }
  width = bitmap.bmWidth;
  return true;
}

}  // namespace

// Only stores the wish for the next LoadFromStream; the icon already loaded keeps its size. If
// either side is 0 or less, the largest image is chosen.
void TIcon::SetSize(int width, int height) noexcept {
  FWantedWidth = width;
  FWantedHeight = height;
}

void TIcon::TakeIcon(TIconHandle icon, std::vector<uint8_t> image, int width, int height) {
  FHandle = std::move(icon);
  FImage = std::move(image);
  FWidth = width;
  FHeight = height;
  Changed();
}

void TIcon::SetHandle(HICON icon) {
  if (icon == FHandle.Get())
    return;
  int width = 0;
  int height = 0;
  // The size is read before the handle is taken, so on an error the caller still owns the icon and
  // this object is unchanged.
  if (icon != nullptr && !TryGetIconSize(icon, width, height))
    InvalidIcon();
  TakeIcon(TIconHandle(icon), {}, width, height);
}

HICON TIcon::ReleaseHandle() {
  // Released first, so that TakeIcon does not destroy the icon being handed out.
  HICON icon = FHandle.Release();
  TakeIcon(TIconHandle(), {}, 0, 0);
  return icon;
}

void TIcon::Draw(TCanvas* canvas, const RECT& rect) {
  if (!Empty())
    DrawIconEx(canvas->Handle(), rect.left, rect.top, FHandle.Get(), rect.right - rect.left, rect.bottom - rect.top,
               0, nullptr, DI_NORMAL);
}

void TIcon::LoadFromStream(TStream* stream) {
  const int64_t start = stream->Position();
  const int64_t available = stream->Size() - start;
  try {
    CheckIcon(available >= kDirectorySize);
    uint8_t head[kDirectorySize];
    stream->ReadBuffer(head, sizeof(head));
    TRecordReader reader(head, sizeof(head));
    reader.Skip(4);
    // Only the count is needed at this point; ReadDirectory checks the other two fields. At most
    // 65535 entries make 1048566 bytes, and the check below comes before that is allocated.
    const uint64_t directorySize = kDirectorySize + uint64_t(reader.U16()) * kEntrySize;
    CheckIcon(directorySize <= uint64_t(available));
    std::vector<uint8_t> directory(static_cast<size_t>(directorySize));
    std::memcpy(directory.data(), head, sizeof(head));
    stream->ReadBuffer(directory.data() + sizeof(head), static_cast<int64_t>(directorySize - sizeof(head)));
    const std::vector<TIconEntry> entries = ReadDirectory(directory, uint64_t(available));

    // Finds where the furthest entry ends: one entry at offset 22 with 1000 bytes gives 1022.
    // Anything after that is left in the stream.
    uint64_t end = directorySize;
    for (const TIconEntry& entry : entries)
      end = std::max(end, uint64_t(entry.Offset) + entry.Size);
    CheckIcon(end <= INT32_MAX);
    std::vector<uint8_t> image(static_cast<size_t>(end));
    // The directory has already been read, so it is copied in front and reading resumes behind it.
    // Gaps between entries are kept too, so the offsets hold for the buffer as they did for the
    // file.
    std::memcpy(image.data(), directory.data(), directory.size());
    stream->ReadBuffer(image.data() + directory.size(), static_cast<int64_t>(end - directory.size()));

    const TIconEntry& entry = ChooseEntry(entries, FWantedWidth, FWantedHeight);
    TIconHandle icon = CreateIconFromEntry(image.data() + entry.Offset, entry);
    int width = 0;
    int height = 0;
    // The size is taken from the icon Windows made, not from the directory, which may say
    // something else.
    CheckIcon(TryGetIconSize(icon.Get(), width, height));
    TakeIcon(std::move(icon), std::move(image), width, height);
  } catch (const EReadError&) {
    InvalidIcon();
  }
}

void TIcon::SaveToStream(TStream* stream) {
  if (Empty())
    return;
  if (FImage.empty())
    throw ENotSupportedException(L"Icon has no file image");
  // Writes all the images that were loaded, not just the chosen one.
  stream->WriteBuffer(FImage.data(), static_cast<int64_t>(FImage.size()));
}
