// While capturing: the clock, the speakers heard so far (in the order they
// were first heard, shown while detected), who speaks now, and their names,
// guessed from what they say or typed by the user.
import { useEffect, useRef, useState } from 'preact/hooks';
import { safeListen } from '../../shell';
import { countNameGuess, guessSpeakerName, type NameGuesses } from './model';
import type { Phase } from './recorder';
import { useLatest } from './useLatest';

export interface LiveSpeakers {
  /** Seconds since the capture view opened. */
  elapsed: number;
  /** The speakers to show, in the order first heard. */
  chips: number[];
  active: number[];
  label(id: number): string;
  /** The speaker whose name field is open, with its text. */
  editing: { id: number; text: string } | null;
  edit(next: { id: number; text: string } | null): void;
  /** Keeps the typed name (a blank one changes nothing) and closes the field. */
  save(): void;
  namesRef: { current: Record<string, string> };
  resetGuesses(): void;
  /** Empties the detected and active speakers and the live names. */
  clear(): void;
}

export function useLiveSpeakers(phase: Phase): LiveSpeakers {
  const [elapsed, setElapsed] = useState(0);
  const [detected, setDetected] = useState<number[]>([]);
  const [active, setActive] = useState<number[]>([]);
  const [heard, setHeard, heardRef] = useLatest<number[]>([]);
  const [liveNames, setLiveNames, namesRef] = useLatest<Record<string, string>>({});
  const guessesRef = useRef<NameGuesses>(new Map());
  const [editing, setEditing, editingRef] = useLatest<{ id: number; text: string } | null>(null);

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

  return {
    elapsed,
    chips: heard.filter((id) => detected.includes(id)),
    active,
    label: (id) => liveNames[String(id)] || `Speaker ${id}`,
    editing,
    edit: setEditing,
    save: () => {
      const ed = editingRef.current;
      if (!ed) return;
      const text = ed.text.trim();
      if (text) setLiveNames((n) => ({ ...n, [String(ed.id)]: text }));
      setEditing(null);
    },
    namesRef,
    resetGuesses: () => {
      guessesRef.current = new Map();
    },
    clear: () => {
      setDetected([]);
      setActive([]);
      setLiveNames({});
    },
  };
}
