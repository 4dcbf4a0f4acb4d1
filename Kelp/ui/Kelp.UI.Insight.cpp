/*
 * Turns a tree of UI objects into search candidates. The builder's Add finds the adapter for an
 * object, records its texts and calls the adapter's AddChildren, which can call Add for each
 * child, so the walk recurses between builder and adapters. The builder's two paths work as stacks
 * along that recursion and are copied into every candidate. Adapters come from one global
 * registry, created by the first Register and freed by kpStopUIInsight; without it lookups fail
 * and objects are skipped.
 */
#include "Kelp.UI.Insight.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.UI.Controls.Base.h"
#include "Platform.TypInfo.h"

namespace {

// The map from class to adapter, and the adapters it hands out (owned here).
struct TInsightRegistry {
  // Holds bare pointers to what Adapters owns, so an adapter has to leave this map before it is
  // removed from the list.
  TOwned<TKelpClassMap<const TKelpUIInsightAdapter*>> Map = MakeOwned<TKelpClassMap<const TKelpUIInsightAdapter*>>();
  TOwned<TKelpObjectListOf<TKelpUIInsightAdapter>> Adapters = MakeOwned<TKelpObjectListOf<TKelpUIInsightAdapter>>(true);
};
// Null until the first Register and again after kpStopUIInsight, so lookups test it first.
TInsightRegistry* GRegistry = nullptr;

const wchar_t* const PathSeparator = L" \u00BB ";

}  // namespace

// ---- Adapters ------------------------------------------------------------------------------------

bool TKelpUIInsightAdapter::GetCaption(TObject*, std::wstring&) const { return false; }

void TKelpUIInsightAdapter::AddChildren(TObject*, TKelpUIInsightBuilder&) const {}

bool TKelpUIInsightAdapter::GetPathCaption(TObject* object, std::wstring& caption) const {
  // Goes through the virtual GetCaption, so an adapter that overrides only that also supplies the
  // path text.
  return GetCaption(object, caption);
}

bool TKelpUIInsightAdapter::GetKeywords(TObject*, std::wstring&) const { return false; }

bool TKelpUIInsightAdapter::IsAvailable(TObject*, RECT&, TWinControl*&) const { return false; }

bool TKelpUIInsightAdapter::IsSupported() const { return true; }

bool TKelpUIInsightAdapterControl::GetCaption(TObject* object, std::wstring& caption) const {
  return kpGetPublishedStringProperty(object, L"Caption", caption);
}

bool TKelpUIInsightAdapterControl::GetKeywords(TObject* object, std::wstring& keywords) const {
  return kpGetPublishedStringProperty(object, L"Hint", keywords);
}

// parent is written even when the answer is False; bounds is written only on success.
bool TKelpUIInsightAdapterControl::IsAvailable(TObject* object, RECT& bounds, TWinControl*& parent) const {
  auto* control = kpDynamicCast<TControl>(object);
  parent = control != nullptr ? control->Parent() : nullptr;
  if (parent == nullptr || !TKelpControls::IsControlVisible(parent))
    return false;
  bounds = control->BoundsRect();
  return true;
}

void TKelpUIInsightAdapterWinControl::AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const {
  auto* control = kpDynamicCast<TWinControl>(object);
  if (control == nullptr)
    return;
  // A hidden child is left out together with everything below it.
  for (int i = 0; i < control->ControlCount(); ++i)
    if (TControl* child = control->Controls(i); child->Visible())
      builder.Add(child);
}

// ---- Builder ---------------------------------------------------------------------------------------

namespace {

// An entry pushed onto a path for the scope, also when what runs inside raises.
template <class T>
class TPathEntry {
public:
  // Entries must end in reverse order of their creation, because the destructor simply pops the
  // last element.
  TPathEntry(std::vector<T>& path, const T& value) : FPath(path) { FPath.push_back(value); }
  ~TPathEntry() { FPath.pop_back(); }
  TPathEntry(const TPathEntry&) = delete;
  TPathEntry& operator=(const TPathEntry&) = delete;

private:
  std::vector<T>& FPath;
};

}  // namespace

