package com.solvane.ras;

import com.solvane.util.nativeWindows.NativeWindowImpl;

/**
 * Dial-up phonebook entries, dialling and connections. Every failure is an
 * exception; dial returns the platform's dial result (0 on success).
 */
public final class RasNativeImpl {
    /** The message a dialling window receives per state: wParam the state, lParam the error. */
    public static final int WM_RASDIALEVENT = 0xCCCD;
    public static final int RASCS_CONNECTED = 0x2000;
    public static final int RASCS_DISCONNECTED = 0x2001;

    static {
        System.loadLibrary("VslSdkCommon");
    }

    private RasNativeImpl() {
    }

    /**
     * Dials the entry. With a window, returns at once and the window receives
     * WM_RASDIALEVENT for each state; without one, returns when dialling ended.
     */
    public static native int dial(RasDialParams params, NativeWindowImpl window);

    public static native void hangUp(String entry);

    public static native int getConnectionState(String entry);

    public static native int getErrorState(String entry);

    public static native String[] enumerateEntries();

    public static native RasDevice[] enumerateDevices();

    public static native RasEntryProperties getEntryProperties(String entry);

    public static native void addEntry(String entry, RasEntryProperties properties);

    public static native void setEntryProperties(String entry, RasEntryProperties properties);

    public static native void removeEntry(String entry);
}
