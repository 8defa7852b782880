// The copilot window's pure rules: meeting question detection, answer
// sections and bullets, the concept merge, the ask transcript window and
// the coaching maths.
import { describe, expect, it } from 'vitest';
import { askTranscriptWindow } from '../../src/copilot/ask';
import { hasAnswerSections, normalizeBullets, parseAnswerSections } from '../../src/copilot/answerText';
import { coachingMetrics, populationStdDev, roundHalfUp, wordCount, type CoachingTurn } from '../../src/copilot/coaching';
import { mergeConcepts, type ConceptEntry } from '../../src/copilot/concepts';
import { isLikelyQuestion, isSimilarQuestion, normalizeQuestion } from '../../src/copilot/questions';

describe('isLikelyQuestion', () => {
  it.each([
    ['Can we move on? Thanks.', true],
    ['We shipped it last week. Tell me what you think.', true],
    ['Whatever.', false],
    ['What.', false],
    ['what is the plan', true],
    ['Sarah, can you share the numbers?', false],
    ['Great! Walk us through the rollout', true],
    ['  ', false],
    ['I think we are done here.', false],
    ['Describe your last project.', true],
    ['Describethe thing', false],
    ['OK, so how do we do it?', false],
  ])('%j -> %s', (text, want) => {
    expect(isLikelyQuestion(text)).toBe(want);
  });
});

describe('normalizeQuestion and isSimilarQuestion', () => {
  it.each([
    ['What’s the ETA?', 'whats the eta'],
    ["Isn't it   DONE -- yet?!", 'isnt it done yet'],
    ['...', ''],
  ])('normalizeQuestion(%j) = %j', (text, want) => {
    expect(normalizeQuestion(text)).toBe(want);
  });

  it.each([
    ['same text', normalizeQuestion('Can you walk us through the budget?'), normalizeQuestion('can you walk us through the budget'), true],
    [
      'shorter inside longer, at most three times as long',
      normalizeQuestion('How long will the migration take?'),
      normalizeQuestion('How long will the migration take for the billing service and the reporting stack?'),
      true,
    ],
    ['inside but more than three times as long, no shared word', 'cat', 'concatenate things', false],
    // 9 of 11 words of the smaller set = 81.8 %: not enough.
    ['shared 9 of 11 words', 'w1 w2 w3 w4 w5 w6 w7 w8 w9 x1 x2', 'w1 w2 w3 w4 w5 w6 w7 w8 w9 y1 y2', false],
    // 41 of 50 words = 82 % exactly: a repeat.
    [
      'shared exactly 82 %',
      Array.from({ length: 50 }, (_, i) => (i < 41 ? `w${i}` : `a${i}`)).join(' '),
      Array.from({ length: 50 }, (_, i) => (i < 41 ? `w${i}` : `b${i}`)).join(' '),
      true,
    ],
    ['either empty', '', 'how are you', false],
  ])('%s', (_name, a, b, want) => {
    expect(isSimilarQuestion(a, b)).toBe(want);
    expect(isSimilarQuestion(b, a)).toBe(want);
  });
});

describe('answer sections', () => {
  it('context and result with three and one lines, numbered from 01', () => {
    const text = '[context] We had two weeks.\nThe team was new.\nThe spec kept moving.\n[result] Shipped.';
    expect(hasAnswerSections(text)).toBe(true);
    expect(parseAnswerSections(text)).toEqual([
      { type: 'context', text: 'We had two weeks.\nThe team was new.\nThe spec kept moving.' },
      { type: 'result', text: 'Shipped.' },
    ]);
  });

  it.each([
    ['a plain line first becomes its own section', 'Short intro.\n[action] I split the work.', [
      { type: 'plain', text: 'Short intro.' },
      { type: 'action', text: 'I split the work.' },
    ]],
    ['a capitalised tag is only text', '[Context] Upper.', [{ type: 'plain', text: '[Context] Upper.' }]],
    ['another bracketed word stays in the open section', '[context] A\n[situation] B\n\n  C  ', [{ type: 'context', text: 'A\n[situation] B\nC' }]],
    ['a tag without a blank still opens a section', '[action] Did it.\n[context]Before that', [
      { type: 'action', text: 'Did it.' },
      { type: 'context', text: 'Before that' },
    ]],
  ])('%s', (_name, text, want) => {
    expect(parseAnswerSections(text)).toEqual(want);
  });

  it.each([
    ['no tag at all', 'Just text\n• one', false],
    ['capital tag', '[Context] nope', false],
    ['tag glued to its text', '[context]text', false],
    ['tag on a later line', 'Intro\n[result] Done', true],
  ])('hasAnswerSections: %s', (_name, text, want) => {
    expect(hasAnswerSections(text)).toBe(want);
  });

  it('normalizeBullets turns • and · lines into Markdown list items only at the line start', () => {
    expect(normalizeBullets('Points:\n• one\n·\ttwo\n  • three\nnot • this\n•no-blank')).toBe(
      'Points:\n- one\n- two\n  - three\nnot • this\n•no-blank',
    );
  });
});

