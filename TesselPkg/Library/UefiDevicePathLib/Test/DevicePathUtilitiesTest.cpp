// Device-path utilities: accessors, validity limits, size, copies, joins, appended
// nodes, instances, new nodes, a handle's path and file paths.
#include "DevicePathBuilder.h"
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Faults.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// Feeds the device-path utilities byte vectors put together node by node and compares the bytes
// that come back. Paths go in through AsPath; results that are pool blocks mostly come back
// through Take, which copies and frees them. A library assertion does not end the call that raised
// it: it leaves a report, which Assertions hands out once, so a test that provokes one must
// collect it with ExpectReports before it checks the next call. Tests that expect silence end by
// checking that no report is left.
constexpr const char *kUtilitiesReport = "ASSERT [Shell] TesselPkg/Library/UefiDevicePathLib/DevicePathUtilities.cpp(";

class DevicePathUtilitiesTest : public FirmwareTest {
protected:
  // The reports since the last call are from the utilities and have these texts.
  void ExpectReports(const std::vector<std::string> &Texts)
  {
    const std::vector<std::string> Reports = Assertions();
    // The count is settled first because the loop indexes Reports by the positions of Texts. A
    // failed ASSERT only leaves this helper; the calling test goes on.
    ASSERT_EQ(Reports.size(), Texts.size()) << SerialLog();
    for (size_t Index = 0; Index < Texts.size(); Index++) {
      // The prefix stops at the opening parenthesis and the suffix below starts at the closing
      // one, so the source line number between them may change freely, while the file path and the
      // asserted expression must match exactly.
      EXPECT_TRUE(Reports[Index].starts_with(kUtilitiesReport)) << Reports[Index];
      EXPECT_TRUE(Reports[Index].ends_with("): " + Texts[Index])) << Reports[Index];
    }
  }

  // Takes a pool path, returns its bytes and frees it; empty for NULL.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path)
  {
    // Case tables write an expected NULL as {}. It cannot be mistaken for a good path, since even
    // a bare end node has 4 bytes.
    if (Path == NULL) {
      return {};
    }
    // Measured and copied before the block is freed. The size is found by walking to the end node,
    // so Take is only for complete paths, not for single nodes.
    Bytes Out = PathBytes(Path, DevicePathByteSize(Path));
    PoolFree(Path);
    return Out;
  }
};

// The shared nodes are 12, 6 and 8 bytes long and carry no end node. Path appends one to its
// nodes; Cat joins bytes as they are, so its callers add the end nodes themselves.
const Bytes mPciRoot = AcpiNode(0x0A0341D0, 0);
const Bytes mPci = PciNode(0x1C, 2);
const Bytes mFile = FileNode(u"a");
// Gives a handle some protocol other than a device path. It is not const because
// InstallProtocolInterface takes a pointer to a mutable GUID.
EFI_GUID mOtherProtocolGuid = {0x5A1E0C55, 0x0E2B, 0x4C0D, {0x9A, 0x51, 0x3B, 0x77, 0x10, 0x42, 0x6D, 0x01}};

