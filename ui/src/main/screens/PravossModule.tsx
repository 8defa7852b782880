// The interview practice screen: the coach profile, what the interview is
// for and who is interviewing, starting and ending a live session, and (from
// pravoss/InterviewSessionLibrary) the stored sessions and their recaps. The
// workspace keeps it mounted, so a running session survives view changes.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, emit, safeListen } from '../../shell';
import { FONT_SANS, palette } from '../../theme';
import {
  canExcludeFromCapture,
  cardStyle,
  focusTargetStyle,
  LiveMessage,
  columnStyle,
  errorBannerStyle,
  mutedTextStyle,
  pageTitleStyle,
  pillButtonStyle,
  platformName,
  primaryPillStyle,
  screenStyle,
  segmentButtonStyle,
  segmentTrackStyle,
  useEditable,
  useOneAtATime,
  usePlatformCapabilities,
  type Style,
} from '../../ui';
import { Icon, iconPaths, KeyCaps } from '../frame/shared';
import { InterviewSessionLibrary } from '../pravoss/InterviewSessionLibrary';
import {
  counterText,
  EDITORS,
  editorStatus,
  failureText,
  INTERVIEWER_KINDS,
  interviewerKindOf,
  isInterviewerKind,
  JUST_SAVED_MS,
  PROJECT_LIMIT,
  roleRows,
  type EditorId,
  type InterviewerKind,
} from '../pravoss/model';
import { endInterview, onCaptureError, shellDeps, startInterview, type CaptureHolder, type InterviewDeps } from '../pravoss/session';
import { saveConfigKeys } from '../settings/configSave';
import type { PravossModuleProps } from './props';

type View = 'home' | 'active-session' | 'analyzing';
type SettingKey = 'last_job_description' | 'last_company' | 'last_project';

const PROFILE_BLOCKED = 'Add your About me and Résumé below before starting a session.';
export const SESSION_STARTED = 'Interview session started.';
export const SESSION_ENDED = 'Interview session ended.';

/** One text kept in the settings record, with its saved copy and saving flags. */
function useSettingText(key: SettingKey, failure: string, setError: (s: string) => void) {
  const field = useEditable('');
  const text = field.value;
  const [saved, setSaved] = useState('');
  const savedOnce = useRef(false);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const live = useRef({ text, saved });
  live.current = { text, saved };
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const save = async () => {
    const value = live.current.text;
    if (value === live.current.saved) return;
    setError('');
    setSaving(true);
    try {
      await saveConfigKeys({ [key]: value });
      savedOnce.current = true;
      setSaved(value);
      setJustSaved(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setJustSaved(false), JUST_SAVED_MS);
    } catch (e) {
      setError(failure + failureText(e));
    } finally {
      setSaving(false);
    }
  };
  const load = (value: string) => {
    if (field.load(value)) setSaved(value);
    // Typed before the stored text came: the typing stays and is compared
    // with the stored text, unless a save of it has landed (that is newer).
    else if (!savedOnce.current) setSaved(value);
  };
  return { text, setText: field.edit, saved, saving, justSaved, dirty: text !== saved, save, load };
}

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
const editorAreaStyle: Style = {
  minHeight: 180,
  resize: 'vertical',
  padding: 12,
  border: `1px solid ${palette.line2}`,
  borderRadius: 14,
  background: palette.paper,
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 14,
  lineHeight: 1.5,
};
const labelStyle: Style = { fontSize: 13, fontWeight: 500, color: palette.ink2 };

export function PravossModule({ userEmail }: PravossModuleProps) {
  return <PravossScreen userEmail={userEmail} />;
}

