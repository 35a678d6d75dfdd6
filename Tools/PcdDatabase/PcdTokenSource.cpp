/*
 * Turns the text of a token source into two token databases, one line at a time. The main loop
 * splits a line into words, picks a branch by the first word and appends to the GUID list or to
 * the database selected by the latest database line. Token lines pass through a chain that reads
 * the name and type, then the value, then the options, in that order because values are read by
 * the type. GUIDs are looked up among those already read, so a guid line must stand above its
 * uses. The first error stops the parse and leaves what was read so far in the result.
 */
#include "PcdTokenSource.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace Tools {

namespace {

// Splits a line into words: quoted texts (with an optional L) and {...} groups are one
// word each; a '#' outside them ends the line.
bool SplitWords(const std::string &Line, std::vector<std::string> &Words, std::string &Error)
{
  size_t At = 0;
  while (At < Line.size()) {
    const char C = Line[At];
    // Lines are cut at '\n' alone, so a '\r' left by CRLF endings has to count as blank here or it
    // would stick to the last word.
    if (C == ' ' || C == '\t' || C == '\r') {
      At++;
      continue;
    }
    if (C == '#') {
      break;
    }
    const size_t Start = At;
    if (C == '"' || (C == 'L' && At + 1 < Line.size() && Line[At + 1] == '"')) {
      // The search starts behind the opening quote, and the next quote ends the text: there are no
      // escapes, so a value cannot contain a quote itself.
      At = Line.find('"', C == 'L' ? At + 2 : At + 1);
      if (At == std::string::npos) {
        Error = "a quoted text is not closed";
        return false;
      }
      At++;
    } else if (C == '{') {
      At = Line.find('}', At);
      if (At == std::string::npos) {
        Error = "a byte list is not closed";
        return false;
      }
      At++;
    } else {
      // Quotes and braces have no meaning inside a plain word, but '#' still ends it: 5#note gives
      // the word 5 and the rest is dropped.
      while (At < Line.size() && Line[At] != ' ' && Line[At] != '\t' && Line[At] != '\r' && Line[At] != '#') {
        At++;
      }
    }
    Words.push_back(Line.substr(Start, At - Start));
  }
  return true;
}

bool ParseNumber(const std::string &Text, uint64_t Limit, uint64_t &Value)
{
  // strtoull accepts a sign and would turn -1 into the largest 64-bit value, so signs are refused
  // first.
  if (Text.empty() || Text[0] == '-' || Text[0] == '+') {
    return false;
  }
  // strtoull reports overflow through errno but never clears it, so an older error would otherwise
  // refuse a good number.
  errno = 0;
  char *End = nullptr;
  // Base 0 selects the C prefixes: 0x10 is 16 and 010 is 8. Text left behind the digits, as in
  // 12k, fails the check of End below.
  Value = std::strtoull(Text.c_str(), &End, 0);
  return errno == 0 && End != nullptr && *End == '\0' && Value <= Limit;
}

bool ParseWidth(const std::string &Text, PcdWidth &Width)
{
  static const std::pair<const char *, PcdWidth> kWidths[] = {
      {"BOOLEAN", PcdWidth::Bool}, {"UINT8", PcdWidth::U8},   {"UINT16", PcdWidth::U16},
      {"UINT32", PcdWidth::U32},   {"UINT64", PcdWidth::U64}, {"VOID*", PcdWidth::Buffer},
  };
  for (const auto &[Name, Value] : kWidths) {
    if (Text == Name) {
      Width = Value;
      return true;
    }
  }
  return false;
}

uint64_t WidthLimit(PcdWidth Width)
{
  switch (Width) {
  case PcdWidth::Bool:
    return 1;
  case PcdWidth::U8:
    return 0xFF;
  case PcdWidth::U16:
    return 0xFFFF;
  case PcdWidth::U32:
    return 0xFFFFFFFF;
  // Covers UINT64, where strtoull's own range check does the work. Buffers do not get here, as
  // ParseValue handles them apart from numbers.
  default:
    return ~uint64_t(0);
  }
}

size_t WidthSize(PcdWidth Width)
{
  switch (Width) {
  case PcdWidth::Bool:
  case PcdWidth::U8:
    return 1;
  case PcdWidth::U16:
    return 2;
  case PcdWidth::U32:
    return 4;
  default:
    return 8;
  }
}

// A value word as the token's bytes.
bool ParseValue(const std::string &Text, PcdWidth Width, std::vector<uint8_t> &Bytes)
{
  Bytes.clear();
  if (Width != PcdWidth::Buffer) {
    uint64_t Value = 0;
    // The words TRUE and FALSE belong to BOOLEAN alone; it also takes the numbers 0 and 1 through
    // the limit of 1.
    if (Width == PcdWidth::Bool && (Text == "TRUE" || Text == "FALSE")) {
      Value = Text == "TRUE" ? 1 : 0;
    } else if (!ParseNumber(Text, WidthLimit(Width), Value)) {
      return false;
    }
    // Lowest byte first, padded to the full width: 0x1234 as UINT16 becomes 34 12, and as UINT32
    // 34 12 00 00.
    for (size_t Index = 0; Index < WidthSize(Width); Index++) {
      Bytes.push_back(uint8_t(Value >> (8 * Index)));
    }
    return true;
  }
  if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"') {
    // The terminator is part of the value and counts toward its size: "ab" is 3 bytes, and "" is
    // one zero byte.
    Bytes.assign(Text.begin() + 1, Text.end() - 1);
    Bytes.push_back(0);
    return true;
  }
  if (Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"' && Text.back() == '"') {
    // Each character becomes two bytes with a zero high byte, so L"V" ends up as 56 00 00 00 with
    // its two-byte terminator.
    for (size_t Index = 2; Index + 1 < Text.size(); Index++) {
      Bytes.push_back(uint8_t(Text[Index]));
      Bytes.push_back(0);
    }
    Bytes.push_back(0);
    Bytes.push_back(0);
    return true;
  }
  if (Text.size() >= 2 && Text.front() == '{' && Text.back() == '}') {
    std::stringstream List(Text.substr(1, Text.size() - 2));
    std::string Item;
    // An empty list {} runs no round and gives an empty value. A blank item before a comma, as in
    // {1,,2}, is refused below.
    while (std::getline(List, Item, ',')) {
      const size_t First = Item.find_first_not_of(" \t");
      const size_t Last = Item.find_last_not_of(" \t");
      uint64_t Byte = 0;
      if (First == std::string::npos || !ParseNumber(Item.substr(First, Last - First + 1), 0xFF, Byte)) {
        return false;
      }
      Bytes.push_back(uint8_t(Byte));
    }
    return true;
  }
  return false;
}

