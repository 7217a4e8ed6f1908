// A DLL linked as the shipped ones are (sigtest_windows_dll), with a function
// that copies a text of the caller's length into a buffer of 16 bytes on its
// stack: a longer text writes over the stack guard, and the guard's check
// must end the process before the function returns.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;
}

extern "C" __declspec(dllexport) unsigned Copied(const char* text, unsigned length) {
  char buffer[16];
  for (unsigned i = 0; i < length; ++i) buffer[i] = text[i];
  unsigned sum = 0;
  for (unsigned i = 0; i < length && i < sizeof buffer; ++i)
    sum += static_cast<unsigned char>(buffer[i]);
  return sum;
}
