// Concept cards of interview mode: how an update from the native concept
// worker merges into the column (newest first, no deduplication by term).

export interface ConceptEntry {
  id: number;
  term: string;
  definition: string;
  bullets: string[];
  time: string;
  justMentioned: boolean;
  expanded: boolean;
}

export interface ConceptsUpdate {
  concepts?: unknown;
  suggestedQuestions?: unknown;
}

export interface MergeResult {
  cards: ConceptEntry[];
  /** Replacement suggested questions, or null to keep the current ones. */
  suggested: string[] | null;
  nextId: number;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function mergeConcepts(cards: ConceptEntry[], update: ConceptsUpdate | null | undefined, nextId: number, time: string): MergeResult {
  const incoming = Array.isArray(update?.concepts) ? update!.concepts : [];
  const fresh = incoming.filter(
    (c): c is { term: string; definition: string; bullets?: unknown } =>
      !!c && typeof c === 'object' && nonEmptyText((c as { term?: unknown }).term) && nonEmptyText((c as { definition?: unknown }).definition),
  );
  let merged = cards;
  let id = nextId;
  if (fresh.length > 0) {
    const added = fresh.map((c, i) => ({
      id: id++,
      term: c.term,
      definition: c.definition,
      bullets: Array.isArray(c.bullets) ? c.bullets.filter(nonEmptyText) : [],
      time,
      justMentioned: true,
      expanded: i === 0,
    }));
    const aged = cards.map((c) => (c.justMentioned ? { ...c, justMentioned: false, expanded: false } : c));
    merged = [...added, ...aged];
  }
  const questions = Array.isArray(update?.suggestedQuestions) ? update!.suggestedQuestions.filter(nonEmptyText) : [];
  return { cards: merged, suggested: questions.length > 0 ? questions : null, nextId: id };
}
