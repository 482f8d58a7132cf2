// Browser access over HTTPS: nobody is admitted without a password, a browser signs in with it and
// holds a session, wrong passwords are slowed down, only its own address is answered, a new
// password ends the sessions, and a port already taken is refused before anything is stored.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "sidecar/browser/browser_sessions.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using nlohmann::json;

// The spaces matter: sign_in sends them as plus signs, so a sign-in succeeds only if the server
// decodes the form body.
constexpr std::string_view access_password = "correct horse battery staple";

// Settings are changed through the sidecar's ordinary port with patch, while browse and sign_in go
// over TLS to the separate browser port. A test therefore has to switch browser access on before
// it browses, since the client needs both a listening port and the certificate file.
class BrowserAccessTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // This uses port(), not browser_port(), so settings can be changed while browser access is off
  // or admits nobody.
  HttpAnswer patch(const json& body) { return send_json(port(), http::verb::patch, "/api/config", body); }
  // Asked of the server on each call because the port changes with the switch; it is 0 once access
  // is off.
  std::uint16_t browser_port() { return server_->browser_access().port(); }
  std::string browser_host() { return "127.0.0.1:" + std::to_string(browser_port()); }
  std::filesystem::path certificate() { return data_folder() / "browser-access" / "certificate.pem"; }

  // A TLS client that trusts only the certificate browser access made, checked for 127.0.0.1.
  ssl::context client_tls() {
    ssl::context tls(ssl::context::tls_client);
    // Throws if the file cannot be read, so browser access must have been switched on by then.
    tls.load_verify_file(certificate().string());
    tls.set_verify_mode(ssl::verify_peer);
    return tls;
  }

  // Opens a new connection for each request, so nothing but the headers passed in, such as the
  // cookie, links one request to the next. Connection and TLS failures throw and fail the test.
  HttpAnswer browse(http::verb method, std::string_view target, Headers headers = {}, std::string body = {}) {
    asio::io_context context;
    ssl::context tls = client_tls();
    beast::ssl_stream<beast::tcp_stream> stream(context, tls);
    // Peer verification alone checks the chain; this callback also requires the certificate to
    // name 127.0.0.1.
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::address_v4::loopback(), browser_port()));
    stream.handshake(ssl::stream_base::client);
    http::request<http::string_body> request(method, target, 11);
    bool host_given = false;
    for (const auto& [name, value] : headers) {
      request.set(name, value);
      // Header names ignore case, so "Host" from a test is recognised here and not replaced by the
      // default below. That lets a test send a foreign host.
      host_given = host_given || beast::iequals(name, "host");
    }
    if (!host_given) request.set(http::field::host, browser_host());
    request.body() = std::move(body);
    // Must follow the body assignment, because it derives Content-Length from the body.
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    HttpAnswer answer;
    answer.status = response.result_int();
    for (const auto& field : response) {
      std::string name(field.name_string());
      // Names are lowercased so that tests can look up "set-cookie" whatever case the server used.
      // The unsigned char parameter matters because std::tolower is undefined for negative values
      // other than EOF.
      std::ranges::transform(name, name.begin(),
                             [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      answer.headers.emplace(name, std::string(field.value()));
    }
    answer.body = response.body();
    return answer;
  }

  // Encodes only spaces: "not it" becomes "password=not+it". A password containing &, %, + or =
  // would need real form encoding before it could be used here.
  HttpAnswer sign_in(std::string_view given) {
    std::string body = "password=";
    for (char c : given) body += c == ' ' ? std::string("+") : std::string(1, c);
    return browse(http::verb::post, "/sign-in", {{"Content-Type", "application/x-www-form-urlencoded"}},
                  body);
  }

  // The session cookie a right password gives, as name=value.
  std::string signed_in_cookie() {
    HttpAnswer answer = sign_in(access_password);
    EXPECT_EQ(answer.status, 303) << answer.body;
    std::string cookie = answer.header("set-cookie");
    // Keeps what stands before the first semicolon, because a browser sends back the name and
    // value without the attributes.
    return cookie.substr(0, cookie.find(';'));
  }
};

TEST_F(BrowserAccessTest, NobodyIsAdmittedUntilAPasswordIsSet) {
  ASSERT_EQ(patch({{"browserAccess", true}}).status, 200);
  // Port 0 means not listening, so this shows that the switch takes effect even without a
  // password.
  ASSERT_NE(browser_port(), 0);
  struct stat status {};
  ASSERT_EQ(::stat(certificate().c_str(), &status), 0);
  // The mask drops the file type bits from st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600);

  // The empty sign-in matters: an unset password must not be matched by an empty one. All three
  // requests are made before the loop body first runs.
  for (HttpAnswer answer :
       {browse(http::verb::get, "/"), browse(http::verb::get, "/api/config"), sign_in("")}) {
    EXPECT_EQ(answer.status, 403);
    EXPECT_NE(answer.body.find("Browser access needs a password"), std::string::npos) << answer.body;
  }
}

