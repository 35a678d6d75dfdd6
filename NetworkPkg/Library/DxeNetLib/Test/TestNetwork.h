// Network interfaces for the media tests: a simple network instance with the stopped,
// started and initialized states and an adapter information instance, each recording
// its calls and failing the ones a test chooses.
#pragma once

#include <Uefi.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/SimpleNetwork.h>

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

// Names the calls that TestSnp logs and can be made to fail, and serves as the key of its fault
// rules.
enum class SnpCall { Start, Stop, Initialize, Shutdown, ReceiveFilters, GetStatus };

inline const char *SnpCallName(SnpCall Call)
{
  switch (Call) {
  case SnpCall::Start:
    return "Start";
  case SnpCall::Stop:
    return "Stop";
  case SnpCall::Initialize:
    return "Initialize";
  case SnpCall::Shutdown:
    return "Shutdown";
  case SnpCall::ReceiveFilters:
    return "ReceiveFilters";
  default:
    return "GetStatus";
  }
}

// Fails chosen calls: the next Times calls of a member answer Status.
template <typename Call> class CallFaults {
public:
  // A second Fail for the same call replaces the first rule instead of queuing behind it, and
  // Times 0 cancels it.
  void Fail(Call C, EFI_STATUS Status, unsigned Times = 1) { Rules_[C] = {Status, Times}; }
  // Uses up one failure. After a Fail with EFI_DEVICE_ERROR and Times 2, two calls of Take return
  // EFI_DEVICE_ERROR and the third returns nullopt, which lets the call do its normal work.
  std::optional<EFI_STATUS> Take(Call C)
  {
    auto It = Rules_.find(C);
    if (It == Rules_.end() || It->second.Times == 0) {
      return std::nullopt;
    }
    It->second.Times--;
    return It->second.Status;
  }

private:
  struct Rule {
    EFI_STATUS Status;
    unsigned Times;
  };
  std::map<Call, Rule> Rules_;
};

// A network interface that learns its link only when it is initialised, as many do; a
// fresh initialisation forgets the receive filters.
class TestSnp {
public:
  TestSnp()
  {
    Record_.Self = this;
    EFI_SIMPLE_NETWORK_PROTOCOL &P = Record_.Protocol;
    P.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
    P.Start = StartThunk;
    P.Stop = StopThunk;
    P.Initialize = InitializeThunk;
    P.Shutdown = ShutdownThunk;
    P.ReceiveFilters = ReceiveFiltersThunk;
    P.GetStatus = GetStatusThunk;
    P.Mode = &Mode;
    Mode.HwAddressSize = 6;
    Mode.MaxPacketSize = 1500;
    Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
    Mode.ReceiveFilterMask = 0x1F;
    Mode.MediaPresentSupported = TRUE;
  }
  // Record_.Self and the protocol's Mode pointer hold the address of this object; a copy would
  // carry pointers to the object it came from.
  TestSnp(const TestSnp &) = delete;
  TestSnp &operator=(const TestSnp &) = delete;

  EFI_SIMPLE_NETWORK_PROTOCOL *Protocol() { return &Record_.Protocol; }

  EFI_SIMPLE_NETWORK_MODE Mode{};
  // The cable: what an initialisation reads into the mode's MediaPresent.
  bool Link = false;
  std::vector<SnpCall> Calls;
  CallFaults<SnpCall> Faults;
  // An initialisation was asked for extra buffers.
  bool ExtraBuffersAsked = false;

  // Writes the filter list straight into Mode, so no ReceiveFilters call is logged. {1, 2} gives
  // 01-00-5E-00-00-01 and 01-00-5E-00-00-02 with a count of 2. The list must fit in MCastFilter,
  // which has MAX_MCAST_FILTER_CNT entries.
  void SetMulticast(std::initializer_list<UINT8> LastBytes)
  {
    Mode.MCastFilterCount = 0;
    for (UINT8 Last : LastBytes) {
      EFI_MAC_ADDRESS &Mac = Mode.MCastFilter[Mode.MCastFilterCount++];
      // EFI_MAC_ADDRESS is longer than the six bytes copied below; clearing it first keeps the
      // tail zero when whole entries are compared.
      std::memset(&Mac, 0, sizeof(Mac));
      const UINT8 Bytes[] = {0x01, 0x00, 0x5E, 0x00, 0x00, Last};
      std::memcpy(Mac.Addr, Bytes, sizeof(Bytes));
    }
  }
  size_t Count(SnpCall Call) const
  {
    size_t N = 0;
    for (SnpCall C : Calls) {
      N += C == Call;
    }
    return N;
  }
  std::string CallText() const
  {
    std::string Text;
    for (SnpCall C : Calls) {
      Text += Text.empty() ? "" : " ";
      Text += SnpCallName(C);
    }
    return Text;
  }

private:
  // Protocol has to stay the first member: Of casts the protocol pointer back to the Record that
  // begins at the same address.
  struct Record {
    EFI_SIMPLE_NETWORK_PROTOCOL Protocol;
    TestSnp *Self;
  };
  Record Record_{};

