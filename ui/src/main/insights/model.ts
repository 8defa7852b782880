// The figures of the insights screen: week summaries built from the native
// weekly record and the hosted usage-insight events, the trend series, and
// the texts the screen shows. Pure functions, so the tables test them.
import type { GryftEventRow } from '../../gryft/gryftEvents';

/** The native weekly record's metrics, as far as the screen reads them. */
export interface GryftMetrics {
  total_words?: number;
  total_sessions?: number;
  total_duration_seconds?: number;
  time_saved_seconds?: number;
  avg_wpm?: number;
  avg_words_per_session?: number;
  hourly_sessions?: number[];
  daily?: { date: string; words: number; sessions?: number }[];
  speech_intelligence?: {
    filler_words?: { total?: number; rate_per_100?: number; breakdown?: Record<string, number> };
    vocabulary?: { unique_words?: number; total_words?: number; richness?: number };
    clarity?: { flesch_reading_ease?: number };
    post_processing?: { total_entries?: number; processed_entries?: number; processing_rate?: number };
  };
}

export interface GryftWeek {
  week_start: string;
  metrics: GryftMetrics;
}

export interface MeetingAggregate {
  meetings: number;
  total_duration_sec: number;
  silent_meetings: number;
  inferred_meetings: number;
  total_owner_words: number;
  avg_talk_time_ratio: number;
  avg_monologue_max_sec: number;
  avg_filler_rate_per_100: number;
  total_filler_count: number;
  total_interruptions: number;
  total_questions_asked_of_you: number;
}

export interface InterviewAggregate {
  sessions: number;
  total_turns: number;
  total_session_duration_sec: number;
  avg_ttft_ms: number;
  avg_answer_duration_ms: number;
  avg_answer_words: number;
  avg_questions_per_session: number;
  total_coaching_words: number;
}

export interface Rollup {
  total_spoken_words: number;
  unified_filler_rate_per_100: number;
  communication_minutes_total: number;
}

