// @vitest-environment happy-dom
// The meetings screen's pure helpers and the recap's section renderer (its
// own markup; the sanitiser on top is checked in real Chromium by the page
// tests, since this DOM's parser mangles the sanitiser's first node).
import { describe, expect, it } from 'vitest';
import {
  completeSpeakerNames,
  countNameGuess,
  guessSpeakerName,
  libraryGroups,
  meetingLanguageName,
  meetingMarkdown,
  meetingWebPath,
  seeAllLabel,
  speakersChip,
  type MeetingEntry,
  type NameGuesses,
} from '../../src/main/meetings/model';
import { sectionMarkup } from '../../src/main/meetings/recap';

describe('guessSpeakerName', () => {
  it.each([
    ["I'm Anna, I run the team", 'Anna'],
    ['Hi, I am Bob.', 'Bob'],
    ["i'm anna", null], // the first pattern wants the capital I and a capitalised name
    ['I am anna here', null],
    ['I amBob', null],
    ['my name is anna', 'anna'], // the second takes the name as written
    ["My name's EVA", 'EVA'],
    ['MY NAME IS Carl', 'Carl'],
    ['my name is X', null], // one letter is no name
    ["I'm Dan and my name is Eve", 'Dan'], // the first pattern wins
    ['We have a name is Zed', null],
    ['', null],
  ])('%j → %j', (text, want) => {
    expect(guessSpeakerName(text)).toBe(want);
  });
});

describe('name guesses', () => {
  const run = (lines: [string, string][]) => {
    const guesses: NameGuesses = new Map();
    const written: (string | null)[] = [];
    for (const [speaker, text] of lines) {
      const name = guessSpeakerName(text);
      written.push(name ? countNameGuess(guesses, speaker, name) : null);
    }
    return written;
  };

  it('one introduction names nobody; the second names the speaker', () => {
    expect(run([['0', "I'm Anna"], ['0', "I'm Anna again"]])).toEqual([null, 'Anna']);
  });

  it('two hits for Anna then three for Eva, all one speaker, end with Eva', () => {
    const w = run([
      ['3', "I'm Anna"],
      ['3', 'I am Anna'],
      ['3', 'my name is Eva'],
      ['3', "my name's Eva"],
      ['3', 'my name is Eva'],
    ]);
    expect(w).toEqual([null, 'Anna', 'Anna', 'Anna', 'Eva']);
  });

  it('counts are kept per speaker', () => {
    expect(run([['0', "I'm Anna"], ['1', "I'm Anna"], ['1', "I'm Anna"]])).toEqual([null, null, 'Anna']);
  });
});

describe('speaker names', () => {
  it('completeSpeakerNames fills every utterance speaker without a name', () => {
    const u = (speaker: number) => ({ speaker, text: 'x', start: 0, end: 1 });
    expect(completeSpeakerNames({ '1': 'Ana' }, [u(0), u(1), u(2), u(0)])).toEqual({ '0': 'Speaker 0', '1': 'Ana', '2': 'Speaker 2' });
    expect(completeSpeakerNames(null, [])).toEqual({});
  });

  it.each([
    [{ speaker_names: { '0': ' Ana ', '1': 'Ana', '2': 'Bo' }, speaker_count: 3 }, 'Ana, Bo'],
    [{ speaker_names: {}, speaker_count: 1 }, '1 speaker'],
    [{ speaker_names: { '0': ' ' , '1': ''}, speaker_count: 0 }, '2 speakers'],
    [{ speaker_names: null, speaker_count: 0 }, null],
  ])('the header chip of %j is %j', (entry, want) => {
    expect(speakersChip(entry)).toBe(want);
  });
});

describe('the library list', () => {
  const NOW = new Date(2026, 2, 11, 15, 0, 0);
  const meeting = (i: number, timestamp: string): MeetingEntry => ({ meeting_id: `m${i}`, title: `T${i}`, timestamp, display_time: `shown ${i}` });
  const today = new Date(2026, 2, 11, 9).toISOString();
  const yesterday = new Date(2026, 2, 10, 9).toISOString();

  it('eleven meetings show ten rows and "See all 11"; ten show no pill', () => {
    const eleven = Array.from({ length: 11 }, (_, i) => meeting(i, today));
    const groups = libraryGroups(eleven, NOW);
    expect(groups.flatMap((g) => g.meetings.map((m) => m.meeting_id))).toEqual(eleven.slice(0, 10).map((m) => m.meeting_id));
    expect(seeAllLabel(11)).toBe('See all 11 meetings on the web');
    expect(seeAllLabel(10)).toBeNull();
  });

  it('runs of one day form a group; a timestamp that does not parse goes under "Earlier"', () => {
    const groups = libraryGroups([meeting(1, today), meeting(2, today), meeting(3, 'not a date'), meeting(4, yesterday), meeting(5, today)], NOW);
    expect(groups.map((g) => [g.label, g.meetings.length])).toEqual([
      ['Today', 2],
      ['Earlier', 1],
      ['Yesterday', 1],
      ['Today', 1],
    ]);
  });
});

