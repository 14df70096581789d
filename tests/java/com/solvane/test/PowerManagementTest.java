package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.power.BatteryInformation;
import com.solvane.power.BatteryInformationEvent;
import com.solvane.power.PowerManagement;
import com.solvane.power.ResumePowerManagementEvent;
import com.solvane.power.StatusChangePowerManagementEvent;
import com.solvane.power.TransitionPowerManagementEvent;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.Test;

/** PowerManagement on the built-in terminal: main battery and AC, wake-up keys 0x0D and 0x70..0x72. */
public class PowerManagementTest {
    private Thread waiter;

    @After
    public void stop() throws Exception {
        PowerManagement.cleanup();
        if (waiter != null) {
            waiter.join(5000);
        }
        PowerHardware.control("power ac off");
        PowerHardware.control("battery set 85");
    }

    /** Starts a thread that hands every power event over; it ends when the wait gives null. */
    private BlockingQueue<Object> listen() {
        BlockingQueue<Object> events = new LinkedBlockingQueue<>();
        assertTrue(PowerManagement.initialize());
        waiter = new Thread(() -> {
            for (;;) {
                Object e = PowerManagement.waitForPowerManagementEvent();
                if (e == null) {
                    return;
                }
                events.add(e);
            }
        });
        PowerManagement.myThread = waiter;
        waiter.start();
        return events;
    }

    private static <T> T next(BlockingQueue<Object> events, Class<T> type) throws InterruptedException {
        for (;;) {
            Object e = events.poll(10, TimeUnit.SECONDS);
            assertNotNull("no " + type.getSimpleName() + " came", e);
            if (type.isInstance(e)) {
                return type.cast(e);
            }
        }
    }

    @Test
    public void timeoutsAndSourcesByName() {
        assertArrayEquals(new String[] {"Main Battery", "AC Power"}, PowerManagement.enumeratePowerSources());
        PowerManagement.setSuspendTimeout("Main Battery", 240);
        assertEquals(240, PowerManagement.getSuspendTimeout("Main Battery"));
        PowerManagement.setUserIdleTimeout("AC Power", 45);
        assertEquals("any other name reads AC", 45, PowerManagement.getUserIdleTimeout("Mains"));
        try {
            PowerManagement.setSystemIdleTimeout("Mains", 1);
            fail("no source is called Mains");
        } catch (IllegalArgumentException expected) {
            assertEquals("Mains", expected.getMessage());
        }
        try {
            PowerManagement.getSuspendTimeout(null);
            fail("null name");
        } catch (IllegalArgumentException expected) {
            assertEquals("Java string supplied was null.", expected.getMessage());
        }
        String longName = "AC Power" + " ".repeat(40);
        try {
            PowerManagement.getValidUserIdleTimeouts(longName);
            fail("a name over 32 characters names no source");
        } catch (IllegalArgumentException expected) {
            assertEquals(longName, expected.getMessage());
        }
        try {
            PowerManagement.getValidSuspendTimeouts("AC Power");
            fail("no lists");
        } catch (RuntimeException expected) {
            assertEquals("AC Power GetValidSuspendTimeouts() not supported", expected.getMessage());
        }
    }

    @Test
    public void keysKeyguardAndThreshold() {
        assertTrue(PowerManagement.getWakeupKey(0x0D));
        assertFalse(PowerManagement.getWakeupKey(0x20));
        assertFalse(PowerManagement.getWakeupKey(-1));
        PowerManagement.setWakeupKey(0x20, true);
        assertTrue(PowerManagement.getWakeupKey(0x20));
        PowerManagement.setWakeupKey(0x20, false);
        PowerManagement.setResetKeyEnable(PowerManagement.RESET_KEY_WARM, false);
        assertFalse(PowerManagement.getResetKeyEnable(PowerManagement.RESET_KEY_WARM));
        PowerManagement.setResetKeyEnable(PowerManagement.RESET_KEY_WARM, true);
        try {
            PowerManagement.getResetKeyEnable(9);
            fail("no reset key 9");
        } catch (IllegalArgumentException expected) {
            assertTrue(expected.getMessage(), expected.getMessage().startsWith("Message:"));
        }
        PowerManagement.setPowerOnKeyguard(1);
        assertEquals(1, PowerManagement.getPowerOnKeyguard());
        PowerManagement.setPowerOnKeyguard(0);
        PowerManagement.setBatterySuspendThreshold(10);
        assertEquals(10, PowerManagement.getBatterySuspendThreshold());
        try {
            PowerManagement.setBatterySuspendThreshold(21);
            fail("above 20");
        } catch (RuntimeException expected) {
            assertEquals("The battery suspend threshold must be between 0 and 20", expected.getMessage());
        }
        PowerManagement.setBatterySuspendThreshold(5);
    }

    @Test
    public void acFromAnotherShellGivesAStatusChangeAndABatteryEvent() throws Exception {
        BlockingQueue<Object> events = listen();
        assertTrue(BatteryInformation.initialize());
        BlockingQueue<BatteryInformationEvent> battery = new LinkedBlockingQueue<>();
        Thread batteryWaiter = new Thread(() -> {
            BatteryInformationEvent e;
            while ((e = BatteryInformation.waitForBatteryInformationEvent()) != null) {
                battery.add(e);
            }
        });
        BatteryInformation.myThread = batteryWaiter;
        batteryWaiter.start();
        try {
            assertFalse(PowerManagement.isExternalPowerPresent());
            assertTrue(PowerHardware.control("power ac on"));
            StatusChangePowerManagementEvent change = next(events, StatusChangePowerManagementEvent.class);
            assertEquals("Power Management", change.getSource());
            assertEquals("AC Line Status Change", change.getDescription());
            assertTrue(change.isExternalPowerPresent());
            BatteryInformationEvent info = battery.poll(10, TimeUnit.SECONDS);
            assertNotNull(info);
            assertEquals("Battery", info.getSource());
            assertEquals(1, info.getAcLineStatus());
            assertEquals(85, info.getBatteryPercentCapacity());
            assertEquals("lifetime is unknown on AC", -1, info.getBatteryLifeTime());
        } finally {
            BatteryInformation.cleanup();
            batteryWaiter.join(5000);
        }
        assertFalse(batteryWaiter.isAlive());
    }

    @Test
    public void drainingBelowTheThresholdSuspendsAndAWakeupKeyResumes() throws Exception {
        BlockingQueue<Object> events = listen();
        assertTrue(PowerHardware.control("battery set 3"));  // below 5 % on battery
        TransitionPowerManagementEvent down = next(events, TransitionPowerManagementEvent.class);
        assertEquals("Power State Transition", down.getDescription());
        assertEquals("suspend", down.getState());
        assertTrue(PowerHardware.control("battery set 85"));
        assertTrue(PowerHardware.control("power key 0x0D"));
        ResumePowerManagementEvent up = next(events, ResumePowerManagementEvent.class);
        assertEquals("Resume From Suspend", up.getDescription());
        assertEquals("on", next(events, TransitionPowerManagementEvent.class).getState());
    }

    @Test
    public void interruptingTheWaiterEndsItsWait() throws Exception {
        listen();
        waiter.interrupt();
        waiter.join(3000);
        assertFalse(waiter.isAlive());
    }

    @Test
    public void waitingWithoutInitializeIsAnIllegalState() {
        PowerManagement.cleanup();
        try {
            assertNull(PowerManagement.waitForPowerManagementEvent());
            fail("no queue");
        } catch (IllegalStateException expected) {
            assertEquals("waitForPeripheralsEvent() could not run because of an invalid handle.", expected.getMessage());
        }
    }
}
