/*
 * Builds menu items, measures and paints popup menus, and carries a menu from the popup call to
 * its close. Opening runs the popup handlers, settles the DPI, asks the style for a window class,
 * fills a window from the item tree and shows it; the close notification follows on success and on
 * failure. Container items supply their rows through a callback while a level is being listed. The
 * styles share one cached item height, dropped whenever the style changes. One test, layered or
 * plain, steers the window class, the border, the arrows and the text flags together, so these
 * cannot disagree.
 */
#include "Kelp.UI.Menus.h"

#include "Kelp.UI.Menus.Windows.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Threading.MainThread.h"
#include "Platform.Format.h"
#include "Platform.Forms.h"

#include <algorithm>
#include <array>

// ---- Routines ------------------------------------------------------------------------------------

TMenuItem* kpMenuAddItem(TMenuItem* parent, const std::wstring& caption, intptr_t tag, TNotifyEvent onClick,
                         TShortCut shortCut) {
  // The item stays in the local owner until Add has returned, so a setter that raises leaves no
  // half-built item behind. After release the parent, passed as component owner, frees it, and the
  // returned pointer is borrowed.
  TOwned<TMenuItem> item = MakeOwned<TMenuItem>(parent);
  item->SetShortCut(shortCut);
  item->SetCaption(caption);
  item->OnClick = onClick;
  item->SetTag(tag);
  item->SetHint(L"");
  parent->Add(item.get());
  return item.release();
}

// The caption "-" is what makes the platform treat an item as a separator line.
TMenuItem* kpMenuAddSeparator(TMenuItem* parent) { return kpMenuAddItem(parent, L"-", 0, nullptr); }

// Looks at direct children only and takes the first one marked, even if it is hidden; null when
// there is none.
TMenuItem* kpMenuGetDefaultItem(TMenuItem* parent) {
  for (int i = 0; i < parent->Count(); ++i)
    if (parent->Items(i)->Default())
      return parent->Items(i);
  return nullptr;
}

// A disabled item still counts here; just hidden items and separators are passed over. Links use
// this to decide whether a linked popup menu has anything to list.
TMenuItem* kpMenuGetFirstVisibleItem(TMenuItem* parent) {
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* item = parent->Items(i);
    if (item->Visible() && !item->IsLine())
      return item;
  }
  return nullptr;
}

// Reaches the item and one level below it. Deeper levels are left alone, except that a link
// carries the call on into its popup menu through its own InitiateAction.
void kpMenuInitiateActions(TMenuItem* item) {
  if (item->HasAction())
    item->InitiateAction();
  for (int i = 0; i < item->Count(); ++i)
    if (item->Items(i)->HasAction())
      item->Items(i)->InitiateAction();
}

// The item itself is not told, just its direct children, and those without the show interface are
// skipped.
void kpMenuNotifyShow(TMenuItem* item) {
  for (int i = 0; i < item->Count(); ++i)
    if (auto* handler = kpSupports<IKelpMenuShowHandler>(item->Items(i)))
      handler->DoShow();
}

// An item that offers the check mark interface counts even while unchecked. The popup style then
// draws a mark in the gutter in place of the item's picture.
bool kpMenuItemIsCheckable(TMenuItem* item) {
  return item->Checked() || item->AutoCheck() || item->RadioItem() ||
         kpSupports<IKelpMenuItemCheckMark>(item) != nullptr;
}

// A container in sub-menu mode counts although its Count may be 0, because its rows can be made as
// late as the expansion.
bool kpMenuItemHasSubMenu(TMenuItem* item) {
  if (item->Count() > 0)
    return true;
  auto* container = kpDynamicCast<TKelpMenuContainerItem>(item);
  return container != nullptr && container->ExpandMode() == lemExpandInSubMenu;
}

// With the text "Copy" and a shortcut that reads "Ctrl+C" the result is "Copy (Ctrl+C)". Without a
// shortcut the text comes back as it is, and with an empty text the shortcut stands alone, without
// brackets.
std::wstring kpMenuFormatHint(const std::wstring& text, TShortCut shortCut) {
  if (shortCut == scNone)
    return text;
  if (text.empty())
    return TKelpShortCut::ShortCutToText(shortCut);
  return Format(L"%s (%s)", text, TKelpShortCut::ShortCutToText(shortCut));
}

// ---- TKelpShortCut -------------------------------------------------------------------------------

namespace {

// VK_BROWSER_BACK (166) .. VK_LAUNCH_APP2 (183).
constexpr uint8_t FirstNamedMediaKey = 166;
// The position in this table is the key code minus 166, so the order must follow the virtual key
// codes: key 173 gives index 7, "Volume Mute". An entry added in the middle would shift the names
// after it.
constexpr std::array<const wchar_t*, 18> MediaKeyNames = {
    L"Browser Back",       L"Browser Forward",  L"Browser Refresh",  L"Browser Stop",       L"Browser Search",
    L"Browser Favorites",  L"Browser Home",     L"Volume Mute",      L"Volume Down",        L"Volume Up",
    L"Media Next Track",   L"Media Prev Track", L"Media Stop",       L"Media Play/Pause",   L"Launch Mail",
    L"Launch Media Select", L"Launch App1",     L"Launch App2"};

}  // namespace

// Names the keys listed here itself and leaves the rest to the platform's key text. Key 0 stands
// for no key and gives an empty text.
std::wstring TKelpShortCut::KeyToText(uint8_t key) {
  switch (key) {
    case 0: return {};
    case VK_PAUSE: return L"Break";
    case VK_APPS: return L"Apps";
    case VK_NUMLOCK: return L"Num Lock";
    case VK_PLAY: return L"Play";
    default: break;
  }
  // VK_NUMPAD0 is 96, so key 101 gives "Num 5".
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
    return Format(L"Num %d", key - VK_NUMPAD0);
  // The upper bound comes from the table's size: 166 + 18 = 184 is excluded, which makes 183 the
  // last key looked up here.
  if (key >= FirstNamedMediaKey && key < FirstNamedMediaKey + MediaKeyNames.size())
    return MediaKeyNames[key - FirstNamedMediaKey];
  return kpShortCutKeyText(key);
}

std::wstring TKelpShortCut::ShortCutToText(TShortCut shortCut) { return kpShortCutToText(shortCut, &KeyToText); }

