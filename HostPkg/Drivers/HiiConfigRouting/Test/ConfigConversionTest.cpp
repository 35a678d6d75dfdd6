// BlockToConfig and ConfigToBlock through the installed protocol, as a caller sees them.
#include "HiiConfigRouting.h"
#include "TestBoard.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Host::Test {
namespace {

// GUID 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, name "A", an end node as the path.
constexpr std::u16string_view kHeader = u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400";

// Seventeen bytes put the last one at offset 0x10, so the cases need a two-digit hexadecimal
// offset. The bytes are all different and none is 0xEE or 0x00, the two fillers used below, so a
// wrong offset or a swapped byte order shows up in the value.
constexpr std::array<UINT8, 17> kBlock = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x10,
                                          0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x5a};

// The base is built first, then Service_ from B(), then the constructor body looks the protocol
// up. The tests therefore go through the interface found in the protocol database and not through
// Service_ itself.
class ConfigConversionTest : public BoardTest {
protected:
  ConfigConversionTest()
  {
    // These are EXPECT checks because googletest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(Service_.Status(), EFI_SUCCESS);
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Routing = static_cast<const EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
  }

  // BlockToConfig's response as text; empty on failure.
  std::u16string ToConfig(const std::u16string &Request, const UINT8 *Block, UINTN Size, EFI_STATUS &Status,
                          const CHAR16 *&Progress)
  {
    // Starts null, so a call that hands back no response ends as empty text and frees nothing.
    CHAR16 *Config = nullptr;
    // Progress comes back pointing into the buffer of Request. That is why Request is taken by
    // reference and why callers pass a named string: they compare the pointer with their own
    // c_str() afterwards.
    Status = Routing->BlockToConfig(Routing, Request.c_str(), Block, Size, &Config, &Progress);
    std::u16string Text;
    if (Config != nullptr) {
      // The response is pool memory that the caller owns, so its text is copied out before the
      // buffer is freed.
      Text = Config;
      Bs()->FreePool(Config);
    }
    return Text;
  }

  HiiConfigRouting Service_{B()};
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
};

// One row serves both directions. BlockToConfig is given Elements and must produce Response;
// ConfigToBlock is given Response and must write the bytes marked in Named.
struct BlockCase {
  std::u16string_view Elements; // after the header
  std::u16string_view Response; // the response's elements
  // For OFFSET=e and WIDTH=3 the bytes are 14, 15 and 16, so the mask is 0x4000 + 0x8000 + 0x10000
  // = 0x1C000. A new row has to keep the mask in step with its offsets and widths.
  UINT32 Named;                 // bit n: the elements name byte n
};

// Values are numbers: the field's highest addressed byte is written first.
constexpr BlockCase kBlockCases[] = {
    {u"&OFFSET=0&WIDTH=1", u"&OFFSET=0&WIDTH=1&VALUE=01", 0x00001},
    {u"&OFFSET=1&WIDTH=2", u"&OFFSET=1&WIDTH=2&VALUE=4523", 0x00006},
    {u"&OFFSET=4&WIDTH=4", u"&OFFSET=4&WIDTH=4&VALUE=efcdab89", 0x000F0},
    {u"&OFFSET=8&WIDTH=8", u"&OFFSET=8&WIDTH=8&VALUE=fedcba9876543210", 0x0FF00},
    {u"&OFFSET=e&WIDTH=3", u"&OFFSET=e&WIDTH=3&VALUE=5afedc", 0x1C000},
    {u"&OFFSET=A&WIDTH=2", u"&OFFSET=A&WIDTH=2&VALUE=7654", 0x00C00},
    {u"&OFFSET=0000&WIDTH=0000000000000011",
     u"&OFFSET=0000&WIDTH=0000000000000011&VALUE=5afedcba9876543210efcdab8967452301", 0x1FFFF},
    {u"&OFFSET=10&WIDTH=1&OFFSET=3&WIDTH=1", u"&OFFSET=10&WIDTH=1&VALUE=5a&OFFSET=3&WIDTH=1&VALUE=67", 0x10008},
};

