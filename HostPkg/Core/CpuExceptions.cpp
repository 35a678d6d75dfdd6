/*
 * Turns processor faults in image code into a register report and a board stop. The first
 * CpuExceptions object points four signals at OnFault, on a stack of its own, and the last one
 * destroyed puts the former handlers back. OnFault asks the current board's images who owns the
 * faulting instruction: an image's fault is formatted, sent through Report and ends in Stop, while
 * a fault elsewhere goes to PassOn. The user count and the saved handlers are shared by the whole
 * process, so a change to one of the two must fit the other.
 */
#include "CpuExceptions.h"

#include "Board.h"
#include "Images.h"

#include <signal.h>
#include <sys/ucontext.h>

#include <cstdio>
#include <cstdlib>

namespace Host {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Room for the report's formatting, with a sanitizer's larger frames.
constexpr size_t kAltStackSize = 256 * 1024;

// The x64 exception vectors and their names.
struct ExceptionName {
  unsigned Vector;
  const char *Name;
};
constexpr ExceptionName kExceptionNames[] = {
    {0, "#DE Divide Error"},         {1, "#DB Debug"},
    {3, "#BP Breakpoint"},           {4, "#OF Overflow"},
    {5, "#BR BOUND Range Exceeded"}, {6, "#UD Invalid Opcode"},
    {7, "#NM Device Not Available"}, {8, "#DF Double Fault"},
    {10, "#TS Invalid TSS"},         {11, "#NP Segment Not Present"},
    {12, "#SS Stack Fault"},         {13, "#GP General Protection"},
    {14, "#PF Page Fault"},          {16, "#MF x87 Floating-Point Error"},
    {17, "#AC Alignment Check"},     {18, "#MC Machine Check"},
    {19, "#XM SIMD Floating-Point"},
};

// The state the signal ABI leaves no context for: what was installed before us.
struct Installed {
  unsigned Users = 0;
  struct sigaction Previous[kSignalCount];
  stack_t PreviousAltStack{};
};
Installed gInstalled;
// Static, so the report and the board's stop may run on it while the program exits.
alignas(16) char gAltStack[kAltStackSize];

const char *NameOf(unsigned Vector)
{
  for (const ExceptionName &Entry : kExceptionNames) {
    if (Entry.Vector == Vector) {
      return Entry.Name;
    }
  }
  return "Unknown";
}

// The vector the processor raised; the kernel records it with the registers.
unsigned VectorOf(int Signal, const mcontext_t &Machine)
{
  const auto Trap = static_cast<unsigned>(Machine.gregs[REG_TRAPNO]);
  // Zero is the divide error's vector, so it is taken at face value for SIGFPE alone. With another
  // signal it names no cause that fits, and the signal decides: SIGILL gives 6, invalid opcode,
  // and the rest give 13, general protection.
  if (Trap != 0 || Signal == SIGFPE) {
    return Trap;
  }
  return Signal == SIGILL ? 6 : 13;
}

void Append(std::string &Out, const char *Format, unsigned long long A, unsigned long long B = 0,
            unsigned long long C = 0)
{
  char Line[160];
  // A format with fewer than three conversions ignores the arguments left over; text past 159
  // characters is cut.
  std::snprintf(Line, sizeof(Line), Format, A, B, C);
  Out += Line;
}

std::string FormatReport(unsigned Vector, const std::string &Image, uintptr_t Offset, const siginfo_t &Info,
                         const mcontext_t &Machine)
{
  const auto R = [&Machine](int Register) { return static_cast<unsigned long long>(Machine.gregs[Register]); };
  std::string Out;
  char Head[160];
  std::snprintf(Head, sizeof(Head), "!!!! X64 exception %02X (%s) in %s !!!!\n", Vector, NameOf(Vector), Image.c_str());
  Out += Head;
  std::snprintf(Head, sizeof(Head), "RIP %016llX = %s + 0x%llX\n", R(REG_RIP), Image.c_str(),
                static_cast<unsigned long long>(Offset));
  Out += Head;
  // CR2 is meaningful for a page fault, where the signal's address supplies it; other vectors
  // print 0.
  Append(Out, "Error code %016llX  CR2 %016llX\n", R(REG_ERR),
         Vector == 14 ? reinterpret_cast<uintptr_t>(Info.si_addr) : 0);
  Append(Out, "RAX %016llX  RBX %016llX  RCX %016llX\n", R(REG_RAX), R(REG_RBX), R(REG_RCX));
  Append(Out, "RDX %016llX  RSI %016llX  RDI %016llX\n", R(REG_RDX), R(REG_RSI), R(REG_RDI));
  Append(Out, "RBP %016llX  RSP %016llX  R8  %016llX\n", R(REG_RBP), R(REG_RSP), R(REG_R8));
  Append(Out, "R9  %016llX  R10 %016llX  R11 %016llX\n", R(REG_R9), R(REG_R10), R(REG_R11));
  Append(Out, "R12 %016llX  R13 %016llX  R14 %016llX\n", R(REG_R12), R(REG_R13), R(REG_R14));
  Append(Out, "R15 %016llX  RFLAGS %016llX\n", R(REG_R15), R(REG_EFL));
  return Out;
}

void PassOn(int Signal)
{
  // The instruction runs again and faults under the handler that was there before.
  for (size_t Index = 0; Index < kSignalCount; Index++) {
    // Previous runs parallel to kSignals, so the index found here picks the handler saved for this
    // signal.
    if (kSignals[Index] == Signal) {
      sigaction(Signal, &gInstalled.Previous[Index], nullptr);
    }
  }
}

void OnFault(int Signal, siginfo_t *Info, void *Context)
{
  const mcontext_t &Machine = static_cast<ucontext_t *>(Context)->uc_mcontext;
  const auto *Rip = reinterpret_cast<const void *>(Machine.gregs[REG_RIP]);
  if (!Board::HasCurrent()) {
    PassOn(Signal);
    return;
  }
  Board &B = Board::Current();
  std::string Image;
  uintptr_t Offset = 0;
  if (!B.Images().DescribeCode(Rip, Image, Offset)) {
    PassOn(Signal);
    return;
  }
  B.Images().Exceptions().Report(FormatReport(VectorOf(Signal, Machine), Image, Offset, *Info, Machine));
  B.Stop(BoardStop::Exception, EfiResetShutdown, EFI_ABORTED);
}

} // namespace

