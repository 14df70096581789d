package com.solvane.scanner;

/** The scan trigger was clicked once. */
public class ScanSingleClickEvent extends ScannerEvent {
    public ScanSingleClickEvent() {
    }
}
