// cls: clears the console, optionally setting its colours first; -sfo reports the
// current attribute instead.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Clears the console, with or without new colours, or reports the current attribute.
// ClsCommandMain parses the line and branches on -sfo first, then on the argument count.
// ClearWithColours checks both colours through ParseColour before it touches the console, so a bad
// argument leaves the screen as it was.
constexpr UINTN MAX_BACKGROUND = 7;
constexpr UINTN MAX_FOREGROUND = 15;

// A colour text: at most MaxLength characters, the first a decimal digit, the value at
// most MaxValue.
BOOLEAN ParseColour(const CHAR16 *Text, UINTN MaxLength, UINTN MaxValue, UINTN *Value)
{
  const UINTN Length = StrLen(Text);
  // The length limit is checked before conversion, so long digit strings are never converted. "16"
  // fits the two characters of a foreground but fails the range check below.
  if (Length == 0 || Length > MaxLength || !IsDecimalDigitChar(Text[0])) {
    return FALSE;
  }
  *Value = StringToUintn(Text);
  return *Value <= MaxValue;
}

SHELL_STATUS ReportAttributes(UINTN Count)
{
  if (Count > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"cls");
    return SHELL_INVALID_PARAMETER;
  }
  const INT32 Attribute = gST->ConOut->Mode->Attribute;
  PrintHiiMessage(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellLevel3HiiHandle, u"cls");
  // The low four bits are the foreground and the next three the background: 0x1F gives 15 and 1.
  PrintHiiMessage(-1, -1, nullptr, STR_CLS_SFO_ATTRIB, gShellLevel3HiiHandle, Attribute, Attribute & 0x0F,
                  (Attribute >> 4) & 0x07);
  return SHELL_SUCCESS;
}

SHELL_STATUS ClearWithColours(const CHAR16 *BackgroundText, const CHAR16 *ForegroundText)
{
  UINTN Background = 0;
  if (!ParseColour(BackgroundText, 1, MAX_BACKGROUND, &Background)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"cls", BackgroundText);
    return SHELL_INVALID_PARAMETER;
  }
  // Starting from the current foreground keeps it when only a background was given.
  UINTN Foreground = static_cast<UINTN>(gST->ConOut->Mode->Attribute) & 0x0F;
  if (ForegroundText != NULL && !ParseColour(ForegroundText, 2, MAX_FOREGROUND, &Foreground)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"cls", ForegroundText);
    return SHELL_INVALID_PARAMETER;
  }
  // The attribute is set before clearing because ClearScreen fills with the current background.
  // Background 1 and foreground 14 give 14 + 16 = 30.
  EFI_STATUS Status = gST->ConOut->SetAttribute(gST->ConOut, Foreground + 16 * Background);
  ASSERT_EFI_ERROR(Status);
  Status = gST->ConOut->ClearScreen(gST->ConOut);
  ASSERT_EFI_ERROR(Status);
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI ClsCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"cls", SFO_CHECK_LIST, FALSE, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  if (GetFlagPresent(Package, u"-sfo")) {
    Result = ReportAttributes(Count);
  } else if (Count <= 1) {
    gST->ConOut->ClearScreen(gST->ConOut);
  } else if (Count > 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"cls");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = ClearWithColours(GetPositionalArg(Package, 1), GetPositionalArg(Package, 2));
  }
  FreeParsedLine(Package);
  return Result;
}
