// A flash command under the test shell over the board's SPI flash, behind a flash protocol
// whose identifier read a test can make fail.
#pragma once

#include "ConsoleCommandTest.h"
#include "RamWindow.h"
#include "SpiFlashService.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {

// The board's flash protocol, which the failing one forwards to.
inline ZENTRIX_SPI_FLASH_PROTOCOL *gBoardFlash = nullptr;
// Whether the next identifier reads fail.
inline bool gReadIdFails = false;

inline EFI_STATUS EFIAPI FailingReadId(ZENTRIX_SPI_DEVICE *Device, BOOLEAN UseInRuntime)
{
  return gReadIdFails ? EFI_DEVICE_ERROR : gBoardFlash->ReadId(Device, UseInRuntime);
}

inline EFI_STATUS EFIAPI ForwardInit(ZENTRIX_SPI_FLASH_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device)
{
  return gBoardFlash->Init(gBoardFlash, Device);
}

inline EFI_STATUS EFIAPI ForwardRead(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer)
{
  return gBoardFlash->Read(Device, Offset, Length, Buffer);
}

using COMMAND_LIBRARY_HOOK = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The command library that LibraryInit registers, run with the board's flash protocol
// replaced by the failing one.
template <COMMAND_LIBRARY_HOOK LibraryInit, COMMAND_LIBRARY_HOOK LibraryExit>
class FailingFlashCommandTest : public ConsoleCommandTest {
protected:
  FailingFlashCommandTest() : Window_(B())
  {
    Keys("");
    std::string Error;
    auto Chip = SpiNorChip::Open(FlashFile(), 0, Error);
    EXPECT_NE(Chip, nullptr) << Error;
    Master_ = std::make_unique<SpiMasterService>(B(), std::move(Chip));
    Flash_ = std::make_unique<SpiFlashService>(*Master_);
    gBoardFlash = Flash_->Protocol();
    gReadIdFails = false;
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
    EXPECT_EQ(LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~FailingFlashCommandTest() override
  {
    LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
    gBS->UninstallMultipleProtocolInterfaces(FailingHandle_, &gZentrixSpiFlashProtocolGuid, &Failing_, nullptr);
  }

  std::filesystem::path FlashFile() const { return StateDir() / "spi-flash.bin"; }

  // The command's status; Screen_ holds what it printed on the console.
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

} // namespace Host::Test
