package com.solvane.scanner;

/** A scan ended without a readable bar code. */
public class ScanFailedEvent extends ScannerEvent {
    private final int reason;

    public ScanFailedEvent(int reason) {
        this.reason = reason;
    }

    /** The failure reason the scanner reported. */
    public int getReason() {
        return reason;
    }
}
