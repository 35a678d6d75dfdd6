// The publisher of an SMBIOS table: the entry points it builds (dmidecode reads them back),
// the table and event log in runtime-data pages below 4 GiB, and EFI_SMBIOS_PROTOCOL's
// walk of the same records.
#include "SmbiosTablePublisher.h"

#include "Board.h"
#include "HostCommand.h"
#include "Platform.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Guid/SmBios.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// Adds the bytes modulo 256; a range with a right checksum gives 0.
UINT8 Sum(const void *Bytes, size_t Length)
{
  UINT8 Total = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Total = UINT8(Total + static_cast<const UINT8 *>(Bytes)[Index]);
  }
  return Total;
}

// A dump of what the board publishes: the entry point at 0 and the table where the entry
// point says, at its address in a sparse file.
void WriteSparseDump(const std::filesystem::path &Path, const void *Entry, size_t EntrySize, UINT64 TableAddress,
                     size_t TableSize)
{
  // Seeking past the entry point leaves a hole, so the file can reach nearly 4 GiB in size while
  // storing little. The table's address serves both as file offset and as a pointer, since the
  // published memory is directly readable in this process.
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(static_cast<const char *>(Entry), std::streamsize(EntrySize));
  Out.seekp(std::streamoff(TableAddress));
  Out.write(reinterpret_cast<const char *>(TableAddress), std::streamsize(TableSize));
}

// Runs on the test board and supplies the table built from the image folder's files. The temporary
// folder takes the dumps given to dmidecode.
class SmbiosTablePublisherTest : public BoardTest {
protected:
  SmbiosTableFile BoardTable()
  {
    const auto Folder = std::filesystem::path(TESSEL_IMAGE_DIR) / "Smbios";
    std::string Error;
    auto Table = ReadSmbiosTableFile(
        (Folder / "board.bin").string() + ",eventlog=" + (Folder / "board-eventlog.bin").string(), Error);
    EXPECT_TRUE(Table.has_value()) << Error;
    // A failed read is reported by the expectation, and the test goes on with an empty table
    // instead of dereferencing nothing.
    return Table.value_or(SmbiosTableFile{});
  }

  EFI_SMBIOS_PROTOCOL *Protocol()
  {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);
  }

  TempDir Files_;
};

TEST_F(SmbiosTablePublisherTest, BothEntryPointsOfTheBoardsTableAreOnesDmidecodeAccepts)
{
  const SmbiosTableFile Table = BoardTable();
  // The publisher works on its own copy, so Table stays available for the comparisons below.
  SmbiosTablePublisher Publisher(B(), Table);
  ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
  const auto *Entry =
      static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(B().Platform().FindConfigurationTable(gEfiSmbiosTableGuid));
  const auto *Entry3 =
      static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(B().Platform().FindConfigurationTable(gEfiSmbios3TableGuid));
  // Compares addresses, not contents: the configuration table must be the very entry point the
  // publisher reports.
  ASSERT_EQ(Entry, Publisher.EntryPoint());
  ASSERT_EQ(Entry3, Publisher.EntryPoint3());
  ASSERT_NE(Entry, nullptr);
  ASSERT_NE(Entry3, nullptr);
  EXPECT_EQ(Sum(Entry, sizeof(*Entry)), 0);
  // The part from "_DMI_" on has its own checksum, so its 15 bytes must sum to zero separately
  // from the whole.
  EXPECT_EQ(Sum(&Entry->IntermediateAnchorString, 15), 0);
  EXPECT_EQ(Sum(Entry3, sizeof(*Entry3)), 0);
  EXPECT_EQ(Entry->TableAddress, Entry3->TableAddress);
  EXPECT_EQ(Entry->TableLength, Table.Table.size());
  EXPECT_EQ(Entry3->TableMaximumSize, Table.Table.size());
  EXPECT_EQ(Entry->NumberOfSmbiosStructures, 19);
  // A 2.x entry point has only 32 bits for the address, so the entire table must end below 4 GiB.
  EXPECT_LT(Entry3->TableAddress + Entry3->TableMaximumSize, 0x100000000ULL);

  const auto Dump2 = Files_.Path() / "entry2.bin";
  // The entry point is written unchanged, with the real memory address in it, so its checksums
  // stay right for dmidecode.
  WriteSparseDump(Dump2, Entry, sizeof(*Entry), Entry->TableAddress, Entry->TableLength);
  const std::string Decoded2 = HostOutput("dmidecode --from-dump " + Dump2.string());
  EXPECT_THAT(Decoded2, HasSubstr("SMBIOS 3.2 present.\n19 structures occupying " + std::to_string(Table.Table.size()) +
                                  " bytes.\n"))
      << Decoded2;
  EXPECT_THAT(Decoded2, HasSubstr("Socket Designation: CPU0\n"));

  const auto Dump3 = Files_.Path() / "entry3.bin";
  WriteSparseDump(Dump3, Entry3, sizeof(*Entry3), Entry3->TableAddress, Entry3->TableMaximumSize);
  const std::string Decoded3 = HostOutput("dmidecode --from-dump " + Dump3.string());
  EXPECT_THAT(Decoded3, HasSubstr("SMBIOS 3.2.0 present.\n")) << Decoded3;
  EXPECT_THAT(Decoded3, HasSubstr("End Of Table\n"));
  // Leaving out the first letter matches both "Invalid" and "invalid".
  EXPECT_THAT(Decoded3, ::testing::Not(HasSubstr("nvalid")));
}

