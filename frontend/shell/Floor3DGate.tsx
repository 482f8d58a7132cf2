import { type CSSProperties, Suspense, useState } from 'react';
import { accentButtonStyle } from './ui/buttonStyles';
import { Floor3DCommandCenter } from './lazyModules';
import { navigateEvent } from './pageEvents';
import { theme } from './theme';

const styles = {
  centred: {
    height: '100%',
    minHeight: '100%',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 14,
    padding: 24,
    boxSizing: 'border-box',
    background: theme.bg,
    textAlign: 'center',
  },
  loading: { fontFamily: theme.fontMono, fontSize: 12, color: theme.textDim },
  title: { margin: 0, fontSize: 15, fontWeight: 600, color: theme.text },
  text: { margin: 0, fontSize: 13, color: theme.textMuted, maxWidth: 400 },
  button: { ...accentButtonStyle, borderRadius: 999, minHeight: 36, padding: '0 18px' },
} satisfies Record<string, CSSProperties>;

/** Whether this browser gives a canvas a WebGL context; a browser that throws has none. */
export function hasWebGL(): boolean {
  try {
    const canvas = document.createElement('canvas');
    const context = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
    // The probe's context is given back at once: the browser keeps only a few alive, and each entry
    // into the view would otherwise hold one more until the page collects it.
    context?.getExtension('WEBGL_lose_context')?.loseContext();
    return context !== null;
  } catch {
    return false;
  }
}

/** The 3-D floor where WebGL is there; otherwise why not, and the way to the standard floor. */
export function Floor3DGate() {
  // Tested once per entry into the view: the state is made when the gate mounts.
  const [webGL] = useState(hasWebGL);
  if (webGL) {
    return (
      <Suspense fallback={<div style={styles.centred}><span style={styles.loading}>Loading 3D Floor...</span></div>}>
        <Floor3DCommandCenter />
      </Suspense>
    );
  }
  return (
    <div style={styles.centred}>
      <h2 style={styles.title}>3D Floor requires WebGL</h2>
      <p style={styles.text}>
        Your browser or system does not support WebGL, which is needed for the 3D Command Center. Use the standard
        Floor view (press F) for live agent monitoring.
      </p>
      <button
        type="button"
        style={styles.button}
        onClick={() => window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'floor' }))}
      >
        Open Floor View
      </button>
    </div>
  );
}