// OFFSET=1 with WIDTH=2 covers bytes 0x23 and 0x45 and reads as 4523, the byte at the higher
// offset first. Fields come back in the order of the request, even when the offsets go down as in
// the last row.
TEST_F(ConfigConversionTest, BlockToConfigWritesEachFieldHighByteFirst)
{
  for (const BlockCase &Case : kBlockCases) {
    const std::u16string Request = std::u16string(kHeader) + std::u16string(Case.Elements);
    EFI_STATUS Status = EFI_NOT_STARTED;
    const CHAR16 *Progress = nullptr;
    const std::u16string Response = ToConfig(Request, kBlock.data(), kBlock.size(), Status, Progress);
    // Copying 16-bit characters into a narrow string one by one is enough here because the table
    // text is plain ASCII.
    SCOPED_TRACE(std::string(Case.Elements.begin(), Case.Elements.end()));
    EXPECT_EQ(Status, EFI_SUCCESS);
    // The request's own spelling is kept in the response: an upper-case A stays upper case and the
    // leading zeros of 0000000000000011 stay. The VALUE pair is what gets added after each field.
    EXPECT_EQ(Response, std::u16string(kHeader) + std::u16string(Case.Response));
    // On success Progress is at the terminator, which shows that the whole request was consumed.
    EXPECT_EQ(Progress, Request.c_str() + Request.size());
  }
}

TEST_F(ConfigConversionTest, ConfigToBlockWritesOnlyTheNamedBytes)
{
  for (const BlockCase &Case : kBlockCases) {
    const std::u16string Response = std::u16string(kHeader) + std::u16string(Case.Response);
    SCOPED_TRACE(std::string(Case.Response.begin(), Case.Response.end()));
    std::array<UINT8, kBlock.size()> Block;
    // No byte of kBlock is 0xEE, so a byte that was left alone can be told from one that was
    // written.
    Block.fill(0xEE);
    // Size goes in as the capacity of the block and is overwritten by the call, so it is set
    // afresh for each case.
    UINTN Size = Block.size();
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Block.data(), &Size, &Progress), EFI_SUCCESS);
    EXPECT_EQ(Progress, Response.c_str() + Response.size());
    // Worked out from the mask and not from the last field. The last row writes byte 0x10 and then
    // byte 3, and the expected size is still 16.
    UINTN Highest = 0;
    for (size_t Index = 0; Index < Block.size(); Index++) {
      const bool Named = (Case.Named >> Index) & 1;
      EXPECT_EQ(Block[Index], Named ? kBlock[Index] : 0xEE) << "byte " << Index;
      Highest = Named ? Index : Highest;
    }
    // On success the size is the largest index written.
    EXPECT_EQ(Size, Highest);
  }
}

// Neither direction is compared with a table here. What counts is that ConfigToBlock undoes
// BlockToConfig for the requested fields, so the second response must equal the first.
TEST_F(ConfigConversionTest, ConversionsRoundTripEveryField)
{
  for (const BlockCase &Case : kBlockCases) {
    const std::u16string Request = std::u16string(kHeader) + std::u16string(Case.Elements);
    EFI_STATUS Status = EFI_NOT_STARTED;
    const CHAR16 *Progress = nullptr;
    const std::u16string Response = ToConfig(Request, kBlock.data(), kBlock.size(), Status, Progress);
    // Fatal, because the rest of the case feeds Response back in and would mean nothing with an
    // empty string.
    ASSERT_EQ(Status, EFI_SUCCESS);
    // Bytes outside the requested fields stay zero and so differ from kBlock. That does not
    // matter, as the second read asks for the same fields again.
    std::array<UINT8, kBlock.size()> Block{};
    UINTN Size = Block.size();
    // After this call Size holds the highest index written, for example 0 for the first row. The
    // read back therefore passes Block.size() as the length.
    ASSERT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Block.data(), &Size, &Progress), EFI_SUCCESS);
    // Read back through the same request from the rebuilt block: the same response.
    EXPECT_EQ(ToConfig(Request, Block.data(), Block.size(), Status, Progress), Response);
  }
}

// The expected bytes cover the whole block, including those the field does not name, which must
// still hold the 0xEE filler.
struct ShortValueCase {
  std::u16string_view Elements;
  std::array<UINT8, 4> Bytes; // offset 0 onwards after the write
};

