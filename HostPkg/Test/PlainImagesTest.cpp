// Plain PE32+ x64 images, as other toolchains make them: laid out in the board's pages,
// relocated, protected, run with the UEFI x64 calling convention, and refused with the
// UEFI status when malformed.
#include "Images.h"
#include "Memory.h"
#include "PeCoff.h"
#include "PeImageBuilder.h"
#include "TestBoard.h"

#include <Protocol/LoadedImage.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using File = std::vector<uint8_t>;
using B = PeImageBuilder;

constexpr uint16_t Dir64 = 10;
constexpr uint16_t HighLow = 3;

uint16_t Entry(uint16_t Type, uint32_t Offset)
{
  return uint16_t(Type << 12 | Offset);
}

std::vector<uint8_t> Bytes64(uint64_t Value)
{
  std::vector<uint8_t> Out(8);
  std::memcpy(Out.data(), &Value, 8);
  return Out;
}

// movabs rax, [PreferredBase + DataRva]; ret: returns the data section's first quadword,
// which it reaches only when the fixup at CodeRva + 2 was applied.
PeImageBuilder RelocatedImage()
{
  std::vector<uint8_t> Code = {0x48, 0xA1};
  const auto Address = Bytes64(B::PreferredBase + B::DataRva);
  Code.insert(Code.end(), Address.begin(), Address.end());
  Code.push_back(0xC3);
  PeImageBuilder Builder;
  Builder.Code(Code)
      .Data(0, Bytes64(0x1234))
      .Data(8, Bytes64(B::PreferredBase + B::CodeRva))
      .Data(16, {0x00, 0x10, 0x00, 0x80}) // the low half of PreferredBase + CodeRva
      .Relocations(B::CodeRva, {Entry(Dir64, 2)})
      .Relocations(B::DataRva, {Entry(Dir64, 8), Entry(HighLow, 16), Entry(0, 0)});
  return Builder;
}

class PlainImagesTest : public BoardTest {
protected:
  EFI_STATUS Load(File &Image, EFI_HANDLE *Handle)
  {
    return Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, Image.data(), Image.size(), Handle);
  }

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Handle)
  {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    Bs()->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
    return Loaded;
  }

  // Pages of Type in the memory map, and the type of the run holding Address (or ~0).
  UINT64 PagesOf(UINT32 Type, UINT64 Address = 0, UINT32 *TypeAt = nullptr)
  {
    UINTN Size = 0;
    UINTN Key = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
    std::vector<UINT8> Map(Size + 4 * DescriptorSize);
    Size = Map.size();
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                                 &Version),
              EFI_SUCCESS);
    UINT64 Pages = 0;
    for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR Descriptor;
      std::memcpy(&Descriptor, Map.data() + Offset, sizeof(Descriptor));
      if (Descriptor.Type == Type) {
        Pages += Descriptor.NumberOfPages;
      }
      if (TypeAt != nullptr && Address >= Descriptor.PhysicalStart &&
          Address < Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE) {
        *TypeAt = Descriptor.Type;
      }
    }
    return Pages;
  }
};

// The permissions the host gives the page at Address ("r-x"), from /proc/self/maps.
std::string ProtectionAt(const void *Address)
{
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  const uintptr_t At = reinterpret_cast<uintptr_t>(Address);
  while (std::getline(Maps, Line)) {
    uintptr_t Start = 0;
    uintptr_t End = 0;
    char Dash = 0;
    std::string Permissions;
    std::istringstream Fields(Line);
    Fields >> std::hex >> Start >> Dash >> End >> Permissions;
    if (At >= Start && At < End) {
      return Permissions.substr(0, 3);
    }
  }
  return "";
}

