package com.solvane.system;

import java.util.Properties;

/** What the terminal is and has, its permanent data area and its memory ratio. */
public final class SystemInformation {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private SystemInformation() {
    }

    /** The permanent data area: the bytes it holds at most, the bytes stored, the lock. */
    public static final class PermanentDataStatus {
        public int capacity;
        public int storedLength;
        public boolean locked;

        private PermanentDataStatus() {
        }
    }

    /** Bytes of the flash disk. */
    public static native long getFlashMemorySize();

    public static native long getFlashMemoryFree();

    public static native long getFlashMemoryUsed();

    /** Bytes; a count of 2^31 or more reads as a negative int. */
    public static native int getTotalPhysicalRAMSize();

    public static native int getFreeProgramMemorySize();

    public static native int getFreeStorageMemorySize();

    /**
     * Gives ratio percent (0..99) of the memory to the object store: true when
     * the change needs a reboot, false when it took effect now.
     *
     * @throws IllegalArgumentException for a ratio outside 0..99
     * @throws RuntimeException while an earlier change waits for a reboot
     */
    public static native boolean setProgramStorageMemoryRatio(int ratio);

    public static native String getMachineType();

    public static native String getMachineUniqueIdentifier();

    public static native String getUserSuppliedMachineDescription();

    public static native String getMachineModel();

    /** @throws RuntimeException when the terminal has no name in its registry */
    public static native String getUserSuppliedMachineName();

    /** The same as {@link #getUserSuppliedMachineName()}. */
    public static native String getUserSuppliedMachineType();

    public static native PermanentDataStatus getPermanentDataStatus();

    /** The stored bytes, empty when nothing is stored. */
    public static native byte[] getPermanentData();

    public static native void setPermanentData(byte[] data);

    /** Locks the area against writes for good. */
    public static native void lockPermanentData();

    /**
     * The system information, byte counts as plain numbers, and the owner's
     * name, company, address and telephone numbers when the control panel
     * has them.
     */
    public static native Properties getSystemInformation();
}
