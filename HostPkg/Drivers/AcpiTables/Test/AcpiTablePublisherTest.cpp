// The publisher of a table set: the root pointer and XSDT it builds, each table byte for
// byte in ACPI memory below 4 GiB except what it points, and publication on the
// platform-has-ACPI marker.
#include "AcpiTablePublisher.h"

#include "Board.h"
#include "Platform.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Guid/Acpi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace Host::Test {
namespace {

// Copies instead of casting, since a field of a packed table need not be aligned: the XSDT's
// 64-bit entries start at offset 36. The value is read in the host's byte order.
UINT32 Read32(const UINT8 *Bytes)
{
  UINT32 Value = 0;
  std::memcpy(&Value, Bytes, 4);
  return Value;
}

UINT64 Read64(const UINT8 *Bytes)
{
  UINT64 Value = 0;
  std::memcpy(&Value, Bytes, 8);
  return Value;
}

// The sum wraps modulo 256. An ACPI checksum byte is chosen so that the bytes it covers add up to
// 0, which is what the tests compare with.
UINT8 Sum(const UINT8 *Bytes, size_t Length)
{
  UINT8 Total = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Total = UINT8(Total + Bytes[Index]);
  }
  return Total;
}

// The addresses found in the tables are usable as pointers in the test process, so following a
// table's link is a plain cast.
const UINT8 *At(UINT64 Address)
{
  return reinterpret_cast<const UINT8 *>(Address);
}

std::vector<UINT8> FileBytes(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

class AcpiTablePublisherTest : public BoardTest {
protected:
  // Reads the tables in the image directory's Acpi folder. A failed read is recorded as a test
  // failure with the reader's message, and an empty set is returned in place of the missing one.
  AcpiTableSet BoardSet()
  {
    std::string Error;
    auto Set = ReadAcpiTableSet(std::filesystem::path(TESSEL_IMAGE_DIR) / "Acpi", Error);
    EXPECT_TRUE(Set.has_value()) << Error;
    return Set.value_or(AcpiTableSet{});
  }

  // The memory type of the map's descriptor holding Address.
  UINT32 MemoryTypeAt(UINT64 Address)
  {
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    std::vector<UINT8> Map;
    EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
    // The first call passes a size of 0 and fails with the size needed. The loop repeats because
    // the resize may itself change the memory map and make it larger again.
    while (Status == EFI_BUFFER_TOO_SMALL) {
      Map.resize(Size);
      Status = Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                                  &Version);
    }
    // Steps by the descriptor size the firmware reports, not by sizeof: UEFI lets descriptors be
    // larger than the structure declared here.
    for (size_t Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.data() + Offset);
      if (Address >= Descriptor->PhysicalStart &&
          Address < Descriptor->PhysicalStart + Descriptor->NumberOfPages * EFI_PAGE_SIZE) {
        return Descriptor->Type;
      }
    }
    // No descriptor holds the address. This value is the end marker of the enumeration, so it
    // equals neither of the types the tests expect.
    return EfiMaxMemoryType;
  }
};

