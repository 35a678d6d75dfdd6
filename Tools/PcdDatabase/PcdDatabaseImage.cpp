/*
 * Lays out and writes a configuration database, and applies one SKU's differences to a finished
 * one. BuildPcdDatabase runs a Builder once: it checks the tokens, fixes the tables' offsets,
 * places the values and only then writes bytes, each step relying on what the earlier ones left in
 * the members. SKU values become single-byte deltas against the default image. PcdCarrier joins
 * the image and its delta records into one run of bytes, and PcdDatabaseForSku reads that form
 * back. Errors are returned as text in a string the caller owns.
 */
#include "PcdDatabaseImage.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace Tools {

namespace {

// The kind takes the top four bits of a local token number, above the width in bits 27..24. A
// variable with its default in the string table is the variable and string kinds combined.
constexpr uint32_t kKindString = 0x10000000;
constexpr uint32_t kKindVpd = 0x40000000;
constexpr uint32_t kKindVariable = 0x80000000;
constexpr uint32_t kKindVariableString = 0x90000000;
constexpr uint32_t kBoolean = 0x00100000;
constexpr uint32_t kOffsetLimit = 0x00100000; // offsets fit in bits 19..0
// A delta keeps the new byte in its top 8 bits, which leaves 24 bits for the offset.
constexpr uint32_t kDeltaOffsetLimit = 0x01000000;
constexpr uint32_t kVariableEntrySize = 20;

// Rounds up to a multiple of Alignment, which must not be zero but need not be a power of two.
// Align(13, 8) gives 20 / 8 * 8 = 16.
uint32_t Align(uint32_t Value, uint32_t Alignment)
{
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// Writes the low byte first whatever the host's byte order, so 0x1234 in two bytes becomes 34 12.
// A write past the end grows the vector and fills any gap with zeros.
void Put(std::vector<uint8_t> &Bytes, size_t Offset, uint64_t Value, size_t Size)
{
  if (Bytes.size() < Offset + Size) {
    Bytes.resize(Offset + Size, 0);
  }
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Offset + Index] = uint8_t(Value >> (8 * Index));
  }
}

void PutBytes(std::vector<uint8_t> &Bytes, size_t Offset, const std::vector<uint8_t> &Data)
{
  if (Bytes.size() < Offset + Data.size()) {
    Bytes.resize(Offset + Data.size(), 0);
  }
  std::copy(Data.begin(), Data.end(), Bytes.begin() + std::ptrdiff_t(Offset));
}

// A buffer gives 0, which also marks it in the local token number; its real size is in the size
// table.
uint32_t WidthBytes(PcdWidth Width)
{
  switch (Width) {
  case PcdWidth::Bool:
  case PcdWidth::U8:
    return 1;
  case PcdWidth::U16:
    return 2;
  case PcdWidth::U32:
    return 4;
  case PcdWidth::U64:
    return 8;
  default:
    return 0;
  }
}

// Where a token's parts lie in the image.
struct Placement {
  // For a value in the zeroed storage this is at or past ImageLength_, which is how Write knows
  // that the image holds no bytes for it.
  uint32_t Slot = 0;        // the value, string offset, VPD offset or variable default
  uint32_t Entry = 0;       // the variable entry
  uint32_t StringValue = 0; // string-table offset of a string value or default
  bool InStrings = false;   // the value itself lies in the string table
  uint32_t SizeEntry = 0;   // image offset of its size-table entry (buffers)
};

bool AllZero(const std::vector<uint8_t> &Bytes)
{
  return std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t Byte) { return Byte == 0; });
}

// Builds the image; the order of its parts is the header comment's.
class Builder {
public:
  // Keeps references to its arguments, so they must outlive it. Build is meant to run once per
  // object, since the counts and lists only grow.
  Builder(const std::vector<PcdGuid> &Guids, const PcdDatabaseSource &Source, uint32_t FirstToken,
          std::vector<uint8_t> &Vpd, std::string &Error)
      : Guids_(Guids), Source_(Source), FirstToken_(FirstToken), Vpd_(Vpd), Error_(Error)
  {
  }

