package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.trigger.TriggerControl;
import com.solvane.trigger.TriggerEventListener;
import com.solvane.trigger.TriggerException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The trigger control natives on the emulated terminal: each test takes the
 * process-wide control from nothing to initialised and back, so teardown
 * runs after every test.
 */
public class TriggerControlTest {
    // Trigger sources of the terminal's built-in profile.
    private static final int SCAN = 0x1;
    private static final int LEFT_SCAN = 0x2;
    private static final int RIGHT_SCAN = 0x3;
    private static final int PISTOL_GRIP = 0x4;
    private static final int F1 = 0x170;
    private static final int F2 = 0x171;
    private static final int UNKNOWN_SOURCE = 0x7777;

    private static final int EXCLUSIVE = 0x1;
    private static final long EVENT_WAIT_MS = 5000;

    private static final AtomicInteger names = new AtomicInteger();

    private TriggerControl control;
    private final List<String> registered = new ArrayList<>();
    private final List<int[]> mapped = new ArrayList<>();
    private final List<String> mappedNames = new ArrayList<>();

    /** One event as a listener saw it. */
    private static final class Event {
        final String consumer;
        final int sourceId;
        final int state;
        final Thread thread;

        Event(String consumer, int sourceId, int state) {
            this.consumer = consumer;
            this.sourceId = sourceId;
            this.state = state;
            this.thread = Thread.currentThread();
        }
    }

    private static final class Recorder implements TriggerEventListener {
        final BlockingQueue<Event> events = new LinkedBlockingQueue<>();

        @Override
        public void onTriggerEvent(String consumer, int sourceId, int state) {
            events.add(new Event(consumer, sourceId, state));
        }

        Event next() throws InterruptedException {
            return events.poll(EVENT_WAIT_MS, TimeUnit.MILLISECONDS);
        }
    }

    @BeforeClass
    public static void terminalHasTriggers() {
        assertTrue("the emulated terminal has no trigger hardware: is VSL_TERMINAL set?", Hardware.present());
    }

    @Before
    public void setUp() throws TriggerException {
        control = new TriggerControl();
        control.initialize();
    }

    @After
    public void tearDown() {
        // Undo what the test left with the driver, through a control of our own.
        TriggerControl cleanup = new TriggerControl();
        try {
            cleanup.initialize();
            for (int i = 0; i < mapped.size(); i++) {
                try {
                    cleanup.removeMapping(mapped.get(i)[0], mappedNames.get(i));
                } catch (TriggerException e) {
                    // removed by the test already
                }
            }
            for (String name : registered) {
                try {
                    cleanup.deregisterConsumer(name);
                } catch (TriggerException e) {
                    // deregistered by the test already
                }
            }
        } catch (TriggerException e) {
            fail("cleanup: " + e);
        } finally {
            cleanup.dispose();
            control.dispose();
        }
    }

    private String newConsumer() throws TriggerException {
        String name = "JUnitConsumer" + names.incrementAndGet();
        control.registerConsumer(name);
        registered.add(name);
        return name;
    }

    private void map(int sourceId, String name, int flags) throws TriggerException {
        control.addMapping(sourceId, name, flags);
        mapped.add(new int[] {sourceId});
        mappedNames.add(name);
    }

    private interface TriggerCall {
        void run() throws TriggerException;
    }

    private static void expectTrigger(int code, String message, TriggerCall call) {
        try {
            call.run();
            fail("expected TriggerException " + code);
        } catch (TriggerException e) {
            assertEquals(message, code, e.getErrorCode());
            assertEquals(message, e.getMessage());
        }
    }

    private static void expectIllegalArgument(String message, TriggerCall call) throws TriggerException {
        try {
            call.run();
            fail("expected IllegalArgumentException: " + message);
        } catch (IllegalArgumentException e) {
            assertEquals(message, e.getMessage());
        }
    }

    @Test(timeout = 20000)
    public void pressAndReleaseReachTheListenerWithConsumerSourceAndState() throws Exception {
        String name = newConsumer();
        map(SCAN, name, 0);
        Recorder recorder = new Recorder();
        control.registerForEvents(name, recorder);

        assertTrue(Hardware.press(SCAN));
        Event press = recorder.next();
        assertNotNull("no event for the press", press);
        assertEquals(name, press.consumer);
        assertEquals(SCAN, press.sourceId);
        assertEquals(TriggerControl.STATE_PRESSED, press.state);
        assertTrue("events arrive on a library thread", press.thread != Thread.currentThread());

        assertTrue(Hardware.release(SCAN));
        Event release = recorder.next();
        assertNotNull("no event for the release", release);
        assertEquals(SCAN, release.sourceId);
        assertEquals(TriggerControl.STATE_RELEASED, release.state);

        // A source the consumer is not mapped to sends it nothing.
        assertTrue(Hardware.press(LEFT_SCAN));
        assertNull(recorder.events.poll(300, TimeUnit.MILLISECONDS));
        Hardware.release(LEFT_SCAN);
    }

