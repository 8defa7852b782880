// The home screen's pure helpers: the duration and meeting detail lines, the
// activity feed and the calendar event's "when" line. All pure; local time is
// the machine's.
import { countWords, dayLabel, parseTime, startOfDay, timeLabel } from '../dayWords';

// The day and word helpers come from the one shared module; the screen and
// its tests import them from here with the rest of the feed.
export { countWords, dayLabel, startOfDay, timeLabel };

export interface FeedHistoryEntry {
  time: string;
  text: string;
}
export interface FeedMeeting {
  meeting_id: string;
  title?: string;
  timestamp: string;
  duration_secs?: number;
  speaker_count?: number;
  speaker_names?: Record<string, string> | null;
}
export interface FeedSession {
  id: string;
  created_at: string;
  role: string | null;
  duration_secs: number;
  mode: string | null;
}
export type FeedKind = 'meeting' | 'interview' | 'dictations';
export interface ActivityItem {
  key: string;
  id?: string;
  kind: FeedKind;
  at: Date;
  title: string;
  detail: string;
}
export interface ActivityGroup {
  label: string;
  items: ActivityItem[];
}
export interface PageCalendarEvent {
  id: string;
  title: string;
  start: string;
  end: string;
  allDay: boolean;
  hangoutLink?: string;
  location?: string;
}

export const roundNames: Record<string, string> = {
  recruiter: 'recruiter round',
  manager: 'hiring manager round',
  technical: 'technical round',
};
export const MAX_FEED_DAYS = 14;

export function isSameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function durationLabel(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  if (minutes < 1) return 'under a minute';
  if (minutes === 1) return '1 minute';
  return `${minutes} minutes`;
}

export function entriesOnDay<T extends FeedHistoryEntry>(day: Date, entries: T[]): T[] {
  return entries.filter((e) => {
    const d = parseTime(e.time);
    return d !== null && isSameDay(d, day);
  });
}

export function joinNames(names: string[]): string {
  if (names.length === 0) return '';
  if (names.length === 1) return names[0];
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  if (names.length === 3) return `${names[0]}, ${names[1]} and ${names[2]}`;
  return `${names[0]}, ${names[1]} and ${names.length - 2} others`;
}

export function meetingDetail(meeting: Pick<FeedMeeting, 'duration_secs' | 'speaker_count' | 'speaker_names'>): string {
  const names: string[] = [];
  for (const v of Object.values(meeting.speaker_names ?? {})) {
    const n = typeof v === 'string' ? v.trim() : '';
    if (n && !names.includes(n)) names.push(n);
  }
  const d = durationLabel(Number(meeting.duration_secs) || 0);
  if (names.length > 0) return `${d} with ${joinNames(names)}`;
  const count = Number(meeting.speaker_count) || 0;
  if (count > 1) return `${d}, ${count} speakers`;
  return d;
}

export function buildActivityFeed(
  meetings: FeedMeeting[],
  sessions: FeedSession[],
  dictations: FeedHistoryEntry[],
  now: Date,
): ActivityGroup[] {
  const items: ActivityItem[] = [];
  for (const m of meetings) {
    const at = parseTime(m.timestamp);
    if (!at) continue;
    items.push({ key: `meeting-${m.meeting_id}`, id: m.meeting_id, kind: 'meeting', at, title: m.title || 'Untitled meeting', detail: meetingDetail(m) });
  }
  for (const s of sessions) {
    const at = parseTime(s.created_at);
    if (!at) continue;
    const round = s.mode ? roundNames[s.mode] : undefined;
    const detail = ['Interview practice', round, durationLabel(Number(s.duration_secs) || 0)].filter(Boolean).join(', ');
    items.push({ key: `interview-${s.id}`, id: s.id, kind: 'interview', at, title: (s.role ?? '').trim() || 'Interview practice', detail });
  }
  const days = new Map<number, { count: number; words: number; latest: Date }>();
  for (const e of dictations) {
    const at = parseTime(e.time);
    if (!at) continue;
    const key = startOfDay(at).getTime();
    const day = days.get(key) ?? { count: 0, words: 0, latest: at };
    day.count += 1;
    day.words += countWords(e.text);
    if (at > day.latest) day.latest = at;
    days.set(key, day);
  }
  for (const [key, day] of days) {
    items.push({
      key: `dictations-${key}`,
      kind: 'dictations',
      at: day.latest,
      title: day.count === 1 ? '1 dictation' : `${day.count} dictations`,
      detail: day.words === 1 ? '1 word' : `${day.words.toLocaleString('en-US')} words`,
    });
  }
  // A stable sort keeps meetings, then sessions, then dictation days at equal times.
  items.sort((a, b) => b.at.getTime() - a.at.getTime());
  const groups: ActivityGroup[] = [];
  for (const item of items) {
    const last = groups[groups.length - 1];
    if (last && isSameDay(last.items[0].at, item.at)) {
      last.items.push(item);
      continue;
    }
    if (groups.length === MAX_FEED_DAYS) break;
    groups.push({ label: dayLabel(item.at, now), items: [item] });
  }
  return groups;
}

/** The start of an event: an all-day date is read as local midnight of that date. */
export function eventStart(e: PageCalendarEvent): Date {
  return readEventTime(e.start, e.allDay);
}
function readEventTime(text: string, allDay: boolean): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (allDay && m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return new Date(text);
}

export function eventWhenLabel(event: PageCalendarEvent, now: Date): string {
  const start = eventStart(event);
  const end = readEventTime(event.end, event.allDay);
  const duration = !event.allDay && end.getTime() > start.getTime() ? durationLabel((end.getTime() - start.getTime()) / 1000) : null;
  if (!isSameDay(start, now)) return duration ? `${dayLabel(start, now)}, ${duration}` : dayLabel(start, now);
  if (event.allDay) return 'Today';
  const m = Math.round((start.getTime() - now.getTime()) / 60000);
  if (m <= 0) return end.getTime() > now.getTime() ? 'Happening now' : 'Earlier today';
  if (m <= 60) return m === 1 ? 'Starts in 1 minute' : `Starts in ${m} minutes`;
  return duration ?? 'Today';
}

/** The first of the shown events that can still be recorded: timed and not over. */
export function recordableEventId(events: PageCalendarEvent[], now: Date): string | null {
  for (const e of events) {
    if (e.allDay) continue;
    if (readEventTime(e.end, false).getTime() > now.getTime()) return e.id;
  }
  return null;
}
