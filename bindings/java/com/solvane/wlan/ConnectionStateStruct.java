package com.solvane.wlan;

/** The current association; the other fields hold only when {@link #isAssociated}. */
public class ConnectionStateStruct {
    public boolean isAssociated;
    public int infrastructure;
    public int encrypt;
    public int signalStrength;
    public int channelFrequency;
    public int dataRate;
    public int frameSize;
    public int packetsIn;
    public int packetsOut;
    public int inErrors;
    public int outErrors;
    public byte[] ssid;
    public int ssidLength;
    public String macAddress;

    public ConnectionStateStruct() {
    }
}
