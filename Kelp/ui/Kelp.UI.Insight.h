#pragma once
// UI insight: a form's control tree as a flat list of search candidates. Every caption and hint
// becomes a candidate that keeps the chain of objects down to its object and a readable path of
// the captions above it, joined by " » ". What the library knows of each class of object is an
// adapter registered for that class (TKelpUIInsight::Register); an object is handled by the
// adapter of its class or its nearest registered ancestor, and skipped without one.
//
// Lifecycle: kpStartUIServices registers the adapters of plain and windowed controls, and the
// controls' services those of their own controls (and unregister them when they stop);
// kpStopUIInsight (inside kpStopUIServices) frees the map and the adapters. Main thread only.
#include "Kelp.Classes.GenericLists.h"
#include "Platform.Controls.h"

#include <string>
#include <vector>

class TKelpUIInsightBuilder;

// What the library knows of one class of object. One stateless instance per adapter class; the
// operations answer for the object they are handed.
class TKelpUIInsightAdapter : public TObject {
  PLATFORM_CLASS(TKelpUIInsightAdapter, TObject)
  PLATFORM_CREATABLE_BY_CLASS
public:
  // The object's own caption: a candidate. False here.
  virtual bool GetCaption(TObject* object, std::wstring& caption) const;
  // Adds the object's children to Builder. Nothing here.
  virtual void AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const;
  // The caption shown in the path of the object's descendants; GetCaption here.
  virtual bool GetPathCaption(TObject* object, std::wstring& caption) const;
  // Further words to find the object by: a candidate. False here.
  virtual bool GetKeywords(TObject* object, std::wstring& keywords) const;
  // Whether the object can be shown now, where (Bounds in Parent's client coordinates). False here.
  virtual bool IsAvailable(TObject* object, RECT& bounds, TWinControl*& parent) const;
  virtual bool IsSupported() const;
};

// A control: its published "Caption" and "Hint"; available while its parent is visible.
class TKelpUIInsightAdapterControl : public TKelpUIInsightAdapter {
  PLATFORM_CLASS(TKelpUIInsightAdapterControl, TKelpUIInsightAdapter)
public:
  bool GetCaption(TObject* object, std::wstring& caption) const override;
  bool GetKeywords(TObject* object, std::wstring& keywords) const override;
  bool IsAvailable(TObject* object, RECT& bounds, TWinControl*& parent) const override;
};

// A windowed control: the above, and its visible child controls in child order.
class TKelpUIInsightAdapterWinControl : public TKelpUIInsightAdapterControl {
  PLATFORM_CLASS(TKelpUIInsightAdapterWinControl, TKelpUIInsightAdapterControl)
public:
  void AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const override;
};

// One thing a search can find.
class TKelpUIInsightCandidate : public TObject {
  PLATFORM_CLASS(TKelpUIInsightCandidate, TObject)
public:
  // From the indexed root down to the candidate's object.
  std::vector<TObject*> ObjectPath;
  // The path captions from the root down, joined by " » "; empty at the root.
  std::wstring DisplayPath;
  std::wstring Keywords;
};

// One indexing run: Add(root) walks the tree through the adapters and fills Candidates.
class TKelpUIInsightBuilder {
public:
  TKelpUIInsightBuilder() : Candidates(true) {}

  // Nothing without an adapter for Object. Otherwise Object joins the object path; its caption
  // and its keywords become candidates; its children are added under its path caption (or
  // without a path entry when it has none).
  void Add(TObject* object);
  // The children of Object through its adapter, without Object becoming a candidate (compound
  // controls add an inner object's children so).
  void AddChildren(TObject* object);
  // A candidate for Object with the current paths; nothing for empty Keywords.
  void AddCandidate(TObject* object, const std::wstring& keywords);

  TKelpObjectListOf<TKelpUIInsightCandidate> Candidates;
  std::vector<std::wstring> CaptionPath;
  std::vector<TObject*> ObjectPath;
};

class TKelpUIInsight {
public:
  TKelpUIInsight() = delete;

  // Objects of Class (and its descendants without an adapter of their own) are handled by an
  // instance of AdapterClass. "Duplicates not allowed" for a class registered already;
  // EInvalidCast "Invalid class typecast" when AdapterClass is no adapter.
  static void Register(TClass cls, TClass adapterClass);
  // Frees the adapter registered for Class itself; nothing when it has none. Never raises.
  static void Unregister(TClass cls) noexcept;
  // The adapter of Object's class or its nearest registered ancestor; False and null when none.
  static bool GetAdapter(TObject* object, const TKelpUIInsightAdapter*& adapter);
};

// Registers the adapters of TControl and TWinControl (inside kpStartUIServices).
void kpStartUIInsight();
// Frees the adapter map and the adapters (inside kpStopUIServices). Never raises.
void kpStopUIInsight() noexcept;

// The value of Object's published string property Name; False when there is none or it is empty.
bool kpGetPublishedStringProperty(TObject* object, const std::wstring& name, std::wstring& value);
