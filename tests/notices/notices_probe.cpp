// A DLL that pulls in what the shipped DLLs must not without notices of their
// own: a member of the C++ library and one of winpthreads. The notices check
// must name both as unnamed.
#include <pthread.h>

#include <chrono>
#include <cstdint>

extern "C" __declspec(dllexport) long long Probe() {
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return static_cast<long long>(now) + static_cast<long long>(pthread_self());
}
