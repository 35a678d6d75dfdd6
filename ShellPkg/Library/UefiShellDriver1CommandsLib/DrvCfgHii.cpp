// drvcfg -o and -i: HII package lists exported to a file as the database gives them, and
// read back into the database for the devices whose paths they carry.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

namespace {

// Moves HII package lists between the database and a file, and works out which list belongs to
// which device. ExportConfigToFile turns a device handle into an HII handle with
// ControllerToHiiHandle, takes the raw bytes through ExportLists and writes them out.
// ImportConfigFromFile reads the file and has to run PackageListsAreWhole before ListForDevice or
// ImportByDevicePath walks the buffer, since those rely on the lengths stored in it. Devices are
// matched by device path: ListNaming compares the paths inside the lists, and FindHiiHandleForPath
// applies it to what the database exports.
constexpr UINTN PACKAGE_LIST_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
// A list header takes 20 bytes, a 16-byte GUID and a 32-bit length, and a package header takes 4.
// The smallest list accepted below is therefore 24 bytes: a header and an end package.
constexpr UINTN PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);

// The low 24 bits are the length, header included, and the top byte is the type. Header bytes 1C
// 00 00 08 load as 0x0800001C: length 28 here, type 8 from PackageType. Packages follow one
// another without padding, hence the unaligned load.
UINT32 PackageLength(const UINT8 *Package)
{
  return LoadUnaligned32((const UINT32 *)Package) & 0x00FFFFFF;
}

UINT8 PackageType(const UINT8 *Package)
{
  return Package[3];
}

// The length lies right behind the GUID and covers the header and all packages, so adding it to
// the offset of a list gives the next list.
UINT32 ListLength(const UINT8 *List)
{
  return LoadUnaligned32((const UINT32 *)(List + sizeof(EFI_GUID)));
}

// TRUE when the package lists fill the buffer whole: each list at least its header and
// inside the buffer, each package at least its header and inside its list, an end
// package in every list, and every device path well formed inside its package.
BOOLEAN PackageListsAreWhole(const UINT8 *Buffer, UINTN Size)
{
  // An empty buffer would skip the loop and pass, and callers would then read a list length that
  // is not there.
  if (Size == 0) {
    return FALSE;
  }
  // The checks compare against the bytes left instead of adding to the offset, so a huge length
  // cannot wrap. Lists of 60 and 40 bytes in a 100-byte buffer move Offset through 0, 60 and 100;
  // in a 90-byte buffer the second has only 30 left and is refused.
  for (UINTN Offset = 0; Offset < Size;) {
    if (Size - Offset < PACKAGE_LIST_HEADER_SIZE) {
      return FALSE;
    }
    const UINT32 Length = ListLength(Buffer + Offset);
    // The lower bound also guarantees progress: a length of zero would hold Offset in place
    // forever, here and in the later walks.
    if (Length < PACKAGE_LIST_HEADER_SIZE || Length > Size - Offset) {
      return FALSE;
    }
    BOOLEAN Ended = FALSE;
    for (UINTN At = PACKAGE_LIST_HEADER_SIZE; At < Length && !Ended;) {
      const UINT8 *Package = Buffer + Offset + At;
      if (Length - At < PACKAGE_HEADER_SIZE) {
        return FALSE;
      }
      const UINT32 PackageSize = PackageLength(Package);
      if (PackageSize < PACKAGE_HEADER_SIZE || PackageSize > Length - At) {
        return FALSE;
      }
      if (PackageType(Package) == EFI_HII_PACKAGE_DEVICE_PATH &&
          !IsDevicePathWellFormed((const EFI_DEVICE_PATH_PROTOCOL *)(Package + PACKAGE_HEADER_SIZE),
                                  PackageSize - PACKAGE_HEADER_SIZE)) {
        return FALSE;
      }
      // The inner walk stops at the end package. Bytes between it and the end of the list are not
      // examined, because Offset moves on by the length of the list.
      Ended = PackageType(Package) == EFI_HII_PACKAGE_END;
      At += PackageSize;
    }
    if (!Ended) {
      return FALSE;
    }
    Offset += Length;
  }
  return TRUE;
}