/** The screen with its outside world; tests pass their own `deps`. */
export function PravossScreen({ userEmail, deps: given }: PravossModuleProps & { deps?: InterviewDeps }) {
  const deps = useMemo(() => given ?? shellDeps(), [given]);
  const caps = usePlatformCapabilities();
  const [view, setView] = useState<View>('home');
  const capture = useRef<CaptureHolder>({ current: null }).current;
  const about = useEditable('');
  const cv = useEditable('');
  const aboutMe = about.value;
  const resume = cv.value;
  const [savedProfile, setSavedProfile] = useState({ aboutMe: '', resume: '' });
  const profileSavedOnce = useRef(false);
  const kindChosen = useRef(false);
  const [profileLoaded, setProfileLoaded] = useState(false);
  const [profileSaving, setProfileSaving] = useState(false);
  const [profileJustSaved, setProfileJustSaved] = useState(false);
  const [error, setError] = useState('');
  const [recapError, setRecapError] = useState('');
  const [announcement, setAnnouncement] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const [openEditor, setOpenEditor] = useState<EditorId | null>(null);
  const [kind, setKind] = useState<InterviewerKind>('manager');
  const job = useSettingText('last_job_description', 'The job description could not be saved: ', setError);
  const company = useSettingText('last_company', 'The company notes could not be saved: ', setError);
  const project = useSettingText('last_project', 'The project notes could not be saved: ', setError);
  const profileTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(profileTimer.current), []);

  const profileDirty = aboutMe !== savedProfile.aboutMe || resume !== savedProfile.resume;
  const profileReady = aboutMe.trim() !== '' && resume.trim() !== '';
  const live = useRef({ aboutMe, resume, profileDirty, kind, deps });
  live.current = { aboutMe, resume, profileDirty, kind, deps };

  useEffect(() => {
    let mounted = true;
    command('get_interview_profile').then(
      (p) => {
        if (!mounted) return;
        const a = typeof p?.about_me === 'string' ? p.about_me : '';
        const r = typeof p?.resume === 'string' ? p.resume : '';
        // A part the user typed into before this answer keeps the typing.
        const shownA = about.load(a) ? a : live.current.aboutMe;
        const shownR = cv.load(r) ? r : live.current.resume;
        if (!profileSavedOnce.current) setSavedProfile({ aboutMe: a, resume: r });
        setProfileLoaded(true);
        const empty: EditorId | null = shownA.trim() === '' ? 'aboutMe' : shownR.trim() === '' ? 'resume' : null;
        if (empty) setOpenEditor((cur) => cur ?? empty);
      },
      () => mounted && setProfileLoaded(true),
    );
    command('load_config').then(
      (raw) => {
        if (!mounted || !raw || typeof raw !== 'object') return;
        const str = (v: unknown) => (typeof v === 'string' ? v : '');
        job.load(str(raw.last_job_description));
        company.load(str(raw.last_company));
        project.load(str(raw.last_project).slice(0, PROJECT_LIMIT));
      },
      () => undefined,
    );
    command('get_interview_answer_mode').then(
      (mode) => mounted && !kindChosen.current && setKind(interviewerKindOf(mode)),
      () => undefined,
    );
    const offError = safeListen('capture-error', (e) => {
      const message = onCaptureError(e.payload, capture, live.current.deps);
      if (message === null) return;
      setError(message);
      setAnnouncement(SESSION_ENDED);
      setView('home');
    });
    const offMode = safeListen<{ source?: unknown; mode?: unknown }>('copilot-mode-sync', (e) => {
      const p = e.payload ?? {};
      if (p.source !== 'main' && isInterviewerKind(p.mode)) setKind(p.mode);
    });
    return () => {
      mounted = false;
      offError();
      offMode();
    };
  }, []);

  const saveProfile = async () => {
    const cur = live.current;
    if (!cur.profileDirty) return;
    setError('');
    setProfileSaving(true);
    const next = { aboutMe: cur.aboutMe.trim(), resume: cur.resume.trim() };
    try {
      await command('save_interview_profile', next);
      profileSavedOnce.current = true;
      setSavedProfile(next);
      setProfileJustSaved(true);
      clearTimeout(profileTimer.current);
      profileTimer.current = setTimeout(() => setProfileJustSaved(false), JUST_SAVED_MS);
    } catch (e) {
      setError('Your profile could not be saved: ' + failureText(e));
    } finally {
      setProfileSaving(false);
    }
  };

  const chooseKind = (next: InterviewerKind) => {
    kindChosen.current = true;
    if (next === live.current.kind) return;
    setKind(next);
    command('set_interview_answer_mode', { mode: next }).catch((e) => console.warn('[pravoss] set_interview_answer_mode failed:', failureText(e)));
    try {
      emit('copilot-mode-sync', { source: 'main', mode: next });
    } catch {
      // Copilot windows read the stored mode when they open.
    }
  };

  // One start and one end at a time: presses while one runs do nothing.
  const starter = useOneAtATime(async () => {
    if (!profileReady) {
      setError(PROFILE_BLOCKED);
      setOpenEditor(aboutMe.trim() !== '' ? 'resume' : 'aboutMe');
      return;
    }
    await saveProfile();
    await job.save();
    await company.save();
    await project.save();
    setError('');
    const failure = await startInterview({ userEmail, jobDescription: job.text, projectText: project.text }, capture, deps);
    if (failure) setError(failure);
    else {
      setAnnouncement(SESSION_STARTED);
      setView('active-session');
    }
  });
  const starting = starter.busy;

  const ender = useOneAtATime(async () => {
    if (!capture.current) return;
    const cur = live.current;
    const outcome = await endInterview({ userEmail, jobDescription: job.text, aboutMe: cur.aboutMe, resume: cur.resume, mode: cur.kind }, capture, deps, {
      analyzing: () => {
        setRecapError('');
        setAnnouncement(SESSION_ENDED);
        setView('analyzing');
      },
    });
    if (outcome.ended) setAnnouncement(SESSION_ENDED);
    if (outcome.error) setError(outcome.error);
    setRecapError(outcome.recapError);
    if (outcome.openId) setOpenId(outcome.openId);
    setView('home');
  });

  // The control that was pressed goes with the view it belonged to: the
  // focus moves to the new view's title instead of falling to the page body.
  const setupTitle = useRef<HTMLHeadingElement>(null);
  const sessionTitle = useRef<HTMLHeadingElement>(null);
  const reviewTitle = useRef<HTMLHeadingElement>(null);
  const shownView = useRef(view);
  useEffect(() => {
    if (shownView.current === view) return;
    shownView.current = view;
    const title = view === 'active-session' ? sessionTitle : view === 'analyzing' ? reviewTitle : setupTitle;
    title.current?.focus();
  }, [view]);

  const editorText: Record<EditorId, string> = { aboutMe, resume, company: company.text, project: project.text };
  const setEditorText: Record<EditorId, (v: string) => void> = { aboutMe: about.edit, resume: cv.edit, company: company.setText, project: project.setText };

  const setup = (
    <>
      <h1 ref={setupTitle} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
        Interviews
      </h1>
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
                aria-checked={kind === k.id}
                style={{ ...segmentButtonStyle, background: kind === k.id ? palette.panel : 'transparent', color: kind === k.id ? palette.ink : palette.ink3 }}
                onClick={() => chooseKind(k.id)}
              >
                {k.label}
              </button>
            ))}
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <span style={mutedTextStyle}>{job.saving ? 'Saving…' : job.justSaved ? 'Saved' : ''}</span>
            <button type="button" style={{ ...primaryPillStyle, opacity: starting ? 0.5 : 1 }} disabled={starting} onClick={() => void starter.run()}>
              {starting ? 'Starting…' : 'Start session'}
            </button>
          </div>
        </div>
      </div>
      {error && (
        <div role="alert" style={errorBannerStyle}>
          {error}
        </div>
      )}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
        {EDITORS.map((ed) => {
          const added = editorText[ed.id].trim() !== '';
          return (
            <button
              key={ed.id}
              type="button"
              class="qbk-pill"
              style={pillButtonStyle}
              aria-label={`${ed.label}, ${added ? 'added' : 'not added yet'}`}
              aria-expanded={openEditor === ed.id}
              onClick={() => setOpenEditor((cur) => (cur === ed.id ? null : ed.id))}
            >
              <Icon size={14}>{added ? iconPaths.check : iconPaths.plus}</Icon>
              {ed.label}
            </button>
          );
        })}
      </div>
      {openEditor && (
        <EditorCard
          key={openEditor}
          id={openEditor}
          text={editorText[openEditor]}
          onInput={setEditorText[openEditor]}
          status={editorStatus(openEditor, {
            profileLoaded,
            profileJustSaved,
            profileReady,
            justSaved: openEditor === 'company' ? company.justSaved : project.justSaved,
            text: editorText[openEditor],
          })}
          saving={openEditor === 'company' ? company.saving : openEditor === 'project' ? project.saving : profileSaving}
          dirty={openEditor === 'company' ? company.dirty : openEditor === 'project' ? project.dirty : profileDirty}
          onSave={() => void (openEditor === 'company' ? company.save() : openEditor === 'project' ? project.save() : saveProfile())}
        />
      )}
      <p style={mutedTextStyle}>
        Starting opens the coach window on top of your other windows. When the interview is over, end the session here to get your recap.
      </p>
    </>
  );

  return (
    <>
      <LiveMessage message={announcement} />
      {view === 'active-session' && (
        <div style={screenStyle}>
          <div class="qbk-stagger" style={columnStyle}>
            <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12, flexWrap: 'wrap' }}>
              <h1 ref={sessionTitle} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
                Interview session in progress
              </h1>
              <button type="button" style={primaryPillStyle} disabled={ender.busy} onClick={() => void ender.run()}>
                End session
              </button>
            </div>
            <p style={{ margin: 0, display: 'flex', alignItems: 'baseline', gap: 8, color: palette.ink2 }}>
              <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: '50%', background: palette.lime, flexShrink: 0, display: 'inline-block' }} />
              <span>
                Listening. The coach window is open on top of your other windows.
                {canExcludeFromCapture(caps) ? ` It is left out of ${platformName(caps)} screen capture.` : ''}
              </span>
            </p>
            <p style={{ margin: 0, color: palette.ink2 }}>
              Press <KeyCaps value={caps.answer_hotkey} /> whenever you want an answer straight away. When the interview is over, end the session to get your recap.
            </p>
          </div>
        </div>
      )}
      {view === 'analyzing' && (
        <div style={screenStyle}>
          <div class="qbk-stagger" style={columnStyle}>
            <h1 ref={reviewTitle} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
              Reviewing your interview
            </h1>
            <p role="status" style={{ margin: 0, display: 'flex', alignItems: 'center', gap: 8, color: palette.ink2 }}>
              <span class="qbk-working" aria-hidden="true" style={{ width: 6, height: 6, borderRadius: '50%', background: palette.ink2, flexShrink: 0, display: 'inline-block' }} />
              Transcribing both sides and writing your recap. This can take a minute or two.
            </p>
            {recapError && (
              <div role="alert" style={errorBannerStyle}>
                {recapError}
              </div>
            )}
          </div>
        </div>
      )}
      {/* Kept mounted through a session, so the list loads once per mount of the screen. */}
      <div style={{ display: view === 'home' ? 'contents' : 'none' }}>
        <InterviewSessionLibrary openId={openId} setOpenId={setOpenId}>
          {setup}
        </InterviewSessionLibrary>
      </div>
    </>
  );
}

