/*
 * Plays the UEFI shell for command tests: shell protocol functions over host folders mounted as
 * volumes, with environment, aliases, arguments and standard streams held in memory. ShellTest
 * owns one TestShell; the protocol functions get no context, so they reach it through
 * TestShell::Current, and one shell can be in use at a time. A file name goes through Resolve,
 * which gives a mapping and an absolute path, and OpenResolved, which opens it and records the
 * handle until Close. The constructor prepares streams, driver and first volume before it installs
 * the protocols; the destructor removes these before it closes leftover files.
 */
#include "ShellTest.h"

#include "HostFileSystemDriver.h"
#include "UnicodeCollation.h"

#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

namespace Host::Test {

namespace fs = std::filesystem;

namespace {

// Uppercases ASCII letters and leaves other characters alone. Mappings, variables and aliases are
// stored under this form, so "fs0:" is found as "FS0:".
std::u16string Fold(std::u16string Text)
{
  for (auto &C : Text) {
    if (C >= u'a' && C <= u'z') {
      C = static_cast<char16_t>(C - u'a' + u'A');
    }
  }
  return Text;
}

// Case-blind match of a whole name, with '?' for one character and '*' for any run, also an empty
// one.
bool Matches(const char16_t *Pattern, const char16_t *Name)
{
  for (; *Pattern != 0; Pattern++, Name++) {
    if (*Pattern == u'*') {
      // Tries the rest of the pattern at each remaining position, including the end of the name.
      // For "*.txt" and "a.txt", ".txt" fails at "a.txt" and matches at ".txt".
      for (const char16_t *Rest = Name;; Rest++) {
        if (Matches(Pattern + 1, Rest)) {
          return true;
        }
        if (*Rest == 0) {
          return false;
        }
      }
    }
    // Pattern is left but the name has ended; stopping here also keeps Name from running past its
    // terminator.
    if (*Name == 0) {
      return false;
    }
    if (*Pattern != u'?' && Fold(std::u16string(1, *Pattern)) != Fold(std::u16string(1, *Name))) {
      return false;
    }
  }
  return *Name == 0;
}

bool HasWildcard(const std::u16string &Text)
{
  return Text.find_first_of(u"*?") != std::u16string::npos;
}

// A device path of one PCI node (device 0x1C, the volume's own function) and the end.
std::vector<UINT8> VolumePath(UINT8 Function)
{
  // The PCI node is 6 bytes, a 4-byte header with function and device, and the end node is 4. The
  // function number tells the volumes apart. Code that extends or compares a path cuts off those
  // last 4 bytes.
  return {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, Function, 0x1C, END_DEVICE_PATH_TYPE,
          END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
}

std::string Narrow(const std::u16string &Text)
{
  // Keeps the low byte of each character, enough for the ASCII names shown in failure messages.
  return std::string(Text.begin(), Text.end());
}

} // namespace

// A standard handle: reads come from Input, writes go to Output; NUL swallows both.
struct StreamFile {
  // Must stay the first member, because StreamOf casts a protocol pointer to the whole stream.
  EFI_FILE_PROTOCOL Protocol;
  // Raw bytes as written; the test reads them back as 16-bit characters.
  std::string Output;
  std::vector<size_t> WriteStarts; // where each write began in Output
  std::string Input;
  // Byte offset into Input, kept at or below its size.
  size_t ReadAt = 0;
};

class TestShell {
public:
  TestShell(ShellTest &Test, Board &B, const ShellTestOptions &Options);
  ~TestShell();

  // Dir stands before Device, so that at destruction the device goes first, while its folder still
  // exists.
  struct Volume {
    std::unique_ptr<TempDir> Dir;
    std::unique_ptr<HostFolderDevice> Device;
    std::u16string Name;     // as mounted, "fs0:"
    std::vector<UINT8> Path; // the device's path
    std::u16string CurDir;   // full text, "fs0:\dir"
    // Names added and deleted through SetMap, and the mapping list handed out.
    std::vector<std::u16string> MoreNames;
    // Hides the volume's own name without unmounting it; names in MoreNames go on working.
    bool NameDeleted = false;
    // Backs the string that ShGetMapFromDevicePath returns, so that pointer lasts until the next
    // such call for this volume.
    std::u16string MapList;
  };

  // A name resolved against the mappings and current directories.
  struct Resolved {
    std::u16string Mapping; // folded, with the ':'
    std::u16string Display; // the mapping as mounted
    std::u16string Path;    // from the root, starting with '\'
    std::u16string Full() const { return Display + Path; }
  };

  // The shell that the protocol functions work on; set by the constructor and null after the
  // destructor.
  static TestShell *Current;

  Board &B_;
  ShellTest &Test_;
  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_HANDLE ShellHandle = nullptr;
  bool ParametersInstalled = false;
  // Declared before Volumes and so destroyed after them: the devices go while their driver still
  // exists.
  std::unique_ptr<HostFileSystemDriver> Driver;
  std::unique_ptr<UnicodeCollation> Collation;
  std::map<std::u16string, Volume> Volumes; // by folded mapping
  // Folded, as it is used as a key into Volumes.
  std::u16string CurrentMapping = u"FS0:";
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> Environment; // folded -> name, value
  std::map<std::u16string, std::u16string> Aliases;
  StreamFile StdIn{}, StdOut{}, StdErr{}, Nul{};
  CHAR16 **Argv = nullptr;
  // Number of slots allocated, the closing null included. It is kept apart from Parameters.Argc,
  // so that freeing does not depend on what a command did to its parameters.
  UINTN ArgvSlots = 0;
  bool PageBreak = false;
  bool BatchActive = false;
  unsigned SetFileInfoCalls = 0;
  unsigned OpenFileListCalls = 0;
  std::u16string LastPattern;
  // Handles opened through the shell and not yet closed. The standard streams are not entered
  // here.
  std::set<EFI_FILE_PROTOCOL *> OpenFiles;
  // Full names of the open files, for the searches of a directory handle.
  std::map<EFI_FILE_PROTOCOL *, Resolved> OpenNames;
  // Lets FileList report "." and ".." below the root; ShFindFilesInDir turns it on for its own
  // search.
  bool ListDotEntries = false;

