/*
 * Creates SATA, NVMe and USB disks from image files on a test board and checks what their
 * protocols tell a caller about model, serial, capacity and kind. The fixture makes each image,
 * connects the block I/O driver to the new disk and keeps the disk alive; the tests then fetch a
 * protocol from its handle, or for NVMe from the controller found along its device path. Answers
 * are read as raw bytes at fixed offsets, so the layout is tested and not only the values. NVMe
 * disks share one controller, and the namespace ID is the port plus one, so tests that make
 * several disks depend on their ports and on their order in the fixture's list.
 */
#include "BlockDeviceDriver.h"
#include "DiskDevice.h"
#include "DriverModel.h"
#include "Memory.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"
#include "UefiData.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace Host::Test {
namespace {

// A field of ATA IDENTIFY read as the boot menu reads it: character k is byte k+1 for
// even k and byte k-1 for odd k.
std::string AtaField(const UINT8 *Data, size_t Offset, size_t Length)
{
  std::string Text;
  for (size_t K = 0; K < Length; K++) {
    // Character 0 comes from byte 1 and character 1 from byte 0. Length must be even, since an odd
    // one would read a byte past the field.
    Text += char(Data[Offset + (K % 2 == 0 ? K + 1 : K - 1)]);
  }
  return Text;
}

std::string Padded(std::string Text, size_t Length)
{
  // Identify strings fill their whole field with trailing spaces, so an expected value has to be
  // widened before it is compared. A longer text would be cut to Length.
  Text.resize(Length, ' ');
  return Text;
}

template <typename T> T Read(const UINT8 *Data, size_t Offset)
{
  T Value;
  // Copying avoids a misaligned access, as some fields, such as the one at byte 234, are not
  // aligned for their type. The bytes are taken in host order, so the little-endian fields need a
  // little-endian host.
  std::memcpy(&Value, Data + Offset, sizeof(T));
  return Value;
}

class DiskKindsTest : public BoardTest {
protected:
  // Images of Blocks blocks of 512 bytes, made on first use.
  DiskDevice &MakeDisk(DiskOptions Options, UINT64 Bytes = 64 * 512)
  {
    // The number is the count of live disks, so after Disks_.clear() the name disk0.img is used
    // again. Opening the stream below truncates the old image, and nothing carries over.
    if (Options.Image.empty()) {
      Options.Image = Files_.Path() / ("disk" + std::to_string(Disks_.size()) + ".img");
    }
    {
      // Writing one zero at the last offset gives the file its full length: for 64 * 512 bytes the
      // byte goes to offset 32767. Bytes must be at least 1. The inner scope closes the stream
      // before the disk opens the image.
      std::ofstream Out(Options.Image, std::ios::binary);
      Out.seekp(std::streamoff(Bytes - 1));
      Out.put(0);
    }
    std::string Error;
    auto Disk = DiskDevice::Create(B(), Options, Error);
    // There is no disk to return a reference to, and the ASSERT macros work only in functions
    // returning void, so the failure is recorded and an exception ends the test.
    if (Disk == nullptr) {
      ADD_FAILURE() << Error;
      throw std::runtime_error(Error);
    }
    // The connection is recursive and must come after the disk has its handle; it lets the driver
    // held by the fixture start on the disk and install block I/O.
    EXPECT_EQ(B().Drivers().ConnectController(Disk->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    Disks_.push_back(std::move(Disk));
    // The reference is to the heap object and not to the vector's slot, so it survives later calls
    // of MakeDisk. Clearing Disks_ or erasing that disk ends it.
    return *Disks_.back();
  }

  // Null stands for a protocol that is not installed, which several tests expect. Nothing checks
  // that T fits the GUID.
  template <typename T> T *Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().HandleProtocol(Handle, &Guid, &Interface))) {
      return nullptr;
    }
    return static_cast<T *>(Interface);
  }

  // The NVMe pass-through found along a disk's path, as the boot menu finds it.
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThruAlong(DiskDevice &Disk, EFI_HANDLE *Controller = nullptr,
                                                    EFI_DEVICE_PATH_PROTOCOL **Remaining = nullptr)
  {
    // LocateDevicePath advances this local pointer past the nodes that lead to the controller, and
    // what is left is handed out through Remaining. The disk's own path pointer is not touched.
    EFI_DEVICE_PATH_PROTOCOL *Path = Disk.DevicePath();
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(B().Protocols().LocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid, &Path, &Handle))) {
      return nullptr;
    }
    if (Controller != nullptr) {
      *Controller = Handle;
    }
    if (Remaining != nullptr) {
      *Remaining = Path;
    }
    return Protocol<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Handle, gEfiNvmExpressPassThruProtocolGuid);
  }

  // Members are destroyed in reverse order: first the disks, then the driver started on them, then
  // the folder with their images. Reordering these fields would break that.
  TempDir Files_;
  BlockDeviceDriver Driver_{B()};
  std::vector<std::unique_ptr<DiskDevice>> Disks_;
};

