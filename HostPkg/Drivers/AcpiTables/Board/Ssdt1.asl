/*
 * The board's thermal zone: the SoC's sensor, passive cooling at 85 degrees Celsius.
 */
DefinitionBlock ("Ssdt1.aml", "SSDT", 2, "TESSEL", "TSLTHRM", 0x00000001)
{
    Scope (_TZ)
    {
        ThermalZone (TZ00)
        {
            Method (_TMP, 0, NotSerialized)
            {
                Return (3182)
            }
            Method (_PSV, 0, NotSerialized)
            {
                Return (3582)
            }
            Method (_CRT, 0, NotSerialized)
            {
                Return (3782)
            }
            Name (_TSP, 50)
        }
    }
}
