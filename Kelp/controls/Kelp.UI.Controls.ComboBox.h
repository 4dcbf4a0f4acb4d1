#pragma once
// Combo boxes: drop-down edits whose popup holds a list, a tree-list engine configured as a flat,
// header-less, unsorted list with hot tracking and type-to-filter.
//
// TKelpBasicComboBox holds the list machinery and the item index; TKelpComboBox works on a string
// list (TKelpComboBoxStrings) with free text (cbmEdit) or items only (cbmList) and three
// auto-complete behaviours; TKelpImageComboBox works on a collection of items with images. A
// choice made in the popup is applied later on the main thread, after the popup has closed (the
// popup's own handler is still running when the choice is made); the combo box's destruction
// drops such a call.
//
// Index values out of range are clamped to -1 .. count - 1; nothing here raises for them.
//
// Lifecycle: New<T>(owner) constructs; the popup is made each time the list opens and filled from
// the items then. Main thread only.
#include "Kelp.Classes.StringList.h"
#include "Kelp.UI.Controls.DropDown.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"

#include <cstdint>
#include <string>

class TKelpBasicComboBox;

enum TKelpComboBoxMode : uint8_t { cbmEdit, cbmList };
// False: no completion and no type-to-search in the list; Standard: the typed text is completed
// with the first item that starts with it; Lookup: typing opens the list and filters it.
enum class TKelpComboBoxAutoCompleteMode : uint8_t { False, Standard, Lookup };

using TKelpComboBoxCustomDrawEvent = TDelegate<void(TObject* sender, TCanvas* canvas, const RECT& bounds)>;
using TKelpComboBoxCustomDrawItemEvent =
    TDelegate<void(TObject* sender, TCanvas* canvas, const RECT& bounds, int index, bool& handled)>;
using TKelpComboBoxDeleteItemObjectEvent = TDelegate<void(TObject* sender, TObject* itemObject)>;
using TKelpComboBoxGetDisplayItemTextEvent = TDelegate<void(TObject* sender, int index, std::wstring& text)>;
using TKelpComboBoxGetDisplayTextEvent = TDelegate<void(TObject* sender, std::wstring& text)>;
using TKelpComboBoxPrepareDropDownListEvent = TDelegate<void(TObject* sender, TKelpTreeListSubClass* list)>;

// The list's look: the tree list's, framed in the focused edit border's colour.
class TKelpStyleDropDownList : public TKelpStyleTreeList {
  PLATFORM_CLASS(TKelpStyleDropDownList, TKelpStyleTreeList)
public:
  using TKelpStyleTreeList::TKelpStyleTreeList;

protected:
  void InitializeResources() override;
};

// The arrow button at the right of a combo box: the second row of the edit-button texture.
class TKelpComboBoxDropDownButton : public TKelpButtonSubClass {
  PLATFORM_CLASS(TKelpComboBoxDropDownButton, TKelpButtonSubClass)
public:
  // The whole part is the arrow (pkDropDown).
  TKelpComboBoxDropDownButton(IKelpControl* owner, TKelpStyleButton* style);
  void DrawBackground(TCanvas* canvas, const RECT& rect) override;
};

// The drop-down edit with the arrow strip at its right; in list mode (the text not editable) a
// left press on the text area opens the list too.
class TKelpAbstractComboBox : public TKelpAbstractDropDownEdit {
  PLATFORM_CLASS(TKelpAbstractComboBox, TKelpAbstractDropDownEdit)
public:
  using TKelpAbstractDropDownEdit::TKelpAbstractDropDownEdit;

  TKelpButtonSubClass* CreateDropDownButton() override;
  TOwned<TKelpStyleButton> CreateStyleButton() override;
  // The edit buttons, then the arrow strip (one texture frame wide) at the right of R inset by
  // Indent; R ends at its left edge.
  void CalculateButtons(RECT& rect, int indent) override;

protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
};

// The list in the popup. AddItem appends a top-level node whose tag is the item's index.
class TKelpBasicDropDownList : public TKelpTreeListSubClass {
  PLATFORM_CLASS(TKelpBasicDropDownList, TKelpTreeListSubClass)
public:
  using TKelpTreeListSubClass::TKelpTreeListSubClass;

  TKelpTreeListNode* AddItem(const std::wstring& caption);
  // After the changes were processed: OnProcessed, so that a filtering popup follows the rows.
  void ProcessChanges(TKelpCompoundControlChanges changes) override;
  TNotifyEvent OnProcessed;
};

