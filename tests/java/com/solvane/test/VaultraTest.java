package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.vaultra.Profile;
import com.solvane.vaultra.ProfileStruct;
import com.solvane.vaultra.VaultraService;
import org.junit.Test;

/**
 * The Vaultra natives on the built-in emulated terminal (the extended backup
 * service): back up, change, restore, list, the active profile and names.
 */
public class VaultraTest {
    private static ProfileStruct profile(String name, int type, int content, String... files) {
        ProfileStruct p = new ProfileStruct();
        p.filename = name;
        p.profileType = type;
        p.content = content;
        p.filesToInclude = files;
        return p;
    }

    private static void expectFailure(String what, Runnable call, String className) {
        try {
            call.run();
            fail(what + " did not throw");
        } catch (RuntimeException e) {
            assertEquals(what, className, e.getClass().getName());
        }
    }

    @Test
    public void backUpChangeRestoreAndList() {
        assertTrue(VaultHardware.setValue(1));
        assertTrue(VaultHardware.writeFile("\\Temp\\java.txt", "before \uD83D\uDE00"));
        VaultraService.BackupProfile(profile("JavaDaily", 1, 7, "\\Temp\\java.txt"));

        assertTrue(VaultHardware.setValue(2));
        assertTrue(VaultHardware.writeFile("\\Temp\\java.txt", "after"));
        VaultraService.RestoreProfile("\\Profiles\\JavaDaily.pfl");
        assertEquals(1, VaultHardware.getValue());
        assertEquals("before \uD83D\uDE00", VaultHardware.readFile("\\Temp\\java.txt"));

        assertArrayEquals(new String[] {"\\Temp\\java.txt"}, Profile.GetFilesToInclude("\\Profiles\\JavaDaily.pfl"));
        ProfileStruct[] all = VaultraService.GetAllProfiles();
        boolean found = false;
        for (ProfileStruct p : all) {
            if (p.filename.equals("\\Profiles\\JavaDaily.pfl")) {
                found = true;
                assertEquals(1, p.profileType);
                assertEquals(7, p.content);
            }
        }
        assertTrue(found);

        VaultraService.SetActiveAutoRestoreProfile("\\Profiles\\JavaDaily.pfl");
        ProfileStruct active = VaultraService.GetActiveAutoRestoreProfile();
        assertNotNull(active);
        assertEquals("\\Profiles\\JavaDaily.pfl", active.filename);
        assertTrue(VaultHardware.setValue(3));
        assertTrue(VaultHardware.coldBoot());
        assertEquals(1, VaultHardware.getValue());

        VaultraService.RemoveProfile("\\Profiles\\JavaDaily.pfl");
        expectFailure("restore of a removed profile", () -> VaultraService.RestoreProfile("\\Profiles\\JavaDaily.pfl"),
                "java.lang.IllegalArgumentException");
    }

    @Test
    public void manyProfilesAreListedPastTheFirstFive() {
        for (int i = 0; i < 7; ++i) VaultraService.BackupProfile(profile("Many" + i, 0, 6));
        int many = 0;
        for (ProfileStruct p : VaultraService.GetAllProfiles()) {
            if (p.filename.startsWith("\\Profiles\\Many")) ++many;
        }
        assertEquals(7, many);
    }

    @Test
    public void namesAndChecks() {
        assertEquals("Daily", Profile.GetFilename("\\Profiles\\Daily.pfl", null, false));
        assertEquals("\\Profiles\\Weekly.pfl", Profile.GetFilename("\\Profiles\\Daily.pfl", "Weekly", true));
        Profile.ThrowErrorOnInvalidType(2);
        Profile.ThrowErrorOnInvalidContent(3);
        Profile.ThrowErrorOnSetFileList();
        Profile.ThrowErrorOnSetFilename();
        VaultraService.ThrowErrorIfNULL(false);
        expectFailure("a name with ':'", () -> Profile.GetFilename("\\Profiles\\a:b", null, false),
                className(0xE70B0000));
        expectFailure("type 3", () -> Profile.ThrowErrorOnInvalidType(3), className(0xE70B0002));
        expectFailure("ThrowErrorIfNULL(true)", () -> VaultraService.ThrowErrorIfNULL(true), className(0xE701000D));
        expectFailure("a null profile", () -> VaultraService.BackupProfile(null), className(0xE701000D));
    }

    // What the library's mapping names for a code, as the exception's class.
    private static String className(int code) {
        try {
            switch (code) {
                case 0xE70B0000:
                    Profile.GetFilename("a|b", null, false);
                    break;
                case 0xE70B0002:
                    Profile.ThrowErrorOnInvalidType(-1);
                    break;
                default:
                    VaultraService.ThrowErrorIfNULL(true);
            }
        } catch (RuntimeException e) {
            return e.getClass().getName();
        }
        return "nothing";
    }
}
