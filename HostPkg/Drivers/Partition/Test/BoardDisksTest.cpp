/*
 * Mounts small image files as disks of the test board and checks what the protocol database holds
 * afterwards. The fixture writes each image into its temporary directory, zeroed or with one MBR
 * partition, and reads a disk's port back from its device path. One test covers bus, port,
 * read-only flag and teardown; the other shows that a refused image leaves the disk already
 * mounted in place.
 */
#include "BoardDisks.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace Host::Test {
namespace {

class BoardDisksTest : public BoardTest {
protected:
  // A disk of Blocks zero blocks, or with one MBR partition from block 64 to its end.
  std::filesystem::path MakeImage(const char *Name, UINT32 Blocks, bool Partitioned)
  {
    std::vector<UINT8> Data(size_t(Blocks) * 512);
    if (Partitioned) {
      UINT8 *Entry = &Data[446];
      Entry[4] = 0x83;
      UINT32 Start = 64;
      // Partitioned needs Blocks above 64: 256 gives 192 blocks, 64 would give an unused record of
      // size 0, and less would wrap around.
      UINT32 Size = Blocks - Start;
      std::memcpy(Entry + 8, &Start, 4);
      std::memcpy(Entry + 12, &Size, 4);
      Data[510] = 0x55;
      Data[511] = 0xAA;
    }
    std::filesystem::path Path = Files_.Path() / Name;
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
    return Path;
  }

  // The port field of a disk's bus node (SATA or USB), the last node before the end.
  UINT16 PortOf(const DiskDevice &Disk)
  {
    VOID *Interface = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Disk.Handle(), &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
    const auto *Node = static_cast<const UINT8 *>(Interface);
    const UINT8 *Last = Node;
    while (Node[0] != END_DEVICE_PATH_TYPE) {
      Last = Node;
      // Bytes 2 and 3 hold the node's whole length, header included, so adding it lands on the
      // next node.
      Node += Node[2] | Node[3] << 8;
    }
    // The USB node keeps its port in one byte, while the SATA node has a 16-bit little-endian one.
    return Last[1] == MSG_USB_DP ? Last[4] : UINT16(Last[4] | Last[5] << 8);
  }

  TempDir Files_;
};

TEST_F(BoardDisksTest, EachImageBecomesAConnectedDiskOnItsBusPort)
{
  struct Case {
    const char *Name;
    DiskBus Bus;
    bool ReadOnly;
    bool Partitioned;
    UINT16 Port;
  };
  const Case Cases[] = {
      {"a.img", DiskBus::Sata, false, true, 1},
      {"b.img", DiskBus::Usb, true, true, 0},
      {"c.img", DiskBus::Sata, false, false, 2},
      {"d.img", DiskBus::Usb, false, false, 3},
  };
  // Held by pointer so that the test can destroy the disks while the board lives on and can still
  // be asked what is left.
  auto Disks = std::make_unique<BoardDisks>(B());
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Error;
    ASSERT_TRUE(Disks->Mount(
        {.Image = MakeImage(C.Name, 256, C.Partitioned), .ReadOnly = C.ReadOnly, .Bus = C.Bus, .Port = C.Port}, Error))
        << Error;
    EXPECT_EQ(PortOf(*Disks->Disks().back()), C.Port);
    VOID *Interface = nullptr;
    ASSERT_EQ(B().Protocols().HandleProtocol(Disks->Disks().back()->Handle(), &gEfiBlockIoProtocolGuid, &Interface),
              EFI_SUCCESS)
        << "the disk was connected";
    EXPECT_EQ(static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media->ReadOnly, BOOLEAN(C.ReadOnly));
  }
  // Every disk has its block device and each partitioned one a partition.
  EXPECT_EQ(B().Protocols().HandlesWith(gEfiBlockIoProtocolGuid).size(), std::size(Cases) + 2);

  Disks.reset();
  EXPECT_TRUE(B().Protocols().HandlesWith(gEfiBlockIoProtocolGuid).empty());
  EXPECT_TRUE(B().Protocols().HandlesWith(gEfiDevicePathProtocolGuid).empty());
}

TEST_F(BoardDisksTest, AnUnusableImageIsNamedAndLeavesTheOthers)
{
  BoardDisks Disks(B());
  std::string Error;
  ASSERT_TRUE(Disks.Mount({.Image = MakeImage("good.img", 64, false)}, Error)) << Error;
  EXPECT_FALSE(Disks.Mount({.Image = Files_.Path() / "missing.img", .Port = 1}, Error));
  EXPECT_NE(Error.find("missing.img"), std::string::npos) << Error;
  // The good image has no partition table, so its disk accounts for the one block I/O handle
  // counted below.
  EXPECT_EQ(Disks.Disks().size(), 1u);
  EXPECT_EQ(B().Protocols().HandlesWith(gEfiBlockIoProtocolGuid).size(), 1u);
}

} // namespace
} // namespace Host::Test
