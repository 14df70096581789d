package com.solvane.util;

/** A byte array as one object: a binary registry value. */
public class ByteArrayObject {
    public byte[] myBytes;

    public ByteArrayObject(byte[] bytes) {
        myBytes = bytes;
    }

    public byte[] getBytes() {
        return myBytes;
    }
}
