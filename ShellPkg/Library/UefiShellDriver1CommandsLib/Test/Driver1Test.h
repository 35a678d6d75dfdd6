// The Driver1 commands under the test shell: the library's constructor run as the shell
// image runs it, the shell's own device names, scripted keys for prompts, and a fixture
// driver whose controllers, children, names, configuration and diagnostics protocols a
// test chooses. Every call the driver receives is logged.
#pragma once

#include "ConsoleCommandTest.h"
#include "Faults.h"
#include "ShellProtocol.h"
#include "UefiShellDriver1CommandsLib.h"

#include <Library/HandleParsingLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace Host::Test {

// Keeps one character for each code unit, so positions stay the same; anything outside ASCII turns
// into '?'. A CHAR16 pointer passed here is converted to a string first and so must not be null.
inline std::string Narrow(const std::u16string &Text)
{
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? char(C) : '?';
  }
  return Out;
}

// Widens each char by itself without decoding, so it is meant for ASCII text only.
inline std::u16string Wide(const std::string &Text)
{
  return std::u16string(Text.begin(), Text.end());
}

// The protocol a fixture controller carries, and the one its children carry.
inline constexpr EFI_GUID kFixtureIoGuid = {
    0x6C1D0E57, 0x3B2A, 0x4F19, {0x9D, 0x2E, 0x71, 0x0A, 0x55, 0xC3, 0x18, 0x42}};
// Differs from the controllers' GUID, so a driver with the default Consumes does not bind the
// children of another fixture driver. A driver that should bind them has to set Consumes to this
// one.
inline constexpr EFI_GUID kFixtureChildIoGuid = {
    0x6C1D0E58, 0x3B2A, 0x4F19, {0x9D, 0x2E, 0x71, 0x0A, 0x55, 0xC3, 0x18, 0x42}};
inline constexpr EFI_GUID kFixtureErrorType = {
    0x6C1D0E59, 0x3B2A, 0x4F19, {0x9D, 0x2E, 0x71, 0x0A, 0x55, 0xC3, 0x18, 0x42}};

// A device path of one vendor node (Number tells controllers apart), or a parent's path
// with one controller node.
inline std::vector<UINT8> VendorPath(UINT8 Number)
{
  // The node length, low byte first, is 21: 4 bytes of header, 16 of GUID and 1 for the number.
  std::vector<UINT8> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 21, 0};
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&kFixtureIoGuid);
  Path.insert(Path.end(), Guid, Guid + sizeof(EFI_GUID));
  Path.push_back(Number);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

inline std::vector<UINT8> ChildPath(const std::vector<UINT8> &Parent, UINT32 Number)
{
  // Drops the parent's end node, which is 4 bytes long, so that the new node can follow; Parent
  // has to be a complete path that ends in one.
  std::vector<UINT8> Path(Parent.begin(), Parent.end() - 4);
  // Length 8 is 4 bytes of header and 4 for the controller number.
  Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0});
  // Writes the number low byte first, as device paths store it: 0x0102 becomes 02 01 00 00.
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Path.push_back(UINT8(Number >> Shift));
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// A driver of the driver model with the protocols a test asks for.
class FixtureDriver {
public:
  // Copied into the driver. The version and the four protocol switches take effect only in the
  // constructor; the other fields are read at each call and can be changed later through
  // Settings().
  struct Options {
    std::u16string Name = u"Fixture Driver";
    UINT32 Version = 0x10;
    // Children made on each controller: a bus driver when above 0.
    unsigned Children = 0;
    bool Configuration1 = false;
    bool Configuration2 = false;
    bool Diagnostics1 = false;
    bool Diagnostics2 = false;
    // Returned by both diagnostics protocols; the result buffer is filled in even when this is an
    // error.
    EFI_STATUS DiagnosticsStatus = EFI_SUCCESS;
    // The first child of each controller also becomes its controller's parent.
    bool LoopingChildren = false;
    // The protocol of the controllers it drives: fixture controllers, or fixture children.
    const EFI_GUID *Consumes = &kFixtureIoGuid;
  };

