/*
 * Checks how the text of a disk option becomes disk settings, and how ports are then handed out
 * over a list of disks. Parsing looks at one option at a time and leaves a missing model or serial
 * unset; the ports need the whole list, because they depend on the disks before each one. No board
 * or image file is involved.
 */
#include "BoardConfig.h"
#include "DiskOption.h"

#include <gtest/gtest.h>

#include <vector>

namespace Host::Test {
namespace {

TEST(DiskOptionTest, OptionsFollowTheImageName)
{
  struct Case {
    const char *Spec;
    const char *Image;
    bool ReadOnly;
    DiskBus Bus;
    UINT32 BlockSize;
  };
  // Only words at the end that are known options count, and the image name is all that comes
  // before them, so "a,b.img,usb" keeps its comma and "odd,name.img" has no options. When two
  // buses are given, the one written first wins: "usb,sata" is USB.
  const Case Cases[] = {
      {"disk.img", "disk.img", false, DiskBus::Sata, 512},
      {"disk.img,ro", "disk.img", true, DiskBus::Sata, 512},
      {"stick.img,usb", "stick.img", false, DiskBus::Usb, 512},
      {"/images/ssd.img,ro,nvme", "/images/ssd.img", true, DiskBus::Nvme, 512},
      {"big.img,nvme,ro,block=4096", "big.img", true, DiskBus::Nvme, 4096},
      {"a,b.img,usb", "a,b.img", false, DiskBus::Usb, 512},
      {"odd,name.img", "odd,name.img", false, DiskBus::Sata, 512},
      {"disk.img,usb,sata", "disk.img", false, DiskBus::Usb, 512},
      {"card.img,sd", "card.img", false, DiskBus::Sd, 512},
      {"mmc.img,emmc,ro", "mmc.img", true, DiskBus::Emmc, 512},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Spec);
    std::string Error;
    std::optional<DiskOptions> Options = ParseDiskOption(C.Spec, Error);
    ASSERT_TRUE(Options.has_value()) << Error;
    EXPECT_EQ(Options->Image, C.Image);
    EXPECT_EQ(Options->ReadOnly, C.ReadOnly);
    EXPECT_EQ(Options->Bus, C.Bus);
    EXPECT_EQ(Options->BlockSize, C.BlockSize);
  }
  std::string Error;
  const std::optional<DiskOptions> Aligned = ParseDiskOption("disk.img,align=512,block=4096", Error);
  ASSERT_TRUE(Aligned.has_value()) << Error;
  EXPECT_EQ(Aligned->IoAlign, 512u);
  EXPECT_EQ(Aligned->BlockSize, 4096u);
}

TEST(DiskOptionTest, ModelAndSerialAreTakenAsGiven)
{
  struct Case {
    const char *Spec;
    const char *Image;
    std::optional<std::string> Model;
    std::optional<std::string> Serial;
  };
  // An empty value differs from a missing one: "model=" gives an empty string, a deliberate blank,
  // while no model at all leaves the choice to the default. The last model has exactly the 40
  // characters allowed.
  const Case Cases[] = {
      {"disk.img", "disk.img", std::nullopt, std::nullopt},
      {"disk.img,model=Fast SSD 2", "disk.img", "Fast SSD 2", std::nullopt},
      {"disk.img,serial=SN-001,usb", "disk.img", std::nullopt, "SN-001"},
      {"disk.img,model=,serial=", "disk.img", "", ""},
      {"a,b.img,serial=X,model=M", "a,b.img", "M", "X"},
      {"disk.img,model=1234567890123456789012345678901234567890", "disk.img",
       "1234567890123456789012345678901234567890", std::nullopt},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Spec);
    std::string Error;
    std::optional<DiskOptions> Options = ParseDiskOption(C.Spec, Error);
    ASSERT_TRUE(Options.has_value()) << Error;
    EXPECT_EQ(Options->Image, C.Image);
    EXPECT_EQ(Options->Model, C.Model);
    EXPECT_EQ(Options->Serial, C.Serial);
  }
}

TEST(DiskOptionTest, SpecsWithoutAnImageOrWithABadValueAreRefused)
{
  // The specs fail for lack of an image name before the options, for numbers that are not plain
  // decimal, for strings one character over the limit of 40 or 20, or for characters outside
  // printable ASCII.
  for (const char *Spec :
       {"", ",ro", ",ro,usb", ",usb", "disk.img,block=", "disk.img,block=4k", "disk.img,block=-1", "disk.img,align=x",
        "disk.img,model=12345678901234567890123456789012345678901", "disk.img,serial=123456789012345678901",
        "disk.img,model=caf\xc3\xa9", "disk.img,serial=tab\there", ",model=M"}) {
    SCOPED_TRACE(Spec);
    std::string Error;
    EXPECT_FALSE(ParseDiskOption(Spec, Error).has_value());
    EXPECT_FALSE(Error.empty());
  }
}

TEST(DiskOptionTest, PortsCountPerBusInOrder)
{
  std::vector<DiskOptions> Disks(5);
  const DiskBus Buses[] = {DiskBus::Sata, DiskBus::Usb, DiskBus::Sata, DiskBus::Nvme, DiskBus::Usb};
  const UINT16 Ports[] = {0, 0, 1, 0, 1};
  for (size_t Index = 0; Index < Disks.size(); Index++) {
    Disks[Index].Bus = Buses[Index];
    // A wrong port is set beforehand to show that the assignment overwrites it. Each bus counts
    // from 0 in list order, so the second SATA disk gets 1 although a USB disk stands between the
    // two.
    Disks[Index].Port = 9;
  }
  AssignDiskPorts(Disks);
  for (size_t Index = 0; Index < Disks.size(); Index++) {
    EXPECT_EQ(Disks[Index].Port, Ports[Index]) << "disk " << Index;
  }
}

} // namespace
} // namespace Host::Test
