// Device-path utilities: node accessors, size and validity, copying and joining,
// instances, node creation, a handle's path, file paths, and the text forms.
//
// Every routine that returns a path or a node returns a new pool block for the caller to
// free, except GetHandleDevicePath, which returns the interface installed on the handle.
#pragma once

#include <Uefi.h>
#include <Library/FixedSettings.h>
#include <Protocol/DevicePath.h>

// The most nodes a path may hold, end node included; 0 switches the count check off.
FIXED_SETTING(UINT32, DevicePathNodeCountLimit);

// Node accessors; each asserts that Node is not NULL.
UINT8 EFIAPI DevicePathType(const VOID *Node);
UINT8 EFIAPI DevicePathSubType(const VOID *Node);
UINTN EFIAPI DevicePathNodeSize(const VOID *Node);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI StepDevicePathNode(const VOID *Node);
BOOLEAN EFIAPI IsEndTypeNode(const VOID *Node);
BOOLEAN EFIAPI IsDevicePathEnd(const VOID *Node);
UINT16 EFIAPI SetDevicePathNodeSize(VOID *Node, UINTN Length);
VOID *EFIAPI WriteEndNode(VOID *Node);

// MaxSize bounds the bytes the walk may read, end node included; 0 means no bound.
BOOLEAN EFIAPI IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
// Bytes of every instance with the end node; 0 for NULL or a malformed path.
UINTN EFIAPI DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendNodeToDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
// A copy of the instance at *DevicePath, which moves to the next instance (NULL after the
// last). The path is written during the call and must be writable.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TakeNextPathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI MakeDevicePathNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetHandleDevicePath(EFI_HANDLE Handle);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);

// The text form of a path: nodes joined by "/", instances by ",". NULL for a NULL or
// malformed path.
CHAR16 *EFIAPI DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts);

// Text to device path: declarations below.
// A new path from its text form; NULL for a NULL or empty text. Node texts that name no
// node kind become file-path nodes; unbalanced parentheses end the path where they start.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextAsDevicePath(const CHAR16 *TextDevicePath);
// A new node from the text of one node; NULL for a NULL or empty text.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToNodeWorker(const CHAR16 *TextDeviceNode);
