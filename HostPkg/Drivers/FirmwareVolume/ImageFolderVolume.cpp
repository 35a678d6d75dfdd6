/*
 * Turns the files of a host folder into the board's main firmware volume. FilesOfImageFolder
 * probes the sorted files and records where their bytes lie, ChooseDeviceTree may then swap the
 * default device tree, and PublishImageFolderVolume sizes the volume from the finished list and
 * has it written straight into the device's pages. The list must not change between sizing and
 * writing. Failures travel back as a text in Error, with false or a null pointer.
 */
#include "ImageFolderVolume.h"

#include "FileBytes.h"
#include "PeCoff.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Host {

namespace {

struct KnownFile {
  std::string_view Name;
  EFI_GUID Guid;
};

// Files whose images look for themselves in their volume under these names.
constexpr KnownFile kKnownFiles[] = {
    {"Vestibule.efi", {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}}},
    {"Knobstore.efi", {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}}},
    {"Shell.efi", {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}}},
    {"hostboard.dtb", kDefaultDtbFileGuid},
};

char Lower(char C)
{
  return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
}

bool SameNameIgnoringCase(std::string_view Left, std::string_view Right)
{
  // The sizes are compared first because this form of std::equal reads as many characters of Right
  // as Left has.
  return Left.size() == Right.size() &&
         std::equal(Left.begin(), Left.end(), Right.begin(), [](char A, char B) { return Lower(A) == Lower(B); });
}

UINT64 Fnv1a64(std::string_view Text, UINT64 Basis)
{
  UINT64 Hash = Basis;
  for (char C : Text) {
    // Names that differ only in ASCII case hash alike. The cast to UINT8 keeps a negative char
    // from being sign-extended into the upper bits of the hash.
    Hash ^= UINT8(Lower(C));
    Hash *= 0x100000001B3ULL;
  }
  return Hash;
}

// Reads exactly Size bytes at Offset of the open file.
bool ReadExactly(int Fd, UINT64 Offset, void *Out, size_t Size)
{
  size_t Done = 0;
  while (Done < Size) {
    const ssize_t Got = pread(Fd, static_cast<UINT8 *>(Out) + Done, Size - Done, off_t(Offset + Done));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file ended before Size bytes were read, which counts as a failure just as an
    // error does.
    if (Got <= 0) {
      return false;
    }
    Done += size_t(Got);
  }
  return true;
}

// The EFI subsystem of a PE32+ image of FileSize bytes, read from its headers alone; 0
// when the file is not one.
UINT16 SubsystemOf(int Fd, UINT64 FileSize)
{
  using namespace PeCoff;
  DosHeader Dos;
  if (FileSize < sizeof(Dos) || !ReadExactly(Fd, 0, &Dos, sizeof(Dos))) {
    return 0;
  }
  const UINT64 Pe = Dos.NewHeaderOffset;
  // Pe is held in 64 bits, so a huge header offset cannot wrap the sum and pass the size check.
  // The 4 is the length of the signature.
  if (Dos.Magic != DosSignature || Pe + 4 + sizeof(FileHeader) + sizeof(OptionalHeader64) > FileSize) {
    return 0;
  }
  UINT32 Signature;
  OptionalHeader64 Optional;
  if (!ReadExactly(Fd, Pe, &Signature, sizeof(Signature)) ||
      !ReadExactly(Fd, Pe + 4 + sizeof(FileHeader), &Optional, sizeof(Optional))) {
    return 0;
  }
  if (Signature != PeSignature || Optional.Magic != Pe32PlusMagic) {
    return 0;
  }
  return Optional.Subsystem;
}

// The size and subsystem of a regular file; false when it cannot be opened.
bool ProbeFile(const std::filesystem::path &Path, UINT64 &Size, UINT16 &Subsystem)
{
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  struct stat Info {};
  // The type and size are taken from the open descriptor, so they belong to the same file whose
  // headers are read next. Size and Subsystem stay untouched when the result is false.
  const bool Regular = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
  if (Regular) {
    Size = UINT64(Info.st_size);
    Subsystem = SubsystemOf(Fd, Size);
  }
  close(Fd);
  return Regular;
}

// Puts the chosen default device tree in place of the folder's.
bool ChooseDeviceTree(const DeviceTreeChoice &DeviceTree, std::vector<FvFile> &Files, std::string &Error)
{
  // With neither None nor a File given, the folder's own device tree stays. None wins when both
  // are set.
  if (!DeviceTree.None && DeviceTree.File.empty()) {
    return true;
  }
  // Erasing comes before the push below, so the list never holds two files under the device-tree
  // GUID.
  std::erase_if(Files, [](const FvFile &File) { return SameGuid(File.Name, kDefaultDtbFileGuid); });
  if (DeviceTree.None) {
    return true;
  }
  std::optional<std::vector<UINT8>> Blob = ReadFileBytes(DeviceTree.File);
  if (!Blob) {
    Error = "cannot read the device tree " + DeviceTree.File.string();
    return false;
  }
  Files.push_back(RawFile(kDefaultDtbFileGuid, std::move(*Blob)));
  return true;
}

EFI_FV_FILETYPE FileTypeOf(UINT16 Subsystem)
{
  switch (Subsystem) {
  case EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION:
    return EFI_FV_FILETYPE_APPLICATION;
  case EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
  case EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
    return EFI_FV_FILETYPE_DRIVER;
  // Also taken for 0 from SubsystemOf, so a file that is not a PE32+ image becomes a free-form
  // file.
  default:
    return EFI_FV_FILETYPE_FREEFORM;
  }
}

} // namespace

