// The built folder the shell embeds: three pages, hashed chunks and sheets
// under their names, the 18 woff2 font files, and pages that name exactly what
// they load.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const dist = path.resolve(import.meta.dirname, '../../dist');
const assets = readdirSync(path.join(dist, 'assets'));
const page = (name: string) => readFileSync(path.join(dist, name), 'utf8');
const HASH = '[A-Za-z0-9_-]{8}';

describe('ui/dist', () => {
  it('holds the three pages and the favicon at the top', () => {
    expect(readdirSync(dist).sort()).toEqual(['assets', 'copilot.html', 'favicon.ico', 'index.html', 'overlay.html']);
  });

  it('has the 18 font files: latin and latin-ext woff2 of each face (no woff fallbacks)', () => {
    const fonts = assets.filter((f) => f.startsWith('ibm-plex-'));
    const want: string[] = [];
    const faces: [string, number[]][] = [
      ['sans', [400, 500, 600, 700]],
      ['serif', [500]],
      ['mono', [300, 400, 600, 700]],
    ];
    for (const [family, weights] of faces)
      for (const w of weights) for (const subset of ['latin', 'latin-ext']) for (const ext of ['woff2']) want.push(`${family}-${subset}-${w}-${ext}`);
    const got = fonts.map((f) => {
      const m = new RegExp(`^ibm-plex-(sans|serif|mono)-(latin|latin-ext)-(\\d{3})-normal-${HASH}\\.(woff2|woff)$`).exec(f);
      expect(m, f).not.toBeNull();
      return `${m![1]}-${m![2]}-${m![3]}-${m![4]}`;
    });
    expect(got.sort()).toEqual(want.sort());
    for (const sheet of assets.filter((a) => a.endsWith('.css'))) {
      expect(readFileSync(path.join(dist, 'assets', sheet), 'utf8'), sheet).not.toMatch(/\.woff[)"']|format\(["']?woff["']?\)/);
    }
  });

  it('names every chunk and sheet with its content hash', () => {
    for (const f of assets.filter((a) => a.endsWith('.js') || a.endsWith('.css'))) {
      expect(f).toMatch(new RegExp(`^[A-Za-z]+-${HASH}\\.(js|css)$`));
    }
    // Menu and gryftEvents appear once a screen uses them.
    for (const name of ['main', 'overlay', 'copilot', 'theme', 'ui', 'BrandLogo', 'Dictation', 'MeetingsTab', 'Insights', 'PravossModule', 'markdown']) {
      expect(assets.filter((a) => new RegExp(`^${name}-${HASH}\\.js$`).test(a)), name).toHaveLength(1);
    }
  });

  it.each([
    ['index.html', 'Quillbrook', 'main', ['theme', 'ui', 'BrandLogo', 'main']],
    ['overlay.html', 'Quillbrook Overlay', 'overlay', ['theme', 'BrandLogo', 'overlay']],
    ['copilot.html', 'Quillbrook Copilot', 'copilot', ['theme', 'ui', 'copilot']],
  ])('%s: title, module script and sheets in order, no module preloads', (file, title, entry, sheets) => {
    const html = page(file);
    expect(html).toContain(`<title>${title}</title>`);
    expect(html).toMatch(/<html lang="en">/);
    expect(html.match(/<style nonce="__QBK_STYLE_NONCE__">/g)).toHaveLength(1);
    expect(html).not.toMatch(/ style="/);
    const names = (re: RegExp) => [...html.matchAll(re)].map((m) => m[1]);
    expect(names(new RegExp(`<script type="module" crossorigin src="/assets/([A-Za-z]+)-${HASH}\\.js">`, 'g'))).toEqual([entry]);
    // The web view fetches a preloaded chunk again when the page's modules
    // import it: a preload would only double the page's requests.
    expect(html).not.toContain('modulepreload');
    expect(names(new RegExp(`<link rel="stylesheet" crossorigin href="/assets/([A-Za-z]+)-${HASH}\\.css">`, 'g'))).toEqual(sheets);
    expect(html.includes('/favicon.ico')).toBe(file === 'index.html');
  });
});
