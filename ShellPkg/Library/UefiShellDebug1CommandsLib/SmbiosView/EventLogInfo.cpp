// The system event log: its access method, status and header format, the type 1 log
// header, and the records of a memory-mapped log area. Every record and its variable
// data are read only as far as both the area and the record's own length reach.
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

namespace {

constexpr UINTN RECORD_HEADER = 8; // type, length, six date and time bytes

// Assembles a little-endian value byte by byte, so Bytes needs no alignment: 78 56 34 12 gives
// 0x12345678. Each byte is widened before its shift because a byte of 0x80 or more, shifted by 24
// as a signed int, would not fit. The caller guarantees four readable bytes.
UINT32 Read32(const UINT8 *Bytes)
{
  return UINT32(Bytes[0]) | (UINT32(Bytes[1]) << 8) | (UINT32(Bytes[2]) << 16) | (UINT32(Bytes[3]) << 24);
}

} // namespace

VOID EFIAPI PrintLogAccessMethod(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_EVENTLOG_078, Value, Level)) {
    return;
  }
  // The messages for 0 to 4 must keep consecutive string identifiers, since the value is added to
  // the first one: 2 selects STR_SMBIOSVIEW_EVENTLOG_081. Values from 5 to 0x7F share one message,
  // as do those from 0x80 up.
  if (Value <= 4) {
    SmbiosMessage(EFI_STRING_ID(STR_SMBIOSVIEW_EVENTLOG_079 + Value));
  } else if (Value >= 0x80) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_085);
  } else {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_084);
  }
}

VOID EFIAPI PrintLogStatus(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_EVENTLOG_086, Value, Level)) {
    return;
  }
  // An invalid area has no message of its own: only the full and reserved bits follow.
  if ((Value & 0x01) != 0) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_087);
  }
  // Bit 1 selects between two messages, so one of them is printed for every value.
  SmbiosMessage((Value & 0x02) != 0 ? STR_SMBIOSVIEW_EVENTLOG_088 : STR_SMBIOSVIEW_EVENTLOG_089);
  // The remaining six bits are shown in place, not shifted down: a status of 0x07 prints 0x04
  // here.
  if ((Value & 0xFC) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_090, gShellDebug1HiiHandle, UINTN(Value & 0xFC));
  }
}

VOID EFIAPI PrintLogHeaderFormat(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_EVENTLOG_091, Value, Level)) {
    return;
  }
  if (Value == 0) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_092);
  } else if (Value == 1) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_093);
  } else if (Value >= 0x80) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_095);
  } else {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_094);
  }
}

// The byte packs two things, a length in the low seven bits and a flag in bit 7. A value of 0x90
// prints length 0x10 and the message for a set flag. PrintEventLogRecords passes each record's
// length byte through here as well.
VOID EFIAPI PrintLogHeaderLength(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_EVENTLOG_096, Value, Level)) {
    return;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_097, gShellDebug1HiiHandle, UINTN(Value & 0x7F));
  SmbiosMessage((Value & 0x80) != 0 ? STR_SMBIOSVIEW_EVENTLOG_098 : STR_SMBIOSVIEW_EVENTLOG_099);
}

// Reads as far as Header[15], so the caller must supply at least 16 readable bytes; nothing is
// checked here.
VOID EFIAPI PrintLogHeaderType1(const UINT8 *Header)
{
  SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_100);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_101, gShellDebug1HiiHandle, UINTN(Header[0]),
                  UINTN(Header[1]), UINTN(Header[2]), UINTN(Header[3]), UINTN(Header[4]));
  // Bytes 5 to 9 use consecutive string identifiers, from STR_SMBIOSVIEW_EVENTLOG_102 for byte 5
  // to 106 for byte 9.
  for (UINTN Index = 5; Index <= 9; Index++) {
    PrintHiiMessage(-1, -1, nullptr, EFI_STRING_ID(STR_SMBIOSVIEW_EVENTLOG_102 + Index - 5), gShellDebug1HiiHandle,
                    UINTN(Header[Index]));
  }
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_107, gShellDebug1HiiHandle, UINTN(Header[10]));
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_108, gShellDebug1HiiHandle, UINTN(Header[12]),
                  UINTN(Header[13]), UINTN(Header[14]));
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_109, gShellDebug1HiiHandle, UINTN(Header[15]));
}

// Only format 1 has its fields decoded; for the others Header is not touched and just the kind of
// format is named.
VOID EFIAPI PrintLogHeader(UINT8 Format, const UINT8 *Header)
{
  SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_110);
  if (Format == 1) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_093);
    // A header that does not fit the log area is not read.
    if (Header != NULL) {
      PrintLogHeaderType1(Header);
    }
  } else if (Format == 0) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_092);
  } else if (Format >= 0x80) {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_095);
  } else {
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_111);
  }
}

