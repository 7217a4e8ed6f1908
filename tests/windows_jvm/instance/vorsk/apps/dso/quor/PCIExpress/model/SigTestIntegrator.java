package vorsk.apps.dso.quor.PCIExpress.model;

/**
 * The host class as a host that declares the three methods as instance methods has it: the JVM
 * binds them by name all the same, and passes the receiver where a static method gets its class.
 */
public final class SigTestIntegrator {
    static {
        System.loadLibrary("SigTestIntegrator");
    }

    public SigTestIntegrator() {}

    public native int writeRegistry(
            String rootName, String subKey, String valueName, int kind, String data);

    public native boolean IsRunning();

    public native int ExitSigtest();
}