TEST_F(PlainImagesTest, ApplicationIsRelocatedProtectedRunAndItsPagesFreed)
{
  File Image = RelocatedImage().Build();
  const UINT64 CodePagesBefore = PagesOf(EfiLoaderCode);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Load(Image, &Handle), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Handle);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiLoaderData);
  EXPECT_EQ(Loaded->ImageSize, B::SizeOfImage);
  const UINT64 Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
  ASSERT_NE(Base, B::PreferredBase);
  EXPECT_GE(Base, Memory::kHeapBase);
  EXPECT_LE(Base + B::SizeOfImage, Memory::kHeapBase + Memory::kHeapSize) << "below 4 GiB, in the board's memory";
  UINT32 TypeAtBase = ~0u;
  EXPECT_EQ(PagesOf(EfiLoaderCode, Base, &TypeAtBase), CodePagesBefore + B::SizeOfImage / EFI_PAGE_SIZE);
  EXPECT_EQ(TypeAtBase, UINT32(EfiLoaderCode));

  const UINT8 *Bytes = static_cast<const UINT8 *>(Loaded->ImageBase);
  EXPECT_EQ(Bytes[0], 'M');
  EXPECT_EQ(Peek<UINT64>(File(Bytes + B::DataRva, Bytes + B::DataRva + 24), 8), Base + B::CodeRva) << "dir64";
  EXPECT_EQ(Peek<UINT32>(File(Bytes + B::DataRva, Bytes + B::DataRva + 24), 16), UINT32(Base + B::CodeRva))
      << "high-low";
  EXPECT_EQ(ProtectionAt(Bytes), "r--");
  EXPECT_EQ(ProtectionAt(Bytes + B::CodeRva), "r-x");
  EXPECT_EQ(ProtectionAt(Bytes + B::DataRva), "rw-");
  EXPECT_EQ(ProtectionAt(Bytes + B::RelocRva), "r--");

  EXPECT_EQ(Bs()->StartImage(Handle, nullptr, nullptr), EFI_STATUS(0x1234)) << "the code's own fixup was applied";
  EXPECT_FALSE(B().Images().IsImage(Handle));
  UINT32 TypeAfter = ~0u;
  EXPECT_EQ(PagesOf(EfiLoaderCode, Base, &TypeAfter), CodePagesBefore);
  EXPECT_EQ(TypeAfter, UINT32(EfiConventionalMemory));
  EXPECT_EQ(ProtectionAt(Bytes + B::CodeRva).substr(0, 2), "rw") << "freed pages are the board's plain memory again";
}

// The entry gets the image handle in rcx and the system table in rdx on a stack aligned
// as the convention says, the table's boot services sit where the UEFI x64 layout puts
// them (Exit at 0xD8, reached from the system table's pointer at 0x60, returns to
// StartImage with its status), and they keep the registers a callee must keep.
TEST_F(PlainImagesTest, EntryIsCalledWithTheUefiX64Convention)
{
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    std::function<EFI_STATUS(EFI_HANDLE, EFI_SYSTEM_TABLE *)> Expected;
  };
  const Case Cases[] = {
      {"ImageHandleInRcx", {0x48, 0x89, 0xC8, 0xC3}, [](EFI_HANDLE H, auto *) { return EFI_STATUS(UINTN(H)); }},
      {"SystemTableInRdx", {0x48, 0x89, 0xD0, 0xC3}, [](EFI_HANDLE, auto *Table) { return EFI_STATUS(UINTN(Table)); }},
      {"ExitThroughTheBootServices",
       {0x48, 0x83, 0xEC, 0x28,                   // sub rsp, 0x28
        0x48, 0x8B, 0x42, 0x60,                   // mov rax, [rdx + 0x60]  (BootServices)
        0x48, 0x8B, 0x80, 0xD8, 0x00, 0x00, 0x00, // mov rax, [rax + 0xD8]  (Exit)
        0x48, 0xC7, 0xC2, 0x21, 0x43, 0x00, 0x00, // mov rdx, 0x4321
        0x4D, 0x31, 0xC0,                         // xor r8, r8
        0x4D, 0x31, 0xC9,                         // xor r9, r9
        0xFF, 0xD0,                               // call rax
        0x0F, 0x0B},                              // ud2
       [](EFI_HANDLE, auto *) { return EFI_STATUS(0x4321); }},
      // mov rax, rsp; and eax, 0xF; ret: a call leaves the stack 8 past a 16-byte boundary.
      {"StackAlignedAtEntry",
       {0x48, 0x89, 0xE0, 0x83, 0xE0, 0x0F, 0xC3},
       [](EFI_HANDLE, auto *) { return EFI_STATUS(8); }},
      // RSI, RDI and XMM6 hold markers across RaiseTPL and RestoreTPL, which the
      // convention has the callee preserve: 0x600D when they come back unchanged.
      {"ServicesPreserveRsiRdiXmm6",
       {0x53, 0x48, 0x83, 0xEC, 0x30,                         // push rbx; sub rsp, 0x30
        0x48, 0x89, 0xD3,                                     // mov rbx, rdx
        0x48, 0xC7, 0xC6, 0x11, 0x11, 0x00, 0x00,             // mov rsi, 0x1111
        0x48, 0xC7, 0xC7, 0x22, 0x22, 0x00, 0x00,             // mov rdi, 0x2222
        0x66, 0x48, 0x0F, 0x6E, 0xF6,                         // movq xmm6, rsi
        0x48, 0x8B, 0x43, 0x60,                               // mov rax, [rbx + 0x60]
        0xB9, 0x1F, 0x00, 0x00, 0x00,                         // mov ecx, TPL_HIGH_LEVEL
        0xFF, 0x50, 0x18,                                     // call [rax + 0x18]  (RaiseTPL)
        0x48, 0x89, 0xC1,                                     // mov rcx, rax
        0x48, 0x8B, 0x43, 0x60,                               // mov rax, [rbx + 0x60]
        0xFF, 0x50, 0x20,                                     // call [rax + 0x20]  (RestoreTPL)
        0x31, 0xC0,                                           // xor eax, eax
        0x48, 0x81, 0xFE, 0x11, 0x11, 0x00, 0x00, 0x75, 0x1C, // cmp rsi, 0x1111; jne out
        0x48, 0x81, 0xFF, 0x22, 0x22, 0x00, 0x00, 0x75, 0x13, // cmp rdi, 0x2222; jne out
        0x66, 0x48, 0x0F, 0x7E, 0xF2,                         // movq rdx, xmm6
        0x48, 0x81, 0xFA, 0x11, 0x11, 0x00, 0x00, 0x75, 0x05, // cmp rdx, 0x1111; jne out
        0xB8, 0x0D, 0x60, 0x00, 0x00,                         // mov eax, 0x600D
        0x48, 0x83, 0xC4, 0x30, 0x5B, 0xC3},                  // out: add rsp, 0x30; pop rbx; ret
       [](EFI_HANDLE, auto *) { return EFI_STATUS(0x600D); }},
  };
  static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
  static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18);
  static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 0x20);
  static_assert(offsetof(EFI_BOOT_SERVICES, Exit) == 0xD8);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    File Image = PeImageBuilder().Code(C.Code).Build();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Load(Image, &Handle), EFI_SUCCESS);
    EXPECT_EQ(Bs()->StartImage(Handle, nullptr, nullptr), C.Expected(Handle, St()));
    EXPECT_EQ(B().Images().CurrentImage(), B().Images().BoardImage());
    EXPECT_FALSE(B().Images().IsImage(Handle));
  }
}

