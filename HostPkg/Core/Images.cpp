// Image loading and execution; the image's bytes are read by ImageSources.cpp.
//
// An image of the board is a PE32+ file whose payload section holds an ELF shared object
// built from the image's code. Loading validates the PE headers, lays the image out at
// its section addresses (so PE-reading code of the firmware sees a real image), writes
// the payload to a file of its own and opens that: every load is a fresh instance with
// its own globals, under a name a debugger or profiler can open too. A plain PE32+ x64
// image of another toolchain is laid out in pages of the board's memory below 4 GiB,
// relocated, given page protections by section and run on a stack of its own. Exit
// unwinds to the StartImage that started the image.
#include "Images.h"

#include "ImageObjectFiles.h"
#include "ImageSources.h"
#include "ImageStack.h"
#include "UefiData.h"

#include "Board.h"
#include "Events.h"
#include "Faults.h"
#include "Memory.h"
#include "PeCoff.h"
#include "PeCoffReader.h"
#include "ProtocolDatabase.h"

#include <Guid/EventGroup.h>
#include <Protocol/HiiPackageList.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace Host {

// Where an image's executable segments lie, [Start, End).
struct CodeRange {
  uintptr_t Start;
  uintptr_t End;
};

struct Images::LoadedImage {
  EFI_HANDLE Handle = nullptr;
  UINT64 Sequence = 0;
  std::string Name;
  UINT16 Subsystem = 0;
  EFI_LOADED_IMAGE_PROTOCOL Protocol{};
  std::vector<UINT8> FilePath;        // the loaded image's FilePath (after the device part)
  std::vector<UINT8> LoadedImagePath; // the whole device path it was loaded from
  void *Memory = nullptr;             // the PE image laid out at its section addresses
  size_t MemorySize = 0;
  bool Mapped = false; // Memory is pages of its own (a board image's)
  ImageObjectFiles *ObjectFiles = nullptr;
  std::filesystem::path ObjectFile; // the payload as a file, while its object is open
  void *Object = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  std::vector<CodeRange> Code;
  uintptr_t CodeBase = 0; // what offsets in reports count from
  bool Started = false;
  bool Running = false;
  EFI_TPL StartTpl = TPL_APPLICATION;
  std::jmp_buf ExitJump{};
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;

  Host::Memory *Pages = nullptr;     // a plain image lies in pages of the board's memory
  std::unique_ptr<ImageStack> Stack; // a plain image's, while its entry runs
  ImageStack::Switch StackSwitch;

  // A plain image's pages go back writable, so the board may hand them out again.
  void FreePages()
  {
    if (Pages == nullptr) {
      return;
    }
    mprotect(Memory, MemorySize, PROT_READ | PROT_WRITE);
    Pages->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Memory), MemorySize / Host::Memory::kPageSize);
    Pages = nullptr;
    Memory = nullptr;
  }

  ~LoadedImage()
  {
    if (Object != nullptr) {
      dlclose(Object);
    }
    if (ObjectFiles != nullptr) {
      ObjectFiles->Remove(ObjectFile);
    }
    if (Pages != nullptr) {
      FreePages();
    } else if (Mapped) {
      munmap(Memory, MemorySize);
    }
  }
};

namespace {

using namespace PeCoff;

constexpr UINTN kMaxDevicePathBytes = 64 * 1024;

EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                 VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle)
{
  if (auto Status = Board::Current().Faults().Check("LoadImage")) {
    return *Status;
  }
  return Board::Current().Images().LoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize,
                                             ImageHandle);
}

EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData)
{
  if (auto Status = Board::Current().Faults().Check("StartImage")) {
    return *Status;
  }
  Images &Loader = Board::Current().Images();
  return Loader.StartImage(ImageHandle, ExitDataSize, ExitData, Loader.ImageAt(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData)
{
  return Board::Current().Images().Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE ImageHandle)
{
  return Board::Current().Images().UnloadImage(ImageHandle);
}

EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE ImageHandle, UINTN MapKey)
{
  return Board::Current().Images().ExitBootServices(ImageHandle, MapKey);
}

// The package list at Address in the image's memory, when its header's length fits Size.
bool PackageListFits(const UINT8 *Address, uint64_t Size)
{
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return false;
  }
  EFI_HII_PACKAGE_LIST_HEADER Header;
  std::memcpy(&Header, Address, sizeof(Header));
  return Header.PackageLength >= sizeof(Header) && Header.PackageLength <= Size;
}

std::vector<UINT8> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  if (Path == nullptr) {
    return {};
  }
  const UINTN Bytes = DevicePathSize(Path, kMaxDevicePathBytes);
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(Start, Start + Bytes);
}

// The file name a media file-path node list names, for reports ("Hello.efi").
std::string LastFileName(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  std::string Name;
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  for (UINTN Total = 0; Node != nullptr && Total < kMaxDevicePathBytes;) {
    const UINTN Length = UINTN(Node[2]) | (UINTN(Node[3]) << 8);
    if (Length < 4 || Node[0] == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == 4) {
      std::string Text;
      for (UINTN Offset = 4; Offset + 1 < Length; Offset += 2) {
        const UINT16 Unit = UINT16(Node[Offset] | (Node[Offset + 1] << 8));
        if (Unit == 0) {
          break;
        }
        Text += Unit < 0x80 ? char(Unit) : '?';
      }
      Name = Text;
    }
    Total += Length;
    Node += Length;
  }
  const size_t Slash = Name.find_last_of("\\/");
  return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}

// Page protections for a plain image: headers read-only, code executable, data writable
// where its section says so. Sections that share a page, or one both writable and
// executable, leave the whole image writable and executable: the only way it can run.
bool ProtectSections(const PeLayout &Layout, std::span<UINT8> Image)
{
  const auto Protect = [&Image](uint64_t Offset, uint64_t Size, int Protection) {
    return mprotect(Image.data() + Offset, AlignUp(UINT32(Size), UINT32(Memory::kPageSize)), Protection) == 0;
  };
  const bool Separable = std::all_of(Layout.Sections.begin(), Layout.Sections.end(), [](const SectionHeader &Section) {
    const bool Executable = (Section.Characteristics & (SectionExecutable | SectionContainsCode)) != 0;
    const bool Writable = (Section.Characteristics & SectionWritable) != 0;
    return Section.VirtualAddress % Memory::kPageSize == 0 && !(Executable && Writable);
  });
  if (!Separable) {
    return Protect(0, Image.size(), PROT_READ | PROT_WRITE | PROT_EXEC);
  }
  if (!Protect(0, Layout.SizeOfHeaders, PROT_READ)) {
    return false;
  }
  for (const SectionHeader &Section : Layout.Sections) {
    int Protection = PROT_READ;
    if ((Section.Characteristics & (SectionExecutable | SectionContainsCode)) != 0) {
      Protection |= PROT_EXEC;
    } else if ((Section.Characteristics & SectionWritable) != 0) {
      Protection |= PROT_WRITE;
    }
    if (Section.VirtualSize != 0 && !Protect(Section.VirtualAddress, Section.VirtualSize, Protection)) {
      return false;
    }
  }
  return true;
}

// Whether the pages of the payload's bytes in the laid-out image hold nothing else: it
// starts a page, and the headers and every other section lie outside them.
bool PayloadHasItsPages(const PeLayout &Layout, uint64_t PayloadSize)
{
  const uint64_t Start = Layout.Payload->VirtualAddress;
  const uint64_t End = (Start + PayloadSize + Memory::kPageSize - 1) / Memory::kPageSize * Memory::kPageSize;
  if (Start % Memory::kPageSize != 0 || Start < Layout.SizeOfHeaders) {
    return false;
  }
  return std::none_of(Layout.Sections.begin(), Layout.Sections.end(), [&](const SectionHeader &Section) {
    return &Section != Layout.Payload && Section.VirtualSize != 0 && Section.VirtualAddress < End &&
           uint64_t(Section.VirtualAddress) + Section.VirtualSize > Start;
  });
}

