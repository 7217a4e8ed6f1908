package sigtest.jvmtest;

import static sigtest.jvmtest.Bytes.ascii;
import static sigtest.jvmtest.Bytes.dword;
import static sigtest.jvmtest.Bytes.sz;
import static sigtest.jvmtest.Cases.expect;
import static sigtest.jvmtest.Cases.expectBytes;
import static sigtest.jvmtest.Cases.say;
import static sigtest.jvmtest.Roots.HKEY_CLASSES_ROOT;
import static sigtest.jvmtest.Roots.HKEY_CURRENT_USER;
import static sigtest.jvmtest.Roots.HKEY_LOCAL_MACHINE;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.IntUnaryOperator;
import sigtest.jvmtest.Cases.Body;

/**
 * The Windows DLL called by a Windows JVM, on the real system: the rows of the JVM tests on the
 * stand-in system (tests/jvm/java/), with the registry, the boxes and the windows of Windows (here
 * Wine) in place of the stand-in's.
 *
 * <p>Usage: {@code WindowsJvmTests GROUP...}, with the groups bind, calls, box, tool and threads;
 * the key the tests write under is {@code sigtest.key} (under HKCU\Software, HKLM\Software and
 * HKCR\CLSID), and the stand-in tool is {@code sigtest.tool}. As in the stand-in's tests, every
 * line printed starts with "jvm-test: " and the last reads "N passed, N failed".
 */
public final class WindowsJvmTests {
    private static Host host;
    private static String key;

    private WindowsJvmTests() {}

    public static void main(String[] args) throws Exception {
        host = Host.load();
        key = "Software\\SigTestJvm\\" + System.getProperty("sigtest.key");
        RealSystem.useTool(System.getProperty("sigtest.tool"));
        for (String group : args) {
            if (group.equals("bind")) bind();
            else if (group.equals("calls")) calls();
            else if (group.equals("box")) box();
            else if (group.equals("tool")) tool();
            else if (group.equals("threads")) threads();
            else throw new IllegalArgumentException("no group " + group);
        }
        Cases.end();
    }

    // ------------------------------------------------------------ support

    /** One case; the keys it made are deleted and the tool it started is ended after it. */
    private static void test(String name, Body body) {
        try {
            Cases.run(name, body);
        } finally {
            RealSystem.stopTool();
            RealSystem.deleteKeys();
        }
    }

    private static void expectEqual(long actual, long expected, String what) {
        if (actual != expected) throw new AssertionError(what + ": got " + actual + ", want " + expected);
    }

    private static void makeKey(int root, String path) {
        expect(RealSystem.makeKey(root, path), "cannot make the test key " + path);
    }

    private static void startTool(String options) {
        String failure = RealSystem.startTool(options);
        expect(failure == null, "the stand-in tool did not start with \"" + options + "\": " + failure);
    }

    private static List<String> closes() {
        return Arrays.asList(RealSystem.toolCloses());
    }

    private static boolean logged(String line) {
        return Arrays.asList(RealSystem.toolLog()).contains(line);
    }

    // ------------------------------------------------------------ bind

    /** A long run of one call, as the host reads it, with what it needs set up first. */
    static final class Result {
        final String name;
        final Body setUp;
        final int calls;
        final IntUnaryOperator call; // of the call's index
        final int[] expected; // call i reads expected[i % expected.length]

        Result(String name, Body setUp, int calls, IntUnaryOperator call, int... expected) {
            this.name = name;
            this.setUp = setUp;
            this.calls = calls;
            this.call = call;
            this.expected = expected;
        }
    }

