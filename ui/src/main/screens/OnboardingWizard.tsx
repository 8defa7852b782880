// The first-run setup: welcome, role, modules, one step per chosen module,
// and a summary from which every answer can be changed. Finishing or
// skipping registers the chosen dictation key and writes the answers through
// the page's settings queue, so no other screen's change is overwritten.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { FONT_SANS, listenForKeyCapture, palette } from '../../theme';
import {
  canExcludeFromCapture,
  cardStyle,
  iconTileStyle,
  ledeStyle,
  mutedTextStyle,
  pageTitleStyle,
  pillButtonStyle,
  platformName,
  primaryPillStyle,
  screenStyle,
  segmentButtonStyle,
  segmentTrackStyle,
  useDialog,
  usePlatformCapabilities,
  type Style,
} from '../../ui';
import { Icon, iconPaths, KeyCaps } from '../frame/shared';
import {
  ANSWER_STYLES,
  back,
  chosenModules,
  DICTATION_PRESETS,
  DICTATION_TONES,
  forward,
  initialAnswers,
  INTERVIEW_FOCUS,
  MEETING_APPS,
  MODULE_ORDER,
  moduleCatalog,
  primaryLabel,
  RECORD_MEETINGS,
  ROLES,
  SETUP_SAVE_FAILED,
  setupConfig,
  shownStep,
  SKIP_QUESTION,
  stepCount,
  summaryRows,
  toggleMany,
  toggleSingle,
  type Answers,
  type ModuleId,
  type Option,
  type Position,
} from '../onboarding/wizardModel';
import { updateConfig } from '../settings/configSave';
import { captureStep, unsupportedKeyMessage } from '../settings/hotkeyModel';
import type { OnboardingWizardProps } from './props';

export { SETUP_SAVE_FAILED };

// --- look ---

const frameColumn: Style = {
  width: '100%',
  maxWidth: 620,
  margin: '0 auto',
  padding: '28px 32px 40px',
  display: 'flex',
  flexDirection: 'column',
  gap: 18,
  boxSizing: 'border-box',
};
const smallPill: Style = { ...pillButtonStyle, height: 28, fontSize: 12.5, background: 'transparent' };
const rowStyle: Style = { display: 'flex', alignItems: 'center', gap: 12 };
const moduleRowStyle: Style = { ...rowStyle, padding: '12px 16px' };
const splitLine: Style = { borderTop: `1px solid ${palette.line2}` };

function StepHeader({ title, lede }: { title: string; lede: ComponentChildren }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <h1 style={pageTitleStyle}>{title}</h1>
      <p style={{ ...ledeStyle, maxWidth: 'none', margin: 0 }}>{lede}</p>
    </div>
  );
}

function StepSection({ title, note, children }: { title: string; note?: string; children: ComponentChildren }) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <h2 style={{ fontFamily: FONT_SANS, fontSize: 14, fontWeight: 600, color: palette.ink, margin: 0 }}>{title}</h2>
      {note && <p style={{ ...mutedTextStyle, lineHeight: 1.5, margin: 0 }}>{note}</p>}
      {children}
    </section>
  );
}

function SegmentedChoice({ label, options, value, onChange }: { label: string; options: readonly Option[]; value: string; onChange: (v: string) => void }) {
  return (
    <div role="radiogroup" aria-label={label} style={{ ...segmentTrackStyle, flexWrap: 'wrap', borderRadius: 18, alignSelf: 'flex-start' }}>
      {options.map(([key, text]) => {
        const on = key === value;
        return (
          <button
            key={key}
            type="button"
            role="radio"
            aria-checked={on}
            data-option={key}
            style={{ ...segmentButtonStyle, background: on ? palette.active : 'transparent', color: on ? palette.ink : palette.ink3 }}
            onClick={() => onChange(key)}
          >
            {text}
          </button>
        );
      })}
    </div>
  );
}

