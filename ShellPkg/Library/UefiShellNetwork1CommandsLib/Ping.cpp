// ping: ICMP echo requests to one target through an IPv4 (or, hidden, IPv6) child of a
// configured interface, replies matched by sequence number and send tick, round trips
// measured with a millisecond tick of the command's own.
#include "UefiShellNetwork1CommandsLib.h"
#include "UefiShellNetwork1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/Ip6.h>
#include <Protocol/Ip6Config.h>
#include <Protocol/ServiceBinding.h>

namespace {

constexpr UINT32 PING_SIGNATURE = SIGNATURE_32('P', 'i', 'n', 'g');
constexpr UINT32 PING_IP_CHOICE_IP4 = 1;
constexpr UINT32 PING_IP_CHOICE_IP6 = 2;
constexpr UINTN PING_DEFAULT_COUNT = 10;
// Keeps the sequence numbers and the 16-bit counters of the session, which run up to the request
// count, well below 65535.
constexpr UINTN PING_MAX_COUNT = 10000;
constexpr UINT32 PING_DEFAULT_SIZE = 16;
// Larger than the 12 header bytes, so BuildEchoMessage can write its fields without checking the
// buffer size.
constexpr UINT32 PING_MIN_SIZE = 16;
constexpr UINT32 PING_MAX_SIZE = 32768;
constexpr UINT32 PING_TIMEOUT_MS = 5000;
// Timer intervals are in units of 100 ns: 10,000,000 of them make a second and 10,000 a
// millisecond.
constexpr UINT64 ONE_SECOND = 10000000;
constexpr UINT64 ONE_MILLISECOND = 10000;
constexpr UINT8 ICMP_V4_ECHO_REQUEST = 8;
constexpr UINT8 ICMP_V4_ECHO_REPLY = 0;
constexpr UINT8 ICMP_V6_ECHO_REQUEST = 128;
constexpr UINT8 ICMP_V6_ECHO_REPLY = 129;
constexpr UINT8 IP6_ICMP = 58;
// Type, code, checksum, identifier, sequence number and send tick.
constexpr UINT32 ECHO_HEADER_SIZE = 12;

constexpr PARAM_DEFINITION mPingParams[] = {{u"-l", PARAM_KIND_VALUE},   {u"-n", PARAM_KIND_VALUE},
                                            {u"-s", PARAM_KIND_VALUE},   {u"-_s", PARAM_KIND_VALUE},
                                            {u"-_ip6", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// The members of the child's IP protocol the run calls; IPv4 and IPv6 share their shape
// but for the token type, which the run casts.
struct PING_IP_PROTOCOL_POINTERS {
  EFI_STATUS(EFIAPI *Transmit)(VOID *This, VOID *Token);
  EFI_STATUS(EFIAPI *Receive)(VOID *This, VOID *Token);
  EFI_STATUS(EFIAPI *Cancel)(VOID *This, VOID *Token);
  EFI_STATUS(EFIAPI *Poll)(VOID *This);
};

// The completion token of either protocol: event, status, packet.
struct PING_IP_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  VOID *Packet;
};
// The run hands its own token type to both drivers through casts, so a difference in size must
// stop the build.
static_assert(sizeof(PING_IP_COMPLETION_TOKEN) == sizeof(EFI_IP4_COMPLETION_TOKEN), "token layout");
static_assert(sizeof(PING_IP_COMPLETION_TOKEN) == sizeof(EFI_IP6_COMPLETION_TOKEN), "token layout");

// State of one run, shared between the main loop in RunPing and the event callbacks, which receive
// it as their context. It is allocated zeroed, and CleanUpSession reads a null handle, event or
// pointer as "never created".
struct PING_SESSION {
  UINT32 Signature;
  EFI_HANDLE NicHandle;
  EFI_HANDLE IpChildHandle;
  EFI_EVENT SendTimer;
  // How many milliseconds one TickCount step really lasts, as measured by MeasureStallsPerTick; 0
  // there means the measurement failed.
  UINT32 TickPeriodMs;
  volatile UINT32 TickCount;
  EFI_EVENT RttTimer;
  // EFI_NOT_READY keeps the main loop polling. The callbacks end the run by storing another value:
  // success once all requests are settled, timeout when the last one was given up, aborted when
  // receiving failed.
  volatile EFI_STATUS Status;
  LIST_LINK PendingList;
  // Counts settled requests, both answered and given up. The true number of replies is RxCount
  // minus FailedCount.
  UINT16 RxCount;
  UINT16 TxCount;
  UINT64 RttSum;
  // Starts at the largest 64-bit value so that the first reply replaces it; meaningless until a
  // reply has arrived.
  UINT64 RttMin;
  UINT64 RttMax;
  UINT32 SendNumber;
  UINT32 BufferSize;
  UINT32 IpChoice;
  PING_IP_PROTOCOL_POINTERS ProtocolPointers;
  VOID *IpProtocol;
  // Sized for IPv6. An IPv4 address uses the first 4 bytes and leaves the others zero.
  UINT8 SrcAddress[16];
  UINT8 DstAddress[16];
  PING_IP_COMPLETION_TOKEN RxToken;
  UINT16 FailedCount;
};

// One echo request that has been neither answered nor given up. It owns its token, and through it
// the transmit data and the message buffer.
struct PING_PENDING_REQUEST {
  LIST_LINK Link;
  UINT16 SequenceNumber;
  // Also sent inside the message, so a reply must match both this and the sequence number.
  UINT32 SendTick;
  PING_IP_COMPLETION_TOKEN *Token;
};

// The target and source texts as typed; valid while the command runs.
const CHAR16 *mTargetText = nullptr;
const CHAR16 *mSourceText = nullptr;

const EFI_GUID *ServiceBindingGuid(UINT32 IpChoice)
{
  return IpChoice == PING_IP_CHOICE_IP6 ? &gEfiIp6ServiceBindingProtocolGuid : &gEfiIp4ServiceBindingProtocolGuid;
}

const EFI_GUID *IpProtocolGuid(UINT32 IpChoice)
{
  return IpChoice == PING_IP_CHOICE_IP6 ? &gEfiIp6ProtocolGuid : &gEfiIp4ProtocolGuid;
}

UINTN AddressSize(UINT32 IpChoice)
{
  return IpChoice == PING_IP_CHOICE_IP6 ? sizeof(EFI_IPv6_ADDRESS) : sizeof(EFI_IPv4_ADDRESS);
}

// Looks at 4 or 16 bytes depending on the protocol, so unused bytes of an IPv4 address do not
// matter.
BOOLEAN IsUnspecified(const UINT8 *Address, UINT32 IpChoice)
{
  for (UINTN Index = 0; Index < AddressSize(IpChoice); Index++) {
    if (Address[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsLinkLocalIp4(const UINT8 *Address)
{
  return (BOOLEAN)(Address[0] == 169 && Address[1] == 254 && Address[2] != 0 && Address[2] != 255);
}

BOOLEAN IsLinkLocalTarget(const UINT8 *Address, UINT32 IpChoice)
{
  if (IpChoice == PING_IP_CHOICE_IP6) {
    return IsLinkLocalIpv6(reinterpret_cast<const EFI_IPv6_ADDRESS *>(Address));
  }
  return IsLinkLocalIp4(Address);
}

BOOLEAN IsMulticastTarget(const UINT8 *Address, UINT32 IpChoice)
{
  if (IpChoice == PING_IP_CHOICE_IP6) {
    return (BOOLEAN)(Address[0] == 0xFF);
  }
  return (BOOLEAN)(Address[0] >= 224 && Address[0] <= 239);
}

EFI_STATUS TextToAddress(const CHAR16 *Text, UINT32 IpChoice, UINT8 *Address)
{
  // Clears the full 16 bytes, since the IPv4 parser is given room for just the first 4.
  ZeroBuffer(Address, 16);
  if (IpChoice == PING_IP_CHOICE_IP6) {
    return TextToIpv6(Text, reinterpret_cast<EFI_IPv6_ADDRESS *>(Address));
  }
  return TextToIpv4(Text, reinterpret_cast<EFI_IPv4_ADDRESS *>(Address));
}

// --- RTT clock ---------------------------------------------------------------------------

VOID EFIAPI CountTick(EFI_EVENT Event, VOID *Context)
{
  volatile UINT32 *Counter = static_cast<volatile UINT32 *>(Context);
  *Counter = *Counter + 1;
}

// The milliseconds of one RTT tick: 1-ms stalls counted over ten ticks of a 1-ms timer,
// at least one.
UINT32 MeasureStallsPerTick(VOID)
{
  volatile UINT32 Ticks = 0;
  EFI_EVENT Timer = nullptr;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountTick, const_cast<UINT32 *>(&Ticks), &Timer);
  if (EFI_ERROR(Status)) {
    return 0;
  }
  // Holds back callback-level notifications that would stretch the measurement. CountTick runs at
  // the higher TPL_NOTIFY and still gets through; at that level or above, Ticks would not advance
  // and the loop below would not end.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  Status = gBS->SetTimer(Timer, TimerPeriodic, ONE_MILLISECOND);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(Timer);
    gBS->RestoreTPL(OldTpl);
    return 0;
  }
  UINT32 Stalls = 0;
  // The timer is asked for 1 ms but fires no faster than the firmware's own clock. If that runs
  // every 10 ms, about 100 stalls pass during 10 ticks and the result is 10 ms per tick.
  while (Ticks < 10) {
    gBS->Stall(1000);
    Stalls++;
  }
  gBS->RestoreTPL(OldTpl);
  gBS->SetTimer(Timer, TimerCancel, 0);
  gBS->CloseEvent(Timer);
  // A stall that oversleeps on a busy machine lets more than one tick pass; the tick is
  // then no longer than a stall, and one millisecond is the clock's resolution.
  return MAX(Stalls / Ticks, 1U);
}

// Measures first, then starts the clock for the run. On failure RttTimer is null again, which is
// what StopRttTimer checks.
EFI_STATUS StartRttTimer(PING_SESSION *Session)
{
  Session->TickPeriodMs = MeasureStallsPerTick();
  if (Session->TickPeriodMs == 0) {
    return EFI_ABORTED;
  }
  // Cleared before the timer starts, so send ticks count from zero.
  Session->TickCount = 0;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountTick,
                                       const_cast<UINT32 *>(&Session->TickCount), &Session->RttTimer);
  if (EFI_ERROR(Status)) {
    Session->RttTimer = nullptr;
    return Status;
  }
  Status = gBS->SetTimer(Session->RttTimer, TimerPeriodic, ONE_MILLISECOND);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(Session->RttTimer);
    Session->RttTimer = nullptr;
  }
  return Status;
}

VOID StopRttTimer(PING_SESSION *Session)
{
  if (Session->RttTimer != NULL) {
    gBS->SetTimer(Session->RttTimer, TimerCancel, 0);
    gBS->CloseEvent(Session->RttTimer);
    Session->RttTimer = nullptr;
  }
}

// Converts a tick difference to milliseconds: sent at tick 230, now 250, with 10 ms per tick,
// gives 200.
UINT32 ElapsedMs(const PING_SESSION *Session, UINT32 SendTick)
{
  const UINT32 Now = Session->TickCount;
  // A send tick ahead of the counter would make the unsigned subtraction wrap to a huge time and
  // expire the request at once, so it counts as no time elapsed.
  if (Now < SendTick) {
    return 0;
  }
  return (Now - SendTick) * Session->TickPeriodMs;
}

// --- requests ----------------------------------------------------------------------------

VOID EFIAPI IgnoreTransmitDone(EFI_EVENT Event, VOID *Context) {}

// Copes with partly built requests, as the error paths of TransmitEchoRequest need: token, event
// and packet may each be missing. A linked request has to be taken off PendingList first, which
// this function does not do.
VOID FreeRequest(PING_SESSION *Session, PING_PENDING_REQUEST *Request)
{
  PING_IP_COMPLETION_TOKEN *Token = Request->Token;
  if (Token != NULL) {
    if (Token->Event != NULL) {
      gBS->CloseEvent(Token->Event);
    }
    if (Session->IpChoice == PING_IP_CHOICE_IP6) {
      auto *TxData = static_cast<EFI_IP6_TRANSMIT_DATA *>(Token->Packet);
      if (TxData != NULL) {
        FreeIfSet(TxData->OverrideData);
        FreeIfSet(TxData->ExtHdrs);
        // The message from BuildEchoMessage hangs in the first fragment and is released here, not
        // separately.
        for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
          FreeIfSet(TxData->FragmentTable[Index].FragmentBuffer);
        }
        PoolFree(TxData);
      }
    } else {
      auto *TxData = static_cast<EFI_IP4_TRANSMIT_DATA *>(Token->Packet);
      if (TxData != NULL) {
        FreeIfSet(TxData->OverrideData);
        for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
          FreeIfSet(TxData->FragmentTable[Index].FragmentBuffer);
        }
        PoolFree(TxData);
      }
    }
    PoolFree(Token);
  }
  PoolFree(Request);
}

