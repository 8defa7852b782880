// The library: the heading with "Record meeting", the transcribing notice,
// the recent meetings under day headings (a kept recording with its actions
// and its delete question), and the pill to the web page with all of them.
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { errorText } from '../../shell';
import { palette } from '../../theme';
import { columnStyle, focusTargetStyle, iconTileStyle, mutedTextStyle, pageTitleStyle, pillButtonStyle, rowButtonStyle, sectionLabelStyle } from '../../ui';
import { parseTime, timeLabel } from '../dayWords';
import { openExternal, siteUrl } from '../external';
import { Icon, iconPaths } from '../frame/shared';
import { durationLabel, meetingDetail } from '../home/feed';
import { DeleteQuestion } from './Banners';
import { KeptRecordingActions } from './KeptRecording';
import { isNotTranscribed, libraryGroups, notTranscribedDetail, seeAllLabel, type MeetingEntry } from './model';
import type { Phase } from './recorder';
import { dotStyle, workingDot } from './styles';

export interface LibraryViewProps {
  meetings: MeetingEntry[];
  phase: Phase;
  /** The meeting whose speakers are being identified: its row waits. */
  identifying: string | null;
  /** The kept recording the delete question is asked for. */
  asking: string | null;
  banner: ComponentChildren;
  onStart: () => void;
  onOpen: (id: string) => void;
  onTranscribe: (id: string) => void;
  onAskDelete: (id: string | null) => void;
  onDelete: (id: string) => void;
}

export function LibraryView(props: LibraryViewProps) {
  const { meetings, phase, banner } = props;
  const groups = libraryGroups(meetings, new Date());
  const seeAll = seeAllLabel(meetings.length);
  return (
    <div class="qbk-stagger" style={columnStyle}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
        <h1 style={{ ...pageTitleStyle, ...focusTargetStyle }} data-meetings-heading tabIndex={-1}>
          Meetings
        </h1>
        {phase === 'idle' && (
          <button type="button" class="qbk-pill" data-action="start-meeting" style={pillButtonStyle} onClick={props.onStart}>
            <span style={dotStyle(palette.limeink)} />
            Record meeting
          </button>
        )}
      </div>
      {banner}
      {phase === 'transcribing' && (
        <p role="status" style={{ margin: 0, fontSize: 14 }} data-transcribing>
          <span class="qbk-working" style={workingDot} />
          Transcribing the recording…<span style={mutedTextStyle}> This can take a minute for long recordings.</span>
        </p>
      )}
      {meetings.length === 0 && phase === 'idle' ? (
        <p style={{ ...mutedTextStyle, fontSize: 14 }} data-meetings="empty">
          No meetings yet. Record one and its summary, action items and transcript appear here. No bot joins the call, and no one on it is notified.
        </p>
      ) : (
        groups.map((g, gi) => (
          <section key={`${g.label}-${gi}`} data-meeting-group={g.label}>
            <div style={sectionLabelStyle}>{g.label}</div>
            {g.meetings.map((m) => (
              <LibraryRow key={m.meeting_id} m={m} {...props} />
            ))}
          </section>
        ))
      )}
      {seeAll && (
        <button
          type="button"
          class="qbk-pill"
          data-action="see-all-meetings"
          style={{ ...pillButtonStyle, alignSelf: 'flex-start' }}
          onClick={() => openExternal(siteUrl('/meetings')).catch((e) => console.warn('[meeting] could not open the web page:', errorText(e)))}
        >
          {seeAll}
        </button>
      )}
    </div>
  );
}

function LibraryRow({ m, phase, identifying, asking, onOpen, onTranscribe, onAskDelete, onDelete }: LibraryViewProps & { m: MeetingEntry }) {
  const deleteButton = useRef<HTMLButtonElement>(null);
  const at = parseTime(m.timestamp);
  const busy = identifying === m.meeting_id;
  const kept = isNotTranscribed(m);
  const row = (
    <button key={m.meeting_id} type="button" class="qbk-row" data-meeting-row={m.meeting_id} style={rowButtonStyle} disabled={busy} onClick={() => onOpen(m.meeting_id)}>
      <span class="qbk-tile" style={iconTileStyle}>
        <Icon>{iconPaths.meetings}</Icon>
      </span>
      <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: '1 1 auto' }}>
        <span style={{ fontSize: 15, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }} data-meeting-title>
          {m.title ?? ''}
        </span>
        <span style={mutedTextStyle} data-meeting-detail>
          {kept ? notTranscribedDetail(m, durationLabel(Number(m.duration_secs) || 0)) : meetingDetail(m)}
          {busy ? ', identifying speakers…' : ''}
        </span>
      </span>
      <span style={{ ...mutedTextStyle, fontVariantNumeric: 'tabular-nums' }}>{at ? timeLabel(at) : (m.display_time ?? '')}</span>
    </button>
  );
  if (!kept) return row;
  // A kept recording: its row, what can be done with it, and the delete question.
  return (
    <div key={m.meeting_id} data-kept-recording={m.meeting_id}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ flex: '1 1 auto', minWidth: 0 }}>{row}</div>
        <KeptRecordingActions entry={m} busy={phase !== 'idle'} onTranscribe={() => onTranscribe(m.meeting_id)} onDelete={() => onAskDelete(m.meeting_id)} deleteRef={deleteButton} />
      </div>
      {asking === m.meeting_id && <DeleteQuestion kept onCancel={() => onAskDelete(null)} onDelete={() => onDelete(m.meeting_id)} returnFocus={() => deleteButton.current} />}
    </div>
  );
}