CpuExceptions::CpuExceptions()
{
  // A second object must not install again: it would save OnFault as the previous handler, and
  // PassOn would then loop on the same fault.
  if (gInstalled.Users++ > 0) {
    return;
  }
  stack_t Stack{};
  Stack.ss_sp = gAltStack;
  Stack.ss_size = kAltStackSize;
  sigaltstack(&Stack, &gInstalled.PreviousAltStack);
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  // SA_ONSTACK lets the handler run when the image has overflowed its own stack; SA_SIGINFO
  // supplies the registers OnFault reads.
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (size_t Index = 0; Index < kSignalCount; Index++) {
    sigaction(kSignals[Index], &Action, &gInstalled.Previous[Index]);
  }
}

CpuExceptions::~CpuExceptions()
{
  if (--gInstalled.Users > 0) {
    return;
  }
  // Handlers go back before the stack, so that OnFault is not left installed without the stack it
  // needs.
  for (size_t Index = 0; Index < kSignalCount; Index++) {
    sigaction(kSignals[Index], &gInstalled.Previous[Index], nullptr);
  }
  sigaltstack(&gInstalled.PreviousAltStack, nullptr);
}

void CpuExceptions::Report(const std::string &Text) const
{
  if (Sink_) {
    Sink_(Text);
    return;
  }
  std::fputs(Text.c_str(), stderr);
  std::fflush(stderr);
}

} // namespace Host
