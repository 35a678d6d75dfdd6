// An image whose profile mask leaves the Debug1 bit clear and the Install1 bit set gets
// bcfg from the Install1 glue, under its profile; with both clear there is no bcfg.
#include "CommandTest.h"
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellDebug1CommandsLib.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern const UINT8 PcdShellProfileMask = 0xFD;

namespace Host::Test {
namespace {

class BcfgInstall1Test : public CommandTest {};

TEST_F(BcfgInstall1Test, Install1RegistersBcfgWhenDebug1IsOff)
{
  EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(Debug1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_FALSE(IsInternalCommand(u"bcfg"));
  EXPECT_EQ(Install1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_TRUE(IsInternalCommand(u"bcfg"));
  const std::u16string Profiles = GetProfileList();
  EXPECT_NE(Profiles.find(u"Install1"), std::u16string::npos);
  EXPECT_EQ(Profiles.find(u"Debug1"), std::u16string::npos);
  EXPECT_NE(gShellBcfgHiiHandle, nullptr);
  EXPECT_EQ(Install1LibraryExit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(gShellBcfgHiiHandle, nullptr);
  EXPECT_EQ(Debug1LibraryExit(gImageHandle, gST), EFI_SUCCESS);
  CommandLibExit(gImageHandle, gST);
}

} // namespace
} // namespace Host::Test
