package com.solvane.system;

/**
 * A switchable peripheral by its type: 1 the Bluetooth radio, 2 the GSM
 * radio, 3 and 4 the PC card sockets, 5 the SD/MMC slot.
 */
public class PeripheralDevice {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int BLUETOOTH = 1;
    public static final int GSM = 2;
    public static final int PCMCIA_SLOT0 = 3;
    public static final int PCMCIA_SLOT1 = 4;
    public static final int SDMMC = 5;

    /** Setting 0: the power of types 1, 3, 4 and 5. */
    public static final int SETTING_POWER = 0;
    /** Setting 1: the GSM radio's 32-bit setting. */
    public static final int SETTING_GSM = 1;

    protected PeripheralDevice() {
    }

    /**
     * Reads (get 1) or writes (any other get) a boolean setting; the value
     * afterwards. A failure throws the exception its result code names.
     */
    public static native boolean boolSetting(int type, int get, int settingId, boolean value);

    /** Reads (get non-zero) or writes a 32-bit setting; the value afterwards. */
    public static native int setting(int type, int get, int settingId, int value);
}
