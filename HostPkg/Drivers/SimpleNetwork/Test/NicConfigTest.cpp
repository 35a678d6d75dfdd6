// Network controllers in the board configuration: [nic] sections, --nic and the
// default MAC address.
#include "BoardConfig.h"

#include <gtest/gtest.h>

namespace Host::Test {
namespace {

TEST(NicConfigTest, SectionsAndOptionsNameTheTapAndTheMac)
{
  std::string Error;
  const auto Config =
      ParseBoardConfig("[nic]\ntap = tap0\n[nic]\ntap = tap1\nmac = 02:AA:bb:0c:0D:ee\n", "/base", Error);
  ASSERT_TRUE(Config) << Error;
  ASSERT_EQ(Config->Nics.size(), 2u);
  EXPECT_EQ(Config->Nics[0].Tap, "tap0");
  // Without a mac setting the optional stays empty, which keeps "not configured" distinct from an
  // address of zeros.
  EXPECT_FALSE(Config->Nics[0].Mac);
  EXPECT_EQ(Config->Nics[1].Tap, "tap1");
  ASSERT_TRUE(Config->Nics[1].Mac);
  // Hexadecimal digits are accepted in either case, even mixed within one address: AA:bb and 0c:0D
  // give the bytes AA BB 0C 0D.
  EXPECT_EQ(*Config->Nics[1].Mac, (MacAddressBytes{0x02, 0xAA, 0xBB, 0x0C, 0x0D, 0xEE}));

  const auto Nic = ParseNicOption("tap:tap7,mac=0a:00:00:00:00:01", Error);
  ASSERT_TRUE(Nic) << Error;
  EXPECT_EQ(Nic->Tap, "tap7");
  EXPECT_EQ(*Nic->Mac, (MacAddressBytes{0x0A, 0, 0, 0, 0, 1}));
}

// The option string and the board file must give the same two fields, Dhcp4 and DhcpDelay. The
// delay is 0 unless the setting is later:SECONDS, and a missing dhcp setting means On. The cases
// also put mac before and after dhcp, since their order must not matter.
TEST(NicConfigTest, TheDhcpSettingIsOnOffOrLaterBySeconds)
{
  const struct {
    const char *Value;
    NicConfig::Dhcp Dhcp;
    UINT32 Delay;
  } Cases[] = {
      {"tap:t", NicConfig::Dhcp::On, 0},
      {"tap:t,dhcp=off", NicConfig::Dhcp::Off, 0},
      {"tap:t,dhcp=on,mac=02:00:00:00:00:01", NicConfig::Dhcp::On, 0},
      {"tap:t,mac=02:00:00:00:00:01,dhcp=later:30", NicConfig::Dhcp::Later, 30},
      {"tap:t,dhcp=later:86400", NicConfig::Dhcp::Later, 86400},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Value);
    std::string Error;
    const auto Nic = ParseNicOption(Case.Value, Error);
    ASSERT_TRUE(Nic) << Error;
    EXPECT_EQ(Nic->Dhcp4, Case.Dhcp);
    EXPECT_EQ(Nic->DhcpDelay, Case.Delay);
  }
  std::string Error;
  const auto Config =
      ParseBoardConfig("[nic]\ntap = tap0\ndhcp = later:5\n[nic]\ntap = tap1\ndhcp = off\n", "/b", Error);
  ASSERT_TRUE(Config) << Error;
  EXPECT_EQ(Config->Nics[0].Dhcp4, NicConfig::Dhcp::Later);
  EXPECT_EQ(Config->Nics[0].DhcpDelay, 5u);
  EXPECT_EQ(Config->Nics[1].Dhcp4, NicConfig::Dhcp::Off);
}

TEST(NicConfigTest, MistakesAreReported)
{
  const struct {
    const char *Text;
    const char *Error;
  } Sections[] = {
      {"[nic]\nmac = 02:00:00:00:00:01\n", "line 1: [nic] needs a tap"},
      {"[nic]\ntap = t\nmac = 01:00:5e:00:00:01\n",
       "line 3: the MAC address 01:00:5e:00:00:01 is a group address, not a station's"},
      {"[nic]\ntap = t\nmac = 02:00:00:00:00\n",
       "line 3: a MAC address is six hexadecimal pairs separated by ':', not 02:00:00:00:00"},
      {"[nic]\ntap = t\nmac = 02-00-00-00-00-01\n",
       "line 3: a MAC address is six hexadecimal pairs separated by ':', not 02-00-00-00-00-01"},
      {"[nic]\ntap = t\nspeed = 10G\n", "line 3: unknown setting speed in [nic]"},
      {"[nic]\ntap = t\ndhcp = later:x\n", "line 3: dhcp is on, off or later:SECONDS (1 to 86400), not later:x"},
  };
  for (const auto &Case : Sections) {
    SCOPED_TRACE(Case.Text);
    std::string Error;
    EXPECT_FALSE(ParseBoardConfig(Case.Text, "/base", Error));
    EXPECT_EQ(Error, Case.Error);
  }
  // The delay cases sit on both sides of the range: 0 and 86401 are just outside 1 to 86400, and
  // 99999999999 is more than a UINT32 can hold. The trailing comma leaves an empty last setting,
  // so that message has two spaces where the setting's name would stand.
  const struct {
    const char *Value;
    const char *Error;
  } Options[] = {
      {"tap0", "--nic is tap:NAME[,mac=MAC][,dhcp=on|off|later:SECONDS], not tap0"},
      {"tap:", "--nic is tap:NAME[,mac=MAC][,dhcp=on|off|later:SECONDS], not tap:"},
      {"tap:t,speed=1", "--nic does not know speed=1 (mac=MAC, dhcp=on|off|later:SECONDS)"},
      {"tap:t,dhcp=yes", "--nic: dhcp is on, off or later:SECONDS (1 to 86400), not yes"},
      {"tap:t,dhcp=later:", "--nic: dhcp is on, off or later:SECONDS (1 to 86400), not later:"},
      {"tap:t,dhcp=later:0", "--nic: dhcp is on, off or later:SECONDS (1 to 86400), not later:0"},
      {"tap:t,dhcp=later:86401", "--nic: dhcp is on, off or later:SECONDS (1 to 86400), not later:86401"},
      {"tap:t,dhcp=later:-3", "--nic: dhcp is on, off or later:SECONDS (1 to 86400), not later:-3"},
      {"tap:t,dhcp=later:99999999999", "--nic: dhcp is on, off or later:SECONDS (1 to 86400), not later:99999999999"},
      {"tap:t,mac=02:00:00:00:00:01,", "--nic does not know  (mac=MAC, dhcp=on|off|later:SECONDS)"},
      {"tap:t,mac=zz:00:00:00:00:01", "--nic: a MAC address is six hexadecimal pairs separated by ':', not "
                                      "zz:00:00:00:00:01"},
  };
  for (const auto &Case : Options) {
    SCOPED_TRACE(Case.Value);
    std::string Error;
    EXPECT_FALSE(ParseNicOption(Case.Value, Error));
    EXPECT_EQ(Error, Case.Error);
  }
}

TEST(NicConfigTest, DefaultMacIsLocallyAdministeredAndStablePerStateFolderAndIndex)
{
  const MacAddressBytes First = DefaultNicMac("/tmp/state-a", 0);
  // The mask keeps the two lowest bits of the first octet: 0x02 set means locally administered,
  // 0x01 clear means a station's address and not a group's.
  EXPECT_EQ(First[0] & 0x03, 0x02);
  EXPECT_EQ(DefaultNicMac("/tmp/state-a", 0), First);
  // A trailing slash names the same folder, so it must not change the address.
  EXPECT_EQ(DefaultNicMac("/tmp/state-a/", 0), First);
  // The index has to enter the address, or two controllers of one board would share a MAC.
  EXPECT_NE(DefaultNicMac("/tmp/state-a", 1), First);
  EXPECT_NE(DefaultNicMac("/tmp/state-b", 0), First);
}

} // namespace
} // namespace Host::Test
