// LoadImage from a device path: the image file read through a volume's file system.
#include "HostFileSystemDriver.h"
#include "Images.h"
#include "TestBoard.h"

#include <Protocol/LoadedImage.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Loads images by device path from a host folder that the board sees as a volume. The fixture puts
// Hello.efi into a temporary folder, creates the driver and then the folder's device, and connects
// the two. The helpers build device paths byte by byte: a vendor node that names the device, file
// nodes for the way to the file, and an end node. The tests pass such paths to LoadImage without a
// source buffer, so the image has to come from the volume.
std::vector<UINT8> VendorNode()
{
  // Bytes 2 and 3 are the node's length, low byte first: 4 bytes of header and 16 of GUID make 20.
  std::vector<UINT8> Node = {HARDWARE_DEVICE_PATH, 4, 20, 0};
  const UINT8 Guid[16] = {0x91, 0x2E, 0x61, 0x0B, 0x7C, 0x44, 0x4A, 0x1D,
                          0x86, 0x3A, 0x05, 0xC2, 0x9E, 0x7B, 0x30, 0x11};
  Node.insert(Node.end(), Guid, Guid + 16);
  return Node;
}

std::vector<UINT8> FileNode(const std::u16string &Name)
{
  // The length counts the header and the terminator: u"Tools" takes 4 + 6 * 2 = 16 bytes. The
  // resize below fills with zeros, which supplies the terminator that memcpy doesn't copy.
  const size_t Length = 4 + (Name.size() + 1) * 2;
  std::vector<UINT8> Node = {MEDIA_DEVICE_PATH, 4, UINT8(Length & 0xFF), UINT8(Length >> 8)};
  Node.resize(Length, 0);
  std::memcpy(Node.data() + 4, Name.data(), Name.size() * 2);
  return Node;
}

std::vector<UINT8> EndNode()
{
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

// Joins the pieces in the order given and adds no end node, so a result can be a part of a longer
// path; a complete path needs EndNode() last.
template <typename... Parts> std::vector<UINT8> Path(const Parts &...Pieces)
{
  std::vector<UINT8> Whole;
  (Whole.insert(Whole.end(), Pieces.begin(), Pieces.end()), ...);
  return Whole;
}

class ImageFileLoadTest : public BoardTest {
protected:
  ImageFileLoadTest()
  {
    std::filesystem::create_directories(Volume_.Path() / "EFI" / "Tools");
    std::filesystem::copy_file(std::string(TESSEL_IMAGE_DIR) + "/Hello.efi",
                               Volume_.Path() / "EFI" / "Tools" / "Hello.efi");
    HostFolderSettings Settings;
    Settings.Folder = Volume_.Path();
    Settings.Label = u"TEST";
    Driver_ = std::make_unique<HostFileSystemDriver>(B());
    Device_ = std::make_unique<HostFolderDevice>(B(), Settings, Path(VendorNode(), EndNode()));
    // Connects the driver to the device before a test loads anything. The device's path is the
    // vendor node alone, which the paths in the tests must start with.
    EXPECT_EQ(Bs()->ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  }
  ~ImageFileLoadTest() override
  {
    // The device goes before its driver. Volume_ is declared first and so destroyed after both,
    // which keeps the folder on disk as long as the device exists.
    Device_.reset();
    Driver_.reset();
  }

  // The path is taken by value, so LoadImage gets writable bytes that live until the call returns.
  EFI_STATUS LoadFrom(std::vector<UINT8> DevicePath, EFI_HANDLE *Image)
  {
    return Bs()->LoadImage(FALSE, B().Images().BoardImage(),
                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data()), nullptr, 0, Image);
  }

  TempDir Volume_;
  std::unique_ptr<HostFileSystemDriver> Driver_;
  std::unique_ptr<HostFolderDevice> Device_;
};

TEST_F(ImageFileLoadTest, LoadsTheFileTheDevicePathNames)
{
  struct {
    const char *Name;
    std::vector<UINT8> FilePart;
  } const Cases[] = {
      {"OneNode", FileNode(u"\\EFI\\Tools\\Hello.efi")},
      {"NodePerFolder", Path(FileNode(u"\\EFI"), FileNode(u"Tools"), FileNode(u"hello.EFI"))},
  };
  // The second case splits the name over three nodes, without separators between them, and spells
  // the file in another letter case than on disk.
  for (const auto &Case : Cases) {
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(LoadFrom(Path(VendorNode(), Case.FilePart, EndNode()), &Image), EFI_SUCCESS) << Case.Name;
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)),
              EFI_SUCCESS);
    EXPECT_EQ(Loaded->DeviceHandle, Device_->Handle()) << Case.Name;
    // The loaded image's file path is what follows the device.
    const std::vector<UINT8> FilePath = Path(Case.FilePart, EndNode());
    ASSERT_NE(Loaded->FilePath, nullptr);
    // The size compared includes the end node, so a path cut off before it fails too.
    EXPECT_EQ(std::memcmp(Loaded->FilePath, FilePath.data(), FilePath.size()), 0) << Case.Name;
    EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  }
}

