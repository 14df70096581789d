package com.solvane.scanner;

/** A bar code was scanned. */
public class BarcodeScannedEvent extends ScannerEvent {
    private final Barcode barcode;

    public BarcodeScannedEvent(Barcode barcode) {
        this.barcode = barcode;
    }

    public Barcode getBarcode() {
        return barcode;
    }
}
