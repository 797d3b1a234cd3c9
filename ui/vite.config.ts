import { defineConfig } from 'vitest/config';

// esbuild compiles the JSX itself (automatic runtime), so no React plugin is needed.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page must run with a strict script policy: no inline module preload helper.
    modulePreload: { polyfill: false },
    target: 'es2022',
    // The palette is read back as written (e.g. "oklch(60% 0.17 245)"); a minifier rewrites it.
    cssMinify: false,
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.ts'],
  },
});
