import { describe, expect, it } from 'vitest';
import {
  dictationPipeline,
  failureMessage,
  isFillerTranscript,
  joinSentences,
  matchVoiceRoute,
  MESSAGES,
  resolveStyle,
  type DictationMessage,
  type PipelineDeps,
  type PipelineSession,
  type PipelineState,
  type ProcessingOptions,
} from '../../src/main/dictation/pipeline';
import type { ShellEvent } from '../../src/shell';

describe('transcript rules', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['Thank you.', true],
    ['Bye', true],
    ['ok', true],
    ['no.', true],
    ['hi!', true],
    ['go on', false],
    ['Thank you all', false],
    ['Subtitles by the Amara.org community', true],
  ])('isFillerTranscript(%j) = %s', (text, filler) => {
    expect(isFillerTranscript(text)).toBe(filler);
  });

  it.each([
    ['Open settings!', 'settings'],
    ['  show   NOLT.. ', 'nolt'],
    ['go home?!', 'home'],
    ['please open settings', null],
    ['open settings now', null],
    ['', null],
  ])('matchVoiceRoute(%j) = %s', (text, view) => {
    expect(matchVoiceRoute(text)).toBe(view);
  });

  it.each([
    ['spoken', 'winword.exe', 'spoken'],
    ['', 'slack', 'spoken'],
    ['professional', 'WINWORD.EXE', 'professional'],
    ['professional', 'discord.exe', 'casual'],
    ['professional', 'WindowsTerminal.exe', 'spoken'],
    ['professional', 'slack', 'casual'],
    ['professional', 'gnome-terminal-server', 'spoken'],
    ['professional', 'code', 'spoken'],
    ['professional', 'firefox', 'professional'],
    ['professional', null, 'professional'],
    // The names Debian's programs report: executables as installed, and the
    // WM_CLASS class of those that run under an interpreter.
    ['professional', 'emacs-gtk', 'spoken'],
    ['professional', 'emacs-lucid', 'spoken'],
    ['professional', 'vim.gtk3', 'spoken'],
    ['professional', 'Terminator', 'spoken'],
    ['professional', 'Guake', 'spoken'],
    ['professional', 'jetbrains-idea-ce', 'spoken'],
    ['casual', 'soffice.bin', 'professional'],
    ['professional', 'telegram-desktop', 'casual'],
    ['professional', 'python3.11', 'professional'],
  ])('resolveStyle(%j, %j) = %s', (style, app, want) => {
    expect(resolveStyle(style, app)).toBe(want);
  });

  // The failure's text comes from the backend or the stand-in, with or
  // without its full stop; the kept-recording note is a sentence of its own.
  it.each<[string, string, string]>([
    ['no full stop', '⚠️ pocketsphinx timed out after 60 s', '⚠️ pocketsphinx timed out after 60 s. Then.'],
    ['a closing bracket is no full stop', '⚠️ Server error (500)', '⚠️ Server error (500). Then.'],
    ['a full stop', '⚠️ The upload failed.', '⚠️ The upload failed. Then.'],
    ['a question', 'Why?', 'Why? Then.'],
    ['a quoted sentence', 'It said "no."', 'It said "no." Then.'],
    ['trailing blanks', 'Broken  ', 'Broken. Then.'],
    ['nothing first', '', 'Then.'],
  ])('joinSentences: %s', (_name, first, want) => {
    expect(joinSentences(first, 'Then.')).toBe(want);
  });

  it.each<[string, string, DictationMessage]>([
    ['pasting', 'X refused', { text: MESSAGES.pasteFailed + 'X refused', level: 'error' }],
    ['restoring target', 'no permission', { text: MESSAGES.pasteFailed + 'no permission', level: 'error', action: 'permissions' }],
    ['transcription', 'session-expired', { text: MESSAGES.sessionExpired, level: 'warning' }],
    ['transcription', 'no-signal', { text: MESSAGES.noSignal, level: 'warning', action: 'permissions' }],
    ['transcription', 'too short', { text: MESSAGES.holdLonger, level: 'info' }],
    ['transcription', 'Not currently recording', { text: MESSAGES.holdLonger, level: 'info' }],
    ['transcription', 'Transcription failed: HTTP 500', { text: '⚠️ Transcription failed: HTTP 500', level: 'error' }],
    ['saving history', 'Permission denied', { text: '⚠️ Permission denied', level: 'error', action: 'permissions' }],
  ])('failureMessage(%j, %j)', (stage, error, want) => {
    expect(failureMessage(stage, error)).toEqual(want);
  });
});