TEST_F(BrowserAccessTest, ARightPasswordGivesASessionAndAWrongOneIsRefused) {
  ASSERT_EQ(patch({{"browserAccess", true}, {"browserAccessPassword", access_password}}).status, 200);

  // With a password set, a visitor without a session gets 401 and the sign-in form, instead of the
  // 403 given when no password exists.
  HttpAnswer page = browse(http::verb::get, "/");
  EXPECT_EQ(page.status, 401);
  EXPECT_NE(page.body.find("action=\"/sign-in\""), std::string::npos);
  EXPECT_EQ(browse(http::verb::get, "/api/config").status, 401);

  HttpAnswer wrong = sign_in("not it");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_FALSE(wrong.has_header("set-cookie"));
  // A made-up value under the real cookie name must not pass for a session.
  EXPECT_EQ(browse(http::verb::get, "/api/config", {{"Cookie", "kestrune_browser_session=guessed"}}).status,
            401);

  HttpAnswer right = sign_in(access_password);
  ASSERT_EQ(right.status, 303);
  EXPECT_EQ(right.header("location"), "/");
  std::string cookie = right.header("set-cookie");
  // Max-Age is 12 hours in seconds (12 * 3600 = 43200), the same lifetime the BrowserSessions test
  // checks on the server's side.
  for (const char* attribute : {"HttpOnly", "Secure", "SameSite=Strict", "Max-Age=43200", "Path=/"})
    EXPECT_NE(cookie.find(attribute), std::string::npos) << cookie;
  std::string session = cookie.substr(0, cookie.find(';'));

  HttpAnswer config = browse(http::verb::get, "/api/config", {{"Cookie", session}});
  ASSERT_EQ(config.status, 200) << config.body;
  // The configuration may tell a signed-in browser that a password is set, but the password itself
  // must not appear anywhere in the body.
  EXPECT_EQ(config.json()["browserAccessPasswordSet"], true);
  EXPECT_EQ(config.body.find(access_password), std::string::npos);
  HttpAnswer index = browse(http::verb::get, "/", {{"Cookie", session}});
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<div id=root>"), std::string::npos);

  // Changes go through from this address, and are refused from another page's origin.
  HttpAnswer own = browse(
      http::verb::patch, "/api/config",
      {{"Cookie", session}, {"Content-Type", "application/json"}, {"Origin", "https://" + browser_host()}},
      R"({"learningMode":true})");
  EXPECT_EQ(own.status, 200) << own.body;
  HttpAnswer foreign =
      browse(http::verb::patch, "/api/config",
             {{"Cookie", session}, {"Content-Type", "application/json"}, {"Origin", "https://evil.example"}},
             R"({"learningMode":false})");
  // The cookie is the same valid one as in the accepted request, so the foreign Origin alone
  // causes the refusal.
  EXPECT_EQ(foreign.status, 403);
  // Read back through the ordinary port: true shows both that the first change was stored and that
  // the refused one changed nothing.
  EXPECT_EQ(get("/api/config", bearer()).json()["learningMode"], true);
}

// Five wrong guesses, sent at once and never waited for, lock nobody out: the right password
// that follows is admitted at once.
TEST_F(BrowserAccessTest, WrongGuessesNeverKeepOutTheRightPassword) {
  ASSERT_EQ(patch({{"browserAccess", true}, {"browserAccessPassword", access_password}}).status, 200);
  asio::io_context context;
  ssl::context tls = client_tls();
  // Declared after the context and the TLS settings, so the streams are destroyed before what they
  // refer to. Holding them here keeps all five connections open while the right password is tried.
  std::vector<std::unique_ptr<beast::ssl_stream<beast::tcp_stream>>> guesses;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto& stream =
        *guesses.emplace_back(std::make_unique<beast::ssl_stream<beast::tcp_stream>>(context, tls));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::address_v4::loopback(), browser_port()));
    stream.handshake(ssl::stream_base::client);
    http::request<http::string_body> request(http::verb::post, "/sign-in", 11);
    request.set(http::field::host, browser_host());
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = "password=wrong";
    request.prepare_payload();
    // The answer is deliberately not read, so the loop does not sit through the delay of one guess
    // before sending the next.
    http::write(stream, request);
  }
  // This comes from the same loopback address as the guesses, so it also shows that a client's own
  // pending delays do not hold up its right password.
  HttpAnswer admitted = sign_in(access_password);
  EXPECT_EQ(admitted.status, 303) << admitted.body;
  EXPECT_TRUE(admitted.has_header("set-cookie"));
}

