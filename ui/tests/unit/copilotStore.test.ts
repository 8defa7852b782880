// The copilot window's state under the native event sequences, the meeting
// question detector, the ask panel, screen analysis, duplication, window
// operations and the coaching turns, against a table-driven stand-in of
// the native commands.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GryftEvent } from '../../src/gryft/gryftEvents';
import { recordGryftEvent } from '../../src/gryft/gryftEvents';
import { createHostedPage } from '../../src/ui/hosted';
import { CopilotStore, MESSAGES, resizedColumnWidth, type CopilotState } from '../../src/copilot/store';
import type { CommandArgs, CommandName, CommandResults } from '../../src/shell';
import { start, type Standin } from './standin';

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

function makeStore(
  o: {
    label?: string;
    answers?: Record<string, Answer>;
    record?: (e: GryftEvent) => Promise<never> | Promise<{ status: 'written' }>;
    frame?: (fn: () => void) => void;
  } = {},
) {
  const calls: { cmd: string; args: Record<string, unknown> | undefined }[] = [];
  const emitted: { event: string; payload: unknown }[] = [];
  const recorded: GryftEvent[] = [];
  const clock = { ms: 1_000_000 };
  const logs: string[] = [];
  const store = new CopilotStore({
    call: async <K extends CommandName>(cmd: K, args?: CommandArgs[K]) => {
      calls.push({ cmd, args });
      const a = o.answers?.[cmd];
      if (a === undefined) throw `Unknown command ${cmd}`;
      const v = typeof a === 'function' ? (a as (x: unknown) => unknown)(args) : a;
      if (v && typeof v === 'object' && 'reject' in (v as object)) throw (v as { reject: string }).reject;
      return v as CommandResults[K];
    },
    emit: (event, payload) => emitted.push({ event, payload }),
    now: () => clock.ms,
    shortTime: (ms) => `t${ms}`,
    log: (m, d) => logs.push(d === undefined ? m : `${m} ${String(d)}`),
    record:
      o.record ??
      (async (e) => {
        recorded.push(e);
        return { status: 'written' as const };
      }),
    label: o.label ?? 'copilot',
    theme: () => 'light',
    errorText: (e) => (typeof e === 'string' ? e : String(e)),
    frame: o.frame,
  });
  const send = (...events: [string, unknown?][]) => {
    for (const [e, p] of events) store.handle(e, p ?? null);
  };
  return { store, calls, emitted, recorded, clock, logs, send };
}

const reject = (sentence: string) => ({ reject: sentence });
const pick = (s: CopilotState) => ({
  status: s.status,
  answerText: s.answerText,
  writing: s.writing,
  answerActive: s.answerActive,
  earlier: s.earlier.map((e) => [e.text, e.question]),
});