  std::optional<PcdDatabaseImage> Build()
  {
    // Tokens without an ExNumber come first and the others follow, each group in source order. A
    // token's number is FirstToken plus its place here: for A (with ExNumber), B, C (with
    // ExNumber) and FirstToken 1, B is 1, A is 2 and C is 3.
    for (const PcdToken &Token : Source_.Tokens) {
      if (!Token.ExNumber) {
        Tokens_.push_back(&Token);
      }
    }
    for (const PcdToken &Token : Source_.Tokens) {
      if (Token.ExNumber) {
        Tokens_.push_back(&Token);
      }
    }
    // Token numbers and counts are stored in 16 bits, so the last number may be 0xFFFF at most.
    if (Tokens_.size() > 0xFFFF || FirstToken_ + Tokens_.size() > 0x10000) {
      return Fail("too many tokens");
    }
    // The GUIDs are collected before Lay because their number sets the size of the GUID table.
    if (!CheckTokens() || !CollectGuids()) {
      return std::nullopt;
    }
    Lay();
    if (!Place() || !Write()) {
      return std::nullopt;
    }
    PcdDatabaseImage Result;
    Result.ZeroDataSize = ZeroEnd_ - ImageLength_;
    Result.Image = Image_;
    if (!Deltas(Result)) {
      return std::nullopt;
    }
    // The total length is known only once the records exist. Its field already has room in the
    // header, so filling it in does not change the length just measured.
    const uint32_t AllSku = uint32_t(PcdCarrier(Result).size());
    Put(Result.Image, 32, AllSku, 4);
    return Result;
  }

private:
  std::nullopt_t Fail(const std::string &Why)
  {
    Error_ = Why;
    return std::nullopt;
  }

  bool CheckTokens()
  {
    for (const PcdToken *Token : Tokens_) {
      const std::string Name = Token->Space + "." + Token->Name;
      if (Token->Width == PcdWidth::Buffer) {
        // Both sizes go into 16-bit fields of the size table. The default may be shorter than the
        // maximum, and the rest is filled with zeros.
        if (Token->MaxSize == 0 || Token->MaxSize > 0xFFFF || Token->Value.size() > Token->MaxSize) {
          Error_ = Name + ": a buffer needs a maximum size of 1 to 65535 bytes that holds its default";
          return false;
        }
      } else if (Token->Value.size() != WidthBytes(Token->Width)) {
        Error_ = Name + ": the default is not the token's width";
        return false;
      }
      for (const auto &[Sku, Value] : Token->SkuValues) {
        // SKU 0 is the default, whose value is the token's own Value, so it may not be listed
        // again among the SKU values.
        if (std::find(Source_.Skus.begin(), Source_.Skus.end(), Sku) == Source_.Skus.end() || Sku == 0) {
          Error_ = Name + ": SKU " + std::to_string(Sku) + " is not in the SKU table";
          return false;
        }
        // VPD bytes lie outside the image, where a delta cannot reach them.
        if (Token->Storage == PcdStorage::Vpd) {
          Error_ = Name + ": a VPD value has no SKU values";
          return false;
        }
        // A buffer's SKU value may have its own length up to the maximum, while other widths must
        // match exactly.
        if (Token->Width == PcdWidth::Buffer ? Value.size() > Token->MaxSize : Value.size() != Token->Value.size()) {
          Error_ = Name + ": a SKU value does not fit the token";
          return false;
        }
      }
      if (Token->DefaultInStrings && (Token->Storage != PcdStorage::Variable || Token->Width != PcdWidth::Buffer)) {
        Error_ = Name + ": only a variable-backed buffer keeps its default in the string table";
        return false;
      }
    }
    return true;
  }

  // Returns the GUID's place in the image's table, adding it on first use, or -1 with Error_ set
  // when the name is unknown. After CollectGuids has seen each name, the calls in Write only look
  // up and cannot lengthen a table whose size is already fixed.
  int GuidIndexOf(const std::string &Name)
  {
    for (size_t Index = 0; Index < Used_.size(); Index++) {
      if (Used_[Index]->Name == Name) {
        return int(Index);
      }
    }
    for (const PcdGuid &Guid : Guids_) {
      if (Guid.Name == Name) {
        Used_.push_back(&Guid);
        return int(Used_.size() - 1);
      }
    }
    Error_ = "unknown GUID " + Name;
    return -1;
  }

  bool CollectGuids()
  {
    for (const PcdToken *Token : Tokens_) {
      if (Token->ExNumber && GuidIndexOf(Token->Space) < 0) {
        return false;
      }
      if (Token->Storage == PcdStorage::Variable && GuidIndexOf(Token->VariableGuid) < 0) {
        return false;
      }
    }
    // The comma expression sets the error text and yields false in one step.
    return Used_.size() <= 0xFFFF || (Error_ = "too many GUIDs", false);
  }

