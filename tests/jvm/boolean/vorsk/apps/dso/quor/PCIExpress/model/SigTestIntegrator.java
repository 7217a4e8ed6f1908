package vorsk.apps.dso.quor.PCIExpress.model;

/**
 * The host class as a host that declares every result {@code boolean} has it; the library's own
 * class in java/ declares {@code int} results. The JVM tests run once with each.
 */
public final class SigTestIntegrator {
    static {
        System.loadLibrary("SigTestIntegrator");
    }

    private SigTestIntegrator() {}

    public static native boolean writeRegistry(
            String rootName, String subKey, String valueName, int kind, String data);

    public static native boolean IsRunning();

    public static native boolean ExitSigtest();
}
