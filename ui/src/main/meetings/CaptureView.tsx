// The capture view: the meeting's name and clock with "Stop recording", what
// the meeting is about (and the copilot), and the speakers heard so far.
import type { ComponentChildren } from 'preact';
import { FONT_SANS, palette } from '../../theme';
import { columnStyle, mutedTextStyle, pageTitleStyle, primaryPillStyle, sectionLabelStyle } from '../../ui';
import { formatElapsed } from '../screens/DictationStatusBar';
import { dotStyle, fieldStyle, pill30 } from './styles';
import type { LiveSpeakers } from './useLiveSpeakers';
import type { MeetingPurpose } from './useMeetingPurpose';

export interface CaptureViewProps {
  purpose: MeetingPurpose;
  speakers: LiveSpeakers;
  banner: ComponentChildren;
  onStop: () => void;
}

export function CaptureView({ purpose, speakers, banner, onStop }: CaptureViewProps) {
  return (
    <div class="qbk-fade" style={columnStyle}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12, flexWrap: 'wrap' }}>
        <h1 style={pageTitleStyle} data-capture-title>
          {purpose.pendingName || 'Recording a meeting'}
        </h1>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <span style={{ fontVariantNumeric: 'tabular-nums', color: palette.ink2 }} data-capture-clock>
            {formatElapsed(speakers.elapsed)}
          </span>
          <button type="button" data-action="stop-meeting" style={primaryPillStyle} onClick={onStop}>
            Stop recording
          </button>
        </div>
      </div>
      {banner}
      <p style={{ ...mutedTextStyle, fontSize: 14, margin: 0 }}>
        There is nothing to do while the call runs. When you stop, Quillbrook writes the summary, the action items and the full transcript. No bot joins the
        call.
      </p>
      <PurposeSection purpose={purpose} />
      <SpeakersSection speakers={speakers} />
    </div>
  );
}

function PurposeSection({ purpose: p }: { purpose: MeetingPurpose }) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={sectionLabelStyle}>What this meeting is about</div>
      <input
        type="text"
        aria-label="What this meeting is about"
        data-field="purpose"
        placeholder={'Your role and goal, for example "Pitching Q2 budget approval"'}
        style={fieldStyle}
        value={p.purpose}
        onInput={(e) => p.edit((e.target as HTMLInputElement).value)}
      />
      <span style={mutedTextStyle}>{p.prefilled ? 'Filled in from your last meeting. Edit or clear it any time.' : 'Optional. It helps the copilot tailor its suggestions.'}</span>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' }}>
        {p.purpose !== '' && (
          <button
            type="button"
            class="qbk-row"
            style={{ height: 28, border: 'none', borderRadius: 999, padding: '0 10px', color: palette.ink2, fontFamily: FONT_SANS, cursor: 'pointer' }}
            onClick={p.clear}
          >
            Clear
          </button>
        )}
        <button type="button" class="qbk-pill" data-action="use-as-name" style={pill30} disabled={p.purpose.trim() === ''} onClick={p.useAsName}>
          {p.nameSaved ? 'Name saved' : 'Use as meeting name'}
        </button>
        <button type="button" class="qbk-pill" data-action="open-copilot" style={pill30} onClick={p.openCopilot}>
          Open copilot
        </button>
      </div>
    </section>
  );
}

function SpeakersSection({ speakers: s }: { speakers: LiveSpeakers }) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }} data-speakers>
      <div style={sectionLabelStyle}>Speakers heard so far</div>
      {s.chips.length === 0 ? (
        <span style={mutedTextStyle}>Waiting for voices…</span>
      ) : (
        <>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
            {s.chips.map((id) =>
              s.editing?.id === id ? (
                <input
                  key={id}
                  type="text"
                  autoFocus
                  aria-label={`Name for ${s.label(id)}`}
                  data-speaker-field={id}
                  style={{ ...fieldStyle, width: 140, height: 30, borderRadius: 999 }}
                  value={s.editing.text}
                  onInput={(e) => s.edit({ id, text: (e.target as HTMLInputElement).value })}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') s.save();
                    else if (e.key === 'Escape') s.edit(null);
                  }}
                  onBlur={s.save}
                />
              ) : (
                <button key={id} type="button" class="qbk-pill" data-speaker-chip={id} style={pill30} onClick={() => s.edit({ id, text: s.label(id) })}>
                  <span class="qbk-speaker-dot" style={{ ...dotStyle(s.active.includes(id) ? palette.limeink : palette.control), width: 7, height: 7 }} />
                  {s.label(id)}
                </button>
              ),
            )}
          </div>
          <span style={mutedTextStyle}>Select a speaker to name them.</span>
        </>
      )}
    </section>
  );
}
