// dmem -mmio and mm's PCI, PCI Express, MMIO and I/O routes through a root bridge on the
// board (an in-process one with a configuration of its own), the failures each route
// reports, memory the map does not list reached through the board's CPU I/O 2 and nothing
// past it, and memmap's list of types without a name.
#include "Debug1Test.h"

#include "CpuIo2Service.h"
#include "ProtocolDatabase.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace Host::Test {
namespace {

#pragma pack(push, 1)
// Runs dmem, mm and two helper functions against a simulated board and compares their printed text
// and status. StandInRootBridge installs a PCI root bridge protocol whose static callbacks find
// their data through one shared instance pointer, so a test has a single bridge alive at a time.
// Memory accesses go to a byte window and configuration accesses to a map keyed by address, both
// of which the tests set or inspect directly. The descriptors below tell the commands which buses
// and memory the bridge decodes. Other tests use pool and host memory, with no bridge present.
struct QwordDescriptor {
  UINT8 Descriptor;
  UINT16 Length;
  UINT8 ResourceType;
  UINT8 GeneralFlags;
  UINT8 SpecificFlags;
  UINT64 Granularity;
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 TranslationOffset;
  UINT64 RangeLength;
};
struct RootBridgeResources {
  QwordDescriptor Bus;
  QwordDescriptor Memory;
  UINT8 End[2];
};
#pragma pack(pop)

constexpr UINT64 kMmioBase = 0x80000000;
// With the base this makes the window 80000000 to 80000FFF.
constexpr UINT64 kMmioSize = 0x1000;

// One root bridge: buses 0-1F, a memory window at kMmioBase, configuration space from a
// map of root-bridge addresses, no I/O space.
class StandInRootBridge {
public:
  explicit StandInRootBridge(Board &B) : Board_(B)
  {
    // The callbacks are static functions and ignore their This argument, so they reach the object
    // through Current(). It is set before the protocol is installed, so that a call can find it
    // from the start.
    Current() = this;
    Protocol_.Mem.Read = MemRead;
    Protocol_.Mem.Write = MemWrite;
    // Both I/O callbacks fail, which gives the tests a route where a bridge exists but the access
    // does not work.
    Protocol_.Io.Read = Refuse;
    Protocol_.Io.Write = Refuse;
    Protocol_.Pci.Read = PciRead;
    Protocol_.Pci.Write = PciWrite;
    Protocol_.Configuration = Configuration;
    Protocol_.SegmentNumber = 0;
    // Length 43 is the descriptor's 46 bytes less the 3 that hold the tag and the length itself.
    // Buses 0 to 0x1F are 0x20 in number.
    Resources_.Bus = {0x8A, 43, 2, 0, 0, 0, 0, 0x1F, 0, 0x20};
    Resources_.Memory = {0x8A, 43, 0, 0, 0, 0, kMmioBase, kMmioBase + kMmioSize - 1, 0, kMmioSize};
    Resources_.End[0] = 0x79;
    Resources_.End[1] = 0;
    for (UINT64 Offset = 0; Offset < kMmioSize; Offset++) {
      // Offset 0x10 holds 0x10 * 3 + 1 = 0x31, and the next bytes go up by 3. The dmem test's dump
      // (31 34 37 3A ...) is this pattern.
      Window_[Offset] = UINT8(Offset * 3 + 1);
    }
    // Handle_ is null, so the install creates a new handle and stores it for the uninstall.
    EXPECT_EQ(B.Protocols().InstallProtocolInterface(&Handle_, &gEfiPciRootBridgeIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Protocol_),
              EFI_SUCCESS);
  }
  ~StandInRootBridge()
  {
    // The protocol is withdrawn while Current() still points here, so nobody can find it once its
    // callbacks have no object.
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiPciRootBridgeIoProtocolGuid, &Protocol_);
    Current() = nullptr;
  }

