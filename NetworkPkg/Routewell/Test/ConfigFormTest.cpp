// The IPv4 configuration form of a started service, with the board's HII database,
// configuration routing and form browser: the address texts, the store the form reads
// (through the routing and as the browser presents it), saves applied through the
// configuration protocol, refusals with their pop-ups on the screen grid, and stores
// that reach past their size.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestService.h"

#include "Events.h"
#include "FormBrowser.h"
#include "PresentationDouble.h"
#include "TerminalConsole.h"

#include "ConfigForm.h"
#include "Ipv4ConfigIds.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/FormBrowser2.h>

#include <new>
#include <string>

namespace {

using namespace Host::Test;

// The name of the form's variable store. Together with the form set's GUID and the device path it
// addresses the store in a configuration string.
constexpr const char16_t *kStore = u"IP4_CONFIG2_IFR_NVDATA";

// Stops at a terminator or at the field's size, whichever comes first, since a full field has no
// terminator.
std::u16string Text(const CHAR16 *Field, size_t Chars)
{
  std::u16string Out;
  for (size_t Index = 0; Index < Chars && Field[Index] != 0; Index++) {
    Out.push_back((char16_t)Field[Index]);
  }
  return Out;
}

// Clears the whole field, so no old characters stay behind a shorter value. A value of Chars
// characters or more fills the field and leaves no terminator, which the sixteen-digit address
// case relies on.
void Put(CHAR16 *Field, size_t Chars, std::u16string_view Value)
{
  std::fill(Field, Field + Chars, 0);
  std::copy(Value.begin(), Value.begin() + std::min(Value.size(), Chars), Field);
}

// The parsers and formatters need no service, so the plain firmware fixture is enough.
class ConfigFormTextTest : public FirmwareTest {};

TEST_F(ConfigFormTextTest, DottedAddressesMasksAndLists)
{
  const struct {
    const char16_t *Text;
    EFI_STATUS Status;
    UINT32 Address;
  } Addresses[] = {
      {u"192.168.10.12", EFI_SUCCESS, Ip(192, 168, 10, 12)},
      {u"1..2.3", EFI_SUCCESS, Ip(1, 0, 2, 3)},
      {u"1.2.3.4.", EFI_SUCCESS, Ip(1, 2, 3, 4)},
      {u"0.0.0.0", EFI_SUCCESS, 0},
      {u"", EFI_INVALID_PARAMETER, 0},
      {u"1.2.3", EFI_INVALID_PARAMETER, 0},
      {u"1.2.3.4.5", EFI_INVALID_PARAMETER, 0},
      {u"1.2.3.4..", EFI_INVALID_PARAMETER, 0},
      {u"256.1.1.1", EFI_INVALID_PARAMETER, 0},
      {u"1.2.3.4 ", EFI_INVALID_PARAMETER, 0},
      {u"a.b.c.d", EFI_INVALID_PARAMETER, 0},
      {u"1.2.3.0004", EFI_SUCCESS, Ip(1, 2, 3, 4)},
  };
  for (const auto &Case : Addresses) {
    SCOPED_TRACE(std::string(Case.Text, Case.Text + std::char_traits<char16_t>::length(Case.Text)));
    // Filled with a value no case expects, so that a parser returning success without writing
    // would show, above all for 0.0.0.0.
    EFI_IPv4_ADDRESS Address = Wire(0xDEADBEEFu);
    EXPECT_EQ(ParseDottedAddress((const CHAR16 *)Case.Text, &Address), Case.Status);
    // What a refused text leaves in Address is not laid down here, so callers should go by the
    // status.
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(HostOf(Address), Case.Address);
    }
  }
  const struct {
    UINT32 Mask;
    UINTN Bits;
  } Masks[] = {{0, 0}, {0xFFFFFFFFu, 32}, {0xFFFFFF00u, 24}, {0x80000000u, 1}, {0xFF00FF00u, 0}, {0x00FFFFFFu, 0}};
  for (const auto &Case : Masks) {
    // The masks are written in host order and the function takes network order, hence the swap.
    EXPECT_EQ(CountMaskBits(ByteSwap32(Case.Mask)), Case.Bits) << std::hex << Case.Mask;
  }