    @Test(timeout = 20000)
    public void everyEventOfAConsumerArrivesOnOneDaemonThread() throws Exception {
        String name = newConsumer();
        map(SCAN, name, 0);
        Recorder recorder = new Recorder();
        control.registerForEvents(name, recorder);

        Thread first = null;
        for (int i = 0; i < 5; i++) {
            assertTrue(Hardware.press(SCAN));
            assertTrue(Hardware.release(SCAN));
            for (int j = 0; j < 2; j++) {
                Event event = recorder.next();
                assertNotNull("event " + (2 * i + j) + " missing", event);
                if (first == null) {
                    first = event.thread;
                }
                assertSame("event " + (2 * i + j) + " came on another thread", first, event.thread);
            }
        }
        // The worker never holds up the virtual machine's exit.
        assertTrue("the delivery thread is not a daemon", first.isDaemon());
    }

    @Test(timeout = 20000)
    public void publishedPressIsRoutedToTheMappedConsumer() throws Exception {
        String name = newConsumer();
        map(RIGHT_SCAN, name, 0);
        Recorder recorder = new Recorder();
        control.registerForEvents(name, recorder);

        long before = Hardware.observed();
        control.publishTriggerEvent(RIGHT_SCAN, TriggerControl.PUBLISH_PRESS);
        control.publishTriggerEvent(RIGHT_SCAN, TriggerControl.PUBLISH_RELEASE);
        assertTrue(Hardware.waitForObserved(before + 2, 5000));

        Event press = recorder.next();
        Event release = recorder.next();
        assertNotNull(press);
        assertNotNull(release);
        assertEquals(RIGHT_SCAN, press.sourceId);
        assertEquals(TriggerControl.STATE_PRESSED, press.state);
        assertEquals(TriggerControl.STATE_RELEASED, release.state);
    }

    @Test
    public void publishRefusesFlagsThatAreNotExactlyPressOrRelease() {
        for (int flags : new int[] {0, 3, 0x4, 0x7}) {
            expectTrigger(4, "Invalid combinations of flags.", () -> control.publishTriggerEvent(SCAN, flags));
        }
    }

    @Test
    public void driverRefusalsBecomeTheirTriggerExceptions() throws TriggerException {
        String a = newConsumer();
        String b = newConsumer();

        expectTrigger(7, "This consumer is already registered.", () -> control.registerConsumer(a));
        expectTrigger(8, "This consumer is not registered.", () -> control.deregisterConsumer("JUnitNeverRegistered"));
        expectTrigger(8, "This consumer is not registered.", () -> control.addMapping(SCAN, "JUnitNeverRegistered", 0));

        map(PISTOL_GRIP, a, 0);
        expectTrigger(9, "The specified mapping already exists.", () -> control.addMapping(PISTOL_GRIP, a, 0));
        // If-absent turns the duplicate into a success.
        control.addMapping(PISTOL_GRIP, a, TriggerControl.MAPPING_IF_ABSENT);

        map(F1, a, EXCLUSIVE);
        expectTrigger(11, "An exclusive mapping exists for this trigger source.", () -> control.addMapping(F1, b, 0));

        map(F2, a, TriggerControl.MAPPING_TEMPORARY);
        expectTrigger(17, "A temporary mapping aready exists for this trigger source.",
                () -> control.addMapping(F2, b, TriggerControl.MAPPING_TEMPORARY));
        expectTrigger(11, "An exclusive mapping exists for this trigger source.", () -> control.addMapping(F2, b, 0));

        expectTrigger(10, "The specified mapping(s) do not exist.", () -> control.removeMapping(PISTOL_GRIP, b));
        expectTrigger(10, "The specified mapping(s) do not exist.", () -> control.removeAllMappings(LEFT_SCAN));

        expectTrigger(15, "Friendly name not found.", () -> control.getTriggerSourceId("No Such Trigger"));
        expectTrigger(15, "Friendly name not found.", () -> control.getTriggerSourceId("scan"));
        expectTrigger(15, "Friendly name not found.", () -> control.getTriggerSourceFriendlyName(UNKNOWN_SOURCE));
        expectTrigger(16, "Trigger Id not found.", () -> control.removeTriggerSourceFriendlyName(UNKNOWN_SOURCE));

        // Flags the driver does not know are an unknown error here.
        expectTrigger(1, "An unknown error has occurred.", () -> control.addMapping(SCAN, b, 0x40000));
    }

