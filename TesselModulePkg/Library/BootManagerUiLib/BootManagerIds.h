// Identifiers of the boot manager menu's form set, shared by the library and its form
// generator.
#pragma once

#include <Uefi.h>
#include <Guid/FrontPageClass.h>

#define BOOT_MANAGER_FORM_SET_GUID                                                                                     \
  {                                                                                                                    \
    0x847BC3FE, 0xB974, 0x446D,                                                                                        \
    {                                                                                                                  \
      0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gBootManagerFormSetGuid = BOOT_MANAGER_FORM_SET_GUID;

// The vendor node of the handle that carries the form set's configuration access.
#define BOOT_MANAGER_VENDOR_GUID                                                                                       \
  {                                                                                                                    \
    0x1DDDBE15, 0x481D, 0x4D2B,                                                                                        \
    {                                                                                                                  \
      0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gBootManagerVendorGuid = BOOT_MANAGER_VENDOR_GUID;

inline constexpr EFI_FORM_ID kBootManagerForm = 0x1000;
// A question never shown, so that opening the form calls back for it.
inline constexpr EFI_QUESTION_ID kBootManagerOpenQuestion = 0x1212;
inline constexpr UINT16 kBootOptionsStartLabel = 0x0000;
inline constexpr UINT16 kBootOptionsEndLabel = 0x0001;
