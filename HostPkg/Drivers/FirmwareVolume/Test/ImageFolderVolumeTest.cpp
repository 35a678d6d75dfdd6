// The main volume made of an image folder, and images loaded and started through it.
#include "ImageFolderVolume.h"
#include "FirmwareVolumeImage.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "CapturedOutput.h"
#include "TestBoard.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextOut.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Reads the raw bytes through stream buffer iterators, so no whitespace is skipped. A file that
// does not open gives an empty vector rather than an error, which the comparisons then show as a
// mismatch.
std::vector<UINT8> ReadHostFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Builds the expected content of a user-interface section: two bytes a character, low byte first,
// with the terminator included. "Hi" becomes 48 00 69 00 00 00. Each char is widened by itself, so
// this holds for ASCII names only.
std::vector<UINT8> Ucs2(const std::string &Text)
{
  // The zero fill supplies the high bytes and the terminating pair, so the loop writes only the
  // low bytes.
  std::vector<UINT8> Out((Text.size() + 1) * 2, 0);
  for (size_t Index = 0; Index < Text.size(); Index++) {
    Out[Index * 2] = UINT8(Text[Index]);
  }
  return Out;
}

// Gives a test a scratch folder published as a volume on the test's board, with console output
// captured. The helpers go through the firmware interfaces, ReadSection and LoadImage, so the
// tests see what an image on the board would see.
class ImageFolderVolumeTest : public BoardTest {
protected:
  // Failures are noted with EXPECT because the ASSERT macros return from a function and cannot be
  // used in a constructor. A test that needs the volume therefore begins by asserting that Volume_
  // is set.
  ImageFolderVolumeTest()
  {
    // Put in place before any image is started, so that what an image prints lands in Output_.
    St()->ConOut = Output_.Protocol();

    // Hello.so goes in beside the two images to show that the folder scan passes over it.
    for (const char *Name : {"Hello.efi", "TestDriver.efi", "Hello.so"}) {
      std::filesystem::copy_file(std::filesystem::path(TESSEL_IMAGE_DIR) / Name, Folder_.Path() / Name);
    }
    std::ofstream(Folder_.Path() / "notes.txt", std::ios::binary) << "board notes";
    std::string Error;
    Volume_ = PublishImageFolderVolume(B(), Folder_.Path(), Error);
    EXPECT_NE(Volume_, nullptr) << Error;
    if (Volume_ != nullptr) {
      Fv_ = Volume_->Protocol();
    }
  }

  // Reads the first section of the given type and checks the status against Expected. Buffer is
  // null on entry, which asks ReadSection to allocate the bytes from pool; they are copied out and
  // the pool block is freed here. When nothing was allocated the result is empty, so a case that
  // expects a failure can test for that.
  std::vector<UINT8> Section(const EFI_GUID &Name, EFI_SECTION_TYPE Type, EFI_STATUS Expected = EFI_SUCCESS)
  {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    EXPECT_EQ(Fv_->ReadSection(Fv_, &Name, Type, 0, &Buffer, &Size, &Authentication), Expected);
    if (Buffer == nullptr) {
      return {};
    }
    const auto *Start = static_cast<const UINT8 *>(Buffer);
    std::vector<UINT8> Data(Start, Start + Size);
    Bs()->FreePool(Buffer);
    return Data;
  }

  // Loads by device path alone: the null source buffer and zero size make LoadImage find the bytes
  // through the path. The path's bytes belong to a local vector and last only until the call
  // returns.
  EFI_STATUS LoadFile(const EFI_GUID &Name, EFI_HANDLE *Image)
  {
    std::vector<UINT8> Path = FvFileDevicePath(*Volume_, Name);
    return Bs()->LoadImage(FALSE, B().Images().BoardImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                           nullptr, 0, Image);
  }

