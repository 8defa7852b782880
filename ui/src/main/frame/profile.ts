// What the sidebar shows of the signed-in user: a name, initials and, when
// the account has one on Google's picture host, an avatar address.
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

/** An https address on the picture host (or a subdomain), without user name or password; else null. */
export function safeAvatarUrl(raw: unknown, domain: string): string | null {
  const t = text(raw);
  if (!t) return null;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password) return null;
  const host = url.hostname.toLowerCase();
  if (host !== domain && !host.endsWith(`.${domain}`)) return null;
  return url.toString();
}

export function profileFromUser(user: UserLike | null | undefined, avatarDomain: string = siteSettings().avatarDomain): Profile {
  const meta = user?.user_metadata ?? {};
  const email = typeof user?.email === 'string' ? user.email : '';
  const local = email.includes('@') ? email.slice(0, email.indexOf('@')) : email;
  const name = [text(meta.full_name), text(meta.name), local.trim()].find((s) => s !== '') || 'Account';
  const words = name.split(/\s+/).filter(Boolean);
  const first = words[0] ? Array.from(words[0])[0] : '';
  const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : '';
  const initials = (first + last).toUpperCase() || 'A';
  const avatarUrl = safeAvatarUrl(meta.avatar_url, avatarDomain) ?? safeAvatarUrl(meta.picture, avatarDomain);
  return { name, initials, avatarUrl };
}

/** "Member since" date: full English month and four-digit year ("March 2025"); '' when unreadable. */
export function memberSince(createdAt: unknown): string {
  if (typeof createdAt !== 'string' || createdAt === '') return '';
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
}