TEST_F(DevicePathUtilitiesTest, AccessorsReadTheNodeHeaderByteWise)
{
  // An odd address: Length is read without alignment.
  Bytes Data = Cat({{0xEE}, Node(0x03, 0x0B, Bytes(0x121 - 4, 0))});
  const VOID *NodePtr = Data.data() + 1;
  EXPECT_EQ(DevicePathType(NodePtr), 0x03);
  EXPECT_EQ(DevicePathSubType(NodePtr), 0x0B);
  // 0x121 is stored as 0x21, 0x01. Both bytes are nonzero, so reading just one of them or swapping
  // them would give another size.
  EXPECT_EQ(DevicePathNodeSize(NodePtr), 0x121u);
  // The step is the node's address plus its Length. Here that is one past the end of Data, so the
  // result may be compared but not read.
  EXPECT_EQ((const UINT8 *)StepDevicePathNode(NodePtr), Data.data() + 1 + 0x121);
  EXPECT_FALSE(IsEndTypeNode(NodePtr));
  EXPECT_FALSE(IsDevicePathEnd(NodePtr));

  struct EndCase {
    Bytes Node;
    bool EndType;
    bool PathEnd;
  };
  // Type 0x7F alone makes an end-type node, whatever the subtype, as the 0x02 row shows. The end
  // of the whole path also needs subtype 0xFF, and 0xFF under type 0x7E counts for nothing.
  const EndCase Cases[] = {
      {EndNode(), true, true},
      {EndInstanceNode(), true, false},
      {RawNode(0x7F, 0x02, 4), true, false},
      {RawNode(0x7E, 0xFF, 4), false, false},
  };
  for (const EndCase &Case : Cases) {
    EXPECT_EQ(IsEndTypeNode(Case.Node.data()), Case.EndType);
    EXPECT_EQ(IsDevicePathEnd(Case.Node.data()), Case.PathEnd);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(DevicePathUtilitiesTest, SetNodeSizeStoresLengthLittleEndianAndRefusesOutOfRange)
{
  struct SizeCase {
    UINTN Length;
    UINT16 Result;
    Bytes Stored;
    // How many assertion reports the call must leave: 0 for an accepted length, 1 for a refused
    // one.
    size_t Reports;
  };
  // Accepted lengths run from 4, the bare header, to 0xFFFF, the most that two bytes hold; both
  // limits and their outer neighbours are tried. 0x1234 must be stored as 0x34, 0x12. A refusal
  // returns 0 and leaves the 0xAA filler in place.
  const SizeCase Cases[] = {
      {4, 4, {0x04, 0x00}, 0}, {0x1234, 0x1234, {0x34, 0x12}, 0}, {0xFFFF, 0xFFFF, {0xFF, 0xFF}, 0},
      {3, 0, {0xAA, 0xAA}, 1}, {0x10000, 0, {0xAA, 0xAA}, 1},
  };
  for (const SizeCase &Case : Cases) {
    Bytes Header = {1, 1, 0xAA, 0xAA};
    EXPECT_EQ(SetDevicePathNodeSize(Header.data(), Case.Length), Case.Result) << Case.Length;
    EXPECT_EQ(Bytes(Header.begin() + 2, Header.end()), Case.Stored) << Case.Length;
    // Builds Case.Reports copies of the text, so an accepted length expects an empty list and
    // thereby checks for silence too. The text is the asserted expression after macro expansion,
    // which is why the limit is spelled 0x00010000.
    ExpectReports(std::vector<std::string>(Case.Reports,
                                           "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)"));
  }
}

TEST_F(DevicePathUtilitiesTest, AccessorsAssertOnNullNode)
{
  // Wrapped in lambdas because the accessors return different types. Each must come back from the
  // failed assertion with 0, NULL or FALSE instead of reading through the null pointer.
  const std::vector<std::function<void()>> Calls = {
      [] { EXPECT_EQ(DevicePathType(nullptr), 0); },      [] { EXPECT_EQ(DevicePathSubType(nullptr), 0); },
      [] { EXPECT_EQ(DevicePathNodeSize(nullptr), 0u); }, [] { EXPECT_EQ(StepDevicePathNode(nullptr), nullptr); },
      [] { EXPECT_FALSE(IsEndTypeNode(nullptr)); },       [] { EXPECT_FALSE(IsDevicePathEnd(nullptr)); },
      [] { EXPECT_EQ(WriteEndNode(nullptr), nullptr); },
  };
  for (const auto &Call : Calls) {
    Call();
    // Exactly one report per call: an accessor built on another must not assert a second time.
    // Collecting it here also empties the list for the next call.
    ExpectReports({"Node != ((void *) 0)"});
  }
}

TEST_F(DevicePathUtilitiesTest, WriteEndNodeWritesTheTemplate)
{
  // One filler byte on each side of the four written shows that neither neighbour is touched; the
  // node also starts at an odd offset.
  Bytes Data(6, 0xAA);
  EXPECT_EQ(WriteEndNode(Data.data() + 1), Data.data() + 1);
  EXPECT_EQ(Data, (Bytes{0xAA, 0x7F, 0xFF, 0x04, 0x00, 0xAA}));
}

TEST_F(DevicePathUtilitiesTest, WellFormedChecksLengthsBoundsAndFileNames)
{
  struct WellFormedCase {
    const char *Name;
    Bytes Path;
    // Size of the buffer in bytes; 0 means no bound.
    UINTN MaxSize;
    bool Expected;
  };
  // 12 + 6 + 4 = 22 bytes, so the tight bounds in the table are 22, which passes, and 21, which
  // fails.
  const Bytes Two = Path({mPciRoot, mPci});
  // An end node must be exactly 4 bytes long, whereas another node may have any length from 4 up
  // that fits the bound. Only the file name node (type 4, subtype 4) has its contents checked: it
  // needs a terminated name, so a bare header fails, while the same unterminated text under
  // subtype 3 passes.
  const WellFormedCase Cases[] = {
      {"end node alone", EndNode(), 0, true},
      {"end node alone, bound 4", EndNode(), 4, true},
      {"bound 1", EndNode(), 1, false},
      {"bound 3", EndNode(), 3, false},
      {"bound 4 with a node", Two, 4, false},
      {"bound exactly the size", Two, Two.size(), true},
      {"bound one short", Two, Two.size() - 1, false},
      {"no bound", Two, 0, true},
      {"end node of length 5", Cat({mPci, RawNode(0x7F, 0xFF, 5), {0}}), 0, false},
      {"end node of length 3", Cat({mPci, RawNode(0x7F, 0xFF, 3)}), 0, false},
      {"node of length 0", Cat({RawNode(1, 1, 0), EndNode()}), 0, false},
      {"node of length 3", Cat({RawNode(1, 1, 3), EndNode()}), 0, false},
      {"header-only node", Path({Node(1, 0x55)}), 0, true},
      {"instances", Cat({mPciRoot, EndInstanceNode(), mPci, EndNode()}), 0, true},
      {"file name terminated", Path({mFile}), 0, true},
      {"file name not terminated", Path({Node(4, 4, Utf16(u"ab", false))}), 0, false},
      {"file node of 4 bytes", Path({Node(4, 4)}), 0, false},
      {"vendor name not checked", Path({Node(4, 3, Utf16(u"ab", false))}), 0, true},
  };
  for (const WellFormedCase &Case : Cases) {
    EXPECT_EQ(IsDevicePathWellFormed(AsPath(Case.Path), Case.MaxSize), Case.Expected) << Case.Name;
  }
  EXPECT_FALSE(IsDevicePathWellFormed(nullptr, 0));
}

TEST_F(DevicePathUtilitiesTest, WellFormedStopsAtTheBoundBeforeReadingFurther)
{
  // The bytes after the bound are never read: the buffer ends where the bound does.
  const Bytes Full = Path({mPciRoot, mPci});
  // Sizes 4 to 21 of a 22-byte path. Even 12 and 18, which stop exactly between two nodes, must
  // fail because the end node is not complete within the bound.
  for (UINTN Size = 4; Size < Full.size(); Size++) {
    // A vector of exactly Size bytes rather than a view into Full, so that a read past the bound
    // also leaves the allocation, where a memory checker can notice it.
    std::vector<UINT8> Exact(Full.begin(), Full.begin() + (long)Size);
    EXPECT_FALSE(IsDevicePathWellFormed(AsPath(Exact), Size)) << Size;
  }
}

TEST_F(DevicePathUtilitiesTest, ByteSizeCountsEveryInstanceAndRejectsMalformedPaths)
{
  struct SizeCase {
    const char *Name;
    Bytes Path;
    UINTN Expected;
  };
  // Separators and the final end node count as well: two instances give 12 + 4 + 6 + 4 = 26. 0
  // stands for failure, which no valid path can produce. The long end node is refused although its
  // 8 bytes are all there.
  const SizeCase Cases[] = {
      {"end node", EndNode(), 4},
      {"two nodes", Path({mPciRoot, mPci}), 12 + 6 + 4},
      {"two instances", Cat({mPciRoot, EndInstanceNode(), mPci, EndNode()}), 12 + 4 + 6 + 4},
      {"zero-length node", Cat({RawNode(1, 1, 0), EndNode()}), 0},
      {"long end node", Cat({RawNode(0x7F, 0xFF, 8), Bytes(4)}), 0},
  };
  for (const SizeCase &Case : Cases) {
    EXPECT_EQ(DevicePathByteSize(AsPath(Case.Path)), Case.Expected) << Case.Name;
  }
  EXPECT_EQ(DevicePathByteSize(nullptr), 0u);
}

TEST_F(DevicePathUtilitiesTest, CloneCopiesExactlyThePath)
{
  const Bytes Cases[] = {EndNode(), Path({mPciRoot, mPci}), Cat({mPciRoot, EndInstanceNode(), mPci, EndNode()})};
  for (const Bytes &Case : Cases) {
    // Trailing bytes after the end node are not copied.
    Bytes Padded = Cat({Case, {0x11, 0x22}});
    EXPECT_EQ(Take(CloneDevicePath(AsPath(Padded))), Case);
  }
  EXPECT_EQ(CloneDevicePath(nullptr), nullptr);
  const Bytes Broken = Cat({RawNode(1, 1, 2), EndNode()});
  EXPECT_EQ(CloneDevicePath(AsPath(Broken)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, JoinPutsTheSecondPathInPlaceOfTheFirstEndNode)
{
  // The inputs are pointers so that a row can pass NULL, which differs from a path holding only an
  // end node. An empty Expected means the join must return NULL.
  struct JoinCase {
    const char *Name;
    const Bytes *First;
    const Bytes *Second;
    Bytes Expected;
  };
  const Bytes A = Path({mPciRoot});
  const Bytes B = Path({mPci, mFile});
  const Bytes Multi = Cat({mPciRoot, EndInstanceNode(), mPciRoot, EndNode()});
  const Bytes Broken = Cat({RawNode(1, 1, 0), EndNode()});
  const Bytes End = EndNode();
  // Only the last end node of the first path gives way. With Multi the separator after the first
  // instance stays, and the nodes of B extend the second instance alone. A NULL side adds nothing,
  // so two NULLs still give a valid path, the bare end node, and not NULL.
  const JoinCase Cases[] = {
      {"both", &A, &B, Path({mPciRoot, mPci, mFile})},
      {"first NULL", nullptr, &B, B},
      {"second NULL", &A, nullptr, A},
      {"both NULL", nullptr, nullptr, EndNode()},
      {"empty first", &End, &B, B},
      {"multi-instance first", &Multi, &B, Cat({mPciRoot, EndInstanceNode(), mPciRoot, mPci, mFile, EndNode()})},
      {"malformed first", &Broken, &B, {}},
      {"malformed second", &A, &Broken, {}},
  };
  for (const JoinCase &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePaths(Case.First != nullptr ? AsPath(*Case.First) : nullptr,
                                                       Case.Second != nullptr ? AsPath(*Case.Second) : nullptr);
    // Compared with NULL before Take, which frees the block and hides a NULL behind an empty
    // vector.
    EXPECT_EQ(Joined == nullptr, Case.Expected.empty()) << Case.Name;
    EXPECT_EQ(Take(Joined), Case.Expected) << Case.Name;
  }
}

TEST_F(DevicePathUtilitiesTest, AppendNodeAddsOneNodeBeforeTheEnd)
{
  struct AppendCase {
    const char *Name;
    const Bytes *Path;
    const Bytes *Node;
    Bytes Expected;
  };
  const Bytes A = Path({mPciRoot});
  const Bytes Broken = Cat({RawNode(1, 1, 0), EndNode()});
  // Only the node's own Length bytes are taken.
  const Bytes PciWithTail = Cat({mPci, {0x99, 0x99}});
  // A NULL node turns the append into a copy of the path, and a NULL path counts as an empty one.
  // Only the malformed path has an empty expectation, which is how Take shows NULL.
  const AppendCase Cases[] = {
      {"node to path", &A, &PciWithTail, Path({mPciRoot, mPci})},
      {"node to NULL", nullptr, &mPci, Path({mPci})},
      {"NULL node", &A, nullptr, A},
      {"both NULL", nullptr, nullptr, EndNode()},
      {"malformed path", &Broken, &mPci, {}},
  };
  for (const AppendCase &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Result = AppendNodeToDevicePath(Case.Path != nullptr ? AsPath(*Case.Path) : nullptr,
                                                              Case.Node != nullptr ? AsPath(*Case.Node) : nullptr);
    EXPECT_EQ(Take(Result), Case.Expected) << Case.Name;
  }
}

TEST_F(DevicePathUtilitiesTest, TakeNextInstanceWalksEachInstanceThenEnds)
{
  const Bytes InstanceA = Cat({mPciRoot, mPci});
  const Bytes InstanceB = Cat({mFile});
  // Writable, unlike the inputs of the other tests, because the walk takes a mutable path. Layout:
  // 18 bytes of InstanceA, a 4-byte separator, 8 bytes of InstanceB and the end node, 34 in all.
  Bytes Multi = Cat({InstanceA, EndInstanceNode(), InstanceB, EndNode()});
  const Bytes Original = Multi;
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Multi.data();

  struct Step {
    Bytes Instance;
    UINTN Size;
    const UINT8 *CursorAfter;
  };
  // The first call returns 18 + 4 = 22 bytes, closed by an end node of its own, and moves the
  // cursor to offset 22, past the separator. The second returns 8 + 4 = 12 bytes and sets the
  // cursor to NULL, as nothing follows. A call on that NULL cursor gives NULL and size 0, which is
  // how a caller's loop ends.
  const Step Steps[] = {
      {Cat({InstanceA, EndNode()}), InstanceA.size() + 4, Multi.data() + InstanceA.size() + 4},
      {Cat({InstanceB, EndNode()}), InstanceB.size() + 4, nullptr},
      {{}, 0, nullptr},
  };
  for (const Step &Expected : Steps) {
    // A value that no step expects, so a Size left unwritten shows up, above all in the last step,
    // where 0 is due.
    UINTN Size = 0xDEAD;
    EXPECT_EQ(Take(TakeNextPathInstance(&Cursor, &Size)), Expected.Instance);
    EXPECT_EQ(Size, Expected.Size);
    EXPECT_EQ((const UINT8 *)Cursor, Expected.CursorAfter);
  }
  // The separators are put back.
  EXPECT_EQ(Multi, Original);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(DevicePathUtilitiesTest, TakeNextInstanceRefusesBadArguments)
{
  UINTN Size = 0xDEAD;
  EXPECT_EQ(TakeNextPathInstance(nullptr, &Size), nullptr);
  EXPECT_EQ(Size, 0u);

  Bytes Broken = Cat({RawNode(1, 1, 0), EndNode()});
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Broken.data();
  Size = 0xDEAD;
  EXPECT_EQ(TakeNextPathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ((UINT8 *)Cursor, Broken.data());
  // Unlike a NULL cursor argument, which sets Size to 0, a malformed path leaves both Size and the
  // cursor as they were. The returned NULL is the only sign of the failure.
  EXPECT_EQ(Size, 0xDEADu);
  EXPECT_TRUE(Assertions().empty());

  Bytes Good = Path({mPci});
  Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Good.data();
  EXPECT_EQ(TakeNextPathInstance(&Cursor, nullptr), nullptr);
  ExpectReports({"Size != ((void *) 0)"});
}

TEST_F(DevicePathUtilitiesTest, MakeNodeGivesAZeroFilledNodeOfTheLength)
{
  struct MakeCase {
    UINT16 Length;
    Bytes Expected;
  };
  // Lengths below the 4-byte header give NULL. Length 7 gives the header and three zero bytes of
  // data.
  const MakeCase Cases[] = {
      {3, {}},
      {0, {}},
      {4, {0x03, 0x0B, 0x04, 0x00}},
      {7, {0x03, 0x0B, 0x07, 0x00, 0, 0, 0}},
  };
  for (const MakeCase &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Made = MakeDevicePathNode(0x03, 0x0B, Case.Length);
    EXPECT_EQ(Made == nullptr, Case.Expected.empty()) << Case.Length;
    if (Made != nullptr) {
      // Read with the known length and not through Take: a lone node has no end node after it, so
      // measuring it as a path would run off the block.
      EXPECT_EQ(PathBytes(Made, Case.Length), Case.Expected);
      PoolFree(Made);
    }
  }
}

TEST_F(DevicePathUtilitiesTest, BuildFilePathJoinsTheDevicePathAndTheName)
{
  EFI_DEVICE_PATH_PROTOCOL *Bare = BuildFileDevicePath(nullptr, u"a");
  ASSERT_NE(Bare, nullptr);
  // A file node of 4 + 2 * 2 = 8 bytes, the name counted with its terminator, and the 4-byte end
  // node.
  EXPECT_EQ(DevicePathByteSize(Bare), 12u);
  EXPECT_EQ(Take(Bare), (Bytes{0x04, 0x04, 0x08, 0x00, 'a', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00}));

  const Bytes DevicePath = Path({mPciRoot, mPci});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                           (VOID *)DevicePath.data()),
            EFI_SUCCESS);
  // The very pointer installed comes back, not a copy, so DevicePath must stay alive as long as
  // the handle is used.
  EXPECT_EQ((const UINT8 *)GetHandleDevicePath(Handle), DevicePath.data());
  EXPECT_EQ(Take(BuildFileDevicePath(Handle, u"\\EFI\\x.efi")), Path({mPciRoot, mPci, FileNode(u"\\EFI\\x.efi")}));

  // A handle without a device path contributes nothing.
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Other, &mOtherProtocolGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetHandleDevicePath(Other), nullptr);
  EXPECT_EQ(Take(BuildFileDevicePath(Other, u"b")), Path({FileNode(u"b")}));
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(DevicePathUtilitiesTest, BuildFilePathRefusesANameTooLongForANode)
{
  // The node would need a Length of 0x10000.
  std::u16string Name(0xFFFC / 2 - 1, u'n');
  // 0xFFFC / 2 - 1 = 32765 characters; with the terminator they take 0xFFFC bytes, and the 4-byte
  // header brings the node to 0x10000, one more than Length can hold.
  EXPECT_EQ(BuildFileDevicePath(nullptr, Name.c_str()), nullptr);
  Name.pop_back();
  EFI_DEVICE_PATH_PROTOCOL *Longest = BuildFileDevicePath(nullptr, Name.c_str());
  ASSERT_NE(Longest, nullptr);
  // One character fewer gives 0xFFFA + 4 = 0xFFFE. Names grow in steps of two bytes, so this is
  // the largest file node there can be.
  EXPECT_EQ(DevicePathNodeSize(Longest), 0xFFFEu);
  PoolFree(Longest);
}

TEST_F(DevicePathUtilitiesTest, ConstructorsReturnNullWhenPoolRunsOut)
{
  const Bytes A = Path({mPciRoot});
  const Bytes Second = Path({mPci});
  const std::vector<std::pair<const char *, std::function<EFI_DEVICE_PATH_PROTOCOL *()>>> Calls = {
      {"clone", [&] { return CloneDevicePath(AsPath(A)); }},
      {"join", [&] { return JoinDevicePaths(AsPath(A), AsPath(Second)); }},
      {"append node", [&] { return AppendNodeToDevicePath(AsPath(A), AsPath(mPci)); }},
      {"make node", [] { return MakeDevicePathNode(1, 1, 6); }},
      {"file path", [] { return BuildFileDevicePath(nullptr, u"a"); }},
  };
  for (const auto &[Name, Call] : Calls) {
    // Armed afresh for each constructor, so that its first pool allocation is the one that fails.
    B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Call(), nullptr) << Name;
    B().Faults().Clear();
  }
  // The second allocation of an append (the joined path) fails: the temporary is freed.
  B().Faults().Arm("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AppendNodeToDevicePath(AsPath(A), AsPath(mPci)), nullptr);
  B().Faults().Clear();
  // Running out of pool is told by the NULL result alone, without an assertion.
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