describe('mergeConcepts', () => {
  const card = (term: string, definition = `${term} means something`, bullets?: unknown) => ({ term, definition, bullets });

  it('new cards go first, only the first expanded; the previous update loses its badge and collapses', () => {
    const first = mergeConcepts([], { concepts: [card('CAP'), card('Raft', 'consensus', ['leader', '', 'log'])] }, 0, '10:00');
    expect(first.cards.map((c) => [c.id, c.term, c.justMentioned, c.expanded])).toEqual([
      [0, 'CAP', true, true],
      [1, 'Raft', true, false],
    ]);
    expect(first.cards[1].bullets).toEqual(['leader', 'log']);
    // The user expands Raft; the next update collapses both former "just mentioned" cards.
    const userOpened: ConceptEntry[] = first.cards.map((c) => (c.term === 'Raft' ? { ...c, expanded: true } : c));
    const second = mergeConcepts(userOpened, { concepts: [card('Paxos'), card('CAP')], suggestedQuestions: [] }, first.nextId, '10:05');
    expect(second.cards.map((c) => [c.id, c.term, c.justMentioned, c.expanded, c.time])).toEqual([
      [2, 'Paxos', true, true, '10:05'],
      [3, 'CAP', true, false, '10:05'],
      [0, 'CAP', false, false, '10:00'],
      [1, 'Raft', false, false, '10:00'],
    ]);
    expect(second.suggested).toBeNull();
  });

  it('an update with only empty terms or definitions changes no card but may bring questions', () => {
    const before = mergeConcepts([], { concepts: [card('A')] }, 0, '09:00');
    const after = mergeConcepts(before.cards, { concepts: [card('', 'x'), card('B', ''), null], suggestedQuestions: ['', 'Why B?'] }, before.nextId, '09:01');
    expect(after.cards).toBe(before.cards);
    expect(after.nextId).toBe(before.nextId);
    expect(after.suggested).toEqual(['Why B?']);
  });

  it('an older card the user expanded stays as it was', () => {
    const old: ConceptEntry = { id: 7, term: 'Old', definition: 'd', bullets: [], time: '08:00', justMentioned: false, expanded: true };
    const r = mergeConcepts([old], { concepts: [card('New')] }, 8, '08:30');
    expect(r.cards[1]).toBe(old);
  });
});

describe('askTranscriptWindow', () => {
  const entries = (texts: string[]) => texts.map((text) => ({ text }));

  it('takes the last 40 entries first, then drops empty ones', () => {
    const texts = Array.from({ length: 45 }, (_, i) => (i % 10 === 9 ? '   ' : ` line ${i} `));
    const lines = askTranscriptWindow(entries(texts)).split('\n');
    expect(lines[0]).toBe('line 5');
    expect(lines).toHaveLength(40 - 4);
    expect(lines.at(-1)).toBe('line 44');
  });

  it('keeps the end of a text longer than 6,000 characters', () => {
    const long = entries(['a'.repeat(5000), 'b'.repeat(2000)]);
    const w = askTranscriptWindow(long);
    expect(w.length).toBe(6000);
    expect(w.endsWith('b'.repeat(2000))).toBe(true);
    expect(w.startsWith('a'.repeat(3999) + '\n')).toBe(true);
  });
});

describe('coaching maths', () => {
  const turn = (ttftMs: number, answerWordCount: number, extra: Partial<CoachingTurn> = {}): CoachingTurn => ({
    answerWordCount,
    answerCharCount: answerWordCount * 5,
    answerDurationMs: 1000,
    ttftMs,
    questionWordCount: 3,
    ...extra,
  });

  it.each([
    [2.5, 3],
    [2.4999, 2],
    [0.5, 1],
    [7, 7],
  ])('roundHalfUp(%s) = %s', (x, want) => {
    expect(roundHalfUp(x)).toBe(want);
  });

  it('word counts split at runs of whitespace', () => {
    expect(wordCount('  one\ttwo \n three  ')).toBe(3);
    expect(wordCount('   ')).toBe(0);
  });

  it('population standard deviation divides by n, and is 0 for one value', () => {
    expect(populationStdDev([2, 4, 4, 4, 5, 5, 7, 9])).toBe(2);
    expect(populationStdDev([100, 300])).toBe(100);
    expect(populationStdDev([5])).toBe(0);
  });

  it('two turns: means rounded half up, deviations from the two values, keys in order', () => {
    const m = coachingMetrics(
      [turn(801, 10, { answerDurationMs: 3001, questionWordCount: 4 }), turn(1200, 15, { answerDurationMs: 4000, questionWordCount: 5 })],
      'meeting',
      65000,
    );
    expect(Object.keys(m)).toEqual([
      'mode',
      'turns_count',
      'session_duration_ms',
      'avg_ttft_ms',
      'stddev_ttft_ms',
      'avg_answer_duration_ms',
      'avg_answer_word_count',
      'stddev_answer_word_count',
      'avg_question_word_count',
      'total_coaching_words',
      'turns',
    ]);
    expect(m).toMatchObject({
      mode: 'meeting',
      turns_count: 2,
      session_duration_ms: 65000,
      avg_ttft_ms: 1001, // 1000.5 rounds up
      stddev_ttft_ms: 200, // 199.5 rounds up
      avg_answer_duration_ms: 3501, // 3500.5
      avg_answer_word_count: 13, // 12.5
      stddev_answer_word_count: 3, // 2.5
      avg_question_word_count: 5, // 4.5
      total_coaching_words: 25,
    });
    expect((m.turns as Record<string, number>[])[0]).toEqual({
      answer_word_count: 10,
      answer_char_count: 50,
      answer_duration_ms: 3001,
      ttft_ms: 801,
      question_word_count: 4,
    });
  });

  it('one turn: deviations are 0', () => {
    const m = coachingMetrics([turn(640, 30)], 'interview', 1000);
    expect([m.stddev_ttft_ms, m.stddev_answer_word_count, m.avg_ttft_ms]).toEqual([0, 0, 640]);
  });
});
