// The boot maintenance manager in a test board: the board's HII database, configuration
// routing and form browser, the library constructed on the variables a test wrote, and
// what the doubles of the writers, pages and file explorer recorded.
#pragma once

#include "FirmwareTest.h"

#include "BootMaintenanceManager.h"

#include <Library/UefiBootManagerLib.h>
#include <Protocol/HiiConfigRouting.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Host {
class HiiDatabase;
class HiiConfigRouting;
class FormBrowser;
class SerialPort;
} // namespace Host

namespace Host::Test {

using Bytes = std::vector<UINT8>;

// What the doubles recorded and what they answer.
struct BmmDoubleLog {
  std::vector<std::string> Calls;
  // A writer named here fails with the status.
  std::map<std::string, EFI_STATUS> Failures;
  // The path PickFile hands its handler, freed when PickFile returns.
  Bytes PickedPath;
  BOOLEAN HandlerAnswer = FALSE;
};
BmmDoubleLog &BmmDoubles();

// Device paths by their parts.
Bytes AcpiNode(UINT32 Hid, UINT32 Uid);
Bytes UartNode(UINT64 BaudRate, UINT8 DataBits, UINT8 Parity, UINT8 StopBits);
Bytes VendorMessagingNode(const EFI_GUID &Guid);
Bytes FileNode(const std::u16string &Name);
Bytes BbsNode(UINT16 DeviceType);
Bytes EndNode();
Bytes Path(std::initializer_list<Bytes> Nodes);
// Instances joined by instance-end nodes.
Bytes MultiInstance(std::initializer_list<Bytes> Instances);
// An EFI_LOAD_OPTION.
Bytes LoadOption(UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath,
                 const Bytes &OptionalData = {});
Bytes Words(std::initializer_list<UINT16> Values);

class BmmTest : public FirmwareTest {
protected:
  BmmTest();
  ~BmmTest() override;

  // A global variable with attributes 7 (NV+BS+RT); empty data deletes it.
  void SetGlobal(const std::u16string &Name, const Bytes &Data);
  // The variable's data and attributes; false when absent.
  bool GetGlobal(const std::u16string &Name, Bytes &Data, UINT32 *Attributes = nullptr);
  // A serial port of the board, as --serial-port UID adds one.
  void AddSerialPort(UINT32 Uid);
  void RemoveSerialPorts();

  void Construct();
  void Destruct();
  bool Constructed() const { return Constructed_; }

  BMM_CALLBACK_INFO &Block() { return *mBmmCallbackInfo; }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return &mBmmCallbackInfo->ConfigAccess; }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing();
  // The header of "BmmData" on the form's handle.
  std::u16string Header();
  // A configuration of the block's bytes at each (offset, width) element.
  std::u16string Configuration(const BMM_SETTINGS &Settings, std::initializer_list<std::pair<UINTN, UINTN>> Elements);
  EFI_STATUS Route(const std::u16string &Configuration, const CHAR16 **Progress);
  // The text Progress points at, or "(null)".
  static std::u16string TextAt(const CHAR16 *At);
  std::u16string String(EFI_STRING_ID Id);

  // The board's variables as efivarfs shows them, and what efibootmgr prints of them.
  std::filesystem::path ExportStore();
  std::string Efibootmgr(const std::string &Arguments);
  void ImportStore(const std::filesystem::path &Folder);

  size_t PoolBlocks();

private:
  std::unique_ptr<Host::HiiDatabase> Hii_;
  std::unique_ptr<Host::HiiConfigRouting> Routing_;
  Host::FormBrowser *Browser_ = nullptr;
  std::vector<std::unique_ptr<Host::SerialPort>> Ports_;
  TempDir Exported_;
  bool Constructed_ = false;
  size_t Baseline_ = 0;
};

std::string Narrow(const std::u16string &Text);

} // namespace Host::Test
