#pragma once
// OLE drops onto windowed controls.
//
// A TKelpDropTarget is attached to a control through its Target and reports a drag over its part
// of the control's client area by events (enter, over, leave, drop, scroll). Several targets may
// share one window: one hook per window (TKelpDropTargetHook, kept by TKelpDropTargetHookManager)
// registers the window with OLE while it has a handle, picks the target under the cursor (the
// last attached first), turns drop effects into TKelpDropAction values and shows a hint beside
// the cursor. The hook counts its references: each attached target holds one, and OLE holds one
// while the window is registered, so a hook lives until both let go.
//
// Everything runs on the main thread: OLE calls a window's IDropTarget on the thread that
// registered it. Exceptions of the events go to ApplicationHandleException; OLE always gets S_OK.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.UI.Controls.Base.h"
#include "Platform.Controls.h"
#include "Platform.Interfaces.h"

#include <ole2.h>

#include <cstdint>
#include <string>

class THintWindow;

enum TKelpDropAction : uint8_t { daCopy, daMove, daLink };
// A set of actions: bit (1 << action), which is also the action's drop effect.
using TKelpDropActions = uint8_t;
constexpr TKelpDropActions kpDropActionsAll = 7;
constexpr TKelpDropActions kpDropActionBit(TKelpDropAction action) { return static_cast<TKelpDropActions>(1u << action); }
// DROPEFFECT_COPY, _MOVE or _LINK.
constexpr DWORD kpDropEffectOf(TKelpDropAction action) { return kpDropActionBit(action); }

class TKelpDropTarget;

// Points are client coordinates of the target control.
using TKelpDropTargetDropEvent =
    TDelegate<void(TKelpDropTarget* sender, TShiftState shift, POINT p, TKelpDropAction action)>;
using TKelpDropTargetOverEvent = TDelegate<void(TKelpDropTarget* sender, TShiftState shift, POINT p, std::wstring& hint,
                                                bool& allow, TKelpDropAction& action)>;
using TKelpDropTargetScrollEvent =
    TDelegate<void(TObject* sender, POINT p, int lines, TKelpMouseWheelDirection direction, bool& handled)>;

// What a hook sees of a drop target; points are screen coordinates.
struct IKelpDropTarget : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE DoDrop(TShiftState shift, POINT p, TKelpDropAction action) = 0;
  virtual void STDMETHODCALLTYPE DoEnter() = 0;
  virtual void STDMETHODCALLTYPE DoLeave() = 0;
  virtual void STDMETHODCALLTYPE DoOver(TShiftState shift, POINT p, std::wstring& hint, bool& allow,
                                        TKelpDropAction& action) = 0;
  virtual bool STDMETHODCALLTYPE IsInTarget(POINT p) = 0;
  virtual TKelpStringList* STDMETHODCALLTYPE GetMimeTypes() = 0;
protected:
  ~IKelpDropTarget() = default;
};
PLATFORM_INTERFACE_GUID(IKelpDropTarget, 0xB57F63C7, 0x8228, 0x45FC, 0x80, 0xDB, 0x06, 0x5E, 0x5F, 0xFC, 0x8F, 0x3A)

// What a drop target holds of its hook: the data of the drag in progress, and leaving it.
struct IKelpDropTargetHook : public IPlatformUnknown {
  // Medium cleared, then the drag's data in Format (DVASPECT_CONTENT, TYMED_HGLOBAL); False when
  // no drag runs, the data object refuses or gives TYMED_NULL. The caller releases the medium.
  virtual bool STDMETHODCALLTYPE GetData(WORD format, STGMEDIUM& medium) = 0;
  // Whether the drag in progress offers Format; False when no drag runs.
  virtual bool STDMETHODCALLTYPE HasData(WORD format) = 0;
  // Forgets Target; the current one is left first (its DoLeave).
  virtual void STDMETHODCALLTYPE RemoveTarget(IKelpDropTarget* target) = 0;
protected:
  ~IKelpDropTargetHook() = default;
};
PLATFORM_INTERFACE_GUID(IKelpDropTargetHook, 0xD0B4CD71, 0xC793, 0x468C, 0x89, 0x5E, 0x0D, 0xAC, 0x64, 0x8D, 0x8A, 0xD6)

