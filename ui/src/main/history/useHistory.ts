// The dictation history the screens show, read from the native side for the
// signed-in user (inside the shell only) and again after every change the
// pipeline reports and every reload a screen asks for.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { command, isInShell } from '../../shell';
import { historyList } from '../appState';
import type { HistoryEntry } from '../screens/props';
import { transcribedOnly } from './historyModel';

export interface History {
  /** Every entry, newest first: the dictation screen's list. */
  entries: HistoryEntry[];
  /** The entries whose words are known: what the counts and figures are made of. */
  dictations: HistoryEntry[];
  /** Reads the history again (after a screen changed an entry). */
  reload: () => void;
}

export function useHistory(userId: string | null, transcriptCount: number): History {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [reloads, setReloads] = useState(0);
  useEffect(() => {
    if (!userId || !isInShell()) return;
    let alive = true;
    command('get_history').then(
      (raw) => alive && setEntries(historyList(raw)),
      () => alive && setEntries([]),
    );
    return () => {
      alive = false;
    };
  }, [userId, transcriptCount, reloads]);
  const dictations = useMemo(() => transcribedOnly(entries), [entries]);
  return { entries, dictations, reload: () => setReloads((n) => n + 1) };
}

/** History entries of today's local date. */
export function entriesOnDay(entries: HistoryEntry[], day: Date = new Date()): HistoryEntry[] {
  return entries.filter((e) => {
    const d = new Date(e.time);
    return (
      !Number.isNaN(d.getTime()) &&
      d.getFullYear() === day.getFullYear() &&
      d.getMonth() === day.getMonth() &&
      d.getDate() === day.getDate()
    );
  });
}
