// Shell handle numbers and the relations between drivers, controllers and children.
#pragma once

#include <Uefi.h>

// Relations of a handle, as ParseHandleRelations reports them per handle.
#define REL_IMAGE 0x2
#define REL_DRIVER_BINDING 0x4
#define REL_DEVICE_DRIVER 0x8
#define REL_BUS_DRIVER 0x10
#define REL_DRIVER_CONFIGURATION 0x20
#define REL_DRIVER_DIAGNOSTICS 0x40
#define REL_COMPONENT_NAME 0x80
#define REL_DEVICE 0x100
#define REL_PARENT 0x200
#define REL_CONTROLLER 0x400
#define REL_CHILD 0x800
// The bits a relation filter may use.
#define REL_VALID_MASK 0xFFE

// Shell handle numbers: from 1, only growing, never reused.
UINTN EFIAPI HandleToIndex(EFI_HANDLE TheHandle);
EFI_HANDLE EFIAPI IndexToHandle(UINTN TheIndex);
EFI_STATUS EFIAPI InitHandleIndexList(VOID);
// Forgets every number; the next lookup numbers the handles afresh.
EFI_STATUS EFIAPI ReleaseHandleIndexList(VOID);

EFI_STATUS EFIAPI ParseHandleRelations(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                       EFI_HANDLE **HandleBuffer, UINTN **HandleType);
EFI_STATUS EFIAPI FilterHandlesByRelation(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                          UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer);
EFI_STATUS EFIAPI ControllerChildHandles(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                         EFI_HANDLE **MatchingHandleBuffer);
EFI_STATUS EFIAPI DriverChildHandles(EFI_HANDLE DriverHandle, UINTN *MatchingHandleCount,
                                     EFI_HANDLE **MatchingHandleBuffer);

// NULL-terminated pool arrays of handles, or NULL.
EFI_HANDLE *EFIAPI HandlesWithProtocol(const EFI_GUID *ProtocolGuid);
EFI_HANDLE *EFIAPI HandlesWithAnyProtocol(const EFI_GUID **ProtocolGuids);

// Grows a pool buffer by SourceSize bytes copied from Source; returns the buffer.
VOID *EFIAPI AppendBytesGrow(VOID **DestinationBuffer, UINTN *DestinationSize, const VOID *SourceBuffer,
                             UINTN SourceSize);

// ---- GUID names and protocol dumps ----

#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/LoadedImage.h>

// Describes the protocol instance on a handle; a new pool text (with the shell's colour
// escapes) or NULL.
typedef CHAR16 *(EFIAPI *PROTOCOL_DUMP_FUNCTION)(EFI_HANDLE TheHandle, BOOLEAN Verbose);

typedef struct {
  EFI_STRING_ID NameId;                // display name in the library's string package
  const EFI_GUID *Guid;                // for registered entries a pool copy owned by the library
  PROTOCOL_DUMP_FUNCTION DumpFunction; // or NULL
} GUID_NAME_ENTRY;

// Entries of the main name table and of the emulation table.
#define GUID_NAME_TABLE_COUNT 278
#define GUID_NAME_EMULATION_COUNT 3

CHAR16 *EFIAPI GuidToName(const EFI_GUID *Guid, const CHAR8 *Language);
// *Guid is set to the table's own GUID, which the caller must not change or free.
EFI_STATUS EFIAPI NameToGuid(const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid);
EFI_STATUS EFIAPI AddRegisteredGuidName(const EFI_GUID *Guid, const CHAR16 *TheName, const CHAR8 *Language);
EFI_STATUS EFIAPI AddGuidNameEntry(const EFI_GUID *Guid, EFI_STRING_ID NameId, PROTOCOL_DUMP_FUNCTION DumpFunction);
const GUID_NAME_ENTRY *EFIAPI LookupGuidEntry(const EFI_GUID *Guid);
EFI_STATUS EFIAPI ListKnownGuids(EFI_GUID *Guids, UINTN *Count);
CHAR16 *EFIAPI DumpProtocolOnHandle(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose);

// The driver's own name (not to be freed), or NULL.
CHAR16 *EFIAPI DriverNameOf(EFI_HANDLE TheHandle, const CHAR8 *Language);
CHAR8 *EFIAPI BestDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *InputLanguage, BOOLEAN Iso639Language);
CHAR16 *EFIAPI MemoryTypeName(UINT32 Memory);
CHAR16 *EFIAPI PixelFormatName(UINT32 Format);
CHAR16 *EFIAPI LoadedImageUiName(const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage);
CHAR16 *EFIAPI DevicePathTextTrimmed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Verbose, UINTN Length);

VOID EFIAPI EnsureHandleParsingStrings(VOID);
EFI_STATUS EFIAPI InitGuidNameState(VOID);
EFI_STATUS EFIAPI ReleaseGuidNameState(VOID);
// The image destructor: the registered names, the string package and the handle numbers go.
EFI_STATUS EFIAPI HandleParsingLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
