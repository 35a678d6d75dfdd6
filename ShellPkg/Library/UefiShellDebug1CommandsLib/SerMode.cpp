// sermode: shows the attributes of the serial ports, or sets baud rate, parity, data bits
// and stop bits of one port through its serial I/O protocol.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SerialIo.h>

namespace {

// One table serves both directions: ReadParity searches it by letter to get the type, while
// ParityLetter uses the numeric type as an index to get the letter.
struct PARITY_LETTER {
  CHAR16 Letter;
  EFI_PARITY_TYPE Parity;
};

// Keep the entries in the numeric order of EFI_PARITY_TYPE, from DefaultParity (0) to SpaceParity
// (5). ParityLetter indexes by that value, so a port reporting 2 shows E; a reordered table would
// still parse input correctly but display the wrong letters.
constexpr PARITY_LETTER mParityLetters[] = {
    {u'D', DefaultParity}, {u'N', NoParity},   {u'E', EvenParity},
    {u'O', OddParity},     {u'M', MarkParity}, {u'S', SpaceParity},
};

struct STOP_BITS_ARGUMENT {
  UINTN Argument;
  EFI_STOP_BITS_TYPE StopBits;
};

// ReadStopBits searches by Argument, so the order is free here. The typed number is not the
// protocol's value: 2 selects TwoStopBits, whose enum value is 3, and 15 selects one and a half
// bits.
constexpr STOP_BITS_ARGUMENT mStopBitsArguments[] = {
    {0, DefaultStopBits}, {1, OneStopBit}, {2, TwoStopBits}, {15, OneFiveStopBits}};

// Indexed by EFI_STOP_BITS_TYPE, in which one and a half bits is 2 and two bits is 3; that is why
// "1.5" stands before "2".
constexpr const CHAR16 *mStopBitsTexts[] = {u"Default", u"1", u"1.5", u"2"};
// Other counts, such as 5 or 0, make ReadDataBits fail.
constexpr UINTN mDataBits[] = {4, 7, 8};

// The value comes from the driver's mode structure as a plain UINT32, so it is checked against the
// table before it is used as an index; an unknown value shows as U.
CHAR16 ParityLetter(UINT32 Parity)
{
  return Parity < ARRAY_SIZE(mParityLetters) ? mParityLetters[Parity].Letter : u'U';
}

// Accepts exactly one character. *Parity is written only on success, so the caller's default
// survives a failure.
BOOLEAN ReadParity(const CHAR16 *Text, EFI_PARITY_TYPE *Parity)
{
  if (Text[0] == u'\0' || Text[1] != u'\0') {
    return FALSE;
  }
  // Only a to z are folded to upper case, so "e" and "E" both give EvenParity.
  const CHAR16 Upper = Text[0] >= u'a' && Text[0] <= u'z' ? CHAR16(Text[0] - u'a' + u'A') : Text[0];
  for (const PARITY_LETTER &Entry : mParityLetters) {
    if (Entry.Letter == Upper) {
      *Parity = Entry.Parity;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ReadDataBits(const CHAR16 *Text, UINT8 *DataBits)
{
  // The comparison is made on the full-width number and the narrowing comes after a match.
  // Narrowing first would turn 264 into 8 and accept it.
  const UINTN Value = StringToUintn(Text);
  for (UINTN Allowed : mDataBits) {
    if (Value == Allowed) {
      *DataBits = UINT8(Value);
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ReadStopBits(const CHAR16 *Text, EFI_STOP_BITS_TYPE *StopBits)
{
  const UINTN Value = StringToUintn(Text);
  for (const STOP_BITS_ARGUMENT &Entry : mStopBitsArguments) {
    if (Entry.Argument == Value) {
      *StopBits = Entry.StopBits;
      return TRUE;
    }
  }
  return FALSE;
}

// Applies the settings to the one handle that has this shell number, and turns the driver's status
// into a message and a shell status. The caller has already checked parity, data bits and stop
// bits against the tables; whether the port supports the combination is left to the driver.
SHELL_STATUS SetSerialAttributes(UINT64 HandleNumber, UINT64 BaudRate, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                 EFI_STOP_BITS_TYPE StopBits)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Handles))) {
    PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_NO_FOUND, gShellDebug1HiiHandle, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  BOOLEAN Matched = FALSE;
  for (UINTN Index = 0; Index < Count && !Matched; Index++) {
    EFI_SERIAL_IO_PROTOCOL *SerialIo = nullptr;
    // The shell number is turned into a handle and looked up among the handles that carry the
    // serial I/O protocol, so the number of some other kind of handle never matches. The protocol
    // is requested only for the matching handle.
    if (IndexToHandle(UINTN(HandleNumber)) != Handles[Index] ||
        EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, reinterpret_cast<VOID **>(&SerialIo)))) {
      continue;
    }
    // Set before the attempt, so that a port that was found but refused the settings does not also
    // get the bad handle message below.
    Matched = TRUE;
    // SetAttributes takes all the attributes at once. The command has no arguments for FIFO depth
    // and timeout, so the port's current values are passed back to it.
    const EFI_STATUS Status = SerialIo->SetAttributes(SerialIo, BaudRate, SerialIo->Mode->ReceiveFifoDepth,
                                                      SerialIo->Mode->Timeout, Parity, DataBits, StopBits);
    // With this status the driver says that it cannot support one of the values, which is reported
    // apart from a hardware failure.
    if (Status == EFI_INVALID_PARAMETER) {
      PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_SET_UNSUPPORTED, gShellDebug1HiiHandle, u"sermode",
                      UINTN(HandleNumber));
      Result = SHELL_UNSUPPORTED;
    } else if (Status == EFI_DEVICE_ERROR) {
      PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_SET_DEV_ERROR, gShellDebug1HiiHandle, u"sermode",
                      UINTN(HandleNumber));
      Result = SHELL_ACCESS_DENIED;
    } else if (EFI_ERROR(Status)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_SET_FAIL, gShellDebug1HiiHandle, u"sermode", UINTN(HandleNumber));
      Result = SHELL_ACCESS_DENIED;
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_SET_HANDLE, gShellDebug1HiiHandle, UINTN(HandleNumber));
      Result = SHELL_SUCCESS;
    }
  }
  // Result still holds its initial SHELL_INVALID_PARAMETER here.
  if (!Matched) {
    PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_BAD_HANDLE, gShellDebug1HiiHandle, u"sermode", UINTN(HandleNumber));
  }
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free; the
  // handles in it are not owned.
  PoolFree(Handles);
  return Result;
}

} // namespace

