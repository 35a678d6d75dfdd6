// The board's EEPROMs: the I2C bus as an EEPROM chip answers it (word address,
// sequential read, page writes wrapping in their page, silent addresses), and the EEPROM
// driver's children with their Transfer (pages split, ranges past the chip, read-only
// chips, buffers outside the board's memory), the chips' files holding what was written.
#include "BoardEeproms.h"

#include "DriverModel.h"
#include "Faults.h"
#include "ProtocolDatabase.h"
#include "RamWindow.h"
#include "StateFile.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Host::Test {
namespace {

// Sets up a board with three chips on two buses, their files in the test's state folder. The buses
// exist at once, but the chips' protocols appear only after ConnectAll. Buffers come from Window_,
// since the code under test refuses memory outside the board.
class EepromTest : public BoardTest {
protected:
  EepromTest() : Window_(B())
  {
    // The set covers the cases that differ: one-byte word addresses at 256 bytes, two-byte ones at
    // 1024, and a read-only chip sharing bus 0 with a writable one.
    const std::vector<EepromSettings> Chips = {
        {.Bus = 0, .Address = 0x57, .Size = 256, .PageSize = 16},
        {.Bus = 1, .Address = 0x57, .Size = 1024, .PageSize = 32},
        {.Bus = 0, .Address = 0x50, .Size = 128, .PageSize = 8, .ReadOnly = true},
    };
    std::string Error;
    Eeproms_ = BoardEeproms::Make(B(), Chips, StateDir(), Error);
    // A constructor cannot use ASSERT_NE, which returns from the function on failure.
    EXPECT_NE(Eeproms_, nullptr) << Error;
  }

  void ConnectAll()
  {
    for (const auto &Bus : Eeproms_->Buses()) {
      B().Drivers().ConnectController(Bus->Handle(), nullptr, nullptr, TRUE);
    }
  }

  // Finds a chip by the driver's identifier, bus << 16 | address, so 0x10057 is address 0x57 on
  // bus 1. It returns nullptr while the chip's bus is not connected.
  ZENTRIX_EEPROM_PROTOCOL *Chip(UINT32 Identifier)
  {
    for (EFI_HANDLE Handle : B().Protocols().HandlesWith(gZentrixEepromProtocolGuid)) {
      VOID *Interface = nullptr;
      B().Protocols().HandleProtocol(Handle, &gZentrixEepromProtocolGuid, &Interface);
      auto *Eeprom = static_cast<ZENTRIX_EEPROM_PROTOCOL *>(Interface);
      if (Eeprom->Identifier == Identifier) {
        return Eeprom;
      }
    }
    return nullptr;
  }

  // Index counts through Buses() and is not the bus number, though the two agree for buses 0 and 1
  // here. ConnectAll is not needed, as the bus installs this protocol when it is built.
  EFI_I2C_MASTER_PROTOCOL *Bus(size_t Index)
  {
    VOID *Interface = nullptr;
    B().Protocols().HandleProtocol(Eeproms_->Buses()[Index]->Handle(), &gEfiI2cMasterProtocolGuid, &Interface);
    return static_cast<EFI_I2C_MASTER_PROTOCOL *>(Interface);
  }

  // A missing file reads as an empty vector, so a comparison with the expected bytes fails instead
  // of throwing.
  std::vector<UINT8> File(const char *Name) { return ReadStateFile(StateDir() / Name).value_or(std::vector<UINT8>()); }
  UINT8 *Window(UINT64 Offset = 0) { return Window_.Data() + Offset; }

