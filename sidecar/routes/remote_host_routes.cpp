/*
 * Puts the remote hosts service behind HTTP: hosts are listed, added, trusted, probed, connected,
 * disconnected and removed, and their repositories are listed. Adding a host answers with its
 * key's fingerprint, and the client sends the confirmed one back to the trust route. The handlers
 * only check input and shape answers; the work is done by one RemoteHosts object that all of them
 * share. Its errors are already responses, so they are returned as they are.
 */
#include "sidecar/routes/remote_host_routes.h"

#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/remote/remote_hosts.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

// Used for the list and for a probe's answer, so a client can replace its entry with the probed
// one. Fields without a value keep their keys.
nlohmann::json remote_host_json(const RemoteHost& host) {
  return {{"id", host.id},
          {"label", host.label},
          {"host", host.host},
          {"port", host.port},
          {"user", host.user},
          {"identity_file", nullable(host.identity_file)},
          {"status", host.status},
          {"host_key_verified", host.host_key_verified},
          {"os_info", nullable(host.os_info)},
          {"last_probed_at", nullable(host.last_probed_at)},
          {"available_adapters_json", nullable(host.available_adapters_json)},
          {"last_error", nullable(host.last_error)}};
}

// Unlike remote_host_json, this leaves out the user and the identity file when the config names
// none, so clients must test whether the key is there.
nlohmann::json ssh_config_host_json(const SshConfigHost& host) {
  nlohmann::json entry = {{"alias", host.alias}, {"hostName", host.host_name}, {"port", host.port}};
  if (host.user) entry["user"] = *host.user;
  if (host.identity_file) entry["identityFile"] = *host.identity_file;
  return entry;
}

// Turns an action that yields no value into an answer: its own error response, or {"ok": true}.
Result<ApiResponse> ok_or(const Checked<void>& done) {
  if (!done) return done.error();
  return ApiResponse::json({{"ok", true}});
}

// The host id of the path, which is never handed on unless it is a plain id.
Checked<std::string> host_id(const ApiRequest& request) {
  // at() throws when the name is missing, so this may only serve routes whose path contains
  // :hostId.
  const std::string& id = request.path_parameters.at("hostId");
  // A malformed id gets the same 404 as a host that does not exist.
  if (!is_plain_id(id)) return std::unexpected(not_found("Remote host"));
  return id;
}

Result<ApiResponse> add_remote_host(RemoteHosts& hosts, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto fields = checked_host_fields(*body);
  if (!fields) return fields.error();
  auto added = hosts.add(*fields);
  if (!added) return added.error();
  // The fingerprint goes back with the id so that it can be shown and confirmed before the host is
  // trusted.
  return ApiResponse::json(
      {{"id", added->id}, {"fingerprint", added->fingerprint}, {"fingerprintType", added->fingerprint_type}},
      201);
}

// Calls host_id itself instead of going through on_host, because it needs the request body as well
// as the id.
Result<ApiResponse> trust_remote_host(RemoteHosts& hosts, const ApiRequest& request) {
  auto id = host_id(request);
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto confirmed = text_field(*body, {"confirmedFingerprint"}, 200);
  if (!confirmed) return confirmed.error();
  // A missing and an empty fingerprint are both refused here, so trust is never called without a
  // text to compare.
  if (!*confirmed || (*confirmed)->empty()) return bad_request("confirmedFingerprint is required.");
  return ok_or(hosts.trust(*id, **confirmed));
}

}  // namespace

std::vector<Route> remote_host_routes(const RouteContext& context) {
  // A plain pointer to an object this function does not own: it must outlive the returned routes.
  RemoteHosts* hosts = &context.remote_hosts;
  // Each handler takes the host id first, so a request naming no plain id reaches nothing.
  auto on_host = [hosts](auto action) {
    // The pointer and the action are captured by value, since the returned handler is called long
    // after on_host has ended.
    return [hosts, action](const ApiRequest& request) -> Result<ApiResponse> {
      auto id = host_id(request);
      if (!id) return id.error();
      return action(*hosts, *id);
    };
  };
  // The fixed import path cannot be mistaken for a host id: the POST routes with :hostId all have
  // one more segment after it.
  return {
      {HttpMethod::get, "/api/remote-hosts",
       [hosts](const ApiRequest&) -> Result<ApiResponse> {
         auto listed = hosts->list();
         if (!listed) return listed.error();
         nlohmann::json data = nlohmann::json::array();
         for (const RemoteHost& host : *listed) data.push_back(remote_host_json(host));
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::post, "/api/remote-hosts",
       [hosts](const ApiRequest& request) { return add_remote_host(*hosts, request); }},
      {HttpMethod::post, "/api/remote-hosts/import-ssh-config",
       [hosts](const ApiRequest&) -> Result<ApiResponse> {
         nlohmann::json entries = nlohmann::json::array();
         // Only reports what the SSH config offers; this handler adds no host, so the client has
         // to post the ones it wants.
         for (const SshConfigHost& host : hosts->import_ssh_config())
           entries.push_back(ssh_config_host_json(host));
         return ApiResponse::json({{"hosts", entries}});
       }},
      {HttpMethod::post, "/api/remote-hosts/:hostId/trust",
       [hosts](const ApiRequest& request) { return trust_remote_host(*hosts, request); }},
      {HttpMethod::post, "/api/remote-hosts/:hostId/probe",
       on_host([](RemoteHosts& all, const std::string& id) -> Result<ApiResponse> {
         auto probed = all.probe(id);
         if (!probed) return probed.error();
         return ApiResponse::json(remote_host_json(*probed));
       })},
      {HttpMethod::post, "/api/remote-hosts/:hostId/connect",
       on_host([](RemoteHosts& all, const std::string& id) { return ok_or(all.connect(id)); })},
      {HttpMethod::post, "/api/remote-hosts/:hostId/disconnect",
       on_host([](RemoteHosts& all, const std::string& id) { return ok_or(all.disconnect(id)); })},
      {HttpMethod::delete_, "/api/remote-hosts/:hostId",
       on_host([](RemoteHosts& all, const std::string& id) { return ok_or(all.remove(id)); })},
      {HttpMethod::get, "/api/remote-hosts/:hostId/projects",
       on_host([](RemoteHosts& all, const std::string& id) -> Result<ApiResponse> {
         auto found = all.repositories(id);
         if (!found) return found.error();
         nlohmann::json projects = nlohmann::json::array();
         for (const RemoteRepository& repository : *found) {
           nlohmann::json entry = {{"path", repository.path}};
           // An empty text stands for "not known" here, and the key is then left out instead of
           // being sent empty.
           if (!repository.remote_url.empty()) entry["remoteUrl"] = repository.remote_url;
           if (!repository.branch.empty()) entry["branch"] = repository.branch;
           projects.push_back(std::move(entry));
         }
         return ApiResponse::json({{"projects", projects}});
       })},
  };
}

}  // namespace kestrune::sidecar
