// The database maker: a small source laid out byte for byte as computed by hand, the
// numbering of DXE tokens after the PEI ones, the earlier phase's SKU choice, sources
// that are refused, and the program refusing a PEI database no HOB can hold.
#include "PcdTokenSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace Tools {
namespace {

constexpr char kSmallSource[] = R"(# a token of each storage
guid Space 11111111-2222-3333-4455-66778899AABB
guid Var   A0A1A2A3-B0B1-C0C1-D0D1-E0E1E2E3E4E5
database dxe
skus 0 3
token Space.Flag BOOLEAN TRUE sku 3 FALSE
token Space.Zero UINT32 0
token Space.Text VOID* "ab" max 4 string
token Space.Var UINT16 0x1234 variable L"V" Var 2 lock
token Space.Ex UINT64 0x0102030405060708 ex 0x30006
)";

void Put(std::vector<uint8_t> &Bytes, size_t Offset, uint64_t Value, size_t Size)
{
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Offset + Index] = uint8_t(Value >> (8 * Index));
  }
}

void PutText(std::vector<uint8_t> &Bytes, size_t Offset, const std::string &Text)
{
  std::copy(Text.begin(), Text.end(), Bytes.begin() + std::ptrdiff_t(Offset));
}

// kSmallSource laid out by hand. Tables: local tokens at 80 (5 x 4), ex-map at 100 (1 x
// 8), GUIDs at 108 (Var then Space, in order of first use), sizes at 140 (Text), SKUs at
// 144 (8-aligned: count 2, ids 0 and 3), names at 168 (5 x 8), the variable entry at 208
// (20), values from 232 (8-aligned): Flag 232, Text's string offset 236, Var's default
// 240, Ex 248 (8-aligned); strings at 256: "Space" 0, "Flag" 6, "Zero" 11, "Text" 16,
// a pad byte, Text's value 22 (4 bytes), "Var" 26, L"V" 30, "Ex" 34; ImageLength 293.
// Zero lies past the image at 296 (4-aligned): ZeroDataSize 300 - 293 = 7. SKU 3's
// record starts at 296 (293 rounded up to 8) and changes the byte at 232 to 0.
std::vector<uint8_t> HandLaidSmallImage()
{
  std::vector<uint8_t> Image(320, 0);
  PutText(Image, 0, std::string(reinterpret_cast<const char *>(kPcdSignature), 16));
  Put(Image, 16, 7, 4);
  Put(Image, 20, 293, 4);
  Put(Image, 32, 320, 4); // the image with its record
  Put(Image, 36, 7, 4);
  Put(Image, 40, 80, 4);
  Put(Image, 44, 100, 4);
  Put(Image, 48, 108, 4);
  Put(Image, 52, 256, 4);
  Put(Image, 56, 140, 4);
  Put(Image, 60, 144, 4);
  Put(Image, 64, 168, 4);
  Put(Image, 68, 5, 2);
  Put(Image, 70, 1, 2);
  Put(Image, 72, 2, 2);
  Put(Image, 80, 0x011000E8, 4); // Flag: size 1, boolean, at 232
  Put(Image, 84, 0x04000128, 4); // Zero: size 4 at 296
  Put(Image, 88, 0x100000EC, 4); // Text: string kind, buffer, offset word at 236
  Put(Image, 92, 0x820000D0, 4); // Var: variable-backed, size 2, entry at 208
  Put(Image, 96, 0x080000F8, 4); // Ex: size 8 at 248
  Put(Image, 100, 0x30006, 4);   // ex-map: number, token 5, GUID 1
  Put(Image, 104, 5, 2);
  Put(Image, 106, 1, 2);
  const uint8_t Guids[32] = {0xA3, 0xA2, 0xA1, 0xA0, 0xB1, 0xB0, 0xC1, 0xC0, 0xD0, 0xD1, 0xE0,
                             0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22,
                             0x33, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  std::copy(std::begin(Guids), std::end(Guids), Image.begin() + 108);
  Put(Image, 140, 4, 2); // Text: maximum 4, current 3
  Put(Image, 142, 3, 2);
  Put(Image, 144, 2, 8);
  Put(Image, 152, 0, 8);
  Put(Image, 160, 3, 8);
  const uint32_t Names[] = {6, 11, 16, 26, 34};
  for (size_t Index = 0; Index < 5; Index++) {
    Put(Image, 168 + 8 * Index + 4, Names[Index], 4); // the space name is at 0
  }
  Put(Image, 208, 30, 4);  // L"V"
  Put(Image, 212, 240, 4); // the default
  Put(Image, 216, 0, 2);   // GUID Var
  Put(Image, 218, 2, 2);   // offset in the variable
  Put(Image, 224, 1, 2);   // locked
  Put(Image, 232, 1, 1);
  Put(Image, 236, 22, 4);
  Put(Image, 240, 0x1234, 2);
  Put(Image, 248, 0x0102030405060708, 8);
  PutText(Image, 256, std::string("Space\0Flag\0Zero\0Text\0\0ab\0\0Var\0V\0\0\0Ex\0", 37));
  Put(Image, 296, 3, 8); // the record of SKU 3
  Put(Image, 304, 0, 8);
  Put(Image, 312, 24, 4);
  Put(Image, 316, 0x000000E8, 4);
  return Image;
}

std::optional<PcdDatabaseImage> Build(const std::string &Text, std::vector<uint8_t> &Vpd, std::string &Error,
                                      bool Pei = false)
{
  PcdTokenSource Source;
  if (!ParsePcdTokenSource(Text, Source, Error)) {
    return std::nullopt;
  }
  const uint32_t First = Pei ? 1 : uint32_t(Source.Pei.Tokens.size()) + 1;
  return BuildPcdDatabase(Source.Guids, Pei ? Source.Pei : Source.Dxe, First, Vpd, Error);
}

TEST(PcdDatabaseTest, SmallSourceIsLaidOutAsComputedByHand)
{
  std::vector<uint8_t> Vpd;
  std::string Error;
  const auto Database = Build(kSmallSource, Vpd, Error);
  ASSERT_TRUE(Database) << Error;
  const std::vector<uint8_t> Expected = HandLaidSmallImage();
  const std::vector<uint8_t> Carrier = PcdCarrier(*Database);
  ASSERT_EQ(Carrier.size(), Expected.size());
  for (size_t Offset = 0; Offset < Expected.size(); Offset++) {
    EXPECT_EQ(Carrier[Offset], Expected[Offset]) << "at offset " << Offset;
  }
  EXPECT_EQ(Database->Image.size(), 293u);
  EXPECT_EQ(Database->ZeroDataSize, 7u);
  EXPECT_TRUE(Vpd.empty());
}

TEST(PcdDatabaseTest, DxeTokensAreNumberedAfterThePeiOnesAndVpdValuesFillTheRegion)
{
  const std::string Source = R"(guid S 11111111-2222-3333-4455-66778899AABB
database pei
token S.A UINT8 1
token S.B UINT8 2 ex 1
database dxe
token S.C UINT16 0x0304 vpd 6
token S.D UINT32 5 ex 2
token S.E VOID* {1,2,3} vpd 8
)";
  std::vector<uint8_t> Vpd;
  std::string Error;
  const auto Pei = Build(Source, Vpd, Error, true);
  const auto Dxe = Build(Source, Vpd, Error);
  ASSERT_TRUE(Pei && Dxe) << Error;
  // The ex-maps hold system-wide numbers: PEI tokens 1 and 2, DXE tokens 3 to 5.
  EXPECT_EQ(PcdField(Pei->Image, PcdField(Pei->Image, 44, 4) + 4, 2), 2u);
  EXPECT_EQ(PcdField(Dxe->Image, PcdField(Dxe->Image, 44, 4) + 4, 2), 5u);
  // The extended token comes last in the DXE table.
  const uint64_t Tokens = PcdField(Dxe->Image, 40, 4);
  EXPECT_EQ(PcdField(Dxe->Image, Tokens, 4) & 0xD0000000, 0x40000000u);
  EXPECT_EQ(PcdField(Dxe->Image, Tokens + 4, 4) & 0xD0000000, 0x40000000u);
  EXPECT_EQ(PcdField(Dxe->Image, Tokens + 8, 4) & 0xD0000000, 0u);
  EXPECT_EQ(Vpd, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 4, 3, 1, 2, 3}));
}

