#include <gtest/gtest.h>

#include <map>

#include "kestrune/build_settings.h"
#include "manifest/capability_sets.h"
#include "shell/page_contract.h"

namespace kestrune::manifest {
namespace {

constexpr std::uint16_t sidecar_port = 4318;

TEST(UrlPattern, MatchesByComponent) {
  struct Case {
    std::string pattern;
    std::string url;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4318", "http://127.0.0.1:4318", true},
      {"http://127.0.0.1:4318", "http://127.0.0.1:4318/goals/12?x=1#top", true},
      {"http://127.0.0.1:4318", "HTTP://127.0.0.1:4318/", true},
      {"http://127.0.0.1:4318", "http://127.0.0.1:4319/", false},
      {"http://127.0.0.1:4318", "http://127.0.0.1/", false},
      {"http://127.0.0.1:4318", "https://127.0.0.1:4318/", false},
      {"http://127.0.0.1:4318", "http://127.0.0.1:4318@example.com/", false},
      {"http://127.0.0.1:4318", "http://example.com@127.0.0.1:4318/", true},
      {"http://127.0.0.1:4318", "http://127.0.0.10:4318/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:5173/any", true},
      {"http://127.0.0.1:*", "http://127.0.0.1/", true},
      {"http://localhost:4318", "http://LOCALHOST:4318", true},
      {"https://auth.kestrune.dev/*", "https://auth.kestrune.dev", true},
      {"https://auth.kestrune.dev/*", "https://auth.kestrune.dev:443/sign-in", true},
      {"https://auth.kestrune.dev/*", "https://auth.kestrune.dev.example.com/", false},
      {"https://auth.kestrune.dev/*", "http://auth.kestrune.dev/", false},
      {"https://github.com/login/*", "https://github.com/login/oauth", true},
      {"https://github.com/login/*", "https://github.com/settings", false},
      {"asset://localhost/*", "asset://localhost", true},
      {"*://*:*", "ftp://anything:21/x", true},
      {"http://127.0.0.1:4318", "null", false},
      {"http://127.0.0.1:4318", "about:blank", false},
      {"http://[::1]:4318", "http://[::1]:4318/", true},
  };
  for (const Case& c : cases) {
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.url), c.matches) << c.pattern << " / " << c.url;
  }
  for (const char* refused : {"127.0.0.1:*", "http://*.example.com", "http://x/:id", "http://x/a?b",
                              "http://x/(a)", "http://user@x", "http://x:8o", "http://:80"}) {
    EXPECT_FALSE(UrlPattern::compile(refused)) << refused;
  }
}

TEST(LabelGlob, MatchesShellStyle) {
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_FALSE(glob_matches("main", "Main"));
  EXPECT_TRUE(glob_matches("preview-*", "preview-"));
  EXPECT_TRUE(glob_matches("preview-*", "preview-12"));
  EXPECT_TRUE(glob_matches("*-?", "a-b-c"));
  EXPECT_FALSE(glob_matches("*-?", "a-bc"));
  EXPECT_TRUE(glob_matches("*", ""));
}

TEST(CapabilityTable, HoldsExactlyTheGrantsOfTheTwoSets) {
  const auto table = build_capability_table(sidecar_port);
  ASSERT_TRUE(table) << table.error();
  EXPECT_FALSE(table->check_host_commands);
  std::map<std::size_t, std::size_t> keys_by_grant_count;
  std::size_t grants = 0;
  for (const auto& [command, list] : table->grants_by_command) {
    ++keys_by_grant_count[list.size()];
    grants += list.size();
  }
  EXPECT_EQ(table->grants_by_command.size(), 101u);
  EXPECT_EQ(grants, 600u);
  EXPECT_EQ(keys_by_grant_count, (std::map<std::size_t, std::size_t>{{3, 6}, {6, 91}, {9, 4}}));

  // The four that both sets grant: base-access's six contexts come first.
  for (const char* shared : {"window:is_fullscreen", "opener:open", "websocket:connect", "websocket:send"}) {
    const auto& list = table->grants_by_command.at(shared);
    ASSERT_EQ(list.size(), 9u) << shared;
    EXPECT_EQ(list[0].window_labels, (std::vector<std::string>{"main", "auth", "learning"}));
    EXPECT_EQ(list[6].window_labels, (std::vector<std::string>{"main", "learning"}));
    EXPECT_EQ(list[6].page_context.kind, PageContext::Kind::local);
    EXPECT_EQ(list[7].page_context.page_pattern->text(), "http://127.0.0.1:4318");
  }
  for (const auto& [command, list] : table->grants_by_command) {
    EXPECT_FALSE(command.starts_with("updater:")) << command;
    for (const auto& grant : list) EXPECT_TRUE(grant.webview_labels.empty()) << command;
  }
  // Every facility command the shell carries out is a key of the table.
  namespace fc = shell::facility_command;
  for (const auto key : {fc::app_name, fc::app_version, fc::app_identifier, fc::window_start_dragging,
                         fc::window_set_fullscreen, fc::window_is_fullscreen, fc::webview_create_window,
                         fc::opener_open, fc::dialog_open, fc::dialog_message, fc::process_exit,
                         fc::process_restart, fc::websocket_connect, fc::websocket_send}) {
    EXPECT_TRUE(table->grants_by_command.contains(key)) << key;
  }
}

TEST(CapabilityTable, ACommandOfBothSetsMatchesTwoGrantsFromLearningOnLoopback) {
  const auto table = build_capability_table(sidecar_port);
  ASSERT_TRUE(table);
  const CallingPage page{"learning", "learning", false, "http://localhost:4318/?panel=learning"};
  const auto matching = table->resolve_access("window:is_fullscreen", page);
  ASSERT_TRUE(matching);
  EXPECT_EQ(matching->size(), 2u);
  EXPECT_FALSE(table->resolve_access("window:is_fullscreen",
                                     {"learning", "learning", false, "http://localhost:4319/"}));
  EXPECT_FALSE(table->resolve_access("api_fetch", {"main", "main", true, "asset://localhost"}));
}

TEST(CapabilityTable, CompilationFailsOnUnknownPermissionsAndBadPatterns) {
  const std::vector<FacilityPermissions> catalogue = {{"window", {"title"}, {"set_fullscreen"}}};
  EXPECT_TRUE(compile_capability_table(
      catalogue, {{"ok", {"main"}, {"local"}, {"window:default", "window:allow-set_fullscreen"}}}));
  EXPECT_FALSE(compile_capability_table(catalogue, {{"bad", {"main"}, {"local"}, {"window:allow-close"}}}));
  EXPECT_FALSE(compile_capability_table(catalogue, {{"bad", {"main"}, {"local"}, {"tray:default"}}}));
  EXPECT_FALSE(compile_capability_table(catalogue, {{"bad", {"main"}, {"local"}, {"window"}}}));
  const auto bad_pattern =
      compile_capability_table(catalogue, {{"bad", {"main"}, {"localhost:*"}, {"window:default"}}});
  ASSERT_FALSE(bad_pattern);
  EXPECT_NE(bad_pattern.error().find("localhost:*"), std::string::npos);
}

TEST(CapabilityTable, TheRefusalNamesTheCommand) {
  EXPECT_EQ(access_refusal("window:start_dragging"), "Command window:start_dragging not allowed by ACL");
}

}  // namespace
}  // namespace kestrune::manifest