TEST_F(AcpiTablePublisherTest, BuildsTheRootTablesAndCopiesEveryTable)
{
  const AcpiTableSet Set = BoardSet();
  AcpiTablePublisher Publisher(B(), Set);
  ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
  const auto *Rsdp = static_cast<const UINT8 *>(B().Platform().FindConfigurationTable(gEfiAcpi20TableGuid));
  ASSERT_EQ(Rsdp, Publisher.Rsdp());
  ASSERT_NE(Rsdp, nullptr);

  // The layout of an ACPI 2.0 root pointer: revision 2 at byte 15, the 32-bit RSDT address at 16
  // (0, as only an XSDT is built), the length 36 at 20 and the XSDT address at 24. It has two
  // checksums, one over the first 20 bytes and one over all 36.
  EXPECT_EQ(std::memcmp(Rsdp, "RSD PTR ", 8), 0);
  EXPECT_EQ(Rsdp[15], 2);
  EXPECT_EQ(Read32(Rsdp + 16), 0u);
  EXPECT_EQ(Read32(Rsdp + 20), 36u);
  EXPECT_EQ(Sum(Rsdp, 20), 0);
  EXPECT_EQ(Sum(Rsdp, 36), 0);

  const UINT64 XsdtAddress = Read64(Rsdp + 24);
  const UINT8 *Xsdt = At(XsdtAddress);
  ASSERT_EQ(std::memcmp(Xsdt, "XSDT", 4), 0);
  const UINT32 XsdtLength = Read32(Xsdt + 4);
  EXPECT_EQ(Sum(Xsdt, XsdtLength), 0);
  // A 36-byte header and one 8-byte entry for the FADT and for each other table: three others
  // would make 36 + 8 * 4 = 68. The DSDT and FACS get no entry, as the FADT points at them.
  ASSERT_EQ(XsdtLength, 36 + 8 * (1 + Set.Others.size()));
  // The FADT's OEM names the XSDT's.
  EXPECT_EQ(std::memcmp(Xsdt + 10, Set.Fadt->Bytes.data() + 10, 14), 0);

  std::vector<UINT64> Addresses = {reinterpret_cast<UINT64>(Rsdp), XsdtAddress};
  for (size_t Index = 0; Index < Set.Others.size(); Index++) {
    // Entry 0 is the FADT, so table Index of the set is entry Index + 1.
    const UINT64 Address = Read64(Xsdt + 36 + 8 * (Index + 1));
    const std::vector<UINT8> &Bytes = Set.Others[Index].Bytes;
    EXPECT_EQ(std::memcmp(At(Address), Bytes.data(), Bytes.size()), 0) << Set.Others[Index].File;
    Addresses.push_back(Address);
  }

  // The FADT: its DSDT fields point at the copy of the DSDT, all else as in its file.
  const UINT64 FadtAddress = Read64(Xsdt + 36);
  const UINT8 *Fadt = At(FadtAddress);
  const std::vector<UINT8> &FadtFile = Set.Fadt->Bytes;
  EXPECT_EQ(Sum(Fadt, FadtFile.size()), 0);
  const UINT64 Dsdt = Read64(Fadt + 140);
  // The 32-bit DSDT field at 40 is 0 because the 64-bit one at 140 is used. The 64-bit FACS field
  // at 132 is 0 too, which expects the board's set to hold no FACS.
  EXPECT_EQ(Read32(Fadt + 40), 0u);
  EXPECT_EQ(Read64(Fadt + 132), 0u);
  EXPECT_EQ(std::memcmp(At(Dsdt), Set.Dsdt->Bytes.data(), Set.Dsdt->Bytes.size()), 0);
  for (size_t Offset = 0; Offset < FadtFile.size(); Offset++) {
    // The bytes the publisher may change: the checksum at 9, the 32-bit FACS and DSDT addresses at
    // 36 to 43 and their 64-bit forms at 132 to 147.
    const bool Pointed = Offset == 9 || (Offset >= 36 && Offset < 44) || (Offset >= 132 && Offset < 148);
    if (!Pointed) {
      EXPECT_EQ(Fadt[Offset], FadtFile[Offset]) << "FADT byte " << Offset;
    }
  }
  Addresses.push_back(FadtAddress);
  Addresses.push_back(Dsdt);
  for (UINT64 Address : Addresses) {
    EXPECT_LT(Address, 0x100000000ull);
    EXPECT_EQ(MemoryTypeAt(Address), UINT32(EfiACPIReclaimMemory));
  }
}

