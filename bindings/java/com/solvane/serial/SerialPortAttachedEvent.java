package com.solvane.serial;

/** A serial port was attached. */
public final class SerialPortAttachedEvent {
    private final String port;

    public SerialPortAttachedEvent(String port) {
        this.port = port;
    }

    public String getPort() {
        return port;
    }

    @Override
    public String toString() {
        return port + " attached";
    }
}
