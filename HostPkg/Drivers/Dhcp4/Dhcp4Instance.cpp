/*
 * Implements the protocol members of one DHCPv4 child and keeps its configuration. Members that
 * need the child find it from This and pass the work to the shared Dhcp4Service. Configure,
 * Release and Stop make that call inside a block holding a CallbackLevel and run the service's
 * deferred calls after the block. Keep and Forget manage the copied configuration, while Parse
 * works on the caller's packet alone.
 */
#include "Dhcp4Instance.h"

#include "Board.h"
#include "CallbackLevel.h"
#include "Dhcp4Packet.h"
#include "Dhcp4Service.h"

#include <cstring>

namespace Host {

Dhcp4Instance::Dhcp4Instance(Dhcp4Service &Service, EFI_HANDLE Handle) : Service_(Service), Handle_(Handle)
{
  Instance_.Self = this;
  // Positional, so the order must be that of the members in EFI_DHCP4_PROTOCOL.
  Instance_.Protocol = {GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse};
}

Dhcp4Instance *Dhcp4Instance::From(EFI_DHCP4_PROTOCOL *This)
{
  // Valid because Protocol is the first member of Record. Null is the one bad pointer caught here,
  // so This must come from Protocol().
  return This == nullptr ? nullptr : reinterpret_cast<Record *>(This)->Self;
}

// All checks come before the first assignment, so a refused Data leaves the old copy whole.
EFI_STATUS Dhcp4Instance::Keep(const EFI_DHCP4_CONFIG_DATA &Data)
{
  if (Data.OptionCount != 0 && Data.OptionList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Index = 0; Index < Data.OptionCount; Index++) {
    if (Data.OptionList[Index] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Dhcp4::Ipv4 Client;
  std::memcpy(Client.data(), Data.ClientAddress.Addr, 4);
  if (Client != Dhcp4::Ipv4{} && !Dhcp4::UsableLease(Client, std::nullopt)) {
    return EFI_INVALID_PARAMETER;
  }
  // This copies the caller's pointers too; the lines below replace those of the timeouts and
  // options with pointers into this instance.
  Config_ = Data;
  const auto Copy = [](UINT32 Count, const UINT32 *From, std::vector<UINT32> &To) {
    // A null array gives an empty vector and a null pointer, whatever the count says.
    To.assign(From == nullptr ? 0 : Count, 0);
    for (size_t Index = 0; Index < To.size(); Index++) {
      To[Index] = From[Index];
    }
    return To.empty() ? nullptr : To.data();
  };
  Config_.DiscoverTimeout = Copy(Data.DiscoverTryCount, Data.DiscoverTimeout, DiscoverTimeouts_);
  Config_.RequestTimeout = Copy(Data.RequestTryCount, Data.RequestTimeout, RequestTimeouts_);
  Options_.clear();
  OptionList_.clear();
  for (UINT32 Index = 0; Index < Data.OptionCount; Index++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Data.OptionList[Index];
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Option);
    // An option is a code byte, a length byte and its data, so one with Length 4 takes six bytes.
    Options_.emplace_back(Bytes, Bytes + 2 + Option->Length);
  }
  for (auto &Option : Options_) {
    // These point into the buffers of Options_, so the two vectors must be changed together.
    OptionList_.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Option.data()));
  }
  Config_.OptionList = OptionList_.empty() ? nullptr : OptionList_.data();
  return EFI_SUCCESS;
}

void Dhcp4Instance::Forget()
{
  // Cleared along with the vectors, since its pointers lead into them.
  Config_ = {};
  DiscoverTimeouts_.clear();
  RequestTimeouts_.clear();
  Options_.clear();
  OptionList_.clear();
}

EFI_STATUS EFIAPI Dhcp4Instance::GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData)
{
  Dhcp4Instance *Self = From(This);
  if (Self == nullptr || Dhcp4ModeData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Lives until the return, so it covers the whole fill.
  CallbackLevel Level(Self->Service_.Owner().Events());
  Self->Service_.FillModeData(*Self, *Dhcp4ModeData);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Instance::Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData)
{
  Dhcp4Instance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A notification run as the level drops may destroy the child.
  Dhcp4Service &Service = Self->Service_;
  EFI_STATUS Status;
  {
    CallbackLevel Level(Service.Owner().Events());
    Status = Service.Configure(*Self, Dhcp4CfgData);
  }
  // Runs after the block, when Level is gone, and through the local reference, because Self may no
  // longer exist.
  Service.RunDeferredCalls();
  return Status;
}

EFI_STATUS EFIAPI Dhcp4Instance::Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent)
{
  Dhcp4Instance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Unlike Configure, no level is held here and no deferred calls are run; the service gets the
  // event as it came.
  return Self->Service_.Start(*Self, CompletionEvent);
}

EFI_STATUS EFIAPI Dhcp4Instance::RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent)
{
  Dhcp4Instance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Any nonzero BOOLEAN counts as a rebind.
  return Self->Service_.RenewRebind(*Self, RebindRequest != FALSE, CompletionEvent);
}

EFI_STATUS EFIAPI Dhcp4Instance::Release(EFI_DHCP4_PROTOCOL *This)
{
  Dhcp4Instance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A notification run as the level drops may destroy the child.
  Dhcp4Service &Service = Self->Service_;
  EFI_STATUS Status;
  {
    CallbackLevel Level(Service.Owner().Events());
    Status = Service.Release(*Self);
  }
  // Same order as in Configure: the level ends first, and Self is not used from here on.
  Service.RunDeferredCalls();
  return Status;
}

EFI_STATUS EFIAPI Dhcp4Instance::Stop(EFI_DHCP4_PROTOCOL *This)
{
  Dhcp4Instance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A notification run as the level drops may destroy the child.
  Dhcp4Service &Service = Self->Service_;
  EFI_STATUS Status;
  {
    CallbackLevel Level(Service.Owner().Events());
    Status = Service.Stop(*Self);
  }
  Service.RunDeferredCalls();
  return Status;
}

EFI_STATUS EFIAPI Dhcp4Instance::Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket, UINT32 DeleteCount,
                                       UINT8 *DeleteList, UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION *AppendList[],
                                       EFI_DHCP4_PACKET **NewPacket)
{
  // Answered without looking at the arguments; NewPacket is not written.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Dhcp4Instance::TransmitReceive(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Dhcp4Instance::Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                                       EFI_DHCP4_PACKET_OPTION *PacketOptionList[])
{
  // This is tested for null but not used otherwise. Length must lie within the Size of the packet,
  // as it bounds the walk.
  if (This == nullptr || Packet == nullptr || OptionCount == nullptr || Packet->Length > Packet->Size) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Message = reinterpret_cast<UINT8 *>(&Packet->Dhcp4);
  UINT32 Found = 0;
  // The first walk just counts, so the caller's list is untouched until the options are known to
  // be well formed and to fit.
  const EFI_STATUS Status = Dhcp4::WalkOptions(Message, Packet->Length, [&Found](size_t) { Found++; });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The caller learns the count it needs: with five options and an *OptionCount of 0, it gets 5
  // and EFI_BUFFER_TOO_SMALL, even with a null list.
  if (Found > *OptionCount) {
    *OptionCount = Found;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Found != 0 && PacketOptionList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Index = 0;
  // The message has not changed, so this walk finds the same options. The pointers lead into the
  // caller's packet and are good for as long as it is.
  Dhcp4::WalkOptions(Message, Packet->Length, [&](size_t At) {
    PacketOptionList[Index++] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Message + At);
  });
  *OptionCount = Found;
  return EFI_SUCCESS;
}

} // namespace Host
