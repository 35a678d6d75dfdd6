// The board configuration: its file format, the --fs option, the device paths of the
// volumes and their mounting.
#include "BoardConfig.h"

#include "DiskOption.h"
#include "HostFileSystemDriver.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// Settings belong to the section heading last read, so the file order of the sections is also the
// order within Volumes and within Disks.
TEST(BoardConfigTest, FileNamesFoldersAndDisksInOrder)
{
  // The text mixes "#" and ";" comments, a blank line, a CR LF ending and spaces around a path,
  // and none of these may reach a name or a value.
  const char *Text = "# board\n"
                     "[folder]\n"
                     "path = esp\n"
                     "label = ESP\n"
                     "\n"
                     "[folder]\r\n"
                     "  path = /data/work  \n"
                     "read-only = yes\n"
                     "kind = usb\n"
                     "size-limit = 64M\n"
                     "; a disk\n"
                     "[disk]\n"
                     "path = ../disk.img\n"
                     "kind = usb\n"
                     "read-only = on\n"
                     "[folder]\n"
                     "path = other\n"
                     "kind = nvme\n"
                     "size-limit = 1000\n";
  std::string Error;
  // Relative paths are taken from the given base folder: "esp" becomes /base/dir/esp and
  // "../disk.img" becomes /base/disk.img, while the absolute /data/work stays as it is.
  const auto Config = ParseBoardConfig(Text, "/base/dir", Error);
  ASSERT_TRUE(Config) << Error;
  // The counts are asserted, not just expected, because the lines below index into both lists.
  ASSERT_EQ(Config->Volumes.size(), 3u);
  ASSERT_EQ(Config->Disks.size(), 1u);
  const auto &Esp = Config->Volumes[0];
  EXPECT_EQ(Esp.Folder.Folder, "/base/dir/esp");
  EXPECT_EQ(Esp.Folder.Label, u"ESP");
  EXPECT_FALSE(Esp.Folder.ReadOnly);
  // The first section names no kind, access or limit, so it shows the defaults: Sata, writable and
  // no size limit.
  EXPECT_EQ(Esp.Kind, StorageKind::Sata);
  EXPECT_FALSE(Esp.Folder.SizeLimit);
  const auto &Work = Config->Volumes[1];
  EXPECT_EQ(Work.Folder.Folder, "/data/work");
  EXPECT_TRUE(Work.Folder.ReadOnly);
  EXPECT_EQ(Work.Kind, StorageKind::Usb);
  // The suffix M counts in powers of two, so 64M is 64 * 1048576 = 67108864 bytes; the 1000 of the
  // last folder has no suffix and stays 1000 bytes.
  EXPECT_EQ(Work.Folder.SizeLimit, 64u << 20);
  EXPECT_EQ(Config->Volumes[2].Folder.SizeLimit, 1000u);
  EXPECT_EQ(Config->Volumes[2].Kind, StorageKind::Nvme);
  EXPECT_EQ(Config->Disks[0].Image, "/base/disk.img");
  EXPECT_TRUE(Config->Disks[0].ReadOnly);
  // Ports per kind: volumes first, then disks.
  EXPECT_EQ(Esp.Port, 0);
  EXPECT_EQ(Work.Port, 0);
  EXPECT_EQ(Config->Volumes[2].Port, 0);
  // The usb disk gets port 1 because the usb folder holds port 0. Each kind counts on its own,
  // which is why all three folders have port 0.
  EXPECT_EQ(Config->Disks[0].Port, 1);
}

