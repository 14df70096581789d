package com.solvane.test;

/** Plays the emulated terminal's trigger hardware (test-only natives). */
public final class Hardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private Hardware() {
    }

    /** Whether the booted terminal has trigger hardware. */
    public static native boolean present();

    public static native boolean press(int sourceId);

    public static native boolean release(int sourceId);

    /** Records published into the observer queue that the driver has handled so far. */
    public static native long observed();

    public static native boolean waitForObserved(long records, int timeoutMs);
}
