/*
 * Checks the adapter that presents a TStream as a COM IStream. Calls enter through the interface,
 * and their effect is read from the result code, the returned counts and the wrapped stream
 * itself. Adapter and stream share one position, so moving either moves the other. Exceptions from
 * the stream must come out as STG_E codes, because they may not cross a COM interface. With
 * soReference the stream must outlive the adapter, which is why the tests declare it first; with
 * soOwned the adapter destroys it.
 */
#include "Platform.StreamAdapter.h"

#include "TestStreams.h"
#include "TestSupport.h"

#include <cstring>

namespace {

// A stream whose every operation raises.
class TRaisingStream : public TStream {
  // The three operations raise different exception classes, so a test can tell which failure led
  // to which result code.
  PLATFORM_CLASS(TRaisingStream, TStream)
public:
  int32_t Read(void*, int32_t) override { throw EReadError(L"Stream read error"); }
  int32_t Write(const void*, int32_t) override { throw EWriteError(L"Stream write error"); }
  int64_t Seek(int64_t, TSeekOrigin) override { throw EStreamError(L"no seeking"); }
};

LARGE_INTEGER Signed(int64_t value) {
  LARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

ULARGE_INTEGER Unsigned(uint64_t value) {
  ULARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

TEST(PlatformStreamAdapter, ReadWriteSeekAndStat) {
  TOwned<TMemoryStream> stream = StreamOf("0123456789");
  TInterfacePtr<IStream> adapter(New<TStreamAdapter>(stream.get(), soReference));

  char buffer[16] = {};
  ULONG read = 0;
  EXPECT_EQ(S_OK, adapter->Read(buffer, 4, &read));
  EXPECT_EQ(4u, read);
  EXPECT_EQ("0123", std::string(buffer, 4));

  ULARGE_INTEGER position;
  // Two back from the end of ten bytes is 8, which leaves two bytes for the read of 16 below.
  EXPECT_EQ(S_OK, adapter->Seek(Signed(-2), STREAM_SEEK_END, &position));
  EXPECT_EQ(8u, position.QuadPart);
  EXPECT_EQ(S_OK, adapter->Read(buffer, 16, &read));  // a short read at the end is no failure
  EXPECT_EQ(2u, read);

  ULONG written = 0;
  // The caller may pass null when it does not want the new position.
  EXPECT_EQ(S_OK, adapter->Seek(Signed(1), STREAM_SEEK_SET, nullptr));
  EXPECT_EQ(S_OK, adapter->Write("ab", 2, &written));
  EXPECT_EQ(2u, written);
  // Writing "ab" at 1 left the position at 3, so one step forward gives 4. The write replaced
  // bytes in place and the size stays 10.
  EXPECT_EQ(S_OK, adapter->Seek(Signed(1), STREAM_SEEK_CUR, &position));
  EXPECT_EQ(4u, position.QuadPart);
  EXPECT_EQ("0ab3456789", BytesOf(*stream));

  // A target before the start is refused and the position stays.
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->Seek(Signed(-5), STREAM_SEEK_CUR, &position));
  // 3 is no valid origin; the STREAM_SEEK values run from 0 to 2. The seek before it aimed at 4 -
  // 5 = -1.
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->Seek(Signed(0), 3, &position));
  EXPECT_EQ(4, stream->Position());

  STATSTG stat;
  // Fills the record with junk, so the checks below pass only for fields that Stat really writes.
  // The name matters most: a caller frees it, so it must be null when there is none.
  std::memset(&stat, 0xCD, sizeof(stat));
  EXPECT_EQ(S_OK, adapter->Stat(&stat, STATFLAG_DEFAULT));
  EXPECT_EQ(DWORD(STGTY_STREAM), stat.type);
  EXPECT_EQ(10u, stat.cbSize.QuadPart);
  EXPECT_EQ(nullptr, stat.pwcsName);
  EXPECT_EQ(STG_E_INVALIDPOINTER, adapter->Stat(nullptr, STATFLAG_DEFAULT));
  EXPECT_EQ(STG_E_INVALIDPOINTER, adapter->Read(nullptr, 1, &read));
}

TEST(PlatformStreamAdapter, SetSizeKeepsThePosition) {
  TOwned<TMemoryStream> stream = StreamOf("0123456789");
  TInterfacePtr<IStream> adapter(New<TStreamAdapter>(stream.get(), soReference));
  stream->SetPosition(8);
  // Shrinking a TMemoryStream to 4 moves its position to the new end, but IStream::SetSize must
  // not move the seek pointer. The adapter therefore has to put 8 back, although that lies beyond
  // the data.
  EXPECT_EQ(S_OK, adapter->SetSize(Unsigned(4)));
  EXPECT_EQ(4, stream->Size());
  EXPECT_EQ(8, stream->Position());
  EXPECT_EQ(S_OK, adapter->SetSize(Unsigned(12)));
  EXPECT_EQ(12, stream->Size());

  // A stream that cannot change its size says so.
  TRefusingStream refusing;
  TInterfacePtr<IStream> fixed(New<TStreamAdapter>(&refusing, soReference));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, fixed->SetSize(Unsigned(5)));
  // This size does not fit a signed 64-bit number and would turn into -1 if converted, so it must
  // be refused.
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->SetSize(Unsigned(~0ull)));
}

