/*
 * Reads and edits string packages in their raw byte form. WalkBlocks is the core: it parses one
 * block after another, hands out string ids from 1 upwards as it goes, and passes each block to a
 * callback that searches, checks or copies. Ids are not stored in the bytes, so an edit has to
 * keep the number of ids in front of a string unchanged. SetString and AppendString build a new
 * byte vector and finish by rewriting the length in the header. The lookups and edits expect a
 * package that ValidStringPackage accepts, since the header's offsets are used without being
 * checked again.
 */
#include "HiiStringPackage.h"

#include <array>
#include <cstring>
#include <functional>

namespace Host::Hii {
namespace {

constexpr size_t kLanguageOffset = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);
constexpr size_t kLanguageNameOffset = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageName);

// Reads little-endian from any alignment. There is no bounds check, so the caller must know that
// both bytes are inside Data.
UINT16 Read16(std::span<const UINT8> Data, size_t Offset)
{
  return UINT16(Data[Offset] | (Data[Offset + 1] << 8));
}

UINT32 Read32(std::span<const UINT8> Data, size_t Offset)
{
  return UINT32(Data[Offset]) | UINT32(Data[Offset + 1]) << 8 | UINT32(Data[Offset + 2]) << 16 |
         UINT32(Data[Offset + 3]) << 24;
}

void Put16(Bytes &Out, UINT16 Value)
{
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}

// SCSU's windows, as the standard defines them.
constexpr std::array<UINT32, 8> kStaticWindows = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
// These are the starting positions; a define tag in a string replaces entries in the decoder's own
// copy, so one string does not affect the next.
constexpr std::array<UINT32, 8> kDefaultDynamicWindows = {0x0080, 0x00C0, 0x0400, 0x0600,
                                                          0x0900, 0x3040, 0x30A0, 0xFF00};

// Turns the index byte of a define-window tag into the window's start. Index 0x08 gives 0x0400 and
// 0x68 gives 0x3400 + 0xAC00 = 0xE000, so the second range jumps over 0x3400 to 0xDFFF. Index 0x00
// and 0xA8 to 0xF8 give nothing.
std::optional<UINT32> WindowOffset(UINT8 Index)
{
  struct Fixed {
    UINT8 Index;
    UINT32 Offset;
  };
  constexpr Fixed kFixed[] = {{0xF9, 0x00C0}, {0xFA, 0x0250}, {0xFB, 0x0370}, {0xFC, 0x0530},
                              {0xFD, 0x3040}, {0xFE, 0x30A0}, {0xFF, 0xFF60}};
  if (Index >= 0x01 && Index <= 0x67) {
    return UINT32(Index) * 0x80;
  }
  if (Index >= 0x68 && Index <= 0xA7) {
    return UINT32(Index) * 0x80 + 0xAC00;
  }
  for (const Fixed &Entry : kFixed) {
    if (Entry.Index == Index) {
      return Entry.Offset;
    }
  }
  return std::nullopt;
}

// One block of a string package.
struct Block {
  UINT8 Type;
  // Counted from the start of the package, not from the first block.
  size_t Offset;
  size_t Size;
  UINT32 FirstId; // the id of its first string (or the id after the last one)
  UINT16 IdCount; // ids it takes
  std::optional<UINT8> FontId;
  bool Scsu = false;
  // These are views into the package's bytes, so a Block must not be used after those bytes are
  // changed or freed.
  std::vector<std::span<const UINT8>> Texts; // each encoded string, terminator included
  EFI_STRING_ID DuplicateOf = 0;
};

