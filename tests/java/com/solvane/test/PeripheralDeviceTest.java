package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.system.AdapterEvent;
import com.solvane.system.Bluetooth;
import com.solvane.system.PeripheralDevice;
import com.solvane.system.Peripherals;
import java.util.Arrays;
import java.util.Properties;
import org.junit.Test;

/**
 * Peripheral power, the GSM setting, Bluetooth pairing and the adapter
 * natives on the built-in emulated terminal. The power-change table lives
 * for the process: each type is changed by one test only.
 */
public class PeripheralDeviceTest {
    private static void expectIllegalArgument(Runnable call, String message) {
        try {
            call.run();
            fail("expected IllegalArgumentException: " + message);
        } catch (IllegalArgumentException e) {
            assertEquals(message, e.getMessage());
        }
    }

    private static RuntimeException expectFailure(Runnable call) {
        try {
            call.run();
        } catch (RuntimeException e) {
            return e;
        }
        fail("expected a failure");
        return null;
    }

    @Test
    public void twoSlotChangesWithinASecondAndTheArgumentErrors() {
        assertEquals(1, Peripherals.getPowerState("SD-MMC Card"));
        assertTrue(Peripherals.setPowerState("SD-MMC Card", 0));
        assertFalse(PeripheralHardware.slotPower());
        RuntimeException limited = expectFailure(() -> Peripherals.setPowerState("SD-MMC Card", 1));
        assertTrue(limited.getMessage(), limited.getMessage().contains("(21)"));
        assertFalse("the second change never reached the driver", PeripheralHardware.slotPower());
        assertEquals("a read is not limited", 0, Peripherals.getPowerState("SD-MMC Card"));

        expectIllegalArgument(() -> Peripherals.getPowerState(null), "The slot/socket/device name supplied was null or invalid.");
        expectIllegalArgument(() -> Peripherals.getPowerState("Bluetooth"), "Unknown port/socket/hardware specified.");
        expectIllegalArgument(() -> Peripherals.setPowerState("SD-MMC Card", 2), "Invalid power state specified.");
        expectIllegalArgument(() -> Peripherals.setPowerState(null, 1), "The slot/socket/device name supplied is null or invalid.");
        expectIllegalArgument(() -> Peripherals.setPowerState("COM1", 1), "Unknown port/socket/hardware specified.");
    }

    @Test
    public void deviceSettingsThroughTheFlatCalls() {
        assertFalse(PeripheralDevice.boolSetting(PeripheralDevice.PCMCIA_SLOT1, 1, PeripheralDevice.SETTING_POWER, true));
        assertTrue(PeripheralDevice.boolSetting(PeripheralDevice.PCMCIA_SLOT1, 0, PeripheralDevice.SETTING_POWER, true));
        assertEquals(1, Peripherals.getPowerState("PCMCIA Slot1"));
        assertEquals(0, PeripheralDevice.setting(PeripheralDevice.GSM, 0, PeripheralDevice.SETTING_GSM, 0x1234) - 0x1234);
        assertEquals(0x1234, PeripheralDevice.setting(PeripheralDevice.GSM, 1, PeripheralDevice.SETTING_GSM, 0));
        expectFailure(() -> PeripheralDevice.setting(PeripheralDevice.SDMMC, 1, 1, 0));
        expectFailure(() -> PeripheralDevice.boolSetting(6, 1, 0, false));
        expectFailure(() -> PeripheralDevice.boolSetting(PeripheralDevice.PCMCIA_SLOT0, 1, 1, false));
    }

    @Test
    public void pairingReturnsNormallyAndAWrongPasskeyThrows() {
        PeripheralHardware.setRadioPower(true);
        RuntimeException wrong = expectFailure(() -> Bluetooth.pairSerialProfileDevice("00:80:25:4A:10:01", "Printer", "9999"));
        assertTrue(wrong.getMessage(), wrong.getMessage().contains("(12)"));
        Bluetooth.pairSerialProfileDevice("00:80:25:4A:10:01", "Printer", "0000");
        expectFailure(() -> Bluetooth.pairSerialProfileDevice("00:80:25:4A:10:01", "Printer", "0000"));
        Bluetooth.unpairSerialProfileDevice("00:80:25:4A:10:01");
        Bluetooth.pairSerialProfileScanner("00:80:25:4A:10:02", "Ring", "1234");
        Bluetooth.unpairSerialProfileDevice("00:80:25:4A:10:02");
        expectFailure(() -> Bluetooth.unpairSerialProfileDevice("00:80:25:4A:10:02"));
        expectIllegalArgument(() -> Bluetooth.pairSerialProfileDevice(null, "n", "p"),
                "Message:Invalid parameter (87) Source:Bluetooth related function in VslSdkCommon.dll");
        expectFailure(() -> Bluetooth.unpairSerialProfileDevice("01234567890123456789"));

        PeripheralHardware.setRadioPower(false);
        RuntimeException off = expectFailure(() -> Bluetooth.pairSerialProfileDevice("00:80:25:4A:10:01", "Printer", "0000"));
        assertTrue(off.getMessage(), off.getMessage().contains("(1062)"));
        assertFalse(PeripheralDevice.boolSetting(PeripheralDevice.BLUETOOTH, 1, 0, true));
        PeripheralHardware.setRadioPower(true);
    }

    @Test
    public void adaptersOfThePumpAndAnUnbindBetweenListAndQuery() {
        Peripherals.myThread = Thread.currentThread();
        assertTrue(Peripherals.initialize());
        try {
            assertTrue(Arrays.asList(Peripherals.enumerateAdapters()).contains("WLAN1"));
            assertTrue(Peripherals.isAdapterPresent("WLAN1"));
            assertFalse(Peripherals.isAdapterPresent("wlan1"));
            assertTrue(Peripherals.isWirelessAdapter("WLAN1"));
            Properties p = Peripherals.getAdapterProperties("WLAN1");
            assertEquals("WLAN1", p.getProperty("name"));
            assertEquals("adapter", p.getProperty("type"));
            assertEquals("wireless", p.getProperty("adapterType"));
            assertTrue(Peripherals.getAdapterProperties("NONE").isEmpty());
            Properties s = Peripherals.getAdapterStatistics("WLAN1");
            assertEquals("Disconnected", s.getProperty("Media State"));
            assertEquals("00:1b:2c:00:00:01", s.getProperty("Local MAC address"));
            assertEquals("54000000", s.getProperty("Link Speed"));
            assertEquals("1500", s.getProperty("Frame Size"));
            assertTrue(s.containsKey("SSID"));
            assertEquals(13, s.size());
            expectIllegalArgument(() -> Peripherals.getAdapterStatistics(null), "The peripheral/adapter name supplied was invalid or null.");
            expectIllegalArgument(() -> Peripherals.isWirelessAdapter(null), "The peripheral/adapter name supplied was invalid or null.");

            assertTrue(PeripheralHardware.bindAdapter("WLAN1", false));
            Object event = Peripherals.waitForPeripheralsEvent();
            assertTrue(String.valueOf(event), event instanceof AdapterEvent);
            assertEquals("Adapter Unbind Received", ((AdapterEvent) event).getEvent());
            assertFalse(Peripherals.isAdapterPresent("WLAN1"));
            expectIllegalArgument(() -> Peripherals.getAdapterStatistics("WLAN1"),
                    "The peripheral/adapter supplied was not found or does not return statistics.");
        } finally {
            PeripheralHardware.bindAdapter("WLAN1", true);
            Peripherals.cleanup();
        }
    }
}
