// One stored practice session: verdict and score, the review question by
// question, the transcript, the user's notes, a plain-text copy and deletion.
import { useEffect, useRef, useState } from 'preact/hooks';
import { FONT_SANS, palette, useTheme } from '../../theme';
import {
  chipStyle,
  columnStyle,
  focusTargetStyle,
  mutedTextStyle,
  pageTitleStyle,
  pillButtonStyle,
  primaryPillStyle,
  screenStyle,
  stickyHeaderStyle,
  tabButtonStyle,
  Question,
  useOneAtATime,
  type Style,
} from '../../ui';
import { Menu } from '../../widgets/Menu';
import { parseTime } from '../dayWords';
import { BulletList, Icon, iconPaths, TitledSection } from '../frame/shared';
import { durationLabel } from '../home/feed';
import type { InterviewSessionRow } from '../home/interviewSessions';
import { perQuestion, questionsLabel, recapText, roundName, speakingBullets, textList, VERDICT_WORDS, verdictKey } from './model';

export const NOTES_SAVED_MS = 1600;
export const COPIED_MS = 1500;
export const NOTES_FAILED = 'Could not save your notes. Check your connection and try again.';
export const DELETE_FAILED = 'This session could not be deleted. Check your connection and try again.';

const DOT_COLOURS = {
  light: { strong: palette.ok, good: '#b8860b', weak: palette.danger },
  dark: { strong: '#a6e75f', good: '#f2c64d', weak: '#ff938d' },
} as const;

/** The 8 px verdict dot followed by the verdict word. */
export function VerdictDot({ value }: { value: unknown }) {
  const { theme } = useTheme();
  const key = verdictKey(value);
  const colour = key === 'mixed' ? palette.ink3 : DOT_COLOURS[theme][key];
  return <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: '50%', background: colour, flexShrink: 0, display: 'inline-block' }} />;
}

export function verdictWord(value: unknown): string {
  return VERDICT_WORDS[verdictKey(value)];
}

export interface InterviewRecapProps {
  session: InterviewSessionRow;
  onBack: () => void;
  /** Answers whether the hosted row was deleted. */
  onDelete: () => Promise<boolean>;
  saveNotes: (id: string, notes: string) => Promise<boolean>;
}

type Tab = 'recap' | 'transcript' | 'notes';
const TABS: { id: Tab; label: string }[] = [
  { id: 'recap', label: 'Recap' },
  { id: 'transcript', label: 'Transcript' },
  { id: 'notes', label: 'Notes' },
];

