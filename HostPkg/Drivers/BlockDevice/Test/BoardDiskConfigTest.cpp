// The model and serial settings of the board configuration, and the disk protocols of
// the folder volumes it mounts.
#include "BoardConfig.h"
#include "DiskKinds.h"
#include "HostFileSystemDriver.h"
#include "Memory.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// A key applies to the section heading read last, and each repeated heading opens a new entry, so
// a setting must not leak into its neighbours. Volumes and disks land in separate lists, each in
// file order: the headings run folder, disk, disk, folder, and the last folder becomes volume 1.
TEST(BoardDiskConfigTest, ModelAndSerialBelongToTheirSection)
{
  const char *Text = "[folder]\n"
                     "path = esp\n"
                     "model = Boot Folder\n"
                     "[disk]\n"
                     "path = a.img\n"
                     "serial = SER 1\n"
                     "[disk]\n"
                     "path = b.img\n"
                     "model =   Spaced  Model  \n"
                     "serial = 12345678901234567890\n"
                     "[folder]\n"
                     "path = other\n";
  std::string Error;
  const auto Config = ParseBoardConfig(Text, "/base", Error);
  ASSERT_TRUE(Config) << Error;
  struct Expected {
    std::optional<std::string> Model;
    std::optional<std::string> Serial;
  };
  const Expected Volumes[] = {{"Boot Folder", std::nullopt}, {std::nullopt, std::nullopt}};
  // Blanks around a value are dropped while those inside it stay, so the two spaces within "Spaced
  // Model" survive. The second serial has exactly 20 characters, the longest length accepted.
  const Expected Disks[] = {{std::nullopt, "SER 1"}, {"Spaced  Model", "12345678901234567890"}};
  // The sizes are asserted, not just expected, because the loops below index the parsed lists by
  // the expected counts.
  ASSERT_EQ(Config->Volumes.size(), std::size(Volumes));
  ASSERT_EQ(Config->Disks.size(), std::size(Disks));
  for (size_t I = 0; I < std::size(Volumes); I++) {
    EXPECT_EQ(Config->Volumes[I].Model, Volumes[I].Model) << "volume " << I;
    EXPECT_EQ(Config->Volumes[I].Serial, Volumes[I].Serial) << "volume " << I;
  }
  for (size_t I = 0; I < std::size(Disks); I++) {
    EXPECT_EQ(Config->Disks[I].Model, Disks[I].Model) << "disk " << I;
    EXPECT_EQ(Config->Disks[I].Serial, Disks[I].Serial) << "disk " << I;
  }
}

TEST(BoardDiskConfigTest, BadModelsAndSerialsAreReportedWithTheirLine)
{
  // The two lengths sit one past their limits, 41 characters for a model and 21 for a serial. The
  // bad setting is the third line of each text, after the heading and the path, and the message
  // must carry that number. An empty serial is an error here, whereas the disk option accepts
  // "serial=" as an empty string.
  const struct {
    const char *Text;
    const char *Error;
  } Cases[] = {
      {"[disk]\npath = d\nmodel = 12345678901234567890123456789012345678901\n",
       "line 3: the model is longer than 40 characters"},
      {"[folder]\npath = x\nserial = 123456789012345678901\n", "line 3: the serial is longer than 20 characters"},
      {"[disk]\npath = d\nmodel = caf\xc3\xa9\n", "line 3: the model holds a character that is not printable ASCII"},
      {"[folder]\npath = x\nserial = a\tb\n", "line 3: the serial holds a character that is not printable ASCII"},
      {"[disk]\npath = d\nserial =\n", "line 3: serial needs a value"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    std::string Error;
    EXPECT_FALSE(ParseBoardConfig(Case.Text, "/base", Error));
    EXPECT_EQ(Error, Case.Error);
  }
}

class BoardDiskStorageTest : public BoardTest {
protected:
  // Null means the handle lacks the protocol, so absence can be tested too. The cast is unchecked:
  // T has to be the interface type that belongs to the GUID, or VOID where only presence matters.
  template <typename T> T *Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().HandleProtocol(Handle, &Guid, &Interface))) {
      return nullptr;
    }
    return static_cast<T *>(Interface);
  }
};