// Carried for the handlers that read dropped data; nothing here consults them.
class TKelpDropTargetOptions : public TPersistent {
  PLATFORM_CLASS(TKelpDropTargetOptions, TPersistent)
public:
  TKelpDropTargetOptions();
  static const TPublishedProperties* PublishedProperties();

  bool AllowURLsInFiles() const noexcept { return FAllowURLsInFiles; }
  void SetAllowURLsInFiles(bool value) noexcept { FAllowURLsInFiles = value; }
  bool ExpandShortcuts() const noexcept { return FExpandShortcuts; }
  void SetExpandShortcuts(bool value) noexcept { FExpandShortcuts = value; }
  TKelpStringList* MimeTypes() const noexcept { return FMimeTypes.get(); }
  void SetMimeTypes(TKelpStringList* value);  // copies Value's lines
  // All three from another options object; anything else is ignored.
  void Assign(TPersistent* source) override;

private:
  bool FAllowURLsInFiles = true;
  bool FExpandShortcuts = true;
  TOwned<TKelpStringList> FMimeTypes;

  bool IsAllowURLsInFilesStored() const noexcept { return !FAllowURLsInFiles; }
  bool IsExpandShortcutsStored() const noexcept { return !FExpandShortcuts; }
};

class TKelpDropTarget : public TComponent, public IKelpDropTarget {
  PLATFORM_CLASS(TKelpDropTarget, TComponent)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpDropTarget(TComponent* owner = nullptr);
  ~TKelpDropTarget() override;
  // Detaches from the target control first.
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  IKelpDropTargetHook* Hook() const noexcept { return FHook.Get(); }
  TKelpDropTargetOptions* Options() const noexcept { return FOptions.get(); }
  void SetOptions(TKelpDropTargetOptions* value) { FOptions->Assign(value); }
  TWinControl* Target() const noexcept { return FTarget; }
  // Detaches from the current control, then attaches to Value (null: stays detached).
  void SetTarget(TWinControl* value);
  // The tick (kpTickCount) of the last auto-scroll step; 0 before the first.
  int64_t AutoScrollTick() const noexcept { return FAutoScrollTick; }

  TKelpDropTargetDropEvent OnDrop;
  TNotifyEvent OnEnter;
  TNotifyEvent OnLeave;
  TKelpDropTargetOverEvent OnOver;
  TKelpDropTargetScrollEvent OnScroll;

  // --- Overridables ---
  virtual RECT GetTargetClientRect();
  virtual POINT ScreenToClient(POINT p);
  void STDMETHODCALLTYPE DoEnter() override;
  void STDMETHODCALLTYPE DoLeave() override;
  // Auto-scrolls near the top or bottom edge, then OnOver with the client point.
  void STDMETHODCALLTYPE DoOver(TShiftState shift, POINT p, std::wstring& hint, bool& allow,
                                TKelpDropAction& action) override;
  void STDMETHODCALLTYPE DoDrop(TShiftState shift, POINT p, TKelpDropAction action) override;
  // OnScroll; unless it handled the step, Lines times WM_VSCROLL (SB_LINEUP or SB_LINEDOWN) to
  // the target through Perform.
  virtual void DoScroll(int lines, TKelpMouseWheelDirection direction, POINT p);
  // The client point of P within the target's client rectangle (right and bottom exclusive).
  bool STDMETHODCALLTYPE IsInTarget(POINT p) override;
  TKelpStringList* STDMETHODCALLTYPE GetMimeTypes() override { return FOptions->MimeTypes(); }

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // One step up or down when C (client point) lies in the auto-scroll zone of the top or bottom
  // edge and the zone's interval passed since the last step.
  void CheckAutoScroll(POINT c);

private:
  TInterfacePtr<IKelpDropTargetHook> FHook;
  TOwned<TKelpDropTargetOptions> FOptions;
  int64_t FAutoScrollTick = 0;
  TWinControl* FTarget = nullptr;
};

