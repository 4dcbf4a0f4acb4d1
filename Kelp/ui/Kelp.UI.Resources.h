#pragma once
// Skin resources: one typed, named piece of the look (a colour, a font, margins, an integer or a
// texture). A resource holds its own value or follows another resource named by a dotted skin ID
// ("Common.Colors.Text"): the owner's provider chain (IKelpResourceProvider) finds that resource,
// which becomes the master; the resource then shows the master's value and follows its changes.
//
// Lifecycle:
//   New<TKelpResourceColor>(owner)   constructs; AfterConstruction sets the defaults (nothing is
//                                    reported), resolves the master and joins the owner's
//                                    listeners (IKelpResourceChangeNotifier)
//   TKelpResource::Create(cls, owner) the same for a class record (streams, collections)
//   kpFree(resource)                 leaves the owner's listeners, tells its own listeners it is
//                                    removed (IKelpObjectRemoveNotify), drops its master
//
// Changes: every change goes through Changed of the lockable base; the delivery (DoChanged)
// flushes the caches, tells the dependents (the listeners: resources that follow this one, the
// font's colour) and then the owner (IKelpResourceChangeListener). A master chain never closes
// into a circle: a resolution that would close one leaves every resource of it without a master.
//
// Main thread only; resources are not locked (their listener lists lock themselves).
#include "Kelp.Classes.ListenerList.h"
#include "Kelp.Geometry.h"
#include "Kelp.Graphics.SkinImageSet.h"
#include "Kelp.Graphics.h"
#include "Kelp.ObjectLinks.h"
#include "Kelp.Utils.Common.h"
#include "Platform.TypInfo.h"

#include <string>
#include <vector>

class TKelpResource;
class TKelpGlyph;

// ---- Interfaces ------------------------------------------------------------------------------

// Styles, collections, their items, fonts and textures: the resource of ID whose class inherits
// ResourceClass, never Requester itself; null when there is none.
struct IKelpResourceProvider : public IPlatformUnknown {
  virtual TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass,
                                                 TObject* requester) = 0;
protected:
  ~IKelpResourceProvider() = default;
};
PLATFORM_INTERFACE_GUID(IKelpResourceProvider, 0xCBBB0C1E, 0xE002, 0x4BB3, 0x8B, 0xCC, 0x9F, 0x01, 0x44, 0x92, 0x8E,
                        0x43)

// Told that Resource (of Sender) changed; a null Resource means the set of resources changed.
struct IKelpResourceChangeListener : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) = 0;
protected:
  ~IKelpResourceChangeListener() = default;
};
PLATFORM_INTERFACE_GUID(IKelpResourceChangeListener, 0xCE4647B5, 0x37FB, 0x4955, 0xB5, 0x1C, 0x93, 0x97, 0xD3, 0x5C,
                        0x42, 0x01)

struct IKelpResourceChangeNotifier : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE ListenerAdd(IKelpResourceChangeListener* listener) = 0;
  virtual void STDMETHODCALLTYPE ListenerRemove(IKelpResourceChangeListener* listener) = 0;
protected:
  ~IKelpResourceChangeNotifier() = default;
};
PLATFORM_INTERFACE_GUID(IKelpResourceChangeNotifier, 0xEF29AFA5, 0x5C45, 0x44B0, 0x91, 0x5C, 0xF1, 0xC5, 0xB9, 0xD4,
                        0x0A, 0xE8)

// Controls that carry a glyph.
struct IKelpGlyph : public IPlatformUnknown {
  virtual TKelpGlyph* STDMETHODCALLTYPE GetGlyph() = 0;
protected:
  ~IKelpGlyph() = default;
};
PLATFORM_INTERFACE_GUID(IKelpGlyph, 0xF59A5559, 0x9DB6, 0x4DE7, 0xB0, 0xDC, 0xA2, 0x4A, 0x56, 0x4C, 0xD7, 0x8A)

// ---- Listener list ---------------------------------------------------------------------------

