// The board's RAM window and CPU I/O 2: one memory seen by direct loads, the bus and the
// protocol; memory the board backs reached too; accesses outside every window, device and
// backed block refused before anything moves; the
// memory map shows the window as reserved memory and the UART's page as MMIO.
#include "CpuIo2Service.h"
#include "RamWindow.h"

#include "Memory.h"
#include "MmioBus.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"
#include "Uart16550.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Host::Test {
namespace {

// Window_ is declared before Service_, so the window is claimed on the bus before the protocol is
// installed and outlives it on teardown.
class CpuIo2ServiceTest : public BoardTest {
protected:
  CpuIo2ServiceTest() : Window_(B()), Service_(B()) {}

  // Finds the protocol through the database as a client would, so the tests cover its installation
  // too. Null means that it was not found.
  EFI_CPU_IO2_PROTOCOL *Located()
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_CPU_IO2_PROTOCOL *>(Interface);
  }

  // Reads the memory map in the usual two calls: the first, with size 0, has to fail but reports
  // the size needed, and the second fills a buffer of that size.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map()
  {
    UINTN Size = 0;
    UINTN Key = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    EXPECT_EQ(B().Memory().GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Bytes(Size);
    EXPECT_EQ(B().Memory().GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Bytes.data()), &Key,
                                        &DescriptorSize, &Version),
              EFI_SUCCESS);
    std::vector<EFI_MEMORY_DESCRIPTOR> Map;
    // Steps by the reported DescriptorSize and not by sizeof, because UEFI allows descriptors
    // larger than the structure. The copy also avoids relying on the alignment of the byte buffer.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR Descriptor;
      std::memcpy(&Descriptor, Bytes.data() + Offset, sizeof(Descriptor));
      Map.push_back(Descriptor);
    }
    return Map;
  }

  RamWindow Window_;
  CpuIo2Service Service_;
};

TEST_F(CpuIo2ServiceTest, WindowIsOneMemoryForLoadsTheBusAndTheProtocol)
{
  EFI_CPU_IO2_PROTOCOL *CpuIo = Located();
  ASSERT_NE(CpuIo, nullptr);
  // A direct store at the board address is what the protocol and the bus read.
  volatile UINT32 *Direct = reinterpret_cast<volatile UINT32 *>(uintptr_t(kRamWindowBase + 0x100));
  *Direct = 0x12345678;
  UINT32 Read = 0;
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint32, kRamWindowBase + 0x100, 1, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 0x12345678U);
  UINT64 Value = 0;
  // 0x12345678 lies in memory as 78 56 34 12, so the byte at offset 1 is 0x56. Comparing all of
  // Value also checks that a one-byte read leaves its upper bytes zero.
  ASSERT_EQ(B().Bus().Read(kRamWindowBase + 0x101, 1, Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x56U);

  const UINT8 Bytes[] = {1, 2, 3, 4, 5, 6};
  // Three 16-bit units cover exactly the six source bytes. The const_cast is needed because the
  // protocol's Write takes a non-const buffer.
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthUint16, kRamWindowBase + 0x200, 3, const_cast<UINT8 *>(Bytes)),
            EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Window_.Data() + 0x200, Bytes, sizeof(Bytes)), 0);

  // The last bytes of the window are reachable, one past them is not.
  const UINT64 Last = kRamWindowBase + kRamWindowSize - 8;
  UINT64 Quad = 0x1122334455667788ULL;
  // Last + 8 is exactly the end of the window, so this unit fits; one address further, its final
  // byte falls outside.
  EXPECT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthUint64, Last, 1, &Quad), EFI_SUCCESS);
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint64, Last + 1, 1, &Quad), EFI_UNSUPPORTED);
}