describe('answer stream', () => {
  it.each<{ name: string; events: [string, unknown?][]; want: Partial<ReturnType<typeof pick>> }>([
    {
      name: 'start, question, chunks, done, final status',
      events: [
        ['interview-answer-start'],
        ['interview-question-detected', ' Why Rust? '],
        ['interview-status', 'thinking'],
        ['interview-answer-chunk', 'Memory '],
        ['interview-answer-chunk', 'safety.'],
        ['interview-answer-done'],
        ['interview-status', 'ready'],
      ],
      want: { status: 'ready', answerText: 'Memory safety.', writing: false, answerActive: false, earlier: [] },
    },
    {
      name: 'chunks before any start and after the done are ignored',
      events: [['interview-answer-chunk', 'early'], ['interview-answer-start'], ['interview-answer-chunk', 'A'], ['interview-answer-done'], ['interview-answer-chunk', 'late']],
      want: { answerText: 'A', status: 'listening', writing: false },
    },
    {
      name: 'a chunk turns only "thinking" into "ready"',
      events: [['interview-answer-start'], ['interview-status', 'transcribing'], ['interview-answer-chunk', 'x']],
      want: { status: 'transcribing', writing: true, answerActive: true },
    },
    {
      name: 'superseded: a second start archives the partial answer with its question',
      events: [['interview-answer-start'], ['interview-question-detected', 'Q1'], ['interview-answer-chunk', 'partial'], ['interview-answer-start'], ['interview-answer-chunk', 'second']],
      want: { answerText: 'second', status: 'ready', earlier: [['partial', 'Q1']] },
    },
    {
      name: 'expired: the answer is archived and the refresh message shown',
      events: [['interview-answer-start'], ['interview-answer-chunk', 'half'], ['interview-answer-done'], ['interview-session-expired'], ['interview-status', 'listening']],
      want: { answerText: MESSAGES.sessionRefreshed, status: 'listening', writing: false, earlier: [['half', '']] },
    },
    {
      name: 'meeting error: the message stays until the done, the next start archives it',
      events: [
        ['meeting-copilot-answer-start'],
        ['meeting-copilot-answer-error', 'Meeting answer was empty'],
        ['meeting-copilot-answer-done'],
        ['meeting-copilot-answer-start'],
      ],
      want: { answerText: '', status: 'thinking', writing: true, earlier: [["Couldn't get a meeting answer: Meeting answer was empty", '']] },
    },
    {
      name: 'session start clears the answer, the archive and the status',
      events: [['interview-answer-start'], ['interview-answer-chunk', 'x'], ['interview-answer-start'], ['interview-session-started']],
      want: { answerText: '', status: 'listening', writing: false, earlier: [] },
    },
  ])('$name', ({ events, want }) => {
    const { store, send } = makeStore();
    send(...events);
    expect(pick(store.state)).toMatchObject(want);
  });

  it('the error leaves the answer active: its chunk is refused only after the done', () => {
    const { store, send } = makeStore();
    send(['meeting-copilot-answer-start'], ['meeting-copilot-answer-error', 'boom']);
    expect(store.state.answerActive).toBe(true);
    send(['meeting-copilot-answer-done'], ['meeting-copilot-answer-chunk', 'late']);
    expect(store.state.answerText).toBe("Couldn't get a meeting answer: boom");
  });

  it('the archive keeps the 50 newest answers', () => {
    const { store, send } = makeStore();
    for (let i = 0; i < 55; i++) send(['interview-answer-start'], ['interview-answer-chunk', `a${i}`]);
    send(['interview-answer-start']);
    expect(store.state.earlier).toHaveLength(50);
    expect(store.state.earlier[0].text).toBe('a54');
    expect(store.state.earlier[49].text).toBe('a5');
  });

  it('the question of an answer is the transcript since the last turn, else nothing until detected', () => {
    const { store, send } = makeStore();
    send(['interview-answer-start']);
    expect(store.state.currentQuestion).toBeNull();
    send(['interview-transcript-chunk', 'Tell me about '], ['interview-transcript-chunk', ' '], ['interview-transcript-chunk', 'yourself']);
    expect(store.state.status).toBe('transcribing');
    send(['interview-answer-chunk', 'I build things.'], ['interview-answer-done']);
    send(['interview-transcript-chunk', 'And why us?'], ['interview-answer-start']);
    // The first turn closed after three entries: only the fourth belongs to the new question.
    expect(store.state.currentQuestion?.text).toBe('And why us?');
    expect(store.state.earlier[0]).toMatchObject({ text: 'I build things.', question: '' });
  });

  it('meeting initialisation switches mode, takes the transcript, keeps status and writing', () => {
    const { store, send } = makeStore();
    send(['interview-answer-start'], ['meeting-copilot-init', { meetingContext: 'Budget review', transcript: [{ speaker: 0, text: 'Hi' }, { speaker: 1, text: 'Hello' }] }]);
    expect(store.state).toMatchObject({ mode: 'meeting', meetingContext: 'Budget review', status: 'thinking', writing: true, earlier: [] });
    expect(store.state.transcript.map((e) => e.text)).toEqual(['Hi', 'Hello']);
    send(['meeting-copilot-init', { meetingContext: null }]);
    expect(store.state.transcript).toEqual([]);
  });

  it("in an interview the capture's live lines are not shown again beside the interview's own", () => {
    const { store, send } = makeStore();
    send(['interview-transcript-chunk', 'Why this role?'], ['meeting-transcript-chunk', { speaker: 0, text: 'Why this role?' }]);
    expect(store.state.transcript.map((e) => e.text)).toEqual(['Why this role?']);
    send(['meeting-copilot-init', { meetingContext: 'Sync', transcript: [] }], ['meeting-transcript-chunk', { speaker: 0, text: 'Next item' }]);
    expect(store.state.transcript.map((e) => e.text)).toEqual(['Next item']);
  });
});