function PillChoice({ options, isOn, onToggle, several, group }: { options: readonly Option[]; isOn: (k: string) => boolean; onToggle: (k: string) => void; several?: boolean; group: string }) {
  return (
    <div data-choice={group} style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
      {options.map(([key, text]) => {
        const on = isOn(key);
        return (
          <button
            key={key}
            type="button"
            class="qbk-pill"
            aria-pressed={on}
            data-option={key}
            style={{
              ...pillButtonStyle,
              height: 30,
              background: on ? palette.active : 'transparent',
              borderColor: on ? palette.ink : palette.control,
              color: on ? palette.ink : palette.ink2,
            }}
            onClick={() => onToggle(key)}
          >
            {several && <Icon size={14}>{on ? iconPaths.check : iconPaths.plus}</Icon>}
            {text}
          </button>
        );
      })}
    </div>
  );
}

function ModuleTile({ id }: { id: ModuleId }) {
  return (
    <span style={iconTileStyle}>
      <Icon>{iconPaths[moduleCatalog[id].icon]}</Icon>
    </span>
  );
}

// --- steps ---

function WelcomeStep() {
  return (
    <>
      <StepHeader
        title="Welcome to Quillbrook"
        lede="A short setup: what you do, which parts you want, and your dictation key. Nothing here is permanent; all of it can be changed later in Settings."
      />
      <div style={cardStyle}>
        {MODULE_ORDER.map((m, i) => (
          <div key={m} style={{ ...moduleRowStyle, ...(i ? splitLine : {}) }}>
            <ModuleTile id={m} />
            <div>
              <div>{moduleCatalog[m].screen}</div>
              <div style={mutedTextStyle}>{moduleCatalog[m].tagline}</div>
            </div>
          </div>
        ))}
      </div>
      <p style={{ ...mutedTextStyle, margin: 0 }}>Quillbrook needs your microphone, and system audio for meetings. You can review both under Settings, in Permissions.</p>
    </>
  );
}

function RoleStep({ role, onChoose }: { role: string | null; onChoose: (r: string) => void }) {
  return (
    <>
      <StepHeader title="What do you do?" lede="It sets a starting tone for dictation and the first interview focus. It does not matter if none fits exactly." />
      <div role="radiogroup" aria-label="Your role" style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(170px, 1fr))', gap: 10 }}>
        {ROLES.map(([value, name, hint]) => {
          const on = role === value;
          return (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={on}
              data-role={value}
              style={{
                ...cardStyle,
                borderRadius: 16,
                padding: '12px 14px',
                textAlign: 'left',
                cursor: 'pointer',
                fontFamily: FONT_SANS,
                background: on ? palette.active : palette.panel,
                borderColor: on ? palette.ink : palette.line2,
              }}
              onClick={() => onChoose(value)}
            >
              <div style={{ fontSize: 15, color: palette.ink }}>{name}</div>
              <div style={mutedTextStyle}>{hint}</div>
            </button>
          );
        })}
      </div>
    </>
  );
}

function FocusSection({ a, set }: { a: Answers; set: (p: Partial<Answers>) => void }) {
  return (
    <PillChoice group="interview-focus" options={INTERVIEW_FOCUS} isOn={(k) => a.interviewFocus === k} onToggle={(k) => set({ interviewFocus: toggleSingle(a.interviewFocus, k) })} />
  );
}