TEST_F(BoardDiskStorageTest, FolderVolumesReportTheirDiskKind)
{
  // Declared before the storage, so it is destroyed after the volumes that use its folders, even
  // when an assertion leaves the test early.
  TempDir Work;
  for (const char *Name : {"sata", "nvme", "usb"}) {
    fs::create_directories(Work.Path() / Name);
  }
  const fs::path ConfigFile = Work.Path() / "board.conf";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the configuration is read. The first folder names no kind and must come out as SATA;
  // the last one names no model.
  std::ofstream(ConfigFile) << "[folder]\npath = sata\nmodel = Folder SSD\nserial = FS1\n"
                               "[folder]\npath = nvme\nkind = nvme\nmodel = Folder NVMe\nserial = FN1\n"
                               "[folder]\npath = usb\nkind = usb\nserial = FU1\n";
  std::string Error;
  auto Config = BoardConfigFor(ConfigFile, {}, StateDir(), Error);
  ASSERT_TRUE(Config) << Error;
  auto Storage = BoardStorage::Mount(B(), *Config, nullptr, Error);
  ASSERT_NE(Storage, nullptr) << Error;
  ASSERT_EQ(Storage->Volumes().size(), 3u);
  // The handle values are copied because they are checked again after the storage and its volumes
  // are gone.
  std::vector<EFI_HANDLE> Handles;
  for (const auto &Volume : Storage->Volumes()) {
    Handles.push_back(Volume->Handle());
  }

  // SATA: ATA IDENTIFY with the configured model, its characters swapped in pairs.
  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(Handles[0], gEfiDiskInfoProtocolGuid);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::memcmp(&Info->Interface, &gEfiDiskInfoAhciInterfaceGuid, sizeof(EFI_GUID)), 0);
  UINT8 Data[512];
  UINT32 Size = sizeof(Data);
  ASSERT_EQ(Info->Identify(Info, Data, &Size), EFI_SUCCESS);
  // The model starts at byte 54, which is word 27. "Folder SSD" splits into Fo, ld, er, " S" and
  // SD, and swapping each pair gives this text.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Data) + 54, 10), "oFdlreS DS");
  EXPECT_EQ(Protocol<VOID>(Handles[0], gEfiUsbIoProtocolGuid), nullptr);

  // NVMe: the controller along the volume's path reports the volume's model.
  EXPECT_NE(Protocol<VOID>(Handles[1], gEfiDiskInfoProtocolGuid), nullptr);
  // A local copy of the pointer, because LocateDevicePath moves it to the part of the path after
  // the matched handle. That is why it points at the namespace node two lines further down.
  EFI_DEVICE_PATH_PROTOCOL *Path = Protocol<EFI_DEVICE_PATH_PROTOCOL>(Handles[1], gEfiDevicePathProtocolGuid);
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(B().Protocols().LocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid, &Path, &Controller), EFI_SUCCESS);
  EXPECT_EQ(Path->SubType, MSG_NVME_NAMESPACE_DP);
  auto *PassThru = Protocol<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Controller, gEfiNvmExpressPassThruProtocolGuid);
  ASSERT_NE(PassThru, nullptr);
  std::vector<UINT8> Identify(4096);
  EFI_NVM_EXPRESS_COMMAND Command{};
  Command.Cdw0.Opcode = NVME_ADMIN_IDENTIFY_CMD;
  // Cdw10 counts only when this flag marks it valid; without it the request would be taken as
  // Identify Namespace.
  Command.Flags = CDW10_VALID;
  Command.Cdw10 = NVME_IDENTIFY_CONTROLLER;
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
  Packet.TransferBuffer = Identify.data();
  Packet.TransferLength = 4096;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  ASSERT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_SUCCESS);
  // NVMe strings are in plain order, unlike the ATA ones. Ten characters are compared, so the
  // final "e" of the model is left out.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Identify.data()) + 24, 10), "Folder NVM");

  // USB: the product string defaults to the folder's name.
  auto *Usb = Protocol<EFI_USB_IO_PROTOCOL>(Handles[2], gEfiUsbIoProtocolGuid);
  ASSERT_NE(Usb, nullptr);
  EXPECT_EQ(Protocol<VOID>(Handles[2], gEfiDiskInfoProtocolGuid), nullptr);
  const std::pair<UINT8, std::u16string> Strings[] = {{2, u"usb"}, {3, u"FU1"}};
  for (const auto &[Index, Text] : Strings) {
    CHAR16 *String = nullptr;
    ASSERT_EQ(Usb->UsbGetStringDescriptor(Usb, 0x0409, Index, &String), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(String), Text);
    B().Memory().FreePool(String);
  }

  // The volumes' handles go with the storage, their disk protocols included.
  Storage.reset();
  for (EFI_HANDLE Handle : Handles) {
    EXPECT_FALSE(B().Protocols().IsValidHandle(Handle));
  }
  // The controller has a handle of its own, made for the namespace, and must go once its last
  // namespace is gone.
  EXPECT_FALSE(B().Protocols().IsValidHandle(Controller));
}

} // namespace
} // namespace Host::Test
