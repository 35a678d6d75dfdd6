// The board's SPI NOR flash through its two protocols: the chip's program and erase
// rules, the order a probe needs, ranges past the chip and buffers outside the board's
// memory refused, and the chip's file holding what was written.
#include "SpiFlashService.h"

#include "Faults.h"
#include "RamWindow.h"
#include "StateFile.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace Host::Test {
namespace {

// The fixture puts a master service over the chip and a flash service over the master. Members are
// destroyed in reverse order of declaration, so Flash_ goes before the Master_ it was built on.
class SpiFlashTest : public BoardTest {
protected:
  // With size 0 and no file yet, a test starts on a new, erased 16 MiB chip. Opening alone makes
  // no file, which several tests rely on.
  SpiFlashTest() : Window_(B()) { Open(0); }

  // It returns void because the ASSERT macros leave by a plain return. It may be called again
  // inside a test to replace the chip, but devices set up before that belong to the old master and
  // must be set up again.
  void Open(UINT64 Size)
  {
    // The flash service goes first because it was made from the master. Both go before the file is
    // opened again, so two chips do not stand over one file.
    Flash_.reset();
    Master_.reset();
    std::string Error;
    auto Chip = SpiNorChip::Open(FlashFile(), Size, Error);
    ASSERT_NE(Chip, nullptr) << Error;
    Master_ = std::make_unique<SpiMasterService>(B(), std::move(Chip));
    Flash_ = std::make_unique<SpiFlashService>(*Master_);
    ASSERT_EQ(Master_->Status(), EFI_SUCCESS);
    ASSERT_EQ(Flash_->Status(), EFI_SUCCESS);
  }

  std::filesystem::path FlashFile() const { return StateDir() / "spi-flash.bin"; }
  ZENTRIX_SPI_MASTER_PROTOCOL *Master() { return Master_->Protocol(); }
  ZENTRIX_SPI_FLASH_PROTOCOL *Flash() { return Flash_->Protocol(); }

  // Gives a device ready for reads and writes: a null record asks for a new one on select 0 in
  // mode 3, then ReadId must come before Init.
  ZENTRIX_SPI_DEVICE *Probed()
  {
    ZENTRIX_SPI_DEVICE *Device = Master()->SetupDevice(Master(), nullptr, 0, 3);
    EXPECT_NE(Device, nullptr);
    EXPECT_EQ(Flash()->ReadId(Device, FALSE), EFI_SUCCESS);
    EXPECT_EQ(Flash()->Init(Flash(), Device), EFI_SUCCESS);
    return Device;
  }

  // Bytes in the RAM window, the board's memory a command hands the flash.
  UINT8 *Window(UINT64 Offset = 0) { return Window_.Data() + Offset; }

  // Reads the file itself, not the chip's memory, so a match shows that the bytes were committed.
  // A missing or short file gives an empty vector, which fails a comparison with expected bytes
  // instead of running past the end.
  std::vector<UINT8> FileBytes(UINT64 Offset, UINT64 Size)
  {
    auto Bytes = ReadStateFile(FlashFile());
    if (!Bytes || Bytes->size() < Offset + Size) {
      return {};
    }
    return std::vector<UINT8>(Bytes->begin() + std::ptrdiff_t(Offset), Bytes->begin() + std::ptrdiff_t(Offset + Size));
  }

  RamWindow Window_;
  std::unique_ptr<SpiMasterService> Master_;
  std::unique_ptr<SpiFlashService> Flash_;
};

TEST_F(SpiFlashTest, ProbeReadsTheJedecIdentifierAndTheGeometry)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  EXPECT_EQ(Device->JedecId[0], 0xEF);
  EXPECT_EQ(Device->JedecId[1], 0x40);
  EXPECT_EQ(Device->JedecId[2], 0x18);
  EXPECT_EQ(Device->Size, 16u * 1024 * 1024);
  EXPECT_EQ(Device->PageSize, 256u);
  EXPECT_EQ(Device->SectorSize, 4096u);
  // Three address bytes reach 2^24 bytes, which is exactly this chip's 16 MiB.
  EXPECT_EQ(Device->AddressBytes, 3);
  EXPECT_EQ(Master()->FreeDevice(Device), EFI_SUCCESS);
}

