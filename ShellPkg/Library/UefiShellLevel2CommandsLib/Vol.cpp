// vol: shows a volume's label, size, free space and block size, and sets or clears
// its label.
#include "UefiShellLevel2CommandsLib.h"

namespace {

// Turns the vol command line into a read, and optionally a rewrite, of a volume's file system
// information record. VolCommandMain checks the options, reduces the named path to the volume's
// root and hands it to ShowOrSetVolume, which opens that root, lets WriteLabel change the record
// when asked, then reads it afresh and prints it. The record is a pool block whose pointer travels
// by address between the helpers, because WriteLabel may replace it; ShowOrSetVolume frees it and
// closes the handle.
constexpr UINTN kMaxLabelLength = 11;
constexpr CHAR16 mRefusedLabelChars[] = u"%^*+=[]|:;\"<>?/ ";

constexpr PARAM_DEFINITION mVolParamList[] = {
    {u"-d", PARAM_KIND_FLAG},
    {u"-n", PARAM_KIND_VALUE},
    {nullptr, PARAM_KIND_END},
};

// Compares each character with the whole refused set, which includes the blank, so "MY DISK" is
// refused while "MYDISK" passes. An empty label passes.
BOOLEAN HasRefusedChar(const CHAR16 *Label)
{
  for (; *Label != 0; Label++) {
    for (const CHAR16 *Refused = mRefusedLabelChars; *Refused != 0; Refused++) {
      if (*Label == *Refused) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

EFI_STATUS ReadSystemInfo(SHELL_FILE_HANDLE Handle, EFI_FILE_SYSTEM_INFO **Info, UINTN *Size)
{
  *Size = 0;
  *Info = nullptr;
  // The label makes the record's length variable, so this first call passes no buffer and a size
  // of 0 just to learn the size needed.
  EFI_STATUS Status = Handle->GetInfo(Handle, &gEfiFileSystemInfoGuid, Size, nullptr);
  // Anything but "buffer too small" means no size was learned; even a success code becomes an
  // error here, so callers never take a null record for a good one.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(PoolAllocZeroed(*Size));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Handle->GetInfo(Handle, &gEfiFileSystemInfoGuid, Size, *Info);
  if (EFI_ERROR(Status)) {
    PoolFree(*Info);
    *Info = nullptr;
  }
  return Status;
}

// Info is passed by address because growing the record can move it; when growth fails the caller's
// pointer is left unchanged and still has to be freed by the caller.
SHELL_STATUS WriteLabel(SHELL_FILE_HANDLE Handle, EFI_FILE_SYSTEM_INFO **Info, UINTN Size, const CHAR16 *Label)
{
  // StrSize counts bytes including the terminator, so an empty label still needs 2 bytes and
  // "DATA" needs 10 beyond the fixed part.
  const UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + StrSize(Label);
  if (Needed > Size) {
    auto *Larger = static_cast<EFI_FILE_SYSTEM_INFO *>(PoolRealloc(Size, Needed, *Info));
    if (Larger == NULL) {
      LEVEL2_PRINT(STR_GEN_NO_MEM, u"vol");
      return SHELL_OUT_OF_RESOURCES;
    }
    *Info = Larger;
  }
  CopyBuffer((*Info)->VolumeLabel, Label, StrSize(Label));
  (*Info)->Size = Needed;
  return EFI_ERROR(Handle->SetInfo(Handle, &gEfiFileSystemInfoGuid, Needed, *Info)) ? SHELL_ACCESS_DENIED
                                                                                    : SHELL_SUCCESS;
}

SHELL_STATUS ShowOrSetVolume(const CHAR16 *Path, BOOLEAN DeleteLabel, const CHAR16 *NewLabel)
{
  if (NewLabel != NULL && HasRefusedChar(NewLabel)) {
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"vol", NewLabel);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  const UINT64 Mode = NewLabel != NULL ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (EFI_ERROR(mShellProtocol->OpenFileByName(Path, &Handle, Mode))) {
    LEVEL2_PRINT(STR_GEN_FILE_OPEN_FAIL, u"vol", Path);
    return SHELL_ACCESS_DENIED;
  }
  EFI_FILE_SYSTEM_INFO *Info = nullptr;
  UINTN Size = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(ReadSystemInfo(Handle, &Info, &Size))) {
    // Without the volume's record there is nothing to change or show.
    LEVEL2_PRINT(STR_GEN_FILE_AD, u"vol", Path);
    mShellProtocol->CloseFile(Handle);
    return SHELL_ACCESS_DENIED;
  }
  // Deleting is writing an empty label, so both options share WriteLabel.
  if (DeleteLabel || NewLabel != NULL) {
    Result = WriteLabel(Handle, &Info, Size, DeleteLabel ? u"" : NewLabel);
    if (Result == SHELL_ACCESS_DENIED) {
      LEVEL2_PRINT(STR_GEN_FILE_AD, u"vol", Path);
    }
  }
  // The old record is dropped and read again, so the output shows what the volume now reports,
  // even after a refused write. After a pool shortage this is skipped and the record is freed
  // below.
  if (Result != SHELL_OUT_OF_RESOURCES) {
    PoolFree(Info);
    Info = nullptr;
    if (!EFI_ERROR(ReadSystemInfo(Handle, &Info, &Size))) {
      LEVEL2_PRINT_AT_LINE_START(STR_VOL_OUTPUT, Info->VolumeLabel, Info->ReadOnly ? u"r" : u"rw", Info->VolumeSize,
                                 Info->FreeSpace, Info->BlockSize);
    }
  }
  if (Info != NULL) {
    PoolFree(Info);
  }
  mShellProtocol->CloseFile(Handle);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI VolCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  EnsureCollation();

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"vol", mVolParamList, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const CHAR16 *Named = GetPositionalArg(Package, 1);
  const CHAR16 *Volume = Named != NULL ? Named : GetShellCurDir(nullptr);
  const BOOLEAN Delete = GetFlagPresent(Package, u"-d");
  const BOOLEAN HasNew = GetFlagPresent(Package, u"-n");
  const CHAR16 *NewLabel = GetFlagValue(Package, u"-n");
  CHAR16 *Root = nullptr;
  // Position 0 is the command's own name, so a count of 2 means one volume was named.
  if (CountPositionalArgs(Package) > 2) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"vol");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Volume == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_CWD, u"vol");
    Result = SHELL_NOT_FOUND;
  } else if (Delete && HasNew) {
    LEVEL2_PRINT(STR_VOL_FLAG_CONFLICT, u"vol", u"-d", u"-n");
    Result = SHELL_INVALID_PARAMETER;
  } else if (HasNew && NewLabel == NULL) {
    LEVEL2_PRINT(STR_VOL_NO_VALUE, u"vol", u"-n");
    Result = SHELL_INVALID_PARAMETER;
  } else if (NewLabel != NULL && StrLen(NewLabel) > kMaxLabelLength) {
    LEVEL2_PRINT(STR_VOL_BAD_VALUE, u"vol", NewLabel, u"-n");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    // The path is cut in a private copy, since Volume points at text this function does not own.
    Root = Level2CopyText(Volume);
    if (Root == NULL) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else {
      // Whatever was named, the volume's root is addressed.
      for (CHAR16 *Walk = Root; *Walk != 0; Walk++) {
        // Cutting at the first colon or backslash turns "fs0:\dir\file" into "fs0", and the suffix
        // added below makes it "fs0:\".
        if (*Walk == u':' || *Walk == u'\\') {
          *Walk = 0;
          break;
        }
      }
      CHAR16 *Path = AppendFormat(Root, u":\\");
      if (Path == NULL) {
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        Result = ShowOrSetVolume(Path, Delete, NewLabel);
        PoolFree(Path);
      }
    }
  }
  if (Root != NULL) {
    PoolFree(Root);
  }
  FreeParsedLine(Package);
  return Result;
}
