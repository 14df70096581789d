package com.solvane.test;

/** Plays the emulated power hardware through its control commands (test-only natives). */
public final class PowerHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private PowerHardware() {
    }

    /** Runs one control command such as "power ac off" or "battery set 3"; true when it succeeded. */
    public static native boolean control(String line);
}
