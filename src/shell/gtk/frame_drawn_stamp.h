// The page's part of the start-up stamps: once a page served over http shows its first text (the
// set-up wizard on a first start, else the frame), the next animation frame writes "[stamp] frame drawn" to
// the console, which the web view copies to standard output while the stamps are on.
#pragma once

#include <string_view>

namespace kestrune::shell::gtk {

inline constexpr std::string_view frame_drawn_stamp_script = R"js((function () {
  if (location.protocol !== 'http:') return;
  var drawn = function () {
    var root = document.getElementById('root');
    return root !== null && root.textContent.trim() !== '';
  };
  var report = function () { requestAnimationFrame(function () { console.log('[stamp] frame drawn'); }); };
  new MutationObserver(function (_changes, observer) {
    if (!drawn()) return;
    observer.disconnect();
    report();
  }).observe(document, { childList: true, subtree: true });
})();)js";

}  // namespace kestrune::shell::gtk
