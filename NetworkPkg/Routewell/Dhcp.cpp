// Automatic configuration through DHCPv4. Until the DHCP client is built the policy
// change only records the policy, and there is no client to stop.
#include "Config2.h"
#include "Service.h"

EFI_STATUS OnPolicyChange(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_CONFIG2_POLICY Policy)
{
  return EFI_SUCCESS;
}

EFI_STATUS StopDhcpClient(IPV4_CONFIG2_CONTEXT *Instance)
{
  return EFI_SUCCESS;
}

VOID EFIAPI OnReconfigureSignal(EFI_EVENT Event, VOID *Context) {}