// Fewer digits than the field holds fill it as a number: missing high digits are zero.
constexpr ShortValueCase kShortValues[] = {
    {u"&OFFSET=0&WIDTH=2&VALUE=7", {0x07, 0x00, 0xEE, 0xEE}},
    {u"&OFFSET=0&WIDTH=2&VALUE=123", {0x23, 0x01, 0xEE, 0xEE}},
    {u"&OFFSET=1&WIDTH=3&VALUE=ABCD", {0xEE, 0xCD, 0xAB, 0x00}},
    {u"&OFFSET=0&WIDTH=4&VALUE=00000001", {0x01, 0x00, 0x00, 0x00}},
};

// VALUE=123 in a two-byte field is the number 0x0123, stored as 23 01, so an odd count of digits
// is accepted. VALUE=ABCD with OFFSET=1 and WIDTH=3 gives CD, AB and a zero at offsets 1 to 3,
// while byte 0 keeps its filler.
TEST_F(ConfigConversionTest, ConfigToBlockFillsShortValuesAsNumbers)
{
  for (const ShortValueCase &Case : kShortValues) {
    const std::u16string Response = std::u16string(kHeader) + std::u16string(Case.Elements);
    SCOPED_TRACE(std::string(Case.Elements.begin(), Case.Elements.end()));
    std::array<UINT8, 4> Block;
    Block.fill(0xEE);
    UINTN Size = Block.size();
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Block.data(), &Size, &Progress), EFI_SUCCESS);
    EXPECT_EQ(Block, Case.Bytes);
  }
}

struct SizeCase {
  std::u16string_view Elements;
  // The largest OFFSET plus WIDTH over all the fields, in whatever order they come. In the third
  // row the first field ends at 0x20 + 2 = 0x22 and the last at 3, so 0x22 is needed. WIDTH=10000
  // is hexadecimal, hence 65536 bytes.
  UINTN Needed;
};

constexpr SizeCase kSizeCases[] = {
    {u"&OFFSET=0&WIDTH=1&VALUE=01", 1},
    {u"&OFFSET=8&WIDTH=4&VALUE=01020304", 12},
    {u"&OFFSET=20&WIDTH=2&VALUE=0102&OFFSET=2&WIDTH=1&VALUE=03", 0x22},
    {u"&OFFSET=0&WIDTH=10000&VALUE=00", 0x10000},
};

// Three calls per case follow a caller's usual path: ask for the size with no buffer, try with one
// byte too few, then succeed with exactly the size reported.
TEST_F(ConfigConversionTest, ConfigToBlockReportsTheSizeItNeedsAndWritesNothing)
{
  for (const SizeCase &Case : kSizeCases) {
    const std::u16string Response = std::u16string(kHeader) + std::u16string(Case.Elements);
    SCOPED_TRACE(std::string(Case.Elements.begin(), Case.Elements.end()));
    const CHAR16 *Progress = nullptr;
    // A null block is accepted as a size query because the capacity is zero. With a nonzero
    // capacity a null block is an invalid argument, as MissingArgumentsAreInvalid checks.
    UINTN Size = 0;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), nullptr, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, Case.Needed);

    // One byte short: still too small, and not one byte of the block changes.
    std::vector<UINT8> Block(Case.Needed, 0xEE);
    Size = Case.Needed - 1;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Block.data(), &Size, &Progress), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, Case.Needed);
    // In the third row the field at offset 2 would fit into the 0x21 bytes offered, yet it must
    // not be written either: the total is settled before the first byte is stored.
    EXPECT_EQ(Block, std::vector<UINT8>(Case.Needed, 0xEE));

    Size = Case.Needed;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Block.data(), &Size, &Progress), EFI_SUCCESS);
    // The meaning of Size changes with the status. A refusal reports a byte count, such as 12, and
    // success reports the last index written, here 11.
    EXPECT_EQ(Size, Case.Needed - 1);
  }
}

struct RangeCase {
  std::u16string_view Elements;
  std::u16string_view At; // Progress is at the last occurrence of this text
};

