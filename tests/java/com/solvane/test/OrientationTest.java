package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.display.Orientation;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.After;
import org.junit.Test;

/** Orientation on the built-in terminal's screen, which rotates every way. */
public class OrientationTest {
    private final Orientation orientation = new Orientation();

    @After
    public void backToUpright() {
        orientation.cleanup();
        orientation.set(Orientation.ORIENTATION_0);
    }

    private static Thread waiter(Orientation o, AtomicInteger woken, CountDownLatch started) {
        Thread t = new Thread(() -> {
            started.countDown();
            if (o.waitForOrientationChange()) {
                woken.incrementAndGet();
            }
        });
        t.start();
        return t;
    }

    @Test
    public void aRotationFromAnotherShellWakesEveryWaiter() throws Exception {
        assertTrue(orientation.isOrientationChangeSupported());
        assertTrue(orientation.initialize());
        assertTrue("a second initialize keeps the watch", orientation.initialize());
        AtomicInteger woken = new AtomicInteger();
        CountDownLatch started = new CountDownLatch(2);
        Thread a = waiter(orientation, woken, started);
        Thread b = waiter(orientation, woken, started);
        assertTrue(started.await(5, TimeUnit.SECONDS));
        // The threads are in their waits once the natives count them; a rotation
        // before that would still leave the event set for them.
        Thread.sleep(50);
        assertTrue(DisplayHardware.rotate(90));
        a.join(5000);
        b.join(5000);
        assertEquals(2, woken.get());
        assertEquals(Orientation.ORIENTATION_90, orientation.get());
    }

    @Test
    public void cleanupAndInterruptEndWaitsWithFalse() throws Exception {
        assertTrue(orientation.initialize());
        AtomicInteger woken = new AtomicInteger();
        CountDownLatch started = new CountDownLatch(1);
        Thread interrupted = waiter(orientation, woken, started);
        assertTrue(started.await(5, TimeUnit.SECONDS));
        interrupted.interrupt();
        interrupted.join(5000);
        assertFalse(interrupted.isAlive());
        CountDownLatch second = new CountDownLatch(1);
        Thread closed = waiter(orientation, woken, second);
        assertTrue(second.await(5, TimeUnit.SECONDS));
        Thread.sleep(50);
        orientation.cleanup();
        closed.join(5000);
        assertFalse(closed.isAlive());
        assertEquals(0, woken.get());
    }

    @Test
    public void setChecksItsArgument() {
        assertTrue(orientation.set(Orientation.ORIENTATION_180));
        assertEquals(Orientation.ORIENTATION_180, orientation.get());
        assertTrue("already there", orientation.set(Orientation.ORIENTATION_180));
        try {
            orientation.set(3);
            fail("3 is no orientation");
        } catch (IllegalArgumentException expected) {
            assertEquals("Invalid orientation change supported.", expected.getMessage());
        }
    }
}
