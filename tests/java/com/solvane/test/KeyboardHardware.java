package com.solvane.test;

/** Plays the emulated terminal's keyboard (test-only natives). */
public final class KeyboardHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private KeyboardHardware() {
    }

    public static native boolean present();

    /** Presses and releases the layout's key of that name. */
    public static native boolean tap(String name);

    public static native int scanCode(String name);

    /** What the key sends in the table once the keyboard has reloaded that often; -1 for nothing. */
    public static native int resolvedData(int scanCode, int table, long reloadsAtLeast);

    public static native long reloads();
}
