// The board's RAM window and CPU I/O 2: one memory seen by direct loads, the bus and the
// protocol; accesses outside every window and device refused before anything moves; the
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

class CpuIo2ServiceTest : public BoardTest {
protected:
  CpuIo2ServiceTest() : Window_(B()), Service_(B()) {}

  EFI_CPU_IO2_PROTOCOL *Located()
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_CPU_IO2_PROTOCOL *>(Interface);
  }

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
  ASSERT_EQ(B().Bus().Read(kRamWindowBase + 0x101, 1, Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x56U);

  const UINT8 Bytes[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthUint16, kRamWindowBase + 0x200, 3, const_cast<UINT8 *>(Bytes)),
            EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Window_.Data() + 0x200, Bytes, sizeof(Bytes)), 0);

  // The last bytes of the window are reachable, one past them is not.
  const UINT64 Last = kRamWindowBase + kRamWindowSize - 8;
  UINT64 Quad = 0x1122334455667788ULL;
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
  EXPECT_EQ(Window_.Data()[0], 0xA3);
  EXPECT_EQ(Window_.Data()[1], 0x00);
  UINT8 Fill = 0x5A;
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthFillUint8, kRamWindowBase + 0x10, 4, &Fill), EFI_SUCCESS);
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
  Window_.Data()[kRamWindowSize - 8] = 0x77;
  for (const Case &C : Cases) {
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    EXPECT_EQ(CpuIo->Mem.Read(CpuIo, C.Width, C.Address, C.Count, Buffer), C.Expected) << std::hex << C.Address;
    EXPECT_EQ(Buffer[0], 0xEE) << "nothing was read for " << std::hex << C.Address;
    EXPECT_EQ(CpuIo->Mem.Write(CpuIo, C.Width, C.Address, C.Count, Buffer), C.Expected) << std::hex << C.Address;
  }
  EXPECT_EQ(Window_.Data()[kRamWindowSize - 8], 0x77) << "a refused write moved nothing";
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, kRamWindowBase, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint8, 0x3F8, 1, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(CpuIo->Io.Write(CpuIo, EfiCpuIoWidthUint8, 0x3F8, 1, Buffer), EFI_UNSUPPORTED);
}

TEST_F(CpuIo2ServiceTest, ReadsTheUartRegisters)
{
  EFI_CPU_IO2_PROTOCOL *CpuIo = Located();
  ASSERT_NE(CpuIo, nullptr);
  UINT8 LineStatus = 0;
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, kUart16550Base + 0x14, 1, &LineStatus), EFI_SUCCESS);
  EXPECT_EQ(LineStatus, 0x60);
}

TEST_F(CpuIo2ServiceTest, MemoryMapShowsTheWindowAndTheUartBesideThePageHeap)
{
  const std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors = Map();
  ASSERT_FALSE(Descriptors.empty());
  bool Window = false;
  bool Uart = false;
  for (size_t Index = 0; Index < Descriptors.size(); Index++) {
    const EFI_MEMORY_DESCRIPTOR &D = Descriptors[Index];
    if (Index > 0) {
      EXPECT_GE(D.PhysicalStart,
                Descriptors[Index - 1].PhysicalStart + Descriptors[Index - 1].NumberOfPages * EFI_PAGE_SIZE)
          << "descriptors in address order without overlap";
    }
    if (D.PhysicalStart == kRamWindowBase) {
      Window = true;
      EXPECT_EQ(D.Type, UINT32(EfiReservedMemoryType));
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

} // namespace
} // namespace Host::Test
