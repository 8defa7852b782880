import { defineConfig } from 'vitest/config';

// The built pages (ui/dist) in headless Chromium under the real policy.
export default defineConfig({
  test: {
    include: ['tests/pages/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
