package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNotSame;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.scanner.Barcode;
import com.solvane.scanner.BarcodeScannedEvent;
import com.solvane.scanner.ScanDoubleClickEvent;
import com.solvane.scanner.ScanFailedEvent;
import com.solvane.scanner.ScanSingleClickEvent;
import com.solvane.scanner.ScanTriggerEvent;
import com.solvane.scanner.Scanner;
import com.solvane.scanner.ScannerEvent;
import com.solvane.scanner.ScannerEventListener;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The Scanner natives on the emulated terminal: event delivery through the
 * scanner's event window, the setting natives and their messages, detection,
 * and the event thread's life (second initialize, cleanup from a listener,
 * cleanup after the thread ended).
 */
public class ScannerTest {
    private static final long WAIT_MS = 5000;
    private static final int EAN13 = 11;
    private static final int QR = 28;
    private static final int KOREAN_POST = 161;

    /** Records every event with the thread it arrived on. */
    private static final class Recorder implements ScannerEventListener {
        final BlockingQueue<ScannerEvent> events = new LinkedBlockingQueue<>();
        final BlockingQueue<Thread> threads = new LinkedBlockingQueue<>();

        @Override
        public void onScannerEvent(ScannerEvent event) {
            threads.add(Thread.currentThread());
            events.add(event);
        }

        ScannerEvent next() throws InterruptedException {
            return events.poll(WAIT_MS, TimeUnit.MILLISECONDS);
        }

        <T extends ScannerEvent> T next(Class<T> type) throws InterruptedException {
            ScannerEvent event = next();
            assertNotNull("no event arrived", event);
            assertTrue("got " + event.getClass().getName(), type.isInstance(event));
            return type.cast(event);
        }
    }

    private final Recorder recorder = new Recorder();

    @BeforeClass
    public static void terminalHasScanner() {
        assertTrue("the emulated terminal has no scanner", ScannerHardware.present());
        assertTrue(Scanner.isSupported());
    }

    @Before
    public void setUp() {
        Scanner.addScannerEventListener(recorder);
    }

    @After
    public void tearDown() {
        ScannerHardware.clearFaults();
        Scanner.removeScannerEventListener(recorder);
        Scanner.cleanup();
        ScannerHardware.setScanControlPresent(true);
        if (!ScannerHardware.enabled()) {
            Scanner.setScannerEnabled(true);
        }
        assertEquals("a window stayed registered", 0, ScannerHardware.windowCount());
    }

