// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

package vorsk.apps.dso.quor.PCIExpress.model;

/**
 * The native methods served by SigTestIntegrator.dll.
 *
 * <p>{@code writeRegistry} and {@code ExitSigtest} answer with the whole integer 1 or 0, so they
 * may be declared {@code int}, as here, or {@code boolean}: both read the same result.
 */
public final class SigTestIntegrator {
    static {
        System.loadLibrary("SigTestIntegrator");
    }

    private SigTestIntegrator() {}

    /**
     * Writes one value under an existing key, as the README's "writeRegistry" (README.txt in
     * the release) states.
     *
     * @param rootName the root's whole name, such as "HKEY_CURRENT_USER"
     * @param subKey path of an existing key under that root
     * @param valueName the value's name; "" for the key's default value
     * @param kind 1 for a REG_DWORD read from decimal {@code data}, 2 for a REG_SZ
     * @param data the decimal number or the text
     * @return 1 when the value was written, else 0
     */
    public static native int writeRegistry(
            String rootName, String subKey, String valueName, int kind, String data);

    /** @return true while a top-level window titled "Signal Test" exists */
    public static native boolean IsRunning();

    /**
     * Closes the signal-test tool as its user would, and takes what it answers: a refusal, a
     * Cancel or a question still up leaves it open. The rules it keeps are in the README's
     * "ExitSigtest" (README.txt in the release). Returns once the tool has gone or answered, or at
     * its deadline.
     *
     * @return 0, always: ask {@link #IsRunning()} to learn whether the tool has gone
     */
    public static native int ExitSigtest();
}
