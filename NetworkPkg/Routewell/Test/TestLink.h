// Doubles under the IPv4 driver: a managed network child that records what it is sent
// and delivers what a test injects, an ARP service whose resolutions the test decides,
// and a service record with a default interface over them. Each double's Cancel
// completes what it cancels and every other completion that is due, then runs the
// deferred calls, as the board's drivers do.
#pragma once

#include "FirmwareTest.h"

#include "DeferredCallService.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"

#include "Input.h"
#include "Instance.h"
#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {

using Bytes = std::vector<UINT8>;

// First octet in the top byte: Ip(10, 9, 0, 1) is 0x0A090001.
constexpr UINT32 Ip(UINT32 A, UINT32 B, UINT32 C, UINT32 D)
{
  return (A << 24) | (B << 16) | (C << 8) | D;
}

// A host-order address as the protocols carry it, and back.
inline EFI_IPv4_ADDRESS Wire(UINT32 Address)
{
  EFI_IPv4_ADDRESS A;
  for (int Byte = 0; Byte < 4; Byte++) {
    // Byte 0 takes the top octet with a shift of 24 and byte 3 the lowest with a shift of 0, so
    // the result does not depend on the machine's byte order.
    A.Addr[Byte] = (UINT8)(Address >> (24 - 8 * Byte));
  }
  return A;
}

inline UINT32 HostOf(const EFI_IPv4_ADDRESS &A)
{
  // The casts matter: a byte would otherwise be promoted to signed int, and an octet of 128 or
  // more shifted by 24 does not fit there.
  return ((UINT32)A.Addr[0] << 24) | ((UINT32)A.Addr[1] << 16) | ((UINT32)A.Addr[2] << 8) | A.Addr[3];
}

inline void RunDeferred()
{
  RunDeferredCalls();
}

// A frame as MNP was asked to send it.
struct SentFrame {
  // Dst and Data are copies and stay valid for as long as the record does. Token still belongs to
  // the sender and may be gone once the transmit has completed.
  Bytes Dst;
  Bytes Data;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token;
};

