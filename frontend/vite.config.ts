import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Root-absolute asset URLs resolve both on the sidecar (http://127.0.0.1:<port>/)
  // and on the host's scheme (asset://localhost/), where every page sits at the root.
  base: '/',
  plugins: [react()],
  build: {
    rolldownOptions: {
      output: {
        // The UI library in a module of its own, which the index page preloads beside the shell.
        codeSplitting: {
          groups: [{ name: 'react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./vitest.setup.ts'],
  },
});
