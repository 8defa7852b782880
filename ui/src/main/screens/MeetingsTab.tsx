// The meetings screen: recording (capture view with live speakers, purpose
// and copilot), the library of recent meetings, and a meeting's recap with
// its toolbar. The flows live in meetings/recorder.ts and meetings/uploads.ts;
// this file holds the screen's state and draws it.
import '../meetings/meetings.css';
import type { Session } from '@supabase/supabase-js';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText, safeListen } from '../../shell';
import { FONT_SANS, palette } from '../../theme';
import {
  chipStyle,
  columnStyle,
  endpoints,
  errorBannerStyle,
  focusTargetStyle,
  getCoachProfile,
  getValidSession,
  hostedPage,
  iconTileStyle,
  LiveMessage,
  mutedTextStyle,
  oneAtATime,
  pageTitleStyle,
  pillButtonStyle,
  primaryPillStyle,
  rowButtonStyle,
  screenStyle,
  sectionLabelStyle,
  stickyHeaderStyle,
  useDialog,
  type Style,
} from '../../ui';
import { Menu } from '../../widgets/Menu';
import { parseTime, timeLabel } from '../dayWords';
import { openExternal, siteUrl } from '../external';
import { Icon, iconPaths } from '../frame/shared';
import { durationLabel, meetingDetail } from '../home/feed';
import { registerMeetingRecorderHooks, setMeetingRecorderState } from '../meetingRecorderStore';
import { MeetingRecap } from '../meetings/MeetingRecap';
import {
  countNameGuess,
  failureText,
  guessSpeakerName,
  isNotTranscribed,
  libraryGroups,
  meetingLanguageName,
  meetingLanguages,
  meetingMarkdown,
  meetingWebPath,
  notTranscribedDetail,
  seeAllLabel,
  speakersChip,
  type MeetingEntry,
  type MeetingFull,
  type NameGuesses,
} from '../meetings/model';
import { hostedRecapPeers } from '../meetings/recap';
import {
  onCaptureError,
  startMeeting,
  stopMeeting,
  transcribeKept,
  type CaptureErrorPayload,
  type CurrentCapture,
  type Phase,
  type RecorderIO,
} from '../meetings/recorder';
import { createMeetingUploads, defaultUploadPeers, type MeetingUploads } from '../meetings/uploads';
import { formatElapsed } from './DictationStatusBar';
import type { MeetingsTabProps } from './props';

// One set of uploaded ids and upload flights for the page, which outlives
// the screen's mounts.
let pageUploads: MeetingUploads | null = null;
const uploadPeers = defaultUploadPeers(() => endpoints().backendUrl);
function uploads(): MeetingUploads {
  pageUploads ??= createMeetingUploads(uploadPeers);
  return pageUploads;
}

/** A state value with a ref that always holds the latest value, for the async flows. */
function useLatest<T>(initial: T): [T, (v: T | ((old: T) => T)) => void, { current: T }] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(initial);
  const set = (v: T | ((old: T) => T)) => {
    const next = typeof v === 'function' ? (v as (old: T) => T)(ref.current) : v;
    ref.current = next;
    setValue(next);
  };
  return [value, set, ref];
}

const dotStyle = (color: string): Style => ({ width: 8, height: 8, borderRadius: 999, background: color, flexShrink: 0 });
const pill30: Style = { ...pillButtonStyle, height: 30 };
const fieldStyle: Style = {
  height: 38,
  width: '100%',
  boxSizing: 'border-box',
  padding: '0 14px',
  borderRadius: 12,
  border: `1px solid ${palette.control}`,
  background: palette.panel,
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 14,
};
const workingDot: Style = { display: 'inline-block', width: 6, height: 6, borderRadius: 999, background: palette.limeink, marginRight: 8, verticalAlign: 'middle' };
/** Transcribe (or try again) and delete, for a recording the library keeps without its transcript. */
function KeptRecordingActions({ entry, busy, onTranscribe, onDelete }: { entry: MeetingEntry; busy: boolean; onTranscribe: () => void; onDelete: () => void }) {
  return (
    <span style={{ display: 'flex', gap: 8, flexShrink: 0 }}>
      <button type="button" class="qbk-pill" data-action="transcribe-meeting" data-meeting={entry.meeting_id} style={pill30} disabled={busy} onClick={onTranscribe}>
        {entry.transcription_error ? 'Try again' : 'Transcribe'}
      </button>
      <button type="button" class="qbk-pill" data-action="delete-recording" data-meeting={entry.meeting_id} style={pill30} disabled={busy} onClick={onDelete}>
        Delete
      </button>
    </span>
  );
}

