// Vestibule's device manager on the user's road: the board boots the setup application,
// keys open "Device Manager" on the front page; Leafmount's form opens from it and Esc
// comes back; the form probe's network form sets stand behind "Network Device List",
// one entry per MAC address (VLAN 100 its own), each leading to that device's sets; the
// IPv4 and VLAN forms of a network controller over TAP stand behind its one MAC.
#include "BoardProcess.h"
#include "NetworkNamespace.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// On the front page the language comes first, then the device manager.
constexpr char kOpenDeviceManager[] = "{down}\n";
// From the device manager back to the front page, then Continue (above Reset, the last).
constexpr char kLeave[] = "{esc}{pgdn}{up}\n";

constexpr char kMac[] = "MAC:02:00:5E:10:20:30";
constexpr char kVlanMac[] = "MAC:02:00:5E:10:20:30\\0064";

// The row of the screen that shows Text; -1 when none does.
int RowOf(const ScreenDump &Dump, const std::string &Text)
{
  for (unsigned Row = 0; Row < Dump.Text.size(); Row++) {
    if (Dump.Line(Row).find(Text) != std::string::npos) {
      return int(Row);
    }
  }
  return -1;
}

// The texts of the form's body (between the title box and the key help box), without
// the help column.
std::vector<std::string> Entries(const ScreenDump &Dump)
{
  std::vector<std::string> Out;
  for (unsigned Row = 4; Row + 5 < Dump.Text.size(); Row++) {
    std::string Line = Dump.Line(Row).substr(0, 55);
    Line.erase(Line.find_last_not_of(' ') + 1);
    Line.erase(0, Line.find_first_not_of(" ►"));
    if (!Line.empty()) {
      Out.push_back(Line);
    }
  }
  return Out;
}

class DeviceManagerBoardTest : public ::testing::Test {
protected:
  // Boots the setup application with the key script and the extra arguments, in the
  // namespace when one is given.
  void Run(const std::string &Keys, std::vector<std::string> Arguments = {},
           const NetworkNamespace *Namespace = nullptr)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << Keys;
    Arguments.insert(Arguments.end(), {"--boot", "Vestibule.efi", "--manual-clock", "--keys", KeyFile.string(),
                                       "--screen-dump", (State_.Path() / "screen.txt").string()});
    BoardProcess Board(State_.Path(), Arguments,
                       Namespace != nullptr ? Namespace->Launcher() : std::vector<std::string>{});
    const BoardResult Result = Board.Wait();
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(Result.Stderr, "");
  }

  ScreenDump Snap(const std::string &Name) const
  {
    auto Dump = ReadScreenDump(State_.Path() / Name);
    EXPECT_TRUE(Dump.has_value()) << "no snapshot " << Name;
    return Dump.value_or(ScreenDump{});
  }

  TempDir State_;
};

TEST_F(DeviceManagerBoardTest, LeafmountsFormOpensFromTheListAndEscComesBack)
{
  Run(std::string(kOpenDeviceManager) + "{snap list}\n{snap leafmount}{esc}{snap back}" + kLeave);

  const ScreenDump List = Snap("list");
  EXPECT_THAT(List.Line(1), HasSubstr("Device Manager"));
  EXPECT_THAT(Entries(List), ElementsAre("Devices List", "O/S Hardware Description Selection", "Press ESC to exit."));
  // The driver's help beside its highlighted entry.
  EXPECT_THAT(List.JoinedText(), HasSubstr("choose between ACPI"));

  const ScreenDump Leafmount = Snap("leafmount");
  EXPECT_THAT(Leafmount.Line(1), HasSubstr("O/S Hardware Description Selection"));
  EXPECT_EQ(RowOf(Leafmount, "Press ESC to exit."), -1);

  const ScreenDump Back = Snap("back");
  EXPECT_THAT(Back.Line(1), HasSubstr("Device Manager"));
  EXPECT_NE(RowOf(Back, "O/S Hardware Description Selection"), -1);
}

