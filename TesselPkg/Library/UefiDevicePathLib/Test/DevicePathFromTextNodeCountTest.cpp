// Text to device path in an image built with a node-count limit: the join decides which
// nodes are taken.
#include "DevicePathBuilder.h"
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <string>

extern const UINT32 DevicePathNodeCountLimit = 3;

namespace {

using namespace Host::Test;

using DevicePathFromTextNodeCountTest = FirmwareTest;

// The join refuses a first path whose nodes reach the limit, so the text stops growing
// once the path holds three nodes; the nodes after that are left out.
TEST_F(DevicePathFromTextNodeCountTest, NodesPastTheLimitAreLeftOut)
{
  struct LimitCase {
    const CHAR16 *Text;
    Bytes Expected;
  };
  const LimitCase Cases[] = {
      {u"Pci(0,1)/Pci(0,2)", Path({PciNode(0, 1), PciNode(0, 2)})},
      {u"Pci(0,1)/Pci(0,2)/Pci(0,3)/Pci(0,4)/Pci(0,5)", Path({PciNode(0, 1), PciNode(0, 2), PciNode(0, 3)})},
      {u"Pci(0,1),Pci(0,2),Pci(0,3)", Path({PciNode(0, 1), EndInstanceNode(), PciNode(0, 2)})},
  };
  for (const LimitCase &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Result = TextAsDevicePath(Case.Text);
    ASSERT_NE(Result, nullptr);
    // A path of three nodes is itself beyond the limit, so its size is read raw.
    EXPECT_EQ(PathBytes(Result, Case.Expected.size()), Case.Expected);
    PoolFree(Result);
  }
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
