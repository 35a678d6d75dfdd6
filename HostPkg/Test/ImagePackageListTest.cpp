// An image that carries HII packages: the loader publishes them on its image handle,
// and the board's HII database takes them and reads their strings back.
#include "HiiDatabase.h"
#include "Images.h"
#include "PeCoff.h"
#include "TestBoard.h"

#include <Protocol/HiiPackageList.h>
#include <Protocol/LoadedImage.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Follows HII packages from an image file to the strings read back from the board's database.
// Images are read into memory and loaded from there, so a test can change bytes of the file before
// the loader sees them. The first tests load images as built, with and without packages. The later
// ones damage the package list's length or move a section over another, by walking the PE headers
// to the section table, and expect the load to fail without an image handle.
std::vector<UINT8> ReadImage(const std::string &Name)
{
  std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/" + Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

class ImagePackageListTest : public BoardTest {
protected:
  // The null device path leaves the buffer as the source. File isn't const because LoadImage takes
  // a writable pointer.
  EFI_STATUS Load(std::vector<UINT8> &File, EFI_HANDLE *Image)
  {
    return Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), Image);
  }
};

TEST_F(ImagePackageListTest, LoaderPublishesThePackagesTheImageCarries)
{
  HiiDatabase Database(B());
  ASSERT_EQ(Database.Status(), EFI_SUCCESS);
  std::vector<UINT8> File = ReadImage("HiiProbe.efi");
  // A file that can't be opened reads as no bytes, so a missing image stops the test here and not
  // as a load error.
  ASSERT_FALSE(File.empty());
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(File, &Image), EFI_SUCCESS);

  EFI_HII_PACKAGE_LIST_HEADER *List = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, reinterpret_cast<VOID **>(&List)),
            EFI_SUCCESS);
  EFI_HII_HANDLE Hii = nullptr;
  // The handle that comes back names the list in the GetString calls below.
  ASSERT_EQ(Database.NewPackageList(List, Image, &Hii), EFI_SUCCESS);

  EFI_HII_STRING_PROTOCOL *Strings = Database.StringProtocol();
  const struct {
    const CHAR8 *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Status;
    std::u16string Text;
  } Cases[] = {
      {"en-US", 1, EFI_SUCCESS, u"Hello from the package list"},
      {"fr-FR", 1, EFI_SUCCESS, u"Bonjour de la liste de paquets"},
      {"en-US", 2, EFI_SUCCESS, u"English only"},
      // There, but not in that language.
      {"fr-FR", 2, EFI_INVALID_LANGUAGE, u""},
      {"en-US", 9, EFI_NOT_FOUND, u""},
  };
  for (const auto &Case : Cases) {
    CHAR16 Text[64] = {};
    // A size in bytes, 128 for the 64 characters. It is set again for each case because GetString
    // writes the size of the string to it.
    UINTN Size = sizeof(Text);
    EXPECT_EQ(Strings->GetString(Strings, Case.Language, Hii, Case.Id, Text, &Size, nullptr), Case.Status)
        << Case.Language << " " << Case.Id;
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(Text), Case.Text);
    }
  }
  // The image sees its own list.
  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(ImagePackageListTest, ImagesWithoutPackagesHaveNoList)
{
  std::vector<UINT8> File = ReadImage("Hello.efi");
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(File, &Image), EFI_SUCCESS);
  VOID *List = nullptr;
  // The handle itself is valid; EFI_UNSUPPORTED says that the protocol isn't installed on it.
  EXPECT_EQ(Bs()->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, &List), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
}

TEST_F(ImagePackageListTest, PackageListLongerThanItsSectionIsRefused)
{
  std::vector<UINT8> File = ReadImage("HiiProbe.efi");
  PeCoff::DosHeader Dos;
  std::memcpy(&Dos, File.data(), sizeof(Dos));
  PeCoff::FileHeader Header;
  std::memcpy(&Header, File.data() + Dos.NewHeaderOffset + 4, sizeof(Header));
  // The DOS header gives the offset of the 4-byte PE signature. The file header follows it, then
  // the optional header, whose size varies and is read from the file header, and then the section
  // table.
  const size_t Sections = Dos.NewHeaderOffset + 4 + sizeof(PeCoff::FileHeader) + Header.SizeOfOptionalHeader;
  bool Damaged = false;
  for (unsigned Index = 0; Index < Header.NumberOfSections; Index++) {
    PeCoff::SectionHeader Section;
    std::memcpy(&Section, File.data() + Sections + Index * sizeof(Section), sizeof(Section));
    // The comparison is bounded because a section name that fills its field has no terminator.
    if (std::strncmp(Section.Name, PeCoff::PackageListSectionName, sizeof(Section.Name)) == 0) {
      // One byte more than the section holds in memory, the smallest length that has to be
      // refused.
      const UINT32 TooLong = Section.VirtualSize + 1;
      // The length follows the 16-byte GUID at the start of the package list. The section's data
      // is found by its file offset, since File holds the file and not the loaded image.
      std::memcpy(File.data() + Section.PointerToRawData + 16, &TooLong, sizeof(TooLong));
      Damaged = true;
    }
  }
  // Without this, an image that has no such section would go unchanged into the load below.
  ASSERT_TRUE(Damaged) << "HiiProbe.efi carries no package list section";
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Load(File, &Image), EFI_LOAD_ERROR);
  EXPECT_EQ(Image, nullptr);
}

