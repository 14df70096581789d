package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.net.InetAddress;
import java.util.Properties;
import org.junit.Test;

/** The library's JNI helpers, run in this virtual machine. */
public class JniHelpersTest {
    private static Throwable thrownBy(Runnable call) {
        try {
            call.run();
        } catch (Throwable t) {
            return t;
        }
        return null;
    }

    @Test
    public void throwIfErrorThrowsTheMappedClassWithTheDetailText() {
        // code, expected class (null: nothing thrown), expected message start
        Object[][] cases = {
            {0, null, null},
            {0xE7010057, IllegalArgumentException.class, "Message:"},
            {0xE7010032, UnsupportedOperationException.class, "Message:"},
            // A failed call that left no last error is still a failure.
            {0xE7020000, RuntimeException.class, "Message:"},
        };
        for (Object[] c : cases) {
            int code = (Integer) c[0];
            for (boolean inline : new boolean[] {false, true}) {
                Throwable t = thrownBy(() -> {
                    if (inline) {
                        JniHelpers.throwErrorInline(code);
                    } else {
                        JniHelpers.throwIfError(code);
                    }
                });
                String label = Integer.toHexString(code) + (inline ? " inline" : "");
                if (c[1] == null) {
                    assertNull(label, t);
                    continue;
                }
                assertNotNull(label, t);
                assertEquals(label, c[1], t.getClass());
                assertTrue(label + ": " + t.getMessage(), t.getMessage().startsWith((String) c[2]));
            }
        }
        Throwable t = thrownBy(() -> JniHelpers.throwIfError(0xE7010057));
        assertTrue(t.getMessage(), t.getMessage().contains("(87)"));
    }

    @Test
    public void nullJavaStringIsAnIllegalArgument() {
        Throwable t = thrownBy(() -> JniHelpers.stringLength(null));
        assertTrue(t instanceof IllegalArgumentException);
        assertEquals("Java string supplied was null.", t.getMessage());
        assertEquals(5, JniHelpers.stringLength("h\u00e9llo"));
        assertEquals(0, JniHelpers.stringLength(""));
    }

    @Test
    public void scalarAndStringFieldsAreSetAndRead() {
        JniHelpers.Fields f = new JniHelpers.Fields();
        assertTrue(JniHelpers.setFields(f, true, 42, "t\u00ebxt"));
        assertTrue(f.flag);
        assertEquals(42, f.number);
        assertEquals("t\u00ebxt", f.text);
        assertEquals(42, JniHelpers.getIntField(f, "number"));

        Throwable t = thrownBy(() -> JniHelpers.getIntField(f, "noSuchField"));
        assertTrue(String.valueOf(t), t instanceof NoSuchFieldError);
    }

    @Test
    public void stringFieldIsCutToTheBufferAndTerminated() {
        JniHelpers.Fields f = new JniHelpers.Fields();
        f.text = "abcdefghijklmnopqrst"; // 20 characters
        assertEquals("abcdefg", JniHelpers.getStringField(f, "text", 8));
        assertEquals("abcdefghijklmnopqrst", JniHelpers.getStringField(f, "text", 21));
        assertEquals("", JniHelpers.getStringField(f, "text", 1));
        f.text = null;
        assertEquals("", JniHelpers.getStringField(f, "text", 8));
    }

    @Test
    public void byteArrayFieldsRespectCapacityAndLength() {
        JniHelpers.Fields f = new JniHelpers.Fields();
        // Null field: length 0, success.
        int[] r = JniHelpers.getByteArrayField(f, "bytes", 4);
        assertEquals(0, r[0]);
        assertEquals(0, r[1]);

        f.bytes = new byte[] {1, 2, (byte) 0xFF};
        r = JniHelpers.getByteArrayField(f, "bytes", 4);
        assertArrayEquals(new int[] {0, 3, 1, 2, 0xFF, 0x5A}, r);
        // Too small: 13, and the buffer is left as it was.
        r = JniHelpers.getByteArrayField(f, "bytes", 2);
        assertArrayEquals(new int[] {13, -1, 0x5A, 0x5A}, r);

        byte[] before = f.bytes;
        assertEquals(0, JniHelpers.setByteArrayField(f, "bytes", new byte[] {9}, 0));
        assertTrue("length 0 leaves the field", before == f.bytes);
        assertEquals(0, JniHelpers.setByteArrayField(f, "bytes", new byte[] {7, 8, 9}, 2));
        assertArrayEquals(new byte[] {7, 8}, f.bytes);
        assertEquals(13, JniHelpers.setByteArrayField(f, "bytes", new byte[] {1}, -1));
    }

