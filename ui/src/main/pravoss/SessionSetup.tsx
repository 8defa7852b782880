// The setup view of the interview practice screen: what the interview is
// for, who is interviewing and "Start session", the error line, the four
// editors (one open at a time) and what starting does.
import type { Ref } from 'preact';
import { FONT_SANS, palette } from '../../theme';
import {
  cardStyle,
  errorBannerStyle,
  focusTargetStyle,
  mutedTextStyle,
  pageTitleStyle,
  pillButtonStyle,
  primaryPillStyle,
  segmentButtonStyle,
  segmentTrackStyle,
  type Style,
} from '../../ui';
import { Icon, iconPaths } from '../frame/shared';
import { EditorCard, labelStyle } from './EditorCard';
import type { EditorBinding } from './editors';
import { EDITORS, INTERVIEWER_KINDS, roleRows, type EditorId } from './model';
import type { InterviewerKindState } from './useInterviewerKind';
import type { SettingText } from './useSettingText';

const setupCardStyle: Style = { ...cardStyle, display: 'flex', flexDirection: 'column', gap: 12, padding: 18 };
const roleAreaStyle: Style = {
  border: 'none',
  background: 'transparent',
  resize: 'none',
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 15,
  lineHeight: 1.5,
  padding: 0,
};

export interface SessionSetupProps {
  titleRef: Ref<HTMLHeadingElement>;
  job: SettingText;
  kind: InterviewerKindState;
  starting: boolean;
  onStart: () => void;
  error: string;
  /** Each editor's text, for its "added" mark. */
  texts: Record<EditorId, string>;
  openEditor: EditorId | null;
  onToggleEditor: (id: EditorId) => void;
  /** The open editor's text and state. */
  editor: EditorBinding | null;
}

export function SessionSetup({ titleRef, job, kind, starting, onStart, error, texts, openEditor, onToggleEditor, editor }: SessionSetupProps) {
  return (
    <>
      <h1 ref={titleRef} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
        Interviews
      </h1>
      <RoleCard job={job} kind={kind} starting={starting} onStart={onStart} />
      {error && (
        <div role="alert" style={errorBannerStyle}>
          {error}
        </div>
      )}
      <EditorChoices texts={texts} openEditor={openEditor} onToggle={onToggleEditor} />
      {openEditor && editor && <EditorCard key={openEditor} id={openEditor} {...editor} />}
      <p style={mutedTextStyle}>
        Starting opens the coach window on top of your other windows. When the interview is over, end the session here to get your recap.
      </p>
    </>
  );
}

function RoleCard({ job, kind, starting, onStart }: { job: SettingText; kind: InterviewerKindState; starting: boolean; onStart: () => void }) {
  return (
    <div class="qbk-field" style={setupCardStyle}>
      <label for="interview-role" style={labelStyle}>
        What are you interviewing for?
      </label>
      <textarea
        id="interview-role"
        rows={roleRows(job.text)}
        placeholder="A job title, or paste the full job description"
        style={roleAreaStyle}
        value={job.text}
        onInput={(e) => job.setText((e.target as HTMLTextAreaElement).value)}
        onBlur={() => void job.save()}
      />
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap', justifyContent: 'space-between' }}>
        <div role="radiogroup" aria-label="Who is interviewing you" style={segmentTrackStyle}>
          {INTERVIEWER_KINDS.map((k) => (
            <button
              key={k.id}
              type="button"
              role="radio"
              aria-checked={kind.kind === k.id}
              style={{ ...segmentButtonStyle, background: kind.kind === k.id ? palette.panel : 'transparent', color: kind.kind === k.id ? palette.ink : palette.ink3 }}
              onClick={() => kind.choose(k.id)}
            >
              {k.label}
            </button>
          ))}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <span style={mutedTextStyle}>{job.saving ? 'Saving…' : job.justSaved ? 'Saved' : ''}</span>
          <button type="button" style={{ ...primaryPillStyle, opacity: starting ? 0.5 : 1 }} disabled={starting} onClick={onStart}>
            {starting ? 'Starting…' : 'Start session'}
          </button>
        </div>
      </div>
    </div>
  );
}

function EditorChoices({ texts, openEditor, onToggle }: { texts: Record<EditorId, string>; openEditor: EditorId | null; onToggle: (id: EditorId) => void }) {
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
      {EDITORS.map((ed) => {
        const added = texts[ed.id].trim() !== '';
        return (
          <button
            key={ed.id}
            type="button"
            class="qbk-pill"
            style={pillButtonStyle}
            aria-label={`${ed.label}, ${added ? 'added' : 'not added yet'}`}
            aria-expanded={openEditor === ed.id}
            onClick={() => onToggle(ed.id)}
          >
            <Icon size={14}>{added ? iconPaths.check : iconPaths.plus}</Icon>
            {ed.label}
          </button>
        );
      })}
    </div>
  );
}