  CapturedOutput Output_;
  // Declared before Volume_, so it is destroyed after it: the folder outlasts the volume made from
  // it.
  TempDir Folder_;
  std::unique_ptr<FirmwareVolumeDevice> Volume_;
  // Borrowed from Volume_ and not to be used once that is reset; it stays null when publishing
  // failed.
  const EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv_ = nullptr;
};

// Checks the file type derived from each name and the sections that follow from it. An image
// carries its bytes in a PE32 section and its name in a user-interface section, while any other
// file carries its bytes in a raw section.
TEST_F(ImageFolderVolumeTest, EachFileOfTheFolderIsAVolumeFile)
{
  ASSERT_NE(Volume_, nullptr);
  struct {
    const char *Name;
    EFI_FV_FILETYPE Type;
  } const Cases[] = {
      {"Hello.efi", EFI_FV_FILETYPE_APPLICATION},
      {"TestDriver.efi", EFI_FV_FILETYPE_DRIVER},
      {"notes.txt", EFI_FV_FILETYPE_FREEFORM},
  };
  const auto &Files = Volume_->Volume().Files();
  // The folder holds four files and the volume three, since Hello.so is not listed. An exact count
  // also catches a file that was added without being asked for.
  ASSERT_EQ(Files.size(), std::size(Cases)) << "the loader's objects are left out";
  for (const auto &Case : Cases) {
    const EFI_GUID Name = FileGuidOf(Case.Name);
    const FvFileView *File = Volume_->Volume().FindFile(Name);
    ASSERT_NE(File, nullptr) << Case.Name;
    EXPECT_EQ(File->Type, Case.Type) << Case.Name;
    const std::vector<UINT8> Bytes = ReadHostFile(Folder_.Path() / Case.Name);
    if (Case.Type == EFI_FV_FILETYPE_FREEFORM) {
      EXPECT_EQ(Section(Name, EFI_SECTION_RAW), Bytes) << Case.Name;
      // A freeform file must not offer a PE32 section, or a loader looking for one would take its
      // bytes for an image.
      EXPECT_TRUE(Section(Name, EFI_SECTION_PE32, EFI_NOT_FOUND).empty()) << Case.Name;
      continue;
    }
    EXPECT_EQ(Section(Name, EFI_SECTION_PE32), Bytes) << Case.Name;
    EXPECT_EQ(Section(Name, EFI_SECTION_USER_INTERFACE), Ucs2(Case.Name)) << Case.Name;
  }
}

