// One child of the ARP service: an EFI_ARP_PROTOCOL on a child handle, configured with
// a station address of one protocol type. Zero counts and time-outs in its
// configuration take the service's defaults.
#pragma once

#include <Uefi.h>
#include <Protocol/Arp.h>

#include <vector>

namespace Host {

class ArpService;

class ArpInstance {
public:
  ArpInstance(ArpService &Service, EFI_HANDLE Handle);
  // Not copyable: the protocol record holds a pointer to this object, and the service's
  // resolutions and waiters point at it too. A copy's record would lead back to the original.
  ArpInstance(const ArpInstance &) = delete;
  ArpInstance &operator=(const ArpInstance &) = delete;

  // The interface for the child handle. It lies inside this object and is valid only as long as
  // the instance lives.
  EFI_ARP_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }
  void SetHandle(EFI_HANDLE Handle) { Handle_ = Handle; }
  bool Configured() const { return Configured_; }
  UINT16 SwAddressType() const { return SwAddressType_; }
  const std::vector<UINT8> &StationAddress() const { return Station_; }
  UINT64 EntryTimeOut() const { return EntryTimeOut_; }
  UINT32 RetryCount() const { return RetryCount_; }
  UINT64 RetryTimeOut() const { return RetryTimeOut_; }
  // Unconfigures: the instance's waiting requests are signalled and dropped.
  void Reset();

  // Finds the instance behind a protocol pointer obtained from Protocol(); null for null.
  static ArpInstance *From(EFI_ARP_PROTOCOL *This);

private:
  // Protocol must stay the first member: From casts the protocol's address straight to the record
  // to reach Self.
  struct Record {
    EFI_ARP_PROTOCOL Protocol;
    ArpInstance *Self;
  };

  static EFI_STATUS EFIAPI Configure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
  static EFI_STATUS EFIAPI Add(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress, VOID *TargetHwAddress,
                               UINT32 TimeoutValue, BOOLEAN Overwrite);
  static EFI_STATUS EFIAPI Find(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer, UINT32 *EntryLength,
                                UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh);
  static EFI_STATUS EFIAPI Delete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
  static EFI_STATUS EFIAPI Flush(EFI_ARP_PROTOCOL *This);
  static EFI_STATUS EFIAPI Request(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                   VOID *TargetHwAddress);
  static EFI_STATUS EFIAPI Cancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

  // Held by reference, so the service must outlive its instances.
  ArpService &Service_;
  EFI_HANDLE Handle_;
  Record Instance_{};
  bool Configured_ = false;
  UINT16 SwAddressType_ = 0;
  // Holds at least one byte while Configured_ is set and is empty otherwise. Its size is the
  // length used for software addresses.
  std::vector<UINT8> Station_;
  // These stay 0 until the first successful Configure and keep their values across a Reset.
  UINT64 EntryTimeOut_ = 0;
  UINT32 RetryCount_ = 0;
  UINT64 RetryTimeOut_ = 0;
};

} // namespace Host