// Stands in for one managed network child. The driver calls through the protocol table; Transmit
// and Receive merely park their tokens, and nothing completes until the test calls
// CompleteTransmits, Deliver or FailReceive, or the driver calls Cancel. The public fields set the
// answers and record what happened.
class MnpDouble {
public:
  MnpDouble()
  {
    // The static members find the object through this pointer, and the driver holds the address of
    // the table beside it, so the double must not move once it is in use.
    Record_.Self = this;
    EFI_MANAGED_NETWORK_PROTOCOL &P = Record_.Protocol;
    P.GetModeData = GetModeData;
    P.Configure = Configure;
    P.Groups = Groups;
    P.McastIpToMac = McastIpToMac;
    P.Transmit = Transmit;
    P.Receive = Receive;
    P.Cancel = Cancel;
    P.Poll = Poll;
  }
  ~MnpDouble()
  {
    // The events were created with a HeldFrame as their context, so they are closed before
    // Delivered_ frees those frames.
    for (auto &Frame : Delivered_) {
      gBS->CloseEvent(Frame->Data.RecycleEvent);
    }
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Protocol() { return &Record_.Protocol; }

  std::vector<SentFrame> Sent;
  // Configurations given, and groups joined (MAC bytes), as the child holds them now.
  std::vector<EFI_MANAGED_NETWORK_CONFIG_DATA> Configurations;
  // Configure with a null configuration clears this and Joined but leaves Configurations as it
  // was. The last configuration is thus in force only while this is true.
  bool Configured = false;
  std::vector<Bytes> Joined;
  // An error here is returned by Configure before it changes anything, a reset included.
  EFI_STATUS ConfigureStatus = EFI_SUCCESS;
  // Tokens accepted and not yet completed, in the order they were sent.
  std::vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> PendingTx;
  // At most one receive is outstanding; null means none is posted, and tests read it to see
  // whether the driver is listening.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *PendingRx = nullptr;
  unsigned Receives = 0;
  unsigned Recycled = 0;
  EFI_STATUS TransmitStatus = EFI_SUCCESS;
  // Transmit call number (from 1) refused with EFI_DEVICE_ERROR; 0: none.
  unsigned TransmitCalls = 0;
  // Compared with the running count, refused calls included: 3 fails the third transmit since the
  // double was made, whatever became of the first two.
  unsigned RefuseTransmitAt = 0;
  // Whether the cable is in, as the mode reports it.
  bool MediaPresent = true;
  // What Poll answers, and how often it was called.
  EFI_STATUS PollStatus = EFI_NOT_READY;
  unsigned Polls = 0;
  // Sees each frame as it is sent, with its source MAC.
  std::function<void(const SentFrame &Frame, const EFI_MAC_ADDRESS *Src)> OnSend;

  // Every pending transmit completes with Status.
  void CompleteTransmits(EFI_STATUS Status = EFI_SUCCESS)
  {
    // Signalling an event may just queue work, so the deferred calls run afterwards and the test
    // sees the final state on return.
    CompleteAll(Status);
    RunDeferred();
  }
  // The pending receive gets Frame; false when none is posted.
  bool Deliver(const Bytes &Frame, bool Broadcast = false)
  {
    if (PendingRx == NULL) {
      return false;
    }
    // Held on the heap, because both the receive data and the recycle event point into it and its
    // address must survive the move into Delivered_.
    auto Held = std::make_unique<HeldFrame>();
    Held->Frame = Frame;
    Held->Owner = this;
    // Points into the private copy of the frame, whose storage must not be resized from here on.
    Held->Data.PacketData = Held->Frame.data();
    Held->Data.DataLength = (UINT32)Frame.size();
    // The packet length counts the 14-byte Ethernet header that the data leaves out: 60 bytes of
    // data make 74.
    Held->Data.PacketLength = (UINT32)Frame.size() + 14;
    Held->Data.BroadcastFlag = Broadcast;
    Held->Data.ProtocolType = 0x0800;
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle, Held.get(), &Held->Data.RecycleEvent);
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = PendingRx;
    // Cleared before the signal, since the handler may post its next receive at once and Receive
    // refuses one while another is pending.
    PendingRx = nullptr;
    Token->Packet.RxData = &Held->Data;
    Token->Status = EFI_SUCCESS;
    // Stored before the signal too, so that the frame has an owner when the driver reads or
    // recycles it.
    Delivered_.push_back(std::move(Held));
    gBS->SignalEvent(Token->Event);
    RunDeferred();
    return true;
  }
  // The pending receive completes with Status and no data.
  void FailReceive(EFI_STATUS Status)
  {
    // Call this only while a receive is posted; unlike Deliver, it uses the token without testing
    // for one.
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = PendingRx;
    PendingRx = nullptr;
    Token->Packet.RxData = nullptr;
    Token->Status = Status;
    gBS->SignalEvent(Token->Event);
    RunDeferred();
  }
  // Delivered_ keeps its frames until the double is destroyed, so the difference is what the
  // driver still holds: three delivered and two recycled gives 1.
  size_t Unrecycled() const { return Delivered_.size() - Recycled; }

private:
  struct Record {
    // Must stay the first member, because Of turns a pointer to the protocol back into a pointer
    // to the Record.
    EFI_MANAGED_NETWORK_PROTOCOL Protocol;
    MnpDouble *Self;
  };
  struct HeldFrame {
    Bytes Frame;
    EFI_MANAGED_NETWORK_RECEIVE_DATA Data{};
    MnpDouble *Owner;
    bool Recycled = false;
  };
  Record Record_{};
  std::vector<std::unique_ptr<HeldFrame>> Delivered_;

  static MnpDouble &Of(EFI_MANAGED_NETWORK_PROTOCOL *This) { return *reinterpret_cast<Record *>(This)->Self; }

  void CompleteAll(EFI_STATUS Status)
  {
    std::vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> Due;
    // The list is taken out before the first signal, so a transmit posted by a handler lands in
    // the emptied PendingTx and waits for the next completion.
    Due.swap(PendingTx);
    for (EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token : Due) {
      Token->Status = Status;
      gBS->SignalEvent(Token->Event);
    }
  }

