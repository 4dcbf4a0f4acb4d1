#pragma once
// The model side of the library's own popup menus. A menu's content stays the platform's item tree
// (TMenuItem under a TPopupMenu), so captions, shortcuts, check marks and OnClick work as usual and
// a choice arrives the platform's way, through the popup list's posted WM_COMMAND. This unit adds
// the helpers over that tree, items with a glyph and an OnShow event, and container items that
// stand for another menu or for a list of texts when the menu is shown.
//
// Container items are expanded by whoever lists a menu level: ExpandItems hands each item the
// container stands for to the caller, who lists it in place of the container (lemExpandInplace) or
// in a sub-menu of it (lemExpandInSubMenu).
//
// A library popup menu (TKelpPopupMenu) holds TKelpMenuItem items, measures and paints them with its
// style (TKelpStylePopupMenu) scaled to the DPI of the control it opens for, and shows them in the
// menu windows; the choice is posted to the popup list once the menu has closed (DoItemClick).
//
// Main thread only.
#include "Kelp.Classes.StringList.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.UI.Resources.h"
#include "Kelp.UI.Styles.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Menus.h"

#include <functional>
#include <string>

enum TKelpMenuItemLinkExpandMode : uint8_t { lemExpandInplace, lemExpandInSubMenu, lemNoExpand };
enum TKelpPopupMenuScrollMode : uint8_t { smAuto, smScrollButtons, smScrollBars };

// Told just before a menu level that holds the object is shown.
struct IKelpMenuShowHandler : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE DoShow() = 0;
protected:
  ~IKelpMenuShowHandler() = default;
};
PLATFORM_INTERFACE_GUID(IKelpMenuShowHandler, 0x82B0E75A, 0x647F, 0x43C9, 0xB0, 0x5A, 0x54, 0xE3, 0x4D, 0x0E, 0xBD,
                        0x85)

// An item that answers this shows a check mark place whatever its own flags say.
struct IKelpMenuItemCheckMark : public IPlatformUnknown {
protected:
  ~IKelpMenuItemCheckMark() = default;
};
PLATFORM_INTERFACE_GUID(IKelpMenuItemCheckMark, 0x2766C127, 0xC0D6, 0x462E, 0xB6, 0x32, 0xD4, 0x1D, 0x71, 0x86, 0xFA,
                        0x87)

// ---- Routines ----------------------------------------------------------------------------------

// A new platform item owned by Parent with these values and an empty hint, appended to Parent.
TMenuItem* kpMenuAddItem(TMenuItem* parent, const std::wstring& caption, intptr_t tag, TNotifyEvent onClick,
                         TShortCut shortCut = scNone);
// Appends an item with the caption "-".
TMenuItem* kpMenuAddSeparator(TMenuItem* parent);
// The first child whose Default is set; null when none is.
TMenuItem* kpMenuGetDefaultItem(TMenuItem* parent);
// The first child that is visible and no separator; null when none is.
TMenuItem* kpMenuGetFirstVisibleItem(TMenuItem* parent);
// InitiateAction of Item when it has an action, then of each child that has one, so the actions'
// states are current before a level is shown.
void kpMenuInitiateActions(TMenuItem* item);
// DoShow of every child that answers IKelpMenuShowHandler.
void kpMenuNotifyShow(TMenuItem* item);
// Checked, AutoCheck or RadioItem, or the item answers IKelpMenuItemCheckMark.
bool kpMenuItemIsCheckable(TMenuItem* item);
// The item has children, or is a container item that expands into a sub-menu.
bool kpMenuItemHasSubMenu(TMenuItem* item);
// Text without a shortcut; "Text (Shortcut)" with one; the shortcut's text alone for an empty Text.
std::wstring kpMenuFormatHint(const std::wstring& text, TShortCut shortCut);

// ---- Shortcut texts ----------------------------------------------------------------------------

class TKelpShortCut {
public:
  TKelpShortCut() = delete;

  // The text of a key alone: "" for 0, "Break", "Apps", "Num 0" .. "Num 9", "Num Lock", the browser,
  // volume, media and launch keys by name, "Play"; any other key as the platform names it
  // (kpShortCutKeyText).
  static std::wstring KeyToText(uint8_t key);
  // KeyToText of the low byte with "Alt+", then "Ctrl+", then "Shift+" put in front: Ctrl+Shift+S
  // reads "Shift+Ctrl+S". "" for scNone.
  static std::wstring ShortCutToText(TShortCut shortCut);
};

