#pragma once
// Styles: the bag of skin resources of one control (or form, hint, menu). A style keeps one
// resource per visual aspect in five maps by kind and index, binds each index to a skin ID in
// InitializeResources, answers its resources' lookups (its own collection, else the owner's,
// else the root collection) and tells its owner of every change of them, once per update.
//
// Lifecycle:
//   New<TMyStyle>(owner)   constructs: the maps, then the style joins the root collection's
//                          listeners; AfterConstruction runs InitializeResources without
//                          reporting anything
//   kpFree(style)          nothing is reported any more; the style leaves the root's and its
//                          collection's listeners, then frees its resources
//
// A style class publishes each resource in one line of its table, with the kind, the index and
// the name (the index is the resource's key in its kind's map; indexes may leave gaps):
//   kpStyleColor<0>(L"ColorText"), kpStyleTexture<0>(L"Texture"), ...
// Reading such a property makes the resource (GetOrCreate); writing it assigns the value to that
// resource; the property is stored when the resource is not default.
//
// Textures that show a visual state keep five frames per row (normal, hover, pressed, disabled,
// active); the frame a control draws is row x 5 + state (kpTextureFrame).
//
// Main thread only.
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Kelp.UI.Resources.h"

#include <functional>
#include <string>
#include <vector>

class TKelpStyle;

// ---- Texture frames --------------------------------------------------------------------------

// The visual states of a control, in the order of a texture's frames within one row.
using TKelpVisualState = uint8_t;
constexpr TKelpVisualState vsNormal = 0;
constexpr TKelpVisualState vsHover = 1;
constexpr TKelpVisualState vsPressed = 2;
constexpr TKelpVisualState vsDisabled = 3;
constexpr TKelpVisualState vsActive = 4;
constexpr int kTextureFramesPerRow = 5;

// The frame of State in Row (a check state, a button variant).
constexpr int kpTextureFrame(int row, TKelpVisualState state) { return row * kTextureFramesPerRow + state; }
// The whole rows of states in a texture of FrameCount frames.
constexpr int kpTextureFrameRows(int frameCount) { return frameCount / kTextureFramesPerRow; }

// ---- Maps ------------------------------------------------------------------------------------

// The resources of one kind of a style, by index; owns them. Walks go in table order; what they
// call must not add resources to the map it walks (it walks a snapshot, so it may).
using TKelpStyleResourceTable = TKelpDictionary<int, TKelpResource*>;

class TKelpCustomStyleMap : public TKelpStyleResourceTable {
  PLATFORM_CLASS(TKelpCustomStyleMap, TKelpStyleResourceTable)
public:
  explicit TKelpCustomStyleMap(TKelpStyle* owner);

  TKelpStyle* Owner() const noexcept { return FOwner; }
  // The resource at Index; a new one with the style as owner when there is none.
  TKelpResource* GetOrCreateResource(int index);
  // Empties the map, then every resource of Source is assigned to the one at its index here.
  void Assign(TKelpCustomStyleMap* source);
  // Proc for every resource.
  void Enum(const std::function<void(TKelpResource* resource)>& proc);
  // Every resource: FlushCache and its master resolved again, inside its own update.
  void Refresh(TObject* sender);
  // Every resource takes Value (clamped there to 48..480).
  void SetTargetDPI(int value);

protected:
  // A new resource of the map's kind owned by Owner.
  virtual TKelpResource* NewResource(TPersistent* owner) = 0;

private:
  TKelpStyle* FOwner;

  std::vector<TKelpResource*> Snapshot();
};

template <class T>
class TKelpStyleMap : public TKelpCustomStyleMap {
  PLATFORM_CLASS_NAMED(TKelpStyleMap, TKelpCustomStyleMap, L"TKelpStyleMap<T>")
public:
  using TKelpCustomStyleMap::TKelpCustomStyleMap;

  T* GetOrCreate(int index) { return static_cast<T*>(GetOrCreateResource(index)); }

protected:
  TKelpResource* NewResource(TPersistent* owner) override { return New<T>(owner); }
};

class TKelpStyleColorsMap : public TKelpStyleMap<TKelpResourceColor> {
  PLATFORM_CLASS(TKelpStyleColorsMap, TKelpStyleMap<TKelpResourceColor>)
public:
  using TKelpStyleMap::TKelpStyleMap;
};

