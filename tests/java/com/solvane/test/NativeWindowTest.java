package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.util.nativeWindows.NativeWindowImpl;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

/**
 * Native windows in a real virtual machine: messages posted and sent to the
 * window reach its object on the window's thread, a close Java handles keeps
 * the window, another object's destructor does nothing, and its own ends it.
 */
public class NativeWindowTest {
    static final int WM_USER = 0x0400;

    /** A window that records its messages and can keep its close. */
    static final class Recorder extends NativeWindowImpl {
        final List<long[]> messages = new CopyOnWriteArrayList<>();
        volatile boolean keepClose;
        volatile boolean throwOnUser;
        final CountDownLatch destroyed = new CountDownLatch(1);
        volatile Thread windowThread;

        Recorder(String name) {
            super(name);
        }

        @Override
        protected boolean onMessage(int message, int wParam, long lParam) {
            messages.add(new long[] {message, wParam, lParam});
            windowThread = Thread.currentThread();
            if (message == WM_NCDESTROY) {
                destroyed.countDown();
            }
            if (message == WM_USER + 2 && throwOnUser) {
                throw new IllegalStateException("listener failure (expected by the test)");
            }
            if (message == WM_USER + 3) {
                dispose();  // from the window's own callback
                return true;
            }
            return message == WM_CLOSE && keepClose;
        }

        boolean saw(int message) {
            for (long[] m : messages) {
                if (m[0] == message) {
                    return true;
                }
            }
            return false;
        }
    }

    /** An object that never made a window but names another's handle. */
    static final class Stranger extends NativeWindowImpl {
        Stranger(int handle) {
            myNativeWindowHandle = handle;
        }
    }

    @Test
    public void messagesReachTheObjectAndItsOwnDestructorEndsTheWindow() throws Exception {
        Recorder window = new Recorder("JavaWindow");
        int handle = window.getNativeWindowHandle();
        assertNotEquals(0, handle);
        assertTrue(WindowHardware.post(handle, WM_USER, -1, -2));
        assertEquals(0, WindowHardware.send(handle, WM_USER + 1, 5, 6));
        // Sent messages go before posted ones: wait for the posted one.
        long[] posted = null;
        for (int i = 0; i < 500 && posted == null; i++) {
            for (long[] m : window.messages) {
                if (m[0] == WM_USER) {
                    posted = m;
                }
            }
            if (posted == null) {
                Thread.sleep(10);
            }
        }
        assertTrue("the posted message arrived", posted != null);
        assertEquals(-1, posted[1]);
        assertEquals(-2L, posted[2]);
        assertTrue(window.saw(WM_USER + 1));

        window.dispose();
        assertTrue(window.destroyed.await(5, TimeUnit.SECONDS));
        assertEquals(0, window.getNativeWindowHandle());
        assertFalse(WindowHardware.isWindow(handle));
    }

    @Test
    public void aHandledCloseKeepsTheWindowAndAStrangerCannotCloseIt() throws Exception {
        Recorder window = new Recorder("Kept");
        int handle = window.getNativeWindowHandle();
        window.keepClose = true;
        window.dispose();
        assertTrue(window.saw(NativeWindowImpl.WM_CLOSE));
        assertTrue(WindowHardware.isWindow(handle));

        window.keepClose = false;
        new Stranger(handle).dispose();
        assertTrue(WindowHardware.isWindow(handle));
        window.dispose();
        assertFalse(WindowHardware.isWindow(handle));
        // Twice, and on 0: nothing.
        window.dispose();
        new Stranger(0).dispose();
    }

    @Test
    public void twoWindowsOfOneNameBothLiveAndAThrowingListenerIsSurvived() throws Exception {
        Recorder a = new Recorder("Twin");
        Recorder b = new Recorder("Twin");
        assertNotEquals(a.getNativeWindowHandle(), b.getNativeWindowHandle());
        a.throwOnUser = true;
        WindowHardware.send(a.getNativeWindowHandle(), WM_USER + 2, 0, 0);
        assertTrue(a.saw(WM_USER + 2));
        WindowHardware.send(a.getNativeWindowHandle(), WM_USER + 1, 0, 0);
        assertTrue(a.saw(WM_USER + 1));
        a.dispose();
        b.dispose();
        assertEquals(0, a.getNativeWindowHandle());
        assertEquals(0, b.getNativeWindowHandle());
    }

    @Test
    public void aDestructorFromTheCallbackEndsTheWindow() throws Exception {
        Recorder window = new Recorder("SelfClosing");
        int handle = window.getNativeWindowHandle();
        WindowHardware.send(handle, WM_USER + 3, 0, 0);
        assertTrue(window.destroyed.await(5, TimeUnit.SECONDS));
        assertTrue(window.saw(NativeWindowImpl.WM_CLOSE));
        assertFalse(WindowHardware.isWindow(handle));
    }

    @Test
    public void badNamesAreRefused() {
        String[][] cases = {
            {null, "java.lang.IllegalArgumentException", "Java string supplied was null."},
            {"a\u0000b", "java.lang.IllegalArgumentException", "Duplicate/invalid window name."},
        };
        for (String[] c : cases) {
            try {
                new Recorder(c[0]);
                fail("no exception for " + c[0]);
            } catch (RuntimeException e) {
                assertEquals(c[1], e.getClass().getName());
                assertEquals(c[2], e.getMessage());
            }
        }
    }

    @Test
    public void aHostResetEndsTheWindowsLeftOpenAndTheirThreads() throws Exception {
        Recorder window = new Recorder("LeftOpen");
        window.keepClose = true;  // a reset is not asked
        int handle = window.getNativeWindowHandle();
        assertEquals(0, WindowHardware.send(handle, WM_USER, 0, 0));
        Thread windowThread = window.windowThread;
        assertTrue(windowThread != null && windowThread.isAlive());

        assertTrue(WindowHardware.rebootHost());
        assertTrue(window.destroyed.await(5, TimeUnit.SECONDS));
        assertFalse(window.saw(NativeWindowImpl.WM_CLOSE));
        assertEquals(0, window.getNativeWindowHandle());
        assertFalse(WindowHardware.isWindow(handle));
        windowThread.join(5000);
        assertFalse("the window thread left the virtual machine", windowThread.isAlive());

        // The rebooted terminal makes windows as before.
        Recorder next = new Recorder("AfterReset");
        assertNotEquals(0, next.getNativeWindowHandle());
        next.dispose();
        assertEquals(0, next.getNativeWindowHandle());
    }
}
