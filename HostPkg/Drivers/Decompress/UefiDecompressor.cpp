/*
 * Decodes a compressed source held in memory into a buffer of the original size. Decode has
 * GetInfo check the header, then hands the compressed bytes to a StreamDecoder, whose Run loops
 * until the output is full. Each block starts with a symbol count and three Huffman codes, and the
 * code lengths of the second are themselves coded with the first, so the reading order is fixed.
 * All reads share one BitReader position, and a failed read or check ends the whole decode as
 * EFI_INVALID_PARAMETER.
 */
#include "UefiDecompressor.h"

#include <array>
#include <cstring>

namespace Host {

namespace {

constexpr size_t kHeaderSize = 8;
// 256 literals and 254 match lengths, 3 to 256.
constexpr unsigned kCharLengthSymbols = 510;
constexpr unsigned kPositionSymbols = 14;
constexpr unsigned kLengthSymbols = 19;
constexpr unsigned kCharLengthCountBits = 9;
constexpr unsigned kLengthCountBits = 5;
constexpr unsigned kPositionCountBits = 4;
constexpr unsigned kMaxCodeLength = 16;
// The shortest match. Symbol 256 stands for it, so symbol 262 copies 262 - 253 = 9 bytes.
constexpr unsigned kThreshold = 3;

uint32_t Le32(const UINT8 *Bytes)
{
  // Each byte is widened before the shift, since a byte promoted to int could overflow at << 24.
  return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
}

// Bits of the stream, most significant first; reading past its end is a failure.
class BitReader {
public:
  explicit BitReader(std::span<const UINT8> Stream) : Stream_(Stream) {}

  bool Bit(unsigned &Value)
  {
    if (Position_ >= Stream_.size() * 8) {
      return false;
    }
    // Bit 10 of the stream, for example, is in byte 1 and is shifted down by 5.
    Value = (Stream_[Position_ / 8] >> (7 - Position_ % 8)) & 1;
    Position_++;
    return true;
  }

  bool Bits(unsigned Count, unsigned &Value)
  {
    Value = 0;
    // Position_ never passes the end, so the subtraction cannot wrap. The whole count is checked
    // first, so a failed call consumes nothing.
    if (Count > Stream_.size() * 8 - Position_) {
      return false;
    }
    for (unsigned Index = 0; Index < Count; Index++) {
      Value = (Value << 1) | ((Stream_[Position_ / 8] >> (7 - Position_ % 8)) & 1);
      Position_++;
    }
    return true;
  }

private:
  std::span<const UINT8> Stream_;
  size_t Position_ = 0;
};

// A canonical Huffman code from its lengths, or a single symbol coded in no bits.
class HuffmanCode {
public:
  // Count_ and Sorted_ keep their old contents, as Decode does not look at them while Single_ is
  // set.
  void SetSingle(unsigned Symbol)
  {
    Single_ = true;
    SingleSymbol_ = Symbol;
  }

  // False for lengths that over-subscribe the code space.
  bool Build(const UINT8 *Lengths, unsigned SymbolCount)
  {
    Single_ = false;
    Count_.fill(0);
    for (unsigned Symbol = 0; Symbol < SymbolCount; Symbol++) {
      Count_[Lengths[Symbol]]++;
    }
    Count_[0] = 0;
    // Code space in units of the longest code: a code of length L takes 2^(16 - L) of 65536. Four
    // codes of length 2 take 4 * 16384 and fill it exactly. Less than full is accepted; Decode
    // then fails on a bit pattern that no symbol has.
    uint32_t Space = 0;
    for (unsigned Length = 1; Length <= kMaxCodeLength; Length++) {
      Space += uint32_t(Count_[Length]) << (kMaxCodeLength - Length);
    }
    if (Space > (1U << kMaxCodeLength)) {
      return false;
    }
    // Where the symbols of each length start in Sorted_. The loop also writes the entry after the
    // longest length, hence the two extra elements.
    std::array<uint16_t, kMaxCodeLength + 2> Offset{};
    for (unsigned Length = 1; Length <= kMaxCodeLength; Length++) {
      Offset[Length + 1] = uint16_t(Offset[Length] + Count_[Length]);
    }
    for (unsigned Symbol = 0; Symbol < SymbolCount; Symbol++) {
      if (Lengths[Symbol] != 0) {
        Sorted_[Offset[Lengths[Symbol]]++] = uint16_t(Symbol);
      }
    }
    return true;
  }

