/*
 * Presents a TStream to COM callers as an IStream, turning each call into the platform stream's
 * own reads, writes and seeks. The adapter holds no data and no position of its own, so a caller
 * that also uses the stream directly shares its position. Read and Write go through one helper
 * that splits unsigned 32-bit counts into pieces the stream can take. The calls that reach the
 * stream sit inside a catch-all that turns an exception into an HRESULT, and the reference count
 * decides when the adapter goes.
 */
#include "Platform.StreamAdapter.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// The largest piece handed to the stream at once: its counts are 32-bit signed.
constexpr ULONG kMaxAdapterChunk = 0x40000000;
constexpr size_t kCopyBufferSize = 0x10000;

// Moves up to Count bytes in pieces through Move (offset, size) -> bytes moved, stopping at the
// first short piece. Moved holds the bytes moved so far, also when Move raises, which gives
// Failure.
template <class TMove>
HRESULT MoveInPieces(ULONG count, ULONG& moved, HRESULT failure, TMove move) {
  moved = 0;
  try {
    while (moved < count) {
      // The cap keeps the cast to a signed count in range: 0x90000000 bytes go as 0x40000000,
      // 0x40000000 and 0x10000000.
      const int32_t piece = static_cast<int32_t>(std::min(count - moved, kMaxAdapterChunk));
      const int32_t done = move(moved, piece);
      if (done <= 0)
        break;
      moved += static_cast<ULONG>(done);
      // A short piece still ends with S_OK; Read passes it on as the end of the data, while Write
      // compares the counts and makes it a fault.
      if (done < piece)
        break;
    }
  } catch (...) {
    return failure;
  }
  return S_OK;
}

}  // namespace

TStreamAdapter::TStreamAdapter(TStream* stream, TStreamOwnership ownership) : FStream(stream), FOwnership(ownership) {}

TStreamAdapter::~TStreamAdapter() {
  if (FOwnership == soOwned)
    kpFree(FStream);
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::QueryInterface(REFIID iid, void** obj) {
  if (obj == nullptr)
    return E_POINTER;
  if (!kpFindInterface<IStream, ISequentialStream, IUnknown>(this, iid, obj))
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE TStreamAdapter::AddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG STDMETHODCALLTYPE TStreamAdapter::Release() {
  // The count is kept in a local because the object is gone after kpFree and FRefCount can't be
  // read again.
  const LONG count = --FRefCount;
  if (count == 0)
    kpFree(this);
  return static_cast<ULONG>(count);
}

bool TStreamAdapter::GetInterface(REFIID iid, void** obj) { return QueryInterface(iid, obj) == S_OK; }

HRESULT STDMETHODCALLTYPE TStreamAdapter::Read(void* buffer, ULONG count, ULONG* read) {
  if (buffer == nullptr)
    return STG_E_INVALIDPOINTER;
  auto* bytes = static_cast<uint8_t*>(buffer);
  ULONG moved;
  const HRESULT result = MoveInPieces(count, moved, STG_E_READFAULT,
                                      [&](ULONG offset, int32_t piece) { return FStream->Read(bytes + offset, piece); });
  if (read != nullptr)
    *read = moved;
  return result;
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::Write(const void* buffer, ULONG count, ULONG* written) {
  if (buffer == nullptr)
    return STG_E_INVALIDPOINTER;
  auto* bytes = static_cast<const uint8_t*>(buffer);
  ULONG moved;
  HRESULT result = MoveInPieces(count, moved, STG_E_WRITEFAULT,
                                [&](ULONG offset, int32_t piece) { return FStream->Write(bytes + offset, piece); });
  if (result == S_OK && moved < count)
    result = STG_E_WRITEFAULT;
  if (written != nullptr)
    *written = moved;
  return result;
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (origin > STREAM_SEEK_END)
    return STG_E_INVALIDFUNCTION;
  try {
    // The origin becomes an absolute base, so one overflow and sign check covers all three: with
    // 100 bytes, -10 from the end gives 90, while -101 gives -1 and is refused before the stream
    // moves.
    const int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? FStream->Position() : FStream->Size();
    int64_t target;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
      return STG_E_INVALIDFUNCTION;
    const int64_t position = FStream->Seek(target, soFromBeginning);
    if (newPosition != nullptr)
      newPosition->QuadPart = static_cast<uint64_t>(position);
    return S_OK;
  } catch (...) {
    return STG_E_INVALIDFUNCTION;
  }
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::SetSize(ULARGE_INTEGER newSize) {
  if (newSize.QuadPart > uint64_t(INT64_MAX))
    return STG_E_INVALIDFUNCTION;
  const int64_t size = static_cast<int64_t>(newSize.QuadPart);
  try {
    // A COM stream keeps its seek pointer when it is resized; some platform streams move theirs.
    const int64_t position = FStream->Position();
    FStream->SetSize(size);
    FStream->Seek(position, soFromBeginning);
    // TStream::SetSize does nothing by default and raises nothing, so only measuring again shows
    // whether the resize happened.
    return FStream->Size() == size ? S_OK : STG_E_INVALIDFUNCTION;
  } catch (...) {
    return STG_E_WRITEFAULT;
  }
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::CopyTo(IStream* dest, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                                 ULARGE_INTEGER* written) {
  if (dest == nullptr)
    return STG_E_INVALIDPOINTER;
  uint64_t totalRead = 0;
  uint64_t totalWritten = 0;
  HRESULT result = S_OK;
  try {
    // A small copy gets a small buffer. A count beyond the source's data is fine, since the loop
    // ends when Read returns 0 or less.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count.QuadPart, kCopyBufferSize)));
    while (totalRead < count.QuadPart) {
      const auto piece = static_cast<int32_t>(std::min<uint64_t>(count.QuadPart - totalRead, buffer.size()));
      const int32_t got = FStream->Read(buffer.data(), piece);
      if (got <= 0)
        break;
      totalRead += static_cast<uint64_t>(got);
      ULONG put = 0;
      result = dest->Write(buffer.data(), static_cast<ULONG>(got), &put);
      // Added before the result is checked, so the totals also count what Dest took in a call that
      // failed. After a failure totalRead may exceed totalWritten.
      totalWritten += put;
      if (FAILED(result))
        break;
      if (put < static_cast<ULONG>(got)) {
        result = STG_E_WRITEFAULT;
        break;
      }
    }
  } catch (...) {
    result = STG_E_READFAULT;
  }
  // Reached after failures too, so the caller learns how far the copy got.
  if (read != nullptr)
    read->QuadPart = totalRead;
  if (written != nullptr)
    written->QuadPart = totalWritten;
  return result;
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::Commit(DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE TStreamAdapter::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr)
    return STG_E_INVALIDPOINTER;
  try {
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<uint64_t>(FStream->Size());
    stat->pwcsName = nullptr;
    return S_OK;
  } catch (...) {
    return STG_E_INVALIDFUNCTION;
  }
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::Revert() { return STG_E_INVALIDFUNCTION; }

HRESULT STDMETHODCALLTYPE TStreamAdapter::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE TStreamAdapter::Clone(IStream** stream) {
  // The caller's pointer is cleared although the call fails, so it never holds a stale value.
  if (stream != nullptr)
    *stream = nullptr;
  return STG_E_INVALIDFUNCTION;
}