TEST(PcdDatabaseTest, EarlierPhaseAppliesAListedSkusRecordAndRefusesOthers)
{
  std::vector<uint8_t> Vpd;
  std::string Error;
  const auto Database = Build(kSmallSource, Vpd, Error);
  ASSERT_TRUE(Database) << Error;
  const std::vector<uint8_t> Carrier = PcdCarrier(*Database);
  const auto Default = PcdDatabaseForSku(Carrier, 0, Error);
  ASSERT_TRUE(Default) << Error;
  EXPECT_EQ(Default->size(), 300u); // with the zeroed storage
  EXPECT_EQ((*Default)[232], 1);
  const auto Sku3 = PcdDatabaseForSku(Carrier, 3, Error);
  ASSERT_TRUE(Sku3) << Error;
  EXPECT_EQ((*Sku3)[232], 0);
  EXPECT_EQ(PcdField(*Sku3, 24, 8), 3u);
  EXPECT_FALSE(PcdDatabaseForSku(Carrier, 5, Error));
  EXPECT_EQ(Error, "SKU 5 is not in the SKU table");
  std::vector<uint8_t> NoRecords(Carrier.begin(), Carrier.begin() + 293);
  EXPECT_FALSE(PcdDatabaseForSku(NoRecords, 3, Error));
  EXPECT_EQ(Error, "no values are given for SKU 3");
  EXPECT_FALSE(PcdDatabaseForSku(std::vector<uint8_t>(80, 0), 0, Error));
}