  // Codes of one length follow in symbol order: a code is its length's first code plus
  // its rank among the symbols of that length.
  bool Decode(BitReader &Reader, unsigned &Symbol) const
  {
    if (Single_) {
      Symbol = SingleSymbol_;
      return true;
    }
    uint32_t Code = 0;
    uint32_t First = 0;
    uint32_t Index = 0;
    for (unsigned Length = 1; Length <= kMaxCodeLength; Length++) {
      unsigned Bit = 0;
      if (!Reader.Bit(Bit)) {
        return false;
      }
      Code |= Bit;
      const uint32_t Count = Count_[Length];
      // Code is never below First: getting past this test means Code >= First + Count, and both
      // are then doubled. With four codes of length 2, the bits 11 find nothing at length 1, then
      // give Code 3, First 0 and the fourth symbol in Sorted_.
      if (Code - First < Count) {
        Symbol = Sorted_[Index + (Code - First)];
        return true;
      }
      Index += Count;
      First = (First + Count) << 1;
      Code <<= 1;
    }
    return false;
  }

private:
  bool Single_ = true;
  unsigned SingleSymbol_ = 0;
  std::array<uint16_t, kMaxCodeLength + 1> Count_{};
  std::array<uint16_t, kCharLengthSymbols> Sorted_{};
};

class StreamDecoder {
public:
  StreamDecoder(std::span<const UINT8> Stream, std::span<UINT8> Out) : Reader_(Stream), Out_(Out) {}

  // Stops as soon as the output is full, so stream bits left over are not looked at, and an empty
  // output reads nothing.
  bool Run()
  {
    size_t Written = 0;
    unsigned BlockLeft = 0;
    while (Written < Out_.size()) {
      if (BlockLeft == 0) {
        if (!Reader_.Bits(16, BlockLeft) || !ReadShortLengths(kLengthSymbols, kLengthCountBits, 3, Lengths_) ||
            !ReadCharLengthLengths() || !ReadShortLengths(kPositionSymbols, kPositionCountBits, -1, Positions_)) {
          return false;
        }
        // Back to the loop test without decoding: a block that announces no symbols just leads to
        // the next header. Every header takes at least 16 bits, so such blocks end with the
        // stream.
        continue;
      }
      BlockLeft--;
      unsigned Symbol = 0;
      if (!CharLengths_.Decode(Reader_, Symbol)) {
        return false;
      }
      if (Symbol < 256) {
        Out_[Written++] = UINT8(Symbol);
        continue;
      }
      const size_t Length = Symbol - (256 - kThreshold);
      unsigned Distance = 0;
      // Distance 0 means the byte just written, so Distance + 1 bytes must already exist, and the
      // match must fit in what is left of the output.
      if (!ReadPosition(Distance) || Distance + 1 > Written || Length > Out_.size() - Written) {
        return false;
      }
      // Byte by byte: a match may overlap what it produces.
      for (size_t Index = 0; Index < Length; Index++, Written++) {
        // After "abc", a Distance of 2 and a Length of 9 read back bytes this same loop has
        // written and give "abcabcabcabc".
        Out_[Written] = Out_[Written - Distance - 1];
      }
    }
    return true;
  }

private:
  // The symbol is the bit count of the distance, whose top bit is implied. Symbol 5 reads four
  // more bits and gives 16 to 31; the largest, 13, gives up to 4096 + 4095 = 8191.
  bool ReadPosition(unsigned &Distance)
  {
    unsigned Bits = 0;
    if (!Positions_.Decode(Reader_, Bits)) {
      return false;
    }
    if (Bits <= 1) {
      Distance = Bits;
      return true;
    }
    unsigned Low = 0;
    if (!Reader_.Bits(Bits - 1, Low)) {
      return false;
    }
    Distance = (1U << (Bits - 1)) + Low;
    return true;
  }

