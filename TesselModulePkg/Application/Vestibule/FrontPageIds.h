// Identifiers of the front page's form set, shared by the image and its form generator.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// {9E0C30BC-3F06-4BA6-8288-09179B855DBE}
inline constexpr EFI_GUID gFrontPageFormSetGuid = {
    0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};
// The second registration of the front page strings, on the image handle.
inline constexpr EFI_GUID gFrontPageStringPackGuid = {
    0x136A3048, 0x752A, 0x4BF6, {0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED}};
// The simple-font package, on the image handle.
inline constexpr EFI_GUID gFrontPageFontPackGuid = {
    0x78941450, 0x90AB, 0x4FB1, {0xB7, 0x5F, 0x58, 0x92, 0x14, 0xE2, 0x4A, 0x0C}};
// The vendor node of the front page's driver handle.
inline constexpr EFI_GUID gFrontPageVendorGuid = {
    0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}};

inline constexpr EFI_FORM_ID kFrontPageFormId = 0x1000;
inline constexpr UINT16 kFrontPageLabelStart = 0x1000;
inline constexpr UINT16 kFrontPageLabelEnd = 0xFFFF;

inline constexpr EFI_QUESTION_ID kFrontPageContinueId = 0x1000;
inline constexpr EFI_QUESTION_ID kFrontPageResetId = 0x1001;
inline constexpr EFI_QUESTION_ID kFrontPageLanguageId = 0x1002;
inline constexpr EFI_QUESTION_ID kFrontPageFormSetIdBase = 0x2000;

inline constexpr UINT8 kBannerAlignLeft = 0;
inline constexpr UINT8 kBannerAlignRight = 2;
