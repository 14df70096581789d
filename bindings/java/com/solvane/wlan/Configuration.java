package com.solvane.wlan;

/** The default configuration and the rules a configuration's values follow. */
public class Configuration {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static native ConfigStruct GetDefault();
    public static native void ThrowErrorOnInvalidSSID(byte[] ssid);
    public static native void ThrowErrorOnInvalidUserName(byte[] userName);
    public static native void ThrowErrorOnInvalidUserPassword(byte[] userPassword);
    public static native void ThrowErrorOnInvalidPSK(String psk, int length);
    public static native int GetWEPKeyLength(String key, int length);
    public static native void ThrowErrorOnInvalidWEPIndex(int keyIndex);
    public static native void ThrowErrorOnInvalidAuth(int auth);
    public static native void ThrowErrorOnInvalidEncrypt(int encrypt);
    public static native void ThrowErrorOnInvalidInfrastructure(int infrastructure);
    public static native void ThrowErrorOnInvalidEAP(int eap);
}
