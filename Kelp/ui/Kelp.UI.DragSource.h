#pragma once
// OLE drags out of the library's controls.
//
// A creator on the main thread makes a drop source with kpCreateDropSource, sets AllowedActions,
// adds data providers and calls Execute; from then on it touches the object only to call
// ReleaseSource (which cancels the drag at the loop's next poll, with no end report). The drag
// loop runs on a worker thread of its own, so the user interface keeps painting, and on the
// calling thread under Wine. DropSourceBegin and DropSourceEnd of the operation run on the main
// thread while the loop's thread waits.
//
// The drop source counts its references: it holds one itself until the drag has ended, and OLE
// (or a drop target that keeps the data object) holds the others. It is freed with the last,
// on the main thread while it takes part in free notifications.
//
// The providers are asked on the loop's thread. An exception of a provider goes to
// ApplicationHandleException on the main thread and the request is answered as if no provider
// had matched.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.DropTarget.h"

#include <objidl.h>
#include <ole2.h>

#include <atomic>

// Told when a drag begins and ends, on the main thread.
struct IKelpDropSourceOperation : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE DropSourceBegin() = 0;
  // Actions: what the target performed; empty when nothing was dropped.
  virtual void STDMETHODCALLTYPE DropSourceEnd(TKelpDropActions actions, TShiftState shift) = 0;
protected:
  ~IKelpDropSourceOperation() = default;
};
PLATFORM_INTERFACE_GUID(IKelpDropSourceOperation, 0xF8DF8282, 0xCEEA, 0x45A4, 0xBD, 0x28, 0x60, 0x36, 0xB3, 0x74,
                        0x7D, 0x5F)

// Offers one clipboard format. Called on the drag loop's thread.
class TKelpDragDropDataProvider : public TObject {
  PLATFORM_CLASS(TKelpDragDropDataProvider, TObject)
public:
  virtual void GetFormat(FORMATETC& format) = 0;
  virtual bool IsAvailable() = 0;
  // The same cfFormat, and every storage kind of the own format also in Format's tymed.
  virtual bool IsSupported(const FORMATETC& format);
  // Fills Medium; whether it did.
  virtual bool GetData(STGMEDIUM& medium, const FORMATETC& format) = 0;
};

using TKelpDragDropDataProviders = TKelpObjectListOf<TKelpDragDropDataProvider>;

// A configuration in the "text/zorb-config" form: one movable block per request holding FF FE
// and the INI text in UTF-16 LE, no terminating zero. The provider keeps a copy of the
// configuration as it was when made.
class TKelpDragDropDataProviderConfig : public TKelpDragDropDataProvider {
  PLATFORM_CLASS(TKelpDragDropDataProviderConfig, TKelpDragDropDataProvider)
public:
  explicit TKelpDragDropDataProviderConfig(TKelpIniFile* config);
  ~TKelpDragDropDataProviderConfig() override;

  TKelpIniFile* Config() const noexcept { return FConfig.get(); }

  void GetFormat(FORMATETC& format) override;
  bool IsAvailable() override { return true; }
  bool GetData(STGMEDIUM& medium, const FORMATETC& format) override;

private:
  TOwned<TKelpIniFile> FConfig;
};

// The formats of a drag, for OLE.
class TKelpDropFormatEtcList : public TInterfacedObject, public TSystemInterface<IEnumFORMATETC> {
  PLATFORM_CLASS(TKelpDropFormatEtcList, TInterfacedObject)
public:
  TKelpDropFormatEtcList();
  ~TKelpDropFormatEtcList() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  int Index() const noexcept { return FIndex; }
  int Count() const noexcept { return FItems->Count(); }
  void Add(const FORMATETC& format);
  // The same items and Index as Source.
  void Assign(const TKelpDropFormatEtcList& source);

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, FORMATETC* elements, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** enumerator) override;

private:
  int FIndex = 0;
  TOwned<TKelpListOf<FORMATETC>> FItems;
};

class TKelpDropSource : public TKelpComponent {
  PLATFORM_CLASS(TKelpDropSource, TKelpComponent)
public:
  // Without an owner; watches SourceObject by free notification.
  TKelpDropSource(IKelpDropSourceOperation* operation, TComponent* sourceObject);
  ~TKelpDropSource() override;
  // ReleaseSource, then the providers go.
  void BeforeDestruction() override;
  // The own interfaces, else the operation's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpDropActions AllowedActions() const noexcept { return FAllowedActions; }
  void SetAllowedActions(TKelpDropActions value) noexcept { FAllowedActions = value; }
  TKelpDragDropDataProviders* Providers() const noexcept { return FProviders.get(); }
  TComponent* SourceObject() const noexcept { return FSourceObject; }
  IKelpDropSourceOperation* Operation() const noexcept { return FOperation.load(); }
  TShiftState Shift() const noexcept { return FShift; }
  TKelpDropActions PerformedActions() const noexcept { return FPerformedActions; }

  virtual void PerformDragDrop() = 0;
  // Forgets SourceObject and the operation; a running drag is cancelled at its next poll.
  virtual void ReleaseSource();
  // The base runs ExecuteCore on the calling thread.
  virtual void Execute();

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // Begin report, the loop (its exceptions swallowed), end report, then the own reference goes.
  void ExecuteCore();
  // Frees the object (the base) or drops its own reference (counted descendants).
  virtual void ReleaseSelf();
  void SetPerformedActions(TKelpDropActions value) noexcept { FPerformedActions = value; }

private:
  TKelpDropActions FAllowedActions = kpDropActionsAll;
  TOwned<TKelpDragDropDataProviders> FProviders;
  TComponent* FSourceObject = nullptr;
  std::atomic<IKelpDropSourceOperation*> FOperation{nullptr};  // holds a reference
  TShiftState FShift = 0;
  TKelpDropActions FPerformedActions = 0;

  void ReportBegin();
  void ReportEnd();
};

class TKelpDropSourceImpl : public TKelpDropSource,
                            public TSystemInterface<IDataObject>,
                            public TSystemInterface<IDropSource> {
  PLATFORM_CLASS(TKelpDropSourceImpl, TKelpDropSource)
public:
  TKelpDropSourceImpl(IKelpDropSourceOperation* operation, TComponent* sourceObject);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // The last reference frees the object, queued onto the main thread when it goes elsewhere
  // while the object takes part in free notifications.
  ULONG STDMETHODCALLTYPE Release() override;
  bool GetInterface(REFIID iid, void** obj) override;

  // Borrows the input of the foreground window's thread and runs OLE's drag loop.
  void PerformDragDrop() override;
  // Under Wine on the calling thread (returns after the object has gone, unless a target still
  // holds it); elsewhere on a worker that frees itself (returns at once).
  void Execute() override;

  // IDropSource
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

  // IDataObject
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** enumerator) override;

protected:
  void ReleaseSelf() override { Release(); }

private:
  std::atomic<LONG> FRefCount{1};  // the object's own, dropped when the drag has ended

  void FreeNow() noexcept;
};

// A new TKelpDropSourceImpl for (Operation, Control).
TKelpDropSource* kpCreateDropSource(IKelpDropSourceOperation* operation, TComponent* control);
