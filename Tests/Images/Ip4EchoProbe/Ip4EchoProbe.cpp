// Echoes UDP datagrams through two children of the first IPv4 service, as its load
// options say: "ADDRESS MASK GROUP SECONDS". Both children take ADDRESS/MASK (so they
// share one interface); the receiving one accepts broadcasts and joins GROUP, the
// sending one answers each datagram to its source, ports swapped, the UDP header and
// the data as two fragments. Prints "echo ready", then for each datagram "echo LENGTH
// from SOURCE to DESTINATION sent STATUS", and "echo done" after SECONDS.
#include "TestImageLib.h"

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/LoadedImage.h>

namespace {

// Runs a UDP echo directly on IPv4, with no UDP driver between. The entry function parses the
// options, sets up the two children and the deadline timer, and hands them to Serve. Serve takes
// one datagram at a time and passes it to Answer, which builds the reply and waits for its
// transmission. The received buffers go back to the driver only after that.
constexpr UINTN kMaxWords = 8;
// SetTimer counts in units of 100 ns, so ten million make a second.
constexpr UINT64 kSecond = 10000000;
constexpr UINT8 kUdp = 17;
constexpr UINT32 kUdpHeader = 8;

// The fields start out null so that DropChild can be called for a child that was made only in part
// or not at all.
struct Child {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
};

// A failure after CreateChild leaves Handle set, so the caller owes a DropChild in that case too.
EFI_STATUS MakeChild(EFI_SERVICE_BINDING_PROTOCOL *Binding, Child *Made)
{
  Made->Binding = Binding;
  // Handle is null here, which makes CreateChild produce a new handle instead of adding to an
  // existing one.
  EFI_STATUS Status = Binding->CreateChild(Binding, &Made->Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->HandleProtocol(Made->Handle, const_cast<EFI_GUID *>(&gEfiIp4ProtocolGuid), (VOID **)&Made->Ip4);
}

VOID DropChild(Child *Made)
{
  if (Made->Ip4 != nullptr) {
    // A null configuration resets the instance and aborts tokens still queued on it, before the
    // child goes away.
    Made->Ip4->Configure(Made->Ip4, nullptr);
  }
  if (Made->Handle != nullptr) {
    Made->Binding->DestroyChild(Made->Binding, Made->Handle);
  }
}

// Index of the event that came: 0 Event, 1 the deadline.
UINTN WaitEither(EFI_EVENT Event, EFI_EVENT Deadline)
{
  // WaitForEvent checks the array from the front, so the event wins when both are signaled.
  EFI_EVENT Both[2] = {Event, Deadline};
  // Starting at 1 makes a wait that fails without writing the index count as the deadline.
  UINTN Index = 1;
  gBS->WaitForEvent(2, Both, &Index);
  return Index;
}

// The answer to one datagram: its UDP ports swapped, the data behind, to its source.
EFI_STATUS Answer(EFI_IP4_PROTOCOL *Sender, const EFI_IP4_RECEIVE_DATA *Rx, EFI_EVENT Deadline)
{
  // The fragments are gathered into one block, so the UDP header can be read even when it is split
  // between them. The caller must have checked that DataLength covers the 8 header bytes.
  UINT8 *Copy = (UINT8 *)PoolAlloc(Rx->DataLength);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 At = 0;
  for (UINT32 Index = 0; Index < Rx->FragmentCount; Index++) {
    CopyBuffer(Copy + At, Rx->FragmentTable[Index].FragmentBuffer, Rx->FragmentTable[Index].FragmentLength);
    At += Rx->FragmentTable[Index].FragmentLength;
  }
  UINT8 Header[kUdpHeader];
  // Bytes 0-1 hold the source port, 2-3 the destination port and 4-5 the length, which stays the
  // same because the data does.
  CopyBuffer(Header, Copy + 2, 2);
  CopyBuffer(Header + 2, Copy, 2);
  CopyBuffer(Header + 4, Copy + 4, 2);
  // In UDP over IPv4 a zero checksum says that none was computed.
  Header[6] = 0;
  Header[7] = 0;

  // The transmit structure ends in a one-entry fragment table; the extra room behind it holds the
  // second entry. The zeroed rest means no options and no override data.
  UINT8 Storage[sizeof(EFI_IP4_TRANSMIT_DATA) + sizeof(EFI_IP4_FRAGMENT_DATA)] = {};
  EFI_IP4_TRANSMIT_DATA *Tx = (EFI_IP4_TRANSMIT_DATA *)Storage;
  CopyBuffer(&Tx->DestinationAddress, &Rx->Header->SourceAddress, sizeof(EFI_IPv4_ADDRESS));
  // The two fragments must add up to this total: 108 bytes go out as 8 of header and 100 of data.
  Tx->TotalDataLength = Rx->DataLength;
  Tx->FragmentCount = 2;
  Tx->FragmentTable[0].FragmentLength = kUdpHeader;
  Tx->FragmentTable[0].FragmentBuffer = Header;
  Tx->FragmentTable[1].FragmentLength = Rx->DataLength - kUdpHeader;
  Tx->FragmentTable[1].FragmentBuffer = Copy + kUdpHeader;
  EFI_IP4_COMPLETION_TOKEN Token = {};
  EFI_STATUS Status = gBS->CreateEvent(0, 0, nullptr, nullptr, &Token.Event);
  if (EFI_ERROR(Status)) {
    PoolFree(Copy);
    return Status;
  }
  Token.Packet.TxData = Tx;
  Status = Sender->Transmit(Sender, &Token);
  if (!EFI_ERROR(Status)) {
    // The token refers to Header and Storage on this stack and to Copy, so the method must not
    // return before the token has completed or been cancelled.
    if (WaitEither(Token.Event, Deadline) == 0) {
      Status = Token.Status;
    } else {
      Sender->Cancel(Sender, &Token);
      Status = EFI_TIMEOUT;
    }
  }
  gBS->CloseEvent(Token.Event);
  PoolFree(Copy);
  return Status;
}

// One token and one event serve all rounds; the wait clears the event, so the token can be queued
// again. A refused receive, a token completed with an error or the deadline seen here ends the
// loop.
VOID Serve(EFI_IP4_PROTOCOL *Receiver, EFI_IP4_PROTOCOL *Sender, EFI_EVENT Deadline)
{
  EFI_IP4_COMPLETION_TOKEN Token = {};
  if (EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &Token.Event))) {
    return;
  }
  for (;;) {
    EFI_STATUS Status = Receiver->Receive(Receiver, &Token);
    if (EFI_ERROR(Status)) {
      Say(u"echo receive %r\r\n", Status);
      break;
    }
    if (WaitEither(Token.Event, Deadline) != 0) {
      Receiver->Cancel(Receiver, &Token);
      break;
    }
    const EFI_IP4_RECEIVE_DATA *Rx = Token.Packet.RxData;
    if (EFI_ERROR(Token.Status) || Rx == nullptr) {
      Say(u"echo received %r\r\n", Token.Status);
      break;
    }
    const UINT8 *Src = Rx->Header->SourceAddress.Addr;
    const UINT8 *Dst = Rx->Header->DestinationAddress.Addr;
    // Answer subtracts the header length from DataLength, so a shorter datagram must not reach it.
    const EFI_STATUS Sent = Rx->DataLength >= kUdpHeader ? Answer(Sender, Rx, Deadline) : EFI_BAD_BUFFER_SIZE;
    Say(u"echo %u from %u.%u.%u.%u to %u.%u.%u.%u sent %r\r\n", Rx->DataLength - kUdpHeader, Src[0], Src[1], Src[2],
        Src[3], Dst[0], Dst[1], Dst[2], Dst[3], Sent);
    // Hands the datagram back to the driver. Rx, Src and Dst point into it, so this comes after
    // their last use.
    gBS->SignalEvent(Rx->RecycleSignal);
  }
  gBS->CloseEvent(Token.Event);
}

} // namespace

