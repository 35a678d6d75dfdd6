// The language one-of of the front page: one option per code of PlatformLangCodes, each
// named by the front page's own string in that language; a choice writes PlatformLang.
#include "FrontPage.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/FixedSettings.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "FrontPageStrDefs.h"

// Builds the language choice and carries it out, using a position in the semicolon-separated code
// list as the link between the two. CreateLanguageMenu reads the list, stores a display name for
// each code and adds options whose values are those positions. LanguageChangeHandler later walks
// the same list to turn the chosen position back into a code and writes it to PlatformLang. List
// and name ids stay in globals between the two, so FreeLanguageMenu may run only when the page is
// closed.
typedef const CHAR8 *FIXED_ASCII_TEXT;
// The codes offered when the platform names none.
FIXED_SETTING_DEFAULT(FIXED_ASCII_TEXT, PcdUefiVariableDefaultPlatformLangCodes, "en;fr;en-US;fr-FR");

// Owned here and replaced on each CreateLanguageMenu call; null means there is no list to choose
// from.
CHAR8 *gLanguageString = nullptr;
// String ids of the names, in the order of the codes in gLanguageString.
EFI_STRING_ID *gLanguageToken = nullptr;
// Stays as it was when PlatformLang matches none of the offered codes.
UINT8 gCurrentLanguageIndex = 0;

namespace {

// Counts by stepping through the codes with a one-byte buffer, which has room for the terminator
// only. "en;fr;en-US;fr-FR" gives 4, and a semicolon at the very end adds nothing.
UINTN LanguageCount(const CHAR8 *Languages)
{
  UINTN Count = 0;
  CHAR8 *Cursor = const_cast<CHAR8 *>(Languages);
  CHAR8 Code[1];
  while (*Cursor != '\0') {
    NextLanguageCode(&Cursor, Code, sizeof(Code));
    Count++;
  }
  return Count;
}

// The front page's name of the language in that language; the code itself when it has
// none.
CHAR16 *PrintableLanguageName(EFI_HII_HANDLE HiiHandle, const CHAR8 *Code)
{
  UINTN Size = 0;
  CHAR16 Probe = 0;
  // With a size of 0 the call cannot deliver the text; it fails with EFI_BUFFER_TOO_SMALL and puts
  // the needed number of bytes in Size. Any other result leads to the code itself as the name.
  EFI_STATUS Status =
      gHiiStringProtocol->GetString(gHiiStringProtocol, Code, HiiHandle, STR_LANGUAGE_NAME, &Probe, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
    if (Name == nullptr) {
      return nullptr;
    }
    Status =
        gHiiStringProtocol->GetString(gHiiStringProtocol, Code, HiiHandle, STR_LANGUAGE_NAME, Name, &Size, nullptr);
    if (!EFI_ERROR(Status)) {
      return Name;
    }
    PoolFree(Name);
  }
  const UINTN Length = AsciiLength(Code);
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Name == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // The cast to an unsigned byte keeps a character above 0x7F from being sign-extended.
    Name[Index] = static_cast<UINT8>(Code[Index]);
  }
  return Name;
}

// Code is the caller's scratch buffer. The zeroed array has one id more than there are codes.
VOID CreateLanguageTokens(EFI_HII_HANDLE HiiHandle, UINTN Count, CHAR8 *Code, UINTN CodeSize)
{
  gLanguageToken = static_cast<EFI_STRING_ID *>(PoolAllocZeroed((Count + 1) * sizeof(EFI_STRING_ID)));
  if (gLanguageToken == nullptr) {
    return;
  }
  CHAR8 *Cursor = gLanguageString;
  for (UINTN Index = 0; Index < Count; Index++) {
    NextLanguageCode(&Cursor, Code, CodeSize);
    CHAR16 *Name = PrintableLanguageName(HiiHandle, Code);
    if (Name == nullptr) {
      // The id stays 0 and the slot is kept, so later names still line up with their codes.
      continue;
    }
    gLanguageToken[Index] = StoreHiiString(HiiHandle, 0, Name, nullptr);
    PoolFree(Name);
  }
}

} // namespace

// Copies the code at the cursor and moves the cursor past it and its semicolon: from "en;fr" it
// gives "en" and leaves "fr". After the last code the cursor rests on the terminator, which is how
// callers know to stop.
VOID EFIAPI NextLanguageCode(CHAR8 **LanguageString, CHAR8 *Language, UINTN LanguageSize)
{
  CHAR8 *Cursor = *LanguageString;
  UINTN Index = 0;
  for (; Cursor[Index] != '\0' && Cursor[Index] != ';'; Index++) {
    // A code too long for the buffer is cut, but the cursor still passes all of it. With a size of
    // 3, "en-US" becomes "en".
    if (Index + 1 < LanguageSize) {
      Language[Index] = Cursor[Index];
    }
  }
  if (LanguageSize > 0) {
    Language[Index < LanguageSize ? Index : LanguageSize - 1] = '\0';
  }
  if (Cursor[Index] == ';') {
    Index++;
  }
  *LanguageString = Cursor + Index;
}

