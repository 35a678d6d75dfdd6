/*
 * Loads and starts driver images in a fixed order, then connects controllers and closes the period
 * in which locked variables can still be written. DispatchDriverImages checks the named files
 * first and hands each driver to StartDriver, which loads it through LoadBoardImage. That function
 * takes the image from the main volume when the file belongs to it and otherwise reads it from the
 * host. Connecting comes after the last driver, so that every driver binding is there to be tried.
 */
#include "DriverDispatch.h"

#include "FileBytes.h"
#include "FirmwareVolumeDevice.h"
#include "ImageFolderVolume.h"
#include "Images.h"
#include "Variables.h"

#include <Protocol/DevicePath.h>

#include <cstdio>
#include <cstring>

namespace Host {

namespace {

// A file-path device path naming the image, so the image knows its own name.
std::vector<UINT8> FilePathOf(const std::string &Name)
{
  std::u16string Wide(Name.begin(), Name.end());
  // Counts the header and the text with its null, two bytes a character: "A.efi" gives 4 + 6 * 2 =
  // 16, and the whole path is 20 bytes with the end node.
  const size_t NodeLength = 4 + (Wide.size() + 1) * 2;
  std::vector<UINT8> Path(NodeLength + 4, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_FILEPATH_DP;
  Path[2] = UINT8(NodeLength & 0xFF);
  Path[3] = UINT8(NodeLength >> 8);
  std::memcpy(Path.data() + 4, Wide.c_str(), (Wide.size() + 1) * 2);
  Path[NodeLength] = END_DEVICE_PATH_TYPE;
  Path[NodeLength + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[NodeLength + 2] = END_DEVICE_PATH_LENGTH;
  return Path;
}

// The folder has to match as well as the name, so a file of the same name elsewhere is loaded from
// its own bytes. The folders are compared as file system objects, so different spellings match; an
// error counts as no match.
bool InMainVolume(const FirmwareVolumeDevice *MainVolume, const std::filesystem::path &ImageDir,
                  const std::filesystem::path &File)
{
  std::error_code Error;
  return MainVolume != nullptr && std::filesystem::equivalent(File.parent_path(), ImageDir, Error) &&
         MainVolume->Volume().FindFile(FileGuidOf(File.filename().string())) != nullptr;
}

// Starts one driver image; a failure is the user's to read, the boot goes on.
void StartDriver(Board &B, const FirmwareVolumeDevice *MainVolume, const std::filesystem::path &ImageDir,
                 const std::filesystem::path &File)
{
  const std::string Name = File.filename().string();
  std::string Error;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = LoadBoardImage(B, MainVolume, ImageDir, File, &Image, Error);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "hostboard: driver %s cannot be loaded (status 0x%llx)\n", Name.c_str(), Status);
    return;
  }
  Status = B.BootServices()->StartImage(Image, nullptr, nullptr);
  // Brings out what the driver printed before a message about it goes to stderr.
  std::fflush(stdout);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "hostboard: driver %s returned status 0x%llx\n", Name.c_str(), Status);
  }
}

// Every handle's controller connected with its children, as a full boot does.
void ConnectEveryController(Board &B)
{
  // The handles are a snapshot. Handles made while connecting are not in it, but the recursive
  // connect reaches the children of those that are.
  EFI_BOOT_SERVICES *Bs = B.BootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The status is ignored because many handles are no controller and simply find no driver.
    Bs->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  Bs->FreePool(Handles);
}

} // namespace

// Any slash makes the name a path: "X.efi" lies in the image folder, "./X.efi" in the current one.
std::filesystem::path ImageFileFor(const std::filesystem::path &ImageDir, const std::string &Name)
{
  return Name.find('/') == std::string::npos ? ImageDir / Name : std::filesystem::path(Name);
}

EFI_STATUS LoadBoardImage(Board &B, const FirmwareVolumeDevice *MainVolume, const std::filesystem::path &ImageDir,
                          const std::filesystem::path &File, EFI_HANDLE *Image, std::string &Error)
{
  const std::string Name = File.filename().string();
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (InMainVolume(MainVolume, ImageDir, File)) {
    // FvPath owns the bytes that Path points to and has to live through the LoadImage call. With
    // no source buffer, LoadImage fetches the file by this path.
    std::vector<UINT8> FvPath = FvFileDevicePath(*MainVolume, FileGuidOf(Name));
    Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FvPath.data());
    return B.BootServices()->LoadImage(FALSE, B.Images().BoardImage(), Path, nullptr, 0, Image);
  }
  std::optional<std::vector<UINT8>> Bytes = ReadFileBytes(File);
  if (!Bytes) {
    Error = "cannot read the image " + File.string();
    return EFI_NOT_FOUND;
  }
  // The bytes are already in memory, so this path only tells the image its name.
  std::vector<UINT8> FilePath = FilePathOf(Name);
  Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data());
  return B.BootServices()->LoadImage(FALSE, B.Images().BoardImage(), Path, Bytes->data(), Bytes->size(), Image);
}

// Files are appended in command-line order. On failure it holds those found before the missing
// one.
bool FindDriverImages(const std::filesystem::path &ImageDir, const std::vector<std::string> &Drivers,
                      std::vector<std::filesystem::path> &Files, std::string &Error)
{
  for (const std::string &Driver : Drivers) {
    std::filesystem::path File = ImageFileFor(ImageDir, Driver);
    std::error_code FileError;
    if (!std::filesystem::is_regular_file(File, FileError)) {
      Error = "cannot read the driver image " + File.string();
      return false;
    }
    Files.push_back(std::move(File));
  }
  return true;
}

bool DispatchDriverImages(Board &B, const FirmwareVolumeDevice *MainVolume, const DriverDispatchOptions &Options,
                          std::string &Error)
{
  // Every --driver file is there before any driver runs: a wrong name is the command
  // line's fault, not a driver's.
  std::vector<std::filesystem::path> Named;
  if (!FindDriverImages(Options.ImageDir, Options.Drivers, Named, Error)) {
    return false;
  }

  // Without a main volume the list is skipped, even when the image folder holds files of these
  // names.
  if (Options.DispatchList && MainVolume != nullptr) {
    for (std::string_view Name : kDriverDispatchList) {
      // A listed driver that the volume lacks is passed over without a message.
      if (MainVolume->Volume().FindFile(FileGuidOf(Name)) != nullptr) {
        // Joining the name to the image folder makes LoadBoardImage see a file of the main volume,
        // so the volume's copy is started and no loose file is needed.
        StartDriver(B, MainVolume, Options.ImageDir, Options.ImageDir / Name);
      }
    }
  }
  for (const std::filesystem::path &File : Named) {
    StartDriver(B, MainVolume, Options.ImageDir, File);
  }
  if (Options.ConnectAll) {
    ConnectEveryController(B);
  }
  // From here variables locked by the drivers cannot be written until the next reset.
  B.Variables().ReachLockPoint();
  return true;
}

} // namespace Host
