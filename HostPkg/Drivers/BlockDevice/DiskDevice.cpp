/*
 * Presents an image file as a disk on a UEFI controller handle. Create checks the options, opens
 * the file, lets the constructor fill the media record and the device path, then has
 * DiskKindProtocols make what the bus needs and installs it all on a new handle. ReadMedia,
 * WriteMedia and FlushMedia turn block requests into file I/O on the one descriptor. The handle's
 * protocols point into the object itself, so the destructor takes the handle down before the
 * members go.
 */
#include "DiskDevice.h"

#include "Board.h"
#include "DriverModel.h"
#include "Faults.h"
#include "ProtocolDatabase.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

namespace {

// Takes the node by value, so callers can leave its header blank and have it filled here. The
// length counts the header and is stored low byte first: a 29-byte node gets 29 and 0, one of 300
// bytes would get 44 and 1.
template <typename T> void AppendNode(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, T Node)
{
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = UINT8(sizeof(T) & 0xFF);
  Node.Header.Length[1] = UINT8(sizeof(T) >> 8);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(T));
}

bool IsPowerOfTwo(UINT32 Value)
{
  // Clearing the lowest set bit leaves zero only when it was the sole one: 4096 & 4095 is 0, while
  // 1536 & 1535 is 1024. Zero needs its own test, as it would pass the second.
  return Value != 0 && (Value & (Value - 1)) == 0;
}

} // namespace

