import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The web view reads woff2, which every @font-face lists first: the woff
// fallbacks would only make the executable larger. They are dropped from the
// sheets (imported ones included) before their URLs are resolved, so the
// files are never emitted.
const WOFF_FALLBACK = /,\s*url\(\s*['"]?[^'")]+\.woff['"]?\s*\)\s*format\(\s*['"]woff['"]\s*\)/g;
function dropWoffFallbacks(css: string): string {
  return css.replace(WOFF_FALLBACK, '');
}
const woff2Only = {
  postcssPlugin: 'qbk-woff2-only',
  Declaration: {
    src(decl: { value: string }) {
      if (decl.value.includes('.woff')) decl.value = dropWoffFallbacks(decl.value);
    },
  },
};

// Every module lands in one of the named chunks the shell's asset table is
// built around; a module that matches no group stays with the chunk that
// imports it (the page entries and the lazily loaded screens).
const chunkGroups: { name: string; test: RegExp }[] = [
  { name: 'theme', test: /[\\/]node_modules[\\/]preact[\\/]|[\\/]src[\\/](shell|theme)[\\/]/ },
  // Markdown of model-written text and its cleaner, with the safe renderer around them.
  {
    name: 'markdown',
    test: /[\\/]node_modules[\\/](markdown-it|dompurify|entities|linkify-it|mdurl|uc\.micro|punycode\.js|argparse)[\\/]|[\\/]src[\\/]ui[\\/]markdown\./,
  },
  // With the dialogs' focus trap, and the small pieces that the main page and the lazy screens share
  // (key caps and icons with the icon frame the copilot page shares, the settings controls, the day and word helpers),
  // which would otherwise become a chunk of their own.
  {
    name: 'ui',
    test: /[\\/]node_modules[\\/](@supabase|tslib|iceberg-js|focus-trap|tabbable)[\\/]|[\\/]src[\\/](ui|config)[\\/]|[\\/]src[\\/]main[\\/](frame[\\/]shared|settings[\\/]controls|dayWords|external)\.|[\\/]src[\\/]widgets[\\/]IconFrame\./,
  },
  { name: 'BrandLogo', test: /[\\/]src[\\/]widgets[\\/]BrandLogo/ },
  { name: 'Menu', test: /[\\/]src[\\/]widgets[\\/]Menu/ },
  { name: 'gryftEvents', test: /[\\/]src[\\/]gryft[\\/]/ },
];

export default defineConfig({
  base: '/',
  publicDir: 'public',
  css: { postcss: { plugins: [woff2Only] } },
  resolve: {
    alias: {
      react: 'preact/compat',
      'react-dom': 'preact/compat',
    },
  },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts and images stay files: the page policy allows data: fonts, but
    // the embedded table is keyed by file and the sheets refer to names.
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    sourcemap: false,
    // No modulepreload links: the web view fetches a chunk it preloaded a
    // second time when the module graph imports it (a preload from our own
    // scheme is never reused), so every shared chunk of a page crossed the
    // bridge twice before the first screen. The CSS of lazily loaded screens
    // is still loaded before their chunk runs.
    modulePreload: false,
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        overlay: resolve(import.meta.dirname, 'overlay.html'),
        copilot: resolve(import.meta.dirname, 'copilot.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: chunkGroups.map((g) => ({ name: g.name, test: g.test })),
        },
      },
    },
  },
});