// The popup of a combo box. It never takes the activation (it holds the mouse capture instead,
// the focus stays in the combo box) and hosts the list engine like a control does.
class TKelpBasicComboBoxDropDown : public TKelpPopupWindow,
                                   public IKelpCursorProvider,
                                   public IKelpCompoundControlSubClassContainer {
  PLATFORM_CLASS(TKelpBasicComboBoxDropDown, TKelpPopupWindow)
  KELP_NONCOUNTED_UNKNOWN
public:
  // The list configured and filled by the combo box's DoPrepareDropDownList.
  explicit TKelpBasicComboBoxDropDown(TKelpBasicComboBox* comboBox);
  ~TKelpBasicComboBoxDropDown() override;
  // The list focuses the node of the combo box's ItemIndex.
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpBasicDropDownList* List() const noexcept { return FList; }
  TKelpBasicComboBox* ComboBox() const noexcept { return FComboBox; }

  // 2 for an empty list; else the height that shows exactly min(rows, DropDownListSize) rows.
  // Measured once before the popup shows, then only when filtering changes the rows or the font
  // changes.
  virtual int CalculateListHeight();
  // With Accept and a focused node, the combo box's SelectNode; then the popup closes.
  void ClosePopup(bool accept);
  using TKelpPopupWindow::ClosePopup;

  // ---- The list's container.
  TWinControl* STDMETHODCALLTYPE GetControl() override { return this; }
  bool STDMETHODCALLTYPE GetFocused() override { return true; }
  void STDMETHODCALLTYPE SetFocus() override {}
  void STDMETHODCALLTYPE UpdateCursor() override { TKelpBasicForm::UpdateCursor(); }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  TFont* STDMETHODCALLTYPE GetFont() override { return Font(); }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled(); }
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override;
  void STDMETHODCALLTYPE Update() override { TKelpPopupWindow::Update(); }
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override;
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override;
  TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) override;

protected:
  // Before it shows: Height := CalculateListHeight; the focused node scrolled into view.
  void AdjustSize() override;
  void DoShow() override;
  void Resize() override;
  void PaintWindow(HDC dc) override;
  void WndProc(TMessage& message) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void DpiChanged() override;

private:
  TKelpBasicComboBox* FComboBox;
  TKelpBasicDropDownList* FList = nullptr;
  TOwned<TCanvas> FCanvas;
  TObject* FPressedObject = nullptr;
  bool FAdjusting = false;
  // The rows the height was last measured for.
  int FRowCount = -1;

  void LayoutList();
  // Height := CalculateListHeight, keeping the bottom edge or the top one; the list laid out.
  void UpdateHeight(bool keepBottom);
  int RowCount() const;
  bool OpenedAbove() const;
  void ListProcessed(TObject* sender);
  void ListCustomDrawNode(TObject* sender, TCanvas* canvas, const RECT& rect, TKelpTreeListNode* node, bool& handled);
  void ListGetNodeGroup(TObject* sender, TKelpTreeListNode* node, std::wstring& groupName);
};

// The popup of TKelpComboBox: type-to-search only with auto-complete, and no automatic selection
// of the found row in Lookup mode (the typed text filters instead).
class TKelpComboBoxDropDown : public TKelpBasicComboBoxDropDown {
  PLATFORM_CLASS(TKelpComboBoxDropDown, TKelpBasicComboBoxDropDown)
public:
  explicit TKelpComboBoxDropDown(TKelpBasicComboBox* comboBox);
};

class TKelpBasicComboBox : public TKelpAbstractComboBox {
  PLATFORM_CLASS(TKelpBasicComboBox, TKelpAbstractComboBox)
public:
  static constexpr int DefaultDropDownListSize = 8;
  static constexpr int MaxDropDownListSize = 25;

  explicit TKelpBasicComboBox(TComponent* owner = nullptr);
  ~TKelpBasicComboBox() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // ---- Properties.
  // The most rows the popup shows without scrolling; set values are clamped to 1 .. 25.
  int DropDownListSize() const noexcept { return FDropDownListSize; }
  void SetDropDownListSize(int value);
  // Assigning copies into the owned styles.
  TKelpStyleDropDownList* StyleDropDownList() const noexcept { return FStyleDropDownList.get(); }
  void SetStyleDropDownList(TKelpStyleDropDownList* value) { FStyleDropDownList->Assign(value); }
  TKelpStyleScrollBox* StyleDropDownListScrollBox() const noexcept { return FStyleDropDownListScrollBox.get(); }
  void SetStyleDropDownListScrollBox(TKelpStyleScrollBox* value) { FStyleDropDownListScrollBox->Assign(value); }
  // -1 = none. While loading the value waits until Loaded.
  int ItemIndex() const noexcept { return FItemIndex; }
  void SetItemIndexProperty(int value) { SetItemIndex(value); }
  // The edit box's rectangle as last laid out.
  const RECT& EditBoxRect() const noexcept { return FEditBoxRect; }
  int PendingItemIndex() const noexcept { return FPendingItemIndex; }

