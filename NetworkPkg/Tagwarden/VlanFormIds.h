// Identifiers of the VLAN configuration form, shared by the driver and its form
// generator, and the form's buffer store.
#pragma once

#include <Uefi.h>

// Holds the numbers that tie the form to the driver: GUIDs, form, label and question ids, and the
// byte layout of the store that passes between browser and driver. Both sides must be built from
// the same values, or a question would lead to the wrong action or the wrong byte. The checkbox
// for list index n has question id 3 + n and also lies at store offset 3 + n.
#define VLAN_CONFIG_FORM_SET_GUID                                                                                      \
  {                                                                                                                    \
    0xD79DF6B0, 0xEF44, 0x43BD,                                                                                        \
    {                                                                                                                  \
      0x97, 0x97, 0x43, 0xE9, 0x3B, 0xCF, 0x5F, 0xA8                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gVlanConfigFormSetGuid = VLAN_CONFIG_FORM_SET_GUID;

// Installed on a controller the driver manages, with the form's context.
#define VLAN_FORM_MARKER_GUID                                                                                          \
  {                                                                                                                    \
    0xE4F61863, 0xFE2C, 0x4B56,                                                                                        \
    {                                                                                                                  \
      0xA8, 0xF4, 0x08, 0x51, 0x9B, 0xC4, 0x39, 0xDF                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gVlanFormMarkerGuid = VLAN_FORM_MARKER_GUID;

#define VLAN_VARSTORE_NAME "VlanNvData"

inline constexpr UINT16 kVlanVarStoreId = 1;
inline constexpr UINT16 kVlanConfigFormId = 1;
inline constexpr UINT16 kVlanHeadFormId = 2;
inline constexpr UINT16 kVlanListStartLabel = 1;
// Must differ from the start label, since RebuildVlanList replaces what lies between the two.
inline constexpr UINT16 kVlanListEndLabel = 0xFFFF;
// Sizes both RemoveMarks and VlanIds, and keeps the checkbox questions at 3 to 102, below
// VLAN_ADD_QUESTION.
inline constexpr UINT16 kMaxVlanListed = 100;

#define VLAN_ID_QUESTION 1
#define VLAN_PRIORITY_QUESTION 2
// The list's checkboxes are questions 3 onward.
#define VLAN_LIST_QUESTION_BASE 3
#define VLAN_ADD_QUESTION 0x1000
#define VLAN_REMOVE_QUESTION 0x2000
#define VLAN_ENTER_QUESTION 0x3000

#pragma pack(push, 1)
// Packed because the form addresses it by byte offset: 2 bytes of id, 1 of priority, 100 marks and
// 1 of padding make 104.
typedef struct {
  UINT16 NewVlanId;
  UINT8 NewPriority;
  // Indexed like the list on the page; a nonzero byte marks that VLAN for removal.
  UINT8 RemoveMarks[kMaxVlanListed];
  UINT8 Padding;
} VLAN_CONFIG_NVDATA;
#pragma pack(pop)
static_assert(sizeof(VLAN_CONFIG_NVDATA) == 104, "form store layout");
static_assert(OFFSET_OF(VLAN_CONFIG_NVDATA, RemoveMarks) == 3, "form store layout");
