/*
 * Implements the simple network protocol on top of a NicDevice. The static protocol members
 * recover their object through Of, check the state in Mode_ and then work on the device. Start,
 * Initialize and their opposites move between stopped, started and initialized, and frames are
 * sent or received only when initialized. Transmit sends at once and queues the buffer in
 * Completed_ until GetStatus hands it back; Receive takes frames from the device's ring and
 * filters them by the settings in Mode_. Mode_ is also what callers read, so it has to be kept
 * current.
 */
#include "SimpleNetworkInterface.h"

#include "Board.h"
#include "Events.h"
#include "Faults.h"

#include <cstring>

namespace Host {

namespace {

// Doubles as the supported mask in Mode_; ReceiveFilters refuses bits outside it.
constexpr UINT32 kAllFilters = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                               EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                               EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
constexpr UINT32 kMacSize = 6;
constexpr UINT8 kIfTypeEthernet = 1;
constexpr UINT64 kNotCounted = ~0ULL;

bool IsBroadcast(const UINT8 *Mac)
{
  for (UINT32 Index = 0; Index < kMacSize; Index++) {
    if (Mac[Index] != 0xFF) {
      return false;
    }
  }
  return true;
}

// The low bit of the first byte marks a group address. Broadcast has it too, so code that tells
// the two apart must test IsBroadcast first.
bool IsMulticast(const UINT8 *Mac)
{
  return (Mac[0] & 1) != 0;
}

// An EFI_MAC_ADDRESS is larger than six bytes, so the rest is cleared and no stale bytes reach the
// caller.
void PutMac(EFI_MAC_ADDRESS *Out, const UINT8 *Mac)
{
  *Out = {};
  std::memcpy(Out->Addr, Mac, kMacSize);
}

// The counters this interface cannot know report all ones.
void MarkUncounted(EFI_NETWORK_STATISTICS &Stats)
{
  Stats.RxCrcErrorFrames = kNotCounted;
  Stats.TxCrcErrorFrames = kNotCounted;
  Stats.Collisions = kNotCounted;
  Stats.RxDuplicatedFrames = kNotCounted;
  Stats.RxDecryptErrorFrames = kNotCounted;
  Stats.TxRetryFrames = kNotCounted;
}

} // namespace

SimpleNetworkInterface::SimpleNetworkInterface(NicDevice &Device) : Device_(Device)
{
  // Lets Of find this object from the protocol pointer a caller passes in.
  Instance_.Self = this;
  EFI_SIMPLE_NETWORK_PROTOCOL &P = Instance_.Protocol;
  P.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  P.Start = Start;
  P.Stop = Stop;
  P.Initialize = Initialize;
  P.Reset = Reset;
  P.Shutdown = Shutdown;
  P.ReceiveFilters = ReceiveFilters;
  P.StationAddress = StationAddress;
  P.Statistics = Statistics;
  P.MCastIpToMac = MCastIpToMac;
  P.NvData = NvData;
  P.GetStatus = GetStatus;
  P.Transmit = Transmit;
  P.Receive = Receive;
  // Callers read Mode_ directly through this pointer, so changes to it are visible to them at
  // once.
  P.Mode = &Mode_;

  Mode_.State = EfiSimpleNetworkStopped;
  Mode_.HwAddressSize = kMacSize;
  Mode_.MediaHeaderSize = NicDevice::kHeaderSize;
  Mode_.MaxPacketSize = Device.Mtu();
  Mode_.ReceiveFilterMask = kAllFilters;
  Mode_.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  PutMac(&Mode_.CurrentAddress, Device.Mac().data());
  PutMac(&Mode_.PermanentAddress, Device.Mac().data());
  std::memset(Mode_.BroadcastAddress.Addr, 0xFF, kMacSize);
  Mode_.IfType = kIfTypeEthernet;
  Mode_.MacAddressChangeable = TRUE;
  Mode_.MultipleTxSupported = TRUE;
  Mode_.MediaPresentSupported = TRUE;
  ReadMedia();
  MarkUncounted(Stats_);

  // If the event cannot be created, Status_ holds the error and the driver does not install the
  // protocol.
  Status_ = Device.Owner().Events().CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWaitForPacket, this, nullptr,
                                                &P.WaitForPacket);
}