  TKelpComboBoxCustomDrawEvent OnCustomDraw;
  TKelpComboBoxCustomDrawItemEvent OnCustomDrawItem;
  TKelpComboBoxDeleteItemObjectEvent OnDeleteItemObject;
  TKelpComboBoxGetDisplayItemTextEvent OnGetDisplayItemGroupName;
  TKelpComboBoxGetDisplayItemTextEvent OnGetDisplayItemName;
  TKelpComboBoxGetDisplayTextEvent OnGetDisplayText;
  TKelpComboBoxPrepareDropDownListEvent OnPrepareDropDownList;
  TNotifyEvent OnSelect;

  // ---- Operations.
  // The open popup's list; False (null) while closed.
  bool GetDropDownList(TKelpBasicDropDownList*& list) const;
  // Text, then OnGetDisplayItemName (Index, Text) when assigned.
  std::wstring GetDisplayItemName(int index, const std::wstring& text);
  // SelectLock: while held, item-index changes fire neither OnSelect nor OnChange.
  void BeginSelectLock() noexcept { ++FSelectLock; }
  void EndSelectLock() noexcept { --FSelectLock; }
  int SelectLock() const noexcept { return FSelectLock; }

  // ---- Overridables, in slot order.
  virtual int GetCount() = 0;
  // The open list focuses the node of ItemIndex; unless locked or loading: DoSelect, Changed.
  virtual void ItemIndexChanged();
  // The choice of Node, applied later on the main thread (PostValue) with the combo box as sender.
  virtual void SelectNode(TKelpTreeListNode* node);
  // Clamped to -1 .. GetCount() - 1; a different value goes to SetItemIndexCore.
  virtual void SetItemIndex(int value);
  // Which keys and characters the open list takes; all here.
  virtual bool IsListKey(WORD key, TShiftState shift);
  virtual bool IsListChar(wchar_t key);
  virtual void DoDeleteItemObject(TObject* object);
  virtual void DoGetDisplayItemGroupName(int index, std::wstring& name);
  // Fills the list; fires OnPrepareDropDownList.
  virtual void DoPrepareDropDownList(TKelpTreeListSubClass* list);
  virtual void DoSelect();
  // While loading the value waits in PendingItemIndex; else it is stored (clamped), then
  // ItemIndexChanged and a repaint.
  virtual void SetItemIndexCore(int value);

  // ---- Overrides.
  void CalculateEditBox(const RECT& rect) override;
  TOwned<TKelpPopupWindow> CreateDropDownWindow() override;
  void DrawContent(TCanvas* canvas) override;
  void SetTargetDPI(int value) override;
  void KeyChar(wchar_t& key) override;
  void Dispatch(TMessage& message) override;

protected:
  void Loaded() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyUp(WORD& key, TShiftState shift) override;
  // Always handled: the open list scrolls, a closed box steps through the items.
  bool MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift, POINT mousePos) override;
  // The item index field alone, without events.
  void StoreItemIndex(int value) noexcept { FItemIndex = value; }
  // The choice as PostValue applies it: an index outside the items makes Caption the text.
  void PostValue(int index, const std::wstring& caption);

private:
  RECT FEditBoxRect{};
  int FPendingItemIndex = -1;
  int FDropDownListSize = DefaultDropDownListSize;
  TOwned<TKelpStyleDropDownList> FStyleDropDownList;
  TOwned<TKelpStyleScrollBox> FStyleDropDownListScrollBox;
  int FSelectLock = 0;
  int FItemIndex = -1;

  void GetDisplayText(std::wstring& text);
  void CMExit(TMessage& message);
};

class TKelpComboBox;

// The items of a TKelpComboBox. Objects are handed to the owner's DoDeleteItemObject before their
// item goes (the last first on Clear); a change outside an update re-reads the item index.
class TKelpComboBoxStrings : public TKelpStringList {
  PLATFORM_CLASS(TKelpComboBoxStrings, TKelpStringList)
public:
  explicit TKelpComboBoxStrings(TKelpComboBox* owner) : FOwner(owner) {}