// ---- Items -------------------------------------------------------------------------------------

// An item with a glyph of its own and an OnShow event.
class TKelpMenuItem : public TMenuItem, public IKelpMenuShowHandler, public IKelpCurrentDpi, public IKelpGlyph {
  PLATFORM_CLASS(TKelpMenuItem, TMenuItem)
  PLATFORM_CREATABLE_BY_CLASS
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpMenuItem(TComponent* owner = nullptr);
  ~TKelpMenuItem() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpGlyph* Glyph() const noexcept { return FGlyph.get(); }
  void SetGlyph(TKelpGlyph* value) { FGlyph->Assign(value); }
  TNotifyEvent OnShow;

  // OnShow.
  void STDMETHODCALLTYPE DoShow() override;
  // The item has children.
  virtual bool HasSubItems();
  // The DPI of the item's menu, else the screen's.
  int STDMETHODCALLTYPE GetCurrentDpi() override;
  TKelpGlyph* STDMETHODCALLTYPE GetGlyph() override { return FGlyph.get(); }
  // The caption.
  virtual std::wstring ToString();

protected:
  void AssignTo(TPersistent* dest) override;

private:
  TOwned<TKelpGlyph> FGlyph;

  bool IsGlyphStored() const { return FGlyph->Image() != nullptr && !FGlyph->Image()->IsEmpty(); }
};

// An item that stands for other items when its level is shown (see the unit's head).
class TKelpMenuContainerItem : public TKelpMenuItem {
  PLATFORM_CLASS(TKelpMenuContainerItem, TKelpMenuItem)
public:
  using TKelpMenuItem::TKelpMenuItem;
  static const TPublishedProperties* PublishedProperties();

  TKelpMenuItemLinkExpandMode ExpandMode() const noexcept { return FExpandMode; }
  void SetExpandMode(TKelpMenuItemLinkExpandMode value) noexcept { FExpandMode = value; }

  using TExpandProc = std::function<void(TMenuItem* item)>;
  // Hands each item the container stands for to Proc, in order.
  virtual void ExpandItems(const TExpandProc& proc) = 0;

protected:
  void AssignTo(TPersistent* dest) override;

private:
  TKelpMenuItemLinkExpandMode FExpandMode = lemExpandInplace;

  bool IsExpandModeStored() const { return FExpandMode != lemExpandInplace; }
};

// Stands for another item, or for the root items of a popup menu (Link); a freed Link is forgotten.
class TKelpMenuItemLink : public TKelpMenuContainerItem {
  PLATFORM_CLASS(TKelpMenuItemLink, TKelpMenuContainerItem)
public:
  using TKelpMenuContainerItem::TKelpMenuContainerItem;
  ~TKelpMenuItemLink() override;
  static const TPublishedProperties* PublishedProperties();

  TComponent* Link() const noexcept { return FLink; }
  // A TMenuItem, a TPopupMenu or null. EInvalidArgument for another component.
  void SetLink(TComponent* value);

  // The linked object's DoShow when it answers IKelpMenuShowHandler (a linked popup menu sees this
  // menu's PopupComponent meanwhile), then OnShow.
  void STDMETHODCALLTYPE DoShow() override;
  // A linked item's Visible; for a linked popup menu whether it has a visible item that is no
  // separator; False without a link.
  bool HasSubItems() override;
  // Nothing while this item is disabled. A linked item itself; for a linked popup menu, after its
  // items' show handlers, each of its root items.
  void ExpandItems(const TExpandProc& proc) override;
  // Also the actions of a linked popup menu's items while this item is enabled.
  void InitiateAction() override;
  // "[" + the linked component's name + "]", or "[unassigned]".
  std::wstring ToString() override;

protected:
  void AssignTo(TPersistent* dest) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  TComponent* FLink = nullptr;
};

// Stands for one generated item per line of Items; choosing one sets ItemIndex to its line and then
// runs this item's OnClick. With AutoCheck the generated items are radio items and the one at
// ItemIndex is checked.
class TKelpMenuListItem : public TKelpMenuContainerItem {
  PLATFORM_CLASS(TKelpMenuListItem, TKelpMenuContainerItem)
public:
  explicit TKelpMenuListItem(TComponent* owner = nullptr);
  ~TKelpMenuListItem() override;
  static const TPublishedProperties* PublishedProperties();