TEST_F(CpuIo2ServiceTest, FifoAndFillWidthsKeepAddressOrBuffer)
{
  EFI_CPU_IO2_PROTOCOL *CpuIo = Located();
  ASSERT_NE(CpuIo, nullptr);
  const UINT8 Source[] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthFifoUint8, kRamWindowBase, 3, const_cast<UINT8 *>(Source)),
            EFI_SUCCESS);
  // The FIFO write stores A1, A2 and A3 in turn at one address, so the last one remains. The next
  // byte still has the zero of a fresh anonymous mapping.
  EXPECT_EQ(Window_.Data()[0], 0xA3);
  EXPECT_EQ(Window_.Data()[1], 0x00);
  UINT8 Fill = 0x5A;
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthFillUint8, kRamWindowBase + 0x10, 4, &Fill), EFI_SUCCESS);
  // Five bytes are compared for a fill of four, so the extra one shows that the fill stopped in
  // time.
  EXPECT_EQ(std::vector<UINT8>(Window_.Data() + 0x10, Window_.Data() + 0x15),
            (std::vector<UINT8>{0x5A, 0x5A, 0x5A, 0x5A, 0x00}));
}

TEST_F(CpuIo2ServiceTest, RefusesWhatNoWindowOrDeviceClaimsWholeBeforeMoving)
{
  EFI_CPU_IO2_PROTOCOL *CpuIo = Located();
  ASSERT_NE(CpuIo, nullptr);
  UINT8 Buffer[16] = {};
  struct Case {
    EFI_CPU_IO_PROTOCOL_WIDTH Width;
    UINT64 Address;
    UINTN Count;
    EFI_STATUS Expected;
  };
  // Each case runs as a read and as a write. In the wrapping case 0xFFFFFFFFFFFFFFFF + 2 comes to
  // 1, below the start. The invalid widths are 12 and 15, whose low two bits alone would pass for
  // sizes of 1 and 8 bytes, so they have to be refused by range.
  const Case Cases[] = {
      {EfiCpuIoWidthUint8, 0, 1, EFI_UNSUPPORTED},                                    // nothing at 0
      {EfiCpuIoWidthUint64, 0xFFFFFFFFFFFFFFF8ULL, 1, EFI_UNSUPPORTED},               // top of the space
      {EfiCpuIoWidthUint8, 0xFFFFFFFFFFFFFFFFULL, 2, EFI_UNSUPPORTED},                // wraps
      {EfiCpuIoWidthUint8, kRamWindowBase - 1, 2, EFI_UNSUPPORTED},                   // starts before the window
      {EfiCpuIoWidthUint32, kRamWindowBase + kRamWindowSize - 8, 3, EFI_UNSUPPORTED}, // runs past its end
      {EfiCpuIoWidthUint8, 0x40000000, 1, EFI_UNSUPPORTED},                           // page heap: no bus memory
      {EfiCpuIoWidthMaximum, kRamWindowBase, 1, EFI_INVALID_PARAMETER},
      {EFI_CPU_IO_PROTOCOL_WIDTH(15), kRamWindowBase, 1, EFI_INVALID_PARAMETER},
  };
  // This marker sits where the case that runs past the end begins. Two of its three 4-byte units
  // would fit, so a write that moved units before checking the whole range would replace 0x77 with
  // 0xEE.
  Window_.Data()[kRamWindowSize - 8] = 0x77;
  for (const Case &C : Cases) {
    // Refilled for each case, so 0xEE after the read means that the buffer was not touched; the
    // write then offers the same bytes.
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    EXPECT_EQ(CpuIo->Mem.Read(CpuIo, C.Width, C.Address, C.Count, Buffer), C.Expected) << std::hex << C.Address;
    EXPECT_EQ(Buffer[0], 0xEE) << "nothing was read for " << std::hex << C.Address;
    EXPECT_EQ(CpuIo->Mem.Write(CpuIo, C.Width, C.Address, C.Count, Buffer), C.Expected) << std::hex << C.Address;
  }
  EXPECT_EQ(Window_.Data()[kRamWindowSize - 8], 0x77) << "a refused write moved nothing";
  // The address is valid here, so only the null buffer can be the reason for the refusal.
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, kRamWindowBase, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint8, 0x3F8, 1, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(CpuIo->Io.Write(CpuIo, EfiCpuIoWidthUint8, 0x3F8, 1, Buffer), EFI_UNSUPPORTED);
}