  TKelpComboBox* Owner() const noexcept { return FOwner; }
  bool IsUpdating() const noexcept { return FUpdateCount > 0; }
  // The first item whose first Length(S) characters equal S exactly (case-sensitive); -1 when S
  // is empty or nothing matches.
  int32_t FindPrefix(const std::wstring& s) const;

  bool Delete(int32_t index) override;
  void Clear() override;
  void Changed() override;
  void STDMETHODCALLTYPE BeginUpdate() override { ++FUpdateCount; }
  void STDMETHODCALLTYPE EndUpdate() override;
  void AbandonUpdate() override { --FUpdateCount; }

private:
  TKelpComboBox* FOwner;
  int FUpdateCount = 0;
};

class TKelpComboBox : public TKelpBasicComboBox {
  PLATFORM_CLASS(TKelpComboBox, TKelpBasicComboBox)
public:
  explicit TKelpComboBox(TComponent* owner = nullptr);
  ~TKelpComboBox() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();

  // ---- Properties.
  TKelpComboBoxAutoCompleteMode AutoComplete() const noexcept { return FAutoComplete; }
  void SetAutoComplete(TKelpComboBoxAutoCompleteMode value) noexcept { FAutoComplete = value; }
  // Assigning copies the lines.
  TKelpComboBoxStrings* Items() const noexcept { return FItems.get(); }
  void SetItems(TKelpStringList* value) { FItems->Assign(value); }
  // cbmList makes the text read-only for typing; the selection and caret go to 0.
  TKelpComboBoxMode Mode() const noexcept { return FMode; }
  void SetMode(TKelpComboBoxMode value);
  bool HasItem() const noexcept;

  // ---- Overrides.
  int GetCount() override;
  void ItemIndexChanged() override;
  void SetItemIndex(int value) override;
  // With Lookup only Enter, Esc, Up and Down go to the list; characters only Enter and Esc.
  bool IsListKey(WORD key, TShiftState shift) override;
  bool IsListChar(wchar_t key) override;
  void DoPrepareDropDownList(TKelpTreeListSubClass* list) override;
  TOwned<TKelpPopupWindow> CreateDropDownWindow() override;
  void SetTextCore(const std::wstring& text) override;
  // Auto-complete, then OnChange; nothing while a change is being handled.
  void Changed() override;
  using TKelpBasicComboBox::Localize;
  // The edit's texts, then the item texts from keys "i[<index>]" of the sub-section for Name;
  // ItemIndex is kept.
  void Localize(const std::wstring& section, const std::wstring& name) override;

  // ---- Overridables.
  // ItemIndex := the index of Text among the items.
  virtual void SyncItemIndex();

protected:
  void KeyDown(WORD& key, TShiftState shift) override;

private:
  TKelpComboBoxAutoCompleteMode FAutoComplete = TKelpComboBoxAutoCompleteMode::Standard;
  WORD FLastKey = 0;
  TOwned<TKelpComboBoxStrings> FItems;
  TKelpComboBoxMode FMode = cbmEdit;
  int FChangeLock = 0;

  void AutoCompleteText();
};

class TKelpBasicImageComboBox;

// One item of an image combo box.
class TKelpImageComboBoxItem : public TKelpCollectionItem {
  PLATFORM_CLASS(TKelpImageComboBoxItem, TKelpCollectionItem)
public:
  explicit TKelpImageComboBoxItem(TCollection* collection) : TKelpCollectionItem(collection) {}
  // ImageIndex, Tag, Text.
  static const TPublishedProperties* PublishedProperties();

  // -1 = no image.
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);
  int64_t Tag() const noexcept { return FTag; }
  void SetTag(int64_t value);
  const std::wstring& Text() const noexcept { return FText; }
  void SetText(const std::wstring& value);
  // Not stored, never reported: what the program keeps with the item.
  void* Data() const noexcept { return FData; }
  void SetData(void* value) noexcept { FData = value; }

  // From another image combo item: ImageIndex, Tag and Text, then one change; other sources: the
  // platform's rule.
  void Assign(TPersistent* source) override;

private:
  int FImageIndex = -1;
  int64_t FTag = 0;
  std::wstring FText;
  void* FData = nullptr;
};

// The items of an image combo box, which owns them; every update re-applies the combo box's
// (re-clamped) ItemIndex and fires its OnChange.
class TKelpImageComboBoxItems : public TKelpCollection {
  PLATFORM_CLASS(TKelpImageComboBoxItems, TKelpCollection)
public:
  explicit TKelpImageComboBoxItems(TKelpBasicImageComboBox* owner);

