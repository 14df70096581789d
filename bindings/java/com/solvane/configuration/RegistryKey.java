package com.solvane.configuration;

/**
 * One open key of the system registry. The key natives take a parent key
 * as an int: one of the root keys below, or the handle of an open key
 * ({@link #getKeyHandle}); the value natives work on this object's key.
 * A closed key's handle is refused with an IllegalStateException.
 */
public class RegistryKey {
    public static final int HKEY_CLASSES_ROOT = 0x80000000;
    public static final int HKEY_CURRENT_USER = 0x80000001;
    public static final int HKEY_LOCAL_MACHINE = 0x80000002;
    public static final int HKEY_USERS = 0x80000003;

    static {
        System.loadLibrary("VslSdkCommon");
    }

    /** One named value of a key, as enumerateValues gives it. */
    public static class RegistryValue {
        private final String myName;
        private final Object myValue;

        public RegistryValue(String name, Object value) {
            myName = name;
            myValue = value;
        }

        public String getName() {
            return myName;
        }

        /** String, Integer, ByteArrayObject or MultiString; null for other types. */
        public Object getValue() {
            return myValue;
        }
    }

    protected int myKeyHandle;

    /** The object of a key handle (a root key or one createKey or openKey gave). */
    public RegistryKey(int keyHandle) {
        myKeyHandle = keyHandle;
    }

    public int getKeyHandle() {
        return myKeyHandle;
    }

    /** Opens a sub-key of this key. */
    public RegistryKey openSubKey(String subKey) {
        return new RegistryKey(openKey(myKeyHandle, subKey));
    }

    /** Creates or opens a sub-key of this key. */
    public RegistryKey createSubKey(String subKey) {
        return new RegistryKey(createKey(myKeyHandle, subKey));
    }

    /** Closes the key; a root key stays usable. */
    public void close() {
        if (myKeyHandle != 0) {
            closeKey(myKeyHandle);
            if (myKeyHandle > 0) {
                myKeyHandle = 0;
            }
        }
    }

    public static native void closeKey(int key);

    public static native int createKey(int parent, String subKey);

    public static native int openKey(int parent, String subKey);

    public static native boolean existsKey(int parent, String subKey);

    public static native void deleteKey(int parent, String subKey);

    public native void deleteValue(String name);

    public native boolean existsValue(String name);

    public native int getNumberOfSubKeys();

    public native int getNumberOfValues();

    public native String[] enumerateSubKeys();

    public native RegistryValue[] enumerateValues();

    public native String getStringValue(String name);

    public native int getIntegerValue(String name);

    public native com.solvane.util.ByteArrayObject getBinaryValue(String name);

    public native com.solvane.util.MultiString getMultiStringValue(String name);

    public native Object getObjectValue(String name);

    public native void setStringValue(String name, String value);

    public native void setIntegerValue(String name, int value);

    public native void setBinaryValue(String name, com.solvane.util.ByteArrayObject value);

    public native void setMultiStringValue(String name, com.solvane.util.MultiString value);
}
