// The ask panel's conversation: what a typed question sends as recent
// transcript, and how the native ask events build the reply messages.

export interface AskMessage {
  id: number;
  role: 'user' | 'assistant';
  text: string;
  time: string;
  streaming: boolean;
  error: boolean;
  /** Set when the reply stopped half way: the note shown under the part that came. */
  cutOff?: string;
}

export const ASK_WINDOW_ENTRIES = 40;
export const ASK_WINDOW_CHARS = 6000;

/** The last 40 transcript texts (trimmed, empty ones dropped), one a line, cut to their last 6,000 characters. */
export function askTranscriptWindow(entries: { text: string }[]): string {
  const joined = entries
    .slice(-ASK_WINDOW_ENTRIES)
    .map((e) => (e.text ?? '').trim())
    .filter((t) => t !== '')
    .join('\n');
  return joined.length > ASK_WINDOW_CHARS ? joined.slice(joined.length - ASK_WINDOW_CHARS) : joined;
}

const stopStreaming = (list: AskMessage[]) => list.map((m) => (m.streaming ? { ...m, streaming: false } : m));
const lastStreamingAssistant = (list: AskMessage[]) => {
  const last = list[list.length - 1];
  return last && last.role === 'assistant' && last.streaming ? last : null;
};

export function askStarted(list: AskMessage[], question: string, time: string, nextId: () => number): AskMessage[] {
  return [
    ...stopStreaming(list),
    { id: nextId(), role: 'user', text: question, time, streaming: false, error: false },
    { id: nextId(), role: 'assistant', text: '', time, streaming: true, error: false },
  ];
}

export function askChunk(list: AskMessage[], piece: string): AskMessage[] {
  const last = lastStreamingAssistant(list);
  if (!last) return list;
  return [...list.slice(0, -1), { ...last, text: last.text + piece }];
}

export function askFailed(list: AskMessage[], message: string): AskMessage[] {
  const last = lastStreamingAssistant(list);
  if (!last) return list;
  return [...list.slice(0, -1), { ...last, streaming: false, error: true, text: last.text !== '' ? last.text : message }];
}

/** The streaming reply stopped half way: it keeps what came and shows the note. */
export function askCutOff(list: AskMessage[], note: string): AskMessage[] {
  const last = lastStreamingAssistant(list);
  if (!last) return list;
  return [...list.slice(0, -1), { ...last, streaming: false, cutOff: note }];
}

export function askDone(list: AskMessage[]): AskMessage[] {
  return stopStreaming(list);
}
