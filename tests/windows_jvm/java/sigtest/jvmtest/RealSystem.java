package sigtest.jvmtest;

/**
 * The real system that the Windows DLL works on, as the Windows JVM tests see it through natives
 * of their own (SigTestRealSystem.dll): registry keys made in the 32-bit view that the DLL writes
 * and deleted afterwards, values read back as bytes from either view, the "Error" boxes that a
 * watcher thread finds, reads and dismisses, and the stand-in signal-test tool. A root is given
 * by its code in {@link Roots}; any other code throws IllegalArgumentException.
 */
final class RealSystem {
    static {
        System.loadLibrary("SigTestRealSystem");
    }

    private RealSystem() {}

    static final int VIEW_32 = 32;
    static final int VIEW_64 = 64;

    /** Registry value types, as winnt.h numbers them. */
    static final int REG_SZ = 1;
    static final int REG_DWORD = 4;

    /** Where the stand-in tool is (a Windows path). */
    static native void useTool(String path);

    /** Makes the key in the 32-bit view; false when this run may not. */
    static native boolean makeKey(int root, String path);

    /** Deletes the key, with all below it, in both views, whoever made it. */
    static native void removeKey(int root, String path);

    /** Deletes every key made, with all below it. */
    static native void deleteKeys();

    /** The type of the value in the view, or 0 when there is none. */
    static native int valueType(int root, String path, String name, int view);

    /** The bytes of the value in the view, or null when there is none. */
    static native byte[] valueData(int root, String path, String name, int view);

    /** The status with which the registry refuses this write of a number, made directly. */
    static native int refusingStatus(int root, String path, String name);

    /** The system's text for a status, as FormatMessageA gives it. */
    static native String systemText(int status);

    /** Starts watching for boxes captioned "Error", each dismissed with OK once read. */
    static native void watchBoxes();

    /** Stops watching; the text of each box seen, in order. */
    static native String[] stopWatching();

    /**
     * Starts the stand-in tool with these options (see tests/tool/stand_in_tool.cpp); null once
     * it is ready, else why it is not.
     */
    static native String startTool(String options);

    /** The roles of the tool's windows that were sent WM_CLOSE, in order. */
    static native String[] toolCloses();

    /** Every line that the tool has logged. */
    static native String[] toolLog();

    /** Waits for the tool to end by itself. */
    static native boolean toolExits(int milliseconds);

    /** Ends the tool if it is still running. */
    static native void stopTool();

    /** Answers the tool's "Save changes?" box, OK or Cancel, once it is up. */
    static native boolean answerQuestion(boolean ok, int milliseconds);

    static final int WRITE_REGISTRY = 0;
    static final int IS_RUNNING = 1;
    static final int EXIT_SIGTEST = 2;

    /**
     * Calls one of the DLL's exports directly from C, with this thread's JNIEnv, {@code times}
     * times; the nanoseconds they took, or -1 when a call's result was not {@code expected}
     * (1 or 0). The strings are writeRegistry's arguments.
     */
    static native long directCalls(int method, int times, int expected, String root, String key,
            String name, int kind, String data);
}