TEST(PlatformStreamAdapter, StreamFailuresBecomeErrorCodes) {
  TRaisingStream raising;
  TInterfacePtr<IStream> adapter(New<TStreamAdapter>(&raising, soReference));
  char buffer[4];
  // Starts at a value no call would return, so the zero checked below must have been written by
  // the failed read.
  ULONG moved = 99;
  EXPECT_EQ(STG_E_READFAULT, adapter->Read(buffer, 4, &moved));
  EXPECT_EQ(0u, moved);
  EXPECT_EQ(STG_E_WRITEFAULT, adapter->Write(buffer, 4, &moved));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->Seek(Signed(0), STREAM_SEEK_END, nullptr));
  STATSTG stat;
  // Stat has to report the size, and this stream cannot be sought to find it.
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->Stat(&stat, STATFLAG_NONAME));
  EXPECT_EQ(STG_E_WRITEFAULT, adapter->SetSize(Unsigned(1)));

  // A write that moves fewer bytes than asked is a failure, not a success with a short count.
  TRefusingStream refusing;
  TInterfacePtr<IStream> full(New<TStreamAdapter>(&refusing, soReference));
  EXPECT_EQ(STG_E_WRITEFAULT, full->Write(buffer, 4, &moved));
  EXPECT_EQ(0u, moved);

  // Starts non-null to show that a failed Clone clears the result. The pointer is only borrowed,
  // with no reference added, so overwriting it leaks nothing.
  IStream* clone = adapter.Get();
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->Clone(&clone));
  EXPECT_EQ(nullptr, clone);
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->Revert());
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->LockRegion(Unsigned(0), Unsigned(1), LOCK_WRITE));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, adapter->UnlockRegion(Unsigned(0), Unsigned(1), LOCK_WRITE));
  // Succeeds although the stream's own operations raise, so Commit must not depend on them.
  EXPECT_EQ(S_OK, adapter->Commit(STGC_DEFAULT));
}

TEST(PlatformStreamAdapter, CopyTo) {
  TOwned<TMemoryStream> source = StreamOf("0123456789");
  TOwned<TMemoryStream> target = StreamOf("");
  TInterfacePtr<IStream> from(New<TStreamAdapter>(source.get(), soReference));
  TInterfacePtr<IStream> to(New<TStreamAdapter>(target.get(), soReference));
  // Copying starts at the source's current position. The first call moves "23456" and the second
  // finds only "789" left of the 100 bytes asked for, which is still a success.
  source->SetPosition(2);
  ULARGE_INTEGER read, written;
  EXPECT_EQ(S_OK, from->CopyTo(to.Get(), Unsigned(5), &read, &written));
  EXPECT_EQ(5u, read.QuadPart);
  EXPECT_EQ(5u, written.QuadPart);
  EXPECT_EQ(S_OK, from->CopyTo(to.Get(), Unsigned(100), &read, &written));  // stops at the end
  EXPECT_EQ(3u, read.QuadPart);
  EXPECT_EQ("23456789", BytesOf(*target));

  TRefusingStream refusing;
  TInterfacePtr<IStream> full(New<TStreamAdapter>(&refusing, soReference));
  source->SetPosition(0);
  EXPECT_EQ(STG_E_WRITEFAULT, from->CopyTo(full.Get(), Unsigned(4), &read, &written));  // the target's failure
  // The two counts differ on purpose: four bytes had left the source before the target refused
  // them.
  EXPECT_EQ(4u, read.QuadPart);
  EXPECT_EQ(0u, written.QuadPart);
  EXPECT_EQ(STG_E_INVALIDPOINTER, from->CopyTo(nullptr, Unsigned(4), &read, &written));
}

TEST(PlatformStreamAdapter, CountedLifetimeAndOwnership) {
  int destroyed = 0;
  auto* owned = New<TCountedStream>(destroyed);
  // Held as a bare pointer so that the test can follow the count by hand. A new adapter starts at
  // zero, and the first AddRef makes it 1.
  IStream* adapter = New<TStreamAdapter>(owned, soOwned);
  EXPECT_EQ(1u, adapter->AddRef());

  void* view = nullptr;
  EXPECT_EQ(S_OK, adapter->QueryInterface(IID_ISequentialStream, &view));
  EXPECT_EQ(static_cast<ISequentialStream*>(adapter), view);
  // The two successful queries each add a reference, making 3. The failed one below adds none and
  // clears view, so three releases count down 2, 1, 0.
  EXPECT_EQ(S_OK, adapter->QueryInterface(IID_IUnknown, &view));
  EXPECT_EQ(E_NOINTERFACE, adapter->QueryInterface(IID_IPersist, &view));
  EXPECT_EQ(nullptr, view);
  EXPECT_EQ(2u, adapter->Release());
  EXPECT_EQ(1u, adapter->Release());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(0u, adapter->Release());  // the last reference frees the adapter and its stream
  EXPECT_EQ(1, destroyed);

  // Lives on the stack, so an adapter that deleted a merely referenced stream would free memory
  // that was never allocated on the heap.
  TCountedStream kept(destroyed);
  { TInterfacePtr<IStream> reference(New<TStreamAdapter>(&kept, soReference)); }
  EXPECT_EQ(1, destroyed);  // a referenced stream stays with its owner
}

}  // namespace