TEST_F(DiskKindsTest, EachKindCarriesItsOwnProtocols)
{
  struct Case {
    DiskBus Bus;
    const EFI_GUID *DiskInfoInterface; // nullptr: no disk information
    bool UsbIo;
    bool PassThruAlongPath;
  };
  const Case Cases[] = {
      {DiskBus::Sata, &gEfiDiskInfoAhciInterfaceGuid, false, false},
      {DiskBus::Nvme, &gEfiDiskInfoNvmeInterfaceGuid, false, true},
      {DiskBus::Usb, nullptr, true, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(int(C.Bus));
    // The disk of the previous case goes first, so that a protocol found below can only belong to
    // the kind under test.
    Disks_.clear();
    DiskDevice &Disk = MakeDisk({.Bus = C.Bus});
    auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(Disk.Handle(), gEfiDiskInfoProtocolGuid);
    if (C.DiskInfoInterface == nullptr) {
      EXPECT_EQ(Info, nullptr);
    } else {
      ASSERT_NE(Info, nullptr);
      EXPECT_TRUE(SameGuid(Info->Interface, *C.DiskInfoInterface));
    }
    EXPECT_EQ(Protocol<EFI_USB_IO_PROTOCOL>(Disk.Handle(), gEfiUsbIoProtocolGuid) != nullptr, C.UsbIo);
    // The pass-through belongs to the controller, so even an NVMe disk does not have it on its own
    // handle. It has to be reached along the device path, as the next check does.
    EXPECT_EQ(Protocol<VOID>(Disk.Handle(), gEfiNvmExpressPassThruProtocolGuid), nullptr);
    EFI_HANDLE Controller = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
    EXPECT_EQ(PassThruAlong(Disk, &Controller, &Remaining) != nullptr, C.PassThruAlongPath);
    if (C.PassThruAlongPath) {
      EXPECT_NE(Controller, Disk.Handle());
      // The part of the path left after the controller must start with the namespace node, since
      // that node tells the caller which namespace the disk is.
      EXPECT_EQ(Remaining->Type, MESSAGING_DEVICE_PATH);
      EXPECT_EQ(Remaining->SubType, MSG_NVME_NAMESPACE_DP);
    }
    // The block I/O driver still starts on every kind.
    EXPECT_NE(Protocol<VOID>(Disk.Handle(), gEfiBlockIoProtocolGuid), nullptr);
  }
}

TEST_F(DiskKindsTest, AtaIdentifyHoldsModelSerialAndCapacity)
{
  struct Case {
    std::optional<std::string> Model;
    std::optional<std::string> Serial;
    UINT32 BlockSize;
    UINT64 Bytes;
    std::string ExpectedModel;
    std::string ExpectedSerial;
  };
  // The strings cover odd lengths, where the last character is swapped with a padding space ("Odd"
  // is stored as "dO d"), fields filled to their full 40 and 20 characters, and empty strings that
  // leave only spaces. The last case gives no model, so the image name stands in.
  const Case Cases[] = {
      {"Tessel SSD", "S123", 512, 64 * 512, "Tessel SSD", "S123"},
      {"Odd", "12345", 512, 100 * 512, "Odd", "12345"},
      {"1234567890123456789012345678901234567890", "ABCDEFGHIJKLMNOPQRST", 4096, 8 * 4096,
       "1234567890123456789012345678901234567890", "ABCDEFGHIJKLMNOPQRST"},
      {"", "", 2048, 3 * 2048, "", ""},
      {std::nullopt, "X", 512, 512, "named.img", "X"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.ExpectedModel);
    Disks_.clear();
    DiskOptions Options{.Bus = DiskBus::Sata, .BlockSize = C.BlockSize, .Model = C.Model, .Serial = C.Serial};
    if (!C.Model) {
      Options.Image = Files_.Path() / "named.img";
    }
    DiskDevice &Disk = MakeDisk(Options, C.Bytes);
    auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(Disk.Handle(), gEfiDiskInfoProtocolGuid);
    ASSERT_NE(Info, nullptr);
    UINT8 Data[512];
    UINT32 Size = sizeof(Data);
    ASSERT_EQ(Info->Identify(Info, Data, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, 512u);
    EXPECT_EQ(AtaField(Data, 54, 40), Padded(C.ExpectedModel, 40));
    EXPECT_EQ(AtaField(Data, 20, 20), Padded(C.ExpectedSerial, 20));
    // The block count appears twice, as 64 bits in words 100 to 103 and as 32 bits in words 60 and
    // 61. For 100 * 512 bytes in blocks of 512, both hold 100.
    const UINT64 Blocks = C.Bytes / C.BlockSize;
    EXPECT_EQ(Read<UINT64>(Data, 200), Blocks);
    EXPECT_EQ(Read<UINT32>(Data, 120), UINT32(Blocks));
    EXPECT_NE(Read<UINT16>(Data, 83 * 2) & 0x0400, 0) << "48-bit addresses";
    EXPECT_NE(Read<UINT16>(Data, 49 * 2) & 0x0200, 0) << "LBA";
    // In word 106, bit 14 marks the word as valid and bit 12 says that a logical sector is longer
    // than 512 bytes. Only then do words 117 and 118 count, and they give the size in 16-bit
    // words: 2048 for a block of 4096 bytes.
    const UINT16 SectorInfo = Read<UINT16>(Data, 106 * 2);
    if (C.BlockSize > 512) {
      EXPECT_EQ(SectorInfo & 0x5000, 0x5000);
      EXPECT_EQ(Read<UINT32>(Data, 117 * 2) * 2, C.BlockSize);
    } else {
      EXPECT_EQ(SectorInfo & 0x5000, 0x4000);
    }
    // Byte 510 holds the signature and byte 511 a checksum chosen so that all 512 bytes add up to
    // 0 modulo 256. The sum therefore has to be kept in 8 bits.
    UINT8 Sum = 0;
    for (UINT8 Byte : Data) {
      Sum = UINT8(Sum + Byte);
    }
    EXPECT_EQ(Data[510], 0xA5);
    EXPECT_EQ(Sum, 0) << "integrity checksum";
  }
}

TEST_F(DiskKindsTest, DiskInfoRefusesBadBuffersAndHasNoInquiry)
{
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Sata});
  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(Disk.Handle(), gEfiDiskInfoProtocolGuid);
  ASSERT_NE(Info, nullptr);
  struct Case {
    bool Buffer;
    UINT32 Size;
    EFI_STATUS Status;
    UINT32 SizeAfter;
  };
  // The size is both input and output: a buffer that is too small learns the 512 bytes needed, and
  // one that is too large learns how many were filled. A null buffer of the right size is a bad
  // parameter and not a small buffer.
  const Case Cases[] = {
      {true, 511, EFI_BUFFER_TOO_SMALL, 512},
      {true, 0, EFI_BUFFER_TOO_SMALL, 512},
      {false, 512, EFI_INVALID_PARAMETER, 512},
      {true, 4096, EFI_SUCCESS, 512},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Size);
    // The fill value shows whether a refused call wrote to the buffer.
    std::vector<UINT8> Data(4096, 0xEE);
    UINT32 Size = C.Size;
    EXPECT_EQ(Info->Identify(Info, C.Buffer ? Data.data() : nullptr, &Size), C.Status);
    EXPECT_EQ(Size, C.SizeAfter);
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(Data[0], 0xEE) << "nothing written";
    }
  }
  UINT8 Data[96];
  UINT32 Size = sizeof(Data);
  EXPECT_EQ(Info->Identify(Info, Data, nullptr), EFI_INVALID_PARAMETER);
  // Inquiry and sense data are SCSI notions that an ATA disk cannot answer, so even well-formed
  // calls report that nothing was found.
  EXPECT_EQ(Info->Inquiry(Info, Data, &Size), EFI_NOT_FOUND);
  UINT8 Count = 0;
  EXPECT_EQ(Info->SenseData(Info, Data, &Size, &Count), EFI_NOT_FOUND);
}

