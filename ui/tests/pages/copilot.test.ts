// The copilot page in Chromium under the shell policy, with the page bridge
// relaying page events between windows as the native side does: a primary
// window and a clone keeping interviewer kind, answer language and the
// answer area's scroll position in step, a streamed answer with its
// Markdown rendered safely, and the clone's own layout.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { calls, dispatchEvent, handOff, installRelay, openWindow, violations } from './fakeBridge';
import { servePages, type PageServer } from './server';

const dist = path.resolve(import.meta.dirname, '../../dist');
const CHROMIUM = process.env.QBK_CHROMIUM ?? '/usr/bin/chromium';

let browser: Browser;
let server: PageServer;
let context: BrowserContext;
let pageErrors: string[];

beforeAll(async () => {
  if (!existsSync(path.join(dist, 'copilot.html'))) throw new Error(`no build in ${dist}: run npm run build first`);
  server = await servePages(dist);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
  pageErrors = [];
  context.on('page', (p) => {
    p.on('pageerror', (e) => pageErrors.push(`${p.url()}: ${e.message}`));
    p.on('console', (m) => {
      if (/Content.Security.Policy|Refused to/i.test(m.text())) pageErrors.push(`${p.url()}: ${m.text()}`);
    });
  });
  await installRelay(context);
});

afterEach(async () => {
  await context?.close();
});

const NATIVE = {
  get_interview_answer_mode: 'manager',
  get_interview_answer_language: 'en',
  set_interview_answer_mode: null,
  set_interview_answer_language: null,
  list_monitors: [{ id: 1, name: 'Screen', width: 1920, height: 1080, is_primary: true }],
  'plugin:window|is_maximized': false,
  'plugin:opener|open_url': null,
};

async function openCopilot(
  label: string,
  size: { width: number; height: number },
  answers: Record<string, unknown> = {},
  hidden = false,
): Promise<Page> {
  const p = await openWindow(context, `${server.url}/copilot.html`, { label, answers: { ...NATIVE, ...answers }, hidden });
  await p.setViewportSize(size);
  await p.waitForSelector(`[data-page="copilot"][data-label="${label}"]`);
  return p;
}

/** Sends a native event to every open window, as the shell broadcasts it. */
async function broadcast(event: string, payload: unknown = null) {
  for (const p of context.pages()) await dispatchEvent(p, event, payload);
}

