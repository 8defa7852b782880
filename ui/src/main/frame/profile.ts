// What the sidebar shows of the signed-in user: a name, initials and, when
// the account has one on the picture host the page policy allows, an avatar
// address.
import { siteSettings } from '../../config/site';

export interface UserLike {
  id?: string;
  email?: string | null;
  created_at?: string;
  user_metadata?: Record<string, unknown> | null;
}

export interface Profile {
  name: string;
  initials: string;
  avatarUrl: string | null;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

/**
 * The address when the page policy's picture pattern allows it, else null.
 * The pattern reads as an img-src host source: a scheme, a host whose leading
 * "*." stands for any subdomain (not the bare domain), and an optional port;
 * addresses carrying a user name or password are refused as well.
 */
export function safeAvatarUrl(raw: unknown, pictureHost: string): string | null {
  const t = text(raw);
  if (!t) return null;
  let url: URL;
  let pattern: URL;
  try {
    url = new URL(t);
    pattern = new URL(pictureHost.replace('://*.', '://wildcard.'));
  } catch {
    return null;
  }
  if (url.protocol !== pattern.protocol || url.username || url.password) return null;
  if (url.port !== pattern.port) return null;
  const host = url.hostname.toLowerCase();
  const wildcard = pictureHost.includes('://*.');
  const domain = wildcard ? pattern.hostname.slice('wildcard.'.length) : pattern.hostname;
  if (wildcard ? !host.endsWith(`.${domain}`) : host !== domain) return null;
  return url.toString();
}

export function profileFromUser(user: UserLike | null | undefined, pictureHost: string = siteSettings().pictureHost): Profile {
  const meta = user?.user_metadata ?? {};
  const email = typeof user?.email === 'string' ? user.email : '';
  const local = email.includes('@') ? email.slice(0, email.indexOf('@')) : email;
  const name = [text(meta.full_name), text(meta.name), local.trim()].find((s) => s !== '') || 'Account';
  const words = name.split(/\s+/).filter(Boolean);
  const first = words[0] ? Array.from(words[0])[0] : '';
  const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : '';
  const initials = (first + last).toUpperCase() || 'A';
  const avatarUrl = safeAvatarUrl(meta.avatar_url, pictureHost) ?? safeAvatarUrl(meta.picture, pictureHost);
  return { name, initials, avatarUrl };
}

/** "Member since" date: full English month and four-digit year ("March 2025"); '' when unreadable. */
export function memberSince(createdAt: unknown): string {
  if (typeof createdAt !== 'string' || createdAt === '') return '';
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
}
