/*
 * Exercises access to an object's published properties by name: listing, lookup, typed reads and
 * writes, enum names and stored tests. Each publishing sample class turns its accessors into a
 * constexpr array of TPropInfo and hands that array, with its class, to a static table that
 * kpGetPublishedProperties finds from a TClass. The tests look a property up by class and name,
 * pass the result together with an object to the kpGet and kpSet functions, and compare the
 * outcome with the object's own getters. Refused writes are followed by a check that the old value
 * is still there.
 */
#include "Platform.TypInfo.h"

#include "Platform.Classes.h"
#include "TestSupport.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A small family in the shape the user interface gives its skins and controls.
enum TShapeKind : uint8_t { skRectangle, skEllipse, skStar };
// The position in this array is the ordinal, so the order must match TShapeKind: skStar is 2. The
// length also sets the upper bound for writes, which is why 3 is refused below.
constexpr std::wstring_view ShapeKindNames[] = {L"skRectangle", L"skEllipse", L"skStar"};

// Has no enumerators because a value is a bit mask: bit i stands for the i-th entry of SideNames.
enum class TSides : uint8_t {};
// Four names make bits 0 to 3 valid, so the largest accepted mask is 0x0F and 0x10 raises a range
// error.
constexpr std::wstring_view SideNames[] = {L"sLeft", L"sTop", L"sRight", L"sBottom"};

