// Text to path and back: the full text of every known node kind reads back as itself.
#include "DevicePathTextCases.h"
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <set>
#include <string>

namespace {

using namespace Host::Test;

using DevicePathRoundTripTest = FirmwareTest;

// Texts that read back as another node by the parser's own rules: a HID without the PNP
// prefix is read as EISA letters, IPv4 and IPv6 texts give the nodes with gateway
// fields, DEFAULT and unknown UART words read as numbers, and an empty flow-control or
// Dns() text adds no node.
const std::set<std::string> mChangedByParsing = {
    "non-pnp hid",
    "ipv4 without gateway",
    "ipv4 other protocol",
    "ipv6 stateless",
    "ipv6 stateful",
    "uart defaults",
    "uart unknown parity and stop bits",
    "flow control 3 prints nothing",
    "dns without addresses",
    "dns shorter than its flag",
    "dns partial slot",
};

std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

TEST_F(DevicePathRoundTripTest, FullTextReadsBackAsTheSameText)
{
  for (const TextCase &Case : TextCases()) {
    if (Case.Full.empty() || mChangedByParsing.contains(Case.Name)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Parsed = TextAsDevicePath(Case.Full.c_str());
    ASSERT_NE(Parsed, nullptr) << Case.Name;
    CHAR16 *Again = DevicePathAsText(Parsed, FALSE, Case.AllowShortcuts);
    PoolFree(Parsed);
    ASSERT_NE(Again, nullptr) << Case.Name;
    EXPECT_EQ(Narrow(Again), Narrow(Case.Full)) << Case.Name;
    PoolFree(Again);
  }
}

} // namespace
