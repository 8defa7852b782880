// The product's web site and support address: the only places outside the
// window that the pages may send the user to. They are settings: the shell
// hands them over with the endpoints (docs/bridge.md), a build may set them
// through VITE_QBK_SITE_URL / VITE_QBK_SUPPORT_EMAIL, and the defaults below
// name the product's own site.
import { endpoints, UNCONFIGURED_URL } from './endpoints';

export interface SiteSettings {
  /** The site's "www" address, no trailing slash (https://www.quillbrook.app). */
  siteUrl: string;
  /** The site's two host names, bare and "www", lower case. */
  siteHosts: string[];
  /** The one mail recipient the pages may open a mail link to, lower case. */
  supportEmail: string;
  /** Google serves account pictures under this domain (the page policy's img-src host). */
  avatarDomain: string;
}

export const DEFAULT_SITE_URL = 'https://www.quillbrook.app';
export const DEFAULT_SUPPORT_EMAIL = 'support@quillbrook.app';
export const DEFAULT_AVATAR_DOMAIN = 'googleusercontent.com';

/** Builds the settings from a site address and a support address (either may be empty: defaults). */
export function siteSettingsFrom(siteUrl: string, supportEmail: string): SiteSettings {
  let url: URL;
  try {
    url = new URL(siteUrl && siteUrl !== UNCONFIGURED_URL ? siteUrl : DEFAULT_SITE_URL);
  } catch {
    url = new URL(DEFAULT_SITE_URL);
  }
  const host = url.hostname.toLowerCase();
  const bare = host.startsWith('www.') ? host.slice(4) : host;
  const www = `www.${bare}`;
  return {
    siteUrl: `${url.protocol}//${www}${url.port ? `:${url.port}` : ''}`,
    siteHosts: [bare, www],
    supportEmail: (supportEmail || DEFAULT_SUPPORT_EMAIL).trim().toLowerCase(),
    avatarDomain: DEFAULT_AVATAR_DOMAIN,
  };
}

let cached: SiteSettings | undefined;

export function siteSettings(): SiteSettings {
  if (!cached) {
    const ep = endpoints();
    cached = siteSettingsFrom(ep.siteUrl, ep.supportEmail);
  }
  return cached;
}
