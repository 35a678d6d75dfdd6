// dblk: hex-dumps up to 16 blocks of a mapped block device, read through its block I/O
// protocol into a buffer aligned as the media asks.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>

namespace {

// Upper limit for one dump. DblkCommandMain lowers larger counts to it without a message, so a
// typed 20 (hexadecimal, 32 blocks) dumps 16.
constexpr UINT64 MAX_DUMP_BLOCKS = 16;

// A hexadecimal argument; FALSE when it is given and no number.
BOOLEAN ReadHexNumber(const CHAR16 *Text, UINT64 Default, UINT64 *Value)
{
  *Value = Default;
  // An argument left out is no error: Value already holds Default, and the caller goes on with it.
  if (Text == NULL) {
    return TRUE;
  }
  // The text is checked before it is converted, so text that is no number is refused here and the
  // conversion below only has to report its own failures.
  if (!IsValidNumber(Text, TRUE, FALSE)) {
    return FALSE;
  }
  return !EFI_ERROR(StringToUint64(Text, Value, TRUE, FALSE));
}

} // namespace

// Finds the handle that carries block I/O for the path, reads BlockCount blocks from Lba in a
// single call and prints them. Returns SHELL_NOT_FOUND without a message when the protocol can't
// be reached, and SHELL_DEVICE_ERROR after a message when the buffer or the read fails.
SHELL_STATUS EFIAPI DumpBlocks(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Lba, UINT8 BlockCount)
{
  // LocateDevicePath moves the pointer it is given on to the unmatched rest of the path, so it
  // gets a local one and the caller's DevicePath stays at the start.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle)) ||
      EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  // Bytes to read: with 512-byte blocks and a count of 16 this is 8192. ReadBlocks takes a size in
  // bytes that must be a multiple of the block size, which this product is.
  const UINT32 Size = BlockIo->Media->BlockSize * BlockCount;
  // A media without an alignment takes any buffer; the media record stays as it is.
  const UINT32 IoAlign = BlockIo->Media->IoAlign == 0 ? 1 : BlockIo->Media->IoAlign;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Nothing to read, so only the two factors are printed, and the result stays SHELL_SUCCESS.
  if (Size == 0) {
    PrintFormatted(-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", UINTN(BlockIo->Media->BlockSize),
                   UINTN(BlockCount));
  } else {
    // IoAlign spare bytes leave room to round the start up. With Size 512 and IoAlign 16, an
    // allocation ending in 8 loses 8 of its 528 bytes and still holds the full 512.
    UINT8 *Allocation = static_cast<UINT8 *>(PoolAllocZeroed(UINTN(Size) + IoAlign));
    UINT8 *Buffer = Allocation == NULL ? nullptr : static_cast<UINT8 *>(ALIGN_POINTER(Allocation, IoAlign));
    if (Buffer == NULL || EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Buffer))) {
      PrintHiiMessage(-1, -1, nullptr, STR_FILE_READ_FAIL, gShellDebug1HiiHandle, u"dblk", u"BlockIo");
      Result = SHELL_DEVICE_ERROR;
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_DBLK_HEADER, gShellDebug1HiiHandle, Lba, UINTN(Size), UINTN(BlockIo));
      DumpHexToConsole(2, 0, Size, Buffer);
    }
    if (Allocation != NULL) {
      // The pool has to get back the pointer it handed out; Buffer may lie some bytes further on.
      PoolFree(Allocation);
    }
  }
  gBS->CloseProtocol(Handle, &gEfiBlockIoProtocolGuid, gImageHandle, nullptr);
  return Result;
}

// Parses the line, checks the arguments, resolves the map name to a device path and hands over to
// DumpBlocks. Once parsing has succeeded, all paths run down to the single FreeParsedLine at the
// end, with Result deciding whether the later steps happen.
SHELL_STATUS EFIAPI DblkCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"dblk", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  const CHAR16 *Name = GetPositionalArg(Package, 1);
  const CHAR16 *LbaText = GetPositionalArg(Package, 2);
  const CHAR16 *CountText = GetPositionalArg(Package, 3);
  UINT64 Lba = 0;
  UINT64 Blocks = 1;
  // The command name counts as position 0, so 2 means a device name is there and 4 is the full
  // form with name, block address and block count.
  if (Count < 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"dblk");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count >= 5) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"dblk");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    if (!ReadHexNumber(LbaText, 0, &Lba)) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dblk", LbaText);
      Result = SHELL_INVALID_PARAMETER;
    }
    // An explicit zero is refused like a bad number. Both arguments are checked before giving up,
    // so one run can report both.
    if (!ReadHexNumber(CountText, 1, &Blocks) || Blocks == 0) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dblk", CountText);
      Result = SHELL_INVALID_PARAMETER;
    }
    // Must come before the cast to UINT8 below: 0x100 would otherwise become 0 blocks.
    if (Blocks > MAX_DUMP_BLOCKS) {
      Blocks = MAX_DUMP_BLOCKS;
    }
  }
  if (Result == SHELL_SUCCESS) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = mShellProtocol->GetDevicePathFromMap(Name);
    if (Path == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dblk", Name);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      // The handle is asked for (a copy of the path pointer is stepped), as the service requires.
      EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
      EFI_HANDLE Handle = nullptr;
      // Only EFI_NOT_FOUND gets the message about the missing protocol. DumpBlocks repeats the
      // lookup and turns other failures into SHELL_NOT_FOUND.
      if (gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle) == EFI_NOT_FOUND) {
        PrintHiiMessage(-1, -1, nullptr, STR_GEN_MAP_PROTOCOL, gShellDebug1HiiHandle, u"dblk", Name, u"BlockIo");
        Result = SHELL_INVALID_PARAMETER;
      } else {
        Result = DumpBlocks(Path, Lba, UINT8(Blocks));
      }
    }
  }
  FreeParsedLine(Package);
  return Result;
}
