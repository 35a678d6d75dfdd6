// devices, devtree, openinfo and unload on a two-level tree of fixture controllers: a
// root controller with two children, one of which is itself a bus.
#include "Driver1Test.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the commands that show or unload devices against a small tree built in the constructor.
// One driver puts two children under the root controller, and a second driver binds to the first
// child and adds a grandchild. The tests compare the printed lines with text assembled from the
// same handle numbers, and some add a gap, a loop or an unnamed protocol first. A second fixture
// loads real driver images from files, so that unload has something to remove.
class DevicesTest : public Driver1Test {
protected:
  DevicesTest()
  {
    Root_ = NewController(1);
    Top_ = NewDriver({.Name = u"Top Bus Driver", .Children = 2, .Configuration1 = true, .Diagnostics2 = true});
    Bind(Root_, Top_->Handle());
    Children_ = Top_->ChildrenOf(Root_);
    // This driver consumes the protocol of the fixture children instead of that of the
    // controllers, so it can bind to a child of the first driver. Top_ must be bound before it, or
    // there would be no child to bind to.
    Lower_ = NewDriver(
        {.Name = u"Lower Bus Driver", .Children = 1, .Configuration2 = true, .Consumes = &kFixtureChildIoGuid});
    Bind(Children_[0], Lower_->Handle());
    Grandchild_ = Lower_->ChildrenOf(Children_[0]).at(0);
  }

  // The handle number in hex without padding, the form the commands take as an argument. Dec gives
  // the same number in decimal, as the fixture device names carry it: number 26 is "1A" here and
  // "26" there.
  static std::string Hex(EFI_HANDLE Handle)
  {
    char Text[20];
    std::snprintf(Text, sizeof(Text), "%llX", static_cast<unsigned long long>(HandleToIndex(Handle)));
    return Text;
  }
  static std::string Dec(EFI_HANDLE Handle) { return std::to_string(HandleToIndex(Handle)); }
  static std::string PathText(EFI_HANDLE Handle)
  {
    CHAR16 *Text = DevicePathAsText(GetHandleDevicePath(Handle), TRUE, TRUE);
    std::string Narrowed = Narrow(Text);
    // The path text comes from the pool, so it is copied into a string before it is freed.
    PoolFree(Text);
    return Narrowed;
  }

  EFI_HANDLE Root_ = nullptr;
  // Members are destroyed in reverse order of declaration, so the lower driver goes before the bus
  // driver whose child it is bound to.
  std::unique_ptr<FixtureDriver> Top_;
  std::unique_ptr<FixtureDriver> Lower_;
  std::vector<EFI_HANDLE> Children_;
  EFI_HANDLE Grandchild_ = nullptr;
};

// Right-aligns text, so "A3" at width 4 becomes "  A3". The comparison comes first because the
// sizes are unsigned: a text longer than the width would otherwise wrap to a huge count.
std::string Padded(const std::string &Text, size_t Width)
{
  return std::string(Width > Text.size() ? Width - Text.size() : 0, ' ') + Text;
}