// A driver's configuration database beside it is its file's raw section, after the
// image and its name; databases and VPD bytes are no files of their own.
TEST(ImageFolderDatabaseTest, DatabaseBesideAnImageIsItsRawSection)
{
  // Works on the listing alone, without a board or a published volume.
  TempDir Folder;
  std::filesystem::copy_file(std::filesystem::path(TESSEL_IMAGE_DIR) / "TestDriver.efi",
                             Folder.Path() / "TestDriver.efi");
  std::ofstream(Folder.Path() / "TestDriver.pcd", std::ios::binary) << "database bytes";
  // No image named hostboard lies beside these two, so they have nothing to be attached to and
  // must vanish from the listing.
  std::ofstream(Folder.Path() / "hostboard.pcd", std::ios::binary) << "the earlier phase's";
  std::ofstream(Folder.Path() / "hostboard.vpd", std::ios::binary) << "vpd";
  std::vector<FvFile> Files;
  std::string Error;
  ASSERT_TRUE(FilesOfImageFolder(Folder.Path(), Files, Error)) << Error;
  // Four files in the folder give one volume file: the driver, with its database folded in as the
  // third section.
  ASSERT_EQ(Files.size(), 1u);
  ASSERT_EQ(Files[0].Sections.size(), 3u);
  EXPECT_EQ(Files[0].Sections[0].Type, EFI_SECTION_PE32);
  EXPECT_EQ(Files[0].Sections[1].Type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(Files[0].Sections[2].Type, EFI_SECTION_RAW);
  const std::string Raw(Files[0].Sections[2].Data.begin(), Files[0].Sections[2].Data.end());
  EXPECT_EQ(Raw, "database bytes");
}

// Covers both sources of a file's GUID: a fixed one for certain known names, and one computed from
// the name for the rest. Other code can find a file by GUID only if the same name gives the same
// GUID each time.
TEST_F(ImageFolderVolumeTest, FileNamesAreStableAndKnownImagesKeepTheirOwn)
{
  const EFI_GUID FrontPage = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
  const EFI_GUID Configuration = {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};
  EXPECT_TRUE(SameGuid(FileGuidOf("Vestibule.efi"), FrontPage));
  EXPECT_TRUE(SameGuid(FileGuidOf("VESTIBULE.EFI"), FrontPage));
  EXPECT_TRUE(SameGuid(FileGuidOf("Knobstore.efi"), Configuration));
  const EFI_GUID Shell = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
  EXPECT_TRUE(SameGuid(FileGuidOf("Shell.efi"), Shell));
  EXPECT_TRUE(SameGuid(FileGuidOf("shell.efi"), Shell));

  // The first two differ only in case. The rest include a near miss of a known name, a single
  // letter and the empty string, which must all get a well-formed GUID too.
  const char *const Names[] = {"BootSelect.efi",
                               "bootselect.efi",
                               "Shell.ef",
                               "Formpane.efi",
                               "Leafmount.efi",
                               "Routewell.efi",
                               "Tagwarden.efi",
                               "Hello.efi",
                               "a",
                               ""};
  for (const char *Name : Names) {
    const EFI_GUID Guid = FileGuidOf(Name);
    // The version is the top four bits of Data3: 0x8ABC >> 12 is 8. The fixed GUIDs above have
    // version 4, as in 0x4503, so a computed GUID cannot collide with one of them.
    EXPECT_EQ(Guid.Data3 >> 12, 8) << Name << ": a name-derived GUID";
    // The variant is the top two bits of this byte, binary 10, so values from 0x80 to 0xBF pass.
    EXPECT_EQ(Guid.Data4[0] >> 6, 2) << Name << ": variant bits";
    EXPECT_TRUE(SameGuid(Guid, FileGuidOf(Name))) << Name;
    EXPECT_FALSE(SameGuid(Guid, FrontPage)) << Name;
  }
  // Names that differ only in case are one file; any other difference gives another GUID.
  EXPECT_TRUE(SameGuid(FileGuidOf("BootSelect.efi"), FileGuidOf("bootselect.efi")));
  // Starts at 2 because entries 0 and 1 are the same name in different case and share a GUID. The
  // remaining eight names are compared pairwise, 28 pairs in all.
  for (size_t Left = 2; Left < std::size(Names); Left++) {
    for (size_t Right = Left + 1; Right < std::size(Names); Right++) {
      EXPECT_FALSE(SameGuid(FileGuidOf(Names[Left]), FileGuidOf(Names[Right]))) << Names[Left] << " " << Names[Right];
    }
  }
}

// Follows one application the whole way: found by its GUID, loaded, described by its loaded-image
// protocol, named, started, and heard on the console.
TEST_F(ImageFolderVolumeTest, ApplicationLoadsAndRunsFromItsVolumeFile)
{
  ASSERT_NE(Volume_, nullptr);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadFile(FileGuidOf("Hello.efi"), &Image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)), EFI_SUCCESS);
  EXPECT_EQ(Loaded->DeviceHandle, Volume_->Handle()) << "the image finds its own volume";
  // The loaded image's file path is the file node and the end.
  ASSERT_NE(Loaded->FilePath, nullptr);
  // Read as bytes to check the layout itself: type at 0, subtype at 1, a two-byte length at 2,
  // then the file's GUID at 4. The node is 4 + 16 = 20 bytes long, so the end node's type is at
  // offset 20.
  const auto *Node = reinterpret_cast<const UINT8 *>(Loaded->FilePath);
  EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node[1], MEDIA_PIWG_FW_FILE_DP);
  const EFI_GUID Hello = FileGuidOf("Hello.efi");
  EXPECT_EQ(std::memcmp(Node + 4, &Hello, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Node[sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(B().Images().NameOf(Image), "Hello.efi") << "named by its user-interface section";

  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Output_.Text(), u"Hello from the board.\r\n");
}

// The two refusals have different statuses: a GUID the volume does not hold is not found, while a
// file that exists but holds no image is a load error.
TEST_F(ImageFolderVolumeTest, FilesThatAreNoImageOrNotThereAreRefused)
{
  ASSERT_NE(Volume_, nullptr);
  struct {
    const char *Name;
    EFI_GUID File;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"NotInTheVolume", FileGuidOf("Missing.efi"), EFI_NOT_FOUND},
      {"RawFile", FileGuidOf("notes.txt"), EFI_LOAD_ERROR},
  };
  for (const auto &Case : Cases) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadFile(Case.File, &Image), Case.Expected) << Case.Name;
    // A refused load must leave the caller's handle untouched, so that nobody starts or unloads an
    // image that does not exist.
    EXPECT_EQ(Image, nullptr) << Case.Name;
  }
  EXPECT_TRUE(Output_.Text().empty());
}

