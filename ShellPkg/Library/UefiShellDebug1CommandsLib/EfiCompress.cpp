// eficompress: writes a file in the UEFI compression format.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

// Compresses one file into another for the eficompress command. EfiCompressCommandMain lets
// CheckCompressionArguments parse the line and resolve the input, opens both files, and hands the
// handles to CompressOpenFiles, which reads the input whole, compresses it in memory and then
// rewrites the output. The argument checker is shared with efidecompress and leaves the parsed
// line and the resolved path to its caller, which frees them on success and failure alike.
constexpr UINT64 OPEN_CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

SHELL_STATUS CompressFailed(EFI_STATUS Status)
{
  // Prints the firmware status but folds it into two shell codes: running out of memory stays
  // recognisable, while the rest, EFI_BAD_BUFFER_SIZE for example, becomes SHELL_DEVICE_ERROR.
  PrintHiiMessage(-1, -1, nullptr, STR_EFI_COMPRESS_FAIL, gShellDebug1HiiHandle, Status);
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

SHELL_STATUS CompressOpenFiles(SHELL_FILE_HANDLE Input, SHELL_FILE_HANDLE Output, const CHAR16 *OutputName)
{
  UINT64 InputSize = 0;
  EFI_STATUS Status = mShellProtocol->GetFileSize(Input, &InputSize);
  if (EFI_ERROR(Status)) {
    return CompressFailed(Status);
  }
  // The header of the UEFI format stores sizes in 32 bits, so a larger input could not be
  // described.
  if (InputSize > MAX_UINT32) {
    return CompressFailed(EFI_BAD_BUFFER_SIZE);
  }
  // An empty file still asks for one byte, so a null result here means lack of memory and not a
  // zero-sized request.
  UINT8 *InputBuffer = static_cast<UINT8 *>(PoolAllocZeroed(InputSize != 0 ? UINTN(InputSize) : 1));
  if (InputBuffer == NULL) {
    return CompressFailed(EFI_OUT_OF_RESOURCES);
  }
  UINTN ReadSize = UINTN(InputSize);
  Status = mShellProtocol->ReadFile(Input, &ReadSize, InputBuffer);
  // ReadSize goes in as the capacity and comes back as the bytes read; a short read under a
  // success status is turned into EFI_DEVICE_ERROR.
  if (EFI_ERROR(Status) || ReadSize != InputSize) {
    PoolFree(InputBuffer);
    return CompressFailed(EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR);
  }
  UINT64 OutputSize = 0;
  // The first call passes no buffer and a size of 0 to learn the size needed. EFI_BUFFER_TOO_SMALL
  // is therefore the expected answer, and even a success status ends the command.
  Status = CompressBuffer(InputBuffer, InputSize, nullptr, &OutputSize);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    PoolFree(InputBuffer);
    return CompressFailed(EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR);
  }
  UINT8 *OutputBuffer = static_cast<UINT8 *>(PoolAllocZeroed(UINTN(OutputSize)));
  if (OutputBuffer == NULL) {
    PoolFree(InputBuffer);
    return CompressFailed(EFI_OUT_OF_RESOURCES);
  }
  // OutputSize now carries the capacity just allocated in, and its value after the call is the
  // number of bytes that goes to the file.
  Status = CompressBuffer(InputBuffer, InputSize, OutputBuffer, &OutputSize);
  PoolFree(InputBuffer);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    Result = CompressFailed(Status);
  } else {
    // An older, longer file of that name must not keep its tail.
    UINTN WriteSize = UINTN(OutputSize);
    Status = SetHandleFileSize(Output, 0);
    if (!EFI_ERROR(Status)) {
      Status = mShellProtocol->WriteFile(Output, &WriteSize, OutputBuffer);
    }
    // A failed truncation skips the write and ends here too, as does a write that stored fewer
    // bytes than asked.
    if (EFI_ERROR(Status) || WriteSize != OutputSize) {
      PrintHiiMessage(-1, -1, nullptr, STR_FILE_WRITE_FAIL, gShellDebug1HiiHandle, u"eficompress", OutputName);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  PoolFree(OutputBuffer);
  return Result;
}

} // namespace

// eficompress and efidecompress: the two names checked, the input found on the path.
SHELL_STATUS EFIAPI CheckCompressionArguments(const CHAR16 *CommandName, LIST_LINK **Package, CHAR16 **InputPath)
{
  *InputPath = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(CommandName, EMPTY_CHECK_LIST, Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(*Package);
  // Positions 1 and 2 hold the input and output names, so a correct line counts three with
  // position 0.
  if (Count > 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *InputName = GetPositionalArg(*Package, 1);
  const CHAR16 *OutputName = GetPositionalArg(*Package, 2);
  *InputPath = FindFileOnPath(InputName);
  if (*InputPath == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_NF, gShellDebug1HiiHandle, CommandName, InputName);
    return SHELL_NOT_FOUND;
  }
  // IsDirectoryPath reports a directory by a success status, hence the negation. Neither directory
  // test returns early, so one run can report both names.
  if (!EFI_ERROR(IsDirectoryPath(*InputPath))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_DIRS, gShellDebug1HiiHandle, CommandName, *InputPath);
    Result = SHELL_INVALID_PARAMETER;
  }
  if (!EFI_ERROR(IsDirectoryPath(OutputName))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_DIRS, gShellDebug1HiiHandle, CommandName, OutputName);
    Result = SHELL_INVALID_PARAMETER;
  }
  return Result;
}

SHELL_STATUS EFIAPI EfiCompressCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  CHAR16 *InputPath = nullptr;
  SHELL_STATUS Result = CheckCompressionArguments(u"eficompress", &Package, &InputPath);
  if (Result == SHELL_SUCCESS) {
    const CHAR16 *InputName = GetPositionalArg(Package, 1);
    const CHAR16 *OutputName = GetPositionalArg(Package, 2);
    SHELL_FILE_HANDLE Input = nullptr;
    SHELL_FILE_HANDLE Output = nullptr;
    if (EFI_ERROR(OpenShellFile(InputPath, &Input, EFI_FILE_MODE_READ, 0))) {
      // A failed open puts the handle back to null, which keeps the closing code below from
      // touching it.
      Input = nullptr;
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"eficompress", InputName);
      Result = SHELL_NOT_FOUND;
    }
    // Tried even when the input failed to open, so both bad names are reported together.
    if (EFI_ERROR(OpenShellFile(OutputName, &Output, OPEN_CREATE, 0))) {
      Output = nullptr;
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"eficompress", OutputName);
      Result = SHELL_NOT_FOUND;
    }
    if (Result == SHELL_SUCCESS) {
      Result = CompressOpenFiles(Input, Output, OutputName);
    }
    if (Input != NULL) {
      CloseShellFile(&Input);
    }
    if (Output != NULL) {
      CloseShellFile(&Output);
    }
  }
  // Freed outside the success branch, because the argument check can fail after it has already set
  // the path or the parsed line.
  if (InputPath != NULL) {
    PoolFree(InputPath);
  }
  if (Package != NULL) {
    FreeParsedLine(Package);
  }
  return Result;
}