  std::map<UINT64, UINT64> Config;
  // Makes memory reads and writes fail; configuration space is not affected.
  bool FailMemory = false;
  UINT8 Window_[kMmioSize] = {};

private:
  static StandInRootBridge *&Current()
  {
    static StandInRootBridge *Bridge = nullptr;
    return Bridge;
  }
  // The low two bits of the width give the access size as a power of two: 0 is 1 byte, 1 is 2, 2
  // is 4 and 3 is 8. The FIFO and fill variants share these bits.
  static UINTN Bytes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) { return UINTN(1) << (UINTN(Width) & 3); }
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN Count, VOID *Buffer)
  {
    const UINTN Size = Bytes(Width) * Count;
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. An access must
    // also end inside the window: 4 bytes at offset 0xFFE are refused.
    if (Current()->FailMemory || Address < kMmioBase || Address - kMmioBase + Size > kMmioSize) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Buffer, Current()->Window_ + (Address - kMmioBase), Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, VOID *Buffer)
  {
    const UINTN Size = Bytes(Width) * Count;
    if (Current()->FailMemory || Address < kMmioBase || Address - kMmioBase + Size > kMmioSize) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Current()->Window_ + (Address - kMmioBase), Buffer, Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Refuse(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                  UINTN, VOID *)
  {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN, VOID *Buffer)
  {
    const auto It = Current()->Config.find(Address);
    // An address with no entry reads as all ones, as a PCI device that is not there does. One
    // value is returned and the count is ignored.
    const UINT64 Value = It == Current()->Config.end() ? ~0ULL : It->second;
    std::memcpy(Buffer, &Value, Bytes(Width));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN, VOID *Buffer)
  {
    // Cleared first because a narrow write fills just the low bytes; the map then holds 0x5A and
    // no leftovers above it.
    UINT64 Value = 0;
    std::memcpy(&Value, Buffer, Bytes(Width));
    // Entries are keyed by the exact address, so a read finds the value again only at the address
    // that was written.
    Current()->Config[Address] = Value;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources)
  {
    *Resources = &Current()->Resources_;
    return EFI_SUCCESS;
  }

  Board &Board_;
  // Zeroed, so the functions the constructor does not set stay null and must not be called.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol_{};
  RootBridgeResources Resources_{};
  EFI_HANDLE Handle_ = nullptr;
};

class MemoryCommandsTest : public Debug1Test {};

