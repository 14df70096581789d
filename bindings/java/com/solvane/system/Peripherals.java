package com.solvane.system;

/**
 * The terminal's peripherals: the docking station and the tether port, the
 * device interfaces that come and go, and the network adapters' events.
 *
 * <p>{@link #initialize()} starts the peripherals event pump and
 * {@link #cleanup()} ends it; {@link #waitForPeripheralsEvent()} blocks the
 * calling thread until the next event. Set {@link #myThread} to the thread
 * that waits: interrupting it ends the wait within about a second.
 */
public final class Peripherals {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    /** The thread that calls {@link #waitForPeripheralsEvent()}; the wait asks it whether it was interrupted. */
    public static volatile Thread myThread;

    private Peripherals() {
    }

    /** Builds the pump's state; a second call changes nothing. Throws a RuntimeException when it cannot. */
    public static native boolean initialize();

    /** Releases the pump's state; a wait under way ends with null. */
    public static native void cleanup();

    /**
     * The next event: a {@link DockingStationEvent}, {@link TetherPortEvent},
     * {@link InterfaceEvent} or {@link AdapterEvent}; null when the wait was
     * interrupted or ended by {@link #cleanup()}.
     */
    public static native Object waitForPeripheralsEvent();

    public static native boolean isInDockingStation();

    public static native boolean isTetherPortConnected();

    /** The docking station's device type; "None" when the driver cannot be asked. */
    public static native String getDockingStationType();

    public static native String getTetherPortDeviceType();

    /** Whether the device interface is present (exact name). */
    public static native boolean isDeviceInterfacePresent(String name);

    /** The device interfaces present, in the order they came. */
    public static native String[] enumerateDeviceInterfaces();

    /**
     * The power of a slot or socket ("PCMCIA Slot0", "PCMCIA Slot1",
     * "SD-MMC ..."): 1 on, 0 off, -1 when it cannot be read.
     */
    public static native int getPowerState(String name);

    /** Switches a slot's or socket's power (state 1 on, 0 off); throws when the change fails. */
    public static native boolean setPowerState(String name, int state);

    /** The adapters bound now, in the order they were bound (names in upper case). */
    public static native String[] enumerateAdapters();

    /** Whether the adapter list holds the name (exact comparison). */
    public static native boolean isAdapterPresent(String name);

    public static native boolean isWirelessAdapter(String name);

    /** "name", "type" and "adapterType" of a listed adapter; empty for any other name. */
    public static native java.util.Properties getAdapterProperties(String name);

    /** The adapter's link, addresses, sizes and counters; throws for an adapter not listed. */
    public static native java.util.Properties getAdapterStatistics(String name);
}
