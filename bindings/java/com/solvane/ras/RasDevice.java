package com.solvane.ras;

/** One dial-up device of the terminal. */
public class RasDevice {
    private final String myDeviceName;
    private final String myDeviceType;

    public RasDevice(String deviceName, String deviceType) {
        myDeviceName = deviceName;
        myDeviceType = deviceType;
    }

    public String getDeviceName() {
        return myDeviceName;
    }

    public String getDeviceType() {
        return myDeviceType;
    }
}
