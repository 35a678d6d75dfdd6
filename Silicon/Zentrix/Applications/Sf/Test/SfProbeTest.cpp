// sf's probe under the test shell, over the board's SPI flash behind a flash protocol
// whose identifier read a test can make fail: nothing but a probe runs until one has
// succeeded, and after a failed probe nothing runs again until the next one succeeds.
#include "FailingFlashCommandTest.h"

EFI_STATUS EFIAPI SfLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI SfLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using SfProbeTest = FailingFlashCommandTest<SfLibraryInit, SfLibraryExit>;

TEST_F(SfProbeTest, AFailedProbeLeavesTheFlashUnprobed)
{
  const std::vector<std::u16string> Read = {u"sf", u"read", u"0x100000", u"0", u"16"};
  EXPECT_EQ(Run(Read), SHELL_ABORTED);
  EXPECT_THAT(Screen_, HasSubstr("Please run sf probe"));
  EXPECT_EQ(Run({u"sf", u"probe"}), SHELL_SUCCESS);
  EXPECT_EQ(Run(Read), SHELL_SUCCESS);
  EXPECT_THAT(Screen_, HasSubstr("sf: Read 16 bytes from offset 0x0"));
  // The probe fails: its record is freed and nothing but a probe runs again.
  gReadIdFails = true;
  EXPECT_EQ(Run({u"sf", u"probe"}), SHELL_ABORTED);
  EXPECT_EQ(Run(Read), SHELL_ABORTED);
  EXPECT_THAT(Screen_, HasSubstr("Please run sf probe"));
  EXPECT_THAT(Screen_, Not(HasSubstr("sf: Read")));
  gReadIdFails = false;
  EXPECT_EQ(Run({u"sf", u"probe"}), SHELL_SUCCESS);
  EXPECT_EQ(Run(Read), SHELL_SUCCESS);
  EXPECT_THAT(Screen_, HasSubstr("sf: Read 16 bytes from offset 0x0"));
}

} // namespace
} // namespace Host::Test
