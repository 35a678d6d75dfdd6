// GUID names: every entry of the name tables found both ways, registration and its
// refusals, the known-GUID list, and the name and text routines.
#include "BlockDeviceDriver.h"
#include "Faults.h"
#include "HandleParsingTest.h"

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverSupportedEfiVersion.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// One expected table entry, a display name beside its GUID in text form. The rows serve as a
// second copy of the library's tables: GuidFromText turns the text into an EFI_GUID, and the tests
// compare that with what the lookups return. Two rows may share a name or a GUID, as the two Pcd
// rows and the SmmCpu and MmCpu rows do, so the position of a row is part of what is tested.
struct NameRow {
  const char16_t *Name;
  const char *Guid;
};

// The main table in its order.
const NameRow kMainTable[] = {
    {u"LoadedImage", "5B1B31A1-9562-11D2-8E3F-00A0C969723B"},
    {u"DevicePath", "09576E91-6D3F-11D2-8E39-00A0C969723B"},
    {u"ImageDevicePath", "BC62157E-3E33-4FEC-9920-2D3B36D750DF"},
    {u"DevicePathUtilities", "0379BE4E-D706-437D-B037-EDB82FB772A4"},
    {u"DevicePathToText", "8B843E20-8132-4852-90CC-551A4E4A7F1C"},
    {u"DevicePathFromText", "05C99A21-C70F-4AD2-8A5F-35DF3343F51E"},
    {u"DevicePathPCAnsi", "E0C14753-F9BE-11D2-9A0C-0090273FC14D"},
    {u"DevicePathVT100", "DFA66065-B419-11D3-9A2D-0090273FC14D"},
    {u"DevicePathVT100+", "7BAEC70B-57E0-4C76-8E87-2F9E28088343"},
    {u"DevicePathVTUTF8", "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"},
    {u"DriverBinding", "18A031AB-B443-4D1A-A5C0-0C09261E9F71"},
    {u"PlatformOverride", "6B30C738-A391-11D4-9A3B-0090273FC14D"},
    {u"BusSpecificDriverOverride", "3BC1B285-8A15-4A82-AABF-4D7D13FB3265"},
    {u"DriverDiagnostics", "0784924F-E296-11D4-9A49-0090273FC14D"},
    {u"DriverDiagnostics2", "4D330321-025F-4AAC-90D8-5ED900173B63"},
    {u"ComponentName", "107A772C-D5E1-11D4-9A46-0090273FC14D"},
    {u"ComponentName2", "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"},
    {u"PlatformtoDriverConfiguration", "642CD590-8059-4C0A-A958-C5EC07D23C4B"},
    {u"SupportedEfiSpecVersion", "5C198761-16A8-4E69-972C-89D67954F81D"},
    {u"SimpleTextIn", "387477C1-69C7-11D2-8E39-00A0C969723B"},
    {u"SimpleTextInEx", "DD9E7534-7762-4698-8C14-F58517A625AA"},
    {u"SimpleTextOut", "387477C2-69C7-11D2-8E39-00A0C969723B"},
    {u"SimplePointer", "31878C87-0B75-11D5-9A4F-0090273FC14D"},
    {u"AbsolutePointer", "8D59D32B-C655-4AE9-9B15-F25904992A43"},
    {u"SerialIO", "BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"},
    {u"GraphicsOutput", "9042A9DE-23DC-4A38-96FB-7ADED080516A"},
    {u"EDIDDiscovered", "1C0C34F6-D380-41FA-A049-8AD06C1A66AA"},
    {u"EDIDActive", "BD8C1056-9F36-44EC-92A8-A6337F817986"},
    {u"EDIDOverride", "48ECB431-FB72-45C0-A922-F458FE040BD5"},
    {u"ConsoleIn", "D3B36F2B-D551-11D4-9A46-0090273FC14D"},
    {u"ConsoleOut", "D3B36F2C-D551-11D4-9A46-0090273FC14D"},
    {u"StdErr", "D3B36F2D-D551-11D4-9A46-0090273FC14D"},
    {u"LoadFile", "56EC3091-954C-11D2-8E3F-00A0C969723B"},
    {u"LoadFile2", "4006C0C1-FCB3-403E-996D-4A6C8724E06D"},
    {u"SimpleFileSystem", "964E5B22-6459-11D2-8E39-00A0C969723B"},
    {u"TapeIO", "1E93E633-D65A-459E-AB84-93D9EC266D18"},
    {u"DiskIO", "CE345171-BA0B-11D2-8E4F-00A0C969723B"},
    {u"BlockIO", "964E5B21-6459-11D2-8E39-00A0C969723B"},
    {u"UnicodeCollation", "1D85CD7F-F43D-11D2-9A0C-0090273FC14D"},
    {u"UnicodeCollation2", "A4C751FC-23AE-4C3E-92E9-4964CF63F349"},
    {u"PCIRootBridgeIO", "2F707EBB-4A1A-11D4-9A38-0090273FC14D"},
    {u"PCIIO", "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"},
    {u"SCSIPassThru", "A59E8FCF-BDA0-43BB-90B1-D3732ECAA877"},
    {u"SCSIIO", "932F47E6-2362-4002-803E-3CD54B138F85"},
    {u"ExtendedSCSIPassThru", "143B7632-B81B-4CB7-ABD3-B625A5B9BFFE"},
    {u"iSCSIInitiatorName", "59324945-EC44-4C0D-B1CD-9DB139DF070C"},
    {u"USBIO", "2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"},
    {u"USBHostControler", "F5089266-1AA0-4953-97D8-562F8A73B519"},
    {u"USBHostController2", "3E745226-9818-45B6-A2AC-D7CD0E8BA2BC"},
    {u"DebugSupport", "2755590C-6F3C-42FA-9EA4-A3BA543CDA25"},
    {u"DebugPort", "EBA4E8D2-3858-41EC-A281-2647BA9660D0"},
    {u"Decompress", "D8117CFE-94A6-11D4-9A3A-0090273FC14D"},
    {u"AcpiTable", "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"},
    {u"EBCInterpreter", "13AC6DD1-73D0-11D4-B06B-00AA00BD6DE7"},
    {u"SimpleNetwork", "A19832B9-AC25-11D3-9A2D-0090273FC14D"},
    {u"NetworkInterfaceIdentifier", "E18541CD-F755-4F73-928D-643C8A79B229"},
    {u"NetworkInterfaceIdentifier31", "1ACED566-76ED-4218-BC81-767F1F977A89"},
    {u"PXEBaseCode", "03C4E603-AC28-11D3-9A2D-0090273FC14D"},
    {u"PXECallback", "245DCA21-FB7B-11D3-8F01-00A0C969723B"},
    {u"BIS", "0B64AAB0-5429-11D4-9816-00A0C91FADCF"},
    {u"ManagedNetworkServiceBinding", "F36FF770-A7E1-42CF-9ED2-56F0F271F44C"},
    {u"ManagedNetwork", "7AB33A91-ACE5-4326-B572-E7EE33D39F16"},
    {u"ARPServiceBinding", "F44C00EE-1F2C-4A00-AA09-1C9F3E0800A3"},
    {u"ARP", "F4B427BB-BA21-4F16-BC4E-43E416AB619C"},
    {u"DHCPv4ServiceBinding", "9D9A39D8-BD42-4A73-A4D5-8EE94BE11380"},
    {u"DHCPv4", "8A219718-4EF5-4761-91C8-C0F04BDA9E56"},
    {u"TCPv4ServiceBinding", "00720665-67EB-4A99-BAF7-D3C33A1C7CC9"},
    {u"TCPv4", "65530BC7-A359-410F-B010-5AADC7EC2B62"},
    {u"IPv4ServiceBinding", "C51711E7-B4BF-404A-BFB8-0A048EF1FFE4"},
    {u"IPv4", "41D94CD2-35B6-455A-8258-D4E51334AADD"},
    {u"IPv4Config", "3B95AA31-3793-434B-8667-C8070892E05E"},
    {u"IPv4Config2", "5B446ED1-E30B-4FAA-871A-3654ECA36080"},
    {u"UDPv4ServiceBinding", "83F01464-99BD-45E5-B383-AF6305D8E9E6"},
    {u"UDPv4", "3AD9DF29-4501-478D-B1F8-7F7FE70E50F3"},
    {u"MTFTPv4ServiceBinding", "2FE800BE-8F01-4AA6-946B-D71388E1833F"},
    {u"MTFTPv4", "78247C57-63DB-4708-99C2-A8B4A9A61F6B"},
    {u"AuthenticationInfo", "7671D9D0-53DB-4173-AA69-2327F21F0BC7"},
    {u"HashServiceBinding", "42881C98-A4F3-44B0-A39D-DFA18667D8CD"},
    {u"Hash", "C5184932-DBA5-46DB-A5BA-CC0BDA9C1435"},
    {u"HIIFont", "E9CA4775-8657-47FC-97E7-7ED65A084324"},
    {u"HIIString", "0FD96974-23AA-4CDC-B9CB-98D17750322A"},
    {u"HIIImage", "31A6406A-6BDF-4E46-B2A2-EBAA89C40920"},
    {u"HIIDatabase", "EF9FC172-A1B2-4693-B327-6D32FC416042"},
    {u"HIIConfigRouting", "587E72D7-CC50-4F79-8209-CA291FC1A10F"},
    {u"HIIConfigAccess", "330D4706-F2A0-4E4F-A369-B66FA8D54385"},
    {u"HIIFormBrowser2", "B9D4C360-BCFB-4F9B-9298-53C136982258"},
    {u"DriverFamilyOverride", "B1EE129E-DA36-4181-91F8-04A4923766A7"},
    {u"Pcd", "11B34006-D85B-4D0A-A290-D5A571310EF7"},
    {u"Tcg", "F541796D-A62E-4954-A775-9584F61B9CDD"},
    {u"HiiPackageList", "6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC"},
    {u"ShellInterface", "47C7B223-C42A-11D2-8E57-00A0C969723B"},
    {u"ShellEnvironment2", "47C7B221-C42A-11D2-8E57-00A0C969723B"},
    {u"ShellEnvironment", "47C7B221-C42A-11D2-8E57-00A0C969723B"},
    {u"DeviceIO", "AF6AC311-84C3-11D2-8E3C-00A0C969723B"},
    {u"UGADraw", "982C298B-F4FA-41CB-B838-77AA688FB839"},
    {u"UGAIO", "61A4D49E-6F68-4F1B-B922-A86EED0B07A2"},
    {u"EFISystemPartition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
    {u"LegacyMBR", "024DEE41-33E7-11D3-9D69-0008C781F39F"},
    {u"DriverConfiguration", "107A772B-D5E1-11D4-9A46-0090273FC14D"},
    {u"DriverConfiguration2", "BFD7DC1D-24F1-40D9-82E7-2E09BB6B4EBE"},
    {u"ISAIO", "7EE2BD44-3DA0-11D4-9A38-0090273FC14D"},
    {u"ISAACPI", "64A892DC-5561-4536-92C7-799BFC183355"},
    {u"FileInfo", "09576E92-6D3F-11D2-8E39-00A0C969723B"},
    {u"FileSystemInfo", "09576E93-6D3F-11D2-8E39-00A0C969723B"},
    {u"EFIGlobalVariable", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {u"Ip6ServiceBinding", "EC835DD3-FE0F-617B-A621-B350C3E13388"},
    {u"Ip6", "2C8759D5-5C2D-66EF-925F-B66C101957E2"},
    {u"Ip6Config", "937FE521-95AE-4D1A-8929-48BCD90AD31A"},
    {u"Mtftp6ServiceBinding", "D9760FF3-3CCA-4267-80F9-7527FAFA4223"},
    {u"Mtftp6", "BF0A78BA-EC29-49CF-A1C9-7AE54EAB6A51"},
    {u"Dhcp6ServiceBinding", "9FB9A8A1-2F4A-43A6-889C-D0F7B6C47AD5"},
    {u"Dhcp6", "87C8BAD7-0595-4053-8297-DEDE395F5D5B"},
    {u"Udp6ServiceBinding", "66ED4721-3C98-4D3E-81E3-D03DD39A7254"},
    {u"Udp6", "4F948815-B4B9-43CB-8A33-90E060B34955"},
    {u"Tcp6ServiceBinding", "EC20EB79-6C1A-4664-9A0D-D2E4CC16D664"},
    {u"Tcp6", "46E44855-BD60-4AB7-AB0D-A679B9447D77"},
    {u"VlanConfig", "9E23D768-D2F3-4366-9FC3-3A7ABA864374"},
    {u"Eap", "5D9F96DB-E731-4CAA-A00D-72E187CD7762"},
    {u"EapManagement", "BB62E663-625D-40B2-A088-BBE83623A245"},
    {u"Ftp4ServiceBinding", "0FAAECB1-226E-4782-AACE-7DB9BCBF4DAF"},
    {u"Ftp4", "EB338826-681B-4295-B356-2B364C757B09"},
    {u"IpSecConfig", "CE5E5929-C7A3-4602-AD9E-C9DAF94EBFCF"},
    {u"DriverHealth", "2A534210-9280-41D8-AE79-CADA01A2B127"},
    {u"DeferredImageLoad", "15853D7C-3DDF-43E0-A1CB-EBF85B8F872C"},
    {u"UserCredential", "71EE5E94-65B9-45D5-821A-3A4D86CFE6BE"},
    {u"UserManager", "6FD5B00C-D426-4283-9887-6CF5CF1CB1FE"},
    {u"AtaPassThru", "1D3DE7F0-0807-424F-AA69-11A54E19A46F"},
    {u"FirmwareManagement", "86C77A67-0B97-4633-A187-49104D0685C7"},
    {u"IpSec", "DFB386F7-E100-43AD-9C9A-ED90D08A5E12"},
    {u"IpSec2", "A3979E64-ACE8-4DDC-BC07-4D66B8FD0977"},
    {u"Kms", "EC3A978D-7C4E-48FA-9ABE-6AD91CC8F811"},
    {u"BlockIo2", "A77B2472-E282-4E9F-A245-C2C0E27BBCC1"},
    {u"StorageSecurityCommand", "C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78"},
    {u"UserCredential2", "E98ADB03-B8B9-4AF8-BA20-26E9114CBCE5"},
    {u"DiskIO2", "151C8EAE-7F2C-472C-9E54-9828194F6A88"},
    {u"AdapterInfo", "E5DD1403-D622-C24E-8488-C71B17F5E802"},
    {u"TlsServiceBinding", "952CB795-FF36-48CF-A249-4DF486D6AB8D"},
    {u"Tls", "00CA959F-6CFA-4DB1-95BC-E46C47514390"},
    {u"TlsConfiguration", "1682FE44-BD7A-4407-B7C7-DCA37CA3922D"},
    {u"SupplicantServiceBinding", "45BCD98E-59AD-4174-9546-344A07485898"},
    {u"Supplicant", "54FCC43E-AA89-4333-9A85-CDEA24051E9E"},
    {u"WiFi2", "1B0FB9BF-699D-4FDD-A7C3-2546681BF63B"},
    {u"RamDisk", "AB38A0DF-6873-44A9-87E6-D4EB56148449"},
    {u"HiiImageDecoder", "9E66F251-727C-418C-BFD6-C2B4252818EA"},
    {u"HiiImageEx", "1A1241E6-8F19-41A9-BC0E-E8EF39E06546"},
    {u"SdMmcPassThru", "716EF0D9-FF83-4F69-81E9-518BD39A8E70"},
    {u"EraseBlock", "95A9A93E-A86E-4926-AAEF-9918E772D987"},
    {u"BluetoothAttribute", "898890E9-84B2-4F3A-8C58-D8577813E0AC"},
    {u"BluetoothAttributeServiceBinding", "5639867A-8C8E-408D-AC2F-4B61BDC0BBBB"},
    {u"BluetoothLeConfig", "8F76DA58-1F99-4275-A4EC-4756515B1CE8"},
    {u"UfsDeviceConfig", "B81BFAB0-0EB3-4CF9-8465-7FA986361664"},
    {u"HttpBootCallback", "BA23B311-343D-11E6-9185-5820B1D65299"},
    {u"ResetNotification", "9DA34AE0-EAF9-4BBF-8EC3-FD60226C44BE"},
    {u"PartitionInfo", "8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"},
    {u"HiiPopup", "4311EDC0-6054-46D4-9E40-893EA952FCCC"},
    {u"IdeControllerInit", "A1E37052-80D9-4E65-A317-3E9A55C43EC9"},
    {u"DiskInfo", "D432A67F-14DC-484B-B3BB-3F0291849327"},
    {u"BdsArch", "665E3FF6-46CC-11D4-9A38-0090273FC14D"},
    {u"CpuArch", "26BACCB1-6F42-11D4-BCE7-0080C73C8881"},
    {u"MetronomeArch", "26BACCB2-6F42-11D4-BCE7-0080C73C8881"},
    {u"MonotonicCounterArch", "1DA97072-BDDC-4B30-99F1-72A0B56FFF2A"},
    {u"RealTimeClockArch", "27CFAC87-46CC-11D4-9A38-0090273FC14D"},
    {u"ResetArch", "27CFAC88-46CC-11D4-9A38-0090273FC14D"},
    {u"RuntimeArch", "B7DFB4E1-052F-449F-87BE-9818FC91B733"},
    {u"SecurityArch", "A46423E3-4617-49F1-B9FF-D1BFA9115839"},
    {u"TimerArch", "26BACCB3-6F42-11D4-BCE7-0080C73C8881"},
    {u"VariableWriteArch", "6441F818-6362-4E44-B570-7DBA31DD2453"},
    {u"VariableArch", "1E5668E2-8481-11D4-BCF1-0080C73C8881"},
    {u"SecurityPolicy", "78E4D245-CD4D-4A05-A2BA-4743E86CFCAB"},
    {u"WatchdogTimerArch", "665E3FF5-46CC-11D4-9A38-0090273FC14D"},
    {u"SmartCardReader", "D2B2B828-0826-48A7-B3DF-983C006024F0"},
    {u"SmbusHc", "E49D33ED-513D-4634-B698-6F55AA751C1B"},
    {u"FirmwareVolume2", "220E73B6-6BDB-4413-8405-B974B108619A"},
    {u"FirmwareVolumeBlock", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"},
    {u"CapsuleArch", "5053697E-2CBC-4819-90D9-0580DEEE5754"},
    {u"MpService", "3FDDA605-A76E-4F46-AD29-12F4531B3D08"},
    {u"PciHostBridgeResourceAllocation", "CF8034BE-6768-4D8B-B739-7CCE683A9FBE"},
    {u"PciPlatform", "07D75280-27D4-4D69-90D0-5643E238B341"},
    {u"PciOverride", "B5B35764-460C-4A06-99FC-77A17C1B5CEB"},
    {u"PciEnumerationComplete", "30CFE3E7-3DE1-4586-BE20-DEABA1B3B793"},
    {u"IncompatiblePciDeviceSupport", "EB23F55A-7863-4AC2-8D3D-956535DE0375"},
    {u"PciHotPlugInit", "AA0E8BC1-DABC-46B0-A844-37B8169B2BEA"},
    {u"PciHotPlugRequest", "19CB87AB-2CB9-4665-8360-DDCF6054F79D"},
    {u"Smbios", "03583FF6-CB36-4940-947E-B9B39F4AFAF7"},
    {u"S3SaveState", "E857CAF6-C046-45DC-BE3F-EE0765FBA887"},
    {u"S3SmmSaveState", "320AFE62-E593-49CB-A9F1-D4C2F4AF014C"},
    {u"RscHandler", "86212936-0E76-41C8-A03A-2AF2FC1C39E2"},
    {u"SmmRscHandler", "2FF29FA7-5E80-4ED9-B380-017D3C554FF4"},
    {u"AcpiSdt", "EB97088E-CFDF-49C6-BE4B-D906A5B20E86"},
    {u"Sio", "215FDD18-BD50-4FEB-890B-58CA0B4739E9"},
    {u"SmmCpuIo2", "3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"},
    {u"SmmBase2", "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"},
    {u"SmmAccess2", "C2702B74-800C-4131-8746-8FB5B89CE4AC"},
    {u"SmmControl2", "843DC720-AB1E-42CB-9357-8A0078F3561B"},
    {u"SmmConfig", "26EEB3DE-B689-492E-80F0-BE8BD7DA4BA7"},
    {u"SmmReadyToLock", "47B7FA8C-F4BD-4AF6-8200-333086F0D2C8"},
    {u"DxeSmmReadyToLock", "60FF8964-E906-41D0-AFED-F241E974E08E"},
    {u"SmmCommunication", "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"},
    {u"SmmStatusCode", "6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1"},
    {u"SmmCpu", "EB346B97-975F-4A9F-8B22-F8E92BB3D569"},
    {u"SmmPCIRootBridgeIO", "8BC1714D-FFCB-41C3-89DC-6C74D06D98EA"},
    {u"SmmSwDispatch2", "18A3C6DC-5EEA-48C8-A1C1-B53389F98999"},
    {u"SmmSxDispatch2", "456D2859-A84B-4E47-A2EE-3276D886997D"},
    {u"SmmPeriodicTimerDispatch2", "4CEC368E-8E8E-4D71-8BE1-958C45FC8A53"},
    {u"SmmUsbDispatch2", "EE9B8D90-C5A6-40A2-BDE2-52558D33CCA1"},
    {u"SmmGpiDispatch2", "25566B03-B577-4CBF-958C-ED663EA24380"},
    {u"SmmStandbyButtonDispatch2", "7300C4A1-43F2-4017-A51B-C81A7F40585B"},
    {u"SmmPowerButtonDispatch2", "1B1183FA-1823-46A7-8872-9C578755409D"},
    {u"SmmIoTrapDispatch2", "58DC368D-7BFA-4E77-ABBC-0E29418DF930"},
    {u"Pcd", "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"},
    {u"FirmwareVolumeBlock2", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"},
    {u"CpuIo2", "AD61F191-AE5F-4C0E-B9FA-E869D288C64F"},
    {u"LegacyRegion2", "70101EAF-0085-440C-B356-8EE36FEF24F0"},
    {u"Security2Arch", "94AB2F58-1438-4EF1-9152-18941A3A0E68"},
    {u"SmmEndOfDxe", "24E70042-D5C5-4260-8C39-0AD3AA32E93D"},
    {u"IsaHc", "BCDAF080-1BDE-4E22-AE6A-43541E128EC4"},
    {u"IsaHcServiceBinding", "FAD7933A-6C21-4234-A434-0A8A0D2B0781"},
    {u"SioControl", "B91978DF-9FC1-427D-BB05-4C828455CA27"},
    {u"GetPcdInfo", "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"},
    {u"I2cMaster", "CD72881F-45B5-4FEB-98C8-313DA8117462"},
    {u"I2cIo", "B60A3E6B-18C4-46E5-A29A-C9A10A91712D"},
    {u"I2cEnumerate", "DA8CD7C4-1C00-49E2-803E-5214E701894C"},
    {u"I2cHost", "A5AAB9E3-C727-48CD-8BBF-427233854948"},
    {u"I2cBusConfigurationManagement", "55B71FB5-17C6-410E-B5BD-5FA2E3D4466B"},
    {u"Tcg2", "607F766C-7455-42BE-930B-E4D76DB2720F"},
    {u"Timestamp", "AFBFDE41-2E6E-4262-BA65-62B9236E5495"},
    {u"Rng", "3152BCA5-EADE-433D-862E-C01CDC291F44"},
    {u"NvmExpressPassThru", "52C78312-8EDC-4233-98F2-1A1AA5E388A5"},
    {u"Hash2ServiceBinding", "DA836F8D-217F-4CA0-99C2-1CA4E16077EA"},
    {u"Hash2", "55B1D734-C5E1-49DB-9647-B16AFB0E305B"},
    {u"BlockIoCrypto", "A00490BA-3F1A-4B4C-AB90-4FA99726A1E8"},
    {u"SmartCardReader", "2A4D1ADF-21DC-4B81-A42F-8B8EE2380060"},
    {u"SmartCardEdge", "D2B2B828-0826-48A7-B3DF-983C006024F0"},
    {u"UsbFunctionIo", "32D2963A-FE5D-4F30-B633-6E5DC55803CC"},
    {u"BluetoothHc", "B3930571-BEBA-4FC5-9203-9427242E6A43"},
    {u"BluetoothIoServiceBinding", "388278D3-7B85-42F0-ABA9-FB4BFD69F5AB"},
    {u"BluetoothIo", "467313DE-4E30-43F1-943E-323F89845DB5"},
    {u"BluetoothConfig", "62960CF3-40FF-4263-A77C-DFDEBD191B4B"},
    {u"RegularExpression", "B3F79D9A-436C-DC11-B052-CD85DF524CE6"},
    {u"BootManagerPolicy", "FEDF8E0C-E147-11E3-9903-B8E8562CBAFA"},
    {u"ConfigKeywordHandler", "0A8BADD5-03B8-4D19-B128-7B8F0EDAA596"},
    {u"WiFi", "0DA55BC9-45F8-4BB4-8719-5224F18A4D45"},
    {u"EapManagement2", "5E93C847-456D-40B3-A6B4-78B0C9CF7F20"},
    {u"EapConfiguration", "E5B58DBB-7688-44B4-97BF-5F1D4B7CC8DB"},
    {u"Pkcs7Verify", "47889FB2-D671-4FAB-A0CA-DF0E44DF70D6"},
    {u"Dns4ServiceBinding", "B625B186-E063-44F7-8905-6A74DC6F52B4"},
    {u"Dns4", "AE3D28CC-E05B-4FA1-A011-7EB55A3F1401"},
    {u"Dns6ServiceBinding", "7F1647C8-B76E-44B2-A565-F70FF19CD19E"},
    {u"Dns6", "CA37BC1F-A327-4AE9-828A-8C40D8506A17"},
    {u"HttpServiceBinding", "BDC8E6AF-D9BC-4379-A72A-E0C4E75DAE1C"},
    {u"Http", "7A59B29B-910B-4171-8242-A85A0DF25B5B"},
    {u"HttpUtilities", "3E35C163-4074-45DD-431E-23989DD86B32"},
    {u"Rest", "0DB48A36-4E54-EA9C-9B09-1EA5BE3A660B"},
    {u"MmEndOfDxe", "24E70042-D5C5-4260-8C39-0AD3AA32E93D"},
    {u"MmIoTrapDispatch", "58DC368D-7BFA-4E77-ABBC-0E29418DF930"},
    {u"MmPowerButtonDispatch", "1B1183FA-1823-46A7-8872-9C578755409D"},
    {u"MmStandbyButtonDispatch", "7300C4A1-43F2-4017-A51B-C81A7F40585B"},
    {u"MmGpiDispatch", "25566B03-B577-4CBF-958C-ED663EA24380"},
    {u"MmUsbDispatch", "EE9B8D90-C5A6-40A2-BDE2-52558D33CCA1"},
    {u"MmPeriodicTimerDispatch", "4CEC368E-8E8E-4D71-8BE1-958C45FC8A53"},
    {u"MmSxDispatch", "456D2859-A84B-4E47-A2EE-3276D886997D"},
    {u"MmSwDispatch", "18A3C6DC-5EEA-48C8-A1C1-B53389F98999"},
    {u"MmPciRootBridgeIo", "8BC1714D-FFCB-41C3-89DC-6C74D06D98EA"},
    {u"MmCpu", "EB346B97-975F-4A9F-8B22-F8E92BB3D569"},
    {u"MmStatusCode", "6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1"},
    {u"DxeMmReadyToLock", "60FF8964-E906-41D0-AFED-F241E974E08E"},
    {u"MmConfiguration", "26EEB3DE-B689-492E-80F0-BE8BD7DA4BA7"},
    {u"MmReadyToLock", "47B7FA8C-F4BD-4AF6-8200-333086F0D2C8"},
    {u"MmControl", "843DC720-AB1E-42CB-9357-8A0078F3561B"},
    {u"MmAccess", "C2702B74-800C-4131-8746-8FB5B89CE4AC"},
    {u"MmBase", "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"},
    {u"MmCpuIo", "3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"},
    {u"MmRscHandler", "2FF29FA7-5E80-4ED9-B380-017D3C554FF4"},
    {u"MmCommunication", "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"},
    {u"ShellParameters", "752F3136-4E16-4FDC-A22A-E5F46812F4CA"},
    {u"Shell", "6302D008-7F9B-4F30-87AC-60C9FEF5DA4E"},
    {u"ShellDynamicCommand", "3C7200E9-005F-4EA4-87DE-A3DFAC8A27C3"},
    {u"GetPcdInfoProtocol", "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"},
};
// Ties the length of this copy to the library's own count, so an entry added to one side alone
// stops the build. Only the number is checked here; order and content are checked when
// KnownGuidsListTheTablesInOrder runs.
static_assert(std::size(kMainTable) == GUID_NAME_TABLE_COUNT);

// Kept apart from the main table because the library counts it separately, in
// GUID_NAME_EMULATION_COUNT, and lists it first. With these 3 rows and the 278 of the main table
// the known list starts at 281 entries, the number that several tests below write out.
const NameRow kEmulationTable[] = {
    {u"WinNTThunk", "58C518B1-76F3-11D4-BCEA-0080C73C8881"},
    {u"WinNTDriverIO", "96EB4AD6-A32A-11D4-BCFD-0080C73C8881"},
    {u"WinNTSerialPort", "0C95A93D-A006-11D4-BCFA-0080C73C8881"},
};

// Folds ASCII letters only, on a copy of the text, so the caller's string stays as it was. Digits
// and signs pass through unchanged: "DevicePathVT100+" becomes "devicepathvt100+".
std::u16string Lower(std::u16string Text)
{
  for (char16_t &C : Text) {
    // The bound of 0x80 keeps wide values away from std::tolower, whose behaviour is undefined for
    // an argument that does not fit an unsigned char and is not EOF.
    C = C < 0x80 ? char16_t(std::tolower(int(C))) : C;
  }
  return Text;
}

// Counterpart of Lower with the same ASCII limit. The two give the case tests an all-small and an
// all-capital spelling of each table name.
std::u16string Upper(std::u16string Text)
{
  for (char16_t &C : Text) {
    C = C < 0x80 ? char16_t(std::toupper(int(C))) : C;
  }
  return Text;
}

// Adds to the shared fixture the two views that the tests compare: AllRows for what the list
// should hold, and KnownGuids for what the library reports. KnownGuids also includes names
// registered during a test, while AllRows holds the built-in tables alone.
class GuidNamesTest : public HandleParsingTest {
protected:
  // Every row of the emulation table, then the main table, as the lookups see them.
  std::vector<NameRow> AllRows() const
  {
    // The order matters to the callers. They take the first match in this vector as the expected
    // answer, so putting the main table first would change both the expected slots and the result
    // for an entry present in both tables.
    std::vector<NameRow> Rows(std::begin(kEmulationTable), std::end(kEmulationTable));
    Rows.insert(Rows.end(), std::begin(kMainTable), std::end(kMainTable));
    return Rows;
  }

  // Runs the usual two-call sequence: a call without a buffer gets the count, then a buffer of
  // that size gets the GUIDs. The checks are EXPECT and not ASSERT because a fatal gtest assertion
  // needs a function that returns void.
  std::vector<EFI_GUID> KnownGuids()
  {
    // Zero room together with no buffer is the accepted way to ask for the size. A large count
    // with no buffer is refused instead, as MissingNameOrBufferIsRefusedNotRead shows.
    UINTN Count = 0;
    EXPECT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
    std::vector<EFI_GUID> Guids(Count);
    EXPECT_EQ(ListKnownGuids(Guids.data(), &Count), EFI_SUCCESS);
    return Guids;
  }
};

// Compares slot by slot, so two entries that swapped places fail even though the same GUIDs are
// present. The emulation rows take slots 0 to 2 and LoadedImage comes at slot 3.
TEST_F(GuidNamesTest, KnownGuidsListTheTablesInOrder)
{
  const std::vector<NameRow> Rows = AllRows();
  const std::vector<EFI_GUID> Guids = KnownGuids();
  // Fatal on purpose: the loop indexes Guids by the size of Rows, and a shorter list would be read
  // past its end.
  ASSERT_EQ(Guids.size(), Rows.size());
  for (size_t Index = 0; Index < Rows.size(); Index++) {
    EXPECT_TRUE(SameGuid(Guids[Index], GuidFromText(Rows[Index].Guid)))
        << "slot " << Index << " " << Narrow(std::u16string(Rows[Index].Name));
  }
}

// Looks up the GUID of each row and expects the name of the earliest row that has this GUID, which
// need not be the row being visited. For example 8F644FA9-... belongs to FirmwareVolumeBlock and,
// further down, to FirmwareVolumeBlock2; both visits expect "FirmwareVolumeBlock".
TEST_F(GuidNamesTest, EveryGuidNamesItsFirstEntry)
{
  const std::vector<NameRow> Rows = AllRows();
  for (const NameRow &Row : Rows) {
    const EFI_GUID Guid = GuidFromText(Row.Guid);
    // The first row with this GUID gives the name.
    const auto First = std::find_if(Rows.begin(), Rows.end(),
                                    [&](const NameRow &Other) { return SameGuid(GuidFromText(Other.Guid), Guid); });
    // First can be dereferenced without comparing it with end(), because the searched vector
    // contains Row itself and so has at least one match.
    const auto Name = TakeText(GuidToName(&Guid, nullptr));
    EXPECT_EQ(Name, std::u16string(First->Name)) << Row.Guid << " got " << Narrow(Name);
  }
}

// The reverse direction: the earliest row with an equal name, ignoring case, decides the GUID. The
// second Pcd row therefore expects 11B34006-..., the GUID of the first one, and not its own.
TEST_F(GuidNamesTest, EveryNameFindsItsFirstEntryIgnoringCase)
{
  const std::vector<NameRow> Rows = AllRows();
  for (const NameRow &Row : Rows) {
    // Both sides are folded so that the expectation follows the same rule as the lookup. An exact
    // comparison would miss an earlier row whose name differs in case only.
    const auto First = std::find_if(Rows.begin(), Rows.end(),
                                    [&](const NameRow &Other) { return Lower(Other.Name) == Lower(Row.Name); });
    const EFI_GUID Expected = GuidFromText(First->Guid);
    // Three spellings are tried for each row: as written in the table, all small and all capital.
    // A lookup that folded only the caller's text, or only the table's, would fail on at least one
    // of them.
    for (const std::u16string &Spelling : {std::u16string(Row.Name), Lower(Row.Name), Upper(Row.Name)}) {
      EFI_GUID *Found = nullptr;
      ASSERT_EQ(NameToGuid(Spelling.c_str(), nullptr, &Found), EFI_SUCCESS) << Narrow(Spelling);
      // Fatal because the pointer is dereferenced next; a success status with no result should end
      // the test and not crash it.
      ASSERT_NE(Found, nullptr);
      EXPECT_TRUE(SameGuid(*Found, Expected)) << Narrow(Spelling);
    }
  }
}

// Spells out the clashes in the tables with fixed answers, independent of the first-match search
// used in the two tests above. Both lookups get "en-US" here, where those tests pass no language,
// and the answers have to be the same.
TEST_F(GuidNamesTest, SharedNamesAndGuidsResolveAsTheTableOrders)
{
  struct Case {
    const char16_t *Name;     // looked up by name
    const char *NameGuid;     // what the name gives
    const char *Guid;         // looked up by GUID
    const char16_t *GuidName; // what the GUID gives
  };
  // The two halves of a case are separate lookups and may use different GUIDs. For "pcd" the name
  // gives 11B34006-..., the first Pcd row, while the later GUID 13A3F0F6-... still shows the name
  // Pcd. For SmartCardEdge the name gives D2B2B828-..., and that GUID gives back SmartCardReader,
  // whose row stands earlier.
  const Case Cases[] = {
      {u"shellenvironment", "47C7B221-C42A-11D2-8E57-00A0C969723B", "47C7B221-C42A-11D2-8E57-00A0C969723B",
       u"ShellEnvironment2"},
      {u"pcd", "11B34006-D85B-4D0A-A290-D5A571310EF7", "13A3F0F6-264A-3EF0-F2E0-DEC512342F34", u"Pcd"},
      {u"SMARTCARDREADER", "D2B2B828-0826-48A7-B3DF-983C006024F0", "2A4D1ADF-21DC-4B81-A42F-8B8EE2380060",
       u"SmartCardReader"},
      {u"FirmwareVolumeBlock2", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4",
       u"FirmwareVolumeBlock"},
      {u"MmCpu", "EB346B97-975F-4A9F-8B22-F8E92BB3D569", "EB346B97-975F-4A9F-8B22-F8E92BB3D569", u"SmmCpu"},
      {u"SmartCardEdge", "D2B2B828-0826-48A7-B3DF-983C006024F0", "D2B2B828-0826-48A7-B3DF-983C006024F0",
       u"SmartCardReader"},
      {u"usbhostcontroler", "F5089266-1AA0-4953-97D8-562F8A73B519", "F5089266-1AA0-4953-97D8-562F8A73B519",
       u"USBHostControler"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(std::u16string(C.Name)));
    EFI_GUID *Found = nullptr;
    ASSERT_EQ(NameToGuid(C.Name, "en-US", &Found), EFI_SUCCESS);
    EXPECT_TRUE(SameGuid(*Found, GuidFromText(C.NameGuid)));
    const EFI_GUID Guid = GuidFromText(C.Guid);
    EXPECT_EQ(TakeText(GuidToName(&Guid, "en-US")), std::u16string(C.GuidName));
  }
}

// Compares pointers, not GUID values: two lookups of one name have to return the same address, and
// that address is the Guid pointer held in the table entry. A caller therefore gets no copy of its
// own and must not free or change the result.
TEST_F(GuidNamesTest, NameLookupGivesTheTablesOwnGuid)
{
  EFI_GUID *First = nullptr;
  EFI_GUID *Second = nullptr;
  ASSERT_EQ(NameToGuid(u"BlockIO", nullptr, &First), EFI_SUCCESS);
  ASSERT_EQ(NameToGuid(u"blockio", nullptr, &Second), EFI_SUCCESS);
  EXPECT_EQ(First, Second);
  // BlockIO suits this check because its name and its GUID each occur once in the tables. With a
  // shared GUID the reverse lookup would stop at the earliest entry, which may not be the one the
  // name led to.
  EXPECT_EQ(First, LookupGuidEntry(First)->Guid);
}

// Covers the quiet failures: the lookups report that nothing matched, clear the result and record
// no assertion. A missing result pointer, tested next, is treated as a programming error instead.
TEST_F(GuidNamesTest, UnknownNamesAndGuidsAreNotFound)
{
  const EFI_GUID Unknown = GuidFromText("0BADF00D-1234-5678-9ABC-DEF012345678");
  EXPECT_EQ(TakeText(GuidToName(&Unknown, nullptr)), std::nullopt);
  EXPECT_EQ(LookupGuidEntry(&Unknown), nullptr);
  // The empty string is an ordinary unknown name, not an invalid argument. The two BlockIO
  // variants show that spaces count: neither a trailing nor an inner one is dropped before the
  // comparison.
  for (const char16_t *Name : {u"NoSuchProtocol", u"", u"BlockIO ", u"Block IO"}) {
    // Starts from a non-null pointer so that the null check below proves something. With nullptr
    // here, a lookup that left its output alone on failure would pass unnoticed.
    EFI_GUID *Found = (EFI_GUID *)&Unknown;
    EXPECT_EQ(NameToGuid(Name, nullptr, &Found), EFI_NOT_FOUND) << Narrow(std::u16string(Name));
    EXPECT_EQ(Found, nullptr);
  }
  EXPECT_THAT(Assertions(), IsEmpty());
}

// Expects two effects from one call: a recorded assertion and, since execution goes on after it,
// an EFI_INVALID_PARAMETER status.
TEST_F(GuidNamesTest, NameLookupWithoutResultPointerAsserts)
{
  EXPECT_EQ(NameToGuid(u"BlockIO", nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The matched ending is the source text of the asserted expression with NULL already expanded.
  // Renaming the Guid parameter, or a different definition of NULL, changes this text; whatever
  // stands before the colon is not compared.
  EXPECT_THAT(Assertions(), ElementsAre(EndsWith(": Guid != ((void *) 0)")));
}

// A GUID can have one name only, whether that comes from a table or from an earlier registration.
// The refusals are told apart by status: EFI_INVALID_PARAMETER for a missing argument,
// EFI_ACCESS_DENIED for a GUID that is already known.
TEST_F(GuidNamesTest, RegistrationRefusesMissingOrKnownGuids)
{
  const EFI_GUID Fresh = GuidFromText("6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E");
  ASSERT_EQ(AddRegisteredGuidName(&Fresh, u"FreshProtocol", nullptr), EFI_SUCCESS);
  struct Case {
    const char *Guid; // nullptr: no GUID
    const char16_t *Name;
    EFI_STATUS Status;
  };
  // The case without a name uses a GUID ending in 5F, one above the registered 5E. That GUID is
  // not known yet, so the missing name is the only possible ground for refusal.
  const Case Cases[] = {
      {nullptr, u"NoGuid", EFI_INVALID_PARAMETER},
      {"6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5F", nullptr, EFI_INVALID_PARAMETER},
      {"09576E91-6D3F-11D2-8E39-00A0C969723B", u"MyDevicePath", EFI_ACCESS_DENIED},  // DevicePath
      {"58C518B1-76F3-11D4-BCEA-0080C73C8881", u"MyThunk", EFI_ACCESS_DENIED},       // emulation table
      {"8F644FA9-E850-4DB1-9CE2-0B44698E8DA4", u"MyVolumeBlock", EFI_ACCESS_DENIED}, // shared GUID
      {"6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E", u"FreshAgain", EFI_ACCESS_DENIED},    // registered before
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Guid != nullptr ? C.Guid : "no GUID");
    // The zeroed GUID only fills the variable when a case has none. The call below then passes
    // nullptr, so the zero value does not reach the library.
    const EFI_GUID Guid = C.Guid != nullptr ? GuidFromText(C.Guid) : EFI_GUID{};
    EXPECT_EQ(AddRegisteredGuidName(C.Guid != nullptr ? &Guid : nullptr, C.Name, nullptr), C.Status);
  }
  // Nothing refused was kept, and the first name stands.
  EXPECT_EQ(KnownGuids().size(), GUID_NAME_EMULATION_COUNT + GUID_NAME_TABLE_COUNT + 1);
  EXPECT_EQ(TakeText(GuidToName(&Fresh, nullptr)), u"FreshProtocol");
  // A refused registration must also leave the table's answer alone: DevicePath keeps its name
  // although "MyDevicePath" was offered for its GUID.
  const EFI_GUID DevicePath = GuidFromText("09576E91-6D3F-11D2-8E39-00A0C969723B");
  EXPECT_EQ(TakeText(GuidToName(&DevicePath, nullptr)), u"DevicePath");
}

// Follows two registrations, one without a language and one with "en-US", through each way of
// reading them back: the count, the list, both lookups and the entry itself. They are appended in
// order of registration behind the 281 built-in entries.
TEST_F(GuidNamesTest, RegisteredNamesAreFoundBothWaysAndListedLast)
{
  struct Case {
    const char *Guid;
    const char16_t *Name;
    const CHAR8 *Language;
  };
  const Case Cases[] = {
      {"6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D01", u"GadgetIo", nullptr},
      {"6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D02", u"GadgetConfig", "en-US"},
  };
  UINTN Count = 0;
  ASSERT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  // 3 emulation rows plus 278 main rows. The number is written out, so a change in the size of
  // either table has to be made here and in the other tests that use it.
  EXPECT_EQ(Count, 281u);
  for (const Case &C : Cases) {
    const EFI_GUID Guid = GuidFromText(C.Guid);
    ASSERT_EQ(AddRegisteredGuidName(&Guid, C.Name, C.Language), EFI_SUCCESS);
  }
  Count = 0;
  ASSERT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 283u);
  const std::vector<EFI_GUID> Guids = KnownGuids();
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    const Case &C = Cases[Index];
    SCOPED_TRACE(C.Guid);
    const EFI_GUID Guid = GuidFromText(C.Guid);
    // The first registered GUID lands in slot 281, right behind the last built-in one in slot 280,
    // and the second in slot 282.
    EXPECT_TRUE(SameGuid(Guids[281 + Index], Guid));
    EXPECT_EQ(TakeText(GuidToName(&Guid, nullptr)), std::u16string(C.Name));
    EFI_GUID *Found = nullptr;
    // The lookup uses the lower-case spelling, "gadgetio" for GadgetIo, which shows that
    // registered names ignore case just as table names do.
    ASSERT_EQ(NameToGuid(Lower(C.Name).c_str(), nullptr, &Found), EFI_SUCCESS);
    EXPECT_TRUE(SameGuid(*Found, Guid));
    const GUID_NAME_ENTRY *Entry = LookupGuidEntry(&Guid);
    ASSERT_NE(Entry, nullptr);
    // Registration takes a GUID, a name and a language but no dump routine, so the entry has none.
    // Code that uses an entry from LookupGuidEntry has to test DumpFunction before calling it.
    EXPECT_EQ(Entry->DumpFunction, nullptr);
  }
}

TEST_F(GuidNamesTest, RegisteredNameNeverHidesATableName)
{
  // A table name registered again for another GUID: names find the table's entry first,
  // the new GUID still shows the name.
  const EFI_GUID Other = GuidFromText("6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D03");
  // Accepted because only the GUID has to be new; a name may repeat. Afterwards two GUIDs show as
  // "LoadedImage", while the name leads back to the table's GUID alone.
  ASSERT_EQ(AddRegisteredGuidName(&Other, u"LoadedImage", nullptr), EFI_SUCCESS);
  EFI_GUID *Found = nullptr;
  ASSERT_EQ(NameToGuid(u"LoadedImage", nullptr, &Found), EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(*Found, GuidFromText("5B1B31A1-9562-11D2-8E3F-00A0C969723B")));
  EXPECT_EQ(TakeText(GuidToName(&Other, nullptr)), u"LoadedImage");
}

// Describes Count as an in-and-out value. Too little room makes it the number needed, while enough
// room leaves it as given, so after a success it does not tell how many GUIDs were written.
TEST_F(GuidNamesTest, KnownGuidListRefusesMissingCountAndKeepsALargerOne)
{
  EXPECT_EQ(ListKnownGuids(nullptr, nullptr), EFI_INVALID_PARAMETER);
  struct Case {
    UINTN Given;
    EFI_STATUS Status;
    UINTN After;
  };
  // The cases stand around the limit of 281: 280 is one short and is raised to 281, 281 just fits,
  // and 300 succeeds and stays 300.
  const Case Cases[] = {
      {0, EFI_BUFFER_TOO_SMALL, 281},
      {280, EFI_BUFFER_TOO_SMALL, 281},
      {281, EFI_SUCCESS, 281},
      {300, EFI_SUCCESS, 300},
  };
  for (const Case &C : Cases) {
    // The buffer has room for 300 in each case, whatever Count says. Only the claimed size varies,
    // so the status has to come from Count.
    std::vector<EFI_GUID> Guids(300);
    UINTN Count = C.Given;
    EXPECT_EQ(ListKnownGuids(Guids.data(), &Count), C.Status) << C.Given;
    EXPECT_EQ(Count, C.After) << C.Given;
  }
}

// Measures pool blocks around four registrations and a release, then sets the state up again and
// checks that only the built-in entries are left.
TEST_F(GuidNamesTest, ReleaseGivesBackRegisteredEntries)
{
  // Called before the first measurement, so that any blocks it allocates are part of Before and
  // are not taken for memory held by the registered entries.
  EnsureHandleParsingStrings();
  const size_t Before = PoolBlocks();
  for (UINT8 Index = 0; Index < 4; Index++) {
    EFI_GUID Guid = GuidFromText("6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D10");
    // Changes the last byte from 0x10 to 0x10, 0x11, 0x12 and 0x13 in turn. Four different GUIDs
    // are needed because a repeated one would be refused; the shared name "Temporary" is no
    // obstacle.
    Guid.Data4[7] = UINT8(Guid.Data4[7] + Index);
    ASSERT_EQ(AddRegisteredGuidName(&Guid, u"Temporary", nullptr), EFI_SUCCESS);
  }
  EXPECT_GT(PoolBlocks(), Before);
  ReleaseGuidNameState();
  // At most, not equal: the release may also give back blocks that were already held when Before
  // was taken.
  EXPECT_LE(PoolBlocks(), Before);
  // Release is paired with a new Init before the list is used again. The query that follows then
  // shows that the state works and that the four registrations did not survive.
  EXPECT_EQ(InitGuidNameState(), EFI_SUCCESS);
  UINTN Count = 0;
  EXPECT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 281u);
}

// Runs both value-to-name routines through one case table, with the Memory flag selecting the
// routine. The upper limits EfiMaxMemoryType and PixelFormatMax have names of their own; the
// values just above them have none.
TEST_F(GuidNamesTest, MemoryTypeAndPixelFormatNames)
{
  struct Case {
    bool Memory; // else a pixel format
    UINT32 Value;
    std::optional<std::u16string> Name;
  };
  // Memory type 14 has no name although 13 and 15 do, so a plain upper bound would not be enough
  // to decide which values are named.
  const Case Cases[] = {
      {true, 0, u"EfiReservedMemoryType"},
      {true, 1, u"EfiLoaderCode"},
      {true, 4, u"EfiBootServicesData"},
      {true, 7, u"EfiConventionalMemory"},
      {true, 9, u"EfiACPIReclaimMemory"},
      {true, 12, u"EfiMemoryMappedIOPortSpace"},
      {true, 13, u"EfiPalCode"},
      {true, 14, std::nullopt},
      {true, 15, u"EfiMaxMemoryType"},
      {true, 16, std::nullopt},
      {false, 0, u"PixelRedGreenBlueReserved8BitPerColor"},
      {false, 1, u"PixelBlueGreenRedReserved8BitPerColor"},
      {false, 2, u"PixelBitMask"},
      {false, 3, u"PixelBltOnly"},
      {false, 4, u"PixelFormatMax"},
      {false, 5, std::nullopt},
  };
  // The expected number of assertions applies to one case, not to the whole run: value 14 expects
  // one and value 15 right after it expects none. This holds only if reading Assertions() also
  // empties it, so each pass has to read it exactly once.
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << (C.Memory ? "memory " : "pixel ") << C.Value);
    EXPECT_EQ(TakeText(C.Memory ? MemoryTypeName(C.Value) : PixelFormatName(C.Value)), C.Name);
    // Values without a name are assertions.
    EXPECT_EQ(Assertions().size(), C.Name ? 0u : 1u);
  }
}

