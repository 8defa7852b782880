// The store operations on the hosted table interview_sessions and the
// interview score statistics. Table errors are logged and give null, an
// empty list or false; they never reach the user as a failure.
import type { Session, SupabaseClient } from '@supabase/supabase-js';
import { getValidSession, hostedClient } from '../../ui';

export type Verdict = 'strong' | 'good' | 'mixed' | 'weak';

export interface InterviewAnalysis {
  verdict: Verdict;
  score: number;
  summary: string;
  strengths: unknown[];
  improvements: unknown[];
  topics: unknown[];
  per_question: unknown[];
  speaking_metrics: Record<string, unknown>;
  transcript: unknown[];
  empty?: unknown;
  analysis_failed?: unknown;
}

export interface InterviewSessionRow {
  id: string;
  user_id: string;
  created_at: string;
  role: string | null;
  duration_secs: number;
  question_count: number;
  verdict: Verdict;
  score: number;
  summary: string;
  analysis: InterviewAnalysis;
  transcript: unknown[];
  notes: string | null;
  mode: string | null;
}

export const SESSION_COLUMNS =
  'id, user_id, started_at, role, duration_secs, question_count, verdict, score, summary, analysis, transcript, notes, mode';

export function normalizeVerdict(v: unknown): Verdict {
  return v === 'strong' || v === 'good' || v === 'weak' ? v : 'mixed';
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const list = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : null);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function normalizeInterviewSession(row: Record<string, unknown>, now: () => Date = () => new Date()): InterviewSessionRow {
  const a = isObject(row.analysis) ? row.analysis : {};
  const transcript = list(row.transcript) ?? list(a.transcript) ?? [];
  const analysis: InterviewAnalysis = {
    verdict: normalizeVerdict(a.verdict),
    score: num(a.score ?? row.score),
    summary: text(a.summary) ?? text(row.summary) ?? '',
    strengths: list(a.strengths) ?? [],
    improvements: list(a.improvements) ?? [],
    topics: list(a.topics) ?? [],
    per_question: list(a.per_question) ?? [],
    speaking_metrics: isObject(a.speaking_metrics) ? a.speaking_metrics : {},
    transcript,
    empty: a.empty,
    analysis_failed: a.analysis_failed,
  };
  return {
    id: row.id === undefined || row.id === null ? '' : String(row.id),
    user_id: row.user_id === undefined || row.user_id === null ? '' : String(row.user_id),
    created_at: text(row.started_at) ?? text(row.created_at) ?? now().toISOString(),
    role: text(row.role),
    duration_secs: num(row.duration_secs),
    question_count: num(row.question_count),
    verdict: normalizeVerdict(row.verdict),
    score: num(row.score),
    summary: text(row.summary) ?? '',
    analysis,
    transcript,
    notes: text(row.notes),
    mode: text(row.mode),
  };
}

type SessionSource = () => Promise<Session | null>;

export async function createInterviewSession(
  analysis: Record<string, unknown>,
  role: string,
  durationSecs: number | undefined,
  mode: string,
  client: SupabaseClient = hostedClient,
  session: SessionSource = () => getValidSession(),
): Promise<InterviewSessionRow | null> {
  const userId = (await session())?.user?.id;
  if (!userId) return null;
  const { data, error } = await client
    .from('interview_sessions')
    .insert({
      user_id: userId,
      role: role || null,
      duration_secs: Math.max(0, Math.round(durationSecs ?? 0)),
      question_count: Array.isArray(analysis.per_question) ? analysis.per_question.length : 0,
      verdict: analysis.verdict || 'mixed',
      score: num(analysis.score),
      summary: typeof analysis.summary === 'string' ? analysis.summary : '',
      analysis,
      transcript: Array.isArray(analysis.transcript) ? analysis.transcript : [],
      notes: '',
      mode: mode || null,
    })
    .select(SESSION_COLUMNS)
    .single();
  if (error || !data) {
    console.warn('[interviewSessions] create failed:', error?.message ?? 'no row');
    return null;
  }
  return normalizeInterviewSession(data as Record<string, unknown>);
}

export async function listInterviewSessions(
  client: SupabaseClient = hostedClient,
  session: SessionSource = () => getValidSession(),
): Promise<InterviewSessionRow[]> {
  const userId = (await session())?.user?.id;
  if (!userId) return [];
  const { data, error } = await client
    .from('interview_sessions')
    .select(SESSION_COLUMNS)
    .eq('user_id', userId)
    .not('transcript', 'is', null)
    .order('started_at', { ascending: false });
  if (error) {
    console.warn('[interviewSessions] list failed:', error.message);
    return [];
  }
  return ((data ?? []) as Record<string, unknown>[])
    .map((r) => normalizeInterviewSession(r))
    .filter((s) => s.transcript.length > 0 || s.summary.trim() !== '');
}

export async function updateInterviewSessionNotes(id: string, notes: string, client: SupabaseClient = hostedClient): Promise<boolean> {
  const { error } = await client.from('interview_sessions').update({ notes }).eq('id', id);
  if (error) console.warn('[interviewSessions] notes update failed:', error.message);
  return !error;
}

export async function deleteInterviewSession(id: string, client: SupabaseClient = hostedClient): Promise<boolean> {
  const { error } = await client.from('interview_sessions').delete().eq('id', id);
  if (error) console.warn('[interviewSessions] delete failed:', error.message);
  return !error;
}

export function interviewScoreStats(sessions: { score: unknown }[], n = 10) {
  const scores = sessions.map((s) => num(s.score)).reverse();
  const mean = (xs: number[]) => (xs.length === 0 ? 0 : xs.reduce((a, b) => a + b, 0) / xs.length);
  const trend = scores.slice(-n);
  const first = mean(trend.slice(0, 3));
  const last = mean(trend.slice(-3));
  return {
    count: sessions.length,
    avgScore: Math.round(mean(scores)),
    trend,
    improving: trend.length >= 2 && last >= first + 3,
  };
}
