package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.scanner.Scanner;
import org.junit.Test;

/**
 * The Scanner natives on a terminal whose scan-control driver is gone. Runs
 * in a virtual machine of its own: the driver is taken away and given back.
 */
public class ScannerAbsentTest {
    private static final String NOT_SUPPORTED = "The requested operation is not supported by this device";

    private static void assertThrows(String message, Class<? extends Throwable> type, Runnable call) {
        try {
            call.run();
        } catch (Throwable t) {
            assertEquals("exception class for \"" + message + "\"", type, t.getClass());
            assertEquals(message, t.getMessage());
            return;
        }
        fail("nothing thrown; expected " + type.getName() + ": " + message);
    }

    @Test
    public void terminalWithoutScannerRefusesEveryOperation() {
        assertTrue(ScannerHardware.setScanControlPresent(false));
        try {
            assertFalse(Scanner.isSupported());
            // Nothing to deliver: initialize succeeds and does nothing.
            assertTrue(Scanner.initialize());
            Scanner.cleanup();
            Runnable[] calls = {
                Scanner::scan,
                Scanner::isScannerEnabled,
                () -> Scanner.setScannerEnabled(true),
                Scanner::applySettingChanges,
                () -> Scanner.getIntegerSetting("ScanTimeout"),
                () -> Scanner.setIntegerSetting("ScanTimeout", 1),
                Scanner::enumerateScannerSettings,
                Scanner::isScannerPresent,
                Scanner::getInternalScannerType,
                Scanner::getExternalScannerType,
            };
            for (Runnable call : calls) {
                assertThrows(NOT_SUPPORTED, RuntimeException.class, call);
            }
        } finally {
            assertTrue(ScannerHardware.setScanControlPresent(true));
        }
        assertTrue(Scanner.isSupported());
        assertEquals(0, ScannerHardware.windowCount());
    }
}