// The answer to each wrong password of a client waits longer than the one before, up to a
// bound; other clients and the right password wait for none of it.
TEST(BrowserSessions, WrongPasswordsSlowDownTheirClientOnly) {
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  // The 2 is the length of "pw". The lowest cost limits keep the many password checks below quick;
  // a nonzero result means hashing failed, for instance for lack of memory.
  ASSERT_EQ(crypto_pwhash_str(hash.data(), "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
            0);
  std::string stored(hash.data());
  // The stored hash is supplied through a callback, so the class can be tested without a server or
  // a settings store.
  BrowserSessions sessions(
      [stored] { return Result<std::optional<std::string>>(stored); },
      {.first_delay = std::chrono::seconds(1), .longest_delay = std::chrono::seconds(8)});
  using Outcome = BrowserSessions::Outcome;
  auto start = BrowserSessions::Clock::now();
  // Moments are passed in as seconds after the start, so hours can go by without any waiting. The
  // delays are likewise returned as values and compared, not slept through.
  auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  struct Case {
    std::string_view password;
    std::string_view client;
    int second;
    Outcome outcome;
    int delay;  // seconds the answer waits
  };
  // The delay doubles from 1 to 2, 4 and 8 seconds; the next would be 16 but stays at the bound of
  // 8. The second client begins at 1 although the first has reached the bound.
  const Case cases[] = {
      {"x", "10.0.0.1", 0, Outcome::wrong_password, 1},
      {"x", "10.0.0.1", 1, Outcome::wrong_password, 2},
      {"x", "10.0.0.1", 2, Outcome::wrong_password, 4},
      {"x", "10.0.0.1", 3, Outcome::wrong_password, 8},
      {"x", "10.0.0.1", 4, Outcome::wrong_password, 8},
      {"x", "10.0.0.2", 5, Outcome::wrong_password, 1},
      {"pw", "10.0.0.2", 6, Outcome::admitted, 0},
      {"pw", "10.0.0.1", 7, Outcome::admitted, 0},
      // The right password started the client over; so does an hour without a wrong one.
      {"x", "10.0.0.1", 8, Outcome::wrong_password, 1},
      {"x", "10.0.0.1", 9, Outcome::wrong_password, 2},
      {"x", "10.0.0.1", 9 + 3600, Outcome::wrong_password, 1},
  };
  // The rows share one BrowserSessions object and build on each other, so their order is part of
  // the test: moving a "pw" row changes the delays expected after it.
  for (const Case& row : cases) {
    BrowserSessions::SignIn outcome = sessions.sign_in(row.password, row.client, at(row.second));
    EXPECT_EQ(outcome.outcome, row.outcome) << row.client << " at " << row.second;
    EXPECT_EQ(outcome.delay, std::chrono::seconds(row.delay)) << row.client << " at " << row.second;
  }

  BrowserSessions::SignIn admitted = sessions.sign_in("pw", "10.0.0.1", at(10));
  ASSERT_EQ(admitted.outcome, Outcome::admitted);
  // The session begins at second 10 and lasts 43200 seconds. It is still valid at 43209 and no
  // longer at 43210, so the end itself is excluded.
  EXPECT_TRUE(sessions.valid(admitted.session, at(10 + 12 * 3600 - 1)));
  EXPECT_FALSE(sessions.valid(admitted.session, at(10 + 12 * 3600)));
}

TEST_F(BrowserAccessTest, OnlyItsOwnAddressIsAnswered) {
  ASSERT_EQ(patch({{"browserAccess", true}, {"browserAccessPassword", access_password}}).status, 200);
  std::string session = signed_in_cookie();
  // The right name with the wrong port: the host check must compare the port as well.
  std::string other_port = "127.0.0.1:" + std::to_string(browser_port() + 1);
  for (const std::string& host :
       {std::string("evil.example"), "evil.example:" + std::to_string(browser_port()), other_port}) {
    // Each request carries a valid session, so a 403 here can only come from the Host header. A
    // missing session would have given 401.
    EXPECT_EQ(browse(http::verb::get, "/api/config", {{"Host", host}, {"Cookie", session}}).status, 403)
        << host;
  }
  // With the right port, localhost counts as the server's own address too. Only the header
  // changes: the connection and the certificate check still use 127.0.0.1.
  EXPECT_EQ(browse(http::verb::get, "/api/config",
                   {{"Host", "localhost:" + std::to_string(browser_port())}, {"Cookie", session}})
                .status,
            200);
}

TEST_F(BrowserAccessTest, ANewPasswordEndsEveryBrowserSession) {
  ASSERT_EQ(patch({{"browserAccess", true}, {"browserAccessPassword", access_password}}).status, 200);
  std::string session = signed_in_cookie();
  // Shows that the cookie works beforehand; otherwise the 401 after the change would prove
  // nothing.
  ASSERT_EQ(browse(http::verb::get, "/api/config", {{"Cookie", session}}).status, 200);
  ASSERT_EQ(patch({{"browserAccessPassword", "another one entirely"}}).status, 200);
  EXPECT_EQ(browse(http::verb::get, "/api/config", {{"Cookie", session}}).status, 401);
  // The old password must stop working along with the sessions it opened, while the new one is
  // admitted right after this failed attempt.
  EXPECT_EQ(sign_in(access_password).status, 401);
  EXPECT_EQ(sign_in("another one entirely").status, 303);
}

TEST_F(BrowserAccessTest, TheEventStreamRunsThroughASignedInConnection) {
  ASSERT_EQ(patch({{"browserAccess", true}, {"browserAccessPassword", access_password}}).status, 200);
  std::string session = signed_in_cookie();

  asio::io_context context;
  ssl::context tls = client_tls();
  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> socket(context, tls);
  beast::get_lowest_layer(socket).connect(tcp::endpoint(asio::ip::address_v4::loopback(), browser_port()));
  beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(10));
  // The layers are set up from the inside out: TCP connection, then TLS, then the WebSocket
  // upgrade, which travels inside the encrypted stream.
  socket.next_layer().handshake(ssl::stream_base::client);
  // The decorator adds the session cookie and the page's own origin to the upgrade request, as a
  // browser would. It has to be installed before the WebSocket handshake sends that request.
  socket.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& request) {
    request.set(http::field::cookie, session);
    request.set(http::field::origin, "https://" + browser_host());
  }));
  socket.handshake(browser_host(), "/ws");
  socket.write(asio::buffer(std::string(R"({"type":"ping"})")));
  beast::flat_buffer buffer;
  socket.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"type":"pong"})");

  // A new password closes it.
  ASSERT_EQ(patch({{"browserAccessPassword", "another one entirely"}}).status, 200);
  socket.write(asio::buffer(std::string(R"({"type":"ping"})")));
  // The close follows the change soon after: a ping that arrived first may still be answered, but
  // the server ends the stream, well before the client's own limit.
  beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(10));
  beast::error_code error;
  // Two reads are enough: the first may still bring the pong for the last ping, and the second
  // must then fail. If both succeed, error stays unset and the check below fails.
  for (int answers = 0; !error && answers < 2; ++answers) {
    // Reads append to the buffer, so earlier answers are cleared out first.
    buffer.clear();
    socket.read(buffer, error);
  }
  EXPECT_TRUE(error);
  EXPECT_NE(error, beast::error::timeout);
}