const headerChips: Style = { display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' };
const dialogStyle: Style = { display: 'flex', flexDirection: 'column', gap: 12, padding: 16, border: `1px solid ${palette.dangerInk}`, borderRadius: 16, background: palette.panel };
const blockStyle: Style = { display: 'flex', flexDirection: 'column', gap: 6, paddingTop: 14 };
const ruleStyle: Style = { ...blockStyle, borderTop: `1px solid ${palette.line}` };
const modelBoxStyle: Style = { padding: '10px 12px', borderRadius: 12, background: palette.panel2, color: palette.ink2, whiteSpace: 'pre-wrap' };
const notesAreaStyle: Style = {
  minHeight: 220,
  resize: 'vertical',
  padding: 12,
  border: `1px solid ${palette.line2}`,
  borderRadius: 14,
  background: palette.panel,
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 14,
  lineHeight: 1.5,
};

export function InterviewRecap({ session, onBack, onDelete, saveNotes }: InterviewRecapProps) {
  const [tab, setTab] = useState<Tab>('recap');
  const [notes, setNotes] = useState(session.notes ?? '');
  const [savedNotes, setSavedNotes] = useState(session.notes ?? '');
  const [notesStatus, setNotesStatus] = useState('');
  const [copied, setCopied] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleteFailed, setDeleteFailed] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (fn: () => void, ms: number) => timers.current.push(setTimeout(fn, ms));

  const created = parseTime(session.created_at);
  const round = roundName(session.mode);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(recapText(session));
      setCopied(true);
      later(() => setCopied(false), COPIED_MS);
    } catch {
      // A refused clipboard leaves the label as it was.
    }
  };

  // A save or delete that throws (no session, no network) fails like one
  // that answers no: its message shows, and the user's text stays.
  const notesSaver = useOneAtATime(async () => {
    const text = notes;
    if (await attempt(() => saveNotes(session.id, text), 'notes update')) {
      setSavedNotes(text);
      setNotesStatus('Saved.');
      later(() => setNotesStatus((s) => (s === 'Saved.' ? '' : s)), NOTES_SAVED_MS);
    } else {
      setNotesStatus(NOTES_FAILED);
    }
  });

  const deleter = useOneAtATime(async () => {
    setDeleteFailed(false);
    if (!(await attempt(onDelete, 'delete'))) setDeleteFailed(true);
  });

  // A recap opens from the list or after a review: the focus goes to its
  // title, not to the page body the pressed row or button leaves behind.
  const title = useRef<HTMLHeadingElement>(null);
  useEffect(() => title.current?.focus(), []);
  const moreActions = useRef<HTMLButtonElement>(null);

  return (
    <div style={screenStyle}>
      <div style={stickyHeaderStyle}>
        <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={onBack}>
          <Icon>{iconPaths.back}</Icon>
          Interviews
        </button>
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={copy}>
            {copied ? 'Copied' : 'Copy recap'}
          </button>
          <Menu label="More actions" buttonRef={moreActions} items={[{ label: 'Delete session', danger: true, onSelect: () => setConfirmOpen(true) }]} />
        </div>
      </div>
      <div class="qbk-stagger" style={columnStyle}>
        <header style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
          <h1 ref={title} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
            {session.role || 'Interview session'}
          </h1>
          <div style={headerChips}>
            <span style={chipStyle}>
              <VerdictDot value={session.verdict} />
              {verdictWord(session.verdict)}, {session.score} out of 100
            </span>
            {created && (
              <span style={chipStyle}>
                <Icon size={14}>{iconPaths.calendar}</Icon>
                {created.toLocaleString('en-US', { dateStyle: 'medium', timeStyle: 'short' })}
              </span>
            )}
            <span style={chipStyle}>{durationLabel(session.duration_secs)}</span>
            <span style={chipStyle}>{questionsLabel(session.question_count)}</span>
            {round && <span style={chipStyle}>{round}</span>}
          </div>
        </header>

        {confirmOpen && (
          <DeleteConfirmation
            failed={deleteFailed}
            busy={deleter.busy}
            onCancel={() => {
              setConfirmOpen(false);
              setDeleteFailed(false);
            }}
            onDelete={() => void deleter.run()}
            returnFocus={() => moreActions.current}
          />
        )}

        <div role="tablist" aria-label="Recap, transcript or notes" style={{ display: 'flex', gap: 4 }}>
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              style={{ ...tabButtonStyle, background: tab === t.id ? palette.active : 'none', color: tab === t.id ? palette.ink : palette.ink3 }}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>

        <div key={tab} role="tabpanel" class="qbk-fade" style={{ display: 'flex', flexDirection: 'column', gap: 22 }}>
          {tab === 'recap' && <RecapPanel session={session} />}
          {tab === 'transcript' && <TranscriptPanel lines={session.transcript} />}
          {tab === 'notes' && (
            <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
              <textarea
                aria-label="Your notes on this interview"
                placeholder="Your own notes on this interview"
                style={notesAreaStyle}
                value={notes}
                onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)}
              />
              <div style={{ display: 'flex', alignItems: 'center', gap: 12, justifyContent: 'space-between' }}>
                <span role="status" style={mutedTextStyle}>
                  {notesStatus}
                </span>
                <button
                  type="button"
                  class={notes === savedNotes ? 'qbk-pill' : undefined}
                  style={notes === savedNotes ? { ...pillButtonStyle, color: palette.ink3 } : primaryPillStyle}
                  disabled={notes === savedNotes || notesSaver.busy}
                  onClick={() => void notesSaver.run()}
                >
                  Save notes
                </button>
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

async function attempt(action: () => Promise<boolean>, what: string): Promise<boolean> {
  try {
    return await action();
  } catch (e) {
    console.warn(`[interviewSessions] ${what} failed:`, e instanceof Error ? e.message : String(e));
    return false;
  }
}

interface DeleteConfirmationProps {
  failed: boolean;
  busy: boolean;
  onCancel: () => void;
  onDelete: () => void;
  /** The "More actions" button that opened it (its menu item is gone by now). */
  returnFocus: () => HTMLElement | null;
}

function DeleteConfirmation({ failed, busy, onCancel, onDelete, returnFocus }: DeleteConfirmationProps) {
  return (
    <Question
      label="Delete this session"
      text={failed ? DELETE_FAILED : 'Delete this session? Its recap, transcript and notes are removed for good.'}
      onCancel={onCancel}
      returnFocus={returnFocus}
      style={dialogStyle}
    >
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, color: palette.dangerInk, borderColor: palette.dangerInk }} disabled={busy} onClick={onDelete}>
          Delete
        </button>
      </div>
    </Question>
  );
}