TEST_F(SpiFlashTest, EveryOperationWaitsForReadIdAndInit)
{
  ZENTRIX_SPI_DEVICE *Device = Master()->SetupDevice(Master(), nullptr, 0, 3);
  ASSERT_NE(Device, nullptr);
  // Init depends on the identifier that ReadId fetches, so on a fresh record it is refused like
  // the operations below.
  EXPECT_EQ(Flash()->Init(Flash(), Device), EFI_NOT_READY);
  EXPECT_EQ(Flash()->Read(Device, 0, 16, Window()), EFI_NOT_READY);
  EXPECT_EQ(Flash()->Write(Device, 0, 16, Window()), EFI_NOT_READY);
  EXPECT_EQ(Flash()->Erase(Device, 0, 4096), EFI_NOT_READY);
  EXPECT_EQ(Flash()->Update(Device, 0, 16, Window()), EFI_NOT_READY);
  ASSERT_EQ(Flash()->ReadId(Device, FALSE), EFI_SUCCESS);
  // ReadId alone is not enough; the record becomes usable only with Init.
  EXPECT_EQ(Flash()->Read(Device, 0, 16, Window()), EFI_NOT_READY);
  ASSERT_EQ(Flash()->Init(Flash(), Device), EFI_SUCCESS);
  EXPECT_EQ(Flash()->Read(Device, 0, 16, Window()), EFI_SUCCESS);
  // Set up again for the same chip, the record keeps its probe; for another mode it does not.
  EXPECT_EQ(Master()->SetupDevice(Master(), Device, 0, 3), Device);
  EXPECT_EQ(Flash()->Read(Device, 0, 16, Window()), EFI_SUCCESS);
  // The same record comes back, but the changed mode drops its probe, so the read below is refused
  // until ReadId and Init run again.
  EXPECT_EQ(Master()->SetupDevice(Master(), Device, 0, 0), Device);
  EXPECT_EQ(Flash()->Read(Device, 0, 16, Window()), EFI_NOT_READY);
}

TEST_F(SpiFlashTest, NoChipAnswersOnAnotherSelectOrMode)
{
  struct Case {
    UINT32 Select;
    UINT32 Mode;
  };
  // The first two cases pick other selects; the last two pick the chip's own select in modes it
  // does not answer.
  for (const Case &C : {Case{1, 3}, Case{3, 0}, Case{0, 1}, Case{0, 2}}) {
    ZENTRIX_SPI_DEVICE *Device = Master()->SetupDevice(Master(), nullptr, C.Select, C.Mode);
    ASSERT_NE(Device, nullptr);
    // Setting up a record succeeds even where no chip answers. The absence shows first at ReadId,
    // and Init then stays refused.
    EXPECT_EQ(Flash()->ReadId(Device, FALSE), EFI_DEVICE_ERROR) << C.Select << " " << C.Mode;
    EXPECT_EQ(Flash()->Init(Flash(), Device), EFI_NOT_READY);
    EXPECT_EQ(Master()->FreeDevice(Device), EFI_SUCCESS);
  }
  // Selects count from 0, so kSpiChipSelects is the first one out of range, as 4 is for modes 0 to
  // 3. Both give no record at all.
  EXPECT_EQ(Master()->SetupDevice(Master(), nullptr, kSpiChipSelects, 3), nullptr);
  EXPECT_EQ(Master()->SetupDevice(Master(), nullptr, 0, 4), nullptr);
}

TEST_F(SpiFlashTest, ProgrammingClearsBitsAndEraseSetsWholeSectors)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  // The two patterns share only some bits: 0xF0 AND 0x3C is 0x30. A chip that simply stored the
  // second write would show 0x3C.
  std::memset(Window(), 0xF0, 300);
  // The 300 bytes run from 0x1F00 to 0x202C: 256 fill the last page of one sector and 44 land in
  // the next, so the write must be split at the page boundary.
  ASSERT_EQ(Flash()->Write(Device, 0x1F00, 300, Window()), EFI_SUCCESS);
  std::memset(Window(), 0x3C, 300);
  ASSERT_EQ(Flash()->Write(Device, 0x1F00, 300, Window()), EFI_SUCCESS);
  // The read goes to another part of the window, so the source bytes still lying at its start
  // cannot pass for the result.
  ASSERT_EQ(Flash()->Read(Device, 0x1F00, 300, Window(0x1000)), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Window(0x1000), Window(0x1000) + 300), std::vector<UINT8>(300, 0x30));
  // The file already holds the result while the services are still open, so a write is committed
  // before it returns.
  EXPECT_EQ(FileBytes(0x1F00, 300), std::vector<UINT8>(300, 0x30));
  // The write crossed into the second sector: erasing the first leaves the second's part.
  ASSERT_EQ(Flash()->Erase(Device, 0x1000, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(0x1F00, 0x100), std::vector<UINT8>(0x100, 0xFF));
  EXPECT_EQ(FileBytes(0x2000, 300 - 0x100), std::vector<UINT8>(300 - 0x100, 0x30));
  // The sector below the erased one was not touched and still reads as erased.
  EXPECT_EQ(FileBytes(0, 0x1000), std::vector<UINT8>(0x1000, 0xFF));
}

