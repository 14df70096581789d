package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.wlan.ConfigStruct;
import com.solvane.wlan.Configuration;
import com.solvane.wlan.ConnectionStateStruct;
import com.solvane.wlan.NetworkAdapter;
import com.solvane.wlan.NetworkStruct;
import java.nio.charset.StandardCharsets;
import org.junit.After;
import org.junit.Test;

/** The WLAN natives on the built-in emulated terminal: the zero-config backend with the open "Guest" network. */
public class WlanTest {
    @After
    public void clean() {
        NetworkAdapter.SetConnectToAll(false);
        NetworkAdapter.ConfigRemoveAll();
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static void expect(Class<? extends Throwable> type, Runnable r) {
        try {
            r.run();
        } catch (Throwable t) {
            assertTrue("threw " + t, type.isInstance(t));
            return;
        }
        fail("no " + type.getSimpleName());
    }

    private static ConfigStruct psk(String ssid, String phrase) {
        ConfigStruct c = Configuration.GetDefault();
        c.ssid = ascii(ssid);
        c.encrypt = 3;
        c.auth = 2;
        c.eap = 0;
        c.psk = phrase;
        return c;
    }

    @Test
    public void savesListsAndRemovesConfigurations() {
        assertEquals("WLAN1", NetworkAdapter.GetInterfaceName());
        for (int i = 0; i < 25; i++) NetworkAdapter.ConfigSave(psk("Net" + i, "pass phrase " + i));
        ConfigStruct[] all = NetworkAdapter.ConfigGetAll();
        assertEquals("room for 20 first, then for all of them", 25, all.length);
        assertEquals("Net0", new String(all[0].ssid, StandardCharsets.US_ASCII));
        assertEquals(3, all[0].encrypt);
        NetworkAdapter.ConfigRemove(ascii("Net0"));
        assertEquals(24, NetworkAdapter.ConfigGetAll().length);
    }

    @Test
    public void anOverLongFieldThrowsAndSavesNothing() {
        ConfigStruct c = psk("Office", "long enough phrase");
        c.ssid = new byte[33];
        expect(IllegalArgumentException.class, () -> NetworkAdapter.ConfigSave(c));
        ConfigStruct d = psk("Office", "long enough phrase");
        d.userName = new byte[121];
        expect(IllegalArgumentException.class, () -> NetworkAdapter.ConfigSave(d));
        assertEquals(0, NetworkAdapter.ConfigGetAll().length);
    }

    @Test
    public void connectsToTheOpenNetworkAndScans() {
        ConnectionStateStruct before = NetworkAdapter.GetCurrentConnection();
        assertNotNull(before);
        assertFalse(before.isAssociated);
        NetworkAdapter.SetConnectToAll(true);
        assertTrue(NetworkAdapter.GetConnectToAll());
        ConnectionStateStruct s = NetworkAdapter.GetCurrentConnection();
        assertTrue(s.isAssociated);
        assertEquals("Guest", new String(s.ssid, StandardCharsets.US_ASCII));
        assertEquals("00:1A:2B:00:00:01", s.macAddress);
        assertEquals(-55, s.signalStrength);
        NetworkStruct[] seen = NetworkAdapter.GetAvailableNetworks();
        assertEquals(1, seen.length);
        assertEquals(2437, seen[0].channelFrequency);
        expect(UnsupportedOperationException.class, () -> NetworkAdapter.GetBitRate());
    }

    @Test
    public void validatorsThrowTheirCodesClasses() {
        Configuration.ThrowErrorOnInvalidSSID(ascii("a"));
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidSSID(new byte[33]));
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidSSID(null));
        Configuration.ThrowErrorOnInvalidPSK("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 64);
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidPSK("short", 5));
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidPSK(null, 8));
        assertEquals(1, Configuration.GetWEPKeyLength("abcde", 5));
        assertEquals(2, Configuration.GetWEPKeyLength("0123456789abcdef0123456789", 26));
        expect(RuntimeException.class, () -> Configuration.GetWEPKeyLength("abcdef", 6));
        Configuration.ThrowErrorOnInvalidAuth(2);
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidEAP(5));
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidWEPIndex(0));
        Configuration.ThrowErrorOnInvalidUserName(new byte[120]);
        expect(RuntimeException.class, () -> Configuration.ThrowErrorOnInvalidUserPassword(new byte[121]));
        ConfigStruct d = Configuration.GetDefault();
        assertEquals(4, d.eap);
        assertEquals(1, d.keyIndex);
        assertEquals(1, d.infrastructure);
    }
}
