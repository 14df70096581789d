package com.solvane.power;

/**
 * The terminal's power settings and events: the activity timeouts of each
 * power source ("Main Battery", "AC Power", "Unknown Power Source"), the
 * power actions, the keys that wake it from suspend, the reset keys, the
 * power-on keyguard, the battery level at which it suspends, and power
 * events.
 *
 * <p>{@link #initialize()} starts listening for power events and
 * {@link #cleanup()} stops; {@link #waitForPowerManagementEvent()} blocks
 * the calling thread until the next one. Set {@link #myThread} to the
 * thread that waits: interrupting it ends the wait within about a second.
 */
public final class PowerManagement {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    /** The thread that calls {@link #waitForPowerManagementEvent()}. */
    public static volatile Thread myThread;

    /** Reset key indexes of {@link #getResetKeyEnable(int)}. */
    public static final int RESET_KEY_WARM = 0;
    public static final int RESET_KEY_COLD = 1;

    private PowerManagement() {
    }

    public static native int getSuspendTimeout(String powerSource);

    public static native int getSystemIdleTimeout(String powerSource);

    public static native int getUserIdleTimeout(String powerSource);

    public static native void setSuspendTimeout(String powerSource, int value);

    public static native void setSystemIdleTimeout(String powerSource, int value);

    public static native void setUserIdleTimeout(String powerSource, int value);

    public static native int[] getValidSuspendTimeouts(String powerSource);

    public static native int[] getValidSystemIdleTimeouts(String powerSource);

    public static native int[] getValidUserIdleTimeouts(String powerSource);

    /** The names of the power sources the terminal reports. */
    public static native String[] enumeratePowerSources();

    /** Suspends the terminal; returns once it has resumed. */
    public static native boolean suspend();

    public static native boolean warmBoot();

    public static native boolean coldBoot();

    public static native boolean getWakeupKey(int key);

    public static native void setWakeupKey(int key, boolean enable);

    public static native boolean getResetKeyEnable(int index);

    public static native void setResetKeyEnable(int index, boolean enable);

    public static native int getPowerOnKeyguard();

    public static native void setPowerOnKeyguard(int value);

    /** Percent (0..20) of the battery's full charge at which the terminal suspends. */
    public static native int getBatterySuspendThreshold();

    public static native void setBatterySuspendThreshold(int percent);

    public static native boolean isExternalPowerPresent();

    public static native boolean initialize();

    /** Stops listening; a wait under way ends with null. */
    public static native void cleanup();

    /**
     * The next {@link TransitionPowerManagementEvent},
     * {@link ResumePowerManagementEvent} or
     * {@link StatusChangePowerManagementEvent}; null when the wait was
     * interrupted or ended by {@link #cleanup()}.
     */
    public static native Object waitForPowerManagementEvent();
}
