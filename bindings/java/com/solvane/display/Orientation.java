package com.solvane.display;

/**
 * The screen's orientation: read, change and wait for changes.
 *
 * <p>{@link #initialize()} starts watching (once per process; later calls
 * keep the one watch), {@link #waitForOrientationChange()} blocks until the
 * next change, and {@link #cleanup()} ends the watch, waking every waiter
 * with false. Interrupting a waiting thread ends its wait with false within
 * a second.
 */
public class Orientation {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int ORIENTATION_0 = 0;
    public static final int ORIENTATION_90 = 1;
    public static final int ORIENTATION_180 = 2;
    public static final int ORIENTATION_270 = 4;

    public native boolean isOrientationChangeSupported();

    /** {@link #ORIENTATION_0}, {@link #ORIENTATION_90}, ... */
    public native int get();

    /** True when the screen is at the orientation afterwards. */
    public native boolean set(int orientation);

    public native boolean initialize();

    /** True for a change; false after cleanup, an interrupt or a failure. */
    public native boolean waitForOrientationChange();

    public native void cleanup();
}
