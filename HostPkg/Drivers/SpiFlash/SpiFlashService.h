// The board's SPI NOR flash driver: ZENTRIX_SPI_FLASH_PROTOCOL on the SPI controller's
// handle. It drives the chip with its commands through the master (identifier, read,
// write enable, page program, sector erase) and writes the chip's file once per call.
#pragma once

#include "SpiMasterService.h"

#include <Protocol/SpiFlash.h>

namespace Host {

class SpiFlashService {
public:
  explicit SpiFlashService(SpiMasterService &Master);
  ~SpiFlashService();
  SpiFlashService(const SpiFlashService &) = delete;
  SpiFlashService &operator=(const SpiFlashService &) = delete;

  EFI_STATUS Status() const { return Status_; }
  ZENTRIX_SPI_FLASH_PROTOCOL *Protocol() { return &Protocol_; }

private:
  static EFI_STATUS EFIAPI Init(ZENTRIX_SPI_FLASH_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device);
  static EFI_STATUS EFIAPI ReadId(ZENTRIX_SPI_DEVICE *Device, BOOLEAN UseInRuntime);
  static EFI_STATUS EFIAPI Read(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer);
  static EFI_STATUS EFIAPI Write(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer);
  static EFI_STATUS EFIAPI Erase(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length);
  static EFI_STATUS EFIAPI Update(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer);

  SpiMasterService &Master_;
  ZENTRIX_SPI_FLASH_PROTOCOL Protocol_{};
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
