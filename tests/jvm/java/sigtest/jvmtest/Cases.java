package sigtest.jvmtest;

import java.util.Arrays;

/**
 * The cases of the JVM tests, on the stand-in system (JvmBoundaryTests) and on Windows
 * (WindowsJvmTests): each runs on its own, failing alone; every line printed starts with
 * "jvm-test: ", so that the runner can tell the VM's own lines from the tests', and the last
 * reads "N passed, N failed".
 */
final class Cases {
    private static int passed;
    private static int failed;

    private Cases() {}

    interface Body {
        void run() throws Exception;
    }

    static void say(String line) {
        System.out.println("jvm-test: " + line);
    }

    /** Runs one case; any throwable fails it, and the next one runs. */
    static void run(String name, Body body) {
        try {
            body.run();
            passed++;
        } catch (Throwable t) {
            failed++;
            say("FAIL " + name + ": " + t);
        }
    }

    /** Prints the closing line and exits: 0 when cases ran and none failed. */
    static void end() {
        say(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }

    static void expect(boolean condition, String what) {
        if (!condition) throw new AssertionError(what);
    }

    static void expectBytes(byte[] actual, byte[] expected, String what) {
        if (!Arrays.equals(actual, expected)) {
            throw new AssertionError(
                    what + ": got " + Bytes.spell(actual) + ", want " + Bytes.spell(expected));
        }
    }
}
