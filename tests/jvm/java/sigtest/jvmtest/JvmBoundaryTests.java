package sigtest.jvmtest;

import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.management.ObjectName;
import sigtest.jvmtest.Cases.Body;

import static sigtest.jvmtest.Bytes.ascii;
import static sigtest.jvmtest.Bytes.concat;
import static sigtest.jvmtest.Bytes.dword;
import static sigtest.jvmtest.Bytes.hex;
import static sigtest.jvmtest.Bytes.repeat;
import static sigtest.jvmtest.Bytes.spell;
import static sigtest.jvmtest.Bytes.sz;
import static sigtest.jvmtest.Cases.expect;
import static sigtest.jvmtest.Cases.expectBytes;
import static sigtest.jvmtest.Cases.say;
import static sigtest.jvmtest.Roots.HKEY_CLASSES_ROOT;
import static sigtest.jvmtest.Roots.HKEY_CURRENT_USER;
import static sigtest.jvmtest.Roots.HKEY_LOCAL_MACHINE;

/**
 * The library's exports called by a real JVM, over the stand-in operating system.
 *
 * <p>Usage: {@code JvmBoundaryTests GROUP...}, with the groups bind, texts, calls, tool, threads,
 * memory, fetch-failure and churn. Every line printed starts with "jvm-test: ", so that the runner
 * can tell the VM's own lines (a JNI warning, a fatal error) from the tests'; the last one reads
 * "N passed, N failed" and the exit code is 0 only when none failed.
 */
public final class JvmBoundaryTests {
    private static Host host;

    private JvmBoundaryTests() {}

    public static void main(String[] args) throws Exception {
        host = Host.load();
        for (String group : args) {
            switch (group) {
                case "bind" -> bind();
                case "texts" -> texts();
                case "calls" -> calls();
                case "tool" -> tool();
                case "threads" -> threads();
                case "memory" -> memory();
                case "fetch-failure" -> fetchFailure();
                case "churn" -> churn();
                default -> throw new IllegalArgumentException("no group " + group);
            }
        }
        Cases.end();
    }

    // ------------------------------------------------------------ support

    /** One case, on a stand-in system made anew; no key may be left open after it. */
    private static void test(String name, Body body) {
        StandIn.reset();
        Cases.run(name, () -> {
            body.run();
            expect(StandIn.keysOpen() == 0, "a key was left open");
        });
    }

    private static void expectEqual(long actual, long expected, String what) {
        if (actual != expected) {
            throw new AssertionError(
                    what + ": got " + actual + " (0x" + hexOf(actual) + "), want " + expected);
        }
    }

    /** A result as the register held it: 32 bits wide when it fits in an int. */
    private static String hexOf(long value) {
        return value == (int) value ? Integer.toHexString((int) value) : Long.toHexString(value);
    }

    private static final byte[] KEY = ascii("Software\\Vendor");

    // ------------------------------------------------------------ bind

