package com.solvane.power;

/** The terminal resumed from suspend. */
public final class ResumePowerManagementEvent extends PowerManagementEvent {
    public ResumePowerManagementEvent(Object source, String description) {
        super(source, description);
    }
}
