// Strings of a package list: written into its languages, read in the best one.
#include <Library/HiiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>

namespace {
constexpr CHAR8 kConfigLanguagePrefix[] = "x-UEFI";

BOOLEAN IsConfigLanguage(const CHAR8 *Language)
{
  // Leaving out the terminator makes this a prefix test over 6 characters, so "x-UEFI-ns" matches
  // as well as "x-UEFI" itself.
  return AsciiStrCompareN(Language, kConfigLanguagePrefix, sizeof(kConfigLanguagePrefix) - 1) == 0;
}

// A terminated copy of the variable: its data need not end with a terminator.
CHAR8 *ReadPlatformLanguage()
{
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableCopy(u"PlatformLang", &Value, &Size))) {
    return nullptr;
  }
  // The extra zeroed byte is the terminator, which the copy of Size bytes below never reaches.
  auto *Language = (CHAR8 *)PoolAllocZeroed(Size + 1);
  if (Language != NULL) {
    CopyBuffer(Language, Value, Size);
  }
  PoolFree(Value);
  return Language;
}
} // namespace

// With StringId 0 the first language written creates the string and receives its new id in
// StringId, so the remaining languages take the SetString branch and share that id. The first
// failure ends the loop and gives 0; languages written before it are not undone.
EFI_STRING_ID EFIAPI StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                                    const CHAR8 *Languages)
{
  ASSERT(HiiHandle != NULL);
  ASSERT(String != NULL);
  if (HiiHandle == NULL || String == NULL) {
    return 0;
  }
  CHAR8 *List = nullptr;
  if (Languages != NULL) {
    // The loop cuts the list into single languages by writing terminators into it, so it needs a
    // copy of the caller's constant string.
    List = (CHAR8 *)PoolAllocCopy(AsciiStrSize(Languages), Languages);
  } else {
    List = ListHiiLanguages(HiiHandle);
  }
  if (List == NULL) {
    return 0;
  }

  // Starting with an error makes a list that holds no usable language return 0.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  CHAR8 *Language = List;
  while (*Language != '\0') {
    CHAR8 *Next = Language;
    while (*Next != '\0' && *Next != ';') {
      Next++;
    }
    // Must be read before the separator is overwritten, as afterwards a ';' and the real end look
    // the same.
    const BOOLEAN Last = *Next == '\0';
    *Next = '\0';
    // Empty entries, as in "en;;fr", are passed over. Configuration languages are left out only
    // when the list came from the package list; a caller who names one gets it written.
    if (*Language != '\0' && !(Languages == NULL && IsConfigLanguage(Language))) {
      if (StringId != 0) {
        Status = gHiiStringProtocol->SetString(gHiiStringProtocol, HiiHandle, StringId, Language, String, nullptr);
      } else {
        Status =
            gHiiStringProtocol->NewString(gHiiStringProtocol, HiiHandle, &StringId, Language, nullptr, String, nullptr);
      }
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (Last) {
      break;
    }
    Language = Next + 1;
  }
  PoolFree(List);
  if (EFI_ERROR(Status)) {
    return 0;
  }
  return StringId;
}

CHAR16 *EFIAPI FetchHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language)
{
  ASSERT(HiiHandle != NULL);
  ASSERT(StringId != 0);
  if (HiiHandle == NULL || StringId == 0) {
    return nullptr;
  }
  CHAR8 *Supported = ListHiiLanguages(HiiHandle);
  if (Supported == NULL) {
    return nullptr;
  }
  CHAR8 *PlatformLanguage = ReadPlatformLanguage();
  // Candidates go in order of preference: the caller's language, the platform's, then the
  // supported list itself, so that a string can still be found when neither preference is
  // supported.
  CHAR8 *Best = PickBestLanguage(Supported, FALSE, Language != NULL ? Language : "",
                                 PlatformLanguage != NULL ? PlatformLanguage : "", Supported, nullptr);

  CHAR16 *String = nullptr;
  if (Best != NULL) {
    UINTN Size = 0;
    // The call with no buffer only asks for the size. A result other than EFI_BUFFER_TOO_SMALL,
    // such as an unknown id, leaves String null.
    EFI_STATUS Status =
        gHiiStringProtocol->GetString(gHiiStringProtocol, Best, HiiHandle, StringId, nullptr, &Size, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = (CHAR16 *)PoolAllocZeroed(Size);
      if (String != NULL) {
        Status = gHiiStringProtocol->GetString(gHiiStringProtocol, Best, HiiHandle, StringId, String, &Size, nullptr);
        if (EFI_ERROR(Status)) {
          PoolFree(String);
          String = nullptr;
        }
      }
    }
    PoolFree(Best);
  }
  PoolFree(Supported);
  if (PlatformLanguage != NULL) {
    PoolFree(PlatformLanguage);
  }
  return String;
}