  static TestSnp &Of(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return *reinterpret_cast<Record *>(This)->Self; }
  // The call is logged before the fault is looked up, so a call made to fail still counts.
  std::optional<EFI_STATUS> Called(SnpCall Call)
  {
    Calls.push_back(Call);
    return Faults.Take(Call);
  }

  static EFI_STATUS EFIAPI StartThunk(EFI_SIMPLE_NETWORK_PROTOCOL *This)
  {
    TestSnp &S = Of(This);
    // The test is whether a fault is present, not its value: a rule with EFI_SUCCESS also ends the
    // call here, with the state unchanged.
    if (auto Fault = S.Called(SnpCall::Start)) {
      return *Fault;
    }
    if (S.Mode.State != EfiSimpleNetworkStopped) {
      return EFI_ALREADY_STARTED;
    }
    S.Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI StopThunk(EFI_SIMPLE_NETWORK_PROTOCOL *This)
  {
    TestSnp &S = Of(This);
    if (auto Fault = S.Called(SnpCall::Stop)) {
      return *Fault;
    }
    if (S.Mode.State == EfiSimpleNetworkStopped) {
      return EFI_NOT_STARTED;
    }
    // An initialised interface has to go through Shutdown before Stop; until then it keeps its
    // state.
    if (S.Mode.State != EfiSimpleNetworkStarted) {
      return EFI_DEVICE_ERROR;
    }
    S.Mode.State = EfiSimpleNetworkStopped;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI InitializeThunk(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRx, UINTN ExtraTx)
  {
    TestSnp &S = Of(This);
    if (auto Fault = S.Called(SnpCall::Initialize)) {
      return *Fault;
    }
    // Stays set across calls and comes before the state checks, so a request is remembered even
    // when the interface is stopped.
    S.ExtraBuffersAsked |= ExtraRx != 0 || ExtraTx != 0;
    if (S.Mode.State == EfiSimpleNetworkStopped) {
      return EFI_NOT_STARTED;
    }
    if (S.Mode.State != EfiSimpleNetworkStarted) {
      return EFI_DEVICE_ERROR;
    }
    S.Mode.State = EfiSimpleNetworkInitialized;
    // The cable is sampled here: a change of Link after this reaches MediaPresent with the next
    // Shutdown and Initialize.
    S.Mode.MediaPresent = S.Link;
    // A fresh initialisation starts from the driver's own filters, not the ones set before.
    S.Mode.ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
    S.Mode.MCastFilterCount = 0;
    std::memset(S.Mode.MCastFilter, 0, sizeof(S.Mode.MCastFilter));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ShutdownThunk(EFI_SIMPLE_NETWORK_PROTOCOL *This)
  {
    TestSnp &S = Of(This);
    if (auto Fault = S.Called(SnpCall::Shutdown)) {
      return *Fault;
    }
    if (S.Mode.State == EfiSimpleNetworkStopped) {
      return EFI_NOT_STARTED;
    }
    if (S.Mode.State != EfiSimpleNetworkInitialized) {
      return EFI_DEVICE_ERROR;
    }
    S.Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReceiveFiltersThunk(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                               BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
                                               const EFI_MAC_ADDRESS *MCastFilter)
  {
    TestSnp &S = Of(This);
    if (auto Fault = S.Called(SnpCall::ReceiveFilters)) {
      return *Fault;
    }
    if (S.Mode.State != EfiSimpleNetworkInitialized) {
      return S.Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
    }
    // With the mask 0x1F an Enable of 0x11 passes and one of 0x20 is refused.
    if ((Enable & ~S.Mode.ReceiveFilterMask) != 0 || (Disable & ~S.Mode.ReceiveFilterMask) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    // Count and list must be both given or both absent. With a reset neither is looked at.
    if (!ResetMCastFilter &&
        (MCastFilterCnt > S.Mode.MaxMCastFilterCount || (MCastFilterCnt != 0) != (MCastFilter != NULL))) {
      return EFI_INVALID_PARAMETER;
    }
    // Disable is applied last and wins for a bit named in both. A setting of 0x11 with Enable 0x02
    // and Disable 0x10 becomes 0x13, then 0x03.
    S.Mode.ReceiveFilterSetting = (S.Mode.ReceiveFilterSetting | Enable) & ~Disable;
    std::memset(S.Mode.MCastFilter, 0, sizeof(S.Mode.MCastFilter));
    S.Mode.MCastFilterCount = 0;
    if (!ResetMCastFilter) {
      std::memcpy(S.Mode.MCastFilter, MCastFilter, MCastFilterCnt * sizeof(EFI_MAC_ADDRESS));
      S.Mode.MCastFilterCount = (UINT32)MCastFilterCnt;
    }
    return EFI_SUCCESS;
  }
  // Answers in any state and leaves MediaPresent alone, so polling it does not reveal a changed
  // Link.
  static EFI_STATUS EFIAPI GetStatusThunk(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf)
  {
    TestSnp &S = Of(This);
    if (auto Fault = S.Called(SnpCall::GetStatus)) {
      return *Fault;
    }
    if (InterruptStatus != NULL) {
      *InterruptStatus = 0;
    }
    if (TxBuf != NULL) {
      *TxBuf = nullptr;
    }
    return EFI_SUCCESS;
  }
};

// An adapter that reports its media state from a script: query N answers States[N]
// (the last one again once the script runs out).
class TestAip {
public:
  TestAip()
  {
    Record_.Self = this;
    Record_.Protocol.GetInformation = GetInformationThunk;
  }
  TestAip(const TestAip &) = delete;
  TestAip &operator=(const TestAip &) = delete;

  EFI_ADAPTER_INFORMATION_PROTOCOL *Protocol() { return &Record_.Protocol; }

  // Values written into the block, not the return status of the query. At least one entry is
  // needed, since the last one is looked up by size minus one.
  std::vector<EFI_STATUS> States = {EFI_SUCCESS};
  // Query number (from 1) that fails, with this status; 0: none.
  unsigned FailingQuery = 0;
  EFI_STATUS FailStatus = EFI_DEVICE_ERROR;
  // A failing query still hands out a block, as some drivers do.
  bool BlockWithFailure = false;
  // A successful query hands out no block, or one of this size.
  bool NoBlock = false;
  std::optional<UINTN> BlockSize;
  // The board's clock at each query.
  std::function<UINT64()> Clock;
  // One entry per query, refused ones included. Its length is also the counter that picks the
  // script entry and the failing query. Without a Clock the entries are 0.
  std::vector<UINT64> QueryTimes;
  unsigned Queries() const { return (unsigned)QueryTimes.size(); }

private:
  struct Record {
    EFI_ADAPTER_INFORMATION_PROTOCOL Protocol;
    TestAip *Self;
  };
  Record Record_{};

  // The pool block is at least as large as EFI_STATUS even when Size is smaller, so the state fits
  // while the caller is told the small size. The receiver owns the block; nothing here frees it.
  static VOID *NewBlock(EFI_STATUS State, UINTN Size)
  {
    VOID *Block = nullptr;
    if (EFI_ERROR(
            gBS->AllocatePool(EfiBootServicesData, Size < sizeof(EFI_STATUS) ? sizeof(EFI_STATUS) : Size, &Block))) {
      return nullptr;
    }
    std::memcpy(Block, &State, sizeof(State));
    return Block;
  }

  static EFI_STATUS EFIAPI GetInformationThunk(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type,
                                               VOID **Block, UINTN *Size)
  {
    TestAip &A = *reinterpret_cast<Record *>(This)->Self;
    A.QueryTimes.push_back(A.Clock ? A.Clock() : 0);
    if (Type == NULL || Block == NULL || Size == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    if (!CompareGuid(Type, &gEfiAdapterInfoMediaStateGuid)) {
      return EFI_UNSUPPORTED;
    }
    // Zero-based, while FailingQuery counts from 1. With States {A, B}, queries 1, 2 and 3 use A,
    // B and B. A failing query uses up its entry too.
    const size_t Index = A.QueryTimes.size() - 1;
    const EFI_STATUS State = A.States[Index < A.States.size() ? Index : A.States.size() - 1];
    if (A.FailingQuery == A.QueryTimes.size()) {
      if (A.BlockWithFailure) {
        *Block = NewBlock(State, sizeof(EFI_ADAPTER_INFO_MEDIA_STATE));
        *Size = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
      }
      return A.FailStatus;
    }
    if (A.NoBlock) {
      *Block = nullptr;
      *Size = 0;
      return EFI_SUCCESS;
    }
    *Size = A.BlockSize.value_or(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE));
    *Block = NewBlock(State, *Size);
    return *Block == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
};

} // namespace Host::Test
