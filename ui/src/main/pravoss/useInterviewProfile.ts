// The coach profile: About me and the résumé, read from the native side when
// the screen mounts and saved together (trimmed). A part typed into before
// the stored profile answered keeps the typing. The first part still empty
// once it answered is reported, so the screen can open its editor.
import { useEffect, useRef, useState } from 'preact/hooks';
import { command } from '../../shell';
import { useEditable } from '../../ui';
import { failureText, JUST_SAVED_MS, type EditorId } from './model';

export interface InterviewProfile {
  aboutMe: string;
  resume: string;
  editAboutMe: (v: string) => void;
  editResume: (v: string) => void;
  loaded: boolean;
  saving: boolean;
  justSaved: boolean;
  dirty: boolean;
  /** Both parts hold text: a session may start. */
  ready: boolean;
  /** Saves both parts when either differs from the saved copy; a failure goes to the screen's error line. */
  save: () => Promise<void>;
}

export function useInterviewProfile(setError: (s: string) => void, onEmptyPart: (id: EditorId) => void): InterviewProfile {
  const about = useEditable('');
  const cv = useEditable('');
  const aboutMe = about.value;
  const resume = cv.value;
  const [savedProfile, setSavedProfile] = useState({ aboutMe: '', resume: '' });
  const savedOnce = useRef(false);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const dirty = aboutMe !== savedProfile.aboutMe || resume !== savedProfile.resume;
  const live = useRef({ aboutMe, resume, dirty });
  live.current = { aboutMe, resume, dirty };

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
        if (!savedOnce.current) setSavedProfile({ aboutMe: a, resume: r });
        setLoaded(true);
        const empty: EditorId | null = shownA.trim() === '' ? 'aboutMe' : shownR.trim() === '' ? 'resume' : null;
        if (empty) onEmptyPart(empty);
      },
      () => mounted && setLoaded(true),
    );
    return () => {
      mounted = false;
    };
  }, []);

  const save = async () => {
    const cur = live.current;
    if (!cur.dirty) return;
    setError('');
    setSaving(true);
    const next = { aboutMe: cur.aboutMe.trim(), resume: cur.resume.trim() };
    try {
      await command('save_interview_profile', next);
      savedOnce.current = true;
      setSavedProfile(next);
      setJustSaved(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setJustSaved(false), JUST_SAVED_MS);
    } catch (e) {
      setError('Your profile could not be saved: ' + failureText(e));
    } finally {
      setSaving(false);
    }
  };

  return {
    aboutMe,
    resume,
    editAboutMe: about.edit,
    editResume: cv.edit,
    loaded,
    saving,
    justSaved,
    dirty,
    ready: aboutMe.trim() !== '' && resume.trim() !== '',
    save,
  };
}