describe('streamed pieces and answers cut off', () => {
  /** A frame scheduler the test runs by hand, and how often the state changed. */
  function framed() {
    const frames: (() => void)[] = [];
    const m = makeStore({ answers: { ask_copilot: null }, frame: (fn) => frames.push(fn) });
    let changes = 0;
    m.store.subscribe(() => changes++);
    const runFrames = () => frames.splice(0).forEach((fn) => fn());
    return { ...m, frames, runFrames, changes: () => changes };
  }

  it('a fast stream changes the state once per frame, in order; any other event sees the pieces before it', () => {
    const { store, send, frames, runFrames, changes } = framed();
    send(['interview-answer-start'], ['interview-status', 'thinking']);
    const before = changes();
    const pieces = Array.from({ length: 3000 }, (_, i) => `w${i} `);
    send(...pieces.map((p): [string, unknown] => ['interview-answer-chunk', p]));
    expect(changes()).toBe(before);
    expect(frames).toHaveLength(1);
    runFrames();
    expect(changes()).toBe(before + 1);
    expect(store.state).toMatchObject({ answerText: pieces.join(''), status: 'ready', writing: true });

    // The end in the same hand-off as the last pieces: they come first.
    send(['interview-answer-chunk', 'last '], ['interview-answer-chunk', 'words'], ['interview-answer-done'], ['interview-answer-chunk', 'late']);
    expect(store.state).toMatchObject({ answerText: pieces.join('') + 'last words', writing: false, answerActive: false });
    runFrames();
    expect(store.state.answerText).toBe(pieces.join('') + 'last words');

    // The ask panel's reply streams the same way.
    send(['interview-ask-start', { question: 'Q' }], ['interview-ask-chunk', 'a'], ['interview-ask-chunk', 'b']);
    expect(store.state.ask.at(-1)?.text).toBe('');
    runFrames();
    expect(store.state.ask.at(-1)).toMatchObject({ text: 'ab', streaming: true });
  });

  it('an answer cut off keeps its part under the note, into the archive; the next answer starts clean', () => {
    const { store, send } = makeStore();
    const note = 'The answer was cut off — ask again';
    send(['interview-answer-start'], ['interview-answer-chunk', 'First '], ['interview-answer-chunk', 'half'], ['interview-answer-cut-off', note], ['interview-answer-done']);
    expect(store.state).toMatchObject({ answerText: 'First half', answerCutOff: note, writing: false, answerActive: false });
    send(['interview-answer-start']);
    expect(store.state.answerCutOff).toBe('');
    expect(store.state.earlier.map((e) => [e.text, e.cutOff])).toEqual([['First half', note]]);
    // A mark for no active answer, or a message in its place, shows no note.
    send(['interview-answer-done'], ['interview-answer-cut-off', note]);
    expect(store.state.answerCutOff).toBe('');
    send(['interview-answer-start'], ['interview-answer-chunk', 'x'], ['interview-answer-cut-off', note], ['interview-answer-done'], ['interview-session-expired']);
    expect(store.state).toMatchObject({ answerText: MESSAGES.sessionRefreshed, answerCutOff: '' });

    send(['interview-ask-start', { question: 'Q' }], ['interview-ask-chunk', 'Half a reply'], ['interview-ask-cut-off', note], ['interview-ask-done']);
    expect(store.state.ask.at(-1)).toMatchObject({ role: 'assistant', text: 'Half a reply', cutOff: note, streaming: false, error: false });
    expect(store.state.askWriting).toBe(false);
  });
});

