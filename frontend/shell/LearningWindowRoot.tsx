import { Suspense } from 'react';
import { LearnPanel } from './lazyModules';

/** The whole page of the separate learning window: the learning panel, always visible. */
export function LearningWindowRoot() {
  return (
    <Suspense fallback={null}>
      <LearnPanel visible />
    </Suspense>
  );
}
