// Day, time and word helpers shared by the screens that list dated entries
// (dictation history, meeting library, interview history), and the grouping
// of such a list under day headings.

const DAY_MS = 86_400_000;

/** Local midnight of the day of `d`. */
export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

/** "Today", "Yesterday", "Tomorrow" or the short en-US date ("Mon, Jan 5"). */
export function dayLabel(date: Date, reference: Date = new Date()): string {
  // Local midnights differ by 23 or 25 hours across a clock change: rounding absorbs that.
  const days = Math.round((startOfDay(reference).getTime() - startOfDay(date).getTime()) / DAY_MS);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days === -1) return 'Tomorrow';
  return date.toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
}

/** The en-US time of day with two-digit minutes ("9:05 AM"). */
export function timeLabel(date: Date): string {
  return date.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
}

/** Runs of non-blank characters; 0 for a blank text. */
export function countWords(text: string): number {
  const t = (text ?? '').trim();
  return t ? t.split(/\s+/).length : 0;
}

/** The date of an RFC 3339 text, or null when it does not parse. */
export function parseTime(text: string | undefined | null): Date | null {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

export interface DayGroup<T> {
  label: string;
  items: T[];
}

/**
 * Runs of consecutive records with the same day label, in list order (a day
 * that comes back after another day starts a new group); a record whose time
 * is missing or does not parse reads "Earlier".
 */
export function dayGroups<T>(list: readonly T[], timeOf: (item: T) => string | null | undefined, now: Date = new Date()): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  for (const item of list) {
    const at = parseTime(timeOf(item));
    const label = at ? dayLabel(at, now) : 'Earlier';
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push(item);
    else groups.push({ label, items: [item] });
  }
  return groups;
}