// Maps Size bytes of the file, privately and writable, over the pages at At.
bool MapObjectFile(const std::filesystem::path &File, UINT8 *At, uint64_t Size)
{
  const int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  void *Mapped = mmap(At, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, Fd, 0);
  close(Fd);
  return Mapped == At;
}

// The executable segments of an object that dlopen opened.
std::vector<CodeRange> CodeRangesOf(void *Object)
{
  struct Search {
    const link_map *Map;
    std::vector<CodeRange> Ranges;
  } Wanted{nullptr, {}};
  link_map *Map = nullptr;
  if (dlinfo(Object, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
    return {};
  }
  Wanted.Map = Map;
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Data) -> int {
        auto &Found = *static_cast<Search *>(Data);
        if (Info->dlpi_addr != Found.Map->l_addr || Info->dlpi_name == nullptr || Found.Map->l_name == nullptr ||
            std::strcmp(Info->dlpi_name, Found.Map->l_name) != 0) {
          return 0;
        }
        for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
          const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
          if (Segment.p_type == PT_LOAD && (Segment.p_flags & PF_X) != 0) {
            const uintptr_t Start = Info->dlpi_addr + Segment.p_vaddr;
            Found.Ranges.push_back({Start, Start + Segment.p_memsz});
          }
        }
        return 1;
      },
      &Wanted);
  return Wanted.Ranges;
}

} // namespace

Images::Images(Board &B) : Board_(B)
{
  // The board's own firmware is an image too: the agent of its platform drivers.
  BoardLoadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  BoardLoadedImage_.SystemTable = B.SystemTable();
  BoardLoadedImage_.ImageCodeType = EfiBootServicesCode;
  BoardLoadedImage_.ImageDataType = EfiBootServicesData;
  if (EFI_ERROR(B.Protocols().InstallProtocolInterface(&BoardImage_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &BoardLoadedImage_))) {
    BoardImage_ = nullptr;
  }
}

Images::~Images()
{
  UnloadResidentDrivers();
}

void Images::UnloadResidentDrivers()
{
  while (!Loaded_.empty()) {
    auto Newest = std::max_element(Loaded_.begin(), Loaded_.end(), [](const auto &Left, const auto &Right) {
      return Left.second->Sequence < Right.second->Sequence;
    });
    LoadedImage &Image = *Newest->second;
    if (Image.Started && Image.Protocol.Unload != nullptr) {
      Image.Protocol.Unload(Image.Handle);
    }
    // A driver that installed no unload routine keeps its memory for the whole boot.
    Unload(Image, !(Image.Started && Image.Protocol.Unload == nullptr));
  }
}

void Images::Install(EFI_BOOT_SERVICES &Bs)
{
  Bs.LoadImage = LoadImageThunk;
  Bs.StartImage = StartImageThunk;
  Bs.Exit = ExitThunk;
  Bs.UnloadImage = UnloadImageThunk;
  Bs.ExitBootServices = ExitBootServicesThunk;
}

void Images::AddResidentVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol, const ResidentVolume &Volume)
{
  ResidentVolumes_[Protocol] = &Volume;
}

void Images::RemoveResidentVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol)
{
  ResidentVolumes_.erase(Protocol);
}

const ResidentVolume *Images::ResidentVolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol) const
{
  auto It = ResidentVolumes_.find(Protocol);
  return It == ResidentVolumes_.end() ? nullptr : It->second;
}

Images::LoadedImage *Images::Find(EFI_HANDLE Handle) const
{
  auto It = Loaded_.find(Handle);
  return It == Loaded_.end() ? nullptr : It->second.get();
}

