package com.solvane.scanner;

import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * The terminal's bar-code scanner: soft scans, the enabled state, the
 * scanner's named integer settings, scanner detection, and its events.
 *
 * <p>Call {@link #initialize()} to start event delivery and {@link #cleanup()}
 * to end it; events reach the listeners added with
 * {@link #addScannerEventListener} on the scanner's own event thread. Every
 * method but {@link #isSupported()}, {@link #initialize()} and
 * {@link #cleanup()} throws a RuntimeException on a terminal without a scanner.
 */
public final class Scanner {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private static final List<ScannerEventListener> listeners = new CopyOnWriteArrayList<>();

    private Scanner() {
    }

    public static void addScannerEventListener(ScannerEventListener listener) {
        if (listener == null) {
            throw new IllegalArgumentException("The listener cannot be null.");
        }
        listeners.add(listener);
    }

    public static void removeScannerEventListener(ScannerEventListener listener) {
        listeners.remove(listener);
    }

    // Called by the native library on the scanner's event thread.
    private static void onScannerEvent(ScannerEvent event) {
        for (ScannerEventListener listener : listeners) {
            listener.onScannerEvent(event);
        }
    }

    /** Whether the terminal has the scan-control service. */
    public static native boolean isSupported();

    /**
     * Starts event delivery; true when it runs (or when the terminal has no
     * scanner, which has no events). A second call while delivery runs does
     * nothing and returns true.
     */
    public static native boolean initialize();

    /** Ends event delivery and waits until it has ended; from a listener, it ends once the listener returns. */
    public static native void cleanup();

    /** Fires a soft scan; nothing happens while the scanner is busy scanning. */
    public static native void scan();

    public static native boolean isScannerEnabled();

    public static native void setScannerEnabled(boolean enabled);

    /** The scanner takes over the settings set since. */
    public static native void applySettingChanges();

    public static native int getIntegerSetting(String name);

    /** Takes effect after {@link #applySettingChanges()}. */
    public static native void setIntegerSetting(String name, int value);

    public static native String[] enumerateScannerSettings();

    public static native boolean isScannerPresent();

    public static native String getInternalScannerType();

    public static native String getExternalScannerType();
}