// Compares the number of allocations recorded for the loading image before and after a load, for
// each way a load can end.
TEST_F(ImageFolderVolumeTest, ALoadThroughTheVolumeHoldsNoPoolAfterIt)
{
  ASSERT_NE(Volume_, nullptr);
  struct {
    const char *Name;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"Hello.efi", EFI_SUCCESS},     // its PE32 section, laid out and kept
      {"notes.txt", EFI_LOAD_ERROR},  // the whole file, refused as no image
      {"Missing.efi", EFI_NOT_FOUND}, // nothing read
  };
  // Allocations are recorded by owner, so the count is taken for the image that is current while
  // the test calls LoadImage.
  const EFI_HANDLE Loader = B().Images().CurrentImage();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Counted afresh for each case, so that one case's leftovers do not blur the next.
    const size_t Held = B().Memory().RecordsOf(Loader).size();
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadFile(FileGuidOf(Case.Name), &Image), Case.Expected);
    EXPECT_EQ(B().Memory().RecordsOf(Loader).size(), Held) << "the bytes read are freed when the load is done";
    if (Image != nullptr) {
      // Done after the count is checked: the comparison is made while the loaded image still
      // exists, so its own memory must not be charged to the loader.
      EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
    }
  }
}

TEST_F(ImageFolderVolumeTest, ImagesOfTheVolumeAreReadWhereTheyLie)
{
  ASSERT_NE(Volume_, nullptr);
  // No pool buffer is needed to read them: every allocation failing, they still load.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES, 1000);
  // Both an application and a driver are tried. Each is unloaded again before the next one.
  for (const char *Name : {"Hello.efi", "TestDriver.efi"}) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadFile(FileGuidOf(Name), &Image), EFI_SUCCESS) << Name;
    EXPECT_EQ(B().Images().NameOf(Image), Name);
    EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS) << Name;
  }
  // A file that is no image is still refused for what it holds.
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(LoadFile(FileGuidOf("notes.txt"), &Image), EFI_LOAD_ERROR);
  B().Faults().Clear();
  // Gone with the volume, its files are not found: nothing reads its freed pages.
  const std::vector<UINT8> Path = FvFileDevicePath(*Volume_, FileGuidOf("Hello.efi"));
  // The path was built beforehand because FvFileDevicePath needs the volume. After this line Fv_
  // points at nothing usable, so the test goes on through LoadImage only.
  Volume_.reset();
  EXPECT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(),
                            reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Path.data())), nullptr, 0,
                            &Image),
            EFI_NOT_FOUND);
}

