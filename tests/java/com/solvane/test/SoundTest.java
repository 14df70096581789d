package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.sound.Beeper;
import com.solvane.sound.WaveSound;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import org.junit.After;
import org.junit.Test;

/** Beeper and WaveSound on the built-in terminal (a beeper, an audio output). */
public class SoundTest {
    @After
    public void tearDown() {
        SoundHardware.setAudioOutput(true);
        WaveSound.stopRepeatingWave();
        WaveSound.stopWave();
    }

    /** A RIFF WAVE image of {@code ms} ms of an 8 kHz 16-bit 1 kHz square wave. */
    static byte[] wave(int ms) {
        int samples = ms * 8;
        ByteBuffer b = ByteBuffer.allocate(44 + samples * 2).order(ByteOrder.LITTLE_ENDIAN);
        b.put("RIFF".getBytes()).putInt(36 + samples * 2).put("WAVEfmt ".getBytes()).putInt(16);
        b.putShort((short) 1).putShort((short) 1).putInt(8000).putInt(16000).putShort((short) 2).putShort((short) 16);
        b.put("data".getBytes()).putInt(samples * 2);
        for (int i = 0; i < samples; i++) b.putShort((short) ((i % 8) < 4 ? 1000 : -1000));
        return b.array();
    }

    static <T extends Throwable> T expect(Class<T> type, Runnable r) {
        try {
            r.run();
        } catch (Throwable t) {
            if (type.isInstance(t) && t.getClass() == type) return type.cast(t);
            throw new AssertionError("expected " + type.getName() + ", got " + t, t);
        }
        fail("expected " + type.getName());
        return null;
    }

    @Test
    public void theBeeperGetsClampedTonesAndBadArgumentsThrow() {
        assertTrue(Beeper.hasBeeper());
        int before = SoundHardware.beeperTones().length;
        Beeper.playTone(5000, 10000, 0);
        int[] tones = SoundHardware.beeperTones();
        assertArrayEquals(new int[] {3000, 2000}, Arrays.copyOfRange(tones, before, before + 2));
        assertEquals("Frequency out of range (must be between 20-20000).",
                expect(IllegalArgumentException.class, () -> Beeper.playTone(19, 100, 50)).getMessage());
        assertEquals("Volume out of range (must be between 0-100).",
                expect(IllegalArgumentException.class, () -> Beeper.playTone(1000, 100, -1)).getMessage());
        assertEquals("Duration out of range (must be at least 1).",
                expect(IllegalArgumentException.class, () -> Beeper.playTone(1000, 0, 50)).getMessage());
    }

    @Test
    public void waveDataPlaysSynchronouslyAsynchronouslyAndInALoop() {
        byte[] data = wave(60);
        long start = System.nanoTime();
        WaveSound.playWaveData(data, 4); // bit 2 alone: once, synchronously
        assertTrue((System.nanoTime() - start) / 1_000_000 >= 55);
        assertEquals("PlaySound:memory", SoundHardware.newestSource());

        int first = SoundHardware.newestSequence();
        start = System.nanoTime();
        WaveSound.playWaveData(wave(40), 5); // asynchronously, over and over
        Arrays.fill(data, (byte) 0); // the native played a copy
        assertTrue((System.nanoTime() - start) / 1_000_000 < 40);
        assertTrue("loops", SoundHardware.waitPlayed(first + 3, 5000));
        WaveSound.stopWave();

        assertEquals("No wave file data supplied.",
                expect(IllegalArgumentException.class, () -> WaveSound.playWaveData(null, 0)).getMessage());
        byte[] cut = Arrays.copyOf(wave(60), 100); // its RIFF size reaches past the array
        assertEquals("Could not play the specified wave file.",
                expect(RuntimeException.class, () -> WaveSound.playWaveData(cut, 0)).getMessage());
    }

    @Test
    public void filesEventsAndTheRepeatingWave() throws Exception {
        Path temp = Paths.get(System.getenv("VSL_TERMINAL"), "files", "Temp");
        Files.createDirectories(temp);
        Files.write(temp.resolve("tick.wav"), wave(20));
        WaveSound.playWaveFile("\\Temp\\tick.wav", 0);
        assertEquals("PlaySound:\\Temp\\tick.wav", SoundHardware.newestSource());
        WaveSound.playWaveSystem("NoSuchEvent", 0);
        assertEquals("PlaySound:Default", SoundHardware.newestSource());
        assertEquals("No filename specified.",
                expect(IllegalArgumentException.class, () -> WaveSound.playWaveFile(null, 0)).getMessage());
        assertEquals("No system event specified.",
                expect(IllegalArgumentException.class, () -> WaveSound.playWaveSystem(null, 1)).getMessage());

        int first = SoundHardware.newestSequence();
        WaveSound.playRepeatingWave("\\Temp\\tick.wav", 30);
        assertTrue(SoundHardware.waitPlayed(first + 3, 5000));
        WaveSound.stopRepeatingWave();
        IllegalArgumentException bad =
                expect(IllegalArgumentException.class, () -> WaveSound.playRepeatingWave(null, 10));
        assertEquals("Message:Bad Parameter (87) Source:Proprietary WinCE function in VslSdkCommon.dll",
                bad.getMessage());
        expect(IllegalArgumentException.class, () -> WaveSound.playRepeatingWave("\\Temp\\missing.wav", 10));
    }

    @Test
    public void theVolumeIsStoredAndReadBack() {
        WaveSound.setVolume(50);
        assertEquals(0x7FFF7FFFL, SoundHardware.storedVolume());
        assertEquals(49, WaveSound.getVolume());
        WaveSound.setVolume(100);
        assertEquals(0xFFFFFFFFL, SoundHardware.storedVolume());
        assertEquals(100, WaveSound.getVolume());
        for (int bad : new int[] {101, -1}) {
            assertEquals("Invalid volume specified. The volume must be a value between 0 and 100.",
                    expect(IllegalArgumentException.class, () -> WaveSound.setVolume(bad)).getMessage());
        }
    }

    @Test
    public void withoutAnAudioOutputOnlyTheRepeatingWaveAnswers() {
        SoundHardware.setAudioOutput(false);
        String text = "This operation is not supported on this device.";
        assertEquals(text, expect(RuntimeException.class, () -> WaveSound.playWaveData(wave(10), 0)).getMessage());
        assertEquals(text, expect(RuntimeException.class, () -> WaveSound.playWaveFile("x", 0)).getMessage());
        assertEquals(text, expect(RuntimeException.class, WaveSound::stopWave).getMessage());
        assertEquals(text, expect(RuntimeException.class, () -> WaveSound.setVolume(5)).getMessage());
        try {
            WaveSound.getVolume();
            fail();
        } catch (RuntimeException e) {
            assertEquals(text, e.getMessage());
        }
        WaveSound.stopRepeatingWave();
    }
}