  EFI_IPv4_ADDRESS *List = nullptr;
  UINT32 Count = 9;
  // Spaces before, between and after the addresses are skipped, however many there are.
  ASSERT_EQ(ParseAddressList((const CHAR16 *)u"  10.9.0.53  10.9.0.54 ", &List, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(HostOf(List[0]), Ip(10, 9, 0, 53));
  EXPECT_EQ(HostOf(List[1]), Ip(10, 9, 0, 54));
  // On success the list is a pool allocation that the caller frees.
  PoolFree(List);
  // The first address is good, but one bad word refuses the whole text: no list is handed back and
  // the count is set to 0.
  EXPECT_EQ(ParseAddressList((const CHAR16 *)u"10.9.0.53 word", &List, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Count, 0u);
  // No text at all is an empty list and not an error; the same goes for a text of spaces.
  EXPECT_EQ(ParseAddressList(nullptr, &List, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(ParseAddressList((const CHAR16 *)u"   ", &List, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);

  // 63 addresses of 15 characters into the 255 of the store: whole ones, terminated,
  // and nothing written past the field.
  std::vector<EFI_IPv4_ADDRESS> Long;
  for (UINT32 Index = 0; Index < 63; Index++) {
    Long.push_back(Wire(Ip(100, 100, 100, 100 + Index)));
  }
  // Eight characters more than the field, filled with 0x7777, to catch a write past its end.
  std::vector<CHAR16> Field(IP4_DNS_TEXT_CHARS + 8, 0x7777);
  // Success although the list is cut. Fifteen addresses take 15 * 15 + 14 spaces = 239 characters;
  // a sixteenth would make 255 and leave no room for the terminator.
  ASSERT_EQ(FormatAddressList(Long.data(), 63, Field.data(), IP4_DNS_TEXT_CHARS), EFI_SUCCESS);
  const std::u16string Shown = Text(Field.data(), IP4_DNS_TEXT_CHARS);
  std::u16string Expected;
  for (UINT32 Index = 0; Index < 15; Index++) {
    Expected += (Index == 0 ? u"" : u" ") + std::u16string(u"100.100.100.") +
                std::u16string(1, (char16_t)(u'0' + (100 + Index) / 100)) +
                std::u16string(1, (char16_t)(u'0' + (100 + Index) / 10 % 10)) +
                std::u16string(1, (char16_t)(u'0' + (100 + Index) % 10));
  }
  EXPECT_EQ(Shown, Expected);
  EXPECT_EQ(Field[Shown.size()], 0);
  for (size_t Index = IP4_DNS_TEXT_CHARS; Index < Field.size(); Index++) {
    EXPECT_EQ(Field[Index], 0x7777) << Index;
  }
}

// Fixture with the service, its form and everything a form needs around it: browser, console and
// routing. Tests work on the form from three sides: its access protocol directly, the board's
// routing, and the browser.
class ConfigFormTest : public ServiceFixture {
protected:
  ConfigFormTest()
  {
    // The HII library keeps the browser it found first, as a driver does for its life:
    // each test's browser takes the same place.
    Browser_ = new (BrowserPlace_) Host::FormBrowser(B());
    std::string Error;
    Host::ConsoleOptions Options;
    Options.OutputFd = -1;
    // Twelve scripted keys to close pop-ups, which wait for one. The longest run of refusals in a
    // test, the ten bad texts, stays within that number.
    Options.KeyScript = Host::ParseKeyScript(std::string(12, '\n'), Error);
    Console_ = std::make_unique<Host::TerminalConsole>(B(), Options);
    Console_->BecomeSystemConsole();
    // Code that waits for a key lets the board go idle; polling the console from there is what
    // delivers the scripted keys.
    B().Events().SetIdleHandler([this](UINT64) { return Console_->Poll(); });
    // EXPECT and not ASSERT, since ASSERT returns from the function and a constructor cannot use
    // it.
    EXPECT_EQ(Start(), EFI_SUCCESS);
    Sb_ = Service();
    // Points into the service record, so it is good only while the service runs.
    Form_ = &Sb_->Config2Context.FormContext;
  }
  // The order matters. The service stops while browser and console still exist, and the pool is
  // counted after that. The idle handler uses Console_, so it is removed before the console goes.
  // The browser was built in place and needs its destructor called by hand.
  ~ConfigFormTest() override
  {
    EXPECT_EQ(Stop(), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Baseline_);
    B().Events().SetIdleHandler(nullptr);
    Console_.reset();
    Browser_->~FormBrowser();
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return &Form_->ConfigAccess; }
  // The GUID, NAME and PATH part that opens a configuration string. The path is that of the form's
  // child handle, not of the controller. The pool string is copied and freed, or the pool count at
  // the end would be off.
  std::u16string Header()
  {
    CHAR16 *Made = HiiBuildConfigHeader(&gIp4Config2FormSetGuid, (const CHAR16 *)kStore, Form_->ChildHandle);
    std::u16string Out((const char16_t *)Made);
    PoolFree(Made);
    return Out;
  }
  // The store as a configuration string, through the board's routing.
  std::u16string ConfigOf(const IP4_CONFIG2_IFR_NVDATA &NvData)
  {
    // The width is hexadecimal: 0x260 = 608 bytes, the whole store. That is 2 for the flags, 3 *
    // 16 characters of 2 bytes for the address texts and 255 * 2 for the DNS text.
    const std::u16string Request = Header() + u"&OFFSET=0&WIDTH=0260";
    CHAR16 *Results = nullptr;
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, (const CHAR16 *)Request.c_str(),
                                                 (const UINT8 *)&NvData, sizeof(NvData), &Results, &Progress),
              EFI_SUCCESS);
    std::u16string Out = Results != nullptr ? std::u16string((const char16_t *)Results) : u"";
    if (Results != nullptr) {
      PoolFree(Results);
    }
    return Out;
  }
  // Back from a configuration string to the store.
  IP4_CONFIG2_IFR_NVDATA BlockOf(const CHAR16 *Results)
  {
    // Starts zeroed, so bytes the string does not name read as 0.
    IP4_CONFIG2_IFR_NVDATA NvData{};
    UINTN Size = sizeof(NvData);
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Results, (UINT8 *)&NvData, &Size, &Progress),
              EFI_SUCCESS);
    return NvData;
  }
  // What the routing's ExtractConfig of the whole store gives.
  IP4_CONFIG2_IFR_NVDATA Extract()
  {
    // Names the store without any OFFSET and WIDTH, which asks for all of it.
    const std::u16string Request = Header();
    CHAR16 *Results = nullptr;
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(
        gHiiRoutingProtocol->ExtractConfig(gHiiRoutingProtocol, (const CHAR16 *)Request.c_str(), &Progress, &Results),
        EFI_SUCCESS);
    // The expectation above does not end the function, so a missing result gives an empty store
    // instead of a null pointer passed on.
    if (Results == nullptr) {
      return {};
    }
    IP4_CONFIG2_IFR_NVDATA NvData = BlockOf(Results);
    PoolFree(Results);
    return NvData;
  }
  // Where points into the characters of Config, so a caller who asks for the progress must keep
  // that string alive while using it.
  EFI_STATUS Route(const std::u16string &Config, const CHAR16 **Progress = nullptr)
  {
    const CHAR16 *Where = nullptr;
    const EFI_STATUS Status =
        gHiiRoutingProtocol->RouteConfig(gHiiRoutingProtocol, (const CHAR16 *)Config.c_str(), &Where);
    if (Progress != nullptr) {
      *Progress = Where;
    }
    return Status;
  }
  static IP4_CONFIG2_IFR_NVDATA Static(std::u16string_view Address, std::u16string_view Mask,
                                       std::u16string_view Gateway, std::u16string_view Dns)
  {
    // Zeroed first: DhcpFlag stays 0, which together with ConfiguredFlag 1 means a static
    // configuration.
    IP4_CONFIG2_IFR_NVDATA NvData{};
    NvData.ConfiguredFlag = 1;
    Put(NvData.AddressText, IP4_TEXT_CHARS, Address);
    Put(NvData.MaskText, IP4_TEXT_CHARS, Mask);
    Put(NvData.GatewayText, IP4_TEXT_CHARS, Gateway);
    Put(NvData.DnsText, IP4_DNS_TEXT_CHARS, Dns);
    return NvData;
  }
  // Sets the items through the protocol and not through the form. Arguments are in host order and
  // converted by Wire. The address goes first because the gateways are checked against its subnet.
  // An empty list leaves the item as it is; it does not empty it.
  void SetStatic(UINT32 Address, UINT32 Mask, std::vector<UINT32> Gateways, std::vector<UINT32> Dns)
  {
    EFI_IP4_CONFIG2_PROTOCOL *C = Config2();
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{Wire(Address), Wire(Mask)};
    ASSERT_EQ(C->SetData(C, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
    std::vector<EFI_IPv4_ADDRESS> G;
    for (UINT32 A : Gateways) {
      G.push_back(Wire(A));
    }
    if (!G.empty()) {
      ASSERT_EQ(C->SetData(C, Ip4Config2DataTypeGateway, G.size() * 4, G.data()), EFI_SUCCESS);
    }
    std::vector<EFI_IPv4_ADDRESS> D;
    for (UINT32 A : Dns) {
      D.push_back(Wire(A));
    }
    if (!D.empty()) {
      ASSERT_EQ(C->SetData(C, Ip4Config2DataTypeDnsServer, D.size() * 4, D.data()), EFI_SUCCESS);
    }
  }
  // An item without data gives an empty vector. Otherwise the size from the first call, 4 bytes an
  // address, sets the length for the second, and the result is in host order.
  std::vector<UINT32> Items(EFI_IP4_CONFIG2_DATA_TYPE Type)
  {
    EFI_IP4_CONFIG2_PROTOCOL *C = Config2();
    UINTN Size = 0;
    if (C->GetData(C, Type, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    std::vector<EFI_IPv4_ADDRESS> Got(Size / 4);
    EXPECT_EQ(C->GetData(C, Type, &Size, Got.data()), EFI_SUCCESS);
    std::vector<UINT32> Out;
    for (const EFI_IPv4_ADDRESS &A : Got) {
      Out.push_back(HostOf(A));
    }
    return Out;
  }
  // Looks at one row at a time, so a message broken over two rows would not be found. Text from
  // earlier output counts as well, which is why tests clear the screen first.
  bool ScreenShows(const std::u16string &Message)
  {
    const auto &Grid = Console_->Grid();
    for (UINTN Row = 0; Row < Grid.Rows(); Row++) {
      if (Grid.RowText(Row).find(Message) != std::u16string::npos) {
        return true;
      }
    }
    return false;
  }
  void ClearScreen() { gST->ConOut->ClearScreen(gST->ConOut); }
  // SendForm of the form set on the display engine's double.
  EFI_STATUS Send(PresentationDouble &Engine, EFI_BROWSER_ACTION_REQUEST *Request)
  {
    EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser), EFI_SUCCESS);
    EFI_HII_HANDLE Handle = Form_->HiiHandle;
    return Browser->SendForm(Browser, &Handle, 1, const_cast<EFI_GUID *>(&gIp4Config2FormSetGuid), 0, nullptr, Request);
  }

  // Static storage, so the browser of each test has the same address; aligned for the type because
  // it is built there with placement new.
  alignas(Host::FormBrowser) static inline unsigned char BrowserPlace_[sizeof(Host::FormBrowser)];
  Host::FormBrowser *Browser_ = nullptr;
  std::unique_ptr<Host::TerminalConsole> Console_;
  IPV4_SERVICE_CONTEXT *Sb_ = nullptr;
  IPV4_CONFIG2_FORM_CONTEXT *Form_ = nullptr;
};

TEST_F(ConfigFormTest, TheFormLivesOnAChildHandleWithTheMacInItsHelp)
{
  ASSERT_NE(Form_->ChildHandle, nullptr);
  ASSERT_NE(Form_->HiiHandle, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Form_->ChildHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Path), EFI_SUCCESS);
  // The controller's path, then the vendor node of the driver.
  const UINT8 *Bytes = (const UINT8 *)Path;
  // The controller's path without its 4-byte end node; the form's vendor node begins where that
  // end node was.
  const size_t Parent = Path_.size() - 4;
  EXPECT_EQ(std::memcmp(Bytes, Path_.data(), Parent), 0);
  EXPECT_EQ(Bytes[Parent], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Bytes[Parent + 1], HW_VENDOR_DP);
  // The node's length: a 4-byte header and the 16-byte GUID, which starts at byte 4.
  EXPECT_EQ(Bytes[Parent + 2], 20);
  EXPECT_EQ(std::memcmp(Bytes + Parent + 4, &gIp4Config2DriverGuid, 16), 0);
  // The strings are fetched by number, so strings added before these in the form's string file
  // would shift the numbers 3, 5 and 2. What comes back is pool memory to be freed.
  CHAR16 *Help = FetchHiiString(Form_->HiiHandle, 3, "en-US");
  ASSERT_NE(Help, nullptr);
  EXPECT_EQ(std::u16string((const char16_t *)Help), u"Configure network parameters. (MAC:020000000001)");
  PoolFree(Help);
  CHAR16 *Mac = FetchHiiString(Form_->HiiHandle, 5, "en-US");
  ASSERT_NE(Mac, nullptr);
  // Twelve hexadecimal digits without separators, the same text that ends the help string above.
  EXPECT_EQ(std::u16string((const char16_t *)Mac), u"MAC:020000000001");
  PoolFree(Mac);
  CHAR16 *Title = FetchHiiString(Form_->HiiHandle, 2, "en-US");
  ASSERT_NE(Title, nullptr);
  EXPECT_EQ(std::u16string((const char16_t *)Title), u"IPv4 Network Configuration");
  PoolFree(Title);
}

TEST_F(ConfigFormTest, ExtractConfigWithoutRequestGivesTheWholeStore)
{
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1)}, {Ip(10, 9, 0, 53), Ip(10, 9, 0, 54)});
  // Preset, so that the null expected below must have been written by the call. Without a request
  // string there is nothing for the progress to point into.
  const CHAR16 *Progress = (const CHAR16 *)u"unchanged";
  CHAR16 *Results = nullptr;
  ASSERT_EQ(Access()->ExtractConfig(Access(), nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  ASSERT_NE(Results, nullptr);
  // This local name hides the helper Text, hence the ::Text calls below.
  const std::u16string Text((const char16_t *)Results);
  // The driver writes the width with sixteen digits, where ConfigOf uses four; both are 608 bytes.
  EXPECT_NE(Text.find(u"&OFFSET=0&WIDTH=0000000000000260&VALUE="), std::u16string::npos) << Narrow(Text);
  const IP4_CONFIG2_IFR_NVDATA NvData = BlockOf(Results);
  PoolFree(Results);
  EXPECT_EQ(NvData.ConfiguredFlag, 1);
  EXPECT_EQ(NvData.DhcpFlag, 0);
  EXPECT_EQ(::Text(NvData.AddressText, 16), u"10.9.0.2");
  EXPECT_EQ(::Text(NvData.MaskText, 16), u"255.255.255.0");
  EXPECT_EQ(::Text(NvData.GatewayText, 16), u"10.9.0.1");
  EXPECT_EQ(::Text(NvData.DnsText, 255), u"10.9.0.53 10.9.0.54");
  // Through the routing, a request naming the store without blocks: the whole store,
  // progress at its end.
  EXPECT_EQ(::Text(Extract().DnsText, 255), u"10.9.0.53 10.9.0.54");
  const std::u16string Request = Header();
  ASSERT_EQ(Access()->ExtractConfig(Access(), (const CHAR16 *)Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  // The progress points at the terminator of the caller's own string, which means that all of it
  // was used.
  EXPECT_EQ(Progress, (const CHAR16 *)Request.c_str() + Request.size());
  PoolFree(Results);
  // Another store, or no place for the answer.
  const std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00";
  EXPECT_EQ(Access()->ExtractConfig(Access(), (const CHAR16 *)Other.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Access()->ExtractConfig(Access(), nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigFormTest, WhatTheFormShowsFollowsThePolicyAndTheGateways)
{
  // No address yet.
  IP4_CONFIG2_IFR_NVDATA NvData = Extract();
  EXPECT_EQ(NvData.ConfiguredFlag, 0);
  // DHCP with a lease: configured and DHCP, no address texts.
  UINT32 Policy = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config2()->SetData(Config2(), Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
  // Applies a lease directly, without a DHCP exchange on the network. The policy has to be DHCP by
  // then.
  ASSERT_EQ(ApplyDhcpLease(&Sb_->Config2Context, Ip(10, 9, 0, 77), 0xFFFFFF00u, Ip(10, 9, 0, 1)), EFI_SUCCESS);
  NvData = Extract();
  EXPECT_EQ(NvData.ConfiguredFlag, 1);
  EXPECT_EQ(NvData.DhcpFlag, 1);
  EXPECT_EQ(::Text(NvData.AddressText, 16), u"");
  // Static with two gateways: the texts stay empty.
  Policy = Ip4Config2PolicyStatic;
  ASSERT_EQ(Config2()->SetData(Config2(), Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
  // The form has one gateway field. Two gateways do not fit it, so it shows no address, mask or
  // gateway, rather than a part that a save would then write back.
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1), Ip(10, 9, 0, 254)}, {});
  NvData = Extract();
  EXPECT_EQ(NvData.ConfiguredFlag, 1);
  EXPECT_EQ(NvData.DhcpFlag, 0);
  EXPECT_EQ(::Text(NvData.AddressText, 16), u"");
  EXPECT_EQ(::Text(NvData.GatewayText, 16), u"");
  // 63 DNS servers: as many whole addresses as the text holds.
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1)}, {});
  std::vector<UINT32> Many;
  for (UINT32 Index = 0; Index < 63; Index++) {
    Many.push_back(Ip(100, 100, 100, 100 + Index));
  }
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1)}, Many);
  NvData = Extract();
  const std::u16string Dns = ::Text(NvData.DnsText, 255);
  // Fifteen addresses of 15 characters with a space after all but the last: 15 * 16 - 1 = 239.
  EXPECT_EQ(Dns.size(), 15u * 16 - 1);
  // The fifteenth address, 100 + 14: the list is cut at its end and between two addresses.
  EXPECT_EQ(Dns.substr(Dns.size() - 15), u"100.100.100.114");
  // With one gateway again the address texts are back, although the DNS list was cut.
  EXPECT_EQ(::Text(NvData.AddressText, 16), u"10.9.0.2");
}

TEST_F(ConfigFormTest, ARoutedStaticConfigurationIsAppliedAndOneWithBadTextsIsRefused)
{
  // The DNS text has two spaces in the middle and one at the end, as a user might type it, and
  // still gives two servers.
  ASSERT_EQ(Route(ConfigOf(Static(u"10.9.0.2", u"255.255.255.0", u"10.9.0.1", u"10.9.0.53  10.9.0.54 "))), EFI_SUCCESS);
  EXPECT_EQ(Sb_->DefaultInterface->StationIp, Ip(10, 9, 0, 2));
  EXPECT_EQ(Items(Ip4Config2DataTypeGateway), std::vector<UINT32>{Ip(10, 9, 0, 1)});
  EXPECT_EQ(Items(Ip4Config2DataTypeDnsServer), (std::vector<UINT32>{Ip(10, 9, 0, 53), Ip(10, 9, 0, 54)}));
  // The form context keeps what it parsed from the last save, apart from the items the protocol
  // holds.
  EXPECT_EQ(Form_->PendingPolicy, (UINT32)Ip4Config2PolicyStatic);
  EXPECT_EQ(Form_->PendingDnsCount, 2u);
  const Bytes Stored = StoredVariable();

  const struct {
    const char *Name;
    IP4_CONFIG2_IFR_NVDATA NvData;
    const char16_t *Message;
  } Cases[] = {
      {"mask with a hole", Static(u"10.9.0.3", u"255.0.255.0", u"10.9.0.1", u""), u"Invalid Subnet Mask!"},
      {"mask not an address", Static(u"10.9.0.3", u"255.255.x.0", u"10.9.0.1", u""), u"Invalid Subnet Mask!"},
      {"address the subnet broadcast", Static(u"10.9.0.255", u"255.255.255.0", u"10.9.0.1", u""),
       u"Invalid IP address!"},
      {"address class D", Static(u"224.0.0.5", u"255.255.255.0", u"10.9.0.1", u""), u"Invalid IP address!"},
      {"gateway off the subnet", Static(u"10.9.0.3", u"255.255.255.0", u"10.8.0.1", u""), u"Invalid Gateway!"},
      {"gateway not an address", Static(u"10.9.0.3", u"255.255.255.0", u"gw", u""), u"Invalid Gateway!"},
      {"a word among the DNS servers", Static(u"10.9.0.3", u"255.255.255.0", u"10.9.0.1", u"10.9.0.53 word"),
       u"Invalid Dns Server!"},
      {"DNS server 0.0.0.0", Static(u"10.9.0.3", u"255.255.255.0", u"10.9.0.1", u"0.0.0.0"), u"Invalid Dns Server!"},
      {"DNS server all ones", Static(u"10.9.0.3", u"255.255.255.0", u"10.9.0.1", u"255.255.255.255"),
       u"Invalid Dns Server!"},
      // Sixteen digits without a terminator: read within the field.
      {"address filling its field", Static(u"1111111111111111", u"255.255.255.0", u"10.9.0.1", u""),
       u"Invalid IP address!"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Removes the pop-up of the case before, which may have carried the same message.
    ClearScreen();
    EXPECT_EQ(Route(ConfigOf(Case.NvData)), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(ScreenShows(Case.Message));
    EXPECT_EQ(Sb_->DefaultInterface->StationIp, Ip(10, 9, 0, 2)) << "nothing applied";
    EXPECT_EQ(StoredVariable(), Stored);
  }
  // A DHCP save sets the policy alone.
  IP4_CONFIG2_IFR_NVDATA Dhcp{};
  Dhcp.ConfiguredFlag = 1;
  Dhcp.DhcpFlag = 1;
  ASSERT_EQ(Route(ConfigOf(Dhcp)), EFI_SUCCESS);
  EXPECT_EQ(Sb_->Config2Context.Policy, (UINT32)Ip4Config2PolicyDhcp);
  // An unconfigured form applies nothing.
  IP4_CONFIG2_IFR_NVDATA Off = Static(u"10.9.0.9", u"255.255.255.0", u"10.9.0.1", u"");
  Off.ConfiguredFlag = 0;
  EXPECT_EQ(Route(ConfigOf(Off)), EFI_SUCCESS);
  EXPECT_EQ(Sb_->Config2Context.Policy, (UINT32)Ip4Config2PolicyDhcp);
}

TEST_F(ConfigFormTest, ABlockReachingPastTheStoreIsRefusedAndWritesNothing)
{
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1)}, {});
  const Bytes Stored = StoredVariable();
  // A whole store first, then a block 92 bytes past its end.
  const std::u16string Good = ConfigOf(Static(u"10.9.0.5", u"255.255.255.0", u"10.9.0.1", u""));
  // 0x2bc = 700 bytes against the store's 608. A value has two digits a byte, so 1400 zeros make
  // the string well formed, and the width alone is at fault.
  const std::u16string Past = u"&OFFSET=0&WIDTH=02bc&VALUE=" + std::u16string(0x2BC * 2, u'0');
  const std::u16string Config = Good + Past;
  const CHAR16 *Progress = nullptr;
  // Called on the form's own protocol and not through the routing, so it is the driver's check
  // that is tested.
  EXPECT_EQ(Access()->RouteConfig(Access(), (const CHAR16 *)Config.c_str(), &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, (const CHAR16 *)Config.c_str() + Good.size()) << "at the block past the store";
  EXPECT_EQ(Sb_->DefaultInterface->StationIp, Ip(10, 9, 0, 2));
  EXPECT_EQ(StoredVariable(), Stored);
  EXPECT_EQ(Access()->RouteConfig(Access(), nullptr, &Progress), EFI_INVALID_PARAMETER);
  const std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00&OFFSET=0&WIDTH=01&VALUE=00";
  EXPECT_EQ(Access()->RouteConfig(Access(), (const CHAR16 *)Other.c_str(), &Progress), EFI_NOT_FOUND);
}

TEST_F(ConfigFormTest, TheBrowserShowsTheStoreAndCallbacksReadItsUnsavedValues)
{
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1)}, {});
  // Without a form shown the browser has nothing to read: nothing changes.
  EFI_BROWSER_ACTION_REQUEST Request = 77;
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, KEY_SAVE_CHANGES, 0, nullptr, &Request),
            EFI_NOT_FOUND);
  EXPECT_EQ(Request, 77u);
  // Only a change already made is acted on here; the question asked before a change is turned down
  // as unsupported.
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGING, KEY_SUBNET_MASK, 0, nullptr, &Request),
            EFI_UNSUPPORTED);

  PresentationDouble Engine(B());
  std::vector<EFI_STATUS> Seen;
  std::vector<bool> PopUps;
  EFI_BROWSER_ACTION_REQUEST Asked = 0;
  // Runs the driver's callback while the form is on display, when the browser can supply the typed
  // but unsaved values. The screen and Asked are reset first, so both speak for this call alone.
  auto Call = [&](EFI_QUESTION_ID Id) {
    ClearScreen();
    Asked = 0;
    Seen.push_back(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, Id, 0, nullptr, &Asked));
    PopUps.push_back(ScreenShows(u"Invalid Subnet Mask!") || ScreenShows(u"Invalid Dns Server!"));
  };
  // The answers come in pairs: one types a value into the form, the next has no question and runs
  // Call on it. The values stay in the form from step to step, so the save meets the bad DNS list
  // typed before it.
  Engine.Answers = {
      {KEY_SUBNET_MASK, {}, u"255.0.255.0", {}, 0},
      {0, {}, {}, {}, 0, [&] { Call(KEY_SUBNET_MASK); }},
      {KEY_SUBNET_MASK, {}, u"0.0.0.0", {}, 0},
      {0, {}, {}, {}, 0, [&] { Call(KEY_SUBNET_MASK); }},
      {KEY_DNS, {}, u"10.9.0.53 word", {}, 0},
      {0, {}, {}, {}, 0, [&] { Call(KEY_DNS); }},
      // Save with the bad list: refused, and the browser is still asked to submit.
      {0, {}, {}, {}, 0, [&] { Call(KEY_SAVE_CHANGES); }},
      {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT},
  };
  ASSERT_EQ(Send(Engine, &Request), EFI_SUCCESS);
  ASSERT_FALSE(Engine.Calls.empty());
  // The store the browser read: configured, static, the address shown.
  const SeenForm &First = Engine.Calls[0];
  ASSERT_NE(First.Find(KEY_ENABLE), nullptr);
  EXPECT_EQ(First.Find(KEY_ENABLE)->Value.Value.b, TRUE);
  ASSERT_NE(First.Find(KEY_LOCAL_IP), nullptr);
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[0], EFI_INVALID_PARAMETER);
  EXPECT_TRUE(PopUps[0]);
  EXPECT_EQ(Seen[1], EFI_SUCCESS) << "0.0.0.0 is a mask";
  EXPECT_FALSE(PopUps[1]);
  EXPECT_EQ(Seen[2], EFI_INVALID_PARAMETER);
  EXPECT_TRUE(PopUps[2]);
  EXPECT_EQ(Seen[3], EFI_INVALID_PARAMETER);
  // Asked is reset by each Call, so this is the answer to the save, the last of the four.
  EXPECT_EQ(Asked, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_SUBMIT);
  // The refused save applied nothing, and leaving with a discard did not either.
  EXPECT_EQ(Sb_->DefaultInterface->StationIp, Ip(10, 9, 0, 2));
}

