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
  EXPECT_FALSE(Config->Nics[0].Mac);
  EXPECT_EQ(Config->Nics[1].Tap, "tap1");
  ASSERT_TRUE(Config->Nics[1].Mac);
  EXPECT_EQ(*Config->Nics[1].Mac, (MacAddressBytes{0x02, 0xAA, 0xBB, 0x0C, 0x0D, 0xEE}));

  const auto Nic = ParseNicOption("tap:tap7,mac=0a:00:00:00:00:01", Error);
  ASSERT_TRUE(Nic) << Error;
  EXPECT_EQ(Nic->Tap, "tap7");
  EXPECT_EQ(*Nic->Mac, (MacAddressBytes{0x0A, 0, 0, 0, 0, 1}));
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
  };
  for (const auto &Case : Sections) {
    SCOPED_TRACE(Case.Text);
    std::string Error;
    EXPECT_FALSE(ParseBoardConfig(Case.Text, "/base", Error));
    EXPECT_EQ(Error, Case.Error);
  }
  const struct {
    const char *Value;
    const char *Error;
  } Options[] = {
      {"tap0", "--nic is tap:NAME[,mac=MAC], not tap0"},
      {"tap:", "--nic is tap:NAME[,mac=MAC], not tap:"},
      {"tap:t,speed=1", "--nic does not know speed=1 (mac=MAC)"},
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
  EXPECT_EQ(First[0] & 0x03, 0x02);
  EXPECT_EQ(DefaultNicMac("/tmp/state-a", 0), First);
  EXPECT_EQ(DefaultNicMac("/tmp/state-a/", 0), First);
  EXPECT_NE(DefaultNicMac("/tmp/state-a", 1), First);
  EXPECT_NE(DefaultNicMac("/tmp/state-b", 0), First);
}

} // namespace
} // namespace Host::Test
