// EFI_SMBIOS_PROTOCOL: the platform's SMBIOS records, added, changed, removed and walked.
#pragma once

#include <Uefi.h>
#include <IndustryStandard/SmBios.h>

#define EFI_SMBIOS_PROTOCOL_GUID                                                                                       \
  {                                                                                                                    \
    0x03583FF6, 0xCB36, 0x4940,                                                                                        \
    {                                                                                                                  \
      0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7                                                                   \
    }                                                                                                                  \
  }

inline constexpr EFI_GUID gEfiSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;

// A walk starts, and ends, at this handle; Add with it assigns a handle.
inline constexpr UINT16 SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

typedef SMBIOS_HANDLE EFI_SMBIOS_HANDLE;
typedef SMBIOS_TYPE EFI_SMBIOS_TYPE;
typedef SMBIOS_STRUCTURE EFI_SMBIOS_TABLE_HEADER;

struct EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     UINTN *StringNumber, CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
// The record after *SmbiosHandle (the first for SMBIOS_HANDLE_PI_RESERVED), of *Type when
// Type is given; EFI_NOT_FOUND and SMBIOS_HANDLE_PI_RESERVED past the last one.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
