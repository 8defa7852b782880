// Helpers over the hosted tables that several screens share. Each one turns
// a service error into its documented empty result and a console line; none
// throws to its caller.
import type { SupabaseClient } from '@supabase/supabase-js';
import { errorText } from '../shell';
import { hostedClient } from './hosted';

/** The service's code for "the single-row read found no row". */
export const NO_ROW = 'PGRST116';

export interface AccountRow {
  user_id: string;
  custom_vocabulary?: string[] | null;
  [key: string]: unknown;
}

export interface CoachProfile {
  profession: string;
  about_me: string;
  last_meeting_role: string;
}

export interface Utterance {
  speaker: number;
  text: string;
  start: number;
  end: number;
}

/** What a screen hands to uploadMeeting; every field but the transcript may be missing. */
export interface MeetingUpload {
  title?: string | null;
  transcript: string;
  speakers?: Record<string, string> | null;
  duration_seconds?: number | null;
  captured_at?: string | number | Date | null;
  summary?: string | null;
  key_decisions?: string[] | null;
  action_items?: string[] | null;
  utterances?: Utterance[] | null;
  language?: string | string[] | null;
  source?: string | null;
  source_local_id?: string | null;
}

export interface MeetingRow {
  user_id: string;
  title: string;
  transcript: string;
  speakers: Record<string, string>;
  duration_seconds: number;
  captured_at: string;
  summary: string;
  key_decisions: string[];
  action_items: string[];
  utterances: Utterance[];
  language: string[] | null;
  source: string;
  source_local_id: string | null;
  processing_status: 'pending';
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function emptyAsNull(s: string | null | undefined): string | null {
  return s ? s : null;
}

// --- accounts ---

let accountCache: { userId: string; row: AccountRow; at: number } | null = null;

/** Forgets the remembered account row (sign-out, tests). */
export function clearAccountCache(): void {
  accountCache = null;
}

/**
 * The user's `accounts` row. A transient failure is retried once after
 * 300 ms; when both fail, a row of the same user read less than 60 s ago
 * stands in.
 */
export async function getAccount(
  userId: string,
  client: SupabaseClient = hostedClient,
  now: () => number = Date.now,
): Promise<AccountRow | null> {
  // The client's own retries (seconds apart on 503) are off here: this read
  // sits on the sign-in path, and its retry rule is the one below.
  const read = () => client.from('accounts').select('*').eq('user_id', userId).single().retry(false);
  let { data, error } = await read();
  if (error && error.code !== NO_ROW) {
    console.warn('[supabase] getAccount: transient error, retrying in 300ms:', error.message);
    await sleep(300);
    ({ data, error } = await read());
  }
  if (!error && data) {
    accountCache = { userId, row: data as AccountRow, at: now() };
    return data as AccountRow;
  }
  if (accountCache && accountCache.userId === userId) {
    const age = now() - accountCache.at;
    if (age < 60_000) {
      console.warn(`[supabase] getAccount: both attempts failed, using cached account (age=${age}ms)`);
      return accountCache.row;
    }
  }
  console.warn('[supabase] getAccount: all attempts failed and no fresh cache', error?.message ?? 'no row');
  return null;
}

// --- tolvaring_accounts (the coach profile) ---

export async function getCoachProfile(userId: string, client: SupabaseClient = hostedClient): Promise<CoachProfile> {
  const empty = { profession: '', about_me: '', last_meeting_role: '' };
  try {
    const { data, error } = await client
      .from('tolvaring_accounts')
      .select('profession, about_me, last_meeting_role')
      .eq('user_id', userId)
      .single();
    if (error || !data) return empty;
    return {
      profession: data.profession ?? '',
      about_me: data.about_me ?? '',
      last_meeting_role: data.last_meeting_role ?? '',
    };
  } catch {
    return empty;
  }
}

export async function saveCoachProfile(
  userId: string,
  profession: string,
  aboutMe: string,
  client: SupabaseClient = hostedClient,
): Promise<boolean> {
  try {
    const { error } = await client
      .from('tolvaring_accounts')
      .update({ profession: emptyAsNull(profession), about_me: emptyAsNull(aboutMe) })
      .eq('user_id', userId);
    if (error) {
      console.error('[saveCoachProfile] error:', error.message);
      return false;
    }
    return true;
  } catch (e) {
    console.error('[saveCoachProfile] error:', errorText(e));
    return false;
  }
}

export async function saveLastMeetingContext(userId: string, role: string, client: SupabaseClient = hostedClient): Promise<void> {
  try {
    const { error } = await client
      .from('tolvaring_accounts')
      .update({ last_meeting_role: emptyAsNull(role) })
      .eq('user_id', userId);
    if (error) console.error('[saveLastMeetingContext] error:', error.message);
  } catch (e) {
    console.error('[saveLastMeetingContext] error:', errorText(e));
  }
}

// --- meetings ---

export async function attachMeetingCaptureContext(
  meetingId: string,
  profession: string,
  role: string,
  aboutMe: string,
  client: SupabaseClient = hostedClient,
): Promise<void> {
  try {
    const { error } = await client
      .from('meetings')
      .update({
        captured_profession: emptyAsNull(profession),
        captured_role: emptyAsNull(role),
        captured_about_me: emptyAsNull(aboutMe),
      })
      .eq('id', meetingId);
    if (error) console.error('[attachMeetingCaptureContext] error:', error.message);
  } catch (e) {
    console.error('[attachMeetingCaptureContext] error:', errorText(e));
  }
}

export async function patchMeetingSpeakers(
  meetingId: string,
  speakers: Record<string, string>,
  client: SupabaseClient = hostedClient,
): Promise<void> {
  try {
    const { error } = await client.from('meetings').update({ speakers }).eq('id', meetingId);
    if (error) console.error('[patchMeetingSpeakers] error:', error.message);
  } catch (e) {
    console.error('[patchMeetingSpeakers] error:', errorText(e));
  }
}

function isoOrNull(value: string | number | Date | null | undefined): string | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

export interface CaptureData {
  capturedAt: string | number | Date;
  durationSecs: number;
}

/**
 * The hosted id of a meeting uploaded from this device: by its local id,
 * else (for an upload made before the local id was known) by capture time
 * and duration, which then gets the local id attached.
 */
export async function findUploadedMeetingId(
  userId: string,
  localId: string,
  capture?: CaptureData | null,
  client: SupabaseClient = hostedClient,
): Promise<string | null> {
  try {
    const byLocal = await client
      .from('meetings')
      .select('id')
      .eq('user_id', userId)
      .eq('source_local_id', localId)
      .maybeSingle();
    if (byLocal.error) {
      console.error('[findUploadedMeetingId]', byLocal.error.message);
      return null;
    }
    if (byLocal.data?.id) return String(byLocal.data.id);
    if (!capture) return null;
    const capturedAt = isoOrNull(capture.capturedAt);
    if (!capturedAt) return null;
    const { data, error } = await client
      .from('meetings')
      .select('id, source_local_id')
      .eq('user_id', userId)
      .eq('captured_at', capturedAt)
      .eq('duration_seconds', Math.round(capture.durationSecs))
      .order('created_at', { ascending: true });
    if (error || !data || data.length === 0) return null;
    const chosen = data.find((r) => r.source_local_id) ?? data[0];
    if (!chosen.source_local_id) {
      const { error: updateError } = await client.from('meetings').update({ source_local_id: localId }).eq('id', chosen.id);
      if (updateError) console.error('[findUploadedMeetingId]', updateError.message);
    }
    return String(chosen.id);
  } catch (e) {
    console.error('[findUploadedMeetingId]', errorText(e));
    return null;
  }
}

export function buildMeetingRow(userId: string, m: MeetingUpload, now: () => Date = () => new Date()): MeetingRow {
  const language = Array.isArray(m.language) ? m.language : typeof m.language === 'string' && m.language ? [m.language] : null;
  return {
    user_id: userId,
    title: m.title ? m.title : 'Untitled Meeting',
    transcript: m.transcript ?? '',
    speakers: m.speakers ?? {},
    duration_seconds: Math.round(m.duration_seconds ?? 0) || 0,
    captured_at: isoOrNull(m.captured_at) ?? now().toISOString(),
    summary: m.summary ?? '',
    key_decisions: m.key_decisions ?? [],
    action_items: m.action_items ?? [],
    utterances: m.utterances ?? [],
    language,
    source: m.source ? m.source : 'app',
    source_local_id: m.source_local_id ?? null,
    processing_status: 'pending',
  };
}

/** Inserts one meeting; its hosted id, or null on failure. */
export async function uploadMeeting(userId: string, meeting: MeetingUpload, client: SupabaseClient = hostedClient): Promise<string | null> {
  const row = buildMeetingRow(userId, meeting);
  console.log('[uploadMeeting] inserting:', { ...row, transcript: `(${row.transcript.length} chars)` });
  try {
    const { data, error } = await client.from('meetings').insert(row).select('id').single();
    if (error || !data) {
      console.error('[uploadMeeting] error:', error?.message ?? 'no row returned');
      return null;
    }
    return String(data.id);
  } catch (e) {
    console.error('[uploadMeeting] error:', errorText(e));
    return null;
  }
}
