package com.solvane.system;

/**
 * Bluetooth serial-profile pairing. The three texts are the remote device's
 * address, the name the pairing is kept under, and the passkey; each has at
 * most 19 characters. A failure throws the exception its result code names.
 */
public final class Bluetooth {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private Bluetooth() {
    }

    public static native void pairSerialProfileDevice(String address, String name, String passkey);

    public static native void pairSerialProfileScanner(String address, String name, String passkey);

    public static native void unpairSerialProfileDevice(String address);
}
