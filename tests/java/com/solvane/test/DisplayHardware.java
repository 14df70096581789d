package com.solvane.test;

/** Plays the emulated terminal's display hardware (test-only natives). */
public final class DisplayHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private DisplayHardware() {
    }

    /** Rotates the screen as `vsl display rotate DEGREES` does. */
    public static native boolean rotate(int degrees);

    /** Whether the emulated touch panel is enabled. */
    public static native boolean touchEnabled();

    /** The display light's timeout as the backlight driver applies it, in milliseconds. */
    public static native int displayLightTimeout();
}
