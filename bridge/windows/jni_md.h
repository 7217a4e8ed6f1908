// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

/*
 * Machine-dependent JNI declarations for Windows (32- and 64-bit), used by the
 * cross build in place of the host JDK's own, which describes Linux. On 32-bit
 * Windows the JVM calls native methods with __stdcall.
 */
#ifndef SIGTEST_WINDOWS_JNI_MD_H
#define SIGTEST_WINDOWS_JNI_MD_H

#ifndef _WIN32
#error "this jni_md.h describes Windows"
#endif

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
