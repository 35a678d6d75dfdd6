// A network service of one controller over an MNP child of its own: the child opened for
// the frames of one protocol type, a receive posted again after every frame, the frames
// in flight, and a periodic timer. The service's children are children of its MNP child.
#pragma once

#include "ServiceBase.h"

#include <Uefi.h>
#include <Protocol/ManagedNetwork.h>

#include <array>
#include <list>
#include <memory>
#include <vector>

namespace Host {

class Board;

class MnpClient : public ServiceBase {
public:
  static constexpr size_t kMacSize = 6;

  ~MnpClient() override;
  MnpClient(const MnpClient &) = delete;
  MnpClient &operator=(const MnpClient &) = delete;

  EFI_HANDLE MnpChildHandle() const { return MnpChild_; }

  // The MNP child is going away (its service is stopping): the instances go, and the
  // child is closed but not destroyed again.
  void Detach();

protected:
  MnpClient(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle);

  // Opens the MNP child for frames of ProtocolType, starts the timer (Period in 100 ns
  // units) and posts the first receive; the result is also Status().
  EFI_STATUS Open(UINT16 ProtocolType, UINT64 Period);
  // Ends the service: the instances go, then the MNP child, the events and the frames in
  // flight. The service's own destructor calls it while its members are still there.
  void Close();
  // Sends one frame of ProtocolType to Destination (nothing without an MNP child).
  void Transmit(const UINT8 *Destination, UINT16 ProtocolType, std::vector<UINT8> Packet);

  // A frame received; its buffer is recycled after the call.
  virtual void OnFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx) = 0;
  // Every period of the timer.
  virtual void Tick() = 0;

  EFI_HANDLE AnchorHandle() const override { return MnpChild_; }
  const EFI_GUID *AnchorProtocol() const override { return &gEfiManagedNetworkProtocolGuid; }
  bool CanCreateChildren() const override { return Mnp_ != nullptr; }

  EFI_HANDLE MnpChild_ = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp_ = nullptr;
  std::array<UINT8, kMacSize> Mac_{};
  bool Stopping_ = false;

private:
  struct Send {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
    EFI_MAC_ADDRESS Destination;
    std::vector<UINT8> Packet;
    MnpClient *Service;
  };

  static VOID EFIAPI OnReceived(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnSent(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnTimer(EFI_EVENT Event, VOID *Context);

  EFI_STATUS OpenMnpChild(UINT16 ProtocolType);
  void CloseMnpChild();
  void CloseEvents();
  void PostReceive();

  EFI_MANAGED_NETWORK_COMPLETION_TOKEN ReceiveToken_{};
  EFI_EVENT Timer_ = nullptr;
  std::list<std::unique_ptr<Send>> Sends_;
};

} // namespace Host
