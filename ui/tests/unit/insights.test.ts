import { describe, expect, it } from 'vitest';
import type { GryftEventRow } from '../../src/gryft/gryftEvents';
import { countWords } from '../../src/main/dayWords';
import { dictationStats } from '../../src/main/insights/dictationStats';
import {
  buildHistory,
  buildWeekSummary,
  busiestHour,
  clarityWord,
  countText,
  leadLine,
  meetingAggregate,
  interviewAggregate,
  timeSavedText,
  topFillers,
  trendGeometry,
  trendSeries,
  weekLabel,
} from '../../src/main/insights/model';

const ev = (module: string, occurred_at: string, metrics: Record<string, unknown>, duration_sec = 0): GryftEventRow => ({
  id: occurred_at,
  module,
  event_type: module === 'pravoss' ? 'interview_session' : 'meeting',
  occurred_at,
  duration_sec,
  metrics,
  source_ref: occurred_at,
});

describe('formatting', () => {
  it.each([
    [29, 'under a minute'],
    [375, '6 min'],
    [3600, '1h'],
    [3900, '1h 5m'],
    [7200, '2h'],
    [3569, '59 min'],
  ])('time saved %d s reads %s', (s, text) => expect(timeSavedText(s)).toBe(text));

  it.each([
    [undefined, 'None yet'],
    [[], 'None yet'],
    [Array(24).fill(0), 'None yet'],
    [Object.assign(Array(24).fill(0), { 9: 3, 14: 3 }), '9 AM'],
    [Object.assign(Array(24).fill(0), { 0: 1 }), '12 AM'],
    [Object.assign(Array(24).fill(0), { 12: 1 }), '12 PM'],
    [Object.assign(Array(24).fill(0), { 13: 2, 2: 1 }), '1 PM'],
  ])('busiest hour of %j is %s', (hourly, text) => expect(busiestHour(hourly as number[] | undefined)).toBe(text));

  it('counts, week labels, top fillers and clarity words', () => {
    expect(countText(1, 'word', 'words')).toBe('1 word');
    expect(countText(1234, 'word', 'words')).toBe('1,234 words');
    expect(countText(0, 'word', 'words')).toBe('0 words');
    expect(weekLabel('2026-03-02')).toBe('Mar 2');
    expect(topFillers({ basically: 1, like: 4, uh: 4, um: 9 })).toBe('"um" (9), "like" (4), "uh" (4)');
    expect(topFillers({})).toBe('');
    expect([69.6, 70, 50, 49.9].map(clarityWord)).toEqual(['moderate', 'clear', 'moderate', 'complex']);
    expect(Math.round(69.6)).toBe(70);
  });

  it('lead line of a week of 300 words in 5 dictations', () => {
    const m = { total_words: 300, total_sessions: 5, total_duration_seconds: 75, time_saved_seconds: 375, avg_wpm: 240 };
    expect(leadLine(buildWeekSummary('2026-03-02', m, []))).toBe(
      'This week you spoke 300 words in 1 minute of dictation and meetings. Dictating instead of typing saved you about 6 min.',
    );
    expect(leadLine(buildWeekSummary('2026-03-02', { ...m, time_saved_seconds: 29 }, []))).toBe(
      'This week you spoke 300 words in 1 minute of dictation and meetings.',
    );
    expect(leadLine(buildWeekSummary('2026-03-02', {}, []))).toBe(
      'Nothing recorded yet this week. Dictate or record a meeting and the numbers appear here.',
    );
  });
});