  fs::path Mount(const std::u16string &Mapping, const ShellVolumeSettings &Settings = {});
  void FreeArgs();
  std::optional<Resolved> Resolve(const std::u16string &Name) const;
  const Volume *VolumeOf(const std::u16string &Mapping) const;
  EFI_STATUS OpenRootOf(const std::u16string &Mapping, EFI_FILE_PROTOCOL **Root);
  EFI_STATUS OpenResolved(const Resolved &Where, EFI_FILE_PROTOCOL **File, UINT64 Mode, UINT64 Attributes);
  EFI_STATUS Open(const CHAR16 *Name, EFI_FILE_PROTOCOL **File, UINT64 Mode, UINT64 Attributes);
  EFI_STATUS Close(EFI_FILE_PROTOCOL *File);
  EFI_FILE_INFO *InfoOf(EFI_FILE_PROTOCOL *File);
  CHAR16 *PoolCopy(const std::u16string &Text);
  EFI_STATUS AddMatch(EFI_SHELL_FILE_INFO *List, const Resolved &Where, const std::u16string &FileName, UINT64 Mode);
  EFI_STATUS FileList(const CHAR16 *Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO **List);
  VOID FreeNode(EFI_SHELL_FILE_INFO *Node);
  const std::vector<UINT8> *DevicePathOf(const std::u16string &Mapping) const;
};

TestShell *TestShell::Current = nullptr;

namespace {

StreamFile *StreamOf(EFI_FILE_PROTOCOL *This)
{
  // Valid just for the handles of the four StreamFile members.
  return reinterpret_cast<StreamFile *>(This);
}

EFI_STATUS EFIAPI StreamOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StreamClose(EFI_FILE_PROTOCOL *)
{
  // Nothing to release: the streams belong to TestShell and stay usable after a close.
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StreamDelete(EFI_FILE_PROTOCOL *)
{
  // A warning status, which EFI_ERROR does not treat as an error.
  return EFI_WARN_DELETE_FAILURE;
}
EFI_STATUS EFIAPI StreamRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer)
{
  StreamFile *S = StreamOf(This);
  // Limits the count to what is left: with 10 bytes of input, ReadAt 8 and a request for 4, the
  // caller gets 2. At the end it gets 0 with EFI_SUCCESS, which is how end of file shows.
  const size_t Count = std::min<size_t>(*Size, S->Input.size() - S->ReadAt);
  std::memcpy(Buffer, S->Input.data() + S->ReadAt, Count);
  S->ReadAt += Count;
  *Size = Count;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StreamWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, const VOID *Buffer)
{
  StreamFile *S = StreamOf(This);
  // The NUL stream drops the data but leaves *Size untouched, so the caller sees a full write.
  if (S != &TestShell::Current->Nul) {
    // Noted before the append, as the old length is where this write begins. StdOutWrites cuts the
    // output at these offsets.
    S->WriteStarts.push_back(S->Output.size());
    S->Output.append(static_cast<const char *>(Buffer), *Size);
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StreamGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
  *Position = StreamOf(This)->ReadAt;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StreamSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
{
  StreamFile *S = StreamOf(This);
  // The end itself is a valid position. Anything beyond is refused, because StreamRead subtracts
  // ReadAt from the input's size and would wrap around.
  if (Position > S->Input.size()) {
    return EFI_UNSUPPORTED;
  }
  S->ReadAt = Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StreamGetInfo(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *)
{
  // InfoOf therefore returns null for a stream, and ShGetFileSize answers EFI_DEVICE_ERROR.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StreamSetInfo(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StreamFlush(EFI_FILE_PROTOCOL *)
{
  return EFI_SUCCESS;
}

void InitStream(StreamFile &S)
{
  S.Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  S.Protocol.Open = StreamOpen;
  S.Protocol.Close = StreamClose;
  S.Protocol.Delete = StreamDelete;
  S.Protocol.Read = StreamRead;
  S.Protocol.Write = StreamWrite;
  S.Protocol.GetPosition = StreamGetPosition;
  S.Protocol.SetPosition = StreamSetPosition;
  S.Protocol.GetInfo = StreamGetInfo;
  S.Protocol.SetInfo = StreamSetInfo;
  S.Protocol.Flush = StreamFlush;
}

// Compares addresses. Close and ShDeleteFile use it to keep the shell's own streams out of the
// handling of real files.
bool IsStream(EFI_FILE_PROTOCOL *File)
{
  TestShell &S = *TestShell::Current;
  return File == &S.StdIn.Protocol || File == &S.StdOut.Protocol || File == &S.StdErr.Protocol ||
         File == &S.Nul.Protocol;
}

// Shell protocol members.
TestShell &Sh()
{
  // Good only while a TestShell exists; outside its lifetime Current is null.
  return *TestShell::Current;
}

EFI_STATUS EFIAPI ShExecute(EFI_HANDLE *, const CHAR16 *, CHAR16 **, EFI_STATUS *)
{
  return EFI_UNSUPPORTED;
}

const CHAR16 *EFIAPI ShGetEnv(const CHAR16 *Name)
{
  if (Name == NULL) {
    return nullptr;
  }
  auto Found = Sh().Environment.find(Fold(Name));
  // Points into the stored value, so it goes stale once the variable is set again or erased.
  return Found == Sh().Environment.end() ? nullptr : Found->second.second.c_str();
}

const CHAR16 *EFIAPI ShGetEnvEx(const CHAR16 *Name, UINT32 *Attributes)
{
  if (Attributes != NULL) {
    *Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  }
  return ShGetEnv(Name);
}

EFI_STATUS EFIAPI ShSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN)
{
  if (Name == NULL || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty or null value deletes the variable, and deleting one that does not exist succeeds
  // too.
  if (Value == NULL || Value[0] == 0) {
    Sh().Environment.erase(Fold(Name));
    return EFI_SUCCESS;
  }
  // Keyed by the folded name, with the spelling last given kept beside the value.
  Sh().Environment[Fold(Name)] = {Name, Value};
  return EFI_SUCCESS;
}

const CHAR16 *EFIAPI ShGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile)
{
  if (Alias == NULL) {
    return nullptr;
  }
  auto Found = Sh().Aliases.find(Fold(Alias));
  if (Volatile != NULL) {
    *Volatile = TRUE;
  }
  return Found == Sh().Aliases.end() ? nullptr : Found->second.c_str();
}

EFI_STATUS EFIAPI ShSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN)
{
  if (Alias == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A null command means delete, and here a missing alias is an error, unlike a missing variable
  // in ShSetEnv.
  if (Command == NULL) {
    return Sh().Aliases.erase(Fold(Alias)) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // Without Replace an alias that exists is left as it is.
  if (!Replace && Sh().Aliases.contains(Fold(Alias))) {
    return EFI_ACCESS_DENIED;
  }
  Sh().Aliases[Fold(Alias)] = Command;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShGetHelpText(const CHAR16 *, const CHAR16 *, CHAR16 **)
{
  return EFI_UNSUPPORTED;
}

const EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShGetDevicePathFromMap(const CHAR16 *Mapping)
{
  if (Mapping == NULL) {
    return nullptr;
  }
  const auto *Path = Sh().DevicePathOf(Fold(Mapping));
  // Points at the volume's own bytes, which the caller must not free.
  return Path == nullptr ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->data());
}

const CHAR16 *EFIAPI ShGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  if (DevicePath == NULL || *DevicePath == NULL) {
    return nullptr;
  }
  for (auto &[Name, V] : Sh().Volumes) {
    // The comparison includes the end node, so the path has to name the volume itself and not a
    // file on it.
    if (std::memcmp(V.Path.data(), *DevicePath, V.Path.size()) == 0) {
      // The mapping names, each with its ':', joined by ';'.
      V.MapList = V.NameDeleted ? u"" : V.Name;
      for (const auto &More : V.MoreNames) {
        V.MapList += (V.MapList.empty() ? u"" : u";") + More;
      }
      // With its own name deleted and no other added, the volume has no mapping to report.
      return V.MapList.empty() ? nullptr : V.MapList.c_str();
    }
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShGetDevicePathFromFilePath(const CHAR16 *Path)
{
  if (Path == NULL) {
    return nullptr;
  }
  const auto Where = Sh().Resolve(Path);
  if (!Where) {
    return nullptr;
  }
  // Cannot be null, since Resolve has just found this mapping.
  std::vector<UINT8> Bytes = *Sh().DevicePathOf(Where->Mapping);
  // Drops the 4-byte end node; a file path node and a new end node take its place.
  Bytes.resize(Bytes.size() - 4);
  // Node header plus the text with its terminator: "\a" gives 4 + 3 * 2 = 10 bytes, stored low
  // byte first.
  const UINTN NodeSize = 4 + (Where->Path.size() + 1) * sizeof(CHAR16);
  Bytes.insert(Bytes.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(NodeSize), UINT8(NodeSize >> 8)});
  const auto *Text = reinterpret_cast<const UINT8 *>(Where->Path.c_str());
  Bytes.insert(Bytes.end(), Text, Text + (Where->Path.size() + 1) * sizeof(CHAR16));
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  VOID *Copy = nullptr;
  // The result is a pool block that the caller has to free.
  if (EFI_ERROR(Sh().B_.BootServices()->AllocatePool(EfiBootServicesData, Bytes.size(), &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Bytes.data(), Bytes.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

CHAR16 *EFIAPI ShGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  if (Path == NULL) {
    return nullptr;
  }
  for (const auto &[Name, V] : Sh().Volumes) {
    const auto &Prefix = *Sh().DevicePathOf(Name);
    // Leaves out the end node, so a path that goes on to a file still matches its volume.
    const UINTN PrefixSize = Prefix.size() - 4;
    if (std::memcmp(Prefix.data(), Path, PrefixSize) != 0) {
      continue;
    }
    std::u16string Text = V.Name;
    const auto *Node = reinterpret_cast<const UINT8 *>(Path) + PrefixSize;
    while (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
      const UINTN Size = Node[2] | (Node[3] << 8);
      // A node is at least its 4-byte header. A smaller size would make the subtraction below
      // wrap, and a size of 0 would keep the loop on the same node.
      if (Size < 4) {
        return nullptr;
      }
      std::u16string Part((Size - 4) / sizeof(CHAR16), 0);
      std::memcpy(Part.data(), Node + 4, Part.size() * sizeof(CHAR16));
      // Cuts the text at its terminator, which the node's length includes.
      Part.resize(std::char_traits<char16_t>::length(Part.c_str()));
      // Puts a separator in where neither side has one: "fs0:" and "dir" give "fs0:\dir", while
      // "fs0:" and "\dir" are joined as they are.
      if (!Text.ends_with(u'\\') && !Part.starts_with(u'\\')) {
        Text += u'\\';
      }
      Text += Part;
      Node += Size;
    }
    // File path nodes must run up to the end node; any other node makes the path one that has no
    // text here.
    if (Node[0] != END_DEVICE_PATH_TYPE) {
      return nullptr;
    }
    return Sh().PoolCopy(Text);
  }
  return nullptr;
}

EFI_STATUS EFIAPI ShSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping)
{
  // A mapping name needs its closing ':'; the null and empty tests come first so that the last
  // character exists.
  if (Mapping == NULL || Mapping[0] == 0 || Mapping[std::char_traits<char16_t>::length(Mapping) - 1] != u':') {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Name = Fold(Mapping);
  for (auto &[Folded, V] : Sh().Volumes) {
    if (DevicePath == NULL) {
      // A deleted name; a volume's own name only hides it, its folder stays.
      if (Folded == Name && !V.NameDeleted) {
        V.NameDeleted = true;
        return EFI_SUCCESS;
      }
      // Names added later are really removed, as they have no folder of their own.
      auto Extra = std::find_if(V.MoreNames.begin(), V.MoreNames.end(),
                                [&](const std::u16string &More) { return Fold(More) == Name; });
      if (Extra != V.MoreNames.end()) {
        V.MoreNames.erase(Extra);
        return EFI_SUCCESS;
      }
    } else if (std::memcmp(V.Path.data(), DevicePath, V.Path.size()) == 0) {
      // A name in use is refused, even when it already belongs to this same volume.
      if (Sh().VolumeOf(Name) != nullptr) {
        return EFI_ACCESS_DENIED;
      }
      V.MoreNames.push_back(Mapping);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

const CHAR16 *EFIAPI ShGetCurDir(const CHAR16 *Mapping)
{
  // A null mapping asks for the current directory of the current volume.
  const std::u16string Name = Mapping == NULL ? Sh().CurrentMapping : Fold(Mapping);
  const auto *V = Sh().VolumeOf(Name);
  return V == nullptr ? nullptr : V->CurDir.c_str();
}

EFI_STATUS EFIAPI ShSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir)
{
  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Text = Dir;
  // A directory given with its mapping is taken from that mapping's root.
  if (FileSystem != NULL && Text.find(u':') == std::u16string::npos) {
    // "fs0:" with "dir" or with "\dir" becomes "fs0:\dir", so the volume's present directory plays
    // no part.
    Text = std::u16string(FileSystem) + (Text.starts_with(u'\\') ? u"" : u"\\") + Text;
  }
  const auto Where = Sh().Resolve(Text);
  if (!Where) {
    return EFI_NOT_FOUND;
  }
  Sh().Volumes[Where->Mapping].CurDir = Where->Full();
  // Without a file system argument the call also switches the current volume; with one it changes
  // that volume's directory alone.
  if (FileSystem == NULL) {
    Sh().CurrentMapping = Where->Mapping;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShOpenFileList(const CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList)
{
  return Sh().FileList(Path, OpenMode, FileList);
}

EFI_STATUS EFIAPI ShFreeFileList(EFI_SHELL_FILE_INFO **FileList)
{
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  // FreeNode unlinks the node it frees, so the first link moves on until the head points at
  // itself. The head holds no file and is freed last.
  while (Head->ForwardLink != Head) {
    auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Head->ForwardLink);
    Sh().FreeNode(Node);
  }
  Sh().B_.BootServices()->FreePool(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList)
{
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  std::set<std::u16string> Seen;
  LIST_LINK *Head = &(*FileList)->Link;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head;) {
    auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    // Steps on before the node may be freed, because its link goes with it.
    Link = Link->ForwardLink;
    // Compares full names without regard to case; the first entry stays and later ones are freed
    // with their handles.
    if (!Seen.insert(Fold(Node->FullName)).second) {
      Sh().FreeNode(Node);
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI ShBatchIsActive(VOID)
{
  return Sh().BatchActive;
}
BOOLEAN EFIAPI ShIsRootShell(VOID)
{
  return TRUE;
}
VOID EFIAPI ShEnablePageBreak(VOID)
{
  Sh().PageBreak = true;
}
VOID EFIAPI ShDisablePageBreak(VOID)
{
  Sh().PageBreak = false;
}
BOOLEAN EFIAPI ShGetPageBreak(VOID)
{
  return Sh().PageBreak;
}

EFI_STATUS EFIAPI ShGetDeviceName(EFI_HANDLE, EFI_SHELL_DEVICE_NAME_FLAGS, const CHAR8 *, CHAR16 **)
{
  return EFI_UNSUPPORTED;
}

EFI_FILE_INFO *EFIAPI ShGetFileInfo(SHELL_FILE_HANDLE File)
{
  if (File == NULL) {
    return nullptr;
  }
  // The information is a pool block for the caller to free.
  return Sh().InfoOf(File);
}

EFI_STATUS EFIAPI ShSetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO *Info)
{
  // Counted before the checks, so refused calls are included.
  Sh().SetFileInfoCalls++;
  if (File == NULL || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return File->SetInfo(File, &gEfiFileInfoGuid, Info->Size, Info);
}

EFI_STATUS EFIAPI ShOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode)
{
  return Sh().Open(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI ShCloseFile(SHELL_FILE_HANDLE File)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Sh().Close(File);
}

EFI_STATUS EFIAPI ShCreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle)
{
  return Sh().Open(FileName, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, FileAttribs);
}

EFI_STATUS EFIAPI ShReadFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return File->Read(File, Size, Buffer);
}

EFI_STATUS EFIAPI ShWriteFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return File->Write(File, Size, Buffer);
}

EFI_STATUS EFIAPI ShDeleteFile(SHELL_FILE_HANDLE File)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsStream(File)) {
    // Deleting through the file protocol also closes the handle, so it is forgotten first;
    // otherwise the destructor would close it once more.
    Sh().OpenFiles.erase(File);
    Sh().OpenNames.erase(File);
  }
  return File->Delete(File);
}

EFI_STATUS EFIAPI ShDeleteFileByName(const CHAR16 *FileName)
{
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = Sh().Open(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ShDeleteFile(File);
}

EFI_STATUS EFIAPI ShGetFilePosition(SHELL_FILE_HANDLE File, UINT64 *Position)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return File->GetPosition(File, Position);
}

EFI_STATUS EFIAPI ShSetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return File->SetPosition(File, Position);
}

EFI_STATUS EFIAPI ShFlushFile(SHELL_FILE_HANDLE File)
{
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return File->Flush(File);
}

EFI_STATUS EFIAPI ShFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList)
{
  if (FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = nullptr;
  // Starts from a null list, so the result is a new one. ShOpenFileList instead adds to a list it
  // is given.
  return Sh().FileList(FilePattern, EFI_FILE_MODE_READ, FileList);
}

EFI_STATUS EFIAPI ShFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList)
{
  if (FileDirHandle == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A handle does not carry its name, so the directory is looked up among those recorded at open.
  // Streams are not there and give EFI_NOT_FOUND.
  auto Found = Sh().OpenNames.find(FileDirHandle);
  if (Found == Sh().OpenNames.end()) {
    return EFI_NOT_FOUND;
  }
  *FileList = nullptr;
  // The root already ends in '\': "fs0:\" becomes "fs0:\*" and "fs0:\dir" becomes "fs0:\dir\*".
  const std::u16string Pattern = Found->second.Full() + (Found->second.Path == u"\\" ? u"*" : u"\\*");
  const bool Dots = Sh().ListDotEntries;
  // Turned on for this search alone and put back right after it, so pattern searches keep the
  // setting of the test's options.
  Sh().ListDotEntries = true;
  EFI_STATUS Status = Sh().FileList(Pattern.c_str(), EFI_FILE_MODE_READ, FileList);
  Sh().ListDotEntries = Dots;
  // As the shell does, a failed search hands back no list.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    if (*FileList != nullptr) {
      ShFreeFileList(FileList);
    }
    return Status;
  }
  // The entries are found, not opened.
  if (*FileList != nullptr) {
    LIST_LINK *Head = &(*FileList)->Link;
    for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
      if (Node->Handle != nullptr) {
        // Goes through the shell's Close to drop the handle from OpenFiles; the null set next
        // keeps FreeNode from closing it again.
        Sh().Close(Node->Handle);
        Node->Handle = nullptr;
      }
    }
  }
  // A directory without entries is a success here, with a list that holds just its head.
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

EFI_STATUS EFIAPI ShGetFileSize(SHELL_FILE_HANDLE File, UINT64 *Size)
{
  if (File == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = Sh().InfoOf(File);
  if (Info == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  // InfoOf allocated the block for this call, and the caller receives the size alone.
  Sh().B_.BootServices()->FreePool(Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePath;
  const CHAR16 *Mapping = ShGetMapFromDevicePath(&Path);
  if (Mapping == nullptr || FileHandle == NULL) {
    return EFI_NOT_FOUND;
  }
  return Sh().Open((std::u16string(Mapping) + u"\\").c_str(), FileHandle, EFI_FILE_MODE_READ, 0);
}

EFI_STATUS EFIAPI ShOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle)
{
  for (const auto &[Name, V] : Sh().Volumes) {
    if (V.Device->Handle() == DeviceHandle) {
      return Sh().Open((Name + u"\\").c_str(), FileHandle, EFI_FILE_MODE_READ, 0);
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ShRegisterGuidName(const EFI_GUID *, const CHAR16 *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShGetGuidName(const EFI_GUID *, const CHAR16 **)
{
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI ShGetGuidFromName(const CHAR16 *, EFI_GUID *)
{
  return EFI_NOT_FOUND;
}

// Does nothing, but an EVT_NOTIFY_WAIT event cannot be created without a notification function.
VOID EFIAPI BreakNotify(EFI_EVENT, VOID *) {}

} // namespace

TestShell::TestShell(ShellTest &Test, Board &B, const ShellTestOptions &Options) : B_(B), Test_(Test)
{
  // Set before anything else, since the stream and protocol functions find their state through it.
  Current = this;
  InitStream(StdIn);
  InitStream(StdOut);
  InitStream(StdErr);
  InitStream(Nul);
  // Must exist before the first Mount, which connects a device and expects this driver to take it.
  Driver = std::make_unique<HostFileSystemDriver>(B);
  // CommandTest switches this off and sees to a collation service itself.
  if (Options.InstallCollation) {
    Collation = std::make_unique<UnicodeCollation>(B);
    EXPECT_EQ(Collation->Status(), EFI_SUCCESS);
  }
  ListDotEntries = Options.ListDotEntries;
  Mount(u"fs0:");

  // Filled by position in the order of the protocol's members. The nullptr is the place of
  // ExecutionBreak.
  Shell = {ShExecute,
           ShGetEnv,
           ShSetEnv,
           ShGetAlias,
           ShSetAlias,
           ShGetHelpText,
           ShGetDevicePathFromMap,
           ShGetMapFromDevicePath,
           ShGetDevicePathFromFilePath,
           ShGetFilePathFromDevicePath,
           ShSetMap,
           ShGetCurDir,
           ShSetCurDir,
           ShOpenFileList,
           ShFreeFileList,
           ShRemoveDupInFileList,
           ShBatchIsActive,
           ShIsRootShell,
           ShEnablePageBreak,
           ShDisablePageBreak,
           ShGetPageBreak,
           ShGetDeviceName,
           ShGetFileInfo,
           ShSetFileInfo,
           ShOpenFileByName,
           ShCloseFile,
           ShCreateFile,
           ShReadFile,
           ShWriteFile,
           ShDeleteFile,
           ShDeleteFileByName,
           ShGetFilePosition,
           ShSetFilePosition,
           ShFlushFile,
           ShFindFiles,
           ShFindFilesInDir,
           ShGetFileSize,
           ShOpenRoot,
           ShOpenRootByHandle,
           nullptr,
           EFI_SHELL_MAJOR_VERSION,
           EFI_SHELL_MINOR_VERSION,
           ShRegisterGuidName,
           ShGetGuidName,
           ShGetGuidFromName,
           ShGetEnvEx};
  // Created after the table is assigned, because that assignment would overwrite the event with
  // null.
  EXPECT_EQ(B.BootServices()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, BreakNotify, nullptr, &Shell.ExecutionBreak),
            EFI_SUCCESS);
  Parameters.StdIn = &StdIn.Protocol;
  Parameters.StdOut = &StdOut.Protocol;
  Parameters.StdErr = &StdErr.Protocol;

  if (Options.InstallShell) {
    // A null handle makes the install create a new one; otherwise the shell protocol sits on the
    // test's image handle.
    ShellHandle = Options.ShellOnImage ? gImageHandle : nullptr;
    EXPECT_EQ(
        B.BootServices()->InstallProtocolInterface(&ShellHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Shell),
        EFI_SUCCESS);
  }
  if (Options.InstallParameters) {
    // A copy, as the call takes the handle by pointer and gImageHandle should not be open to
    // change.
    EFI_HANDLE Image = gImageHandle;
    ParametersInstalled = B.BootServices()->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, &Parameters) == EFI_SUCCESS;
    EXPECT_TRUE(ParametersInstalled);
  }
}

TestShell::~TestShell()
{
  // Protocols are withdrawn first, so nobody can find the table while the rest is taken down.
  if (ShellHandle != nullptr) {
    B_.BootServices()->UninstallProtocolInterface(ShellHandle, &gEfiShellProtocolGuid, &Shell);
  }
  if (ParametersInstalled) {
    B_.BootServices()->UninstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, &Parameters);
  }
  FreeArgs();
  if (Shell.ExecutionBreak != nullptr) {
    B_.BootServices()->CloseEvent(Shell.ExecutionBreak);
  }
  // Closes leftover handles directly: the shell's own Close erases from OpenFiles, which would
  // break this loop.
  for (EFI_FILE_PROTOCOL *File : OpenFiles) {
    File->Close(File);
  }
  OpenFiles.clear();
  if (Current == this) {
    Current = nullptr;
  }
}

fs::path TestShell::Mount(const std::u16string &Mapping, const ShellVolumeSettings &Options)
{
  Volume V;
  V.Dir = std::make_unique<TempDir>();
  HostFolderSettings Settings;
  Settings.Folder = V.Dir->Path();
  Settings.Label = Options.Label;
  Settings.ReadOnly = Options.ReadOnly;
  Settings.SizeLimit = Options.SizeLimit;
  // The number of volumes so far serves as PCI function, so the first gets 0 and the second 1, and
  // their paths differ.
  V.Path = VolumePath(UINT8(Volumes.size()));
  V.Device = std::make_unique<HostFolderDevice>(B_, Settings, V.Path);
  EXPECT_EQ(V.Device->InstallStatus(), EFI_SUCCESS);
  // Binds the driver to the new device, which gives its handle the file system protocol that
  // OpenRootOf asks for.
  EXPECT_EQ(B_.BootServices()->ConnectController(V.Device->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  const std::u16string Name = Fold(Mapping);
  V.Name = Mapping;
  V.CurDir = Mapping + u"\\";
  // Copied out before V is moved into the map.
  const fs::path Folder = V.Dir->Path();
  Volumes[Name] = std::move(V);
  return Folder;
}

// Releases the strings and the array, then clears the copies in Parameters too, so that no command
// sees freed arguments. It may be called with nothing allocated.
void TestShell::FreeArgs()
{
  if (Argv == nullptr) {
    return;
  }
  for (UINTN Slot = 0; Slot < ArgvSlots; Slot++) {
    // The closing slot is null, and so is a slot whose string could not be allocated.
    if (Argv[Slot] != nullptr) {
      B_.BootServices()->FreePool(Argv[Slot]);
    }
  }
  B_.BootServices()->FreePool(Argv);
  Argv = nullptr;
  ArgvSlots = 0;
  Parameters.Argv = nullptr;
  Parameters.Argc = 0;
}

CHAR16 *TestShell::PoolCopy(const std::u16string &Text)
{
  VOID *Copy = nullptr;
  // Room for the text and its terminator: two characters take 6 bytes. The caller owns the block,
  // and gets null when the pool is exhausted.
  if (EFI_ERROR(B_.BootServices()->AllocatePool(EfiBootServicesData, (Text.size() + 1) * sizeof(CHAR16), &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  return static_cast<CHAR16 *>(Copy);
}

// Expects a folded name with its ':'. A deleted own name gives null, and added names are searched
// when no volume was mounted under the name.
const TestShell::Volume *TestShell::VolumeOf(const std::u16string &Mapping) const
{
  auto Found = Volumes.find(Mapping);
  if (Found != Volumes.end()) {
    return Found->second.NameDeleted ? nullptr : &Found->second;
  }
  for (const auto &[Name, V] : Volumes) {
    for (const auto &More : V.MoreNames) {
      if (Fold(More) == Mapping) {
        return &V;
      }
    }
  }
  return nullptr;
}

const std::vector<UINT8> *TestShell::DevicePathOf(const std::u16string &Mapping) const
{
  const Volume *V = VolumeOf(Mapping);
  return V == nullptr ? nullptr : &V->Path;
}

// Works on the text alone and turns a name into a mapping and a path from the root. It fails for
// an unknown mapping, but does not check that the file exists.
std::optional<TestShell::Resolved> TestShell::Resolve(const std::u16string &Name) const
{
  Resolved Where;
  std::u16string Rest = Name;
  const size_t Colon = Name.find(u':');
  if (Colon != std::u16string::npos) {
    Where.Mapping = Fold(Name.substr(0, Colon + 1));
    Rest = Name.substr(Colon + 1);
  } else {
    Where.Mapping = CurrentMapping;
  }
  const Volume *V = VolumeOf(Where.Mapping);
  if (V == nullptr) {
    return std::nullopt;
  }
  Where.Display = V->Name;
  std::u16string Joined = Rest;
  if (Rest.empty() || (Rest[0] != u'\\' && Rest[0] != u'/')) {
    // A relative name is put behind the volume's current directory, less its mapping. With
    // "fs0:\dir", the name "..\a\.\b" becomes "\dir\..\a\.\b" and ends as "\a\b".
    Joined = V->CurDir.substr(Where.Mapping.size()) + u"\\" + Rest;
  }
  std::vector<std::u16string> Parts;
  std::u16string Item;
  // Runs one step past the end so that the last part, which no separator follows, is taken too.
  for (size_t At = 0; At <= Joined.size(); At++) {
    if (At == Joined.size() || Joined[At] == u'\\' || Joined[At] == u'/') {
      if (Item == u"..") {
        // At the root ".." has nothing to remove and stays there.
        if (!Parts.empty()) {
          Parts.pop_back();
        }
      } else if (!Item.empty() && Item != u".") {
        Parts.push_back(Item);
      }
      Item.clear();
    } else {
      Item += Joined[At];
    }
  }
  for (const auto &Part : Parts) {
    Where.Path += u"\\" + Part;
  }
  // All parts cancelled out or none given, which is the root.
  if (Where.Path.empty()) {
    Where.Path = u"\\";
  }
  return Where;
}

EFI_STATUS TestShell::OpenRootOf(const std::u16string &Mapping, EFI_FILE_PROTOCOL **Root)
{
  const Volume *V = VolumeOf(Mapping);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      B_.BootServices()->HandleProtocol(V->Device->Handle(), &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  // The caller closes the root handle it gets.
  return Fs->OpenVolume(Fs, Root);
}

EFI_STATUS TestShell::OpenResolved(const Resolved &Where, EFI_FILE_PROTOCOL **File, UINT64 Mode, UINT64 Attributes)
{
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenRootOf(Where.Mapping, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The root needs no second open: its handle is passed on and recorded, and Mode and Attributes
  // play no part.
  if (Where.Path == u"\\") {
    *File = Root;
    OpenFiles.insert(Root);
    OpenNames[Root] = Where;
    return EFI_SUCCESS;
  }
  Status = Root->Open(Root, File, Where.Path.c_str(), Mode, Attributes);
  // The root was needed just for this open and is closed whether it worked or not.
  Root->Close(Root);
  if (!EFI_ERROR(Status)) {
    OpenFiles.insert(*File);
    OpenNames[*File] = Where;
  }
  return Status;
}

EFI_STATUS TestShell::Open(const CHAR16 *Name, EFI_FILE_PROTOCOL **File, UINT64 Mode, UINT64 Attributes)
{
  if (Name == NULL || File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Folded = Fold(Name);
  // Taken before the name is resolved, so these names reach the sink from whichever directory is
  // current, and the handle is not recorded as open.
  if (Folded == u"NUL" || Folded == u"NULL") {
    *File = &Nul.Protocol;
    return EFI_SUCCESS;
  }
  const auto Where = Resolve(Name);
  if (!Where) {
    return EFI_NOT_FOUND;
  }
  return OpenResolved(*Where, File, Mode, Attributes);
}

EFI_STATUS TestShell::Close(EFI_FILE_PROTOCOL *File)
{
  if (IsStream(File)) {
    return EFI_SUCCESS;
  }
  // Forgotten before the close, after which the pointer is no longer valid and its address may
  // come back for another file.
  OpenFiles.erase(File);
  OpenNames.erase(File);
  return File->Close(File);
}

EFI_FILE_INFO *TestShell::InfoOf(EFI_FILE_PROTOCOL *File)
{
  UINTN Size = 0;
  // Asks with size 0 to learn the needed size; any other answer than EFI_BUFFER_TOO_SMALL means
  // there is no information to fetch.
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *Info = nullptr;
  if (EFI_ERROR(B_.BootServices()->AllocatePool(EfiBootServicesData, Size, &Info))) {
    return nullptr;
  }
  if (EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info))) {
    // The block was meant for the caller, so on failure it has to be released here.
    B_.BootServices()->FreePool(Info);
    return nullptr;
  }
  return static_cast<EFI_FILE_INFO *>(Info);
}

EFI_STATUS TestShell::AddMatch(EFI_SHELL_FILE_INFO *List, const Resolved &Where, const std::u16string &FileName,
                               UINT64 Mode)
{
  VOID *Memory = nullptr;
  if (EFI_ERROR(B_.BootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_SHELL_FILE_INFO), &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(Memory);
  std::memset(Node, 0, sizeof(*Node));
  // A file that cannot be opened still becomes an entry, with the error in Status and no Info. The
  // function itself fails for lack of memory alone.
  Node->Status = OpenResolved(Where, &Node->Handle, Mode, 0);
  if (!EFI_ERROR(Node->Status)) {
    Node->Info = InfoOf(Node->Handle);
  }
  Node->FullName = PoolCopy(Where.Full());
  Node->FileName = PoolCopy(FileName);
  // Appended at the tail.
  LIST_LINK *Head = &List->Link;
  // Linked in before the names are checked, because FreeNode unlinks the node and needs valid
  // neighbours.
  Node->Link.ForwardLink = Head;
  Node->Link.BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = &Node->Link;
  Head->BackLink = &Node->Link;
  // A node without its names is no entry: the shell gives up the list's growth there.
  if (Node->FullName == nullptr || Node->FileName == nullptr) {
    FreeNode(Node);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Unlinks an entry and releases what it owns: the open handle, both names, the information and the
// node. The node must be in a list, and the head must not be passed.
VOID TestShell::FreeNode(EFI_SHELL_FILE_INFO *Node)
{
  Node->Link.BackLink->ForwardLink = Node->Link.ForwardLink;
  Node->Link.ForwardLink->BackLink = Node->Link.BackLink;
  if (Node->Handle != nullptr) {
    // The shell's Close also drops the handle from the records.
    Close(Node->Handle);
  }
  for (const VOID *Owned : {static_cast<const VOID *>(Node->FullName), static_cast<const VOID *>(Node->FileName),
                            static_cast<const VOID *>(Node->Info)}) {
    if (Owned != nullptr) {
      B_.BootServices()->FreePool(const_cast<VOID *>(Owned));
    }
  }
  B_.BootServices()->FreePool(Node);
}

EFI_STATUS TestShell::FileList(const CHAR16 *Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO **List)
{
  // Counts refused calls as well.
  OpenFileListCalls++;
  if (Pattern == NULL || List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LastPattern = Pattern;
  // A null list gets a head linked to itself, which is the empty list. A list passed in is kept
  // and new matches go to its end.
  if (*List == nullptr) {
    VOID *Memory = nullptr;
    if (EFI_ERROR(B_.BootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_SHELL_FILE_INFO), &Memory))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memset(Memory, 0, sizeof(EFI_SHELL_FILE_INFO));
    *List = static_cast<EFI_SHELL_FILE_INFO *>(Memory);
    (*List)->Link.ForwardLink = &(*List)->Link;
    (*List)->Link.BackLink = &(*List)->Link;
  }
  const auto Where = Resolve(Pattern);
  if (!Where) {
    return EFI_NOT_FOUND;
  }
  // A resolved path starts with '\', so a separator is found in each case.
  const size_t Cut = Where->Path.find_last_of(u'\\');
  const std::u16string Last = Where->Path.substr(Cut + 1);
  // Wildcards count in the last part only; the directories before it are taken literally.
  if (!HasWildcard(Last)) {
    EFI_FILE_PROTOCOL *Probe = nullptr;
    // Opened once just to see that it exists. AddMatch would turn a missing file into an entry,
    // while this returns the error and adds nothing.
    EFI_STATUS Status = OpenResolved(*Where, &Probe, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Close(Probe);
    // The root has no last part, so its entry is named after the mapping, such as "fs0:".
    return AddMatch(*List, *Where, Last.empty() ? Where->Display : Last, Mode);
  }
  // For "\*.txt" the cut is 0 and the directory is the root; for "\dir\*.txt" it is 4 and the
  // directory is "\dir".
  Resolved Dir{Where->Mapping, Where->Display, Cut == 0 ? u"\\" : Where->Path.substr(0, Cut)};
  EFI_FILE_PROTOCOL *DirHandle = nullptr;
  EFI_STATUS Status = OpenResolved(Dir, &DirHandle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<std::u16string> Names;
  std::vector<UINT8> Buffer(1024);
  for (;;) {
    // Set again for each read, as the call replaces it with the number of bytes returned.
    UINTN Size = Buffer.size();
    Status = DirHandle->Read(DirHandle, &Size, Buffer.data());
    // A size of 0 marks the end of the directory; an error ends the listing as well, with the
    // names read so far.
    if (EFI_ERROR(Status) || Size == 0) {
      break;
    }
    const auto *Info = reinterpret_cast<const EFI_FILE_INFO *>(Buffer.data());
    const std::u16string Name = Info->FileName;
    const bool Dot = Name == u"." || Name == u"..";
    // "." and ".." need the setting and a directory below the root, and must match the pattern
    // like other names.
    if ((!Dot || (ListDotEntries && Dir.Path != u"\\")) && Matches(Last.c_str(), Name.c_str())) {
      Names.push_back(Name);
    }
  }
  // The directory is finished before its matches are opened.
  Close(DirHandle);
  // Gives the tests a fixed order whatever order the directory was read in; uppercase ASCII sorts
  // before lowercase.
  std::sort(Names.begin(), Names.end());
  bool Found = false;
  for (const auto &Name : Names) {
    // The root's own '\' is left out, so the result is "\a" and not "\\a".
    Resolved Match{Where->Mapping, Where->Display, (Dir.Path == u"\\" ? u"" : Dir.Path) + u"\\" + Name};
    Status = AddMatch(*List, Match, Name, Mode);
    // Entries added before the failure stay in the list, which the caller still has to free.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Found = true;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

ShellTest::ShellTest(const ShellTestOptions &Options)
{
  // The library's constructor, as the image's list runs it.
  EXPECT_EQ(InitShellLibState(gImageHandle, St()), EFI_SUCCESS);
  // Created after the library's constructor, which therefore runs before this fixture's shell
  // protocols are installed.
  Shell_ = std::make_unique<TestShell>(*this, B(), Options);
}

ShellTest::~ShellTest()
{
  // Runs while the shell's protocols are still installed; the shell goes after it.
  ShellLibDestructor(gImageHandle, St());
  Shell_.reset();
}

EFI_SHELL_PROTOCOL &ShellTest::Shell()
{
  return Shell_->Shell;
}
EFI_SHELL_PARAMETERS_PROTOCOL &ShellTest::Parameters()
{
  return Shell_->Parameters;
}
EFI_HANDLE ShellTest::ShellHandle() const
{
  // Null when the options left the shell protocol out.
  return Shell_->ShellHandle;
}

const fs::path &ShellTest::Folder(const std::u16string &Mapping) const
{
  const auto *V = Shell_->VolumeOf(Fold(Mapping));
  if (V == nullptr) {
    ADD_FAILURE() << "no mapping " << Narrow(Mapping);
    // Static, so the reference returned after a failure stays valid. The failure is recorded and
    // the test goes on.
    static const fs::path Empty;
    return Empty;
  }
  return V->Dir->Path();
}

fs::path ShellTest::MountVolume(const std::u16string &Mapping)
{
  return Shell_->Mount(Mapping);
}

fs::path ShellTest::MountVolume(const std::u16string &Mapping, const ShellVolumeSettings &Settings)
{
  return Shell_->Mount(Mapping, Settings);
}

void ShellTest::PutFile(const std::u16string &Mapping, const fs::path &Relative, const std::string &Bytes)
{
  const fs::path Path = Folder(Mapping) / Relative;
  // Makes the folders on the way, so a test can place a file in a directory that does not exist
  // yet.
  fs::create_directories(Path.parent_path());
  // Binary mode keeps line ends as given. The temporary stream closes, and so writes out, at the
  // end of the statement.
  std::ofstream(Path, std::ios::binary) << Bytes;
}

void ShellTest::PutFolder(const std::u16string &Mapping, const fs::path &Relative)
{
  fs::create_directories(Folder(Mapping) / Relative);
}

void ShellTest::SetEnv(const std::u16string &Name, const std::u16string &Value)
{
  // Stores directly, so an empty value is kept here, where ShSetEnv would delete the variable.
  Shell_->Environment[Fold(Name)] = {Name, Value};
}

std::optional<std::u16string> ShellTest::Env(const std::u16string &Name) const
{
  auto Found = Shell_->Environment.find(Fold(Name));
  if (Found == Shell_->Environment.end()) {
    return std::nullopt;
  }
  return Found->second.second;
}

void ShellTest::SetCurDir(const std::u16string &Dir, bool MakeCurrent)
{
  const auto Where = Shell_->Resolve(Dir);
  ASSERT_TRUE(Where.has_value()) << Narrow(Dir);
  Shell_->Volumes[Where->Mapping].CurDir = Where->Full();
  // Otherwise just the volume's own directory changes and the current volume stays.
  if (MakeCurrent) {
    Shell_->CurrentMapping = Where->Mapping;
  }
}

void ShellTest::SetArgs(const std::vector<std::u16string> &Args)
{
  // Frees the previous run's arguments, so pointers kept from them are no longer good.
  Shell_->FreeArgs();
  VOID *Memory = nullptr;
  // One slot more than the words, for the closing null: four words take five slots, and Argc is 4.
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, (Args.size() + 1) * sizeof(CHAR16 *), &Memory), EFI_SUCCESS);
  Shell_->Argv = static_cast<CHAR16 **>(Memory);
  Shell_->ArgvSlots = Args.size() + 1;
  for (size_t Slot = 0; Slot < Args.size(); Slot++) {
    Shell_->Argv[Slot] = Shell_->PoolCopy(Args[Slot]);
  }
  Shell_->Argv[Args.size()] = nullptr;
  Shell_->Parameters.Argv = Shell_->Argv;
  Shell_->Parameters.Argc = Args.size();
}

namespace {
std::u16string AsUcs2(const std::string &Bytes)
{
  // Two bytes per character; an odd last byte is dropped. The copy avoids reading the bytes
  // through a pointer of wider alignment.
  std::u16string Text(Bytes.size() / 2, 0);
  std::memcpy(Text.data(), Bytes.data(), Text.size() * 2);
  return Text;
}
} // namespace

std::u16string ShellTest::StdOutText() const
{
  return AsUcs2(Shell_->StdOut.Output);
}
std::u16string ShellTest::StdErrText() const
{
  return AsUcs2(Shell_->StdErr.Output);
}
std::vector<std::u16string> ShellTest::StdOutWrites() const
{
  const StreamFile &Out = Shell_->StdOut;
  std::vector<std::u16string> Writes;
  for (size_t Write = 0; Write < Out.WriteStarts.size(); Write++) {
    // A write ends where the next begins, the last one at the end of the output. Starts 0 and 4 in
    // 10 bytes give texts of 2 and 3 characters.
    const size_t End = Write + 1 < Out.WriteStarts.size() ? Out.WriteStarts[Write + 1] : Out.Output.size();
    Writes.push_back(AsUcs2(Out.Output.substr(Out.WriteStarts[Write], End - Out.WriteStarts[Write])));
  }
  return Writes;
}

void ShellTest::ClearOutput()
{
  // Output and its write starts are cleared together, as the starts are offsets into it. The input
  // is left alone.
  Shell_->StdOut.Output.clear();
  Shell_->StdOut.WriteStarts.clear();
  Shell_->StdErr.Output.clear();
  Shell_->StdErr.WriteStarts.clear();
}

void ShellTest::SetStdIn(const std::u16string &Text)
{
  Shell_->StdIn.Input.assign(reinterpret_cast<const char *>(Text.data()), Text.size() * sizeof(char16_t));
  // Reading starts again from the front, since the old offset belongs to the replaced text.
  Shell_->StdIn.ReadAt = 0;
}

void ShellTest::SignalBreak()
{
  EXPECT_EQ(Bs()->SignalEvent(Shell_->Shell.ExecutionBreak), EFI_SUCCESS);
}
EFI_EVENT ShellTest::BreakEvent() const
{
  return Shell_->Shell.ExecutionBreak;
}
bool ShellTest::PageBreak() const
{
  return Shell_->PageBreak;
}
void ShellTest::SetBatchActive(bool Active)
{
  Shell_->BatchActive = Active;
}
unsigned ShellTest::SetFileInfoCalls() const
{
  return Shell_->SetFileInfoCalls;
}
unsigned ShellTest::OpenFileListCalls() const
{
  return Shell_->OpenFileListCalls;
}
const std::u16string &ShellTest::LastOpenFileListPattern() const
{
  return Shell_->LastPattern;
}
size_t ShellTest::OpenShellFiles() const
{
  // Lets a test see that a command closed what it opened; the standard streams are not counted.
  return Shell_->OpenFiles.size();
}

// Opens a file without the shell, straight on the volumes: the handles with a file system are
// tried in turn and the first that opens the name wins. The caller closes the file, which the
// shell does not record.
EFI_FILE_PROTOCOL *OpenOnVolume(const std::u16string &Name, UINT64 Mode)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume) != EFI_SUCCESS ||
        Volume->OpenVolume(Volume, &Root) != EFI_SUCCESS) {
      continue;
    }
    if (Root->Open(Root, &Found, Name.c_str(), Mode, 0) != EFI_SUCCESS) {
      // Keeps the loop going, since it stops at the first non-null handle.
      Found = nullptr;
    }
    // The root is closed whether or not the file was found; the file has a handle of its own.
    Root->Close(Root);
  }
  // LocateHandleBuffer allocates the array and leaves it to the caller to free.
  gBS->FreePool(Handles);
  return Found;
}

} // namespace Host::Test
