package com.solvane.system;

/** A device interface arrived or went; the source is the interface's name. */
public final class InterfaceEvent extends PeripheralsEvent {
    private final boolean attached;
    private final String interfaceClass;

    public InterfaceEvent(String name, boolean attached, String interfaceClass) {
        super(name);
        this.attached = attached;
        this.interfaceClass = interfaceClass;
    }

    public boolean isAttached() {
        return attached;
    }

    /** The interface class GUID as text. */
    public String getInterfaceClass() {
        return interfaceClass;
    }

    @Override
    public String toString() {
        return getSource() + (attached ? " arrived (" : " removed (") + interfaceClass + ")";
    }
}