// The device path of the first device-path package of the list (which the walk above
// has checked), or NULL.
const EFI_DEVICE_PATH_PROTOCOL *ListDevicePath(const UINT8 *List)
{
  const UINT32 Length = ListLength(List);
  for (UINTN At = PACKAGE_LIST_HEADER_SIZE; At + PACKAGE_HEADER_SIZE <= Length;) {
    const UINT8 *Package = List + At;
    const UINT32 PackageSize = PackageLength(Package);
    if (PackageSize < PACKAGE_HEADER_SIZE || PackageType(Package) == EFI_HII_PACKAGE_END) {
      return nullptr;
    }
    if (PackageType(Package) == EFI_HII_PACKAGE_DEVICE_PATH) {
      // The result points into the list and is not a copy, so it lasts only as long as the buffer
      // does.
      return (const EFI_DEVICE_PATH_PROTOCOL *)(Package + PACKAGE_HEADER_SIZE);
    }
    At += PackageSize;
  }
  return nullptr;
}

// The first of the (checked) package lists whose device-path package names DevicePath,
// or NULL.
const UINT8 *ListNaming(const UINT8 *Buffer, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  // The step is the stored length, so the buffer must have passed PackageListsAreWhole; a zero
  // length would loop here without end.
  for (UINTN Offset = 0; Offset < Size; Offset += ListLength(Buffer + Offset)) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = ListDevicePath(Buffer + Offset);
    const EFI_DEVICE_PATH_PROTOCOL *Wanted = DevicePath;
    // CompareDevicePathText takes the addresses of path pointers, as a sort comparator does, which
    // is why both paths sit in local variables.
    if (Path != NULL && CompareDevicePathText(&Path, &Wanted) == 0) {
      return Buffer + Offset;
    }
  }
  return nullptr;
}

