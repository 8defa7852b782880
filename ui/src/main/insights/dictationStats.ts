import { countWords } from '../dayWords';

// Figures of the whole local dictation history, counted on the page.
export interface DatedText {
  time: string;
  text: string;
}

export interface DictationStats {
  today: { count: number; words: number };
  last7Days: { count: number; words: number };
  all: { count: number; words: number };
  streakDays: number;
  averageWords: number;
}

const localKey = (d: Date) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;

export function dictationStats(entries: DatedText[], now: Date = new Date()): DictationStats {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const weekAgo = now.getTime() - 7 * 24 * 3_600_000;
  const stats: DictationStats = {
    today: { count: 0, words: 0 },
    last7Days: { count: 0, words: 0 },
    all: { count: 0, words: 0 },
    streakDays: 0,
    averageWords: 0,
  };
  const days = new Set<string>();
  for (const e of entries) {
    const t = Date.parse(e.time);
    if (Number.isNaN(t)) continue;
    const words = countWords(e.text);
    const add = (b: { count: number; words: number }) => {
      b.count += 1;
      b.words += words;
    };
    add(stats.all);
    if (t >= midnight) add(stats.today);
    if (t >= weekAgo) add(stats.last7Days);
    days.add(localKey(new Date(t)));
  }
  // Local days in a row that end today; none when today has no dictation.
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  while (stats.streakDays < 365 && days.has(localKey(day))) {
    stats.streakDays += 1;
    day.setDate(day.getDate() - 1);
  }
  stats.averageWords = stats.all.count ? Math.round(stats.all.words / stats.all.count) : 0;
  return stats;
}
