package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.system.SystemInformation;
import java.nio.charset.StandardCharsets;
import java.util.Properties;
import org.junit.Test;

/** SystemInformation over the built-in terminal's [system] and permanent data area. */
public class SystemInformationTest {
    @Test
    public void propertiesAreRenamedAndCountBytes() {
        Properties p = SystemInformation.getSystemInformation();
        assertEquals("VT6400-000001", p.getProperty("Machine UID"));
        assertNull(p.getProperty("Machine Unique Identifier"));
        assertEquals("Rugged handheld", p.getProperty("User-supplied Machine Description"));
        assertEquals("25165824", p.getProperty("Free Program Memory Size"));
        assertEquals("12582912", p.getProperty("Free Storage Memory Size"));
        // The flash disk is the host's own disk, which other programs change meanwhile.
        assertTrue(p.getProperty("Flash Memory Used").matches("[0-9]+"));
        assertEquals("Numeric", p.getProperty("Keypad"));
        assertEquals("Warehouse 3", p.getProperty("User's Name"));
        assertEquals("Vantor Solvane", p.getProperty("User's Company"));
        assertNull("no address in the record", p.getProperty("User's Address"));
        assertEquals("English (US)", p.getProperty("Language"));
    }

    @Test
    public void textsAndSizes() {
        assertEquals("Vantor Solvane VT6400 Rugged Handheld", SystemInformation.getMachineType());
        assertEquals("VT6400-S", SystemInformation.getMachineModel());
        assertEquals("VT6400", SystemInformation.getUserSuppliedMachineName());
        assertEquals("VT6400", SystemInformation.getUserSuppliedMachineType());
        assertEquals(67108864, SystemInformation.getTotalPhysicalRAMSize());
        assertTrue(SystemInformation.getFlashMemorySize() > 0);
        assertTrue(SystemInformation.getFlashMemoryFree() <= SystemInformation.getFlashMemorySize());
    }

    @Test
    public void theRatioIsCheckedAndWaitsForAReboot() {
        for (int bad : new int[] {100, -1}) {
            try {
                SystemInformation.setProgramStorageMemoryRatio(bad);
                fail("ratio " + bad);
            } catch (IllegalArgumentException expected) {
                assertTrue(expected.getMessage().startsWith("The specified ratio is invalid."));
            }
        }
        assertTrue("needs a reboot", SystemInformation.setProgramStorageMemoryRatio(50));
        try {
            SystemInformation.setProgramStorageMemoryRatio(60);
            fail("a change waits already");
        } catch (RuntimeException expected) {
            assertTrue(expected.getMessage().contains("required a reboot"));
        }
    }

    @Test
    public void permanentDataIsStoredReadAndLocked() {
        SystemInformation.PermanentDataStatus status = SystemInformation.getPermanentDataStatus();
        assertEquals(252, status.capacity);
        assertEquals(0, status.storedLength);
        assertFalse(status.locked);
        assertEquals(0, SystemInformation.getPermanentData().length);

        byte[] data = "stored for good".getBytes(StandardCharsets.UTF_8);
        SystemInformation.setPermanentData(data);
        assertArrayEquals(data, SystemInformation.getPermanentData());
        try {
            SystemInformation.setPermanentData(new byte[253]);
            fail("over the capacity");
        } catch (RuntimeException expected) {
            // the mapping's class for "out of memory"
        }
        SystemInformation.lockPermanentData();
        SystemInformation.lockPermanentData();
        assertTrue(SystemInformation.getPermanentDataStatus().locked);
        try {
            SystemInformation.setPermanentData(new byte[] {1});
            fail("locked");
        } catch (RuntimeException expected) {
            // access denied
        }
        assertArrayEquals(data, SystemInformation.getPermanentData());
    }
}
