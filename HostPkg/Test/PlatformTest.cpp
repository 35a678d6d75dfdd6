// Configuration tables, CRC, counters, watchdog, reset, the DXE services table, the HOB
// list and the processor and bus table.
#include "Clock.h"
#include "Events.h"
#include "Images.h"
#include "Memory.h"
#include "MmioBus.h"
#include "Platform.h"
#include "TestBoard.h"
#include "UefiData.h"

#include <Guid/DxeServices.h>
#include <Guid/EventGroup.h>
#include <Guid/HobList.h>
#include <Pi/PiHob.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Checks the board's tables and services by calling them through the pointers an image would use,
// then comparing results with values worked out here. Time passes when a test calls Pass, which
// advances the manual clock and delivers due timers, counted in ticks of 100 ns, so a second is
// 10,000,000. A reset, power-off or halt reaches the test as a StopSeen exception thrown by the
// stop handler. Tests that restart the board arm that handler again before going on.
constexpr UINT64 kSecond = 10000000;

// A table-driven CRC-32, independent of the board's bitwise one.
constexpr std::array<UINT32, 256> MakeCrcTable()
{
  std::array<UINT32, 256> Table{};
  for (UINT32 Index = 0; Index < 256; Index++) {
    UINT32 Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      // This is the reflected form of the CRC-32 polynomial, so bits leave at the low end. Index
      // 0x80 shifts right seven times to 1, and the eighth step turns that into 0xEDB88320, the
      // entry stored for 0x80.
      Value = (Value & 1) != 0 ? 0xEDB88320u ^ (Value >> 1) : Value >> 1;
    }
    Table[Index] = Value;
  }
  return Table;
}
constexpr auto kCrcTable = MakeCrcTable();

