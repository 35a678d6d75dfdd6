// An image built with the line history turned off stores no line.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "FirmwareTest.h"
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern const UINT8 PcdShellMaxHistoryCommandCount = 0;

namespace Host::Test {
namespace {

class ShellHistoryOffTest : public FirmwareTest {
protected:
  ShellHistoryOffTest() { ResetShellInfo(); }
};

TEST_F(ShellHistoryOffTest, NoLineIsStored)
{
  const size_t Before = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  for (const CHAR16 *Line : {u"ls", u"cd fs0:", u""}) {
    AddLineToHistory(Line);
  }
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.LineHistory));
  EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Before);
}

} // namespace
} // namespace Host::Test
