package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.scanner.ImageCaptureDevice;
import com.solvane.scanner.ImageCaptureSavedEvent;
import com.solvane.scanner.PixeluneImager;
import com.solvane.util.nativeWindows.NativeWindowImpl;
import java.io.File;
import java.nio.file.Files;
import java.util.List;
import java.util.function.Consumer;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The ImageCaptureDevice and PixeluneImager natives on the emulated imager:
 * enumeration, opening by name, picture settings and their range refusals,
 * scanning and trigger capture, image capture into files, disposal and
 * power state.
 */
public class PixeluneImagerTest {
    private static final String DISPOSED = "This object has been disposed and is no longer valid.";
    private static final String CAPTURE_FAILED = "Image capture failed.";
    private static final String INVALID_FILE_NAME = "Invalid file name.";

    private static String deviceName;
    private PixeluneImager imager;

    /** A native window of the test's own making. */
    private static final class TestWindow extends NativeWindowImpl {
        TestWindow(int handle) {
            myNativeWindowHandle = handle;
        }
    }

    @BeforeClass
    public static void terminalHasImager() {
        assertTrue("the emulated terminal has no imager", ScannerHardware.present());
        String[] devices = ImageCaptureDevice.enumerateImageCaptureDevices();
        assertEquals(1, devices.length);
        deviceName = devices[0];
    }

    @Before
    public void setUp() {
        imager = new PixeluneImager(deviceName);
    }

    @After
    public void tearDown() {
        ScannerHardware.clearFaults();
        imager.dispose();
        PixeluneImager any = new PixeluneImager(deviceName);
        any.setPowerState(true);
        any.defaultSettings();
        any.dispose();
    }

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
    public void enumerationNamesTheImagerAsItReportsItself() {
        assertEquals("Pixelune PX-100", deviceName);
        assertArrayEquals(new String[] {deviceName}, ImageCaptureDevice.enumerateImageCaptureDevices());
    }

    @Test
    public void constructorFindsDevicesByExactNameAndOnlyOneDrivesTheImager() {
        assertThrows("The imager device specified was not found.", IllegalArgumentException.class,
                () -> new PixeluneImager("No Such Imager"));
        assertThrows("The imager device specified was not found.", IllegalArgumentException.class,
                () -> new PixeluneImager(deviceName.toUpperCase()));
        assertThrows("Java string supplied was null.", IllegalArgumentException.class,
                () -> new PixeluneImager(null));
        assertThrows("The imager device is being used by another application.", RuntimeException.class,
                () -> new PixeluneImager(deviceName));
        imager.dispose();
        assertTrue(imager.isDisposed());
        imager = new PixeluneImager(deviceName);
        assertFalse(imager.isDisposed());
    }

    @Test
    public void settingsRoundTripWithinTheirRanges() {
        assertTrue(imager.getMinimumHorizontalImageSize() <= imager.getMaximumHorizontalImageSize());
        assertTrue(imager.getMinimumVerticalImageSize() <= imager.getMaximumVerticalImageSize());
        assertTrue(imager.getMaximumSubSamplingFactor() >= 1);
        assertTrue(imager.getMaximumFileSize() > 0);

        imager.setBrightness(77);
        assertEquals(77, imager.getBrightness());
        imager.setContrast(12);
        assertEquals(12, imager.getContrast());
        imager.setExposureTime(100);
        assertEquals(100, imager.getExposureTime());
        imager.setHorizontalImageSize(imager.getMinimumHorizontalImageSize());
        assertEquals(imager.getMinimumHorizontalImageSize(), imager.getHorizontalImageSize());
        imager.setVerticalImageSize(imager.getMaximumVerticalImageSize());
        assertEquals(imager.getMaximumVerticalImageSize(), imager.getVerticalImageSize());
        imager.setSubSamplingFactor(imager.getMaximumSubSamplingFactor());
        assertEquals(imager.getMaximumSubSamplingFactor(), imager.getSubSamplingFactor());
        boolean auto = imager.getAutoExposure();
        imager.setAutoExposure(!auto);
        assertEquals(!auto, imager.getAutoExposure());

        imager.defaultSettings();
        assertNotEquals(77, imager.getBrightness());
    }