    /**
     * The VM binds the three names from the DLL's export table, and a host reads every result
     * right, as it declares it, over tens of thousands of calls in a row: enough that the JIT
     * compiles the native wrappers as well as the interpreter's.
     */
    private static void bind() throws Exception {
        String declared = System.getProperty("sigtest.declared");
        boolean instance = Boolean.getBoolean("sigtest.instance");
        test("the host class declares " + declared + " results, "
                + (instance ? "instance" : "static") + " methods", () -> {
            Class<?> type = declared.equals("int") ? int.class : boolean.class;
            expect(host.writeRegistryType() == type, "writeRegistry is " + host.writeRegistryType());
            expect(host.exitSigtestType() == type, "ExitSigtest is " + host.exitSigtestType());
            expect(host.isRunningType() == boolean.class, "IsRunning is " + host.isRunningType());
            expect(host.instanceMethods() == instance, "instance methods: " + host.instanceMethods());
        });

        // Each method's long row runs sigtest.calls times, the short rows a tenth of that; the
        // writeRegistry row alternates between a value written and a null argument.
        int calls = Integer.getInteger("sigtest.calls");
        int shortRow = calls / 10;
        Result[] results = {
            new Result("writeRegistry, written and null argument in turn",
                    () -> makeKey(HKEY_CURRENT_USER, key), calls, i -> (i & 1) == 0
                            ? host.writeRegistry("HKEY_CURRENT_USER", key, "V", 1, "7")
                            : host.writeRegistry("HKEY_CURRENT_USER", key, null, 1, "7"), 1, 0),
            new Result("writeRegistry, missing key", () -> {}, shortRow,
                    i -> host.writeRegistry("HKEY_CURRENT_USER", key, "V", 2, "x"), 0),
            new Result("IsRunning, tool open", () -> startTool(""), calls,
                    i -> host.isRunning() ? 1 : 0, 1),
            new Result("IsRunning, tool closed", () -> {}, shortRow,
                    i -> host.isRunning() ? 1 : 0, 0),
            new Result("ExitSigtest, nothing to close", () -> {}, calls,
                    i -> host.exitSigtest(), 0),
        };
        for (Result result : results) {
            test(result.name + " reads " + Arrays.toString(result.expected) + ", " + result.calls
                    + " times", () -> {
                result.setUp.run();
                long start = System.nanoTime();
                for (int i = 0; i < result.calls; i++) {
                    expectEqual(result.call.applyAsInt(i), result.expected[i % result.expected.length],
                            "call " + i);
                }
                say(String.format("%s: %.1f us a call", result.name,
                        (System.nanoTime() - start) / 1e3 / result.calls));
            });
        }

        test("ExitSigtest, tool closing, reads 0", () -> {
            for (int i = 0; i < 3; i++) {
                startTool("");
                expectEqual(host.exitSigtest(), 0, "call " + i);
                expect(RealSystem.toolExits(10_000), "the tool is still open");
                expect(!host.isRunning(), "IsRunning after the tool closed");
            }
        });

        String log = System.getProperty("sigtest.resolveLog");
        test("the VM's resolve log shows all three names bound", () -> {
            String text = new String(Files.readAllBytes(Paths.get(log)), "UTF-8");
            for (String method : new String[] {"writeRegistry", "IsRunning", "ExitSigtest"}) {
                expect(text.contains("Dynamic-linking native method " + Host.CLASS_NAME + "." + method
                                + " "),
                        method + " not in " + log);
            }
        });
    }

    // ------------------------------------------------------------ calls

    /**
     * One writeRegistry call and what the registry then holds in each view: {@code stored} in the
     * DLL's own, 32-bit view (null: nothing), and in the 64-bit view the same value where the two
     * views share the key ({@code shared}), else nothing.
     */
    static final class Call {
        final String what;
        final String root;
        final int keyRoot;
        final String keyPath;
        final boolean keyMade;
        final String[] args; // root name, key path, value name, data; null stays null
        final int kind;
        final int result;
        final int type;
        final byte[] stored;
        final boolean shared;

        Call(String what, String root, int keyRoot, String keyPath, boolean keyMade, String name,
                int kind, String data, int result, int type, byte[] stored, boolean shared) {
            this.what = what;
            this.root = root;
            this.keyRoot = keyRoot;
            this.keyPath = keyPath;
            this.keyMade = keyMade;
            this.args = new String[] {root, keyPath, name, data};
            this.kind = kind;
            this.result = result;
            this.type = type;
            this.stored = stored;
            this.shared = shared;
        }

        Call withNull(int position) {
            Call call = new Call(what + ", null " + new String[] {"root name", "key path",
                    "value name", "data"}[position], root, keyRoot, keyPath, keyMade, args[2], kind,
                    args[3], 0, 0, null, shared);
            call.args[position] = null;
            return call;
        }
    }

