package com.solvane.sound;

/**
 * Wave sounds on the terminal's audio output: wave files, wave data in
 * memory and system sound events, a wave file repeated with a pause, and
 * the audio volume. Every method but the two repeating-wave ones throws a
 * RuntimeException on a terminal without an audio output.
 */
public final class WaveSound {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    /** Flag: return at once and play on (else the call returns when the sound ended). */
    public static final int ASYNC = 0x1;
    /** Flag, with {@link #ASYNC}: play over and over until stopped. */
    public static final int LOOP = 0x4;

    private WaveSound() {}

    /** Plays a wave file of the terminal. */
    public static native void playWaveFile(String fileName, int flags);

    /** Plays a RIFF WAVE image (the data is copied). */
    public static native void playWaveData(byte[] data, int flags);

    /** Plays a system sound event ("SystemAsterisk", ...). */
    public static native void playWaveSystem(String eventName, int flags);

    /** Stops the sound that plays. */
    public static native void stopWave();

    /** The audio volume, 0 to 100. */
    public static native int getVolume();

    /** Sets the audio volume, 0 to 100, and stores it for the control panel. */
    public static native void setVolume(int volume);

    /** Plays the wave file, waits {@code interval} ms, plays it again, until stopped. */
    public static native void playRepeatingWave(String fileName, int interval);

    /** Stops the repeating wave and the sound now playing. */
    public static native void stopRepeatingWave();
}