    @Test
    public void valuesOutOfRangeAreRefusedWithTheirMessages() {
        int maxH = imager.getMaximumHorizontalImageSize();
        int maxV = imager.getMaximumVerticalImageSize();
        int maxSub = imager.getMaximumSubSamplingFactor();
        Object[][] cases = {
            {"Could not set the brightness. Value out of range.", (Runnable) () -> imager.setBrightness(101)},
            {"Could not set the brightness. Value out of range.", (Runnable) () -> imager.setBrightness(-1)},
            {"Could not set the contrast. Value out of range.", (Runnable) () -> imager.setContrast(1000)},
            {"Could not set the exposure time. Value out of range.", (Runnable) () -> imager.setExposureTime(0)},
            {"Could not set the horizontal image size. Value out of range.",
                (Runnable) () -> imager.setHorizontalImageSize(maxH + 1)},
            {"Could not set the vertical image size. Value out of range.",
                (Runnable) () -> imager.setVerticalImageSize(maxV + 1)},
            {"Could not set the sub-sampling factor. Value out of range.",
                (Runnable) () -> imager.setSubSamplingFactor(maxSub + 1)},
        };
        int brightness = imager.getBrightness();
        for (Object[] c : cases) {
            assertThrows((String) c[0], IllegalArgumentException.class, (Runnable) c[1]);
        }
        assertEquals("a refused value changed nothing", brightness, imager.getBrightness());
    }

    @Test
    public void failedRequestsThrowTheirMessages() {
        ScannerHardware.failNext(true, ScannerHardware.IOCTL_PSD_GET_BRIGHTNESS, 31);
        assertThrows("Could not get the brightness setting.", RuntimeException.class, imager::getBrightness);
        ScannerHardware.failNext(true, ScannerHardware.IOCTL_PSD_DEFAULT_SETTINGS, 31);
        assertThrows("The image capture device settings could not be changed to their default values.",
                RuntimeException.class, imager::defaultSettings);
        ScannerHardware.failNext(true, ScannerHardware.IOCTL_PSD_GET_SCANNING_STATE, 31);
        assertThrows("Failed to get the scanning state on the imager.", RuntimeException.class,
                imager::getImagerScanningState);
        // A short answer is no value.
        ScannerHardware.answerGarbageNext(true, ScannerHardware.IOCTL_PSD_GET_CONTRAST, 0x11, 2);
        assertThrows("Could not get the contrast setting.", RuntimeException.class, imager::getContrast);
    }

