// Identifiers shared by the driver and its form generator.
#pragma once

#include <Uefi.h>

// Ties the driver and the form generator to one form-set GUID, one variable name, one set of form
// ids and one record layout, so that both address the same stored preference.
#define GUID_FORMS_DT_ACPI_PREF                                                                                        \
  {                                                                                                                    \
    0x2B7A240D, 0xD5AD, 0x4FD6,                                                                                        \
    {                                                                                                                  \
      0xBE, 0x1C, 0xDF, 0xA4, 0x41, 0x5F, 0x55, 0x26                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gDtAcpiPrefFormSetGuid = GUID_FORMS_DT_ACPI_PREF;

// A macro, not a constant: the driver puts u"" before the literal to get the UTF-16 name.
#define DT_ACPI_VARIABLE_NAME "DtAcpiPref"

inline constexpr UINT16 kDtAcpiVarStoreId = 1;
inline constexpr UINT16 kDtAcpiMainFormId = 0x1000;
inline constexpr UINT16 kDtAcpiQuestionId = 1;

// The stored preference: "DtAcpiPref", attributes NV | BS, exactly these 4 bytes.
enum : UINT8 {
  DT_ACPI_SELECT_DT = 0,
  // The highest valid value: the driver treats a stored Pref above it as invalid.
  DT_ACPI_SELECT_ACPI = 1,
};

#pragma pack(push, 1)
struct DtAcpiPreference {
  UINT8 Pref;
  // Zeroed by the driver before it stores the record.
  UINT8 Reserved[3];
};
#pragma pack(pop)