  // Reads a code whose lengths are stored directly. A Count of 0 means a single symbol follows,
  // which then costs no bits. Special is the index after which a 2-bit run of zero lengths is
  // read; -1 matches no index and turns this off.
  bool ReadShortLengths(unsigned SymbolCount, unsigned CountBits, int Special, HuffmanCode &Code)
  {
    unsigned Count = 0;
    if (!Reader_.Bits(CountBits, Count)) {
      return false;
    }
    if (Count == 0) {
      unsigned Symbol = 0;
      if (!Reader_.Bits(CountBits, Symbol) || Symbol >= SymbolCount) {
        return false;
      }
      Code.SetSingle(Symbol);
      return true;
    }
    if (Count > SymbolCount) {
      return false;
    }
    std::array<UINT8, kLengthSymbols> Lengths{};
    unsigned Index = 0;
    while (Index < Count) {
      unsigned Length = 0;
      if (!Reader_.Bits(3, Length)) {
        return false;
      }
      if (Length == 7) {
        // Seven is extended by one for each 1 bit up to a closing 0, so 111 110 is length 9. The
        // limit of 16 keeps Build's index into Count_ in range.
        unsigned Bit = 1;
        while (true) {
          if (!Reader_.Bit(Bit)) {
            return false;
          }
          if (Bit == 0) {
            break;
          }
          if (++Length > kMaxCodeLength) {
            return false;
          }
        }
      }
      Lengths[Index++] = UINT8(Length);
      if (int(Index) == Special) {
        unsigned Zeros = 0;
        if (!Reader_.Bits(2, Zeros) || Index + Zeros > Count) {
          return false;
        }
        // The skipped entries are already zero, which means no code for those symbols.
        Index += Zeros;
      }
    }
    return Code.Build(Lengths.data(), SymbolCount);
  }

  bool ReadCharLengthLengths()
  {
    unsigned Count = 0;
    if (!Reader_.Bits(kCharLengthCountBits, Count)) {
      return false;
    }
    if (Count == 0) {
      unsigned Symbol = 0;
      if (!Reader_.Bits(kCharLengthCountBits, Symbol) || Symbol >= kCharLengthSymbols) {
        return false;
      }
      CharLengths_.SetSingle(Symbol);
      return true;
    }
    if (Count > kCharLengthSymbols) {
      return false;
    }
    std::array<UINT8, kCharLengthSymbols> Lengths{};
    unsigned Index = 0;
    while (Index < Count) {
      unsigned Symbol = 0;
      if (!Lengths_.Decode(Reader_, Symbol)) {
        return false;
      }
      // Symbols 3 to 18 are lengths 1 to 16. The lower ones are runs of zero lengths: 0 is a
      // single one, 1 is 3 to 18 of them, 2 is 20 or more.
      if (Symbol > 2) {
        Lengths[Index++] = UINT8(Symbol - 2);
        continue;
      }
      unsigned Run = 1;
      if (Symbol == 1) {
        if (!Reader_.Bits(4, Run)) {
          return false;
        }
        Run += 3;
      } else if (Symbol == 2) {
        if (!Reader_.Bits(kCharLengthCountBits, Run)) {
          return false;
        }
        Run += 20;
      }
      if (Run > Count - Index) {
        return false;
      }
      Index += Run;
    }
    // Symbols from Count up keep length 0, so they get no code.
    return CharLengths_.Build(Lengths.data(), kCharLengthSymbols);
  }

  BitReader Reader_;
  std::span<UINT8> Out_;
  HuffmanCode Lengths_;
  HuffmanCode CharLengths_;
  HuffmanCode Positions_;
};

} // namespace

EFI_STATUS UefiDecompressor::GetInfo(std::span<const UINT8> Source, UINT32 &DestinationSize, UINT32 &ScratchSize)
{
  // Checked first, because the reads below need eight bytes and the subtraction would wrap on a
  // shorter source.
  if (Source.size() < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Compressed = Le32(Source.data());
  // A source longer than the header says is accepted.
  if (Compressed > Source.size() - kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  DestinationSize = Le32(Source.data() + 4);
  ScratchSize = kScratchSize;
  return EFI_SUCCESS;
}

EFI_STATUS UefiDecompressor::Decode(std::span<const UINT8> Source, std::span<UINT8> Destination)
{
  UINT32 Original = 0;
  UINT32 Scratch = 0;
  if (EFI_ERROR(GetInfo(Source, Original, Scratch)) || Destination.size() != Original) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Compressed = Le32(Source.data());
  // GetInfo has shown that Compressed bytes follow the header. The decoder sees just those, and if
  // it fails, Destination may already be partly written.
  StreamDecoder Decoder(Source.subspan(kHeaderSize, Compressed), Destination);
  return Decoder.Run() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

} // namespace Host