describe('meeting question detection', () => {
  const meeting = (label = 'copilot') => {
    const h = makeStore({ label, answers: { generate_meeting_answer: null } });
    h.send(['meeting-copilot-init', { meetingContext: 'Q3 plan', role: 'PM', profession: null, transcript: [] }]);
    return h;
  };
  const requests = (calls: { cmd: string; args: unknown }[]) => calls.filter((c) => c.cmd === 'generate_meeting_answer').map((c) => (c.args as { question: string }).question);

  it('sends a detected question once, drops the repeat within a minute and answers it again after', async () => {
    const { calls, send, clock } = meeting();
    send(['meeting-transcript-chunk', { speaker: 1, text: 'Can you walk us through the budget?' }]);
    expect(calls.at(-1)!.args).toEqual({
      question: 'Can you walk us through the budget?',
      meetingContext: 'Q3 plan',
      role: 'PM',
      objective: '',
      profession: '',
      aboutMe: '',
    });
    send(['meeting-copilot-answer-start'], ['meeting-copilot-answer-chunk', 'Sure.'], ['meeting-copilot-answer-done']);
    clock.ms += 30_000;
    send(['meeting-transcript-chunk', { speaker: 1, text: 'can you walk us through the budget' }]);
    clock.ms += 31_000;
    send(['meeting-transcript-chunk', { speaker: 1, text: 'Can you walk us through the budget?' }]);
    expect(requests(calls)).toEqual(['Can you walk us through the budget?', 'Can you walk us through the budget?']);
  });

  it('lines during an answer never reach the window; a name-addressed window holds back detection', () => {
    const { calls, send, store } = meeting();
    send(['meeting-transcript-chunk', { text: 'What is the timeline?' }], ['meeting-copilot-answer-start']);
    send(['meeting-transcript-chunk', { text: 'And who owns it?' }]);
    expect(store.detector.window).toEqual([]);
    send(['meeting-copilot-answer-chunk', 'Two weeks.'], ['meeting-copilot-answer-done']);
    send(['meeting-transcript-chunk', { text: 'Sarah, thanks.' }], ['meeting-transcript-chunk', { text: 'Do you agree?' }]);
    expect(requests(calls)).toEqual(['What is the timeline?']);
    expect(store.detector.window).toEqual(['Sarah, thanks.', 'Do you agree?']);
    // The answer start takes the detector's last question as the question of the answer.
    expect(store.state.transcript.map((e) => e.text)).toContain('And who owns it?');
  });

  it('a refused request frees the detector for the next question', async () => {
    const h = makeStore({ answers: { generate_meeting_answer: reject('Not logged in') } });
    h.send(['meeting-copilot-init', { meetingContext: '', transcript: [] }], ['meeting-transcript-chunk', { text: 'How are we doing?' }]);
    await vi.waitFor(() => expect(h.store.detector.inFlight).toBe(false));
    expect(h.logs.join('\n')).toContain('Not logged in');
  });

  it('clones keep the lines but never detect; their manual request still sends them', () => {
    const { calls, send, store } = meeting('copilot-2');
    send(['meeting-transcript-chunk', { text: 'What is the budget?' }]);
    expect(requests(calls)).toEqual([]);
    store.requestAnswer();
    expect(requests(calls)).toEqual(['What is the budget?']);
    store.requestAnswer();
    expect(requests(calls)).toHaveLength(1);
  });

  it('the manual request sends whatever the window holds, question or not, again and again', () => {
    const { calls, send, store } = meeting();
    send(['meeting-transcript-chunk', { text: 'We are on track.' }]);
    store.requestAnswer();
    send(['meeting-transcript-chunk', { text: 'We are on track.' }]);
    store.requestAnswer();
    expect(requests(calls)).toEqual(['We are on track.', 'We are on track.']);
  });

  it('the window keeps only the newest 15 lines', () => {
    const { send, store } = meeting();
    send(['meeting-transcript-chunk', { text: 'Bob, hello there.' }]);
    for (let i = 0; i < 15; i++) send(['meeting-transcript-chunk', { text: `note ${i}.` }]);
    expect(store.detector.window).toHaveLength(15);
    expect(store.detector.window[0]).toBe('note 0.');
  });
});