// A page-side stand-in for the shell: records the commands invoked and lets
// the test fire the native events.
function harness(
  opts: {
    replies?: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
    session?: PipelineSession | null;
    getSession?: () => Promise<PipelineSession | null>;
    processing?: ProcessingOptions;
  } = {},
) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (e: ShellEvent) => void>();
  const states: PipelineState[] = [];
  const messages: DictationMessage[] = [];
  const routes: string[] = [];
  const pasted: number[] = [];
  const transcripts: unknown[] = [];
  const kept: number[] = [];
  const deps: PipelineDeps = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const reply = opts.replies?.[cmd];
      if (reply) return (await reply(args)) as T;
      if (cmd === 'stop_and_transcribe') return { text: ' hello world ', language: 'en', audio_path: null } as T;
      return null as T;
    },
    listen: <T,>(event: string, handler: (e: ShellEvent<T>) => void) => {
      handlers.set(event, handler as (e: ShellEvent) => void);
      return () => handlers.delete(event);
    },
    getSession:
      opts.getSession ?? (async () => (opts.session === undefined ? { accessToken: 'tok', email: 'a@b.c' } : opts.session)),
    raiseRoute: (view) => routes.push(view),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms / 20)),
    errorText: (e) => (typeof e === 'string' ? e : String(e)),
  };
  const stop = dictationPipeline(
    {
      onStateChange: (s) => states.push(s),
      onMessage: (m) => messages.push(m),
      onPasteSucceeded: () => pasted.push(1),
      onTranscript: (t) => transcripts.push(t),
      onKeptForLater: () => kept.push(1),
      getProcessingOptions: opts.processing ? () => opts.processing! : undefined,
    },
    deps,
  );
  const fire = (event: string, payload: unknown = null) => handlers.get(event)?.({ event, payload });
  const settle = () => new Promise((r) => setTimeout(r, 120));
  const cmds = () => calls.map((c) => c.cmd).filter((c) => c !== 'frontend_log');
  const logs = () => calls.filter((c) => c.cmd === 'frontend_log').map((c) => c.args?.message);
  return { calls, cmds, logs, states, messages, routes, pasted, transcripts, kept, fire, settle, stop, handlers };
}

