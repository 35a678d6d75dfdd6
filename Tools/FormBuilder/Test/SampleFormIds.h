// Ids of the sample form set.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID kSampleFormSetGuid = {
    0x6E0B54A1, 0x2C3D, 0x4E5F, {0x90, 0x81, 0x72, 0x63, 0x54, 0x45, 0x36, 0x27}};
constexpr EFI_FORM_ID kSampleForm = 0x1000;
constexpr EFI_QUESTION_ID kSampleFlagQuestion = 0x2001;
constexpr EFI_VARSTORE_ID kSampleStore = 1;