describe('interviewer kind, language and relays', () => {
  it('a new kind is stored and relayed; the same kind sends nothing; failures only log', async () => {
    const { store, calls, emitted, logs } = makeStore({ label: 'copilot-3', answers: { set_interview_answer_mode: reject('This action is not available from this window.') } });
    store.pickInterviewerKind('manager');
    expect(calls).toEqual([]);
    store.pickInterviewerKind('technical');
    expect(store.state.interviewerKind).toBe('technical');
    expect(emitted).toEqual([{ event: 'copilot-mode-sync', payload: { source: 'copilot-3', mode: 'technical' } }]);
    await vi.waitFor(() => expect(logs.join()).toContain('not available'));
  });

  it('relays from other windows apply, the own echo is ignored, unknown kinds become manager', () => {
    const { store, send } = makeStore();
    send(['copilot-mode-sync', { source: 'copilot-2', mode: 'recruiter' }]);
    expect(store.state.interviewerKind).toBe('recruiter');
    send(['copilot-mode-sync', { source: 'copilot', mode: 'technical' }]);
    expect(store.state.interviewerKind).toBe('recruiter');
    send(['copilot-mode-sync', { source: 'main', mode: 'bogus' }], ['copilot-language-sync', { source: 'copilot-2', language: 'es' }]);
    expect([store.state.interviewerKind, store.state.language]).toEqual(['manager', 'es']);
    send(['copilot-language-sync', { source: 'main', language: 'fr' }], ['copilot-project-sync', { ready: 1 }]);
    expect([store.state.language, store.state.projectReady]).toEqual(['en', true]);
  });

  it('the language toggles es <-> en, stores and relays it', () => {
    const { store, emitted, calls } = makeStore({ answers: { set_interview_answer_language: null } });
    store.toggleLanguage();
    store.toggleLanguage();
    expect(calls.map((c) => c.args)).toEqual([{ language: 'es' }, { language: 'en' }]);
    expect(emitted.map((e) => e.payload)).toEqual([
      { source: 'copilot', language: 'es' },
      { source: 'copilot', language: 'en' },
    ]);
  });

  it('start-up reads set kind, language and project; refused reads keep the defaults', async () => {
    const ok = makeStore({ answers: { get_interview_answer_mode: 'project', get_interview_answer_language: 'es', load_config: { last_project: '  Apollo ' } } });
    await ok.store.loadStartup();
    expect([ok.store.state.interviewerKind, ok.store.state.language, ok.store.state.projectReady]).toEqual(['project', 'es', true]);
    const refused = makeStore({ label: 'copilot-2', answers: { get_interview_answer_mode: reject('no'), get_interview_answer_language: reject('no'), load_config: { last_project: '   ' } } });
    await refused.store.loadStartup();
    expect([refused.store.state.interviewerKind, refused.store.state.language, refused.store.state.projectReady]).toEqual(['manager', 'en', false]);
  });
});

