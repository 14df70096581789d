package com.solvane.system;

/** What every peripherals event has: the name of its source. */
public abstract class PeripheralsEvent {
    private final String source;

    protected PeripheralsEvent(String source) {
        this.source = source;
    }

    public String getSource() {
        return source;
    }
}
