// A recording the library keeps without its transcript: what can be done
// with it (in its library row and in its recap), and the recap's notice.
import type { Ref } from 'preact';
import { palette } from '../../theme';
import { mutedTextStyle } from '../../ui';
import type { MeetingEntry } from './model';
import { pill30 } from './styles';

export interface KeptActionProps {
  entry: MeetingEntry;
  busy: boolean;
  onTranscribe: () => void;
  onDelete: () => void;
  /** The Delete button, which the delete question gives the focus back to. */
  deleteRef?: Ref<HTMLButtonElement>;
}

/** Transcribe (or try again) and delete. */
export function KeptRecordingActions({ entry, busy, onTranscribe, onDelete, deleteRef }: KeptActionProps) {
  return (
    <span style={{ display: 'flex', gap: 8, flexShrink: 0 }}>
      <button type="button" class="qbk-pill" data-action="transcribe-meeting" data-meeting={entry.meeting_id} style={pill30} disabled={busy} onClick={onTranscribe}>
        {entry.transcription_error ? 'Try again' : 'Transcribe'}
      </button>
      <button ref={deleteRef} type="button" class="qbk-pill" data-action="delete-recording" data-meeting={entry.meeting_id} style={pill30} disabled={busy} onClick={onDelete}>
        Delete
      </button>
    </span>
  );
}

/** In place of the recap: the audio is kept until it is transcribed or deleted, and the last failure. */
export function KeptRecordingNotice(props: KeptActionProps) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 12 }} data-not-transcribed>
      <p style={{ margin: 0, fontSize: 15, color: palette.ink }}>
        This recording has not been transcribed yet. Its audio is kept on this computer until you transcribe or delete it.
      </p>
      {props.entry.transcription_error && (
        <p style={{ ...mutedTextStyle, margin: 0 }} data-transcription-error>
          The last attempt failed: {props.entry.transcription_error}
        </p>
      )}
      <KeptRecordingActions {...props} />
    </section>
  );
}
