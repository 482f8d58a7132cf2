// The learning-mode request goes to agents whose output is commentary, never to those whose
// output is itself a document, a chat reply or a structured answer.
#include "sidecar/runs/learning_prompt.h"

#include <gtest/gtest.h>

namespace kestrune::sidecar::testing {
namespace {

TEST(LearningPromptTest, AsksOnlyRolesWhoseOutputIsCommentary) {
  for (std::string_view role : {"implement", "mission", "test", "verify"}) {
    std::string prompt = with_learning_request("Do it", role);
    EXPECT_TRUE(prompt.starts_with("Do it\n\n")) << role;
    for (std::string_view heading : {"**What You Are Building**", "**Approach**", "**What Changed**"})
      EXPECT_NE(prompt.find(heading), std::string::npos) << role << " " << heading;
  }
  for (std::string_view role : {"spec", "test_spec", "security_spec", "chat", "paper_analysis"})
    EXPECT_EQ(with_learning_request("Do it", role), "Do it") << role;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
