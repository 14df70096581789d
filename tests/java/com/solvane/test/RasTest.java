package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.ras.RasDevice;
import com.solvane.ras.RasDialParams;
import com.solvane.ras.RasEntryProperties;
import com.solvane.ras.RasNativeImpl;
import com.solvane.util.nativeWindows.NativeWindowImpl;
import java.net.InetAddress;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** RasNativeImpl on the emulated terminal's dial-up line. */
public class RasTest {
    private static final String GONE = "The specified entry no longer exists in the RAS phonebook.";
    private static final String ENTRY = "Office";

    /** A window that collects the dial events it receives. */
    static final class DialWindow extends NativeWindowImpl {
        final List<int[]> events = new ArrayList<>();

        DialWindow() {
            super("RasDial");
        }

        @Override
        protected boolean onMessage(int message, int wParam, long lParam) {
            if (message != RasNativeImpl.WM_RASDIALEVENT) {
                return false;
            }
            synchronized (events) {
                events.add(new int[] {wParam, (int) lParam});
                events.notifyAll();
            }
            return true;
        }

        int[] waitFor(int state) throws InterruptedException {
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
            synchronized (events) {
                while (true) {
                    for (int[] e : events) {
                        if (e[0] == state) {
                            return e;
                        }
                    }
                    long left = deadline - System.nanoTime();
                    if (left <= 0) {
                        fail("no dial event " + state + " in " + events.size() + " events");
                    }
                    events.wait(TimeUnit.NANOSECONDS.toMillis(left) + 1);
                }
            }
        }
    }

    interface Call {
        void run() throws Exception;
    }

    private static void expect(String what, Call call, String className, String message) {
        try {
            call.run();
            fail(what + " did not throw");
        } catch (Exception e) {
            assertEquals(what, className, e.getClass().getName());
            assertEquals(what, message, e.getMessage());
        }
    }

    private static RasEntryProperties properties() throws Exception {
        RasEntryProperties p = new RasEntryProperties();
        p.options = 0x12;
        p.countryCode = 44;
        p.areaCode = "020";
        p.localPhoneNumber = "5551234";
        p.ipAddress = InetAddress.getByName("192.168.1.20");
        p.ipAddressDns = InetAddress.getByName("10.0.0.53");
        p.ipAddressDnsAlt = InetAddress.getByName("10.0.0.54");
        p.ipAddressWins = InetAddress.getByName("10.0.1.1");
        p.ipAddressWinsAlt = InetAddress.getByName("10.0.1.2");
        p.frameSize = 1500;
        p.framingProtocol = 1;
        p.script = "login.scp";
        p.autoDialDll = "autodial.dll";
        p.autoDialFunc = "AutoDial";
        p.deviceType = "modem";
        p.deviceName = "Modem on COM1:";
        p.x25PadType = "pad";
        p.x25Address = "x25addr";
        p.x25Facilities = "fac";
        p.x25UserData = "data";
        p.channels = 2;
        return p;
    }

    @Before
    public void setUp() throws Exception {
        RasHardware.answer(RasHardware.CONNECT, 0);
        RasNativeImpl.addEntry(ENTRY, properties());
    }

    @After
    public void tearDown() {
        try {
            RasNativeImpl.removeEntry(ENTRY);
        } catch (RuntimeException ignored) {
            // removed by the test
        }
    }

    @Test
    public void entriesRoundTripEveryField() throws Exception {
        RasEntryProperties want = properties();
        RasEntryProperties got = RasNativeImpl.getEntryProperties(ENTRY);
        for (java.lang.reflect.Field f : RasEntryProperties.class.getFields()) {
            assertEquals(f.getName(), f.get(want), f.get(got));
        }
        assertTrue(Arrays.asList(RasNativeImpl.enumerateEntries()).contains(ENTRY));
        RasDevice[] devices = RasNativeImpl.enumerateDevices();
        assertEquals(1, devices.length);
        assertEquals("Modem on COM1:", devices[0].getDeviceName());
        assertEquals("modem", devices[0].getDeviceType());

        got.localPhoneNumber = "5550000";
        RasNativeImpl.setEntryProperties(ENTRY, got);
        assertEquals("5550000", RasNativeImpl.getEntryProperties(ENTRY).localPhoneNumber);
        // Texts longer than their fields are cut to them.
        char[] longNumber = new char[200];
        Arrays.fill(longNumber, '9');
        got.localPhoneNumber = new String(longNumber);
        RasNativeImpl.setEntryProperties(ENTRY, got);
        assertEquals(128, RasNativeImpl.getEntryProperties(ENTRY).localPhoneNumber.length());
    }