// Reads one encoded NUL-terminated string at Offset; false when it runs past the end.
bool TakeText(std::span<const UINT8> Data, size_t Offset, bool Scsu, std::span<const UINT8> &Text)
{
  // An Offset equal to the size passes this test with an empty rest, and then fails below for want
  // of a terminator.
  if (Offset > Data.size()) {
    return false;
  }
  std::span<const UINT8> Rest = Data.subspan(Offset);
  if (Scsu) {
    size_t Consumed = 0;
    // SCSU has to be decoded to find its end, because a zero byte can be half of a quoted
    // character: 0E 01 00 is U+0100.
    if (!DecodeScsu(Rest, Consumed)) {
      return false;
    }
    Text = Rest.first(Consumed);
    return true;
  }
  // Stepping by whole characters keeps zero bytes of two neighbours from looking like a
  // terminator: 41 00 00 42 is U+0041 and U+4200.
  for (size_t At = 0; At + 1 < Rest.size(); At += 2) {
    if (Rest[At] == 0 && Rest[At + 1] == 0) {
      Text = Rest.first(At + 2);
      return true;
    }
  }
  return false;
}

// Describes the string block types by encoding, by whether a font id follows the type byte, and by
// whether a 16-bit string count comes next. ParseBlock reads these fields in that order.
struct StringBlockKind {
  UINT8 Type;
  bool Scsu;
  bool Font;
  bool Multiple;
};
constexpr StringBlockKind kStringBlocks[] = {
    {EFI_HII_SIBT_STRING_SCSU, true, false, false},  {EFI_HII_SIBT_STRING_SCSU_FONT, true, true, false},
    {EFI_HII_SIBT_STRINGS_SCSU, true, false, true},  {EFI_HII_SIBT_STRINGS_SCSU_FONT, true, true, true},
    {EFI_HII_SIBT_STRING_UCS2, false, false, false}, {EFI_HII_SIBT_STRING_UCS2_FONT, false, true, false},
    {EFI_HII_SIBT_STRINGS_UCS2, false, false, true}, {EFI_HII_SIBT_STRINGS_UCS2_FONT, false, true, true},
};

// Parses the block at Offset (inside Data, which ends where the package ends).
bool ParseBlock(std::span<const UINT8> Data, size_t Offset, UINT32 NextId, Block &Out)
{
  Out = Block{};
  Out.Type = Data[Offset];
  Out.Offset = Offset;
  // This size and the id count of 0 are already right for an end block, which is a single byte.
  Out.Size = 1;
  Out.FirstId = NextId;
  Out.IdCount = 0;
  size_t At = Offset + 1;
  for (const StringBlockKind &Kind : kStringBlocks) {
    if (Kind.Type != Out.Type) {
      continue;
    }
    Out.Scsu = Kind.Scsu;
    if (Kind.Font) {
      if (At + 1 > Data.size()) {
        return false;
      }
      Out.FontId = Data[At++];
    }
    UINT16 Count = 1;
    if (Kind.Multiple) {
      if (At + 2 > Data.size()) {
        return false;
      }
      Count = Read16(Data, At);
      At += 2;
    }
    // A count of 0 is accepted: the block then has no texts and takes no ids.
    for (UINT16 Index = 0; Index < Count; Index++) {
      std::span<const UINT8> Text;
      if (!TakeText(Data, At, Kind.Scsu, Text)) {
        return false;
      }
      Out.Texts.push_back(Text);
      At += Text.size();
    }
    Out.IdCount = Count;
    Out.Size = At - Offset;
    return true;
  }
  switch (Out.Type) {
  case EFI_HII_SIBT_END:
    return true;
  case EFI_HII_SIBT_DUPLICATE:
    if (At + 2 > Data.size()) {
      return false;
    }
    Out.DuplicateOf = Read16(Data, At);
    Out.IdCount = 1;
    Out.Size = 3;
    return true;
  case EFI_HII_SIBT_SKIP1:
    if (At + 1 > Data.size()) {
      return false;
    }
    // A skip block takes ids without giving them text, so FindString reports those ids as missing.
    Out.IdCount = Data[At];
    Out.Size = 2;
    return true;
  case EFI_HII_SIBT_SKIP2:
    if (At + 2 > Data.size()) {
      return false;
    }
    Out.IdCount = Read16(Data, At);
    Out.Size = 3;
    return true;
  case EFI_HII_SIBT_EXT1:
  case EFI_HII_SIBT_EXT2:
  case EFI_HII_SIBT_EXT4: {
    // An extended block starts with its type, a second type byte and a length of 1, 2 or 4 bytes.
    // That is why the length is read at At + 1.
    size_t LengthSize = Out.Type == EFI_HII_SIBT_EXT1 ? 1 : Out.Type == EFI_HII_SIBT_EXT2 ? 2 : 4;
    size_t HeaderSize = 2 + LengthSize;
    if (Offset + HeaderSize > Data.size()) {
      return false;
    }
    size_t Length = LengthSize == 1 ? Data[At + 1] : LengthSize == 2 ? Read16(Data, At + 1) : Read32(Data, At + 1);
    // The length covers the whole block, header included. Refusing less than the header also keeps
    // a length of 0 from stalling the walk, and the upper test subtracts so that a huge length
    // cannot overflow a sum.
    if (Length < HeaderSize || Length > Data.size() - Offset) {
      return false;
    }
    Out.Size = Length;
    return true;
  }
  default:
    return false;
  }
}