bool ParseWideName(const std::string &Text, std::u16string &Name)
{
  // The shortest accepted name is L"V" with 4 characters; L"" has 3 and is refused, so a variable
  // name is never empty.
  if (Text.size() < 4 || Text[0] != 'L' || Text[1] != '"' || Text.back() != '"') {
    return false;
  }
  Name.assign(Text.begin() + 2, Text.end() - 1);
  return true;
}

bool KnownGuid(const PcdTokenSource &Result, const std::string &Name)
{
  for (const PcdGuid &Guid : Result.Guids) {
    if (Guid.Name == Name) {
      return true;
    }
  }
  return false;
}

// The options after a token's value.
bool ParseOptions(const std::vector<std::string> &Words, size_t At, const PcdTokenSource &Result, PcdToken &Token,
                  std::string &Error)
{
  // Remembers whether max was given, since a MaxSize of 0 could be either the initial value or an
  // explicit max 0.
  bool MaxGiven = false;
  while (At < Words.size()) {
    const std::string &Option = Words[At++];
    // Must run before the words behind an option are read; the || chains below rely on its false
    // result to keep the index inside Words.
    auto Need = [&](size_t Count) {
      if (At + Count > Words.size()) {
        Error = "'" + Option + "' needs " + std::to_string(Count) + " more word(s)";
        return false;
      }
      return true;
    };
    uint64_t Number = 0;
    if (Option == "ex") {
      if (!Need(1) || !ParseNumber(Words[At++], 0xFFFFFFFF, Number)) {
        // Need has already set the message when words are missing; the general one is used only if
        // the words were there but did not parse.
        Error = Error.empty() ? "'ex' needs a 32-bit number" : Error;
        return false;
      }
      Token.ExNumber = uint32_t(Number);
    } else if (Option == "max") {
      if (!Need(1) || !ParseNumber(Words[At++], 0xFFFF, Number)) {
        Error = Error.empty() ? "'max' needs a size of at most 65535" : Error;
        return false;
      }
      Token.MaxSize = uint32_t(Number);
      MaxGiven = true;
    } else if (Option == "string") {
      // string and variable may come in either order. After variable, string only moves the
      // default to the string table; before it, the variable branch sees the String storage and
      // sets the same flag.
      Token.Storage = Token.Storage == PcdStorage::Variable ? PcdStorage::Variable : PcdStorage::String;
      Token.DefaultInStrings = Token.Storage == PcdStorage::Variable;
    } else if (Option == "vpd") {
      if (!Need(1) || !ParseNumber(Words[At++], 0xFFFFFFFF, Number)) {
        Error = Error.empty() ? "'vpd' needs an offset" : Error;
        return false;
      }
      Token.Storage = PcdStorage::Vpd;
      Token.VpdOffset = uint32_t(Number);
    } else if (Option == "variable") {
      if (!Need(3) || !ParseWideName(Words[At], Token.VariableName) || !KnownGuid(Result, Words[At + 1]) ||
          !ParseNumber(Words[At + 2], 0xFFFF, Number)) {
        Error = Error.empty() ? "'variable' needs L\"NAME\", a known GUID and an offset" : Error;
        return false;
      }
      Token.DefaultInStrings = Token.Storage == PcdStorage::String;
      Token.Storage = PcdStorage::Variable;
      Token.VariableGuid = Words[At + 1];
      Token.VariableOffset = uint16_t(Number);
      At += 3;
    } else if (Option == "attributes") {
      if (!Need(1) || !ParseNumber(Words[At++], 0xFFFFFFFF, Number)) {
        Error = Error.empty() ? "'attributes' needs a number" : Error;
        return false;
      }
      Token.Attributes = uint32_t(Number);
    } else if (Option == "lock") {
      Token.Lock = true;
    } else if (Option == "sku") {
      std::vector<uint8_t> Value;
      // The value is read with the token's own type, as the default is. Whether the id is in the
      // SKU table is not checked here, as a skus line may still follow; BuildPcdDatabase refuses
      // unlisted ones.
      if (!Need(2) || !ParseNumber(Words[At], ~uint64_t(0), Number) || !ParseValue(Words[At + 1], Token.Width, Value)) {
        Error = Error.empty() ? "'sku' needs an id and a value of the token's type" : Error;
        return false;
      }
      // Giving the same id twice keeps the later value.
      Token.SkuValues[Number] = std::move(Value);
      At += 2;
    } else {
      Error = "unknown option '" + Option + "'";
      return false;
    }
  }
  // Done after all options, so max may stand anywhere among them. Without it a buffer has room for
  // just its default: "ab" gets 3. A max below the default's size passes here and is refused by
  // BuildPcdDatabase.
  if (Token.Width == PcdWidth::Buffer && !MaxGiven) {
    Token.MaxSize = uint32_t(Token.Value.size());
  }
  // Only extended tokens need this; for others the space is a plain name that no guid line has to
  // declare.
  if (Token.ExNumber && !KnownGuid(Result, Token.Space)) {
    Error = "an extended token's space must be a known GUID";
    return false;
  }
  return true;
}