    @Test
    public void scanningStateFollowsTheStateValue() {
        imager.setImagerScanningState(1);
        assertTrue(imager.getImagerScanningState());
        assertTrue(ScannerHardware.imagerScanning());
        int offs = ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_SCANNING_OFF);
        // Any value but 1 is off.
        imager.setImagerScanningState(2);
        assertFalse(imager.getImagerScanningState());
        assertEquals(offs + 1, ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_SCANNING_OFF));
    }

    @Test
    public void triggerCaptureGoesToTheWindowInTheObjectsHandleField() {
        int window = ScannerHardware.createWindow();
        assertNotEquals(0, window);
        try {
            imager.setTriggerEventCaptureState(new TestWindow(window), 1);
            assertEquals(window, ScannerHardware.imagerTriggerWindow());
            imager.setTriggerEventCaptureState(null, 0);
            assertEquals(0, ScannerHardware.imagerTriggerWindow());
            assertThrows("Could not change the trigger capture state on the imager.", IllegalArgumentException.class,
                    () -> imager.setTriggerEventCaptureState(null, 1));
            // A window that is not there: the driver refuses it.
            assertThrows("Could not change the trigger capture state on the imager.", RuntimeException.class,
                    () -> imager.setTriggerEventCaptureState(new TestWindow(0x7FFF0001), 1));
        } finally {
            ScannerHardware.destroyWindow(window);
        }
    }

    @Test
    public void captureWritesTheImageUnderTheFilesNameOnly() throws Exception {
        File requested = new File("/some/other/folder/shot.pgm");
        ImageCaptureSavedEvent event = imager.captureImage(requested);
        assertSame(imager, event.getSource());
        File saved = event.getFile();
        assertEquals("shot.pgm", saved.getName());
        assertEquals(new File(ScannerHardware.imagerFolder()).getCanonicalPath(),
                saved.getParentFile().getCanonicalPath());
        assertTrue(saved.isFile());
        assertTrue(Files.size(saved.toPath()) > 0);
        assertFalse(requested.exists());
    }

    @Test
    public void captureLastValidImageReturnsTheSavedFile() {
        // The engine decodes a bar code; its picture is the last valid one.
        ScannerHardware.scan(11, "4006381333931");
        File saved = imager.captureLastValidImage(new File("last.pgm"));
        assertEquals("last.pgm", saved.getName());
        assertTrue(saved.isFile());
    }

    @Test
    public void captureRefusesNamesThatWouldLeaveTheImageFolder() {
        int before = ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_CAPTURE_IMAGE)
                + ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE);
        File[] bad = {
            new File(""),
            new File("."),
            new File(".."),
            new File("/"),
            new File("dir/.."),
            new File("..\\..\\escape.pgm"),
            new File("evil\\name.pgm"),
            new File("cut\u0000short.pgm"),
            null,
        };
        for (File file : bad) {
            assertThrows(INVALID_FILE_NAME, IllegalArgumentException.class, () -> imager.captureImage(file));
            assertThrows(INVALID_FILE_NAME, IllegalArgumentException.class, () -> imager.captureLastValidImage(file));
        }
        int after = ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_CAPTURE_IMAGE)
                + ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE);
        assertEquals("a refused name reached the driver", before, after);
    }

    @Test
    public void failedCaptureThrows() {
        ScannerHardware.failNext(true, ScannerHardware.IOCTL_PSD_CAPTURE_IMAGE, 31);
        assertThrows(CAPTURE_FAILED, RuntimeException.class, () -> imager.captureImage(new File("x.pgm")));
        ScannerHardware.failNext(true, ScannerHardware.IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE, 31);
        assertThrows(CAPTURE_FAILED, RuntimeException.class, () -> imager.captureLastValidImage(new File("x.pgm")));
        // A powered-off imager captures nothing.
        imager.setPowerState(false);
        assertThrows(CAPTURE_FAILED, RuntimeException.class, () -> imager.captureImage(new File("off.pgm")));
    }

    @Test
    public void powerStateGoesThroughTheImagerInstance() {
        imager.setPowerState(false);
        assertFalse(imager.getPowerState());
        assertFalse(ScannerHardware.imagerPowered());
        imager.setPowerState(true);
        assertTrue(imager.getPowerState());
        assertTrue(ScannerHardware.imagerPowered());
        // The failure is the platform's error, thrown by its mapping.
        ScannerHardware.failNext(true, ScannerHardware.IOCTL_PSD_GET_POWER_STATE, 31);
        try {
            imager.getPowerState();
            fail("nothing thrown");
        } catch (Exception e) {
            assertTrue(e.getMessage(), e.getMessage().length() > 0);
        }
    }

    @Test
    public void disposedObjectRefusesEveryHandleOperationWithoutTheDriver() {
        imager.dispose();
        imager.dispose();  // twice is fine
        File file = new File("never.pgm");
        NativeWindowImpl window = new TestWindow(1);
        List<Consumer<PixeluneImager>> calls = List.of(
            PixeluneImager::defaultSettings,
            PixeluneImager::getBrightness,
            i -> i.setBrightness(1),
            PixeluneImager::getContrast,
            i -> i.setContrast(1),
            PixeluneImager::getExposureTime,
            i -> i.setExposureTime(1),
            PixeluneImager::getAutoExposure,
            i -> i.setAutoExposure(true),
            PixeluneImager::getHorizontalImageSize,
            PixeluneImager::getMaximumHorizontalImageSize,
            PixeluneImager::getMinimumHorizontalImageSize,
            i -> i.setHorizontalImageSize(100),
            PixeluneImager::getVerticalImageSize,
            PixeluneImager::getMaximumVerticalImageSize,
            PixeluneImager::getMinimumVerticalImageSize,
            i -> i.setVerticalImageSize(100),
            PixeluneImager::getSubSamplingFactor,
            PixeluneImager::getMaximumSubSamplingFactor,
            i -> i.setSubSamplingFactor(1),
            PixeluneImager::getMaximumFileSize,
            PixeluneImager::getImagerScanningState,
            i -> i.setImagerScanningState(1),
            i -> i.setTriggerEventCaptureState(window, 1),
            i -> i.captureImage(file),
            i -> i.captureLastValidImage(file));
        int before = ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_GET_BRIGHTNESS);
        for (Consumer<PixeluneImager> call : calls) {
            assertThrows(DISPOSED, RuntimeException.class, () -> call.accept(imager));
        }
        assertEquals(before, ScannerHardware.requestCount(true, ScannerHardware.IOCTL_PSD_GET_BRIGHTNESS));
        // Power goes through the process-wide imager, not the object's handle.
        assertTrue(imager.getPowerState());
        // Another object can drive the imager now.
        PixeluneImager next = new PixeluneImager(deviceName);
        next.dispose();
    }
}