  // Each table starts where the one before it ends. With three tokens, one of them with an
  // ExNumber, the token table takes 12 bytes and the map 8, so the GUIDs start 20 bytes after the
  // header. The values' own space is measured later, by Place.
  void Lay()
  {
    Count_ = uint32_t(Tokens_.size());
    for (const PcdToken *Token : Tokens_) {
      ExCount_ += Token->ExNumber ? 1 : 0;
      Buffers_ += Token->Width == PcdWidth::Buffer ? 1 : 0;
      Variables_ += Token->Storage == PcdStorage::Variable ? 1 : 0;
    }
    TokensOffset_ = kPcdHeaderSize;
    ExMapOffset_ = TokensOffset_ + 4 * Count_;
    GuidsOffset_ = ExMapOffset_ + 8 * ExCount_;
    SizesOffset_ = GuidsOffset_ + 16 * uint32_t(Used_.size());
    SkusOffset_ = Align(SizesOffset_ + 4 * Buffers_, 8);
    // The SKU table is an 8-byte count followed by 8 bytes for each SKU.
    NamesOffset_ = SkusOffset_ + 8 + 8 * uint32_t(Source_.Skus.size());
    EntriesOffset_ = NamesOffset_ + (Source_.Names ? 8 * Count_ : 0);
    ValuesOffset_ = Align(EntriesOffset_ + kVariableEntrySize * Variables_, 8);
  }

  // String-table space: ASCII and CHAR16 texts once each, values each their own.
  uint32_t AsciiString(const std::string &Text)
  {
    // Offsets returned here count from the start of the string table, not of the image. In an
    // empty table "AB" gets offset 0 and takes three bytes with its terminator.
    auto Found = Ascii_.find(Text);
    if (Found != Ascii_.end()) {
      return Found->second;
    }
    const uint32_t At = uint32_t(Strings_.size());
    Strings_.insert(Strings_.end(), Text.begin(), Text.end());
    Strings_.push_back(0);
    Ascii_[Text] = At;
    return At;
  }

  uint32_t WideString(const std::u16string &Text)
  {
    auto Found = Wide_.find(Text);
    if (Found != Wide_.end()) {
      return Found->second;
    }
    // CHAR16 text must start at an even offset. Place aligns the table itself to 2 as well, so the
    // text is also even within the image.
    Strings_.resize(Align(uint32_t(Strings_.size()), 2), 0);
    const uint32_t At = uint32_t(Strings_.size());
    for (char16_t C : Text) {
      Strings_.push_back(uint8_t(C));
      Strings_.push_back(uint8_t(C >> 8));
    }
    Strings_.push_back(0);
    Strings_.push_back(0);
    Wide_[Text] = At;
    return At;
  }

  // Reserves Room bytes, not just the value's length, so that a longer SKU value fits in the same
  // place. Equal values are not shared, because a SKU may change one token's bytes and not the
  // other's.
  uint32_t StringValue(const std::vector<uint8_t> &Value, uint32_t Room)
  {
    Strings_.resize(Align(uint32_t(Strings_.size()), 2), 0);
    const uint32_t At = uint32_t(Strings_.size());
    Strings_.resize(At + Room, 0);
    std::copy(Value.begin(), Value.end(), Strings_.begin() + At);
    return At;
  }

  // Hands out image offsets in rising order. With ValuesEnd_ at 0x101, a 4-byte value aligned to 4
  // gets 0x104 and leaves the end at 0x108.
  uint32_t ValueSlot(uint32_t Size, uint32_t Alignment)
  {
    ValuesEnd_ = Align(ValuesEnd_, Alignment);
    const uint32_t At = ValuesEnd_;
    ValuesEnd_ += Size;
    return At;
  }

