package com.solvane.test;

/** What the emulated beeper, audio output and LEDs did (test-only natives). */
public final class SoundHardware {
    static {
        System.loadLibrary("vsljavatest");
    }

    private SoundHardware() {}

    /** Frequency and duration of each tone the beeper sounded, in pairs. */
    public static native int[] beeperTones();

    /** The sequence of the newest sound in the host's capture (0: none). */
    public static native int newestSequence();

    /** The source of the newest sound in the capture ("PlaySound:memory", "beeper", ...). */
    public static native String newestSource();

    /** Waits until a sound with at least this sequence has ended. */
    public static native boolean waitPlayed(int sequence, int timeoutMs);

    public static native void setAudioOutput(boolean present);

    /** HKCU\ControlPanel\Volume "Volume", or -1. */
    public static native long storedVolume();

    /** The colour LED {@code index} shows now, or -1. */
    public static native int ledColour(int index);
}
