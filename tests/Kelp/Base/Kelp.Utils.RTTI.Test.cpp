/*
 * Checks the lookup of published properties by object. TCaptioned supplies a table of two
 * properties, TButtonLike inherits it, and TUnregistered has none, which separates a class's own
 * name from the properties it takes over.
 */
#include "Kelp.Utils.RTTI.h"

#include "Platform.Classes.h"
#include "TestSupport.h"

namespace {

class TCaptioned : public TPersistent {
  PLATFORM_CLASS(TCaptioned, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();
  std::wstring Caption() const { return L"OK"; }
  int Tag() const { return 7; }
};

class TButtonLike : public TCaptioned {
  PLATFORM_CLASS(TButtonLike, TCaptioned)
};

class TUnregistered : public TPersistent {
  PLATFORM_CLASS(TUnregistered, TPersistent)
};

const TPublishedProperties* TCaptioned::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TCaptioned::Caption>(L"Caption"),
      kpProperty<&TCaptioned::Tag>(L"Tag"),
  };
  // The table and the array it is built from are static, so the returned pointer stays valid and
  // is the same for every call.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST(KelpUtilsRTTI, PropListOfAnObjectsClass) {
  // Starts with an entry, so that the failed call is seen to clear the list.
  std::vector<const TPropInfo*> list{nullptr};
  EXPECT_FALSE(TRTTI::GetPropList(nullptr, list));
  EXPECT_TRUE(list.empty());
  TUnregistered plain;
  EXPECT_FALSE(TRTTI::GetPropList(&plain, list));
  TButtonLike button;
  ASSERT_TRUE(TRTTI::GetPropList(&button, list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(L"Caption", list[0]->Name());
  EXPECT_EQ(L"Tag", list[1]->Name());
}

TEST(KelpUtilsRTTI, TypeOfARegisteredClassAndOfOneWithoutInfo) {
  TButtonLike button;
  TRttiType type = TRTTI::GetType(&button);
  EXPECT_EQ(TButtonLike::StaticClassType(), type.MetaclassType());
  EXPECT_STREQ(L"TButtonLike", type.Name());  // its own name, with the parent's properties
  EXPECT_EQ(2u, type.GetProperties().size());
  // The name is found regardless of case, though it was published as "Caption".
  ASSERT_NE(nullptr, type.GetProperty(L"caption"));
  EXPECT_EQ(L"OK", kpGetStrProp(&button, *type.GetProperty(L"caption")));
  EXPECT_EQ(nullptr, type.GetProperty(L"Hint"));

  TUnregistered plain;
  // GetPropList answers false for such a class, whereas GetType throws.
  EXPECT_THROW_MSG(TRTTI::GetType(&plain), EInvalidOperation, L"The TUnregistered has no RTTI info");
  EXPECT_THROW(TRTTI::GetType(nullptr), EArgumentNilException);
}

}  // namespace