describe('ask panel', () => {
  it('the user message appears only when the native side confirms; replies stream, fail and finish', async () => {
    const { store, send, calls } = makeStore({ answers: { ask_copilot: null } });
    send(['interview-transcript-chunk', ' earlier line '], ['interview-transcript-chunk', '']);
    await store.sendAskQuestion('  What is CAP?  ');
    expect(calls[0].args).toEqual({ question: 'What is CAP?', transcriptWindow: 'earlier line', mode: 'interview', meetingContext: null });
    expect(store.state.ask).toEqual([]);
    send(['interview-ask-start', { question: 'What is CAP?' }], ['interview-ask-chunk', 'Consistency'], ['interview-ask-start', { question: 'And PACELC?' }]);
    send(['interview-ask-error', "Couldn't get an answer — try again"], ['interview-ask-chunk', 'late'], ['interview-ask-done']);
    expect(store.state.ask.map((m) => [m.role, m.text, m.streaming, m.error])).toEqual([
      ['user', 'What is CAP?', false, false],
      ['assistant', 'Consistency', false, false],
      ['user', 'And PACELC?', false, false],
      ['assistant', "Couldn't get an answer — try again", false, true],
    ]);
    expect(store.state.askWriting).toBe(false);
  });

  it('a refused question shows only the failure; partial replies keep their text when they fail', async () => {
    const { store, send } = makeStore({ answers: { ask_copilot: reject('Start an interview before asking the interview copilot') } });
    await store.sendAskQuestion('Hi');
    expect(store.state.ask.map((m) => [m.role, m.text, m.error])).toEqual([['assistant', "Couldn't send that: Start an interview before asking the interview copilot", true]]);
    send(['interview-ask-start', { question: 'Q' }], ['interview-ask-chunk', 'part'], ['interview-ask-error', 'Session expired — please restart the session']);
    expect(store.state.ask.at(-1)).toMatchObject({ text: 'part', error: true, streaming: false });
    expect(store.state.askWriting).toBe(true);
  });

  it('meeting questions carry the meeting context; a blank question sends nothing', async () => {
    const { store, send, calls } = makeStore({ answers: { ask_copilot: null } });
    await store.sendAskQuestion('   ');
    send(['meeting-copilot-init', { meetingContext: 'Weekly sync', transcript: [{ text: 'a' }] }]);
    await store.sendAskQuestion('Summary?');
    expect(calls.map((c) => c.args)).toEqual([{ question: 'Summary?', transcriptWindow: 'a', mode: 'meeting', meetingContext: 'Weekly sync' }]);
  });
});

describe('screen analysis and duplication', () => {
  const signedIn = { last_email: 'me@example.test', saved_access_token: 'tok' };

  it.each([
    { name: 'primary monitor, success', monitors: [{ id: 3, is_primary: false }, { id: 7, is_primary: true }], answers: { load_config: signedIn, capture_and_analyze_screen: 'It is a diagram.' }, monitorId: 7, text: 'It is a diagram.', status: 'ready' },
    { name: 'no monitors asks for 0; a failure is shown', monitors: [], answers: { load_config: signedIn, capture_and_analyze_screen: reject('No monitors available to capture') }, monitorId: 0, text: 'Screen analysis failed: No monitors available to capture', status: 'listening' },
    { name: 'no saved credentials', monitors: [{ id: 4, is_primary: false }], answers: { load_config: { last_email: 'me@example.test' } }, monitorId: null, text: MESSAGES.notSignedIn, status: 'listening' },
    { name: 'refused settings read', monitors: [], answers: { load_config: reject('This action is not available from this window.') }, monitorId: null, text: 'Screen analysis failed: This action is not available from this window.', status: 'listening' },
  ])('$name', async ({ monitors, answers, monitorId, text, status }) => {
    const { store, send, calls } = makeStore({ answers });
    store.set({ monitors: monitors.map((m) => ({ ...m, name: 'm', width: 1, height: 1 })) });
    send(['interview-answer-start'], ['interview-answer-chunk', 'before']);
    const run = store.analyzeScreen();
    expect(store.state).toMatchObject({ screenCapturing: true, status: 'thinking', answerText: '', currentQuestion: null });
    await store.analyzeScreen(); // a second press while one runs does nothing
    await run;
    expect(store.state).toMatchObject({ answerText: text, status, screenCapturing: false });
    expect(store.state.earlier[0].text).toBe('before');
    const capture = calls.filter((c) => c.cmd === 'capture_and_analyze_screen');
    expect(capture.map((c) => c.args?.monitorId)).toEqual(monitorId === null ? [] : [monitorId]);
    if (monitorId !== null) expect(capture[0].args).toEqual({ monitorId, email: 'me@example.test', token: 'tok', prompt: null });
  });

  it('a refused clone shows the refusal in the answer area and archives what was there', async () => {
    const { store, send, calls } = makeStore({ answers: { spawn_copilot_clone: reject('Clone limit reached (8)') } });
    send(['interview-answer-start'], ['interview-answer-chunk', 'kept']);
    await store.duplicate();
    expect(calls[0].args).toEqual({ theme: 'light' });
    expect(store.state).toMatchObject({ answerText: "Couldn't duplicate window: Clone limit reached (8)", writing: false });
    expect(store.state.earlier[0].text).toBe('kept');
  });
});

