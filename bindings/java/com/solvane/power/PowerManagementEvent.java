package com.solvane.power;

/** A power event: its source ("Power Management") and what happened. */
public abstract class PowerManagementEvent {
    private final Object source;
    private final String description;

    protected PowerManagementEvent(Object source, String description) {
        this.source = source;
        this.description = description;
    }

    public Object getSource() {
        return source;
    }

    public String getDescription() {
        return description;
    }

    @Override
    public String toString() {
        return source + ": " + description;
    }
}