TEST_F(SmbiosTablePublisherTest, GetNextWalksTheRecordsByTypeAsTheFrontPageDoes)
{
  SmbiosTablePublisher Publisher(B(), BoardTable());
  ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
  EFI_SMBIOS_PROTOCOL *Smbios = Protocol();
  ASSERT_NE(Smbios, nullptr);
  EXPECT_EQ(Smbios->MajorVersion, 3);
  EXPECT_EQ(Smbios->MinorVersion, 2);
  // The handles expected for each type, in table order. Types with several records show that the
  // walk continues behind the last match instead of returning it again.
  const struct {
    UINT8 Type;
    std::vector<UINT16> Handles;
  } Walks[] = {{0, {0x0000}},
               {1, {0x0001}},
               {4, {0x0004}},
               {19, {0x0013, 0x0014}},
               {7, {0x0007, 0x0008, 0x0009}},
               {9, {0x000A, 0x000B, 0x000C}}};
  for (const auto &Walk : Walks) {
    SCOPED_TRACE(int(Walk.Type));
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    std::vector<UINT16> Found;
    EFI_SMBIOS_TYPE Type = Walk.Type;
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    // Handle is input and output: each call starts behind the record the previous one stored
    // there.
    while (Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr) == EFI_SUCCESS) {
      EXPECT_EQ(UINT8(Record->Type), Walk.Type);
      EXPECT_EQ(UINT16(Record->Handle), Handle);
      Found.push_back(Handle);
    }
    EXPECT_EQ(Found, Walk.Handles);
    // The failed last call must reset the handle, so that a caller can begin another walk with it.
    EXPECT_EQ(Handle, SMBIOS_HANDLE_PI_RESERVED);
  }
  // Without a type every record comes, the end-of-table structure last.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  size_t Records = 0;
  while (Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr) == EFI_SUCCESS) {
    Records++;
  }
  // The same 19 structures that the 2.x entry point counts.
  EXPECT_EQ(Records, 19u);
  EXPECT_EQ(Smbios->GetNext(Smbios, &Handle, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A handle that no record has never starts the walk, so GetNext reaches the end and reports that
  // nothing was found.
  Handle = 0x4321;
  EXPECT_EQ(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr), EFI_NOT_FOUND);
}

TEST_F(SmbiosTablePublisherTest, TheMemoryMappedLogLiesInItsOwnAreaFilledFromTheLogFile)
{
  const SmbiosTableFile Table = BoardTable();
  ASSERT_FALSE(Table.EventLog.empty());
  SmbiosTablePublisher Publisher(B(), Table);
  ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
  EFI_SMBIOS_PROTOCOL *Smbios = Protocol();
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE Type = 15;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  ASSERT_EQ(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr), EFI_SUCCESS);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Record);
  UINT32 Address = 0;
  // Offset 16 is where PlaceEventLogs stored the address of the new area. The copy avoids an
  // unaligned read, as records start at any byte.
  std::memcpy(&Address, Bytes + 16, 4);
  ASSERT_NE(Address, 0u);
  const auto *Area = reinterpret_cast<const UINT8 *>(UINTN(Address));
  EXPECT_EQ(std::memcmp(Area, Table.EventLog.data(), Table.EventLog.size()), 0);
  EXPECT_EQ(Area[0x3FF], 0xFF);
  // Allocate zeroes the pages, so 0xFF right behind the log's contents shows that the area was
  // erased before the copy.
  EXPECT_EQ(Area[Table.EventLog.size()], 0xFF);
}

