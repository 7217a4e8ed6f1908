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

    static final int HKCR = 0;
    static final int HKCU = 1;
    static final int HKLM = 2;

    static final int REG_SZ = 1;

    /** How a window answers WM_CLOSE. */
    static final int CLOSE = 0;
    static final int IGNORE = 1;
    static final int CLOSE_LATER = 2;

    /** A status of 1000 or more has no system text. */
    static final int UNDESCRIBED_STATUS = 1000;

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