void TKelpUIInsightBuilder::Add(TObject* object) {
  const TKelpUIInsightAdapter* adapter = nullptr;
  if (!TKelpUIInsight::GetAdapter(object, adapter))
    return;
  // Pushed before any candidate is made, so each recorded object path ends with the object itself.
  TPathEntry<TObject*> objectEntry(ObjectPath, object);
  std::wstring text;
  if (adapter->GetCaption(object, text))
    AddCandidate(object, text);
  if (adapter->GetKeywords(object, text))
    AddCandidate(object, text);
  // The object's caption joins the path only after its own candidates exist. For "Options", "View"
  // and "Grid" nested in that order, "Grid" gets the path "Options » View".
  if (adapter->GetPathCaption(object, text) && !text.empty()) {
    TPathEntry<std::wstring> captionEntry(CaptionPath, text);
    adapter->AddChildren(object, *this);
  } else {
    // Without a caption the children appear directly under the nearest captioned ancestor.
    adapter->AddChildren(object, *this);
  }
}

void TKelpUIInsightBuilder::AddChildren(TObject* object) {
  const TKelpUIInsightAdapter* adapter = nullptr;
  // Object is pushed onto neither path, so its children look as if they belonged to whatever is
  // being added now.
  if (TKelpUIInsight::GetAdapter(object, adapter))
    adapter->AddChildren(object, *this);
}

void TKelpUIInsightBuilder::AddCandidate(TObject*, const std::wstring& keywords) {
  if (keywords.empty())
    return;
  TOwned<TKelpUIInsightCandidate> candidate = MakeOwned<TKelpUIInsightCandidate>();
  candidate->ObjectPath = ObjectPath;
  for (size_t i = 0; i < CaptionPath.size(); ++i) {
    if (i > 0)
      candidate->DisplayPath += PathSeparator;
    candidate->DisplayPath += CaptionPath[i];
  }
  candidate->Keywords = keywords;
  // Ownership is given up only after Add returns; if Add raises, the candidate is still freed
  // here.
  Candidates.Add(candidate.get());
  (void)candidate.release();
}

// ---- Registry --------------------------------------------------------------------------------------

void TKelpUIInsight::Register(TClass cls, TClass adapterClass) {
  if (adapterClass == nullptr || !adapterClass->InheritsFrom(TKelpUIInsightAdapter::StaticClassType()))
    kpInvalidClassTypecast();
  if (GRegistry == nullptr)
    GRegistry = new TInsightRegistry();
  TOwned<TKelpUIInsightAdapter> adapter(static_cast<TKelpUIInsightAdapter*>(adapterClass->Create()));
  // Add raises for a class that is already registered; the new adapter is then freed by its local
  // owner and the earlier one stays in place.
  GRegistry->Map->Add(cls, adapter.get());
  GRegistry->Adapters->Add(adapter.get());
  (void)adapter.release();
}

void TKelpUIInsight::Unregister(TClass cls) noexcept {
  const TKelpUIInsightAdapter* adapter = nullptr;
  // Extracted from the map first, so no lookup can return the adapter once Remove frees it.
  if (GRegistry != nullptr && GRegistry->Map->TryExtractValue(cls, adapter))
    GRegistry->Adapters->Remove(const_cast<TKelpUIInsightAdapter*>(adapter));
}

bool TKelpUIInsight::GetAdapter(TObject* object, const TKelpUIInsightAdapter*& adapter) {
  adapter = nullptr;
  return object != nullptr && GRegistry != nullptr && GRegistry->Map->TryGetValue(object, adapter);
}

void kpStartUIInsight() {
  TKelpUIInsight::Register(TControl::StaticClassType(), TKelpUIInsightAdapterControl::StaticClassType());
  // TWinControl descends from TControl, and the nearest ancestor wins, so windowed controls get
  // the adapter that also walks children.
  TKelpUIInsight::Register(TWinControl::StaticClassType(), TKelpUIInsightAdapterWinControl::StaticClassType());
}

void kpStopUIInsight() noexcept {
  delete GRegistry;
  // Cleared so that a second call does nothing and a later Register builds a new registry.
  GRegistry = nullptr;
}

bool kpGetPublishedStringProperty(TObject* object, const std::wstring& name, std::wstring& value) {
  // Cleared first, so a False result never leaves the caller with an earlier text.
  value.clear();
  if (object == nullptr)
    return false;
  const TPropInfo* prop = kpFindPropInfo(object->ClassType(), name);
  if (prop == nullptr || prop->Kind() != TTypeKind::String)
    return false;
  value = kpGetStrProp(object, *prop);
  return !value.empty();
}