// Section headers of a PE file, read and written in place.
class SectionTable {
public:
  // Keeps a reference, so Set changes the caller's bytes. The vector must outlive the table and
  // must already hold complete headers, as nothing here checks its size.
  explicit SectionTable(std::vector<UINT8> &File) : File_(File)
  {
    PeCoff::DosHeader Dos;
    std::memcpy(&Dos, File.data(), sizeof(Dos));
    PeCoff::FileHeader Header;
    std::memcpy(&Header, File.data() + Dos.NewHeaderOffset + 4, sizeof(Header));
    Offset_ = Dos.NewHeaderOffset + 4 + sizeof(PeCoff::FileHeader) + Header.SizeOfOptionalHeader;
    Count_ = Header.NumberOfSections;
  }
  // The index of the section Name, or -1.
  int Find(const char *Name) const
  {
    for (unsigned Index = 0; Index < Count_; Index++) {
      if (std::strncmp(Get(Index).Name, Name, sizeof(PeCoff::SectionHeader::Name)) == 0) {
        return int(Index);
      }
    }
    return -1;
  }
  // Returns a copy, made with memcpy because the header may not be aligned in the file. Changes to
  // it reach the file when it is passed to Set.
  PeCoff::SectionHeader Get(unsigned Index) const
  {
    PeCoff::SectionHeader Section;
    std::memcpy(&Section, File_.data() + Offset_ + Index * sizeof(Section), sizeof(Section));
    return Section;
  }
  void Set(unsigned Index, const PeCoff::SectionHeader &Section)
  {
    std::memcpy(File_.data() + Offset_ + Index * sizeof(Section), &Section, sizeof(Section));
  }

private:
  std::vector<UINT8> &File_;
  size_t Offset_ = 0;
  unsigned Count_ = 0;
};

// A section laid over another one (or over the headers) would rewrite in memory what the
// loader checked in the file, such as the package list's length: the image is refused.
TEST_F(ImagePackageListTest, OverlappingSectionsAreRefused)
{
  const struct {
    const char *Moved;
    const char *Onto; // nullptr: the headers
  } Cases[] = {
      {".hostelf", ".hiipkg"},
      {".hiipkg", ".rdata"},
      {".text", nullptr},
  };
  for (const auto &Case : Cases) {
    // Read afresh for each case, so every image has just the one overlap under test.
    std::vector<UINT8> File = ReadImage("HiiProbe.efi");
    SectionTable Table(File);
    const int Moved = Table.Find(Case.Moved);
    // Find gives -1 for a missing section; stopping here keeps that from becoming a huge unsigned
    // index in Get.
    ASSERT_GE(Moved, 0) << Case.Moved;
    PeCoff::SectionHeader Section = Table.Get(Moved);
    if (Case.Onto == nullptr) {
      // Address 0 is the start of the image in memory, where its headers lie.
      Section.VirtualAddress = 0;
    } else {
      const int Onto = Table.Find(Case.Onto);
      ASSERT_GE(Onto, 0) << Case.Onto;
      // Both sections now start at the same address. Their sizes and file data stay as they were,
      // so the overlap is in memory and not in the file.
      Section.VirtualAddress = Table.Get(Onto).VirtualAddress;
    }
    Table.Set(Moved, Section);
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Load(File, &Image), EFI_LOAD_ERROR) << Case.Moved;
    EXPECT_EQ(Image, nullptr);
  }
  // Untouched, the same image loads.
  std::vector<UINT8> File = ReadImage("HiiProbe.efi");
  EFI_HANDLE Image = nullptr;
  // Shows that the refusals above come from the moved sections and not from the image itself.
  ASSERT_EQ(Load(File, &Image), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