  static VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context)
  {
    HeldFrame *Held = static_cast<HeldFrame *>(Context);
    EXPECT_FALSE(Held->Recycled) << "a frame recycled twice";
    // The bytes are overwritten in place and the storage is kept, so a late read through
    // PacketData gets the fill pattern instead of freed memory.
    Held->Recycled = true;
    // What reads a frame after its recycle reads garbage, as it would on a board.
    std::fill(Held->Frame.begin(), Held->Frame.end(), (UINT8)0xDD);
    Held->Owner->Recycled++;
  }
  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                       EFI_SIMPLE_NETWORK_MODE *Mode)
  {
    // Only the mode is filled in; Config is left as the caller passed it.
    if (Mode != NULL) {
      std::memset(Mode, 0, sizeof(*Mode));
      Mode->HwAddressSize = 6;
      Mode->MediaHeaderSize = 14;
      // The service derives its packet size from this: 1500 less 20 gives the 1480 the tests
      // expect.
      Mode->MaxPacketSize = 1500;
      const UINT8 Mac[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
      std::memcpy(Mode->CurrentAddress.Addr, Mac, 6);
      std::memset(Mode->BroadcastAddress.Addr, 0xFF, 6);
      Mode->MediaPresent = Of(This).MediaPresent ? TRUE : FALSE;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Configure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config)
  {
    MnpDouble &M = Of(This);
    if (EFI_ERROR(M.ConfigureStatus)) {
      return M.ConfigureStatus;
    }
    // A null configuration is a reset, which also forgets the joined groups, so they have to be
    // joined again after a new Configure.
    if (Config == NULL) {
      M.Configured = false;
      M.Joined.clear();
      return EFI_SUCCESS;
    }
    M.Configurations.push_back(*Config);
    M.Configured = true;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Groups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join, EFI_MAC_ADDRESS *Mac)
  {
    MnpDouble &M = Of(This);
    if (!M.Configured) {
      return EFI_NOT_STARTED;
    }
    // Without an address, leaving means leaving every group, while joining has no meaning and is
    // refused.
    if (Mac == NULL) {
      if (Join) {
        return EFI_INVALID_PARAMETER;
      }
      M.Joined.clear();
      return EFI_SUCCESS;
    }
    // Six bytes are compared, the Ethernet part of the larger EFI_MAC_ADDRESS, so stray bytes
    // behind them cannot make two groups differ.
    const Bytes Group(Mac->Addr, Mac->Addr + 6);
    auto Found = std::find(M.Joined.begin(), M.Joined.end(), Group);
    if (Join) {
      if (Found != M.Joined.end()) {
        return EFI_ALREADY_STARTED;
      }
      M.Joined.push_back(Group);
      return EFI_SUCCESS;
    }
    if (Found == M.Joined.end()) {
      return EFI_NOT_FOUND;
    }
    M.Joined.erase(Found);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                        EFI_MAC_ADDRESS *Mac)
  {
    std::memset(Mac, 0, sizeof(*Mac));
    const UINT8 *A = Ip->v4.Addr;
    const UINT8 Bytes[] = {0x01, 0x00, 0x5E, (UINT8)(A[1] & 0x7F), A[2], A[3]};
    std::memcpy(Mac->Addr, Bytes, 6);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
  {
    MnpDouble &M = Of(This);
    // The count goes up before the comparison, so the first call is number 1 and a
    // RefuseTransmitAt of 0 matches none.
    if (++M.TransmitCalls == M.RefuseTransmitAt) {
      return EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(M.TransmitStatus)) {
      return M.TransmitStatus;
    }
    const EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    SentFrame Frame;
    Frame.Dst.assign(Tx->DestinationAddress->Addr, Tx->DestinationAddress->Addr + 6);
    // Joins the fragments into one buffer, so tests can look at the packet as it would appear on
    // the wire. The sum of the pieces must agree with the DataLength the driver declared.
    for (UINT16 Index = 0; Index < Tx->FragmentCount; Index++) {
      const UINT8 *Piece = static_cast<const UINT8 *>(Tx->FragmentTable[Index].FragmentBuffer);
      Frame.Data.insert(Frame.Data.end(), Piece, Piece + Tx->FragmentTable[Index].FragmentLength);
    }
    EXPECT_EQ(Frame.Data.size(), Tx->DataLength);
    Frame.Token = Token;
    // Called before the frame is added to Sent and PendingTx, so a hook that looks there does not
    // find this frame yet.
    if (M.OnSend) {
      M.OnSend(Frame, Tx->SourceAddress);
    }
    M.Sent.push_back(Frame);
    M.PendingTx.push_back(Token);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Receive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
  {
    MnpDouble &M = Of(This);
    // A second receive is refused while one is pending and does not count in Receives.
    if (M.PendingRx != NULL) {
      return EFI_ACCESS_DENIED;
    }
    M.PendingRx = Token;
    M.Receives++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Poll(EFI_MANAGED_NETWORK_PROTOCOL *This)
  {
    MnpDouble &M = Of(This);
    M.Polls++;
    return M.PollStatus;
  }
  static EFI_STATUS EFIAPI Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
  {
    MnpDouble &M = Of(This);
    // Reports whether the named token was found, or with a null Token whether anything was
    // pending. The transmits completed at the end do not count, so cancelling an unknown token
    // returns EFI_NOT_FOUND even though other frames complete.
    bool Found = false;
    for (size_t Index = 0; Index < M.PendingTx.size(); Index++) {
      if (Token == NULL || M.PendingTx[Index] == Token) {
        EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Cancelled = M.PendingTx[Index];
        M.PendingTx.erase(M.PendingTx.begin() + (ptrdiff_t)Index);
        // Steps back because the erase moved the next token into this slot. At 0 the unsigned
        // index wraps and the loop's increment brings it back to 0.
        Index--;
        Cancelled->Status = EFI_ABORTED;
        gBS->SignalEvent(Cancelled->Event);
        Found = true;
      }
    }
    if (M.PendingRx != NULL && (Token == NULL || Token == M.PendingRx)) {
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Cancelled = M.PendingRx;
      // Cleared before the signal, as in Deliver, so that a handler can post a new receive.
      M.PendingRx = nullptr;
      Cancelled->Status = EFI_ABORTED;
      Cancelled->Packet.RxData = nullptr;
      gBS->SignalEvent(Cancelled->Event);
      Found = true;
    }
    // Frames already on the wire complete too.
    M.CompleteAll(EFI_SUCCESS);
    RunDeferred();
    return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
};

// ARP children on a controller: requests for unknown targets wait until the test
// resolves or fails them.
class ArpDouble {
public:
  explicit ArpDouble(EFI_HANDLE Controller) : Controller_(Controller)
  {
    // The driver reaches these functions through the binding installed on the controller; Self
    // leads back to the double, so it must stay at its address while installed.
    Binding_.Binding.CreateChild = CreateChild;
    Binding_.Binding.DestroyChild = DestroyChild;
    Binding_.Self = this;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller_, &gEfiArpServiceBindingProtocolGuid,
                                                     &Binding_.Binding, nullptr),
              EFI_SUCCESS);
  }
  ~ArpDouble()
  {
    gBS->UninstallMultipleProtocolInterfaces(Controller_, &gEfiArpServiceBindingProtocolGuid, &Binding_.Binding,
                                             nullptr);
  }

  struct Request {
    // Kept as the bytes the driver passed, so it can be compared with a later Cancel without
    // conversion.
    UINT32 Target; // network order
    EFI_EVENT Event;
    // The requester's own buffer. It is written when the target resolves, so it must stay valid
    // while the request is pending.
    EFI_MAC_ADDRESS *Mac;
  };
  // Shared by the children of this double; a resolution completes matching requests whichever
  // child made them.
  std::vector<Request> Pending;
  // Requests answered from Known, and those made without an event, are not listed.
  std::vector<UINT32> Requested; // host order, each resolution started
  // Targets answered at once, without a wait. The test fills this itself; Resolve completes what
  // is pending and adds nothing here.
  std::map<UINT32, Bytes> Known; // host order
  size_t Children() const { return Children_.size(); }
  // The number of coming CreateChild calls to refuse; each refusal takes one off, so 2 fails two
  // calls and lets the third through.
  unsigned CreateFailures = 0;
  EFI_STATUS ConfigureStatus = EFI_SUCCESS;
  // Grows with each successful Configure and keeps its entries when a child is destroyed, so a
  // test that starts the service twice clears it in between.
  std::vector<UINT32> Stations; // host order, configured

  void Resolve(UINT32 Target, const Bytes &Mac) { Complete(Target, &Mac); }
  // The event is signalled with the MAC buffer untouched, which is how the requester learns that
  // there was no answer.
  void GiveUp(UINT32 Target) { Complete(Target, nullptr); }

private:
  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Binding;
    ArpDouble *Self;
  };
  struct Child {
    EFI_ARP_PROTOCOL Protocol;
    ArpDouble *Self;
    EFI_HANDLE Handle;
  };
  EFI_HANDLE Controller_;
  BindingRecord Binding_{};
  std::vector<std::unique_ptr<Child>> Children_;

  void Complete(UINT32 Target, const Bytes *Mac)
  {
    // The argument is in host order and the pending targets in network order, so one swap here
    // lets the loop compare directly.
    const UINT32 Wire = ByteSwap32(Target);
    for (size_t Index = 0; Index < Pending.size(); Index++) {
      if (Pending[Index].Target != Wire) {
        continue;
      }
      // A copy, since the erase destroys the element before its event is signalled.
      Request R = Pending[Index];
      Pending.erase(Pending.begin() + (ptrdiff_t)Index);
      Index--;
      if (Mac != NULL) {
        std::memcpy(R.Mac->Addr, Mac->data(), Mac->size());
      }
      gBS->SignalEvent(R.Event);
    }
    RunDeferred();
  }
  static ArpDouble &Of(EFI_SERVICE_BINDING_PROTOCOL *This) { return *reinterpret_cast<BindingRecord *>(This)->Self; }
  static ArpDouble &Of(EFI_ARP_PROTOCOL *This) { return *reinterpret_cast<Child *>(This)->Self; }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Handle)
  {
    ArpDouble &A = Of(This);
    if (A.CreateFailures > 0) {
      A.CreateFailures--;
      return EFI_OUT_OF_RESOURCES;
    }
    // Value-initialised, so Handle starts as null and the install below creates a new handle for
    // the child.
    auto C = std::make_unique<Child>();
    C->Self = &A;
    C->Protocol.Configure = Configure;
    C->Protocol.Request = RequestMember;
    C->Protocol.Cancel = CancelMember;
    EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&C->Handle, &gEfiArpProtocolGuid, &C->Protocol, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Handle = C->Handle;
    // The child is listed only after its protocol is installed; on the failure path above it is
    // simply freed.
    A.Children_.push_back(std::move(C));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Handle)
  {
    ArpDouble &A = Of(This);
    for (size_t Index = 0; Index < A.Children_.size(); Index++) {
      if (A.Children_[Index]->Handle == Handle) {
        // Uninstalled before the erase, which frees the memory the protocol lives in.
        EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiArpProtocolGuid, &A.Children_[Index]->Protocol,
                                                           nullptr),
                  EFI_SUCCESS);
        A.Children_.erase(A.Children_.begin() + (ptrdiff_t)Index);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI Configure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *Config)
  {
    ArpDouble &A = Of(This);
    if (EFI_ERROR(A.ConfigureStatus)) {
      return A.ConfigureStatus;
    }
    UINT32 Station = 0;
    std::memcpy(&Station, Config->StationAddress, 4);
    // The station address arrives in network order and is recorded in host order, so tests can
    // compare it with Ip().
    A.Stations.push_back(ByteSwap32(Station));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI RequestMember(EFI_ARP_PROTOCOL *This, VOID *Target, EFI_EVENT Event, VOID *Mac)
  {
    ArpDouble &A = Of(This);
    UINT32 Wire = 0;
    std::memcpy(&Wire, Target, 4);
    auto Hit = A.Known.find(ByteSwap32(Wire));
    // A known target is answered in the call itself, and its event is not signalled.
    if (Hit != A.Known.end()) {
      std::memcpy(Mac, Hit->second.data(), Hit->second.size());
      return EFI_SUCCESS;
    }
    // Without an event there is no way to report a later answer, so the request is a mere query
    // and nothing is queued.
    if (Event == NULL) {
      return EFI_NOT_READY;
    }
    A.Pending.push_back({Wire, Event, static_cast<EFI_MAC_ADDRESS *>(Mac)});
    A.Requested.push_back(ByteSwap32(Wire));
    return EFI_NOT_READY;
  }
  static EFI_STATUS EFIAPI CancelMember(EFI_ARP_PROTOCOL *This, VOID *Target, EFI_EVENT Event)
  {
    ArpDouble &A = Of(This);
    bool Found = false;
    for (size_t Index = 0; Index < A.Pending.size(); Index++) {
      UINT32 Wire = 0;
      std::memcpy(&Wire, Target, 4);
      // A null event cancels every request for the target, otherwise just the one made with that
      // event. The event is signalled without a MAC, as in GiveUp.
      if (A.Pending[Index].Target == Wire && (Event == NULL || A.Pending[Index].Event == Event)) {
        EFI_EVENT Signal = A.Pending[Index].Event;
        A.Pending.erase(A.Pending.begin() + (ptrdiff_t)Index);
        Index--;
        gBS->SignalEvent(Signal);
        Found = true;
      }
    }
    RunDeferred();
    return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
};

// The managed network service binding of a controller: each child is an MnpDouble.
class MnpServiceDouble {
public:
  // Installs the binding that the IPv4 driver looks for on the controller. The tests take it away
  // again by destroying the double.
  explicit MnpServiceDouble(EFI_HANDLE Controller) : Controller_(Controller)
  {
    Binding_.Binding.CreateChild = CreateChild;
    Binding_.Binding.DestroyChild = DestroyChild;
    Binding_.Self = this;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller_, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                     &Binding_.Binding, nullptr),
              EFI_SUCCESS);
  }
  ~MnpServiceDouble()
  {
    gBS->UninstallMultipleProtocolInterfaces(Controller_, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                             &Binding_.Binding, nullptr);
  }
  struct Child {
    MnpDouble Mnp;
    EFI_HANDLE Handle = nullptr;
  };
  // Held by pointer because a child's address is in the driver's hands; growing the vector must
  // not move it.
  std::vector<std::unique_ptr<Child>> Children;
  // The child the IPv4 service configured for IPv4 frames.
  MnpDouble *Ipv4Child()
  {
    for (auto &C : Children) {
      // Configured is tested first, which guarantees that Configurations has a last element to
      // read.
      if (C->Mnp.Configured && C->Mnp.Configurations.back().ProtocolTypeFilter == 0x0800) {
        return &C->Mnp;
      }
    }
    return nullptr;
  }

private:
  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Binding;
    MnpServiceDouble *Self;
  };
  EFI_HANDLE Controller_;
  BindingRecord Binding_{};

  static MnpServiceDouble &Of(EFI_SERVICE_BINDING_PROTOCOL *This)
  {
    return *reinterpret_cast<BindingRecord *>(This)->Self;
  }
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Handle)
  {
    MnpServiceDouble &S = Of(This);
    auto C = std::make_unique<Child>();
    EFI_STATUS Status =
        gBS->InstallMultipleProtocolInterfaces(&C->Handle, &gEfiManagedNetworkProtocolGuid, C->Mnp.Protocol(), nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Handle = C->Handle;
    S.Children.push_back(std::move(C));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Handle)
  {
    MnpServiceDouble &S = Of(This);
    for (size_t Index = 0; Index < S.Children.size(); Index++) {
      if (S.Children[Index]->Handle == Handle) {
        // If the uninstall fails, the child stays listed and the status goes back to the caller,
        // so the list still matches what is installed.
        EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiManagedNetworkProtocolGuid,
                                                                     S.Children[Index]->Mnp.Protocol(), nullptr);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        // This destroys the MnpDouble as well, so a pointer obtained from Ipv4Child is dead from
        // here on.
        S.Children.erase(S.Children.begin() + (ptrdiff_t)Index);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
};

// A service record with its default interface over the doubles, as Start leaves it.
class LinkFixture : public FirmwareTest {
protected:
  LinkFixture() : Dpc_(B())
  {
    EXPECT_EQ(LocateDeferredCallService(nullptr, St()), EFI_SUCCESS);
    // Taken after the deferred call service is located and before tables and interface are made,
    // so the destructor compares against exactly this state.
    Baseline_ = PoolBlocks();
    // Installing on a null handle creates the controller handle, which the ARP double needs in the
    // next step.
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller, &kControllerGuid, nullptr, nullptr), EFI_SUCCESS);
    Arp = std::make_unique<ArpDouble>(Controller);
    std::memset(&Sb, 0, sizeof(Sb));
    Sb.Signature = IPV4_SERVICE_SIGNATURE;
    // Zeroed list heads are not empty lists; they have to point at themselves before anything
    // walks them or inserts.
    ResetListHead(&Sb.Children);
    ResetListHead(&Sb.Interfaces);
    ResetListHead(&Sb.IgmpGroups);
    InitReassemblyTable(&Sb.ReassemblyTable);
    Sb.Image = gImageHandle;
    Sb.Controller = Controller;
    Sb.Mnp = Mnp.Protocol();
    // The double's 1500-byte packet less the 20-byte IPv4 header, the value the service tests see
    // after Start.
    Sb.MaxPacketSize = 1480;
    Sb.OldMaxPacketSize = 1480;
    Sb.DefaultRouteTable = MakeRoutingTable();
    Sb.DefaultInterface = MakeLinkInterface(Sb.Mnp, Controller, gImageHandle);
    InsertAtListHead(&Sb.Interfaces, &Sb.DefaultInterface->Link);
  }
  ~LinkFixture() override
  {
    // Set before anything is released, so code run by the releases and deferred calls below
    // already finds the service marked as destroyed.
    Sb.State = IPV4_SERVICE_DESTROYED;
    // A test may have released the interface itself and cleared the pointer.
    if (Sb.DefaultInterface != NULL) {
      ReleaseLinkInterface(Sb.DefaultInterface, nullptr);
    }
    FlushReassemblyTable(&Sb.ReassemblyTable);
    ReleaseRoutingTable(Sb.DefaultRouteTable);
    // Queued calls run while the ARP double and the controller still exist, and before the pool is
    // counted.
    RunDeferred();
    Arp.reset();
    gBS->UninstallMultipleProtocolInterfaces(Controller, &kControllerGuid, nullptr, nullptr);
    EXPECT_EQ(PoolBlocks(), Baseline_);
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  // No report from the pool (a free of nothing) since the last look at the reports.
  void ExpectNoPoolReports()
  {
    for (const std::string &Report : Assertions()) {
      EXPECT_EQ(Report.find("MemoryAllocationLib"), std::string::npos) << Report;
    }
  }
  // Gives the default interface an address and a route to its subnet.
  void Configure(UINT32 Address, UINT32 Mask, UINT32 Gateway = 0)
  {
    ASSERT_EQ(AssignInterfaceAddress(Sb.DefaultInterface, Address, Mask), EFI_SUCCESS);
    if (Mask != 0xFFFFFFFFu && Address != 0) {
      ASSERT_EQ(InsertRoute(Sb.DefaultRouteTable, Address & Mask, Mask, 0), EFI_SUCCESS);
    }
    if (Gateway != 0) {
      ASSERT_EQ(InsertRoute(Sb.DefaultRouteTable, 0, 0, Gateway), EFI_SUCCESS);
    }
  }

  // Serves just to bring the controller handle into being: it is installed with a null interface
  // and removed in the destructor.
  static constexpr EFI_GUID kControllerGuid = {
      0x5E1D47A2, 0x90C3, 0x4B6F, {0x8A, 0x21, 0x3C, 0x7D, 0x44, 0x19, 0xE0, 0x5B}};
  // Declared first, so it is built before the other members and destroyed after them, including
  // Mnp, whose destructor still closes events.
  Host::DeferredCallService Dpc_;
  size_t Baseline_ = 0;
  EFI_HANDLE Controller = nullptr;
  MnpDouble Mnp;
  std::unique_ptr<ArpDouble> Arp;
  IPV4_SERVICE_CONTEXT Sb{};
};

} // namespace Host::Test