const LONG_ANSWER = Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1} of a long answer about the system design.`).join('\n\n');

describe('copilot windows in step', () => {
  it('interviewer kind and answer language picked in one window reach the other; nothing echoes back', async () => {
    const primary = await openCopilot('copilot', { width: 1180, height: 720 });
    const clone = await openCopilot('copilot-2', { width: 560, height: 600 });

    await primary.selectOption('select[aria-label="Interviewer type"]', 'technical');
    await clone.waitForFunction(() => (document.querySelector('select[aria-label="Interviewer type"]') as HTMLSelectElement).value === 'technical');
    expect((await calls(primary)).filter((c) => c.cmd === 'set_interview_answer_mode').map((c) => c.args)).toEqual([{ mode: 'technical' }]);
    expect((await calls(clone)).filter((c) => c.cmd === 'set_interview_answer_mode')).toEqual([]);

    // The Project kind stays disabled until a project is ready, then the relay enables it.
    expect(await clone.isDisabled('option[value="project"]')).toBe(true);
    await broadcast('copilot-project-sync', { ready: true });
    await clone.waitForFunction(() => !(document.querySelector('option[value="project"]') as HTMLOptionElement).disabled);

    await clone.click('[aria-label="Display options"]');
    await clone.click('[data-action="language"]');
    await primary.click('[aria-label="Display options"]');
    await primary.waitForSelector('[data-action="language"]:has-text("Spanish answers")');
    expect((await calls(clone)).filter((c) => c.cmd === 'set_interview_answer_language').map((c) => c.args)).toEqual([{ language: 'es' }]);
    expect((await calls(primary)).filter((c) => c.cmd.startsWith('set_interview_answer_language'))).toEqual([]);
    expect(pageErrors).toEqual([]);
  });

  it('scrolling the answer in one window moves the other to the same ratio, without echo', async () => {
    const primary = await openCopilot('copilot', { width: 1180, height: 720 });
    const clone = await openCopilot('copilot-2', { width: 560, height: 600 });
    await broadcast('interview-answer-start');
    await broadcast('interview-answer-chunk', LONG_ANSWER);
    await broadcast('interview-answer-done');
    const panel = '[data-answer-panel]';
    for (const p of [primary, clone]) await p.waitForSelector(`${panel} :text("Paragraph 60")`);
    // Let the scroll-to-top hold of the answer start run out.
    await primary.waitForTimeout(700);

    const room = (p: Page) => p.$eval(panel, (el) => el.scrollHeight - el.clientHeight);
    const top = (p: Page) => p.$eval(panel, (el) => el.scrollTop);
    const [primaryRoom, cloneRoom] = [await room(primary), await room(clone)];
    expect(cloneRoom).toBeGreaterThan(primaryRoom);

    const set = Math.round(primaryRoom / 2);
    await primary.$eval(panel, (el, y) => (el.scrollTop = y), set);
    await clone.waitForFunction(
      ([sel, want]) => Math.abs(document.querySelector(sel as string)!.scrollTop - (want as number)) <= 1,
      [panel, Math.round((set / primaryRoom) * cloneRoom)] as const,
    );
    // The clone held its own broadcast back: the primary stays where the user put it.
    await primary.waitForTimeout(300);
    expect(await top(primary)).toBe(set);

    // And back the other way.
    await clone.waitForTimeout(200);
    await clone.$eval(panel, (el) => (el.scrollTop = 0));
    await primary.waitForFunction((sel) => document.querySelector(sel)!.scrollTop === 0, panel);
  });
  it('in a meeting only the primary window asks for the answer; every window shows it', async () => {
    const primary = await openCopilot('copilot', { width: 1180, height: 720 }, { generate_meeting_answer: null });
    const clone = await openCopilot('copilot-2', { width: 560, height: 600 }, { generate_meeting_answer: null });
    await broadcast('meeting-copilot-init', {
      meetingContext: 'Quarterly budget review',
      transcript: [{ speaker: 0, text: 'Welcome everyone.' }],
      role: 'Finance lead',
      profession: 'Accountant',
      aboutMe: '',
    });
    for (const p of [primary, clone]) await p.waitForSelector('[data-mode="meeting"]');
    expect(await primary.textContent('.cp-meeting-context')).toBe('Quarterly budget review');
    expect(await primary.$('select[aria-label="Interviewer type"]')).toBeNull();

    await broadcast('meeting-transcript-chunk', { speaker: 1, text: 'Can you walk us through the numbers?' });
    const asked = async (p: Page) => (await calls(p)).filter((c) => c.cmd === 'generate_meeting_answer').map((c) => c.args);
    await primary.waitForFunction(() =>
      (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((c) => c.cmd === 'generate_meeting_answer'),
    );
    expect(await asked(primary)).toEqual([
      {
        question: 'Welcome everyone. Can you walk us through the numbers?',
        meetingContext: 'Quarterly budget review',
        role: 'Finance lead',
        objective: '',
        profession: 'Accountant',
        aboutMe: '',
      },
    ]);
    expect(await asked(clone)).toEqual([]);

    await broadcast('meeting-copilot-answer-start');
    await broadcast('meeting-copilot-answer-chunk', 'Revenue is **up 8%**.');
    await broadcast('meeting-copilot-answer-done');
    for (const p of [primary, clone]) {
      await p.waitForSelector('[data-card="current"] strong:has-text("up 8%")');
      expect(await p.textContent('[data-card="current"] .cp-for')).toBe('for “Welcome everyone. Can you walk us through the numbers?”');
    }
    // The clone asks for itself only when its user presses the button.
    await broadcast('meeting-transcript-chunk', { speaker: 1, text: 'Thoughts on hiring.' });
    await clone.click('[data-action="suggest"]');
    await clone.waitForFunction(() =>
      (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((c) => c.cmd === 'generate_meeting_answer'),
    );
    expect((await asked(clone)).map((a) => (a as { question: string }).question)).toEqual(['Thoughts on hiring.']);
    expect(pageErrors).toEqual([]);
  });
});

describe('one copilot window', () => {
  it('a streamed answer renders its Markdown safely; a link goes only through the opener', async () => {
    const p = await openCopilot('copilot', { width: 1180, height: 720 });
    const startUrl = p.url();
    await dispatchEvent(p, 'interview-answer-start', null);
    await dispatchEvent(p, 'interview-question-detected', 'How do you test?');
    expect(await p.textContent('[data-card="current"] .cp-card-meta')).toBe('Writing…');
    await p.waitForSelector('[data-status="thinking"]');
    const pieces = [
      '• Real peers on **loopback**\n',
      '• <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>\n\n',
      '[handbook](https://www.quillbrook.app/handbook) ',
      '[evil](javascript:window.__pwned=3) [away](https://elsewhere.example/x)',
    ];
    for (const piece of pieces) await dispatchEvent(p, 'interview-answer-chunk', piece);
    await dispatchEvent(p, 'interview-answer-done', null);
    await p.waitForSelector('[data-status="listening"]');

    const card = '[data-card="current"]';
    expect(await p.textContent(`${card} .cp-for`)).toBe('for “How do you test?”');
    expect(await p.$$eval(`${card} .cp-md li`, (els) => els.map((e) => e.textContent))).toEqual([
      'Real peers on loopback',
      '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>',
    ]);
    expect(await p.$$eval(`${card} .cp-md a`, (els) => els.map((e) => e.getAttribute('href')))).toEqual([
      'https://www.quillbrook.app/handbook',
      'https://elsewhere.example/x',
    ]);
    expect(await p.$(`${card} img, ${card} script`)).toBeNull();
    expect(await p.textContent(card)).toContain('[evil](javascript:');

    await p.click(`${card} a[href="https://www.quillbrook.app/handbook"]`);
    await p.click(`${card} a[href="https://elsewhere.example/x"]`);
    await p.waitForTimeout(100);
    expect((await calls(p)).filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args)).toEqual([
      { url: 'https://www.quillbrook.app/handbook' },
    ]);
    expect(p.url()).toBe(startUrl);
    expect(await p.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await violations(p)).toEqual([]);
    expect(pageErrors).toEqual([]);
  });

  it('a hand-off of thousands of pieces shows whole and in order, also in a parked window that paints no frames', async () => {
    const note = 'The answer was cut off — ask again';
    for (const hidden of [false, true]) {
      const p = await openCopilot('copilot', { width: 1180, height: 720 }, {}, hidden);
      const pieces = Array.from({ length: 4000 }, (_, i) => `w${i} `);
      await handOff(p, [['interview-answer-start', null], ...pieces.map((piece): [string, unknown] => ['interview-answer-chunk', piece])]);
      await p.waitForFunction((n) => document.querySelector('[data-card="current"] .cp-md')?.textContent?.trim().endsWith(`w${n - 1}`), pieces.length, {
        polling: 50,
      });
      expect((await p.textContent('[data-card="current"] .cp-md'))!.trim()).toBe(pieces.join('').trim());
      expect(await p.textContent('[data-card="current"] .cp-card-meta')).toBe('Writing…');
      // It breaks off: the part stays, under the note, with the writing over.
      await handOff(p, [['interview-answer-chunk', 'and then'], ['interview-answer-cut-off', note], ['interview-answer-done', null]]);
      await p.waitForSelector('[data-card="current"] [data-cut-off]', { state: 'attached' });
      expect(await p.textContent('[data-card="current"] [data-cut-off]')).toBe(note);
      expect((await p.textContent('[data-card="current"] .cp-md'))!.trim()).toBe(pieces.join('') + 'and then');
      expect(await p.$('[data-card="current"] .cp-card-meta')).toBeNull();
      expect(await p.$('[data-card="current"] .cp-stream-cursor')).toBeNull();
      await p.close();
    }
    expect(pageErrors).toEqual([]);
  });

  it('structured answers get numbered sections; earlier answers keep their question', async () => {
    const p = await openCopilot('copilot', { width: 1180, height: 720 });
    await dispatchEvent(p, 'interview-answer-start', null);
    await dispatchEvent(p, 'interview-question-detected', 'A hard deadline?');
    await dispatchEvent(p, 'interview-answer-chunk', 'Briefly:\n[context] We had two weeks.\n• scope cut\n• daily demos\n[result] Shipped.');
    await dispatchEvent(p, 'interview-answer-start', null);
    const earlier = '[data-card="earlier"]';
    await p.waitForSelector(earlier);
    expect(await p.$$eval(`${earlier} [data-section]`, (els) => els.map((e) => e.querySelector('.cp-section-head')!.textContent))).toEqual([
      '02Context',
      '03Result',
    ]);
    expect(await p.$$eval(`${earlier} .cp-bullet-row`, (els) => els.map((e) => e.textContent))).toEqual(['scope cut', 'daily demos']);
    expect(await p.textContent(`${earlier} .cp-answered`)).toBe('Answered questionA hard deadline?');
    expect(await p.textContent('.cp-earlier-head')).toBe('Earlier AI Answers1');
  });

  it('a clone starts with transcript and concepts hidden, the ask panel collapsed, and closes itself', async () => {
    const clone = await openCopilot('copilot-5', { width: 560, height: 600 }, { close_copilot_clone: null });
    expect(await clone.$('.cp-transcript')).toBeNull();
    expect(await clone.$('.cp-concepts')).toBeNull();
    expect(await clone.getAttribute('[data-action="close"]', 'aria-label')).toBe('Close this clone');
    await dispatchEvent(clone, 'interview-concepts-update', { concepts: [], suggestedQuestions: ['What is Raft?'] });
    expect(await clone.$('.cp-chip')).toBeNull(); // collapsed: no chips
    await clone.click('[data-action="close"]');
    await clone.waitForFunction(() =>
      (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((c) => c.cmd === 'close_copilot_clone'),
    );
    expect((await calls(clone)).filter((c) => c.cmd === 'close_copilot_clone').map((c) => c.args)).toEqual([{ label: 'copilot-5' }]);
    // Narrow windows hide the mode word.
    expect(await clone.isVisible('.cp-mode-word')).toBe(false);
  });

  it('the primary shows transcript and concept cards; a chip sends its question', async () => {
    const p = await openCopilot('copilot', { width: 1180, height: 720 }, { ask_copilot: null });
    await dispatchEvent(p, 'interview-transcript-chunk', 'Tell me about consensus.');
    await dispatchEvent(p, 'interview-concepts-update', {
      concepts: [{ term: 'Raft', definition: 'A consensus algorithm.', bullets: ['leader election'] }],
      suggestedQuestions: ['How does Raft elect a leader?'],
    });
    await p.waitForSelector('[data-concept="Raft"] .cp-just-badge');
    expect(await p.textContent('.cp-transcript [data-entry] .cp-entry-text')).toBe('Tell me about consensus.');
    await p.click('.cp-chip');
    await p.waitForFunction(() => (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((c) => c.cmd === 'ask_copilot'));
    expect((await calls(p)).find((c) => c.cmd === 'ask_copilot')!.args).toEqual({
      question: 'How does Raft elect a leader?',
      transcriptWindow: 'Tell me about consensus.',
      mode: 'interview',
      meetingContext: null,
    });
    await dispatchEvent(p, 'interview-ask-start', { question: 'How does Raft elect a leader?' });
    await dispatchEvent(p, 'interview-ask-chunk', 'By **randomised** timeouts.');
    await p.waitForSelector('[data-ask-role="assistant"] strong:has-text("randomised")');
    expect(await p.isDisabled('.cp-chip')).toBe(true);
    await dispatchEvent(p, 'interview-ask-done', null);
    await p.waitForFunction(() => !(document.querySelector('.cp-chip') as HTMLButtonElement).disabled);
    expect(pageErrors).toEqual([]);
  });

  it('a typed question stays in view beside the empty state and beside an answer; the composer shows the focus', async () => {
    const p = await openCopilot('copilot', { width: 1180, height: 720 }, { ask_copilot: null });
    await p.focus('.cp-ask-input');
    await p.keyboard.type('What does a leader do in Raft?');
    await p.keyboard.press('Enter');
    await dispatchEvent(p, 'interview-ask-start', { question: 'What does a leader do in Raft?' });
    await dispatchEvent(p, 'interview-ask-chunk', 'It takes the **log** entries and replicates them.');
    await p.waitForSelector('[data-ask-role="assistant"] strong:has-text("log")');
    const box = (sel: string) => p.$eval(sel, (el) => JSON.parse(JSON.stringify(el.getBoundingClientRect())) as DOMRect);
    const inView = async (what: string, roles: string[]) => {
      const list = await box('.cp-chat-list');
      for (const role of roles) {
        const bubble = await box(`[data-ask-role="${role}"] .cp-bubble`);
        expect(bubble.top, `${what}: the ${role}'s bubble is below the list's top`).toBeGreaterThanOrEqual(list.top);
        expect(bubble.bottom, `${what}: the ${role}'s bubble is above the list's bottom`).toBeLessThanOrEqual(list.bottom);
      }
    };
    const shot = async (name: string) => {
      if (process.env.QBK_SCREENSHOTS) await p.screenshot({ path: path.join(process.env.QBK_SCREENSHOTS, name) });
    };

    // No answer yet: the empty state keeps its own height, the conversation the rest.
    await shot('copilot-typed-question.png');
    expect(await p.isVisible('.cp-empty-answer h2')).toBe(true);
    const empty = await box('.cp-empty-answer');
    expect(empty.bottom, 'the empty state shows whole').toBeLessThanOrEqual((await box('[data-answer-panel]')).bottom);
    await inView('beside the empty state', ['user', 'assistant']);

    // With an answer the conversation takes 40 % of the column.
    await dispatchEvent(p, 'interview-answer-start', null);
    await dispatchEvent(p, 'interview-answer-chunk', 'A leader is elected for a term.');
    await p.waitForSelector('[data-answer-panel] :text("A leader is elected for a term.")');
    await shot('copilot-typed-question-with-answer.png');
    const share = (await box('[data-ask-panel]')).height / (await box('.cp-assistant')).height;
    expect(share).toBeGreaterThanOrEqual(0.38);
    expect(share).toBeLessThanOrEqual(0.42);
    await inView('beside an answer', ['user']);

    // The field's focus is drawn around the composer box, not around the bare field inside it.
    await p.focus('.cp-ask-input');
    await p.keyboard.press('Shift+Tab');
    await p.keyboard.press('Tab');
    const ring = await p.evaluate(() => {
      const style = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      return { focused: document.activeElement?.className, field: style('.cp-ask-input').outlineStyle, composer: style('.cp-composer').outlineStyle };
    });
    expect(ring).toEqual({ focused: 'cp-ask-input', field: 'none', composer: 'solid' });
    expect(pageErrors).toEqual([]);
  });
});