// The register starts as all ones and is inverted at the end, as CRC-32 requires. With Size 0 the
// two cancel, so the result is 0 and Data is not read.
UINT32 ReferenceCrc(const void *Data, size_t Size)
{
  UINT32 Crc = 0xFFFFFFFFu;
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  for (size_t Index = 0; Index < Size; Index++) {
    // The low byte of the register, mixed with the next data byte, picks the table entry. The
    // other three bytes move down to make room for the following step.
    Crc = kCrcTable[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

// The CRC a table header should carry: over HeaderSize bytes with the CRC field zero.
template <typename T> UINT32 ExpectedHeaderCrc(const T &Table)
{
  // The length comes from the table's own header, so the check covers the range the table claims.
  // The vector starts zeroed, which matters when HeaderSize is larger than T.
  std::vector<UINT8> Copy(Table.Hdr.HeaderSize);
  // Without this check, clearing the CRC field below could write past the end of a copy that is
  // too short.
  if (Copy.size() < sizeof(EFI_TABLE_HEADER)) {
    return 0xBAD0BAD0u; // a header too short to carry a CRC matches nothing
  }
  // The smaller of the two sizes keeps the read inside T even if HeaderSize claims more.
  std::memcpy(Copy.data(), &Table, std::min<size_t>(Copy.size(), sizeof(T)));
  // The stored CRC cannot cover itself, so the field counts as zero. The clearing has to follow
  // the copy, which would otherwise bring the old value back.
  std::memset(Copy.data() + OFFSET_OF(EFI_TABLE_HEADER, CRC32), 0, sizeof(UINT32));
  return ReferenceCrc(Copy.data(), Copy.size());
}

// Counts newline characters, so a last line without one is not counted. Tests use it to check that
// an event was reported in exactly one line.
size_t LineCount(const std::string &Text)
{
  return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

// What the stop handler was told, thrown as an exception so that a test can catch the stop and
// compare all three arguments.
struct StopSeen {
  BoardStop Stop;
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
};

// The three GUIDs differ in just the top byte of the first field (0x0A, 0x1A, 0x2A), so a
// comparison that left that field out would take them for the same one.
constexpr EFI_GUID kGuidA = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr EFI_GUID kGuidB = {0x1A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr EFI_GUID kGuidC = {0x2A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

class PlatformTest : public BoardTest {
protected:
  PlatformTest() { ArmStopHandler(); }

  // The handler throws instead of returning, which carries control out of the service that stopped
  // the board and back to the test. Call this again after RestartBoard, before anything that may
  // stop the board.
  void ArmStopHandler()
  {
    B().SetStopHandler([](BoardStop S, EFI_RESET_TYPE T, EFI_STATUS Status) { throw StopSeen{S, T, Status}; });
  }

  // The table as an image finds it: in the system table's array.
  VOID *TableInSystemTable(const EFI_GUID &Guid)
  {
    VOID *Found = nullptr;
    // The search goes on after a match so that a GUID listed twice fails the test. A GUID that is
    // not listed gives null.
    size_t Matches = 0;
    for (UINTN Index = 0; Index < St()->NumberOfTableEntries; Index++) {
      if (SameGuid(St()->ConfigurationTable[Index].VendorGuid, Guid)) {
        Found = St()->ConfigurationTable[Index].VendorTable;
        Matches++;
      }
    }
    EXPECT_LE(Matches, 1u);
    return Found;
  }

  // Looks the table up in the system table at each call instead of keeping a pointer. The table
  // has to be present, because the result is dereferenced.
  const HOST_PLATFORM_TABLE &HostTable()
  {
    const auto *Table = static_cast<const HOST_PLATFORM_TABLE *>(TableInSystemTable(gHostPlatformTableGuid));
    EXPECT_NE(Table, nullptr);
    return *Table;
  }

  DXE_SERVICES &Dxe() { return *static_cast<DXE_SERVICES *>(TableInSystemTable(gEfiDxeServicesTableGuid)); }

  // Lets Ticks pass on the manual clock and delivers the timers; the stop, if any.
  std::optional<StopSeen> Pass(UINT64 Ticks)
  {
    // The clock has to move before Tick, which then finds the timers that have become due. A stop
    // raised by one of them passes through Tick as an exception.
    B().Clock().Advance(Ticks);
    try {
      B().Events().Tick();
    } catch (const StopSeen &Seen) {
      return Seen;
    }
    return std::nullopt;
  }

  // One record of the HOB list. At points into the board's list itself, not a copy, so walk the
  // list again after adding records.
  struct Hob {
    UINT16 Type;
    UINT16 Length;
    const UINT8 *At;
  };
  std::vector<Hob> WalkHobs()
  {
    std::vector<Hob> Hobs;
    const auto *Cursor = static_cast<const UINT8 *>(TableInSystemTable(gEfiHobListGuid));
    // Ends after 64 records at the latest, so a list without an end marker cannot keep the test
    // running. A missing list gives an empty result.
    for (int Guard = 0; Cursor != nullptr && Guard < 64; Guard++) {
      const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Cursor);
      // The record is stored before the end check, so the end marker is part of the result: a list
      // with nothing added has two records.
      Hobs.push_back({Header->HobType, Header->HobLength, Cursor});
      // A length shorter than the header also ends the walk. With a length of 0 the cursor would
      // stay on the same record.
      if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
        break;
      }
      Cursor += Header->HobLength;
    }
    return Hobs;
  }
};

// Runs the steps in order on one board, each starting from the state the one before it left, so
// rows cannot be moved or dropped without changing the expected values after them.
TEST_F(PlatformTest, ConfigurationTablesAreAddedReplacedAndDeletedInTheSystemTable)
{
  // The tables' contents are never read. The three variables just provide distinct addresses that
  // can be told apart in the array.
  static int TableA;
  static int TableB;
  static int TableC;
  struct Step {
    const EFI_GUID *Guid;
    VOID *Table;
    EFI_STATUS Expected;
    UINTN Added; // entries beyond the board's own
    VOID *A;     // what the table of kGuidA is afterwards
    VOID *B;
  };
  // The third row installs kGuidA again with another table: the entry is replaced, so the count
  // stays at 2. A null table deletes, and deleting a GUID that is not there gives EFI_NOT_FOUND
  // and changes nothing.
  const Step Steps[] = {
      {&kGuidA, &TableA, EFI_SUCCESS, 1, &TableA, nullptr},
      {&kGuidB, &TableB, EFI_SUCCESS, 2, &TableA, &TableB},
      {&kGuidA, &TableC, EFI_SUCCESS, 2, &TableC, &TableB},
      {&kGuidC, nullptr, EFI_NOT_FOUND, 2, &TableC, &TableB},
      {&kGuidA, nullptr, EFI_SUCCESS, 1, nullptr, &TableB},
      {&kGuidA, nullptr, EFI_NOT_FOUND, 1, nullptr, &TableB},
      {nullptr, &TableA, EFI_INVALID_PARAMETER, 1, nullptr, &TableB},
      {&kGuidA, &TableA, EFI_SUCCESS, 2, &TableA, &TableB},
      {&kGuidB, nullptr, EFI_SUCCESS, 1, &TableA, nullptr},
  };
  // Counting the board's own entries first lets the steps hold however many tables the board
  // publishes.
  const UINTN Own = St()->NumberOfTableEntries;
  VOID *const HobList = TableInSystemTable(gEfiHobListGuid);
  for (size_t Index = 0; Index < std::size(Steps); Index++) {
    const Step &S = Steps[Index];
    SCOPED_TRACE(testing::Message() << "step " << Index);
    EXPECT_EQ(Bs()->InstallConfigurationTable(S.Guid, S.Table), S.Expected);
    EXPECT_EQ(St()->NumberOfTableEntries, Own + S.Added);
    EXPECT_EQ(TableInSystemTable(kGuidA), S.A);
    EXPECT_EQ(TableInSystemTable(kGuidB), S.B);
    EXPECT_EQ(TableInSystemTable(kGuidC), nullptr);
    EXPECT_EQ(B().Platform().FindConfigurationTable(kGuidA), S.A);
    EXPECT_EQ(B().Platform().FindConfigurationTable(kGuidB), S.B);
    // The board's own tables stay where they were.
    EXPECT_EQ(TableInSystemTable(gEfiHobListGuid), HobList);
    // The entry count is a field of the system table, so an install or delete that changes it
    // makes the old CRC stale. The check runs after failed steps as well.
    EXPECT_EQ(St()->Hdr.CRC32, ExpectedHeaderCrc(*St()));
  }
}

// Context is the test's own counter, a local variable, so the event must be closed or the board
// restarted before that variable goes out of scope.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context)
{
  ++*static_cast<int *>(Context);
}

// The counter is read straight after each call, so the notification has to run before
// InstallConfigurationTable returns. Another GUID leaves it at 0, adding the table makes it 1 and
// deleting it makes it 2.
TEST_F(PlatformTest, InstallingATableSignalsTheEventGroupOfItsGuid)
{
  static int TableA;
  int Notified = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Notified, &kGuidA, &Event), EFI_SUCCESS);
  EXPECT_EQ(Bs()->InstallConfigurationTable(&kGuidB, &TableA), EFI_SUCCESS);
  EXPECT_EQ(Notified, 0);
  EXPECT_EQ(Bs()->InstallConfigurationTable(&kGuidA, &TableA), EFI_SUCCESS);
  EXPECT_EQ(Notified, 1);
  EXPECT_EQ(Bs()->InstallConfigurationTable(&kGuidA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Notified, 2);
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
}

TEST_F(PlatformTest, BoardTablesArePublishedWithValidHeaders)
{
  // These are assertions because Dxe() and HostTable() dereference what they find, so the test has
  // to end here if a table is missing.
  ASSERT_NE(TableInSystemTable(gHostPlatformTableGuid), nullptr);
  ASSERT_NE(TableInSystemTable(gEfiDxeServicesTableGuid), nullptr);
  ASSERT_NE(TableInSystemTable(gEfiHobListGuid), nullptr);
  const DXE_SERVICES &Services = Dxe();
  EXPECT_EQ(Services.Hdr.Signature, 0x565245535f455844ULL);
  EXPECT_EQ(Services.Hdr.HeaderSize, sizeof(DXE_SERVICES));
  EXPECT_EQ(Services.Hdr.CRC32, ExpectedHeaderCrc(Services));
  EXPECT_EQ(HostTable().Revision, static_cast<UINT32>(HOST_PLATFORM_TABLE_REVISION));
  EXPECT_EQ(St()->Hdr.CRC32, ExpectedHeaderCrc(*St()));
}

struct CrcCase {
  const char *Text;
  UINT32 Expected;
};

// Published CRC-32 results, the first being the usual check value. They tie both implementations
// to the standard, not just to each other.
constexpr CrcCase kCrcs[] = {
    {"123456789", 0xCBF43926},
    {"a", 0xE8B7BE43},
    {"abc", 0x352441C2},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339},
};

TEST_F(PlatformTest, Crc32MatchesKnownVectors)
{
  for (const CrcCase &Case : kCrcs) {
    SCOPED_TRACE(Case.Text);
    UINT32 Crc = 0;
    EXPECT_EQ(Bs()->CalculateCrc32(Case.Text, std::strlen(Case.Text), &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, Case.Expected);
    // Checking the reference here as well is what lets the other tests rely on it for data with no
    // published result.
    EXPECT_EQ(ReferenceCrc(Case.Text, std::strlen(Case.Text)), Case.Expected);
  }
  std::vector<UINT8> Block(4096);
  for (size_t Index = 0; Index < Block.size(); Index++) {
    // The multiplier is odd, so the bytes run through all 256 values before repeating, 16 times in
    // the block. The first values are 3, 10 and 17.
    Block[Index] = static_cast<UINT8>(Index * 7 + 3);
  }
  UINT32 Crc = 0;
  EXPECT_EQ(Bs()->CalculateCrc32(Block.data(), Block.size(), &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, ReferenceCrc(Block.data(), Block.size()));
}

// Eight bytes a step and the bytes left over agree with the plain byte loop for every
// length and every alignment of the data.
TEST_F(PlatformTest, Crc32MatchesTheByteLoopAtEveryLengthAndAlignment)
{
  std::vector<UINT8> Bytes(300);
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    // Index / 7 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is 36.
    // A step that took data from the wrong place is then more likely to show.
    Bytes[Index] = static_cast<UINT8>(Index * 131 + Index / 7);
  }
  // Eight neighbouring offsets cover every alignment within eight bytes, wherever the vector
  // itself starts.
  for (size_t Offset = 0; Offset < 8; Offset++) {
    // Length 0 is left out because the service refuses it. The assertions inside end the test at
    // the first mismatch, instead of listing up to 2372 of them.
    for (size_t Length = 1; Offset + Length <= Bytes.size(); Length++) {
      UINT32 Crc = 0;
      ASSERT_EQ(Bs()->CalculateCrc32(Bytes.data() + Offset, Length, &Crc), EFI_SUCCESS);
      ASSERT_EQ(Crc, ReferenceCrc(Bytes.data() + Offset, Length)) << "offset " << Offset << ", length " << Length;
    }
  }
}

TEST_F(PlatformTest, Crc32RefusesMissingDataSizeOrResult)
{
  const char Data[] = "x";
  // A recognisable starting value shows at the end that the refused calls did not write a result.
  UINT32 Crc = 0x12345678;
  EXPECT_EQ(Bs()->CalculateCrc32(nullptr, 1, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->CalculateCrc32(Data, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->CalculateCrc32(Data, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Crc, 0x12345678u);
}

// Destination and Source are offsets into one 32-byte buffer, so Source + Length and Destination +
// Length must not exceed 32.
struct CopyCase {
  const char *Name;
  size_t Destination;
  size_t Source;
  size_t Length;
};

constexpr CopyCase kCopies[] = {
    {"disjoint", 20, 0, 8},
    {"overlap, destination above", 4, 0, 16},
    {"overlap, destination below", 0, 4, 16},
    {"same place", 5, 5, 10},
    {"nothing", 3, 9, 0},
};

TEST_F(PlatformTest, CopyMemIsSafeForOverlappingBuffers)
{
  for (const CopyCase &Case : kCopies) {
    SCOPED_TRACE(Case.Name);
    std::array<UINT8, 32> Buffer{};
    for (size_t Index = 0; Index < Buffer.size(); Index++) {
      // Each byte gets a different value, 1 to 32, so a byte copied from the wrong place is
      // noticed.
      Buffer[Index] = static_cast<UINT8>(Index + 1);
    }
    std::array<UINT8, 32> Expected = Buffer;
    // The expected result goes through a separate copy of the source, so overlap cannot affect it.
    // For destination 4 and source 0, a plain forward loop would put 1 in byte 8, because byte 4
    // was already overwritten; the right value is 5.
    const std::vector<UINT8> Source(Buffer.begin() + Case.Source, Buffer.begin() + Case.Source + Case.Length);
    std::copy(Source.begin(), Source.end(), Expected.begin() + Case.Destination);
    Bs()->CopyMem(Buffer.data() + Case.Destination, Buffer.data() + Case.Source, Case.Length);
    EXPECT_EQ(Buffer, Expected);
  }
}

TEST_F(PlatformTest, SetMemFillsExactlyTheRange)
{
  std::array<UINT8, 16> Buffer{};
  // The size comes before the value, the other way round from memset. Five bytes from offset 3 are
  // bytes 3 to 7, and the loop checks that their neighbours stay 0.
  Bs()->SetMem(Buffer.data() + 3, 5, 0xEE);
  for (size_t Index = 0; Index < Buffer.size(); Index++) {
    EXPECT_EQ(Buffer[Index], Index >= 3 && Index < 8 ? 0xEE : 0) << Index;
  }
  Bs()->SetMem(Buffer.data(), 0, 0x11);
  EXPECT_EQ(Buffer[0], 0);
}

// The high 32 bits are kept across restarts and the low 32 bits start again from 0. If the first
// count has high part 1, the restart gives 2, the runtime call gives 3 and the last restart gives
// 4, so no count is handed out twice.
TEST_F(PlatformTest, MonotonicCountGoesUpWithinARunAndAcrossRestarts)
{
  UINT64 First = 0;
  UINT64 Second = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  EXPECT_NE(First >> 32, 0u);

  RestartBoard();
  ArmStopHandler();
  UINT64 AfterRestart = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&AfterRestart), EFI_SUCCESS);
  EXPECT_EQ(AfterRestart >> 32, (First >> 32) + 1);
  EXPECT_EQ(AfterRestart & 0xFFFFFFFF, 0u);

  UINT32 High = 0;
  ASSERT_EQ(Rt()->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  EXPECT_EQ(High, (AfterRestart >> 32) + 1);
  UINT64 AfterHigh = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&AfterHigh), EFI_SUCCESS);
  // The runtime call moves the boot-time counter too: the next full count carries the high part
  // just returned.
  EXPECT_EQ(AfterHigh >> 32, High);
  EXPECT_GT(AfterHigh, AfterRestart);

  // The high part taken at run time is kept too.
  RestartBoard();
  ArmStopHandler();
  UINT64 Last = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&Last), EFI_SUCCESS);
  EXPECT_EQ(Last >> 32, static_cast<UINT64>(High) + 1);
}

TEST_F(PlatformTest, LowCountCarriesIntoTheKeptHighCount)
{
  constexpr UINT64 kHigh = 0x1234;
  // The value set is the next one handed out, so the carry comes at the third call: 0x1234 with
  // low part FFFFFFFE, then FFFFFFFF, then 0x1235 with low part 0.
  ASSERT_EQ(B().Platform().SetMonotonicCount((kHigh << 32) | 0xFFFFFFFE), EFI_SUCCESS);
  const UINT64 Expected[] = {(kHigh << 32) | 0xFFFFFFFE, (kHigh << 32) | 0xFFFFFFFF, (kHigh + 1) << 32,
                             ((kHigh + 1) << 32) | 1};
  for (const UINT64 Want : Expected) {
    UINT64 Count = 0;
    ASSERT_EQ(Bs()->GetNextMonotonicCount(&Count), EFI_SUCCESS);
    EXPECT_EQ(Count, Want);
  }
  RestartBoard();
  ArmStopHandler();
  UINT64 Count = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&Count), EFI_SUCCESS);
  // The restart takes 0x1236, which shows that the carry to 0x1235 was stored. If 0x1234 were
  // still in the file, the restart would hand out 0x1235 again.
  EXPECT_EQ(Count, (kHigh + 2) << 32);
}

