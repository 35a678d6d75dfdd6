// The pool guard: a block goes back to the pool once, when its guard's scope ends,
// unless it was released; moves pass the block on and leave nothing to free behind.
#include "Faults.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>

#include <utility>

namespace {

// Judges the guard by the board's pool records instead of by what the guard says, so both a leak
// and an early free show up.
class PoolGuardTest : public Host::Test::FirmwareTest {
protected:
  // The image may hold blocks already, so the tests compare with a count taken at their start.
  size_t PoolBlocks()
  {
    size_t Count = 0;
    for (const Host::Memory::Record &R : B().Memory().RecordsOf(B().Images().CurrentImage())) {
      Count += R.IsPages ? 0 : 1;
    }
    return Count;
  }

  bool Held(const VOID *Block)
  {
    for (const Host::Memory::Record &R : B().Memory().RecordsOf(B().Images().CurrentImage())) {
      if (!R.IsPages && R.Address == (UINT64)(UINTN)Block) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(PoolGuardTest, TheBlockGoesBackWhenTheScopeEnds)
{
  const size_t Before = PoolBlocks();
  VOID *Seen = nullptr;
  {
    // The inner scope makes the guard's destructor run before the checks that follow it.
    POOL_GUARD<CHAR16> Text((CHAR16 *)PoolAllocZeroed(8 * sizeof(CHAR16)));
    ASSERT_TRUE(Text);
    Text[0] = u'A';
    // Keeps the bare address for after the guard is gone; Held compares it without reading the
    // memory.
    Seen = Text.Get();
    EXPECT_TRUE(Held(Seen));
    EXPECT_EQ(PoolBlocks(), Before + 1);
  }
  EXPECT_FALSE(Held(Seen));
  EXPECT_EQ(PoolBlocks(), Before);
  {
    // Neither guard holds a block, so ending their scope must leave the pool count unchanged.
    POOL_GUARD<VOID> Empty;
    EXPECT_FALSE(Empty);
    POOL_GUARD<UINT8> Nothing(nullptr);
  }
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(PoolGuardTest, AReleasedBlockIsTheNewOwnersToFree)
{
  const size_t Before = PoolBlocks();
  UINT8 *Kept = nullptr;
  {
    POOL_GUARD<UINT8> Bytes((UINT8 *)PoolAlloc(16));
    ASSERT_TRUE(Bytes);
    // After the release the guard is empty, so the end of its scope frees nothing and the block
    // has to be freed by hand below.
    Kept = Bytes.Release();
    EXPECT_FALSE(Bytes);
    EXPECT_EQ(Bytes.Get(), nullptr);
  }
  EXPECT_TRUE(Held(Kept));
  PoolFree(Kept);
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(PoolGuardTest, MovesPassTheBlockOnAndResetsFreeWhatWasHeld)
{
  const size_t Before = PoolBlocks();
  {
    POOL_GUARD<UINT8> First((UINT8 *)PoolAlloc(16));
    UINT8 *const Block = First.Get();
    POOL_GUARD<UINT8> Second(std::move(First));
    EXPECT_EQ(First.Get(), nullptr);
    EXPECT_EQ(Second.Get(), Block);

    POOL_GUARD<UINT8> Third((UINT8 *)PoolAlloc(32));
    UINT8 *const Replaced = Third.Get();
    // Third gives its 32-byte block back and takes over the 16-byte one. Second is left empty, so
    // of the two blocks allocated one remains, hence Before + 1.
    Third = std::move(Second);
    EXPECT_FALSE(Held(Replaced));
    EXPECT_EQ(Third.Get(), Block);
    EXPECT_EQ(Second.Get(), nullptr);
    EXPECT_EQ(PoolBlocks(), Before + 1);

    POOL_GUARD<UINT8> &Same = Third;
    // Same is Third under another name, so this is a move onto itself, which must neither free nor
    // lose the block.
    Third = std::move(Same);
    EXPECT_EQ(Third.Get(), Block);

    UINT8 *const Next = (UINT8 *)PoolAlloc(8);
    Third.Reset(Next);
    EXPECT_FALSE(Held(Block));
    EXPECT_TRUE(Held(Next));
    // Resetting to the block already held must keep it. Freeing it first would leave the guard
    // with a dead pointer that it frees again at the end of the scope.
    Third.Reset(Next);
    EXPECT_TRUE(Held(Next));
  }
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(PoolGuardTest, AGrownBlockKeepsItsBytesAndARefusedGrowthKeepsTheBlock)
{
  const size_t Before = PoolBlocks();
  {
    POOL_GUARD<UINT8> Bytes((UINT8 *)PoolAlloc(4));
    ASSERT_TRUE(Bytes);
    for (UINT8 Index = 0; Index < 4; Index++) {
      Bytes[Index] = (UINT8)(0xA0 + Index);
    }
    UINT8 *const Small = Bytes.Get();
    // Sizes are in bytes, old size first. The 4 old bytes move to a new block, the small one is
    // freed and the other 60 bytes read as 0.
    ASSERT_TRUE(Bytes.Grow(4, 64));
    EXPECT_FALSE(Held(Small));
    EXPECT_TRUE(Held(Bytes.Get()));
    EXPECT_EQ(PoolBlocks(), Before + 1);
    for (UINT8 Index = 0; Index < 4; Index++) {
      EXPECT_EQ(Bytes[Index], 0xA0 + Index);
    }
    for (UINTN Index = 4; Index < 64; Index++) {
      EXPECT_EQ(Bytes[Index], 0) << Index;
    }

    UINT8 *const Large = Bytes.Get();
    B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(Bytes.Grow(64, 128));
    // Cleared so that no armed failure can reach the next Grow.
    B().Faults().Clear();
    EXPECT_EQ(Bytes.Get(), Large);
    EXPECT_TRUE(Held(Large));
    EXPECT_EQ(Bytes[3], 0xA3);

    // An empty guard can grow from 0. The size is 16 bytes, so index 7 is the last CHAR16, and the
    // count rises to two because Bytes still holds its block.
    POOL_GUARD<CHAR16> Empty;
    ASSERT_TRUE(Empty.Grow(0, 8 * sizeof(CHAR16)));
    EXPECT_EQ(Empty[7], 0);
    EXPECT_EQ(PoolBlocks(), Before + 2);
  }
  EXPECT_EQ(PoolBlocks(), Before);
}

} // namespace