TEST_F(PlainImagesTest, DriverPagesAreBootServicesCodeAndGoOnUnloadOrFailedStart)
{
  const UINT64 Before = PagesOf(EfiBootServicesCode);
  File Driver = PeImageBuilder().Subsystem(EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER).Build();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Load(Driver, &Handle), EFI_SUCCESS);
  EXPECT_EQ(LoadedImageOf(Handle)->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(LoadedImageOf(Handle)->ImageDataType, EfiBootServicesData);
  EXPECT_EQ(PagesOf(EfiBootServicesCode), Before + B::SizeOfImage / EFI_PAGE_SIZE);
  EXPECT_EQ(Bs()->UnloadImage(Handle), EFI_SUCCESS);
  EXPECT_EQ(PagesOf(EfiBootServicesCode), Before);

  // movabs rax, EFI_DEVICE_ERROR; ret: a driver whose entry fails is unloaded.
  std::vector<uint8_t> Failing = {0x48, 0xB8};
  const auto Status = Bytes64(EFI_DEVICE_ERROR);
  Failing.insert(Failing.end(), Status.begin(), Status.end());
  Failing.push_back(0xC3);
  File FailingDriver = PeImageBuilder().Subsystem(EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER).Code(Failing).Build();
  ASSERT_EQ(Load(FailingDriver, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Bs()->StartImage(Handle, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_FALSE(B().Images().IsImage(Handle));
  EXPECT_EQ(PagesOf(EfiBootServicesCode), Before);

  // A resident driver's pages are its own: not a leak of the image that loaded it.
  File Resident = PeImageBuilder().Subsystem(EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER).Build();
  ASSERT_EQ(Load(Resident, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Bs()->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(B().Images().IsImage(Handle));
  EXPECT_EQ(LoadedImageOf(Handle)->ImageCodeType, EfiRuntimeServicesCode);
  const auto Held = B().Memory().RecordsOf(Handle);
  ASSERT_EQ(Held.size(), 1u);
  EXPECT_EQ(Held[0].Address, reinterpret_cast<UINT64>(LoadedImageOf(Handle)->ImageBase));
  EXPECT_EQ(Bs()->UnloadImage(Handle), EFI_UNSUPPORTED) << "a started driver without an unload routine stays";
}

struct MalformedCase {
  const char *Name;
  std::function<void(File &)> Damage;
  EFI_STATUS Expected;
};

size_t Optional(size_t Field)
{
  return B::OptionalHeaderOffset() + Field;
}

size_t SectionField(unsigned Index, size_t Field)
{
  return B::SectionHeaderOffset(Index) + Field;
}

using Opt = PeCoff::OptionalHeader64;
using Sec = PeCoff::SectionHeader;

const MalformedCase kMalformed[] = {
    {"TruncatedInOptionalHeader", [](File &F) { F.resize(B::OptionalHeaderOffset() + 100); }, EFI_LOAD_ERROR},
    {"TruncatedInSectionTable", [](File &F) { F.resize(B::SectionHeaderOffset(1) + 8); }, EFI_LOAD_ERROR},
    {"TruncatedInSectionData", [](File &F) { F.resize(F.size() - 1); }, EFI_LOAD_ERROR},
    {"OptionalHeaderShorterThanItsDirectories",
     [](File &F) { Poke<uint16_t>(F, B::FileHeaderOffset() + 16, uint16_t(offsetof(Opt, Directories) + 8)); },
     EFI_LOAD_ERROR},
    {"HeadersLargerThanTheImage", [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, SizeOfHeaders)), 0x5000); },
     EFI_LOAD_ERROR},
    {"HugeSectionCount", [](File &F) { Poke<uint16_t>(F, B::FileHeaderOffset() + 2, 0xFFFF); }, EFI_LOAD_ERROR},
    {"HugeSizeOfImage", [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, SizeOfImage)), 0xFFFFF000u); },
     EFI_OUT_OF_RESOURCES},
    {"SizeOfImageBeyondBoardMemory",
     [](File &F) {
       Poke<uint32_t>(F, Optional(offsetof(Opt, SizeOfImage)), 0x20000000u);
       Poke<uint32_t>(F, SectionField(2, offsetof(Sec, VirtualAddress)), 0x1FFFF000u);
     },
     EFI_OUT_OF_RESOURCES},
    {"SectionDataOutsideTheFile",
     [](File &F) { Poke<uint32_t>(F, SectionField(1, offsetof(Sec, PointerToRawData)), 0xFFFFFF00u); }, EFI_LOAD_ERROR},
    {"SectionBeyondTheImage",
     [](File &F) { Poke<uint32_t>(F, SectionField(1, offsetof(Sec, VirtualAddress)), 0x3F00); }, EFI_LOAD_ERROR},
    {"SectionsOverlap", [](File &F) { Poke<uint32_t>(F, SectionField(1, offsetof(Sec, VirtualAddress)), 0x1000); },
     EFI_LOAD_ERROR},
    {"SectionOverHeaders", [](File &F) { Poke<uint32_t>(F, SectionField(0, offsetof(Sec, VirtualAddress)), 0x200); },
     EFI_LOAD_ERROR},
    {"EntryOutsideTheImage",
     [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, AddressOfEntryPoint)), 0x7FFFFFF0u); }, EFI_LOAD_ERROR},
    {"EntryInData", [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, AddressOfEntryPoint)), B::DataRva); },
     EFI_LOAD_ERROR},
    {"EntryPastTheCode",
     [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, AddressOfEntryPoint)), B::CodeRva + 0x100); },
     EFI_LOAD_ERROR},
    {"SectionAlignmentNotAPowerOfTwo",
     [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, SectionAlignment)), 0x1800); }, EFI_LOAD_ERROR},
    {"RelocationDirectoryOutsideTheImage",
     [](File &F) { Poke<uint32_t>(F, Optional(offsetof(Opt, Directories) + 5 * 8), 0x3FF8); }, EFI_LOAD_ERROR},
    {"RelocationBlockTooSmall", [](File &F) { Poke<uint32_t>(F, B::RelocFileOffset() + 4, 4); }, EFI_LOAD_ERROR},
    {"RelocationBlockPastTheDirectory", [](File &F) { Poke<uint32_t>(F, B::RelocFileOffset() + 4, 0x100); },
     EFI_LOAD_ERROR},
    {"RelocationBlockOddSize", [](File &F) { Poke<uint32_t>(F, B::RelocFileOffset() + 4, 11); }, EFI_LOAD_ERROR},
    {"FixupOutsideTheImage", [](File &F) { Poke<uint32_t>(F, B::RelocFileOffset(), 0x7FFFF000u); }, EFI_LOAD_ERROR},
    {"FixupAtTheImageEnd",
     [](File &F) { Poke<uint32_t>(F, B::RelocFileOffset(), B::SizeOfImage - 0x1000 + 0xFFC - 2); }, EFI_LOAD_ERROR},
    {"FixupOfAnotherType", [](File &F) { Poke<uint16_t>(F, B::RelocFileOffset() + 8, Entry(1, 2)); }, EFI_UNSUPPORTED},
    {"Arm64Machine", [](File &F) { Poke<uint16_t>(F, B::FileHeaderOffset(), 0xAA64); }, EFI_UNSUPPORTED},
    {"NotAUefiSubsystem", [](File &F) { Poke<uint16_t>(F, Optional(offsetof(Opt, Subsystem)), 2); }, EFI_UNSUPPORTED},
    {"FixedAtAnUnalignedBase",
     [](File &F) {
       Poke<uint16_t>(F, B::FileHeaderOffset() + 18, 0x0023); // relocations stripped
       Poke<uint64_t>(F, Optional(offsetof(Opt, ImageBase)), 0x40007200);
     },
     EFI_UNSUPPORTED},
    {"FixedAtABaseOutsideTheBoard",
     [](File &F) { Poke<uint16_t>(F, B::FileHeaderOffset() + 18, 0x0023); }, // relocations stripped
     EFI_UNSUPPORTED},
};