  explicit FixtureDriver(const Options &Settings) : Options_(Settings)
  {
    Binding_ = {{Supported, Start, Stop, Settings.Version, nullptr, nullptr}, this};
    // Handle_ is still null here, so this call creates the driver's handle; the later installs add
    // to it.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle_, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding_.Protocol),
              EFI_SUCCESS);
    // The handle is known only after the first install. The database keeps the address of the
    // protocol, so filling it in afterwards is enough, as long as it is done before anything
    // connects the driver.
    Binding_.Protocol.ImageHandle = Binding_.Protocol.DriverBindingHandle = Handle_;
    Name_ = {{GetDriverName, GetControllerName, "en;en-US"}, this};
    Install(&gEfiComponentName2ProtocolGuid, &Name_.Protocol);
    if (Settings.Configuration1) {
      Install(&gEfiDriverConfigurationProtocolGuid, &Configuration_);
    }
    if (Settings.Configuration2) {
      Install(&gEfiDriverConfiguration2ProtocolGuid, &Configuration_);
    }
    // The first diagnostics protocol uses three-letter language codes and the second uses tags
    // such as en-US; the log shows which one a command passed on.
    Diagnostics1_ = {{RunDiagnostics1, "eng"}, this};
    Diagnostics2_ = {{RunDiagnostics2, "en-US"}, this};
    if (Settings.Diagnostics1) {
      Install(&gEfiDriverDiagnosticsProtocolGuid, &Diagnostics1_.Protocol);
    }
    if (Settings.Diagnostics2) {
      Install(&gEfiDriverDiagnostics2ProtocolGuid, &Diagnostics2_.Protocol);
    }
  }
  // Leaves every controller and takes its protocols away, so nothing calls it later.
  ~FixtureDriver()
  {
    // Asks each handle in the database, as the driver may have been bound to handles the test did
    // not name. The status is ignored: many handles are not managed by this driver, and a child in
    // the list may be gone once its parent was stopped.
    EFI_HANDLE *Handles = HandlesWithProtocol(nullptr);
    for (UINTN Index = 0; Handles != nullptr && Handles[Index] != nullptr; Index++) {
      gBS->DisconnectController(Handles[Index], Handle_, nullptr);
    }
    if (Handles != nullptr) {
      gBS->FreePool(Handles);
    }
    // Comes after the disconnecting, which still calls into the binding. The binding itself goes
    // last, so that the handle stays valid until then.
    for (const auto &[Guid, Interface] : Installed_) {
      gBS->UninstallProtocolInterface(Handle_, Guid, Interface);
    }
    gBS->UninstallProtocolInterface(Handle_, &gEfiDriverBindingProtocolGuid, &Binding_.Protocol);
  }
  // The database holds addresses of members and each record points back to its driver, so a copy
  // would leave both pointing at the old object.
  FixtureDriver(const FixtureDriver &) = delete;
  FixtureDriver &operator=(const FixtureDriver &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  const std::vector<std::string> &Log() const { return Log_; }
  void ClearLog() { Log_.clear(); }
  // Consumes must not change while a controller is bound: Stop closes the protocol that Consumes
  // names at that moment, not the one that Start opened.
  Options &Settings() { return Options_; }
  // The children made on a controller, in the order made.
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller) const
  {
    std::vector<EFI_HANDLE> Found;
    for (const auto &Child : Children_) {
      if (Child->Parent == Controller) {
        Found.push_back(Child->Handle);
      }
    }
    return Found;
  }