describe('aggregates', () => {
  it('meetings: silent ones add their length and nothing else; bad numbers read as 0', () => {
    const a = meetingAggregate([
      ev('quorvel', '2026-03-02T10:00:00Z', {
        total_duration_sec: 600.4,
        owner_word_count: 200,
        talk_time_ratio: 0.5,
        monologue_max_sec: 30,
        speaker_identity: 'inferred',
        interruption_count: 2,
        questions_asked_of_you: 1,
        speech_intelligence: { filler_words: { total: 6, rate_per_100: 3 } },
      }),
      ev('quorvel', '2026-03-03T10:00:00Z', { owner_word_count: 100, talk_time_ratio: 0.25, monologue_max_sec: 'x' }, 300),
      ev('quorvel', '2026-03-04T10:00:00Z', { owner_silent: true, owner_word_count: 999, talk_time_ratio: 1 }, 120),
      ev('pravoss', '2026-03-04T11:00:00Z', { turns_count: 3 }),
    ]);
    expect(a).toEqual({
      meetings: 3,
      total_duration_sec: 1020,
      silent_meetings: 1,
      inferred_meetings: 1,
      total_owner_words: 300,
      avg_talk_time_ratio: 0.375,
      avg_monologue_max_sec: 15,
      avg_filler_rate_per_100: 3,
      total_filler_count: 6,
      total_interruptions: 2,
      total_questions_asked_of_you: 1,
    });
    expect(meetingAggregate([ev('pravoss', '2026-03-04T11:00:00Z', {})])).toBeNull();
  });

  it('interviews and the roll-up', () => {
    const events = [
      ev('pravoss', '2026-03-02T10:00:00Z', { turns_count: 3, session_duration_ms: 61_500, avg_ttft_ms: 800, avg_answer_duration_ms: 4000, avg_answer_word_count: 50, total_coaching_words: 150 }),
      ev('pravoss', '2026-03-03T10:00:00Z', { turns_count: 4, session_duration_ms: 60_000, avg_ttft_ms: 901, avg_answer_duration_ms: 5001, avg_answer_word_count: 61, total_coaching_words: 244 }),
      ev('quorvel', '2026-03-03T12:00:00Z', { owner_word_count: 100, total_duration_sec: 540, speech_intelligence: { filler_words: { total: 5, rate_per_100: 5 } } }),
    ];
    expect(interviewAggregate(events)).toEqual({
      sessions: 2,
      total_turns: 7,
      total_session_duration_sec: 122,
      avg_ttft_ms: 851,
      avg_answer_duration_ms: 4501,
      avg_answer_words: 56,
      avg_questions_per_session: 3.5,
      total_coaching_words: 394,
    });
    const s = buildWeekSummary(
      '2026-03-02',
      { total_words: 310, total_duration_seconds: 60, speech_intelligence: { vocabulary: { total_words: 300 }, filler_words: { total: 3 } } },
      events,
    );
    expect(s.rollup).toEqual({ total_spoken_words: 400, unified_filler_rate_per_100: 2, communication_minutes_total: 10 });
  });

  it('history weeks take the events of their UTC Monday', () => {
    const weeks = [
      { week_start: '2026-02-23', metrics: { total_words: 10, speech_intelligence: { filler_words: { rate_per_100: 4 } } } },
      { week_start: '2026-03-02', metrics: { total_words: 0 } },
    ];
    const h = buildHistory(weeks, [
      ev('quorvel', '2026-03-01T23:59:59Z', { owner_word_count: 10, speech_intelligence: { filler_words: { rate_per_100: 2 } } }),
      ev('quorvel', '2026-03-02T00:00:00Z', { owner_word_count: 0 }),
    ]);
    expect(h.map((w) => w.quorvel?.meetings)).toEqual([1, 1]);
    expect(trendSeries(h)).toEqual([
      { name: 'Dictation', values: [4, null] },
      { name: 'Meetings', values: [2, null] },
    ]);
  });
});

describe('trend chart geometry', () => {
  it('scale, grid labels and the spread of weeks', () => {
    const g = trendGeometry([{ name: 'Dictation', values: [2, null, 10] }], 3, 600)!;
    expect(g.top).toBeCloseTo(11.5);
    expect(g.grid.map((l) => l.label)).toEqual(['0.0', '5.8', '12']);
    expect([g.x(0), g.x(1), g.x(2)]).toEqual([48, 316, 584]);
    expect(g.pieces([2, null, 10]).map((p) => p.length)).toEqual([1, 1]);
    const one = trendGeometry([{ name: 'Dictation', values: [0.2] }], 1, 600)!;
    expect(one.top).toBe(1);
    expect(one.x(0)).toBe(48);
    expect(trendGeometry([{ name: 'Dictation', values: [null, null] }], 2, 600)).toBeNull();
  });
});

describe('dictation statistics', () => {
  it('today, seven days, all, streak and average over local days', () => {
    const now = new Date(2026, 2, 4, 15, 0);
    const at = (d: number, h: number) => new Date(2026, 2, d, h).toISOString();
    const s = dictationStats(
      [
        { time: at(4, 9), text: 'one two three' },
        { time: at(3, 23), text: 'four five' },
        { time: at(2, 1), text: ' six ' },
        { time: at(1, 12), text: '' },
        { time: at(20, 12).replace('2026-03', '2026-01'), text: 'old one two three four five six seven' },
        { time: 'yesterday', text: 'never counted' },
      ],
      now,
    );
    expect(s.today).toEqual({ count: 1, words: 3 });
    expect(s.last7Days).toEqual({ count: 4, words: 6 });
    expect(s.all).toEqual({ count: 5, words: 14 });
    expect(s.streakDays).toBe(4);
    expect(s.averageWords).toBe(3);
    expect(dictationStats([{ time: at(3, 9), text: 'a' }], now).streakDays).toBe(0);
    expect(countWords(' a  b\u00a0c ')).toBe(3);
  });
});
