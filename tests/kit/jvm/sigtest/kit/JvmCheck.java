package sigtest.kit;

import java.io.BufferedReader;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator;

/**
 * The library's three methods, bound and called by a real JVM, as a host would: run by the test
 * kit with the machine's own java against a release's DLLs, and in the build's tests against the
 * Linux build.
 *
 * <pre>
 *   java -cp sigtest-jvm-check.jar sigtest.kit.JvmCheck run RELEASE_FOLDER
 *        [--library-folder DIR] [--junit FILE] [--summary FILE]
 * </pre>
 *
 * <p>{@code run} starts a second JVM of the same installation with {@code -Xcheck:jni} (and
 * {@code --enable-native-access=ALL-UNNAMED} from JDK 17 on), the library folder of the release
 * that matches its {@code os.arch} ({@code x86}: win32, {@code amd64}: win64, {@code aarch64}: arm64) on
 * {@code java.library.path}, or {@code --library-folder}. That JVM runs the checks and starts each
 * line it prints with "jvm-check: "; any other line is the VM's own (a JNI warning, a
 * restricted-method warning, a crash) and fails the run. Compiled for Java 8, so any JVM runs it.
 */
public final class JvmCheck {
    private static final String OURS = "jvm-check: ";
    private static final long CALL_SECONDS = 10;