// A listed SKU that no token of the database gives a value gets an empty record, so the
// earlier phase can choose it (the other database may have values for it).
TEST(PcdDatabaseTest, EveryListedSkuHasARecordEmptyWithoutValues)
{
  std::vector<uint8_t> Vpd;
  std::string Error;
  const auto Database = Build("database dxe\nskus 0 3 5\ntoken S.A UINT8 1 sku 3 2\n", Vpd, Error);
  ASSERT_TRUE(Database) << Error;
  ASSERT_EQ(Database->Records.size(), 2u);
  EXPECT_EQ(Database->Records[0].SkuId, 3u);
  EXPECT_EQ(Database->Records[0].Deltas.size(), 1u);
  EXPECT_EQ(Database->Records[1].SkuId, 5u);
  EXPECT_TRUE(Database->Records[1].Deltas.empty());
  const std::vector<uint8_t> Carrier = PcdCarrier(*Database);
  const auto Default = PcdDatabaseForSku(Carrier, 0, Error);
  const auto Sku5 = PcdDatabaseForSku(Carrier, 5, Error);
  ASSERT_TRUE(Default && Sku5) << Error;
  EXPECT_EQ(PcdField(*Sku5, 24, 8), 5u);
  EXPECT_TRUE(std::equal(Sku5->begin() + 32, Sku5->end(), Default->begin() + 32));
}