// The defaults form a complete Identify Controller request that succeeds. A test case therefore
// overrides only the fields it is about, and a refusal can be traced to them.
struct NvmeRequest {
  UINT8 QueueType = NVME_ADMIN_QUEUE;
  UINT8 Opcode = NVME_ADMIN_IDENTIFY_CMD;
  UINT8 Fused = 0;
  UINT8 Flags = CDW10_VALID;
  UINT32 Cdw10 = NVME_IDENTIFY_CONTROLLER;
  UINT32 Nsid = 0;
  UINT32 Length = 4096;
  bool Buffer = true;
};

// Sends one admin or I/O request and waits for it, as no event is passed. Data is refilled with
// 0xEE on each call, so bytes left unwritten can be told apart. Its size stays 4096 whatever
// R.Length claims, so Length must not exceed that. LengthAfter receives the transfer length as the
// call left it.
EFI_STATUS Send(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru, const NvmeRequest &R, std::vector<UINT8> &Data,
                UINT32 *LengthAfter = nullptr)
{
  Data.assign(4096, 0xEE);
  EFI_NVM_EXPRESS_COMMAND Command{};
  Command.Cdw0.Opcode = R.Opcode;
  Command.Cdw0.FusedOperation = R.Fused;
  Command.Flags = R.Flags;
  Command.Nsid = R.Nsid;
  Command.Cdw10 = R.Cdw10;
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
  // The unit is 100 ns, so this is 5 seconds.
  Packet.CommandTimeout = 50000000;
  Packet.TransferBuffer = R.Buffer ? Data.data() : nullptr;
  Packet.TransferLength = R.Length;
  Packet.QueueType = R.QueueType;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  EFI_STATUS Status = PassThru->PassThru(PassThru, 0, &Packet, nullptr);
  if (LengthAfter != nullptr) {
    *LengthAfter = Packet.TransferLength;
  }
  return Status;
}