TEST_F(AcpiTablePublisherTest, FacsGoesIntoNvsMemoryAndTheFadtPointsAtIt)
{
  AcpiTableSet Set = BoardSet();
  // A minimal FACS: its signature, the length 64 at byte 4 and version 2 at byte 32. A FACS has no
  // checksum, so the copy must match it in full.
  std::vector<UINT8> Facs(64, 0);
  std::memcpy(Facs.data(), "FACS", 4);
  Facs[4] = 64;
  Facs[32] = 2;
  Set.Facs = AcpiTable{"FACS", "facs.dat", Facs};
  AcpiTablePublisher Publisher(B(), Set);
  ASSERT_EQ(Publisher.Status(), EFI_SUCCESS);
  const UINT8 *Rsdp = static_cast<const UINT8 *>(Publisher.Rsdp());
  // Follows the links the way an operating system does: root pointer, XSDT, first entry, which is
  // the FADT.
  const UINT8 *Fadt = At(Read64(At(Read64(Rsdp + 24)) + 36));
  const UINT64 FacsAddress = Read64(Fadt + 132);
  EXPECT_EQ(Read32(Fadt + 36), 0u);
  EXPECT_EQ(std::memcmp(At(FacsAddress), Facs.data(), Facs.size()), 0);
  // The FACS is shared between firmware and operating system at run time, so it needs NVS memory,
  // which is not reclaimed as the memory of the other tables may be.
  EXPECT_EQ(MemoryTypeAt(FacsAddress), UINT32(EfiACPIMemoryNVS));
}

TEST_F(AcpiTablePublisherTest, WaitsForThePlatformHasAcpiMarker)
{
  AcpiTablePublisher Publisher(B(), BoardSet(), AcpiTablePublisher::When::OnPlatformHasAcpi);
  // Until the marker appears the publisher reports not ready and no configuration table is
  // installed.
  EXPECT_EQ(Publisher.Status(), EFI_NOT_READY);
  EXPECT_EQ(B().Platform().FindConfigurationTable(gEfiAcpi20TableGuid), nullptr);

  // A null handle makes the call create a new one. The publisher has to act within the install
  // call, as its status is checked directly afterwards.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Handle, &AcpiTablePublisher::kPlatformHasAcpiGuid, EFI_NATIVE_INTERFACE, nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(Publisher.Status(), EFI_SUCCESS);
  EXPECT_NE(B().Platform().FindConfigurationTable(gEfiAcpi20TableGuid), nullptr);
  EXPECT_EQ(B().Platform().FindConfigurationTable(gEfiAcpi20TableGuid), Publisher.Rsdp());
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Handle, &AcpiTablePublisher::kPlatformHasAcpiGuid, nullptr), EFI_SUCCESS);
}

TEST_F(AcpiTablePublisherTest, FilesThatAreNoTablesAreRefused)
{
  const TempDir Folder;
  // One byte short of a table header, the largest size that must still be refused for being too
  // short.
  std::ofstream(Folder.Path() / "a.dat", std::ios::binary) << std::string(35, 'A');
  std::string Error;
  EXPECT_FALSE(ReadAcpiTableSet(Folder.Path(), Error).has_value());
  EXPECT_NE(Error.find("a.dat is no ACPI table: it holds 35 bytes, fewer than the 36 of a table header"),
            std::string::npos)
      << Error;

  // Now the file is long enough, but the length field, whose low byte is at offset 4, claims 20
  // bytes.
  std::string Short(36, '\0');
  Short.replace(0, 4, "SSDT");
  Short[4] = 20;
  std::ofstream(Folder.Path() / "a.dat", std::ios::binary) << Short;
  EXPECT_FALSE(ReadAcpiTableSet(Folder.Path(), Error).has_value());
  EXPECT_NE(Error.find("its length field says 20 bytes, fewer than the 36 of a table header"), std::string::npos)
      << Error;

  // Other files of the folder and a root pointer of any size are not tables to publish.
  std::ofstream(Folder.Path() / "a.dat", std::ios::binary) << std::string("RSD PTR \0\0\0\0", 12);
  std::ofstream(Folder.Path() / "notes.txt", std::ios::binary) << "x";
  // A length of exactly 36, a header without a body, is the smallest table accepted.
  Short[4] = 36;
  std::ofstream(Folder.Path() / "b.dat", std::ios::binary) << Short;
  const auto Set = ReadAcpiTableSet(Folder.Path(), Error);
  ASSERT_TRUE(Set.has_value()) << Error;
  ASSERT_EQ(Set->Others.size(), 1u);
  EXPECT_EQ(Set->Others[0].File, Folder.Path() / "b.dat");
  EXPECT_FALSE(Set->Fadt.has_value());
}

