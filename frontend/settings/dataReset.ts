import { apiFetch } from '../shell/apiFetch';
import { reloadPage } from '../shell/pageReload';
import { resetFirstConfirmation, resetSecondConfirmation } from './applicationSettings';
import { responseErrorText, thrownErrorText } from '../shell/errorText';

const storagePrefix = 'kestrune:';

/**
 * Asks twice, then has the sidecar remove everything it keeps. Only once it has done so are the
 * page's own keys removed and the page reloaded into the set-up wizard; otherwise the user is told
 * why and everything stays, so a reset is never reported that did not happen.
 */
export async function resetKestruneData(): Promise<void> {
  if (!window.confirm(resetFirstConfirmation)) return;
  if (!window.confirm(resetSecondConfirmation)) return;
  let failure: string | null;
  try {
    const response = await apiFetch('/api/reset', { method: 'POST' });
    failure = response.ok ? null : await responseErrorText(response, `HTTP ${response.status}`);
  } catch (error) {
    failure = thrownErrorText(error);
  }
  if (failure !== null) {
    window.alert(`Kestrune data could not be reset: ${failure}`);
    return;
  }
  const storage = window.localStorage;
  const keys = Array.from({ length: storage.length }, (_, index) => storage.key(index));
  for (const key of keys) {
    if (key?.startsWith(storagePrefix)) storage.removeItem(key);
  }
  window.alert('Kestrune data reset. The app will reload.');
  reloadPage();
}
