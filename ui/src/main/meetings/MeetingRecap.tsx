// The body of a meeting's recap: "Summary" and "Transcript" tabs, with the
// two server-written sections polled from the hosted tables.
import { useEffect, useRef, useState } from 'preact/hooks';
import { FONT_SANS, palette } from '../../theme';
import { mutedTextStyle, pillButtonStyle, segmentButtonStyle, segmentTrackStyle, type Style } from '../../ui';
import { BulletList, TitledSection } from '../frame/shared';
import { clockLabel, speakerLabel, type MeetingFull } from './model';
import { OPENING_VIEW, RECAP_SECTIONS, renderSectionMarkdown, showsSlowNotice, startRecap, type RecapPeers, type RecapSession, type RecapView, type SectionState } from './recap';

export interface MeetingRecapProps {
  full: MeetingFull | null;
  loading: boolean;
  userEmail: string;
  ensureUploaded: () => Promise<string | null>;
  peers: RecapPeers;
}

const summaryStyle: Style = { fontSize: 16, lineHeight: 1.6, whiteSpace: 'pre-wrap', color: palette.ink, margin: 0 };
const workingDot: Style = { display: 'inline-block', width: 6, height: 6, borderRadius: 999, background: palette.limeink, marginRight: 8, verticalAlign: 'middle' };
const smallPill: Style = { ...pillButtonStyle, height: 28 };

function Working({ text }: { text: string }) {
  return (
    <p style={{ ...mutedTextStyle, margin: 0 }} data-section-working>
      <span class="qbk-working" style={workingDot} />
      {text}
    </p>
  );
}

function TryAgain({ view, onClick }: { view: RecapView; onClick: () => void }) {
  return (
    <button type="button" class="qbk-pill" data-action="recap-try-again" style={smallPill} disabled={view.askedAgain} onClick={onClick}>
      {view.askedAgain ? 'Asked again' : 'Try again'}
    </button>
  );
}

function SectionBody({ state, view, onTryAgain }: { state: SectionState; view: RecapView; onTryAgain: () => void }) {
  switch (state.status) {
    case 'ready':
      return state.content !== null ? (
        // The markup comes from renderSectionMarkdown: escaped text, our own elements, then the sanitiser.
        <div class="qbk-md qbk-fade" dangerouslySetInnerHTML={{ __html: renderSectionMarkdown(state.content) }} />
      ) : null;
    case 'empty':
      return <p style={{ ...mutedTextStyle, margin: 0 }}>Nothing to add for this meeting.</p>;
    case 'error':
      return (
        <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 10 }}>
          <p style={{ margin: 0, color: palette.ink2, fontSize: 14 }}>This section could not be written: {state.errorMsg || 'something went wrong'}.</p>
          {view.hostedId && <TryAgain view={view} onClick={onTryAgain} />}
        </div>
      );
    case 'processing':
      return <Working text="Writing…" />;
    default:
      return <Working text="Syncing this meeting…" />;
  }
}

export function MeetingRecap({ full, loading, ensureUploaded, peers }: MeetingRecapProps) {
  const [tab, setTab] = useState<'summary' | 'transcript'>('summary');
  const [view, setView] = useState<RecapView>(OPENING_VIEW);
  const session = useRef<RecapSession | null>(null);
  const ensureRef = useRef(ensureUploaded);
  ensureRef.current = ensureUploaded;
  const meetingId = full?.meeting_id ?? null;

  useEffect(() => {
    if (!meetingId) return;
    setTab('summary');
    const s = startRecap({ ensureUploaded: () => ensureRef.current(), peers, onChange: setView });
    session.current = s;
    return () => {
      s.cancel();
      if (session.current === s) session.current = null;
    };
  }, [meetingId, peers]);

  if (loading) return <p style={mutedTextStyle}>Opening the recap…</p>;
  if (!full) return <p style={mutedTextStyle}>This meeting could not be opened.</p>;

  const tryAgain = () => void session.current?.tryAgain();
  const decisions = full.key_decisions ?? [];
  const actions = full.action_items ?? [];
  const utterances = full.utterances ?? [];

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 18, fontFamily: FONT_SANS }} data-recap-body>
      <div role="tablist" aria-label="Recap" style={{ ...segmentTrackStyle, alignSelf: 'flex-start' }}>
        {(['summary', 'transcript'] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            data-tab={t}
            style={{ ...segmentButtonStyle, background: tab === t ? palette.active : 'transparent', color: tab === t ? palette.ink : palette.ink3 }}
            onClick={() => setTab(t)}
          >
            {t === 'summary' ? 'Summary' : 'Transcript'}
          </button>
        ))}
      </div>
      {tab === 'summary' ? (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 22 }} data-recap-summary>
          <p style={summaryStyle} data-summary>
            {full.summary ? full.summary : 'No summary was written for this meeting.'}
          </p>
          {decisions.length > 0 && (
            <TitledSection title="Decisions">
              <BulletList items={decisions} />
            </TitledSection>
          )}
          {actions.length > 0 && (
            <TitledSection title="Action items">
              <BulletList items={actions} />
            </TitledSection>
          )}
          {showsSlowNotice(view) && (
            <div style={{ display: 'flex', alignItems: 'center', gap: 10 }} data-slow-notice>
              <span style={mutedTextStyle}>This is taking longer than usual.</span>
              <TryAgain view={view} onClick={tryAgain} />
            </div>
          )}
          {RECAP_SECTIONS.map(({ key, title }) => (
            <div key={key} data-section={key} data-status={view.sections[key].status}>
              <TitledSection title={title}>
                <SectionBody state={view.sections[key]} view={view} onTryAgain={tryAgain} />
              </TitledSection>
            </div>
          ))}
        </div>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }} data-recap-transcript>
          {utterances.length > 0 ? (
            utterances.map((u, i) => (
              <div key={i} style={{ display: 'flex', gap: 12 }} data-utterance>
                <span style={{ width: 48, flexShrink: 0, fontVariantNumeric: 'tabular-nums', color: palette.ink3, fontSize: 13 }}>{clockLabel(u.start)}</span>
                <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
                  <span style={{ fontWeight: 600, color: palette.ink }} data-speaker>
                    {speakerLabel(full.speaker_names, u.speaker)}
                  </span>
                  <span style={{ color: palette.ink2, lineHeight: 1.55 }}>{u.text}</span>
                </div>
              </div>
            ))
          ) : full.transcript ? (
            <p style={{ ...summaryStyle, fontSize: 15 }}>{full.transcript}</p>
          ) : (
            <p style={mutedTextStyle}>This meeting has no transcript.</p>
          )}
        </div>
      )}
    </div>
  );
}
