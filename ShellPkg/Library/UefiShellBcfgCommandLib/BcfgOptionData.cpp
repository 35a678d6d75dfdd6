// bcfg -opt: an option's optional data replaced by a file's contents or a quoted text,
// or a Key#### hot key written for a boot option.
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellBcfgCommandLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The bytes ahead of the keys, as WriteHotKey fills them: 4 for the key data, 4 for the CRC and 2
// for the boot option's number. Each key then takes a 2-byte scan code and a 2-byte character.
constexpr UINTN KEY_OPTION_HEADER_SIZE = 10;
constexpr UINTN KEY_SIZE = 4;

const CHAR16 *SkipBlanks(const CHAR16 *Text)
{
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

// The text after the first blank, blanks skipped; NULL when there is no blank.
const CHAR16 *AfterBlank(const CHAR16 *Text)
{
  // A text that ends in a blank gives an empty string, not NULL. NULL means strictly that no blank
  // was found.
  const CHAR16 *Blank = StrStr(Text, u" ");
  return Blank == NULL ? nullptr : SkipBlanks(Blank);
}

// A number at Text below Limit (hexadecimal forced or not) that ends at a blank or the
// end; followed by a blank when Blank is asked for. The number is converted on its own.
BOOLEAN ReadNumberAt(const CHAR16 *Text, BOOLEAN ForceHex, UINT64 Limit, BOOLEAN Blank, UINT64 *Value)
{
  CHAR16 Number[24];
  UINTN Length = 0;
  while (Text[Length] != u'\0' && Text[Length] != u' ') {
    // Leaves room for the NUL, so a number may have up to 23 characters. A longer word is refused,
    // not cut, since a cut number would pass as a different one.
    if (Length + 1 >= ARRAY_SIZE(Number)) {
      return FALSE;
    }
    Number[Length] = Text[Length];
    Length++;
  }
  Number[Length] = u'\0';
  if (Length == 0 || EFI_ERROR(StringToUint64(Number, Value, ForceHex, FALSE)) || *Value >= Limit) {
    return FALSE;
  }
  // Asking for the blank also guarantees that AfterBlank on the same text is not NULL. Callers use
  // its result without a test wherever they passed TRUE.
  return !Blank || Text[Length] == u' ';
}

// The whole of a file in pool memory; message 22 (or 2) with the option's name.
SHELL_STATUS ReadWholeFile(const CHAR16 *FileName, const CHAR16 *OptionName, UINT8 **Data, UINTN *Size)
{
  *Data = nullptr;
  *Size = 0;
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenShellFile(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, OptionName);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 FileSize = 0;
  EFI_STATUS Status = QueryShellFileSize(File, &FileSize);
  // The limit keeps the size intact when it is cast to UINTN, which has 32 bits on some platforms.
  if (EFI_ERROR(Status) || FileSize > MAX_UINT32) {
    CloseShellFile(&File);
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, OptionName);
    return SHELL_INVALID_PARAMETER;
  }
  // An empty file is a success with NULL data and size 0. Through ReplaceOptionPayload this
  // removes the option's optional data.
  if (FileSize == 0) {
    CloseShellFile(&File);
    return SHELL_SUCCESS;
  }
  UINT8 *Buffer = (UINT8 *)PoolAlloc((UINTN)FileSize);
  if (Buffer == NULL) {
    CloseShellFile(&File);
    BCFG_PRINT(STR_GEN_OUT_MEM, BCFG_COMMAND_NAME);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = (UINTN)FileSize;
  Status = ReadShellFile(File, &Read, Buffer);
  CloseShellFile(&File);
  // A short read counts as a failure, so a partly read file never becomes an option's data.
  if (EFI_ERROR(Status) || Read != FileSize) {
    PoolFree(Buffer);
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, OptionName);
    return SHELL_INVALID_PARAMETER;
  }
  *Data = Buffer;
  *Size = Read;
  return SHELL_SUCCESS;
}

// The first Key#### that does not exist.
BOOLEAN FindFreeKeyName(CHAR16 *Name)
{
  // The counter is wider than 16 bits so that FFFF can be tried and the loop still ends. A UINT16
  // would wrap to 0 and run on.
  for (UINTN Number = 0; Number <= MAX_UINT16; Number++) {
    BcfgOptionName(Name, u"Key", (UINT16)Number);
    UINTN Size = 0;
    if (gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      return TRUE;
    }
  }
  return FALSE;
}

