import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Without vitest globals Testing Library cannot register its own cleanup.
afterEach(cleanup);

// The suite runs its files side by side; on a busy machine a view's first render after a fetch
// can take longer than Testing Library's one-second default wait.
configure({ asyncUtilTimeout: 5000 });
