package com.solvane.scanner;

/** A camera-style capture device of the terminal, such as its imager. */
public abstract class ImageCaptureDevice {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    protected ImageCaptureDevice() {
    }

    /** The names of the terminal's image capture devices, as they report themselves. */
    public static String[] enumerateImageCaptureDevices() {
        return enumerateImageCaptureDevicesNative();
    }

    private static native String[] enumerateImageCaptureDevicesNative();
}