TEST_F(ConfigFormTest, TheBrowsersOwnCallbacksCheckEachChangeAndASaveIsSubmitted)
{
  SetStatic(Ip(10, 9, 0, 2), 0xFFFFFF00u, {Ip(10, 9, 0, 1)}, {});
  PresentationDouble Engine(B());
  // Recorded from inside an answer, because the screen is drawn over before SendForm returns.
  bool MaskRefused = false;
  // No callback is called by hand here: the browser itself calls the form when a value changes.
  // The refused mask is followed by a good one, so the save finds a complete configuration with
  // the address 10.9.0.7.
  Engine.Answers = {
      // A mask with a hole: the browser's change callback shows the pop-up.
      {KEY_SUBNET_MASK, {}, u"255.0.255.0", {}, 0},
      {KEY_SUBNET_MASK, {}, u"255.255.255.0", {}, 0, [&] { MaskRefused = ScreenShows(u"Invalid Subnet Mask!"); }},
      {KEY_LOCAL_IP, {}, u"10.9.0.7", {}, 0},
      // Save: the form's data applied, then submitted by the browser.
      {KEY_SAVE_CHANGES, {}, {}, {}, 0},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},
  };
  ClearScreen();
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  ASSERT_EQ(Send(Engine, &Request), EFI_SUCCESS);
  EXPECT_TRUE(MaskRefused);
  EXPECT_EQ(Sb_->DefaultInterface->StationIp, Ip(10, 9, 0, 7));
  EXPECT_EQ(Sb_->DefaultInterface->SubnetMask, 0xFFFFFF00u);
  // The gateway was never typed. It comes from the text the form read at the start and goes back
  // unchanged with the save.
  EXPECT_EQ(Items(Ip4Config2DataTypeGateway), std::vector<UINT32>{Ip(10, 9, 0, 1)});
}

} // namespace