// The dependents of a resource or collection. Each broadcast calls, in list order, every listener
// that answers its interface (none of them under the list's lock); what a listener raises ends
// the broadcast and reaches the caller.
class TKelpResourceListenerList : public TKelpListenerList {
  PLATFORM_CLASS(TKelpResourceListenerList, TKelpListenerList)
public:
  void BeginUpdate();                                              // IKelpUpdateLock
  void EndUpdate();                                                // IKelpUpdateLock
  void Removed(TObject* sender);                                   // IKelpObjectRemoveNotify
  void ResourceChanged(TObject* sender, TKelpResource* resource);  // IKelpResourceChangeListener
};

// ---- TKelpResource ---------------------------------------------------------------------------

class TKelpResource : public TKelpLockablePersistent,
                      public IKelpResourceChangeNotifier,
                      public IKelpResourceChangeListener,
                      public IKelpObjectRemoveNotify {
  PLATFORM_CLASS(TKelpResource, TKelpLockablePersistent)
  PLATFORM_CREATABLE_BY_CLASS
  KELP_NONCOUNTED_UNKNOWN
public:
  // The change flag of every change of a resource.
  static constexpr TKelpChanges kChanged = 1;
  static constexpr int kMinTargetDPI = 48;
  static constexpr int kMaxTargetDPI = 480;

  // --- Construction ---
  explicit TKelpResource(TPersistent* owner = nullptr);
  ~TKelpResource() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // A new resource of ResourceClass with Owner, as New does for a typed class. EInvalidCast for
  // a class that is not a resource, EInvalidOperation for one that cannot be made.
  static TKelpResource* Create(TClass resourceClass, TPersistent* owner);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  const std::wstring& ID() const noexcept { return FID; }
  const std::wstring& DefaultID() const noexcept { return FDefaultID; }
  // While ID is the default, ID follows the new default too.
  void SetDefaultID(const std::wstring& value);
  TKelpResourceListenerList* Listeners() const noexcept { return FListeners.get(); }
  TKelpResource* Master() const noexcept { return FMaster; }
  TPersistent* Owner() const noexcept { return FOwner; }
  int TargetDPI() const noexcept { return FTargetDPI; }
  // Clamped to 48..480; a new value calls TargetDPIChanged. Never raises.
  void SetTargetDPI(int value);

  // --- Operations ---
  // Neither the ID nor the value is stored.
  bool IsDefault() const { return !IsIDStored() && !IsValueStored(); }
  // Other is a resource of the same resource class with an equal value.
  bool Equals(TKelpResource* other);
  // The ID, " - " when there is a value text too, then the value text.
  std::wstring ToString() const;
  // The master for ID through the owner's provider (none without ID or provider). EInvalidCast
  // "Invalid class typecast" when the provider answers an object that is not a resource of
  // GetResourceClass. Never the resource itself, nor one that is being destroyed. A candidate
  // whose IDs lead back here is refused, and every resource of that circle lets go of its master;
  // one whose masters lead back here is refused.
  void ResolveMaster();

  void STDMETHODCALLTYPE ListenerAdd(IKelpResourceChangeListener* listener) override;
  void STDMETHODCALLTYPE ListenerRemove(IKelpResourceChangeListener* listener) override;
  // BeginUpdate, FlushCache, DoResourceChanged, EndUpdate.
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  // The master goes away: resolved again.
  void STDMETHODCALLTYPE Removed(TObject* object) override;

  // --- Overridables, in slot order ---
protected:
  // The kind's settings from Source (of the same resource class); the value only with AssignValue.
  virtual void AssignCore(TKelpResource* source, bool assignValue) = 0;

public:
  virtual void FlushCache() {}
  // FlushCache, then ResolveMaster.
  virtual void Refresh();

protected:
  // After the master was replaced; the base reports a change.
  virtual void MasterChanged();

public:
  // ID := DefaultID; the kinds also forget their value and flags.
  virtual void Reset();
  // A null Resource: the master is resolved again; the master: a change is reported; anything
  // else is ignored.
  virtual void DoResourceChanged(TObject* sender, TKelpResource* resource);

protected:
  // The base flushes the caches.
  virtual void TargetDPIChanged();

public:
  virtual bool IsEqual(TKelpResource* other) = 0;
  // The class a master must inherit from: the resource's own.
  virtual TClass GetResourceClass() const { return ClassType(); }

protected:
  // The construction-time defaults, then Reset and FlushCache, inside one update.
  virtual void ResetToDefaults();

public:
  // ID differs from DefaultID.
  virtual bool IsIDStored() const { return FID != FDefaultID; }
  // The base: the resource has no master.
  virtual bool IsValueStored() const { return FMaster == nullptr; }
  // A new ID resolves the master again.
  virtual void SetID(const std::wstring& value);
  virtual std::wstring ValueToString() const { return {}; }
  // A resource of the same class without owner, assigned from this one.
  virtual TOwned<TKelpResource> Clone();
  // ToString, left-aligned, vertically centred and cut with an ellipsis, in Rect narrowed by 2
  // pixels on the left and right, with a clear brush.
  virtual void DrawPreview(TCanvas* canvas, const RECT& rect);
  // Sets the default ID (SetDefaultID).
  virtual void InitializeDefaults(const std::wstring& defaultID);
  // The class name without the text "TKelpResource": "Color" for TKelpResourceColor.
  virtual std::wstring GetTypeName() const;

protected:
  // From a resource of the same resource class: its ID, then AssignCore with the value when the
  // ID is empty, then a change. Resources of another class are ignored; anything else raises the
  // inherited conversion error.
  void DoAssign(TPersistent* source) override;
  void DoChanged(TKelpChanges changes) override;
  // Leaves the old master's listeners, joins the new one's, MasterChanged; inside one update.
  void SetMaster(TKelpResource* value);
  // The owner's provider's answer (IKelpResourceProvider of fonts and textures); null without one.
  TObject* GetOwnerResource(const std::wstring& id, TClass resourceClass, TObject* requester) const;
  // The text part of DrawPreview: ToString into Rect narrowed by 2 pixels on either side.
  void DrawPreviewText(TCanvas* canvas, const RECT& rect);
  // A swatch of Color in the square at Rect's left, the text in the rest.
  void DrawPreviewWithSwatch(TCanvas* canvas, const RECT& rect, TAlphaColor color);

private:
  std::wstring FID;
  std::wstring FDefaultID;
  TOwned<TKelpResourceListenerList> FListeners;
  TKelpResource* FMaster = nullptr;
  TPersistent* FOwner;
  int FTargetDPI = 96;

  // The resource the owner's provider answers for ID; null without one. A provider's answer that
  // is not a resource of GetResourceClass raises EInvalidCast when Checked, else counts as none.
  TKelpResource* LookUpMaster(bool checked) const;
  // Following the masters / the IDs from Candidate comes back to this resource.
  bool MastersLeadHere(const TKelpResource* candidate) const;
  bool IDsLeadHere(const TKelpResource* candidate) const;
  void ReleaseCircle(TKelpResource* candidate);
  void AttachOwner(TPersistent* owner);
  void JoinOwner();
};