// The echo message: type, code, checksum, identifier 0, then the sequence number and the
// send tick in processor order, then zeros.
UINT8 *BuildEchoMessage(const PING_SESSION *Session, UINT16 SequenceNumber, UINT32 SendTick)
{
  UINT8 *Message = static_cast<UINT8 *>(PoolAllocZeroed(Session->BufferSize));
  if (Message == NULL) {
    return nullptr;
  }
  const BOOLEAN Ip6 = (BOOLEAN)(Session->IpChoice == PING_IP_CHOICE_IP6);
  Message[0] = Ip6 ? ICMP_V6_ECHO_REQUEST : ICMP_V4_ECHO_REQUEST;
  // The two copies fill bytes 6 to 7 and 8 to 11. Processor order is enough because the target
  // echoes the bytes unchanged and AcceptEchoReply reads them back the same way.
  CopyBuffer(&Message[6], &SequenceNumber, sizeof(SequenceNumber));
  CopyBuffer(&Message[8], &SendTick, sizeof(SendTick));
  // Calculated last, over the finished message with its checksum field still zero; a later change
  // to the message would invalidate it. The ICMPv6 checksum also covers a pseudo-header with the
  // IP addresses, so for IPv6 the field is left at zero here.
  if (!Ip6) {
    const UINT16 Checksum = (UINT16)~BlockChecksum(Message, Session->BufferSize);
    CopyBuffer(&Message[2], &Checksum, sizeof(Checksum));
  }
  return Message;
}

