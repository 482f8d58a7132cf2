import { currentBridge } from './hostBridge';
import { hostCommand, shellOpenCommand } from './hostContract';

function openInNewWindow(url: string): void {
  window.open(url, '_blank', 'noopener');
}

/**
 * Opens an outside page with the system. Only absolute http and https URLs are opened; anything
 * else (relative links, javascript:, file:, data:, custom schemes) is ignored, whatever would
 * otherwise open it. Returns at once and reports nothing.
 */
export function openExternalUrl(url: string): void {
  let target: URL;
  try {
    target = new URL(url);
  } catch {
    console.warn('[openExternalUrl] Not opened: not an absolute URL');
    return;
  }
  if (target.protocol !== 'http:' && target.protocol !== 'https:') {
    // The URL itself stays out of the console: it may carry a script or a token.
    console.warn(`[openExternalUrl] Not opened: only http and https links open, not ${target.protocol}`);
    return;
  }
  const href = target.href;
  const bridge = currentBridge();
  if (!bridge) {
    openInNewWindow(href);
    return;
  }
  void bridge
    .invoke(hostCommand.openUrl, { url: href })
    .catch(() => bridge.invoke(shellOpenCommand, { url: href }))
    .catch(() => openInNewWindow(href));
}