// A text longer than the limit loses its beginning, and ".." takes the place of what was cut. The
// mark counts towards the limit, so a limit of 30 leaves 28 characters of the path, and the result
// is exactly 30 long. Verbose output ignores the limit.
TEST_F(GuidNamesTest, DevicePathTextIsTrimmedFromTheFront)
{
  struct Case {
    std::u16string Path;
    BOOLEAN Verbose;
    UINTN Limit;
    size_t Kept; // characters kept from the end after "..", 0 for the whole text
  };
  // With limit 30 the 45-character path becomes "..0x1f,0x2)/Sata(0x10,0x0,0x0)", so the cut may
  // fall inside a node. A text exactly as long as the limit stays whole, as 45 at 45 and 30 at 30
  // show, while 45 at 44 is already cut to 42 characters plus the mark. Limit 10 gives
  // "..x1f,0x2)".
  const Case Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x10,0x0,0x0)", FALSE, 30, 28}, // 45 characters
      {u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x10,0x0,0x0)", TRUE, 30, 0},
      {u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x10,0x0,0x0)", FALSE, 45, 0},
      {u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x10,0x0,0x0)", FALSE, 44, 42},
      {u"PciRoot(0x10000)/Pci(0x1f,0x2)", FALSE, 30, 0}, // 30 characters
      {u"PciRoot(0x10000)/Pci(0x1f,0x2)", FALSE, 10, 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << Narrow(C.Path) << " limit " << C.Limit);
    EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(C.Path.c_str());
    ASSERT_NE(Path, nullptr);
    // The untrimmed text is taken as well, to prove that the path converts to text and back
    // without change. Without that, a different spelling from the converter would look like a
    // trimming error.
    const auto Full = TakeText(DevicePathAsText(Path, TRUE, TRUE));
    const auto Text = TakeText(DevicePathTextTrimmed(Path, C.Verbose, C.Limit));
    // Freed before the first check on the texts, because a failing ASSERT leaves the test at once
    // and would otherwise leak the path.
    PoolFree(Path);
    ASSERT_EQ(Full, C.Path) << "the path prints as written";
    // Rebuilds the expected text from the number of characters kept: for 28 of 45 the copy starts
    // at index 17. Zero stands for an untouched text and not for an empty remainder.
    const std::u16string Expected = C.Kept == 0 ? C.Path : u".." + C.Path.substr(C.Path.size() - C.Kept);
    EXPECT_EQ(Text, Expected);
  }
}