bool Images::IsImage(EFI_HANDLE Handle) const
{
  return Handle != nullptr && (Handle == BoardImage_ || Find(Handle) != nullptr);
}

bool Images::IsApplication(EFI_HANDLE Handle) const
{
  const LoadedImage *Image = Handle != nullptr ? Find(Handle) : nullptr;
  return Image != nullptr && Image->Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
}

std::string Images::NameOf(EFI_HANDLE Handle) const
{
  if (Handle != nullptr && Handle == BoardImage_) {
    return "hostboard";
  }
  const LoadedImage *Image = Find(Handle);
  return Image == nullptr ? std::string() : Image->Name;
}

EFI_HANDLE Images::CurrentImage() const
{
  return Running_.empty() ? BoardImage_ : Running_.back()->Handle;
}

void Images::IndexCode()
{
  LastFound_ = {};
  CodeIndex_.clear();
  for (const auto &[Handle, Image] : Loaded_) {
    for (const CodeRange &Range : Image->Code) {
      CodeIndex_.push_back({Range.Start, Range.End, Handle});
    }
  }
  std::sort(CodeIndex_.begin(), CodeIndex_.end(),
            [](const IndexedCode &Left, const IndexedCode &Right) { return Left.Start < Right.Start; });
}

EFI_HANDLE Images::ImageAt(const void *Address) const
{
  const uintptr_t At = reinterpret_cast<uintptr_t>(Address);
  if (At >= LastFound_.Start && At < LastFound_.End) {
    return LastFound_.Handle;
  }
  // The last range that starts at or below the address is the only one that can hold it.
  auto It = std::upper_bound(CodeIndex_.begin(), CodeIndex_.end(), At,
                             [](uintptr_t Value, const IndexedCode &Range) { return Value < Range.Start; });
  if (It == CodeIndex_.begin()) {
    return nullptr;
  }
  --It;
  if (At >= It->End) {
    return nullptr;
  }
  LastFound_ = *It;
  return It->Handle;
}

bool Images::DescribeCode(const void *Address, std::string &Name, uintptr_t &Offset) const
{
  const LoadedImage *Image = Find(ImageAt(Address));
  if (Image == nullptr) {
    return false;
  }
  Name = Image->Name;
  Offset = reinterpret_cast<uintptr_t>(Address) - Image->CodeBase;
  return true;
}

EFI_HANDLE Images::CallerImage(const void *ReturnAddress) const
{
  const EFI_HANDLE Caller = ImageAt(ReturnAddress);
  return Caller != nullptr ? Caller : CurrentImage();
}