// The folder's hostboard.dtb is the default device-tree file; --dtb FILE replaces its
// one raw section, --dtb none leaves the file out, and an unreadable FILE stops the volume.
class DeviceTreeChoiceTest : public BoardTest {
protected:
  DeviceTreeChoiceTest()
  {
    // The two blobs differ in content, so the bytes read back tell which file was used.
    std::ofstream(Folder_.Path() / "hostboard.dtb", std::ios::binary) << "board blob";
    std::ofstream(Other_.Path() / "other.dtb", std::ios::binary) << "another blob";
  }

  // The default device-tree file's raw section, or the status of reading it.
  std::string RawSection(const DeviceTreeChoice &Choice, EFI_STATUS &Status)
  {
    // Each call publishes a volume of its own and drops it on return, so one test can try several
    // choices in turn without two volumes offering the same file.
    std::string Error;
    auto Volume = PublishImageFolderVolume(B(), Folder_.Path(), Error, Choice);
    EXPECT_NE(Volume, nullptr) << Error;
    if (Volume == nullptr) {
      // Gives the caller a definite status that none of its expectations match.
      Status = EFI_ABORTED;
      return {};
    }
    const EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = Volume->Protocol();
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    Status = Fv->ReadSection(Fv, &kDefaultDtbFileGuid, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication);
    std::string Data;
    if (Buffer != nullptr) {
      // Copied by length, as the section's bytes carry no terminator.
      Data.assign(static_cast<const char *>(Buffer), Size);
      Bs()->FreePool(Buffer);
    }
    // Instance numbers count from 0, so asking for instance 1 proves that the chosen blob replaced
    // the folder's and was not added after it. Size may be overwritten here because Data is
    // already copied.
    VOID *Second = nullptr;
    EXPECT_NE(Fv->ReadSection(Fv, &kDefaultDtbFileGuid, EFI_SECTION_RAW, 1, &Second, &Size, &Authentication),
              EFI_SUCCESS);
    return Data;
  }

  TempDir Folder_;
  TempDir Other_;
};

