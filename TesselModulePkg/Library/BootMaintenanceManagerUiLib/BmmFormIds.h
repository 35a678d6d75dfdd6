// Identifiers of the boot maintenance form set and its buffer store "BmmData", shared by
// the library and its form generator.
#pragma once

#include <Uefi.h>

// Fixes the numbers that the forms, the page builders and the browser's buffer must agree on:
// GUIDs, form ids, labels, question ids and the byte layout of BMM_SETTINGS. A store-backed
// question is addressed twice, by an id that is typically BMM_Q_VARSTORE_BASE plus a field offset
// and by that offset itself, so the structure and the ids have to change together. Many menu
// questions carry the id of a form, which lets TrackPageId take a question id as the new page. The
// option, console and terminal arrays are indexed by position and stop at BMM_MAX_ENTRIES.
#define GUID_FORMS_BOOT_MAINTENANCE                                                                                    \
  {                                                                                                                    \
    0x642237C7, 0x35D4, 0x472D,                                                                                        \
    {                                                                                                                  \
      0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22                                                                   \
    }                                                                                                                  \
  }
// An inline variable is one object for all source files that include it, so its address can be
// handed to calls such as HiiReplaceFormSection.
inline constexpr EFI_GUID gBmmFormSetGuid = GUID_FORMS_BOOT_MAINTENANCE;

#ifndef GUID_CLASS_FRONT_PAGE
// The guard accepts a definition that another header made first; gBmmFrontPageClassGuid then takes
// that value.
#define GUID_CLASS_FRONT_PAGE                                                                                          \
  {                                                                                                                    \
    0xE58809F8, 0xFBC1, 0x48E2,                                                                                        \
    {                                                                                                                  \
      0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E                                                                   \
    }                                                                                                                  \
  }
#endif
inline constexpr EFI_GUID gBmmFrontPageClassGuid = GUID_CLASS_FRONT_PAGE;

#ifndef GUID_CLASS_BOOT_MAINTENANCE
#define GUID_CLASS_BOOT_MAINTENANCE                                                                                    \
  {                                                                                                                    \
    0xB2DEDC91, 0xD59F, 0x48D2,                                                                                        \
    {                                                                                                                  \
      0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0                                                                   \
    }                                                                                                                  \
  }
#endif
// AddMainPageItems searches the form sets for this class and links those it finds on the main
// page.
inline constexpr EFI_GUID gBmmBootMaintenanceClassGuid = GUID_CLASS_BOOT_MAINTENANCE;

