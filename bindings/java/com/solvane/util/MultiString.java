package com.solvane.util;

/** A list of strings as one object: a multi-string registry value. */
public class MultiString {
    public String[] myStrings;

    public MultiString(String[] strings) {
        myStrings = strings;
    }

    public String[] getStrings() {
        return myStrings;
    }
}
