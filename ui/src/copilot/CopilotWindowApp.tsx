// Root of a copilot window (the primary "copilot" and its clones): the
// header with its actions and display options, the transcript, answer and
// concepts columns, and the wiring of events and window operations.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { recordGryftEvent } from '../gryft/gryftEvents';
import { command, emit, errorText, invoke, isInShell, safeListen, windowLabel } from '../shell';
import { currentTheme } from '../theme';
import { hydrateSessionFromNative, usePlatformCapabilities } from '../ui';
import { followColumnDrag } from './columnDrag';
import { Icon } from './icons';
import { AnswerContent, AskPanel, ConceptsPanel, TranscriptPanel } from './panels';
import {
  clampTextSize,
  COPILOT_EVENTS,
  CopilotStore,
  type CopilotState,
  type InterviewerKind,
  OPACITY_LEVELS,
  PRIMARY_LABEL,
  resizedColumnWidth,
} from './store';

const STATUS_WORDS = { listening: 'Listening', transcribing: 'Transcribing', thinking: 'Thinking', ready: 'Ready' } as const;
const KIND_OPTIONS: [InterviewerKind, string][] = [
  ['recruiter', 'Recruiter'],
  ['manager', 'Manager'],
  ['technical', 'Technical'],
  ['project', 'Project'],
];

export function shortTime(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

function currentWindowLabel(): string {
  return windowLabel() || PRIMARY_LABEL;
}

/**
 * Before the next paint; a hidden window paints no frames (a parked copilot
 * still takes its events), so a short timer stands in for the frame there.
 */
function nextFrame(fn: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    fn();
  };
  requestAnimationFrame(once);
  setTimeout(once, 100);
}

function createStore(): CopilotStore {
  return new CopilotStore({
    call: (name, args) => invoke(name, args),
    emit,
    now: () => Date.now(),
    shortTime,
    log: (message, detail) => (detail === undefined ? console.warn(message) : console.warn(message, detail)),
    record: (event) => recordGryftEvent(event),
    label: currentWindowLabel(),
    theme: currentTheme,
    errorText,
    frame: nextFrame,
  });
}

function useStoreState(store: CopilotStore): CopilotState {
  const [s, setS] = useState(store.state);
  useEffect(() => store.subscribe(setS), [store]);
  return s;
}

