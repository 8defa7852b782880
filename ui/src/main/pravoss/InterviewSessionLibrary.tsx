// The stored practice sessions under the setup form: a score summary, the
// trend of recent scores and the sessions grouped by day. It also owns
// opening one: an identifier it does not know yet (a session just stored)
// makes it load the list again before the recap shows.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { FONT_SANS, palette } from '../../theme';
import { columnStyle, ellipsisStyle, iconTileStyle, mutedTextStyle, rowButtonStyle, screenStyle, sectionLabelStyle, type Style } from '../../ui';
import { dayGroups, parseTime, timeLabel } from '../dayWords';
import { Icon, iconPaths } from '../frame/shared';
import { durationLabel } from '../home/feed';
import {
  deleteInterviewSession,
  interviewScoreStats,
  listInterviewSessions,
  updateInterviewSessionNotes,
  type InterviewSessionRow,
} from '../home/interviewSessions';
import { InterviewRecap, VerdictDot, verdictWord } from './InterviewRecap';
import { questionsLabel, summaryLine, trendBars, trendLabel, TREND_HEIGHT } from './model';

/** The row operations on the hosted table; the signed-in page's by default. */
export interface SessionStore {
  list: () => Promise<InterviewSessionRow[]>;
  updateNotes: (id: string, notes: string) => Promise<boolean>;
  remove: (id: string) => Promise<boolean>;
}

export const hostedSessionStore: SessionStore = {
  list: () => listInterviewSessions(),
  updateNotes: (id, notes) => updateInterviewSessionNotes(id, notes),
  remove: (id) => deleteInterviewSession(id),
};

export interface InterviewSessionLibraryProps {
  openId: string | null;
  setOpenId: (id: string | null) => void;
  children?: ComponentChildren;
  store?: SessionStore;
}

const rowStyle: Style = { ...rowButtonStyle, gap: 12 };
const groupLabelStyle: Style = { ...sectionLabelStyle, margin: '10px 0 2px' };

export function InterviewSessionLibrary({ openId, setOpenId, children, store = hostedSessionStore }: InterviewSessionLibraryProps) {
  const [sessions, setSessions] = useState<InterviewSessionRow[]>([]);
  const [loading, setLoading] = useState(true);
  const reloadingFor = useRef<string | null>(null);
  const openIdRef = useRef(openId);
  openIdRef.current = openId;

  useEffect(() => {
    let live = true;
    store.list().then(
      (list) => {
        if (live) setSessions(list);
      },
      () => undefined,
    ).finally(() => {
      if (live) setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const known = openId !== null && sessions.some((s) => s.id === openId);

  // Back from a recap: its buttons are gone, so the focus goes to the title
  // of the list view (a heading of the content above the list that takes it).
  const listView = useRef<HTMLDivElement>(null);
  const wasOpen = useRef(openId !== null);
  useEffect(() => {
    const closed = wasOpen.current && openId === null;
    wasOpen.current = openId !== null;
    if (closed) listView.current?.querySelector<HTMLElement>('h1[tabindex="-1"]')?.focus();
  }, [openId]);

  useEffect(() => {
    if (openId === null || known || loading || reloadingFor.current === openId) return;
    const wanted = openId;
    reloadingFor.current = wanted;
    const settle = (list: InterviewSessionRow[] | null) => {
      if (reloadingFor.current !== wanted) return;
      reloadingFor.current = null;
      // Only while the screen still waits for this identifier.
      if (openIdRef.current !== wanted) return;
      if (list) setSessions(list);
      if (!list || !list.some((s) => s.id === wanted)) setOpenId(null);
    };
    store.list().then(settle, () => settle(null));
  }, [openId, known, loading]);

  if (openId !== null) {
    const session = sessions.find((s) => s.id === openId);
    if (!session) {
      return (
        <div style={screenStyle}>
          <div style={columnStyle}>
            <p style={mutedTextStyle}>Opening the recap…</p>
          </div>
        </div>
      );
    }
    return (
      <InterviewRecap
        key={session.id}
        session={session}
        onBack={() => setOpenId(null)}
        saveNotes={store.updateNotes}
        onDelete={async () => {
          const ok = await store.remove(session.id);
          if (ok) {
            setSessions((list) => list.filter((s) => s.id !== session.id));
            setOpenId(null);
          }
          return ok;
        }}
      />
    );
  }

  return (
    <div style={screenStyle}>
      <div ref={listView} class="qbk-stagger" style={columnStyle}>
        {children}
        <SessionList sessions={sessions} loading={loading} onOpen={setOpenId} />
      </div>
    </div>
  );
}

function SessionList({ sessions, loading, onOpen }: { sessions: InterviewSessionRow[]; loading: boolean; onOpen: (id: string) => void }) {
  if (loading) return <p style={mutedTextStyle}>Loading your sessions…</p>;
  if (sessions.length === 0) return <p style={mutedTextStyle}>No sessions yet. Your first recap appears here when you end an interview.</p>;
  const stats = interviewScoreStats(sessions);
  const now = new Date();
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style={{ display: 'flex', alignItems: 'flex-end', justifyContent: 'space-between', gap: 12, flexWrap: 'wrap' }}>
        <p style={{ ...mutedTextStyle, margin: 0 }}>{summaryLine(stats)}</p>
        {stats.trend.length > 1 && <TrendChart trend={stats.trend} />}
      </div>
      {dayGroups(sessions, (s) => s.created_at, now).map((g, gi) => (
        <div key={`${gi}-${g.label}`} style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <h3 style={groupLabelStyle}>{g.label}</h3>
          {g.items.map((s) => (
            <SessionRow key={s.id} session={s} onOpen={() => onOpen(s.id)} />
          ))}
        </div>
      ))}
    </section>
  );
}

function TrendChart({ trend }: { trend: number[] }) {
  const bars = trendBars(trend);
  return (
    <div role="img" aria-label={trendLabel(trend)} style={{ display: 'flex', alignItems: 'flex-end', gap: 3, height: TREND_HEIGHT }}>
      {bars.map((h, i) => (
        <span
          key={i}
          title={String(trend[i])}
          style={{ width: 6, height: h, borderRadius: 2, background: i === bars.length - 1 ? palette.ink : palette.control, display: 'block' }}
        />
      ))}
    </div>
  );
}

function SessionRow({ session, onOpen }: { session: InterviewSessionRow; onOpen: () => void }) {
  const created = parseTime(session.created_at);
  return (
    <button type="button" class="qbk-row" style={rowStyle} onClick={onOpen}>
      <span class="qbk-tile" style={iconTileStyle}>
        <Icon>{iconPaths.interviews}</Icon>
      </span>
      <span style={{ display: 'flex', flexDirection: 'column', flex: '1 1 auto', minWidth: 0 }}>
        <span style={{ ...ellipsisStyle, fontSize: 15 }}>{session.role || 'Interview session'}</span>
        <span style={mutedTextStyle}>
          {questionsLabel(session.question_count)}, {durationLabel(session.duration_secs)}
        </span>
      </span>
      <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontFamily: FONT_SANS, fontSize: 13, color: palette.ink2, flexShrink: 0 }}>
        <VerdictDot value={session.verdict} />
        {verdictWord(session.verdict)}, {session.score}
      </span>
      <span style={{ width: 64, flexShrink: 0, textAlign: 'right', fontVariantNumeric: 'tabular-nums', ...mutedTextStyle }}>{created ? timeLabel(created) : ''}</span>
    </button>
  );
}
