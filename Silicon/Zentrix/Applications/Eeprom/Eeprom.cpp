// The eeprom command: reads, writes and lists the board's I2C EEPROM chips through their
// EEPROM protocol, between a chip and a pool buffer shown in hexadecimal, or a RAM
// address. Plain text through ConsolePrint; the HII package holds only the man page.
#include "EepromStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/ShellParameterLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/Eeprom.h>
#include <Protocol/I2cMaster.h>

// Registers a shell command when its library is loaded and removes its help package when the
// library goes. A run first makes sure some EEPROM protocol exists, connecting the I2C stack if
// not, then binds the shell and parses the line. Listing and help end there; a read or write is
// checked into one request, matched to a chip by its combined bus and chip number, and carried out
// in a single transfer. The helpers print their own error messages, so callers just pass the
// status on. The package handle below is the state kept between load and unload.
EFI_HII_HANDLE gEepromHiiHandle = nullptr;

namespace {

constexpr EFI_GUID mEepromHiiGuid = {0xB2F4C714, 0x147F, 0x4FF7, {0x82, 0x1B, 0xCE, 0x7B, 0x91, 0x7F, 0x5F, 0x2F}};

// Words listed here are taken as flags and do not count as positionals, which is why the numbers
// keep their slots wherever read or write stands on the line. The -d and -m entries take the word
// after them as their value, and the null entry ends the table.
constexpr PARAM_DEFINITION mEepromParams[] = {
    {u"-d", PARAM_KIND_VALUE},  {u"-m", PARAM_KIND_VALUE},  {u"read", PARAM_KIND_FLAG}, {u"write", PARAM_KIND_FLAG},
    {u"list", PARAM_KIND_FLAG}, {u"help", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END},
};

// Chip, bus, address and length are positionals 1 to 4: a command and four numbers.
constexpr UINTN EEPROM_POSITIONALS = 5;

// A hexadecimal argument no wider than Limit; the message when it is not one.
BOOLEAN ReadHexArgument(const CHAR16 *Text, UINT64 Limit, UINT64 *Value)
{
  // The order of the tests matters: NULL is caught before parsing, and *Value is compared only
  // after a successful parse. With a Limit of 0xFF, "ab" gives 0xAB and passes, while "100" gives
  // 0x100 and is refused. *Value may already hold the refused number, so callers use it only after
  // TRUE.
  if (Text == NULL || EFI_ERROR(StringToUint64(Text, Value, TRUE, FALSE)) || *Value > Limit) {
    ConsolePrint(u"Error - invalid argument '%s'.\n", Text == NULL ? u"" : Text);
    return FALSE;
  }
  return TRUE;
}

// The handles that carry the EEPROM protocol; NULL and a count of 0 when none.
EFI_HANDLE *EepromHandles(UINTN *Count)
{
  // The caller owns the returned buffer and frees it with PoolFree; the handles in it stay valid
  // without it.
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gZentrixEepromProtocolGuid, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// No chip yet: the I2C stack was not connected (a board started without connecting).
SHELL_STATUS ConnectI2cStack()
{
  DEBUG((DEBUG_INFO, "No Eeprom protocol, connect I2C stack\n"));
  EFI_HANDLE *Masters = nullptr;
  UINTN Count = 0;
  // A successful call with no handles is treated like a failure, since Masters[0] is used below;
  // that is also why a buffer may need freeing on this path.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiI2cMasterProtocolGuid, nullptr, &Count, &Masters)) ||
      Count == 0) {
    if (Masters != NULL) {
      PoolFree(Masters);
    }
    ConsolePrint(u"Failed to locate I2cMaster protocol, abort!\n");
    return SHELL_ABORTED;
  }
  // Only the first I2C master is connected. The final TRUE makes the connection recursive, so
  // drivers also bind to the child devices the bus produces. Success here does not promise a chip:
  // the command goes on, and the later lookup or listing reports when there is none.
  const EFI_STATUS Status = gBS->ConnectController(Masters[0], nullptr, nullptr, TRUE);
  PoolFree(Masters);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Cannot connect I2C stack, abort!\n");
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

} // namespace

VOID EFIAPI ShowEepromUsage(VOID)
{
  ConsolePrint(u"Basic EEPROM commands:\n"
               u"eeprom [read] [write] [list] [<Chip>] [<Bus>][<Address>] [<Length>] [-d <Data>] [-m <Source>]\n"
               u"All modes except 'list' require Address, Length and Chip set.\n"
               u"\n"
               u"read    - read from EEPROM\n"
               u"write   - write Data to EEPROM, requires -d\n"
               u"list    - list available EEPROM devices\n"
               u"\n"
               u"-m      - transfer from/to RAM memory\n"
               u"\n"
               u"Chip    - EEPROM bus address\n"
               u"Bus     - I2C bus address\n"
               u"Address - address in EEPROM to read/write\n"
               u"Data    - data byte to be written\n"
               u"Length  - length of data to read/write/copy\n"
               u"Source  - address of data in RAM to be copied\n"
               u"Examples:\n"
               u"List devices:\n"
               u" eeprom list\n"
               u"Read 16 bytes from address 0x0 in chip 0x57:\n"
               u" eeprom read 0x57 0x0 0x0 0x10\n"
               u"Fill 16 bytes with 0xab at address 0x0 in chip 0x57:\n"
               u" eeprom write 0x57 0x0 0x0 0x10 -d 0xab\n"
               u"Copy 32 bytes from 0x2000000 in RAM to EEPROM:\n"
               u" eeprom write 0x57 0x0 0x0 0x20 -m 0x2000000\n"
               u"Copy 32 bytes from EEPROM to RAM:\n"
               u" eeprom read 0x57 0x0 0x0 0x20 -m 0x2000000\n");
}

VOID EFIAPI ShowEepromDevices(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = EepromHandles(&Count);
  if (Count == 0) {
    ConsolePrint(u"0 devices found.\n");
  } else {
    ConsolePrint(u"%u devices found: ", (UINT32)Count);
  }
  // With no handles Count is 0, so the loop is skipped and the NULL array is not touched.
  for (UINTN Index = 0; Index < Count; Index++) {
    ZENTRIX_EEPROM_PROTOCOL *Eeprom = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gZentrixEepromProtocolGuid, (VOID **)&Eeprom, gImageHandle,
                                    nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL))) {
      continue;
    }
    // The identifier packs the bus in the upper 16 bits and the chip address in the lower 16:
    // 0x10057 is shown as "0x57 at bus 1".
    ConsolePrint(u"0x%x at bus %d\n", Eeprom->Identifier & 0xFFFF, Eeprom->Identifier >> 16);
    gBS->CloseProtocol(Handles[Index], &gZentrixEepromProtocolGuid, gImageHandle, nullptr);
  }
  ConsolePrint(u"\n");
  if (Handles != NULL) {
    PoolFree(Handles);
  }
}