class TKelpDropTargetHook : public TInterfacedObject, public IKelpDropTargetHook {
  PLATFORM_CLASS(TKelpDropTargetHook, TInterfacedObject)
public:
  // Chains into Control's WindowProc and enters the manager.
  explicit TKelpDropTargetHook(TWinControl* control);
  ~TKelpDropTargetHook() override;
  // Revokes the window, leaves the manager and gives the control its window procedure back.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  TWinControl* Control() const noexcept { return FControl; }
  IKelpDropTarget* CurrentTarget() const noexcept { return FCurrentTarget; }
  // While a drag hint shows.
  THintWindow* HintWindow() const noexcept;
  bool Registered() const noexcept { return FRegistered; }
  const TKelpListOf<IKelpDropTarget*>& Targets() const noexcept { return *FTargets; }

  // daMove for exactly DROPEFFECT_MOVE, daLink for exactly DROPEFFECT_LINK, else daCopy.
  static TKelpDropAction ActionFromEffect(DWORD effect) noexcept;

  void AddTarget(IKelpDropTarget* target);
  void STDMETHODCALLTYPE RemoveTarget(IKelpDropTarget* target) override;
  // Registers or revokes the window; a control without a window is registered on WM_CREATE.
  void SetRegistered(bool value);
  // DoLeave of the old target, then DoEnter of Target, when it changes.
  void SetCurrentTarget(IKelpDropTarget* target);

protected:
  virtual void HookWndProc(TMessage& message);
  virtual void RegisterHandle(HWND handle, bool value) = 0;
  // The last attached target whose area holds P (screen), or null.
  IKelpDropTarget* FindTarget(POINT p);
  // Picks the target under P and lets it decide; Allow False or no target clears the hint.
  void ProcessDragOver(POINT p, TShiftState shift, bool& allow, TKelpDropAction& action);
  void ShowDragHint(const std::wstring& hint);
  void HideDragHint();

private:
  IKelpDropTarget* FCurrentTarget = nullptr;
  TWinControl* FControl;
  TKelpWndMethod FOldWindowProc;
  TOwned<THintWindow> FHintWindow;
  bool FRegistered = false;
  TOwned<TKelpListOf<IKelpDropTarget*>> FTargets;
};

// The hook that OLE calls.
class TKelpDropTargetHookImpl : public TKelpDropTargetHook, public TSystemInterface<IDropTarget> {
  PLATFORM_CLASS(TKelpDropTargetHookImpl, TKelpDropTargetHook)
public:
  using TKelpDropTargetHook::TKelpDropTargetHook;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  bool STDMETHODCALLTYPE GetData(WORD format, STGMEDIUM& medium) override;
  bool STDMETHODCALLTYPE HasData(WORD format) override;

  // IDropTarget: always S_OK. Drop answers the effect of the action handed to DoDrop, or none
  // when no target took the drop.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* dataObject, DWORD keyState, POINTL p, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL p, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* dataObject, DWORD keyState, POINTL p, DWORD* effect) override;

protected:
  void RegisterHandle(HWND handle, bool value) override;

private:
  TInterfacePtr<IDataObject> FDataObject;
  DWORD FAnsweredEffect = DROPEFFECT_NONE;  // of the last DragOver

  // The system hands Drop the source's allowed effects again: the effect the target chose on
  // the last move counts while it is among them.
  DWORD DropEffect(DWORD offered) const noexcept;
  void EndDrag();
};

// One hook per control, process-wide; main thread only.
class TKelpDropTargetHookManager {
public:
  TKelpDropTargetHookManager() = delete;
  // The control's hook (made when it has none) with Target appended, registered.
  static TInterfacePtr<IKelpDropTargetHook> Register(TWinControl* control, IKelpDropTarget* target);
  // Target leaves Hook (null: nothing), left first when it is the current one.
  static void Unregister(IKelpDropTargetHook* hook, IKelpDropTarget* target);
  static void Add(TKelpDropTargetHook* hook);
  static void Remove(TKelpDropTargetHook* hook);
  // The control's hook, or null.
  static TKelpDropTargetHook* Find(TWinControl* control);
};