    @Test
    public void nullNamesAndContainersAreIllegalArguments() throws TriggerException {
        String invalidName = "Invalid consumer name supplied.";
        expectIllegalArgument(invalidName, () -> control.registerConsumer(null));
        expectIllegalArgument(invalidName, () -> control.deregisterConsumer(null));
        expectIllegalArgument(invalidName, () -> control.addMapping(SCAN, null, 0));
        expectIllegalArgument(invalidName, () -> control.removeMapping(SCAN, null));
        expectIllegalArgument(invalidName, () -> control.registerForEvents(null, new Recorder()));
        expectIllegalArgument(invalidName, () -> control.unregisterForEvents(null));
        // A NUL would cut the name short on its way to the driver.
        expectIllegalArgument(invalidName, () -> control.registerConsumer("JUnit\0Cut"));

        String nullString = "Java string supplied was null.";
        expectIllegalArgument(nullString, () -> control.getTriggerSourceId(null));
        expectIllegalArgument(nullString, () -> control.setTriggerSourceFriendlyName(F2, null));

        String nullContainer = "The supplied container cannot be null.";
        expectIllegalArgument(nullContainer, () -> control.getRegisteredConsumers(null));
        expectIllegalArgument(nullContainer, () -> control.getAssociatedConsumers(SCAN, null));
    }

    @Test
    public void uninitialisedControlIsIllegalState() throws TriggerException {
        control.dispose();
        TriggerControl fresh = new TriggerControl();
        try {
            List<TriggerCall> calls = Arrays.asList(
                    () -> fresh.registerConsumer("JUnitX"),
                    () -> fresh.deregisterConsumer("JUnitX"),
                    () -> fresh.getRegisteredConsumers(new Vector<String>()),
                    () -> fresh.getAssociatedConsumers(SCAN, new Vector<String>()),
                    () -> fresh.addMapping(SCAN, "JUnitX", 0),
                    () -> fresh.removeMapping(SCAN, "JUnitX"),
                    () -> fresh.removeAllMappings(SCAN),
                    () -> fresh.setDoubleClickTime(100),
                    () -> fresh.setDoubleClickTime(SCAN, 100),
                    () -> fresh.getDoubleClickTime(SCAN),
                    () -> fresh.getTriggerSourceFriendlyName(SCAN),
                    () -> fresh.setTriggerSourceFriendlyName(SCAN, "x"),
                    () -> fresh.removeTriggerSourceFriendlyName(SCAN),
                    () -> fresh.getTriggerSourceId("Scan"));
            for (TriggerCall call : calls) {
                try {
                    call.run();
                    fail("expected IllegalStateException");
                } catch (IllegalStateException e) {
                    assertEquals("The trigger control object is not initialized or failed to initialize.",
                            e.getMessage());
                }
            }
        } finally {
            fresh.dispose();
            control = new TriggerControl();
            control.initialize();
        }
    }

    @Test
    public void consumerListsReplaceTheContainersElements() throws TriggerException {
        String a = newConsumer();
        String b = newConsumer();
        Vector<String> all = new Vector<>(Arrays.asList("stale"));
        control.getRegisteredConsumers(all);
        assertFalse(all.contains("stale"));
        assertTrue(all.contains(a));
        assertTrue(all.contains(b));

        map(LEFT_SCAN, a, 0);
        map(LEFT_SCAN, b, 0);
        Vector<String> associated = new Vector<>(Arrays.asList("stale"));
        control.getAssociatedConsumers(LEFT_SCAN, associated);
        assertEquals(Arrays.asList(a, b), associated);

        // No consumers: emptied, no exception.
        Vector<String> none = new Vector<>(Arrays.asList("stale"));
        control.getAssociatedConsumers(RIGHT_SCAN, none);
        assertTrue(none.isEmpty());
    }

    @Test
    public void friendlyNamesAndDoubleClickTimesRoundTrip() throws TriggerException {
        assertEquals("Scan", control.getTriggerSourceFriendlyName(SCAN));
        assertEquals(SCAN, control.getTriggerSourceId("Scan"));
        assertEquals(PISTOL_GRIP, control.getTriggerSourceId("Pistol Grip"));

        String old = control.getTriggerSourceFriendlyName(F2);
        try {
            control.setTriggerSourceFriendlyName(F2, "JUnit Trigger \u00e9");
            assertEquals("JUnit Trigger \u00e9", control.getTriggerSourceFriendlyName(F2));
            assertEquals(F2, control.getTriggerSourceId("JUnit Trigger \u00e9"));
            control.removeTriggerSourceFriendlyName(F2);
            expectTrigger(15, "Friendly name not found.", () -> control.getTriggerSourceFriendlyName(F2));
        } finally {
            control.setTriggerSourceFriendlyName(F2, old);
        }

        int oldTime = control.getDoubleClickTime(PISTOL_GRIP);
        try {
            control.setDoubleClickTime(PISTOL_GRIP, 321);
            assertEquals(321, control.getDoubleClickTime(PISTOL_GRIP));
        } finally {
            control.setDoubleClickTime(PISTOL_GRIP, oldTime);
        }
    }

