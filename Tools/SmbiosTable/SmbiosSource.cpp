/*
 * Turns the line-based source into an SMBIOS dump in two stages. The first reads line by line:
 * SplitWords cuts the words, and each keyword updates a running state of version, entry kind, last
 * structure and log flag. The second starts after the last line, because lengths, counts and
 * checksums need finished structures: Serialize lays out each one, and the table goes behind the
 * entry point. Log bytes skip that stage and go into the dump as they are read. An error ends the
 * work at once with false, and Dump is complete only when the result is true.
 */
#include "SmbiosSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace Tools {

namespace {

// The area holds either entry point, 0x1F or 0x18 bytes long, and its size is also the table
// address written into them.
constexpr size_t kTableOffset = 0x20;

// Formatted begins with type, a length byte left 0 until Serialize, and the two-byte handle.
// Length replaces only that length byte, never the number of bytes written.
struct Structure {
  std::vector<uint8_t> Formatted; // header included
  std::vector<std::string> Strings;
  std::optional<unsigned> Length;
  bool Unterminated = false;
};

// Splits a line into words; a quoted word keeps its blanks ("\"" is a quote inside it).
bool SplitWords(const std::string &Line, std::vector<std::string> &Words, std::vector<bool> &Quoted)
{
  size_t Index = 0;
  while (Index < Line.size()) {
    const char Char = Line[Index];
    if (Char == ' ' || Char == '\t' || Char == '\r') {
      Index++;
      continue;
    }
    if (Char == '#') {
      break;
    }
    if (Char == '"') {
      std::string Word;
      Index++;
      while (Index < Line.size() && Line[Index] != '"') {
        // A backslash takes the next character literally, whatever it is, so an escaped quote does
        // not end the word.
        if (Line[Index] == '\\' && Index + 1 < Line.size()) {
          Index++;
        }
        Word += Line[Index++];
      }
      if (Index >= Line.size()) {
        return false;
      }
      Index++;
      Words.push_back(Word);
      // Quoted runs parallel to Words, so a caller can tell the text "5" from the number 5, and ""
      // still counts as a word.
      Quoted.push_back(true);
      continue;
    }
    // A '#' ends an unquoted word even without a blank before it: "byte 1#x" gives "byte" and "1".
    const size_t End = Line.find_first_of(" \t\r#", Index);
    Words.push_back(Line.substr(Index, End == std::string::npos ? std::string::npos : End - Index));
    Quoted.push_back(false);
    Index = End == std::string::npos ? Line.size() : End;
  }
  return true;
}

bool ParseNumber(const std::string &Word, uint64_t &Value)
{
  if (Word.empty()) {
    return false;
  }
  char *End = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 010 is 8.
  Value = std::strtoull(Word.c_str(), &End, 0);
  // End must have reached the terminator, so "12x" fails, and errno catches values beyond 64 bits.
  // The sign is tested because strtoull would accept "-1" and wrap it to a huge value.
  return errno == 0 && *End == '\0' && Word[0] != '-';
}

// Little-endian: 0x1234 with Width 2 adds 34 12. Higher bits are dropped, so callers check the
// range first.
void Append(std::vector<uint8_t> &Bytes, uint64_t Value, size_t Width)
{
  for (size_t Index = 0; Index < Width; Index++) {
    Bytes.push_back(uint8_t(Value >> (8 * Index)));
  }
}

bool ParseUuid(const std::string &Text, std::vector<uint8_t> &Bytes)
{
  std::string Hex;
  for (char Char : Text) {
    if (Char != '-') {
      Hex += Char;
    }
  }
  // 32 digits in 36 characters leave exactly four dashes. All checks come before the first
  // push_back, so a rejected text adds nothing to Bytes.
  if (Hex.size() != 32 || Text.size() != 36 || Hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  uint8_t Raw[16];
  for (size_t Index = 0; Index < 16; Index++) {
    Raw[Index] = uint8_t(std::strtoul(Hex.substr(2 * Index, 2).c_str(), nullptr, 16));
  }
  // The first three fields are little-endian in the structure.
  const uint8_t Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // 00112233-4455-6677-8899-AABBCCDDEEFF becomes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
  for (uint8_t Index : Order) {
    Bytes.push_back(Raw[Index]);
  }
  return true;
}

// Returns the byte that brings the sum to 0 modulo 256: a sum of 0xF0 gives 0x10. The checksum
// field itself must still be 0 when this runs.
uint8_t Checksum(const uint8_t *Bytes, size_t Length)
{
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum = uint8_t(Sum + Bytes[Index]);
  }
  return uint8_t(0x100 - Sum);
}

std::vector<uint8_t> Serialize(const Structure &Item)
{
  std::vector<uint8_t> Bytes = Item.Formatted;
  Bytes[1] = uint8_t(Item.Length.value_or(unsigned(Item.Formatted.size())));
  for (const std::string &Text : Item.Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  // Each string has its own NUL and the set ends with one more: "ab" gives 61 62 00 00. An empty
  // set needs two NULs, so the first is added here.
  if (Item.Strings.empty()) {
    Bytes.push_back(0);
  }
  if (!Item.Unterminated) {
    Bytes.push_back(0);
  }
  return Bytes;
}

} // namespace

bool BuildSmbiosDump(const std::string &Source, SmbiosDump &Dump, std::string &Error)
{
  std::istringstream Lines(Source);
  std::string Line;
  unsigned LineNumber = 0;
  std::optional<std::pair<unsigned, unsigned>> Version;
  unsigned EntryKind = 0;
  std::vector<Structure> Structures;
  bool InLog = false;
  Dump = {};
  auto Fail = [&](const std::string &Why) {
    Error = "line " + std::to_string(LineNumber) + ": " + Why;
    return false;
  };

  while (std::getline(Lines, Line)) {
    LineNumber++;
    std::vector<std::string> Words;
    std::vector<bool> Quoted;
    if (!SplitWords(Line, Words, Quoted)) {
      return Fail("unterminated quote");
    }
    if (Words.empty()) {
      continue;
    }
    const std::string Keyword = Words[0];
    std::vector<uint64_t> Numbers;
    bool AllNumbers = true;
    // Numbers are parsed before the keyword is known. A word that is no number only clears
    // AllNumbers, which the keywords that take texts ignore.
    for (size_t Index = 1; Index < Words.size(); Index++) {
      uint64_t Value = 0;
      if (Quoted[Index] || !ParseNumber(Words[Index], Value)) {
        AllNumbers = false;
        break;
      }
      Numbers.push_back(Value);
    }
    if (Keyword == "version") {
      unsigned Major = 0;
      unsigned Minor = 0;
      if (Words.size() != 2 || std::sscanf(Words[1].c_str(), "%u.%u", &Major, &Minor) != 2 || Major > 255 ||
          Minor > 255) {
        return Fail("version MAJOR.MINOR expected");
      }
      Version = {Major, Minor};
      continue;
    }
    // Standing after the version branch, this check makes every other keyword wait for a version
    // line.
    if (!Version) {
      return Fail("the source starts with its version");
    }
    if (Keyword == "entry") {
      if (Numbers.size() != 1 || !AllNumbers || (Numbers[0] != 2 && Numbers[0] != 3)) {
        return Fail("entry 2 or entry 3 expected");
      }
      EntryKind = unsigned(Numbers[0]);
      continue;
    }
    if (Keyword == "structure") {
      if (Numbers.size() != 2 || !AllNumbers || Numbers[0] > 255 || Numbers[1] > 0xFFFF) {
        return Fail("structure TYPE HANDLE expected");
      }
      // A structure line closes the log area, so later field lines go to the structure again.
      InLog = false;
      Structure Item;
      Append(Item.Formatted, Numbers[0], 1);
      Append(Item.Formatted, 0, 1);
      Append(Item.Formatted, Numbers[1], 2);
      Structures.push_back(std::move(Item));
      continue;
    }
    if (Keyword == "eventlog") {
      InLog = true;
      continue;
    }
    const size_t Width = Keyword == "byte"    ? 1
                         : Keyword == "word"  ? 2
                         : Keyword == "dword" ? 4
                         : Keyword == "qword" ? 8
                                              : 0;
    if (Width != 0) {
      if (Numbers.empty() || !AllNumbers) {
        return Fail(Keyword + " needs numbers");
      }
      for (uint64_t Value : Numbers) {
        // A qword is exempt because any 64-bit value fits and a shift by 64 would be undefined.
        // For a byte, 256 >> 8 is 1 and fails. All values are checked before the first is
        // appended.
        if (Width < 8 && Value >> (8 * Width) != 0) {
          return Fail(Words[0] + " value too large");
        }
      }
      if (InLog) {
        for (uint64_t Value : Numbers) {
          Append(Dump.EventLog, Value, Width);
        }
        continue;
      }
      if (Structures.empty()) {
        return Fail("a field outside a structure");
      }
      for (uint64_t Value : Numbers) {
        Append(Structures.back().Formatted, Value, Width);
      }
      continue;
    }
    if (Keyword == "record") {
      if (!InLog || Numbers.size() < 7 || !AllNumbers || Numbers.size() > 127 ||
          std::any_of(Numbers.begin(), Numbers.end(), [](uint64_t Value) { return Value > 255; })) {
        return Fail("record TYPE YY MM DD HH MI SS [BYTE...] inside eventlog expected");
      }
      Dump.EventLog.push_back(uint8_t(Numbers[0]));
      // The length counts the type and itself: seven numbers give 8. Values are stored as given,
      // so 24 becomes 0x18 and 0x24 stays 0x24.
      Dump.EventLog.push_back(uint8_t(Numbers.size() + 1));
      for (size_t Index = 1; Index < Numbers.size(); Index++) {
        Dump.EventLog.push_back(uint8_t(Numbers[Index]));
      }
      continue;
    }
    // The keywords from here on change the last structure, so one must exist and the log area must
    // be closed.
    if (Structures.empty() || InLog) {
      return Fail("'" + Keyword + "' outside a structure");
    }
    Structure &Item = Structures.back();
    if (Keyword == "string" || Keyword == "strings") {
      if (Words.size() < 2) {
        return Fail(Keyword + " needs texts");
      }
      for (size_t Index = 1; Index < Words.size(); Index++) {
        if (!Quoted[Index]) {
          return Fail("quoted text expected");
        }
        const std::string &Text = Words[Index];
        size_t Number = 0;
        // "string" reuses an equal text: "A" "B" "A" gives fields 1 2 1 and two stored strings.
        // "strings" appends even duplicates, which keeps the numbering under the source's control.
        // An empty text in "string" stores nothing and leaves the number 0.
        if (!Text.empty() || Keyword == "strings") {
          auto Found = std::find(Item.Strings.begin(), Item.Strings.end(), Text);
          if (Found == Item.Strings.end() || Keyword == "strings") {
            Item.Strings.push_back(Text);
            Number = Item.Strings.size();
          } else {
            Number = size_t(Found - Item.Strings.begin()) + 1;
          }
        }
        if (Keyword == "string") {
          if (Number > 255) {
            return Fail("more than 255 strings");
          }
          Item.Formatted.push_back(uint8_t(Number));
        }
      }
      continue;
    }
    if (Keyword == "uuid") {
      if (Words.size() != 2 || !ParseUuid(Words[1], Item.Formatted)) {
        return Fail("uuid XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX expected");
      }
      continue;
    }
    if (Keyword == "length") {
      if (Numbers.size() != 1 || !AllNumbers || Numbers[0] > 255) {
        return Fail("length N expected");
      }
      Item.Length = unsigned(Numbers[0]);
      continue;
    }
    if (Keyword == "unterminated") {
      Item.Unterminated = true;
      continue;
    }
    return Fail("unknown keyword '" + Keyword + "'");
  }
  if (!Version) {
    return Fail("no version");
  }
  for (const Structure &Item : Structures) {
    // Checked after the last line, since any field line may still grow a structure. The limit is
    // what the one-byte length can hold, and it applies even when a length line overrides that
    // byte.
    if (Item.Formatted.size() > 255) {
      Error = "a structure of type " + std::to_string(Item.Formatted[0]) + " is longer than 255 bytes";
      return false;
    }
  }

  std::vector<uint8_t> Table;
  size_t Largest = 0;
  for (const Structure &Item : Structures) {
    const std::vector<uint8_t> Bytes = Serialize(Item);
    // The size includes the strings and their NULs, as the 2.x maximum structure size field
    // requires.
    Largest = std::max(Largest, Bytes.size());
    Table.insert(Table.end(), Bytes.begin(), Bytes.end());
  }
  const auto [Major, Minor] = *Version;
  if (EntryKind == 0) {
    EntryKind = Major >= 3 ? 3 : 2;
  }
  std::vector<uint8_t> &Out = Dump.Table;
  // Zero filling leaves the reserved bytes, the upper address bytes and the checksum fields at 0.
  Out.assign(kTableOffset, 0);
  if (EntryKind == 2) {
    // The 2.x entry point stores table length and structure count in 16 bits each. Largest cannot
    // exceed the table size, so it fits too.
    if (Table.size() > 0xFFFF || Structures.size() > 0xFFFF) {
      Error = "the table is too large for a 2.x entry point";
      return false;
    }
    std::memcpy(Out.data(), "_SM_", 4);
    Out[5] = 0x1F;
    Out[6] = uint8_t(Major);
    Out[7] = uint8_t(Minor);
    Out[8] = uint8_t(Largest);
    Out[9] = uint8_t(Largest >> 8);
    std::memcpy(Out.data() + 16, "_DMI_", 5);
    Out[22] = uint8_t(Table.size());
    Out[23] = uint8_t(Table.size() >> 8);
    Out[24] = uint8_t(kTableOffset);
    Out[28] = uint8_t(Structures.size());
    Out[29] = uint8_t(Structures.size() >> 8);
    // One digit per nibble: version 2.8 gives 0x28.
    Out[30] = uint8_t(((Major & 0xF) << 4) | (Minor & 0xF));
    // The inner checksum over bytes 16 to 30 comes first, because the outer one covers bytes 0 to
    // 30 and so includes it. A field changed after these lines would invalidate both or one of
    // them.
    Out[21] = Checksum(Out.data() + 16, 15);
    Out[4] = Checksum(Out.data(), 0x1F);
  } else {
    std::memcpy(Out.data(), "_SM3_", 5);
    Out[6] = 0x18;
    Out[7] = uint8_t(Major);
    Out[8] = uint8_t(Minor);
    Out[10] = 1;
    // The 3.x entry point has a four-byte table size and no structure count.
    for (size_t Index = 0; Index < 4; Index++) {
      Out[12 + Index] = uint8_t(Table.size() >> (8 * Index));
    }
    Out[16] = uint8_t(kTableOffset);
    Out[5] = Checksum(Out.data(), 0x18);
  }
  Out.insert(Out.end(), Table.begin(), Table.end());
  return true;
}

} // namespace Tools