// Blocks that end past the 17-byte block are refused before any response is made.
constexpr RangeCase kOutOfBlock[] = {
    {u"&OFFSET=10&WIDTH=2", u"&OFFSET=10"},
    {u"&OFFSET=0&WIDTH=12", u"&OFFSET=0"},
    {u"&OFFSET=11&WIDTH=1", u"&OFFSET=11"},
    {u"&OFFSET=0&WIDTH=1&OFFSET=FFFFFFFF&WIDTH=1", u"&OFFSET=F"},
    {u"&OFFSET=1&WIDTH=10000000&OFFSET=zz", u"&OFFSET=1"},
};

// The end of a field is checked against 17 bytes: OFFSET=10 with WIDTH=2 ends at 18, and WIDTH=12
// is 18 bytes. In the last row the oversized first field is reported before the broken OFFSET=zz
// after it, so the range check comes before the next pair is parsed.
TEST_F(ConfigConversionTest, BlockToConfigRefusesFieldsPastTheBlock)
{
  for (const RangeCase &Case : kOutOfBlock) {
    const std::u16string Request = std::u16string(kHeader) + std::u16string(Case.Elements);
    SCOPED_TRACE(std::string(Case.Elements.begin(), Case.Elements.end()));
    EFI_STATUS Status = EFI_NOT_STARTED;
    const CHAR16 *Progress = nullptr;
    // The fourth row starts with a field that fits, and still nothing of it is returned once a
    // later field is refused.
    EXPECT_EQ(ToConfig(Request, kBlock.data(), kBlock.size(), Status, Progress), u"");
    EXPECT_EQ(Status, EFI_DEVICE_ERROR);
    // Progress is at the OFFSET pair that opens the refused field, not at its WIDTH.
    EXPECT_EQ(Progress, Request.c_str() + Request.rfind(Case.At));
  }
}

enum class Conversion { ToConfig, ToBlock };

// Text holds the complete string and not just the elements, because a good part of the rows break
// the header itself.
struct MalformedCase {
  Conversion Call;
  std::u16string_view Text;
  std::u16string_view At; // last occurrence; empty: the terminator
};