EFI_STATUS EFIAPI Ip4EchoProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded->LoadOptions == nullptr) {
    Say(u"echo no options\r\n");
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Words[kMaxWords];
  // LoadOptionsSize counts bytes; the division turns it into characters.
  const UINTN Count =
      SplitWords((CHAR16 *)Loaded->LoadOptions, Loaded->LoadOptionsSize / sizeof(CHAR16), Words, kMaxWords);
  EFI_IP4_CONFIG_DATA Config = {};
  EFI_IPv4_ADDRESS Group;
  UINTN Seconds = 0;
  // The first word is the image's own name.
  if (Count != 5 || !ParseIpv4(Words[1], Config.StationAddress.Addr) || !ParseIpv4(Words[2], Config.SubnetMask.Addr) ||
      !ParseIpv4(Words[3], Group.Addr) || EFI_ERROR(StrDecimalToUintnS(Words[4], nullptr, &Seconds))) {
    Say(u"echo bad options\r\n");
    return EFI_INVALID_PARAMETER;
  }
  UINTN Handles = 0;
  EFI_HANDLE *Buffer = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiIp4ServiceBindingProtocolGuid), nullptr,
                                   &Handles, &Buffer);
  if (EFI_ERROR(Status) || Handles == 0) {
    Say(u"echo no IPv4 service\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  Status =
      gBS->HandleProtocol(Buffer[0], const_cast<EFI_GUID *>(&gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Binding);
  // Freed before the status check, so both outcomes release the array.
  gBS->FreePool(Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Child Receiver;
  Child Sender;
  // This protocol number selects what the receiver gets and also marks what the sender transmits.
  Config.DefaultProtocol = kUdp;
  Config.TimeToLive = 64;
  Config.AcceptBroadcast = TRUE;
  // From here a step runs only while Status is a success, so the first failure skips the rest and
  // still reaches the clean-up.
  Status = MakeChild(Binding, &Receiver);
  if (!EFI_ERROR(Status)) {
    Status = Receiver.Ip4->Configure(Receiver.Ip4, &Config);
  }
  if (!EFI_ERROR(Status)) {
    Status = Receiver.Ip4->Groups(Receiver.Ip4, TRUE, &Group);
  }
  Config.AcceptBroadcast = FALSE;
  if (!EFI_ERROR(Status)) {
    Status = MakeChild(Binding, &Sender);
  }
  if (!EFI_ERROR(Status)) {
    Status = Sender.Ip4->Configure(Sender.Ip4, &Config);
  }
  EFI_EVENT Deadline = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Deadline);
  }
  if (!EFI_ERROR(Status)) {
    // With SECONDS 30 this is 300000000 units, counted from this call.
    Status = gBS->SetTimer(Deadline, TimerRelative, Seconds * kSecond);
  }
  if (EFI_ERROR(Status)) {
    Say(u"echo set-up %r\r\n", Status);
  } else {
    Say(u"echo ready\r\n");
    Serve(Receiver.Ip4, Sender.Ip4, Deadline);
    Say(u"echo done\r\n");
  }
  if (Deadline != nullptr) {
    gBS->CloseEvent(Deadline);
  }
  DropChild(&Sender);
  DropChild(&Receiver);
  // Serve reports its failures only as text, so a run that got that far returns success.
  return Status;
}
