/*
 * Runs an OLE drag and serves its data from a list of providers. Execute leads to ExecuteCore,
 * which reports the begin on the main thread, runs DoDragDrop, reports the end and then gives up
 * the object's own reference. During the loop OLE calls back into QueryContinueDrag, and the data
 * requests walk the providers in list order. The atomic operation pointer is the link between
 * threads: ReleaseSource empties it, and the next poll reads that as a cancel. Exceptions are
 * stopped at the COM methods, because OLE cannot carry them.
 */
#include "Kelp.UI.DragSource.h"

#include "Kelp.Threading.MainThread.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Desktop.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"

namespace {

// A provider's failure: straight to the handler on the main thread (the loop runs there under
// Wine), else queued onto it, so that nothing is shown from the loop's thread.
void ReportProviderFailure(std::exception_ptr error) noexcept {
  if (kpIsMainThread()) {
    kpReportException(error);
    return;
  }
  try {
    // The lambda holds its own exception_ptr, which keeps the exception alive until the main
    // thread gets to it.
    TKelpMainThread::QueueProc([error] { kpReportException(error); }, nullptr);
  } catch (...) {
    // The queue has stopped: the process is ending and nobody is left to tell.
  }
}

// The thread whose input the drag loop borrows: the foreground window's, else the one of the
// window under the cursor, else the main thread.
DWORD InputThread() {
  HWND window = GetForegroundWindow();
  if (window == nullptr)
    window = kpWindowFromCursor();
  // A window can vanish after it was found; the thread ID is then 0 and the main thread is used
  // instead.
  DWORD thread = window != nullptr ? GetWindowThreadProcessId(window, nullptr) : 0;
  return thread != 0 ? thread : MainThreadID();
}

}  // namespace

// ---- TKelpDragDropDataProvider ----------------------------------------------------------------

bool TKelpDragDropDataProvider::IsSupported(const FORMATETC& format) {
  FORMATETC own{};
  GetFormat(own);
  // The caller must accept every storage kind the provider names. With an own tymed of 1, a
  // request for 5 passes (5 & 1 = 1); with an own tymed of 5, a request for 1 fails (1 & 5 = 1,
  // not 5).
  return format.cfFormat == own.cfFormat && (format.tymed & own.tymed) == own.tymed;
}

// ---- TKelpDragDropDataProviderConfig -----------------------------------------------------------

TKelpDragDropDataProviderConfig::TKelpDragDropDataProviderConfig(TKelpIniFile* config)
    : FConfig(TKelpIniFile::CreateInMemory()) {
  FConfig->Assign(config);
}

TKelpDragDropDataProviderConfig::~TKelpDragDropDataProviderConfig() = default;

void TKelpDragDropDataProviderConfig::GetFormat(FORMATETC& format) {
  format = kpMakeFormatEtc(static_cast<CLIPFORMAT>(kpGetConfigClipboardFormat()));
}

bool TKelpDragDropDataProviderConfig::GetData(STGMEDIUM& medium, const FORMATETC&) {
  TMemoryStream stream;
  // The stream ends with this call, so the medium needs a block of its own rather than a pointer
  // into it.
  FConfig->SaveToStream(stream);
  return kpMakeMedium(stream.Memory(), static_cast<size_t>(stream.Size()), medium);
}

// ---- TKelpDropFormatEtcList --------------------------------------------------------------------

TKelpDropFormatEtcList::TKelpDropFormatEtcList() : FItems(New<TKelpListOf<FORMATETC>>()) {}

TKelpDropFormatEtcList::~TKelpDropFormatEtcList() = default;

HRESULT STDMETHODCALLTYPE TKelpDropFormatEtcList::QueryInterface(REFIID iid, void** obj) {
  if (!kpFindInterface<IEnumFORMATETC>(this, iid, obj))
    return TInterfacedObject::QueryInterface(iid, obj);
  AddRef();
  return S_OK;
}

void TKelpDropFormatEtcList::Add(const FORMATETC& format) { FItems->Add(format); }

void TKelpDropFormatEtcList::Assign(const TKelpDropFormatEtcList& source) {
  // The target is emptied before the source is read, so a list must not be assigned to itself.
  FItems->Clear();
  FIndex = source.FIndex;
  FItems->AddRange(*source.FItems);
}

