package com.solvane.test;

/** What a backup keeps on the emulated terminal, and its cold boot (test-only natives). */
public final class VaultHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private VaultHardware() {
    }

    public static native boolean setValue(int value);

    /** -1 when the value is missing. */
    public static native int getValue();

    public static native boolean writeFile(String path, String text);

    /** Null when the file is missing. */
    public static native String readFile(String path);

    public static native boolean coldBoot();
}
