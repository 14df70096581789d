package com.solvane.vaultra;

/** Checks and names of profiles. */
public final class Profile {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    private Profile() {}

    public static native void ThrowErrorOnInvalidType(int type);

    public static native void ThrowErrorOnInvalidContent(int content);

    /** Throws unless the backup service takes a list of files. */
    public static native void ThrowErrorOnSetFileList();

    /** Throws unless the backup service takes a profile name. */
    public static native void ThrowErrorOnSetFilename();

    /** The profile's name, or with a name that profile's path beside it. */
    public static native String GetFilename(String path, String name, boolean fullPath);

    /** The paths of the files a profile holds. */
    public static native String[] GetFilesToInclude(String path);
}