  // Decides where each value goes and fills Strings_, but writes nothing to the image. Lay must
  // have run, since the entry, size and value positions start from its offsets.
  bool Place()
  {
    ValuesEnd_ = ValuesOffset_;
    uint32_t NextEntry = EntriesOffset_;
    uint32_t NextSize = SizesOffset_;
    Places_.resize(Tokens_.size());
    std::vector<size_t> Zeroed;
    for (size_t Index = 0; Index < Tokens_.size(); Index++) {
      const PcdToken &Token = *Tokens_[Index];
      Placement &At = Places_[Index];
      const uint32_t Width = WidthBytes(Token.Width);
      const uint32_t Room = Token.Width == PcdWidth::Buffer ? Token.MaxSize : Width;
      const uint32_t Alignment = Token.Width == PcdWidth::Buffer ? 8 : Width;
      if (Token.Width == PcdWidth::Buffer) {
        At.SizeEntry = NextSize;
        NextSize += 4;
      }
      // The names enter the string table now, while it may still grow; Write then only looks up
      // their offsets.
      if (Source_.Names) {
        AsciiString(Token.Space);
        AsciiString(Token.Name);
      }
      switch (Token.Storage) {
      case PcdStorage::Data:
        // A scalar whose default is zero takes no bytes in the image. Its slot has to wait until
        // the image's length is known, so its index is put aside. Buffers stay in the image even
        // when they are all zero.
        if (Token.Width != PcdWidth::Buffer && AllZero(Token.Value)) {
          Zeroed.push_back(Index);
          break;
        }
        At.Slot = ValueSlot(Room, Alignment);
        break;
      case PcdStorage::String:
        // The slot holds only a 4-byte offset into the string table, where the value itself lies.
        At.Slot = ValueSlot(4, 4);
        At.StringValue = StringValue(Token.Value, Room);
        At.InStrings = true;
        break;
      case PcdStorage::Vpd:
        At.Slot = ValueSlot(4, 4);
        break;
      case PcdStorage::Variable:
        At.Entry = NextEntry;
        NextEntry += kVariableEntrySize;
        WideString(Token.VariableName);
        // The variable entry points to the slot in both cases; here the slot holds a string-table
        // offset in place of the default itself.
        if (Token.DefaultInStrings) {
          At.Slot = ValueSlot(4, 4);
          At.StringValue = StringValue(Token.Value, Room);
          At.InStrings = true;
        } else {
          At.Slot = ValueSlot(Room, Alignment);
        }
        break;
      }
    }
    StringsOffset_ = Align(ValuesEnd_, 2);
    ImageLength_ = StringsOffset_ + uint32_t(Strings_.size());
    ZeroEnd_ = ImageLength_;
    // Zeroed values follow the image's end. With the image ending at 0x203, a 4-byte value gets
    // slot 0x204 and the storage ends at 0x208, so ZeroDataSize is 5, alignment gap included.
    for (size_t Index : Zeroed) {
      const uint32_t Width = WidthBytes(Tokens_[Index]->Width);
      ZeroEnd_ = Align(ZeroEnd_, Width);
      Places_[Index].Slot = ZeroEnd_;
      ZeroEnd_ += Width;
    }
    // A slot must fit in the 20 offset bits of a local token number.
    if (ZeroEnd_ >= kOffsetLimit) {
      Error_ = "the database is larger than 1 MiB";
      return false;
    }
    return true;
  }

  // The default (or a SKU's) value of token Index written into Bytes.
  void WriteValue(std::vector<uint8_t> &Bytes, size_t Index, const std::vector<uint8_t> &Value)
  {
    const PcdToken &Token = *Tokens_[Index];
    const Placement &At = Places_[Index];
    if (Token.Storage == PcdStorage::Vpd) {
      return;
    }
    const uint32_t Room = Token.Width == PcdWidth::Buffer ? Token.MaxSize : WidthBytes(Token.Width);
    std::vector<uint8_t> Stored = Value;
    // Padding to the full room clears what an earlier value left behind. If a 5-byte default gives
    // way to a 3-byte SKU value, bytes 3 and 4 become zero.
    Stored.resize(Room, 0);
    PutBytes(Bytes, At.InStrings ? StringsOffset_ + At.StringValue : At.Slot, Stored);
    if (Token.Width == PcdWidth::Buffer) {
      // The second half of the size entry is the current length, so a SKU value of another length
      // changes it too.
      Put(Bytes, At.SizeEntry + 2, Value.size(), 2);
    }
  }

