// An image whose profile mask leaves bit 0 clear gets no Driver1 commands.
#include "Driver1Test.h"

extern const UINT8 PcdShellProfileMask = 0xFE;

namespace Host::Test {
namespace {

class Driver1ProfileOffTest : public ConsoleCommandTest {};

TEST_F(Driver1ProfileOffTest, NothingIsRegistered)
{
  EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(Driver1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(Driver1HiiHandle, nullptr);
  EXPECT_FALSE(IsInternalCommand(u"dh"));
  EXPECT_FALSE(IsInternalCommand(u"connect"));
  EXPECT_EQ(Driver1LibraryExit(gImageHandle, gST), EFI_SUCCESS);
  CommandLibExit(gImageHandle, gST);
}

} // namespace
} // namespace Host::Test