  TKelpBasicImageComboBox* Owner() const noexcept { return FOwner; }
  TKelpImageComboBoxItem* Add() { return static_cast<TKelpImageComboBoxItem*>(TCollection::Add()); }
  // A new last item with these values, added in one update.
  TKelpImageComboBoxItem* Add(const std::wstring& text, int imageIndex = -1, int64_t tag = 0);
  // At Index (0 .. Count); the platform's index error outside.
  TKelpImageComboBoxItem* Insert(int index) { return static_cast<TKelpImageComboBoxItem*>(TCollection::Insert(index)); }
  TKelpImageComboBoxItem* Items(int index) const {
    return static_cast<TKelpImageComboBoxItem*>(TCollection::Items(index));
  }

protected:
  void UpdateCore(TCollectionItem* item) override;

private:
  TKelpBasicImageComboBox* FOwner;
};

class TKelpBasicImageComboBox : public TKelpBasicComboBox {
  PLATFORM_CLASS(TKelpBasicImageComboBox, TKelpBasicComboBox)
public:
  explicit TKelpBasicImageComboBox(TComponent* owner = nullptr);
  ~TKelpBasicImageComboBox() override;
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();

  // Not owned; its changes lay the box out again, its destruction clears the property.
  TCustomImageList* Images() const noexcept { return FImages; }
  void SetImages(TCustomImageList* value);
  TKelpImageComboBoxItems* Items() const noexcept { return FItems.get(); }
  void SetItems(TKelpImageComboBoxItems* value) { FItems->Assign(value); }

  int GetCount() override;
  // The node images are Images; one node per item with its text and image.
  void DoPrepareDropDownList(TKelpTreeListSubClass* list) override;
  // Recalculate.
  virtual void ImagesChanged();

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TCustomImageList* FImages = nullptr;
  TOwned<TChangeLink> FImagesChangeLink;
  TOwned<TKelpImageComboBoxItems> FItems;

  void ImagesLinkChanged(TObject*) { ImagesChanged(); }
};

// The image combo box: the item's image left of its text, 5 scaled pixels apart.
class TKelpImageComboBox : public TKelpBasicImageComboBox {
  PLATFORM_CLASS(TKelpImageComboBox, TKelpBasicImageComboBox)
public:
  static constexpr int ImageTextSpacing = 5;

  using TKelpBasicImageComboBox::TKelpBasicImageComboBox;
  // Items and ItemIndex, besides the inherited.
  static const TPublishedProperties* PublishedProperties();

  // The image's rectangle in the box as last laid out; empty without images.
  const RECT& ImageRect() const noexcept { return FImageRect; }

  void CalculateEditBox(const RECT& rect) override;
  // Text := the item's text (empty for none), then the events.
  void ItemIndexChanged() override;
  // The item's image into ImageRect, greyed while disabled.
  void DrawContent(TCanvas* canvas) override;
  // Not for the text that follows a new item index.
  void Changed() override;

private:
  RECT FImageRect{};
  bool FTextFollowing = false;
};

// The UI search: a combo box's own text when no item is chosen; the items of a TKelpComboBox and
// of an image combo box, each leading to the box.
class TKelpBasicComboBoxUIInsightAdapter : public TKelpUIInsightAdapterWinControl {
  PLATFORM_CLASS(TKelpBasicComboBoxUIInsightAdapter, TKelpUIInsightAdapterWinControl)
public:
  bool GetCaption(TObject* object, std::wstring& caption) const override;
};

class TKelpComboBoxUIInsightAdapter : public TKelpBasicComboBoxUIInsightAdapter {
  PLATFORM_CLASS(TKelpComboBoxUIInsightAdapter, TKelpBasicComboBoxUIInsightAdapter)
public:
  void AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const override;
};

class TKelpBasicImageComboBoxUIInsightAdapter : public TKelpBasicComboBoxUIInsightAdapter {
  PLATFORM_CLASS(TKelpBasicImageComboBoxUIInsightAdapter, TKelpBasicComboBoxUIInsightAdapter)
public:
  void AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const override;
};

// Registers the three adapters (inside kpStartControlsServices); raises what
// TKelpUIInsight::Register raises.
void kpRegisterComboBoxInsightAdapters();
// Unregisters them (inside kpStopControlsServices). Never raises.
void kpUnregisterComboBoxInsightAdapters() noexcept;
