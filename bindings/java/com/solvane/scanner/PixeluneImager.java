package com.solvane.scanner;

import com.solvane.util.nativeWindows.NativeWindowImpl;
import java.io.File;

/**
 * The terminal's imager, driven on a handle of its own from construction to
 * {@link #dispose()}. Only one object (one application) can drive the imager
 * at a time. A disposed object throws a RuntimeException from every method
 * except the power state ones, which go through the process-wide imager.
 */
public class PixeluneImager extends ImageCaptureDevice {
    /** Trigger capture and imager scanning: on. */
    public static final int STATE_ON = 1;
    /** Trigger capture and imager scanning: off. */
    public static final int STATE_OFF = 0;

    // The device handle, read by the native library; 0 once disposed.
    private int myDeviceHandle;

    /**
     * Opens the image capture device of that name.
     *
     * @throws IllegalArgumentException when there is no such device
     * @throws RuntimeException when another application uses it
     */
    public PixeluneImager(String deviceName) {
        myDeviceHandle = constructorNative(deviceName);
    }

    /** Releases the device; the object is unusable afterwards. Safe to call twice. */
    public synchronized void dispose() {
        int handle = myDeviceHandle;
        myDeviceHandle = 0;
        if (handle != 0) {
            disposeNative(handle);
        }
    }

    public boolean isDisposed() {
        return myDeviceHandle == 0;
    }

    public void defaultSettings() {
        defaultSettingsNative();
    }

    public int getBrightness() {
        return getBrightnessNative();
    }

    public void setBrightness(int value) {
        setBrightnessNative(value);
    }

    public int getContrast() {
        return getContrastNative();
    }

    public void setContrast(int value) {
        setContrastNative(value);
    }

    public int getExposureTime() {
        return getExposureTimeNative();
    }

    public void setExposureTime(int value) {
        setExposureTimeNative(value);
    }

    public boolean getAutoExposure() {
        return getAutoExposureNative();
    }

    public void setAutoExposure(boolean on) {
        setAutoExposureNative(on);
    }

    public int getHorizontalImageSize() {
        return getHorizontalImageSizeNative();
    }

    public int getMaximumHorizontalImageSize() {
        return getMaximumHorizontalImageSizeNative();
    }

    public int getMinimumHorizontalImageSize() {
        return getMinimumHorizontalImageSizeNative();
    }

    public void setHorizontalImageSize(int value) {
        setHorizontalImageSizeNative(value);
    }

    public int getVerticalImageSize() {
        return getVerticalImageSizeNative();
    }

    public int getMaximumVerticalImageSize() {
        return getMaximumVerticalImageSizeNative();
    }

    public int getMinimumVerticalImageSize() {
        return getMinimumVerticalImageSizeNative();
    }

    public void setVerticalImageSize(int value) {
        setVerticalImageSizeNative(value);
    }

    public int getSubSamplingFactor() {
        return getSubSamplingFactorNative();
    }

    public int getMaximumSubSamplingFactor() {
        return getMaximumSubSamplingFactorNative();
    }

    public void setSubSamplingFactor(int value) {
        setSubSamplingFactorNative(value);
    }

    public int getMaximumFileSize() {
        return getMaximumFileSizeNative();
    }

    public boolean getImagerScanningState() {
        return getImagerScanningStateNative();
    }

    /** {@link #STATE_ON} starts scanning; any other value stops it. */
    public void setImagerScanningState(int state) {
        setImagerScanningStateNative(state);
    }

    /** {@link #STATE_ON}: the imager reports its trigger to the window; any other value stops that. */
    public void setTriggerEventCaptureState(NativeWindowImpl window, int state) {
        setTriggerEventCaptureStateNative(window, state);
    }

    /**
     * Captures an image into the device's image folder under the file's name
     * (its directory is not used). A name that is empty, "." or "..", or
     * holds a path separator is refused with an IllegalArgumentException.
     */
    public ImageCaptureSavedEvent captureImage(File file) {
        return captureImageNative(file);
    }

    /** As {@link #captureImage}, with the last image that held a valid bar code. */
    public File captureLastValidImage(File file) {
        return captureLastValidImageNative(file);
    }

    public boolean getPowerState() {
        return getPowerStateNative();
    }

    public void setPowerState(boolean on) {
        setPowerStateNative(on);
    }

    private native int constructorNative(String deviceName);

    private native void disposeNative(int handle);

    private native void defaultSettingsNative();

    private native int getBrightnessNative();

    private native void setBrightnessNative(int value);

    private native int getContrastNative();

    private native void setContrastNative(int value);

    private native int getExposureTimeNative();

    private native void setExposureTimeNative(int value);

    private native boolean getAutoExposureNative();

    private native void setAutoExposureNative(boolean on);

    private native int getHorizontalImageSizeNative();

    private native int getMaximumHorizontalImageSizeNative();

    private native int getMinimumHorizontalImageSizeNative();

    private native void setHorizontalImageSizeNative(int value);

    private native int getVerticalImageSizeNative();

    private native int getMaximumVerticalImageSizeNative();

    private native int getMinimumVerticalImageSizeNative();

    private native void setVerticalImageSizeNative(int value);

    private native int getSubSamplingFactorNative();

    private native int getMaximumSubSamplingFactorNative();

    private native void setSubSamplingFactorNative(int value);

    private native int getMaximumFileSizeNative();

    private native boolean getImagerScanningStateNative();

    private native void setImagerScanningStateNative(int state);

    private native void setTriggerEventCaptureStateNative(NativeWindowImpl window, int state);

    private native ImageCaptureSavedEvent captureImageNative(File file);

    private native File captureLastValidImageNative(File file);

    private native boolean getPowerStateNative();

    private native void setPowerStateNative(boolean on);
}
