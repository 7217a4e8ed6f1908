// What the real DLL asks of Windows, seen at its own import table: the rights
// it opens a key with, the values it writes, how it looks up and gives back
// the system's text, the box it shows, the messages it posts and the memory
// it takes. Wine does not enforce all of these (registry rights, the box's
// icon), so they are checked as asked, not as their effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/write_registry_fixture.h"
#include "tests/support/import_recorder.h"
#include "tests/support/wine_test_support.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing {
namespace {

// What the key is opened with: the right to set a value, in the 32-bit view
// that both DLLs write, and nothing that could create or alter more.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_WOW64_32KEY;
constexpr DWORD kLookupFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
constexpr UINT kBoxType = MB_OK | MB_ICONINFORMATION;

class SystemCallsE2eTest : public WriteRegistryE2eTest {
 protected:
  void SetUp() override {
    WriteRegistryE2eTest::SetUp();
    ASSERT_TRUE(recorder.ok()) << recorder.failure();
  }

  jint WriteHkcu(const std::string& sub_key, const std::string& name, jint kind,
                 const std::string& data) {
    return Call("HKEY_CURRENT_USER", sub_key, name, kind, data);
  }

  // A write refused with `status`; returns the box texts that were shown.
  std::vector<std::string> RefusedWrite(LSTATUS status) {
    recorder.RefuseSetValueWith(status);
    ErrorBoxWatcher boxes;
    EXPECT_EQ(WriteHkcu(key.path(), "Value", 1, "1"), 0);
    recorder.RefuseSetValueWith(std::nullopt);
    return boxes.texts();
  }

