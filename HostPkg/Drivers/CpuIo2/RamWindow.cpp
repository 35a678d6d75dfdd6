/*
 * Backs a fixed range of board addresses with anonymous memory mapped at the same process
 * addresses, and registers those bytes as a bus region. Pointer accesses and bus accesses
 * therefore reach the same storage. Construction maps first and claims second, and destruction
 * reverses that.
 */
#include "RamWindow.h"

#include "Board.h"
#include "MmioBus.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace Host {

// The window's bytes as a bus region: accesses are plain loads and stores.
class RamWindow::WindowRegion final : public Region {
public:
  explicit WindowRegion(UINT8 *Data) : Data_(Data) {}
  std::string Name() const override { return "RAM window"; }
  UINT64 Size() const override { return kRamWindowSize; }
  UINT32 MemoryMapType() const override { return EfiReservedMemoryType; }
  bool IsDirectMemory() const override { return true; }
  EFI_STATUS Read(UINT64 Offset, UINT32 Width, UINT64 &Value) override
  {
    // Clears the upper bytes, since the copy fills only Width of them.
    Value = 0;
    std::memcpy(&Value, Data_ + Offset, Width);
    return EFI_SUCCESS;
  }
  EFI_STATUS Write(UINT64 Offset, UINT32 Width, UINT64 Value) override
  {
    std::memcpy(Data_ + Offset, &Value, Width);
    return EFI_SUCCESS;
  }

private:
  UINT8 *Data_;
};

RamWindow::RamWindow(Board &B) : Board_(B)
{
  void *Address = reinterpret_cast<void *>(static_cast<uintptr_t>(kRamWindowBase));
  void *Mapped = mmap(Address, kRamWindowSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
  // elsewhere; that counts as taken.
  if (Mapped == MAP_FAILED || Mapped != Address) {
    const int Error = Mapped == MAP_FAILED ? errno : EEXIST;
    if (Mapped != MAP_FAILED) {
      munmap(Mapped, kRamWindowSize);
    }
    throw std::runtime_error(std::string("the RAM window cannot be mapped at its address: ") + std::strerror(Error));
  }
  Data_ = static_cast<UINT8 *>(Mapped);
  if (!B.Bus().Map(kRamWindowBase, std::make_unique<WindowRegion>(Data_))) {
    // The destructor does not run when a constructor throws, so the mapping is released here.
    munmap(Data_, kRamWindowSize);
    throw std::runtime_error("the RAM window's address range is already taken on the bus");
  }
}

RamWindow::~RamWindow()
{
  // The region leaves the bus before its bytes are unmapped.
  Board_.Bus().Unmap(kRamWindowBase);
  munmap(Data_, kRamWindowSize);
}

} // namespace Host
