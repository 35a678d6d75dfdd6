// Console printing in an image with the front page's print limit.
#include "ConsoleCapture.h"
#include "FirmwareTest.h"

#include <Library/UefiLibPrint.h>

#include <string>

// This test program stands for the front-page image, whose build sets the limit.
const UINT32 ConsolePrintMax = 320;

namespace {

using Host::Test::FirmwareTest;

class ConsolePrintFrontPageTest : public FirmwareTest {
protected:
  ConsolePrintFrontPageTest() { St()->ConOut = Console.Protocol(); }
  Host::Test::ConsoleCapture Console;
};

TEST_F(ConsolePrintFrontPageTest, TextIsCutAtTheFrontPageLimit)
{
  struct CutCase {
    UINTN Width;
    UINTN Printed;
  };
  const CutCase Cases[] = {{1, 1}, {319, 319}, {320, 320}, {321, 320}, {8000, 320}};
  for (const CutCase &Case : Cases) {
    EXPECT_EQ(ConsolePrint(u"%-*a", Case.Width, "x"), Case.Printed) << Case.Width;
    ASSERT_FALSE(Console.Calls().empty());
    const std::u16string &Printed = Console.Calls().back();
    EXPECT_EQ(Printed.size(), Case.Printed) << Case.Width;
    EXPECT_EQ(Printed[0], u'x');
  }
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
