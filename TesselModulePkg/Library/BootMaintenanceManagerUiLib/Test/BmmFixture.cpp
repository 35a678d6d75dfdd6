/*
 * Sets up the firmware services the boot maintenance library runs on, and gives tests the means to
 * prepare its input and inspect its results. The byte builders make device paths, load options and
 * word lists, which SetGlobal can store as variables for Construct to start the library on.
 * Construct and Destruct bracket the library's life and compare pool block counts across it.
 * Helpers that go through Block or Access need the library constructed. ExportStore must run
 * before Efibootmgr, which works on the exported folder, and ImportStore reads a folder back into
 * the board.
 */
#include "BmmFixture.h"

#include "FormBrowser.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "HostCommand.h"
#include "Images.h"
#include "Memory.h"
#include "SerialPort.h"
#include "VariableFolder.h"

#include <Guid/GlobalVariable.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <new>

namespace Host::Test {

namespace {

// Bytes are copied in memory order, so integers come out little-endian, as device paths need, on a
// little-endian host.
void Append(Bytes &Out, const void *Data, size_t Size)
{
  const auto *P = static_cast<const UINT8 *>(Data);
  Out.insert(Out.end(), P, P + Size);
}

Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Body)
{
  // The length counts the 4-byte header as well: an ACPI body of 8 bytes gives 12, stored as 0x0C
  // 0x00. The field has 16 bits, so a body may hold at most 65531 bytes.
  const UINT16 Length = (UINT16)(4 + Body.size());
  Bytes Out = {Type, SubType, (UINT8)Length, (UINT8)(Length >> 8)};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// The HII library keeps the browser it located first for the program's life: every
// test's browser takes the same place.
alignas(Host::FormBrowser) unsigned char BrowserPlace[sizeof(Host::FormBrowser)];

} // namespace

std::string Narrow(const std::u16string &Text)
{
  std::string Out;
  for (char16_t C : Text) {
    // Each code unit from 0x80 up becomes one '?', so a surrogate pair yields two.
    Out.push_back(C < 0x80 ? (char)C : '?');
  }
  return Out;
}

Bytes AcpiNode(UINT32 Hid, UINT32 Uid)
{
  Bytes Body;
  Append(Body, &Hid, 4);
  Append(Body, &Uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, Body);
}

Bytes UartNode(UINT64 BaudRate, UINT8 DataBits, UINT8 Parity, UINT8 StopBits)
{
  // The four zero bytes are the reserved field that precedes the baud rate in a UART node.
  Bytes Body(4, 0);
  Append(Body, &BaudRate, 8);
  Body.push_back(DataBits);
  Body.push_back(Parity);
  Body.push_back(StopBits);
  return Node(MESSAGING_DEVICE_PATH, MSG_UART_DP, Body);
}

Bytes VendorMessagingNode(const EFI_GUID &Guid)
{
  Bytes Body;
  Append(Body, &Guid, 16);
  return Node(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Body);
}

Bytes FileNode(const std::u16string &Name)
{
  Bytes Body;
  // The extra character is the terminating null, which belongs to the node: "A" takes 4 bytes and
  // gives a node of length 8.
  Append(Body, Name.c_str(), (Name.size() + 1) * 2);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body);
}

Bytes BbsNode(UINT16 DeviceType)
{
  Bytes Body;
  Append(Body, &DeviceType, 2);
  // Two zero bytes are the status flag and the third ends an empty description string.
  Body.insert(Body.end(), {0, 0, 0});
  return Node(BBS_DEVICE_PATH, BBS_BBS_DP, Body);
}

