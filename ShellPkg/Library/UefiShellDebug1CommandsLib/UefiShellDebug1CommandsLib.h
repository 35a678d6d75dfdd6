// The Debug1 command library: diagnostic commands (file size and comparison, console
// modes, the memory map, memory and address-space access, compression), registered with
// the command framework by the library's constructor together with their string package.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/FixedSettings.h>
#include <Library/ShellLib.h>
#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>

// Bit 1 of the shell profile mask turns the Debug1 commands on.
FIXED_SETTING(UINT8, PcdShellProfileMask);

// Handle of the Debug1 string package list; NULL until the constructor adds it.
extern EFI_HII_HANDLE gShellDebug1HiiHandle;

EFI_STATUS EFIAPI Debug1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Debug1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI Debug1ManFileName(VOID);

// The table of the system table's configuration array with that vendor GUID.
EFI_STATUS EFIAPI FindConfigurationTable(const EFI_GUID *TableGuid, VOID **Table);

// Parses the running command's line against CheckList. An unknown flag is reported and
// gives FALSE with SHELL_INVALID_PARAMETER; running out of memory gives FALSE with
// SHELL_OUT_OF_RESOURCES. TRUE: *Package is the caller's to free.
BOOLEAN EFIAPI Debug1ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, LIST_LINK **Package,
                               SHELL_STATUS *Result);

SHELL_STATUS EFIAPI SetSizeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ModeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemMapCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiCompressCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiDecompressCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MmCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetVarCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmpStoreCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PciCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadPciRomCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SerModeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// sermode: the attributes of every serial port, or of the one with that handle number.
SHELL_STATUS EFIAPI PrintSerialSettings(UINT64 HandleNumber, BOOLEAN One);
// loadpcirom: starts the EFI driver images of a ROM file's images; EFI_SUCCESS when one started.
EFI_STATUS EFIAPI LoadRomImages(UINT8 *Rom, UINTN RomSize, const CHAR16 *FileName);
EFI_STATUS EFIAPI ConnectEveryController(VOID);
// dblk: BlockCount blocks from Lba of the block device the path leads to.
SHELL_STATUS EFIAPI DumpBlocks(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Lba, UINT8 BlockCount);
SHELL_STATUS EFIAPI EditCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HexEditCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// comp: one file's block of a difference.
VOID EFIAPI PrintDifference(const CHAR16 *FileName, const CHAR16 *FileTag, const UINT8 *Buffer, UINT64 BufferSize,
                            UINT64 Position, UINT64 BlockSize);

// memmap: pages of a type outside the named ones, kept in ascending type order.
struct OTHER_MEMORY_TYPE_NODE {
  UINT32 Type;
  UINT64 Pages;
  LIST_LINK Link;
};
EFI_STATUS EFIAPI AddOtherTypePages(LIST_LINK *List, UINT32 Type, UINT64 Pages);

// dmem and mm: TRUE when [Address, Address + Size) lies whole in descriptors of the
// memory map that describe memory (not memory-mapped I/O).
BOOLEAN EFIAPI IsMappedMemory(UINT64 Address, UINT64 Size);
// Copy Size bytes from or to Address; only for a range IsMappedMemory accepts.
VOID EFIAPI ReadMappedMemory(VOID *Buffer, UINT64 Address, UINTN Size);
VOID EFIAPI WriteMappedMemory(UINT64 Address, const VOID *Buffer, UINTN Size);
// dmem and mm: Count units of UnitSize bytes from or to Address. What the memory map calls
// memory is accessed directly, anything else through CPU I/O 2, which reaches only what the
// board backs; a range touching device registers (MMIO descriptors) is never accessed.
// EFI_UNSUPPORTED when refused before anything moved, EFI_DEVICE_ERROR when the access failed.
EFI_STATUS EFIAPI AccessMemoryRange(BOOLEAN Read, UINT64 Address, UINTN UnitSize, UINTN Count, VOID *Buffer);

// dmem -mmio: a dump read through the first PCI root bridge.
SHELL_STATUS EFIAPI DumpMmioRange(UINT64 Address, UINTN Size);

