package com.solvane.util.nativeWindows;

import java.util.concurrent.ConcurrentHashMap;

/**
 * A hidden native window owned by a Java object, for services that talk to
 * applications only through window messages. The native library runs the
 * window's message loop on a thread of its own and hands every message to
 * {@link #onMessage}; the handle ({@code myNativeWindowHandle}, 0 when there
 * is none) is what the service is given.
 */
public class NativeWindowImpl {
    /** The platform's close and final destroy messages. */
    public static final int WM_CLOSE = 0x0010;
    public static final int WM_NCDESTROY = 0x0082;

    private static final ConcurrentHashMap<Integer, NativeWindowImpl> ourWindows = new ConcurrentHashMap<>();

    static {
        System.loadLibrary("VslSdkCommon");
    }

    protected int myNativeWindowHandle;

    /** An object without a window of its own (a subclass may set the handle). */
    protected NativeWindowImpl() {
    }

    /**
     * Creates the native window; the name, followed by a sequence number,
     * names its window class.
     *
     * @throws IllegalArgumentException "Duplicate/invalid window name."
     * @throws RuntimeException "The native window could not be created."
     */
    public NativeWindowImpl(String name) {
        int handle = nativeConstructor(name);
        if (handle != 0) {
            // Before the window's first message: the native side waits a
            // moment before it delivers any.
            ourWindows.put(handle, this);
            myNativeWindowHandle = handle;
        }
    }

    /** The native window's handle, 0 when there is none. */
    public int getNativeWindowHandle() {
        return myNativeWindowHandle;
    }

    /**
     * Sends the window the close message and returns when it has been
     * processed. A window whose {@link #onMessage} handles the close stays.
     */
    public void dispose() {
        nativeDestructor(myNativeWindowHandle);
    }

    /**
     * One message of the window, on the window's thread. Returns whether it
     * was handled; an unhandled message gets the platform's default
     * processing (for the close message: the window is destroyed).
     */
    protected boolean onMessage(int message, int wParam, long lParam) {
        return false;
    }

    private static boolean onNativeWindowEvent(int window, int message, int wParam, long lParam) {
        NativeWindowImpl target = ourWindows.get(window);
        if (target == null) {
            return false;
        }
        if (message == WM_NCDESTROY) {
            ourWindows.remove(window, target);
            if (target.myNativeWindowHandle == window) {
                target.myNativeWindowHandle = 0;
            }
        }
        return target.onMessage(message, wParam, lParam);
    }

    private native int nativeConstructor(String name);

    private native void nativeDestructor(int window);
}