  RamWindow Window_;
  std::unique_ptr<BoardEeproms> Eeproms_;
};

TEST_F(EepromTest, ChipsAppearOnceTheirBusIsConnectedWithNewErasedFiles)
{
  EXPECT_TRUE(B().Protocols().HandlesWith(gZentrixEepromProtocolGuid).empty());
  ASSERT_EQ(Eeproms_->Buses().size(), 2u);
  // The files are there before any bus is connected, because opening a chip writes a new one in
  // full.
  EXPECT_EQ(File("eeprom-0-57.bin"), std::vector<UINT8>(256, 0xFF));
  EXPECT_EQ(File("eeprom-1-57.bin"), std::vector<UINT8>(1024, 0xFF));
  EXPECT_EQ(File("eeprom-0-50.bin"), std::vector<UINT8>(128, 0xFF));
  ConnectAll();
  EXPECT_EQ(B().Protocols().HandlesWith(gZentrixEepromProtocolGuid).size(), 3u);
  for (UINT32 Identifier : {0x57u, 0x10057u, 0x50u}) {
    EXPECT_NE(Chip(Identifier), nullptr) << std::hex << Identifier;
  }
  // A null child asks for the name of the bus itself.
  EXPECT_EQ(Eeproms_->Driver().ControllerName(Eeproms_->Buses()[1]->Handle(), nullptr), u"I2C Bus 1");
  // Disconnected, the children go.
  for (const auto &Bus : Eeproms_->Buses()) {
    EXPECT_EQ(B().Drivers().DisconnectController(Bus->Handle(), nullptr, nullptr), EFI_SUCCESS);
  }
  EXPECT_TRUE(B().Protocols().HandlesWith(gZentrixEepromProtocolGuid).empty());
}

TEST_F(EepromTest, WritesSplitAtPagesAndLandWhole)
{
  ConnectAll();
  ZENTRIX_EEPROM_PROTOCOL *Eeprom = Chip(0x10057);
  ASSERT_NE(Eeprom, nullptr);
  // The values run from 1 to 0x50 and so never equal the erased 0xFF; a byte that was lost or put
  // elsewhere shows up.
  for (UINT32 Index = 0; Index < 0x50; Index++) {
    *Window(Index) = UINT8(Index + 1);
  }
  // 0x50 bytes from 0x1F0: across three 32-byte pages of a chip with two-byte addresses.
  ASSERT_EQ(Eeprom->Transfer(Eeprom, 0x1F0, 0x50, Window(), EEPROM_WRITE), EFI_SUCCESS);
  // The file is read right after the transfer, which shows that Transfer commits before it
  // returns.
  const std::vector<UINT8> Bytes = File("eeprom-1-57.bin");
  ASSERT_EQ(Bytes.size(), 1024u);
  for (UINT32 Index = 0; Index < 1024; Index++) {
    // The write covers 0x1F0 up to, but not including, 0x240. A wrap inside the page at 0x1E0
    // would have put bytes below 0x1F0, where 0xFF is expected.
    const UINT8 Expected = Index >= 0x1F0 && Index < 0x240 ? UINT8(Index - 0x1F0 + 1) : 0xFF;
    ASSERT_EQ(Bytes[Index], Expected) << std::hex << Index;
  }
  std::memset(Window(0x100), 0, 0x60);
  // The read starts 16 bytes ahead of the written range and crosses two page boundaries in one
  // request, as reads wrap only at the end of the chip. The write left the word address elsewhere,
  // so the read has to set its own.
  ASSERT_EQ(Eeprom->Transfer(Eeprom, 0x1E0, 0x60, Window(0x100), EEPROM_READ), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Window(0x100), Window(0x100 + 0x60)),
            std::vector<UINT8>(Bytes.begin() + 0x1E0, Bytes.begin() + 0x240));
}

TEST_F(EepromTest, TransferRefusesWhatItCannotDo)
{
  ConnectAll();
  ZENTRIX_EEPROM_PROTOCOL *Small = Chip(0x57);
  ZENTRIX_EEPROM_PROTOCOL *ReadOnly = Chip(0x50);
  ASSERT_NE(Small, nullptr);
  ASSERT_NE(ReadOnly, nullptr);
  std::vector<UINT8> HostBuffer(16);
  // The fill differs from 0xFF so that a write getting through shows in the files. The successful
  // read of 8 bytes in the table overwrites half of it, which leaves 8 bytes of 0xAB for the
  // attempt on the read-only chip.
  std::memset(Window(), 0xAB, 16);
  struct Case {
    const char *Name;
    EFI_STATUS Status;
    EFI_STATUS Expected;
  };
  // The calls run while the table is being built, in the order listed. The first two sit on either
  // side of the limit: 0xF8 + 9 is 0x101, one past a 256-byte chip, and 0xF8 + 8 is exactly 0x100.
  // The third would overflow a 32-bit sum.
  const Case Cases[] = {
      {"past the chip", Small->Transfer(Small, 0xF8, 9, Window(), EEPROM_READ), EFI_INVALID_PARAMETER},
      {"to the chip's end", Small->Transfer(Small, 0xF8, 8, Window(), EEPROM_READ), EFI_SUCCESS},
      {"far past the chip", Small->Transfer(Small, 0xFFFFFFFF, 2, Window(), EEPROM_WRITE), EFI_INVALID_PARAMETER},
      {"read-only chip", ReadOnly->Transfer(ReadOnly, 0, 16, Window(), EEPROM_WRITE), EFI_WRITE_PROTECTED},
      {"read-only chip read", ReadOnly->Transfer(ReadOnly, 0, 16, Window(), EEPROM_READ), EFI_SUCCESS},
      {"host memory", Small->Transfer(Small, 0, 16, HostBuffer.data(), EEPROM_READ), EFI_INVALID_PARAMETER},
      {"unbacked address", Small->Transfer(Small, 0, 16, reinterpret_cast<UINT8 *>(0x2000), EEPROM_WRITE),
       EFI_INVALID_PARAMETER},
      {"no operation", Small->Transfer(Small, 0, 16, Window(), 2), EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Status, C.Expected) << C.Name;
  }
  EXPECT_EQ(File("eeprom-0-57.bin"), std::vector<UINT8>(256, 0xFF));
  EXPECT_EQ(File("eeprom-0-50.bin"), std::vector<UINT8>(128, 0xFF));
}

