package com.solvane.keyboard;

/**
 * Remaps keys on behalf of one object, so that what it changed can be put
 * back later without disturbing what others remapped since.
 *
 * <p>A modifier of 0 names the Normal table, {@link #MODIFIER_ORANGE} and
 * {@link #MODIFIER_BLUE} the tables used while those keys are held.
 */
public class KeyRemapper {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int MODIFIER_NONE = 0;
    public static final int MODIFIER_ORANGE = 0x71;
    public static final int MODIFIER_BLUE = 0x66;

    /** One entry of the three remap tables. */
    public static class KeyRemapping {
        public int scanCode;
        /** 0, {@link #MODIFIER_ORANGE} or {@link #MODIFIER_BLUE}. */
        public int modifier;
        /** The key function code. */
        public int function;
        /** Its argument: a virtual key, a macro number. */
        public int data;

        public KeyRemapping() {
        }
    }

    private final int objectIndex;

    public KeyRemapper() {
        objectIndex = getObjectIndex();
    }

    public int getIndex() {
        return objectIndex;
    }

    /** Remaps the key in the table of the modifier, for this object. */
    public void add(int modifier, int scanCode, int function, int data) {
        addByTable(objectIndex, modifier, scanCode, function, data);
    }

    /** Puts back what this object remapped, where nobody changed it since. */
    public void restore() {
        restoreByIndex(objectIndex);
    }

    /** Forgets this object's remaps; the tables stay as they are. */
    public void forget() {
        removeObjectIndex(objectIndex);
    }

    public static native int getObjectIndex();

    public static native void addByTable(int objectIndex, int modifier, int scanCode, int function, int data);

    public static native void removeByTable(int modifier, int scanCode);

    public static native void restoreByIndex(int objectIndex);

    public static native void removeObjectIndex(int objectIndex);

    /** Empties all three tables, whoever made their entries. */
    public static native void removeAll();

    public static native KeyRemapping[] getAllKeyRemappings();
}
