// The simple network protocol of one network controller, over its NIC device: the
// UEFI states (stopped, started, initialized), receive filters, statistics, station
// address and transmit completions. MediaPresent is the back end's link, read at each
// GetStatus and at Initialize.
#pragma once

#include "NicDevice.h"

#include <Protocol/SimpleNetwork.h>

#include <deque>

namespace Host {

class SimpleNetworkInterface {
public:
  // Transmitted buffers not yet taken back through GetStatus; a full queue refuses
  // the next transmit with EFI_NOT_READY, as a full transmit ring would.
  static constexpr size_t kTransmitLimit = 1024;

  explicit SimpleNetworkInterface(NicDevice &Device);
  ~SimpleNetworkInterface();
  SimpleNetworkInterface(const SimpleNetworkInterface &) = delete;
  SimpleNetworkInterface &operator=(const SimpleNetworkInterface &) = delete;

  EFI_SIMPLE_NETWORK_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  NicDevice &Device() { return Device_; }
  EFI_STATUS Status() const { return Status_; }

private:
  struct Instance {
    EFI_SIMPLE_NETWORK_PROTOCOL Protocol;
    SimpleNetworkInterface *Self;
  };
  static SimpleNetworkInterface &Of(EFI_SIMPLE_NETWORK_PROTOCOL *This);

  static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                      UINTN ExtraTxBufferSize);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                          BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
                                          const EFI_MAC_ADDRESS *MCastFilter);
  static EFI_STATUS EFIAPI StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, const EFI_MAC_ADDRESS *New);
  static EFI_STATUS EFIAPI Statistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *StatisticsSize,
                                      EFI_NETWORK_STATISTICS *StatisticsTable);
  static EFI_STATUS EFIAPI MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, const EFI_IP_ADDRESS *IP,
                                        EFI_MAC_ADDRESS *MAC);
  static EFI_STATUS EFIAPI NvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize,
                                  VOID *Buffer);
  static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf);
  static EFI_STATUS EFIAPI Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                                    const EFI_MAC_ADDRESS *SrcAddr, const EFI_MAC_ADDRESS *DestAddr,
                                    const UINT16 *Protocol);
  static EFI_STATUS EFIAPI Receive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize,
                                   VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  static VOID EFIAPI OnWaitForPacket(EFI_EVENT Event, VOID *Context);

  // EFI_SUCCESS when initialized; EFI_NOT_STARTED when stopped, EFI_DEVICE_ERROR when
  // only started.
  EFI_STATUS RequireInitialized() const;
  // The same for a protocol's caller: EFI_INVALID_PARAMETER for a NULL This.
  static EFI_STATUS RequireInitialized(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  void ReadMedia();
  // Whether the receive filters let a frame for Destination through.
  bool Accepts(const UINT8 *Destination) const;
  void CountReceived(const std::vector<UINT8> &Frame);

  NicDevice &Device_;
  Instance Instance_{};
  EFI_SIMPLE_NETWORK_MODE Mode_{};
  EFI_NETWORK_STATISTICS Stats_{};
  std::deque<VOID *> Completed_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