// The driver offers en-US, fr-FR and de-DE. The given language wins if it is on offer, then the
// platform's, and otherwise the first one offered: es-ES with de-DE gives de-DE, while no language
// with it-IT gives en-US.
TEST_F(GuidNamesTest, BestDriverLanguagePrefersGivenThenPlatformThenFirst)
{
  struct Case {
    const char *Given;                   // nullptr: none
    std::optional<std::string> Platform; // the PlatformLang variable, stored without a NUL
    const char *Best;
  };
  const Case Cases[] = {
      {"fr-FR", std::nullopt, "fr-FR"}, {nullptr, "de-DE", "de-DE"},        {"es-ES", "de-DE", "de-DE"},
      {"es-ES", std::nullopt, "en-US"}, {nullptr, "it-IT", "en-US"},        {"fr-FR", "de-DE", "fr-FR"},
      {nullptr, std::nullopt, "en-US"}, {"de-DE", "de-DE-x-long", "de-DE"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << (C.Given ? C.Given : "none") << " / " << C.Platform.value_or("unset"));
    // The variable outlives a pass of the loop, so each case either sets it or removes it.
    // Otherwise a case marked "unset" would see the language left by the one before.
    if (C.Platform) {
      // The size passed is that of the characters alone, five bytes for "de-DE", so the stored
      // value has no terminator. Code that reads it has to add one or go by the size.
      ASSERT_EQ(gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                                 EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, C.Platform->size(),
                                 (VOID *)C.Platform->data()),
                EFI_SUCCESS);
    } else {
      // A write with no data and no attributes deletes the variable. The status is not checked
      // because there may be nothing to delete, as in a case without a platform language that
      // follows another one.
      gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, 0, 0, nullptr);
    }
    CHAR8 *Best = BestDriverLanguage("en-US;fr-FR;de-DE", C.Given, FALSE);
    ASSERT_NE(Best, nullptr);
    EXPECT_STREQ(Best, C.Best);
    // The result is a pool allocation that belongs to the caller, not a pointer into the list of
    // supported languages.
    PoolFree(Best);
  }
}

