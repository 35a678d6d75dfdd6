// Identifiers of the file explorer's form set, shared by the library and its form
// generator.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#define GUID_FORMS_FILE_EXPLORER                                                                                       \
  {                                                                                                                    \
    0xFE561596, 0xE6BF, 0x41A6,                                                                                        \
    {                                                                                                                  \
      0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gFileExplorerFormSetGuid = GUID_FORMS_FILE_EXPLORER;

inline constexpr EFI_FORM_ID kFileExplorerForm = 0x1000;
inline constexpr EFI_FORM_ID kNewFileForm = 0x2000;
inline constexpr EFI_FORM_ID kNewFolderForm = 0x3000;

inline constexpr UINT16 kEntryListStartLabel = 0x1000;
inline constexpr UINT16 kEntryListEndLabel = 0xFFFF;

inline constexpr EFI_QUESTION_ID kNewFileNameQuestion = 0x2001;
inline constexpr EFI_QUESTION_ID kCreateFileQuestion = 0x2002;
inline constexpr EFI_QUESTION_ID kDiscardFileQuestion = 0x2003;
inline constexpr EFI_QUESTION_ID kNewFolderNameQuestion = 0x3001;
inline constexpr EFI_QUESTION_ID kCreateFolderQuestion = 0x3002;
inline constexpr EFI_QUESTION_ID kDiscardFolderQuestion = 0x3003;
// Entry n of a page built with question-id base B has the id 0x8000 + B + n.
inline constexpr EFI_QUESTION_ID kEntryQuestionFirst = 0x8000;

// Names typed for a new file or folder: 2 to 20 characters.
inline constexpr UINT8 kNewNameMinLength = 2;
inline constexpr UINT8 kNewNameMaxLength = 20;