// ---- TKelpMenuItem -------------------------------------------------------------------------------

TKelpMenuItem::TKelpMenuItem(TComponent* owner) : TMenuItem(owner), FGlyph(MakeOwned<TKelpGlyph>(this)) {}

TKelpMenuItem::~TKelpMenuItem() = default;

// The table is a function-local static initialised at compile time, so callers share one table and
// its address stays valid for the whole run.
const TPublishedProperties* TKelpMenuItem::PublishedProperties() {
  using C = TKelpMenuItem;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsGlyphStored>(kpProperty<&C::Glyph, &C::SetGlyph>(L"Glyph")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpMenuItem::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpMenuShowHandler, IKelpCurrentDpi, IKelpGlyph>(this, iid, obj))
    return S_OK;
  // Several interface bases each bring an IUnknown of their own, so a direct cast would be
  // ambiguous. The pointer goes through one fixed base because COM compares object identity by
  // this address.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpMenuShowHandler*>(this));
    return S_OK;
  }
  return E_NOINTERFACE;
}

void STDMETHODCALLTYPE TKelpMenuItem::DoShow() {
  if (OnShow)
    OnShow(this);
}

bool TKelpMenuItem::HasSubItems() { return Count() > 0; }

// A DPI of 0 means that the parent menu yielded none, for example because the item sits in no
// menu; the screen's value is used then.
int STDMETHODCALLTYPE TKelpMenuItem::GetCurrentDpi() {
  const int dpi = kpDpiForObject(GetParentMenu());
  return dpi != 0 ? dpi : kpDpiForScreen();
}

std::wstring TKelpMenuItem::ToString() { return Caption(); }

// The glyph is passed on only when the destination is of this class too; a plain menu item gets
// just what the inherited call copies.
void TKelpMenuItem::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = kpDynamicCast<TKelpMenuItem>(dest))
    item->SetGlyph(FGlyph.get());
}

// ---- TKelpMenuContainerItem ----------------------------------------------------------------------

namespace {

// The array carries no values, so position alone ties a name to its mode; keep it in step with the
// enumeration.
constexpr std::wstring_view ExpandModeNames[] = {L"lemExpandInplace", L"lemExpandInSubMenu", L"lemNoExpand"};

}  // namespace

const TPublishedProperties* TKelpMenuContainerItem::PublishedProperties() {
  using C = TKelpMenuContainerItem;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsExpandModeStored>(
          kpEnumProperty<&C::ExpandMode, &C::SetExpandMode>(L"ExpandMode", ExpandModeNames)),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpMenuContainerItem::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = kpDynamicCast<TKelpMenuContainerItem>(dest))
    item->SetExpandMode(FExpandMode);
}

// ---- TKelpMenuItemLink ---------------------------------------------------------------------------

TKelpMenuItemLink::~TKelpMenuItemLink() { SetLink(nullptr); }

const TPublishedProperties* TKelpMenuItemLink::PublishedProperties() {
  using C = TKelpMenuItemLink;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Link, &C::SetLink>(L"Link"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Null is accepted and clears the link, which the destructor relies on. The class check comes
// before the reference is changed, so a refused component leaves the old link in place.
void TKelpMenuItemLink::SetLink(TComponent* value) {
  if (value != nullptr && kpDynamicCast<TMenuItem>(value) == nullptr && kpDynamicCast<TPopupMenu>(value) == nullptr)
    throw EInvalidArgument(L"A menu item link stands for a menu item or a popup menu");
  SetReference(FLink, value);
}

// The linked component can be destroyed before this item. Clearing the pointer here keeps the
// later type tests and calls on FLink from reaching freed memory.
void TKelpMenuItemLink::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FLink)
    FLink = nullptr;
}

// Passes the notification to the linked component first and to this item's own OnShow afterwards.
// If the linked handler raises, the own OnShow is not run.
void STDMETHODCALLTYPE TKelpMenuItemLink::DoShow() {
  if (auto* handler = kpSupports<IKelpMenuShowHandler>(FLink)) {
    auto* linkedMenu = kpDynamicCast<TPopupMenu>(FLink);
    auto* ownMenu = kpDynamicCast<TPopupMenu>(GetParentMenu());
    if (linkedMenu != nullptr && ownMenu != nullptr) {
      // The linked menu's show handler sees which control this menu was opened for.
      linkedMenu->SetPopupComponent(ownMenu->PopupComponent());
      // The popup component is lent for the duration of the call and set to null afterwards on
      // both paths, so the linked menu keeps no pointer to the control.
      try {
        handler->DoShow();
      } catch (...) {
        linkedMenu->SetPopupComponent(nullptr);
        throw;
      }
      linkedMenu->SetPopupComponent(nullptr);
    } else {
      handler->DoShow();
    }
  }
  inherited::DoShow();
}

// A linked menu item counts when it is visible, whatever children it has, since it is listed
// itself. A linked popup menu needs at least one visible item that is no separator.
bool TKelpMenuItemLink::HasSubItems() {
  if (auto* item = kpDynamicCast<TMenuItem>(FLink))
    return item->Visible();
  if (auto* menu = kpDynamicCast<TPopupMenu>(FLink))
    return kpMenuGetFirstVisibleItem(menu->Items()) != nullptr;
  return false;
}

// A linked menu item is handed over itself, not its children, while a linked popup menu hands over
// its direct items. They stay in the menu they belong to; nothing is copied or moved. A disabled
// or unassigned link yields nothing.
void TKelpMenuItemLink::ExpandItems(const TExpandProc& proc) {
  if (!Enabled())
    return;
  if (auto* item = kpDynamicCast<TMenuItem>(FLink)) {
    proc(item);
  } else if (auto* menu = kpDynamicCast<TPopupMenu>(FLink)) {
    // The show handlers run before the items are handed over, so a caption or visibility they
    // change is already in place when the receiver looks at the item.
    kpMenuNotifyShow(menu->Items());
    for (int i = 0; i < menu->Items()->Count(); ++i)
      proc(menu->Items()->Items(i));
  }
}

// A linked menu item gets no call from here; just the items of a linked popup menu do, and only
// while this link is enabled.
void TKelpMenuItemLink::InitiateAction() {
  inherited::InitiateAction();
  if (auto* menu = kpDynamicCast<TPopupMenu>(FLink); menu != nullptr && Enabled())
    kpMenuInitiateActions(menu->Items());
}

