package com.solvane.vaultra;

/**
 * The terminal's backup service: backs up into profiles, restores them and
 * keeps the profile restored automatically. Every method throws the
 * exception the library's result code names when it fails.
 */
public final class VaultraService {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private VaultraService() {}

    public static native void BackupProfile(ProfileStruct profile);

    public static native void RestoreProfile(String path);

    public static native void RemoveProfile(String path);

    public static native void SetActiveAutoRestoreProfile(String path);

    public static native ProfileStruct GetActiveAutoRestoreProfile();

    /** The profiles made on a terminal like this one, in directory order. */
    public static native ProfileStruct[] GetAllProfiles();

    /** Throws the exception for invalid data (0xE701000D) when the flag is true. */
    public static native void ThrowErrorIfNULL(boolean flag);
}
