package com.solvane.wlan;

/** One network a scan sees. */
public class NetworkStruct {
    public int infrastructure;
    public int auth;
    public int encrypt;
    /** dBm. */
    public int signalStrength;
    /** MHz. */
    public int channelFrequency;
    public byte[] ssid;
    public int ssidLength;
    public String macAddress;

    public NetworkStruct() {
    }
}
