// The usage-insights view: this week's dictation record from the native side,
// meetings and interviews from the hosted usage-insight events, the filler
// trend of eight weeks, and figures of the whole local dictation history.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { palette } from '../../theme';
import {
  columnStyle,
  errorBannerStyle,
  hostedClient,
  mutedTextStyle,
  pageTitleStyle,
  pillButtonStyle,
  screenStyle,
  type Style,
} from '../../ui';
import { fetchGryftEventsForRange, gryftWeekStartUtc, type GryftEventRow } from '../../gryft/gryftEvents';
import { openExternal, siteUrl } from '../external';
import { TitledSection } from '../frame/shared';
import { dictationStats } from '../insights/dictationStats';
import {
  buildHistory,
  buildWeekSummary,
  busiestHour,
  clarityWord,
  countText,
  grouped,
  leadLine,
  num,
  timeSavedText,
  topFillers,
  weekLabel,
  type GryftMetrics,
  type GryftWeek,
  type WeekSummary,
} from '../insights/model';
import { TrendChart } from '../insights/TrendChart';
import '../insights/insights.css';
import type { InsightsProps } from './props';

const RELOAD_AFTER_MS = 20_000;
const WEEK_MS = 7 * 86_400_000;
const FAILED = "This week's numbers could not be worked out.";

const rowStyle: Style = { display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', gap: 16, padding: '11px 0' };
const rowLineStyle: Style = { ...rowStyle, borderTop: `1px solid ${palette.line}` };
const valueStyle: Style = { fontSize: 15, fontWeight: 600, whiteSpace: 'nowrap', fontVariantNumeric: 'tabular-nums', color: palette.ink };
const noteStyle: Style = { ...mutedTextStyle, marginTop: 2 };
const emptyStyle: Style = { color: palette.ink3, fontSize: 14, margin: 0 };

interface Row {
  label: string;
  value: string;
  note?: string;
}

function StatRows({ rows }: { rows: Row[] }) {
  return (
    <div data-rows>
      {rows.map((r, i) => (
        <div key={r.label} style={i === 0 ? rowStyle : rowLineStyle} data-row={r.label}>
          <div>
            <div style={{ fontSize: 14, color: palette.ink }}>{r.label}</div>
            {r.note ? <div style={noteStyle}>{r.note}</div> : null}
          </div>
          <div style={valueStyle}>{r.value}</div>
        </div>
      ))}
    </div>
  );
}

const longDay = new Intl.DateTimeFormat('en-US', { weekday: 'long' });
const shortDay = new Intl.DateTimeFormat('en-US', { weekday: 'short' });
const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

function DailyChart({ daily }: { daily: { date: string; words: number }[] }) {
  const highest = Math.max(1, ...daily.map((d) => num(d.words)));
  const today = new Date();
  const localDate = (s: string) => {
    const [y, m, d] = s.split('-').map(Number);
    return new Date(y, m - 1, d);
  };
  const label = `Words dictated each day. ${daily
    .map((d) => `${longDay.format(localDate(d.date))} ${countText(num(d.words), 'word', 'words')}`)
    .join(', ')}.`;
  return (
    <div role="img" aria-label={label} style={{ display: 'flex', alignItems: 'flex-end', gap: 10, height: 132 }}>
      {daily.map((d) => {
        const date = localDate(d.date);
        const isToday = date.toDateString() === today.toDateString();
        const colour = isToday ? palette.ink : palette.ink3;
        return (
          <div
            key={d.date}
            title={`${longDay.format(date)}, ${monthDay.format(date)}: ${countText(num(d.words), 'word', 'words')}`}
            style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'flex-end', gap: 4, color: colour }}
          >
            <span style={{ fontSize: 12, minHeight: 16 }}>{num(d.words) ? grouped(num(d.words)) : ''}</span>
            <span
              style={{
                width: '100%',
                maxWidth: 44,
                height: Math.max(2, Math.round((num(d.words) / highest) * 84)),
                background: colour,
                borderRadius: '6px 6px 0 0',
              }}
            />
            <span style={{ fontSize: 12 }}>{shortDay.format(date)}</span>
          </div>
        );
      })}
    </div>
  );
}

