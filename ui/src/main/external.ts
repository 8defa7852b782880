// The one way a screen sends the user outside the window: a page of the
// product's web site or a mail to support. Everything else is refused, so a
// link that reaches a screen from outside (a meeting note, a model answer)
// cannot open an arbitrary address or program through the system handler.
import { command, errorText, isInShell } from '../shell';
import { siteSettings, type SiteSettings } from '../config/site';

export const EXTERNAL_ERRORS = {
  missing: 'Missing external target.',
  mailRecipient: 'Blocked untrusted mail recipient.',
  protocol: 'Blocked unsupported external protocol: ',
  host: 'Blocked untrusted external host: ',
  popupBlocked: 'The browser blocked the external window.',
} as const;

/**
 * The text to hand to the opener for a target, or an Error with the reason it
 * is refused. Mail links keep their text as given (trimmed); web links come
 * back normalised by the URL parser.
 */
export function checkExternalTarget(target: string, site: SiteSettings): string {
  const trimmed = (target ?? '').trim();
  if (trimmed === '') throw new Error(EXTERNAL_ERRORS.missing);
  if (trimmed.slice(0, 7).toLowerCase() === 'mailto:') {
    const rest = trimmed.slice(7);
    const q = rest.indexOf('?');
    const recipient = (q < 0 ? rest : rest.slice(0, q)).trim().toLowerCase();
    if (recipient !== site.supportEmail) throw new Error(EXTERNAL_ERRORS.mailRecipient);
    return trimmed;
  }
  const url = new URL(trimmed);
  if (url.protocol !== 'https:') throw new Error(EXTERNAL_ERRORS.protocol + url.protocol);
  const host = url.hostname.toLowerCase();
  if (!site.siteHosts.includes(host)) throw new Error(EXTERNAL_ERRORS.host + host);
  return url.toString();
}

export interface OpenerDeps {
  inShell: boolean;
  /** The shell's URL opener (the system's default handler). */
  openUrl: (url: string) => Promise<void>;
  /** A browser window without opener or referrer; false when the browser refused it. */
  openWindow: (url: string) => boolean;
  site: SiteSettings;
}

const defaultDeps = (): OpenerDeps => ({
  inShell: isInShell(),
  openUrl: async (url) => {
    // No application named: the system's default handler opens it.
    await command('plugin:opener|open_url', { url });
  },
  openWindow: openBrowserWindow,
  site: siteSettings(),
});

// window.open with "noopener" answers null whether or not the window opened,
// so it cannot tell a blocked pop-up; an anchor with the same rel opens the
// page without opener or referrer and fails visibly when it cannot run.
function openBrowserWindow(url: string): boolean {
  try {
    const a = document.createElement('a');
    a.href = url;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.click();
    return true;
  } catch {
    return false;
  }
}

/** Opens a web page of the product's site or a mail to support; rejects with the reason otherwise. */
export async function openExternal(target: string, deps: Partial<OpenerDeps> = {}): Promise<void> {
  const d = { ...defaultDeps(), ...deps };
  const url = checkExternalTarget(target, d.site);
  if (d.inShell) {
    try {
      await d.openUrl(url);
    } catch (e) {
      throw new Error(errorText(e));
    }
    return;
  }
  if (!d.openWindow(url)) throw new Error(EXTERNAL_ERRORS.popupBlocked);
}

/** The product's web site ("www" form) followed by a path such as "/account/support". */
export function siteUrl(path: string, site: SiteSettings = siteSettings()): string {
  return site.siteUrl + path;
}