// The vendor node of the path on the form's handle.
#define BMM_VENDOR_PATH_GUID                                                                                           \
  {                                                                                                                    \
    0x165A028F, 0x0BB2, 0x4B5F,                                                                                        \
    {                                                                                                                  \
      0x87, 0x47, 0x77, 0x59, 0x2E, 0x3F, 0x64, 0x99                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gBmmVendorPathGuid = BMM_VENDOR_PATH_GUID;

#define BMM_VARSTORE_NAME "BmmData"
// The page builders pass this id with a byte offset into BMM_SETTINGS for each question they bind
// to the store.
inline constexpr UINT16 kBmmVarStoreId = 0x1000;

// Every array of the store has this many places.
#define BMM_MAX_ENTRIES 100
// Lengths in CHAR16 units, not bytes: 100 take 200 bytes and the 127 of BMM_DATA_CHARS take 254.
#define BMM_DESC_CHARS 100
#define BMM_DATA_CHARS 127

// The store exchanged with the browser, little-endian. Reserved bytes travel untouched.
typedef struct {
  // Bound to the numeric question BMM_Q_AUTO_BOOT_TIMEOUT, whose id lies outside the
  // BMM_Q_VARSTORE_BASE scheme; two bytes allow 0 to 65535.
  UINT16 TimeoutSeconds;
  UINT8 Reserved0[2];
  // Four bytes wide because BMM_BOOT_NEXT_NONE, 0x10000, doesn't fit in sixteen bits.
  UINT32 BootNextIndex; // position in the boot option menu; BMM_BOOT_NEXT_NONE: none
  UINT8 Reserved1[518];
  // Filled by BuildConsoleSelectPage, consoles first and serial terminals after them, so a place
  // is a position on the page and not in one menu.
  UINT8 ConInCheck[BMM_MAX_ENTRIES];
  UINT8 ConOutCheck[BMM_MAX_ENTRIES];
  UINT8 ErrOutCheck[BMM_MAX_ENTRIES];
  // Brings the next field from offset 826 to 828, a multiple of four, so the UINT32 array needs no
  // hidden padding.
  UINT8 Reserved2[2];
  // The number plus one keeps option 0 apart from the end mark: options 3, 0 are stored as 4, 1,
  // 0. Option 0xFFFF becomes 0x10000, hence UINT32. A full list of 100 has no end mark, so readers
  // must also stop at BMM_MAX_ENTRIES.
  UINT32 BootOptionOrder[BMM_MAX_ENTRIES]; // option number + 1; 0 ends the list
  UINT32 DriverOptionOrder[BMM_MAX_ENTRIES];
  // Indexed by menu position, not by option number. A box still set here without its confirm byte
  // is cleared when the delete page is built again.
  UINT8 BootOptionDel[BMM_MAX_ENTRIES];
  UINT8 DriverOptionDel[BMM_MAX_ENTRIES];
  UINT8 BootOptionDelConfirm[BMM_MAX_ENTRIES];
  UINT8 DriverOptionDelConfirm[BMM_MAX_ENTRIES];
  // The six COM arrays are indexed by terminal position and hold an index into the choice tables,
  // not the setting itself: 9600 baud is stored as 4.
  UINT8 COMBaudRate[BMM_MAX_ENTRIES];
  UINT8 COMDataRate[BMM_MAX_ENTRIES];
  UINT8 COMStopBits[BMM_MAX_ENTRIES];
  UINT8 COMParity[BMM_MAX_ENTRIES];
  UINT8 COMTermType[BMM_MAX_ENTRIES];
  UINT8 COMFlowCtl[BMM_MAX_ENTRIES];
  UINT8 Reserved3[32];
  // The mode number as given to QueryMode; modes the console refuses leave gaps among the choices.
  UINT16 ConOutModeIndex;
  CHAR16 NewBootDesc[BMM_DESC_CHARS];
  CHAR16 NewBootData[BMM_DATA_CHARS];
  CHAR16 NewDriverDesc[BMM_DESC_CHARS];
  CHAR16 NewDriverData[BMM_DATA_CHARS];
  // While this is zero, BuildOptionDescriptionPage empties NewBootDesc and NewBootData each time
  // it builds the boot description page; the driver flag does the same for its two fields.
  UINT8 BootOptionEdited;
  UINT8 DriverOptionEdited;
  UINT8 Reserved4;
  UINT8 DriverReconnect;
  UINT8 Reserved5[2];
} BMM_SETTINGS;

// Size and offsets are checked at build time because questions address fields by bare offset; a
// field moved without its question id would break the pairing of the two.
static_assert(sizeof(BMM_SETTINGS) == 3576, "BmmData is 3576 bytes");
static_assert(OFFSET_OF(BMM_SETTINGS, TimeoutSeconds) == 0 && OFFSET_OF(BMM_SETTINGS, BootNextIndex) == 4 &&
                  OFFSET_OF(BMM_SETTINGS, ConInCheck) == 526 && OFFSET_OF(BMM_SETTINGS, ConOutCheck) == 626 &&
                  OFFSET_OF(BMM_SETTINGS, ErrOutCheck) == 726 && OFFSET_OF(BMM_SETTINGS, BootOptionOrder) == 828 &&
                  OFFSET_OF(BMM_SETTINGS, DriverOptionOrder) == 1228 &&
                  OFFSET_OF(BMM_SETTINGS, BootOptionDel) == 1628 && OFFSET_OF(BMM_SETTINGS, DriverOptionDel) == 1728 &&
                  OFFSET_OF(BMM_SETTINGS, BootOptionDelConfirm) == 1828 &&
                  OFFSET_OF(BMM_SETTINGS, DriverOptionDelConfirm) == 1928,
              "BmmData option fields");
static_assert(OFFSET_OF(BMM_SETTINGS, COMBaudRate) == 2028 && OFFSET_OF(BMM_SETTINGS, COMDataRate) == 2128 &&
                  OFFSET_OF(BMM_SETTINGS, COMStopBits) == 2228 && OFFSET_OF(BMM_SETTINGS, COMParity) == 2328 &&
                  OFFSET_OF(BMM_SETTINGS, COMTermType) == 2428 && OFFSET_OF(BMM_SETTINGS, COMFlowCtl) == 2528 &&
                  OFFSET_OF(BMM_SETTINGS, ConOutModeIndex) == 2660,
              "BmmData terminal and mode fields");
static_assert(OFFSET_OF(BMM_SETTINGS, NewBootDesc) == 2662 && OFFSET_OF(BMM_SETTINGS, NewBootData) == 2862 &&
                  OFFSET_OF(BMM_SETTINGS, NewDriverDesc) == 3116 && OFFSET_OF(BMM_SETTINGS, NewDriverData) == 3316 &&
                  OFFSET_OF(BMM_SETTINGS, BootOptionEdited) == 3570 &&
                  OFFSET_OF(BMM_SETTINGS, DriverOptionEdited) == 3571 &&
                  OFFSET_OF(BMM_SETTINGS, DriverReconnect) == 3573,
              "BmmData new-option fields");

#define BMM_BOOT_NEXT_NONE 0x10000

// Forms.
#define BMM_FORM_MAIN 0x1001
// The form ids stay within 1 to 0x10FE, the range TrackPageId accepts as a page; an id above it
// would leave PageId unchanged.
#define BMM_FORM_BOOT_DESCRIPTION 0x1002
#define BMM_FORM_BOOT_DELETE 0x1003
#define BMM_FORM_BOOT_ORDER 0x1004
#define BMM_FORM_DRIVER_ADD 0x1005
#define BMM_FORM_DRIVER_DELETE 0x1006
#define BMM_FORM_DRIVER_ORDER 0x1007
#define BMM_FORM_CONSOLES 0x1008
#define BMM_FORM_CON_IN 0x1009
#define BMM_FORM_CON_OUT 0x100A
#define BMM_FORM_ERR_OUT 0x100B
#define BMM_FORM_UNUSED_BOOT_ADD 0x100C
#define BMM_FORM_UNUSED_BOOT_ADD_2 0x100D
#define BMM_FORM_DRIVER_DESCRIPTION 0x100E
#define BMM_FORM_UNUSED_DRIVER_HANDLE 0x100F
#define BMM_FORM_UNUSED_DRIVER_DESCRIPTION 0x1010
#define BMM_FORM_BOOT_OPTIONS 0x1014
#define BMM_FORM_DRIVER_OPTIONS 0x1015
#define BMM_FORM_COM_LIST 0x1017
#define BMM_FORM_COM_SETTINGS 0x1018
#define BMM_FORM_TEXT_MODE 0x1021

// Labels: the main form's dynamic section, and the end of every page's.
#define BMM_LABEL_MAIN_START 0xFFFC
#define BMM_LABEL_MAIN_END 0xFFFD
// A dynamic page's section starts at a label numbered like its form and ends here, so form ids
// must stay clear of the label values.
#define BMM_LABEL_END 0xFFFF

// Questions of the static forms and of the pages' actions.
#define BMM_Q_BOOT_OPTIONS_BACK 1
#define BMM_Q_DRIVER_OPTIONS_BACK 2
#define BMM_Q_DRIVER_ADD_BACK 3
#define BMM_Q_DRIVER_RECONNECT 4
#define BMM_Q_CONSOLES_BACK 5
// From here to BMM_Q_TEXT_MODE each id but the timeout's equals a form id, for instance 0x1014 for
// both BMM_Q_BOOT_OPTIONS and BMM_FORM_BOOT_OPTIONS.
#define BMM_Q_ADD_BOOT_OPTION 0x1002
#define BMM_Q_DELETE_BOOT_OPTION 0x1003
#define BMM_Q_CHANGE_BOOT_ORDER 0x1004
#define BMM_Q_ADD_DRIVER_OPTION 0x1005
#define BMM_Q_DELETE_DRIVER_OPTION 0x1006
#define BMM_Q_CHANGE_DRIVER_ORDER 0x1007
#define BMM_Q_CONSOLES 0x1008
#define BMM_Q_CON_IN 0x1009
#define BMM_Q_CON_OUT 0x100A
#define BMM_Q_ERR_OUT 0x100B
#define BMM_Q_ADD_DRIVER_FROM_FILE 0x100E
#define BMM_Q_AUTO_BOOT_TIMEOUT 0x1012
#define BMM_Q_BOOT_OPTIONS 0x1014
#define BMM_Q_DRIVER_OPTIONS 0x1015
#define BMM_Q_COM_LIST 0x1017
#define BMM_Q_TEXT_MODE 0x1021
// This and BMM_Q_PAGE_DISCARD exceed 0x10FE, so TrackPageId has to map them to the main form by an
// explicit test.
#define BMM_Q_PAGE_COMMIT 0x110B
#define BMM_Q_PAGE_DISCARD 0x110C
#define BMM_Q_BOOT_FROM_FILE 0x110D
#define BMM_Q_BOOT_DESC 0x110F
#define BMM_Q_BOOT_DATA 0x1110
#define BMM_Q_DRIVER_DESC 0x1111
#define BMM_Q_DRIVER_DATA 0x1112
#define BMM_Q_BOOT_COMMIT 0x1113
#define BMM_Q_BOOT_DISCARD 0x1114
#define BMM_Q_DRIVER_COMMIT 0x1115
#define BMM_Q_DRIVER_DISCARD 0x1116
#define BMM_Q_MAIN_FORM_OPEN 0x1117

// Varstore questions are this base plus the field's offset (+ index for arrays).
#define BMM_Q_VARSTORE_BASE 0x1200
// 0x1200 + 4, the offset of BootNextIndex. BMM_Q_CON_IN_BASE is likewise 0x1200 + 526 = 0x140E,
// and its question for place 99 is 0x1471, one below the ConOut range.
#define BMM_Q_BOOT_NEXT 0x1204
#define BMM_Q_CON_IN_BASE 0x140E
#define BMM_Q_CON_OUT_BASE 0x1472
#define BMM_Q_ERR_OUT_BASE 0x14D6
#define BMM_Q_BOOT_ORDER_LIST 0x153C
#define BMM_Q_DRIVER_ORDER_LIST 0x16CC
#define BMM_Q_BOOT_DEL_BASE 0x185C
#define BMM_Q_DRIVER_DEL_BASE 0x18C0
#define BMM_Q_COM_BAUD_BASE 0x19EC
#define BMM_Q_COM_DATA_BASE 0x1A50
#define BMM_Q_COM_STOP_BASE 0x1AB4
#define BMM_Q_COM_PARITY_BASE 0x1B18
#define BMM_Q_COM_TYPE_BASE 0x1B7C
#define BMM_Q_COM_FLOW_BASE 0x1BE0
#define BMM_Q_TEXT_MODE_LIST 0x1C64
// Links of the COM list page: the base plus the terminal's position.
#define BMM_Q_COM_LINK_BASE 0x5000
// TrackPageId takes the whole span to BMM_FORM_COM_SETTINGS, though BuildComListPage uses just the
// first 100 ids, 0x5000 to 0x5063.
#define BMM_Q_COM_LINK_LAST 0x5FFF
// The file explorer's questions start here.
#define BMM_Q_EXPLORER_BASE 0x8000
