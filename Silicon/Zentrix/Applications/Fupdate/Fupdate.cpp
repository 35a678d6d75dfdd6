// The fupdate command: checks a board firmware image's header (magic and 32-bit word
// sum) and writes the image to the SPI flash, or to an SD or eMMC card through its block
// I/O, chosen by handle number or device-path text. Plain text through ConsolePrint.
#include "FupdateStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/ShellParameterLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathText.h>
#include <Protocol/SpiFlash.h>
#include <Protocol/SpiMaster.h>

// Registers a shell command at load and removes its help package at unload. A run picks the target
// first, because the target decides the writer function, the start block and the block size that
// the file must be padded to. The image is then read whole into a pool buffer, its header is
// checked, and only then does the chosen writer touch the device. The block I/O pointer passes
// from the choosing step to the block writer through a file-level variable, so that writer depends
// on the choice having been made in the same run.
EFI_HII_HANDLE gFupdateHiiHandle = nullptr;

// Laid over the first bytes of the image file. ImageSize counts bytes from the start of this
// header, so it is at least 12, and Checksum is the sum of all 32-bit words in that range, taken
// with Checksum itself as 0.
typedef struct {
  UINT32 Magic;
  UINT32 ImageSize;
  UINT32 Checksum;
} UPDATE_IMAGE_HEADER;

// The struct is read straight from file bytes, so padding between its three 4-byte fields would
// shift them and spoil both the size checks and the sum.
static_assert(sizeof(UPDATE_IMAGE_HEADER) == 12, "the image header is 12 bytes");

// Writes Size bytes of Buffer from block Lba of the chosen device.
typedef EFI_STATUS(EFIAPI *UPDATE_WRITER)(UINTN Size, VOID *Buffer, EFI_LBA Lba);

namespace {

constexpr EFI_GUID mFupdateHiiGuid = {0x9B5D2176, 0x590A, 0x49DB, {0x89, 0x5D, 0x4A, 0x70, 0xFE, 0xAD, 0xBE, 0x24}};
constexpr const CHAR16 *FUPDATE = u"fupdate";
// Must be the first 32-bit word of the file; anything else is refused before the size or the sum
// is looked at.
constexpr UINT32 UPDATE_IMAGE_MAGIC = 0xB105B002;
constexpr UINT32 FUPDATE_CHIP_SELECT = 0;
constexpr UINT32 FUPDATE_SPI_MODE = 3;

// LocalFileName and DeviceName are positionals 1 and 2, not table words.
constexpr PARAM_DEFINITION mFupdateParams[] = {
    {u"help", PARAM_KIND_FLAG},
    {u"list", PARAM_KIND_FLAG},
    {u"-p", PARAM_KIND_FLAG},
    {nullptr, PARAM_KIND_END},
};

// The block device's block I/O between choosing and writing.
EFI_BLOCK_IO_PROTOCOL *mBlockIo = nullptr;

VOID ShowFupdateUsage()
{
  ConsolePrint(u"\n"
               u"Firmware update command\n"
               u"fupdate <LocalFilePath> [-p] [Device]\n"
               u"\n"
               u"LocalFilePath - path to local firmware image file\n"
               u"-p            - When flag is selected Device is interpreted\n"
               u"                as device path, not device handle.\n"
               u"Device        - Select device which will be flashed.\n"
               u"                Supported devices can be listed using \"fupdate list\"\n"
               u"                command. Device is represented by its handle.\n"
               u"                The default value is spi.\n"
               u"EXAMPLES:\n"
               u" * Update firmware in SPI flash from file fs2:flash-image.bin\n"
               u"     fupdate fs2:flash-image.bin\n"
               u" * Update firmware in device with handle 5F from file flash-image.bin\n"
               u"     fupdate flash-image.bin 5F\n"
               u" * Update firmware in device with selected path from file flash.bin\n"
               u"     fupdate flash.bin -p VenHw(0D51905B-B77E-452A-A2C0-ECA0CC8D514A,000078F20000000000)/SD(0x0)\n"
               u" * List supported devices\n"
               u"     fupdate list\n");
}

// Both values are compared because a subtype number has a meaning only within its type.
BOOLEAN IsMessagingNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 SubType)
{
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == SubType;
}

} // namespace

