// Reading an image's bytes for LoadImage: from a firmware volume's file, through a
// simple file system along the path's file-path nodes, or from a load-file protocol.
#include "ImageSources.h"

#include "Board.h"
#include "Images.h"
#include "Memory.h"
#include "ProtocolDatabase.h"
#include "ResidentVolume.h"

#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstring>

namespace Host {

namespace {

// Reads a file through the simple file system protocol, following the file-path nodes.
EFI_STATUS ReadThroughFileSystem(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                 ImageFile &File)
{
  // Current is the one handle open at any time: each step opens the next from it and then closes
  // it, so every return below has just one handle to close, or none.
  EFI_FILE_PROTOCOL *Current = nullptr;
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(FilePath);
  bool Opened = false;
  while (true) {
    // The length is two bytes, low one first, read singly because a node may sit at an odd
    // address: 0x1E 0x00 gives 30.
    const UINTN Length = UINTN(Node[2]) | (UINTN(Node[3]) << 8);
    // The length counts the node's own 4-byte header. A smaller one would wrap the subtraction
    // below, and zero would keep the loop on the same node.
    if (Length < 4) {
      Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != 4) {
      Current->Close(Current);
      return EFI_NOT_FOUND;
    }
    // The name may sit at an odd address: copy it out.
    std::u16string Name((Length - 4) / 2, u'\0');
    // A node of 30 bytes gives (30 - 4) / 2 = 13 units; an odd last byte is dropped.
    std::memcpy(Name.data(), Node + 4, Name.size() * 2);
    // Cuts the name at its first NUL. A node without one still works, since the string adds its
    // own terminator.
    Name.resize(std::char_traits<char16_t>::length(Name.c_str()));
    EFI_FILE_PROTOCOL *Next = nullptr;
    // Opening relative to Current lets a path split over several nodes, a directory and then a
    // file, resolve like a single one.
    Status = Current->Open(Current, &Next, Name.c_str(), EFI_FILE_MODE_READ, 0);
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
    Opened = true;
    Node += Length;
  }
  // A path that ends at once names the volume itself, so Current is still the root directory.
  if (!Opened) {
    Current->Close(Current);
    return EFI_NOT_FOUND;
  }

  // The info record ends in the file's name, whose length varies. The spare 512 bytes hold 256
  // units with the terminator; for a longer name GetInfo puts the size it needs in InfoSize and is
  // asked again.
  std::vector<UINT8> InfoBuffer(SIZE_OF_EFI_FILE_INFO + 512);
  UINTN InfoSize = InfoBuffer.size();
  Status = Current->GetInfo(Current, &gEfiFileInfoGuid, &InfoSize, InfoBuffer.data());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    InfoBuffer.resize(InfoSize);
    Status = Current->GetInfo(Current, &gEfiFileInfoGuid, &InfoSize, InfoBuffer.data());
  }
  if (EFI_ERROR(Status)) {
    Current->Close(Current);
    return Status;
  }
  EFI_FILE_INFO Info;
  // Only the fixed part is copied, so the name in Info is not filled in.
  std::memcpy(&Info, InfoBuffer.data(), SIZE_OF_EFI_FILE_INFO);
  if ((Info.Attribute & EFI_FILE_DIRECTORY) != 0) {
    Current->Close(Current);
    return EFI_NOT_FOUND;
  }
  // No image is larger than the board's memory: a bigger file is not read at all.
  if (Info.FileSize > Memory::kHeapSize) {
    Current->Close(Current);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = UINTN(Info.FileSize);
  UINT8 *Bytes = File.Reserve(Size);
  // Size goes in as the room in Bytes and comes back as the count read, which may be smaller; Keep
  // gets that count.
  Status = Current->Read(Current, &Size, Bytes);
  Current->Close(Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  File.Keep(Size);
  return EFI_SUCCESS;
}

// The file a firmware-volume file node names: its PE32 section, else the whole file.
EFI_STATUS ReadThroughFirmwareVolume(Board &B, const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, const EFI_GUID &Name,
                                     ImageFile &File)
{
  // A volume registered with AddResidentVolume is looked up directly, without a call through its
  // protocol, so there is no pool buffer to free.
  if (const ResidentVolume *Resident = B.Images().ResidentVolumeOf(Volume)) {
    std::span<const UINT8> Data;
    if (!Resident->ResidentSection(Name, EFI_SECTION_PE32, Data) &&
        !Resident->ResidentSection(Name, EFI_SECTION_ALL, Data)) {
      return EFI_NOT_FOUND;
    }
    File.Borrow(Data.data(), Data.size());
    return EFI_SUCCESS;
  }
  // A null Buffer asks the volume to allocate the result from pool; a non-null one would be taken
  // as the caller's own, of Size bytes.
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
  if (EFI_ERROR(Status)) {
    if (Buffer != nullptr) {
      B.BootServices()->FreePool(Buffer);
    }
    // Both must be cleared again before ReadFile, or it would write to the buffer just freed. Any
    // error of the section read leads here, and the caller sees only the status of ReadFile.
    Buffer = nullptr;
    Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    Status = Volume->ReadFile(Volume, &Name, &Buffer, &Size, &Type, &Attributes, &Authentication);
  }
  if (EFI_ERROR(Status)) {
    if (Buffer != nullptr) {
      B.BootServices()->FreePool(Buffer);
    }
    return Status;
  }
  File.TakePool(B.BootServices(), Buffer, Size);
  return EFI_SUCCESS;
}

// The firmware volume a path runs through and the file node that follows it.
const EFI_FIRMWARE_VOLUME2_PROTOCOL *FirmwareVolumeOnPath(ProtocolDatabase &Protocols,
                                                          EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE &Device,
                                                          EFI_GUID &FileName)
{
  // LocateDevicePath moves Remaining past the nodes that matched the device, so it works on a copy
  // and leaves DevicePath alone.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  if (EFI_ERROR(Protocols.LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Device))) {
    return nullptr;
  }
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Remaining);
  const UINTN Length = UINTN(Node[2]) | (UINTN(Node[3]) << 8);
  // The length test makes sure the whole GUID is there to copy: 4 bytes of header and 16 of name.
  // A path that stops at the volume fails on its end node's type.
  if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_PIWG_FW_FILE_DP ||
      Length < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return nullptr;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(
          Protocols.HandleProtocol(Device, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Volume)))) {
    return nullptr;
  }
  std::memcpy(&FileName, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(FileName));
  return Volume;
}

