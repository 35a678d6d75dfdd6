// Binding to the shell protocol found on the image or elsewhere, the fallback to the
// older environment and per-image interfaces, and unbinding.
#include "ShellTest.h"

#include "Faults.h"

#include <Library/FileHandleLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace Host::Test {
namespace {

// Checks what InitShellAccess binds when different sets of shell protocols are installed, and that
// unbinding drops it again. A table row says what to install; the fixture constructor installs it
// before the test body binds, and two parameterised tests run over the rows. Further fixtures
// cover a nested shell, the logged status and a failing handle search. The bindings are globals
// such as mShellProtocol and mFileFunctions, so the tests read them after the call that changes
// them.
enum class Where { None, Image, OtherHandle };

// The Binds flags tell which globals end up set, and they do not follow from Expected: an older
// environment without its interface stays bound although binding returns EFI_NOT_FOUND.
struct BindingCase {
  const char *Name;
  ShellTestOptions Options;
  Where Environment;      // older environment interface
  bool EnvironmentSigned; // with the right signature GUID
  bool Interface;         // older per-image interface
  EFI_STATUS Expected;
  bool BindsShell;
  bool BindsParameters;
  bool BindsLegacy;
};

// Leaves out both the shell and its parameters, so that a test using it can find just the older
// interfaces it adds itself.
constexpr ShellTestOptions kNoShell = {.InstallShell = false, .InstallParameters = false};

// The last three flags are shell, parameters and older environment. When both generations are
// installed, the older one stays unbound, and a shell without parameters is still a success.
const BindingCase kBindingCases[] = {
    {"ShellOnImage", {}, Where::None, false, false, EFI_SUCCESS, true, true, false},
    {"ShellElsewhere", {.ShellOnImage = false}, Where::None, false, false, EFI_SUCCESS, true, true, false},
    {"ShellWithoutParameters",
     {.InstallParameters = false},
     Where::None,
     false,
     false,
     EFI_SUCCESS,
     true,
     false,
     false},
    {"ShellPreferredOverLegacy", {}, Where::Image, true, true, EFI_SUCCESS, true, true, false},
    {"NothingAtAll", kNoShell, Where::None, false, false, EFI_NOT_FOUND, false, false, false},
    {"LegacyOnImage", kNoShell, Where::Image, true, true, EFI_SUCCESS, false, false, true},
    {"LegacyOnOtherHandle", kNoShell, Where::OtherHandle, true, true, EFI_SUCCESS, false, false, true},
    {"LegacyWithWrongSignature", kNoShell, Where::Image, false, true, EFI_NOT_FOUND, false, false, false},
    {"LegacyElsewhereWithWrongSignature", kNoShell, Where::OtherHandle, false, true, EFI_NOT_FOUND, false, false,
     false},
    {"LegacyEnvironmentWithoutInterface", kNoShell, Where::Image, true, false, EFI_NOT_FOUND, false, false, true},
    {"LegacyInterfaceWithoutEnvironment", kNoShell, Where::None, false, true, EFI_NOT_FOUND, false, false, false},
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// messages instead of its bytes.
void PrintTo(const BindingCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellBindingTest : public ShellTest, public ::testing::WithParamInterface<BindingCase> {
protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam can already choose
  // the options for the base class.
  ShellBindingTest() : ShellTest(GetParam().Options)
  {
    const BindingCase &Case = GetParam();
    Environment_.SignatureGuid = gLegacyShellEnvironmentSignatureGuid;
    if (!Case.EnvironmentSigned) {
      // One flipped bit is enough to make the GUID unequal while the interface itself remains
      // installed.
      Environment_.SignatureGuid.Data1 ^= 1;
    }
    if (Case.Environment != Where::None) {
      // A null handle makes the install call create a new handle and store it here, which gives
      // the environment a place apart from the image.
      EnvironmentHandle_ = Case.Environment == Where::Image ? gImageHandle : nullptr;
      EXPECT_EQ(Bs()->InstallProtocolInterface(&EnvironmentHandle_, &gLegacyShellEnvironmentGuid, EFI_NATIVE_INTERFACE,
                                               &Environment_),
                EFI_SUCCESS);
    }
    if (Case.Interface) {
      // The install call takes the address of a handle, so a copy keeps gImageHandle itself out of
      // its reach.
      EFI_HANDLE Image = gImageHandle;
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellInterfaceGuid, EFI_NATIVE_INTERFACE, &Interface_),
                EFI_SUCCESS);
    }
  }

  LEGACY_SHELL_ENVIRONMENT Environment_{};
  LEGACY_SHELL_INTERFACE Interface_{};
  EFI_HANDLE EnvironmentHandle_ = nullptr;
};

TEST_P(ShellBindingTest, BindsWhatIsThereAndFillsTheFileTable)
{
  const BindingCase &Case = GetParam();
  EXPECT_EQ(InitShellAccess(), Case.Expected);
  EXPECT_EQ(mShellProtocol, Case.BindsShell ? &Shell() : nullptr);
  EXPECT_EQ(mShellParameters, Case.BindsParameters ? &Parameters() : nullptr);
  EXPECT_EQ(mEfiShellEnvironment2, Case.BindsLegacy ? &Environment_ : nullptr);
  if (Case.BindsLegacy) {
    // Null stands for an environment found on the image; a handle is recorded when it was found
    // elsewhere.
    EXPECT_EQ(mLegacyEnvironmentHandle, Case.Environment == Where::OtherHandle ? EnvironmentHandle_ : nullptr);
  }
  if (Case.Expected != EFI_SUCCESS) {
    return;
  }
  // The file table follows the binding: it holds the shell protocol's own functions, or else the
  // library's functions for file handles.
  if (Case.BindsShell) {
    EXPECT_EQ(mFileFunctions.ReadFile, Shell().ReadFile);
    EXPECT_EQ(mFileFunctions.CloseFile, Shell().CloseFile);
    EXPECT_EQ(mFileFunctions.GetFileSize, Shell().GetFileSize);
  } else {
    EXPECT_EQ(mEfiShellInterface, &Interface_);
    EXPECT_EQ(mFileFunctions.ReadFile, &ReadFile);
    EXPECT_EQ(mFileFunctions.CloseFile, &ReleaseFileHandle);
    EXPECT_EQ(mFileFunctions.GetFileSize, &GetFileSize);
  }
}

TEST_P(ShellBindingTest, UnbindingClearsEveryBindingButKeepsTheFileTable)
{
  InitShellAccess();
  // A copy is needed because the table is a global; compared with itself after unbinding, it would
  // show no change.
  const SHELL_FILE_FUNCTIONS Before = mFileFunctions;
  EXPECT_EQ(UnbindShellAccess(gImageHandle), EFI_SUCCESS);
  EXPECT_EQ(mShellProtocol, nullptr);
  EXPECT_EQ(mShellParameters, nullptr);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
  EXPECT_EQ(mEfiShellInterface, nullptr);
  EXPECT_EQ(mFileFunctions.ReadFile, Before.ReadFile);
  // Binding again finds the same.
  EXPECT_EQ(InitShellAccess(), GetParam().Expected);
  EXPECT_EQ(mShellProtocol, GetParam().BindsShell ? &Shell() : nullptr);
}

// The row names become part of the test names, so GoogleTest needs them unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, ShellBindingTest, ::testing::ValuesIn(kBindingCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

class ShellRebindingTest : public ShellTest {};

TEST_F(ShellRebindingTest, TheShellOnTheImageWinsOverAnotherShell)
{
  // A nested shell: the outer shell's protocol sits on another handle.
  EFI_SHELL_PROTOCOL Outer = Shell();
  EFI_HANDLE OuterHandle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&OuterHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Outer),
            EFI_SUCCESS);
  // The second round binds again with no unbinding in between and must still choose the image's
  // shell.
  for (int Round = 0; Round < 2; Round++) {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(mShellProtocol, &Shell());
  }
  // With the image's shell gone, the same call has to fall back to the one on the other handle.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(gImageHandle, &gEfiShellProtocolGuid, &Shell()), EFI_SUCCESS);
  EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  EXPECT_EQ(mShellProtocol, &Outer);
  // Outer is a local variable, so the binding and the installed interface both have to go before
  // the function returns.
  UnbindShellAccess(gImageHandle);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(OuterHandle, &gEfiShellProtocolGuid, &Outer), EFI_SUCCESS);
}