    private JvmCheck() {}

    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("checks")) {
            System.exit(checks());
        }
        if (args.length >= 2 && args[0].equals("run")) {
            System.exit(run(args));
        }
        System.out.println("usage: JvmCheck run RELEASE_FOLDER [--library-folder DIR] "
                + "[--junit FILE] [--summary FILE]");
        System.exit(2);
    }

    // ------------------------------------------------------------ the launcher

    /** The release's folder for this JVM's os.arch, or null when it has none. */
    static String folderFor(String arch) {
        if (arch.equals("x86") || arch.equals("i386") || arch.equals("i686")) return "win32";
        if (arch.equals("amd64") || arch.equals("x86_64")) return "win64";
        if (arch.equals("aarch64") || arch.equals("arm64")) return "arm64";
        return null;
    }

    /** 25 for "25.0.3", 8 for "1.8.0_392". */
    static int featureVersion() {
        String version = System.getProperty("java.version");
        if (version.startsWith("1.")) version = version.substring(2);
        return Integer.parseInt(version.split("[^0-9]", 2)[0]);
    }

    private static int run(String[] args) throws Exception {
        String release = args[1];
        String libraryFolder = null;
        String junit = null;
        String summary = null;
        for (int i = 2; i + 1 < args.length; i += 2) {
            if (args[i].equals("--library-folder")) libraryFolder = args[i + 1];
            else if (args[i].equals("--junit")) junit = args[i + 1];
            else if (args[i].equals("--summary")) summary = args[i + 1];
        }
        String arch = System.getProperty("os.arch");
        String jvm = "java " + System.getProperty("java.version") + " ("
                + System.getProperty("java.vm.name") + "), os.arch " + arch + ", "
                + System.getProperty("sun.arch.data.model") + "-bit";
        System.out.println(OURS + jvm);

        List<String[]> results = new ArrayList<>();  // name, verdict, detail
        if (libraryFolder == null) {
            String folder = folderFor(arch);
            if (folder == null) {
                results.add(new String[] {"LoadsTheDll", "skipped",
                    "no DLL of the release is for os.arch " + arch});
                return finish(jvm, results, junit, summary);
            }
            libraryFolder = release + File.separator + folder;
        }

        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + File.separator + "bin" + File.separator
                + "java");
        command.add("-Xcheck:jni");
        if (featureVersion() >= 17) command.add("--enable-native-access=ALL-UNNAMED");
        command.add("-Djava.library.path=" + libraryFolder);
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(JvmCheck.class.getName());
        command.add("checks");
        Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
        child.getOutputStream().close();
        List<String> foreign = new ArrayList<>();
        BufferedReader lines = new BufferedReader(
                new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8));
        for (String line; (line = lines.readLine()) != null;) {
            System.out.println(line);
            if (!line.startsWith(OURS)) {
                foreign.add(line);
            } else if (line.startsWith(OURS + "PASS ") || line.startsWith(OURS + "FAIL ")
                    || line.startsWith(OURS + "SKIP ")) {
                String[] parts = line.substring(OURS.length()).split(" ", 3);
                String verdict = parts[0].equals("PASS") ? "passed"
                        : parts[0].equals("FAIL") ? "failed" : "skipped";
                results.add(new String[] {parts[1], verdict, parts.length > 2 ? parts[2] : ""});
            }
        }
        int exit = child.waitFor();
        if (!foreign.isEmpty()) {
            results.add(new String[] {"VmPrintsNothingOfItsOwn", "failed",
                "the VM printed " + foreign.size() + " line(s) of its own, the first: "
                        + foreign.get(0)});
        } else {
            results.add(new String[] {"VmPrintsNothingOfItsOwn", "passed", ""});
        }
        if (exit != 0) {
            results.add(new String[] {"RunsToItsEnd", "failed", "the checking JVM exited " + exit});
        }
        return finish(jvm, results, junit, summary);
    }

    private static int finish(String jvm, List<String[]> results, String junit, String summary)
            throws IOException {
        int passed = 0;
        int failed = 0;
        int skipped = 0;
        // The summary's lines after its counts: each case, and why one failed or was skipped.
        StringBuilder cases = new StringBuilder();
        for (String[] result : results) {
            if (result[1].equals("passed")) passed++;
            else if (result[1].equals("failed")) failed++;
            else skipped++;
            cases.append(result[1]).append(" JvmCheck.").append(result[0]);
            if (!result[1].equals("passed")) {
                System.out.println(OURS + result[1] + ": " + result[0] + ": " + result[2]);
                cases.append(": ").append(result[2]);
            }
            cases.append("\r\n");
        }
        String line = "summary: " + passed + " passed, " + failed + " failed, " + skipped
                + " skipped (" + jvm + ")";
        System.out.println(line);
        if (summary != null) write(summary, line + "\r\n" + cases);
        if (junit != null) write(junit, junit(jvm, results, failed, skipped));
        return failed == 0 ? 0 : 1;
    }

    private static String junit(String jvm, List<String[]> results, int failed, int skipped) {
        StringBuilder xml = new StringBuilder("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        xml.append("<testsuites tests=\"").append(results.size()).append("\" failures=\"")
                .append(failed).append("\" skipped=\"").append(skipped)
                .append("\" name=\"jvm-check\">\n");
        xml.append("  <testsuite name=\"JvmCheck\" tests=\"").append(results.size())
                .append("\" failures=\"").append(failed).append("\" skipped=\"").append(skipped)
                .append("\">\n");
        xml.append("    <properties><property name=\"jvm\" value=\"").append(escape(jvm))
                .append("\"/></properties>\n");
        for (String[] result : results) {
            xml.append("    <testcase name=\"").append(escape(result[0]))
                    .append("\" classname=\"JvmCheck\"");
            if (result[1].equals("passed")) {
                xml.append("/>\n");
                continue;
            }
            xml.append(">\n      <").append(result[1].equals("failed") ? "failure" : "skipped")
                    .append(" message=\"").append(escape(result[2])).append("\"/>\n");
            xml.append("    </testcase>\n");
        }
        xml.append("  </testsuite>\n</testsuites>\n");
        return xml.toString();
    }

    private static String escape(String text) {
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
                .replace("\"", "&quot;");
    }

    private static void write(String path, String text) throws IOException {
        try (Writer out = new OutputStreamWriter(new FileOutputStream(path),
                StandardCharsets.UTF_8)) {
            out.write(text);
        }
    }

    // ------------------------------------------------------------ the checks

    private interface Call {
        Object call() throws Throwable;
    }

    /**
     * Runs `call` on a thread of its own and gives its result, or throws when it has not
     * returned within CALL_SECONDS: a call held by a message box, or a tool that does not answer.
     */
    private static Object within(final Call call) throws Throwable {
        final AtomicReference<Object> result = new AtomicReference<>();
        final AtomicReference<Throwable> thrown = new AtomicReference<>();
        Thread thread = new Thread(new Runnable() {
            @Override
            public void run() {
                try {
                    result.set(call.call());
                } catch (Throwable t) {
                    thrown.set(t);
                }
            }
        });
        thread.setDaemon(true);
        thread.start();
        thread.join(CALL_SECONDS * 1000);
        if (thread.isAlive()) {
            throw new IllegalStateException("did not return within " + CALL_SECONDS
                    + " s: held by a message box or a window that does not answer");
        }
        if (thrown.get() != null) throw thrown.get();
        return result.get();
    }

    private static final AtomicInteger passed = new AtomicInteger();
    private static final AtomicInteger failed = new AtomicInteger();
    private static final AtomicInteger skipped = new AtomicInteger();

    private static void verdict(String name, boolean ok, String detail) {
        (ok ? passed : failed).incrementAndGet();
        System.out.println(OURS + (ok ? "PASS " : "FAIL ") + name + (detail.isEmpty() ? "" : " "
                + detail));
    }

    private static void skip(String name, String reason) {
        skipped.incrementAndGet();
        System.out.println(OURS + "SKIP " + name + " " + reason);
    }

    /** Each method is bound by name at its first call; loading the class loads the DLL. */
    private static int checks() {
        try {
            Class.forName(SigTestIntegrator.class.getName());
            verdict("LoadsTheDll", true, "");
        } catch (Throwable t) {
            verdict("LoadsTheDll", false, t.toString());
            return finishChecks();
        }

        boolean toolOpen = false;
        try {
            Object running = within(new Call() {
                @Override
                public Object call() {
                    return SigTestIntegrator.IsRunning();
                }
            });
            toolOpen = Boolean.TRUE.equals(running);
            if (toolOpen) {
                skip("IsRunningIsFalseWithNoToolOpen", "a window titled \"Signal Test\" is open: "
                        + "close the signal-test tool to run this check");
            } else {
                verdict("IsRunningIsFalseWithNoToolOpen", true, "");
            }
        } catch (Throwable t) {
            verdict("IsRunningIsFalseWithNoToolOpen", false, t.toString());
        }

        if (toolOpen) {
            skip("ExitSigtestReturnsZero", "the signal-test tool is open, and this check does not "
                    + "close a tool that somebody may be using");
        } else {
            try {
                Object result = within(new Call() {
                    @Override
                    public Object call() {
                        return SigTestIntegrator.ExitSigtest();
                    }
                });
                verdict("ExitSigtestReturnsZero", Integer.valueOf(0).equals(result),
                        "returned " + result);
            } catch (Throwable t) {
                verdict("ExitSigtestReturnsZero", false, t.toString());
            }
        }

        try {
            final String missing = "Software\\SigTestIntegrator kit check\\no such key "
                    + System.nanoTime();
            Object result = within(new Call() {
                @Override
                public Object call() {
                    return SigTestIntegrator.writeRegistry("HKEY_CURRENT_USER", missing, "Value",
                            2, "not written");
                }
            });
            verdict("WriteRegistryToAMissingKeyReturnsAWholeZeroWithNoBox",
                    Integer.valueOf(0).equals(result), "returned " + result);
        } catch (Throwable t) {
            verdict("WriteRegistryToAMissingKeyReturnsAWholeZeroWithNoBox", false, t.toString());
        }
        return finishChecks();
    }

    private static int finishChecks() {
        System.out.println(OURS + passed.get() + " passed, " + failed.get() + " failed, "
                + skipped.get() + " skipped");
        return failed.get() == 0 ? 0 : 1;
    }
}
