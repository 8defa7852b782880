// The home screen's pure helpers: labels, the feed, the statistics, the
// calendar's "when" line, and the interview session rows and scores.
import { describe, expect, it } from 'vitest';
import {
  buildActivityFeed,
  countWords,
  dayLabel,
  durationLabel,
  eventWhenLabel,
  joinNames,
  meetingDetail,
  recordableEventId,
  timeLabel,
  type PageCalendarEvent,
} from '../../src/main/home/feed';
import { dictationStats } from '../../src/main/insights/dictationStats';
import { interviewScoreStats, normalizeInterviewSession, normalizeVerdict } from '../../src/main/home/interviewSessions';

// A fixed local noon, so day arithmetic never crosses midnight by accident.
const NOW = new Date(2026, 2, 11, 12, 0, 0);
const at = (days: number, h = 12, m = 0) => new Date(2026, 2, 11 + days, h, m, 0);

describe('labels', () => {
  it.each([
    [0, 'Today'],
    [-1, 'Yesterday'],
    [1, 'Tomorrow'],
    [-2, 'Mon, Mar 9'],
    [5, 'Mon, Mar 16'],
  ])('dayLabel of %i days is %s', (d, label) => expect(dayLabel(at(d, 23, 59), NOW)).toBe(label));

  it.each([
    [0, 'under a minute'],
    [29, 'under a minute'],
    [30, '1 minute'],
    [89, '1 minute'],
    [90, '2 minutes'],
    [5400, '90 minutes'],
  ])('durationLabel(%i) = %s', (s, label) => expect(durationLabel(s)).toBe(label));

  it('times, words and names', () => {
    expect(timeLabel(at(0, 9, 5))).toBe('9:05 AM');
    expect([countWords(''), countWords('  \n '), countWords(' one  two\tthree ')]).toEqual([0, 0, 3]);
    expect(joinNames([])).toBe('');
    expect(joinNames(['A'])).toBe('A');
    expect(joinNames(['A', 'B'])).toBe('A and B');
    expect(joinNames(['A', 'B', 'C'])).toBe('A, B and C');
    expect(joinNames(['A', 'B', 'C', 'D', 'E'])).toBe('A, B and 3 others');
    expect(meetingDetail({ duration_secs: 600, speaker_count: 1 })).toBe('10 minutes');
    expect(meetingDetail({ duration_secs: 600, speaker_count: 3 })).toBe('10 minutes, 3 speakers');
    expect(meetingDetail({ duration_secs: 600, speaker_count: 3, speaker_names: { 0: ' Ann ', 1: 'Bo', 2: 'Ann', 3: '' } })).toBe(
      '10 minutes with Ann and Bo',
    );
  });
});

describe('activity feed', () => {
  it('groups a day of dictations into one row with the summed words', () => {
    const dictations = Array.from({ length: 30 }, (_, i) => ({ time: at(0, 9, i).toISOString(), text: 'two words' }));
    dictations.push({ time: at(-1).toISOString(), text: '   ' });
    dictations.push({ time: 'not a date', text: 'dropped' });
    const groups = buildActivityFeed([], [], dictations, NOW);
    expect(groups.map((g) => g.label)).toEqual(['Today', 'Yesterday']);
    expect(groups[0].items[0]).toMatchObject({ kind: 'dictations', title: '30 dictations', detail: '60 words' });
    expect(groups[0].items[0].at).toEqual(at(0, 9, 29));
    expect(groups[1].items[0]).toMatchObject({ title: '1 dictation', detail: '0 words' });
  });

  it('orders meetings, sessions and days newest first and keeps at most 14 days', () => {
    const meetings = [
      { meeting_id: 'm1', title: '', timestamp: at(0, 10).toISOString(), duration_secs: 1500, speaker_count: 3 },
      { meeting_id: 'future', title: 'Planning', timestamp: at(1, 10).toISOString(), duration_secs: 60 },
      { meeting_id: 'bad', title: 'x', timestamp: 'nope' },
    ];
    const sessions = [
      { id: 's1', created_at: at(0, 11).toISOString(), role: ' ', duration_secs: 59, mode: null },
      { id: 's2', created_at: at(0, 10).toISOString(), role: 'Staff engineer', duration_secs: 1500, mode: 'manager' },
    ];
    const days = Array.from({ length: 20 }, (_, i) => ({ time: at(-i - 1).toISOString(), text: 'a b c d' }));
    const groups = buildActivityFeed(meetings, sessions, days, NOW);
    expect(groups).toHaveLength(14);
    expect(groups[0]).toMatchObject({ label: 'Tomorrow' });
    expect(groups[1].items.map((i) => i.key)).toEqual(['interview-s1', 'meeting-m1', 'interview-s2']);
    expect(groups[1].items.map((i) => [i.title, i.detail])).toEqual([
      ['Interview practice', 'Interview practice, 1 minute'],
      ['Untitled meeting', '25 minutes, 3 speakers'],
      ['Staff engineer', 'Interview practice, hiring manager round, 25 minutes'],
    ]);
    expect(groups[2].label).toBe('Yesterday');
    expect(groups[13].items[0].detail).toBe('4 words');
  });

  it('the dictation figures count today, the rolling week and the streak', () => {
    const e = (d: number, text = 'one two') => ({ time: at(d, 8).toISOString(), text });
    expect(dictationStats([e(-1), e(-2)], NOW)).toMatchObject({ streakDays: 0, today: { count: 0 }, all: { count: 2 }, last7Days: { count: 2 } });
    const s = dictationStats([e(0), e(0, 'a b c d'), e(-1), e(-8)], NOW);
    expect(s).toEqual({
      today: { count: 2, words: 6 },
      last7Days: { count: 3, words: 8 },
      all: { count: 4, words: 10 },
      streakDays: 2,
      averageWords: 3,
    });
    const long = Array.from({ length: 400 }, (_, i) => e(-i));
    expect(dictationStats(long, NOW).streakDays).toBe(365);
  });
});

