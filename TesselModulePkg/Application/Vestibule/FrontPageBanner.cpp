// The banner above the front page: model, processor, firmware version and memory size
// from the SMBIOS records, and the customisable lines.
#include "FrontPage.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FixedSettings.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

#include "FrontPageStrDefs.h"

typedef const CHAR16 *FIXED_TEXT;
// Shown in place of the firmware's own version string when not empty.
FIXED_SETTING_DEFAULT(FIXED_TEXT, PcdFirmwareVersionString, u"ZENTRIX_EFI");

namespace {

// The configuration value that marks a board signed with a test key.
constexpr UINTN kTestKeyUsedToken = 7;

constexpr UINT8 kSocketPopulated = 0x40;

// The value lives in the configuration database; a board that runs without it has no
// test key, and the read is not made (it asserts when the database is missing).
BOOLEAN TestKeyUsed(VOID)
{
  VOID *Database = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gPcdTokenProtocolGuid, nullptr, &Database)) || Database == nullptr) {
    return FALSE;
  }
  return PcdReadBool(kTestKeyUsedToken);
}

struct BannerSlot {
  EFI_STRING_ID StringId;
  UINTN Line;
  BOOLEAN Left;
};

// The lines only the customisation fills.
constexpr BannerSlot kCustomLines[] = {
    {STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, TRUE},
    {STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, FALSE},
    {STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, TRUE},
    {STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, FALSE},
};

// The SMBIOS lines as the package has them, for a board without SMBIOS.
constexpr BannerSlot kSmbiosLines[] = {
    {STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE}, {STR_FRONT_PAGE_CPU_MODEL, 2, TRUE},
    {STR_FRONT_PAGE_CPU_SPEED, 2, FALSE},     {STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE},
    {STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE},
};

// Customised and stored under its id; a string that was never there is skipped.
VOID StoreBannerString(EFI_STRING_ID StringId, UINTN Line, BOOLEAN Left, CHAR16 *String)
{
  CustomizeBannerLine(Line, Left, &String);
  if (String == nullptr) {
    return;
  }
  StoreHiiString(gFrontPagePrivate.HiiHandle, StringId, String, nullptr);
  PoolFree(String);
}

VOID RestoreBannerSlot(const BannerSlot &Slot)
{
  CHAR16 *String = FetchHiiString(gFrontPagePrivate.HiiHandle, Slot.StringId, nullptr);
  if (String == nullptr) {
    return;
  }
  StoreBannerString(Slot.StringId, Slot.Line, Slot.Left, String);
}

const CHAR8 *StringArea(const EFI_SMBIOS_TABLE_HEADER *Record)
{
  return reinterpret_cast<const CHAR8 *>(Record) + Record->Length;
}

UINT8 RecordByte(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset)
{
  return reinterpret_cast<const UINT8 *>(Record)[Offset];
}

VOID ShowRecordString(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset, EFI_STRING_ID StringId, UINTN Line,
                      BOOLEAN Left)
{
  CHAR16 *String = nullptr;
  SmbiosStringByIndex(StringArea(Record), RecordByte(Record, Offset), &String);
  if (String != nullptr) {
    StoreBannerString(StringId, Line, Left, String);
  }
}

VOID ShowFirmwareVersion(const EFI_SMBIOS_TABLE_HEADER *Record)
{
  if (PcdFirmwareVersionString == nullptr || PcdFirmwareVersionString[0] == u'\0') {
    ShowRecordString(Record, 5, STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE);
    return;
  }
  // The fixed text is the setting's own: customised, stored, never freed.
  CHAR16 *Version = const_cast<CHAR16 *>(PcdFirmwareVersionString);
  CustomizeBannerLine(3, TRUE, &Version);
  if (Version != nullptr) {
    StoreHiiString(gFrontPagePrivate.HiiHandle, STR_FRONT_PAGE_BIOS_VERSION, Version, nullptr);
  }
}

// The first populated socket; a record too short to say so is no processor shown.
BOOLEAN ShowProcessor(const EFI_SMBIOS_TABLE_HEADER *Record)
{
  if (Record->Length <= 24 || (RecordByte(Record, 24) & kSocketPopulated) == 0) {
    return FALSE;
  }
  ShowRecordString(Record, 16, STR_FRONT_PAGE_CPU_MODEL, 2, TRUE);
  CHAR16 *Speed = nullptr;
  ProcessorSpeedText(LoadUnaligned16(reinterpret_cast<const UINT16 *>(reinterpret_cast<const UINT8 *>(Record) + 22)), 6,
                     &Speed);
  if (Speed != nullptr) {
    StoreBannerString(STR_FRONT_PAGE_CPU_SPEED, 2, FALSE, Speed);
  }
  return TRUE;
}