TEST_F(BrowserAccessTest, APortAlreadyTakenRefusesTheSwitchAndStoresNothing) {
  asio::io_context context;
  // Port 0 lets the system choose a free port, and the open acceptor keeps it occupied until it is
  // closed further down.
  tcp::acceptor taken(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::uint16_t port_taken = taken.local_endpoint().port();
  // SetUp has already started a server, so that one is taken down, the port is set, and a new one
  // is started with it.
  server_.reset();
  use_browser_access_port(port_taken);
  start();

  // The second setting would be valid on its own; sending it along shows that the request is
  // refused as a whole.
  HttpAnswer refused = patch({{"browserAccess", true}, {"learningMode", true}});
  EXPECT_EQ(refused.status, 409);
  // The message must name the port, so that the user can tell which one is in use.
  EXPECT_NE(refused.json()["error"].get<std::string>().find(std::to_string(port_taken)), std::string::npos)
      << refused.body;
  json config = get("/api/config", bearer()).json();
  EXPECT_EQ(config["browserAccess"], false);
  // Still false, so the valid half of the refused request was not stored either.
  EXPECT_EQ(config["learningMode"], false);

  // Switched off, it stops listening.
  taken.close();
  // The same request without the conflict now succeeds on the same server, so the earlier refusal
  // left nothing behind that blocks a later try.
  ASSERT_EQ(patch({{"browserAccess", true}}).status, 200);
  EXPECT_EQ(browser_port(), port_taken);
  ASSERT_EQ(patch({{"browserAccess", false}}).status, 200);
  EXPECT_EQ(browser_port(), 0);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