// Finds the first handle whose protocol has exactly this identifier. On success the protocol is
// left open and the caller must close it on the returned handle; when nothing matches, both
// outputs are NULL and EFI_NOT_FOUND comes back.
EFI_STATUS EFIAPI LocateEepromChip(UINT32 Identifier, EFI_HANDLE *Handle, ZENTRIX_EEPROM_PROTOCOL **Eeprom)
{
  *Handle = nullptr;
  *Eeprom = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = EepromHandles(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    ZENTRIX_EEPROM_PROTOCOL *Candidate = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gZentrixEepromProtocolGuid, (VOID **)&Candidate, gImageHandle,
                                    nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL))) {
      continue;
    }
    if (Candidate->Identifier == Identifier) {
      *Handle = Handles[Index];
      *Eeprom = Candidate;
      // Leaving the loop here skips the CloseProtocol below, which is meant for candidates that
      // did not match.
      break;
    }
    gBS->CloseProtocol(Handles[Index], &gZentrixEepromProtocolGuid, gImageHandle, nullptr);
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return *Eeprom != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

namespace {

// The transfer a parsed line asks for, once every argument checked.
struct EEPROM_REQUEST {
  BOOLEAN Read;
  BOOLEAN ToMemory;
  // Fill byte for a write without -m; 0 and unused in the other modes.
  UINT8 Data;
  // Chip and Bus are each held to 16 bits by the parser, so together they fit the 32-bit
  // identifier. Address and Length are held to 32 bits, which lets the transfer narrow them
  // without loss.
  UINT64 Chip;
  UINT64 Bus;
  UINT64 Address;
  UINT64 Length;
  // RAM address given with -m, used directly as the transfer buffer; 0 when the pool buffer is
  // used instead.
  UINTN Memory;
};

// Fills the request from the parsed line, printing a message for the first thing found wrong. The
// request counts as complete only on SHELL_SUCCESS; after a failure some fields may already be
// set.
SHELL_STATUS ParseEepromRequest(const LIST_LINK *Package, EEPROM_REQUEST *Request)
{
  // For "eeprom read 0x57 0x0 0x0 0x10" the flag read is not counted, which leaves the command
  // name and four numbers: exactly 5.
  if (CountPositionalArgs(Package) < EEPROM_POSITIONALS) {
    ConsolePrint(u"Not enough arguments given.\n");
    ShowEepromUsage();
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Read = GetFlagPresent(Package, u"read");
  const BOOLEAN Write = GetFlagPresent(Package, u"write");
  // Equal values mean that neither or both of the two words were given; either way there is no
  // single direction to follow.
  if (Read == Write) {
    ConsolePrint(u"Error - type read, write, list or help.\n");
    return SHELL_INVALID_PARAMETER;
  }
  Request->Read = Read;
  Request->ToMemory = GetFlagPresent(Package, u"-m");
  Request->Data = 0;
  // Data is needed only when the pool buffer is to be filled for a write. With -m the bytes come
  // from RAM, and a read needs none, so -d is not looked at in those cases.
  if (Write && !Request->ToMemory) {
    const CHAR16 *Data = GetFlagValue(Package, u"-d");
    if (Data == NULL) {
      ConsolePrint(u"Error - no data to write.\n");
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Value = 0;
    if (!ReadHexArgument(Data, MAX_UINT8, &Value)) {
      return SHELL_INVALID_PARAMETER;
    }
    Request->Data = (UINT8)Value;
  }
  struct POSITIONAL {
    UINT64 *Value;
    UINT64 Limit;
  };
  // The rows follow the order on the command line, because row Index is read from positional Index
  // + 1; slot 0 is the command name. Moving a row would change which argument lands in which
  // field.
  const POSITIONAL Positionals[] = {
      {&Request->Chip, MAX_UINT16},
      {&Request->Bus, MAX_UINT16},
      {&Request->Address, MAX_UINT32},
      {&Request->Length, MAX_UINT32},
  };
  for (UINTN Index = 0; Index < ARRAY_SIZE(Positionals); Index++) {
    if (!ReadHexArgument(GetPositionalArg(Package, Index + 1), Positionals[Index].Limit, Positionals[Index].Value)) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  Request->Memory = 0;
  if (Request->ToMemory) {
    const CHAR16 *Memory = GetFlagValue(Package, u"-m");
    if (Memory == NULL) {
      ConsolePrint(u"Error - no memory address given.\n");
      return SHELL_INVALID_PARAMETER;
    }
    Request->Memory = HexTextToUintn(Memory);
  }
  return SHELL_SUCCESS;
}

// "0x%x " in lower-case digits ("0xab ", "0x5 "): the print engine's %x is upper-case.
VOID ShowByte(UINT8 Byte)
{
  constexpr CHAR16 Digits[] = u"0123456789abcdef";
  CHAR16 Text[] = u"0x00 ";
  // A single digit overwrites the first "0" after the prefix and ends the text early: 5 gives "0x5
  // ". For 0xab the high half 0xa and the low half 0xb each pick a digit, giving "0xab " with the
  // blank and terminator already in the template.
  if (Byte < 0x10) {
    Text[2] = Digits[Byte];
    Text[3] = u' ';
    Text[4] = CHAR_NULL;
  } else {
    Text[2] = Digits[Byte >> 4];
    Text[3] = Digits[Byte & 0xF];
  }
  ConsolePrint(u"%s", Text);
}

VOID ShowTransferred(const UINT8 *Buffer, UINTN Length)
{
  ConsolePrint(u"Transfered:\n");
  for (UINTN Index = 0; Index < Length; Index++) {
    ShowByte(Buffer[Index]);
    // Breaks the line after each eighth byte. Ten bytes give a row of eight and a row of two; with
    // sixteen, the line end after the loop leaves an empty line, as the second row has already
    // been closed.
    if ((Index + 1) % 8 == 0) {
      ConsolePrint(u"\n");
    }
  }
  ConsolePrint(u"\n");
}

// Moves the data in one protocol call. The buffer is either the RAM address from -m, which is not
// freed here, or a pool buffer that lives just for this call. The caller keeps the protocol open
// throughout and closes it afterwards.
SHELL_STATUS RunEepromTransfer(const EEPROM_REQUEST *Request, ZENTRIX_EEPROM_PROTOCOL *Eeprom)
{
  const UINT32 Length = (UINT32)Request->Length;
  UINT8 *Buffer = (UINT8 *)Request->Memory;
  if (!Request->ToMemory) {
    Buffer = (UINT8 *)PoolAllocZeroed(Length);
    if (Buffer == NULL) {
      ConsolePrint(u"Error - out of resources.\n");
      return SHELL_OUT_OF_RESOURCES;
    }
    // A write without -m repeats one byte over the whole length: length 0x10 with -d 0xab sends
    // sixteen bytes of 0xab. For a read the zeroed buffer is left for the chip's data.
    if (!Request->Read) {
      FillBuffer(Buffer, Length, Request->Data);
    }
  }
  const EFI_STATUS Status =
      Eeprom->Transfer(Eeprom, (UINT32)Request->Address, Length, Buffer, Request->Read ? EEPROM_READ : EEPROM_WRITE);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Error - transfer failed: %r\n", Status);
  } else if (Request->ToMemory) {
    ConsolePrint(u"Transfered succesfully.\n");
  } else {
    // After a read these are the bytes from the chip; after a fill they are the bytes that were
    // sent, not a read-back.
    ShowTransferred(Buffer, Length);
  }
  // Runs after failed transfers too, so the pool buffer is released on both outcomes.
  if (!Request->ToMemory) {
    PoolFree(Buffer);
  }
  return EFI_ERROR(Status) ? SHELL_ABORTED : SHELL_SUCCESS;
}

SHELL_STATUS RunEepromCommand(const LIST_LINK *Package)
{
  // list and help are handled before the arguments are checked, since neither needs the four
  // numbers; list wins when both are given.
  if (GetFlagPresent(Package, u"list")) {
    ShowEepromDevices();
    return SHELL_SUCCESS;
  }
  if (GetFlagPresent(Package, u"help")) {
    ShowEepromUsage();
    return SHELL_SUCCESS;
  }
  EEPROM_REQUEST Request = {};
  SHELL_STATUS Result = ParseEepromRequest(Package, &Request);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_HANDLE Handle = nullptr;
  ZENTRIX_EEPROM_PROTOCOL *Eeprom = nullptr;
  // Builds the same layout the protocol's Identifier uses: bus 1 and chip 0x57 give (1 << 16) |
  // 0x57 = 0x10057. Bus 0 leaves just the chip address.
  if (EFI_ERROR(LocateEepromChip((UINT32)((Request.Bus << 16) | (Request.Chip & 0xFFFF)), &Handle, &Eeprom))) {
    ConsolePrint(u"Failed to locate EEPROM protocol.\n");
    return SHELL_INVALID_PARAMETER;
  }
  Result = RunEepromTransfer(&Request, Eeprom);
  // Ends the open that LocateEepromChip left in place, whether or not the transfer worked.
  gBS->CloseProtocol(Handle, &gZentrixEepromProtocolGuid, gImageHandle, nullptr);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI EepromCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  UINTN Count = 0;
  // Only the count matters here. The handles are freed at once and looked up again later, because
  // connecting the stack may add new ones.
  EFI_HANDLE *Handles = EepromHandles(&Count);
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (Count == 0) {
    const SHELL_STATUS Connected = ConnectI2cStack();
    if (Connected != SHELL_SUCCESS) {
      return Connected;
    }
  }
  if (EFI_ERROR(InitShellAccess())) {
    ConsolePrint(u"Error - failed to initialize shell\n");
    return SHELL_ABORTED;
  }
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  if (EFI_ERROR(ParseCommandLine(mEepromParams, &Package, &Problem, TRUE, FALSE))) {
    // The parser can hand back the offending word in a pool copy; it is not shown, but it must
    // still be freed.
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    ConsolePrint(u"Error - failed to parse command line\n");
    return SHELL_ABORTED;
  }
  const SHELL_STATUS Result = RunEepromCommand(Package);
  // The parsed line must outlive RunEepromCommand, which looks up its flags and arguments in it.
  FreeParsedLine(Package);
  return Result;
}

const CHAR16 *EFIAPI EepromManFileName(VOID)
{
  return u"ShellCommand";
}

EFI_STATUS EFIAPI EepromLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // The handle is kept in the global because the registration below refers to the help text
  // through it and EepromLibraryExit needs it to remove the package. Without the package the
  // command is not registered at all.
  gEepromHiiHandle = AddHiiPackageList(&mEepromHiiGuid, gImageHandle, EepromStrings, nullptr);
  if (gEepromHiiHandle == NULL) {
    ConsolePrint(u"Filed to add Hii package\n");
    return EFI_DEVICE_ERROR;
  }
  RegisterCommand(u"eeprom", EepromCommandMain, EepromManFileName, 0, u"eeprom", TRUE, gEepromHiiHandle,
                  STR_GET_HELP_EEPROM);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EepromLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Does nothing when the package was never added; clearing the handle makes a second call
  // harmless.
  if (gEepromHiiHandle != NULL) {
    RemoveHiiPackageList(gEepromHiiHandle);
    gEepromHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
