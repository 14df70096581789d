package com.solvane.display;

import java.util.Properties;

/** What the terminal's display is, and its touch screen. */
public class DisplayInformation {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public native boolean isColourDisplay();

    /** The colours the display shows at once; -1 above 8 bits per pixel. */
    public native int getMaximumDisplayColours();

    /** Whether a touch panel is fitted. */
    public native boolean getTouchScreenInstalled();

    /** Whether a touch panel is fitted and enabled. */
    public native boolean isTouchScreen();

    /** The same as {@link #isTouchScreen()}. */
    public native boolean getTouchScreenEnabled();

    public native void setTouchScreenEnabled(boolean enabled);

    /**
     * "Display Type", "Physical Width", "Physical Height", "Colour Display",
     * "Touch Screen Installed", "Width in Pixels", "Height in Pixels" and
     * "Maximum Colours"; numbers in decimal, flags "True" or "False".
     */
    public native Properties getDisplayProperties();
}
