package com.solvane.vaultra;

/** One backup profile: its path or name, its type and its content bits. */
public class ProfileStruct {
    /** The profile's path (\Profiles\Daily.pfl) or, for a backup, its name. */
    public String filename;
    /** 0 restored by hand only, 1 at a cold boot, 2 at a cold and a clean boot. */
    public int profileType;
    /** Bit 0 the files below, bit 1 the registry, bit 2 the driver settings; 7 all. */
    public int content;
    /** For a backup with content bit 0: the files to include (each cut to 259 characters). */
    public String[] filesToInclude;

    public ProfileStruct() {
        filename = "";
        profileType = 0;
        content = 7;
    }
}