// Rows that stop too early expect Progress at the terminator, the others at the pair that is
// wrong. An end that wraps past 64 bits, such as OFFSET=1 with WIDTH=FFFFFFFFFFFFFFFF, is a
// malformed WIDTH with EFI_INVALID_PARAMETER, not a field past the block. A VALUE may be shorter
// than its field but not longer: 0102 is refused for WIDTH=1.
constexpr MalformedCase kMalformed[] = {
    // Headers.
    {Conversion::ToBlock, u"GUI=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400", u"GUI"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8&NAME=0041&PATH=7fff0400", u"GUID"},
    {Conversion::ToConfig, u"GUID=61dfe48bca93d211aa0d00e098032b8cc&NAME=0041&PATH=7fff0400", u"GUID"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032bxc&NAME=0041&PATH=7fff0400", u"GUID"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c", u""},
    {Conversion::ToConfig, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041", u""},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=041&PATH=7fff0400", u"&NAME"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME0041&PATH=7fff0400", u"&NAME"},
    {Conversion::ToConfig, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff040", u"&PATH"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff04 0", u"&PATH"},
    {Conversion::ToBlock, u"", u""},
    // Response elements.
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=&WIDTH=1&VALUE=00",
     u"&OFFSET"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=0&VALUE=00",
     u"&WIDTH"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&VALUE=00",
     u"&VALUE"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=2", u""},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=2&VALUE=",
     u"&VALUE"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=2&VALUE=0g",
     u"&VALUE"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=0102",
     u"&VALUE"},
    {Conversion::ToBlock,
     u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=FFFFFFFFFFFFFFFF&WIDTH=2&VALUE=00",
     u"&WIDTH"},
    {Conversion::ToBlock,
     u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=10000000000000000&WIDTH=1&VALUE=00",
     u"&OFFSET"},
    {Conversion::ToBlock,
     u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=01&LABEL=3", u"&LABEL"},
    {Conversion::ToBlock, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=01&",
     u"&"},
    // Request elements.
    {Conversion::ToConfig, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0", u""},
    {Conversion::ToConfig, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=01",
     u"&VALUE"},
    {Conversion::ToConfig,
     u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=1&WIDTH=FFFFFFFFFFFFFFFF", u"&WIDTH"},
    {Conversion::ToConfig, u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=7fff0400&OFFSET=1&WIDTH=x1",
     u"&WIDTH"},
};

TEST_F(ConfigConversionTest, MalformedStringsAreRefusedWithProgressAtTheBadPair)
{
  for (const MalformedCase &Case : kMalformed) {
    const std::u16string Text(Case.Text);
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    // Searching from the end picks the faulty pair when the same name occurs earlier; for the row
    // that ends in a lone ampersand it finds that last one.
    const size_t At = Case.At.empty() ? Text.size() : Text.rfind(Case.At);
    // Catches a table row whose marker is not in its text, before npos is used as an offset.
    ASSERT_NE(At, std::u16string::npos);
    const CHAR16 *Progress = nullptr;
    if (Case.Call == Conversion::ToConfig) {
      EFI_STATUS Status = EFI_NOT_STARTED;
      EXPECT_EQ(ToConfig(Text, kBlock.data(), kBlock.size(), Status, Progress), u"");
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    } else {
      std::array<UINT8, kBlock.size()> Block{};
      UINTN Size = Block.size();
      EXPECT_EQ(Routing->ConfigToBlock(Routing, Text.c_str(), Block.data(), &Size, &Progress), EFI_INVALID_PARAMETER);
      // A malformed string leaves the capacity as it was, unlike a block that is too small, where
      // the needed size is reported.
      EXPECT_EQ(Size, Block.size());
    }
    EXPECT_EQ(Progress, Text.c_str() + At);
  }
}

// The first field is complete, so ef and be are at offsets 1 and 2 and stay there when the empty
// VALUE of the second field is refused. This differs from a block that is too small, where nothing
// is written.
TEST_F(ConfigConversionTest, ConfigToBlockKeepsTheBlocksBeforeABadPair)
{
  const std::u16string Text = std::u16string(kHeader) + u"&OFFSET=1&WIDTH=2&VALUE=beef&OFFSET=3&WIDTH=1&VALUE=&";
  std::array<UINT8, 4> Block{};
  // Four bytes hold both fields, which end at 3 and 4, so the refusal can come from the text
  // alone.
  UINTN Size = Block.size();
  const CHAR16 *Progress = nullptr;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Text.c_str(), Block.data(), &Size, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Text.c_str() + Text.rfind(u"&VALUE"));
  EXPECT_EQ(Block, (std::array<UINT8, 4>{0x00, 0xef, 0xbe, 0x00}));
}

// A false member means that a null pointer is passed for that argument of BlockToConfig.
struct NullCase {
  bool Request, Block, Config, Progress;
};

TEST_F(ConfigConversionTest, MissingArgumentsAreInvalid)
{
  const std::u16string Request = std::u16string(kHeader) + u"&OFFSET=0&WIDTH=1";
  const std::u16string Response = Request + u"&VALUE=01";
  constexpr NullCase kCases[] = {
      {false, true, true, true}, {true, false, true, true}, {true, true, false, true}, {true, true, true, false}};
  for (const NullCase &Case : kCases) {
    CHAR16 *Config = nullptr;
    const CHAR16 *Progress = u"untouched";
    // Progress must be null for a null request and at the start of the request for the other
    // missing arguments. When Progress itself is not passed the value goes unused, since two equal
    // literals need not share an address.
    const CHAR16 *Expected = Case.Progress ? (Case.Request ? Request.c_str() : nullptr) : u"untouched";
    EXPECT_EQ(Routing->BlockToConfig(Routing, Case.Request ? Request.c_str() : nullptr,
                                     Case.Block ? kBlock.data() : nullptr, kBlock.size(),
                                     Case.Config ? &Config : nullptr, Case.Progress ? &Progress : nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Config, nullptr);
    if (Case.Progress) {
      EXPECT_EQ(Progress, Expected);
    }
  }
  // A block of some size but no buffer, or no size at all.
  const CHAR16 *Progress = nullptr;
  // A nonzero capacity makes the null block an error and not a size query.
  UINTN Size = 4;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), nullptr, &Size, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Response.c_str());
  UINT8 Byte = 0;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), &Byte, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->ConfigToBlock(Routing, nullptr, &Byte, &Size, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(Byte, 0);
}

} // namespace
} // namespace Host::Test
