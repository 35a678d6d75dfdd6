// The collation-based comparators on a board without a Unicode collation service.
#include "FirmwareTest.h"

#include <Library/SortLib.h>

#include <string>
#include <vector>

namespace {

using NoCollationTest = Host::Test::FirmwareTest;

// The missing protocol is asserted; the shell image goes on, comparing exactly.
TEST_F(NoCollationTest, MissingCollationIsAssertedAndStringsCompareExactly)
{
  const CHAR16 *Upper = u"A";
  const CHAR16 *Lower = u"a";
  EXPECT_LT(CompareStringsNoCase(&Upper, &Lower), 0);
  std::vector<std::string> Reported = Assertions();
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_TRUE(Reported[0].ends_with("): !EFI_ERROR (Status)")) << Reported[0];
  EXPECT_NE(SerialLog().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos) << SerialLog();
}

} // namespace
