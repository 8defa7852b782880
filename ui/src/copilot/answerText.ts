// The shape of a suggested answer: tagged context/action/result sections,
// plain paragraphs before them, and "•" bullets turned into Markdown lists.

export type SectionType = 'plain' | 'context' | 'action' | 'result';

export interface AnswerSection {
  type: SectionType;
  text: string;
}

const TAG_WITH_SPACE = /^\[(context|action|result)\]\s/;
const TAG_LINE = /^\[(\w+)\]\s*(.*)$/;
const TAGS = new Set(['context', 'action', 'result']);

/** True when some line starts with "[context]", "[action]" or "[result]" and whitespace. */
export function hasAnswerSections(text: string): boolean {
  return (text ?? '').split('\n').some((line) => TAG_WITH_SPACE.test(line));
}

export function parseAnswerSections(text: string): AnswerSection[] {
  const out: AnswerSection[] = [];
  let open: AnswerSection | null = null;
  for (const line of (text ?? '').split('\n')) {
    const m = TAG_LINE.exec(line);
    if (m && TAGS.has(m[1])) {
      if (open) out.push(open);
      open = { type: m[1] as SectionType, text: m[2].trim() };
      continue;
    }
    const trimmed = line.trim();
    if (trimmed === '') continue;
    if (open) open.text = open.text === '' ? trimmed : `${open.text}\n${trimmed}`;
    else out.push({ type: 'plain', text: trimmed });
  }
  if (open) out.push(open);
  return out;
}

/** A leading "•" or "·" and blank on a line becomes "- ", so the Markdown renderer makes a list. */
export function normalizeBullets(text: string): string {
  return (text ?? '').replace(/^([ \t]*)[•·][^\S\n]+/gm, '$1- ');
}

/** A section line that is a bullet row: the text after "•"/"·" and whitespace, else null. */
export function bulletText(line: string): string | null {
  const m = /^[•·]\s+(.*)$/.exec(line);
  return m ? m[1] : null;
}

export const SECTION_LABELS: Record<Exclude<SectionType, 'plain'>, string> = {
  context: 'Context',
  action: 'Action',
  result: 'Result',
};

/** Section numbers as the badges show them: 01, 02, ... */
export function sectionNumber(i: number): string {
  return String(i + 1).padStart(2, '0');
}