function RecapPanel({ session }: { session: InterviewSessionRow }) {
  const a = session.analysis;
  const summary = session.summary;
  const topics = textList(a.topics);
  const strengths = textList(a.strengths);
  const improvements = textList(a.improvements);
  const questions = perQuestion(a.per_question);
  return (
    <>
      <p style={{ margin: 0, fontSize: 16, lineHeight: 1.6, whiteSpace: 'pre-wrap', color: summary ? palette.ink : palette.ink3 }}>
        {summary || 'No summary was written for this session.'}
      </p>
      {topics.length > 0 && (
        <div style={headerChips}>
          {topics.map((t, i) => (
            <span key={i} style={chipStyle}>
              {t}
            </span>
          ))}
        </div>
      )}
      {strengths.length > 0 && (
        <TitledSection title="What went well">
          <BulletList items={strengths} />
        </TitledSection>
      )}
      {improvements.length > 0 && (
        <TitledSection title="What to work on">
          <BulletList items={improvements} />
        </TitledSection>
      )}
      <TitledSection title="How you spoke">
        <BulletList items={speakingBullets(a.speaking_metrics)} />
      </TitledSection>
      <TitledSection title="Question by question">
        {questions.length === 0 ? (
          <p style={mutedTextStyle}>No question-by-question feedback was written for this session.</p>
        ) : (
          questions.map((q, i) => (
            <div key={i} style={i === 0 ? blockStyle : ruleStyle}>
              <h3 style={{ margin: 0, fontSize: 15, fontWeight: 600 }}>{q.question}</h3>
              <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, color: palette.ink2, fontSize: 13 }}>
                <VerdictDot value={q.rating} />
                {verdictWord(q.rating)} answer
              </span>
              <p style={{ margin: 0, color: palette.ink2 }}>You said: {q.candidate_answer_summary}</p>
              <p style={{ margin: 0 }}>{q.feedback}</p>
              {q.model_answer && (
                <div style={modelBoxStyle}>
                  <div style={{ fontWeight: 600, color: palette.ink, marginBottom: 4 }}>A stronger answer</div>
                  {q.model_answer}
                </div>
              )}
            </div>
          ))
        )}
      </TitledSection>
    </>
  );
}

function TranscriptPanel({ lines }: { lines: unknown[] }) {
  const shown = lines.filter((l): l is Record<string, unknown> => !!l && typeof l === 'object');
  if (shown.length === 0) return <p style={mutedTextStyle}>This session has no transcript.</p>;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      {shown.map((l, i) => (
        <div key={i}>
          <div style={{ fontWeight: 600 }}>{l.speaker === 'candidate' ? 'You' : 'Interviewer'}</div>
          <div style={{ color: palette.ink2, whiteSpace: 'pre-wrap' }}>{typeof l.text === 'string' ? l.text : ''}</div>
        </div>
      ))}
    </div>
  );
}
