// HII database protocol: package lists registered, updated, listed, exported and
// watched; keyboard layouts; the driver handle behind a package list.
#pragma once

#include <Uefi/UefiTables.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Declares the store where drivers publish their forms, strings and other HII packages.
// NewPackageList takes a package list and returns an HII handle, which the update, remove and
// export calls then use to name that list. Listeners registered for a package type are called back
// as packages of that type come, go or are exported. Keyboard layouts come from the same store but
// are named by GUID rather than by handle.
#define EFI_HII_DATABASE_PROTOCOL_GUID                                                                                 \
  {                                                                                                                    \
    0xEF9FC172, 0xA1B2, 0x4693,                                                                                        \
    {                                                                                                                  \
      0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42                                                                   \
    }                                                                                                                  \
  }
// Names an event group, not a protocol: a driver creates an event in this group to be told that
// the current keyboard layout has changed.
#define EFI_HII_SET_KEYBOARD_LAYOUT_EVENT_GUID                                                                         \
  {                                                                                                                    \
    0x14982A4F, 0xB0ED, 0x45B8,                                                                                        \
    {                                                                                                                  \
      0xA8, 0x11, 0x5A, 0x7A, 0x9B, 0xC2, 0x32, 0xDF                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_HII_DATABASE_PROTOCOL EFI_HII_DATABASE_PROTOCOL;

// The four values are separate bits, so one mask can hold several: 0x1 | 0x8 = 0x9 covers new and
// added packages.
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
#define EFI_HII_DATABASE_NOTIFY_NEW_PACK 0x00000001
#define EFI_HII_DATABASE_NOTIFY_REMOVE_PACK 0x00000002
#define EFI_HII_DATABASE_NOTIFY_EXPORT_PACK 0x00000004
#define EFI_HII_DATABASE_NOTIFY_ADD_PACK 0x00000008

// PackageGuid is meaningful only for GUID-type packages and is NULL for the other types.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// DriverHandle ties the list to the driver that owns it, and GetPackageListHandle later returns
// it. Keep the returned Handle, since removing or updating the list needs it.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                      const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                                      EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
// Existing packages of each type found in PackageList are replaced by the new ones, while types
// not in it stay as they are. The handle remains valid, so its users need not look it up again.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                         const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// HandleBufferLength counts bytes, not handles: three 8-byte handles need 24. With too small a
// buffer the call returns EFI_BUFFER_TOO_SMALL and the length needed.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                        const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                                        EFI_HII_HANDLE *Handle);
// A NULL Handle exports every package list, one after the other in Buffer, so step from one to the
// next by the length in each list's header. BufferSize works in and out as in the list call.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                          UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
// NotifyHandle is the only way to end the registration later. A driver that unloads must
// unregister first, or the database would call into memory that no longer holds its code.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                             const EFI_GUID *PackageGuid,
                                                             EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                             EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                             EFI_HANDLE *NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                               EFI_HANDLE NotificationHandle);
// The length is in bytes and only 16 bits wide; at 16 bytes per GUID it can describe at most 4095
// layouts.
typedef EFI_STATUS(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);
// A NULL KeyGuid asks for the current layout.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                                        UINT16 *KeyboardLayoutLength,
                                                        EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
// Makes a layout already in the database the current one and signals the layout event group, so
// drivers can fetch it again with GetKeyboardLayout.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                             EFI_HII_HANDLE PackageListHandle,
                                                             EFI_HANDLE *DriverHandle);

// Callers reach each function by its position in this table, so reordering or inserting members
// breaks images built against the old layout.
struct _EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};

// The macros are brace lists that can only initialize; these constants give the same GUIDs an
// address, which protocol lookups need.
inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiHiiSetKeyboardLayoutEventGuid = EFI_HII_SET_KEYBOARD_LAYOUT_EVENT_GUID;
