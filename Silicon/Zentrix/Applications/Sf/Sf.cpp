// The sf command: probes, reads, writes, erases and updates the board's SPI flash
// through the SPI master and SPI flash protocols, between the flash and a RAM address
// or a file. Plain text through ConsolePrint; the HII package holds only the man page.
#include "SfStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/ShellParameterLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/SpiFlash.h>
#include <Protocol/SpiMaster.h>

// Implements a shell command that works on SPI flash, with state that outlives a single run.
// SfLibraryInit registers SfCommandMain, which on each run locates both SPI protocols, parses the
// command line and hands it to RunSfCommand. A successful probe must come first: it fills the
// device record in mDevice and clears mProbeNeeded, and later runs reuse both. ParseSfArguments
// then turns the positional arguments into an SF_REQUEST, and RunSfRequest carries it out, using a
// pool buffer for file operations and the given RAM address directly for the others. A failed
// probe drops the record and closes the gate again.
EFI_HII_HANDLE gSfHiiHandle = nullptr;

namespace {

constexpr EFI_GUID mSfHiiGuid = {0x03A67756, 0x8CDE, 0x4638, {0x82, 0x34, 0x4A, 0x0F, 0x6D, 0x58, 0x81, 0x39}};

// The flash's chip select and SPI mode.
constexpr UINT32 SF_CHIP_SELECT = 0;
constexpr UINT32 SF_SPI_MODE = 3;

// Operations are bare words, typed as "read" and not "-read". Each operation word here needs its
// twin in mSfOperations, or it parses but selects nothing; "help" is absent there because
// RunSfCommand tests it by itself. The null entry ends the list.
constexpr PARAM_DEFINITION mSfParams[] = {
    {u"read", PARAM_KIND_FLAG},       {u"readfile", PARAM_KIND_FLAG}, {u"write", PARAM_KIND_FLAG},
    {u"writefile", PARAM_KIND_FLAG},  {u"erase", PARAM_KIND_FLAG},    {u"update", PARAM_KIND_FLAG},
    {u"updatefile", PARAM_KIND_FLAG}, {u"probe", PARAM_KIND_FLAG},    {u"help", PARAM_KIND_FLAG},
    {nullptr, PARAM_KIND_END},
};

// One bit per operation, so that OperationsOf can collect several and the masks below can test for
// groups. Past the flag count check in RunSfCommand at most one bit is set, which is why later
// code compares with == and switch.
enum : UINT32 {
  SF_PROBE = 0x01,
  SF_READ = 0x02,
  SF_READ_FILE = 0x04,
  SF_WRITE = 0x08,
  SF_WRITE_FILE = 0x10,
  SF_ERASE = 0x20,
  SF_UPDATE = 0x40,
  SF_UPDATE_FILE = 0x80,
};

// These masks decide what the first positional argument means. Erase (0x20) is in neither 0x4A nor
// 0x94, so its first argument is already the offset.
constexpr UINT32 SF_FROM_ADDRESS = SF_READ | SF_WRITE | SF_UPDATE;
constexpr UINT32 SF_FROM_FILE = SF_READ_FILE | SF_WRITE_FILE | SF_UPDATE_FILE;
// Here the file's size supplies the length. Readfile is left out because its length says how much
// flash to read, so it must come from the command line.
constexpr UINT32 SF_LENGTH_FROM_FILE = SF_WRITE_FILE | SF_UPDATE_FILE;

struct SF_OPERATION_FLAG {
  const CHAR16 *Name;
  UINT32 Bit;
};

// A new operation needs more than a row here: RunSfOperation treats a bit it does not list as an
// update, which would change the flash.
constexpr SF_OPERATION_FLAG mSfOperations[] = {
    {u"probe", SF_PROBE},          {u"read", SF_READ},   {u"readfile", SF_READ_FILE}, {u"write", SF_WRITE},
    {u"writefile", SF_WRITE_FILE}, {u"erase", SF_ERASE}, {u"update", SF_UPDATE},      {u"updatefile", SF_UPDATE_FILE},
};

// Located afresh by SfCommandMain on each run, before anything below uses them.
ZENTRIX_SPI_FLASH_PROTOCOL *mSpiFlash = nullptr;
ZENTRIX_SPI_MASTER_PROTOCOL *mSpiMaster = nullptr;
// Kept between runs and handed back to SetupDevice.
ZENTRIX_SPI_DEVICE *mDevice = nullptr;
// Set while no probe has succeeded since the shell started (or since one failed).
BOOLEAN mProbeNeeded = TRUE;

VOID ShowSfUsage()
{
  ConsolePrint(u"\n"
               u"Basic SPI command\n"
               u"sf [probe | read | readfile | write | writefile | erase |update | updatefile]"
               u"[<Address> | <FilePath>] <Offset> <Length>\n"
               u"\n"
               u"Length   - Number of bytes to send\n"
               u"Address  - Address in RAM to store/load data\n"
               u"FilePath - Path to file to read/write data from/to\n"
               u"Offset   - Offset from beginning of SPI flash to store/load data\n"
               u"Examples:\n"
               u"Check if there is response from SPI flash\n"
               u"  sf probe\n"
               u"Read 32 bytes from 0xe00000 of SPI flash into RAM at address 0x100000\n"
               u"  sf read 0x100000 0xe00000 32\n"
               u"Read 0x20 bytes from 0x200000 of SPI flash into RAM at address 0x300000\n"
               u"  sf read 0x300000 0x200000 0x20\n"
               u"Erase 0x10000 bytes from offset 0x100000 of SPI flash\n"
               u"  sf erase 0x100000 0x100000\n"
               u"Write 16 bytes from 0x200000 at RAM into SPI flash at address 0x4000000\n"
               u"  sf write 0x200000 0x4000000 16\n"
               u"Update 100 bytes from 0x100000 at RAM in SPI flash at address 0xe00000\n"
               u"  sf update 0x100000 0xe00000 100\n"
               u"Read 0x3000 bytes from 0x0 of SPI flash into file fs2:file.bin\n"
               u"  sf readfile fs2:file.bin 0x0 0x3000 \n"
               u"Update data in SPI flash at 0x3000000 from file Linux.efi\n"
               u"  sf updatefile Linux.efi 0x3000000\n");
}

} // namespace