// ---- Simple kinds ----------------------------------------------------------------------------

// A resource with one value of T. The value equal to GetDefaultValue counts as unset; the
// resolved value (GetValue) is the master's, else DefaultValue while unset, else Value. Setting
// a value detaches the resource from the ID it followed.
template <class T>
class TKelpResourceSimple : public TKelpResource {
  PLATFORM_CLASS_NAMED(TKelpResourceSimple, TKelpResource, L"TKelpResourceSimple<T>")
public:
  using TKelpResource::InitializeDefaults;
  using TKelpResource::TKelpResource;

  // --- Properties ---
  const T& Value() const noexcept { return FValue; }
  // When the resource has an ID or Value differs: stores it, clears the ID, reports a change.
  void SetValue(const T& value);
  const T& DefaultValue() const noexcept { return FDefaultValue; }

  // --- Overridables ---
  virtual bool IsEqualValues(const T& a, const T& b) const;
  // The value that marks Value as unset.
  virtual T GetDefaultValue() const { return T{}; }
  virtual T GetValue() const;
  // The default ID and value; an unset value stays unset.
  virtual void InitializeDefaults(const std::wstring& defaultID, const T& defaultValue);

  bool IsEqual(TKelpResource* other) override;
  // No master, a value set and different from DefaultValue.
  bool IsValueStored() const override;
  void Reset() override;

protected:
  void AssignCore(TKelpResource* source, bool assignValue) override;
  void ResetToDefaults() override;
  bool IsUnset() const { return IsEqualValues(FValue, GetDefaultValue()); }

private:
  T FValue{};
  T FDefaultValue{};
};

