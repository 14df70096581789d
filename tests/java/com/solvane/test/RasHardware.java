package com.solvane.test;

/** The far end of the emulated dial-up line (test-only natives). */
public final class RasHardware {
    public static final int CONNECT = 0;
    public static final int BUSY = 1;
    public static final int NO_ANSWER = 2;
    public static final int AUTH_FAILURE = 3;

    static {
        System.loadLibrary("vsljavatest");
    }

    private RasHardware() {
    }

    public static native boolean answer(int answer, int stepDelayMs);

    /** Drops the entry's connections; how many, or -1 without a line. */
    public static native int drop(String entry);
}
