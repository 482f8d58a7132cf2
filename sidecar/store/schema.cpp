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
    // Only in this database, whose file is private to its owner; no answer ever carries them.
    {9, "sign-in credentials",
     "CREATE TABLE credentials ("
     " name TEXT PRIMARY KEY CHECK (name IN ('account', 'github')),"
     " secret TEXT NOT NULL CHECK (secret <> ''),"
     " refresh_secret TEXT,"
     " stored_at TEXT NOT NULL);"},
};

}  // namespace

std::span<const Migration> schema_migrations() { return migrations; }

}  // namespace kestrune::sidecar
