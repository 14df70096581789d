package com.solvane.scanner;

import java.io.File;

/** An image was captured and saved. */
public class ImageCaptureSavedEvent {
    private final ImageCaptureDevice source;
    private final File file;

    public ImageCaptureSavedEvent(ImageCaptureDevice source, File file) {
        this.source = source;
        this.file = file;
    }

    public ImageCaptureDevice getSource() {
        return source;
    }

    /** Where the device stored the image. */
    public File getFile() {
        return file;
    }
}