function DisplayMenu({ store, s }: { store: CopilotStore; s: CopilotState }) {
  const [open, setOpen] = useState(false);
  return (
    <div class="cp-display-menu">
      <button
        type="button"
        class={`cp-btn cp-icon${open ? ' active' : ''}`}
        aria-label="Display options"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name="sliders" size={14} />
        Display
      </button>
      {open && (
        <div class="cp-display-popover" data-display-popover="">
          <label>
            Answer text {s.textSize}px
            <input
              class="cp-slider"
              type="range"
              min={11}
              max={22}
              value={s.textSize}
              aria-label="Answer text size"
              onInput={(e) => store.set({ textSize: clampTextSize(Number((e.currentTarget as HTMLInputElement).value)) })}
            />
          </label>
          <label>
            Opacity
            <input
              class="cp-slider"
              type="range"
              min={0}
              max={4}
              step={1}
              value={s.opacityLevel}
              aria-label="Overlay opacity"
              onInput={(e) => store.set({ opacityLevel: Math.min(4, Math.max(0, Math.round(Number((e.currentTarget as HTMLInputElement).value)))) })}
            />
          </label>
          <button type="button" class="cp-btn cp-text-action" data-action="duplicate" onClick={() => store.duplicate()}>
            <Icon name="copyPlus" size={14} />
            Duplicate window
          </button>
          <button type="button" class="cp-btn cp-text-action" data-action="maximize" onClick={() => store.toggleMaximize()}>
            <Icon name="maximize" size={14} />
            {s.maximized ? 'Restore window' : 'Maximize window'}
          </button>
          {s.mode === 'interview' && (
            <button type="button" class="cp-btn cp-text-action" data-action="language" onClick={() => store.toggleLanguage()}>
              <Icon name="globe" size={14} />
              {s.language === 'es' ? 'Spanish answers' : 'English answers'}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function Header({ store, s, hotkey }: { store: CopilotStore; s: CopilotState; hotkey: string }) {
  const primary = s.label === PRIMARY_LABEL;
  const interview = s.mode === 'interview';
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    if (target?.closest('button, select, input, label, .cp-action-row')) return;
    command('plugin:window|start_dragging').catch(() => {});
  };
  return (
    <header class="cp-header" onMouseDown={onMouseDown}>
      <div class="cp-heading-row">
        <div class="cp-heading-copy">
          <h1>Copilot</h1>
          <div class="cp-session-meta">
            <span class="cp-mode-word">{interview ? 'Interview' : 'Meeting'}</span>
            <span class="cp-meta-divider">/</span>
            <span class="cp-status" role="status" data-status={s.status}>
              {STATUS_WORDS[s.status]}
            </span>
          </div>
        </div>
        <div class="cp-header-actions">
          <button type="button" class="cp-btn cp-primary" title={`Suggest an answer (${hotkey})`} data-action="suggest" onClick={() => store.requestAnswer()}>
            Suggest an answer
            <Icon name="arrowUpRight" size={14} />
          </button>
          <div class="cp-window-actions" role="group" aria-label="Window controls">
            <button type="button" class="cp-btn cp-window" title="Minimize" aria-label="Minimize" onClick={() => store.minimize()}>
              <Icon name="minimize" size={14} />
            </button>
            <button
              type="button"
              class="cp-btn cp-window"
              title={primary ? 'Hide' : 'Close this clone'}
              aria-label={primary ? 'Hide' : 'Close this clone'}
              data-action="close"
              onClick={() => store.close()}
            >
              <Icon name="close" size={14} />
            </button>
          </div>
        </div>
      </div>
      <div class="cp-action-row">
        <button
          type="button"
          class={`cp-btn cp-icon${s.transcriptShown ? ' active' : ''}`}
          title={s.transcriptShown ? 'Hide transcript' : 'Show transcript'}
          aria-label={s.transcriptShown ? 'Hide transcript' : 'Show transcript'}
          aria-pressed={s.transcriptShown}
          onClick={() => store.set({ transcriptShown: !s.transcriptShown })}
        >
          <Icon name="captions" size={14} />
          Transcript
        </button>
        {interview && (
          <button
            type="button"
            class={`cp-btn cp-icon${s.conceptsShown ? ' active' : ''}`}
            title={s.conceptsShown ? 'Hide concepts panel' : 'Show concepts panel'}
            aria-label={s.conceptsShown ? 'Hide concepts panel' : 'Show concepts panel'}
            aria-pressed={s.conceptsShown}
            onClick={() => store.set({ conceptsShown: !s.conceptsShown })}
          >
            <Icon name="bulb" size={14} />
            Concepts
          </button>
        )}
        <button
          type="button"
          class="cp-btn cp-icon"
          title="Analyze the primary screen with AI"
          aria-label={s.screenCapturing ? 'Analyzing screen' : 'Analyze screen'}
          disabled={s.screenCapturing}
          data-action="analyze-screen"
          onClick={() => store.analyzeScreen()}
        >
          <Icon name="screen" size={14} />
          {s.screenCapturing ? 'Analyzing…' : 'Analyze screen'}
        </button>
        {interview && (
          <select
            class="cp-mode-select"
            aria-label="Interviewer type"
            value={s.interviewerKind}
            onChange={(e) => store.pickInterviewerKind((e.currentTarget as HTMLSelectElement).value as InterviewerKind)}
          >
            {KIND_OPTIONS.map(([value, label]) => (
              <option key={value} value={value} disabled={value === 'project' && !s.projectReady}>
                {label}
              </option>
            ))}
          </select>
        )}
        <span class="cp-action-spacer" />
        <DisplayMenu store={store} s={s} />
      </div>
      {!interview && s.meetingContext !== '' && (
        <div class="cp-meeting-context" title={s.meetingContext}>
          {s.meetingContext}
        </div>
      )}
    </header>
  );
}

function ResizeHandle({ side, store, width }: { side: 'left' | 'right'; store: CopilotStore; width: number }) {
  const endDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => endDrag.current?.(), []);
  const onMouseDown = (e: MouseEvent) => {
    e.preventDefault();
    endDrag.current?.();
    endDrag.current = followColumnDrag(e.clientX, (dx) => {
      const next = resizedColumnWidth(width, dx, side, window.innerWidth);
      store.set(side === 'left' ? { transcriptWidth: next } : { conceptsWidth: next });
    });
  };
  return (
    <div
      class="cp-col-resize"
      role="separator"
      aria-orientation="vertical"
      aria-label={side === 'left' ? 'Resize transcript panel' : 'Resize concepts panel'}
      title="Drag to resize"
      data-resize={side}
      onMouseDown={onMouseDown}
    />
  );
}

export function CopilotWindowApp() {
  const store = useMemo(createStore, []);
  const s = useStoreState(store);
  const caps = usePlatformCapabilities();
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const answerPanel = useRef<HTMLDivElement>(null);
  const scrollFrame = useRef(false);

  useEffect(() => {
    let live = true;
    const offs = COPILOT_EVENTS.map((name) => safeListen(name, (e) => live && store.handle(name, e.payload)));
    offs.push(
      safeListen<{ source?: unknown; ratio?: unknown }>('copilot-scroll-sync', (e) => {
        const el = answerPanel.current;
        const p = e.payload ?? {};
        if (!live || !el || p.source === store.state.label) return;
        const target = store.receivedScroll(Number(p.ratio), el.scrollTop, el.scrollHeight, el.clientHeight);
        if (target !== null) el.scrollTop = target;
      }),
      safeListen('qbk://resize', () => live && store.refreshMaximized()),
    );
    store.loadStartup();
    hydrateSessionFromNative().then((session) => live && setSignedIn(!!session));
    store.loadMonitors();
    store.refreshMaximized();
    const onKey = (e: KeyboardEvent) => {
      if (isInShell() || !e.altKey || e.key.toLowerCase() !== 'h') return;
      e.preventDefault();
      store.requestAnswer();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') store.endCoachingSession();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      live = false;
      for (const off of offs) off();
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('visibilitychange', onVisibility);
      store.endCoachingSession();
      store.dispose();
    };
  }, [store]);

  useEffect(() => {
    const el = answerPanel.current;
    if (!el || s.scrollTopSignal === 0) return;
    if (typeof el.scrollTo === 'function') el.scrollTo({ top: 0, behavior: 'smooth' });
    else el.scrollTop = 0;
  }, [s.scrollTopSignal]);

  const onAnswerScroll = () => {
    if (Date.now() < store.scrollHoldUntil || scrollFrame.current) return;
    scrollFrame.current = true;
    requestAnimationFrame(() => {
      scrollFrame.current = false;
      const el = answerPanel.current;
      if (el) store.broadcastScroll(el.scrollTop, el.scrollHeight, el.clientHeight);
    });
  };

  const opacity = OPACITY_LEVELS[s.opacityLevel] ?? 1;
  const interview = s.mode === 'interview';
  const hotkey = typeof caps.answer_hotkey === 'string' && caps.answer_hotkey ? caps.answer_hotkey : 'Alt+H';
  return (
    <div
      class="cp-shell"
      data-page="copilot"
      data-label={s.label}
      data-mode={s.mode}
      data-signed-in={signedIn === null ? undefined : String(signedIn)}
      style={{ opacity }}
    >
      <Header store={store} s={s} hotkey={hotkey} />
      <div class="cp-workspace" style={{ backgroundColor: `color-mix(in srgb, var(--c-paper) ${Math.round(opacity * 100)}%, transparent)` }}>
        {s.transcriptShown && (
          <>
            <TranscriptPanel s={s} width={s.transcriptWidth} />
            <ResizeHandle side="left" store={store} width={s.transcriptWidth} />
          </>
        )}
        <div class={`cp-assistant${s.answerText === '' && !s.writing && s.earlier.length === 0 && s.ask.length > 0 && !s.askCollapsed ? ' cp-no-answer' : ''}`}>
          <div class="cp-answer-panel" ref={answerPanel} onScroll={onAnswerScroll} data-answer-panel="">
            <AnswerContent s={s} hotkey={hotkey} />
          </div>
          <AskPanel s={s} onToggle={() => store.set({ askCollapsed: !s.askCollapsed })} onSend={(q) => store.sendAskQuestion(q)} />
        </div>
        {interview && s.conceptsShown && (
          <>
            <ResizeHandle side="right" store={store} width={s.conceptsWidth} />
            <ConceptsPanel
              cards={s.concepts}
              width={s.conceptsWidth}
              onToggle={(id) => store.set({ concepts: s.concepts.map((c) => (c.id === id ? { ...c, expanded: !c.expanded } : c)) })}
              onCollapse={() => store.set({ conceptsShown: false })}
            />
          </>
        )}
      </div>
    </div>
  );
}
