import { type CSSProperties, Suspense, useEffect, useState } from 'react';
import { useShellStartup } from './appStartup';
import { ErrorBoundary } from './ErrorBoundary';
import { Dashboard, LearnPanel } from './lazyModules';
import { SplashScreen, shouldShowSplash } from './SplashScreen';
import { theme } from './theme';
import { ToastHost } from './toasts';
import { trackEvent } from './trackEvent';

const styles = {
  row: { display: 'flex', height: '100vh', background: theme.bg, color: theme.text },
  main: { flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', overflow: 'hidden' },
  viewArea: { flex: 1, overflow: 'auto' },
} satisfies Record<string, CSSProperties>;

/**
 * The main window's page: the splash while it is due, the toasts, the dashboard inside the error
 * boundary, its first view reported, and the learning panel shown while the sidecar's learning
 * mode is on.
 */
export function MainPage() {
  const [splashPending, setSplashPending] = useState(shouldShowSplash);
  const [learningMode, setLearningMode] = useState(false);
  useShellStartup({ onLearningMode: setLearningMode });
  useEffect(() => {
    trackEvent('view_change', 'dashboard');
  }, []);
  return (
    <ErrorBoundary>
      <div style={styles.row}>
        {splashPending ? <SplashScreen onComplete={() => setSplashPending(false)} /> : null}
        <div style={styles.main}>
          <ToastHost />
          <div style={styles.viewArea} data-main-scroll="">
            <Suspense fallback={null}>
              <Dashboard />
            </Suspense>
          </div>
        </div>
        <Suspense fallback={null}>
          <LearnPanel visible={learningMode} />
        </Suspense>
      </div>
    </ErrorBoundary>
  );
}