TEST_F(SpiFlashTest, UpdateKeepsTheRestOfTheSectorsItTouches)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  // The background covers three whole sectors, 0x5000 to 0x8000, so there are old bytes to keep on
  // both sides of the update.
  std::memset(Window(), 0x11, 0x3000);
  ASSERT_EQ(Flash()->Write(Device, 0x5000, 0x3000, Window()), EFI_SUCCESS);
  // These values need bits that 0x11 has cleared (0x11 AND 0xA0 is 0), so programming without an
  // erase could not produce them. The period of 7 does not divide a page or a sector, so data put
  // in the wrong page shows.
  for (UINT64 Index = 0; Index < 0x1100; Index++) {
    *Window(Index) = UINT8(0xA0 + Index % 7);
  }
  // The range ends at 0x7080: it takes the last 0x80 bytes of the first sector, the whole second
  // and the first 0x80 of the third. The outer two must be merged with their old contents.
  ASSERT_EQ(Flash()->Update(Device, 0x5F80, 0x1100, Window()), EFI_SUCCESS);
  const std::vector<UINT8> Flash = FileBytes(0x5000, 0x3000);
  ASSERT_EQ(Flash.size(), 0x3000u);
  for (UINT64 Index = 0; Index < 0x3000; Index++) {
    const UINT64 Offset = 0x5000 + Index;
    // Inside the updated range the pattern counts from 0x5F80, not from the sector's start;
    // outside it the background must have survived.
    const UINT8 Expected = Offset >= 0x5F80 && Offset < 0x7080 ? UINT8(0xA0 + (Offset - 0x5F80) % 7) : 0x11;
    ASSERT_EQ(Flash[Index], Expected) << std::hex << Offset;
  }
}

TEST_F(SpiFlashTest, RefusesRangesPastTheChipUnalignedErasesAndForeignBuffers)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  const UINT32 End = UINT32(Device->Size);
  std::vector<UINT8> HostBuffer(64);
  // A copy has the same contents at another address. Its refusal below shows that a record is not
  // accepted for its contents alone.
  ZENTRIX_SPI_DEVICE Forged = *Device;
  struct Case {
    const char *Name;
    EFI_STATUS Status;
    EFI_STATUS Expected;
  };
  // The calls run in order while this array is filled, and the loop below only compares their
  // results. The first two rows mark the boundary: from End - 8, nine bytes go one past the chip
  // and are refused, eight end exactly at its end and are allowed.
  const Case Cases[] = {
      {"read past the end", Flash()->Read(Device, End - 8, 9, Window()), EFI_INVALID_PARAMETER},
      {"read to the end", Flash()->Read(Device, End - 8, 8, Window()), EFI_SUCCESS},
      {"write past the end", Flash()->Write(Device, End, 1, Window()), EFI_INVALID_PARAMETER},
      {"update past the end", Flash()->Update(Device, End - 1, 2, Window()), EFI_INVALID_PARAMETER},
      {"erase past the end", Flash()->Erase(Device, End - 4096, 8192), EFI_INVALID_PARAMETER},
      {"unaligned erase offset", Flash()->Erase(Device, 0x800, 4096), EFI_INVALID_PARAMETER},
      {"unaligned erase length", Flash()->Erase(Device, 0, 0x800), EFI_INVALID_PARAMETER},
      {"host memory", Flash()->Read(Device, 0, HostBuffer.size(), HostBuffer.data()), EFI_INVALID_PARAMETER},
      {"unbacked address", Flash()->Write(Device, 0, 16, reinterpret_cast<VOID *>(0x1000)), EFI_INVALID_PARAMETER},
      {"no buffer", Flash()->Update(Device, 0, 16, nullptr), EFI_INVALID_PARAMETER},
      {"past the window", Flash()->Read(Device, 0, 16, Window(kRamWindowSize - 8)), EFI_INVALID_PARAMETER},
      {"forged record", Flash()->Read(&Forged, 0, 16, Window()), EFI_INVALID_PARAMETER},
      {"forged free", Master()->FreeDevice(&Forged), EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Status, C.Expected) << C.Name;
  }
  // Nothing was written: the chip is still erased, so it needed no file yet.
  EXPECT_FALSE(std::filesystem::exists(FlashFile()));
}

