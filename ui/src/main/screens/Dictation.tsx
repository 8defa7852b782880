// The "nolt" view: the dictation key and switches, then the latest
// dictations by day with search, filter chips, Copy, Play and Remove, and a
// Redo on the newest entry right after a paste (it undoes that paste in the
// program that received it, so the user can say it again). A dictation whose
// upload failed shows why and offers "Transcribe again" from its kept
// recording.
//
// The screen owns no stored data: the history comes from AppRoot, and what
// the user hides here lasts as long as the screen stays mounted.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { FONT_SANS, palette } from '../../theme';
import { columnStyle, mutedTextStyle, pageTitleStyle, pillButtonStyle, screenStyle, type Style } from '../../ui';
import { Menu } from '../../widgets/Menu';
import { dayGroups, parseTime, timeLabel } from '../dayWords';
import { Icon, iconPaths, KeyCaps } from '../frame/shared';
import {
  dictationMetaLine,
  filterLabel,
  languageCodes,
  matchingEntries,
  isUntranscribed,
  sameFilter,
  shownEntries,
  toggleFilter,
  untranscribedReason,
  type HistoryFilter,
} from '../history/historyModel';
import { transcribeAgain } from '../history/transcribeAgain';
import { SettingRow, SettingsCard, ToggleSwitch } from '../settings/controls';
import type { DictationProps, HistoryEntry } from './props';

export const COPIED_MS = 1500;
export const REDO_GAP_MS = 80;
export const UNDONE_NOTICE_MS = 3500;
export const FAILED_NOTICE_MS = 6000;

type RedoNotice = 'undone' | 'failed' | null;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Gives the focus back to the dictation's target, waits, then sends the undo keystroke; true when both ran. */
export async function undoLastPaste(): Promise<boolean> {
  try {
    await command('restore_foreground_window');
    await sleep(REDO_GAP_MS);
    await command('send_undo_keystroke');
    return true;
  } catch (e) {
    console.warn('[redictate] failed:', errorText(e));
    return false;
  }
}

const chipBase: Style = { ...pillButtonStyle, height: 28, fontSize: 12.5 };

function Chip({ label, active, onClick }: { label: string; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      class={active ? undefined : 'qbk-pill'}
      aria-pressed={active}
      onClick={onClick}
      style={active ? { ...chipBase, background: palette.active, border: `1px solid ${palette.ink}` } : { ...chipBase, color: palette.ink2 }}
    >
      {label}
    </button>
  );
}

function clampLines(lines: number): Style {
  return { display: '-webkit-box', WebkitLineClamp: lines, WebkitBoxOrient: 'vertical', overflow: 'hidden' } as Style;
}

/** A "Transcribe again" of one entry: running, or its failure. */
type AgainState = { running: true } | { running: false; error: string };

interface RowProps {
  entry: HistoryEntry;
  newest: boolean;
  first: boolean;
  canRedo: boolean;
  copied: boolean;
  again: AgainState | undefined;
  onRedo: () => void;
  onCopy: () => void;
  onRemove: () => void;
  onTranscribeAgain: () => void;
}

