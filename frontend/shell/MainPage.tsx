import { Suspense, useEffect, useState } from 'react';
import { useShellStartup } from './appStartup';
import { ErrorBoundary } from './ErrorBoundary';
import { Dashboard, LearnPanel } from './lazyModules';
import { trackEvent } from './trackEvent';

/**
 * The main window's page: the dashboard inside the error boundary, its first view reported, and
 * the learning panel shown while the sidecar's learning mode is on.
 */
export function MainPage() {
  const [learningMode, setLearningMode] = useState(false);
  useShellStartup({ onLearningMode: setLearningMode });
  useEffect(() => {
    trackEvent('view_change', 'dashboard');
  }, []);
  return (
    <ErrorBoundary>
      <Suspense fallback={null}>
        <Dashboard />
      </Suspense>
      <Suspense fallback={null}>
        <LearnPanel visible={learningMode} />
      </Suspense>
    </ErrorBoundary>
  );
}
