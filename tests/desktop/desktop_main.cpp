// The desktop tests run with a home of their own: web data, caches and the runtime folder go to a
// temporary folder, and the system's default browser is a script that only writes down what it
// was asked to open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "desktop_harness.h"

namespace kestrune::desktop_testing {
namespace {

// Its paths are empty until make_test_home has run at the start of main.
TestHome the_test_home;

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

void make_test_home() {
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a string that
  // can be changed.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-desktop-XXXXXX").string();
  the_test_home.root = ::mkdtemp(pattern.data());
  the_test_home.runtime_dir = the_test_home.root / "runtime";
  the_test_home.opened_list = the_test_home.root / "opened.txt";
  std::filesystem::create_directories(the_test_home.runtime_dir);
  ::chmod(the_test_home.runtime_dir.c_str(), 0700);

  const auto recorder = the_test_home.root / "bin" / "record-opened";
  // The script appends its first argument as one line. Passing it through %s keeps percent signs
  // in a URL from being read as a format.
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + the_test_home.opened_list.string() + "'\n");
  ::chmod(recorder.c_str(), 0755);
  // The %u in Exec hands the script the URL as its first argument.
  write_file(the_test_home.root / "data" / "applications" / "kestrune-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Test Opener\nExec=" + recorder.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\n");
  write_file(
      the_test_home.root / "config" / "mimeapps.list",
      "[Default Applications]\nx-scheme-handler/http=kestrune-test-opener.desktop\n"
      "x-scheme-handler/https=kestrune-test-opener.desktop\ntext/plain=kestrune-test-opener.desktop\n");

  ::setenv("XDG_DATA_HOME", (the_test_home.root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (the_test_home.root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (the_test_home.root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", the_test_home.runtime_dir.c_str(), 1);
}

}  // namespace

const TestHome& test_home() { return the_test_home; }

}  // namespace kestrune::desktop_testing

int main(int argc, char** argv) {
  // Has to come before anything uses GLib, which remembers the XDG folders from its first look at
  // them.
  kestrune::desktop_testing::make_test_home();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  // The error code keeps a failed clean-up from throwing, so the test status is still returned.
  std::filesystem::remove_all(kestrune::desktop_testing::test_home().root, ignored);
  return status;
}
