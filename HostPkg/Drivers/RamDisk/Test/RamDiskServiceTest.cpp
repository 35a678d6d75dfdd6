// The board's RAM disk service: registered memory becomes a block device below its
// parent's path, the caller gets that path from pool, and a registration that cannot
// complete leaves no disk behind.
#include "RamDiskService.h"

#include "Faults.h"
#include "Memory.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Host::Test {
namespace {

// A vendor-free hardware node (memory-mapped, 24 bytes) and the end node.
const std::vector<UINT8> kParentPath = {0x01, 0x03, 0x18, 0x00, 0x0B, 0,    0, 0, 0, 0, 0x10, 0,    0,    0,
                                        0,    0,    0,    0,    0,    0x20, 0, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};

// The helpers look things up through the board's protocol database, as a client would, so the
// tests check what is published and not just the service's own count. GoogleTest builds a new
// fixture for each test, so the path copy and the disk memory start fresh.
class RamDiskServiceTest : public BoardTest {
protected:
  EFI_RAM_DISK_PROTOCOL *Located()
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_RAM_DISK_PROTOCOL *>(Interface);
  }

  // Counts the handles that carry block I/O. A failed lookup, which is also how "no such handle"
  // is reported, counts as 0 and leaves no buffer to free. Tests compare against a count taken
  // beforehand, so other block devices on the board do not matter.
  UINTN BlockDevices()
  {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(
            B().Protocols().LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) {
      return 0;
    }
    // The handle buffer belongs to the caller and comes from pool.
    B().Memory().FreePool(Handles);
    return Count;
  }

  EFI_DEVICE_PATH_PROTOCOL *Parent() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Parent_.data()); }

  // A writable copy, because the protocol takes a non-const path pointer.
  std::vector<UINT8> Parent_ = kParentPath;
  // Four blocks of 512 bytes, 2048 in all, so the size is valid and size - 1 is not.
  alignas(8) UINT8 Disk_[4 * RamDiskService::kBlockSize] = {};
};

TEST_F(RamDiskServiceTest, RegisteredMemoryIsABlockDeviceUntilUnregistered)
{
  RamDiskService Service(B());
  ASSERT_EQ(Service.Status(), EFI_SUCCESS);
  EFI_RAM_DISK_PROTOCOL *RamDisk = Located();
  ASSERT_NE(RamDisk, nullptr);
  const UINTN Before = BlockDevices();

  EFI_GUID Type = gEfiVirtualDiskGuid;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(RamDisk->Register(reinterpret_cast<UINTN>(Disk_), sizeof(Disk_), &Type, Parent(), &Path), EFI_SUCCESS);
  ASSERT_NE(Path, nullptr);
  ASSERT_EQ(Service.Count(), 1u);
  EXPECT_EQ(BlockDevices(), Before + 1);
  // The parent's nodes, then the RAM-disk node with the first and last byte's addresses.
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  // The parent is 28 bytes: a 24-byte node and a 4-byte end node. The end node is left out of the
  // comparison because the RAM-disk node takes its place at offset 24.
  EXPECT_EQ(std::memcmp(Bytes, kParentPath.data(), kParentPath.size() - END_DEVICE_PATH_LENGTH), 0);
  const UINT8 *Node = Bytes + kParentPath.size() - END_DEVICE_PATH_LENGTH;
  EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node[1], MEDIA_RAM_DISK_DP);
  UINT64 Start = 0;
  UINT64 End = 0;
  // The addresses follow the 4-byte node header, at offsets 4 and 12. They are copied out because
  // path nodes are packed and need not be aligned for a 64-bit read.
  std::memcpy(&Start, Node + 4, sizeof(Start));
  std::memcpy(&End, Node + 12, sizeof(End));
  EXPECT_EQ(Start, reinterpret_cast<UINT64>(Disk_));
  // The end address is inclusive: base + 2047 for this disk.
  EXPECT_EQ(End, reinterpret_cast<UINT64>(Disk_) + sizeof(Disk_) - 1);

  EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
  EXPECT_EQ(Service.Count(), 0u);
  EXPECT_EQ(BlockDevices(), Before);
  // The path is still the caller's memory after the first Unregister, so it can be passed again,
  // and must no longer match a disk. It is freed only after this call.
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_NOT_FOUND);
  B().Memory().FreePool(Path);
}

TEST_F(RamDiskServiceTest, BadRegistrationsAreRefusedAndRegisterNothing)
{
  RamDiskService Service(B());
  EFI_RAM_DISK_PROTOCOL *RamDisk = Located();
  ASSERT_NE(RamDisk, nullptr);
  EFI_GUID Type = gEfiVirtualDiskGuid;
  // Replaces the end node with one of length 0. A walk that advances by the node's length would
  // stay on it forever, so the service has to reject it.
  std::vector<UINT8> NoEnd(kParentPath.begin(), kParentPath.end() - END_DEVICE_PATH_LENGTH);
  NoEnd.insert(NoEnd.end(), {0x01, 0x03, 0x00, 0x00}); // a node of length 0
  const UINT64 Base = reinterpret_cast<UINTN>(Disk_);
  struct Case {
    const char *What;
    UINT64 Base;
    UINT64 Size;
    EFI_GUID *Type;
    EFI_DEVICE_PATH_PROTOCOL *Parent;
    bool WantPath;
  };
  // Each row spoils one argument of an otherwise valid call, so a refusal can be put down to that
  // argument. The second row's size is 2047, one byte short of four blocks.
  const Case Cases[] = {
      {"size 0", Base, 0, &Type, Parent(), true},
      {"size not whole blocks", Base, sizeof(Disk_) - 1, &Type, Parent(), true},
      {"no memory", 0, sizeof(Disk_), &Type, Parent(), true},
      {"no type", Base, sizeof(Disk_), nullptr, Parent(), true},
      {"no result pointer", Base, sizeof(Disk_), &Type, Parent(), false},
      {"malformed parent path", Base, sizeof(Disk_), &Type, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(NoEnd.data()),
       true},
  };
  const UINTN Before = BlockDevices();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Reset for each case, so the null check below speaks for this call alone.
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EXPECT_EQ(RamDisk->Register(C.Base, C.Size, C.Type, C.Parent, C.WantPath ? &Path : nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Path, nullptr);
    EXPECT_EQ(Service.Count(), 0u);
    EXPECT_EQ(BlockDevices(), Before);
  }
}

TEST_F(RamDiskServiceTest, RegistrationWithoutPoolForThePathRegistersNothing)
{
  RamDiskService Service(B());
  EFI_RAM_DISK_PROTOCOL *RamDisk = Located();
  ASSERT_NE(RamDisk, nullptr);
  const UINTN Before = BlockDevices();
  EFI_GUID Type = gEfiVirtualDiskGuid;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  // Armed only after the count above, since locating the handles takes pool too and could use up
  // the fault.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RamDisk->Register(reinterpret_cast<UINTN>(Disk_), sizeof(Disk_), &Type, Parent(), &Path),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Path, nullptr);
  EXPECT_EQ(Service.Count(), 0u);
  EXPECT_EQ(BlockDevices(), Before) << "no block device is left that nobody can unregister";

  // The memory can be registered once pool is there again.
  ASSERT_EQ(RamDisk->Register(reinterpret_cast<UINTN>(Disk_), sizeof(Disk_), &Type, Parent(), &Path), EFI_SUCCESS);
  // Unregister reads the path, so it comes before the free.
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
  B().Memory().FreePool(Path);
}

} // namespace
} // namespace Host::Test