function ModulesStep({ a, set }: { a: Answers; set: (p: Partial<Answers>) => void }) {
  return (
    <>
      <StepHeader
        title="What would you like to set up?"
        lede="Dictation, meeting notes, and interview practice are all part of Quillbrook. Skip anything you do not need today."
      />
      <div style={cardStyle}>
        {MODULE_ORDER.map((m, i) => {
          const on = a.modules[m];
          return (
            <div key={m} style={{ ...moduleRowStyle, ...(i ? splitLine : {}) }}>
              <ModuleTile id={m} />
              <div style={{ flex: '1 1 auto' }}>
                <div>{moduleCatalog[m].name}</div>
                <div style={mutedTextStyle}>{moduleCatalog[m].tagline}</div>
              </div>
              <button
                type="button"
                role="checkbox"
                aria-checked={on}
                aria-label={'Set up ' + moduleCatalog[m].screen}
                data-module={m}
                style={{
                  width: 22,
                  height: 22,
                  flexShrink: 0,
                  padding: 0,
                  borderRadius: 7,
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  cursor: 'pointer',
                  border: on ? `1px solid ${palette.ink}` : `1px solid ${palette.control}`,
                  background: on ? palette.ink : 'transparent',
                  color: palette.paper,
                }}
                onClick={() => set({ modules: { ...a.modules, [m]: !on } })}
              >
                {on && <Icon size={14}>{iconPaths.check}</Icon>}
              </button>
            </div>
          );
        })}
      </div>
      {a.modules.pravoss && (
        <StepSection title="What are you preparing for?" note="Optional. It sets the first interview focus; you can change it at any time.">
          <FocusSection a={a} set={set} />
        </StepSection>
      )}
    </>
  );
}

function DictationStep({ a, set }: { a: Answers; set: (p: Partial<Answers>) => void }) {
  const [listening, setListening] = useState(true);
  const [refused, setRefused] = useState('');
  useEffect(() => {
    if (!listening) return;
    // Capture phase: the keys pressed reach nothing else on the page.
    return listenForKeyCapture((e) => {
      const step = captureStep(e);
      if (step.kind === 'partial') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (step.kind === 'escape') {
        setListening(false);
        return;
      }
      const unsupported = unsupportedKeyMessage(step.combo);
      setRefused(unsupported);
      if (unsupported) return;
      set({ hotkey: step.combo });
      setListening(false);
    });
  }, [listening]);
  return (
    <>
      <StepHeader title="Set up dictation" lede="Hold the key in any app, speak, and let go. The text is typed where your cursor is." />
      <StepSection title="Dictation key" note={listening ? 'Press the keys you want to use, or pick one below.' : 'This is your dictation key.'}>
        <div
          aria-live="polite"
          data-part="dictation-key"
          data-listening={listening ? 'true' : 'false'}
          data-hotkey={a.hotkey}
          style={{ ...cardStyle, minHeight: 64, borderRadius: 16, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 14, padding: '0 16px' }}
        >
          <KeyCaps value={a.hotkey} />
          {!listening && (
            <button type="button" class="qbk-pill" data-action="press-again" style={smallPill} onClick={() => setListening(true)}>
              Press again
            </button>
          )}
        </div>
        {refused && (
          <p role="alert" data-part="key-refused" style={{ color: palette.dangerInk, fontSize: 13, margin: 0 }}>
            {refused}
          </p>
        )}
        <PillChoice
          group="hotkey-presets"
          options={DICTATION_PRESETS.map((p) => [p, p] as const)}
          isOn={(k) => a.hotkey === k}
          onToggle={(k) => {
            set({ hotkey: k });
            setRefused('');
            setListening(false);
          }}
        />
      </StepSection>
      <StepSection title="Starting tone" note="How dictation is tidied up when tidy-up is on.">
        <SegmentedChoice label="Starting tone" options={DICTATION_TONES} value={a.tone} onChange={(tone) => set({ tone })} />
      </StepSection>
    </>
  );
}

function MeetingsStep({ a, set }: { a: Answers; set: (p: Partial<Answers>) => void }) {
  return (
    <>
      <StepHeader title="Set up meetings" lede="Choose the meeting apps you use. Recording happens on your computer; no bot joins the call." />
      <StepSection title="Meeting apps you use">
        <PillChoice group="meeting-apps" several options={MEETING_APPS} isOn={(k) => a.meetingApps.includes(k)} onToggle={(k) => set({ meetingApps: toggleMany(a.meetingApps, k) })} />
      </StepSection>
      <StepSection title="Record meetings">
        <SegmentedChoice label="Record meetings" options={RECORD_MEETINGS} value={a.recordMeetings} onChange={(recordMeetings) => set({ recordMeetings })} />
      </StepSection>
      <p style={{ ...mutedTextStyle, margin: 0 }}>Meetings need access to system audio. You can review it under Settings, in Permissions.</p>
    </>
  );
}