TEST_F(DiskKindsTest, NvmeIdentifyControllerAndNamespaceAnswer)
{
  // The disk on port 1 is made first on purpose: it is Disks_[0] but namespace 2, while the disk
  // made second is namespace 1. Different block sizes and counts keep their answers apart.
  MakeDisk({.Bus = DiskBus::Nvme, .Port = 1, .BlockSize = 4096, .Model = "Second", .Serial = "SN2"}, 16 * 4096);
  DiskDevice &First =
      MakeDisk({.Bus = DiskBus::Nvme, .Port = 0, .Model = "Tessel NVMe Disk", .Serial = "NV-0001"}, 40 * 512);
  auto *PassThru = PassThruAlong(First);
  ASSERT_NE(PassThru, nullptr);
  EXPECT_EQ(PassThruAlong(*Disks_[0]), PassThru) << "one controller for both namespaces";

  std::vector<UINT8> Data;
  UINT32 Length = 0;
  ASSERT_EQ(Send(PassThru, {}, Data, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 4096u);
  // One controller can report only one model and serial, and they are those of namespace 1,
  // although its disk was created last.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Data.data()) + 24, 40), Padded("Tessel NVMe Disk", 40));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Data.data()) + 4, 20), Padded("NV-0001", 20));
  EXPECT_EQ(Read<UINT32>(Data.data(), 516), 2u) << "namespaces";

  struct Case {
    UINT32 Nsid;
    UINT8 Flags;
    UINT64 Blocks;
    UINT8 Lbads;
  };
  // Without CDW10 marked valid the command is Identify Namespace whatever Cdw10 holds.
  const Case Cases[] = {{1, CDW10_VALID, 40, 9}, {2, CDW10_VALID, 16, 12}, {1, 0, 40, 9}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Nsid);
    NvmeRequest R;
    R.Nsid = C.Nsid;
    R.Flags = C.Flags;
    // When the flag is clear, Cdw10 deliberately holds the controller value, so a handler that
    // read it anyway would answer with the wrong structure.
    R.Cdw10 = C.Flags != 0 ? NVME_IDENTIFY_NAMESPACE : NVME_IDENTIFY_CONTROLLER;
    ASSERT_EQ(Send(PassThru, R, Data), EFI_SUCCESS);
    // Bytes 0 and 8 hold the namespace's size and capacity, which are equal here. The first LBA
    // format starts at byte 128, and its third byte is the block size exponent.
    EXPECT_EQ(Read<UINT64>(Data.data(), 0), C.Blocks);
    EXPECT_EQ(Read<UINT64>(Data.data(), 8), C.Blocks);
    EXPECT_EQ(Data[128 + 2], C.Lbads);
  }

  // The disk information of a namespace holds the same namespace data.
  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(Disks_[0]->Handle(), gEfiDiskInfoProtocolGuid);
  ASSERT_NE(Info, nullptr);
  std::vector<UINT8> Identify(4096);
  UINT32 Size = 4096;
  ASSERT_EQ(Info->Identify(Info, Identify.data(), &Size), EFI_SUCCESS);
  // Disks_[0] is the disk on port 1, hence 16 blocks and not 40.
  EXPECT_EQ(Read<UINT64>(Identify.data(), 0), 16u);
}

