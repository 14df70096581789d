package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.configuration.RegistryKey;
import com.solvane.util.ByteArrayObject;
import com.solvane.util.MultiString;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** RegistryKey's natives on the emulated terminal's registry. */
public class RegistryKeyTest {
    private static final String PATH = "Software\\VslJavaRegistryTest";
    private static final String ISE = "java.lang.IllegalStateException";
    private static final String IAE = "java.lang.IllegalArgumentException";
    private static final String RTE = "java.lang.RuntimeException";
    private static final String INVALID_KEY = "The registry key supplied is invalid.";

    private RegistryKey key;

    interface Call {
        void run() throws Exception;
    }

    private static void expect(String what, Call call, String className, String message) {
        try {
            call.run();
            fail(what + " did not throw");
        } catch (Exception e) {
            assertEquals(what, className, e.getClass().getName());
            if (message != null) {
                assertEquals(what, message, e.getMessage());
            }
        }
    }

    private static byte[] utf16(String s) {
        return s.getBytes(StandardCharsets.UTF_16LE);
    }

    @Before
    public void setUp() {
        key = new RegistryKey(RegistryKey.HKEY_CURRENT_USER).createSubKey(PATH);
    }

    @After
    public void tearDown() {
        key.close();
        RegistryKey.deleteKey(RegistryKey.HKEY_CURRENT_USER, PATH);
    }

    @Test
    public void everyKindOfValueRoundTripsAndEnumerates() {
        key.setStringValue("text", "h\u00e9llo \uD83D\uDE00");
        key.setIntegerValue("number", -5);
        key.setBinaryValue("bytes", new ByteArrayObject(new byte[] {1, 0, (byte) 0xFF}));
        key.setMultiStringValue("list", new MultiString(new String[] {"one", null, "two"}));
        key.setStringValue(null, "default");

        assertEquals("h\u00e9llo \uD83D\uDE00", key.getStringValue("text"));
        assertEquals(-5, key.getIntegerValue("NUMBER"));
        assertArrayEquals(new byte[] {1, 0, (byte) 0xFF}, key.getBinaryValue("bytes").myBytes);
        assertArrayEquals(new String[] {"one", "two"}, key.getMultiStringValue("list").myStrings);
        assertEquals("default", key.getStringValue(null));
        assertEquals(Integer.valueOf(-5), key.getObjectValue("number"));
        assertArrayEquals(new String[] {"one", "two"}, ((MultiString) key.getObjectValue("list")).myStrings);
        assertTrue(key.existsValue("text"));
        assertFalse(key.existsValue("absent"));
        assertEquals(5, key.getNumberOfValues());

        Map<String, Object> seen = new HashMap<>();
        for (RegistryKey.RegistryValue v : key.enumerateValues()) {
            seen.put(v.getName(), v.getValue());
        }
        assertEquals(5, seen.size());
        assertEquals("h\u00e9llo \uD83D\uDE00", seen.get("text"));
        assertEquals(Integer.valueOf(-5), seen.get("number"));
        assertArrayEquals(new byte[] {1, 0, (byte) 0xFF}, ((ByteArrayObject) seen.get("bytes")).myBytes);
        assertArrayEquals(new String[] {"one", "two"}, ((MultiString) seen.get("list")).myStrings);

        key.deleteValue("text");
        assertFalse(key.existsValue("text"));
        expect("deleting it again", () -> key.deleteValue("text"), IAE, "The specified registry value does not exist.");
    }

    @Test
    public void largeValuesRoundTripAndOnesBeyondTheRegistrysLimitAreRefused() {
        byte[] large = new byte[256 * 1024];
        for (int i = 0; i < large.length; i++) {
            large[i] = (byte) (i * 7);
        }
        key.setBinaryValue("large", new ByteArrayObject(large));
        assertArrayEquals(large, key.getBinaryValue("large").myBytes);
        char[] text = new char[100000];
        Arrays.fill(text, '\u00e9');
        key.setStringValue("long", new String(text));
        assertEquals(new String(text), key.getStringValue("long"));
        expect("over the limit", () -> key.setBinaryValue("huge", new ByteArrayObject(new byte[(1 << 20) + 1])), RTE,
            "The specified value could not be written to the registry.");
        assertFalse(key.existsValue("huge"));
    }

