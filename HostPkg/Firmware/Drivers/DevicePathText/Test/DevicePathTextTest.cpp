// The device-path text driver image: both protocols on one handle, paths and nodes
// converted both ways.
#include "FirmwareTest.h"
#include "Images.h"

#include <Protocol/DevicePathText.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Loads the built driver image from disk, starts it through the boot services and checks that
// device path text survives a round trip through the two text protocols. Start has to run before
// any conversion, because it fills the two protocol pointers that the test calls through. Each
// text becomes a binary path or node, is turned back into text and is compared with the original.
class DevicePathTextTest : public FirmwareTest {
protected:
  void Start()
  {
    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/DevicePathText.efi", std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(File.empty()) << "the image is built";
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), &Image),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText_)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FromText_)),
              EFI_SUCCESS);
  }
  // Copies the text before freeing the pool buffer it came in, so the caller has nothing to
  // release. A null result becomes "(null)", which fails the comparison with a readable value
  // instead of reading through null.
  std::u16string Take(CHAR16 *Text)
  {
    if (Text == nullptr) {
      return u"(null)";
    }
    std::u16string Result(Text);
    Bs()->FreePool(Text);
    return Result;
  }

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText_ = nullptr;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText_ = nullptr;
};

TEST_F(DevicePathTextTest, PathsAndNodesConvertBothWays)
{
  Start();
  for (const char16_t *Text : {u"PciRoot(0x0)/Pci(0x1,0x0)", u"VenHw(0d6b2e75-3a41-4c8f-b1d9-6e27f4a05c18)"}) {
    EFI_DEVICE_PATH_PROTOCOL *Path = FromText_->ConvertTextToDevicePath(Text);
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(Take(ToText_->ConvertDevicePathToText(Path, FALSE, FALSE)), Text);
    Bs()->FreePool(Path);
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = FromText_->ConvertTextToDeviceNode(u"Pci(0x1f,0x3)");
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Take(ToText_->ConvertDeviceNodeToText(Node, FALSE, FALSE)), u"Pci(0x1f,0x3)");
  Bs()->FreePool(Node);
  // Null input has to come back as null from a converter in either direction, so nothing is left
  // to free.
  EXPECT_EQ(ToText_->ConvertDeviceNodeToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(FromText_->ConvertTextToDevicePath(nullptr), nullptr);
}

} // namespace
} // namespace Host::Test