TEST_F(DiskKindsTest, NvmePassThruRefusesOtherCommands)
{
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Nvme});
  auto *PassThru = PassThruAlong(Disk);
  ASSERT_NE(PassThru, nullptr);
  struct Case {
    const char *Name;
    NvmeRequest Request;
    EFI_STATUS Status;
  };
  // Each request changes only what its name says. Opcode 0x02 stands twice because its meaning
  // depends on the queue: a read on an I/O queue, a log page request on the admin queue.
  // Well-formed commands outside Identify are unsupported, while a malformed request or a
  // namespace that does not exist is an invalid parameter.
  const Case Cases[] = {
      {"read on an I/O queue", {.QueueType = NVME_IO_QUEUE, .Opcode = 0x02, .Nsid = 1}, EFI_UNSUPPORTED},
      {"identify on an I/O queue", {.QueueType = NVME_IO_QUEUE}, EFI_UNSUPPORTED},
      {"get log page", {.Opcode = 0x02}, EFI_UNSUPPORTED},
      {"format", {.Opcode = 0x80, .Nsid = 1}, EFI_UNSUPPORTED},
      {"active namespace list", {.Cdw10 = 0x02}, EFI_UNSUPPORTED},
      {"fused identify", {.Fused = 1}, EFI_UNSUPPORTED},
      {"bad queue type", {.QueueType = 2}, EFI_INVALID_PARAMETER},
      {"unknown namespace", {.Cdw10 = NVME_IDENTIFY_NAMESPACE, .Nsid = 7}, EFI_INVALID_PARAMETER},
      {"broadcast namespace", {.Cdw10 = NVME_IDENTIFY_NAMESPACE, .Nsid = 0xFFFFFFFF}, EFI_INVALID_PARAMETER},
      {"no buffer", {.Buffer = false}, EFI_INVALID_PARAMETER},
      {"short buffer", {.Length = 512}, EFI_BAD_BUFFER_SIZE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<UINT8> Data;
    UINT32 Length = 0;
    EXPECT_EQ(Send(PassThru, C.Request, Data, &Length), C.Status);
    // Byte 24 is where the model would start in controller data, so a partial answer would show
    // here.
    EXPECT_EQ(Data[24], 0xEE) << "nothing written";
    if (C.Status == EFI_BAD_BUFFER_SIZE) {
      EXPECT_EQ(Length, 4096u);
    }
  }
  EXPECT_EQ(PassThru->PassThru(PassThru, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The packet is there but its command and completion pointers are null, which must be refused as
  // well.
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
  EXPECT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DiskKindsTest, NvmeNamespacesAreListedAndNamedByPath)
{
  // Ports 2 and 0 become namespaces 3 and 1. This leaves a gap at 2 and makes the creation order
  // differ from the ID order.
  MakeDisk({.Bus = DiskBus::Nvme, .Port = 2});
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Nvme, .Port = 0});
  auto *PassThru = PassThruAlong(Disk);
  ASSERT_NE(PassThru, nullptr);
  std::vector<UINT32> Seen;
  // All ones asks for the first namespace. After that each call takes the previous ID and replaces
  // it with the next one, until the status is no longer success.
  UINT32 Id = 0xFFFFFFFF;
  while (PassThru->GetNextNamespace(PassThru, &Id) == EFI_SUCCESS) {
    Seen.push_back(Id);
    // Stops the test if the listing never ends.
    ASSERT_LT(Seen.size(), 4u);
  }
  EXPECT_EQ(Seen, (std::vector<UINT32>{1, 3}));
  // Namespace 2 lies between two existing ones but does not exist itself, so the listing cannot go
  // on from it.
  Id = 2;
  EXPECT_EQ(PassThru->GetNextNamespace(PassThru, &Id), EFI_INVALID_PARAMETER);

  for (UINT32 Namespace : {1u, 3u}) {
    SCOPED_TRACE(Namespace);
    EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
    ASSERT_EQ(PassThru->BuildDevicePath(PassThru, Namespace, &Node), EFI_SUCCESS);
    UINT32 Back = 0;
    EXPECT_EQ(PassThru->GetNamespace(PassThru, Node, &Back), EFI_SUCCESS);
    EXPECT_EQ(Back, Namespace);
    // The node is the one ending the disk's own path.
    const DiskDevice &Owner = *Disks_[Namespace == 1 ? 1 : 0];
    const auto *Path = reinterpret_cast<const UINT8 *>(const_cast<DiskDevice &>(Owner).DevicePath());
    // The ACPI node of 12 bytes and the PCI node of 6 come first in the disk's path, so the
    // namespace node starts at byte 18.
    EXPECT_EQ(std::memcmp(Path + 12 + 6, Node, sizeof(NVME_NAMESPACE_DEVICE_PATH)), 0);
    // The node comes from pool memory and belongs to the caller.
    B().Memory().FreePool(Node);
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  EXPECT_EQ(PassThru->BuildDevicePath(PassThru, 2, &Node), EFI_NOT_FOUND);
  UINT32 Back = 0;
  // The disk's path starts with its ACPI node, and the call looks only at the node it is given.
  EXPECT_EQ(PassThru->GetNamespace(PassThru, Disk.DevicePath(), &Back), EFI_UNSUPPORTED) << "not an NVMe node";
}

TEST_F(DiskKindsTest, NvmeControllerLastsAsLongAsItsNamespaces)
{
  MakeDisk({.Bus = DiskBus::Nvme, .Port = 0, .Model = "First"});
  MakeDisk({.Bus = DiskBus::Nvme, .Port = 1, .Model = "Second"});
  EFI_HANDLE Controller = nullptr;
  auto *PassThru = PassThruAlong(*Disks_[1], &Controller);
  ASSERT_NE(PassThru, nullptr);
  // Removes namespace 1 while PassThru, obtained earlier, stays in use. The controller must
  // survive with the same interface and report the model of the disk that remains.
  Disks_.erase(Disks_.begin());
  std::vector<UINT8> Data;
  ASSERT_EQ(Send(PassThru, {}, Data), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Data.data()) + 24, 6), "Second");
  Disks_.clear();
  // With the last namespace gone the handle must be invalid. PassThru is dangling from here on and
  // must not be called.
  EXPECT_FALSE(B().Protocols().IsValidHandle(Controller));
}

