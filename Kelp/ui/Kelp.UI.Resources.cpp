/*
 * Implements skin resources (colours, margins, integers, fonts, textures, glyphs) that either hold
 * their own value or follow a master found by ID through their owner's provider. A change of ID
 * resolves the master again, and a change of value flushes the caches, then reaches the listeners
 * and the owner; followers listen to their master, so changes travel down the chain. Getters walk
 * up the same chain to the first resource with an answer. Setters gather their steps in one
 * update, so listeners hear of finished states. A registry of resource classes and a walk that
 * recolours published properties complete it.
 */
#include "Kelp.UI.Resources.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Fonts.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The DPI at which heights and margins are expressed. It is also the target DPI a new resource
// starts with, the DPI of the base image in a texture's set, and the unscaled value of FScaleDPI.
constexpr int kBaseDPI = 96;

constexpr std::wstring_view FontQualityNames[] = {
    L"fqDefault", L"fqDraft", L"fqProof", L"fqNonAntialiased", L"fqAntialiased", L"fqClearType", L"fqClearTypeNatural"};

constexpr std::wstring_view FontStyleNames[] = {L"fsBold", L"fsItalic", L"fsUnderline", L"fsStrikeOut"};

constexpr std::wstring_view FontAssignedValueNames[] = {L"rfavName", L"rfavColor", L"rfavHeight", L"rfavQuality",
                                                        L"rfavStyle"};

IKelpResourceProvider* ProviderOf(TPersistent* owner) { return kpSupports<IKelpResourceProvider>(owner); }

// What a font has that is not its own and has no master: the platform's default font, its
// height taken back from the screen's DPI to 96.
struct TFontDefaults {
  std::wstring Name;
  int Height;
  TFontQuality Quality;
  TFontStyles Style;
};

// Builds a temporary TFont on each call and keeps nothing, so a later change of the platform's
// default is picked up by the next call. A height of -15 at 120 DPI comes back as -12.
TFontDefaults PlatformFontDefaults() {
  TOwned<TFont> font = MakeOwned<TFont>();
  return {font->Name(), kpDpiUnscale(font->Height(), font->PixelsPerInch()), font->Quality(), font->Style()};
}

// A font attribute: the font's own when assigned, else the master's, else the platform's.
template <class T>
T ResolveFontAttribute(bool assigned, const T& own, const TKelpResourceFont* master,
                       T (TKelpResourceFont::*ofMaster)() const, T TFontDefaults::*ofDefaults) {
  // The master is asked through its own getter, which repeats these three steps there, so the
  // nearest assigned value in the chain wins. The platform font is made only when the last master
  // has no value either.
  if (assigned)
    return own;
  if (master != nullptr)
    return (master->*ofMaster)();
  return PlatformFontDefaults().*ofDefaults;
}

// RECT has no operator==, so this overload must exist beside the template: overload resolution
// prefers a plain function to a template on an equal match.
bool SameValue(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
template <class T>
bool SameValue(const T& a, const T& b) {
  return a == b;
}

bool IsEmptyMargins(const RECT& margins) {
  return margins.left == 0 && margins.top == 0 && margins.right == 0 && margins.bottom == 0;
}

}  // namespace

// ---- TKelpResourceListenerList -------------------------------------------------------------------

void TKelpResourceListenerList::BeginUpdate() {
  ForEach<IKelpUpdateLock>([](IKelpUpdateLock* listener) { listener->BeginUpdate(); });
}

void TKelpResourceListenerList::EndUpdate() {
  ForEach<IKelpUpdateLock>([](IKelpUpdateLock* listener) { listener->EndUpdate(); });
}

void TKelpResourceListenerList::Removed(TObject* sender) {
  ForEach<IKelpObjectRemoveNotify>([&](IKelpObjectRemoveNotify* listener) { listener->Removed(sender); });
}

void TKelpResourceListenerList::ResourceChanged(TObject* sender, TKelpResource* resource) {
  ForEach<IKelpResourceChangeListener>(
      [&](IKelpResourceChangeListener* listener) { listener->ResourceChanged(sender, resource); });
}

// ---- TKelpResource -------------------------------------------------------------------------------

TKelpResource::TKelpResource(TPersistent* owner)
    : FListeners(MakeOwned<TKelpResourceListenerList>()), FOwner(owner) {}

TKelpResource::~TKelpResource() = default;

// The defaults are set here and not in the constructor, because virtual calls made in a base
// constructor would not reach the overrides of the derived kinds. The font, for instance, makes
// its colour resource in ResetToDefaults.
void TKelpResource::AfterConstruction() {
  inherited::AfterConstruction();
  // Nothing is reported while the defaults are set.
  BeginUpdate();
  try {
    FTargetDPI = kBaseDPI;
    ResetToDefaults();
    // Needed although Reset sets the ID: SetID returns early when the ID is the same as before,
    // and then no master would have been looked for.
    ResolveMaster();
  } catch (...) {
    // The update opened above must be closed on the failing path too, before the exception goes
    // on.
    CancelUpdate();
    throw;
  }
  CancelUpdate();
  // Joins last, so the owner's notifications cannot reach a resource whose defaults are only
  // partly set.
  JoinOwner();
}

// The order matters. The resource first leaves its owner's listeners, then tells its followers,
// whose Removed resolves again; the IsDestroying test in ResolveMaster keeps them from picking
// this resource a second time. Last it leaves its own master, which would otherwise keep a
// listener that no longer exists.
void TKelpResource::BeforeDestruction() {
  BeginUpdate();  // never ended: nothing is reported any more
  inherited::BeforeDestruction();
  if (auto* notifier = kpSupports<IKelpResourceChangeNotifier>(FOwner))
    notifier->ListenerRemove(this);
  FListeners->Removed(this);
  SetMaster(nullptr);
}

// Raises EInvalidCast for null and for a class that is not a resource, which is what permits the
// static_cast below. The new object is held by TOwned until the owner is attached, so a failure
// there frees it; after that the caller owns it.
TKelpResource* TKelpResource::Create(TClass resourceClass, TPersistent* owner) {
  if (resourceClass == nullptr || !resourceClass->InheritsFrom(StaticClassType()))
    throw EInvalidCast(L"Invalid class typecast");
  TOwned<TKelpResource> resource(static_cast<TKelpResource*>(resourceClass->Create()));
  resource->AttachOwner(owner);
  return resource.release();
}

// The class record's factory made the resource without owner; a fresh resource has no ID, so
// there is no master to look for yet.
void TKelpResource::AttachOwner(TPersistent* owner) {
  FOwner = owner;
  JoinOwner();
}

void TKelpResource::JoinOwner() {
  if (auto* notifier = kpSupports<IKelpResourceChangeNotifier>(FOwner))
    notifier->ListenerAdd(this);
}

