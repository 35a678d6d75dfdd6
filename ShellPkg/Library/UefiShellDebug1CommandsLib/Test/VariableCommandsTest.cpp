// setvar's data items and attributes, and dmpstore's walk, save file and load: the
// variables read back through the runtime services, save files built and damaged here.
#include "Debug1Test.h"

#include "Faults.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The text below is this same GUID. In memory the first three fields are little-endian, so the
// leading bytes are 3C 2B 4A 5E 11 11 22 22, while the last eight stay in written order. The
// device path bytes expected for VenHw depend on that layout.
constexpr EFI_GUID kVendor = {0x5E4A2B3C, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr char16_t kVendorText[] = u"5E4A2B3C-1111-2222-3333-444455556666";

// One output character for each UTF-16 unit, with everything from 0x80 up turned into '?'. That is
// enough because the expected texts are plain ASCII, and a stray non-ASCII character still shows
// up as a mismatch.
std::string Utf8(const std::u16string &Text)
{
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? char(C) : '?';
  }
  return Out;
}

// Goes to the variable store and the host folder directly, not through the shell commands, so a
// command's effect is checked by something other than the command itself.
class VariableCommandsTest : public Debug1Test {
protected:
  // The variable's bytes, or nothing when it is absent.
  std::optional<std::string> Read(const std::u16string &Name, const EFI_GUID &Guid, UINT32 *Attributes = nullptr)
  {
    // A variable longer than this makes GetVariable fail with a buffer-too-small error, and the
    // caller then sees it as absent. Test data has to stay within 4096 bytes.
    UINT8 Data[4096];
    UINTN Size = sizeof(Data);
    UINT32 Attr = 0;
    // The runtime service takes a non-const GUID pointer, hence the local copy.
    EFI_GUID Copy = Guid;
    if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &Copy, &Attr, &Size, Data))) {
      return std::nullopt;
    }
    // Written only on success. Callers set their variable to 0 first so that a failed read can't
    // leave an undefined value to compare.
    if (Attributes != nullptr) {
      *Attributes = Attr;
    }
    // Built from the returned size, not from a terminator, so zero bytes inside the data are kept.
    return std::string(reinterpret_cast<char *>(Data), Size);
  }
  // Creates or replaces a variable without the shell. Bytes must not be empty, since a data size
  // of zero asks SetVariable to delete. A failed assertion leaves only this helper, and the
  // calling test goes on.
  void Write(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::string &Bytes)
  {
    EFI_GUID Copy = Guid;
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &Copy, Attributes, Bytes.size(),
                               const_cast<char *>(Bytes.data())),
              EFI_SUCCESS);
  }
  // Holds the text of the latest Run only, and reading it doesn't use it up. The exact comparisons
  // after a second or third Run in one test rely on this.
  std::string Out() const { return Utf8(StdOutText()); }
  std::string FileBytes(const std::string &Name) const
  {
    // Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string,
    // which ParseSaveFile accepts as valid with no records, so callers also check the record
    // count.
    std::ifstream In(Folder() / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
};

struct DataCase {
  // Passed as separate words; their bytes are joined in order into one value.
  std::vector<std::u16string> Items;
  std::optional<std::string> Bytes; // nothing: refused with 538 and 597
};

TEST_F(VariableCommandsTest, DataItemsGiveTheirBytes)
{
  // A 0x number is little-endian and widened to 1, 2, 4 or 8 bytes: 0x12345 needs three, so it
  // becomes 45 23 01 00, and seventeen digits are refused. Without a prefix, an even run of hex
  // digits is bytes in written order, while the odd ABC falls back to ASCII. A leading H, S, L or
  // P forces hex, ASCII, UTF-16 without terminator or device path, which is why Hello fails but
  // hello passes. The literal after \x01 is split because the escape would otherwise swallow the
  // a.
  const DataCase Cases[] = {
      {{u"=0x1"}, std::string("\x01", 1)},
      {{u"=0x123"}, std::string("\x23\x01", 2)},
      {{u"=0x12345"}, std::string("\x45\x23\x01\x00", 4)},
      {{u"=0x123456789"}, std::string("\x89\x67\x45\x23\x01\x00\x00\x00", 8)},
      {{u"=0x12345678901234567"}, std::nullopt},
      {{u"=0A0B"}, std::string("\x0A\x0B", 2)},
      {{u"=H0A0B"}, std::string("\x0A\x0B", 2)},
      {{u"=ABC"}, std::string("ABC")},
      {{u"=Hello"}, std::nullopt},
      {{u"=H123"}, std::nullopt},
      {{u"=0xZZ"}, std::nullopt},
      {{u"=hello"}, std::string("hello")},
      {{u"=SHello"}, std::string("Hello")},
      {{u"=Lab"}, std::string("a\0b\0", 4)},
      {{u"=0x01", u"=Lab"},
       std::string("\x01"
                   "a\0b\0",
                   5)},
      {{u"=PVenHw(5E4A2B3C-1111-2222-3333-444455556666)"},
       std::string("\x01\x04\x14\x00\x3C\x2B\x4A\x5E\x11\x11\x22\x22\x33\x33\x44\x44\x55\x55\x66\x66\x7F\xFF\x04\x00",
                   24)},
      {{u"=--VenHw(5E4A2B3C-1111-2222-3333-444455556666)"},
       std::string("\x01\x04\x14\x00\x3C\x2B\x4A\x5E\x11\x11\x22\x22\x33\x33\x44\x44\x55\x55\x66\x66\x7F\xFF\x04\x00",
                   24)},
      {{u"=P"}, std::nullopt},
      {{u"=Pbogus("}, std::nullopt},
      {{u"=P/,"}, std::nullopt},
      {{u"=PPci(0,1)/Pci(0x1c"}, std::string("\x01\x01\x06\x00\x01\x00\x7F\xFF\x04\x00", 10)},
      {{u"0x01"}, std::nullopt},
  };
  for (const DataCase &Case : Cases) {
    const std::string Label = Utf8(Case.Items[0]) + (Case.Items.size() > 1 ? " ..." : "");
    // The -bs flag is needed because each case creates the variable afresh, and a new variable
    // without attributes is refused.
    std::vector<std::u16string> Words = {u"setvar", u"Item", u"-guid", kVendorText, u"-bs"};
    Words.insert(Words.end(), Case.Items.begin(), Case.Items.end());
    const SHELL_STATUS Result = Run(Words);
    if (Case.Bytes.has_value()) {
      EXPECT_EQ(Result, SHELL_SUCCESS) << Label << Out();
      EXPECT_EQ(Read(u"Item", kVendor), Case.Bytes) << Label;
      EXPECT_EQ(Out(), "") << Label;
    } else {
      // Bad data is reported as access denied, not as an invalid parameter, because the command
      // ends in its general failure to set the variable.
      EXPECT_EQ(Result, SHELL_ACCESS_DENIED) << Label;
      EXPECT_THAT(Out(), HasSubstr("setvar: Invalid argument - '")) << Label << Out();
      EXPECT_THAT(Out(), HasSubstr("setvar: Unable to set - 5E4A2B3C-1111-2222-3333-444455556666 - Item")) << Label;
      EXPECT_EQ(Read(u"Item", kVendor), std::nullopt) << Label;
    }
    // Zero size and zero attributes delete the variable, so the next case can't find old bytes
    // where it expects none. The status is ignored because a refused case leaves nothing to
    // delete.
    EFI_GUID Guid = kVendor;
    gRT->SetVariable(const_cast<CHAR16 *>(u"Item"), &Guid, 0, 0, nullptr);
  }
}

// Compares the whole output, which fixes the order of the three messages. The middle one quotes
// the item without its equals sign.
TEST_F(VariableCommandsTest, DeviceErrorTextPrecedesTheInvalidArgument)
{
  EXPECT_EQ(Run({u"setvar", u"Item", u"-guid", kVendorText, u"=P"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "setvar: DevicePathFromText conversion was not successful.\r\n"
                   "setvar: Invalid argument - 'P'\r\n"
                   "setvar: Unable to set - 5E4A2B3C-1111-2222-3333-444455556666 - Item\r\n");
}

TEST_F(VariableCommandsTest, AttributesOfANewVariableComeFromTheFlagsAnExistingOneKeepsItsOwn)
{
  // The values combine NV 1, BS 2 and RT 4. Runtime access implies boot service access, so -rt
  // alone gives 4 + 2 = 0x6, and -nv with it gives 0x7.
  struct {
    std::vector<std::u16string> Flags;
    UINT32 Attributes;
  } const Cases[] = {
      {{u"-bs"}, 0x2},
      {{u"-rt"}, 0x6},
      {{u"-nv", u"-bs"}, 0x3},
      {{u"-nv", u"-rt"}, 0x7},
  };
  for (const auto &Case : Cases) {
    std::vector<std::u16string> Words = {u"setvar", u"Flags", u"-guid", kVendorText};
    Words.insert(Words.end(), Case.Flags.begin(), Case.Flags.end());
    Words.push_back(u"=01");
    EXPECT_EQ(Run(Words), SHELL_SUCCESS) << Out();
    UINT32 Attributes = 0;
    EXPECT_TRUE(Read(u"Flags", kVendor, &Attributes).has_value());
    EXPECT_EQ(Attributes, Case.Attributes);
    // An equals sign with no data deletes the variable. Without this step the next round would
    // meet an existing variable, which keeps its attributes, and the flags under test would have
    // no effect.
    EXPECT_EQ(Run({u"setvar", u"Flags", u"-guid", kVendorText, u"="}), SHELL_SUCCESS);
    EXPECT_EQ(Read(u"Flags", kVendor), std::nullopt);
  }

  // Stored as NV+BS. The later -rt would make it 0x6 if the flags counted, but only the data
  // changes and 0x3 stays.
  Write(u"Kept", kVendor, 0x3, "old");
  EXPECT_EQ(Run({u"setvar", u"Kept", u"-guid", kVendorText, u"-rt", u"=Snew"}), SHELL_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Read(u"Kept", kVendor, &Attributes), "new");
  EXPECT_EQ(Attributes, 0x3u);

  // No flags: attributes 0, which the store refuses for a new variable.
  EXPECT_EQ(Run({u"setvar", u"Bare", u"-guid", kVendorText, u"=01"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "setvar: Unable to set - 5E4A2B3C-1111-2222-3333-444455556666 - Bare\r\n");
}

TEST_F(VariableCommandsTest, ShowPrintsTheBytesAndAMissingVariableIsAccessDenied)
{
  // Stored under the global variable GUID because setvar falls back to it when -guid is absent.
  // The explicit length keeps the final zero byte, which must be printed as well.
  Write(u"Shown", gEfiGlobalVariableGuid, 0x7, std::string("\x01\xAB\x00", 3));
  EXPECT_EQ(Run({u"setvar", u"Shown"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C - Shown - 0003 Bytes\r\n01 AB 00 \r\n");
  EXPECT_EQ(Run({u"setvar", u"Absent"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "setvar: Unable to get - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - Absent\r\n");
}

TEST_F(VariableCommandsTest, SetVarArgumentErrors)
{
  // Each case must stop before anything is stored. The first bad GUID has one digit too many at
  // its end, so a parser that ignored the surplus would be caught.
  struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    std::string Text;
  } const Cases[] = {
      {{u"setvar"}, SHELL_INVALID_PARAMETER, "setvar: Too few arguments.\r\n"},
      {{u"setvar", u"X", u"-zz"}, SHELL_INVALID_PARAMETER, "setvar: Unknown flag - '-zz'\r\n"},
      {{u"setvar", u"X", u"-nv", u"-nv", u"=01"}, SHELL_INVALID_PARAMETER, "setvar: Duplicate flag - '-nv'\r\n"},
      {{u"setvar", u"X", u"-guid", u"5E4A2B3C-1111-2222-3333-4444555566667", u"=01"},
       SHELL_INVALID_PARAMETER,
       "setvar: Invalid argument - '5E4A2B3C-1111-2222-3333-4444555566667'\r\n"},
      {{u"setvar", u"X", u"-guid", u"nonsense", u"=01"},
       SHELL_INVALID_PARAMETER,
       "setvar: Invalid argument - 'nonsense'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Words), Case.Result) << Case.Text;
    EXPECT_EQ(Out(), Case.Text);
  }
  // The duplicate-flag case names no GUID, so a wrongly accepted set would land under the default
  // one.
  EXPECT_EQ(Read(u"X", gEfiGlobalVariableGuid), std::nullopt);
}

// An independent reader of the save file: records laid end to end, each CRC'd by zlib.
struct SavedRecord {
  // Kept without the terminator that the file stores.
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::string Data;
};

// Returns the records read before any damage, with Valid false if the remaining bytes can't hold a
// whole record. A wrong CRC doesn't clear Valid but fails the running test through EXPECT_EQ.
std::vector<SavedRecord> ParseSaveFile(const std::string &File, bool *Valid)
{
  std::vector<SavedRecord> Records;
  size_t Position = 0;
  *Valid = true;
  while (Position < File.size()) {
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    if (File.size() - Position < 8) {
      *Valid = false;
      return Records;
    }
    std::memcpy(&NameSize, File.data() + Position, 4);
    std::memcpy(&DataSize, File.data() + Position + 4, 4);
    // The 32 covers two sizes (8), GUID (16), attributes (4) and CRC (4). First with data one has
    // 12 name bytes and 3 data bytes, so 47 in all: GUID at 20, attributes at 36, data at 40, CRC
    // at 43. The cast makes the sum in size_t instead of 32 bits.
    const size_t Length = size_t(NameSize) + DataSize + 32;
    if (File.size() - Position < Length) {
      *Valid = false;
      return Records;
    }
    const auto *Bytes = reinterpret_cast<const unsigned char *>(File.data() + Position);
    UINT32 Crc = 0;
    std::memcpy(&Crc, Bytes + Length - 4, 4);
    // The checksum covers everything before itself, the two size fields included.
    EXPECT_EQ(Crc, crc32(0, Bytes, Length - 4));
    SavedRecord Record;
    // NameSize is in bytes and counts the terminator: 12 / 2 - 1 gives the five characters of
    // First.
    Record.Name.assign(reinterpret_cast<const char16_t *>(Bytes + 8), NameSize / 2 - 1);
    std::memcpy(&Record.Guid, Bytes + 8 + NameSize, 16);
    std::memcpy(&Record.Attributes, Bytes + 24 + NameSize, 4);
    Record.Data.assign(reinterpret_cast<const char *>(Bytes + 28 + NameSize), DataSize);
    Records.push_back(Record);
    Position += Length;
  }
  return Records;
}

// Builds one record in the layout ParseSaveFile reads, so that load can be tested without save.
// Records are joined by plain concatenation, as the file has no header or count.
std::string MakeRecord(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::string &Data)
{
  std::string Record;
  const UINT32 NameSize = UINT32((Name.size() + 1) * 2);
  const UINT32 DataSize = UINT32(Data.size());
  Record.append(reinterpret_cast<const char *>(&NameSize), 4);
  Record.append(reinterpret_cast<const char *>(&DataSize), 4);
  // Copies the terminator too, which c_str() guarantees and NameSize includes.
  Record.append(reinterpret_cast<const char *>(Name.c_str()), NameSize);
  Record.append(reinterpret_cast<const char *>(&Guid), 16);
  Record.append(reinterpret_cast<const char *>(&Attributes), 4);
  Record += Data;
  // Has to be taken before the CRC is appended, as the checksum doesn't cover its own four bytes.
  const UINT32 Crc = crc32(0, reinterpret_cast<const unsigned char *>(Record.data()), Record.size());
  Record.append(reinterpret_cast<const char *>(&Crc), 4);
  return Record;
}

TEST_F(VariableCommandsTest, SaveWritesReverseEnumerationOrderWithZlibCrcsAndLoadSetsThemInFileOrder)
{
  Write(u"First", kVendor, 0x7, "one");
  Write(u"Second", kVendor, 0x3, std::string("\x00\x02", 2));
  Write(u"Third", kVendor, 0x7, std::string(300, 'x'));
  // Far longer than the new content, which is 47 + 48 + 344 = 439 bytes. If save overwrote without
  // truncating, the leftover letters would be read as huge sizes and the parse would fail.
  PutFile(u"fs0:", "old.bin", std::string(5000, 'o'));
  EXPECT_EQ(Run({u"dmpstore", u"-guid", kVendorText, u"-s", u"old.bin"}), SHELL_SUCCESS) << Out();
  EXPECT_THAT(Out(), HasSubstr("Save variable to file: old.bin.\r\n"));
  EXPECT_THAT(Out(), HasSubstr("Variable NV+BS '5E4A2B3C-1111-2222-3333-444455556666:Second' DataSize = 0x02\r\n"));

  bool Valid = false;
  const std::vector<SavedRecord> Records = ParseSaveFile(FileBytes("old.bin"), &Valid);
  ASSERT_TRUE(Valid);
  ASSERT_EQ(Records.size(), 3u);
  // The enumeration order, independently, reversed.
  std::vector<std::u16string> Enumerated;
  // An empty name starts the enumeration. After that, each call reads the previous name and GUID
  // from these buffers and replaces them, so neither may be changed between calls.
  CHAR16 Name[256] = u"";
  EFI_GUID Guid = {};
  while (TRUE) {
    // Reset on every pass because the call overwrites it with the size of the name it returned.
    UINTN Size = sizeof(Name);
    if (EFI_ERROR(gRT->GetNextVariableName(&Size, Name, &Guid))) {
      break;
    }
    if (CompareGuid(&Guid, &kVendor)) {
      // Inserting at the front reverses the order, which is how the records are expected in the
      // file.
      Enumerated.insert(Enumerated.begin(), Name);
    }
  }
  for (size_t Index = 0; Index < Records.size(); Index++) {
    EXPECT_EQ(Records[Index].Name, Enumerated[Index]);
    EXPECT_TRUE(CompareGuid(&Records[Index].Guid, &kVendor));
    UINT32 Attributes = 0;
    // The variables are still in the store here, so each record is compared with the live value
    // and attributes.
    EXPECT_EQ(Read(Records[Index].Name, kVendor, &Attributes), Records[Index].Data);
    EXPECT_EQ(Attributes, Records[Index].Attributes);
  }

  // Empties the store of these variables, so the values read after the load can only have come
  // from the file.
  EXPECT_EQ(Run({u"dmpstore", u"-guid", kVendorText, u"-d"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Delete variable '5E4A2B3C-1111-2222-3333-444455556666:Third': Success\r\n"));
  EXPECT_EQ(Read(u"First", kVendor), std::nullopt);

  // Needs -all: without it load takes only records under the global variable GUID, and these three
  // belong to kVendor.
  EXPECT_EQ(Run({u"dmpstore", u"-all", u"-l", u"old.bin"}), SHELL_SUCCESS) << Out();
  EXPECT_THAT(Out(), HasSubstr("Load and set variables from file: old.bin.\r\n"));
  EXPECT_EQ(Read(u"First", kVendor), "one");
  EXPECT_EQ(Read(u"Second", kVendor), std::string("\x00\x02", 2));
  EXPECT_EQ(Read(u"Third", kVendor), std::string(300, 'x'));
  // Loaded in file order: the first record's line comes first.
  const std::string Text = Out();
  // The colon and closing quote tie each search to the name within a variable's line, so other
  // text can't match by accident.
  EXPECT_LT(Text.find(":" + Utf8(Records[0].Name) + "'"), Text.find(":" + Utf8(Records[2].Name) + "'"));
}

TEST_F(VariableCommandsTest, LoadWithoutAllSetsOnlyTheGlobalGuidsRecords)
{
  // The record to be skipped comes first, which shows that passing over one doesn't end the load.
  const std::string File =
      MakeRecord(u"Other", kVendor, 0x3, "a") + MakeRecord(u"Mine", gEfiGlobalVariableGuid, 0x3, "b");
  PutFile(u"fs0:", "two.bin", File);
  EXPECT_EQ(Run({u"dmpstore", u"-l", u"two.bin"}), SHELL_SUCCESS) << Out();
  EXPECT_EQ(Read(u"Mine", gEfiGlobalVariableGuid), "b");
  EXPECT_EQ(Read(u"Other", kVendor), std::nullopt);
  // With -all the GUID no longer filters, and the name pattern alone picks the record.
  EXPECT_EQ(Run({u"dmpstore", u"Oth*", u"-all", u"-l", u"two.bin"}), SHELL_SUCCESS) << Out();
  EXPECT_EQ(Read(u"Other", kVendor), "a");
}

TEST_F(VariableCommandsTest, DamagedSaveFilesAreRefusedWholeAndNothingIsSet)
{
  // Put in front of the damage in each case. A load that set variables while still reading would
  // leave Good behind, so its absence shows that the whole file is checked first.
  const std::string Good = MakeRecord(u"Good", gEfiGlobalVariableGuid, 0x3, "data");
  const std::string Last = MakeRecord(u"Last", gEfiGlobalVariableGuid, 0x3, "tail");
  // Changes only the two size fields; the stored CRC stays as it was.
  auto WithSizes = [](std::string Record, UINT32 NameSize, UINT32 DataSize) {
    std::memcpy(Record.data(), &NameSize, 4);
    std::memcpy(Record.data() + 4, &DataSize, 4);
    return Record;
  };
  // Renews the CRC over all but the last four bytes, so that Unterminated is refused for its name
  // and not for its checksum.
  auto Recrc = [](std::string Record) {
    const UINT32 Crc = crc32(0, reinterpret_cast<const unsigned char *>(Record.data()), Record.size() - 4);
    std::memcpy(Record.data() + Record.size() - 4, &Crc, 4);
    return Record;
  };
  std::string BadCrc = Last;
  // Flips one bit of the stored CRC and leaves the content intact.
  BadCrc[BadCrc.size() - 1] ^= 1;
  std::string Unterminated = Last;
  // Eight bytes of sizes, then four characters of two bytes each, put the terminator at offset 16.
  // Changing its low byte turns it into the character X.
  Unterminated[8 + 8] = 'X'; // the terminator of "Last"
  Unterminated = Recrc(Unterminated);
  // The two sizes of 0xFFFFFFF0 are chosen for overflow: with the fixed 32 added, a 32-bit sum
  // wraps to exactly 0 and would seem to fit the file.
  struct {
    const char *Label;
    std::string File;
  } const Cases[] = {
      {"bad CRC", Good + BadCrc},
      {"trailing bytes", Good + Last + "zz"},
      {"last record cut", Good + Last.substr(0, Last.size() - 3)},
      {"only the sizes", Good + Last.substr(0, 8)},
      {"half a size", Good + Last.substr(0, 3)},
      {"odd NameSize", Good + Recrc(WithSizes(Last, 9, 3))},
      {"zero NameSize", Good + Recrc(WithSizes(Last, 0, 10))},
      {"name without terminator", Good + Unterminated},
      {"sizes past the file", Good + WithSizes(Last, 0xFFFFFFF0, 0xFFFFFFF0)},
      {"DataSize past the file", Good + WithSizes(Last, 10, 0x7FFFFFFF)},
  };
  for (const auto &Case : Cases) {
    PutFile(u"fs0:", "bad.bin", Case.File);
    EXPECT_EQ(Run({u"dmpstore", u"-l", u"bad.bin"}), SHELL_NOT_FOUND) << Case.Label;
    // The format error is followed by the ordinary not-found report, because a refused file
    // supplies no variables to match. That report also decides the status.
    EXPECT_EQ(Out(), "Load and set variables from file: bad.bin.\r\n"
                     "dmpstore: Incorrect file format.\r\n"
                     "dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C\r\n")
        << Case.Label;
    EXPECT_EQ(Read(u"Good", gEfiGlobalVariableGuid), std::nullopt) << Case.Label;
  }

  // An empty file is a valid list of no records, so the format error is missing and only the
  // not-found report appears.
  PutFile(u"fs0:", "empty.bin", "");
  EXPECT_EQ(Run({u"dmpstore", u"-l", u"empty.bin"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "Load and set variables from file: empty.bin.\r\n"
                   "dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C\r\n");
}

TEST_F(VariableCommandsTest, FailedSetDuringLoadIsReportedAndTheOthersAreSet)
{
  PutFile(u"fs0:", "two.bin",
          MakeRecord(u"Refused", gEfiGlobalVariableGuid, 0x3, "a") +
              MakeRecord(u"Taken", gEfiGlobalVariableGuid, 0x3, "b"));
  // The fault hits the first SetVariable call, which belongs to Refused as the first record in the
  // file. The command still succeeds, since a failed set is only reported and the load goes on.
  B().Faults().Arm("SetVariable", 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(Run({u"dmpstore", u"-l", u"two.bin"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("dmpstore: Failed to set variable Refused: Write Protected.\r\n"));
  EXPECT_EQ(Read(u"Refused", gEfiGlobalVariableGuid), std::nullopt);
  EXPECT_EQ(Read(u"Taken", gEfiGlobalVariableGuid), "b");
}

TEST_F(VariableCommandsTest, FailedDeletionIsTheCommandsStatus)
{
  Write(u"Stays", kVendor, 0x3, "s");
  // Armed after Write, which calls SetVariable itself and would otherwise use up the fault. Unlike
  // a failed set during load, a failed deletion becomes the command's status.
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"dmpstore", u"-guid", kVendorText, u"-d"}), SHELL_DEVICE_ERROR);
  EXPECT_THAT(Out(), HasSubstr("Delete variable '5E4A2B3C-1111-2222-3333-444455556666:Stays': Device Error\r\n"));
  EXPECT_EQ(Read(u"Stays", kVendor), "s");
}

TEST_F(VariableCommandsTest, DisplayAndStandardFormat)
{
  // One printable byte, one zero and one high byte: the dump shows the last two as dots, and the
  // standard format writes all three as unbroken lowercase hex, 4100ff.
  Write(u"Shown", kVendor, 0x7, std::string("\x41\x00\xFF", 3));
  EXPECT_EQ(Run({u"dmpstore", u"Shown", u"-guid", kVendorText}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Variable NV+RT+BS '5E4A2B3C-1111-2222-3333-444455556666:Shown' DataSize = 0x03\r\n"
                   "  00000000: 41 00 FF                                         *A..*\r\n");
  EXPECT_EQ(Run({u"dmpstore", u"Shown", u"-guid", kVendorText, u"-sfo"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "ShellCommand,\"dmpstore\"\r\n"
                   "VariableInfo,\"Shown\",\"5E4A2B3C-1111-2222-3333-444455556666\",\"0x7\",\"0x3\",\"4100ff\"\r\n");
  // With no match the standard format still prints a row, holding the pattern and empty fields,
  // instead of the not-found message.
  EXPECT_EQ(Run({u"dmpstore", u"Nope*", u"-sfo", u"-all"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "ShellCommand,\"dmpstore\"\r\nVariableInfo,\"Nope*\",\"\",\"\",\"\",\"\"\r\n");
  // The message names the GUID only when one restricts the search; with -all, as below, only the
  // name pattern is left.
  EXPECT_EQ(Run({u"dmpstore", u"Nope*"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, Name Nope*\r\n");
  EXPECT_EQ(Run({u"dmpstore", u"-all", u"Nope*"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "dmpstore: No matching variables found. Name Nope*\r\n");
}

TEST_F(VariableCommandsTest, DmpStoreArgumentErrors)
{
  // Must exist before the cases run, so that both -s and -l meet a folder where they need a file.
  PutFolder(u"fs0:", "dir");
  struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    std::string Text;
  } const Cases[] = {
      {{u"dmpstore", u"a", u"b"}, SHELL_INVALID_PARAMETER, "dmpstore: Too many arguments.\r\n"},
      {{u"dmpstore", u"-all", u"-guid", kVendorText},
       SHELL_INVALID_PARAMETER,
       "dmpstore: Flags conflict with - '-all' and '-guid'\r\n"},
      {{u"dmpstore", u"-s", u"a", u"-l", u"b"},
       SHELL_INVALID_PARAMETER,
       "dmpstore: Flags conflict with - '-l' and '-s'\r\n"},
      {{u"dmpstore", u"-l", u"a", u"-d"},
       SHELL_INVALID_PARAMETER,
       "dmpstore: Flags conflict with - '-l or -s' and '-d'\r\n"},
      {{u"dmpstore", u"-s", u"a", u"-sfo"},
       SHELL_INVALID_PARAMETER,
       "dmpstore: Flags conflict with - '-l or -s' and '-sfo'\r\n"},
      {{u"dmpstore", u"-guid", u"xyz"}, SHELL_INVALID_PARAMETER, "dmpstore: Invalid argument - 'xyz'\r\n"},
      {{u"dmpstore", u"-s", u"dir"}, SHELL_INVALID_PARAMETER, "dmpstore: The file 'dir' is a directory.\r\n"},
      {{u"dmpstore", u"-l", u"dir"}, SHELL_INVALID_PARAMETER, "dmpstore: The file 'dir' is a directory.\r\n"},
      {{u"dmpstore", u"-l", u"missing.bin"}, SHELL_INVALID_PARAMETER, "dmpstore: Cannot open file - 'missing.bin'\r\n"},
      {{u"dmpstore", u"-x"}, SHELL_INVALID_PARAMETER, "dmpstore: Unknown flag - '-x'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Words), Case.Result) << Case.Text;
    EXPECT_EQ(Out(), Case.Text);
  }
  // Two refused command lines name a as the save target; neither may have created it.
  EXPECT_FALSE(std::filesystem::exists(Folder() / "a"));
}

TEST_F(VariableCommandsTest, WalkOverThousandsOfVariablesHandlesEachOnceLastNameFirst)
{
  // Large enough to reveal a walk that loses, repeats or reorders entries, or whose depth grows
  // with the number of variables.
  constexpr unsigned Count = 2000;
  for (unsigned Index = 0; Index < Count; Index++) {
    const std::string Text = "Many" + std::to_string(Index);
    Write(std::u16string(Text.begin(), Text.end()), kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, "v");
  }
  std::vector<std::string> Enumerated;
  // Any enumeration error ends the loop, a name too long for this buffer included, so 64 units
  // must hold every name in the store.
  CHAR16 Name[64] = u"";
  EFI_GUID Guid = {};
  while (TRUE) {
    UINTN Size = sizeof(Name);
    if (EFI_ERROR(gRT->GetNextVariableName(&Size, Name, &Guid))) {
      break;
    }
    if (CompareGuid(&Guid, &kVendor)) {
      Enumerated.insert(Enumerated.begin(), Utf8(Name));
    }
  }
  // Guards the comparison below: a list cut short here would be a wrong reference for the
  // command's output.
  ASSERT_EQ(Enumerated.size(), Count);
  EXPECT_EQ(Run({u"dmpstore", u"-guid", kVendorText, u"-sfo"}), SHELL_SUCCESS);
  std::vector<std::string> Shown;
  const std::string Text = Out();
  // Captures the first quoted field of each row, which is the variable's name.
  const std::regex Line("VariableInfo,\"([^\"]*)\"");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It) {
    Shown.push_back((*It)[1].str());
  }
  // Equality of the full lists covers order, omissions and duplicates at once.
  EXPECT_EQ(Shown, Enumerated);
  EXPECT_EQ(Run({u"dmpstore", u"-guid", kVendorText, u"-d", u"-sfo"}), SHELL_SUCCESS);
  // The first and the last variable written stand for both ends of the walk.
  EXPECT_EQ(Read(u"Many0", kVendor), std::nullopt);
  EXPECT_EQ(Read(u"Many1999", kVendor), std::nullopt);
}

TEST_F(VariableCommandsTest, BreakBeforeTheWalkHandlesNothing)
{
  Write(u"Stays", kVendor, 0x3, "s");
  // Raised before Run, so the break is already pending when the command starts its walk.
  SignalBreak();
  // Nothing matched before the break, so the not-found report is the result.
  EXPECT_EQ(Run({u"dmpstore", u"-guid", kVendorText, u"-d"}), SHELL_NOT_FOUND);
  EXPECT_THAT(Out(), Not(HasSubstr("Delete variable")));
  EXPECT_EQ(Read(u"Stays", kVendor), "s");
}

TEST_F(VariableCommandsTest, AttributeTexts)
{
  // Bits are named in a fixed order: 0x31 is 1 + 0x10 + 0x20, giving NV+AW+AT. RT brings BS with
  // it even when the BS bit is clear, so 0x4 reads RT+BS. Zero and 0x40, which hold no named bit,
  // read Invalid.
  const std::pair<UINT32, std::u16string> Cases[] = {
      {0x7, u"NV+RT+BS"}, {0x3, u"NV+BS"}, {0x2, u"BS"},        {0x4, u"RT+BS"},           {0x0, u"Invalid"},
      {0x40, u"Invalid"}, {0x8, u"HR"},    {0x31, u"NV+AW+AT"}, {0x2F, u"NV+RT+BS+HR+AT"},
  };
  for (const auto &[Attributes, Text] : Cases) {
    CHAR16 *Got = AttributesToText(Attributes);
    // Stops the test here because building a string from a null pointer would crash it.
    ASSERT_NE(Got, nullptr);
    EXPECT_EQ(std::u16string(Got), Text) << Attributes;
    // The text is allocated from pool and belongs to the caller, so each round has to release it.
    PoolFree(Got);
  }
}

} // namespace
} // namespace Host::Test
