// Configuration tables, variable copies, language choice and opening a file along a
// device path.
#include <Library/UefiLib.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Looks up configuration tables, copies firmware variables into pool memory, picks a language from
// a supported list and opens a file by walking a device path. The functions stand alone, except
// that the global-variable reader goes through ReadVariableCopy and the language picker uses the
// helpers in the unnamed namespace. Between them they work through gST, gRT and gBS, so those
// globals must be set before the calls that need them. Variable copies and language strings are
// pool blocks that the caller frees, and an opened file is the caller's to close.
EFI_STATUS EFIAPI UefiLibSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetConfigTableByGuid(const EFI_GUID *TableGuid, VOID **Table)
{
  ASSERT(TableGuid != NULL);
  ASSERT(Table != NULL);
  if (TableGuid == NULL || Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  // The first entry with a matching GUID wins. Its pointer is handed out as stored, so the caller
  // has nothing to free.
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ReadVariableCopy(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size)
{
  ASSERT(Name != NULL && Guid != NULL && Value != NULL);
  if (Name == NULL || Guid == NULL || Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = nullptr;
  if (Size != NULL) {
    *Size = 0;
  }
  UINTN BufferSize = 0;
  // Asking with a size of 0 makes the firmware report the byte count: EFI_BUFFER_TOO_SMALL means
  // the variable has data and BufferSize now holds its length. Other results, such as
  // EFI_NOT_FOUND, go straight back with *Value still null.
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &BufferSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Value = PoolAlloc(BufferSize);
  ASSERT(*Value != NULL);
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, Guid, nullptr, &BufferSize, *Value);
  // The second read can fail too, for instance if the variable grew between the two calls. The
  // block is then freed and *Value cleared, so the caller must not free anything.
  if (EFI_ERROR(Status)) {
    PoolFree(*Value);
    *Value = nullptr;
  }
  if (Size != NULL) {
    *Size = BufferSize;
  }
  return Status;
}

EFI_STATUS EFIAPI ReadGlobalVariableCopy(const CHAR16 *Name, VOID **Value, UINTN *Size)
{
  return ReadVariableCopy(Name, &gEfiGlobalVariableGuid, Value, Size);
}

namespace {
constexpr UINTN kIso639CodeLength = 3;

// The characters of a candidate that take part in the match.
UINTN CandidateLength(const CHAR8 *Language, BOOLEAN Iso639Language)
{
  UINTN Length = 0;
  // An ISO 639 candidate counts for at most three characters. Otherwise the candidate ends at its
  // first ';', so "en-US;fr" has length 5 and its "fr" takes no part.
  if (Iso639Language) {
    while (Length < kIso639CodeLength && Language[Length] != '\0') {
      Length++;
    }
    return Length;
  }
  while (Language[Length] != '\0' && Language[Length] != ';') {
    Length++;
  }
  return Length;
}

// The supported entry whose first Length characters are Language's; its length in
// *EntryLength.
const CHAR8 *FindSupportedEntry(const CHAR8 *Supported, BOOLEAN Iso639Language, const CHAR8 *Language, UINTN Length,
                                UINTN *EntryLength)
{
  while (*Supported != '\0') {
    UINTN Entry = 0;
    // ISO 639 entries are packed without separators: in "engfra" the walk finds "eng" at 0 and
    // "fra" at 3.
    if (Iso639Language) {
      while (Entry < kIso639CodeLength && Supported[Entry] != '\0') {
        Entry++;
      }
    } else {
      // Separators are stepped over one at a time, so the empty entry in "en;;fr" is not tried. It
      // also means Entry is at least 1 below, which keeps the walk moving.
      if (*Supported == ';') {
        Supported++;
        continue;
      }
      while (Supported[Entry] != '\0' && Supported[Entry] != ';') {
        Entry++;
      }
    }
    // An entry may be longer than the candidate: "en" (Length 2) matches "en-US" (Entry 5), and
    // the whole entry is returned. The length test comes first so that a match cannot run on into
    // the next entry.
    if (Entry >= Length && AsciiStrCompareN(Supported, Language, Length) == 0) {
      *EntryLength = Entry;
      return Supported;
    }
    Supported += Entry;
  }
  return nullptr;
}

CHAR8 *CopyEntry(const CHAR8 *Entry, UINTN Length)
{
  // The extra zeroed byte ends the string, because an entry inside the list is followed by a ';'
  // or the next code, not by a terminator.
  CHAR8 *Copy = (CHAR8 *)PoolAllocZeroed(Length + 1);
  if (Copy == NULL) {
    return nullptr;
  }
  CopyBuffer(Copy, Entry, Length);
  return Copy;
}
} // namespace

CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, ...)
{
  ASSERT(SupportedLanguages != NULL);
  if (SupportedLanguages == NULL) {
    return nullptr;
  }
  VA_LIST Args;
  VA_START(Args, Iso639Language);
  CHAR8 *Best = nullptr;
  // Candidates are tried in argument order, so earlier ones are preferred. The caller must end
  // them with a null pointer, which is what stops the loop when nothing matches.
  while (Best == NULL) {
    const CHAR8 *Language = VA_ARG(Args, const CHAR8 *);
    if (Language == NULL) {
      break;
    }
    UINTN Length = CandidateLength(Language, Iso639Language);
    while (Length != 0) {
      UINTN EntryLength = 0;
      const CHAR8 *Entry = FindSupportedEntry(SupportedLanguages, Iso639Language, Language, Length, &EntryLength);
      if (Entry != NULL) {
        Best = CopyEntry(Entry, EntryLength);
        break;
      }
      // A three-letter code has no shorter form to fall back on, so one miss moves on to the next
      // candidate.
      if (Iso639Language) {
        break;
      }
      // en-US-x, then en-US, then en.
      do {
        // Length stops on a '-', which is thereby left out: for "en-US-x" it goes from 7 to 5,
        // then to 2, then to 0, which ends this candidate.
        Length--;
      } while (Length != 0 && Language[Length] != '-');
    }
  }
  VA_END(Args);
  return Best;
}

EFI_STATUS EFIAPI OpenFileAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **File,
                                          UINT64 OpenMode, UINT64 Attributes)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *File = nullptr;
  if (FilePath == NULL || *FilePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Device = nullptr;
  // Moves *FilePath past the nodes that name the device, leaving the file nodes for the loop
  // below. The caller's pointer is advanced, so a caller that must free the path has to keep its
  // own copy of the start.
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, FilePath, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = gBS->OpenProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Last = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Last);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Last holds the one handle kept open between rounds: first the volume root, then the latest
  // node opened. If the path ends right after the device, the root itself is returned.
  while (!IsDevicePathEnd(*FilePath)) {
    if (DevicePathType(*FilePath) != MEDIA_DEVICE_PATH || DevicePathSubType(*FilePath) != MEDIA_FILEPATH_DP) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    const CHAR16 *Name = ((const FILEPATH_DEVICE_PATH *)*FilePath)->PathName;
    CHAR16 *AlignedName = nullptr;
    // The name may sit at an odd address inside the path.
    if (((UINTN)Name & 1) != 0) {
      AlignedName = (CHAR16 *)PoolAllocCopy(DevicePathNodeSize(*FilePath) - SIZE_OF_FILEPATH_DEVICE_PATH, Name);
      if (AlignedName == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = AlignedName;
    }
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = Last->Open(Last, &Next, Name, OpenMode, Attributes);
    // Freed before the status is looked at, so a refused open does not leak the copy.
    if (AlignedName != NULL) {
      PoolFree(AlignedName);
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The parent is closed only once its child is open, since the child is opened through it.
    Last->Close(Last);
    Last = Next;
    *FilePath = StepDevicePathNode(*FilePath);
  }

  // A bad node, a failed copy and a refused open all arrive here with Last still open and *File
  // still null.
  if (EFI_ERROR(Status)) {
    Last->Close(Last);
    return Status;
  }
  *File = Last;
  return EFI_SUCCESS;
}
