// A DLL with nothing in it, built as the library is: what loading any DLL
// costs, for comparison.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;
}