export interface WeekSummary {
  week_start: string;
  nolt: GryftMetrics;
  quorvel: MeetingAggregate | null;
  pravoss: InterviewAggregate | null;
  rollup: Rollup;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' ? (v as Obj) : {});
/** A number only when it is a finite number; 0 otherwise. */
export const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
const mean = (xs: number[]) => (xs.length ? sum(xs) / xs.length : 0);
const toDecimals = (x: number, d: number) => {
  const f = 10 ** d;
  return Math.round(x * f) / f;
};

export function meetingAggregate(events: GryftEventRow[]): MeetingAggregate | null {
  const meetings = events.filter((e) => e.module === 'quorvel');
  if (meetings.length === 0) return null;
  const metricsOf = (e: GryftEventRow) => obj(e.metrics);
  // A meeting in which the owner said nothing adds its length and nothing else.
  const spoken = meetings.filter((e) => metricsOf(e).owner_silent !== true);
  const fillersOf = (e: GryftEventRow) => obj(obj(metricsOf(e).speech_intelligence).filler_words);
  const withFillers = spoken.filter((e) => 'filler_words' in obj(metricsOf(e).speech_intelligence));
  return {
    meetings: meetings.length,
    total_duration_sec: Math.round(
      sum(meetings.map((e) => (isNum(metricsOf(e).total_duration_sec) ? num(metricsOf(e).total_duration_sec) : num(e.duration_sec)))),
    ),
    silent_meetings: meetings.length - spoken.length,
    inferred_meetings: spoken.filter((e) => metricsOf(e).speaker_identity === 'inferred').length,
    total_owner_words: sum(spoken.map((e) => num(metricsOf(e).owner_word_count))),
    avg_talk_time_ratio: toDecimals(mean(spoken.map((e) => num(metricsOf(e).talk_time_ratio))), 3),
    avg_monologue_max_sec: toDecimals(mean(spoken.map((e) => num(metricsOf(e).monologue_max_sec))), 1),
    avg_filler_rate_per_100: toDecimals(mean(withFillers.map((e) => num(fillersOf(e).rate_per_100))), 2),
    total_filler_count: sum(spoken.map((e) => num(fillersOf(e).total))),
    total_interruptions: sum(spoken.map((e) => num(metricsOf(e).interruption_count))),
    total_questions_asked_of_you: sum(spoken.map((e) => num(metricsOf(e).questions_asked_of_you))),
  };
}

export function interviewAggregate(events: GryftEventRow[]): InterviewAggregate | null {
  const sessions = events.filter((e) => e.module === 'pravoss').map((e) => obj(e.metrics));
  if (sessions.length === 0) return null;
  const field = (k: string) => sessions.map((m) => num(m[k]));
  return {
    sessions: sessions.length,
    total_turns: sum(field('turns_count')),
    total_session_duration_sec: Math.round(sum(field('session_duration_ms').map((ms) => ms / 1000))),
    avg_ttft_ms: Math.round(mean(field('avg_ttft_ms'))),
    avg_answer_duration_ms: Math.round(mean(field('avg_answer_duration_ms'))),
    avg_answer_words: Math.round(mean(field('avg_answer_word_count'))),
    avg_questions_per_session: toDecimals(mean(field('turns_count')), 1),
    total_coaching_words: sum(field('total_coaching_words')),
  };
}

/** The dictation words of a record: the vocabulary's count, else total_words. */
export function dictationWords(m: GryftMetrics | undefined): number {
  const v = m?.speech_intelligence?.vocabulary?.total_words;
  return isNum(v) ? v : num(m?.total_words);
}

export function rollup(nolt: GryftMetrics, quorvel: MeetingAggregate | null): Rollup {
  const words = dictationWords(nolt) + (quorvel ? quorvel.total_owner_words : 0);
  const fillers = num(nolt.speech_intelligence?.filler_words?.total) + (quorvel ? quorvel.total_filler_count : 0);
  return {
    total_spoken_words: words,
    unified_filler_rate_per_100: words > 0 ? toDecimals((fillers / words) * 100, 2) : 0,
    communication_minutes_total: Math.round((num(nolt.total_duration_seconds) + (quorvel ? quorvel.total_duration_sec : 0)) / 60),
  };
}

export function buildWeekSummary(weekStart: string, metrics: GryftMetrics, events: GryftEventRow[]): WeekSummary {
  const nolt = metrics ?? {};
  const quorvel = meetingAggregate(events);
  return { week_start: weekStart, nolt, quorvel, pravoss: interviewAggregate(events), rollup: rollup(nolt, quorvel) };
}

/** "%Y-%m-%d" of the UTC Monday of an instant. */
export function utcMondayKey(iso: string): string | null {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return null;
  const d = new Date(t);
  const day = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
  return new Date(day - ((d.getUTCDay() + 6) % 7) * 86_400_000).toISOString().slice(0, 10);
}

/** One summary per history week, each with the events of the UTC week that has the same Monday. */
export function buildHistory(weeks: GryftWeek[], events: GryftEventRow[]): WeekSummary[] {
  const groups = new Map<string, GryftEventRow[]>();
  for (const e of events) {
    const key = utcMondayKey(e.occurred_at);
    if (!key) continue;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key)!.push(e);
  }
  return weeks.map((w) => buildWeekSummary(w.week_start, w.metrics, groups.get(w.week_start) ?? []));
}

// ---- Texts -----------------------------------------------------------------

const grouping = new Intl.NumberFormat('en-US');
/** A number with en-US digit grouping. */
export const grouped = (n: number) => grouping.format(n);

/** "1 word", "1,234 words". */
export function countText(n: number, singular: string, plural: string): string {
  return `${grouped(n)} ${n === 1 ? singular : plural}`;
}

export function timeSavedText(seconds: number): string {
  const minutes = Math.round(num(seconds) / 60);
  if (minutes < 1) return 'under a minute';
  if (minutes >= 60) {
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    return m ? `${h}h ${m}m` : `${h}h`;
  }
  return `${minutes} min`;
}

const weekLabelFormat = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', timeZone: 'UTC' });
/** "2026-03-02" -> "Mar 2". */
export function weekLabel(date: string): string {
  const t = Date.parse(`${date}T00:00:00Z`);
  return Number.isNaN(t) ? date : weekLabelFormat.format(new Date(t));
}

