package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.indicators.RealLED;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.Test;

/** RealLED on the built-in terminal's two per-LED LEDs. */
public class RealLEDTest {
    @Test
    public void describesTheLedsWithTheDriversColourNames() {
        RealLED charge = new RealLED(1);
        assertTrue(charge.deviceHasLEDs());
        assertArrayEquals(new String[] {"Good Read", "Charge"}, charge.enumerateLEDs());
        assertEquals(2, charge.getComponentCount());
        assertArrayEquals(new String[] {"Red", "Green"}, charge.getAvailableComponentColours());
        assertArrayEquals(new String[] {"Red", "Green", "Orange"}, charge.getAvailableColours());
        assertEquals("Orange", charge.getDefaultOnColour());
        assertEquals("Unlit", charge.getDefaultOffColour());
        charge.setLED(RealLED.ORANGE);
        assertEquals(RealLED.ORANGE, SoundHardware.ledColour(1));
        charge.setLED(RealLED.UNLIT);
        assertEquals(RealLED.UNLIT, SoundHardware.ledColour(1));
    }

    @Test
    public void aNumberOutsideTheLedsIsRefused() {
        RealLED none = new RealLED(7);
        try {
            none.getAvailableColours();
            fail();
        } catch (IllegalArgumentException e) {
            assertEquals("The LED number is outside the LEDs of this device.", e.getMessage());
        }
        try {
            new RealLED(-1).getDefaultOnColour();
            fail();
        } catch (IllegalArgumentException expected) {
        }
        none.takeLEDOwnership(7); // takes nothing
        none.releaseLEDOwnership(7);
    }

    @Test
    public void ownershipIsOneHolderAtATime() throws Exception {
        RealLED good = new RealLED(0);
        new RealLED(1).releaseLEDOwnership(1); // never taken: nothing happens
        good.takeOwnership();
        good.takeOwnership(); // held here already
        AtomicReference<String> other = new AtomicReference<>("not run");
        Thread second = new Thread(() -> {
            try {
                new RealLED(0).takeOwnership();
                other.set("taken");
            } catch (RuntimeException e) {
                other.set(e.getMessage());
            }
        });
        second.start();
        second.join();
        assertEquals("LED is owned by another process.", other.get());
        good.releaseOwnership();
        Thread third = new Thread(() -> {
            new RealLED(0).takeOwnership();
            other.set("taken");
            new RealLED(0).releaseOwnership();
        });
        third.start();
        third.join();
        assertEquals("taken", other.get());
        assertFalse(other.get().isEmpty());
    }
}