TEST_F(DevicesTest, DevicesListsKindsSupportAndCounts)
{
  EXPECT_EQ(Run({u"devices"}), SHELL_SUCCESS);
  const std::string Text = Out();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the output begins with this heading.
  EXPECT_EQ(Text.rfind("     T   D\r\n     Y C I\r\n     P F A\r\nCTRL E G G #P #D #C  Device Name\r\n"
                       "==== = = = == == === ======",
                       0),
            0u)
      << Text;
  // The row reads as a root with configuration and diagnostics support, 0 parents, 1 driver and 2
  // children, which matches what the constructor built.
  EXPECT_THAT(Text, HasSubstr(Padded(Hex(Root_), 4) + " R X X  0  1   2 Fixture controller " + Dec(Root_) + "\r\n"));
  // A device is named by the driver that manages it; the support columns are its drivers'.
  EXPECT_THAT(Text, HasSubstr(Padded(Hex(Children_[0]), 4) + " B - -  1  1   1 Fixture controller " +
                              Dec(Children_[0]) + "\r\n"));
  EXPECT_THAT(Text,
              HasSubstr(Padded(Hex(Children_[1]), 4) + " D - -  1  0   0 Fixture child " + Dec(Children_[1]) + "\r\n"));
  EXPECT_THAT(Text, HasSubstr(Padded(Hex(Grandchild_), 4) + " D - -  1  0   0 Fixture child " + Dec(Grandchild_)));
  // The drivers themselves are no devices.
  EXPECT_THAT(Text, Not(HasSubstr("Bus Driver")));

  EXPECT_EQ(Run({u"devices", u"-sfo"}), SHELL_SUCCESS);
  const std::string Sfo = Out();
  EXPECT_EQ(Sfo.rfind("ShellCommand,\"devices\"\r\n", 0), 0u) << Sfo;
  // The same root row in the -sfo form: support is shown as Y instead of X, and numbers are quoted
  // without padding.
  EXPECT_THAT(Sfo, HasSubstr("DevicesInfo,\"" + Hex(Root_) +
                             "\",\"R\",\"Y\",\"Y\",\"0\",\"1\",\"2\",\"Fixture controller " + Dec(Root_) + "\"\r\n"));
  EXPECT_THAT(Sfo, HasSubstr("DevicesInfo,\"" + Hex(Children_[0]) + "\",\"B\",\"N\",\"N\",\"1\",\"1\",\"1\","));
}

TEST_F(DevicesTest, DevicesStopsAtABreak)
{
  // The break is raised before the command starts, so the run must notice it while listing and
  // return the aborted status.
  SignalBreak();
  EXPECT_EQ(Run({u"devices"}), SHELL_ABORTED);
}

TEST_F(DevicesTest, DevTreeIndentsEachLevelByTwo)
{
  EXPECT_EQ(Run({u"devtree", Wide(Hex(Root_))}), SHELL_SUCCESS);
  // The order is depth first: the grandchild follows its own parent, before the second child of
  // the root. Leading spaces grow from 1 to 3 to 5.
  EXPECT_THAT(OutLines(), ElementsAre(" Ctrl[" + Number2(Root_) + "] Fixture controller " + Dec(Root_),
                                      "   Ctrl[" + Number2(Children_[0]) + "] Fixture controller " + Dec(Children_[0]),
                                      "     Ctrl[" + Number2(Grandchild_) + "] Fixture child " + Dec(Grandchild_),
                                      "   Ctrl[" + Number2(Children_[1]) + "] Fixture child " + Dec(Children_[1])));

  EXPECT_EQ(Run({u"devtree", u"-d", Wide(Hex(Children_[0]))}), SHELL_SUCCESS);
  EXPECT_THAT(OutLines(), ElementsAre(" Ctrl[" + Number2(Children_[0]) + "] " + PathText(Children_[0]),
                                      "   Ctrl[" + Number2(Grandchild_) + "] " + PathText(Grandchild_)));
  // A driver or an image is no device.
  EXPECT_EQ(Run({u"devtree", Wide(Hex(Top_->Handle()))}), SHELL_SUCCESS);
  // The driver handle exists, so the command succeeds, but it prints no line for it.
  EXPECT_EQ(Out(), "");
}