// The order matters: Init derives the geometry from the identifier that ReadId stores in the
// record, and answers EFI_NOT_READY without it. Only when both succeed is the gate for the other
// operations opened; undoing a failed probe is left to RunSfCommand, which owns mDevice.
SHELL_STATUS EFIAPI ProbeFlashChip(ZENTRIX_SPI_DEVICE *Device)
{
  if (EFI_ERROR(mSpiFlash->ReadId(Device, FALSE))) {
    return SHELL_ABORTED;
  }
  if (EFI_ERROR(mSpiFlash->Init(mSpiFlash, Device))) {
    ConsolePrint(u"sf: Cannot initialize flash device\n");
    return SHELL_ABORTED;
  }
  mProbeNeeded = FALSE;
  return SHELL_SUCCESS;
}

// Opens or creates the file for reading and writing; a file that is only read (ReadOnly)
// is opened for reading, so one on a write-protected volume can be flashed.
EFI_STATUS EFIAPI OpenFlashFile(const CHAR16 *Name, BOOLEAN ReadOnly, SHELL_FILE_HANDLE *File)
{
  // UEFI accepts the create mode only together with read and write, so all three are given for
  // readfile, whose target may not exist yet.
  const UINT64 Mode = ReadOnly ? EFI_FILE_MODE_READ : EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  EFI_STATUS Status = OpenShellFile(Name, File, Mode, 0);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"sf: Cannot open file\n");
    return Status;
  }
  Status = SeekShellFile(*File, 0);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"sf: Cannot set file position to first byte\n");
    // On failure no open handle is left behind, so PrepareSfFile returns without closing anything.
    CloseShellFile(File);
    return Status;
  }
  return EFI_SUCCESS;
}

