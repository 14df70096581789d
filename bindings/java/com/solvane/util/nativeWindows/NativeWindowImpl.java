package com.solvane.util.nativeWindows;

/**
 * A native window owned by a Java object. The native library reads the
 * window's handle from {@code myNativeWindowHandle} (0 when there is none).
 */
public class NativeWindowImpl {
    protected int myNativeWindowHandle;

    protected NativeWindowImpl() {
    }

    /** The native window's handle, 0 when there is none. */
    public int getNativeWindowHandle() {
        return myNativeWindowHandle;
    }
}
