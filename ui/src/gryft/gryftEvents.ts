// Usage-insight events in the hosted table `gryft_events`: one row per
// measured thing (an interview coaching session), unique per user, module
// and source reference.
import type { SupabaseClient } from '@supabase/supabase-js';
import { errorText } from '../shell';
import { getValidSession, hostedClient, hostedPage, type HostedPage } from '../ui';

export interface GryftEvent {
  module: string;
  eventType: string;
  occurredAt: Date | string | number;
  durationSec: number;
  metrics: Record<string, unknown>;
  sourceRef: string;
}

export interface GryftEventRow {
  id: string;
  module: string;
  event_type: string;
  occurred_at: string;
  duration_sec: number;
  metrics: Record<string, unknown>;
  source_ref: string;
}

export type RecordResult = { status: 'skipped_no_user' } | { status: 'written' } | { status: 'error'; message: string };

export interface GryftDeps {
  page?: HostedPage;
  client?: SupabaseClient;
}

/** Writes one event for the signed-in user; a second write of the same source reference is ignored. */
export async function recordGryftEvent(event: GryftEvent, deps: GryftDeps = {}): Promise<RecordResult> {
  const page = deps.page ?? hostedPage;
  const client = deps.client ?? (deps.page ? deps.page.client : hostedClient);
  const session = await getValidSession(page);
  const userId = session?.user?.id;
  if (!userId) return { status: 'skipped_no_user' };
  try {
    const occurred = event.occurredAt instanceof Date ? event.occurredAt : new Date(event.occurredAt);
    const row = {
      user_id: userId,
      module: event.module,
      event_type: event.eventType,
      occurred_at: occurred.toISOString(),
      duration_sec: Math.max(0, Math.round(event.durationSec)),
      metrics: event.metrics,
      source_ref: event.sourceRef,
    };
    const { error } = await client
      .from('gryft_events')
      .upsert(row, { onConflict: 'user_id,module,source_ref', ignoreDuplicates: true });
    if (error) {
      console.warn('[gryftEvents] upsert failed:', error.message);
      return { status: 'error', message: error.message };
    }
    return { status: 'written' };
  } catch (e) {
    const message = errorText(e);
    console.warn('[gryftEvents] upsert failed:', message);
    return { status: 'error', message };
  }
}

/** The signed-in user's events with from <= occurred_at < to, oldest first; [] on any failure. */
export async function fetchGryftEventsForRange(from: string, to: string, deps: GryftDeps = {}): Promise<GryftEventRow[]> {
  const page = deps.page ?? hostedPage;
  const client = deps.client ?? (deps.page ? deps.page.client : hostedClient);
  const session = await getValidSession(page);
  if (!session?.user?.id) return [];
  try {
    // No user filter: the service's row policies return only this user's rows.
    const { data, error } = await client
      .from('gryft_events')
      .select('id, module, event_type, occurred_at, duration_sec, metrics, source_ref')
      .gte('occurred_at', from)
      .lt('occurred_at', to)
      .order('occurred_at', { ascending: true });
    if (error) {
      console.warn('[gryftEvents] fetchGryftEventsForRange failed:', error.message);
      return [];
    }
    return (data ?? []) as GryftEventRow[];
  } catch (e) {
    console.warn('[gryftEvents] fetchGryftEventsForRange failed:', errorText(e));
    return [];
  }
}

/** Monday 00:00:00.000 UTC of the week that holds the date's UTC day. */
export function gryftWeekStartUtc(date: Date = new Date()): Date {
  const day = Date.UTC(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate());
  const back = (date.getUTCDay() + 6) % 7;
  return new Date(day - back * 86_400_000);
}
