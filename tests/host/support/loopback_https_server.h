// An HTTPS/1.1 server on 127.0.0.1 for tests that talk to the maker's services (sign-in, update
// feed). Its certificate is signed by a throwaway test CA, made with openssl when first needed and
// removed when the test program ends; clients trust it through ca_file(). Like LoopbackHttpServer
// it records each request and answers with the raw reply the test chose.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_http_server.h"

namespace kestrune::testing {

// The test CA and a server certificate for 127.0.0.1 and localhost, made once per test program.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
};
const TestCertificates& test_certificates();

class LoopbackHttpsServer {
 public:
  using Reply = LoopbackHttpServer::Reply;

  explicit LoopbackHttpsServer(Reply reply);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The CA file a client must trust to reach this server.
  std::string ca_file() const { return test_certificates().ca_file.string(); }
  std::vector<RecordedRequest> requests();
  // Stops listening and cuts every open connection.
  void stop();

 private:
  void accept_loop();
  void serve(int connection);
  void finish(int connection);

  Reply reply_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  std::thread accepter_;
  std::vector<std::thread> workers_;
};

}  // namespace kestrune::testing
