// The product's web site and support address: the only places outside the
// window that the pages may send the user to. They are settings: the shell
// hands them over with the endpoints (docs/bridge.md), a build may set them
// through VITE_QBK_SITE_URL / VITE_QBK_SUPPORT_EMAIL, and the defaults below
// name the product's own site.
import { DEFAULT_PICTURE_HOST, endpoints, UNCONFIGURED_URL } from './endpoints';

export interface SiteSettings {
  /** The site's "www" address, no trailing slash (https://www.quillbrook.app). */
  siteUrl: string;
  /** The site's two host names, bare and "www", lower case. */
  siteHosts: string[];
  /** The one mail recipient the pages may open a mail link to, lower case. */
  supportEmail: string;
  /** The page policy's img-src pattern for user pictures (the endpoint setting `picture_host`). */
  pictureHost: string;
}

export const DEFAULT_SITE_URL = 'https://www.quillbrook.app';
export const DEFAULT_SUPPORT_EMAIL = 'support@quillbrook.app';

/** Builds the settings from a site address, a support address and a picture host pattern (any may be empty: defaults). */
export function siteSettingsFrom(siteUrl: string, supportEmail: string, pictureHost = ''): SiteSettings {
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
    pictureHost: pictureHost || DEFAULT_PICTURE_HOST,
  };
}

let cached: SiteSettings | undefined;

export function siteSettings(): SiteSettings {
  if (!cached) {
    const ep = endpoints();
    cached = siteSettingsFrom(ep.siteUrl, ep.supportEmail, ep.pictureHost);
  }
  return cached;
}
