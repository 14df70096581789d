package com.solvane.scanner;

/** The scan trigger was pulled or let go. */
public class ScanTriggerEvent extends ScannerEvent {
    /** State of a trigger that was let go. */
    public static final int INACTIVE = 0;
    /** State of a pulled trigger. */
    public static final int ACTIVE = 1;

    private final int state;

    public ScanTriggerEvent(int state) {
        this.state = state;
    }

    public int getState() {
        return state;
    }

    public boolean isActive() {
        return state == ACTIVE;
    }
}