// Wraps the message as a single fragment, which fits the one table entry the structure already
// contains. On failure it returns null and the message still belongs to the caller.
VOID *BuildTransmitData(const PING_SESSION *Session, UINT8 *Message)
{
  if (Session->IpChoice == PING_IP_CHOICE_IP6) {
    auto *TxData = static_cast<EFI_IP6_TRANSMIT_DATA *>(PoolAllocZeroed(sizeof(EFI_IP6_TRANSMIT_DATA)));
    if (TxData != NULL) {
      // No destination is set for IPv6: a zero address makes the child send to the destination
      // given in ConfigureChild. The IPv4 child has none configured, so that branch names the
      // target in each packet.
      TxData->DataLength = Session->BufferSize;
      TxData->FragmentCount = 1;
      TxData->FragmentTable[0].FragmentLength = Session->BufferSize;
      TxData->FragmentTable[0].FragmentBuffer = Message;
    }
    return TxData;
  }
  auto *TxData = static_cast<EFI_IP4_TRANSMIT_DATA *>(PoolAllocZeroed(sizeof(EFI_IP4_TRANSMIT_DATA)));
  if (TxData != NULL) {
    CopyBuffer(&TxData->DestinationAddress, Session->DstAddress, sizeof(EFI_IPv4_ADDRESS));
    TxData->TotalDataLength = Session->BufferSize;
    TxData->FragmentCount = 1;
    TxData->FragmentTable[0].FragmentLength = Session->BufferSize;
    TxData->FragmentTable[0].FragmentBuffer = Message;
  }
  return TxData;
}

