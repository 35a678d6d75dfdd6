/*
 * The SPI flash controller and the EEPROM's I2C controller.
 */
DefinitionBlock ("Ssdt2.aml", "SSDT", 2, "TESSEL", "TSLSTORE", 0x00000001)
{
    Scope (_SB)
    {
        Device (SPI0)
        {
            Name (_HID, "TSL0001")
            Name (_UID, 0)
            Name (_CRS, ResourceTemplate ()
            {
                Memory32Fixed (ReadWrite, 0xF0520000, 0x00001000)
            })
        }
        Device (I2C0)
        {
            Name (_HID, "TSL0002")
            Name (_UID, 0)
            Name (_CRS, ResourceTemplate ()
            {
                Memory32Fixed (ReadWrite, 0xF0530000, 0x00001000)
            })
        }
    }
}