class ShellUnboundTest : public ShellTest {
protected:
  ShellUnboundTest() : ShellTest(kNoShell) {}
};

TEST_F(ShellUnboundTest, FailedBindingLogsTheLookupStatus)
{
  EXPECT_EQ(InitShellAccess(), EFI_NOT_FOUND);
  // 14 is the code of EFI_NOT_FOUND, logged here in eight hex digits without the high bit that
  // marks an error.
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("Status: 0x0000000E\r\n"));
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// The environment sits on a handle of its own and the interface on the image, so a look at the
// image alone misses the environment and the other handles must be searched.
class ShellLegacySearchTest : public ShellTest {
protected:
  ShellLegacySearchTest() : ShellTest(kNoShell)
  {
    Environment_.SignatureGuid = gLegacyShellEnvironmentSignatureGuid;
    EXPECT_EQ(
        Bs()->InstallProtocolInterface(&Holder_, &gLegacyShellEnvironmentGuid, EFI_NATIVE_INTERFACE, &Environment_),
        EFI_SUCCESS);
    EFI_HANDLE Image = gImageHandle;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellInterfaceGuid, EFI_NATIVE_INTERFACE, &Interface_),
              EFI_SUCCESS);
  }

  LEGACY_SHELL_ENVIRONMENT Environment_{};
  LEGACY_SHELL_INTERFACE Interface_{};
  EFI_HANDLE Holder_ = nullptr;
};

TEST_F(ShellLegacySearchTest, HandleBufferThatCannotBeHadFailsTheSearch)
{
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // The search needs a pool buffer for the handles; when that fails, its status comes back
  // directly and nothing is bound.
  EXPECT_EQ(FindLegacyShellEnvironment(gImageHandle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // Here the caller gets EFI_NOT_FOUND although the search failed for lack of memory; the log line
  // below carries the real cause, 9 for EFI_OUT_OF_RESOURCES.
  EXPECT_EQ(InitShellAccess(), EFI_NOT_FOUND);
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("Status: 0x00000009\r\n"));
  B().Faults().Clear();
  // The same call now succeeds, so the failed attempts left nothing behind that blocks a later
  // one.
  EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, &Environment_);
  EXPECT_EQ(mLegacyEnvironmentHandle, Holder_);
  // Unbinding closes it on the handle it was found on.
  EXPECT_EQ(UnbindShellAccess(gImageHandle), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);

  // Moved onto the image, it is found there and closed there.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Holder_, &gLegacyShellEnvironmentGuid, &Environment_), EFI_SUCCESS);
  EFI_HANDLE Image = gImageHandle;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellEnvironmentGuid, EFI_NATIVE_INTERFACE, &Environment_),
            EFI_SUCCESS);
  EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  EXPECT_EQ(mLegacyEnvironmentHandle, nullptr);
  EXPECT_EQ(UnbindShellAccess(gImageHandle), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
}

} // namespace
} // namespace Host::Test