TEST_F(ImageFileLoadTest, MissingOrWrongFilesAreRefused)
{
  // UnknownDevice has no vendor node, so no device matches its start. BrokenNode claims a length
  // of 2, less than the 4 bytes of its own header, and is refused as malformed instead of not
  // found.
  struct {
    const char *Name;
    std::vector<UINT8> DevicePath;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"MissingFile", Path(VendorNode(), FileNode(u"\\EFI\\Nothing.efi"), EndNode()), EFI_NOT_FOUND},
      {"Folder", Path(VendorNode(), FileNode(u"\\EFI\\Tools"), EndNode()), EFI_NOT_FOUND},
      {"NoFilePart", Path(VendorNode(), EndNode()), EFI_NOT_FOUND},
      {"UnknownDevice", Path(FileNode(u"\\EFI\\Tools\\Hello.efi"), EndNode()), EFI_NOT_FOUND},
      {"BrokenNode", Path(VendorNode(), std::vector<UINT8>{MEDIA_DEVICE_PATH, 4, 2, 0}, EndNode()),
       EFI_INVALID_PARAMETER},
  };
  for (const auto &Case : Cases) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadFrom(Case.DevicePath, &Image), Case.Expected) << Case.Name;
    EXPECT_EQ(Image, nullptr) << Case.Name;
  }
}

TEST_F(ImageFileLoadTest, NotAnImageFileIsRefused)
{
  {
    std::FILE *File = std::fopen((Volume_.Path() / "EFI" / "notes.efi").c_str(), "w");
    ASSERT_NE(File, nullptr);
    std::fputs("not an image", File);
    // Closed before the load, so that the text is on disk and not in the stream's buffer.
    std::fclose(File);
  }
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(LoadFrom(Path(VendorNode(), FileNode(u"\\EFI\\notes.efi"), EndNode()), &Image), EFI_LOAD_ERROR);
}

TEST_F(ImageFileLoadTest, FileLargerThanTheBoardMemoryIsRefusedUnread)
{
  // Sparse: it takes no disk space, but no board could hold it.
  const std::filesystem::path Huge = Volume_.Path() / "EFI" / "Huge.efi";
  std::filesystem::copy_file(Volume_.Path() / "EFI" / "Tools" / "Hello.efi", Huge);
  // 2 TiB; the shift needs a 64-bit operand. The start of the file is still a valid image, so its
  // size is the reason for the refusal.
  std::filesystem::resize_file(Huge, UINT64(2) << 40);
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(LoadFrom(Path(VendorNode(), FileNode(u"\\EFI\\Huge.efi"), EndNode()), &Image), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Image, nullptr);
  // The volume is not left with an open file.
  EXPECT_EQ(LoadFrom(Path(VendorNode(), FileNode(u"\\EFI\\Tools\\Hello.efi"), EndNode()), &Image), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