  int ItemIndex() const noexcept { return FItemIndex; }
  void SetItemIndex(int value) noexcept { FItemIndex = value; }
  // The texts (the tree's children stay TMenuItem::Items (Index)).
  using TKelpMenuContainerItem::Items;
  TKelpStringList* Items() const noexcept { return FItems.get(); }
  void SetItems(TKelpStringList* value) { FItems->Assign(value); }

  // Items is not empty.
  bool HasSubItems() override;
  // Frees the item's children, then makes one child per line (Tag = the line's index) and hands
  // each to Proc.
  void ExpandItems(const TExpandProc& proc) override;
  // Nothing: choosing the container itself has no effect.
  void Click() override;
  // "(" + Caption + ")", or "(list)" without a caption.
  std::wstring ToString() override;

protected:
  void AssignTo(TPersistent* dest) override;

private:
  TOwned<TKelpStringList> FItems;
  int FItemIndex = -1;

  TKelpStringList* GetItems() const noexcept { return FItems.get(); }
  bool IsItemIndexStored() const { return FItemIndex != -1; }
  void ListItemClick(TObject* sender);
};

// ---- Styles ------------------------------------------------------------------------------------

// How a menu measures and paints its items. Sizes follow the style's TargetDPI.
class TKelpStyleMenu : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleMenu, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  void AfterConstruction() override;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceColor* ColorItem() const { return GetColor(0); }
  TKelpResourceColor* ColorItemSelected() const { return GetColor(1); }
  TKelpResourceInteger* CornerRadiusItem() const { return GetInteger(0); }
  TKelpResourceFont* Font() const { return GetFont(0); }
  TKelpResourceFont* FontDisabled() const { return GetFont(1); }
  TKelpResourceFont* FontSelected() const { return GetFont(2); }
  TKelpResourceTexture* Texture() const { return GetTexture(0); }

  // --- Overridables, in slot order ---
  // The height of an item row, measured once per change of the style: the text height of the
  // bold font with a margin above and below, at least room for a 16-pixel picture, even.
  virtual int GetItemHeight();
  // The picture of the image list into Rect.
  virtual void DrawItemImageFromList(TCanvas* canvas, const RECT& rect, TCustomImageList* images, int imageIndex,
                                     bool enabled, bool selected);
  // The canvas's font for a row: FontDisabled, else FontSelected when Selected, else Font; bold
  // for the default item; a clear brush.
  virtual void AssignFontParams(TCanvas* canvas, bool selected, bool isDefault, bool enabled);
  // The row's colour (rounded by CornerRadiusItem), then Texture's frame 1 when Selected, else 0.
  virtual void DrawBackground(TCanvas* canvas, const RECT& rect, bool selected);
  // The item's glyph, else its bitmap, else its menu's image list picture, centred in Rect.
  virtual void DrawItemImage(TCanvas* canvas, const RECT& rect, TMenuItem* item, bool selected);
  // The width of the caption (without its hotkey marker) with a margin on either side.
  virtual int MeasureWidth(TCanvas* canvas, const std::wstring& caption, TShortCut shortCut, bool isDefault);

protected:
  // The item height measured last; -1 until measured, and after every change of the style.
  int FItemHeightCache = -1;

  void DoChanged(TKelpChanges changes) override;
  void InitializeResources() override;
  // The text height of (not selected, default, enabled) on the measuring canvas.
  int MeasureTextHeight();
  // MulDiv(2, TargetDPI, 96): the margin unit of a row.
  int Indent() const;
};

