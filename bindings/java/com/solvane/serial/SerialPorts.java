package com.solvane.serial;

/**
 * The terminal's serial ports: which are present, their descriptions and
 * locations, and ports as they are attached and detached.
 */
public final class SerialPorts {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private SerialPorts() {
    }

    /** Learns the ports; runs once per process (every other method calls it too). */
    public static native void initialize();

    /** The ports present, in the order they came. */
    public static native String[] enumeratePorts();

    /** The port's description; IllegalArgumentException for a null or invalid port. */
    public static native String getPortDescription(String port);

    /** The port's location value (0 for a port never registered); -1 after an IllegalArgumentException. */
    public static native int getPortLocation(String port);

    /**
     * The next {@link SerialPortAttachedEvent} or {@link SerialPortDetachedEvent};
     * null when nothing changed within about two seconds.
     */
    public static native Object waitForSerialPortEvent();
}