// mm: the parts of a PCI (48-bit) or PCI Express (52-bit) address; the optional outputs
// are written only when given.
VOID EFIAPI SplitPciAddress(BOOLEAN PciForm, UINT64 Address, UINT16 *Segment, UINT8 *Bus, UINT8 *Device,
                            UINT8 *Function, UINT32 *Register);
// The CPU I/O 2 protocol (or NULL) and the root bridge that decodes the address (or NULL);
// FALSE when the board has no root bridge at all.
BOOLEAN EFIAPI FindRootBridgeForAddress(UINTN AccessType, UINT64 Address, EFI_CPU_IO2_PROTOCOL **CpuIo,
                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge);
// One unit of Size bytes read into or written from Buffer; an error status when no
// route reached it.
EFI_STATUS EFIAPI AccessMemoryUnit(UINTN AccessType, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge,
                                   EFI_CPU_IO2_PROTOCOL *CpuIo, BOOLEAN Read, UINT64 Address, UINTN Size, VOID *Buffer);

// eficompress and efidecompress: parses and checks the two names, finds the input on the
// path (*InputPath, pool); the package is the caller's to free even on failure.
SHELL_STATUS EFIAPI CheckCompressionArguments(const CHAR16 *CommandName, LIST_LINK **Package, CHAR16 **InputPath);

// The UEFI compression format's encoder. *DestinationSize returns the full output size;
// EFI_BUFFER_TOO_SMALL when it was given smaller (nothing is written past the end).
EFI_STATUS EFIAPI CompressBuffer(const UINT8 *SrcBuffer, UINT64 SrcSize, UINT8 *DstBuffer, UINT64 *DstSize);

// setvar: the kinds of one "=data" item and their conversion.
enum DATA_ARGUMENT_KIND {
  DataKindNumber,
  DataKindHexBytes,
  DataKindAsciiText,
  DataKindUnicodeText,
  DataKindDevicePath,
  DataKindInvalid
};
BOOLEAN EFIAPI IsHexDigitString(const CHAR16 *Text);
DATA_ARGUMENT_KIND EFIAPI ClassifyDataArgument(const CHAR16 *Text);
// Sets *BufferSize to the item's byte count; copies only into a buffer that big.
EFI_STATUS EFIAPI ParseDataArgument(const CHAR16 *Text, VOID *Buffer, UINTN *BufferSize);
// Every data item of the package (positional 2 on) in one pool buffer.
EFI_STATUS EFIAPI ParseDataArguments(LIST_LINK *Package, VOID **Buffer, UINTN *BufferSize);
// setvar and dmpstore: a "-guid" value, exactly a registry-format GUID.
BOOLEAN EFIAPI ReadGuidArgument(const CHAR16 *Text, EFI_GUID *Guid);

// dmpstore.
enum DMPSTORE_MODE { DmpStoreDisplay, DmpStoreDelete, DmpStoreSave, DmpStoreLoad };
CHAR16 *EFIAPI AttributesToText(UINT32 Attributes);
CHAR16 *EFIAPI BytesToHexText(const VOID *Buffer, UINTN BufferSize, CHAR16 *HexString, UINTN HexStringSize);
EFI_STATUS EFIAPI AppendVariableRecord(SHELL_FILE_HANDLE File, const CHAR16 *Name, const EFI_GUID *Guid,
                                       UINT32 Attributes, UINT32 DataSize, const VOID *Data);
SHELL_STATUS EFIAPI LoadVariableRecords(SHELL_FILE_HANDLE File, const CHAR16 *Pattern, const EFI_GUID *Guid,
                                        BOOLEAN *Found);
SHELL_STATUS EFIAPI WalkVariables(const CHAR16 *Pattern, const EFI_GUID *Guid, DMPSTORE_MODE Mode,
                                  SHELL_FILE_HANDLE File, BOOLEAN *Found, BOOLEAN StandardFormat);
SHELL_STATUS EFIAPI ProcessVariableRequest(const CHAR16 *Pattern, const EFI_GUID *Guid, DMPSTORE_MODE Mode,
                                           SHELL_FILE_HANDLE File, BOOLEAN StandardFormat);
