#include "sidecar/http/request_log.h"

#include <cstdio>

#include "sidecar/http/url.h"

namespace kestrune::sidecar {

std::string format_request_line(std::string_view method, std::string_view target, unsigned status,
                                std::chrono::steady_clock::duration elapsed) {
  double milliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1fms", milliseconds);
  std::string line(method);
  line.push_back(' ');
  line.append(mask_query_values(target));
  line.push_back(' ');
  line.append(std::to_string(status));
  line.push_back(' ');
  line.append(duration);
  return line;
}

void RequestLog::record(std::string_view method, std::string_view target, unsigned status,
                        std::chrono::steady_clock::duration elapsed) {
  std::string line = format_request_line(method, target, status, elapsed);
  std::lock_guard lock(mutex_);
  if (sink_) sink_(line);
}

}  // namespace kestrune::sidecar