bool ParseToken(const std::vector<std::string> &Words, const PcdTokenSource &Result, PcdToken &Token,
                std::string &Error)
{
  if (Words.size() < 4) {
    Error = "a token needs SPACE.NAME, a type and a value";
    return false;
  }
  // The first dot splits the name, so A.B.C is B.C in space A. Both sides must be non-empty.
  const size_t Dot = Words[1].find('.');
  if (Dot == std::string::npos || Dot == 0 || Dot + 1 == Words[1].size()) {
    Error = "a token is named SPACE.NAME";
    return false;
  }
  Token.Space = Words[1].substr(0, Dot);
  Token.Name = Words[1].substr(Dot + 1);
  if (!ParseWidth(Words[2], Token.Width)) {
    Error = "unknown type '" + Words[2] + "'";
    return false;
  }
  if (!ParseValue(Words[3], Token.Width, Token.Value)) {
    Error = "'" + Words[3] + "' is no value of type " + Words[2];
    return false;
  }
  return ParseOptions(Words, 4, Result, Token, Error);
}

} // namespace

bool ParsePcdGuid(const std::string &Text, uint8_t (&Bytes)[16])
{
  static constexpr size_t kDashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) {
    return false;
  }
  std::string Hex;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    // A dash must stand at these four places and nowhere else; the comparison below refuses both a
    // missing and a misplaced one. What remains is exactly 32 hex digits.
    const bool Dash = Index == kDashes[0] || Index == kDashes[1] || Index == kDashes[2] || Index == kDashes[3];
    if (Dash != (Text[Index] == '-') || (!Dash && !std::isxdigit(static_cast<unsigned char>(Text[Index])))) {
      return false;
    }
    if (!Dash) {
      Hex.push_back(Text[Index]);
    }
  }
  uint8_t Plain[16];
  for (size_t Index = 0; Index < 16; Index++) {
    Plain[Index] = uint8_t(std::strtoul(Hex.substr(2 * Index, 2).c_str(), nullptr, 16));
  }
  // Data1, Data2 and Data3 are stored little-endian.
  static constexpr size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // A0A1A2A3-B0B1-C0C1 becomes A3 A2 A1 A0 B1 B0 C1 C0; the last 8 bytes keep their written order.
  // Bytes is untouched when the text is refused.
  for (size_t Index = 0; Index < 16; Index++) {
    Bytes[Index] = Plain[kOrder[Index]];
  }
  return true;
}

