package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.power.BatteryInformation;
import java.util.Properties;
import org.junit.After;
import org.junit.Test;

/** The built-in terminal's batteries: main Li-ion at 85 %, backup NiMH at 100 %, on battery power. */
public class BatteryInformationTest {
    @After
    public void restore() {
        PowerHardware.control("power ac off");
        PowerHardware.control("battery set insert");
    }

    @Test
    public void gettersReadTheStatusRecord() {
        assertTrue(BatteryInformation.isSupported());
        assertEquals(85, BatteryInformation.getMainBatteryPercentageCapacity());
        assertEquals(3, BatteryInformation.getMainBatteryStatus());
        assertTrue("discharging", BatteryInformation.getCurrentConsumption() < 0);
        assertTrue(BatteryInformation.getMainBatteryLifetime() > 0);
        assertEquals(100, BatteryInformation.getBackupBatteryPercentageCapacity());
        assertTrue(PowerHardware.control("power ac on"));
        try {
            BatteryInformation.getMainBatteryLifetime();
            fail("no lifetime on AC");
        } catch (RuntimeException expected) {
            assertTrue(expected.getMessage(), expected.getMessage().startsWith("The battery's lifetime cannot be determined."));
        }
        assertTrue(PowerHardware.control("battery set remove"));
        assertEquals("no battery", 0, BatteryInformation.getMainBatteryStatus());
    }

    @Test
    public void propertiesListTheBatteryAndItsSmartValues() {
        Properties p = BatteryInformation.getBatteryInformation();
        assertEquals("Good", p.getProperty("Main Battery Status"));
        assertEquals("Lithium Ion", p.getProperty("Main Battery Chemistry"));
        assertEquals("85", p.getProperty("Main Battery Percent Capacity"));
        assertEquals("25.0", p.getProperty("Main Battery Temperature"));
        assertEquals("12", p.getProperty("Main Battery Charge Cycle Count"));
        assertEquals((45 * 512 + 3 * 32 + 14) + "-4711", p.getProperty("Main Battery Serial Number"));
        assertTrue(p.getProperty("Main Battery Voltage").matches("\\d\\.\\d{3}"));
        assertTrue(p.getProperty("Main Battery Lifetime").matches("\\d+ hours \\d+ minutes"));
        assertEquals("Good", p.getProperty("Backup Battery Status"));
    }

    @Test
    public void waitingAfterCleanupIsAnIllegalState() {
        assertTrue(BatteryInformation.initialize());
        BatteryInformation.cleanup();
        BatteryInformation.cleanup();
        try {
            BatteryInformation.waitForBatteryInformationEvent();
            fail("no queue");
        } catch (IllegalStateException expected) {
            assertEquals("waitForPeripheralsEvent() could not run because of an invalid handle.", expected.getMessage());
        }
        assertFalse(BatteryInformation.myThread != null && BatteryInformation.myThread.isAlive());
    }
}