function InterviewsStep({ a, set }: { a: Answers; set: (p: Partial<Answers>) => void }) {
  const caps = usePlatformCapabilities();
  return (
    <>
      <StepHeader title="Set up interviews" lede="Choose what you are preparing for and how the coach writes its answers." />
      <StepSection title="What are you preparing for?">
        <FocusSection a={a} set={set} />
      </StepSection>
      <StepSection title="How the coach answers">
        <SegmentedChoice label="How the coach answers" options={ANSWER_STYLES} value={a.answerStyle} onChange={(answerStyle) => set({ answerStyle })} />
      </StepSection>
      <p style={{ ...mutedTextStyle, margin: 0 }}>
        {canExcludeFromCapture(caps) ? 'The coach window is left out of screen capture.' : 'The coach window is not hidden from screen sharing on ' + platformName(caps) + '.'}
      </p>
    </>
  );
}

function SummaryStep({ a, moduleIndex, jump, disabled }: { a: Answers; moduleIndex: number; jump: (p: Position) => void; disabled: boolean }) {
  return (
    <>
      <StepHeader title="You are set" lede="This is what you chose. All of it can be changed in Settings." />
      <div style={{ ...cardStyle, padding: '6px 16px' }}>
        <dl style={{ margin: 0 }}>
          {summaryRows(a, moduleIndex).map((r, i) => (
            <div key={r.term} data-row={r.term} style={{ ...rowStyle, padding: '10px 0', ...(i ? splitLine : {}) }}>
              <dt style={{ width: 132, flexShrink: 0, color: palette.ink3 }}>{r.term}</dt>
              {/* A row of a list may hold only its term and its description: "Change" goes inside the latter. */}
              <dd style={{ ...rowStyle, margin: 0, flex: '1 1 auto' }}>
                <span style={{ flex: '1 1 auto' }}>{r.keys ? <KeyCaps value={r.value} /> : r.value}</span>
                <button type="button" class="qbk-pill" data-action="change" aria-label={`Change ${r.term}`} style={smallPill} disabled={disabled} onClick={() => jump(r.target)}>
                  Change
                </button>
              </dd>
            </div>
          ))}
        </dl>
      </div>
      {a.modules.nolt && (
        <p data-part="try-it" style={{ ...ledeStyle, maxWidth: 'none', margin: 0 }}>
          To try it, click into any text field, hold <KeyCaps value={a.hotkey} /> and say “hello Quillbrook”.
        </p>
      )}
    </>
  );
}

