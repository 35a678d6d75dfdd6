/*
 * Builds the firmware environment as one object: it creates the subsystems, lets each fill its
 * entries in the boot and runtime service tables, and hangs both tables off the system table. One
 * process-wide pointer leads from context-free firmware calls back to the board, so a second board
 * at the same time aborts. Destruction takes the subsystems down in an order that keeps services
 * alive for image unloading, and Stop ends the process.
 */
#include "Board.h"

#include "Clock.h"
#include "DriverModel.h"
#include "Events.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "MmioBus.h"
#include "Platform.h"
#include "ProtocolDatabase.h"
#include "RealTimeClock.h"
#include "Variables.h"

#include <cstdio>
#include <cstdlib>

namespace Host {

namespace {
Board *gCurrentBoard = nullptr;
} // namespace

// Vendor_ reads Options_, not the argument, which has already been moved from.
Board::Board(BoardOptions Options) : Options_(std::move(Options)), Vendor_(Options_.FirmwareVendor)
{
  if (gCurrentBoard != nullptr) {
    std::fprintf(stderr, "hostboard: only one board can run in a process\n");
    std::abort();
  }
  // Set before the subsystems are built, so Current() already answers while their constructors
  // run.
  gCurrentBoard = this;

  Clock_ = Options_.ManualClock ? Clock::CreateManual() : Clock::CreateReal();
  Faults_ = std::make_unique<Host::Faults>();
  Bus_ = std::make_unique<MmioBus>();
  Memory_ = std::make_unique<Host::Memory>(*this);
  Events_ = std::make_unique<Host::Events>(*this);
  Protocols_ = std::make_unique<ProtocolDatabase>(*this);
  Drivers_ = std::make_unique<DriverModel>(*this);
  Images_ = std::make_unique<Host::Images>(*this);
  Variables_ = std::make_unique<Host::Variables>(*this);
  Rtc_ = std::make_unique<RealTimeClock>(*this);
  Platform_ = std::make_unique<Host::Platform>(*this);

  // HeaderSize must be set before UpdateTableCrc, which takes from it how many bytes to cover.
  BootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices_.Hdr.Revision = EFI_BOOT_SERVICES_REVISION;
  BootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  RuntimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices_.Hdr.Revision = EFI_RUNTIME_SERVICES_REVISION;
  RuntimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);

  Memory_->Install(BootServices_);
  Events_->Install(BootServices_);
  Protocols_->Install(BootServices_);
  Drivers_->Install(BootServices_);
  Images_->Install(BootServices_);
  Variables_->Install(RuntimeServices_);
  Rtc_->Install(RuntimeServices_);
  Platform_->Install(BootServices_, RuntimeServices_);
  // The checksums span the function pointers, so they wait until each Install has run.
  UpdateTableCrc(BootServices_.Hdr);
  UpdateTableCrc(RuntimeServices_.Hdr);

  SystemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  SystemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable_.FirmwareVendor = Vendor_.data();
  SystemTable_.FirmwareRevision = Options_.FirmwareRevision;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  UpdateSystemTableCrc();
}

// The held counter is written first; only the store's status reaches the caller.
EFI_STATUS Board::AcceptStart()
{
  Platform_->WriteHeldHighCount();
  return Variables_->WriteHeldStore();
}

// Apart from the images, the order is the reverse of construction. Clock_ and Faults_ are not
// reset here: as members they go after this body and outlast the services. The current-board
// pointer is cleared last, so Current() works during the teardown.
Board::~Board()
{
  // Images first: their unload routines still call the services below.
  Images_.reset();
  Platform_.reset();
  Rtc_.reset();
  Variables_.reset();
  Drivers_.reset();
  Protocols_.reset();
  Events_.reset();
  Memory_.reset();
  Bus_.reset();
  gCurrentBoard = nullptr;
}

Board &Board::Current()
{
  if (gCurrentBoard == nullptr) {
    std::fprintf(stderr, "hostboard: a firmware service was called with no board running\n");
    std::abort();
  }
  return *gCurrentBoard;
}

bool Board::HasCurrent()
{
  return gCurrentBoard != nullptr;
}

void Board::UpdateTableCrc(EFI_TABLE_HEADER &Header)
{
  // The CRC field lies inside the range summed, so it counts as zero.
  Header.CRC32 = 0;
  Header.CRC32 = Platform::Crc32(&Header, Header.HeaderSize);
}

// The handler may leave by unwinding; if it returns, the process exits. The exit code is 0 only
// for a power-off with a non-error status: a power-off with an error, or a reset, gives 3.
void Board::Stop(BoardStop Stop, EFI_RESET_TYPE Type, EFI_STATUS Status)
{
  if (StopHandler_) {
    StopHandler_(Stop, Type, Status);
  }
  // With no handler, or one that returned, the process is the board.
  std::fflush(stdout);
  if (Stop == BoardStop::Exception) {
    // Stopped from the fault's handler: nothing of the board runs any more.
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, and need not flush streams, hence the
    // explicit flushes before it.
    std::_Exit(3);
  }
  std::exit(Stop == BoardStop::PowerOff && !EFI_ERROR(Status) ? 0 : 3);
}

} // namespace Host