TEST_F(PlatformTest, DamagedCounterFileIsReplacedAtStart)
{
  const std::filesystem::path File = StateDir() / "MonotonicCounter";
  // Makes sure the board does keep its counter under this name. Otherwise the test would damage a
  // file that nothing reads.
  ASSERT_TRUE(std::filesystem::exists(File));
  {
    // The inner block closes the stream, so the text is in the file before the board restarts and
    // reads it.
    std::ofstream Out(File, std::ios::trunc);
    Out << "not a number";
  }
  testing::internal::CaptureStderr();
  RestartBoard();
  const std::string Err = testing::internal::GetCapturedStderr();
  ArmStopHandler();
  EXPECT_EQ(LineCount(Err), 1u) << Err;
  UINT64 Count = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&Count), EFI_SUCCESS);
  EXPECT_NE(Count >> 32, 0u);
  // The next start goes on from the rewritten file, and nothing is left beside it.
  RestartBoard();
  ArmStopHandler();
  UINT64 Next = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&Next), EFI_SUCCESS);
  EXPECT_EQ(Next >> 32, (Count >> 32) + 1);
  size_t Files = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(StateDir())) {
    // Searching from position 0 matches names that begin with MonotonicCounter, so a temporary
    // file with a suffix would be counted too and make the total 2.
    Files += Entry.path().filename().string().rfind("MonotonicCounter", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(Files, 1u);
}

TEST_F(PlatformTest, MonotonicCountersRefuseMissingResults)
{
  EXPECT_EQ(Bs()->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

struct WatchdogCase {
  UINTN Timeout; // seconds
  UINT64 Code;
};

constexpr WatchdogCase kWatchdogs[] = {{1, 0}, {5, 0x10000}, {300, 0xFFFF}};

TEST_F(PlatformTest, WatchdogResetsTheBoardWhenItExpires)
{
  for (const WatchdogCase &Case : kWatchdogs) {
    SCOPED_TRACE(Case.Timeout);
    ASSERT_EQ(Bs()->SetWatchdogTimer(Case.Timeout, Case.Code, 0, nullptr), EFI_SUCCESS);
    // One tick short of the timeout nothing may happen, and the single tick after it has to stop
    // the board. For 5 seconds that is 49,999,999 ticks and then 1.
    EXPECT_FALSE(Pass(Case.Timeout * kSecond - 1));
    testing::internal::CaptureStderr();
    const auto Stop = Pass(1);
    const std::string Err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(Stop);
    EXPECT_EQ(Stop->Stop, BoardStop::Reset);
    EXPECT_EQ(Stop->Type, EfiResetCold);
    EXPECT_EQ(Stop->Status, EFI_TIMEOUT);
    EXPECT_EQ(LineCount(Err), 1u) << Err;
    EXPECT_NE(Err.find("watchdog"), std::string::npos) << Err;
    // A stopped board does not run on; the next case starts a fresh one.
    RestartBoard();
    ArmStopHandler();
  }
}

TEST_F(PlatformTest, WatchdogReportsTheCallersDescription)
{
  const CHAR16 Text[] = u"boot option 0003";
  // The size is in bytes and includes the terminator: 17 characters of two bytes make 34. The cast
  // is needed because the service takes a pointer to non-const data.
  ASSERT_EQ(Bs()->SetWatchdogTimer(2, 0x10001, sizeof(Text), const_cast<CHAR16 *>(Text)), EFI_SUCCESS);
  testing::internal::CaptureStderr();
  const auto Stop = Pass(2 * kSecond);
  const std::string Err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(Stop);
  EXPECT_NE(Err.find("boot option 0003"), std::string::npos) << Err;
  EXPECT_NE(Err.find("0x10001"), std::string::npos) << Err;
}

TEST_F(PlatformTest, WatchdogDisarmedOrRearmedDoesNotFireEarly)
{
  // Disarmed before it expires.
  ASSERT_EQ(Bs()->SetWatchdogTimer(1, 0, 0, nullptr), EFI_SUCCESS);
  // A timeout of 0 disarms the watchdog, so the three seconds that follow pass the old deadline
  // without a stop.
  ASSERT_EQ(Bs()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Pass(3 * kSecond));

  // Rearming starts the countdown again.
  ASSERT_EQ(Bs()->SetWatchdogTimer(2, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Pass(kSecond + kSecond / 2));
  ASSERT_EQ(Bs()->SetWatchdogTimer(2, 0, 0, nullptr), EFI_SUCCESS);
  // Three seconds have now passed since the first arming, beyond its deadline of 2. The second
  // arming at 1.5 seconds moved the deadline to 3.5, so nothing may fire yet.
  EXPECT_FALSE(Pass(kSecond + kSecond / 2));
  ASSERT_EQ(Bs()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);

  // A timeout too long for the clock does not wrap into a short one.
  ASSERT_EQ(Bs()->SetWatchdogTimer(MAX_UINTN, 0, 0, nullptr), EFI_SUCCESS);
  // In plain 64-bit arithmetic, MAX_UINTN seconds times 10,000,000 wraps to 10,000,000 below zero.
  // Added to the current time, that is a deadline one second in the past, which would fire at the
  // first tick.
  EXPECT_FALSE(Pass(1000000 * kSecond));
  ASSERT_EQ(Bs()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
}

TEST_F(PlatformTest, RearmedWatchdogFiresAfterTheNewTimeout)
{
  ASSERT_EQ(Bs()->SetWatchdogTimer(2, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Pass(kSecond + kSecond / 2));
  ASSERT_EQ(Bs()->SetWatchdogTimer(2, 0, 0, nullptr), EFI_SUCCESS);
  testing::internal::CaptureStderr();
  // The time is counted from the second arming, so the 1.5 seconds already spent do not shorten
  // it.
  EXPECT_FALSE(Pass(2 * kSecond - 1));
  const auto Stop = Pass(1);
  // The captured text is dropped here. Capturing just keeps the expected report out of the test's
  // output.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(Stop);
  EXPECT_EQ(Stop->Status, EFI_TIMEOUT);
}

struct ResetCase {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  BoardStop Expected;
};

// The reset type alone decides the kind of stop: a shutdown powers off even with an error status,
// and the other types reset. The status is passed on unchanged.
constexpr ResetCase kResets[] = {
    {EfiResetCold, EFI_SUCCESS, BoardStop::Reset},
    {EfiResetWarm, EFI_SUCCESS, BoardStop::Reset},
    {EfiResetShutdown, EFI_SUCCESS, BoardStop::PowerOff},
    {EfiResetShutdown, EFI_DEVICE_ERROR, BoardStop::PowerOff},
    {EfiResetPlatformSpecific, EFI_ABORTED, BoardStop::Reset},
};

TEST_F(PlatformTest, ResetSystemSignalsTheResetGroupAndStopsTheBoard)
{
  for (const ResetCase &Case : kResets) {
    SCOPED_TRACE(testing::Message() << "type " << Case.Type);
    int Notified = 0;
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(
        Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Notified, &gEfiEventResetSystemGuid, &Event),
        EFI_SUCCESS);
    std::optional<StopSeen> Seen;
    try {
      // The handler's exception is the way out of this call. If the service returned instead, Seen
      // would stay empty and the assertion below would fail.
      Rt()->ResetSystem(Case.Type, Case.Status, 0, nullptr);
    } catch (const StopSeen &Stop) {
      Seen = Stop;
    }
    ASSERT_TRUE(Seen);
    EXPECT_EQ(Seen->Stop, Case.Expected);
    EXPECT_EQ(Seen->Type, Case.Type);
    EXPECT_EQ(Seen->Status, Case.Status);
    // The handler leaves by throwing, so the reset group must be signalled before the board is
    // stopped for this count to be 1.
    EXPECT_EQ(Notified, 1);
    RestartBoard();
    ArmStopHandler();
  }
}

TEST_F(PlatformTest, UnsupportedRuntimeServicesSaySo)
{
  VOID *Pointer = nullptr;
  UINT64 MaxSize = 0;
  EFI_RESET_TYPE Type = EfiResetCold;
  EXPECT_EQ(Rt()->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt()->ConvertPointer(0, &Pointer), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt()->UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt()->QueryCapsuleCapabilities(nullptr, 0, &MaxSize, &Type), EFI_UNSUPPORTED);
}

TEST_F(PlatformTest, HobListStartsWithTheHandOffAndEnds)
{
  const auto Hobs = WalkHobs();
  // With nothing added, the list is the hand-off record followed by the end marker.
  ASSERT_EQ(Hobs.size(), 2u);
  ASSERT_EQ(Hobs[0].Type, EFI_HOB_TYPE_HANDOFF);
  ASSERT_EQ(Hobs[0].Length, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  const auto *Handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs[0].At);
  EXPECT_EQ(Handoff->Version, static_cast<UINT32>(EFI_HOB_HANDOFF_TABLE_VERSION));
  EXPECT_EQ(Handoff->BootMode, static_cast<EFI_BOOT_MODE>(BOOT_WITH_FULL_CONFIGURATION));
  EXPECT_EQ(Handoff->EfiMemoryBottom, Memory::kHeapBase);
  EXPECT_EQ(Handoff->EfiMemoryTop, Memory::kHeapBase + Memory::kHeapSize);
  // The hand-off record holds the address of the end marker itself, not of the byte after it.
  EXPECT_EQ(Handoff->EfiEndOfHobList, reinterpret_cast<uintptr_t>(Hobs[1].At));
  EXPECT_EQ(Hobs[1].Type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(Hobs[1].Length, sizeof(EFI_HOB_GENERIC_HEADER));
  // The boot mode sits where the firmware reads it: byte 12 of the list.
  UINT32 BootMode = 0xFF;
  // Byte 12 follows from the layout: the generic header takes 8 bytes and the version 4.
  std::memcpy(&BootMode, Hobs[0].At + 12, sizeof(BootMode));
  EXPECT_EQ(BootMode, 0u);
}

TEST_F(PlatformTest, GuidHobsAreAddedInOrderInPageHeapMemory)
{
  struct Added {
    const EFI_GUID *Guid;
    std::vector<UINT8> Data;
  };
  // The sizes cover rounding and growth. With the 24 bytes of header and GUID, 5 data bytes make
  // 29, rounded up to 32; no data makes 24, 20 makes 48, and 5000 makes 5024, more than one 4 KiB
  // page.
  const Added Records[] = {
      {&kGuidA, {1, 2, 3, 4, 5}},
      {&kGuidB, {}},
      {&kGuidA, std::vector<UINT8>(20, 0x9C)},
      {&kGuidC, std::vector<UINT8>(5000, 0x42)},
  };
  for (const Added &Record : Records) {
    B().Platform().AddGuidHob(*Record.Guid, Record.Data.data(), Record.Data.size());
  }
  const auto Hobs = WalkHobs();
  ASSERT_EQ(Hobs.size(), std::size(Records) + 2);
  EXPECT_EQ(Hobs.front().Type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Hobs.back().Type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  const auto *Handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs.front().At);
  // Adding records moves the end marker, so the address kept in the hand-off record has to follow
  // it.
  EXPECT_EQ(Handoff->EfiEndOfHobList, reinterpret_cast<uintptr_t>(Hobs.back().At));
  for (size_t Index = 0; Index < std::size(Records); Index++) {
    SCOPED_TRACE(Index);
    const Hob &H = Hobs[Index + 1];
    const Added &Record = Records[Index];
    EXPECT_EQ(H.Type, EFI_HOB_TYPE_GUID_EXTENSION);
    EXPECT_EQ(H.Length % 8, 0u);
    EXPECT_GE(H.Length, 24 + Record.Data.size());
    // Together with the two checks above, this allows just the least padding that reaches a
    // multiple of 8, at most 7 bytes.
    EXPECT_LT(H.Length, 24 + Record.Data.size() + 8);
    const auto *Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(H.At);
    EXPECT_TRUE(SameGuid(Guid->Name, *Record.Guid));
    EXPECT_TRUE(std::equal(Record.Data.begin(), Record.Data.end(), H.At + 24));
  }
  // The list lives in pages of the heap, below 4 GiB.
  const auto List = reinterpret_cast<uintptr_t>(Hobs.front().At);
  EXPECT_GE(List, Memory::kHeapBase);
  EXPECT_LT(reinterpret_cast<uintptr_t>(Hobs.back().At), Memory::kHeapBase + Memory::kHeapSize);
  const auto Held = B().Memory().RecordsOf(B().Images().BoardImage());
  // One page allocation owned by the board must start at the list and reach past the end marker,
  // whose header takes the last 8 bytes.
  EXPECT_TRUE(std::any_of(Held.begin(), Held.end(), [&](const Memory::Record &R) {
    return R.IsPages && R.Address == List && R.Type == EfiBootServicesData &&
           R.Size >= reinterpret_cast<uintptr_t>(Hobs.back().At) + 8 - List;
  }));
}

TEST_F(PlatformTest, OversizedGuidHobIsRefusedAndTheListKept)
{
  const VOID *Before = TableInSystemTable(gEfiHobListGuid);
  // With 24 bytes of header and GUID the record would be 0x10000 bytes long, one more than the
  // 16-bit length field can hold. Cut to 16 bits, the length would be 0.
  std::vector<UINT8> Data(0x10000 - 24, 0);
  testing::internal::CaptureStderr();
  B().Platform().AddGuidHob(kGuidA, Data.data(), Data.size());
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(LineCount(Err), 1u) << Err;
  EXPECT_EQ(TableInSystemTable(gEfiHobListGuid), Before);
  EXPECT_EQ(WalkHobs().size(), 2u);
  // The largest record that fits is taken.
  Data.resize(0xFFF8 - 24);
  // 0xFFF8 is the largest multiple of 8 that fits in the length field, so this is the exact upper
  // limit.
  B().Platform().AddGuidHob(kGuidA, Data.data(), Data.size());
  const auto Hobs = WalkHobs();
  ASSERT_EQ(Hobs.size(), 3u);
  EXPECT_EQ(Hobs[1].Length, 0xFFF8);
}

TEST_F(PlatformTest, DispatchRunsTheBoardsHook)
{
  EXPECT_EQ(Dxe().Dispatch(), EFI_NOT_FOUND);
  int Calls = 0;
  // The hook refers to the local Calls, so it must not run after the test body ends. Its status
  // changes from the first call to the second, which shows that Dispatch runs it each time and
  // passes its answer on.
  B().Platform().SetDispatchHook([&Calls] { return ++Calls == 1 ? EFI_SUCCESS : EFI_NOT_FOUND; });
  EXPECT_EQ(Dxe().Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(Dxe().Dispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(Calls, 2);
}

struct SpaceCase {
  UINT64 Address;
  EFI_STATUS Expected;
};

// The range includes its first byte and excludes its end: the last byte of the heap is found,
// while the next address and the one before the base are not.
constexpr SpaceCase kSpaces[] = {
    {Memory::kHeapBase, EFI_SUCCESS},
    {Memory::kHeapBase + 0x1234, EFI_SUCCESS},
    {Memory::kHeapBase + Memory::kHeapSize - 1, EFI_SUCCESS},
    {Memory::kHeapBase + Memory::kHeapSize, EFI_NOT_FOUND},
    {Memory::kHeapBase - 1, EFI_NOT_FOUND},
    {0, EFI_NOT_FOUND},
};

TEST_F(PlatformTest, MemorySpaceDescribesThePageHeapAsSystemMemory)
{
  for (const SpaceCase &Case : kSpaces) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Address);
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor{};
    ASSERT_EQ(Dxe().GetMemorySpaceDescriptor(Case.Address, &Descriptor), Case.Expected);
    if (Case.Expected != EFI_SUCCESS) {
      continue;
    }
    EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
    // The descriptor covers the whole heap whichever address inside it was asked for, so 0x1234
    // into the heap still gives the heap's base.
    EXPECT_EQ(Descriptor.BaseAddress, Memory::kHeapBase);
    EXPECT_EQ(Descriptor.Length, Memory::kHeapSize);
    EXPECT_NE(Descriptor.Capabilities & EFI_MEMORY_WB, 0u);
  }
  EXPECT_EQ(Dxe().GetMemorySpaceDescriptor(Memory::kHeapBase, nullptr), EFI_INVALID_PARAMETER);

  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  ASSERT_EQ(Dxe().GetMemorySpaceMap(&Count, &Map), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  ASSERT_NE(Map, nullptr);
  EXPECT_EQ(Map[0].GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(Map[0].BaseAddress, Memory::kHeapBase);
  EXPECT_EQ(Map[0].Length, Memory::kHeapSize);
  // The caller frees the map as pool.
  EXPECT_EQ(Bs()->FreePool(Map), EFI_SUCCESS);
  EXPECT_EQ(Dxe().GetMemorySpaceMap(nullptr, &Map), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformTest, OtherGcdServicesAreUnsupported)
{
  DXE_SERVICES &D = Dxe();
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR Io{};
  EFI_GCD_IO_SPACE_DESCRIPTOR *IoMap = nullptr;
  UINTN Count = 0;
  // Wrapping the calls gives services with different parameters one form to loop over. The lambdas
  // refer to the locals above, so they have to run within this test.
  const std::vector<std::function<EFI_STATUS()>> Calls = {
      [&] { return D.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x80000000, 0x1000, 0); },
      [&] {
        // The alignment is given as a power of two, so 12 asks for 4 KiB.
        return D.AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 12, 0x1000,
                                     &Address, nullptr, nullptr);
      },
      [&] { return D.FreeMemorySpace(Memory::kHeapBase, 0x1000); },
      [&] { return D.RemoveMemorySpace(Memory::kHeapBase, 0x1000); },
      [&] { return D.SetMemorySpaceAttributes(Memory::kHeapBase, 0x1000, EFI_MEMORY_UC); },
      [&] { return D.SetMemorySpaceCapabilities(Memory::kHeapBase, 0x1000, EFI_MEMORY_UC); },
      [&] { return D.AddIoSpace(EfiGcdIoTypeIo, 0, 0x100); },
      [&] {
        return D.AllocateIoSpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdIoTypeIo, 0, 1, &Address, nullptr, nullptr);
      },
      [&] { return D.FreeIoSpace(0, 1); },
      [&] { return D.RemoveIoSpace(0, 1); },
      [&] { return D.GetIoSpaceDescriptor(0, &Io); },
      [&] { return D.GetIoSpaceMap(&Count, &IoMap); },
  };
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    EXPECT_EQ(Calls[Index](), EFI_UNSUPPORTED) << "call " << Index;
  }
}

// The addresses expected in kUnmapped's report texts are written out for this base and size, so
// change them together.
constexpr UINT64 kRamBase = 0x20000000;
constexpr UINT64 kRamSize = 0x1000;

struct MmioCase {
  UINT64 Offset;
  UINT32 Width;
  UINT64 Value;
};

// The widths are the four that are accepted. Offset 0x11 is not aligned to its width, and the last
// row ends exactly at the end of the window.
constexpr MmioCase kMmio[] = {
    {0x0, 1, 0xA5},
    {0x11, 2, 0xBEEF},
    {0x100, 4, 0x12345678},
    {0x208, 8, 0x0123456789ABCDEFULL},
    {kRamSize - 8, 8, 0xFEDCBA9876543210ULL},
};

TEST_F(PlatformTest, MmioThroughTheTableReachesARamWindow)
{
  auto Ram = std::make_unique<RamRegion>("test RAM", kRamSize);
  // The plain pointer has to be taken before the region is moved into the bus, and it is good for
  // as long as the bus keeps the region.
  RamRegion *Window = Ram.get();
  ASSERT_TRUE(B().Bus().Map(kRamBase, std::move(Ram)));
  const HOST_PLATFORM_TABLE &Table = HostTable();
  for (const MmioCase &Case : kMmio) {
    SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << Case.Offset);
    ASSERT_EQ(Table.MmioWrite(kRamBase + Case.Offset, Case.Width, Case.Value), EFI_SUCCESS);
    for (UINT32 Byte = 0; Byte < Case.Width; Byte++) {
      // The lowest byte goes to the lowest address: writing 0xBEEF at 0x11 puts 0xEF at 0x11 and
      // 0xBE at 0x12. Looking into the region directly catches a byte order that reading back
      // would hide.
      EXPECT_EQ(Window->Data()[Case.Offset + Byte], static_cast<UINT8>(Case.Value >> (8 * Byte)));
    }
    UINT64 Read = 0;
    ASSERT_EQ(Table.MmioRead(kRamBase + Case.Offset, Case.Width, &Read), EFI_SUCCESS);
    EXPECT_EQ(Read, Case.Value);
  }
  UINT64 Read = 0;
  EXPECT_EQ(Table.MmioRead(kRamBase, 3, &Read), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table.MmioRead(kRamBase, 4, nullptr), EFI_INVALID_PARAMETER);
}

struct UnmappedCase {
  const char *Name;
  UINT64 Address;
  UINT32 Width;
  const char *Shown;
};

// The row that straddles the end has two bytes inside the window and two outside, and the whole
// access is refused. The space after 0x0 keeps that text from matching the start of a longer
// number.
constexpr UnmappedCase kUnmapped[] = {
    {"address zero", 0, 4, "0x0 "},
    {"just past the window", kRamBase + kRamSize, 1, "0x20001000"},
    {"straddling the window's end", kRamBase + kRamSize - 2, 4, "0x20000ffe"},
    {"below the window", kRamBase - 8, 8, "0x1ffffff8"},
};

TEST_F(PlatformTest, UnmappedMmioIsRefusedAndReportedOnce)
{
  ASSERT_TRUE(B().Bus().Map(kRamBase, std::make_unique<RamRegion>("test RAM", kRamSize)));
  const HOST_PLATFORM_TABLE &Table = HostTable();
  for (const UnmappedCase &Case : kUnmapped) {
    SCOPED_TRACE(Case.Name);
    UINT64 Value = 0x5555;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Table.MmioRead(Case.Address, Case.Width, &Value), EFI_NO_MAPPING);
    EXPECT_EQ(Table.MmioWrite(Case.Address, Case.Width, 1), EFI_NO_MAPPING);
    // The third access to the same address must stay silent like the second. The next row reports
    // again, so it is not a single report for the whole board.
    EXPECT_EQ(Table.MmioRead(Case.Address, Case.Width, &Value), EFI_NO_MAPPING);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(Err), 1u) << Err;
    EXPECT_NE(Err.find(Case.Shown), std::string::npos) << Err;
  }
}

TEST_F(PlatformTest, ProcessorRoutinesGoThroughTheBoard)
{
  const HOST_PLATFORM_TABLE &Table = HostTable();

  testing::internal::CaptureStderr();
  // With no hook set, a breakpoint is reported in one line and execution goes on. Once a hook is
  // set below, it is called.
  Table.CpuBreakpoint();
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(LineCount(Err), 1u) << Err;
  EXPECT_NE(Err.find("breakpoint in hostboard"), std::string::npos) << Err;

  int Breaks = 0;
  B().Platform().SetBreakpointHook([&Breaks] { Breaks++; });
  Table.CpuBreakpoint();
  EXPECT_EQ(Breaks, 1);

  // Going to TRUE, to FALSE and back covers both changes, whatever the mask was at the start.
  for (const BOOLEAN Masked : {TRUE, FALSE, TRUE}) {
    Table.SetInterruptMask(Masked);
    EXPECT_EQ(Table.GetInterruptMask(), Masked);
    EXPECT_EQ(B().Platform().InterruptsMasked(), Masked != FALSE);
  }

  std::optional<StopSeen> Seen;
  try {
    // The stop handler's exception is what ends this call. It arrives as Halted, distinct from a
    // reset or a power-off.
    Table.CpuDeadLoop();
  } catch (const StopSeen &Stop) {
    Seen = Stop;
  }
  ASSERT_TRUE(Seen);
  EXPECT_EQ(Seen->Stop, BoardStop::Halted);
}

} // namespace
} // namespace Host::Test
