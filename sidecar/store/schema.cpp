#include "sidecar/store/schema.h"

namespace kestrune::sidecar {

namespace {

// Append new steps at the end with the next number; a step that has shipped is never edited,
// because data folders that already applied it would not see the change.
constexpr Migration migrations[] = {
    {1, "idempotency records",
     "CREATE TABLE idempotency_records ("
     " scope TEXT NOT NULL,"
     " key TEXT NOT NULL,"
     " status INTEGER NOT NULL,"
     " content_type TEXT NOT NULL,"
     " body BLOB NOT NULL,"
     " created_at_ms INTEGER NOT NULL,"
     " PRIMARY KEY (scope, key));"
     "CREATE INDEX idempotency_records_by_age ON idempotency_records (created_at_ms);"},
    {2, "settings",
     // One row per changed ServerConfig key, the value as JSON text; absent keys take their default.
     "CREATE TABLE settings ("
     " key TEXT PRIMARY KEY,"
     " value_json TEXT NOT NULL);"
     "CREATE TABLE secrets ("
     " name TEXT PRIMARY KEY,"
     " password_hash TEXT NOT NULL);"},
    {3, "pipeline profiles",
     "CREATE TABLE pipeline_profiles ("
     " id TEXT PRIMARY KEY,"
     " name TEXT NOT NULL,"
     " is_default INTEGER NOT NULL DEFAULT 0,"
     " spec_agent TEXT NOT NULL DEFAULT 'claude', spec_model TEXT,"
     " spec_reviewer_agent TEXT NOT NULL DEFAULT 'claude', spec_reviewer_model TEXT,"
     " test_spec_agent TEXT NOT NULL DEFAULT 'claude', test_spec_model TEXT,"
     " security_spec_agent TEXT NOT NULL DEFAULT 'claude', security_spec_model TEXT,"
     " implement_agent TEXT NOT NULL DEFAULT 'claude', implement_model TEXT,"
     " frontend_agent TEXT NOT NULL DEFAULT 'claude', frontend_model TEXT,"
     " verify_agent TEXT NOT NULL DEFAULT 'claude', verify_model TEXT,"
     " created_at TEXT NOT NULL);"
     "INSERT INTO pipeline_profiles (id, name, is_default, created_at)"
     " VALUES ('profile-default', 'Default', 1, '1970-01-01T00:00:00.000Z');"},
    {4, "projects, goals and tasks",
     "CREATE TABLE projects ("
     " id TEXT PRIMARY KEY,"
     " name TEXT NOT NULL,"
     " directory TEXT NOT NULL,"
     " remote_host_id TEXT,"
     " industry_template TEXT,"
     " created_at TEXT NOT NULL);"
     "CREATE TABLE goals ("
     " id TEXT PRIMARY KEY,"
     " title TEXT NOT NULL,"
     " description TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " current_stage TEXT,"
     " project_id TEXT REFERENCES projects (id),"
     " sandbox_id TEXT,"
     " progress_percent INTEGER NOT NULL DEFAULT 0,"
     " pipeline_profile_id TEXT NOT NULL,"
     " target_branch TEXT NOT NULL,"
     " optimization_strategy TEXT NOT NULL,"
     " auto_model INTEGER NOT NULL,"
     " paper_id TEXT,"
     " created_at TEXT NOT NULL,"
     " updated_at TEXT NOT NULL);"
     "CREATE INDEX goals_by_project ON goals (project_id);"
     "CREATE TABLE goal_images ("
     " goal_id TEXT NOT NULL REFERENCES goals (id) ON DELETE CASCADE,"
     " position INTEGER NOT NULL,"
     " media_type TEXT NOT NULL,"
     " bytes BLOB NOT NULL,"
     " PRIMARY KEY (goal_id, position));"
     "CREATE TABLE tasks ("
     " id TEXT PRIMARY KEY,"
     " goal_id TEXT REFERENCES goals (id) ON DELETE CASCADE,"
     " title TEXT NOT NULL,"
     " description TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " pipeline_role TEXT NOT NULL,"
     " assigned_adapter TEXT NOT NULL,"
     " depends_on TEXT,"
     " hitl_tier TEXT NOT NULL,"
     " spec_id TEXT,"
     " verify_json TEXT,"
     " tokens_in INTEGER NOT NULL DEFAULT 0,"
     " tokens_out INTEGER NOT NULL DEFAULT 0,"
     " assigned_at TEXT,"
     " created_at TEXT NOT NULL,"
     " updated_at TEXT NOT NULL);"
     "CREATE INDEX tasks_by_goal ON tasks (goal_id);"
     "CREATE INDEX tasks_by_status ON tasks (status);"},
    {5, "workspaces, remote hosts, custom agents and account",
     "CREATE TABLE sandboxes ("
     " id TEXT PRIMARY KEY,"
     " goal_id TEXT,"
     " label TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " files_changed INTEGER NOT NULL DEFAULT 0,"
     " lines_added INTEGER NOT NULL DEFAULT 0,"
     " lines_removed INTEGER NOT NULL DEFAULT 0,"
     " created_at TEXT NOT NULL);"
     "CREATE TABLE remote_hosts ("
     " id TEXT PRIMARY KEY,"
     " label TEXT NOT NULL,"
     " host TEXT NOT NULL,"
     " port INTEGER NOT NULL DEFAULT 22,"
     " user TEXT NOT NULL,"
     " identity_file TEXT,"
     " status TEXT NOT NULL DEFAULT 'unknown',"
     " host_key_verified INTEGER NOT NULL DEFAULT 0,"
     " os_info TEXT,"
     " last_probed_at TEXT,"
     " available_adapters_json TEXT,"
     " last_error TEXT,"
     " created_at TEXT NOT NULL);"
     "CREATE TABLE custom_agents ("
     " id TEXT PRIMARY KEY,"
     " display_name TEXT NOT NULL,"
     " command TEXT NOT NULL,"
     " args_template_json TEXT NOT NULL DEFAULT '[]',"
     " output_format TEXT NOT NULL DEFAULT 'text',"
     " context_file TEXT,"
     " health_check_args_json TEXT,"
     " capabilities_json TEXT NOT NULL DEFAULT '{}',"
     " enabled INTEGER NOT NULL DEFAULT 1,"
     " created_at TEXT NOT NULL);"
     // At most one signed-in account; no row means nobody is signed in.
     "CREATE TABLE account ("
     " id INTEGER PRIMARY KEY CHECK (id = 1),"
     " name TEXT,"
     " github_login TEXT,"
     " email TEXT,"
     " avatar_url TEXT,"
     " team_org_id TEXT,"
     " orgs_json TEXT NOT NULL DEFAULT '[]');"},
    {6, "usage reports",
     "CREATE TABLE telemetry_events ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " event TEXT NOT NULL,"
     " detail_json TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"
     "CREATE TABLE debug_reports ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " error TEXT NOT NULL,"
     " stack TEXT,"
     " component TEXT,"
     " created_at TEXT NOT NULL);"},
    {7, "missions and agent runs",
     "CREATE TABLE missions ("
     " id TEXT PRIMARY KEY,"
     " intent TEXT NOT NULL,"
     " intent_class TEXT,"
     " assigned_adapter TEXT NOT NULL,"
     " assigned_model TEXT,"
     " mode TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " auto_model INTEGER NOT NULL,"
     " optimization_strategy TEXT NOT NULL,"
     " token_budget INTEGER NOT NULL DEFAULT 0,"
     " attachments_json TEXT NOT NULL DEFAULT '[]',"
     " result_summary TEXT,"
     " result_content TEXT,"
     " result_type TEXT,"
     " key_findings TEXT NOT NULL DEFAULT '[]',"
     " tokens_in INTEGER NOT NULL DEFAULT 0,"
     " tokens_out INTEGER NOT NULL DEFAULT 0,"
     " duration_ms INTEGER NOT NULL DEFAULT 0,"
     " pattern_group TEXT,"
     " promoted_to_goal_id TEXT,"
     " mission_file_exported_at TEXT,"
     " mission_file_path TEXT,"
     " sandbox_write INTEGER NOT NULL,"
     " context_inherited INTEGER NOT NULL,"
     " project_id TEXT REFERENCES projects (id),"
     " cost_estimate_json TEXT,"
     " created_at TEXT NOT NULL,"
     " completed_at TEXT);"
     "CREATE INDEX missions_by_status ON missions (status);"
     "CREATE TABLE mission_images ("
     " mission_id TEXT NOT NULL REFERENCES missions (id) ON DELETE CASCADE,"
     " position INTEGER NOT NULL,"
     " media_type TEXT NOT NULL,"
     " bytes BLOB NOT NULL,"
     " PRIMARY KEY (mission_id, position));"
     // One row per time an agent took a task.
     "CREATE TABLE agent_runs ("
     " id TEXT PRIMARY KEY,"
     " task_id TEXT NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,"
     " adapter TEXT NOT NULL,"
     " pipeline_role TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " started_at TEXT NOT NULL,"
     " finished_at TEXT);"
     "CREATE INDEX agent_runs_by_task ON agent_runs (task_id);"},
    {8, "team review assignments",
     "CREATE TABLE review_assignments ("
     " id TEXT PRIMARY KEY,"
     " org_id TEXT NOT NULL,"
     " org_task_id TEXT NOT NULL,"
     " title TEXT NOT NULL,"
     " adapter TEXT NOT NULL,"
     " assignee_user_id TEXT,"
     " assignee_email TEXT,"
     " status TEXT NOT NULL DEFAULT 'pending',"
     " priority TEXT NOT NULL DEFAULT 'normal',"
     " escalation_deadline TEXT,"
     " sender_identity TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX review_assignments_by_org ON review_assignments (org_id);"},
    // Only in this database, whose file is private to its owner; no answer ever carries them.
    {9, "sign-in credentials",
     "CREATE TABLE credentials ("
     " name TEXT PRIMARY KEY CHECK (name IN ('account', 'github')),"
     " secret TEXT NOT NULL CHECK (secret <> ''),"
     " refresh_secret TEXT,"
     " stored_at TEXT NOT NULL);"},
    // The sign-in service's own id of the signed-in user (the table's id only keeps it to one row).
    {10, "account user id", "ALTER TABLE account ADD COLUMN user_id TEXT;"},
    {11, "plans",
     "CREATE TABLE plans ("
     " id TEXT PRIMARY KEY,"
     " title TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX plans_by_status ON plans (status);"
     "CREATE TABLE plan_steps ("
     " id TEXT PRIMARY KEY,"
     " plan_id TEXT NOT NULL REFERENCES plans (id) ON DELETE CASCADE,"
     " step_order INTEGER NOT NULL,"
     " title TEXT NOT NULL,"
     " description TEXT,"
     " status TEXT NOT NULL DEFAULT 'pending',"
     " promoted_to_goal_id TEXT);"
     "CREATE INDEX plan_steps_by_plan ON plan_steps (plan_id, step_order);"},
    // Runs the agent runner starts: besides task runs, the goal documents' runs (each with its document's id)
    // and runs owned by other records; the process's worktree and base commit make the run's diff.
    {20, "agent runs of every owner",
     "CREATE TABLE agent_runs_owned ("
     " id TEXT PRIMARY KEY,"
     " task_id TEXT REFERENCES tasks (id) ON DELETE CASCADE,"
     " owner_kind TEXT,"
     " owner_id TEXT,"
     " goal_id TEXT REFERENCES goals (id) ON DELETE CASCADE,"
     " adapter TEXT NOT NULL,"
     " pipeline_role TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " message TEXT,"
     " repository TEXT,"
     " worktree TEXT,"
     " base_commit TEXT,"
     " started_at TEXT NOT NULL,"
     " finished_at TEXT);"
     "INSERT INTO agent_runs_owned (id, task_id, adapter, pipeline_role, status, started_at, finished_at)"
     " SELECT id, task_id, adapter, pipeline_role, status, started_at, finished_at FROM agent_runs;"
     "DROP TABLE agent_runs;"
     "ALTER TABLE agent_runs_owned RENAME TO agent_runs;"
     "CREATE INDEX agent_runs_by_task ON agent_runs (task_id);"
     "CREATE INDEX agent_runs_by_goal ON agent_runs (goal_id);"
     "CREATE INDEX agent_runs_by_status ON agent_runs (status);"
     "CREATE TABLE transcript_messages ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " run_id TEXT NOT NULL,"
     " role TEXT NOT NULL,"
     " content TEXT NOT NULL,"
     " ts TEXT NOT NULL);"
     "CREATE INDEX transcript_messages_by_run ON transcript_messages (run_id, id);"
     "CREATE TABLE specs ("
     " id TEXT PRIMARY KEY,"
     " goal_id TEXT NOT NULL REFERENCES goals (id) ON DELETE CASCADE,"
     " title TEXT NOT NULL,"
     " agent_role TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " content TEXT NOT NULL DEFAULT '',"
     " feedback TEXT,"
     " created_at TEXT NOT NULL,"
     " updated_at TEXT NOT NULL);"
     "CREATE INDEX specs_by_goal ON specs (goal_id);"},
    // One row; while it is missing the pool runs with the default limits.
    {30, "agent pool limits",
     "CREATE TABLE pool_limits ("
     " id INTEGER PRIMARY KEY CHECK (id = 1),"
     " max_concurrent INTEGER NOT NULL CHECK (max_concurrent BETWEEN 1 AND 20),"
     " max_per_goal INTEGER NOT NULL CHECK (max_per_goal BETWEEN 1 AND 10));"},
    // The executable the user picked for a local agent CLI, used instead of the one on PATH.
    {40, "custom adapter paths",
     "CREATE TABLE adapter_paths ("
     " adapter TEXT PRIMARY KEY CHECK (adapter IN ('claude', 'gemini', 'codex')),"
     " path TEXT NOT NULL CHECK (substr(path, 1, 1) = '/'),"
     " stored_at TEXT NOT NULL);"},
    // Records kept before the fingerprint existed cannot be told apart from another request; they
    // only live for minutes, so they go.
    {50, "idempotency request fingerprints",
     "DELETE FROM idempotency_records;"
     "ALTER TABLE idempotency_records ADD COLUMN request_fingerprint TEXT NOT NULL DEFAULT '';"},
    // A goal launched with one chosen agent runs every stage with it, whatever its profile says.
    {55, "goals launched with one agent", "ALTER TABLE goals ADD COLUMN launch_adapter TEXT;"},
    // Research papers as imported: a URL is kept as text and never fetched; the analysis fills in
    // the key contributions, and the plan made from them is one of the plans.
    {60, "research papers",
     "CREATE TABLE papers ("
     " id TEXT PRIMARY KEY,"
     " title TEXT,"
     " authors TEXT,"
     " abstract TEXT,"
     " source_type TEXT NOT NULL CHECK (source_type IN ('url', 'abstract')),"
     " source_value TEXT NOT NULL,"
     " status TEXT NOT NULL,"
     " key_contributions_json TEXT,"
     " plan_id TEXT REFERENCES plans (id) ON DELETE SET NULL,"
     " project_id TEXT REFERENCES projects (id) ON DELETE SET NULL,"
     " created_at TEXT NOT NULL,"
     " updated_at TEXT NOT NULL);"},
    // Missions run on the agent runner: a failed one keeps why; every run keeps its own tokens.
    {70, "mission failures and run tokens",
     "ALTER TABLE missions ADD COLUMN error TEXT;"
     "ALTER TABLE agent_runs ADD COLUMN tokens_in INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE agent_runs ADD COLUMN tokens_out INTEGER NOT NULL DEFAULT 0;"},
    // A person's review of a task: the checklist drawn once from its design document (JSON: text and
    // state per item) and the last rejection's comment.
    {71, "task reviews",
     "CREATE TABLE task_reviews ("
     " task_id TEXT PRIMARY KEY REFERENCES tasks (id) ON DELETE CASCADE,"
     " checklist_json TEXT,"
     " rejection_comment TEXT,"
     " updated_at TEXT NOT NULL);"},
    // Reports from the bug-report dialog, kept here: nothing is sent anywhere else.
    {80, "bug reports",
     "CREATE TABLE bug_reports ("
     " id TEXT PRIMARY KEY,"
     " category TEXT NOT NULL CHECK (category IN ('bug', 'crash', 'feature', 'other')),"
     " description TEXT NOT NULL,"
     " email TEXT,"
     " diagnostics_json TEXT NOT NULL,"
     " screenshot_data_url TEXT,"
     " created_at TEXT NOT NULL);"},
    // Sessions of agent CLIs taken in as tasks: one task per session, however often it is imported.
    {90, "imported sessions",
     "CREATE TABLE imported_sessions ("
     " adapter TEXT NOT NULL,"
     " session_id TEXT NOT NULL,"
     " task_id TEXT NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,"
     " message_count INTEGER NOT NULL,"
     " imported_at TEXT NOT NULL,"
     " PRIMARY KEY (adapter, session_id));"},
    // The host key a scan read for a new remote host, kept until the user trusts it and it is
    // pinned in the host's known-hosts file.
    {100, "pending remote host keys",
     "ALTER TABLE remote_hosts ADD COLUMN pending_key_type TEXT;"
     "ALTER TABLE remote_hosts ADD COLUMN pending_key TEXT;"},
    // What happened, as the server saw it happen: one row per status change, decision on a task,
    // launch or import, written in the transaction of the change itself. `details_json` carries
    // whatever a kind of entry adds; it is never queried.
    {140, "audit record",
     "CREATE TABLE audit_events ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " type TEXT NOT NULL,"
     " actor TEXT NOT NULL,"
     " adapter TEXT,"
     " entity_type TEXT NOT NULL,"
     " entity_id TEXT,"
     " content TEXT NOT NULL,"
     " details_json TEXT,"
     " ts TEXT NOT NULL);"
     "CREATE INDEX audit_events_by_time ON audit_events (ts, id);"},
    // Memory consolidation reports; the last run a report took in marks where the next one starts.
    {150, "reflect reports",
     "CREATE TABLE reflect_reports ("
     " id TEXT PRIMARY KEY,"
     " dream_number INTEGER NOT NULL UNIQUE,"
     " created_at TEXT NOT NULL,"
     " trigger TEXT NOT NULL,"
     " duration_ms INTEGER NOT NULL,"
     " report_json TEXT NOT NULL,"
     " last_run_finished_at TEXT,"
     " last_run_id TEXT);"},
    // The ledger reads runs, missions and review decisions by time; each decision keeps when its
    // task entered review, which the task's own record loses at its next change.
    {160, "ledger records by time",
     "CREATE INDEX agent_runs_by_start ON agent_runs (started_at);"
     "CREATE INDEX missions_by_creation ON missions (created_at);"
     "CREATE TABLE task_decisions ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " task_id TEXT NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,"
     " decision TEXT NOT NULL CHECK (decision IN ('approved', 'rejected')),"
     " adapter TEXT NOT NULL,"
     " entered_review_at TEXT NOT NULL,"
     " decided_at TEXT NOT NULL);"
     "CREATE INDEX task_decisions_by_time ON task_decisions (decided_at);"
     "CREATE INDEX task_decisions_by_task ON task_decisions (task_id, id);"},
    // Standing instructions put into agent prompts; a deactivated one is kept for its counts. Each
    // use by a task's run is kept so the task's first approval can count it as effective.
    {161, "corrections and output ratings",
     "CREATE TABLE corrections ("
     " id TEXT PRIMARY KEY,"
     " instruction TEXT NOT NULL,"
     " adapter TEXT CHECK (adapter IN ('claude', 'gemini', 'codex')),"
     " source_review_id TEXT,"
     " source_task_id TEXT,"
     " active INTEGER NOT NULL DEFAULT 1,"
     " exposure_count INTEGER NOT NULL DEFAULT 0,"
     " effectiveness_count INTEGER NOT NULL DEFAULT 0,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX corrections_by_creation ON corrections (active, created_at);"
     "CREATE TABLE correction_uses ("
     " correction_id TEXT NOT NULL REFERENCES corrections (id) ON DELETE CASCADE,"
     " run_id TEXT NOT NULL,"
     " task_id TEXT,"
     " PRIMARY KEY (correction_id, run_id));"
     "CREATE INDEX correction_uses_by_task ON correction_uses (task_id);"
     "CREATE TABLE output_ratings ("
     " id TEXT PRIMARY KEY,"
     " adapter TEXT NOT NULL,"
     " rating INTEGER NOT NULL,"
     " comment TEXT,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX output_ratings_by_creation ON output_ratings (created_at);"},
    // The tool calls agents reported in their output. The run is not referenced: the record of what
    // agents did outlives a deleted goal's runs.
    {170, "tool calls",
     "CREATE TABLE tool_calls ("
     " id TEXT PRIMARY KEY,"
     " run_id TEXT NOT NULL,"
     " adapter TEXT,"
     " tool_name TEXT NOT NULL,"
     " target_path TEXT,"
     " args_summary TEXT,"
     " scope_status TEXT NOT NULL,"
     " destructive_match TEXT,"
     " status TEXT NOT NULL,"
     " call_key TEXT,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX tool_calls_by_time ON tool_calls (created_at);"
     "CREATE INDEX tool_calls_by_call ON tool_calls (run_id, call_key);"},
    // The ledger's lead time reads the goals done within its period.
    {171, "goals by status and time",
     "CREATE INDEX goals_by_status_and_update ON goals (status, updated_at);"},
    // An approved plan runs the goals of its steps one after the other; its other goals are the user's.
    {180, "plan steps of an approved sequence",
     "ALTER TABLE plan_steps ADD COLUMN runs_in_sequence INTEGER NOT NULL DEFAULT 0;"
     "CREATE INDEX plan_steps_by_goal ON plan_steps (promoted_to_goal_id);"},
    // The remote host a run's worktree is on; none for a worktree on this machine.
    {190, "remote run hosts", "ALTER TABLE agent_runs ADD COLUMN remote_host_id TEXT;"},
    // The user's own provider keys, sealed with a key kept in a file of its own beside the database:
    // a copy of the database alone gives none of them away.
    {210, "provider keys",
     "CREATE TABLE provider_keys ("
     " provider TEXT PRIMARY KEY CHECK (provider IN"
     " ('openai', 'anthropic', 'google', 'mistral', 'groq', 'together')),"
     " nonce TEXT NOT NULL,"
     " sealed TEXT NOT NULL,"
     " configured_at TEXT NOT NULL);"},
    // A project's unified agent instructions and whether they are merged into its context files.
    {211, "project instructions",
     "CREATE TABLE project_instructions ("
     " project_id TEXT PRIMARY KEY REFERENCES projects (id) ON DELETE CASCADE,"
     " unified TEXT NOT NULL DEFAULT '',"
     " sync_mode TEXT NOT NULL DEFAULT 'managed' CHECK (sync_mode IN ('managed', 'passthrough')));"},
    // Every scan of a task's change is kept, not only its latest report, so the history lists them
    // all; the reports already kept become the first ones.
    {220, "security scans and acknowledgements",
     "CREATE TABLE verify_results ("
     " id TEXT PRIMARY KEY,"
     " task_id TEXT NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,"
     " report_json TEXT NOT NULL,"
     " run_at TEXT NOT NULL);"
     "CREATE INDEX verify_results_by_task ON verify_results (task_id, run_at);"
     "INSERT INTO verify_results (id, task_id, report_json, run_at)"
     " SELECT 'verify-' || id, id, verify_json, updated_at FROM tasks"
     " WHERE verify_json IS NOT NULL AND json_valid(verify_json);"
     "CREATE TABLE security_acknowledgements ("
     " id TEXT PRIMARY KEY,"
     " verify_result_id TEXT NOT NULL REFERENCES verify_results (id) ON DELETE CASCADE,"
     " finding_hash TEXT NOT NULL,"
     " reason TEXT NOT NULL,"
     " created_at TEXT NOT NULL,"
     " UNIQUE (verify_result_id, finding_hash));"},
    // What the consequence rules saw and did, and each agent's trust per project (in thousandths, so
    // steps of 0.02 add up exactly). Projects are not referenced: the record of what agents did
    // outlives a removed project.
    {221, "runtime protection and trust",
     "CREATE TABLE edr_anomalies ("
     " id TEXT PRIMARY KEY,"
     " project_id TEXT NOT NULL,"
     " run_id TEXT,"
     " adapter TEXT NOT NULL,"
     " category TEXT NOT NULL,"
     " severity TEXT NOT NULL,"
     " description TEXT NOT NULL,"
     " action_taken TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX edr_anomalies_by_project ON edr_anomalies (project_id, created_at);"
     "CREATE TABLE edr_kills ("
     " id TEXT PRIMARY KEY,"
     " project_id TEXT NOT NULL,"
     " run_id TEXT NOT NULL,"
     " adapter TEXT NOT NULL,"
     " reason TEXT NOT NULL,"
     " kill_method TEXT NOT NULL,"
     " kill_success INTEGER NOT NULL,"
     " manual INTEGER NOT NULL DEFAULT 0,"
     " killed_at TEXT NOT NULL);"
     "CREATE INDEX edr_kills_by_project ON edr_kills (project_id, killed_at);"
     "CREATE TABLE consequence_log ("
     " id TEXT PRIMARY KEY,"
     " project_id TEXT NOT NULL,"
     " adapter TEXT NOT NULL,"
     " rule_id TEXT NOT NULL,"
     " action_taken TEXT NOT NULL,"
     " severity TEXT NOT NULL,"
     " detail TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX consequence_log_by_project ON consequence_log (project_id, created_at);"
     "CREATE TABLE trust_scores ("
     " id TEXT PRIMARY KEY,"
     " adapter TEXT NOT NULL,"
     " project_id TEXT NOT NULL,"
     " trust_thousandths INTEGER NOT NULL,"
     " quarantined INTEGER NOT NULL DEFAULT 0,"
     " updated_at TEXT NOT NULL,"
     " UNIQUE (adapter, project_id));"
     "CREATE TABLE consequence_blocks ("
     " task_id TEXT PRIMARY KEY REFERENCES tasks (id) ON DELETE CASCADE,"
     " rule_id TEXT NOT NULL,"
     " rule_name TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"},
    {240, "team organisations, their audit log and shared memories",
     "CREATE TABLE team_orgs ("
     " id TEXT PRIMARY KEY,"
     " name TEXT NOT NULL,"
     " require_verification INTEGER NOT NULL DEFAULT 0,"
     " require_secret_scan INTEGER NOT NULL DEFAULT 0,"
     " allow_auto_approve INTEGER NOT NULL DEFAULT 0,"
     " github_org_login TEXT,"
     " github_org_id INTEGER,"
     " sso_required INTEGER NOT NULL DEFAULT 0,"
     // Kept by the triggers below, so that the log's size is known without counting it.
     " audit_entries INTEGER NOT NULL DEFAULT 0,"
     " created_at TEXT NOT NULL);"
     "CREATE TABLE team_members ("
     " org_id TEXT NOT NULL REFERENCES team_orgs (id) ON DELETE CASCADE,"
     " user_id TEXT NOT NULL,"
     " name TEXT,"
     " email TEXT NOT NULL,"
     " role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),"
     " joined_at TEXT NOT NULL,"
     " PRIMARY KEY (org_id, user_id));"
     // seq keeps the order of entries stamped in the same millisecond.
     "CREATE TABLE team_audit_log ("
     " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
     " org_id TEXT NOT NULL REFERENCES team_orgs (id) ON DELETE CASCADE,"
     " created_at TEXT NOT NULL,"
     " actor_type TEXT NOT NULL,"
     " user_id TEXT,"
     " action TEXT NOT NULL,"
     " resource_type TEXT NOT NULL,"
     " resource_id TEXT);"
     "CREATE INDEX team_audit_log_by_org ON team_audit_log (org_id, created_at);"
     "CREATE TRIGGER team_audit_log_added AFTER INSERT ON team_audit_log BEGIN"
     " UPDATE team_orgs SET audit_entries = audit_entries + 1 WHERE id = NEW.org_id; END;"
     "CREATE TRIGGER team_audit_log_removed AFTER DELETE ON team_audit_log BEGIN"
     " UPDATE team_orgs SET audit_entries = audit_entries - 1 WHERE id = OLD.org_id; END;"
     "CREATE TABLE team_memories ("
     " id TEXT PRIMARY KEY,"
     " org_id TEXT NOT NULL REFERENCES team_orgs (id) ON DELETE CASCADE,"
     " org_project_id TEXT NOT NULL,"
     " memory_type TEXT NOT NULL,"
     " content TEXT NOT NULL,"
     " description TEXT,"
     " review_state TEXT NOT NULL,"
     " conflict_group TEXT,"
     " visible_to TEXT NOT NULL,"
     " created_by_user_id TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"
     "CREATE INDEX team_memories_by_project ON team_memories (org_id, org_project_id, created_at);"},
    {241, "where a goal's work landed",
     "ALTER TABLE goals ADD COLUMN landed_branch TEXT;"
     "ALTER TABLE goals ADD COLUMN landed_commit TEXT;"
     "ALTER TABLE goals ADD COLUMN landing_error TEXT;"
     "ALTER TABLE goals ADD COLUMN kept_branches TEXT NOT NULL DEFAULT '[]';"},
    // The first process of each run under way, so a server that starts after a crash can end
    // what its runs left running; the start key tells that process from one that took its number.
    {250, "processes of runs",
     "CREATE TABLE run_processes ("
     " run_id TEXT PRIMARY KEY,"
     " process_id INTEGER NOT NULL,"
     " start_key TEXT NOT NULL);"},
    // What the agent's tool reported of a run beyond its input and output: the input it read from
    // and wrote to its model's cache, and its own price of the run where it gives one.
    {251, "cache tokens and reported cost of runs",
     "ALTER TABLE agent_runs ADD COLUMN cache_read_tokens INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE agent_runs ADD COLUMN cache_write_tokens INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE agent_runs ADD COLUMN reported_cost_usd REAL;"},
    // The design document read back from a project's code: the latest run's output replaces the
    // one before, and it lives here rather than in the project's folder.
    {252, "project specs",
     "CREATE TABLE project_specs ("
     " project_id TEXT PRIMARY KEY REFERENCES projects (id) ON DELETE CASCADE,"
     " content TEXT NOT NULL,"
     " run_id TEXT NOT NULL,"
     " created_at TEXT NOT NULL);"},
    // The folder a run owns, where whatever works is the run's even when it cleared its
    // environment; NULL when the run works in a folder it does not own.
    {253, "folders of run processes", "ALTER TABLE run_processes ADD COLUMN folder TEXT;"},
    // A run's processes are known by what its supervisor recorded of them, no longer by the folder
    // they work in, which a process of the user's may share.
    {254, "run processes without folders", "ALTER TABLE run_processes DROP COLUMN folder;"},
};

}  // namespace

std::span<const Migration> schema_migrations() { return migrations; }

std::string_view built_in_rows() {
  return "INSERT INTO pipeline_profiles (id, name, is_default, created_at)"
         " VALUES ('profile-default', 'Default', 1, '1970-01-01T00:00:00.000Z');";
}

}  // namespace kestrune::sidecar