// The style of a popup menu: a gutter strip for pictures and check marks, a border, a shadow,
// separators and scrolling.
class TKelpStylePopupMenu : public TKelpStyleMenu {
  PLATFORM_CLASS(TKelpStylePopupMenu, TKelpStyleMenu)
public:
  using TKelpStyleMenu::TKelpStyleMenu;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceMargins* Borders() const { return GetMargins(0); }
  TKelpResourceColor* ColorBorder1() const { return GetColor(2); }
  TKelpResourceColor* ColorBorder2() const { return GetColor(3); }
  TKelpResourceInteger* CornerRadius() const { return GetInteger(1); }
  TKelpResourceTexture* TextureGutter() const { return GetTexture(1); }
  TKelpResourceTexture* TextureScrollBar() const { return GetTexture(2); }
  TKelpResourceTexture* TextureScrollBarButtons() const { return GetTexture(3); }
  TKelpResourceTexture* TextureScrollBarThumb() const { return GetTexture(4); }
  TKelpResourceTexture* TextureSeparator() const { return GetTexture(5); }
  // Captions may carry the text layout's markup.
  bool AllowTextFormatting() const noexcept { return FAllowTextFormatting; }
  void SetAllowTextFormatting(bool value);

  // The gutter texture's frame width at its DPI.
  int GutterWidth() const;

  // Texture's frame height when it has one; else the text height with margins or the gutter's
  // height, whichever is larger.
  int GetItemHeight() override;
  // Also the gutter texture's strip (frame 1 when Selected, else 0).
  void DrawBackground(TCanvas* canvas, const RECT& rect, bool selected) override;
  // A check mark for a checkable item (DrawCheckMark), else the picture inside the gutter's
  // content offsets.
  void DrawItemImage(TCanvas* canvas, const RECT& rect, TMenuItem* item, bool selected) override;
  // Also the gutter, the sub-menu arrow's square and the shortcut's text.
  int MeasureWidth(TCanvas* canvas, const std::wstring& caption, TShortCut shortCut, bool isDefault) override;
  void Reset() override;

  // The check mark in the gutter strip of Rect: the gutter's own mark frames when it has three
  // frames or more; else the skin's check box (radio box) texture, drawn at this style's DPI
  // without telling that shared texture's listeners.
  void DrawCheckMark(TCanvas* canvas, const RECT& rect, bool checked, bool radioItem, bool selected, bool enabled);

  // --- Overridables, in slot order ---
  // Rounded corners, or a border colour that is not opaque: the window needs per-pixel alpha.
  virtual bool NeedsLayeredWindow();
  // The caption (and the shortcut right-aligned) after the gutter; the sub-menu arrow in the
  // square at the right end.
  virtual void DrawText(TCanvas* canvas, const RECT& rect, const std::wstring& caption, TShortCut shortCut,
                        bool selected, bool isDefault, bool enabled, bool hasSubMenu);
  // An up or a down arrow in Rect.
  virtual void DrawScrollButton(TCanvas* canvas, const RECT& rect, bool up, bool enabled);
  // The separator, its gutter part stretched apart from the rest so the gutter's edge stays sharp.
  virtual void DrawSeparator(TCanvas* canvas, const RECT& rect);

  // The window's frame: a (rounded) rectangle in the border colours, drawn with alpha when the
  // window is layered.
  void DrawBorder(TCanvas* canvas, const RECT& rect);
  // The blurred shadow behind a layered window, kept in ShadowCache while Rect keeps its size.
  // Nothing for empty ShadowMargins.
  void DrawShadow(TCanvas* canvas, const RECT& rect, const RECT& shadowMargins, TOwned<TKelpDib>& shadowCache);
  // The window class for the menu's windows: the layered one when NeedsLayeredWindow; null until
  // the menu windows are registered (RegisterPopupWindowClasses).
  TClass GetPopupWindowClass();
  static void RegisterPopupWindowClasses(TClass plain, TClass layered) noexcept;

protected:
  void DoAssign(TPersistent* source) override;
  void InitializeResources() override;

private:
  bool FAllowTextFormatting = false;

  bool IsAllowTextFormattingStored() const { return FAllowTextFormatting; }
  void DrawArrow(TCanvas* canvas, const RECT& rect, int kind);
  int TextOptions();
};

// ---- Popup menu --------------------------------------------------------------------------------