// Decides from the device path alone whether a handle can be flashed and at which block the image
// starts. Handles without a device path or block I/O are refused, and so are paths without an SD
// or eMMC node. *Lba is set only on success.
EFI_STATUS EFIAPI GetBootLbaForDevice(EFI_HANDLE Handle, EFI_LBA *Lba)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  // The path is fetched with GET_PROTOCOL, which needs no matching close, and block I/O is merely
  // tested for, so no interface pointer is asked for.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Path == NULL ||
      EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, nullptr, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    const EFI_DEVICE_PATH_PROTOCOL *Next = StepDevicePathNode(Node);
    if (IsMessagingNode(Node, MSG_SD_DP)) {
      // The SD node has to be the last one, meaning the whole card. A path that goes on, such as
      // SD(0x0) followed by a partition node, is refused. For the whole card the image starts at
      // block 1, leaving block 0 alone.
      if (!IsDevicePathEnd(Next)) {
        return EFI_UNSUPPORTED;
      }
      *Lba = 1;
      return EFI_SUCCESS;
    }
    if (IsMessagingNode(Node, MSG_EMMC_DP)) {
      // Exactly one node must follow the eMMC node: none or two and more are refused. The first
      // test also keeps the second from stepping past the end node, where there is no path left to
      // read. The image then starts at block 0.
      if (IsDevicePathEnd(Next) || !IsDevicePathEnd(StepDevicePathNode(Next))) {
        return EFI_UNSUPPORTED;
      }
      *Lba = 0;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Probes the flash and writes the image from offset 0; Lba is there to fit the common writer
// signature and is not used. Once the SPI device is set up, every path runs down to FreeDevice, so
// failures after that point are carried in Status rather than returned at once.
EFI_STATUS EFIAPI WriteImageToSpiFlash(UINTN Size, VOID *Buffer, EFI_LBA Lba)
{
  ZENTRIX_SPI_FLASH_PROTOCOL *Flash = nullptr;
  ZENTRIX_SPI_MASTER_PROTOCOL *Master = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gZentrixSpiFlashProtocolGuid, nullptr, (VOID **)&Flash))) {
    ConsolePrint(u"%s: Cannot locate SpiFlash protocol\n", FUPDATE);
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&gZentrixSpiMasterProtocolGuid, nullptr, (VOID **)&Master))) {
    ConsolePrint(u"%s: Cannot locate SpiMaster protocol\n", FUPDATE);
    return EFI_NOT_FOUND;
  }
  ZENTRIX_SPI_DEVICE *Device = Master->SetupDevice(Master, nullptr, FUPDATE_CHIP_SELECT, FUPDATE_SPI_MODE);
  if (Device == NULL) {
    ConsolePrint(u"%s: Cannot allocate SPI device!\n", FUPDATE);
    return EFI_ABORTED;
  }
  // PrepareSpiFlash: the identifier, then the geometry.
  EFI_STATUS Status = Flash->ReadId(Device, FALSE);
  // Init runs only if the identifier could be read. A failed Init prints its own message and then
  // the general probe message below; a failed ReadId prints just the latter.
  if (!EFI_ERROR(Status)) {
    Status = Flash->Init(Flash, Device);
    if (EFI_ERROR(Status)) {
      ConsolePrint(u"%s: Cannot initialize flash device\n", FUPDATE);
    }
  }
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"%s: Error while performing SPI flash probe\n", FUPDATE);
  } else {
    // Size is the plain file size here, because the SPI target reports a block size of 0 and the
    // reader then adds no padding.
    Status = Flash->Update(Device, 0, Size, Buffer);
    if (EFI_ERROR(Status)) {
      ConsolePrint(u"%s: Error while performing flash update\n", FUPDATE);
    }
  }
  Master->FreeDevice(Device);
  return Status;
}

// Needs mBlockIo from ChooseUpdateTarget. Size must be a multiple of the block size, as
// WriteBlocks demands; ReadUpdateImage sees to that with its rounding.
EFI_STATUS EFIAPI WriteImageToBlockDevice(UINTN Size, VOID *Buffer, EFI_LBA Lba)
{
  ConsolePrint(u"Updating image in BlockDevice\n");
  EFI_STATUS Status = mBlockIo->WriteBlocks(mBlockIo, mBlockIo->Media->MediaId, Lba, Size, Buffer);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"%s: Cannot write to device (Status: %r)\n", FUPDATE, Status);
    return Status;
  }
  // The device may hold written blocks in a cache, so the update counts as done only when the
  // flush succeeds as well.
  Status = mBlockIo->FlushBlocks(mBlockIo);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"%s: Cannot flush to device (Status: %r)\n", FUPDATE, Status);
  }
  return Status;
}

