// The dictation history the screens show, read from the native side for the
// signed-in user (inside the shell only) and again after every delivered
// transcript.
import { useEffect, useState } from 'preact/hooks';
import { command, isInShell } from '../../shell';
import { historyList } from '../appState';
import type { HistoryEntry } from '../screens/props';

export function useHistory(userId: string | null, transcriptCount: number): HistoryEntry[] {
  const [dictations, setDictations] = useState<HistoryEntry[]>([]);
  useEffect(() => {
    if (!userId || !isInShell()) return;
    let alive = true;
    command('get_history').then(
      (raw) => alive && setDictations(historyList(raw)),
      () => alive && setDictations([]),
    );
    return () => {
      alive = false;
    };
  }, [userId, transcriptCount]);
  return dictations;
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
