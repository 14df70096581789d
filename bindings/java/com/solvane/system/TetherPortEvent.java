package com.solvane.system;

/** A device was connected to or disconnected from the tether port; the device type is "None" when nothing is attached. */
public final class TetherPortEvent extends PeripheralsEvent {
    private final boolean attached;
    private final String deviceType;

    public TetherPortEvent(String source, boolean attached, String deviceType) {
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
