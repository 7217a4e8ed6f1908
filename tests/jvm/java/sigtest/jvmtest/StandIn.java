package sigtest.jvmtest;

/**
 * The stand-in operating system that the Linux build of the library runs on: a registry of keys
 * made beforehand, scripted top-level windows, a recorder of message boxes and a clock that moves
 * only when the library sleeps. Names, paths and data are given and read back as bytes.
 */
final class StandIn {
    static {
        System.loadLibrary("SigTestIntegrator");
    }

    private StandIn() {}

    /**
     * The stand-in's own codes and the library's numbers, from the library itself; the roots'
     * are those of {@link Roots}.
     */
    static final int REG_SZ = code("REG_SZ");

    /** How a window answers WM_CLOSE. */
    static final int CLOSE = code("close");
    static final int IGNORE = code("ignore");
    static final int CLOSE_LATER = code("close later");

    /** A status of this or more has no system text. */
    static final int UNDESCRIBED_STATUS = code("first undescribed status");

    /** How long ExitSigtest waits in all, and between looks at what is left. */
    static final int PATIENCE_MS = code("patience ms");
    static final int POLL_MS = code("poll ms");

    private static int code(String name) {
        int code = code(name.getBytes(java.nio.charset.StandardCharsets.US_ASCII));
        if (code < 0) throw new IllegalStateException("the stand-in has no code for " + name);
        return code;
    }

    private static native int code(byte[] name);

    /** The text the stand-in's system has for every status it describes. */
    static native byte[] systemText();

    static native void reset();

    /** A key that exists; a non-zero status refuses its open or every write to it. */
    static native void makeKey(int root, byte[] path, int openStatus, int writeStatus);

    /** The type of the value, or 0 when there is none. */
    static native int valueType(int root, byte[] path, byte[] name);

    /** The bytes of the value, or null when there is none. */
    static native byte[] valueData(int root, byte[] path, byte[] name);

    static native int valueCount();

    /** Calls made to open a key and to set a value, and keys opened and not closed. */
    static native long opens();

    static native long writes();

    static native long keysOpen();

    static native int boxCount();

    static native byte[] boxText(int index, boolean caption);

    /** Adds a top-level window below the others; owner 0 is none. Returns its handle. */
    static native int addWindow(byte[] title, int owner, int answer, int delayMs);

    static native boolean alive(int window);

    /** The windows sent WM_CLOSE, in order. */
    static native int[] closes();

    static native long now();

    static void makeKey(int root, byte[] path) {
        makeKey(root, path, 0, 0);
    }
}
