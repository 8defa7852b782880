// Transcribing a recording kept without its transcript, one at a time; an
// open recap of it shows the new record.
import { useMemo } from 'preact/hooks';
import { oneAtATime } from '../../ui';
import { transcribeKept, type RecorderIO } from './recorder';
import { useCurrent } from './useLatest';
import type { OpenMeeting } from './useOpenMeeting';

export function useKeptRecordings(io: { current: RecorderIO }, open: OpenMeeting): { transcribe(id: string): void } {
  const reload = useCurrent(open.reload);
  const transcribe = useMemo(
    () =>
      oneAtATime(async (id: string) => {
        await transcribeKept(io.current, id);
        await reload.current(id);
      }),
    [],
  );
  return { transcribe: (id) => void transcribe(id) };
}