interface EditorCardProps {
  id: EditorId;
  text: string;
  onInput: (v: string) => void;
  status: string;
  saving: boolean;
  dirty: boolean;
  onSave: () => void;
}

function EditorCard({ id, text, onInput, status, saving, dirty, onSave }: EditorCardProps) {
  const spec = EDITORS.find((e) => e.id === id)!;
  const areaId = `interview-${id}`;
  return (
    <div class="qbk-fade" style={{ ...cardStyle, display: 'flex', flexDirection: 'column', gap: 10, padding: 18 }}>
      <label for={areaId} style={labelStyle}>
        {spec.label}
      </label>
      <textarea
        id={areaId}
        style={editorAreaStyle}
        placeholder={spec.placeholder}
        maxLength={spec.max ?? undefined}
        value={text}
        onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)}
      />
      <span style={mutedTextStyle}>{counterText(text, spec.max)}</span>
      <p style={{ ...mutedTextStyle, margin: 0 }}>{spec.hint}</p>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
        <span role="status" style={mutedTextStyle}>
          {status}
        </span>
        <button
          type="button"
          class={dirty && !saving ? undefined : 'qbk-pill'}
          style={dirty && !saving ? primaryPillStyle : { ...pillButtonStyle, color: palette.ink3 }}
          disabled={!dirty || saving}
          onClick={onSave}
        >
          {saving ? 'Saving…' : dirty ? 'Save' : 'Saved'}
        </button>
      </div>
    </div>
  );
}