function EntryRow({ entry, newest, first, canRedo, copied, again, onRedo, onCopy, onRemove, onTranscribeAgain }: RowProps) {
  const untranscribed = isUntranscribed(entry);
  const at = parseTime(entry.time);
  const audioPath = entry.audio_path;
  const items = [
    ...(audioPath
      ? [
          {
            label: 'Play the recording',
            onSelect: () => {
              command('open_dictation_audio', { audioPath }).catch((e) => console.warn('[dictation] could not play the recording:', errorText(e)));
            },
          },
        ]
      : []),
    { label: 'Remove from this list', onSelect: onRemove },
  ];
  return (
    <li
      data-entry={entry.time}
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 14,
        padding: '12px 0',
        borderTop: first ? undefined : `1px solid ${palette.line}`,
      }}
    >
      <div style={{ flex: '1 1 auto', minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
        {untranscribed ? (
          <p data-part="untranscribed" style={{ margin: 0, fontSize: 15, lineHeight: 1.5, color: palette.ink2 }}>
            Not transcribed yet. <span style={mutedTextStyle}>{untranscribedReason(entry)}</span>
          </p>
        ) : (
          <p data-part="text" style={{ margin: 0, fontSize: 15, lineHeight: 1.5, color: palette.ink, overflowWrap: 'anywhere', ...clampLines(newest ? 8 : 4) }}>
            {entry.text}
          </p>
        )}
        <span data-part="meta" style={mutedTextStyle}>
          {dictationMetaLine(entry)}
        </span>
        {again && !again.running && (
          <span role="alert" data-part="again-error" style={{ fontSize: 13, color: palette.dangerInk }}>
            {again.error}
          </span>
        )}
      </div>
      <span style={{ ...mutedTextStyle, fontVariantNumeric: 'tabular-nums', paddingTop: 3, whiteSpace: 'nowrap' }}>{at ? timeLabel(at) : ''}</span>
      <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
        {newest && canRedo && !untranscribed && (
          <button type="button" class="qbk-pill" data-action="redo" style={pillButtonStyle} onClick={onRedo}>
            Redo
          </button>
        )}
        {untranscribed ? (
          <button
            type="button"
            class="qbk-pill"
            data-action="transcribe-again"
            style={pillButtonStyle}
            disabled={again?.running === true}
            aria-busy={again?.running === true}
            onClick={onTranscribeAgain}
          >
            {again?.running ? 'Transcribing…' : 'Transcribe again'}
          </button>
        ) : (
          <button type="button" class="qbk-pill" data-action="copy" style={pillButtonStyle} onClick={onCopy}>
            {copied ? 'Copied' : 'Copy'}
          </button>
        )}
        <Menu label="More actions" items={items} />
      </div>
    </li>
  );
}

