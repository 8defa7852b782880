// Who is interviewing (recruiter, hiring manager, technical): the stored
// answer mode to start with, unless the user chose first. A choice here is
// stored and told to the copilot windows; a choice there is taken without
// storing it again.
import { useEffect, useRef, useState } from 'preact/hooks';
import { command, emit, safeListen } from '../../shell';
import { failureText, interviewerKindOf, isInterviewerKind, type InterviewerKind } from './model';

export interface InterviewerKindState {
  kind: InterviewerKind;
  choose: (next: InterviewerKind) => void;
}

export function useInterviewerKind(): InterviewerKindState {
  const [kind, setKind] = useState<InterviewerKind>('manager');
  const chosen = useRef(false);
  const live = useRef(kind);
  live.current = kind;

  useEffect(() => {
    let mounted = true;
    command('get_interview_answer_mode').then(
      (mode) => mounted && !chosen.current && setKind(interviewerKindOf(mode)),
      () => undefined,
    );
    const offMode = safeListen<{ source?: unknown; mode?: unknown }>('copilot-mode-sync', (e) => {
      const p = e.payload ?? {};
      if (p.source !== 'main' && isInterviewerKind(p.mode)) setKind(p.mode);
    });
    return () => {
      mounted = false;
      offMode();
    };
  }, []);

  const choose = (next: InterviewerKind) => {
    chosen.current = true;
    if (next === live.current) return;
    setKind(next);
    command('set_interview_answer_mode', { mode: next }).catch((e) => console.warn('[pravoss] set_interview_answer_mode failed:', failureText(e)));
    try {
      emit('copilot-mode-sync', { source: 'main', mode: next });
    } catch {
      // Copilot windows read the stored mode when they open.
    }
  };

  return { kind, choose };
}
