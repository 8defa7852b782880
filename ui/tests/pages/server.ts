// Serves ui/dist the way the shell serves its own scheme: path fallbacks,
// a fresh style nonce in every HTML page, and the content-security policy
// as a header. Records every request so tests can count them.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

export const STYLE_NONCE_PLACEHOLDER = '__QBK_STYLE_NONCE__';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export function policy(nonce: string, connect: string[] = []): string {
  return [
    "default-src 'self'",
    "script-src 'self'",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    ["connect-src 'self'", ...connect].join(' '),
    "img-src 'self' data: blob: https://*.googleusercontent.com",
    "font-src 'self' data:",
    "media-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'self'",
    "form-action 'self'",
  ].join('; ');
}

export interface PageServer {
  url: string;
  requests: string[];
  /** Nonce of each HTML response, in order. */
  nonces: { path: string; nonce: string; header: string }[];
  close(): Promise<void>;
}

export async function servePages(dist: string, connect: string[] = []): Promise<PageServer> {
  const requests: string[] = [];
  const nonces: PageServer['nonces'] = [];
  const load = async (key: string) => {
    try {
      return await readFile(path.join(dist, key));
    } catch {
      return null;
    }
  };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    requests.push(url.pathname);
    let p = decodeURIComponent(url.pathname).replace(/\/$/, '').replace(/^\/+/, '');
    if (p.includes('..')) p = '';
    if (p === '') p = 'index.html';
    let key = p;
    let body = await load(key);
    for (const alt of [`${p}.html`, `${p}/index.html`, 'index.html']) {
      if (body) break;
      key = alt;
      body = await load(alt);
    }
    const ext = path.extname(key);
    const headers: Record<string, string> = { 'content-type': TYPES[ext] ?? 'application/octet-stream', 'cache-control': 'no-store' };
    if (ext === '.html' && body) {
      const nonce = randomBytes(16).toString('base64');
      body = Buffer.from(body.toString('utf8').split(STYLE_NONCE_PLACEHOLDER).join(nonce));
      headers['content-security-policy'] = policy(nonce, connect);
      nonces.push({ path: url.pathname, nonce, header: headers['content-security-policy'] });
    }
    res.writeHead(body ? 200 : 404, headers);
    res.end(body ?? '');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    nonces,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
