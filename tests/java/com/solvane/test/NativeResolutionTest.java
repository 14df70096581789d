package com.solvane.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.trigger.TriggerControl;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import org.junit.Test;

/**
 * Every native TriggerControl declares resolves to the library. Runs in a
 * virtual machine of its own, before anything initialised the control, so
 * each call ends quickly in an exception and changes nothing.
 */
public class NativeResolutionTest {
    private static Object defaultFor(Class<?> type) {
        if (type == int.class) {
            return 0;
        }
        if (type == boolean.class) {
            return false;
        }
        return null;
    }

    @Test
    public void everyDeclaredNativeResolves() throws Exception {
        TriggerControl control = new TriggerControl();
        List<Method> natives = new ArrayList<>();
        Method initialize = null;
        Method dispose = null;
        for (Method m : TriggerControl.class.getDeclaredMethods()) {
            if (!Modifier.isNative(m.getModifiers())) {
                continue;
            }
            if (m.getName().equals("initialize")) {
                initialize = m;
            } else if (m.getName().equals("dispose")) {
                dispose = m;
            } else {
                natives.add(m);
            }
        }
        assertEquals("natives declared", 19, natives.size() + 2);

        List<String> unresolved = new ArrayList<>();
        // The pass-through natives first, while nothing is initialised.
        for (Method m : natives) {
            m.setAccessible(true);
            Object[] args = new Object[m.getParameterCount()];
            for (int i = 0; i < args.length; i++) {
                args[i] = defaultFor(m.getParameterTypes()[i]);
            }
            try {
                m.invoke(control, args);
            } catch (InvocationTargetException e) {
                if (e.getCause() instanceof UnsatisfiedLinkError) {
                    unresolved.add(m.toString());
                }
            }
        }
        for (Method m : new Method[] {initialize, dispose}) {
            try {
                m.invoke(control);
            } catch (InvocationTargetException e) {
                if (e.getCause() instanceof UnsatisfiedLinkError) {
                    unresolved.add(m.toString());
                }
            }
        }
        // createTriggerControl was called reflectively once more.
        control.dispose();
        assertTrue("unresolved natives: " + unresolved, unresolved.isEmpty());
        if (initialize == null || dispose == null) {
            fail("initialize or dispose is not native");
        }
    }
}