// Builds and sends one request. On failure everything is released and TxCount stays as it was, so
// the next attempt uses the same sequence number.
EFI_STATUS TransmitEchoRequest(PING_SESSION *Session)
{
  auto *Request = static_cast<PING_PENDING_REQUEST *>(PoolAllocZeroed(sizeof(PING_PENDING_REQUEST)));
  if (Request == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Request->SendTick = Session->TickCount;
  // Numbers start at 1, as TxCount counts the requests sent before this one.
  Request->SequenceNumber = (UINT16)(Session->TxCount + 1);
  Request->Token = static_cast<PING_IP_COMPLETION_TOKEN *>(PoolAllocZeroed(sizeof(PING_IP_COMPLETION_TOKEN)));
  if (Request->Token == NULL) {
    FreeRequest(Session, Request);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Message = BuildEchoMessage(Session, Request->SequenceNumber, Request->SendTick);
  if (Message == NULL) {
    FreeRequest(Session, Request);
    return EFI_OUT_OF_RESOURCES;
  }
  Request->Token->Packet = BuildTransmitData(Session, Message);
  if (Request->Token->Packet == NULL) {
    // The message is not attached to the token yet, so FreeRequest could not find it.
    PoolFree(Message);
    FreeRequest(Session, Request);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreTransmitDone, nullptr, &Request->Token->Event);
  if (EFI_ERROR(Status)) {
    Request->Token->Event = nullptr;
    FreeRequest(Session, Request);
    return EFI_OUT_OF_RESOURCES;
  }
  // An error value stands in until the driver completes the token; GiveUpLateRequests reads it to
  // learn whether the transmission is still outstanding.
  Request->Token->Status = EFI_ABORTED;
  // Linked before Transmit, because a reply may be handled before this function continues and must
  // find its request on the list.
  InsertAtListTail(&Session->PendingList, &Request->Link);
  Status = Session->ProtocolPointers.Transmit(Session->IpProtocol, Request->Token);
  if (EFI_ERROR(Status)) {
    UnlinkNode(&Request->Link);
    FreeRequest(Session, Request);
    return Status;
  }
  Session->TxCount++;
  return EFI_SUCCESS;
}

// --- replies -----------------------------------------------------------------------------

// The first Length bytes of the received data, gathered across its fragments; FALSE when
// the fragments hold fewer.
BOOLEAN GatherReplyBytes(const EFI_IP4_FRAGMENT_DATA *Fragments, UINT32 FragmentCount, UINT8 *Out, UINT32 Length)
{
  // With fragments of 8 and 20 bytes and a Length of 12, the first pass takes 8 bytes and the
  // second the missing 4. Done never exceeds Length, so Out cannot overflow.
  UINT32 Done = 0;
  for (UINT32 Index = 0; Index < FragmentCount && Done < Length; Index++) {
    const UINT32 Take = MIN(Fragments[Index].FragmentLength, Length - Done);
    if (Take != 0 && Fragments[Index].FragmentBuffer == NULL) {
      return FALSE;
    }
    CopyBuffer(&Out[Done], Fragments[Index].FragmentBuffer, Take);
    Done += Take;
  }
  return (BOOLEAN)(Done == Length);
}

PING_PENDING_REQUEST *FindPendingRequest(PING_SESSION *Session, UINT16 SequenceNumber, UINT32 SendTick)
{
  // The run's own list, built and taken apart only here; checked once, then followed.
  FOR_EACH_LINK_CHECKED(Link, &Session->PendingList) {
    PING_PENDING_REQUEST *Request = BASE_CR(Link, PING_PENDING_REQUEST, Link);
    // The message identifier is 0 in all requests and tells nothing apart. Requiring the tick as
    // well rejects a reply to an earlier run that happens to carry the same number.
    if (Request->SequenceNumber == SequenceNumber && Request->SendTick == SendTick) {
      return Request;
    }
  }
  return nullptr;
}

// Matches one reply; TRUE when it answered a pending request, which is then done.
BOOLEAN AcceptEchoReply(PING_SESSION *Session, VOID *RxData, UINT32 *DataLength, UINT16 *SequenceNumber,
                        UINT8 *HopLimit)
{
  UINT32 FragmentCount = 0;
  const EFI_IP4_FRAGMENT_DATA *Fragments = nullptr;
  // Replies to a multicast ping come from the members' own addresses, so the source check is
  // waived for such a target.
  BOOLEAN FromTarget = IsMulticastTarget(Session->DstAddress, Session->IpChoice);
  UINT8 ReplyType = 0;
  *HopLimit = 0;
  if (Session->IpChoice == PING_IP_CHOICE_IP6) {
    auto *Data = static_cast<EFI_IP6_RECEIVE_DATA *>(RxData);
    // The next-header field must name ICMPv6 directly; a packet with an extension header in front
    // is not accepted.
    if (Data->Header == NULL || Data->Header->NextHeader != IP6_ICMP) {
      return FALSE;
    }
    FromTarget = (BOOLEAN)(FromTarget || CompareBuffer(&Data->Header->SourceAddress, Session->DstAddress,
                                                       sizeof(EFI_IPv6_ADDRESS)) == 0);
    *HopLimit = Data->Header->HopLimit;
    *DataLength = Data->DataLength;
    FragmentCount = Data->FragmentCount;
    Fragments = reinterpret_cast<const EFI_IP4_FRAGMENT_DATA *>(Data->FragmentTable);
    ReplyType = ICMP_V6_ECHO_REPLY;
  } else {
    auto *Data = static_cast<EFI_IP4_RECEIVE_DATA *>(RxData);
    // Without a header the source is unknown, and FromTarget keeps the multicast answer: such a
    // packet is refused for a single-host target.
    if (Data->Header != NULL) {
      FromTarget = (BOOLEAN)(FromTarget || CompareBuffer(&Data->Header->SourceAddress, Session->DstAddress,
                                                         sizeof(EFI_IPv4_ADDRESS)) == 0);
    }
    *DataLength = Data->DataLength;
    FragmentCount = Data->FragmentCount;
    Fragments = Data->FragmentTable;
    ReplyType = ICMP_V4_ECHO_REPLY;
  }
  // The length first: only then are the echo fields known to be there, in whichever
  // fragments they came.
  if (!FromTarget || *DataLength != Session->BufferSize) {
    return FALSE;
  }
  UINT8 Echo[ECHO_HEADER_SIZE];
  if (!GatherReplyBytes(Fragments, FragmentCount, Echo, ECHO_HEADER_SIZE)) {
    return FALSE;
  }
  if (Echo[0] != ReplyType || Echo[1] != 0) {
    return FALSE;
  }
  UINT32 SendTick = 0;
  CopyBuffer(SequenceNumber, &Echo[6], sizeof(*SequenceNumber));
  CopyBuffer(&SendTick, &Echo[8], sizeof(SendTick));
  PING_PENDING_REQUEST *Request = FindPendingRequest(Session, *SequenceNumber, SendTick);
  // Also the fate of a duplicate or late reply: its request has already left the list, so it is
  // neither counted nor printed. For a multicast target this means one counted reply per request.
  if (Request == NULL) {
    return FALSE;
  }
  UnlinkNode(&Request->Link);
  FreeRequest(Session, Request);
  Session->RxCount++;

  // Works on the local copy of the tick, since the request has just been freed.
  const UINT32 Rtt = ElapsedMs(Session, SendTick);
  Session->RttSum += Rtt;
  Session->RttMin = MIN(Session->RttMin, (UINT64)Rtt);
  Session->RttMax = MAX(Session->RttMax, (UINT64)Rtt);
  // Prints the time as a range from Rtt to Rtt plus one tick, because the clock cannot resolve
  // anything finer: 20 ms with a 10 ms tick is shown as 20 and 30.
  NETWORK1_PRINT(STR_PING_REPLY_INFO, *DataLength, mTargetText, *SequenceNumber, *HopLimit, Rtt,
                 Rtt + Session->TickPeriodMs);
  return TRUE;
}

EFI_EVENT RecycleSignalOf(const PING_SESSION *Session, VOID *RxData)
{
  if (Session->IpChoice == PING_IP_CHOICE_IP6) {
    return static_cast<EFI_IP6_RECEIVE_DATA *>(RxData)->RecycleSignal;
  }
  return static_cast<EFI_IP4_RECEIVE_DATA *>(RxData)->RecycleSignal;
}

// Asks for the next reply; a failure ends the run.
VOID RearmReceive(PING_SESSION *Session)
{
  // Both fields are reset so that a completion without data can be recognized by its null packet
  // rather than by a stale pointer to recycled data.
  Session->RxToken.Status = EFI_ABORTED;
  Session->RxToken.Packet = nullptr;
  const EFI_STATUS Status = Session->ProtocolPointers.Receive(Session->IpProtocol, &Session->RxToken);
  if (EFI_ERROR(Status)) {
    NETWORK1_PRINT(STR_PING_RECEIVE, Status);
    Session->Status = EFI_ABORTED;
  }
}

// Runs each time the receive token completes. It judges the packet, hands the buffer back, and
// then either ends the run or asks for the next packet.
VOID EFIAPI HandleEchoReply(EFI_EVENT Event, VOID *Context)
{
  auto *Session = static_cast<PING_SESSION *>(Context);
  if (Session == NULL || Session->Status == EFI_ABORTED || Session->Signature != PING_SIGNATURE) {
    return;
  }
  VOID *RxData = Session->RxToken.Packet;
  if (RxData == NULL) {
    // A completion without data (an error) must not end reception while the run goes on.
    if (Session->Status == EFI_NOT_READY) {
      RearmReceive(Session);
    }
    return;
  }
  UINT32 DataLength = 0;
  UINT16 SequenceNumber = 0;
  UINT8 HopLimit = 0;
  // The result is not needed: an accepted reply shows in RxCount, and a rejected packet is dropped
  // while reception continues.
  AcceptEchoReply(Session, RxData, &DataLength, &SequenceNumber, &HopLimit);
  const EFI_EVENT Recycle = RecycleSignalOf(Session, RxData);
  if (Recycle != NULL) {
    // Returns the receive buffer to the IP driver, for rejected packets too. RxData must not be
    // read after this point.
    gBS->SignalEvent(Recycle);
  }
  // RxCount includes requests that were given up, so the run also ends here when the last open
  // request is answered after others had timed out.
  if (Session->RxCount >= Session->SendNumber) {
    Session->Status = EFI_SUCCESS;
    return;
  }
  RearmReceive(Session);
}

// --- send timer --------------------------------------------------------------------------

VOID GiveUpLateRequests(PING_SESSION *Session)
{
  ASSERT(InternalBaseLibIsListValid(&Session->PendingList));
  LIST_LINK *Link = Session->PendingList.ForwardLink;
  while (Link != &Session->PendingList) {
    PING_PENDING_REQUEST *Request = BASE_CR(Link, PING_PENDING_REQUEST, Link);
    // Advanced before the request is unlinked and freed, since its link dies with it.
    Link = Link->ForwardLink;
    if (ElapsedMs(Session, Request->SendTick) <= PING_TIMEOUT_MS) {
      continue;
    }
    // An error status means the driver has not completed the transmission and still holds the
    // token; it must let go before the token is freed.
    if (EFI_ERROR(Request->Token->Status)) {
      Session->ProtocolPointers.Cancel(Session->IpProtocol, Request->Token);
    }
    NETWORK1_PRINT(STR_PING_TIMEOUT, Request->SequenceNumber);
    UnlinkNode(&Request->Link);
    FreeRequest(Session, Request);
    Session->RxCount++;
    Session->FailedCount++;
    // Both conditions are needed: the list may be empty for a moment while there are still
    // requests to send.
    if (IsListEmpty(&Session->PendingList) && Session->TxCount == Session->SendNumber) {
      Session->Status = EFI_TIMEOUT;
    }
  }
}

// Fires once a second: sends the next request, if any are left, and then expires old ones. It runs
// at TPL_CALLBACK like HandleEchoReply, so the two cannot interrupt each other while changing the
// list and the counters.
VOID EFIAPI PingTimerNotify(EFI_EVENT Event, VOID *Context)
{
  auto *Session = static_cast<PING_SESSION *>(Context);
  if (Session->Signature != PING_SIGNATURE) {
    Session->Status = EFI_NOT_FOUND;
    return;
  }
  if (Session->TxCount < Session->SendNumber) {
    const EFI_STATUS Status = TransmitEchoRequest(Session);
    // While nothing has been sent yet, a failure is silent and the attempt is repeated at the next
    // tick. TxCount + 1 is the number of the request that failed.
    if (EFI_ERROR(Status) && Session->TxCount != 0) {
      NETWORK1_PRINT(STR_PING_SEND_REQUEST, Session->TxCount + 1);
    }
  }
  GiveUpLateRequests(Session);
}

// --- interface ---------------------------------------------------------------------------

// The interface information of one handle, allocated; EFI_NOT_STARTED when its
// configuration has not started.
EFI_STATUS GetInterfaceInfo(EFI_HANDLE Handle, UINT32 IpChoice, VOID **Info)
{
  *Info = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_IP4_CONFIG2_PROTOCOL *Config4 = nullptr;
  EFI_IP6_CONFIG_PROTOCOL *Config6 = nullptr;
  if (IpChoice == PING_IP_CHOICE_IP6) {
    Status = gBS->HandleProtocol(Handle, &gEfiIp6ConfigProtocolGuid, reinterpret_cast<VOID **>(&Config6));
  } else {
    Status = gBS->HandleProtocol(Handle, &gEfiIp4Config2ProtocolGuid, reinterpret_cast<VOID **>(&Config4));
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Hides which protocol is in use: just one of the two pointers was filled above, and both
  // GetData calls take the same size and buffer pair.
  auto GetData = [&](UINTN *DataSize, VOID *Data) {
    return Config6 != NULL ? Config6->GetData(Config6, Ip6ConfigDataTypeInterfaceInfo, DataSize, Data)
                           : Config4->GetData(Config4, Ip4Config2DataTypeInterfaceInfo, DataSize, Data);
  };
  // The first call, with size 0, learns the size. EFI_NOT_STARTED is passed on without a message
  // because ChooseInterface simply skips such an interface.
  Status = GetData(&Size, nullptr);
  if (Status == EFI_NOT_STARTED) {
    return Status;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    NETWORK1_PRINT(STR_PING_GETDATA, Status);
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Info = PoolAllocZeroed(Size);
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = GetData(&Size, *Info);
  if (EFI_ERROR(Status)) {
    NETWORK1_PRINT(STR_PING_GETDATA, Status);
    PoolFree(*Info);
    *Info = nullptr;
  }
  return Status;
}

// TRUE when the interface with this information is the one to send from.
BOOLEAN InterfaceMatches(PING_SESSION *Session, VOID *Info, BOOLEAN SourceUnspecified)
{
  if (Session->IpChoice == PING_IP_CHOICE_IP6) {
    auto *Info6 = static_cast<EFI_IP6_CONFIG_INTERFACE_INFO *>(Info);
    for (UINT32 Index = 0; Index < Info6->AddressInfoCount; Index++) {
      const EFI_IPv6_ADDRESS *Address = &Info6->AddressInfo[Index].Address;
      if (SourceUnspecified) {
        // Unspecified and link-local addresses are passed over; the first remaining one becomes
        // the source.
        if (!IsUnspecifiedIpv6(Address) && !IsLinkLocalIpv6(Address)) {
          CopyBuffer(Session->SrcAddress, Address, sizeof(*Address));
          return TRUE;
        }
      } else if (CompareBuffer(Address, Session->SrcAddress, sizeof(*Address)) == 0) {
        return TRUE;
      }
    }
    return FALSE;
  }
  const UINT8 *Station = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info)->StationAddress.Addr;
  if (SourceUnspecified) {
    // Nothing is stored for IPv4, as the child is configured to use the interface's own address.
    return (BOOLEAN)(!IsUnspecified(Station, PING_IP_CHOICE_IP4) && !IsLinkLocalIp4(Station));
  }
  return (BOOLEAN)(CompareBuffer(Station, Session->SrcAddress, sizeof(EFI_IPv4_ADDRESS)) == 0);
}

// The interface to send from: the first with media (when no source was given) and a
// usable, or the given, address.
EFI_STATUS ChooseInterface(PING_SESSION *Session, EFI_HANDLE *Chosen)
{
  *Chosen = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, ServiceBindingGuid(Session->IpChoice), nullptr, &Count, &Handles);
  if (EFI_ERROR(Status) || Count == 0) {
    FreeIfSet(Handles);
    return EFI_ABORTED;
  }
  const BOOLEAN SourceUnspecified = IsUnspecified(Session->SrcAddress, Session->IpChoice);
  // A link-local address is valid on one link and does not say which, so without a source there is
  // no way to pick the interface.
  if (SourceUnspecified && IsLinkLocalTarget(Session->DstAddress, Session->IpChoice)) {
    NETWORK1_PRINT(STR_PING_INVALID_SOURCE);
    FreeIfSet(Handles);
    return EFI_INVALID_PARAMETER;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count && *Chosen == NULL; Index++) {
    if (SourceUnspecified) {
      EFI_STATUS MediaState = EFI_SUCCESS;
      DetectMediaWithTimeout(Handles[Index], 0, &MediaState);
      if (MediaState != EFI_SUCCESS) {
        continue;
      }
    }
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    Status =
        gBS->HandleProtocol(Handles[Index], ServiceBindingGuid(Session->IpChoice), reinterpret_cast<VOID **>(&Binding));
    VOID *Info = nullptr;
    if (!EFI_ERROR(Status)) {
      Status = GetInterfaceInfo(Handles[Index], Session->IpChoice, &Info);
    }
    // Turned back into EFI_NOT_FOUND, so that if no later interface fits, the user gets the "no
    // source" message.
    if (Status == EFI_NOT_STARTED) {
      Status = EFI_NOT_FOUND;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    if (InterfaceMatches(Session, Info, SourceUnspecified)) {
      *Chosen = Handles[Index];
    }
    FreeIfSet(Info);
    // Reset after an interface that was examined without error; when the loop runs out, the status
    // then reads "none found" instead of success.
    Status = EFI_NOT_FOUND;
  }
  FreeIfSet(Handles);
  if (*Chosen != NULL) {
    return EFI_SUCCESS;
  }
  if (Status == EFI_NOT_FOUND) {
    NETWORK1_PRINT(STR_PING_NOSOURCE, u"ping");
  }
  return Status;
}

EFI_STATUS ConfigureChild(PING_SESSION *Session)
{
  if (Session->IpChoice == PING_IP_CHOICE_IP6) {
    EFI_IP6_CONFIG_DATA Config = {};
    // Makes the child receive ICMPv6 packets, next header 58; the IPv4 branch asks for protocol 1,
    // which is ICMP.
    Config.DefaultProtocol = IP6_ICMP;
    Config.AcceptIcmpErrors = TRUE;
    CopyBuffer(&Config.DestinationAddress, Session->DstAddress, sizeof(EFI_IPv6_ADDRESS));
    CopyBuffer(&Config.StationAddress, Session->SrcAddress, sizeof(EFI_IPv6_ADDRESS));
    Config.HopLimit = 128;
    auto *Ip6 = static_cast<EFI_IP6_PROTOCOL *>(Session->IpProtocol);
    return Ip6->Configure(Ip6, &Config);
  }
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = 1;
  Config.AcceptIcmpErrors = TRUE;
  // Takes the station address of the interface. A source given by the user was already compared
  // with that address in InterfaceMatches, so it need not be passed on.
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 128;
  auto *Ip4 = static_cast<EFI_IP4_PROTOCOL *>(Session->IpProtocol);
  return Ip4->Configure(Ip4, &Config);
}

// Lets the rest of the run call either protocol through one set of pointers. The casts change just
// the pointer types of the parameters; the EFIAPI calling convention must stay the same.
VOID CopyProtocolPointers(PING_SESSION *Session)
{
  if (Session->IpChoice == PING_IP_CHOICE_IP6) {
    auto *Ip6 = static_cast<EFI_IP6_PROTOCOL *>(Session->IpProtocol);
    Session->ProtocolPointers.Transmit = reinterpret_cast<decltype(Session->ProtocolPointers.Transmit)>(Ip6->Transmit);
    Session->ProtocolPointers.Receive = reinterpret_cast<decltype(Session->ProtocolPointers.Receive)>(Ip6->Receive);
    Session->ProtocolPointers.Cancel = reinterpret_cast<decltype(Session->ProtocolPointers.Cancel)>(Ip6->Cancel);
    Session->ProtocolPointers.Poll = reinterpret_cast<decltype(Session->ProtocolPointers.Poll)>(Ip6->Poll);
    return;
  }
  auto *Ip4 = static_cast<EFI_IP4_PROTOCOL *>(Session->IpProtocol);
  Session->ProtocolPointers.Transmit = reinterpret_cast<decltype(Session->ProtocolPointers.Transmit)>(Ip4->Transmit);
  Session->ProtocolPointers.Receive = reinterpret_cast<decltype(Session->ProtocolPointers.Receive)>(Ip4->Receive);
  Session->ProtocolPointers.Cancel = reinterpret_cast<decltype(Session->ProtocolPointers.Cancel)>(Ip4->Cancel);
  Session->ProtocolPointers.Poll = reinterpret_cast<decltype(Session->ProtocolPointers.Poll)>(Ip4->Poll);
}

// Picks the interface, creates an IP child on it and configures the child. Either all of it
// succeeds, or the child is gone again and the handle is null, so that CleanUpSession does not
// close it a second time.
EFI_STATUS PingOpenInterface(PING_SESSION *Session)
{
  EFI_STATUS Status = ChooseInterface(Session, &Session->NicHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  Status = gBS->HandleProtocol(Session->NicHandle, ServiceBindingGuid(Session->IpChoice),
                               reinterpret_cast<VOID **>(&Binding));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // IpChildHandle is null from the zeroed session, which asks the service binding to create a new
  // handle for the child.
  Status = Binding->CreateChild(Binding, &Session->IpChildHandle);
  if (EFI_ERROR(Status)) {
    Session->IpChildHandle = nullptr;
    return Status;
  }
  Status = gBS->OpenProtocol(Session->IpChildHandle, IpProtocolGuid(Session->IpChoice), &Session->IpProtocol,
                             gImageHandle, Session->IpChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    Status = ConfigureChild(Session);
    if (EFI_ERROR(Status)) {
      NETWORK1_PRINT(STR_PING_CONFIG, Status);
    }
  }
  if (EFI_ERROR(Status)) {
    Binding->DestroyChild(Binding, Session->IpChildHandle);
    Session->IpChildHandle = nullptr;
    Session->IpProtocol = nullptr;
    return Status;
  }
  // Comes last, so the pointers are set just when a configured child stands behind them.
  CopyProtocolPointers(Session);
  return EFI_SUCCESS;
}

VOID PingCloseInterface(PING_SESSION *Session)
{
  gBS->CloseProtocol(Session->IpChildHandle, IpProtocolGuid(Session->IpChoice), gImageHandle, Session->IpChildHandle);
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Session->NicHandle, ServiceBindingGuid(Session->IpChoice),
                                     reinterpret_cast<VOID **>(&Binding)))) {
    Binding->DestroyChild(Binding, Session->IpChildHandle);
  }
  Session->IpChildHandle = nullptr;
}

// --- run ---------------------------------------------------------------------------------

VOID PrintStatistics(const PING_SESSION *Session)
{
  // Guards the division by TxCount below, which is zero when no request could be sent.
  if (Session->TxCount == 0) {
    return;
  }
  // With 10 sent and 3 given up, RxCount 10 minus FailedCount 3 leaves 7 received and a loss of 30
  // percent. The division rounds down, so 2 of 3 received is 66 and the loss shows as 34. Requests
  // still open when the user breaks off count as lost.
  const UINT32 Received = (UINT32)(Session->RxCount - Session->FailedCount);
  const UINT32 Loss = 100 - (Received * 100 / Session->TxCount);
  NETWORK1_PRINT(STR_PING_STAT, (UINT32)Session->TxCount, Received, Loss, (UINT32)Session->RttSum);
  // Without a reply there is nothing to average, and RttMin still holds its starting value.
  if (Received == 0) {
    return;
  }
  const UINT32 Tick = Session->TickPeriodMs;
  const UINT32 Average = (UINT32)DivU64x64Remainder(Session->RttSum, Received, nullptr);
  NETWORK1_PRINT(STR_PING_RTT, (UINT32)Session->RttMin, (UINT32)Session->RttMin + Tick, (UINT32)Session->RttMax,
                 (UINT32)Session->RttMax + Tick, Average, Average + Tick);
}

// Releases a session in whatever state RunPing left it. The child goes after the cancel calls,
// since those go through its protocol, and the session goes last because the events carry it as
// their context.
VOID CleanUpSession(PING_SESSION *Session)
{
  while (!IsListEmpty(&Session->PendingList)) {
    PING_PENDING_REQUEST *Request = BASE_CR(Session->PendingList.ForwardLink, PING_PENDING_REQUEST, Link);
    // The driver may still hold the token, so it is cancelled before the memory goes. Both
    // pointers are null when the interface never opened.
    if (Session->IpProtocol != NULL && Session->ProtocolPointers.Cancel != NULL) {
      Session->ProtocolPointers.Cancel(Session->IpProtocol, Request->Token);
    }
    UnlinkNode(&Request->Link);
    FreeRequest(Session, Request);
  }
  StopRttTimer(Session);
  if (Session->SendTimer != NULL) {
    gBS->SetTimer(Session->SendTimer, TimerCancel, 0);
    gBS->CloseEvent(Session->SendTimer);
  }
  if (Session->RxToken.Event != NULL) {
    if (Session->IpProtocol != NULL && Session->ProtocolPointers.Cancel != NULL) {
      Session->ProtocolPointers.Cancel(Session->IpProtocol, &Session->RxToken);
    }
    gBS->CloseEvent(Session->RxToken.Event);
  }
  if (Session->IpChildHandle != NULL) {
    PingCloseInterface(Session);
  }
  PoolFree(Session);
}

// Reports the first request's failure.
VOID ReportFirstSendFailure(EFI_STATUS Status)
{
  if (Status == EFI_NOT_FOUND) {
    NETWORK1_PRINT(STR_PING_NOSOURCE_INDOMAIN, mTargetText);
  } else if (Status == EFI_NO_MAPPING) {
    NETWORK1_PRINT(STR_PING_NOROUTE_FOUND, mTargetText, mSourceText != NULL ? mSourceText : u"");
  } else {
    NETWORK1_PRINT(STR_PING_NETWORK_ERROR, u"ping", Status);
  }
}

// Sets the session up step by step, each step running only if the previous ones succeeded, then
// polls until a callback or the user ends the run. All paths after the allocation pass through
// CleanUpSession.
SHELL_STATUS RunPing(UINT32 SendNumber, UINT32 BufferSize, const UINT8 *SrcAddress, const UINT8 *DstAddress,
                     UINT32 IpChoice)
{
  auto *Session = static_cast<PING_SESSION *>(PoolAllocZeroed(sizeof(PING_SESSION)));
  if (Session == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Session->BufferSize = BufferSize;
  Session->IpChoice = IpChoice;
  Session->SendNumber = SendNumber;
  Session->Signature = PING_SIGNATURE;
  Session->RttMin = MAX_UINT64;
  Session->Status = EFI_NOT_READY;
  CopyBuffer(Session->SrcAddress, SrcAddress, sizeof(Session->SrcAddress));
  CopyBuffer(Session->DstAddress, DstAddress, sizeof(Session->DstAddress));
  // Needed before the first failure can occur, because CleanUpSession walks this list.
  ResetListHead(&Session->PendingList);

  SHELL_STATUS Result = SHELL_ACCESS_DENIED;
  EFI_STATUS Status = PingOpenInterface(Session);
  if (!EFI_ERROR(Status)) {
    NETWORK1_PRINT(STR_PING_START, mTargetText, BufferSize);
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HandleEchoReply, Session, &Session->RxToken.Event);
    if (EFI_ERROR(Status)) {
      Session->RxToken.Event = nullptr;
    } else {
      Session->RxToken.Status = EFI_NOT_READY;
      // Receiving is armed before the first request goes out, so that a quick reply finds a token
      // waiting.
      Status = Session->ProtocolPointers.Receive(Session->IpProtocol, &Session->RxToken);
      if (EFI_ERROR(Status)) {
        NETWORK1_PRINT(STR_PING_RECEIVE, Status);
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    Status =
        gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingTimerNotify, Session, &Session->SendTimer);
    if (EFI_ERROR(Status)) {
      Session->SendTimer = nullptr;
    } else {
      Status = StartRttTimer(Session);
    }
  }
  if (!EFI_ERROR(Status)) {
    // The first request is sent at once; the periodic timer delivers the others at one-second
    // intervals.
    Status = TransmitEchoRequest(Session);
    // Not ready yet is no failure: nothing has been counted as sent, and PingTimerNotify tries
    // again a second later.
    if (Status == EFI_NOT_READY) {
      Status = EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      ReportFirstSendFailure(Status);
    } else {
      Status = gBS->SetTimer(Session->SendTimer, TimerPeriodic, ONE_SECOND);
    }
  }
  if (!EFI_ERROR(Status)) {
    while (Session->Status == EFI_NOT_READY) {
      // Polling drives the IP driver, whose completions run HandleEchoReply; that callback and the
      // send timer change Session->Status behind this loop, hence the volatile field.
      Session->ProtocolPointers.Poll(Session->IpProtocol);
      if (IsBreakRequested()) {
        // Also makes HandleEchoReply ignore packets that still arrive.
        Session->Status = EFI_ABORTED;
        break;
      }
    }
    // Stops further sends and timeouts, so they cannot change the counters while the statistics
    // are printed.
    gBS->SetTimer(Session->SendTimer, TimerCancel, 0);
    PrintStatistics(Session);
    Result = SHELL_SUCCESS;
  }
  CleanUpSession(Session);
  return Result;
}

// The count and size options: in range, or the offending text in *Bad.
BOOLEAN ReadNumberOption(const LIST_LINK *Package, const CHAR16 *Flag, UINTN Minimum, UINTN Maximum, UINTN Default,
                         UINTN *Value, const CHAR16 **Bad)
{
  const CHAR16 *Text = GetFlagValue(Package, Flag);
  *Value = Default;
  // An absent option takes the default without a range check. For "-n" the accepted values are 1
  // to 10000, so 0 and 10001 are both refused.
  if (Text == NULL) {
    return TRUE;
  }
  *Value = StringToUintn(Text);
  if (*Value < Minimum || *Value > Maximum) {
    *Bad = Text;
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS PingWithPackage(const LIST_LINK *Package)
{
  const UINT32 IpChoice = GetFlagPresent(Package, u"-_ip6") ? PING_IP_CHOICE_IP6 : PING_IP_CHOICE_IP4;
  UINTN Count = 0;
  UINTN Size = 0;
  const CHAR16 *Bad = nullptr;
  // "-n" is checked first and a failure skips the second check, so Bad names the first wrong
  // option.
  if (!ReadNumberOption(Package, u"-n", 1, PING_MAX_COUNT, PING_DEFAULT_COUNT, &Count, &Bad) ||
      !ReadNumberOption(Package, u"-l", PING_MIN_SIZE, PING_MAX_SIZE, PING_DEFAULT_SIZE, &Size, &Bad)) {
    NETWORK1_PRINT(STR_GEN_PARAM_INV, u"ping", Bad);
    return SHELL_INVALID_PARAMETER;
  }
  UINT8 SrcAddress[16] = {};
  const CHAR16 *Source = GetFlagValue(Package, u"-s");
  // "-s" wins when both spellings are present.
  if (Source == NULL) {
    Source = GetFlagValue(Package, u"-_s");
  }
  if (Source != NULL) {
    mSourceText = Source;
    if (EFI_ERROR(TextToAddress(Source, IpChoice, SrcAddress))) {
      NETWORK1_PRINT(STR_GEN_PARAM_INV, u"ping", Source);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // The command name counts as the first positional argument, so a correct line has two and the
  // target is at index 1.
  const UINTN Positionals = CountPositionalArgs(Package);
  if (Positionals < 2) {
    NETWORK1_PRINT(STR_GEN_TOO_FEW, u"ping");
    return SHELL_INVALID_PARAMETER;
  }
  if (Positionals > 2) {
    NETWORK1_PRINT(STR_GEN_TOO_MANY, u"ping");
    return SHELL_INVALID_PARAMETER;
  }
  UINT8 DstAddress[16] = {};
  mTargetText = GetPositionalArg(Package, 1);
  if (EFI_ERROR(TextToAddress(mTargetText, IpChoice, DstAddress))) {
    NETWORK1_PRINT(STR_GEN_PARAM_INV, u"ping", mTargetText);
    return SHELL_INVALID_PARAMETER;
  }
  // The narrowing casts lose nothing, as both numbers have passed their range checks.
  return RunPing((UINT32)Count, (UINT32)Size, SrcAddress, DstAddress, IpChoice);
}

} // namespace

SHELL_STATUS EFIAPI PingCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  mTargetText = nullptr;
  mSourceText = nullptr;
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ParseCommandLine(mPingParams, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    NETWORK1_PRINT(STR_GEN_PARAM_INV, u"ping", Problem != NULL ? Problem : u"");
    FreeIfSet(Problem);
    return SHELL_INVALID_PARAMETER;
  }
  const SHELL_STATUS Result = PingWithPackage(Package);
  // mTargetText and mSourceText point into the parsed line, so it may be freed only after the run
  // and its messages are finished; both are cleared right after.
  FreeParsedLine(Package);
  mTargetText = nullptr;
  mSourceText = nullptr;
  return Result;
}