namespace {

// What one run moves: the operation, the flash range and the RAM address or the file.
struct SF_REQUEST {
  // A single SF_ bit by the time ParseSfArguments accepts the request.
  UINT32 Operation;
  UINTN Address;
  const CHAR16 *FilePath;
  UINT32 Offset;
  // Bytes to move: from the command line, or set by PrepareSfFile to the file's size for writefile
  // and updatefile.
  UINTN Length;
};

// A number of at most 32 bits: hexadecimal, or (Decimal) decimal unless only hexadecimal.
BOOLEAN ReadNumber32(const CHAR16 *Text, BOOLEAN Decimal, UINT64 *Value)
{
  // The range test runs only after a successful conversion, and makes the callers' narrowing to 32
  // bits lossless: 0xFFFFFFFF passes, 0x100000000 is refused. The text 100 is 256 as an offset but
  // one hundred as a length.
  return !EFI_ERROR(StringToUint64(Text, Value, !Decimal, FALSE)) && *Value <= MAX_UINT32;
}

// Walks the positional arguments with Next, since their places depend on the operation. For "sf
// read 0x100000 0 16" the address is argument 1, the offset 2 and the length 3; for erase the
// offset is 1 and the length 2.
SHELL_STATUS ParseSfArguments(const LIST_LINK *Package, SF_REQUEST *Request)
{
  // Reached when no operation word was given and an earlier probe has succeeded; without that
  // probe RunSfCommand stops sooner.
  if (Request->Operation == 0) {
    ConsolePrint(u"sf: No offset Parameter!\n");
    return SHELL_ABORTED;
  }
  UINTN Next = 1;
  if ((Request->Operation & SF_FROM_ADDRESS) != 0) {
    const CHAR16 *Address = GetPositionalArg(Package, Next++);
    if (Address == NULL) {
      ConsolePrint(u"sf: No address parameter!\n");
      return SHELL_ABORTED;
    }
    UINT64 Value = 0;
    // The address is always read as hexadecimal and, unlike offset and length, may exceed 32 bits.
    if (EFI_ERROR(StringToUint64(Address, &Value, TRUE, FALSE))) {
      ConsolePrint(u"sf: Wrong address parameter\n");
      return SHELL_ABORTED;
    }
    Request->Address = (UINTN)Value;
  }
  if ((Request->Operation & SF_FROM_FILE) != 0) {
    Request->FilePath = GetPositionalArg(Package, Next++);
  }
  const CHAR16 *Offset = GetPositionalArg(Package, Next++);
  if (Offset == NULL) {
    ConsolePrint(u"sf: No offset Parameter!\n");
    return SHELL_ABORTED;
  }
  UINT64 Value = 0;
  if (!ReadNumber32(Offset, FALSE, &Value)) {
    ConsolePrint(u"sf: Wrong offset parameter\n");
    return SHELL_ABORTED;
  }
  Request->Offset = (UINT32)Value;
  if ((Request->Operation & SF_LENGTH_FROM_FILE) != 0) {
    return SHELL_SUCCESS;
  }
  const CHAR16 *Length = GetPositionalArg(Package, Next);
  if (Length == NULL) {
    ConsolePrint(u"sf: No lenght parameter!\n");
    return SHELL_ABORTED;
  }
  if (!ReadNumber32(Length, TRUE, &Value)) {
    ConsolePrint(u"sf: Wrong length parameter\n");
    return SHELL_ABORTED;
  }
  Request->Length = (UINTN)Value;
  return SHELL_SUCCESS;
}

// The file opened and, for writefile and updatefile, read whole into a new buffer.
SHELL_STATUS PrepareSfFile(SF_REQUEST *Request, SHELL_FILE_HANDLE *File, UINT8 **Buffer)
{
  if (Request->FilePath == NULL) {
    ConsolePrint(u"sf: No FilePath parameter!\n");
    return SHELL_ABORTED;
  }
  // Readfile skips this test because it may create its file; the other two need an existing one to
  // take data from.
  if (Request->Operation != SF_READ_FILE && IsPlainFile(Request->FilePath) != EFI_SUCCESS) {
    ConsolePrint(u"sf: Wrong FilePath parameter!\n");
    return SHELL_ABORTED;
  }
  const BOOLEAN FromFile = (Request->Operation & SF_LENGTH_FROM_FILE) != 0;
  if (EFI_ERROR(OpenFlashFile(Request->FilePath, FromFile, File))) {
    ConsolePrint(u"sf: Error while preparing file\n");
    return SHELL_ABORTED;
  }
  if (FromFile) {
    UINT64 Size = 0;
    // Without its size the file cannot be written whole.
    if (EFI_ERROR(QueryShellFileSize(*File, &Size))) {
      ConsolePrint(u"sf: Cannot get file size\n");
      CloseShellFile(File);
      return SHELL_ABORTED;
    }
    Request->Length = (UINTN)Size;
  }
  *Buffer = (UINT8 *)PoolAllocZeroed(Request->Length == 0 ? 1 : Request->Length);
  // A zero length still asks for one byte, so null here means that the allocation failed and not
  // that the file was empty.
  if (*Buffer == NULL) {
    ConsolePrint(u"sf: Cannot allocate memory\n");
    CloseShellFile(File);
    return SHELL_ABORTED;
  }
  if (!FromFile) {
    return SHELL_SUCCESS;
  }
  // Holds the buffer's capacity going in and the count actually read coming out. A short read
  // aborts here, before any flash operation has begun.
  UINTN Read = Request->Length;
  const EFI_STATUS Status = ReadShellFile(*File, &Read, *Buffer);
  if (EFI_ERROR(Status) || Read != Request->Length) {
    ConsolePrint(EFI_ERROR(Status) ? u"sf: Read from file error\n" : u"sf: Not whole file read. Abort\n");
    // RunSfRequest returns at once when preparation fails, so buffer and file must be released
    // here. On success both pass to RunSfRequest.
    PoolFree(*Buffer);
    *Buffer = nullptr;
    CloseShellFile(File);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

EFI_STATUS RunSfOperation(const SF_REQUEST *Request, VOID *Buffer)
{
  switch (Request->Operation) {
  case SF_READ:
  case SF_READ_FILE:
    return mSpiFlash->Read(mDevice, Request->Offset, Request->Length, Buffer);
  case SF_WRITE:
  case SF_WRITE_FILE:
    return mSpiFlash->Write(mDevice, Request->Offset, Request->Length, Buffer);
  case SF_ERASE:
    return mSpiFlash->Erase(mDevice, Request->Offset, Request->Length);
  // Takes update and updatefile. Probe and an empty operation never get this far, as RunSfCommand
  // and ParseSfArguments return first.
  default:
    return mSpiFlash->Update(mDevice, Request->Offset, Request->Length, Buffer);
  }
}

// The flash's bytes into the file, its old tail cut.
BOOLEAN WriteSfFile(SHELL_FILE_HANDLE File, const SF_REQUEST *Request, UINT8 *Buffer)
{
  UINTN Written = Request->Length;
  // Setting the size matters when the file already existed: reading 0x3000 bytes into one of
  // 0x5000 would otherwise leave 0x2000 old bytes at the end.
  if (EFI_ERROR(WriteShellFile(File, &Written, Buffer)) || Written != Request->Length ||
      EFI_ERROR(SetHandleFileSize(File, Request->Length))) {
    ConsolePrint(u"sf: Error while writing into file\n");
    return FALSE;
  }
  return TRUE;
}

VOID ReportSfOperation(const SF_REQUEST *Request)
{
  // Narrowed because %d takes a 32-bit argument, while UINTN is 64 bits wide on a 64-bit platform.
  const UINT32 Length = (UINT32)Request->Length;
  switch (Request->Operation) {
  case SF_READ:
    ConsolePrint(u"sf: Read %d bytes from offset 0x%x\n", Length, Request->Offset);
    break;
  case SF_WRITE:
  case SF_WRITE_FILE:
    ConsolePrint(u"sf: Write %d bytes at offset 0x%x\n", Length, Request->Offset);
    break;
  case SF_ERASE:
    ConsolePrint(u"sf: %d bytes succesfully erased at offset 0x%x\n", Length, Request->Offset);
    break;
  case SF_UPDATE:
  case SF_UPDATE_FILE:
    ConsolePrint(u"sf: Update %d bytes at offset 0x%x\n", Length, Request->Offset);
    break;
  default:
    break;
  }
}

SHELL_STATUS RunSfRequest(SF_REQUEST *Request)
{
  SHELL_FILE_HANDLE File = nullptr;
  UINT8 *FileBuffer = nullptr;
  const BOOLEAN OnFile = (Request->Operation & SF_FROM_FILE) != 0;
  if (OnFile) {
    const SHELL_STATUS Prepared = PrepareSfFile(Request, &File, &FileBuffer);
    if (Prepared != SHELL_SUCCESS) {
      return Prepared;
    }
  }
  // For erase the address is still the zero from the request's initialisation; RunSfOperation
  // passes no buffer on in that case.
  VOID *Buffer = OnFile ? (VOID *)FileBuffer : (VOID *)Request->Address;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(RunSfOperation(Request, Buffer))) {
    ConsolePrint(u"sf: Error while performing spi transfer\n");
    Result = SHELL_ABORTED;
  } else if (Request->Operation == SF_READ_FILE) {
    // The file is written only after the flash read succeeded, so a failed transfer does not
    // overwrite the contents of an existing file.
    Result = WriteSfFile(File, Request, FileBuffer) ? SHELL_SUCCESS : SHELL_ABORTED;
  } else {
    ReportSfOperation(Request);
  }
  if (OnFile) {
    PoolFree(FileBuffer);
    CloseShellFile(&File);
  }
  return Result;
}

// Gives the OR of the bits found and how many there were: "sf probe read" yields 0x03 and a count
// of 2.
UINT32 OperationsOf(const LIST_LINK *Package, UINTN *Count)
{
  UINT32 Operations = 0;
  *Count = 0;
  for (const SF_OPERATION_FLAG &Flag : mSfOperations) {
    if (GetFlagPresent(Package, Flag.Name)) {
      Operations |= Flag.Bit;
      *Count += 1;
    }
  }
  return Operations;
}

SHELL_STATUS RunSfCommand(const LIST_LINK *Package)
{
  // Tested before the probe gate, so usage can be shown on an unprobed flash.
  if (GetFlagPresent(Package, u"help")) {
    ShowSfUsage();
    return SHELL_SUCCESS;
  }
  UINTN Count = 0;
  SF_REQUEST Request = {};
  Request.Operation = OperationsOf(Package, &Count);
  // Nothing but a probe runs on an unprobed flash; that is a failure, not a success.
  if ((Request.Operation & SF_PROBE) == 0 && mProbeNeeded) {
    ConsolePrint(u"Please run sf probe\n");
    return SHELL_ABORTED;
  }
  // Also catches a probe combined with another operation, which the gate above lets through
  // because the probe bit is set.
  if (Count > 1) {
    ConsolePrint(u"sf: Too many flags\n");
    ShowSfUsage();
    return SHELL_ABORTED;
  }
  // A null mDevice asks for a new record. Passing the kept one back lets a later run use the
  // geometry filled in by the probe.
  mDevice = mSpiMaster->SetupDevice(mSpiMaster, mDevice, SF_CHIP_SELECT, SF_SPI_MODE);
  if (mDevice == NULL) {
    ConsolePrint(u"sf: Cannot allocate SPI device!\n");
    return SHELL_ABORTED;
  }
  if (Request.Operation == SF_PROBE) {
    const SHELL_STATUS Probed = ProbeFlashChip(mDevice);
    if (Probed != SHELL_SUCCESS) {
      // The pointer is cleared with the record so that the next run does not hand freed memory to
      // SetupDevice. The gate is closed too, because an earlier probe may have opened it.
      mSpiMaster->FreeDevice(mDevice);
      mDevice = nullptr;
      mProbeNeeded = TRUE;
    }
    return Probed;
  }
  const SHELL_STATUS Parsed = ParseSfArguments(Package, &Request);
  if (Parsed != SHELL_SUCCESS) {
    return Parsed;
  }
  return RunSfRequest(&Request);
}

} // namespace

SHELL_STATUS EFIAPI SfCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Both protocols are looked up before the command line is parsed, so even "sf help" fails when
  // one is absent.
  if (EFI_ERROR(gBS->LocateProtocol(&gZentrixSpiFlashProtocolGuid, nullptr, (VOID **)&mSpiFlash))) {
    ConsolePrint(u"sf: Cannot locate SpiFlash protocol\n");
    return SHELL_ABORTED;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&gZentrixSpiMasterProtocolGuid, nullptr, (VOID **)&mSpiMaster))) {
    ConsolePrint(u"sf: Cannot locate SpiMaster protocol\n");
    return SHELL_ABORTED;
  }
  if (EFI_ERROR(InitShellAccess())) {
    ConsolePrint(u"sf: Cannot initialize Shell\n");
    return SHELL_ABORTED;
  }
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  if (EFI_ERROR(ParseCommandLine(mSfParams, &Package, &Problem, TRUE, FALSE))) {
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    ConsolePrint(u"sf: Error while parsing command line\n");
    return SHELL_ABORTED;
  }
  const SHELL_STATUS Result = RunSfCommand(Package);
  // Freed only after the command has finished, since the request keeps the file path as the
  // pointer GetPositionalArg returned, without a copy.
  FreeParsedLine(Package);
  return Result;
}

const CHAR16 *EFIAPI SfManFileName(VOID)
{
  return u"ShellCommand";
}

// Starts from the unprobed state, even if the library was initialised before in the same image.
// The string package must be added first because RegisterCommand takes its handle for the help
// text; if that fails, the command is not registered.
EFI_STATUS EFIAPI SfLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mProbeNeeded = TRUE;
  mDevice = nullptr;
  gSfHiiHandle = AddHiiPackageList(&mSfHiiGuid, gImageHandle, SfStrings, nullptr);
  if (gSfHiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  RegisterCommand(u"sf", SfCommandMain, SfManFileName, 0, u"sf", TRUE, gSfHiiHandle, STR_GET_HELP_SF);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SfLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // The handle is null if Init failed or Exit already ran, and then there is nothing to remove.
  if (gSfHiiHandle != NULL) {
    RemoveHiiPackageList(gSfHiiHandle);
    gSfHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