    /** The VM binds the three names, and a host reads every result right as it declares it. */
    private static void bind() throws Exception {
        String declared = System.getProperty("sigtest.declared");
        test("the host class declares " + declared + " results", () -> {
            Class<?> type = declared.equals("int") ? int.class : boolean.class;
            expect(host.writeRegistryType() == type, "writeRegistry is " + host.writeRegistryType());
            expect(host.exitSigtestType() == type, "ExitSigtest is " + host.exitSigtestType());
            expect(host.isRunningType() == boolean.class, "IsRunning is " + host.isRunningType());
        });

        record Result(String name, Body setUp, java.util.function.IntSupplier call, int expected) {}
        Result[] results = {
            new Result("writeRegistry, written", () -> StandIn.makeKey(HKEY_CURRENT_USER, KEY),
                    () -> host.writeRegistry("HKEY_CURRENT_USER", "Software\\Vendor", "V", 2, "x"), 1),
            new Result("writeRegistry, missing key", () -> {},
                    () -> host.writeRegistry("HKEY_CURRENT_USER", "Software\\Vendor", "V", 2, "x"), 0),
            new Result("writeRegistry, refused write",
                    () -> StandIn.makeKey(HKEY_CURRENT_USER, KEY, 0, 5),
                    () -> host.writeRegistry("HKEY_CURRENT_USER", "Software\\Vendor", "V", 1, "1"), 0),
            new Result("writeRegistry, null argument",
                    () -> StandIn.makeKey(HKEY_CURRENT_USER, KEY),
                    () -> host.writeRegistry("HKEY_CURRENT_USER", "Software\\Vendor", null, 2, "x"), 0),
            new Result("IsRunning, tool open",
                    () -> StandIn.addWindow(ascii("Signal Test"), 0, StandIn.IGNORE, 0),
                    () -> host.isRunning() ? 1 : 0, 1),
            new Result("IsRunning, tool closed", () -> {}, () -> host.isRunning() ? 1 : 0, 0),
            new Result("ExitSigtest, nothing to close", () -> {}, () -> host.exitSigtest(), 0),
        };
        // Enough calls that the JIT compiles the native wrappers as well as the interpreter's.
        for (Result result : results) {
            test(result.name() + " reads " + result.expected(), () -> {
                result.setUp().run();
                for (int i = 0; i < 30_000; i++) {
                    expectEqual(result.call().getAsInt(), result.expected(), "call " + i);
                }
            });
        }

        test("ExitSigtest, tool closing, reads 0", () -> {
            for (int i = 0; i < 2_000; i++) {
                int window = StandIn.addWindow(ascii("Signal Test"), 0, StandIn.CLOSE, 0);
                expectEqual(host.exitSigtest(), 0, "call " + i);
                expect(!StandIn.alive(window), "the tool is still open");
            }
        });

        String log = System.getProperty("sigtest.resolveLog");
        test("the VM's resolve log shows all three names bound", () -> {
            String text = Files.readString(Path.of(log));
            for (String method : new String[] {"writeRegistry", "IsRunning", "ExitSigtest"}) {
                expect(text.contains("Dynamic-linking native method " + Host.CLASS_NAME + "." + method
                                + " "),
                        method + " not in " + log);
            }
        });
    }

    // ------------------------------------------------------------ texts

    /** A Java string and the VM's modified UTF-8 bytes for it, spelt out. */
    record Text(String what, String text, byte[] bytes) {}

    private static Text[] textTable() {
        // U+00E9 U+4E2D U+0000 U+1F600, 1 Mi characters in all: 256 Ki of each.
        String unit = "\u00e9\u4e2d\u0000\ud83d\ude00";
        byte[] unitBytes = hex("c3 a9 e4 b8 ad c0 80 ed a0 bd ed b8 80");
        return new Text[] {
            new Text("ASCII", "Sig 7", hex("53 69 67 20 37")),
            new Text("empty", "", hex("")),
            new Text("\u00e9", "\u00e9", hex("c3 a9")),
            new Text("\u4e2d", "\u4e2d", hex("e4 b8 ad")),
            new Text("U+1F600", "\ud83d\ude00", hex("ed a0 bd ed b8 80")),
            new Text("U+0000 inside a string", "a\u0000b", hex("61 c0 80 62")),
            new Text("a lone surrogate", "x\ud800y", hex("78 ed a0 80 79")),
            new Text("1 Mi characters", unit.repeat(1 << 18), repeat(unitBytes, 1 << 18)),
        };
    }

