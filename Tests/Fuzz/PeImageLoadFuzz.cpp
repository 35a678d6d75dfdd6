// Fuzz target: any bytes as an image for LoadImage on a board. A plain PE32+ image is
// loaded into the board's pages or refused; a loaded one lies in the board's memory and
// unloads, and either way every page comes back. Images with the board's payload section
// are skipped: their payload is an ELF object for the host's dynamic loader.
#include "Board.h"
#include "Images.h"
#include "Memory.h"
#include "PeCoffReader.h"

#include <Protocol/LoadedImage.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Names the failed check before the run ends.
void Require(bool Condition, int Line = __builtin_LINE())
{
  if (!Condition) {
    std::fprintf(stderr, "PeImageLoadFuzz: check at line %d failed\n", Line);
    std::abort();
  }
}

Host::Board &FuzzedBoard()
{
  static std::unique_ptr<Host::Board> Board = [] {
    Host::BoardOptions Options;
    Options.StateDir = std::filesystem::temp_directory_path() / ("pe-load-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(Options.StateDir);
    Options.ManualClock = true;
    return std::make_unique<Host::Board>(Options);
  }();
  return *Board;
}

// The pages the memory map shows as free.
UINT64 FreePages(EFI_BOOT_SERVICES *Bs)
{
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  std::vector<UINT8> Map(Size + 8 * DescriptorSize);
  Size = Map.size();
  Require(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                           &Version) == EFI_SUCCESS);
  UINT64 Pages = 0;
  for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
    const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.data() + Offset);
    if (Descriptor->Type == EfiConventionalMemory) {
      Pages += Descriptor->NumberOfPages;
    }
  }
  return Pages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size == 0) {
    return 0; // no buffer: a load by device path
  }
  Host::PeCoff::PeLayout Layout;
  if (!EFI_ERROR(Host::PeCoff::ParsePe({Data, Size}, Layout)) && Layout.Payload != nullptr) {
    return 0;
  }
  Host::Board &B = FuzzedBoard();
  EFI_BOOT_SERVICES *Bs = B.BootServices();
  const UINT64 Before = FreePages(Bs);
  std::vector<UINT8> File(Data, Data + Size);
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = Bs->LoadImage(FALSE, B.Images().BoardImage(), nullptr, File.data(), File.size(), &Handle);
  if (EFI_ERROR(Status)) {
    Require(Status == EFI_LOAD_ERROR || Status == EFI_UNSUPPORTED || Status == EFI_OUT_OF_RESOURCES);
    Require(Handle == nullptr);
    Require(FreePages(Bs) == Before);
    return 0;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Require(Bs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)) == EFI_SUCCESS);
  const auto Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
  Require(Base >= Host::Memory::kHeapBase &&
          Base + Loaded->ImageSize <= Host::Memory::kHeapBase + Host::Memory::kHeapSize);
  Require(Loaded->ImageSize >= Layout.SizeOfImage);
  Require(Bs->UnloadImage(Handle) == EFI_SUCCESS);
  Require(FreePages(Bs) == Before);
  return 0;
}
