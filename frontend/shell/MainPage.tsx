import { Suspense, useEffect } from 'react';
import { ErrorBoundary } from './ErrorBoundary';
import { Dashboard } from './lazyModules';
import { trackEvent } from './trackEvent';

/** The main window's page: the dashboard inside the error boundary, its first view reported. */
export function MainPage() {
  useEffect(() => {
    trackEvent('view_change', 'dashboard');
  }, []);
  return (
    <ErrorBoundary>
      <Suspense fallback={null}>
        <Dashboard />
      </Suspense>
    </ErrorBoundary>
  );
}