    private static void waitFor(String what, java.util.function.BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(WAIT_MS);
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                fail("timed out waiting for " + what);
            }
            Thread.sleep(5);
        }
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

    private Barcode scanAndReceive(int symbology, String data) throws InterruptedException {
        assertEquals(ScannerHardware.QUEUED, ScannerHardware.scan(symbology, data));
        return recorder.next(BarcodeScannedEvent.class).getBarcode();
    }

    @Test
    public void initializeRegistersOneWindowAndBarcodeReachesListener() throws InterruptedException {
        assertTrue(Scanner.initialize());
        // Registered by the time initialize returns: nothing scanned now is lost.
        assertEquals(1, ScannerHardware.windowCount());
        assertTrue(ScannerHardware.enabled());

        Barcode barcode = scanAndReceive(EAN13, "4006381333931");
        assertEquals("4006381333931", barcode.getBarcode());
        assertEquals("EAN 13", barcode.getSymbology());
        Thread eventThread = recorder.threads.poll();
        assertNotSame(Thread.currentThread(), eventThread);
        assertTrue("the event thread holds up the VM's exit", eventThread.isDaemon());

        // Every event comes on that one thread.
        scanAndReceive(QR, "x");
        assertEquals(eventThread, recorder.threads.poll());
    }

    @Test
    public void barcodeDataOfAnyUnitsReachesJavaIntact() throws InterruptedException {
        assertTrue(Scanner.initialize());
        StringBuilder longest = new StringBuilder();
        for (int i = 0; i < ScannerHardware.maxBarcodeChars(); i++) {
            longest.append((char) ('A' + i % 26));
        }
        String[] cases = {
            "",                                   // an empty bar code is still a bar code
            "\u0000lead and trail\u0000",         // NUL is data, not an end
            "a\u0000b\u0000\u0000c",
            "\ud83d\ude00 \uffff \ud800",         // a pair, a non-character, a lone surrogate
            longest.toString(),                   // the longest the engine delivers
        };
        for (String data : cases) {
            Barcode barcode = scanAndReceive(QR, data);
            assertEquals("length " + data.length(), data, barcode.getBarcode());
            assertEquals("QR Code", barcode.getSymbology());
        }
        assertEquals(ScannerHardware.TOO_LONG, ScannerHardware.scan(QR, longest + "!"));

        byte[] bytes = new byte[256];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) i;
        }
        assertEquals(ScannerHardware.QUEUED, ScannerHardware.scanBytes(QR, bytes));
        String text = recorder.next(BarcodeScannedEvent.class).getBarcode().getBarcode();
        assertEquals(256, text.length());
        for (int i = 0; i < 256; i++) {
            assertEquals("byte " + i, i, text.charAt(i));
        }
    }

    @Test
    public void symbologyNamesComeFromTheDriverOrTheBuiltInTable() throws InterruptedException {
        assertTrue(Scanner.initialize());
        assertEquals("Korean Post", scanAndReceive(KOREAN_POST, "k").getSymbology());
        // No name anywhere for 13.
        assertEquals("Unknown", scanAndReceive(13, "u").getSymbology());
        // The driver refusing the name request: the built-in table answers.
        ScannerHardware.failNext(false, ScannerHardware.IOCTL_SCS_GET_SYMBOLOGY_NAME, 31);
        assertEquals("EAN 13", scanAndReceive(EAN13, "4006381333931").getSymbology());
    }

    @Test
    public void scanFailedTriggerAndClickEventsReachListener() throws InterruptedException {
        assertTrue(Scanner.initialize());
        assertEquals(ScannerHardware.QUEUED, ScannerHardware.scanFailed(2));
        assertEquals(2, recorder.next(ScanFailedEvent.class).getReason());

        assertEquals(ScannerHardware.QUEUED, ScannerHardware.trigger(true));
        ScanTriggerEvent pulled = recorder.next(ScanTriggerEvent.class);
        assertEquals(1, pulled.getState());
        assertTrue(pulled.isActive());
        assertEquals(ScannerHardware.QUEUED, ScannerHardware.trigger(false));
        assertEquals(0, recorder.next(ScanTriggerEvent.class).getState());

        assertEquals(ScannerHardware.QUEUED, ScannerHardware.singleClick());
        recorder.next(ScanSingleClickEvent.class);

        for (char c : new char[] {'Z', '\u00e9', '\u4e2d'}) {
            assertEquals(ScannerHardware.QUEUED, ScannerHardware.doubleClick(c));
            assertEquals(String.valueOf(c), recorder.next(ScanDoubleClickEvent.class).getCharacter());
        }
        assertTrue(ScannerHardware.waitDelivered((int) WAIT_MS));
        assertNull("an event too many", recorder.events.poll());
    }

    @Test
    public void listenerExceptionDoesNotStopDelivery() throws InterruptedException {
        ScannerEventListener thrower = event -> {
            throw new IllegalStateException("listener failure");
        };
        Scanner.addScannerEventListener(thrower);
        try {
            assertTrue(Scanner.initialize());
            // The first listener added (the recorder) saw it; the thrower's
            // exception is cleared on the event thread.
            scanAndReceive(EAN13, "1");
            assertEquals("2", scanAndReceive(EAN13, "2").getBarcode());
        } finally {
            Scanner.removeScannerEventListener(thrower);
        }
    }

    @Test
    public void softScanFiresAndBusyScannerIsIgnored() throws InterruptedException {
        assertTrue(Scanner.initialize());
        ScannerHardware.queueSoftScanCode(EAN13, "4006381333931");
        Scanner.scan();
        assertEquals("4006381333931", recorder.next(BarcodeScannedEvent.class).getBarcode().getBarcode());

        // No code in front of the engine: the beam stays on, and a second
        // scan finds the scanner busy, which is not an error.
        Scanner.scan();
        assertTrue(ScannerHardware.softScanInProgress());
        Scanner.scan();
        assertTrue(ScannerHardware.softScanInProgress());
        scanAndReceive(EAN13, "4006381333931");  // ends the soft scan
        assertFalse(ScannerHardware.softScanInProgress());
    }

    @Test
    public void failedSoftScanThrows() {
        Scanner.setScannerEnabled(false);
        assertFalse(Scanner.isScannerEnabled());
        assertThrows("Operation failed - scanner could not be fired.", RuntimeException.class, Scanner::scan);
        Scanner.setScannerEnabled(true);
        assertTrue(Scanner.isScannerEnabled());
        assertTrue(ScannerHardware.enabled());
    }

    @Test
    public void stateNativesReportDriverFailures() {
        ScannerHardware.failNext(false, ScannerHardware.IOCTL_SCS_IS_ENABLED, 31);
        assertThrows("Operation failed - scanner state could not be determined.", RuntimeException.class,
                Scanner::isScannerEnabled);
        ScannerHardware.failNext(false, ScannerHardware.IOCTL_SCS_DISABLE, 31);
        assertThrows("Operation failed - scanner state could not be determined.", RuntimeException.class,
                () -> Scanner.setScannerEnabled(false));
        assertTrue(ScannerHardware.enabled());
        ScannerHardware.failNext(false, ScannerHardware.IOCTL_SCS_RELOAD_SETTINGS, 31);
        assertThrows("Operation failed - scanner settings could not be reloaded.", RuntimeException.class,
                Scanner::applySettingChanges);
    }

    @Test
    public void integerSettingsRoundTripAndTakeEffectOnReload() {
        int original = Scanner.getIntegerSetting("ScanTimeout");
        assertEquals(original, ScannerHardware.activeSetting("ScanTimeout"));
        try {
            Scanner.setIntegerSetting("ScanTimeout", original + 1234);
            assertEquals(original + 1234, Scanner.getIntegerSetting("ScanTimeout"));
            assertEquals("active before the reload", original, ScannerHardware.activeSetting("ScanTimeout"));
            Scanner.applySettingChanges();
            assertEquals(original + 1234, ScannerHardware.activeSetting("ScanTimeout"));
            // The full unsigned range travels through a Java int.
            Scanner.setIntegerSetting("ScanTimeout", -1);
            assertEquals(-1, Scanner.getIntegerSetting("ScanTimeout"));
        } finally {
            Scanner.setIntegerSetting("ScanTimeout", original);
            Scanner.applySettingChanges();
        }
    }

    @Test
    public void settingNativesMapFailuresToTheirMessages() {
        Object[][] getCases = {
            {1168, "Operation failed - setting name is invalid."},
            {122, "Operation failed - buffer too small."},
            {5, "Operation failed - failed to read SCS setting."},
            {31, "Operation failed - unexpected error 31"},
        };
        for (Object[] c : getCases) {
            ScannerHardware.failNext(false, ScannerHardware.IOCTL_SCS_GET_SETTING_VALUE, (Integer) c[0]);
            assertThrows((String) c[1], RuntimeException.class, () -> Scanner.getIntegerSetting("ScanTimeout"));
        }
        Object[][] setCases = {
            {1168, "Operation failed - registry key was invalid."},
            {122, "Operation failed - buffer too small."},
            {5, "Operation failed - failed to write to the registry."},
            {1460, "Operation failed - unexpected error 1460"},
        };
        for (Object[] c : setCases) {
            ScannerHardware.failNext(false, ScannerHardware.IOCTL_SCS_SET_SETTING_VALUE, (Integer) c[0]);
            assertThrows((String) c[1], RuntimeException.class, () -> Scanner.setIntegerSetting("ScanTimeout", 1));
        }
        // The driver's own answers for a key it does not have.
        assertThrows("Operation failed - setting name is invalid.", RuntimeException.class,
                () -> Scanner.getIntegerSetting("NoSuchSetting"));
        assertThrows("Operation failed - registry key was invalid.", RuntimeException.class,
                () -> Scanner.setIntegerSetting("NoSuchSetting", 1));
        // A NUL would cut the name short and name another setting.
        assertThrows("Operation failed - setting name is invalid.", RuntimeException.class,
                () -> Scanner.getIntegerSetting("ScanTimeout\u0000x"));
        assertThrows("Operation failed - registry key was invalid.", RuntimeException.class,
                () -> Scanner.setIntegerSetting("ScanTimeout\u0000x", 1));
        assertThrows("Java string supplied was null.", IllegalArgumentException.class,
                () -> Scanner.getIntegerSetting(null));
        assertThrows("Java string supplied was null.", IllegalArgumentException.class,
                () -> Scanner.setIntegerSetting(null, 1));
    }

    @Test
    public void enumerateScannerSettingsListsEveryKey() {
        List<String> keys = Arrays.asList(Scanner.enumerateScannerSettings());
        assertTrue(keys.toString(), keys.contains("ScanTimeout"));
        assertTrue(keys.toString(), keys.contains("EAN13Enable"));
        for (String key : keys) {
            Scanner.getIntegerSetting(key);  // each names a setting
        }
    }

    @Test
    public void enumerateScannerSettingsReportsFailuresAndReturnsNull() {
        Object[][] cases = {
            {ScannerHardware.IOCTL_SCS_GET_SETTING_COUNT, 0, 122, "Operation failed - buffer too small."},
            {ScannerHardware.IOCTL_SCS_GET_SETTING_COUNT, 0, 31, "Operation failed - unexpected error 31"},
            {ScannerHardware.IOCTL_SCS_GET_SETTING_KEY, 2, 1168, "Operation failed - setting index is out of range."},
            {ScannerHardware.IOCTL_SCS_GET_SETTING_KEY, 0, 122, "Operation failed - buffer too small."},
            {ScannerHardware.IOCTL_SCS_GET_SETTING_KEY, 1, 87, "Operation failed - unexpected error 87"},
        };
        for (Object[] c : cases) {
            ScannerHardware.failNth(false, (Integer) c[0], (Integer) c[1], (Integer) c[2]);
            AtomicReference<String[]> result = new AtomicReference<>(new String[0]);
            assertThrows((String) c[3], RuntimeException.class,
                    () -> result.set(Scanner.enumerateScannerSettings()));
        }
        // A count no driver can mean is refused before any array is made.
        ScannerHardware.answerGarbageNext(false, ScannerHardware.IOCTL_SCS_GET_SETTING_COUNT, 0x7F, 4);
        assertThrows("Operation failed - unexpected error 13", RuntimeException.class,
                Scanner::enumerateScannerSettings);
    }

    @Test
    public void detectionReportsTheInternalScanner() {
        assertTrue(Scanner.isScannerPresent());
        assertEquals("2D imager", Scanner.getInternalScannerType());
        assertNotNull(Scanner.getExternalScannerType());
    }

    @Test
    public void secondInitializeWhileRunningStartsNoSecondThread() throws InterruptedException {
        assertTrue(Scanner.initialize());
        assertTrue(Scanner.initialize());
        assertEquals(1, ScannerHardware.windowCount());
        scanAndReceive(EAN13, "1");
        assertTrue(ScannerHardware.waitDelivered((int) WAIT_MS));
        assertNull("delivered twice", recorder.events.poll(100, TimeUnit.MILLISECONDS));
    }

    @Test
    public void initializeAfterCleanupStartsAgain() throws InterruptedException {
        for (int round = 0; round < 3; round++) {
            assertTrue(Scanner.initialize());
            assertEquals("round " + round, "r" + round, scanAndReceive(EAN13, "r" + round).getBarcode());
            Scanner.cleanup();
            // cleanup waits for the thread: the window is gone on return.
            assertEquals(0, ScannerHardware.windowCount());
            assertEquals(ScannerHardware.NO_WINDOW, ScannerHardware.scan(EAN13, "lost"));
        }
    }

    @Test
    public void cleanupFromInsideTheListenerDoesNotDeadlock() throws InterruptedException {
        CountDownLatch returned = new CountDownLatch(1);
        AtomicBoolean reinitialised = new AtomicBoolean();
        ScannerEventListener stopper = event -> {
            if (event instanceof BarcodeScannedEvent
                    && "stop".equals(((BarcodeScannedEvent) event).getBarcode().getBarcode())) {
                // The thread is still running and not yet asked to stop.
                reinitialised.set(Scanner.initialize());
                Scanner.cleanup();
                returned.countDown();
            }
        };
        Scanner.addScannerEventListener(stopper);
        try {
            assertTrue(Scanner.initialize());
            scanAndReceive(EAN13, "stop");
            assertTrue("cleanup inside the listener did not return", returned.await(WAIT_MS, TimeUnit.MILLISECONDS));
            assertTrue(reinitialised.get());
            // The thread ends by itself once the listener has returned.
            waitFor("the window to be deregistered", () -> ScannerHardware.windowCount() == 0);
        } finally {
            Scanner.removeScannerEventListener(stopper);
        }
        // Cleanup after the thread ended returns at once.
        long start = System.nanoTime();
        Scanner.cleanup();
        assertTrue(TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) < 1000);
        // And the scanner can be started again.
        assertTrue(Scanner.initialize());
        assertEquals("again", scanAndReceive(EAN13, "again").getBarcode());
    }

    @Test
    public void cleanupWithoutInitializeReturnsAtOnce() {
        long start = System.nanoTime();
        Scanner.cleanup();
        Scanner.cleanup();
        assertTrue(TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) < 1000);
    }

    @Test
    public void manyEventsDoNotExhaustTheEventThread() throws InterruptedException {
        // Local references made per event are released per event: a few
        // thousand events would otherwise overflow the thread's frame.
        assertTrue(Scanner.initialize());
        for (int i = 0; i < 2000; i++) {
            assertEquals(ScannerHardware.QUEUED, ScannerHardware.scan(EAN13, "n" + i));
        }
        for (int i = 0; i < 2000; i++) {
            assertEquals("n" + i, recorder.next(BarcodeScannedEvent.class).getBarcode().getBarcode());
        }
    }
}