class MalformedPlainImageTest : public PlainImagesTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedPlainImageTest, IsRefusedWithNothingLeft)
{
  File Image = RelocatedImage().Build();
  GetParam().Damage(Image);
  const UINT64 CodePages = PagesOf(EfiLoaderCode);
  const UINT64 FreePages = PagesOf(EfiConventionalMemory);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Load(Image, &Handle), GetParam().Expected);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(PagesOf(EfiLoaderCode), CodePages);
  EXPECT_EQ(PagesOf(EfiConventionalMemory), FreePages);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedPlainImageTest, ::testing::ValuesIn(kMalformed),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(PlainImagesTest, UndamagedFixtureLoads)
{
  File Image = RelocatedImage().Build();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Load(Image, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Handle), EFI_SUCCESS);
}

// A fault in an image's code is reported (here on the standard error, with no sink) and
// stops the board; one in the board's own code goes to the handler that was there
// before, as if the board had none.
TEST_F(PlainImagesTest, FaultInImageCodeIsReportedAndOneElsewhereIsNot)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    std::vector<uint8_t> Code; // a nop, then the faulting instruction at 0x1001
    const char *Report;
  } const Faults[] = {
      {{0x90, 0xF4, 0xC3},
       "!!!! X64 exception 0D \\(#GP General Protection\\) in image !!!!\n"
       "RIP [0-9A-F]{16} = image \\+ 0x1001\n"
       "Error code 0000000000000000  CR2 0000000000000000\n"},
      {{0x90, 0x0F, 0x0B},
       "!!!! X64 exception 06 \\(#UD Invalid Opcode\\) in image !!!!\n"
       "RIP [0-9A-F]{16} = image \\+ 0x1001\n"},
      // mov qword [8], 1
      {{0x90, 0x48, 0xC7, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC3},
       "!!!! X64 exception 0E \\(#PF Page Fault\\) in image !!!!\n"
       "RIP [0-9A-F]{16} = image \\+ 0x1001\n"
       "Error code 0000000000000006  CR2 0000000000000008\n"},
  };
  for (const auto &Fault : Faults) {
    File Faulting = PeImageBuilder().Code(Fault.Code).Build();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Load(Faulting, &Handle), EFI_SUCCESS);
    EXPECT_EXIT(Bs()->StartImage(Handle, nullptr, nullptr), ::testing::ExitedWithCode(3), Fault.Report);
    EXPECT_EQ(Bs()->UnloadImage(Handle), EFI_SUCCESS);
  }

  EXPECT_EXIT(
      {
        volatile UINT64 *Nowhere = nullptr;
        *Nowhere = 1;
      },
      [](int Status) { return !WIFEXITED(Status) || WEXITSTATUS(Status) != 3; }, "");
}

} // namespace
} // namespace Host::Test
