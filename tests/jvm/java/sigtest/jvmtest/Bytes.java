package sigtest.jvmtest;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * Bytes as the tests spell them and as a registry value holds them, for the JVM tests on the
 * stand-in system and on Windows alike. Written for Java 11, the oldest JVM the tests run in.
 */
final class Bytes {
    private Bytes() {}

    /** Bytes spelt out in hex, as in "61 c0 80 62". */
    static byte[] hex(String spelt) {
        if (spelt.isEmpty()) return new byte[0];
        String[] parts = spelt.split(" ");
        byte[] bytes = new byte[parts.length];
        for (int i = 0; i < parts.length; i++) bytes[i] = (byte) Integer.parseInt(parts[i], 16);
        return bytes;
    }

    static String spell(byte[] bytes) {
        if (bytes == null) return "null";
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < Math.min(bytes.length, 24); i++) {
            text.append(String.format("%02x ", bytes[i] & 0xFF));
        }
        if (bytes.length > 24) text.append("... (").append(bytes.length).append(" bytes)");
        return text.toString().trim();
    }

    static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] part : parts) out.writeBytes(part);
        return out.toByteArray();
    }

    static byte[] repeat(byte[] unit, int times) {
        byte[] bytes = new byte[unit.length * times];
        for (int i = 0; i < times; i++) System.arraycopy(unit, 0, bytes, i * unit.length, unit.length);
        return bytes;
    }

    /** REG_SZ bytes: the text's bytes and the terminating zero. */
    static byte[] sz(byte[] text) {
        return concat(text, new byte[] {0});
    }

    static byte[] dword(int number) {
        return new byte[] {
            (byte) number, (byte) (number >>> 8), (byte) (number >>> 16), (byte) (number >>> 24)
        };
    }
}