// A table of the given signature and length, its other bytes zero.
std::string TableBytes(const char *Signature, size_t Length)
{
  std::string Bytes(Length, '\0');
  Bytes.replace(0, 4, Signature);
  // The length field is little-endian: 276 is 0x114, stored as 0x14 and 0x01. Only two of its four
  // bytes are written, so Length must stay below 65536. The checksum byte stays 0, and the reader
  // accepts such tables.
  Bytes[4] = char(Length & 0xFF);
  Bytes[5] = char(Length >> 8);
  return Bytes;
}

// The dumps acpiview -s NAME -d writes (NAME0000.bin) are tables like the *.dat and *.aml
// files; a folder that holds no table at all is refused instead of publishing nothing.
TEST_F(AcpiTablePublisherTest, BinaryDumpsAreTablesAndAFolderWithoutATableIsRefused)
{
  const TempDir Folder;
  std::ofstream(Folder.Path() / "FACP0000.bin", std::ios::binary) << TableBytes("FACP", 276);
  std::ofstream(Folder.Path() / "DSDT0000.bin", std::ios::binary) << TableBytes("DSDT", 40);
  // The upper-case extension checks that extensions match whatever their case.
  std::ofstream(Folder.Path() / "SSDT0001.BIN", std::ios::binary) << TableBytes("SSDT", 48);
  std::ofstream(Folder.Path() / "spcr.aml", std::ios::binary) << TableBytes("SPCR", 80);
  std::string Error;
  const auto Set = ReadAcpiTableSet(Folder.Path(), Error);
  ASSERT_TRUE(Set.has_value()) << Error;
  ASSERT_TRUE(Set->Fadt.has_value());
  EXPECT_EQ(Set->Fadt->Bytes.size(), 276u);
  ASSERT_TRUE(Set->Dsdt.has_value());
  ASSERT_EQ(Set->Others.size(), 2u);
  // SSDT0001.BIN comes before spcr.aml because file names are ordered by character code, upper
  // case before lower case. Ignoring case would turn the two around.
  EXPECT_EQ(Set->Others[0].Signature, "SSDT");
  EXPECT_EQ(Set->Others[1].Signature, "SPCR");

  struct Case {
    const char *Name;
    std::vector<std::pair<std::string, std::string>> Files;
  };
  // Folders that hold no publishable table for different reasons: no files, only root tables,
  // which are left out of a set, and only files with other extensions, even if their content is a
  // table.
  const Case Cases[] = {
      {"empty", {}},
      {"root tables only",
       {{"RSDP0000.bin", std::string("RSD PTR ") + std::string(28, '\0')}, {"XSDT0000.bin", TableBytes("XSDT", 44)}}},
      {"other files only", {{"notes.txt", TableBytes("SSDT", 48)}, {"table.dsl", "DefinitionBlock"}}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    const TempDir Empty;
    for (const auto &[Name, Bytes] : Each.Files) {
      std::ofstream(Empty.Path() / Name, std::ios::binary) << Bytes;
    }
    Error.clear();
    EXPECT_FALSE(ReadAcpiTableSet(Empty.Path(), Error).has_value());
    EXPECT_EQ(Error, "--acpi " + Empty.Path().string() + " holds no ACPI table (a *.dat, *.bin or *.aml file)");
  }
}

} // namespace
} // namespace Host::Test
