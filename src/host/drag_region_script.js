(function () {
  if (window.__kestrune_drag_initialized) return;
  window.__kestrune_drag_initialized = true;
  function initDrag() {
    document.addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      var element = event.target;
      while (element) {
        if (element.hasAttribute && element.hasAttribute('data-no-drag')) return;
        var tag = element.tagName;
        if (tag === 'BUTTON' || tag === 'INPUT' || tag === 'A' || tag === 'SELECT' || tag === 'TEXTAREA') return;
        if (element.hasAttribute && element.hasAttribute('data-kestrune-drag-region')) {
          event.preventDefault();
          var bridge = window.__KESTRUNE_BRIDGE__;
          if (bridge && bridge.invoke) bridge.invoke('window:start_dragging', {});
          return;
        }
        element = element.parentElement;
      }
    });
  }
  if (window.__KESTRUNE_BRIDGE__) {
    initDrag();
    return;
  }
  var checks = 0;
  var timer = setInterval(function () {
    checks += 1;
    if (window.__KESTRUNE_BRIDGE__ || checks > 50) {
      clearInterval(timer);
      initDrag();
    }
  }, 100);
})();