// A stand-alone driver name provider: the protocol the library sees, followed by the answer it
// should give. Protocol has to stay the first member, because NamedDriverName turns the address of
// the protocol back into the address of the whole structure.
struct NamedDriver {
  EFI_COMPONENT_NAME2_PROTOCOL Protocol;
  EFI_STATUS Status;
  const char16_t *Name;
};

// Serves as GetDriverName for both the newer and the older protocol, whose structures have the
// same layout. The language is checked before the prepared status, so a request in a language not
// on offer gets EFI_UNSUPPORTED whatever Status says. On failure the output pointer is left
// untouched.
EFI_STATUS EFIAPI NamedDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName)
{
  const NamedDriver &Driver = *reinterpret_cast<NamedDriver *>(This);
  // Only a language the driver offers is answered.
  if (Language == nullptr || std::strstr(This->SupportedLanguages, Language) == nullptr) {
    // The older provider offers only "eng", so passing the caller's "fr-FR" straight to it ends
    // here. The cases that expect u"Older" work only if DriverNameOf asks in a language taken from
    // the driver's own list.
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Driver.Status)) {
    return Driver.Status;
  }
  *DriverName = const_cast<CHAR16 *>(Driver.Name);
  return EFI_SUCCESS;
}

// Each case builds a handle with neither, one or both of the name protocols and checks which of
// them supplies the name. The newer one is preferred, and an error from it leads on to the older
// one before the search gives up.
TEST_F(GuidNamesTest, DriverNameComesFromEitherComponentNameProtocol)
{
  struct Case {
    const char *What;
    bool Name2;
    EFI_STATUS Name2Status;
    bool Name1;
    const char16_t *Expected; // nullptr: no name
  };
  // Name2Status has an effect only where Name2 is true. "neither answering" has the newer protocol
  // installed but failing and no older one, while "neither installed" has no name protocol on the
  // handle at all; both must end in a null name and not in an error.
  const Case Cases[] = {
      {"the newer protocol", true, EFI_SUCCESS, true, u"Newer"},
      {"the older one when the newer fails", true, EFI_DEVICE_ERROR, true, u"Older"},
      {"the older one alone", false, EFI_SUCCESS, true, u"Older"},
      {"neither answering", true, EFI_UNSUPPORTED, false, nullptr},
      {"neither installed", false, EFI_SUCCESS, false, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The language lists follow the two protocols' conventions: RFC 4646 codes such as "en-US" for
    // the newer one, and three-letter ISO 639-2 codes such as "eng" for the older one.
    NamedDriver Newer = {{nullptr, nullptr, "en-US;fr-FR"}, C.Name2Status, u"Newer"};
    Newer.Protocol.GetDriverName = NamedDriverName;
    NamedDriver Older = {{nullptr, nullptr, "eng"}, EFI_SUCCESS, u"Older"};
    Older.Protocol.GetDriverName = NamedDriverName;
    UINT32 Marker = 0;
    EFI_HANDLE Handle = nullptr;
    // A null handle asks the boot services to create a new one, and a handle exists only while
    // some protocol is on it. This first protocol gives the case without any name protocol a valid
    // handle to ask about; the installs that follow add to the same handle.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDriverSupportedEfiVersionProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Marker),
              EFI_SUCCESS);
    if (C.Name2) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Newer.Protocol),
                EFI_SUCCESS);
    }
    if (C.Name1) {
      ASSERT_EQ(
          gBS->InstallProtocolInterface(&Handle, &gEfiComponentNameProtocolGuid, EFI_NATIVE_INTERFACE, &Older.Protocol),
          EFI_SUCCESS);
    }
    // "fr-FR" is offered by the newer provider but not by the older one, so a single request
    // covers both a direct match and the choice of another language.
    const CHAR16 *Name = DriverNameOf(Handle, "fr-FR");
    if (C.Expected == nullptr) {
      EXPECT_EQ(Name, nullptr);
    } else {
      ASSERT_NE(Name, nullptr);
      EXPECT_EQ(std::u16string(Name), C.Expected);
    }
    // The providers are locals of this pass, so their protocols have to leave the handle before
    // the structures go out of scope. The handle database would otherwise keep pointers into a
    // dead stack frame.
    if (C.Name2) {
      gBS->UninstallProtocolInterface(Handle, &gEfiComponentName2ProtocolGuid, &Newer.Protocol);
    }
    if (C.Name1) {
      gBS->UninstallProtocolInterface(Handle, &gEfiComponentNameProtocolGuid, &Older.Protocol);
    }
  }
}

