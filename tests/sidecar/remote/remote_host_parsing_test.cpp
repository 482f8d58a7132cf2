// What the stand-in reads from ssh tools and files: scanned host keys, the user's SSH
// configuration and the repository listing of a host.
#include <gtest/gtest.h>

#include "sidecar/remote/host_key.h"
#include "sidecar/remote/remote_hosts.h"
#include "sidecar/remote/ssh_config_hosts.h"

namespace kestrune::sidecar {
namespace {

// The ed25519 key comes second of three in the scan and is still chosen, so the type decides and
// not the position.
TEST(HostKeyTest, TheStrongestScannedKeyIsPreferredAndPinnedUnderItsPort) {
  // Real keys of one host, in the order ssh-keyscan printed them.
  const std::string scan =
      "# 127.0.0.1:2222 SSH-2.0-OpenSSH_9.2\n"
      "[127.0.0.1]:2222 ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7\n"
      "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGmYHs/EgQSvzYvUbbHsiDdpYA2p/LAdqu0A5cypkn9K\n"
      "[127.0.0.1]:2222 ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTY=\n";
  auto key = preferred_host_key(scan);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->type, "ssh-ed25519");
  // The value ssh-keygen -l prints for this key.
  EXPECT_EQ(sha256_fingerprint(*key), "SHA256:VBoVTZsJpQDqvehAcLnDNZVWdUd1JR/TAXnCGeuv6oc");
  // A port other than 22 puts the address in brackets with the port behind it; on port 22 the bare
  // name is written, which is how ssh looks entries up.
  EXPECT_EQ(known_hosts_line("127.0.0.1", 2222, *key), "[127.0.0.1]:2222 ssh-ed25519 " + key->base64 + "\n");
  EXPECT_EQ(known_hosts_line("build.lan", 22, *key), "build.lan ssh-ed25519 " + key->base64 + "\n");

  // No key comes back for empty input, for comments alone, for text that is not base64, or for a
  // key type outside the accepted ones.
  for (const char* unreadable :
       {"", "# only a comment\n", "host ssh-ed25519 not*base64\n", "host ssh-dss AAAA\n"})
    EXPECT_FALSE(preferred_host_key(unreadable)) << unreadable;
}

TEST(SshConfigHostsTest, PlainHostEntriesAreTakenAndPatternsIncludesAndMatchesAreNot) {
  const std::string config =
      "# a sample\n"
      "Include ~/.ssh/more.conf\n"
      "Host build\n"
      "  HostName build.lan\n"
      "  Port 2200\n"
      "  User ci\n"
      "  IdentityFile ~/.ssh/id_build\n"
      "  Port 2201\n"
      "Host *.internal !secret\n"
      "  User nobody\n"
      "Host gpu gpu-alias\n"
      "  hostname=10.0.0.7\n"
      "  IdentityFile \"/keys/my key\"\n"
      "Match host gpu\n"
      "  User matched\n"
      "Host bare\n"
      "Host badport\n"
      "  Port seventy\n";
  std::vector<SshConfigHost> hosts = ssh_config_hosts(config);
  // This must be fatal: the loop below indexes the expected table by the position in hosts, and a
  // longer list would read past its end.
  ASSERT_EQ(hosts.size(), 5u);
  struct Expected {
    const char* alias;
    const char* host_name;
    std::int64_t port;
    std::optional<std::string> user;
    std::optional<std::string> identity_file;
  };
  // The first Port of an entry wins, 2200 over 2201. One Host line with two names gives two
  // entries with equal settings. A missing HostName falls back to the alias, and a missing or
  // unreadable Port to 22. The user set under Match does not reach gpu.
  const Expected expected[] = {
      {"build", "build.lan", 2200, "ci", "~/.ssh/id_build"},
      {"gpu", "10.0.0.7", 22, std::nullopt, "/keys/my key"},
      {"gpu-alias", "10.0.0.7", 22, std::nullopt, "/keys/my key"},
      {"bare", "bare", 22, std::nullopt, std::nullopt},
      {"badport", "badport", 22, std::nullopt, std::nullopt},
  };
  for (std::size_t index = 0; index < hosts.size(); ++index) {
    EXPECT_EQ(hosts[index].alias, expected[index].alias);
    EXPECT_EQ(hosts[index].host_name, expected[index].host_name) << hosts[index].alias;
    EXPECT_EQ(hosts[index].port, expected[index].port) << hosts[index].alias;
    EXPECT_EQ(hosts[index].user, expected[index].user) << hosts[index].alias;
    EXPECT_EQ(hosts[index].identity_file, expected[index].identity_file) << hosts[index].alias;
  }
}

TEST(RemoteRepositoriesTest, TheListingKeepsEveryCharacterOfAPathAndStopsAtTwoHundred) {
  using namespace std::string_literals;
  // Each record is a path, a remote URL and a branch, each ended by a NUL. The second record has
  // the last two empty, and "/cut" lacks its terminators and is dropped. The s suffix keeps the
  // literal from ending at its first NUL.
  std::vector<RemoteRepository> found =
      parse_remote_repositories("/home/a/it's a \"repo\"\0git@host:a.git\0main\0/home/a/detached\0\0\0/cut"s);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "/home/a/it's a \"repo\"");
  EXPECT_EQ(found[0].remote_url, "git@host:a.git");
  EXPECT_EQ(found[0].branch, "main");
  EXPECT_EQ(found[1].path, "/home/a/detached");
  EXPECT_EQ(found[1].branch, "");

  std::string many;
  // Without the s suffix the appended text would be empty and the 250 paths would run together
  // into one.
  for (int index = 0; index < 250; ++index) many += "/r" + std::to_string(index) + "\0\0\0"s;
  EXPECT_EQ(parse_remote_repositories(many).size(), 200u);
}

}  // namespace
}  // namespace kestrune::sidecar
