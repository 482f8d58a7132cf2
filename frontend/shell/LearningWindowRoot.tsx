import { Suspense, useEffect } from 'react';
import { streamAddress, useEventStreamStore } from './eventStream';
import { LearnPanel } from './lazyModules';

/** The whole page of the separate learning window: the learning panel, always visible, fed by the stream. */
export function LearningWindowRoot() {
  useEffect(() => {
    const address = streamAddress(window.location);
    if (!address) return;
    useEventStreamStore.getState().connect(address);
    return () => useEventStreamStore.getState().disconnect();
  }, []);
  return (
    <Suspense fallback={null}>
      <LearnPanel visible />
    </Suspense>
  );
}
