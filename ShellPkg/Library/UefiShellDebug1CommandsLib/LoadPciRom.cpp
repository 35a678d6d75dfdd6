// loadpcirom: loads and starts the UEFI driver images of PCI option ROM files (stored or
// compressed), then connects every controller unless asked not to.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Decompress.h>

namespace {

// The command gathers the files of all its arguments into one list, and LoadRomFile reads each of
// them whole into memory. LoadRomImages then walks the chain of images in that memory, checking
// each structure against the bytes left, and passes EFI driver images, decompressed if need be, to
// StartRomImage. A file that fails does not stop the ones after it. Controllers are connected once
// at the end, so that the newly started drivers can bind to their devices.
constexpr PARAM_DEFINITION mLoadPciRomParams[] = {{u"-nc", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

constexpr UINT16 ROM_SIGNATURE = 0xAA55;
constexpr UINT32 EFI_ROM_SIGNATURE = 0x0EF1;
constexpr UINT8 CODE_TYPE_EFI = 3;
constexpr UINT8 INDICATOR_LAST_IMAGE = 0x80;
constexpr UINT16 SUBSYSTEM_BOOT_SERVICE_DRIVER = 11;
constexpr UINT16 SUBSYSTEM_RUNTIME_DRIVER = 12;
constexpr UINT16 COMPRESSION_NONE = 0;
constexpr UINT16 COMPRESSION_EFI = 1;
// The length fields of both the ROM header and the PCI data structure count in these units.
constexpr UINTN ROM_UNIT = 512;
// The EFI ROM header up to its PCI data structure offset, and that structure's fields.
constexpr UINTN ROM_HEADER_SIZE = 26;
// Covers the fields read from the structure, the furthest being the indicator byte at offset 21.
constexpr UINTN PCI_DATA_SIZE = 24;
constexpr UINTN MAX_ROM_FILE_NAME = 279;

// Copying byte by byte avoids an unaligned access, since a field can lie at any address in the
// file's bytes. The ROM's little-endian order is that of the processors UEFI runs on.
UINT16 Read16(const UINT8 *Bytes)
{
  UINT16 Value = 0;
  CopyBuffer(&Value, Bytes, sizeof(Value));
  return Value;
}

UINT32 Read32(const UINT8 *Bytes)
{
  UINT32 Value = 0;
  CopyBuffer(&Value, Bytes, sizeof(Value));
  return Value;
}

// The decompressed image (pool, *Size bytes), or NULL when it cannot be had.
UINT8 *DecompressImage(UINT8 *Source, UINT32 SourceSize, UINT32 *Size)
{
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  UINT32 ScratchSize = 0;
  // The order matters: GetInfo is reached only when the protocol was found. It reports how large
  // the output and the scratch space must be.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Decompress))) ||
      EFI_ERROR(Decompress->GetInfo(Decompress, Source, SourceSize, Size, &ScratchSize))) {
    return nullptr;
  }
  UINT8 *Destination = static_cast<UINT8 *>(PoolAllocZeroed(*Size));
  VOID *Scratch = PoolAllocZeroed(ScratchSize);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  // The two allocations are tested together, so whichever one succeeded is still freed below.
  if (Destination != NULL && Scratch != NULL) {
    Status = Decompress->Decompress(Decompress, Source, SourceSize, Destination, *Size, Scratch, ScratchSize);
  }
  if (Scratch != NULL) {
    PoolFree(Scratch);
  }
  // A half-filled result is dropped here, so the caller has something to free only when it gets a
  // pointer.
  if (EFI_ERROR(Status) && Destination != NULL) {
    PoolFree(Destination);
    Destination = nullptr;
  }
  return Destination;
}

// Loads and starts one EFI driver image of the ROM; TRUE when it started.
BOOLEAN StartRomImage(UINT8 *Image, UINTN ImageSize, const CHAR16 *FileName, UINTN Index)
{
  CHAR16 Name[MAX_ROM_FILE_NAME + 1];
  // The size is given in bytes, and a longer name is cut to fit. The third image of a.rom becomes
  // "a.rom[2]".
  UnicodeFormat(Name, sizeof(Name), u"%s[%d]", FileName, Index);
  // The image is loaded from memory, so this path just gives it a name by which it can be
  // identified.
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(nullptr, Name);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path, Image, ImageSize, &Handle);
  BOOLEAN Started = FALSE;
  if (EFI_ERROR(Status)) {
    // With this status LoadImage has still created an image handle, which has to be unloaded;
    // other load errors leave none.
    if (Status == EFI_SECURITY_VIOLATION) {
      gBS->UnloadImage(Handle);
    }
    PrintHiiMessage(-1, -1, nullptr, STR_LOADPCIROM_LOAD_FAIL, gShellDebug1HiiHandle, u"loadpcirom", FileName, Index);
  } else if (EFI_ERROR(gBS->StartImage(Handle, nullptr, nullptr))) {
    PrintHiiMessage(-1, -1, nullptr, STR_LOADPCIROM_START_FAIL, gShellDebug1HiiHandle, u"loadpcirom", FileName, Index);
  } else {
    Started = TRUE;
  }
  // LoadImage keeps its own copy of the path.
  if (Path != NULL) {
    PoolFree(Path);
  }
  return Started;
}

// The result covers opening and reading only. Whether an image started is printed, not returned,
// so a ROM without a usable driver still gives SHELL_SUCCESS.
SHELL_STATUS LoadRomFile(const EFI_SHELL_FILE_INFO *File)
{
  if (EFI_ERROR(File->Status) || File->Handle == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"loadpcirom", File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  if (File->Info != NULL && (File->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_DIRS, gShellDebug1HiiHandle, u"loadpcirom", File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 FileSize = 0;
  // The 32-bit limit makes the cast to UINTN exact on every platform.
  if (EFI_ERROR(mShellProtocol->GetFileSize(File->Handle, &FileSize)) || FileSize > MAX_UINT32) {
    PrintHiiMessage(-1, -1, nullptr, STR_FILE_READ_FAIL, gShellDebug1HiiHandle, u"loadpcirom", File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = UINTN(FileSize);
  UINT8 *Rom = static_cast<UINT8 *>(PoolAllocZeroed(Size == 0 ? 1 : Size));
  if (Rom == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"loadpcirom");
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // ReadFile sets Size to the number of bytes read, and it is this count that bounds the walk over
  // the images.
  if (EFI_ERROR(mShellProtocol->ReadFile(File->Handle, &Size, Rom))) {
    PrintHiiMessage(-1, -1, nullptr, STR_FILE_READ_FAIL, gShellDebug1HiiHandle, u"loadpcirom", File->FullName);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    const EFI_STATUS Status = LoadRomImages(Rom, Size, File->FullName);
    PrintHiiMessage(-1, -1, nullptr, STR_LOADPCIROM_LOAD_RESULT, gShellDebug1HiiHandle, File->FullName, Status);
  }
  // Drivers already started are unaffected, since LoadImage copies an image into memory of its
  // own.
  PoolFree(Rom);
  return Result;
}

} // namespace

// Returns EFI_SUCCESS as soon as one image has started, even if others failed, and EFI_NOT_FOUND
// otherwise, also for an empty ROM.
EFI_STATUS EFIAPI LoadRomImages(UINT8 *Rom, UINTN RomSize, const CHAR16 *FileName)
{
  EFI_STATUS Result = EFI_NOT_FOUND;
  UINTN Offset = 0;
  // Index counts every image in the chain, including those that are skipped, so the number in
  // messages is the position in the file.
  for (UINTN Index = 0; Offset < RomSize; Index++) {
    UINT8 *Image = Rom + Offset;
    const UINTN Left = RomSize - Offset;
    if (Left < sizeof(UINT16) || Read16(Image) != ROM_SIGNATURE) {
      PrintHiiMessage(-1, -1, nullptr, STR_LOADPCIROM_CORRUPT, gShellDebug1HiiHandle, u"loadpcirom", FileName, Index);
      break;
    }
    // Each structure is read only when the file holds it whole.
    if (Left < ROM_HEADER_SIZE) {
      break;
    }
    const UINTN PciData = Read16(Image + 24);
    // PciData is compared with Left before the subtraction, which could otherwise wrap. With 1024
    // bytes left, an offset of 28 leaves 996 and passes, while 1004 leaves 20, less than the 24
    // needed.
    if (PciData == 0 || PciData % 4 != 0 || PciData > Left || Left - PciData < PCI_DATA_SIZE ||
        Read32(Image + PciData) != SIGNATURE_32('P', 'C', 'I', 'R')) {
      break;
    }
    // A length field of 64 means 64 * 512 = 32768 bytes.
    const UINTN ImageLength = UINTN(Read16(Image + PciData + 16)) * ROM_UNIT;
    // A length of 0 would never move on to the next image.
    if (ImageLength == 0 || ImageLength > Left) {
      break;
    }
    const UINT8 CodeType = Image[PciData + 20];
    const UINT16 Subsystem = Read16(Image + 8);
    const UINTN InitSize = UINTN(Read16(Image + 2)) * ROM_UNIT;
    const UINTN EfiOffset = Read16(Image + 22);
    // An image that fails these tests, such as a legacy BIOS one, is passed over and the walk goes
    // on. The last two tests keep the driver inside its image and make its size at least 1.
    if (CodeType == CODE_TYPE_EFI && Read32(Image + 4) == EFI_ROM_SIGNATURE &&
        (Subsystem == SUBSYSTEM_BOOT_SERVICE_DRIVER || Subsystem == SUBSYSTEM_RUNTIME_DRIVER) &&
        InitSize <= ImageLength && EfiOffset < InitSize) {
      UINT8 *Efi = Image + EfiOffset;
      // An InitSize of 1024 and an EfiOffset of 56 give 968 bytes.
      UINTN EfiSize = InitSize - EfiOffset;
      UINT8 *Decompressed = nullptr;
      const UINT16 Compression = Read16(Image + 12);
      if (Compression == COMPRESSION_EFI) {
        UINT32 DecompressedSize = 0;
        Decompressed = DecompressImage(Efi, UINT32(EfiSize), &DecompressedSize);
        // If decompression failed this is NULL, and the image is skipped like one with an unknown
        // compression type.
        Efi = Decompressed;
        EfiSize = DecompressedSize;
      } else if (Compression != COMPRESSION_NONE) {
        Efi = nullptr;
      }
      if (Efi != NULL && StartRomImage(Efi, EfiSize, FileName, Index)) {
        Result = EFI_SUCCESS;
      }
      if (Decompressed != NULL) {
        PoolFree(Decompressed);
      }
    }
    if ((Image[PciData + 21] & INDICATOR_LAST_IMAGE) != 0) {
      break;
    }
    // ImageLength is at most Left, so Offset can't pass RomSize; a chain without a last-image mark
    // ends when they are equal.
    Offset += ImageLength;
  }
  return Result;
}

EFI_STATUS EFIAPI ConnectEveryController(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // A break is noticed between two handles; a connect already running is completed.
    if (IsBreakRequested()) {
      Status = EFI_ABORTED;
      break;
    }
    // TRUE connects child controllers as well. An error does not end the loop, since many handles
    // are not controllers at all.
    Status = gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  PoolFree(Handles);
  return Status;
}

SHELL_STATUS EFIAPI LoadPciRomCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"loadpcirom", mLoadPciRomParams, &Package, &Result)) {
    return Result;
  }
  // The command name is argument 0, so fewer than two means that no file was given.
  if (CountPositionalArgs(Package) < 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"loadpcirom");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // ROM files are only read: they open on read-only volumes too.
  EFI_SHELL_FILE_INFO *Files = nullptr;
  for (UINTN Index = 1; Result == SHELL_SUCCESS; Index++) {
    const CHAR16 *Argument = GetPositionalArg(Package, Index);
    if (Argument == NULL) {
      break;
    }
    // Each call adds to the same list, so one loop below serves all the arguments and one release
    // frees everything.
    if (EFI_ERROR(OpenFileListForPattern(Argument, EFI_FILE_MODE_READ, &Files))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"loadpcirom", Argument);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  if (Result == SHELL_SUCCESS && (Files == NULL || IsListEmpty(&Files->Link))) {
    PrintHiiMessage(-1, -1, nullptr, STR_SETSIZE_NO_FILE, gShellDebug1HiiHandle, u"loadpcirom");
    Result = SHELL_NOT_FOUND;
  }
  if (Result == SHELL_SUCCESS) {
    for (LIST_LINK *Link = GetFirstNode(&Files->Link); !IsHeadNode(&Files->Link, Link) && !IsBreakRequested();
         Link = GetNodeAfter(&Files->Link, Link)) {
      // The cast works because Link is the first member of EFI_SHELL_FILE_INFO.
      const SHELL_STATUS FileResult = LoadRomFile(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link));
      if (FileResult != SHELL_SUCCESS) {
        // The loop goes on after a failure, and the last failure becomes the command's result.
        Result = FileResult;
      }
    }
  }
  if (Files != NULL) {
    ReleaseFileList(&Files);
  }
  // Connecting does not depend on Result, so it also takes place after a file has failed.
  if (!GetFlagPresent(Package, u"-nc")) {
    ConnectEveryController();
  }
  FreeParsedLine(Package);
  return Result;
}