// Length counts the format type byte at Data[0] too, so a field at offset 1 with a width of 4
// needs a Length of at least 5.
VOID EFIAPI PrintEventVariableData(UINT8 Type, const UINT8 *Data, UINTN Length)
{
  DecodeField(SMBIOS_TABLE_DECODER::EventLogDataFormat, Type, SHOW_DETAIL);
  // Data[0] is the format type; a field is printed only when the record holds it.
  auto Holds = [Length](UINTN Offset, UINTN Width) { return Offset + Width <= Length; };
  switch (Type) {
  case 0:
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_112);
    return;
  case 1:
  case 3:
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_113);
    // The value is little-endian: bytes 34 12 after the type print as 0x1234.
    if (Holds(1, 2)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_114, gShellDebug1HiiHandle,
                      UINTN(Data[1] | (Data[2] << 8)));
    }
    // Type 3 is type 1 with a 32-bit value added at offset 3, so it needs seven bytes. A shorter
    // record still shows its first field.
    if (Type == 3 && Holds(3, 4)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_115, gShellDebug1HiiHandle, UINTN(Read32(Data + 3)));
    }
    return;
  case 2:
    if (Holds(1, 4)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_115, gShellDebug1HiiHandle, UINTN(Read32(Data + 1)));
    }
    return;
  case 4:
    // The two 32-bit halves are tested separately, so a record cut short after the first still
    // shows that one.
    if (Holds(1, 4)) {
      DecodeField(SMBIOS_TABLE_DECODER::PostResultsFirst, Read32(Data + 1), SHOW_DETAIL);
    }
    if (Holds(5, 4)) {
      DecodeField(SMBIOS_TABLE_DECODER::PostResultsSecond, Read32(Data + 5), SHOW_DETAIL);
    }
    return;
  case 5:
  case 6:
    if (Holds(1, 4)) {
      DecodeField(SMBIOS_TABLE_DECODER::SystemManagementType, Read32(Data + 1), SHOW_DETAIL);
    }
    // Type 6 has the layout of type 5 followed by another 32-bit value at offset 5.
    if (Type == 6 && Holds(5, 4)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_115, gShellDebug1HiiHandle, UINTN(Read32(Data + 5)));
    }
    return;
  default:
    SmbiosMessage(Type < 0x80 ? STR_SMBIOSVIEW_EVENTLOG_116 : STR_SMBIOSVIEW_EVENTLOG_117);
    return;
  }
}

// Walks the records from Base, each one starting where the stated length of the one before it
// ends. The walk stops at an end marker, at a record too short to read, or when Offset reaches
// Length.
VOID EFIAPI PrintEventLogRecords(const UINT8 *Base, UINT16 Length)
{
  SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_118);
  if (Base == NULL || Length == 0) {
    return;
  }
  UINTN Offset = 0;
  while (Offset < Length) {
    const UINT8 *Record = Base + Offset;
    const UINTN Room = Length - Offset;
    // The loop condition guarantees one readable byte, enough to test for the 0xFF that marks the
    // end of the log. The length byte needs a second one, hence the check on Room before Record[1]
    // is used.
    if (Record[0] == 0xFF || Room < 2) {
      return;
    }
    DecodeField(SMBIOS_TABLE_DECODER::EventLogType, Record[0], SHOW_DETAIL);
    PrintLogHeaderLength(Record[1], SHOW_DETAIL);
    // Bit 7 is a flag and not part of the length. A length of 0 has to end the walk, because
    // Offset would never move past such a record.
    const UINTN RecordLength = Record[1] & 0x7F;
    // A record whose date would lie past the area ends the walk.
    if (RecordLength == 0 || Room < RECORD_HEADER) {
      return;
    }
    SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_119);
    const UINT8 Year = Record[2];
    // The year is binary-coded decimal without a century, so its hexadecimal digits read as the
    // year: 0x97 prints as 1997 and 0x05 as 2005. Values above 0x99 are no such year; the record
    // gets a message and is skipped, not treated as the end.
    if (Year >= 0x80 && Year <= 0x99) {
      ConsolePrint(u"19");
    } else if (Year <= 0x79) {
      ConsolePrint(u"20");
    } else {
      SmbiosMessage(STR_SMBIOSVIEW_EVENTLOG_120);
      Offset += RecordLength;
      continue;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_EVENTLOG_121, gShellDebug1HiiHandle, UINTN(Record[2]),
                    UINTN(Record[3]), UINTN(Record[4]), UINTN(Record[5]), UINTN(Record[6]), UINTN(Record[7]));
    // The record may claim more bytes than the area has left. With a length of 16 and 12 bytes of
    // room, Held is 12 and the variable data gets 4.
    const UINTN Held = RecordLength < Room ? RecordLength : Room;
    if (RecordLength > RECORD_HEADER && Held > RECORD_HEADER) {
      PrintEventVariableData(Record[8], Record + RECORD_HEADER, Held - RECORD_HEADER);
    }
    // Advances by the stated length, not by Held. If that passes the end of the area, the loop
    // condition ends the walk.
    Offset += RecordLength;
  }
}