  // Relies on Place for all positions. The image gets its full length first, and the writes below
  // stay within it. The SKU field at 24 stays zero for the default, and the total length at 32 is
  // left to Build.
  bool Write()
  {
    Image_.assign(ImageLength_, 0);
    std::memcpy(Image_.data(), kPcdSignature, sizeof(kPcdSignature));
    Put(Image_, 16, kPcdVersion, 4);
    Put(Image_, 20, ImageLength_, 4);
    Put(Image_, 36, ZeroEnd_ - ImageLength_, 4);
    Put(Image_, 40, TokensOffset_, 4);
    Put(Image_, 44, ExMapOffset_, 4);
    Put(Image_, 48, GuidsOffset_, 4);
    Put(Image_, 52, StringsOffset_, 4);
    Put(Image_, 56, SizesOffset_, 4);
    Put(Image_, 60, SkusOffset_, 4);
    // A zero offset says that the database carries no token names.
    Put(Image_, 64, Source_.Names ? NamesOffset_ : 0, 4);
    Put(Image_, 68, Count_, 2);
    Put(Image_, 70, ExCount_, 2);
    Put(Image_, 72, Used_.size(), 2);
    std::copy(Strings_.begin(), Strings_.end(), Image_.begin() + StringsOffset_);
    for (size_t Index = 0; Index < Used_.size(); Index++) {
      std::memcpy(Image_.data() + GuidsOffset_ + 16 * Index, Used_[Index]->Bytes, 16);
    }
    Put(Image_, SkusOffset_, Source_.Skus.size(), 8);
    for (size_t Index = 0; Index < Source_.Skus.size(); Index++) {
      Put(Image_, SkusOffset_ + 8 + 8 * Index, Source_.Skus[Index], 8);
    }
    // The map has entries only for tokens with an ExNumber, so its position advances apart from
    // the token index.
    uint32_t ExEntry = ExMapOffset_;
    for (size_t Index = 0; Index < Tokens_.size(); Index++) {
      const PcdToken &Token = *Tokens_[Index];
      const Placement &At = Places_[Index];
      Put(Image_, TokensOffset_ + 4 * Index, LocalTokenNumber(Token, At), 4);
      if (Token.ExNumber) {
        Put(Image_, ExEntry, *Token.ExNumber, 4);
        Put(Image_, ExEntry + 4, FirstToken_ + Index, 2);
        Put(Image_, ExEntry + 6, GuidIndexOf(Token.Space), 2);
        ExEntry += 8;
      }
      if (Source_.Names) {
        Put(Image_, NamesOffset_ + 8 * Index, Ascii_[Token.Space], 4);
        Put(Image_, NamesOffset_ + 8 * Index + 4, Ascii_[Token.Name], 4);
      }
      if (Token.Width == PcdWidth::Buffer) {
        Put(Image_, At.SizeEntry, Token.MaxSize, 2);
        Put(Image_, At.SizeEntry + 2, Token.Value.size(), 2);
      }
      // Values in the zeroed storage are skipped: writing one would grow the image past
      // ImageLength_.
      if (At.Slot < ImageLength_) {
        WriteValue(Image_, Index, Token.Value);
      }
      if (Token.Storage == PcdStorage::String || Token.DefaultInStrings) {
        Put(Image_, At.Slot, At.StringValue, 4);
      }
      if (Token.Storage == PcdStorage::Vpd) {
        Put(Image_, At.Slot, Token.VpdOffset, 4);
        // The region belongs to the caller and grows as needed, so two databases built with the
        // same Vpd add to the same bytes.
        PutBytes(Vpd_, Token.VpdOffset, Token.Value);
      }
      if (Token.Storage == PcdStorage::Variable) {
        Put(Image_, At.Entry, Wide_[Token.VariableName], 4);
        Put(Image_, At.Entry + 4, At.Slot, 4);
        Put(Image_, At.Entry + 8, GuidIndexOf(Token.VariableGuid), 2);
        Put(Image_, At.Entry + 10, Token.VariableOffset, 2);
        Put(Image_, At.Entry + 12, Token.Attributes, 4);
        Put(Image_, At.Entry + 16, Token.Lock ? 1 : 0, 2);
      }
    }
    return true;
  }

  // Packs kind, width and offset into 32 bits. A Bool in the data area at 0x240 gives 0x01000000 |
  // 0x00100000 | 0x240 = 0x01100240; a U32 variable with its entry at 0x200 gives 0x84000200. For
  // variables the offset is that of the entry, not of the default.
  uint32_t LocalTokenNumber(const PcdToken &Token, const Placement &At) const
  {
    uint32_t Value = WidthBytes(Token.Width) << 24;
    if (Token.Width == PcdWidth::Bool) {
      Value |= kBoolean;
    }
    switch (Token.Storage) {
    case PcdStorage::Data:
      return Value | At.Slot;
    case PcdStorage::String:
      return Value | kKindString | At.Slot;
    case PcdStorage::Vpd:
      return Value | kKindVpd | At.Slot;
    case PcdStorage::Variable:
      return Value | (Token.DefaultInStrings ? kKindVariableString : kKindVariable) | At.Entry;
    }
    return Value;
  }

