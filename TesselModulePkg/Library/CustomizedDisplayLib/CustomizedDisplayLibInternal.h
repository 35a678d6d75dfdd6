// State and helpers shared by the page-frame library's two modules.
#pragma once

#include <Library/CustomizedDisplayLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "CustomizedDisplayLibStrDefs.h"

#define FORM_CLASS_SETUP 1
#define FORM_CLASS_FRONT_PAGE 2

#define BANNER_ROWS 6
#define BANNER_COLUMNS 3

// The library's strings are numbered 1 to 19; each is loaded once by the constructor.
#define FRAME_STRING_COUNT (STR_UNSAVED_CHOICE + 1)

extern EFI_SCREEN_DESCRIPTOR mFrameArea;
extern UINT16 mFormClass;
extern UINTN mFooterHeight;
extern UINT16 *gBannerData; // BANNER_ROWS x BANNER_COLUMNS string ids
extern BOOLEAN mFirstPaint;
extern CHAR16 *mSpaceBuffer; // SPACE_BUFFER_LENGTH spaces and a terminator
extern EFI_HII_HANDLE mCDLStringPackHandle;
extern CHAR16 *mFrameStrings[FRAME_STRING_COUNT];

#define SPACE_BUFFER_LENGTH 1000

// The library's text Id; an unreadable one reads "!".
const CHAR16 *FrameText(EFI_STRING_ID Id);
// A pool copy of string Id of a package list, or of "!".
CHAR16 *GetFrameString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle);
// Display width in bytes, terminator included: two bytes a narrow column.
UINTN FrameStringWidth(const CHAR16 *Text);

EFI_STATUS CheckScreenLayout(DISPLAY_FORM *FormData);
VOID ScanFormClass(DISPLAY_FORM *FormData);
EFI_STATUS StatementAreaOf(EFI_SCREEN_DESCRIPTOR *Screen);
VOID DrawBanner(DISPLAY_FORM *FormData);
VOID DrawTitleAndFooter(DISPLAY_FORM *FormData);
VOID DrawHotKeyHelp(DISPLAY_FORM *FormData, BOOLEAN Show);
UINTN CountHotKeys(DISPLAY_FORM *FormData);
VOID SetConsoleAttribute(UINTN Attribute);
