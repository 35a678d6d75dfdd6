// The board's EEPROM driver: started on one of the board's I2C buses it makes a child
// handle per chip, VenHw(bus)/Ctrl(ADDRESS) with ZENTRIX_EEPROM_PROTOCOL, whose
// Transfer reads the chip in one request and writes it a page at a time over the bus.
#pragma once

#include "BuiltinDriver.h"
#include "I2cBusDevice.h"

#include <Protocol/Eeprom.h>

#include <map>
#include <memory>
#include <vector>

namespace Host {

class EepromDriver : public BuiltinDriver {
public:
  explicit EepromDriver(Board &B);
  ~EepromDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // One chip's handle and protocol.
  struct Child {
    struct Record {
      ZENTRIX_EEPROM_PROTOCOL Protocol;
      UINT64 Signature;
      Child *Owner;
    };
    static constexpr UINT64 kSignature = 0x4D4F525045454848ULL; // "HHEEPROM"
    Record Interface{};
    I2cBusDevice *Bus = nullptr;
    UINT8 Address = 0;
    std::vector<UINT8> Path;
    EFI_HANDLE Handle = nullptr;
  };

private:
  static EFI_STATUS EFIAPI Transfer(const ZENTRIX_EEPROM_PROTOCOL *This, UINT32 Address, UINT32 Length, UINT8 *Buffer,
                                    UINT32 Operation);
  EFI_STATUS DestroyChild(EFI_HANDLE Controller, Child &Chip);

  std::map<EFI_HANDLE, std::vector<std::unique_ptr<Child>>> Children_;
};

} // namespace Host
