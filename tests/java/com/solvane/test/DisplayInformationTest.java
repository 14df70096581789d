package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.solvane.display.DisplayInformation;
import java.util.Properties;
import org.junit.Test;

/** DisplayInformation over the built-in terminal's screen and touch panel. */
public class DisplayInformationTest {
    private final DisplayInformation info = new DisplayInformation();

    @Test
    public void propertiesOfTheScreen() {
        Properties p = info.getDisplayProperties();
        assertEquals(8, p.size());
        assertEquals("Transreflective", p.getProperty("Display Type"));
        assertEquals("43", p.getProperty("Physical Width"));
        assertEquals("True", p.getProperty("Colour Display"));
        assertEquals("True", p.getProperty("Touch Screen Installed"));
        assertEquals("-1", p.getProperty("Maximum Colours"));
        assertTrue(info.isColourDisplay());
        assertEquals(-1, info.getMaximumDisplayColours());
    }

    @Test
    public void disablingTouchReachesThePanel() {
        assertTrue(info.getTouchScreenInstalled());
        info.setTouchScreenEnabled(false);
        assertFalse(DisplayHardware.touchEnabled());
        assertFalse(info.isTouchScreen());
        assertFalse(info.getTouchScreenEnabled());
        assertTrue("installed stays installed", info.getTouchScreenInstalled());
        info.setTouchScreenEnabled(true);
        assertTrue(DisplayHardware.touchEnabled());
        assertTrue(info.getTouchScreenEnabled());
    }
}