EFI_GUID FileGuidOf(std::string_view FileName)
{
  for (const KnownFile &Known : kKnownFiles) {
    if (SameNameIgnoringCase(Known.Name, FileName)) {
      return Known.Guid;
    }
  }
  const UINT64 High = Fnv1a64(FileName, 0xCBF29CE484222325ULL);
  // This basis is the other one with its 32-bit halves swapped, so the two hashes of one name
  // differ.
  const UINT64 Low = Fnv1a64(FileName, 0x84222325CBF29CE4ULL);
  EFI_GUID Guid;
  Guid.Data1 = UINT32(High >> 32);
  Guid.Data2 = UINT16(High >> 16);
  Guid.Data3 = UINT16((High & 0x0FFF) | 0x8000);
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = UINT8(Low >> (56 - 8 * Index));
  }
  // Keeps the low six bits and sets the top two to binary 10: 0x12 becomes 0x92.
  Guid.Data4[0] = UINT8((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

bool FilesOfImageFolder(const std::filesystem::path &Folder, std::vector<FvFile> &Files, std::string &Error)
{
  std::error_code Code;
  std::vector<std::filesystem::path> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder, Code)) {
    const auto Extension = Entry.path().extension();
    if (Entry.is_regular_file() && Extension != ".so" && Extension != ".pcd" && Extension != ".vpd") {
      Names.push_back(Entry.path());
    }
  }
  // If the folder cannot be opened, the iterator starts at its end, so the loop is skipped and the
  // reason is found here.
  if (Code) {
    Error = "cannot read the image folder " + Folder.string() + ": " + Code.message();
    return false;
  }
  // Directory order is unspecified; sorting gives the same volume layout for the same folder.
  std::sort(Names.begin(), Names.end());

  // The files' bytes stay in the folder until the volume is written: only their size and
  // the headers that tell an image from another file are read here.
  for (const auto &Path : Names) {
    UINT64 Size = 0;
    UINT16 Subsystem = 0;
    if (!ProbeFile(Path, Size, Subsystem)) {
      Error = "cannot read " + Path.string();
      return false;
    }
    const std::string Name = Path.filename().string();
    const EFI_FV_FILETYPE Type = FileTypeOf(Subsystem);
    if (Type == EFI_FV_FILETYPE_FREEFORM) {
      Files.push_back(RawFile(FileGuidOf(Name), {}));
    } else {
      Files.push_back(ImageFile(FileGuidOf(Name), Type, {}, std::u16string(Name.begin(), Name.end())));
    }
    // This is the raw section or the PE32 section, created empty above and pointed at the file
    // here. The reference must not be used after the push_back below, which may move the sections.
    FvSection &Contents = Files.back().Sections.front();
    Contents.Source = Path;
    Contents.SourceSize = Size;
    if (Type == EFI_FV_FILETYPE_FREEFORM) {
      continue;
    }
    std::filesystem::path Database = Path;
    Database.replace_extension(".pcd");
    std::error_code Missing;
    // An error while looking, held in Missing, counts as no database; a database that exists but
    // cannot be read fails the whole folder.
    if (std::filesystem::exists(Database, Missing)) {
      std::optional<std::vector<UINT8>> Raw = ReadFileBytes(Database);
      if (!Raw) {
        Error = "cannot read " + Database.string();
        return false;
      }
      Files.back().Sections.push_back({EFI_SECTION_RAW, std::move(*Raw)});
    }
  }
  return true;
}

std::unique_ptr<FirmwareVolumeDevice> PublishImageFolderVolume(Board &B, const std::filesystem::path &Folder,
                                                               std::string &Error, const DeviceTreeChoice &DeviceTree)
{
  std::vector<FvFile> Files;
  if (!FilesOfImageFolder(Folder, Files, Error) || !ChooseDeviceTree(DeviceTree, Files, Error)) {
    return nullptr;
  }
  // Written once, in place: each file is read straight into the volume's pages.
  std::string WriteError;
  // The callback captures Files and WriteError by reference, so it must run before this function
  // returns. The check that follows counts on it having run inside the constructor.
  auto Volume = std::make_unique<FirmwareVolumeDevice>(
      B, FirmwareVolumeSize(Files),
      [&](std::span<UINT8> Pages) { return WriteFirmwareVolume(kMainVolumeGuid, Files, Pages, WriteError); },
      kMainVolumeBase);
  if (!WriteError.empty()) {
    Error = WriteError;
    return nullptr;
  }
  if (EFI_ERROR(Volume->Status())) {
    char Status[32];
    std::snprintf(Status, sizeof(Status), "0x%llx", static_cast<unsigned long long>(Volume->Status()));
    Error = "the firmware volume of " + Folder.string() + " cannot be published (status " + Status + ")";
    return nullptr;
  }
  return Volume;
}

std::vector<UINT8> FvFileDevicePath(const FirmwareVolumeDevice &Volume, const EFI_GUID &FileName)
{
  std::vector<UINT8> Path = Volume.DevicePath();
  const size_t EndNode = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{};
  // The length is stored low byte first; the node is 20 bytes, a 4-byte header and a 16-byte GUID,
  // so the high byte is 0.
  File.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {UINT8(sizeof(File)), 0}};
  File.FvFileName = FileName;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&File);
  // Goes in before the end node, which has to stay last for the path to remain well formed.
  Path.insert(Path.end() - EndNode, Bytes, Bytes + sizeof(File));
  return Path;
}

} // namespace Host
