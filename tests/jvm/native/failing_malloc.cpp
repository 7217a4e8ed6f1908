// Preloaded into a JVM to make malloc fail for one range of sizes, as when the
// process runs out of memory, so that the VM cannot supply a string's
// contents. The range comes from the environment:
//   SIGTEST_FAIL_MALLOC_MIN=N SIGTEST_FAIL_MALLOC_MAX=M LD_PRELOAD=...
// Every other size goes to the C library's own allocator.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::size_t SizeFromEnvironment(const char* name) {
  const char* text = std::getenv(name);  // allocates nothing
  std::size_t size = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
    size = size * 10 + static_cast<std::size_t>(*text - '0');
  }
  return size;
}

// Read on the first call, which comes before main from a single thread; no
// guarded static, whose guard could itself come before the C++ runtime is up.
bool range_read = false;
std::size_t lowest = 0;
std::size_t highest = 0;

}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (!range_read) {
    lowest = SizeFromEnvironment("SIGTEST_FAIL_MALLOC_MIN");
    highest = SizeFromEnvironment("SIGTEST_FAIL_MALLOC_MAX");
    range_read = true;
  }
  if (lowest != 0 && size >= lowest && size <= highest) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
