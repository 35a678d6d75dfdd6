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