export function busiestHour(hourly: number[] | undefined): string {
  if (!hourly || hourly.length === 0) return 'None yet';
  let best = -1;
  let bestCount = 0;
  hourly.forEach((c, h) => {
    if (num(c) > bestCount) {
      bestCount = num(c);
      best = h;
    }
  });
  if (best < 0) return 'None yet';
  const twelve = best % 12 === 0 ? 12 : best % 12;
  return `${twelve} ${best < 12 ? 'AM' : 'PM'}`;
}

export function topFillers(breakdown: Record<string, number> | undefined): string {
  // Array sort is stable: equal counts keep their order.
  return Object.entries(breakdown ?? {})
    .sort((a, b) => num(b[1]) - num(a[1]))
    .slice(0, 3)
    .map(([word, count]) => `"${word}" (${count})`)
    .join(', ');
}

export function clarityWord(ease: number): string {
  return ease >= 70 ? 'clear' : ease >= 50 ? 'moderate' : 'complex';
}

export function leadLine(summary: WeekSummary): string {
  const m = summary.nolt;
  const words = summary.rollup ? summary.rollup.total_spoken_words : num(m.total_words);
  if (words === 0) return 'Nothing recorded yet this week. Dictate or record a meeting and the numbers appear here.';
  let line = `This week you spoke ${countText(words, 'word', 'words')}`;
  if (summary.rollup) line += ` in ${countText(summary.rollup.communication_minutes_total, 'minute', 'minutes')} of dictation and meetings`;
  const saved = num(m.time_saved_seconds);
  line += saved >= 60 ? `. Dictating instead of typing saved you about ${timeSavedText(saved)}.` : '.';
  return line;
}

// ---- Trend -----------------------------------------------------------------

export interface TrendSeries {
  name: 'Dictation' | 'Meetings';
  values: (number | null)[];
}

export function trendSeries(history: WeekSummary[]): TrendSeries[] {
  const dictation = history.map((w) => {
    if (dictationWords(w.nolt) === 0) return null;
    const rate = w.nolt.speech_intelligence?.filler_words?.rate_per_100;
    return isNum(rate) ? rate : null;
  });
  const meetings = history.map((w) => (!w.quorvel || w.quorvel.total_owner_words === 0 ? null : w.quorvel.avg_filler_rate_per_100));
  const series: TrendSeries[] = [{ name: 'Dictation', values: dictation }];
  if (meetings.some((v) => v !== null)) series.push({ name: 'Meetings', values: meetings });
  return series;
}

export const TREND = { height: 200, left: 48, right: 16, top: 12, bottom: 26 } as const;

export interface TrendGeometry {
  top: number;
  x: (i: number) => number;
  y: (v: number) => number;
  grid: { value: number; y: number; label: string }[];
  /** Runs of consecutive weeks that have values, as point lists. */
  pieces: (values: (number | null)[]) => { x: number; y: number; week: number }[][];
}

export function trendGeometry(series: TrendSeries[], weeks: number, width: number): TrendGeometry | null {
  const all = series.flatMap((s) => s.values).filter((v): v is number => v !== null);
  if (all.length === 0) return null;
  const top = Math.max(1, Math.max(...all) * 1.15);
  const plotW = Math.max(0, width - TREND.left - TREND.right);
  const bottom = TREND.height - TREND.bottom;
  const plotH = bottom - TREND.top;
  const x = (i: number) => (weeks <= 1 ? TREND.left : TREND.left + (i * plotW) / (weeks - 1));
  const y = (v: number) => bottom - (v / top) * plotH;
  const label = (v: number) => (v >= 10 ? v.toFixed(0) : v.toFixed(1));
  const grid = [0, top / 2, top].map((value) => ({ value, y: y(value), label: label(value) }));
  const pieces = (values: (number | null)[]) => {
    const out: { x: number; y: number; week: number }[][] = [];
    let cur: { x: number; y: number; week: number }[] = [];
    values.forEach((v, i) => {
      if (v === null) {
        if (cur.length) out.push(cur);
        cur = [];
      } else {
        cur.push({ x: x(i), y: y(v), week: i });
      }
    });
    if (cur.length) out.push(cur);
    return out;
  };
  return { top, x, y, grid, pieces };
}
