// efidecompress: decodes a file of the UEFI compression format through the firmware's
// decompress protocol.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Decompress.h>

namespace {

// Expands a compressed file for the efidecompress command. The entry point checks the arguments,
// loads the input into memory with ReadWholeFile and closes it, then DecompressSource asks the
// firmware protocol for the sizes, decodes into a pool buffer and passes the result to
// WriteResult. Each stage starts only when the one before has succeeded, and buffers are released
// by the function that received them, not by the one they are lent to.
constexpr UINT64 OPEN_CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

SHELL_STATUS DecompressFailed(EFI_STATUS Status)
{
  // The status is shown in full, but the shell code returned separates just lack of memory from
  // other failures.
  PrintHiiMessage(-1, -1, nullptr, STR_EFI_DECOMPRESS_FAIL, gShellDebug1HiiHandle, Status);
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

// The input file whole in a pool buffer; the status of the failure otherwise.
EFI_STATUS ReadWholeFile(SHELL_FILE_HANDLE Input, UINT8 **Buffer, UINT32 *Size)
{
  UINT64 FileSize = 0;
  EFI_STATUS Status = mShellProtocol->GetFileSize(Input, &FileSize);
  // The out parameters are still untouched on this return, so the caller has nothing to free.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The protocol takes 32-bit sizes.
  if (FileSize > MAX_UINT32) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(FileSize != 0 ? UINTN(FileSize) : 1));
  if (*Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = UINTN(FileSize);
  Status = mShellProtocol->ReadFile(Input, &ReadSize, *Buffer);
  // Fewer bytes than the file's size count as a failure even under a success status. The buffer is
  // freed and nulled here, so the caller owns it only after EFI_SUCCESS.
  if (EFI_ERROR(Status) || ReadSize != FileSize) {
    PoolFree(*Buffer);
    *Buffer = nullptr;
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Size = UINT32(FileSize);
  return EFI_SUCCESS;
}

SHELL_STATUS WriteResult(const CHAR16 *OutputName, UINT8 *Data, UINT32 Size)
{
  SHELL_FILE_HANDLE Output = nullptr;
  // Opening with the create flag makes a missing file but keeps the contents of an existing one,
  // which is why the size is set to 0 before the write.
  EFI_STATUS Status = OpenShellFile(OutputName, &Output, OPEN_CREATE, 0);
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_FILE_OPEN_FAIL, gShellDebug1HiiHandle, OutputName, Status);
    return DecompressFailed(Status);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // An older, longer file of that name must not keep its tail.
  UINTN WriteSize = Size;
  Status = SetHandleFileSize(Output, 0);
  if (!EFI_ERROR(Status)) {
    Status = mShellProtocol->WriteFile(Output, &WriteSize, Data);
  }
  // WriteSize comes back as the number of bytes stored, so a partly written file, on a full volume
  // for example, is reported as an error.
  if (EFI_ERROR(Status) || WriteSize != Size) {
    PrintHiiMessage(-1, -1, nullptr, STR_FILE_WRITE_FAIL, gShellDebug1HiiHandle, u"efidecompress", OutputName);
    Result = SHELL_DEVICE_ERROR;
  }
  CloseShellFile(&Output);
  return Result;
}

// Decodes the source; the output file is opened only once the data is whole, so a
// damaged stream leaves no file behind.
SHELL_STATUS DecompressSource(UINT8 *Source, UINT32 SourceSize, const CHAR16 *InputPath, const CHAR16 *OutputName)
{
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  // The pointer refers to the interface the firmware has installed; it is not a copy and is not
  // freed here.
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Decompress));
  if (EFI_ERROR(Status)) {
    return DecompressFailed(Status);
  }
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  // GetInfo takes both sizes from the header of the source without decoding it, so the two buffers
  // can be allocated before Decompress runs.
  Status = Decompress->GetInfo(Decompress, Source, SourceSize, &DestinationSize, &ScratchSize);
  // A stream that announces zero bytes of output is refused as well. As it has no error status to
  // print, it returns SHELL_NOT_FOUND after the message.
  if (EFI_ERROR(Status) || DestinationSize == 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_EFI_DECOMPRESS_NOPE, gShellDebug1HiiHandle, InputPath);
    return EFI_ERROR(Status) ? DecompressFailed(Status) : SHELL_NOT_FOUND;
  }
  UINT8 *Destination = static_cast<UINT8 *>(PoolAllocZeroed(DestinationSize));
  // The one-byte minimum keeps a format that needs no scratch space from looking like a failed
  // allocation.
  UINT8 *Scratch = static_cast<UINT8 *>(PoolAllocZeroed(ScratchSize != 0 ? ScratchSize : 1));
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Both allocations are tested together, so one may exist while the other failed; the null checks
  // at the end free whichever was obtained.
  if (Destination == NULL || Scratch == NULL) {
    Result = DecompressFailed(EFI_OUT_OF_RESOURCES);
  } else {
    Status = Decompress->Decompress(Decompress, Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
    Result = EFI_ERROR(Status) ? DecompressFailed(Status) : WriteResult(OutputName, Destination, DestinationSize);
  }
  if (Destination != NULL) {
    PoolFree(Destination);
  }
  if (Scratch != NULL) {
    PoolFree(Scratch);
  }
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI EfiDecompressCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  CHAR16 *InputPath = nullptr;
  SHELL_STATUS Result = CheckCompressionArguments(u"efidecompress", &Package, &InputPath);
  if (Result == SHELL_SUCCESS) {
    SHELL_FILE_HANDLE Input = nullptr;
    if (EFI_ERROR(OpenShellFile(InputPath, &Input, EFI_FILE_MODE_READ, 0))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"efidecompress",
                      GetPositionalArg(Package, 1));
      Result = SHELL_NOT_FOUND;
    } else {
      UINT8 *Source = nullptr;
      UINT32 SourceSize = 0;
      Status = ReadWholeFile(Input, &Source, &SourceSize);
      // With the data in memory the input can be closed before the output is opened, so naming one
      // file for both does not leave two handles on it.
      CloseShellFile(&Input);
      if (EFI_ERROR(Status)) {
        Result = DecompressFailed(Status);
      } else {
        Result = DecompressSource(Source, SourceSize, InputPath, GetPositionalArg(Package, 2));
        // DecompressSource only borrows the source, so it is freed here whatever the result.
        PoolFree(Source);
      }
    }
  }
  // Reached on the failure paths too, since the argument check may have set the path before it
  // rejected the output name.
  if (InputPath != NULL) {
    PoolFree(InputPath);
  }
  if (Package != NULL) {
    FreeParsedLine(Package);
  }
  return Result;
}
