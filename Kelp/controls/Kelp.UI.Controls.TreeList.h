#pragma once
// The windowed tree list, TKelpCustomTreeList: a compound control whose engine is a
// TKelpTreeListSubClass. It makes the engine, takes the focus on a click and by Tab, asks for
// pan gestures, paints opaquely unless its style's background is translucent, and shows the
// engine's styles and events; descendants publish them.
//
// Lifecycle: New<T>(owner), then SetParent; the engine lives as long as the control. Main thread
// only.
#include "Kelp.UI.Controls.CompoundControl.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"

class TKelpCustomTreeList : public TKelpCompoundControl, public IKelpFocusableControl2 {
  PLATFORM_CLASS(TKelpCustomTreeList, TKelpCompoundControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpCustomTreeList(TComponent* owner = nullptr);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpTreeListSubClass* TreeList() const noexcept { return static_cast<TKelpTreeListSubClass*>(SubClass()); }
  TKelpTreeListEditingController* EditingController() const noexcept { return TreeList()->EditingController(); }
  TKelpTreeListNodeList* AbsoluteVisibleNodes() const { return TreeList()->GetAbsoluteVisibleNodes(); }

  // Assigning copies into the engine's style; the control's opacity follows it.
  TKelpStyleTreeList* Style() const noexcept { return TreeList()->TreeListStyle(); }
  void SetStyle(TKelpStyleTreeList* value);
  TKelpStyleEdit* StyleInplaceEdit() const noexcept { return TreeList()->StyleInplaceEdit(); }
  void SetStyleInplaceEdit(TKelpStyleEdit* value) { TreeList()->StyleInplaceEdit()->Assign(value); }

  TKelpTreeListCustomDrawNodeEvent& OnCustomDrawNode() noexcept { return TreeList()->OnCustomDrawNode; }
  TKelpTreeListCustomDrawNodeCellEvent& OnCustomDrawNodeCell() noexcept { return TreeList()->OnCustomDrawNodeCell; }
  TKelpTreeListDropEvent& OnDrop() noexcept { return TreeList()->OnDrop; }
  TNotifyEvent& OnFocusedNodeChanged() noexcept { return TreeList()->OnFocusedNodeChanged; }
  TKelpTreeListGetNodeBackgroundEvent& OnGetNodeBackground() noexcept { return TreeList()->OnGetNodeBackground; }
  TKelpTreeListGetNodeCellStyleEvent& OnGetNodeCellStyle() noexcept { return TreeList()->OnGetNodeCellStyle; }
  TKelpTreeListNodeEvent& OnNodeChecked() noexcept { return TreeList()->OnNodeChecked; }
  TNotifyEvent& OnSelectionChanged() noexcept { return TreeList()->OnSelectionChanged; }

  // The first visible node, when there is one, becomes the focused object; then the control
  // takes the keyboard focus.
  void STDMETHODCALLTYPE FocusFirstItem() override;
  // Also while the in-place editor has the focus.
  bool Focused() override;

protected:
  TKelpCompoundControlSubClass* CreateSubClass() override;
  void Dispatch(TMessage& message) override;
  // Not opaque while the style's background colour is translucent (Default counts as opaque).
  void UpdateTransparency() override;

private:
  void WMGetDlgCode(TMessage& message);
};