describe('dictation pipeline', () => {
  it('runs a dictation in order and pastes the trimmed transcript', async () => {
    const h = harness({
      processing: { style: 'professional', translateToEn: false, customVocabulary: ['Quillbrook'], keepAudio: true },
      replies: { get_last_foreground_app: () => 'slack' },
    });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.cmds()).toEqual([
      'start_recording',
      'get_last_foreground_app',
      'stop_and_transcribe',
      'restore_foreground_window',
      'append_history',
      'paste_text',
      'notify_overlay',
    ]);
    const transcribe = h.calls.find((c) => c.cmd === 'stop_and_transcribe')!.args;
    expect(transcribe).toEqual({
      email: 'a@b.c', token: 'tok', style: 'casual', translateToEn: false,
      customVocabulary: ['Quillbrook'], voiceCommands: false, keepAudio: true,
    });
    expect(h.calls.find((c) => c.cmd === 'append_history')!.args).toEqual({
      text: 'hello world', language: 'en', style: 'casual', translated: false, app: 'slack', audioPath: null,
    });
    expect(h.calls.find((c) => c.cmd === 'paste_text')!.args).toEqual({ text: 'hello world' });
    expect(h.calls.at(-1)!.args).toEqual({ state: 'done' });
    expect(h.states).toEqual(['recording', 'processing', 'idle']);
    expect(h.transcripts).toEqual([{ text: 'hello world', language: 'en', style: 'professional', translated: false }]);
    expect(h.pasted).toHaveLength(1);
    expect(h.messages).toEqual([]);
  });

  // The native side keeps the recording until the words are saved: the
  // history's append names it, and a dictation with nothing to save lets it go.
  it.each<[string, string, string | undefined, string[], Record<string, unknown> | null]>([
    ['words', ' hello world ', 'rec-1', ['append_history'], { recording: 'rec-1' }],
    ['words, no recording kept natively', 'hello world', undefined, ['append_history'], {}],
    ['silence heard as filler', 'thank you', 'rec-1', ['discard_dictation_recording'], null],
    ['a voice command', 'open settings', 'rec-1', ['discard_dictation_recording'], null],
  ])('the unsaved recording of %s', async (_name, text, recording, settles, extra) => {
    const h = harness({
      replies: { stop_and_transcribe: () => ({ text, language: 'en', audio_path: null, ...(recording ? { recording } : {}) }) },
    });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    const settling = h.calls.filter((c) => c.cmd === 'append_history' || c.cmd === 'discard_dictation_recording');
    expect(settling.map((c) => c.cmd)).toEqual(settles);
    if (extra === null) {
      expect(settling[0].args).toEqual({ recording });
    } else {
      expect(settling[0].args).toEqual({
        text: 'hello world', language: 'en', style: 'spoken', translated: false, app: null, audioPath: null, ...extra,
      });
    }
  });

  it('ignores a second release (the one after the automatic stop)', async () => {
    const h = harness();
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.cmds().filter((c) => c === 'stop_and_transcribe')).toHaveLength(1);
    expect(h.messages).toEqual([]);
  });

  it('a release before any start waits, bails quietly, and a further release does nothing', async () => {
    const h = harness();
    h.fire('recording-stopped');
    await new Promise((r) => setTimeout(r, 200));
    expect(h.cmds()).toEqual(['abort_recording', 'notify_overlay']);
    expect(h.calls.at(-1)!.args).toEqual({ state: 'done' });
    expect(h.logs()).toEqual(['[pipeline] bail: start_recording never succeeded (mic error)']);
    expect(h.messages).toEqual([]);
    h.fire('recording-stopped');
    await h.settle();
    expect(h.cmds()).toEqual(['abort_recording', 'notify_overlay']);
  });

  it('a microphone that fails to open speaks once; the release then ends quietly', async () => {
    const h = harness({ replies: { start_recording: () => Promise.reject('Microphone permission denied') } });
    h.fire('recording-started');
    await h.settle();
    expect(h.messages).toEqual([
      { text: MESSAGES.micStart + 'Microphone permission denied', level: 'error', action: 'permissions' },
    ]);
    h.fire('recording-stopped');
    await h.settle();
    expect(h.messages).toHaveLength(1);
    const overlays = h.calls.filter((c) => c.cmd === 'notify_overlay').map((c) => c.args?.state);
    expect(overlays).toEqual(['error', 'done']);
  });

  it.each<[string, Record<string, (a?: Record<string, unknown>) => unknown>, PipelineSession | null, Partial<DictationMessage> | null, string[]]>([
    ['signed out', {}, null, { text: MESSAGES.notSignedIn, level: 'warning', action: 'sign-in' }, ['abort_recording', 'notify_overlay']],
    ['filler', { stop_and_transcribe: () => ({ text: 'Thank you.', language: 'en', audio_path: null }) }, undefined as never,
      { text: MESSAGES.noSpeech, level: 'info' }, ['stop_and_transcribe', 'notify_overlay']],
    ['voice route', { stop_and_transcribe: () => ({ text: 'Open settings!', language: 'en', audio_path: null }) }, undefined as never,
      { text: MESSAGES.voiceCommand + 'settings', level: 'info' }, ['stop_and_transcribe', 'notify_overlay']],
    ['backend 401', { stop_and_transcribe: () => Promise.reject('session-expired') }, undefined as never,
      { text: MESSAGES.sessionExpired, level: 'warning' }, ['stop_and_transcribe', 'abort_recording', 'get_history', 'notify_overlay']],
    ['paste fails after history', { paste_text: () => Promise.reject('X server refused') }, undefined as never,
      { text: MESSAGES.pasteFailed + 'X server refused', level: 'error' },
      ['restore_foreground_window', 'append_history', 'paste_text', 'notify_overlay']],
  ])('%s', async (_name, replies, session, message, tail) => {
    const h = harness({ replies, session });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.messages).toEqual(message ? [message] : []);
    expect(h.cmds().slice(-tail.length)).toEqual(tail);
    expect(h.states.at(-1)).toBe('idle');
    if (_name === 'voice route') expect(h.routes).toEqual(['settings']);
    if (_name === 'paste fails after history') expect(h.logs()).toContain('[pipeline] pasting failed: X server refused');
    // Every run that ends without a paste for a reason other than silence or a route shows the failure on the overlay.
    if (_name === 'signed out' || _name === 'backend 401' || _name === 'paste fails after history') {
      expect(h.calls.at(-1)!.args).toEqual({ state: 'error' });
    }
  });

  it('a history that cannot be saved still gets the words pasted, and the message says they were not saved', async () => {
    const h = harness({ replies: { append_history: () => Promise.reject('Failed to write config: No space left on device') } });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.cmds().slice(-4)).toEqual(['restore_foreground_window', 'append_history', 'paste_text', 'notify_overlay']);
    expect(h.calls.find((c) => c.cmd === 'paste_text')!.args).toEqual({ text: 'hello world' });
    expect(h.calls.at(-1)!.args).toEqual({ state: 'done' });
    expect(h.pasted).toHaveLength(1);
    expect(h.transcripts).toEqual([]);
    expect(h.messages).toEqual([{ text: MESSAGES.notSaved + 'Failed to write config: No space left on device', level: 'warning' }]);
    expect(h.states.at(-1)).toBe('idle');
  });

  it('words that can be neither saved nor pasted are shown in the message', async () => {
    const h = harness({
      replies: { append_history: () => Promise.reject('Failed to write config: No space left on device'), paste_text: () => Promise.reject('X server refused') },
    });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.messages).toEqual([{ text: `${MESSAGES.notPastedNorSaved}“hello world”`, level: 'error' }]);
    expect(h.calls.at(-1)!.args).toEqual({ state: 'error' });
  });

  // The history's write on disk does not hold the paste up: the words are
  // pasted while it runs, and the run ends (state, message, overlay, redo)
  // only once the write has answered, with the same outcome as when it
  // answered first.
  it.each<[string, 'saved' | string, 'pasted' | string, DictationMessage[], 'done' | 'error']>([
    ['saved and pasted', 'saved', 'pasted', [], 'done'],
    ['not saved, pasted', 'No space left on device', 'pasted', [{ text: MESSAGES.notSaved + 'No space left on device', level: 'warning' }], 'done'],
    ['saved, not pasted', 'saved', 'X server refused', [{ text: MESSAGES.pasteFailed + 'X server refused', level: 'error' }], 'error'],
    ['neither', 'No space left on device', 'X server refused', [{ text: `${MESSAGES.notPastedNorSaved}“hello world”`, level: 'error' }], 'error'],
  ])('a slow history write overlaps the paste: %s', async (_name, saved, pasted, messages, overlayState) => {
    let finishWrite: () => void = () => {};
    const h = harness({
      replies: {
        append_history: () =>
          new Promise((resolve, reject) => {
            finishWrite = () => (saved === 'saved' ? resolve(null) : reject(saved));
          }),
        paste_text: () => (pasted === 'pasted' ? null : Promise.reject(pasted)),
      },
    });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    // The paste went out with the write still running, and nothing has ended yet.
    expect(h.cmds().slice(-3)).toEqual(['restore_foreground_window', 'append_history', 'paste_text']);
    expect(h.states.at(-1)).toBe('processing');
    expect([h.messages, h.pasted, h.transcripts]).toEqual([[], [], []]);
    finishWrite();
    await h.settle();
    expect(h.messages).toEqual(messages);
    expect(h.pasted).toHaveLength(pasted === 'pasted' ? 1 : 0);
    expect(h.transcripts).toHaveLength(saved === 'saved' ? 1 : 0);
    expect(h.states.at(-1)).toBe('idle');
    expect(h.cmds().at(-1)).toBe('notify_overlay');
    expect(h.calls.at(-1)!.args).toEqual({ state: overlayState });
  });

  // The native side keeps a failed upload's recording and stamps its history
  // entry after the upload gave up; the message mentions it only when the
  // newest entry is that one.
  it.each<[string, () => unknown, boolean]>([
    ['kept for later', () => [{ time: new Date().toISOString(), display_time: '', text: '', transcription_error: 'x', audio_path: '/a.wav' }], true],
    ['an older kept dictation', () => [{ time: new Date(Date.now() - 60_000).toISOString(), display_time: '', text: '', transcription_error: 'x', audio_path: '/a.wav' }], false],
    ['nothing kept', () => [{ time: new Date().toISOString(), display_time: '', text: 'said before' }], false],
    ['the history cannot be read', () => Promise.reject('unreadable'), false],
  ])('a failed upload, %s', async (_name, history, keptNow) => {
    const h = harness({
      replies: { stop_and_transcribe: () => Promise.reject('Could not connect to server — check your connection'), get_history: history },
    });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    const plain = '⚠️ Could not connect to server — check your connection';
    expect(h.messages).toEqual([{ text: keptNow ? plain + '. ' + MESSAGES.keptForLater : plain, level: 'error' }]);
    expect(h.kept).toHaveLength(keptNow ? 1 : 0);
    expect(h.calls.at(-1)!.args).toEqual({ state: 'error' });
  });

  it('a stop that fails before any upload says nothing of a kept recording, even right after one was kept', async () => {
    const kept = [{ time: new Date(Date.now() + 5_000).toISOString(), display_time: '', text: '', transcription_error: 'x', audio_path: '/a.wav' }];
    const h = harness({ replies: { stop_and_transcribe: () => Promise.reject('too short'), get_history: () => kept } });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.messages).toEqual([{ text: MESSAGES.holdLonger, level: 'info' }]);
    expect(h.cmds()).not.toContain('get_history');
  });

  it('a capture error of the dictation bails with its message and swallows the release', async () => {
    const h = harness();
    h.fire('recording-started');
    await h.settle();
    h.fire('capture-error', { capture_id: 'meeting-1', code: 'x', message: 'ignored' });
    await h.settle();
    expect(h.messages).toEqual([]);
    h.fire('capture-error', { capture_id: 'dictation', code: 'microphone_failed', message: 'The microphone went away' });
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.messages).toEqual([{ text: 'The microphone went away', level: 'error' }]);
    expect(h.cmds()).toEqual(['start_recording', 'abort_recording', 'notify_overlay']);
    expect(h.calls.at(-1)!.args).toEqual({ state: 'error' });
  });

  it('a capture error while the stop is being processed bails at once; a further release does nothing', async () => {
    const h = harness({ replies: { stop_and_transcribe: () => new Promise(() => {}) } });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.states).toEqual(['recording', 'processing']);
    h.fire('capture-error', { capture_id: 'dictation', code: 'microphone_failed', message: 'Microphone permission revoked' });
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    expect(h.messages).toEqual([{ text: 'Microphone permission revoked', level: 'error', action: 'permissions' }]);
    expect(h.cmds()).toEqual(['start_recording', 'get_last_foreground_app', 'stop_and_transcribe', 'abort_recording', 'notify_overlay']);
    expect(h.calls.at(-1)!.args).toEqual({ state: 'error' });
    expect(h.states).toEqual(['recording', 'processing', 'idle']);
    expect(h.logs()).toEqual(['[pipeline] bail: microphone-failed']);
  });

  // Run 1 stops at one step (held open by the test), the key may go down again
  // (run 2) before that step fails, and run 2 must keep its recording.
  it.each<[string, 'getSession' | 'stop_and_transcribe' | 'paste_text', unknown, boolean, boolean]>([
    // name, step of run 1 that is held, how it ends, key pressed again first, run 1 aborts
    ['signed out, nobody pressing', 'getSession', null, false, true],
    ['signed out, key pressed again', 'getSession', null, true, false],
    ['transcription fails, nobody pressing', 'stop_and_transcribe', 'Transcription failed: HTTP 500', false, true],
    ['transcription fails, key pressed again', 'stop_and_transcribe', 'Transcription failed: HTTP 500', true, false],
    ['paste fails after the transcript came back, nobody pressing', 'paste_text', 'X server refused', false, false],
    ['paste fails after the transcript came back, key pressed again', 'paste_text', 'X server refused', true, false],
  ])('overlapping runs: %s', async (_name, step, failure, pressAgain, aborts) => {
    let release!: () => void;
    const held = new Promise<void>((r) => {
      release = r;
    });
    let firstOfStep = true;
    const holdOnce = <T,>(normal: () => T) => async () => {
      if (!firstOfStep) return normal();
      firstOfStep = false;
      await held;
      if (failure === null) return null as T;
      throw failure;
    };
    const h = harness({
      getSession: step === 'getSession' ? holdOnce(() => ({ accessToken: 'tok', email: 'a@b.c' })) : undefined,
      replies:
        step === 'getSession'
          ? {}
          : { [step]: holdOnce(() => (step === 'stop_and_transcribe' ? { text: 'second run', language: 'en', audio_path: null } : null)) },
    });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    if (pressAgain) {
      h.fire('recording-started');
      await h.settle();
    }
    release();
    await h.settle();
    expect(h.cmds().filter((c) => c === 'abort_recording')).toHaveLength(aborts ? 1 : 0);
    // Run 1's failure shows on the overlay only while no newer run holds it.
    expect(h.calls.filter((c) => c.cmd === 'notify_overlay').map((c) => c.args?.state)).toEqual(pressAgain ? [] : ['error']);
    if (pressAgain) {
      expect(h.states.at(-1)).toBe('recording');
      if (step !== 'paste_text') expect(h.logs()).toContain('[pipeline] abort_recording skipped: a newer dictation is recording');
      // Run 2 goes on to its own paste with nothing aborted.
      h.fire('recording-stopped');
      await h.settle();
      expect(h.cmds().filter((c) => c === 'start_recording')).toHaveLength(2);
      expect(h.cmds().filter((c) => c === 'abort_recording')).toHaveLength(0);
      expect(h.calls.filter((c) => c.cmd === 'paste_text').at(-1)!.args).toEqual({
        text: step === 'stop_and_transcribe' ? 'second run' : 'hello world',
      });
      expect(h.calls.at(-1)!.args).toEqual({ state: 'done' });
    }
  });

  it('a bail aborts with the tag its own start_recording carried', async () => {
    const h = harness({ session: null });
    h.fire('recording-started');
    await h.settle();
    h.fire('recording-stopped');
    await h.settle();
    const start = h.calls.find((c) => c.cmd === 'start_recording')!.args;
    expect(typeof start?.run).toBe('string');
    expect(h.calls.find((c) => c.cmd === 'abort_recording')!.args).toEqual({ run: start?.run });
  });

  it('the stop function removes all three subscriptions', () => {
    const h = harness();
    expect(h.handlers.size).toBe(3);
    h.stop();
    expect(h.handlers.size).toBe(0);
  });
});