std::unique_ptr<DiskDevice> DiskDevice::Create(Board &B, DiskOptions Options, std::string &Error)
{
  // Must come before the image size is divided by the block size, since it also rules out zero.
  if (Options.BlockSize < 512 || !IsPowerOfTwo(Options.BlockSize)) {
    Error = Options.Image.string() + ": block size " + std::to_string(Options.BlockSize) +
            " is not a power of two of at least 512";
    return nullptr;
  }
  // Alignments 0 and 1 both pass, meaning no requirement on the buffer.
  if (Options.IoAlign > 1 && !IsPowerOfTwo(Options.IoAlign)) {
    Error = Options.Image.string() + ": I/O alignment " + std::to_string(Options.IoAlign) + " is not a power of two";
    return nullptr;
  }
  int Fd = ::open(Options.Image.c_str(), (Options.ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (Fd < 0) {
    Error = Options.Image.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat Info {};
  // A directory can be opened read-only without an error, so the file type is checked as well.
  if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    Error = Options.Image.string() + ": not a regular file";
    ::close(Fd);
    return nullptr;
  }
  // Bytes past the last whole block are not part of the disk.
  UINT64 Blocks = UINT64(Info.st_size) / Options.BlockSize;
  // The constructor computes the last block as Blocks - 1, which would wrap around for zero
  // blocks.
  if (Blocks == 0) {
    Error = Options.Image.string() + ": smaller than one block";
    ::close(Fd);
    return nullptr;
  }
  // From here the object owns the descriptor and its destructor closes it, so the later error
  // paths only return. Options has been moved from, which is why they take the image name from
  // Disk->Options_.
  std::unique_ptr<DiskDevice> Disk(new DiskDevice(B, std::move(Options), Fd, Blocks));
  const EFI_BLOCK_IO_MEDIA &Media = Disk->Media();
  std::string Reason;
  Disk->Kind_ = DiskKindProtocols::Create(B, Disk->Options_.Bus, Disk->Options_.Port, Disk->Identity_,
                                          Media.LastBlock + 1, Media.BlockSize, Reason);
  // Handle_ is still null here, so dropping Disk closes the file and leaves the protocol database
  // alone.
  if (Disk->Kind_ == nullptr) {
    Error = Disk->Options_.Image.string() + ": " + Reason;
    return nullptr;
  }
  std::vector<ProtocolDatabase::InterfacePair> Pairs = {{&gEfiDevicePathProtocolGuid, Disk->DevicePath()},
                                                        {&gHostDiskDeviceProtocolGuid, &Disk->Private_}};
  for (const DiskKindProtocols::Interface &Kind : Disk->Kind_->Interfaces()) {
    Pairs.push_back({Kind.Protocol, Kind.Pointer});
  }
  // Handle_ goes in as null, which asks for a new handle. All interfaces go in with one call, so
  // no handle is left with only some of them.
  EFI_STATUS Status = B.Protocols().InstallMultipleProtocolInterfaces(&Disk->Handle_, Pairs);
  if (EFI_ERROR(Status)) {
    Error = Disk->Options_.Image.string() + ": no controller handle";
    // Keeps the destructor from disconnecting or destroying a handle that was not set up.
    Disk->Handle_ = nullptr;
    return nullptr;
  }
  return Disk;
}

DiskDevice::DiskDevice(Board &B, DiskOptions Options, int Fd, UINT64 Blocks)
    : Board_(B), Options_(std::move(Options)), Fd_(Fd)
{
  // The defaults fit the field widths by construction; strings given in the options are checked
  // later, in DiskKindProtocols::Create.
  Identity_.Model = Options_.Model.value_or(DefaultDiskModel(Options_.Image));
  Identity_.Serial = Options_.Serial.value_or(DefaultDiskSerial(Options_.Image));
  EFI_BLOCK_IO_MEDIA &M = Media();
  M.MediaId = 1;
  M.RemovableMedia = Options_.Bus == DiskBus::Usb;
  M.MediaPresent = TRUE;
  M.LogicalPartition = FALSE;
  M.ReadOnly = Options_.ReadOnly;
  M.WriteCaching = FALSE;
  M.BlockSize = Options_.BlockSize;
  M.IoAlign = Options_.IoAlign;
  // The number of the last block, not a count: a 1300-byte image with 512-byte blocks has 2 whole
  // blocks, so this is 1.
  M.LastBlock = Blocks - 1;
  BuildDevicePath();
}

DiskDevice::~DiskDevice()
{
  // The handle is null after a failed Create and may already be gone from the database. Drivers
  // are disconnected first, while the protocols they use still exist, and only then is the handle
  // destroyed.
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    Board_.Drivers().DisconnectController(Handle_, nullptr, nullptr);
    Board_.Protocols().DestroyHandle(Handle_);
  }
  ::close(Fd_);
}

// VenHw(kSdHostGuid,BASE): the host controller's register base as nine bytes of data.
static void AppendSdHostNode(std::vector<UINT8> &Path, UINT64 Base)
{
  // Packed, so that the nine data bytes directly follow the GUID and the node is 4 + 16 + 9 = 29
  // bytes. The base fills eight of them and the ninth stays zero.
  struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
    UINT8 Data[9];
  } __attribute__((packed)) Node{};
  Node.Guid = kSdHostGuid;
  std::memcpy(Node.Data, &Base, sizeof(Base));
  AppendNode(Path, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Node);
}

