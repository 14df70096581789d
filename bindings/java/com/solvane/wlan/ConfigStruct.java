package com.solvane.wlan;

/** One saved network configuration. Keys and passwords are the caller's secrets. */
public class ConfigStruct {
    public byte[] ssid;
    public int ssidLength;
    public String psk;
    public String wepKey1;
    public String wepKey2;
    public String wepKey3;
    public String wepKey4;
    public int encrypt;
    public int auth;
    public int eap;
    public int infrastructure;
    public int keyIndex;
    public int keyLength1;
    public int keyLength2;
    public int keyLength3;
    public int keyLength4;
    public byte[] userName;
    public int userNameLength;
    public byte[] userPassword;
    public int userPasswordLength;

    public ConfigStruct() {
    }
}
