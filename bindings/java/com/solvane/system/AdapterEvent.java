package com.solvane.system;

/** A network adapter's notification; the source is the adapter's name in upper case. */
public final class AdapterEvent extends PeripheralsEvent {
    private final String event;

    public AdapterEvent(String name, String event) {
        super(name);
        this.event = event;
    }

    /** What happened ("Adapter Bind Received", ...). */
    public String getEvent() {
        return event;
    }

    @Override
    public String toString() {
        return getSource() + ": " + event;
    }
}