  ImportRecorder recorder{dll.module()};
  TestKey key{HKEY_CURRENT_USER, "Software\\SigTestCalls"};
};

TEST_F(SystemCallsE2eTest, KeyIsOpenedToSetAValueInTheThirtyTwoBitViewOnly) {
  ASSERT_EQ(WriteHkcu(key.path(), "Value", 1, "7"), 1);
  RefusedWrite(ERROR_ACCESS_DENIED);
  ASSERT_EQ(WriteHkcu("Software\\SigTestCalls\\Missing", "Value", 1, "7"), 0);

  const SystemCalls calls = recorder.calls();
  ASSERT_EQ(calls.opens.size(), 3u);
  for (const KeyOpen& open : calls.opens) {
    SCOPED_TRACE(open.sub_key);
    EXPECT_EQ(open.root, HKEY_CURRENT_USER);
    EXPECT_EQ(open.options, 0u);
    EXPECT_EQ(open.access, kWriteAccess) << std::hex << "0x" << open.access;
  }
  EXPECT_EQ(calls.opens[0].sub_key, key.path());
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\SigTestCalls\\Missing"));
}

TEST_F(SystemCallsE2eTest, ValueOfEachKindIsWrittenWithItsTypeAndExactSize) {
  struct Case {
    const char* what;
    jint kind;
    const char* data;
    DWORD type;
    Bytes bytes;
  };
  const Case cases[] = {
      {.what = "number", .kind = 1, .data = "300", .type = REG_DWORD, .bytes = {0x2C, 1, 0, 0}},
      {.what = "text",
       .kind = 2,
       .data = "C:\\sig",
       .type = REG_SZ,
       .bytes = {'C', ':', '\\', 's', 'i', 'g', 0}},
      {.what = "empty text", .kind = 2, .data = "", .type = REG_SZ, .bytes = {0}},
  };
  for (const Case& c : cases) ASSERT_EQ(WriteHkcu(key.path(), c.what, c.kind, c.data), 1) << c.what;

  const SystemCalls calls = recorder.calls();
  ASSERT_EQ(calls.sets.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(calls.sets[i].name, cases[i].what);
    EXPECT_EQ(calls.sets[i].reserved, 0u);
    EXPECT_EQ(calls.sets[i].type, cases[i].type);
    EXPECT_EQ(calls.sets[i].data, cases[i].bytes)
        << "the size passed is " << calls.sets[i].data.size();
    EXPECT_EQ(calls.sets[i].key, calls.opens[i].key) << "written to the key just opened";
  }
}

TEST_F(SystemCallsE2eTest, EveryKeyOpenedIsClosedOnceAndNoOtherIs) {
  ASSERT_EQ(WriteHkcu(key.path(), "Value", 2, "text"), 1);
  RefusedWrite(ERROR_ACCESS_DENIED);
  ASSERT_EQ(WriteHkcu("Software\\SigTestCalls\\Missing", "Value", 1, "7"), 0);
  ASSERT_EQ(WriteHkcu(key.path(), "Value", 1, "8"), 1);

  const SystemCalls calls = recorder.calls();
  std::multiset<HKEY> opened;
  for (const KeyOpen& open : calls.opens) {
    if (open.status == ERROR_SUCCESS) opened.insert(open.key);
  }
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(std::multiset<HKEY>(calls.closes.begin(), calls.closes.end()), opened);
  // Closed after the write, and each before the next open.
  std::vector<std::string> registry_order;
  std::copy_if(calls.order.begin(), calls.order.end(), std::back_inserter(registry_order),
               [](const std::string& f) { return f.rfind("Reg", 0) == 0; });
  EXPECT_EQ(registry_order,
            (std::vector<std::string>{
                "RegOpenKeyExA", "RegSetValueExA", "RegCloseKey", "RegOpenKeyExA", "RegSetValueExA",
                "RegCloseKey", "RegOpenKeyExA", "RegOpenKeyExA", "RegSetValueExA", "RegCloseKey"}));
}

// The refused write's status is looked up as the system's own text, with no
// inserts filled in (a text with "%1" is shown as it stands, and nothing is
// read through the absent argument list), into a buffer that the system
// allocates and that is given back once, after the box.
TEST_F(SystemCallsE2eTest, SystemTextIsLookedUpWithoutInsertsAndItsBufferFreedOnce) {
  struct Case {
    const char* what;
    LSTATUS status;
    bool described;
  };
  const Case cases[] = {
      {.what = "access denied", .status = ERROR_ACCESS_DENIED, .described = true},
      {.what = "a text with inserts", .status = ERROR_BAD_EXE_FORMAT, .described = true},
      {.what = "no system text", .status = 0x2000'1234, .described = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.Clear();
    const std::vector<std::string> shown = RefusedWrite(c.status);
    const SystemCalls calls = recorder.calls();

    ASSERT_EQ(calls.lookups.size(), 1u);
    const MessageLookup& lookup = calls.lookups.front();
    EXPECT_EQ(lookup.flags, kLookupFlags) << std::hex << "0x" << lookup.flags;
    EXPECT_EQ(lookup.source, nullptr);
    EXPECT_EQ(lookup.message_id, static_cast<DWORD>(c.status));
    EXPECT_EQ(lookup.language, 0u) << "the user's own language";
    EXPECT_EQ(lookup.arguments, nullptr);
    EXPECT_EQ(lookup.length != 0, c.described);

    if (c.described) {
      ASSERT_NE(lookup.buffer, nullptr);
      EXPECT_EQ(calls.frees, std::vector<HLOCAL>{lookup.buffer}) << "the text is given back once";
      const auto box = std::find(calls.order.begin(), calls.order.end(), "MessageBoxA");
      EXPECT_NE(std::find(box, calls.order.end(), "LocalFree"), calls.order.end())
          << "freed before the box";
    } else {
      EXPECT_TRUE(calls.frees.empty());
    }
    ASSERT_EQ(shown.size(), 1u);
    if (c.status == ERROR_BAD_EXE_FORMAT) {
      ASSERT_NE(SystemText(ERROR_BAD_EXE_FORMAT).find("%1"), std::string::npos)
          << "this system's text for the status has no insert";
      EXPECT_NE(shown[0].find("%1"), std::string::npos) << shown[0];
    }
  }
}

TEST_F(SystemCallsE2eTest, ErrorBoxHasNoOwnerTheCaptionErrorAnOkButtonAndTheInformationIcon) {
  RefusedWrite(ERROR_ACCESS_DENIED);
  RefusedWrite(0x2000'1234);
  const SystemCalls calls = recorder.calls();
  ASSERT_EQ(calls.boxes.size(), 2u);
  for (const Box& box : calls.boxes) {
    SCOPED_TRACE(box.text);
    EXPECT_EQ(box.owner, nullptr) << "owned by a window of the host, it could hide behind it";
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.type, kBoxType) << std::hex << "0x" << box.type;
  }
  EXPECT_EQ(calls.boxes[0].text, SystemText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(calls.boxes[1].text, "The registry value could not be written (error 536875572).");
}

TEST_F(SystemCallsE2eTest, ToolIsSoughtByTitleAndAskedWithWmCloseOwnedWindowsFirst) {
  StandInTool tool(Files().tool, "");
  ASSERT_TRUE(tool.started()) << tool.failure();
  ASSERT_EQ(dll.is_running(vm.env(), nullptr), JNI_TRUE);
  ASSERT_EQ(dll.exit_sigtest(vm.env(), nullptr), 0);
  ASSERT_TRUE(tool.WaitForExit(10'000));

  const SystemCalls calls = recorder.calls();
  ASSERT_FALSE(calls.searches.empty());
  for (const WindowSearch& search : calls.searches) {
    EXPECT_EQ(search.parent, nullptr) << "top-level windows only";
    EXPECT_FALSE(search.by_class) << "a window of any class";
    EXPECT_EQ(search.title, tool_control::kToolWindowTitle);
  }
  EXPECT_EQ(calls.searches.front().after, nullptr) << "the search starts at the top";
  for (const OwnerLookup& lookup : calls.owner_lookups) EXPECT_EQ(lookup.command, UINT{GW_OWNER});
  for (const StyleRead& read : calls.style_reads) {
    EXPECT_TRUE(read.index == GWL_STYLE || read.index == GWL_EXSTYLE) << read.index;
  }

  ASSERT_EQ(calls.posts.size(), 3u);
  std::set<HWND> asked;
  for (const MessagePosted& post : calls.posts) {
    EXPECT_EQ(post.message, UINT{WM_CLOSE}) << "queued as a click on the close box is";
    EXPECT_EQ(post.wparam, WPARAM{0});
    EXPECT_EQ(post.lparam, LPARAM{0});
    asked.insert(post.window);
  }
  EXPECT_EQ(asked.size(), 3u) << "each window once";
  EXPECT_EQ(tool.closes().back(), "owner") << "the owner after the windows it owns";
  char owner[32];
  std::snprintf(owner, sizeof owner, "close owner %p",
                static_cast<void*>(calls.posts.back().window));
  EXPECT_EQ(tool.log().back(), owner) << "the last request is the owner's";
  // Between the requests, the tool is waited for by the owner's grace, and
  // each request before the owner's for a poll at most: the window it asked
  // goes as soon as its thread has taken the request.
  DWORD slept = 0;
  for (const DWORD sleep : calls.sleeps) {
    EXPECT_GT(sleep, 0u) << "a spin";
    EXPECT_LE(sleep, tool_control::kSurvivorPollMilliseconds);
    slept += sleep;
  }
  EXPECT_GT(slept, 0u) << "the owner was asked without its grace";
  EXPECT_LE(slept, tool_control::kOwnerGraceMilliseconds +
                       (calls.posts.size() - 1) * tool_control::kSurvivorPollMilliseconds);
}

// The call's memory is of the process heap, and all of it is given back
// before the call returns, to the heap it came from: once when the tool
// closes, and once when it refuses and the call waits it out.
TEST_F(SystemCallsE2eTest, EveryBlockTakenFromTheProcessHeapIsGivenBackBeforeTheCallReturns) {
  for (const char* options : {"", "--ignore-close"}) {
    SCOPED_TRACE(*options == 0 ? "a tool that closes" : options);
    StandInTool tool(Files().tool, options);
    ASSERT_TRUE(tool.started()) << tool.failure();
    recorder.Clear();
    ASSERT_EQ(dll.exit_sigtest(vm.env(), nullptr), 0);
    const SystemCalls calls = recorder.calls();

    const HANDLE process_heap = GetProcessHeap();
    for (const HANDLE heap : calls.heaps_given) EXPECT_EQ(heap, process_heap);
    EXPECT_FALSE(calls.allocations.empty()) << "the call keeps what it learns in memory of its own";
    std::multiset<void*> taken;
    for (const HeapUse& use : calls.allocations) {
      EXPECT_EQ(use.heap, process_heap) << "taken from a heap other than the process's";
      EXPECT_GT(use.bytes, 0u);
      EXPECT_NE(use.memory, nullptr) << "a test machine has the memory";
      taken.insert(use.memory);
    }
    std::multiset<void*> given_back;
    for (const HeapUse& use : calls.heap_frees) {
      EXPECT_EQ(use.heap, process_heap) << "given back to a heap other than the process's";
      if (use.memory != nullptr) given_back.insert(use.memory);
    }
    EXPECT_EQ(given_back, taken) << "each block taken is given back once, and no other";
    // A block is given back after it was taken, and none before the call
    // has taken one.
    std::size_t balance = 0;
    for (const std::string& function : calls.order) {
      if (function == "HeapAlloc") ++balance;
      if (function == "HeapFree") {
        EXPECT_GT(balance, 0u) << "a block given back before it was taken";
        if (balance > 0) --balance;
      }
    }
    EXPECT_EQ(balance, 0u);
  }
}

TEST_F(SystemCallsE2eTest, RefusingToolIsWaitedForInShortSleepsNotASpin) {
  StandInTool tool(Files().tool, "--ignore-close");
  ASSERT_TRUE(tool.started()) << tool.failure();
  ASSERT_EQ(dll.exit_sigtest(vm.env(), nullptr), 0);

  const SystemCalls calls = recorder.calls();
  ASSERT_FALSE(calls.sleeps.empty());
  // A poll each, shorter only in the naps right after the request, and where
  // the deadline is nearer than a poll and the last look's length, which a
  // busy machine may make long more than once.
  std::size_t short_sleeps = 0;
  for (const auto sleep : calls.sleeps) {
    EXPECT_GT(sleep, 0u) << "a spin";
    EXPECT_LE(sleep, tool_control::kSurvivorPollMilliseconds) << "past a poll or the deadline";
    short_sleeps += sleep < tool_control::kSurvivorPollMilliseconds ? 1 : 0;
  }
  EXPECT_LE(4 * short_sleeps, calls.sleeps.size()) << "slept less than a poll most times";
  std::uint64_t slept = 0;
  for (const auto sleep : calls.sleeps) slept += sleep;
  EXPECT_LE(slept, tool_control::kSurvivorPatienceMilliseconds) << "slept past the patience";
  EXPECT_EQ(calls.posts.size(), 1u) << "asked on after the first window refused";
  EXPECT_LE(calls.searches.size(), 4 * (calls.sleeps.size() + 2)) << "searched between sleeps";
}

// Every system function that the library itself calls is one the recorder
// sees; the rest of what the DLL imports is the runtime's start-up. A new
// system call in the library shows up here until it is recorded.
TEST_F(SystemCallsE2eTest, DllImportsNothingOfTheSystemThatTheRecorderDoesNotSee) {
  const std::set<std::string> runtime = {
      "KERNEL32.DLL!DeleteCriticalSection",
      "KERNEL32.DLL!EnterCriticalSection",
      "KERNEL32.DLL!FreeLibrary",
      "KERNEL32.DLL!GetLastError",
      "KERNEL32.DLL!GetModuleHandleA",
      "KERNEL32.DLL!GetProcAddress",
      "KERNEL32.DLL!InitializeCriticalSection",
      "KERNEL32.DLL!LeaveCriticalSection",
      "KERNEL32.DLL!LoadLibraryA",
      "KERNEL32.DLL!TlsGetValue",
      "KERNEL32.DLL!VirtualProtect",
      "KERNEL32.DLL!VirtualQuery",
  };
  const std::vector<std::string> recorded_list = RecordedImports();
  const std::set<std::string> recorded(recorded_list.begin(), recorded_list.end());
  std::set<std::string> imported;
  for (const std::string& import : ImportsOf(dll.module())) {
    imported.insert(import);
    if (import.rfind("MSVCRT.DLL!", 0) == 0) continue;  // the C runtime
    EXPECT_TRUE(recorded.count(import) != 0 || runtime.count(import) != 0)
        << import << " is called and nobody sees it";
  }
  for (const std::string& function : recorded) {
    EXPECT_EQ(imported.count(function), 1u) << function << " is recorded but not imported";
  }
}

}  // namespace
}  // namespace sigtest::testing