extern template class TKelpResourceSimple<TAlphaColor>;
extern template class TKelpResourceSimple<RECT>;
extern template class TKelpResourceSimple<int>;

// A colour, finished with its opacity and, for an own value, its colour schema.
class TKelpResourceColor : public TKelpResourceSimple<TAlphaColor>, public IKelpColorSchema {
  PLATFORM_CLASS(TKelpResourceColor, TKelpResourceSimple<TAlphaColor>)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpResourceSimple::InitializeDefaults;
  using TKelpResourceSimple::TKelpResourceSimple;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  TKelpBoolean AllowColoration() const noexcept { return FAllowColoration; }
  void SetAllowColoration(TKelpBoolean value);
  uint8_t Opacity() const noexcept { return FOpacity; }
  void SetOpacity(uint8_t value);
  const TKelpColorSchema& ColorSchema() const noexcept { return FColorSchema; }
  // Kept for the owner; the resolution does not read it.
  bool DefaultAllowColoration() const noexcept { return FDefaultAllowColoration; }

  // --- Operations ---
  // InitializeDefaults(DefaultID, Default) with the given default coloration.
  void InitializeDefaults(const std::wstring& defaultID, bool allowColoration);
  // The default value is Color with alpha 255, never tinted by default.
  void InitializeDefaultColor(const std::wstring& defaultID, TColor color);
  TColor GetAsColor() const { return GetValue().ToColor(); }
  // Value := Color with alpha 255.
  void SetAsColor(TColor color) { SetValue(TAlphaColor::FromColor(color, 255)); }
  // Own AllowColoration True, or Default and the master's answer (True without one).
  bool IsColorationAllowed() const;
  // A new schema is kept; a change is reported when the colour has a value of its own.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;

  // --- Overrides ---
  TAlphaColor GetDefaultValue() const override { return TAlphaColor::Default; }
  // The simple resolution, its alpha scaled by Opacity (Default counts as alpha 255), an own
  // value tinted by the schema when coloration is allowed. Cached until FlushCache.
  TAlphaColor GetValue() const override;
  void FlushCache() override { FValueCache = TAlphaColor::Default; }
  bool IsEqual(TKelpResource* other) override;
  void Reset() override;
  // "None", "Default" or AARRGGBB of the unfinished value, with " (50%)" below full opacity.
  std::wstring ValueToString() const override;
  // A swatch of the colour, then the text.
  void DrawPreview(TCanvas* canvas, const RECT& rect) override;

protected:
  void AssignCore(TKelpResource* source, bool assignValue) override;

private:
  mutable TAlphaColor FValueCache = TAlphaColor::Default;
  TKelpBoolean FAllowColoration = TKelpBoolean::Default;
  uint8_t FOpacity = 255;
  TKelpColorSchema FColorSchema = TKelpColorSchema::Default();
  bool FDefaultAllowColoration = false;

  // The stored tests of the published properties.
  bool IsAllowColorationStored() const { return FAllowColoration != TKelpBoolean::Default; }
  bool IsOpacityStored() const { return FOpacity != 255; }
};

// Four margins in one rectangle (Left, Top, Right, Bottom), each 0 or more; never unset.
class TKelpResourceMargins : public TKelpResourceSimple<RECT> {
  PLATFORM_CLASS(TKelpResourceMargins, TKelpResourceSimple<RECT>)
public:
  using TKelpResourceSimple::TKelpResourceSimple;
  static const TPublishedProperties* PublishedProperties();

  // The common value of the four sides, 0 when they differ; setting it sets all four.
  int All() const;
  void SetAll(int value);
  // Each side of the resolved rectangle; setting one (below 0: 0) changes only that side.
  int Left() const { return GetValue().left; }
  int Top() const { return GetValue().top; }
  int Right() const { return GetValue().right; }
  int Bottom() const { return GetValue().bottom; }
  void SetLeft(int value);
  void SetTop(int value);
  void SetRight(int value);
  void SetBottom(int value);

  RECT GetDefaultValue() const override { return DefaultValue(); }
  // "1,2,3,4".
  std::wstring ValueToString() const override;

private:
  void SetSide(LONG RECT::*side, int value);
};