TEST_F(SpiFlashTest, PageProgramWrapsInsideItsPageAndNeedsTheLatch)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  UINT8 *Command = Window();
  // A raw frame: the opcode, then the address 0x0001F0 with its high byte first. The 32 data bytes
  // start 16 before the end of the page at 0x100.
  Command[0] = kSpiPageProgram;
  Command[1] = 0x00;
  Command[2] = 0x01;
  Command[3] = 0xF0;
  UINT8 *Data = Window(0x100);
  std::memset(Data, 0x00, 32);
  // Without write enable the program is ignored: the chip is still new.
  ASSERT_EQ(Master()->ReadWrite(Master(), Device, Command, 4, Data, nullptr, 32), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(FlashFile()));
  // The latch takes a selection of its own, so write enable is sent as a separate command before
  // the program is repeated.
  Window(0x200)[0] = kSpiWriteEnable;
  ASSERT_EQ(Master()->Command(Master(), Device, Window(0x200), 1), EFI_SUCCESS);
  ASSERT_EQ(Master()->ReadWrite(Master(), Device, Command, 4, Data, nullptr, 32), EFI_SUCCESS);
  std::vector<UINT8> Page = FileBytes(0x100, 0x100);
  ASSERT_EQ(Page.size(), 0x100u);
  for (UINT64 Index = 0; Index < 0x100; Index++) {
    // Sixteen bytes fill 0x1F0 to 0x1FF; the other sixteen wrap to the start of the same page,
    // 0x100 to 0x10F, instead of going on to 0x200.
    const bool Written = Index >= 0xF0 || Index < 0x10;
    EXPECT_EQ(Page[Index], Written ? 0x00 : 0xFF) << Index;
  }
  // The first byte of the next page is still erased, so nothing spilled over.
  EXPECT_EQ(FileBytes(0x200, 1), std::vector<UINT8>{0xFF});
  // The master's members take only the board's memory.
  std::vector<UINT8> HostBytes(4, kSpiRead);
  EXPECT_EQ(Master()->ReadWrite(Master(), Device, HostBytes.data(), 4, nullptr, Data, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Master()->Transfer(Master(), Device, 4, HostBytes.data(), nullptr, SPI_TRANSFER_BEGIN),
            EFI_INVALID_PARAMETER);
}

TEST_F(SpiFlashTest, ANewChipReadsErasedAndItsFirstEraseWritesItWhole)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  const UINT64 Size = Device->Size;
  // The start, an unaligned place in the middle and the last 64 bytes are read, so both ends of
  // the chip are covered.
  for (const UINT64 Offset : {UINT64(0), Size / 2 + 3, Size - 64}) {
    // Zeroing the window first means that the 0xFF bytes can only come from the read.
    std::memset(Window(), 0x00, 64);
    ASSERT_EQ(Flash()->Read(Device, UINT32(Offset), 64, Window()), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(Window(), Window() + 64), std::vector<UINT8>(64, 0xFF)) << Offset;
  }
  // Programming ones changes no bit: the chip still needs no file.
  std::memset(Window(), 0xFF, 32);
  ASSERT_EQ(Flash()->Write(Device, 0x40, 32, Window()), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(FlashFile()));
  // The sector is already erased, yet an erase counts as a change where programming ones does not,
  // so this call makes the file.
  ASSERT_EQ(Flash()->Erase(Device, 0x3000, 0x1000), EFI_SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(FlashFile()));
  // The file holds the whole chip, not just the erased sector.
  EXPECT_EQ(FileBytes(0, Size), std::vector<UINT8>(Size, 0xFF));
}