// Walks the blocks up to and including the end block; Visit returns false to stop.
// False when the package is malformed.
bool WalkBlocks(std::span<const UINT8> Package, const std::function<bool(const Block &)> &Visit)
{
  if (Package.size() < kLanguageOffset) {
    return false;
  }
  size_t Offset = Read32(Package, OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  UINT32 NextId = 1;
  while (Offset < Package.size()) {
    Block Current;
    if (!ParseBlock(Package, Offset, NextId, Current)) {
      return false;
    }
    // Ids must fit 16 bits. One string at NextId 0xFFFF makes the sum 0x10000 and is accepted; two
    // strings there are refused.
    if (NextId + Current.IdCount > 0x10000) {
      return false;
    }
    if (!Visit(Current)) {
      // A stop asked for by Visit also counts as success, so true alone does not mean that an end
      // block was reached.
      return true;
    }
    if (Current.Type == EFI_HII_SIBT_END) {
      return true;
    }
    NextId += Current.IdCount;
    Offset += Current.Size;
  }
  return false;
}

std::u16string DecodeText(const Block &Source, size_t Index)
{
  std::span<const UINT8> Text = Source.Texts[Index];
  if (Source.Scsu) {
    size_t Consumed = 0;
    return DecodeScsu(Text, Consumed).value_or(u"");
  }
  std::u16string Result;
  // The bound leaves the terminator out: "Hi" takes 6 bytes, and the loop reads at 0 and 2 but not
  // at 4.
  for (size_t At = 0; At + 2 < Text.size(); At += 2) {
    Result.push_back(char16_t(Read16(Text, At)));
  }
  return Result;
}

// Finds the block that defines Id, without following duplicates.
std::optional<Block> BlockOf(std::span<const UINT8> Package, EFI_STRING_ID Id)
{
  std::optional<Block> Found;
  WalkBlocks(Package, [&](const Block &Current) {
    // Blocks without ids are passed over. For a block of three strings with FirstId 4, ids 4 to 6
    // match.
    if (Current.IdCount != 0 && Id >= Current.FirstId && Id < Current.FirstId + Current.IdCount) {
      Found = Current;
      return false;
    }
    return true;
  });
  return Found;
}

void PutUcs2Block(Bytes &Out, const std::u16string &Text, std::optional<UINT8> FontId)
{
  if (FontId) {
    Out.push_back(EFI_HII_SIBT_STRING_UCS2_FONT);
    Out.push_back(*FontId);
  } else {
    Out.push_back(EFI_HII_SIBT_STRING_UCS2);
  }
  for (char16_t Char : Text) {
    Put16(Out, UINT16(Char));
  }
  Put16(Out, 0);
}

// One string of a block as a block of its own, encoded as it was.
void PutSingleBlock(Bytes &Out, const Block &Source, size_t Index)
{
  UINT8 Type = Source.Scsu ? (Source.FontId ? EFI_HII_SIBT_STRING_SCSU_FONT : EFI_HII_SIBT_STRING_SCSU)
                           : (Source.FontId ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2);
  Out.push_back(Type);
  if (Source.FontId) {
    Out.push_back(*Source.FontId);
  }
  // The encoded bytes are copied with their terminator. A string can leave its group this way
  // because each SCSU string is decoded from a fresh state.
  Out.insert(Out.end(), Source.Texts[Index].begin(), Source.Texts[Index].end());
}

// Writes as few skip blocks as the count needs: 0 writes nothing, 5 becomes one SKIP1 and 300 one
// SKIP2.
void PutSkip(Bytes &Out, UINT32 Count)
{
  while (Count > 0) {
    UINT16 Step = UINT16(std::min<UINT32>(Count, 0xFFFF));
    if (Step <= 0xFF) {
      Out.push_back(EFI_HII_SIBT_SKIP1);
      Out.push_back(UINT8(Step));
    } else {
      Out.push_back(EFI_HII_SIBT_SKIP2);
      Put16(Out, Step);
    }
    Count -= Step;
  }
}

// Writes the new package length into the header; false when it does not fit 24 bits.
bool FinishPackage(Bytes &Out)
{
  if (Out.size() > 0xFFFFFF) {
    return false;
  }
  // The header's first four bytes hold the length in the low 24 bits and the type in the top 8.
  UINT32 Header = UINT32(Out.size()) | UINT32(EFI_HII_PACKAGE_STRINGS) << 24;
  std::memcpy(Out.data(), &Header, sizeof(Header));
  return true;
}

std::string LanguageField(std::span<const UINT8> Package)
{
  std::string Language;
  for (size_t At = kLanguageOffset; At < Package.size() && Package[At] != 0; At++) {
    Language.push_back(char(Package[At]));
  }
  return Language;
}

} // namespace