SimpleNetworkInterface::~SimpleNetworkInterface()
{
  // Null when the constructor failed to create the event.
  if (Instance_.Protocol.WaitForPacket != nullptr) {
    Device_.Owner().Events().CloseEvent(Instance_.Protocol.WaitForPacket);
  }
}

// The cast holds only while Protocol sits at the start of Instance. This must not be null; callers
// check it first.
SimpleNetworkInterface &SimpleNetworkInterface::Of(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
  return *reinterpret_cast<Instance *>(This)->Self;
}

EFI_STATUS SimpleNetworkInterface::RequireInitialized(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Of(This).RequireInitialized();
}

// Tells the two wrong states apart: started but not initialized is a device error, while stopped
// is "not started".
EFI_STATUS SimpleNetworkInterface::RequireInitialized() const
{
  switch (Mode_.State) {
  case EfiSimpleNetworkInitialized:
    return EFI_SUCCESS;
  case EfiSimpleNetworkStarted:
    return EFI_DEVICE_ERROR;
  default:
    return EFI_NOT_STARTED;
  }
}

void SimpleNetworkInterface::ReadMedia()
{
  Mode_.MediaPresent = Device_.Backend().LinkUp() ? TRUE : FALSE;
}

// Decides by destination address, which must have six readable bytes; Pump has already dropped
// frames shorter than a header. Full promiscuous mode accepts everything before the address is
// looked at.
bool SimpleNetworkInterface::Accepts(const UINT8 *Destination) const
{
  const UINT32 Filters = Mode_.ReceiveFilterSetting;
  if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) {
    return true;
  }
  // Tested before multicast because FF:FF:FF:FF:FF:FF also has the group bit. Broadcast therefore
  // needs its own filter bit; promiscuous multicast does not let it through.
  if (IsBroadcast(Destination)) {
    return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  if (IsMulticast(Destination)) {
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) {
      return true;
    }
    // Without the multicast bit the list is ignored, even if it has entries.
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
      return false;
    }
    for (UINT32 Index = 0; Index < Mode_.MCastFilterCount; Index++) {
      if (std::memcmp(Mode_.MCastFilter[Index].Addr, Destination, kMacSize) == 0) {
        return true;
      }
    }
    return false;
  }
  // Compared with the current address, so a change made by StationAddress applies to frames
  // already waiting in the ring.
  return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 &&
         std::memcmp(Mode_.CurrentAddress.Addr, Destination, kMacSize) == 0;
}

