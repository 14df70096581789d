package com.solvane.test;

/** Plays the emulated terminal's docking station, tether port, serial ports and adapters (test-only natives). */
public final class PeripheralHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private PeripheralHardware() {
    }

    /** Docks or undocks; a type, when not null, replaces the station's device type. */
    public static native boolean dock(boolean in, String type);

    public static native boolean tether(boolean on, String type);

    public static native boolean attachPort(String name, boolean attached);

    public static native boolean bindAdapter(String name, boolean bound);

    /** The power extension's Bluetooth radio (device 1) on or off. */
    public static native void setRadioPower(boolean on);

    /** The emulated SD/MMC slot's power. */
    public static native boolean slotPower();
}