    private static Call[] callTable() {
        String hkcu = "HKEY_CURRENT_USER";
        int cu = HKEY_CURRENT_USER;
        int number = RealSystem.REG_DWORD;
        int text = RealSystem.REG_SZ;
        // HKLM\Software and HKCR\CLSID keep a 32-bit view of their own (Wow6432Node).
        String clsid = "CLSID\\{" + "5e7a11b0-2d1c-4c8e-9f00-" + "000000000021" + "}";
        return new Call[] {
            new Call("number", hkcu, cu, key, true, "V", 1, "300", 1, number, dword(300), true),
            new Call("-1, in two's complement", hkcu, cu, key, true, "V", 1, "-1", 1, number,
                    dword(-1), true),
            new Call("the lowest number", hkcu, cu, key, true, "V", 1, "-2147483648", 1, number,
                    dword(Integer.MIN_VALUE), true),
            new Call("the highest number", hkcu, cu, key, true, "V", 1, "4294967295", 1, number,
                    dword(-1), true),
            new Call("white space, sign and trailing text", hkcu, cu, key, true, "V", 1,
                    " \t+12abc", 1, number, dword(12), true),
            new Call("no digits", hkcu, cu, key, true, "V", 1, "abc", 1, number, dword(0), true),
            new Call("number out of range", hkcu, cu, key, true, "V", 1, "4294967296", 0, 0, null,
                    true),
            new Call("text", hkcu, cu, key, true, "V", 2, "C:\\Tools", 1, text,
                    sz(ascii("C:\\Tools")), true),
            new Call("empty text", hkcu, cu, key, true, "V", 2, "", 1, text, sz(ascii("")), true),
            new Call("the key's default value", hkcu, cu, key, true, "", 2, "d", 1, text,
                    sz(ascii("d")), true),
            new Call("kind 3", hkcu, cu, key, true, "V", 3, "1", 0, 0, null, true),
            new Call("kind 0", hkcu, cu, key, true, "V", 0, "1", 0, 0, null, true),
            new Call("root in lower case", "hkey_current_user", cu, key, true, "V", 2, "x", 0, 0,
                    null, true),
            new Call("root abbreviated", "HKCU", cu, key, true, "V", 2, "x", 0, 0, null, true),
            new Call("missing key", hkcu, cu, key, false, "V", 2, "x", 0, 0, null, true),
            new Call("HKEY_LOCAL_MACHINE, 32-bit view only", "HKEY_LOCAL_MACHINE",
                    HKEY_LOCAL_MACHINE, key, true, "V", 2, "machine", 1, text, sz(ascii("machine")),
                    false),
            new Call("HKEY_CLASSES_ROOT, 32-bit view only", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT,
                    clsid, true, "V", 1, "21", 1, number, dword(21), false),
        };
    }

    /** Every row, and the first with null in each position, read back from both views. */
    private static void calls() {
        Call[] table = callTable();
        List<Call> rows = new ArrayList<>(Arrays.asList(table));
        for (int position = 0; position < 4; position++) rows.add(table[0].withNull(position));
        for (Call call : rows) {
            test(call.what, () -> {
                RealSystem.removeKey(call.keyRoot, call.keyPath);
                if (call.keyMade) makeKey(call.keyRoot, call.keyPath);
                expectEqual(host.writeRegistry(call.args[0], call.args[1], call.args[2], call.kind,
                        call.args[3]), call.result, "result");
                String name = call.args[2] == null ? "V" : call.args[2];
                expectEqual(RealSystem.valueType(call.keyRoot, call.keyPath, name,
                        RealSystem.VIEW_32), call.type, "type in the 32-bit view");
                expectBytes(RealSystem.valueData(call.keyRoot, call.keyPath, name,
                        RealSystem.VIEW_32), call.stored, "stored in the 32-bit view");
                expectBytes(RealSystem.valueData(call.keyRoot, call.keyPath, name,
                        RealSystem.VIEW_64), call.shared ? call.stored : null,
                        "stored in the 64-bit view");
            });
        }
    }

    // ------------------------------------------------------------ box

    /**
     * A write that the registry refuses shows the system's text in a box captioned "Error", which
     * holds the call until it is dismissed; a missing key shows none.
     */
    private static void box() {
        test("a refused write: one Error box with the system's text, then false", () -> {
            makeKey(HKEY_CURRENT_USER, key);
            String tooLong = "n".repeat(16_384);
            int status = RealSystem.refusingStatus(HKEY_CURRENT_USER, key, tooLong);
            expect(status != 0, "the registry took a value name of 16,384 characters");
            String expected = RealSystem.systemText(status).stripTrailing();
            expect(!expected.isEmpty(), "no system text for status " + status);
            RealSystem.watchBoxes();
            int result = host.writeRegistry("HKEY_CURRENT_USER", key, tooLong, 1, "1");
            String[] shown = RealSystem.stopWatching();
            expectEqual(result, 0, "result");
            expectEqual(shown.length, 1, "boxes");
            expect(shown[0].startsWith(expected), "box text " + shown[0] + ", want " + expected);
            expectEqual(RealSystem.valueType(HKEY_CURRENT_USER, key, tooLong, RealSystem.VIEW_32),
                    0,
                    "a value was written");
        });
        test("a missing key: false, and no box", () -> {
            RealSystem.watchBoxes();
            int result = host.writeRegistry("HKEY_CURRENT_USER", key, "V", 1, "1");
            Thread.sleep(200); // a box would have shown by now
            expectEqual(result, 0, "result");
            expectEqual(RealSystem.stopWatching().length, 0, "boxes");
        });
    }