    @Test
    public void referenceCountKeepsTheDriverOpenUntilTheLastDispose() throws TriggerException {
        TriggerControl second = new TriggerControl();
        second.dispose();
        // The first object still counts: the driver is open.
        assertEquals("Scan", control.getTriggerSourceFriendlyName(SCAN));
    }

    @Test(timeout = 30000)
    public void disposeWhileEventsArriveStopsDeliveryAndFreesEverything() throws Exception {
        String name = newConsumer();
        map(SCAN, name, 0);
        AtomicInteger delivered = new AtomicInteger();
        control.registerForEvents(name, (consumer, sourceId, state) -> delivered.incrementAndGet());

        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread presser = new Thread(() -> {
            try {
                for (int i = 0; i < 400; i++) {
                    Hardware.press(SCAN);
                    Hardware.release(SCAN);
                }
            } catch (Throwable t) {
                failure.set(t);
            }
        });
        presser.start();
        long deadline = System.currentTimeMillis() + EVENT_WAIT_MS;
        while (delivered.get() == 0 && System.currentTimeMillis() < deadline) {
            Thread.sleep(1);
        }
        assertTrue("no event arrived before dispose", delivered.get() > 0);
        control.dispose();
        int atDispose = delivered.get();
        presser.join();
        assertNull(failure.get());
        Thread.sleep(200);
        assertEquals("events arrived after dispose", atDispose, delivered.get());
        try {
            control.getTriggerSourceFriendlyName(SCAN);
            fail("expected IllegalStateException after dispose");
        } catch (IllegalStateException e) {
            // torn down
        }
        control = new TriggerControl();
        control.initialize();
    }

    @Test(timeout = 20000)
    public void listenerMayStopItsOwnDelivery() throws Exception {
        String name = newConsumer();
        map(LEFT_SCAN, name, 0);
        AtomicInteger delivered = new AtomicInteger();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        BlockingQueue<Boolean> stopped = new LinkedBlockingQueue<>();
        control.registerForEvents(name, (consumer, sourceId, state) -> {
            delivered.incrementAndGet();
            try {
                control.unregisterForEvents(consumer);
                stopped.add(Boolean.TRUE);
            } catch (Throwable t) {
                failure.set(t);
                stopped.add(Boolean.FALSE);
            }
        });

        Hardware.press(LEFT_SCAN);
        assertEquals("unregistering from the listener did not return", Boolean.TRUE,
                stopped.poll(EVENT_WAIT_MS, TimeUnit.MILLISECONDS));
        assertNull(failure.get());
        Hardware.release(LEFT_SCAN);
        Hardware.press(LEFT_SCAN);
        Hardware.release(LEFT_SCAN);
        Thread.sleep(300);
        assertEquals(1, delivered.get());

        // Delivery can be set up again afterwards.
        Recorder recorder = new Recorder();
        control.registerForEvents(name, recorder);
        Hardware.press(LEFT_SCAN);
        assertNotNull(recorder.next());
        Hardware.release(LEFT_SCAN);
    }

    @Test(timeout = 20000)
    public void listenerMayDisposeTheLastControl() throws Exception {
        String name = newConsumer();
        map(RIGHT_SCAN, name, 0);
        BlockingQueue<String> outcome = new LinkedBlockingQueue<>();
        TriggerControl self = control;
        control.registerForEvents(name, (consumer, sourceId, state) -> {
            try {
                self.dispose();
                outcome.add("disposed");
            } catch (Throwable t) {
                outcome.add(t.toString());
            }
        });

        Hardware.press(RIGHT_SCAN);
        assertEquals("disposed", outcome.poll(EVENT_WAIT_MS, TimeUnit.MILLISECONDS));
        Hardware.release(RIGHT_SCAN);
        Thread.sleep(200);
        assertNull("events arrived after dispose", outcome.poll());

        // The state is torn down and can be built again.
        control = new TriggerControl();
        try {
            control.getTriggerSourceFriendlyName(SCAN);
            fail("expected IllegalStateException");
        } catch (IllegalStateException e) {
            // torn down by the listener
        }
        control.initialize();
        assertEquals("Scan", control.getTriggerSourceFriendlyName(SCAN));
    }
}
