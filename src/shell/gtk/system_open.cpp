/*
 * Turns a path or address into a URI and asks GIO to launch the default handler, reporting GIO's
 * message on failure.
 */
#include "shell/gtk/system_open.h"

#include <gio/gio.h>

#include <string>

namespace kestrune::shell::gtk {

Result<void> open_with_default_application(std::string_view url_or_path) {
  const std::string text(url_or_path);
  if (text.empty()) return failure("there is nothing to open");
  std::string uri = text;
  if (g_uri_peek_scheme(text.c_str()) == nullptr) {
    GFile* file = g_file_new_for_path(text.c_str());
    char* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no program opens it";
    g_clear_error(&error);
    return failure(message);
  }
  return {};
}

}  // namespace kestrune::shell::gtk