TEST(PcdDatabaseTest, BadSourcesAreRefusedWithTheirLine)
{
  const struct {
    const char *Source;
    const char *Error;
  } kCases[] = {
      {"token S.A UINT8 1\n", "line 1: 'token' before a database line"},
      {"database dxe\ntoken S.A UINT8 256\n", "line 2: '256' is no value of type UINT8"},
      {"database dxe\ntoken S.A UINT9 1\n", "line 2: unknown type 'UINT9'"},
      {"database dxe\ntoken SA UINT8 1\n", "line 2: a token is named SPACE.NAME"},
      {"database dxe\ntoken S.A UINT8 1 ex 5\n", "line 2: an extended token's space must be a known GUID"},
      {"guid S 1111111-2222-3333-4455-66778899AABB\n",
       "line 1: a guid line is 'guid NAME XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX'"},
      {"database dxe\ntoken S.A VOID* \"ab\n", "line 2: a quoted text is not closed"},
      {"database dxe\ntoken S.A UINT8 1 variable L\"V\" Nope 0\n",
       "line 2: 'variable' needs L\"NAME\", a known GUID and an offset"},
      {"database dxe\ntoken S.A UINT8 1 frob\n", "line 2: unknown option 'frob'"},
      {"database dxe\ntoken S.A UINT8 1 sku 3\n", "line 2: 'sku' needs 2 more word(s)"},
      {"database dxe\nskus\n", "line 2: a database has one skus line with at least one id"},
      {"database dxe\ndatabase pei\n", "line 2: the PEI database comes once, before the DXE one"},
  };
  for (const auto &Case : kCases) {
    PcdTokenSource Source;
    std::string Error;
    EXPECT_FALSE(ParsePcdTokenSource(Case.Source, Source, Error)) << Case.Source;
    EXPECT_EQ(Error, Case.Error) << Case.Source;
  }
}

TEST(PcdDatabaseTest, TokensThatDoNotFitTheFormatAreRefused)
{
  const struct {
    const char *Source;
    const char *Error;
  } kCases[] = {
      {"database dxe\ntoken S.A VOID* {1,2,3} max 2\n",
       "S.A: a buffer needs a maximum size of 1 to 65535 bytes that holds its default"},
      {"database dxe\ntoken S.A UINT8 1 sku 3 2\n", "S.A: SKU 3 is not in the SKU table"},
      {"database dxe\nskus 0 3\ntoken S.A UINT8 1 vpd 0 sku 3 2\n", "S.A: a VPD value has no SKU values"},
      {"database dxe\nskus 0 3\ntoken S.A VOID* {1} sku 3 {1,2}\n", "S.A: a SKU value does not fit the token"},
  };
  for (const auto &Case : kCases) {
    std::vector<uint8_t> Vpd;
    std::string Error;
    EXPECT_FALSE(Build(Case.Source, Vpd, Error)) << Case.Source;
    EXPECT_EQ(Error, Case.Error) << Case.Source;
  }
}

TEST(PcdDatabaseTest, ProgramRefusesAPeiDatabaseNoHobHolds)
{
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("PcdDatabaseTest." + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  const auto Run = [&Folder](const std::string &Source) {
    std::ofstream(Folder / "source.txt") << Source;
    std::filesystem::remove(Folder / "pei.pcd");
    const std::string Command = std::string(PCD_DATABASE_TOOL) + " " + (Folder / "source.txt").string() + " --pei " +
                                (Folder / "pei.pcd").string() + " --dxe " + (Folder / "dxe.pcd").string() + " 2>" +
                                (Folder / "err.txt").string();
    return std::system(Command.c_str());
  };
  // Forty buffers of 1,000 bytes fit a HOB; of 1,700 bytes they do not.
  std::string Small = "database pei\n";
  std::string Large = "database pei\n";
  for (int Index = 0; Index < 40; Index++) {
    Small += "token S.T" + std::to_string(Index) + " VOID* {1} max 1000\n";
    Large += "token S.T" + std::to_string(Index) + " VOID* {1} max 1700\n";
  }
  EXPECT_EQ(Run(Small + "database dxe\n"), 0);
  EXPECT_TRUE(std::filesystem::exists(Folder / "pei.pcd"));
  EXPECT_NE(Run(Large + "database dxe\n"), 0);
  EXPECT_FALSE(std::filesystem::exists(Folder / "pei.pcd"));
  std::ifstream Err(Folder / "err.txt");
  const std::string Message((std::istreambuf_iterator<char>(Err)), std::istreambuf_iterator<char>());
  EXPECT_THAT(Message, ::testing::HasSubstr("the PEI database does not fit a HOB (65504 bytes at most)"));
  std::filesystem::remove_all(Folder);
}

} // namespace
} // namespace Tools