// "KeyData ScanCode UnicodeChar ..." for the boot option OptionNumber.
SHELL_STATUS WriteHotKey(const CHAR16 *Text, UINT16 OptionNumber)
{
  UINT64 KeyData = 0;
  // The value must fit in 32 bits, so the first one refused is 0x100000000. A blank must follow it
  // even when no keys do, which makes Cursor below non-null.
  if (!ReadNumberAt(Text, FALSE, (UINT64)MAX_UINT32 + 1, TRUE, &KeyData)) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Text);
    return SHELL_INVALID_PARAMETER;
  }
  // The top two bits of the key data hold the number of keys, 0 to 3. For 0x40000000 that is 1,
  // giving a record of 10 + 4 = 14 bytes; 0xC0000000 gives 3 keys and 22 bytes.
  const UINTN KeyCount = (UINTN)((KeyData >> 30) & 0x3);
  const UINTN RecordSize = KEY_OPTION_HEADER_SIZE + KeyCount * KEY_SIZE;
  UINT8 *Record = (UINT8 *)PoolAllocZeroed(RecordSize);
  if (Record == NULL) {
    BCFG_PRINT(STR_GEN_OUT_MEM, BCFG_COMMAND_NAME);
    return SHELL_OUT_OF_RESOURCES;
  }
  const CHAR16 *Cursor = AfterBlank(Text);
  for (UINTN Key = 0; Key < KeyCount; Key++) {
    UINT64 ScanCode = 0;
    if (!ReadNumberAt(Cursor, FALSE, MAX_UINT16 + 1, TRUE, &ScanCode)) {
      BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Cursor);
      PoolFree(Record);
      return SHELL_INVALID_PARAMETER;
    }
    Cursor = AfterBlank(Cursor);
    UINT64 UnicodeChar = 0;
    // No blank is demanded here because the character of the last key may end the text.
    if (!ReadNumberAt(Cursor, FALSE, MAX_UINT16 + 1, FALSE, &UnicodeChar)) {
      BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Cursor);
      PoolFree(Record);
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Next = AfterBlank(Cursor);
    // At the end of the text Cursor moves to the closing NUL instead of becoming NULL. If the key
    // data announces 2 keys but one pair is given, the next round reads an empty number and is
    // refused.
    Cursor = Next != NULL ? Next : Cursor + StrLen(Cursor);
    UINT8 *Entry = Record + KEY_OPTION_HEADER_SIZE + Key * KEY_SIZE;
    StoreUnaligned16((UINT16 *)Entry, (UINT16)ScanCode);
    StoreUnaligned16((UINT16 *)(Entry + 2), (UINT16)UnicodeChar);
  }
  UINT32 Crc = 0;
  // Ties the hot key to the option's present contents. A later change to the Boot#### variable
  // changes its CRC, and the stored one then no longer matches.
  ComputeOptionCrc(&Crc, OptionNumber);
  StoreUnaligned32((UINT32 *)Record, (UINT32)KeyData);
  StoreUnaligned32((UINT32 *)(Record + 4), Crc);
  StoreUnaligned16((UINT16 *)(Record + 8), OptionNumber);

  CHAR16 Name[BCFG_NAME_CHARS];
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The name is looked for only once the record is complete, so bad key arguments never reach the
  // variable store.
  if (!FindFreeKeyName(Name)) {
    BCFG_PRINT(STR_BCFG_KEY_NUMBERS_USED, BCFG_COMMAND_NAME);
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, RecordSize, Record))) {
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, Name);
    Result = SHELL_INVALID_PARAMETER;
  }
  PoolFree(Record);
  return Result;
}

// The data a quoted text gives: a file's contents when the text names one (a folder is
// no file), else the text's characters with their NUL.
SHELL_STATUS DataOfQuotedText(const CHAR16 *Rest, const CHAR16 *OptionName, UINT8 **Data, UINTN *Size)
{
  // Rest must begin with the opening quote, which AttachOptionData has checked. The search starts
  // after it so that it finds the second quote.
  const CHAR16 *Closing = StrStr(Rest + 1, u"\"");
  // The closing quote has to be the last character. Further text or even a blank after it is
  // refused.
  if (Closing == NULL || Closing[1] != u'\0') {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Rest);
    return SHELL_INVALID_PARAMETER;
  }
  // The text "abc" between quotes gives Length 3 and, if it names no file, 4 characters or 8 bytes
  // of data. An empty pair of quotes gives the 2 bytes of the NUL alone.
  const UINTN Length = (UINTN)(Closing - (Rest + 1));
  CHAR16 *Text = (CHAR16 *)PoolAllocZeroed((Length + 1) * sizeof(CHAR16));
  if (Text == NULL) {
    BCFG_PRINT(STR_BCFG_ALLOC_FAILED, BCFG_COMMAND_NAME);
    return SHELL_OUT_OF_RESOURCES;
  }
  CopyBuffer(Text, Rest + 1, Length * sizeof(CHAR16));
  if (Length != 0 && IsPlainFile(Text) == EFI_SUCCESS) {
    SHELL_STATUS Result = ReadWholeFile(Text, OptionName, Data, Size);
    // The file's contents are in a buffer of their own, so the name is no longer needed. In the
    // other case Text itself becomes the data and passes to the caller.
    PoolFree(Text);
    return Result;
  }
  *Data = (UINT8 *)Text;
  *Size = (Length + 1) * sizeof(CHAR16);
  return SHELL_SUCCESS;
}

} // namespace