TEST_F(DevicesTest, DevTreeShowsEveryRootPastAGapInTheNumbers)
{
  UINT32 Marker = 0;
  EFI_HANDLE Gap = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Gap, &kFixtureErrorType, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  // Asking for the number assigns one to this handle. Later gets its own number afterwards, and
  // removing the only protocol of Gap then deletes that handle, leaving a hole below Later.
  HandleToIndex(Gap);
  EFI_HANDLE Later = NewController(7);
  HandleToIndex(Later);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Gap, &kFixtureErrorType, &Marker), EFI_SUCCESS);

  EXPECT_EQ(Run({u"devtree"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_THAT(Text, HasSubstr(" Ctrl[" + Number2(Root_) + "] Fixture controller "));
  EXPECT_THAT(Text, HasSubstr("\r\n     Ctrl[" + Number2(Grandchild_) + "] "));
  // No driver is bound to this controller, so it is shown by its device path instead of a name.
  EXPECT_THAT(Text, HasSubstr(" Ctrl[" + Number2(Later) + "] " + PathText(Later) + "\r\n"));
  // Children are shown under their parents only.
  EXPECT_THAT(Text, Not(HasSubstr("\r\n Ctrl[" + Number2(Children_[0]) + "]")));
}

// Builds a device tree that leads back into itself. Exactly three lines, for the device and its
// two children, show that the walk does not follow the repeated device; without such a stop it
// would never end.
TEST_F(DevicesTest, DevTreeShowsADeviceThatIsItsOwnDescendantOnce)
{
  EFI_HANDLE Looped = NewController(3);
  auto Faulty = NewDriver({.Name = u"Looping Driver", .Children = 2, .LoopingChildren = true});
  Bind(Looped, Faulty->Handle());
  const auto Children = Faulty->ChildrenOf(Looped);
  EXPECT_EQ(Run({u"devtree", Wide(Hex(Looped))}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  ASSERT_EQ(Lines.size(), 3u) << Out();
  EXPECT_EQ(Lines[0], " Ctrl[" + Number2(Looped) + "] Fixture controller " + Dec(Looped));
  EXPECT_EQ(Lines[1], "   Ctrl[" + Number2(Children[0]) + "] Fixture controller " + Dec(Children[0]));
  EXPECT_EQ(Lines[2], "   Ctrl[" + Number2(Children[1]) + "] Fixture child " + Dec(Children[1]));
  // The whole tree walk ends too.
  EXPECT_EQ(Run({u"devtree"}), SHELL_SUCCESS);
}

TEST_F(DevicesTest, OpenInfoListsEveryOpenRecordOfNamedProtocols)
{
  // Protocols without a name are skipped by openinfo, so the fixture protocol is given one to make
  // its records appear.
  ASSERT_EQ(AddRegisteredGuidName(&kFixtureIoGuid, u"FixtureIo", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Run({u"openinfo", Wide(Hex(Root_))}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  char Header[64];
  std::snprintf(Header, sizeof(Header), "Handle %s (%llX)", Number2(Root_).c_str(),
                static_cast<unsigned long long>(reinterpret_cast<UINTN>(Root_)));
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], Header);
  const std::string D = Number2(Top_->Handle());
  const auto Io = std::find(Lines.begin(), Lines.end(), "FixtureIo");
  // Stops the test when the heading is missing, as the lines after Io are read next.
  ASSERT_NE(Io, Lines.end()) << Out();
  EXPECT_THAT(
      std::vector<std::string>(Io + 1, Io + 4),
      ElementsAre("  Drv[" + D + "] Ctrl[" + Number2(Root_) + "] Cnt(01) Driver    Image(Top Bus Driver)",
                  "  Drv[" + D + "] Ctrl[" + Number2(Children_[0]) + "] Cnt(01) Child     Image(Top Bus Driver)",
                  "  Drv[" + D + "] Ctrl[" + Number2(Children_[1]) + "] Cnt(01) Child     Image(Top Bus Driver)"));
  // A handle whose only protocol has no name: the header alone.
  UINT32 Marker = 0;
  EFI_HANDLE Unnamed = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Unnamed, &kFixtureErrorType, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EXPECT_EQ(Run({u"openinfo", Wide(Hex(Unnamed))}), SHELL_SUCCESS);
  EXPECT_EQ(OutLines().size(), 1u) << Out();
  // Marker is a local variable, so its interface is removed before the test ends.
  gBS->UninstallProtocolInterface(Unnamed, &kFixtureErrorType, &Marker);
}

// Covers the seven named values and three that match nothing. 0x03 and 0x18 are made of named
// bits, yet must be unknown, as 0x30 is the only combination with a name.
TEST_F(DevicesTest, OpenAttributesAreNamedOnlyForTheirExactValues)
{
  const struct {
    UINT32 Attributes;
    const char16_t *Name;
  } Cases[] = {{0x01, u"HandProt "}, {0x02, u"GetProt  "}, {0x04, u"TestProt "}, {0x08, u"Child    "},
               {0x10, u"Driver   "}, {0x20, u"Exclusive"}, {0x30, u"DriverEx "}, {0x03, u"Unknown  "},
               {0x18, u"Unknown  "}, {0x00, u"Unknown  "}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(std::u16string(OpenAttributeName(Case.Attributes)), Case.Name) << Case.Attributes;
  }
}

// Driver images loaded from the build's image folder, as the board's own image loads them.
class UnloadTest : public Driver1Test {
protected:
  // Reads the whole file and loads the image from memory, with the board image as its parent, then
  // starts it. EXPECT is used because the ASSERT macros return without a value and cannot stand in
  // a function that returns a handle.
  EFI_HANDLE LoadDriver(const char *File)
  {
    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/" + File, std::ios::binary);
    std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(gBS->LoadImage(FALSE, B().Images().BoardImage(), nullptr, Bytes.data(), Bytes.size(), &Image),
              EFI_SUCCESS);
    EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    return Image;
  }
  // Searches the list of all handles and compares values only. The image is never dereferenced, so
  // the question can also be asked after it has been unloaded.
  static bool Exists(EFI_HANDLE Image)
  {
    EFI_HANDLE *Handles = HandlesWithProtocol(nullptr);
    bool Found = false;
    for (UINTN Index = 0; Handles != nullptr && Handles[Index] != nullptr; Index++) {
      Found = Found || Handles[Index] == Image;
    }
    gBS->FreePool(Handles);
    return Found;
  }
};

TEST_F(UnloadTest, UnloadAsksUnlessToldNotTo)
{
  EFI_HANDLE Image = LoadDriver("BindingDriver.efi");
  const std::u16string Hex = Number(Image);
  const std::string Two = Number2(Image);

  // Declining is not an error: the command returns success, prints no result line and leaves the
  // image loaded, so the same handle can be used for the "y" run.
  Keys("n");
  EXPECT_EQ(Run({u"unload", Hex}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Unload - Handle [" + Two + "].  [y/n]?\r\n"));
  EXPECT_THAT(Out(), Not(HasSubstr("Result")));
  EXPECT_TRUE(Exists(Image));

  Keys("y");
  EXPECT_EQ(Run({u"unload", Hex}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Unload - Handle [" + Two + "] Result Success.\r\n"));
  EXPECT_FALSE(Exists(Image));

  EFI_HANDLE Second = LoadDriver("TestDriver.efi");
  const std::string SecondTwo = Number2(Second);
  // With -n no key is queued and no question may appear, while -v prints details of the image
  // before the result line.
  EXPECT_EQ(Run({u"unload", u"-n", u"-v", Number(Second)}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("TestDriver.so\r\n"));
  EXPECT_THAT(Out(), HasSubstr("\r\nUnload - Handle [" + SecondTwo + "] Result Success.\r\n"));
  EXPECT_THAT(Out(), Not(HasSubstr("[y/n]")));
  EXPECT_FALSE(Exists(Second));
}

// The handle is a valid one from the fixture driver, but it carries no loaded image. The result
// line still appears, with the error in it, and the command reports an invalid parameter.
TEST_F(UnloadTest, AHandleThatIsNoImageIsNotUnloaded)
{
  auto Driver = NewDriver({});
  // A handle that is no image.
  EXPECT_EQ(Run({u"unload", u"-n", Number(Driver->Handle())}), SHELL_INVALID_PARAMETER);
  EXPECT_THAT(Out(), HasSubstr("Unload - Handle [" + Number2(Driver->Handle()) + "] Result Invalid Parameter.\r\n"));
}

} // namespace
} // namespace Host::Test