function WeeklyPart({
  summary,
  remoteFailed,
  history,
}: {
  summary: WeekSummary;
  remoteFailed: boolean;
  history: WeekSummary[] | null;
}) {
  const m: GryftMetrics = summary.nolt;
  const si = m.speech_intelligence;
  const q = summary.quorvel;
  const p = summary.pravoss;
  const fillers = si?.filler_words;
  const top = topFillers(fillers?.breakdown);
  const ease = num(si?.clarity?.flesch_reading_ease);
  const open = () => {
    openExternal(siteUrl('/gryft')).catch((e) => console.warn('[gryft] could not open the web page:', errorText(e)));
  };
  return (
    <>
      <p style={{ fontSize: 16, lineHeight: 1.5, margin: 0, color: palette.ink }} data-lead>
        {leadLine(summary)}
      </p>
      <p style={{ ...mutedTextStyle, margin: 0 }} data-week>
        {`Week of ${weekLabel(summary.week_start)}.`}
        {remoteFailed ? ' Meetings and interviews could not be loaded, so this shows dictation only.' : ''}
      </p>
      {m.daily && m.daily.length > 0 && num(m.total_words) > 0 ? (
        <TitledSection title="Words dictated each day">
          <DailyChart daily={m.daily} />
        </TitledSection>
      ) : null}
      <TitledSection title="Dictation this week">
        <StatRows
          rows={[
            { label: 'Words', value: grouped(num(m.total_words)), note: 'Everything you dictated since Monday.' },
            { label: 'Dictations', value: grouped(num(m.total_sessions)), note: 'Each press and release of the dictation key is one.' },
            { label: 'Time saved', value: timeSavedText(num(m.time_saved_seconds)), note: 'Compared with typing the same words at 40 words a minute.' },
            { label: 'Speaking pace', value: `${grouped(Math.round(num(m.avg_wpm)))} words a minute`, note: 'Estimated from about 15 seconds per dictation.' },
            { label: 'Average length', value: countText(Math.round(num(m.avg_words_per_session)), 'word', 'words'), note: 'Words in a typical dictation this week.' },
            { label: 'Busiest hour', value: busiestHour(m.hourly_sessions), note: 'The hour of the day you dictate most.' },
          ]}
        />
      </TitledSection>
      <TitledSection title="How you spoke">
        {!si ? (
          <p style={emptyStyle}>There is not enough dictation this week to measure how you spoke.</p>
        ) : (
          <StatRows
            rows={[
              {
                label: 'Filler words',
                value: `${num(fillers?.rate_per_100).toFixed(1)} per 100 words`,
                note: `${countText(num(fillers?.total), 'filler word', 'filler words')} in your dictation${top ? `, mostly ${top}` : ''}. Under 3 per 100 is clean; over 5 is worth working on.`,
              },
              ...(summary.rollup
                ? [
                    {
                      label: 'Filler words, meetings included',
                      value: `${summary.rollup.unified_filler_rate_per_100.toFixed(1)} per 100 words`,
                      note: 'Dictation and meetings together, weighted by how much you said in each.',
                    },
                  ]
                : []),
              {
                label: 'Clarity',
                value: `${Math.round(ease)}, ${clarityWord(ease)}`,
                note: 'Reading ease of what you dictated. 70 and above is easy to follow, 50 to 69 is moderate, below 50 is hard going.',
              },
              {
                label: 'Vocabulary',
                value: `${Math.round(num(si.vocabulary?.richness) * 100)}%`,
                note: `${grouped(num(si.vocabulary?.unique_words))} different words out of ${grouped(num(si.vocabulary?.total_words))}.`,
              },
              {
                label: 'Tidied by AI',
                value: `${Math.round(num(si.post_processing?.processing_rate) * 100)}%`,
                note: `${grouped(num(si.post_processing?.processed_entries))} of ${countText(num(si.post_processing?.total_entries), 'dictation', 'dictations')} used a tidy-up style.`,
              },
            ]}
          />
        )}
      </TitledSection>
      <TitledSection title="Filler words over eight weeks">
        {history && history.length > 0 ? (
          <TrendChart history={history} caption="per 100 words" />
        ) : (
          <p style={emptyStyle}>The trend appears once you have two weeks of dictation.</p>
        )}
      </TitledSection>
      <TitledSection title="Meetings this week">
        {!q ? (
          <p style={emptyStyle}>Record a meeting this week to see how you spoke in it.</p>
        ) : (
          <StatRows
            rows={[
              { label: 'Meetings recorded', value: grouped(q.meetings) },
              {
                label: 'Your share of the talking',
                value: `${Math.round(q.avg_talk_time_ratio * 100)}%`,
                note: "Averaged across this week's meetings. 50% means you did half the talking.",
              },
              {
                label: 'Longest turn',
                value: countText(Math.round(q.avg_monologue_max_sec), 'second', 'seconds'),
                note: 'Your longest stretch without anyone else speaking, averaged per meeting.',
              },
              { label: 'Filler words', value: `${q.avg_filler_rate_per_100.toFixed(1)} per 100 words`, note: 'Counted only in what you said.' },
              {
                label: 'Interruptions',
                value: grouped(q.total_interruptions),
                note: 'Times someone started speaking before the previous speaker had finished.',
              },
              {
                label: 'Questions put to you',
                value: grouped(q.total_questions_asked_of_you),
                note: 'An estimate, from questions asked while you were not speaking.',
              },
            ]}
          />
        )}
      </TitledSection>
      <TitledSection title="Interviews this week">
        {!p ? (
          <p style={emptyStyle}>Run an interview session this week to see its numbers.</p>
        ) : (
          <StatRows
            rows={[
              { label: 'Sessions', value: grouped(p.sessions) },
              { label: 'Questions', value: grouped(p.total_turns), note: `${p.avg_questions_per_session} per session on average.` },
              { label: 'Coach response time', value: `${grouped(p.avg_ttft_ms)} ms`, note: 'How quickly the coach began responding after a question.' },
              { label: 'Coaching per question', value: countText(p.avg_answer_words, 'word', 'words'), note: 'The average length of a coaching reply.' },
              { label: 'Coaching in total', value: countText(p.total_coaching_words, 'word', 'words') },
            ]}
          />
        )}
      </TitledSection>
      <div>
        <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={open}>
          See full analytics on the web
        </button>
      </div>
    </>
  );
}