// The range's size in MB; the extended fields only where the record has them.
UINT64 MappedRangeMb(const EFI_SMBIOS_TABLE_HEADER *Record)
{
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
  if (Record->Length < 12) {
    return 0;
  }
  const UINT32 Start = LoadUnaligned32(reinterpret_cast<const UINT32 *>(Bytes + 4));
  const UINT32 End = LoadUnaligned32(reinterpret_cast<const UINT32 *>(Bytes + 8));
  if (Start != 0xFFFFFFFF) {
    return static_cast<UINT32>(End - Start + 1) >> 10;
  }
  if (Record->Length < 31) {
    return 0;
  }
  const UINT64 ExtendedStart = LoadUnaligned64(reinterpret_cast<const UINT64 *>(Bytes + 15));
  const UINT64 ExtendedEnd = LoadUnaligned64(reinterpret_cast<const UINT64 *>(Bytes + 23));
  return RShiftU64(ExtendedEnd + 1 - ExtendedStart, 20);
}

} // namespace

VOID EFIAPI UpdateFrontPageBannerStrings(VOID)
{
  for (const BannerSlot &Slot : kCustomLines) {
    RestoreBannerSlot(Slot);
  }
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Smbios))) ||
      Smbios == nullptr) {
    for (const BannerSlot &Slot : kSmbiosLines) {
      RestoreBannerSlot(Slot);
    }
    return;
  }
  UINT64 TotalMb = 0;
  BOOLEAN ProcessorShown = FALSE;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr)) && Record != nullptr) {
    switch (Record->Type) {
    case 0:
      ShowFirmwareVersion(Record);
      break;
    case 1:
      ShowRecordString(Record, 5, STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE);
      break;
    case 4:
      if (!ProcessorShown) {
        ProcessorShown = ShowProcessor(Record);
      }
      break;
    case 19:
      TotalMb += MappedRangeMb(Record);
      break;
    default:
      break;
    }
  }
  CHAR16 *Memory = nullptr;
  MemorySizeText(static_cast<UINT32>(TotalMb), &Memory);
  if (Memory != nullptr) {
    StoreBannerString(STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE, Memory);
  }
}

VOID EFIAPI CustomizeBannerLine(UINTN LineIndex, BOOLEAN LeftAligned, CHAR16 **String)
{
  if (LineIndex != 5 || !LeftAligned || !TestKeyUsed()) {
    return;
  }
  if (*String != nullptr) {
    PoolFree(*String);
  }
  *String = FetchHiiString(gFrontPagePrivate.HiiHandle, STR_TEST_KEY_USED, nullptr);
}

EFI_STATUS EFIAPI SmbiosStringByIndex(const CHAR8 *StringArea, UINT8 StringNumber, CHAR16 **String)
{
  if (StringNumber == 0) {
    *String = static_cast<CHAR16 *>(PoolAllocZeroed(sizeof(CHAR16)));
    return EFI_SUCCESS;
  }
  const CHAR8 *Wanted = StringArea;
  for (UINT8 Number = 1; Number < StringNumber; Number++) {
    Wanted += AsciiLength(Wanted) + 1;
    if (*Wanted == '\0') {
      Wanted = nullptr;
      break;
    }
  }
  if (Wanted == nullptr || *Wanted == '\0') {
    *String = StringPackageText(STR_MISSING_STRING);
    return EFI_SUCCESS;
  }
  const UINTN Length = AsciiLength(Wanted);
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Copy[Index] = static_cast<UINT8>(Wanted[Index]);
    }
    Copy[Length] = u'\0';
  }
  *String = Copy;
  return EFI_SUCCESS;
}

VOID EFIAPI ProcessorSpeedText(UINT16 Speed, UINT16 Exponent, CHAR16 **String)
{
  constexpr UINTN kLength = 16;
  UINT64 Mhz = 0;
  if (Exponent >= 6) {
    Mhz = Speed;
    for (UINT16 Power = 6; Power < Exponent; Power++) {
      Mhz = Multiply64x32(Mhz, 10);
    }
  }
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZeroed(kLength * sizeof(CHAR16)));
  if (Text != nullptr) {
    UnicodeFormat(Text, kLength * sizeof(CHAR16), u"%Lu.%02Lu GHz", DivU64x32(Mhz, 1000),
                  DivU64x32(ModU64x32(Mhz, 1000), 10));
  }
  *String = Text;
}

VOID EFIAPI MemorySizeText(UINT32 SizeInMb, CHAR16 **String)
{
  constexpr UINTN kLength = 18;
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZeroed(kLength * sizeof(CHAR16)));
  if (Text != nullptr) {
    UnicodeFormat(Text, kLength * sizeof(CHAR16), u"%u MB RAM", SizeInMb);
  }
  *String = Text;
}