  // One record per SKU of the table but the default one, empty when no token of this
  // database has a value for it: the SKU is then chosen without a change here, where a
  // missing record would refuse it.
  bool Deltas(PcdDatabaseImage &Result)
  {
    // The comparison base includes the zeroed storage, because a SKU may give a nonzero value to a
    // token whose default is zero.
    std::vector<uint8_t> Default = Image_;
    Default.resize(ZeroEnd_, 0);
    for (uint64_t Sku : Source_.Skus) {
      std::vector<uint8_t> Changed = Default;
      bool Any = false;
      for (size_t Index = 0; Index < Tokens_.size(); Index++) {
        auto Found = Tokens_[Index]->SkuValues.find(Sku);
        if (Found != Tokens_[Index]->SkuValues.end()) {
          WriteValue(Changed, Index, Found->second);
          Any = true;
        }
      }
      // SKU 0 needs no record, since the image already holds its values.
      if (!Any && Sku == 0) {
        continue;
      }
      PcdDeltaRecord Record;
      Record.SkuId = Sku;
      for (uint32_t Offset = 0; Offset < Changed.size(); Offset++) {
        if (Changed[Offset] != Default[Offset]) {
          if (Offset >= kDeltaOffsetLimit) {
            Error_ = "a SKU value lies beyond the reach of a delta";
            return false;
          }
          // The new byte goes on top of its offset: 0x5A at 0x240 becomes 0x5A000240. Bytes equal
          // to the default produce no delta.
          Record.Deltas.push_back(Offset | uint32_t(Changed[Offset]) << 24);
        }
      }
      Result.Records.push_back(std::move(Record));
    }
    return true;
  }

  const std::vector<PcdGuid> &Guids_;
  const PcdDatabaseSource &Source_;
  const uint32_t FirstToken_;
  std::vector<uint8_t> &Vpd_;
  std::string &Error_;

  // Pointers into the source's tokens in final order; Places_ runs parallel to it, by the same
  // index.
  std::vector<const PcdToken *> Tokens_;
  std::vector<const PcdGuid *> Used_;
  std::vector<Placement> Places_;
  std::vector<uint8_t> Strings_;
  std::map<std::string, uint32_t> Ascii_;
  std::map<std::u16string, uint32_t> Wide_;
  std::vector<uint8_t> Image_;
  uint32_t Count_ = 0, ExCount_ = 0, Buffers_ = 0, Variables_ = 0;
  // These offsets count from the start of the image, unlike those kept in Ascii_, Wide_ and
  // StringValue, which count from StringsOffset_.
  uint32_t TokensOffset_ = 0, ExMapOffset_ = 0, GuidsOffset_ = 0, SizesOffset_ = 0, SkusOffset_ = 0;
  uint32_t NamesOffset_ = 0, EntriesOffset_ = 0, ValuesOffset_ = 0, ValuesEnd_ = 0, StringsOffset_ = 0;
  uint32_t ImageLength_ = 0, ZeroEnd_ = 0;
};

} // namespace

std::optional<PcdDatabaseImage> BuildPcdDatabase(const std::vector<PcdGuid> &Guids, const PcdDatabaseSource &Source,
                                                 uint32_t FirstToken, std::vector<uint8_t> &Vpd, std::string &Error)
{
  return Builder(Guids, Source, FirstToken, Vpd, Error).Build();
}

// Each record starts at a multiple of 8, with zeros filling the gap before it.
std::vector<uint8_t> PcdCarrier(const PcdDatabaseImage &Database)
{
  std::vector<uint8_t> Carrier = Database.Image;
  for (const PcdDeltaRecord &Record : Database.Records) {
    const size_t Start = Align(uint32_t(Carrier.size()), 8);
    Carrier.resize(Start, 0);
    // The length counts the 20-byte record header and 4 bytes for each delta, so two deltas give
    // 28; padding before the next record is not included. A record may carry its own Length
    // instead, and the bytes it claims beyond its deltas are filled with zeros below.
    const uint32_t Length = Record.Length.value_or(20 + 4 * uint32_t(Record.Deltas.size()));
    Put(Carrier, Start, Record.SkuId, 8);
    Put(Carrier, Start + 8, Record.ComparedSku, 8);
    Put(Carrier, Start + 16, Length, 4);
    for (size_t Index = 0; Index < Record.Deltas.size(); Index++) {
      Put(Carrier, Start + 20 + 4 * Index, Record.Deltas[Index], 4);
    }
    if (Carrier.size() < Start + Length) {
      Carrier.resize(Start + Length, 0);
    }
  }
  return Carrier;
}