// Counts an accepted frame. RxTotalFrames is left to Receive, which also counts the frames it
// filters out.
void SimpleNetworkInterface::CountReceived(const std::vector<UINT8> &Frame)
{
  Stats_.RxGoodFrames++;
  Stats_.RxTotalBytes += Frame.size();
  if (IsBroadcast(Frame.data())) {
    Stats_.RxBroadcastFrames++;
  } else if (IsMulticast(Frame.data())) {
    Stats_.RxMulticastFrames++;
  } else {
    Stats_.RxUnicastFrames++;
  }
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Start(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetworkInterface &Self = Of(This);
  if (Self.Mode_.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  Self.Mode_.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetworkInterface &Self = Of(This);
  if (Self.Mode_.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  // Shutdown demands the initialized state and leaves the interface started, so it runs before the
  // state is set to stopped.
  if (Self.Mode_.State == EfiSimpleNetworkInitialized) {
    Shutdown(This);
  }
  Self.Mode_.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                                     UINTN ExtraTxBufferSize)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetworkInterface &Self = Of(This);
  if (Self.Mode_.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  // A repeated call succeeds without touching anything, so filters already set survive it.
  if (Self.Mode_.State == EfiSimpleNetworkInitialized) {
    return EFI_SUCCESS;
  }
  // Refreshing through the device keeps both limits equal: Pump checks received frames against the
  // device's MTU and Transmit checks against MaxPacketSize.
  Self.Mode_.MaxPacketSize = Self.Device_.RefreshMtu();
  // No filter is set after initialization, so Receive discards every frame until ReceiveFilters
  // enables something.
  Self.Mode_.ReceiveFilterSetting = 0;
  Self.Mode_.MCastFilterCount = 0;
  Self.ReadMedia();
  Self.Mode_.State = EfiSimpleNetworkInitialized;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  // Only the link state is read afresh; the filters, station address and counters stay as they
  // are.
  Self.ReadMedia();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  // Filters do not outlive the initialized state, and buffers not yet collected are no longer
  // reported by GetStatus.
  Self.Mode_.ReceiveFilterSetting = 0;
  Self.Mode_.MCastFilterCount = 0;
  Self.Completed_.clear();
  Self.Mode_.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                                         UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
                                                         const EFI_MAC_ADDRESS *MCastFilter)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  EFI_SIMPLE_NETWORK_MODE &Mode = Self.Mode_;
  // All arguments are checked before anything is written, so a refused call leaves the old filters
  // in force.
  if (((Enable | Disable) & ~Mode.ReceiveFilterMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is checked only if it will be used; with a reset, the count and pointer are ignored.
  if (!ResetMCastFilter && MCastFilterCnt != 0) {
    if (MCastFilter == nullptr || MCastFilterCnt > Mode.MaxMCastFilterCount) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Index = 0; Index < MCastFilterCnt; Index++) {
      if (!IsMulticast(MCastFilter[Index].Addr)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // Disable wins where a bit is in both masks: setting 0x01 with Enable 0x06 and Disable 0x02
  // becomes 0x05.
  Mode.ReceiveFilterSetting = (Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    Mode.MCastFilterCount = 0;
  } else if (MCastFilterCnt != 0) {
    // The new list replaces the old one and is not added to it. A count of 0 without a reset keeps
    // the old list.
    for (UINTN Index = 0; Index < MCastFilterCnt; Index++) {
      Mode.MCastFilter[Index] = {};
      std::memcpy(Mode.MCastFilter[Index].Addr, MCastFilter[Index].Addr, kMacSize);
    }
    Mode.MCastFilterCount = UINT32(MCastFilterCnt);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                         const EFI_MAC_ADDRESS *New)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  // A reset ignores New. PermanentAddress is written only by the constructor, so the original
  // address can always be restored.
  if (Reset) {
    Self.Mode_.CurrentAddress = Self.Mode_.PermanentAddress;
    return EFI_SUCCESS;
  }
  // A station address must name one station, so group addresses, broadcast among them, are
  // refused.
  if (New == nullptr || IsMulticast(New->Addr)) {
    return EFI_INVALID_PARAMETER;
  }
  PutMac(&Self.Mode_.CurrentAddress, New->Addr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Statistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                     UINTN *StatisticsSize, EFI_NETWORK_STATISTICS *StatisticsTable)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  if (StatisticsSize == nullptr && StatisticsTable != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A call with no size has to be a reset, otherwise it would ask for nothing.
  if (StatisticsSize == nullptr && !Reset) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  if (StatisticsSize != nullptr) {
    // A null table is allowed only with size 0, which is how a caller asks for the size needed.
    if (StatisticsTable == nullptr && *StatisticsSize != 0) {
      return EFI_INVALID_PARAMETER;
    }
    // Frames of wrong length are dropped by the device before they get here, so its counters are
    // copied in just before the table is handed out.
    Self.Stats_.RxUndersizeFrames = Self.Device_.Undersize();
    Self.Stats_.RxOversizeFrames = Self.Device_.Oversize();
    // A short buffer gets as much as fits: with size 16 the first two 8-byte counters are copied,
    // the result is EFI_BUFFER_TOO_SMALL and the size is set to that of the full table.
    const UINTN Copied =
        *StatisticsSize < sizeof(EFI_NETWORK_STATISTICS) ? *StatisticsSize : sizeof(EFI_NETWORK_STATISTICS);
    if (Copied != 0) {
      std::memcpy(StatisticsTable, &Self.Stats_, Copied);
    }
    if (*StatisticsSize < sizeof(EFI_NETWORK_STATISTICS)) {
      Result = EFI_BUFFER_TOO_SMALL;
    }
    *StatisticsSize = sizeof(EFI_NETWORK_STATISTICS);
  }
  // The reset comes after the copy, so the caller gets the old values. It also happens when the
  // buffer was too small.
  if (Reset) {
    Self.Stats_ = {};
    // Clearing the table also wiped the all-ones marks, so they are put back.
    MarkUncounted(Self.Stats_);
  }
  return Result;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                                       const EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC)
{
  if (This == nullptr || IP == nullptr || MAC == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetworkInterface &Self = Of(This);
  const EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Mac[kMacSize] = {};
  // An IPv6 group address starts with 0xFF and maps to 33:33 plus its last four bytes: an address
  // ending in FF 12 34 56 gives 33:33:FF:12:34:56.
  if (IPv6) {
    const UINT8 *Address = IP->v6.Addr;
    if (Address[0] != 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    Mac[0] = 0x33;
    Mac[1] = 0x33;
    std::memcpy(Mac + 2, Address + 12, 4);
  } else {
    const UINT8 *Address = IP->v4.Addr;
    // IPv4 group addresses have 1110 as their top four bits, so the first octet is 224 to 239.
    if ((Address[0] & 0xF0) != 0xE0) {
      return EFI_INVALID_PARAMETER;
    }
    Mac[0] = 0x01;
    Mac[1] = 0x00;
    Mac[2] = 0x5E;
    // Only the low 23 bits of the address are carried over, so the second octet loses its top bit:
    // 0x81 becomes 0x01. Several groups can thus share one MAC address.
    Mac[3] = Address[1] & 0x7F;
    Mac[4] = Address[2];
    Mac[5] = Address[3];
  }
  PutMac(MAC, Mac);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::NvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset,
                                                 UINTN BufferSize, VOID *Buffer)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The controller has no non-volatile storage (NvRamSize 0).
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus,
                                                    VOID **TxBuf)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  // Clients poll this call, so the link state and the ring are brought up to date here before
  // anything is reported.
  Self.ReadMedia();
  Self.Device_.Pump();
  // While the back end holds completions, sent buffers stay queued and neither the interrupt bit
  // nor TxBuf shows them.
  const bool Held = Self.Device_.Backend().CompletionsHeld();
  if (InterruptStatus != nullptr) {
    *InterruptStatus = 0;
    // The bits are worked out from the present state and not latched, so the receive bit stays on
    // for as long as a frame waits.
    if (Self.Device_.HasFrame()) {
      *InterruptStatus |= EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT;
    }
    if (!Held && !Self.Completed_.empty()) {
      *InterruptStatus |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;
    }
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    // Hands back one buffer per call, oldest first. The interrupt bit was set before this pop, so
    // the call that returns the last buffer still reports it.
    if (!Held && !Self.Completed_.empty()) {
      *TxBuf = Self.Completed_.front();
      Self.Completed_.pop_front();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize,
                                                   UINTN BufferSize, VOID *Buffer, const EFI_MAC_ADDRESS *SrcAddr,
                                                   const EFI_MAC_ADDRESS *DestAddr, const UINT16 *Protocol)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A nonzero HeaderSize asks this call to write the Ethernet header, which needs the exact header
  // length, a destination and a protocol. With 0 the caller has already filled it in.
  if (HeaderSize != 0 && (HeaderSize != Self.Mode_.MediaHeaderSize || DestAddr == nullptr || Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize < Self.Mode_.MediaHeaderSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Frame = static_cast<UINT8 *>(Buffer);
  // The header is written into the caller's own buffer, which must have room for it at the front.
  // Without a source address the current station address is used.
  if (HeaderSize != 0) {
    std::memcpy(Frame, DestAddr->Addr, kMacSize);
    std::memcpy(Frame + kMacSize, (SrcAddr != nullptr ? SrcAddr : &Self.Mode_.CurrentAddress)->Addr, kMacSize);
    // The EtherType goes out high byte first: 0x0800 becomes 08 00.
    Frame[12] = UINT8(*Protocol >> 8);
    Frame[13] = UINT8(*Protocol & 0xFF);
  }
  // Read from the finished frame, so it works whoever wrote the header. With an MTU of 1500 the
  // limit is 1514 bytes, or 1518 for a tagged frame.
  const bool Tagged = Frame[12] == 0x81 && Frame[13] == 0x00;
  const UINTN Longest = Self.Mode_.MediaHeaderSize + Self.Mode_.MaxPacketSize + (Tagged ? NicDevice::kVlanTagSize : 0);
  if (BufferSize > Longest) {
    Self.Stats_.TxOversizeFrames++;
    return EFI_INVALID_PARAMETER;
  }
  if (auto Fault = Self.Device_.Owner().Faults().Check("FrameSend")) {
    Self.Stats_.TxDroppedFrames++;
    return *Fault;
  }
  // Bounds the buffers waiting to be collected. The caller has to take some back through GetStatus
  // before it can send again; the refused frame is not counted.
  if (Self.Completed_.size() >= kTransmitLimit) {
    return EFI_NOT_READY;
  }
  // Read at each send, so a link lost since the last poll is noticed before the frame goes to the
  // back end.
  Self.ReadMedia();
  if (!Self.Mode_.MediaPresent) {
    Self.Stats_.TxDroppedFrames++;
    return EFI_NO_MEDIA;
  }
  const EFI_STATUS Sent = Self.Device_.Backend().Send(Frame, BufferSize);
  // Counted only once the back end was asked to send, so the total is the sum of the good and the
  // error frames. Frames refused earlier are not in it.
  Self.Stats_.TxTotalFrames++;
  if (EFI_ERROR(Sent)) {
    Self.Stats_.TxErrorFrames++;
    return Sent;
  }
  Self.Stats_.TxGoodFrames++;
  Self.Stats_.TxTotalBytes += BufferSize;
  if (IsBroadcast(Frame)) {
    Self.Stats_.TxBroadcastFrames++;
  } else if (IsMulticast(Frame)) {
    Self.Stats_.TxMulticastFrames++;
  } else {
    Self.Stats_.TxUnicastFrames++;
  }
  // Queued only after a successful send; on an error the buffer never shows up in GetStatus and
  // stays with the caller.
  Self.Completed_.push_back(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetworkInterface::Receive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                                                  UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                  EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol)
{
  const EFI_STATUS Status = RequireInitialized(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimpleNetworkInterface &Self = Of(This);
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NicDevice &Device = Self.Device_;
  // The back end is read only when the ring is empty; waiting frames are handed out first, in
  // order of arrival.
  if (!Device.HasFrame()) {
    Device.Pump();
  }
  std::vector<UINT8> Frame;
  // Frames are looked at before they are taken, so one that does not fit the caller's buffer can
  // stay in the ring. Filtered frames are removed, and the search goes on to the next.
  while (const std::vector<UINT8> *Next = Device.PeekFrame()) {
    Self.Stats_.RxTotalFrames++;
    if (!Self.Accepts(Next->data())) {
      Self.Stats_.RxDroppedFrames++;
      Device.TakeFrame(Frame);
      continue;
    }
    if (*BufferSize < Next->size()) {
      // The frame stays at the front and will be counted on the next call, so this count is taken
      // back. The caller learns the size it needs: a 60-byte frame with a 40-byte buffer reports
      // 60.
      Self.Stats_.RxTotalFrames--;
      *BufferSize = Next->size();
      return EFI_BUFFER_TOO_SMALL;
    }
    Device.TakeFrame(Frame);
    Self.CountReceived(Frame);
    // The buffer gets the whole frame, header included. The optional results below repeat header
    // fields: destination at byte 0, source at byte 6, EtherType at bytes 12 and 13.
    std::memcpy(Buffer, Frame.data(), Frame.size());
    *BufferSize = Frame.size();
    if (HeaderSize != nullptr) {
      *HeaderSize = NicDevice::kHeaderSize;
    }
    if (DestAddr != nullptr) {
      PutMac(DestAddr, Frame.data());
    }
    if (SrcAddr != nullptr) {
      PutMac(SrcAddr, Frame.data() + kMacSize);
    }
    if (Protocol != nullptr) {
      *Protocol = UINT16((Frame[12] << 8) | Frame[13]);
    }
    return EFI_SUCCESS;
  }
  // Reached when no frame waited or when the filters rejected all that did.
  return EFI_NOT_READY;
}

// Runs when someone waits on or checks the event, and signals it only if a frame is in the ring.
// Filters are not applied here, so a Receive that follows can still return EFI_NOT_READY.
VOID EFIAPI SimpleNetworkInterface::OnWaitForPacket(EFI_EVENT Event, VOID *Context)
{
  auto &Self = *static_cast<SimpleNetworkInterface *>(Context);
  // Until the interface is initialized Receive would refuse, so the event is left unsignalled.
  if (Self.Mode_.State != EfiSimpleNetworkInitialized) {
    return;
  }
  Self.Device_.Pump();
  if (Self.Device_.HasFrame()) {
    Self.Device_.Owner().Events().SignalEvent(Event);
  }
}

} // namespace Host
