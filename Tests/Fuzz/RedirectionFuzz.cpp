// Fuzz target: any bytes as a command line for the redirection set-up and the tokenizer,
// one byte per character. The first byte chooses the state: an active pipe supplying the
// input (bit 0) or the output (bit 1), and the -nonest option (bit 2). Files never open
// (the shell protocol here has none); NUL and environment variables do. The set-up must
// answer with one of its statuses, cut the line to a prefix of itself, and after the
// restore every handle and console must be back, the table's CRC right and every block
// freed; the tokenizer must give words no longer than the line and free what it made.
#include "FuzzBoard.h"
#include "HiiDatabase.h"
#include "Uart16550.h"

#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellStrDefs.h"

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "RedirectionFuzz";

namespace {

constexpr size_t kMaxInput = 0x1000;
constexpr EFI_GUID kFuzzImageGuid = {0x6B2E94D1, 0x0C5A, 0x4E73, {0xB8, 0x21, 0x7F, 0x3D, 0x90, 0xA6, 0x5C, 0x48}};

using Host::Fuzz::Require;

// The shell protocol's file members over the handles' own; no name opens a file.
EFI_STATUS EFIAPI NoFileByName(const CHAR16 *, SHELL_FILE_HANDLE *, UINT64)
{
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoFileCreated(const CHAR16 *, UINT64, SHELL_FILE_HANDLE *)
{
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoFileDeleted(const CHAR16 *)
{
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI HandleClose(SHELL_FILE_HANDLE File)
{
  return File->Close(File);
}
EFI_STATUS EFIAPI HandleRead(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer)
{
  return File->Read(File, Size, Buffer);
}
EFI_STATUS EFIAPI HandleWrite(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer)
{
  return File->Write(File, Size, Buffer);
}
EFI_STATUS EFIAPI HandleDelete(SHELL_FILE_HANDLE File)
{
  return File->Delete(File);
}
EFI_STATUS EFIAPI HandleGetPosition(SHELL_FILE_HANDLE File, UINT64 *Position)
{
  return File->GetPosition(File, Position);
}
EFI_STATUS EFIAPI HandleSetPosition(SHELL_FILE_HANDLE File, UINT64 Position)
{
  return File->SetPosition(File, Position);
}
EFI_STATUS EFIAPI HandleFlush(SHELL_FILE_HANDLE File)
{
  return File->Flush(File);
}
EFI_STATUS EFIAPI HandleSize(SHELL_FILE_HANDLE, UINT64 *)
{
  return EFI_UNSUPPORTED;
}
EFI_FILE_INFO *EFIAPI HandleInfo(SHELL_FILE_HANDLE)
{
  return nullptr;
}
EFI_STATUS EFIAPI HandleSetInfo(SHELL_FILE_HANDLE, const EFI_FILE_INFO *)
{
  return EFI_UNSUPPORTED;
}

// A console that takes every call.
EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows)
{
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OutEnable(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InNoKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *)
{
  return EFI_NOT_READY;
}

// The shell core's state over a fuzz board: strings, collation, a shell protocol without
// files, and consoles that take every call.
class RedirectionBoard {
public:
  RedirectionBoard() : Fuzz_({"redirection-fuzz", kFuzzImageGuid, true})
  {
    Host::Board &B = Fuzz_.B();
    // An assertion's report reaches the UART; its breakpoint ends the run with the log.
    B.Bus().Unmap(Host::kUart16550Base);
    Host::Uart16550 &Uart =
        Host::MapUart16550(B, std::filesystem::temp_directory_path() / "redirection-fuzz.log", true);
    B.Platform().SetBreakpointHook([&Uart] {
      std::fprintf(stderr, "%s\n", Uart.Transmitted().c_str());
      std::abort();
    });
    Require(!EFI_ERROR(RuntimeServicesTableSetup(Fuzz_.Image(), B.SystemTable())));
    Hii_ = std::make_unique<Host::HiiDatabase>(B);
    gHiiDbProtocol = Hii_->DatabaseProtocol();
    gHiiStringProtocol = Hii_->StringProtocol();

    ResetShellInfo();
    ResetListHead(&gShellEnvVarList);
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
    Require(EnsureCollation() == EFI_SUCCESS);

    Shell_.OpenFileByName = NoFileByName;
    Shell_.CreateFile = NoFileCreated;
    Shell_.DeleteFileByName = NoFileDeleted;
    Shell_.CloseFile = HandleClose;
    Shell_.ReadFile = HandleRead;
    Shell_.WriteFile = HandleWrite;
    Shell_.DeleteFile = HandleDelete;
    Shell_.GetFilePosition = HandleGetPosition;
    Shell_.SetFilePosition = HandleSetPosition;
    Shell_.FlushFile = HandleFlush;
    Shell_.GetFileSize = HandleSize;
    Shell_.GetFileInfo = HandleInfo;
    Shell_.SetFileInfo = HandleSetInfo;
    mShellProtocol = &Shell_;
    mFileFunctions = {HandleInfo,   HandleSetInfo,     HandleRead,        HandleWrite, HandleClose,
                      HandleDelete, HandleGetPosition, HandleSetPosition, HandleFlush, HandleSize};

    Output_ = {OutReset,        OutString, OutString, OutQueryMode, OutSetMode,
               OutSetAttribute, OutClear,  OutCursor, OutEnable,    &Mode_};
    Input_.Reset = InReset;
    Input_.ReadKeyStroke = InNoKey;
    EFI_SYSTEM_TABLE *St = B.SystemTable();
    St->ConIn = &Input_;
    St->ConOut = St->StdErr = &Output_;
    St->ConsoleInHandle = St->ConsoleOutHandle = St->StandardErrorHandle = Fuzz_.Image();
    RefreshSystemTableCrc();
  }
  ~RedirectionBoard()
  {
    mShellProtocol = nullptr;
    gUnicodeCollation = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    Hii_.reset();
  }
  size_t PoolBlocks() const { return Fuzz_.PoolBlocks(); }

private:
  Host::Fuzz::FuzzBoard Fuzz_;
  std::unique_ptr<Host::HiiDatabase> Hii_;
  EFI_SHELL_PROTOCOL Shell_ = {};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input_ = {};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output_ = {};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_ = {};
};

UINT32 TableCrc()
{
  const UINT32 Stored = gST->Hdr.CRC32;
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Stored;
  return Crc;
}

void PutVariable(const CHAR16 *Name, const CHAR16 *Value, UINT32 Atts)
{
  gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Atts, StrLen(Value) * sizeof(CHAR16), (VOID *)Value);
}

void CheckTokenizer(const std::u16string &Line)
{
  for (const BOOLEAN Strip : {TRUE, FALSE}) {
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    const EFI_STATUS Status = BuildArgv(Line.c_str(), Strip, &Argv, &Argc);
    Require(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER);
    Require(Argc <= Line.size());
    Require((Argc == 0) == (Argv == nullptr));
    for (UINTN Index = 0; Index < Argc; Index++) {
      Require(StrLen(Argv[Index]) <= Line.size());
      PoolFree(Argv[Index]);
    }
    if (Argv != nullptr) {
      PoolFree(Argv);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static RedirectionBoard Fuzz;
  if (Size == 0 || Size > kMaxInput) {
    return 0;
  }
  std::u16string Line;
  for (size_t Index = 1; Index < Size; Index++) {
    Line += char16_t(Data[Index] == 0 ? 0x7F : Data[Index]);
  }
  // A volatile and a non-volatile variable for the targets to meet.
  PutVariable(u"v", u"text", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  PutVariable(u"nv", u"kept", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  ShellInfoObject.ShellInitSettings.OptionBits = (Data[0] & 4) != 0 ? SHELL_OPTION_NO_NEST : 0;

  const size_t Before = Fuzz.PoolBlocks();
  CheckTokenizer(Line);
  Require(Fuzz.PoolBlocks() == Before);

  EFI_FILE_PROTOCOL In = NulFile, Out = NulFile, Err = NulFile;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {nullptr, 0, &In, &Out, &Err};
  mShellParameters = &Parameters;
  SPLIT_LIST Pipe = {};
  SHELL_FILE_HANDLE PipeIn = (Data[0] & 1) != 0 ? CreateMemFile(TRUE) : nullptr;
  SHELL_FILE_HANDLE PipeOut = (Data[0] & 2) != 0 ? CreateMemFile(TRUE) : nullptr;
  Pipe.SplitInput = PipeIn;
  Pipe.SplitStdOut = PipeOut;
  if (PipeIn != nullptr || PipeOut != nullptr) {
    InsertAtListHead(&ShellInfoObject.SplitList.Link, &Pipe.Link);
  }

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *const ConIn = gST->ConIn;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const ConOut = gST->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const StdErr = gST->StdErr;
  std::u16string Text = Line;
  SHELL_FILE_HANDLE OldIn = nullptr, OldOut = nullptr, OldErr = nullptr;
  SAVED_CONSOLES Saved = {};
  const EFI_STATUS Status = SetupRedirection(&Parameters, Text.data(), &OldIn, &OldOut, &OldErr, &Saved);
  Require(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER ||
          Status == EFI_OUT_OF_RESOURCES);
  const std::u16string Cut(Text.c_str());
  Require(Line.compare(0, Cut.size(), Cut) == 0);
  Require(gST->Hdr.CRC32 == TableCrc());
  if (Status == EFI_SUCCESS) {
    // What a command would do with its redirected streams.
    UINTN Bytes = 4;
    mShellProtocol->WriteFile(Parameters.StdOut, &Bytes, (VOID *)u"ab\r\n");
    Bytes = 4;
    mShellProtocol->WriteFile(Parameters.StdErr, &Bytes, (VOID *)u"cd");
    gST->ConOut->OutputString(gST->ConOut, u"e");
    EFI_INPUT_KEY Key = {};
    gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  }
  Require(RestoreRedirection(&Parameters, &OldIn, &OldOut, &OldErr, &Saved) == EFI_SUCCESS);
  Require(Parameters.StdIn == &In && Parameters.StdOut == &Out && Parameters.StdErr == &Err);
  Require(gST->ConIn == ConIn && gST->ConOut == ConOut && gST->StdErr == StdErr);
  Require(gST->Hdr.CRC32 == TableCrc());

  if (PipeIn != nullptr || PipeOut != nullptr) {
    UnlinkNode(&Pipe.Link);
  }
  if (PipeIn != nullptr) {
    PipeIn->Close(PipeIn);
  }
  if (PipeOut != nullptr) {
    PipeOut->Close(PipeOut);
  }
  mShellParameters = nullptr;
  // The variable files keep the environment list in step; it is emptied for the next run.
  ResetEnvList();
  Require(Fuzz.PoolBlocks() == Before);
  return 0;
}