HRESULT STDMETHODCALLTYPE TKelpResource::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpResourceChangeNotifier, IKelpResourceChangeListener, IKelpObjectRemoveNotify>(this, iid,
                                                                                                          obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// A resource that still follows its default ID moves along with the default; one that was given
// another ID keeps it and meets the new default only at the next Reset. With ID and default both
// "A", setting "B" changes both; with ID "X" only the default becomes "B". A fresh resource has
// both empty, so it takes the first default at once.
void TKelpResource::SetDefaultID(const std::wstring& value) {
  if (FID == FDefaultID) {
    FDefaultID = value;
    SetID(FDefaultID);
  } else {
    FDefaultID = value;
  }
}

void TKelpResource::SetTargetDPI(int value) {
  // Clamping comes before the comparison, so a value beyond the limits counts as the limit itself
  // and repeating it does nothing. This base reports no change for a new DPI; a texture does so
  // through UpdateImage when another image is chosen.
  value = std::clamp(value, kMinTargetDPI, kMaxTargetDPI);
  if (value == FTargetDPI)
    return;
  FTargetDPI = value;
  TargetDPIChanged();
}

// The classes are compared first because the IsEqual overrides cast the other resource to their
// own kind without a test.
bool TKelpResource::Equals(TKelpResource* other) {
  return other != nullptr && other->GetResourceClass() == GetResourceClass() && IsEqual(other);
}

std::wstring TKelpResource::ToString() const {
  const std::wstring value = ValueToString();
  return FID + (!FID.empty() && !value.empty() ? L" - " : L"") + value;
}

// Answers which resource the ID names now, without touching FMaster. The resource passes itself as
// requester, so that a provider can avoid handing it back as its own master. An answer of the
// wrong kind raises when checked is true; the circle walks pass false, so that a bad ID elsewhere
// in the chain merely ends the walk.
TKelpResource* TKelpResource::LookUpMaster(bool checked) const {
  IKelpResourceProvider* provider = FID.empty() ? nullptr : ProviderOf(FOwner);
  if (provider == nullptr)
    return nullptr;
  TObject* found = provider->GetResource(FID, GetResourceClass(), const_cast<TKelpResource*>(this));
  if (found != nullptr && !found->InheritsFrom(GetResourceClass())) {
    if (checked)
      throw EInvalidCast(L"Invalid class typecast");
    return nullptr;
  }
  return static_cast<TKelpResource*>(found);
}

// The masters always form chains without circles: a link is made only when this walk does not
// come back here, so it ends.
bool TKelpResource::MastersLeadHere(const TKelpResource* candidate) const {
  for (const TKelpResource* master = candidate; master != nullptr; master = master->FMaster)
    if (master == this)
      return true;
  return false;
}

// The IDs may name each other in a circle that does not pass here: the walk runs two steps for
// every one of a second walker, which it meets inside such a circle after having passed each of
// its resources.
bool TKelpResource::IDsLeadHere(const TKelpResource* candidate) const {
  // Two traces. If A names B, B names C and C names B, starting at A the fast walker goes to C,
  // then C again, while the slow one goes to B, then C: they meet and the answer is false. If A
  // names B and B names this resource, the fast walker arrives here in its second step and the
  // answer is true.
  const TKelpResource* slow = candidate;
  const TKelpResource* fast = candidate;
  while (fast != nullptr && fast != this) {
    fast = fast->LookUpMaster(false);
    // The first of the two steps is tested by itself; otherwise the fast walker could jump over
    // this resource and miss the circle. The slow walker needs no null test, as it steps only
    // where the fast one has already been.
    if (fast == nullptr || fast == this)
      break;
    fast = fast->LookUpMaster(false);
    slow = slow->LookUpMaster(false);
    if (fast == slow)
      break;
  }
  return fast == this;
}

// The IDs from Candidate lead back here: every resource on the way that still follows a master
// resolves again, finds the same circle and lets go too. Each of those calls drops one master,
// so they end.
void TKelpResource::ReleaseCircle(TKelpResource* candidate) {
  for (TKelpResource* member = candidate; member != nullptr && member != this; member = member->LookUpMaster(false))
    if (member->FMaster != nullptr)
      member->ResolveMaster();
}

// Makes FMaster agree with the ID, or leaves it null. Example: A follows B, and B is now given A's
// ID. B finds candidate A, whose IDs lead back to B, so B drops its master; ReleaseCircle then
// makes A resolve, which finds the same circle and lets go of B. Both end up without a master.
void TKelpResource::ResolveMaster() {
  TKelpResource* candidate = LookUpMaster(true);
  // A provider may still hold a resource that is being destroyed, for example while its followers
  // handle Removed. Following it again would leave a dangling master.
  if (candidate == this || (candidate != nullptr && candidate->IsDestroying()))
    candidate = nullptr;
  if (candidate != nullptr && IDsLeadHere(candidate)) {
    // The own link goes before the others are asked to resolve. When their walks come round to
    // this resource they find it without a master and do not call it again, which keeps the mutual
    // calls finite.
    SetMaster(nullptr);
    ReleaseCircle(candidate);
    return;
  }
  // A link that the IDs no longer explain (a provider whose resources changed) must not close a
  // circle of masters either.
  if (candidate != nullptr && MastersLeadHere(candidate))
    candidate = nullptr;
  SetMaster(candidate);
}

// The one place where FMaster is written, so the link and the listener entry at the master stay
// paired. MasterChanged runs after the new link is in place, since overrides read Master() to
// decide what to do. Setting the same master again does nothing and reports nothing.
void TKelpResource::SetMaster(TKelpResource* value) {
  if (value == FMaster)
    return;
  kpUpdating(*this, [&] {
    if (FMaster != nullptr)
      FMaster->ListenerRemove(this);
    FMaster = value;
    if (FMaster != nullptr)
      FMaster->ListenerAdd(this);
    MasterChanged();
  });
}

TObject* TKelpResource::GetOwnerResource(const std::wstring& id, TClass resourceClass, TObject* requester) const {
  IKelpResourceProvider* provider = ProviderOf(FOwner);
  return provider != nullptr ? provider->GetResource(id, resourceClass, requester) : nullptr;
}

void STDMETHODCALLTYPE TKelpResource::ListenerAdd(IKelpResourceChangeListener* listener) { FListeners->Add(listener); }

void STDMETHODCALLTYPE TKelpResource::ListenerRemove(IKelpResourceChangeListener* listener) {
  FListeners->Remove(listener);
}

// The cache is flushed for any notice, before the virtual handler runs, because handlers may read
// values that the old master's state had filled in. The update makes whatever the handler changes
// arrive as one report.
void STDMETHODCALLTYPE TKelpResource::ResourceChanged(TObject* sender, TKelpResource* resource) {
  kpUpdating(*this, [&] {
    FlushCache();
    DoResourceChanged(sender, resource);
  });
}

// Only the loss of the current master matters. The lookup may name a replacement under the same
// ID, otherwise the resource goes on without a master.
void STDMETHODCALLTYPE TKelpResource::Removed(TObject* object) {
  if (object != nullptr && object == FMaster)
    ResolveMaster();
}

void TKelpResource::Refresh() {
  FlushCache();
  ResolveMaster();
}

void TKelpResource::MasterChanged() { Changed(kChanged); }

void TKelpResource::Reset() { SetID(FDefaultID); }

// A null resource means that anything may have changed, so the ID is looked up again; if the same
// master is found, SetMaster returns early and no change is reported from here. A named resource
// counts only when it is the master.
void TKelpResource::DoResourceChanged(TObject* sender, TKelpResource* resource) {
  if (resource == nullptr)
    ResolveMaster();
  else if (resource == FMaster)
    Changed(kChanged);
}

void TKelpResource::TargetDPIChanged() { FlushCache(); }

void TKelpResource::ResetToDefaults() {
  // One update holds the three steps together. The default ID is emptied first, so that Reset,
  // which returns to the default ID, ends with no ID unless an override of InitializeDefaults sets
  // one.
  kpUpdating(*this, [&] {
    InitializeDefaults(L"");
    Reset();
    FlushCache();
  });
}

// A change is reported only if the lookup ends at a different master. An ID that names nothing
// replaces an empty one silently, so callers that need a report, such as SetValue and DoAssign,
// call Changed themselves.
void TKelpResource::SetID(const std::wstring& value) {
  if (value == FID)
    return;
  FID = value;
  ResolveMaster();
}

TOwned<TKelpResource> TKelpResource::Clone() {
  TOwned<TKelpResource> clone(Create(ClassType(), nullptr));
  clone->Assign(this);
  return clone;
}

void TKelpResource::DrawPreview(TCanvas* canvas, const RECT& rect) { DrawPreviewText(canvas, rect); }

void TKelpResource::DrawPreviewText(TCanvas* canvas, const RECT& rect) {
  const RECT textRect{rect.left + 2, rect.top, rect.right - 2, rect.bottom};
  canvas->Brush()->SetStyle(bsClear);
  kpTextDraw(canvas, ToString(), textRect, taLeftJustify, taVerticalCenter, true, false, false);
}

void TKelpResource::DrawPreviewWithSwatch(TCanvas* canvas, const RECT& rect, TAlphaColor color) {
  // The swatch is a square with the height of the row: in a row from 0 to 16 it takes x 0 to 16,
  // and the text starts from there.
  const RECT swatch{rect.left, rect.top, rect.left + (rect.bottom - rect.top), rect.bottom};
  kpDrawColorPreview(canvas, swatch, color);
  DrawPreviewText(canvas, RECT{swatch.right, rect.top, rect.right, rect.bottom});
}

void TKelpResource::InitializeDefaults(const std::wstring& defaultID) { SetDefaultID(defaultID); }

std::wstring TKelpResource::GetTypeName() const {
  static constexpr std::wstring_view kPrefix = L"TKelpResource";
  std::wstring name = ClassName();
  // Erases the prefix wherever it occurs and continues the search at the same position.
  // "TKelpResourceColor" gives "Color", while a name without the prefix, such as "TKelpGlyph",
  // stays whole.
  for (size_t at = name.find(kPrefix); at != std::wstring::npos; at = name.find(kPrefix, at))
    name.erase(at, kPrefix.size());
  return name;
}

void TKelpResource::DoAssign(TPersistent* source) {
  if (source == nullptr || !source->InheritsFrom(StaticClassType())) {
    inherited::DoAssign(source);
    return;
  }
  auto* resource = static_cast<TKelpResource*>(source);
  // A resource of another kind is ignored without an error, as its value could not be taken over
  // by the casts in AssignCore.
  if (resource->GetResourceClass() != GetResourceClass())
    return;
  SetID(resource->ID());
  // The value is copied only when the source has no ID. With an ID the value is expected from the
  // master, so AssignCore takes just the settings that belong to the resource itself.
  AssignCore(resource, FID.empty());
  Changed(kChanged);
}

// Flushes before anybody is told, so a listener that reads a value inside its handler gets the new
// one. The owner is told in addition to the listeners; this is how a font hears from its colour
// resource.
void TKelpResource::DoChanged(TKelpChanges) {
  FlushCache();
  FListeners->ResourceChanged(this, this);
  if (auto* listener = kpSupports<IKelpResourceChangeListener>(FOwner))
    listener->ResourceChanged(this, this);
}

// ---- TKelpResourceSimple<T> ----------------------------------------------------------------------

template <class T>
void TKelpResourceSimple<T>::SetValue(const T& value) {
  // An equal value is skipped only while there is no ID. With an ID, FValue may match by chance
  // although the visible value is the master's, and setting a value must still cut that link.
  if (ID().empty() && IsEqualValues(FValue, value))
    return;
  kpUpdating(*this, [&] {
    FValue = value;
    SetID(L"");
    // Called even though SetID may report as well: with an empty ID already, SetID returns early
    // and the new value would go unannounced.
    Changed(kChanged);
  });
}

template <class T>
bool TKelpResourceSimple<T>::IsEqualValues(const T& a, const T& b) const {
  return SameValue(a, b);
}

template <class T>
T TKelpResourceSimple<T>::GetValue() const {
  // The call repeats at the master and so ends at the last resource of the chain. The cast relies
  // on LookUpMaster accepting only resources of the same resource class.
  if (Master() != nullptr)
    return static_cast<const TKelpResourceSimple*>(Master())->GetValue();
  return IsUnset() ? FDefaultValue : FValue;
}

// A kind whose unset value is its default (margins) would otherwise find its old default
// value set as its own.
template <class T>
void TKelpResourceSimple<T>::InitializeDefaults(const std::wstring& defaultID, const T& defaultValue) {
  kpUpdating(*this, [&] {
    const bool unset = IsUnset();
    FDefaultValue = defaultValue;
    if (unset)
      FValue = GetDefaultValue();
    InitializeDefaults(defaultID);
    Changed(kChanged);
  });
}

template <class T>
bool TKelpResourceSimple<T>::IsEqual(TKelpResource* other) {
  return IsEqualValues(GetValue(), static_cast<TKelpResourceSimple*>(other)->GetValue());
}

template <class T>
bool TKelpResourceSimple<T>::IsValueStored() const {
  // True only for a value of the resource's own that differs from the default. Colours use this
  // test beyond streaming: it decides whether a colour schema is applied to them.
  return Master() == nullptr && !IsUnset() && !IsEqualValues(FValue, FDefaultValue);
}

template <class T>
void TKelpResourceSimple<T>::Reset() {
  kpUpdating(*this, [&] {
    TKelpResource::Reset();
    if (!IsUnset()) {
      FValue = GetDefaultValue();
      Changed(kChanged);
    }
  });
}

template <class T>
void TKelpResourceSimple<T>::AssignCore(TKelpResource* source, bool assignValue) {
  if (assignValue)
    FValue = static_cast<TKelpResourceSimple*>(source)->GetValue();
}

template <class T>
void TKelpResourceSimple<T>::ResetToDefaults() {
  // The fields get valid contents before the base runs, because InitializeDefaults and Reset ask
  // IsUnset and read these values.
  FDefaultValue = GetDefaultValue();
  FValue = FDefaultValue;
  TKelpResource::ResetToDefaults();
}

// The member bodies live in this source file, so other files can link only against the value types
// instantiated here. A new kind of simple resource with another value type needs its own line.
template class TKelpResourceSimple<TAlphaColor>;
template class TKelpResourceSimple<RECT>;
template class TKelpResourceSimple<int>;

// ---- TKelpResourceColor --------------------------------------------------------------------------

const TPublishedProperties* TKelpResourceColor::PublishedProperties() {
  using C = TKelpResourceColor;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsAllowColorationStored>(
          kpEnumProperty<&C::AllowColoration, &C::SetAllowColoration>(L"AllowColoration", TKelpBooleanHelper::Names)),
      kpStored<&C::IsOpacityStored>(kpProperty<&C::Opacity, &C::SetOpacity>(L"Opacity")),
      kpStored<&C::IsValueStored>(kpProperty<&C::Value, &C::SetValue>(L"Value")),
      kpStored<&C::IsIDStored>(kpProperty<&C::ID, &C::SetID>(L"ID")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpResourceColor::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpColorSchema>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpResourceColor::SetAllowColoration(TKelpBoolean value) {
  if (value == FAllowColoration)
    return;
  FAllowColoration = value;
  Changed(kChanged);
}

void TKelpResourceColor::SetOpacity(uint8_t value) {
  if (value == FOpacity)
    return;
  FOpacity = value;
  Changed(kChanged);
}

void TKelpResourceColor::InitializeDefaults(const std::wstring& defaultID, bool allowColoration) {
  InitializeDefaults(defaultID, TAlphaColor(TAlphaColor::Default));
  FDefaultAllowColoration = allowColoration;
}

void TKelpResourceColor::InitializeDefaultColor(const std::wstring& defaultID, TColor color) {
  InitializeDefaults(defaultID, TAlphaColor::FromColor(color, 255));
  FDefaultAllowColoration = false;
}

// The nearest resource in the chain with an explicit answer decides; if all are left at Default,
// recolouring is allowed.
bool TKelpResourceColor::IsColorationAllowed() const {
  if (FAllowColoration != TKelpBoolean::Default)
    return FAllowColoration == TKelpBoolean::True;
  const auto* master = static_cast<const TKelpResourceColor*>(Master());
  return master == nullptr || master->IsColorationAllowed();
}

void STDMETHODCALLTYPE TKelpResourceColor::ApplyColorSchema(const TKelpColorSchema& schema) {
  if (schema == FColorSchema)
    return;
  FColorSchema = schema;
  // A colour without a stored value does not use the schema in GetValue, so nothing changes for
  // it. One that follows a master hears of the change from the master.
  if (IsValueStored())
    Changed(kChanged);
}

TAlphaColor TKelpResourceColor::GetValue() const {
  // The default colour doubles as the mark of an empty cache, so a result that is itself the
  // default is computed again at each call.
  if (!FValueCache.IsDefault())
    return FValueCache;
  TAlphaColor value = TKelpResourceSimple::GetValue();
  if (FOpacity != 255) {
    const uint8_t alpha = TKelpColors::PremultiplyTable()(value.GetAlpha(), FOpacity);
    // Replaces the top byte and keeps the three colour bytes: 0xFF336699 with a new alpha of 0x80
    // becomes 0x80336699. This happens for a master's value too, so opacities along a chain add up
    // in effect.
    value = (value.Value & 0x00FFFFFF) | (uint32_t(alpha) << 24);
  }
  // Only a value of the colour's own is recoloured here. A master's value has already passed
  // through the master's GetValue, and recolouring it again would shift it twice.
  if (IsValueStored() && FColorSchema.IsAssigned() && IsColorationAllowed())
    value = kpApplyColorSchema(value, FColorSchema);
  FValueCache = value;
  return value;
}

bool TKelpResourceColor::IsEqual(TKelpResource* other) {
  auto* color = static_cast<TKelpResourceColor*>(other);
  return TKelpResourceSimple::IsEqual(other) && FOpacity == color->FOpacity &&
         FAllowColoration == color->FAllowColoration;
}

void TKelpResourceColor::Reset() {
  kpUpdating(*this, [&] {
    TKelpResourceSimple::Reset();
    FAllowColoration = TKelpBoolean::Default;
    FOpacity = 255;
    Changed(kChanged);
  });
}

std::wstring TKelpResourceColor::ValueToString() const {
  // Takes the value before this colour's own opacity and schema are applied, since the opacity is
  // shown separately. An opacity of 128 gives MulDiv(100, 128, 255) = 50, shown as "(50%)".
  const std::wstring text = TKelpResourceSimple::GetValue().ToString();
  return FOpacity == 255 ? text : Format(L"%s (%d%%)", text, MulDiv(100, FOpacity, 255));
}

void TKelpResourceColor::DrawPreview(TCanvas* canvas, const RECT& rect) {
  DrawPreviewWithSwatch(canvas, rect, GetValue());
}

void TKelpResourceColor::AssignCore(TKelpResource* source, bool assignValue) {
  auto* color = static_cast<TKelpResourceColor*>(source);
  FAllowColoration = color->FAllowColoration;
  FOpacity = color->FOpacity;
  FColorSchema = color->FColorSchema;
  TKelpResourceSimple::AssignCore(source, assignValue);
}

// ---- TKelpResourceMargins ------------------------------------------------------------------------

const TPublishedProperties* TKelpResourceMargins::PublishedProperties() {
  using C = TKelpResourceMargins;
  // All is derived from the four sides, so it is not stored. The sides share one condition on the
  // whole rectangle: when one of them differs from the default, all four are written.
  static constexpr TPropInfo own[] = {
      kpNotStored(kpProperty<&C::All, &C::SetAll>(L"All")),
      kpStored<&C::IsValueStored>(kpProperty<&C::Bottom, &C::SetBottom>(L"Bottom")),
      kpStored<&C::IsValueStored>(kpProperty<&C::Left, &C::SetLeft>(L"Left")),
      kpStored<&C::IsValueStored>(kpProperty<&C::Right, &C::SetRight>(L"Right")),
      kpStored<&C::IsValueStored>(kpProperty<&C::Top, &C::SetTop>(L"Top")),
      kpStored<&C::IsIDStored>(kpProperty<&C::ID, &C::SetID>(L"ID")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Returns 0 both when all sides are 0 and when the sides differ, so 0 does not prove that the
// margins are empty.
int TKelpResourceMargins::All() const {
  const RECT r = GetValue();
  return r.left == r.top && r.left == r.right && r.left == r.bottom ? r.left : 0;
}

void TKelpResourceMargins::SetAll(int value) {
  value = std::max(value, 0);
  SetValue(RECT{value, value, value, value});
}

void TKelpResourceMargins::SetLeft(int value) { SetSide(&RECT::left, value); }
void TKelpResourceMargins::SetTop(int value) { SetSide(&RECT::top, value); }
void TKelpResourceMargins::SetRight(int value) { SetSide(&RECT::right, value); }
void TKelpResourceMargins::SetBottom(int value) { SetSide(&RECT::bottom, value); }

void TKelpResourceMargins::SetSide(LONG RECT::*side, int value) {
  // Starts from the effective margins, so the sides that are not set keep what was visible. With a
  // master of 4 on all sides, setting Left to 10 stores 10, 4, 4, 4 as own margins, and SetValue
  // clears the ID. Negative values become 0.
  RECT r = GetValue();
  r.*side = std::max(value, 0);
  SetValue(r);
}

std::wstring TKelpResourceMargins::ValueToString() const { return kpRectToString(GetValue()); }

// ---- TKelpResourceInteger ------------------------------------------------------------------------

const TPublishedProperties* TKelpResourceInteger::PublishedProperties() {
  using C = TKelpResourceInteger;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsIDStored>(kpProperty<&C::ID, &C::SetID>(L"ID")),
      kpStored<&C::IsValueStored>(kpProperty<&C::Value, &C::SetValue>(L"Value")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// ---- TKelpResourceFont ---------------------------------------------------------------------------

TKelpResourceFont::~TKelpResourceFont() {
  // The colour leaves this font's listeners while the font is still whole.
  FColorResource.reset();
}

const TPublishedProperties* TKelpResourceFont::PublishedProperties() {
  using C = TKelpResourceFont;
  // Size is Height expressed in points, and the setters of the stored attributes raise their own
  // flags in AssignedValues, so neither of the two is stored.
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsIDStored>(kpProperty<&C::ID, &C::SetID>(L"ID")),
      kpStored<&C::IsAllowColorationStored>(
          kpProperty<&C::AllowColoration, &C::SetAllowColoration>(L"AllowColoration")),
      kpStored<&C::IsColorStored>(kpProperty<&C::Color, &C::SetColor>(L"Color")),
      kpStored<&C::IsColorIDStored>(kpProperty<&C::ColorID, &C::SetColorID>(L"ColorID")),
      kpNotStored(kpProperty<&C::Size, &C::SetSize>(L"Size")),
      kpStored<&C::IsHeightStored>(kpProperty<&C::Height, &C::SetHeight>(L"Height")),
      kpStored<&C::IsNameStored>(kpProperty<&C::Name, &C::SetName>(L"Name")),
      kpStored<&C::IsQualityStored>(kpEnumProperty<&C::Quality, &C::SetQuality>(L"Quality", FontQualityNames)),
      kpStored<&C::IsStyleStored>(kpSetProperty<&C::Style, &C::SetStyle>(L"Style", FontStyleNames)),
      kpNotStored(
          kpSetProperty<&C::AssignedValues, &C::SetAssignedValues>(L"AssignedValues", FontAssignedValueNames)),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpResourceFont::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpResourceProvider, IKelpColorSchema>(this, iid, obj) ? S_OK
                                                                                  : inherited::QueryInterface(iid, obj);
}

template <class TChange>
void TKelpResourceFont::SetAssigned(TKelpResourceFontAssignedValues flag, TChange&& change) {
  kpUpdating(*this, [&] {
    // The flag goes up before the change runs. An emptied colour resource calls back into
    // DoResourceChanged, which takes rfavColor away again; raising the flag afterwards would undo
    // that.
    FAssignedValues |= flag;
    change();
    Changed(kChanged);
  });
}

void TKelpResourceFont::SetAssignedValues(TKelpResourceFontAssignedValues value) {
  if (value == FAssignedValues)
    return;
  kpUpdating(*this, [&] {
    const TKelpResourceFontAssignedValues removed = FAssignedValues & ~value;
    FAssignedValues = value;
    // Name, height, quality and style simply stay in their fields unused, and show again if their
    // flag is set later. The colour lives in a separate resource, so it is emptied here, in one
    // update of its own that reports both steps together.
    if ((removed & rfavColor) != 0)
      kpUpdating(*FColorResource, [&] {
        FColorResource->SetID(L"");
        FColorResource->SetValue(TAlphaColor::Default);
      });
    Changed(kChanged);
  });
}

std::wstring TKelpResourceFont::Name() const {
  return ResolveFontAttribute((FAssignedValues & rfavName) != 0, FName, MasterFont(), &TKelpResourceFont::Name,
                              &TFontDefaults::Name);
}

void TKelpResourceFont::SetName(const std::wstring& value) {
  SetAssigned(rfavName, [&] { FName = value; });
}

int TKelpResourceFont::Height() const {
  return ResolveFontAttribute((FAssignedValues & rfavHeight) != 0, FHeight, MasterFont(), &TKelpResourceFont::Height,
                              &TFontDefaults::Height);
}

void TKelpResourceFont::SetHeight(int value) {
  SetAssigned(rfavHeight, [&] { FHeight = value; });
}

TFontQuality TKelpResourceFont::Quality() const {
  return ResolveFontAttribute((FAssignedValues & rfavQuality) != 0, FQuality, MasterFont(), &TKelpResourceFont::Quality,
                              &TFontDefaults::Quality);
}

void TKelpResourceFont::SetQuality(TFontQuality value) {
  SetAssigned(rfavQuality, [&] { FQuality = value; });
}

TFontStyles TKelpResourceFont::Style() const {
  return ResolveFontAttribute((FAssignedValues & rfavStyle) != 0, FStyle, MasterFont(), &TKelpResourceFont::Style,
                              &TFontDefaults::Style);
}

void TKelpResourceFont::SetStyle(TFontStyles value) {
  SetAssigned(rfavStyle, [&] { FStyle = value; });
}

// Unlike the other attributes there is no platform fallback: without an own colour and without a
// master the result is the default colour, which also leaves the cache empty.
TAlphaColor TKelpResourceFont::Color() const {
  if (FColorCache.IsDefault()) {
    if ((FAssignedValues & rfavColor) != 0)
      FColorCache = FColorResource->GetValue();
    else if (MasterFont() != nullptr)
      FColorCache = MasterFont()->Color();
  }
  return FColorCache;
}

void TKelpResourceFont::SetColor(TAlphaColor value) {
  SetAssigned(rfavColor, [&] { FColorResource->SetValue(value); });
}

std::wstring TKelpResourceFont::ColorID() const {
  if ((FAssignedValues & rfavColor) != 0)
    return FColorResource->ID();
  return MasterFont() != nullptr ? MasterFont()->ColorID() : std::wstring();
}

void TKelpResourceFont::SetColorID(const std::wstring& value) {
  SetAssigned(rfavColor, [&] { FColorResource->SetID(value); });
}

// Negative heights are character heights, so the sign is turned in both directions: a height of
// -12 gives size 9, and size 9 gives height -12. A positive height yields a negative size.
int TKelpResourceFont::Size() const { return -MulDiv(Height(), 72, kBaseDPI); }

void TKelpResourceFont::SetSize(int value) { SetHeight(-MulDiv(value, kBaseDPI, 72)); }

bool TKelpResourceFont::AllowColoration() const { return FColorResource->AllowColoration() != TKelpBoolean::False; }

void TKelpResourceFont::SetAllowColoration(bool value) {
  FColorResource->SetAllowColoration(TKelpBooleanHelper::From(value));
}

// Built on demand and owned by this resource. The pointer is good only until the next FlushCache,
// which runs on any change, so callers should not keep it. The colour is not set on this font;
// AssignTo passes it separately. The cache is filled last, so a failure while building leaves it
// empty.
TFont* TKelpResourceFont::GetFont() const {
  if (FFontCache == nullptr) {
    TOwned<TFont> font = MakeOwned<TFont>();
    font->SetName(Name());
    font->SetStyle(Style());
    font->SetQuality(Quality());
    kpFontSetHeight(font.get(), Height(), TargetDPI());
    FFontCache = std::move(font);
  }
  return FFontCache.get();
}

void TKelpResourceFont::AssignTo(TFont* font) { kpFontAssign(font, GetFont(), Color().ToColor()); }

SIZE TKelpResourceFont::MeasureSize(const std::wstring& text) const { return kpFontTextSize(GetFont(), text); }

// The font is the owner of its colour resource, so the colour's ID is looked up here and passed on
// to the provider that owns the font.
TObject* STDMETHODCALLTYPE TKelpResourceFont::GetResource(const std::wstring& id, TClass resourceClass,
                                                           TObject* requester) {
  return GetOwnerResource(id, resourceClass, requester);
}

void STDMETHODCALLTYPE TKelpResourceFont::ApplyColorSchema(const TKelpColorSchema& schema) {
  FColorResource->ApplyColorSchema(schema);
}

void TKelpResourceFont::FlushCache() {
  FFontCache.reset();
  FColorCache = TAlphaColor::Default;
}

void TKelpResourceFont::Reset() {
  kpUpdating(*this, [&] {
    TKelpResource::Reset();
    SetAssignedValues(0);
  });
}

void TKelpResourceFont::DoResourceChanged(TObject* sender, TKelpResource* resource) {
  if (resource != nullptr && resource == FColorResource.get()) {
    // An emptied colour means that the font has none of its own and takes its master's again. The
    // flag is cleared directly, because SetAssignedValues would empty the colour resource once
    // more from within its own notification.
    if (FColorResource->ID().empty() && FColorResource->Value().IsDefault())
      FAssignedValues &= ~rfavColor;
    Changed(kChanged);
    return;
  }
  TKelpResource::DoResourceChanged(sender, resource);
  // The colour follows an ID of its own, independent of the font's master, so it has to look its
  // master up again as well.
  if (resource == nullptr)
    FColorResource->Refresh();
}

bool TKelpResourceFont::IsEqual(TKelpResource* other) {
  auto* font = static_cast<TKelpResourceFont*>(other);
  return Height() == font->Height() && Name() == font->Name() && Style() == font->Style() &&
         Quality() == font->Quality() && FColorResource->Equals(font->FColorResource.get());
}

bool TKelpResourceFont::IsValueStored() const {
  return (FAssignedValues & (rfavName | rfavColor | rfavHeight | rfavStyle)) != 0;
}

// Size is negative when the height is positive, so the sign is dropped for display.
std::wstring TKelpResourceFont::ValueToString() const { return Format(L"%s, %dpt", Name(), std::abs(Size())); }

void TKelpResourceFont::DrawPreview(TCanvas* canvas, const RECT& rect) { DrawPreviewWithSwatch(canvas, rect, Color()); }

void TKelpResourceFont::DoAssign(TPersistent* source) {
  auto* font = kpDynamicCast<TFont>(source);
  if (font == nullptr) {
    TKelpResource::DoAssign(source);
    return;
  }
  // Each setter marks its attribute as assigned. The ID stays as it was, but with all five
  // attributes assigned nothing is taken from the master any longer. A TFont colour has no alpha,
  // so it is made opaque.
  SetColor(TAlphaColor::FromColor(font->Color(), 255));
  SetHeight(font->Height());
  SetStyle(font->Style());
  SetQuality(font->Quality());
  SetName(font->Name());
}

void TKelpResourceFont::AssignTo(TPersistent* dest) {
  if (auto* font = kpDynamicCast<TFont>(dest))
    AssignTo(font);
  else
    TKelpResource::AssignTo(dest);
}

// The colour resource is copied as a whole, so a colour that follows an ID keeps following it.
void TKelpResourceFont::AssignCore(TKelpResource* source, bool) {
  auto* font = static_cast<TKelpResourceFont*>(source);
  FHeight = font->Height();
  FName = font->Name();
  FStyle = font->Style();
  FQuality = font->Quality();
  FColorResource->Assign(font->FColorResource.get());
  // Copied last: assigning the colour resource can notify this font, and DoResourceChanged may
  // then clear rfavColor. Attributes the source did not assign are copied but stay without a flag,
  // so they remain inherited here.
  FAssignedValues = font->FAssignedValues;
}

void TKelpResourceFont::ResetToDefaults() {
  // The first call comes from AfterConstruction. The colour must exist before the base runs, since
  // later steps use FColorResource without a test.
  if (FColorResource == nullptr)
    FColorResource.reset(New<TKelpResourceColor>(this));
  FAssignedValues = 0;
  TKelpResource::ResetToDefaults();
}

// ---- TKelpResourceTexture ------------------------------------------------------------------------

TKelpResourceTexture::~TKelpResourceTexture() {
  // The set lets go of its items first, so the image is not put to sleep on the way out.
  FImageSet.reset();
  TKelpSkinImageSetItem::SetReference(FImage, nullptr);
}

const TPublishedProperties* TKelpResourceTexture::PublishedProperties() {
  using C = TKelpResourceTexture;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsIDStored>(kpProperty<&C::ID, &C::SetID>(L"ID")),
      kpNotStored(kpProperty<&C::Overriden, &C::SetOverriden>(L"Overriden")),
      kpStored<&C::IsAllowColorationStored>(
          kpEnumProperty<&C::AllowColoration, &C::SetAllowColoration>(L"AllowColoration", TKelpBooleanHelper::Names)),
      kpStored<&C::IsScalableStored>(
          kpEnumProperty<&C::Scalable, &C::SetScalable>(L"Scalable", TKelpBooleanHelper::Names)),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpResourceTexture::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpResourceProvider, IKelpColorSchema>(this, iid, obj) ? S_OK
                                                                                  : inherited::QueryInterface(iid, obj);
}

void TKelpResourceTexture::SetAllowColoration(TKelpBoolean value) {
  if (value == FAllowColoration)
    return;
  kpUpdating(*this, [&] {
    FAllowColoration = value;
    UpdateImage();
    Changed(kChanged);
  });
}

// A follower has no set of its own, so the chain is walked to the resource that holds the images.
TKelpSkinImageSet* TKelpResourceTexture::EffectiveImageSet() const {
  if (TKelpResourceTexture* master = MasterTexture())
    return master->EffectiveImageSet();
  return FImageSet.get();
}

void TKelpResourceTexture::SetScalable(TKelpBoolean value) {
  if (value == FScalable)
    return;
  kpUpdating(*this, [&] {
    FScalable = value;
    UpdateImage();
    Changed(kChanged);
  });
}

bool TKelpResourceTexture::IsScalable() const {
  if (FScalable != TKelpBoolean::Default)
    return FScalable == TKelpBoolean::True;
  return MasterTexture() == nullptr || MasterTexture()->IsScalable();
}

// Overridden means having no ID. Clearing the ID drops the master, and MasterChanged then makes an
// own image set; LoadFromBitmap, ReadData and DoAssign count on this when they use FImageSet
// directly afterwards.
void TKelpResourceTexture::SetOverriden(bool value) { SetID(value ? std::wstring() : DefaultID()); }

void TKelpResourceTexture::Draw(TCanvas* canvas, const RECT& rect, int frameIndex, bool enabled, uint8_t alpha) {
  if (FImage != nullptr)
    FImage->Draw(canvas, rect, frameIndex, enabled, alpha, FScaleDPI);
}

// A side without a border is pushed outside the rectangle by its margin and then clipped off. For
// a rectangle from 0 to 100 with a left margin of 3 and no left border, the image is drawn from -3
// to 100 and only 0 to 100 shows. With all borders, or no margins, there is nothing to hide and
// the clipping is saved.
void TKelpResourceTexture::DrawWithBorders(TCanvas* canvas, const RECT& rect, int frameIndex, TKelpBorders borders) {
  const RECT margins = GetImageMargins();
  if (borders == kpAllBorders || IsEmptyMargins(margins)) {
    Draw(canvas, rect, frameIndex);
    return;
  }
  RECT target = rect;
  if (!kpHasBorder(borders, mLeft))
    target.left -= margins.left;
  if (!kpHasBorder(borders, mTop))
    target.top -= margins.top;
  if (!kpHasBorder(borders, mRight))
    target.right += margins.right;
  if (!kpHasBorder(borders, mBottom))
    target.bottom += margins.bottom;
  TKelpClippedDraw clipped(canvas, rect);
  if (clipped.Active())
    Draw(canvas, target, frameIndex);
}

SIZE TKelpResourceTexture::GetFrameSize() const {
  if (FImage == nullptr)
    return {0, 0};
  return {kpDpiScale(FImage->GetFrameWidth(), FScaleDPI), kpDpiScale(FImage->GetFrameHeight(), FScaleDPI)};
}

RECT TKelpResourceTexture::GetContentOffsets() const {
  return FImage != nullptr ? kpDpiScaleRect(FImage->ContentOffsets(), FScaleDPI) : RECT{};
}

RECT TKelpResourceTexture::GetImageMargins() const {
  return FImage != nullptr ? kpDpiScaleRect(FImage->Margins(), FScaleDPI) : RECT{};
}

void TKelpResourceTexture::LoadFromBitmap(TBitmap* bitmap, int dpi) {
  kpUpdating(*this, [&] {
    SetOverriden(true);
    FImageSet->LoadFromBitmap(bitmap, dpi);
  });
}

void TKelpResourceTexture::ReadData(TStream& stream) {
  kpUpdating(*this, [&] {
    SetOverriden(true);
    FImageSet->LoadFromStream(stream);
  });
}

void TKelpResourceTexture::WriteData(TStream& stream) {
  if (TKelpSkinImageSet* set = EffectiveImageSet())
    set->SaveToStream(stream);
}

TObject* STDMETHODCALLTYPE TKelpResourceTexture::GetResource(const std::wstring& id, TClass resourceClass,
                                                              TObject* requester) {
  return GetOwnerResource(id, resourceClass, requester);
}

void STDMETHODCALLTYPE TKelpResourceTexture::ApplyColorSchema(const TKelpColorSchema& schema) {
  if (schema == FColorSchema)
    return;
  FColorSchema = schema;
  UpdateImage();
}

TKelpSkinImageSetItem* TKelpResourceTexture::GetImage(int targetDPI, TKelpBoolean allowColoration) {
  // The nearest explicit setting travels up the chain: if this texture says False, its masters'
  // settings are not consulted. The images and the colour schema are those of the last texture in
  // the chain.
  if (TKelpResourceTexture* master = MasterTexture())
    return master->GetImage(targetDPI, allowColoration != TKelpBoolean::Default ? allowColoration : FAllowColoration);
  if (FImageSet == nullptr)
    return nullptr;
  bool tinted = allowColoration == TKelpBoolean::True;
  // Nobody in the chain has decided, so the image drawn for 96 DPI does, whatever DPI is wanted.
  // Without such an image the result is tinted.
  if (allowColoration == TKelpBoolean::Default) {
    TKelpSkinImageSetItem* base = FImageSet->Find(kBaseDPI);
    tinted = base == nullptr || base->AllowColoration();
  }
  return tinted ? FImageSet->GetTintedImage(targetDPI, FColorSchema) : FImageSet->GetImage(targetDPI);
}

uint8_t TKelpResourceTexture::GetFrameOption() const { return FImage != nullptr ? FImage->FrameOption() : 0; }

void TKelpResourceTexture::Reset() {
  kpUpdating(*this, [&] {
    TKelpResource::Reset();
    FAllowColoration = TKelpBoolean::Default;
    FScalable = TKelpBoolean::Default;
    // There is no set while the texture follows a master, nor during the first reset, which runs
    // before ResetToDefaults has called MasterChanged.
    if (FImageSet != nullptr)
      FImageSet->Clear();
    UpdateImage();
  });
}

void TKelpResourceTexture::DoResourceChanged(TObject* sender, TKelpResource* resource) {
  TKelpResource::DoResourceChanged(sender, resource);
  UpdateImage();
}

bool TKelpResourceTexture::IsEqual(TKelpResource* other) {
  TKelpSkinImageSet* mine = EffectiveImageSet();
  TKelpSkinImageSet* theirs = static_cast<TKelpResourceTexture*>(other)->EffectiveImageSet();
  // Two textures that follow the same master share one set, so the pointers settle it without
  // comparing images.
  return mine == theirs || (mine != nullptr && mine->Equals(theirs));
}

bool TKelpResourceTexture::IsValueStored() const { return IsDataStored() || FScalable != TKelpBoolean::Default; }

std::wstring TKelpResourceTexture::ValueToString() const {
  if (FImage == nullptr || FImage->IsEmpty())
    return L"No Image";
  const SIZE size = GetFrameSize();
  return Format(L"%dx%d", size.cx, size.cy);
}

void TKelpResourceTexture::DoAssign(TPersistent* source) {
  if (source != nullptr && source->InheritsFrom(TKelpResource::StaticClassType())) {
    TKelpResource::DoAssign(source);
    return;
  }
  SetOverriden(true);
  if (source != nullptr)
    FImageSet->Assign(source);
  else
    FImageSet->Clear();
}

void TKelpResourceTexture::AssignCore(TKelpResource* source, bool assignValue) {
  auto* texture = static_cast<TKelpResourceTexture*>(source);
  FAllowColoration = texture->FAllowColoration;
  FScalable = texture->FScalable;
  FColorSchema = texture->FColorSchema;
  if (assignValue && FImageSet != nullptr && texture->EffectiveImageSet() != nullptr)
    FImageSet->Assign(texture->EffectiveImageSet());
  UpdateImage();
}

// Switches between following and owning. With a master the own images are freed and do not return
// when the master goes; the texture then starts with an empty set. During destruction the final
// SetMaster(nullptr) comes through here too, and no new set is made for it.
void TKelpResourceTexture::MasterChanged() {
  if (Master() != nullptr) {
    FImageSet.reset();
  } else if (FImageSet == nullptr && !IsDestroying()) {
    FImageSet = MakeOwned<TKelpSkinImageSet>();
    FImageSet->OnChanged = decltype(FImageSet->OnChanged)::Bind<&TKelpResourceTexture::ImageSetChanged>(this);
  }
  UpdateImage();
  TKelpResource::MasterChanged();
}

void TKelpResourceTexture::ResetToDefaults() {
  FScalable = TKelpBoolean::Default;
  FScaleDPI = kBaseDPI;
  TKelpResource::ResetToDefaults();
  // Called explicitly because a new texture starts without a master: SetMaster then sees no
  // difference and does not call it, and the texture would be left without an image set.
  MasterChanged();
}

void TKelpResourceTexture::TargetDPIChanged() {
  TKelpResource::TargetDPIChanged();
  UpdateImage();
}

void TKelpResourceTexture::UpdateImage() {
  if (IsDestroying())
    return;
  // The change is raised before the scale is worked out, and the update holds it back until the
  // end. Without it listeners could measure the new image with the old FScaleDPI.
  kpUpdating(*this, [&] {
    if (TKelpSkinImageSetItem::SetReference(FImage, GetImage(TargetDPI(), FAllowColoration)))
      Changed(kChanged);
    // A damaged stream may carry an item without a DPI; its values stay unscaled.
    const bool scaled = FImage != nullptr && FImage->Dpi() > 0 && IsScalable();
    // The scale relates the image's DPI to the target, with 96 meaning unchanged. For a target of
    // 144, an image made for 96 gives 144 (enlarged by half), and one made for 192 gives 72
    // (reduced to three quarters).
    FScaleDPI = scaled ? MulDiv(kBaseDPI, TargetDPI(), FImage->Dpi()) : kBaseDPI;
  });
}

void TKelpResourceTexture::ImageSetChanged(TObject*, TKelpChanges) {
  if (IsDestroying())
    return;
  kpUpdating(*this, [&] {
    UpdateImage();
    // Reported even if UpdateImage keeps the same item, because the contents of the set may have
    // changed.
    Changed(kChanged);
  });
}

// ---- TKelpGlyph ----------------------------------------------------------------------------------

const TPublishedProperties* TKelpGlyph::PublishedProperties() {
  using C = TKelpGlyph;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsFrameIndexStored>(kpProperty<&C::FrameIndex, &C::SetFrameIndex>(L"FrameIndex")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpGlyph::SetFrameIndex(int value) {
  // The upper limit applies only while there is an image with content: with 3 frames a 5 becomes
  // 2. Without one the index is kept as given, so it can be set before the image is loaded.
  value = std::max(value, 0);
  if (Image() != nullptr && !Image()->IsEmpty())
    value = std::min(value, Image()->FrameCount() - 1);
  if (value == FFrameIndex)
    return;
  FFrameIndex = value;
  Changed(kChanged);
}

// The frame is rendered at the size it was drawn for, so stretching smooths the whole picture
// and not its nine parts one by one.
void TKelpGlyph::Draw(TCanvas* canvas, const RECT& rect, bool enabled, uint8_t alpha) {
  TKelpSkinImageSetItem* image = Image();
  if (image == nullptr || image->IsEmpty())
    return;
  TOwned<TKelpDib> frame = MakeOwned<TKelpDib>(image->GetFrameWidth(), image->GetFrameHeight());
  // Drawn at full alpha here, because the caller's alpha is applied once in the blend below; using
  // it in both places would fade the glyph twice.
  image->Draw(frame->GetCanvas(), frame->GetClientRect(), FFrameIndex, enabled, 255);
  frame->DrawBlend(canvas, rect, alpha, true);
}

// ---- TKelpResourceClassRepository ----------------------------------------------------------------

namespace {

// Made with the first class and freed with the last, so nothing is left for a static destructor.
std::vector<TClass>* GResourceClasses = nullptr;

}  // namespace

// Registering a class twice leaves one entry in this list, so Items does not show duplicates. The
// order of first registration is kept.
void TKelpResourceClassRepository::Register(TClass resourceClass) {
  kpRegisterClass(resourceClass);
  if (GResourceClasses == nullptr)
    GResourceClasses = new std::vector<TClass>();
  if (std::find(GResourceClasses->begin(), GResourceClasses->end(), resourceClass) == GResourceClasses->end())
    GResourceClasses->push_back(resourceClass);
}

void TKelpResourceClassRepository::Unregister(TClass resourceClass) {
  kpUnregisterClass(resourceClass);
  if (GResourceClasses == nullptr)
    return;
  std::erase(*GResourceClasses, resourceClass);
  if (GResourceClasses->empty()) {
    delete GResourceClasses;
    GResourceClasses = nullptr;
  }
}

int TKelpResourceClassRepository::Count() noexcept {
  return GResourceClasses != nullptr ? static_cast<int>(GResourceClasses->size()) : 0;
}

// With no class registered Count is 0, so every index counts as out of range and the null list is
// not a case of its own.
TClass TKelpResourceClassRepository::Items(int index) {
  if (index < 0 || index >= Count())
    kpListArgumentOutOfRange();
  return (*GResourceClasses)[static_cast<size_t>(index)];
}

// ---- Routines ------------------------------------------------------------------------------------

void kpApplyColorSchemaToPublished(TObject* object, const TKelpColorSchema& schema) {
  const TPublishedProperties* properties = object != nullptr ? kpGetPublishedProperties(object->ClassType()) : nullptr;
  if (properties == nullptr)
    return;
  for (const TPropInfo* prop : properties->Properties()) {
    if (prop->Kind() != TTypeKind::Class)
      continue;
    TObject* value = kpGetObjectProp(object, *prop);
    // By the usual convention a component in a published property is a link to an independent
    // object and not a part of this one, so it is neither recoloured nor walked into.
    if (value == nullptr || value->InheritsFrom(TComponent::StaticClassType()))
      continue;
    // An object that takes a schema handles its own parts, so the walk stops there. Any other
    // object is searched in turn through its own published properties, which reaches resources
    // nested at any depth.
    if (auto* receiver = kpSupports<IKelpColorSchema>(value))
      receiver->ApplyColorSchema(schema);
    else
      kpApplyColorSchemaToPublished(value, schema);
  }
}