    @Test
    public void bigEndianIntegersAndTheSettersTypeRule() {
        assertTrue(RegistryHardware.setRaw(PATH, "big", 5, new byte[] {0, 0, 1, 2}));
        assertEquals(258, key.getIntegerValue("big"));
        assertEquals(Integer.valueOf(258), key.getObjectValue("big"));
        key.setIntegerValue("big", 0x01020304);
        assertArrayEquals(new byte[] {5, 1, 2, 3, 4}, RegistryHardware.getRaw(PATH, "big"));
        key.setIntegerValue("fresh", 258);
        assertArrayEquals(new byte[] {4, 2, 1, 0, 0}, RegistryHardware.getRaw(PATH, "fresh"));
        assertEquals(Integer.valueOf(0x01020304), key.enumerateValues()[0].getValue());
    }

    @Test
    public void multiStringsAreWrittenWithTheirTerminators() {
        key.setMultiStringValue("nulls", new MultiString(new String[] {null, null}));
        assertArrayEquals(new byte[] {7, 0, 0, 0, 0}, RegistryHardware.getRaw(PATH, "nulls"));
        assertArrayEquals(new String[0], key.getMultiStringValue("nulls").myStrings);

        // 1024 characters with the strings' terminators: 1025 with the list's.
        char[] a = new char[511];
        char[] b = new char[511];
        Arrays.fill(a, 'a');
        Arrays.fill(b, 'b');
        key.setMultiStringValue("full", new MultiString(new String[] {new String(a), new String(b)}));
        assertEquals(1 + 2050, RegistryHardware.getRaw(PATH, "full").length);
        assertArrayEquals(new String[] {new String(a), new String(b)}, key.getMultiStringValue("full").myStrings);
    }

    @Test
    public void storedDataEndsWhereThePlatformSaysItDoes() {
        // No terminator, an odd byte, a list that runs to the data's end.
        assertTrue(RegistryHardware.setRaw(PATH, "bare", 1, utf16("abc")));
        assertTrue(RegistryHardware.setRaw(PATH, "odd", 1, Arrays.copyOf(utf16("abc"), 7)));
        assertTrue(RegistryHardware.setRaw(PATH, "open", 7, utf16("x\u0000yz")));
        assertTrue(RegistryHardware.setRaw(PATH, "empty", 1, new byte[0]));
        assertEquals("abc", key.getStringValue("bare"));
        assertEquals("abc", key.getStringValue("odd"));
        assertEquals("", key.getStringValue("empty"));
        assertArrayEquals(new String[] {"x", "yz"}, key.getMultiStringValue("open").myStrings);
    }

    @Test
    public void wrongTypesAndMissingValuesThrowTheirTexts() {
        assertTrue(RegistryHardware.setRaw(PATH, "bin", 3, new byte[] {1}));
        assertTrue(RegistryHardware.setRaw(PATH, "str", 1, utf16("s\u0000")));
        assertTrue(RegistryHardware.setRaw(PATH, "expand", 2, utf16("%x%\u0000")));
        assertTrue(RegistryHardware.setRaw(PATH, "short", 4, new byte[] {1, 2, 3}));
        assertTrue(RegistryHardware.setRaw(PATH, "other", 11, new byte[8]));
        Object[][] cases = {
            {"string of binary", (Call) () -> key.getStringValue("bin"), RTE, "The specified registry value is not a string."},
            {"string of expandable", (Call) () -> key.getStringValue("expand"), RTE, "The specified registry value is not a string."},
            {"binary of string", (Call) () -> key.getBinaryValue("str"), RTE, "The specified registry value is not binary."},
            {"multi of string", (Call) () -> key.getMultiStringValue("str"), RTE, "The specified registry value is not a multi-string."},
            {"integer of string", (Call) () -> key.getIntegerValue("str"), RTE, null},
            {"integer of three bytes", (Call) () -> key.getIntegerValue("short"), RTE, null},
            {"object of three bytes", (Call) () -> key.getObjectValue("short"), RTE, "The specified registry value is not a string."},
            {"object of another type", (Call) () -> key.getObjectValue("other"), RTE, "The specified registry value is not a string."},
            {"missing string", (Call) () -> key.getStringValue("none"), IAE, "The specified registry value does not exist."},
            {"missing integer", (Call) () -> key.getIntegerValue("none"), IAE, "The specified registry value does not exist."},
            {"missing object", (Call) () -> key.getObjectValue("none"), IAE, "The specified registry value does not exist."},
            {"null string value", (Call) () -> key.setStringValue("s", null), IAE, "The string value parameter is not allowed to be null."},
            {"null bytes", (Call) () -> key.setBinaryValue("b", null), IAE, "The byte array is not allowed to be null."},
            {"null bytes field", (Call) () -> key.setBinaryValue("b", new ByteArrayObject(null)), IAE, "The byte array is not allowed to be null."},
            {"null multi-string", (Call) () -> key.setMultiStringValue("m", new MultiString(null)), IAE, "The multi-string is not allowed to be null."},
        };
        for (Object[] c : cases) {
            expect((String) c[0], (Call) c[1], (String) c[2], (String) c[3]);
        }
        // Values of other types enumerate as null, the three bytes too.
        Map<String, Object> seen = new HashMap<>();
        for (RegistryKey.RegistryValue v : key.enumerateValues()) {
            seen.put(v.getName(), v.getValue());
        }
        assertEquals("%x%", seen.get("expand"));
        assertTrue(seen.containsKey("short"));
        assertNull(seen.get("short"));
        assertNull(seen.get("other"));
    }

