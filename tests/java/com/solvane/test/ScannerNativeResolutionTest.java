package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.solvane.scanner.ImageCaptureDevice;
import com.solvane.scanner.PixeluneImager;
import com.solvane.scanner.Scanner;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import org.junit.Test;

/**
 * Every native the scanner classes declare resolves to the library. Runs in
 * a virtual machine of its own; each native is called once with default
 * arguments (on a disposed imager object), and only an UnsatisfiedLinkError
 * counts.
 */
public class ScannerNativeResolutionTest {
    private static Object defaultFor(Class<?> type) {
        if (type == int.class) {
            return 0;
        }
        if (type == boolean.class) {
            return false;
        }
        return null;
    }

    private static List<Method> natives(Class<?> cls) {
        List<Method> out = new ArrayList<>();
        for (Method m : cls.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                out.add(m);
            }
        }
        return out;
    }

    private static void call(Object target, Method m, List<String> unresolved) throws IllegalAccessException {
        m.setAccessible(true);
        Object[] args = new Object[m.getParameterCount()];
        for (int i = 0; i < args.length; i++) {
            args[i] = defaultFor(m.getParameterTypes()[i]);
        }
        try {
            m.invoke(target, args);
        } catch (InvocationTargetException e) {
            if (e.getCause() instanceof UnsatisfiedLinkError) {
                unresolved.add(m.toString());
            }
        }
    }

    @Test
    public void everyDeclaredScannerNativeResolves() throws Exception {
        List<String> unresolved = new ArrayList<>();

        List<Method> scanner = natives(Scanner.class);
        assertEquals("Scanner natives", 13, scanner.size());
        Method initialize = Scanner.class.getDeclaredMethod("initialize");
        Method cleanup = Scanner.class.getDeclaredMethod("cleanup");
        for (Method m : scanner) {
            if (!m.equals(initialize) && !m.equals(cleanup)) {
                call(null, m, unresolved);
            }
        }
        call(null, initialize, unresolved);
        call(null, cleanup, unresolved);
        Scanner.setScannerEnabled(true);

        List<Method> device = natives(ImageCaptureDevice.class);
        assertEquals("ImageCaptureDevice natives", 1, device.size());
        call(null, device.get(0), unresolved);

        List<Method> imager = natives(PixeluneImager.class);
        assertEquals("PixeluneImager natives", 30, imager.size());
        PixeluneImager disposed = new PixeluneImager(ImageCaptureDevice.enumerateImageCaptureDevices()[0]);
        disposed.dispose();
        for (Method m : imager) {
            call(disposed, m, unresolved);
        }
        disposed.setPowerState(true);

        assertTrue("unresolved natives: " + unresolved, unresolved.isEmpty());
    }
}
