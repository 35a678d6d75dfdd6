// The Debug1 library's registration: its commands under the Debug1 profile with their help
// pages, the mem alias for dmem, its package under its GUID, removed by the destructor.
#include "Debug1Test.h"

#include <Library/MemoryAllocationLib.h>

namespace Host::Test {
namespace {

class RegistrationTest : public Debug1Test {};

TEST_F(RegistrationTest, CommandsAliasAndHelpAreRegistered)
{
  for (const CHAR16 *Command :
       {u"setsize", u"comp", u"mode", u"memmap", u"eficompress", u"efidecompress", u"dmem", u"mm"}) {
    EXPECT_TRUE(IsInternalCommand(Command));
    EXPECT_EQ(std::u16string(GetCommandManFileName(Command)), u"Debug1Commands");
    // The help text comes back as a pool buffer that the caller owns, so each pass frees it with
    // PoolFree.
    CHAR16 *Help = GetInternalCommandHelp(Command);
    ASSERT_NE(Help, nullptr);
    EXPECT_TRUE(std::u16string(Help).starts_with(u".TH ")) << std::string(Command, Command + 4);
    PoolFree(Help);
  }
  EXPECT_TRUE(IsBuiltInAlias(u"mem"));
  EXPECT_NE(std::u16string(GetProfileList()).find(u"Debug1"), std::u16string::npos);
  ASSERT_NE(gShellDebug1HiiHandle, nullptr);
}

// The two GUIDs differ in their last byte alone, so a lookup comparing fewer than all 16 bytes
// would return the wrong table.
TEST_F(RegistrationTest, FindConfigurationTableGivesTheFirstTableOfItsGuid)
{
  static constexpr EFI_GUID kGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  static constexpr EFI_GUID kOther = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
  static UINT8 Table[4];
  // Starts at an element that is never installed, so an unchanged pointer can be told from either
  // result.
  VOID *Found = &Table[3];
  EXPECT_EQ(FindConfigurationTable(&kGuid, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, &Table[3]) << "untouched when absent";
  ASSERT_EQ(gBS->InstallConfigurationTable(const_cast<EFI_GUID *>(&kGuid), &Table[0]), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallConfigurationTable(const_cast<EFI_GUID *>(&kOther), &Table[1]), EFI_SUCCESS);
  EXPECT_EQ(FindConfigurationTable(&kOther, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Table[1]);
  EXPECT_EQ(FindConfigurationTable(&kGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Table[0]);
  // Installing a null table under a GUID removes its entry. Without this the system table would
  // keep pointers into this test's static array and later lookups would find them.
  gBS->InstallConfigurationTable(const_cast<EFI_GUID *>(&kGuid), nullptr);
  gBS->InstallConfigurationTable(const_cast<EFI_GUID *>(&kOther), nullptr);
}

} // namespace
} // namespace Host::Test