EFI_STATUS Images::PlaceWrappedImage(std::span<const UINT8> File, const PeLayout &Layout, LoadedImage &Image)
{
  // The image as it would lie in memory, so PE-reading firmware code finds its headers.
  // Anonymous pages come zeroed.
  Image.MemorySize = AlignUp(Layout.SizeOfImage, SectionAlignment);
  void *Mapped = mmap(nullptr, Image.MemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapped == MAP_FAILED) {
    return EFI_OUT_OF_RESOURCES;
  }
  Image.Memory = Mapped;
  Image.Mapped = true;
  const std::span<UINT8> Bytes(static_cast<UINT8 *>(Image.Memory), Image.MemorySize);

  const UINT8 *Payload = File.data() + Layout.Payload->PointerToRawData;
  const size_t PayloadSize = std::min(Layout.Payload->VirtualSize, Layout.Payload->SizeOfRawData);
  Image.ObjectFiles = &ObjectFiles_;
  Image.ObjectFile = ObjectFiles_.Write(Image.Name, Payload, PayloadSize);
  if (Image.ObjectFile.empty()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The payload's place in the image shows the object file's bytes, mapped instead of
  // copied where no other part of the image shares its pages.
  if (PayloadHasItsPages(Layout, PayloadSize)) {
    if (!MapObjectFile(Image.ObjectFile, Bytes.data() + Layout.Payload->VirtualAddress, PayloadSize)) {
      return EFI_OUT_OF_RESOURCES;
    }
    LayOutImage(File, Layout, Bytes, Layout.Payload);
  } else {
    LayOutImage(File, Layout, Bytes);
  }
  Image.Object = dlopen(Image.ObjectFile.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Image.Object == nullptr) {
    std::fprintf(stderr, "hostboard: %s cannot be loaded: %s\n", Image.Name.c_str(), dlerror());
    return EFI_LOAD_ERROR;
  }
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Image.Object, "_ModuleEntryPoint"));
  if (Image.Entry == nullptr) {
    return EFI_LOAD_ERROR;
  }
  Image.Code = CodeRangesOf(Image.Object);
  link_map *Map = nullptr;
  if (dlinfo(Image.Object, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr) {
    Image.CodeBase = Map->l_addr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Images::PlacePlainImage(std::span<const UINT8> File, const PeLayout &Layout, EFI_MEMORY_TYPE CodeType,
                                   LoadedImage &Image)
{
  // Pages below 4 GiB of the image's code type, at its preferred base only when it cannot
  // be moved.
  const UINTN Pages = EFI_SIZE_TO_PAGES(UINT64(Layout.SizeOfImage));
  const bool Fixed = (Layout.Characteristics & RelocsStripped) != 0;
  if (Fixed && Layout.ImageBase % Memory::kPageSize != 0) {
    return EFI_UNSUPPORTED;
  }
  EFI_PHYSICAL_ADDRESS Address = Fixed ? Layout.ImageBase : 0xFFFFFFFF;
  EFI_STATUS Status =
      Board_.Memory().AllocatePages(Fixed ? AllocateAddress : AllocateMaxAddress, CodeType, Pages, &Address);
  if (EFI_ERROR(Status)) {
    // Where a fixed image must lie is taken, or is no memory of the board.
    return Fixed && Status == EFI_NOT_FOUND ? EFI_UNSUPPORTED : Status;
  }
  Image.Memory = reinterpret_cast<void *>(Address);
  Image.MemorySize = Pages * Memory::kPageSize;
  Image.CodeBase = Address;
  Image.Pages = &Board_.Memory();
  const std::span<UINT8> Bytes(static_cast<UINT8 *>(Image.Memory), Image.MemorySize);
  std::memset(Bytes.data(), 0, Bytes.size());
  LayOutImage(File, Layout, Bytes);
  Status = RelocateImage(Bytes, Layout, Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Bytes.data() + Layout.EntryPoint);
  for (const SectionHeader &Section : Layout.Sections) {
    if ((Section.Characteristics & (SectionExecutable | SectionContainsCode)) != 0) {
      const uintptr_t Start = Address + Section.VirtualAddress;
      Image.Code.push_back({Start, Start + Section.VirtualSize});
    }
  }
  return ProtectSections(Layout, Bytes) ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

EFI_STATUS Images::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle)
{
  if (ImageHandle == nullptr || !IsImage(ParentImageHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DevicePath != nullptr && DevicePathSize(DevicePath, kMaxDevicePathBytes) == 0) {
    return EFI_INVALID_PARAMETER;
  }

  ImageFile Source;
  EFI_HANDLE DeviceHandle = nullptr;
  if (SourceBuffer != nullptr) {
    Source.Borrow(SourceBuffer, SourceSize);
    if (DevicePath != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
      if (EFI_ERROR(Board_.Protocols().LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &DeviceHandle))) {
        DeviceHandle = nullptr;
      }
    }
  } else if (DevicePath != nullptr) {
    EFI_STATUS Status = ReadImageFile(Board_, BootPolicy, DevicePath, Source, DeviceHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    return EFI_NOT_FOUND;
  }

  const std::span<const UINT8> File = Source.Bytes();
  PeLayout Layout;
  EFI_STATUS Status = ParsePe(File, Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  auto Image = std::make_unique<LoadedImage>();
  Image->Subsystem = Layout.Subsystem;
  Image->Name = DevicePath != nullptr ? LastFileName(DevicePath) : std::string();
  if (Image->Name.empty() && DevicePath != nullptr) {
    Image->Name = FirmwareVolumeFileName(Board_, DevicePath);
  }
  if (Image->Name.empty()) {
    Image->Name = "image";
  }

  // The image must fit the board's memory, which also keeps its aligned size from wrapping.
  if (Layout.SizeOfImage > Memory::kHeapSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  const bool Application = Layout.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  const bool Runtime = Layout.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  const EFI_MEMORY_TYPE CodeType = Application ? EfiLoaderCode : Runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  const EFI_MEMORY_TYPE DataType = Application ? EfiLoaderData : Runtime ? EfiRuntimeServicesData : EfiBootServicesData;
  Status = Layout.Payload != nullptr ? PlaceWrappedImage(File, Layout, *Image)
                                     : PlacePlainImage(File, Layout, CodeType, *Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Base = static_cast<UINT8 *>(Image->Memory);

  Image->LoadedImagePath = CopyDevicePath(DevicePath);
  if (DevicePath != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    EFI_HANDLE Ignored = nullptr;
    if (!EFI_ERROR(Board_.Protocols().LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Ignored))) {
      Image->FilePath = CopyDevicePath(Remaining);
    } else {
      Image->FilePath = Image->LoadedImagePath;
    }
  }

  EFI_LOADED_IMAGE_PROTOCOL &Protocol = Image->Protocol;
  Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Protocol.ParentHandle = ParentImageHandle;
  Protocol.SystemTable = Board_.SystemTable();
  Protocol.DeviceHandle = DeviceHandle;
  Protocol.FilePath =
      Image->FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath.data());
  Protocol.ImageBase = Image->Memory;
  Protocol.ImageSize = Image->MemorySize;
  Protocol.ImageCodeType = CodeType;
  Protocol.ImageDataType = DataType;

  EFI_HANDLE Handle = nullptr;
  Status = Board_.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &Image->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *LoadedPath = Image->LoadedImagePath.empty() ? nullptr : Image->LoadedImagePath.data();
  Status = Board_.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, LoadedPath);
  if (EFI_ERROR(Status)) {
    Board_.Protocols().DestroyHandle(Handle);
    return Status;
  }
  if (Layout.PackageList != nullptr) {
    // The image's HII packages, for the image to register as its own: the list is checked
    // again in memory, where the image reads it.
    const UINT8 *List = Base + Layout.PackageList->VirtualAddress;
    if (!PackageListFits(List, std::min(Layout.PackageList->VirtualSize, Layout.PackageList->SizeOfRawData))) {
      Board_.Protocols().DestroyHandle(Handle);
      return EFI_LOAD_ERROR;
    }
    Status = Board_.Protocols().InstallProtocolInterface(&Handle, &gEfiHiiPackageListProtocolGuid, EFI_NATIVE_INTERFACE,
                                                         Base + Layout.PackageList->VirtualAddress);
    if (EFI_ERROR(Status)) {
      Board_.Protocols().DestroyHandle(Handle);
      return Status;
    }
  }
  if (Image->Pages != nullptr) {
    // The image's pages are its own, not the loader's.
    Board_.Memory().HandOver(Image->Memory, Handle);
  }
  Image->Handle = Handle;
  Image->Sequence = ++LoadCount_;
  *ImageHandle = Handle;
  Loaded_.emplace(Handle, std::move(Image));
  IndexCode();
  return EFI_SUCCESS;
}

EFI_STATUS Images::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData, EFI_HANDLE Starter)
{
  LoadedImage *Found = Find(ImageHandle);
  if (Found == nullptr || Found->Started) {
    return EFI_INVALID_PARAMETER;
  }
  if (Found->Pages != nullptr) {
    Found->Stack = std::make_unique<ImageStack>();
    if (!Found->Stack->IsValid()) {
      Found->Stack.reset();
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Locals that must survive the return through Exit.
  LoadedImage *volatile Image = Found;
  Image->Started = true;
  Image->Running = true;
  Image->StartTpl = Board_.Events().CurrentTpl();
  Image->ExitData = nullptr;
  Image->ExitDataSize = 0;
  Running_.push_back(Found);

  EFI_STATUS Status;
  if (setjmp(Image->ExitJump) == 0) {
    // A plain image starts on a stack of its own; the board's images share the board's.
    Status = Image->Stack != nullptr
                 ? Image->Stack->Call(Image->Entry, Image->Handle, Board_.SystemTable(), Image->StackSwitch)
                 : Image->Entry(Image->Handle, Board_.SystemTable());
  } else {
    if (Image->Stack != nullptr) {
      ImageStack::Returned(Image->StackSwitch);
    }
    Status = Image->ExitStatus;
  }
  Running_.pop_back();
  Image->Running = false;
  Image->Stack.reset();

  if (ExitDataSize != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
  }
  if (ExitData != nullptr) {
    *ExitData = Image->ExitData;
    if (Image->ExitData != nullptr) {
      // The starter frees it: it is no longer the exiting image's.
      Board_.Memory().HandOver(Image->ExitData, Starter != nullptr ? Starter : CurrentImage());
    }
  } else if (Image->ExitData != nullptr) {
    Board_.Memory().FreePool(Image->ExitData);
  }

  // An application ends with its entry; so does a driver whose entry failed.
  if (Image->Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION || EFI_ERROR(Status)) {
    Unload(*Image);
  }
  return Status;
}

EFI_STATUS Images::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData)
{
  LoadedImage *Image = Find(ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    // An image that never ran is simply unloaded.
    Unload(*Image);
    return EFI_SUCCESS;
  }
  if (Running_.empty() || Running_.back() != Image) {
    return EFI_INVALID_PARAMETER;
  }
  Image->ExitStatus = ExitStatus;
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Image->ExitData = ExitData;
  if (Board_.Events().CurrentTpl() > Image->StartTpl) {
    Board_.Events().RestoreTpl(Image->StartTpl);
  }
  if (Image->Stack != nullptr) {
    ImageStack::LeaveByJump(Image->StackSwitch);
  }
  std::longjmp(Image->ExitJump, 1);
}

EFI_STATUS Images::UnloadImage(EFI_HANDLE ImageHandle)
{
  LoadedImage *Image = Find(ImageHandle);
  if (Image == nullptr) {
    // A built-in driver of the board is an image that never unloads.
    VOID *Loaded = nullptr;
    if (Board_.Protocols().IsValidHandle(ImageHandle) &&
        !EFI_ERROR(Board_.Protocols().HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Loaded))) {
      return EFI_UNSUPPORTED;
    }
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Running) {
    return EFI_ACCESS_DENIED;
  }
  if (Image->Started) {
    if (Image->Protocol.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Image->Protocol.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return Unload(*Image);
}

EFI_STATUS Images::Unload(LoadedImage &Image, bool ReportHeld)
{
  const EFI_HANDLE Handle = Image.Handle;
  Board_.Protocols().CloseOpensByAgent(Handle);
  Board_.Protocols().DestroyHandle(Handle);
  Image.FreePages();
  if (ReportHeld) {
    Board_.Memory().ReportLeaks(Handle);
  }
  Loaded_.erase(Handle);
  IndexCode();
  return EFI_SUCCESS;
}

EFI_STATUS Images::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey)
{
  if (!IsImage(ImageHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (MapKey != Board_.Memory().MapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  Board_.Events().SignalGroup(gEfiEventExitBootServicesGuid);
  Board_.Stop(BoardStop::ExitBoot, EfiResetShutdown, EFI_SUCCESS);
}

} // namespace Host