describe('window operations', () => {
  it('maximize fills the work area (logical pixels) and restore returns the exact bounds', async () => {
    const { store, calls } = makeStore({
      answers: {
        'plugin:window|is_maximized': true,
        'plugin:window|unmaximize': null,
        'plugin:window|outer_position': { x: 200, y: 100 },
        'plugin:window|outer_size': { width: 1120, height: 1200 },
        'plugin:window|current_monitor': {
          position: { x: 0, y: 0 },
          size: { width: 3840, height: 2160 },
          work_area: { position: { x: 0, y: 64 }, size: { width: 3840, height: 2096 } },
          scale_factor: 2,
          primary: true,
        },
        'plugin:window|set_position': null,
        'plugin:window|set_size': null,
      },
    });
    await store.toggleMaximize();
    expect(store.state.maximized).toBe(true);
    await store.toggleMaximize();
    expect(store.state.maximized).toBe(false);
    const moves = calls.filter((c) => c.cmd !== 'plugin:window|outer_position' && c.cmd !== 'plugin:window|outer_size' && c.cmd !== 'plugin:window|current_monitor');
    expect(moves.map((c) => [c.cmd.replace('plugin:window|', ''), c.args])).toEqual([
      ['is_maximized', undefined],
      ['unmaximize', undefined],
      ['set_position', { x: 0, y: 32 }],
      ['set_size', { width: 1920, height: 1048 }],
      ['set_position', { x: 100, y: 50 }],
      ['set_size', { width: 560, height: 600 }],
    ]);
  });

  it('without a monitor nothing moves and the flag stays off', async () => {
    const { store, logs } = makeStore({
      answers: { 'plugin:window|is_maximized': false, 'plugin:window|outer_position': { x: 0, y: 0 }, 'plugin:window|outer_size': { width: 1, height: 1 }, 'plugin:window|current_monitor': null },
    });
    await store.toggleMaximize();
    expect(store.state.maximized).toBe(false);
    expect(logs).toContain('[copilot] maximize: no monitor detected');
  });

  it.each([
    ['copilot', { hide_copilot_window: null }, ['hide_copilot_window']],
    ['copilot-4', { close_copilot_clone: null }, ['close_copilot_clone']],
    ['copilot-4', { close_copilot_clone: reject('gone wrong'), 'plugin:window|close': null }, ['close_copilot_clone', 'plugin:window|close']],
  ])('close in %s', async (label, answers, want) => {
    const { store, calls, logs } = makeStore({ label, answers });
    await store.close();
    expect(calls.map((c) => c.cmd)).toEqual(want);
    expect(logs[0]).toBe(`[copilot] close click label=${label}`);
    if (label === 'copilot-4') expect(calls[0].args).toEqual({ label: 'copilot-4' });
  });

  it('column widths stop at 170 px and at the larger of 220 px and 45 % of the window', () => {
    expect(resizedColumnWidth(280, -500, 'left', 1180)).toBe(170);
    expect(resizedColumnWidth(280, 900, 'left', 1180)).toBe(531);
    expect(resizedColumnWidth(260, -900, 'right', 400)).toBe(220);
    expect(resizedColumnWidth(260, 10.4, 'right', 1180)).toBe(250);
  });
});