// Uses a complete driver object instead of the hand-built providers above and looks its name up
// through the image handle. No language is given, so the name has to be found without the caller's
// help.
TEST_F(GuidNamesTest, BoardDriverIsNamedByItsComponentName)
{
  BlockDeviceDriver Driver(B());
  const CHAR16 *Name = DriverNameOf(Driver.ImageHandle(), nullptr);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string(Name), Driver.Name());
}

// Makes chosen pool allocations fail while an entry is added, then checks the status, what is left
// in the list and the number of pool blocks. In each case the refused GUID must stay unknown, with
// no half-made entry behind it.
TEST_F(GuidNamesTest, ExhaustedPoolLosesNoEntryAndLeaksNothing)
{
  EnsureHandleParsingStrings();
  // Taken after the strings are set up and before any entry is added. Each case returns to this
  // state at its end, which makes the block counts comparable.
  const size_t Baseline = PoolBlocks();
  const EFI_GUID Kept = GuidFromText("6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D20");
  const EFI_GUID Refused = GuidFromText("6C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D21");
  struct Case {
    const char *What;
    unsigned FailingCall; // of AllocatePool, from now
    bool KeptSurvives;    // a failed growth empties the list
  };
  // The numbers follow the order of allocations inside AddGuidNameEntry: growing the list comes
  // first, copying the GUID second. Reordering those steps, or adding an allocation before them,
  // means that these numbers have to change as well.
  const Case Cases[] = {
      {"the list cannot grow", 1, false},
      {"the GUID cannot be copied", 2, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_EQ(AddGuidNameEntry(&Kept, 1, nullptr), EFI_SUCCESS);
    // Armed only after Kept is in place, because the calls are counted from here. Arming it
    // earlier would make the addition of Kept use up the count and fail in place of the second
    // one.
    B().Faults().Arm("AllocatePool", C.FailingCall, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(AddGuidNameEntry(&Refused, 1, nullptr), EFI_OUT_OF_RESOURCES);
    B().Faults().Clear();
    EXPECT_EQ(LookupGuidEntry(&Refused), nullptr);
    // The two failures leave different lists. A failed copy leaves Kept in place, but a failed
    // growth loses it too, so after EFI_OUT_OF_RESOURCES a caller cannot rely on its earlier
    // registrations still being there.
    EXPECT_EQ(LookupGuidEntry(&Kept) != nullptr, C.KeptSurvives);
    UINTN Count = 0;
    EXPECT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
    // 282 when Kept survives and 281 when it is lost. The built-in entries are counted in both
    // cases, since a failed growth affects the added ones alone.
    EXPECT_EQ(Count, 281u + (C.KeptSurvives ? 1 : 0));
    // Release and Init empty the added list between cases, so that the next pass can add Kept
    // afresh and begins with the same allocations. The strings are set up again before the
    // comparison because Baseline was taken with them present.
    ReleaseGuidNameState();
    EXPECT_EQ(InitGuidNameState(), EFI_SUCCESS);
    EnsureHandleParsingStrings();
    EXPECT_LE(PoolBlocks(), Baseline);
  }
  // Registering a name with no pool at all is refused and keeps nothing.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES, 1000);
  EXPECT_EQ(AddRegisteredGuidName(&Refused, u"NoRoom", nullptr), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(LookupGuidEntry(&Refused), nullptr);
}

// Passes arguments that would lead to a read or write through a null pointer if they were used
// unchecked, then limits too small to hold any of the path text.
TEST_F(GuidNamesTest, MissingNameOrBufferIsRefusedNotRead)
{
  EFI_GUID *Found = nullptr;
  EXPECT_EQ(NameToGuid(nullptr, nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Found, nullptr);
  // 500 is more than the 281 entries, so by count alone the list would fit and be copied out. The
  // missing buffer must be noticed first, and Count stays at 500 because this is an error and not
  // a request for the size.
  UINTN Count = 500;
  EXPECT_EQ(ListKnownGuids(nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Count, 500u);
  // A limit too small for the ".." mark still gives the mark and no more.
  EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(u"PciRoot(0x0)/Pci(0x3,0x0)");
  ASSERT_NE(Path, nullptr);
  // At limit 2 the mark fills the room exactly and no path text is left. At 0 and 1 the mark is
  // longer than the limit, and since UINTN is unsigned, taking 2 away would wrap round to a huge
  // number of characters to keep; the expected text shows that zero are kept instead.
  for (UINTN Limit : {0, 1, 2}) {
    EXPECT_EQ(TakeText(DevicePathTextTrimmed(Path, FALSE, Limit)), u"..") << Limit;
  }
  PoolFree(Path);
}

} // namespace
} // namespace Host::Test
