// The start view: "Coming up" with the calendar card, and the activity feed
// of meetings, interview practice and each day's dictations, grouped by day.
// Every visit mounts it anew, so the calendar and the feed reload each time.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { FONT_SERIF, palette } from '../../theme';
import {
  cardStyle,
  columnStyle,
  ellipsisStyle,
  iconTileStyle,
  pageTitleStyle,
  pillButtonStyle,
  rowButtonStyle,
  screenStyle,
  sectionLabelStyle,
  type Style,
} from '../../ui';
import type { ViewId } from '../appState';
import { Icon, iconPaths, KeyCaps } from '../frame/shared';
import {
  buildActivityFeed,
  eventWhenLabel,
  recordableEventId,
  timeLabel,
  type FeedKind,
  type FeedMeeting,
  type PageCalendarEvent,
} from '../home/feed';
import { listInterviewSessions, type InterviewSessionRow } from '../home/interviewSessions';
import { requestMeetingOpen, requestMeetingStart, useMeetingRecorder } from '../meetingRecorderStore';
import type { HomeScreenProps } from './props';

export const RECONNECT_TEXT = 'Google ended the previous connection. Connect again to see your meetings.';
const LOST_CONNECTION = ['reconnect required', 'not connected', 'invalid_grant'];

const kindView: Record<FeedKind, ViewId> = { meeting: 'quorvel', interview: 'pravoss', dictations: 'nolt' };
const kindIcon: Record<FeedKind, keyof typeof iconPaths> = { meeting: 'meetings', interview: 'interviews', dictations: 'dictation' };

interface CalendarState {
  connected: boolean | null;
  events: PageCalendarEvent[];
  loading: boolean;
  connecting: boolean;
  error: string | null;
}

function toPageEvent(raw: Record<string, unknown>): PageCalendarEvent {
  return {
    id: String(raw.id ?? ''),
    title: String(raw.title ?? ''),
    start: String(raw.start ?? ''),
    end: String(raw.end ?? ''),
    allDay: raw.all_day === true,
    hangoutLink: typeof raw.hangout_link === 'string' ? raw.hangout_link : undefined,
    location: typeof raw.location === 'string' ? raw.location : undefined,
  };
}