class TKelpResourceInteger : public TKelpResourceSimple<int> {
  PLATFORM_CLASS(TKelpResourceInteger, TKelpResourceSimple<int>)
public:
  using TKelpResourceSimple::TKelpResourceSimple;
  static const TPublishedProperties* PublishedProperties();

  std::wstring ValueToString() const override { return std::to_wstring(GetValue()); }
};

// ---- Font ------------------------------------------------------------------------------------

// The attributes a font holds itself; the others come from the master or the platform default.
using TKelpResourceFontAssignedValues = uint8_t;
constexpr TKelpResourceFontAssignedValues rfavName = 1;
constexpr TKelpResourceFontAssignedValues rfavColor = 2;
constexpr TKelpResourceFontAssignedValues rfavHeight = 4;
constexpr TKelpResourceFontAssignedValues rfavQuality = 8;
constexpr TKelpResourceFontAssignedValues rfavStyle = 16;

// A font: each attribute from the font when assigned, else from the master, else from the
// platform's default font (its height taken at 96 DPI). Heights are meant for 96 DPI; the
// platform font it makes (GetFont) has the height for TargetDPI. Its colour is an owned colour
// resource that holds an own value or follows ColorID.
class TKelpResourceFont : public TKelpResource, public IKelpResourceProvider, public IKelpColorSchema {
  PLATFORM_CLASS(TKelpResourceFont, TKelpResource)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpResource::TKelpResource;
  ~TKelpResourceFont() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  // Removing rfavColor clears the colour resource's ID and value.
  TKelpResourceFontAssignedValues AssignedValues() const noexcept { return FAssignedValues; }
  void SetAssignedValues(TKelpResourceFontAssignedValues value);
  // The resolved attributes; each setter also adds its flag to AssignedValues.
  std::wstring Name() const;
  void SetName(const std::wstring& value);
  int Height() const;
  void SetHeight(int value);
  TFontQuality Quality() const;
  void SetQuality(TFontQuality value);
  TFontStyles Style() const;
  void SetStyle(TFontStyles value);
  // Default when neither the font nor a master has one.
  TAlphaColor Color() const;
  void SetColor(TAlphaColor value);
  std::wstring ColorID() const;
  void SetColorID(const std::wstring& value);
  // Points: -MulDiv(Height, 72, 96); setting it sets Height := -MulDiv(Size, 96, 72).
  int Size() const;
  void SetSize(int value);
  // The colour resource's coloration flag (Default reads as True).
  bool AllowColoration() const;
  void SetAllowColoration(bool value);
  TKelpResourceColor* ColorResource() const noexcept { return FColorResource.get(); }
  // The platform font of the resolved attributes at TargetDPI, made on first use.
  TFont* GetFont() const;

  // --- Operations ---
  // Font takes the platform font (exact height) and the resolved colour.
  void AssignTo(TFont* font);
  // The size of Text in this font on the measuring canvas. Raises what the canvas raises.
  SIZE MeasureSize(const std::wstring& text) const;
  // The owner's provider's answer (the colour resource asks here).
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override;
  // Passed to the colour resource.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;

  // --- Overrides ---
  void FlushCache() override;
  void Reset() override;
  // The colour resource reports here: without an ID or value of its own it drops rfavColor.
  // A null Resource also resolves the colour's master again.
  void DoResourceChanged(TObject* sender, TKelpResource* resource) override;
  bool IsEqual(TKelpResource* other) override;
  // Height, Style, Name or the colour assigned (the quality does not count).
  bool IsValueStored() const override;
  // "Tahoma, 9pt".
  std::wstring ValueToString() const override;
  // A swatch of the colour, then the text.
  void DrawPreview(TCanvas* canvas, const RECT& rect) override;


protected:
  // A platform font is copied (colour, height, style, quality, name), each as assigned.
  void DoAssign(TPersistent* source) override;
  void AssignTo(TPersistent* dest) override;
  // The resolved height, name, style, quality and colour and the source's AssignedValues.
  void AssignCore(TKelpResource* source, bool assignValue) override;
  void ResetToDefaults() override;

private:
  mutable TOwned<TFont> FFontCache;
  mutable TAlphaColor FColorCache = TAlphaColor::Default;
  TKelpResourceFontAssignedValues FAssignedValues = 0;
  int FHeight = 0;
  std::wstring FName;
  TFontQuality FQuality = fqDefault;
  TFontStyles FStyle = 0;
  TOwned<TKelpResourceColor> FColorResource;

