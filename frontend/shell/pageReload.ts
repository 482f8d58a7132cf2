/** Reloads the page; its own module so tests can stand in for a reload. */
export function reloadPage(): void {
  window.location.reload();
}
