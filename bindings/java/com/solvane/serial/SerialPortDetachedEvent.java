package com.solvane.serial;

/** A serial port was detached. */
public final class SerialPortDetachedEvent {
    private final String port;

    public SerialPortDetachedEvent(String port) {
        this.port = port;
    }

    public String getPort() {
        return port;
    }

    @Override
    public String toString() {
        return port + " detached";
    }
}
