// Component name protocols (the ISO 639-2 form and the RFC 4646 form share one layout).
#pragma once

#include <Uefi/UefiTables.h>

// Lets a driver supply readable names for itself and for the controllers it manages, in a language
// the caller chooses from SupportedLanguages. Both protocols use one table type, so the GUID under
// which a table was found is what tells the form of its language codes.
#define EFI_COMPONENT_NAME_PROTOCOL_GUID {0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID {0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}}

typedef struct _EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;
typedef EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                const CHAR8 *Language, CHAR16 **DriverName);
// A NULL ChildHandle asks for the name of the controller itself rather than of one of its
// children.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle, const CHAR8 *Language,
                                                                    CHAR16 **ControllerName);

struct _EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  // The older protocol runs three-letter codes together, as in "engfra"; the newer one separates
  // its codes with semicolons, as in "en;fr".
  const CHAR8 *SupportedLanguages;
};

inline constexpr EFI_GUID gEfiComponentNameProtocolGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiComponentName2ProtocolGuid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
