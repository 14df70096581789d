package com.solvane.keyboard.nochording;

/**
 * The keyboard's remap tables by index: {@link #NORMAL}, {@link #ORANGE} and
 * {@link #BLUE}. Scan codes and virtual keys are 16-bit values, functions
 * 8-bit; a larger value is refused with IllegalArgumentException.
 */
public final class RemappingTable {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int NORMAL = 0;
    public static final int ORANGE = 1;
    public static final int BLUE = 2;

    /** What a scan code does: the key function and its argument. */
    public static class Remapping {
        public int virtualKey;
        public int function;

        public Remapping(int virtualKey, int function) {
            this.virtualKey = virtualKey;
            this.function = function;
        }
    }

    /** One entry of a table. */
    public static class TableEntry {
        public int scanCode;
        public Remapping remapping;

        public TableEntry(int scanCode, Remapping remapping) {
            this.scanCode = scanCode;
            this.remapping = remapping;
        }
    }

    private RemappingTable() {
    }

    public static native TableEntry[] getKeyboardRemappings(int table);

    /** Adds or overwrites the entries; an empty array does nothing. */
    public static native void addKeyboardRemappings(int table, TableEntry[] entries);

    /** Replaces the table; an empty array empties it. */
    public static native void setKeyboardRemappings(int table, TableEntry[] entries);

    public static native void removeKeyboardRemapping(int table, int scanCode);

    public static native void removeAllKeyboardRemappings(int table);
}