// The list of the file that a device imports: the one whose device-path package names
// the device; a file of one list is that list whoever it names. NULL when several lists
// name other devices: the first of them is another device's (a whole database's export
// begins with the shell's own strings), and it would replace the device's own.
const UINT8 *ListForDevice(EFI_HANDLE Device, const UINT8 *Buffer, UINTN Size)
{
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  // A device without a path is not an error here; only the single-list rule at the end can then
  // apply.
  if (!EFI_ERROR(gBS->OpenProtocol(Device, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      DevicePath != NULL) {
    const UINT8 *List = ListNaming(Buffer, Size, DevicePath);
    if (List != NULL) {
      return List;
    }
  }
  // The first length equals Size only when the file holds one list: 60 bytes in a 60-byte file
  // gives Buffer, 60 in a 100-byte file gives NULL.
  return ListLength(Buffer) == Size ? Buffer : nullptr;
}

// ExportPackageLists of one handle (NULL: all) into a pool buffer.
EFI_STATUS ExportLists(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle, UINT8 **Buffer, UINTN *Size)
{
  *Buffer = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  // A sizing call: with no room offered, EFI_BUFFER_TOO_SMALL is the expected answer and sets
  // Needed. Plain success means nothing to export and becomes EFI_NOT_FOUND, so success never
  // comes with a null buffer. On success the caller owns the buffer.
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  UINT8 *Lists = (UINT8 *)PoolAllocZeroed(Needed);
  if (Lists == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ExportPackageLists(Database, Handle, &Needed, (EFI_HII_PACKAGE_LIST_HEADER *)Lists);
  if (EFI_ERROR(Status)) {
    PoolFree(Lists);
    return Status;
  }
  *Buffer = Lists;
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_HII_DATABASE_PROTOCOL *LocateDatabase(VOID)
{
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) {
    DRIVER1_PRINT(STR_GEN_PROTOCOL_NF, u"drvcfg", u"EfiHiiDatabaseProtocol", &gEfiHiiDatabaseProtocolGuid);
    return nullptr;
  }
  return Database;
}

// The whole of a file in pool memory; FALSE after message 0x11.
BOOLEAN ReadConfigFile(SHELL_FILE_HANDLE File, const CHAR16 *FileName, UINT8 **Buffer, UINTN *Size)
{
  *Buffer = nullptr;
  *Size = 0;
  UINT64 FileSize = 0;
  // The upper limit keeps the casts to UINTN below from losing bits where UINTN is 32 bits wide.
  if (EFI_ERROR(QueryShellFileSize(File, &FileSize)) || FileSize == 0 || FileSize > MAX_UINT32) {
    DRIVER1_PRINT(STR_GEN_FILE_READ_FAIL, u"drvcfg", FileName);
    return FALSE;
  }
  UINT8 *Data = (UINT8 *)PoolAllocZeroed((UINTN)FileSize);
  if (Data == NULL) {
    DRIVER1_PRINT(STR_GEN_OUT_MEM, u"drvcfg");
    return FALSE;
  }
  UINTN Read = (UINTN)FileSize;
  // A short read is a failure too, since the rest of the buffer would still hold zeros and pass
  // for file content.
  if (EFI_ERROR(ReadShellFile(File, &Read, Data)) || Read != FileSize) {
    DRIVER1_PRINT(STR_GEN_FILE_READ_FAIL, u"drvcfg", FileName);
    PoolFree(Data);
    return FALSE;
  }
  *Buffer = Data;
  *Size = Read;
  return TRUE;
}

// Every list of the file whose device path the database knows replaces that list.
SHELL_STATUS ImportByDevicePath(EFI_HII_DATABASE_PROTOCOL *Database, const UINT8 *Buffer, UINTN Size)
{
  for (UINTN Offset = 0; Offset < Size; Offset += ListLength(Buffer + Offset)) {
    const UINT8 *List = Buffer + Offset;
    const EFI_DEVICE_PATH_PROTOCOL *Path = ListDevicePath(List);
    // A list without a device path cannot be tied to a device, so it is passed over without a
    // message.
    if (Path == NULL) {
      continue;
    }
    EFI_HII_HANDLE HiiHandle = nullptr;
    // An unknown path is reported and skipped, whereas a failed update below ends the import.
    // Lists updated before that point stay updated.
    if (EFI_ERROR(FindHiiHandleForPath(Path, &HiiHandle, Database))) {
      CHAR16 *Text = DevicePathAsText(Path, TRUE, TRUE);
      DRIVER1_PRINT(STR_DRVCFG_IN_FILE_NF, Text);
      if (Text != NULL) {
        PoolFree(Text);
      }
      continue;
    }
    EFI_STATUS Status = Database->UpdatePackageList(Database, HiiHandle, (const EFI_HII_PACKAGE_LIST_HEADER *)List);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->UpdatePackageList", Status);
      return SHELL_DEVICE_ERROR;
    }
    // LocateDevicePath moves the pointer it is given past the part it matched, so it works on a
    // second variable. The lookup serves only the message; when no handle is found the update
    // still stands.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
    EFI_HANDLE Device = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Remaining, &Device)) && Device != NULL) {
      DRIVER1_PRINT(STR_DRVCFG_DONE_HII, HandleToIndex(Device));
    }
  }
  return SHELL_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI FindHiiHandleForPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HII_HANDLE *HiiHandle,
                                       EFI_HII_DATABASE_PROTOCOL *Database)
{
  // *HiiHandle must come in NULL because the loop below uses it as its stop condition; an old
  // value would end the search at once and be returned as a match.
  if (DevicePath == NULL || HiiHandle == NULL || *HiiHandle != NULL || Database == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN HandlesSize = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &HandlesSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_HII_HANDLE *Handles = (EFI_HII_HANDLE *)PoolAllocZeroed(HandlesSize);
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &HandlesSize, Handles);
  if (EFI_ERROR(Status)) {
    PoolFree(Handles);
    return Status;
  }
  // HandlesSize is in bytes: 24 bytes are three handles where pointers take 8.
  const UINTN Count = HandlesSize / sizeof(EFI_HII_HANDLE);
  for (UINTN Index = 0; Index < Count && *HiiHandle == NULL; Index++) {
    UINT8 *Lists = nullptr;
    UINTN Size = 0;
    // A list that cannot be exported is skipped, so one bad entry does not hide a match further
    // on.
    if (EFI_ERROR(ExportLists(Database, Handles[Index], &Lists, &Size))) {
      continue;
    }
    // Exports from the database get the same check as a file, because ListNaming depends on it.
    if (PackageListsAreWhole(Lists, Size) && ListNaming(Lists, Size, DevicePath) != NULL) {
      *HiiHandle = Handles[Index];
    }
    PoolFree(Lists);
  }
  PoolFree(Handles);
  return *HiiHandle != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ControllerToHiiHandle(EFI_HANDLE Controller, EFI_HII_HANDLE *HiiHandle,
                                        EFI_HII_DATABASE_PROTOCOL *Database)
{
  if (HiiHandle == NULL || Database == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = nullptr;
  // No controller is a success with a NULL HII handle, which ExportLists takes to mean every list.
  // The clearing just above also meets the precondition of FindHiiHandleForPath.
  if (Controller == NULL) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Path, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  return FindHiiHandleForPath(Path, HiiHandle, Database);
}

SHELL_STATUS EFIAPI ExportConfigToFile(EFI_HANDLE Handle, const CHAR16 *FileName)
{
  // Everything is had before the file is made, so a failure leaves no file behind.
  EFI_HII_DATABASE_PROTOCOL *Database = LocateDatabase();
  if (Database == NULL) {
    return SHELL_NOT_FOUND;
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
  if (EFI_ERROR(ControllerToHiiHandle(Handle, &HiiHandle, Database))) {
    DRIVER1_PRINT(STR_GEN_HANDLE_NOT, u"drvcfg", HandleToIndex(Handle), u"Device");
    return SHELL_DEVICE_ERROR;
  }
  UINT8 *Lists = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ExportLists(Database, HiiHandle, &Lists, &Size);
  if (Status == EFI_OUT_OF_RESOURCES) {
    DRIVER1_PRINT(STR_GEN_OUT_MEM, u"drvcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    DRIVER1_PRINT(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->ExportPackageLists", Status);
    return SHELL_DEVICE_ERROR;
  }
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenShellFile(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    DRIVER1_PRINT(STR_GEN_FILE_OPEN_FAIL, u"drvcfg", FileName);
    PoolFree(Lists);
    return SHELL_DEVICE_ERROR;
  }
  UINTN Written = Size;
  Status = WriteShellFile(File, &Written, Lists);
  PoolFree(Lists);
  // Written comes back as the count really written, so a partial write is caught even without an
  // error status. The file is then removed so that no truncated export stays behind.
  if (EFI_ERROR(Status) || Written != Size) {
    RemoveShellFile(&File);
    DRIVER1_PRINT(STR_GEN_FILE_WRITE_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  // Data may reach the medium only on close, so an error here is reported as a failed write.
  if (EFI_ERROR(CloseShellFile(&File))) {
    DRIVER1_PRINT(STR_GEN_FILE_WRITE_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  DRIVER1_PRINT(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ImportConfigFromFile(EFI_HANDLE Handle, const CHAR16 *FileName)
{
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenShellFile(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    DRIVER1_PRINT(STR_GEN_FILE_OPEN_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = LocateDatabase();
  if (Database == NULL) {
    // The file was opened before the database was looked up, so this exit has to close it.
    CloseShellFile(&File);
    return SHELL_NOT_FOUND;
  }
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  const BOOLEAN Read = ReadConfigFile(File, FileName, &Buffer, &Size);
  CloseShellFile(&File);
  if (!Read) {
    return SHELL_DEVICE_ERROR;
  }
  // The file comes from outside: nothing is updated unless all of it holds together.
  if (!PackageListsAreWhole(Buffer, Size)) {
    DRIVER1_PRINT(STR_GEN_FILE_READ_FAIL, u"drvcfg", FileName);
    PoolFree(Buffer);
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Handle == NULL) {
    Result = ImportByDevicePath(Database, Buffer, Size);
  } else {
    EFI_HII_HANDLE HiiHandle = nullptr;
    // List points into Buffer, which therefore has to live until UpdatePackageList has returned.
    const UINT8 *List = ListForDevice(Handle, Buffer, Size);
    // Both halves are needed: the HII handle says which list in the database is replaced, and List
    // is what replaces it.
    if (EFI_ERROR(ControllerToHiiHandle(Handle, &HiiHandle, Database)) || List == NULL) {
      DRIVER1_PRINT(STR_GEN_HANDLE_NOT, u"drvcfg", HandleToIndex(Handle), u"Device");
      Result = SHELL_DEVICE_ERROR;
    } else {
      EFI_STATUS Status = Database->UpdatePackageList(Database, HiiHandle, (const EFI_HII_PACKAGE_LIST_HEADER *)List);
      if (EFI_ERROR(Status)) {
        DRIVER1_PRINT(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->UpdatePackageList", Status);
        Result = SHELL_DEVICE_ERROR;
      }
    }
  }
  PoolFree(Buffer);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  DRIVER1_PRINT(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}
