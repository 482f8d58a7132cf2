// Plans turned into goals: a step promoted to a goal of a project, and an approved plan whose
// pending steps become goals that run one after the other. Each goal's end moves its step on and,
// when it was done, starts the next; a failed goal ends the sequence.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sidecar/events/live_event_channel.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/store/plan_repository.h"

namespace kestrune::sidecar {

class PlanExecution {
 public:
  // Picks up the sequences an earlier process left running, then follows the goals' ends.
  PlanExecution(Database& database, LiveEventChannel& events, GoalPipeline& pipeline);
  ~PlanExecution();
  PlanExecution(const PlanExecution&) = delete;
  PlanExecution& operator=(const PlanExecution&) = delete;

  // A goal of the step in the project, with the step's title and description; it waits to be
  // started. Answers the plan as it stands then.
  RunResult<Plan> promote(std::string_view plan_id, std::string_view step_id, std::string_view project_id);
  // Makes goals of the active plan's pending steps that have none, in step order, sets the plan
  // executing and starts the first of them.
  RunResult<Plan> approve(std::string_view plan_id, std::string_view project_id);

 private:
  // Where the plan's sequence stands: a finished goal moves its step on, and with no goal of the
  // sequence under way the next one starts.
  void reconcile(const std::string& plan_id);
  void follow_goal_ends();
  RunResult<Goal> make_goal(const PlanStep& step, std::string_view project_id);
  RunResult<Plan> plan_as_it_stands(std::string_view plan_id);

  Database& database_;
  LiveEventChannel& events_;
  GoalPipeline& pipeline_;
  PlanRepository plans_;
  // One change of plans at a time: a step is promoted once, a sequence starts one goal at a time.
  std::mutex changing_;

  // The goals whose status changed, handed over by the event listener, which must not wait.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> goal_ids;
    bool closed = false;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::thread follower_;
};

}  // namespace kestrune::sidecar
