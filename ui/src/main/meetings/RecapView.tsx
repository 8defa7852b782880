// A meeting's recap: the toolbar (back to the list, copy, share and the
// menu), the title or its name field, the chips, the delete question, and
// the recap itself, or for a recording kept without its transcript what can
// be done with it.
import type { ComponentChildren, RefObject } from 'preact';
import { useRef } from 'preact/hooks';
import { palette } from '../../theme';
import { chipStyle, columnStyle, focusTargetStyle, pageTitleStyle, pillButtonStyle, stickyHeaderStyle } from '../../ui';
import { Menu } from '../../widgets/Menu';
import { Icon, iconPaths } from '../frame/shared';
import { durationLabel } from '../home/feed';
import { DeleteQuestion } from './Banners';
import { KeptRecordingNotice } from './KeptRecording';
import { MeetingRecap } from './MeetingRecap';
import { meetingLanguageName, meetingLanguages, speakersChip, type MeetingEntry, type MeetingFull } from './model';
import type { RecapActions } from './useRecapActions';

export interface RecapViewProps {
  id: string;
  /** The library's entry, or the full record when the list has none for it. */
  entry: MeetingEntry | MeetingFull | null;
  /** Kept without its transcript: no recap, no copy or share. */
  kept: boolean;
  full: MeetingFull | null;
  loading: boolean;
  identifying: boolean;
  userEmail: string;
  actions: RecapActions;
  asking: boolean;
  /** A recording or a transcription runs: the kept recording's actions wait. */
  busy: boolean;
  banner: ComponentChildren;
  onBack: () => void;
  onAskDelete: (id: string | null) => void;
  onDelete: (id: string) => void;
  onTranscribe: (id: string) => void;
}

export function RecapView(props: RecapViewProps) {
  const { id, entry, kept, actions, banner } = props;
  const menuButton = useRef<HTMLButtonElement>(null);
  return (
    <>
      <RecapToolbar {...props} menuButton={menuButton} />
      <div class="qbk-fade" style={columnStyle}>
        <RecapTitle id={id} title={entry?.title ? entry.title : 'Meeting'} actions={actions} />
        {entry && <RecapChips entry={entry} identifying={props.identifying} />}
        {props.asking && <DeleteQuestion kept={kept} onCancel={() => props.onAskDelete(null)} onDelete={() => props.onDelete(id)} returnFocus={() => menuButton.current} />}
        {banner}
        {kept && entry ? (
          <KeptRecordingNotice entry={entry} busy={props.busy} onTranscribe={() => props.onTranscribe(id)} onDelete={() => props.onAskDelete(id)} />
        ) : (
          <MeetingRecap full={props.full} loading={props.loading} userEmail={props.userEmail} ensureUploaded={actions.ensureUploaded} peers={actions.peers} />
        )}
      </div>
    </>
  );
}

function RecapToolbar({ id, entry, kept, actions, onBack, onAskDelete, menuButton }: RecapViewProps & { menuButton: RefObject<HTMLButtonElement | null> }) {
  const rename = { label: 'Rename', onSelect: () => actions.editName({ id, text: entry?.title ?? '' }) };
  return (
    <div style={{ ...stickyHeaderStyle, maxWidth: 960, margin: '0 auto', width: '100%', boxSizing: 'border-box' }}>
      <button type="button" class="qbk-pill" data-action="recap-back" style={pillButtonStyle} onClick={onBack}>
        <Icon>{iconPaths.back}</Icon>
        Meetings
      </button>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        {!kept && (
          <>
            <button type="button" class="qbk-pill" data-action="copy-all" style={pillButtonStyle} onClick={() => actions.copyAll(id)}>
              {actions.copied ? 'Copied' : 'Copy all'}
            </button>
            <button type="button" class="qbk-pill" data-action="share" style={pillButtonStyle} onClick={() => actions.openOnWeb(id, 'Failed to share meeting')}>
              Share
            </button>
          </>
        )}
        <Menu
          label="More actions"
          buttonRef={menuButton}
          items={
            kept
              ? [rename, { label: 'Delete recording', danger: true, onSelect: () => onAskDelete(id) }]
              : [
                  rename,
                  { label: 'Open in browser', onSelect: () => actions.openOnWeb(id, 'Failed to open recap') },
                  { label: 'Open the saved file', onSelect: () => actions.openFile(id) },
                  { label: 'Delete meeting', danger: true, onSelect: () => onAskDelete(id) },
                ]
          }
        />
      </div>
    </div>
  );
}

/** The title, or the field that renames the meeting (Enter keeps, Escape drops, leaving keeps). */
function RecapTitle({ id, title, actions }: { id: string; title: string; actions: RecapActions }) {
  const { renaming } = actions;
  if (renaming?.id !== id) {
    return (
      <h1 style={{ ...pageTitleStyle, ...focusTargetStyle }} data-recap-title tabIndex={-1}>
        {title}
      </h1>
    );
  }
  return (
    <input
      type="text"
      autoFocus
      aria-label="Meeting name"
      data-field="meeting-name"
      style={{ ...pageTitleStyle, width: '100%', border: 'none', borderBottom: `1px solid ${palette.control}`, background: 'transparent', outline: 'none', padding: 0 }}
      value={renaming.text}
      onInput={(e) => actions.editName({ id, text: (e.target as HTMLInputElement).value })}
      onKeyDown={(e) => {
        if (e.key === 'Enter') actions.commitRename();
        else if (e.key === 'Escape') actions.editName(null);
      }}
      onBlur={() => actions.commitRename()}
    />
  );
}

function RecapChips({ entry, identifying }: { entry: MeetingEntry | MeetingFull; identifying: boolean }) {
  const chip = speakersChip(entry);
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }} data-recap-chips>
      <span style={chipStyle}>
        <Icon size={14}>{iconPaths.calendar}</Icon>
        {entry.display_time ?? ''}
      </span>
      {chip && (
        <span style={chipStyle} data-chip="speakers">
          <Icon size={14}>{iconPaths.meetings}</Icon>
          {chip}
        </span>
      )}
      <span style={chipStyle}>{durationLabel(Number(entry.duration_secs) || 0)}</span>
      {meetingLanguages(entry.language).map((l) => (
        <span key={l} style={chipStyle} data-chip="language">
          {meetingLanguageName(l)}
        </span>
      ))}
      {identifying && <span style={chipStyle}>Identifying speakers…</span>}
    </div>
  );
}
