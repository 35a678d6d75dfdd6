/*
 * The power button.
 */
DefinitionBlock ("Ssdt0.aml", "SSDT", 2, "TESSEL", "TSLPWRB", 0x00000001)
{
    Scope (_SB)
    {
        Device (PWRB)
        {
            Name (_HID, "PNP0C0C")
            Name (_UID, 0)
        }
    }
}
