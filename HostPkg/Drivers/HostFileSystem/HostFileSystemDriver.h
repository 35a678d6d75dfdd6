// The platform driver that puts a simple file system on every host-folder device, and
// the board device a volume's folder sits on.
#pragma once

#include "BuiltinDriver.h"
#include "HostFolder.h"
#include "HostVolume.h"

#include <map>
#include <memory>
#include <vector>

namespace Host {

// A controller handle with the volume's device path and the host folder protocol.
class HostFolderDevice {
public:
  HostFolderDevice(Board &B, HostFolderSettings Settings, std::vector<UINT8> DevicePath);
  ~HostFolderDevice();
  HostFolderDevice(const HostFolderDevice &) = delete;
  HostFolderDevice &operator=(const HostFolderDevice &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_STATUS InstallStatus() const { return InstallStatus_; }
  const HostFolderSettings &Settings() const { return Settings_; }

private:
  Board &Board_;
  HostFolderSettings Settings_;
  std::vector<UINT8> DevicePath_;
  HOST_FOLDER_PROTOCOL Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS InstallStatus_ = EFI_NOT_STARTED;
};

class HostFileSystemDriver : public BuiltinDriver {
public:
  explicit HostFileSystemDriver(Board &B);
  ~HostFileSystemDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // The volume started on Controller, if any.
  HostVolume *VolumeOn(EFI_HANDLE Controller);

private:
  std::map<EFI_HANDLE, std::unique_ptr<HostVolume>> Volumes_;
};

} // namespace Host
