// NVM Express pass-through protocol: admin and I/O commands sent to an NVMe controller.
#pragma once

#include <Uefi/UefiTables.h>
#include <Protocol/DevicePath.h>

// Lets a caller hand raw NVMe commands to a controller and find the namespaces behind it. The
// caller fills a command and a completion buffer, ties them together with the data buffers in a
// packet, and passes that packet to PassThru. Namespace enumeration supplies the identifiers to
// use, and two further calls translate between an identifier and a device path node. Mode tells
// the caller beforehand which alignment and which kind of I/O the controller's driver supports.
typedef struct _EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL 0x0001
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL 0x0002
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_NONBLOCKIO 0x0004
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM 0x0008

typedef struct {
  UINT32 Attributes;
  // Alignment that transfer buffers must meet; 0 and 1 both mean no restriction.
  UINT32 IoAlign;
  UINT32 NvmeVersion;
} EFI_NVM_EXPRESS_PASS_THRU_MODE;

// Flags of EFI_NVM_EXPRESS_COMMAND: which command dwords the caller filled in.
#define CDW2_VALID 0x01
// The numbering jumps from 3 to 10 because dwords 4 to 9 hold the data and metadata pointers,
// which the driver fills in from the packet.
#define CDW3_VALID 0x02
#define CDW10_VALID 0x04
#define CDW11_VALID 0x08
#define CDW12_VALID 0x10
#define CDW13_VALID 0x20
#define CDW14_VALID 0x40
#define CDW15_VALID 0x80

// QueueType of a command packet.
#define NVME_ADMIN_QUEUE 0x00
#define NVME_IO_QUEUE 0x01

// The bit-fields total 8 + 2 + 22 = 32 bits, one command dword.
typedef struct {
  UINT32 Opcode : 8;
  UINT32 FusedOperation : 2;
  UINT32 Reserved : 22;
} NVME_CDW0;

typedef struct {
  NVME_CDW0 Cdw0;
  // OR of the CDWn_VALID bits. A command using dwords 10 and 11 sets 0x04 | 0x08 = 0x0C.
  UINT8 Flags;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
} EFI_NVM_EXPRESS_COMMAND;

// Raw completion entry from the controller, where DW0 is command-specific and DW3 carries the
// status field.
typedef struct {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  UINT32 DW3;
} EFI_NVM_EXPRESS_COMPLETION;

typedef struct {
  // In units of 100 ns, so one second is 10,000,000; 0 waits without limit.
  UINT64 CommandTimeout;
  VOID *TransferBuffer;
  UINT32 TransferLength;
  VOID *MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType;
  EFI_NVM_EXPRESS_COMMAND *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION *NvmeCompletion;
} EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET;

// A NULL Event makes the call block. With an event and non-blocking support the call may return
// early, so the packet and its buffers must stay valid until the event is signalled.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                               UINT32 NamespaceId,
                                                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
                                                               EFI_EVENT Event);
// Start with *NamespaceId set to 0xFFFFFFFF and feed the returned value back in until the call
// reports EFI_NOT_FOUND.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                         UINT32 *NamespaceId);
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                        UINT32 NamespaceId,
                                                                        EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                                    UINT32 *NamespaceId);

struct _EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE *Mode;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE GetNextNamespace;
  EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE GetNamespace;
};

inline constexpr EFI_GUID gEfiNvmExpressPassThruProtocolGuid = {
    0x52C78312, 0x8EDC, 0x4233, {0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5}};
