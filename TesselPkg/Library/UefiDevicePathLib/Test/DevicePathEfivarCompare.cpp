// The same binary paths formatted by the efivar library, compared by meaning: keywords
// without case, numbers by value whatever their base prefix, file nodes with or without
// efivar's File() wrapper.
#include "DevicePathTextCases.h"
#include "DevicePathTextMeaning.h"
#include "EfivarFormat.h"
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <set>
#include <string>

namespace {

using namespace Host::Test;

// Cases whose meaning both decoders express the same way. The others are left out:
// efivar prints some hexadecimal fields without a prefix (Fibre, I1394, UsbWwid,
// UsbClass), has no keyword for some ACPI ids, writes its own forms of expanded ACPI,
// IPv4, IPv6, iSCSI, SAS, Wi-Fi and Bluetooth nodes, reverses the NVMe and IPv6 bytes,
// fills in UART defaults, always takes shortcuts, prints only the first instance, and
// reads beyond nodes too short for their kind.
const std::set<std::string> mComparable = {
    "pci",
    "pc card",
    "memory mapped",
    "hardware vendor",
    "hardware vendor data",
    "controller",
    "bmc",
    "pci root",
    "pcie root",
    "floppy",
    "keyboard",
    "serial",
    "non-pnp hid",
    "acpi adr",
    "acpi adr list",
    "scsi",
    "ufs",
    "sd",
    "emmc",
    "usb",
    "logical unit",
    "usb mass storage",
    "usb firmware update",
    "usb irda",
    "usb test and measurement",
    "sata",
    "i2o",
    "mac ethernet",
    "mac other interface",
    "uart",
    "uart even one and a half",
    "uart odd two",
    "uart mark",
    "uart space",
    "vt100",
    "pc ansi",
    "vt100 plus",
    "utf8",
    "debug port",
    "messaging vendor data",
    "flow control none",
    "flow control hardware",
    "flow control xon xoff",
    "vlan",
    "dns ipv4",
    "dns without addresses",
    "uri",
    "uri empty",
    "hard drive mbr",
    "hard drive gpt",
    "cdrom",
    "media vendor",
    "media protocol",
    "file path",
    "firmware volume",
    "firmware file",
    "offset range",
    "virtual disk",
    "virtual cd",
    "persistent virtual disk",
    "persistent virtual cd",
    "ram disk other type",
    "bbs hard disk",
    "bbs network",
    "bbs other type",
    "unknown type",
    "unknown messaging subtype",
    "pci root and pci",
    "disk partition file",
};

using DevicePathEfivarTest = FirmwareTest;

TEST_F(DevicePathEfivarTest, IndependentDecoderReadsTheSameMeaning)
{
  size_t Compared = 0;
  for (const TextCase &Case : TextCases()) {
    if (!mComparable.contains(Case.Name) || !Case.AllowShortcuts) {
      continue;
    }
    CHAR16 *Ours = DevicePathAsText(AsPath(Case.Path), FALSE, TRUE);
    ASSERT_NE(Ours, nullptr) << Case.Name;
    const std::u16string Wide(Ours);
    PoolFree(Ours);
    const std::string OurText(Wide.begin(), Wide.end());
    const std::optional<std::string> Theirs = EfivarFormat(Case.Path);
    ASSERT_TRUE(Theirs.has_value()) << Case.Name;
    EXPECT_EQ(DevicePathTextMeanings(OurText), DevicePathTextMeanings(*Theirs))
        << Case.Name << ": " << OurText << " / " << *Theirs;
    Compared++;
  }
  EXPECT_EQ(Compared, mComparable.size());
}

} // namespace