TEST_F(DeviceManagerBoardTest, NetworkDevicesAreListedByMacAndOpenWithTheirFormSets)
{
  // The network entry is the last of the list: the probe's other platform set and
  // Leafmount's come before it.
  Run(std::string(kOpenDeviceManager) +
          "{snap list}{pgdn}\n{snap macs}\n{snap device}{esc}{down}\n{snap vlan}{esc}{esc}{snap back}" + kLeave,
      {"--driver", "FormProbe.efi"});

  const ScreenDump List = Snap("list");
  const std::vector<std::string> Listed = Entries(List);
  ASSERT_GE(Listed.size(), 3u) << List.JoinedText();
  EXPECT_EQ(Listed.front(), "Devices List");
  EXPECT_EQ(Listed[Listed.size() - 2], "Network Device List");
  EXPECT_EQ(Listed.back(), "Press ESC to exit.");
  EXPECT_EQ(RowOf(List, "Probe Network"), -1) << "network sets are not listed directly";

  const ScreenDump Macs = Snap("macs");
  EXPECT_THAT(Macs.Line(1), HasSubstr("Network Device List"));
  EXPECT_THAT(Entries(Macs), ElementsAre("Network Device List", kMac, kVlanMac, "Press ESC to exit."));

  const ScreenDump Device = Snap("device");
  EXPECT_THAT(Device.Line(1), HasSubstr(std::string("Network Device ") + kMac));
  EXPECT_THAT(Entries(Device),
              ElementsAre("Network Device", "Probe Network A", "Probe Network B", "Press ESC to exit."));

  const ScreenDump Vlan = Snap("vlan");
  EXPECT_THAT(Vlan.Line(1), HasSubstr(std::string("Network Device ") + kVlanMac));
  EXPECT_THAT(Entries(Vlan), ElementsAre("Network Device", "Probe Network VLAN", "Press ESC to exit."));

  EXPECT_THAT(Snap("back").Line(1), HasSubstr("Device Manager"));
}

// In French the device's page still lists its form sets: the French strings have no
// title prefix, so the title stays the package's text.
TEST_F(DeviceManagerBoardTest, ANetworkDevicesFormSetsAreListedInFrenchToo)
{
  // Select Language: Français, then the device manager below it.
  Run(std::string("\n{down}\n{down}\n") + "{snap list}{pgdn}\n{snap macs}\n{snap device}{esc}{esc}" + kLeave,
      {"--driver", "FormProbe.efi"});

  EXPECT_THAT(Entries(Snap("macs")), ElementsAre("Network Device List", kMac, kVlanMac, "Press ESC to exit."));
  const ScreenDump Device = Snap("device");
  EXPECT_THAT(Device.Line(1), HasSubstr("Network Device"));
  EXPECT_THAT(Entries(Device),
              ElementsAre("Network Device", "Probe Network A", "Probe Network B", "Press ESC to exit."));
}

// Routewell's IPv4 form and Tagwarden's VLAN form of one controller: one MAC entry,
// and both forms on its page.
TEST_F(DeviceManagerBoardTest, TheIpv4AndVlanFormsOfANetworkControllerStandBehindItsMac)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  Run(std::string(kOpenDeviceManager) + "{snap list}{pgdn}\n{snap macs}\n{snap device}{esc}{esc}" + kLeave,
      {"--nic", "tap:tap0,mac=02:00:00:aa:bb:01"}, &Ns);

  const std::vector<std::string> Listed = Entries(Snap("list"));
  ASSERT_GE(Listed.size(), 2u);
  EXPECT_EQ(Listed[Listed.size() - 2], "Network Device List");
  EXPECT_THAT(Entries(Snap("macs")), ElementsAre("Network Device List", "MAC:02:00:00:AA:BB:01", "Press ESC to exit."));
  const ScreenDump Device = Snap("device");
  EXPECT_THAT(Device.Line(1), HasSubstr("Network Device MAC:02:00:00:AA:BB:01"));
  EXPECT_THAT(Entries(Device),
              ElementsAre("Network Device", "IPv4 Network Configuration", "VLAN Configuration", "Press ESC to exit."));
}

} // namespace
} // namespace Host::Test
