package com.solvane.wlan;

/** The terminal's wireless LAN adapter: saved networks, scans, the association and the radio's settings. */
public class NetworkAdapter {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static native void Connect(byte[] ssid);
    public static native void ConfigRemove(byte[] ssid);
    public static native void ConfigRemoveAll();
    public static native void ConfigSave(ConfigStruct config);
    public static native ConfigStruct[] ConfigGetAll();
    public static native NetworkStruct[] GetAvailableNetworks();
    public static native ConnectionStateStruct GetCurrentConnection();
    public static native String GetInterfaceName();
    public static native boolean GetConnectToAll();
    public static native void SetConnectToAll(boolean connectToAll);
    public static native int GetBitRate();
    public static native int GetRadioMode();
    public static native int GetTransmitPower();
    public static native void SetBitRate(int value);
    public static native void SetRadioMode(int value);
    public static native void SetTransmitPower(int value);
}
