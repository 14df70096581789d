package com.solvane.test;

import java.util.Properties;

/** Runs the library's JNI helpers in this virtual machine (test-only natives). */
public final class JniHelpers {
    static {
        System.loadLibrary("vsljavahelpertest");
    }

    private JniHelpers() {
    }

    /** An object with the fields the field helpers are pointed at. */
    public static final class Fields {
        public boolean flag;
        public int number;
        public String text;
        public byte[] bytes;
        public java.net.InetAddress address;
    }

    /** Holds the thread a blocking wait belongs to, as the wait natives' classes do. */
    public static final class WaitOwner {
        public static volatile Thread myThread;
    }

    public static native boolean throwIfError(int code);

    public static native boolean throwErrorInline(int code);

    public static native int stringLength(String s);

    public static native boolean setFields(Object obj, boolean flag, int number, String text);

    public static native int getIntField(Object obj, String name);

    public static native String getStringField(Object obj, String name, int size);

    public static native int[] getByteArrayField(Object obj, String name, int capacity);

    public static native int setByteArrayField(Object obj, String name, byte[] bytes, int length);

    public static native boolean setInetAddressField(Object obj, int b0, int b1, int b2, int b3);

    public static native int[] getInetAddressField(Object obj);

    public static native boolean putProperty(Properties properties, String key, String value, boolean wide);

    public static native boolean isInterrupted(Class<?> owner, String field);

    public static native int openQueue(String name, boolean read);

    public static native void closeQueue(int queue);

    public static native boolean writeQueue(int queue, int value);

    public static native int[] waitForMessage(Class<?> owner, int queue, int sliceMs);
}
