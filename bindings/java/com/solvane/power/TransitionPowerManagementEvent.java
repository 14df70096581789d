package com.solvane.power;

/** The system moved to another power state (its name, such as "on" or "suspend"). */
public final class TransitionPowerManagementEvent extends PowerManagementEvent {
    private final String state;

    public TransitionPowerManagementEvent(Object source, String description, String state) {
        super(source, description);
        this.state = state;
    }

    public String getState() {
        return state;
    }

    @Override
    public String toString() {
        return super.toString() + " to " + state;
    }
}
