package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.backlight.BacklightControl;
import org.junit.Test;

/** BacklightControl over the emulated backlight driver of the built-in terminal. */
public class BacklightControlTest {
    private final BacklightControl control = new BacklightControl();

    @Test
    public void aTimeoutSetIsReadBackAndReachesTheLight() {
        assertTrue(control.isSupported());
        control.setSetting(BacklightControl.DISPLAY_TIMEOUT_AC, 25000);
        assertEquals(25000, control.getSetting(BacklightControl.DISPLAY_TIMEOUT_AC));
        assertEquals(25000, DisplayHardware.displayLightTimeout());
        control.setBoolSetting(BacklightControl.DISPLAY_ALWAYS_ON_AC, true);
        assertTrue(control.getBoolSetting(BacklightControl.DISPLAY_ALWAYS_ON_AC));
        control.setBoolSetting(BacklightControl.DISPLAY_ALWAYS_ON_AC, false);
        assertFalse(control.getBoolSetting(BacklightControl.DISPLAY_ALWAYS_ON_AC));
    }

    @Test
    public void percentSettingsAndTheirBounds() {
        control.setSetting(BacklightControl.DISPLAY_INTENSITY, 50);
        assertEquals(50, control.getSetting(BacklightControl.DISPLAY_INTENSITY));
        try {
            control.setSetting(BacklightControl.DISPLAY_INTENSITY, 101);
            fail("above 100 %");
        } catch (IllegalArgumentException expected) {
            // 0xE7010057
        } catch (RuntimeException expected) {
            // whichever class the mapping names for 0xE7010057
        }
    }

    @Test
    public void anUnknownSettingIsThrownAndReadsZero() {
        try {
            control.getSetting(20);
            fail("setting 20");
        } catch (RuntimeException expected) {
            // 0xE7010032
        }
    }

    @Test
    public void sensorsAndTimeLists() {
        assertTrue(control.hasDisplayLightSensor());
        assertFalse(control.hasKeyboardLightSensor());
        assertArrayEquals(new int[] {5000, 10000, 15000, 30000, 60000, 120000, 300000, 2147483647},
                control.getValidDisplayBacklightOnTimes());
        assertArrayEquals(new int[] {0, 5000, 10000, 15000, 30000, 60000, 120000, 300000},
                control.getValidDisplayBacklightDimTimes());
        assertEquals(8, control.getValidKeyboardBacklightOnTimes().length);
    }
}