std::wstring TKelpMenuItemLink::ToString() {
  return FLink != nullptr ? L"[" + FLink->Name() + L"]" : std::wstring(L"[unassigned]");
}

void TKelpMenuItemLink::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = kpDynamicCast<TKelpMenuItemLink>(dest))
    item->SetLink(FLink);
}

// ---- TKelpMenuListItem ---------------------------------------------------------------------------

TKelpMenuListItem::TKelpMenuListItem(TComponent* owner)
    : TKelpMenuContainerItem(owner), FItems(MakeOwned<TKelpStringList>()) {}

TKelpMenuListItem::~TKelpMenuListItem() = default;

const TPublishedProperties* TKelpMenuListItem::PublishedProperties() {
  using C = TKelpMenuListItem;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsItemIndexStored>(kpProperty<&C::ItemIndex, &C::SetItemIndex>(L"ItemIndex")),
      kpProperty<&C::GetItems, &C::SetItems>(L"Items"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

bool TKelpMenuListItem::HasSubItems() { return FItems->Count() > 0; }

// Rebuilds the rows from the string list at each expansion. The Clear at the start keeps a second
// opening from listing the strings twice, so no caller may hold on to a row from an earlier
// expansion.
void TKelpMenuListItem::ExpandItems(const TExpandProc& proc) {
  Clear();
  for (int32_t i = 0; i < FItems->Count(); ++i) {
    // The list index travels in the row's tag, from which ListItemClick reads it back.
    TMenuItem* item = kpMenuAddItem(this, FItems->GetString(i), i,
                                    TNotifyEvent::Bind<&TKelpMenuListItem::ListItemClick>(this));
    // With AutoCheck on, the rows look like a radio group: an FItemIndex of 2 checks the third
    // row, and -1 matches no row and leaves them all unchecked.
    if (AutoCheck()) {
      item->SetRadioItem(true);
      item->SetChecked(i == FItemIndex);
    }
    // The row is handed over last, so the receiver sees its final check state.
    proc(item);
  }
}

// The index is stored before the click is raised, so an OnClick handler that reads ItemIndex finds
// the new choice. The cast relies on this handler being bound to the rows made in ExpandItems.
void TKelpMenuListItem::ListItemClick(TObject* sender) {
  FItemIndex = static_cast<int>(static_cast<TMenuItem*>(sender)->Tag());
  // The platform's click: this class's own Click does nothing.
  TMenuItem::Click();
}

// Choosing the list item itself raises no click. The click comes from ListItemClick, which calls
// the base version by name to get past this override.
void TKelpMenuListItem::Click() {}

std::wstring TKelpMenuListItem::ToString() {
  return Caption().empty() ? std::wstring(L"(list)") : L"(" + Caption() + L")";
}

// The strings go over before the index, so the index arrives when the list it counts in is already
// there.
void TKelpMenuListItem::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = kpDynamicCast<TKelpMenuListItem>(dest)) {
    item->SetAutoCheck(AutoCheck());
    item->SetItems(FItems.get());
    item->SetItemIndex(FItemIndex);
  }
}

// ---- TKelpStyleMenu ------------------------------------------------------------------------------

namespace {

// A size larger than the area gives a negative offset and overhangs both sides: 20 wide in an area
// of 0 to 16 runs from -2 to 18. Callers that must stay inside clip as well.
RECT CentredRect(const RECT& area, SIZE size) {
  const int left = area.left + (area.right - area.left - size.cx) / 2;
  const int top = area.top + (area.bottom - area.top - size.cy) / 2;
  return RECT{left, top, left + size.cx, top + size.cy};
}

RECT DeflatedRect(const RECT& rect, const RECT& by) {
  return RECT{rect.left + by.left, rect.top + by.top, rect.right - by.right, rect.bottom - by.bottom};
}

// The caption as it shows: "&&" gives "&", any other "&" goes.
std::wstring WithoutHotkeyMarker(const std::wstring& caption) {
  // "&Save && E&xit" gives "Save & Exit". A single "&" at the very end goes too, since nothing
  // follows it.
  std::wstring text;
  text.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == L'&') {
      // The index moves on to the second "&", so a pair is used up as one: "&&&&" gives "&&" and
      // not three characters.
      if (i + 1 < caption.size() && caption[i + 1] == L'&')
        text += caption[++i];
      continue;
    }
    text += caption[i];
  }
  return text;
}

// Drawing inside Rect only, for the scope.
class TClipScope {
public:
  // The device context is saved in the initialiser, before the clip is narrowed, and the member's
  // destructor puts it back. The new clip is intersected with the present one, so nested scopes
  // can only shrink the area.
  TClipScope(TCanvas* canvas, const RECT& rect) : FSaved(canvas->Handle()) {
    IntersectClipRect(canvas->Handle(), rect.left, rect.top, rect.right, rect.bottom);
  }

private:
  TSavedDC FSaved;
};

// The image list of the item's menu; null without one.
TCustomImageList* ItemImages(TMenuItem* item) {
  TMenu* menu = item->GetParentMenu();
  return menu != nullptr ? menu->Images() : nullptr;
}

void DrawGlyphCentred(TKelpGlyph* glyph, TCanvas* canvas, const RECT& rect, bool enabled) {
  glyph->Draw(canvas, CentredRect(rect, glyph->GetFrameSize()), enabled, 255);
}

}  // namespace

// -1 marks the height as not measured yet. Both GetItemHeight versions test for a value below 0,
// so a cached 0 would count as measured.
void TKelpStyleMenu::AfterConstruction() {
  inherited::AfterConstruction();
  FItemHeightCache = -1;
}

