/*
 * Turns OLE's drag-and-drop calls on a window into events of the components attached to it.
 * Setting a component's target control finds or makes that control's hook, which chains itself
 * into the window procedure and registers the handle with OLE. DragEnter keeps the data object,
 * DragOver hit-tests the attached targets and lets the one found choose an action, and Drop
 * delivers to the target left current by the last DragOver. DragLeave and Drop both finish in
 * EndDrag, which clears the state of the drag. Event handlers may detach targets at any point, so
 * the code takes its own references and reads the current target again after calling them.
 */
#include "Kelp.UI.DropTarget.h"

#include "Kelp.UI.HintWindow.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Desktop.h"
#include "Platform.Input.h"
#include "Platform.Threads.h"
#include "Platform.TickCount.h"
#include "Platform.TypInfo.h"

#include <unordered_map>

namespace {

using THookMap = std::unordered_map<TWinControl*, TKelpDropTargetHook*>;
// The pointers own nothing: a hook enters in its constructor and leaves in BeforeDestruction, so
// an entry does not outlive its hook.
THookMap* GHooks = nullptr;  // made by the first hook, freed with the last

POINT ToPoint(POINTL p) { return POINT{p.x, p.y}; }

// Whether Interval ms passed on the process clock since Tick; restarts Tick when they did.
bool IsIntervalPassedAndRestart(int64_t& tick, int interval) {
  // With an interval of 50 and a tick of 1000, a call at 1049 returns false and leaves the tick
  // alone; a call at 1050 returns true and the tick becomes 1050.
  int64_t now = kpTickCount();
  if (now - tick < interval)
    return false;
  tick = now;
  return true;
}

// Runs Step; an exception goes to the application's handler.
template <class TStep>
void Guarded(TStep step) noexcept {
  // The steps run inside COM calls made by OLE, which expects result codes and not C++ exceptions.
  // Since the function is noexcept, an exception that escaped the report itself would end the
  // program.
  try {
    step();
  } catch (...) {
    kpReportException(std::current_exception());
  }
}

}  // namespace

// ---- TKelpDropTargetOptions --------------------------------------------------------------------

TKelpDropTargetOptions::TKelpDropTargetOptions() : FMimeTypes(New<TKelpStringList>()) {}