/** The calendar card's state and operations; late answers after unmount are dropped. */
function useCalendar() {
  const [cal, setCal] = useState<CalendarState>({ connected: null, events: [], loading: false, connecting: false, error: null });
  const alive = useRef(true);
  const update = (change: Partial<CalendarState>) => alive.current && setCal((c) => ({ ...c, ...change }));

  const refresh = async () => {
    update({ loading: true, error: null });
    try {
      const list = (await command('fetch_calendar_events', { maxResults: 10 })) as unknown as Record<string, unknown>[];
      update({ events: (list ?? []).map(toPageEvent) });
    } catch (e) {
      const text = errorText(e);
      if (LOST_CONNECTION.some((t) => text.includes(t))) update({ connected: false, events: [], error: RECONNECT_TEXT });
      else update({ error: text });
    } finally {
      update({ loading: false });
    }
  };

  useEffect(() => {
    alive.current = true;
    command('calendar_connection_status').then(
      (s) => {
        const connected = s?.connected === true;
        update({ connected });
        if (connected) void refresh();
      },
      () => update({ connected: false }),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const connect = async () => {
    update({ connecting: true, error: null });
    try {
      await command('connect_calendar');
      update({ connected: true });
      await refresh();
    } catch (e) {
      update({ error: errorText(e) });
    } finally {
      update({ connecting: false });
    }
  };

  const disconnect = async () => {
    try {
      await command('disconnect_calendar');
      update({ connected: false, events: [] });
    } catch {
      const s = await command('calendar_connection_status').catch(() => null);
      update({ connected: s?.connected === true });
    }
  };

  return { cal, connect, disconnect };
}

const frameStyle = (dashed: boolean): Style => ({
  flex: '1 1 320px',
  minWidth: 0,
  border: `1px ${dashed ? 'dashed' : 'solid'} ${palette.line2}`,
  borderRadius: 14,
  background: palette.paper,
  padding: 12,
});
const statusBlock: Style = {
  minHeight: 112,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 6,
  textAlign: 'center',
};
const errorStyle: Style = { color: palette.dangerInk, fontSize: 13, margin: 0 };
const mutedStyle: Style = { color: palette.ink3, fontSize: 13, margin: 0 };
const dotStyle: Style = { width: 8, height: 8, borderRadius: '50%', background: palette.lime, flexShrink: 0 };

function CalendarCard({ idle, onRecord }: { idle: boolean; onRecord: () => void }) {
  const { cal, connect, disconnect } = useCalendar();
  const now = new Date();
  const shown = cal.events.slice(0, 4);
  const recordable = recordableEventId(shown, now);

  let content;
  if (cal.connected === null || (cal.loading && cal.events.length === 0)) {
    content = (
      <div style={statusBlock} data-calendar="checking">
        <p style={mutedStyle}>Checking your calendar…</p>
      </div>
    );
  } else if (!cal.connected) {
    content = (
      <div style={statusBlock} data-calendar="not-connected">
        <span style={{ color: palette.ink3 }}>
          <Icon size={20}>{iconPaths.calendar}</Icon>
        </span>
        <strong>No calendar connected</strong>
        <p style={mutedStyle}>Connect Google Calendar to see your meetings here and record them in one click.</p>
        {cal.error && (
          <p role="alert" style={errorStyle}>
            {cal.error}
          </p>
        )}
        <button
          type="button"
          class="qbk-pill"
          data-action="connect-calendar"
          style={{ ...pillButtonStyle, ...(cal.connecting ? { cursor: 'progress' } : {}) }}
          disabled={cal.connecting}
          onClick={connect}
        >
          {cal.connecting ? 'Waiting for the browser…' : 'Connect Google Calendar'}
        </button>
      </div>
    );
  } else if (shown.length === 0) {
    content = (
      <div style={statusBlock} data-calendar="empty">
        <strong>Nothing coming up</strong>
        <p style={mutedStyle}>Your calendar is clear.</p>
        {cal.error && (
          <p role="alert" style={errorStyle}>
            {cal.error}
          </p>
        )}
      </div>
    );
  } else {
    content = (
      <div data-calendar="events" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        {shown.map((e) => (
          <div key={e.id} data-event={e.id} style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <span style={{ width: 72, flexShrink: 0, color: palette.ink2, fontVariantNumeric: 'tabular-nums', fontSize: 13 }}>
              {e.allDay ? 'All day' : timeLabel(new Date(e.start))}
            </span>
            <div style={{ flex: '1 1 auto', minWidth: 0 }}>
              <div style={ellipsisStyle}>{e.title}</div>
              <div style={{ ...mutedStyle, ...ellipsisStyle }}>{eventWhenLabel(e, now)}</div>
            </div>
            {idle && e.id === recordable && (
              <button type="button" class="qbk-pill" data-action="record-event" style={pillButtonStyle} onClick={onRecord}>
                Record
              </button>
            )}
          </div>
        ))}
        <div style={{ display: 'flex', justifyContent: 'flex-end', marginTop: 6 }}>
          <button type="button" class="qbk-pill" data-action="disconnect-calendar" style={pillButtonStyle} onClick={disconnect}>
            Disconnect calendar
          </button>
        </div>
      </div>
    );
  }

  return (
    <div class="qbk-card" style={{ ...cardStyle, padding: 16, display: 'flex', flexWrap: 'wrap', gap: 16 }} data-card="calendar">
      <div style={{ width: 116, flexShrink: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center' }}>
        <span style={{ fontFamily: FONT_SERIF, fontSize: 30, lineHeight: 1.1 }}>{now.getDate()}</span>
        <span style={{ fontSize: 13 }}>{now.toLocaleDateString('en-US', { month: 'long' })}</span>
        <span style={mutedStyle}>{now.toLocaleDateString('en-US', { weekday: 'short' })}</span>
      </div>
      <div style={frameStyle(cal.connected === false)}>{content}</div>
    </div>
  );
}

export function HomeScreen({ dictations, hotkey, onNavigate }: HomeScreenProps) {
  const recorder = useMeetingRecorder();
  const idle = recorder.state === 'idle';
  const [meetings, setMeetings] = useState<FeedMeeting[]>([]);
  const [sessions, setSessions] = useState<InterviewSessionRow[]>([]);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    if (!idle) return;
    command('get_meetings').then(
      (list) => alive.current && Array.isArray(list) && setMeetings(list),
      () => {},
    );
    listInterviewSessions().then(
      (list) => alive.current && setSessions(list),
      () => {},
    );
  }, [idle]);

  const groups = useMemo(() => buildActivityFeed(meetings, sessions, dictations, new Date()), [meetings, sessions, dictations]);

  const record = () => {
    requestMeetingStart();
    onNavigate('quorvel');
  };

  return (
    <div style={screenStyle} data-screen="home">
      <div class="qbk-stagger" style={columnStyle}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
          <h1 style={pageTitleStyle}>Coming up</h1>
          {idle && (
            <button type="button" class="qbk-pill" data-action="record-meeting" style={pillButtonStyle} onClick={record}>
              <span style={dotStyle} />
              Record meeting
            </button>
          )}
        </div>
        <CalendarCard idle={idle} onRecord={record} />
        {groups.length === 0 ? (
          <p style={mutedStyle} data-feed="empty">
            Nothing here yet. Hold <KeyCaps value={hotkey} /> in any app to dictate, or record a meeting, and it will show up on
            this page.
          </p>
        ) : (
          groups.map((g) => (
            <section key={g.label + g.items[0].key} data-feed-group={g.label}>
              <div style={sectionLabelStyle}>{g.label}</div>
              {g.items.map((item) => (
                <button
                  key={item.key}
                  type="button"
                  class="qbk-row"
                  data-feed-item={item.key}
                  style={rowButtonStyle}
                  onClick={() => {
                    if (item.kind === 'meeting' && item.id) requestMeetingOpen(item.id);
                    onNavigate(kindView[item.kind]);
                  }}
                >
                  <span class="qbk-tile" style={iconTileStyle}>
                    <Icon>{iconPaths[kindIcon[item.kind]]}</Icon>
                  </span>
                  <span style={{ flex: '1 1 auto', minWidth: 0 }}>
                    <span style={{ ...ellipsisStyle, display: 'block', fontSize: 15 }}>{item.title}</span>
                    <span style={{ ...ellipsisStyle, ...mutedStyle, display: 'block' }}>{item.detail}</span>
                  </span>
                  <span style={{ ...mutedStyle, fontVariantNumeric: 'tabular-nums' }}>{timeLabel(item.at)}</span>
                </button>
              ))}
            </section>
          ))
        )}
      </div>
    </div>
  );
}