TEST_F(SpiFlashTest, ALargeChipTakesFourAddressBytesAndItsFileKeepsItsSize)
{
  // With no file present, the size given to Open decides the new chip's size. Removing a file that
  // does not exist is no error.
  std::filesystem::remove(FlashFile());
  Open(32 * 1024 * 1024);
  ZENTRIX_SPI_DEVICE *Device = Probed();
  // 0x19 is 25, and 2^25 bytes are 32 MiB, more than three address bytes can reach.
  EXPECT_EQ(Device->JedecId[2], 0x19);
  EXPECT_EQ(Device->AddressBytes, 4);
  std::memset(Window(), 0x5A, 16);
  ASSERT_EQ(Flash()->Update(Device, 0x1800010, 16, Window()), EFI_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(FlashFile()), 32u * 1024 * 1024);
  EXPECT_EQ(FileBytes(0x1800010, 16), std::vector<UINT8>(16, 0x5A));
  // 0x800010 is what remains of 0x1800010 when its top byte is lost. It must still be erased,
  // which shows that the fourth address byte reached the chip.
  EXPECT_EQ(FileBytes(0x800010, 16), std::vector<UINT8>(16, 0xFF));
  // The chip again over its file: the size is the file's.
  Open(0);
  // The earlier record came from the master that Open destroyed, so the new one is asked for a
  // fresh device.
  Device = Probed();
  EXPECT_EQ(Device->Size, 32u * 1024 * 1024);
  ASSERT_EQ(Flash()->Read(Device, 0x1800010, 16, Window(64)), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Window(64), Window(64) + 16), std::vector<UINT8>(16, 0x5A));
}