class TKelpPopupMenuOptions : public TPersistent {
  PLATFORM_CLASS(TKelpPopupMenuOptions, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();
  // Whether choosing an AutoCheck item closes the menu (True at creation).
  bool CloseMenuOnItemCheck() const noexcept { return FCloseMenuOnItemCheck; }
  void SetCloseMenuOnItemCheck(bool value) noexcept { FCloseMenuOnItemCheck = value; }
  TKelpPopupMenuScrollMode ScrollMode() const noexcept { return FScrollMode; }
  void SetScrollMode(TKelpPopupMenuScrollMode value) noexcept { FScrollMode = value; }
  // From other options: CloseMenuOnItemCheck only.
  void Assign(TPersistent* source) override;

private:
  bool FCloseMenuOnItemCheck = true;
  TKelpPopupMenuScrollMode FScrollMode = smAuto;

  bool IsCloseMenuOnItemCheckStored() const { return !FCloseMenuOnItemCheck; }
  bool IsScrollModeStored() const { return FScrollMode != smAuto; }
};

// The component that opens a library menu. Its items are TKelpMenuItem; its style is scaled to
// the DPI of the control it opens for (never below 96). A choice arrives after the menu closed,
// through the popup list (DoItemClick).
class TKelpPopupMenu : public TPopupMenu,
                       public IKelpPopup,
                       public IKelpObjectLinksSupport,
                       public IKelpMenuShowHandler,
                       public IKelpCurrentDpi,
                       public IKelpColorSchema {
  PLATFORM_CLASS(TKelpPopupMenu, TPopupMenu)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TPopupMenu::TPopupMenu;
  ~TKelpPopupMenu() override;
  // The root item, the options (CreateOptions) and the style (CreateStyle).
  void AfterConstruction() override;
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  bool AutoScale() const noexcept { return FAutoScale; }
  void SetAutoScale(bool value) noexcept { FAutoScale = value; }
  int CurrentDpi() const noexcept { return FCurrentDpi; }
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }
  TKelpPopupMenuOptions* Options() const noexcept { return FOptions.get(); }
  void SetOptions(TKelpPopupMenuOptions* value) { FOptions->Assign(value); }
  TKelpStylePopupMenu* Style() const noexcept { return FStyle.get(); }
  void SetStyle(TKelpStylePopupMenu* value) { FStyle->Assign(value); }
  // The open root menu window; null while closed.
  TWinControl* Window() const noexcept { return FWindow; }
  bool IsOpen() const noexcept { return FWindow != nullptr; }

  // New items of this menu are TKelpMenuItem.
  TMenuItem* CreateMenuItem() override;
  // PopupAtRect of a zero-size rectangle at the point.
  void Popup(int x, int y) override;
  void PopupAtPoint(POINT point) { Popup(point.x, point.y); }
  // Nothing while a window is open; else the mouse capture is released, the default cursor set,
  // the popup point becomes Rect's bottom left, DoPopup, then PopupAt (Rect).
  void PopupAtRect(const RECT& rect);
  void STDMETHODCALLTYPE PopupUnderControl(const RECT& controlBounds) override { PopupAtRect(controlBounds); }
  // Values of 96 or less become 96; a new value reaches the style (SetTargetDPI).
  void UpdateCurrentDpi(int value);
  void STDMETHODCALLTYPE DoShow() override { DoPopup(this); }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return FCurrentDpi; }
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;

  // --- Overridables, in slot order ---
  // The DPI of PopupComponent, else of the owner, else of the monitor at the popup point.
  virtual int CalculateTargetDpi();
  virtual TOwned<TKelpPopupMenuOptions> CreateOptions();
  virtual TOwned<TKelpStylePopupMenu> CreateStyle();
  // OnPopup, then with AutoScale the DPI of CalculateTargetDpi.
  void DoPopup(TObject* sender) override;
  // The style takes CurrentDpi.
  virtual void SetTargetDPI();
  // Posts Item's click to the popup list: it runs when the loop takes the message.
  virtual void DoItemClick(TMenuItem* item);
  // Shows the menu aligned to Rect until it closes (nothing while a window is open), then
  // OnClose, also when showing raised.
  virtual void PopupAt(const RECT& rect);

protected:
  void SetWindow(TWinControl* value) noexcept { FWindow = value; }

private:
  TOwned<TKelpPopupMenuOptions> FOptions;
  TOwned<TKelpStylePopupMenu> FStyle;
  std::wstring FHint;
  TWinControl* FWindow = nullptr;
  int FCurrentDpi = 96;
  bool FAutoScale = true;

  bool IsAutoScaleStored() const { return !FAutoScale; }
  bool IsHintStored() const { return !FHint.empty(); }
};