// A write whose file cannot be written (a full disk) is reported failed and undone: a read
// after it succeeds with the old bytes, and the next write that lands adds only its own.
TEST_F(EepromTest, AWriteWhoseFileWriteFailedLeavesTheChipWithTheFilesBytes)
{
  ConnectAll();
  ZENTRIX_EEPROM_PROTOCOL *Eeprom = Chip(0x10057);
  ASSERT_NE(Eeprom, nullptr);
  const std::vector<UINT8> Before = File("eeprom-1-57.bin");
  std::memset(Window(), 0xAB, 0x40);
  // The name has to match the one EepromChip::Commit checks.
  B().Faults().Arm("EepromFileWrite", 1, EFI_VOLUME_FULL);
  // The range 0x10 to 0x4F takes three page writes, of 16, 32 and 16 bytes, but a single commit,
  // so the one failure has to undo all three.
  EXPECT_EQ(Eeprom->Transfer(Eeprom, 0x10, 0x40, Window(), EEPROM_WRITE), EFI_VOLUME_FULL);
  EXPECT_EQ(File("eeprom-1-57.bin"), Before);
  std::memset(Window(0x100), 0, 0x60);
  // The read covers all the undone bytes. It changes nothing, so its commit returns before it
  // would check for a fault or write the file.
  ASSERT_EQ(Eeprom->Transfer(Eeprom, 0, 0x60, Window(0x100), EEPROM_READ), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Window(0x100), Window(0x160)), std::vector<UINT8>(0x60, 0xFF));
  std::memset(Window(), 0x11, 2);
  // A commit writes the chip's whole contents. Had the failed 0xAB bytes stayed in memory, this
  // small write would carry them into the file.
  ASSERT_EQ(Eeprom->Transfer(Eeprom, 0x80, 2, Window(), EEPROM_WRITE), EFI_SUCCESS);
  std::vector<UINT8> Expected = Before;
  Expected[0x80] = Expected[0x81] = 0x11;
  EXPECT_EQ(File("eeprom-1-57.bin"), Expected);
}

