// The board's PCI: its own dump text and --pci sources read or refused, the root bridge's
// configuration accesses (absent functions, writable registers only, extended registers),
// its descriptors and memory window, and the PCI I/O handles with their device paths.
#include "BoardPci.h"

#include "Memory.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Protocol/DevicePath.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// Builds dump rows of 16 bytes, each led by its offset in at least two hex digits, so the row
// after f0 is 100. A size that is no multiple of 16 is rounded up to a whole row.
std::string Rows(size_t Bytes, UINT8 Fill = 0)
{
  std::string Text;
  char Line[80];
  for (size_t Row = 0; Row < Bytes; Row += 16) {
    std::snprintf(Line, sizeof(Line), "%02zx:", Row);
    Text += Line;
    for (int Index = 0; Index < 16; Index++) {
      std::snprintf(Line, sizeof(Line), " %02x", unsigned(Fill));
      Text += Line;
    }
    Text += "\n";
  }
  return Text;
}

TEST(PciDumpTextTest, ReadsAddressesAndSpacesOfEachSize)
{
  std::string Error;
  // The three headers differ on purpose: text after the address, a leading segment 0000, and a
  // carriage return before the newline. Each is followed by one of the accepted sizes, 64, 256 or
  // 4096 bytes.
  const auto Functions = ParsePciDumpText("00:1f.2 SATA controller: x\n" + Rows(64, 0xAB) + "\n0000:02:00.1 Thing\n" +
                                              Rows(256) + "\n03:1e.7\r\n" + Rows(4096),
                                          Error);
  ASSERT_TRUE(Functions.has_value()) << Error;
  ASSERT_EQ(Functions->size(), 3u);
  EXPECT_EQ((*Functions)[0].Device, 0x1F);
  EXPECT_EQ((*Functions)[0].Function, 2);
  EXPECT_EQ((*Functions)[0].Space, std::vector<UINT8>(64, 0xAB));
  EXPECT_EQ((*Functions)[1].Bus, 2);
  EXPECT_EQ((*Functions)[2].Space.size(), 4096u);
  EXPECT_EQ((*Functions)[2].Device, 0x1E);
}

TEST(PciDumpTextTest, MalformedTextIsRefusedWithTheLine)
{
  const struct {
    const char *Label;
    std::string Text;
    const char *Message;
  } Cases[] = {
      {"empty", "", "no PCI function"},
      {"rows before an address", Rows(16), "line 1: not a row"},
      {"a row out of order", "00:00.0\n" + Rows(16) + "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 3: not a row"},
      {"short row", "00:00.0\n00: 00 00\n", "line 2: not a row"},
      {"not hexadecimal", "00:00.0\n00: zz 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", "line 2"},
      {"cut space", "00:00.0\n" + Rows(48), "ends after 48 bytes"},
      {"twice", "00:00.0\n" + Rows(64) + "00:00.0\n" + Rows(64), "comes twice"},
      {"device 32", "00:20.0\n" + Rows(64), "line 1: 00:20.0 is no function address of the board"},
      {"function 8", "00:01.8\n" + Rows(64), "line 1: 00:01.8 is no function address of the board"},
      {"segment 1", "0001:00:01.0\n" + Rows(64),
       "line 1: 0001:00:01.0 is no function address of the board (segment 0000, bus 00-ff, device 00-1f, function "
       "0-7)"},
      {"past 4096", "00:00.0\n" + Rows(4096) + "1000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", "not a row"},
  };
  for (const auto &Case : Cases) {
    // A fresh string for each case, so that no message left from an earlier one can satisfy the
    // check.
    std::string Error;
    EXPECT_FALSE(ParsePciDumpText(Case.Text, Error).has_value()) << Case.Label;
    EXPECT_THAT(Error, HasSubstr(Case.Message)) << Case.Label;
  }
}

TEST(PciDumpTextTest, RawSpacesNeedAnAddressAndAWholeSize)
{
  TempDir Dir;
  const auto Raw = Dir.Path() / "config";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(Raw, std::ios::binary) << std::string(256, '\x11');
  std::string Error;
  // A raw file holds no address of its own, so the source names it after the @.
  const auto Functions = ReadPciSource(Raw.string() + "@05:02.3", Error);
  ASSERT_TRUE(Functions.has_value()) << Error;
  EXPECT_EQ((*Functions)[0].Bus, 5);
  EXPECT_EQ((*Functions)[0].Device, 2);
  EXPECT_EQ((*Functions)[0].Function, 3);
  EXPECT_EQ((*Functions)[0].Space, std::vector<UINT8>(256, 0x11));
  // Opening the file again truncates it, leaving exactly 300 bytes, a size no configuration space
  // has.
  std::ofstream(Raw, std::ios::binary) << std::string(300, '\x11');
  EXPECT_FALSE(ReadPciSource(Raw.string() + "@05:02.3", Error).has_value());
  EXPECT_THAT(Error, HasSubstr("256 or 4096 bytes, not 300"));
  // Device 0x99 is past 0x1F. The file still holds 300 bytes, so this also expects the address to
  // be reported rather than the size.
  EXPECT_FALSE(ReadPciSource(Raw.string() + "@5:99.0", Error).has_value());
  EXPECT_THAT(Error, HasSubstr("is no function address"));
  EXPECT_FALSE(ReadPciSource((Dir.Path() / "missing").string(), Error).has_value());
  EXPECT_THAT(Error, HasSubstr("cannot be read"));
}

