// Simple network protocol: a network interface that sends and receives frames.
#pragma once

#include <Uefi/UefiTables.h>

// Declares the interface of a network adapter at frame level: life cycle, receive filters,
// addresses, statistics and frame transfer. A caller takes the adapter from stopped through Start
// to started and through Initialize to initialized, and moves frames in that last state; Shutdown
// and Stop lead back. Mode publishes the current state and settings for reading, while changes go
// through the methods. Transmit queues a buffer and GetStatus later reports it as finished, so the
// two have to be used together.
#define EFI_SIMPLE_NETWORK_PROTOCOL_GUID                                                                               \
  {                                                                                                                    \
    0xA19832B9, 0xAC25, 0x11D3,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }

#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION 0x00010000

typedef struct _EFI_SIMPLE_NETWORK_PROTOCOL EFI_SIMPLE_NETWORK_PROTOCOL;

// Start moves the adapter from the first state to the second and Initialize to the third. The last
// entry is an upper bound, not a state.
typedef enum {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState
} EFI_SIMPLE_NETWORK_STATE;

// Receive filter bits.
#define EFI_SIMPLE_NETWORK_RECEIVE_UNICAST 0x01
// The filter bits are combined with OR, so unicast plus broadcast is 0x01 | 0x04 = 0x05.
#define EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST 0x02
#define EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST 0x04
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS 0x08
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST 0x10

// Interrupt status bits of GetStatus.
#define EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT 0x01
#define EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT 0x02
#define EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT 0x04
#define EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT 0x08

// Sizes the MCastFilter array, so changing it would move the address fields behind the array and
// break the size check below.
#define MAX_MCAST_FILTER_CNT 16

typedef struct {
  UINT32 State; // EFI_SIMPLE_NETWORK_STATE
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  // The mask tells which filter bits the adapter supports; ReceiveFilterSetting tells which of
  // them are on now.
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  // Number of entries of MCastFilter in use, whereas MaxMCastFilterCount is the most the adapter
  // accepts.
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  // Has meaning only when MediaPresentSupported is TRUE; otherwise FALSE here does not prove that
  // a cable is missing.
  BOOLEAN MediaPresent;
} EFI_SIMPLE_NETWORK_MODE;
static_assert(sizeof(EFI_MAC_ADDRESS) == 32, "MAC address layout");
// Ten UINT32 fields come first, 10 * 4 = 40, and the address type adds no padding before the
// array.
static_assert(OFFSET_OF(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40, "simple network mode layout");
// 40 bytes of counters and masks, 16 * 32 = 512 of filters and 3 * 32 = 96 of addresses make 648;
// the five single-byte fields bring it to 653, which 4-byte alignment rounds up to 656.
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656, "simple network mode layout");

// A table of 26 UINT64 counters, 208 bytes. A counter the adapter does not keep reads as all ones,
// so test for that before adding values up.
typedef struct {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
} EFI_NETWORK_STATISTICS;

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_START)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STOP)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
// The two sizes ask for buffer space beyond the adapter's default; 0 leaves the choice to the
// driver.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_INITIALIZE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                                          UINTN ExtraTxBufferSize);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RESET)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_SHUTDOWN)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
// Enable and Disable are masks of the receive filter bits, and a bit present in both ends up
// disabled. MCastFilterCnt counts addresses, not bytes.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE_FILTERS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                                               UINT32 Disable, BOOLEAN ResetMCastFilter,
                                                               UINTN MCastFilterCnt,
                                                               const EFI_MAC_ADDRESS *MCastFilter);
// With Reset TRUE the permanent address is restored and New is not used.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATION_ADDRESS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                               const EFI_MAC_ADDRESS *New);
// StatisticsSize is in bytes, the table's capacity going in and the size of the available
// statistics coming out.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATISTICS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                          UINTN *StatisticsSize,
                                                          EFI_NETWORK_STATISTICS *StatisticsTable);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                                               const EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC);
// ReadWrite TRUE reads from the adapter's non-volatile memory into Buffer and FALSE writes Buffer
// to it. Offset and BufferSize have to be multiples of NvRamAccessSize.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_NVDATA)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite,
                                                      UINTN Offset, UINTN BufferSize, VOID *Buffer);
// TxBuf receives the address of one transmitted buffer that the caller may use again, or NULL when
// there is none. Reading the interrupt status also clears it.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_GET_STATUS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus,
                                                          VOID **TxBuf);
// HeaderSize 0 means that Buffer already starts with a complete media header. Otherwise it has to
// equal MediaHeaderSize, and the header is built from the address and protocol arguments. Success
// means queued, not sent: Buffer must stay allocated and unchanged until GetStatus hands it back.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_TRANSMIT)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize,
                                                        UINTN BufferSize, VOID *Buffer, const EFI_MAC_ADDRESS *SrcAddr,
                                                        const EFI_MAC_ADDRESS *DestAddr, const UINT16 *Protocol);
// BufferSize holds the capacity going in and the frame's size coming out, also when the buffer was
// too small, so the caller can retry. EFI_NOT_READY means that no frame is waiting.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                                                       UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                       EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);

struct _EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_NETWORK_START Start;
  EFI_SIMPLE_NETWORK_STOP Stop;
  EFI_SIMPLE_NETWORK_INITIALIZE Initialize;
  EFI_SIMPLE_NETWORK_RESET Reset;
  EFI_SIMPLE_NETWORK_SHUTDOWN Shutdown;
  EFI_SIMPLE_NETWORK_RECEIVE_FILTERS ReceiveFilters;
  EFI_SIMPLE_NETWORK_STATION_ADDRESS StationAddress;
  EFI_SIMPLE_NETWORK_STATISTICS Statistics;
  EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC MCastIpToMac;
  EFI_SIMPLE_NETWORK_NVDATA NvData;
  EFI_SIMPLE_NETWORK_GET_STATUS GetStatus;
  EFI_SIMPLE_NETWORK_TRANSMIT Transmit;
  EFI_SIMPLE_NETWORK_RECEIVE Receive;
  // An event to wait on for a received frame; the frame itself is still fetched with Receive.
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};

inline constexpr EFI_GUID gEfiSimpleNetworkProtocolGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