    /** Each text reaches the key path, the value name and the data as its modified UTF-8. */
    private static void texts() {
        for (Text row : textTable()) {
            test("key path: " + row.what(), () -> {
                StandIn.makeKey(HKEY_LOCAL_MACHINE, row.bytes());
                expectEqual(host.writeRegistry("HKEY_LOCAL_MACHINE", row.text(), "V", 2, "v"), 1,
                        "result");
                expectBytes(StandIn.valueData(HKEY_LOCAL_MACHINE, row.bytes(), ascii("V")),
                        sz(ascii("v")),
                        "value under the key");
            });
            test("value name: " + row.what(), () -> {
                StandIn.makeKey(HKEY_CURRENT_USER, KEY);
                expectEqual(host.writeRegistry("HKEY_CURRENT_USER", "Software\\Vendor", row.text(), 1,
                                "7"), 1, "result");
                expectBytes(StandIn.valueData(HKEY_CURRENT_USER, KEY, row.bytes()), dword(7),
                        "value");
                expectEqual(StandIn.valueCount(), 1, "values written");
            });
            test("data: " + row.what(), () -> {
                StandIn.makeKey(HKEY_CLASSES_ROOT, KEY);
                expectEqual(host.writeRegistry("HKEY_CLASSES_ROOT", "Software\\Vendor", "V", 2,
                                row.text()), 1, "result");
                expectEqual(StandIn.valueType(HKEY_CLASSES_ROOT, KEY, ascii("V")), StandIn.REG_SZ,
                        "type");
                expectBytes(StandIn.valueData(HKEY_CLASSES_ROOT, KEY, ascii("V")), sz(row.bytes()),
                        "data");
            });
        }

        String[] names = {"root name", "key path", "value name", "data"};
        for (int position = 0; position < 4; position++) {
            final int nullAt = position;
            test("null " + names[position] + " gives 0 with nothing written", () -> {
                StandIn.makeKey(HKEY_CURRENT_USER, KEY);
                String[] args = {"HKEY_CURRENT_USER", "Software\\Vendor", "V", "1"};
                args[nullAt] = null;
                expectEqual(host.writeRegistry(args[0], args[1], args[2], 1, args[3]), 0, "result");
                expectEqual(StandIn.opens(), 0, "keys opened");
                expectEqual(StandIn.writes(), 0, "values written");
            });
        }
    }

    // ------------------------------------------------------------ calls

