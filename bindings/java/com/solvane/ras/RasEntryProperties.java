package com.solvane.ras;

import java.net.InetAddress;

/** A dial-up phonebook entry's properties. */
public class RasEntryProperties {
    public int options;
    public int countryCode;
    public String areaCode;
    public String localPhoneNumber;
    public InetAddress ipAddress;
    public InetAddress ipAddressDns;
    public InetAddress ipAddressDnsAlt;
    public InetAddress ipAddressWins;
    public InetAddress ipAddressWinsAlt;
    public int frameSize;
    public int framingProtocol;
    public String script;
    public String autoDialDll;
    public String autoDialFunc;
    public String deviceType;
    public String deviceName;
    public String x25PadType;
    public String x25Address;
    public String x25Facilities;
    public String x25UserData;
    public int channels;

    public RasEntryProperties() {
    }
}
