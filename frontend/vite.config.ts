import { availableParallelism } from 'node:os';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Nothing is drawn before the English table is in, and its module would otherwise be asked for
// only once the main module has run: the index page has the browser fetch it beside that module.
function preloadEnglishTable(): Plugin {
  return {
    name: 'kestrune-preload-english-table',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        // Only the application's own page; other pages built with this configuration (the
        // editor's test page) load no translations.
        if (context.path !== '/index.html') return html;
        const table = Object.values(context.bundle ?? {}).find(
          (output) => output.type === 'chunk' && output.facadeModuleId?.endsWith('/locales/en.json') === true,
        );
        if (!table) throw new Error('the build has no module for the English table');
        return [
          {
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${table.fileName}` },
            injectTo: 'head',
          },
        ];
      },
    },
  };
}

export default defineConfig({
  // Root-absolute asset URLs resolve both on the sidecar (http://127.0.0.1:<port>/)
  // and on the host's scheme (asset://localhost/), where every page sits at the root.
  base: '/',
  plugins: [react(), preloadEnglishTable()],
  build: {
    // Font files stay files: the browser fetches only the subsets a page's text needs.
    assetsInlineLimit: (file) => (/\.woff2?$/.test(file) ? false : undefined),
    // The syntax highlighter with every Prism grammar (about 615 kB) is the one chunk this large;
    // it is fetched in the background after the page has started.
    chunkSizeWarningLimit: 700,
    rolldownOptions: {
      output: {
        // The UI library in a module of its own, which the index page preloads beside the shell, and
        // all else the page starts with in the shell's module: split by which lazily loaded modules
        // share each part, it came as a dozen small files that the browser fetched a few at a time.
        codeSplitting: {
          groups: [
            { name: 'react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 2 },
            { name: 'shell', tags: ['$initial'], priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Each file in a fresh VM context of a reused worker: a worker of its own per file loaded jsdom
    // anew each time, about three seconds per file on a small machine, most of the suite's time.
    pool: 'vmThreads',
    setupFiles: ['./vitest.setup.ts'],
    // One file per processor: the default leaves one out for the main process, which is idle while
    // the files run, and on a machine with two cores that halves the suite's speed.
    maxWorkers: availableParallelism(),
    // A guard against a test that hangs, not a wait: on a busy small machine a view's first render
    // alone can take seconds, and tests wait for what they check, not for time.
    testTimeout: 20_000,
  },
});
