#pragma once
// An IStream over a platform stream, for system code (GDI+, OLE) that reads or writes through
// COM streams.
//
// The adapter counts its references for real: it starts at 0, the first interface pointer taken
// from it owns it, and the last Release frees it (and an owned stream with it). Whoever hands it
// to a system call keeps a reference only while it needs one: a decoder may go on reading after
// the call that took the stream has returned.
//
// No C++ exception leaves a method, since the callers are system frames: a stream that raises
// while reading gives STG_E_READFAULT, while writing or resizing STG_E_WRITEFAULT, while seeking
// or measuring STG_E_INVALIDFUNCTION.
#include "Platform.Interfaces.h"
#include "Platform.Streams.h"

#include <objidl.h>

#include <atomic>

enum TStreamOwnership : uint8_t {
  soReference = 0,  // the caller keeps the stream alive for the adapter's whole life
  soOwned = 1,      // the adapter frees the stream with itself
};

class TStreamAdapter : public TObject, public TSystemInterface<IStream> {
  PLATFORM_CLASS(TStreamAdapter, TObject)
public:
  TStreamAdapter(TStream* stream, TStreamOwnership ownership);
  ~TStreamAdapter() override;

  TStream* Stream() const noexcept { return FStream; }

  // IUnknown: IUnknown, ISequentialStream and IStream.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  bool GetInterface(REFIID iid, void** obj) override;

  // At the position; a short read means the end (S_OK). STG_E_INVALIDPOINTER for a null buffer.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
  // At the position; fewer bytes written than asked gives STG_E_WRITEFAULT.
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
  // From the start, the position or the end; a target before the start or an unknown origin
  // gives STG_E_INVALIDFUNCTION and leaves the position.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // STG_E_INVALIDFUNCTION when the stream keeps its old size.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) override;
  // Up to Count bytes from the position into Dest; Dest's failure is returned as it is.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* dest, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;  // S_OK: writes are not buffered here
  // Only the type (STGTY_STREAM), the size and no name; the rest of the record is untouched.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  // Clone, Revert, LockRegion and UnlockRegion: STG_E_INVALIDFUNCTION.
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

private:
  TStream* FStream;
  TStreamOwnership FOwnership;
  std::atomic<LONG> FRefCount{0};
};
