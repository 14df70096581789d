package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.system.Security;
import com.solvane.util.nativeWindows.NativeWindowImpl;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.FixMethodOrder;
import org.junit.Test;
import org.junit.runners.MethodSorters;

/**
 * The Security natives on the emulated security service: readiness, the
 * level and its passwords, the dialogs, and change messages to a native
 * window. The library keeps its channel to the service once it found it
 * ready, so the test of the service before readiness runs first.
 */
@FixMethodOrder(MethodSorters.NAME_ASCENDING)
public class SecurityTest {
    private static final String NOT_AVAILABLE = "The Security API is not available on this device.";
    private static final String SET_FAILED =
            "Failed to change the security level. The password supplied was incorrect.";

    /** A native window of the test's own making. */
    private static final class TestWindow extends NativeWindowImpl {
        TestWindow(int handle) {
            myNativeWindowHandle = handle;
        }
    }

    @BeforeClass
    public static void terminalHasTheService() {
        assertTrue("the emulated terminal has no security service", SecurityHardware.present());
    }

    @Before
    public void setUp() {
        SecurityHardware.setReady(true);
        SecurityHardware.setLevel(1);
    }

    @After
    public void tearDown() {
        SecurityHardware.setReady(true);
        SecurityHardware.setPassword(4, "");
        SecurityHardware.closeWindow();
    }

    private static void assertThrows(String message, Class<? extends Throwable> type, Runnable call) {
        try {
            call.run();
        } catch (Throwable t) {
            assertEquals("exception class for \"" + message + "\"", type, t.getClass());
            assertEquals(message, t.getMessage());
            return;
        }
        fail("nothing thrown; expected " + type.getName() + ": " + message);
    }

    @Test
    public void aBeforeReadinessEveryNativeSaysNotAvailable() {
        SecurityHardware.setReady(false);
        TestWindow window = new TestWindow(0);
        assertThrows(NOT_AVAILABLE, RuntimeException.class, () -> Security.getSecurityLevel());
        assertThrows(NOT_AVAILABLE, RuntimeException.class, () -> Security.setSecurityLevel(2, ""));
        assertThrows(NOT_AVAILABLE, RuntimeException.class, () -> Security.showConfigDialog());
        assertThrows(NOT_AVAILABLE, RuntimeException.class, () -> Security.showChangeDialog());
        assertThrows(NOT_AVAILABLE, RuntimeException.class, () -> Security.registerNativeWindowForEvents(window));
        assertThrows(NOT_AVAILABLE, RuntimeException.class, () -> Security.deregisterNativeWindowForEvents(window));
    }

    @Test
    public void levelChangesOnlyWithThatLevelsPassword() {
        assertTrue(SecurityHardware.setPassword(4, "k\u00e9y"));
        assertEquals(1, Security.getSecurityLevel());
        assertThrows(SET_FAILED, IllegalArgumentException.class, () -> Security.setSecurityLevel(4, "key"));
        assertThrows(SET_FAILED, IllegalArgumentException.class, () -> Security.setSecurityLevel(3, ""));
        assertThrows("Java string supplied was null.", IllegalArgumentException.class,
                () -> Security.setSecurityLevel(4, null));
        assertEquals(1, Security.getSecurityLevel());
        Security.setSecurityLevel(4, "k\u00e9y");
        assertEquals(4, Security.getSecurityLevel());
        Security.setSecurityLevel(2, "");
        assertEquals(2, SecurityHardware.level());
    }

    @Test
    public void registeredWindowGetsEachChange() {
        TestWindow window = new TestWindow(SecurityHardware.openWindow());
        Security.registerNativeWindowForEvents(window);
        Security.setSecurityLevel(2, "");
        SecurityHardware.setLevel(4);
        assertArrayEquals(new int[] {2, 1, 4, 2}, SecurityHardware.messages(2, 5000));
        Security.deregisterNativeWindowForEvents(window);
        SecurityHardware.setLevel(1);
        assertArrayEquals(new int[] {2, 1, 4, 2}, SecurityHardware.messages(3, 100));
        assertThrows("Failed to deregister the window event handle.", RuntimeException.class,
                () -> Security.deregisterNativeWindowForEvents(window));
        assertThrows("Failed to register the window event handle.", RuntimeException.class,
                () -> Security.registerNativeWindowForEvents(new TestWindow(0)));
        assertThrows("Failed to register the window event handle.", RuntimeException.class,
                () -> Security.registerNativeWindowForEvents(null));
    }

    @Test
    public void dialogsReturnOnceTheTerminalClosesThem() throws Exception {
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread change = new Thread(() -> {
            try {
                Security.showChangeDialog();
            } catch (Throwable t) {
                failure.set(t);
            }
        });
        change.start();
        assertTrue(SecurityHardware.waitForDialog(5000));
        assertThrows("Failed to open the Security Configuration dialog.", RuntimeException.class,
                () -> Security.showConfigDialog());
        assertTrue(SecurityHardware.answerDialog(4));
        change.join(5000);
        assertEquals(null, failure.get());
        assertEquals(4, Security.getSecurityLevel());

        Thread config = new Thread(Security::showConfigDialog);
        config.start();
        assertTrue(SecurityHardware.waitForDialog(5000));
        assertThrows("Failed to open the Security Change Configuration dialog.", RuntimeException.class,
                () -> Security.showChangeDialog());
        assertTrue(SecurityHardware.cancelDialog());
        config.join(5000);
        assertEquals(4, Security.getSecurityLevel());
    }
}