TEST_F(EepromTest, TheBusAnswersAsAnEepromDoes)
{
  EFI_I2C_MASTER_PROTOCOL *Master = Bus(0);
  ASSERT_NE(Master, nullptr);
  // The same layout as EFI_I2C_REQUEST_PACKET with space for a second operation, which the
  // combined address write and read needs.
  struct Packet {
    UINTN OperationCount;
    EFI_I2C_OPERATION Operation[2];
  };
  // The request and its bytes in the board's memory.
  auto *Request = reinterpret_cast<Packet *>(Window());
  UINT8 *Bytes = Window(0x100);
  // A page write from 0x0C of 8 bytes on 16-byte pages: 4 land at 0x0C, 4 wrap to 0x00.
  Bytes[0] = 0x0C;
  // The data follows the one address byte, so the operation is 9 bytes long for 8 bytes of data.
  for (UINT8 Index = 0; Index < 8; Index++) {
    Bytes[1 + Index] = UINT8(0x10 + Index);
  }
  *Request = {1, {{0, 9, Bytes}}};
  ASSERT_EQ(Master->StartRequest(Master, 0x57, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(Request), nullptr, nullptr),
            EFI_SUCCESS);
  std::vector<UINT8> Expected(256, 0xFF);
  for (UINT8 Index = 0; Index < 8; Index++) {
    // Index 4 is the first to wrap: (0x0C + 4) % 16 is 0, so 0x14 lands at the start of the page.
    Expected[(0x0C + Index) % 16] = UINT8(0x10 + Index);
  }
  EXPECT_EQ(File("eeprom-0-57.bin"), Expected);
  // A sequential read from 0xFE wraps to the start of the chip.
  Bytes[0] = 0xFE;
  UINT8 *Read = Window(0x200);
  *Request = {2, {{0, 1, Bytes}, {I2C_FLAG_READ, 4, Read}}};
  auto *Status = reinterpret_cast<EFI_STATUS *>(Window(0x300));
  *Status = EFI_NOT_READY;
  // The first operation sends only the word address and the second reads on from there. The status
  // starts as EFI_NOT_READY, so finding EFI_SUCCESS shows that the bus stored it.
  ASSERT_EQ(Master->StartRequest(Master, 0x57, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(Request), nullptr, Status),
            EFI_SUCCESS);
  EXPECT_EQ(*Status, EFI_SUCCESS);
  EFI_STATUS HostStatus = EFI_NOT_READY;
  // A status variable on the test's stack is outside the board's memory. The call is refused for
  // that alone, as the same request has just succeeded.
  EXPECT_EQ(
      Master->StartRequest(Master, 0x57, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(Request), nullptr, &HostStatus),
      EFI_INVALID_PARAMETER);
  // 0xFE and 0xFF are still erased; after the wrap, 0x00 and 0x01 hold the 0x14 and 0x15 of the
  // wrapped page write.
  EXPECT_EQ(std::vector<UINT8>(Read, Read + 4), (std::vector<UINT8>{0xFF, 0xFF, 0x14, 0x15}));
  // A read-only chip acknowledges a write and keeps its bytes.
  *Request = {1, {{0, 9, Bytes}}};
  EXPECT_EQ(Master->StartRequest(Master, 0x50, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(Request), nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(File("eeprom-0-50.bin"), std::vector<UINT8>(128, 0xFF));
  struct Case {
    const char *Name;
    UINTN Address;
    EFI_STATUS Expected;
  };
  // 0x10057 is the driver's identifier for the chip on bus 1, not a bus address. Cut to 8 bits it
  // would reach the chip at 0x57 on this bus, so the case shows that the whole value is compared.
  for (const Case &C :
       {Case{"silent address", 0x51, EFI_NO_RESPONSE}, Case{"another bus's chip", 0x10057, EFI_NO_RESPONSE},
        Case{"ten-bit address", I2C_ADDRESSING_10_BIT | 0x57, EFI_NO_RESPONSE}}) {
    EXPECT_EQ(
        Master->StartRequest(Master, C.Address, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(Request), nullptr, nullptr),
        C.Expected)
        << C.Name;
  }
  // Packets and buffers outside the board's memory are refused.
  Packet HostPacket = {1, {{0, 9, Bytes}}};
  // Only the packet is outside the board's memory here, its data is inside; the next request turns
  // that round, so each check is tested by itself.
  EXPECT_EQ(
      Master->StartRequest(Master, 0x57, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(&HostPacket), nullptr, nullptr),
      EFI_INVALID_PARAMETER);
  std::vector<UINT8> HostBytes(9);
  *Request = {1, {{0, 9, HostBytes.data()}}};
  EXPECT_EQ(Master->StartRequest(Master, 0x57, reinterpret_cast<EFI_I2C_REQUEST_PACKET *>(Request), nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Master->StartRequest(Master, 0x57, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The refused writes name 0xFE or a buffer of zeros, so a request that ran in spite of its error
  // would have changed this file.
  EXPECT_EQ(File("eeprom-0-57.bin"), Expected);
}

TEST_F(EepromTest, BadChipsAreRefusedAtStart)
{
  std::string Error;
  struct Case {
    const char *Name;
    EepromSettings Settings;
    const char *Message;
  };
  // The chip on bus 2 is to have the default 256 bytes, so a file of 100 does not fit it.
  ASSERT_EQ(WriteStateFile(StateDir() / "eeprom-2-57.bin", std::vector<UINT8>(100, 0)), EFI_SUCCESS);
  // Each entry spoils one thing and leaves the other settings valid, so the message found must
  // come from that check. For the page, 512 is a power of two but larger than the chip's 256
  // bytes.
  const Case Cases[] = {
      {"size", {.Bus = 3, .Size = 300}, "is not a power of two"},
      {"page", {.Bus = 3, .Size = 256, .PageSize = 512}, "page 512"},
      {"address", {.Bus = 3, .Address = 0x80}, "past 7 bits"},
      {"file", {.Bus = 2}, "holds 100 bytes"},
  };
  for (const Case &C : Cases) {
    // Without this, a message left by the case before could satisfy the search.
    Error.clear();
    EXPECT_EQ(BoardEeproms::Make(B(), {C.Settings}, StateDir(), Error), nullptr) << C.Name;
    EXPECT_NE(Error.find(C.Message), std::string::npos) << C.Name << ": " << Error;
  }
  // Both entries take the default address 0x57, so they would share the file eeprom-4-57.bin, and
  // ChipAt would only ever find the first.
  EXPECT_EQ(BoardEeproms::Make(B(), {{.Bus = 4}, {.Bus = 4}}, StateDir(), Error), nullptr);
  EXPECT_NE(Error.find("two EEPROMs"), std::string::npos) << Error;
}

} // namespace
} // namespace Host::Test