export function Dictation(props: DictationProps) {
  const { dictations, pipelineState, lastPasteSucceeded, onConsumeRedo, onHistoryChanged, hotkey } = props;
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState<HistoryFilter[]>([]);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [copied, setCopied] = useState<string | null>(null);
  const [notice, setNotice] = useState<RedoNotice>(null);
  const [again, setAgain] = useState<Record<string, AgainState>>({});
  const redoRunning = useRef(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const search = useRef<HTMLInputElement>(null);

  const shown = useMemo(() => shownEntries(dictations, hidden), [dictations, hidden]);
  const codes = useMemo(() => languageCodes(shown), [shown]);
  const matching = matchingEntries(shown, query, filters);
  const groups = dayGroups(matching, (e) => e.time);
  const newest = shown[0]?.time;
  const canRedo = pipelineState === 'idle' && lastPasteSucceeded;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'f') return;
      const field = search.current;
      // Only while the field is rendered and laid out, and not in the inert
      // layer of a view that is not shown (the screen stays mounted).
      if (!field || !field.isConnected || field.getClientRects().length === 0 || field.closest('[inert]')) return;
      e.preventDefault();
      field.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
      if (copyTimer.current) clearTimeout(copyTimer.current);
    };
  }, []);

  const redo = async () => {
    if (!lastPasteSucceeded || pipelineState !== 'idle' || redoRunning.current) return;
    redoRunning.current = true;
    onConsumeRedo();
    const ok = await undoLastPaste();
    redoRunning.current = false;
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice(ok ? 'undone' : 'failed');
    noticeTimer.current = setTimeout(() => setNotice(null), ok ? UNDONE_NOTICE_MS : FAILED_NOTICE_MS);
  };

  const retry = async (entry: HistoryEntry) => {
    if (again[entry.time]?.running) return;
    setAgain((a) => ({ ...a, [entry.time]: { running: true } }));
    try {
      await transcribeAgain(entry);
      setAgain(({ [entry.time]: _done, ...rest }) => rest);
      onHistoryChanged();
    } catch (e) {
      setAgain((a) => ({ ...a, [entry.time]: { running: false, error: errorText(e) } }));
    }
  };

  const copy = async (entry: HistoryEntry) => {
    try {
      await navigator.clipboard.writeText(entry.text);
    } catch {
      return;
    }
    setCopied(entry.time);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied((c) => (c === entry.time ? null : c)), COPIED_MS);
  };

  const chips: HistoryFilter[] = [{ kind: 'today' }, { kind: 'week' }, { kind: 'long' }, ...codes.map((code) => ({ kind: 'lang' as const, code }))];
  const chipRowOpen = filtersOpen || filters.length > 0;

  return (
    <div style={screenStyle} data-page="dictation">
      <div class="qbk-stagger" style={columnStyle}>
        <h1 style={pageTitleStyle}>Dictation</h1>
        <SettingsCard>
          <SettingRow
            label="Dictation key"
            controls={
              <>
                <KeyCaps value={hotkey} />
                <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 30 }} onClick={props.onChangeKey}>
                  Change key
                </button>
              </>
            }
          />
          <SettingRow
            label="Tidy up grammar and filler words"
            controls={<ToggleSwitch checked={props.processingEnabled} onChange={props.onProcessingEnabledChange} label="Tidy up grammar and filler words" />}
          />
          <SettingRow
            label="Translate to English"
            controls={<ToggleSwitch checked={props.translateToEn} onChange={props.onTranslateChange} label="Translate to English" />}
          />
        </SettingsCard>

        {notice && pipelineState === 'idle' && (
          <div
            role="status"
            class="qbk-fade"
            data-part="redo-notice"
            style={{ padding: '10px 18px', border: `1px solid ${palette.line2}`, borderRadius: 14, background: palette.panel, fontSize: 14 }}
          >
            {notice === 'undone' ? (
              <>
                The last paste was undone. Hold <KeyCaps value={hotkey} /> and say it again.
              </>
            ) : (
              <>
                The last paste could not be undone. Delete it where it was typed, then hold <KeyCaps value={hotkey} /> and say it again.
              </>
            )}
          </div>
        )}

        {shown.length > 0 && (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            <div style={{ display: 'flex', gap: 10, alignItems: 'center' }}>
              <label
                class="qbk-field"
                style={{
                  flex: '1 1 auto',
                  display: 'flex',
                  alignItems: 'center',
                  gap: 8,
                  height: 38,
                  padding: '0 14px',
                  border: `1px solid ${palette.line2}`,
                  borderRadius: 999,
                  background: palette.panel,
                  color: palette.ink3,
                }}
              >
                <Icon>{iconPaths.search}</Icon>
                <input
                  ref={search}
                  type="search"
                  aria-label="Search dictations"
                  placeholder="Search dictations"
                  value={query}
                  onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
                  style={{ flex: '1 1 auto', minWidth: 0, border: 'none', background: 'transparent', color: palette.ink, fontFamily: FONT_SANS, fontSize: 14 }}
                />
              </label>
              <button
                type="button"
                class="qbk-pill"
                data-action="filter"
                aria-expanded={chipRowOpen}
                style={{ ...pillButtonStyle, height: 38 }}
                onClick={() => setFiltersOpen((o) => !o)}
              >
                {filters.length === 0 ? 'Filter' : `Filter (${filters.length})`}
              </button>
            </div>
            {chipRowOpen && (
              <div data-part="chips" style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
                {chips.map((f) => (
                  <Chip key={filterLabel(f)} label={filterLabel(f)} active={filters.some((x) => sameFilter(x, f))} onClick={() => setFilters((fs) => toggleFilter(fs, f))} />
                ))}
              </div>
            )}
          </div>
        )}

        {shown.length === 0 ? (
          <p data-part="empty" style={{ ...mutedTextStyle, fontSize: 14 }}>
            Nothing dictated yet. Hold <KeyCaps value={hotkey} /> in any app, speak, and release. The text is typed where your cursor is, and a copy lands here.
          </p>
        ) : matching.length === 0 ? (
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <p data-part="no-match" style={{ ...mutedTextStyle, fontSize: 14, margin: 0 }}>
              No dictations match.
            </p>
            <button
              type="button"
              class="qbk-pill"
              style={pillButtonStyle}
              onClick={() => {
                setQuery('');
                setFilters([]);
              }}
            >
              Clear search
            </button>
          </div>
        ) : (
          groups.map((g) => (
            <section key={g.label} data-group={g.label} style={{ display: 'flex', flexDirection: 'column' }}>
              <h2 style={{ margin: 0, fontSize: 12.5, fontWeight: 500, color: palette.ink3 }}>{g.label}</h2>
              <ul style={{ listStyle: 'none', margin: 0, padding: 0 }}>
                {g.items.map((e, i) => (
                  <EntryRow
                    key={e.time}
                    entry={e}
                    newest={e.time === newest}
                    first={i === 0}
                    canRedo={canRedo}
                    copied={copied === e.time}
                    again={again[e.time]}
                    onRedo={() => void redo()}
                    onCopy={() => void copy(e)}
                    onRemove={() => setHidden((h) => new Set([...h, e.time]))}
                    onTranscribeAgain={() => void retry(e)}
                  />
                ))}
              </ul>
            </section>
          ))
        )}
      </div>
    </div>
  );
}
