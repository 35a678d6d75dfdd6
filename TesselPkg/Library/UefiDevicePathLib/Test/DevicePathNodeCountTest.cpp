// The node-count limit of an image built with a non-zero setting.
#include "DevicePathBuilder.h"
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>

// Fewer than three nodes before the closing end node must pass; three, instance separators
// included, must make both library calls reject the path, with a byte size of 0. Without extern, a
// const here would have internal linkage and stay invisible to other translation units.
extern const UINT32 DevicePathNodeCountLimit = 3;

namespace {

using namespace Host::Test;

using DevicePathNodeCountTest = FirmwareTest;

TEST_F(DevicePathNodeCountTest, PathReachingTheLimitIsMalformed)
{
  struct CountCase {
    Bytes Path;
    bool WellFormed;
  };
  const Bytes Pci = PciNode(0, 0);
  const CountCase Cases[] = {
      {EndNode(), true},
      {Path({Pci}), true},
      {Path({Pci, Pci}), true},
      {Path({Pci, Pci, Pci}), false},
      // Instance separators count as nodes.
      {Cat({Pci, EndInstanceNode(), Pci, EndNode()}), false},
  };
  for (const CountCase &Case : Cases) {
    EXPECT_EQ(IsDevicePathWellFormed(AsPath(Case.Path), 0), Case.WellFormed) << Case.Path.size();
    EXPECT_EQ(DevicePathByteSize(AsPath(Case.Path)), Case.WellFormed ? Case.Path.size() : 0u);
  }
}

} // namespace
