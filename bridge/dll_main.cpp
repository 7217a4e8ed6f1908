// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The library's entry point. It runs under the loader lock and there is
// nothing to set up or tear down, so it only says yes.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;  // TRUE
}
