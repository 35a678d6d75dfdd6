/*
 * Carries raw Ethernet frames between the program and a TAP interface of the Linux host. Open
 * attaches one descriptor to the interface for frames and opens a separate socket for flag and MTU
 * queries; the object owns both until its destructor closes them. LinkUp turns the interface flags
 * into Up_ and Failed_, which Receive and Descriptor consult, so a failed device stays silent
 * until a later LinkUp can read its flags again.
 */
#include "TapBackend.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Host {

namespace {

constexpr UINT32 kDefaultMtu = 1500;
// Enough for any frame a TAP hands over, jumbo ones included.
constexpr size_t kReadSize = 65536;

ifreq RequestFor(const std::string &Name)
{
  ifreq Request{};
  // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
  // null-terminated.
  std::strncpy(Request.ifr_name, Name.c_str(), IFNAMSIZ - 1);
  return Request;
}

} // namespace

std::unique_ptr<TapBackend> TapBackend::Open(const std::string &Name, std::string &Error)
{
  const std::string What = "cannot open the TAP device " + Name + ": ";
  if (Name.empty() || Name.size() >= IFNAMSIZ) {
    Error = What + "the name is not a network device name";
    return nullptr;
  }
  // Opening a name that does not exist would make a new device: refuse it instead.
  if (if_nametoindex(Name.c_str()) == 0) {
    Error = What + std::strerror(errno);
    return nullptr;
  }
  const int Fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    Error = What + "/dev/net/tun: " + std::strerror(errno);
    return nullptr;
  }
  ifreq Request = RequestFor(Name);
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (ioctl(Fd, TUNSETIFF, &Request) != 0) {
    Error = What + std::strerror(errno);
    close(Fd);
    return nullptr;
  }
  const int Control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Control < 0) {
    Error = What + std::strerror(errno);
    close(Fd);
    return nullptr;
  }
  // From here the object owns both descriptors; the earlier error paths have to close Fd
  // themselves.
  std::unique_ptr<TapBackend> Tap(new TapBackend(Name, Fd, Control));
  // Sets Up_ at once, since Descriptor answers -1 while it is false.
  Tap->LinkUp();
  return Tap;
}

TapBackend::TapBackend(std::string Name, int Fd, int Control)
    : Name_(std::move(Name)), Fd_(Fd), Control_(Control), Buffer_(kReadSize)
{
}

TapBackend::~TapBackend()
{
  close(Fd_);
  close(Control_);
}

bool TapBackend::ReadFlags(short &Flags)
{
  ifreq Request = RequestFor(Name_);
  if (ioctl(Control_, SIOCGIFFLAGS, &Request) != 0) {
    return false;
  }
  Flags = Request.ifr_flags;
  return true;
}

UINT32 TapBackend::Mtu()
{
  ifreq Request = RequestFor(Name_);
  if (ioctl(Control_, SIOCGIFMTU, &Request) != 0 || Request.ifr_mtu <= 0) {
    return kDefaultMtu;
  }
  return UINT32(Request.ifr_mtu);
}

bool TapBackend::LinkUp()
{
  short Flags = 0;
  if (!ReadFlags(Flags)) {
    Failed_ = true;
    Up_ = false;
    return false;
  }
  Failed_ = false;
  Up_ = (Flags & IFF_UP) != 0 && (Flags & IFF_RUNNING) != 0;
  return Up_;
}

EFI_STATUS TapBackend::Send(const UINT8 *Frame, size_t Length)
{
  const ssize_t Written = write(Fd_, Frame, Length);
  if (Written == ssize_t(Length)) {
    return EFI_SUCCESS;
  }
  // A full queue is temporary, so the caller may retry; a short write counts as a device error.
  if (Written < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
    return EFI_NOT_READY;
  }
  return EFI_DEVICE_ERROR;
}

bool TapBackend::Receive(std::vector<UINT8> &Frame)
{
  if (Failed_) {
    return false;
  }
  const ssize_t Count = read(Fd_, Buffer_.data(), Buffer_.size());
  if (Count > 0) {
    Frame.assign(Buffer_.begin(), Buffer_.begin() + Count);
    return true;
  }
  if (Count < 0 && errno != EAGAIN && errno != EINTR) {
    // A device that is down or gone: read the link again, and wait on it only while up.
    LinkUp();
    // LinkUp cleared Failed_ if the flags were readable. An interface that is up but still fails
    // to read is marked failed, so Descriptor returns -1 for it.
    if (Up_) {
      Failed_ = true;
    }
  }
  return false;
}

int TapBackend::Descriptor() const
{
  return Failed_ || !Up_ ? -1 : Fd_;
}

} // namespace Host
