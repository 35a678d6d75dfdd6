// One child of the DHCPv4 service: an EFI_DHCP4_PROTOCOL on a child handle with its
// own copy of the configuration it was given. Build and TransmitReceive answer
// EFI_UNSUPPORTED: the board's client runs the exchange itself and sends no packets of
// its callers. The configuration's callback is kept but not called.
#pragma once

#include <Uefi.h>
#include <Protocol/Dhcp4.h>

#include <vector>

namespace Host {

class Dhcp4Service;

class Dhcp4Instance {
public:
  Dhcp4Instance(Dhcp4Service &Service, EFI_HANDLE Handle);
  Dhcp4Instance(const Dhcp4Instance &) = delete;
  Dhcp4Instance &operator=(const Dhcp4Instance &) = delete;

  EFI_DHCP4_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }
  void SetHandle(EFI_HANDLE Handle) { Handle_ = Handle; }

  // The configuration, its arrays pointing into this instance.
  const EFI_DHCP4_CONFIG_DATA &Config() const { return Config_; }
  const std::vector<std::vector<UINT8>> &Options() const { return Options_; }
  // Copies Data; EFI_INVALID_PARAMETER, keeping the old copy, when it is not usable.
  EFI_STATUS Keep(const EFI_DHCP4_CONFIG_DATA &Data);
  void Forget();

  static Dhcp4Instance *From(EFI_DHCP4_PROTOCOL *This);

  static EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                                 EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

private:
  struct Record {
    EFI_DHCP4_PROTOCOL Protocol;
    Dhcp4Instance *Self;
  };

  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
  static EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent);
  static EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *This);
  static EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This);
  static EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket, UINT32 DeleteCount,
                                 UINT8 *DeleteList, UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION *AppendList[],
                                 EFI_DHCP4_PACKET **NewPacket);
  static EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);

  Dhcp4Service &Service_;
  EFI_HANDLE Handle_;
  Record Instance_{};
  EFI_DHCP4_CONFIG_DATA Config_{};
  std::vector<UINT32> DiscoverTimeouts_;
  std::vector<UINT32> RequestTimeouts_;
  std::vector<std::vector<UINT8>> Options_;
  std::vector<EFI_DHCP4_PACKET_OPTION *> OptionList_;
};

} // namespace Host