// When the option buffer or the code buffer cannot be had, the page simply goes without the
// language question.
VOID EFIAPI CreateLanguageMenu(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle)
{
  CHAR8 *Current = nullptr;
  ReadGlobalVariableCopy(u"PlatformLang", reinterpret_cast<VOID **>(&Current), nullptr);
  if (gLanguageString != nullptr) {
    PoolFree(gLanguageString);
    gLanguageString = nullptr;
  }
  if (EFI_ERROR(ReadGlobalVariableCopy(u"PlatformLangCodes", reinterpret_cast<VOID **>(&gLanguageString), nullptr))) {
    gLanguageString = static_cast<CHAR8 *>(
        PoolAllocCopy(AsciiStrSize(PcdUefiVariableDefaultPlatformLangCodes), PcdUefiVariableDefaultPlatformLangCodes));
  }
  VOID *Options = HiiOpBufferNew();
  // A buffer as large as the whole list holds any single code in it uncut.
  const UINTN CodeSize = gLanguageString != nullptr ? AsciiStrSize(gLanguageString) : 0;
  CHAR8 *Code = CodeSize != 0 ? static_cast<CHAR8 *>(PoolAllocZeroed(CodeSize)) : nullptr;
  if (Options == nullptr || Code == nullptr) {
    if (Options != nullptr) {
      HiiOpBufferDelete(Options);
    }
    if (Code != nullptr) {
      PoolFree(Code);
    }
    if (Current != nullptr) {
      PoolFree(Current);
    }
    return;
  }
  const UINTN Count = LanguageCount(gLanguageString);
  // The name ids are kept for later calls, so the names are not added to the package list again.
  if (gLanguageToken == nullptr) {
    CreateLanguageTokens(HiiHandle, Count, Code, CodeSize);
  }
  CHAR8 *Cursor = gLanguageString;
  for (UINTN Index = 0; Index < Count && gLanguageToken != nullptr; Index++) {
    NextLanguageCode(&Cursor, Code, CodeSize);
    UINT8 Flags = 0;
    // The codes must match exactly. With the list "en;fr;en-US;fr-FR" and PlatformLang set to
    // "en-US", option 2 becomes the default and the current index.
    if (Current != nullptr && AsciiStrDiff(Code, Current) == 0) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      gCurrentLanguageIndex = static_cast<UINT8>(Index);
    }
    HiiOpBufferAddOption(Options, gLanguageToken[Index], Flags, EFI_IFR_TYPE_NUM_SIZE_8, Index);
  }
  if (Current != nullptr) {
    PoolFree(Current);
  }
  PoolFree(Code);
  // The question names no storage; with the callback flag its value is fetched and delivered
  // through FrontPageQuestionHandler. Options must live until this call has taken the options from
  // it.
  HiiOpBufferAddOneOf(StartOpCodeHandle, kFrontPageLanguageId, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
                      EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
  HiiOpBufferDelete(Options);
}

// Value is the option's index. An index beyond the list writes nothing and still returns
// EFI_SUCCESS.
EFI_STATUS EFIAPI LanguageChangeHandler(UINT8 Value)
{
  if (gLanguageString == nullptr) {
    return EFI_SUCCESS;
  }
  const UINTN CodeSize = AsciiStrSize(gLanguageString);
  CHAR8 *Code = static_cast<CHAR8 *>(PoolAllocZeroed(CodeSize));
  if (Code == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *Cursor = gLanguageString;
  for (UINTN Index = 0; *Cursor != '\0'; Index++) {
    NextLanguageCode(&Cursor, Code, CodeSize);
    if (Index != Value) {
      continue;
    }
    // The stored size counts the terminator. Whatever error the write gives, the browser is told
    // EFI_DEVICE_ERROR.
    const EFI_STATUS Status =
        gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                         AsciiStrSize(Code), Code);
    PoolFree(Code);
    if (EFI_ERROR(Status)) {
      return EFI_DEVICE_ERROR;
    }
    // Only a written choice becomes the current one.
    gCurrentLanguageIndex = Value;
    return EFI_SUCCESS;
  }
  PoolFree(Code);
  return EFI_SUCCESS;
}

// The name ids refer to the package list that FreeFrontPage removes, so they must not outlive the
// page. With the pointer null again, the next CreateLanguageMenu makes new ones.
VOID EFIAPI FreeLanguageMenu(VOID)
{
  if (gLanguageToken != nullptr) {
    PoolFree(gLanguageToken);
    gLanguageToken = nullptr;
  }
  if (gLanguageString != nullptr) {
    PoolFree(gLanguageString);
    gLanguageString = nullptr;
  }
  FreeClassFormSets();
}
