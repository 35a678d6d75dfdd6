// GUID equality and the walk of a device path read from memory of any origin.
#include "UefiData.h"

#include <gtest/gtest.h>

#include <vector>

namespace Host {
namespace {

TEST(UefiDataTest, GuidsAreEqualOnlyInEveryByte)
{
  const EFI_GUID Guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_TRUE(SameGuid(Guid, Guid));
  // Flips one bit in one byte at a time, so a comparison that leaves out any byte of the GUID
  // fails with that byte's index.
  for (size_t Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
    EFI_GUID Other = Guid;
    reinterpret_cast<UINT8 *>(&Other)[Byte] ^= 0x01;
    EXPECT_FALSE(SameGuid(Guid, Other)) << Byte;
  }
}

// One device path and the size expected for it. An Expected of 0 means that the walk found no
// valid end node within Limit.
struct PathCase {
  const char *Name;
  std::vector<UINT8> Bytes;
  size_t Limit; // 0: the bytes' size
  size_t Expected;
};

// A node is a type, a subtype and a 16-bit little-endian length that includes this 4-byte header.
// In NodeThenEnd the first node takes 6 bytes and the end node 4, so the size is 10.
const PathCase kPathCases[] = {
    {"EndNodeAlone", {0x7F, 0xFF, 4, 0}, 0, 4},
    {"NodeThenEnd", {0x01, 0x01, 6, 0, 0, 0, 0x7F, 0xFF, 4, 0}, 0, 10},
    {"InstanceEndIsNoEnd", {0x7F, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 0, 8},
    {"BytesAfterTheEndAreNotCounted", {0x7F, 0xFF, 4, 0, 0xAA, 0xBB}, 0, 4},
    {"NodeShorterThanItsHeader", {0x01, 0x01, 3, 0, 0x7F, 0xFF, 4, 0}, 0, 0},
    {"ZeroLengthNode", {0x01, 0x01, 0, 0, 0x7F, 0xFF, 4, 0}, 0, 0},
    {"NodeReachingPastTheLimit", {0x01, 0x01, 12, 0, 0x7F, 0xFF, 4, 0}, 0, 0},
    {"EndNodeCutByTheLimit", {0x01, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 6, 0},
    {"NoEndWithinTheLimit", {0x01, 0x01, 4, 0, 0x01, 0x01, 4, 0}, 0, 0},
    {"EndingExactlyAtTheLimit", {0x01, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 8, 8},
    {"LimitShorterThanAHeader", {0x7F, 0xFF, 4, 0}, 3, 0},
};

class DevicePathSizeTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathSizeTest, CountsUpToTheEndNodeWithinTheLimit)
{
  const PathCase &Case = GetParam();
  // Zero stands for the whole vector, so a real limit of zero cannot be written in the table.
  const size_t Limit = Case.Limit == 0 ? Case.Bytes.size() : Case.Limit;
  EXPECT_EQ(DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Case.Bytes.data()), Limit),
            Case.Expected);
  // The span overload must agree with the pointer and limit overload on the same bytes.
  EXPECT_EQ(DevicePathSize(std::span<const UINT8>(Case.Bytes.data(), Limit)), Case.Expected);
}

// The names become part of the test names, where googletest takes only letters, digits and
// underscores, so Name must have no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, DevicePathSizeTest, ::testing::ValuesIn(kPathCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Offset is where the walk stops: at the end node when Found is true, otherwise at the node that
// could not be accepted or at the limit.
struct EndCase {
  const char *Name;
  std::vector<UINT8> Bytes;
  size_t Limit; // 0: the bytes' size
  bool FirstInstance;
  size_t Offset;
  bool Found;
};

// The same 14 bytes appear twice: the end of the whole path is at 6 + 4 = 10, while with
// FirstInstance the walk stops at the instance end at 6.
const EndCase kEndCases[] = {
    {"EndNodeAlone", {0x7F, 0xFF, 4, 0}, 0, false, 0, true},
    {"EndOfTheWholePath", {0x01, 0x01, 6, 0, 0, 0, 0x7F, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 0, false, 10, true},
    {"EndOfTheFirstInstance", {0x01, 0x01, 6, 0, 0, 0, 0x7F, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 0, true, 6, true},
    {"InstanceWalkStopsAtTheWholeEndToo", {0x01, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 0, true, 4, true},
    {"StopsAtANodeShorterThanItsHeader", {0x01, 0x01, 4, 0, 0x01, 0x01, 3, 0, 0x7F, 0xFF, 4, 0}, 0, true, 4, false},
    {"StopsAtAShortEndNode", {0x01, 0x01, 4, 0, 0x7F, 0xFF, 2, 0}, 0, false, 4, false},
    {"StopsAtANodePastTheLimit", {0x01, 0x01, 4, 0, 0x01, 0x01, 9, 0, 0x7F, 0xFF, 4, 0}, 0, false, 4, false},
    {"StopsAtAnEndCutByTheLimit", {0x01, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}, 7, true, 4, false},
    {"NoEndWithinTheLimit", {0x01, 0x01, 4, 0, 0x01, 0x01, 4, 0}, 0, true, 8, false},
};

class DevicePathEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(DevicePathEndTest, StopsAtTheEndNodeOrTheFirstBadNode)
{
  const EndCase &Case = GetParam();
  // As in the size test, zero means all of the bytes.
  const size_t Limit = Case.Limit == 0 ? Case.Bytes.size() : Case.Limit;
  const DevicePathEnd End = FindDevicePathEnd(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Case.Bytes.data()),
                                              Limit, Case.FirstInstance);
  EXPECT_EQ(End.Offset, Case.Offset);
  EXPECT_EQ(End.Found, Case.Found);
}

INSTANTIATE_TEST_SUITE_P(Cases, DevicePathEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host