Bytes EndNode()
{
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

// The end node is added here, so callers pass only the nodes before it; an empty list gives a bare
// end node.
Bytes Path(std::initializer_list<Bytes> Nodes)
{
  Bytes Out;
  for (const Bytes &N : Nodes) {
    Out.insert(Out.end(), N.begin(), N.end());
  }
  Bytes End = EndNode();
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

Bytes MultiInstance(std::initializer_list<Bytes> Instances)
{
  Bytes Out;
  for (const Bytes &I : Instances) {
    Out.insert(Out.end(), I.begin(), I.end());
    // Each instance must already end in a 4-byte end node, whose subtype is the third byte from
    // the end. Two 16-byte instances get the instance-end mark at offsets 13 and 29, and the step
    // after the loop turns offset 29 back into the entire end.
    Out[Out.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  }
  // Without this check an empty list would make the index wrap below zero.
  if (!Out.empty()) {
    Out[Out.size() - 3] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  }
  return Out;
}

Bytes LoadOption(UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath, const Bytes &OptionalData)
{
  Bytes Out;
  Append(Out, &Attributes, 4);
  // The length covers the file path alone. Optional data has no length of its own and is whatever
  // follows: with description "A" and a 16-byte path it starts at offset 4 + 2 + 4 + 16 = 26.
  const UINT16 Length = (UINT16)FilePath.size();
  Append(Out, &Length, 2);
  Append(Out, Description.c_str(), (Description.size() + 1) * 2);
  Out.insert(Out.end(), FilePath.begin(), FilePath.end());
  Out.insert(Out.end(), OptionalData.begin(), OptionalData.end());
  return Out;
}

Bytes Words(std::initializer_list<UINT16> Values)
{
  Bytes Out;
  for (UINT16 V : Values) {
    Append(Out, &V, 2);
  }
  return Out;
}

BmmTest::BmmTest()
{
  Hii_ = std::make_unique<Host::HiiDatabase>(B());
  Routing_ = std::make_unique<Host::HiiConfigRouting>(B());
  Browser_ = new (BrowserPlace) Host::FormBrowser(B());
  // The HII objects are created first, because this setup looks up the HII services that the
  // library calls use.
  EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
  gRT = B().RuntimeServices();
  BmmDoubles() = BmmDoubleLog();
}

BmmTest::~BmmTest()
{
  // A test that ends without calling Destruct is closed here, while the services the library's
  // exit needs still exist.
  if (Constructed_) {
    Destruct();
  }
  EXPECT_TRUE(Assertions().empty());
  // These globals outlive the fixture, so they are cleared before the objects behind them go.
  gHiiDbProtocol = nullptr;
  gHiiStringProtocol = nullptr;
  gHiiRoutingProtocol = nullptr;
  Ports_.clear();
  // The browser was built by placement new in static storage, so its destructor is called by hand
  // and nothing is deleted.
  Browser_->~FormBrowser();
  Routing_.reset();
  Hii_.reset();
  gRT = nullptr;
}

void BmmTest::SetGlobal(const std::u16string &Name, const Bytes &Data)
{
  const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const EFI_STATUS Status = gRT->SetVariable((CHAR16 *)Name.c_str(), &gEfiGlobalVariableGuid,
                                             Data.empty() ? 0 : Attributes, Data.size(), (VOID *)Data.data());
  // Deleting a variable that does not exist answers EFI_NOT_FOUND, which is accepted for empty
  // data only.
  EXPECT_TRUE(Status == EFI_SUCCESS || (Data.empty() && Status == EFI_NOT_FOUND)) << Narrow(Name);
}

bool BmmTest::GetGlobal(const std::u16string &Name, Bytes &Data, UINT32 *Attributes)
{
  UINTN Size = 0;
  UINT32 Attr = 0;
  // A zero size asks only for the length: EFI_BUFFER_TOO_SMALL means the variable exists and Size
  // now holds its length. Any other status counts as absent and leaves Data untouched.
  if (gRT->GetVariable((CHAR16 *)Name.c_str(), &gEfiGlobalVariableGuid, &Attr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  Data.assign(Size, 0);
  EXPECT_EQ(gRT->GetVariable((CHAR16 *)Name.c_str(), &gEfiGlobalVariableGuid, &Attr, &Size, Data.data()), EFI_SUCCESS);
  if (Attributes != nullptr) {
    *Attributes = Attr;
  }
  return true;
}

void BmmTest::AddSerialPort(UINT32 Uid)
{
  std::string Error;
  // The third argument is the number of ports held so far, 0 for the first and 1 for the second;
  // it starts again at 0 after RemoveSerialPorts.
  auto Port = Host::SerialPort::Create(B(), Uid, (UINT32)Ports_.size(), Error);
  ASSERT_NE(Port, nullptr) << Error;
  Ports_.push_back(std::move(Port));
}

void BmmTest::RemoveSerialPorts()
{
  Ports_.clear();
}

size_t BmmTest::PoolBlocks()
{
  return B().Memory().RecordsOf(B().Images().CurrentImage()).size();
}

void BmmTest::Construct()
{
  // The count is taken before init so that the library's own allocations show up as a difference
  // if they survive Destruct. Pool blocks a test allocates in between must be freed before then as
  // well.
  Baseline_ = PoolBlocks();
  // A failed assertion returns at once, so Constructed_ stays false and the destructor does not
  // call the exit routine.
  ASSERT_EQ(BmmLibraryInit(gImageHandle, St()), EFI_SUCCESS);
  Constructed_ = true;
  // Calls made during init are dropped so a test sees only what it caused. Failures stay, so one
  // set before Construct acts during init and afterwards.
  BmmDoubles().Calls.clear();
}

void BmmTest::Destruct()
{
  EXPECT_EQ(BmmLibraryExit(gImageHandle, St()), EFI_SUCCESS);
  Constructed_ = false;
  // Every menu, string copy and path is freed with the library.
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

EFI_HII_CONFIG_ROUTING_PROTOCOL *BmmTest::Routing()
{
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&Protocol), EFI_SUCCESS);
  return Protocol;
}

std::u16string BmmTest::Header()
{
  CHAR16 *Text = HiiBuildConfigHeader(&gBmmFormSetGuid, u"BmmData", Block().FormHandle);
  std::u16string Out = Text != nullptr ? std::u16string((const char16_t *)Text) : u"";
  if (Text != nullptr) {
    PoolFree(Text);
  }
  return Out;
}

std::u16string BmmTest::Configuration(const BMM_SETTINGS &Settings,
                                      std::initializer_list<std::pair<UINTN, UINTN>> Elements)
{
  std::u16string Request = Header();
  for (const auto &[Offset, Width] : Elements) {
    char Element[64];
    // Offset and width are written in hexadecimal, so the element (16, 2) becomes
    // "&OFFSET=0010&WIDTH=0002".
    std::snprintf(Element, sizeof(Element), "&OFFSET=%04zx&WIDTH=%04zx", (size_t)Offset, (size_t)Width);
    for (const char *C = Element; *C != 0; C++) {
      Request.push_back((char16_t)*C);
    }
  }
  CHAR16 *Result = nullptr;
  const CHAR16 *Progress = nullptr;
  // BlockToConfig adds the value of each element from the bytes of Settings, so the elements must
  // lie within sizeof(Settings).
  EXPECT_EQ(Routing()->BlockToConfig(Routing(), (const CHAR16 *)Request.c_str(), (const UINT8 *)&Settings,
                                     sizeof(Settings), &Result, &Progress),
            EFI_SUCCESS);
  std::u16string Out = Result != nullptr ? std::u16string((const char16_t *)Result) : u"";
  if (Result != nullptr) {
    PoolFree(Result);
  }
  return Out;
}

EFI_STATUS BmmTest::Route(const std::u16string &Configuration, const CHAR16 **Progress)
{
  // Progress can point into the text of Configuration, so the caller's string must stay alive
  // until TextAt has read it.
  return Access()->RouteConfig(Access(), (const CHAR16 *)Configuration.c_str(), Progress);
}

std::u16string BmmTest::TextAt(const CHAR16 *At)
{
  return At == nullptr ? u"(null)" : (const char16_t *)At;
}

std::u16string BmmTest::String(EFI_STRING_ID Id)
{
  CHAR16 *Text = FetchHiiString(Block().BmmHiiHandle, Id, "en-US");
  if (Text == nullptr) {
    return u"(none)";
  }
  std::u16string Out((const char16_t *)Text);
  PoolFree(Text);
  return Out;
}

std::filesystem::path BmmTest::ExportStore()
{
  const std::filesystem::path Folder = Exported_.Path() / "efivars";
  // The helper answers with an error text, and an empty one means success.
  EXPECT_EQ(ExportVariables(B().Variables(), Folder), "");
  return Folder;
}

std::string BmmTest::Efibootmgr(const std::string &Arguments)
{
  EXPECT_TRUE(std::filesystem::exists("/usr/bin/efibootmgr")) << "efibootmgr is not installed";
  // The environment variable points the tool at the exported folder instead of the host's own
  // variables. What it changes there reaches the board only through ImportStore.
  return HostOutput("EFIVARFS_PATH=" + (Exported_.Path() / "efivars").string() + "/ efibootmgr " + Arguments);
}

void BmmTest::ImportStore(const std::filesystem::path &Folder)
{
  EXPECT_EQ(ImportVariables(B().Variables(), Folder), "");
}

} // namespace Host::Test
