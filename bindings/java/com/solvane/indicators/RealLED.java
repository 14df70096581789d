package com.solvane.indicators;

/**
 * One LED of the terminal, by its number. Colours are the numbers of
 * {@link #UNLIT} and on; names come from the LED driver.
 *
 * <p>Ownership is advisory: two applications that both take an LED before
 * lighting it do not fight over it, but lighting does not look at it.
 */
public class RealLED {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int UNLIT = 1;
    public static final int RED = 2;
    public static final int GREEN = 3;
    public static final int YELLOW = 4;
    public static final int ORANGE = 5;
    public static final int BLUE = 6;

    // Read by the natives.
    private final int ledNumber;

    public RealLED(int ledNumber) {
        this.ledNumber = ledNumber;
    }

    public int getLedNumber() {
        return ledNumber;
    }

    /** Whether the terminal has LEDs at all. */
    public native boolean deviceHasLEDs();

    /** The names of the terminal's LEDs, in number order. */
    public native String[] enumerateLEDs();

    public native int getComponentCount();

    public native String[] getAvailableComponentColours();

    public native String[] getAvailableColours();

    public native String getDefaultOnColour();

    public native String getDefaultOffColour();

    /** Lights this LED in a colour; the driver's answer is not reported. */
    public native void setLED(int colour);

    /** Takes LED {@code index} for this application (RuntimeException when another holds it). */
    public native void takeLEDOwnership(int index);

    /** Gives LED {@code index} back. */
    public native void releaseLEDOwnership(int index);

    /** Takes this LED. */
    public void takeOwnership() {
        takeLEDOwnership(ledNumber);
    }

    /** Gives this LED back. */
    public void releaseOwnership() {
        releaseLEDOwnership(ledNumber);
    }
}
