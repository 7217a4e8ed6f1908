package sigtest.jvmtest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * The host class on the class path, whichever way it declares its results: {@code int} (the
 * library's own class) or {@code boolean} (a host's). Each result is returned as the host reads
 * it: an {@code int} whole, a {@code boolean} as 1 or 0.
 */
final class Host {
    static final String CLASS_NAME = "vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator";

    private final Method writeRegistry;
    private final Method isRunning;
    private final Method exitSigtest;

    private Host(Method writeRegistry, Method isRunning, Method exitSigtest) {
        this.writeRegistry = writeRegistry;
        this.isRunning = isRunning;
        this.exitSigtest = exitSigtest;
    }

    static Host load() throws ReflectiveOperationException {
        Class<?> host = Class.forName(CLASS_NAME);
        return new Host(
                host.getMethod(
                        "writeRegistry",
                        String.class,
                        String.class,
                        String.class,
                        int.class,
                        String.class),
                host.getMethod("IsRunning"),
                host.getMethod("ExitSigtest"));
    }

    Class<?> writeRegistryType() {
        return writeRegistry.getReturnType();
    }

    Class<?> exitSigtestType() {
        return exitSigtest.getReturnType();
    }

    Class<?> isRunningType() {
        return isRunning.getReturnType();
    }

    int writeRegistry(String rootName, String subKey, String valueName, int kind, String data) {
        return asRead(call(writeRegistry, rootName, subKey, valueName, kind, data));
    }

    boolean isRunning() {
        return (Boolean) call(isRunning);
    }

    int exitSigtest() {
        return asRead(call(exitSigtest));
    }

    private static int asRead(Object result) {
        if (result instanceof Boolean) return ((Boolean) result) ? 1 : 0;
        return (Integer) result;
    }

    private static Object call(Method method, Object... args) {
        try {
            return method.invoke(null, args);
        } catch (InvocationTargetException e) {
            throw new AssertionError(method.getName() + " threw " + e.getCause(), e.getCause());
        } catch (IllegalAccessException e) {
            throw new AssertionError(e);
        }
    }
}
