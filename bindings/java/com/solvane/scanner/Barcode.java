package com.solvane.scanner;

/** A scanned bar code: its text and the name of its symbology. */
public class Barcode {
    // Filled in by the native library.
    private String barcode;
    private String symbology;

    public Barcode() {
    }

    /** The bar code's data, one character per UTF-16 unit the scanner delivered. */
    public String getBarcode() {
        return barcode;
    }

    /** The symbology's name, such as "EAN 13", or "Unknown". */
    public String getSymbology() {
        return symbology;
    }

    @Override
    public String toString() {
        return symbology + ": " + barcode;
    }
}