void DiskDevice::BuildDevicePath()
{
  // Card paths start at the host controller's vendor node instead of a PCI root, so they are
  // finished here with their own end node.
  if (Options_.Bus == DiskBus::Sd || Options_.Bus == DiskBus::Emmc) {
    const bool Sd = Options_.Bus == DiskBus::Sd;
    AppendSdHostNode(Path_, Sd ? kSdHostBase : kEmmcHostBase);
    if (Sd) {
      AppendNode(Path_, MESSAGING_DEVICE_PATH, MSG_SD_DP, SD_DEVICE_PATH{{}, UINT8(Options_.Port)});
    } else {
      AppendNode(Path_, MESSAGING_DEVICE_PATH, MSG_EMMC_DP, EMMC_DEVICE_PATH{{}, UINT8(Options_.Port)});
      AppendNode(Path_, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, CONTROLLER_DEVICE_PATH{{}, 0});
    }
    const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
    Path_.insert(Path_.end(), End, End + sizeof(End));
    return;
  }
  AppendNode(Path_, ACPI_DEVICE_PATH, ACPI_DP, ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0A03), 0});
  switch (Options_.Bus) {
  case DiskBus::Sata:
    // The PCI node takes the function before the device: this is device 0x1F, function 2.
    AppendNode(Path_, HARDWARE_DEVICE_PATH, HW_PCI_DP, PCI_DEVICE_PATH{{}, 0x2, 0x1F});
    // A port multiplier number of 0xFFFF means the disk is attached directly to the port.
    AppendNode(Path_, MESSAGING_DEVICE_PATH, MSG_SATA_DP, SATA_DEVICE_PATH{{}, Options_.Port, 0xFFFF, 0});
    break;
  case DiskBus::Nvme: {
    UINT32 Namespace = UINT32(Options_.Port) + 1;
    // The root and PCI nodes must equal those in NvmeController's constructor, so that the
    // namespace lies below the controller's path.
    AppendNode(Path_, HARDWARE_DEVICE_PATH, HW_PCI_DP, PCI_DEVICE_PATH{{}, 0x0, 0x3});
    AppendNode(Path_, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,
               NVME_NAMESPACE_DEVICE_PATH{{}, Namespace, NvmeNamespaceUuid(Namespace)});
    break;
  }
  case DiskBus::Usb:
    AppendNode(Path_, HARDWARE_DEVICE_PATH, HW_PCI_DP, PCI_DEVICE_PATH{{}, 0x0, 0x1D});
    AppendNode(Path_, MESSAGING_DEVICE_PATH, MSG_USB_DP, USB_DEVICE_PATH{{}, UINT8(Options_.Port), 0});
    break;
  case DiskBus::Sd:
  case DiskBus::Emmc:
    break;
  }
  const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  Path_.insert(Path_.end(), End, End + sizeof(End));
}

EFI_STATUS DiskDevice::ReadMedia(EFI_LBA Lba, std::span<UINT8> Buffer)
{
  // An injected fault replaces the transfer: its status is returned before the file is touched.
  if (auto Status = Board_.Faults().Check("BlockRead")) {
    return *Status;
  }
  UINT64 Offset = Lba * Media().BlockSize;
  size_t Done = 0;
  // pread may return fewer bytes than asked for, so the loop continues from where it stopped. An
  // interrupted call is repeated; end of file gives 0 and counts as a device error, which also
  // prevents an endless loop.
  while (Done < Buffer.size()) {
    ssize_t Count = ::pread(Fd_, Buffer.data() + Done, Buffer.size() - Done, off_t(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += size_t(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskDevice::WriteMedia(EFI_LBA Lba, std::span<const UINT8> Buffer)
{
  if (auto Status = Board_.Faults().Check("BlockWrite")) {
    return *Status;
  }
  UINT64 Offset = Lba * Media().BlockSize;
  size_t Done = 0;
  // Short writes are continued as in ReadMedia. If a later part fails, the parts already written
  // stay in the image.
  while (Done < Buffer.size()) {
    ssize_t Count = ::pwrite(Fd_, Buffer.data() + Done, Buffer.size() - Done, off_t(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += size_t(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskDevice::FlushMedia()
{
  return ::fdatasync(Fd_) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Replaces the block I/O interface with the same pointer, which changes nothing in the data but
// makes the database notify those who use it. Without a block I/O on the handle, as before the
// driver has started, it does nothing.
void DiskDevice::ReinstallBlockIo()
{
  VOID *Installed = nullptr;
  if (EFI_ERROR(Board_.Protocols().HandleProtocol(Handle_, &gEfiBlockIoProtocolGuid, &Installed))) {
    return;
  }
  Board_.Protocols().ReinstallProtocolInterface(Handle_, &gEfiBlockIoProtocolGuid, Installed, Installed);
}

void DiskDevice::RemoveMedia()
{
  Media().MediaPresent = FALSE;
  // The id changes on removal and again on insertion: a disk that began at 1 has 2 while empty and
  // 3 once the media is back, so a holder of the old id can tell. Both fields are set before the
  // reinstall, so those notified see the new state.
  Media().MediaId++;
  ReinstallBlockIo();
}

void DiskDevice::InsertMedia()
{
  Media().MediaPresent = TRUE;
  Media().MediaId++;
  ReinstallBlockIo();
}

} // namespace Host
