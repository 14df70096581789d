package com.solvane.system;

/** The terminal went into or out of its docking station; the device type is "None" when nothing is attached. */
public final class DockingStationEvent extends PeripheralsEvent {
    private final boolean attached;
    private final String deviceType;

    public DockingStationEvent(String source, boolean attached, String deviceType) {
        super(source);
        this.attached = attached;
        this.deviceType = deviceType;
    }

    public boolean isAttached() {
        return attached;
    }

    public String getDeviceType() {
        return deviceType;
    }

    @Override
    public String toString() {
        return getSource() + (attached ? " attached: " : " detached: ") + deviceType;
    }
}