// Serves as the class of the object properties below, and its one-byte Alpha gives the tests a
// range of 0 to 255 to overstep.
class TTypInfoPen : public TPersistent {
  PLATFORM_CLASS(TTypInfoPen, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();
  uint8_t Alpha() const { return FAlpha; }
  void SetAlpha(uint8_t value) { FAlpha = value; }

private:
  uint8_t FAlpha = 255;
};

// Inherits the static PublishedProperties, so a walk that starts from this class still finds
// Alpha.
class TFancyPen : public TTypInfoPen {
  PLATFORM_CLASS(TFancyPen, TTypInfoPen)
};

// Publishes one property each of the integer, string, boolean, enumeration, set and class kinds,
// so a single object can try them side by side.
class TShape : public TPersistent {
  PLATFORM_CLASS(TShape, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();

  int Width() const { return FWidth; }
  void SetWidth(int value) { FWidth = value; }
  const std::wstring& Hint() const { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }
  // Stored test of Hint: an empty hint counts as not worth storing, and the answer depends on the
  // object asked.
  bool IsHintStored() const { return !FHint.empty(); }
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  TShapeKind Kind() const { return FKind; }
  void SetKind(TShapeKind value) { FKind = value; }
  TSides Sides() const { return FSides; }
  void SetSides(TSides value) { FSides = value; }
  TTypInfoPen* Pen() const { return FPen; }
  void SetPen(TTypInfoPen* value) { FPen = value; }

private:
  int FWidth = 0;
  std::wstring FHint;
  bool FVisible = true;
  TShapeKind FKind = skRectangle;
  TSides FSides{};
  // Borrowed, not owned: the shape never frees the pen, so whoever sets it keeps it alive while it
  // is in use.
  TTypInfoPen* FPen = nullptr;
};

// Adds a read-only Caption and publishes Width again, narrowed to what a label accepts.
class TLabelShape : public TShape {
  PLATFORM_CLASS(TLabelShape, TShape)
public:
  static const TPublishedProperties* PublishedProperties();
  // Computed from the width on each call, so a width of 120 gives "Label 120". With no setter to
  // publish, the property is read-only.
  std::wstring Caption() const { return L"Label " + std::to_wstring(Width()); }
  int16_t LabelWidth() const { return static_cast<int16_t>(Width()); }
  // Writes through the inherited setter, so the 16-bit and the int declaration share one field.
  // The int16_t parameter type is what narrows the range of the published property.
  void SetLabelWidth(int16_t value) { SetWidth(value); }
};

// Publishes nothing of its own: it shares its parent's list.
class TFramedLabel : public TLabelShape {
  PLATFORM_CLASS(TFramedLabel, TLabelShape)
};

// Has no list to offer, so lookups on it must cope with a null table. It also plays the object of
// an unrelated class when Pen is assigned.
class TNotPublished : public TPersistent {
  PLATFORM_CLASS(TNotPublished, TPersistent)
};

const TPublishedProperties* TTypInfoPen::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TTypInfoPen::Alpha, &TTypInfoPen::SetAlpha>(L"Alpha"),
  };
  // Both the array and the table are static, so the returned pointer stays valid after the call.
  // With constinit the table must be initialised at compile time, so it does not depend on the
  // start-up order of other globals.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

const TPublishedProperties* TShape::PublishedProperties() {
  // The order of the entries is part of what is tested, since the properties are listed as they
  // are declared here. Kind and Sides also carry their name arrays, which supply both the names
  // and the limits.
  static constexpr TPropInfo own[] = {
      kpProperty<&TShape::Width, &TShape::SetWidth>(L"Width"),
      kpStored<&TShape::IsHintStored>(kpProperty<&TShape::Hint, &TShape::SetHint>(L"Hint")),
      kpProperty<&TShape::Visible, &TShape::SetVisible>(L"Visible"),
      kpEnumProperty<&TShape::Kind, &TShape::SetKind>(L"Kind", ShapeKindNames),
      kpSetProperty<&TShape::Sides, &TShape::SetSides>(L"Sides", SideNames),
      kpProperty<&TShape::Pen, &TShape::SetPen>(L"Pen"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

const TPublishedProperties* TLabelShape::PublishedProperties() {
  // "WIDTH" differs from the inherited "Width" in case alone, so it replaces that entry instead of
  // adding a second one. Changing the spelling to another word would leave both in the list.
  static constexpr TPropInfo own[] = {
      kpNotStored(kpProperty<&TLabelShape::Caption>(L"Caption")),
      kpProperty<&TLabelShape::LabelWidth, &TLabelShape::SetLabelWidth>(L"WIDTH"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Flattens a class's list into strings that can be compared in one go. A class without a list
// gives an empty vector.
std::vector<std::wstring> Names(TClass cls) {
  std::vector<std::wstring> names;
  if (const TPublishedProperties* properties = kpGetPublishedProperties(cls))
    for (const TPropInfo* prop : properties->Properties())
      names.emplace_back(prop->Name());
  return names;
}

TEST(PlatformTypInfo, PropertiesComeAncestorsFirstInDeclarationOrder) {
  using TNames = std::vector<std::wstring>;
  EXPECT_EQ((TNames{L"Width", L"Hint", L"Visible", L"Kind", L"Sides", L"Pen"}), Names(TShape::StaticClassType()));
  // Width declared again keeps its place; Caption comes after the inherited ones.
  EXPECT_EQ((TNames{L"WIDTH", L"Hint", L"Visible", L"Kind", L"Sides", L"Pen", L"Caption"}),
            Names(TLabelShape::StaticClassType()));
  // Compares the pointers, not the contents: a class that adds nothing must get the very table of
  // its parent.
  EXPECT_EQ(kpGetPublishedProperties(TLabelShape::StaticClassType()),
            kpGetPublishedProperties(TFramedLabel::StaticClassType()));
  EXPECT_EQ(nullptr, kpGetPublishedProperties(TNotPublished::StaticClassType()));
  // A null class is a legal question and gets the same answer as a class that publishes nothing.
  EXPECT_EQ(nullptr, kpGetPublishedProperties(nullptr));
}

TEST(PlatformTypInfo, LookupIgnoresTheCaseOfNames) {
  TClass cls = TFramedLabel::StaticClassType();
  ASSERT_NE(nullptr, kpFindPropInfo(cls, L"caption"));
  EXPECT_EQ(L"Caption", kpFindPropInfo(cls, L"cAPTION")->Name());
  EXPECT_EQ(L"WIDTH", kpFindPropInfo(cls, L"width")->Name());  // the descendant's declaration
  // Case is ignored but length is not, so a mere prefix of a name finds nothing.
  EXPECT_EQ(nullptr, kpFindPropInfo(cls, L"Captio"));
  EXPECT_EQ(nullptr, kpFindPropInfo(TNotPublished::StaticClassType(), L"Caption"));
  // The two lookups differ on a miss: kpFindPropInfo returns null, while kpGetPropInfo raises and
  // names the property asked for.
  EXPECT_THROW_MSG(kpGetPropInfo(cls, L"Color"), EPropertyError, L"Property Color does not exist");
}

TEST(PlatformTypInfo, KindsAndTheirDetails) {
  TClass cls = TShape::StaticClassType();
  // ValueNames is the number of names expected: 2 for a boolean, one per value for an enumeration,
  // one per bit for a set, and 0 for kinds without names. PropClass stays null except for object
  // properties.
  struct TCase {
    const wchar_t* Name;
    TTypeKind Kind;
    size_t ValueNames;
    TClass PropClass;
  };
  const TCase cases[] = {
      {L"Width", TTypeKind::Integer, 0, nullptr},
      {L"Hint", TTypeKind::String, 0, nullptr},
      {L"Visible", TTypeKind::Boolean, 2, nullptr},
      {L"Kind", TTypeKind::Enumeration, 3, nullptr},
      {L"Sides", TTypeKind::Set, 4, nullptr},
      {L"Pen", TTypeKind::Class, 0, TTypInfoPen::StaticClassType()},
  };
  for (const TCase& c : cases) {
    // Puts the property's name into a failure message, since the checks in the loop are the same
    // for each case.
    SCOPED_TRACE(Narrow(c.Name));
    const TPropInfo& prop = kpGetPropInfo(cls, c.Name);
    EXPECT_EQ(c.Kind, prop.Kind());
    EXPECT_EQ(c.ValueNames, prop.ValueNames().size());
    EXPECT_EQ(c.PropClass, prop.PropClass());
    EXPECT_TRUE(prop.IsWritable());
  }
  EXPECT_FALSE(kpGetPropInfo(TLabelShape::StaticClassType(), L"Caption").IsWritable());
}

TEST(PlatformTypInfo, ValuesAreReadAndWrittenByName) {
  TFramedLabel label;
  TTypInfoPen pen;
  TClass cls = label.ClassType();
  // The class is TFramedLabel, so "Width" resolves to the 16-bit redeclaration and the write
  // passes through SetLabelWidth.
  kpSetOrdProp(&label, kpGetPropInfo(cls, L"Width"), 120);
  kpSetStrProp(&label, kpGetPropInfo(cls, L"hint"), L"Press me");
  kpSetOrdProp(&label, kpGetPropInfo(cls, L"Visible"), 0);
  const TPropInfo& kind = kpGetPropInfo(cls, L"Kind");
  kpSetOrdProp(&label, kind, kpGetEnumValue(kind, L"SKSTAR"));
  const TPropInfo& sides = kpGetPropInfo(cls, L"Sides");
  // A name of a set yields its bit number, not its mask, so it has to be shifted: sTop is 1 and
  // sBottom is 3, giving 0x02 | 0x08 = 0x0A.
  kpSetOrdProp(&label, sides, (1 << kpGetEnumValue(sides, L"sTop")) | (1 << kpGetEnumValue(sides, L"sBottom")));
  kpSetObjectProp(&label, kpGetPropInfo(cls, L"Pen"), &pen);

  EXPECT_EQ(120, label.Width());
  EXPECT_EQ(L"Press me", label.Hint());
  EXPECT_FALSE(label.Visible());
  EXPECT_EQ(skStar, label.Kind());
  EXPECT_EQ(0x0A, static_cast<int>(label.Sides()));
  EXPECT_EQ(&pen, label.Pen());

  EXPECT_EQ(120, kpGetOrdProp(&label, kpGetPropInfo(cls, L"Width")));
  EXPECT_EQ(L"Label 120", kpGetStrProp(&label, kpGetPropInfo(cls, L"Caption")));
  EXPECT_EQ(L"skStar", kpGetEnumName(kind, kpGetOrdProp(&label, kind)));
  // Booleans have names too, although the class supplies none: ordinal 0 reads as "False".
  EXPECT_EQ(L"False", kpGetEnumName(kpGetPropInfo(cls, L"Visible"), 0));
  EXPECT_EQ(&pen, kpGetObjectProp(&label, kpGetPropInfo(cls, L"Pen")));
  // -1 reports an unknown name, and also a property whose kind has no names at all. Since 0 is a
  // valid ordinal, callers must test for -1 before they use the result.
  EXPECT_EQ(-1, kpGetEnumValue(kind, L"skCircle"));
  EXPECT_EQ(-1, kpGetEnumValue(kpGetPropInfo(cls, L"Width"), L"skStar"));
  // 3 is one past skStar. Reading a name out of range gives an empty string, whereas writing that
  // ordinal raises.
  EXPECT_EQ(L"", kpGetEnumName(kind, 3));
}

TEST(PlatformTypInfo, BadWritesRaiseAndChangeNothing) {
  TFramedLabel label;
  label.SetWidth(5);
  TNotPublished stranger;
  TClass cls = label.ClassType();
  const TPropInfo& width = kpGetPropInfo(cls, L"Width");  // 16 bits in a label
  // 40000 is above the int16_t maximum of 32767, so it is refused before any narrowing could turn
  // it into another number. -40000 does the same below -32768, and -300 shows that negative values
  // inside the range pass.
  EXPECT_THROW_MSG(kpSetOrdProp(&label, width, 40000), ERangeError, L"Range check error");
  EXPECT_THROW_MSG(kpSetOrdProp(&label, width, -40000), ERangeError, L"Range check error");
  kpSetOrdProp(&label, width, -300);
  EXPECT_EQ(-300, label.Width());
  EXPECT_THROW_MSG(kpSetOrdProp(&label, kpGetPropInfo(cls, L"Kind"), 3), ERangeError, L"Range check error");
  EXPECT_THROW_MSG(kpSetOrdProp(&label, kpGetPropInfo(cls, L"Visible"), 2), ERangeError, L"Range check error");
  // 0x10 is bit 4, the first bit without a name in SideNames.
  EXPECT_THROW_MSG(kpSetOrdProp(&label, kpGetPropInfo(cls, L"Sides"), 0x10), ERangeError, L"Range check error");
  EXPECT_THROW_MSG(kpSetStrProp(&label, kpGetPropInfo(cls, L"Caption"), L"x"), EPropertyError,
                   L"Property Caption is read-only");
  // The message spells the name as the declaration found does, "WIDTH", not as the lookup wrote
  // it.
  EXPECT_THROW_MSG(kpSetStrProp(&label, width, L"x"), EPropertyConvertError, L"Invalid property type: WIDTH");
  EXPECT_THROW_MSG(kpGetOrdProp(&label, kpGetPropInfo(cls, L"Hint")), EPropertyConvertError,
                   L"Invalid property type: Hint");
  // The stranger is a TPersistent but not a TTypInfoPen. The class is checked against the
  // property's own before the setter runs, which otherwise would store a pointer of the wrong
  // type.
  EXPECT_THROW_MSG(kpSetObjectProp(&label, kpGetPropInfo(cls, L"Pen"), &stranger), EInvalidCast,
                   L"Invalid class typecast");
  EXPECT_THROW(kpGetOrdProp(nullptr, width), EArgumentNilException);
  // Still the value of the last accepted write, so none of the refused calls reached a setter.
  // Kind and Pen likewise hold their initial values.
  EXPECT_EQ(-300, label.Width());
  EXPECT_EQ(skRectangle, label.Kind());
  EXPECT_EQ(nullptr, label.Pen());

  TTypInfoPen pen;
  const TPropInfo& alpha = kpGetPropInfo(pen.ClassType(), L"Alpha");
  // 256 and -1 lie just outside the two ends of uint8_t. A plain cast would have turned them into
  // 0 and 255.
  EXPECT_THROW_MSG(kpSetOrdProp(&pen, alpha, 256), ERangeError, L"Range check error");
  EXPECT_THROW_MSG(kpSetOrdProp(&pen, alpha, -1), ERangeError, L"Range check error");
}

TEST(PlatformTypInfo, StoredTestsDecidePerObject) {
  TFramedLabel label;
  const TPropInfo& hint = kpGetPropInfo(label.ClassType(), L"Hint");
  EXPECT_FALSE(kpIsStoredProp(&label, hint));  // the ancestor's predicate, asked of this object
  label.SetHint(L"Tip");
  EXPECT_TRUE(kpIsStoredProp(&label, hint));
  // Caption is wrapped in kpNotStored, so the answer is false whatever the object holds.
  EXPECT_FALSE(kpIsStoredProp(&label, kpGetPropInfo(label.ClassType(), L"Caption")));
  EXPECT_TRUE(kpIsStoredProp(&label, kpGetPropInfo(label.ClassType(), L"Width")));  // no test: stored
  EXPECT_THROW(kpIsStoredProp(nullptr, hint), EArgumentNilException);
}

TEST(PlatformTypInfo, ObjectPropertiesCanBeWalked) {
  // The walk of the colour schemas: every object property that holds an object.
  TShape shape;
  TFancyPen pen;
  kpSetObjectProp(&shape, kpGetPropInfo(shape.ClassType(), L"Pen"), &pen);  // a descendant fits
  std::vector<std::wstring> reached;
  // The shape's list is used without a null check, as is that of the object found, so this walk
  // suits classes that are known to publish something.
  for (const TPropInfo* prop : kpGetPublishedProperties(shape.ClassType())->Properties()) {
    if (prop->Kind() != TTypeKind::Class)
      continue;
    // The inner list comes from the value's runtime class, here TFancyPen, and not from the
    // declared class of the property. An unset property reads as null and is skipped.
    if (TObject* value = kpGetObjectProp(&shape, *prop))
      for (const TPropInfo* inner : kpGetPublishedProperties(value->ClassType())->Properties())
        reached.push_back(std::wstring(prop->Name()).append(L".").append(inner->Name()));
  }
  EXPECT_EQ((std::vector<std::wstring>{L"Pen.Alpha"}), reached);
}

// A 32-bit ARGB value type as the graphics layer has one.
struct TArgb {
  uint32_t Value = 0;
  TArgb() = default;
  // Deliberately not explicit: it lets a plain number such as 0xFF000000 initialise a colour
  // field.
  TArgb(uint32_t value) : Value(value) {}
};

}  // namespace

// A specialisation cannot be written inside the unnamed namespace, so that one is closed before
// this and reopened after it. It must also come before the first kpProperty that publishes a
// TArgb, because the trait has to be known when that template is instantiated.
template <>
struct TIsPublishedAlphaColor<TArgb> : std::true_type {};

namespace {

// Color returns its value by copy and Border by const reference. Both read the same field, which
// shows that either form of getter can be published.
class TSwatch : public TPersistent {
  PLATFORM_CLASS(TSwatch, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();
  TArgb Color() const { return FColor; }
  void SetColor(TArgb value) { FColor = value; }
  const TArgb& Border() const { return FColor; }

private:
  TArgb FColor = 0xFF000000;
};

const TPublishedProperties* TSwatch::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TSwatch::Color, &TSwatch::SetColor>(L"Color"),
      kpProperty<&TSwatch::Border>(L"Border"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST(PlatformTypInfo, AlphaColoursAreOrdinalsOfTheirOwnKind) {
  TSwatch swatch;
  const TPropInfo& color = kpGetPropInfo(swatch.ClassType(), L"Color");
  EXPECT_EQ(TTypeKind::AlphaColor, color.Kind());
  EXPECT_TRUE(color.IsWritable());
  EXPECT_FALSE(kpGetPropInfo(swatch.ClassType(), L"Border").IsWritable());
  // 0xFF000000 has its top bit set and would be -16777216 as a signed 32-bit number. The read must
  // widen it unsigned, to 4278190080.
  EXPECT_EQ(int64_t(0xFF000000), kpGetOrdProp(&swatch, color));  // the value, not a negative number
  kpSetOrdProp(&swatch, color, 0x80FF0000);
  EXPECT_EQ(0x80FF0000u, swatch.Color().Value);
  kpSetOrdProp(&swatch, color, 0);
  EXPECT_EQ(0u, swatch.Color().Value);
  // 0x100000000 is one more than 32 bits can hold; cut to 32 bits it would become 0 and pass
  // unnoticed.
  EXPECT_THROW_MSG(kpSetOrdProp(&swatch, color, 0x100000000), ERangeError, L"Range check error");
  EXPECT_THROW_MSG(kpSetOrdProp(&swatch, color, -1), ERangeError, L"Range check error");
  EXPECT_EQ(0u, swatch.Color().Value);
  EXPECT_THROW_MSG(kpGetStrProp(&swatch, color), EPropertyConvertError, L"Invalid property type: Color");
  EXPECT_EQ(L"", kpGetEnumName(color, 0));
}

}  // namespace

namespace {

// One getter, setter and stored test serve all its properties, told apart by index; the
// indexes leave gaps, as a style's do.
class TPalette : public TPersistent {
  PLATFORM_CLASS(TPalette, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();

  // The index is used unchecked, so the indexes in the property table must stay within the arrays:
  // 0 to 5 for shades and 0 to 1 for pens.
  int Shade(int index) const { return FShades[index]; }
  void SetShade(int index, int value) { FShades[index] = value; }
  bool IsShadeStored(int index) const { return FShades[index] != 0; }
  TTypInfoPen* Pen(int index) const { return FPens[index]; }
  void SetPen(int index, TTypInfoPen* value) { FPens[index] = value; }

private:
  // Six slots because Dark uses index 5; slots 1 to 4 belong to no published property.
  int FShades[6] = {};
  TTypInfoPen* FPens[2] = {};
};

const TPublishedProperties* TPalette::PublishedProperties() {
  // Each index is a template argument and is passed to that entry's accessors. Indexes need to be
  // distinct only among properties that share an accessor: Light and Fill both use 0 but reach
  // different arrays.
  static constexpr TPropInfo own[] = {
      kpIndexedStored<&TPalette::IsShadeStored>(kpIndexedProperty<0, &TPalette::Shade, &TPalette::SetShade>(L"Light")),
      kpIndexedStored<&TPalette::IsShadeStored>(kpIndexedProperty<5, &TPalette::Shade, &TPalette::SetShade>(L"Dark")),
      kpIndexedProperty<1, &TPalette::Pen, &TPalette::SetPen>(L"Outline"),
      kpIndexedProperty<0, &TPalette::Pen>(L"Fill"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST(PlatformTypInfo, IndexedAccessorsAreHandedTheirPropertysIndex) {
  TPalette palette;
  TTypInfoPen outline;
  TClass cls = palette.ClassType();
  const TPropInfo& light = kpGetPropInfo(cls, L"Light");
  const TPropInfo& dark = kpGetPropInfo(cls, L"Dark");
  kpSetOrdProp(&palette, dark, 70);
  kpSetObjectProp(&palette, kpGetPropInfo(cls, L"Outline"), &outline);
  // Checks the target slot and its neighbour: had the index been lost, the 70 would have landed in
  // another shade.
  EXPECT_EQ(70, palette.Shade(5));
  EXPECT_EQ(0, palette.Shade(0));
  EXPECT_EQ(&outline, palette.Pen(1));
  EXPECT_EQ(nullptr, palette.Pen(0));

  palette.SetShade(0, 12);
  EXPECT_EQ(12, kpGetOrdProp(&palette, light));
  EXPECT_EQ(70, kpGetOrdProp(&palette, dark));
  EXPECT_EQ(&outline, kpGetObjectProp(&palette, kpGetPropInfo(cls, L"Outline")));
  EXPECT_EQ(TTypInfoPen::StaticClassType(), kpGetPropInfo(cls, L"Fill").PropClass());
  EXPECT_FALSE(kpGetPropInfo(cls, L"Fill").IsWritable());

  // Each stored test is asked with its own index.
  palette.SetShade(5, 0);
  // Light holds 12 and Dark is back at 0, so one shared predicate must give two different answers
  // for the same object.
  EXPECT_TRUE(kpIsStoredProp(&palette, light));
  EXPECT_FALSE(kpIsStoredProp(&palette, dark));
  // Outline is null but has no stored test, and a property without one counts as stored.
  EXPECT_TRUE(kpIsStoredProp(&palette, kpGetPropInfo(cls, L"Outline")));
}

}  // namespace

namespace {

// A gauge in the shape of the progress bar: single-precision limits behind one indexed pair,
// stored when not 0, and a read-only double.
class TGauge : public TPersistent {
  PLATFORM_CLASS(TGauge, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();

  float Limit(int index) const { return FLimits[index]; }
  void SetLimit(int index, float value) { FLimits[index] = value; }
  bool IsLimitStored(int index) const { return FLimits[index] != 0; }
  // 0.125 is a power of two and thus exact in binary, so the test can compare it for equality.
  double Ratio() const { return 0.125; }

private:
  float FLimits[2] = {};
};

const TPublishedProperties* TGauge::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpIndexedStored<&TGauge::IsLimitStored>(kpIndexedProperty<0, &TGauge::Limit, &TGauge::SetLimit>(L"Low")),
      kpIndexedStored<&TGauge::IsLimitStored>(kpIndexedProperty<1, &TGauge::Limit, &TGauge::SetLimit>(L"High")),
      kpProperty<&TGauge::Ratio>(L"Ratio"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST(PlatformTypInfo, FloatingPointPropertiesTravelAsDoubles) {
  TGauge gauge;
  TClass cls = gauge.ClassType();
  const TPropInfo& low = kpGetPropInfo(cls, L"Low");
  const TPropInfo& high = kpGetPropInfo(cls, L"High");
  const TPropInfo& ratio = kpGetPropInfo(cls, L"Ratio");
  EXPECT_EQ(TTypeKind::Float, high.Kind());
  EXPECT_EQ(TTypeKind::Float, ratio.Kind());
  EXPECT_TRUE(high.IsWritable());
  EXPECT_FALSE(ratio.IsWritable());
  EXPECT_TRUE(low.ValueNames().empty());

  // 2.5 is exact in single and double precision, so the round trip through float must return the
  // very same double.
  kpSetFloatProp(&gauge, high, 2.5);
  EXPECT_EQ(2.5f, gauge.Limit(1));
  EXPECT_EQ(0.0f, gauge.Limit(0));
  EXPECT_EQ(2.5, kpGetFloatProp(&gauge, high));
  EXPECT_EQ(0.125, kpGetFloatProp(&gauge, ratio));
  EXPECT_TRUE(kpIsStoredProp(&gauge, high));
  EXPECT_FALSE(kpIsStoredProp(&gauge, low));

  // A single keeps the nearest single; beyond its range the value is refused and nothing changes.
  kpSetFloatProp(&gauge, low, -0.1);
  // -0.1 is not exact in binary. The expected value is therefore the float literal, the double
  // -0.1 rounded to single, and not the double itself.
  EXPECT_EQ(-0.1f, gauge.Limit(0));
  // The largest finite single is about 3.4e38, so 1e39 has no finite counterpart. It is refused
  // instead of being turned into infinity.
  EXPECT_THROW_MSG(kpSetFloatProp(&gauge, high, 1e39), ERangeError, L"Range check error");
  EXPECT_THROW_MSG(kpSetFloatProp(&gauge, high, -1e39), ERangeError, L"Range check error");
  EXPECT_EQ(2.5f, gauge.Limit(1));
  // An infinity that is passed in on purpose is a value a single can hold, so the range check must
  // let it through.
  kpSetFloatProp(&gauge, high, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(gauge.Limit(1)));

  // Two kinds of refusal: a matching kind without a setter raises EPropertyError, while an
  // accessor for another kind raises EPropertyConvertError.
  EXPECT_THROW_MSG(kpSetFloatProp(&gauge, ratio, 1), EPropertyError, L"Property Ratio is read-only");
  EXPECT_THROW_MSG(kpGetOrdProp(&gauge, high), EPropertyConvertError, L"Invalid property type: High");
  EXPECT_THROW_MSG(kpGetStrProp(&gauge, high), EPropertyConvertError, L"Invalid property type: High");
  TShape shape;
  // Integers are not converted for the caller either: a float read of Width raises, just as an
  // ordinal read of High does.
  EXPECT_THROW_MSG(kpGetFloatProp(&shape, kpGetPropInfo(shape.ClassType(), L"Width")), EPropertyConvertError,
                   L"Invalid property type: Width");
  EXPECT_THROW(kpSetFloatProp(nullptr, high, 1), EArgumentNilException);
}

}  // namespace
