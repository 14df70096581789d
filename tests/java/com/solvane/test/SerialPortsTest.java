package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.serial.SerialPortAttachedEvent;
import com.solvane.serial.SerialPortDetachedEvent;
import com.solvane.serial.SerialPorts;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.Test;

/** The SerialPorts natives on the built-in emulated terminal. */
public class SerialPortsTest {
    private static void refused(Runnable call, String message) {
        try {
            call.run();
            fail("expected IllegalArgumentException " + message);
        } catch (IllegalArgumentException e) {
            assertEquals(message, e.getMessage());
        }
    }

    @Test
    public void portsDescriptionsLocationsAndAnAttachedAndDetachedPort() {
        SerialPorts.initialize();
        List<String> ports = Arrays.asList(SerialPorts.enumeratePorts());
        assertTrue(ports.toString(), ports.contains("COM1:") && ports.contains("COM4:"));
        assertEquals("Serial Port", SerialPorts.getPortDescription("COM1:"));
        assertEquals(2, SerialPorts.getPortLocation("COM1:"));
        refused(() -> SerialPorts.getPortDescription(null), "Invalid COM port specified.");
        refused(() -> SerialPorts.getPortLocation("\\Temp\\COM1:"), "Invalid COM port string specified.");
        refused(() -> SerialPorts.getPortLocation("\\$device\\COM12:"), "Invalid COM port string specified.");

        // The ports there at start come first, one per call.
        List<String> attached = new ArrayList<>();
        for (int i = 0; i < 2; ++i) {
            Object e = SerialPorts.waitForSerialPortEvent();
            assertTrue(String.valueOf(e), e instanceof SerialPortAttachedEvent);
            attached.add(((SerialPortAttachedEvent) e).getPort());
        }
        assertEquals(Arrays.asList("COM1:", "COM4:"), attached);

        assertTrue(PeripheralHardware.attachPort("COM12", true));
        Object usb = SerialPorts.waitForSerialPortEvent();
        assertTrue(String.valueOf(usb), usb instanceof SerialPortAttachedEvent);
        assertEquals("\\$device\\COM12:", ((SerialPortAttachedEvent) usb).getPort());
        assertEquals("USB Serial Adapter", SerialPorts.getPortDescription("\\$device\\COM12:"));
        assertEquals(4, SerialPorts.getPortLocation("\\$device\\COM12:"));
        assertTrue(PeripheralHardware.attachPort("COM12", false));
        Object gone = SerialPorts.waitForSerialPortEvent();
        assertTrue(String.valueOf(gone), gone instanceof SerialPortDetachedEvent);
    }
}