describe('calendar events', () => {
  const ev = (startMin: number, endMin: number, over: Partial<PageCalendarEvent> = {}): PageCalendarEvent => ({
    id: `e${startMin}`,
    title: 't',
    start: new Date(NOW.getTime() + startMin * 60000).toISOString(),
    end: new Date(NOW.getTime() + endMin * 60000).toISOString(),
    allDay: false,
    ...over,
  });
  it.each([
    ['starts in 30 s', { ...ev(0, 30), start: new Date(NOW.getTime() + 30000).toISOString() }, 'Starts in 1 minute'],
    ['started 10 minutes ago', ev(-10, 20), 'Happening now'],
    ['ended earlier', ev(-120, -60), 'Earlier today'],
    ['in 45 minutes', ev(45, 60), 'Starts in 45 minutes'],
    ['in 3 hours for 45 minutes', ev(180, 225), '45 minutes'],
    ['tomorrow for 30 minutes', ev(24 * 60, 24 * 60 + 30), 'Tomorrow, 30 minutes'],
    ['all day today', { id: 'a', title: 'x', start: '2026-03-11', end: '2026-03-12', allDay: true }, 'Today'],
    ['all day tomorrow', { id: 'b', title: 'x', start: '2026-03-12', end: '2026-03-13', allDay: true }, 'Tomorrow'],
  ])('%s reads %s', (_, e, label) => expect(eventWhenLabel(e as PageCalendarEvent, NOW)).toBe(label));

  it('the Record button goes to the first timed event not yet over', () => {
    const allDay = { id: 'a', title: 'x', start: '2026-03-11', end: '2026-03-12', allDay: true };
    expect(recordableEventId([allDay, ev(-120, -60), ev(30, 60), ev(90, 120)], NOW)).toBe('e30');
    expect(recordableEventId([allDay], NOW)).toBeNull();
  });
});

describe('interview sessions', () => {
  it('normalises rows and keeps their verdicts to the four kinds', () => {
    expect(['strong', 'good', 'weak', 'mixed', 'great', undefined].map(normalizeVerdict)).toEqual([
      'strong', 'good', 'weak', 'mixed', 'mixed', 'mixed',
    ]);
    const row = normalizeInterviewSession(
      { id: 7, started_at: '2026-03-01T10:00:00Z', score: '80', analysis: { score: 71, transcript: [{ s: 1 }], summary: 'ok' }, mode: 'technical' },
      () => NOW,
    );
    expect(row).toMatchObject({ id: '7', user_id: '', created_at: '2026-03-01T10:00:00Z', score: 0, verdict: 'mixed', summary: '', mode: 'technical' });
    expect(row.analysis).toMatchObject({ score: 71, summary: 'ok', per_question: [] });
    expect(row.transcript).toEqual([{ s: 1 }]);
    expect(normalizeInterviewSession({}, () => NOW).created_at).toBe(NOW.toISOString());
  });

  it('scores: average, trend oldest first and improving', () => {
    expect(interviewScoreStats([{ score: 50 }])).toEqual({ count: 1, avgScore: 50, trend: [50], improving: false });
    const newestFirst = [75, 72, 70, 61, 62, 60].map((score) => ({ score }));
    const s = interviewScoreStats(newestFirst);
    expect(s.trend).toEqual([60, 62, 61, 70, 72, 75]);
    expect(s.improving).toBe(true);
    expect(s.avgScore).toBe(67);
    expect(interviewScoreStats([])).toEqual({ count: 0, avgScore: 0, trend: [], improving: false });
  });
});

describe('meeting recorder store', async () => {
  const store = await import('../../src/main/meetingRecorderStore');
  it('keeps a start and an open until the meetings screen registers, then hands them over', () => {
    const seen: string[] = [];
    store.requestMeetingStart();
    store.requestMeetingOpen('m1');
    store.requestMeetingOpen('m2');
    store.requestMeetingStop(); // never kept
    const hooks = { start: () => seen.push('start'), stop: () => seen.push('stop'), open: (id: string) => seen.push(`open ${id}`) };
    const unregister = store.registerMeetingRecorderHooks(hooks);
    expect(seen).toEqual(['start', 'open m2']);
    store.requestMeetingStop();
    expect(seen.at(-1)).toBe('stop');
    const other = store.registerMeetingRecorderHooks({ ...hooks });
    unregister(); // no longer the installed hooks: nothing removed
    store.requestMeetingStart();
    expect(seen.at(-1)).toBe('start');
    other();
    store.requestMeetingStop();
    expect(seen).toHaveLength(4);
  });

  it('publishes a new record on each change, with the capture start time', () => {
    let calls = 0;
    const off = store.subscribeMeetingRecorder(() => (calls += 1));
    store.setMeetingRecorderState('capturing', () => 1234);
    store.setMeetingRecorderState('capturing', () => 9999);
    expect(store.meetingRecorderRecord()).toEqual({ state: 'capturing', startedAt: 1234 });
    store.setMeetingRecorderState('idle');
    expect(store.meetingRecorderRecord()).toEqual({ state: 'idle', startedAt: null });
    expect(calls).toBe(2);
    off();
  });
});
