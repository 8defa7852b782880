// The one-action-in-flight guard the pages put on their buttons.
import { describe, expect, it } from 'vitest';
import { oneAtATime } from '../../src/ui/oneAtATime';

describe('oneAtATime', () => {
  it('drops calls while one runs, reports busy, and a failed run frees it for the next press', async () => {
    const busy: boolean[] = [];
    let release: () => void = () => {};
    let runs = 0;
    const action = oneAtATime(
      async (fail: boolean) => {
        runs += 1;
        await new Promise<void>((r) => (release = r));
        if (fail) throw new Error('refused');
        return runs;
      },
      (b) => busy.push(b),
    );
    const first = action(true);
    expect(action.running).toBe(true);
    expect(await action(false)).toBeUndefined();
    expect(runs).toBe(1);
    release();
    await expect(first).rejects.toThrow('refused');
    expect(action.running).toBe(false);

    const again = action(false);
    release();
    expect(await again).toBe(2);
    expect(busy).toEqual([true, false, true, false]);
  });
});
