/*
 * Gathers the route tables of the server's areas into one list, one inner table per area, in the
 * order of the calls below. Each call builds the tables anew and hands the same context to each
 * area. Some handlers keep hold of what the context refers to, such as the runner and the browser
 * access object, so those must outlive the returned tables.
 */
#include "sidecar/routes/all_routes.h"

#include "sidecar/routes/account_routes.h"
#include "sidecar/routes/activity_routes.h"
#include "sidecar/routes/adapter_routes.h"
#include "sidecar/routes/agent_routes.h"
#include "sidecar/routes/chat_routes.h"
#include "sidecar/routes/config_routes.h"
#include "sidecar/routes/consequence_routes.h"
#include "sidecar/routes/custom_agent_routes.h"
#include "sidecar/routes/dark_code_routes.h"
#include "sidecar/routes/file_routes.h"
#include "sidecar/routes/git_routes.h"
#include "sidecar/routes/github_routes.h"
#include "sidecar/routes/goal_routes.h"
#include "sidecar/routes/health_routes.h"
#include "sidecar/routes/i18n_routes.h"
#include "sidecar/routes/instruction_routes.h"
#include "sidecar/routes/ledger_routes.h"
#include "sidecar/routes/mission_follow_on_routes.h"
#include "sidecar/routes/mission_routes.h"
#include "sidecar/routes/observatory_routes.h"
#include "sidecar/routes/paper_routes.h"
#include "sidecar/routes/performance_routes.h"
#include "sidecar/routes/plan_routes.h"
#include "sidecar/routes/preview_routes.h"
#include "sidecar/routes/project_routes.h"
#include "sidecar/routes/provider_key_routes.h"
#include "sidecar/routes/quick_launch_routes.h"
#include "sidecar/routes/reflect_routes.h"
#include "sidecar/routes/remote_host_routes.h"
#include "sidecar/routes/replay_routes.h"
#include "sidecar/routes/report_routes.h"
#include "sidecar/routes/reset_routes.h"
#include "sidecar/routes/review_routes.h"
#include "sidecar/routes/security_recent_routes.h"
#include "sidecar/routes/security_scan_routes.h"
#include "sidecar/routes/session_routes.h"
#include "sidecar/routes/spec_routes.h"
#include "sidecar/routes/swarm_routes.h"
#include "sidecar/routes/task_action_routes.h"
#include "sidecar/routes/task_diff_routes.h"
#include "sidecar/routes/task_routes.h"
#include "sidecar/routes/team_routes.h"
#include "sidecar/routes/workspace_routes.h"

namespace kestrune::sidecar {

// A new area adds its `<area>_routes(context)` here.
std::vector<std::vector<Route>> all_routes(const RouteContext& context) {
  // The tables stay separate and nothing here compares them, so two areas that give the same
  // method and path are not noticed at this point.
  std::vector<std::vector<Route>> tables;
  // An area whose header is included but whose call is left out still compiles; its paths are then
  // just not in the result.
  tables.push_back(health_routes(context));
  // Its patch handler keeps a reference to context.browser_access.
  tables.push_back(config_routes(context));
  tables.push_back(i18n_routes(context));
  // Its handlers share repositories made during this call and keep a pointer to context.runner.
  tables.push_back(agent_routes(context));
  tables.push_back(adapter_routes(context));
  tables.push_back(custom_agent_routes(context));
  tables.push_back(workspace_routes(context));
  tables.push_back(remote_host_routes(context));
  tables.push_back(account_routes(context));
  tables.push_back(provider_key_routes(context));
  tables.push_back(github_routes(context));
  tables.push_back(team_routes(context));
  tables.push_back(project_routes(context));
  tables.push_back(instruction_routes(context));
  tables.push_back(dark_code_routes(context));
  tables.push_back(security_scan_routes(context));
  tables.push_back(consequence_routes(context));
  tables.push_back(git_routes(context));
  tables.push_back(file_routes(context));
  tables.push_back(goal_routes(context));
  tables.push_back(swarm_routes(context));
  tables.push_back(quick_launch_routes(context));
  tables.push_back(spec_routes(context));
  tables.push_back(preview_routes(context));
  tables.push_back(task_routes(context));
  tables.push_back(task_action_routes(context));
  // This call does more than return routes: it also gives context.events a handler for client
  // messages. Building the tables a second time would hand over a second handler, with a chat room
  // of its own.
  tables.push_back(chat_routes(context));
  tables.push_back(session_routes(context));
  tables.push_back(activity_routes(context));
  tables.push_back(task_diff_routes(context));
  tables.push_back(mission_routes(context));
  tables.push_back(mission_follow_on_routes(context));
  tables.push_back(plan_routes(context));
  tables.push_back(replay_routes(context));
  tables.push_back(ledger_routes(context));
  tables.push_back(observatory_routes(context));
  tables.push_back(performance_routes(context));
  tables.push_back(security_recent_routes(context));
  tables.push_back(paper_routes(context));
  tables.push_back(review_routes(context));
  tables.push_back(report_routes(context));
  tables.push_back(reflect_routes(context));
  tables.push_back(reset_routes(context));
  return tables;
}

}  // namespace kestrune::sidecar