// A 2.x dump: the end-of-table structure after one structure with a string.
std::vector<UINT8> Dump2x(UINT8 Major, UINT8 Minor)
{
  // The first structure takes 11 bytes, 8 formatted ones plus "A" and two zeros; the end-of-table
  // structure takes 4 plus two zeros, 17 in all. The zeros within the first formatted area must
  // not be taken for the end of its strings.
  const UINT8 Table[] = {0x01, 0x08, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'A', 0, 0, 0x7F, 0x04, 0xFF, 0x00, 0, 0};
  std::vector<UINT8> Dump(0x20, 0);
  std::memcpy(Dump.data(), "_SM_", 4);
  Dump[5] = 0x1F;
  Dump[6] = Major;
  Dump[7] = Minor;
  std::memcpy(Dump.data() + 16, "_DMI_", 5);
  // The length's low byte is enough for 17 bytes. The table itself follows at 0x20, as the next
  // assignment says.
  Dump[22] = sizeof(Table);
  Dump[24] = 0x20;
  Dump[28] = 2;
  // The inner checksum is set before the outer one, which includes it; swapped, the outer sum
  // would be wrong.
  Dump[21] = UINT8(0x100 - Sum(Dump.data() + 16, 15));
  Dump[4] = UINT8(0x100 - Sum(Dump.data(), 0x1F));
  Dump.insert(Dump.end(), std::begin(Table), std::end(Table));
  return Dump;
}

TEST_F(SmbiosTablePublisherTest, EachEntryPointOnlyWhereTheTableFitsIt)
{
  std::string Error;
  auto Old = ParseSmbiosDump(Dump2x(2, 3), Error);
  ASSERT_TRUE(Old.has_value()) << Error;
  {
    // The inner scope ends the publisher's life before the lookup below, which checks that the
    // destructor withdrew the configuration table.
    SmbiosTablePublisher Publisher(B(), *Old);
    ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
    EXPECT_NE(Publisher.EntryPoint(), nullptr);
    EXPECT_EQ(Publisher.EntryPoint3(), nullptr) << "a 2.3 table has no 64-bit entry point";
    EXPECT_EQ(B().Platform().FindConfigurationTable(gEfiSmbios3TableGuid), nullptr);
  }
  EXPECT_EQ(B().Platform().FindConfigurationTable(gEfiSmbiosTableGuid), nullptr) << "removed with its publisher";

  // A 3.x table past 64 KiB: no 2.x entry point can hold its length.
  std::vector<UINT8> Big(0x20, 0);
  std::vector<UINT8> Table;
  // Each structure takes 5 + 200 + 2 = 207 bytes, so the loop stops after 337 of them at 69759
  // bytes; the end structure makes it 69765, above the 65535 that 16 bits can hold. All have
  // handle 0, which the parser does not examine.
  while (Table.size() < 0x11000) {
    const UINT8 Oem[] = {11, 5, 0, 0, 1};
    Table.insert(Table.end(), std::begin(Oem), std::end(Oem));
    Table.insert(Table.end(), 200, 'x');
    // The first zero ends the string, the second the string set.
    Table.push_back(0);
    Table.push_back(0);
  }
  const UINT8 End[] = {0x7F, 0x04, 0xFF, 0xFF, 0, 0};
  Table.insert(Table.end(), std::begin(End), std::end(End));
  std::memcpy(Big.data(), "_SM3_", 5);
  Big[6] = 0x18;
  Big[7] = 3;
  Big[8] = 2;
  // The 64-bit entry point stores the table size in 32 bits at offset 12, which is why a table
  // this large still parses.
  const UINT32 MaximumSize = UINT32(Table.size());
  std::memcpy(Big.data() + 12, &MaximumSize, 4);
  Big[16] = 0x20;
  // Computed last, over the 0x18 bytes with the checksum still zero; any field set afterwards
  // would break it.
  Big[5] = UINT8(0x100 - Sum(Big.data(), 0x18));
  Big.insert(Big.end(), Table.begin(), Table.end());
  auto Large = ParseSmbiosDump(Big, Error);
  ASSERT_TRUE(Large.has_value()) << Error;
  SmbiosTablePublisher Publisher(B(), *Large);
  ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
  // Success with a null 2.x entry point: leaving it out is a normal outcome, not an error.
  EXPECT_EQ(Publisher.EntryPoint(), nullptr);
  EXPECT_NE(Publisher.EntryPoint3(), nullptr);
}

} // namespace
} // namespace Host::Test
