package com.solvane.test;

/** The emulated security service, and a native window that records its messages (test-only natives). */
public final class SecurityHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private SecurityHardware() {
    }

    public static native boolean present();

    public static native void setReady(boolean ready);

    /** Changes the level as the terminal's user would. */
    public static native void setLevel(int level);

    public static native int level();

    /** The level's password (empty: none). */
    public static native boolean setPassword(int level, String password);

    public static native boolean waitForDialog(int timeoutMs);

    public static native boolean answerDialog(int level);

    public static native boolean cancelDialog();

    /** A new native window on a thread of its own; its handle. */
    public static native int openWindow();

    public static native void closeWindow();

    /** (new level, level before) of each 0xCCCC message the window got, once {@code count} arrived or the time ran out. */
    public static native int[] messages(int count, int timeoutMs);
}