// Runs a small state machine over the input: Unicode selects two-byte or one-byte mode, Window the
// active dynamic window, and tags change either without producing a character. Consumed is written
// on success alone.
std::optional<std::u16string> DecodeScsu(std::span<const UINT8> Input, size_t &Consumed)
{
  std::array<UINT32, 8> Dynamic = kDefaultDynamicWindows;
  size_t Window = 0;
  bool Unicode = false;
  std::u16string Result;
  size_t At = 0;
  auto Next = [&](UINT8 &Byte) {
    if (At >= Input.size()) {
      return false;
    }
    Byte = Input[At++];
    return true;
  };
  auto Emit = [&](UINT32 Char) {
    if (Char > 0xFFFF) {
      return false;
    }
    Result.push_back(char16_t(Char));
    return true;
  };
  while (TRUE) {
    UINT8 Byte;
    if (!Next(Byte)) {
      return std::nullopt;
    }
    UINT32 Char = 0;
    bool HaveChar = false;
    if (Unicode) {
      if (Byte >= 0xE0 && Byte <= 0xE7) {
        // Tags E0 to E7 leave two-byte mode and pick a window; E8 to EF also move that window to a
        // new start.
        Window = Byte - 0xE0;
        Unicode = false;
        continue;
      }
      if (Byte >= 0xE8 && Byte <= 0xEF) {
        UINT8 Index;
        if (!Next(Index) || !WindowOffset(Index)) {
          return std::nullopt;
        }
        Window = Byte - 0xE8;
        Dynamic[Window] = *WindowOffset(Index);
        Unicode = false;
        continue;
      }
      if (Byte == 0xF1 || Byte == 0xF2) {
        return std::nullopt;
      }
      UINT8 High = Byte;
      // F0 quotes the next character, whose high byte would otherwise be read as a tag: F0 E0 01
      // is U+E001.
      if (Byte == 0xF0 && !Next(High)) {
        return std::nullopt;
      }
      UINT8 Low;
      if (!Next(Low)) {
        return std::nullopt;
      }
      Char = UINT32(High) << 8 | Low;
      HaveChar = true;
    } else if (Byte == 0x00 || Byte == 0x09 || Byte == 0x0A || Byte == 0x0D || (Byte >= 0x20 && Byte <= 0x7F)) {
      Char = Byte;
      HaveChar = true;
    } else if (Byte >= 0x80) {
      // With the starting window at 0x0080, byte 0xE9 gives 0x80 + 0x69 = U+00E9.
      Char = Dynamic[Window] + (Byte - 0x80);
      HaveChar = true;
    } else if (Byte >= 0x01 && Byte <= 0x08) {
      UINT8 Quoted;
      if (!Next(Quoted)) {
        return std::nullopt;
      }
      size_t Quote = Byte - 0x01;
      // A quote tag applies to one character and leaves Window alone. Low bytes use the static
      // window and high ones the dynamic window of the same number: 02 20 gives 0x0080 + 0x20 =
      // U+00A0.
      Char = Quoted < 0x80 ? kStaticWindows[Quote] + Quoted : Dynamic[Quote] + (Quoted - 0x80);
      HaveChar = true;
    } else if (Byte == 0x0E) {
      UINT8 High;
      UINT8 Low;
      if (!Next(High) || !Next(Low)) {
        return std::nullopt;
      }
      Char = UINT32(High) << 8 | Low;
      HaveChar = true;
    } else if (Byte == 0x0F) {
      Unicode = true;
    } else if (Byte >= 0x10 && Byte <= 0x17) {
      Window = Byte - 0x10;
    } else if (Byte >= 0x18 && Byte <= 0x1F) {
      UINT8 Index;
      if (!Next(Index) || !WindowOffset(Index)) {
        return std::nullopt;
      }
      Window = Byte - 0x18;
      // Defining a window selects it as well. After 18 08, window 0 starts at 0x0400 and byte 0x90
      // is U+0410.
      Dynamic[Window] = *WindowOffset(Index);
    } else {
      // SDX (supplementary windows) and the reserved tag.
      return std::nullopt;
    }
    if (!HaveChar) {
      continue;
    }
    // The terminator is recognised as a decoded character, so a zero byte inside a tag's arguments
    // does not end the string.
    if (Char == 0) {
      Consumed = At;
      return Result;
    }
    if (!Emit(Char)) {
      return std::nullopt;
    }
  }
}