  // The stored tests of the published properties.
  bool IsAllowColorationStored() const { return !AllowColoration(); }
  bool IsColorStored() const { return (FAssignedValues & rfavColor) != 0 && FColorResource->ID().empty(); }
  bool IsColorIDStored() const { return (FAssignedValues & rfavColor) != 0 && !FColorResource->ID().empty(); }
  bool IsHeightStored() const { return (FAssignedValues & rfavHeight) != 0; }
  bool IsNameStored() const { return (FAssignedValues & rfavName) != 0; }
  bool IsQualityStored() const { return (FAssignedValues & rfavQuality) != 0; }
  bool IsStyleStored() const { return (FAssignedValues & rfavStyle) != 0; }

  TKelpResourceFont* MasterFont() const { return static_cast<TKelpResourceFont*>(Master()); }
  // Adds Flag, then runs Change, inside one update; reports a change.
  template <class TChange>
  void SetAssigned(TKelpResourceFontAssignedValues flag, TChange&& change);
};

// ---- Texture ---------------------------------------------------------------------------------

// A skin image set: the texture's own (Overriden: it has no master, and then it owns ImageSet)
// or its master's. Image is the item of the set for TargetDPI, held by a counted reference;
// ScaleDPI is the DPI to which the image's 96-DPI layout values scale.
class TKelpResourceTexture : public TKelpResource, public IKelpResourceProvider, public IKelpColorSchema {
  PLATFORM_CLASS(TKelpResourceTexture, TKelpResource)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpResource::TKelpResource;
  // Lets go of the set and the image.
  ~TKelpResourceTexture() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  TKelpBoolean AllowColoration() const noexcept { return FAllowColoration; }
  void SetAllowColoration(TKelpBoolean value);
  const TKelpColorSchema& ColorSchema() const noexcept { return FColorSchema; }
  TKelpSkinImageSetItem* Image() const noexcept { return FImage; }
  // The own set; null while the texture has a master.
  TKelpSkinImageSet* ImageSet() const noexcept { return FImageSet.get(); }
  // The own set, else the master's effective set.
  TKelpSkinImageSet* EffectiveImageSet() const;
  int ScaleDPI() const noexcept { return FScaleDPI; }
  TKelpBoolean Scalable() const noexcept { return FScalable; }
  void SetScalable(TKelpBoolean value);
  // Own True or False; Default: True without a master, else the master's answer.
  bool IsScalable() const;
  // No master. True clears the ID (the texture keeps its own image); False follows DefaultID.
  bool Overriden() const noexcept { return Master() == nullptr; }
  void SetOverriden(bool value);

  // --- Drawing ---
  // One frame of Image into Rect, its borders and tiles at ScaleDPI, as wide as GetImageMargins
  // reports them; nothing without an image. Raises what TKelpSkinImage::Draw raises.
  void Draw(TCanvas* canvas, const RECT& rect, int frameIndex, bool enabled = true, uint8_t alpha = 255);
  // The frame drawn so that the picture's border on each side not in Borders falls outside Rect
  // (the canvas is clipped to Rect); with all four sides, or no margins, a plain Draw.
  void DrawWithBorders(TCanvas* canvas, const RECT& rect, int frameIndex, TKelpBorders borders);
  // Image's frame size, content offsets and nine-part margins scaled from 96 to ScaleDPI; zero
  // without an image.
  SIZE GetFrameSize() const;
  RECT GetContentOffsets() const;
  RECT GetImageMargins() const;

  // --- Operations ---
  // Overriden, then the own set holds just the bitmap for Dpi. Raises what the set raises.
  void LoadFromBitmap(TBitmap* bitmap, int dpi);
  // The streamed image data: the own set as a skin image set stream, stored while the texture
  // is overriden and has no ID. Reading makes it overriden first; it raises what the set's
  // reader raises.
  bool IsDataStored() const { return Overriden() && ID().empty(); }
  void ReadData(TStream& stream);
  void WriteData(TStream& stream);
  // The owner's provider's answer.
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override;
  // A new schema is kept and the image picked again.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;

