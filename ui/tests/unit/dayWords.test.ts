// Grouping dated lists under day headings, as the dictation history and the
// interview session library list their records.
import { describe, expect, it } from 'vitest';
import { dayGroups, dayLabel } from '../../src/main/dayWords';
import type { HistoryEntry } from '../../src/main/screens/props';

const NOW = new Date(2026, 2, 11, 15, 0, 0); // Wed, Mar 11 2026, 3 PM local
const at = (daysAgo: number, hour = 10) => new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() - daysAgo, hour).toISOString();

describe('day groups', () => {
  it('groups runs of the same day, "Earlier" for a time that does not parse', () => {
    const entry = (time: string, text: string): HistoryEntry => ({ time, display_time: '', text });
    const groups = dayGroups([entry(at(0), 'a'), entry(at(0, 9), 'b'), entry(at(1), 'c'), entry('bad', 'd'), entry(at(5), 'e')], (e) => e.time, NOW);
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ['Today', 2],
      ['Yesterday', 1],
      ['Earlier', 1],
      [dayLabel(new Date(at(5)), NOW), 1],
    ]);
    expect(dayLabel(new Date(at(5)), NOW)).toBe('Fri, Mar 6');
  });

  it('walks the list in order; undated records read "Earlier"', () => {
    const list = [
      { id: 'a', created_at: at(0, 14) },
      { id: 'b', created_at: at(0, 9) },
      { id: 'c', created_at: at(1) },
      { id: 'd', created_at: 'not a date' },
      { id: 'e', created_at: 'also not' },
    ];
    expect(dayGroups(list, (r) => r.created_at, NOW).map((g) => [g.label, g.items.map((i) => i.id).join('')])).toEqual([
      ['Today', 'ab'],
      ['Yesterday', 'c'],
      ['Earlier', 'de'],
    ]);
  });
});
