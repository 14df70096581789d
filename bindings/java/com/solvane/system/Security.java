package com.solvane.system;

import com.solvane.util.nativeWindows.NativeWindowImpl;

/**
 * The terminal's security level (1, 2 or 4), protected by passwords: read
 * it, change it, open the security service's dialogs, and have a native
 * window told of each change.
 *
 * <p>Every method throws a RuntimeException "The Security API is not
 * available on this device." while the security service is not ready.
 * A registered window receives message {@link #CHANGE_MESSAGE} with wParam
 * the new level and lParam the level before.
 */
public final class Security {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int LEVEL_1 = 1;
    public static final int LEVEL_2 = 2;
    public static final int LEVEL_4 = 4;

    /** The message a registered native window receives on each change. */
    public static final int CHANGE_MESSAGE = 0xCCCC;

    private Security() {
    }

    /** The current level. */
    public static int getSecurityLevel() {
        return getSecurityLevelNative();
    }

    /**
     * Changes the level; the password is the one of the new level. Throws an
     * IllegalArgumentException when it is refused (a wrong password, or a
     * value that is no level).
     */
    public static void setSecurityLevel(int level, String password) {
        setSecurityLevelNative(level, password);
    }

    /** Opens the configuration dialog; returns once it has closed. */
    public static void showConfigDialog() {
        showConfigDialogNative();
    }

    /** Opens the change dialog; returns once it has closed. */
    public static void showChangeDialog() {
        showChangeDialogNative();
    }

    private static native int getSecurityLevelNative();

    private static native void setSecurityLevelNative(int level, String password);

    private static native void showConfigDialogNative();

    private static native void showChangeDialogNative();

    /** The window receives {@link #CHANGE_MESSAGE} on each change of the level. */
    public static native void registerNativeWindowForEvents(NativeWindowImpl window);

    public static native void deregisterNativeWindowForEvents(NativeWindowImpl window);
}
