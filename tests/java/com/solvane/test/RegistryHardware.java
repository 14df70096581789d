package com.solvane.test;

/** Raw registry values under HKEY_CURRENT_USER (test-only natives). */
public final class RegistryHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private RegistryHardware() {
    }

    public static native boolean setRaw(String path, String name, int type, byte[] data);

    /** The type as the first byte, then the data; null when the value cannot be read. */
    public static native byte[] getRaw(String path, String name);
}