// Gives each test a board with its own PCI functions, nothing imported, and the root bridge
// protocol looked up from its handle as a driver would find it.
class BoardPciTest : public BoardTest {
protected:
  void SetUp() override
  {
    std::string Error;
    Pci_ = BoardPci::Make(B(), {}, Error);
    // A fatal failure in SetUp keeps the test body from running, so tests can use Pci_ and Io_
    // without checking them.
    ASSERT_NE(Pci_, nullptr) << Error;
    ASSERT_EQ(B().Protocols().HandleProtocol(Pci_->RootBridge().Handle(), &gEfiPciRootBridgeIoProtocolGuid,
                                             reinterpret_cast<VOID **>(&Io_)),
              EFI_SUCCESS);
  }
  // Released while the base fixture's board still exists, because the root bridge's destructor
  // uninstalls its protocols through the board.
  void TearDown() override { Pci_.reset(); }

  // Encodes an address the way the bridge decodes it: registers below 0x100 go in the low byte,
  // later ones in the upper half. Device 3 with register 0x14C gives 0x0000014C00030000.
  static UINT64 Address(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Register)
  {
    return UINT64(Bus) << 24 | UINT64(Device) << 16 | UINT64(Function) << 8 |
           (Register < 0x100 ? Register : UINT64(Register) << 32);
  }
  // Reads bus 0 only. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; after a refused read the result stays 0.
  UINT32 Read32(UINT8 Device, UINT8 Function, UINT32 Register)
  {
    UINT32 Value = 0;
    EXPECT_EQ(Io_->Pci.Read(Io_, EfiPciWidthUint32, Address(0, Device, Function, Register), 1, &Value), EFI_SUCCESS);
    return Value;
  }

  std::unique_ptr<BoardPci> Pci_;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io_ = nullptr;
};

TEST_F(BoardPciTest, FunctionsAnswerWhereTheirDevicePathsSayAndOthersReadAllOnes)
{
  // The first dword holds the vendor id in its low half and the device id in its high half: vendor
  // 0x1B36, device 0x0010.
  EXPECT_EQ(Read32(0x03, 0, 0), 0x00101B36u);
  EXPECT_EQ(Read32(0x1D, 0, 0), 0x000D1B36u);
  EXPECT_EQ(Read32(0x1F, 2, 0), 0x29228086u);
  // Function 2 of this device is present, so all ones here show that the function number takes
  // part in the lookup.
  EXPECT_EQ(Read32(0x1F, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Read32(0x05, 0, 0), 0xFFFFFFFFu);
  // The serial number capability in the NVMe function's extended space.
  EXPECT_EQ(Read32(0x03, 0, 0x14C), 0x12345678u);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(B().Protocols().LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 6u);
  bool SawSata = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(
        B().Protocols().HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
        EFI_SUCCESS);
    // The ACPI node fills bytes 0 to 11 and the PCI node 12 to 17, with the function at 16 before
    // the device at 17. An end node at 18 shows that no further node follows.
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
    // PciRoot(0x0)/Pci(0x1F,0x2)
    if (Bytes[12] == HARDWARE_DEVICE_PATH && Bytes[16] == 2 && Bytes[17] == 0x1F && Bytes[18] == END_DEVICE_PATH_TYPE) {
      SawSata = true;
    }
  }
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  B().Memory().FreePool(Handles);
  EXPECT_TRUE(SawSata);
}

