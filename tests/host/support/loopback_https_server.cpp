/*
 * Serves HTTPS on a loopback port picked by the system: one thread accepts, and each connection
 * gets a worker that reads requests, records them and sends what the reply function returns. The
 * certificates are made with the openssl command on first use and shared by later servers in the
 * process. The mutex guards the recorded requests and the list of open connections. Threads
 * blocked in accept or a read wake only when their socket is shut down or the peer acts, so
 * stopping has to come before joining.
 */
#include "loopback_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestrune::testing {
namespace {

// Changes into the folder first, so that arguments can use bare file names. They pass through a
// shell, hence the quotes around subjects; any non-zero status throws.
void run_openssl(const std::string& arguments, const std::filesystem::path& folder) {
  const std::string command = "cd '" + folder.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + arguments);
}

// Made in a private temporary folder and removed at exit; no key is kept anywhere else.
class CertificateFolder {
 public:
  CertificateFolder() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-ca-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const std::string curve = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The CA comes first because it signs the server certificate below; CA:TRUE and keyCertSign
    // are what entitle it to.
    run_openssl(
        "req -x509 " + curve +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestrune Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
        folder_);
    run_openssl("req " + curve + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'", folder_);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. Clients match the address against subjectAltName.
    std::ofstream(folder_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:"
                                             "FALSE\nextendedKeyUsage=serverAuth\n";
    run_openssl(
        "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile server.ext",
        folder_);
    certificates_ = {folder_ / "ca.pem", folder_ / "server.pem", folder_ / "server.key"};
  }
  // The error_code form keeps a failed removal from throwing out of a destructor.
  ~CertificateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const TestCertificates& certificates() const { return certificates_; }

 private:
  std::filesystem::path folder_;
  TestCertificates certificates_;
};

// Appends what arrives next; false when the connection ended.
bool read_more(SSL* tls, std::string& buffer) {
  char chunk[8192];
  const int got = SSL_read(tls, chunk, sizeof chunk);
  // An orderly close and an error both give zero or less and are treated alike.
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

const TestCertificates& test_certificates() {
  // Built once even if several threads ask together; if the constructor throws, the next call
  // tries again.
  static const CertificateFolder folder;
  return folder.certificates();
}

LoopbackHttpsServer::LoopbackHttpsServer(Reply reply) : reply_(std::move(reply)) {
  // A client that hangs up mid-answer must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  const TestCertificates& certificates = test_certificates();
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_, certificates.certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test server certificate");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  // The port was left at 0 for bind, so the number the system chose has to be read back.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the context at once.
  accepter_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  stop();
  // Only the accept thread adds workers, so it is joined before the list is walked. The listener
  // and context go once no thread uses them.
  accepter_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

std::vector<RecordedRequest> LoopbackHttpsServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpsServer::stop() {
  // A repeated call returns here, so the destructor may follow an explicit stop().
  if (stopped_.exchange(true)) return;
  ::shutdown(listener_, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
}

void LoopbackHttpsServer::accept_loop() {
  while (!stopped_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Shutting down the listener makes accept4 fail, which ends the loop.
    if (connection < 0) return;
    std::lock_guard lock(mutex_);
    // Looked at again under the lock: stop() may have run since the accept, and a connection added
    // now would miss its shutdown and leave a worker blocked.
    if (stopped_) {
      ::close(connection);
      return;
    }
    connections_.push_back(connection);
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

void LoopbackHttpsServer::serve(int connection) {
  SSL* tls = SSL_new(context_);
  SSL_set_fd(tls, connection);
  if (SSL_accept(tls) != 1) {
    ERR_clear_error();
    SSL_free(tls);
    return finish(connection);
  }
  // Kept across requests, since one read may also bring the start of the next. With a length of 5,
  // "helloGET" yields the body "hello" and leaves "GET".
  std::string buffer;
  while (true) {
    std::size_t header_end;
    bool open = true;
    while (open && (header_end = buffer.find("\r\n\r\n")) == std::string::npos) open = read_more(tls, buffer);
    if (!open) break;
    RecordedRequest request;
    const std::size_t content_length = read_request_head(buffer, header_end, request);
    buffer.erase(0, header_end + 4);
    while (open && buffer.size() < content_length) open = read_more(tls, buffer);
    if (!open) break;
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    {
      // Recorded before the reply is sent, so a client holding its answer finds its request
      // listed. The lock is released before reply_ runs, so workers may call it at the same time.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string reply = reply_(request);
    if (SSL_write(tls, reply.data(), static_cast<int>(reply.size())) <= 0) break;
  }
  ERR_clear_error();
  SSL_free(tls);
  finish(connection);
}

void LoopbackHttpsServer::finish(int connection) {
  // Removal and close share one lock, so stop() never shuts down a descriptor number that has been
  // closed and reused.
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
  ::close(connection);
}

}  // namespace kestrune::testing
