/*
 * Builds two complete HTML pages as strings: the password form and the notice that a password has
 * to be set first. Both give a title and a body fragment to one shared layout, which carries its
 * styles inline and loads nothing else. Escaping happens while the body is put together, because
 * the layout inserts what it gets unchanged.
 */
#include "sidecar/browser/browser_pages.h"

namespace kestrune::sidecar {

namespace {

// Each input byte is handled once, so an ampersand added here is not escaped again: "a<b" becomes
// "a&lt;b". Bytes of multi-byte UTF-8 characters pass through the default case unchanged.
std::string escaped_html(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Both arguments are taken as HTML, so a caller has to escape plain text first; the titles used
// here are fixed strings.
std::string page(std::string_view title, std::string_view body) {
  return std::string(
             "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>") +
         std::string(title) +
         "</title><style>"
         "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "background:#0A0A0F;color:#E2E2F0;font:14px system-ui,sans-serif}"
         "main{width:320px;padding:28px;border:1px solid #23232E;border-radius:14px;background:#12121A}"
         "h1{margin:0 0 8px;font-size:18px}p{margin:0 0 16px;color:#707080;line-height:1.5}"
         "input{box-sizing:border-box;width:100%;padding:10px 12px;margin-bottom:12px;border:1px solid "
         "#23232E;"
         "border-radius:8px;background:#0A0A0F;color:#E2E2F0;font:inherit}"
         "button{width:100%;padding:10px;border:none;border-radius:8px;background:#FFB800;color:#0A0A0F;"
         "font-weight:600;cursor:pointer}.notice{color:#FF3B30}"
         "</style></head><body><main>" +
         std::string(body) + "</main></body></html>";
}

}  // namespace

std::string sign_in_page(std::string_view notice) {
  std::string body = "<h1>Kestrune</h1><p>Enter the browser access password set in the app.</p>";
  // An empty notice leaves the paragraph out, so no empty alert is announced.
  if (!notice.empty()) body += "<p class=\"notice\" role=\"alert\">" + escaped_html(notice) + "</p>";
  body +=
      "<form method=\"post\" action=\"/sign-in\">"
      "<input type=\"password\" name=\"password\" aria-label=\"Password\" autocomplete=\"current-password\" "
      "autofocus required><button type=\"submit\">Sign in</button></form>";
  return page("Sign in - Kestrune", body);
}

std::string password_needed_page() {
  return page("Password required - Kestrune",
              "<h1>Kestrune</h1><p>Browser access needs a password. Set one in the app under Settings, "
              "Browser Access, then reload this page.</p>");
}

}  // namespace kestrune::sidecar
