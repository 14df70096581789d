package com.solvane.scanner;

/** The scan trigger was double-clicked; the event carries one character. */
public class ScanDoubleClickEvent extends ScannerEvent {
    private final String character;

    public ScanDoubleClickEvent(String character) {
        this.character = character;
    }

    /** A one-character string. */
    public String getCharacter() {
        return character;
    }
}