function ConfirmDialog({ text, onOk, onCancel }: { text: string; onOk: () => void; onCancel: () => void }) {
  const ok = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onCancel, initialFocus: ok });
  return (
    <div data-part="confirm-backdrop" style={{ position: 'fixed', inset: 0, background: 'rgba(0,0,0,0.35)', display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 50 }}>
      <div ref={box} role="alertdialog" aria-modal="true" aria-label={text} tabIndex={-1} style={{ ...cardStyle, padding: 24, maxWidth: 380, display: 'flex', flexDirection: 'column', gap: 18, outline: 'none' }}>
        <p style={{ margin: 0, fontSize: 14 }}>{text}</p>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
          <button type="button" class="qbk-pill" data-action="confirm-cancel" style={{ ...pillButtonStyle, background: 'transparent' }} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" ref={ok} data-action="confirm-ok" style={primaryPillStyle} onClick={onOk}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}

// --- the wizard ---

export function OnboardingWizard({ initialHotkey, onComplete, onSkipped }: OnboardingWizardProps) {
  // Taken once: the registered key arriving later does not change the answer.
  const [answers, setAnswers] = useState<Answers>(() => initialAnswers(initialHotkey));
  const [pos, setPos] = useState<Position>({ step: 1, moduleIndex: 0 });
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const [confirming, setConfirming] = useState(false);
  const savingRef = useRef(false);

  const set = (patch: Partial<Answers>) => setAnswers((a) => ({ ...a, ...patch }));
  const chosen = chosenModules(answers.modules);

  const save = async (how: 'finish' | 'skip') => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setMessage('');
    const a = answers;
    try {
      try {
        await command('set_hotkey', { key: a.hotkey });
      } catch (e) {
        // The key is still stored; the settings screen can register another.
        console.warn('[onboarding] set_hotkey failed:', errorText(e));
      }
      await updateConfig((cfg) => setupConfig(cfg, a, how));
      (how === 'finish' ? onComplete : onSkipped)(a.hotkey);
    } catch (e) {
      setMessage(SETUP_SAVE_FAILED + errorText(e));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const goForward = () => {
    const next = forward(pos, chosen);
    if (next === 'finish') void save('finish');
    else setPos(next);
  };

  let content: ComponentChildren;
  if (pos.step === 1) content = <WelcomeStep />;
  else if (pos.step === 2) content = <RoleStep role={answers.role} onChoose={(role) => set({ role })} />;
  else if (pos.step === 3) content = <ModulesStep a={answers} set={set} />;
  else if (pos.step === 4) {
    const m = chosen[pos.moduleIndex];
    content = m === 'nolt' ? <DictationStep a={answers} set={set} /> : m === 'quorvel' ? <MeetingsStep a={answers} set={set} /> : <InterviewsStep a={answers} set={set} />;
  } else content = <SummaryStep a={answers} moduleIndex={pos.moduleIndex} jump={setPos} disabled={saving} />;

  const stepKey = pos.step === 4 ? `4-${chosen[pos.moduleIndex]}` : String(pos.step);
  return (
    <main style={{ ...screenStyle, background: palette.paper }} data-page="onboarding" data-step={stepKey}>
      <div style={frameColumn}>
        <div style={{ ...rowStyle, justifyContent: 'space-between' }}>
          <span data-part="step-count" style={mutedTextStyle}>
            Step {shownStep(pos, chosen)} of {stepCount(chosen)}
          </span>
          <button type="button" class="qbk-pill" data-action="skip-setup" style={smallPill} disabled={saving} onClick={() => setConfirming(true)}>
            Skip setup
          </button>
        </div>
        <div key={stepKey} class="qbk-fade" style={{ display: 'flex', flexDirection: 'column', gap: 18 }}>
          {content}
        </div>
        {message && (
          <p role="alert" data-part="setup-message" style={{ color: palette.ink2, fontSize: 13.5, margin: 0 }}>
            {message}
          </p>
        )}
        <div style={{ ...rowStyle, gap: 8 }}>
          {pos.step !== 1 && (
            <button
              type="button"
              class="qbk-pill"
              data-action="back"
              style={{ ...pillButtonStyle, background: 'transparent', color: palette.ink2 }}
              disabled={saving}
              onClick={() => setPos(back(pos, chosen))}
            >
              <Icon size={14}>{iconPaths.back}</Icon>
              Back
            </button>
          )}
          <span style={{ flex: '1 1 auto' }} />
          {pos.step !== 5 && (
            <button type="button" class="qbk-pill" data-action="skip-step" style={smallPill} disabled={saving} onClick={goForward}>
              Skip this step
            </button>
          )}
          <button type="button" data-action="primary" style={primaryPillStyle} disabled={saving} onClick={goForward}>
            {primaryLabel(pos, chosen, saving)}
          </button>
        </div>
      </div>
      {confirming && (
        <ConfirmDialog
          text={SKIP_QUESTION}
          onCancel={() => setConfirming(false)}
          onOk={() => {
            setConfirming(false);
            void save('skip');
          }}
        />
      )}
    </main>
  );
}