// Lists every serial port, or only the one numbered HandleNumber when One is TRUE; HandleNumber is
// ignored otherwise. It only reads each port's Mode and changes nothing.
SHELL_STATUS EFIAPI PrintSerialSettings(UINT64 HandleNumber, BOOLEAN One)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Handles))) {
    PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_NO_FOUND, gShellDebug1HiiHandle, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_HANDLE Wanted = One ? IndexToHandle(UINTN(HandleNumber)) : nullptr;
  BOOLEAN Printed = FALSE;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (One && Handles[Index] != Wanted) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *SerialIo = nullptr;
    if (EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, reinterpret_cast<VOID **>(&SerialIo)))) {
      PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_NO_FOUND, gShellDebug1HiiHandle, u"sermode");
      // Ends the whole listing, even when ports have already been printed. The status also keeps
      // the check after the loop from printing a second message.
      Result = SHELL_NOT_FOUND;
      break;
    }
    const EFI_SERIAL_IO_MODE *Mode = SerialIo->Mode;
    // HandleToIndex gives the number that a user can type back to select this port. Stop bits are
    // bounds-checked like the parity, with "Unknown" for a value past the table.
    PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_DISPLAY, gShellDebug1HiiHandle, HandleToIndex(Handles[Index]),
                    UINTN(Handles[Index]), Mode->BaudRate, UINTN(ParityLetter(Mode->Parity)), UINTN(Mode->DataBits),
                    Mode->StopBits < ARRAY_SIZE(mStopBitsTexts) ? mStopBitsTexts[Mode->StopBits] : u"Unknown");
    Printed = TRUE;
    if (One) {
      break;
    }
  }
  PoolFree(Handles);
  // Covers both an empty handle list and a requested number that matched no serial port.
  if (Result == SHELL_SUCCESS && (Count == 0 || (One && !Printed))) {
    PrintHiiMessage(-1, -1, nullptr, STR_SERMODE_NO_PORT, gShellDebug1HiiHandle, u"sermode");
    Result = SHELL_NOT_FOUND;
  }
  return Result;
}

SHELL_STATUS EFIAPI SerModeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"sermode", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  // The command name is counted at position 0. One argument therefore lists all ports, two show a
  // single port, and six (name, handle, baud rate, parity, data bits, stop bits) set one.
  const UINTN Count = CountPositionalArgs(Package);
  UINT64 HandleNumber = 0;
  if (Count >= 2) {
    // An unreadable number counts as 0.
    StringToUint64(GetPositionalArg(Package, 1), &HandleNumber, TRUE, FALSE);
  }
  if (Count >= 3 && Count <= 5) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"sermode");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count >= 7) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"sermode");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count == 1) {
    Result = PrintSerialSettings(0, FALSE);
  } else if (Count == 2) {
    Result = PrintSerialSettings(HandleNumber, TRUE);
  } else {
    const UINT64 BaudRate = StringToUintn(GetPositionalArg(Package, 2));
    EFI_PARITY_TYPE Parity = DefaultParity;
    UINT8 DataBits = 0;
    EFI_STOP_BITS_TYPE StopBits = DefaultStopBits;
    const CHAR16 *Invalid = nullptr;
    // The chain stops at the first bad value, so one message names exactly that argument. The port
    // is not touched until all three have passed.
    if (!ReadParity(GetPositionalArg(Package, 3), &Parity)) {
      Invalid = GetPositionalArg(Package, 3);
    } else if (!ReadDataBits(GetPositionalArg(Package, 4), &DataBits)) {
      Invalid = GetPositionalArg(Package, 4);
    } else if (!ReadStopBits(GetPositionalArg(Package, 5), &StopBits)) {
      Invalid = GetPositionalArg(Package, 5);
    }
    if (Invalid != NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"sermode", Invalid);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Result = SetSerialAttributes(HandleNumber, BaudRate, Parity, DataBits, StopBits);
    }
  }
  FreeParsedLine(Package);
  return Result;
}