const TPublishedProperties* TKelpStyleMenu::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorItem"), kpStyleColor<1>(L"ColorItemSelected"), kpStyleInteger<0>(L"CornerRadiusItem"),
      kpStyleFont<0>(L"Font"),       kpStyleFont<1>(L"FontDisabled"),       kpStyleFont<2>(L"FontSelected"),
      kpStyleTexture<0>(L"Texture"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Ties each resource to its default in the skin by path. The inherited call goes first, and the
// popup style adds its own resources the same way.
void TKelpStyleMenu::InitializeResources() {
  inherited::InitializeResources();
  ColorItem()->InitializeDefaults(L"Popup.Colors.Item");
  ColorItemSelected()->InitializeDefaults(L"Popup.Colors.ItemSelected");
  CornerRadiusItem()->InitializeDefaults(L"Popup.Margins.CornerRadiusItem");
  Font()->InitializeDefaults(L"Popup.Fonts.Default");
  FontDisabled()->InitializeDefaults(L"Popup.Fonts.Disabled");
  FontSelected()->InitializeDefaults(L"Popup.Fonts.Selected");
  Texture()->InitializeDefaults(L"Popup.Textures.General");
}

// The cache is dropped before the inherited call, so anything that asks for the item height while
// being told of the change gets a fresh one.
void TKelpStyleMenu::DoChanged(TKelpChanges changes) {
  FItemHeightCache = -1;
  inherited::DoChanged(changes);
}

// Two pixels at 96 DPI, scaled: 3 at 144 and 4 at 192. MulDiv rounds, so 120 DPI also gives 3.
int TKelpStyleMenu::Indent() const { return MulDiv(2, TargetDPI(), 96); }

// Measures with the bold style of a default item, so one height serves default and ordinary items
// alike. The canvas is shared and keeps this font, so a later user must set its own.
int TKelpStyleMenu::MeasureTextHeight() {
  TCanvas* canvas = kpMeasureCanvas();
  AssignFontParams(canvas, false, true, true);
  TEXTMETRICW metrics{};
  GetTextMetricsW(canvas->Handle(), &metrics);
  return metrics.tmHeight;
}

// At 96 DPI a text height of 15 gives 15 + 4 * 2 = 23; the lower bound for a 16-pixel picture is
// 18, so 23 stays and is rounded up to the even 24.
int TKelpStyleMenu::GetItemHeight() {
  if (FItemHeightCache < 0) {
    int height = MeasureTextHeight() + 4 * Indent();
    height = std::max(height, MulDiv(16, TargetDPI(), 96) + 2);
    FItemHeightCache = height + (height & 1);
  }
  return FItemHeightCache;
}

void TKelpStyleMenu::DrawItemImageFromList(TCanvas* canvas, const RECT& rect, TCustomImageList* images,
                                           int imageIndex, bool enabled, bool) {
  kpDrawImage(canvas, rect, images, imageIndex, enabled, true);
}

// Disabled wins over selected. Bold is added after the font has been assigned, since the
// assignment would overwrite it, and is merged in so that other style bits stay. The clear brush
// keeps text from painting a box over the item's background.
void TKelpStyleMenu::AssignFontParams(TCanvas* canvas, bool selected, bool isDefault, bool enabled) {
  TKelpResourceFont* font = !enabled ? FontDisabled() : selected ? FontSelected() : Font();
  font->AssignTo(canvas->Font());
  if (isDefault)
    canvas->Font()->SetStyle(canvas->Font()->Style() | fsBold);
  canvas->Brush()->SetStyle(bsClear);
}

// The colour goes down first and the texture over it, so an opaque texture hides the fill. Frame 1
// is the selected picture, frame 0 the normal one.
void TKelpStyleMenu::DrawBackground(TCanvas* canvas, const RECT& rect, bool selected) {
  kpFillRectAlpha(canvas, rect, (selected ? ColorItemSelected() : ColorItem())->GetValue(),
                  CornerRadiusItem()->GetValue());
  Texture()->Draw(canvas, rect, selected ? 1 : 0);
}

// Takes the first picture that exists: the item's glyph, then its bitmap, then the menu's image
// list. Both rectangles computed by centring may overhang, hence the clip.
void TKelpStyleMenu::DrawItemImage(TCanvas* canvas, const RECT& rect, TMenuItem* item, bool selected) {
  TClipScope clip(canvas, rect);
  auto* glyphOwner = kpSupports<IKelpGlyph>(static_cast<TObject*>(item));
  TKelpGlyph* glyph = glyphOwner != nullptr ? glyphOwner->GetGlyph() : nullptr;
  // A library item has a glyph object even when no picture was set, so the emptiness test is what
  // lets such an item fall through to its bitmap or image index.
  if (glyph != nullptr && glyph->Image() != nullptr && !glyph->Image()->IsEmpty()) {
    DrawGlyphCentred(glyph, canvas, rect, item->Enabled());
  } else if (item->HasBitmap()) {
    // The bitmap is declared as a 96 DPI picture and wrapped in a temporary glyph, so it is drawn
    // along the same path as a real one. The wrapper is built anew for each drawing.
    TOwned<TKelpGlyph> picture = MakeOwned<TKelpGlyph>();
    picture->LoadFromBitmap(item->Bitmap(), 96);
    DrawGlyphCentred(picture.get(), canvas, rect, item->Enabled());
  } else if (TCustomImageList* images = ItemImages(item); images != nullptr && item->ImageIndex() >= 0) {
    DrawItemImageFromList(canvas, CentredRect(rect, kpGetImageListSize(images, TargetDPI())), images,
                          item->ImageIndex(), item->Enabled(), selected);
  }
}

// Measures the caption as it shows, without its hotkey markers, in the selected font. The four
// indents match the two that the popup style leaves on either side of the text. The font stays set
// on the canvas, which the popup style's override depends on.
int TKelpStyleMenu::MeasureWidth(TCanvas* canvas, const std::wstring& caption, TShortCut, bool isDefault) {
  AssignFontParams(canvas, true, isDefault, true);
  return 4 * Indent() + canvas->TextWidth(WithoutHotkeyMarker(caption));
}

// ---- TKelpStylePopupMenu -------------------------------------------------------------------------

namespace {

// Both are null until RegisterPopupWindowClasses has run; PopupAt then creates no window and goes
// straight to the close notification.
TClass GPlainPopupWindowClass = nullptr;
TClass GLayeredPopupWindowClass = nullptr;

// The gutter columns that a separator copies unstretched, and the shadow's blur.
constexpr int SharpEdgeColumns = 3;
// Also the inset of the dark rectangle before it is blurred, which leaves the blur room to fade
// out inside the picture.
constexpr int ShadowBlurRadius = 4;

// The gutter's check and radio marks: unchecked and checked frames; the selected one follows each.
constexpr int GutterMarkFrames = 3;
// Checked marks come first: 2 for a check and 4 for a radio item, then 6 and 8 for the unchecked
// ones. A selected, checked radio item gives 5. A texture may end before the unchecked frames, so
// the caller compares the result with the frame count.
int GutterMarkFrame(bool checked, bool radioItem, bool selected) {
  const int frame = radioItem ? (checked ? 4 : 8) : (checked ? 2 : 6);
  return frame + (selected ? 1 : 0);
}

// Frame (checked row) x 5 + the state: disabled, selected (hovered), else active.
int CheckBoxFrame(bool checked, bool selected, bool enabled) {
  const TKelpVisualState state = !enabled ? vsDisabled : selected ? vsHover : vsActive;
  return kpTextureFrame(checked ? 1 : 0, state);
}

// A missing or empty picture counts as 0 frames, which sends the check mark drawing to the skin's
// box textures.
int FrameCountOf(TKelpResourceTexture* texture) {
  return texture->Image() != nullptr && !texture->Image()->IsEmpty() ? texture->Image()->FrameCount() : 0;
}

}  // namespace

const TPublishedProperties* TKelpStylePopupMenu::PublishedProperties() {
  using C = TKelpStylePopupMenu;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsAllowTextFormattingStored>(
          kpProperty<&C::AllowTextFormatting, &C::SetAllowTextFormatting>(L"AllowTextFormatting")),
      kpStyleMargins<0>(L"Borders"),
      kpStyleColor<2>(L"ColorBorder1"),
      kpStyleColor<3>(L"ColorBorder2"),
      kpStyleInteger<1>(L"CornerRadius"),
      kpStyleTexture<1>(L"TextureGutter"),
      kpStyleTexture<2>(L"TextureScrollBar"),
      kpStyleTexture<3>(L"TextureScrollBarButtons"),
      kpStyleTexture<4>(L"TextureScrollBarThumb"),
      kpStyleTexture<5>(L"TextureSeparator"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStylePopupMenu::InitializeResources() {
  inherited::InitializeResources();
  Borders()->InitializeDefaults(L"Popup.Margins.Borders");
  ColorBorder1()->InitializeDefaults(L"Popup.Colors.Border1");
  ColorBorder2()->InitializeDefaults(L"Popup.Colors.Border2");
  CornerRadius()->InitializeDefaults(L"Popup.Margins.CornerRadius");
  TextureGutter()->InitializeDefaults(L"Popup.Textures.Gutter");
  TextureScrollBar()->InitializeDefaults(L"Popup.Textures.ScrollBar");
  TextureScrollBarButtons()->InitializeDefaults(L"Popup.Textures.ScrollBarButtons");
  TextureScrollBarThumb()->InitializeDefaults(L"Popup.Textures.ScrollBarThumb");
  TextureSeparator()->InitializeDefaults(L"Popup.Textures.Separator");
}

// An unchanged value returns before Changed, so assigning or resetting to the same setting causes
// no needless repaint or new measuring.
void TKelpStylePopupMenu::SetAllowTextFormatting(bool value) {
  if (value == FAllowTextFormatting)
    return;
  FAllowTextFormatting = value;
  Changed(kResourcesChanged);
}

void TKelpStylePopupMenu::DoAssign(TPersistent* source) {
  inherited::DoAssign(source);
  if (auto* style = kpDynamicCast<TKelpStylePopupMenu>(source))
    SetAllowTextFormatting(style->AllowTextFormatting());
}

void TKelpStylePopupMenu::Reset() {
  inherited::Reset();
  SetAllowTextFormatting(false);
}

int TKelpStylePopupMenu::GutterWidth() const { return TextureGutter()->GetFrameSize().cx; }

// A background texture with a height of its own fixes the item height, whatever the font needs.
// Without one, text and gutter compete: text 15 with an indent of 2 gives 23 against a gutter of
// 22, so 23 is taken, without the rounding to even of the base style.
int TKelpStylePopupMenu::GetItemHeight() {
  if (FItemHeightCache < 0) {
    const int textureHeight = Texture()->GetFrameSize().cy;
    FItemHeightCache = textureHeight != 0
                           ? textureHeight
                           : std::max(MeasureTextHeight() + 4 * Indent(), static_cast<int>(TextureGutter()->GetFrameSize().cy));
  }
  return FItemHeightCache;
}

// The inherited call must come first, as it sets the font in which the shortcut is measured. One
// item height is added for the square of the sub-menu arrow, whether or not the item has one. At
// 96 DPI, caption 60, gutter 26 and height 24 give 8 + 60 + 26 + 24 = 118.
int TKelpStylePopupMenu::MeasureWidth(TCanvas* canvas, const std::wstring& caption, TShortCut shortCut,
                                      bool isDefault) {
  int width = inherited::MeasureWidth(canvas, caption, shortCut, isDefault) + GutterWidth() + GetItemHeight();
  if (shortCut != scNone)
    width += canvas->TextWidth(L"  ") + canvas->TextWidth(TKelpShortCut::ShortCutToText(shortCut));
  return width;
}

void TKelpStylePopupMenu::DrawBackground(TCanvas* canvas, const RECT& rect, bool selected) {
  inherited::DrawBackground(canvas, rect, selected);
  const RECT gutter{rect.left, rect.top, rect.left + GutterWidth(), rect.bottom};
  TextureGutter()->Draw(canvas, gutter, selected ? 1 : 0);
}

// A checkable item shows its mark in place of its picture. Other items draw the picture inside the
// gutter texture's content offsets.
void TKelpStylePopupMenu::DrawItemImage(TCanvas* canvas, const RECT& rect, TMenuItem* item, bool selected) {
  if (kpMenuItemIsCheckable(item))
    DrawCheckMark(canvas, rect, item->Checked(), item->RadioItem(), selected, item->Enabled());
  else
    inherited::DrawItemImage(canvas, DeflatedRect(rect, TextureGutter()->GetContentOffsets()), item, selected);
}

// Uses the gutter texture's own marks when it has them, else the skin's check box or radio box
// picture, fitted into the gutter.
void TKelpStylePopupMenu::DrawCheckMark(TCanvas* canvas, const RECT& rect, bool checked, bool radioItem,
                                        bool selected, bool enabled) {
  const RECT gutter{rect.left, rect.top, rect.left + GutterWidth(), rect.bottom};
  TClipScope clip(canvas, gutter);
  TKelpResourceTexture* marks = TextureGutter();
  const int frameCount = FrameCountOf(marks);
  // Three frames are enough to count as having marks, and from then on the box fallback is out of
  // play. With 6 frames the checked marks 2 to 5 are drawn, and an unchecked item shows no mark at
  // all.
  if (frameCount >= GutterMarkFrames) {
    const int frame = GutterMarkFrame(checked, radioItem, selected);
    if (frame < frameCount)
      marks->Draw(canvas, CentredRect(gutter, marks->GetFrameSize()), frame);
    return;
  }
  // The cast relies on GetResource honouring the class asked for. A null result means the skin has
  // no such texture, and the item goes without a mark.
  auto* box = static_cast<TKelpResourceTexture*>(
      GetResource(radioItem ? L"Buttons.Textures.RadioBox" : L"Buttons.Textures.CheckBox",
                  TKelpResourceTexture::StaticClassType(), this));
  if (box == nullptr)
    return;
  // The skin's texture is shared: it is drawn at this style's DPI without a change leaving it.
  const int savedDpi = box->TargetDPI();
  box->BeginUpdate();
  try {
    box->SetTargetDPI(TargetDPI());
    const RECT area = DeflatedRect(gutter, marks->GetContentOffsets());
    box->Draw(canvas, CentredRect(area, box->GetFrameSize()), CheckBoxFrame(checked, selected, enabled));
  } catch (...) {
    box->SetTargetDPI(savedDpi);
    box->CancelUpdate();
    throw;
  }
  // The DPI goes back before the update is cancelled, so the way back is as silent as the change.
  // The exception path keeps the same order.
  box->SetTargetDPI(savedDpi);
  box->CancelUpdate();
}

// GDI text output does not maintain the alpha channel, so text for a layered window needs the
// alpha-aware drawing.
int TKelpStylePopupMenu::TextOptions() {
  return (NeedsLayeredWindow() ? kpTextLayoutDrawAlpha32 : 0) | (FAllowTextFormatting ? kpTextLayoutDrawMarkup : 0);
}

void TKelpStylePopupMenu::DrawArrow(TCanvas* canvas, const RECT& rect, int kind) {
  // The arrow takes its colour from the canvas font, so AssignFontParams must have run for the
  // item's state before this is called.
  const TColor color = canvas->Font()->Color();
  if (NeedsLayeredWindow())
    kpDrawArrowAlpha(canvas, rect, TAlphaColor::FromColor(color, 255), kind, TargetDPI());
  else
    kpDrawArrow(canvas, rect, color, kind, TargetDPI());
}

void TKelpStylePopupMenu::DrawText(TCanvas* canvas, const RECT& rect, const std::wstring& caption, TShortCut shortCut,
                                   bool selected, bool isDefault, bool enabled, bool hasSubMenu) {
  AssignFontParams(canvas, selected, isDefault, enabled);
  RECT area = rect;
  // The arrow gets a square as wide as the item is high, cut off before the text is placed. With a
  // rectangle of 0 to 200, height 24, gutter 26 and indent 2, the arrow has 176 to 200 and the
  // text 30 to 172.
  if (hasSubMenu) {
    const int side = area.bottom - area.top;
    DrawArrow(canvas, RECT{area.right - side, area.top, area.right, area.bottom}, kpArrowRight);
    area.right -= side;
  }
  area.left += GutterWidth();
  area.left += 2 * Indent();
  area.right -= 2 * Indent();
  const int options = TextOptions();
  RECT captionRect = area;
  // DT_HIDEPREFIX still swallows the hotkey marker but draws no underline, which fits the width
  // measured without markers.
  kpTextLayoutDrawText(canvas, caption, captionRect, DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_HIDEPREFIX, options);
  // Caption and shortcut share one area, aligned left and right, and nothing here keeps them
  // apart. The room between them comes from MeasureWidth, which adds both texts and two spaces.
  if (shortCut != scNone) {
    RECT shortCutRect = area;
    kpTextLayoutDrawText(canvas, TKelpShortCut::ShortCutToText(shortCut), shortCutRect,
                         DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX, options);
  }
}

// The font is assigned for its colour alone: a disabled button gets its arrow in the disabled
// font's colour.
void TKelpStylePopupMenu::DrawScrollButton(TCanvas* canvas, const RECT& rect, bool up, bool enabled) {
  AssignFontParams(canvas, false, false, enabled);
  DrawArrow(canvas, rect, up ? kpArrowUp : kpArrowDown);
}

void TKelpStylePopupMenu::DrawSeparator(TCanvas* canvas, const RECT& rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top)
    return;
  TKelpResourceTexture* separator = TextureSeparator();
  // At 96 DPI the pictures are already at their own size, so the separator is drawn directly and
  // the composing below is not needed.
  if (separator->TargetDPI() == 96) {
    kpFillRectAlpha(canvas, rect, ColorItem()->GetValue(), 0);
    separator->Draw(canvas, rect, 0);
    return;
  }
  // Composed at the pictures' own pixel size (the gutter's picture, then the separator's), then
  // the gutter part and the rest are stretched apart, and the gutter part's last columns are put
  // on again unstretched, so the gutter's edge stays sharp at any DPI.
  TKelpSkinImageSetItem* line = separator->Image();
  if (line == nullptr || line->IsEmpty())
    return;
  TKelpSkinImageSetItem* gutter = TextureGutter()->Image();
  // 0 when there is no gutter picture; the composed image then holds just the separator line.
  const int gutterPixels = gutter != nullptr && !gutter->IsEmpty() ? gutter->GetFrameWidth() : 0;
  const int height = line->GetFrameHeight();
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(gutterPixels + line->GetFrameWidth(), height);
  TKelpDibCanvas* dibCanvas = dib->GetCanvas();
  kpFillRectAlpha(dibCanvas, dib->GetClientRect(), ColorItem()->GetValue(), 0);
  // The gutter frame is stretched to the separator's height, so both parts fill the composed image
  // from top to bottom.
  if (gutterPixels > 0)
    gutter->Draw(dibCanvas, RECT{0, 0, gutterPixels, height}, 0, true, 255);
  line->Draw(dibCanvas, RECT{gutterPixels, 0, dib->Width(), height}, 0, true, 255);

  // Limited to the width of the rectangle, so a very narrow separator does not draw its gutter
  // part past the right edge.
  const int gutterWidth = std::min(GutterWidth(), static_cast<int>(rect.right - rect.left));
  const RECT strip{rect.left, rect.top, rect.left + gutterWidth, rect.bottom};
  if (gutterPixels > 0 && gutterWidth > 0) {
    dib->DrawBlendPart(canvas, strip, RECT{0, 0, gutterPixels, height}, 255, false);
    // With a gutter picture of 26 pixels shown 39 wide, the whole is stretched first, then source
    // columns 23 to 26 go unscaled onto 36 to 39. The minimum keeps the edge within both widths
    // when either is below 3.
    const int edge = std::min({SharpEdgeColumns, gutterPixels, gutterWidth});
    dib->DrawBlendPart(canvas, RECT{strip.right - edge, rect.top, strip.right, rect.bottom},
                       RECT{gutterPixels - edge, 0, gutterPixels, height}, 255, false);
  }
  dib->DrawBlendPart(canvas, RECT{strip.right, rect.top, rect.right, rect.bottom},
                     RECT{gutterPixels, 0, dib->Width(), height}, 255, false);
}

// Rounded corners or a translucent border need per-pixel alpha. The second border colour decides
// if it is set, else the first, the same choice that fills the area in DrawBorder. An alpha of 200
// gives a layered window; alpha 255 or a default colour with radius 0 gives a plain one.
bool TKelpStylePopupMenu::NeedsLayeredWindow() {
  if (CornerRadius()->GetValue() > 0)
    return true;
  const TAlphaColor border2 = ColorBorder2()->GetValue();
  const TAlphaColor border = border2.Value != TAlphaColor::None ? border2 : ColorBorder1()->GetValue();
  return !border.IsDefault() && border.GetAlpha() < 255;
}

// Fills the whole rectangle and not just a frame, so the window's content has to be drawn after
// it.
void TKelpStylePopupMenu::DrawBorder(TCanvas* canvas, const RECT& rect) {
  const TAlphaColor border1 = ColorBorder1()->GetValue();
  const TAlphaColor border2 = ColorBorder2()->GetValue();
  const bool hasFill = border2.Value != TAlphaColor::None;
  const int radius = CornerRadius()->GetValue();
  if (!NeedsLayeredWindow()) {
    canvas->Pen()->SetColor(border1.IsValid() ? border1.ToColor() : clBlack);
    canvas->Brush()->SetStyle(bsSolid);
    // Without a second colour the first one serves as outline and fill.
    canvas->Brush()->SetColor((hasFill ? border2 : border1).ToColor());
    HDC dc = canvas->Handle();
    if (radius > 0)
      RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 2 * radius, 2 * radius);
    else
      Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    return;
  }
  TKelpGdiplusPaintCanvas* render = kpGdiplusPaintCanvas();
  if (render == nullptr)
    throw EInvalidOperation(L"The shared paint canvas is not started");
  // The paint canvas is shared, so each begin needs its end; the exception path closes it before
  // raising again.
  render->BeginPaintCanvas(canvas);
  try {
    render->SetGeometrySmoothing(TKelpRenderSmoothing::HighQuality);
    TOwned<TKelp2DRenderPath> path(render->CreatePath());
    // The outline is one pixel wide and reaches the far coordinates, so these are pulled in by
    // one: a width of 100 gives bounds of 0 to 99, and the right and bottom lines stay inside.
    const TKelpRectF bounds{float(rect.left), float(rect.top), float(rect.right - 1), float(rect.bottom - 1)};
    path->AddRoundRect(bounds, float(radius), float(radius));
    if (hasFill) {
      render->FillPath(path.get(), border2);
      render->DrawPath(path.get(), border1, 1, TKelpRenderLineStyle::Solid);
    } else {
      render->FillPath(path.get(), border1);
    }
  } catch (...) {
    render->EndPaint();
    throw;
  }
  render->EndPaint();
}

// The caller owns the cache and passes it in again, so the blur is not computed for each repaint.
// It is built on first use and again when the size differs; margins that are all 0 mean no shadow.
void TKelpStylePopupMenu::DrawShadow(TCanvas* canvas, const RECT& rect, const RECT& shadowMargins,
                                     TOwned<TKelpDib>& shadowCache) {
  if (shadowMargins.left == 0 && shadowMargins.top == 0 && shadowMargins.right == 0 && shadowMargins.bottom == 0)
    return;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (!shadowCache || shadowCache->Width() != width || shadowCache->Height() != height) {
    shadowCache = MakeOwned<TKelpDib>(width, height);
    // For a window of 200 by 100 the dark rectangle runs from 4 to 196 and from 4 to 96 before the
    // blur spreads it outwards.
    const RECT inner = DeflatedRect(shadowCache->GetClientRect(), RECT{ShadowBlurRadius, ShadowBlurRadius,
                                                                       ShadowBlurRadius, ShadowBlurRadius});
    kpFillRectAlpha(shadowCache->GetCanvas(), inner, TAlphaColor::FromARGB(255, 0, 0, 0), CornerRadius()->GetValue());
    shadowCache->Blur(ShadowBlurRadius);
  }
  shadowCache->DrawBlendAt(canvas, POINT{rect.left, rect.top}, 255);
}

// Asked at each opening before the window is created, so a style changed between two openings gets
// the matching window class.
TClass TKelpStylePopupMenu::GetPopupWindowClass() {
  return NeedsLayeredWindow() ? GLayeredPopupWindowClass : GPlainPopupWindowClass;
}

void TKelpStylePopupMenu::RegisterPopupWindowClasses(TClass plain, TClass layered) noexcept {
  GPlainPopupWindowClass = plain;
  GLayeredPopupWindowClass = layered;
}

// ---- TKelpPopupMenuOptions -----------------------------------------------------------------------

namespace {

constexpr std::wstring_view ScrollModeNames[] = {L"smAuto", L"smScrollButtons", L"smScrollBars"};

}  // namespace

const TPublishedProperties* TKelpPopupMenuOptions::PublishedProperties() {
  using C = TKelpPopupMenuOptions;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsCloseMenuOnItemCheckStored>(
          kpProperty<&C::CloseMenuOnItemCheck, &C::SetCloseMenuOnItemCheck>(L"CloseMenuOnItemCheck")),
      kpStored<&C::IsScrollModeStored>(
          kpEnumProperty<&C::ScrollMode, &C::SetScrollMode>(L"ScrollMode", ScrollModeNames)),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpPopupMenuOptions::Assign(TPersistent* source) {
  if (auto* options = kpDynamicCast<TKelpPopupMenuOptions>(source)) {
    FCloseMenuOnItemCheck = options->FCloseMenuOnItemCheck;
    return;
  }
  inherited::Assign(source);
}

// ---- TKelpPopupMenu ------------------------------------------------------------------------------

TKelpPopupMenu::~TKelpPopupMenu() = default;

// The options and the style come from virtual factories. A call from the constructor would not
// reach a derived class's version, so they are made here, and FStyle is null until then.
void TKelpPopupMenu::AfterConstruction() {
  inherited::AfterConstruction();
  FOptions = CreateOptions();
  FStyle = CreateStyle();
}

// Queued main-thread calls and links are dropped while the object is still whole, so none of them
// can arrive at a menu whose members are already gone.
void TKelpPopupMenu::BeforeDestruction() {
  inherited::BeforeDestruction();
  TKelpMainThread::RemoveQueuedEvents(this);
  RemoveFreeNotifications();
  SetPopupComponent(nullptr);
  kpObjectLinksRelease(this);
}

const TPublishedProperties* TKelpPopupMenu::PublishedProperties() {
  using C = TKelpPopupMenu;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsAutoScaleStored>(kpProperty<&C::AutoScale, &C::SetAutoScale>(L"AutoScale")),
      kpStored<&C::IsHintStored>(kpProperty<&C::Hint, &C::SetHint>(L"Hint")),
      kpProperty<&C::Options, &C::SetOptions>(L"Options"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpPopupMenu::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpPopup, IKelpObjectLinksSupport, IKelpMenuShowHandler, IKelpCurrentDpi, IKelpColorSchema>(
          this, iid, obj))
    return S_OK;
  // As with the items, the identity pointer goes through one fixed interface base, here
  // IKelpPopup.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpPopup*>(this));
    return S_OK;
  }
  return E_NOINTERFACE;
}

TMenuItem* TKelpPopupMenu::CreateMenuItem() { return New<TKelpMenuItem>(this); }

TOwned<TKelpPopupMenuOptions> TKelpPopupMenu::CreateOptions() { return MakeOwned<TKelpPopupMenuOptions>(); }

TOwned<TKelpStylePopupMenu> TKelpPopupMenu::CreateStyle() { return MakeOwned<TKelpStylePopupMenu>(this); }

// The control the menu was opened for decides first, then the owner, and last the monitor under
// the popup point. That last step needs the point to be set before the popup handlers run, as
// PopupAtRect does.
int TKelpPopupMenu::CalculateTargetDpi() {
  if (int dpi = kpDpiForObject(PopupComponent()); dpi != 0)
    return dpi;
  if (int dpi = kpDpiForObject(Owner()); dpi != 0)
    return dpi;
  return kpDpiForPoint(PopupPoint());
}

// Values below 96, including 0, are raised to 96. An unchanged value returns early and leaves the
// style and its cached height untouched.
void TKelpPopupMenu::UpdateCurrentDpi(int value) {
  value = std::max(value, 96);
  if (value == FCurrentDpi)
    return;
  FCurrentDpi = value;
  SetTargetDPI();
}

void TKelpPopupMenu::SetTargetDPI() { FStyle->SetTargetDPI(FCurrentDpi); }

// The inherited call runs the popup handlers first, so a popup component they set is taken into
// account for the DPI. With AutoScale off the present DPI stays.
void TKelpPopupMenu::DoPopup(TObject* sender) {
  inherited::DoPopup(sender);
  if (FAutoScale)
    UpdateCurrentDpi(CalculateTargetDpi());
}

void TKelpPopupMenu::DoItemClick(TMenuItem* item) { TPopupList::PostClick(item); }

// Returns only after the menu has closed, since the window's Popup runs the menu loop. An open
// menu is left alone; otherwise DoClose runs exactly once, also when there is no window class or
// no row to show.
void TKelpPopupMenu::PopupAt(const RECT& rect) {
  if (IsOpen())
    return;
  try {
    if (TClass windowClass = FStyle->GetPopupWindowClass()) {
      TOwned<TKelpMenuPopupWindow> window = TKelpMenuPopupWindow::Create(windowClass, this);
      // The menu borrows this pointer while the local owner keeps the window. It is set to null on
      // both paths before the owner goes out of scope, so IsOpen does not rest on a freed window.
      SetWindow(window.get());
      try {
        // The rows must be listed before the count is tested. A level left empty, for example
        // because its items are hidden, shows no window.
        window->Init(Items());
        if (window->ItemCount() > 0)
          window->Popup(rect);
      } catch (...) {
        SetWindow(nullptr);
        throw;
      }
      SetWindow(nullptr);
    }
  } catch (...) {
    DoClose();
    throw;
  }
  DoClose();
}

void TKelpPopupMenu::PopupAtRect(const RECT& rect) {
  // Tested here as well as in PopupAt, so a second call does not move the popup point or run the
  // popup handlers of a menu that is already open.
  if (IsOpen())
    return;
  // A control that is still handling the mouse press may hold the capture; it is let go before the
  // menu windows take it.
  ReleaseCapture();
  TScreen::SetCursor(crDefault);
  // The lower left corner is the popup point: a rectangle of 10, 20 to 110, 45 gives 10, 45. It is
  // set before DoPopup, whose DPI choice may fall back on it.
  SetPopupPoint(POINT{rect.left, rect.bottom});
  // The handlers run before the window lists the items, so a menu filled or changed in OnPopup
  // opens with its new content.
  DoPopup(this);
  PopupAt(rect);
}

// A point is passed on as an empty rectangle, so its lower left corner is the point itself.
void TKelpPopupMenu::Popup(int x, int y) { PopupAtRect(RECT{x, y, x, y}); }

void STDMETHODCALLTYPE TKelpPopupMenu::ApplyColorSchema(const TKelpColorSchema& schema) {
  FStyle->ApplyColorSchema(schema);
}