    @Test
    public void badEntriesAndNamesThrowTheirTexts() throws Exception {
        RasEntryProperties p = properties();
        String iae = "java.lang.IllegalArgumentException";
        String rte = "java.lang.RuntimeException";
        String invalid = "The specified RAS phonebook entry contains one or more invalid characters.";
        Object[][] cases = {
            {"add twice", (Call) () -> RasNativeImpl.addEntry(ENTRY, p), iae, "The specified RAS phonebook entry already exists."},
            {"add null", (Call) () -> RasNativeImpl.addEntry("New", null), iae, "The specified RAS phonebook entry properties must not be null."},
            {"add 21 characters", (Call) () -> RasNativeImpl.addEntry("abcdefghijklmnopqrstu", p), iae, invalid},
            {"add a path", (Call) () -> RasNativeImpl.addEntry("..\\Evil", p), iae, invalid},
            {"add a NUL", (Call) () -> RasNativeImpl.addEntry("Off\u0000ice", p), iae, invalid},
            {"set a missing entry", (Call) () -> RasNativeImpl.setEntryProperties("Missing", p), rte, GONE},
            {"set null", (Call) () -> RasNativeImpl.setEntryProperties(ENTRY, null), iae, "The specified RAS phonebook entry properties must not be null."},
            {"get a missing entry", (Call) () -> RasNativeImpl.getEntryProperties("Missing"), rte, GONE},
            {"state of a missing entry", (Call) () -> RasNativeImpl.getConnectionState("Missing"), rte, GONE},
            {"hang up a missing entry", (Call) () -> RasNativeImpl.hangUp("Missing"), rte, GONE},
            {"remove a missing entry", (Call) () -> RasNativeImpl.removeEntry("Missing"), rte, GONE},
            {"dial null", (Call) () -> RasNativeImpl.dial(null, null), iae, "The specified dialing parameters must not be null."},
            {"dial a missing entry", (Call) () -> RasNativeImpl.dial(new RasDialParams("Missing", "u", "p", ""), null), rte, GONE},
            {"null entry name", (Call) () -> RasNativeImpl.getErrorState(null), iae, "Java string supplied was null."},
        };
        for (Object[] c : cases) {
            expect((String) c[0], (Call) c[1], (String) c[2], (String) c[3]);
        }
        assertEquals(RasNativeImpl.RASCS_DISCONNECTED, RasNativeImpl.getConnectionState(ENTRY));
        assertEquals(0, RasNativeImpl.getErrorState(ENTRY));
    }

    @Test
    public void aWindowSeesTheStatesToConnectedAndTheDrop() throws Exception {
        DialWindow window = new DialWindow();
        try {
            assertEquals(0, RasNativeImpl.dial(new RasDialParams(ENTRY, "alice", "s3cret", "CORP"), window));
            window.waitFor(RasNativeImpl.RASCS_CONNECTED);
            synchronized (window.events) {
                assertArrayEquals(new int[] {0, 0}, window.events.get(0));
            }
            assertEquals(RasNativeImpl.RASCS_CONNECTED, RasNativeImpl.getConnectionState(ENTRY));
            assertEquals(1, RasHardware.drop(ENTRY));
            int[] dropped = window.waitFor(RasNativeImpl.RASCS_DISCONNECTED);
            assertEquals(629, dropped[1]);
            assertEquals(RasNativeImpl.RASCS_DISCONNECTED, RasNativeImpl.getConnectionState(ENTRY));
            assertEquals(629, RasNativeImpl.getErrorState(ENTRY));
            RasNativeImpl.hangUp(ENTRY);
            assertEquals(0, RasNativeImpl.getErrorState(ENTRY));
        } finally {
            window.dispose();
        }
    }

    @Test
    public void busyNoAnswerAndAuthenticationFailureAreReported() throws Exception {
        int[][] cases = {{RasHardware.BUSY, 676}, {RasHardware.NO_ANSWER, 678}, {RasHardware.AUTH_FAILURE, 691}};
        for (int[] c : cases) {
            assertTrue(RasHardware.answer(c[0], 0));
            // Without a window the dial returns its end, and a failed connection is hung up.
            assertEquals(c[1], RasNativeImpl.dial(new RasDialParams(ENTRY, "alice", "pw", null), null));
            assertEquals(RasNativeImpl.RASCS_DISCONNECTED, RasNativeImpl.getConnectionState(ENTRY));
        }
        assertTrue(RasHardware.answer(RasHardware.BUSY, 0));
        DialWindow window = new DialWindow();
        try {
            assertEquals(0, RasNativeImpl.dial(new RasDialParams(ENTRY, "alice", "pw", null), window));
            int[] failed = window.waitFor(2);  // connecting the device
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
            while (failed[1] == 0 && System.nanoTime() < deadline) {
                Thread.sleep(5);
                synchronized (window.events) {
                    failed = window.events.get(window.events.size() - 1);
                }
            }
            assertEquals(676, failed[1]);
            assertEquals(676, RasNativeImpl.getErrorState(ENTRY));
            RasNativeImpl.removeEntry(ENTRY);
            expect("dial the removed entry", () -> RasNativeImpl.dial(new RasDialParams(ENTRY, "a", "b", ""), null),
                "java.lang.RuntimeException", GONE);
        } finally {
            window.dispose();
        }
    }
}