const TPublishedProperties* TKelpDropTargetOptions::PublishedProperties() {
  using C = TKelpDropTargetOptions;
  // Both flags start as true, and their stored predicates answer true for the value false, so a
  // changed flag is what counts as worth storing.
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsAllowURLsInFilesStored>(
          kpProperty<&C::AllowURLsInFiles, &C::SetAllowURLsInFiles>(L"AllowURLsInFiles")),
      kpStored<&C::IsExpandShortcutsStored>(
          kpProperty<&C::ExpandShortcuts, &C::SetExpandShortcuts>(L"ExpandShortcuts")),
      kpProperty<&C::MimeTypes, &C::SetMimeTypes>(L"MimeTypes"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// The list object stays the same and takes over the lines, so a pointer handed out earlier by
// MimeTypes or GetMimeTypes stays good.
void TKelpDropTargetOptions::SetMimeTypes(TKelpStringList* value) { FMimeTypes->Assign(value); }

void TKelpDropTargetOptions::Assign(TPersistent* source) {
  auto* options = kpDynamicCast<TKelpDropTargetOptions>(source);
  if (options == nullptr)
    return;
  FAllowURLsInFiles = options->FAllowURLsInFiles;
  FExpandShortcuts = options->FExpandShortcuts;
  // Goes through the setter because each options object owns its list; taking over the pointer
  // would give one list two owners.
  SetMimeTypes(options->MimeTypes());
}

// ---- TKelpDropTarget ---------------------------------------------------------------------------

TKelpDropTarget::TKelpDropTarget(TComponent* owner)
    : TComponent(owner), FOptions(New<TKelpDropTargetOptions>()) {}

TKelpDropTarget::~TKelpDropTarget() = default;

// Detaching happens here and not in the destructor because it may call DoLeave on this object
// during a drag, and a descendant's override can still be reached at this point.
void TKelpDropTarget::BeforeDestruction() {
  inherited::BeforeDestruction();
  SetTarget(nullptr);
}

const TPublishedProperties* TKelpDropTarget::PublishedProperties() {
  using C = TKelpDropTarget;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Target, &C::SetTarget>(L"Target"),
      kpProperty<&C::Options, &C::SetOptions>(L"Options"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpDropTarget::QueryInterface(REFIID iid, void** obj) {
  // Unlike in the hooks below, no AddRef follows a hit, so a pointer obtained here does not keep
  // the component alive.
  return kpFindInterface<IKelpDropTarget, IUnknown>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpDropTarget::SetTarget(TWinControl* value) {
  if (value == FTarget)
    return;
  if (FTarget != nullptr) {
    // Runs while FTarget is still set: if this target is the current one, DoLeave is raised from
    // here and its handler can still use the control.
    TKelpDropTargetHookManager::Unregister(FHook.Get(), this);
    FTarget->RemoveFreeNotification(this);
    FTarget = nullptr;
    // Lets go last. This may be the hook's final reference, and its BeforeDestruction still writes
    // to the control.
    FHook.Reset();
  }
  if (value != nullptr) {
    FTarget = value;
    // Asks the control to report its end, which arrives in Notification and detaches from there;
    // otherwise FTarget would dangle.
    FTarget->FreeNotification(this);
    FHook = TKelpDropTargetHookManager::Register(FTarget, this);
  }
}

void TKelpDropTarget::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FTarget)
    SetTarget(nullptr);
}

RECT TKelpDropTarget::GetTargetClientRect() { return FTarget->ClientRect(); }

POINT TKelpDropTarget::ScreenToClient(POINT p) { return FTarget->ScreenToClient(p); }

void STDMETHODCALLTYPE TKelpDropTarget::DoEnter() {
  if (OnEnter)
    OnEnter(this);
}

void STDMETHODCALLTYPE TKelpDropTarget::DoLeave() {
  if (OnLeave)
    OnLeave(this);
}

void STDMETHODCALLTYPE TKelpDropTarget::DoOver(TShiftState shift, POINT p, std::wstring& hint, bool& allow,
                                               TKelpDropAction& action) {
  POINT c = ScreenToClient(p);
  // The scroll step comes before OnOver, so the handler judges the position after the content has
  // moved.
  CheckAutoScroll(c);
  if (OnOver)
    OnOver(this, shift, c, hint, allow, action);
}

void STDMETHODCALLTYPE TKelpDropTarget::DoDrop(TShiftState shift, POINT p, TKelpDropAction action) {
  // The action comes by value: a handler cannot change it, and Drop reports this same action to
  // the source.
  if (OnDrop)
    OnDrop(this, shift, ScreenToClient(p), action);
}

void TKelpDropTarget::CheckAutoScroll(POINT c) {
  RECT r = GetTargetClientRect();
  int dpi = kpDpiForObject(FTarget);
  // A control that yields no DPI is measured with that of the screen, so the scroll zone is not
  // calculated from zero.
  if (dpi == 0)
    dpi = kpDpiForScreen();
  int interval = 0;
  int direction = kpCalculateAutoScroll(c, r, dpi, interval, true, true);
  if (direction != kpAutoScrollUp && direction != kpAutoScrollDown)
    return;
  // The tick restarts when a step is due, so steps keep to the interval however often OLE calls
  // DragOver. Outside the two zones the tick is left as it is.
  if (IsIntervalPassedAndRestart(FAutoScrollTick, interval))
    DoScroll(1, direction == kpAutoScrollUp ? mwdUp : mwdDown, c);
}

void TKelpDropTarget::DoScroll(int lines, TKelpMouseWheelDirection direction, POINT p) {
  // Starts as false, so without a handler the default scrolling below runs.
  bool handled = false;
  if (OnScroll)
    OnScroll(this, p, lines, direction, handled);
  if (handled)
    return;
  WPARAM code = direction == mwdUp ? SB_LINEUP : SB_LINEDOWN;
  for (int i = 0; i < lines; ++i)
    FTarget->Perform(WM_VSCROLL, code, 0);
}

bool STDMETHODCALLTYPE TKelpDropTarget::IsInTarget(POINT p) {
  // Uses the two virtual methods, so a descendant that overrides GetTargetClientRect narrows its
  // area and can share the control with other targets.
  RECT r = GetTargetClientRect();
  POINT c = ScreenToClient(p);
  return c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom;
}

// ---- TKelpDropTargetHook -----------------------------------------------------------------------

TKelpDropTargetHook::TKelpDropTargetHook(TWinControl* control)
    : FControl(control), FTargets(New<TKelpListOf<IKelpDropTarget*>>()) {
  // Saved before the replacement below, because HookWndProc passes each message on to it and
  // BeforeDestruction puts it back.
  FOldWindowProc = control->WindowProc();
  control->SetWindowProc(TKelpWndMethod::Bind<&TKelpDropTargetHook::HookWndProc>(this));
  TKelpDropTargetHookManager::Add(this);
}

TKelpDropTargetHook::~TKelpDropTargetHook() = default;

void TKelpDropTargetHook::BeforeDestruction() {
  // Revoking calls RegisterHandle, which is pure virtual in this class, so it has to happen before
  // the destructors start.
  SetRegistered(false);
  TKelpDropTargetHookManager::Remove(this);
  FControl->SetWindowProc(FOldWindowProc);
  FHintWindow.reset();
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpDropTargetHook::QueryInterface(REFIID iid, void** obj) {
  if (!kpFindInterface<IKelpDropTargetHook>(this, iid, obj))
    return TInterfacedObject::QueryInterface(iid, obj);
  // kpFindInterface hands out the bare pointer; the reference that COM promises to the caller is
  // added here.
  AddRef();
  return S_OK;
}

THintWindow* TKelpDropTargetHook::HintWindow() const noexcept { return FHintWindow.get(); }

TKelpDropAction TKelpDropTargetHook::ActionFromEffect(DWORD effect) noexcept {
  // Compares whole values and does not test bits: an offer of copy and move together, 1 | 2 = 3,
  // gives daCopy.
  if (effect == DROPEFFECT_MOVE)
    return daMove;
  if (effect == DROPEFFECT_LINK)
    return daLink;
  return daCopy;
}

void TKelpDropTargetHook::AddTarget(IKelpDropTarget* target) { FTargets->Add(target); }

void STDMETHODCALLTYPE TKelpDropTargetHook::RemoveTarget(IKelpDropTarget* target) {
  // Taken off the list before it is left, so a hit test made while the leave handler runs no
  // longer finds it.
  FTargets->Remove(target);
  if (target == FCurrentTarget)
    SetCurrentTarget(nullptr);
}

void TKelpDropTargetHook::HookWndProc(TMessage& message) {
  // Revoking the window may drop OLE's reference, the last one once every target has gone.
  TInterfacePtr<IKelpDropTargetHook> self(this);
  FOldWindowProc(message);
  if (message.Msg == WM_CREATE) {
    // SetRegistered ignores a value it already holds. Clearing the flag first makes the next call
    // register the new handle even if the flag was left over from an earlier window.
    SetRegistered(false);
    SetRegistered(true);
  } else if (message.Msg == WM_DESTROY) {
    SetRegistered(false);
  }
}

void TKelpDropTargetHook::SetRegistered(bool value) {
  if (value == FRegistered)
    return;
  if (FControl != nullptr && FControl->HandleAllocated()) {
    // The flag changes before the call into OLE, so a call that comes back in while OLE releases
    // its reference finds the new state and returns.
    FRegistered = value;
    RegisterHandle(FControl->Handle(), value);
  } else {
    FRegistered = false;
  }
}

void TKelpDropTargetHook::SetCurrentTarget(IKelpDropTarget* target) {
  if (target == FCurrentTarget)
    return;
  // The field is emptied before DoLeave runs, so a handler that detaches this target does not
  // cause a second DoLeave through RemoveTarget, and an exception leaves no old target behind.
  if (FCurrentTarget != nullptr)
    std::exchange(FCurrentTarget, nullptr)->DoLeave();
  FCurrentTarget = target;
  if (target != nullptr)
    target->DoEnter();
}

IKelpDropTarget* TKelpDropTargetHook::FindTarget(POINT p) {
  for (int i = FTargets->Count() - 1; i >= 0; --i) {
    IKelpDropTarget* target = FTargets->GetItem(i);
    if (target->IsInTarget(p))
      return target;
  }
  return nullptr;
}

void TKelpDropTargetHook::ProcessDragOver(POINT p, TShiftState shift, bool& allow, TKelpDropAction& action) {
  SetCurrentTarget(FindTarget(p));
  std::wstring hint;
  // Reads the field again and does not reuse FindTarget's result, because an enter or leave
  // handler may have detached that target.
  if (FCurrentTarget != nullptr)
    FCurrentTarget->DoOver(shift, p, hint, allow, action);
  // Tested a second time since OnOver may have detached the target; the answer is then a refusal,
  // whatever the handler put in allow.
  if (!allow || FCurrentTarget == nullptr) {
    allow = false;
    hint.clear();
  }
  ShowDragHint(hint);
}

void TKelpDropTargetHook::ShowDragHint(const std::wstring& hint) {
  if (hint.empty()) {
    HideDragHint();
    return;
  }
  if (!FHintWindow)
    FHintWindow.reset(New<TKelpHintWindow>(nullptr));
  // Moves the hint down and right by the cursor's size: a cursor at (100, 200) that measures 32 by
  // 32 puts it at (132, 232).
  POINT at = kpMouseCursorPos();
  SIZE cursor = kpGetCursorSize();
  at.x += cursor.cx;
  at.y += cursor.cy;
  static_cast<TKelpHintWindow*>(FHintWindow.get())->ShowHintAt(hint, at, 0);
}

void TKelpDropTargetHook::HideDragHint() { FHintWindow.reset(); }

// ---- TKelpDropTargetHookImpl -------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpDropTargetHookImpl::QueryInterface(REFIID iid, void** obj) {
  if (!kpFindInterface<IDropTarget>(this, iid, obj))
    return TKelpDropTargetHook::QueryInterface(iid, obj);
  AddRef();
  return S_OK;
}

bool STDMETHODCALLTYPE TKelpDropTargetHookImpl::GetData(WORD format, STGMEDIUM& medium) {
  // Cleared before the first return, so the caller gets a defined medium also when the answer is
  // false.
  medium = STGMEDIUM{};
  if (!FDataObject)
    return false;
  FORMATETC formatEtc = kpMakeFormatEtc(format);
  return FDataObject->GetData(&formatEtc, &medium) == S_OK && medium.tymed != TYMED_NULL;
}

bool STDMETHODCALLTYPE TKelpDropTargetHookImpl::HasData(WORD format) {
  if (!FDataObject)
    return false;
  FORMATETC formatEtc = kpMakeFormatEtc(format);
  return FDataObject->QueryGetData(&formatEtc) == S_OK;
}

HRESULT STDMETHODCALLTYPE TKelpDropTargetHookImpl::DragEnter(IDataObject* dataObject, DWORD, POINTL, DWORD*) {
  // Keeps the data for GetData and HasData; the choice of target and effect is left to DragOver.
  FDataObject = TInterfacePtr<IDataObject>(dataObject);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TKelpDropTargetHookImpl::DragOver(DWORD keyState, POINTL p, DWORD* effect) {
  if (effect == nullptr)
    return E_INVALIDARG;
  TInterfacePtr<IKelpDropTargetHook> self(this);  // a handler may detach the last target
  Guarded([&] {
    // On entry the effect holds what the source allows. An offer of 3 starts as daCopy; if the
    // handler then picks daMove, the answer is 1 << 1 = 2, DROPEFFECT_MOVE.
    bool allow = *effect != 0;
    TKelpDropAction action = ActionFromEffect(*effect);
    ProcessDragOver(ToPoint(p), KeysToShiftState(keyState), allow, action);
    *effect = allow ? kpDropEffectOf(action) : DROPEFFECT_NONE;
    FAnsweredEffect = *effect;
  });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TKelpDropTargetHookImpl::DragLeave() {
  Guarded([&] { EndDrag(); });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TKelpDropTargetHookImpl::Drop(IDataObject*, DWORD keyState, POINTL p, DWORD* effect) {
  TInterfacePtr<IKelpDropTargetHook> self(this);  // a drop handler may detach the last target
  // A drop that no target took answers no effect: a source that moved its data would delete it.
  DWORD answer = DROPEFFECT_NONE;
  Guarded([&] {
    // The inner block ends the drag on failure as well, so a handler that throws leaves no data
    // object or current target for the next drag. Guarded then reports the exception.
    try {
      if (FDataObject && effect != nullptr && *effect != 0) {
        HideDragHint();
        if (IKelpDropTarget* target = CurrentTarget()) {
          const TKelpDropAction action = ActionFromEffect(DropEffect(*effect));
          target->DoDrop(KeysToShiftState(keyState), ToPoint(p), action);
          // Set after DoDrop has returned: when the handler throws, the answer stays
          // DROPEFFECT_NONE and a moving source keeps its data.
          answer = kpDropEffectOf(action);
        }
      }
    } catch (...) {
      EndDrag();
      throw;
    }
    EndDrag();
  });
  if (effect != nullptr)
    *effect = answer;
  return S_OK;
}

DWORD TKelpDropTargetHookImpl::DropEffect(DWORD offered) const noexcept {
  // After an answer of 2 (move), an offer of 3 shares that bit and 2 is returned. An offer of 1
  // shares none, so 1 itself is returned, as it is after an answer of none.
  return (offered & FAnsweredEffect) != 0 ? FAnsweredEffect : offered;
}

void TKelpDropTargetHookImpl::EndDrag() {
  FAnsweredEffect = DROPEFFECT_NONE;
  TInterfacePtr<IDataObject> dataObject = std::move(FDataObject);  // released also when DoLeave raises
  HideDragHint();
  // Comes last because it runs a handler that may throw; by then GetData and HasData already
  // answer false.
  SetCurrentTarget(nullptr);
}

void TKelpDropTargetHookImpl::RegisterHandle(HWND handle, bool value) {
  // OLE takes a reference on the hook here and gives it up in RevokeDragDrop. The calling thread
  // must have run OleInitialize.
  if (value)
    RegisterDragDrop(handle, static_cast<IDropTarget*>(this));
  else
    RevokeDragDrop(handle);
}

// ---- TKelpDropTargetHookManager ----------------------------------------------------------------

TInterfacePtr<IKelpDropTargetHook> TKelpDropTargetHookManager::Register(TWinControl* control,
                                                                        IKelpDropTarget* target) {
  TKelpDropTargetHook* hook = Find(control);
  if (hook == nullptr)
    hook = New<TKelpDropTargetHookImpl>(control);
  // Holds a reference before OLE sees the hook, so a new one cannot be destroyed by a passing
  // AddRef and Release.
  TInterfacePtr<IKelpDropTargetHook> result(hook);
  hook->AddTarget(target);
  hook->SetRegistered(true);
  return result;
}

void TKelpDropTargetHookManager::Unregister(IKelpDropTargetHook* hook, IKelpDropTarget* target) {
  if (hook == nullptr)
    return;
  // Keeps the hook alive while the leave handler runs, even if that handler makes the caller let
  // go of it.
  TInterfacePtr<IKelpDropTargetHook> hold(hook);
  hook->RemoveTarget(target);
}

void TKelpDropTargetHookManager::Add(TKelpDropTargetHook* hook) {
  if (GHooks == nullptr)
    GHooks = new THookMap();
  (*GHooks)[hook->Control()] = hook;
}

void TKelpDropTargetHookManager::Remove(TKelpDropTargetHook* hook) {
  if (GHooks == nullptr)
    return;
  auto found = GHooks->find(hook->Control());
  // The pointer is compared too, so a hook that leaves late does not remove the entry of another
  // hook for the same control.
  if (found != GHooks->end() && found->second == hook)
    GHooks->erase(found);
  if (GHooks->empty()) {
    delete GHooks;
    GHooks = nullptr;
  }
}

TKelpDropTargetHook* TKelpDropTargetHookManager::Find(TWinControl* control) {
  if (GHooks == nullptr)
    return nullptr;
  auto found = GHooks->find(control);
  return found != GHooks->end() ? found->second : nullptr;
}
