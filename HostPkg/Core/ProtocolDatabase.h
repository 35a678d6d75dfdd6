// The handle and protocol database with its open records and notifications.
//
// An EFI_HANDLE is the address of a handle record; every entry point checks it against
// the live handles first, so a stale or foreign handle is refused, never followed.
// Handles keep their creation order and each handle its protocols' install order.
#pragma once

#include <Uefi.h>

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Host {

class Board;

class ProtocolDatabase {
public:
  explicit ProtocolDatabase(Board &B);
  ~ProtocolDatabase();
  ProtocolDatabase(const ProtocolDatabase &) = delete;
  ProtocolDatabase &operator=(const ProtocolDatabase &) = delete;
  void Install(EFI_BOOT_SERVICES &Bs);

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                      VOID *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                        VOID *NewInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                          UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                          EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                           EFI_HANDLE ControllerHandle);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);

  // One GUID/interface pair of the multiple-interface services.
  struct InterfacePair {
    const EFI_GUID *Protocol;
    VOID *Interface;
  };
  // All or nothing: on a failure every pair already done is undone.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, std::span<const InterfacePair> Pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, std::span<const InterfacePair> Pairs);

  bool IsValidHandle(EFI_HANDLE Handle) const;
  // Removes every protocol from a handle whatever its open records (an image's end),
  // and every open record elsewhere that names it as agent or controller.
  void DestroyHandle(EFI_HANDLE Handle);
  // Closes every open record whose agent is Agent (an unloaded image's leftovers).
  void CloseOpensByAgent(EFI_HANDLE Agent);

  // A copy of one open record, for the driver model.
  struct OpenInfo {
    EFI_HANDLE AgentHandle;
    EFI_HANDLE ControllerHandle;
    UINT32 Attributes;
  };
  // The open records of every protocol on Handle, protocols in install order.
  std::vector<OpenInfo> OpensOnHandle(EFI_HANDLE Handle) const;
  // The handles that carry Protocol, in creation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;

private:
  struct OpenRecord {
    EFI_HANDLE AgentHandle;
    EFI_HANDLE ControllerHandle;
    UINT32 Attributes;
    UINT32 OpenCount;
  };
  struct HandleRecord;
  // A pending "new handle" for a registration: the handle and its creation number, so
  // that a freed handle's address reused by a newer one is not taken for it.
  struct Pending {
    EFI_HANDLE Handle;
    UINT64 Sequence;
  };
  struct ProtocolEntry;
  struct NotifyRecord {
    ProtocolEntry *Entry;
    EFI_EVENT Event;
    std::deque<Pending> News;
  };
  // One per GUID ever installed or registered; never freed, so the GUID pointers that
  // ProtocolsPerHandle hands out stay valid.
  struct ProtocolEntry {
    EFI_GUID Guid;
    std::vector<std::unique_ptr<NotifyRecord>> Notifies;
    // Creation sequences of the handles that hold the protocol, in creation order.
    std::set<UINT64> Holders;
  };
  struct InterfaceRecord {
    ProtocolEntry *Entry;
    VOID *Interface;
    std::vector<OpenRecord> Opens;
  };
  struct HandleRecord {
    UINT64 Sequence;
    std::vector<std::unique_ptr<InterfaceRecord>> Interfaces;
  };

  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  ProtocolEntry *FindEntry(const EFI_GUID &Guid) const;
  ProtocolEntry &EntryFor(const EFI_GUID &Guid);
  static InterfaceRecord *FindInterface(const HandleRecord &Record, const EFI_GUID &Guid);
  NotifyRecord *FindRegistration(const VOID *Registration) const;
  void Notify(ProtocolEntry &Entry, HandleRecord &Record);
  std::vector<EFI_HANDLE> Collect(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, NotifyRecord *Notify,
                                  bool Consume);
  std::optional<Pending> NextNew(NotifyRecord &Notify, bool Consume);
  EFI_STATUS ReleaseInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface, bool KeepEmptyHandle);
  void FreeHandleIfEmpty(EFI_HANDLE Handle);
  // Files Record under its device path's first instance as it is now (or under none).
  void IndexDevicePath(HandleRecord &Record);
  void UnindexDevicePath(HandleRecord &Record);
  EFI_STATUS DisconnectDrivers(EFI_HANDLE Handle, const EFI_GUID &Guid);

  Board &Board_;
  UINT64 NextSequence_ = 1;
  std::map<UINT64, std::unique_ptr<HandleRecord>> Handles_; // by creation order
  std::unordered_map<EFI_HANDLE, HandleRecord *> Live_;
  std::vector<std::unique_ptr<HandleRecord>> Retired_; // destroyed handles, never reused
  std::vector<std::unique_ptr<ProtocolEntry>> Entries_;
  // Path bytes hashed as a view, so that a prefix is looked up without a copy.
  struct PathKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view Key) const { return std::hash<std::string_view>{}(Key); }
  };
  // Handles by the first instance of their device path, so that LocateDevicePath looks
  // up each prefix of a path instead of comparing every handle's path.
  std::unordered_map<std::string, std::set<UINT64>, PathKeyHash, std::equal_to<>> PathHolders_;
  // LocateDevicePath's node boundaries, kept between calls for their room.
  std::vector<UINTN> PathEnds_;
  // The key each handle (by creation sequence) is filed under there.
  std::unordered_map<UINT64, std::string> PathKeys_;
  std::unordered_set<const VOID *> Registrations_;
};

} // namespace Host