TEST_F(DeviceTreeChoiceTest, FolderBlobOtherFileOrNone)
{
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(RawSection({}, Status), "board blob");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(RawSection({.File = Other_.Path() / "other.dtb"}, Status), "another blob");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The empty string alone could also mean an empty blob; the status checked next shows that the
  // file is absent.
  EXPECT_EQ(RawSection({.None = true}, Status), "");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// A file asked for by name must not fall back to the folder's blob. Publishing gives no volume,
// and the message names the path so the user can see which one was wrong.
TEST_F(DeviceTreeChoiceTest, UnreadableBlobIsReported)
{
  std::string Error;
  EXPECT_EQ(PublishImageFolderVolume(B(), Folder_.Path(), Error, {.File = Other_.Path() / "missing.dtb"}), nullptr);
  EXPECT_NE(Error.find("missing.dtb"), std::string::npos) << Error;
}

// The folder's files are read straight into the volume, which is byte for byte the one
// built from their bytes in memory, a file past 16 MiB with its long headers included.
TEST(ImageFolderFilesTest, VolumeWrittenInPlaceIsTheOneBuiltFromTheBytes)
{
  TempDir Folder;
  for (const char *Name : {"Hello.efi", "TestDriver.efi"}) {
    std::filesystem::copy_file(std::filesystem::path(TESSEL_IMAGE_DIR) / Name, Folder.Path() / Name);
  }
  std::ofstream(Folder.Path() / "TestDriver.pcd", std::ios::binary) << "database bytes";
  std::ofstream(Folder.Path() / "notes.txt", std::ios::binary) << "board notes";
  // Five bytes more than 16 MiB, or 16777221. The ordinary size fields are three bytes wide and
  // end at 0xFFFFFF, so this file needs the extended headers.
  std::string Big(0x1000005, '\0');
  for (size_t Index = 0; Index < Big.size(); Index++) {
    // A period of 253 shares no factor with powers of two, so a block written at an offset wrong
    // by 4096, say, does not match by chance.
    Big[Index] = char(Index % 253);
  }
  std::ofstream(Folder.Path() / "big.bin", std::ios::binary) << Big;

  std::vector<FvFile> Files;
  std::string Error;
  ASSERT_TRUE(FilesOfImageFolder(Folder.Path(), Files, Error)) << Error;
  // The copy gets its bytes in memory while Files keeps its source paths, so the same listing goes
  // through both ways of building.
  std::vector<FvFile> InMemory = Files;
  for (FvFile &File : InMemory) {
    for (FvSection &Section : File.Sections) {
      // A section with a source path is still to be read from disk; one without already has its
      // bytes in Data and is left alone.
      if (!Section.Source.empty()) {
        Section.Data = ReadHostFile(Section.Source);
        EXPECT_EQ(Section.Data.size(), Section.SourceSize) << Section.Source;
        // With the path cleared, the section is described by Data alone.
        Section.Source.clear();
      }
    }
  }
  const std::vector<UINT8> Built = BuildFirmwareVolume(kMainVolumeGuid, InMemory);
  ASSERT_EQ(FirmwareVolumeSize(Files), Built.size());
  // Filled with a pattern instead of zeros, so that padding or header bytes the writer forgets to
  // set show up as differences.
  std::vector<UINT8> InPlace(Built.size(), 0x5A);
  ASSERT_TRUE(WriteFirmwareVolume(kMainVolumeGuid, Files, InPlace, Error)) << Error;
  EXPECT_TRUE(InPlace == Built);

  const FirmwareVolumeImage Volume(InPlace);
  ASSERT_TRUE(Volume.IsValid());
  const FvFileView *File = Volume.FindFile(FileGuidOf("big.bin"));
  ASSERT_NE(File, nullptr);
  const auto Raw = FirmwareVolumeImage::FindSection(*File, EFI_SECTION_RAW, 0);
  ASSERT_TRUE(Raw);
  // The form with four iterators compares lengths as well as contents. The cast matters where char
  // is signed: 200 is held as -56 and would not equal the stored byte 200.
  EXPECT_TRUE(std::equal(Raw->begin(), Raw->end(), Big.begin(), Big.end(),
                         [](UINT8 Stored, char Written) { return Stored == UINT8(Written); }));
}

// A file that no longer has the size it was listed with stops the volume, and the error
// names it.
TEST(ImageFolderFilesTest, AFileChangedAfterTheListingStopsTheVolume)
{
  // One size below and one above the ten bytes listed, so both a short read and a file that has
  // grown must be noticed.
  for (const size_t NewSize : {5, 20}) {
    SCOPED_TRACE(NewSize);
    TempDir Folder;
    std::ofstream(Folder.Path() / "notes.txt", std::ios::binary) << "ten bytes!";
    std::vector<FvFile> Files;
    std::string Error;
    ASSERT_TRUE(FilesOfImageFolder(Folder.Path(), Files, Error)) << Error;
    std::filesystem::resize_file(Folder.Path() / "notes.txt", NewSize);
    // Files still carries the listed size, so the buffer has room for ten bytes of content
    // whatever the file holds now.
    std::vector<UINT8> Out(FirmwareVolumeSize(Files));
    EXPECT_FALSE(WriteFirmwareVolume(kMainVolumeGuid, Files, Out, Error));
    EXPECT_NE(Error.find("notes.txt"), std::string::npos) << Error;
  }
}

// The failure comes back as false with a message naming the folder; an exception escaping from the
// directory scan would fail this test.
TEST(ImageFolderFilesTest, MissingFolderIsReported)
{
  std::vector<FvFile> Files;
  std::string Error;
  EXPECT_FALSE(FilesOfImageFolder("/nonexistent/image/folder", Files, Error));
  EXPECT_NE(Error.find("/nonexistent/image/folder"), std::string::npos) << Error;
}

} // namespace
} // namespace Host::Test