// The checksum covers the whole variable, optional data included. If the variable cannot be read
// the checksum stays 0 and the status is still success, so callers cannot learn of it from the
// status.
EFI_STATUS EFIAPI ComputeOptionCrc(UINT32 *Crc, UINT16 BootOptionNumber)
{
  *Crc = 0;
  CHAR16 Name[BCFG_NAME_CHARS];
  BcfgOptionName(Name, u"Boot", BootOptionNumber);
  UINT8 *Variable = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(BcfgReadVariable(Name, &Variable, &Size))) {
    gBS->CalculateCrc32(Variable, Size, Crc);
    PoolFree(Variable);
  }
  return EFI_SUCCESS;
}

// Keeps the stored attributes, description and path byte for byte and puts Data in place of
// whatever followed them. A DataSize of 0 leaves the option without optional data.
EFI_STATUS EFIAPI ReplaceOptionPayload(UINT16 OptionNumber, UINTN DataSize, const VOID *Data, BCFG_TARGET Target)
{
  CHAR16 Name[BCFG_NAME_CHARS];
  BcfgOptionName(Name, BcfgOptionPrefix(Target), OptionNumber);
  UINT8 *Variable = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = BcfgReadVariable(Name, &Variable, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // What is kept is measured in the stored bytes: they must hold it.
  if (!BcfgLoadOptionIsWhole(Variable, Size)) {
    PoolFree(Variable);
    return EFI_VOLUME_CORRUPTED;
  }
  // The offset at which optional data begins. A 12-byte description and a 60-byte path give 6 + 12
  // + 60 = 78, and bytes from 78 on are dropped.
  const UINTN Kept = 6 + StrSize((const CHAR16 *)(Variable + 6)) + LoadUnaligned16((const UINT16 *)(Variable + 4));
  UINT8 *NewOption = (UINT8 *)PoolAlloc(Kept + DataSize);
  if (NewOption == NULL) {
    PoolFree(Variable);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(NewOption, Variable, Kept);
  if (DataSize != 0) {
    CopyBuffer(NewOption + Kept, Data, DataSize);
  }
  PoolFree(Variable);
  Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, Kept + DataSize, NewOption);
  PoolFree(NewOption);
  return Status;
}

// Text holds a position in the order followed by the data. A leading quote means quoted text, a
// single word means a file name, and several words mean a hot key.
SHELL_STATUS EFIAPI AttachOptionData(const CHAR16 *Text, const UINT16 *OrderList, UINTN OrderCount, BCFG_TARGET Target)
{
  Text = SkipBlanks(Text);
  UINT64 Position = 0;
  // The position is read as hexadecimal, so "10" means the seventeenth entry. It is compared with
  // OrderCount only after it converted, and the required blank makes Rest below non-null.
  if (!ReadNumberAt(Text, TRUE, MAX_UINT16 + 1, TRUE, &Position) || Position >= OrderCount) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  const UINT16 OptionNumber = OrderList[Position];
  const CHAR16 *Rest = AfterBlank(Text);
  CHAR16 OptionName[BCFG_NAME_CHARS];
  BcfgOptionName(OptionName, BcfgOptionPrefix(Target), OptionNumber);

  UINT8 *Data = nullptr;
  UINTN DataSize = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Rest[0] == u'"') {
    Result = DataOfQuotedText(Rest, OptionName, &Data, &DataSize);
  } else if (StrStr(Rest, u" ") == NULL) {
    // An empty name or a folder holds no data: reading it would only drop the option's own.
    if (IsPlainFile(Rest) != EFI_SUCCESS) {
      BCFG_PRINT(STR_GEN_FILE_NF, BCFG_COMMAND_NAME, Rest);
      return SHELL_INVALID_PARAMETER;
    }
    Result = ReadWholeFile(Rest, OptionName, &Data, &DataSize);
  } else {
    // The record's CRC is taken from a Boot#### variable, so a driver option has nothing to attach
    // a hot key to.
    if (Target == BcfgTargetDriverOrder) {
      BCFG_PRINT(STR_BCFG_HOTKEY_BOOT_ONLY, BCFG_COMMAND_NAME);
      return SHELL_INVALID_PARAMETER;
    }
    // Returns directly because a hot key goes into its own Key#### variable and leaves the
    // option's data alone.
    return WriteHotKey(Rest, OptionNumber);
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (EFI_ERROR(ReplaceOptionPayload(OptionNumber, DataSize, Data, Target))) {
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, OptionName);
    Result = SHELL_INVALID_PARAMETER;
  }
  // Data is NULL after an empty file. Otherwise the buffer is released here even if the write
  // failed, as its bytes were copied into the new option.
  if (Data != NULL) {
    PoolFree(Data);
  }
  return Result;
}
