// Many Java threads at once: each call gives the result it would have had
// alone, each refused write shows exactly one box, and the registry ends
// holding what each thread wrote last.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_jvm.h"
#include "tests/support/left_held.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::testing {
namespace {

// Number values are thread times 1,000,000 plus the call's index, so they stay distinct between
// threads while kCallsPerThread is at most 1,000,000: thread 7 stays below 7,004,000.
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 4000;
constexpr int kRefusedEvery = 250;  // a refused write, with its box, every so many calls

// One writer thread fills each outcome and the test reads it only after joining that thread, so
// the fields need no lock.
struct ThreadOutcome {
  int wrong_results = 0;
  int refused = 0;
  std::string first_wrong;
  std::uint32_t last_number = 0;
  std::string last_text;
};

// Makes one thread's calls in a fixed mix chosen by the index, so the outcome can be told
// beforehand. With 4000 calls that is 2400 numbers, 800 texts, 400 writes to a missing key, 384 of
// an unknown kind and 16 refused ones.
void Hammer(LoadedLibrary& dll, const std::string& key, int thread, ThreadOutcome& outcome) {
  FakeJvm vm;  // a JNIEnv is the calling thread's own
  const std::string prefix = "T" + std::to_string(thread) + "_";
  // One character over the registry's limit of 16,383 for a value name, so the system itself
  // refuses the write.
  const std::string too_long_name(16'384, static_cast<char>('a' + thread));
  // Only a result of exactly 1 counts as success; another nonzero value would count as a failed
  // write.
  const auto call = [&](const std::string& sub_key, const std::string& name, jint kind,
                        const std::string& data) {
    return dll.write_registry(vm.env(), nullptr, vm.NewString("HKEY_CURRENT_USER"),
                              vm.NewString(sub_key), vm.NewString(name), kind,
                              vm.NewString(data)) == 1;
  };
  for (int i = 0; i < kCallsPerThread; ++i) {
    bool expected = true;
    bool got = false;
    // This test must come before those on i % 10: the indexes it picks (249, 499, ... 3999) all
    // end in 9 and would otherwise go to the unknown kind.
    if (i % kRefusedEvery == kRefusedEvery - 1) {
      expected = false;
      ++outcome.refused;
      got = call(key, too_long_name, 1, "1");
    } else if (i % 10 < 6) {
      const std::uint32_t number =
          static_cast<std::uint32_t>(thread) * 1'000'000u + static_cast<std::uint32_t>(i);
      got = call(key, prefix + "number", 1, std::to_string(number));
      // Recorded whether or not the call succeeded, so a lost write also shows in the final
      // registry check. For thread 3 the last number is 3003995, from call 3995.
      outcome.last_number = number;
    } else if (i % 10 < 8) {
      const std::string text = prefix + std::to_string(i);
      got = call(key, prefix + "text", 2, text);
      outcome.last_text = text;
    } else if (i % 10 == 8) {
      expected = false;  // the key is missing: silent
      got = call(key + "\\Missing", prefix + "number", 1, "7");
    } else {
      expected = false;  // unknown kind: silent
      got = call(key, prefix + "number", 9, "7");
    }
    // The count goes up only on a mismatch, and its old value is 0 only for the first, so later
    // ones are counted without replacing the text.
    if (got != expected && outcome.wrong_results++ == 0) {
      outcome.first_wrong = "call " + std::to_string(i) + " gave " + (got ? "true" : "false");
    }
  }
  if (const std::string held = LeftHeld(vm); !held.empty()) {
    ++outcome.wrong_results;
    outcome.first_wrong += " and at the end: " + held;
  }
}

// The key, the tool and the box watcher are all in place before the first thread starts: the
// writes need the key, the presence checks expect a running tool throughout, and every box has to
// be counted.
TEST(ConcurrencyE2e, ThreadsWritingAtOnceEachGetTheirOwnOutcome) {
  LoadedLibrary dll(DllPath());
  ASSERT_TRUE(dll.ok()) << dll.failure();
  const TestKey key(HKEY_CURRENT_USER, "Software\\SigTestE2E\\Load");
  StandInTool tool(Files().tool, "");
  ASSERT_TRUE(tool.started()) << tool.failure();

  ErrorBoxWatcher boxes;
  std::atomic<bool> writers_done{false};
  std::atomic<int> presence_checks{0};
  std::atomic<int> presence_wrong{0};
  std::thread presence([&] {
    FakeJvm vm;
    while (!writers_done) {
      if (dll.is_running(vm.env(), nullptr) != JNI_TRUE) ++presence_wrong;
      ++presence_checks;
    }
  });

  // Sized once before the threads start, as each writer holds a reference to its element and a
  // later resize could move it.
  std::vector<ThreadOutcome> outcomes(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back(Hammer, std::ref(dll), key.path(), t,
                         std::ref(outcomes[static_cast<std::size_t>(t)]));
  }
  for (std::thread& writer : writers) writer.join();
  // Set only after the writers are joined, so that the presence checks go on for as long as there
  // are writes.
  writers_done = true;
  // Both kinds of thread are joined before the ASSERT lines below, which return early: destroying
  // a thread that is still joinable would end the program.
  presence.join();

  int refused = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const ThreadOutcome& outcome = outcomes[static_cast<std::size_t>(t)];
    EXPECT_EQ(outcome.wrong_results, 0) << outcome.first_wrong;
    refused += outcome.refused;
    const std::string prefix = "T" + std::to_string(t) + "_";
    const RegistryValue number = ReadValue(HKEY_CURRENT_USER, key.path(), prefix + "number");
    ASSERT_EQ(number.status, ERROR_SUCCESS);
    // The size is checked first because the memcpy below reads four bytes.
    ASSERT_EQ(number.bytes.size(), 4u);
    std::uint32_t stored = 0;
    std::memcpy(&stored, number.bytes.data(), 4);
    EXPECT_EQ(stored, outcome.last_number);
    const RegistryValue text = ReadValue(HKEY_CURRENT_USER, key.path(), prefix + "text");
    ASSERT_EQ(text.status, ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.bytes.data())), outcome.last_text);
  }
  EXPECT_EQ(presence_wrong, 0) << "of " << presence_checks << " presence checks";
  // Without this, a presence thread that got no turn before the writers finished would pass with
  // nothing checked.
  EXPECT_GT(presence_checks, 0);

  const std::vector<std::string> shown = boxes.texts();
  // 8 threads with 16 refused writes each make 128 boxes; the 784 silent failures of each thread
  // must add none.
  EXPECT_EQ(static_cast<int>(shown.size()), refused) << "one box per refused write, no other";
  // Ten characters are enough to tell the message, and leave out its trailing line break and
  // whatever the box shows after it.
  const std::string expected = SystemText(ERROR_INVALID_PARAMETER).substr(0, 10);
  for (const std::string& text : shown) EXPECT_EQ(text.substr(0, expected.size()), expected);
  std::printf("%d threads x %d writeRegistry calls, %d presence checks, %zu boxes dismissed\n",
              kThreads, kCallsPerThread, presence_checks.load(), shown.size());
}

}  // namespace
}  // namespace sigtest::testing
