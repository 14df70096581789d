package com.solvane.power;

import java.util.Properties;

/**
 * The main and backup batteries. Statuses: 0 no battery, 1 very low, 2 low,
 * 3 good, 4 charging. Getters throw a RuntimeException when the value cannot
 * be read or determined.
 *
 * <p>{@link #initialize()} starts listening for battery events and
 * {@link #cleanup()} stops; {@link #waitForBatteryInformationEvent()} blocks
 * the calling thread until the next one. Set {@link #myThread} to the
 * thread that waits: interrupting it ends the wait within about a second.
 */
public final class BatteryInformation {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    /** The thread that calls {@link #waitForBatteryInformationEvent()}. */
    public static volatile Thread myThread;

    private BatteryInformation() {
    }

    public static native boolean isSupported();

    public static native byte getMainBatteryPercentageCapacity();

    public static native int getMainBatteryStatus();

    /** mA, negative while discharging. */
    public static native int getCurrentConsumption();

    /** Seconds. */
    public static native int getMainBatteryLifetime();

    public static native int getMainBatteryFullLifetime();

    public static native int getBackupBatteryStatus();

    public static native byte getBackupBatteryPercentageCapacity();

    public static native int getBackupBatteryLifetime();

    public static native int getBackupBatteryFullLifetime();

    /** Status, temperature, currents, voltage, capacity, lifetimes, chemistry, cycle count, serial number. */
    public static native Properties getBatteryInformation();

    public static native boolean initialize();

    /** Stops listening; a wait under way ends with null. */
    public static native void cleanup();

    /** The next change; null when the wait was interrupted or ended by {@link #cleanup()}. */
    public static native BatteryInformationEvent waitForBatteryInformationEvent();
}