    @Test
    public void inetAddressFieldsGoThroughGetByNameAndGetAddress() throws Exception {
        JniHelpers.Fields f = new JniHelpers.Fields();
        assertArrayEquals(new int[] {0, 0, 0, 0}, JniHelpers.getInetAddressField(f));
        assertTrue(JniHelpers.setInetAddressField(f, 192, 168, 1, 20));
        assertEquals(InetAddress.getByName("192.168.1.20"), f.address);
        assertArrayEquals(new int[] {192, 168, 1, 20}, JniHelpers.getInetAddressField(f));
        // Not four bytes: all zero.
        f.address = InetAddress.getByName("::1");
        assertArrayEquals(new int[] {0, 0, 0, 0}, JniHelpers.getInetAddressField(f));
    }

    @Test
    public void propertiesArePutOnlyWithKeyAndValue() {
        for (boolean wide : new boolean[] {false, true}) {
            Properties p = new Properties();
            assertTrue(JniHelpers.putProperty(p, "k\u00e9y", "v\u00e4lue", wide));
            assertEquals("v\u00e4lue", p.getProperty("k\u00e9y"));
            assertFalse(JniHelpers.putProperty(p, null, "v", wide));
            assertFalse(JniHelpers.putProperty(p, "k2", null, wide));
            assertEquals(1, p.size());
        }
    }

    @Test
    public void threadInterruptionIsReadFromTheStaticField() {
        JniHelpers.WaitOwner.myThread = null;
        assertFalse(JniHelpers.isInterrupted(JniHelpers.WaitOwner.class, "myThread"));
        Thread t = new Thread(() -> { });
        JniHelpers.WaitOwner.myThread = t;
        assertFalse(JniHelpers.isInterrupted(JniHelpers.WaitOwner.class, "myThread"));
        t.interrupt();
        assertTrue(JniHelpers.isInterrupted(JniHelpers.WaitOwner.class, "myThread"));
        JniHelpers.WaitOwner.myThread = null;
    }

    @Test(timeout = 10000)
    public void blockingWaitReturnsMessagesAndEndsWhenItsThreadIsInterrupted() throws Exception {
        int read = JniHelpers.openQueue("JUnitWaitQueue", true);
        int write = JniHelpers.openQueue("JUnitWaitQueue", false);
        assertTrue(read != 0 && write != 0);
        try {
            assertTrue(JniHelpers.writeQueue(write, 0x1234));
            assertArrayEquals(new int[] {0, 4, 0x1234},
                    JniHelpers.waitForMessage(JniHelpers.WaitOwner.class, read, 1000));

            int[][] result = new int[1][];
            Thread waiter = new Thread(() -> {
                result[0] = JniHelpers.waitForMessage(JniHelpers.WaitOwner.class, read, 1000);
            });
            JniHelpers.WaitOwner.myThread = waiter;
            waiter.start();
            Thread.sleep(200);
            long interruptedAt = System.nanoTime();
            waiter.interrupt();
            waiter.join(5000);
            long tookMs = (System.nanoTime() - interruptedAt) / 1_000_000;
            assertFalse("wait did not end", waiter.isAlive());
            assertEquals(1, result[0][0]);
            assertTrue("ended after " + tookMs + " ms", tookMs < 2500);
        } finally {
            JniHelpers.WaitOwner.myThread = null;
            JniHelpers.closeQueue(write);
            JniHelpers.closeQueue(read);
        }
    }
}