namespace {

// The handle a device-path text names: exactly a block device's path, not one below it.
EFI_STATUS HandleFromPathText(const CHAR16 *Text, EFI_HANDLE *Handle)
{
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, (VOID **)&FromText))) {
    Path = FromText->ConvertTextToDevicePath(Text);
  }
  // Path is still NULL when there is no converter protocol or when the conversion returned
  // nothing; both end here.
  if (Path == NULL) {
    ConsolePrint(u"%s: cannot locate EfiDevicePathFromText protocol\n", FUPDATE);
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, Handle);
  // LocateDevicePath finds the closest handle along the path and moves Remaining past the part it
  // matched. Anything left over means that only a parent device was found, and flashing that
  // instead of the named one would be wrong.
  if (!EFI_ERROR(Status) && !IsDevicePathEnd(Remaining)) {
    Status = EFI_NOT_FOUND;
  }
  // Remaining points into Path, so the buffer can be freed only after the test above.
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"%s: cannot locate selected block device\n", FUPDATE);
  }
  return Status;
}

// Turns a number as the list command shows it into a handle. It is read as hexadecimal, so "5F" is
// handle number 95. A number with no handle behind it is refused.
EFI_STATUS HandleFromNumberText(const CHAR16 *Text, EFI_HANDLE *Handle)
{
  UINT64 Number = 0;
  if (EFI_ERROR(StringToUint64(Text, &Number, TRUE, FALSE))) {
    ConsolePrint(u"%s: handle to device have to be hex number\n", FUPDATE);
    return EFI_INVALID_PARAMETER;
  }
  *Handle = IndexToHandle((UINTN)Number);
  if (*Handle == NULL) {
    ConsolePrint(u"%s: %x is not correct device handle\n", FUPDATE, (UINTN)Number);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

} // namespace

// Sets the writer, the block size and the start block together. The outputs are complete only on
// EFI_SUCCESS; after a failure *Lba may be set while *Writer is not, so the caller must stop.
EFI_STATUS EFIAPI ChooseUpdateTarget(const LIST_LINK *Package, UPDATE_WRITER *Writer, UINT32 *BlockSize, EFI_LBA *Lba)
{
  const CHAR16 *Device = GetPositionalArg(Package, 2);
  // SPI is the default when no device is given. This test comes before -p is looked at, so "spi"
  // means the flash with or without that flag. The block size of 0 tells ReadUpdateImage not to
  // pad.
  if (Device == NULL || StrCompare(Device, u"spi") == 0) {
    *Writer = WriteImageToSpiFlash;
    *BlockSize = 0;
    *Lba = 0;
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      GetFlagPresent(Package, u"-p") ? HandleFromPathText(Device, &Handle) : HandleFromNumberText(Device, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Support is checked before block I/O is fetched, so mBlockIo is not set for a handle that the
  // path rules refuse.
  if (EFI_ERROR(GetBootLbaForDevice(Handle, Lba))) {
    ConsolePrint(u"%s: device not supported\n", FUPDATE);
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&mBlockIo, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"%s: Cannot open device BlokIo protocol\n", FUPDATE);
    return Status;
  }
  *Writer = WriteImageToBlockDevice;
  *BlockSize = mBlockIo->Media->BlockSize;
  return EFI_SUCCESS;
}

// Loads the whole file into a zeroed pool buffer. On success the caller owns the buffer and the
// open file and must release both; on failure everything taken here has been released already.
// *Size is the padded length to write, while *BytesRead is what really came from the file.
EFI_STATUS EFIAPI ReadUpdateImage(const LIST_LINK *Package, SHELL_FILE_HANDLE *File, VOID **Buffer, UINTN *Size,
                                  UINTN *BytesRead, UINT32 BlockSize)
{
  const CHAR16 *Name = GetPositionalArg(Package, 1);
  if (Name == NULL) {
    ConsolePrint(u"%s: No image specified\n", FUPDATE);
    return EFI_INVALID_PARAMETER;
  }
  if (IsPlainFile(Name) != EFI_SUCCESS) {
    ConsolePrint(u"%s: File not found\n", FUPDATE);
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(OpenShellFile(Name, File, EFI_FILE_MODE_READ, 0))) {
    ConsolePrint(u"%s: Cannot open Image file\n", FUPDATE);
    return EFI_DEVICE_ERROR;
  }
  UINT64 FileSize = 0;
  // Without the size nothing can be read whole.
  if (EFI_ERROR(QueryShellFileSize(*File, &FileSize)) || FileSize > MAX_UINT32) {
    ConsolePrint(u"%s: Cannot get Image file size\n", FUPDATE);
    CloseShellFile(File);
    return EFI_DEVICE_ERROR;
  }
  UINTN Rounded = (UINTN)FileSize;
  // Rounds up to whole blocks: 1000 bytes with 512-byte blocks give (1000 + 511) / 512 = 2 blocks,
  // so 1024, and an exact 1024 stays 1024. The added tail is zero because the buffer is allocated
  // zeroed.
  if (BlockSize != 0) {
    Rounded = (Rounded + BlockSize - 1) / BlockSize * BlockSize;
  }
  *Buffer = PoolAllocZeroed(Rounded == 0 ? 1 : Rounded);
  // An empty file still asks for one byte, so NULL here means a failed allocation and nothing
  // else. The empty image is turned down later by the header check.
  if (*Buffer == NULL) {
    ConsolePrint(u"%s: Fail to allocate buffer\n", FUPDATE);
    CloseShellFile(File);
    return EFI_OUT_OF_RESOURCES;
  }
  // Asks for the file's own length, not the rounded one. The read updates the count, and that
  // value goes to the caller for the header check.
  UINTN Read = (UINTN)FileSize;
  if (EFI_ERROR(ReadShellFile(*File, &Read, *Buffer))) {
    ConsolePrint(u"%s: Cannot read Image file header\n", FUPDATE);
    CloseShellFile(File);
    PoolFree(*Buffer);
    *Buffer = nullptr;
    return EFI_DEVICE_ERROR;
  }
  *Size = Rounded;
  *BytesRead = Read;
  return EFI_SUCCESS;
}

// Takes BytesRead rather than the padded size, so that zero padding cannot pass for image content.
// The buffer is changed during the check but is back to its file content on return.
EFI_STATUS EFIAPI VerifyUpdateImageHeader(VOID *Buffer, UINTN BytesRead)
{
  // Has to come first: the fields below may be read only when all 12 header bytes are there.
  if (BytesRead < sizeof(UPDATE_IMAGE_HEADER)) {
    ConsolePrint(u"%s: Bad Image size 0x%x\n", FUPDATE, (UINT32)BytesRead);
    return EFI_DEVICE_ERROR;
  }
  auto *Header = (UPDATE_IMAGE_HEADER *)Buffer;
  if (Header->Magic != UPDATE_IMAGE_MAGIC) {
    ConsolePrint(u"%s: Bad Image magic 0x%08x != 0x%08x\n", FUPDATE, Header->Magic, UPDATE_IMAGE_MAGIC);
    return EFI_DEVICE_ERROR;
  }
  // The sum covers ImageSize bytes: they must all have been read, in whole words.
  if (Header->ImageSize < sizeof(UPDATE_IMAGE_HEADER) || Header->ImageSize > BytesRead || Header->ImageSize % 4 != 0) {
    ConsolePrint(u"%s: Bad Image size 0x%x\n", FUPDATE, Header->ImageSize);
    return EFI_DEVICE_ERROR;
  }
  // The sum is defined with the checksum field as 0, so the field is cleared for the count and put
  // back before the comparison; otherwise the device would receive an image without its checksum.
  // Example: magic 0xB105B002, ImageSize 0x10 and one data word of 1 must store 0xB105B013.
  const UINT32 Stored = Header->Checksum;
  Header->Checksum = 0;
  const UINT32 Computed = SumWords32((const UINT32 *)Buffer, Header->ImageSize);
  Header->Checksum = Stored;
  if (Computed != Stored) {
    ConsolePrint(u"%s: Bad Image checksum. 0x%x != 0x%x\n", FUPDATE, Computed, Stored);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Prints a line only for handles that GetBootLbaForDevice accepts, so the list shows just what
// ChooseUpdateTarget would take. It uses mShellProtocol, so shell access must have been
// initialized.
VOID EFIAPI ShowUpdateTargetLine(EFI_HANDLE Handle)
{
  EFI_LBA Lba = 0;
  if (EFI_ERROR(GetBootLbaForDevice(Handle, &Lba))) {
    return;
  }
  CHAR16 *Name = nullptr;
  mShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name);
  // The status of GetDeviceName is not needed: Name starts as NULL, and a handle still without a
  // name is left out.
  if (Name == NULL) {
    return;
  }
  // The number is printed in hexadecimal, the same form HandleFromNumberText reads back.
  PrintFormatted(-1, -1, u"%H%02x%N      %s\n", HandleToIndex(Handle), Name);
  PoolFree(Name);
}

VOID EFIAPI ShowUpdateTargets(VOID)
{
  PrintFormatted(-1, -1, u"%BHandle  Path%N\n");
  PrintFormatted(-1, -1, u"%Hspi%N     spi\n");
  // Every handle, in number order: numbers are not dense once handles have gone.
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return;
  }
  // The first pass finds the highest number in use and the second walks up to it. With handles
  // numbered 1, 2 and 7 the walk covers 1 to 7, and 3 to 6 are skipped because they give no
  // handle.
  UINTN Highest = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Number = HandleToIndex(Handles[Index]);
    Highest = Number > Highest ? Number : Highest;
  }
  PoolFree(Handles);
  for (UINTN Number = 1; Number <= Highest; Number++) {
    const EFI_HANDLE Handle = IndexToHandle(Number);
    if (Handle != NULL) {
      ShowUpdateTargetLine(Handle);
    }
  }
}

namespace {

// Carries out one parsed command. help and list return before any target is chosen, and help wins
// when both are given.
SHELL_STATUS RunFupdate(const LIST_LINK *Package)
{
  if (GetFlagPresent(Package, u"help")) {
    ShowFupdateUsage();
    return SHELL_SUCCESS;
  }
  if (GetFlagPresent(Package, u"list")) {
    ShowUpdateTargets();
    return SHELL_SUCCESS;
  }
  UPDATE_WRITER Writer = nullptr;
  UINT32 BlockSize = 0;
  EFI_LBA Lba = 0;
  // Drops the pointer of an earlier run, so that a block device chosen then cannot be reached in
  // this one.
  mBlockIo = nullptr;
  if (EFI_ERROR(ChooseUpdateTarget(Package, &Writer, &BlockSize, &Lba))) {
    return SHELL_ABORTED;
  }
  SHELL_FILE_HANDLE File = nullptr;
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINTN BytesRead = 0;
  // Nothing needs freeing on this return, as the reader releases its file and buffer itself when
  // it fails.
  if (EFI_ERROR(ReadUpdateImage(Package, &File, &Buffer, &Size, &BytesRead, BlockSize))) {
    return SHELL_ABORTED;
  }
  EFI_STATUS Status = VerifyUpdateImageHeader(Buffer, BytesRead);
  // The writer is called only for an image that passed the header check; until here the device has
  // not been written to.
  if (!EFI_ERROR(Status)) {
    Status = Writer(Size, Buffer, Lba);
  }
  // Buffer and file are released before the result is looked at, which covers a refused image and
  // a failed write as well.
  PoolFree(Buffer);
  CloseShellFile(&File);
  if (EFI_ERROR(Status)) {
    return SHELL_ABORTED;
  }
  // Size includes the padding. The offset is in bytes: an SD card with 512-byte blocks starts at
  // block 1, shown as 0x200, and SPI shows 0x0.
  ConsolePrint(u"%s: Update %d bytes at offset 0x%x succeeded!\n", FUPDATE, (UINT32)Size, (UINT32)(Lba * BlockSize));
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI FupdateCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Has to succeed before anything else, since listing the targets goes through the shell
  // protocol.
  if (EFI_ERROR(InitShellAccess())) {
    ConsolePrint(u"%s: Error while initializing Shell\n", FUPDATE);
    return SHELL_ABORTED;
  }
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  if (EFI_ERROR(ParseCommandLine(mFupdateParams, &Package, &Problem, TRUE, FALSE))) {
    // The parser may return the word it stumbled on as a pool copy, which is freed here although
    // the message does not show it.
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    ConsolePrint(u"%s: Invalid parameter\n", FUPDATE);
    return SHELL_ABORTED;
  }
  const SHELL_STATUS Result = RunFupdate(Package);
  // Freed only after the run, because the file name, device text and flags are looked up in the
  // parsed line.
  FreeParsedLine(Package);
  return Result;
}

const CHAR16 *EFIAPI FupdateManFileName(VOID)
{
  return u"ShellCommands";
}

EFI_STATUS EFIAPI FupdateLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // The handle stays in the global for the registration's help text and for removal in
  // FupdateLibraryExit. Failing here ends the set-up with an error, before a command exists that
  // would refer to the package.
  gFupdateHiiHandle = AddHiiPackageList(&mFupdateHiiGuid, gImageHandle, FupdateStrings, nullptr);
  if (gFupdateHiiHandle == NULL) {
    ConsolePrint(u"%s: Cannot add Hii package\n", FUPDATE);
    return EFI_DEVICE_ERROR;
  }
  // A failed registration is reported but does not fail the set-up; the package stays in place
  // until FupdateLibraryExit removes it.
  if (EFI_ERROR(RegisterCommand(u"fupdate", FupdateCommandMain, FupdateManFileName, 0, u"fupdate", TRUE,
                                gFupdateHiiHandle, STR_GET_HELP_FUPDATE))) {
    ConsolePrint(u"%s: Error while registering command\n", FUPDATE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FupdateLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Skips the removal when no package was added, and clears the handle so that the package is not
  // removed twice.
  if (gFupdateHiiHandle != NULL) {
    RemoveHiiPackageList(gFupdateHiiHandle);
    gFupdateHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