function ErrorBanner({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" style={errorBannerStyle} data-meeting-error>
      <span style={{ flex: '1 1 auto' }}>{text}</span>
      <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 28 }} onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

/** The question before a meeting (or a recording kept without its transcript) is deleted. */
function DeleteQuestion({ kept, onCancel, onDelete }: { kept: boolean; onCancel: () => void; onDelete: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onCancel });
  return (
    <div
      ref={box}
      tabIndex={-1}
      role="alertdialog"
      aria-label={kept ? 'Delete this recording' : 'Delete this meeting'}
      data-confirm-delete
      style={{ ...errorBannerStyle, color: palette.ink }}
    >
      <span style={{ flex: '1 1 auto' }}>
        {kept ? 'Delete this recording? Its audio is removed from this computer.' : 'Delete this meeting? Its recap and transcript are removed from this computer.'}
      </span>
      <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 28 }} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" data-action="confirm-delete" style={{ ...primaryPillStyle, height: 28 }} onClick={onDelete}>
        Delete
      </button>
    </div>
  );
}

export function MeetingsTab({ userEmail }: MeetingsTabProps) {
  const [phase, setPhase, phaseRef] = useLatest<Phase>('idle');
  const [error, setError] = useState<string | null>(null);
  const [meetings, setMeetings] = useState<MeetingEntry[]>([]);
  const captureRef = useRef<CurrentCapture | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [purpose, setPurpose, purposeRef] = useLatest('');
  const [prefilled, setPrefilled] = useState(false);
  const [pendingName, setPendingName, pendingNameRef] = useLatest('');
  const [nameSaved, setNameSaved] = useState(false);
  const coachRef = useRef({ profession: '', about_me: '' });
  const userIdRef = useRef<string | null>(null);
  const [detected, setDetected] = useState<number[]>([]);
  const [active, setActive] = useState<number[]>([]);
  const [heard, setHeard, heardRef] = useLatest<number[]>([]);
  const [liveNames, setLiveNames, liveNamesRef] = useLatest<Record<string, string>>({});
  const guessesRef = useRef<NameGuesses>(new Map());
  const [editingSpeaker, setEditingSpeaker, editingRef] = useLatest<{ id: number; text: string } | null>(null);
  const [identifying, setIdentifying] = useState<string | null>(null);
  const [openId, setOpenId, openRef] = useLatest<string | null>(null);
  const [loaded, setLoaded, loadedRef] = useLatest<MeetingFull | null>(null);
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const [renaming, setRenaming, renamingRef] = useLatest<{ id: string; text: string } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [announcement, setAnnouncement] = useState('');
  const screenRef = useRef<HTMLDivElement>(null);
  const emailRef = useRef(userEmail);
  emailRef.current = userEmail;
  const alive = useRef(true);
  const nameSavedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const refreshList = async () => {
    try {
      const list = await command('get_meetings');
      if (alive.current && Array.isArray(list)) setMeetings(list);
    } catch (e) {
      console.warn('[meeting] list refresh failed:', errorText(e));
    }
  };

  const io: RecorderIO = {
    email: () => emailRef.current,
    session: (): Session | null => hostedPage.currentSession(),
    freshSession: () => getValidSession(),
    setError,
    setPhase,
    capture: () => captureRef.current,
    setCapture: (c) => {
      captureRef.current = c;
    },
    resetForStart: () => {
      guessesRef.current = new Map();
      setPendingName('');
      setNameSaved(false);
    },
    liveNames: () => liveNamesRef.current,
    takePendingName: () => {
      const n = pendingNameRef.current;
      setPendingName('');
      return n;
    },
    purpose: () => purposeRef.current,
    userId: () => userIdRef.current,
    coach: () => coachRef.current,
    refreshList,
    clearLive: () => {
      setDetected([]);
      setActive([]);
      setLiveNames({});
    },
    setIdentifying: (id) => alive.current && setIdentifying(id),
    uploads: uploads(),
    peers: uploadPeers,
  };
  const ioRef = useRef(io);
  ioRef.current = io;

  // One run of each flow at a time: a second press while one runs does nothing.
  const doStart = useMemo(() => oneAtATime(() => startMeeting(ioRef.current)), []);
  const doStop = useMemo(() => oneAtATime(() => stopMeeting(ioRef.current)), []);
  const doTranscribe = useMemo(
    () =>
      oneAtATime(async (id: string) => {
        await transcribeKept(ioRef.current, id);
        if (openRef.current !== id) return;
        const rec = await command('get_meeting', { meetingId: id }).catch(() => null);
        if (rec && openRef.current === id) setLoaded(rec);
      }),
    [],
  );

  const openRecap = async (id: string) => {
    if (openRef.current === id) {
      setOpenId(null);
      setLoaded(null);
      return;
    }
    setOpenId(id);
    setLoaded(null);
    setLoadingId(id);
    try {
      const rec = await command('get_meeting', { meetingId: id });
      if (openRef.current === id) setLoaded(rec);
    } catch (e) {
      setError(failureText(e, 'Failed to load recap'));
      if (openRef.current === id) setOpenId(null);
    }
    setLoadingId((l) => (l === id ? null : l));
  };
  const openRecapRef = useRef(openRecap);
  openRecapRef.current = openRecap;

  // Mount: list, purpose prefill, capture failures, the store's hooks.
  useEffect(() => {
    alive.current = true;
    void refreshList();
    const user = hostedPage.currentSession()?.user;
    if (user) {
      userIdRef.current = user.id;
      getCoachProfile(user.id, hostedPage.client)
        .then((p) => {
          if (!alive.current) return;
          coachRef.current = { profession: p.profession, about_me: p.about_me };
          if (p.last_meeting_role) {
            setPurpose(p.last_meeting_role);
            setPrefilled(true);
          }
        })
        .catch((e) => console.warn('[coach profile] prefill failed:', errorText(e)));
    }
    const unlisten = safeListen<CaptureErrorPayload>('capture-error', (e) => onCaptureError(ioRef.current, e.payload));
    const unregister = registerMeetingRecorderHooks({
      start: () => {
        if (phaseRef.current === 'idle') void doStartRef.current();
      },
      stop: () => {
        if (phaseRef.current === 'capturing') void doStopRef.current();
      },
      open: (id) => {
        if (openRef.current !== id) void openRecapRef.current(id);
      },
    });
    return () => {
      alive.current = false;
      unlisten();
      unregister();
      setMeetingRecorderState('idle');
      clearTimeout(nameSavedTimer.current);
      clearTimeout(copiedTimer.current);
    };
  }, []);
  const doStartRef = useRef(doStart);
  doStartRef.current = doStart;
  const doStopRef = useRef(doStop);
  doStopRef.current = doStop;

  // Said through the live region: a recording starts, stops, and is transcribed.
  const lastPhase = useRef<Phase>('idle');
  useEffect(() => {
    setMeetingRecorderState(phase);
    const before = lastPhase.current;
    lastPhase.current = phase;
    if (phase === 'capturing' && before !== 'capturing') setAnnouncement('Recording started.');
    else if (before === 'capturing') setAnnouncement(phase === 'transcribing' ? 'Recording stopped. Transcribing the recording.' : 'Recording stopped.');
    else if (before === 'transcribing' && phase === 'idle') setAnnouncement('Transcription finished.');
  }, [phase]);

  // A new view takes focus at its heading or its main control, never left on
  // the page body: the capture view at "Stop recording", a recap at its
  // title, the list at its heading.
  const view = phase === 'capturing' ? 'capture' : openId ? 'recap' : 'list';
  const shownView = useRef(view);
  useEffect(() => {
    if (shownView.current === view) return;
    shownView.current = view;
    const target = { capture: '[data-action="stop-meeting"]', recap: '[data-recap-title], [data-field="meeting-name"]', list: '[data-meetings-heading]' }[view];
    screenRef.current?.querySelector<HTMLElement>(target)?.focus();
  }, [view]);

  // While capturing: the clock and the live speakers.
  useEffect(() => {
    if (phase !== 'capturing') return;
    setElapsed(0);
    setLiveNames({});
    setHeard([]);
    const tick = setInterval(() => setElapsed((s) => s + 1), 1000);
    const offSpeakers = safeListen<{ detected: number[]; active: number[] }>('meeting-speakers', (e) => {
      const d = Array.isArray(e.payload?.detected) ? e.payload.detected : [];
      const a = Array.isArray(e.payload?.active) ? e.payload.active : [];
      const order = heardRef.current.slice();
      for (const id of d) if (!order.includes(id)) order.push(id);
      setHeard(order);
      setDetected(d);
      setActive(a);
    });
    const offChunks = safeListen<{ speaker: number; text: string }>('meeting-transcript-chunk', (e) => {
      const name = guessSpeakerName(String(e.payload?.text ?? ''));
      if (!name) return;
      const id = String(e.payload?.speaker ?? 0);
      const winner = countNameGuess(guessesRef.current, id, name);
      if (winner) setLiveNames((n) => ({ ...n, [id]: winner }));
    });
    return () => {
      clearInterval(tick);
      offSpeakers();
      offChunks();
      setDetected([]);
      setActive([]);
      setHeard([]);
    };
  }, [phase]);

  const recapPeers = useMemo(() => hostedRecapPeers(hostedPage, () => emailRef.current, () => endpoints().backendUrl), []);

  const ensureUploaded = async (): Promise<string | null> => {
    const id = openRef.current;
    if (!id) return null;
    const current = loadedRef.current;
    const rec = current && current.meeting_id === id ? current : await command('get_meeting', { meetingId: id });
    return uploads().ensureMeetingUploaded(id, rec, emailRef.current, setError);
  };

  const withRecord = async (id: string, fallback: string, then: (rec: MeetingFull) => Promise<void>) => {
    try {
      await then(await command('get_meeting', { meetingId: id }));
    } catch (e) {
      setError(failureText(e, fallback));
    }
  };
  const copyAll = (id: string) =>
    withRecord(id, 'Failed to copy meeting', async (rec) => {
      try {
        await navigator.clipboard.writeText(meetingMarkdown(rec));
      } catch {
        return;
      }
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => alive.current && setCopied(false), 1500);
    });
  const openOnWeb = (id: string, fallback: string) =>
    withRecord(id, fallback, async (rec) => {
      const hosted = await uploads().ensureMeetingUploaded(id, rec, emailRef.current, setError);
      if (!hosted) return;
      openExternal(siteUrl(meetingWebPath(hosted))).catch((e) => console.warn('[meeting] could not open the web page:', errorText(e)));
    });
  const openFile = async (id: string) => {
    try {
      await command('open_meeting_file', { meetingId: id });
    } catch (e) {
      setError(failureText(e, 'Failed to open file'));
    }
  };
  // Read through the ref: Escape closes the field first, so the blur that
  // follows its removal finds nothing to commit.
  const commitRename = async () => {
    const r = renamingRef.current;
    if (!r) return;
    const title = r.text.trim();
    if (title === '') {
      setRenaming(null);
      return;
    }
    try {
      await command('rename_meeting', { meetingId: r.id, newTitle: title });
      setRenaming(null);
      setMeetings((list) => list.map((m) => (m.meeting_id === r.id ? { ...m, title } : m)));
      setLoaded((l) => (l && l.meeting_id === r.id ? { ...l, title } : l));
    } catch (e) {
      setError(failureText(e, 'Failed to rename meeting'));
    }
  };
  const deleteMeeting = async (id: string) => {
    try {
      await command('delete_meeting', { meetingId: id });
      setConfirmDelete(null);
      if (openRef.current === id) {
        setOpenId(null);
        setLoaded(null);
      }
      await refreshList();
    } catch (e) {
      setError(failureText(e, 'Failed to delete meeting'));
    }
  };

  const banner = error ? <ErrorBanner text={error} onDismiss={() => setError(null)} /> : null;

  // --- capture view ---
  if (phase === 'capturing') {
    const chips = heard.filter((id) => detected.includes(id));
    const label = (id: number) => liveNames[String(id)] || `Speaker ${id}`;
    const saveSpeaker = () => {
      const ed = editingRef.current;
      if (!ed) return;
      const text = ed.text.trim();
      if (text) setLiveNames((n) => ({ ...n, [String(ed.id)]: text }));
      setEditingSpeaker(null);
    };
    return (
      <div style={screenStyle} data-screen="meetings" data-view="capture" ref={screenRef}>
        <LiveMessage message={announcement} />
        <div class="qbk-fade" style={columnStyle}>
          <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12, flexWrap: 'wrap' }}>
            <h1 style={pageTitleStyle} data-capture-title>
              {pendingName || 'Recording a meeting'}
            </h1>
            <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
              <span style={{ fontVariantNumeric: 'tabular-nums', color: palette.ink2 }} data-capture-clock>
                {formatElapsed(elapsed)}
              </span>
              <button type="button" data-action="stop-meeting" style={primaryPillStyle} onClick={() => void doStop()}>
                Stop recording
              </button>
            </div>
          </div>
          {banner}
          <p style={{ ...mutedTextStyle, fontSize: 14, margin: 0 }}>
            There is nothing to do while the call runs. When you stop, Quillbrook writes the summary, the action items and the full transcript. No bot joins the
            call.
          </p>
          <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            <div style={sectionLabelStyle}>What this meeting is about</div>
            <input
              type="text"
              aria-label="What this meeting is about"
              data-field="purpose"
              placeholder={'Your role and goal, for example "Pitching Q2 budget approval"'}
              style={fieldStyle}
              value={purpose}
              onInput={(e) => {
                setPurpose((e.target as HTMLInputElement).value);
                setPrefilled(false);
              }}
            />
            <span style={mutedTextStyle}>{prefilled ? 'Filled in from your last meeting. Edit or clear it any time.' : 'Optional. It helps the copilot tailor its suggestions.'}</span>
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' }}>
              {purpose !== '' && (
                <button
                  type="button"
                  class="qbk-row"
                  style={{ height: 28, border: 'none', borderRadius: 999, padding: '0 10px', color: palette.ink2, fontFamily: FONT_SANS, cursor: 'pointer' }}
                  onClick={() => {
                    setPurpose('');
                    setPrefilled(false);
                  }}
                >
                  Clear
                </button>
              )}
              <button
                type="button"
                class="qbk-pill"
                data-action="use-as-name"
                style={pill30}
                disabled={purpose.trim() === ''}
                onClick={() => {
                  setPendingName(purpose.trim());
                  setNameSaved(true);
                  clearTimeout(nameSavedTimer.current);
                  nameSavedTimer.current = setTimeout(() => alive.current && setNameSaved(false), 1600);
                }}
              >
                {nameSaved ? 'Name saved' : 'Use as meeting name'}
              </button>
              <button
                type="button"
                class="qbk-pill"
                data-action="open-copilot"
                style={pill30}
                onClick={() =>
                  command('open_meeting_copilot', {
                    meetingContext: purpose,
                    role: purpose,
                    profession: coachRef.current.profession,
                    aboutMe: coachRef.current.about_me,
                  }).catch((e) => console.warn('[meeting] open copilot failed:', errorText(e)))
                }
              >
                Open copilot
              </button>
            </div>
          </section>
          <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }} data-speakers>
            <div style={sectionLabelStyle}>Speakers heard so far</div>
            {chips.length === 0 ? (
              <span style={mutedTextStyle}>Waiting for voices…</span>
            ) : (
              <>
                <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
                  {chips.map((id) =>
                    editingSpeaker?.id === id ? (
                      <input
                        key={id}
                        type="text"
                        autoFocus
                        aria-label={`Name for ${label(id)}`}
                        data-speaker-field={id}
                        style={{ ...fieldStyle, width: 140, height: 30, borderRadius: 999 }}
                        value={editingSpeaker.text}
                        onInput={(e) => setEditingSpeaker({ id, text: (e.target as HTMLInputElement).value })}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') saveSpeaker();
                          else if (e.key === 'Escape') setEditingSpeaker(null);
                        }}
                        onBlur={saveSpeaker}
                      />
                    ) : (
                      <button key={id} type="button" class="qbk-pill" data-speaker-chip={id} style={pill30} onClick={() => setEditingSpeaker({ id, text: label(id) })}>
                        <span class="qbk-speaker-dot" style={{ ...dotStyle(active.includes(id) ? palette.limeink : palette.control), width: 7, height: 7 }} />
                        {label(id)}
                      </button>
                    ),
                  )}
                </div>
                <span style={mutedTextStyle}>Select a speaker to name them.</span>
              </>
            )}
          </section>
        </div>
      </div>
    );
  }

  // --- recap view ---
  if (openId) {
    const entry: MeetingEntry | MeetingFull | null = meetings.find((m) => m.meeting_id === openId) ?? (loaded && loaded.meeting_id === openId ? loaded : null);
    const title = entry?.title ? entry.title : 'Meeting';
    const chip = entry ? speakersChip(entry) : null;
    const kept = isNotTranscribed(loaded && loaded.meeting_id === openId ? loaded : entry);
    const close = () => {
      setOpenId(null);
      setLoaded(null);
      setRenaming(null);
      setConfirmDelete(null);
    };
    const id = openId;
    return (
      <div style={screenStyle} data-screen="meetings" data-view="recap" data-meeting={id} ref={screenRef}>
        <LiveMessage message={announcement} />
        <div style={{ ...stickyHeaderStyle, maxWidth: 960, margin: '0 auto', width: '100%', boxSizing: 'border-box' }}>
          <button type="button" class="qbk-pill" data-action="recap-back" style={pillButtonStyle} onClick={close}>
            <Icon>{iconPaths.back}</Icon>
            Meetings
          </button>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            {!kept && (
              <>
                <button type="button" class="qbk-pill" data-action="copy-all" style={pillButtonStyle} onClick={() => void copyAll(id)}>
                  {copied ? 'Copied' : 'Copy all'}
                </button>
                <button type="button" class="qbk-pill" data-action="share" style={pillButtonStyle} onClick={() => void openOnWeb(id, 'Failed to share meeting')}>
                  Share
                </button>
              </>
            )}
            <Menu
              label="More actions"
              items={
                kept
                  ? [
                      { label: 'Rename', onSelect: () => setRenaming({ id, text: entry?.title ?? '' }) },
                      { label: 'Delete recording', danger: true, onSelect: () => setConfirmDelete(id) },
                    ]
                  : [
                      { label: 'Rename', onSelect: () => setRenaming({ id, text: entry?.title ?? '' }) },
                      { label: 'Open in browser', onSelect: () => void openOnWeb(id, 'Failed to open recap') },
                      { label: 'Open the saved file', onSelect: () => void openFile(id) },
                      { label: 'Delete meeting', danger: true, onSelect: () => setConfirmDelete(id) },
                    ]
              }
            />
          </div>
        </div>
        <div class="qbk-fade" style={columnStyle}>
          {renaming?.id === id ? (
            <input
              type="text"
              autoFocus
              aria-label="Meeting name"
              data-field="meeting-name"
              style={{ ...pageTitleStyle, width: '100%', border: 'none', borderBottom: `1px solid ${palette.control}`, background: 'transparent', outline: 'none', padding: 0 }}
              value={renaming.text}
              onInput={(e) => setRenaming({ id, text: (e.target as HTMLInputElement).value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void commitRename();
                else if (e.key === 'Escape') setRenaming(null);
              }}
              onBlur={() => void commitRename()}
            />
          ) : (
            <h1 style={{ ...pageTitleStyle, ...focusTargetStyle }} data-recap-title tabIndex={-1}>
              {title}
            </h1>
          )}
          {entry && (
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }} data-recap-chips>
              <span style={chipStyle}>
                <Icon size={14}>{iconPaths.calendar}</Icon>
                {entry.display_time ?? ''}
              </span>
              {chip && (
                <span style={chipStyle} data-chip="speakers">
                  <Icon size={14}>{iconPaths.meetings}</Icon>
                  {chip}
                </span>
              )}
              <span style={chipStyle}>{durationLabel(Number(entry.duration_secs) || 0)}</span>
              {meetingLanguages(entry.language).map((l) => (
                <span key={l} style={chipStyle} data-chip="language">
                  {meetingLanguageName(l)}
                </span>
              ))}
              {identifying === id && <span style={chipStyle}>Identifying speakers…</span>}
            </div>
          )}
          {confirmDelete === id && <DeleteQuestion kept={kept} onCancel={() => setConfirmDelete(null)} onDelete={() => void deleteMeeting(id)} />}
          {banner}
          {kept && entry ? (
            <section style={{ display: 'flex', flexDirection: 'column', gap: 12 }} data-not-transcribed>
              <p style={{ margin: 0, fontSize: 15, color: palette.ink }}>
                This recording has not been transcribed yet. Its audio is kept on this computer until you transcribe or delete it.
              </p>
              {entry.transcription_error && (
                <p style={{ ...mutedTextStyle, margin: 0 }} data-transcription-error>
                  The last attempt failed: {entry.transcription_error}
                </p>
              )}
              <KeptRecordingActions entry={entry} busy={phase !== 'idle'} onTranscribe={() => void doTranscribe(id)} onDelete={() => setConfirmDelete(id)} />
            </section>
          ) : (
            <MeetingRecap
              full={loaded && loaded.meeting_id === id ? loaded : null}
              loading={loadingId === id}
              userEmail={userEmail}
              ensureUploaded={ensureUploaded}
              peers={recapPeers}
            />
          )}
        </div>
      </div>
    );
  }

  // --- the list ---
  const now = new Date();
  const groups = libraryGroups(meetings, now);
  const seeAll = seeAllLabel(meetings.length);
  return (
    <div style={screenStyle} data-screen="meetings" data-view="list" ref={screenRef}>
      <LiveMessage message={announcement} />
      <div class="qbk-stagger" style={columnStyle}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
          <h1 style={{ ...pageTitleStyle, ...focusTargetStyle }} data-meetings-heading tabIndex={-1}>
            Meetings
          </h1>
          {phase === 'idle' && (
            <button type="button" class="qbk-pill" data-action="start-meeting" style={pillButtonStyle} onClick={() => void doStart()}>
              <span style={dotStyle(palette.limeink)} />
              Record meeting
            </button>
          )}
        </div>
        {banner}
        {phase === 'transcribing' && (
          <p role="status" style={{ margin: 0, fontSize: 14 }} data-transcribing>
            <span class="qbk-working" style={workingDot} />
            Transcribing the recording…<span style={mutedTextStyle}> This can take a minute for long recordings.</span>
          </p>
        )}
        {meetings.length === 0 && phase === 'idle' ? (
          <p style={{ ...mutedTextStyle, fontSize: 14 }} data-meetings="empty">
            No meetings yet. Record one and its summary, action items and transcript appear here. No bot joins the call, and no one on it is notified.
          </p>
        ) : (
          groups.map((g, gi) => (
            <section key={`${g.label}-${gi}`} data-meeting-group={g.label}>
              <div style={sectionLabelStyle}>{g.label}</div>
              {g.meetings.map((m) => {
                const at = parseTime(m.timestamp);
                const busy = identifying === m.meeting_id;
                const kept = isNotTranscribed(m);
                const row = (
                  <button
                    key={m.meeting_id}
                    type="button"
                    class="qbk-row"
                    data-meeting-row={m.meeting_id}
                    style={rowButtonStyle}
                    disabled={busy}
                    onClick={() => void openRecap(m.meeting_id)}
                  >
                    <span class="qbk-tile" style={iconTileStyle}>
                      <Icon>{iconPaths.meetings}</Icon>
                    </span>
                    <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: '1 1 auto' }}>
                      <span style={{ fontSize: 15, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }} data-meeting-title>
                        {m.title ?? ''}
                      </span>
                      <span style={mutedTextStyle} data-meeting-detail>
                        {kept ? notTranscribedDetail(m, durationLabel(Number(m.duration_secs) || 0)) : meetingDetail(m)}
                        {busy ? ', identifying speakers…' : ''}
                      </span>
                    </span>
                    <span style={{ ...mutedTextStyle, fontVariantNumeric: 'tabular-nums' }}>{at ? timeLabel(at) : (m.display_time ?? '')}</span>
                  </button>
                );
                if (!kept) return row;
                // A kept recording: its row, what can be done with it, and the delete question.
                return (
                  <div key={m.meeting_id} data-kept-recording={m.meeting_id}>
                    <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                      <div style={{ flex: '1 1 auto', minWidth: 0 }}>{row}</div>
                      <KeptRecordingActions entry={m} busy={phase !== 'idle'} onTranscribe={() => void doTranscribe(m.meeting_id)} onDelete={() => setConfirmDelete(m.meeting_id)} />
                    </div>
                    {confirmDelete === m.meeting_id && (
                      <DeleteQuestion kept onCancel={() => setConfirmDelete(null)} onDelete={() => void deleteMeeting(m.meeting_id)} />
                    )}
                  </div>
                );
              })}
            </section>
          ))
        )}
        {seeAll && (
          <button
            type="button"
            class="qbk-pill"
            data-action="see-all-meetings"
            style={{ ...pillButtonStyle, alignSelf: 'flex-start' }}
            onClick={() => openExternal(siteUrl('/meetings')).catch((e) => console.warn('[meeting] could not open the web page:', errorText(e)))}
          >
            {seeAll}
          </button>
        )}
      </div>
    </div>
  );
}