    // ------------------------------------------------------------ tool

    /** IsRunning and ExitSigtest on the stand-in tool, as it closes, refuses and asks. */
    private static void tool() {
        test("no tool: IsRunning false, ExitSigtest 0", () -> {
            expect(!host.isRunning(), "IsRunning");
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
        });
        test("a tool that closes: its windows are asked, then its owner, and it ends", () -> {
            startTool("");
            expect(host.isRunning(), "IsRunning before");
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
            expect(RealSystem.toolExits(10_000), "the tool is still running");
            expect(closes().equals(Arrays.asList("dialog", "main", "owner")), "closes " + closes());
            expect(!host.isRunning(), "IsRunning after");
        });
        test("a tool that refuses: its first window's refusal is its answer, the tool kept", () -> {
            startTool("--ignore-close");
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
            expect(closes().equals(Arrays.asList("dialog")), "closes " + closes());
            expect(host.isRunning(), "IsRunning after");
        });
        for (boolean ok : new boolean[] {true, false}) {
            String answer = ok ? "OK" : "Cancel";
            test("a tool that asks its question, answered " + answer, () -> {
                startTool("--ask-on-close");
                AtomicLong result = new AtomicLong(-1);
                Thread call = new Thread(() -> result.set(host.exitSigtest()));
                call.start();
                boolean asked = RealSystem.answerQuestion(ok, 3_000);
                call.join();
                expect(asked, "the tool raised no question");
                expectEqual(result.get(), 0, "ExitSigtest");
                expect(logged("question answered " + answer), "log " + Arrays.toString(RealSystem.toolLog()));
                expect(!logged("question torn down"), "the question was torn down");
                List<String> expected = new ArrayList<>(Arrays.asList("dialog", "main"));
                if (ok) expected.add("owner");
                expect(closes().equals(expected), "closes " + closes());
                if (ok) expect(RealSystem.toolExits(10_000), "the tool is still running");
                expect(host.isRunning() != ok, "IsRunning after");
            });
        }
    }

    // ------------------------------------------------------------ threads

    /**
     * Eight threads write values at once, reading every one back, while a ninth calls IsRunning
     * on an open tool; every result and every stored byte is as it would be alone.
     */
    private static void threads() {
        test("8 writers and a presence check at once", () -> {
            final int writers = 8;
            final int calls = Integer.getInteger("sigtest.threadCalls");
            final int missingEvery = 50;
            startTool("");
            for (int t = 0; t < writers; t++) makeKey(HKEY_CURRENT_USER, key + "\\T" + t);
            AllAtOnce.Outcome outcome = AllAtOnce.run(writers, calls, (id, i) -> {
                String path = key + "\\T" + id;
                String what;
                boolean right;
                if (i % 2 == 0) {
                    int number = i * 7919 - 1_000_000 * id;
                    what = "number " + number;
                    right = host.writeRegistry("HKEY_CURRENT_USER", path, "N", 1,
                                    Integer.toString(number)) == 1
                            && Arrays.equals(RealSystem.valueData(HKEY_CURRENT_USER, path, "N",
                                    RealSystem.VIEW_32), dword(number));
                } else {
                    String text = "w" + id + "-" + i;
                    what = "text " + text;
                    right = host.writeRegistry("HKEY_CURRENT_USER", path, "T", 2, text) == 1
                            && Arrays.equals(RealSystem.valueData(HKEY_CURRENT_USER, path, "T",
                                    RealSystem.VIEW_32), sz(ascii(text)));
                }
                if (i % missingEvery == 0) {
                    right &= host.writeRegistry("HKEY_CURRENT_USER", path + "\\Missing", "R",
                            2, "x") == 0;
                }
                return right ? null : what;
            }, host);
            expectEqual(outcome.wrong, 0, "wrong results, the first: " + outcome.first);
            expect(outcome.presenceChecks > 0, "IsRunning was never called");
            for (int t = 0; t < writers; t++) {
                expectBytes(RealSystem.valueData(HKEY_CURRENT_USER, key + "\\T" + t, "N",
                                RealSystem.VIEW_32),
                        dword((calls - 2) * 7919 - 1_000_000 * t), "last number of thread " + t);
            }
        });
    }
}
