// The host answers that Wine cannot give: who besides the administrators may change a folder,
// judged from security descriptors written out (Wine keeps no access lists to ask).
#include "Kelp.Host.h"

#include "Platform.Handles.h"
#include "TestSupport.h"

#include <sddl.h>

#include <string>

namespace {

constexpr wchar_t kInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool LetsOthersChange(const std::wstring& sddl, bool above) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      << Narrow(sddl);
  const TLocalMemory owner(descriptor);
  return descriptor == nullptr || kpLetsOthersChange(descriptor, above);
}

}  // namespace

TEST(KelpHost, OnlyAdministratorsTheSystemAndTheInstallerServiceAreTrustedWithAFolder) {
  const std::wstring installer = kInstaller;
  struct TRow {
    const char* Case;
    std::wstring Sddl;
    bool Folder;  // others may change what the folder holds
    bool Above;   // others may replace a folder inside it
  } rows[] = {
      {"Program Files",
       L"O:" + installer + L"D:PAI(A;;FA;;;" + installer + L")(A;CIIO;GA;;;" + installer +
           L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
           L"(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
       false, false},
      {"a product's folder made there", L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)", false,
       false},
      // Users may make folders in the root and their content is theirs, but nothing already there.
      {"a drive's root",
       L"O:" + installer + L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)",
       true, false},
      {"a folder a user owns", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;SY)", true, true},
      {"users may change it", L"O:BAD:(A;OICI;0x1301bf;;;AU)", true, true},
      {"users may add files", L"O:BAD:(A;;0x2;;;BU)", true, false},
      {"users may write the files in it", L"O:BAD:(A;OIIO;FW;;;BU)", true, false},
      {"users may delete what it holds", L"O:BAD:(A;;0x40;;;BU)", true, true},
      {"an empty access list: nobody", L"O:BAD:", false, false},
      {"a denying entry changes nothing", L"O:BAD:(D;;FA;;;WD)(A;OICI;FA;;;SY)", false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    EXPECT_EQ(row.Folder, LetsOthersChange(row.Sddl, false));
    EXPECT_EQ(row.Above, LetsOthersChange(row.Sddl, true));
  }
}

// A descriptor without an access list lets everyone do everything.
TEST(KelpHost, AFolderWithoutAnAccessListIsEveryonesToChange) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  PSID administrators = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &administrators));
  const TLocalMemory owner(administrators);
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_TRUE(kpLetsOthersChange(&descriptor, false));
  EXPECT_TRUE(kpLetsOthersChange(&descriptor, true));
}
