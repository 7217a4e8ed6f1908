// A DLL that imports from a system DLL whose import library the
// shipped DLL does not use and release/third_party.json does not name
// (version.dll's): the notices check must name that library as unnamed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;
}

extern "C" __declspec(dllexport) unsigned long Probe() {
  return GetFileVersionInfoSizeA("SigTestIntegrator.dll", nullptr);
}
