package com.solvane.test;

/** Messages to native windows from outside, as a platform service sends them (test-only natives). */
public final class WindowHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private WindowHardware() {
    }

    public static native boolean post(int window, int message, int wParam, int lParam);

    /** Sends and returns the window procedure's result. */
    public static native int send(int window, int message, int wParam, int lParam);

    public static native boolean isWindow(int window);

    /** Resets the host and boots it again on the same terminal folder. */
    public static native boolean rebootHost();
}
