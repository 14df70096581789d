package com.solvane.scanner;

/**
 * Receives the scanner's events. Listeners run on the scanner's own event
 * thread, one event at a time; a listener may call {@link Scanner#cleanup()}.
 */
public interface ScannerEventListener {
    void onScannerEvent(ScannerEvent event);
}