    /** Roots, kinds and failures through the VM, each with what it leaves behind. */
    private static void calls() {
        record Call(String what, String root, int keyRoot, int openStatus, int writeStatus,
                int kind, String data, int result, byte[] stored, String box) {}
        List<Call> table = new ArrayList<>();
        // Every root of the library's table, each under its own name.
        for (int root = 0; root < Roots.NAMES.length; root++) {
            table.add(new Call(Roots.NAMES[root], Roots.NAMES[root], root, 0, 0, 1, "300", 1,
                    dword(300), null));
        }
        table.addAll(List.of(
            new Call("-1, in two's complement", "HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0, 0, 1,
                    "-1", 1, dword(-1), null),
            new Call("text", "HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0, 0, 2, "C:\\Tools", 1,
                    sz(ascii("C:\\Tools")), null),
            new Call("number out of range", "HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0, 0, 1,
                    "4294967296", 0, null, null),
            new Call("kind 3", "HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0, 0, 3, "1", 0, null, null),
            new Call("root in lower case", "hkey_current_user", HKEY_CURRENT_USER, 0, 0, 2, "x", 0,
                    null, null),
            new Call("root abbreviated", "HKCU", HKEY_CURRENT_USER, 0, 0, 2, "x", 0, null, null),
            new Call("open refused", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, 5, 0, 2, "x", 0,
                    null, null),
            new Call("write refused", "HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0, 87, 2, "x", 0,
                    null,
                    new String(StandIn.systemText(), StandardCharsets.ISO_8859_1)),
            new Call("write refused, no system text", "HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0,
                    StandIn.UNDESCRIBED_STATUS + 1, 2, "x", 0, null,
                    "The registry value could not be written (error 1001).")));
        for (Call call : table) {
            test(call.what(), () -> {
                StandIn.makeKey(call.keyRoot(), KEY, call.openStatus(), call.writeStatus());
                expectEqual(host.writeRegistry(call.root(), "Software\\Vendor", "V", call.kind(),
                                call.data()), call.result(), "result");
                byte[] stored = StandIn.valueData(call.keyRoot(), KEY, ascii("V"));
                if (call.stored() == null) {
                    expect(stored == null, "a value was written: " + spell(stored));
                } else {
                    expectBytes(stored, call.stored(), "stored");
                }
                if (call.box() == null) {
                    expectEqual(StandIn.boxCount(), 0, "boxes");
                } else {
                    expectEqual(StandIn.boxCount(), 1, "boxes");
                    expectBytes(StandIn.boxText(0, false), ascii(call.box()), "box text");
                    expectBytes(StandIn.boxText(0, true), ascii("Error"), "box caption");
                }
            });
        }
    }

    // ------------------------------------------------------------ tool

    /** IsRunning and ExitSigtest over scripted windows, on a clock that moves only in sleeps. */
    private static void tool() {
        test("no tool: false, and ExitSigtest sends nothing", () -> {
            StandIn.addWindow(ascii("Signal Test 2"), 0, StandIn.CLOSE, 0);
            expect(!host.isRunning(), "IsRunning");
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
            expectEqual(StandIn.closes().length, 0, "close requests");
        });
        test("owned windows are asked in order, then their owner; strangers are left", () -> {
            int owner = StandIn.addWindow(ascii("Main"), 0, StandIn.CLOSE, 0);
            int stranger = StandIn.addWindow(ascii("Other"), 0, StandIn.CLOSE, 0);
            int dialog = StandIn.addWindow(ascii("Settings"), owner, StandIn.CLOSE, 0);
            int tool = StandIn.addWindow(ascii("SIGNAL TEST"), owner, StandIn.CLOSE, 0);
            expect(host.isRunning(), "IsRunning before");
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
            expect(Arrays.equals(StandIn.closes(), new int[] {dialog, tool, owner}),
                    "closes " + Arrays.toString(StandIn.closes()));
            expect(StandIn.alive(stranger), "the stranger was closed");
            expect(!host.isRunning(), "IsRunning after");
        });
        test("a tool that closes later is waited for", () -> {
            int tool = StandIn.addWindow(ascii("Signal Test"), 0, StandIn.CLOSE_LATER, 300);
            long start = StandIn.now();
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
            expect(!StandIn.alive(tool), "still open");
            long waited = StandIn.now() - start;
            expect(waited >= 300 && waited < StandIn.PATIENCE_MS, "waited " + waited + " ms");
            expectEqual(StandIn.closes().length, 1, "close requests");
        });
        test("a tool that ignores the request is given up on after the patience, asked once", () -> {
            int tool = StandIn.addWindow(ascii("Signal Test"), 0, StandIn.IGNORE, 0);
            long start = StandIn.now();
            long wallStart = System.nanoTime();
            expectEqual(host.exitSigtest(), 0, "ExitSigtest");
            long waited = StandIn.now() - start;
            expect(waited >= StandIn.PATIENCE_MS && waited < StandIn.PATIENCE_MS + StandIn.POLL_MS,
                    "waited " + waited + " ms");
            expect(StandIn.alive(tool), "closed");
            expect(Arrays.equals(StandIn.closes(), new int[] {tool}),
                    "closes " + Arrays.toString(StandIn.closes()));
            expect(System.nanoTime() - wallStart < 2_000_000_000L, "the give-up took real time");
        });
    }

    // ------------------------------------------------------------ threads

    /**
     * Eight threads write thousands of values each, reading every one back, while a ninth calls
     * IsRunning; every result, every stored byte and every box is as it would be alone.
     */
    private static void threads() {
        test("8 writers and a presence check at once", () -> {
            final int writers = 8;
            final int calls = 4_000;
            final int refusedEvery = 500;
            StandIn.addWindow(ascii("Signal Test"), 0, StandIn.IGNORE, 0);
            for (int t = 0; t < writers; t++) {
                StandIn.makeKey(HKEY_CURRENT_USER, ascii("Software\\T" + t));
                StandIn.makeKey(HKEY_LOCAL_MACHINE, ascii("Software\\Refused" + t), 0, 5);
            }
            AllAtOnce.Outcome outcome = AllAtOnce.run(writers, calls, (id, i) -> {
                String key = "Software\\T" + id;
                byte[] keyBytes = ascii(key);
                String what;
                boolean right;
                if (i % 2 == 0) {
                    int number = i * 7919 - 1_000_000 * id;
                    what = "number " + number;
                    right = host.writeRegistry("HKEY_CURRENT_USER", key, "N", 1,
                                    Integer.toString(number)) == 1
                            && Arrays.equals(StandIn.valueData(HKEY_CURRENT_USER, keyBytes,
                                    ascii("N")), dword(number));
                } else {
                    String prefix = "w" + id + "-" + i;
                    what = "text " + prefix;
                    right = host.writeRegistry("HKEY_CURRENT_USER", key, "T", 2,
                                    prefix + "\u00e9\u4e2d") == 1
                            && Arrays.equals(StandIn.valueData(HKEY_CURRENT_USER, keyBytes,
                                    ascii("T")), sz(concat(ascii(prefix), hex("c3 a9 e4 b8 ad"))));
                }
                if (i % refusedEvery == 0) {
                    right &= host.writeRegistry("HKEY_LOCAL_MACHINE",
                            "Software\\Refused" + id, "R", 2, "x") == 0;
                }
                return right ? null : what;
            }, host);
            expectEqual(outcome.wrong, 0, "wrong results, the first: " + outcome.first);
            expect(outcome.presenceChecks > 0, "IsRunning was never called");
            expectEqual(StandIn.boxCount(), writers * (calls / refusedEvery), "boxes");
            for (int t = 0; t < writers; t++) {
                byte[] key = ascii("Software\\T" + t);
                expectBytes(StandIn.valueData(HKEY_CURRENT_USER, key, ascii("N")),
                        dword((calls - 2) * 7919 - 1_000_000 * t), "last number of thread " + t);
            }
        });
    }

    // ------------------------------------------------------------ memory

    /** The VM's own count of what it has allocated for natives: committed KiB and blocks. */
    record Internal(long kib, long blocks) {}

    private static final Pattern INTERNAL = Pattern.compile(
            "Internal \\(reserved=\\d+KB, committed=(\\d+)KB\\)\\s*\\(malloc=\\d+KB(?: tag=\\w+)? #(\\d+)\\)");

    static Internal internal() throws Exception {
        String summary = (String) ManagementFactory.getPlatformMBeanServer().invoke(
                new ObjectName("com.sun.management:type=DiagnosticCommand"),
                "vmNativeMemory",
                new Object[] {new String[] {"summary"}},
                new String[] {String[].class.getName()});
        Matcher match = INTERNAL.matcher(summary);
        if (!match.find()) throw new AssertionError("no Internal line in:\n" + summary);
        return new Internal(Long.parseLong(match.group(1)), Long.parseLong(match.group(2)));
    }

    /** Runs `calls` after a warm-up and asserts that the VM's native memory stayed flat. */
    static void expectFlat(String what, int calls, Runnable call) throws Exception {
        for (int i = 0; i < 2_000; i++) call.run();
        Internal before = internal();
        for (int i = 0; i < calls; i++) call.run();
        Internal after = internal();
        say(what + ": VM internal memory " + before.kib() + " -> " + after.kib() + " KiB, "
                + before.blocks() + " -> " + after.blocks() + " blocks over " + calls + " calls");
        expect(after.blocks() - before.blocks() < 500, "blocks grew");
        expect(after.kib() - before.kib() < 1024, "memory grew");
    }

    /** Every text fetched from the VM is given back, on the paths that write and those that do not. */
    private static void memory() {
        String key = "K".repeat(4096);
        String name = "N\u00e9".repeat(2048);
        String data = "D\u4e2d".repeat(2048);
        test("30,000 calls with 4 KiB texts leave the VM's memory flat", () -> {
            StandIn.makeKey(HKEY_CURRENT_USER, ascii(key));
            String badRoot = "R".repeat(4096);
            int[] i = {0};
            expectFlat("4 KiB texts", 30_000, () -> {
                int n = i[0]++;
                int got = switch (n % 3) {
                    case 0 -> host.writeRegistry("HKEY_CURRENT_USER", key, name, 2, data) - 1;
                    case 1 -> host.writeRegistry(badRoot, key, name, 2, data);
                    default -> host.writeRegistry("HKEY_CURRENT_USER", key, name, 3, data);
                };
                if (got != 0) throw new AssertionError("call " + n + " gave a wrong result");
            });
        });
    }

    // ------------------------------------------------------------ fetch failure

    /**
     * Run with failing_malloc preloaded, so that the VM cannot supply the contents of a string
     * whose modified UTF-8 is sigtest.failingLength bytes long: the call gives 0, opens nothing
     * and gives back every text fetched before it, and nothing crashes.
     */
    private static void fetchFailure() {
        int failing = Integer.getInteger("sigtest.failingLength");
        String big = "F".repeat(failing);
        String normal = "n".repeat(4096);
        record Fetch(String what, int position, String text, int result) {}
        Fetch[] table = {
            new Fetch("the root name's fetch fails", 0, big, 0),
            new Fetch("the key path's fetch fails", 1, big, 0),
            new Fetch("the value name's fetch fails", 2, big, 0),
            new Fetch("the data's fetch fails", 3, big, 0),
            new Fetch("a text of another length is fetched", 3, "F".repeat(failing + 4096), 1),
        };
        for (Fetch row : table) {
            test(row.what(), () -> {
                String[] args = {"HKEY_CURRENT_USER", normal, normal, normal};
                args[row.position()] = row.text();
                StandIn.makeKey(HKEY_CURRENT_USER, ascii(args[1]));
                expectFlat(row.what(), 3_000, () -> {
                    int got = host.writeRegistry(args[0], args[1], args[2], 2, args[3]);
                    if (got != row.result()) throw new AssertionError("result " + got);
                });
                if (row.result() == 0) {
                    expectEqual(StandIn.opens(), 0, "keys opened");
                    expectEqual(StandIn.writes(), 0, "values written");
                }
            });
        }
    }

    // ------------------------------------------------------------ churn

    /** Calls among garbage, so that collections (verified, in the diagnostic run) come often. */
    private static void churn() {
        test("calls while the collector runs", () -> {
            long collections = collections();
            StandIn.makeKey(HKEY_CURRENT_USER, KEY);
            List<byte[]> garbage = new ArrayList<>();
            for (int i = 0; i < 20_000; i++) {
                String text = "churn " + i + " \u00e9";
                expectEqual(host.writeRegistry("HKEY_CURRENT_USER", "Software\\Vendor", "V", 2, text),
                        1, "call " + i);
                expectBytes(StandIn.valueData(HKEY_CURRENT_USER, KEY, ascii("V")),
                        sz(concat(ascii("churn " + i + " "), hex("c3 a9"))), "call " + i);
                garbage.add(new byte[1024]);
                if (garbage.size() > 2_000) garbage.clear();
                if (i % 5_000 == 0) System.gc();
            }
            long during = collections() - collections;
            say("churn: " + during + " collections");
            expect(during >= 4, "the collector ran " + during + " times");
        });
    }

    private static long collections() {
        long count = 0;
        for (var collector : ManagementFactory.getGarbageCollectorMXBeans()) {
            count += Math.max(0, collector.getCollectionCount());
        }
        return count;
    }
}
