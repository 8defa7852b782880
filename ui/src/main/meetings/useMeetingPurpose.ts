// What the meeting is about (filled in from the last meeting's role), the
// name it will be saved under, and the coach profile the copilot is opened
// with.
import { useEffect, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { getCoachProfile, hostedPage } from '../../ui';
import { useAlive, useLatest } from './useLatest';

export interface MeetingPurpose {
  purpose: string;
  /** The purpose came from the last meeting and is not edited yet. */
  prefilled: boolean;
  /** The name the recording is saved under, when the user chose one. */
  pendingName: string;
  /** "Name saved" shows for a moment after the purpose becomes the name. */
  nameSaved: boolean;
  purposeRef: { current: string };
  userIdRef: { current: string | null };
  coachRef: { current: { profession: string; about_me: string } };
  edit(text: string): void;
  clear(): void;
  useAsName(): void;
  /** The pending name, cleared. */
  takePendingName(): string;
  /** A start succeeded: no pending name, no "Name saved". */
  resetName(): void;
  openCopilot(): void;
}

export function useMeetingPurpose(): MeetingPurpose {
  const [purpose, setPurpose, purposeRef] = useLatest('');
  const [prefilled, setPrefilled] = useState(false);
  const [pendingName, setPendingName, pendingNameRef] = useLatest('');
  const [nameSaved, setNameSaved] = useState(false);
  const coachRef = useRef({ profession: '', about_me: '' });
  const userIdRef = useRef<string | null>(null);
  const alive = useAlive();
  const nameSavedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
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
    return () => clearTimeout(nameSavedTimer.current);
  }, []);

  return {
    purpose,
    prefilled,
    pendingName,
    nameSaved,
    purposeRef,
    userIdRef,
    coachRef,
    edit: (text) => {
      setPurpose(text);
      setPrefilled(false);
    },
    clear: () => {
      setPurpose('');
      setPrefilled(false);
    },
    useAsName: () => {
      setPendingName(purpose.trim());
      setNameSaved(true);
      clearTimeout(nameSavedTimer.current);
      nameSavedTimer.current = setTimeout(() => alive.current && setNameSaved(false), 1600);
    },
    takePendingName: () => {
      const n = pendingNameRef.current;
      setPendingName('');
      return n;
    },
    resetName: () => {
      setPendingName('');
      setNameSaved(false);
    },
    openCopilot: () => {
      command('open_meeting_copilot', {
        meetingContext: purpose,
        role: purpose,
        profession: coachRef.current.profession,
        aboutMe: coachRef.current.about_me,
      }).catch((e) => console.warn('[meeting] open copilot failed:', errorText(e)));
    },
  };
}