HRESULT STDMETHODCALLTYPE TKelpDropFormatEtcList::Next(ULONG celt, FORMATETC* elements, ULONG* fetched) {
  ULONG copied = 0;
  if (elements != nullptr) {
    // Copies what is left, up to celt. With 3 items and FIndex at 2, asking for 5 copies one,
    // moves FIndex to 3, reports 1 and returns S_FALSE.
    while (copied < celt && FIndex < Count()) {
      elements[copied++] = FItems->GetItem(FIndex);
      ++FIndex;
    }
  }
  if (fetched != nullptr)
    *fetched = copied;
  return copied == celt ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE TKelpDropFormatEtcList::Skip(ULONG celt) {
  // The sum is taken in 64 bits because celt may be huge: 2 + 0xFFFFFFFF would wrap to 1 in 32
  // bits and move the position backwards. Here it exceeds Count, so FIndex stops at the end and
  // the result is S_FALSE.
  uint64_t target = static_cast<uint64_t>(FIndex) + celt;
  HRESULT result = target <= static_cast<uint64_t>(Count()) ? S_OK : S_FALSE;
  FIndex = static_cast<int>(std::min<uint64_t>(target, Count()));
  return result;
}

HRESULT STDMETHODCALLTYPE TKelpDropFormatEtcList::Reset() {
  FIndex = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TKelpDropFormatEtcList::Clone(IEnumFORMATETC** enumerator) {
  if (enumerator == nullptr)
    return E_POINTER;
  *enumerator = nullptr;
  try {
    auto* clone = New<TKelpDropFormatEtcList>();
    // The holder frees the clone if Assign throws. Its reference goes at the end of the block, so
    // the AddRef below supplies the one the caller receives.
    TInterfacePtr<IEnumFORMATETC> hold(clone);
    clone->Assign(*this);
    *enumerator = hold.Get();
    clone->AddRef();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- TKelpDropSource ---------------------------------------------------------------------------

TKelpDropSource::TKelpDropSource(IKelpDropSourceOperation* operation, TComponent* sourceObject)
    : TKelpComponent(nullptr), FProviders(New<TKelpDragDropDataProviders>(true)) {
  // The atomic holds a plain pointer, so its reference is counted by hand: taken here, given back
  // in ReleaseSource.
  if (operation != nullptr) {
    operation->AddRef();
    FOperation.store(operation);
  }
  FSourceObject = sourceObject;
  // If the source object is destroyed first, Notification hears of it and calls ReleaseSource, so
  // FSourceObject does not dangle.
  if (sourceObject != nullptr)
    sourceObject->FreeNotification(this);
}

TKelpDropSource::~TKelpDropSource() = default;

void TKelpDropSource::BeforeDestruction() {
  ReleaseSource();
  FProviders.reset();
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpDropSource::QueryInterface(REFIID iid, void** obj) {
  if (TKelpComponent::QueryInterface(iid, obj) == S_OK)
    return S_OK;
  IKelpDropSourceOperation* operation = FOperation.load();
  return operation != nullptr ? operation->QueryInterface(iid, obj) : E_NOINTERFACE;
}

void TKelpDropSource::ReleaseSource() {
  if (FSourceObject != nullptr) {
    FSourceObject->RemoveFreeNotification(this);
    FSourceObject = nullptr;
  }
  // The exchange lets just one caller obtain the pointer, so repeated or concurrent calls release
  // the operation once.
  if (IKelpDropSourceOperation* operation = FOperation.exchange(nullptr))
    operation->Release();
}

void TKelpDropSource::Execute() { ExecuteCore(); }

void TKelpDropSource::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component != nullptr && component == FSourceObject)
    ReleaseSource();
  inherited::Notification(component, operation);
}

void TKelpDropSource::ExecuteCore() {
  // Cleared first, so that the end report says nothing was dropped if the begin report throws and
  // the loop is skipped.
  FPerformedActions = 0;
  std::exception_ptr error;
  try {
    TKelpMainThread::RunMethod(TKelpMainThread::TMethod::Bind<&TKelpDropSource::ReportBegin>(this), true);
    Safe::Call([this] { PerformDragDrop(); });
  } catch (...) {
    error = std::current_exception();
  }
  // The end is reported even after a failed begin. If both throw, the first exception is the one
  // passed on.
  try {
    TKelpMainThread::RunMethod(TKelpMainThread::TMethod::Bind<&TKelpDropSource::ReportEnd>(this), true);
  } catch (...) {
    if (!error)
      error = std::current_exception();
  }
  // This may free the object, so nothing after it may touch a member; error is a local for that
  // reason.
  ReleaseSelf();
  if (error)
    std::rethrow_exception(error);
}

void TKelpDropSource::ReleaseSelf() { kpFree(this); }

void TKelpDropSource::ReportBegin() {
  // The local pointer takes a reference of its own, so the operation outlives the callback even if
  // DropSourceBegin calls ReleaseSource.
  TInterfacePtr<IKelpDropSourceOperation> operation(FOperation.load());
  if (operation)
    operation->DropSourceBegin();
}

void TKelpDropSource::ReportEnd() {
  TInterfacePtr<IKelpDropSourceOperation> operation(FOperation.load());
  if (operation)
    operation->DropSourceEnd(FPerformedActions, FShift);
}

// ---- TKelpDropSourceImpl -----------------------------------------------------------------------

TKelpDropSourceImpl::TKelpDropSourceImpl(IKelpDropSourceOperation* operation, TComponent* sourceObject)
    : TKelpDropSource(operation, sourceObject) {}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::QueryInterface(REFIID iid, void** obj) {
  if (obj == nullptr)
    return E_POINTER;
  // COM identifies an object by its IUnknown pointer. IDataObject and IDropSource each bring an
  // IUnknown base, so one path is fixed here and every query gives the same address.
  if (IsEqualGUID(iid, IID_IUnknown))
    *obj = static_cast<IUnknown*>(static_cast<IDataObject*>(this));
  else if (!kpFindInterface<IDataObject, IDropSource>(this, iid, obj) &&
           TKelpComponent::QueryInterface(iid, obj) != S_OK) {
    // The operation's interfaces count on the operation's object.
    IKelpDropSourceOperation* operation = Operation();
    return operation != nullptr ? operation->QueryInterface(iid, obj) : E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE TKelpDropSourceImpl::AddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG STDMETHODCALLTYPE TKelpDropSourceImpl::Release() {
  // The count is kept in a local: once this reference is gone another thread may free the object,
  // so FRefCount must not be read again.
  LONG count = --FRefCount;
  if (count != 0)
    return static_cast<ULONG>(count);
  if (!kpIsMainThread() && (ComponentState() & csFreeNotification) != 0) {
    try {
      TKelpMainThread::QueueMethod(TKelpMainThread::TMethod::Bind<&TKelpDropSourceImpl::FreeNow>(this), this);
      return 0;
    } catch (...) {
      // The queue has stopped: free it here rather than never.
    }
  }
  FreeNow();
  return 0;
}

bool TKelpDropSourceImpl::GetInterface(REFIID iid, void** obj) {
  if (QueryInterface(iid, obj) != S_OK)
    return false;
  Release();  // library lookups do not count; the object holds its own reference meanwhile
  return true;
}

void TKelpDropSourceImpl::FreeNow() noexcept { kpFree(this); }

void TKelpDropSourceImpl::Execute() {
  if (kpIsWine()) {
    ExecuteCore();
    return;
  }
  // The worker captures this without adding a reference. The object's own reference covers it
  // until ExecuteCore drops it, and the handler below uses no member.
  TThread* worker = TThread::CreateAnonymousThread([this] {
    try {
      ExecuteCore();
    } catch (...) {
      ReportProviderFailure(std::current_exception());
    }
  });
  worker->Start();
}

void TKelpDropSourceImpl::PerformDragDrop() {
  const DWORD inputThread = InputThread();
  const DWORD current = GetCurrentThreadId();
  // The drag loop depends on mouse and key state, which belongs to the thread that received the
  // input; a fresh worker has none. Attaching shares that state, and it is undone below only if it
  // succeeded here.
  const bool attached = inputThread != current && AttachThreadInput(inputThread, current, TRUE);
  const DWORD okEffects = AllowedActions() & kpDropActionsAll;
  // DoDragDrop needs OLE initialised on its own thread. S_FALSE, meaning it already was, also
  // counts as success and needs its matching OleUninitialize; a failure must not be balanced.
  const HRESULT initialized = OleInitialize(nullptr);
  DWORD effect = DROPEFFECT_NONE;
  HRESULT result = DoDragDrop(static_cast<IDataObject*>(this), static_cast<IDropSource*>(this), okEffects, &effect);
  if (SUCCEEDED(initialized))
    OleUninitialize();
  if (attached)
    AttachThreadInput(inputThread, current, FALSE);
  // The effect counts only after a real drop; a cancel or an error leaves the performed actions at
  // 0.
  SetPerformedActions(result == DRAGDROP_S_DROP ? static_cast<TKelpDropActions>(effect & kpDropActionsAll) : 0);
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // Escape is tested before the buttons, so it cancels even when the button is released at the
  // same poll. A null operation means that ReleaseSource has run.
  if (escapePressed || Operation() == nullptr)
    return DRAGDROP_S_CANCEL;
  // Either button keeps the drag going, whichever began it: press left, add right, let go of left,
  // and the drop waits for right.
  if ((keyState & (MK_LBUTTON | MK_RBUTTON)) != 0)
    return S_OK;
  return DRAGDROP_S_DROP;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr)
    return E_INVALIDARG;
  *medium = STGMEDIUM{};
  try {
    // The first provider that supports the format, is available and fills the medium wins. One
    // whose GetData returns false lets the next try, whereas an exception ends the search.
    for (int i = 0; i < Providers()->Count(); ++i) {
      TKelpDragDropDataProvider* provider = Providers()->GetItem(i);
      if (provider->IsSupported(*format) && provider->IsAvailable() && provider->GetData(*medium, *format))
        return S_OK;
    }
  } catch (...) {
    ReportProviderFailure(std::current_exception());
  }
  return DV_E_FORMATETC;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::QueryGetData(FORMATETC* format) {
  if (format == nullptr)
    return E_INVALIDARG;
  if (format->dwAspect != DVASPECT_CONTENT)
    return DV_E_FORMATETC;
  try {
    // Promises a format without rendering it, so a later GetData may still fail if the provider
    // has become unavailable or cannot fill the medium.
    for (int i = 0; i < Providers()->Count(); ++i) {
      TKelpDragDropDataProvider* provider = Providers()->GetItem(i);
      if (provider->IsSupported(*format) && provider->IsAvailable())
        return S_OK;
    }
  } catch (...) {
    ReportProviderFailure(std::current_exception());
  }
  return DV_E_FORMATETC;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  // The COM contract wants ptd set to null even when the method is not implemented, since callers
  // may look at it regardless.
  if (out != nullptr)
    out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::SetData(FORMATETC*, STGMEDIUM* medium, BOOL release) {
  if (release && medium != nullptr)
    ReleaseStgMedium(medium);
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) {
  if (enumerator == nullptr)
    return E_INVALIDARG;
  *enumerator = nullptr;
  if (direction != DATADIR_GET)
    return E_NOTIMPL;
  try {
    auto* list = New<TKelpDropFormatEtcList>();
    // Frees the list on the early return and on an exception; on success the AddRef below leaves
    // the caller with a reference.
    TInterfacePtr<IEnumFORMATETC> hold(list);
    for (int i = 0; i < Providers()->Count(); ++i) {
      TKelpDragDropDataProvider* provider = Providers()->GetItem(i);
      // Availability is sampled now, so the enumerator is a snapshot: a provider that becomes
      // available later is not in it.
      if (provider->IsAvailable()) {
        FORMATETC format{};
        provider->GetFormat(format);
        list->Add(format);
      }
    }
    if (list->Count() == 0)
      return E_NOTIMPL;
    list->AddRef();
    *enumerator = hold.Get();
    return S_OK;
  } catch (...) {
    ReportProviderFailure(std::current_exception());
  }
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT STDMETHODCALLTYPE TKelpDropSourceImpl::EnumDAdvise(IEnumSTATDATA** enumerator) {
  if (enumerator != nullptr)
    *enumerator = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- Creation ----------------------------------------------------------------------------------

TKelpDropSource* kpCreateDropSource(IKelpDropSourceOperation* operation, TComponent* control) {
  // The new object starts with a count of 1 that belongs to itself and is dropped at the end of
  // ExecuteCore. The caller therefore gets no reference to release, and Execute must be called for
  // the object to go.
  return New<TKelpDropSourceImpl>(operation, control);
}
