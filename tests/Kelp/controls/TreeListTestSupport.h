#pragma once
// A stand-in engine for the tree list's data model (TTestTreeList): it implements IKelpTreeList
// the way the tree list engine does where the data relies on it (an update lock that delivers
// the collected change bits once, a root node made on first use, selection through
// NodeSetSelected, nodes that leave their parent and group in NodeRemoving) and records what it
// is told in one log, so a case compares the exact sequence. The options a case varies are plain
// fields.
#include "Kelp.UI.Controls.TreeList.Types.h"

#include "Platform.Format.h"

#include <cwctype>
#include <functional>
#include <string>
#include <vector>

// Bits in lower-case hex, as the logs show them.
inline std::wstring HexText(uint32_t bits) {
  std::wstring text = Format(L"%x", bits);
  for (wchar_t& ch : text)
    ch = static_cast<wchar_t>(std::towlower(ch));
  return text;
}

class TTestTreeList : public TKelpUnknownObject, public IKelpTreeList {
  PLATFORM_CLASS(TTestTreeList, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  // Log entries: "changed 0x<bits>" (one per delivery), "children <caption>", "removing
  // <caption>", "removed group <caption>", "checked <caption>", "values <index>", "long begin",
  // "long end", "best fit <caption>", "query child <caption>".
  std::vector<std::wstring> Log;

  bool AutoCheckChildren = false;
  bool AutoCheckParents = false;
  bool CanCustomizeOrder = true;
  bool CanCustomizeVisibility = true;
  bool MultiSelect = false;
  int BestFit = 42;
  // Adds the children of a node that is asked for them.
  std::function<void(TKelpTreeListNode* node)> OnGetNodeChildren;

  TTestTreeList()
      : FGroupBy(New<TKelpTreeListColumnList>()),
        FSortBy(New<TKelpTreeListColumnList>()),
        FSelection(New<TKelpTreeListNodeList>()),
        FVisibleNodes(New<TKelpTreeListNodeList>()) {}

  // The nodes go first, while the engine still answers them.
  void BeforeDestruction() override {
    FRoot.reset();
    inherited::BeforeDestruction();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpTreeList>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }

  TKelpTreeListColumnList* GroupBy() const { return FGroupBy.get(); }
  TKelpTreeListColumnList* SortBy() const { return FSortBy.get(); }
  TKelpTreeListNodeList* Selection() const { return FSelection.get(); }
  TKelpTreeListNodeList* VisibleNodes() const { return FVisibleNodes.get(); }
  int UpdateCount() const { return FUpdateCount; }
  int LongOperationCount() const { return FLongOperationCount; }
  // The log so far, emptied.
  std::vector<std::wstring> TakeLog() { return std::exchange(Log, {}); }

  static std::wstring CaptionOf(TKelpTreeListNode* node) { return node->GetValue(0); }

  void STDMETHODCALLTYPE BeginLongOperation() override {
    ++FLongOperationCount;
    Log.push_back(L"long begin");
  }
  void STDMETHODCALLTYPE EndLongOperation() override {
    --FLongOperationCount;
    Log.push_back(L"long end");
  }
  void STDMETHODCALLTYPE BeginUpdate() override { ++FUpdateCount; }
  void STDMETHODCALLTYPE EndUpdate() override {
    if (--FUpdateCount == 0 && FPending != 0)
      Deliver();
  }
  void STDMETHODCALLTYPE Changed(TKelpCompoundControlChanges changes) override {
    FPending |= changes;
    if (FUpdateCount == 0)
      Deliver();
  }
  bool STDMETHODCALLTYPE ColumnsCanCustomizeOrder() override { return CanCustomizeOrder; }
  bool STDMETHODCALLTYPE ColumnsCanCustomizeVisibility() override { return CanCustomizeVisibility; }
  int STDMETHODCALLTYPE CalculateBestFit(TKelpTreeListColumn* column) override {
    Log.push_back(L"best fit " + column->Caption());
    return BestFit;
  }
  TKelpTreeListNode* STDMETHODCALLTYPE CreateNode() override { return New<TKelpTreeListStringNode>(this); }
  TKelpTreeListNodeList* STDMETHODCALLTYPE GetAbsoluteVisibleNodes() override { return FVisibleNodes.get(); }
  bool STDMETHODCALLTYPE GetAutoCheckChildren() override { return AutoCheckChildren; }
  bool STDMETHODCALLTYPE GetAutoCheckParents() override { return AutoCheckParents; }
  TKelpTreeListColumnList* STDMETHODCALLTYPE GetGroupByList() override { return FGroupBy.get(); }
  TObject* STDMETHODCALLTYPE GetObject() override { return this; }
  // Made on first use, expanded and marked as having children, as the engine makes it.
  TKelpTreeListNode* STDMETHODCALLTYPE GetRootNode() override {
    if (FRoot == nullptr) {
      FRoot.reset(CreateNode());
      FRoot->SetExpanded(true);
      FRoot->SetHasChildrenFlag(true);
    }
    return FRoot.get();
  }
  TKelpTreeListColumnList* STDMETHODCALLTYPE GetSortByList() override { return FSortBy.get(); }
  bool STDMETHODCALLTYPE IsMultiSelectMode() override { return MultiSelect; }
  HRESULT STDMETHODCALLTYPE QueryChildInterface(TObject* object, REFIID, void** obj) override {
    if (auto* node = kpDynamicCast<TKelpTreeListNode>(object))
      Log.push_back(L"query child " + CaptionOf(node));
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  void STDMETHODCALLTYPE ObjectRemoved(TObject* object) override {
    if (auto* group = kpDynamicCast<TKelpTreeListGroup>(object))
      Log.push_back(L"removed group " + group->Caption());
  }
  void STDMETHODCALLTYPE NodeChecked(TKelpTreeListNode* node) override { Log.push_back(L"checked " + CaptionOf(node)); }
  void STDMETHODCALLTYPE GetNodeChildren(TKelpTreeListNode* node) override {
    Log.push_back(L"children " + CaptionOf(node));
    if (OnGetNodeChildren)
      OnGetNodeChildren(node);
  }
  void STDMETHODCALLTYPE NodeRemoving(TKelpTreeListNode* node) override {
    Log.push_back(L"removing " + CaptionOf(node));
    const int selected = FSelection->LastIndexOf(node);
    if (selected >= 0)
      FSelection->Delete(selected);
    FVisibleNodes->Remove(node);
    node->SetParent(nullptr);
    node->SetGroup(nullptr);
  }
  // Single selection drops the others first; the selection follows in selection order.
  void STDMETHODCALLTYPE NodeSetSelected(TKelpTreeListNode* node, bool& value) override {
    if (value && !MultiSelect)
      while (FSelection->Count() > 0)
        FSelection->Last()->SetSelected(false);
    if (value) {
      FSelection->Add(node);
    } else {
      const int index = FSelection->LastIndexOf(node);
      if (index >= 0)
        FSelection->Delete(index);
    }
    Changed(tlcnSelection | cccnContent);
  }
  void STDMETHODCALLTYPE ColumnValuesChanged(int columnIndex) override {
    Log.push_back(L"values " + IntToStr(columnIndex));
  }

private:
  TOwned<TKelpTreeListColumnList> FGroupBy;
  TOwned<TKelpTreeListColumnList> FSortBy;
  TOwned<TKelpTreeListNodeList> FSelection;
  TOwned<TKelpTreeListNodeList> FVisibleNodes;
  TOwned<TKelpTreeListNode> FRoot;
  TKelpCompoundControlChanges FPending = 0;
  int FUpdateCount = 0;
  int FLongOperationCount = 0;

  void Deliver() {
    const TKelpCompoundControlChanges changes = std::exchange(FPending, 0);
    Log.push_back(L"changed 0x" + HexText(changes));
  }
};
