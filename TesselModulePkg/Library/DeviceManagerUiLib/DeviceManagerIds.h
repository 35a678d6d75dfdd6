// Identifiers of the device manager's form set, shared by the library and its form
// generator.
#pragma once

#include <Uefi.h>
#include <Guid/FrontPageClass.h>

// Fixes the numbers that tie the forms, their labels and the callback together. Form ids yield the
// start labels between which entries are inserted, and the question ids tell the callback which
// entry was chosen. The id ranges must stay apart, because the callback decides by number alone.
#define DEVICE_MANAGER_FORM_SET_GUID                                                                                   \
  {                                                                                                                    \
    0x3EBFA8E6, 0x511D, 0x4B5B,                                                                                        \
    {                                                                                                                  \
      0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27                                                                   \
    }                                                                                                                  \
  }
// The macro serves brace initializers, while this constant can have its address taken for calls
// that want a GUID pointer.
inline constexpr EFI_GUID gDeviceManagerFormSetGuid = DEVICE_MANAGER_FORM_SET_GUID;

// The vendor node of the handle that carries the form set's configuration access.
#define DEVICE_MANAGER_VENDOR_GUID                                                                                     \
  {                                                                                                                    \
    0x102579A0, 0x3686, 0x466E,                                                                                        \
    {                                                                                                                  \
      0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gDeviceManagerVendorGuid = DEVICE_MANAGER_VENDOR_GUID;

inline constexpr EFI_FORM_ID kDeviceManagerForm = 0x1000;
inline constexpr EFI_FORM_ID kNetworkDeviceListForm = 0x1001;
inline constexpr EFI_FORM_ID kNetworkDeviceForm = 0x1002;
// Each form's start label is its id + 0x100; all share the end label.
inline constexpr UINT16 kDeviceManagerLabelOffset = 0x100;
// Must differ from the start labels, which are 0x1100 to 0x1102 for the three forms.
inline constexpr UINT16 kDeviceManagerEndLabel = 0xFFFF;

// Sits just below the driver entries and outside the MAC range.
inline constexpr EFI_QUESTION_ID kNetworkDeviceListQuestion = 0x3FFF;
inline constexpr EFI_QUESTION_ID kMacQuestionBase = 0x2000;
// Inclusive, so the range has room for 4096 MAC entries.
inline constexpr EFI_QUESTION_ID kMacQuestionLast = 0x2FFF;
// The handle's position is added to this: position 2 gives 0x4002. Ids are 16 bits wide, so
// positions up to 0xBFFF fit.
inline constexpr EFI_QUESTION_ID kDriverFormSetQuestionBase = 0x4000;
