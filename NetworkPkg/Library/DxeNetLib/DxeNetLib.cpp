// Network address and media routines.
#include <Library/NetLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AdapterInformation.h>

namespace {

struct PrefixMaskTable {
  UINT32 Mask[IP4_MASK_NOT_PREFIX];
};

// Entry i has the i most significant bits set.
constexpr PrefixMaskTable MakePrefixMasks()
{
  PrefixMaskTable Table{};
  for (UINTN Length = 1; Length < IP4_MASK_NOT_PREFIX; Length++) {
    Table.Mask[Length] = (UINT32)(0xFFFFFFFFu << (32 - Length));
  }
  return Table;
}

constexpr PrefixMaskTable kPrefixMasks = MakePrefixMasks();
static_assert(kPrefixMasks.Mask[0] == 0 && kPrefixMasks.Mask[24] == 0xFFFFFF00u && kPrefixMasks.Mask[32] == 0xFFFFFFFFu,
              "prefix masks");

// How long a wait for the poll timer stalls between two looks at it.
constexpr UINTN kTimerPollMicroseconds = 1000;

// Enough transitions to reach any state from any other, with room for a driver that
// takes a detour.
constexpr UINTN kMaxStateSteps = 4;

// A prefix length ("/24") makes the text more than an address.
BOOLEAN HasPrefixLength(const CHAR16 *String)
{
  for (; *String != u'\0'; String++) {
    if (*String == u'/') {
      return TRUE;
    }
  }
  return FALSE;
}

// Steps the interface one transition at a time until it is in Target.
EFI_STATUS MoveSnpTo(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT32 Target)
{
  for (UINTN Step = 0; Step < kMaxStateSteps && Snp->Mode->State != Target; Step++) {
    const UINT32 State = Snp->Mode->State;
    EFI_STATUS Status;
    if (State == EfiSimpleNetworkInitialized) {
      Status = Snp->Shutdown(Snp);
    } else if (State == EfiSimpleNetworkStarted) {
      Status = Target == EfiSimpleNetworkStopped ? Snp->Stop(Snp) : Snp->Initialize(Snp, 0, 0);
    } else if (State == EfiSimpleNetworkStopped) {
      Status = Snp->Start(Snp);
    } else {
      return EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return Snp->Mode->State == Target ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The receive filters of an initialized interface, to be set again after a restart.
struct SavedFilters {
  UINT32 Enable;
  UINT32 Disable;
  BOOLEAN ResetMCastFilter;
  UINTN MCastFilterCount;
  EFI_MAC_ADDRESS *MCastFilter;
};

EFI_STATUS SaveFilters(const EFI_SIMPLE_NETWORK_MODE *Mode, SavedFilters *Filters)
{
  // The mode has room for no more entries; a larger count is not a list to copy.
  if (Mode->MCastFilterCount > MAX_MCAST_FILTER_CNT) {
    return EFI_DEVICE_ERROR;
  }
  Filters->Enable = Mode->ReceiveFilterSetting;
  Filters->Disable = Mode->ReceiveFilterMask ^ Mode->ReceiveFilterSetting;
  Filters->MCastFilterCount = Mode->MCastFilterCount;
  Filters->ResetMCastFilter = Filters->MCastFilterCount == 0;
  Filters->MCastFilter = nullptr;
  if (Filters->MCastFilterCount == 0) {
    return EFI_SUCCESS;
  }
  EFI_MAC_ADDRESS *MCastFilter =
      (EFI_MAC_ADDRESS *)PoolAllocCopy(Filters->MCastFilterCount * sizeof(EFI_MAC_ADDRESS), Mode->MCastFilter);
  ASSERT(MCastFilter != NULL);
  if (MCastFilter == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Filters->MCastFilter = MCastFilter;
  return EFI_SUCCESS;
}

EFI_STATUS RestoreFilters(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, const SavedFilters *Filters)
{
  return Snp->ReceiveFilters(Snp, Filters->Enable, Filters->Disable, Filters->ResetMCastFilter,
                             Filters->MCastFilterCount, Filters->MCastFilter);
}

// A stopped or started interface: initialised once to read the media, then returned.
EFI_STATUS InitializeForMedia(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT32 FoundState, BOOLEAN *MediaPresent)
{
  EFI_STATUS Status;
  if (FoundState == EfiSimpleNetworkStopped) {
    Status = Snp->Start(Snp);
    if (EFI_ERROR(Status)) {
      // The failure is what the caller learns; the interface goes back as well as it can.
      (VOID) MoveSnpTo(Snp, FoundState);
      return Status;
    }
  }
  Status = Snp->Initialize(Snp, 0, 0);
  if (EFI_ERROR(Status)) {
    (VOID) MoveSnpTo(Snp, FoundState);
    return EFI_DEVICE_ERROR;
  }
  *MediaPresent = Snp->Mode->MediaPresent;

  Status = Snp->Shutdown(Snp);
  if (!EFI_ERROR(Status) && FoundState == EfiSimpleNetworkStopped) {
    Status = Snp->Stop(Snp);
  }
  // A step that failed on the way back is tried once more from where the interface is.
  if (EFI_ERROR(Status) && EFI_ERROR(MoveSnpTo(Snp, FoundState))) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// An initialized interface: restarted to refresh the media, then its receive filters set
// again. Whatever step fails, the interface is brought back up with its filters.
EFI_STATUS ReinitializeForMedia(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent)
{
  SavedFilters Filters;
  EFI_STATUS Status = SaveFilters(Snp->Mode, &Filters);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = Snp->Shutdown(Snp);
  if (!EFI_ERROR(Status)) {
    Status = Snp->Stop(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Start(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Initialize(Snp, 0, 0);
  }

  if (!EFI_ERROR(Status)) {
    *MediaPresent = Snp->Mode->MediaPresent;
    Status = RestoreFilters(Snp, &Filters);
  } else if (!EFI_ERROR(MoveSnpTo(Snp, EfiSimpleNetworkInitialized))) {
    // The sequence's failure stays the result, whatever the filters answer.
    (VOID) RestoreFilters(Snp, &Filters);
  }

  if (Filters.MCastFilter != NULL) {
    PoolFree(Filters.MCastFilter);
  }
  return Status;
}

// Reads the adapter's media state; the information block is freed on every path.
EFI_STATUS ReadMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, EFI_STATUS *MediaState)
{
  VOID *Block = nullptr;
  UINTN BlockSize = 0;
  const EFI_STATUS Status = Aip->GetInformation(Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &BlockSize);
  if (EFI_ERROR(Status)) {
    if (Block != NULL) {
      PoolFree(Block);
    }
    return Status;
  }
  if (Block == NULL || BlockSize < sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)) {
    if (Block != NULL) {
      PoolFree(Block);
    }
    return EFI_DEVICE_ERROR;
  }
  *MediaState = ((const EFI_ADAPTER_INFO_MEDIA_STATE *)Block)->MediaState;
  PoolFree(Block);
  return EFI_SUCCESS;
}

// Busy-waits for a timer event; the stall lets the board's clock run meanwhile.
VOID WaitForTimer(EFI_EVENT Timer)
{
  while (gBS->CheckEvent(Timer) == EFI_NOT_READY) {
    (VOID) gBS->Stall(kTimerPollMicroseconds);
  }
}

// Reads the media state again every poll interval while it is not ready and the
// time-out has at least one more interval.
EFI_STATUS WaitForMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, UINT64 Timeout, EFI_STATUS *MediaState)
{
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
    return EFI_DEVICE_ERROR;
  }
  do {
    if (EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, MEDIA_STATE_POLL_INTERVAL))) {
      (VOID) gBS->CloseEvent(Timer);
      return EFI_DEVICE_ERROR;
    }
    WaitForTimer(Timer);
    const EFI_STATUS Status = ReadMediaState(Aip, MediaState);
    if (EFI_ERROR(Status)) {
      (VOID) gBS->CloseEvent(Timer);
      return Status;
    }
    Timeout -= MEDIA_STATE_POLL_INTERVAL;
  } while (Timeout >= MEDIA_STATE_POLL_INTERVAL && *MediaState == EFI_NOT_READY);
  (VOID) gBS->CloseEvent(Timer);
  return *MediaState == EFI_NOT_READY ? EFI_TIMEOUT : EFI_SUCCESS;
}

} // namespace

UINT16 EFIAPI BlockChecksum(const UINT8 *Bulk, UINT32 Len)
{
  // 64 bits hold the sum of any 32-bit length of words without losing a carry.
  UINT64 Sum = 0;
  for (UINT32 Index = 0; Index + 1 < Len; Index += 2) {
    Sum += (UINT64)Bulk[Index] | ((UINT64)Bulk[Index + 1] << 8);
  }
  if ((Len & 1) != 0) {
    Sum += Bulk[Len - 1];
  }
  while ((Sum >> 16) != 0) {
    Sum = (Sum >> 16) + (Sum & 0xFFFF);
  }
  return (UINT16)Sum;
}

UINT16 EFIAPI AddChecksum16(UINT16 Checksum1, UINT16 Checksum2)
{
  const UINT32 Sum = (UINT32)Checksum1 + Checksum2;
  return (UINT16)(Sum + (Sum >> 16));
}

INTN EFIAPI Ipv4MaskLength(UINT32 NetMask)
{
  for (INTN Length = 0; Length < IP4_MASK_NOT_PREFIX; Length++) {
    if (kPrefixMasks.Mask[Length] == NetMask) {
      return Length;
    }
  }
  return IP4_MASK_NOT_PREFIX;
}

BOOLEAN EFIAPI IsUnicastIpv4(UINT32 Ip, UINT32 NetMask)
{
  ASSERT(NetMask != 0);
  if (Ip == 0 || Ip == 0xFFFFFFFFu) {
    return FALSE;
  }
  const INTN MaskLength = Ipv4MaskLength(NetMask);
  ASSERT((MaskLength >= 0) && (MaskLength <= 33));
  // A /31 or /32 has no network or broadcast address; a mask that is no prefix has no
  // subnet to test against.
  if (MaskLength >= 31) {
    return TRUE;
  }
  const UINT32 HostPart = Ip & ~NetMask;
  if (HostPart == ~NetMask || HostPart == 0) {
    return FALSE;
  }
  return TRUE;
}

BOOLEAN EFIAPI IsUnspecifiedIpv6(const EFI_IPv6_ADDRESS *Ip6)
{
  ASSERT(Ip6 != NULL);
  if (Ip6 == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < sizeof(Ip6->Addr); Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN EFIAPI IsLinkLocalIpv6(const EFI_IPv6_ADDRESS *Ip6)
{
  ASSERT(Ip6 != NULL);
  if (Ip6 == NULL) {
    return FALSE;
  }
  if (Ip6->Addr[0] != 0xFE || Ip6->Addr[1] != 0x80) {
    return FALSE;
  }
  for (UINTN Index = 2; Index < 8; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS EFIAPI TextToIpv4(const CHAR16 *String, EFI_IPv4_ADDRESS *Ip4Address)
{
  if (String == NULL || Ip4Address == NULL || HasPrefixLength(String)) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's address is written only for a text that is wholly an address.
  EFI_IPv4_ADDRESS Address;
  CHAR16 *End = nullptr;
  if (RETURN_ERROR(StrToIpv4Address(String, &End, &Address, nullptr)) || *End != u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  *Ip4Address = Address;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextToIpv6(const CHAR16 *String, EFI_IPv6_ADDRESS *Ip6Address)
{
  if (String == NULL || Ip6Address == NULL || HasPrefixLength(String)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IPv6_ADDRESS Address;
  CHAR16 *End = nullptr;
  if (RETURN_ERROR(StrToIpv6Address(String, &End, &Address, nullptr)) || *End != u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  *Ip6Address = Address;
  return EFI_SUCCESS;
}

EFI_HANDLE EFIAPI FindSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp)
{
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(ServiceHandle, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Found))) {
    if (Snp != NULL) {
      *Snp = Found;
    }
    return ServiceHandle;
  }

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(ServiceHandle);
  if (DevicePath == NULL) {
    return nullptr;
  }
  EFI_HANDLE SnpHandle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleNetworkProtocolGuid, &DevicePath, &SnpHandle))) {
    return nullptr;
  }
  if (EFI_ERROR(gBS->HandleProtocol(SnpHandle, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Found))) {
    return nullptr;
  }
  if (Snp != NULL) {
    *Snp = Found;
  }
  return SnpHandle;
}

EFI_STATUS EFIAPI DetectMediaBySnp(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent)
{
  ASSERT(MediaPresent != NULL);
  if (MediaPresent == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (FindSnpHandle(ServiceHandle, &Snp) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Snp->Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  UINT32 InterruptStatus = 0;
  const EFI_STATUS Status = Snp->GetStatus(Snp, &InterruptStatus, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Snp->Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }

  // The media state is refreshed only by bringing the interface through initialisation.
  const UINT32 FoundState = Snp->Mode->State;
  if (FoundState > EfiSimpleNetworkInitialized) {
    return EFI_DEVICE_ERROR;
  }
  if (FoundState == EfiSimpleNetworkInitialized) {
    return ReinitializeForMedia(Snp, MediaPresent);
  }
  return InitializeForMedia(Snp, FoundState, MediaPresent);
}

EFI_STATUS EFIAPI DetectMediaWithTimeout(EFI_HANDLE ServiceHandle, UINT64 Timeout, EFI_STATUS *MediaState)
{
  if (MediaState == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MediaState = EFI_SUCCESS;
  const EFI_HANDLE SnpHandle = FindSnpHandle(ServiceHandle, nullptr);
  if (SnpHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(SnpHandle, &gEfiAdapterInformationProtocolGuid, (VOID **)&Aip);
  if (!EFI_ERROR(Status)) {
    Status = ReadMediaState(Aip, MediaState);
    if (Status != EFI_UNSUPPORTED) {
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Timeout < MEDIA_STATE_POLL_INTERVAL || *MediaState != EFI_NOT_READY) {
        return EFI_SUCCESS;
      }
      return WaitForMediaState(Aip, Timeout, MediaState);
    }
  }

  // The adapter cannot tell: ask the simple network protocol, once.
  BOOLEAN MediaPresent = FALSE;
  Status = DetectMediaBySnp(SnpHandle, &MediaPresent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MediaState = MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
  return EFI_SUCCESS;
}
