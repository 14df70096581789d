package com.solvane.power;

/** External power was connected or removed; whether it is present now. */
public final class StatusChangePowerManagementEvent extends PowerManagementEvent {
    private final boolean externalPowerPresent;

    public StatusChangePowerManagementEvent(Object source, String description, boolean externalPowerPresent) {
        super(source, description);
        this.externalPowerPresent = externalPowerPresent;
    }

    public boolean isExternalPowerPresent() {
        return externalPowerPresent;
    }

    @Override
    public String toString() {
        return super.toString() + (externalPowerPresent ? ": on external power" : ": on battery");
    }
}