TEST(BoardConfigTest, MistakesAreReportedWithTheirLine)
{
  const struct {
    const char *Text;
    const char *Error;
  } Cases[] = {
      {"path = x\n", "line 1: setting outside a [folder], [disk], [nic], [eeprom] or [spi-flash] section"},
      {"[folder]\n[disk]\npath = d\n", "line 1: [folder] needs a path"},
      {"[disk]\n", "line 1: [disk] needs a path"},
      {"[floppy]\n", "line 1: unknown section [floppy]"},
      {"[folder\n", "line 1: a section name ends with ]"},
      {"[folder]\npath = x\nkind = scsi\n", "line 3: kind is sata, nvme or usb, not scsi"},
      {"[folder]\npath = x\nread-only = maybe\n", "line 3: read-only is yes or no, not maybe"},
      {"[folder]\npath = x\nsize-limit = 0\n", "line 3: size-limit is a number of bytes with K, M, G or T, not 0"},
      {"[folder]\npath = x\nsize-limit = 12Q\n", "line 3: size-limit is a number of bytes with K, M, G or T, not 12Q"},
      {"[folder]\npath = x\nsize-limit = 99999999999T\n",
       "line 3: size-limit is a number of bytes with K, M, G or T, not 99999999999T"},
      {"[folder]\npath = x\ncolour = red\n", "line 3: unknown setting colour in [folder]"},
      {"[disk]\npath = x\nlabel = L\n", "line 3: unknown setting label in [disk]"},
      {"[folder]\npath =\n", "line 2: path needs a value"},
      {"[folder]\njust text\n", "line 2: expected NAME = VALUE"},
      {"[folder]\npath = x\nkind = sd\n", "line 3: kind is sata, nvme or usb, not sd"},
      {"[disk]\npath = x\nkind = mmc\n", "line 3: kind is sata, nvme, usb, sd or emmc, not mmc"},
      {"[eeprom]\nbus = 256\n", "line 2: bus is a bus number from 0 to 255, not 256"},
      {"[eeprom]\naddress = 0x80\n", "line 2: address is a 7-bit address, not 0x80"},
      {"[eeprom]\naddress = 5x\n", "line 2: address is a 7-bit address, not 5x"},
      {"[eeprom]\nsize = 128K\n", "line 2: size is a number of bytes up to 64K, not 128K"},
      {"[eeprom]\nread-only = maybe\n", "line 2: read-only is yes or no, not maybe"},
      {"[eeprom]\npath = x\n", "line 2: unknown setting path in [eeprom]"},
      {"[spi-flash]\nsize = big\n", "line 2: size is a number of bytes with K or M, not big"},
      {"[spi-flash]\n[spi-flash]\n", "line 2: the board has one SPI flash: a second [spi-flash]"},
      {"[spi-flash]\nbus = 1\n", "line 2: unknown setting bus in [spi-flash]"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // A new string for each row keeps the message of one row from passing for that of the next.
    std::string Error;
    EXPECT_FALSE(ParseBoardConfig(Case.Text, "/base", Error));
    // The whole message is compared, so a change to the parser's wording or line counting must be
    // made in this table too.
    EXPECT_EQ(Error, Case.Error);
  }
}

TEST(BoardConfigTest, EepromAndFlashSectionsGiveTheChipsAndTheirFiles)
{
  std::string Error;
  // The addresses are written in both bases the parser takes: 0x50 in hexadecimal and 87 in
  // decimal, which is 0x57.
  const auto Config = ParseBoardConfig("[eeprom]\nbus = 1\naddress = 0x50\nsize = 1K\npage = 32\nread-only = yes\n"
                                       "[eeprom]\naddress = 87\n"
                                       "[spi-flash]\nfile = flash/board.bin\nsize = 32M\n"
                                       "[disk]\npath = card.img\nkind = sd\n",
                                       "/base", Error);
  ASSERT_TRUE(Config) << Error;
  ASSERT_EQ(Config->Eeproms.size(), 2u);
  EXPECT_EQ(Config->Eeproms[0].Bus, 1);
  EXPECT_EQ(Config->Eeproms[0].Address, 0x50);
  EXPECT_EQ(Config->Eeproms[0].Size, 1024u);
  EXPECT_EQ(Config->Eeproms[0].PageSize, 32u);
  EXPECT_TRUE(Config->Eeproms[0].ReadOnly);
  // The second section sets only its address, so bus 0, 256 bytes and writable are the defaults of
  // a section.
  EXPECT_EQ(Config->Eeproms[1].Bus, 0);
  EXPECT_EQ(Config->Eeproms[1].Address, 0x57);
  EXPECT_EQ(Config->Eeproms[1].Size, 256u);
  EXPECT_FALSE(Config->Eeproms[1].ReadOnly);
  EXPECT_EQ(Config->Flash.File, fs::path("/base/flash/board.bin"));
  EXPECT_EQ(Config->Flash.Size, 32u * 1024 * 1024);
  // A disk may be of kind sd, while the table of mistakes above refuses the same word for a
  // folder.
  EXPECT_EQ(Config->Disks[0].Kind, StorageKind::Sd);
  // Two sections give two chips: the default chip is not added to configured ones, though the
  // second here has the default's address.
  EXPECT_EQ(BoardEepromsOf(*Config).size(), 2u);
  // Without a section the board has its one default chip and the state folder's flash.
  const auto Plain = ParseBoardConfig("[folder]\npath = x\n", "/base", Error);
  ASSERT_TRUE(Plain);
  ASSERT_EQ(BoardEepromsOf(*Plain).size(), 1u);
  EXPECT_EQ(BoardEepromsOf(*Plain)[0].Address, 0x57);
  EXPECT_EQ(BoardEepromsOf(*Plain)[0].Size, 256u);
  // An empty file name and a size of 0 are how the configuration says that no [spi-flash] section
  // set them.
  EXPECT_TRUE(Plain->Flash.File.empty());
  EXPECT_EQ(Plain->Flash.Size, 0u);
}

TEST(BoardConfigTest, FsOptionTakesFlagsInAnyOrder)
{
  // Rows with Valid false leave out the other members, which are then zero or empty and are not
  // compared, as the loop moves on before reaching them.
  const struct {
    const char *Value;
    bool Valid;
    bool ReadOnly;
    StorageKind Kind;
    // A label may hold spaces and stand before other flags. A comma with nothing after it is
    // refused, and so is a value with no folder before its first comma.
    std::u16string Label;
  } Cases[] = {
      {"/x", true, false, StorageKind::Sata, u""},
      {"/x,ro", true, true, StorageKind::Sata, u""},
      {"/x,usb,ro,label=STICK", true, true, StorageKind::Usb, u"STICK"},
      {"/x,label=My Disk,nvme", true, false, StorageKind::Nvme, u"My Disk"},
      {"/x,sata", true, false, StorageKind::Sata, u""},
      {"/x,rw", false},
      {"/x,sd", false},
      {"/x,", false},
      {",ro", false},
      {"", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Value);
    std::string Error;
    const auto Volume = ParseFsOption(Case.Value, Error);
    // This must be an assertion, as the lines after the check for a refused value read through
    // Volume.
    ASSERT_EQ(Volume.has_value(), Case.Valid) << Error;
    if (!Volume) {
      // A refusal must come with a message, whose wording is left open here.
      EXPECT_FALSE(Error.empty());
      continue;
    }
    EXPECT_EQ(Volume->Folder.Folder, "/x");
    EXPECT_EQ(Volume->Folder.ReadOnly, Case.ReadOnly);
    EXPECT_EQ(Volume->Kind, Case.Kind);
    EXPECT_EQ(Volume->Folder.Label, Case.Label);
  }
}

// The kinds a list of the help offers: "a|b|c" from Text at Start up to the first of
// Ends.
std::vector<std::string> OfferedKinds(const std::string &Text, size_t Start, const char *Ends)
{
  // Start may equal the size of Text, which gives an empty list; a Start beyond it would make the
  // length below wrap around.
  std::vector<std::string> Kinds;
  const size_t End = Text.find_first_of(Ends, Start);
  std::string_view List(Text.data() + Start, (End == std::string::npos ? Text.size() : End) - Start);
  // Each round takes the name before the next bar. "sata|nvme" gives "sata", then "nvme" with no
  // bar left, which empties List and ends the loop. A bar at the very end adds no empty name.
  while (!List.empty()) {
    const size_t Bar = List.find('|');
    Kinds.emplace_back(List.substr(0, Bar));
    List = Bar == std::string_view::npos ? std::string_view() : List.substr(Bar + 1);
  }
  return Kinds;
}

bool Offers(const std::vector<std::string> &Kinds, std::string_view Name)
{
  // Whole names are compared, so a longer kind that merely contains Name does not count.
  return std::find(Kinds.begin(), Kinds.end(), Name) != Kinds.end();
}

// The kinds the help offers for --fs, --disk and the kind settings of [folder] and [disk]
// are the ones each of them takes, and none of them takes another.
TEST(BoardConfigTest, EachPlaceTakesTheKindsTheHelpOffersThere)
{
  // The help text is the source of what is expected here, so a change to its usage lines or to the
  // columns of its table can fail this test with the parsers untouched.
  const std::string Help = DeviceOptionsHelp();
  // Gives the position just past Text. When Text is missing it records a failure and returns the
  // end of the help, from which OfferedKinds reads an empty list. It can't use an ASSERT macro, as
  // those return without a value.
  const auto After = [&Help](const std::string &Text) {
    const size_t At = Help.find(Text);
    EXPECT_NE(At, std::string::npos) << Text << " not in\n" << Help;
    return At == std::string::npos ? Help.size() : At + Text.size();
  };
  const std::vector<std::string> FsKinds = OfferedKinds(Help, After("--fs DIR[,ro][,"), "]");
  const std::vector<std::string> DiskKinds = OfferedKinds(Help, After("--disk IMAGE[,ro][,"), "]");
  // --config's table: [folder]'s settings in the column of its heading, [disk]'s in the next.
  const size_t Heading = After("[folder]");
  // A column is the distance from the start of the line. On the first line rfind finds no newline
  // and returns npos, and npos + 1 wraps to 0, the right start.
  const size_t DiskColumn = Help.find("[disk]", Heading) - (Help.rfind('\n', Heading) + 1);
  std::vector<std::string> FolderKinds;
  std::vector<std::string> DiskSectionKinds;
  // Each "kind = " after the heading goes to the list of the column it starts in: left of [disk]
  // means [folder]. Searching on from At + 1 keeps the loop from finding the same place again.
  for (size_t At = Help.find("kind = ", Heading); At != std::string::npos; At = Help.find("kind = ", At + 1)) {
    const size_t Column = At - (Help.rfind('\n', At) + 1);
    (Column < DiskColumn ? FolderKinds : DiskSectionKinds) = OfferedKinds(Help, At + std::strlen("kind = "), " \n");
  }
  // Two empty lists would compare equal below, so a help text that was not understood has to stop
  // the test here.
  ASSERT_FALSE(FsKinds.empty());
  ASSERT_FALSE(FolderKinds.empty());
  ASSERT_FALSE(DiskKinds.empty());
  ASSERT_FALSE(DiskSectionKinds.empty());
  EXPECT_EQ(FsKinds, FolderKinds);
  EXPECT_EQ(DiskKinds, DiskSectionKinds);

  // The names tried are two extra words, the names in kDiskKindNames and those the help offers.
  // Duplicates only repeat a check.
  std::vector<std::string> Names{"scsi", "floppy"};
  for (const DiskKindName &Kind : kDiskKindNames) {
    Names.emplace_back(Kind.Name);
  }
  for (const auto &Offered : {FsKinds, DiskKinds}) {
    Names.insert(Names.end(), Offered.begin(), Offered.end());
  }
  for (const std::string &Name : Names) {
    SCOPED_TRACE(Name);
    std::string Error;
    // Comparing the two truth values checks both directions: an offered kind must be taken and a
    // kind not offered must be refused.
    EXPECT_EQ(ParseFsOption("/x," + Name, Error).has_value(), Offers(FsKinds, Name)) << Error;
    EXPECT_EQ(ParseBoardConfig("[folder]\npath = x\nkind = " + Name + "\n", "/base", Error).has_value(),
              Offers(FolderKinds, Name))
        << Error;
    EXPECT_EQ(ParseBoardConfig("[disk]\npath = x\nkind = " + Name + "\n", "/base", Error).has_value(),
              Offers(DiskSectionKinds, Name))
        << Error;
    const auto Disk = ParseDiskOption("d.img," + Name, Error);
    ASSERT_TRUE(Disk.has_value()) << Error;
    // An unknown word does not make ParseDiskOption fail, so success alone says nothing. Image
    // tells the cases apart: it is exactly "d.img" only when the word was taken as a kind.
    EXPECT_EQ(Disk->Image == "d.img", Offers(DiskKinds, Name)) << Disk->Image;
  }
}

// Reads a device path back node by node: type, subtype and length of each.
std::vector<std::array<unsigned, 3>> Nodes(const std::vector<UINT8> &Path)
{
  std::vector<std::array<unsigned, 3>> Out;
  size_t Offset = 0;
  // A node starts with a header of four bytes, so with fewer left there is no node to read.
  while (Offset + 4 <= Path.size()) {
    // The length is stored low byte first and counts the header: bytes 0x2A and 0x00 give 42.
    const unsigned Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    Out.push_back({Path[Offset], Path[Offset + 1], Length});
    // A length below 4 can't be a whole node, and a length of 0 would keep the loop at the same
    // offset for ever.
    if (Path[Offset] == END_DEVICE_PATH_TYPE || Length < 4) {
      break;
    }
    Offset += Length;
  }
  // The loop stops with Offset at the start of the end node, so this holds only when those four
  // bytes are the last of the path. Bytes after the end node, or a path without one, fail here.
  EXPECT_EQ(Offset + 4, Path.size());
  return Out;
}

TEST(BoardConfigTest, VolumeDevicePathsNameTheirBusAndPartition)
{
  using Node = std::array<unsigned, 3>;
  const Node Root = {ACPI_DEVICE_PATH, ACPI_DP, 12};
  const Node Hd = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42};
  const Node End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4};
  const Node Pci = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6};
  // Only the bus node and the PCI device and function depend on the kind; the root, partition and
  // end nodes are common to all rows.
  const struct {
    StorageKind Kind;
    Node Bus;
    UINT8 Device;
    UINT8 Function;
  } Cases[] = {
      {StorageKind::Sata, {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10}, 0x1F, 0x2},
      {StorageKind::Nvme, {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16}, 0x3, 0x0},
      {StorageKind::Usb, {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6}, 0x1D, 0x0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(int(Case.Kind));
    VolumeConfig Volume;
    Volume.Folder.Folder = "/srv/volume";
    Volume.Kind = Case.Kind;
    // A port other than 0 shows how each bus counts: SATA and USB carry the 2 itself, while NVMe
    // carries 3, as namespace numbers start at 1.
    Volume.Port = 2;
    const auto Path = VolumeDevicePath(Volume);
    EXPECT_EQ(Nodes(Path), (std::vector<Node>{Root, Pci, Case.Bus, Hd, End}));
    ACPI_HID_DEVICE_PATH Acpi;
    // Nodes follow each other without padding and can start at any byte, so each is copied into a
    // structure of its own before its fields are read.
    std::memcpy(&Acpi, Path.data(), sizeof(Acpi));
    EXPECT_EQ(Acpi.HID, 0x0A0341D0u);
    EXPECT_EQ(Acpi.UID, 0u);
    PCI_DEVICE_PATH PciNode;
    std::memcpy(&PciNode, Path.data() + 12, sizeof(PciNode));
    EXPECT_EQ(PciNode.Device, Case.Device);
    EXPECT_EQ(PciNode.Function, Case.Function);
    // The bus node follows 12 bytes of ACPI node and 6 bytes of PCI node, hence offset 18.
    const UINT8 *BusNode = Path.data() + 18;
    if (Case.Kind == StorageKind::Sata) {
      SATA_DEVICE_PATH Sata;
      std::memcpy(&Sata, BusNode, sizeof(Sata));
      EXPECT_EQ(Sata.HBAPortNumber, 2);
      EXPECT_EQ(Sata.PortMultiplierPortNumber, 0xFFFF);
      EXPECT_EQ(Sata.Lun, 0);
    } else if (Case.Kind == StorageKind::Nvme) {
      NVME_NAMESPACE_DEVICE_PATH Nvme;
      std::memcpy(&Nvme, BusNode, sizeof(Nvme));
      EXPECT_EQ(Nvme.NamespaceId, 3u);
    } else {
      USB_DEVICE_PATH Usb;
      std::memcpy(&Usb, BusNode, sizeof(Usb));
      EXPECT_EQ(Usb.ParentPortNumber, 2);
      EXPECT_EQ(Usb.InterfaceNumber, 0);
    }
    HARDDRIVE_DEVICE_PATH Partition;
    // Case.Bus[2] is the length of the bus node, so the partition node is found for each kind: for
    // SATA at 18 + 10 = 28.
    std::memcpy(&Partition, BusNode + Case.Bus[2], sizeof(Partition));
    EXPECT_EQ(Partition.PartitionNumber, 1u);
    EXPECT_EQ(Partition.PartitionStart, 0x800u);
    // This is the size for a volume without a size limit; the next test shows what a limit makes
    // of it.
    EXPECT_EQ(Partition.PartitionSize, 0x100000u);
    EXPECT_EQ(Partition.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
    EXPECT_EQ(Partition.SignatureType, SIGNATURE_TYPE_GUID);
    // The signature has to be the GUID made from the same folder name, so that the device path of
    // a folder stays the same from run to run.
    const EFI_GUID Guid = VolumePartitionGuid("/srv/volume");
    EXPECT_EQ(std::memcmp(Partition.Signature, &Guid, sizeof(Guid)), 0);
  }
}

TEST(BoardConfigTest, PartitionGuidIsStablePerFolderAndDiffersBetweenFolders)
{
  const EFI_GUID A = VolumePartitionGuid("/srv/a");
  // "/srv/./a" names the same folder as "/srv/a", so the GUID must come from the normalized path
  // and not from the text as given.
  const EFI_GUID Again = VolumePartitionGuid("/srv/./a");
  const EFI_GUID B = VolumePartitionGuid("/srv/b");
  EXPECT_EQ(std::memcmp(&A, &Again, sizeof(A)), 0);
  EXPECT_NE(std::memcmp(&A, &B, sizeof(A)), 0);
  // The top four bits of Data3 hold the UUID version, 4, and the top two bits of Data4[0] the
  // variant, binary 10. Code that fills the GUID from a path has to set these bits last.
  EXPECT_EQ(A.Data3 >> 12, 4);
  EXPECT_EQ(A.Data4[0] & 0xC0, 0x80);
  VolumeConfig Limited;
  Limited.Folder.Folder = "/srv/a";
  Limited.Folder.SizeLimit = 1000;
  const auto Path = VolumeDevicePath(Limited);
  HARDDRIVE_DEVICE_PATH Partition;
  // Counting back from the end over the 4 bytes of the end node finds the partition node whatever
  // the length of the bus node.
  std::memcpy(&Partition, Path.data() + Path.size() - 4 - sizeof(Partition), sizeof(Partition));
  // The size is in blocks and rounds up: 1000 bytes need two blocks of 512, as one would be too
  // small for the limit.
  EXPECT_EQ(Partition.PartitionSize, 2u);
}

// The device options add their devices after the file's, each kind in the order given,
// whatever the order of the options; without a folder option the state folder's volume
// comes first.
TEST(BoardConfigTest, DeviceOptionsAddTheirDevicesAfterTheFilesInTheirOrder)
{
  TempDir Work;
  const fs::path ConfigFile = Work.Path() / "board.conf";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // BoardConfigFor reads it.
  std::ofstream(ConfigFile) << "[folder]\npath = a\n[disk]\npath = one.img\n[nic]\ntap = tap0\n";
  const std::vector<DeviceOptionValue> Options = {
      {"--disk", "two.img,nvme,block=4096,align=8"},
      {"--fs", "/srv/b,usb,ro"},
      {"--nic", "tap:tap1,dhcp=off"},
      {"--disk", "sub/three.img,ro"},
  };
  std::string Error;
  const auto Config = BoardConfigFor(ConfigFile, Options, Work.Path() / "state", Error);
  ASSERT_TRUE(Config) << Error;
  // One folder from the file and one from the options; with these, the state folder adds no
  // volume.
  ASSERT_EQ(Config->Volumes.size(), 2u);
  // A relative path in the file is taken from the folder the file lies in.
  EXPECT_EQ(Config->Volumes[0].Folder.Folder, Work.Path() / "a");
  EXPECT_EQ(Config->Volumes[1].Folder.Folder, fs::path("/srv/b"));
  EXPECT_EQ(Config->Volumes[1].Kind, StorageKind::Usb);
  EXPECT_TRUE(Config->Volumes[1].Folder.ReadOnly);
  struct Expected {
    fs::path Image;
    StorageKind Kind;
    // Folder "a" holds Sata port 0, so one.img gets 1 and three.img 2. two.img is the first Nvme
    // device and gets 0, and the usb folder moves none of them.
    UINT16 Port;
    bool ReadOnly;
    UINT32 BlockSize;
    UINT32 IoAlign;
  };
  // Option images stay as given; ports follow the volumes of their bus.
  const Expected Disks[] = {
      {Work.Path() / "one.img", StorageKind::Sata, 1, false, 512, 0},
      {"two.img", StorageKind::Nvme, 0, false, 4096, 8},
      {"sub/three.img", StorageKind::Sata, 2, true, 512, 0},
  };
  // The loop indexes both lists with one counter, so their lengths must agree first.
  ASSERT_EQ(Config->Disks.size(), std::size(Disks));
  for (size_t Index = 0; Index < std::size(Disks); Index++) {
    SCOPED_TRACE(Index);
    const DiskConfig &Disk = Config->Disks[Index];
    EXPECT_EQ(Disk.Image, Disks[Index].Image);
    EXPECT_EQ(Disk.Kind, Disks[Index].Kind);
    EXPECT_EQ(Disk.Port, Disks[Index].Port);
    EXPECT_EQ(Disk.ReadOnly, Disks[Index].ReadOnly);
    EXPECT_EQ(Disk.BlockSize, Disks[Index].BlockSize);
    EXPECT_EQ(Disk.IoAlign, Disks[Index].IoAlign);
  }
  ASSERT_EQ(Config->Nics.size(), 2u);
  EXPECT_EQ(Config->Nics[0].Tap, "tap0");
  EXPECT_EQ(Config->Nics[1].Tap, "tap1");
  EXPECT_EQ(Config->Nics[1].Dhcp4, NicConfig::Dhcp::Off);

  // Disks and controllers alone keep the state folder's volume.
  const auto Default = BoardConfigFor({}, {{"--disk", "d.img"}, {"--nic", "tap:tap2"}}, Work.Path() / "state", Error);
  ASSERT_TRUE(Default) << Error;
  ASSERT_EQ(Default->Volumes.size(), 1u);
  // The configuration holds the folder as an absolute, normalized path, so the expected path gets
  // the same treatment before the comparison.
  EXPECT_EQ(Default->Volumes[0].Folder.Folder, fs::absolute(Work.Path() / "state" / "fs0").lexically_normal());
  ASSERT_EQ(Default->Disks.size(), 1u);
  // The state folder's volume is on Sata port 0, which leaves port 1 for the first Sata disk.
  EXPECT_EQ(Default->Disks[0].Port, 1);
  EXPECT_EQ(Default->Nics.size(), 1u);

  // A bad value of any of them is the run's error.
  EXPECT_FALSE(BoardConfigFor(ConfigFile, {{"--fs", "/srv/b"}, {"--disk", "d.img,block=x"}}, Work.Path(), Error));
  // The good --fs in the same list does not help: one bad value refuses the whole configuration,
  // and the message quotes the value as it was given.
  EXPECT_EQ(Error, "disk 'd.img,block=x': the block size is not a number");
  EXPECT_FALSE(BoardConfigFor(ConfigFile, {{"--nic", "tap:x,fast"}}, Work.Path(), Error));
  EXPECT_EQ(Error, "--nic does not know fast (mac=MAC, dhcp=on|off|later:SECONDS)");
  for (const char *Option : {"--fs", "--disk", "--nic"}) {
    EXPECT_TRUE(IsDeviceOption(Option)) << Option;
  }
  // The match is on the full name with both dashes. Chips and flash have sections in the file but
  // no device option, and --config names the file itself.
  for (const char *Option : {"fs", "--folder", "--eeprom", "--spi-flash", "--config", "--"}) {
    EXPECT_FALSE(IsDeviceOption(Option)) << Option;
  }
}

// The tests from here on mount volumes on a running board, so they need B(), Bs() and StateDir()
// from BoardTest; those above work on parsed values alone.
class BoardStorageTest : public BoardTest {};

TEST_F(BoardStorageTest, WithoutOptionsTheStateFolderHoldsTheOneVolume)
{
  std::string Error;
  const auto Config = BoardConfigFor({}, {}, StateDir(), Error);
  ASSERT_TRUE(Config) << Error;
  ASSERT_EQ(Config->Volumes.size(), 1u);
  EXPECT_EQ(Config->Volumes[0].Folder.Folder, fs::absolute(StateDir() / "fs0").lexically_normal());
  // BoardConfigFor itself makes the folder, as this is checked before Mount runs and Mount refuses
  // a folder that does not exist.
  EXPECT_TRUE(fs::is_directory(StateDir() / "fs0"));
  // No disk mounter is passed, which works only because this configuration has no disks.
  auto Storage = BoardStorage::Mount(B(), *Config, nullptr, Error);
  ASSERT_NE(Storage, nullptr) << Error;
  ASSERT_EQ(Storage->Volumes().size(), 1u);
  EXPECT_NE(Storage->FileSystemDriver().VolumeOn(Storage->Volumes()[0]->Handle()), nullptr);
  // The volume is on a handle whose device path the file system's callers find.
  EFI_HANDLE Handle = Storage->Volumes()[0]->Handle();
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
  // Dropping the storage must take the volume's handle off the board. The handle was copied
  // before, since Storage can't be asked for it any more.
  Storage.reset();
  EXPECT_FALSE(B().Protocols().IsValidHandle(Handle));
}

TEST_F(BoardStorageTest, FileAndFlagsMountEveryFolderAndRefuseWhatIsMissing)
{
  TempDir Work;
  fs::create_directories(Work.Path() / "a");
  fs::create_directories(Work.Path() / "b");
  const fs::path ConfigFile = Work.Path() / "board.conf";
  std::ofstream(ConfigFile) << "[folder]\npath = a\nlabel = AAA\n[folder]\npath = b\nkind = usb\nread-only = yes\n";
  std::string Error;
  // The option names folder "b" again, which the file already gave as read-only. The same folder
  // may be two volumes, each with its own settings.
  auto Config = BoardConfigFor(ConfigFile, {{"--fs", (Work.Path() / "b").string() + ",usb"}}, StateDir(), Error);
  ASSERT_TRUE(Config) << Error;
  ASSERT_EQ(Config->Volumes.size(), 3u);
  // The usb folder of the file holds usb port 0, so the one from the option gets 1.
  EXPECT_EQ(Config->Volumes[2].Port, 1);
  // With folders given, the state folder's own volume is not even created on the host.
  EXPECT_FALSE(fs::exists(StateDir() / "fs0"));
  auto Storage = BoardStorage::Mount(B(), *Config, nullptr, Error);
  ASSERT_NE(Storage, nullptr) << Error;
  HostVolume *A = Storage->FileSystemDriver().VolumeOn(Storage->Volumes()[0]->Handle());
  HostVolume *ReadOnly = Storage->FileSystemDriver().VolumeOn(Storage->Volumes()[1]->Handle());
  ASSERT_NE(A, nullptr);
  ASSERT_NE(ReadOnly, nullptr);
  EXPECT_EQ(A->Settings().Label, u"AAA");
  EXPECT_FALSE(A->IsReadOnly());
  EXPECT_TRUE(ReadOnly->IsReadOnly());
  // The volumes go before the failing cases start, as those mount on the same board.
  Storage.reset();

  const struct {
    const char *What;
    std::string ConfigText;
    std::vector<DeviceOptionValue> Flags;
    const char *ErrorPart;
  } Cases[] = {
      {"missing folder", "[folder]\npath = none\n", {}, "does not exist"},
      {"missing folder by flag", "", {{"--fs", (Work.Path() / "none").string()}}, "does not exist"},
      {"disk without a disk driver", "[disk]\npath = d.img\n", {}, "disk images cannot be mounted"},
      {"bad flag", "", {{"--fs", (Work.Path() / "a").string() + ",fast"}}, "--fs does not know fast"},
      {"bad file", "[folder]\n", {}, "board.conf: line 1: [folder] needs a path"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    std::ofstream(ConfigFile, std::ios::trunc) << Case.ConfigText;
    Error.clear();
    // A row without text passes an empty path, so no file is read and its flags alone make the
    // configuration.
    auto Failing = BoardConfigFor(Case.ConfigText.empty() ? fs::path() : ConfigFile, Case.Flags, StateDir(), Error);
    // The error may come from BoardConfigFor or from Mount. Mounted stays null either way, so the
    // two checks below serve both.
    std::unique_ptr<BoardStorage> Mounted;
    if (Failing) {
      Mounted = BoardStorage::Mount(B(), *Failing, nullptr, Error);
    }
    EXPECT_EQ(Mounted, nullptr);
    EXPECT_NE(Error.find(Case.ErrorPart), std::string::npos) << Error;
  }
  // A disk mounter receives the disks with their ports.
  std::ofstream(ConfigFile, std::ios::trunc) << "[disk]\npath = one.img\n[disk]\npath = two.img\nkind = nvme\n";
  Config = BoardConfigFor(ConfigFile, {}, StateDir(), Error);
  ASSERT_TRUE(Config) << Error;
  // The mounter fills this list through a reference, so it is declared before the call.
  std::vector<std::pair<fs::path, UINT16>> Seen;
  auto Disks = BoardStorage::Mount(
      B(), *Config,
      [&Seen](Board &, const DiskConfig &Disk, std::string &) {
        // Only the file name is kept, because Image is a path below the temporary folder.
        Seen.emplace_back(Disk.Image.filename(), Disk.Port);
        // Returning true reports the disk as mounted, so Mount goes on to the next one.
        return true;
      },
      Error);
  EXPECT_NE(Disks, nullptr);
  // Both disks are the first of their kind. Port 0 for the Sata one also shows that a file with
  // disks alone brings in no Sata volume of the state folder, unlike a run with options alone.
  EXPECT_EQ(Seen, (std::vector<std::pair<fs::path, UINT16>>{{"one.img", 0}, {"two.img", 0}}));
}

} // namespace
} // namespace Host::Test
