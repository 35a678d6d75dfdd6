// Debug-file paths of PE32, PE32+ and TE images, and the file GUID of volume file nodes.
#include "FirmwareTest.h"
#include "../../BaseLib/Test/AssertionReports.h"

#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/UefiLib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;

// Checks GetImagePdbPath against images built byte by byte, and FvFileNodeGuid against hand-made
// device path nodes. An ImageSpec describes one image; BuildImage turns it into bytes through
// ImageBytes and reports where each path was put, so a test can compare the returned address as
// well as the text. One test instead loads a real built image through LoadSections. The fixture
// turns the recorded assertions into reports, which the tests expect to be empty except where a
// null argument is passed on purpose.
class PeCoffGetEntryPointTest : public Host::Test::FirmwareTest {
protected:
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }
};

// A little-endian byte image, zero-filled as it grows.
class ImageBytes {
public:
  explicit ImageBytes(size_t Size) : Bytes_(Size, 0) {}
  void Put16(size_t Offset, UINT16 Value) { Put(Offset, Value, 2); }
  void Put32(size_t Offset, UINT32 Value) { Put(Offset, Value, 4); }
  // The terminating NUL is written too, so it overwrites one byte behind the text. Fields that
  // start there have to be put after the text.
  void PutText(size_t Offset, const std::string &Text)
  {
    Grow(Offset + Text.size() + 1);
    std::memcpy(&Bytes_[Offset], Text.c_str(), Text.size() + 1);
  }
  std::vector<UINT8> &Bytes() { return Bytes_; }

private:
  // Only ever enlarges the image, so a write at a low offset never cuts off bytes placed earlier.
  void Grow(size_t Size)
  {
    if (Bytes_.size() < Size) {
      Bytes_.resize(Size, 0);
    }
  }
  // Stores the low byte first whatever the host's byte order: 0x8664 with a width of 2 becomes
  // 0x64, 0x86.
  void Put(size_t Offset, UINT64 Value, size_t Width)
  {
    Grow(Offset + Width);
    for (size_t Index = 0; Index < Width; Index++) {
      Bytes_[Offset + Index] = (UINT8)(Value >> (8 * Index));
    }
  }
  std::vector<UINT8> Bytes_;
};

enum class Format { Pe32, Pe32Plus, Te };

// One debug directory entry and the record it points at (none when Signature is empty).
struct DebugEntry {
  UINT32 Type = 2;
  UINT32 SizeOfData = 64;
  std::string Signature = "RSDS";
  std::string Path = "Build/App.so";
};

// The defaults describe a valid AArch64 PE32+ image with one RSDS entry, and a case changes just
// what it is about. Layout places the fields while Machine and Magic are merely stored, so a case
// can make them contradict each other.
struct ImageSpec {
  Format Layout = Format::Pe32Plus;
  UINT16 Machine = 0xAA64;
  UINT16 Magic = 0x020B;
  bool DosStub = true;
  UINT32 NumberOfRvaAndSizes = 16;
  bool HasDebugDirectory = true;
  std::vector<DebugEntry> Entries = {DebugEntry{}};
  UINT16 StrippedSize = 0x1C8; // TE only
};

constexpr size_t kDosNewHeader = 0x80;
constexpr UINT32 kDirectoryRva = 0x400;
constexpr UINT32 kRecordRva = 0x600;
// Keeps the records apart: the second one starts at 0x680, which leaves a path 104 bytes, NUL
// included, behind the 24-byte RSDS header.
constexpr UINT32 kRecordStep = 0x80;
constexpr size_t kDebugEntrySize = 28;

// Header offsets from the PE/COFF layout: the optional header follows the 4-byte
// signature and the 20-byte file header; its data directories start after 96 (PE32) or
// 112 (PE32+) bytes, the count just before them; the debug directory is the 7th.
size_t OptionalHeaderDirectories(Format Layout)
{
  // Gives 120 for PE32 and 136 for PE32+. The count 4 bytes before is then at 0x74 or 0x84, and
  // the debug entry 48 bytes after is at 0xA8 or 0xB8, as in the tables of the code under test.
  return 4 + 20 + (Layout == Format::Pe32 ? 96 : 112);
}

