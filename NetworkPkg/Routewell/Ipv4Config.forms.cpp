// The IPv4 configuration form: whether the interface is configured, DHCP on or off, and
// the static address, mask, gateway and DNS servers on the form's buffer store; every
// question calls back.
#include "FormBuilder.h"
#include "Ipv4ConfigIds.h"
#include "Ipv4ConfigStrDefs.h"

using Host::FormBuilder::Question;

namespace {

// Builds the whole form package in one chained call, with questions declared in display order and
// two suppression blocks deciding which are visible. OnStore describes each question that keeps
// its value in the buffer store, so its offset follows the packed structure. Each opened scope,
// suppression, form or form set, needs its own End, or later questions land in the wrong scope.
constexpr UINT8 kSubClassExtension = 0x05;

// Ties a question to its field in the buffer store; Offset must come from OFFSET_OF on the store's
// structure.
Question OnStore(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt, EFI_STRING_ID Help)
{
  return {Id, kIp4Config2VarStoreId, Offset, Prompt, Help, EFI_IFR_FLAG_CALLBACK};
}

} // namespace

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  // Conditions are postfix: both EqIdVal results are combined by the Or after them. With
  // configured 1 and DHCP 0 the address fields show; with DHCP 1 they hide; with configured 0 the
  // DHCP box hides too. The subclass goes in low byte first, so 3 becomes 3, 0. The save action
  // has no field, hence store 0.
  Forms
      .FormSet(gIp4Config2FormSetGuid, STR_IP4_CONFIG2_FORM_TITLE, STR_IP4_CONFIG2_FORM_HELP,
               {gEfiHiiPlatformSetupFormsetGuid})
      .Class(kIp4Config2FormClass)
      .Guid(gIfrLabelExtensionGuid,
            {kSubClassExtension, (UINT8)(kIp4Config2FormSubClass & 0xFF), (UINT8)(kIp4Config2FormSubClass >> 8)})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStore(kIp4Config2VarStoreId, gIp4Config2FormSetGuid, sizeof(IP4_CONFIG2_IFR_NVDATA),
                IP4_CONFIG2_VARSTORE_NAME)
      .Form(kIp4Config2FormId, STR_IP4_DEVICE_FORM_TITLE)
      .Checkbox(OnStore(KEY_ENABLE, OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, ConfiguredFlag), STR_IP4_CONFIGURED,
                        STR_IP4_CONFIGURED_HELP),
                0)
      .SuppressIf()
      .EqIdVal(KEY_ENABLE, 0)
      .Checkbox(OnStore(KEY_DHCP_ENABLE, OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, DhcpFlag), STR_IP4_ENABLE_DHCP,
                        STR_IP4_ENABLE_DHCP),
                0)
      .End()
      .SuppressIf()
      .EqIdVal(KEY_DHCP_ENABLE, 1)
      .EqIdVal(KEY_ENABLE, 0)
      .Or()
      .String(OnStore(KEY_LOCAL_IP, OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, AddressText), STR_IP4_LOCAL_IP_ADDRESS,
                      STR_IP4_IP_ADDRESS_HELP),
              IP4_TEXT_MIN_CHARS, IP4_TEXT_CHARS - 1)
      .String(
          OnStore(KEY_SUBNET_MASK, OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, MaskText), STR_IP4_LOCAL_MASK, STR_IP4_MASK_HELP),
          IP4_TEXT_MIN_CHARS, IP4_TEXT_CHARS - 1)
      .String(OnStore(KEY_GATE_WAY, OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, GatewayText), STR_IP4_LOCAL_GATEWAY,
                      STR_IP4_GATEWAY_HELP),
              IP4_TEXT_MIN_CHARS, IP4_TEXT_CHARS - 1)
      .String(OnStore(KEY_DNS, OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, DnsText), STR_IP4_LOCAL_DNS, STR_IP4_DNS_HELP),
              IP4_TEXT_MIN_CHARS, IP4_DNS_TEXT_CHARS)
      .End()
      .Subtitle(STR_IP4_NULL, 0)
      .Action({KEY_SAVE_CHANGES, 0, 0, STR_IP4_SAVE_CHANGES, STR_IP4_SAVE_CHANGES, EFI_IFR_FLAG_CALLBACK}, 0)
      .End()
      .End();
}
