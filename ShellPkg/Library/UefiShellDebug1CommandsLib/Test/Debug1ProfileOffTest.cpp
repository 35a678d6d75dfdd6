// An image whose profile mask leaves bit 1 clear gets no Debug1 commands and no mem alias;
// with the bit set the commands, the alias and the package are there.
#include "Debug1Test.h"

extern const UINT8 PcdShellProfileMask = 0xFD;

namespace Host::Test {
namespace {

constexpr const CHAR16 *kCommands[] = {u"setsize",     u"comp",          u"mode", u"memmap",
                                       u"eficompress", u"efidecompress", u"dmem", u"mm"};

class Debug1ProfileOffTest : public CommandTest {};

TEST_F(Debug1ProfileOffTest, NothingIsRegistered)
{
  EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(Debug1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(gShellDebug1HiiHandle, nullptr);
  for (const CHAR16 *Command : kCommands) {
    EXPECT_FALSE(IsInternalCommand(Command));
  }
  EXPECT_FALSE(IsBuiltInAlias(u"mem"));
  EXPECT_EQ(Debug1LibraryExit(gImageHandle, gST), EFI_SUCCESS);
  CommandLibExit(gImageHandle, gST);
}

} // namespace
} // namespace Host::Test