private:
  // Protocol has to stay the first field. The firmware calls back with a pointer to it, and Of
  // turns that same address into the record to reach the driver.
  template <typename T> struct Record {
    T Protocol;
    FixtureDriver *Owner;
  };
  // Held through a unique_ptr because the database keeps the addresses of Path's bytes and of Io,
  // which must not move when the vector grows. The value of Io is not used, only its address.
  struct Child {
    EFI_HANDLE Handle = nullptr;
    EFI_HANDLE Parent = nullptr;
    std::vector<UINT8> Path;
    UINT32 Io = 0;
  };

  // Notes each protocol for the destructor. The binding is not installed through here, as it has
  // to be removed last.
  void Install(const EFI_GUID *Guid, VOID *Interface)
  {
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle_, Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    Installed_.emplace_back(Guid, Interface);
  }
  template <typename T> static FixtureDriver &Of(T *This) { return *reinterpret_cast<Record<T> *>(This)->Owner; }
  // Writes the handle number in decimal, so expected log lines have to be decimal too: handle 26
  // appears as "Start 26".
  static std::string Hex(EFI_HANDLE Handle) { return std::to_string(HandleToIndex(Handle)); }

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *)
  {
    const EFI_GUID *Consumes = Of(This).Options_.Consumes;
    VOID *Io = nullptr;
    // Trying the same open as Start shows whether Start could work. It fails when the protocol is
    // missing or already held by a driver, and that status is passed on.
    EFI_STATUS Status = gBS->OpenProtocol(Controller, Consumes, &Io, This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Supported must leave no trace, and Start could not open the protocol again while this open
    // stood.
    gBS->CloseProtocol(Controller, Consumes, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining)
  {
    FixtureDriver &Self = Of(This);
    const EFI_GUID *Consumes = Self.Options_.Consumes;
    VOID *Io = nullptr;
    // Stays open while the driver manages the controller; this is the record that shows the driver
    // as its manager. Stop closes it when called with no children.
    EFI_STATUS Status = gBS->OpenProtocol(Controller, Consumes, &Io, This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::string Entry = "Start " + Hex(Controller);
    // Only a path with something left in it is logged, as type/subtype; a null path or a bare end
    // node adds nothing.
    if (Remaining != nullptr && Remaining->Type != END_DEVICE_PATH_TYPE) {
      Entry += " remaining " + std::to_string(Remaining->Type) + "/" + std::to_string(Remaining->SubType);
    }
    Self.Log_.push_back(Entry);
    EFI_DEVICE_PATH_PROTOCOL *ParentPath = nullptr;
    gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&ParentPath));
    std::vector<UINT8> Parent;
    if (ParentPath != nullptr) {
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(ParentPath);
      size_t Size = 0;
      // Steps from node to node by the 16-bit length in bytes 2 and 3. For a path from VendorPath
      // the first step goes from 0 to 21, where the end node lies, so 21 + 4 = 25 bytes are copied
      // below.
      while (!(Bytes[Size] == END_DEVICE_PATH_TYPE && Bytes[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
        Size += Bytes[Size + 2] | (Bytes[Size + 3] << 8);
      }
      Parent.assign(Bytes, Bytes + Size + 4);
    }
    for (unsigned Index = 0; Index < Self.Options_.Children; Index++) {
      auto Made = std::make_unique<Child>();
      Made->Parent = Controller;
      Made->Path = ChildPath(Parent, Index);
      // Made->Handle is null, so this creates a new handle that carries both protocols.
      EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Made->Handle, &gEfiDevicePathProtocolGuid, Made->Path.data(),
                                                       &kFixtureChildIoGuid, &Made->Io, nullptr),
                EFI_SUCCESS);
      // Opening the parent's protocol in the name of the child records the parent and child
      // relation that the commands display.
      EXPECT_EQ(gBS->OpenProtocol(Controller, Consumes, &Io, This->DriverBindingHandle, Made->Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
                EFI_SUCCESS);
      if (Self.Options_.LoopingChildren && Index == 0) {
        // The child is driven too, and names its own parent as its child.
        VOID *ChildIo = nullptr;
        // Together with the next open this closes a circle: the controller lists the child and the
        // child lists the controller, so a command that walks the tree meets its starting point
        // again.
        EXPECT_EQ(gBS->OpenProtocol(Made->Handle, &kFixtureChildIoGuid, &ChildIo, This->DriverBindingHandle,
                                    Made->Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
                  EFI_SUCCESS);
        EXPECT_EQ(gBS->OpenProtocol(Made->Handle, &kFixtureChildIoGuid, &ChildIo, This->DriverBindingHandle, Controller,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
                  EFI_SUCCESS);
      }
      Self.Children_.push_back(std::move(Made));
    }
    return EFI_SUCCESS;
  }

  // Disconnecting a bus driver calls this first with the children to destroy and then with Count 0
  // to release the controller itself. Both calls are logged, for example "Stop 26 2" and then
  // "Stop 26 0".
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *ChildBuffer)
  {
    FixtureDriver &Self = Of(This);
    Self.Log_.push_back("Stop " + Hex(Controller) + " " + std::to_string(Count));
    const EFI_GUID *Consumes = Self.Options_.Consumes;
    if (Count == 0) {
      gBS->CloseProtocol(Controller, Consumes, This->DriverBindingHandle, Controller);
      return EFI_SUCCESS;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                                [&](const auto &C) { return C->Handle == ChildBuffer[Index]; });
      // A handle that this driver did not make is passed over without an error.
      if (Found == Self.Children_.end()) {
        continue;
      }
      Child &Gone = **Found;
      gBS->CloseProtocol(Gone.Parent, Consumes, This->DriverBindingHandle, Gone.Handle);
      // This close and the next undo the opens made for LoopingChildren. For an ordinary child
      // there is nothing to close, and the status is ignored. All closes come before the
      // uninstall, so that the interfaces are no longer held.
      gBS->CloseProtocol(Gone.Handle, &kFixtureChildIoGuid, This->DriverBindingHandle, Gone.Handle);
      gBS->CloseProtocol(Gone.Handle, &kFixtureChildIoGuid, This->DriverBindingHandle, Gone.Parent);
      EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Gone.Handle, &gEfiDevicePathProtocolGuid, Gone.Path.data(),
                                                         &kFixtureChildIoGuid, &Gone.Io, nullptr),
                EFI_SUCCESS);
      // Has to be last: it destroys the Child that Gone refers to, together with the path bytes
      // that were installed until now.
      Self.Children_.erase(Found);
    }
    return EFI_SUCCESS;
  }

  // Hands out a pointer into the options, which stays good until the name is changed or the driver
  // is destroyed. The language is ignored.
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *, CHAR16 **Name)
  {
    *Name = const_cast<CHAR16 *>(Of(This).Options_.Name.c_str());
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, const CHAR8 *, CHAR16 **Name)
  {
    FixtureDriver &Self = Of(This);
    // One buffer serves all calls, so a name is good only until the next call. The number in it is
    // decimal, such as "Fixture child 26".
    Self.NameBuffer_ = (Child != nullptr ? u"Fixture child " : u"Fixture controller ") +
                       Wide(std::to_string(HandleToIndex(Child != nullptr ? Child : Controller)));
    *Name = Self.NameBuffer_.data();
    return EFI_SUCCESS;
  }

  // Shared by both diagnostics protocols; Version tells them apart in the log. An entry holds the
  // version, the type, the language, the controller and the child, in that order.
  EFI_STATUS Diagnose(const char *Version, EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_DIAGNOSTIC_TYPE Type,
                      const CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer)
  {
    Log_.push_back(std::string(Version) + " " + std::to_string(Type) + " " + (Language ? Language : "(null)") + " " +
                   Hex(Controller) + " " + Hex(Child));
    *ErrorType = const_cast<EFI_GUID *>(&kFixtureErrorType);
    static const char16_t kText[] = u"fixture result";
    *BufferSize = sizeof(kText);
    // Taken from the pool because the caller has to free it; a command that forgets to do so fails
    // the block count in RunWords.
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, sizeof(kText), reinterpret_cast<VOID **>(Buffer)), EFI_SUCCESS);
    std::memcpy(*Buffer, kText, sizeof(kText));
    return Options_.DiagnosticsStatus;
  }
  static EFI_STATUS EFIAPI RunDiagnostics1(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE Controller,
                                           EFI_HANDLE Child, EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8 *Language,
                                           EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer)
  {
    return Of(This).Diagnose("v1", Controller, Child, Type, Language, ErrorType, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI RunDiagnostics2(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE Controller,
                                           EFI_HANDLE Child, EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8 *Language,
                                           EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer)
  {
    return Of(This).Diagnose("v2", Controller, Child, Type, Language, ErrorType, BufferSize, Buffer);
  }

  Options Options_;
  EFI_HANDLE Handle_ = nullptr;
  Record<EFI_DRIVER_BINDING_PROTOCOL> Binding_{};
  Record<EFI_COMPONENT_NAME2_PROTOCOL> Name_{};
  // Stays all null pointers and serves both configuration protocols. Commands can see that it is
  // present, but there is no function behind it to call.
  EFI_DRIVER_CONFIGURATION2_PROTOCOL Configuration_{};
  // Declared with the type of the second protocol although it is installed under the first one's
  // GUID; RunDiagnostics1 takes the same type, so Of finds the right record.
  Record<EFI_DRIVER_DIAGNOSTICS2_PROTOCOL> Diagnostics1_{};
  Record<EFI_DRIVER_DIAGNOSTICS2_PROTOCOL> Diagnostics2_{};
  std::vector<std::unique_ptr<Child>> Children_;
  std::vector<std::pair<const EFI_GUID *, VOID *>> Installed_;
  std::u16string NameBuffer_;
  std::vector<std::string> Log_;
};

// Brings the library up and down around each test, owns the controllers, and runs commands while
// checking their pool use. Drivers belong to the test and have to be destroyed before this base.
class Driver1Test : public ConsoleCommandTest {
protected:
  Driver1Test()
  {
    Keys("");
    Shell().GetDeviceName = GetDeviceName;
    // The later steps build on the earlier ones: the Driver1 library registers its commands with
    // the command library, so that one has to be ready first.
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Driver1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~Driver1Test() override
  {
    EXPECT_THAT(Assertions(), ::testing::IsEmpty());
    // Goes down in the reverse order of the constructor. The controllers follow after the
    // libraries, when no command can reach them any more.
    Driver1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
    for (auto &[Handle, Path] : Controllers_) {
      // Names the same interface addresses that NewController installed, as the database looks
      // them up by address.
      gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, Path.data(), &kFixtureIoGuid,
                                               &ControllerIo_, nullptr);
    }
    ReleaseGuidNameState();
  }

  // A controller the fixture drivers bind, with a vendor device path.
  EFI_HANDLE NewController(UINT8 Number)
  {
    // Growing the vector moves the earlier entries, but a moved path keeps its heap buffer, so the
    // address already installed stays good. The references are valid only until the next call.
    auto &[Handle, Path] = Controllers_.emplace_back(nullptr, VendorPath(Number));
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Path.data(), &kFixtureIoGuid,
                                                     &ControllerIo_, nullptr),
              EFI_SUCCESS);
    return Handle;
  }
  std::unique_ptr<FixtureDriver> NewDriver(const FixtureDriver::Options &Options)
  {
    return std::make_unique<FixtureDriver>(Options);
  }
  void Bind(EFI_HANDLE Controller, EFI_HANDLE Driver)
  {
    // A list ended by null. ConnectController expects image handles in it; the driver's own handle
    // works because its binding names that handle as its image.
    EFI_HANDLE Drivers[] = {Driver, nullptr};
    // FALSE connects this controller only and not its children. A failed assertion leaves Bind but
    // does not end the calling test.
    ASSERT_EQ(gBS->ConnectController(Controller, Drivers, nullptr, FALSE), EFI_SUCCESS);
  }

  // The form typed on a command line, hexadecimal without padding: 10 gives "A". Number2 pads to
  // two digits, "0A", as the commands print it.
  static std::u16string Number(EFI_HANDLE Handle)
  {
    char Text[20];
    std::snprintf(Text, sizeof(Text), "%llX", static_cast<unsigned long long>(HandleToIndex(Handle)));
    return Wide(Text);
  }
  static std::string Number2(EFI_HANDLE Handle)
  {
    char Text[20];
    std::snprintf(Text, sizeof(Text), "%02llX", static_cast<unsigned long long>(HandleToIndex(Handle)));
    return Text;
  }

  static std::set<EFI_HANDLE> AllHandles()
  {
    std::set<EFI_HANDLE> Set;
    EFI_HANDLE *Handles = HandlesWithProtocol(nullptr);
    for (UINTN Index = 0; Handles != nullptr && Handles[Index] != nullptr; Index++) {
      // Called for its effect: numbering a handle takes a pool block, so all present handles are
      // numbered here and not in the middle of a measured command.
      HandleToIndex(Handles[Index]);
      Set.insert(Handles[Index]);
    }
    if (Handles != nullptr) {
      gBS->FreePool(Handles);
    }
    return Set;
  }

  // Runs a command line through the registry. Every pool block it takes is given back,
  // except the shell's numbers of handles it made.
  SHELL_STATUS Run(std::initializer_list<std::u16string> Words) { return RunWords(std::vector<std::u16string>(Words)); }
  SHELL_STATUS RunWords(const std::vector<std::u16string> &Words)
  {
    // Output never adds up over several runs; Out() shows the latest one only.
    ClearOutput();
    SetArgs(Words);
    // Has to come before the block count, since it may itself take blocks for new numbers.
    const std::set<EFI_HANDLE> Before = AllHandles();
    const size_t Blocks = PoolBlocks();
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    BOOLEAN CanAffect = FALSE;
    // This status only says that the first word is a registered command; what the command returned
    // is in Result. Words must hold at least that word.
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, &CanAffect), EFI_SUCCESS) << Narrow(Words[0]);
    EXPECT_TRUE(CanAffect);
    // Numbering a handle takes a block; looking up one that is gone gives its block back.
    const std::set<EFI_HANDLE> After = AllHandles();
    size_t Made = 0;
    size_t Gone = 0;
    for (EFI_HANDLE Handle : After) {
      Made += Before.count(Handle) == 0 ? 1 : 0;
    }
    for (EFI_HANDLE Handle : Before) {
      Gone += After.count(Handle) == 0 ? 1 : 0;
    }
    // Each handle made costs one block for its number, and each one gone may or may not have
    // returned its block. With 100 blocks before, 2 handles made and 1 gone, the count has to be
    // 101 or 102.
    EXPECT_LE(PoolBlocks(), Blocks + Made) << "pool blocks left by " << Narrow(Words[0]);
    EXPECT_GE(PoolBlocks() + Gone, Blocks + Made) << "pool blocks freed by " << Narrow(Words[0]);
    return Result;
  }
  // A line of words split at blanks.
  SHELL_STATUS RunLine(const std::string &Line)
  {
    std::vector<std::u16string> Words;
    size_t At = 0;
    while (At < Line.size()) {
      size_t End = Line.find(' ', At);
      if (End == std::string::npos) {
        End = Line.size();
      }
      // Skips the empty pieces between several blanks, so two blanks in a row do not produce an
      // empty argument.
      if (End > At) {
        Words.push_back(Wide(Line.substr(At, End - At)));
      }
      // After the last word this lies one past the end of the line, which ends the loop.
      At = End + 1;
    }
    return RunWords(Words);
  }
  std::string Out() const { return Narrow(StdOutText()); }
  // Splits at CR LF and drops the separators. Empty lines in the middle are kept, a final
  // separator adds no empty line, and text without one becomes the last line.
  std::vector<std::string> OutLines() const
  {
    std::vector<std::string> Lines;
    std::string Text = Out();
    size_t At = 0;
    while (At < Text.size()) {
      size_t End = Text.find("\r\n", At);
      if (End == std::string::npos) {
        Lines.push_back(Text.substr(At));
        break;
      }
      Lines.push_back(Text.substr(At, End - At));
      At = End + 2;
    }
    return Lines;
  }

  // Owns the path bytes that the database points to, so entries stay until the destructor has
  // uninstalled them.
  std::vector<std::pair<EFI_HANDLE, std::vector<UINT8>>> Controllers_;
  // All controllers share it as their interface; only its address matters.
  UINT32 ControllerIo_ = 0;
};

} // namespace Host::Test
