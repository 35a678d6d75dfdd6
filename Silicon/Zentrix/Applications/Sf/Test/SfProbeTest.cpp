// sf's probe under the test shell, over the board's SPI flash behind a flash protocol
// whose identifier read a test can make fail: nothing but a probe runs until one has
// succeeded, and after a failed probe nothing runs again until the next one succeeds.
#include "ConsoleCommandTest.h"
#include "RamWindow.h"
#include "SpiFlashService.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gmock/gmock.h>

EFI_STATUS EFIAPI SfLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI SfLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The board's flash protocol with an identifier read that fails on request.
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

EFI_STATUS EFIAPI ForwardRead(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer)
{
  return mBoardFlash->Read(Device, Offset, Length, Buffer);
}

class SfProbeTest : public ConsoleCommandTest {
protected:
  SfProbeTest() : Window_(B())
  {
    Keys("");
    std::string Error;
    auto Chip = SpiNorChip::Open(StateDir() / "spi-flash.bin", 0, Error);
    EXPECT_NE(Chip, nullptr) << Error;
    Master_ = std::make_unique<SpiMasterService>(B(), std::move(Chip));
    Flash_ = std::make_unique<SpiFlashService>(*Master_);
    mBoardFlash = Flash_->Protocol();
    mReadIdFails = false;
    // The board's flash protocol gives way to the one that can fail.
    EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Master_->Handle(), &gZentrixSpiFlashProtocolGuid,
                                                       Flash_->Protocol(), nullptr),
              EFI_SUCCESS);
    Failing_ = *Flash_->Protocol();
    Failing_.ReadId = FailingReadId;
    Failing_.Init = ForwardInit;
    Failing_.Read = ForwardRead;
    EXPECT_EQ(
        gBS->InstallMultipleProtocolInterfaces(&FailingHandle_, &gZentrixSpiFlashProtocolGuid, &Failing_, nullptr),
        EFI_SUCCESS);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(SfLibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~SfProbeTest() override
  {
    SfLibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
    gBS->UninstallMultipleProtocolInterfaces(FailingHandle_, &gZentrixSpiFlashProtocolGuid, &Failing_, nullptr);
  }

  // The command's status and what it printed on the console.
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

TEST_F(SfProbeTest, AFailedProbeLeavesTheFlashUnprobed)
{
  const std::vector<std::u16string> Read = {u"sf", u"read", u"0x100000", u"0", u"16"};
  EXPECT_EQ(Run(Read), SHELL_ABORTED);
  EXPECT_THAT(Screen_, HasSubstr("Please run sf probe"));
  EXPECT_EQ(Run({u"sf", u"probe"}), SHELL_SUCCESS);
  EXPECT_EQ(Run(Read), SHELL_SUCCESS);
  EXPECT_THAT(Screen_, HasSubstr("sf: Read 16 bytes from offset 0x0"));
  // The probe fails: its record is freed and nothing but a probe runs again.
  mReadIdFails = true;
  EXPECT_EQ(Run({u"sf", u"probe"}), SHELL_ABORTED);
  EXPECT_EQ(Run(Read), SHELL_ABORTED);
  EXPECT_THAT(Screen_, HasSubstr("Please run sf probe"));
  EXPECT_THAT(Screen_, Not(HasSubstr("sf: Read")));
  mReadIdFails = false;
  EXPECT_EQ(Run({u"sf", u"probe"}), SHELL_SUCCESS);
  EXPECT_EQ(Run(Read), SHELL_SUCCESS);
  EXPECT_THAT(Screen_, HasSubstr("sf: Read 16 bytes from offset 0x0"));
}

} // namespace
} // namespace Host::Test
