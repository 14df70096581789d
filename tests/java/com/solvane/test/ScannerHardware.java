package com.solvane.test;

/** Plays the emulated terminal's scanner and imager (test-only natives). */
public final class ScannerHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    // What playing an event did (the emulator's scan statuses, in order).
    public static final int QUEUED = 0;
    public static final int DISABLED = 1;
    public static final int NO_WINDOW = 2;
    public static final int TOO_LONG = 3;
    public static final int BAD_SYMBOLOGY = 4;
    public static final int SYMBOLOGY_DISABLED = 5;

    // Scan-control requests.
    public static final int IOCTL_SCS_REGISTER = 0x01042903;
    public static final int IOCTL_SCS_DISABLE = 0x0104290B;
    public static final int IOCTL_SCS_ENABLE = 0x0104290F;
    public static final int IOCTL_SCS_IS_ENABLED = 0x01042913;
    public static final int IOCTL_SCS_SOFT_SCAN = 0x01042917;
    public static final int IOCTL_SCS_GET_SETTING_COUNT = 0x0104291B;
    public static final int IOCTL_SCS_GET_SETTING_KEY = 0x0104291F;
    public static final int IOCTL_SCS_GET_SETTING_VALUE = 0x01042923;
    public static final int IOCTL_SCS_SET_SETTING_VALUE = 0x01042927;
    public static final int IOCTL_SCS_RELOAD_SETTINGS = 0x0104292B;
    public static final int IOCTL_SCS_GET_SYMBOLOGY_NAME = 0x01042947;

    // Imager requests.
    public static final int IOCTL_PSD_CAPTURE_IMAGE = 0x80052003;
    public static final int IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE = 0x80052007;
    public static final int IOCTL_PSD_DEFAULT_SETTINGS = 0x8005200F;
    public static final int IOCTL_PSD_GET_BRIGHTNESS = 0x8005201B;
    public static final int IOCTL_PSD_GET_CONTRAST = 0x80052013;
    public static final int IOCTL_PSD_SCANNING_OFF = 0x00192887;
    public static final int IOCTL_PSD_SCANNING_ON = 0x0019288B;
    public static final int IOCTL_PSD_GET_SCANNING_STATE = 0x00192893;
    public static final int IOCTL_PSD_TRIGGER_CAPTURE_ON = 0x80052057;
    public static final int IOCTL_PSD_GET_POWER_STATE = 0x8005208F;

    private ScannerHardware() {
    }

    /** Whether the booted terminal has the scanner and the imager. */
    public static native boolean present();

    public static native int scan(int symbology, String data);

    /** Raw bytes, one character per byte, as the engine hands them out. */
    public static native int scanBytes(int symbology, byte[] data);

    public static native int scanFailed(int reason);

    public static native int trigger(boolean active);

    public static native int singleClick();

    public static native int doubleClick(char character);

    public static native void queueSoftScanCode(int symbology, String data);

    public static native boolean softScanInProgress();

    public static native boolean enabled();

    /** Windows registered with the scan-control driver. */
    public static native int windowCount();

    /** The value the scanner uses, -1 for an unknown key. */
    public static native long activeSetting(String key);

    public static native boolean waitDelivered(int timeoutMs);

    public static native int maxBarcodeChars();

    public static native void failNext(boolean imager, int code, int lastError);

    /** Lets `skip` requests of the code pass, then fails the next one. */
    public static native void failNth(boolean imager, int code, int skip, int lastError);

    public static native void answerGarbageNext(boolean imager, int code, int pattern, int reportedSize);

    public static native void clearFaults();

    public static native int requestCount(boolean imager, int code);

    public static native boolean setScanControlPresent(boolean present);

    public static native boolean imagerPowered();

    public static native boolean imagerScanning();

    public static native int imagerTriggerWindow();

    public static native String imagerFolder();

    /** A hidden host window owned by the calling thread. */
    public static native int createWindow();

    public static native void destroyWindow(int window);
}
