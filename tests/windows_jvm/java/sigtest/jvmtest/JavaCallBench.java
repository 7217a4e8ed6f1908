package sigtest.jvmtest;

import static sigtest.jvmtest.Roots.HKEY_CURRENT_USER;

import java.util.Arrays;
import vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator;

/**
 * What one call of each method costs from Java, through this JVM's native call of the library's
 * own host class (called directly, as an application calls it), beside the same
 * call of the DLL's export made directly from C in the same process (RealSystem.directCalls, with
 * the JVM's own JNIEnv and strings). Rounds alternate which goes first, so that drift falls on
 * both alike; the figures are medians over the rounds, per call. Prints them; judges nothing.
 *
 * <p>Usage: {@code JavaCallBench ROUNDS CALLS}: each round times CALLS calls each way (one call
 * each way for ExitSigtest, which closes a freshly started tool); the key is {@code sigtest.key}
 * under HKCU\Software, the stand-in tool {@code sigtest.tool}. Lines start with "jvm-bench: ".
 */
public final class JavaCallBench {
    private JavaCallBench() {}

    interface Timed {
        /** Nanoseconds for `calls` calls; -1 when a call gave a wrong result. */
        long run(int calls) throws Exception;
    }

    public static void main(String[] args) throws Exception {
        int rounds = Integer.parseInt(args[0]);
        int calls = Integer.parseInt(args[1]);
        SigTestIntegrator.IsRunning(); // loads the DLL
        String key = "Software\\SigTestJvm\\" + System.getProperty("sigtest.key");
        RealSystem.useTool(System.getProperty("sigtest.tool"));
        say("java " + System.getProperty("java.version") + " (" + System.getProperty("java.vm.name")
                + "), " + System.getProperty("os.arch") + ", under Wine; medians of " + rounds
                + " rounds, per call");
        say(String.format("  %-36s %13s %13s %13s %7s", "call", "from Java", "in C", "Java adds",
                "ratio"));
        try {
            if (!RealSystem.makeKey(HKEY_CURRENT_USER, key)) {
                throw new AssertionError("no key " + key);
            }
            compare("writeRegistry, number", rounds, calls,
                    n -> java(n, () -> SigTestIntegrator.writeRegistry("HKEY_CURRENT_USER", key, "V", 1, "300") == 1),
                    n -> RealSystem.directCalls(RealSystem.WRITE_REGISTRY, n, 1, "HKEY_CURRENT_USER",
                            key, "V", 1, "300"));
            // No system call: what the JVM's call itself costs, beside the DLL's own code.
            compare("writeRegistry, null value name", rounds, calls,
                    n -> java(n, () -> SigTestIntegrator.writeRegistry("HKEY_CURRENT_USER", key, null, 1, "300") == 0),
                    n -> RealSystem.directCalls(RealSystem.WRITE_REGISTRY, n, 0, "HKEY_CURRENT_USER",
                            key, null, 1, "300"));
            compare("IsRunning, tool closed", rounds, calls,
                    n -> java(n, () -> !SigTestIntegrator.IsRunning()),
                    n -> RealSystem.directCalls(RealSystem.IS_RUNNING, n, 0, null, null, null, 0, null));
            startTool();
            compare("IsRunning, tool open", rounds, calls,
                    n -> java(n, () -> SigTestIntegrator.IsRunning()),
                    n -> RealSystem.directCalls(RealSystem.IS_RUNNING, n, 1, null, null, null, 0, null));
            RealSystem.stopTool();
            compare("ExitSigtest, tool closing at once", rounds, 1,
                    n -> closing(() -> java(1, () -> SigTestIntegrator.ExitSigtest() == 0)),
                    n -> closing(() -> RealSystem.directCalls(RealSystem.EXIT_SIGTEST, 1, 0, null, null,
                            null, 0, null)));
        } finally {
            RealSystem.stopTool();
            RealSystem.deleteKeys();
        }
    }

    interface Check {
        boolean right();
    }

    interface Once {
        long run() throws Exception;
    }

    private static void say(String line) {
        System.out.println("jvm-bench: " + line);
    }

    /** Nanoseconds for `calls` calls from Java, or -1 when one was wrong. */
    private static long java(int calls, Check call) {
        long start = System.nanoTime();
        boolean right = true;
        for (int i = 0; i < calls; i++) right &= call.right();
        long took = System.nanoTime() - start;
        return right ? took : -1;
    }

    private static void startTool() {
        String failure = RealSystem.startTool("");
        if (failure != null) throw new AssertionError("the stand-in tool did not start: " + failure);
    }

    /** One timed ExitSigtest on a tool started for it, which must then end. */
    private static long closing(Once call) throws Exception {
        startTool();
        long took = call.run();
        if (!RealSystem.toolExits(10_000)) throw new AssertionError("the tool is still running");
        RealSystem.stopTool();
        return took;
    }

    private static void compare(String what, int rounds, int calls, Timed fromJava, Timed inC)
            throws Exception {
        fromJava.run(calls); // the warm-up: the JIT, the first open of the key, the DLL's look-ups
        inC.run(calls);
        double[] java = new double[rounds];
        double[] c = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            boolean javaFirst = r % 2 == 0;
            long first = (javaFirst ? fromJava : inC).run(calls);
            long second = (javaFirst ? inC : fromJava).run(calls);
            if (first < 0 || second < 0) throw new AssertionError(what + ": a call gave a wrong result");
            java[r] = (javaFirst ? first : second) / 1e3 / calls;
            c[r] = (javaFirst ? second : first) / 1e3 / calls;
        }
        double javaUs = median(java);
        double cUs = median(c);
        say(String.format("  %-36s %10.3f us %10.3f us %10.3f us %7.3f", what, javaUs, cUs,
                javaUs - cUs, javaUs / cUs));
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
}