bool ParsePcdTokenSource(const std::string &Source, PcdTokenSource &Result, std::string &Error)
{
  std::stringstream Lines(Source);
  std::string Line;
  // Points into Result at the database that skus, names and token lines fill; null until the first
  // database line. guid lines do not depend on it and may stand anywhere.
  PcdDatabaseSource *Current = nullptr;
  // Kept per database, PEI then DXE, because the SKU list starts with the default 0 and so cannot
  // show whether a skus line was read.
  bool SkusGiven[2] = {false, false};
  for (unsigned Number = 1; std::getline(Lines, Line); Number++) {
    std::vector<std::string> Words;
    std::string Why;
    auto Refuse = [&](const std::string &Text) {
      Error = "line " + std::to_string(Number) + ": " + Text;
      return false;
    };
    if (!SplitWords(Line, Words, Why)) {
      return Refuse(Why);
    }
    if (Words.empty()) {
      continue;
    }
    const std::string &Keyword = Words[0];
    if (Keyword == "guid") {
      PcdGuid Guid;
      if (Words.size() != 3 || !ParsePcdGuid(Words[2], Guid.Bytes)) {
        return Refuse("a guid line is 'guid NAME XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX'");
      }
      // Lookups go by name, so a second GUID of the same name could not be reached.
      if (KnownGuid(Result, Words[1])) {
        return Refuse("GUID " + Words[1] + " is named twice");
      }
      Guid.Name = Words[1];
      Result.Guids.push_back(Guid);
    } else if (Keyword == "database") {
      if (Words.size() != 2 || (Words[1] != "pei" && Words[1] != "dxe")) {
        return Refuse("a database line is 'database pei' or 'database dxe'");
      }
      if (Words[1] == "pei") {
        // HasPei catches a repeated PEI line, the second test one behind the DXE line. Since the
        // DXE database can never be left again, testing Current is also enough to catch a repeated
        // DXE line.
        if (Result.HasPei || Current == &Result.Dxe) {
          return Refuse("the PEI database comes once, before the DXE one");
        }
        Result.HasPei = true;
      }
      if (Words[1] == "dxe" && Current == &Result.Dxe) {
        return Refuse("the DXE database comes once");
      }
      Current = Words[1] == "pei" ? &Result.Pei : &Result.Dxe;
    } else if (Current == nullptr) {
      return Refuse("'" + Keyword + "' before a database line");
    } else if (Keyword == "skus") {
      bool &Given = SkusGiven[Current == &Result.Dxe ? 1 : 0];
      if (Given || Words.size() < 2) {
        return Refuse("a database has one skus line with at least one id");
      }
      Given = true;
      // The given ids replace the default 0 instead of adding to it, so 0 must be listed to stay
      // in the table.
      Current->Skus.clear();
      for (size_t Index = 1; Index < Words.size(); Index++) {
        uint64_t Sku = 0;
        if (!ParseNumber(Words[Index], ~uint64_t(0), Sku)) {
          return Refuse("'" + Words[Index] + "' is no SKU id");
        }
        Current->Skus.push_back(Sku);
      }
    } else if (Keyword == "names") {
      if (Words.size() != 2 || Words[1] != "off") {
        return Refuse("the names line is 'names off'");
      }
      Current->Names = false;
    } else if (Keyword == "token") {
      PcdToken Token;
      if (!ParseToken(Words, Result, Token, Why)) {
        return Refuse(Why);
      }
      Current->Tokens.push_back(std::move(Token));
    } else {
      return Refuse("unknown keyword '" + Keyword + "'");
    }
  }
  return true;
}

} // namespace Tools
