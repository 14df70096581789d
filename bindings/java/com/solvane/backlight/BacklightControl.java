package com.solvane.backlight;

/**
 * The display and keyboard backlights' settings: always-on switches, dim and
 * on timeouts (milliseconds), intensities and light-sensor thresholds
 * (percent), by the setting ids below. The backlight driver answers first;
 * without it the control panel's settings are used.
 *
 * <p>Failures are thrown as the exception the library's result code names.
 */
public class BacklightControl {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int DISPLAY_ALWAYS_ON_AC = 0;
    public static final int DISPLAY_ALWAYS_ON_BATTERY = 1;
    public static final int KEYBOARD_ALWAYS_ON_AC = 2;
    public static final int KEYBOARD_ALWAYS_ON_BATTERY = 3;
    public static final int DISPLAY_DIM_TIMEOUT = 4;
    public static final int KEYBOARD_DIM_TIMEOUT = 6;
    public static final int DISPLAY_INTENSITY = 8;
    public static final int KEYBOARD_INTENSITY = 10;
    public static final int DISPLAY_TIMEOUT_AC = 12;
    public static final int DISPLAY_TIMEOUT_BATTERY = 13;
    public static final int KEYBOARD_TIMEOUT_AC = 14;
    public static final int KEYBOARD_TIMEOUT_BATTERY = 15;
    public static final int DISPLAY_THRESHOLD = 16;
    public static final int KEYBOARD_THRESHOLD = 18;

    /** A timeout that never ends: the light stays on. */
    public static final int ALWAYS_ON = 0x7FFFFFFF;

    public native boolean isSupported();

    /** The setting's value; 0 after a failure, which is thrown. */
    public native int getSetting(int setting);

    public native void setSetting(int setting, int value);

    public native boolean getBoolSetting(int setting);

    public native void setBoolSetting(int setting, boolean value);

    public native boolean hasDisplayLightSensor();

    public native boolean hasKeyboardLightSensor();

    /** The display dim times a control panel offers, in milliseconds. */
    public native int[] getValidDisplayBacklightDimTimes();

    /** The display on times, in milliseconds; the last is {@link #ALWAYS_ON}. */
    public native int[] getValidDisplayBacklightOnTimes();

    /** The keyboard on times, in milliseconds; the last is {@link #ALWAYS_ON}. */
    public native int[] getValidKeyboardBacklightOnTimes();
}
