package com.solvane.scanner;

/** An event of the bar-code scanner, delivered to {@link ScannerEventListener}s. */
public abstract class ScannerEvent {
    protected ScannerEvent() {
    }
}
