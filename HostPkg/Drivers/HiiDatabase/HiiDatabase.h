// The board's HII database and string services over UEFI package lists.
//
// Package lists are kept as the packages' own bytes, so an export gives back exactly
// what was added (and what string edits changed). HII handles and notification handles
// are opaque numbers, never reused, so a stale handle is refused rather than taken for
// a newer one. Only the database and string protocols are installed: the board has no
// font protocol (images treat it as optional).
#pragma once

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Host {

class Board;

class HiiDatabase {
public:
  // Installs the database and string protocols on a new handle of the board.
  explicit HiiDatabase(Board &B);
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // How installing the protocols went.
  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &Database_.Protocol; }
  EFI_HII_STRING_PROTOCOL *StringProtocol() { return &Strings_.Protocol; }

  // Database members.
  // A list is refused when malformed, or when a list of the same GUID is registered for
  // the same driver handle (another image of the same kind registers its own).
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                              EFI_HII_HANDLE *Handle);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY Notify,
                                   EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE NotificationHandle);
  // Keyboard layouts, minimal: the layouts of every keyboard package, and a current one
  // that SetKeyboardLayout records (no layout-change event is signalled).
  EFI_STATUS FindKeyboardLayouts(UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);
  EFI_STATUS GetKeyboardLayout(const EFI_GUID *KeyGuid, UINT16 *KeyboardLayoutLength,
                               EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
  EFI_STATUS SetKeyboardLayout(const EFI_GUID *KeyGuid);
  // The driver handle given to NewPackageList or, without one, the handle whose device
  // path equals the list's device-path package.
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle);

  // String members. Languages match whole RFC 4646 codes, case-insensitively; a
  // package's secondary languages (after ';' in its header) only answer
  // GetSecondaryLanguages. NewString reserves the new id in every language with the same
  // text and makes a package for a language the list lacks. Font information is not
  // kept: a caller that passes some is refused with EFI_UNSUPPORTED rather than have it
  // silently dropped.
  EFI_STATUS NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                       const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                       UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                       const EFI_FONT_INFO *StringFontInfo);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                   UINTN *SecondaryLanguagesSize);

  template <typename T> struct Record {
    T Protocol;
    HiiDatabase *Owner;
  };

private:
  struct Package {
    UINT8 Type;
    std::vector<UINT8> Bytes;
    const EFI_GUID *Guid() const; // of a GUID package, else nullptr
  };
  using PackagePtr = std::shared_ptr<Package>;
  struct PackageList {
    EFI_HII_HANDLE Handle;
    EFI_GUID Guid;
    EFI_HANDLE DriverHandle;
    std::vector<PackagePtr> Packages;
    std::vector<UINT8> End; // the end package as it came
    UINTN Size() const;
  };
  struct Parsed {
    std::vector<PackagePtr> Packages;
    std::vector<UINT8> End;
  };
  // A list registered for a handle with a device path carries that path as a device-path
  // package, unless it brings one.
  void AddDevicePathPackage(EFI_HANDLE DriverHandle, std::vector<PackagePtr> &Packages) const;
  struct Notification {
    EFI_HANDLE Handle;
    UINT8 PackageType;
    std::optional<EFI_GUID> Guid;
    EFI_HII_DATABASE_NOTIFY Function;
    EFI_HII_DATABASE_NOTIFY_TYPE Types;
  };

  static std::optional<Parsed> ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  static bool ValidPackage(std::span<const UINT8> Package);
  PackageList *FindList(EFI_HII_HANDLE Handle) const;
  void Notify(EFI_HII_DATABASE_NOTIFY_TYPE Type, PackageList &List, const std::vector<PackagePtr> &Packages);
  std::vector<std::span<const UINT8>> KeyboardLayouts() const;
  std::optional<std::vector<UINT8>> LayoutBytes(const EFI_GUID &KeyGuid) const;
  EFI_HANDLE HandleWithDevicePath(std::span<const UINT8> Path) const;

  Board &Board_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  Record<EFI_HII_DATABASE_PROTOCOL> Database_{};
  Record<EFI_HII_STRING_PROTOCOL> Strings_{};
  UINTN NextToken_ = 1;
  std::vector<std::unique_ptr<PackageList>> Lists_; // in registration order
  std::vector<Notification> Notifications_;
  std::optional<EFI_GUID> CurrentLayout_;
};

} // namespace Host
