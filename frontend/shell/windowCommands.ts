// The window shell's full-screen commands, which the host names in src/shell/page_contract.h too;
// a module of their own, so that only the view that uses them loads them.

/** The full-screen query (no arguments, answers a flag) and set (argument `fullscreen`). */
export const windowCommand = { isFullscreen: 'window:is_fullscreen', setFullscreen: 'window:set_fullscreen' } as const;
