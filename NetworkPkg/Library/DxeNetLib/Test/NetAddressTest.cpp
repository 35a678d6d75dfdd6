// Checksums, IPv4 masks and unicast tests, IPv6 classes and strict address text.
#include "FirmwareTest.h"
#include "NetLibReports.h"

#include <Library/NetLib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// An independent ones'-complement sum: end-around carry after every word.
UINT16 ReferenceChecksum(const std::vector<UINT8> &Bytes)
{
  // Works on 16-bit little-endian words and returns the sum without inverting it. For FF FF 01 00
  // the words are 0xFFFF and 0x0001; their sum 0x10000 folds to 0x0000 + 1 = 0x0001.
  UINT32 Sum = 0;
  for (size_t Index = 0; Index < Bytes.size(); Index += 2) {
    UINT32 Word = Bytes[Index];
    // The last byte of an odd-length block has no partner and counts as the low byte of a word
    // whose high byte is zero.
    if (Index + 1 < Bytes.size()) {
      Word |= (UINT32)Bytes[Index + 1] << 8;
    }
    Sum += Word;
    // One fold per word is enough. Sum is at most 0xFFFF before the addition, so at most 0x1FFFE
    // after it, and that folds to 0xFFFE + 1 = 0xFFFF, which again fits in 16 bits.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

class NetAddressTest : public FirmwareTest {
protected:
  void ExpectReports(const std::vector<std::string> &Texts) { ExpectNetLibReports(Assertions(), Texts, SerialLog()); }
};

TEST_F(NetAddressTest, BlockChecksumIsTheFoldedOnesComplementSum)
{
  struct Case {
    const char *Name;
    std::vector<UINT8> Bytes;
    UINT16 Expected;
  };
  // Worked out by hand: 01 02 03 is 0x0201 + 0x0003 = 0x0204, and 00 80 00 80 is 0x8000 + 0x8000 =
  // 0x10000, which folds to 0x0001.
  const Case Cases[] = {
      {"Empty", {}, 0x0000},
      {"OddLengthAddsTheLastByteLow", {0x01, 0x02, 0x03}, 0x0204},
      {"AllOnesWord", {0xFF, 0xFF}, 0xFFFF},
      {"CarryWrapsAround", {0xFF, 0xFF, 0x01, 0x00}, 0x0001},
      {"WordsAreLittleEndian", {0x00, 0x80, 0x00, 0x80}, 0x0001},
      {"SingleByte", {0xAB}, 0x00AB},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(BlockChecksum(C.Bytes.data(), (UINT32)C.Bytes.size()), C.Expected);
    // The reference is held to the same literal values, because the next test relies on it for
    // blocks too long to work out by hand.
    EXPECT_EQ(ReferenceChecksum(C.Bytes), C.Expected);
  }
}

TEST_F(NetAddressTest, BlockChecksumMatchesTheReferenceOnLongAndUnalignedBlocks)
{
  // Blocks whose 32-bit word sum passes 2^32 must keep every carry.
  struct Case {
    const char *Name;
    size_t Length;
    UINT8 Fill;
    // Bytes placed ahead of the block, which shift its start away from the start of the
    // allocation.
    size_t Offset;
  };
  const Case Cases[] = {
      {"Packet", 1500, 0x5A, 0},
      {"OddAddress", 1501, 0xC3, 1},
      {"SumPastThirtyTwoBits", 0x20004, 0xFF, 0},
      {"SumPastThirtyTwoBitsOddLength", 0x30001, 0xFE, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The bytes ahead of the block keep the value 0xEE, so a sum that starts too early comes out
    // different.
    std::vector<UINT8> Buffer(C.Length + C.Offset, 0xEE);
    for (size_t Index = 0; Index < C.Length; Index++) {
      // Stepping by 7 and cutting to a byte gives 0x5A, 0x61, 0x68 and so on for the first case.
      // Neighbouring bytes differ, so swapped or skipped bytes change the sum.
      Buffer[C.Offset + Index] = (UINT8)(C.Fill + Index * 7);
    }
    const std::vector<UINT8> Block(Buffer.begin() + C.Offset, Buffer.end());
    EXPECT_EQ(BlockChecksum(Buffer.data() + C.Offset, (UINT32)C.Length), ReferenceChecksum(Block));
  }
  // All-ones words: the ones'-complement sum stays 0xFFFF however many there are.
  const std::vector<UINT8> Ones(0x20004, 0xFF);
  // 0x20004 bytes are 65538 words, and 65538 * 0xFFFF = 4295032830 is above 2^32 = 4294967296. A
  // 32-bit total that dropped its carry would give a different result.
  EXPECT_EQ(BlockChecksum(Ones.data(), (UINT32)Ones.size()), 0xFFFF);
}

TEST_F(NetAddressTest, AddChecksum16FoldsOneCarry)
{
  struct Case {
    UINT16 First;
    UINT16 Second;
    UINT16 Expected;
  };
  // The largest inputs need just one fold: 0xFFFF + 0xFFFF = 0x1FFFE, which becomes 0xFFFE + 1 =
  // 0xFFFF.
  const Case Cases[] = {
      {0xFFFF, 0x0001, 0x0001}, {0x1234, 0x4321, 0x5555}, {0xFFFF, 0xFFFF, 0xFFFF},
      {0x8000, 0x8000, 0x0001}, {0x0000, 0x0000, 0x0000}, {0xFFFF, 0x0000, 0xFFFF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.First << "+" << C.Second);
    EXPECT_EQ(AddChecksum16(C.First, C.Second), C.Expected);
  }
  // Summing two halves of a block equals summing the block.
  const std::vector<UINT8> Block = {0x45, 0x00, 0x00, 0x54, 0xFF, 0xF1, 0x40, 0x00, 0x40, 0x01, 0xC0, 0xA8};
  // The split at 6 is even, so the second half pairs its bytes into the same words as the whole
  // block. After an odd split its low and high bytes would trade places and the sums would not
  // simply add up.
  EXPECT_EQ(AddChecksum16(BlockChecksum(Block.data(), 6), BlockChecksum(Block.data() + 6, 6)),
            BlockChecksum(Block.data(), (UINT32)Block.size()));
}

TEST_F(NetAddressTest, MaskLengthIsThePrefixOr33)
{
  for (INTN Length = 0; Length <= 32; Length++) {
    // The shift is done in 64 bits and then cut to 32: for length 24, 0xFFFFFFFF << 8 is
    // 0xFFFFFFFF00, which leaves 0xFFFFFF00. A zero mask is a proper prefix of length 0, which is
    // why 33 and not 0 marks a mask that is no prefix.
    const UINT32 Mask = Length == 0 ? 0 : (UINT32)(0xFFFFFFFFull << (32 - Length));
    EXPECT_EQ(Ipv4MaskLength(Mask), Length) << std::hex << Mask;
  }
  // Masks with a gap, or with ones that do not begin at the top bit; the fourth works out to
  // 0x7FFFFFFE.
  const UINT32 NotPrefixes[] = {0xFF00FF00, 0x00FFFFFF, 0x00000001, 0xFFFFFFFE ^ 0x80000000, 0x7FFFFFFF, 0xFFFFFF01};
  for (UINT32 Mask : NotPrefixes) {
    EXPECT_EQ(Ipv4MaskLength(Mask), 33) << std::hex << Mask;
  }
}

constexpr UINT32 Ip(UINT32 A, UINT32 B, UINT32 C, UINT32 D)
{
  return (A << 24) | (B << 16) | (C << 8) | D;
}

TEST_F(NetAddressTest, UnicastExcludesTheSubnetsOwnAndBroadcastAddresses)
{
  struct Case {
    UINT32 Address;
    UINT32 Mask;
    BOOLEAN Expected;
  };
  const Case Cases[] = {
      {Ip(192, 168, 1, 255), 0xFFFFFF00, FALSE},
      {Ip(192, 168, 1, 0), 0xFFFFFF00, FALSE},
      {Ip(192, 168, 1, 1), 0xFFFFFF00, TRUE},
      {Ip(192, 168, 1, 254), 0xFFFFFF00, TRUE},
      {Ip(10, 255, 255, 255), 0xFF000000, FALSE},
      {Ip(10, 0, 1, 0), 0xFF000000, TRUE},
      {Ip(10, 0, 0, 3), 0xFFFFFFFC, FALSE},
      {Ip(10, 0, 0, 2), 0xFFFFFFFC, TRUE},
      {Ip(10, 0, 0, 0), 0xFFFFFFFE, TRUE},
      {Ip(10, 0, 0, 1), 0xFFFFFFFE, TRUE},
      {Ip(10, 0, 0, 7), 0xFFFFFFFF, TRUE},
      {Ip(192, 168, 1, 255), 0xFF00FF00, TRUE},
      {0, 0xFFFFFFFF, FALSE},
      {0xFFFFFFFF, 0xFFFFFFFF, FALSE},
      {0, 0xFFFFFFFE, FALSE},
      {0xFFFFFFFF, 0xFF00FF00, FALSE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.Address << "/" << C.Mask);
    EXPECT_EQ(IsUnicastIpv4(C.Address, C.Mask), C.Expected);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(NetAddressTest, UnicastWithAZeroMaskIsAnAssertion)
{
  // The zero mask is reported, yet the call still returns TRUE for an ordinary address.
  EXPECT_TRUE(IsUnicastIpv4(Ip(10, 0, 0, 1), 0));
  ExpectReports({"NetMask != 0"});
}

// Takes the leading bytes, at most 16; the rest stay zero, so Ip6({0xFE, 0x80}) is fe80::.
EFI_IPv6_ADDRESS Ip6(std::initializer_list<UINT8> Bytes)
{
  EFI_IPv6_ADDRESS Address{};
  size_t Index = 0;
  for (UINT8 Byte : Bytes) {
    Address.Addr[Index++] = Byte;
  }
  return Address;
}

TEST_F(NetAddressTest, Ipv6ClassesReadTheRightBytes)
{
  struct Case {
    const char *Name;
    EFI_IPv6_ADDRESS Address;
    BOOLEAN LinkLocal;
    BOOLEAN Unspecified;
  };
  // Link-local requires FE 80 followed by six zero bytes, so a one in byte 3 or byte 7 is enough
  // to fail, and so is fe81::. For the unspecified address, ::1 puts the stray bit in the last
  // byte and LastByteOnlyOfFirstHalf puts it in byte 7, which catches a test that skips the end of
  // either half.
  const Case Cases[] = {
      {"Unspecified", Ip6({}), FALSE, TRUE},
      {"fe80::1", Ip6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), TRUE, FALSE},
      {"fe80::", Ip6({0xFE, 0x80}), TRUE, FALSE},
      {"fe80:0:0:1::1", Ip6({0xFE, 0x80, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), FALSE, FALSE},
      {"fe80:1::", Ip6({0xFE, 0x80, 0, 1}), FALSE, FALSE},
      {"fec0::1", Ip6({0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), FALSE, FALSE},
      {"fe81::", Ip6({0xFE, 0x81}), FALSE, FALSE},
      {"::1", Ip6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), FALSE, FALSE},
      {"LastByteOnlyOfFirstHalf", Ip6({0, 0, 0, 0, 0, 0, 0, 1}), FALSE, FALSE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(IsLinkLocalIpv6(&C.Address), C.LinkLocal);
    EXPECT_EQ(IsUnspecifiedIpv6(&C.Address), C.Unspecified);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(NetAddressTest, Ipv6ClassesOfNullAreAssertionsAndFalse)
{
  EXPECT_FALSE(IsLinkLocalIpv6(nullptr));
  EXPECT_FALSE(IsUnspecifiedIpv6(nullptr));
  // One report for each call; both routines check a parameter of the same name, so the texts are
  // equal.
  ExpectReports({"Ip6 != ((void *) 0)", "Ip6 != ((void *) 0)"});
}

struct Ipv4TextCase {
  const char *Name;
  const CHAR16 *Text;
  EFI_STATUS Expected;
  std::array<UINT8, 4> Address;
};

// The refused rows leave the address empty, since it is compared on success only. Several of them
// begin with a complete address, so stopping at the first character that does not fit is not
// enough: the text has to end there too.
const Ipv4TextCase kIpv4TextCases[] = {
    {"Plain", u"10.0.0.1", EFI_SUCCESS, {10, 0, 0, 1}},
    {"Limits", u"255.255.255.255", EFI_SUCCESS, {255, 255, 255, 255}},
    {"Zeros", u"0.0.0.0", EFI_SUCCESS, {0, 0, 0, 0}},
    {"TrailingLetter", u"10.0.0.1x", EFI_INVALID_PARAMETER, {}},
    {"TrailingSpace", u"10.0.0.1 ", EFI_INVALID_PARAMETER, {}},
    {"LeadingSpace", u" 10.0.0.1", EFI_INVALID_PARAMETER, {}},
    {"ThreeParts", u"10.0.0", EFI_INVALID_PARAMETER, {}},
    {"FiveParts", u"10.0.0.1.2", EFI_INVALID_PARAMETER, {}},
    {"OctetTooLarge", u"10.0.256.1", EFI_INVALID_PARAMETER, {}},
    {"EmptyOctet", u"10..0.1", EFI_INVALID_PARAMETER, {}},
    {"TrailingDot", u"10.0.0.1.", EFI_INVALID_PARAMETER, {}},
    {"PrefixLength", u"10.0.0.1/24", EFI_INVALID_PARAMETER, {}},
    {"EmptyPrefix", u"10.0.0.1/", EFI_INVALID_PARAMETER, {}},
    {"Empty", u"", EFI_INVALID_PARAMETER, {}},
    {"Ipv6Text", u"::1", EFI_INVALID_PARAMETER, {}},
};

void PrintTo(const Ipv4TextCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class Ipv4TextTest : public NetAddressTest, public testing::WithParamInterface<Ipv4TextCase> {};

TEST_P(Ipv4TextTest, ConvertsOnlyAWholeAddress)
{
  const Ipv4TextCase &C = GetParam();
  EFI_IPv4_ADDRESS Address;
  // A known fill, so that a refused text which was partly converted leaves a visible trace.
  std::memset(&Address, 0xA5, sizeof(Address));
  EXPECT_EQ(TextToIpv4(C.Text, &Address), C.Expected);
  if (C.Expected == EFI_SUCCESS) {
    // Built-in arrays cannot be compared by value with ==; std::to_array makes a std::array, which
    // compares element by element.
    EXPECT_EQ(std::to_array(Address.Addr), C.Address);
  } else {
    // A refused text leaves the caller's address alone.
    EXPECT_EQ(std::to_array(Address.Addr), (std::array<UINT8, 4>{0xA5, 0xA5, 0xA5, 0xA5}));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Ipv4TextTest, testing::ValuesIn(kIpv4TextCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct Ipv6TextCase {
  const char *Name;
  const CHAR16 *Text;
  EFI_STATUS Expected;
  std::array<UINT8, 16> Address;
};

// In CompressedMiddle four groups are written out, so the double colon stands for the other four,
// eight zero bytes, and the short group 42 becomes 00 42. A full address without a double colon
// needs exactly eight groups, hence the rows with seven and nine.
const Ipv6TextCase kIpv6TextCases[] = {
    {"LinkLocal", u"fe80::1", EFI_SUCCESS, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"Unspecified", u"::", EFI_SUCCESS, {}},
    {"Full", u"1:2:3:4:5:6:7:8", EFI_SUCCESS, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
    {"CompressedMiddle",
     u"2001:db8::ff00:42",
     EFI_SUCCESS,
     {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x00, 0x42}},
    {"TrailingLetter", u"fe80::1g", EFI_INVALID_PARAMETER, {}},
    {"TrailingSpace", u"fe80::1 ", EFI_INVALID_PARAMETER, {}},
    {"TwoDoubleColons", u"1::2::3", EFI_INVALID_PARAMETER, {}},
    {"NineGroups", u"1:2:3:4:5:6:7:8:9", EFI_INVALID_PARAMETER, {}},
    {"SevenGroups", u"1:2:3:4:5:6:7", EFI_INVALID_PARAMETER, {}},
    {"GroupTooLong", u"12345::", EFI_INVALID_PARAMETER, {}},
    {"PrefixLength", u"fe80::1/64", EFI_INVALID_PARAMETER, {}},
    {"Empty", u"", EFI_INVALID_PARAMETER, {}},
    {"Ipv4Text", u"10.0.0.1", EFI_INVALID_PARAMETER, {}},
};

void PrintTo(const Ipv6TextCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class Ipv6TextTest : public NetAddressTest, public testing::WithParamInterface<Ipv6TextCase> {};

TEST_P(Ipv6TextTest, ConvertsOnlyAWholeAddress)
{
  const Ipv6TextCase &C = GetParam();
  EFI_IPv6_ADDRESS Address;
  std::memset(&Address, 0xA5, sizeof(Address));
  EXPECT_EQ(TextToIpv6(C.Text, &Address), C.Expected);
  std::array<UINT8, 16> Untouched;
  Untouched.fill(0xA5);
  // All 16 bytes are compared in both outcomes, so a refused text such as fe80::1g must not have
  // stored even its valid beginning.
  EXPECT_EQ(std::to_array(Address.Addr), C.Expected == EFI_SUCCESS ? C.Address : Untouched);
}

INSTANTIATE_TEST_SUITE_P(Texts, Ipv6TextTest, testing::ValuesIn(kIpv6TextCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(NetAddressTest, AddressTextWithoutTextOrAddressIsRefused)
{
  // Left uninitialized, because these calls are judged by their status alone.
  EFI_IPv4_ADDRESS Ip4;
  EFI_IPv6_ADDRESS Ip6Address;
  EXPECT_EQ(TextToIpv4(nullptr, &Ip4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TextToIpv4(u"10.0.0.1", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TextToIpv6(nullptr, &Ip6Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TextToIpv6(u"::1", nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
