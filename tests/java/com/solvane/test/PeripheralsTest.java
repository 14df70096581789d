package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.system.AdapterEvent;
import com.solvane.system.DockingStationEvent;
import com.solvane.system.InterfaceEvent;
import com.solvane.system.Peripherals;
import com.solvane.system.TetherPortEvent;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/**
 * The Peripherals natives on the built-in emulated terminal: the docking and
 * tether state, and the event pump's docking, tether, interface and adapter
 * events, its interruption and its cleanup during a wait.
 */
public class PeripheralsTest {
    @Before
    public void setUp() {
        Peripherals.myThread = Thread.currentThread();
        assertTrue(Peripherals.initialize());
        assertTrue("a second initialize changes nothing", Peripherals.initialize());
    }

    @After
    public void tearDown() {
        Peripherals.cleanup();
        PeripheralHardware.dock(false, null);
        PeripheralHardware.tether(false, null);
        PeripheralHardware.attachPort("COM12", false);
        Thread.interrupted();
    }

    private static <T> T next(Class<T> type) {
        Object event = Peripherals.waitForPeripheralsEvent();
        if (!type.isInstance(event)) {
            fail("expected a " + type.getSimpleName() + ", got " + event);
        }
        return type.cast(event);
    }

    @Test
    public void stateAndTypesComeFromTheDockingDriver() {
        assertFalse(Peripherals.isInDockingStation());
        assertFalse(Peripherals.isTetherPortConnected());
        assertEquals("Desktop Cradle", Peripherals.getDockingStationType());
        assertEquals("USB Tether Cable", Peripherals.getTetherPortDeviceType());
        assertTrue(Arrays.asList(Peripherals.enumerateDeviceInterfaces()).contains("COM1:"));
        assertTrue(Peripherals.isDeviceInterfacePresent("COM1:"));
        assertFalse(Peripherals.isDeviceInterfacePresent("com1:"));
        try {
            Peripherals.isDeviceInterfacePresent(null);
            fail("a null name is refused");
        } catch (IllegalArgumentException e) {
            assertEquals("The device interface name supplied was invalid or null.", e.getMessage());
        }
    }

    @Test
    public void dockingAndUndockingReportTheTypeThenTheCradlesPort() {
        assertTrue(PeripheralHardware.dock(true, "Vehicle Cradle"));
        DockingStationEvent docked = next(DockingStationEvent.class);
        assertEquals("Docking Station", docked.getSource());
        assertTrue(docked.isAttached());
        assertEquals("Vehicle Cradle", docked.getDeviceType());
        InterfaceEvent port = next(InterfaceEvent.class);
        assertEquals("COM5:", port.getSource());
        assertTrue(port.isAttached());
        assertEquals("F8A6BA98-087a-43AC-A9D8B7F13C5BAE31", port.getInterfaceClass());

        assertTrue(PeripheralHardware.dock(false, null));
        DockingStationEvent undocked = next(DockingStationEvent.class);
        assertFalse(undocked.isAttached());
        assertEquals("None", undocked.getDeviceType());
        assertFalse(next(InterfaceEvent.class).isAttached());
        assertFalse("a removal takes the interface off the list", Peripherals.isDeviceInterfacePresent("COM5:"));

        assertTrue(PeripheralHardware.tether(true, "Printer"));
        TetherPortEvent tether = next(TetherPortEvent.class);
        assertEquals("Tether Port Device", tether.getSource());
        assertTrue(tether.isAttached());
        assertEquals("Printer", tether.getDeviceType());
        // Back as it started, so the next test's pump sees no change.
        assertTrue(PeripheralHardware.tether(false, null));
        assertEquals("None", next(TetherPortEvent.class).getDeviceType());
    }

    @Test
    public void interfaceAndAdapterEventsReachJava() {
        assertTrue(PeripheralHardware.attachPort("COM12", true));
        InterfaceEvent usb = next(InterfaceEvent.class);
        assertEquals("\\$device\\COM12:", usb.getSource());
        assertTrue(Peripherals.isDeviceInterfacePresent("\\$device\\COM12:"));

        assertTrue(PeripheralHardware.bindAdapter("WLAN1", false));
        AdapterEvent unbound = next(AdapterEvent.class);
        assertEquals("WLAN1", unbound.getSource());
        assertEquals("Adapter Unbind Received", unbound.getEvent());
        assertTrue(PeripheralHardware.bindAdapter("WLAN1", true));
        assertEquals("Adapter Bind Received", next(AdapterEvent.class).getEvent());
    }

    @Test
    public void anInterruptEndsTheWaitWithinAboutASecond() throws Exception {
        AtomicReference<Object> result = new AtomicReference<>("not returned");
        Thread waiter = new Thread(() -> result.set(Peripherals.waitForPeripheralsEvent()));
        Peripherals.myThread = waiter;
        waiter.start();
        Thread.sleep(100);
        long start = System.nanoTime();
        waiter.interrupt();
        waiter.join(3000);
        assertFalse(waiter.isAlive());
        assertNull(result.get());
        assertTrue((System.nanoTime() - start) / 1_000_000 < 2000);
    }

    @Test
    public void cleanupDuringAWaitEndsItAndTheNextWaitIsRefused() throws Exception {
        AtomicReference<Object> result = new AtomicReference<>("not returned");
        Thread waiter = new Thread(() -> result.set(Peripherals.waitForPeripheralsEvent()));
        waiter.start();
        Thread.sleep(100);
        Peripherals.cleanup();
        waiter.join(3000);
        assertFalse(waiter.isAlive());
        assertNull(result.get());
        try {
            Peripherals.waitForPeripheralsEvent();
            fail("no pump, no wait");
        } catch (IllegalStateException e) {
            assertEquals("waitForPeripheralsEvent() could not run because of an invalid handle.", e.getMessage());
        }
        assertArrayEquals("the lists outlive a cleanup", Peripherals.enumerateDeviceInterfaces(),
                Peripherals.enumerateDeviceInterfaces());
    }
}
