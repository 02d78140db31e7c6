import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { firstFramePreloads } from './firstFramePreloads';

const here = fileURLToPath(new URL('.', import.meta.url));

// The page tests live in tests/ui beside the other test folders; their
// package imports resolve from here. The unit tests sit beside their code.
function testsResolveFromFrontend(): Plugin {
  return {
    name: 'voxharbor-tests-resolve',
    enforce: 'pre',
    resolveId(source, importer, opts) {
      if (!importer || !importer.includes('/tests/ui/') || source.startsWith('.') || source.startsWith('/') || source.startsWith('\0')) return null;
      return this.resolve(source, here + 'index.html', { ...opts, skipSelf: true });
    },
  };
}

// The page is served from the program's own files under one origin, so every
// path is absolute from the root. No inline scripts: the product's security
// policy forbids them (the module preload polyfill would be one).
// The test hooks (__VH_TEST_HOOKS__) are in every build but the product's
// ("vite build", mode "production"); the page tests run against a build in
// mode "pagetest", which is the product's plus the hooks.
export default defineConfig(({ mode }) => ({
  base: '/',
  define: { __VH_TEST_HOOKS__: JSON.stringify(mode !== 'production') },
  plugins: [react(), testsResolveFromFrontend(), firstFramePreloads()],
  server: { fs: { allow: ['..'] } },
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    emptyOutDir: true,
  },
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', '../tests/ui/page/**/*.test.ts'],
    setupFiles: ['./src/testing/setup.ts'],
    testTimeout: 30000,
    hookTimeout: 60000,
    pool: 'threads',
    poolOptions: { threads: { maxThreads: 2, minThreads: 1 } },
  },
}));