// Asks twice: first without a buffer to learn the size, then for the bytes.
EFI_STATUS ReadThroughLoadFile(EFI_LOAD_FILE_PROTOCOL *LoadFile, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                               ImageFile &File)
{
  UINTN Size = 0;
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, FilePath, BootPolicy, &Size, nullptr);
  // Only "buffer too small" carries a size. A success here has delivered no bytes, so it becomes a
  // load error.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
  }
  if (Size > Memory::kHeapSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Bytes = File.Reserve(Size);
  Status = LoadFile->LoadFile(LoadFile, FilePath, BootPolicy, &Size, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  File.Keep(Size);
  return EFI_SUCCESS;
}

// A user-interface section's UCS-2 name, for reports.
std::string NameOfUserInterface(std::span<const UINT8> Bytes)
{
  std::string Name;
  // Units are low byte first: 48 00 69 00 gives "Hi", and a unit of 0x80 or above gives '?'. An
  // odd last byte is ignored, and empty input gives an empty name.
  for (UINTN Offset = 0; Offset + 1 < Bytes.size(); Offset += 2) {
    const UINT16 Unit = UINT16(Bytes[Offset] | (Bytes[Offset + 1] << 8));
    if (Unit == 0) {
      break;
    }
    Name += Unit < 0x80 ? char(Unit) : '?';
  }
  return Name;
}

} // namespace

// The first source whose protocol can be fetched decides: if its read fails, that status is
// returned and no later source is tried. DeviceHandle is set before the read, so it may be set on
// failure too.
EFI_STATUS ReadImageFile(Board &B, BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath, ImageFile &File,
                         EFI_HANDLE &DeviceHandle)
{
  ProtocolDatabase &Protocols = B.Protocols();

  EFI_HANDLE Device = nullptr;
  EFI_GUID FileName{};
  if (const auto *Volume = FirmwareVolumeOnPath(Protocols, DevicePath, Device, FileName)) {
    DeviceHandle = Device;
    return ReadThroughFirmwareVolume(B, Volume, FileName, File);
  }

  // The firmware volume lookup may have set Device before it gave up, so the search starts over
  // with the full path.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  Device = nullptr;
  if (!EFI_ERROR(Protocols.LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device))) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EFI_STATUS Status =
        Protocols.HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&FileSystem));
    if (!EFI_ERROR(Status)) {
      DeviceHandle = Device;
      return ReadThroughFileSystem(FileSystem, Remaining, File);
    }
  }

  // The boot form of load file is for boot policy; the second form only for other loads.
  const EFI_GUID *LoadFileProtocols[] = {BootPolicy ? nullptr : &gEfiLoadFile2ProtocolGuid, &gEfiLoadFileProtocolGuid};
  // With BootPolicy the first entry is null and skipped, leaving the plain load-file protocol;
  // otherwise LoadFile2 is tried first.
  for (const EFI_GUID *Protocol : LoadFileProtocols) {
    if (Protocol == nullptr) {
      continue;
    }
    Remaining = DevicePath;
    Device = nullptr;
    if (EFI_ERROR(Protocols.LocateDevicePath(Protocol, &Remaining, &Device))) {
      continue;
    }
    // Both protocols have the same layout, a single function with the same parameters, so one
    // pointer type serves for either.
    EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
    if (EFI_ERROR(Protocols.HandleProtocol(Device, Protocol, reinterpret_cast<VOID **>(&LoadFile)))) {
      continue;
    }
    DeviceHandle = Device;
    return ReadThroughLoadFile(LoadFile, Remaining, BootPolicy, File);
  }
  return EFI_NOT_FOUND;
}

// The user-interface name of the firmware-volume file a path names, for reports.
std::string FirmwareVolumeFileName(Board &B, EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  EFI_HANDLE Device = nullptr;
  EFI_GUID FileName{};
  const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = FirmwareVolumeOnPath(B.Protocols(), DevicePath, Device, FileName);
  // The name is only for reports, so a failure gives an empty string and no status; LoadImage then
  // falls back to "image".
  if (Volume == nullptr) {
    return {};
  }
  if (const ResidentVolume *Resident = B.Images().ResidentVolumeOf(Volume)) {
    std::span<const UINT8> Data;
    return Resident->ResidentSection(FileName, EFI_SECTION_USER_INTERFACE, Data) ? NameOfUserInterface(Data)
                                                                                 : std::string();
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(
          Volume->ReadSection(Volume, &FileName, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Authentication))) {
    return {};
  }
  // The name is copied out before the buffer it is read from is freed.
  std::string Name = NameOfUserInterface({static_cast<const UINT8 *>(Buffer), Size});
  B.BootServices()->FreePool(Buffer);
  return Name;
}

} // namespace Host