  // --- Overridables ---
  // The item for TargetDPI: without a master from the own set (tinted by the schema when
  // coloration applies: AllowColoration, or for Default the set's 96-DPI picture's own flag);
  // with one the master's answer for AllowColoration, or the texture's own when Default.
  virtual TKelpSkinImageSetItem* GetImage(int targetDPI, TKelpBoolean allowColoration);
  // Image's frame option; 0 without an image.
  virtual uint8_t GetFrameOption() const;

  // --- Overrides ---
  void Reset() override;
  void DoResourceChanged(TObject* sender, TKelpResource* resource) override;
  // The effective image sets are equal.
  bool IsEqual(TKelpResource* other) override;
  // Own image data to stream, or an own Scalable.
  bool IsValueStored() const override;
  // "20x21" of the frame size, "No Image" without a picture.
  std::wstring ValueToString() const override;

protected:
  // Another texture through the resource assignment; anything else (a bitmap, a skin image)
  // goes to the own set, which a null source clears.
  void DoAssign(TPersistent* source) override;
  void AssignCore(TKelpResource* source, bool assignValue) override;
  void MasterChanged() override;
  void ResetToDefaults() override;
  void TargetDPIChanged() override;
  // Picks Image for TargetDPI and sets ScaleDPI; never while destroying.
  void UpdateImage();

private:
  TKelpBoolean FAllowColoration = TKelpBoolean::Default;
  TKelpColorSchema FColorSchema = TKelpColorSchema::Default();
  TKelpSkinImageSetItem* FImage = nullptr;
  int FScaleDPI = 96;
  TOwned<TKelpSkinImageSet> FImageSet;
  TKelpBoolean FScalable = TKelpBoolean::Default;

  // The stored tests of the published properties.
  bool IsAllowColorationStored() const { return FAllowColoration != TKelpBoolean::Default; }
  bool IsScalableStored() const { return FScalable != TKelpBoolean::Default; }

  TKelpResourceTexture* MasterTexture() const { return static_cast<TKelpResourceTexture*>(Master()); }
  void ImageSetChanged(TObject* sender, TKelpChanges changes);
};

// A texture that draws one chosen frame, stretched smoothly into any rectangle.
class TKelpGlyph : public TKelpResourceTexture {
  PLATFORM_CLASS(TKelpGlyph, TKelpResourceTexture)
public:
  using TKelpResourceTexture::Draw;
  using TKelpResourceTexture::TKelpResourceTexture;
  static const TPublishedProperties* PublishedProperties();

  int FrameIndex() const noexcept { return FFrameIndex; }
  // Below 0: 0; with a picture, above its last frame: the last frame. A change is reported.
  void SetFrameIndex(int value);

  // Frame FrameIndex rendered at its own size (with Enabled, opaque), then blended into Rect
  // with Alpha and smooth scaling. Raises what drawing the image and blending raise.
  void Draw(TCanvas* canvas, const RECT& rect, bool enabled, uint8_t alpha);

  // A glyph follows textures.
  TClass GetResourceClass() const override { return TKelpResourceTexture::StaticClassType(); }

private:
  int FFrameIndex = 0;

  // The stored tests of the published properties.
  bool IsFrameIndexStored() const { return FFrameIndex != 0; }
};

// ---- Registry and routines -------------------------------------------------------------------

// The resource classes that skins may name, in registration order. Register also enters the
// class into the platform's class registry (kpRegisterClass), Unregister takes it out; the list
// is made with the first class and freed with the last. Main thread only.
class TKelpResourceClassRepository {
public:
  TKelpResourceClassRepository() = delete;

  // Raises what kpRegisterClass raises; a class registered already is not listed twice.
  static void Register(TClass resourceClass);
  static void Unregister(TClass resourceClass);
  static int Count() noexcept;
  // EArgumentOutOfRangeException outside 0..Count - 1.
  static TClass Items(int index);
};

// Every published object property of Object whose value is an object but no component: a value
// that answers IKelpColorSchema takes Schema, any other is searched the same way. Nothing for a
// null Object.
void kpApplyColorSchemaToPublished(TObject* object, const TKelpColorSchema& schema);