export function Insights({ dictations, isActive = true }: InsightsProps) {
  const [summary, setSummary] = useState<WeekSummary | null>(null);
  const [history, setHistory] = useState<WeekSummary[] | null>(null);
  const [remoteFailed, setRemoteFailed] = useState(false);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const lastLoad = useRef(0);
  const generation = useRef(0);

  useEffect(() => {
    if (!isActive) return;
    if (summary && Date.now() - lastLoad.current < RELOAD_AFTER_MS) return;
    const mine = ++generation.current;
    let live = true;
    // Answers of a load whose view has been left (or unmounted) are dropped.
    const current = () => live && generation.current === mine;
    lastLoad.current = Date.now();
    (async () => {
      let snapshot: GryftWeek;
      try {
        snapshot = await command('compute_gryft_snapshot');
        if (!current()) return;
        setLoading(false);
        const { data } = await hostedClient.auth.getSession();
        const userId = data.session?.user?.id;
        if (userId) {
          // The row's answer is not examined: a failed upsert shows nothing.
          void hostedClient
            .from('gryft_snapshots')
            .upsert(
              { user_id: userId, week_start: snapshot.week_start, source: 'nolt', metrics: snapshot.metrics },
              { onConflict: 'user_id,week_start,source' },
            )
            .then(
              () => undefined,
              () => undefined,
            );
        }
      } catch (e) {
        if (!current()) return;
        setError(e instanceof Error && e.message ? e.message : FAILED);
        setLoading(false);
        return;
      }
      const from = gryftWeekStartUtc(new Date());
      const to = new Date(from.getTime() + WEEK_MS);
      try {
        const events = await fetchGryftEventsForRange(from.toISOString(), to.toISOString());
        if (!current()) return;
        setSummary(buildWeekSummary(snapshot.week_start, snapshot.metrics, events));
        setRemoteFailed(false);
      } catch {
        console.warn('[gryft] remote fetch failed — rendering nolt only');
        if (!current()) return;
        setSummary(buildWeekSummary(snapshot.week_start, snapshot.metrics, []));
        setRemoteFailed(true);
      }
      // A later success clears the failure of an earlier load.
      setError(null);
      try {
        const [weeks, events] = await Promise.all([
          command('get_gryft_history', { weeks: 8 }).catch(() => []),
          fetchGryftEventsForRange(new Date(from.getTime() - 49 * 86_400_000).toISOString(), to.toISOString()).catch(
            () => [] as GryftEventRow[],
          ),
        ]);
        if (!current()) return;
        if (weeks.length > 0) setHistory(buildHistory(weeks, events));
      } catch (e) {
        console.warn('[gryft] history fetch failed:', errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [isActive]);

  const stats = useMemo(() => dictationStats(dictations ?? []), [dictations]);
  const words = (n: number) => countText(n, 'word', 'words');

  return (
    <div style={screenStyle}>
      <div class="qbk-fade" style={{ ...columnStyle, gap: 24 }}>
        <h1 style={pageTitleStyle}>Insights</h1>
        {loading ? (
          <p style={emptyStyle}>Working out this week's numbers…</p>
        ) : error ? (
          <div role="alert" style={errorBannerStyle} data-error>
            {error}
          </div>
        ) : summary ? (
          <WeeklyPart summary={summary} remoteFailed={remoteFailed} history={history} />
        ) : null}
        <TitledSection title="Your dictation">
          {stats.all.count === 0 ? (
            <p style={emptyStyle}>Nothing dictated yet. Your numbers appear here once you start.</p>
          ) : (
            <StatRows
              rows={[
                { label: 'Today', value: grouped(stats.today.count), note: words(stats.today.words) },
                { label: 'Last 7 days', value: grouped(stats.last7Days.count), note: words(stats.last7Days.words) },
                { label: 'All saved dictations', value: grouped(stats.all.count), note: words(stats.all.words) },
                { label: 'Streak', value: countText(stats.streakDays, 'day', 'days'), note: 'Days in a row, up to today, with at least one dictation.' },
                { label: 'Average length', value: words(stats.averageWords), note: 'Words in a typical dictation.' },
              ]}
            />
          )}
        </TitledSection>
      </div>
    </div>
  );
}