    @Test
    public void keysAreTokensThatDieWithTheirClose() {
        int sub = RegistryKey.createKey(key.getKeyHandle(), "sub");
        assertTrue(sub > 0);
        assertTrue(RegistryKey.existsKey(key.getKeyHandle(), "sub"));
        assertArrayEquals(new String[] {"sub"}, key.enumerateSubKeys());
        assertEquals(1, key.getNumberOfSubKeys());
        RegistryKey.closeKey(sub);
        int reopened = RegistryKey.openKey(key.getKeyHandle(), "sub");
        assertNotEquals("a token is never reused", sub, reopened);
        RegistryKey.closeKey(reopened);

        RegistryKey stale = new RegistryKey(sub);
        Object[][] cases = {
            {"close -1", (Call) () -> RegistryKey.closeKey(-1)},
            {"close twice", (Call) () -> RegistryKey.closeKey(sub)},
            {"open under a stale key", (Call) () -> RegistryKey.openKey(sub, "x")},
            {"create under a forged key", (Call) () -> RegistryKey.createKey(0x12345, "x")},
            {"create under 0", (Call) () -> RegistryKey.createKey(0, "x")},
            {"exists under -1", (Call) () -> RegistryKey.existsKey(-1, "x")},
            {"a value of a stale key", (Call) () -> stale.getStringValue("x")},
            {"a value of key -1", (Call) () -> new RegistryKey(-1).existsValue("x")},
        };
        for (Object[] c : cases) {
            expect((String) c[0], (Call) c[1], ISE, INVALID_KEY);
        }
        // A closed object does nothing.
        RegistryKey closed = new RegistryKey(0);
        assertNull(closed.getStringValue("x"));
        assertFalse(closed.existsValue("x"));
        assertEquals(0, closed.getNumberOfValues());
        assertNull(closed.enumerateValues());

        expect("open a missing key", () -> RegistryKey.openKey(key.getKeyHandle(), "missing"), IAE,
            "The specified registry key does not exist.");
        expect("delete a missing key", () -> RegistryKey.deleteKey(key.getKeyHandle(), "missing"), IAE,
            "The specified key does not exist.");
        expect("delete without a name", () -> RegistryKey.deleteKey(key.getKeyHandle(), null), IAE,
            "Java string supplied was null.");
        RegistryKey.deleteKey(key.getKeyHandle(), "sub");
        assertFalse(RegistryKey.existsKey(key.getKeyHandle(), "sub"));
        // A null sub-key is the key itself.
        int self = RegistryKey.openKey(key.getKeyHandle(), null);
        RegistryKey again = new RegistryKey(self);
        key.setStringValue("here", "yes");
        assertEquals("yes", again.getStringValue("here"));
        again.close();
        assertTrue(RegistryKey.existsKey(RegistryKey.HKEY_LOCAL_MACHINE, null));
    }
}
