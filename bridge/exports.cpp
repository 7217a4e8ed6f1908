// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The native methods of vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator.
// The generated header declares them as the Java class does, so a name or a
// signature that drifts from the class fails to compile. writeRegistry and
// ExitSigtest return a whole jint, which a `boolean` declaration reads alike.
#include "vorsk_apps_dso_quor_PCIExpress_model_SigTestIntegrator.h"

#include "bridge/native_calls.h"
#include "platform/win32_system.h"

extern "C" {

JNIEXPORT jint JNICALL Java_vorsk_apps_dso_quor_PCIExpress_model_SigTestIntegrator_writeRegistry(
    JNIEnv* env, jclass /*receiver*/, jstring root_name, jstring sub_key, jstring value_name,
    jint kind, jstring data) {
  sigtest::platform::Win32System system;
  return sigtest::bridge::WriteRegistry(env, system, root_name, sub_key, value_name, kind, data);
}

JNIEXPORT jboolean JNICALL Java_vorsk_apps_dso_quor_PCIExpress_model_SigTestIntegrator_IsRunning(
    JNIEnv* /*env*/, jclass /*receiver*/) {
  sigtest::platform::Win32System system;
  return sigtest::bridge::IsRunning(system);
}

JNIEXPORT jint JNICALL Java_vorsk_apps_dso_quor_PCIExpress_model_SigTestIntegrator_ExitSigtest(
    JNIEnv* /*env*/, jclass /*receiver*/) {
  sigtest::platform::Win32System system;
  return sigtest::bridge::ExitSigtest(system);
}

}  // extern "C"
