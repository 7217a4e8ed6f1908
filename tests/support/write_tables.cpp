// Writes, for the Java and Python tests, what they need of the C++ tables:
// the roots of registry/roots.h and the skip codes of tests/support/
// skip_codes.h. Built for the build machine and run by the build (see
// sigtest_tables_file in cmake/SigtestHelpers.cmake).
//   write_tables java PACKAGE FILE   a class Roots of PACKAGE
//   write_tables json FILE           {"roots": [...], "skip_codes": {...}}
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "registry/roots.h"
#include "tests/support/skip_codes.h"

namespace {

using sigtest::registry::kRootNames;

// Adds the quotes but escapes nothing, so the text must hold no quote, backslash or line break.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One pass over the table writes the constants and gathers both array bodies, so a root's constant
// is also its index in NAMES and NEEDS_ELEVATION.
std::string JavaRoots(const std::string& package) {
  std::ostringstream out;
  out << "// Written by tests/support/write_tables.cpp from registry/roots.h: not to be edited.\n"
      << "package " << package << ";\n\n"
      << "/**\n"
      << " * The registry roots that the library accepts, in the order of its table. A root's "
         "code,\n"
      << " * as the test natives take it, is its place there.\n"
      << " */\n"
      << "final class Roots {\n"
      << "    private Roots() {}\n\n";
  std::string names;
  std::string elevation;
  for (std::size_t i = 0; i < kRootNames.size(); ++i) {
    out << "    static final int " << kRootNames[i].name << " = " << i << ";\n";
    names += (i == 0 ? "" : ", ") + Quoted(kRootNames[i].name);
    // The std::string wrapper is needed: without it both operands of + would be character
    // pointers, which cannot be added.
    elevation +=
        std::string(i == 0 ? "" : ", ") + (kRootNames[i].needs_elevation ? "true" : "false");
  }
  out << "\n    /** Each root's name, as the host passes it, by its code. */\n"
      << "    static final String[] NAMES = {" << names << "};\n\n"
      << "    /** Whether writing under the root needs an elevated prompt, by its code. */\n"
      << "    static final boolean[] NEEDS_ELEVATION = {" << elevation << "};\n"
      << "}\n";
  return out.str();
}

std::string Json() {
  std::ostringstream out;
  out << "{\n  \"roots\": [\n";
  for (std::size_t i = 0; i < kRootNames.size(); ++i) {
    // JSON allows no trailing comma, so the last root ends in a bare line break; with two roots,
    // only the first gets a comma.
    out << "    {\"name\": " << Quoted(kRootNames[i].name)
        << ", \"needs_elevation\": " << (kRootNames[i].needs_elevation ? "true" : "false") << "}"
        << (i + 1 < kRootNames.size() ? ",\n" : "\n");
  }
  out << "  ],\n  \"skip_codes\": {\"needs_elevation\": "
      << Quoted(sigtest::testing::kSkipNeedsElevation) << "}\n}\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = argc > 1 ? argv[1] : "";
  std::string text;
  const char* path = nullptr;
  // The argument count must match exactly, the program's own name included: 4 for java, 3 for
  // json. Anything else prints the usage and returns 2, before a file is opened.
  if (format == "java" && argc == 4) {
    text = JavaRoots(argv[2]);
    path = argv[3];
  } else if (format == "json" && argc == 3) {
    text = Json();
    path = argv[2];
  } else {
    std::fprintf(stderr, "usage: write_tables java PACKAGE FILE | write_tables json FILE\n");
    return 2;
  }
  // Binary mode keeps each "\n" as one byte on every build machine.
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Closing flushes the buffered text, so a write that fails only then still sets the stream's
  // state for the test below; checked before closing, it could be missed and the build would go on
  // with a cut-off file.
  file.close();
  if (!file) {
    std::fprintf(stderr, "write_tables: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