class TKelpStyleFontsMap : public TKelpStyleMap<TKelpResourceFont> {
  PLATFORM_CLASS(TKelpStyleFontsMap, TKelpStyleMap<TKelpResourceFont>)
public:
  using TKelpStyleMap::TKelpStyleMap;
};

using TKelpStyleIntegersMap = TKelpStyleMap<TKelpResourceInteger>;
using TKelpStyleMarginsMap = TKelpStyleMap<TKelpResourceMargins>;
using TKelpStyleTexturesMap = TKelpStyleMap<TKelpResourceTexture>;

// ---- TKelpStyle ------------------------------------------------------------------------------

class TKelpStyle : public TKelpLockablePersistent,
                   public IKelpResourceProvider,
                   public IKelpResourceCollectionSetter,
                   public IKelpResourceCollection,
                   public IKelpResourceChangeListener,
                   public IKelpColorSchema,
                   public IKelpObjectRemoveNotify {
  PLATFORM_CLASS(TKelpStyle, TKelpLockablePersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  // The change flags: a resource changed; the target DPI changed.
  static constexpr TKelpChanges kResourcesChanged = 1;
  static constexpr TKelpChanges kTargetDPIChanged = 2;

  // --- Construction ---
  // The maps, then the style joins the root collection's listeners (which makes the root).
  explicit TKelpStyle(TPersistent* owner = nullptr);
  ~TKelpStyle() override;
  // InitializeResources, reporting nothing.
  void AfterConstruction() override;
  // Reports nothing from here on; leaves the root's listeners and the collection.
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  // The style's own collection, usually null. Setting another one leaves the old one's
  // listeners, joins the new one's and resolves every resource again.
  TKelpCustomResourceCollection* Collection() const noexcept { return FCollection; }
  void STDMETHODCALLTYPE SetCollection(TKelpCustomResourceCollection* value) override;
  TKelpStyleColorsMap* Colors() const noexcept { return FColors.get(); }
  TKelpStyleFontsMap* Fonts() const noexcept { return FFonts.get(); }
  TKelpStyleIntegersMap* Integers() const noexcept { return FIntegers.get(); }
  TKelpStyleMarginsMap* Margins() const noexcept { return FMargins.get(); }
  TKelpStyleTexturesMap* Textures() const noexcept { return FTextures.get(); }
  // The control, form or window; told of changes when it listens (IKelpResourceChangeListener)
  // and asked for its collection (IKelpResourceCollection).
  TPersistent* Owner() const noexcept { return FOwner; }
  int TargetDPI() const noexcept { return FTargetDPI; }

  // --- The published resources: the accessors behind kpStyleColor and its kin ---
  TKelpResourceColor* GetColor(int index) const { return FColors->GetOrCreate(index); }
  TKelpResourceFont* GetFont(int index) const { return FFonts->GetOrCreate(index); }
  TKelpResourceInteger* GetInteger(int index) const { return FIntegers->GetOrCreate(index); }
  TKelpResourceMargins* GetMargins(int index) const { return FMargins->GetOrCreate(index); }
  TKelpResourceTexture* GetTexture(int index) const { return FTextures->GetOrCreate(index); }
  void SetColor(int index, TKelpResourceColor* value) { GetColor(index)->Assign(value); }
  void SetFont(int index, TKelpResourceFont* value) { GetFont(index)->Assign(value); }
  void SetInteger(int index, TKelpResourceInteger* value) { GetInteger(index)->Assign(value); }
  void SetMargins(int index, TKelpResourceMargins* value) { GetMargins(index)->Assign(value); }
  void SetTexture(int index, TKelpResourceTexture* value) { GetTexture(index)->Assign(value); }
  bool IsColorStored(int index) const { return !GetColor(index)->IsDefault(); }
  bool IsFontStored(int index) const { return !GetFont(index)->IsDefault(); }
  bool IsIntegerStored(int index) const { return !GetInteger(index)->IsDefault(); }
  bool IsMarginsStored(int index) const { return !GetMargins(index)->IsDefault(); }
  bool IsTextureStored(int index) const { return !GetTexture(index)->IsDefault(); }

  // --- Operations ---
  // Every resource resolves its master again, inside one update.
  void Refresh();
  // Refresh of every style that Control holds in a published object property. Properties whose
  // value is a component are skipped, and no other object is searched. Nothing for null.
  static void Refresh(TObject* control);

  // The provider chain: the style's collection, else the owner's, else the root (null once the
  // root is gone); that collection's answer, never Requester itself.
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override;
  TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override { return FCollection; }
  // One of the style's own resources changed: a change is reported. Anything else (a
  // collection's resource, or null for all) resolves every resource again inside one update.
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  // Every resource that can be recoloured takes Schema, inside one update.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;
  // The collection goes: the style lets go of it.
  void STDMETHODCALLTYPE Removed(TObject* object) override;

  // --- Overridables, in slot order ---
  // The five maps take Source's (colours, margins, textures, fonts, integers).
  virtual void AssignResources(TKelpStyle* source);
  // Empties the five maps, then InitializeResources.
  virtual void Reset();
  // Refresh(Sender) of the maps (colours, margins, textures, fonts, integers).
  virtual void DoResourceChanged(TObject* sender);
  // SetTargetDPI of the maps (colours, fonts, integers, margins, textures).
  virtual void DoSetTargetDPI(int value);

protected:
  // Binds the style's indexes to skin IDs; nothing here.
  virtual void InitializeResources() {}

public:
  // A new value reaches every resource and reports one change, inside one update.
  virtual void SetTargetDPI(int value);
  // Proc for every resource: colours, fonts, integers, margins, textures.
  virtual void EnumResources(const std::function<void(TKelpResource* resource)>& proc);

protected:
  // From another style: its collection and resources, then every resource at this style's
  // target DPI, and a change. Anything else raises the inherited conversion error.
  void DoAssign(TPersistent* source) override;
  // The owner hears ResourceChanged(style, null); what it changes meanwhile is not reported.
  void DoChanged(TKelpChanges changes) override;

private:
  TKelpCustomResourceCollection* FCollection = nullptr;
  TOwned<TKelpStyleColorsMap> FColors;
  TOwned<TKelpStyleFontsMap> FFonts;
  TOwned<TKelpStyleIntegersMap> FIntegers;
  TOwned<TKelpStyleMarginsMap> FMargins;
  TPersistent* FOwner;
  int FTargetDPI = 96;
  TOwned<TKelpStyleTexturesMap> FTextures;
};

// ---- Publishing ------------------------------------------------------------------------------

namespace KelpDetail {

template <int Index, auto Getter, auto Setter, auto IsStored>
consteval TPropInfo StyleResourceProperty(const wchar_t* name) {
  return kpIndexedStored<IsStored>(kpIndexedProperty<Index, Getter, Setter>(name));
}

}  // namespace KelpDetail

// The published resource Name of a style class, at Index of its kind's map.
template <int Index>
consteval TPropInfo kpStyleColor(const wchar_t* name) {
  return KelpDetail::StyleResourceProperty<Index, &TKelpStyle::GetColor, &TKelpStyle::SetColor,
                                           &TKelpStyle::IsColorStored>(name);
}
template <int Index>
consteval TPropInfo kpStyleFont(const wchar_t* name) {
  return KelpDetail::StyleResourceProperty<Index, &TKelpStyle::GetFont, &TKelpStyle::SetFont,
                                           &TKelpStyle::IsFontStored>(name);
}
template <int Index>
consteval TPropInfo kpStyleInteger(const wchar_t* name) {
  return KelpDetail::StyleResourceProperty<Index, &TKelpStyle::GetInteger, &TKelpStyle::SetInteger,
                                           &TKelpStyle::IsIntegerStored>(name);
}
template <int Index>
consteval TPropInfo kpStyleMargins(const wchar_t* name) {
  return KelpDetail::StyleResourceProperty<Index, &TKelpStyle::GetMargins, &TKelpStyle::SetMargins,
                                           &TKelpStyle::IsMarginsStored>(name);
}
template <int Index>
consteval TPropInfo kpStyleTexture(const wchar_t* name) {
  return KelpDetail::StyleResourceProperty<Index, &TKelpStyle::GetTexture, &TKelpStyle::SetTexture,
                                           &TKelpStyle::IsTextureStored>(name);
}