TEST_F(BoardPciTest, WritesReachOnlyTheWritableRegisters)
{
  // Covers the whole common header, 64 single-byte writes from register 0, so writable and
  // read-only registers are hit by the same call.
  std::vector<UINT8> Ones(0x40, 0xFF);
  ASSERT_EQ(Io_->Pci.Write(Io_, EfiPciWidthUint8, Address(0, 0x03, 0, 0), Ones.size(), Ones.data()), EFI_SUCCESS);
  EXPECT_EQ(Read32(0x03, 0, 0x00), 0x00101B36u) << "ids are read-only";
  EXPECT_EQ(Read32(0x03, 0, 0x04), 0x0010FFFFu) << "command written, status kept";
  EXPECT_EQ(Read32(0x03, 0, 0x0C), 0x0000FFFFu) << "cache line and latency written";
  EXPECT_EQ(Read32(0x03, 0, 0x3C), 0x000001FFu) << "interrupt line written, pin kept";
  UINT32 Value = 0;
  // The write reports success although nothing changes; the read after it expects the old value
  // rather than the 0 written.
  EXPECT_EQ(Io_->Pci.Write(Io_, EfiPciWidthUint32, Address(0, 0x03, 0, 0x100), 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Read32(0x03, 0, 0x100), 0x14820001u);
  // Units that leave the space or are misaligned are refused.
  EXPECT_EQ(Io_->Pci.Read(Io_, EfiPciWidthUint32, Address(0, 0x03, 0, 0xFFE), 1, &Value), EFI_INVALID_PARAMETER);
  // The first unit would fit at 0xFFC, but the second would start at 0x1000, past the space.
  EXPECT_EQ(Io_->Pci.Read(Io_, EfiPciWidthUint32, Address(0, 0x03, 0, 0xFFC), 2, &Value), EFI_INVALID_PARAMETER);
  UINT64 Wide = 0;
  // Register 0 is aligned and in range, so only the 8-byte width can be the reason for the
  // refusal.
  EXPECT_EQ(Io_->Pci.Read(Io_, EfiPciWidthUint64, Address(0, 0x03, 0, 0), 1, &Wide), EFI_INVALID_PARAMETER);
}

TEST_F(BoardPciTest, ConfigurationGivesTheBusRangeAndTheWindowWhichMemReaches)
{
  VOID *Resources = nullptr;
  ASSERT_EQ(Io_->Configuration(Io_, &Resources), EFI_SUCCESS);
  // Two 46-byte descriptors follow each other, buses first and memory second, then the end tag. In
  // each, the type is at 3, the minimum at 14 and the maximum at 22.
  const auto *Bytes = static_cast<const UINT8 *>(Resources);
  UINT64 Minimum = 0;
  UINT64 Maximum = 0;
  EXPECT_EQ(Bytes[0], 0x8A);
  EXPECT_EQ(Bytes[3], 2);
  // Copied out with memcpy because the packed fields are not aligned for a UINT64.
  std::memcpy(&Maximum, Bytes + 22, 8);
  EXPECT_EQ(Maximum, 1u);
  EXPECT_EQ(Bytes[46 + 3], 0);
  std::memcpy(&Minimum, Bytes + 46 + 14, 8);
  std::memcpy(&Maximum, Bytes + 46 + 22, 8);
  EXPECT_EQ(Minimum, PciRootBridge::kWindowBase);
  EXPECT_EQ(Maximum, PciRootBridge::kWindowBase + PciRootBridge::kWindowSize - 1);
  // The end tag comes right after both descriptors, at 2 * 46 = 92.
  EXPECT_EQ(Bytes[92], 0x79);

  UINT32 Value = 0xA5A55A5A;
  EXPECT_EQ(Io_->Mem.Write(Io_, EfiPciWidthUint32, PciRootBridge::kWindowBase + 0x10, 1, &Value), EFI_SUCCESS);
  // Cleared so that the expected value can come only from the window.
  Value = 0;
  EXPECT_EQ(Io_->Mem.Read(Io_, EfiPciWidthUint32, PciRootBridge::kWindowBase + 0x10, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0xA5A55A5Au);
  EXPECT_EQ(Io_->Mem.Read(Io_, EfiPciWidthUint32, PciRootBridge::kWindowBase - 4, 1, &Value), EFI_INVALID_PARAMETER);
  // The access starts inside the window but only 2 of its 4 bytes fit, so it is refused whole.
  EXPECT_EQ(
      Io_->Mem.Read(Io_, EfiPciWidthUint32, PciRootBridge::kWindowBase + PciRootBridge::kWindowSize - 2, 1, &Value),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io_->Io.Read(Io_, EfiPciWidthUint8, 0x60, 1, &Value), EFI_UNSUPPORTED);
}

TEST_F(BoardPciTest, ImportedFunctionsJoinOrReplaceTheBoardsOwn)
{
  // Make would run before the assignment released the old set, so the old one is dropped first.
  // Io_ is stale from here until it is looked up again.
  Pci_.reset();
  // The fields are bus, device, function and space. This one takes the place of the board's own
  // function at 00:03.0; the next sits on bus 1.
  PciFunctionImage Replacing{0, 0x03, 0, std::vector<UINT8>(256, 0x22)};
  PciFunctionImage Joining{1, 0x00, 0, std::vector<UINT8>(256, 0x33)};
  std::string Error;
  Pci_ = BoardPci::Make(B(), {Replacing, Joining}, Error);
  ASSERT_NE(Pci_, nullptr) << Error;
  ASSERT_EQ(B().Protocols().HandleProtocol(Pci_->RootBridge().Handle(), &gEfiPciRootBridgeIoProtocolGuid,
                                           reinterpret_cast<VOID **>(&Io_)),
            EFI_SUCCESS);
  EXPECT_EQ(Read32(0x03, 0, 0), 0x22222222u);
  // Read32 covers bus 0 only, so the joining function is read with its address written out.
  UINT32 Value = 0;
  EXPECT_EQ(Io_->Pci.Read(Io_, EfiPciWidthUint32, Address(1, 0, 0, 8), 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x33333333u);
  // A function that no import names keeps its board ids.
  EXPECT_EQ(Read32(0x1D, 0, 0), 0x000D1B36u);
}

} // namespace
} // namespace Host::Test
