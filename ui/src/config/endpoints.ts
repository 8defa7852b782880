// Where the outside services are. The values are settings of the native
// side, which hands them to the pages (docs/endpoints.md); the dev server and
// an ordinary browser take them from VITE_QBK_* variables instead. No page
// module hard-codes an address: they all ask here.
import { bridge } from '../shell/bridge';

export interface Endpoints {
  /** Project URL of the hosted auth and database service. */
  hostedUrl: string;
  /** The project's public (anon) key. */
  hostedAnonKey: string;
  /** Base URL of the backend API (no trailing slash). */
  backendUrl: string;
  /** The product's web site (account and support pages). */
  siteUrl: string;
  /** The support mail address; empty when not set (config/site.ts supplies the default). */
  supportEmail: string;
  /**
   * Where user pictures may come from, as a host pattern of the page policy's
   * img-src ("https://*.googleusercontent.com"). The native side builds the
   * policy from the same setting, so the pages never offer a picture the
   * policy would block.
   */
  pictureHost: string;
}

/** The picture host when neither the shell nor the build names one (the native default). */
export const DEFAULT_PICTURE_HOST = 'https://*.googleusercontent.com';

// A name that never resolves: calls fail fast and are reported as failures,
// which is what an unconfigured page should do.
export const UNCONFIGURED_URL = 'https://unconfigured.invalid';

function pick(src: Record<string, unknown> | undefined, ...keys: string[]): string {
  if (!src) return '';
  for (const k of keys) {
    const v = src[k];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
  }
  return '';
}

function fromEnv(name: string): string {
  const env = (import.meta as unknown as { env?: Record<string, unknown> }).env;
  const v = env?.[name];
  return typeof v === 'string' ? v.trim() : '';
}

function stripSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

let cached: Endpoints | undefined;

export function endpoints(): Endpoints {
  if (cached) return cached;
  const native = bridge()?.endpoints;
  cached = {
    hostedUrl: stripSlash(pick(native, 'auth_url', 'hosted_url') || fromEnv('VITE_QBK_HOSTED_URL') || UNCONFIGURED_URL),
    // The client refuses an empty key at creation, which would take the
    // whole chunk down; an unconfigured page must still render.
    hostedAnonKey: pick(native, 'auth_anon_key', 'hosted_anon_key') || fromEnv('VITE_QBK_HOSTED_ANON_KEY') || 'unconfigured',
    backendUrl: stripSlash(pick(native, 'backend_url', 'backendUrl') || fromEnv('VITE_QBK_BACKEND_URL') || UNCONFIGURED_URL),
    siteUrl: stripSlash(pick(native, 'site_url', 'siteUrl') || fromEnv('VITE_QBK_SITE_URL') || UNCONFIGURED_URL),
    supportEmail: pick(native, 'support_email', 'supportEmail') || fromEnv('VITE_QBK_SUPPORT_EMAIL'),
    pictureHost: pick(native, 'picture_host') || fromEnv('VITE_QBK_PICTURE_HOST') || DEFAULT_PICTURE_HOST,
  };
  return cached;
}
