package sigtest.jvmtest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * The host class on the class path, whichever way it declares its results: {@code int} (the
 * library's own class) or {@code boolean} (a host's), and its methods static or instance methods
 * (called on an instance made here). Each result is returned as the host reads it: an {@code int}
 * whole, a {@code boolean} as 1 or 0. Written for Java 8, as the Windows JVM tests compile it.
 */
final class Host {
    static final String CLASS_NAME = "vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator";

    private final Method writeRegistry;
    private final Method isRunning;
    private final Method exitSigtest;
    private final Object receiver;

    private Host(Method writeRegistry, Method isRunning, Method exitSigtest, Object receiver) {
        this.writeRegistry = writeRegistry;
        this.isRunning = isRunning;
        this.exitSigtest = exitSigtest;
        this.receiver = receiver;
    }

    static Host load() throws ReflectiveOperationException {
        Class<?> host = Class.forName(CLASS_NAME);
        Method writeRegistry =
                host.getMethod(
                        "writeRegistry",
                        String.class,
                        String.class,
                        String.class,
                        int.class,
                        String.class);
        Object receiver =
                Modifier.isStatic(writeRegistry.getModifiers())
                        ? null
                        : host.getConstructor().newInstance();
        return new Host(
                writeRegistry, host.getMethod("IsRunning"), host.getMethod("ExitSigtest"), receiver);
    }

    /** Whether the host declares instance methods. */
    boolean instanceMethods() {
        return receiver != null;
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

    private Object call(Method method, Object... args) {
        try {
            return method.invoke(receiver, args);
        } catch (InvocationTargetException e) {
            throw new AssertionError(method.getName() + " threw " + e.getCause(), e.getCause());
        } catch (IllegalAccessException e) {
            throw new AssertionError(e);
        }
    }
}