// The counterpart of Put: reads low byte first, and bytes past the end count as zero. A caller
// that must tell a short file from a zero field has to check the size itself.
uint64_t PcdField(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size)
{
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Size && Offset + Index < Bytes.size(); Index++) {
    Value |= uint64_t(Bytes[Offset + Index]) << (8 * Index);
  }
  return Value;
}

// Returns the image with its zeroed storage appended and the SKU's bytes applied, or nothing with
// Error set.
std::optional<std::vector<uint8_t>> PcdDatabaseForSku(const std::vector<uint8_t> &Carrier, uint64_t SkuId,
                                                      std::string &Error)
{
  if (Carrier.size() < kPcdHeaderSize || std::memcmp(Carrier.data(), kPcdSignature, sizeof(kPcdSignature)) != 0 ||
      PcdField(Carrier, 16, 4) != kPcdVersion) {
    Error = "not a configuration database of version 7";
    return std::nullopt;
  }
  const uint64_t ImageLength = PcdField(Carrier, 20, 4);
  const uint64_t ZeroDataSize = PcdField(Carrier, 36, 4);
  const uint64_t Skus = PcdField(Carrier, 60, 4);
  // The SKU table's start is checked before its count, so the subtraction cannot go below zero.
  // With an image of 200 bytes and the table at 160, (200 - 160 - 8) / 8 allows 4 SKUs.
  if (ImageLength < kPcdHeaderSize || ImageLength > Carrier.size() || Skus + 8 > ImageLength ||
      PcdField(Carrier, Skus, 8) > (ImageLength - Skus - 8) / 8) {
    Error = "the database's lengths do not fit its file";
    return std::nullopt;
  }
  std::vector<uint8_t> Database(Carrier.begin(), Carrier.begin() + std::ptrdiff_t(ImageLength));
  Database.resize(ImageLength + ZeroDataSize, 0);
  if (SkuId == 0) {
    return Database;
  }
  bool Listed = false;
  for (uint64_t Index = 0; Index < PcdField(Carrier, Skus, 8); Index++) {
    Listed = Listed || PcdField(Carrier, Skus + 8 + 8 * Index, 8) == SkuId;
  }
  if (!Listed) {
    Error = "SKU " + std::to_string(SkuId) + " is not in the SKU table";
    return std::nullopt;
  }
  // Walks the records with the same alignment PcdCarrier uses to write them.
  for (uint64_t At = Align(uint32_t(ImageLength), 8); At + 20 <= Carrier.size();) {
    const uint64_t Length = PcdField(Carrier, At + 16, 4);
    // A length below 20 would not even cover the record header. The walk ends here, and the SKU is
    // reported as having no values.
    if (Length < 20 || At + Length > Carrier.size()) {
      break;
    }
    // Only a record made against SKU 0 can be applied, since Database holds the default values at
    // this point.
    if (PcdField(Carrier, At, 8) == SkuId && PcdField(Carrier, At + 8, 8) == 0) {
      for (uint64_t Delta = At + 20; Delta + 4 <= At + Length; Delta += 4) {
        const uint64_t Value = PcdField(Carrier, Delta, 4);
        const uint64_t Offset = Value & 0xFFFFFF;
        // Offsets come from the file, so each is checked against the image plus its zeroed storage
        // before the byte is written.
        if (Offset >= Database.size()) {
          Error = "a delta of SKU " + std::to_string(SkuId) + " lies outside the database";
          return std::nullopt;
        }
        Database[Offset] = uint8_t(Value >> 24);
      }
      // The header then names the SKU whose values the database holds.
      Put(Database, 24, SkuId, 8);
      return Database;
    }
    At = Align(uint32_t(At + Length), 8);
  }
  Error = "no values are given for SKU " + std::to_string(SkuId);
  return std::nullopt;
}

} // namespace Tools
