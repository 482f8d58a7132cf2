// What the dashboard keeps in local storage across runs of the page. Without storage a choice
// lasts only while the page is open.

/** "done" or "dismissed"; any value stops the reverse design document prompt for that project. */
export const reverseSpecKey = (projectId: string) => `kestrune:reverseSpec:${projectId}`;

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Kept for this showing only.
  }
}

export function forgetStored(key: string) {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing was kept.
  }
}
