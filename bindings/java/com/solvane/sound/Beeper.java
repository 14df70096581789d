package com.solvane.sound;

/**
 * The terminal's beeper. A terminal without a beeper driver plays the tone
 * as a square wave on its audio output.
 */
public final class Beeper {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private Beeper() {}

    /** Whether the terminal has a beeper driver. */
    public static native boolean hasBeeper();

    /**
     * Sounds a tone and returns as soon as it was handed on.
     *
     * @param frequency hertz, 20 to 20000
     * @param duration milliseconds, at least 1
     * @param volume 0 to 100 (used by the square wave only)
     * @throws IllegalArgumentException for an argument out of range
     * @throws RuntimeException when the tone could not be played
     */
    public static native void playTone(int frequency, int duration, int volume);
}