// Memory the board backs is reached through the protocol as well; a range that leaves it
// by one byte, freed pool and free pages are refused with nothing moved.
TEST_F(CpuIo2ServiceTest, ReachesBackedMemoryAndNothingBesideIt)
{
  EFI_CPU_IO2_PROTOCOL *CpuIo = Located();
  ASSERT_NE(CpuIo, nullptr);
  VOID *Pool = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 24, &Pool), EFI_SUCCESS);
  std::memset(Pool, 0x11, 24);
  // Allocated and released at once, to give an address that was a pool block but no longer is.
  VOID *Freed = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 16, &Freed), EFI_SUCCESS);
  ASSERT_EQ(Bs()->FreePool(Freed), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_SUCCESS);
  const UINT64 PoolAddress = reinterpret_cast<UINT64>(Pool);

  const UINT32 Word = 0xA1B2C3D4;
  // Offset 20 is the last place where a 4-byte unit fits in the 24-byte block.
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthUint32, PoolAddress + 20, 1, const_cast<UINT32 *>(&Word)),
            EFI_SUCCESS);
  UINT8 Read[24] = {};
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, PoolAddress, 24, Read), EFI_SUCCESS);
  EXPECT_EQ(Read[0], 0x11);
  // 0xA1B2C3D4 is stored low byte first, so D4 lands at offset 20 and A1 at offset 23.
  EXPECT_EQ(Read[20], 0xD4);
  EXPECT_EQ(Read[23], 0xA1);
  const UINT64 Quad = 0x0102030405060708ULL;
  // 512 units of 8 bytes fill the 4096-byte page exactly. Reading back the last unit shows that
  // the fill reached its end, from a source of a single value.
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthFillUint64, Pages, 512, const_cast<UINT64 *>(&Quad)), EFI_SUCCESS);
  UINT64 Last = 0;
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint64, Pages + Memory::kPageSize - 8, 1, &Last), EFI_SUCCESS);
  EXPECT_EQ(Last, Quad);

  struct Case {
    const char *Name;
    EFI_CPU_IO_PROTOCOL_WIDTH Width;
    UINT64 Address;
    UINTN Count;
  };
  // Each range misses by little: 25 bytes of a 24-byte block, or a 4-byte unit at offset 22 that
  // ends at 26. The last case starts in the free page and has its second unit in the page in use,
  // so checking only one end would not be enough.
  const Case Cases[] = {
      {"one byte past the pool block", EfiCpuIoWidthUint8, PoolAddress, 25},
      {"a unit over the block's end", EfiCpuIoWidthUint32, PoolAddress + 24 - 2, 1},
      {"just before the block", EfiCpuIoWidthUint8, PoolAddress - 1, 2},
      {"freed pool block", EfiCpuIoWidthUint8, reinterpret_cast<UINT64>(Freed), 1},
      // Pages go top-down: the page below the run is free.
      {"from the free page below", EfiCpuIoWidthUint64, Pages - 8, 2},
  };
  for (const Case &C : Cases) {
    UINT8 Buffer[32];
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    EXPECT_EQ(CpuIo->Mem.Read(CpuIo, C.Width, C.Address, C.Count, Buffer), EFI_UNSUPPORTED) << C.Name;
    EXPECT_EQ(Buffer[0], 0xEE) << "nothing was read for " << C.Name;
    EXPECT_EQ(CpuIo->Mem.Write(CpuIo, C.Width, C.Address, C.Count, Buffer), EFI_UNSUPPORTED) << C.Name;
  }
  // The refused 25-byte write started at offset 0 and would have passed offset 20, so a partial
  // move would show as 0xEE in either place.
  EXPECT_EQ(static_cast<UINT8 *>(Pool)[0], 0x11) << "a refused write moved nothing";
  EXPECT_EQ(static_cast<UINT8 *>(Pool)[20], 0xD4);
  ASSERT_EQ(Bs()->FreePages(Pages, 1), EFI_SUCCESS);
  UINT8 Byte = 0;
  // The address worked while the page was allocated, so the answer has to follow the current state
  // of the memory. The same is checked for the pool block below.
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, Pages, 1, &Byte), EFI_UNSUPPORTED) << "a free page";
  ASSERT_EQ(Bs()->FreePool(Pool), EFI_SUCCESS);
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, PoolAddress, 1, &Byte), EFI_UNSUPPORTED) << "freed";
}

TEST_F(CpuIo2ServiceTest, ReadsTheUartRegisters)
{
  EFI_CPU_IO2_PROTOCOL *CpuIo = Located();
  ASSERT_NE(CpuIo, nullptr);
  UINT8 LineStatus = 0;
  // Line status is register 5 of a 16550, and with registers four bytes apart it sits at 0x14. The
  // value 0x60 sets bits 5 and 6, transmit holding register empty and transmitter empty; bit 0 is
  // clear, as no input waits.
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, kUart16550Base + 0x14, 1, &LineStatus), EFI_SUCCESS);
  EXPECT_EQ(LineStatus, 0x60);
}

