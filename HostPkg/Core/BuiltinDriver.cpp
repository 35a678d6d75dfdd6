/*
 * Gives a driver written in C++ the protocols of a loaded UEFI driver image. The constructor
 * installs a loaded image, a driver binding and two component name protocols on one new handle.
 * Firmware calls enter through the static functions, which recover the object from the protocol
 * pointer and forward to its methods. The destructor closes what the driver's handle opened, then
 * destroys the handle.
 */
#include "BuiltinDriver.h"

#include "Board.h"
#include "Images.h"
#include "ProtocolDatabase.h"

#include <cstring>

namespace Host {

namespace {

// The firmware passes back only the protocol's address. The cast works because the protocol is the
// first thing in its Record, so both share one address and Owner can be read from there. It holds
// only for protocols that live in such a record.
template <typename T> BuiltinDriver &OwnerOf(T *This)
{
  return *reinterpret_cast<BuiltinDriver::Record<T> *>(This)->Owner;
}

EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  return OwnerOf(This).Supported(Controller, Remaining);
}

EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  return OwnerOf(This).Start(Controller, Remaining);
}

EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children)
{
  return OwnerOf(This).Stop(Controller, Count, Children);
}

// The component name protocol of ISO 639-2 codes and its RFC 4646 form share a layout;
// the record tells which one was called.
bool IsIso639(EFI_COMPONENT_NAME2_PROTOCOL *This)
{
  return std::strcmp(This->SupportedLanguages, "eng") == 0;
}

// Serves both component name protocols; IsIso639 reads from This which language rules apply.
EFI_STATUS EFIAPI NameGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name)
{
  return OwnerOf(This).GetDriverName(Language, IsIso639(This), Name);
}

EFI_STATUS EFIAPI NameGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                        const CHAR8 *Language, CHAR16 **Name)
{
  return OwnerOf(This).GetControllerName(Controller, Child, Language, IsIso639(This), Name);
}

// With Iso639 the first three letters decide, so "eng" and "engfra" both pass. Otherwise "en" and
// "en-US" pass, while "eng" fails because the third character must be a hyphen or the end.
bool LanguageSupported(const CHAR8 *Language, bool Iso639)
{
  if (Language == nullptr) {
    return false;
  }
  if (Iso639) {
    return std::strncmp(Language, "eng", 3) == 0;
  }
  return std::strcmp(Language, "en") == 0 || std::strncmp(Language, "en-", 3) == 0;
}

} // namespace

BuiltinDriver::BuiltinDriver(Board &B, std::u16string Name, UINT32 Version) : Board_(B), Name_(std::move(Name))
{
  LoadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  LoadedImage_.ParentHandle = B.Images().BoardImage();
  LoadedImage_.SystemTable = B.SystemTable();
  LoadedImage_.ImageCodeType = EfiBootServicesCode;
  LoadedImage_.ImageDataType = EfiBootServicesData;

  // Owner is set before the protocols are installed, since a call through them dereferences it.
  Binding_.Owner = ComponentName_.Owner = ComponentName2_.Owner = this;
  Binding_.Protocol = {BindingSupported, BindingStart, BindingStop, Version, nullptr, nullptr};
  ComponentName_.Protocol = {NameGetDriverName, NameGetControllerName, "eng"};
  ComponentName2_.Protocol = {NameGetDriverName, NameGetControllerName, "en"};

  ProtocolDatabase &Protocols = B.Protocols();
  // Installing on the null ImageHandle_ creates the handle. The binding needs that value in its
  // two handle fields, so they are filled between this install and its own.
  Protocols.InstallProtocolInterface(&ImageHandle_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &LoadedImage_);
  Binding_.Protocol.ImageHandle = ImageHandle_;
  Binding_.Protocol.DriverBindingHandle = ImageHandle_;
  Protocols.InstallProtocolInterface(&ImageHandle_, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                     &Binding_.Protocol);
  Protocols.InstallProtocolInterface(&ImageHandle_, &gEfiComponentNameProtocolGuid, EFI_NATIVE_INTERFACE,
                                     &ComponentName_.Protocol);
  Protocols.InstallProtocolInterface(&ImageHandle_, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                     &ComponentName2_.Protocol);
}

BuiltinDriver::~BuiltinDriver()
{
  // The handle may already be gone from the database, so it is checked before use. Protocols
  // opened with it as agent are closed while it still exists.
  if (ImageHandle_ != nullptr && Board_.Protocols().IsValidHandle(ImageHandle_)) {
    Board_.Protocols().CloseOpensByAgent(ImageHandle_);
    Board_.Protocols().DestroyHandle(ImageHandle_);
  }
}

// The caller receives a pointer into Name_, valid as long as the driver object and not to be
// freed.
EFI_STATUS BuiltinDriver::GetDriverName(const CHAR8 *Language, bool Iso639, CHAR16 **DriverName)
{
  if (Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!LanguageSupported(Language, Iso639)) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = Name_.data();
  return EFI_SUCCESS;
}

EFI_STATUS BuiltinDriver::GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language, bool Iso639,
                                            CHAR16 **Name)
{
  if (Controller == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!LanguageSupported(Language, Iso639)) {
    return EFI_UNSUPPORTED;
  }
  // An empty name means there is none for this controller or child, and is reported as
  // unsupported.
  std::u16string Text = ControllerName(Controller, Child);
  if (Text.empty()) {
    return EFI_UNSUPPORTED;
  }
  // The text is kept in a member so that the returned pointer outlives this call. The next
  // successful call replaces it, so a caller that needs two names must copy the first.
  ControllerNameBuffer_ = std::move(Text);
  *Name = ControllerNameBuffer_.data();
  return EFI_SUCCESS;
}

} // namespace Host