// Writes the image as it lies in memory. Returns where its records' paths start, and
// whether a path is there.
std::vector<UINT8> BuildImage(const ImageSpec &Spec, std::vector<size_t> *PathOffsets = nullptr)
{
  ImageBytes Image(0x1000);
  // In memory, an RVA is an offset from the image base; a TE image lies StrippedSize - 40
  // bytes lower than the headers it replaced.
  size_t (*Place)(const ImageSpec &, UINT32) = [](const ImageSpec &S, UINT32 Rva) -> size_t {
    // With the default StrippedSize of 0x1C8, RVA 0x400 goes to 1024 - 456 + 40 = 608.
    return S.Layout == Format::Te ? Rva - S.StrippedSize + 40 : Rva;
  };
  size_t Header = 0;
  if (Spec.DosStub) {
    Image.PutText(0, "MZ");
    Image.Put32(0x3C, kDosNewHeader);
    Header = kDosNewHeader;
  }
  const UINT32 DirectorySize = (UINT32)(Spec.Entries.size() * kDebugEntrySize);
  if (Spec.Layout == Format::Te) {
    // Has to come before the machine field, because the NUL after "VZ" lands on that field's first
    // byte.
    Image.PutText(Header, "VZ");
    Image.Put16(Header + 2, Spec.Machine);
    Image.Put16(Header + 6, Spec.StrippedSize);
    // Data directories: base relocations at 24, debug at 32.
    Image.Put32(Header + 32, Spec.HasDebugDirectory ? kDirectoryRva : 0);
    Image.Put32(Header + 36, Spec.HasDebugDirectory ? DirectorySize : 0);
  } else {
    // Only "PE" and one NUL are written; the fourth signature byte is zero because the image
    // starts out zero-filled.
    Image.PutText(Header, "PE");
    Image.Put16(Header + 4, Spec.Machine);
    Image.Put16(Header + 24, Spec.Magic);
    const size_t Directories = Header + OptionalHeaderDirectories(Spec.Layout);
    Image.Put32(Directories - 4, Spec.NumberOfRvaAndSizes);
    // Without a debug directory only this reference is zeroed. The entries and records are still
    // written below, so a reader that ignored the zero could find a path.
    Image.Put32(Directories + 6 * 8, Spec.HasDebugDirectory ? kDirectoryRva : 0);
    Image.Put32(Directories + 6 * 8 + 4, Spec.HasDebugDirectory ? DirectorySize : 0);
  }
  for (size_t Index = 0; Index < Spec.Entries.size(); Index++) {
    const DebugEntry &Entry = Spec.Entries[Index];
    const size_t At = Place(Spec, kDirectoryRva) + Index * kDebugEntrySize;
    // The entry keeps the unadjusted RVA, also for TE, while the record itself is written where
    // Place puts it. The reader has to do the same conversion to reach it.
    const UINT32 RecordRva = kRecordRva + (UINT32)Index * kRecordStep;
    Image.Put32(At + 12, Entry.Type);
    Image.Put32(At + 16, Entry.SizeOfData);
    Image.Put32(At + 20, RecordRva);
    Image.Put32(At + 24, RecordRva);
    const size_t Record = Place(Spec, RecordRva);
    Image.PutText(Record, Entry.Signature);
    // RSDS: signature, GUID, age; MTOC: signature, GUID; NB10: signature, offset, time, age.
    const size_t Header = Entry.Signature == "RSDS" ? 24 : Entry.Signature == "MTOC" ? 20 : 16;
    Image.PutText(Record + Header, Entry.Path);
    if (PathOffsets != nullptr) {
      // Offsets are appended in entry order, so index N belongs to Spec.Entries[N].
      PathOffsets->push_back(Record + Header);
    }
  }
  return Image.Bytes();
}

struct PathCase {
  const char *Name;
  ImageSpec Spec;
  // The entry whose path is found, or none.
  std::optional<size_t> Found;
};

// Lets each table row state only its difference from the default ImageSpec.
ImageSpec With(std::function<void(ImageSpec &)> Change)
{
  ImageSpec Spec;
  Change(Spec);
  return Spec;
}