bool ValidStringPackage(std::span<const UINT8> Package)
{
  if (Package.size() < kLanguageOffset + 1) {
    return false;
  }
  UINT32 HdrSize = Read32(Package, OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  UINT32 InfoOffset = Read32(Package, OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  // The header must hold at least one language byte, and the blocks must start after the header
  // with room for one block or more.
  if (HdrSize < kLanguageOffset + 1 || HdrSize > Package.size() || InfoOffset < HdrSize ||
      InfoOffset >= Package.size()) {
    return false;
  }
  bool Terminated = false;
  // The language's terminator has to lie within the header, not merely somewhere in the package.
  for (size_t At = kLanguageOffset; At < HdrSize; At++) {
    if (Package[At] == 0) {
      Terminated = true;
      break;
    }
  }
  if (!Terminated) {
    return false;
  }
  bool SawEnd = false;
  bool Sound = WalkBlocks(Package, [&](const Block &Current) {
    SawEnd = Current.Type == EFI_HII_SIBT_END;
    // A duplicate names a string defined before it.
    return Current.Type != EFI_HII_SIBT_DUPLICATE || Current.DuplicateOf < Current.FirstId;
  });
  // Both are needed: a bad duplicate stops the walk early, which WalkBlocks reports as success,
  // but SawEnd is then false.
  return Sound && SawEnd;
}

std::string PrimaryLanguage(std::span<const UINT8> Package)
{
  std::string Field = LanguageField(Package);
  // With no separator, find returns npos and substr keeps the whole field. "en-US;en;fr" gives
  // "en-US" here and "en;fr" from SecondaryLanguages.
  return Field.substr(0, Field.find(';'));
}

std::string SecondaryLanguages(std::span<const UINT8> Package)
{
  std::string Field = LanguageField(Package);
  size_t Separator = Field.find(';');
  return Separator == std::string::npos ? std::string() : Field.substr(Separator + 1);
}

UINT16 LastStringId(std::span<const UINT8> Package)
{
  UINT32 Last = 0;
  WalkBlocks(Package, [&](const Block &Current) {
    // This also works for blocks without ids. After three strings the end block has FirstId 4 and
    // count 0, giving 3; in an empty package it gives 1 + 0 - 1 = 0.
    Last = Current.FirstId + Current.IdCount - 1;
    return true;
  });
  return UINT16(Last);
}

std::optional<StringEntry> FindString(std::span<const UINT8> Package, EFI_STRING_ID Id)
{
  // Duplicates name earlier ids only, so this ends.
  while (Id != 0) {
    std::optional<Block> Found = BlockOf(Package, Id);
    if (!Found || Found->Type == EFI_HII_SIBT_SKIP1 || Found->Type == EFI_HII_SIBT_SKIP2) {
      return std::nullopt;
    }
    if (Found->Type == EFI_HII_SIBT_DUPLICATE) {
      if (Found->DuplicateOf >= Id) {
        return std::nullopt;
      }
      // The search starts again at the original, so a duplicate returns the text and font of the
      // string it stands for.
      Id = Found->DuplicateOf;
      continue;
    }
    return StringEntry{DecodeText(*Found, Id - Found->FirstId), Found->FontId};
  }
  return std::nullopt;
}

std::optional<FontEntry> FindFont(std::span<const UINT8> Package, UINT8 FontId)
{
  std::optional<FontEntry> Font;
  WalkBlocks(Package, [&](const Block &Current) {
    constexpr size_t kNameOffset = OFFSET_OF(EFI_HII_SIBT_FONT_BLOCK, FontName);
    // Offsets from the start of the block: the second type byte at 1, the length at 2, the font id
    // at 4, the size at 5, the style at 7, then the name. The minimum size guarantees one name
    // character.
    if (Current.Type != EFI_HII_SIBT_EXT2 || Current.Size < kNameOffset + 2 ||
        Package[Current.Offset + 1] != EFI_HII_SIBT_FONT || Package[Current.Offset + 4] != FontId) {
      return true;
    }
    FontEntry Entry{Read16(Package, Current.Offset + 5), Read32(Package, Current.Offset + 7), {}};
    for (size_t At = Current.Offset + kNameOffset; At + 1 < Current.Offset + Current.Size; At += 2) {
      UINT16 Char = Read16(Package, At);
      if (Char == 0) {
        break;
      }
      Entry.FontName.push_back(char16_t(Char));
    }
    Font = Entry;
    return false;
  });
  return Font;
}

std::optional<Bytes> SetString(std::span<const UINT8> Package, EFI_STRING_ID Id, const std::u16string &Text)
{
  // The old text is taken before anything is rewritten, since direct duplicates of Id need it
  // below.
  std::optional<StringEntry> Old = FindString(Package, Id);
  if (!Old) {
    return std::nullopt;
  }
  size_t InfoOffset = Read32(Package, OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  Bytes Out(Package.begin(), Package.begin() + InfoOffset);
  size_t Tail = Package.size();
  bool Sound = WalkBlocks(Package, [&](const Block &Current) {
    bool Defines = Current.IdCount != 0 && Id >= Current.FirstId && Id < Current.FirstId + Current.IdCount;
    if (Current.Type == EFI_HII_SIBT_DUPLICATE) {
      if (Defines) {
        // Setting a duplicate turns it into a string of its own and leaves its original as it was.
        PutUcs2Block(Out, Text, std::nullopt);
      } else if (Current.DuplicateOf == Id) {
        // Only direct duplicates need the old text. If 3 duplicates 2 and 2 duplicates 1, setting
        // 1 makes 2 a full string, and 3 still finds the old text through it.
        PutUcs2Block(Out, Old->Text, Old->FontId);
      } else {
        Out.insert(Out.end(), Package.begin() + Current.Offset, Package.begin() + Current.Offset + Current.Size);
      }
    } else if (Defines && !Current.Texts.empty()) {
      // A block of several strings is split into single ones, in order, so the ids do not move.
      // Setting 5 in a block with ids 4 to 6 writes three blocks, and the new text keeps the
      // block's font.
      for (size_t Index = 0; Index < Current.Texts.size(); Index++) {
        if (Current.FirstId + Index == Id) {
          PutUcs2Block(Out, Text, Current.FontId);
        } else {
          PutSingleBlock(Out, Current, Index);
        }
      }
    } else {
      Out.insert(Out.end(), Package.begin() + Current.Offset, Package.begin() + Current.Offset + Current.Size);
    }
    if (Current.Type == EFI_HII_SIBT_END) {
      Tail = Current.Offset + Current.Size;
    }
    return true;
  });
  if (!Sound) {
    return std::nullopt;
  }
  // Bytes after the end block are carried over as they were.
  Out.insert(Out.end(), Package.begin() + Tail, Package.end());
  if (!FinishPackage(Out)) {
    return std::nullopt;
  }
  return Out;
}

std::optional<Bytes> AppendString(std::span<const UINT8> Package, EFI_STRING_ID Id, const std::u16string &Text)
{
  UINT16 Last = LastStringId(Package);
  if (Id <= Last) {
    return std::nullopt;
  }
  std::optional<size_t> EndOffset;
  WalkBlocks(Package, [&](const Block &Current) {
    if (Current.Type == EFI_HII_SIBT_END) {
      EndOffset = Current.Offset;
    }
    return true;
  });
  if (!EndOffset) {
    return std::nullopt;
  }
  Bytes Out(Package.begin(), Package.begin() + *EndOffset);
  // With a last id of 3 and Id 7, a skip of 3 covers ids 4 to 6 and the string that follows
  // becomes 7.
  PutSkip(Out, UINT32(Id) - Last - 1);
  PutUcs2Block(Out, Text, std::nullopt);
  Out.insert(Out.end(), Package.begin() + *EndOffset, Package.end());
  if (!FinishPackage(Out)) {
    return std::nullopt;
  }
  return Out;
}

Bytes NewStringPackage(const std::string &Language, EFI_STRING_ID LanguageName)
{
  // Header, language and its terminator, then the end block.
  UINT32 HdrSize = UINT32(kLanguageOffset + Language.size() + 1);
  // The zero fill provides the language's terminator, and the extra byte is for the end block.
  Bytes Out(HdrSize + 1, 0);
  std::memcpy(Out.data() + kLanguageOffset, Language.data(), Language.size());
  std::memcpy(Out.data() + OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, HdrSize), &HdrSize, sizeof(HdrSize));
  // The blocks begin directly after the header, so the header size is also their offset.
  std::memcpy(Out.data() + OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), &HdrSize, sizeof(HdrSize));
  SetLanguageName(Out, LanguageName);
  Out[HdrSize] = EFI_HII_SIBT_END;
  FinishPackage(Out);
  return Out;
}

void SetLanguageName(Bytes &Package, EFI_STRING_ID LanguageName)
{
  std::memcpy(Package.data() + kLanguageNameOffset, &LanguageName, sizeof(LanguageName));
}

// Folds ASCII letters alone, whatever the locale. The whole code must match, so "en" and "en-US"
// differ.
bool SameLanguage(const std::string &Left, const std::string &Right)
{
  if (Left.size() != Right.size()) {
    return false;
  }
  for (size_t Index = 0; Index < Left.size(); Index++) {
    char A = Left[Index];
    char B = Right[Index];
    A = (A >= 'A' && A <= 'Z') ? char(A - 'A' + 'a') : A;
    B = (B >= 'A' && B <= 'Z') ? char(B - 'A' + 'a') : B;
    if (A != B) {
      return false;
    }
  }
  return true;
}

} // namespace Host::Hii
