// A full disk under the data folder is answered as such: 507 DISK_FULL with the free space on
// writes, reads going on, and a start that names it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "sidecar/store/database.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/child_process.h"
#include "tests/sidecar/support/json_requests.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

constexpr std::string_view disk_full_text = "The disk holding Kestrune's data is full.";

void expect_disk_full(const HttpAnswer& answer) {
  EXPECT_EQ(answer.status, 507) << answer.body;
  json body = answer.json();
  EXPECT_EQ(body["code"], "DISK_FULL");
  EXPECT_EQ(body["error"], disk_full_text);
  EXPECT_TRUE(body["freeBytes"].is_number_unsigned()) << answer.body;
}

class DiskFullTest : public JsonApiTest {};

TEST_F(DiskFullTest, WritesToAFullDatabaseAnswer507WhileReadsGoOn) {
  start();
  HttpAnswer before = send(http::verb::post, "/api/goals", {{"title", "Written before"}});
  ASSERT_EQ(before.status, 201) << before.body;

  // The database may not grow past the pages it has now, as on a disk with no room left.
  auto capped = server_->database().with_connection(
      [](Connection& connection) { return connection.execute_script("PRAGMA max_page_count = 1"); });
  ASSERT_TRUE(capped) << capped.error();
  // Free pages inside the file still take a few rows; the disk is full once one is refused.
  const json large_goal = {{"title", "Too large"}, {"description", std::string(100000, 'x')}};
  HttpAnswer refused;
  for (int tries = 0; tries < 100; ++tries) {
    refused = send(http::verb::post, "/api/goals", large_goal);
    if (refused.status != 201) break;
  }
  expect_disk_full(refused);

  json goals = read("/api/goals");
  EXPECT_NE(goals.dump().find("Written before"), std::string::npos) << goals.dump();

  // Room again: the next write goes through, without a restart.
  auto lifted = server_->database().with_connection(
      [](Connection& connection) { return connection.execute_script("PRAGMA max_page_count = 1073741823"); });
  ASSERT_TRUE(lifted) << lifted.error();
  EXPECT_EQ(send(http::verb::post, "/api/goals", large_goal).status, 201);
}

// What a handler gets back from writing to a device that is always full.
std::string full_device_failure() {
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return std::string("Cannot open /dev/full: ") + std::strerror(errno);
  const int written = static_cast<int>(::write(descriptor, "x", 1));
  const int error = errno;
  ::close(descriptor);
  return written < 0 ? std::string("Cannot write the file: ") + std::strerror(error) : "written";
}

TEST_F(DiskFullTest, FileWritesThatMeetAFullDeviceAnswer507AndOtherFailuresStay500) {
  ASSERT_NE(full_device_failure().find(std::strerror(ENOSPC)), std::string::npos) << full_device_failure();
  start({
      {HttpMethod::post, "/api/test/write-fails",
       [](const ApiRequest&) -> Result<ApiResponse> { return failure(full_device_failure()); }},
      {HttpMethod::post, "/api/test/write-throws",
       [](const ApiRequest&) -> Result<ApiResponse> {
         throw std::system_error(ENOSPC, std::generic_category(), "Cannot write the file");
       }},
      {HttpMethod::post, "/api/test/quota-spent",
       [](const ApiRequest&) -> Result<ApiResponse> {
         return failure(std::string("Cannot write the file: ") + std::strerror(EDQUOT));
       }},
      {HttpMethod::post, "/api/test/other-failure",
       [](const ApiRequest&) -> Result<ApiResponse> {
         return failure(std::string("Cannot write the file: ") + std::strerror(EACCES));
       }},
  });
  for (std::string_view target :
       {"/api/test/write-fails", "/api/test/write-throws", "/api/test/quota-spent"}) {
    SCOPED_TRACE(target);
    expect_disk_full(send(http::verb::post, target));
  }
  HttpAnswer other = send(http::verb::post, "/api/test/other-failure");
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.json()["code"], "INTERNAL_ERROR");
}

// Starts the server on a data folder on a small tmpfs filled to the last byte, in a mount
// namespace of its own so the tmpfs ends with it. Skips where no tmpfs can be mounted.
class FullDiskStartTest : public ::testing::Test {
 protected:
  struct Outcome {
    int exit_code;
    std::string error_output;
  };

  // `database`, when given, is put into the data folder before the disk is filled.
  Outcome start_on_full_disk(const std::string& database) {
    const fs::path disk = folder_.path() / "disk";
    fs::create_directories(disk);
    const std::string script =
        "mount -t tmpfs -o size=4m tmpfs \"$1\" || exit 77\n"
        "mkdir -m 700 \"$1/data\"\n"
        "if [ -n \"$3\" ]; then cp \"$3\" \"$1/data/" +
        std::string(database_file_name) +
        "\"; fi\n"
        "dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null\n"
        "KESTRUNE_DATA_DIR=\"$1/data\" exec \"$2\" --port 0 --internal-token " +
        std::string(test_token) + "\n";
    ChildProcess server("/usr/bin/unshare",
                        {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", disk.string(),
                         KESTRUNE_SERVER_EXECUTABLE, database},
                        {});
    server.close_stdin();
    const int code = server.wait();
    return {code, server.read_all_stderr()};
  }

  TemporaryFolder folder_;
};

TEST_F(FullDiskStartTest, NamesTheFullDiskAndItsFreeSpaceAndFails) {
  // A database made while there was room, as a full disk finds it at the next start.
  const fs::path made = folder_.path() / "made" / database_file_name;
  fs::create_directories(made.parent_path());
  {
    auto database = Database::open(made);
    ASSERT_TRUE(database) << database.error();
    auto migrated = apply_migrations(**database, schema_migrations());
    ASSERT_TRUE(migrated) << migrated.error();
  }
  ASSERT_LT(fs::file_size(made), 3u * 1024 * 1024) << "the database no longer fits the test's disk";

  for (const std::string& database : {std::string(), made.string()}) {
    SCOPED_TRACE(database.empty() ? "a new data folder" : "an existing database");
    Outcome outcome = start_on_full_disk(database);
    if (outcome.exit_code == 77 || outcome.error_output.find("unshare failed") != std::string::npos)
      GTEST_SKIP() << "no tmpfs can be mounted here: " << outcome.error_output;
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_NE(outcome.error_output.find("kestrune-server: " + std::string(disk_full_text) + " "),
              std::string::npos)
        << outcome.error_output;
    EXPECT_NE(outcome.error_output.find(" bytes are free."), std::string::npos) << outcome.error_output;
    EXPECT_EQ(outcome.error_output.find("disk I/O error"), std::string::npos) << outcome.error_output;
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
