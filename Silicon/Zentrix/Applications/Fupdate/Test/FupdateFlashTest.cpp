// fupdate onto the board's SPI flash under the test shell, behind a flash protocol whose
// identifier read a test can make fail: a flash that does not answer is not written.
#include "ConsoleCommandTest.h"
#include "RamWindow.h"
#include "SpiFlashService.h"
#include "StateFile.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gmock/gmock.h>

EFI_STATUS EFIAPI FupdateLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FupdateLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ZENTRIX_SPI_FLASH_PROTOCOL *mBoardFlash = nullptr;
bool mReadIdFails = false;

EFI_STATUS EFIAPI FailingReadId(ZENTRIX_SPI_DEVICE *Device, BOOLEAN UseInRuntime)
{
  return mReadIdFails ? EFI_DEVICE_ERROR : mBoardFlash->ReadId(Device, UseInRuntime);
}

EFI_STATUS EFIAPI ForwardInit(ZENTRIX_SPI_FLASH_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device)
{
  return mBoardFlash->Init(mBoardFlash, Device);
}

// A board firmware image: magic, size and word sum, then Payload words.
std::string UpdateImage(const std::vector<UINT32> &Payload)
{
  std::vector<UINT32> Words = {0xB105B002, UINT32(4 * (3 + Payload.size())), 0};
  Words.insert(Words.end(), Payload.begin(), Payload.end());
  UINT32 Sum = 0;
  for (UINT32 Word : Words) {
    Sum += Word;
  }
  Words[2] = Sum;
  return std::string(reinterpret_cast<const char *>(Words.data()), 4 * Words.size());
}

class FupdateFlashTest : public ConsoleCommandTest {
protected:
  FupdateFlashTest() : Window_(B())
  {
    Keys("");
    std::string Error;
    auto Chip = SpiNorChip::Open(FlashFile(), 0, Error);
    EXPECT_NE(Chip, nullptr) << Error;
    Master_ = std::make_unique<SpiMasterService>(B(), std::move(Chip));
    Flash_ = std::make_unique<SpiFlashService>(*Master_);
    mBoardFlash = Flash_->Protocol();
    mReadIdFails = false;
    EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Master_->Handle(), &gZentrixSpiFlashProtocolGuid,
                                                       Flash_->Protocol(), nullptr),
              EFI_SUCCESS);
    Failing_ = *Flash_->Protocol();
    Failing_.ReadId = FailingReadId;
    Failing_.Init = ForwardInit;
    EXPECT_EQ(
        gBS->InstallMultipleProtocolInterfaces(&FailingHandle_, &gZentrixSpiFlashProtocolGuid, &Failing_, nullptr),
        EFI_SUCCESS);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(FupdateLibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~FupdateFlashTest() override
  {
    FupdateLibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
    gBS->UninstallMultipleProtocolInterfaces(FailingHandle_, &gZentrixSpiFlashProtocolGuid, &Failing_, nullptr);
  }

  std::filesystem::path FlashFile() const { return StateDir() / "spi-flash.bin"; }

  SHELL_STATUS Run(const std::vector<std::u16string> &Words)
  {
    Keys("");
    SetArgs(Words);
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    BOOLEAN CanAffect = FALSE;
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, &CanAffect), EFI_SUCCESS);
    const std::u16string Text = Console_->Grid().Text();
    Screen_ = std::string(Text.begin(), Text.end());
    return Result;
  }

  RamWindow Window_;
  std::unique_ptr<SpiMasterService> Master_;
  std::unique_ptr<SpiFlashService> Flash_;
  ZENTRIX_SPI_FLASH_PROTOCOL Failing_{};
  EFI_HANDLE FailingHandle_ = nullptr;
  std::string Screen_;
};

TEST_F(FupdateFlashTest, AFlashWhoseIdentifierCannotBeReadIsNotUpdated)
{
  const std::string Image = UpdateImage({0x11111111, 0x22222222, 0x33333333});
  PutFile(u"fs0:", "img.bin", Image);
  const std::vector<std::u16string> Update = {u"fupdate", u"fs0:\\img.bin"};
  mReadIdFails = true;
  EXPECT_EQ(Run(Update), SHELL_ABORTED);
  EXPECT_THAT(Screen_, HasSubstr("fupdate: Error while performing SPI flash probe"));
  EXPECT_THAT(Screen_, Not(HasSubstr("succeeded")));
  const std::vector<UINT8> Erased(24, 0xFF);
  const auto Untouched = ReadStateFile(FlashFile());
  EXPECT_TRUE(!Untouched || std::equal(Erased.begin(), Erased.end(), Untouched->begin()));
  // Once the flash answers the same image lands at offset 0.
  mReadIdFails = false;
  EXPECT_EQ(Run(Update), SHELL_SUCCESS);
  EXPECT_THAT(Screen_, HasSubstr("fupdate: Update 24 bytes at offset 0x0 succeeded!"));
  const auto Written = ReadStateFile(FlashFile());
  ASSERT_TRUE(Written);
  EXPECT_EQ(std::string(Written->begin(), Written->begin() + 24), Image);
  EXPECT_EQ((*Written)[24], 0xFF);
}

} // namespace
} // namespace Host::Test
