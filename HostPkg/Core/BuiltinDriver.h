// A platform driver built into the board. It has an image handle of its own with the
// loaded image, driver binding and component name protocols, so the firmware's driver
// model (and the shell's dh, drivers and devices) sees it as any other driver.
#pragma once

#include <Uefi.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <string>

namespace Host {

class Board;

class BuiltinDriver {
public:
  BuiltinDriver(Board &B, std::u16string Name, UINT32 Version);
  virtual ~BuiltinDriver();
  BuiltinDriver(const BuiltinDriver &) = delete;
  BuiltinDriver &operator=(const BuiltinDriver &) = delete;

  EFI_HANDLE ImageHandle() const { return ImageHandle_; }
  EFI_DRIVER_BINDING_PROTOCOL *Binding() { return &Binding_.Protocol; }
  const std::u16string &Name() const { return Name_; }
  Board &Owner() { return Board_; }

  virtual EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) = 0;
  virtual EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) = 0;
  virtual EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) = 0;
  // The name of a controller (or of its child) this driver manages; empty when unknown.
  virtual std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) { return {}; }

  template <typename T> struct Record {
    T Protocol;
    BuiltinDriver *Owner;
  };

  // Component name members, reached from the thunks.
  EFI_STATUS GetDriverName(const CHAR8 *Language, bool Iso639, CHAR16 **DriverName);
  EFI_STATUS GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language, bool Iso639,
                               CHAR16 **ControllerName);

private:
  Board &Board_;
  std::u16string Name_;
  std::u16string ControllerNameBuffer_;
  EFI_HANDLE ImageHandle_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_{};
  Record<EFI_DRIVER_BINDING_PROTOCOL> Binding_{};
  Record<EFI_COMPONENT_NAME2_PROTOCOL> ComponentName_{};
  Record<EFI_COMPONENT_NAME2_PROTOCOL> ComponentName2_{};
};

} // namespace Host