TEST_F(SpiFlashTest, ChipsOfBadSizesOrFilesThatDoNotFitAreRefused)
{
  std::string Error;
  // Each of the three sizes breaks one rule: 3 MiB is in range but no power of two, 32 KiB is a
  // power of two but too small, and 512 MiB is too large.
  EXPECT_EQ(SpiNorChip::Open(StateDir() / "a.bin", 3 * 1024 * 1024, Error), nullptr);
  EXPECT_NE(Error.find("power of two"), std::string::npos) << Error;
  EXPECT_EQ(SpiNorChip::Open(StateDir() / "a.bin", 32 * 1024, Error), nullptr);
  EXPECT_EQ(SpiNorChip::Open(StateDir() / "a.bin", 512ULL * 1024 * 1024, Error), nullptr);
  ASSERT_EQ(WriteStateFile(StateDir() / "b.bin", std::vector<UINT8>(1024 * 1024, 0)), EFI_SUCCESS);
  EXPECT_EQ(SpiNorChip::Open(StateDir() / "b.bin", 16 * 1024 * 1024, Error), nullptr);
  EXPECT_NE(Error.find("1048576 bytes"), std::string::npos) << Error;
  // The same 1 MiB file that did not fit a 16 MiB chip opens when the size is left to it.
  EXPECT_EQ(SpiNorChip::Open(StateDir() / "b.bin", 0, Error)->Size(), 1024u * 1024);
  // A chip sized by its file names the file.
  ASSERT_EQ(WriteStateFile(StateDir() / "c.bin", std::vector<UINT8>(100000, 0)), EFI_SUCCESS);
  EXPECT_EQ(SpiNorChip::Open(StateDir() / "c.bin", 0, Error), nullptr);
  EXPECT_EQ(Error, "the flash file " + (StateDir() / "c.bin").string() +
                       " holds 100000 bytes, not a power of two from 64K to 256M");
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// One way to change the flash, with the failure to give its file write.
struct FailedCommit {
  const char *Name;
  // Serves both as the status injected into the file write and as the one the protocol call must
  // return, so the error has to come through unchanged.
  EFI_STATUS Injected;
  // Changes the flash at 0x5F80..0x7080 (0x1100 bytes of 0xA5) through its protocol.
  EFI_STATUS (*Change)(ZENTRIX_SPI_FLASH_PROTOCOL *Flash, ZENTRIX_SPI_DEVICE *Device, UINT8 *Data);
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in Change.
const FailedCommit kFailedCommits[] = {
    {"Update", EFI_DEVICE_ERROR,
     [](ZENTRIX_SPI_FLASH_PROTOCOL *Flash, ZENTRIX_SPI_DEVICE *Device, UINT8 *Data) {
       return Flash->Update(Device, 0x5F80, 0x1100, Data);
     }},
    {"UpdateOnAFullDisk", EFI_OUT_OF_RESOURCES,
     [](ZENTRIX_SPI_FLASH_PROTOCOL *Flash, ZENTRIX_SPI_DEVICE *Device, UINT8 *Data) {
       return Flash->Update(Device, 0x5F80, 0x1100, Data);
     }},
    {"Erase", EFI_DEVICE_ERROR,
     [](ZENTRIX_SPI_FLASH_PROTOCOL *Flash, ZENTRIX_SPI_DEVICE *Device, UINT8 *Data) {
       // Erases work on whole sectors, so this case takes 0x5000 to 0x8000 and leaves Data unused.
       return Flash->Erase(Device, 0x5000, 0x3000);
     }},
    {"Write", EFI_DEVICE_ERROR,
     [](ZENTRIX_SPI_FLASH_PROTOCOL *Flash, ZENTRIX_SPI_DEVICE *Device, UINT8 *Data) {
       return Flash->Write(Device, 0x5F80, 0x1100, Data);
     }},
};

// Test listings name a case by its name.
void PrintTo(const FailedCommit &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// Adds the parameter to the flash fixture, so each case gets its own board and chip.
class SpiFlashCommitTest : public SpiFlashTest, public ::testing::WithParamInterface<FailedCommit> {};

// A change whose file write fails is reported and leaves the chip as the file holds it:
// reads after it succeed and give the old bytes, whole; the next change is written.
TEST_P(SpiFlashCommitTest, AFailedCommitLeavesTheOldBytesReadable)
{
  const FailedCommit &Case = GetParam();
  ZENTRIX_SPI_DEVICE *Device = Probed();
  std::vector<UINT8> Old(0x3000);
  for (size_t Index = 0; Index < Old.size(); Index++) {
    // The old bytes run from 0x30 to 0x3A in steps of one, so a byte restored to the wrong place
    // would show.
    Old[Index] = UINT8(0x30 + Index % 11);
  }
  std::memcpy(Window(), Old.data(), Old.size());
  // This commit makes the file, so the failure below has old contents to keep. The fault is armed
  // only afterwards, or it would hit this write.
  ASSERT_EQ(Flash()->Update(Device, 0x5000, 0x3000, Window()), EFI_SUCCESS);

  std::memset(Window(), 0xA5, 0x1100);
  B().Faults().Arm("FlashFileWrite", 1, Case.Injected);
  EXPECT_EQ(Case.Change(Flash(), Device, Window()), Case.Injected);
  B().Faults().Clear();
  EXPECT_EQ(FileBytes(0x5000, 0x3000), Old);
  // The target is cleared and lies apart from the data at the window's start, so the old bytes can
  // only come from the chip.
  std::memset(Window(0x4000), 0, 0x3000);
  ASSERT_EQ(Flash()->Read(Device, 0x5000, 0x3000, Window(0x4000)), EFI_SUCCESS);
  // The chip's memory must have gone back as well as the file, over all three sectors and not just
  // the last one changed.
  EXPECT_EQ(std::vector<UINT8>(Window(0x4000), Window(0x7000)), Old);

  // Once the file can be written the same change goes through.
  std::memset(Window(), 0xA5, 0x1100);
  ASSERT_EQ(Case.Change(Flash(), Device, Window()), EFI_SUCCESS);
  ASSERT_EQ(Flash()->Read(Device, 0x5000, 0x3000, Window(0x4000)), EFI_SUCCESS);
  const std::vector<UINT8> Read(Window(0x4000), Window(0x7000));
  EXPECT_EQ(FileBytes(0x5000, 0x3000), Read);
  // The cases end with different bytes: a write leaves 0xA5 ANDed with the old ones, an erase
  // 0xFF. So the check asks only that chip and file agree and that something changed.
  EXPECT_NE(Read, Old);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Changes, SpiFlashCommitTest, ::testing::ValuesIn(kFailedCommits),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A new chip whose first write fails stays erased and has no file.
TEST_F(SpiFlashTest, ANewChipWhoseFirstCommitFailsStaysErased)
{
  ZENTRIX_SPI_DEVICE *Device = Probed();
  ASSERT_FALSE(std::filesystem::exists(FlashFile()));
  std::memset(Window(), 0x5A, 0x200);
  B().Faults().Arm("FlashFileWrite", 1, EFI_DEVICE_ERROR);
  // The write covers 0x100 to 0x300, two pages of the first sector. Here the failure has no old
  // file to fall back on.
  EXPECT_EQ(Flash()->Write(Device, 0x100, 0x200, Window()), EFI_DEVICE_ERROR);
  B().Faults().Clear();
  EXPECT_FALSE(std::filesystem::exists(FlashFile()));
  // The read takes in the pages before and after the failed write too, so a partly undone program
  // would show.
  ASSERT_EQ(Flash()->Read(Device, 0, 0x400, Window(0x1000)), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Window(0x1000), Window(0x1400)), std::vector<UINT8>(0x400, 0xFF));
}

} // namespace
} // namespace Host::Test