TEST_F(PeCoffGetEntryPointTest, FindsTheCodeViewPathOfEachImageKind)
{
  // Inserted ahead of the default entry, it moves the RSDS entry to index 1, whose path then
  // starts at 0x680 + 24 = 0x698.
  const DebugEntry Other{.Type = 4, .SizeOfData = 16, .Signature = "XXXX", .Path = "not this"};
  const PathCase Cases[] = {
      {"PE32+ AArch64 RSDS", ImageSpec{}, 0},
      {"PE32+ x64", With([](ImageSpec &S) { S.Machine = 0x8664; }), 0},
      {"PE32+ IA64", With([](ImageSpec &S) { S.Machine = 0x0200; }), 0},
      {"PE32+ without DOS stub", With([](ImageSpec &S) { S.DosStub = false; }), 0},
      {"PE32 IA32", With([](ImageSpec &S) {
         S.Layout = Format::Pe32;
         S.Machine = 0x014C;
         S.Magic = 0x010B;
       }),
       0},
      {"PE32 layout for IA32 whatever the magic", With([](ImageSpec &S) {
         S.Layout = Format::Pe32;
         S.Machine = 0x014C;
         S.Magic = 0x020B;
       }),
       0},
      {"PE32 by magic on another machine", With([](ImageSpec &S) {
         S.Layout = Format::Pe32;
         S.Machine = 0x01C4;
         S.Magic = 0x010B;
       }),
       0},
      {"x64 with a PE32 magic", With([](ImageSpec &S) {
         // The PE32 magic selects a layout only for machines that PeLayout does not name, so x64
         // with 0x010B finds nothing.
         S.Layout = Format::Pe32;
         S.Machine = 0x8664;
         S.Magic = 0x010B;
       }),
       std::nullopt},
      {"unknown magic", With([](ImageSpec &S) { S.Magic = 0x0107; }), std::nullopt},
      {"MTOC record", With([](ImageSpec &S) { S.Entries[0].Signature = "MTOC"; }), 0},
      {"NB10 record", With([](ImageSpec &S) { S.Entries[0].Signature = "NB10"; }), 0},
      {"unknown record", With([](ImageSpec &S) { S.Entries[0].Signature = "ABCD"; }), std::nullopt},
      {"second entry after another type", With([&](ImageSpec &S) { S.Entries.insert(S.Entries.begin(), Other); }), 1},
      {"CodeView entry without data", With([](ImageSpec &S) {
         // The copy is made before the first entry is changed and keeps its size of 64. Both
         // records are RSDS, so the zero size is the only reason to pass over the first.
         S.Entries.push_back(S.Entries[0]);
         S.Entries[0].SizeOfData = 0;
         S.Entries[0].Path = "empty";
       }),
       1},
      {"six directory entries", With([](ImageSpec &S) { S.NumberOfRvaAndSizes = 6; }), std::nullopt},
      {"seven directory entries", With([](ImageSpec &S) { S.NumberOfRvaAndSizes = 7; }), 0},
      {"no debug directory", With([](ImageSpec &S) { S.HasDebugDirectory = false; }), std::nullopt},
      {"empty debug directory", With([](ImageSpec &S) { S.Entries.clear(); }), std::nullopt},
      {"TE", With([](ImageSpec &S) {
         S.Layout = Format::Te;
         S.DosStub = false;
       }),
       0},
      {"TE with little stripped", With([](ImageSpec &S) {
         S.Layout = Format::Te;
         S.DosStub = false;
         // 0x28 equals the TE header size of 40, so the adjustment is zero and RVAs are plain
         // offsets.
         S.StrippedSize = 0x28;
       }),
       0},
      {"TE without debug directory", With([](ImageSpec &S) {
         S.Layout = Format::Te;
         S.DosStub = false;
         S.HasDebugDirectory = false;
       }),
       std::nullopt},
  };
  for (const PathCase &C : Cases) {
    // Declared inside the loop because BuildImage appends; offsets left from an earlier case would
    // shift the indexes.
    std::vector<size_t> PathOffsets;
    const std::vector<UINT8> Image = BuildImage(C.Spec, &PathOffsets);
    const CHAR8 *Path = GetImagePdbPath(Image.data());
    if (!C.Found) {
      EXPECT_EQ(Path, nullptr) << C.Name;
      continue;
    }
    ASSERT_NE(Path, nullptr) << C.Name;
    // The address check proves that the path is found in place in the right record, which equal
    // text alone would not show.
    EXPECT_EQ(Path, (const CHAR8 *)Image.data() + PathOffsets[*C.Found]) << C.Name;
    EXPECT_STREQ(Path, C.Spec.Entries[*C.Found].Path.c_str()) << C.Name;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PeCoffGetEntryPointTest, OtherDataHasNoPath)
{
  const std::vector<std::vector<UINT8>> Cases = {
      std::vector<UINT8>(512, 0),
      std::vector<UINT8>(512, 0xFF),
      [] {
        std::vector<UINT8> Bytes(512, 0);
        Bytes[0] = 'M';
        Bytes[1] = 'Z';
        // Leads the reader on to offset 0x40, where "NE" is neither a PE nor a TE signature.
        Bytes[0x3C] = 0x40;
        Bytes[0x40] = 'N';
        Bytes[0x41] = 'E';
        return Bytes;
      }(),
  };
  for (const std::vector<UINT8> &Bytes : Cases) {
    EXPECT_EQ(GetImagePdbPath(Bytes.data()), nullptr);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PeCoffGetEntryPointTest, MissingImageIsReported)
{
  EXPECT_EQ(GetImagePdbPath(nullptr), nullptr);
  // The report holds the condition's text with NULL in its expanded form, so rewording the
  // assertion in GetImagePdbPath makes this comparison fail.
  EXPECT_EQ(Reports(),
            (std::vector<AssertionReport>{
                {"TesselPkg/Library/BasePeCoffGetEntryPointLib/PeCoffGetEntryPoint.cpp", "Pe32Data != ((void *) 0)"}}));
}

// The file laid out as a loader would: headers, then each section at its RVA.
std::vector<UINT8> LoadSections(const std::vector<UINT8> &File)
{
  // Uses at(), so a header that points beyond the file throws instead of reading outside it.
  auto Read16 = [&](size_t Offset) { return (UINT32)File.at(Offset) | ((UINT32)File.at(Offset + 1) << 8); };
  auto Read32 = [&](size_t Offset) { return Read16(Offset) | (Read16(Offset + 2) << 16); };
  const size_t Header = Read32(0x3C);
  const UINT32 Sections = Read16(Header + 6);
  const UINT32 OptionalSize = Read16(Header + 20);
  // SizeOfImage and SizeOfHeaders sit at the same offsets in PE32 and PE32+, so no look at the
  // magic is needed.
  const UINT32 SizeOfImage = Read32(Header + 24 + 56);
  const UINT32 SizeOfHeaders = Read32(Header + 24 + 60);
  std::vector<UINT8> Memory(SizeOfImage, 0);
  std::copy_n(File.begin(), std::min<size_t>(SizeOfHeaders, File.size()), Memory.begin());
  for (UINT32 Index = 0; Index < Sections; Index++) {
    // The section table follows the optional header, whose size comes from the file header; each
    // section header takes 40 bytes.
    const size_t Section = Header + 24 + OptionalSize + Index * 40;
    const UINT32 VirtualSize = Read32(Section + 8);
    const UINT32 Rva = Read32(Section + 12);
    const UINT32 RawSize = Read32(Section + 16);
    const UINT32 RawOffset = Read32(Section + 20);
    // Copies no more than the section has in memory and in the file. Where VirtualSize is larger
    // than RawSize, the rest keeps the zeros of Memory, as uninitialised data should.
    const size_t Count = std::min<size_t>(std::min(VirtualSize, RawSize), File.size() - RawOffset);
    std::copy_n(File.begin() + RawOffset, Count, Memory.begin() + Rva);
  }
  return Memory;
}

TEST_F(PeCoffGetEntryPointTest, FindsTheBuiltImagesOwnDebugPath)
{
  std::ifstream Stream(TESSEL_IMAGE_DIR "/Hello.efi", std::ios::binary);
  ASSERT_TRUE(Stream) << TESSEL_IMAGE_DIR "/Hello.efi";
  const std::vector<UINT8> File{std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>()};
  const std::vector<UINT8> Memory = LoadSections(File);
  const CHAR8 *Path = GetImagePdbPath(Memory.data());
  ASSERT_NE(Path, nullptr);
  const std::string Text(Path);
  // Only the end is compared, which leaves the directory part of the recorded path open.
  EXPECT_TRUE(Text.ends_with("Hello.so")) << Text;
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PeCoffGetEntryPointTest, VolumeFileNodeGivesItsGuid)
{
  struct Case {
    UINT8 Type;
    UINT8 SubType;
    bool HasGuid;
  };
  // Only type 4 with subtype 6 carries the GUID. The other rows get one of the two fields wrong,
  // or both, so each field has to be checked.
  constexpr Case Cases[] = {
      {4, 6, true}, {4, 4, false}, {4, 7, false}, {1, 6, false}, {0x7F, 0xFF, false},
  };
  for (const Case &C : Cases) {
    // Node header then the GUID, at an odd address as a packed device path may place it.
    std::vector<UINT8> Bytes(1 + 4 + 16, 0);
    Bytes[1] = C.Type;
    Bytes[2] = C.SubType;
    // The length field covers the 4-byte header and the 16-byte GUID.
    Bytes[3] = 20;
    const auto *Node = (const EFI_DEVICE_PATH_PROTOCOL *)&Bytes[1];
    const EFI_GUID *Guid = FvFileNodeGuid(Node);
    // Expects a pointer into the node itself, right behind its header, and not a copy.
    EXPECT_EQ(Guid, C.HasGuid ? (const EFI_GUID *)&Bytes[5] : nullptr) << (int)C.Type << "/" << (int)C.SubType;
  }
  EXPECT_EQ(FvFileNodeGuid(nullptr), nullptr);
  // Exactly one report is expected, so this also shows that none of the nodes above raised an
  // assertion.
  EXPECT_EQ(Reports(), (std::vector<AssertionReport>{
                           {"TesselPkg/Library/UefiLib/UefiNotKarst.cpp", "FvDevicePathNode != ((void *) 0)"}}));
}

} // namespace
