// The page's one way to change the settings record. The native side stores
// config.json whole and has no cache, so two screens that each load, change
// and save would race: the later save writes back the older value of the key
// the other one just changed. Every change here waits for the one before it,
// then loads the record afresh, applies its keys and saves.
import { command } from '../../shell';

export type ConfigRecord = Record<string, unknown>;

export interface ConfigIo {
  load: () => Promise<unknown>;
  save: (config: ConfigRecord) => Promise<unknown>;
}

const shellIo: ConfigIo = {
  load: () => command('load_config'),
  save: (config) => command('save_config', { config }),
};

/** A queue of settings changes over `io`; each change resolves or rejects on its own. */
export function configQueue(io: ConfigIo) {
  let tail: Promise<unknown> = Promise.resolve();
  return function updateConfig(change: (cfg: ConfigRecord) => ConfigRecord): Promise<ConfigRecord> {
    const run = tail.then(async () => {
      const raw = await io.load();
      if (!raw || typeof raw !== 'object') throw new Error('load_config returned no record');
      const next = change({ ...(raw as ConfigRecord) });
      await io.save(next);
      return next;
    });
    // A failed change must not stop the ones queued after it.
    tail = run.catch(() => undefined);
    return run;
  };
}

/** The main window's queue (load_config / save_config through the shell). */
export const updateConfig = configQueue(shellIo);

/** Replaces the given keys of the stored settings. */
export function saveConfigKeys(keys: ConfigRecord): Promise<ConfigRecord> {
  return updateConfig((cfg) => ({ ...cfg, ...keys }));
}
