// Rows and sign-in state in memory, optionally mirrored to a JSON file after
// every write. The file holds the token-signing secret and the state of every
// refresh token (keyed by a hash, never the token itself), so a restarted
// stand-in keeps its users signed in; it is written for the owner only.
import crypto from 'node:crypto';
import fs from 'node:fs';

/**
 * Table definitions: generated columns, unique keys, and the row-access rule
 * (which user owns a row). The pages rely on these columns only.
 */
export const TABLES = {
  meetings: {
    columns: ['id', 'user_id', 'title', 'transcript', 'speakers', 'duration_seconds', 'captured_at', 'summary', 'key_decisions', 'action_items', 'utterances', 'language', 'source', 'source_local_id', 'processing_status', 'processing_error', 'captured_profession', 'captured_role', 'captured_about_me', 'created_at'],
    defaults: () => ({ id: crypto.randomUUID(), created_at: new Date().toISOString(), processing_status: 'pending', processing_error: null }),
    unique: [['id']],
    owner: (row) => row.user_id,
  },
  meeting_outputs: {
    columns: ['id', 'meeting_id', 'mode', 'result', 'created_at'],
    defaults: () => ({ id: crypto.randomUUID(), created_at: new Date().toISOString() }),
    unique: [['id']],
    // Readable by the owner of the meeting it belongs to.
    owner: (row, store) => store.rows('meetings').find((m) => m.id === row.meeting_id)?.user_id,
  },
  interview_sessions: {
    columns: ['id', 'user_id', 'started_at', 'role', 'duration_secs', 'question_count', 'verdict', 'score', 'summary', 'analysis', 'transcript', 'notes', 'mode'],
    defaults: () => ({ id: crypto.randomUUID(), started_at: new Date().toISOString(), notes: '' }),
    unique: [['id']],
    owner: (row) => row.user_id,
  },
  tolvaring_accounts: {
    columns: ['user_id', 'profession', 'about_me', 'last_meeting_role'],
    defaults: () => ({ profession: null, about_me: null, last_meeting_role: null }),
    unique: [['user_id']],
    owner: (row) => row.user_id,
  },
  accounts: {
    columns: ['user_id', 'custom_vocabulary', 'created_at'],
    defaults: () => ({ custom_vocabulary: [], created_at: new Date().toISOString() }),
    unique: [['user_id']],
    owner: (row) => row.user_id,
  },
  gryft_events: {
    columns: ['id', 'user_id', 'module', 'event_type', 'occurred_at', 'duration_sec', 'metrics', 'source_ref', 'created_at'],
    defaults: () => ({ id: crypto.randomUUID(), created_at: new Date().toISOString() }),
    unique: [['id'], ['user_id', 'module', 'source_ref']],
    owner: (row) => row.user_id,
  },
  gryft_snapshots: {
    columns: ['id', 'user_id', 'week_start', 'source', 'metrics', 'updated_at'],
    defaults: () => ({ id: crypto.randomUUID(), updated_at: new Date().toISOString() }),
    unique: [['id'], ['user_id', 'week_start', 'source']],
    owner: (row) => row.user_id,
  },
};

export class Store {
  constructor(file = null) {
    this.file = file;
    this.data = { users: [], tables: {} };
    if (file && fs.existsSync(file)) {
      try {
        this.data = JSON.parse(fs.readFileSync(file, 'utf8'));
      } catch (e) {
        console.warn(`[standin] ignoring unreadable state file ${file}: ${e.message}`);
      }
    }
    for (const t of Object.keys(TABLES)) this.data.tables[t] ??= [];
    this.data.auth ??= {};
    this.data.auth.refresh_tokens ??= {};
  }

  save() {
    if (!this.file) return;
    const tmp = `${this.file}.tmp`;
    fs.rmSync(tmp, { force: true });
    // A fresh file each time, so the owner-only mode always applies.
    fs.writeFileSync(tmp, JSON.stringify(this.data, null, 2), { mode: 0o600, flag: 'wx' });
    fs.renameSync(tmp, this.file);
  }

  /** Drops users, rows and sessions; the signing secret stays, so the anon key stays valid. */
  reset() {
    this.data = { users: [], tables: {}, auth: { secret: this.data.auth?.secret, refresh_tokens: {} } };
    for (const t of Object.keys(TABLES)) this.data.tables[t] = [];
    this.save();
  }

  /** Refresh-token states, keyed by tokenKey(token): {userId, sessionId, used}. */
  refreshTokens() {
    return this.data.auth.refresh_tokens;
  }

  rows(table) {
    return this.data.tables[table];
  }

  users() {
    return this.data.users;
  }
}

export function sameKey(a, b, cols) {
  return cols.every((c) => a[c] !== undefined && a[c] !== null && JSON.stringify(a[c]) === JSON.stringify(b[c]));
}

/** The key a refresh token is kept under: its SHA-256, so the file never holds a usable token. */
export function tokenKey(token) {
  return crypto.createHash('sha256').update(String(token)).digest('hex');
}