describe('coaching turns', () => {
  it('measures answers, skips empty and failed ones, and writes one session per flush', async () => {
    const { store, send, clock, recorded } = makeStore();
    send(['interview-transcript-chunk', 'tell me about your last role']);
    send(['interview-answer-start']);
    clock.ms += 400;
    send(['interview-answer-chunk', 'I led a team ']);
    clock.ms += 600;
    send(['interview-answer-chunk', 'of five.'], ['interview-answer-done']);
    // An answer with no text adds no turn; a failed meeting answer is not an answer.
    send(['interview-answer-start'], ['interview-answer-done']);
    send(['meeting-copilot-answer-start'], ['meeting-copilot-answer-error', 'x'], ['meeting-copilot-answer-done']);
    send(['interview-answer-start']);
    clock.ms += 250;
    store.set({ answerText: 'Screen-free text' }); // text without a noted chunk
    await store.endCoachingSession();
    expect(recorded).toHaveLength(1);
    const m = recorded[0].metrics as { turns: Record<string, number>[]; turns_count: number };
    expect(m.turns_count).toBe(2);
    expect(m.turns[0]).toEqual({ answer_word_count: 6, answer_char_count: 21, answer_duration_ms: 1000, ttft_ms: 400, question_word_count: 6 });
    expect(m.turns[1]).toMatchObject({ ttft_ms: 250, answer_duration_ms: 250 });
    expect(recorded[0]).toMatchObject({ module: 'pravoss', eventType: 'interview_session', occurredAt: new Date(1_000_000), durationSec: 1 });
    const firstId = recorded[0].sourceRef;
    // Nothing new: nothing written. A new answer belongs to a new session id.
    await store.endCoachingSession();
    send(['interview-answer-start'], ['interview-answer-chunk', 'again'], ['interview-answer-done']);
    await store.endCoachingSession();
    expect(recorded).toHaveLength(2);
    expect(recorded[1].sourceRef).not.toBe(firstId);
  });

  it('a new interview session restarts the turn index, so its first question counts its words', async () => {
    const { store, send, recorded } = makeStore();
    send(['interview-transcript-chunk', 'one two three'], ['interview-transcript-chunk', 'four']);
    send(['interview-answer-start'], ['interview-answer-chunk', 'a'], ['interview-answer-done']);
    send(['interview-session-started'], ['interview-transcript-chunk', 'why this job']);
    send(['interview-answer-start']);
    expect(store.state.currentQuestion?.text).toBe('why this job');
    send(['interview-answer-chunk', 'b'], ['interview-answer-done']);
    await store.endCoachingSession();
    expect((recorded[0].metrics as { turns: { question_word_count: number }[] }).turns.map((t) => t.question_word_count)).toEqual([4, 3]);
  });

  it('close waits at most 1.5 s for a write that hangs, then hides', async () => {
    vi.useFakeTimers();
    try {
      const { store, send, calls } = makeStore({ answers: { hide_copilot_window: null }, record: () => new Promise<never>(() => {}) });
      send(['interview-answer-start'], ['interview-answer-chunk', 'x'], ['interview-answer-done']);
      const closing = store.close();
      await vi.advanceTimersByTimeAsync(1499);
      expect(calls.map((c) => c.cmd)).toEqual([]);
      await vi.advanceTimersByTimeAsync(2);
      await closing;
      expect(calls.map((c) => c.cmd)).toEqual(['hide_copilot_window']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('coaching session written to the hosted table', () => {
  let s: Standin;
  beforeAll(async () => {
    s = await start();
  });
  afterAll(async () => {
    await s.close();
  });
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('the flushed session lands as one gryft event row of the signed-in user', async () => {
    // The main window's saved sign-in, which the copilot's page reads.
    const minted = s.mintSession('copilot-coach@example.test', { expiresIn: 3600 });
    const saved = { accessToken: minted.access_token, refreshToken: minted.refresh_token };
    const page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'reader', readNativeTokens: async () => saved });
    await page.adoptSession(minted.access_token, minted.refresh_token);
    const { store, send } = makeStore({ record: (e) => recordGryftEvent(e, { page }) as Promise<{ status: 'written' }> });
    send(['interview-answer-start'], ['interview-answer-chunk', 'one two'], ['interview-answer-done']);
    const ref = store.coaching.sessionId;
    await store.endCoachingSession();
    const rows = s.rows('gryft_events').filter((r) => r.source_ref === ref);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ user_id: minted.user.id, module: 'pravoss', event_type: 'interview_session' });
    expect((rows[0].metrics as { total_coaching_words: number }).total_coaching_words).toBe(2);
  });
});