TEST_F(CpuIo2ServiceTest, MemoryMapShowsTheWindowAndTheUartBesideThePageHeap)
{
  const std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors = Map();
  ASSERT_FALSE(Descriptors.empty());
  // The checks on the two ranges run only when their descriptors turn up, so these flags make a
  // missing one fail the test.
  bool Window = false;
  bool Uart = false;
  for (size_t Index = 0; Index < Descriptors.size(); Index++) {
    const EFI_MEMORY_DESCRIPTOR &D = Descriptors[Index];
    if (Index > 0) {
      // Gaps between descriptors are allowed; only a start below the previous end fails.
      EXPECT_GE(D.PhysicalStart,
                Descriptors[Index - 1].PhysicalStart + Descriptors[Index - 1].NumberOfPages * EFI_PAGE_SIZE)
          << "descriptors in address order without overlap";
    }
    if (D.PhysicalStart == kRamWindowBase) {
      Window = true;
      EXPECT_EQ(D.Type, UINT32(EfiReservedMemoryType));
      // The window runs from 0x100000 to 0x3000000, which is 0x2F00000 bytes or 12032 pages.
      EXPECT_EQ(D.NumberOfPages, kRamWindowSize / EFI_PAGE_SIZE);
    }
    if (D.PhysicalStart == kUart16550Base) {
      Uart = true;
      EXPECT_EQ(D.Type, UINT32(EfiMemoryMappedIO));
      EXPECT_EQ(D.NumberOfPages, 1U);
      EXPECT_EQ(D.Attribute, UINT64(EFI_MEMORY_UC));
    }
  }
  EXPECT_TRUE(Window);
  EXPECT_TRUE(Uart);
}

// The routine devices check the buffers they are handed with: a live pool block, pages in
// use and the window are backed, anything past or between them is not.
TEST_F(CpuIo2ServiceTest, BackedRangesAreLivePoolPagesAndTheWindowOnly)
{
  VOID *Pool = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 100, &Pool), EFI_SUCCESS);
  VOID *Freed = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 64, &Freed), EFI_SUCCESS);
  ASSERT_EQ(Bs()->FreePool(Freed), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  const UINT64 PoolAddress = reinterpret_cast<UINT64>(Pool);
  struct Case {
    const char *Name;
    UINT64 Address;
    UINT64 Size;
    bool Backed;
  };
  // The address and the size both decide: 100 bytes from offset 1 end one byte past the block, and
  // ~0 - 3 plus 8 wraps round to 4. A size of 0 counts as backed even at 0x1000, where 16 bytes
  // are refused.
  const Case Cases[] = {
      {"whole pool block", PoolAddress, 100, true},
      {"inside the pool block", PoolAddress + 10, 80, true},
      {"one byte past the pool block", PoolAddress + 1, 100, false},
      {"freed pool block", reinterpret_cast<UINT64>(Freed), 1, false},
      {"both pages", Pages, 2 * Memory::kPageSize, true},
      // Pages go top-down: the page below the run is free.
      {"from the page before", Pages - 1, 2, false},
      {"window start", kRamWindowBase, 32, true},
      {"window end", kRamWindowBase + kRamWindowSize - 8, 8, true},
      {"past the window", kRamWindowBase + kRamWindowSize - 8, 9, false},
      {"below the window", 0x1000, 16, false},
      {"null", 0, 1, false},
      {"wrapping", ~0ULL - 3, 8, false},
      {"nothing moved", 0x1000, 0, true},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(B().Memory().IsBackedRange(reinterpret_cast<const void *>(C.Address), C.Size), C.Backed) << C.Name;
  }
  ASSERT_EQ(Bs()->FreePages(Pages, 2), EFI_SUCCESS);
  // One byte is enough here: the same address was backed by the two-page run until it was freed.
  EXPECT_FALSE(B().Memory().IsBackedRange(reinterpret_cast<const void *>(Pages), 1));
  ASSERT_EQ(Bs()->FreePool(Pool), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