TEST_F(MemoryCommandsTest, DmemMmioReadsThroughTheRootBridge)
{
  StandInRootBridge Bridge(B());
  EXPECT_EQ(Run({u"dmem", u"80000010", u"8", u"-mmio"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"Memory Mapped IO Address 0000000080000010 8 Bytes\r\n"
                          u"  80000010: 31 34 37 3A 3D 40 43 46-                         *147:=@CF*\r\n");
  // The same command now fails in the bridge. The output must be the error alone, without the
  // heading of a dump.
  Bridge.FailMemory = true;
  EXPECT_EQ(Run({u"dmem", u"80000010", u"8", u"-mmio"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"dmem: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
}

TEST_F(MemoryCommandsTest, DmemMmioWithoutARootBridgeIsNotFound)
{
  EXPECT_EQ(Run({u"dmem", u"80000010", u"8", u"-mmio"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"dmem: Protocol - PciRootBridgeIo not found.\r\n");
  // mm looks for the same protocol and must fail in the same way, naming itself in the message.
  EXPECT_EQ(Run({u"mm", u"0", u"-pci", u"-n"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"mm: Protocol - PciRootBridgeIo not found.\r\n");
}

TEST_F(MemoryCommandsTest, MmReachesConfigurationSpaceInBothAddressForms)
{
  StandInRootBridge Bridge(B());
  // Bus 1, device 2, function 3, register 4; the extended register 0x104 in bits 32 and up.
  Bridge.Config[0x01020304] = 0x8086;
  // For registers above 0xFF the low byte of the address is zero and the whole register number
  // moves to the upper half.
  Bridge.Config[0x0000010400000000ULL | 0x01020300] = 0xBEEF;
  // In this form bus, device, function and register take one byte each, so the typed number equals
  // the bridge address used as the map key.
  EXPECT_EQ(Run({u"mm", u"0001020304", u"-pci", u"-w", u"2", u"-n"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"PCI  0x0000000001020304 : 0x8086\r\n");
  EXPECT_EQ(Run({u"mm", u"0000000000", u"-pci", u"-n"}), SHELL_SUCCESS) << "bus 0 is in the bridge's range";
  // No entry exists for this address, so the bridge returns ones. Without -w a single byte is
  // read, hence 0xFF.
  EXPECT_EQ(StdOutText(), u"PCI  0x0000000000000000 : 0xFF\r\n");
  // In the -pcie form the register has three hex digits: 104, below function 03, device 02 and bus
  // 01. mm must turn this into the extended address set up above.
  EXPECT_EQ(Run({u"mm", u"0010203104", u"-pcie", u"-w", u"2", u"-n"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"PCIE  0x0000000010203104 : 0xBEEF\r\n");
  EXPECT_EQ(Run({u"mm", u"0001020308", u"5A", u"-pci"}), SHELL_SUCCESS);
  // One byte was written. Had the write gone elsewhere, the lookup would create a zero entry and
  // the comparison would still fail.
  EXPECT_EQ(Bridge.Config[0x01020308], 0x5AU);
  // Bus 0x20 and segment 1 are no bridge's.
  EXPECT_EQ(Run({u"mm", u"0020000000", u"-pci", u"-n"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"mm: Address parameter 0000000020000000 is not a valid PCI/PCIE address.\r\n");
  EXPECT_EQ(Run({u"mm", u"010000000000", u"-pci", u"-n"}), SHELL_INVALID_PARAMETER);
}

TEST_F(MemoryCommandsTest, MmMmioGoesThroughTheBridgeThatDecodesIt)
{
  StandInRootBridge Bridge(B());
  EXPECT_EQ(Run({u"mm", u"80000020", u"11223344", u"-mmio", u"-w", u"4"}), SHELL_SUCCESS);
  // The value is stored low byte first, so 0x44 comes at the lowest address. The window is
  // inspected directly, which shows the write went through the bridge.
  EXPECT_EQ(Bridge.Window_[0x20], 0x44);
  EXPECT_EQ(Run({u"mm", u"80000020", u"-mmio", u"-w", u"4", u"-n"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"MMIO  0x0000000080000020 : 0x11223344\r\n");
}

TEST_F(MemoryCommandsTest, AFailedAccessIsReportedNotPrintedOrCalledDone)
{
  StandInRootBridge Bridge(B());
  // No I/O space anywhere on this board: the read and the write both fail.
  EXPECT_EQ(Run({u"mm", u"80", u"-io", u"-n"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"mm: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
  // A failed write must print the same error as a failed read and must not report success.
  EXPECT_EQ(Run({u"mm", u"80", u"1", u"-io"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"mm: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
}

std::u16string HexText(UINT64 Value, size_t Digits = 1)
{
  std::u16string Text;
  // The loop body runs at least once, so zero gives "0".
  do {
    Text.insert(Text.begin(), u"0123456789ABCDEF"[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  // Pads with zeros up to Digits but does not shorten: 0x5A with 4 digits is 005A, and a longer
  // number stays whole.
  if (Text.size() < Digits) {
    Text.insert(0, Digits - Text.size(), u'0');
  }
  return Text;
}

// A pool block lies in pages the memory map lists with the pool's type: dmem and mm reach
// it directly, as any memory of the map, with or without the board's CPU I/O 2. Host
// memory that no descriptor lists and nothing backs is refused untouched.
TEST_F(MemoryCommandsTest, APoolBlockIsMemoryOfTheMapAndHostMemoryIsNot)
{
  // Held by pointer so that the service can be removed and put back in the middle of the test.
  auto CpuIo = std::make_unique<CpuIo2Service>(B());
  // 22 is 0x16, the size typed for dmem below.
  constexpr UINTN kSize = 22;
  VOID *Block = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, kSize, &Block), EFI_SUCCESS);
  auto *Bytes = static_cast<UINT8 *>(Block);
  for (UINTN Index = 0; Index < kSize; Index++) {
    Bytes[Index] = UINT8(0x40 + Index);
  }
  const UINT64 At = reinterpret_cast<UINT64>(Block);
  // The 8-byte write at offset 8 and the 2-byte read at offset 20 are aligned only if the block
  // is.
  ASSERT_EQ(At % 8, 0u);
  const std::u16string Start = HexText(At);

  // dmem's size is read as hexadecimal: 16 is the whole block.
  EXPECT_EQ(Run({u"dmem", Start, u"16"}), SHELL_SUCCESS);
  const std::u16string Dump = StdOutText();
  EXPECT_NE(Dump.find(u"Memory Address " + HexText(At, 16) + u" 16 Bytes\r\n"), std::u16string::npos);
  EXPECT_NE(Dump.find(u"40 41 42 43 44 45 46 47-48 49 4A 4B 4C 4D 4E 4F"), std::u16string::npos);
  EXPECT_NE(Dump.find(u"50 51 52 53 54 55 "), std::u16string::npos);

  EXPECT_EQ(Run({u"mm", HexText(At + 8), u"0102030405060708", u"-w", u"8"}), SHELL_SUCCESS);
  // Low byte first: 08 lands at offset 8 and 01 at offset 15.
  EXPECT_EQ(Bytes[8], 0x08);
  EXPECT_EQ(Bytes[15], 0x01);
  EXPECT_EQ(Run({u"mm", HexText(At + 20), u"-w", u"2", u"-n"}), SHELL_SUCCESS);
  // Offsets 20 and 21 hold 0x54 and 0x55, outside the range just written, and read as one 16-bit
  // value give 0x5554.
  EXPECT_EQ(StdOutText(), u"MEM  0x" + HexText(At + 20, 16) + u" : 0x5554\r\n");
  // The block's page goes on past its end, as memory of the map does.
  EXPECT_EQ(Run({u"dmem", Start, u"17"}), SHELL_SUCCESS);
  EXPECT_NE(StdOutText().find(u"Memory Address " + HexText(At, 16) + u" 17 Bytes\r\n"), std::u16string::npos);

  // From here on the board has no CPU I/O 2, so the next two commands must reach the block by way
  // of the memory map alone.
  CpuIo.reset();
  EXPECT_EQ(Run({u"dmem", Start, u"10"}), SHELL_SUCCESS) << "the memory map vouches for the block";
  EXPECT_EQ(Run({u"mm", Start, u"-n"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"MEM  0x" + HexText(At, 16) + u" : 0x40\r\n");

  // The service is back before the refusals are tested, so they cannot be put down to its absence.
  CpuIo = std::make_unique<CpuIo2Service>(B());
  std::vector<UINT8> Host(32, 0x77);
  const UINT64 HostAt = reinterpret_cast<UINT64>(Host.data());
  // A dump, an 8-byte read and a one-byte write: the refusal has to cover reading and writing in
  // both commands.
  const struct {
    std::vector<std::u16string> Words;
    std::u16string Refused;
  } Outside[] = {
      {{u"dmem", HexText(HostAt), u"10"}, HexText(HostAt)},
      {{u"mm", HexText(HostAt), u"-w", u"8", u"-n"}, HexText(HostAt)},
      {{u"mm", HexText(HostAt), u"5A"}, HexText(HostAt)},
  };
  for (const auto &Case : Outside) {
    EXPECT_EQ(Run(Case.Words), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(StdOutText(), Case.Words[0] + u": Invalid argument - '" + Case.Refused + u"'\r\n");
  }
  EXPECT_EQ(Host[0], 0x77) << "the refused write moved nothing";
  ASSERT_EQ(gBS->FreePool(Block), EFI_SUCCESS);
}

TEST_F(MemoryCommandsTest, SplitPciAddressTakesBothForms)
{
  // In the PCI form the fields are 16, 8, 8, 8 and 8 bits wide from the top. In the other form the
  // register has 12 bits, so 0x0001023045678 splits into 0001, 02, 30, 45 and 678. The rows of all
  // ones show that each field keeps its full width and takes nothing from its neighbour.
  struct Case {
    BOOLEAN Pci;
    UINT64 Address;
    UINT16 Segment;
    UINT8 Bus;
    UINT8 Device;
    UINT8 Function;
    UINT32 Register;
  };
  const Case Cases[] = {
      {TRUE, 0x000102030405ULL, 0x0001, 0x02, 0x03, 0x04, 0x05},
      {TRUE, 0xFFFFFFFFFFFFULL, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {FALSE, 0x0001023045678ULL, 0x0001, 0x02, 0x30, 0x45, 0x678},
      {FALSE, 0xFFFFFFFFFFFFFULL, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFFF},
  };
  for (const Case &C : Cases) {
    UINT16 Segment = 0;
    UINT8 Bus = 0;
    UINT8 Device = 0;
    UINT8 Function = 0;
    UINT32 Register = 0;
    SplitPciAddress(C.Pci, C.Address, &Segment, &Bus, &Device, &Function, &Register);
    EXPECT_EQ(Segment, C.Segment) << std::hex << C.Address;
    EXPECT_EQ(Bus, C.Bus) << std::hex << C.Address;
    EXPECT_EQ(Device, C.Device) << std::hex << C.Address;
    EXPECT_EQ(Function, C.Function) << std::hex << C.Address;
    EXPECT_EQ(Register, C.Register) << std::hex << C.Address;
  }
}

TEST_F(MemoryCommandsTest, OtherMemoryTypesAreKeptInAscendingOrderAndSummed)
{
  LIST_LINK List;
  ResetListHead(&List);
  // Types come out of order and two of them twice, so the list has to insert in the middle and add
  // pages to an existing node: 4 + 6 = 10 and 1 + 2 = 3. Compared as signed numbers, 0x80000000
  // and 0xFFFFFFFF would wrongly sort before 0x70000001.
  const std::pair<UINT32, UINT64> Added[] = {{0x80000000, 4}, {0x70000001, 1}, {0x80000000, 6},
                                             {0x7FFFFFFF, 2}, {0xFFFFFFFF, 1}, {0x70000001, 2}};
  for (const auto &[Type, Pages] : Added) {
    ASSERT_EQ(AddOtherTypePages(&List, Type, Pages), EFI_SUCCESS);
  }
  std::vector<std::pair<UINT32, UINT64>> Kept;
  while (!IsListEmpty(&List)) {
    LIST_LINK *Node = GetFirstNode(&List);
    // The node is unlinked before it is freed, so the list head does not point into freed memory
    // when the loop tests it again.
    UnlinkNode(Node);
    OTHER_MEMORY_TYPE_NODE *Other = BASE_CR(Node, OTHER_MEMORY_TYPE_NODE, Link);
    // Type and Pages are copied out before the free. The nodes come from the pool and are released
    // here, which leaves the list empty.
    Kept.emplace_back(Other->Type, Other->Pages);
    PoolFree(Other);
  }
  EXPECT_EQ(Kept, (std::vector<std::pair<UINT32, UINT64>>{
                      {0x70000001, 3}, {0x7FFFFFFF, 2}, {0x80000000, 10}, {0xFFFFFFFF, 1}}));
}

} // namespace
} // namespace Host::Test
