package com.solvane.ras;

/** What a dial uses: the phonebook entry and the credentials for it. */
public class RasDialParams {
    public String entryName;
    public String userName;
    public String password;
    public String domain;

    public RasDialParams() {
    }

    public RasDialParams(String entryName, String userName, String password, String domain) {
        this.entryName = entryName;
        this.userName = userName;
        this.password = password;
        this.domain = domain;
    }

    @Override
    public String toString() {
        // Never the password.
        return "RasDialParams[" + entryName + ", " + userName + "]";
    }
}