describe('meetingWebPath', () => {
  it.each([
    ['4f1c-77', '/meetings/4f1c-77'],
    ['../account?x=1#y', '/meetings/..%2Faccount%3Fx%3D1%23y'],
    ['a b/c', '/meetings/a%20b%2Fc'],
  ])('%j → %j', (id, path) => {
    expect(meetingWebPath(id)).toBe(path);
  });
});

describe('meetingMarkdown', () => {
  const base = { meeting_id: 'm', title: 'Budget', display_time: 'Mar 11, 2026 9:00 AM', summary: 'We met.' };

  it('a full record with utterances', () => {
    const text = meetingMarkdown({
      ...base,
      duration_secs: 125,
      key_decisions: ['Ship it'],
      action_items: ['Ana writes the memo'],
      speaker_names: { '0': 'Ana' },
      utterances: [
        { speaker: 0, text: 'Hello.', start: 0, end: 1 },
        { speaker: 1, text: 'Hi.', start: 1, end: 2 },
      ],
      transcript: 'ignored when there are utterances',
    });
    expect(text).toBe(
      [
        '# Budget',
        '**Date:** Mar 11, 2026 9:00 AM',
        '**Duration:** 2m 5s',
        '## Summary',
        'We met.',
        '## Key Decisions',
        '- Ship it',
        '## Action Items',
        '- [ ] Ana writes the memo',
        '## Transcript',
        '**Ana:** Hello.',
        '**Speaker 1:** Hi.',
        '',
      ].join('\n'),
    );
  });

  it('without decisions, actions or utterances: the transcript as it stands', () => {
    expect(meetingMarkdown({ ...base, duration_secs: 59.9, transcript: 'line one\nline two' })).toBe(
      '# Budget\n**Date:** Mar 11, 2026 9:00 AM\n**Duration:** 0m 59s\n## Summary\nWe met.\n## Transcript\nline one\nline two',
    );
  });
});

describe('meetingLanguageName', () => {
  it.each([
    ['en', 'English'],
    ['pt-BR', 'Portuguese'],
    ['ZH-Hans', 'Chinese'],
    ['no', 'Norwegian'],
    ['cs', 'Czech'],
    ['xx-yy', 'XX-YY'],
    ['klingon', 'KLINGON'],
  ])('%s → %s', (code, name) => {
    expect(meetingLanguageName(code)).toBe(name);
  });
});

describe('section Markdown', () => {
  const dom = (md: string) => {
    const div = document.createElement('div');
    div.innerHTML = sectionMarkup(md);
    return div;
  };

  it.each([
    ['# One', 'h3', 'One'],
    ['### Three', 'h3', 'Three'],
    ['**bold** text', 'strong', 'bold'],
    ['an *aside* here', 'em', 'aside'],
    ['- [x] done thing', 'li', 'done thing'],
    ['- [ ] open thing', 'li', 'open thing'],
    ['- plain item', 'li', 'plain item'],
  ])('%j gives <%s> %j', (md, tag, text) => {
    const el = dom(md).querySelector(tag);
    expect(el?.textContent).toBe(text);
  });

  it('four "#" stay plain text, as does a "#" without a blank', () => {
    expect(dom('#### Four').querySelector('h3')).toBeNull();
    expect(dom('#### Four').textContent).toBe('#### Four');
    expect(dom('#tag').querySelector('h3')).toBeNull();
  });

  it('a header row, a separator and two body rows make one table of three rows', () => {
    const d = dom('Before\n| Name | Turns |\n| --- | ---: |\n| Ana | 3 |\n| Bo |  | 4 |\nAfter');
    const tables = d.querySelectorAll('table');
    expect(tables).toHaveLength(1);
    const rows = [...tables[0].querySelectorAll('tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['Name', 'Turns'],
      ['Ana', '3'],
      ['Bo', '4'],
    ]);
    expect(d.textContent).not.toContain('---');
  });

  it('list lines make one list; blank lines become two breaks; none hang around a heading', () => {
    const html = sectionMarkup('## Steps\n\n- a\n- b\n\nend\nnext');
    expect(html).toBe(
      '<h3 class="qbk-md-h">Steps</h3><ul class="qbk-md-ul"><li class="qbk-md-li">a</li><li class="qbk-md-li">b</li></ul><br>end<br>next',
    );
  });

  it('markup in the text is shown as text; links never become links', () => {
    const md = '<img src=x onerror="alert(1)"> <script>alert(2)</script>\n[click](javascript:alert(3)) <a href="javascript:alert(4)">x</a>';
    const d = dom(md);
    expect(d.querySelector('img, script, a')).toBeNull();
    expect(d.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(d.textContent).toContain('[click](javascript:alert(3))');
  });

  it('styles only through classes: no style attribute ever', () => {
    const d = dom('# H\n**b** *e*\n- [X] i\n| a | b |\n|---|---|\n| c | d |\n<span style="color:red">s</span>');
    expect(d.querySelectorAll('[style]')).toHaveLength(0);
    expect(d.querySelectorAll('h3.qbk-md-h, strong.qbk-md-strong, em.qbk-md-em, ul.qbk-md-ul, li.qbk-md-li, table.qbk-md-table, td.qbk-md-td')).toHaveLength(10);
  });
});
