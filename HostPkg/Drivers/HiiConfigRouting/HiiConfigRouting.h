// The board's HII configuration routing service, on a handle of its own.
//
// Requests and responses reach the driver whose handle carries both the configuration
// access protocol and exactly the device path the header's PATH names; GUID and NAME
// are the driver's to check. Block conversions and the default-section lookup need no
// driver. Strings handed out are pool blocks the caller frees.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

#include <string>
#include <string_view>
#include <vector>

namespace Host {

class Board;

class HiiConfigRouting {
public:
  explicit HiiConfigRouting(Board &B);
  ~HiiConfigRouting();
  HiiConfigRouting(const HiiConfigRouting &) = delete;
  HiiConfigRouting &operator=(const HiiConfigRouting &) = delete;

  // The result of installing the protocol.
  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol() const { return &Routing_.Protocol; }

  EFI_STATUS ExtractConfig(const CHAR16 *Request, const CHAR16 **Progress, CHAR16 **Results);
  EFI_STATUS ExportConfig(CHAR16 **Results);
  EFI_STATUS RouteConfig(const CHAR16 *Configuration, const CHAR16 **Progress);
  EFI_STATUS BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize, CHAR16 **Config,
                           const CHAR16 **Progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, const CHAR16 **Progress);
  EFI_STATUS GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId, CHAR16 **AltCfgResp);

  struct Record {
    EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
    HiiConfigRouting *Owner;
  };

private:
  // The configuration access protocol of the handle whose device path is Path; NULL
  // when no handle has it.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *OwnerOf(const std::vector<UINT8> &Path);
  // A pool copy of Text; NULL when the pool is out of memory.
  CHAR16 *PoolString(std::u16string_view Text);
  void FreePool(VOID *Buffer);

  Board &Board_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  Record Routing_{};
};

} // namespace Host