TEST_F(DiskKindsTest, UsbDescriptorsDescribeAMassStorageStick)
{
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Usb, .Model = "Stick", .Serial = "0123ABC"});
  auto *Usb = Protocol<EFI_USB_IO_PROTOCOL>(Disk.Handle(), gEfiUsbIoProtocolGuid);
  ASSERT_NE(Usb, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  ASSERT_EQ(Usb->UsbGetDeviceDescriptor(Usb, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device.Length, 18);
  EXPECT_EQ(Device.DescriptorType, 1);
  EXPECT_EQ(Device.IdVendor, kBoardVendorId);
  EXPECT_EQ(Device.IdProduct, kBoardUsbProductId);
  EXPECT_EQ(Device.DeviceClass, 0) << "class given by the interface";
  EXPECT_EQ(Device.NumConfigurations, 1);
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  ASSERT_EQ(Usb->UsbGetInterfaceDescriptor(Usb, &Interface), EFI_SUCCESS);
  // Class 8 is mass storage, subclass 6 the SCSI command set and protocol 0x50 bulk-only
  // transport. Software recognises a USB stick by these three.
  EXPECT_EQ(Interface.InterfaceClass, 8);
  EXPECT_EQ(Interface.InterfaceSubClass, 6);
  EXPECT_EQ(Interface.InterfaceProtocol, 0x50);
  EXPECT_EQ(Interface.NumEndpoints, 2);
  EFI_USB_CONFIG_DESCRIPTOR Config{};
  ASSERT_EQ(Usb->UsbGetConfigDescriptor(Usb, &Config), EFI_SUCCESS);
  EXPECT_EQ(Config.NumInterfaces, 1);
  // The total covers the descriptors that follow too: 9 bytes of configuration, 9 of interface and
  // 7 for each of the two endpoints, 32 in all.
  EXPECT_EQ(Config.TotalLength, 9 + 9 + 2 * 7);
  EFI_USB_ENDPOINT_DESCRIPTOR Endpoint{};
  ASSERT_EQ(Usb->UsbGetEndpointDescriptor(Usb, 0, &Endpoint), EFI_SUCCESS);
  // Bit 7 of the address is the direction: 0x81 is endpoint 1 towards the host, 0x02 is endpoint 2
  // towards the device.
  EXPECT_EQ(Endpoint.EndpointAddress, 0x81);
  ASSERT_EQ(Usb->UsbGetEndpointDescriptor(Usb, 1, &Endpoint), EFI_SUCCESS);
  EXPECT_EQ(Endpoint.EndpointAddress, 0x02);
  EXPECT_EQ(Usb->UsbGetEndpointDescriptor(Usb, 2, &Endpoint), EFI_NOT_FOUND);
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one list.
  for (auto *Get : {+[](EFI_USB_IO_PROTOCOL *U) { return U->UsbGetDeviceDescriptor(U, nullptr); },
                    +[](EFI_USB_IO_PROTOCOL *U) { return U->UsbGetConfigDescriptor(U, nullptr); },
                    +[](EFI_USB_IO_PROTOCOL *U) { return U->UsbGetInterfaceDescriptor(U, nullptr); }}) {
    EXPECT_EQ(Get(Usb), EFI_INVALID_PARAMETER);
  }

  UINT32 UsbStatus = 0;
  UINTN Length = 0;
  UINT8 Buffer[64];
  EFI_USB_DEVICE_REQUEST Request{};
  // The protocol only describes the device; transfers of every type are refused, and the data
  // itself is reached through block I/O.
  EXPECT_EQ(Usb->UsbControlTransfer(Usb, &Request, EfiUsbNoData, 100, nullptr, 0, &UsbStatus), EFI_UNSUPPORTED);
  Length = sizeof(Buffer);
  EXPECT_EQ(Usb->UsbBulkTransfer(Usb, 0x81, Buffer, &Length, 100, &UsbStatus), EFI_UNSUPPORTED);
  EXPECT_EQ(Usb->UsbSyncInterruptTransfer(Usb, 0x81, Buffer, &Length, 100, &UsbStatus), EFI_UNSUPPORTED);
  EXPECT_EQ(Usb->UsbIsochronousTransfer(Usb, 0x81, Buffer, sizeof(Buffer), &UsbStatus), EFI_UNSUPPORTED);
}

TEST_F(DiskKindsTest, UsbStringsByIndexAndLanguage)
{
  struct Disk {
    std::optional<std::string> Model;
    std::optional<std::string> Serial;
  };
  struct Case {
    size_t Disk;
    UINT16 Language;
    UINT8 Index;
    EFI_STATUS Status;
    std::u16string Text;
  };
  const Disk Disks[] = {{"Stick 1", "SER-42"}, {"Plain", ""}};
  // Indexes 1 to 3 are manufacturer, product and serial, and they answer only in US English,
  // 0x0409. An empty serial counts as no string, so index 3 of the second disk is not found.
  const Case Cases[] = {
      {0, 0x0409, 1, EFI_SUCCESS, u"Tessel"}, {0, 0x0409, 2, EFI_SUCCESS, u"Stick 1"},
      {0, 0x0409, 3, EFI_SUCCESS, u"SER-42"}, {0, 0x0409, 0, EFI_NOT_FOUND, u""},
      {0, 0x0409, 4, EFI_NOT_FOUND, u""},     {0, 0x040C, 2, EFI_NOT_FOUND, u""},
      {0, 0x0000, 3, EFI_NOT_FOUND, u""},     {1, 0x0409, 2, EFI_SUCCESS, u"Plain"},
      {1, 0x0409, 3, EFI_NOT_FOUND, u""},
  };
  for (const Disk &D : Disks) {
    // The port is the number of disks made so far, 0 and then 1, which keeps the two apart on the
    // bus.
    MakeDisk({.Bus = DiskBus::Usb, .Port = UINT16(Disks_.size()), .Model = D.Model, .Serial = D.Serial});
  }
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "disk " << C.Disk << " index " << int(C.Index) << " language " << C.Language);
    auto *Usb = Protocol<EFI_USB_IO_PROTOCOL>(Disks_[C.Disk]->Handle(), gEfiUsbIoProtocolGuid);
    ASSERT_NE(Usb, nullptr);
    CHAR16 *Text = nullptr;
    ASSERT_EQ(Usb->UsbGetStringDescriptor(Usb, C.Language, C.Index, &Text), C.Status);
    if (C.Status == EFI_SUCCESS) {
      ASSERT_NE(Text, nullptr);
      EXPECT_EQ(std::u16string(Text), C.Text);
      EXPECT_EQ(B().Memory().FreePool(Text), EFI_SUCCESS) << "a pool string the caller frees";
    }
  }
  // The device descriptor names only the strings there are.
  const UINT8 SerialIndexes[] = {3, 0};
  for (size_t I = 0; I < std::size(Disks); I++) {
    auto *Usb = Protocol<EFI_USB_IO_PROTOCOL>(Disks_[I]->Handle(), gEfiUsbIoProtocolGuid);
    EFI_USB_DEVICE_DESCRIPTOR Device{};
    ASSERT_EQ(Usb->UsbGetDeviceDescriptor(Usb, &Device), EFI_SUCCESS);
    EXPECT_EQ(Device.StrManufacturer, 1);
    EXPECT_EQ(Device.StrProduct, 2);
    EXPECT_EQ(Device.StrSerialNumber, SerialIndexes[I]) << "disk " << I;
  }
  auto *Usb = Protocol<EFI_USB_IO_PROTOCOL>(Disks_[0]->Handle(), gEfiUsbIoProtocolGuid);
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  ASSERT_EQ(Usb->UsbGetSupportedLanguages(Usb, &Languages, &TableSize), EFI_SUCCESS);
  // The table size counts bytes and not entries, so 2 means a single language ID.
  ASSERT_EQ(TableSize, 2) << "bytes";
  EXPECT_EQ(Languages[0], 0x0409);
  EXPECT_EQ(Usb->UsbGetSupportedLanguages(Usb, nullptr, &TableSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Usb->UsbGetStringDescriptor(Usb, 0x0409, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DiskKindsTest, DefaultsComeFromTheImageName)
{
  const std::filesystem::path Image = Files_.Path() / "boot disk.img";
  DiskDevice &Disk = MakeDisk({.Image = Image, .Bus = DiskBus::Sata});
  EXPECT_EQ(Disk.Identity().Model, "boot disk.img");
  EXPECT_EQ(Disk.Identity().Serial.size(), 16u);
  // The default is derived from the image path alone, so it can be computed again here and
  // compared.
  EXPECT_EQ(Disk.Identity().Serial, DefaultDiskSerial(Image)) << "the same on every run";
  EXPECT_NE(DefaultDiskSerial(Image), DefaultDiskSerial(Files_.Path() / "other.img"));
  // Defaults have to satisfy the rules for given models: the name is cut to 40 characters, and
  // each byte that is not printable ASCII becomes an underscore. The é takes two bytes in UTF-8
  // and so gives two.
  EXPECT_EQ(DefaultDiskModel(std::string(50, 'm') + ".img"), std::string(40, 'm'));
  EXPECT_EQ(DefaultDiskModel("caf\xc3\xa9.img"), "caf__.img");
}

TEST_F(DiskKindsTest, DisksWithBadStringsOrATakenNamespaceAreRefused)
{
  struct Case {
    const char *Name;
    DiskOptions Options;
  };
  const Case Cases[] = {
      {"long model", {.Bus = DiskBus::Sata, .Model = std::string(41, 'x')}},
      {"long serial", {.Bus = DiskBus::Usb, .Serial = std::string(21, 'x')}},
      {"control character", {.Bus = DiskBus::Nvme, .Model = "a\nb"}},
  };
  // The image itself is valid, so only the strings can be the cause of a refusal. Create is called
  // directly because MakeDisk throws when it gets no disk.
  const std::filesystem::path Image = Files_.Path() / "bad.img";
  std::ofstream(Image, std::ios::binary) << std::string(4096, '\0');
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DiskOptions Options = C.Options;
    Options.Image = Image;
    std::string Error;
    EXPECT_EQ(DiskDevice::Create(B(), Options, Error), nullptr);
    EXPECT_NE(Error.find("bad.img"), std::string::npos) << Error;
  }
  MakeDisk({.Bus = DiskBus::Nvme, .Port = 0});
  std::string Error;
  // Port 0 maps to namespace 1, which the disk made above already holds. The message names the
  // namespace and not the port.
  EXPECT_EQ(DiskDevice::Create(B(), {.Image = Image, .Bus = DiskBus::Nvme, .Port = 0}, Error), nullptr);
  EXPECT_NE(Error.find("namespace 1"), std::string::npos) << Error;
}

} // namespace
} // namespace Host::Test
